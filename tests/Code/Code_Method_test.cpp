// Method and function objects, callable values and calls between scripts, end to
// end: script calls, the value form of Call with its binding and context rules,
// native callbacks through VM_CallCallable, constructors and extension ids.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Script/Script_Main.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testgame::Game;

namespace
{
std::vector<std::string> g_lines;

std::string NameOf(CScriptObject* o)
{
    if (!o) return "none";
    RValue* n = o->FindMemberByName("name");
    return n && RValue_Kind(*n) == RVK_String ? RValue_StringText(*n) : "?";
}

// Logs "self/other" by their "name" members.
void F_Who(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue*)
{
    g_lines.push_back(NameOf(self) + "/" + NameOf(other));
    result = RValue_Undefined();
}

void F_Log(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    std::string line;
    for (int32_t i = 0; i < argc; ++i)
    {
        switch (RValue_Kind(args[i]))
        {
        case RVK_String: line += RValue_StringText(args[i]); break;
        case RVK_Number: line += std::to_string((long long)args[i].val); break;
        case RVK_Undefined: line += "u"; break;
        default: line += "?"; break;
        }
        line += ",";
    }
    g_lines.push_back(line);
    result = RValue_Real(argc);
}

// Logs the text of the last error.
void F_LastError(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    g_lines.push_back(g_pLastErrorText ? g_pLastErrorText->Text() : "");
    result = RValue_Undefined();
}

void F_Undefined(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    result = RValue_Undefined();
}

void F_Unset(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    result.v64 = 0;
    result.flags = 0;
    result.kind = RVK_Unset;
}

// test_apply(callable, x): calls back with one argument; -1 when not callable.
void F_Apply(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    result = RValue_Real(-1);
    if (argc < 2 || !RValue_IsCallable(&args[0])) return;
    RValue* argv[1] = {&args[1]};
    VM_CallCallable(self, other, &result, 1, &args[0], argv);
}

// test_collect_self(): a full collection while it runs; 1 when its self survived it.
void F_CollectSelf(RValue& result, CScriptObject* self, CScriptObject*, int32_t, RValue*)
{
    CWeakRef* weak = CWeakRef::Create(self);
    GC_AddRoot(weak);
    GC_CollectAll();
    result = RValue_Real(weak->m_target == self ? 1 : 0);
    GC_RemoveRoot(weak);
}

// test_bound_collector(): test_collect_self bound to a fresh struct that nothing
// else holds (its pointer never reaches the value stack).
void F_BoundCollector(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    CScriptObject* target = CScriptObject::Alloc(2, RVK_Unset, OBJK_Struct);
    GC_PushRoot(target); // held by native code while the method is made
    CMethodObject* m = Function_CreateObject(F_CollectSelf, 0, 0);
    m->Bind(target);
    GC_PopRoots(1);
    result.pObj = m;
    result.flags = 0;
    result.kind = RVK_Struct;
}

class Methods : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_lines.clear();
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = []
        {
            Function_Add("test_who", F_Who, 0, false);
            Function_Add("test_log", F_Log, -1, false);
            Function_Add("test_undefined", F_Undefined, 0, false);
            Function_Add("test_last_error", F_LastError, 0, false);
            Function_Add("test_unset", F_Unset, 0, false);
            Function_Add("test_apply", F_Apply, 2, false);
            Function_Add("test_bound_collector", F_BoundCollector, 0, false);
        };
    }
    void TearDown() override { g_RunnerEmbedderBuiltins = m_saved; }
    void (*m_saved)() = nullptr;

    static std::string Last() { return g_pLastErrorText ? g_pLastErrorText->Text() : ""; }

    // A rooted struct with a "name" member.
    static RValue Named(const char* name)
    {
        CScriptObject* o = CScriptObject::Alloc(4, RVK_Unset, OBJK_Struct);
        o->AddString("name", name, 0);
        GC_AddRoot(o);
        RValue v;
        v.pObj = o;
        v.flags = 0;
        v.kind = RVK_Struct;
        return v;
    }
};

