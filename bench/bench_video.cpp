// Video figures: the CPU time of one video_draw's frame for a 1280 x 720 file
// (FFV1 in Matroska, made here at start), as the player takes it: decode the
// frame for the next play position, convert it to RGBA and copy it into the
// frame buffer (the texture upload that follows is the GL driver's). Reported per
// call; the file loops.
#include "Files/IO/IO_Video.h"
#include "Host/VideoFixture.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int kWidth = 1280, kHeight = 720, kFps = 30, kFrames = 30;

std::string MakeFile()
{
    const std::string path =
        (std::filesystem::temp_directory_path() / ("runner-bench-video-" + std::to_string(getpid()) + ".mkv")).string();
    // A moving gradient with some detail, so the coder has real work.
    videofixture::Write(path, kWidth, kHeight, kFps, kFrames,
                        [](int f, int x, int y)
                        { return 0xFF000000u | (uint32_t)((x + f * 8) & 255) << 16 | (uint32_t)((y + x / 3) & 255) << 8 |
                                 (uint32_t)((x * y + f) & 255); });
    return path;
}

void BM_VideoDraw1280x720(benchmark::State& state)
{
    const std::string path = MakeFile();
    char error[256] = "";
    void* d = g_VideoDecoderOps.open(path.c_str(), error, sizeof error);
    if (!d)
    {
        state.SkipWithError(error);
        return;
    }
    std::vector<uint8_t> frame((size_t)kWidth * kHeight * 4);
    double t = 0;
    bool ended = false;
    for (auto _ : state)
    {
        const int32_t r = g_VideoDecoderOps.frameAt(d, t, frame.data(), kWidth, kHeight, &ended);
        benchmark::DoNotOptimize(r);
        t += 1.0 / kFps;
        if (ended)
        {
            g_VideoDecoderOps.seek(d, 0);
            t = 0;
        }
    }
    g_VideoDecoderOps.close(d);
    std::filesystem::remove(path);
    state.SetLabel("ms per video_draw: see CPU time");
}
BENCHMARK(BM_VideoDraw1280x720)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
