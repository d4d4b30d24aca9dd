// The collector: roots, barrier, generations, dispose, weak references, budget,
// the collector thread, teardown and relaunch.
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Instance/Instance.h"
#include "Files/Runner/Runner_Main.h"
#include "Host/Host_Clock.h"
#include "Platform/Support_Various.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Every read of the fake clock costs a microsecond: a step that reads too rarely overruns.
int64_t Now()
{
    return HostClock_NowMicros();
}

struct GCFixture : ::testing::Test
{
    void SetUp() override
    {
        HostClock_UseFake(0);
        HostClock_SetReadCost(1);
        GC_CollectAll(); // what earlier tests of this process left
        GC_Reset();
    }
    void TearDown() override
    {
        while (GC_RootDepth() > 0)
            GC_PopRoots(1);
        GC_SetGameStarted(false);
        g_GCFrameBudget = 100;
        g_GCFreeOnThread = true;
        g_GCStress = 0;
        g_GCStressAbort = false;
        g_GCAutomatic = true;
        GC_CollectAll();
        GC_Reset();
        HostClock_UseReal();
    }
    static CScriptObject* New() { return CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct); }
    static bool Alive(CScriptObject* o, int32_t slot)
    {
        return ObjectTable_Get(slot) == o && o->m_tableSlot == slot;
    }
};

