// The moved and check lists and the mark that feeds them (see Instance_Lists.h).
#include "Files/Instance/Instance_Lists.h"

#include "Files/Object/Object_Main.h"

// CInstance is not standard-layout (it is polymorphic), but it has no virtual base,
// so the offset of a member is fixed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
InstanceList g_MovedInstanceList = {{&g_MovedInstanceList.head, &g_MovedInstanceList.head},
                                    offsetof(CInstance, m_movedLink)};
// An empty list is a head linked to itself, which Collision_ListFirst and Collision_ListClear test
// for.
InstanceList g_CollisionCheckList = {{&g_CollisionCheckList.head, &g_CollisionCheckList.head},
                                     offsetof(CInstance, m_collisionLink)};
#pragma GCC diagnostic pop

namespace
{
inline InstanceListLink* LinkOf(const InstanceList* list, const CInstance* inst)
{
    // With an offset of 200, an instance at address 1000 has its node at 1200, and InstanceOf
    // takes 1200 back to 1000.
    return reinterpret_cast<InstanceListLink*>(reinterpret_cast<char*>(const_cast<CInstance*>(inst)) +
                                               list->nodeOffset);
}

inline CInstance* InstanceOf(const InstanceList* list, const InstanceListLink* link)
{
    // The sentinel lies in no instance, so callers compare a link with the head before converting
    // it.
    return reinterpret_cast<CInstance*>(reinterpret_cast<char*>(const_cast<InstanceListLink*>(link)) -
                                        list->nodeOffset);
}

inline void UnlinkNode(InstanceListLink* node)
{
    node->previous->next = node->next;
    node->next->previous = node->previous;
    // Linking the node to itself is what makes Linked false; stale neighbours here would be
    // written through by the next unlink.
    node->next = node->previous = node;
}

// A list's node in an instance is that list's alone: a node linked elsewhere than
// to itself is on its list.
inline bool Linked(const InstanceListLink* node)
{
    return node->next != node;
}
} // namespace

void Collision_ListLink(InstanceList* list, CInstance* inst)
{
    InstanceListLink* node = LinkOf(list, inst);
    // Marking an instance twice moves it to the front instead of listing it twice.
    if (Linked(node)) UnlinkNode(node);
    InstanceListLink* head = &list->head;
    node->next = head->next;
    node->previous = head;
    // This must come before head->next changes, while it still names the old first node. On an
    // empty list that is the head itself, so head.previous becomes the new node.
    head->next->previous = node;
    head->next = node;
}

void Collision_ListUnlink(InstanceList* list, CInstance* inst)
{
    InstanceListLink* node = LinkOf(list, inst);
    if (Linked(node)) UnlinkNode(node);
}

bool Collision_ListContains(const InstanceList* list, const CInstance* inst)
{
    return Linked(LinkOf(list, inst));
}

CInstance* Collision_ListFirst(const InstanceList* list)
{
    return list->head.next == &list->head ? nullptr : InstanceOf(list, list->head.next);
}

CInstance* Collision_ListNext(const InstanceList* list, const CInstance* inst)
{
    // An instance off the list links to itself and would be returned again, so fetch the next one
    // before unlinking the current.
    InstanceListLink* next = LinkOf(list, inst)->next;
    return next == &list->head ? nullptr : InstanceOf(list, next);
}

void Collision_ListClear(InstanceList* list)
{
    // Nodes are taken off one by one so that each ends linked to itself.
    while (list->head.next != &list->head)
        UnlinkNode(list->head.next);
}

int32_t Collision_ListCount(const InstanceList* list)
{
    int32_t n = 0;
    for (const InstanceListLink* l = list->head.next; l != &list->head; l = l->next)
        ++n;
    return n;
}

void Instance_MarkMoved(CInstance* inst)
{
    CObject* o = inst->m_pObject;
    if (!o) return;
    if (!(o->m_flags & (OBJECT_COLLISION_EVENTS | OBJECT_IN_TREE)) && !(inst->m_Instflags & INSTANCE_SOLID))
        return;
    Collision_ListLink(&g_MovedInstanceList, inst);
    // Only objects with collision events search for collisions; a solid or in-tree instance just
    // has its box recomputed.
    if (o->m_flags & OBJECT_COLLISION_EVENTS) Collision_ListLink(&g_CollisionCheckList, inst);
}
