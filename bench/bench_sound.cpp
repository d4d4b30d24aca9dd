// A play request of a prepared sound through Audio_SoundPlay with all 128
// voices busy: every play steals the voice of lowest priority (the earliest of
// equals), so the figure is the choice, the stop and the source set-up
// together, as nanoseconds per play; every 128 plays a tick (not counted)
// collects the ends the steals reported.
#include "Files/Audio/Audio_Interface.h"
#include "Files/Audio/Audio_Sound.h"
#include "Host/Host_Clock.h"
#include "VXAL/src/Audio_Asset.h"
#include "VXAL/src/VXAL.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
std::vector<uint8_t> Wave(uint32_t frames)
{
    std::vector<uint8_t> w(4 + 44 + frames * 2, 0);
    auto u32 = [&](size_t at, uint32_t v) { memcpy(w.data() + at, &v, 4); };
    auto u16 = [&](size_t at, uint16_t v) { memcpy(w.data() + at, &v, 2); };
    u32(0, 44 + frames * 2);
    memcpy(w.data() + 4, "RIFF", 4);
    u32(8, 36 + frames * 2);
    memcpy(w.data() + 12, "WAVEfmt ", 8);
    u32(20, 16), u16(24, 1), u16(26, 1), u32(28, 48000), u32(32, 96000), u16(36, 2), u16(38, 16);
    memcpy(w.data() + 40, "data", 4);
    u32(44, frames * 2);
    return w;
}

void PlayWithAllVoicesBusy(benchmark::State& state)
{
    HostClock_UseFake(0);
    const std::vector<uint8_t> block = Wave(48000);
    AudioAssetRecord r{"bench", nullptr, 101, 1.0f, 0, 0, 1.0f};
    int32_t index = -1;
    VXAL_AudioCreate(&r, &index);
    VXAL_AudioSetData(0, 0, block.data());
    Audio_Init();
    SoundPlayParams p;
    p.sound = index;
    for (int i = 0; i < 128; ++i)
    {
        p.priority = 1.0;
        Audio_SoundPlay(p);
    }
    // Each new play outranks the busy voices and is outranked by the next.
    double priority = 2.0;
    int64_t plays = 0;
    for (auto _ : state)
    {
        p.priority = priority;
        priority += 1.0;
        benchmark::DoNotOptimize(Audio_SoundPlay(p));
        // A frame's worth of plays, then the frame's tick collects their ends
        // (outside the figure), as a game's frames would.
        if (++plays % 128 == 0)
        {
            state.PauseTiming();
            VXAL_Tick();
            PlaybackEndRecord end{};
            while (VXAL_PlaybackEndPop(&end) == AudioResult_Ok)
            {
            }
            state.ResumeTiming();
        }
    }
    state.counters["ns_per_play"] =
        benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    Audio_Quit();
    Audio_ResetForRestart();
    HostClock_UseReal();
}
BENCHMARK(PlayWithAllVoicesBusy)->Unit(benchmark::kNanosecond);
} // namespace

BENCHMARK_MAIN();
