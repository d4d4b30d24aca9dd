// Sequence element drawing: the frame's draw pass over a room layer of 200
// sequence elements, each playing a sequence of 5 graphic tracks (a 4 x 4 sprite
// under a position track each), into a 128 x 64 headless frame buffer. The
// sequences are evaluated once before the timing; the loop times Room_DrawFrame
// with its flushes and a glFinish, reported as CPU microseconds per frame and
// per element, with the batch's draw calls per frame; a second row draws the same
// frame with the sequence layer hidden (the frame's own cost, without them), a
// third the sequences alone with the batch emptied without drawing (the runner's
// side, without the GL driver's work on the vertices).
//
// Needs an EGL surfaceless OpenGL ES context (Mesa llvmpipe); skips without one.
#include "BenchGame.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Layer/Layer_DrawSequence.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Run/GR_RoomDraw.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Host/Host_GLContext.h"
#include "Platform/Console.h"

#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>
#include <string>

namespace
{
constexpr int kElements = 200, kTracks = 5;

std::string Source()
{
    std::string s = ".texture raw 4 4";
    for (int i = 0; i < 16; ++i)
        s += " 0xFF3080FF";
    s += "\n.tpage 0\n.spriteasset \"spr\" 0 xorigin=2 yorigin=2\n";
    s += ".sequence Five mode=1 length=60 speed=1 speedtype=1\n";
    for (int t = 0; t < kTracks; ++t)
        s += "    .track GMGraphicTrack g" + std::to_string(t) +
             "\n        .keyframe 0 length=60\n            .data 0 0\n"
             "        .track GMRealTrack p subtype=14\n            .keyframe 0 length=60\n"
             "                .data 0 " +
             std::to_string(t * 5) + " 0 -1\n                .data 1 " + std::to_string(t * 3) +
             " 0 -1\n        .endtrack\n    .endtrack\n";
    s += ".endsequence\n.rooms 0\n.room Arena width=128 height=64\n    .layer Seqs assets id=1 depth=0\n";
    for (int i = 0; i < kElements; ++i)
        s += "        .sequence e" + std::to_string(i) + " 0 " + std::to_string(i % 100) + " " +
             std::to_string((i / 100) * 30) + "\n";
    return s + ".endroom\n";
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

void BM_SequenceDraw_200x5(benchmark::State& state)
{
    if (!Start())
    {
        state.SkipWithError("no headless OpenGL ES context or the game did not start");
        return;
    }
    g_SequenceManager.UpdateRoom(g_CurrentRoom); // the nodes, outside the timing
    const uint64_t calls = GR_Batch_DrawCallCount();
    for (auto _ : state)
    {
        GR_D3D_StartFrame();
        Room_DrawFrame();
        glFinish();
        GR_D3D_EndFrame(false);
    }
    state.counters["per_element"] = benchmark::Counter(
        (double)kElements, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["draw_calls"] =
        benchmark::Counter((double)(GR_Batch_DrawCallCount() - calls) / (double)state.iterations());
}
BENCHMARK(BM_SequenceDraw_200x5)->Unit(benchmark::kMicrosecond);

// The same frame with the sequence layer hidden: what the frame costs without the
// sequences (the clear, the pass over the room), to subtract from the figure above.
void BM_SequenceDraw_Hidden(benchmark::State& state)
{
    if (!Start())
    {
        state.SkipWithError("no headless OpenGL ES context or the game did not start");
        return;
    }
    CLayer* layer = Layer_FindByName(g_CurrentRoom, "Seqs");
    if (!layer)
    {
        state.SkipWithError("no sequence layer");
        return;
    }
    layer->visible = false;
    for (auto _ : state)
    {
        GR_D3D_StartFrame();
        Room_DrawFrame();
        glFinish();
        GR_D3D_EndFrame(false);
    }
    layer->visible = true;
}
BENCHMARK(BM_SequenceDraw_Hidden)->Unit(benchmark::kMicrosecond);

// The runner's side alone: the 200 elements drawn element by element with the
// batch emptied after each without drawing, so what the GL driver does with the
// vertices (llvmpipe's vertex and triangle work on this thread) is left out.
void BM_SequenceDraw_RunnerSide(benchmark::State& state)
{
    if (!Start())
    {
        state.SkipWithError("no headless OpenGL ES context or the game did not start");
        return;
    }
    CLayer* layer = Layer_FindByName(g_CurrentRoom, "Seqs");
    if (!layer)
    {
        state.SkipWithError("no sequence layer");
        return;
    }
    g_SequenceManager.UpdateRoom(g_CurrentRoom); // the nodes, outside the timing
    const LayerDrawArea area{0, 0, 128, 64};
    GR_D3D_StartFrame();
    for (auto _ : state)
    {
        for (CLayerElement* e = layer->elementHead; e; e = e->next)
        {
            Layer_DrawSequenceElement(area, layer, e);
            GR_Batch_Reset();
        }
    }
    GR_D3D_EndFrame(false);
    state.counters["per_element"] = benchmark::Counter(
        (double)kElements, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SequenceDraw_RunnerSide)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
