// The frame driver and its pacing (see the header).
//
// Index: [SECTION] state, [SECTION] pacing, [SECTION] the frame, [SECTION] start,
// [SECTION] rollback pieces.
#include "Files/Run/Run_Frame.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_RoomDraw.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Event_Main.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Support/Support_Various.h"
#include "Files/Variable/Variable_Services.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"

#include <cmath>
#include <mutex>

// =============================================================================
// [SECTION] state
// =============================================================================

int64_t g_FrameTickTime = 0, g_FrameStartTime = 0, g_SecondStartTime = 0, g_FrameCounter = 0, g_LastFrameTime = 0,
        g_DeltaTime = 0, g_FrameWorkTime = -1;
int32_t g_FramesThisSecond = 0, g_FramesLastSecond = 0, g_FrameSpeed = 60;
int64_t g_FrameWait = 0, g_FrameSlept = 0;

uint8_t g_PacingEnabled = 1;
int32_t g_TimingMethod = 1;
float g_DisplayRefreshRate = 60.0f;
bool g_DisplayLinkDriven = false;
int32_t g_DisplayResetCountdown = 0;
bool g_GameStartFailed = false;

namespace
{
PFN_FrameHook g_FrameHook = nullptr;
intptr_t g_FrameHookContext = 0;
int64_t g_SimulationFrame = -1;
uint8_t g_RollbackActive = 0;

Mutex& BufferLock()
{
    if (!g_pBufferMutex) Mutex_CreateGlobals();
    return *g_pBufferMutex;
}
} // namespace

void Run_SetFrameHook(PFN_FrameHook hook)
{
    g_FrameHook = hook;
}
void* Run_GetFrameHookContext()
{
    return &g_FrameHookContext;
}
void Run_SetSimulationFrame(int64_t frame)
{
    g_SimulationFrame = frame;
}
int64_t Run_GetSimulationFrame()
{
    return g_SimulationFrame;
}
void Run_SetRollbackActive(uint8_t active)
{
    g_RollbackActive = active;
}
uint8_t Run_IsRollbackActive()
{
    return g_RollbackActive;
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
    const bool fixedStep = g_GameTimer.GetFixedStep();
    int64_t wait = Run_ComputeWait(g_FrameSpeed, fixedStep, now, g_FrameStartTime, 0);
    g_FrameWait = 0;
    g_FrameSlept = 0;
    if (g_PacingEnabled != 1 || g_TimingMethod == 2) return;
    if (g_TimingMethod == 1 && g_DisplayLinkDriven && fixedStep &&
        Run_DisplayPacesGame(g_DisplayRefreshRate, g_FrameSpeed))
        wait = 0;
    g_FrameWait = wait;
    if (g_pJobManager) wait = g_pJobManager->RunJobsUntil(wait);
    if (wait > 0)
    {
        const int64_t start = Timing_Time();
        ScriptObject_TrimRecycled(start, wait);
        const int64_t left = start + wait - Timing_Time();
        wait = left > 0 ? left : 0;
    }
    g_FrameSlept = wait;
    Timing_Delay(wait);
}

// The frame-rate figures scripts read.
void PublishRates(int64_t workEnd)
{
    g_VariableFps = g_FramesLastSecond;
    const int64_t work = workEnd - g_FrameStartTime;
    g_VariableFpsReal = work > 0 ? (float)(1000000.0 / (double)work) : 0.0f;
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
    Nursery_FrameReset();
    MemoryManager::FrameTick();

    int64_t now = Timing_Time();
    g_FrameTickTime = now;
    if (now < g_FrameStartTime) g_FrameStartTime = now;

    g_GameTimer.Tick();
    const bool fixedStep = g_GameTimer.GetFixedStep();
    const double fps = g_GameTimer.GetFPS();
    g_FrameSpeed = fixedStep ? (int32_t)fps : 60;
    Pace(now);

    now = Timing_Time();
    g_FrameStartTime = now;
    if (now < g_SecondStartTime) g_SecondStartTime = now;
    if (now / 1000000 > g_SecondStartTime / 1000000)
    {
        g_FramesLastSecond = g_FramesThisSecond;
        g_FramesThisSecond = 0;
        g_SecondStartTime = now;
    }
    ++g_FramesThisSecond;
    ++g_FrameCounter;

    std::lock_guard<Mutex> buffers(BufferLock());
    if (g_DebuggerPaused)
    {
        // Only the remote debugger is serviced while it holds the game.
        return g_FrameSpeed;
    }
    if (g_GameStartFailed)
    {
        // A game that could not start has no room to run: it ends here instead of
        // ticking roomless frames for ever.
        g_GameStartFailed = false;
        g_PendingRoomCode = ROOM_CODE_END;
        RoomSwitch();
        g_GameRunning = false;
        return 60;
    }
    if (g_DisplayResetCountdown >= 2)
    {
        --g_DisplayResetCountdown;
        GR_ResetDeviceWait();
    }
    else if (g_DisplayResetCountdown == 1)
    {
        GR_ResetDevice();
        g_DisplayResetCountdown = 0;
    }

    GR_D3D_StartFrame();
    Run_UpdateAndDraw();
    const bool present = g_DrawEnabled && g_PendingRoomCode < 0;
    g_FrameWorkTime = (GR_D3D_EndFrame(present) ? g_GR_FrameEndTime : Timing_Time()) - g_FrameStartTime;
    PublishRates(g_FrameStartTime + g_FrameWorkTime);
    if (RoomSwitch())
    {
        g_GameRunning = false;
        return 60;
    }
    now = Timing_Time();
    g_DeltaTime = now - g_LastFrameTime;
    g_LastFrameTime = now;
    g_VariableDeltaTime = g_DeltaTime;
    return g_FrameSpeed;
}

void Run_UpdateAndDraw()
{
    if (g_FrameHook)
    {
        g_FrameHook(&g_FrameHookContext);
        return;
    }
    if (g_GR_DeviceReady) g_States.ApplyAllStates();
    Run_Update();
    GC_SafePoint(); // between the update's events and the draw (the stress mode steps here)
    Run_Draw();
    if (g_PendingRoomCode == -1) GC_FrameStep(-1);
    GC_SafePoint();
}

void Run_Draw()
{
    if (g_PendingRoomCode != -1) return;
    g_TextureLoadManager.Process();
    Instance_RemoveDeadInstances();
    if (g_DrawEnabled)
    {
        Room_DrawFrame();
        Run_ApplyPendingChanges();
    }
    Run_ApplyPendingChanges();
    ++g_DrawCounter;
}

// =============================================================================
// [SECTION] start
// =============================================================================

void Run_Start()
{
    // From the first room on, dying structs have their dispose members called.
    GC_SetGameStarted(true);
    if (!g_GameRunning)
    {
        g_GameRunning = true;
        Run_StartGame(false);
        // A start that entered no room (extension initialisation failed, or no
        // room could be entered) was reported by the start; the first frame ends
        // the game.
        if (!g_CurrentRoom) g_GameStartFailed = true;
    }
    g_DebuggerPaused = false;
    const int64_t now = Timing_Time();
    g_FrameStartTime = now;
    g_FramesLastSecond = 0;
    g_FramesThisSecond = 0;
    g_SecondStartTime = now;
    Runner_EmptyHook(0);
    g_ReleaseConsoleOutput.Output("**********************************.\n");
    g_ReleaseConsoleOutput.Output("Entering main loop.\n");
    g_ReleaseConsoleOutput.Output("**********************************.\n");
    g_LastFrameTime = Timing_Time();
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
