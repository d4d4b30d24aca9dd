// Small-block allocation throughput of the memory manager against the C library,
// on one and on four threads, reported as blocks allocated and freed per second.
//
// Each iteration allocates a batch of 64 blocks of one size and frees them in
// the order they came, the way a frame's temporaries come and go. The manager
// serves these sizes from its pools (one pool lock per allocation; the free
// takes the address stripe, the chunk table and the pool lock); malloc is
// glibc's with its per-thread caches. "Clear" asks for zero-filled blocks,
// against calloc.
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
constexpr int BATCH = 64;

void MemMgrAllocFree(benchmark::State& state)
{
    MemoryManager::Init();
    size_t size = (size_t)state.range(0);
    void* blocks[BATCH];
    for (auto _ : state)
    {
        for (void*& b : blocks)
            b = MemMgr_AllocNoClear(size);
        benchmark::DoNotOptimize(blocks);
        for (void* b : blocks)
            MemMgr_Free(b);
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}

void MallocFree(benchmark::State& state)
{
    size_t size = (size_t)state.range(0);
    void* blocks[BATCH];
    for (auto _ : state)
    {
        for (void*& b : blocks)
            b = malloc(size);
        benchmark::DoNotOptimize(blocks);
        for (void* b : blocks)
            free(b);
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}

void MemMgrAllocFreeClear(benchmark::State& state)
{
    MemoryManager::Init();
    size_t size = (size_t)state.range(0);
    void* blocks[BATCH];
    for (auto _ : state)
    {
        for (void*& b : blocks)
            b = MemMgr_Alloc(size);
        benchmark::DoNotOptimize(blocks);
        for (void* b : blocks)
            MemMgr_Free(b);
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}

void CallocFree(benchmark::State& state)
{
    size_t size = (size_t)state.range(0);
    void* blocks[BATCH];
    for (auto _ : state)
    {
        for (void*& b : blocks)
            b = calloc(1, size);
        benchmark::DoNotOptimize(blocks);
        for (void* b : blocks)
            free(b);
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}
} // namespace

BENCHMARK(MemMgrAllocFree)->Arg(16)->Arg(64)->Arg(256)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(MallocFree)->Arg(16)->Arg(64)->Arg(256)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(MemMgrAllocFreeClear)->Arg(64)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(CallocFree)->Arg(64)->Threads(1)->Threads(4)->UseRealTime();

BENCHMARK_MAIN();
