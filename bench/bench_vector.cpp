// Vector sprite drawing: 1,000 shapes of 32 triangles per frame into a 64 x 64
// headless frame buffer, through the tessellation cache (a vertex buffer per
// shape and colour, drawn under the frame transform) against the immediate path
// (the cache's limit 0: transformed into the batch each time). Reports CPU
// nanoseconds per shape with the frame's flush and glFinish. A third run times
// the cache's per-frame step after the warm-up with 1,000 entries, trimming by
// its fraction of the limit.
//
// Needs an EGL surfaceless OpenGL ES context (Mesa llvmpipe); skips without one.
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Host/Host_GLContext.h"

#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>
#include <chrono>
#include <cstring>
#include <vector>

namespace
{
void Word(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back((uint8_t)(v >> (8 * i)));
}
void Float(std::vector<uint8_t>& b, float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    Word(b, v);
}

// One frame, one shape: a 4 x 4 grid of squares (32 triangles) in one solid fill.
std::vector<uint8_t> GridPayload()
{
    std::vector<uint8_t> b;
    Word(b, 1);
    Word(b, 0);
    Word(b, 1);
    Word(b, 0);
    for (float v : {0.0f, 8.0f, 0.0f, 8.0f})
        Float(b, v);
    Word(b, 1);
    Word(b, 1), Word(b, 0), Word(b, 1);
    Word(b, 1), Word(b, 0xFF3080FFu);
    Word(b, 0), Word(b, 0), Word(b, (uint32_t)-1);
    const uint32_t counts[10] = {25, 0, 0, 32, 0, 0, 0, 0, 0, 0};
    for (uint32_t c : counts)
        Word(b, c);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            Float(b, 2.0f * x), Float(b, 2.0f * y);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const uint32_t i = (uint32_t)(y * 5 + x);
            for (uint32_t k : {i, i + 1, i + 5, i + 1, i + 6, i + 5})
                Word(b, k);
        }
    Word(b, 0);
    return b;
}

CSprite* TestSprite()
{
    static CSprite* sprite = nullptr;
    if (sprite) return sprite;
    static bool ready = HostGL_Open() && HostFrameBuffer_Create(64, 64) &&
                        (GR_D3D_Init(nullptr, 64, 64, 0), g_GR_DeviceReady != 0);
    if (!ready) return nullptr;
    static const std::vector<uint8_t> payload = GridPayload();
    sprite = new CSprite();
    sprite->m_kind = SPRITE_KIND_VECTOR;
    sprite->m_width = sprite->m_height = 8;
    sprite->m_name = "bench";
    if (!sprite->LoadVectorShapes(payload.data(), (uint32_t)payload.size(), 4)) return nullptr;
    GR_SetViewArea(0, 0, 64, 64, 0);
    return sprite;
}

void ShapesDrawn(benchmark::State& state, int64_t limit)
{
    CSprite* s = TestSprite();
    if (!s)
    {
        state.SkipWithError("no headless OpenGL ES context");
        return;
    }
    VectorCache_Reset();
    VectorCache_SetLimit(limit);
    const int shapes = (int)state.range(0);
    double seconds = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < shapes; ++i)
            s->Draw(0xFFFFFF, 0, (float)(i & 63), (float)((i >> 6) & 63), 1, 1, 0, 1);
        GR_Batch_Flush();
        glFinish();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ns_per_shape"] = seconds * 1e9 / ((double)state.iterations() * shapes);
    VectorCache_Reset();
}
void ShapesCached(benchmark::State& state)
{
    ShapesDrawn(state, 33554432);
}
void ShapesImmediate(benchmark::State& state)
{
    ShapesDrawn(state, 0);
}
BENCHMARK(ShapesCached)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(ShapesImmediate)->Arg(1000)->Unit(benchmark::kMillisecond);

// The per-frame step with 1,000 entries (one per colour) after the warm-up; the
// cache is refilled whenever trimming has emptied it.
void CacheTrimming(benchmark::State& state)
{
    CSprite* s = TestSprite();
    if (!s)
    {
        state.SkipWithError("no headless OpenGL ES context");
        return;
    }
    VectorCache_Reset();
    int64_t frame = 0;
    auto fill = [&]()
    {
        VectorCache_FrameStep(++frame);
        for (uint32_t c = 0; c < 1000; ++c)
            s->Draw(c, 0, 8, 8, 1, 1, 0, 1);
        GR_Batch_Reset();
    };
    fill();
    frame = 1000000;
    double seconds = 0;
    for (auto _ : state)
    {
        if (VectorCache_Stats().entries == 0)
        {
            state.PauseTiming();
            fill();
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        VectorCache_FrameStep(++frame);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ns_per_frame_step"] = seconds * 1e9 / (double)state.iterations();
    VectorCache_Reset();
}
BENCHMARK(CacheTrimming)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
