// Rooms: the room object, the ROOM chunk reader, the room table with its names,
// the room order and the run-time id counters.
//
// Every record of the ROOM chunk becomes a template room in the room table under
// its room index; the room being played is a second CRoom made from its template
// with CRoom::CopyFrom, which also makes its placed instances. A running room (a
// room state, Files/Run/Run_Room) holds its instances on two lists, active and
// deactivated (Room_Instances.cpp). A template holds none unless room_assign gave
// it the instances of its records: those stay out of play (no object list, id
// table or collision index) and each room entered from it copies them. Template
// rooms point into the archive (records, names, instance records), which stays
// loaded for the run; nothing inside the archive is ever written or freed. The code-table slots of placed instances' creation and
// pre-create code live in a side table of the room, so a second read of the same
// archive (restart, relaunch) still sees the original code ids.
//
// Options: none. Main thread only.
//
// Each view of a room read from the archive gets a camera over its rectangle; a
// played copy of the room gets copies of them. A played copy of a room with its
// physics flag set gets a physics world (Files/Physics) before its instances are
// made; the sequence fields are read and kept.
#pragma once
#include "Files/Instance/Instance_RoomList.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Instance/Room_Data.h"

#include <cstdint>
#include <type_traits>

class CCodeBlock;
class CInstance;
class CPhysicsWorld;
class CScriptObject;
class IBuffer;
struct CLayer;
struct LayerBackgroundRecord;

inline constexpr uint32_t ROOM_INSTANCE_RECORD_SIZE = 48;

// One placed instance, exactly as the archive stores it (48 bytes, little-endian).
struct RoomInstanceRecord
{
    int32_t x, y;
    int32_t objectIndex; // negative: the record creates nothing
    int32_t id;
    int32_t creationCode; // code id in the archive
    float scaleX, scaleY, imageSpeed;
    int32_t imageIndex;
    uint32_t colour; // low 24 bits blend, top 8 bits alpha
    float angle;
    int32_t preCreateCode; // code id in the archive
};
static_assert(sizeof(RoomInstanceRecord) == ROOM_INSTANCE_RECORD_SIZE);

// A room: its data (Files/Instance/Room_Data.h) and what it does. It adds no
// data of its own, so that the floors below reach the data without this header.
struct CRoom : CRoomData
{
    CRoom();
    ~CRoom();
    void Clear();

    // ---- instance lists (Room_Instances.cpp) ----------------------------------------
    // A new instance with the next id, placed on a layer by its depth.
    CInstance* AddInstance(int32_t objectIndex, float x, float y);
    CInstance* AddInstanceAtDepth(int32_t depth, int32_t objectIndex, float x, float y);
    CInstance* AddInstanceOnLayer(CLayer* layer, int32_t objectIndex, float x, float y);
    // A placed instance of the room's data: listed and in the id table, no layer
    // yet (the layers' room start places it) and no events.
    CInstance* AddPlacedInstance(int32_t objectIndex, int32_t id, float x, float y);
    // Links an instance constructed elsewhere: rooted, listed, in the id table, on
    // a layer by its depth, registered for collisions.
    void AddExistingInstance(CInstance* inst);
    void RemoveInstance(CInstance* inst, bool releaseRoot, bool fromLayer, bool checkMembership);
    void DeleteInstance(CInstance* inst, bool fromLayer);
    // Off the lists only (count lowered, root released); nothing else touched.
    void UnlinkInstance(CInstance* inst);
    void ClearActiveInstances(bool keepSpace1);
    void ClearDeactivatedInstances(bool keepSpace1);
    void RemoveManagedInstances();
    // The sweep of dead and scheduled instances; toCurrentFrame at room end.
    void RemoveDeadInstances(bool toCurrentFrame);
    void ApplyActivationChanges();
    void CleanUpPersistentInstances();
    // What destroying a room state runs first: Clean Up (with 0x80 set) on every
    // instance that is not dead, deactivated (active list), persistent or of a UI
    // layer, with the room current for the duration.
    void CleanUpForDestroy();
    // Every instance off the lists and freed, carried ones only unlinked; no events.
    void FreeInstances();
    bool LoadFromChunk(const uint8_t* record, const uint8_t* base, uint32_t archiveSize,
                       uint8_t bytecodeVersion);
    void CopyFrom(const CRoom* source, bool clearFirst, bool createInstances);
    void CreateEmptyRecord();
    int32_t AddInstanceRecord(int32_t objectIndex, float x, float y);
    void ClearInstanceRecords();
    // The record at i, copied out (the archive's records need not be aligned).
    bool GetInstanceRecord(int64_t i, RoomInstanceRecord* out) const;
    int32_t CreationCodeSlot(int64_t i) const;
    int32_t PreCreateCodeSlot(int64_t i) const;
    void AppendCreationOrder(int32_t id, int32_t firstBlock);
    void ClearCreationOrder();

    // ---- saved games (Room_Save.cpp) ---------------------------------------------------
    // Appends the room's saved record (its physics world, if any, goes in a block
    // of its own after the stream's records: Files/Physics/Physics_Save.h).
    void WriteToSave(IBuffer* buffer);
    // Reads a saved record into this fresh room: settings, views, layers (new
    // element ids, none initialised) and instances, which are rooted and on this
    // room's lists but in no object list, id table or layer. False when the record
    // is cut short or holds a count the stream cannot hold.
    bool ReadFromSave(IBuffer* buffer);
    static void WriteViewToSave(const RoomView* view, IBuffer* buffer);
    static bool ReadViewFromSave(RoomView* view, IBuffer* buffer);
    static void WriteBackgroundRecord(const LayerBackgroundRecord* record, IBuffer* buffer);