int32_t g_disposeCalls = 0;
CScriptObject* g_reviveInto = nullptr;
void CountingDispose(RValue&, CScriptObject* self, CScriptObject*, int32_t, RValue*)
{
    ++g_disposeCalls;
    if (g_reviveInto) g_reviveInto->AddStructById(50, self, 7);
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

// The barrier files the old holder, not what it holds: a young collection traces
// the holder from generation 0's set. An old object whose store skipped the
// barrier is in no set, and its young child is lost (the fault it guards against).
TEST_F(GCFixture, OldToYoungThroughTheBarrierKeepsTheYoungAlive)
{
    CScriptObject* old = New();
    CScriptObject* other = New();
    for (CScriptObject* o : {old, other})
    {
        GC_AddRoot(o);
        o->m_generation = 3;
        GC_NoteSlotInGeneration(o);
    }
    CScriptObject* young = New();
    CScriptObject* unbarriered = New();
    old->AddStructById(1, young, 7); // runs the barrier
    RValue* raw = other->GetOrAddMemberById(2);
    raw->pObj = unbarriered; // a store that skips the barrier
    raw->kind = RVK_Struct;
    int32_t sy = young->m_tableSlot, su = unbarriered->m_tableSlot;
    for (CScriptObject* o : {old, other})
        GC_RemoveRoot(o); // a young collection does not trace old objects themselves
    GC_FrameStep(0);
    EXPECT_TRUE(Alive(young, sy));
    EXPECT_NE(old->m_flags & OBJF_REMEMBERED_GEN0, 0u);
    EXPECT_EQ(young->m_flags & OBJF_REMEMBERED, 0u);
    EXPECT_FALSE(ObjectTable_Get(su) == unbarriered);
    raw->kind = RVK_Undefined;
    GCGenerationStats g0;
    GC_GetGenerationStats(0, &g0);
    EXPECT_EQ(g0.rememberedCount, 1);
}

// What an old holder held and let go of dies in the next young collection (a
// remembered child would live on until its holder's generation is collected),
// and the holder, once it holds nothing young, leaves the set.
TEST_F(GCFixture, YoungCollectionsFreeWhatOldHoldersLetGoOf)
{
    g_GCFreeOnThread = false;
    CScriptObject* old = New();
    GC_AddRoot(old);
    old->m_generation = 3;
    GC_NoteSlotInGeneration(old);
    std::vector<std::pair<CScriptObject*, int32_t>> dropped;
    for (int i = 0; i < 100; ++i)
    {
        CScriptObject* young = New();
        dropped.push_back({young, young->m_tableSlot});
        old->AddStructById(1, young, 7); // the one before is dropped
    }
    CScriptObject* last = dropped.back().first;
    dropped.pop_back();
    GC_FrameStep(0);
    for (auto& [o, slot] : dropped)
        EXPECT_FALSE(Alive(o, slot));
    EXPECT_EQ(ObjectTable_Get(last->m_tableSlot), last);
    EXPECT_NE(old->m_flags & OBJF_REMEMBERED_GEN0, 0u);
    EXPECT_EQ(GC_CheckGenerations(), 0);
    // A promotion of the last one to generation 1 carries the holder's entry up
    // with it; once the holder is let go of that, it leaves the sets.
    GC_FrameStep(2);
    ASSERT_EQ(last->m_generation, 1);
    GC_FrameStep(0);
    EXPECT_EQ(old->m_flags & OBJF_REMEMBERED, OBJF_REMEMBERED_GEN0 << 1);
    EXPECT_EQ(GC_CheckGenerations(), 0);
    old->FindMemberById(1)->kind = RVK_Undefined;
    GC_FrameStep(1);
    EXPECT_EQ(old->m_flags & OBJF_REMEMBERED, 0u);
    GC_RemoveRoot(old);
}

// Objects that outlive a reset keep their generations: the reset's emptied
// remembered sets must be refilled from their references.
TEST_F(GCFixture, ReferencesBetweenObjectsThatOutliveAResetStayRemembered)
{
    CScriptObject* old = New();
    GC_AddRoot(old);
    old->m_generation = 3;
    GC_NoteSlotInGeneration(old);
    CScriptObject* young = New();
    old->AddStructById(1, young, 7);
    GC_Reset();
    EXPECT_EQ(GC_CheckGenerations(), 0);
    GC_RemoveRoot(old); // a young collection does not trace the old object itself
    const int32_t slot = young->m_tableSlot;
    GC_FrameStep(0);
    EXPECT_TRUE(Alive(young, slot));
}

// Young collections once every object is old: the root set is counted, not
// walked (a root another source also holds counts once), and as soon as a young
// object exists the roots are traced again, so one a root holds without the
// barrier (roots need none) survives.
// Old instance roots are old objects to a young collection: not walked (nor
// counted), and what they are given later is found through the barrier's
// remembered sets, also once a promotion has moved them up a generation.
TEST_F(GCFixture, YoungCollectionsLeaveOldInstanceRootsUnwalkedAndFindWhatTheyHoldThroughTheBarrier)
{
    // Instances of no object, as the layer scripts' own.
    CScriptObject* roots[3] = {new CInstance(0, -1, false, 0, 0), new CInstance(0, -1, false, 0, 0),
                               new CInstance(0, -1, false, 0, 0)};
    for (CScriptObject* o : roots)
        GC_AddRoot(o);
    // Each full collection promotes one generation and rebuilds the ranges.
    GC_FrameStep(3);
    GC_FrameStep(3);
    for (CScriptObject* o : roots)
        ASSERT_EQ(o->m_generation, 2);
    GCStats full;
    GC_GetStats(&full);
    for (int32_t g : {0, 1})
    {
        GC_FrameStep(g);
        GCStats young;
        GC_GetStats(&young);
        EXPECT_EQ(young.generationCollected, g);
        EXPECT_LE(young.objectsTouched, full.objectsTouched - 3) << "generation " << g;
        EXPECT_EQ(young.objectsCollected, 0);
    }
    CScriptObject* held = New();
    CScriptObject* garbage = New();
    RValue* cell = roots[0]->GetOrAddMemberById(3);
    cell->pObj = held;
    cell->kind = RVK_Struct;
    GC_WriteBarrier(roots[0], held);
    const int32_t sh = held->m_tableSlot, sg = garbage->m_tableSlot;
    GC_FrameStep(0);
    EXPECT_TRUE(Alive(held, sh));
    EXPECT_FALSE(ObjectTable_Get(sg) == garbage);
    EXPECT_EQ(GC_CheckGenerations(), 0);
    // A promotion carries a root into the next generation's list: still a root
    // to the collections that cover it.
    GC_FrameStep(3);
    GC_FrameStep(4);
    EXPECT_EQ(roots[0]->m_generation, 3);
    EXPECT_TRUE(Alive(held, held->m_tableSlot));
    EXPECT_EQ(GC_CheckGenerations(), 0);
    GC_FrameStep(1);
    EXPECT_TRUE(Alive(held, held->m_tableSlot));
    cell->kind = RVK_Undefined;
    for (CScriptObject* o : roots)
        GC_RemoveRoot(o);
}

// Instances let go of in an old generation (a room ending) are old garbage with
// no allocation to follow: the young collections after it see to it that their
// generation is collected.
TEST_F(GCFixture, OldInstancesLetGoOfAreCollectedWithoutAllocationsToFollow)
{
    std::vector<CScriptObject*> roots;
    for (int i = 0; i < 300; ++i)
    {
        roots.push_back(new CInstance(0, -1, false, 0, 0));
        GC_AddRoot(roots.back());
    }
    GC_FrameStep(3);
    GC_FrameStep(3);
    ASSERT_EQ(roots[0]->m_generation, 2);
    const int32_t held = ObjectTable_Used();
    for (CScriptObject* o : roots)
        GC_RemoveRoot(o);
    g_GCFreeOnThread = false;
    for (int i = 0; i < 3; ++i)
        GC_FrameStep(-1);
    EXPECT_LE(ObjectTable_Used(), held - 300);
}

TEST_F(GCFixture, DisposeRunsOnceAndRevivedObjectsSurvive)
{
    g_disposeCalls = 0;
    int32_t id = Variable_FindOrAddSlot("@@Dispose@@");
    ASSERT_GE(id, 0);
    GC_SetGameStarted(true);
    CScriptObject* keeper = New();
    GC_AddRoot(keeper);
    g_reviveInto = keeper;
    CScriptObject* method = Function_CreateObject(CountingDispose, 0, 0);
    GC_PushRoot(method); // until dying holds it (the stress switch collects in New)
    CScriptObject* dying = New();
    dying->AddStructById(id, method, 7);
    GC_PopRoots(1);
    int32_t slot = dying->m_tableSlot;
    GC_FrameStep(0); // disposal ran: the collection restarts
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_NE(dying->m_flags & OBJF_DISPOSED, 0u);
    GC_FrameStep(-1);
    GC_FrameStep(0);
    EXPECT_EQ(g_disposeCalls, 1); // revived, not disposed again
    EXPECT_EQ(ObjectTable_Get(dying->m_tableSlot), dying);
    (void)slot;

    // Dropped for good: freed without a second dispose call, though it was
    // found alive in between (dispose runs at most once per object).
    g_reviveInto = nullptr;
    keeper->GetOrAddMemberById(50)->kind = RVK_Undefined;
    GC_CollectAll();
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_EQ(dying->m_tableSlot, -1);
}

namespace
{
std::vector<std::string> g_nativeDisposed; // the "name" member each call saw on its self
void NativeDispose(RValue&, CScriptObject* self, CScriptObject* other, int32_t argc, RValue*)
{
    RValue* name = self == other && argc == 0 ? self->FindMemberById(61) : nullptr;
    g_nativeDisposed.push_back(name && RValue_Kind(*name) == RVK_String ? testgame::Text(*name) : "?");
}
} // namespace

// An object whose "dispose" member is a native function waits whole on the
// pending-dispose list of the pass that frees it, has the routine called on the
// main thread once, and is freed after.
TEST_F(GCFixture, NativeDisposeMembersRunFromThePendingListOnce)
{
    const int32_t id = Variable_FindOrAddSlot("dispose");
    ASSERT_GE(id, 0);
    struct Case
    {
        const char* name;
        bool started;
        bool forced; // a forced collection frees at once, without the thread
        std::vector<std::string> expect;
    } cases[] = {
        {"thread", true, false, {"it"}},
        {"forced", true, true, {"it"}},
        {"no game", false, false, {}},
    };
    GC_StartThread();
    ASSERT_TRUE(GC_ThreadRunning());
    for (const Case& c : cases)
    {
        g_nativeDisposed.clear();
        GC_SetGameStarted(c.started);
        CScriptObject* fn = Function_CreateObject(NativeDispose, 0, 0);
        GC_PushRoot(fn); // until o holds it (the stress switch collects in New)
        CScriptObject* o = New();
        o->AddStructById(id, fn, 7);
        GC_PopRoots(1);
        o->AddStringById(61, "it", 7);
        int32_t slot = o->m_tableSlot;
        if (c.forced)
            GC_FrameStep(0);
        else
        {
            GCStats st;
            int steps = 0;
            do
            {
                GC_FrameStep(-1);
                GC_GetStats(&st);
            } while (st.state != 0 && ++steps < 1000);
        }
        GC_CollectAll(); // waits for the thread and runs what is pending
        EXPECT_EQ(g_nativeDisposed, c.expect) << c.name;
        EXPECT_NE(ObjectTable_Get(slot), o) << c.name;
        GC_CollectAll(); // freed for good: no second call
        EXPECT_EQ(g_nativeDisposed, c.expect) << c.name;
    }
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
        int64_t before = Now();
        GC_FrameStep(-1);
        ++steps;
        GC_GetStats(&st);
        // One clock read per 32 objects: a step ends within one interval of its budget.
        EXPECT_LE(Now() - before, 100 + 8 + 1) << "step " << steps;
    } while (st.state != 0 && steps < 10000);
    EXPECT_GT(steps, 1);
    EXPECT_TRUE(Alive(prev, tail));
    EXPECT_GE(st.gcFrame, 1);
}

