// Rooms: CRoom, the ROOM chunk, the room table, names, order and id counters.
//
// Index: [SECTION] helpers, [SECTION] CRoom, [SECTION] the ROOM chunk,
// [SECTION] the room table, [SECTION] module hooks, [SECTION] change requests.
#include "Files/Room/Room_Main.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Collision/CollisionTree.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Game_State.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Object/Event_Main.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Variable/Variable_Helpers.h"
#include "Files/Variable/Variable_Services.h"
#include "Files/IO/Wad_Archive.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <cstdio>
#include <cstring>
#include <new>

bool g_RoomFirstRoomMark = false;
bool g_RunningEndScripts = false;
int32_t g_RoomExtraViews = 0;

// =============================================================================
// [SECTION] helpers
// =============================================================================

namespace
{
CRoom** g_rooms = nullptr;
char** g_roomNames = nullptr;
int32_t g_roomCount = 0;
int32_t* g_roomOrder = nullptr;
int32_t g_roomOrderCount = 0;
int32_t g_lastTileId = 0;
bool g_endScriptsRun = false;
// Room creation code blocks: shared by every copy of a room, so they live until
// shutdown rather than with the room that made them (room_assign replaces rooms).
CCodeBlock** g_codeBlocks = nullptr;
int32_t g_codeBlockCount = 0, g_codeBlockCapacity = 0;

char* CopyText(const char* s)
{
    if (!s) return nullptr;
    const size_t n = strlen(s);
    char* d = (char*)MemMgr_Alloc(n + 1);
    if (d) memcpy(d, s, n + 1);
    return d;
}
void FreeText(char*& s)
{
    if (s && !Wad_Contains(s)) MemMgr_Free(s);
    s = nullptr;
}

CCodeBlock* NewCodeBlock(int32_t codeIndex)
{
    if (codeIndex == -1 || !g_CodeArchive.haveCode) return nullptr;
    if (g_codeBlockCount == g_codeBlockCapacity)
    {
        const int32_t cap = g_codeBlockCapacity ? g_codeBlockCapacity * 2 : 16;
        auto* t = (CCodeBlock**)MemMgr_ReAlloc(g_codeBlocks, sizeof(CCodeBlock*) * (size_t)cap);
        if (!t) return nullptr;
        g_codeBlocks = t;
        g_codeBlockCapacity = cap;
    }
    void* mem = MemMgr_Alloc(sizeof(CCodeBlock));
    if (!mem) return nullptr;
    CCodeBlock* b = new (mem) CCodeBlock(codeIndex, false);
    g_codeBlocks[g_codeBlockCount++] = b;
    return b;
}
void FreeCodeBlocks()
{
    for (int32_t i = 0; i < g_codeBlockCount; ++i)
    {
        g_codeBlocks[i]->~CCodeBlock();
        MemMgr_Free(g_codeBlocks[i]);
    }
    MemMgr_Free(g_codeBlocks);
    g_codeBlocks = nullptr;
    g_codeBlockCount = g_codeBlockCapacity = 0;
}

// A list in the archive: a u32 count at offset, then count u32 words. Null when it
// does not fit the archive.
const uint8_t* ArchiveList(const uint8_t* base, uint32_t archiveSize, uint32_t offset, uint32_t* count)
{
    if (offset == 0 || !Words_Fits(archiveSize, offset, 4)) return nullptr;
    const uint32_t n = Words_ReadU32(base + offset);
    if (n > (archiveSize - offset - 4) / 4) return nullptr;
    *count = n;
    return base + offset + 4;
}

bool Fail(const char* roomName, const char* what)
{
    g_ConsoleOutput.Output("Malformed archive: room %s: %s\n", roomName ? roomName : "?", what);
    return false;
}

bool Resize(int32_t count)
{
    for (int32_t i = count; i < g_roomCount; ++i)
    {
        if (g_rooms[i])
        {
            g_rooms[i]->~CRoom();
            MemMgr_Free(g_rooms[i]);
        }
        FreeText(g_roomNames[i]);
    }
    if (count == 0)
    {
        MemMgr_Free(g_rooms);
        MemMgr_Free(g_roomNames);
        g_rooms = nullptr;
        g_roomNames = nullptr;
        g_roomCount = 0;
        return true;
    }
    auto* r = (CRoom**)MemMgr_ReAlloc(g_rooms, sizeof(CRoom*) * (size_t)count);
    if (!r) return false;
    g_rooms = r;
    auto* n = (char**)MemMgr_ReAlloc(g_roomNames, sizeof(char*) * (size_t)count);
    if (!n) return false;
    g_roomNames = n;
    for (int32_t i = g_roomCount; i < count; ++i)
    {
        g_rooms[i] = nullptr;
        g_roomNames[i] = nullptr;
    }
    g_roomCount = count;
    return true;
}

CRoom* NewRoom()
{
    void* mem = MemMgr_Alloc(sizeof(CRoom));
    return mem ? new (mem) CRoom() : nullptr;
}
void DeleteRoom(CRoom* r)
{
    if (!r) return;
    r->~CRoom();
    MemMgr_Free(r);
}

// A new slot at the end of both tables, named "__newroom<n>"; -1 when out of memory.
int32_t AppendSlot(CRoom* room)
{
    const int32_t n = g_roomCount;
    char name[128];
    snprintf(name, sizeof name, "__newroom%d", n);
    if (!Resize(n + 1)) return -1;
    g_roomNames[n] = CopyText(name);
    g_rooms[n] = room;
    return n;
}
} // namespace

