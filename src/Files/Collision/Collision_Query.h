// The collision and placement queries: which instances of the current room touch a
// point, a rectangle, an ellipse, a line or an instance placed elsewhere; counts,
// nearest and furthest; and the moves that go until contact, step out of others or
// bounce off them. These are the cores the builtins call with a plain target id;
// the builtins resolve self/other, arrays and tilemaps and sort ordered lists.
//
// Target id: -3 all instances; 0..99999 an object index (with its descendants);
// above 99999 an instance id; any other negative id matches nothing. Dead,
// deactivated and destruction-scheduled instances are never found.
//
// Rectangle, line and placement queries go through the collision trees, filled on
// demand (per object on its first query, everything on the first query over all
// instances); objects with fewer instances than the trees have levels, instance ids
// and managed objects during a rollback game are walked directly. Point, ellipse
// and position queries always walk. A hit list receives each instance as a pointer
// value (kind 3), in walk or tree order.
//
// Options: g_CollisionAllObjectsIndexed, g_CollisionRebuildExcludeMask and
// g_CollisionRollbackActive (CollisionTree.h).
#pragma once
#include <cstdint>

class CInstance;
class CObject;
class CScriptObject;
class DsList;

// How a query over id runs: 1 search the trees, 2 walk directly, -1 nothing matches.
// objectOut (may be null) receives the object an object index names (null if none).
int32_t CollisionTree_Prepare(int32_t id, CObject** objectOut);

// First hit (null with a list, which receives every hit).
CInstance* Instance_CollisionPoint(CScriptObject* self, int32_t id, bool precise, bool notme, DsList* list,
                                   float x, float y);
CInstance* Collision_Ellipse(CScriptObject* self, int32_t id, bool precise, bool notme, DsList* list,
                             float x1, float y1, float x2, float y2);
CInstance* Collision_Rectangle(CScriptObject* self, int32_t space, int32_t id, bool precise, bool notme,
                               DsList* list, float x1, float y1, float x2, float y2);
CInstance* Collision_Line(CScriptObject* self, int32_t space, int32_t id, bool precise, bool notme,
                          DsList* list, float x1, float y1, float x2, float y2);
CInstance* Instance_Position(int32_t space, int32_t id, DsList* list, float x, float y);
// An instance of the object or id (in collision space `space`) holds the point.
bool Position_HasInstance(int32_t space, int32_t objectOrId, float x, float y);

// An instance at (x, y) while a test runs; the position (and, with keepBox, the
// box of the real position) put back when it goes out of scope.
struct CollisionMovedSelf
{
    CInstance* self;
    float x, y;
    float box[4];
    bool restoreBox;
    CollisionMovedSelf(CInstance* inst, float tx, float ty, bool keepBox);
    ~CollisionMovedSelf();
    CollisionMovedSelf(const CollisionMovedSelf&) = delete;
    CollisionMovedSelf& operator=(const CollisionMovedSelf&) = delete;
};

// self placed at (x, y) for the test and put back afterwards.
CInstance* Instance_PlaceCollect(CScriptObject* self, int32_t id, DsList* list, float x, float y);
bool Instance_PlaceMeeting(CScriptObject* self, int32_t id, float x, float y);
bool Instance_PlaceEmpty(CScriptObject* self, int32_t id, float x, float y);
bool Instance_PlaceFree(CScriptObject* self, float x, float y); // solid instances only

int32_t Instance_Number(int32_t id);
CInstance* Instance_Nearest(int32_t id, float x, float y);
CInstance* Instance_Furthest(int32_t id, float x, float y);

void Instance_MoveSnap(CScriptObject* self, float hsnap, float vsnap);
void Instance_MoveTowardsPoint(CScriptObject* self, float x, float y, float speed);
// all: every instance blocks (place_empty); else solid ones (place_free).
void Instance_MoveContact(CScriptObject* self, bool all, float direction, float maxDistance);
void Instance_MoveOutside(CScriptObject* self, bool all, float direction, float maxDistance);
void Instance_MoveBounce(CScriptObject* self, bool advanced, bool all);

// Rollback games: managed instances leave (or rejoin) the trees, rebuilt from scratch.
void Collision_ExcludeManaged();
void Collision_IncludeManaged();
