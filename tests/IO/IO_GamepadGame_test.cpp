// The gamepad builtins in a game without controllers: slot count and state, the
// text queries and their out-of-range answers, mappings attached for testing,
// the mapping list read from gamecontrollerdb.txt at start, thresholds, options;
// a controller the host lists, announced again when the game restarts.
#include "IO/InputGame.h"
#include "Files/IO/IO_Gamepad.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace
{
using inputgame::Call;
using inputgame::Num;
using inputgame::Str;
using Texts = std::vector<std::string>;

class GamepadRun : public inputgame::InputGame
{
};

TEST_F(GamepadRun, BuiltinsAnswerForSlotsWithoutControllers)
{
    std::filesystem::create_directories(dir / "save");
    std::ofstream(dir / "save" / "gamecontrollerdb.txt") << "# list\nG1,One,a:b0,platform:linux\n";
    const std::string before =
        gamesrc::Do(Call("gamepad_test_mapping", {Num(2), Str("G2,Two,a:b1,leftx:a0~")})) +
        gamesrc::Do(Call("gamepad_set_button_threshold", {Num(1), Num(0.25)})) +
        gamesrc::Do(Call("gamepad_set_axis_deadzone", {Num(1), Num(0.1)})) +
        // try { threshold 1.5 } catch { }: refused, the old threshold kept.
        "    push.i -1\n    conv.i.v\n    push.i &caught\n    conv.i.v\n    call.i @@try_hook@@ 2\n    "
        "popnull.v\n" +
        gamesrc::Do(Call("gamepad_set_button_threshold", {Num(1), Num(1.5)})) +
        "    call.i @@try_unhook@@ 0\n    popnull.v\n    b after\ncaught:\n    popnull.v\n"
        "    call.i @@try_unhook@@ 0\n    popnull.v\n    call.i @@finish_catch@@ 0\n    popnull.v\n" +
        gamesrc::Do(Call("show_debug_message", {Str("refused")})) + "after:\n";
    const std::string game =
        Source({Call("gamepad_is_supported"), Call("gamepad_get_device_count"),
                Call("gamepad_is_connected", {Num(1)}), Call("gamepad_button_count", {Num(1)}),
                Call("gamepad_button_check", {Num(1), Num(0x8001)}),
                Call("gamepad_axis_value", {Num(0), Num(0x8012)}), Call("gamepad_get_mapping", {Num(1)}),
                Call("gamepad_get_mapping", {Num(9)}), Call("gamepad_get_mapping", {Num(2)}),
                Call("gamepad_get_guid", {Num(1)}), Call("gamepad_get_guid", {Num(-1)}),
                Call("gamepad_get_button_threshold", {Num(1)}), Call("gamepad_get_axis_deadzone", {Num(1)}),
                Call("test_kind", {Call("gamepad_set_option", {Num(1), Str("rumble"), Num(1)})}),
                Call("gamepad_get_hardware_mappings")},
               before);
    ASSERT_EQ(RunInput(game, "", 1), 0);
    EXPECT_EQ(Probes(),
              (Texts{"1 5 0 0 0 0 no mapping device index out of range G2,Two,platform:linux,a:b1,leftx:a0~ "
                     "none device index out of range 0.25 0.10 bool G1,One,platform:linux,a:b0"}));
    bool logged = false, refused = false;
    for (const std::string& l : lines)
    {
        logged = logged || l == "Failed to set option 'rumble' for gamepad 1.";
        refused = refused || l == "refused";
    }
    EXPECT_TRUE(logged);
    EXPECT_TRUE(refused);
}
} // namespace

