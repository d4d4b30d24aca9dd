// The collision pass and the collision-space services (see Collision_Pass.h).
//
// Index of this file:
//   [SECTION] Marking and registration
//   [SECTION] The pass
//   [SECTION] Collision spaces
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Collision/Collision_Pass.h"

#include "Files/Code/VM_Exec.h"
#include "Files/Collision/CollisionTree.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/IO/Wad_Archive.h"
#include "Platform/MemoryManager.h"

// [SECTION] Marking and registration -------------------------------------------------------

namespace
{
// Recomputing the box re-indexes the instance (CollisionTree_UpdateInstance).
inline void RecomputeBox(CInstance* inst)
{
    inst->ComputeBoundingBox(true);
}

inline bool ShapesMeet(CInstance* a, CInstance* b)
{
    return a->CollisionInstance(b, false);
}
} // namespace

void Instance_RegisterCollision(CInstance* inst)
{
    RecomputeBox(inst);
    if (inst->m_pObject && (inst->m_pObject->m_flags & OBJECT_COLLISION_EVENTS))
        Collision_ListLink(&g_CollisionCheckList, inst);
}

void Instance_UpdateMovedBBoxes()
{
    while (CInstance* inst = Collision_ListFirst(&g_MovedInstanceList))
    {
        // Unlinked first: the box computation may mark the instance moved again.
        Collision_ListUnlink(&g_MovedInstanceList, inst);
        if (!(inst->m_Instflags & INSTANCE_SKIP_MASK)) RecomputeBox(inst);
    }
}

// [SECTION] The pass -----------------------------------------------------------------------

int32_t g_CollisionPassNumber = 0;

namespace
{
CollisionPair* g_pairs = nullptr;
int32_t g_pairCount = 0, g_pairCapacity = 0;
// Nothing reads these; they say what a pass cost when looked at in a debugger.
int32_t g_statCallbacks = 0, g_statCollided = 0;
// The pass's keep list: instances whose shape animates while they stand still.
CInstance** g_keep = nullptr;
int32_t g_keepCount = 0, g_keepCapacity = 0;

bool Grow(void** items, int32_t* capacity, size_t itemSize)
{
    const int32_t larger = *capacity > 32 ? *capacity : 32;
    void* grown = MemMgr_ReAlloc(*items, itemSize * (size_t)larger * 2);
    if (!grown) return false;
    *items = grown;
    *capacity = larger * 2;
    return true;
}

bool CollectPair(void* data, void* context)
{
    auto* found = static_cast<CInstance*>(data);
    auto* querying = static_cast<CInstance*>(context);
    ++g_statCallbacks;
    if (found == querying || found->collisionPassStamp == g_CollisionPassNumber) return true;
    CObject* qo = querying->m_pObject;
    CObject* fo = found->m_pObject;
    const bool wanted =
        (qo && qo->FindEvent(4, found->i_objectindex)) || (fo && fo->FindEvent(4, querying->i_objectindex));
    if (!wanted) return true;
    if (g_pairCount == g_pairCapacity &&
        !Grow(reinterpret_cast<void**>(&g_pairs), &g_pairCapacity, sizeof(CollisionPair)))
        return true; // out of memory (reported): the pair is lost, the pass goes on
    g_pairs[g_pairCount++] = {querying, found};
    return true;
}

bool AnimatesShape(const CInstance* inst)
{
    if (!(inst->m_Instflags & INSTANCE_PRECISE)) return false;
    const CSprite* s = Sprite_Get(inst->i_maskindex >= 0 ? inst->i_maskindex : inst->i_spriteindex);
    return s && s->m_numFrames >= 2;
}

void Keep(CInstance* inst)
{
    if (g_keepCount == g_keepCapacity &&
        !Grow(reinterpret_cast<void**>(&g_keep), &g_keepCapacity, sizeof(CInstance*)))
        return;
    g_keep[g_keepCount++] = inst;
}

void MoveBack(CInstance* inst)
{
    inst->SetPosition(inst->i_xprevious, inst->i_yprevious);
    if (inst->pPath && inst->pPath->i_pathindex >= 0)
        inst->pPath->i_pathposition = inst->pPath->i_pathpositionprevious;
}

bool EitherSolid(const CInstance* a, const CInstance* b)
{
    return ((a->m_Instflags | b->m_Instflags) & INSTANCE_SOLID) != 0;
}

// The solid rule, both events and the compatibility re-move of one pair.
void ResolvePair(CInstance* a, CInstance* b)
{
    if (EitherSolid(a, b))
    {
        MoveBack(a);
        MoveBack(b);
    }
    Event_Dispatch(a, b, 4, b->i_objectindex);
    Event_Dispatch(b, a, 4, a->i_objectindex);
    if (g_Options.collisionCompatibility && EitherSolid(a, b))
    {
        a->AdvancePath();
        b->AdvancePath();
        a->SetPosition(a->i_x + a->i_hspeed, a->i_y + a->i_vspeed);
        b->SetPosition(b->i_x + b->i_hspeed, b->i_y + b->i_vspeed);
        // At the new places: the boxes the moves made dirty are recomputed first, or
        // the test would see the boxes of the search and always move back.
        if (a->CollisionInstance(b, true))
        {
            MoveBack(a);
            MoveBack(b);
        }
    }
}

void DispatchPair(CInstance* a, CInstance* b)
{
    if (!ShapesMeet(a, b)) return;
    if ((a->m_Instflags | b->m_Instflags) & INSTANCE_DEACTIVATED) return;
    ++g_statCollided;
    if (b->m_pObject && (b->m_pObject->m_flags & OBJECT_COLLISION_EVENTS))
        Collision_ListLink(&g_CollisionCheckList, b);
    ResolvePair(a, b);
}
} // namespace

