// The audio device's block: one block of 1600 frames (the null device's update
// size at 48000 Hz, 16-bit stereo) through MixDevice and UpdateSources with the
// 128 sources the library generates, idle, and again with all of them playing a
// looping buffer. Reported as nanoseconds per block, with the operator-new calls
// per block (the block path must not allocate).
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
std::atomic<long> g_news{0};
} // namespace

void* operator new(size_t size)
{
    g_news.fetch_add(1, std::memory_order_relaxed);
    if (void* p = malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    free(p);
}
void operator delete(void* p, size_t) noexcept
{
    free(p);
}

namespace
{
void Block(benchmark::State& state, bool playing)
{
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
} // namespace

BENCHMARK_MAIN();
