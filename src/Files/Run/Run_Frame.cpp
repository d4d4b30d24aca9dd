// The frame driver and its pacing (see the header).
//
// Index: [SECTION] state, [SECTION] pacing, [SECTION] the frame, [SECTION] start,
// [SECTION] rollback pieces.
#include "Files/Run/Run_Frame.h"

#include "Files/Audio/Audio_Interface.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Run/GR_RoomDraw.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/IO/IO_Video.h"
#include "Files/IO/IO_Input.h"
#include "Files/Graphics/GR_VirtualKeys.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Files/IO/IO_Life.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Event_Main.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Platform/Console.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Save.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Platform/Support_Various.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Profiler.h"

#include "Files/TimeSource/TimeSource_Main.h"
#include <cmath>
#include <mutex>

// =============================================================================
// [SECTION] state
// =============================================================================

constinit FrameState g_FrameState;
constinit FramePacing g_FramePacing;

namespace
{
// The rollback session's values; the session is their only writer.
struct RollbackState
{
    PFN_FrameHook frameHook = nullptr;
    intptr_t frameHookContext = 0; // its address is the hook's argument
    int64_t simulationFrame = -1;
    uint8_t rollbackActive = 0;
};
RollbackState s_rollback;

Mutex& BufferLock()
{
    if (!g_pBufferMutex) Mutex_CreateGlobals();
    return *g_pBufferMutex;
}
} // namespace

void Run_SetFrameHook(PFN_FrameHook hook)
{
    s_rollback.frameHook = hook;
}
void* Run_GetFrameHookContext()
{
    return &s_rollback.frameHookContext;
}
void Run_SetSimulationFrame(int64_t frame)
{
    s_rollback.simulationFrame = frame;
}
int64_t Run_GetSimulationFrame()
{
    return s_rollback.simulationFrame;
}
void Run_SetRollbackActive(uint8_t active)
{
    s_rollback.rollbackActive = active;
}
uint8_t Run_IsRollbackActive()
{
    return s_rollback.rollbackActive;
}

// =============================================================================
// [SECTION] pacing
// =============================================================================

int64_t Run_ComputeWait(int32_t speed, bool fixedStep, int64_t now, int64_t frameStart, int64_t profilerTime)
{
    if (!fixedStep) return 0;
    // A speed of 0 would divide by zero (an infinite wait): the wait's limit holds.
    if (speed < 1) return 1000000;
    float wait = 1000000.0f / (float)speed - (float)(now - frameStart - profilerTime);
    if (!(wait > 0.0f)) return 0;
    if (wait >= 1000000.0f) return 1000000;
    return (int64_t)wait;
}

bool Run_DisplayPacesGame(float refreshRate, int32_t speed)
{
    if (speed < 1 || !(refreshRate > 0.0f)) return false;
    const float ratio = refreshRate / (float)speed;
    const float f = ratio - std::floor(ratio);
    if (std::fmin(f, 1.0f - f) >= 0.1f) return false;
    const float n = (1.0f - f < f) ? std::ceil(ratio) : std::floor(ratio);
    return n <= 4.0f && n >= 1.0f;
}

