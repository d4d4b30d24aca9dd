// The host output's render callback (what SDL's audio thread runs: MixDevice
// and UpdateSources into a float block) for one block of 1024 frames at
// 48000 Hz stereo with 64 looping voices, alone and while a capture device
// takes 48000 Hz input on another thread and reduces it into its ring; and the
// capture's reduction itself per delivery of 1024 input frames. Each reports
// the operator-new calls per block (neither path may allocate).
#include "CountedNew.h"
#include "VXAL/src/Audio_Mixer.h"
#include "VXAL/src/VXAL.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace
{
// ---- a host output that keeps the render callback for the benchmark to call ----

void (*s_render)(void*, void*, uint32_t) = nullptr;
void* s_user = nullptr;
bool Open(uint32_t, int32_t, int32_t, void (*render)(void*, void*, uint32_t), void* user)
{
    s_render = render;
    s_user = user;
    return true;
}
void Close()
{
    s_render = nullptr;
}
bool Shape(uint32_t* frequency, int32_t* channels)
{
    *frequency = 48000;
    *channels = 2;
    return true;
}
const VXALHostOutput kOutput = {"bench", Open, Close, nullptr, nullptr, Shape};

// ---- a host capture fed by a thread ---------------------------------------------

struct Mic
{
    void (*deliver)(void*, const int16_t*, uint32_t) = nullptr;
    void* user = nullptr;
};
Mic s_mic;
const char* Devices()
{
    return "bench\0";
}
void* MicOpen(const char*, uint32_t* rate, void (*deliver)(void*, const int16_t*, uint32_t), void* user)
{
    *rate = 48000;
    s_mic = {deliver, user};
    return &s_mic;
}
bool MicStart(void*)
{
    return true;
}
void MicStop(void*) {}
void MicClose(void*)
{
    s_mic = {};
}
const VXALHostCapture kMic = {"bench", Devices, MicOpen, MicStart, MicStop, MicClose};

void RenderBlock(benchmark::State& state, bool capture)
{
    vxalcSetHostOutput(&kOutput);
    vxalcSetHostCapture(&kMic);
    AudioMixer_Create();
    ALCdevice_struct* device = vxalcOpenDevice();
    ALCcontext* context = vxalcCreateContext(device);
    vxalcMakeContextCurrent(context);
    std::vector<int16_t> pcm(48000);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = (int16_t)((i * 7919) % 20000 - 10000);
    uint32_t buffer = 0;
    vxalGenBuffers(1, &buffer);
    vxalBufferData(buffer, AL_FORMAT_MONO16, pcm.data(), (int32_t)(pcm.size() * 2), 44100);
    std::vector<uint32_t> sources(64);
    vxalGenSources(64, sources.data());
    for (uint32_t s : sources)
    {
        vxalSourcei(s, AL_BUFFER, (int32_t)buffer);
        vxalSourcei(s, AL_LOOPING, 1);
        vxalSourcef(s, AL_GAIN, 0.25f);
        vxalSourcePlay(s);
    }
    std::vector<float> out((size_t)1024 * 2);
    ALCdevice_struct* mic = nullptr;
    std::atomic<bool> stop{false};
    std::thread feeder;
    if (capture)
    {
        mic = vxalcCaptureOpenDevice("bench", 16000, AL_FORMAT_MONO16, 32000);
        vxalcCaptureStart(mic);
        feeder = std::thread(
            [&]
            {
                std::vector<int16_t> in(1024);
                std::vector<int16_t> drain(4096);
                for (size_t i = 0; i < in.size(); ++i)
                    in[i] = (int16_t)((i * 31) % 4000 - 2000);
                while (!stop.load())
                {
                    if (s_mic.deliver) s_mic.deliver(s_mic.user, in.data(), (uint32_t)in.size());
                    // The library's side empties the ring as the tick would.
                    vxalcCaptureSamples(mic, drain.data(), (int32_t)drain.size());
                    std::this_thread::yield();
                }
            });
    }
    if (s_render)
    {
        s_render(s_user, out.data(), 1024);
        s_render(s_user, out.data(), 1024);
    }
    const long before = g_news.load();
    for (auto _ : state)
    {
        if (s_render) s_render(s_user, out.data(), 1024);
        benchmark::DoNotOptimize(out.data());
    }
    const double blocks = (double)state.iterations();
    state.counters["news_per_block"] = benchmark::Counter((double)(g_news.load() - before) / blocks);
    state.counters["realtime_factor"] = benchmark::Counter(blocks * 1024.0 / 48000.0, benchmark::Counter::kIsRate);
    if (capture)
    {
        stop.store(true);
        feeder.join();
        vxalcCaptureCloseDevice(mic);
        vxalcCaptureDestroy(mic);
    }
    AudioMixer_Destroy();
    vxalcMakeContextCurrent(nullptr);
    vxalcDestroyContext(context);
    vxalcCloseDevice(device);
    vxalcSetHostOutput(nullptr);
    vxalcSetHostCapture(nullptr);
}

void BM_RenderCallback64Voices(benchmark::State& state)
{
    RenderBlock(state, false);
}
BENCHMARK(BM_RenderCallback64Voices);

void BM_RenderCallback64VoicesWithCapture(benchmark::State& state)
{
    RenderBlock(state, true);
}
BENCHMARK(BM_RenderCallback64VoicesWithCapture);

void BM_CaptureReduction(benchmark::State& state)
{
    std::vector<int16_t> in(1024), out(1024);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (int16_t)((i * 31) % 4000 - 2000);
    const long before = g_news.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(vxalcCaptureDecimate(in.data(), 1024, 3.0, out.data(), 1024));
    state.counters["news_per_block"] =
        benchmark::Counter((double)(g_news.load() - before) / (double)state.iterations());
}
BENCHMARK(BM_CaptureReduction);
} // namespace

BENCHMARK_MAIN();
