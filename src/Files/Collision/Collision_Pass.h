// The collision pass and the two instance lists that feed it.
//
// Once per frame Collision_RunPass recomputes the boxes of the instances on the
// moved list, lets each instance on the check list search the tree of its space,
// keeps the pairs whose objects have a collision event for each other, and then,
// with all searches done, runs the exact test, the solid rule and both events of
// each pair in collection order (so events may move, create or destroy freely).
// A found instance goes back on the check list, so overlapping still instances
// keep colliding; anything else leaves the list: a still scene costs almost
// nothing.
//
// Lists: intrusive circular doubly linked lists through CInstance::m_movedLink and
// m_collisionLink; the head is its own sentinel (head.next = first, head.previous
// = last) and a node's owner is the list it is on (null: none). Linking puts an
// instance first, unlinking it from where it was.
//
// Options: g_Options.collisionCompatibility (the re-move after the events).
#pragma once
#include "Files/Code/Code_Main.h"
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

struct CollisionPair
{
    CInstance* querying; // ran the search
    CInstance* found;
};

// The pass; Run_Update calls it once per frame.
void Collision_RunPass();
// Passes run so far (the stamp of the pass now starting).
extern int32_t g_CollisionPassNumber;
// The pairs the last pass collected (reused from pass to pass).
int32_t Collision_PairCount();
const CollisionPair* Collision_Pairs();
// Frees the pair array (game end).
void Collision_FreePairs();

void Instance_MarkMoved(CInstance* inst);
void Instance_RegisterCollision(CInstance* inst);
void Instance_UpdateMovedBBoxes();
// value: an instance gives its space; anything else (or null) the running self's,
// 0 when there is none.
int32_t Instance_GetCollisionSpace(const RValue* value);
// Space 3 matches any.
bool Instance_InCollisionSpace(const RValue* value, int32_t space);
