// The interpreter's limits: runaway recursion through script calls and through
// native calls into scripts ends in a script error, not in a crash or a hang.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/VM_Exec.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>

// A constructor that constructs itself: every level is a native call (new) that
// starts a nested invocation on the C stack.
TEST(InterpreterLimits, AConstructorThatConstructsItselfIsStoppedByTheNestingBound)
{
    const std::string src = ".script main\n.script Loop loop constructor\n"
                            ".code loop\n    push.i @Loop\n    conv.i.v\n    call.i @@@NewLFLObject@@ 1\n"
                            "    popnull.v\n    exit.i\n.end\n"
                            ".code main\n    push.i @Loop\n    conv.i.v\n    call.i @@@NewLFLObject@@ 1\n"
                            "    popnull.v\n    push.d 7\n    conv.d.v\n    ret.v\n.end\n";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    // The error ends the innermost level; the outer ones and main go on.
    EXPECT_EQ(RValue_Kind(r), (uint32_t)RVK_Number);
    EXPECT_EQ(r.val, 7.0);
    RValue_Free(&r);
    ASSERT_TRUE(g_pLastErrorText);
    std::string err = g_pLastErrorText->Text();
    EXPECT_NE(err.find("native calls into scripts nested deeper than"), std::string::npos) << err.substr(0, 400);
    EXPECT_EQ(VM_CurrentState, nullptr);
}

// A script that calls itself without end: the depth limit stops it at exactly
// the limit's depth (the stack grows geometrically on the way, so reaching it is
// quick). Each level counts itself in a global before it calls the next.
TEST(InterpreterLimits, UnboundedScriptRecursionIsAScriptError)
{
    const std::string count = "    push.v global.n\n    push.i 1\n    add.i.v\n    pop.v.v global.n\n";
    struct Case
    {
        const char* name;
        std::string code;
        bool slowDispatch;
    } cases[] = {
        // No arguments: the plain call path.
        {"plain", ".code down\n" + count + "    call.i down 0\n    popnull.v\n    exit.i\n.end\n", false},
        // A declared argument the call leaves out: the padded call path.
        {"padded", ".code down args=1\n" + count + "    call.i down 0\n    popnull.v\n    exit.i\n.end\n", false},
        // The opcode-table loop's call handler.
        {"opcode table", ".code down\n" + count + "    call.i down 0\n    popnull.v\n    exit.i\n.end\n", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_VMSlowDispatch = c.slowDispatch;
        std::string src = c.code + ".code main\n    push.i 0\n    pop.v.i global.n\n    call.i down 0\n"
                                   "    popnull.v\n    push.v global.n\n    ret.v\n.end\n";
        testgame::Game g(src);
        ASSERT_TRUE(g.ok()) << g.error();
        RValue r = g.Run("main");
        EXPECT_EQ(RValue_ToReal(&r), (double)VM_MAX_CALL_DEPTH);
        RValue_Free(&r);
        ASSERT_TRUE(g_pLastErrorText);
        std::string err = g_pLastErrorText->Text();
        EXPECT_NE(err.find("script recursion deeper than"), std::string::npos) << err.substr(0, 400);
        EXPECT_EQ(VM_CurrentState, nullptr);
    }
    g_VMSlowDispatch = false;
}
