// The run-state values as plain state (see Run_State.h for their resets): the
// object model's variables and the world read and write them, so they sit below
// the frame that resets them.
#pragma once
#include <cstdint>

struct RefString;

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
