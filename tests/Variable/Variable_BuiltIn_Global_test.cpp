// The global built-in variables: their order after the instance rows, and the
// rows read and written through assembled scripts (arguments, the game model with
// its events, rooms and views with and without a room, input, captions, errors).
#include "Files/IO/IO_Input.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_State.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Services.h"
#include "Platform/Support_Various.h"
#include "VariableTestSupport.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace vartest;

namespace
{
// The expected registration order. A row's index is the number of instance rows plus its position
// here, so with 93 instance rows "argument_relative" is 93, "room" at position 25 is 118 and
// "audio_bus_main" at position 100 is 193. Inserting a name in the middle moves every later one,
// including the subsystem rows that follow.
const char* const kGlobalRows[] = {"argument_relative",
                                   "argument",
                                   "argument0",
                                   "argument1",
                                   "argument2",
                                   "argument3",
                                   "argument4",
                                   "argument5",
                                   "argument6",
                                   "argument7",
                                   "argument8",
                                   "argument9",
                                   "argument10",
                                   "argument11",
                                   "argument12",
                                   "argument13",
                                   "argument14",
                                   "argument15",
                                   "argument_count",
                                   "debug_mode",
                                   "pointer_invalid",
                                   "pointer_null",
                                   "undefined",
                                   "NaN",
                                   "infinity",
                                   "room",
                                   "room_first",
                                   "room_last",
                                   "transition_kind",
                                   "transition_steps",
                                   "score",
                                   "lives",
                                   "health",
                                   "game_id",
                                   "game_display_name",
                                   "game_project_name",
                                   "game_save_id",
                                   "working_directory",
                                   "temp_directory",
                                   "cache_directory",
                                   "program_directory",
                                   "instance_count",
                                   "instance_id",
                                   "room_width",
                                   "room_height",
                                   "room_caption",
                                   "room_speed",
                                   "room_persistent",
                                   "view_enabled",
                                   "view_current",
                                   "view_visible",
                                   "view_xview",
                                   "view_yview",
                                   "view_wview",
                                   "view_hview",
                                   "view_xport",
                                   "view_yport",
                                   "view_wport",
                                   "view_hport",
                                   "view_angle",
                                   "view_hborder",
                                   "view_vborder",
                                   "view_hspeed",
                                   "view_vspeed",
                                   "view_object",
                                   "view_surface_id",
                                   "view_camera",
                                   "mouse_x",
                                   "mouse_y",
                                   "mouse_button",
                                   "mouse_lastbutton",
                                   "keyboard_key",
                                   "keyboard_lastkey",
                                   "keyboard_lastchar",
                                   "keyboard_string",
                                   "cursor_sprite",
                                   "show_score",
                                   "show_lives",
                                   "show_health",
                                   "caption_score",
                                   "caption_lives",
                                   "caption_health",
                                   "fps",
                                   "fps_real",
                                   "current_time",
                                   "current_year",
                                   "current_month",
                                   "current_day",
                                   "current_weekday",
                                   "current_hour",
                                   "current_minute",
                                   "current_second",
                                   "event_type",
                                   "event_number",
                                   "event_object",
                                   "event_action",
                                   "error_occurred",
                                   "error_last",
                                   "application_surface",
                                   "font_texture_page_size",
                                   "audio_bus_main"};
// The rows of the list above that a script may not set. Order does not matter here, but
// completeness does: a global row missing from this list is expected to be settable, so a new
// read-only row has to be added to both lists.
const char* const kReadOnly[] = {"argument_relative",
                                 "argument_count",
                                 "debug_mode",
                                 "pointer_invalid",
                                 "pointer_null",
                                 "undefined",
                                 "NaN",
                                 "infinity",
                                 "room_first",
                                 "room_last",
                                 "game_id",
                                 "game_display_name",
                                 "game_project_name",
                                 "game_save_id",
                                 "working_directory",
                                 "temp_directory",
                                 "cache_directory",
                                 "program_directory",
                                 "instance_count",
                                 "instance_id",
                                 "view_current",
                                 "mouse_x",
                                 "mouse_y",
                                 "fps",
                                 "fps_real",
                                 "current_time",
                                 "current_year",
                                 "current_month",
                                 "current_day",
                                 "current_weekday",
                                 "current_hour",
                                 "current_minute",
                                 "current_second",
                                 "event_type",
                                 "event_number",
                                 "event_object",
                                 "event_action",
                                 "application_surface",
                                 "audio_bus_main"};
// Registered after the global rows by the system, rollback and wallpaper
// subsystems, all read-only.
const char* const kSubsystemRows[] = {"os_type",
                                      "os_device",
                                      "os_version",
                                      "os_browser",
                                      "browser_width",
                                      "browser_height",
                                      "rollback_current_frame",
                                      "rollback_confirmed_frame",
                                      "rollback_event_id",
                                      "rollback_event_param",
                                      "rollback_game_running",
                                      "rollback_api_server",
                                      "wallpaper_config",
                                      "wallpaper_subscription_data"};

// Fixture for the tests that run assembled scripts against the global rows. The rows read and
// write process-wide state such as the frame state, the current room and the last error, so that
// state is put back around each test.
class GlobalRows : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Variable_Services_Reset();
        // Clears the last error text; the tests compare it with an empty string or search it, and
        // a message from an earlier test would mislead both.
        Error_ResetForRestart();
    }
    void TearDown() override
    {
        Variable_Services_Reset();
        // The read-only test sets fps in this structure by hand, so it goes back to its defaults
        // here.
        g_FrameState = FrameState{};
        // The room test makes a local CRoom current. That object is gone when the test body ends,
        // so the pointer must not stay set for the next test.
        Run_SetCurrentRoom(nullptr);
    }
    // Runs one code entry, releases its return value and gives back a global that the script
    // wrote, "r" unless told otherwise. Globals outlast a run: if the entry does not write that
    // global, the answer is whatever an earlier run left. A missing global or one of a kind that
    // is not numeric comes back as NAN, which equals nothing, so an EXPECT_EQ on it fails.
    double Run(testgame::Game& g, const char* entry, const char* global = "r")
    {
        RValue r = g.Run(entry);
        RValue_Free(&r);
        return GlobalReal(global);
    }
};

