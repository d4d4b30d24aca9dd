// CInstance: fields, setters and motion, the life cycle, the id table and the
// pending-change structures. Creating instances in a room lives with the room
// (Room_Create.cpp).
//
// Index of this file
//   [SECTION] Module state and small helpers
//   [SECTION] Construction and the collector
//   [SECTION] Object binding, changes and copies
//   [SECTION] Activation
//   [SECTION] Setters and motion
//   [SECTION] Paths
//   [SECTION] The id table and destruction
//   [SECTION] The motion list
//   [SECTION] Pending changes
#include "Files/Instance/Instance.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Instances.h"
#include "Files/Instance/Instance_Activation.h"
#include "Files/Instance/Instance_Assets.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Instance/Instance_Iterator.h"
#include "Files/Instance/Instance_RoomList.h"
#include "Files/Object/Object_Main.h"
#include "Files/Instance/Room_Current.h"
#include "Files/IO/Wad_Archive.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>
#include <new>

// The record's layout (see the fields in Instance.h): a 512-byte pool block, and
// the fields of the frame passes in the two cache lines after the object record.
// CInstance is polymorphic, not standard-layout, but it has no virtual base, so a
// member's offset is fixed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(CInstance) <= 512, "an instance fits the largest pool's blocks");
static_assert(offsetof(CInstance, m_objectNode) % 64 == 0 &&
                  offsetof(CInstance, i_imagespeed) + sizeof(float) <= offsetof(CInstance, m_objectNode) + 64,
              "what the event walks and the draw read is one cache line");
static_assert(offsetof(CInstance, m_pNext) == offsetof(CInstance, m_objectNode) + 64 &&
                  offsetof(CInstance, i_speed) + sizeof(float) <= offsetof(CInstance, m_pNext) + 64,
              "what the update's walk and the motion pass read is the next line");
#pragma GCC diagnostic pop

// [SECTION] Module state and small helpers -------------------------------------------------

int64_t g_EventRoundCounter = 1;
int32_t g_InstanceIdCounter = 0;
namespace
{
// Where the search for a free id goes on once the counter reached the top.
int32_t g_idWrap = 100000;
} // namespace
int32_t g_InstanceDeadCount = 0;
int32_t g_InstanceScheduledCount = 0;
int64_t g_InstanceRollbackFrame = 0, g_InstanceConfirmedFrame = 0;
bool g_InstanceDeferManagedDestroy = false;
bool g_InstanceActivationChanged[2] = {false, false};
InstanceRoomStates g_InstanceRoomStates;
InstanceAssets g_InstanceAssets;
InstanceLayers g_InstanceLayers;
InstancePhysics g_InstancePhysics;
InstanceRooms g_InstanceRooms;
int32_t g_InstanceDrawCount = 0;

namespace
{
constexpr float kPi = 3.1415927f;

// A growable array of instance pointers from the memory manager.
struct InstanceArray
{
    CInstance** items = nullptr;
    int32_t count = 0, capacity = 0;

    bool Push(CInstance* inst)
    {
        if (count == capacity)
        {
            int32_t cap = capacity ? capacity * 2 : 32;
            CInstance** grown = (CInstance**)MemMgr_ReAlloc(items, sizeof(CInstance*) * (size_t)cap);
            if (!grown) return false;
            items = grown;
            capacity = cap;
        }
        items[count++] = inst;
        return true;
    }
    // Every occurrence goes; the others keep their order.
    void RemoveAll(CInstance* inst)
    {
        int32_t w = 0;
        for (int32_t r = 0; r < count; ++r)
            if (items[r] != inst) items[w++] = items[r];
        count = w;
    }
    void Release()
    {
        MemMgr_Free(items);
        items = nullptr;
        count = capacity = 0;
    }
};

// The motion list: members by order (m_listOrder), with holes (a null instance)
// where one left, so that leaving shifts nothing under a walk. Joining shifts
// entries, so it moves the version on, and the walk looks its place up again.
struct MotionEntry
{
    int64_t order;
    CInstance* inst;
};
struct MotionList
{
    MotionEntry* items = nullptr;
    int32_t count = 0, capacity = 0, holes = 0;
    uint32_t version = 0;
    int32_t cursor = -1; // the entry the walk returned last, while cursorVersion is version
    uint32_t cursorVersion = 0;
    bool incomplete = false; // a join found no memory

