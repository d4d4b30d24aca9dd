// Room switching, the game's start, end and restart, the room states and the
// carried instances (see the header).
//
// Index: [SECTION] state, [SECTION] room states, [SECTION] carried instances,
// [SECTION] room end, [SECTION] room start, [SECTION] the game.
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Run/Run_Room.h"
#include "Files/Effect/Effect_Manager.h"
#include "Files/Extension/Extension_Main.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Load.h"
#include "Files/Code/Code_Main.h"
#include "Files/Collision/CollisionTree.h"
#include "Files/Collision/Collision_Pass.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Font/Graphics_Text.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Particle/Particle_Effect.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Files/IO/Wad_Archive.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"
#include "Files/IO/IO_Gamepad.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_VirtualKeys.h"

#include "Files/TimeSource/TimeSource_Main.h"
#include "Files/UILayer/UILayer.h"
#include <cstring>
#include <new>

// =============================================================================
// [SECTION] state
// =============================================================================

// The room states and the carried arrays themselves are plain state below the
// frame (Room_Current.h); their growth stays here.
namespace
{
int32_t g_carriedCapacity = 0;

constexpr int32_t OTHER_GAME_START = 2, OTHER_GAME_END = 3, OTHER_ROOM_START = 4, OTHER_ROOM_END = 5;

void ApplyAndSweep(CRoom* room, bool toCurrentFrame)
{
    Run_ApplyPendingChanges();
    // The events just run may have ended the room (a script can free nothing of it,
    // but stay defensive about the current room changing under us).
    if (room) room->RemoveDeadInstances(toCurrentFrame);
}

// Code of an instance or a room runs while no room change is pending, and for
// those the transition rule lets through.
bool MayRunCode(const CInstance* inst, const CRoom* room)
{
    return g_PendingRoomCode == ROOM_CODE_NONE ||
           (inst->m_Instflags & (INSTANCE_PERSISTENT | INSTANCE_UI_LAYER)) || (room && room->persistent);
}

void RunCode(CScriptObject* self, CCodeBlock* code)
{
    RValue result = RValue_Undefined();
    Code_Execute(self, self, code, &result, 0);
    RValue_Free(&result);
}
} // namespace

// =============================================================================
// [SECTION] room states
// =============================================================================

namespace
{
bool GrowStates(int32_t count)
{
    if (count <= g_RoomStateCount) return true;
    auto* grown = (CRoom**)MemMgr_ReAlloc(g_RoomStates, sizeof(CRoom*) * (size_t)count);
    if (!grown) return false;
    for (int32_t i = g_RoomStateCount; i < count; ++i)
        grown[i] = nullptr;
    g_RoomStates = grown;
    g_RoomStateCount = count;
    return true;
}

void DestroyState(CRoom* room, bool withCleanUp)
{
    if (!room) return;
    if (withCleanUp) room->CleanUpForDestroy();
    room->~CRoom();
    MemMgr_Free(room);
}

// Destroys the states from slot `from` on and keeps `from` slots.
void TrimStates(int32_t from, bool withCleanUp)
{
    if (from < 0) from = 0;
    for (int32_t i = from; i < g_RoomStateCount; ++i)
    {
        CRoom* r = g_RoomStates[i];
        g_RoomStates[i] = nullptr;
        DestroyState(r, withCleanUp);
    }
    if (from == 0)
    {
        MemMgr_Free(g_RoomStates);
        g_RoomStates = nullptr;
        g_RoomStateCount = 0;
    }
    else if (from < g_RoomStateCount)
        g_RoomStateCount = from;
}
} // namespace

void Run_DiscardRoomStates()
{
    TrimStates(0, false);
    Run_FreeCarriedInstances();
}

// The instance unload drops the room states and carried instances through this,
// with or without the runner's start-up.
static const bool s_instanceRoomStatesFilled = []
{
    g_InstanceRoomStates.discardAll = Run_DiscardRoomStates;
    return true;
}();

// =============================================================================
// [SECTION] carried instances
// =============================================================================

