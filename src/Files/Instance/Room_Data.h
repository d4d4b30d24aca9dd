// A room's plain data: its size, views, settings, records, layer list and
// instance lists, with no behaviour. The world below the rooms (layers, drawing)
// reads a room through this; what a room does (loading, copying, its instance
// passes, saving) stays with CRoom in Files/Room/Room_Main.h, which adds
// behaviour only. Nothing here needs more than forward declarations and the
// instance list, so including it costs little.
#pragma once
#include "Files/Instance/Instance_RoomList.h"
#include "Files/Instance/Room_Current.h"

#include <cstdint>

class CCodeBlock;
class CPhysicsWorld;
struct CRoom;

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

struct CRoomData
{
    char* caption = nullptr; // owned
    int32_t speed = 30, width = 640, height = 480;
    bool persistent = false, viewsEnabled = false, showColour = false, clearDisplayBuffer = false;
    RoomView* views[ROOM_VIEW_COUNT] = {}; // owned
    char* creationCodeName = nullptr;      // owned; "" when the archive carries bytecode
    CCodeBlock* creationCode = nullptr;    // shared by copies; owned by the template that made it
    bool ownsCreationCode = false;
    bool physicsEnabled = false;
    int32_t gravityX = 0, gravityY = 0;
    float pixelsToMetres = 0;
    CPhysicsWorld* m_pPhysicsWorld = nullptr; // owned; played rooms only
    // Instance ids whose creation the room start runs, in order.
    int32_t* creationOrder = nullptr;
    int32_t creationOrderCount = 0, creationOrderCapacity = 0;
    const uint8_t* sourceRecord = nullptr;
    const uint8_t* recordBase = nullptr;
    // The placed-instance records: count and one reference per record (into the
    // archive, or into the room's private block when ownsRecord is set), with the
    // side table of code-table slots, two per record (creation, pre-create).
    int64_t instanceRecordCount = 0;
    const uint8_t** instanceRecords = nullptr; // owned array of references
    int32_t* instanceCodeSlots = nullptr;      // owned, 2 per record
    uint8_t* privateRecords = nullptr;         // owned when ownsRecord: the records themselves
    uint8_t* privateRecord = nullptr;          // owned when ownsRecord: the room record
    bool hasRecord = false;                    // a record (archive or private) is known
    char* name = nullptr;                      // owned
    bool ownsRecord = false;
    // Record version 2+: the layer list offset and version 3+: the sequence list,
    // kept for the layer and sequence subsystems.
    uint32_t layerListOffset = 0, sequenceListOffset = 0;
    int32_t recordVersion = 0;
    // The layer list, its maps and the element cache (Files/Layer); made on first
    // use, released by Clear.
    struct CRoomLayers* layers = nullptr;

    // The room's instances (Room_Instances.cpp). Each instance on them has
    // m_pRoom == this; one on the deactivated list carries 0x80000.
    CRoomInstanceList activeInstances, deactivatedInstances;
};

// CRoom derives from CRoomData alone and adds no data, so a room and its data
// are one object at one address (asserted where CRoom is defined); a reader
// below the rooms gets the data without the room's definition.
inline CRoomData* RoomData(CRoom* room)
{
    return reinterpret_cast<CRoomData*>(room);
}
inline const CRoomData* RoomData(const CRoom* room)
{
    return reinterpret_cast<const CRoomData*>(room);
}

// The running room's data; null while no room runs.
inline CRoomData* Run_CurrentRoomData()
{
    return g_CurrentRoom ? RoomData(g_CurrentRoom) : nullptr;
}
