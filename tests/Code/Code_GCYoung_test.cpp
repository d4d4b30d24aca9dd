// Young collections inside one long script: the objects a script makes are
// collected at its safe points once they pass the young budget, not only at the
// frame step, and whatever the script still reaches comes through them.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// v of a struct (or of the struct in element 0 of an array, or of the struct in
// its member "inner"), or -1 when the collector no longer holds it.
double StructV(const RValue* v)
{
    if (RValue_Kind(*v) == RVK_Array)
    {
        if (!GC_FindArrayOwner(v->pArr) || v->pArr->length < 1) return -1;
        v = &v->pArr->items[0];
    }
    if (RValue_Kind(*v) != RVK_Struct || !GC_FindCollected(v->pObj)) return -1;
    CScriptObject* o = v->pObj;
    if (RValue* inner = o->FindMemberByName("inner"))
    {
        if (RValue_Kind(*inner) != RVK_Struct || !GC_FindCollected(inner->pObj)) return -1;
        o = inner->pObj;
    }
    RValue* x = o->FindMemberByName("v");
    return x && RValue_Kind(*x) == RVK_Number ? x->val : -1;
}

void F_V(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    result = RValue_Real(argc > 0 ? StructV(&args[0]) : -1);
}

// A weak reference to the struct argument, as a struct value.
void F_Weak(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    result = RValue_Undefined();
    if (argc < 1 || RValue_Kind(args[0]) != RVK_Struct) return;
    CWeakRef* ref = CWeakRef::Create(args[0].pObj);
    if (!ref) return;
    result.pObj = ref;
    result.flags = 0;
    result.kind = RVK_Struct;
}

// v of a weak reference's target, -1 once the target is gone.
void F_WeakV(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    result = RValue_Real(-1);
    if (argc < 1 || RValue_Kind(args[0]) != RVK_Struct || !GC_FindCollected(args[0].pObj)) return;
    if (args[0].pObj->m_objectKind != OBJK_WeakRef) return;
    RValue target = RValue_Undefined();
    WeakRef_GetRef(static_cast<CWeakRef*>(args[0].pObj), &target, ARRAY_INDEX_NONE);
    if (RValue_Kind(target) == RVK_Struct) result = RValue_Real(StructV(&target));
}

// The objects the collector holds right now.
void F_Live(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    result = RValue_Real(ObjectTable_Used());
}

// {v: N}, the value on the stack from `push` lines.
std::string MakeStruct(int n)
{
    return "    push.i " + std::to_string(n) + "\n    conv.i.v\n    push.s \"v\"\n    conv.s.v\n"
           "    call.i @@@NewObject@@ 2\n";
}

// n structs {v: i} made in a loop of the running script, each dropped at once
// (or given to `store`, an instruction that pops it).
std::string Garbage(int n, const char* store = "popnull.v")
{
    return "    pushi.e 0\n    pop.v.i local.i\nloop:\n    pushlocal.v i\n    push.i " + std::to_string(n) +
           "\n    set.i.v lt\n    bf done\n    pushlocal.v i\n    push.s \"v\"\n    conv.s.v\n"
           "    call.i @@@NewObject@@ 2\n    " + store + "\n    pushlocal.v i\n    push.e 1\n    add.i.v\n"
           "    pop.v.v local.i\n    b loop\ndone:\n";
}

struct LongScripts : ::testing::Test
{
    void SetUp() override
    {
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = []
        {
            testgame::AddInstanceBuiltin();
            Function_Add("test_v", F_V, 1, false);
            Function_Add("test_weak", F_Weak, 1, false);
            Function_Add("test_weak_v", F_WeakV, 1, false);
            Function_Add("test_live", F_Live, 0, false);
        };
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        g_GCYoungBudgetMin = m_budget;
    }
    static int32_t Collections()
    {
        GCStats s;
        GC_GetStats(&s);
        return s.gcFrame;
    }
    void (*m_saved)() = nullptr;
    const int32_t m_budget = g_GCYoungBudgetMin;
};
// Too long for the stress mode's step at every safe point.
struct LongScriptMemory : LongScripts
{
};
} // namespace

