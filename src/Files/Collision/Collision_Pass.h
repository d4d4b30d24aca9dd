// The collision pass over the two instance lists that feed it (Instance_Lists.h).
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
// Options: g_Options.collisionCompatibility (the re-move after the events).
#pragma once
#include "Files/Code/Code_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Lists.h"

#include <cstddef>
#include <cstdint>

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

void Instance_RegisterCollision(CInstance* inst);
void Instance_UpdateMovedBBoxes();
// value: an instance gives its space; anything else (or null) the running self's,
// 0 when there is none.
int32_t Instance_GetCollisionSpace(const RValue* value);
// Space 3 matches any.
bool Instance_InCollisionSpace(const RValue* value, int32_t space);