// =============================================================================
// [SECTION] CRoom
// =============================================================================

// Filled in before main, so every program that links the rooms lists and sweeps
// its instances alike, start-up or not.
static const bool s_instanceRoomsFilled = []
{
    g_InstanceRooms.list = [](CRoom* room, bool deactivated)
    { return deactivated ? &room->deactivatedInstances : &room->activeInstances; };
    g_InstanceRooms.persistent = [](const CRoom* room) { return room->persistent; };
    g_InstanceRooms.create = []() -> CRoom*
    {
        void* m = MemMgr_Alloc(sizeof(CRoom));
        return m ? new (m) CRoom() : nullptr;
    };
    g_InstanceRooms.destroy = [](CRoom* room)
    {
        room->~CRoom();
        MemMgr_Free(room);
    };
    g_InstanceRooms.freeInstances = [](CRoom* room) { room->FreeInstances(); };
    g_InstanceRooms.removeDeadInstances = [](CRoom* room) { room->RemoveDeadInstances(false); };
    g_InstanceRooms.applyActivationChanges = [](CRoom* room) { room->ApplyActivationChanges(); };
    g_RoomGeometries.of = [](CRoom* room) -> RoomGeometry* { return room; };
    return true;
}();

CRoom::CRoom()
{
    for (RoomView*& v : views)
    {
        void* mem = MemMgr_Alloc(sizeof(RoomView));
        v = mem ? new (mem) RoomView() : nullptr;
    }
}

CRoom::~CRoom()
{
    const bool wasCurrent = g_CurrentRoom == this;
    // The world first: it lets go of its instances' bodies while they exist.
    Physics_DestroyRoomWorld(this);
    // No events here: a room state's Clean Up runs before it is destroyed
    // (CleanUpForDestroy), never from a destructor.
    FreeInstances();
    FreeInstanceRecords();
    FreeText(caption);
    FreeText(creationCodeName);
    FreeText(name);
    Clear();
    for (RoomView*& v : views)
    {
        MemMgr_Free(v);
        v = nullptr;
    }
    if (wasCurrent) Run_SetCurrentRoom(nullptr);
}

void CRoom::Clear()
{
    Layer_ClearRoom(this);
    speed = 30;
    width = 640;
    height = 480;
    persistent = viewsEnabled = showColour = clearDisplayBuffer = false;
    for (RoomView* v : views)
    {
        if (!v) continue;
        const int32_t surface = v->surfaceId;
        *v = RoomView();
        v->surfaceId = surface;
    }
    // Forgotten, not freed: the destructor frees what the room owns first.
    instanceRecords = nullptr;
    instanceCodeSlots = nullptr;
    instanceRecordCount = 0;
    privateRecords = nullptr;
    privateRecord = nullptr;
    sourceRecord = nullptr;
    recordBase = nullptr;
    hasRecord = false;
    caption = nullptr;
    creationCodeName = nullptr;
    creationCode = nullptr;
    physicsEnabled = false;
    gravityX = gravityY = 0;
    pixelsToMetres = 0;
    ClearCreationOrder();
    layerListOffset = sequenceListOffset = 0;
    recordVersion = 0;
}

void CRoom::FreeInstanceRecords()
{
    MemMgr_Free(instanceRecords);
    MemMgr_Free(instanceCodeSlots);
    MemMgr_Free(privateRecords);
    MemMgr_Free(privateRecord);
    instanceRecords = nullptr;
    instanceCodeSlots = nullptr;
    privateRecords = nullptr;
    privateRecord = nullptr;
    instanceRecordCount = 0;
}

bool CRoom::SetInstanceRecords(int64_t count)
{
    instanceRecords = (const uint8_t**)MemMgr_Alloc(sizeof(uint8_t*) * (size_t)count);
    instanceCodeSlots = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * 2 * (size_t)count);
    if (!instanceRecords || !instanceCodeSlots)
    {
        FreeInstanceRecords();
        return false;
    }
    instanceRecordCount = count;
    return true;
}

void CRoom::ClearCreationOrder()
{
    MemMgr_Free(creationOrder);
    creationOrder = nullptr;
    creationOrderCount = creationOrderCapacity = 0;
}

void CRoom::AppendCreationOrder(int32_t id, int32_t firstBlock)
{
    if (creationOrderCount == creationOrderCapacity)
    {
        const int32_t cap =
            creationOrderCapacity == 0 ? (firstBlock > 0 ? firstBlock : 256) : creationOrderCapacity + 256;
        auto* t = (int32_t*)MemMgr_ReAlloc(creationOrder, sizeof(int32_t) * (size_t)cap);
        if (!t) return;
        creationOrder = t;
        creationOrderCapacity = cap;
    }
    creationOrder[creationOrderCount++] = id;
}

