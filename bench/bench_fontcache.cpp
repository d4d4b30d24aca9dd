// Characters per second drawn through the glyph cache of a font added at run
// time (DejaVu Sans at 16 pixels), headless: warm, every glyph already in its
// cell, and cold, every glyph evicted before each pass so that each one is
// rendered by FreeType, copied into its cell and uploaded again. A pass draws
// 94 printable characters as two lines and ends with a batch flush.
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Font/Graphics_Text.h"
#include "Host/Host_GLContext.h"
#include "Host/Host_Paths.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
CFont* BenchFont(int32_t* index)
{
    static int32_t font = -1;
    if (font < 0)
    {
        static bool ready = HostGL_Open() && HostFrameBuffer_Create(256, 64) &&
                            (GR_D3D_Init(nullptr, 256, 64, 0), g_GR_DeviceReady != 0);
        if (!ready) return nullptr;
        const std::filesystem::path save =
            std::filesystem::temp_directory_path() / ("bench-fontcache-" + std::to_string(getpid()));
        std::filesystem::create_directories(save);
        std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", save / "sans.ttf",
                                   std::filesystem::copy_options::overwrite_existing);
        HostPaths_SetSaveDirectory((save.string() + "/").c_str());
        font = Font_Add("sans.ttf", 16, false, false, 32, 127);
        std::filesystem::remove_all(save);
    }
    *index = font;
    return Font_Get(font);
}

const std::string& Text()
{
    static std::string t;
    if (t.empty())
    {
        for (char c = 33; c < 127; ++c)
            t += c;
        t.insert(47, "\n");
    }
    return t;
}

void Pass(benchmark::State& state, bool cold)
{
    int32_t font = -1;
    CFont* f = BenchFont(&font);
    if (!f)
    {
        state.SkipWithError("no headless OpenGL ES context or font");
        return;
    }
    GR_Text_SetFont(font);
    GR_Text_Draw(Text().c_str(), -1, -1, 0, 0); // warms the cells
    GR_Batch_Flush();
    for (auto _ : state)
    {
        if (cold)
        {
            state.PauseTiming();
            f->m_runtime->cache.Rebuild();
            state.ResumeTiming();
        }
        GR_Text_Draw(Text().c_str(), -1, -1, 0, 0);
        GR_Batch_Flush();
    }
    state.counters["chars_per_second"] =
        benchmark::Counter((double)state.iterations() * 94, benchmark::Counter::kIsRate);
}

void GlyphCacheWarm(benchmark::State& state)
{
    Pass(state, false);
}
void GlyphCacheCold(benchmark::State& state)
{
    Pass(state, true);
}
BENCHMARK(GlyphCacheWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(GlyphCacheCold)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
