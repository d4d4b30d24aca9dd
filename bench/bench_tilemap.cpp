// Tilemap drawing's cost: a 256 x 256 map of 16 x 16 tiles (random tiles and
// transform bits) scrolled across a 1024 x 768 view, one Tilemap_Draw per frame
// through the direct path, culled to the view. Reports CPU microseconds per
// frame with the flush and glFinish, and the runner's side alone (the batch
// emptied without drawing).
//
// Needs an EGL surfaceless OpenGL ES context (Mesa llvmpipe); skips without one.
#include "BenchGame.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Layer/Layer_Tilemap.h"
#include "Host/Host_GLContext.h"
#include "Platform/Console.h"

#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>
#include <chrono>
#include <random>
#include <sstream>

namespace
{
constexpr int kViewW = 1024, kViewH = 768, kCells = 256, kTile = 16;

CLayerTilemapElement* Map()
{
    static CLayerTilemapElement* map = nullptr;
    if (map) return map;
    static bool ready = HostGL_Open() && HostFrameBuffer_Create(kViewW, kViewH) &&
                        (GR_D3D_Init(nullptr, kViewW, kViewH, 0), g_GR_DeviceReady != 0);
    if (!ready) return nullptr;
    // A 64 x 64 tileset image: 4 x 4 tiles of 16 x 16.
    std::ostringstream s;
    s << ".texture raw 64 64" << std::hex;
    for (int i = 0; i < 64 * 64; ++i)
        s << " 0x" << (0xFF000000u | (uint32_t)(i * 2654435761u >> 8));
    s << "\n.tpage 0\n.tileset \"ts\" 0 tilewidth=16 tileheight=16 columns=4 tilecount=16\n"
         ".rooms 0\n.room Only width=4096 height=4096\n.endroom\n";
    g_ConsoleOutput.silent = true;
    g_ReleaseConsoleOutput.silent = true;
    if (!BenchGame_Load(s.str())) return nullptr;
    Layer_InitPools();
    map = static_cast<CLayerTilemapElement*>(Layer_AllocElement(LAYER_ELEMENT_TILEMAP));
    map->tileset = 0;
    map->width = map->height = kCells;
    uint32_t* words = Layer_TilemapWords(map);
    std::mt19937 rng(7);
    for (int i = 0; i < kCells * kCells; ++i)
        words[i] = (rng() % 15 + 1) | (rng() & 7) << 28;
    return map;
}

// Frame f's view: a diagonal scroll that wraps inside the map.
void DrawFrame(CLayerTilemapElement* map, int64_t f)
{
    const float span = (float)(kCells * kTile - kViewW);
    const float x = std::fmod((float)f * 7.0f, span), y = std::fmod((float)f * 5.0f, (float)(kCells * kTile - kViewH));
    GR_SetViewArea(x, y, kViewW, kViewH, 0);
    const TilemapArea area{g_GR_CullRect.left, g_GR_CullRect.top, g_GR_CullRect.right, g_GR_CullRect.bottom};
    Tilemap_Draw(area, nullptr, map, 0, 0, 0);
}

void TilemapScrolled(benchmark::State& state)
{
    CLayerTilemapElement* map = Map();
    if (!map)
    {
        state.SkipWithError("no headless OpenGL ES context");
        return;
    }
    int64_t f = 0;
    double seconds = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        DrawFrame(map, f++);
        GR_Batch_Flush();
        glFinish();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["us_per_frame"] = seconds * 1e6 / (double)state.iterations();
}
BENCHMARK(TilemapScrolled)->Unit(benchmark::kMicrosecond);

// The runner's side alone: the cell walk and the quads into the batch.
void TilemapScrolledWithoutDrawing(benchmark::State& state)
{
    CLayerTilemapElement* map = Map();
    if (!map)
    {
        state.SkipWithError("no headless OpenGL ES context");
        return;
    }
    int64_t f = 0;
    for (auto _ : state)
    {
        DrawFrame(map, f++);
        GR_Batch_Reset();
    }
}
BENCHMARK(TilemapScrolledWithoutDrawing)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
