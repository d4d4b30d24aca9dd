// The collector: roots, barrier, generations, dispose, weak references, budget,
// the collector thread, teardown and relaunch.
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Support/Support_Various.h"
#include "support/TestGame.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
int64_t g_fakeNow = 0;
int64_t FakeClock()
{
    // Every read costs a microsecond: a step that reads too rarely overruns.
    return g_fakeNow++;
}

struct GCFixture : ::testing::Test
{
    void SetUp() override
    {
        g_pfnGCClock = FakeClock;
        g_fakeNow = 0;
        GC_CollectAll(); // what earlier tests of this process left
        GC_Reset();
    }
    void TearDown() override
    {
        while (GC_RootDepth() > 0)
            GC_PopRoots(1);
        g_GameStarted = false;
        g_pfnGCCallDispose = nullptr;
        g_GCFrameBudget = 100;
        g_GCFreeOnThread = true;
        g_GCStress = false;
        g_GCAutomatic = true;
        GC_CollectAll();
        GC_Reset();
        g_pfnGCClock = Timing_Time;
    }
    static CScriptObject* New() { return CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct); }
    static bool Alive(CScriptObject* o, int32_t slot)
    {
        return ObjectTable_Get(slot) == o && o->m_tableSlot == slot;
    }
};

int32_t g_disposeCalls = 0;
CScriptObject* g_reviveInto = nullptr;
void CountingDispose(CScriptObject* obj, RValue*)
{
    ++g_disposeCalls;
    if (g_reviveInto) g_reviveInto->AddStructById(50, obj, 7);
}
} // namespace

TEST_F(GCFixture, UnreachableStructsDieAndRootedGraphsSurvive)
{
    CScriptObject* root = New();
    GC_PushRoot(root);
    CScriptObject* kept = New();
    root->AddStructById(1, kept, 7);
    CScriptObject* a = New();
    CScriptObject* b = New();
    a->AddStructById(1, b, 7); // a cycle nobody holds
    b->AddStructById(1, a, 7);
    int32_t sa = a->m_tableSlot, sk = kept->m_tableSlot;
    GC_FrameStep(0);
    EXPECT_TRUE(Alive(kept, sk));
    EXPECT_FALSE(ObjectTable_Get(sa) == a && a->m_tableSlot == sa);
    EXPECT_EQ(root->FindMemberById(1)->pObj, kept);
    GCStats st;
    GC_GetStats(&st);
    EXPECT_GE(st.objectsTouched, 2);
    EXPECT_EQ(st.objectsCollected, 2);
    EXPECT_EQ(st.numGenerations, 5);
    EXPECT_GE(st.gcFrame, 1);
}

TEST_F(GCFixture, OldToYoungThroughTheBarrierKeepsTheYoungAlive)
{
    CScriptObject* old = New();
    GC_AddRoot(old);
    old->m_generation = 3;
    GC_NoteSlotInGeneration(old);
    CScriptObject* young = New();
    CScriptObject* unbarriered = New();
    old->AddStructById(1, young, 7); // runs the barrier
    RValue* raw = old->GetOrAddMemberById(2);
    raw->pObj = unbarriered; // a store that skips the barrier: the fault it guards against
    raw->kind = RVK_Struct;
    int32_t sy = young->m_tableSlot, su = unbarriered->m_tableSlot;
    GC_RemoveRoot(old); // a young collection does not trace the old object itself
    GC_FrameStep(0);
    EXPECT_TRUE(Alive(young, sy));
    EXPECT_NE(young->m_flags & OBJF_REMEMBERED, 0u);
    EXPECT_FALSE(ObjectTable_Get(su) == unbarriered);
    raw->kind = RVK_Undefined;
    GCGenerationStats g0;
    GC_GetGenerationStats(0, &g0);
    EXPECT_GE(g0.rememberedCount, 1);
}