bool CRoom::GetInstanceRecord(int64_t i, RoomInstanceRecord* out) const
{
    if (i < 0 || i >= instanceRecordCount || !instanceRecords[i]) return false;
    memcpy(out, instanceRecords[i], sizeof *out);
    return true;
}
int32_t CRoom::CreationCodeSlot(int64_t i) const
{
    return i >= 0 && i < instanceRecordCount ? instanceCodeSlots[2 * i] : -1;
}
int32_t CRoom::PreCreateCodeSlot(int64_t i) const
{
    return i >= 0 && i < instanceRecordCount ? instanceCodeSlots[2 * i + 1] : -1;
}

bool CRoom::LoadFromChunk(const uint8_t* record, const uint8_t* base, uint32_t archiveSize,
                          uint8_t bytecodeVersion)
{
    FreeInstanceRecords();
    FreeText(caption);
    FreeText(creationCodeName);
    Clear();
    const uint32_t at = (uint32_t)(record - base);
    // The fixed part, then the fields each version adds.
    const uint32_t flags = archiveSize - at >= 40 ? Words_ReadU32(record + 36) : 0;
    const int32_t version = (int32_t)flags >> 16;
    uint32_t need = 60;
    if (bytecodeVersion >= 6) need = 92;
    if (version >= 2) need = 96;
    if (version >= 3) need = 100;
    if (at > archiveSize || archiveSize - at < need)
        return Fail(nullptr, "the record does not fit the archive");
    sourceRecord = record;
    recordBase = base;
    hasRecord = true;
    recordVersion = version;

    FreeText(name);
    const char* n = Wad_TextAt(Words_ReadU32(record));
    if (!n) return Fail(nullptr, "the name does not fit the archive");
    name = CopyText(n);
    if (const uint32_t c = Words_ReadU32(record + 4))
    {
        const char* t = Wad_TextAt(c);
        if (!t) return Fail(name, "the caption does not fit the archive");
        caption = CopyText(t);
    }
    width = (int32_t)Words_ReadU32(record + 8);
    height = (int32_t)Words_ReadU32(record + 12);
    speed = (int32_t)Words_ReadU32(record + 16);
    persistent = Words_ReadU32(record + 20) != 0;
    if (g_CodeArchive.haveCode)
    {
        creationCodeName = CopyText("");
        creationCode = NewCodeBlock((int32_t)Words_ReadU32(record + 32));
    }
    viewsEnabled = (flags & 1) != 0;
    showColour = (flags & 2) != 0;
    clearDisplayBuffer = (flags & 4) == 0;
    physicsEnabled = false;
    if (bytecodeVersion >= 6)
    {
        physicsEnabled = Words_ReadU32(record + 60) != 0;
        // Truncated as a cast would, but an out-of-range or NaN float from a damaged
        // archive saturates (0 for NaN) instead of being undefined.
        gravityX = variable_detail::SaturateI32(Words_ReadF32(record + 80));
        gravityY = variable_detail::SaturateI32(Words_ReadF32(record + 84));
        pixelsToMetres = Words_ReadF32(record + 88);
    }

    uint32_t count = 0;
    if (!ArchiveList(base, archiveSize, Words_ReadU32(record + 40), &count))
        return Fail(name, "the background list does not fit the archive");
    const bool oldBackgrounds = count != 0;

    const uint8_t* list = ArchiveList(base, archiveSize, Words_ReadU32(record + 44), &count);
    if (!list) return Fail(name, "the view list does not fit the archive");
    if (count > (uint32_t)ROOM_VIEW_COUNT)
    {
        // Eight views exist; the rest of the list is reported and left alone.
        g_ConsoleOutput.Output("Room %s has %u views: the first %d are used\n", name, count, ROOM_VIEW_COUNT);
        g_RoomExtraViews += (int32_t)(count - ROOM_VIEW_COUNT);
        count = ROOM_VIEW_COUNT;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t v = Words_ReadU32(list + 4 * i);
        if (v == 0 || v > archiveSize || archiveSize - v < 56)
            return Fail(name, "a view does not fit the archive");
        const uint8_t* e = base + v;
        RoomView* view = views[i];
        if (!view) continue;
        view->visible = Words_ReadU32(e) != 0;
        view->viewX = (float)(int32_t)Words_ReadU32(e + 4);
        view->viewY = (float)(int32_t)Words_ReadU32(e + 8);
        view->viewWidth = (float)(int32_t)Words_ReadU32(e + 12);
        view->viewHeight = (float)(int32_t)Words_ReadU32(e + 16);
        view->portX = (int32_t)Words_ReadU32(e + 20);
        view->portY = (int32_t)Words_ReadU32(e + 24);
        view->portWidth = (int32_t)Words_ReadU32(e + 28);
        view->portHeight = (int32_t)Words_ReadU32(e + 32);
        view->borderX = (int32_t)Words_ReadU32(e + 36);
        view->borderY = (int32_t)Words_ReadU32(e + 40);
        view->speedX = (int32_t)Words_ReadU32(e + 44);
        view->speedY = (int32_t)Words_ReadU32(e + 48);
        view->followObject = (int32_t)Words_ReadU32(e + 52);
        view->angle = 0;
        // The room's own camera for the view; each visit plays a copy of it.
        CCamera* camera = g_CameraManager.CreateFromRoomView(view);
        view->cameraId = camera ? camera->GetID() : -1;
    }

    list = ArchiveList(base, archiveSize, Words_ReadU32(record + 48), &count);
    if (!list) return Fail(name, "the instance list does not fit the archive");
    if (count)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t r = Words_ReadU32(list + 4 * i);
            if (r == 0 || r > archiveSize || archiveSize - r < ROOM_INSTANCE_RECORD_SIZE)
                return Fail(name, "an instance record does not fit the archive");
        }
        if (!SetInstanceRecords(count)) return Fail(name, "out of memory");
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint8_t* r = base + Words_ReadU32(list + 4 * i);
            instanceRecords[i] = r;
            // The archive keeps its code ids: the slots go to the side table.
            instanceCodeSlots[2 * i] = Code_AddBlock((int32_t)Words_ReadU32(r + 16), false);
            instanceCodeSlots[2 * i + 1] = Code_AddBlock((int32_t)Words_ReadU32(r + 44), false);
        }
    }

    if (!ArchiveList(base, archiveSize, Words_ReadU32(record + 52), &count))
        return Fail(name, "the tile list does not fit the archive");
    const bool oldTiles = count != 0;

    if (version >= 4)
    {
        list = ArchiveList(base, archiveSize, Words_ReadU32(record + 56), &count);
        if (!list) return Fail(name, "the creation-order list does not fit the archive");
        for (uint32_t i = 0; i < count; ++i)
            AppendCreationOrder((int32_t)Words_ReadU32(list + 4 * i), (int32_t)count);
    }
    if (version >= 2) layerListOffset = Words_ReadU32(record + 92);
    if (version >= 2 && !Layer_BuildFromRoomData(this, layerListOffset, base, archiveSize))
        return Fail(name, "the layer list does not fit the archive");
    if (version >= 3) sequenceListOffset = Words_ReadU32(record + 96);
    if (sequenceListOffset != 0)
    {
        list = ArchiveList(base, archiveSize, sequenceListOffset, &count);
        if (!list) return Fail(name, "the sequence list does not fit the archive");
        Room_AddSequenceElements(this, list, count);
    }
    // Reported once the room is whole: the report may unwind as a script
    // exception, and what was read must stay consistent when it does.
    if (oldBackgrounds) VM_Error("Background found");
    if (oldTiles) VM_Error("Room tiles found\n");
    return true;
}

