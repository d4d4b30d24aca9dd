// Virtual keys through a game: keys added by script respond to the touches held
// inside them, every one of the 128 slots included; handles count from 1 and a
// freed slot is taken again.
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

TEST_F(VirtualKeysRun, KeysInEverySlotRespondToHeldTouches)
{
    // 33 keys off screen, then key 66 in slot 33 and key 65 in slot 34 (handles 34
    // and 35 after handle 1 is freed and taken again).
    std::string create;
    for (int i = 0; i < 33; ++i)
        create += gamesrc::Do(Add(200, 200, 5, 5, 70));
    create += gamesrc::Do(Call("virtual_key_delete", {Num(1)}));
    create += gamesrc::Do(Call("show_debug_message", {Str("handles {0} {1} {2}"), Add(200, 200, 5, 5, 70),
                                                      Add(0, 0, 20, 10, 66), Add(30, 0, 10, 10, 65)}));
    std::string game = Source({Call("keyboard_check", {Num(66)}), Call("keyboard_check_pressed", {Num(66)}),
                               Call("keyboard_check_released", {Num(66)}), Call("keyboard_check", {Num(65)})},
                              "", ".code probe_create\n" + create + "    exit.i\n.end\n");
    game.replace(game.find("    .event step 0 probe_step\n"), 0, "    .event create 0 probe_create\n");
    // Frame 1 touches key 66; frame 3 moves onto its right edge (not inside); frame
    // 4 a second finger and the first one on key 65.
    const std::string script =
        "1 finger down 1 5 5\n3 finger move 1 20 5\n4 finger move 1 31 2\n5 finger up 1\n";
    ASSERT_EQ(RunInput(game, script, 7), 0);
    std::string handles;
    for (const std::string& l : lines)
        if (l.rfind("handles ", 0) == 0) handles = l;
    EXPECT_EQ(handles, "handles 35 34 1"); // arguments run last first
    EXPECT_EQ(Probes(), (Texts{"0 0 0 0", "1 1 0 0", "1 0 0 0", "0 0 1 0", "0 0 0 1", "0 0 0 0", "0 0 0 0"}));
}
} // namespace