namespace
{
// SDL_GAMECONTROLLERCONFIG is read at registration as one mapping string: one that
// does not parse is reported, and neither form joins the mapping list (only a
// file adds to it).
TEST_F(GamepadRun, TheEnvironmentsMappingStringIsParsedAtStart)
{
    const std::string game = Source({Str("["), Call("gamepad_get_hardware_mappings"), Str("]")});
    for (const char* mapping : {"broken", "03000000de2800000112000001000000,Pad,a:b0,b:b1"})
    {
        SCOPED_TRACE(mapping);
        lines.clear();
        setenv("SDL_GAMECONTROLLERCONFIG", mapping, 1);
        const int status = RunInput(game, "", 1);
        unsetenv("SDL_GAMECONTROLLERCONFIG");
        ASSERT_EQ(status, 0);
        EXPECT_EQ(Probes(), (Texts{"[  ]"}));
        bool reported = false;
        for (const std::string& l : lines)
            reported = reported || l == std::string("Unable to parse mapping string - ") + mapping;
        EXPECT_EQ(reported, std::string(mapping) == "broken");
    }
}
} // namespace

namespace
{
// One controller, always listed.
int32_t OneController()
{
    return 1;
}
bool ReadController(int32_t, GamepadReading* out)
{
    out->id = 7;
    out->kind = 2;
    snprintf(out->description, sizeof out->description, "test pad");
    return true;
}
// test_count(): 1, 2, ... through the run.
int s_count = 0;
void F_TestCount(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(r, ++s_count);
}

// The controller was announced in the game's first frames; the restarted game
// hears of it again, though the slot never changed.
TEST_F(GamepadRun, AConnectedControllerIsAnnouncedAgainAfterARestart)
{
    const GamepadHostOps saved = g_GamepadHostOps;
    g_GamepadHostOps.count = OneController;
    g_GamepadHostOps.read = ReadController;
    s_count = 0;
    s_moreBuiltins = [] { Function_Add("test_count", F_TestCount, 0, false); };
    const std::string async =
        ".code pad_async\n" +
        gamesrc::Do(Call("show_debug_message",
                         {Str("pad {0} {1}"),
                          Call("ds_map_find_value", {inputgame::V("async_load"), Str("event_type")}),
                          Call("ds_map_find_value", {inputgame::V("async_load"), Str("pad_index")})})) +
        "    exit.i\n.end\n";
    // The third Step event restarts the game.
    std::string game = Source({}, Call("test_count") + Num(3) + "    set.v.v eq\n    bf go_on\n" +
                                      gamesrc::Do(Call("game_restart")) + "go_on:\n",
                              async);
    game.replace(game.find("    .event step 0 probe_step\n"), 0, "    .event other 75 pad_async\n");
    const int status = RunInput(game, "", 6);
    s_moreBuiltins = nullptr;
    g_GamepadHostOps = saved;
    ASSERT_EQ(status, 0);
    Texts pads;
    for (const std::string& l : lines)
        if (l.rfind("pad gamepad", 0) == 0) pads.push_back(l);
    EXPECT_EQ(pads, (Texts{"pad gamepad discovered 1", "pad gamepad discovered 1"}));
}
} // namespace

namespace
{
// A key-mapped arcade controller types its letters (the iCade map): slot 0's
// buttons and stick follow them, a letter for a release of a direction not held
// changes nothing, and the letters still reach the game as keys.
TEST_F(GamepadRun, AnArcadeControllersLettersDriveSlotZero)
{
    // HID usages: a 4 .. z 29. w: stick up; h: button 0 (gp_face1); d: right;
    // then q (left up, never down), e (up up) and r (button 0 up).
    const std::string script = "0 key down 26 119\n0 key up 26 119\n0 key down 11 104\n0 key down 7 100\n"
                               "2 key down 20 113\n2 key down 8 101\n2 key down 21 114\n";
    const std::string game =
        Source({Call("gamepad_button_check", {Num(0), Num(0x8001)}), Call("gamepad_axis_value", {Num(0), Num(0x8011)}),
                Call("gamepad_axis_value", {Num(0), Num(0x8012)}), Call("gamepad_is_connected", {Num(0)}),
                Call("keyboard_check", {Num('D')})});
    ASSERT_EQ(RunInput(game, script, 3), 0);
    EXPECT_EQ(Probes(), (Texts{"1 1 -1 0 1", "1 1 -1 0 1", "0 1 0 0 1"}));
}
} // namespace