// Each case keeps one struct {v: N} through a long run of garbage, the way a
// script holds things, and reads N back afterwards. The budget is small, so the
// garbage passes it many times over: young collections run inside the script
// (under the stress mode, among its own steps).
TEST_F(LongScripts, WhatTheScriptStillReachesSurvivesItsYoungCollections)
{
    struct Case
    {
        const char* what;
        std::string keep; // leaves nothing on the stack
        std::string read; // pushes one value
        double expected;
    };
    const Case cases[] = {
        {"a local", MakeStruct(1) + "    pop.v.v local.kept\n", "    push.v local.kept\n    call.i test_v 1\n", 1},
        {"a global", MakeStruct(2) + "    pop.v.v global.kept\n", "    push.v global.kept\n    call.i test_v 1\n", 2},
        {"an array element", MakeStruct(3) + "    call.i @@@NewLFLArray@@ 1\n    pop.v.v local.kept\n",
         "    push.v local.kept\n    call.i test_v 1\n", 3},
        {"an instance variable",
         "    push.i 100001\n    conv.i.v\n    push.i 0\n    conv.i.v\n    call.i test_instance 2\n"
         "    popnull.v\n" +
             MakeStruct(4) + "    pop.v.v 100001.kept\n",
         "    push.v 100001.kept\n    call.i test_v 1\n", 4},
        {"a struct member",
         MakeStruct(5) + "    push.s \"inner\"\n    conv.s.v\n    call.i @@@NewObject@@ 2\n    pop.v.v local.kept\n",
         "    push.v local.kept\n    call.i test_v 1\n", 5},
        {"a method bound to it",
         "    push.i @getv\n    conv.i.v\n" + MakeStruct(6) + "    call.i method 2\n    pop.v.v local.kept\n",
         "    push.i -1\n    conv.i.v\n    push.v local.kept\n    call.v 0\n", 6},
        {"a weak reference to a kept struct",
         MakeStruct(7) + "    pop.v.v local.target\n    push.v local.target\n    call.i test_weak 1\n"
                         "    pop.v.v local.kept\n",
         "    push.v local.kept\n    call.i test_weak_v 1\n", 7},
        {"a weak reference to a dropped struct (gone)",
         MakeStruct(8) + "    call.i test_weak 1\n    pop.v.v local.kept\n",
         "    push.v local.kept\n    call.i test_weak_v 1\n", -1},
        {"the value stack across the garbage", MakeStruct(9), "    call.i test_v 1\n", 9},
        {"an argument of a script call", MakeStruct(10) + "    call.i holdarg 1\n    pop.v.v local.kept\n",
         "    push.v local.kept\n", 10},
    };
    g_GCYoungBudgetMin = 64;
    const int garbage = g_GCStress ? 400 : 3000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string src = testgame::Objects(1) + ".code getv\n    push.v self.v\n    ret.v\n.end\n"
                                ".code holdarg args=1\n" + Garbage(garbage) +
                                "    push.v argbuiltin.argument0\n    call.i test_v 1\n    ret.v\n.end\n"
                                ".code main\n" +
                                c.keep + Garbage(garbage) + c.read + "    ret.v\n.end\n";
        testgame::Game g(src);
        ASSERT_TRUE(g.ok()) << g.error();
        GC_CollectAll(); // the budget counts from here
        const int32_t before = Collections();
        RValue r = g.Run("main");
        ASSERT_EQ(RValue_Kind(r), (uint32_t)RVK_Number) << g.OutputText();
        EXPECT_EQ(r.val, c.expected);
        RValue_Free(&r);
        if (!g_GCStress)
        {
            EXPECT_GE(Collections() - before, 2) << "no young collections ran";
        }
    }
}

