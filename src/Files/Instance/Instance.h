// CInstance: one running instance of an object — position, image state, speeds,
// alarms, path and timeline state — and its life cycle: binding to its object,
// object changes, activation, destruction; creation in the current room at a
// depth or on a layer; the instance id table and the pending-change structures
// that the frame loop applies between passes. The instance lists themselves are
// the room's (CRoom::activeInstances, deactivatedInstances).
//
// An instance is a collected script object (kind 1) with the engine's built-in
// values as plain fields. It takes a slot in the collector's table; while it is on
// a room's list it is in the collector's root set, so only an instance the room has
// let go of can be swept.
//
// Invariants:
//   - i_direction is in [0, 360); hspeed/vspeed and direction/speed are kept
//     consistent by the setters, each computed value snapped to a whole number
//     when it lies within 0.0001 of one.
//   - flag 0x4000 is set exactly when xscale = yscale = 1, angle = 0, alpha = 1 and
//     blend = 0xFFFFFF.
//   - an instance on the deactivated list carries 0x80000 and is absent from its
//     object's instance lists; one on the changed-object list carries 0x40000.
//   - an object index without an object (including -1) leaves m_pObject null: the
//     instance keeps that index and runs no events.
//   - an instance on a room's list with friction, gravity, a path or timeline
//     state, a skeleton or a nonzero hspeed or vspeed is on the motion list; one
//     that DrawsSomething and is not taken apart is counted in g_InstanceDrawCount.
//
// Options: paths come from the path table, sprites from the sprite table.
// Instances placed while no room runs (tools and tests that place instances
// without starting a game) are held by a holding room of this module, which the
// list views below show while there is no current room; the game itself never
// uses it.
#pragma once
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Instance/Instance_Events.h" // whoever holds instances fires their events
#include "Files/Object/Object_InstanceList.h"

#include <cstdint>

class CObject;
class IBuffer;
struct CRoom;
struct CLayer;

// ---- m_Instflags ------------------------------------------------------------------------
inline constexpr uint32_t INSTANCE_DEAD = 0x1;
inline constexpr uint32_t INSTANCE_DEACTIVATED = 0x2;
inline constexpr uint32_t INSTANCE_CREATED = 0x4; // Create has run
inline constexpr uint32_t INSTANCE_BBOX_DIRTY = 0x8;
inline constexpr uint32_t INSTANCE_VISIBLE = 0x10;
inline constexpr uint32_t INSTANCE_SOLID = 0x20;
inline constexpr uint32_t INSTANCE_PERSISTENT = 0x40;
inline constexpr uint32_t INSTANCE_DESTROYING = 0x80;
inline constexpr uint32_t INSTANCE_SKIP_CREATE = 0x100;
inline constexpr uint32_t INSTANCE_PRECISE = 0x200;
inline constexpr uint32_t INSTANCE_ON_LAYER = 0x400;
inline constexpr uint32_t INSTANCE_TIMELINE_RUNNING = 0x800;
inline constexpr uint32_t INSTANCE_TIMELINE_LOOP = 0x1000;
inline constexpr uint32_t INSTANCE_UNTRANSFORMED = 0x4000;
inline constexpr uint32_t INSTANCE_IN_TREE = 0x8000;
inline constexpr uint32_t INSTANCE_IN_SEQUENCE = 0x20000;
inline constexpr uint32_t INSTANCE_OBJECT_CHANGED = 0x40000;
inline constexpr uint32_t INSTANCE_ON_DEACTIVATED_LIST = 0x80000;
inline constexpr uint32_t INSTANCE_MARKED = 0x100000; // destruction scheduled
inline constexpr uint32_t INSTANCE_MANAGED = 0x200000;
inline constexpr uint32_t INSTANCE_SCHEDULED_DESTROY_EVENT = 0x400000;
inline constexpr uint32_t INSTANCE_DRAWN_BY_SEQUENCE = 0x1000000;
inline constexpr uint32_t INSTANCE_UI_LAYER = 0x2000000;  // collision space 1
inline constexpr uint32_t INSTANCE_GUI_SPACE = 0x4000000; // collision space 2
// What every walk, query and dispatcher skips: dead, deactivated, scheduled.
inline constexpr uint32_t INSTANCE_SKIP_MASK = INSTANCE_DEAD | INSTANCE_DEACTIVATED | INSTANCE_MARKED;

