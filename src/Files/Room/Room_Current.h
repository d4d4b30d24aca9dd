// The room that runs and the room change asked for: the two facts of the room
// sequence that the world below the frame reads (collision, drawing, events,
// scripts). The room switch of the frame (Run_Room) and the room requests
// (Room_Main) write them; nothing here needs more than a forward declaration, so
// including this costs nothing.
#pragma once
#include <cstdint>

struct CRoom;

// The live room state; null before the first room and after the end. The run
// state's resets (Run_InitState, Run_FreeState) clear it with the rest of the run.
extern CRoom* g_CurrentRoom;

// The request the end of the frame carries out: -1 none, a room index, -200
// restart, -300 load, -100 or -400 end. Set from anywhere during the frame; room
// start sets it back to -1. While the game is ending (-100 or -400) every request
// is refused: the end stands.
inline constexpr int32_t ROOM_CODE_NONE = -1, ROOM_CODE_END = -100, ROOM_CODE_RESTART = -200,
                         ROOM_CODE_LOAD = -300, ROOM_CODE_ERROR_END = -400;
extern int32_t g_PendingRoomCode;
