// Job system latency and throughput on the real clock.
//
// PushToRun: one job at a time, from SubmitJob until the job has run, on a
// single worker. "Sleeping" lets the worker fall asleep on its wake condition
// before each push (the usual case between a frame's jobs: the push pays for the
// wake); "Busy" pushes again as soon as the last job ran, while the worker is
// still awake. MainQueue: SubmitJob with the main-thread flag, then the frame's
// RunJobsUntil(0). Batch: 1000 jobs spread over the workers of this machine
// and waited for, reported as jobs per second.
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Thread.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <sched.h>

namespace
{
void SetFlag(void* flag)
{
    ((std::atomic<int>*)flag)->store(1, std::memory_order_release);
}
void Count(void* n)
{
    ((std::atomic<int>*)n)->fetch_add(1, std::memory_order_relaxed);
}

void PushToRun(benchmark::State& state, bool letItSleep)
{
    MemoryManager::Init();
    JobManager jobs;
    jobs.Init(1);
    JobWorker* w = jobs.workers[0];
    std::atomic<int> flag{0};
    for (auto _ : state)
    {
        if (letItSleep && w->thread)
        {
            state.PauseTiming();
            while (!w->thread->IsSleeping())
                sched_yield();
            state.ResumeTiming();
        }
        flag.store(0, std::memory_order_relaxed);
        jobs.SubmitJob(SetFlag, nullptr, &flag);
        while (!flag.load(std::memory_order_acquire))
        {
        }
    }
}

void PushToRunSleeping(benchmark::State& state)
{
    PushToRun(state, true);
}
void PushToRunBusy(benchmark::State& state)
{
    PushToRun(state, false);
}

void MainQueuePushToRun(benchmark::State& state)
{
    MemoryManager::Init();
    JobManager jobs;
    jobs.Init(1);
    std::atomic<int> flag{0};
    for (auto _ : state)
    {
        jobs.SubmitJob(SetFlag, nullptr, &flag, -1, nullptr, 0, true);
        jobs.RunJobsUntil(0);
    }
    benchmark::DoNotOptimize(flag.load());
}

void Batch(benchmark::State& state)
{
    MemoryManager::Init();
    JobManager jobs;
    jobs.Init();
    const int n = 1000;
    std::atomic<int> done{0};
    for (auto _ : state)
    {
        done.store(0);
        for (int i = 0; i < n; ++i)
            jobs.SubmitJob(Count, nullptr, &done);
        while (done.load(std::memory_order_relaxed) < n)
            sched_yield();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["workers"] = jobs.count;
}
} // namespace

BENCHMARK(PushToRunSleeping)->UseRealTime();
BENCHMARK(PushToRunBusy)->UseRealTime();
BENCHMARK(MainQueuePushToRun);
BENCHMARK(Batch)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
