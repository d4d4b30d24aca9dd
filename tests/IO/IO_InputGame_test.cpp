// Input through the runner's start-up and frames: a scripted input source drives
// the game view's capture (HID usages, mouse buttons, fingers, the wheel) and the
// game reads the keyboard and mouse builtins and variables in its Step event.
#include "IO/InputGame.h"

#include <gtest/gtest.h>

namespace
{
using inputgame::Call;
using inputgame::Num;
using inputgame::Str;
using inputgame::V;
using Texts = std::vector<std::string>;

std::string B(const std::string& builtin, double arg)
{
    return Call(builtin, {Num(arg)});
}

class InputRun : public inputgame::InputGame
{
  protected:
    void TearDown() override
    {
        g_IO.doubleTapEnabled = 1;
        InputGame::TearDown();
    }
};

// Keys through the HID table: a letter types its own character, a key pressed and
// released in one frame is released in the next, and keyboard_key follows the key.
TEST_F(InputRun, ScriptedKeysReachTheKeyboardBuiltinsAndVariables)
{
    const std::string game =
        Source({B("keyboard_check", 65), B("keyboard_check_pressed", 65), B("keyboard_check_released", 65),
                B("keyboard_check_pressed", 66), B("keyboard_check_released", 66), V("keyboard_string"),
                V("keyboard_key"), V("keyboard_lastkey"), V("keyboard_lastchar")});
    const std::string script = "0 key down 4 65\n" // A, shifted
                               "2 key up 4 65\n"
                               "3 key down 5 98\n" // b pressed and released before one frame
                               "3 key up 5 98\n"
                               "5 key down 58\n" // F1: key 112, no character
                               "6 key up 58\n";
    ASSERT_EQ(RunInput(game, script, 7), 0);
    EXPECT_EQ(Probes(), (Texts{
                            "1 1 0 0 0 A 65 65 A",
                            "1 0 0 0 0 A 65 65 A",
                            "0 0 1 0 0 A 0 65 A",
                            "0 0 0 1 0 Ab 66 66 b",
                            "0 0 0 0 1 Ab 0 66 b",
                            "0 0 0 0 0 Ab 112 112 ",
                            "0 0 0 0 0 Ab 0 112 ",
                        }));
}

// The mouse's primary button is a touch of device 0, the right button a plain
// button; the wheel and the position reach device 0.
TEST_F(InputRun, ScriptedMouseReachesTheMouseBuiltinsAndVariables)
{
    const std::string game = Source({B("mouse_check_button", 1), B("mouse_check_button_pressed", 1),
                                     B("mouse_check_button_released", 1), B("mouse_check_button", 2),
                                     V("mouse_button"), V("mouse_lastbutton"), V("mouse_x"), V("mouse_y"),
                                     Call("mouse_wheel_up"), Call("mouse_wheel_down")});
    const std::string script = "0 press 10 20\n"
                               "1 move 12 22\n"
                               "2 release\n"
                               "3 press 30 5 2\n"
                               "4 release 2\n"
                               "5 wheel 1\n"
                               "6 wheel -2\n";
    ASSERT_EQ(RunInput(game, script, 7), 0);
    EXPECT_EQ(Probes(), (Texts{
                            "1 1 0 0 1 1 10 20 0 0",
                            "1 0 0 0 1 1 12 22 0 0",
                            "0 0 1 0 0 1 12 22 0 0",
                            "0 0 0 1 2 2 12 22 0 0",
                            "0 0 0 0 0 2 12 22 0 0",
                            "0 0 0 0 0 2 12 22 1 0",
                            "0 0 0 0 0 2 12 22 0 1",
                        }));
}

// A second touch press within 300 ms is a press of button 2; with the rule off it
// is button 1 again.
TEST_F(InputRun, ADoubleTapIsAPressOfButtonTwo)
{
    for (bool enabled : {true, false})
    {
        lines.clear();
        const std::string before = enabled ? "" : gamesrc::Do(Call("device_mouse_dbclick_enable", {Num(0)}));
        const std::string game =
            Source({B("mouse_check_button_pressed", 1), B("mouse_check_button_pressed", 2)}, before);
        ASSERT_EQ(RunInput(game, "0 press 5 5\n1 release\n2 press 5 5\n3 release\n", 3), 0);
        EXPECT_EQ(Probes(), (Texts{"1 0", "0 0", enabled ? "0 1" : "1 0"})) << "enabled " << enabled;
    }
}

// The keyboard and mouse builtins' edge numbers, and the builtins that queue,
// map and clear.
TEST_F(InputRun, KeyAndButtonNumbersOutsideTheirRangesReadFalse)
{
    const std::string game = Source(
        {B("keyboard_check", 0), B("keyboard_check", 1), B("keyboard_check", 300), B("keyboard_check", -1),
         B("mouse_check_button", 0), B("mouse_check_button", -1), B("mouse_check_button", 6),
         Call("test_kind", {Call("keyboard_virtual_status")}), B("keyboard_get_map", 300)});
    ASSERT_EQ(RunInput(game, "0 press 1 1\n1 key down 7 100\n", 2), 0);
    EXPECT_EQ(Probes(), (Texts{"1 0 0 0 0 1 0 bool 300", "0 1 0 0 0 1 0 bool 300"}));
}

TEST_F(InputRun, ScriptsQueueMapAndClearKeys)
{
    // Frame 0 presses 65 (typing "A" next frame); frame 1 maps 66 to 67 and presses
    // 66 (key 67, character "B"); frame 2 clears the mouse and key 67, and frame 3
    // clears everything (the held touch is held again the frame after).
    const std::string step =
        inputgame::InFrame(0, gamesrc::Do(B("keyboard_key_press", 65)), "f0") +
        inputgame::InFrame(1,
                           gamesrc::Do(Call("keyboard_set_map", {Num(66), Num(67)})) +
                               gamesrc::Do(B("keyboard_key_press", 66)),
                           "f1") +
        inputgame::InFrame(2, gamesrc::Do(B("mouse_clear", -1)) + gamesrc::Do(B("keyboard_clear", 67)),
                           "f2") +
        inputgame::InFrame(3, gamesrc::Do(Call("io_clear")), "f3") + inputgame::NextFrame();
    const std::string game = Source(
        {B("keyboard_check", 65), B("keyboard_check", 67), V("keyboard_string"), B("mouse_check_button", 1)},
        step, inputgame::FrameCounter());
    ASSERT_EQ(RunInput(game, "0 press 1 1\n", 5), 0);
    EXPECT_EQ(Probes(), (Texts{"0 0  1", "1 0 A 1", "1 0 AB 0", "0 0  0", "0 0  1"}));
}
} // namespace

