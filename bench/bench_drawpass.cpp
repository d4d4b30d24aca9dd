// The frame's draw pass over a room of 10^4 instances drawn by their sprites,
// seen through two views side by side (each shows half the room; the
// instances are spread over both halves, so each view culls about half), into a
// 128 x 64 headless frame buffer through the application surface. Times
// Room_DrawFrame with its flushes and a glFinish, reported as CPU microseconds
// per frame and per instance.
//
// Needs an EGL surfaceless OpenGL ES context (Mesa llvmpipe); skips without one.
#include "BenchGame.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Run/GR_RoomDraw.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Host/Host_GLContext.h"
#include "Platform/Console.h"

#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>
#include <string>

namespace
{
std::string Source()
{
    std::string s = ".texture raw 4 4";
    for (int i = 0; i < 16; ++i)
        s += " 0xFF3080FF";
    s += "\n.tpage 0\n.spriteasset \"spr\" 0 xorigin=2 yorigin=2\n";
    s += ".object Thing sprite=0 visible=1\n.endobject\n";
    s += ".rooms 0\n.room Arena width=256 height=128 views=1\n";
    s += "    .view 1 0 0 128 128 0 0 64 64 0 0 -1 -1 -1\n";
    s += "    .view 1 128 0 128 128 64 0 64 64 0 0 -1 -1 -1\n";
    s += "    .layer Things instances id=1 depth=0\n.endroom\n";
    return s;
}

bool Start()
{
    static bool started = false, tried = false;
    if (tried) return started;
    tried = true;
    MemoryManager::Init();
    g_ConsoleOutput.silent = true;
    g_ReleaseConsoleOutput.silent = true;
    if (!HostGL_Open() || !HostFrameBuffer_Create(128, 64)) return false;
    GR_D3D_Init(nullptr, 128, 64, 0);
    if (!g_GR_DeviceReady || !BenchGame_Load(Source())) return false;
    Game_Prepare();
    g_PendingRoomCode = -1;
    Run_StartGame(false);
    started = g_CurrentRoom != nullptr;
    return started;
}

void BM_DrawPassTwoViews(benchmark::State& state)
{
    if (!Start())
    {
        state.SkipWithError("no headless OpenGL ES context or the game did not start");
        return;
    }
    const int64_t count = state.range(0);
    for (int64_t i = 0; i < count; ++i)
    {
        CInstance* inst = Instance_CreateLayer(0, 1, nullptr, nullptr, (float)(i % 256), (float)((i / 256) % 128));
        if (!inst) break;
    }
    Run_ApplyPendingChanges();
    for (auto _ : state)
    {
        GR_D3D_StartFrame();
        Room_DrawFrame();
        glFinish();
        GR_D3D_EndFrame(false);
    }
    state.counters["instances"] = (double)count;
    state.counters["per_instance"] =
        benchmark::Counter((double)count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    for (CInstance* inst = Instance_First(); inst; inst = inst->m_pNext)
        Instance_Destroy(inst);
    Run_ApplyPendingChanges();
}
BENCHMARK(BM_DrawPassTwoViews)->Arg(10000)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