// Addresses the row through the builtin scope, so the script needs no instance as self. An index
// adds a push and turns the access into an array read.
std::string GetB(const std::string& var, const std::string& global, int32_t index = kNoIndex)
{
    return Get("builtin", var, global, index);
}
// The value is pushed as a double, printed with 17 digits so that it comes back exactly. Any
// rounding a test sees, such as 2.5 becoming 2, is therefore done by the row and not on the way to
// it.
std::string SetB(const std::string& var, double d, int32_t index = kNoIndex)
{
    return Set("builtin", var, "push.d " + Num(d), index);
}
} // namespace

// Checks the table itself, without running a script: each name must be found at its expected
// index, and its settable mark must agree with the read-only list. The table is built and freed
// within this test.
TEST(GlobalRowTable, GlobalsFollowTheInstanceRowsInOrder)
{
    Variable_BuiltIn_Init();
    const int32_t first = Variable_BuiltIn_InstanceCount();
    // A hard stop, because all the indexes below are counted from this number; a wrong base would
    // make every row fail.
    ASSERT_EQ(first, 93);
    for (size_t k = 0; k < std::size(kGlobalRows); ++k)
    {
        SCOPED_TRACE(kGlobalRows[k]);
        EXPECT_EQ(Variable_BuiltIn_Find(kGlobalRows[k]), first + (int32_t)k);
        bool ro = false;
        // Looks the row up in the read-only list; the row must be settable exactly when it is not
        // found there.
        for (const char* r : kReadOnly)
            ro = ro || std::string(r) == kGlobalRows[k];
        EXPECT_EQ(Variable_BuiltIn_Get(first + (int32_t)k)->settable, !ro);
    }
    // 93 instance rows and 101 global rows put the first subsystem row at 194. The 14 subsystem
    // rows end at 207, so the total is 208, and the last check catches any row added behind them.
    const int32_t next = first + (int32_t)std::size(kGlobalRows);
    for (size_t k = 0; k < std::size(kSubsystemRows); ++k)
    {
        SCOPED_TRACE(kSubsystemRows[k]);
        EXPECT_EQ(Variable_BuiltIn_Find(kSubsystemRows[k]), next + (int32_t)k);
        EXPECT_FALSE(Variable_BuiltIn_Get(next + (int32_t)k)->settable);
    }
    EXPECT_EQ(Variable_BuiltIn_Count(), next + (int32_t)std::size(kSubsystemRows));
    Variable_BuiltIn_Free();
}

