// The room sequence as plain state: the room that runs, the room change asked
// for, the live state kept per room index and the instances carried into the
// next room; and a room's size and views. The object model and the world read these (collision, drawing,
// events, scripts); the frame's room switch (Run_Room) and the room requests
// (Room_Main) write them. They sit this low so that a reader never has to reach
// up to the frame for them; nothing here needs more than a forward declaration,
// so including this costs nothing.
#pragma once
#include <cstdint>

struct CRoom;
class CInstance;

// The live room state; null before the first room and after the end. The run
// state's resets (Run_InitState, Run_FreeState) clear it with the rest of the run.
extern CRoom* g_CurrentRoom;
void Run_SetCurrentRoom(CRoom* room);

// A view; eight per room.
struct RoomView
{
    bool visible = false;
    float viewX = 0, viewY = 0, viewWidth = 640, viewHeight = 480;
    int32_t portX = 0, portY = 0, portWidth = 640, portHeight = 480;
    float angle = 0;
    int32_t borderX = 32, borderY = 32;
    int32_t speedX = -1, speedY = -1;
    int32_t followObject = -1;
    int32_t surfaceId = -1;
    int32_t cameraId = -1;
};
inline constexpr int32_t ROOM_VIEW_COUNT = 8;

// A room's size and views, the part of it the world below the rooms reads (the
// cameras, the window mapping). The room (Files/Room) derives from it and fills
// g_RoomGeometries in before main, since only the whole room converts; left empty
// no room has any.
struct RoomGeometry
{
    int32_t width = 640, height = 480;
    bool viewsEnabled = false;
    RoomView* views[ROOM_VIEW_COUNT] = {}; // owned by the room
};
struct RoomGeometries
{
    RoomGeometry* (*of)(CRoom* room) = nullptr;
};
extern RoomGeometries g_RoomGeometries;
// g_CurrentRoom's size and views; null without a room.
RoomGeometry* Run_CurrentRoomGeometry();

// The request the end of the frame carries out: -1 none, a room index, -200
// restart, -300 load, -100 or -400 end. Set from anywhere during the frame; room
// start sets it back to -1. While the game is ending (-100 or -400) every request
// is refused: the end stands.
inline constexpr int32_t ROOM_CODE_NONE = -1, ROOM_CODE_END = -100, ROOM_CODE_RESTART = -200,
                         ROOM_CODE_LOAD = -300, ROOM_CODE_ERROR_END = -400;
extern int32_t g_PendingRoomCode;

// One live state per room index (null: not entered, or left and not persistent).
extern CRoom** g_RoomStates;
extern int32_t g_RoomStateCount;
// The built-in variable `room`; -1 before the first room.
extern int32_t g_CurrentRoomIndex;
// The room state in slot index (null when none).
CRoom* Run_GetRoomState(int32_t index);

// ---- carried instances --------------------------------------------------------------
// Parallel arrays: the instance and an owned copy of its layer's name (null when
// its layer was made at run time or it had none).
extern CInstance** g_CarriedInstances;
extern char** g_CarriedLayerNames;
extern int32_t g_CarriedCount;
bool Run_IsCarried(const CInstance* inst);
