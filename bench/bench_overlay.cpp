// The debug overlay: CPU time of one overlay frame with all eight windows open
// over a full log text and a view of 50 controls, drawn on the headless device;
// and log lines appended per second by four printing threads.
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/Debug_View.h"
#include "Graphics/GraphicsTestSupport.h"
#include "Host/Host_GLContext.h"
#include "Host/Host_Presenter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace
{
bool StartDevice()
{
    if (!HostGL_Open()) return false;
    GR_SetPlatformHook(nullptr);
    if (!HostFrameBuffer_Create(1024, 768)) return false;
    GR_D3D_Init(nullptr, 1024, 768, 0);
    return g_GR_DeviceReady != 0;
}

void OverlayFrame(benchmark::State& state)
{
    if (!StartDevice())
    {
        state.SkipWithError("no headless OpenGL ES context");
        return;
    }
    std::string line(79, 'x');
    line += "\n";
    for (int i = 0; i < 200; ++i)
        DebugOverlay_AppendLog(line.c_str());
    DbgView_Create("Bench", true, 10, 30, 500, 600);
    DbgSection_Create("Controls", true);
    for (int i = 0; i < 50; ++i)
        DbgView_AddControl(DbgControlKind::Text, ("control " + std::to_string(i)).c_str(), nullptr);
    g_DebugOverlay.enabled = 0x400017D6u;
    g_DebugOverlay.deltaTime = 16666;
    for (int i = 0; i < 8; ++i) // past the FPS window's warm-up
    {
        GR_BeginScene();
        GR_EndScene();
    }
    for (auto _ : state)
    {
        GR_BeginScene();
        GR_EndScene();
    }
    state.counters["us_per_frame"] =
        benchmark::Counter((double)state.iterations() * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    DbgView_FreeAll();
}
BENCHMARK(OverlayFrame)->Unit(benchmark::kMicrosecond);

void LogLines(benchmark::State& state)
{
    char line[64];
    snprintf(line, sizeof line, "thread %d printing a line of the log\n", state.thread_index());
    for (auto _ : state)
        DebugOverlay_AppendLog(line);
    state.counters["lines_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(LogLines)->Threads(4)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