namespace
{
void Pace(int64_t now)
{
    FrameState& f = g_FrameState;
    const bool fixedStep = g_GameTimer.GetFixedStep();
    // The profiler's own time of the last frame is no part of the game's.
    const int64_t profilerTime = CProfiler::Active() ? g_Profiler.publishedOverhead : 0;
    int64_t wait = Run_ComputeWait(f.frameSpeed, fixedStep, now, f.frameStartTime, profilerTime);
    f.frameWait = 0;
    f.frameSlept = 0;
    if (g_FramePacing.pacingEnabled != 1 || g_FramePacing.timingMethod == 2) return;
    if (!g_DebuggerState.framePacing) return; // the tool switched the game's speed off
    if (g_FramePacing.timingMethod == 1 && g_FramePacing.displayLinkDriven && fixedStep &&
        Run_DisplayPacesGame(g_FramePacing.displayRefreshRate, f.frameSpeed))
        wait = 0;
    f.frameWait = wait;
    ProfilerScope mark(PROF_RoomSpeedSync);
    if (g_pJobManager) wait = g_pJobManager->RunJobsUntil(wait);
    if (wait > 0)
    {
        const int64_t start = Timing_Time();
        ScriptObject_TrimRecycled(start, wait);
        const int64_t left = start + wait - Timing_Time();
        wait = left > 0 ? left : 0;
    }
    f.frameSlept = wait;
    DebugOverlayTimed bar(0xFF804040u, "TimingWait");
    Timing_Delay(wait);
}

// The frame-rate figures scripts read.
void PublishRates()
{
    FrameState& f = g_FrameState;
    f.fps = f.framesLastSecond;
    f.fpsReal = DebugOverlay_RealFrameRate();
}

// The room switch; true when the game ended.
bool RoomSwitch()
{
    return Run_RoomSwitch();
}
} // namespace

// =============================================================================
// [SECTION] the frame
// =============================================================================

int32_t Run_Frame()
{
    FrameState& f = g_FrameState;
    Nursery_FrameReset();
    MemoryManager::FrameTick();
    g_Profiler.BeginFrame();

    int64_t now = Timing_Time();
    const int64_t elapsed = now - f.frameTickTime;
    f.frameTickTime = now;
    if (now < f.frameStartTime) f.frameStartTime = now;
    // A clock that stepped back hands the sources nothing rather than negative time.
    TimeSource_AdvanceRealTime(elapsed > 0 ? elapsed : 0);

    g_GameTimer.Tick();
    const bool fixedStep = g_GameTimer.GetFixedStep();
    const double fps = g_GameTimer.GetFPS();
    f.frameSpeed = fixedStep ? (int32_t)fps : 60;
    Pace(now);

    now = Timing_Time();
    f.frameStartTime = now;
    if (now < f.secondStartTime) f.secondStartTime = now;
    if (now / 1000000 > f.secondStartTime / 1000000)
    {
        f.framesLastSecond = f.framesThisSecond;
        f.framesThisSecond = 0;
        f.secondStartTime = now;
    }
    ++f.framesThisSecond;
    ++f.frameCounter;
    VectorCache_FrameStep(f.frameCounter);

    std::lock_guard<Mutex> buffers(BufferLock());
    // A frame run without the runner's start-up (the frame's own tests) has no
    // audio to tick.
    if (g_AudioState != 0) Audio_Tick();
    g_RunState.debuggerPaused = Debug_IsPaused();
    if (g_RunState.debuggerPaused)
    {
        // Only the remote debugger is serviced while it holds the game.
        g_Profiler.EndFrame();
        Debug_UpdateRemoteInterface();
        return f.frameSpeed;
    }
    if (f.gameStartFailed)
    {
        // A game that could not start has no room to run: it ends here instead of
        // ticking roomless frames for ever, as a failed run.
        f.gameStartFailed = false;
        g_PendingRoomCode = ROOM_CODE_ERROR_END;
        RoomSwitch();
        g_GameRunning = false;
        return 60;
    }
    if (g_FramePacing.displayResetCountdown >= 2)
    {
        --g_FramePacing.displayResetCountdown;
        GR_ResetDeviceWait();
    }
    else if (g_FramePacing.displayResetCountdown == 1)
    {
        GR_ResetDevice();
        g_FramePacing.displayResetCountdown = 0;
    }

    g_DebugOverlay.deltaTime = f.deltaTime;
    g_DebugOverlay.drawEvents = g_RunState.drawEnabled;
    GR_D3D_StartFrame();
    const bool step = CProfiler::Active();
    if (step) g_Profiler.BeginStep();
    Run_UpdateAndDraw();
    if (step && CProfiler::Active()) g_Profiler.EndStep();
    VirtualKeys_Draw();
    const bool present = g_RunState.drawEnabled && g_PendingRoomCode < 0;
    f.frameWorkTime = (GR_D3D_EndFrame(present) ? g_GR_FrameEndTime : Timing_Time()) - f.frameStartTime;
    PublishRates();
    if (RoomSwitch())
    {
        g_GameRunning = false;
        return 60;
    }
    Debug_NoteFrame(f.fpsReal, f.framesLastSecond);
    g_Profiler.EndFrame();
    Debug_UpdateRemoteInterface();
    now = Timing_Time();
    f.deltaTime = now - f.lastFrameTime;
    f.lastFrameTime = now;
    return f.frameSpeed;
}

