// Data-structure figures: a ds_map with string keys (insert n keys, find each,
// iterate in bucket order) at 10^3, 10^4 and 10^5 keys, and a ds_list add and
// sort of 10^5 numbers. The map keeps its default 256 buckets for life (their
// chains are the order scripts iterate in), but finds its keys through an index
// of its own that grows with n: a lookup does not walk a chain, and the figures
// should stay flat per key as n grows.
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace
{
std::vector<RValue> Keys(int64_t n)
{
    std::vector<RValue> keys((size_t)n);
    char text[32];
    for (int64_t i = 0; i < n; ++i)
    {
        snprintf(text, sizeof text, "key%lld", (long long)i);
        keys[(size_t)i].flags = 0;
        RValue_MakeString(&keys[(size_t)i], text);
    }
    return keys;
}

void FreeKeys(std::vector<RValue>& keys)
{
    for (RValue& k : keys)
        RValue_Free(&k);
}

void BM_MapInsert(benchmark::State& state)
{
    std::vector<RValue> keys = Keys(state.range(0));
    RValue one = RValue_Real(1);
    for (auto _ : state)
    {
        DsMap m;
        for (const RValue& k : keys)
            m.Add(&k, &one);
        benchmark::DoNotOptimize(m.Size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    FreeKeys(keys);
}
BENCHMARK(BM_MapInsert)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_MapFind(benchmark::State& state)
{
    std::vector<RValue> keys = Keys(state.range(0));
    RValue one = RValue_Real(1);
    DsMap m;
    for (const RValue& k : keys)
        m.Add(&k, &one);
    for (auto _ : state)
        for (const RValue& k : keys)
            benchmark::DoNotOptimize(m.Find(&k));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    FreeKeys(keys);
}
BENCHMARK(BM_MapFind)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Bucket-order iteration as ds_map_keys_to_array and ds_map_write do it.
void BM_MapIterate(benchmark::State& state)
{
    std::vector<RValue> keys = Keys(state.range(0));
    RValue one = RValue_Real(1);
    DsMap m;
    for (const RValue& k : keys)
        m.Add(&k, &one);
    for (auto _ : state)
    {
        double sum = 0;
        m.ForEach([&](DsMapEntry* e) { sum += e->value.val; });
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    FreeKeys(keys);
}
BENCHMARK(BM_MapIterate)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_ListAdd(benchmark::State& state)
{
    for (auto _ : state)
    {
        DsList l;
        for (int64_t i = 0; i < state.range(0); ++i)
        {
            RValue v = RValue_Real((double)i);
            l.Add(&v);
        }
        benchmark::DoNotOptimize(l.Size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListAdd)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ListSort(benchmark::State& state)
{
    DsList l;
    uint32_t x = 12345;
    for (int64_t i = 0; i < state.range(0); ++i)
    {
        x = x * 1664525u + 1013904223u;
        RValue v = RValue_Real((double)(x >> 8));
        l.Add(&v);
    }
    char* text = l.Write(); // the unsorted content, restored before each sort
    for (auto _ : state)
    {
        state.PauseTiming();
        l.Read(text, false);
        state.ResumeTiming();
        l.Sort(true);
        benchmark::DoNotOptimize(l.GetItem(0));
    }
    MemMgr_Free(text);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListSort)->Arg(100000)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
