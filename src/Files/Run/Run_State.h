// Run-state values: score, lives, health with their switches and captions, the
// game id, the transition kind, the cursor sprite and the draw counter. They live
// in one RunState: Run_InitState gives them their start values at every start of
// a run and Run_FreeState releases them at its end, both by assigning a fresh
// RunState, so nothing carries over a relaunch. The current room (Room_Current.h)
// and what the frame draws into (GR_DrawTargets.h) are reset with them.
//
// The captions are the only members that own something (a reference each), and
// the queued load's file name (a MemoryManager block): the resets release those
// before the assignment.
#pragma once
#include "Files/Graphics/GR_DrawTargets.h" // g_DrawTargets, reset with the run state
#include "Files/Room/Room_Current.h"       // g_CurrentRoom, reset with the run state

#include <cstdint>

struct RefString;
struct CRoom;

struct RunState
{
    RefString* captionScore = nullptr;  // "Score: '" at the start of a run
    RefString* captionLives = nullptr;  // "Lives: "
    RefString* captionHealth = nullptr; // "Health: "
    bool gameRunning = false;           // a game runs; the room switch's end codes clear it
    bool debuggerPaused = false;        // the remote debugger holds the game: frames only service it
    bool debuggerStep = false;
    int32_t transitionKind = 0;
    int32_t score = 0;
    bool showScore = true;
    bool showScoreSet = false; // a script assigned show_score (saved with the game)
    int32_t lives = -1;
    bool showLives = false;
    double health = 100.0;
    bool showHealth = false;
    bool runStateFlag = false; // also cleared when the file builtins are registered
    int32_t cursorSprite = -1;
    int32_t drawCounter = 0; // draw passes run
    bool drawEnabled = true; // draw_enable_drawevent: the draw pass runs and the frame is presented
    int32_t gameId = 0;      // from the archive header
    uint8_t gameGuid[16] = {};
    void* drawPointer = nullptr; // cleared again by the draw pass
    char* queuedLoadFile = nullptr;
};

extern constinit RunState g_RunState;

// Read and written all over the runner under this name.
inline constexpr bool& g_GameRunning = g_RunState.gameRunning;

void Run_InitState();
void Run_FreeState();
void Run_SetCurrentRoom(CRoom* room);