// Steps until the state is `want` (or the collection has finished); the steps taken.
static int StepUntil(int32_t want, int limit = 100000)
{
    int steps = 0;
    while (GC_GetState() != want && steps < limit)
    {
        GC_FrameStep(-1);
        ++steps;
        if (GC_GetState() == 0) break;
    }
    return steps;
}

namespace
{
// A root holding an array of n structs {v: i} in member 1; the array.
RefArray* HeldArray(CScriptObject* root, int n)
{
    RValue v = RValue_Undefined();
    RefArray* a = Array_NewResult(v);
    root->AddValueById(1, &v, 7);
    RValue_Free(&v);
    for (int i = 0; i < n; ++i)
    {
        CScriptObject* o = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
        o->AddRealById(1, (double)i, 7);
        RValue e = Struct_Value(o);
        Array_Put(a, i, &e);
    }
    return a;
}

// The values v of the array's structs that are still the collector's, in order.
std::vector<double> HeldValues(RefArray* a)
{
    std::vector<double> out;
    for (int32_t i = 0; i < a->length; ++i)
    {
        const RValue& e = a->items[i];
        CScriptObject* o = RValue_Kind(e) == RVK_Struct ? GC_FindCollected(e.pObj) : nullptr;
        RValue* v = o ? o->FindMemberById(1) : nullptr;
        out.push_back(v ? v->val : -1);
    }
    return out;
}
} // namespace