TEST_F(GlobalRows, ArgumentsAreReadAndWrittenOnlyInsideTheCall)
{
    // Arguments exist only inside a script call, so each access sits in its own script and a small
    // "m_" entry calls it with a known number of arguments. The values are pushed last to first:
    // "main" pushes 8 and then 7, which makes argument0 7 and argument1 8. They are converted to
    // variables before the call, and popnull drops the result.
    const std::string src =
        Plain("count", GetB("argument_count", "count") + GetB("argument2", "a2") + GetB("argument1", "a1")) +
        Plain("read_past", GetB("argument", "r", 2)) +
        Plain("write_20", SetB("argument", 9, 20) + GetB("argument0", "r")) +
        Plain("write_past", SetB("argument", 9, 1)) + Plain("write_k_past", SetB("argument3", 9)) +
        Plain("main",
              "    push.d 8\n    conv.d.v\n    push.d 7\n    conv.d.v\n    call.i count 2\n    popnull.v\n") +
        Plain("m_read", "    push.d 1\n    conv.d.v\n    push.d 2\n    conv.d.v\n    call.i read_past 2\n    "
                        "popnull.v\n") +
        Plain("m_write", "    push.d 1\n    conv.d.v\n    call.i write_20 1\n    popnull.v\n") +
        Plain("m_past", "    push.d 1\n    conv.d.v\n    call.i write_past 1\n    popnull.v\n") +
        Plain("m_kpast", "    push.d 1\n    conv.d.v\n    call.i write_k_past 1\n    popnull.v\n");
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    Run(g, "main");
    EXPECT_EQ(GlobalReal("count"), 2);
    EXPECT_EQ(RValue_Kind(*Global("a2")), (uint32_t)RVK_Undefined);
    EXPECT_EQ(GlobalReal("a1"), 8);
    EXPECT_EQ(LastError(), "") << "argument2 beyond the count is undefined without a message";

    // The array form is stricter than the named one: reading argument[2] with two arguments given
    // reports an error, while argument2 above quietly read as undefined.
    Run(g, "m_read");
    EXPECT_NE(LastError().find("illegal access of argument, argument is not provided to script"),
              std::string::npos);
    // Drops the message of the read above, so that a failure below prints only its own.
    Error_ResetForRestart();
    EXPECT_EQ(Run(g, "m_write"), 9) << LastError(); // index 20 is argument 0
    // Past the call's arguments: refused, nothing written past the array.
    for (const char* entry : {"m_past", "m_kpast"})
    {
        SCOPED_TRACE(entry);
        // Both entries must produce the same message. Without this reset the second one would pass
        // on the text left by the first.
        Error_ResetForRestart();
        Run(g, entry);
        EXPECT_NE(LastError().find("illegal access of argument, argument is not provided to script"),
                  std::string::npos);
    }
}