// Path and timeline state: created on first use, 13 four-byte fields.
struct CPathTimelineState
{
    int32_t i_pathindex = -1;
    float i_pathposition = 0;
    float i_pathpositionprevious = 0;
    float i_pathspeed = 0;
    float i_pathscale = 0;
    float i_pathorientation = 0;
    int32_t i_pathend = 0;
    float i_pathxstart = 0;
    float i_pathystart = 0;
    int32_t i_timelineindex = -1;
    float i_timelineprevposition = 0;
    float i_timelineposition = 0;
    float i_timelinespeed = 1;
};

// An intrusive list node of the collision work: each list has a node of its own in
// the instance, which links to itself while the instance is off that list.
struct InstanceListLink
{
    InstanceListLink* next;
    InstanceListLink* previous;
};

class CInstance : public CScriptObject
{
  public:
    // Defaults, bound to objectIndex (joining its lists when link), at (x, y), with
    // a collector slot. Joins no room list and no id table.
    CInstance(int32_t id, int32_t objectIndex, bool link, float x, float y);
    ~CInstance() override;

    // ---- collector operations ----------------------------------------------------------
    bool Mark(uint32_t* bits, int32_t bitCount) override;
    // The part of Mark beyond the record: what the instance holds outside its members.
    void QueueOwnReferences() override
    {
        if (m_pSequenceInstance) GC_RememberObject(m_pSequenceInstance, false);
        if (m_pCreator) GC_RememberObject(m_pCreator, false);
    }
    void Free(int32_t mode) override;
    void FreeOnWorker(int32_t mode, GCWorkerLists* lists) override;
    void ClearWeakRefs() override;

    // ---- object binding and life cycle -------------------------------------------------
    void SetObjectIndex(int32_t index, bool link);
    void ChangeObject(int32_t index);
    void RelinkObjectLists();
    void CopyFrom(CInstance* source, bool link);
    void Activate();
    void Deactivate();
    void SetDeactivated(bool on);
    // Out of the pending structures, the collision index and its object's lists.
    void RemoveFromLists();

    // ---- setters -----------------------------------------------------------------------
    void SetPosition(float x, float y);
    void SetImageXScale(float v);
    void SetImageYScale(float v);
    void SetImageAngle(float v);
    void SetImageAlpha(float v);
    void SetImageBlend(uint32_t v);
    void SetDirection(float d);
    void SetSpeed(float s);
    void SetHSpeed(float h);
    void SetVSpeed(float v);
    void AddMotion(float direction, float amount);
    void ApplyFrictionAndGravity();
    void SetDepth(float d);
    int32_t GetAlarm(int32_t i) const { return (i >= 0 && i < 12) ? timer[i] : -1; }
    void SetAlarm(int32_t i, int32_t value)
    {
        if (i >= 0 && i < 12) timer[i] = value;
    }
    void SetFriction(float f);
    void SetGravity(float g);
    void SetSpriteIndex(int32_t index);
    void SetMaskIndex(int32_t index);
    // After anything that changes what DrawsSomething reads (its object, its sprite
    // index): keeps g_InstanceDrawCount in step.
    void RefreshDrawCount();
    // The draw walk could do something for it: it has no object (its Draw event is
    // dispatched), a Draw event of its object or an ancestor, or a sprite index.
    bool DrawsSomething() const;
    // The motion pass has something to do for it: friction, gravity, a path or
    // timeline state, a skeleton (placed every step), or a speed.
    bool MayMove() const
    {
        return i_friction != 0 || i_gravity != 0 || pPath || m_pSkeleton || i_hspeed != 0 || i_vspeed != 0;
    }
    // A skeleton's frame count follows its current animation: when it changed since the
    // last call, the image index (and the skeleton's own frame) keep their place in it.
    float GetImageIndex()
    {
        if (m_pSkeleton) KeepSkeletonFramePlace();
        return i_imageindex;
    }
    // The sprite's frames; a skeleton sprite's current animation's frames (fractional).
    float GetImageNumber();