void CRoom::CreateEmptyRecord()
{
    FreeInstanceRecords();
    // A private record as the archive would hold it: speed 30, no instance list.
    privateRecord = (uint8_t*)MemMgr_Alloc(100);
    if (privateRecord)
    {
        const int32_t s = 30;
        memcpy(privateRecord + 16, &s, 4);
    }
    sourceRecord = privateRecord;
    recordBase = privateRecord;
    hasRecord = privateRecord != nullptr;
    ownsRecord = true;
}

namespace
{
// A room of the room table is never played: the instances it holds (room_assign
// makes them from the records) stay out of the game until a copy of the room is
// entered, as a kept persistent room's do. They are rooted and listed by the room
// only: no object list, no id table, no collision index.
bool IsTemplate(const CRoom* room)
{
    for (int32_t i = 0; i < g_roomCount; ++i)
        if (g_rooms[i] == room) return true;
    return false;
}

bool HoldsInstance(const CRoom* room, int32_t id)
{
    for (const CRoomInstanceList* list : {&room->activeInstances, &room->deactivatedInstances})
        for (const CInstance* i = list->head; i; i = i->m_pNext)
            if (i->i_id == id) return true;
    return false;
}

// Rooted and on the room's list; whether it joins the game is the caller's choice.
CInstance* NewListedInstance(CRoom* room, CRoomInstanceList& list, int32_t id, int32_t objectIndex, float x,
                           float y)
{
    CInstance* inst = new CInstance(id, objectIndex, false, x, y);
    if (!inst) return nullptr;
    GC_AddRoot(inst);
    list.Append(inst);
    inst->m_pRoom = room;
    return inst;
}

// The last part of a copy: the source's own instances, each with its id,
// variables, path and timeline state. A deactivated one stays out of its object's
// lists. Layer membership is the new room's business: its room start places them.
void CopySourceInstances(CRoom* room, const CRoom* source, bool held)
{
    for (const CRoomInstanceList* from : {&source->activeInstances, &source->deactivatedInstances})
    {
        const bool deactivated = from == &source->deactivatedInstances;
        CRoomInstanceList& to = deactivated ? room->deactivatedInstances : room->activeInstances;
        for (CInstance* s = from->head; s; s = s->m_pNext)
        {
            CInstance* c = NewListedInstance(room, to, s->i_id, -1, s->i_x, s->i_y);
            if (!c) continue;
            c->CopyFrom(s, !deactivated && !held);
            c->m_Instflags &= ~(INSTANCE_ON_LAYER | INSTANCE_UI_LAYER | INSTANCE_GUI_SPACE | INSTANCE_IN_TREE);
            if (deactivated) c->m_Instflags |= INSTANCE_ON_DEACTIVATED_LIST;
            if (held)
                CollisionTree_RemoveInstance(c);
            else
                Instance_AddToIdTable(c);
        }
    }
}
} // namespace