TEST_F(GlobalRows, GameModelRowsRoundAndFireTheirEvents)
{
    // Each write is its own entry, so the test can run them in any order and look at the event
    // counters between two runs. "on_lives" also copies lives into a global, which shows what
    // value the event handler sees.
    const std::string src =
        Plain("lives", SetB("lives", 0)) + Plain("lives3", SetB("lives", 3)) +
        Plain("health0", SetB("health", 0)) + Plain("health_half", SetB("health", 0.5)) +
        Plain("health100", SetB("health", 100)) + Plain("score25", SetB("score", 2.5) + GetB("score", "r")) +
        Plain("score35", SetB("score", 3.5) + GetB("score", "r")) +
        Plain("transition", SetB("transition_kind", 5) + GetB("transition_kind", "r")) +
        Plain("speed0", SetB("room_speed", 0)) +
        Plain("speed30", SetB("room_speed", 30.4) + GetB("room_speed", "r")) +
        Plain("speedhuge", SetB("room_speed", 1e12)) +
        Plain("on_lives",
              "    push.v global.lives_events\n    push.i 1\n    add.i.v\n    pop.v.v global.lives_events\n" +
                  GetB("lives", "lives_seen")) +
        Plain("on_health", "    push.v global.health_events\n    push.i 1\n    add.i.v\n    pop.v.v "
                           "global.health_events\n") +
        Plain("init", "    push.i 0\n    pop.v.i global.lives_events\n    push.i 0\n    pop.v.i "
                      "global.health_events\n") +
        ".object Thing\n    .event other 6 on_lives\n    .event other 9 on_health\n.endobject\n";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    testgame::StandInRoom();
    // Creates an instance of object 0, which is Thing, since the events are bound to that object
    // and need a living instance to run on. The room has to be in place first.
    Instance_Create(0, 100000);
    // The handlers add 1 to globals, so both counters must exist before the first event can fire.
    Run(g, "init");
    Run(g, "lives"); // from -1 (the start): nothing
    EXPECT_EQ(GlobalReal("lives_events"), 0);
    // The event belongs to the step from above zero down to zero. Going from -1 to 0 fired
    // nothing, 3 to 0 fires once, and writing 0 again when it is already 0 does not fire a second
    // time.
    Run(g, "lives3");
    Run(g, "lives");
    EXPECT_EQ(GlobalReal("lives_events"), 1) << LastError();
    EXPECT_EQ(GlobalReal("lives_seen"), 0); // the event sees the new value
    Run(g, "lives");
    EXPECT_EQ(GlobalReal("lives_events"), 1);
    // Health keeps its fraction: 0.5 is still above zero and fires nothing, and the step from 0.5
    // to 0 then fires the event. Rounding it as the score is rounded would have turned 0.5 into 0
    // too early.
    Run(g, "health_half");
    EXPECT_EQ(GlobalReal("health_events"), 0);
    Run(g, "health0");
    EXPECT_EQ(GlobalReal("health_events"), 1);
    Run(g, "health100");
    // The score is rounded half to even: 2.5 becomes 2 and 3.5 becomes 4.
    EXPECT_EQ(Run(g, "score25"), 2);
    EXPECT_EQ(Run(g, "score35"), 4);

    // Empties the captured output, so the message searched for below must come from this run.
    g.ClearOutput();
    EXPECT_EQ(Run(g, "transition"), 0);
    EXPECT_NE(g.OutputText().find("BUG: Room transitions don't function well - setting to 0 - look at "
                                  "Variable_BuiltIn SV_TransitionKind() ."),
              std::string::npos)
        << g.OutputText();

    // A known rate to start from: the refused write of 0 must report an error and leave these 60
    // untouched.
    g_GameTimer.SetTargetFPS(60);
    Error_ResetForRestart();
    Run(g, "speed0");
    EXPECT_NE(LastError().find("Trying to set the room speed to a value <= 0."), std::string::npos);
    EXPECT_EQ(g_GameTimer.GetTargetFPS(), 60);
    Run(g, "speed30");
    // Unlike the score, the speed is not rounded. Reading it back goes through the timer, so the
    // script's value is compared with GetFPS.
    EXPECT_EQ(g_GameTimer.GetTargetFPS(), 30.4);
    EXPECT_EQ(GlobalReal("r"), g_GameTimer.GetFPS());
    // A speed beyond what the clock can step is held at the fastest it can.
    Run(g, "speedhuge");
    EXPECT_EQ(g_GameTimer.GetTargetFPS(), FrameTimer::MAX_RATE);
    // The timer is shared by the whole process and the fixture does not reset it, so the test does
    // this itself.
    g_GameTimer.SetTargetFPS(0);
}

