// Collector figures: allocation throughput of small structs against malloc of
// the same size, and the time of GC_FrameStep against its budget with 10^4, 10^5
// and 10^6 live objects.
//
// Alloc: each iteration makes a batch of 64 structs with two members and drops
// them; a young collection every batch recycles the blocks (so the figure
// includes marking nothing and sweeping 64 dead objects). Malloc: 64 blocks of
// the struct's size and two 16-byte cells, freed. FrameStep: a chain of N live
// structs from one root; every iteration is one frame step with the default
// budget (100 us); counters report the worst step (thread CPU time) and how many
// steps ran over the budget. Marking keeps to the budget; the sweep, compaction
// and bookkeeping of the step that finishes a collection do not (they scan the
// collected slot range at once), so those steps are the ones over it.
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Support/Support_Various.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

namespace
{
constexpr int BATCH = 64;

// The step's own work: thread CPU time, so a loaded machine's preemption does not
// count as a pause of the collector.
int64_t CpuMicros()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

void StructAlloc(benchmark::State& state)
{
    MemoryManager::Init();
    g_GCFreeOnThread = false;
    g_GCTouchedRule = false;
    for (auto _ : state)
    {
        for (int i = 0; i < BATCH; ++i)
        {
            CScriptObject* o = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
            o->AddRealById(1, 1.0, 7);
            o->AddRealById(2, 2.0, 7);
            benchmark::DoNotOptimize(o);
        }
        GC_FrameStep(0);
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
    GC_Reset();
}

void MallocSameSize(benchmark::State& state)
{
    void* blocks[BATCH * 3];
    for (auto _ : state)
    {
        for (int i = 0; i < BATCH; ++i)
        {
            blocks[i * 3] = calloc(1, sizeof(CScriptObject));
            blocks[i * 3 + 1] = malloc(16);
            blocks[i * 3 + 2] = malloc(16);
        }
        benchmark::DoNotOptimize(blocks);
        for (void* b : blocks)
            free(b);
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}

void FrameStep(benchmark::State& state)
{
    MemoryManager::Init();
    g_GCFreeOnThread = false;
    g_GCFrameBudget = 100;
    int64_t n = state.range(0);
    CScriptObject* root = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    GC_AddRoot(root);
    CScriptObject* prev = root;
    for (int64_t i = 0; i < n; ++i)
    {
        CScriptObject* o = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
        prev->AddStructById(1, o, 7);
        prev = o;
    }
    int64_t worst = 0, over = 0, steps = 0, worstMark = 0, overMark = 0;
    for (auto _ : state)
    {
        int64_t t0 = CpuMicros();
        GC_FrameStep(-1);
        int64_t dt = CpuMicros() - t0;
        if (dt > worst) worst = dt;
        if (dt > g_GCFrameBudget) ++over;
        if (GC_GetState() == 1) // a marking step that did not finish the collection
        {
            if (dt > worstMark) worstMark = dt;
            if (dt > g_GCFrameBudget) ++overMark;
        }
        ++steps;
    }
    state.counters["worst_mark_us"] = (double)worstMark;
    state.counters["mark_over_budget"] = (double)overMark;
    state.counters["worst_us"] = (double)worst;
    state.counters["over_budget"] = (double)over;
    state.counters["steps"] = (double)steps;
    GC_RemoveRoot(root);
    GC_CollectAll();
    GC_Reset();
}
} // namespace

BENCHMARK(StructAlloc);
BENCHMARK(MallocSameSize);
BENCHMARK(FrameStep)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
