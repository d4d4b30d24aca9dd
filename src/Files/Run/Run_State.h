// Run-state values: score, lives, health with their switches and captions, the
// game id, the transition kind, the view being drawn, the cursor sprite, the draw
// counter and the application-surface settings. Run_InitState gives them their
// start values at every start of a run, Run_FreeState releases them at its end,
// so nothing carries over a relaunch.
#pragma once
#include <cstdint>

struct RefString;
struct CRoom;

extern RefString* g_CaptionScore;
extern RefString* g_CaptionLives;
extern RefString* g_CaptionHealth;
extern bool g_GameRunning, g_DebuggerPaused, g_DebuggerStep;
extern int32_t g_TransitionKind, g_Score, g_Lives, g_ViewCurrent, g_CursorSprite, g_DrawCounter, g_GameId;
extern bool g_ShowScore, g_ShowScoreSet, g_ShowLives, g_ShowHealth, g_RunStateFlag, g_DrawEnabled;
extern double g_Health;
extern uint8_t g_GameGuid[16];
extern int32_t g_ApplicationSurface, g_ApplicationWidth, g_ApplicationHeight, g_PendingApplicationWidth,
    g_PendingApplicationHeight;
extern bool g_ApplicationSurfaceDraw, g_ApplicationResizePending;
extern void* g_pDrawPointer;
extern char* g_pQueuedLoadFile; // a queued game load
extern CRoom* g_CurrentRoom;

inline constexpr int32_t RUN_NO_SURFACE = (int32_t)0xFEEEDEAD;

void Run_InitState();
void Run_FreeState();
void Run_SetCurrentRoom(CRoom* room);