void CRoom::CopyFrom(const CRoom* source, bool clearFirst, bool createInstances)
{
    if (clearFirst)
    {
        FreeInstanceRecords();
        FreeText(caption);
        FreeText(creationCodeName);
        Clear();
    }
    if (!source || source == this) return;
    FreeText(caption);
    FreeText(creationCodeName);
    caption = CopyText(source->caption);
    creationCodeName = CopyText(source->creationCodeName);
    FreeText(name);
    name = CopyText(source->name);
    height = source->height;
    speed = source->speed;
    width = source->width;
    persistent = source->persistent;
    physicsEnabled = source->physicsEnabled;
    gravityX = source->gravityX;
    gravityY = source->gravityY;
    pixelsToMetres = source->pixelsToMetres;
    viewsEnabled = source->viewsEnabled;
    showColour = source->showColour;
    clearDisplayBuffer = source->clearDisplayBuffer;
    creationCode = source->creationCode;
    for (int32_t i = 0; i < ROOM_VIEW_COUNT; ++i)
    {
        if (!views[i] || !source->views[i]) continue;
        const int32_t surface = views[i]->surfaceId;
        *views[i] = *source->views[i];
        views[i]->surfaceId = surface;
        views[i]->cameraId = -1;
    }
    // A room that is played gets a copy of each view's camera (one over the
    // view's own rectangle where the source has none); the copies go at room end.
    if (!IsTemplate(this))
        for (int32_t i = 0; i < ROOM_VIEW_COUNT; ++i)
        {
            if (!views[i] || !source->views[i]) continue;
            CCamera* c = g_CameraManager.CloneCamera(source->views[i]->cameraId);
            if (!c && (c = g_CameraManager.CreateFromRoomView(source->views[i]))) c->m_roomViewCopy = 1;
            views[i]->cameraId = c ? c->GetID() : -1;
        }
    recordVersion = source->recordVersion;
    layerListOffset = source->layerListOffset;
    sequenceListOffset = source->sequenceListOffset;
    Layer_CopyRoomLayers(this, source);

    FreeInstanceRecords();
    if (ownsRecord)
    {
        // Private copies: later changes to the source's records leave this room alone.
        privateRecord = (uint8_t*)MemMgr_Alloc(100);
        if (privateRecord)
        {
            memcpy(privateRecord + 16, &source->speed, 4);
            const uint32_t nonZero = 1;
            memcpy(privateRecord + 48, &nonZero, 4);
        }
        sourceRecord = privateRecord;
        recordBase = privateRecord;
        hasRecord = privateRecord != nullptr;
    }
    else
    {
        sourceRecord = source->sourceRecord;
        recordBase = source->recordBase;
        hasRecord = source->hasRecord;
    }
    // The records themselves are copied in both cases: a source's own block can be
    // replaced later (room_instance_add, room_instance_clear), and a copy that only
    // referred to it would be left pointing at freed memory.
    const int64_t n = source->instanceRecordCount;
    if (n > 0 && SetInstanceRecords(n))
    {
        privateRecords = (uint8_t*)MemMgr_Alloc((size_t)n * ROOM_INSTANCE_RECORD_SIZE);
        if (!privateRecords)
        {
            MemMgr_Free(instanceRecords);
            MemMgr_Free(instanceCodeSlots);
            instanceRecords = nullptr;
            instanceCodeSlots = nullptr;
            instanceRecordCount = 0;
        }
        else
            for (int64_t i = 0; i < n; ++i)
            {
                uint8_t* d = privateRecords + i * ROOM_INSTANCE_RECORD_SIZE;
                if (source->instanceRecords[i])
                {
                    memcpy(d, source->instanceRecords[i], ROOM_INSTANCE_RECORD_SIZE);
                    instanceRecords[i] = d;
                }
                instanceCodeSlots[2 * i] = source->instanceCodeSlots[2 * i];
                instanceCodeSlots[2 * i + 1] = source->instanceCodeSlots[2 * i + 1];
            }
    }

    const bool sourceIsFirst = Room_IsFirstRoom(source);
    if (source->creationOrderCount > 0 && !g_RoomFirstRoomMark && sourceIsFirst)
        for (int32_t i = 0; i < source->creationOrderCount; ++i)
            AppendCreationOrder(source->creationOrder[i], source->creationOrderCount);

    const bool held = IsTemplate(this);
    if (!held && source->physicsEnabled)
        Physics_CreateRoomWorld(this, g_WadHeader.gameSpeed > 0 ? (int32_t)(g_WadHeader.gameSpeed + 0.5) : speed);
    if (createInstances && source->hasRecord && source->instanceRecordCount > 0)
    {
        const int32_t firstBlock = (int32_t)source->instanceRecordCount;
        const bool sourceHolds = source->activeInstances.count + source->deactivatedInstances.count > 0;
        for (int64_t i = 0; i < source->instanceRecordCount; ++i)
        {
            RoomInstanceRecord r;
            if (!source->GetInstanceRecord(i, &r) || r.objectIndex < 0) continue;
            // The archive's own order is used once; a room without one (older
            // records) creates in placement order, or its instances would never
            // get their Create event.
            const bool listed = g_RoomFirstRoomMark || !sourceIsFirst || source->creationOrderCount == 0;
            // The source holds this record's instance (room_assign made it): the
            // copy below stands for it, created in this record's place.
            if (sourceHolds && HoldsInstance(source, r.id))
            {
                if (listed) AppendCreationOrder(r.id, firstBlock);
                continue;
            }
            // An instance of this id still listed (one placed by hand) wins; carried
            // instances are out of the table by now and meet theirs at room start.
            // A template's instances are out of play, so the game's ids do not count.
            if (!held && VM_FindInstanceById(r.id)) continue;
            CInstance* inst = held ? NewListedInstance(this, activeInstances, r.id, r.objectIndex, (float)r.x,
                                                     (float)r.y)
                                   : AddPlacedInstance(r.objectIndex, r.id, (float)r.x, (float)r.y);
            if (!inst) continue;
            inst->m_pCreationCode = Code_GetBlock(source->CreationCodeSlot(i));
            inst->m_pPreCreateCode = Code_GetBlock(source->PreCreateCodeSlot(i));
            inst->SetImageXScale(r.scaleX);
            inst->SetImageYScale(r.scaleY);
            inst->i_imagespeed = r.imageSpeed;
            inst->i_imageindex = (float)r.imageIndex;
            inst->SetImageBlend(r.colour & 0xFFFFFF);
            inst->SetImageAlpha((float)(r.colour >> 24) / 255.0f);
            inst->SetImageAngle(r.angle);
            if (!held) Physics_CreateInstanceBody(this, inst);
            if (held) CollisionTree_RemoveInstance(inst);
            if (listed) AppendCreationOrder(r.id, firstBlock);
        }
    }
    if (Room_IsFirstRoom(this)) g_RoomFirstRoomMark = true;
    CopySourceInstances(this, source, held);
}

