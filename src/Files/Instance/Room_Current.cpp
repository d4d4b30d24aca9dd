// The room sequence's state (see the header).
#include "Files/Instance/Room_Current.h"

// Holds the room sequence's globals and answers queries on them, giving null for no room, an
// unfilled geometry hook or an index out of range.
CRoom* g_CurrentRoom = nullptr;
int32_t g_PendingRoomCode = ROOM_CODE_NONE;

CRoom** g_RoomStates = nullptr;
int32_t g_RoomStateCount = 0;
int32_t g_CurrentRoomIndex = -1;
CInstance** g_CarriedInstances = nullptr;
char** g_CarriedLayerNames = nullptr;
int32_t g_CarriedCount = 0;

void Run_SetCurrentRoom(CRoom* room)
{
    g_CurrentRoom = room;
}

RoomGeometries g_RoomGeometries;

RoomGeometry* Run_CurrentRoomGeometry()
{
    return g_CurrentRoom && g_RoomGeometries.of ? g_RoomGeometries.of(g_CurrentRoom) : nullptr;
}

CRoom* Run_GetRoomState(int32_t index)
{
    // With a count of 3, indexes 0 to 2 read the array; -1 and 3 give null.
    return index >= 0 && index < g_RoomStateCount ? g_RoomStates[index] : nullptr;
}

bool Run_IsCarried(const CInstance* inst)
{
    for (int32_t i = 0; i < g_CarriedCount; ++i)
        if (g_CarriedInstances[i] == inst) return true;
    return false;
}
