// Streamed audio: how fast one core decodes Ogg Vorbis into the queues' 16384-byte
// blocks (frames per second of a 44.1 kHz stereo image, through the decoder
// stream alone), and how often streamed voices run dry (their source waits for
// the decoders) with 8, 32 and 64 looping voices on the null device, the four
// decoder workers on their own threads and the game thread ticking at 60 Hz, in
// real time. BENCH_STREAM_SECONDS sets that run's length (60 by default).
#include "Host/Host_Clock.h"
#include "VXAL/StreamFixtures.h"
#include "VXAL/src/Audio_Asset.h"
#include "VXAL/src/Audio_Stream.h"
#include "VXAL/src/VXAL.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
void DecodeOneCore(benchmark::State& state)
{
    const std::vector<uint8_t> image = streamfix::Read("stereo.ogg");
    std::vector<uint8_t> block(16384);
    int64_t frames = 0;
    for (auto _ : state)
    {
        VorbisMemoryStream s(image.data(), (uint32_t)image.size());
        s.Open();
        while (s.GetState() == StreamState::Open)
        {
            StreamBuffer b(block.data(), block.size(), -1);
            s.Decode(b);
            frames += (int64_t)(b.used / 4);
        }
        s.Close();
    }
    state.SetItemsProcessed(frames);
    state.counters["frames_per_s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}
BENCHMARK(DecodeOneCore)->Unit(benchmark::kMillisecond);

void StreamedVoiceUnderruns(benchmark::State& state)
{
    const int voices = (int)state.range(0);
    const char* env = std::getenv("BENCH_STREAM_SECONDS");
    const double seconds = env ? std::atof(env) : 60.0;
    const std::vector<uint8_t> image = streamfix::Read("stereo.ogg");
    std::vector<uint8_t> block(4 + image.size());
    const uint32_t n = (uint32_t)image.size();
    memcpy(block.data(), &n, 4);
    memcpy(block.data() + 4, image.data(), n);
    for (auto _ : state)
    {
        HostClock_UseReal();
        Audio_ClearAssets();
        VXAL_EngineSetThreadingMode(1);
        AudioAssetRecord r{"loop", nullptr, 102, 1.0f, 0, 0, 40000 / 44100.0f};
        int32_t index = -1;
        VXAL_AudioCreate(&r, &index);
        VXAL_AudioSetData(0, 0, block.data());
        VXAL_Init();
        std::vector<int32_t> ids;
        for (int v = 0; v < voices; ++v)
        {
            SoundPlayParams p;
            p.sound = index;
            p.loop = true;
            int32_t id = -1;
            VXAL_AudioPlay(&p, &id);
            ids.push_back(id);
        }
        // The first fill of every queue is not an underrun.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const uint64_t before = vxalGetStreamUnderruns();
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end)
        {
            VXAL_Tick();
            std::this_thread::sleep_for(std::chrono::microseconds(16667));
        }
        state.counters["underruns"] = (double)(vxalGetStreamUnderruns() - before);
        int playing = 0;
        for (int32_t id : ids)
        {
            bool on = false;
            VXAL_AudioIsPlaying(id, &on);
            playing += on;
        }
        // Every voice still playing at the end, and the positions they reached.
        state.counters["playing"] = playing;
        float at = 0;
        VXAL_AudioGetPlaybackPosition(ids.back(), &at);
        state.counters["last_position_s"] = at;
        state.counters["seconds"] = seconds;
        VXAL_Quit();
        Audio_ClearAssets();
    }
}
BENCHMARK(StreamedVoiceUnderruns)->Arg(8)->Arg(32)->Arg(64)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
} // namespace

BENCHMARK_MAIN();
