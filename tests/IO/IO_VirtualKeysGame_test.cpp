// Virtual keys through a game: keys added by script respond to the touches held
// inside them, up to the 32nd slot; a 33rd key is refused, since the hit mask has
// no bit for it. Handles count from 1 and a freed slot is taken again.
#include "IO/InputGame.h"

#include <gtest/gtest.h>

namespace
{
using inputgame::Call;
using inputgame::Num;
using inputgame::Str;
using Texts = std::vector<std::string>;

class VirtualKeysRun : public inputgame::InputGame
{
};

std::string Add(int x, int y, int w, int h, int key)
{
    return Call("virtual_key_add", {Num(x), Num(y), Num(w), Num(h), Num(key)});
}

TEST_F(VirtualKeysRun, KeysUpToTheLastRespondingSlotRespondAndAFurtherOneIsRefused)
{
    // 31 keys off screen; handle 1 is freed and taken again, key 66 takes the 32nd
    // slot and key 65 finds none.
    std::string create;
    for (int i = 0; i < 31; ++i)
        create += gamesrc::Do(Add(200, 200, 5, 5, 70));
    create += gamesrc::Do(Call("virtual_key_delete", {Num(1)}));
    create += gamesrc::Do(Call("show_debug_message", {Str("handles {0} {1} {2}"), Add(30, 0, 10, 10, 65),
                                                      Add(0, 0, 20, 10, 66), Add(200, 200, 5, 5, 70)}));
    std::string game = Source({Call("keyboard_check", {Num(66)}), Call("keyboard_check_pressed", {Num(66)}),
                               Call("keyboard_check_released", {Num(66)}), Call("keyboard_check", {Num(65)})},
                              "", ".code probe_create\n" + create + "    exit.i\n.end\n");
    game.replace(game.find("    .event step 0 probe_step\n"), 0, "    .event create 0 probe_create\n");
    // Frame 1 touches key 66; frame 3 moves onto its right edge (not inside); frame
    // 4 onto where key 65 would be.
    const std::string script =
        "1 finger down 1 5 5\n3 finger move 1 20 5\n4 finger move 1 31 2\n5 finger up 1\n";
    ASSERT_EQ(RunInput(game, script, 7), 0);
    std::string handles;
    for (const std::string& l : lines)
        if (l.rfind("handles ", 0) == 0) handles = l;
    EXPECT_EQ(handles, "handles -1 32 1"); // arguments run last first: key 65 is the 33rd
    EXPECT_EQ(Probes(), (Texts{"0 0 0 0", "1 1 0 0", "1 0 0 0", "0 0 1 0", "0 0 0 0", "0 0 0 0", "0 0 0 0"}));
}
} // namespace

namespace
{
// Visible keys are drawn over the frame as opaque white rectangles in GUI units
// (here one per window pixel); a hidden key and a deleted one are not drawn.
TEST_F(VirtualKeysRun, VisibleKeysAreDrawnOverTheFrame)
{
    const std::string create = gamesrc::Do(Call("virtual_key_show", {Add(4, 6, 10, 8, 65)})) +
                               gamesrc::Do(Add(30, 6, 10, 8, 66)) +
                               gamesrc::Do(Call("virtual_key_show", {Add(40, 30, 6, 6, 67)})) +
                               gamesrc::Do(Call("virtual_key_delete", {Num(3)}));
    std::string game = Source({}, "", ".code probe_create\n" + create + "    exit.i\n.end\n");
    game.replace(game.find("    .event step 0 probe_step\n"), 0, "    .event create 0 probe_create\n");
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(game, &rgba, &w, &h));
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 48);
    auto pixel = [&](int x, int y)
    {
        const uint8_t* p = &rgba[((size_t)y * w + x) * 4];
        return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
    };
    const uint32_t white = 0xFFFFFFFFu, clear = pixel(0, 0);
    EXPECT_NE(clear, white);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const bool inside = x >= 4 && x < 14 && y >= 6 && y < 14;
            ASSERT_EQ(pixel(x, y), inside ? white : clear) << x << "," << y;
        }
}
} // namespace

namespace
{
// Touches are tested in GUI units through the display's GUI transform: with a GUI
// of 32 x 24 over the 64 x 48 window, a finger at window pixel 20,10 is at GUI
// 10,5, inside a key at 8,4 of 4 x 4 (and the window pixel itself is not).
TEST_F(VirtualKeysRun, TouchesMeetKeysInGuiUnits)
{
    const std::string create = gamesrc::Do(Call("display_set_gui_size", {Num(32), Num(24)})) +
                               gamesrc::Do(Add(8, 4, 4, 4, 65)) + gamesrc::Do(Add(20, 10, 4, 4, 66));
    std::string game = Source({Call("keyboard_check", {Num(65)}), Call("keyboard_check", {Num(66)})}, "",
                              ".code probe_create\n" + create + "    exit.i\n.end\n");
    game.replace(game.find("    .event step 0 probe_step\n"), 0, "    .event create 0 probe_create\n");
    ASSERT_EQ(RunInput(game, "1 finger down 1 20 10\n2 finger up 1\n", 3), 0);
    EXPECT_EQ(Probes(), (Texts{"0 0", "1 0", "0 0"}));
}
} // namespace
