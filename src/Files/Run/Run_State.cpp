// Run-state start values and their release (see the header).
#include "Files/Run/Run_State.h"

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Update.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Platform/MemoryManager.h"

#include <cstring>

RefString* g_CaptionScore = nullptr;
RefString* g_CaptionLives = nullptr;
RefString* g_CaptionHealth = nullptr;
bool g_GameRunning = false, g_DebuggerPaused = false, g_DebuggerStep = false;
int32_t g_TransitionKind = 0, g_Score = 0, g_Lives = -1, g_ViewCurrent = 0, g_CursorSprite = -1,
        g_DrawCounter = 0, g_GameId = 0;
bool g_ShowScore = true, g_ShowScoreSet = false, g_ShowLives = false, g_ShowHealth = false,
     g_RunStateFlag = false, g_DrawEnabled = true;
double g_Health = 100.0;
uint8_t g_GameGuid[16];
int32_t g_ApplicationSurface = RUN_NO_SURFACE, g_ApplicationWidth = -1, g_ApplicationHeight = -1,
        g_PendingApplicationWidth = -1, g_PendingApplicationHeight = -1;
bool g_ApplicationSurfaceDraw = true, g_ApplicationResizePending = false;
void* g_pDrawPointer = nullptr;
char* g_pQueuedLoadFile = nullptr;
CRoom* g_CurrentRoom = nullptr;

namespace
{
void Release(RefString** s)
{
    if (*s) RefString_Release(*s);
    *s = nullptr;
}

void ResetSurface()
{
    g_ApplicationSurface = RUN_NO_SURFACE;
    g_ApplicationWidth = g_ApplicationHeight = -1;
    g_ApplicationSurfaceDraw = true;
    g_PendingApplicationWidth = g_PendingApplicationHeight = -1;
    g_ApplicationResizePending = false;
    g_pDrawPointer = nullptr;
}
} // namespace

void Run_InitState()
{
    Release(&g_CaptionScore);
    Release(&g_CaptionLives);
    Release(&g_CaptionHealth);
    g_CaptionScore = RefString_CreateLen("Score: '", 8);
    g_CaptionLives = RefString_CreateLen("Lives: ", 7);
    g_CaptionHealth = RefString_CreateLen("Health: ", 8);
    g_GameRunning = false;
    // A game that ended left its end code behind; a relaunch must not start
    // by ending again.
    g_PendingRoomCode = ROOM_CODE_NONE;
    g_DebuggerPaused = false;
    g_DebuggerStep = false;
    g_TransitionKind = 0;
    g_Score = 0;
    g_ShowScore = true;
    g_ShowScoreSet = false;
    g_Lives = -1;
    g_ShowLives = false;
    g_Health = 100.0;
    g_ShowHealth = false;
    g_ViewCurrent = 0;
    g_RunStateFlag = false;
    g_CursorSprite = -1;
    g_DrawCounter = 0;
    g_DrawEnabled = true;
    g_GameId = 0;
    ResetSurface();
}

void Run_FreeState()
{
    Release(&g_CaptionScore);
    Release(&g_CaptionLives);
    Release(&g_CaptionHealth);
    MemMgr_Free(g_pQueuedLoadFile);
    g_pQueuedLoadFile = nullptr;
    MemMgr_Free(g_pGameFileName);
    g_pGameFileName = nullptr;
    LoadSave_SetWorkingDirectory(nullptr);
    g_GameId = 0;
    memset(g_GameGuid, 0, sizeof g_GameGuid);
    ResetSurface();
    g_CurrentRoom = nullptr;
    // The global scope and the collector's roots went with the game's unload
    // (Runner_UnloadGame); the final collection runs there too.
}

void Run_SetCurrentRoom(CRoom* room)
{
    g_CurrentRoom = room;
}