    // ---- paths --------------------------------------------------------------------------
    CPathTimelineState* PathState(); // created with the defaults when missing
    void SetPathIndex(int32_t index);
    void SetPathPosition(float p);
    void SetPathPositionPrevious(float p);
    void StartPath(int32_t path, bool relative, int32_t endAction, float speed, float scale,
                   float orientation);
    bool AdvancePath();

    // ---- the stored form (Instance_Save.cpp) ---------------------------------------------
    // The instance record of saved games: 47 four-byte values (188 bytes) without a
    // path block or variables; the dirty bounding box is recomputed first.
    void Serialise(IBuffer* buffer);
    // Reads one record into this instance, keeping its own on-layer flag; link is
    // passed to SetObjectIndex unless the record says deactivated. False when the
    // record is cut short or holds a count the stream cannot hold: the instance is
    // then half read and only fit to be discarded.
    bool Deserialise(IBuffer* buffer, bool link);

    // ---- bounding box and shape tests (Files/Collision/Collision_Instance.cpp) ---------
    // They read the sprites' masks on the world's floor; code on this floor goes
    // through Instance_ComputeBoundingBox and Instance_HitsPoint instead.
    void ComputeBoundingBox(bool update);
    void SyncSkeletonBBox(bool update); // the box brought up to date when dirty
    bool CollisionPoint(bool precise, float x, float y);
    bool CollisionRectangle(bool precise, float x1, float y1, float x2, float y2);
    bool CollisionEllipse(bool precise, float x1, float y1, float x2, float y2);
    bool CollisionLine(bool precise, float x1, float y1, float x2, float y2);
    bool CollisionInstance(CInstance* other, bool refresh);
    void GetOrientedBox(struct OrientedBox* box);
    bool OBBCollisionInstance(CInstance* other);
    bool OBBCollisionPoint(float x, float y);
    bool OBBCollisionRectangle(float x1, float y1, float x2, float y2);
    bool OBBCollisionEllipse(float x1, float y1, float x2, float y2);
    bool OBBCollisionLine(float x1, float y1, float x2, float y2);

    int32_t CollisionSpace() const
    {
        return (m_Instflags & INSTANCE_GUI_SPACE) ? 2 : (m_Instflags & INSTANCE_UI_LAYER) ? 1 : 0;
    }
    // Active for `with` and variable access: created, not dead, deactivated or scheduled.
    bool IsActive() const
    {
        return (m_Instflags & (INSTANCE_SKIP_MASK | INSTANCE_CREATED)) == INSTANCE_CREATED;
    }
    // The object base's instance queries.
    int32_t InstanceId() const override { return i_id; }
    int32_t InstanceObjectIndex() const override { return i_objectindex; }
    bool InstanceManaged() const override { return (m_Instflags & INSTANCE_MANAGED) != 0; }
    bool InstanceActive() const override { return IsActive(); }
    bool InstanceInPlay() const override { return !(m_Instflags & INSTANCE_SKIP_MASK); }
    bool InstanceAlive() const override { return !(m_Instflags & (INSTANCE_DEAD | INSTANCE_MARKED)); }

    // ---- fields: the runner's order, except that what the frame passes read of
    // every instance every frame comes first, in the two cache lines after the
    // object record (the record is 128 bytes and a pool block starts on a line).
    // The first holds what the event walks, the draw and the animation step read,
    // the walks reaching it through the node of the object's list that it starts
    // with; the second what the update's first walk and the motion pass read and
    // write (Instance.cpp checks both lines) -------------------------------------------
    ObjectInstanceList::Node m_objectNode = {}; // on its listed object's m_instances
    int64_t m_createCounter = 0;
    CObject* m_pObject = nullptr;
    uint32_t m_Instflags = INSTANCE_DRAWN_BY_SEQUENCE;
    int32_t i_objectindex = 0;
    int32_t i_spriteindex = -1;
    float i_imageindex = 0;
    float i_pendingImageAdvance = 0;
    float i_imagespeed = 1;

