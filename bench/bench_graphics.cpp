// The vertex batch's throughput: N same-texture filled quads per frame (10^4
// and 10^5) drawn through the batch into a 64 x 64 headless frame buffer, each
// frame ending with a flush and glFinish so the GPU's share is counted too.
// Reports nanoseconds per quad and draw calls per frame (how many times the
// batch filled up; same-texture quads never split it otherwise), and the
// runner's side alone (the batch emptied without drawing).
//
// Needs an EGL surfaceless OpenGL ES context (Mesa llvmpipe); skips without one.
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Host/Host_GLContext.h"

#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>
#include <chrono>

namespace
{
bool OpenDevice()
{
    static bool ready = HostGL_Open() && HostFrameBuffer_Create(64, 64) &&
                        (GR_D3D_Init(nullptr, 64, 64, 0), g_GR_DeviceReady != 0);
    return ready;
}

void BatchSameTextureQuads(benchmark::State& state)
{
    if (!OpenDevice())
    {
        state.SkipWithError("no headless OpenGL ES context");
        return;
    }
    const int quads = (int)state.range(0);
    GR_SetDrawColour(0x3080FF);
    GR_SetDrawAlpha(1.0);
    uint64_t calls = 0;
    double seconds = 0;
    for (auto _ : state)
    {
        uint64_t before = GR_Batch_DrawCallCount();
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < quads; ++i)
        {
            float x = (float)(i & 63), y = (float)((i >> 6) & 63);
            GR_DrawRectangle(false, x, y, x + 1.0f, y + 1.0f);
        }
        GR_Batch_Flush();
        glFinish();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        calls += GR_Batch_DrawCallCount() - before;
    }
    double frames = (double)state.iterations();
    state.counters["ns_per_quad"] = seconds * 1e9 / (frames * quads);
    state.counters["draw_calls_per_frame"] = (double)calls / frames;
    state.SetItemsProcessed((int64_t)state.iterations() * quads);
}
BENCHMARK(BatchSameTextureQuads)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The batching alone: the same quads, the batch emptied without drawing (the
// block is already grown), so only the runner's side of each quad is timed.
void BatchQuadsWithoutDrawing(benchmark::State& state)
{
    if (!OpenDevice())
    {
        state.SkipWithError("no headless OpenGL ES context");
        return;
    }
    const int quads = (int)state.range(0);
    for (auto _ : state)
    {
        for (int i = 0; i < quads; ++i)
        {
            float x = (float)(i & 63), y = (float)((i >> 6) & 63);
            GR_DrawRectangle(false, x, y, x + 1.0f, y + 1.0f);
            if ((i & 1023) == 1023) GR_Batch_Reset();
        }
        GR_Batch_Reset();
    }
    // Seconds per quad; printed with an SI prefix (n = nanoseconds).
    state.counters["s_per_quad"] = benchmark::Counter(
        (double)quads, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BatchQuadsWithoutDrawing)->Arg(10000)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
