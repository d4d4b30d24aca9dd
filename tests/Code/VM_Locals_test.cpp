// Locals reached through the slots the decoder gives them: the cached member
// cells must behave as the members themselves in every frame, in both loops.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>

using testgame::Game;

namespace
{
std::string LastError() { return g_pLastErrorText ? g_pLastErrorText->Text() : ""; }

struct LocalsCase
{
    const char* what;
    const char* source;
    const char* output; // the console lines main prints before any error report
    const char* error;  // a text the last error holds, or "" for none
};

// Recursion: every frame reads its own x after the call that stored the callee's.
const char* kRecursion = R"(
.code sum args=1
    push.v argbuiltin.argument0
    pop.v.v local.x
    pushlocal.v x
    push.i 0
    set.i.v gt
    bf base
    pushlocal.v x
    push.e 1
    sub.i.v
    call.i sum 1
    pushlocal.v x
    add.v.v
    push.v local.x
    add.v.v
    ret.v
base:
    push.i 0
    conv.i.v
    ret.v
.end
.code main
    push.i 10
    conv.i.v
    call.i sum 1
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
)";

// Arrays in locals: b = a shares the array, an element store through b and through
// an argument is seen through a, and the reads by index go through the members.
const char* kArrays = R"(
.code take args=1
    push.i 9
    push.i 0
    pop.v.i argbuiltin.argument0!immtarget
    push.i 0
    push.v argbuiltin.argument0!immtarget
    ret.v
.end
.code main
    push.i 7
    push.i 0
    pop.v.i local.a!immtarget
    pushlocal.v a
    pop.v.v local.b
    push.i 8
    push.i 1
    pop.v.i local.b!immtarget
    push.i 1
    push.v local.a!immtarget
    call.i show_debug_message 1
    popnull.v
    pushlocal.v a
    call.i take 1
    call.i show_debug_message 1
    popnull.v
    push.i 0
    push.v local.a!immtarget
    call.i show_debug_message 1
    popnull.v
    push.i 0
    push.v local.b!immtarget
    call.i show_debug_message 1
    popnull.v
    push.i 1
    push.v local.b!immtarget
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
)";

// A throw out of a function with locals unwinds to main, whose locals stay; a
// function whose locals struct is reused reads its local as never set on a call
// that does not store it.
const char* kUnwindAndReuse = R"(
.code thrower locals=1
    push.s "thrown"
    pop.v.s local.t
    pushlocal.v t
    call.i @@throw@@ 1
    popnull.v
    exit.i
.end
.code fresh args=1
    push.v argbuiltin.argument0
    push.i 0
    set.i.v ne
    bf skip
    push.i 5
    pop.v.i local.a
skip:
    pushlocal.v a
    ret.v
.end
.code main
    push.d 2.5
    pop.v.d local.m
    push.i -1
    conv.i.v
    push.i &caught
    conv.i.v
    call.i @@try_hook@@ 2
    popnull.v
    push.s "before"
    pop.v.s local.m
    call.i thrower 0
    popnull.v
    call.i @@try_unhook@@ 0
    popnull.v
    b after
caught:
    pop.v.v local.e
    call.i @@try_unhook@@ 0
    popnull.v
    call.i @@finish_catch@@ 0
    popnull.v
    pushlocal.v e
    call.i show_debug_message 1
    popnull.v
after:
    pushlocal.v m
    call.i show_debug_message 1
    popnull.v
    push.i 1
    conv.i.v
    call.i fresh 1
    call.i show_debug_message 1
    popnull.v
    push.i 0
    conv.i.v
    call.i fresh 1
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
)";

// Counted values in locals: strings over strings, numbers over strings and back
// (the leak checker sees a release missed), read through both local pushes.
const char* kStrings = R"(
.code main
    push.s "ab"
    pop.v.s local.s
    pushlocal.v s
    push.v local.s
    add.v.v
    pop.v.v local.s
    pushlocal.v s
    call.i show_debug_message 1
    popnull.v
    push.i 3
    pop.v.i local.s
    pushlocal.v s
    push.v local.s
    add.v.v
    pop.v.v local.n
    pushlocal.v n
    call.i show_debug_message 1
    popnull.v
    push.s "z"
    conv.s.v
    pop.v.v local.n
    push.v local.n
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
)";

