// A room's two instance lists: adding instances (new, placed from the room's data,
// or made elsewhere), moving them between the lists when their deactivated flag
// changes, removing them at once or in the sweep of dead and scheduled instances
// after each pass, and the clean-up that destroying a room state runs.
//
// While an instance belongs to a room it is a root of the collector; leaving the
// room hands it back to the collector (or deletes it when the collector is off).
// Walks take the next instance before handling the current one, so the current
// one may leave the list.
//
// Options: none. Main thread only.
#include "Files/Code/Code_GC.h"
#include "Files/Collision/CollisionTree.h"
#include "Files/Collision/Collision_Pass.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"

// [SECTION] Adding -----------------------------------------------------------------------

namespace
{

// The list that holds the instance by its on-deactivated-list mark.
CRoomInstanceList& ListOf(CRoom* room, const CInstance* inst)
{
    return (inst->m_Instflags & INSTANCE_ON_DEACTIVATED_LIST) ? room->deactivatedInstances
                                                              : room->activeInstances;
}

void LinkActive(CRoom* room, CInstance* inst)
{
    GC_AddRoot(inst);
    inst->m_Instflags &= ~INSTANCE_ON_DEACTIVATED_LIST;
    room->activeInstances.Append(inst);
    inst->m_pRoom = room;
    Instance_AddToIdTable(inst);
}

// Given back: to the collector when it runs (it frees the instance once nothing
// holds it), else deleted now.
void Release(CInstance* inst, bool releaseRoot)
{
    if (g_GCActive)
    {
        inst->RemoveFromLists();
        if (releaseRoot) GC_RemoveRoot(inst);
    }
    else
        delete inst;
}
} // namespace

// An object without collision marks whose ancestor has one takes the inherited
// mark, so the collision index knows its instances. The walk is bounded: a parent
// chain cannot be longer than the object table.
void Room_InheritCollisionMark(CInstance* inst)
{
    CObject* o = inst->m_pObject;
    if (!o || (o->m_flags & (OBJECT_COLLISION_EVENTS | OBJECT_IN_TREE))) return;
    int32_t steps = Object_Count();
    for (CObject* p = Object_Get(o->m_parentIndex); p && steps-- > 0; p = Object_Get(p->m_parentIndex))
        if (p->m_flags & (OBJECT_COLLISION_EVENTS | OBJECT_IN_TREE))
        {
            o->m_flags |= OBJECT_IN_TREE;
            return;
        }
}

CInstance* CRoom::AddPlacedInstance(int32_t objectIndex, int32_t id, float x, float y)
{
    if (id < 0)
        id = Instance_NextId();
    else if (id > g_InstanceIdCounter)
        g_InstanceIdCounter = id;
    CInstance* inst = new CInstance(id, objectIndex, true, x, y);
    if (!inst) return nullptr;
    LinkActive(this, inst);
    return inst;
}

void CRoom::AddExistingInstance(CInstance* inst)
{
    if (!inst) return;
    if (g_InstancePhysics.createBody) g_InstancePhysics.createBody(this, inst);
    LinkActive(this, inst);
    Layer_PlaceInstance(this, inst);
    Room_InheritCollisionMark(inst);
    Instance_RegisterCollision(inst);
}

CInstance* CRoom::AddInstance(int32_t objectIndex, float x, float y)
{
    CInstance* inst = new CInstance(Instance_NextId(), objectIndex, true, x, y);
    if (!inst) return nullptr;
    AddExistingInstance(inst);
    return inst;
}

CInstance* CRoom::AddInstanceAtDepth(int32_t depth, int32_t objectIndex, float x, float y)
{
    CInstance* inst = new CInstance(Instance_NextId(), objectIndex, true, x, y);
    if (!inst) return nullptr;
    inst->i_depth = (float)depth;
    AddExistingInstance(inst);
    return inst;
}

CInstance* CRoom::AddInstanceOnLayer(CLayer* layer, int32_t objectIndex, float x, float y)
{
    if (!layer) return AddInstance(objectIndex, x, y);
    CInstance* inst = new CInstance(Instance_NextId(), objectIndex, true, x, y);
    if (!inst) return nullptr;
    inst->i_depth = (float)layer->depth;
    if (g_InstancePhysics.createBody) g_InstancePhysics.createBody(this, inst);
    LinkActive(this, inst);
    Layer_AddInstance(this, layer, inst, 0);
    Room_InheritCollisionMark(inst);
    Instance_RegisterCollision(inst);
    return inst;
}

