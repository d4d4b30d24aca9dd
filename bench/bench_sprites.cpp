// Sprite drawing's throughput: 10^4 sprites per frame through CSprite::Draw (the
// draw_sprite_ext path: frame choice, the culling sphere against the view,
// the page-entry quad, turned by a different angle each; image indices within
// the frame range, as the animation pass keeps an instance's) into a 64 x 64
// headless frame buffer. Reports CPU nanoseconds per sprite with the frame's
// flush and glFinish, and the batch's draw calls per frame; a second run times
// the runner's side alone (the batch emptied without drawing), to set against
// the batcher's own figure per quad (bench_graphics).
//
// Needs an EGL surfaceless OpenGL ES context (Mesa llvmpipe); skips without one.
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Host/Host_GLContext.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>
#include <chrono>
#include <vector>

namespace
{
TPageEntry g_entry{};

// A 4 x 4 sprite with its origin in the middle, on a page of its own.
CSprite* TestSprite()
{
    static CSprite* sprite = nullptr;
    if (sprite) return sprite;
    static bool ready = HostGL_Open() && HostFrameBuffer_Create(64, 64) &&
                        (GR_D3D_Init(nullptr, 64, 64, 0), g_GR_DeviceReady != 0);
    if (!ready) return nullptr;
    std::vector<uint32_t> px(16, 0xFF3080FFu);
    const int32_t page = GR_Texture_Create(4, 4, px.data(), 64, 6, 0);
    if (page < 0) return nullptr;
    g_entry = {0, 0, 4, 4, 0, 0, 4, 4, 4, 4, (int16_t)page};
    sprite = new CSprite();
    auto** entries = (const TPageEntry**)MemMgr_Alloc(sizeof(TPageEntry*));
    entries[0] = &g_entry;
    sprite->m_frameEntries = entries;
    sprite->m_frameEntryCount = 1;
    sprite->m_numFrames = 1;
    sprite->m_width = sprite->m_height = 4;
    sprite->m_xOrigin = sprite->m_yOrigin = 2;
    sprite->m_name = "bench";
    GR_SetViewArea(0, 0, 64, 64, 0);
    return sprite;
}

void DrawFrame(CSprite* s, int sprites, bool draw)
{
    for (int i = 0; i < sprites; ++i)
    {
        const float x = (float)(i & 63), y = (float)((i >> 6) & 63);
        s->Draw(0xFFFFFF, (float)(i & 3) * 0.25f, x, y, 1, 1, (float)(i % 360), 1);
        if (!draw && (i & 1023) == 1023) GR_Batch_Reset();
    }
}

void SpritesDrawn(benchmark::State& state)
{
    CSprite* s = TestSprite();
    if (!s)
    {
        state.SkipWithError("no headless OpenGL ES context");
        return;
    }
    const int sprites = (int)state.range(0);
    uint64_t calls = 0;
    double seconds = 0;
    for (auto _ : state)
    {
        const uint64_t before = GR_Batch_DrawCallCount();
        const auto start = std::chrono::steady_clock::now();
        DrawFrame(s, sprites, true);
        GR_Batch_Flush();
        glFinish();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        calls += GR_Batch_DrawCallCount() - before;
    }
    const double frames = (double)state.iterations();
    state.counters["ns_per_sprite"] = seconds * 1e9 / (frames * sprites);
    state.counters["draw_calls_per_frame"] = (double)calls / frames;
    state.SetItemsProcessed((int64_t)state.iterations() * sprites);
}
BENCHMARK(SpritesDrawn)->Arg(10000)->Unit(benchmark::kMillisecond);

// The runner's side alone: culling, frame choice and the quad into the batch.
void SpritesWithoutDrawing(benchmark::State& state)
{
    CSprite* s = TestSprite();
    if (!s)
    {
        state.SkipWithError("no headless OpenGL ES context");
        return;
    }
    const int sprites = (int)state.range(0);
    for (auto _ : state)
    {
        DrawFrame(s, sprites, false);
        GR_Batch_Reset();
    }
    state.counters["s_per_sprite"] = benchmark::Counter(
        (double)sprites, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(SpritesWithoutDrawing)->Arg(10000)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
