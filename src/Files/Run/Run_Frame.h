// The frame driver: Run_Frame is the body of one display callback (Runner_Tick
// calls it). It advances the clocks, waits out the rest of the frame period
// doing useful work while it waits, holds the buffer mutex for the frame body,
// runs the update and draw passes, ends and presents the frame, performs the
// room change the frame asked for and keeps the frame-rate figures scripts read
// as fps, fps_real and delta_time. Run_Start enters the loop once.
//
// Pacing: the wait is 1,000,000 / speed minus the time since the previous
// frame's work began, never negative, at most a second. Timing method 1 makes no
// wait when the view is driven by the display refresh and the refresh rate lies
// within 0.1 of a whole multiple (at most 4) of the speed; method 2 never waits.
// The wait first runs main-thread jobs, then trims the collector's free lists of
// recycled blocks, then sleeps what is left on the host clock (a fake clock never sleeps).
//
// Options: g_FramePacing; Run_SetFrameHook for the rollback session.
#pragma once
#include <cstdint>

class CScriptObject;
struct CRoom;

// ---- frame timing state (microseconds of Timing_Time) -----------------------------------
// One run's frame figures: Run_InitState starts every run with a fresh FrameState,
// so nothing of a previous run's frames (fps, delta_time, a failed start) reaches
// the next one.
struct FrameState
{
    int64_t frameTickTime = 0;   // the previous top-of-frame tick
    int64_t frameStartTime = 0;  // the current frame's work began (after the wait)
    int64_t secondStartTime = 0; // the current one-second window of the frame count
    int64_t frameCounter = 0;    // frames begun
    int64_t lastFrameTime = 0;   // the previous frame's work ended (Run_Start sets it first)
    int64_t deltaTime = 0;       // delta_time: between the ends of the last two frames
    int64_t frameWorkTime = -1;  // from frameStartTime to the frame's hand-over for presentation
    int32_t framesThisSecond = 0, framesLastSecond = 0;
    int32_t frameSpeed = 60; // frames per second this frame's pacing used
    // The wait the last frame computed (after the no-wait rule), and what it slept.
    int64_t frameWait = 0, frameSlept = 0;
    // What fps and fps_real read: the figures as the end of the last frame published them.
    int32_t fps = 0;
    float fpsReal = 0;
    // Starting the game failed: the next frame ends the game.
    bool gameStartFailed = false;
};
extern constinit FrameState g_FrameState;

// ---- pacing settings ---------------------------------------------------------------------
// The process's: a relaunch keeps them (the main frame timer's fixed step follows
// the timing method and lives as long).
struct FramePacing
{
    uint8_t pacingEnabled = 1;         // not 1: never wait (the remote debugger switches it)
    int32_t timingMethod = 1;          // 0 sleep, 1 sleep unless the display paces, 2 never
    float displayRefreshRate = 60.0f;  // the screen's refreshes per second
    bool displayLinkDriven = false;    // the view redraws at the display refresh
    int32_t displayResetCountdown = 0; // frames until a requested display reset runs
};
extern constinit FramePacing g_FramePacing;

// ---- the frame hook and rollback values ---------------------------------------------------
typedef void (*PFN_FrameHook)(void* context);
void Run_SetFrameHook(PFN_FrameHook hook);
void* Run_GetFrameHookContext();
void Run_SetSimulationFrame(int64_t frame);
int64_t Run_GetSimulationFrame();
void Run_SetRollbackActive(uint8_t active);
uint8_t Run_IsRollbackActive();

// ---- the frame ---------------------------------------------------------------------------
// One frame; the game speed as an integer, or 60 when the frame ended the game.
int32_t Run_Frame();
void Run_UpdateAndDraw();
// The draw pass: nothing while a room change is pending.
void Run_Draw();
// Enters the main loop (starts the game when none runs).
void Run_Start();
// Frame pieces for the rollback session.
void Run_FrameBeginForRollback();
void Run_InputForRollback();
void Run_UpdateForRollback();
void Run_DrawForRollback();
void Run_CollectForRollback();
bool Run_RoomSwitchForRollback();

// ---- pacing pieces (pure, for the frame and its tests) -------------------------------------
// The wait before a frame: 1,000,000 / speed less the time used since
// frameStart (and the profiler's own time), in single precision, clamped to
// [0, 1,000,000]; 0 without fixed stepping. A speed below 1 waits the limit.
int64_t Run_ComputeWait(int32_t speed, bool fixedStep, int64_t now, int64_t frameStart, int64_t profilerTime);
// Whether the display's refresh paces a game of this speed on its own: the
// refresh rate is within 0.1 of a whole multiple n <= 4 of the speed.
bool Run_DisplayPacesGame(float refreshRate, int32_t speed);