// Runs the same two scripts twice, first with no current room and then with one. The rows must
// cope with both, because scripts can run before a room exists.
TEST_F(GlobalRows, RoomAndViewRowsWithAndWithoutARoom)
{
    const std::string src =
        Plain("read", GetB("room_width", "w") + GetB("view_xview", "xv", 0) + GetB("view_camera", "cam", 0) +
                          GetB("view_surface_id", "surf", 0) + GetB("instance_count", "n") +
                          GetB("room_caption", "cap") + GetB("view_current", "cur")) +
        Plain("write", SetB("room_width", 300.5) + SetB("view_xview", 12.25, 9) + SetB("view_wport", 2.5, 3) +
                           SetB("view_camera", 4, 2) + SetB("view_surface_id", 6, 1) +
                           SetB("room_persistent", 0.6) + Set("builtin", "room_caption", "push.s \"Hall\"")) +
        Plain("ids", GetB("instance_id", "first", 0) + GetB("instance_id", "past", 5));
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    Run(g, "write"); // no room: every write is ignored
    Run(g, "read");
    // Without a room these numbers read as -1, the camera as 0, the surface as a reference with
    // index -1 and the caption as empty text. None of the reads or writes reports an error.
    for (const char* v : {"w", "xv", "n", "cur"})
        EXPECT_EQ(GlobalReal(v), -1) << v;
    EXPECT_EQ(GlobalReal("cam"), 0);
    EXPECT_EQ(Ref_Index(*Global("surf")), -1);
    EXPECT_EQ(testgame::Text(*Global("cap")), "");
    EXPECT_EQ(LastError(), "");

    // A plain local room is enough here. It must be current before the second write, which goes
    // straight to its fields, and before the instance is created, which the count of 1 below
    // relies on.
    CRoom room;
    Run_SetCurrentRoom(&room);
    Instance_Create(-1, 100000);
    Run(g, "write");
    EXPECT_EQ(room.width, 300);              // half to even
    // The value 12.25 has an exact float form, so comparing for equality is fine. A view index out
    // of range falls back to view 0, as argument index 20 fell back to argument 0.
    EXPECT_EQ(room.views[0]->viewX, 12.25f); // index 9 is view 0
    // Port sizes are whole numbers and round half to even, so 2.5 gives 2, whereas the view
    // position above keeps its fraction.
    EXPECT_EQ(room.views[3]->portWidth, 2);
    EXPECT_EQ(room.views[2]->cameraId, 4);
    EXPECT_EQ(room.views[1]->surfaceId, 6);
    EXPECT_TRUE(room.persistent);
    ASSERT_NE(room.caption, nullptr);
    EXPECT_STREQ(room.caption, "Hall");
    Run(g, "read");
    EXPECT_EQ(GlobalReal("w"), 300);
    EXPECT_EQ(GlobalReal("xv"), 12.25);
    EXPECT_EQ(GlobalReal("n"), 1);
    EXPECT_EQ(testgame::Text(*Global("cap")), "Hall");
    Run(g, "ids");
    // The row hands out references, not plain numbers: the index part is the instance id, and the
    // code part marks what the reference points to. Position 5 has no instance, and the reference
    // there has index -4.
    EXPECT_EQ(Ref_Index(*Global("first")), 100000);
    EXPECT_EQ(Ref_Code(*Global("first")), 0x4000001u);
    EXPECT_EQ(Ref_Index(*Global("past")), -4);
    // The instances must go while the room they were created in still exists; it is a local and
    // ends with this test.
    Instance_FreeAll();
}

