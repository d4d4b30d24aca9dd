// The bytecode verifier end to end: code that could misread its stack is refused
// when it is decoded, reports once and runs nothing in either loop, and the game
// goes on; the forms compilers write are accepted and run as before.
#include "Files/Code/VM_Debug.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Verify.h"
#include "harness/TestGame.h"
#include "Code/ExceptionTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using testgame::Game;

namespace
{
// Prints "ran" first: refused code must not get that far.
const char* kPrelude = "    push.s \"ran\"\n    conv.s.v\n    call.i show_debug_message 1\n    popnull.v\n";
// The prelude's encoded size: push.s 8 bytes, conv.s.v 4, call.i 8, popnull.v 4. Refused offsets
// count from the start of the entry, so a change to the prelude must change this sum too. It also
// shifts the offsets written inside the expected reasons, such as "pushed by pushi.e at offset
// 24".
constexpr int kPreludeBytes = 24;

// With no error recorded this gives an empty string, so a search for a message fails as an
// ordinary expectation instead of building a std::string from a null pointer.
std::string Last()
{
    return g_pLastErrorText ? g_pLastErrorText->Text() : "";
}

// The verifier's verdict on the code of the named entry (decoding it first).
VMVerifyResult VerdictOn(Game& g, const char* name)
{
    // Handed back as constructed when the entry or its VM buffer is missing, since nothing is then
    // decoded or checked.
    VMVerifyResult r;
    CCodeBlock* c = g.Code(name);
    if (!c || !c->m_pVM) return r;
    // Decoding comes first because the refusal flag read below is set by it.
    VMBuffer_Build(c->m_pVM);
    // Does two jobs: the flag left by decoding must agree with a fresh run of the verifier, and
    // that run is what fills r. Taking the expectation out would leave the result empty.
    EXPECT_EQ(VM_VerifyRefused(c->m_pVM), !VM_VerifyBuffer(c->m_pVM, &r));
    return r;
}

// Report lines ("ERROR!!! :: ...") that name refused code.
int Reports(const Game& g)
{
    int n = 0;
    // The prefix must stand at the very start of the line, so text that merely quotes a report
    // further in is not counted.
    for (const std::string& line : g.Output())
        if (line.rfind("ERROR!!! :: ", 0) == 0 && line.find("Invalid bytecode in ") != std::string::npos) ++n;
    return n;
}

// Every report is shown: a debugger that takes the error box keeps the first one
// from being fatal (which would silence the rest), so reports can be counted.
class BytecodeVerifier : public ::testing::Test
{
  protected:
    // Hook and flag are globals that outlive the test, so both are saved before being overwritten.
    void SetUp() override
    {
        m_savedHook = g_VMDebugger.errorPause;
        m_savedShow = g_ShowErrors;
        // Returning true tells the error code that the box was taken. The lambda captures nothing,
        // which lets it convert to the plain function pointer the hook holds.
        g_VMDebugger.errorPause = [](const char*) { return true; };
        g_ShowErrors = true;
    }
    // Runs even after a failed ASSERT has left the test body early, so one failing case can't pass
    // its hook or its choice of loop on to the next test. The slow loop flag is put back to false
    // rather than to a saved value.
    void TearDown() override
    {
        g_VMDebugger.errorPause = m_savedHook;
        g_ShowErrors = m_savedShow;
        g_VMSlowDispatch = false;
    }
    bool (*m_savedHook)(const char*) = nullptr;
    bool m_savedShow = true;
};
} // namespace

