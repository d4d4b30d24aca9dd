// Variable-access instructions end to end: locals, globals, built-ins, arguments,
// statics and array elements through assembled programs.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "support/TestGame.h"

#include <gtest/gtest.h>

#include <string>

using testgame::Game;

namespace
{
std::string LastError() { return g_pLastErrorText ? g_pLastErrorText->Text() : ""; }

double Number(const RValue& v)
{
    switch (RValue_Kind(v))
    {
    case RVK_Number:
    case RVK_Bool: return v.val;
    case RVK_Int32: return v.v32;
    case RVK_Int64: return (double)v.v64;
    default: return -999999;
    }
}
} // namespace

TEST(Variables, LocalsInALoop)
{
    const char* src = R"(
.code main
    push.i 0
    pop.v.i local.acc
    push.i 1
    pop.v.i local.i
loop:
    push.v local.i
    push.i 10
    set.i.v le
    bf done
    push.v local.acc
    push.v local.i
    add.v.v
    pop.v.v local.acc
    push.v local.i
    push.i 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    push.v local.acc
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(Number(r), 55) << LastError();
    EXPECT_EQ(LastError(), "");
}

TEST(Variables, GlobalsThroughEveryPush)
{
    const char* src = R"(
.code setter
    push.i 40
    pop.v.i global.score
    exit.i
.end
.code main
    call.i setter 0
    popnull.v
    push.v global.score
    pushglobal.v score
    add.v.v
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(Number(r), 80) << LastError();
}

TEST(Variables, ArrayElementsAndTheirErrors)
{
    const char* src = R"(
.code main
    push.i 7
    push.i 3
    pop.v.i local.a!immtarget
    push.i 3
    push.v local.a!immtarget
    push.i 0
    push.v local.a!immtarget
    add.v.v
    ret.v
.end
.code outofrange
    push.i 1
    push.i 2
    pop.v.i local.a!immtarget
    push.i 10
    push.v local.a!immtarget
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    // Element 3 is 7; element 0 was filled with Number 0 by the growth.
    EXPECT_EQ(Number(r), 7) << LastError();
    EXPECT_EQ(LastError(), "");
    RValue o = g.Run("outofrange");
    EXPECT_NE(LastError().find("Push :: Execution Error - Variable Index [10] out of range [3] - -7.a("), std::string::npos)
        << LastError();
    RValue_Free(&o);
}

TEST(Variables, UnsetReadsReport)
{
    struct Case
    {
        const char* code;
        const char* message;
    } cases[] = {
        {"push.v local.never\nret.v", "not set before reading it."},
        {"pushlocal.v never\nret.v", "local variable never("},
        {"pushglobal.v nothing\nret.v", "global variable name 'nothing' index ("},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        Game g(std::string(".code main\n") + c.code + "\n.end\n");
        ASSERT_TRUE(g.ok()) << g.error();
        RValue r = g.Run("main");
        RValue_Free(&r);
        EXPECT_NE(LastError().find(c.message), std::string::npos) << LastError();
    }
}

TEST(Variables, ReadOnlyBuiltInIsRefused)
{
    Game g(".code main\npush.i 5\npop.v.i builtin.argument_count\npushbuiltin.v argument_count\nret.v\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(Number(r), 0);
    EXPECT_NE(LastError().find("unable to set built in variable argument_count"), std::string::npos) << LastError();
}

TEST(Variables, ArgumentsOfAScriptCall)
{
    const char* src = R"(
.code callee args=2
    push.v argbuiltin.argument0
    push.v argbuiltin.argument1
    sub.v.v
    pushbuiltin.v argument_count
    mul.v.v
    ret.v
.end
.code main
    push.i 3
    conv.i.v
    push.i 10
    conv.i.v
    call.i callee 2
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    // argument0 = 10, argument1 = 3: (10 - 3) * 2.
    EXPECT_EQ(Number(r), 14) << LastError();
}

TEST(Variables, StaticsPersistAcrossCalls)
{
    const char* src = R"(
.code counter
    break.e staticinited
    bt ready
    push.i 0
    pop.v.i static.n
    break.e staticdone
ready:
    push.v static.n
    push.i 1
    add.i.v
    pop.v.v static.n
    push.v static.n
    ret.v
.end
.code main
    call.i counter 0
    popnull.v
    call.i counter 0
    popnull.v
    call.i counter 0
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(Number(r), 3) << LastError();
}

TEST(Variables, StackMoveSwapsEqualEntries)
{
    // pop.e.i with N = W = 4: swaps the two int32 items; 10 - 3 after the swap is 3 - 10.
    Game g(".code main\npush.i 3\npush.i 10\npop.e.i 1 0\nsub.i.i\nret.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(Number(r), 7) << LastError();
}