// A long array is marked a slice at a time over several steps. Elements moved
// from the part not yet marked into the part already marked (a deletion at the
// front, as array_delete does it) are all queued when the mover says so, and a
// struct stored into the marked part comes through the barrier.
TEST_F(GCFixture, LongArraysAreMarkedASliceAtATimeAndElementsMovedMeanwhileSurvive)
{
    g_GCFreeOnThread = false;
    g_GCFrameBudget = 1; // a few units a step (the fake clock moves on at every read)
    constexpr int kLength = 5000;
    CScriptObject* root = New();
    GC_AddRoot(root);
    RefArray* a = HeldArray(root, kLength);
    CScriptObject* owner = a->owner;
    bool sliced = false;
    for (int i = 0; i < 100000 && !sliced; ++i)
    {
        GC_FrameStep(-1);
        sliced = (owner->m_flags & OBJF_SLICED) != 0;
    }
    ASSERT_TRUE(sliced) << "the array was marked whole";
    // A few slices on (each step takes about one), then element 0 (marked) goes
    // and the rest move down one, across the slices' cursor.
    for (int i = 0; i < 40; ++i)
        GC_FrameStep(-1);
    ASSERT_NE(owner->m_flags & OBJF_SLICED, 0u);
    RValue_Free(&a->items[0]);
    memmove(a->items, a->items + 1, sizeof(RValue) * (size_t)(kLength - 1));
    a->items[kLength - 1] = RValue_Real(0);
    a->length = kLength - 1;
    GC_ArrayMoved(owner);
    CScriptObject* late = New();
    late->AddRealById(1, -7, 7);
    RValue lateValue = Struct_Value(late);
    Array_Put(a, 0, &lateValue);
    StepUntil(0, 1000000);
    ASSERT_EQ(GC_GetState(), 0);
    EXPECT_EQ(owner->m_flags & OBJF_SLICED, 0u);
    g_GCFrameBudget = 100000;
    for (int32_t g : {4, 0})
    {
        GC_FrameStep(g);
        std::vector<double> values = HeldValues(a);
        ASSERT_EQ((int)values.size(), kLength - 1);
        EXPECT_EQ(values[0], -7) << "generation " << g;
        for (int i = 1; i < kLength - 1; ++i)
            ASSERT_EQ(values[i], i + 1) << "element " << i << ", generation " << g;
    }
    EXPECT_EQ(GC_CheckGenerations(), 0);
    GC_RemoveRoot(root);
}

