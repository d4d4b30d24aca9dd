// Room switching and the game's start, end and restart: carrying out the pending
// room code at the end of a frame, the order in which leaving and entering a room
// run their steps and events, the live room states (one slot per room index; a
// persistent room keeps its state, with its instances, between visits), and the
// instances carried from the room being left into the next (persistent ones and
// those of UI layers).
//
// Room start: instance Pre-Create, pre-creation code, Create, creation code (in
// the room's creation order), then Game Start (first room only), the room's
// creation code, Room Start; pending changes are applied and dead instances swept
// after each group. Room end: Room End, then (game end only) Game End and Clean
// Up of persistent instances, then the carried instances are collected and the
// room state is kept or destroyed; destroying it gives its remaining
// non-persistent instances their Clean Up.
//
// Options: none. Main thread only, inside the frame or the start-up and end
// sequences.
#pragma once
#include "Files/Run/Run_State.h"

#include <cstdint>

struct CRoom;
class CInstance;

// The room states, the current index and the carried instances are plain state
// below the frame (Room_Current.h).

// Carries out g_PendingRoomCode at the end of a frame; true when the game ended.
bool Run_RoomSwitch();
// Leaves the current room and enters index.
void Run_ChangeRoom(int32_t index);
void Run_StartRoom(int32_t index, bool isFirst);
void Run_EndRoom(bool isGameEnd);
// Start of a game: at the beginning of a run and at a restart.
void Run_StartGame(bool isRestart);
// End of a game: at a restart and from Runner_End. Destroys every room state.
void Run_EndGame();
// The run-state values at game preparation.
void Game_Prepare();

void Run_CollectCarriedInstances(bool includePersistent);
void Run_AddCarriedInstance(CInstance* inst);
void Run_InsertCarriedInstances();
// Shutdown: carried instances the collector does not own are deleted, the arrays freed.
void Run_FreeCarriedInstances();

// Destroys every room state without running events (unload of a game that was
// never ended, as tests do); the current room is left null.
void Run_DiscardRoomStates();