// [SECTION] Removing ---------------------------------------------------------------------

void CRoom::RemoveInstance(CInstance* inst, bool releaseRoot, bool fromLayer, bool checkMembership)
{
    if (!inst) return;
    if (checkMembership && inst->m_pRoom != this) return;
    if (releaseRoot || fromLayer) Layer_RemoveInstance(this, inst);
    Instance_RemoveFromIdTable(inst);
    // The room that really holds it lets go, so no list keeps a released instance.
    if (CRoom* holder = inst->m_pRoom)
    {
        ListOf(holder, inst).Unlink(inst);
        inst->m_pRoom = nullptr;
    }
    Release(inst, releaseRoot);
}

void CRoom::DeleteInstance(CInstance* inst, bool fromLayer)
{
    if (!inst || inst->m_pRoom != this) return;
    if (fromLayer && !(inst->m_Instflags & INSTANCE_UI_LAYER)) Layer_RemoveInstance(this, inst);
    Instance_RemoveFromIdTable(inst);
    ListOf(this, inst).Unlink(inst);
    inst->m_pRoom = nullptr;
    // Kept whole for the next room: the collector keeps it as a root, and it keeps
    // its object (only the object's lists let go of it).
    if (g_GCActive)
    {
        CObject* object = inst->m_pObject;
        inst->RemoveFromLists();
        inst->m_pObject = object;
        inst->RefreshDrawCount();
    }
}

void CRoom::UnlinkInstance(CInstance* inst)
{
    if (!inst || inst->m_pRoom != this) return;
    ListOf(this, inst).Unlink(inst);
    inst->m_pRoom = nullptr;
    if (g_GCActive) GC_RemoveRoot(inst);
}

namespace
{
void ClearList(CRoom* room, CRoomInstanceList& list, bool keepSpace1)
{
    for (CInstance* i = list.head; i;)
    {
        CInstance* next = i->m_pNext;
        if (!(keepSpace1 && (i->m_Instflags & INSTANCE_UI_LAYER)))
        {
            Layer_RemoveInstance(room, i);
            Instance_RemoveFromIdTable(i);
            list.Unlink(i);
            i->m_pRoom = nullptr;
            Instance_ForgetPending(i);
            Release(i, true);
        }
        i = next;
    }
}
} // namespace

void CRoom::ClearActiveInstances(bool keepSpace1)
{
    ClearList(this, activeInstances, keepSpace1);
}

void CRoom::ClearDeactivatedInstances(bool keepSpace1)
{
    ClearList(this, deactivatedInstances, keepSpace1);
}

void CRoom::RemoveManagedInstances()
{
    for (CInstance* i = activeInstances.head; i;)
    {
        CInstance* next = i->m_pNext;
        if (i->m_Instflags & INSTANCE_MANAGED)
        {
            i->m_Instflags &= ~INSTANCE_PERSISTENT;
            Layer_RemoveInstance(this, i);
            Instance_RemoveFromIdTable(i);
            activeInstances.Unlink(i);
            i->m_pRoom = nullptr;
            Instance_ForgetPending(i);
            Release(i, true);
        }
        i = next;
    }
}

void CRoom::RemoveDeadInstances(bool toCurrentFrame)
{
    const int64_t limit = toCurrentFrame ? g_InstanceRollbackFrame + 1 : g_InstanceConfirmedFrame;
    if (g_InstanceScheduledCount > 0)
        for (CInstance* i = activeInstances.head; i;)
        {
            CInstance* next = i->m_pNext;
            if ((i->m_Instflags & INSTANCE_MARKED) && !(i->m_Instflags & INSTANCE_DEAD) &&
                i->m_destroyFrame < limit)
            {
                // Due now: its events run as for any destruction (a scheduled
                // instance is skipped by the event dispatch).
                i->m_Instflags &= ~INSTANCE_MARKED;
                if (i->m_Instflags & INSTANCE_SCHEDULED_DESTROY_EVENT)
                    Instance_Destroy(i);
                else
                {
                    Event_Dispatch(i, i, 12, 0);
                    i->m_Instflags |= INSTANCE_DEAD;
                    ++g_InstanceDeadCount;
                }
                --g_InstanceScheduledCount;
            }
            i = next;
        }
    const int32_t n = g_InstanceDeadCount;
    // Many deaths at once: one rebuild costs less than as many tree removals.
    const bool rebuild = n > 250;
    if (rebuild) CollisionTree_FreeAll();
    if (n > 0)
        for (CRoomInstanceList* list : {&activeInstances, &deactivatedInstances})
            for (CInstance* i = list->head; i && g_InstanceDeadCount > 0;)
            {
                CInstance* next = i->m_pNext;
                if (i->m_Instflags & INSTANCE_DEAD)
                {
                    Instance_ForgetDepthChange(i);
                    RemoveInstance(i, true, true, false);
                    --g_InstanceDeadCount;
                }
                i = next;
            }
    if (rebuild) CollisionTree_Rebuild(false);
    g_InstanceDeadCount = 0;
}