TEST_F(GCFixture, DisposeRunsOnceAndRevivedObjectsSurvive)
{
    g_GameStarted = true;
    g_pfnGCCallDispose = CountingDispose;
    g_disposeCalls = 0;
    int32_t id = Variable_FindOrAddSlot("@@Dispose@@");
    ASSERT_GE(id, 0);
    CScriptObject* keeper = New();
    GC_AddRoot(keeper);
    g_reviveInto = keeper;
    CScriptObject* method = New();
    CScriptObject* dying = New();
    dying->AddStructById(id, method, 7);
    int32_t slot = dying->m_tableSlot;
    GC_FrameStep(0); // disposal ran: the collection restarts
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_NE(dying->m_flags & OBJF_DISPOSED, 0u);
    GC_FrameStep(-1);
    GC_FrameStep(0);
    EXPECT_EQ(g_disposeCalls, 1); // revived, not disposed again
    EXPECT_EQ(ObjectTable_Get(dying->m_tableSlot), dying);
    (void)slot;

    // Dropped for good: disposed again (it was found alive in between) and freed.
    g_reviveInto = nullptr;
    keeper->GetOrAddMemberById(50)->kind = RVK_Undefined;
    GC_CollectAll();
    EXPECT_EQ(g_disposeCalls, 2);
    EXPECT_EQ(dying->m_tableSlot, -1);
}

TEST_F(GCFixture, WeakReferenceClearsWhenItsTargetIsCollected)
{
    CScriptObject* holder = New();
    GC_AddRoot(holder);
    CScriptObject* target = New();
    CScriptObject* kept = New();
    CWeakRef* ref = CWeakRef::Create(target);
    CWeakRef* ref2 = CWeakRef::Create(kept);
    holder->AddStructById(1, ref, 7);
    holder->AddStructById(2, kept, 7);
    GC_FrameStep(0);
    EXPECT_EQ(ref->m_target, nullptr); // the weak reference alone does not keep it
    EXPECT_GE(ref->m_tableSlot, 0);
    EXPECT_EQ(ref2->m_target, kept); // reached through its live target
    EXPECT_GE(ref2->m_tableSlot, 0);
    RValue out = RValue_Undefined();
    WeakRef_GetRef(ref, &out, ARRAY_INDEX_NONE);
    EXPECT_EQ(out.kind, RVK_Undefined);
}

TEST_F(GCFixture, FrameStepKeepsToItsBudgetOnAFakeClock)
{
    g_GCFrameBudget = 100;
    CScriptObject* root = New();
    GC_AddRoot(root);
    CScriptObject* prev = root;
    for (int i = 0; i < 20000; ++i)
    {
        CScriptObject* o = New();
        prev->AddStructById(1, o, 7);
        prev = o;
    }
    int32_t tail = prev->m_tableSlot;
    int steps = 0;
    GCStats st;
    do
    {
        int64_t before = g_fakeNow;
        GC_FrameStep(-1);
        ++steps;
        GC_GetStats(&st);
        // One clock read per 32 objects: a step ends within one interval of its budget.
        EXPECT_LE(g_fakeNow - before, 100 + 8) << "step " << steps;
    } while (st.state != 0 && steps < 10000);
    EXPECT_GT(steps, 1);
    EXPECT_TRUE(Alive(prev, tail));
    EXPECT_GE(st.gcFrame, 1);
}

TEST_F(GCFixture, ObjectMadeDuringAnUnfinishedCollectionIsSpared)
{
    g_GCFrameBudget = 1;
    CScriptObject* root = New();
    GC_AddRoot(root);
    CScriptObject* prev = root;
    for (int i = 0; i < 2000; ++i)
    {
        CScriptObject* o = New();
        prev->AddStructById(1, o, 7);
        prev = o;
    }
    GC_FrameStep(-1);
    GCStats st;
    GC_GetStats(&st);
    ASSERT_EQ(st.state, 1);
    CScriptObject* fresh = New();
    int32_t slot = fresh->m_tableSlot;
    for (int i = 0; i < 10000 && st.state != 0; ++i)
    {
        GC_FrameStep(-1);
        GC_GetStats(&st);
    }
    ASSERT_EQ(st.state, 0);
    EXPECT_TRUE(Alive(fresh, slot));
    g_GCFrameBudget = 100000;
    GC_FrameStep(0);
    EXPECT_FALSE(Alive(fresh, slot));
}