// An old long array traced from the remembered sets a slice at a time: a young
// struct stored into a slice already traced keeps it filed (its slices no
// longer see anything young), so the next young collection still finds it.
TEST_F(GCFixture, AnOldLongArrayTracedInSlicesStaysRememberedForWhatIsStoredBehindTheSlices)
{
    g_GCFreeOnThread = false;
    g_GCTouchedRule = false;
    constexpr int kLength = 3000;
    CScriptObject* root = New();
    GC_AddRoot(root);
    RefArray* a = HeldArray(root, kLength);
    CScriptObject* owner = a->owner;
    GC_FrameStep(3);
    GC_FrameStep(3);
    ASSERT_EQ(owner->m_generation, 2);
    ASSERT_EQ(owner->m_flags & OBJF_REMEMBERED, 0u);
    CScriptObject* young = New();
    RValue youngValue = Struct_Value(young);
    Array_Put(a, kLength - 1, &youngValue); // only the last slice holds something young
    ASSERT_NE(owner->m_flags & OBJF_REMEMBERED_GEN0, 0u);
    g_GCFrameBudget = 1;
    GC_Collect(0);
    for (int i = 0; i < 100000 && !(owner->m_flags & OBJF_SLICED); ++i)
        GC_FrameStep(-1);
    ASSERT_NE(owner->m_flags & OBJF_SLICED, 0u);
    a->items[kLength - 1] = RValue_Real(0); // the young one let go of (a number needs no release)
    CScriptObject* behind = New();
    behind->AddRealById(1, -2, 7);
    RValue behindValue = Struct_Value(behind);
    Array_Put(a, 0, &behindValue);
    StepUntil(0, 1000000);
    ASSERT_EQ(GC_GetState(), 0);
    EXPECT_NE(owner->m_flags & OBJF_REMEMBERED_GEN0, 0u);
    EXPECT_EQ(GC_CheckGenerations(), 0);
    g_GCFrameBudget = 100000;
    GC_FrameStep(0);
    EXPECT_EQ(HeldValues(a)[0], -2);
    g_GCTouchedRule = true;
    GC_RemoveRoot(root);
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

TEST_F(GCFixture, SweepReleaseAndCompactionSpreadOverStepsAndDyingTargetsReadAsGone)
{
    g_GCFrameBudget = 100;
    g_GCFreeOnThread = false;
    CScriptObject* root = New();
    GC_AddRoot(root);
    CScriptObject* prev = root;
    std::vector<std::pair<CScriptObject*, int32_t>> dead;
    for (int i = 0; i < 8000; ++i)
    {
        CScriptObject* o = New();
        prev->AddStructById(1, o, 7);
        prev = o;
        CScriptObject* d = New();
        dead.push_back({d, d->m_tableSlot});
    }
    CScriptObject* target = dead[0].first;
    CWeakRef* ref = CWeakRef::Create(target);
    root->AddStructById(2, ref, 7);
    int32_t tail = prev->m_tableSlot;

    int phaseSteps[6] = {};
    bool sawDying = false;
    GC_FrameStep(-1);
    ASSERT_EQ(GC_GetState(), 1);
    for (int i = 0; i < 100000 && GC_GetState() != 0; ++i)
    {
        int32_t before = GC_GetState();
        int64_t t0 = Now();
        GC_FrameStep(-1);
        EXPECT_LE(Now() - t0, 100 + 8 + 1);
        ++phaseSteps[before];
        if (GC_GetState() >= 3 && (target->m_flags & OBJF_DYING))
        {
            // Found dead, not released yet: the weak reference no longer hands it out.
            EXPECT_GE(target->m_tableSlot, 0);
            RValue out = RValue_Undefined();
            WeakRef_GetRef(ref, &out, ARRAY_INDEX_NONE);
            EXPECT_EQ(out.kind, RVK_Undefined);
            sawDying = true;
        }
    }
    ASSERT_EQ(GC_GetState(), 0);
    EXPECT_TRUE(sawDying);
    EXPECT_GE(phaseSteps[3], 2) << "the sweep took one step";
    for (auto& [o, slot] : dead)
        EXPECT_FALSE(ObjectTable_Get(slot) == o && o->m_tableSlot == slot);
    EXPECT_EQ(ref->m_target, nullptr);
    // The chain survived; the compaction may have moved it down.
    EXPECT_EQ(ObjectTable_Get(prev->m_tableSlot), prev);
    EXPECT_LE(prev->m_tableSlot, tail);
}

TEST_F(GCFixture, NativeFreeOfADyingObjectAndAllocationDuringCompactionStaySound)
{
    g_GCFrameBudget = 40;
    g_GCFreeOnThread = false;
    CScriptObject* old = New();
    GC_AddRoot(old);
    CScriptObject* prev = old;
    CScriptObject* doomed = nullptr; // the lowest dead slot: released last
    for (int i = 0; i < 6000; ++i)
    {
        CScriptObject* o = New();
        prev->AddStructById(1, o, 7);
        prev = o;
        CScriptObject* garbage = New(); // between the live ones: holes to close
        if (!doomed) doomed = garbage;
    }
    GC_Collect(2); // a collection that ages: promotion and compaction
    StepUntil(4);
    ASSERT_EQ(GC_GetState(), 4);
    ASSERT_NE(doomed->m_flags & OBJF_DYING, 0u);
    // Native code frees it between the sweep and its release; the block is reused
    // at once. The release must skip the stale entry.
    GC_FreeObject(doomed, 0);
    CScriptObject* reuse = New();
    EXPECT_EQ(reuse, doomed);
    old->AddStructById(2, reuse, 7);

    StepUntil(5);
    ASSERT_EQ(GC_GetState(), 5);
    // Made while the compaction runs, held only by an old object through the
    // barrier: not promoted, kept by the remembered set.
    CScriptObject* late = New();
    old->AddStructById(3, late, 7);
    StepUntil(0);
    ASSERT_EQ(GC_GetState(), 0);
    EXPECT_EQ(late->m_generation, 0);
    EXPECT_GE(old->m_generation, 1);
    EXPECT_GE(reuse->m_generation, 1) << "made before the ageing: promoted with the others";
    int32_t lateSlot = late->m_tableSlot, reuseSlot = reuse->m_tableSlot;
    GC_FrameStep(0);
    GC_FrameStep(1);
    EXPECT_TRUE(Alive(late, lateSlot));
    EXPECT_TRUE(Alive(reuse, reuseSlot));
    EXPECT_EQ(old->FindMemberById(3)->pObj, late);
    EXPECT_EQ(ObjectTable_Get(prev->m_tableSlot), prev);
}

// A compaction that promotes runs over several steps. A young holder it has not
// reached yet gains a reference to an object made meanwhile; once promoted, the
// holder is older than what it holds, and a young collection must keep that.
TEST_F(GCFixture, StoreIntoAHolderNotYetPromotedByARunningCompactionIsRemembered)
{
    g_GCFrameBudget = 40;
    g_GCFreeOnThread = false;
    CScriptObject* root = New();
    GC_AddRoot(root);
    CScriptObject* prev = root;
    for (int i = 0; i < 6000; ++i)
    {
        CScriptObject* o = New();
        prev->AddStructById(1, o, 7);
        prev = o;
        New(); // garbage between the live ones: holes to close
    }
    CScriptObject* holder = New(); // the highest slot: reached last
    root->AddStructById(2, holder, 7);
    GC_Collect(2);
    StepUntil(5);
    ASSERT_EQ(GC_GetState(), 5);
    ASSERT_EQ(holder->m_generation, 0) << "the compaction reached the holder in its first step";
    CScriptObject* late = New();
    holder->AddStructById(1, late, 7);
    StepUntil(0);
    ASSERT_EQ(GC_GetState(), 0);
    ASSERT_EQ(holder->m_generation, 1);
    EXPECT_EQ(late->m_generation, 0);
    EXPECT_EQ(GC_CheckGenerations(), 0);
    int32_t slot = late->m_tableSlot;
    GC_FrameStep(0);
    EXPECT_TRUE(Alive(late, slot));
    EXPECT_EQ(holder->FindMemberById(1)->pObj, late);
}

// The stress mode steps the collector at every allocation, a drawn number of
// work units at a time, and checks the generations around each step: holders
// replaced and filled while collections of every generation run (compactions that
// promote among them) never leave an old-to-young reference unremembered, and
// every child stays readable.
TEST_F(GCFixture, StressModeFillingHoldersDuringCollectionsKeepsTheGenerationsExact)
{
    g_GCFreeOnThread = false;
    constexpr int kHolders = 60;
    CScriptObject* root = New();
    GC_AddRoot(root);
    for (int k = 0; k < kHolders; ++k)
        root->AddStructById(k + 1, New(), 7);
    const int32_t failures = GC_StressFailures();
    GC_StressSeed(12345);
    g_GCStressAbort = false;
    g_GCStress = 1;
    uint32_t pick = 1;
    for (int i = 0; i < 4000 && g_GCStress; ++i)
    {
        pick = pick * 1103515245u + 12345u;
        const int k = (int)((pick >> 16) % kHolders);
        if (i % 7 == 0)
            root->AddStructById(k + 1, New(), 7);
        else
        {
            CScriptObject* child = New();
            child->AddRealById(1, (double)i, 7);
            root->FindMemberById(k + 1)->pObj->AddStructById(2 + i % 3, child, 7);
        }
    }
    g_GCStress = 0;
    EXPECT_EQ(GC_StressFailures(), failures);
    EXPECT_EQ(GC_CheckGenerations(), 0);
    for (int k = 0; k < kHolders; ++k)
    {
        CScriptObject* h = root->FindMemberById(k + 1)->pObj;
        ASSERT_EQ(GC_FindCollected(h), h);
        for (int m = 2; m < 5; ++m)
            if (RValue* v = h->FindMemberById(m))
            {
                ASSERT_EQ(GC_FindCollected(v->pObj), v->pObj) << "holder " << k << " member " << m;
                EXPECT_EQ(RValue_Kind(*v->pObj->FindMemberById(1)), RVK_Number);
            }
    }
}

// A value read from its binary form makes its arrays one after another, each an
// allocation: under the stress mode the outer array ages while its element
// arrays are still being made, and each must be reported to the barrier.
TEST_F(GCFixture, ArraysReadFromTheirBinaryFormKeepTheGenerationsExactUnderStress)
{
    g_GCFreeOnThread = false;
    RValue nested = RValue_Undefined();
    for (int i = 0; i < 60; ++i)
    {
        RValue inner = RValue_Undefined(), x = RValue_Real(i);
        Array_SetIndexed(&inner, &x, nullptr, 0);
        Array_SetIndexed(&nested, &inner, nullptr, i);
        RValue_Free(&inner);
    }
    IBuffer buffer;
    RValue_WriteBinary(&nested, &buffer);
    RValue_Free(&nested);
    buffer.Seek(0);
    CScriptObject* holder = New();
    GC_AddRoot(holder);
    RValue* cell = holder->GetOrAddMemberById(1);
    const int32_t failures = GC_StressFailures();
    GC_StressSeed(3);
    g_GCStress = 1;
    RValue_ReadBinary(cell, &buffer);
    for (int i = 0; i < 200 && g_GCStress; ++i)
        New(); // collections of every generation go on
    g_GCStress = 0;
    EXPECT_EQ(GC_StressFailures(), failures);
    cell = holder->FindMemberById(1);
    ASSERT_EQ(RValue_Kind(*cell), RVK_Array);
    ASSERT_EQ(cell->pArr->length, 60);
    for (int i = 0; i < 60; ++i)
    {
        const RValue& inner = cell->pArr->items[i];
        ASSERT_EQ(RValue_Kind(inner), RVK_Array);
        ASSERT_TRUE(GC_FindArrayOwner(inner.pArr)) << i;
        EXPECT_EQ(inner.pArr->items[0].val, i);
    }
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

TEST_F(GCFixture, StressModeCollectsWhatDiesWithinAFewAllocations)
{
    g_GCFreeOnThread = false;
    CScriptObject* root = New();
    GC_AddRoot(root);
    CScriptObject* kept = New();
    root->AddStructById(1, kept, 7);
    CScriptObject* dropped = New(); // nobody holds it
    const int32_t slot = dropped->m_tableSlot;
    GC_StressSeed(1);
    g_GCStressAbort = false;
    g_GCStress = 1;
    int allocations = 0;
    while (Alive(dropped, slot) && allocations < 200)
    {
        RValue a = RValue_Undefined();
        RValue x = RValue_Real(1);
        Array_SetIndexed(&a, &x, nullptr, 0); // the array's owner is an allocation
        RValue_Free(&a);
        ++allocations;
    }
    g_GCStress = 0;
    EXPECT_LT(allocations, 200);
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

// Scripts hold structs and arrays that nothing else refers to: on the value
// stack, in a local, as an argument of a script call, as the element of an array
// value. A builtin forces a full collection while they are held; each must come
// through alive and readable. Once the script has ended nothing keeps them.
namespace
{
std::vector<std::pair<CScriptObject*, int32_t>> g_made; // object, slot at birth

CScriptObject* MadeStruct()
{
    CScriptObject* o = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    GC_PushRoot(o); // held by native code until it is handed to the script
    CScriptObject* child = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    child->AddInt("x", 40, 7);
    o->AddStruct("child", child, 7);
    o->AddInt("x", 2, 7);
    GC_PopRoots(1);
    g_made.push_back({o, o->m_tableSlot});
    g_made.push_back({child, child->m_tableSlot});
    return o;
}

void F_Struct(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    result.pObj = MadeStruct();
    result.flags = 0;
    result.kind = RVK_Struct;
}

void F_Array(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue s{};
    s.pObj = MadeStruct();
    s.kind = RVK_Struct;
    GC_PushRoot(s.pObj);
    RValue arr = RValue_Undefined();
    Array_SetIndexed(&arr, &s, nullptr, 0);
    GC_PopRoots(1);
    result = arr;
}

void F_Collect(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    GC_CollectAll();
    result = RValue_Undefined();
}

// x of the struct plus x of its child (42), or -1 when the value is not a struct
// the collector still holds. An array reads its element 0.
void F_Read(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    result = RValue_Real(-1);
    if (argc < 1) return;
    const RValue* v = &args[0];
    if (RValue_Kind(*v) == RVK_Array)
    {
        if (!GC_FindArrayOwner(v->pArr) || v->pArr->length < 1) return;
        v = &v->pArr->items[0];
    }
    if (RValue_Kind(*v) != RVK_Struct || !GC_FindCollected(v->pObj)) return;
    RValue* x = v->pObj->FindMemberByName("x");
    RValue* child = v->pObj->FindMemberByName("child");
    if (!x || !child || RValue_Kind(*child) != RVK_Struct || !GC_FindCollected(child->pObj)) return;
    RValue* cx = child->pObj->FindMemberByName("x");
    if (cx) result = RValue_Real(x->val + cx->val);
}

struct ScriptRoots : ::testing::Test
{
    void SetUp() override
    {
        g_made.clear();
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = []
        {
            Function_Add("test_struct", F_Struct, 0, false);
            Function_Add("test_array", F_Array, 0, false);
            Function_Add("test_collect", F_Collect, 0, false);
            Function_Add("test_read", F_Read, 1, false);
        };
    }
    void TearDown() override { g_RunnerEmbedderBuiltins = m_saved; }
    void (*m_saved)() = nullptr;
};

const char* kHeldByScripts = R"(
.code use_arg args=1
    call.i test_collect 0
    popnull.v
    push.v argbuiltin.argument0
    call.i test_read 1
    ret.v
.end
.code main
    call.i test_struct 0
    call.i test_array 0
    call.i test_struct 0
    pop.v.v local.held
    call.i test_collect 0
    popnull.v
    call.i test_struct 0
    call.i use_arg 1
    push.v local.held
    call.i test_read 1
    add.v.v
    pop.v.v local.sum
    call.i test_read 1
    push.v local.sum
    add.v.v
    pop.v.v local.sum
    call.i test_read 1
    push.v local.sum
    add.v.v
    ret.v
.end
)";
} // namespace

TEST_F(ScriptRoots, ValuesHeldByARunningScriptSurviveAFullCollection)
{
    testgame::Game g(kHeldByScripts);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    // Four structs, each read as 2 + 40: on the stack, in the array, in the local,
    // as the argument.
    ASSERT_EQ(RValue_Kind(r), RVK_Number);
    EXPECT_EQ(r.val, 4 * 42);
    RValue_Free(&r);
    ASSERT_EQ(g_made.size(), 8u);
    GC_CollectAll();
    for (auto& [o, slot] : g_made)
        EXPECT_FALSE(ObjectTable_Get(slot) == o && o->m_tableSlot == slot) << "kept after the script ended";
}

// Copies made on write inside old arrays (nested stores under another array
// owner) are referred to by those old arrays only: each store must tell the
// barrier, or a young collection frees the copy while the old array holds it.
// outer[0][1] = 99 copies inner in the element store; outer[1][0][0] = 77 copies
// mid in the element container push, then leaf in the element store.
TEST(GCGame, CopiesOnWriteInsideOldArraysSurviveYoungCollections)
{
    const char* src = R"(
.code setup
    push.i 1
    break.e setowner
    push.i 10
    push.i 0
    pop.v.i global.inner!immtarget
    push.i 20
    push.i 1
    pop.v.i global.inner!immtarget
    push.i 5
    push.i 0
    pop.v.i global.leaf!immtarget
    push.v global.leaf
    push.i 0
    pop.v.v global.mid!immtarget
    push.i 2
    break.e setowner
    push.v global.inner
    push.i 0
    pop.v.v global.outer!immtarget
    push.v global.mid
    push.i 1
    pop.v.v global.outer!immtarget
    exit.i
.end
.code write
    push.i 2
    break.e setowner
    push.i 99
    conv.i.v
    push.i 0
    push.v global.outer!immtarget|b28
    push.i 1
    break.e arrayset
    push.i 77
    conv.i.v
    push.i 1
    push.v global.outer!immtarget|b28
    push.i 0
    break.e arrayref
    push.i 0
    break.e arrayset
    exit.i
.end
.code read
    push.i 0
    push.v global.outer!immtarget
    push.i 1
    break.e arrayget
    push.i 0
    push.v global.outer!immtarget
    push.i 0
    break.e arrayget
    add.v.v
    push.i 1
    push.v global.outer!immtarget
    push.i 0
    break.e arrayget
    push.i 0
    break.e arrayget
    add.v.v
    ret.v
.end
)";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("setup");
    RValue_Free(&r);
    for (int i = 0; i < 3; ++i) // the arrays grow old
        GC_FrameStep(3);
    r = g.Run("write");
    RValue_Free(&r);
    GC_FrameStep(0);
    GC_FrameStep(1);
    r = g.Run("read");
    EXPECT_EQ(RValue_Kind(r), RVK_Number);
    EXPECT_EQ(r.val, 99 + 10 + 77);
    RValue_Free(&r);
}