void Run_UpdateAndDraw()
{
    if (s_rollback.frameHook)
    {
        s_rollback.frameHook(&s_rollback.frameHookContext);
        return;
    }
    // A device not made yet sends every state when it is.
    if (g_GR_DeviceReady) g_States.ApplyAllStates();
    Game_LoadQueued();
    {
        DebugOverlayTimed bar(0xFF00FF00u, "IO&Vexa");
        IO_BeginFrame();
    }
    OS_UpdatePauseEvent();
    Video_Update();
    {
        DebugOverlayTimed bar(0xFF0000FFu, "Update");
        Run_Update();
    }
    GC_SafePoint(); // between the update's events and the draw (the stress mode steps here)
    {
        DebugOverlayTimed bar(0xFF00FFFFu, "Draw");
        Run_Draw();
    }
    if (g_PendingRoomCode == -1)
    {
        DebugOverlayTimed bar(0xFFFF0000u, "Garbage Collector");
        GC_FrameStep(-1);
    }
    GC_SafePoint();
}

void Run_Draw()
{
    if (g_PendingRoomCode != -1) return;
    g_TextureLoadManager.Process();
    Instance_RemoveDeadInstances();
    if (g_RunState.drawEnabled)
    {
        Room_DrawFrame();
        Run_ApplyPendingChanges();
    }
    Run_ApplyPendingChanges();
    ++g_RunState.drawCounter;
}

// =============================================================================
// [SECTION] start
// =============================================================================

void Run_Start()
{
    FrameState& f = g_FrameState;
    // From the first room on, dying structs have their dispose members called.
    GC_SetGameStarted(true);
    if (!g_GameRunning)
    {
        g_GameRunning = true;
        Run_StartGame(false);
        // A start that entered no room (extension initialisation failed, or no
        // room could be entered) was reported by the start; the first frame ends
        // the game.
        if (!g_CurrentRoom) f.gameStartFailed = true;
    }
    g_RunState.debuggerPaused = false;
    const int64_t now = Timing_Time();
    f.frameStartTime = now;
    f.framesLastSecond = 0;
    f.framesThisSecond = 0;
    f.secondStartTime = now;
    g_ReleaseConsoleOutput.Output("**********************************.\n");
    g_ReleaseConsoleOutput.Output("Entering main loop.\n");
    g_ReleaseConsoleOutput.Output("**********************************.\n");
    f.lastFrameTime = Timing_Time();
    // Before a frame has ended, delta_time (and the game time source's first
    // advance) is one frame at the game's speed, not 0.
    if (f.frameCounter == 0)
    {
        const double speed = g_GameTimer.GetTargetFPS();
        f.deltaTime = speed > 0 ? std::llround(1000000.0 / speed) : 0;
    }
}

// =============================================================================
// [SECTION] rollback pieces
// =============================================================================

void Run_FrameBeginForRollback()
{
    if (g_GR_DeviceReady) g_States.ApplyAllStates();
}
void Run_InputForRollback()
{
    IO_BeginFrame();
    OS_UpdatePauseEvent();
    Video_Update();
}
void Run_UpdateForRollback()
{
    Run_Update();
}
void Run_DrawForRollback()
{
    Run_Draw();
}
void Run_CollectForRollback()
{
    if (g_PendingRoomCode == -1) GC_FrameStep(-1);
}
bool Run_RoomSwitchForRollback()
{
    return RoomSwitch();
}
