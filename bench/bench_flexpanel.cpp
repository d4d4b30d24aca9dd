// Flex panels: the layout of a 1,000-node tree (ten wrapping rows of 99 sized
// leaves under one column root), cold (every node laid out afresh) and with one
// leaf's width changed before each layout (only its path is dirty); and style
// setter calls from a script loop (flexpanel_node_style_set_width through the
// interpreter and the builtin, per call).
#include "BenchGame.h"
#include "Files/Code/Code_Main.h"
#include "Files/FlexPanel/FlexPanel_Node.h"
#include "Platform/Console.h"

#include <yoga/Yoga.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
// The leaves are kept in build order, so leaf i of row r is at index r * 99 + i. They are plain
// handles into the tree and must not be used once the root has been deleted.
struct Tree
{
    FlexNode root = nullptr;
    std::vector<FlexNode> leaves;
};

// Makes 1 + 10 + 990 = 1,001 nodes. The root gets a width but no height, so its height has to come
// out of the layout; the benchmarks read it back.
Tree Build()
{
    Tree t;
    t.root = FlexPanel_CreateNode(nullptr);
    YGNodeStyleSetWidth(t.root, 1920);
    for (int r = 0; r < 10; ++r)
    {
        FlexNode row = FlexPanel_CreateNode(nullptr);
        YGNodeStyleSetFlexDirection(row, YGFlexDirectionRow);
        YGNodeStyleSetFlexWrap(row, YGWrapWrap);
        YGNodeStyleSetPadding(row, YGEdgeAll, 4);
        YGNodeStyleSetGap(row, YGGutterAll, 2);
        FlexPanel_InsertChild(t.root, row, r);
        for (int i = 0; i < 99; ++i)
        {
            FlexNode leaf = FlexPanel_CreateNode(nullptr);
            // Widths cycle through 20, 25, up to 50. A row's leaves add up to 3,450, or 3,844 with
            // margins and gaps, against 1,912 inside the padding, so each row must wrap onto
            // several lines.
            YGNodeStyleSetWidth(leaf, (float)(20 + i % 7 * 5));
            YGNodeStyleSetHeight(leaf, 16);
            YGNodeStyleSetMargin(leaf, YGEdgeAll, 1);
            // A third of the leaves, 33 in each row, can grow, so the layout also has to share out
            // the free space on a line.
            if (i % 3 == 0) YGNodeStyleSetFlexGrow(leaf, 1);
            FlexPanel_InsertChild(row, leaf, i);
            t.leaves.push_back(leaf);
        }
    }
    return t;
}

void FlexLayoutCold(benchmark::State& state)
{
    for (auto _ : state)
    {
        // Yoga caches results in its nodes, so a cold layout needs a new tree each time. Building
        // and deleting it happen while the timer is paused.
        state.PauseTiming();
        Tree t = Build();
        state.ResumeTiming();
        FlexPanel_CalculateLayout(t.root, YGUndefined, YGUndefined, YGDirectionLTR);
        benchmark::DoNotOptimize(YGNodeLayoutGetHeight(t.root));
        state.PauseTiming();
        FlexPanel_DeleteNode(t.root, true);
        state.ResumeTiming();
    }
}
BENCHMARK(FlexLayoutCold)->Unit(benchmark::kMicrosecond);

void FlexLayoutOneLeafDirty(benchmark::State& state)
{
    Tree t = Build();
    // This first layout leaves every node clean; without it the first timed pass would be a cold
    // one.
    FlexPanel_CalculateLayout(t.root, YGUndefined, YGUndefined, YGDirectionLTR);
    float w = 20;
    for (auto _ : state)
    {
        // The width alternates between 31 and 20 because Yoga does not mark a node dirty when a
        // style is set to the value it already has.
        w = w == 20 ? 31 : 20;
        // Index 500 is leaf 5 of row 5 (5 * 99 + 5), so the change dirties that leaf, its row and
        // the root.
        YGNodeStyleSetWidth(t.leaves[500], w);
        FlexPanel_CalculateLayout(t.root, YGUndefined, YGUndefined, YGDirectionLTR);
        benchmark::DoNotOptimize(YGNodeLayoutGetHeight(t.root));
    }
    FlexPanel_DeleteNode(t.root, true);
}
BENCHMARK(FlexLayoutOneLeafDirty)->Unit(benchmark::kMicrosecond);

// Used both as the script's loop bound and in the reported rate, so the two cannot drift apart.
constexpr int kCalls = 100000;

// n = flexpanel_create_node(); repeat kCalls: flexpanel_node_style_set_width(n, i, 1)
const std::string kSource = R"(
.code main locals=2
    call.i flexpanel_create_node 0
    pop.v.v local.n
    pushi.e 0
    pop.v.i local.i
loop:
    pushlocal.v i
    push.i )" + std::to_string(kCalls) +
                            R"(
    set.i.v lt
    bf done
    push.e 1
    conv.i.v
    pushlocal.v i
    pushlocal.v n
    call.i flexpanel_node_style_set_width 3
    popnull.v
    pushlocal.v i
    push.e 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    pushlocal.v n
    call.i flexpanel_delete_node 1
    ret.v
.end
)";

void FlexStyleSetterCalls(benchmark::State& state)
{
    static bool loaded = false;
    if (!loaded)
    {
        g_ConsoleOutput.silent = true;
        loaded = BenchGame_Load(kSource);
    }
    // A failed load and a missing code entry both end up as a null block, so one check handles
    // them.
    CCodeBlock* block = loaded ? Runner_FindCode("main") : nullptr;
    if (!block)
    {
        state.SkipWithError("the game did not load");
        return;
    }
    for (auto _ : state)
    {
        RValue result = RValue_Undefined();
        Runner_RunCode(block, &result);
        // The script returns a value, so the result is released after each run and starts as
        // undefined for the next.
        RValue_Free(&result);
    }
    // This counter kind multiplies by the iteration count and divides by the time: runs of 20 ms
    // would show 5 million calls per second. The time also includes the loop's own instructions
    // and making and deleting the node.
    state.counters["calls_per_second"] =
        benchmark::Counter((double)kCalls, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(FlexStyleSetterCalls)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
