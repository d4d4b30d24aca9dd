// The audio device's block: one block of 1600 frames (the null device's update
// size at 48000 Hz, 16-bit stereo) through MixDevice and UpdateSources with the
// 128 sources the library generates, idle, and again with all of them playing a
// looping buffer; the mixer per voice at 1, 16, 64 and 128 voices (mono and
// stereo buffers, non-spatial and positional), as nanoseconds per frame per
// voice and as a real-time factor (seconds of sound per second of mixing); and
// one block of a main bus with all eight effect slots full. Each reports the
// operator-new calls per block (the block path must not allocate).
#include "CountedNew.h"
#include "VXAL/src/Audio_Mixer.h"
#include "VXAL/src/VXAL.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
void Block(benchmark::State& state, bool playing)
{
    AudioMixer_Create();
    ALCdevice_struct* device = vxalcOpenTestDevice(48000, AL_FORMAT_STEREO16);
    ALCcontext* context = vxalcCreateContext(device);
    vxalcMakeContextCurrent(context);
    std::vector<uint32_t> sources(128);
    vxalGenSources(128, sources.data());
    std::vector<int16_t> pcm(48000);
    uint32_t buffer = 0;
    vxalGenBuffers(1, &buffer);
    vxalBufferData(buffer, AL_FORMAT_MONO16, pcm.data(), (int32_t)(pcm.size() * 2), 44100);
    if (playing)
        for (uint32_t s : sources)
        {
            vxalSourcei(s, AL_BUFFER, (int32_t)buffer);
            vxalSourcei(s, AL_LOOPING, 1);
            vxalSourcePlay(s);
        }
    // The first blocks start the sources and size the device's output.
    vxalcTestDevicePump(device, 1600);
    vxalcTestDevicePump(device, 1600);
    const long before = g_news.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(vxalcTestDevicePump(device, 1600));
    state.counters["news_per_block"] =
        benchmark::Counter((double)(g_news.load() - before) / (double)state.iterations());
    AudioMixer_Destroy();
    vxalcDestroyContext(context);
    vxalcCloseDevice(device);
}

// range(0) voices; range(1): 1 mono, 2 stereo; range(2): 0 non-spatial, 1
// positional (spread around the listener).
void BM_MixerVoices(benchmark::State& state)
{
    const int32_t voices = (int32_t)state.range(0), channels = (int32_t)state.range(1);
    const bool positional = state.range(2) != 0;
    AudioMixer_Create();
    ALCdevice_struct* device = vxalcOpenTestDevice(48000, AL_FORMAT_STEREO16);
    ALCcontext* context = vxalcCreateContext(device);
    vxalcMakeContextCurrent(context);
    std::vector<int16_t> pcm((size_t)48000 * (size_t)channels);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = (int16_t)((i * 7919) % 20000 - 10000);
    uint32_t buffer = 0;
    vxalGenBuffers(1, &buffer);
    vxalBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, pcm.data(),
                   (int32_t)(pcm.size() * 2), 44100);
    std::vector<uint32_t> sources((size_t)voices);
    vxalGenSources(voices, sources.data());
    for (int32_t i = 0; i < voices; ++i)
    {
        const uint32_t s = sources[(size_t)i];
        vxalSourcei(s, AL_BUFFER, (int32_t)buffer);
        vxalSourcei(s, AL_LOOPING, 1);
        vxalSourcei(s, AL_NON_SPATIAL, positional ? 0 : 1);
        vxalSource3f(s, AL_POSITION, (float)(i % 11) - 5.0f, 0.0f, (float)(i % 7) - 3.0f);
        vxalSourcef(s, AL_GAIN, 0.5f);
        vxalSourcePlay(s);
    }
    vxalcTestDevicePump(device, 1600);
    vxalcTestDevicePump(device, 1600);
    const long before = g_news.load();
    int64_t step = 0;
    for (auto _ : state)
    {
        // The gain moves every block, so each block takes the ramped path.
        vxalSourcef(sources[0], AL_GAIN, (step++ & 1) ? 0.5f : 0.25f);
        benchmark::DoNotOptimize(vxalcTestDevicePump(device, 1600));
    }
    const double blocks = (double)state.iterations();
    state.counters["news_per_block"] = benchmark::Counter((double)(g_news.load() - before) / blocks);
    state.counters["ns_per_frame_voice"] = benchmark::Counter(
        blocks * 1600.0 * voices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] =
        benchmark::Counter(blocks * 1600.0 / 48000.0, benchmark::Counter::kIsRate);
    AudioMixer_Destroy();
    vxalcDestroyContext(context);
    vxalcCloseDevice(device);
}

void BM_MainBusEightEffects(benchmark::State& state)
{
    AudioMixer_Create();
    ALCdevice_struct* device = vxalcOpenTestDevice(48000, AL_FORMAT_STEREO16);
    ALCcontext* context = vxalcCreateContext(device);
    vxalcMakeContextCurrent(context);
    const int32_t kinds[8] = {2, 11, 0, 2, 11, 0, 2, 11};
    for (int32_t slot = 0; slot < 8; ++slot)
    {
        int32_t id = -1;
        VXAL_EffectCreate(kinds[slot], nullptr, &id);
        VXAL_BusSetEffect(0, slot, id);
    }
    std::vector<float> block(1600 * 2);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = (float)((i * 31) % 200) / 100.0f - 1.0f;
    const long before = g_news.load();
    for (auto _ : state)
    {
        g_AudioMixer->PrepareBlock(2, 2, 1600);
        float* bus = g_AudioMixer->GetMainBus()->buffer.Data();
        for (size_t i = 0; i < block.size(); ++i)
            bus[i] = block[i];
        g_AudioMixer->MixBlock(g_AudioMixer->DeviceScratch().Data(), 2, 1600);
        benchmark::DoNotOptimize(g_AudioMixer->DeviceScratch().Data());
    }
    state.counters["news_per_block"] =
        benchmark::Counter((double)(g_news.load() - before) / (double)state.iterations());
    AudioMixer_Destroy();
    vxalcDestroyContext(context);
    vxalcCloseDevice(device);
}

void BM_NullBlockIdleSources(benchmark::State& state)
{
    Block(state, false);
}
void BM_NullBlockPlayingSources(benchmark::State& state)
{
    Block(state, true);
}
BENCHMARK(BM_NullBlockIdleSources)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_NullBlockPlayingSources)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_MixerVoices)
    ->ArgsProduct({{1, 16, 64, 128}, {1, 2}, {0, 1}})
    ->ArgNames({"voices", "channels", "positional"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MainBusEightEffects)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
