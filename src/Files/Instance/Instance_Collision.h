// Instance bounding boxes and the exact shape tests: an instance against a point,
// a rectangle, an ellipse, a line segment and another instance, each rejecting on
// the axis-aligned box first, then refining with the oriented box (rotated
// rectangle masks) and the precise mask.
//
// The members live in CInstance (Instance.h) and are defined beside the sprites'
// masks (Files/Collision/Collision_Instance.cpp); this header adds the oriented-box
// type and the free helpers the collision queries and the collision pass share.
//
// Options: g_Options.collisionCompatibility selects the whole-number boxes
// (right and bottom stored one less, tests one unit wider).
//
// A precise mask answers as its bounding box does (never "always true"), and no
// instance collides by skeleton.
#pragma once
#include <cstdint>

class CInstance;

// Four corners in the order (left, top), (right, top), (right, bottom), (left, bottom)
// of the mask's box, scaled, turned and placed in room coordinates.
struct OrientedBox
{
    float x[4];
    float y[4];
};

bool OBB_Overlap(const OrientedBox& a, const OrientedBox& b);
bool OBB_ContainsPoint(const OrientedBox& box, float x, float y);
bool OBB_OverlapEllipse(const OrientedBox& box, float cx, float cy, float rx, float ry);
bool OBB_OverlapSegment(const OrientedBox& box, float x1, float y1, float x2, float y2);
// ((x - cx) / rx)² + ((y - cy) / ry)² ≤ 1 in double precision for the ellipse inscribed
// in rect (left, top, right, bottom).
bool Ellipse_ContainsPoint(const float* rect, float x, float y);

// The collision index an instance keeps itself in: a new box is filed again, an
// instance that leaves or stops colliding is taken out, and the all-instances
// queries may ask that every instance stay filed. The index sits on the world's
// floor above, so it fills this in before main (Files/Collision/CollisionTree.cpp);
// left empty there is no index to keep.
struct InstanceCollisionIndex
{
    // oldBox (left, top, right, bottom), when given, is the box last filed.
    void (*update)(CInstance* inst, const float* oldBox) = nullptr;
    void (*remove)(CInstance* inst) = nullptr;
    // True while every instance stays filed, colliding or not.
    bool (*keepsEveryInstance)() = nullptr;
};
extern InstanceCollisionIndex g_InstanceCollisionIndex;

// What the instance floor asks of an instance's shape: its box brought up to date
// (the saved game, the bbox rows) and whether a point hits it (the position
// builtins). The masks are its sprites', on the world's floor above, where the
// CInstance box and shape members are defined (Files/Collision/Collision_Instance.cpp);
// that file fills this in before main, and the instance floor calls only these.
// Left empty there are no sprites: a box is the instance's position and no point
// hits.
struct InstanceShapes
{
    void (*computeBoundingBox)(CInstance* inst, bool update) = nullptr;
    bool (*collisionPoint)(CInstance* inst, bool precise, float x, float y) = nullptr;
};
extern InstanceShapes g_InstanceShapes;
void Instance_ComputeBoundingBox(CInstance* inst, bool update);
bool Instance_HitsPoint(CInstance* inst, bool precise, float x, float y);