int32_t CRoom::AddInstanceRecord(int32_t objectIndex, float x, float y)
{
    if (!hasRecord) CreateEmptyRecord();
    const int64_t n = instanceRecordCount;
    auto** refs = (const uint8_t**)MemMgr_Alloc(sizeof(uint8_t*) * (size_t)(n + 1));
    auto* slots = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * 2 * (size_t)(n + 1));
    auto* recs = (uint8_t*)MemMgr_Alloc((size_t)(n + 1) * ROOM_INSTANCE_RECORD_SIZE);
    if (!refs || !slots || !recs)
    {
        MemMgr_Free(refs);
        MemMgr_Free(slots);
        MemMgr_Free(recs);
        return -1;
    }
    for (int64_t i = 0; i < n; ++i)
    {
        uint8_t* d = recs + i * ROOM_INSTANCE_RECORD_SIZE;
        if (instanceRecords[i])
        {
            memcpy(d, instanceRecords[i], ROOM_INSTANCE_RECORD_SIZE);
            refs[i] = d;
        }
        slots[2 * i] = instanceCodeSlots[2 * i];
        slots[2 * i + 1] = instanceCodeSlots[2 * i + 1];
    }
    uint8_t* privateRoomRecord = privateRecord;
    privateRecord = nullptr;
    FreeInstanceRecords();
    privateRecord = privateRoomRecord;
    RoomInstanceRecord r{};
    r.x = (int32_t)x;
    r.y = (int32_t)y;
    r.objectIndex = objectIndex;
    r.id = Room_GetLastInstanceId() + 1;
    Room_SetLastInstanceId(r.id);
    r.creationCode = -1;
    r.preCreateCode = -1;
    r.scaleX = r.scaleY = 1;
    r.imageSpeed = 1;
    r.colour = 0xFFFFFFFFu;
    uint8_t* last = recs + n * ROOM_INSTANCE_RECORD_SIZE;
    memcpy(last, &r, sizeof r);
    refs[n] = last;
    slots[2 * n] = slots[2 * n + 1] = -1;
    instanceRecords = refs;
    instanceCodeSlots = slots;
    privateRecords = recs;
    instanceRecordCount = n + 1;
    if (!g_RoomFirstRoomMark && Room_IsFirstRoom(this)) AppendCreationOrder(r.id, 256);
    return r.id;
}

void CRoom::ClearInstanceRecords()
{
    // Only the reference array and private copies are the room's; the archive's
    // records are never freed.
    MemMgr_Free(instanceRecords);
    MemMgr_Free(instanceCodeSlots);
    MemMgr_Free(privateRecords);
    instanceRecords = nullptr;
    instanceCodeSlots = nullptr;
    privateRecords = nullptr;
    instanceRecordCount = 0;
}

bool Room_IsFirstRoom(const CRoom* room)
{
    if (!room || g_roomOrderCount == 0) return false;
    const CRoom* first = Room_GetByIndex(g_roomOrder[0]);
    return first && first->sourceRecord && first->sourceRecord == room->sourceRecord;
}

// =============================================================================
// [SECTION] the ROOM chunk
// =============================================================================