    CInstance* m_pNext = nullptr; // room's active or deactivated list
    CPathTimelineState* pPath = nullptr;
    void* m_pSkeleton = nullptr;
    float i_x = 0, i_y = 0;
    float i_xprevious = 0, i_yprevious = 0;
    float i_hspeed = 0, i_vspeed = 0;
    float i_friction = 0;
    float i_gravity = 0;
    float i_gravitydir = 270;
    float i_speed = 0;
    // What the frame passes read of every instance ends here.

    CScriptObject* m_pSequenceInstance = nullptr;
    // The object that made it (instances made by an owner, as sequence tracks).
    CScriptObject* m_pCreator = nullptr;
    int32_t i_id = 0;
    float i_sequencePos = 0;
    float i_direction = 0;
    float i_lastSequencePos = 0;
    float i_sequenceDir = 1;
    float i_imagescalex = 1, i_imagescaley = 1;
    float i_imageangle = 0;
    float i_imagealpha = 1;
    uint32_t i_imageblend = 0xFFFFFF;
    float i_xstart = 0, i_ystart = 0;
    float i_bbox[4] = {0, 0, 0, 0}; // left, top, right, bottom
    CInstance* m_pPrev = nullptr;
    void* m_pPhysicsObject = nullptr;
    int64_t m_listOrder = 0; // its place on the room's list, see Instance_TakeListOrder
    int32_t timer[12] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int64_t m_destroyFrame = -1;
    CCodeBlock* m_pCreationCode = nullptr;
    CCodeBlock* m_pPreCreateCode = nullptr;
    CObject* m_pOldObject = nullptr;
    int32_t i_layer = -1;
    int32_t i_maskindex = -1;
    InstanceListLink m_collisionLink;
    InstanceListLink m_movedLink;
    float i_depth = 0;
    float i_lastImageNumber = -1;

    // Where the instance is held, so that taking it apart touches only what it is in
    // (the collector may delete an unlinked instance on its own thread).
    CObject* m_pListedObject = nullptr; // the object whose instance lists hold it
    CRoom* m_pRoom = nullptr;           // the room whose list holds it
    // The small fields together: the record then fits a 512-byte pool block, whose
    // cache lines the two lines of the frame passes above fill exactly.
    int32_t collisionPassStamp = -1;
    int16_t m_nMouseOver = 2;
    bool m_inIdTable : 1 = false;
    bool m_inActivationSet : 1 = false;
    bool m_inDepthList : 1 = false;
    bool m_inDrawCount : 1 = false;  // counted in g_InstanceDrawCount
    bool m_inMotionList : 1 = false; // see Instance_JoinMotionList

  private:
    void MarkBoxDirty();
    void KeepSkeletonFramePlace();
    void UpdateUntransformed();
    void PolarFromComponents();
    void ComponentsFromPolar();
    void ApplySolidRule();
    void BindObjectSettings(bool depthAndManaged);
    void ReleaseOutside();
};

// The frame's passes walk linked lists of instances, several megabytes of them in
// a large room, so each step of a walk waits on memory for the next instance; a
// walk asks for the lines that hold what the passes read ahead of the instance it
// works on, and the wait overlaps that work. Those are two lines (Instance.cpp
// checks the layout): the event line (its object's list node, the flags, the
// create counter, object, sprite and image fields) and the motion line (the
// active list's link, position, speeds, path). Every walk asks for both: in a room
// whose hot lines fit the cache, the step walk's requests serve the passes after it.
[[gnu::always_inline]] inline void Instance_PrefetchFrameFields(const CInstance* inst)
{
    __builtin_prefetch(&inst->m_objectNode);
    __builtin_prefetch(&inst->m_pNext);
}
// A walk along m_pNext at the instance before next: next was asked for a step
// earlier, so its link is at hand and the one after it is asked for now.
[[gnu::always_inline]] inline void Instance_PrefetchAhead(const CInstance* next)
{
    if (!next) return;
    Instance_PrefetchFrameFields(next);
    if (const CInstance* const after = next->m_pNext) Instance_PrefetchFrameFields(after);
}

