// Saved games (see the header for the stream, the checks and the queue).
//
// Index: [SECTION] writing, [SECTION] the queue, [SECTION] staging,
// [SECTION] committing, [SECTION] loading.
#include "Files/Run/Run_Save.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/Buffer_SaveStream.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Collision/CollisionTree.h"
#include "Files/Collision/Collision_Pass.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Files/IO/LoadSave.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/Physics_Save.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Files/Variable/Variable_Global_Save.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <new>
#include <vector>

int32_t g_QueuedLoadBuffer = -1;
int32_t g_QueuedLoadBufferIndex = -1;

namespace
{
constexpr int32_t SAVE_MARKER = 854;
constexpr int32_t SAVE_FILE_BUFFER_SIZE = 131072;

const char* CaptionText(const RefString* s)
{
    return s ? s->Text() : "";
}
} // namespace

// =============================================================================
// [SECTION] writing
// =============================================================================

void Game_WriteStream(IBuffer* buffer)
{
    SaveWriter w{buffer};
    const RunState& s = g_RunState;
    w.S32(SAVE_MARKER);
    w.S32(s.gameId);
    w.S32(g_CurrentRoomIndex);
    w.S32(g_PendingRoomCode);
    w.S32(s.transitionKind);
    w.S32(s.score);
    w.Bool(s.showScore);
    w.Bool(s.showScoreSet);
    w.Str(CaptionText(s.captionScore));
    w.S32(s.lives);
    w.Bool(s.showLives);
    w.Str(CaptionText(s.captionLives));
    w.F64(s.health);
    w.Bool(s.showHealth);
    w.Str(CaptionText(s.captionHealth));
    w.S32(s.cursorSprite);
    w.S32(s.drawCounter);
    w.Bool(s.drawEnabled);
    Variable_Global_Save(buffer);
    g_CameraManager.Serialise(buffer);
    w.S32(g_RoomStateCount);
    w.S32(Room_GetLastInstanceId());
    w.S32(Room_GetLastTileId());
    for (int32_t i = 0; i < g_RoomStateCount; ++i)
    {
        CRoom* room = g_RoomStates[i];
        w.Bool(room != nullptr);
        if (room) room->WriteToSave(buffer);
    }
    VirtualKeys_WriteState(buffer);
    Room_WriteExtraElements(g_RoomStates, g_RoomStateCount, buffer);
    Physics_WriteSave(g_RoomStates, g_RoomStateCount, buffer);
}

bool Game_SaveToBuffer(int32_t bufferIndex)
{
    IBuffer* b = Buffer_Get(bufferIndex);
    if (!b) return false;
    Game_WriteStream(b);
    Debug_LogEvent(2, "Save game");
    return true;
}

bool Game_SaveToFile(const char* name)
{
    char path[LOADSAVE_PATH_MAX];
    if (!name || LoadSave_GetSavePath(path, name) != 0 || !path[0])
    {
        g_ConsoleOutput.Output("WARNING: Game save failed, %s is not in the save area\n", name ? name : "(null)");
        return false;
    }
    const int32_t index = Buffer_Create(SAVE_FILE_BUFFER_SIZE, eBuffer_Grow, 1);
    IBuffer* b = Buffer_Get(index);
    if (!b) return false;
    Game_WriteStream(b);
    Debug_LogEvent(2, "Save game");
    const bool written = LoadSave_WriteFile(path, b->Data(), (int32_t)b->Position()) == 1;
    Buffer_Free(index);
    if (!written) g_ConsoleOutput.Output("WARNING: Game save failed, %s could not be written\n", path);
    return written;
}

// =============================================================================
// [SECTION] the queue
// =============================================================================

namespace
{
void ReleaseUser(int32_t index)
{
    Buffer_DropUser(index);
}

void Queue(int32_t index)
{
    if (g_QueuedLoadBuffer != -1) ReleaseUser(g_QueuedLoadBuffer);
    g_QueuedLoadBuffer = index;
    Buffer_AddUser(index);
    Debug_LogEvent(2, "Load game");
}

// Takes the queue: its buffer index and whether it is a file load's own buffer.
int32_t TakeQueued(bool* temporary)
{
    const int32_t index = g_QueuedLoadBuffer;
    *temporary = index != -1 && index == g_QueuedLoadBufferIndex;
    g_QueuedLoadBuffer = -1;
    return index;
}

void FinishQueued(int32_t index, bool temporary)
{
    ReleaseUser(index);
    if (temporary) Buffer_Free(index);
    // A file's buffer replaced by a later game_load_buffer of the same frame is
    // still the load's own: it goes too.
    if (g_QueuedLoadBufferIndex != -1 && g_QueuedLoadBufferIndex != index) Buffer_Free(g_QueuedLoadBufferIndex);
    g_QueuedLoadBufferIndex = -1;
}
} // namespace