bool Room_Load(const uint8_t* payload, uint32_t size, const uint8_t* base, uint32_t archiveSize,
               uint8_t bytecodeVersion)
{
    g_RoomExtraViews = 0;
    if (!payload || size < 4) return Fail("table", "the chunk is too short");
    const uint32_t n = Words_ReadU32(payload);
    if (n > (size - 4) / 4 || n > 0x7FFFFFF) return Fail("table", "the slot count does not fit the chunk");
    // A second read of the chunk starts from empty slots.
    Resize(0);
    if (!Resize((int32_t)n)) return Fail("table", "out of memory");
    bool ok = true;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t off = Words_ReadU32(payload + 4 + 4 * i);
        if (off == 0) continue;
        if (off > archiveSize)
        {
            ok = Fail("table", "a record offset lies outside the archive");
            continue;
        }
        CRoom* room = NewRoom();
        if (!room) return Fail("table", "out of memory");
        // In its slot before it is read: a report the read makes may unwind as a
        // script exception, and the table still owns the room then.
        g_rooms[i] = room;
        if (!room->LoadFromChunk(base + off, base, archiveSize, bytecodeVersion))
        {
            g_rooms[i] = nullptr;
            DeleteRoom(room);
            ok = false;
            continue;
        }
        FreeText(g_roomNames[i]);
        g_roomNames[i] = CopyText(room->name);
    }
    return ok;
}

// =============================================================================
// [SECTION] the room table
// =============================================================================

int32_t Room_GetCount()
{
    return g_roomCount;
}
bool Room_Exists(int32_t index)
{
    return Room_GetByIndex(index) != nullptr;
}
CRoom* Room_GetByIndex(int32_t index)
{
    return index >= 0 && index < g_roomCount ? g_rooms[index] : nullptr;
}
const char* Room_GetName(int32_t index)
{
    if (!Room_Exists(index) || !g_roomNames[index]) return "<undefined>";
    return g_roomNames[index];
}
int32_t Room_FindByName(const char* name)
{
    if (!name) return -1;
    for (int32_t i = 0; i < g_roomCount; ++i)
        if (g_rooms[i] && g_roomNames[i] && strcmp(g_roomNames[i], name) == 0) return i;
    return -1;
}
int32_t Room_CollectIds(int32_t* out, int32_t capacity)
{
    int32_t k = 0;
    for (int32_t i = 0; i < g_roomCount; ++i)
        if (g_rooms[i])
        {
            if (k < capacity) out[k] = i;
            ++k;
        }
    return k;
}
int32_t Room_GetFirst()
{
    return g_roomOrderCount ? g_roomOrder[0] : -1;
}
int32_t Room_GetLast()
{
    return g_roomOrderCount ? g_roomOrder[g_roomOrderCount - 1] : -1;
}
int32_t Room_GetOrderCount()
{
    return g_roomOrderCount;
}
int32_t Room_Previous(int32_t index)
{
    if (g_roomOrderCount < 2) return -1;
    int32_t i = 1;
    while (i < g_roomOrderCount - 1 && g_roomOrder[i] != index)
        ++i;
    return g_roomOrder[i - 1];
}
int32_t Room_Next(int32_t index)
{
    if (g_roomOrderCount < 2) return -1;
    int32_t i = g_roomOrderCount - 2;
    while (i > 0 && g_roomOrder[i] != index)
        --i;
    return g_roomOrder[i + 1];
}

int32_t Room_Add()
{
    CRoom* room = NewRoom();
    if (!room) return -1;
    room->CreateEmptyRecord();
    const int32_t n = AppendSlot(room);
    if (n < 0) DeleteRoom(room);
    return n;
}

int32_t Room_Duplicate(int32_t index)
{
    CRoom* source = Room_GetByIndex(index);
    if (!source) return -1;
    CRoom* room = NewRoom();
    if (!room) return -1;
    const int32_t n = AppendSlot(room);
    if (n < 0)
    {
        DeleteRoom(room);
        return -1;
    }
    room->ownsRecord = true;
    room->CopyFrom(g_rooms[index], false, false);
    return n;
}

bool Room_Assign(int32_t index, int32_t source)
{
    if (!Room_Exists(index) || !Room_Exists(source)) return false;
    // The same room on both sides would copy from the room being replaced.
    if (index == source) return true;
    CRoom* room = NewRoom();
    if (!room) return false;
    DeleteRoom(g_rooms[index]);
    g_rooms[index] = room;
    // The room holds instances made from the records; each room entered from it
    // gets copies of them.
    room->CopyFrom(g_rooms[source], false, true);
    return true;
}

bool Room_LoadOrder(const uint8_t* order, uint32_t count)
{
    MemMgr_Free(g_roomOrder);
    g_roomOrder = nullptr;
    g_roomOrderCount = 0;
    if (count == 0 || !order) return true;
    g_roomOrder = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * count);
    if (!g_roomOrder) return false;
    memcpy(g_roomOrder, order, sizeof(int32_t) * count);
    g_roomOrderCount = (int32_t)count;
    return true;
}

