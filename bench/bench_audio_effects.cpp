// One 1024-frame stereo block through each audio effect kind at 48000 Hz, with
// its default parameters (the equaliser with its eight bands linked, as scripts
// make it), as microseconds per block and a real-time factor (seconds of sound
// per second of processing).
#include "VXAL/src/Audio_Effects.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int32_t kFrames = 1024;

void BM_EffectBlock(benchmark::State& state)
{
    const int32_t kind = (int32_t)state.range(0);
    const DeviceInfo info{48000, 2};
    std::shared_ptr<AudioEffect> e = EffectFactory(kind, nullptr, info);
    std::vector<std::shared_ptr<AudioEffect>> bands;
    if (kind == AudioEffect_EQ)
    {
        const int32_t kinds[8] = {AudioEffect_HPF2,   AudioEffect_LoShelf, AudioEffect_PeakEQ,  AudioEffect_PeakEQ,
                                  AudioEffect_PeakEQ, AudioEffect_PeakEQ,  AudioEffect_HiShelf, AudioEffect_LPF2};
        for (int32_t i = 0; i < 8; ++i)
        {
            bands.push_back(EffectFactory(kinds[i], nullptr, info));
            AudioEffect_SetSubEffect(e.get(), i, bands.back());
        }
    }
    std::vector<float> block(2 * kFrames);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = (float)std::sin((double)i * 0.05) * 0.5f;
    for (auto _ : state)
    {
        e->Process(block.data(), 2, kFrames);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetLabel(AudioEffect_KindInfo(kind)->className);
    state.counters["realtime_x"] = benchmark::Counter((double)kFrames / 48000.0 * (double)state.iterations(),
                                                      benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK(BM_EffectBlock)->DenseRange(0, AudioEffect_KindCount - 1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