double Number(const RValue& v)
{
    return RValue_Kind(v) == RVK_Number ? v.val : -999;
}
} // namespace

TEST_F(Methods, RecursiveScriptCalls)
{
    const char* src = R"(
.code fib args=1
    push.v argbuiltin.argument0
    push.i 2
    set.i.v lt
    bf recurse
    push.v argbuiltin.argument0
    ret.v
recurse:
    push.v argbuiltin.argument0
    push.i 1
    sub.i.v
    call.i fib 1
    push.v argbuiltin.argument0
    push.i 2
    sub.i.v
    call.i fib 1
    add.v.v
    ret.v
.end
.code main
    push.i 20
    conv.i.v
    call.i fib 1
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(Number(r), 6765) << Last();
    EXPECT_EQ(VM_CurrentState, nullptr);
}

// The value form with function numbers: builtins and scripts, 0 to many arguments.
TEST_F(Methods, CallingFunctionNumbersWithAnyArgumentCount)
{
    const char* src = R"(
.code add2 args=2
    push.v argbuiltin.argument0
    push.v argbuiltin.argument1
    add.v.v
    ret.v
.end
.code main
    push.i -1
    conv.i.v
    push.i @test_log
    conv.i.v
    call.v 0
    popnull.v
    push.s "c"
    conv.s.v
    push.i 2
    conv.i.v
    push.s "a"
    conv.s.v
    push.i -1
    conv.i.v
    push.i @test_log
    conv.i.v
    call.v 3
    popnull.v
    push.i 30
    conv.i.v
    push.i 12
    conv.i.v
    push.i -1
    conv.i.v
    push.i @add2
    conv.i.v
    call.v 2
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(g_lines, (std::vector<std::string>{"", "a,2,c,"}));
    EXPECT_EQ(Number(r), 42) << Last();
}

// Who runs as self and other, for script and native methods, bound or not, with
// the context option on (bit 32 clear) and off.
TEST_F(Methods, BindingAndContextRules)
{
    struct Case
    {
        bool optionOn;
        const char* function; // who (a script) or test_who (native)
        const char* make;     // "bound" method(B, f), "unbound" method(undefined, f), "number" f itself
        const char* context;  // "num" -1, "C" the struct C, "undef"
        const char* expect;   // self/other; the caller is A with no other
    } cases[] = {
        {true, "who", "bound", "num", "B/A"},
        {true, "who", "bound", "C", "B/C"},
        {true, "who", "bound", "undef", "B/none"},
        {false, "who", "bound", "num", "B/none"},
        {false, "who", "bound", "C", "B/none"},
        {true, "who", "unbound", "num", "A/A"},
        {true, "who", "unbound", "C", "C/A"},
        {true, "who", "unbound", "undef", "none/A"},
        {false, "who", "unbound", "num", "A/none"},
        {false, "who", "unbound", "C", "C/none"},
        {true, "who", "number", "num", "A/none"},
        {true, "who", "number", "C", "C/none"},
        {true, "test_who", "bound", "C", "B/A"},
        {false, "test_who", "bound", "num", "B/A"},
        {true, "test_who", "unbound", "num", "A/A"},
        {false, "test_who", "unbound", "C", "C/A"},
        {true, "test_who", "unbound", "undef", "A/none"},
        {true, "test_who", "number", "C", "C/A"},
    };
    for (const Case& c : cases)
    {
        std::string trace =
            std::string(c.optionOn ? "on " : "off ") + c.function + " " + c.make + " " + c.context;
        SCOPED_TRACE(trace);
        std::string ctx = std::string(c.context) == "num" ? "    push.i -1\n    conv.i.v\n"
                          : std::string(c.context) == "C" ? "    push.v argbuiltin.argument1\n"
                                                          : "    call.i test_undefined 0\n";
        std::string callee;
        if (std::string(c.make) == "number")
            callee = std::string("    push.i @") + c.function + "\n    conv.i.v\n";
        else
            callee = std::string("    push.i @") + c.function + "\n    conv.i.v\n" +
                     (std::string(c.make) == "bound" ? "    push.v argbuiltin.argument0\n"
                                                     : "    call.i test_undefined 0\n") +
                     "    call.i method 2\n";
        std::string src = std::string(".options bits=") + (c.optionOn ? "0" : "0x100000000") +
                          "\n.code who\n    call.i test_who 0\n    ret.v\n.end\n.code main\n" + ctx + callee +
                          "    call.v 0\n    ret.v\n.end\n";
        Game g(src);
        ASSERT_TRUE(g.ok()) << g.error();
        g_lines.clear();
        RValue a = Named("A"), b = Named("B"), cv = Named("C");
        RValue args[2] = {b, cv};
        RValue r = RValue_Undefined();
        VM_Exec(g.Code("main"), a.pObj, nullptr, &r, nullptr, 2, args);
        ASSERT_EQ(g_lines.size(), 1u) << Last();
        EXPECT_EQ(g_lines[0], c.expect);
    }
}