// ---- what the frame's walks can skip ----------------------------------------------------
// Most instances of a large room stand still and draw nothing, and the motion pass
// and the draw walk would visit each one only to find that out, a cache miss an
// instance in a room larger than the cache.
//
// So the motion pass walks a side list, the motion list: every instance that
// something may have set moving (its speeds, friction, gravity, a path or timeline
// state, a skeleton, a copied or loaded state) joins it, and the pass lets go of
// those it finds with nothing to move by (not MayMove). It is kept in the order of
// the rooms' lists: a room list's Append or Prepend gives the instance an order
// (m_listOrder) above or below every order given before, and moves it to that
// place in the motion list when it MayMove. Members may be on any room's lists,
// or on none.
void Instance_JoinMotionList(CInstance* inst);
void Instance_LeaveMotionList(CInstance* inst);
// The room lists' Append (atEnd) and Prepend.
void Instance_TakeListOrder(CInstance* inst, bool atEnd);
// The walk: the first member whose order is above *after (INT64_MIN to begin),
// which *after then takes; null at the end. A member that joins during the walk
// is met when its order lies ahead, as on the room's list itself.
CInstance* Instance_NextInMotionList(int64_t* after);
// Whether a join found no memory since the last call: the pass then walks the
// room's whole list, and its movers join again.
bool Instance_TakeMotionListIncomplete();
// Instances that are not yet taken apart and DrawsSomething: while there are none,
// the draw walk leaves instance elements unvisited.
extern int32_t g_InstanceDrawCount;

inline void Instance_NoteMayMove(CInstance* inst)
{
    if (!inst->m_inMotionList) Instance_JoinMotionList(inst);
}

// ---- the event round --------------------------------------------------------------------
// Each pass that fires events takes the counter's value as its round and advances
// it; an instance whose m_createCounter is above the round was made during the pass.
extern int64_t g_EventRoundCounter;
inline int64_t Instance_TakeEventRound()
{
    return g_EventRoundCounter++;
}

// ---- the instance id table and the room's lists ----------------------------------------
CInstance* VM_FindInstanceById(int32_t id);
// What number conversions of an instance value give: its id; -1 for anything else.
int32_t Instance_IdOf(const CScriptObject* obj);
void Instance_AddToIdTable(CInstance* inst);
// Only when the table's entry for its id is this instance.
void Instance_RemoveFromIdTable(CInstance* inst);
// The current room, else the holding room (made when make is set), else null.
CRoom* Instance_HomeRoom(bool make);
// True when the room that holds the instance (else the current room) is persistent.
bool Instance_InPersistentRoom(const CInstance* inst);
CInstance* Instance_First();            // head of the room's active list
CInstance* Instance_FirstDeactivated(); // head of the room's deactivated list
int32_t Instance_RoomCount();           // instances on the active list
// The highest id given so far; a new instance without an id takes the next.
extern int32_t g_InstanceIdCounter;
int32_t Instance_NextId();
// Flagged dead and not yet removed (the sweep consumes it); destruction scheduled
// and not carried out (the rollback system raises it).
extern int32_t g_InstanceDeadCount;
extern int32_t g_InstanceScheduledCount;
// Rollback frames the sweep compares scheduled destruction with (no rollback: 0).
extern int64_t g_InstanceRollbackFrame, g_InstanceConfirmedFrame;
// A sync-test rollback game: destroying a managed instance (unforced) only
// schedules it at the rollback frame; the sweep carries it out once the frame is
// confirmed, and a state load keeps it while its frame is not later.
extern bool g_InstanceDeferManagedDestroy;
void Instance_ApplyVarStruct(CInstance* inst, CScriptObject* variables);
// Destroy then Clean Up, once; the instance is dead until the room removes it.
void Instance_Destroy(CInstance* inst);
// One instance destroyed (runEvent: Destroy then Clean Up, else Clean Up alone),
// unless it is null, dead or deactivated; force is for rollback sessions.
void Instance_DestroyOne(CInstance* inst, bool runEvent, bool force);
// Instance_DestroyOne on every instance the designator names (-1 self, -2 other, -3
// all, an object index, an instance id).
void Instance_DestroyMatching(CScriptObject* self, CScriptObject* other, int32_t designator, bool runEvent,
                              bool force);
