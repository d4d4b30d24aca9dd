// Events run by hand, alarms, the game speed, instance variables by id and object,
// the collector's figures across frames and the debug builtins, in games run
// through the runner's whole start-up and their frames.
#include "Files/Code/Code_GC.h"
#include "Files/Function/Function_MiscBuiltins.h"
#include "Function/LangTestSupport.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace langtest;

namespace
{
using Lines = std::vector<std::string>;

// show_debug_message("t: " + format, value)
std::string Say(const std::string& format, const std::string& value)
{
    // Arguments are pushed last first, so the value goes on the stack before the format. The "t: "
    // prefix is what Traced looks for when it picks these lines out of the runner's output.
    return value + "    push.s \"t: " + format + "\"\n    conv.s.v\n    call.i show_debug_message 2\n    popnull.v\n";
}
// Adds the closing exit itself, so a body must not end with one.
std::string Code(const std::string& name, const std::string& body)
{
    return ".code " + name + "\n" + body + "    exit.i\n.end\n";
}
// A room of one Control instance running control_create and the further events.
std::string OneControl(const std::string& events = "")
{
    // The events text lands inside the object block and must be made of whole .event lines. The
    // create event names control_create, so each source using this has to define that code.
    return ".object Control\n    .event create 0 control_create\n" + events +
           ".endobject\n.rooms 0\n.room Start\n    .instance Control 0 0 100001\n.endroom\n";
}
// Reads from the instance that is running the code, where Get of the test support takes a variable
// set by the script.
std::string Self(const std::string& name) { return "    push.v self." + name + "\n"; }

// Runs a source through the full runner for a set number of frames and hands back its traced
// lines. The games run in the test's own process, so the globals they change have to be put back
// after each test.
class MiscGame : public testgame::HostGame
{
  protected:
    void TearDown() override
    {
        // Both globals are reset before the base class cleans up, so a test that changes the
        // collector's time or the overlay can't affect the next one.
        g_GCFrameBudget = 100;
        g_DebugOverlay = DebugOverlayState();
        HostGame::TearDown();
    }
    // The order of the result is the order of printing, across create events, steps and async
    // events. A bad exit code fails the test but the lines are still returned, which helps to see
    // how far the game got.
    Lines Traced(const std::string& source, long long frames)
    {
        EXPECT_EQ(Run("-game \"" + Write(source) + "\"", frames), 0);
        Lines out;
        // Keeps only lines that begin with the marker and cuts its three characters, so the
        // runner's own messages don't disturb the comparisons.
        for (const std::string& l : lines)
            if (l.rfind("t: ", 0) == 0) out.push_back(l.substr(3));
        return out;
    }
};
} // namespace

