// The time-source frame pass with 10^4 active sources below the global root:
// microseconds per frame when every source fires each frame (one script call
// each, into an empty script) and when none is due (the walk and the time
// hand-over alone). One iteration is one frame (its time is the figure).
#include "BenchGame.h"
#include "Files/Code/Code_Function.h"
#include "Files/TimeSource/TimeSource_Main.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int kSources = 10000;

const char* kSource = R"(
.code tick
    exit.i
.end
)";

void Run(benchmark::State& state, double period)
{
    static bool loaded = BenchGame_Load(kSource);
    int32_t id = -1;
    if (!loaded || !Function_Find("tick", &id))
    {
        state.SkipWithError("archive did not load");
        return;
    }
    TimeSource_Init();
    RValue callback = RValue_Real(id);
    for (int i = 0; i < kSources; ++i)
        TimeSource_Start(TimeSource_Create(0, TIMESOURCE_FRAMES, &callback, nullptr, period, -1, 1));
    for (auto _ : state)
    {
        TimeSource_AdvanceRealTime(16666);
        TimeSource_FramePass(16666);
    }
    TimeSource_DestroyTree(0);
}

void BM_TimeSources_10k_AllFire(benchmark::State& state)
{
    Run(state, 1);
}
void BM_TimeSources_10k_NoneDue(benchmark::State& state)
{
    Run(state, 1e9);
}
} // namespace

BENCHMARK(BM_TimeSources_10k_AllFire)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimeSources_10k_NoneDue)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
