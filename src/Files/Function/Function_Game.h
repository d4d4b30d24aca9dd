// The Game family of builtins: moving the calling instance, the collision queries,
// finding, creating, changing, destroying, deactivating and activating instances,
// room changes and game flow, in the family's fixed registration order (with
// sphere_is_visible, game_end and the shape builtins of their own files at their
// places). Queries go through the collision cores (Files/Collision/Collision_Query).
//
// Options: none. Main thread only.
#pragma once
#include <cstdint>

// Registers the family (the "Game.." step of the runner's registration).
void InitGameFunctions();

// What game_end asks of the shell, which clears it at every start: the exit
// code (a later call without one keeps it) and, for a call outside a room once
// the game runs, that the next tick ends the game.
struct GameEndRequest
{
    bool requested = false;
    int32_t exitCode = 0;
};
extern GameEndRequest g_GameEnd;
