// The two instance lists the collision pass works from: the moved list (boxes to
// recompute) and the check list (instances that search for collisions). They are
// plain list code over CInstance's own links, so an instance marks itself moved
// without reaching up to the pass that drains them (Files/Collision/Collision_Pass).
//
// Lists: intrusive circular doubly linked lists through CInstance::m_movedLink and
// m_collisionLink, one list through each; the head is its own sentinel (head.next
// = first, head.previous = last) and a node off its list links to itself. Linking
// puts an instance first, unlinking it from where it was.
#pragma once
#include "Files/Instance/Instance.h"

#include <cstddef>
#include <cstdint>

struct InstanceList
{
    InstanceListLink head; // sentinel: next = first, previous = last
    size_t nodeOffset;     // where the list's node sits inside CInstance
};
extern InstanceList g_MovedInstanceList;
extern InstanceList g_CollisionCheckList;

// At the head; unlinked first from wherever it was.
void Collision_ListLink(InstanceList* list, CInstance* inst);
void Collision_ListUnlink(InstanceList* list, CInstance* inst);
bool Collision_ListContains(const InstanceList* list, const CInstance* inst);
CInstance* Collision_ListFirst(const InstanceList* list); // null when empty
CInstance* Collision_ListNext(const InstanceList* list, const CInstance* inst);
void Collision_ListClear(InstanceList* list);
int32_t Collision_ListCount(const InstanceList* list);
