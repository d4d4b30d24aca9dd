// Creating instances in the current room, ahead of play and during it: the room's
// lists and its layers take the new instance, then its events run.
#include "Files/Room/Room_Main.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Sequence/Sequence_World.h"

CInstance* Instance_Create(int32_t objectIndex, int32_t id)
{
    CRoom* room = Instance_HomeRoom(true);
    if (!room) return nullptr;
    CInstance* inst = room->AddPlacedInstance(objectIndex, id, 0, 0);
    if (!inst) return nullptr;
    inst->m_Instflags |= INSTANCE_CREATED;
    // In a running room it takes its place on the layers as any other would.
    if (room == g_CurrentRoom) Layer_PlaceInstance(room, inst);
    return inst;
}

namespace
{
void SetOwner(CInstance* inst, CScriptObject* owner)
{
    if (!owner) return;
    inst->m_pCreator = owner;
    GC_WriteBarrier(inst, owner);
    // A sequence instance (object kind 9) drives what it creates from the start:
    // its Pre-Create and Create events already see in_sequence and
    // sequence_instance. Other owners only record themselves.
    if (owner->m_objectKind != 9) return;
    inst->m_Instflags |= 0x10000 | INSTANCE_IN_SEQUENCE | 0x800000;
    inst->m_pSequenceInstance = owner;
}

bool ReportMissingObject(int32_t objectIndex)
{
    if (!Object_Exists(objectIndex))
    {
        VM_Error("Creating instance for non-existing object: %d", objectIndex);
        return true;
    }
    if (g_ManagedObjectGuard.depth > 0 && (Object_Get(objectIndex)->m_flags & OBJECT_MANAGED))
    {
        VM_Error("Unable to create managed object during draw or destroy event and before the rollback start "
                 "event. %s",
                 g_ManagedObjectGuard.reason);
        return true;
    }
    return false;
}

CInstance* CreateOnLayer(CLayer* layer, int32_t objectIndex, CScriptObject* owner, CScriptObject* variables,
                         float x, float y)
{
    CInstance* inst = g_CurrentRoom->AddInstanceOnLayer(layer, objectIndex, x, y);
    if (!inst) return nullptr;
    SetOwner(inst, owner);
    // A refused Pre-Create (a room change is pending) leaves it without variables
    // and Create.
    if (Event_Dispatch(inst, inst, 14, 0))
    {
        Instance_ApplyVarStruct(inst, variables);
        inst->m_Instflags |= INSTANCE_CREATED;
        Event_Dispatch(inst, inst, 0, 0);
    }
    return inst;
}
} // namespace

CInstance* Instance_CreateDepth(int32_t objectIndex, int32_t depth, CScriptObject* owner,
                                CScriptObject* variables, float x, float y)
{
    if (!g_CurrentRoom) return nullptr;
    if (ReportMissingObject(objectIndex)) return nullptr;
    CInstance* inst = g_CurrentRoom->AddInstanceAtDepth(depth, objectIndex, x, y);
    if (!inst) return nullptr;
    SetOwner(inst, owner);
    Event_Dispatch(inst, inst, 14, 0);
    Instance_ApplyVarStruct(inst, variables);
    inst->m_Instflags |= INSTANCE_CREATED;
    Event_Dispatch(inst, inst, 0, 0);
    return inst;
}

CInstance* Instance_CreateLayer(int32_t objectIndex, int32_t layerId, CScriptObject* owner,
                                CScriptObject* variables, float x, float y)
{
    if (ReportMissingObject(objectIndex)) return nullptr;
    CLayer* layer = g_CurrentRoom ? Layer_FindById(g_CurrentRoom, layerId) : nullptr;
    if (!layer)
    {
        VM_Error("instance_create_layer :: specified layer (%d) does not exist", layerId);
        return nullptr;
    }
    return CreateOnLayer(layer, objectIndex, owner, variables, x, y);
}

CInstance* Instance_CreateLayerByName(int32_t objectIndex, const char* layerName, CScriptObject* owner,
                                      CScriptObject* variables, float x, float y)
{
    if (ReportMissingObject(objectIndex)) return nullptr;
    CLayer* layer = g_CurrentRoom && layerName ? Layer_FindByName(g_CurrentRoom, layerName) : nullptr;
    if (!layer)
    {
        VM_Error("instance_create_layer :: specified layer \"%s\" does not exist",
                 layerName ? layerName : "");
        return nullptr;
    }
    return CreateOnLayer(layer, objectIndex, owner, variables, x, y);
}

// A sequence's instance tracks make their instances through these, in the current
// room as a script would, the sequence instance their owner.
static const bool s_sequenceTrackInstancesFilled = []
{
    g_SequenceTrackInstances.createAtDepth = [](int32_t object, int32_t depth, CScriptObject* owner)
    { return Instance_CreateDepth(object, depth, owner, nullptr, 0, 0); };
    g_SequenceTrackInstances.createOnLayer = [](int32_t object, int32_t layerId, CScriptObject* owner)
    { return Instance_CreateLayer(object, layerId, owner, nullptr, 0, 0); };
    return true;
}();