namespace
{
void FreeCarriedNames()
{
    for (int32_t i = 0; i < g_carriedCapacity; ++i)
        if (g_CarriedLayerNames && g_CarriedLayerNames[i])
        {
            MemMgr_Free(g_CarriedLayerNames[i]);
            g_CarriedLayerNames[i] = nullptr;
        }
}

void FreeCarriedArrays()
{
    FreeCarriedNames();
    MemMgr_Free(g_CarriedInstances);
    MemMgr_Free(g_CarriedLayerNames);
    g_CarriedInstances = nullptr;
    g_CarriedLayerNames = nullptr;
    g_carriedCapacity = 0;
    g_CarriedCount = 0;
}

bool ResizeCarried(int32_t capacity)
{
    auto* insts = (CInstance**)MemMgr_ReAlloc(g_CarriedInstances, sizeof(CInstance*) * (size_t)capacity);
    if (!insts) return false;
    g_CarriedInstances = insts;
    auto* names = (char**)MemMgr_ReAlloc(g_CarriedLayerNames, sizeof(char*) * (size_t)capacity);
    if (!names) return false;
    g_CarriedLayerNames = names;
    for (int32_t i = g_carriedCapacity; i < capacity; ++i)
    {
        g_CarriedInstances[i] = nullptr;
        g_CarriedLayerNames[i] = nullptr;
    }
    g_carriedCapacity = capacity;
    return true;
}

char* CopyName(const char* s)
{
    const size_t n = strlen(s);
    char* d = (char*)MemMgr_Alloc(n + 1);
    if (d) memcpy(d, s, n + 1);
    return d;
}

// A carried instance that is let go of: the collector frees it once nothing holds
// it (or it is deleted now when the collector is off).
void ReleaseCarried(CInstance* inst)
{
    if (g_GCActive)
    {
        inst->RemoveFromLists();
        GC_RemoveRoot(inst);
    }
    else
        delete inst;
}

CInstance* FindActiveById(CRoom* room, int32_t id)
{
    for (CInstance* i = room->activeInstances.head; i; i = i->m_pNext)
        if (i->i_id == id) return i;
    return nullptr;
}

// A loaded game's copy of a carried UI-layer instance that its room keeps
// deactivated: the carried instance stands in its place, as it does in every
// room (the copy would be a second instance of the id, and the layer's element
// holds one). The copy is on no element: it goes without touching the layers.
void DropDeactivatedCopy(CRoom* room, CInstance* carried)
{
    for (CInstance* i = room->deactivatedInstances.head; i; i = i->m_pNext)
        if (i != carried && i->i_id == carried->i_id)
        {
            room->deactivatedInstances.Unlink(i);
            i->m_pRoom = nullptr;
            i->i_layer = -1;
            i->m_Instflags &= ~(INSTANCE_ON_LAYER | INSTANCE_UI_LAYER | INSTANCE_GUI_SPACE);
            ReleaseCarried(i);
            return;
        }
}
} // namespace

void Run_AddCarriedInstance(CInstance* inst)
{
    if (!inst) return;
    if (g_CarriedCount >= g_carriedCapacity && !ResizeCarried(g_CarriedCount + 6)) return;
    char* name = nullptr;
    if (CLayer* layer = Layer_FindById(g_CurrentRoom, inst->i_layer))
        if (!layer->dynamic && layer->name) name = CopyName(layer->name);
    g_CarriedInstances[g_CarriedCount] = inst;
    g_CarriedLayerNames[g_CarriedCount] = name;
    ++g_CarriedCount;
}

void Run_CollectCarriedInstances(bool includePersistent)
{
    FreeCarriedArrays();
    ResizeCarried(10);
    CRoom* room = g_CurrentRoom;
    if (!room) return;
    constexpr uint32_t lifeFlags =
        INSTANCE_DEAD | INSTANCE_DEACTIVATED | INSTANCE_PERSISTENT | INSTANCE_MARKED;
    for (CInstance* i = room->activeInstances.head; i; i = i->m_pNext)
        if ((i->m_Instflags & INSTANCE_UI_LAYER) ||
            (includePersistent && (i->m_Instflags & lifeFlags) == INSTANCE_PERSISTENT))
            Run_AddCarriedInstance(i);
    for (CInstance* i = room->deactivatedInstances.head; i; i = i->m_pNext)
        if (i->m_Instflags & INSTANCE_UI_LAYER) Run_AddCarriedInstance(i);
    // A room that is kept lets go of them now; one that is destroyed does so in its
    // teardown.
    if (room->persistent && g_CarriedCount > 0)
    {
        for (int32_t k = 0; k < g_CarriedCount; ++k)
            room->DeleteInstance(g_CarriedInstances[k], true);
        ApplyAndSweep(room, true);
    }
}

