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
#include "Files/Instance/Game_State.h"     // RunState, g_RunState
#include "Files/Instance/Room_Current.h"   // g_CurrentRoom, reset with the run state

#include <cstdint>

void Run_InitState();
void Run_FreeState();
