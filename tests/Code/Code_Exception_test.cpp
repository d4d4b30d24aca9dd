// Script exceptions end to end: try records, catch and finally across frames and
// nested invocations, runtime errors as exception structs, unhandled exceptions.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"
#include "harness/DeathTest.h"
#include "harness/TestGame.h"
#include "Code/ExceptionTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using testgame::Game;

namespace
{
// Structs made by test_struct: the object and its slot at birth, to tell later
// whether the collector still holds it.
std::vector<std::pair<CScriptObject*, int32_t>> g_made;

void F_Struct(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    CScriptObject* o = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    o->AddInt("x", 42, 7);
    g_made.push_back({o, o->m_tableSlot});
    result.pObj = o;
    result.flags = 0;
    result.kind = RVK_Struct;
}

// A string of its own (not a constant of the code), so a lost reference leaks.
void F_String(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    result.flags = 0;
    RValue_MakeString(&result, "a string of its own");
}

void F_Collect(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    GC_CollectAll();
    result = RValue_Undefined();
}

bool StillHeld(const std::pair<CScriptObject*, int32_t>& made)
{
    return ObjectTable_Get(made.second) == made.first && made.first->m_tableSlot == made.second;
}

// Runs the code entry "bad" as a nested invocation (no argument: the value of an
// argument of a builtin left by an exception is a separate matter).
void F_RunBad(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue*)
{
    RValue r = RValue_Undefined();
    if (CCodeBlock* block = Runner_FindCode("bad")) VM_Exec(block, self, other, &r, nullptr, 0, nullptr);
    result = r;
}

// Takes an argument and fails with a runtime error.
void F_Fail(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    VM_Error("test_fail failed");
}

void AddTestBuiltins()
{
    Function_Add("test_fail", F_Fail, 1, false);
    Function_Add("test_run_bad", F_RunBad, 0, false);
    Function_Add("test_run", extest::F_TestRun, 1, false);
    Function_Add("test_struct", F_Struct, 0, false);
    Function_Add("test_string", F_String, 0, false);
    Function_Add("test_collect", F_Collect, 0, false);
}

struct Builtins
{
    Builtins() { g_RunnerEmbedderBuiltins = AddTestBuiltins; }
    ~Builtins() { g_RunnerEmbedderBuiltins = nullptr; }
};

using extest::CatchAll;

const char* kPrint = "    conv.s.v\n    call.i show_debug_message 1\n    popnull.v\n";

std::string Say(const char* text)
{
    return std::string("    push.s \"") + text + "\"\n" + kPrint;
}

std::string Member(const RValue& v, const char* name)
{
    if (RValue_Kind(v) != RVK_Struct || !v.pObj) return "<not a struct>";
    RValue* m = v.pObj->FindMemberByName(name);
    return m && RValue_Kind(*m) == RVK_String ? RValue_StringText(*m) : "<missing>";
}
} // namespace