// Parent defines user event 3 and a step; Child inherits from it, defines user
// event 0 and its own step, which calls the inherited one. Child's create runs
// them by hand; Control runs Child's user event 0 on itself.
TEST_F(MiscGame, EventsRunByHandTraceWhatRan)
{
    // User event 3 exists only in Parent, so calling it from Child shows the inherited lookup.
    // event_perform returns whether there was an event to run: the step gives 1 and the missing
    // draw gives 0. Alarms go from 0 to 11, so setting alarm 12 has no effect and reading it gives
    // -1.
    const std::string childCreate =
        Do(Call("event_user", {Num(3)})) + Do(Call("event_user", {Num(0)})) +
        Say("step ran {0}", Call("event_perform", {Num(3), Num(0)})) +
        Say("draw ran {0}", Call("event_perform", {Num(8), Num(0)})) + Do(Call("alarm_set", {Num(0), Num(5)})) +
        Do(Call("alarm_set", {Num(12), Num(9)})) + Say("alarm {0}", Call("alarm_get", {Num(0)})) +
        Say("alarm 12 {0}", Call("alarm_get", {Num(12)}));
    // Objects are numbered in the order they are declared, so 1 is Child. Event type 7 with number
    // 10 is its user event 0; number 11 is not defined and gives 0.
    const std::string controlCreate =
        Say("object event ran {0}", Call("event_perform_object", {Num(1), Num(7), Num(10)})) +
        Say("missing object event {0}", Call("event_perform_object", {Num(1), Num(7), Num(11)}));
    // The .order line matters: Child's create must run before Control's for the trace to come out
    // in the expected order.
    const std::string source =
        Code("parent_user3", Say("{0}", Str("parent user 3"))) + Code("parent_step", Say("{0}", Str("parent step"))) +
        Code("child_user0", Say("{0}", Str("child user 0"))) +
        Code("child_step", Say("{0}", Str("child step")) + Do(Call("event_inherited"))) +
        Code("child_create", childCreate) + Code("control_create", controlCreate) + R"(
.object Parent
    .event other 13 parent_user3
    .event step 0 parent_step
.endobject
.object Child parent=Parent
    .event create 0 child_create
    .event other 10 child_user0
    .event step 0 child_step
.endobject
.object Control
    .event create 0 control_create
.endobject
.rooms 0
.room Start
    .instance Child 0 0 100001
    .instance Control 0 0 100002
    .order 100001 100002
.endroom
)";
    // The last two lines are not run by hand: they are the ordinary step of the single frame,
    // which again goes through Child and then, by event_inherited, Parent.
    EXPECT_EQ(Traced(source, 1), (Lines{"parent user 3", "child user 0", "child step", "parent step", "step ran 1",
                                        "draw ran 0", "alarm 5", "alarm 12 -1", "child user 0",
                                        "object event ran 1", "missing object event 0", "child step",
                                        "parent step"}));
}

// An object number stands for its instances, and reading through it uses the first active one. hp
// is set on 100001 alone, so the object has it until that instance is deactivated; the next one,
// 100002, never got hp and the answer turns to 0.
TEST_F(MiscGame, InstanceVariablesByIdAndByObjectSkipDeactivatedInstances)
{
    // Thing 100001, the object's first, sits on layer Off, which the control
    // deactivates; 100002 on On.
    const std::string create =
        Do(Call("variable_instance_set", {Num(100001), Str("hp"), Num(3)})) +
        Say("exists {0}", Call("variable_instance_exists", {Num(0), Str("hp")})) +
        Do(Call("variable_instance_set", {Num(0), Str("mp"), Num(8)})) +
        Say("by id {0}", Call("variable_instance_get", {Num(100001), Str("mp")})) +
        Do(Call("instance_deactivate_layer", {Str("Off")})) +
        Say("exists after {0}", Call("variable_instance_exists", {Num(0), Str("hp")})) +
        Do(Call("variable_instance_set", {Num(100002), Str("mp"), Num(9)})) +
        Say("builtin {0}", Call("variable_instance_get", {Num(100002), Str("x")})) +
        Do(Call("variable_instance_set", {Num(100002), Str("x"), Num(40)})) +
        Say("moved {0}", Call("variable_instance_get", {Num(100002), Str("x")})) + Say("own x {0}", Self("x")) +
        Say("names {0}", Call("variable_instance_get_names", {Num(100002)})) +
        Say("gone count {0}", Call("variable_instance_names_count", {Num(123456)})) +
        Say("gone names {0}", Call("variable_instance_get_names", {Num(123456)}));
    // Object 0 is Thing because it is declared first. The two Things sit on separate layers so
    // that deactivating Off removes just 100001, and the Control is on the other layer so that it
    // keeps running.
    const std::string source = Code("control_create", create) + R"(
.object Thing
.endobject
.object Control
    .event create 0 control_create
.endobject
.rooms 0
.room Start
    .instance Thing 12 0 100001
    .instance Thing 30 0 100002
    .instance Control 0 0 100003
    .order 100001 100002 100003
    .layer Off instances id=1 depth=0
    .ids 100001
    .layer On instances id=2 depth=10
    .ids 100002 100003
.endroom
)";
    // Built-in variables such as x can be read and set by name, yet the list of names holds only
    // mp. Moving 100002 to 40 leaves the Control's own x at 0. An id without an instance gives a
    // count of -1 and an empty list, not an error.
    EXPECT_EQ(Traced(source, 1), (Lines{"exists 1", "by id 8", "exists after 0", "builtin 30", "moved 40", "own x 0",
                                        "names [ \"mp\" ]", "gone count -1", "gone names [  ]"}));
}