// Object change, with Destroy/Clean Up before and Pre-Create/Create after when asked.
void Instance_Change(CInstance* inst, int32_t objectIndex, bool performEvents);
// Every active instance of the current room whose shape holds the point (tested
// precisely), in list order: destroyed, or changed into the object.
void Position_Destroy(float x, float y);
void Position_Change(int32_t objectIndex, bool performEvents, float x, float y);
// The current room's sweep of dead instances (CRoom::RemoveDeadInstances).
void Instance_RemoveDeadInstances();
int32_t Instance_DeadCount();
CInstance* Instance_FindFirstOfObject(int32_t n);
// The same without the message (for message texts themselves).
CInstance* Instance_FindFirstOfObjectQuiet(int32_t n);
// Deletes every instance: those of every room state (no events), of the holding
// room and of the id table (shutdown).
void Instance_DeleteAll();
// The room states the frame keeps between visits and the instances it carries
// into the next room hold instances too, so the unload asks the frame to drop
// them first. The frame fills this in before main (Files/Run/Run_Room.cpp); left
// empty, there are no such states to drop.
struct InstanceRoomStates
{
    // Destroys every room state and carried instance without running events.
    void (*discardAll)() = nullptr;
};
extern InstanceRoomStates g_InstanceRoomStates;
// Instance_DeleteAll, then the tables and pending structures are released.
void Instance_FreeAll();
// Puts the instance on the moved list, and on the check list when its object has
// collision events (Instance_Lists.cpp); the collision pass drains both.
void Instance_MarkMoved(CInstance* inst);
// An instance's body in the room's physics world: made from its new object's
// physics settings when it changes object, freed when it changes again or is taken
// apart. The physics world sits on the world's floor above, so it fills this in
// before main (Files/Physics/Physics_Fixture.cpp). Left empty there is no physics:
// no body is made, and so none is held to free.
struct InstancePhysics
{
    void (*createBody)(CRoom* room, CInstance* inst) = nullptr;
    void (*release)(CInstance* inst) = nullptr;
};
extern InstancePhysics g_InstancePhysics;

// ---- pending changes (applied between passes) --------------------------------------------
// Activation set (insertion order, each instance once) and changed-object list.
int32_t Instance_ActivationSetCount();
CInstance* Instance_ActivationSetAt(int32_t i);
int32_t Instance_ObjectChangeCount();
CInstance* Instance_ObjectChangeAt(int32_t i);
int32_t Instance_DepthChangeCount();
// The instance parts of the pending-change step, in this order.
// The current room's activation sweep when the activation set is not empty; the
// set is emptied.
void Instance_ApplyActivationChanges();
// Each changed instance rejoins its new object's lists; the list is emptied.
void Instance_ApplyObjectChanges();
// Each instance whose depth changed moves to the layer of its depth (when a room
// runs); the list is emptied.
void Instance_ApplyDepthChanges();
// A depth change lands on the room's layers when the pending changes are
// applied; the layers sit on the world's floor above, so they fill this in before
// main (Files/Layer/Layer_Manager.cpp). Left empty, a depth change only clears
// the instance's pending mark.
struct InstanceLayers
{
    void (*applyDepthChange)(CRoom* room, CInstance* inst) = nullptr;
};
extern InstanceLayers g_InstanceLayers;
// The three above in order.
void Instance_ApplyPendingChanges();
// Empties the activation set without a sweep (room end).
void Instance_ClearActivationSet();
// Off the depth-changed list only (the dead sweep), the others' order kept.
void Instance_ForgetDepthChange(CInstance* inst);
// Drops an instance from every pending structure, keeping the others' order.
void Instance_ForgetPending(CInstance* inst);
// Raised by activation changes and destruction, cleared by whoever rebuilds.
extern bool g_InstanceActivationChanged[2];