  private:
    void FreeInstanceRecords();
    bool SetInstanceRecords(int64_t count);
};

static_assert(std::is_standard_layout_v<CRoom> && sizeof(CRoom) == sizeof(CRoomData),
              "RoomData() relies on CRoom adding no data to CRoomData");

// The particle-system, sequence and text elements of the room states' room
// layers, which the room record has no place for: a block after the whole saved
// game, written only when there is one. The reader takes the block when the
// stream goes on with it and puts each element at the end of its layer; false
// when it is cut short or names a slot, layer or kind that is not there.
void Room_WriteExtraElements(CRoom** states, int32_t count, IBuffer* buffer);
bool Room_ReadExtraElements(CRoom** states, int32_t count, IBuffer* buffer);

// An object without collision marks whose ancestor has one takes the inherited
// mark, so the collision index knows the instance.
void Room_InheritCollisionMark(CInstance* inst);

// A played room's physics world: made before its instances when its physics
// flag is set, destroyed first when the room goes (while its instances still hold
// their bodies). The physics world sits on the floor above, so
// Files/Physics/Physics_World.cpp fills this in before main; left empty, no room
// has a world.
struct RoomPhysics
{
    void (*createWorld)(CRoom* room, int32_t updateSpeed) = nullptr;
    void (*destroyWorld)(CRoom* room) = nullptr;
};
extern RoomPhysics g_RoomPhysics;

// ---- the ROOM chunk ----------------------------------------------------------
// False (with a message) when the chunk or a record does not fit the archive.
bool Room_Load(const uint8_t* payload, uint32_t size, const uint8_t* base, uint32_t archiveSize,
               uint8_t bytecodeVersion);
bool Room_IsFirstRoom(const CRoom* room);
// The room record's sequence list (count words of sequence indices): a layer
// "Sequence" at depth 0 with an element for each index that names a sequence
// (initialised at room start). Nothing for an empty list.
void Room_AddSequenceElements(CRoom* room, const uint8_t* list, uint32_t count);
extern bool g_RoomFirstRoomMark;
// The number of view entries the last load found beyond the eight (reported).
extern int32_t g_RoomExtraViews;

// ---- the room table and order -------------------------------------------------
int32_t Room_GetCount();
bool Room_Exists(int32_t index);
CRoom* Room_GetByIndex(int32_t index);
const char* Room_GetName(int32_t index); // "<undefined>" when there is no such room
int32_t Room_FindByName(const char* name);
// Appends the index of every slot that holds a room, ascending; returns how many.
int32_t Room_CollectIds(int32_t* out, int32_t capacity);
int32_t Room_GetFirst();
int32_t Room_GetLast();
int32_t Room_Previous(int32_t index);
int32_t Room_Next(int32_t index);
int32_t Room_Add();
int32_t Room_Duplicate(int32_t index);
bool Room_Assign(int32_t index, int32_t source);
// The header's room order: count words at order (may be unaligned).
bool Room_LoadOrder(const uint8_t* order, uint32_t count);
int32_t Room_GetOrderCount();
void Room_SetLastInstanceId(int32_t value);
void Room_SetLastTileId(int32_t value);
int32_t Room_GetLastInstanceId();
int32_t Room_GetLastTileId();
void Room_Shutdown();

// ---- module hooks ---------------------------------------------------------------
// The archive's second pass calls Room_Init before any chunk is read: every room
// is destroyed and the tables and order emptied, so a second read of an archive
// starts clean. Room_Shutdown (the runner's unload) also frees the creation-code
// blocks. Nothing is released from static destructors: clean-up belongs to the
// runner's shutdown sequence only.
void Room_Init();
int32_t Room_Prepare(); // 1
int32_t Room_CountExisting();

// ---- room change requests --------------------------------------------------------
// A request sets the pending-room code (g_PendingRoomCode and ROOM_CODE_*, in
// Room_Current.h: -1 none, a room index, -100 end, -200 restart, -300 load, -400
// end after an error); the frame loop acts on it at the end of the frame.
bool Room_IsEnding();
void Room_Goto(int32_t index);
void Room_GotoPrevious();
void Room_GotoNext();
void Room_Restart();
void Room_RequestRestart();
// The room index of the running room, set by the room start; -1 before any.
int32_t Room_GetCurrentIndex();
// The running room (null before the first room and between games).
CRoom* Room_Current();
void Room_SetCurrentIndex(int32_t index);
// game_end's game-end scripts, at most once per game.
void Game_RunEndScripts();
extern bool g_RunningEndScripts;

// ---- creating instances in the current room (Room_Create.cpp) -------------------------
// An instance placed ahead of play (as a room's own instances): in the current
// room's active list and the id table, marked as created, no events. id < 0 takes
// the next free id.
CInstance* Instance_Create(int32_t objectIndex, int32_t id);
// Creation during play in the current room: Pre-Create, the variables struct's
// members (owner and variables may be null), Create. Null without a current room,
// and for a missing object (reported).
CInstance* Instance_CreateDepth(int32_t objectIndex, int32_t depth, CScriptObject* owner,
                                CScriptObject* variables, float x, float y);
CInstance* Instance_CreateLayer(int32_t objectIndex, int32_t layerId, CScriptObject* owner,
                                CScriptObject* variables, float x, float y);
CInstance* Instance_CreateLayerByName(int32_t objectIndex, const char* layerName, CScriptObject* owner,
                                      CScriptObject* variables, float x, float y);