    // The first entry whose order is above order.
    int32_t UpperBound(int64_t order) const
    {
        int32_t lo = 0, hi = count;
        while (lo < hi)
        {
            const int32_t mid = lo + (hi - lo) / 2;
            if (items[mid].order <= order)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    void Compact()
    {
        int32_t w = 0;
        for (int32_t r = 0; r < count; ++r)
            if (items[r].inst) items[w++] = items[r];
        count = w;
        holes = 0;
        ++version;
    }
    void Release()
    {
        MemMgr_Free(items);
        *this = MotionList{};
    }
};
MotionList g_motionList;
int64_t g_lastAppendOrder = 0, g_lastPrependOrder = 0;

InstanceArray g_activationSet; // insertion order; membership in m_inActivationSet
InstanceArray g_objectChangeList;
InstanceArray g_depthChangeList;

using IdMap = CHashMap<int32_t, CInstance*, HashKey::Int>;
IdMap* g_ids = nullptr;
// Holds instances placed while no room runs; made on first use, freed with the
// instances.
CRoom* g_holdingRoom = nullptr;

CRoomInstanceList* RoomList(CRoom* room, bool deactivated)
{
    return room && g_InstanceRooms.list ? g_InstanceRooms.list(room, deactivated) : nullptr;
}

IdMap* Ids()
{
    if (!g_ids)
    {
        void* m = MemMgr_Alloc(sizeof(IdMap));
        if (m) g_ids = new (m) IdMap(8);
    }
    return g_ids;
}

// Snapping: within 0.0001 of the nearest whole number (ties to even), that number.
inline float Snap(float v)
{
    float r = rintf(v);
    return fabsf(v - r) < 0.0001f ? r + 0.0f : v;
}

inline float Clamp01(float p)
{
    return p < 0 ? 0.0f : p > 1 ? 1.0f : p;
}

} // namespace

namespace
{
// The class prototype every instance shares, made on first use; a root of the
// collector until the instances are freed.
CScriptObject* g_instancePrototype = nullptr;

CScriptObject* InstancePrototype()
{
    if (!g_instancePrototype)
    {
        g_instancePrototype = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
        if (!g_instancePrototype) return nullptr;
        g_instancePrototype->m_className = "[[Instance]]";
        GC_AddRoot(g_instancePrototype);
    }
    return g_instancePrototype;
}
} // namespace

// [SECTION] Construction and the collector -------------------------------------------------

CInstance::CInstance(int32_t id, int32_t objectIndex, bool link, float x, float y)
    : CScriptObject(g_DefaultMemberCapacity, RVK_Unset)
{
    m_objectKind = OBJK_Instance;
    m_className = "instance";
    m_createCounter = g_EventRoundCounter;
    m_collisionLink = {&m_collisionLink, &m_collisionLink};
    m_movedLink = {&m_movedLink, &m_movedLink};
    SetObjectIndex(objectIndex, link);
    i_id = id;
    i_imageindex = 0;
    i_imagespeed = 1;
    i_imagescalex = i_imagescaley = 1;
    i_imageangle = 0;
    i_imagealpha = 1;
    i_imageblend = 0xFFFFFF;
    UpdateUntransformed();
    i_x = i_xstart = i_xprevious = x;
    i_y = i_ystart = i_yprevious = y;
    m_prototype = InstancePrototype();
    GC_RegisterObject(this);
}

void CInstance::ReleaseOutside()
{
    // Taken apart, it is drawn and moved by nothing (this runs on the main thread
    // before the collector's thread may delete it, which then finds nothing here).
    if (m_inDrawCount)
    {
        m_inDrawCount = false;
        --g_InstanceDrawCount;
    }
    if (m_inMotionList) Instance_LeaveMotionList(this);
    if (m_pPhysicsObject && g_InstancePhysics.release) g_InstancePhysics.release(this);
    if (m_inActivationSet || m_inDepthList || (m_Instflags & INSTANCE_OBJECT_CHANGED))
        Instance_ForgetPending(this);
    if (g_InstanceCollisionIndex.remove) g_InstanceCollisionIndex.remove(this);
    if (m_pListedObject)
    {
        m_pListedObject->RemoveInstance(this, &m_objectNode);
        m_pListedObject = nullptr;
    }
}

CInstance::~CInstance()
{
    ReleaseOutside();
    MemMgr_Free(pPath);
    pPath = nullptr;
    if (g_InstanceAssets.releaseSkeleton) g_InstanceAssets.releaseSkeleton(m_pSkeleton);
    m_pSkeleton = nullptr;
    // Deleted while still listed (shutdown): the list and the table stay whole. An
    // instance the room let go of touches neither (the collector may delete it on
    // its own thread).
    if (m_pRoom)
    {
        if (CRoomInstanceList* list = RoomList(m_pRoom, (m_Instflags & INSTANCE_ON_DEACTIVATED_LIST) != 0))
            list->Unlink(this);
        m_pRoom = nullptr;
    }
    if (m_inIdTable) Instance_RemoveFromIdTable(this);
}

bool CInstance::Mark(uint32_t* bits, int32_t bitCount)
{
    if (!CScriptObject::Mark(bits, bitCount)) return false;
    QueueOwnReferences();
    return true;
}

void CInstance::ClearWeakRefs()
{
    ReleaseOutside();
    // Here, on the main thread, rather than in the destructor the collector thread
    // may run: a skeleton lets go of its skin object (a collector root) with it.
    if (g_InstanceAssets.releaseSkeleton) g_InstanceAssets.releaseSkeleton(m_pSkeleton);
    m_pSkeleton = nullptr;
    CScriptObject::ClearWeakRefs();
}

void CInstance::Free(int32_t mode)
{
    ClearWeakRefs();
    FreeMembers(mode, nullptr);
    delete this;
}

void CInstance::FreeOnWorker(int32_t mode, GCWorkerLists* lists)
{
    // Only an instance the room has let go of is ever swept, so the destructor
    // finds nothing shared to touch.
    FreeMembers(mode, lists);
    if (lists)
        GCWorker_DeleteLater(lists, this);
    else
        delete this;
}

// [SECTION] Object binding, changes and copies ---------------------------------------------

void CInstance::ApplySolidRule()
{
    if (m_pObject->m_flags & OBJECT_SOLID)
    {
        m_Instflags |= INSTANCE_SOLID | INSTANCE_BBOX_DIRTY;
        Instance_MarkMoved(this);
    }
    else
    {
        m_Instflags &= ~INSTANCE_SOLID;
        if (!(m_pObject->m_flags & (OBJECT_COLLISION_EVENTS | OBJECT_IN_TREE)) &&
            g_InstanceCollisionIndex.remove &&
            !(g_InstanceCollisionIndex.keepsEveryInstance && g_InstanceCollisionIndex.keepsEveryInstance()))
            g_InstanceCollisionIndex.remove(this);
    }
}

void CInstance::BindObjectSettings(bool depthAndManaged)
{
    CObject* o = m_pObject;
    i_maskindex = o->m_maskIndex;
    if (depthAndManaged) i_depth = (float)o->m_depth;
    ApplySolidRule();
    m_Instflags =
        (o->m_flags & OBJECT_VISIBLE) ? (m_Instflags | INSTANCE_VISIBLE) : (m_Instflags & ~INSTANCE_VISIBLE);
    m_Instflags = (o->m_flags & OBJECT_PERSISTENT) ? (m_Instflags | INSTANCE_PERSISTENT)
                                                   : (m_Instflags & ~INSTANCE_PERSISTENT);
    SetSpriteIndex(o->m_spriteIndex);
    if (depthAndManaged)
        m_Instflags = (o->m_flags & OBJECT_MANAGED) ? (m_Instflags | INSTANCE_MANAGED)
                                                    : (m_Instflags & ~INSTANCE_MANAGED);
    MarkBoxDirty();
}

void CInstance::SetObjectIndex(int32_t index, bool link)
{
    // An index without an object (-1 included) is kept as given: turning -1 into 0
    // would let the instance run object 0's events.
    i_objectindex = index;
    if (m_pListedObject)
    {
        m_pListedObject->RemoveInstance(this, &m_objectNode);
        m_pListedObject = nullptr;
    }
    m_pObject = Object_Get(index);
    if (m_pObject)
    {
        if (link && !(m_Instflags & INSTANCE_ON_DEACTIVATED_LIST))
        {
            m_pObject->AddInstance(this, &m_objectNode);
            m_pListedObject = m_pObject;
        }
        BindObjectSettings(true);
    }
    RefreshDrawCount();
}

void CInstance::ChangeObject(int32_t index)
{
    // The flag says "listed": it is raised only when the list took the instance.
    if (!(m_Instflags & INSTANCE_OBJECT_CHANGED) && g_objectChangeList.Push(this))
        m_Instflags |= INSTANCE_OBJECT_CHANGED;
    i_objectindex = index;
    if (!m_pOldObject) m_pOldObject = m_pObject;
    m_pObject = Object_Get(index);
    // The old object's body goes; the new object's physics makes one.
    if (m_pPhysicsObject && g_InstancePhysics.release) g_InstancePhysics.release(this);
    RefreshDrawCount();
    if (!m_pObject) return;
    BindObjectSettings(false);
    if (g_InstancePhysics.createBody) g_InstancePhysics.createBody(m_pRoom, this);
}

void CInstance::RelinkObjectLists()
{
    // The lists it is really in, not m_pOldObject, decide what it leaves; one kept
    // on the deactivated list rejoins its object's lists when it is activated.
    if (m_pListedObject)
    {
        m_pListedObject->RemoveInstance(this, &m_objectNode);
        m_pListedObject = nullptr;
    }
    m_pOldObject = nullptr;
    if (m_pObject && !(m_Instflags & INSTANCE_ON_DEACTIVATED_LIST))
    {
        m_pObject->AddInstance(this, &m_objectNode);
        m_pListedObject = m_pObject;
    }
}

void CInstance::RemoveFromLists()
{
    ReleaseOutside();
    m_pObject = nullptr;
}

void CInstance::CopyFrom(CInstance* src, bool link)
{
    if (m_pListedObject)
    {
        m_pListedObject->RemoveInstance(this, &m_objectNode);
        m_pListedObject = nullptr;
    }
    m_pObject = nullptr;
    i_lastImageNumber = -1;
    i_id = src->i_id;
    i_spriteindex = src->i_spriteindex;
    i_sequencePos = src->i_sequencePos;
    i_lastSequencePos = src->i_lastSequencePos;
    i_sequenceDir = src->i_sequenceDir;
    i_imageindex = src->i_imageindex;
    i_pendingImageAdvance = src->i_pendingImageAdvance;
    i_imagespeed = src->i_imagespeed;
    i_imagescalex = src->i_imagescalex;
    i_imagescaley = src->i_imagescaley;
    i_imageangle = src->i_imageangle;
    i_imagealpha = src->i_imagealpha;
    i_imageblend = src->i_imageblend;
    i_maskindex = src->i_maskindex;
    i_depth = src->i_depth;
    i_x = src->i_x;
    i_y = src->i_y;
    i_xstart = src->i_xstart;
    i_ystart = src->i_ystart;
    i_xprevious = src->i_xprevious;
    i_yprevious = src->i_yprevious;
    i_direction = src->i_direction;
    i_speed = src->i_speed;
    i_friction = src->i_friction;
    i_gravitydir = src->i_gravitydir;
    i_gravity = src->i_gravity;
    i_hspeed = src->i_hspeed;
    i_vspeed = src->i_vspeed;
    if (src->m_Instflags & INSTANCE_BBOX_DIRTY) Instance_MarkMoved(this);
    memcpy(i_bbox, src->i_bbox, sizeof i_bbox);
    i_objectindex = src->i_objectindex;
    m_pObject = src->m_pObject;
    if (link && m_pObject)
    {
        m_pObject->AddInstance(this, &m_objectNode);
        m_pListedObject = m_pObject;
    }
    memcpy(timer, src->timer, sizeof timer);
    if (src->MemberCount() > 0) CopyMembers(src, 0);
    // The flag word is copied except what records this instance's own place in the
    // pending lists and the room: copying those would claim memberships it lacks.
    constexpr uint32_t own = INSTANCE_OBJECT_CHANGED | INSTANCE_ON_DEACTIVATED_LIST;
    m_Instflags = (src->m_Instflags & ~own) | (m_Instflags & own);
    if (src->pPath)
    {
        CPathTimelineState* p = PathState();
        if (p)
        {
            *p = *src->pPath;
            p->i_pathposition = Clamp01(p->i_pathposition);
        }
    }
    m_pCreationCode = src->m_pCreationCode;
    m_pPreCreateCode = src->m_pPreCreateCode;
    i_layer = src->i_layer;
    RefreshDrawCount();
    Instance_NoteMayMove(this);
}

// [SECTION] Activation ---------------------------------------------------------------------

namespace
{
void RaiseActivationChanged()
{
    g_InstanceActivationChanged[0] = g_InstanceActivationChanged[1] = true;
}

void EnterActivationSet(CInstance* inst)
{
    if (inst->m_inActivationSet) return;
    if (g_activationSet.Push(inst)) inst->m_inActivationSet = true;
}
} // namespace

void CInstance::Deactivate()
{
    if (!(m_Instflags & INSTANCE_ON_DEACTIVATED_LIST)) EnterActivationSet(this);
    const uint32_t before = m_Instflags;
    m_Instflags |= INSTANCE_DEACTIVATED;
    if (before != m_Instflags) RaiseActivationChanged();
}

void CInstance::Activate()
{
    if (m_Instflags & INSTANCE_ON_DEACTIVATED_LIST) EnterActivationSet(this);
    const uint32_t before = m_Instflags;
    if (before & INSTANCE_DEACTIVATED) Instance_MarkMoved(this);
    m_Instflags &= ~INSTANCE_DEACTIVATED;
    if (before != m_Instflags) RaiseActivationChanged();
}

void CInstance::SetDeactivated(bool on)
{
    const uint32_t before = m_Instflags;
    if (on)
        m_Instflags |= INSTANCE_DEACTIVATED;
    else
    {
        if (before & INSTANCE_DEACTIVATED) Instance_MarkMoved(this);
        m_Instflags &= ~INSTANCE_DEACTIVATED;
    }
    if (before != m_Instflags) RaiseActivationChanged();
}

// [SECTION] Setters and motion ---------------------------------------------------------------

void CInstance::MarkBoxDirty()
{
    m_Instflags |= INSTANCE_BBOX_DIRTY;
    Instance_MarkMoved(this);
}

void CInstance::UpdateUntransformed()
{
    const bool plain = i_imagescalex == 1 && i_imagescaley == 1 && i_imageangle == 0 && i_imagealpha == 1 &&
                       i_imageblend == 0xFFFFFF;
    m_Instflags = plain ? (m_Instflags | INSTANCE_UNTRANSFORMED) : (m_Instflags & ~INSTANCE_UNTRANSFORMED);
}

void CInstance::SetPosition(float x, float y)
{
    if (!m_pSkeleton && x == i_x && y == i_y) return;
    i_x = x;
    i_y = y;
    MarkBoxDirty();
}

void CInstance::SetImageXScale(float v)
{
    if (v == i_imagescalex) return;
    i_imagescalex = v;
    UpdateUntransformed();
    MarkBoxDirty();
}

void CInstance::SetImageYScale(float v)
{
    if (v == i_imagescaley) return;
    i_imagescaley = v;
    UpdateUntransformed();
    MarkBoxDirty();
}

void CInstance::SetImageAngle(float v)
{
    if (v == i_imageangle) return;
    if (std::isnan(v)) VM_Error("Attempting to set image angle to NaN");
    i_imageangle = v;
    UpdateUntransformed();
    MarkBoxDirty();
}

void CInstance::SetImageAlpha(float v)
{
    i_imagealpha = v;
    UpdateUntransformed();
}

void CInstance::SetImageBlend(uint32_t v)
{
    i_imageblend = v;
    UpdateUntransformed();
}

void CInstance::ComponentsFromPolar()
{
    Instance_NoteMayMove(this);
    const float rad = i_direction * kPi / 180.0f;
    i_hspeed = Snap(i_speed * cosf(rad));
    i_vspeed = Snap(-i_speed * sinf(rad));
}

void CInstance::PolarFromComponents()
{
    Instance_NoteMayMove(this);
    const float h = i_hspeed, v = i_vspeed;
    float d = i_direction;
    if (h != 0)
    {
        const float a = atan2f(v, h) * 180.0f / kPi;
        d = a <= 0 ? -a : 360.0f - a;
    }
    else if (v > 0)
        d = 270;
    else if (v < 0)
        d = 90;
    i_direction = fmodf(Snap(d), 360.0f);
    i_speed = Snap(sqrtf(h * h + v * v));
}

void CInstance::SetDirection(float d)
{
    d = fmodf(d, 360.0f);
    if (d < 0) d += 360.0f;
    // A tiny negative angle rounds up to 360 when the full turn is added.
    if (d >= 360.0f) d -= 360.0f;
    i_direction = d;
    ComponentsFromPolar();
    MarkBoxDirty();
}

void CInstance::SetSpeed(float s)
{
    if (s == i_speed) return;
    i_speed = s;
    ComponentsFromPolar();
    MarkBoxDirty();
}

void CInstance::SetHSpeed(float h)
{
    if (h == i_hspeed) return;
    i_hspeed = h;
    PolarFromComponents();
    MarkBoxDirty();
}

void CInstance::SetVSpeed(float v)
{
    if (v == i_vspeed) return;
    i_vspeed = v;
    PolarFromComponents();
    MarkBoxDirty();
}

void CInstance::AddMotion(float direction, float amount)
{
    const float rad = direction * kPi / 180.0f;
    i_hspeed = std::fma(amount, cosf(rad), i_hspeed);
    i_vspeed = std::fma(-amount, sinf(rad), i_vspeed);
    PolarFromComponents();
    MarkBoxDirty();
}

void CInstance::ApplyFrictionAndGravity()
{
    if (i_friction != 0)
    {
        const float s = i_speed;
        float n = s;
        if (s > 0)
            n = s - i_friction;
        else if (s < 0)
            n = s + i_friction;
        if ((s > 0 && n < 0) || (s < 0 && n > 0))
        {
            // Friction stops the instance; it never turns it round.
            i_speed = 0;
            i_hspeed = i_vspeed = 0;
        }
        else if (s != 0 && n != s)
        {
            i_speed = n;
            ComponentsFromPolar();
        }
        MarkBoxDirty();
    }
    if (i_gravity != 0) AddMotion(i_gravitydir, i_gravity);
}

void CInstance::SetFriction(float f)
{
    i_friction = f;
    if (f != 0) Instance_NoteMayMove(this);
}

void CInstance::SetGravity(float g)
{
    i_gravity = g;
    if (g != 0) Instance_NoteMayMove(this);
}

void CInstance::SetDepth(float d)
{
    if (m_Instflags & INSTANCE_UI_LAYER) VM_Error("Can't set depth on instance on ui layers");
    if (d == i_depth) return;
    i_depth = d;
    if (!m_inDepthList && g_depthChangeList.Push(this)) m_inDepthList = true;
}

namespace
{
int32_t SpriteFrames(int32_t sprite)
{
    return g_InstanceAssets.spriteFrames ? g_InstanceAssets.spriteFrames(sprite) : 0;
}
} // namespace

void CInstance::SetSpriteIndex(int32_t index)
{
    if (index == i_spriteindex) return;
    i_lastImageNumber = -1;
    i_spriteindex = index;
    const int32_t n = SpriteFrames(index);
    if (!(n > (int32_t)truncf(i_imageindex)))
    {
        // A sprite timed by its own sequence starts again at its first frame's key.
        float start = 0;
        if (g_InstanceAssets.sequenceStart && g_InstanceAssets.sequenceStart(index, &start))
            i_sequencePos = start;
        i_imageindex = 0;
    }
    i_pendingImageAdvance = 0;
    MarkBoxDirty();
    RefreshDrawCount();
}

bool CInstance::DrawsSomething() const
{
    return !m_pObject || i_spriteindex >= 0 || m_pObject->FindEvent(8, 0);
}

void CInstance::RefreshDrawCount()
{
    const bool draws = DrawsSomething();
    if (draws == m_inDrawCount) return;
    m_inDrawCount = draws;
    g_InstanceDrawCount += draws ? 1 : -1;
}

void CInstance::SetMaskIndex(int32_t index)
{
    if (index == i_maskindex) return;
    i_maskindex = index;
    MarkBoxDirty();
}

float CInstance::GetImageNumber()
{
    if (g_InstanceAssets.skeletonFrames)
    {
        const float n = g_InstanceAssets.skeletonFrames(this);
        if (n >= 0) return n;
    }
    return (float)SpriteFrames(i_spriteindex);
}

void CInstance::KeepSkeletonFramePlace()
{
    if (!g_InstanceAssets.skeletonFrames) return;
    // Also drops a skeleton whose sprite is no longer one (-1).
    const float n = g_InstanceAssets.skeletonFrames(this);
    if (n > 0 && i_lastImageNumber > 0 && n != i_lastImageNumber)
    {
        const float ratio = n / i_lastImageNumber;
        i_imageindex *= ratio;
        if (m_pSkeleton && g_InstanceAssets.scaleSkeletonFrame) g_InstanceAssets.scaleSkeletonFrame(m_pSkeleton, ratio);
    }
    if (n >= 0) i_lastImageNumber = n;
}

// [SECTION] Paths ----------------------------------------------------------------------------

CPathTimelineState* CInstance::PathState()
{
    if (!pPath)
    {
        void* m = MemMgr_Alloc(sizeof(CPathTimelineState));
        if (m) pPath = new (m) CPathTimelineState();
        // The motion pass steps every instance with the state.
        Instance_NoteMayMove(this);
    }
    return pPath;
}

void CInstance::SetPathIndex(int32_t index)
{
    if (CPathTimelineState* p = PathState()) p->i_pathindex = index;
}

void CInstance::SetPathPosition(float pos)
{
    if (CPathTimelineState* p = PathState()) p->i_pathposition = Clamp01(pos);
}

void CInstance::SetPathPositionPrevious(float pos)
{
    if (CPathTimelineState* p = PathState()) p->i_pathpositionprevious = Clamp01(pos);
}

namespace
{
float PathLength(int32_t path)
{
    return g_InstanceAssets.pathLength ? g_InstanceAssets.pathLength(path) : -1.0f;
}
void PathPointAt(int32_t path, float pos, float* x, float* y, float* speed)
{
    *x = *y = 0;
    *speed = 100;
    if (g_InstanceAssets.pathPoint) g_InstanceAssets.pathPoint(path, pos, x, y, speed);
}
} // namespace

void CInstance::StartPath(int32_t path, bool relative, int32_t endAction, float speed, float scale,
                          float orientation)
{
    CPathTimelineState* p = PathState();
    if (!p) return;
    p->i_pathindex = path;
    if (path < 0) return;
    if (!(PathLength(path) > 0))
    {
        p->i_pathindex = -1;
        return;
    }
    p->i_pathposition = p->i_pathpositionprevious = speed < 0 ? 1.0f : 0.0f;
    p->i_pathspeed = speed;
    p->i_pathscale = scale;
    if (scale < 0)
    {
        p->i_pathindex = -1;
        return;
    }
    p->i_pathorientation = orientation;
    p->i_pathend = endAction;
    if (relative)
    {
        p->i_pathxstart = i_x;
        p->i_pathystart = i_y;
        return;
    }
    float x, y, s;
    PathPointAt(path, p->i_pathposition, &x, &y, &s);
    SetPosition(x, y);
    PathPointAt(path, 0, &x, &y, &s);
    p->i_pathxstart = x;
    p->i_pathystart = y;
}

bool CInstance::AdvancePath()
{
    CPathTimelineState* p = pPath;
    if (!p) return false;
    const float length = PathLength(p->i_pathindex);
    if (!(length > 0)) return false;
    const int32_t path = p->i_pathindex;
    float px, py, pointSpeed;
    PathPointAt(path, p->i_pathposition, &px, &py, &pointSpeed);
    // A zero scale shrinks the path to a point: moving along it reaches an end at
    // once, standing still keeps the position (no division by the scale, no NaN).
    const float rate = pointSpeed * p->i_pathspeed;
    float advance = rate == 0 ? 0.0f : copysignf(1.0f, rate);
    if (p->i_pathscale != 0) advance = pointSpeed / (p->i_pathscale * 100.0f) * p->i_pathspeed / length;
    p->i_pathposition = Clamp01(p->i_pathposition + advance);
    bool reachedEnd = false;
    const float theta = p->i_pathorientation * kPi / 180.0f;
    if (p->i_pathposition >= 1 || p->i_pathposition <= 0)
    {
        reachedEnd = p->i_pathspeed != 0;
        const bool atStart = p->i_pathposition <= 0;
        switch (p->i_pathend)
        {
        case 0:
            if ((atStart && p->i_pathspeed < 0) || (!atStart && p->i_pathspeed > 0))
            {
                p->i_pathposition = atStart ? 0.0f : 1.0f;
                p->i_pathindex = -1;
            }
            break;
        case 1: p->i_pathposition += atStart ? 1.0f : -1.0f; break;
        case 2:
        {
            float sx, sy, ex, ey, s;
            PathPointAt(path, 0, &sx, &sy, &s);
            PathPointAt(path, 1, &ex, &ey, &s);
            const float dx = ex - sx, dy = ey - sy, sign = atStart ? -1.0f : 1.0f;
            p->i_pathxstart += sign * p->i_pathscale * (dx * cosf(theta) + dy * sinf(theta));
            p->i_pathystart += sign * p->i_pathscale * (dy * cosf(theta) - dx * sinf(theta));
            p->i_pathposition += atStart ? 1.0f : -1.0f;
            break;
        }
        case 3:
            if (atStart && p->i_pathspeed < 0)
            {
                p->i_pathposition = 0;
                p->i_pathspeed = fabsf(p->i_pathspeed);
            }
            else if (!atStart && p->i_pathspeed > 0)
            {
                p->i_pathposition = 1;
                p->i_pathspeed = -p->i_pathspeed;
            }
            break;
        default:
            p->i_pathindex = -1;
            p->i_pathposition = 1;
            break;
        }
    }
    float x, y, sx, sy, s;
    PathPointAt(path, p->i_pathposition, &x, &y, &s);
    PathPointAt(path, 0, &sx, &sy, &s);
    const float dx = x - sx, dy = y - sy;
    const float tx = p->i_pathxstart + p->i_pathscale * (dx * cosf(theta) + dy * sinf(theta));
    const float ty = p->i_pathystart + p->i_pathscale * (dy * cosf(theta) - dx * sinf(theta));
    SetHSpeed(tx - i_x);
    SetVSpeed(ty - i_y);
    if (i_speed != 0)
    {
        i_speed = 0;
        i_hspeed = i_vspeed = 0;
    }
    SetPosition(tx, ty);
    return reachedEnd;
}

// [SECTION] The id table and destruction ---------------------------------------------------------

CInstance* VM_FindInstanceById(int32_t id)
{
    if (id < 0 || !g_ids) return nullptr;
    CInstance** found = g_ids->Find(id);
    return found ? *found : nullptr;
}

void Instance_AddToIdTable(CInstance* inst)
{
    IdMap* ids = Ids();
    if (!ids) return;
    // A second instance of the same id takes the entry; the first is no longer in it.
    if (CInstance** found = ids->Find(inst->i_id); found && *found != inst) (*found)->m_inIdTable = false;
    ids->Insert(inst->i_id, inst);
    inst->m_inIdTable = true;
}

void Instance_RemoveFromIdTable(CInstance* inst)
{
    if (!inst->m_inIdTable) return;
    inst->m_inIdTable = false;
    if (!g_ids) return;
    if (CInstance** found = g_ids->Find(inst->i_id); found && *found == inst) g_ids->Delete(inst->i_id);
}

CRoom* Instance_HomeRoom(bool make)
{
    if (g_CurrentRoom) return g_CurrentRoom;
    if (!g_holdingRoom && make && g_InstanceRooms.create) g_holdingRoom = g_InstanceRooms.create();
    return g_holdingRoom;
}

bool Instance_InPersistentRoom(const CInstance* inst)
{
    const CRoom* r = inst && inst->m_pRoom ? inst->m_pRoom : g_CurrentRoom;
    return r && g_InstanceRooms.persistent && g_InstanceRooms.persistent(r);
}

CInstance* Instance_First()
{
    const CRoomInstanceList* list = RoomList(Instance_HomeRoom(false), false);
    return list ? list->head : nullptr;
}
CInstance* Instance_FirstDeactivated()
{
    const CRoomInstanceList* list = RoomList(Instance_HomeRoom(false), true);
    return list ? list->head : nullptr;
}
int32_t Instance_RoomCount()
{
    const CRoomInstanceList* list = RoomList(Instance_HomeRoom(false), false);
    return list ? list->count : 0;
}
int32_t Instance_DeadCount()
{
    return g_InstanceDeadCount;
}

int32_t Instance_NextId()
{
    // Ids continue after the highest one the archive's rooms used.
    if (g_InstanceIdCounter < 99999)
        g_InstanceIdCounter =
            g_WadHeader.lastInstanceId >= 100000 ? (int32_t)g_WadHeader.lastInstanceId : 99999;
    if (g_InstanceIdCounter < INT32_MAX) return ++g_InstanceIdCounter;
    // A placed id of 2^31 - 1 (or two billion instances) took the counter to the
    // top: ids come from the bottom of the range again, past those in use, and
    // the counter stays there, so every id stays below it for the handle checks.
    for (int64_t tries = 0; tries <= (int64_t)INT32_MAX - 100000; ++tries)
    {
        const int32_t id = g_idWrap;
        g_idWrap = id >= INT32_MAX - 1 ? 100000 : id + 1;
        if (!VM_FindInstanceById(id)) return id;
    }
    return INT32_MAX; // every id is in use
}

namespace
{
// A method the variables struct declared for itself is bound to the struct: the
// instance gets its own copy bound to the instance.
void RebindMethod(CInstance* inst, CScriptObject* variables, int32_t id)
{
    RValue* held = inst->FindMemberById(id);
    if (!held || RValue_Kind(*held) != RVK_Struct || !held->pObj || held->pObj->m_objectKind != OBJK_Method)
        return;
    auto* method = static_cast<CMethodObject*>(held->pObj);
    if (method->BoundObject() != variables) return;
    RValue fresh = RValue_Undefined();
    CMethodObject* copy = RValue_NewMethodObject(&fresh);
    if (!copy) return;
    Method_CopyFields(copy, method);
    if (method->MemberCount() > 0) copy->CopyMembers(method, 0);
    copy->Bind(inst);
    *held = fresh;
    GC_WriteBarrier(inst, copy);
    // The struct's own method follows the instance too.
    method->Bind(inst);
}
} // namespace

void Instance_ApplyVarStruct(CInstance* inst, CScriptObject* variables)
{
    if (!inst || !variables || variables->MemberCount() <= 0) return;
    variables->ForEachMember(
        [&](int32_t id, RValue* cell)
        {
            if (Variable_SetValue(inst, id, ARRAY_INDEX_NONE, cell)) RebindMethod(inst, variables, id);
        });
}

void Instance_Destroy(CInstance* inst)
{
    if (!inst || inst->m_objectKind != OBJK_Instance)
    {
        VM_Error("not an instance");
        return;
    }
    if (inst->m_Instflags & INSTANCE_DESTROYING) return;
    inst->m_Instflags |= INSTANCE_DESTROYING;
    Event_Dispatch(inst, inst, 1, 0);
    Event_Dispatch(inst, inst, 12, 0);
    inst->m_Instflags |= INSTANCE_DEAD;
    ++g_InstanceDeadCount;
    g_InstanceActivationChanged[(inst->m_Instflags & INSTANCE_DEACTIVATED) ? 1 : 0] = true;
}

void Instance_DestroyOne(CInstance* inst, bool runEvent, bool force)
{
    if (!inst || (inst->m_Instflags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED))) return;
    if (g_ManagedObjectGuard.depth > 0 && !force && (inst->m_Instflags & INSTANCE_MANAGED))
    {
        VM_Error("Unable to destroy managed object during draw or destroy event and before the rollback start "
                 "event.");
        return;
    }
    if (g_InstanceDeferManagedDestroy && !force && (inst->m_Instflags & INSTANCE_MANAGED))
    {
        if (inst->m_Instflags & INSTANCE_MARKED) return;
        inst->m_Instflags |= INSTANCE_MARKED | (runEvent ? INSTANCE_SCHEDULED_DESTROY_EVENT : 0);
        inst->m_destroyFrame = g_InstanceRollbackFrame;
        ++g_InstanceScheduledCount;
        return;
    }
    if (runEvent)
    {
        Instance_Destroy(inst);
        return;
    }
    if (inst->m_Instflags & INSTANCE_DESTROYING) return;
    inst->m_Instflags |= INSTANCE_DESTROYING;
    Event_Dispatch(inst, inst, 12, 0);
    inst->m_Instflags |= INSTANCE_DEAD;
    ++g_InstanceDeadCount;
    g_InstanceActivationChanged[0] = true;
}

void Instance_DestroyMatching(CScriptObject* self, CScriptObject* other, int32_t designator, bool runEvent,
                              bool force)
{
    CInstanceIterator it;
    it.Init(designator, self, other, false);
    for (CScriptObject* o = it.Get(); o; it.Next(), o = it.Get())
        if (o->m_objectKind == OBJK_Instance) Instance_DestroyOne(static_cast<CInstance*>(o), runEvent, force);
}

void Instance_Change(CInstance* inst, int32_t objectIndex, bool performEvents)
{
    if (!Object_Exists(objectIndex))
    {
        VM_Error("Asking to change into non-existing object: %d", objectIndex);
        return;
    }
    if (!inst || inst->m_objectKind != OBJK_Instance)
    {
        VM_Error("not an instance");
        return;
    }
    if (inst->i_objectindex == objectIndex) return;
    if (!performEvents)
    {
        inst->ChangeObject(objectIndex);
        return;
    }
    if (!(inst->m_Instflags & INSTANCE_DESTROYING))
    {
        Event_Dispatch(inst, inst, 1, 0);
        Event_Dispatch(inst, inst, 12, 0);
    }
    inst->ChangeObject(objectIndex);
    Event_Dispatch(inst, inst, 14, 0);
    Event_Dispatch(inst, inst, 0, 0);
}

void Position_Destroy(float x, float y)
{
    const CRoomInstanceList* list = RoomList(g_CurrentRoom, false);
    if (!list) return;
    for (CInstance* i = list->head; i;)
    {
        CInstance* next = i->m_pNext;
        if (i->m_objectKind != OBJK_Instance)
            VM_Error("not an instance");
        else if (!(i->m_Instflags & INSTANCE_DESTROYING) && Instance_HitsPoint(i, true, x, y))
            Instance_Destroy(i);
        i = next;
    }
}

void Position_Change(int32_t objectIndex, bool performEvents, float x, float y)
{
    if (!Object_Exists(objectIndex))
    {
        VM_Error("Asking to change into non-existing object: %d", objectIndex);
        return;
    }
    const CRoomInstanceList* list = RoomList(g_CurrentRoom, false);
    if (!list) return;
    for (CInstance* i = list->head; i;)
    {
        CInstance* next = i->m_pNext;
        if (Instance_HitsPoint(i, true, x, y)) Instance_Change(i, objectIndex, performEvents);
        i = next;
    }
}

void Instance_RemoveDeadInstances()
{
    if (CRoom* r = Instance_HomeRoom(false); r && g_InstanceRooms.removeDeadInstances)
        g_InstanceRooms.removeDeadInstances(r);
    g_InstanceDeadCount = 0;
}

namespace
{
// Each instance of an object index or of its descendants, or the one with an id.
CInstance* FindFirst(int32_t n)
{
    if (n >= 0 && n <= 99999)
    {
        if (CObject* o = Object_Get(n))
            for (ObjectInstanceList::Node* node = o->m_instancesRecursive.first; node; node = node->next)
                if (node->instance->IsActive()) return node->instance;
        return nullptr;
    }
    return n >= 0 ? VM_FindInstanceById(n) : nullptr;
}
} // namespace

CInstance* Instance_FindFirstOfObject(int32_t n)
{
    CInstance* found = FindFirst(n);
    if (!found) VM_Error("Unable to find any instance for object index '%d' name '%s'", n, Object_GetName(n));
    return found;
}

CInstance* Instance_FindFirstOfObjectQuiet(int32_t n)
{
    return FindFirst(n);
}

void Instance_DeleteAll()
{
    // No events: this is the unload, not the end of a game.
    Instance_FreeCandidateLists();
    if (g_InstanceRoomStates.discardAll) g_InstanceRoomStates.discardAll();
    if (g_InstanceRooms.freeInstances)
        for (CRoom* r : {g_CurrentRoom, g_holdingRoom})
            if (r) g_InstanceRooms.freeInstances(r);
    if (g_ids) g_ids->Clear();
    g_InstanceDeadCount = 0;
    g_InstanceScheduledCount = 0;
}

void Instance_FreeAll()
{
    Instance_DeleteAll();
    if (g_holdingRoom)
    {
        // Only a filled table made it, so the same table takes it apart.
        g_InstanceRooms.destroy(g_holdingRoom);
        g_holdingRoom = nullptr;
    }
    if (g_ids)
    {
        g_ids->~IdMap();
        MemMgr_Free(g_ids);
        g_ids = nullptr;
    }
    if (g_instancePrototype)
    {
        GC_RemoveRoot(g_instancePrototype);
        GC_FreeObject(g_instancePrototype, 0);
        g_instancePrototype = nullptr;
    }
    g_activationSet.Release();
    g_objectChangeList.Release();
    g_depthChangeList.Release();
    for (int32_t i = 0; i < g_motionList.count; ++i)
        if (CInstance* inst = g_motionList.items[i].inst) inst->m_inMotionList = false;
    g_motionList.Release();
    g_InstanceIdCounter = 0;
    g_idWrap = 100000;
    g_InstanceActivationChanged[0] = g_InstanceActivationChanged[1] = false;
}

// [SECTION] The motion list -------------------------------------------------------------------

void Instance_JoinMotionList(CInstance* inst)
{
    MotionList& m = g_motionList;
    if (inst->m_inMotionList) return;
    if (m.holes * 2 > m.count) m.Compact();
    if (m.count == m.capacity)
    {
        const int32_t cap = m.capacity ? m.capacity * 2 : 64;
        auto* grown = (MotionEntry*)MemMgr_ReAlloc(m.items, sizeof(MotionEntry) * (size_t)cap);
        if (!grown)
        {
            m.incomplete = true;
            return;
        }
        m.items = grown;
        m.capacity = cap;
    }
    const int32_t at = m.UpperBound(inst->m_listOrder);
    memmove(m.items + at + 1, m.items + at, sizeof(MotionEntry) * (size_t)(m.count - at));
    m.items[at] = {inst->m_listOrder, inst};
    ++m.count;
    ++m.version;
    inst->m_inMotionList = true;
}

void Instance_LeaveMotionList(CInstance* inst)
{
    if (!inst->m_inMotionList) return;
    inst->m_inMotionList = false;
    MotionList& m = g_motionList;
    // Holes keep their order, so the one instance may sit among holes of its order.
    for (int32_t i = m.UpperBound(inst->m_listOrder) - 1; i >= 0 && m.items[i].order == inst->m_listOrder; --i)
        if (m.items[i].inst == inst)
        {
            m.items[i].inst = nullptr;
            ++m.holes;
            return;
        }
}

void Instance_TakeListOrder(CInstance* inst, bool atEnd)
{
    Instance_LeaveMotionList(inst);
    inst->m_listOrder = atEnd ? ++g_lastAppendOrder : --g_lastPrependOrder;
    if (inst->MayMove()) Instance_JoinMotionList(inst);
}

CInstance* Instance_NextInMotionList(int64_t* after)
{
    MotionList& m = g_motionList;
    // A walk begins without the holes the last one left.
    if (*after == INT64_MIN && m.holes) m.Compact();
    int32_t i = m.cursorVersion == m.version && m.cursor >= 0 && m.cursor < m.count && m.items[m.cursor].order == *after
                    ? m.cursor + 1
                    : m.UpperBound(*after);
    for (; i < m.count; ++i)
        if (CInstance* inst = m.items[i].inst)
        {
            m.cursor = i;
            m.cursorVersion = m.version;
            *after = m.items[i].order;
            return inst;
        }
    m.cursor = -1;
    return nullptr;
}

bool Instance_TakeMotionListIncomplete()
{
    const bool was = g_motionList.incomplete;
    g_motionList.incomplete = false;
    return was;
}

// [SECTION] Pending changes --------------------------------------------------------------------

int32_t Instance_ActivationSetCount()
{
    return g_activationSet.count;
}
CInstance* Instance_ActivationSetAt(int32_t i)
{
    return (i >= 0 && i < g_activationSet.count) ? g_activationSet.items[i] : nullptr;
}
int32_t Instance_ObjectChangeCount()
{
    return g_objectChangeList.count;
}
CInstance* Instance_ObjectChangeAt(int32_t i)
{
    return (i >= 0 && i < g_objectChangeList.count) ? g_objectChangeList.items[i] : nullptr;
}
int32_t Instance_DepthChangeCount()
{
    return g_depthChangeList.count;
}

void Instance_ApplyActivationChanges()
{
    if (g_activationSet.count == 0) return;
    if (CRoom* r = Instance_HomeRoom(false); r && g_InstanceRooms.applyActivationChanges)
        g_InstanceRooms.applyActivationChanges(r);
    Instance_ClearActivationSet();
}

void Instance_ClearActivationSet()
{
    for (int32_t k = 0; k < g_activationSet.count; ++k)
        g_activationSet.items[k]->m_inActivationSet = false;
    g_activationSet.count = 0;
}

void Instance_ApplyObjectChanges()
{
    // By index: a relink runs no script, but the list is re-read all the same.
    for (int32_t k = 0; k < g_objectChangeList.count; ++k)
    {
        CInstance* i = g_objectChangeList.items[k];
        i->RelinkObjectLists();
        i->m_Instflags &= ~INSTANCE_OBJECT_CHANGED;
    }
    g_objectChangeList.count = 0;
}

void Instance_ApplyDepthChanges()
{
    for (int32_t k = 0; k < g_depthChangeList.count; ++k)
    {
        CInstance* i = g_depthChangeList.items[k];
        i->m_inDepthList = false;
        if (g_CurrentRoom && g_InstanceLayers.applyDepthChange)
            g_InstanceLayers.applyDepthChange(g_CurrentRoom, i);
    }
    g_depthChangeList.count = 0;
}

void Instance_ApplyPendingChanges()
{
    Instance_ApplyActivationChanges();
    Instance_ApplyObjectChanges();
    Instance_ApplyDepthChanges();
}

void Instance_ForgetDepthChange(CInstance* inst)
{
    if (!inst->m_inDepthList) return;
    g_depthChangeList.RemoveAll(inst);
    inst->m_inDepthList = false;
}

void Instance_ForgetPending(CInstance* inst)
{
    if (inst->m_inActivationSet)
    {
        g_activationSet.RemoveAll(inst);
        inst->m_inActivationSet = false;
    }
    if (inst->m_inDepthList)
    {
        g_depthChangeList.RemoveAll(inst);
        inst->m_inDepthList = false;
    }
    if (inst->m_Instflags & INSTANCE_OBJECT_CHANGED)
    {
        g_objectChangeList.RemoveAll(inst);
        inst->m_Instflags &= ~INSTANCE_OBJECT_CHANGED;
        inst->m_pOldObject = nullptr;
    }
}

int32_t Instance_IdOf(const CScriptObject* obj)
{
    // A plain block may carry the instance kind (an allocated instance prototype):
    // only a real instance has an id.
    const CInstance* inst = obj && obj->m_objectKind == OBJK_Instance ? dynamic_cast<const CInstance*>(obj) : nullptr;
    return inst ? inst->i_id : -1;
}

// The collector's reference check walks the rooms' instance lists through
// g_GCWorld, filled in before main like every table the interpreter owns.
static const bool s_gcWorldFilled = []
{
    g_GCWorld.forEachListedInstance = [](void (*visit)(CScriptObject*, int32_t))
    {
        for (CInstance* list : {Instance_First(), Instance_FirstDeactivated()})
            for (CInstance* inst = list; inst; inst = inst->m_pNext)
                visit(inst, inst->i_id);
    };
    return true;
}();

// The interpreter finds and walks instances through g_VMInstances, filled in before
// main like the collector's table.
static const bool s_vmInstancesFilled = []
{
    g_VMInstances.findById = [](int32_t id) -> CScriptObject* { return VM_FindInstanceById(id); };
    g_VMInstances.firstOfObject = [](int32_t n) -> CScriptObject* { return Instance_FindFirstOfObjectQuiet(n); };
    g_VMInstances.first = []() -> CScriptObject* { return Instance_First(); };
    g_VMInstances.forEach = [](int32_t designator, CScriptObject* self, CScriptObject* other,
                               bool (*visit)(CScriptObject*, bool, void*), void* context)
    {
        CInstanceIterator it;
        it.Init(designator, self, other, false);
        for (CScriptObject* o; (o = it.Get()); it.Next())
            if (!visit(o, it.state > 0, context)) return;
    };
    return true;
}();