// A function declared inside a script shares its bytecode, and with it the slot
// numbering; each keeps its own locals. Reading an unset local after the others
// are cached still reports.
const char* kShared = R"(
.code main
    push.i 0
    pop.v.i local.acc
    push.i 0
    pop.v.i local.i
loop:
    pushlocal.v i
    push.i 4
    set.i.v lt
    bf done
    pushlocal.v i
    call.i twice 1
    pushlocal.v acc
    add.v.v
    pop.v.v local.acc
    pushlocal.v i
    push.e 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    pushlocal.v acc
    call.i show_debug_message 1
    popnull.v
    pushlocal.v never
    exit.i
.function twice args=1
    push.v argbuiltin.argument0
    pop.v.v local.acc
    pushlocal.v acc
    pushlocal.v acc
    add.v.v
    pop.v.v local.i
    pushlocal.v i
    ret.v
.end
)";
// The groups the threaded loop runs as one: comparisons with bt and bf, constant
// steps and sums of locals; a branch into the middle of a group; operands that are
// no reals (a bool, an int64) and a target that holds a string, which take the
// handlers.
const char* kGroups = R"(
.code main
    push.i 0
    pop.v.i local.i
up:
    pushlocal.v i
    push.e 3
    set.i.v ge
    bt counted
    pushlocal.v i
    push.e 1
    add.i.v
    pop.v.v local.i
    b up
counted:
    pushlocal.v i
    call.i show_debug_message 1
    popnull.v
    push.i 10
    conv.i.v
    b mid
top:
    pushlocal.v i
mid:
    push.e 1
    add.i.v
    pop.v.v local.i
    pushlocal.v i
    push.i 20
    set.i.v lt
    bt top
    pushlocal.v i
    call.i show_debug_message 1
    popnull.v
    push.b true
    pop.v.b local.y
    pushlocal.v y
    push.i 2
    add.i.v
    pop.v.v local.x
    pushlocal.v x
    call.i show_debug_message 1
    popnull.v
    push.l 5
    pop.v.l local.a
    push.d 0.5
    pop.v.d local.b
    pushlocal.v a
    pushlocal.v b
    sub.v.v
    pop.v.v local.x
    pushlocal.v x
    call.i show_debug_message 1
    popnull.v
    push.s "held"
    pop.v.s local.x
    pushlocal.v b
    push.v local.b
    add.v.v
    pop.v.v local.x
    pushlocal.v x
    push.i 7
    sub.i.v
    pop.v.v local.x
    pushlocal.v x
    call.i show_debug_message 1
    popnull.v
    push.s "again"
    pop.v.s local.x
    pushlocal.v b
    push.e 4
    sub.i.v
    pop.v.v local.x
    pushlocal.v x
    call.i show_debug_message 1
    popnull.v
    pushlocal.v b
    push.e 4
    sub.i.v
    pop.v.v local.x
    pushlocal.v x
    pushlocal.v b
    sub.v.v
    pop.v.v local.x
    pushlocal.v x
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
)";
} // namespace

TEST(Variables, LocalSlotsInEveryFrame)
{
    const LocalsCase cases[] = {
        {"recursion", kRecursion, "110\n", ""},
        {"arrays", kArrays, "8\n[ 9,8 ]\n9\n9\n8\n", ""},
        {"unwind and reuse", kUnwindAndReuse, "thrown\nbefore\n5\n", "local variable a(100001) not set before reading it."},
        {"strings", kStrings, "abab\n6\nz\n", ""},
        {"shared bytecode", kShared, "12\n", "local variable never("},
        {"groups", kGroups, "3\n20\n3\n4.50\n-6\n-3.50\n-4\n", ""},
    };
    for (bool slow : {false, true})
        for (const LocalsCase& c : cases)
        {
            g_VMSlowDispatch = slow;
            Game g(c.source);
            ASSERT_TRUE(g.ok()) << c.what << ": " << g.error();
            RValue r = g.Run("main");
            RValue_Free(&r);
            g_VMSlowDispatch = false;
            const std::string out = g.OutputText();
            EXPECT_EQ(out.substr(0, out.find("ERROR!!!")), c.output) << c.what << (slow ? " (slow loop)" : "");
            if (*c.error) EXPECT_NE(LastError().find(c.error), std::string::npos) << c.what << ": " << LastError();
            else EXPECT_EQ(LastError(), "") << c.what;
        }
}