TEST_F(BytecodeVerifier, RefusesCodeThatMisreadsItsStack)
{
    // One value doubled 16 times, then once more.
    std::string doubling = "push.i 1\nconv.i.v\n";
    // dup.v n copies n + 1 values, so step k copies 2^k values and doubles the stack: 1, 2, 4 and
    // so on up to 65536 after step 15. That many is still accepted.
    for (int k = 0; k < 16; ++k)
        doubling += "dup.v " + std::to_string((1 << k) - 1) + "\n";
    // The 17th dup.v adds just one value, which is the first to pass the limit. Its offset is 12
    // bytes for push.i and conv.i.v plus 16 earlier dups of 4 bytes.
    doubling += "dup.v 0\nexit.i";
    struct Case
    {
        const char* what;
        std::string code; // after the prelude
        // Where two paths disagree this is the instruction that made them differ, not the later
        // one that reads the stack; the later one appears only in the reason, with its offset.
        int offset;       // of the refused instruction, from the prelude's end
        // Offsets quoted inside the text already include the prelude, unlike the field above.
        const char* reason;
    } cases[] = {
        {"pop into the frame", "popnull.v\nexit.i", 0,
         "popnull.v takes a value from below its own stack, where its call frame lies"},
        {"operator into the frame", "push.i 1\nconv.i.v\nadd.v.v\nret.v", 12,
         "add.v.v takes a value from below its own stack, where its call frame lies"},
        {"int32 as a value", "pushi.e 5\npopnull.v\nexit.i", 4,
         "popnull.v takes a value, but its stack holds an int32 there (pushed by pushi.e at offset 24)"},
        {"an element delete's bool as a value",
         "push.s \"k\"\nconv.s.v\ncall.i @@@NewObject@@ 0\npop.v.8 element\npopnull.v\nexit.i", 24,
         "popnull.v takes a value, but its stack holds a bool there (pushed by pop.v.8 at offset 44)"},
        {"two int32s as a string", "pushi.e 5\npushi.e 6\nconv.s.v\nret.v", 8,
         "conv.s.v takes a string, but its stack holds an int32 there (pushed by pushi.e at offset 28)"},
        {"value as a string", "push.d 1\nconv.d.v\nconv.s.v\nret.v", 16,
         "conv.s.v takes a string, but its stack holds a value there (pushed by conv.d.v at offset 36)"},
        {"string as a double", "push.s \"x\"\nconv.d.v\nret.v", 8,
         "conv.d.v takes a double, but its stack holds a string there (pushed by push.s at offset 24)"},
        {"value copied byte-wise", "push.i 1\nconv.i.v\ndup.i 3\nexit.i", 12,
         "dup.i takes an int32, but its stack holds a value there (pushed by conv.i.v at offset 32)"},
        {"with frame as a value", "pushi.e -1\npushenv end\nbody:\npopnull.v\nend:\npopenv body\nexit.i", 8,
         "popnull.v takes a value, but its stack holds a with frame there (pushed by pushenv at offset 28)"},
        {"popenv without a frame", "body:\npopenv body\nexit.i", 0,
         "popenv takes a with frame from below its own stack, where its call frame lies"},
        {"value swapped with half an int64", "push.i 1\nconv.i.v\npush.l 2\ndup.i swap 1 4\nexit.i", 24,
         "dup.i splits a value (pushed by conv.i.v at offset 32)"},
        // Paths that part: the refusal names the instruction that parted them, not
        // the reader or the end that finds the difference.
        {"branches meet at different depths", "pushi.e 0\nbt skip\npush.i 5\nconv.i.v\nskip:\nret.v", 16,
         "conv.i.v leaves a value on one path to offset 44 and not on another; ret.v at offset 44 takes a "
         "value "
         "from there"},
        {"branches meet with an int32 and a value",
         "pushi.e 1\npushi.e 0\nbt skip\nconv.i.v\nskip:\npopnull.v\nexit.i", 12,
         "conv.i.v leaves a value on one path to offset 40 where another leaves an int32 (pushed by pushi.e "
         "at "
         "offset 24); popnull.v at offset 40 takes a value from there"},
        {"parted paths reach the end",
         "pushi.e 0\nbt skip\npush.i 5\nconv.i.v\npush.i 6\nconv.i.v\nskip:\nexit.i", 16,
         "conv.i.v leaves a value on one path to offset 56 and not on another; the code can end with it at "
         "exit.i at offset 56"},
        {"parted paths reach a copy", "pushi.e 0\nbt skip\npush.i 5\nconv.i.v\nskip:\ndup.i 3\nexit.i", 16,
         "conv.i.v leaves a value on one path to offset 44 and not on another; dup.i at offset 44 takes an "
         "int32 from there"},
        {"end with plain items on top", "pushi.e 1\npushi.e 2\npushi.e 3\npushi.e 4\nexit.i", 12,
         "pushi.e leaves an int32 on top of its stack where the code can end (exit.i at offset 40), and the "
         "end "
         "step takes a value there"},
        {"stack without bound", doubling, 12 + 16 * 4, "dup.v lets its stack grow past 65536 items"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The second entry, "after", is sound code in the same game, there to be run once "main"
        // has been refused.
        Game g(".code main\n" + std::string(kPrelude) + c.code +
               "\n.end\n.code after\n    push.s \"after\"\n    conv.s.v\n    call.i show_debug_message 1\n"
               "    popnull.v\n    exit.i\n.end\n");
        ASSERT_TRUE(g.ok()) << g.error();
        // The report gives the offset from the start of the entry. For "int32 as a value" that is
        // 24 + 4 = 28.
        const std::string expected = "Invalid bytecode in main at offset " +
                                     std::to_string(kPreludeBytes + c.offset) + ": " + c.reason;
        // Asked before the run, so the verdict comes from decoding alone and the report below has
        // to match it.
        VMVerifyResult verdict = VerdictOn(g, "main");
        EXPECT_EQ(verdict.offset, kPreludeBytes + c.offset);
        EXPECT_STREQ(verdict.reason, c.reason);

        RValue r = g.Run("main");
        EXPECT_EQ(RValue_Kind(r), RVK_Undefined); // the result is left untouched
        // Searched for rather than compared, so the error text may hold more than this message.
        EXPECT_NE(Last().find(expected), std::string::npos) << Last();
        // Counted after both the verdict and the run, so a second report from either would show up
        // here.
        EXPECT_EQ(Reports(g), 1);
        // Nothing of it ran, and the game goes on.
        EXPECT_EQ(g.OutputText().find("ran\n"), std::string::npos) << g.OutputText();
        // Cleared only once the reports and the "ran" check are done, because both read the same
        // output. The exact comparison below then sees nothing but what "after" prints.
        g.ClearOutput();
        RValue a = g.Run("after");
        EXPECT_EQ(g.OutputText(), "after\n");
        RValue_Free(&a);
    }
}

// Neither loop runs refused code: the opcode-table loop does not use the decoded
// handlers. Run directly the code ends at once; called from a script the call is
// not made and the caller goes on with undefined.
TEST_F(BytecodeVerifier, RefusedCodeRunsInNeitherLoop)
{
    // "main" prints whatever the refused call leaves on its stack and then returns 7, so the
    // printed text shows the call's result and the 7 shows that the caller reached its end.
    const std::string src = ".code bad\n" + std::string(kPrelude) +
                            "    pushi.e 1\n    popnull.v\n    exit.i\n.end\n"
                            ".code main\n    call.i bad 0\n    call.i show_debug_message 1\n"
                            "    popnull.v\n    push.i 7\n    conv.i.v\n    ret.v\n.end\n";
    // The prelude ends at 24, where pushi.e puts an int32; the popnull.v 4 bytes later wants a
    // value. The message names "bad" even when "main" is the entry that was run.
    const std::string message =
        "Invalid bytecode in bad at offset 28: popnull.v takes a value, but its stack holds an int32 there "
        "(pushed by pushi.e at offset 24)";
    for (bool slow : {false, true})
    {
        SCOPED_TRACE(slow ? "opcode-table loop" : "pre-decoded loop");
        // Set before the game is built, so everything in this round uses the chosen loop. TearDown
        // sets it back to false.
        g_VMSlowDispatch = slow;
        for (const char* entry : {"bad", "main"})
        {
            SCOPED_TRACE(entry);
            // A new game for each entry starts with empty output and undecoded code, so exactly
            // one report is expected every time.
            Game g(src);
            ASSERT_TRUE(g.ok()) << g.error();
            RValue r = g.Run(entry);
            EXPECT_EQ(Reports(g), 1);
            EXPECT_NE(Last().find(message), std::string::npos) << Last();
            EXPECT_EQ(g.OutputText().find("ran\n"), std::string::npos) << g.OutputText();
            // Only the caller has a result of its own to check; run directly, "bad" produces none.
            if (std::string(entry) == "main")
            {
                EXPECT_NE(g.OutputText().find("undefined\n"), std::string::npos) << g.OutputText();
                ASSERT_EQ(RValue_Kind(r), RVK_Number);
                EXPECT_EQ(r.val, 7);
            }
            RValue_Free(&r);
        }
    }
}

// The code of every entry over shared words is checked from its own start, and the
// catch body a try hook names from the hook's stack: neither is reachable from the
// script's first instruction.
TEST_F(BytecodeVerifier, FunctionAndCatchBodiesAreChecked)
{
    // No prelude here, so offsets count from the start of "outer". The first source jumps over
    // "inner" with a 4-byte branch, which puts its popnull.v at 4. In the second, the catch body
    // starts at 52 with the exception value on its stack: the popnull.v there takes it, and the
    // one at 56 finds nothing left.
    struct Case
    {
        const char* what;
        const char* source;
        int offset;
        const char* reason;
    } cases[] = {
        {"a function declared in a script",
         ".code outer\n    b done\n.function inner\n    popnull.v\n    exit.i\ndone:\n    exit.i\n.end\n", 4,
         "popnull.v takes a value from below its own stack, where its call frame lies"},
        {"a catch body that pops more than the exception value",
         ".code outer locals=1\n    push.i -1\n    conv.i.v\n    push.i &C\n    conv.i.v\n"
         "    call.i @@@try_hook@@ 2\n    popnull.v\n    call.i @@@try_unhook@@ 0\n    popnull.v\n    "
         "exit.i\n"
         "C:\n    popnull.v\n    popnull.v\n    exit.i\n.end\n",
         56, "popnull.v takes a value from below its own stack, where its call frame lies"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Game g(c.source);
        ASSERT_TRUE(g.ok()) << g.error();
        // Asked of "outer" although the first case's fault lies in "inner", because both entries
        // share one run of words.
        VMVerifyResult verdict = VerdictOn(g, "outer");
        EXPECT_EQ(verdict.offset, c.offset);
        EXPECT_STREQ(verdict.reason, c.reason);
        // The script itself is refused with it: the decoded words are one.
        RValue r = g.Run("outer");
        EXPECT_NE(Last().find("Invalid bytecode in outer at offset " + std::to_string(c.offset)),
                  std::string::npos)
            << Last();
        RValue_Free(&r);
    }
}

// The forms compilers write: each runs to its result.
TEST_F(BytecodeVerifier, AcceptsTheFormsCompilersWrite)
{
    // In the short-circuit case one path reaches "join" with a bool from conv.v.b and the other
    // with an int32 from pushi.e. The bf there accepts either, so parted types alone are no ground
    // for refusal; it depends on what reads them. In the switch, all three branches reach "done"
    // with the kept value still on the stack, and a single popnull.v removes it.
    struct Case
    {
        const char* what;
        const char* code;
        // The with case gives 1 * 10 + 1 = 11, and the try case adds 100 to the caught 5. sub2 is
        // passed 3 and then 4; the last one pushed is argument0, so it returns 4 - 3 = 1. In the
        // stack move, 10 and 3 change places, so sub.v.v gives 3 - 10 = -7, and three rounds of
        // adding 1 end at -4.
        double result;
    } cases[] = {
        {"with over self, and the break-out form", R"(
    push.i 1
    pop.v.i global.n
    pushi.e -1
    pushenv end
body:
    push.v global.n
    push.i 10
    mul.i.v
    pop.v.v global.n
end:
    popenv body
    pushi.e -1
    pushenv end2
body2:
    push.v global.n
    push.i 1
    add.i.v
    pop.v.v global.n
    popenv break
    b after
end2:
    popenv body2
after:
    push.v global.n
    ret.v)",
         11},
        {"switch: the value kept, compared, popped once", R"(
    push.i 2
    conv.i.v
    dup.v 0
    push.i 1
    conv.i.v
    set.v.v eq
    bt one
    dup.v 0
    push.i 2
    conv.i.v
    set.v.v eq
    bt two
    b other
one:
    push.i 10
    pop.v.i global.r
    b done
two:
    push.i 20
    pop.v.i global.r
    b done
other:
    push.i 30
    pop.v.i global.r
done:
    popnull.v
    push.v global.r
    ret.v)",
         20},
        {"short-circuit and, the false branch pushing its own bool", R"(
    push.i 1
    conv.i.v
    conv.v.b
    bf no
    push.i 0
    conv.i.v
    conv.v.b
    b join
no:
    pushi.e 0
join:
    bf false
    push.i 1
    conv.i.v
    ret.v
false:
    push.i 2
    conv.i.v
    ret.v)",
         2},
        {"try, catch and finally", R"(
    push.i &F
    conv.i.v
    push.i &C
    conv.i.v
    call.i @@@try_hook@@ 2
    popnull.v
    push.i 5
    conv.i.v
    call.i @@@throw@@ 1
    popnull.v
    call.i @@@try_unhook@@ 0
    popnull.v
    b F
C:
    pop.v.v global.caught
    call.i @@@try_unhook@@ 0
    popnull.v
    call.i @@@finish_catch@@ 0
    popnull.v
F:
    push.v global.caught
    push.i 100
    add.i.v
    pop.v.v global.caught
    call.i @@@finish_finally@@ 0
    popnull.v
    push.v global.caught
    ret.v)",
         105},
        {"script calls with arguments and a returned value", R"(
    push.i 3
    conv.i.v
    push.i 4
    conv.i.v
    call.i sub2 2
    ret.v)",
         1},
        {"array element store and read, index checked", R"(
    push.i 6
    pushi.e -5
    pushi.e 2
    break.e chkindex
    pop.v.i global.a!0
    pushi.e -5
    pushi.e 2
    push.v global.a!0
    break.e isnullish
    bt missing
    ret.v
missing:
    popnull.v
    push.i -1
    conv.i.v
    ret.v)",
         6},
        {"a stack move and a repeat counter", R"(
    push.i 10
    conv.i.v
    push.i 3
    conv.i.v
    pop.e.v 4 0
    sub.v.v
    pop.v.v global.x
    push.i 3
loop:
    dup.i 0
    push.i 0
    set.i.i le
    bt out
    push.v global.x
    push.i 1
    add.i.v
    pop.v.v global.x
    push.i 1
    sub.i.i
    b loop
out:
    popnull.i
    push.v global.x
    ret.v)",
         -4},
        {"words after the end of every path are not read",
         "push.i 1\nconv.i.v\nret.v\npopnull.v\n.word 0x05000000", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // sub2 is added to every program but called by one case only. Subtraction is used because
        // its result shows the order of the arguments.
        Game g(".code main locals=1\n" + std::string(c.code) +
                                      "\n.end\n.code sub2 args=2\n    push.v argbuiltin.argument0\n"
                                      "    push.v argbuiltin.argument1\n    sub.v.v\n    ret.v\n.end\n");
        ASSERT_TRUE(g.ok()) << g.error();
        VMVerifyResult verdict = VerdictOn(g, "main");
        // An offset of -1 means the code was accepted; otherwise the reason is printed.
        EXPECT_EQ(verdict.offset, -1) << verdict.reason;
        RValue r = g.Run("main");
        // Must stop the case on failure, since val is compared as a number next. The last error
        // text is printed to explain a run that ended early.
        ASSERT_EQ(RValue_Kind(r), RVK_Number) << Last();
        EXPECT_EQ(r.val, c.result);
        RValue_Free(&r);
    }
}

