// The runner program's allocation operators when the memory manager refuses (its
// test hook refuses every block from 4 MB up): a standard container that cannot
// grow throws, and the builtin boundary makes that the runner's "Memory
// allocation failed" script error, caught by the script or ending the game with
// status 1, never a write through null.
#include "harness/RunnerProgram.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// string_foreach over a 2 MB string keeps four bytes a character of starts in a
// vector: 8 MB, past the hook's refusal. catching: inside a try block.
std::string Game(bool catching)
{
    const std::string call = "    push.i @each\n    conv.i.v\n    push.v global.s\n    call.i string_foreach 2\n"
                             "    popnull.v\n";
    const std::string guarded =
        catching ? "    push.i -1\n    conv.i.v\n    push.i &caught\n    conv.i.v\n    call.i @@try_hook@@ 2\n"
                   "    popnull.v\n" +
                       call +
                       "    call.i @@try_unhook@@ 0\n    popnull.v\n    b done\ncaught:\n    pop.v.v global.e\n"
                       "    call.i @@finish_catch@@ 0\n    popnull.v\n    push.v global.e\n"
                       "    push.v stacktop.message\n    call.i show_debug_message 1\n    popnull.v\ndone:\n"
                 : call;
    return ".code each args=1\n    exit.i\n.end\n.code main\n    push.i 2000000\n    conv.i.v\n    push.s \"a\"\n"
           "    conv.s.v\n    call.i string_repeat 2\n    pop.v.v global.s\n" +
           guarded + "    push.s \"after\"\n    conv.s.v\n    call.i show_debug_message 1\n    popnull.v\n"
                     "    exit.i\n.end\n";
}
const char kRefused[] = "Memory allocation failed: Attempting to allocate 8000004 bytes";
} // namespace

TEST(RoutedOperators, ARefusedContainerIsTheRunnersErrorNotASignal)
{
    const testgame::ProgramRun uncaught = testgame::RunProgram(
        testgame::WriteProgramGame(Game(false)), "--frames 2", "RUNNER_MEMORY_FAIL_ABOVE=4194304");
    EXPECT_NE(uncaught.out.find(kRefused), std::string::npos) << uncaught.out;
    EXPECT_NE(uncaught.out.find("ERROR in main:"), std::string::npos) << uncaught.out;
    EXPECT_EQ(uncaught.out.find("after"), std::string::npos) << uncaught.out;
    EXPECT_EQ(uncaught.status, 1) << uncaught.out;

    // A script that catches it goes on.
    const testgame::ProgramRun caught = testgame::RunProgram(
        testgame::WriteProgramGame(Game(true)), "--frames 2", "RUNNER_MEMORY_FAIL_ABOVE=4194304");
    EXPECT_NE(caught.out.find(std::string(kRefused) + "\n"), std::string::npos) << caught.out;
    EXPECT_NE(caught.out.find("after\n"), std::string::npos) << caught.out;
    EXPECT_EQ(caught.status, 0) << caught.out;
}