void Run_InsertCarriedInstances()
{
    CRoom* room = g_CurrentRoom;
    for (int32_t k = 0; k < g_CarriedCount && room; ++k)
    {
        CInstance* inst = g_CarriedInstances[k];
        if (!inst) continue;
        CLayer* target = nullptr;
        if (const char* name = g_CarriedLayerNames[k])
        {
            target = Layer_FindByName(room, name);
            if (!target)
                target = Layer_Create(room, Layer_DepthFromFloat(inst->i_depth), name, LAYER_DRAWSPACE_ROOM);
        }
        const int32_t targetId = target ? target->id : -1;
        CInstance* existing = FindActiveById(room, inst->i_id);
        if (existing && existing != inst)
        {
            // The room places an instance of the same id: it takes the carried one's
            // values and skips its creation events.
            existing->i_depth = inst->i_depth;
            Layer_RemoveInstance(room, existing);
            existing->CopyFrom(inst, true);
            existing->m_Instflags &= ~(INSTANCE_ON_LAYER | INSTANCE_UI_LAYER | INSTANCE_GUI_SPACE);
            existing->m_Instflags |= INSTANCE_SKIP_CREATE;
            existing->i_layer = targetId;
            // A UI layer carried in holds the carried instance: the room's own (a
            // loaded game's copy) takes over its element, which would otherwise
            // be left holding the released one.
            if (!Layer_HandOverInstance(room, inst, existing))
            {
                if (target)
                {
                    Layer_AddInstance(room, target, existing, 0);
                    existing->i_depth = (float)target->depth;
                }
                else
                    Layer_PlaceInstance(room, existing);
            }
            existing->m_Instflags &= ~INSTANCE_IN_TREE;
            // Its values live on in the room's instance; nothing else holds it.
            ReleaseCarried(inst);
        }
        else
        {
            if (!inst->m_pObject) inst->m_pObject = Object_Get(inst->i_objectindex);
            inst->RefreshDrawCount();
            if (!(inst->m_Instflags & INSTANCE_DEACTIVATED) && inst->m_pObject && !inst->m_pListedObject)
            {
                inst->m_pObject->AddInstance(inst, &inst->m_objectNode);
                inst->m_pListedObject = inst->m_pObject;
            }
            inst->m_Instflags |= INSTANCE_BBOX_DIRTY;
            Instance_MarkMoved(inst);
            if (inst->m_Instflags & INSTANCE_UI_LAYER)
            {
                DropDeactivatedCopy(room, inst);
                if (inst->m_Instflags & INSTANCE_DEACTIVATED)
                {
                    inst->m_Instflags |= INSTANCE_ON_DEACTIVATED_LIST;
                    room->deactivatedInstances.Prepend(inst);
                }
                else
                {
                    inst->m_Instflags &= ~INSTANCE_ON_DEACTIVATED_LIST;
                    room->activeInstances.Prepend(inst);
                }
                inst->m_pRoom = room;
                Instance_AddToIdTable(inst);
            }
            else
            {
                const int32_t elementLayer = Layer_GetInstanceLayerId(room, inst->i_id);
                if (elementLayer != -1 && elementLayer != targetId)
                    Layer_RemoveInstanceId(room, Layer_FindById(room, elementLayer), inst->i_id);
                inst->m_Instflags &= ~INSTANCE_ON_DEACTIVATED_LIST;
                room->activeInstances.Prepend(inst);
                inst->m_pRoom = room;
                Instance_AddToIdTable(inst);
                inst->m_Instflags &= ~INSTANCE_ON_LAYER;
                inst->i_layer = targetId;
                Layer_PlaceInstance(room, inst);
            }
            inst->m_Instflags &= ~INSTANCE_IN_TREE;
            inst->m_Instflags |= INSTANCE_SKIP_CREATE;
            Room_InheritCollisionMark(inst);
        }
        g_CarriedInstances[k] = nullptr;
    }
    FreeCarriedArrays();
}

void Run_FreeCarriedInstances()
{
    for (int32_t k = 0; k < g_CarriedCount; ++k)
        if (CInstance* inst = g_CarriedInstances[k])
        {
            g_CarriedInstances[k] = nullptr;
            ReleaseCarried(inst);
        }
    FreeCarriedArrays();
}

// =============================================================================
// [SECTION] room end
// =============================================================================