// Two million structs made in one script, each dropped at once or held by an
// old object (the global struct) until the next replaces it: the collector's
// table and the memory manager's bytes stay within the young budget's reach
// instead of growing with every struct until the frame step.
TEST_F(LongScriptMemory, MemoryStaysBoundedWhileOneScriptMakesTwoMillionStructs)
{
    for (const char* store : {"popnull.v", "pop.v.v global.last"})
    {
        SCOPED_TRACE(store);
        const std::string src = ".code main\n" + Garbage(2000000, store) + "    call.i test_live 0\n    ret.v\n.end\n";
        testgame::Game g(src);
        ASSERT_TRUE(g.ok()) << g.error();
        GC_CollectAll();
        const int64_t bytes = MemoryManager::GetTotal();
        RValue r = g.Run("main");
        ASSERT_EQ(RValue_Kind(r), (uint32_t)RVK_Number) << g.OutputText();
        // What the table held at the script's end: at most a budget of young
        // objects beside what was there before.
        EXPECT_LT(r.val, 2 * g_GCYoungBudgetMin + 1000);
        // The pools never give chunks back: what they hold now is their high-water mark.
        EXPECT_LT(MemoryManager::GetTotal() - bytes, (int64_t)48 << 20);
    }
}

// Structs whose "@@Dispose@@" method counts in a global and adds the v of the
// struct's child, made and dropped one after another. Young collections inside
// the script call no dispose member (script code would run in the middle of the
// script): those structs and their children outlive them, and the frame step's
// collection calls the members afterwards, each finding its child intact.
TEST_F(LongScripts, DisposeMethodsWaitForTheFrameStepAndFindWhatTheirStructsHold)
{
    const int made = g_GCStress ? 300 : 3000;
    const std::string src = R"(
.code ondispose
    push.v global.calls
    push.e 1
    add.i.v
    pop.v.v global.calls
    push.v self.child
    push.v stacktop.v
    push.v global.sum
    add.v.v
    pop.v.v global.sum
    exit.i
.end
.code main
    push.i 0
    pop.v.i global.calls
    push.i 0
    pop.v.i global.sum
    pushi.e 0
    pop.v.i local.i
loop:
    pushlocal.v i
    push.i )" + std::to_string(made) + R"(
    set.i.v lt
    bf done
    pushlocal.v i
    push.s "v"
    conv.s.v
    call.i @@@NewObject@@ 2
    pop.v.v local.s
    push.i 1
    conv.i.v
    push.s "v"
    conv.s.v
    call.i @@@NewObject@@ 2
    push.v local.s
    pop.v.v stacktop.child
    push.i @ondispose
    conv.i.v
    push.v local.s
    call.i method 2
    push.v local.s
    pop.v.v stacktop.@@Dispose@@
    pushlocal.v i
    push.e 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    push.v global.calls
    ret.v
.end
.code report
    push.v global.sum
    push.v global.calls
    sub.v.v
    ret.v
.end
.code calls
    push.v global.calls
    ret.v
.end
)";
    g_GCYoungBudgetMin = 64;
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    GC_CollectAll();
    GC_SetGameStarted(true); // dispose members are called only while a game runs
    const int32_t before = Collections();
    RValue r = g.Run("main");
    ASSERT_EQ(RValue_Kind(r), (uint32_t)RVK_Number) << g.OutputText();
    EXPECT_EQ(r.val, 0) << "a dispose member ran inside the script";
    if (!g_GCStress)
    {
        EXPECT_GE(Collections() - before, 2) << "no young collections ran";
    }
    GC_CollectAll();
    RValue calls = g.Run("calls");
    RValue diff = g.Run("report");
    GC_SetGameStarted(false);
    ASSERT_EQ(RValue_Kind(calls), (uint32_t)RVK_Number);
    EXPECT_GT(calls.val, g_GCStress ? 0 : made / 2);
    ASSERT_EQ(RValue_Kind(diff), (uint32_t)RVK_Number);
    EXPECT_EQ(diff.val, 0) << "a dispose member found its struct's child gone";
}
