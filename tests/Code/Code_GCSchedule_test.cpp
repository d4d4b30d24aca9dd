// The collector's schedule in a running game: a room of still instances and a
// little garbage a frame is collected young, frame after frame, without walking
// the instances once they are old, and what an old instance is given later lives.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Runner/Runner_Main.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace
{
struct FrameNote
{
    std::array<int32_t, GC_GENERATIONS> collections;
    int32_t youngMarked; // what the last collection of generation 0 marked
    int32_t youngFreed;  // and freed
    int32_t used;        // the objects the collector holds
};
std::vector<FrameNote> g_notes;
std::vector<double> g_kept;
int32_t g_chainLength = -1;

// test_gc_note(): notes the collections so far; the number of the note (1, 2, ...).
void F_Note(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    FrameNote n{};
    for (int32_t g = 0; g < GC_GENERATIONS; ++g)
    {
        GCGenerationStats s;
        GC_GetGenerationStats(g, &s);
        n.collections[g] = s.collections;
        if (g == 0)
        {
            n.youngMarked = s.marked;
            n.youngFreed = s.freed;
        }
    }
    n.used = ObjectTable_Used();
    g_notes.push_back(n);
    result = RValue_Real((double)g_notes.size());
}

// test_kept(value): notes v of the struct value, -1 for anything else.
void F_Kept(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    double v = -1;
    if (argc > 0 && RValue_Kind(args[0]) == RVK_Struct && GC_FindCollected(args[0].pObj))
        if (RValue* x = args[0].pObj->FindMemberByName("v"))
            if (RValue_Kind(*x) == RVK_Number) v = x->val;
    g_kept.push_back(v);
    result = RValue_Undefined();
}

// test_chain(value): notes how many structs the chain of "next" members holds.
void F_Chain(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    int32_t n = 0;
    const RValue* v = argc > 0 ? &args[0] : nullptr;
    while (v && RValue_Kind(*v) == RVK_Struct && GC_FindCollected(v->pObj) && n < 100000)
    {
        ++n;
        v = v->pObj->FindMemberByName("next");
    }
    g_chainLength = n;
    result = RValue_Undefined();
}

// {v: n}, on the stack.
std::string MakeStruct(int n)
{
    return "    push.i " + std::to_string(n) + "\n    conv.i.v\n    push.s \"v\"\n    conv.s.v\n"
           "    call.i @@@NewObject@@ 2\n";
}

class GCSchedule : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        g_notes.clear();
        g_kept.clear();
        g_chainLength = -1;
        m_saved = g_RunnerEmbedderBuiltins;
        // What is freed is freed here, not on the collector thread: a collection
        // whose release waits for the thread finishes a frame or more later, and
        // frames run back to back here, so on a busy machine the schedule under
        // test would be read before it had settled.
        m_savedFreeOnThread = g_GCFreeOnThread;
        g_GCFreeOnThread = false;
        g_RunnerEmbedderBuiltins = []
        {
            Function_Add("test_gc_note", F_Note, 0, false);
            Function_Add("test_kept", F_Kept, 1, false);
            Function_Add("test_chain", F_Chain, 1, false);
        };
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        g_GCFreeOnThread = m_savedFreeOnThread;
        HostGame::TearDown();
    }
    void (*m_saved)() = nullptr;
    bool m_savedFreeOnThread = true;
};
} // namespace