void Collision_RunPass()
{
    g_pairCount = 0;
    g_keepCount = 0;
    Instance_UpdateMovedBBoxes();

    for (CInstance* inst = Collision_ListFirst(&g_CollisionCheckList); inst;)
    {
        CInstance* next = Collision_ListNext(&g_CollisionCheckList, inst);
        if (inst->m_Instflags & INSTANCE_SKIP_MASK)
        {
            Collision_ListUnlink(&g_CollisionCheckList, inst);
            inst = next;
            continue;
        }
        if (RTree* tree = CollisionTree_Get(inst->CollisionSpace()))
        {
            tree->busy = true;
            int32_t count = 0;
            RTree_SearchRect(tree, tree->root, RTree_RectFromBox(inst->i_bbox), &count, CollectPair, inst);
            tree->busy = false;
        }
        Collision_ListUnlink(&g_CollisionCheckList, inst);
        if (AnimatesShape(inst)) Keep(inst);
        inst->collisionPassStamp = g_CollisionPassNumber;
        inst = next;
    }
    ++g_CollisionPassNumber;
    g_statCallbacks = g_statCollided = 0;

    Collision_ListClear(&g_CollisionCheckList);
    for (int32_t i = 0; i < g_keepCount; ++i)
        Collision_ListLink(&g_CollisionCheckList, g_keep[i]);

    // Events run only now, with every search done: they may move, create and
    // destroy instances (destroyed ones stay valid until the room's sweep).
    for (int32_t i = 0; i < g_pairCount; ++i)
        DispatchPair(g_pairs[i].querying, g_pairs[i].found);
}

int32_t Collision_PairCount()
{
    return g_pairCount;
}

const CollisionPair* Collision_Pairs()
{
    return g_pairs;
}

void Collision_FreePairs()
{
    MemMgr_Free(g_pairs);
    g_pairs = nullptr;
    g_pairCount = g_pairCapacity = 0;
    MemMgr_Free(g_keep);
    g_keep = nullptr;
    g_keepCount = g_keepCapacity = 0;
}

// [SECTION] Collision spaces ---------------------------------------------------------------

namespace
{
const CInstance* AsInstance(const CScriptObject* obj)
{
    return obj && obj->m_objectKind == OBJK_Instance ? static_cast<const CInstance*>(obj) : nullptr;
}
} // namespace

int32_t Instance_GetCollisionSpace(const RValue* value)
{
    const CInstance* inst = value && RValue_Kind(*value) == RVK_Struct ? AsInstance(value->pObj) : nullptr;
    if (!inst && VM_CurrentState) inst = AsInstance(VM_CurrentState->pSelf);
    return inst ? inst->CollisionSpace() : 0;
}

bool Instance_InCollisionSpace(const RValue* value, int32_t space)
{
    return space == 3 || space == Instance_GetCollisionSpace(value);
}
