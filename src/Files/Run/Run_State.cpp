// Run-state start values and their release (see the header).
#include "Files/Run/Run_State.h"

#include "Files/Code/Code_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Update.h"
#include "Files/IO/Runner_CommandLine.h"
#include "Platform/MemoryManager.h"

namespace
{
// What the run state owns goes before a fresh RunState replaces it.
void ReleaseOwned()
{
    for (RefString** s : {&g_RunState.captionScore, &g_RunState.captionLives, &g_RunState.captionHealth})
        if (*s) RefString_Release(*s);
    MemMgr_Free(g_RunState.queuedLoadFile);
    g_RunState = RunState{};
    g_CurrentRoom = nullptr;
    g_DrawTargets = DrawTargets{};
}
} // namespace

void Run_InitState()
{
    ReleaseOwned();
    g_RunState.captionScore = RefString_CreateLen("Score: '", 8);
    g_RunState.captionLives = RefString_CreateLen("Lives: ", 7);
    g_RunState.captionHealth = RefString_CreateLen("Health: ", 8);
    // A game that ended left its end code behind; a relaunch must not start
    // by ending again.
    g_PendingRoomCode = ROOM_CODE_NONE;
    // The frame loop's figures are the run's too: a relaunched game reads fps and
    // delta_time of its own frames, not the last ones of the game before.
    g_FrameState = FrameState{};
}

void Run_FreeState()
{
    ReleaseOwned();
    MemMgr_Free(g_CommandLineSettings.gameFileName);
    g_CommandLineSettings.gameFileName = nullptr;
    LoadSave_SetWorkingDirectory(nullptr);
    // The global scope and the collector's roots went with the game's unload
    // (Runner_UnloadGame); the final collection runs there too.
}