namespace
{
// One load at a time: whichever came first, file or buffer, is the one loaded.
bool RefusedAsQueued()
{
    if (g_QueuedLoadBuffer == -1) return false;
    g_ConsoleOutput.Output("WARNING: Load game being ignored due to load game already queued\n");
    return true;
}
} // namespace

bool Game_LoadFromBuffer(int32_t bufferIndex)
{
    if (RefusedAsQueued()) return false;
    if (!Buffer_Get(bufferIndex))
    {
        g_ConsoleOutput.Output("WARNING: No buffer available for %d\n", bufferIndex);
        return false;
    }
    Queue(bufferIndex);
    return true;
}

void Game_LoadFromFile(const char* name)
{
    if (!name)
    {
        g_ConsoleOutput.Output("WARNING: Game load failed, null filename passed\n");
        return;
    }
    char path[LOADSAVE_PATH_MAX] = "";
    if (LoadSave_SaveFileExists(name))
        LoadSave_GetSavePath(path, name);
    else if (LoadSave_BundleFileExists(name))
        LoadSave_GetBundlePath(path, name);
    int32_t length = 0;
    char* data = path[0] ? LoadSave_ReadFile(path, &length) : nullptr;
    // A file found nowhere has no path: the warning names what the game asked for.
    if (!data)
    {
        g_ConsoleOutput.Output("WARNING: Game load failed, %s not found\n", path[0] ? path : name);
        return;
    }
    const int32_t index = Buffer_CreateFromMemory(data, length, true, eBuffer_Grow, 1);
    if (index < 0)
    {
        MemMgr_Free(data);
        g_ConsoleOutput.Output("WARNING: Game load failed, %s not found\n", path);
        return;
    }
    if (RefusedAsQueued())
    {
        Buffer_Free(index);
        return;
    }
    Queue(index);
    g_QueuedLoadBufferIndex = index;
}

void Game_ForgetQueuedLoad()
{
    bool temporary = false;
    const int32_t index = TakeQueued(&temporary);
    if (index != -1) FinishQueued(index, temporary);
    g_QueuedLoadBufferIndex = -1;
}

// =============================================================================
// [SECTION] staging
// =============================================================================

