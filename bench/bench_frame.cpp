// Frame time: whole frames (Run_Frame: pacing switched off, the update passes,
// the draw pass, the room switch) over 1,000 and 10,000 visible instances of an
// object whose Step and Draw events are empty code, on the fake clock. Reported
// as time per frame and per instance.
#include "Assembler.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Runner/Runner_Main.h"
#include "Host/Host_Clock.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace
{
const char* kSource = R"(
.code empty
    exit.i
.end
.object Thing visible=1
    .event step 0 empty
    .event draw 0 empty
.endobject
.rooms 0
.room Arena width=1000 height=1000
.endroom
)";

bool Start()
{
    static bool started = false;
    if (started) return true;
    gameasm::AsmResult r = gameasm::AssembleText(kSource);
    if (!r.ok)
    {
        fprintf(stderr, "%s\n", r.error.c_str());
        return false;
    }
    // The pools on, as the runner's start-up has them.
    MemoryManager::Init();
    g_ConsoleOutput.silent = true;
    g_ReleaseConsoleOutput.silent = true;
    HostClock_UseFake(16666);
    uint8_t* block = (uint8_t*)MemMgr_AllocNoClear(r.archive.size());
    memcpy(block, r.archive.data(), r.archive.size());
    if (!Runner_LoadGame(block, (uint32_t)r.archive.size(), nullptr, 0)) return false;
    Game_Prepare();
    g_FramePacing.pacingEnabled = 0;
    g_GameRunning = false;
    Run_Start();
    started = g_CurrentRoom != nullptr;
    return started;
}

void BM_Frame(benchmark::State& state)
{
    if (!Start())
    {
        state.SkipWithError("the game did not start");
        return;
    }
    const int64_t count = state.range(0);
    for (int64_t i = 0; i < count; ++i)
        if (CInstance* inst = Instance_Create(0, -1)) inst->SetPosition((float)(i % 1000), (float)(i / 1000));
    for (auto _ : state)
    {
        HostClock_FrameStep();
        Run_Frame();
    }
    state.counters["instances"] = (double)count;
    state.counters["per_instance"] =
        benchmark::Counter((double)count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    for (CInstance* inst = Instance_First(); inst; inst = inst->m_pNext)
        Instance_Destroy(inst);
    Run_Frame();
}
BENCHMARK(BM_Frame)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
