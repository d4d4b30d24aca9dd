// Collector figures: allocation throughput of small structs against malloc of
// the same size, the time of GC_FrameStep against its budget with 10^4, 10^5
// and 10^6 live objects, and frames that make garbage beside a large live set.
//
// Alloc: each iteration makes a batch of 64 or 1024 structs with two members
// and drops them; a young collection every batch recycles the blocks (so the
// figure includes marking nothing and sweeping the batch). Malloc: as many
// blocks of the struct's size and two 16-byte cells each, freed.
// FrameStep: a chain of N live structs from one root, and 0 or 64 dead structs
// made before every step (outside the timing); every iteration is one frame step
// with the default budget (100 us) and the collector thread on. Counters: the average
// step (avg_step_us), its 99th and 99.9th percentiles, the worst single step
// (worst_us), the steps over the budget (over_budget), all in thread CPU time,
// and the collections completed. On a shared virtual machine the CPU clock also
// counts time the host took the processor away, which the percentiles show
// apart from the collector's own overruns.
// LiveSet: the frame of bench/games/gclive in C++ (its Lua twin runs beside the
// game there): N structs {a, b} live in one array, and each iteration is a frame
// that makes 1,000 structs {a, b} into an old holder's member (each drops the one
// before), reaching a safe point every 100 and ending with the frame step. The
// figure is CPU per frame; counters: the largest pause (worst_pause_us: a frame
// step or a safe point's young collection, thread CPU time), its 99.9th
// percentile, and the collections of each generation over the run.
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Object.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace
{

// The step's own work: thread CPU time, so a loaded machine's preemption does not
// count as a pause of the collector.
int64_t CpuMicros()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

// range(0) structs per collection: 64 (a collection for every few dozen
// allocations) or 1024 (about one frame's worth).
void StructAlloc(benchmark::State& state)
{
    MemoryManager::Init();
    g_GCFreeOnThread = false;
    g_GCTouchedRule = false;
    const int batch = (int)state.range(0);
    for (auto _ : state)
    {
        for (int i = 0; i < batch; ++i)
        {
            CScriptObject* o = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
            o->AddRealById(1, 1.0, 7);
            o->AddRealById(2, 2.0, 7);
            benchmark::DoNotOptimize(o);
        }
        GC_FrameStep(0);
    }
    state.SetItemsProcessed(state.iterations() * batch);
    GC_Reset();
}

void MallocSameSize(benchmark::State& state)
{
    const int batch = (int)state.range(0);
    std::vector<void*> blocks((size_t)batch * 3);
    for (auto _ : state)
    {
        for (int i = 0; i < batch; ++i)
        {
            blocks[i * 3] = calloc(1, sizeof(CScriptObject));
            blocks[i * 3 + 1] = malloc(16);
            blocks[i * 3 + 2] = malloc(16);
        }
        benchmark::DoNotOptimize(blocks.data());
        for (void* b : blocks)
            free(b);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void FrameStep(benchmark::State& state)
{
    MemoryManager::Init();
    g_GCFreeOnThread = true;
    g_GCTouchedRule = true;
    g_GCFrameBudget = 100;
    GC_StartThread();
    int64_t n = state.range(0);
    const int churn = (int)state.range(1);
    CScriptObject* root = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    GC_AddRoot(root);
    CScriptObject* prev = root;
    for (int64_t i = 0; i < n; ++i)
    {
        CScriptObject* o = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
        prev->AddStructById(1, o, 7);
        prev = o;
    }
    GCStats before;
    GC_GetStats(&before);
    std::vector<int64_t> times;
    times.reserve(1 << 20);
    int64_t over = 0, total = 0;
    for (auto _ : state)
    {
        // A frame's garbage: the sweeps have something to free.
        for (int i = 0; i < churn; ++i)
            CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct)->AddRealById(1, 1.0, 7);
        int64_t t0 = CpuMicros();
        GC_FrameStep(-1);
        int64_t dt = CpuMicros() - t0;
        total += dt;
        if (dt > g_GCFrameBudget) ++over;
        times.push_back(dt);
    }
    GCStats after;
    GC_GetStats(&after);
    size_t steps = times.size();
    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return steps ? (double)times[(size_t)(q * (double)(steps - 1))] : 0.0; };
    state.counters["avg_step_us"] = steps ? (double)total / (double)steps : 0;
    state.counters["p99_us"] = at(0.99);
    state.counters["p999_us"] = at(0.999);
    state.counters["worst_us"] = steps ? (double)times.back() : 0;
    state.counters["over_budget"] = (double)over;
    state.counters["steps"] = (double)steps;
    state.counters["collections"] = (double)(after.gcFrame - before.gcFrame);
    GC_RemoveRoot(root);
    GC_CollectAll();
    GC_Reset();
}

// {a: v, b: v}
CScriptObject* Pair(double v)
{
    CScriptObject* o = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    o->AddRealById(1, v, 7);
    o->AddRealById(2, v, 7);
    return o;
}

void LiveSet(benchmark::State& state)
{
    MemoryManager::Init();
    GC_Reset();
    g_GCFreeOnThread = true;
    g_GCTouchedRule = true;
    g_GCFrameBudget = 100;
    GC_StartThread();
    const int32_t n = (int32_t)state.range(0);
    CScriptObject* root = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    GC_AddRoot(root);
    RValue live = RValue_Undefined();
    RefArray* a = Array_NewResult(live);
    root->AddValueById(1, &live, 7);
    RValue_Free(&live);
    for (int32_t i = 0; i < n; ++i)
    {
        RValue v = Struct_Value(Pair(i));
        Array_Put(a, i, &v);
        if (i % 100 == 0) GC_SafePoint();
    }
    CScriptObject* holder = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    root->AddStructById(2, holder, 7);
    // The frames before the timing settle the live set into the old generations.
    auto frame = [&](std::vector<int64_t>* pauses)
    {
        for (int k = 0; k < 1000; ++k)
        {
            holder->AddStructById(3, Pair(k), 7);
            if (k % 100 == 99)
            {
                const int64_t t0 = CpuMicros();
                GC_SafePoint();
                if (pauses) pauses->push_back(CpuMicros() - t0);
            }
        }
        const int64_t t0 = CpuMicros();
        GC_FrameStep(-1);
        if (pauses) pauses->push_back(CpuMicros() - t0);
    };
    for (int f = 0; f < 200; ++f)
        frame(nullptr);
    GCGenerationStats before[GC_GENERATIONS];
    for (int32_t g = 0; g < GC_GENERATIONS; ++g)
        GC_GetGenerationStats(g, &before[g]);
    std::vector<int64_t> pauses;
    pauses.reserve(1 << 20);
    for (auto _ : state)
        frame(&pauses);
    std::sort(pauses.begin(), pauses.end());
    state.counters["worst_pause_us"] = pauses.empty() ? 0 : (double)pauses.back();
    state.counters["p999_pause_us"] = pauses.empty() ? 0 : (double)pauses[(size_t)(0.999 * (double)(pauses.size() - 1))];
    for (int32_t g = 0; g < GC_GENERATIONS; ++g)
    {
        GCGenerationStats after;
        GC_GetGenerationStats(g, &after);
        state.counters["gen" + std::to_string(g)] = (double)(after.collections - before[g].collections);
    }
    GC_RemoveRoot(root);
    GC_CollectAll();
    GC_Reset();
}
} // namespace

BENCHMARK(StructAlloc)->Arg(64)->Arg(1024);
BENCHMARK(MallocSameSize)->Arg(64)->Arg(1024);
BENCHMARK(FrameStep)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 64}})
    ->ArgNames({"live", "garbage"})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3.0);
// Long enough for the old generations' collections to come round several times.
BENCHMARK(LiveSet)->Arg(100000)->Arg(1000000)->ArgName("live")->Unit(benchmark::kMicrosecond)->MinTime(10.0);

BENCHMARK_MAIN();