namespace
{
struct Staging
{
    int32_t gameId = 0, roomIndex = -1, pendingCode = -1, transitionKind = 0, score = 0;
    bool showScore = false, showScoreSet = false, showLives = false, showHealth = false, drawEnabled = true;
    int32_t lives = 0, cursorSprite = -1, drawCounter = 0;
    double health = 0;
    char* captions[3] = {}; // score, lives, health
    uint32_t globalsAt = 0;
    bool globalsOtherCount = false;
    std::vector<CCamera*> cameras;
    int32_t instanceIdCounter = 0, tileIdCounter = 0;
    std::vector<CRoom*> rooms; // one per slot, null for an empty slot
    VirtualKey keys[VIRTUAL_KEY_SLOTS];
    int32_t keyCount = 0;
    PhysicsSaveStage* physics = nullptr;
};

void DestroyRoom(CRoom* room, bool withCleanUp)
{
    if (!room) return;
    if (withCleanUp) room->CleanUpForDestroy();
    room->~CRoom();
    MemMgr_Free(room);
}

void Discard(Staging& s)
{
    for (char*& c : s.captions)
    {
        MemMgr_Free(c);
        c = nullptr;
    }
    CCameraManager::DiscardSaved(&s.cameras);
    Physics_DiscardSave(s.physics);
    s.physics = nullptr;
    for (CRoom*& r : s.rooms)
    {
        DestroyRoom(r, false);
        r = nullptr;
    }
    s.rooms.clear();
}

bool PendingCodeKnown(int32_t code)
{
    return code == ROOM_CODE_NONE || code == ROOM_CODE_END || code == ROOM_CODE_RESTART || code == ROOM_CODE_LOAD ||
           code == ROOM_CODE_ERROR_END || Room_Exists(code);
}

// The whole stream into s; the reason it was refused, or null. A file holds the
// saved game and nothing else, so bytes after it mean a damaged count; a buffer
// may hold older bytes past a shorter save.
const char* Stage(IBuffer* view, Staging& s, bool wholeFile)
{
    SaveReader r{view};
    if (r.S32() != SAVE_MARKER || !r.ok) return "it is not a saved game";
    s.gameId = r.S32();
    s.roomIndex = r.S32();
    s.pendingCode = r.S32();
    s.transitionKind = r.S32();
    s.score = r.S32();
    s.showScore = r.Bool();
    s.showScoreSet = r.Bool();
    s.captions[0] = r.Str();
    s.lives = r.S32();
    s.showLives = r.Bool();
    s.captions[1] = r.Str();
    s.health = r.F64();
    s.showHealth = r.Bool();
    s.captions[2] = r.Str();
    s.cursorSprite = r.S32();
    s.drawCounter = r.S32();
    s.drawEnabled = r.Bool();
    if (!r.ok) return "it is damaged";
    if (s.gameId != g_RunState.gameId) return "it was saved by another game";
    if (!PendingCodeKnown(s.pendingCode)) return "it is damaged";

    s.globalsAt = view->Position();
    switch (Variable_Global_CheckSave(view))
    {
    case SAVED_GLOBALS_OK: break;
    case SAVED_GLOBALS_OTHER_COUNT: s.globalsOtherCount = true; break;
    case SAVED_GLOBALS_OTHER_BUILD: return "it was saved by another build of the game";
    default: return "it is damaged";
    }
    if (!CCameraManager::ReadSaved(view, &s.cameras)) return "it is damaged";

    // A state for a room the game does not have cannot be entered again.
    const int32_t slots = r.ReadCount(4);
    s.instanceIdCounter = r.S32();
    s.tileIdCounter = r.S32();
    if (!r.ok || slots > Room_GetCount()) return "it is damaged";
    s.rooms.assign((size_t)slots, nullptr);
    for (int32_t i = 0; i < slots; ++i)
    {
        const int32_t present = r.S32();
        if (!r.ok || (present != 0 && present != 1)) return "it is damaged";
        if (!present) continue;
        void* mem = MemMgr_Alloc(sizeof(CRoom));
        if (!mem) return "there is not enough memory";
        s.rooms[(size_t)i] = new (mem) CRoom();
        if (!s.rooms[(size_t)i]->ReadFromSave(view)) return "it is damaged";
    }
    if (s.roomIndex < 0 || s.roomIndex >= slots || !s.rooms[(size_t)s.roomIndex]) return "it is damaged";
    if (!VirtualKeys_ReadState(view, s.keys, &s.keyCount)) return "it is damaged";
    if (!Room_ReadExtraElements(s.rooms.data(), slots, view)) return "it is damaged";
    const char* physics = nullptr;
    if (!Physics_StageSave(view, s.rooms.data(), slots, &s.physics, &physics)) return physics;
    if (wholeFile && view->Position() != view->Size()) return "it is damaged";
    return nullptr;
}

// =============================================================================
// [SECTION] committing
// =============================================================================

void ReplaceCaption(RefString*& slot, char* text)
{
    RefString* made = RefString_CreateLen(text ? text : "", text ? (int32_t)strlen(text) : 0);
    if (!made) return;
    if (slot) RefString_Release(slot);
    slot = made;
}

// The current room's instances join the game: their objects' lists, the id
// table and the collision work; the layers then take them.
void JoinGame(CRoom* room)
{
    for (CInstance* i = room->activeInstances.head; i; i = i->m_pNext)
    {
        if (i->m_pObject && !i->m_pListedObject)
        {
            i->m_pObject->AddInstance(i, &i->m_objectNode);
            i->m_pListedObject = i->m_pObject;
        }
        Instance_AddToIdTable(i);
        i->m_Instflags |= INSTANCE_BBOX_DIRTY;
        Room_InheritCollisionMark(i);
        Instance_RegisterCollision(i);
    }
}

void Commit(Staging& s, CRoom** slots, IBuffer* view, bool fromFile)
{
    RunState& rs = g_RunState;
    rs.gameId = s.gameId;
    g_PendingRoomCode = s.pendingCode;
    rs.transitionKind = s.transitionKind;
    rs.score = s.score;
    rs.showScore = s.showScore;
    rs.showScoreSet = s.showScoreSet;
    rs.lives = s.lives;
    rs.showLives = s.showLives;
    rs.health = s.health;
    rs.showHealth = s.showHealth;
    rs.cursorSprite = s.cursorSprite;
    rs.drawCounter = s.drawCounter;
    rs.drawEnabled = s.drawEnabled;
    ReplaceCaption(rs.captionScore, s.captions[0]);
    ReplaceCaption(rs.captionLives, s.captions[1]);
    ReplaceCaption(rs.captionHealth, s.captions[2]);
    // The captions are copied into their strings: the staged texts go.
    for (char*& c : s.captions)
    {
        MemMgr_Free(c);
        c = nullptr;
    }

    view->Seek(s.globalsAt);
    Variable_Global_ApplySave(view, fromFile);
    g_CameraManager.AdoptSaved(&s.cameras);

    // The current room's own instances go without events; those of its UI layers
    // and the UI layers themselves are carried into the loaded room, as a room
    // change carries them. The room itself goes before the loaded one takes the
    // carried instances (its teardown only unlinks them).
    CRoom* leaving = g_CurrentRoom;
    if (leaving)
    {
        Run_CollectCarriedInstances(false);
        leaving->ClearActiveInstances(true);
        leaving->ClearDeactivatedInstances(true);
        Layer_ParkPersistentLayers(leaving);
    }
    Room_SetLastInstanceId(s.instanceIdCounter);
    Room_SetLastTileId(s.tileIdCounter);

    // The replaced states: their views forget their cameras (the loaded ones
    // stay); the kept rooms are destroyed once the loaded game stands.
    std::vector<CRoom*> old(g_RoomStates, g_RoomStates + g_RoomStateCount);
    for (CRoom*& room : old)
    {
        if (!room) continue;
        for (RoomView* v : room->views)
            if (v) v->cameraId = -1;
        if (room == leaving) room = nullptr;
    }
    DestroyRoom(leaving, false);
    const int32_t count = (int32_t)s.rooms.size();
    for (int32_t i = 0; i < count; ++i)
        slots[i] = s.rooms[(size_t)i];
    CRoom* current = s.rooms[(size_t)s.roomIndex];
    s.rooms.clear();
    MemMgr_Free(g_RoomStates);
    g_RoomStates = slots;
    g_RoomStateCount = count;
    g_CurrentRoomIndex = s.roomIndex;
    Room_SetCurrentIndex(s.roomIndex);
    Run_SetCurrentRoom(current);

    Layer_RestorePersistentLayers(current);
    Run_InsertCarriedInstances();
    JoinGame(current);
    Layer_RoomStart(current);
    CollisionTree_Rebuild(true);
    g_CameraManager.RebuildViewCache();
    VirtualKeys_Adopt(s.keys, s.keyCount);
    g_InstanceActivationChanged[0] = g_InstanceActivationChanged[1] = true;

    // Kept rooms other than the current one give their instances Clean Up.
    for (CRoom* room : old)
        DestroyRoom(room, true);
    Run_SetCurrentRoom(current);
    // The worlds last: the old rooms' worlds and joints are gone by now.
    Physics_CommitSave(s.physics, g_RoomStates, g_RoomStateCount);
    s.physics = nullptr;
}
} // namespace