TEST_F(GlobalRows, InputCaptionsConstantsAndErrors)
{
    // The letter t after the first \xA9 is not a hex digit and so ends the escape; the text stays
    // two bytes, a letter and two bytes. In "caption" the refused write to caption_lives comes
    // last, after the score lines have run.
    const std::string src =
        Plain("input", SetB("mouse_button", 7) + SetB("mouse_lastbutton", 3) + SetB("keyboard_key", 300) +
                           SetB("keyboard_lastkey", 65.5) +
                           Set("builtin", "keyboard_lastchar", "push.s \"\xC3\xA9t\xC3\xA9\"") +
                           Set("builtin", "keyboard_string", "push.s \"abc\"") +
                           GetB("keyboard_string", "ks")) +
        Plain("caption", Set("builtin", "caption_score", "push.s \"Points\"") + GetB("caption_score", "cs") +
                             SetB("caption_lives", 3)) +
        Plain("consts", GetB("NaN", "nan") + GetB("infinity", "inf") + GetB("undefined", "undef") +
                            GetB("pointer_null", "pn") + GetB("current_time", "t")) +
        Plain("errors", SetB("error_occurred", 0.5) + GetB("error_occurred", "eo") +
                            Set("builtin", "error_last", "push.s \"boom\"") + GetB("error_last", "el")) +
        Plain("show", SetB("show_score", 0) + GetB("show_score", "ss"));
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    Run(g, "input");
    // Values outside the valid range do not get through: button 7 and key 300 both leave 0, while
    // button 3 is stored as it is.
    EXPECT_EQ(IO_GetMouseButton(0), 0); // 7 is not a button
    EXPECT_EQ(IO_GetMouseLastButton(0), 3);
    EXPECT_EQ(IO_GetCurrentKey(), 0);
    // 65.5 lies halfway between two keys and goes to the even one, 66.
    EXPECT_EQ(IO_GetLastKey(), 66);
    // The first byte is above 127 and may come back as a negative number, so only its low eight
    // bits are compared.
    EXPECT_EQ(IO_GetLastChar() & 0xFF, 0xC3u); // only the first byte
    EXPECT_EQ(testgame::Text(*Global("ks")), "abc");

    Run(g, "caption");
    EXPECT_EQ(testgame::Text(*Global("cs")), "Points");
    // Checked first, because two null pointers would also be equal and would look like a shared
    // string.
    ASSERT_NE(g_RunState.captionScore, nullptr);
    EXPECT_EQ(Global("cs")->pStr, g_RunState.captionScore); // shared, not copied
    EXPECT_NE(LastError().find("caption_lives must be set to a string"), std::string::npos) << LastError();

    Run(g, "consts");
    // NaN is not equal to itself, so it needs isnan. The raw value field is read directly here,
    // and the two rows below are checked by their kind because they hold no number.
    EXPECT_TRUE(std::isnan(Global("nan")->val));
    EXPECT_TRUE(std::isinf(Global("inf")->val));
    EXPECT_EQ(RValue_Kind(*Global("undef")), (uint32_t)RVK_Undefined);
    EXPECT_EQ(RValue_Kind(*Global("pn")), (uint32_t)RVK_Ptr);
    const double t = GlobalReal("t");
    // The time is in whole units. If the script had not written the global, t would be NAN and
    // this comparison would fail as well.
    EXPECT_EQ(t, std::floor(t));

    // Cleared so that the 1 read back can only come from the script's write. The row takes 0.5 as
    // true, where rounding half to even would have given 0.
    g_ErrorOccurred = false;
    Run(g, "errors");
    EXPECT_EQ(GlobalReal("eo"), 1);
    EXPECT_EQ(testgame::Text(*Global("el")), "boom");

    // Writing show_score stores the value and also marks it as set, even when the value is 0. The
    // mark is cleared first so that the last check proves the write turned it on.
    g_RunState.showScoreSet = false;
    Run(g, "show");
    EXPECT_EQ(GlobalReal("ss"), 0);
    EXPECT_TRUE(g_RunState.showScoreSet);
}

// The runtime side of the settable mark checked in the table test: a write to such a row is
// refused with a message that names the variable.
TEST_F(GlobalRows, ReadOnlyGlobalsRefuseWrites)
{
    testgame::Game g(Plain("main", SetB("fps", 99) + GetB("fps", "r")));
    ASSERT_TRUE(g.ok()) << g.error();
    g_FrameState.fps = 30;
    Run(g, "main");
    EXPECT_NE(LastError().find("unable to set built in variable fps"), std::string::npos) << LastError();
}
