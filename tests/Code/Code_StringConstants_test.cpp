// String constants of the code's string table, end to end: every push of one
// shares a record that lives with the loaded game, and nothing a script does with
// its copy (member names, growing, comparing, keeping it past the game) shows the
// sharing.
#include "Files/Code/Code_Main.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testgame::Game;

namespace
{
// 300 structs {a: i, b: i} named by constants, a constant grown and compared,
// constants concatenated.
const char* const kUses = R"(
.code main locals=3
    pushi.e 0
    pop.v.i local.i
loop:
    pushlocal.v i
    push.i 300
    set.i.v lt
    bf done
    pushlocal.v i
    push.s "b"
    conv.s.v
    pushlocal.v i
    push.e 1
    add.i.v
    push.s "a"
    conv.s.v
    call.i @@@NewObject@@ 4
    pop.v.v local.s
    pushlocal.v i
    push.e 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    pushlocal.v s
    push.v stacktop.a
    call.i show_debug_message 1
    popnull.v
    pushlocal.v s
    push.v stacktop.b
    call.i show_debug_message 1
    popnull.v
    push.s "ab"
    conv.s.v
    pop.v.v local.t
    pushlocal.v t
    push.s "c"
    conv.s.v
    add.v.v
    pop.v.v local.t
    pushlocal.v t
    call.i show_debug_message 1
    popnull.v
    push.s "ab"
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    push.s "a"
    conv.s.v
    push.s "b"
    conv.s.v
    add.v.v
    push.s "ab"
    conv.s.v
    set.v.v eq
    conv.b.v
    call.i show_debug_message 1
    popnull.v
    push.s "ab"
    conv.s.v
    push.s "abc"
    conv.s.v
    set.v.v eq
    conv.b.v
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
)";
} // namespace

TEST(StringConstants, SharedConstantsBehaveAsFreshStrings)
{
    // Twice in one game: the second run pushes the records the first one made.
    Game g(kUses);
    ASSERT_TRUE(g.ok()) << g.error();
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        g.ClearOutput();
        RValue r = g.Run("main");
        RValue_Free(&r);
        EXPECT_EQ(g.Output(), (std::vector<std::string>{"300", "299", "abc", "ab", "1", "0"})) << g.OutputText();
    }
}

TEST(StringConstants, AConstantKeptOutlivesItsGame)
{
    const char* const first = ".code main\n    push.s \"kept past the game\"\n    conv.s.v\n    ret.v\n.end\n";
    RValue kept = RValue_Undefined();
    {
        Game g(first);
        ASSERT_TRUE(g.ok()) << g.error();
        kept = g.Run("main");
    }
    // The archive and its string table are gone; the value still holds its text.
    EXPECT_EQ(testgame::Text(kept), "kept past the game");
    // A new game's table at the same index has its own text, not the old record.
    Game g(".code main\n    push.s \"other\"\n    conv.s.v\n    ret.v\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(testgame::Text(r), "other");
    EXPECT_EQ(testgame::Text(kept), "kept past the game");
    RValue_Free(&r);
    RValue_Free(&kept);
}