// =============================================================================
// [SECTION] loading
// =============================================================================

bool Game_LoadStream(IBuffer* buffer, bool fromFile)
{
    if (!buffer || !buffer->Data()) return false;
    // The stream is exactly the bytes written (or, for a buffer made over bytes,
    // all of them): nothing past them is read.
    const uint32_t end = buffer->UsedSize() ? buffer->UsedSize() : buffer->Size();
    IBuffer view;
    view.Wrap(buffer->Data(), (int32_t)end, eBuffer_Fixed, buffer->Alignment(), false);
    Staging s;
    const char* refused = Stage(&view, s, fromFile);
    if (refused)
    {
        g_ConsoleOutput.Output("WARNING: Game load failed, %s: the game goes on unchanged\n", refused);
        Discard(s);
        return false;
    }
    // Everything the commit needs is taken first, so it cannot stop half way.
    auto* slots = (CRoom**)MemMgr_Alloc(sizeof(CRoom*) * (s.rooms.size() ? s.rooms.size() : 1));
    if (!slots)
    {
        g_ConsoleOutput.Output("WARNING: Game load failed, there is not enough memory: the game goes on unchanged\n");
        Discard(s);
        return false;
    }
    if (s.globalsOtherCount) g_ConsoleOutput.Output("Save game format has changed\n");
    Commit(s, slots, &view, fromFile);
    return true;
}

bool Game_LoadQueued()
{
    // A game that is ending loads nothing: the load would put the saved game's
    // pending room over the end.
    if (Room_IsEnding())
    {
        Game_ForgetQueuedLoad();
        return false;
    }
    bool temporary = false;
    const int32_t index = TakeQueued(&temporary);
    if (index == -1) return false;
    IBuffer* b = Buffer_Get(index);
    const bool loaded = b && Game_LoadStream(b, temporary);
    FinishQueued(index, temporary);
    return loaded;
}