void Run_EndRoom(bool isGameEnd)
{
    CRoom* room = g_CurrentRoom;
    if (!room) return;
    // A persistent room keeps its views' cameras for its next visit.
    for (RoomView* v : room->views)
        if (v)
            if (CCamera* c = g_CameraManager.GetCamera(v->cameraId)) c->m_keep = room->persistent ? 1 : 0;
    g_CameraManager.EndRoom();
    ApplyAndSweep(room, true);
    // The end events run whatever room change is pending.
    const int32_t savedCode = g_PendingRoomCode;
    g_PendingRoomCode = ROOM_CODE_NONE;
    Event_DispatchAll(7, OTHER_ROOM_END);
    ApplyAndSweep(room, true);
    if (isGameEnd)
    {
        Event_DispatchAll(7, OTHER_GAME_END);
        room->CleanUpPersistentInstances();
        ApplyAndSweep(room, true);
    }
    g_PendingRoomCode = savedCode;
    ParticleSystem_RoomEnd();
    VirtualKeys_Reset();
    room->ApplyActivationChanges();
    Instance_ClearActivationSet();
    Run_CollectCarriedInstances(true);
    g_InstanceActivationChanged[0] = g_InstanceActivationChanged[1] = true;

    g_EffectsManager.CallLayerFilterMethods("room_end", room, false);
    Layer_ParkPersistentLayers(room);
    Layer_RoomEnd(room);
    if (room->persistent)
    {
        constexpr uint32_t stay =
            INSTANCE_DEAD | INSTANCE_DEACTIVATED | INSTANCE_PERSISTENT | INSTANCE_MARKED | INSTANCE_UI_LAYER;
        // Kept in the room state only: out of their objects' lists and the id table
        // until the room is entered again.
        for (CInstance* i = room->activeInstances.head; i; i = i->m_pNext)
            if (!(i->m_Instflags & stay))
            {
                if (i->m_pListedObject)
                {
                    i->m_pListedObject->RemoveInstance(i, &i->m_objectNode);
                    i->m_pListedObject = nullptr;
                }
                Instance_RemoveFromIdTable(i);
            }
        CollisionTree_ResetAll();
    }
    else
    {
        const int32_t index = g_CurrentRoomIndex;
        if (index >= 0 && index < g_RoomStateCount && g_RoomStates[index] == room)
            g_RoomStates[index] = nullptr;
        // Its non-persistent instances get their Clean Up here, after Room End.
        DestroyState(room, true);
    }
    Run_SetCurrentRoom(nullptr);
    Instance_ClearActivationSet();
}

// =============================================================================
// [SECTION] room start
// =============================================================================