void Room_SetLastInstanceId(int32_t value)
{
    g_InstanceIdCounter = value;
}
int32_t Room_GetLastInstanceId()
{
    // The instance module seeds its counter lazily from the header.
    if (g_InstanceIdCounter < 99999)
        return g_WadHeader.lastInstanceId >= 100000 ? (int32_t)g_WadHeader.lastInstanceId : 99999;
    return g_InstanceIdCounter;
}
void Room_SetLastTileId(int32_t value)
{
    g_lastTileId = value;
}
int32_t Room_GetLastTileId()
{
    return g_lastTileId;
}

void Room_Shutdown()
{
    Run_SetCurrentRoom(nullptr);
    Resize(0);
    MemMgr_Free(g_roomOrder);
    g_roomOrder = nullptr;
    g_roomOrderCount = 0;
    FreeCodeBlocks();
    g_RoomFirstRoomMark = false;
    g_lastTileId = 0;
}

// =============================================================================
// [SECTION] module hooks
// =============================================================================

void Room_Init()
{
    Room_Shutdown();
    g_CurrentRoomIndex = -1;
    g_endScriptsRun = false;
    g_RunningEndScripts = false;
}

int32_t Room_Prepare()
{
    return 1;
}

int32_t Room_CountExisting()
{
    int32_t n = 0;
    for (int32_t i = 0; i < g_roomCount; ++i)
        n += g_rooms[i] != nullptr;
    return n;
}

// =============================================================================
// [SECTION] change requests
// =============================================================================

CRoom* Room_Current()
{
    return g_CurrentRoom;
}
int32_t Room_GetCurrentIndex()
{
    return g_CurrentRoomIndex;
}
void Room_SetCurrentIndex(int32_t index)
{
    g_CurrentRoomIndex = index;
}

bool Room_IsEnding()
{
    return g_PendingRoomCode == ROOM_CODE_END || g_PendingRoomCode == ROOM_CODE_ERROR_END;
}

namespace
{
// A room change asked for while the game ends: refused with its line.
bool RefusedWhileEnding()
{
    if (!Room_IsEnding()) return false;
    g_ConsoleOutput.Output("Unable to change room when exiting the game\n");
    return true;
}
} // namespace

void Room_Goto(int32_t index)
{
    if (RefusedWhileEnding()) return;
    g_PendingRoomCode = index;
    g_RunState.transitionKind = 0;
    if (Room_Exists(index)) return;
    char text[64];
    snprintf(text, sizeof text, "Unexisting room number: %d", (int)g_PendingRoomCode);
    // The code is set first: an error that unwinds still leaves the game ending.
    g_PendingRoomCode = ROOM_CODE_ERROR_END;
    VM_Error("%s", text);
}

void Room_GotoPrevious()
{
    if (RefusedWhileEnding()) return;
    if (g_CurrentRoomIndex == Room_GetFirst())
    {
        g_PendingRoomCode = ROOM_CODE_ERROR_END;
        VM_Error("Moving to previous room before the first room.");
        return;
    }
    Room_Goto(Room_Previous(g_CurrentRoomIndex));
}

void Room_GotoNext()
{
    if (RefusedWhileEnding()) return;
    if (g_CurrentRoomIndex == Room_GetLast())
    {
        g_PendingRoomCode = ROOM_CODE_ERROR_END;
        VM_Error("Moving to next room after the last room.");
        return;
    }
    Room_Goto(Room_Next(g_CurrentRoomIndex));
}

void Room_Restart()
{
    Room_Goto(g_CurrentRoomIndex);
}

void Room_RequestRestart()
{
    if (Room_IsEnding()) return;
    g_PendingRoomCode = ROOM_CODE_RESTART;
}

void Game_RunEndScripts()
{
    if (g_endScriptsRun) return;
    g_RunningEndScripts = true;
    // Marked first: a script that calls game_end again does not start the list over.
    g_endScriptsRun = true;
    const WadIndexList list = g_GameEndScripts;
    for (uint32_t i = 0; i < list.count; ++i)
    {
        const uint32_t id = Words_ReadU32(list.indices + 4 * i);
        void* mem = MemMgr_Alloc(sizeof(CCodeBlock));
        if (!mem) continue;
        CCodeBlock* b = new (mem) CCodeBlock((int32_t)id, false);
        RValue result = RValue_Undefined();
        Code_Execute(g_pGlobal, g_pGlobal, b, &result, 0);
        RValue_Free(&result);
        b->~CCodeBlock();
        MemMgr_Free(b);
    }
    g_RunningEndScripts = false;
}

void Room_AddSequenceElements(CRoom* room, const uint8_t* list, uint32_t count)
{
    if (!room || !list || count < 1) return;
    CLayer* layer = Layer_Create(room, 0, "Sequence", LAYER_DRAWSPACE_ROOM);
    if (!layer) return;
    const SequenceManager& m = g_SequenceManager;
    for (uint32_t i = 0; i < count; ++i)
    {
        const int32_t index = (int32_t)Words_ReadU32(list + 4 * i);
        if (index < 0 || index >= m.m_usedCount || index >= (int32_t)m.m_sequences.size() ||
            !m.GetSequence(index))
            continue;
        CLayerSequenceElement* e = Layer_AllocSequenceElement();
        if (!e) return;
        e->sequence = index;
        e->instanceId = -1;
        e->x = e->y = 0;
        Layer_AddElement(room, layer, e, false);
    }
}