namespace
{
// Resigning active pauses the game for exactly one frame; becoming active again
// posts "onResume" to the system async event.
TEST_F(InputRun, FocusLostPausesOneFrameAndFocusGainedPostsOnResume)
{
    const std::string async =
        R"(
.code probe_async
)" +
        gamesrc::Do(
            Call("show_debug_message",
                 {Str("async {0}"), Call("ds_map_find_value", {V("async_load"), Str("event_type")})})) +
        "    exit.i\n.end\n";
    std::string game = Source({Call("os_is_paused")}, "", async);
    game.replace(game.find("    .event step 0 probe_step\n"), 0, "    .event other 75 probe_async\n");
    ASSERT_EQ(RunInput(game, "1 focus lost\n3 focus gained\n", 5), 0);
    EXPECT_EQ(Probes(), (Texts{"0", "1", "0", "0", "0"}));
    Texts async_lines;
    for (const std::string& l : lines)
        if (l.rfind("async on", 0) == 0) async_lines.push_back(l);
    EXPECT_EQ(async_lines, (Texts{"async onResume"}));
}

// The game view's layout reaches the game's first frame once, as a system event
// with the safe-area insets (a window here has none).
TEST_F(InputRun, TheDisplayLayoutArrivesOnceInTheFirstFrame)
{
    auto find = [](const char* key) { return Call("ds_map_find_value", {V("async_load"), Str(key)}); };
    const std::string async =
        ".code probe_async\n" +
        gamesrc::Do(Call("show_debug_message",
                         {Str("layout {0} {1} {2} {3} {4}"), find("type"), find("safeinsettop"),
                          find("safeinsetbottom"), find("safeinsetleft"), find("safeinsetright")})) +
        "    exit.i\n.end\n";
    std::string game = Source({Str("step")}, "", async);
    game.replace(game.find("    .event step 0 probe_step\n"), 0, "    .event other 75 probe_async\n");
    ASSERT_EQ(RunInput(game, "", 3), 0);
    Texts order;
    for (const std::string& l : lines)
        if (l.rfind("layout Display", 0) == 0 || l.rfind("@", 0) == 0) order.push_back(l); // not audio's
    EXPECT_EQ(order, (Texts{"@step", "layout DisplayLayoutInfo 0 0 0 0", "@step", "@step"}));
}
} // namespace

namespace
{
// The on-screen keyboard: shown with keyboard_string as its text, typed text
// reaches keyboard_string (keys do not type twice meanwhile), its field holds
// 1,024 characters and no more, hidden it takes nothing; each status change posts
// a "virtual keyboard status" event.
TEST_F(InputRun, TheOnScreenKeyboardTypesIntoKeyboardStringUpToItsCap)
{
    const std::string step =
        inputgame::InFrame(1, gamesrc::Do(Call("keyboard_virtual_show", {Num(0), Num(0), Num(0), Num(0)})),
                           "show") +
        inputgame::InFrame(4, gamesrc::Do(Call("keyboard_virtual_hide")), "hide") + inputgame::NextFrame();
    const std::string async =
        ".code kb_async\n" +
        gamesrc::Do(
            Call("show_debug_message",
                 {Str("kb {0}"), Call("ds_map_find_value", {V("async_load"), Str("keyboard_status")})})) +
        "    exit.i\n.end\n";
    std::string game = Source({Call("test_length", {V("keyboard_string")}), Call("keyboard_virtual_status")},
                              step, inputgame::FrameCounter() + async);
    game.replace(game.find("    .event step 0 probe_step\n"), 0, "    .event other 75 kb_async\n");
    const std::string many(1100, 'm');
    const std::string script = "0 key down 4 104\n0 key up 4 104\n" // "h" before the keyboard shows
                               "2 text ey\n2 key down 5 98\n"       // a key while it is up types nothing
                               "3 backspace\n3 text " +
                               many + "\n5 text zz\n";
    ASSERT_EQ(RunInput(game, script, 7), 0);
    EXPECT_EQ(Probes(), (Texts{"1 0", "1 1", "3 1", "1024 1", "1024 0", "1024 0", "1024 0"}));
    Texts status;
    for (const std::string& l : lines)
        if (l.rfind("kb ", 0) == 0 && l != "kb undefined") status.push_back(l); // other system events
    EXPECT_EQ(status, (Texts{"kb showing", "kb visible", "kb hiding", "kb hidden"}));
}
} // namespace