// A runtime error in a script run by a builtin, run by a script run by a builtin,
// is caught two invocations up as an exception struct with every member filled.
TEST(ScriptExceptions, RuntimeErrorCaughtTwoInvocationsUp)
{
    Builtins b;
    std::string src =
        ".code main locals=1\n" +
        CatchAll("    push.s \"mid\"\n    conv.s.v\n    call.i test_run 1\n    popnull.v\n") +
        ".end\n"
        ".code mid\n    push.s \"inner\"\n    conv.s.v\n    call.i test_run 1\n    popnull.v\n" +
        Say("mid goes on") +
        "    exit.i\n.end\n"
        ".code inner\n    push.s \"abc\"\n    conv.s.d\n    popnull.d\n" +
        Say("inner goes on") + "    exit.i\n.end\n";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    extest::Armed armed;
    RValue r = g.Run("main");
    ASSERT_EQ(RValue_Kind(r), (uint32_t)RVK_Struct);
    EXPECT_STREQ(r.pObj->m_className, "VXLFLException");
    EXPECT_EQ(Member(r, "message"), "unable to convert string \"abc\" to float");
    EXPECT_NE(Member(r, "longMessage").find("unable to convert string \"abc\" to float"), std::string::npos);
    EXPECT_EQ(Member(r, "script"), "inner");
    RValue* line = r.pObj->FindMemberByName("line");
    ASSERT_TRUE(line);
    EXPECT_EQ(RValue_Kind(*line), (uint32_t)RVK_Number);
    RValue* st = r.pObj->FindMemberByName("stacktrace");
    ASSERT_TRUE(st && RValue_Kind(*st) == RVK_Array && st->pArr);
    ASSERT_GE(RefArray_GetLength(st->pArr), 3);
    EXPECT_EQ(std::string(RValue_StringText(*RefArray_GetItem(st->pArr, 0))).rfind("inner", 0), 0u);
    EXPECT_EQ(std::string(RValue_StringText(*RefArray_GetItem(st->pArr, 1))).rfind("mid", 0), 0u);
    EXPECT_EQ(std::string(RValue_StringText(*RefArray_GetItem(st->pArr, 2))).rfind("main", 0), 0u);
    // Neither nested invocation went on after the error, and none is left running.
    EXPECT_EQ(g.OutputText().find("goes on"), std::string::npos) << g.OutputText();
    EXPECT_EQ(VM_CurrentState, nullptr);
    EXPECT_FALSE(VM_PendingException.pending);
    EXPECT_FALSE(VM_PendingException.thrown);
    RValue_Free(&r);
}

// A script throw through a builtin that calls back into script code: the inner
// invocation ends, the builtin returns, the outer loop resumes at its catch.
TEST(ScriptExceptions, ThrowThroughANativeCallback)
{
    Builtins b;
    std::string src =
        ".code main locals=1\n" +
        CatchAll("    push.s \"thrower\"\n    conv.s.v\n    call.i test_run 1\n    popnull.v\n") +
        ".end\n"
        ".code thrower\n    push.d 42\n    conv.d.v\n    call.i @@@throw@@ 1\n    popnull.v\n" +
        Say("not reached") + "    exit.i\n.end\n";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    ASSERT_EQ(RValue_Kind(r), (uint32_t)RVK_Number);
    EXPECT_EQ(r.val, 42.0);
    EXPECT_EQ(g.OutputText().find("not reached"), std::string::npos);
    EXPECT_EQ(VM_CurrentState, nullptr);
}

// A throw in a script called from a try block in its caller pops the callee's
// frame and resumes the caller's catch; locals of the caller stay usable.
TEST(ScriptExceptions, ThrowInACalleeResumesTheCallersCatch)
{
    std::string src = ".code main locals=2\n    push.s \"kept\"\n    conv.s.v\n    pop.v.v local.k\n" +
                      CatchAll("    call.i callee 0\n    popnull.v\n") +
                      ".end\n"
                      ".code callee locals=1\n    push.s \"thrown\"\n    conv.s.v\n    pop.v.v local.x\n"
                      "    pushlocal.v x\n    call.i @@@throw@@ 1\n    popnull.v\n    exit.i\n.end\n";
    // The catch returns the caller's local instead of the value, to see it survived.
    std::string resolved = src;
    size_t at = resolved.find("    pushlocal.v e\n    ret.v\n");
    ASSERT_NE(at, std::string::npos);
    resolved.replace(at, 28, "    pushlocal.v k\n    ret.v\n");
    Game g(resolved);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    ASSERT_EQ(RValue_Kind(r), (uint32_t)RVK_String);
    EXPECT_STREQ(RValue_StringText(r), "kept");
    RValue_Free(&r);
}