namespace
{
CRoom* NewState(int32_t index)
{
    void* mem = MemMgr_Alloc(sizeof(CRoom));
    if (!mem) return nullptr;
    CRoom* room = new (mem) CRoom();
    g_RoomStates[index] = room;
    Run_SetCurrentRoom(room);
    if (const CRoom* data = Room_GetByIndex(index)) room->CopyFrom(data, false, true);
    return room;
}

void RejoinKeptState(CRoom* room)
{
    for (CInstance* i = room->activeInstances.head; i; i = i->m_pNext)
    {
        if (i->m_pObject && !i->m_pListedObject)
        {
            i->m_pObject->AddInstance(i, &i->m_objectNode);
            i->m_pListedObject = i->m_pObject;
        }
        Instance_AddToIdTable(i);
        i->m_Instflags &= ~INSTANCE_IN_TREE;
        Instance_RegisterCollision(i);
    }
    for (CInstance* i = room->deactivatedInstances.head; i; i = i->m_pNext)
        i->m_Instflags &= ~INSTANCE_IN_TREE;
}

void RunCreationEvents(CRoom* room)
{
    for (int32_t k = 0; k < room->creationOrderCount; ++k)
    {
        CInstance* inst = VM_FindInstanceById(room->creationOrder[k]);
        if (!inst) continue;
        if (inst->m_Instflags & INSTANCE_SKIP_CREATE)
        {
            // Made ahead of the room start or carried in: its events have run.
            inst->m_Instflags &= ~INSTANCE_SKIP_CREATE;
            continue;
        }
        if (inst->m_Instflags & (INSTANCE_DEAD | INSTANCE_MARKED)) continue;
        Event_DispatchObject(inst, inst, inst->i_objectindex, 14, 0, false);
        if (inst->m_pPreCreateCode && MayRunCode(inst, room))
        {
            const int32_t o = g_CurrentEventObject, t = g_CurrentEventType, n = g_CurrentEventNumber;
            g_CurrentEventObject = inst->i_objectindex;
            g_CurrentEventType = 14;
            g_CurrentEventNumber = 0;
            RunCode(inst, inst->m_pPreCreateCode);
            g_CurrentEventObject = o;
            g_CurrentEventType = t;
            g_CurrentEventNumber = n;
        }
        inst->m_Instflags |= INSTANCE_CREATED;
        Event_DispatchObject(inst, inst, inst->i_objectindex, 0, 0, false);
        if (inst->m_pCreationCode && MayRunCode(inst, room)) RunCode(inst, inst->m_pCreationCode);
    }
    room->ClearCreationOrder();
}

void RunRoomCreationCode(CRoom* room)
{
    if (!room->creationCode) return;
    const int32_t capacity =
        g_VariGlobalCount > g_VariInstanceCount ? g_VariGlobalCount : g_VariInstanceCount;
    CScriptObject* self = CScriptObject::Alloc(capacity, RVK_Unset, OBJK_Struct);
    if (!self) return;
    GC_PushRoot(self);
    const int32_t o = g_CurrentEventObject, t = g_CurrentEventType, n = g_CurrentEventNumber;
    const ErrorContext context = g_ErrorContext;
    g_CurrentEventObject = -1;
    g_CurrentEventType = -2;
    g_CurrentEventNumber = -1;
    // An error report names the room, not an event of an object.
    g_ErrorContext.eventType = -2;
    g_ErrorContext.eventNumber = -1;
    g_ErrorContext.objectIndex = -1;
    g_ErrorContext.roomIndex = g_CurrentRoomIndex;
    RunCode(self, room->creationCode);
    g_ErrorContext = context;
    g_CurrentEventObject = o;
    g_CurrentEventType = t;
    g_CurrentEventNumber = n;
    GC_PopRoots(1);
}
} // namespace

void Run_StartRoom(int32_t index, bool isFirst)
{
    g_PendingRoomCode = ROOM_CODE_NONE;
    if (isFirst) IO_ClearAll();
    Effect_Clear();
    if (index < 0 || !GrowStates(index + 1))
    {
        g_ConsoleOutput.Output("Unable to start room %d\n", index);
        g_PendingRoomCode = ROOM_CODE_ERROR_END;
        return;
    }
    g_CurrentRoomIndex = index;
    CRoom* room = g_RoomStates[index];
    const bool kept = room != nullptr;
    if (kept)
    {
        Run_SetCurrentRoom(room);
        RejoinKeptState(room);
    }
    else
    {
        room = NewState(index);
        if (!room)
        {
            g_ConsoleOutput.Output("Unable to start room %d\n", index);
            g_PendingRoomCode = ROOM_CODE_ERROR_END;
            return;
        }
    }
    CollisionTree_Rebuild(true);
    g_CameraManager.BeginRoom();
    ParticleSystem_RoomStart();
    View_ApplyRoomWindowSize();
    Layer_RestorePersistentLayers(room);
    UILayer_RoomStart();
    Run_InsertCarriedInstances();
    Layer_RoomStart(room);
    g_EffectsManager.CallLayerFilterMethods("room_start", room, false);

    if (!kept) RunCreationEvents(room);
    ApplyAndSweep(room, false);
    if (isFirst)
    {
        Event_DispatchAll(7, OTHER_GAME_START);
        ApplyAndSweep(room, false);
    }
    if (!kept) RunRoomCreationCode(room);
    Event_DispatchAll(7, OTHER_ROOM_START);
    ApplyAndSweep(room, false);
}

void Run_ChangeRoom(int32_t index)
{
    Run_EndRoom(false);
    Run_StartRoom(index, false);
}