TEST_F(GCFixture, TableGrowsBySlotsTimesThreeHalves)
{
    std::vector<CScriptObject*> objs;
    int32_t size = ObjectTable_Size();
    while (ObjectTable_Used() < size)
        objs.push_back(New());
    EXPECT_EQ(ObjectTable_Size(), size);
    objs.push_back(New());
    EXPECT_EQ(ObjectTable_Size(), (size * 3 + 3) / 2);
    for (CScriptObject* o : objs)
        GC_FreeObject(o, 0);
}

TEST_F(GCFixture, StressSwitchCollectsBeforeEveryAllocation)
{
    CScriptObject* root = New();
    GC_AddRoot(root);
    CScriptObject* kept = New();
    root->AddStructById(1, kept, 7);
    New(); // nobody holds it
    int32_t recycled = ScriptObject_RecycledCount(OBJK_Struct);
    g_GCStress = true;
    RValue a = RValue_Undefined();
    RValue x = RValue_Real(1);
    Array_SetIndexed(&a, &x, nullptr, 0); // the array's owner is an allocation
    g_GCStress = false;
    EXPECT_EQ(ScriptObject_RecycledCount(OBJK_Struct), recycled + 1);
    EXPECT_EQ(root->FindMemberById(1)->pObj, kept);
    EXPECT_GE(kept->m_tableSlot, 0);
}

TEST_F(GCFixture, CollectorThreadFreesWhatTheSweepHandsOver)
{
    GC_StartThread();
    ASSERT_TRUE(GC_ThreadRunning());
    int32_t passes = GC_ThreadPasses();
    int32_t arrays = RefArray_LiveCount();
    for (int i = 0; i < 100; ++i)
    {
        CScriptObject* o = New();
        o->AddStringById(1, "released on the main thread", 7);
        RValue arr = RValue_Undefined();
        Array_SetIndexed(&arr, o->FindMemberById(1), nullptr, 2);
        o->AddValueById(2, &arr, 7);
        RValue_Free(&arr);
    }
    int32_t recycled = ScriptObject_RecycledCount(OBJK_Struct);
    GC_FrameStep(-1);
    GC_FrameStep(-1);
    GC_WaitForThread();
    EXPECT_GT(GC_ThreadPasses(), passes);
    GC_ProcessDeferred();
    EXPECT_GE(ScriptObject_RecycledCount(OBJK_Struct), recycled + 100);
    EXPECT_EQ(RefArray_LiveCount(), arrays);
}

// Teardown and a second start of a game in the same process: the leak check
// catches objects the unload leaves behind.
TEST(GCGame, GameObjectsDieWithTheGameAndASecondStartWorks)
{
    const char* src = R"(
.code main
    push.s "kept"
    pop.v.s global.b
    push.i 7
    push.i 4
    pop.v.i global.a!immtarget
    push.v global.b
    ret.v
.end
.code again
    push.i 4
    push.v global.a!immtarget
    ret.v
.end
)";
    for (int run = 0; run < 2; ++run)
    {
        testgame::Game g(src);
        ASSERT_TRUE(g.ok()) << g.error();
        RValue r = g.Run("main");
        EXPECT_EQ(testgame::Text(r), "kept");
        RValue_Free(&r);
        GC_FrameStep(4); // the global holds the array
        GC_FrameStep(-1);
        RValue r2 = g.Run("again");
        EXPECT_EQ(RValue_Kind(r2), RVK_Number);
        EXPECT_EQ(r2.val, 7);
        EXPECT_GE(RefArray_LiveCount(), 1);
    }
    EXPECT_EQ(RefArray_LiveCount(), 0);
}