// Finally blocks run on the normal, the caught and the rethrown path; a try with
// only a finally runs it and the exception goes on to the next handler.
TEST(ScriptExceptions, FinallyRunsOnEveryPath)
{
    auto tryBlock = [](const std::string& body, bool withCatch, bool rethrow)
    {
        std::string s = "    push.i &F\n    conv.i.v\n    push.i " + std::string(withCatch ? "&C" : "-1") +
                        "\n    conv.i.v\n    call.i @@@try_hook@@ 2\n    popnull.v\n" + body +
                        "    call.i @@@try_unhook@@ 0\n    popnull.v\n    b F\n";
        if (withCatch)
        {
            s += "C:\n    pop.v.v local.e\n" + Say("catch");
            if (rethrow) s += "    pushlocal.v e\n    call.i @@@throw@@ 1\n    popnull.v\n";
            s += "    call.i @@@try_unhook@@ 0\n    popnull.v\n    call.i @@@finish_catch@@ 0\n    "
                 "popnull.v\n";
        }
        s += "F:\n" + Say("finally") + "    call.i @@@finish_finally@@ 0\n    popnull.v\n" + Say("after") +
             "    exit.i\n";
        return s;
    };
    const std::string thr = "    push.s \"oops\"\n    conv.s.v\n    call.i @@@throw@@ 1\n    popnull.v\n";
    struct Case
    {
        const char* name;
        std::string f;
        const char* expect;
    } cases[] = {
        {"normal", tryBlock(Say("body"), true, false), "body\nfinally\nafter\nreturned\n"},
        {"caught", tryBlock(thr, true, false), "catch\nfinally\nafter\nreturned\n"},
        {"rethrown", tryBlock(thr, true, true), "catch\nfinally\nouter oops\n"},
        {"finally only", tryBlock(thr, false, false), "finally\nouter oops\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // main: try { f() } catch (e) { print "outer", e }
        std::string src = ".code main locals=1\n    push.i -1\n    conv.i.v\n    push.i &C\n    conv.i.v\n"
                          "    call.i @@@try_hook@@ 2\n    popnull.v\n    call.i f 0\n    popnull.v\n" +
                          Say("returned") +
                          "    call.i @@@try_unhook@@ 0\n    popnull.v\n    exit.i\n"
                          "C:\n    pop.v.v local.e\n    pushlocal.v e\n    push.s \"outer {0}\"\n    conv.s.v\n"
                          "    call.i show_debug_message 2\n    popnull.v\n    call.i @@@finish_catch@@ 0\n"
                          "    popnull.v\n    exit.i\n.end\n"
                          ".code f locals=1\n" +
                          c.f + ".end\n";
        // Both dispatch loops take the same catch step.
        for (bool slow : {false, true})
        {
            SCOPED_TRACE(slow ? "slow loop" : "fast loop");
            g_VMSlowDispatch = slow;
            Game g(src);
            ASSERT_TRUE(g.ok()) << g.error();
            RValue r = g.Run("main");
            RValue_Free(&r);
            g_VMSlowDispatch = false;
            EXPECT_EQ(g.OutputText(), c.expect);
            EXPECT_FALSE(VM_PendingException.thrown);
        }
    }
}

// A try statement with a finally inside a finally that an exception entered runs
// normally and does not rethrow the outer exception early.
TEST(ScriptExceptions, NestedFinallyInsideAnExceptionalFinally)
{
    std::string src =
        ".code main locals=1\n    push.i -1\n    conv.i.v\n    push.i &C\n    conv.i.v\n"
        "    call.i @@@try_hook@@ 2\n    popnull.v\n    call.i f 0\n    popnull.v\n"
        "    call.i @@@try_unhook@@ 0\n    popnull.v\n    exit.i\n"
        "C:\n    pop.v.v local.e\n    pushlocal.v e\n" +
        std::string("    call.i show_debug_message 1\n    popnull.v\n") +
        "    call.i @@@finish_catch@@ 0\n    popnull.v\n    exit.i\n.end\n" +
        ".code f\n    push.i &F\n    conv.i.v\n    push.i -1\n    conv.i.v\n    call.i @@@try_hook@@ 2\n"
        "    popnull.v\n    push.s \"first\"\n    conv.s.v\n    call.i @@@throw@@ 1\n    popnull.v\n"
        "    call.i @@@try_unhook@@ 0\n    popnull.v\nF:\n" +
        Say("outer finally") +
        "    push.i &G\n    conv.i.v\n    push.i -1\n    conv.i.v\n    call.i @@@try_hook@@ 2\n"
        "    popnull.v\n" +
        Say("inner body") + "    call.i @@@try_unhook@@ 0\n    popnull.v\nG:\n" + Say("inner finally") +
        "    call.i @@@finish_finally@@ 0\n    popnull.v\n" + Say("outer finally ends") +
        "    call.i @@@finish_finally@@ 0\n    popnull.v\n" + Say("not reached") + "    exit.i\n.end\n";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    RValue_Free(&r);
    EXPECT_EQ(g.OutputText(), "outer finally\ninner body\ninner finally\nouter finally ends\nfirst\n");
}

// Uncaught exceptions end the process: with a handler its result is the exit
// status, without one the banner report is shown and the status is 1.
TEST(ScriptExceptionsDeathTest, UnhandledExceptionEndsTheProcess)
{
    testgame::ExitWithoutLeakCheck noLeakCheck;
    const std::string failing =
        ".code main\n    push.s \"boom\"\n    conv.s.v\n    call.i $FAIL 1\n    popnull.v\n"
        "    exit.i\n.end\n";
    auto run = [](const std::string& src)
    {
        Game g(src);
        if (!g.ok()) _exit(100);
        g_ConsoleOutput.logCallback = [](const char* text) { fprintf(stderr, "%s", text); };
        VM_ArmExceptions();
        g.Run("main");
        _exit(101); // not reached
    };
    const std::string handled =
        ".code setup\n    push.i @handler\n    conv.i.v\n    call.i exception_unhandled_handler 1\n"
        "    popnull.v\n    exit.i\n.end\n"
        ".code handler\n    push.s \"handler ran\"\n    conv.s.v\n    call.i show_debug_message 1\n"
        "    popnull.v\n    push.d 5\n    conv.d.v\n    ret.v\n.end\n" +
        failing;
    EXPECT_EXIT(
        {
                Game g(handled);
            if (!g.ok()) _exit(100);
            g_ConsoleOutput.logCallback = [](const char* text) { fprintf(stderr, "%s", text); };
            VM_ArmExceptions();
            RValue r = g.Run("setup");
            RValue_Free(&r);
            g.Run("main");
            _exit(101);
        },
        testing::ExitedWithCode(5), "handler ran");
    EXPECT_EXIT(run(failing), testing::ExitedWithCode(1), "#{92}\n.*boom");
}

// The mend: with no handler anywhere nothing is popped, so the code that raised
// goes on in an intact state once the error is reported (the caller's locals too).
TEST(ScriptExceptions, NoHandlerLeavesTheFramesIntact)
{
    Game g(
        ".code main locals=1\n    push.s \"kept\"\n    conv.s.v\n    pop.v.v local.k\n    call.i callee 0\n"
        "    popnull.v\n    pushlocal.v k\n    ret.v\n.end\n"
        ".code callee locals=1\n    push.s \"mine\"\n    conv.s.v\n    pop.v.v local.m\n    push.d 5\n    "
        "conv.d.v\n"
        "    call.i @@@throw@@ 1\n    popnull.v\n    pushlocal.v m\n    call.i show_debug_message 1\n    "
        "popnull.v\n"
        "    exit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    ASSERT_EQ(RValue_Kind(r), (uint32_t)RVK_String);
    EXPECT_STREQ(RValue_StringText(r), "kept");
    RValue_Free(&r);
    EXPECT_NE(g.OutputText().find("Unable to find a handler for exception 5"), std::string::npos)
        << g.OutputText();
    EXPECT_NE(g.OutputText().find("mine"), std::string::npos);
}

// The catch across invocations under the collector's stress switch: the exception
// struct and the frames' values survive collections at every allocation.
TEST(ScriptExceptions, CatchSurvivesCollectionsAtEveryAllocation)
{
    Builtins b;
    std::string src =
        ".code main locals=1\n" +
        CatchAll("    push.s \"inner\"\n    conv.s.v\n    call.i test_run 1\n    popnull.v\n") +
        ".end\n.code inner\n    push.s \"abc\"\n    conv.s.d\n    popnull.d\n    exit.i\n.end\n";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    extest::Armed armed;
    g_GCStress = true;
    RValue r = g.Run("main");
    g_GCStress = false;
    ASSERT_EQ(RValue_Kind(r), (uint32_t)RVK_Struct);
    EXPECT_EQ(Member(r, "message"), "unable to convert string \"abc\" to float");
    RValue_Free(&r);
}

// Malformed try hooks never crash: a handler offset outside the code or inside an
// operand is reported, unhooking or finishing without a record does nothing.
TEST(ScriptExceptions, MalformedHooksAreReportedOrIgnored)
{
    const char* throwIt = "    push.d 1\n    conv.d.v\n    call.i @@@throw@@ 1\n    popnull.v\n";
    struct Case
    {
        std::string code;
        const char* error; // expected in the report, null for none
    } cases[] = {
        {"    push.i -1\n    conv.i.v\n    push.i 6\n    conv.i.v\n    call.i @@@try_hook@@ 2\n    "
         "popnull.v\n" +
             std::string(throwIt),
         "Invalid exception handler offset 6"},
        {"    push.i -1\n    conv.i.v\n    push.i 99999\n    conv.i.v\n    call.i @@@try_hook@@ 2\n    "
         "popnull.v\n" +
             std::string(throwIt),
         "Invalid exception handler offset 99999"},
        {"    call.i @@@try_unhook@@ 0\n    popnull.v\n    call.i @@@finish_finally@@ 0\n    popnull.v\n"
         "    call.i @@@finish_catch@@ 0\n    popnull.v\n",
         nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        std::string err = testgame::ErrorOf(".code main\n" + c.code + "    exit.i\n.end\n");
        if (c.error)
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
        EXPECT_EQ(VM_CurrentState, nullptr);
    }
}

// try { throw VALUE } finally { ... }: the finally of f entered by the exception.
std::string ThrowIntoFinally(const char* value, const std::string& finallyBody)
{
    return ".code f locals=1\n    push.i &F\n    conv.i.v\n    push.i -1\n    conv.i.v\n"
           "    call.i @@@try_hook@@ 2\n    popnull.v\n    call.i " +
           std::string(value) +
           " 0\n    call.i @@@throw@@ 1\n    popnull.v\n    call.i @@@try_unhook@@ 0\n    popnull.v\nF:\n" +
           finallyBody + ".end\n";
}

// The value a finally entered by an exception goes on with survives a full
// collection inside the finally, also once a caught exception there has
// replaced the pending one.
TEST(ScriptExceptions, FinallyValueSurvivesACollectionInsideTheFinally)
{
    Builtins b;
    g_made.clear();
    std::string src =
        ".code main locals=1\n" + CatchAll("    call.i f 0\n    popnull.v\n") + ".end\n" +
        ThrowIntoFinally(
            "test_struct",
            "    push.i -1\n    conv.i.v\n    push.i &C\n    conv.i.v\n    call.i @@@try_hook@@ 2\n"
            "    popnull.v\n    push.d 7\n    conv.d.v\n    call.i @@@throw@@ 1\n    popnull.v\n"
            "    call.i @@@try_unhook@@ 0\n    popnull.v\nC:\n    pop.v.v local.e\n"
            "    call.i @@@finish_catch@@ 0\n    popnull.v\n    call.i test_collect 0\n    popnull.v\n"
            "    call.i @@@finish_finally@@ 0\n    popnull.v\n    exit.i\n");
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    ASSERT_EQ(g_made.size(), 1u);
    EXPECT_TRUE(StillHeld(g_made[0]));
    ASSERT_EQ(RValue_Kind(r), (uint32_t)RVK_Struct);
    EXPECT_EQ(r.pObj, g_made[0].first);
    EXPECT_FALSE(VM_PendingException.thrown);
    RValue_Free(&r);
}

// A return inside a finally entered by an exception drops the exception: its
// value is released (a string would leak) and no longer kept from the collector.
TEST(ScriptExceptions, ReturnInsideAnExceptionalFinallyReleasesTheValue)
{
    Builtins b;
    for (const char* value : {"test_struct", "test_string"})
    {
        SCOPED_TRACE(value);
        g_made.clear();
        std::string src = ".code main\n    call.i f 0\n    ret.v\n.end\n" +
                          ThrowIntoFinally(value, "    push.d 3\n    conv.d.v\n    ret.v\n");
        Game g(src);
        ASSERT_TRUE(g.ok()) << g.error();
        RValue r = g.Run("main");
        ASSERT_EQ(RValue_Kind(r), (uint32_t)RVK_Number);
        EXPECT_EQ(r.val, 3.0);
        EXPECT_FALSE(VM_PendingException.thrown);
        GC_CollectAll();
        for (const auto& made : g_made)
            EXPECT_FALSE(StillHeld(made)) << "kept after the finally was left by a return";
    }
}

// A builtin's error caught by the script gives back the builtin's arguments: a
// counted string made for the call goes, run after run.
TEST(ScriptExceptions, ACaughtBuiltinErrorGivesBackTheArguments)
{
    Builtins b;
    std::string src = ".code main locals=1\n" +
                      CatchAll("    call.i test_string 0\n    call.i test_fail 1\n    popnull.v\n") + ".end\n";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    extest::Armed armed;
    auto run = [&]
    {
        RValue r = g.Run("main");
        EXPECT_EQ(Member(r, "message"), "test_fail failed");
        RValue_Free(&r);
        GC_CollectAll();
    };
    run();
    const int32_t blocks = MemoryManager::GetBlockCount();
    for (int i = 0; i < 20; ++i) run();
    EXPECT_EQ(MemoryManager::GetBlockCount(), blocks) << "each caught error kept its argument";
}

// An error raised by the loop itself (not by a handler) in a nested invocation
// is caught by the outer script, and the nested invocation's stack block goes
// back: code entered inside an instruction's operand.
TEST(ScriptExceptions, LoopErrorInANestedInvocationGivesBackItsStack)
{
    Builtins b;
    std::string src = ".code main locals=1\n" + CatchAll("    call.i test_run_bad 0\n    popnull.v\n") +
                      ".end\n.code bad\n    push.d 1.5\n    conv.d.v\n    popnull.v\n    exit.i\n.end\n";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    CCodeBlock* bad = Runner_FindCode("bad");
    ASSERT_TRUE(bad);
    bad->m_startOffset = 4; // the operand of push.d
    extest::Armed armed;
    // The first run may make the thread's resident block, which counts as handed
    // out from then on: the runs after it must leave the count as it was.
    RValue first = g.Run("main");
    RValue_Free(&first);
    for (bool slow : {false, true})
    {
        SCOPED_TRACE(slow ? "slow loop" : "fast loop");
        g_VMSlowDispatch = slow;
        const int32_t handedOut = g_VMStackPool.handedOut;
        RValue r = g.Run("main");
        g_VMSlowDispatch = false;
        ASSERT_EQ(RValue_Kind(r), (uint32_t)RVK_Struct);
        EXPECT_NE(Member(r, "longMessage").find("Invalid code offset 4 in bad"), std::string::npos)
            << Member(r, "longMessage");
        EXPECT_EQ(g_VMStackPool.handedOut, handedOut);
        EXPECT_EQ(VM_CurrentState, nullptr);
        RValue_Free(&r);
    }
}
