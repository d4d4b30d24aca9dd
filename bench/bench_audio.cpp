// The audio device's block. The null device as a game has it (the library
// started with no host output, under the fake clock): one block of 1600 frames
// (its update size at 48000 Hz, 16-bit stereo) made due and mixed, with the 128
// sources the library generates idle, and with 64 and 128 voices of a looping
// mono sound at 44100 Hz spread around the listener; its figure is the CPU that one
// second of audio costs, as a percentage of one core (the device's thread and
// the caller both count: either may mix a due block). Then the mixer per voice
// at 1, 16, 64 and 128 voices on the manual-pump device (mono and stereo
// buffers, non-spatial and positional), as nanoseconds per frame per voice and
// as a real-time factor (seconds of sound per second of mixing); and one block
// of a main bus with all eight effect slots full. Each reports the operator-new
// calls per block (the block path must not allocate).
#include "CountedNew.h"
#include "Host/Host_Clock.h"
#include "VXAL/src/Audio_Asset.h"
#include "VXAL/src/Audio_Main.h"
#include "VXAL/src/Audio_Mixer.h"
#include "VXAL/src/VXAL.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

namespace
{
// A group-0 sound of a mono 16-bit WAVE image (its entry: the length, then the
// image), a second of a quiet saw at 44100 Hz.
std::vector<uint8_t> SoundEntry()
{
    const uint32_t frames = 44100, bytes = frames * 2;
    std::vector<uint8_t> w(4 + 44 + bytes, 0);
    auto u32 = [&](size_t at, uint32_t v) { memcpy(w.data() + at, &v, 4); };
    auto u16 = [&](size_t at, uint16_t v) { memcpy(w.data() + at, &v, 2); };
    u32(0, 44 + bytes);
    memcpy(w.data() + 4, "RIFF", 4);
    u32(8, 36 + bytes);
    memcpy(w.data() + 12, "WAVEfmt ", 8);
    u32(20, 16), u16(24, 1), u16(26, 1), u32(28, 44100), u32(32, 88200), u16(36, 2), u16(38, 16);
    memcpy(w.data() + 40, "data", 4);
    u32(44, bytes);
    for (uint32_t i = 0; i < frames; ++i)
        u16(48 + 2 * i, (uint16_t)(int16_t)((int32_t)(i * 37 % 2000) - 1000));
    return w;
}

double ProcessSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

void NullDevice(benchmark::State& state, int32_t voices)
{
    HostClock_UseFake(0);
    vxalcSetHostOutput(nullptr);
    const std::vector<uint8_t> entry = SoundEntry();
    AudioAssetRecord r{"saw", nullptr, 101, 1.0f, 0, 0, 1.0f};
    int32_t sound = -1;
    VXAL_AudioCreate(&r, &sound);
    VXAL_AudioSetData(0, 0, entry.data());
    VXAL_Init();
    ALCdevice_struct* device = VXAL_OutputDevice();
    for (int32_t i = 0; i < voices; ++i)
    {
        SoundPlayParams p;
        p.sound = sound;
        p.loop = true;
        p.gain = 0.5;
        p.spatialMode = 1;
        p.x = (float)(i % 11) - 5.0f, p.z = (float)(i % 7) - 3.0f;
        p.falloffRef = 1.0f, p.falloffMax = 100.0f;
        int32_t id = -1;
        VXAL_AudioPlay(&p, &id);
    }
    // The voices start with the first tick; the first blocks size the buffers.
    const int64_t periodUs = 33334;
    VXAL_Tick();
    for (int i = 0; i < 3; ++i)
    {
        HostClock_Advance(periodUs);
        vxalcDeviceMixDue(device);
    }
    const uint64_t mixedBefore = VXAL_MixedFrames();
    const long before = g_news.load();
    const double cpu0 = ProcessSeconds();
    for (auto _ : state)
    {
        HostClock_Advance(periodUs);
        benchmark::DoNotOptimize(vxalcDeviceMixDue(device));
    }
    const double cpu = ProcessSeconds() - cpu0;
    const double audio = (double)(VXAL_MixedFrames() - mixedBefore) / 48000.0;
    state.counters["news_per_block"] =
        benchmark::Counter((double)(g_news.load() - before) / (double)state.iterations());
    state.counters["core_percent"] = benchmark::Counter(audio > 0 ? cpu / audio * 100.0 : 0.0);
    VXAL_Quit();
    Audio_ClearAssets();
    HostClock_UseReal();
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
    NullDevice(state, 0);
}
// range(0) voices: 64 (what LOVE's OpenAL mixes at most) and 128 (the library's).
void BM_NullBlockPlayingSources(benchmark::State& state)
{
    NullDevice(state, (int32_t)state.range(0));
}
BENCHMARK(BM_NullBlockIdleSources)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_NullBlockPlayingSources)
    ->Arg(64)
    ->Arg(128)
    ->ArgNames({"voices"})
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_MixerVoices)
    ->ArgsProduct({{1, 16, 64, 128}, {1, 2}, {0, 1}})
    ->ArgNames({"voices", "channels", "positional"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MainBusEightEffects)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