bool Run_RoomSwitch()
{
    const int32_t code = g_PendingRoomCode;
    switch (code)
    {
    case ROOM_CODE_NONE: return false;
    case ROOM_CODE_END:
    case ROOM_CODE_ERROR_END: g_GameRunning = false; return true;
    case ROOM_CODE_RESTART:
        Run_EndGame();
        Run_StartGame(true);
        Gamepad_RepostConnected();
        Debug_LogEvent(2, "Game restarted");
        Debug_RestartDone();
        return false;
    default: break;
    }
    if (!Room_Exists(code))
    {
        // Only room indices reach here (Room_Goto checks them); anything else would
        // leave the game roomless.
        g_ConsoleOutput.Output("Unexisting room number: %d\n", code);
        g_PendingRoomCode = ROOM_CODE_NONE;
        return false;
    }
    Debug_LogEvent(2, "Room switch from %s to %s", Room_GetName(g_CurrentRoomIndex), Room_GetName(code));
    Run_ChangeRoom(code);
    return false;
}

// =============================================================================
// [SECTION] the game
// =============================================================================

void Run_StartGame(bool isRestart)
{
    g_EffectsManager.Init();
    g_ReleaseConsoleOutput.Output("Done g_EffectsManager.Init()\n");
    g_ReleaseConsoleOutput.Output("Done RenderStateManager\n");
    Object_BuildEventLists();
    g_ReleaseConsoleOutput.Output("Done ObjectLists\n");
    if (!Extension_RunInitFunctions())
    {
        // Stopping here with the game still running would tick roomless frames for
        // ever: the game ends instead.
        g_ConsoleOutput.Output("Extension initialisation failed: the game ends\n");
        g_FrameState.gameStartFailed = true;
        g_PendingRoomCode = ROOM_CODE_END;
        return;
    }
    g_ReleaseConsoleOutput.Output("Done Extension_Initialize\n");
    if (isRestart)
    {
        g_RoomFirstRoomMark = false;
        // The UI trees are built afresh from the archive, with their orders.
        UILayer_Reload();
    }

    const int32_t rooms = Room_GetCount();
    TrimStates(rooms, true);
    GrowStates(rooms);

    if (g_CarriedCount >= 1)
    {
        g_ConsoleOutput.Output("Doing Persistent Instances\n");
        for (int32_t k = 0; k < g_CarriedCount; ++k)
        {
            CInstance* inst = g_CarriedInstances[k];
            if (!inst || (isRestart && !(inst->m_Instflags & INSTANCE_PERSISTENT))) continue;
            g_CarriedInstances[k] = nullptr;
            ReleaseCarried(inst);
        }
        g_ConsoleOutput.Output("Done Persistent Instances\n");
        if (!isRestart) FreeCarriedArrays();
    }

    if (g_PendingRoomCode == ROOM_CODE_END || g_PendingRoomCode == ROOM_CODE_ERROR_END)
    {
        g_ConsoleOutput.Output("Game ended before loading first room\n");
        g_GameRunning = false;
        return;
    }
    if (g_PendingRoomCode == ROOM_CODE_RESTART || g_PendingRoomCode == ROOM_CODE_NONE)
        g_PendingRoomCode = Room_GetFirst();
    if (!Room_Exists(g_PendingRoomCode))
    {
        // A game without a first room has nothing to run.
        g_ConsoleOutput.Output("The game has no room to start\n");
        g_FrameState.gameStartFailed = true;
        g_PendingRoomCode = ROOM_CODE_END;
        return;
    }
    g_ReleaseConsoleOutput.Output("About to startroom\n");
    Run_StartRoom(g_PendingRoomCode, true);
    // A room requested by the first room's events is entered at once, before the
    // first frame; later requests wait for the frame.
    if (g_PendingRoomCode >= 0) Run_ChangeRoom(g_PendingRoomCode);
    // The memory manager's figures are printed here with its dump.
}

void Run_EndGame()
{
    UILayer_GameEnd();
    VM_RunTopLevel(
        []
        {
            Run_EndRoom(true);
            TrimStates(0, true);
            Run_SetCurrentRoom(nullptr);
        });
    g_EffectsManager.Shutdown();
    if (!Extension_RunFinalFunctions()) return;
    GR_Text_Reset();
    CollisionTree_ResetAll();
    TimeSource_ClearSelfDestructing();
    GC_FrameStep(4);
}

void Game_Prepare()
{
    GR_SetDrawColour(g_Options.defaultDrawColour);
    if (g_WadHeader.gameSpeed > 0) g_GameTimer.SetTargetFPS(g_WadHeader.gameSpeed);
    g_RunState.score = 0;
    g_RunState.lives = -1;
    g_RunState.cursorSprite = -1;
    g_RunState.drawCounter = 0;
    g_RunState.transitionKind = 0;
}
