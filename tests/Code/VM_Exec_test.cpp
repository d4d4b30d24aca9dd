// The interpreter end to end: assembled programs run through VM_Exec.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using testgame::Game;

namespace
{
std::string Program(const std::string& body, const std::string& header = "")
{
    return header + "\n.code main\n" + body + "\n.end\n";
}

struct Expect
{
    uint32_t kind;
    double number;
    int64_t integer;
    const char* text;
};

void CheckValue(const RValue& v, const Expect& e)
{
    ASSERT_EQ(RValue_Kind(v), e.kind);
    switch (e.kind)
    {
    case RVK_Number:
    case RVK_Bool: EXPECT_EQ(v.val, e.number); break;
    case RVK_Int32: EXPECT_EQ(v.v32, e.integer); break;
    case RVK_Int64: EXPECT_EQ(v.v64, e.integer); break;
    case RVK_String: EXPECT_STREQ(RValue_StringText(v), e.text); break;
    default: break;
    }
}
} // namespace

// One constant of every stack type, returned through Ret at depth 0.
TEST(Interpreter, ConstantsOfEveryStackType)
{
    struct Case
    {
        const char* code;
        Expect expect;
    } cases[] = {
        {"push.d 2.5\nret.d", {RVK_Number, 2.5, 0, nullptr}},
        {"push.f 0.25\nret.f", {RVK_Number, 0.25, 0, nullptr}},
        {"push.i -123456\nret.i", {RVK_Int32, 0, -123456, nullptr}},
        {"push.l 1234567890123\nret.l", {RVK_Int64, 0, 1234567890123LL, nullptr}},
        {"push.b 1\nret.b", {RVK_Bool, 1, 0, nullptr}},
        {"push.s \"hello\"\nret.s", {RVK_String, 0, 0, "hello"}},
        {"push.e -3\nret.i", {RVK_Int32, 0, -3, nullptr}},
        {"pushi.e 7\nret.i", {RVK_Int32, 0, 7, nullptr}},
        {"push.i 5\nconv.i.v\nret.v", {RVK_Number, 5, 0, nullptr}}, // an int32 becomes a real value
        {"push.d 1.5\nconv.d.v\nret.v", {RVK_Number, 1.5, 0, nullptr}},
        {"push.s \"abc\"\nconv.s.v\nret.v", {RVK_String, 0, 0, "abc"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        Game g(Program(c.code));
        ASSERT_TRUE(g.ok()) << g.error();
        RValue r = g.Run("main");
        CheckValue(r, c.expect);
        RValue_Free(&r);
    }
}

TEST(Interpreter, DupCopyForms)
{
    struct Case
    {
        const char* code;
        Expect expect;
    } cases[] = {
        // Two int32 items copied once more: 1 2 1 2 → 6.
        {"push.i 1\npush.i 2\ndup.i 1\nadd.i.i\nadd.i.i\nadd.i.i\nret.i", {RVK_Int32, 0, 6, nullptr}},
        // 8-byte items.
        {"push.d 1.5\ndup.d 0\nadd.d.d\nret.d", {RVK_Number, 3, 0, nullptr}},
        // Values with strings take a reference each; both copies are released.
        {"push.s \"a\"\nconv.s.v\ndup.v 0\npopnull.v\nret.v", {RVK_String, 0, 0, "a"}},
        // Strings are copied into new records.
        {"push.s \"xy\"\ndup.s 0\npopnull.s\nret.s", {RVK_String, 0, 0, "xy"}},
        // An unknown type does nothing.
        {"push.i 4\ndup.x 0\nret.i", {RVK_Int32, 0, 4, nullptr}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        Game g(Program(c.code));
        ASSERT_TRUE(g.ok()) << g.error();
        RValue r = g.Run("main");
        CheckValue(r, c.expect);
        RValue_Free(&r);
    }
}

TEST(Interpreter, DupSwapForms)
{
    // 100 20 3 on the stack (3 on top); swapping the top one with the two beneath
    // gives 3 100 20 (20 on top): 3 - (100 - 20)... computed as ((3 100) 20) by Sub.
    Game g(Program("push.i 100\npush.i 20\npush.i 3\ndup.i swap 1 2\nsub.i.i\nsub.i.i\nret.i"));
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    // After the swap the stack is 3, 100, 20 (bottom to top): 100 - 20 = 80, 3 - 80.
    CheckValue(r, {RVK_Int32, 0, -77, nullptr});

    // Values: the same with 16-byte items.
    Game v(Program("push.i 100\nconv.i.v\npush.i 20\nconv.i.v\npush.i 3\nconv.i.v\ndup.v swap 1 2\n"
                   "sub.v.v\nsub.v.v\nret.v"));
    ASSERT_TRUE(v.ok()) << v.error();
    RValue rv = v.Run("main");
    CheckValue(rv, {RVK_Number, -77, 0, nullptr});
}

TEST(Interpreter, DupSwapOfStringsIsRefusedAndLeavesTheStack)
{
    Game g(Program("push.i 9\npush.s \"a\"\npush.s \"b\"\ndup.s swap 1 1\npopnull.s\npopnull.s\nret.i"));
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    CheckValue(r, {RVK_Int32, 0, 9, nullptr});
    EXPECT_NE(g.OutputText().find("Argument type 6 currently unhandled by DoDup swap mode"), std::string::npos)
        << g.OutputText();
}

// Sum of 1..10 kept on the stack: acc n → loop with BF, B and the swap form.
static const char* kLoop = R"(
    push.i 0          ; acc
    push.i 10         ; n
loop:
    dup.i 0
    push.i 0
    set.i.i gt
    bf done
    dup.i 0           ; acc n n
    dup.i swap 2 1    ; n n acc
    add.i.i           ; n acc+n
    dup.i swap 1 1    ; acc+n n
    push.i 1
    sub.i.i           ; acc+n n-1
    b loop
done:
    popnull.i
    ret.i
)";

TEST(Interpreter, LoopWithBranchesInBothLayouts)
{
    for (const char* version : {".version 17", ".version 14"})
    {
        SCOPED_TRACE(version);
        Game g(Program(kLoop, version));
        ASSERT_TRUE(g.ok()) << g.error();
        RValue r = g.Run("main");
        CheckValue(r, {RVK_Int32, 0, 55, nullptr});
    }
}

// A typed return into a calling script gives the caller a whole value, as the
// outermost return does (the callee has no arguments: the caller's slot is one
// nothing wrote before).
TEST(Interpreter, TypedReturnsIntoACallerBecomeValues)
{
    struct Case
    {
        const char* code;
        Expect expect;
    } cases[] = {
        {"push.d 2.5\nret.d", {RVK_Number, 2.5, 0, nullptr}},
        {"push.i -123456\nret.i", {RVK_Int32, 0, -123456, nullptr}},
        {"push.l 1234567890123\nret.l", {RVK_Int64, 0, 1234567890123LL, nullptr}},
        {"push.b 1\nret.b", {RVK_Bool, 1, 0, nullptr}},
        {"push.s \"hello\"\nret.s", {RVK_String, 0, 0, "hello"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        const std::string src = std::string(".code callee\n") + c.code + "\n.end\n.code main\ncall.i callee 0\nret.v\n.end\n";
        Game g(src.c_str());
        ASSERT_TRUE(g.ok()) << g.error();
        RValue r = g.Run("main");
        CheckValue(r, c.expect);
        RValue_Free(&r);
    }
}

TEST(Interpreter, BranchOnAnyNonZeroWord)
{
    // BT takes any non-zero 32-bit value as true.
    Game g(Program("push.i 0\npush.i -65536\nbt yes\nret.i\nyes:\npopnull.i\npush.i 1\nret.i"));
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    CheckValue(r, {RVK_Int32, 0, 1, nullptr});
}

TEST(Interpreter, ResultIsUntouchedWhenNothingIsReturned)
{
    struct Case
    {
        const char* source;
    } cases[] = {
        {".code main\nexit.i\n.end\n"},
        // Start offset equal to the length: no instruction runs.
        {".code outer\npush.i 1\nret.i\n.function main\n.end\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        Game g(c.source);
        ASSERT_TRUE(g.ok()) << g.error();
        RValue r = RValue_Real(42);
        Runner_RunCode(g.Code("main"), &r);
        CheckValue(r, {RVK_Number, 42, 0, nullptr});
    }
}

namespace
{
int g_counter = 0;
int g_maxChain = 0;
int g_seenArgCount = -1;
std::vector<std::string> g_log;

void F_Next(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    result.v64 = 0;
    result.v32 = g_counter > 0 ? g_counter-- : 0;
    result.flags = 0;
    result.kind = RVK_Int32;
}

void F_ArgCount(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    g_seenArgCount = VM_ArgCount;
    result = RValue_Real(VM_ArgCount);
}

int ChainLength()
{
    int n = 0;
    for (VMExecState* s = VM_CurrentState; s; s = s->pOlder) ++n;
    return n;
}

// Runs the code entry named by its argument as a nested invocation.
void F_Nest(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    int depth = ChainLength();
    if (depth > g_maxChain) g_maxChain = depth;
    result = RValue_Undefined();
    if (argc < 1 || RValue_Kind(args[0]) != RVK_String) return;
    CCodeBlock* b = Runner_FindCode(RValue_StringText(args[0]));
    if (g_counter-- > 0) VM_Exec(b, nullptr, nullptr, &result, nullptr, 0, nullptr);
}

void F_Log(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    std::string line;
    for (int32_t i = 0; i < argc; ++i)
    {
        if (RValue_Kind(args[i]) == RVK_String) line += RValue_StringText(args[i]);
        else if (RValue_Kind(args[i]) == RVK_Int32) line += std::to_string(args[i].v32);
        else if (RValue_Kind(args[i]) == RVK_Number) line += std::to_string((long long)args[i].val);
        else line += "?";
        line += ",";
    }
    g_log.push_back(line);
    result = RValue_Real(argc);
}

// Builtins the programs below call; registered before the archive is bound.
void AddTestBuiltins()
{
    Function_Add("test_next", F_Next, 0, false);
    Function_Add("test_argcount", F_ArgCount, 0, false);
    Function_Add("test_nest", F_Nest, 1, false);
    Function_Add("test_log", F_Log, -1, false);
}

struct RegisterTestBuiltins
{
    RegisterTestBuiltins() { g_RunnerEmbedderBuiltins = AddTestBuiltins; }
} g_registerTestBuiltins;

// Runs main twice and checks its number: the second run takes the inline call
// paths the first one vetted.
void ExpectNumberTwice(Game& g, double expected)
{
    for (int run = 0; run < 2; ++run)
    {
        RValue r = g.Run("main");
        CheckValue(r, {RVK_Number, expected, 0, nullptr});
    }
}

class InterpreterCalls : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_counter = 0;
        g_maxChain = 0;
        g_seenArgCount = -1;
        g_log.clear();
        // Other suites install their own builtins in the same hook.
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = AddTestBuiltins;
    }
    void TearDown() override { g_RunnerEmbedderBuiltins = m_saved; }
    void (*m_saved)() = nullptr;
};
} // namespace

TEST_F(InterpreterCalls, BuiltinArgumentsArriveInOrderAndTheResultReplacesThem)
{
    // Arguments are pushed last first: argument 0 lies on top.
    Game g(Program("push.s \"c\"\nconv.s.v\npush.i 2\nconv.i.v\npush.s \"a\"\nconv.s.v\ncall.i test_log 3\nret.v"));
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    CheckValue(r, {RVK_Number, 3, 0, nullptr});
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0], "a,2,c,");
}

// Deep recursion through script calls moves the stack many times.
TEST_F(InterpreterCalls, DeepRecursionSurvivesStackGrowth)
{
    const char* src = R"(
.code down
    call.i test_next 0
    conv.v.i
    push.i 0
    set.i.i gt
    bf bottom
    call.i down 0
    popnull.v
bottom:
    push.i 1
    conv.i.v
    ret.v
.end
.code main
    call.i down 0
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    g_counter = 3000;
    RValue r = g.Run("main");
    CheckValue(r, {RVK_Number, 1, 0, nullptr});
    EXPECT_EQ(g_counter, 0);
    EXPECT_EQ(VM_CurrentState, nullptr);
}

TEST_F(InterpreterCalls, NestedInvocationsChainAndGrowTheirOwnStacks)
{
    // Each level doubles one value up to 1024 values (16 KB, more than a pool block
    // holds) before nesting, so every invocation's stack grows.
    const char* src = R"(
.code level
    push.i 1
    conv.i.v
    dup.v 0
    dup.v 1
    dup.v 3
    dup.v 7
    dup.v 15
    dup.v 31
    dup.v 63
    dup.v 127
    dup.v 255
    dup.v 511
    push.s "level"
    conv.s.v
    call.i test_nest 1
    popnull.v
    add.v.v
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    // The outermost invocation starts on the thread's resident block and the nested
    // ones on others; each moves off its block as it grows. Run after run, every
    // block goes back: none is lost, none handed to two invocations at once. The
    // first run may fill the pool (a fresh process starts it empty); the later runs
    // must leave it as the first left it.
    int32_t handedOut = 0, freeCount = 0;
    for (int run = 0; run < 4; ++run)
    {
        SCOPED_TRACE(run);
        g_counter = 40;
        g_maxChain = 0;
        RValue r = g.Run("level");
        CheckValue(r, {RVK_Number, 2, 0, nullptr});
        EXPECT_EQ(g_maxChain, 41);
        EXPECT_EQ(VM_CurrentState, nullptr);
        if (run == 0)
        {
            handedOut = g_VMStackPool.handedOut;
            freeCount = g_VMStackPool.freeCount;
            continue;
        }
        EXPECT_EQ(g_VMStackPool.handedOut, handedOut);
        EXPECT_EQ(g_VMStackPool.freeCount, freeCount);
    }
}

TEST_F(InterpreterCalls, MissingArgumentsAreUndefinedAndTheCountIsTheLarger)
{
    const char* src = R"(
.code callee args=3
    call.i test_argcount 0
    ret.v
.end
.code main
    push.i 1
    conv.i.v
    call.i callee 1
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    CheckValue(r, {RVK_Number, 3, 0, nullptr});
    EXPECT_EQ(g_seenArgCount, 3);
}

TEST_F(InterpreterCalls, BranchToTheEndOfACalleeGivesTheCallerRealZero)
{
    const char* src = R"(
.code callee
    b end
    push.i 5
end:
.end
.code main
    call.i callee 0
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    CheckValue(r, {RVK_Number, 0, 0, nullptr});
}

// Calls after the first take the inline path: each level keeps its own locals
// through a recursive call, and a returning callee lets go of its counted
// arguments and locals (the sanitizer's leak check sees a missed release).
TEST_F(InterpreterCalls, RepeatedCallsKeepLocalsPerLevelAndReleaseWhatTheyHeld)
{
    const char* src = R"(
.code sum args=1
    push.v argbuiltin.argument0
    pop.v.v local.x
    push.v argbuiltin.argument0
    push.i 1
    set.i.v lt
    bf rec
    push.i 0
    conv.i.v
    ret.v
rec:
    push.v argbuiltin.argument0
    push.i 1
    sub.i.v
    call.i sum 1
    push.v local.x
    add.v.v
    ret.v
.end
.code keep_text args=1
    push.v argbuiltin.argument0
    pop.v.v local.t
    exit.i
.end
.code main
    push.s "first"
    conv.s.v
    call.i keep_text 1
    popnull.v
    push.s "second"
    conv.s.v
    call.i keep_text 1
    popnull.v
    push.i 10
    conv.i.v
    call.i sum 1
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    ExpectNumberTwice(g, 55);
    EXPECT_GE(g.Code("sum")->m_entryIndex, 0);
    EXPECT_GE(g.Code("keep_text")->m_entryIndex, 0);
    EXPECT_EQ(VM_CurrentState, nullptr);
}

// Inline calls and returns leave the argument globals to be filled later: a
// handler after them still sees the running function's own count.
TEST_F(InterpreterCalls, HandlersAfterInlineCallsSeeTheCallersArgumentCount)
{
    const char* src = R"(
.code inner args=1
    push.v argbuiltin.argument0
    ret.v
.end
.code outer args=2
    push.i 7
    conv.i.v
    call.i inner 1
    popnull.v
    push.i 8
    conv.i.v
    call.i inner 1
    pushbuiltin.v argument_count
    add.v.v
    ret.v
.end
.code main
    push.i 20
    conv.i.v
    push.i 10
    conv.i.v
    call.i outer 2
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    ExpectNumberTwice(g, 10);
    EXPECT_GE(g.Code("inner")->m_entryIndex, 0);
}

// An event's start leaves the state's derived fields and the argument globals to
// its loop. An invocation whose code called a method of another self (the callee's
// builtin call made that self the array owner) and returned inline ends with its
// own self the array owner again and the argument globals as they were, on the
// path that vets the call and on the inline one after it.
TEST_F(InterpreterCalls, AnInvocationEndsWithItsOwnArrayOwnerAndTheArgumentGlobals)
{
    const char* src = R"(
.script literal literal constructor
.script f f
.code f
    call.i test_log 0
    popnull.v
    exit.i
.end
.code literal
    push.i @f
    conv.i.v
    pop.v.v self.f
    exit.i
.end
.code main locals=1
    push.i @literal
    conv.i.v
    call.i @@NewLFLObject@@ 1
    pop.v.v local.s
    pushlocal.v s
    pushlocal.v s
    push.v stacktop.f
    call.v 0
    popnull.v
    exit.i
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue outer[3] = {RValue_Real(1), RValue_Real(2), RValue_Real(3)};
    RValue* const savedArgs = VM_Args;
    const int32_t savedCount = VM_ArgCount;
    for (int run = 0; run < 2; ++run)
    {
        VM_Args = outer;
        VM_ArgCount = 3;
        VM_ArrayOwner = 12345;
        RValue r = RValue_Undefined();
        VM_Exec(g.Code("main"), nullptr, nullptr, &r, nullptr, 0, nullptr);
        EXPECT_EQ(VM_ArrayOwner, 0) << "run " << run;
        EXPECT_EQ(VM_Args, outer) << "run " << run;
        EXPECT_EQ(VM_ArgCount, 3) << "run " << run;
        if (RValue_IsCounted(r)) RValue_Free(&r);
    }
    VM_Args = savedArgs;
    VM_ArgCount = savedCount;
    EXPECT_EQ(g_log.size(), 2u);
}

// A call made as a statement drops its result with the popnull.v after it; the
// inline return skips both for a result that holds nothing, and releases a text
// (the sanitizer's leak check sees a missed release). The value below them stays.
TEST_F(InterpreterCalls, StatementCallsDropTheirResultsAndKeepWhatLiesBelow)
{
    const char* src = R"(
.code text
    push.s "held"
    conv.s.v
    ret.v
.end
.code num
    push.i 3
    conv.i.v
    ret.v
.end
.code none
    exit.i
.end
.code main
    push.i 40
    conv.i.v
    call.i text 0
    popnull.v
    call.i num 0
    popnull.v
    call.i none 0
    popnull.v
    call.i text 0
    popnull.v
    push.i 2
    conv.i.v
    add.v.v
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    ExpectNumberTwice(g, 42);
    EXPECT_EQ(VM_CurrentState, nullptr);
}

TEST_F(InterpreterCalls, ExitInACalleeGivesUndefined)
{
    Game g(".code callee\nexit.i\n.end\n.code main\ncall.i callee 0\nret.v\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(RValue_Kind(r), RVK_Undefined);
}

TEST_F(InterpreterCalls, ManyArgumentsRunOnADedicatedBlock)
{
    Game g(".code main\ncall.i test_argcount 0\nret.v\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    for (int n : {959, 960, 3000})
    {
        std::vector<RValue> args(n, RValue_Real(1));
        RValue r = RValue_Undefined();
        VM_Exec(g.Code("main"), nullptr, nullptr, &r, nullptr, n, args.data());
        CheckValue(r, {RVK_Number, (double)n, 0, nullptr});
    }
}

TEST(Interpreter, SharedBytecodeSharesOneDecodedArray)
{
    Game g(".code outer\npush.i 1\nret.i\n.function inner\npush.i 2\nret.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    CCodeBlock* outer = g.Code("outer");
    CCodeBlock* inner = g.Code("inner");
    ASSERT_TRUE(outer && inner);
    ASSERT_EQ(outer->m_pVM->m_pCode, inner->m_pVM->m_pCode);
    RValue a = g.Run("outer");
    RValue b = g.Run("inner");
    CheckValue(a, {RVK_Int32, 0, 1, nullptr});
    CheckValue(b, {RVK_Int32, 0, 2, nullptr});
    EXPECT_EQ(outer->m_pVM->m_pHandlers, inner->m_pVM->m_pHandlers);
    EXPECT_EQ(VMBufferCache_Users(outer->m_pVM->m_pCode), 2);
    // Releasing one user leaves the arrays to the other.
    VMBuffer_Release(outer->m_pVM);
    EXPECT_EQ(VMBufferCache_Users(inner->m_pVM->m_pCode), 1);
    RValue c = g.Run("inner");
    CheckValue(c, {RVK_Int32, 0, 2, nullptr});
}

TEST(Interpreter, PreDecodingMapsOperandWordsToMinusOne)
{
    Game g(Program("push.d 1\npush.i 2\npopnull.i\nret.d"));
    ASSERT_TRUE(g.ok()) << g.error();
    VMBuffer* b = g.Code("main")->m_pVM;
    VMBuffer_Build(b);
    // push.d: word + 8 bytes, push.i: word + 4, popnull, ret.
    std::vector<int32_t> map(b->m_pWordMap, b->m_pWordMap + b->m_size / 4 + 1);
    EXPECT_EQ(map, (std::vector<int32_t>{0, -1, -1, 1, -1, 2, 3, 0}));
    EXPECT_EQ(b->m_numInstructions, 4);
}

// A callee whose decoded arrays cannot be made (the system heap refuses them) is
// not started, in both loops; the failed allocation is the error reported (it
// ends the game, so the interpreter's own report of the callee is not shown);
// the caller goes on with undefined.
TEST(Interpreter, ACalleeThatCannotBeDecodedIsReportedAndNotRun)
{
    // Enough words that the callee's map needs a system-heap block.
    std::string callee = ".code big\n";
    for (int i = 0; i < 70000; ++i) callee += "    push.i 1\n    popnull.i\n";
    callee += "    push.i 3\n    conv.i.v\n    ret.v\n.end\n";
    for (bool slow : {true, false})
    {
        SCOPED_TRACE(slow ? "opcode-table loop" : "threaded loop");
        Game g((callee + ".code main\n    call.i big 0\n    ret.v\n.end\n").c_str());
        ASSERT_TRUE(g.ok()) << g.error();
        MemoryManager::SetSystemFailHook([](size_t size) { return size >= 1000000; });
        g_VMSlowDispatch = slow;
        RValue r = g.Run("main");
        g_VMSlowDispatch = false;
        MemoryManager::SetSystemFailHook(nullptr);
        EXPECT_EQ(RValue_Kind(r), RVK_Undefined);
        EXPECT_NE(g_pLastErrorText ? std::string(g_pLastErrorText->Text()).find("Memory allocation failed: Attempting")
                                   : std::string::npos,
                  std::string::npos);
        RValue_Free(&r);
    }
}

TEST(Interpreter, SlowDispatchGivesTheSameResults)
{
    g_VMSlowDispatch = true;
    Game g(Program(kLoop));
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    g_VMSlowDispatch = false;
    CheckValue(r, {RVK_Int32, 0, 55, nullptr});
}

TEST(Interpreter, MalformedCodeReportsInsteadOfRunningAway)
{
    struct Case
    {
        const char* code;
        const char* message;
    } cases[] = {
        // A branch into the operand of push.d.
        {".word 0x16000002\npush.d 1\nret.d", "Invalid branch target"},
        // A comparison whose bt leaves the code: the pair is not fused and bt reports.
        {"push.i 1\npush.i 2\nset.i.i lt\n.word 0x17000040\npush.i 1\nret.i", "Invalid branch target 276"},
        {"break.e -50\npush.i 1\nret.i", "Unhandled break instruction ff0fffce"},
    };
    for (const Case& c : cases)
    {
        std::string error = testgame::ErrorOf(Program(c.code));
        EXPECT_NE(error.find(c.message), std::string::npos) << c.code << ": " << error;
    }
}

// A script call whose callee starts inside an operand reports it, ends the callee
// and lets the caller go on with the real 0 of a code end, in both loops and on
// every call (such a callee is never vetted for the inline call).
TEST(Interpreter, ACallIntoAnOperandReportsAndTheCallerGoesOn)
{
    Game g(R"(
.code main
    call.i inner 0
    popnull.v
    call.i inner 0
    push.i 7
    conv.i.v
    add.v.v
    ret.v
.end
.code inner
    push.d 1.5
    conv.d.v
    ret.v
.end
)");
    ASSERT_TRUE(g.ok()) << g.error();
    CCodeBlock* inner = Runner_FindCode("inner");
    ASSERT_TRUE(inner);
    inner->m_startOffset = 4; // the operand of push.d
    for (bool slow : {false, true})
    {
        SCOPED_TRACE(slow ? "slow loop" : "fast loop");
        g_VMSlowDispatch = slow;
        RValue r = g.Run("main");
        g_VMSlowDispatch = false;
        CheckValue(r, {RVK_Number, 7, 0, nullptr});
        const std::string error = g_pLastErrorText ? g_pLastErrorText->Text() : "";
        EXPECT_NE(error.find("Invalid code offset 4 in inner"), std::string::npos) << error;
        EXPECT_EQ(inner->m_entryIndex, -1);
    }
}

// Opcodes 30 and 31 share the discard: any opcode byte of index 30 or 31 but 0xFF
// (bits 29 and 31 play no part in dispatch) drops the top item by its type, and
// only 0xFF runs a Break operation. Both loops, by the opcode table and by the
// pre-decoded handlers.
TEST(Interpreter, DiscardAndBreakShareOpcodes30And31)
{
    struct Case
    {
        const char* word;
        int32_t result;
    } cases[] = {
        {"0x1E020000", 7}, // popnull.i as written
        {"0x9E020000", 7}, // bit 31 set
        {"0x1F020000", 7}, // index 31 but not a Break word: a discard
        {"0x3F020000", 7}, // bit 29 set
        {"0xFF0FFFFF", 9}, // Break -1 checks the index on top and leaves it
    };
    for (const Case& c : cases)
        for (bool slow : {true, false})
        {
            SCOPED_TRACE(std::string(c.word) + (slow ? " opcode-table loop" : " threaded loop"));
            Game g(Program(std::string("push.i 7\npush.i 9\n.word ") + c.word + "\nret.i"));
            ASSERT_TRUE(g.ok()) << g.error();
            g_VMSlowDispatch = slow;
            RValue r = g.Run("main");
            g_VMSlowDispatch = false;
            CheckValue(r, {RVK_Int32, 0, c.result, nullptr});
            RValue_Free(&r);
        }
}