TEST_F(Methods, NativeCodeCallsBackThroughCallables)
{
    const char* src = R"(
.code twice args=1
    push.v argbuiltin.argument0
    push.v argbuiltin.argument0
    add.v.v
    ret.v
.end
.code by_number
    push.i 21
    conv.i.v
    push.i @twice
    conv.i.v
    call.i test_apply 2
    ret.v
.end
.code by_method
    push.s "x"
    conv.s.v
    push.i @test_log
    conv.i.v
    call.i test_undefined 0
    call.i method 2
    call.i test_apply 2
    ret.v
.end
.code not_callable
    push.i 1
    conv.i.v
    push.s "twice"
    conv.s.v
    call.i test_apply 2
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("by_number");
    EXPECT_EQ(Number(r), 42) << Last();
    r = g.Run("by_method");
    EXPECT_EQ(Number(r), 1) << Last();
    EXPECT_EQ(g_lines, (std::vector<std::string>{"x,"}));
    r = g.Run("not_callable");
    EXPECT_EQ(Number(r), -1);
}

TEST_F(Methods, CallableTests)
{
    Game g(".code s0\nexit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    RValue handle;
    handle.v64 = Ref_Make(0x1000005u, 100000);
    handle.flags = 0;
    handle.kind = RVK_Ref;
    RValue sprite = handle;
    sprite.v64 = Ref_Make(0x1000001u, 100000);
    RValue str = RValue_Undefined();
    RValue_MakeString(&str, "s0");
    struct Case
    {
        RValue v;
        bool callable;
    } cases[] = {
        {RValue_Real(100000), true},  // script 0 exists
        {RValue_Real(100001), false}, // no script 1
        {RValue_Real(0), true},       // builtin 0
        {RValue_Real(-1), false},
        {RValue_Real(500000), false}, // never an extension function
        {RValue_Real(500001), false}, // none is bound
        {handle, true},
        {sprite, false},
        {str, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << RValue_GetKindName(&c.v) << " " << c.v.val);
        EXPECT_EQ(RValue_IsCallable(&c.v), c.callable);
    }
    RValue_Free(&str);
    RValue m = RValue_Undefined();
    RValue margs[2] = {RValue_Undefined(), RValue_Real(100000)};
    F_Method(m, nullptr, nullptr, 2, margs);
    ASSERT_TRUE(JS_IsCallable(&m));
    EXPECT_TRUE(RValue_IsCallable(&m));
    EXPECT_STREQ(RValue_GetKindName(&m), "method");
    // Unbound methods made from a number are the same object each time.
    RValue again = RValue_Undefined();
    F_Method(again, nullptr, nullptr, 2, margs);
    EXPECT_EQ(again.pObj, m.pObj);
    EXPECT_EQ(Method_GetFunctionIndex(&m), 100000);
    // Method_Call on a value that is not a method calls nothing.
    RValue result = RValue_Real(7);
    RValue notMethod = RValue_Real(100000);
    EXPECT_EQ(Method_Call(nullptr, nullptr, &result, &notMethod, 0, nullptr), 1);
    EXPECT_EQ(Number(result), 7);
}

TEST_F(Methods, DeclaredLengthPadsWithUndefined)
{
    Game g(".code three\n    push.v argbuiltin.argument2\n    push.v argbuiltin.argument1\n"
           "    push.v argbuiltin.argument0\n    call.i test_log 3\n    ret.v\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    RValue m = RValue_Undefined();
    RValue margs[2] = {RValue_Undefined(), RValue_Real(100000)};
    F_Method(m, nullptr, nullptr, 2, margs);
    ASSERT_TRUE(JS_IsCallable(&m));
    m.pObj->AddIntById(Variable_FindOrAddSlot("length"), 3, 0);
    RValue one = RValue_Real(5), result = RValue_Undefined();
    EXPECT_EQ(Method_CallOnSelf(nullptr, &result, &m, 1, &one), 0);
    EXPECT_EQ(g_lines, (std::vector<std::string>{"5,u,u,"})) << Last();
}

// argument_count as each callable form sees it: a function number calls its script
// as the method the `method` builtin makes for it would, members a script gave
// that method included.
TEST_F(Methods, ArgumentCountThroughEachCallableForm)
{
    struct Case
    {
        const char* form;   // "number" f itself, "unbound" method(undefined, f), "bound" method(B, f),
                            // "member" s.f() with B's member f the number
        int32_t n;          // arguments passed
        int32_t length;     // "length" given to method(undefined, f) before the run; 0: none
        double expect;
    } cases[] = {
        {"number", 0, 0, 0},  {"number", 2, 0, 2},  {"number", 1, 3, 3}, {"number", 4, 3, 4},
        {"unbound", 1, 3, 3}, {"unbound", 2, 0, 2}, {"bound", 2, 3, 2},  {"member", 1, 3, 3},
        {"member", 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.form) + " n=" + std::to_string(c.n) + " length=" + std::to_string(c.length));
        const bool member = std::string(c.form) == "member";
        std::string src = ".code count\n    pushbuiltin.v argument_count\n    ret.v\n.end\n.code main locals=1\n";
        if (member) src += "    push.v argbuiltin.argument0\n    pop.v.v local.s\n";
        for (int32_t i = 0; i < c.n; ++i) src += "    push.i 7\n    conv.i.v\n";
        if (member) src += "    pushlocal.v s\n    pushlocal.v s\n    push.v stacktop.f\n";
        else src += "    push.i -1\n    conv.i.v\n    push.i @count\n    conv.i.v\n";
        if (std::string(c.form) == "unbound") src += "    call.i test_undefined 0\n    call.i method 2\n";
        if (std::string(c.form) == "bound") src += "    push.v argbuiltin.argument0\n    call.i method 2\n";
        src += "    call.v " + std::to_string(c.n) + "\n    ret.v\n.end\n";
        Game g(src);
        ASSERT_TRUE(g.ok()) << g.error();
        if (c.length)
        {
            RValue m = RValue_Undefined();
            RValue margs[2] = {RValue_Undefined(), RValue_Real(100000)};
            F_Method(m, nullptr, nullptr, 2, margs);
            ASSERT_TRUE(JS_IsCallable(&m));
            m.pObj->AddIntById(Variable_FindOrAddSlot("length"), c.length, 0);
        }
        RValue b = Named("B"), r = RValue_Undefined();
        b.pObj->AddRealById(Variable_FindOrAddSlot("f"), 100000, 0);
        // The first run vets the callee; the second may start it inline.
        for (int32_t run = 0; run < 2; ++run)
        {
            VM_Exec(g.Code("main"), nullptr, nullptr, &r, nullptr, 1, &b);
            EXPECT_EQ(Number(r), c.expect) << "run " << run << " " << Last();
        }
    }
}

// A script calling itself through its number, each call with locals of its own.
TEST_F(Methods, RecursionThroughAFunctionNumberKeepsEachCallsLocals)
{
    const char* src = R"(
.code sum args=1 locals=1
    push.v argbuiltin.argument0
    pop.v.v local.k
    pushlocal.v k
    push.i 0
    set.i.v le
    bf more
    push.i 0
    conv.i.v
    ret.v
more:
    pushlocal.v k
    push.e 1
    sub.i.v
    push.i -1
    conv.i.v
    push.i @sum
    conv.i.v
    call.v 1
    pushlocal.v k
    add.v.v
    ret.v
.end
.code main
    push.i 100
    conv.i.v
    push.i -1
    conv.i.v
    push.i @sum
    conv.i.v
    call.v 1
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(Number(r), 5050) << Last();
    EXPECT_EQ(VM_CurrentState, nullptr);
}

TEST_F(Methods, FunctionObjects)
{
    Game g(".code main\nexit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    CMethodObject* plain = Function_CreateObject(F_Log, 2, 0);
    CMethodObject* ctor = Function_CreateObject(F_Log, 0, 1);
    ASSERT_TRUE(plain && ctor);
    EXPECT_EQ(Method_DeclaredLength(plain), 2);
    EXPECT_EQ(plain->m_constructHook, nullptr);
    EXPECT_NE(ctor->m_constructHook, nullptr);
    EXPECT_STREQ(plain->m_className, "Function");
    EXPECT_EQ(plain->m_prototype, Method_GetPrototype()); // made by Script_Prepare

    // instanceof: the function's member 0 is the prototype new objects get.
    CScriptObject* proto = CScriptObject::Alloc(2, RVK_Unset, OBJK_Struct);
    plain->AddStructById(0, proto, 0);
    RValue made = RValue_Undefined();
    Function_DefaultConstruct(made, plain, nullptr, 0, nullptr);
    ASSERT_EQ(RValue_Kind(made), RVK_Struct);
    RValue other = made;
    made.pObj->m_prototype = proto;
    EXPECT_EQ(Function_HasInstance(plain, &made), 1);
    made.pObj->m_prototype = nullptr;
    EXPECT_EQ(Function_HasInstance(plain, &other), 0);
    RValue number = RValue_Real(1);
    EXPECT_EQ(Function_HasInstance(plain, &number), 0);
    EXPECT_EQ(Function_HasInstance(ctor, &made), 2); // no member 0
}

// The collector keeps what a method is bound to alive through the method.
TEST_F(Methods, BoundSelfLivesThroughItsMethod)
{
    Game g(".code main\nexit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    CScriptObject* target = CScriptObject::Alloc(2, RVK_Unset, OBJK_Struct);
    GC_PushRoot(target); // held by native code until the method holds it
    CWeakRef* weak = CWeakRef::Create(target);
    GC_AddRoot(weak);
    CMethodObject* m = Function_CreateObject(F_Log, 0, 0);
    m->Bind(target);
    GC_AddRoot(m);
    GC_PopRoots(1);
    GC_CollectAll();
    EXPECT_EQ(weak->m_target, target);
    GC_RemoveRoot(m);
    GC_CollectAll();
    EXPECT_EQ(weak->m_target, nullptr);
    GC_RemoveRoot(weak);
}

// A bound method value called at once is held only by the call while its routine
// runs: the call keeps it, and through it what it is bound to, alive.
TEST_F(Methods, ACalledMethodAndItsTargetLiveThroughTheRoutine)
{
    Game g(R"(
.code main
    push.i -1
    conv.i.v
    call.i test_bound_collector 0
    call.v 0
    ret.v
.end
)");
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(Number(r), 1) << Last();
}

TEST_F(Methods, ErrorsOfCalls)
{
    struct Case
    {
        const char* body;
        const char* message;
    } cases[] = {
        {"    call.i ctor 0\n",
         "calling a constructor directly - constructors should only be called using new"},
        {"    push.i -1\n    conv.i.v\n    push.s \"f\"\n    conv.s.v\n    call.v 0\n",
         "Invalid callv target #2"},
        {"    push.i -1\n    conv.i.v\n    push.i 99999\n    conv.i.v\n    call.v 0\n",
         "attempting to call invalid function with script index 99999"},
        {"    push.i -1\n    conv.i.v\n    push.i 500001\n    conv.i.v\n    call.v 0\n",
         "attempting to call invalid function with script index 500001"},
        // An unset callee raises a script ReferenceError: uncaught, it ends as an
        // unhandled exception rather than an error report.
        {"    push.i -1\n    conv.i.v\n    call.i test_unset 0\n    call.v 0\n",
         "Unable to find a handler for exception"},
    };
    for (const Case& c : cases)
    {
        std::string src =
            std::string(".code ctor\n    exit.i\n.end\n.script ctor ctor constructor\n.script main\n"
                        ".code main\n") +
            c.body + "    ret.v\n.end\n";
        std::string error = testgame::ErrorOf(src);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.body << ": " << error;
    }
}

TEST_F(Methods, ExtensionIdWithNothingBoundGivesUndefined)
{
    Game g(".code main\n    push.i 5\n    conv.i.v\n    call.i 500001 1\n    ret.v\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = RValue_Real(1);
    Runner_RunCode(g.Code("main"), &r);
    EXPECT_EQ(RValue_Kind(r), RVK_Undefined);
    EXPECT_EQ(Last(), "");
}

// A relaunched game gets fresh static structs and methods, never the last game's.
TEST_F(Methods, CachesStartAfreshAfterARelaunch)
{
    const char* src = ".code s0\n    exit.i\n.end\n";
    RValue margs[2] = {RValue_Undefined(), RValue_Real(100000)};
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        Game g(src);
        ASSERT_TRUE(g.ok()) << g.error();
        CScriptObject* s = VM_GetStaticStruct(100000);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s, g.Code("s0")->m_pStatic);
        EXPECT_EQ(VM_GetStaticStruct(100000), s);
        EXPECT_EQ(VM_GetStaticStruct(100007), nullptr);
        EXPECT_EQ(VM_GetStaticStruct(100007), nullptr);
        EXPECT_EQ(VM_GetStaticStruct(5), nullptr);
        RValue m = RValue_Undefined();
        F_Method(m, nullptr, nullptr, 2, margs);
        ASSERT_TRUE(JS_IsCallable(&m));
        EXPECT_EQ(static_cast<CMethodObject*>(m.pObj)->m_scriptFunction, Script_GetEntry(0));
        EXPECT_EQ(static_cast<CMethodObject*>(m.pObj)->m_staticObject, s);
    }
}

// `with` over structs: the value beneath the -9 target, and the struct form; an
// undefined value skips the body. Self and other come back afterwards.
TEST_F(Methods, WithBlocksOverStructs)
{
    const char* src = R"(
.code main
    push.v argbuiltin.argument0
    push.i -9
    pushenv end
body:
    call.i test_who 0
    popnull.v
end:
    popenv body
    call.i test_who 0
    popnull.v
    push.v argbuiltin.argument1
    pushenv struct end2
body2:
    call.i test_who 0
    popnull.v
end2:
    popenv body2
    call.i test_undefined 0
    push.i -9
    pushenv end3
body3:
    call.i test_who 0
    popnull.v
end3:
    popenv body3
    push.i 7
    ret.i
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue a = Named("A"), b = Named("B"), c = Named("C");
    RValue args[2] = {b, c};
    RValue r = RValue_Undefined();
    VM_Exec(g.Code("main"), a.pObj, nullptr, &r, nullptr, 2, args);
    EXPECT_EQ(g_lines, (std::vector<std::string>{"B/A", "A/none", "C/A"})) << Last();
    ASSERT_EQ(RValue_Kind(r), RVK_Int32) << Last();
    EXPECT_EQ(r.v32, 7);
}

// Function id 499999 takes the script id from the top value (consumed: one
// argument fewer); ids that name no script are refused, whatever their size.
TEST_F(Methods, ScriptIdFromTheStack)
{
    const char* src = R"(
.code s0
    exit.i
.end
.code sum2 args=2
    push.v argbuiltin.argument0
    push.v argbuiltin.argument1
    add.v.v
    ret.v
.end
.code main
    push.i 30
    conv.i.v
    push.i 12
    conv.i.v
    push.i 100001
    conv.i.v
    call.i 499999 3
    ret.v
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(Number(r), 42) << Last();

    struct Case
    {
        const char* body;
        const char* message;
    } cases[] = {
        {"    push.d 1e30\n    conv.d.v\n    call.i 499999 1\n", "call to non-existent script"},
        {"    call.i 499999 0\n", "no script id for function id 499999"},
    };
    for (const Case& c : cases)
    {
        std::string error = testgame::ErrorOf(std::string(".code main\n") + c.body + "    ret.v\n.end\n");
        EXPECT_NE(error.find(c.message), std::string::npos) << c.body << ": " << error;
    }
}

// main(s): body three times, with the struct argument in local s, the round in
// local i and locals e and o free; the first round vets the callees, the later ones run the threaded
// loop's own member reads and calls. after follows the loop.
static std::string ThreeRounds(const std::string& body, const std::string& after = "")
{
    return ".code main args=1 locals=4\n"
           "    push.v argbuiltin.argument0\n    pop.v.v local.s\n    pushi.e 0\n    pop.v.i local.i\n"
           "loop:\n    pushlocal.v i\n    push.i 3\n    set.i.v lt\n    bf done\n" +
           body +
           "next:\n    pushlocal.v i\n    push.e 1\n    add.i.v\n    pop.v.v local.i\n    b loop\n"
           "done:\n" +
           (after.empty() ? "    exit.i\n" : after) + ".end\n";
}

// s.f() and s.name read from a local struct, from an argument and through a method.
// A member that is not there still gets its message.
TEST_F(Methods, MemberCallsInALoopKeepSelfAndValues)
{
    const std::string src = ".options bits=0\n.code who\n    call.i test_who 0\n    ret.v\n.end\n"
                            ".code wrong\n    push.s \"wrong\"\n    conv.s.v\n    call.i test_log 1\n    ret.v\n.end\n"
                            ".code vet\n    call.i wrong 0\n    ret.v\n.end\n" +
                            ThreeRounds(R"(    pushlocal.v s
    pushlocal.v s
    push.v stacktop.f
    call.v 0
    popnull.v
    pushlocal.v s
    pushlocal.v s
    push.v stacktop.m
    call.v 0
    popnull.v
    pushlocal.v s
    push.v stacktop.name
    push.v argbuiltin.argument0
    push.v stacktop.name
    call.i test_log 2
    popnull.v
    pushlocal.v s
    push.v stacktop.c
    pop.v.v local.o
    pushlocal.v o
    pushlocal.v s
    push.v stacktop.f
    call.v 0
    popnull.v
)",
                                        "    pushlocal.v s\n    push.v stacktop.missing\n    ret.v\n");
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue b = Named("B"), c = Named("C"), a = Named("A");
    const int32_t who = Script_Find("who");
    ASSERT_GE(who, 0);
    b.pObj->AddRealById(Variable_FindOrAddSlot("f"), 100000 + who, 0);
    // m: who bound to C, a method object held in a member (with the context option:
    // other is the context).
    RValue m = RValue_Undefined();
    RValue margs[2] = {c, RValue_Real(100000 + who)};
    F_Method(m, nullptr, nullptr, 2, margs);
    ASSERT_TRUE(JS_IsCallable(&m));
    b.pObj->AddValueById(Variable_FindOrAddSlot("m"), &m, 0);
    // o.f() with f read from s runs s's f on o, not o's own f.
    b.pObj->AddValueById(Variable_FindOrAddSlot("c"), &c, 0);
    c.pObj->AddRealById(Variable_FindOrAddSlot("f"), 100000 + Script_Find("wrong"), 0);
    RValue r = RValue_Undefined();
    VM_Exec(g.Code("vet"), nullptr, nullptr, &r, nullptr, 0, nullptr); // wrong could start inline
    g_lines.clear();
    VM_Exec(g.Code("main"), a.pObj, nullptr, &r, nullptr, 1, &b);
    std::vector<std::string> expect;
    for (int32_t i = 0; i < 3; ++i) expect.insert(expect.end(), {"B/none", "C/B", "B,B,", "C/none"});
    EXPECT_EQ(g_lines, expect) << Last();
    EXPECT_NE(Last().find("missing"), std::string::npos) << Last();
    EXPECT_NE(Last().find("not set before reading it"), std::string::npos) << Last();
    EXPECT_EQ(VM_CurrentState, nullptr);
}

// A method with locals and an argument, called as s.t(i), throws i each round: the
// caller's catch gets it every time, whichever dispatch loop runs.
TEST_F(Methods, ExceptionsOutOfMemberCallsReachTheCallersCatch)
{
    const std::string src = R"(.code thrower args=1 locals=1
    pushbuiltin.v argument_count
    push.v argbuiltin.argument0
    call.i test_log 2
    popnull.v
    push.v argbuiltin.argument0
    pop.v.v local.k
    pushlocal.v k
    call.i @@@throw@@ 1
    popnull.v
    exit.i
.end
)" + ThreeRounds(R"(    push.i -1
    conv.i.v
    push.i &C
    conv.i.v
    call.i @@@try_hook@@ 2
    popnull.v
    pushlocal.v i
    pushlocal.v s
    pushlocal.v s
    push.v stacktop.t
    call.v 1
    popnull.v
    call.i @@@try_unhook@@ 0
    popnull.v
    b next
C:
    pop.v.v local.e
    push.s "caught"
    conv.s.v
    pushlocal.v e
    call.i test_log 2
    popnull.v
    call.i @@@try_unhook@@ 0
    popnull.v
    call.i @@@finish_catch@@ 0
    popnull.v
)");
    for (bool slow : {false, true})
    {
        SCOPED_TRACE(slow ? "slow loop" : "fast loop");
        g_VMSlowDispatch = slow;
        Game g(src);
        ASSERT_TRUE(g.ok()) << g.error();
        g_lines.clear();
        RValue b = Named("B"), r = RValue_Undefined();
        b.pObj->AddRealById(Variable_FindOrAddSlot("t"), 100000 + Script_Find("thrower"), 0);
        VM_Exec(g.Code("main"), nullptr, nullptr, &r, nullptr, 1, &b);
        g_VMSlowDispatch = false;
        std::vector<std::string> expect;
        for (int32_t i = 0; i < 3; ++i) // the last argument pushed is logged first
            expect.insert(expect.end(), {std::to_string(i) + ",1,", std::to_string(i) + ",caught,"});
        EXPECT_EQ(g_lines, expect) << Last();
        EXPECT_FALSE(VM_PendingException.thrown);
        EXPECT_EQ(VM_CurrentState, nullptr);
    }
}

// An error inside a method called as s.bad(): the same text, with the code it was
// raised in, on the first call (vetting it) and on the later ones.
TEST_F(Methods, ErrorsInsideMemberCallsNameTheSameCode)
{
    const std::string src = ".code bad\n    push.v self.nothing\n    popnull.v\n    exit.i\n.end\n" +
                            ThreeRounds("    pushlocal.v s\n    pushlocal.v s\n    push.v stacktop.bad\n    call.v 0\n"
                                        "    popnull.v\n    call.i test_last_error 0\n    popnull.v\n");
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue b = Named("B"), r = RValue_Undefined();
    b.pObj->AddRealById(Variable_FindOrAddSlot("bad"), 100000 + Script_Find("bad"), 0);
    VM_Exec(g.Code("main"), nullptr, nullptr, &r, nullptr, 1, &b);
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_NE(g_lines[0].find("nothing"), std::string::npos) << g_lines[0];
    EXPECT_NE(g_lines[0].find("bad"), std::string::npos) << g_lines[0];
    EXPECT_EQ(g_lines[1], g_lines[0]);
    EXPECT_EQ(g_lines[2], g_lines[0]);
}