// [SECTION] Activation -------------------------------------------------------------------

void CRoom::ApplyActivationChanges()
{
    for (CInstance* i = deactivatedInstances.head; i;)
    {
        CInstance* next = i->m_pNext;
        if (!(i->m_Instflags & INSTANCE_DEACTIVATED))
        {
            deactivatedInstances.Unlink(i);
            activeInstances.Append(i);
            i->m_Instflags &= ~INSTANCE_ON_DEACTIVATED_LIST;
            if (i->m_pObject && !i->m_pListedObject)
            {
                i->m_pObject->AddInstance(i, &i->m_objectNode);
                i->m_pListedObject = i->m_pObject;
            }
            Layer_UpdateInstanceElementOrder(this, i);
        }
        i = next;
    }
    // The tail grew with the activated ones, which are not deactivated: the walk
    // of the active list sees them and leaves them.
    for (CInstance* i = activeInstances.head; i;)
    {
        CInstance* next = i->m_pNext;
        if (i->m_Instflags & INSTANCE_DEACTIVATED)
        {
            activeInstances.Unlink(i);
            deactivatedInstances.Append(i);
            i->m_Instflags |= INSTANCE_ON_DEACTIVATED_LIST;
            if (i->m_pListedObject)
            {
                i->m_pListedObject->RemoveInstance(i, &i->m_objectNode);
                i->m_pListedObject = nullptr;
            }
            Layer_UpdateInstanceElementOrder(this, i);
        }
        i = next;
    }
}

// [SECTION] Clean-up ---------------------------------------------------------------------

void CRoom::CleanUpPersistentInstances()
{
    for (CInstance* i = activeInstances.head; i;)
    {
        CInstance* next = i->m_pNext;
        if (i->m_Instflags & INSTANCE_PERSISTENT) Event_Dispatch(i, i, 12, 0);
        i = next;
    }
}

void CRoom::CleanUpForDestroy()
{
    CRoom* previous = g_CurrentRoom;
    Run_SetCurrentRoom(this);
    constexpr uint32_t skipActive =
        INSTANCE_DEAD | INSTANCE_DEACTIVATED | INSTANCE_PERSISTENT | INSTANCE_UI_LAYER;
    constexpr uint32_t skipDeactivated = INSTANCE_DEAD | INSTANCE_PERSISTENT | INSTANCE_UI_LAYER;
    for (CInstance* i = activeInstances.head; i;)
    {
        CInstance* next = i->m_pNext;
        if (!(i->m_Instflags & skipActive))
        {
            i->m_Instflags |= INSTANCE_DESTROYING;
            Event_Dispatch(i, i, 12, 0);
        }
        i = next;
    }
    for (CInstance* i = deactivatedInstances.head; i;)
    {
        CInstance* next = i->m_pNext;
        if (!(i->m_Instflags & skipDeactivated))
        {
            i->m_Instflags |= INSTANCE_DESTROYING;
            Event_Dispatch(i, i, 12, 0);
        }
        i = next;
    }
    Run_SetCurrentRoom(previous);
}

void CRoom::FreeInstances()
{
    for (CRoomInstanceList* list : {&activeInstances, &deactivatedInstances})
        while (CInstance* i = list->head)
        {
            list->Unlink(i);
            i->m_pRoom = nullptr;
            Instance_RemoveFromIdTable(i);
            // A carried instance moves on to the next room: only its place here goes.
            if (Run_IsCarried(i)) continue;
            Layer_RemoveInstance(this, i);
            Release(i, true);
        }
}
