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