// The exact figures depend on the collector's timing, so the test only prints whether they are
// above a starting point.
TEST_F(MiscGame, TheCollectorsFiguresMoveAsItRuns)
{
    // Asks for new statistics on each use, so every reading is current and not a copy kept from
    // create.
    auto stat = [](const char* name) { return Call("struct_get", {Call("gc_get_stats"), Str(name)}); };
    // Create notes the collection count and asks for a collection with room to
    // finish it in one step; every step makes garbage and shows how far the count
    // moved and what the last collection touched.
    const std::string create = Set("before", stat("gc_frame")) +
                               Do(Call("gc_target_frame_time", {Int64(1000000)})) + Do(Call("gc_collect"));
    // The twenty structs are dropped as soon as they are made, which leaves the collector
    // something to find in each frame.
    std::string step;
    for (int i = 0; i < 20; ++i)
        step += Do(Call("@@NewObject@@", {Str("k"), Nums({1, 2})}));
    // Pushes the figure and then its bound, and compares them with gt, so the trace shows 1 for
    // "has grown" and 0 otherwise.
    step += Say("moved {0}", stat("gc_frame") + Get("before") + "    set.v.v gt\n    conv.b.v\n") +
            Say("touched {0}", stat("objects_touched") + Num(0) + "    set.v.v gt\n    conv.b.v\n");
    const std::string source = Code("control_create", create) + Code("control_step", step) + OneControl("    .event step 0 control_step\n");
    // Frame 1's step runs before its collector step.
    EXPECT_EQ(Traced(source, 3), (Lines{"moved 0", "touched 0", "moved 1", "touched 1", "moved 1", "touched 1"}));
}