// Two thousand instances that do nothing, and a control that gives the collector
// a second a step (each collection ends in the step that starts it), drops a struct each
// frame, at frame 5 makes a chain of 300 structs it keeps, and at frame 20 gives
// itself one more to keep. Young collections that free only the frame's struct
// and find the same few hundred young objects alive each time are no reason to
// collect older generations: once the first frames have promoted the instances,
// only generation 0 is collected, and without walking them. What the old control
// is given later comes through those young collections by the barrier alone.
TEST_F(GCSchedule, StillInstancesAreNotWalkedAndOldGenerationsWaitWhileOnlyYoungGarbageIsMade)
{
    constexpr int kInstances = 2000, kFrames = 40, kChain = 5, kChainLength = 300, kSettled = 10, kStore = 20;
    const std::string chain = "    pushi.e 0\n    pop.v.i local.i\n    push.i 0\n    conv.i.v\n    pop.v.v self.chain\n"
                              "loop:\n    pushlocal.v i\n    push.i " + std::to_string(kChainLength) +
                              "\n    set.i.v lt\n    bf chained\n    push.v self.chain\n    push.s \"next\"\n"
                              "    conv.s.v\n    pushlocal.v i\n    push.s \"v\"\n    conv.s.v\n"
                              "    call.i @@@NewObject@@ 4\n    pop.v.v self.chain\n    pushlocal.v i\n    push.e 1\n"
                              "    add.i.v\n    pop.v.v local.i\n    b loop\nchained:\n";
    std::string source = ".object Walker\n.endobject\n"
                         ".object Control\n    .event create 0 control_create\n    .event step 0 control_step\n"
                         ".endobject\n"
                         ".code control_create\n    push.i 1000000\n    conv.i.v\n    call.i gc_target_frame_time 1\n    popnull.v\n"
                         "    push.i 0\n    conv.i.v\n    pop.v.v self.kept\n"
                         "    push.i 0\n    conv.i.v\n    pop.v.v self.chain\n    exit.i\n.end\n"
                         ".code control_step\n" +
                         MakeStruct(1) + "    popnull.v\n"
                         "    call.i test_gc_note 0\n    pop.v.v local.f\n"
                         "    pushlocal.v f\n    push.i " + std::to_string(kChain) + "\n    set.i.v eq\n    bf nochain\n" +
                         chain + "nochain:\n"
                         "    pushlocal.v f\n    push.i " + std::to_string(kStore) + "\n    set.i.v eq\n    bf keep\n" +
                         MakeStruct(7) + "    pop.v.v self.kept\n"
                         "keep:\n    push.v self.kept\n    call.i test_kept 1\n    popnull.v\n"
                         "    push.v self.chain\n    call.i test_chain 1\n    popnull.v\n    exit.i\n.end\n"
                         ".rooms 0\n.room Field width=640 height=480 speed=60\n    .instance Control 0 0 100000\n";
    for (int k = 0; k < kInstances; ++k)
        source += "    .instance Walker " + std::to_string((k * 7) % 640) + " " + std::to_string((k * 13) % 480) +
                  " " + std::to_string(100001 + k) + "\n";
    source += ".endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", kFrames), 0);
    ASSERT_GE((int)g_notes.size(), kFrames - 1);
    ASSERT_EQ(g_kept.size(), g_notes.size());

    const FrameNote& settled = g_notes[kSettled];
    const FrameNote& last = g_notes.back();
    for (int32_t g = 1; g < GC_GENERATIONS; ++g)
        EXPECT_EQ(last.collections[g], settled.collections[g]) << "generation " << g << " collected again";
    // Young collections go on (how many depends on when the collector thread has
    // freed what the one before handed it, so only that they happen), and one at
    // least after the store, so what the old control holds came through the barrier.
    EXPECT_GE(last.collections[0] - settled.collections[0], 3);
    EXPECT_GT(last.collections[0], g_notes[kStore].collections[0]);
    for (size_t f = kSettled; f < g_notes.size(); ++f)
        EXPECT_LT(g_notes[f].youngMarked, kChainLength + 100) << "frame " << f + 1;
    for (size_t f = kStore; f < g_kept.size(); ++f)
        EXPECT_EQ(g_kept[f], 7) << "frame " << f + 1;
    EXPECT_EQ(g_chainLength, kChainLength);
}

// Twenty thousand structs live in a global array while each frame makes 500
// structs into an old instance's variable, each dropping the one before: young
// collections free a frame's garbage beside the old set, frame after frame,
// marking only what is young and the holder the barrier filed (not what it
// once held), so the collector's table stays near the live set; and the live
// set is not marked again every few frames.
TEST_F(GCSchedule, YoungCollectionsFreeEachFramesGarbageBesideALargeOldSet)
{
    constexpr int kLive = 20000, kChurn = 500, kFrames = 60, kSettled = 20;
    const std::string source = R"(
.object Churner
    .event create 0 churn_create
    .event step 0 churn_step
.endobject
.code churn_create
    call.i @@NewLFLArray@@ 0
    pop.v.v global.live
    pushi.e 0
    pop.v.i local.i
fill:
    pushlocal.v i
    push.i )" + std::to_string(kLive) + R"(
    set.i.v lt
    bf filled
)" + MakeStruct(1) + R"(    pushlocal.v i
    conv.v.i
    pop.v.v global.live!immtarget
    pushlocal.v i
    push.e 1
    add.i.v
    pop.v.v local.i
    b fill
filled:
    exit.i
.end
.code churn_step
    pushi.e 0
    pop.v.i local.k
churn:
    pushlocal.v k
    push.i )" + std::to_string(kChurn) + R"(
    set.i.v lt
    bf churned
)" + MakeStruct(2) + R"(    pop.v.v self.s
    pushlocal.v k
    push.e 1
    add.i.v
    pop.v.v local.k
    b churn
churned:
    call.i test_gc_note 0
    popnull.v
    exit.i
.end
.rooms 0
.room Field width=64 height=64 speed=60
    .instance Churner 0 0 100001
.endroom
)";
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", kFrames), 0);
    ASSERT_GE((int)g_notes.size(), kFrames - 1);
    const FrameNote& settled = g_notes[kSettled];
    const FrameNote& last = g_notes.back();
    // A young collection in (nearly) every frame, each freeing a frame's garbage.
    EXPECT_GE(last.collections[0] - settled.collections[0], (int)(g_notes.size() - kSettled) / 2);
    EXPECT_GE(last.youngFreed, kChurn - 10);
    EXPECT_LT(last.youngMarked, 100);
    for (size_t f = kSettled; f < g_notes.size(); ++f)
        EXPECT_LT(g_notes[f].used, kLive + 4 * kChurn) << "frame " << f + 1;
    for (int32_t g = 2; g < GC_GENERATIONS; ++g)
        EXPECT_LE(last.collections[g] - settled.collections[g], 1) << "generation " << g;
}
