// Animation-curve evaluation: one channel of 1,000 samples (a linear channel of
// 1,000 points, and a Catmull-Rom channel of 63 points at 16 iterations, 993
// samples), evaluated at positions spread over [0, 1]. The samples are built once;
// each evaluation is the sample check, a binary search and one interpolation.
#include "BenchGame.h"
#include "Files/Sequence/AnimCurve_Main.h"

#include <benchmark/benchmark.h>

namespace
{
void Run(benchmark::State& state, int32_t type, int32_t points)
{
    static bool loaded = BenchGame_Load(".code main\n    exit.i\n.end\n");
    if (!loaded)
    {
        state.SkipWithError("archive did not load");
        return;
    }
    AnimationCurveChannel* ch = new AnimationCurveChannel();
    GCTempRoot held(ch);
    ch->m_type = type;
    for (int32_t i = 0; i < points; ++i)
    {
        CurvePoint* p = new CurvePoint();
        p->m_posx = (float)i / (float)(points - 1);
        p->m_value = (float)((i * 7919) % 101);
        ch->m_points.push_back(p);
    }
    ch->Evaluate(0.5f);
    state.counters["samples"] = (double)ch->m_samples.size();
    float x = 0, sum = 0;
    for (auto _ : state)
    {
        sum += ch->Evaluate(x);
        x += 0.000618034f;
        if (x > 1) x -= 1;
    }
    benchmark::DoNotOptimize(sum);
}

void BM_AnimCurveEvaluate_Linear1000(benchmark::State& state)
{
    Run(state, 0, 1000);
}
void BM_AnimCurveEvaluate_CatmullRom993(benchmark::State& state)
{
    Run(state, 1, 63);
}
} // namespace

BENCHMARK(BM_AnimCurveEvaluate_Linear1000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_AnimCurveEvaluate_CatmullRom993)->Unit(benchmark::kNanosecond);
BENCHMARK_MAIN();