// The posted event does not run inside the call; it arrives later and reads the map through
// async_load.
TEST_F(MiscGame, AnAsyncEventPostedByHandArrivesWithItsMap)
{
    const std::string create = Set("m", Call("ds_map_create")) +
                               Do(Call("ds_map_add", {Get("m"), Str("event_type"), Str("by hand")})) +
                               Do(Call("event_perform_async", {Num(75), Get("m")})) + Say("{0}", Str("posted"));
    // async_load is a built-in variable, so it is pushed by its own instruction rather than by one
    // of the helpers.
    const std::string async =
        Say("async {0}", Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", Str("event_type")}));
    // Event type other with number 75 matches the 75 given to event_perform_async. Two frames
    // leave time for the event to be delivered.
    const std::string source = Code("control_create", create) + Code("control_async", async) + OneControl("    .event other 75 control_async\n");
    // The audio system posts an async event of its own at the start.
    const Lines out = Traced(source, 2);
    // Stops here on an empty trace, as the next check reads the first element.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "posted");
    // Counts the line instead of comparing the whole trace, because the handler also runs for
    // async events that other parts of the runner post.
    EXPECT_EQ(std::count(out.begin(), out.end(), "async by hand"), 1);
}

// Type 0 is frames per second and type 1 is microseconds per frame, two views of one setting. 60
// frames give 1000000 / 60 = 16666.67, and a period of 40000 gives 1000000 / 40000 = 25. Type 2 is
// neither, so that call changes nothing and the speed stays 60.
TEST_F(MiscGame, GameSpeedSetsTheFrameTimer)
{
    const std::string create =
        Do(Call("game_set_speed", {Num(60), Num(0)})) + Say("fps {0}", Call("game_get_speed", {Num(0)})) +
        Say("period {0}", Call("game_get_speed", {Num(1)})) + Do(Call("game_set_speed", {Num(30), Num(2)})) +
        Say("unchanged {0}", Call("game_get_speed", {Num(0)})) +
        Do(Call("game_set_speed", {Num(40000), Num(1)})) + Say("from period {0}", Call("game_get_speed", {Num(0)}));
    const std::string source = Code("control_create", create) + OneControl();
    EXPECT_EQ(Traced(source, 1), (Lines{"fps 60", "period 16666.67", "unchanged 60", "from period 25"}));
}

// These bodies run as plain code with no instance behind them, which is what the two alarm
// builtins refuse. The other cases have arguments of the wrong type or a negative speed.
TEST(MiscBuiltins, RefusalsOutsideAnInstanceAndBackwardsTime)
{
    struct Case
    {
        std::string body;
        const char* message;
    } cases[] = {
        {Do(Call("alarm_get", {Num(0)})), "alarm_get() can only be called from an instance"},
        {Do(Call("alarm_set", {Num(0), Num(1)})), "alarm_set() can only be called from an instance"},
        {Do(Call("game_set_speed", {Num(-1), Num(0)})), "game_set_speed() - game time can't run backwards"},
        {Do(Call("show_debug_message_ext", {Num(1), Arr({})})), "show_debug_message_ext :: argument 0 is not a string"},
        {Do(Call("show_debug_message_ext", {Str("x"), Num(1)})), "show_debug_message_ext :: argument 1 is not an array"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // Looks for the message inside the error, since the full text may say more, such as where
        // it was raised.
        EXPECT_NE(Raised(c.body).find(c.message), std::string::npos);
    }
}

TEST(MiscBuiltins, DebugMessageFromAnArrayOfValues)
{
    // The numbers in braces are indexes into the array, so {1} takes the 2 and {0} the "a", in
    // whatever order they appear. Doubled braces print as single ones.
    EXPECT_EQ(Printed(Do(Call("show_debug_message_ext", {Str("{1} then {0} {{}}"), Arr({Str("a"), Num(2)})}))),
              (Lines{"2 then a {}"}));
}

// Each case is checked twice: by what the script can see and by the global state left behind.
// Scale 10 is held to 4 and alpha -2 to 0. In the second case scale 2 and alpha 0.5 outlast the
// call that hides the overlay.
TEST(MiscBuiltins, OverlaySettingsAndTheirMasks)
{
    struct Case
    {
        const char* what;
        std::string body;
        Lines printed;
        // The state expected once the whole body has run, not after its first call.
        DebugOverlayState want;
    } cases[] = {
        {"shown with the FPS window, scale and alpha clamped",
         Do(Call("show_debug_overlay", {Num(1), Undef(), Num(10), Num(-2)})) + Show(Call("is_debug_overlay_open")),
         {"1"},
         {0x40000002u, 0x40000002u, 4.0f, 0.0f, true, -1}},
        {"hidden keeps the window masks",
         Do(Call("show_debug_overlay", {Num(1), Num(0), Num(2), Num(0.5), Num(0), Num(3)})) +
             Do(Call("show_debug_overlay", {Num(0)})) + Show(Call("is_debug_overlay_open")),
         {"0"},
         {0x2u, 0x40000000u, 2.0f, 0.5f, true, -1}},
        {"the log hides the overlay when switched off",
         Do(Call("show_debug_overlay", {Num(1)})) + Do(Call("show_debug_log", {Num(1)})) +
             Show(Call("is_debug_overlay_open")) + Do(Call("show_debug_log", {Num(0)})) +
             Show(Call("is_debug_overlay_open")),
         {"1", "0"},
         {0x2u, 0x40000002u, 1.0f, 0.8f, true, -1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Cases must start from the defaults, because arguments left out keep or take values from
        // the current state: the third case expects scale 1 and alpha 0.8 without setting them.
        g_DebugOverlay = DebugOverlayState();
        EXPECT_EQ(Printed(c.body), c.printed);
        EXPECT_EQ(g_DebugOverlay.enabled, c.want.enabled);
        EXPECT_EQ(g_DebugOverlay.open, c.want.open);
        EXPECT_EQ(g_DebugOverlay.scale, c.want.scale);
        EXPECT_EQ(g_DebugOverlay.alpha, c.want.alpha);
        EXPECT_EQ(g_DebugOverlay.gamepadInput, c.want.gamepadInput);
        EXPECT_EQ(g_DebugOverlay.gamepadIndex, c.want.gamepadIndex);
    }
    // These tests have no fixture to clean up, so the last case's state is cleared by hand.
    g_DebugOverlay = DebugOverlayState();
}

// "DumpMemXYZ" is accepted because only the start of the text has to match a command. An unknown
// command still returns a struct, just an empty one, so scripts can read the result without a
// check first.
TEST(MiscBuiltins, DebugEventCommandsByPrefix)
{
    const Lines out = Printed(
        Show(Call("struct_names_count", {Call("debug_event", {Str("DumpMemXYZ"), Num(1)})})) +
        Show(Call("struct_get_names", {Call("debug_event", {Str("NoSuchCommand")})})) +
        Show(Call("debug_event", {Str("GetUsedMem")})) + Do(Call("debug_event", {Str("VMBadRefsIgnore")})) +
        Do(Call("debug_event", {Str("VMBadRefsCrash")})) + Do(Call("debug_event", {Str("OutputDebugOn")})));
    // Only the three Show calls may print. A fourth line would mean that the quiet dump wrote its
    // report, and the reads below need all three.
    ASSERT_EQ(out.size(), 3u);
    // Quiet: the figures go into the struct only (the non-zero ones).
    EXPECT_NE(out[0], "0");
    EXPECT_EQ(out[1], "[  ]");
    EXPECT_EQ(out[2], "{ usedMem : -1 }");
    // The last command of the body switches this global on; it is switched off again so that later
    // tests don't run with it.
    EXPECT_TRUE(g_DebugOutputMirror);
    g_DebugOutputMirror = false;
}

// The resource report: quiet, its figures only in the struct; otherwise its lines,
// the tables with a maximum first and those known by their count after them.
TEST(MiscBuiltins, DebugEventReportsTheResourceCounts)
{
    const std::string r = Get("r");
    // Each reading is a separate struct_get on the stored result, so the report is made once and
    // the five figures belong together.
    auto member = [&](const char* name) { return Show(Call("struct_get", {r, Str(name)})); };
    // Two lists and one map give listCount 2, a highest list index of 1 and mapCount 1. The
    // command runs a second time without the quiet flag, so its report follows those five lines in
    // the output.
    const Lines out = Printed(Do(Call("ds_list_create")) + Do(Call("ds_list_create")) + Do(Call("ds_map_create")) +
                              Set("r", Call("debug_event", {Str("ResourceCounts"), Num(1)})) + member("listCount") +
                              member("listMaxIndex") + member("mapCount") + member("vertexBufferCount") +
                              member("timelineCount") + Do(Call("debug_event", {Str("ResourceCounts")})));
    // The split below steps five places into the output, so a shorter one has to stop the test
    // here.
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(Lines(out.begin(), out.begin() + 5), (Lines{"2", "1", "1", "0", "0"}));
    const Lines report(out.begin() + 5, out.end());
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report[0], "Resource Counts");
    // Finds the first line that starts with the text, so figures that vary, such as an allocated
    // size, can be left off the end. -1 means there is no such line.
    auto at = [&](const std::string& head)
    {
        for (size_t i = 0; i < report.size(); ++i)
            if (report[i].rfind(head, 0) == 0) return (int)i;
        return -1;
    };
    // The lists come directly under the heading at position 0, with the same count and highest
    // index as in the struct.
    EXPECT_EQ(at("DS Lists: 2 (Max Index 1 Allocated Size "), 1);
    EXPECT_GT(at("Particle Types : 0 (Max Index -1 Allocated Size 0)"), at("VertexBuffers : 0"));
    // The number of surfaces is left open; only the place of the line matters.
    EXPECT_GT(at("Surfaces: "), at("Particle Types : "));
    // Timelines close the report, so a line added after them fails this check.
    EXPECT_EQ(at("Timelines: 0"), (int)report.size() - 1);
}