// The type an operator leaves on typed operands is the handler's: the value pushed
// first comes back only when the pop after the operator takes exactly its result.
TEST_F(BytecodeVerifier, OperatorResultsAreTheHandlers)
{
    // A wrong result type would make the popnull refuse or take the wrong amount from the stack.
    // The type can't be guessed from the operands alone: string with int32 leaves an int32 for
    // add.s.i, a string for mul.s.i and a double for sub.s.i.
    struct Case
    {
        const char* operands; // left, then right (on top)
        // The first suffix is the type of the right operand, on top of the stack, and the second
        // that of the left: push.d 7 then push.i 2 is div.i.d.
        const char* op;
        const char* result; // the popnull type
    } cases[] = {
        {"push.i 1\npush.i 2", "add.i.i", "i"},      {"push.s \"a\"\npush.s \"b\"", "add.s.s", "s"},
        {"push.i 1\npush.s \"2\"", "add.s.i", "i"},  {"push.i 2\npush.s \"ab\"", "mul.s.i", "s"},
        {"push.l 2\npush.s \"ab\"", "mul.s.l", "d"}, {"push.i 5\npush.s \"2\"", "sub.s.i", "d"},
        {"push.i 7\npush.i 2", "div.i.i", "i"},      {"push.d 7\npush.i 2", "div.i.d", "d"},
        {"push.d 7\npush.l 2", "rem.l.d", "l"},      {"push.b 1\npush.b 0", "and.b.b", "b"},
        {"push.d 6\npush.b 1", "and.b.d", "d"},      {"push.d 6\npush.b 1", "xor.b.d", "d"},
        {"push.i 1\npush.i 3", "shl.i.i", "i"},      {"push.i 1\npush.d 3", "shl.d.i", "d"},
        {"push.f 1\npush.f 2", "add.f.f", "d"},      {"push.i 1\npush.i 2", "set.i.i lt", "b"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.op);
        // The 99 is converted to a value and lies below the operands. For add.i.i, two int32s
        // become one, popnull.i drops it, and ret.v finds the 99 on top.
        Game g(std::string(".code main\n    push.i 99\n    conv.i.v\n") + c.operands + "\n" + c.op +
               "\npopnull." + c.result + "\nret.v\n.end\n");
        ASSERT_TRUE(g.ok()) << g.error();
        // Shows that the verifier expects the same result type; the run below shows that the
        // handler really leaves it.
        EXPECT_EQ(VerdictOn(g, "main").offset, -1);
        RValue r = g.Run("main");
        ASSERT_EQ(RValue_Kind(r), RVK_Number);
        EXPECT_EQ(r.val, 99);
        RValue_Free(&r);
    }
}
