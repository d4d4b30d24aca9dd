// Object definitions: the templates instances are made from, with their event
// tables folded at load (inherited events and collision events expanded to
// descendants), so that dispatch is one lookup and never walks the parent chain.
//
// The object table is addressed by object index; its order ("table order") is that
// of a chained table of 512 buckets keyed by index: bucket by bucket, each bucket
// in insertion order.
//
// Instances join the lists through CObject::AddInstance, with the node of the
// object's own list that each instance carries.
#pragma once
#include "Files/Object/Object_InstanceList.h"
#include "Platform/Hash.h"

#include <cstdint>

class CEvent;
class CInstance;

namespace HashKey
{
// Event-map keys (type << 32 | subtype): the high half of key × 0x9E3779B97F4A7C55, + 1.
struct Int64
{
    static uint32_t Hash(int64_t k) { return (uint32_t)(((uint64_t)k * 0x9E3779B97F4A7C55ull) >> 32) + 1u; }
};
} // namespace HashKey

uint32_t Hash_Int64(int64_t key);

inline constexpr uint32_t OBJECT_SOLID = 0x01;
inline constexpr uint32_t OBJECT_VISIBLE = 0x02;
inline constexpr uint32_t OBJECT_PERSISTENT = 0x04;
inline constexpr uint32_t OBJECT_COLLISION_EVENTS = 0x08;
inline constexpr uint32_t OBJECT_DEFAULT = 0x10;
inline constexpr uint32_t OBJECT_IN_TREE = 0x20;
inline constexpr uint32_t OBJECT_RESOLVED = 0x40;
inline constexpr uint32_t OBJECT_MANAGED = 0x80;

class CObject
{
  public:
    explicit CObject(int32_t index);
    ~CObject();
    void Reset();
    void SetName(const char* text);
    bool LoadFromChunk(const uint8_t* record, const uint8_t* recordEnd, const uint8_t* base, uint32_t archiveSize);
    void AddEvent(int64_t key, CEvent* event);
    // Asked once per instance by the frame passes: the remembered lookup is
    // answered here, the table only on a miss.
    CEvent* FindEvent(int32_t type, int32_t subtype)
    {
        const int64_t key = ((int64_t)type << 32) | (uint32_t)subtype;
        // Step 0-2 and draw 0 land in different slots.
        EventLookup& l = m_eventLookups[((uint32_t)type * 3u + (uint32_t)subtype) & 7u];
        if (l.known && l.key == key) return l.event;
        return FindEventInTable(key, l);
    }
    bool HasEvent(int32_t type, int32_t subtype);
    bool HasAncestor(int32_t objectIndex);
    void InheritEvents();
    void ResolveCollisionEvents();
    // own: inst's node for m_instances (CInstance::m_objectNode).
    void AddInstance(CInstance* inst, ObjectInstanceList::Node* own);
    void RemoveInstance(CInstance* inst, ObjectInstanceList::Node* own);
    void MarkInCollisionTree();
    void ForgetEventLookups();

    char* m_name = nullptr;
    CObject* m_parent = nullptr;
    CHashMap<int32_t, CObject*, HashKey::Int> m_children{4};
    CHashMap<int64_t, CEvent*, HashKey::Int64> m_events{8};
    // The last lookups of m_events, misses too: a frame pass asks every object for
    // the same few events once per instance. Each write to m_events forgets them.
    struct EventLookup
    {
        int64_t key = 0;
        CEvent* event = nullptr;
        bool known = false;
    };
    EventLookup m_eventLookups[8];
    CEvent* FindEventInTable(int64_t key, EventLookup& l);
    float* m_physicsVertices = nullptr;
    bool m_physicsEnabled = false, m_physicsSensor = false, m_physicsAwake = true, m_physicsKinematic = false;
    int32_t m_physicsShape = 0, m_physicsGroup = 0;
    float m_physicsDensity = 0, m_physicsRestitution = 0, m_physicsLinearDamping = 0, m_physicsAngularDamping = 0;
    float m_physicsFriction = 0.2f;
    int32_t m_physicsVertexCount = 0;
    ObjectInstanceList m_instances = {.nodesOwned = false}; // through the instances' own nodes
    ObjectInstanceList m_instancesRecursive;
    uint32_t m_flags = 0x12;
    int32_t m_spriteIndex = -1, m_depth = 0, m_parentIndex = -1, m_maskIndex = -1, m_index = 0;
    // Events this object's record defined (owned); inherited ones are shared.
    CEvent** m_ownEvents = nullptr;
    int32_t m_ownEventCount = 0;
};

void Object_Init();
bool Object_Load(const uint8_t* payload, uint32_t size, const uint8_t* base, uint32_t archiveSize, uint8_t bytecodeVersion);
bool Object_Prepare();
void Object_Free();
bool Object_Exists(int32_t index);
CObject* Object_Get(int32_t index);
int32_t Object_Count();
int32_t Object_InternalIndex();
const char* Object_GetName(int32_t index); // "<undefined>" when there is no such object
int32_t Object_Find(const char* name);
bool Object_AnyManaged();

// Per-event object lists, built at game start.
void Object_BuildEventLists();
void Object_FreeEventLists();
// The objects (ascending index) that have event (type, subtype) with code.
const int32_t* Object_EventList(int32_t type, int32_t subtype, int32_t* count);
bool Object_HasCollisionPair(int32_t a, int32_t b);
