// Object definitions: OBJT, the folded event tables, the per-event lists and the
// collision pairs.
//
// Index of this file
//   [SECTION] CObject
//   [SECTION] The object table and OBJT
//   [SECTION] Hierarchy and folding
//   [SECTION] Per-event lists and collision pairs
#include "Files/Object/Object_Main.h"
#include "Files/IO/Wad_Archive.h"

#include "Files/Object/Event_Main.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"
#include "Platform/Words.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

// Loads object definitions into a table addressed by index and folds their events, so that
// dispatch needs one lookup. Object_Load reads each record through LoadFromChunk; LinkHierarchy
// then refuses looping parent chains, links parents and children, copies inherited events down and
// spreads collision events over the descendants of their targets. Object_BuildEventLists comes
// after loading, because it reads the folded tables to fill the per-event index lists and the
// collision pair map. An event belongs to the object whose record defined it, and the tables of
// its descendants hold the same pointer.
uint32_t Hash_Int64(int64_t key) { return HashKey::Int64::Hash(key); }

// [SECTION] CObject --------------------------------------------------------------------------

// The bytecode version of the archive being read: it decides the record layout.
static uint8_t g_ObjectBytecodeVersion = 17;

CObject::CObject(int32_t index) : m_index(index) { Reset(); }

CObject::~CObject()
{
    // Drops the table's event pointers, inherited ones among them; only the events in m_ownEvents
    // are destroyed below, since the others belong to ancestors.
    Reset();
    for (int32_t i = 0; i < m_ownEventCount; ++i)
    {
        m_ownEvents[i]->~CEvent();
        MemMgr_Free(m_ownEvents[i]);
    }
    MemMgr_Free(m_ownEvents);
    // Allocated with malloc in LoadFromChunk, so not the memory manager's to free.
    free(m_physicsVertices);
}

// Leaves m_ownEvents, m_children and the physics fields as they are.
void CObject::Reset()
{
    m_flags = 0x12;
    m_spriteIndex = -1;
    m_depth = 0;
    m_parentIndex = -1;
    m_maskIndex = -1;
    m_parent = nullptr;
    MemMgr_Free(m_name);
    m_name = nullptr;
    m_instances.Clear();
    m_instancesRecursive.Clear();
    m_events.Clear();
    ForgetEventLookups();
}

void CObject::SetName(const char* text)
{
    MemMgr_Free(m_name);
    m_name = nullptr;
    // Empty text leaves the name null, which Object_GetName reports as "<undefined>".
    if (!text || !*text) return;
    size_t n = strlen(text);
    m_name = (char*)MemMgr_AllocNoClear(n + 1);
    if (m_name) memcpy(m_name, text, n + 1);
}

void CObject::AddEvent(int64_t key, CEvent* event)
{
    m_events.Insert(key, event);
    ForgetEventLookups();
}

void CObject::ForgetEventLookups()
{
    for (EventLookup& l : m_eventLookups) l = EventLookup{};
}

CEvent* CObject::FindEventInTable(int64_t key, EventLookup& l)
{
    CEvent** e = m_events.Find(key);
    // Replaces whatever key held the slot: (0, 0) and (8, 0) share slot 0, since 8 * 3 + 0 = 24
    // and 24 & 7 = 0.
    l = EventLookup{key, e ? *e : nullptr, true};
    return l.event;
}

bool CObject::HasEvent(int32_t type, int32_t subtype) { return FindEvent(type, subtype) != nullptr; }

// Starts at the parent, so an object is not its own ancestor. Follows indices through the table
// rather than m_parent.
bool CObject::HasAncestor(int32_t objectIndex)
{
    int guard = 0;
    for (CObject* p = Object_Get(m_parentIndex); p && guard < 100000; p = Object_Get(p->m_parentIndex), ++guard)
        if (p->m_index == objectIndex) return true;
    return false;
}

// The carried node goes on this object's own list, while the recursive lists of this object and
// its ancestors each allocate a node of their own. RemoveInstance must be called on the same
// object, since Unlink changes the ends and count of the list it is called on.
void CObject::AddInstance(CInstance* inst, ObjectInstanceList::Node* own)
{
    m_instances.Link(own, inst);
    int guard = 0;
    for (CObject* o = this; o && guard < 100000; o = o->m_parent, ++guard) o->m_instancesRecursive.Add(inst);
}

void CObject::RemoveInstance(CInstance* inst, ObjectInstanceList::Node* own)
{
    m_instances.Unlink(own);
    int guard = 0;
    for (CObject* o = this; o && guard < 100000; o = o->m_parent, ++guard) o->m_instancesRecursive.Remove(inst);
}

void CObject::MarkInCollisionTree()
{
    // An object flagged either way ends the descent: its children are not visited from here.
    if (m_flags & (OBJECT_COLLISION_EVENTS | OBJECT_IN_TREE)) return;
    m_flags |= OBJECT_IN_TREE;
    m_children.ForEach([](int32_t, CObject* child) { child->MarkInCollisionTree(); });
}

// [SECTION] The object table and OBJT ----------------------------------------------------------

namespace
{
std::vector<CObject*> g_objects; // by index; nulls for empty slots
int32_t g_count = 0;
int32_t g_internalIndex = 0;
bool g_anyManaged = false;


// Table order: a chained table of 512 buckets keyed by index.
template <typename F> void ForEachInTableOrder(F&& f)
{
    // With 600 objects the order is 0, 512, 1, 513 and so on to 87, 599, then 88 to 511.
    for (int32_t b = 0; b < 512; ++b)
        for (int32_t i = b; i < (int32_t)g_objects.size(); i += 512)
            if (g_objects[i]) f(g_objects[i]);
}
} // namespace

bool CObject::LoadFromChunk(const uint8_t* rec, const uint8_t* end, const uint8_t* base, uint32_t size)
{
    Reset();
    auto need = [&](size_t n) { return (size_t)(end - rec) >= n; };
    if (!need(0x24)) return false;
    const uint32_t nameOff = Words_ReadU32(rec);
    const char* name = nameOff ? Words_Text(base, size, nameOff) : nullptr;
    SetName(name);
    int32_t sprite = (int32_t)Words_ReadU32(rec + 4);
    // With bits 28 to 30 clear, only the low 28 bits are kept: 0x80000005 becomes 5. Any other
    // value is taken whole, so -1 stays -1.
    m_spriteIndex = ((uint32_t)sprite & 0x70000000u) == 0 ? (int32_t)((uint32_t)sprite & 0x0FFFFFFFu) : sprite;
    // Reset turns this flag on, so it needs clearing too; the other flags read here start off.
    if (Words_ReadU32(rec + 8)) m_flags |= OBJECT_VISIBLE;
    else m_flags &= ~OBJECT_VISIBLE;
    if (Words_ReadU32(rec + 12))
    {
        m_flags |= OBJECT_MANAGED;
        g_anyManaged = true;
    }
    if (Words_ReadU32(rec + 16)) m_flags |= OBJECT_SOLID;
    m_depth = (int32_t)Words_ReadU32(rec + 20);
    if (Words_ReadU32(rec + 24)) m_flags |= OBJECT_PERSISTENT;
    m_parentIndex = (int32_t)Words_ReadU32(rec + 28);
    m_maskIndex = (int32_t)Words_ReadU32(rec + 32);
    const uint8_t* p = rec + 0x24;
    const uint8_t version = g_ObjectBytecodeVersion;
    if (version >= 6)
    {
        // 0x24 bytes hold nine words; from version 9 on, friction, awake and kinematic make it
        // twelve, 0x30 bytes.
        const size_t fixed = version >= 9 ? 0x54 - 0x24 : 0x48 - 0x24;
        if (!need(0x24 + fixed)) return false;
        m_physicsEnabled = Words_ReadU32(p) != 0;
        m_physicsSensor = Words_ReadU32(p + 4) != 0;
        m_physicsShape = (int32_t)Words_ReadU32(p + 8);
        m_physicsDensity = Words_ReadF32(p + 12);
        m_physicsRestitution = Words_ReadF32(p + 16);
        m_physicsGroup = (int32_t)Words_ReadU32(p + 20);
        m_physicsLinearDamping = Words_ReadF32(p + 24);
        m_physicsAngularDamping = Words_ReadF32(p + 28);
        int32_t n = (int32_t)Words_ReadU32(p + 32);
        if (version >= 9)
        {
            m_physicsFriction = Words_ReadF32(p + 36);
            m_physicsAwake = Words_ReadU32(p + 40) != 0;
            m_physicsKinematic = Words_ReadU32(p + 44) != 0;
        }
        p += fixed;
        // Dividing the bytes left by the 8 of a vertex avoids a product that a huge count could
        // overflow.
        if (n < 0 || (size_t)n > (size_t)(end - p) / 8) return false;
        m_physicsVertexCount = n;
        if (n > 0)
        {
            m_physicsVertices = (float*)malloc(8 * (size_t)n);
            if (m_physicsVertices) memcpy(m_physicsVertices, p, 8 * (size_t)n);
        }
        p += 8 * (size_t)n;
    }
    // The event block.
    if ((size_t)(end - p) < 4) return false;
    uint32_t typeCount = Words_ReadU32(p);
    if (typeCount > (size_t)(end - p - 4) / 4) return false;
    for (uint32_t t = 0; t < typeCount; ++t)
    {
        uint32_t listOff = Words_ReadU32(p + 4 + 4 * t);
        if (!listOff) continue;
        // Leaves room for the list's count word. The subtraction cannot wrap, because the record's
        // own 0x24 bytes already lie inside the archive.
        if (listOff > size - 4) return false;
        uint32_t n = Words_ReadU32(base + listOff);
        if (n > (size - listOff - 4) / 4) return false;
        for (uint32_t k = 0; k < n; ++k)
        {
            uint32_t entry = Words_ReadU32(base + listOff + 4 + 4 * k);
            // An entry is a subtype word followed by the action list, so at least 8 bytes must
            // remain.
            if (!entry || entry > size - 8) return false;
            void* mem = MemMgr_Alloc(sizeof(CEvent));
            if (!mem) return false;
            CEvent* ev = new (mem) CEvent();
            ev->ownerObject = m_index;
            CEvent** grown = (CEvent**)MemMgr_ReAlloc(m_ownEvents, sizeof(CEvent*) * (size_t)(m_ownEventCount + 1));
            if (!grown)
            {
                ev->~CEvent();
                MemMgr_Free(ev);
                return false;
            }
            m_ownEvents = grown;
            // Owned before its code is loaded, so that the destructor also frees an event whose
            // load fails.
            m_ownEvents[m_ownEventCount++] = ev;
            if (!ev->LoadFromChunk(base + entry + 4, base, size)) return false;
            // Type in the high half, subtype in the low: type 4, subtype 7 gives 0x400000007.
            AddEvent(((int64_t)t << 32) | Words_ReadU32(base + entry), ev);
        }
    }
    return true;
}

void Object_Init()
{
    Object_Free();
}

static bool LinkHierarchy();

bool Object_Load(const uint8_t* payload, uint32_t size, const uint8_t* base, uint32_t archiveSize, uint8_t version)
{
    g_ObjectBytecodeVersion = version;
    if (size < 4) return true;
    uint32_t count = Words_ReadU32(payload);
    if (count > (size - 4) / 4)
    {
        g_ConsoleOutput.Output("Malformed object chunk: %u objects in %u bytes\n", count, size);
        return false;
    }
    g_count = (int32_t)count;
    // Overwrites pointers without destroying their objects, so an earlier table must have gone
    // through Object_Free.
    g_objects.assign(count, nullptr);
    const uint8_t* end = base + archiveSize;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t off = Words_ReadU32(payload + 4 + 4 * i);
        if (!off) continue;
        if (off >= archiveSize)
        {
            g_ConsoleOutput.Output("Malformed object chunk: object %u lies outside the archive\n", i);
            return false;
        }
        void* mem = MemMgr_Alloc(sizeof(CObject));
        if (!mem) return false;
        CObject* o = new (mem) CObject((int32_t)i);
        // Stored before the record is read, so that Object_Free also reaches an object whose load
        // failed.
        g_objects[i] = o;
        if (!o->LoadFromChunk(base + off, end, base, archiveSize))
        {
            g_ConsoleOutput.Output("Malformed object chunk: object %u\n", i);
            return false;
        }
    }
    if (!LinkHierarchy()) return false;
    // The internal object serves instances the runner makes itself.
    void* mem = MemMgr_Alloc(sizeof(CObject));
    if (!mem) return false;
    // Takes the index after the archive's last: with 40 archive objects it is 40, and Object_Count
    // then answers 41. Made after LinkHierarchy, it has no parent and no events.
    CObject* internal = new (mem) CObject(g_count);
    char name[48];
    snprintf(name, sizeof name, "__VXInternalObject__%d", g_count);
    internal->SetName(name);
    g_objects.push_back(internal);
    g_internalIndex = g_count++;
    return true;
}

bool Object_Prepare() { return true; }

void Object_Free()
{
    Object_FreeEventLists();
    for (CObject* o : g_objects)
        if (o)
        {
            o->~CObject();
            MemMgr_Free(o);
        }
    g_objects.clear();
    g_count = g_internalIndex = 0;
    g_anyManaged = false;
}

CObject* Object_Get(int32_t index)
{
    return (index >= 0 && index < (int32_t)g_objects.size()) ? g_objects[index] : nullptr;
}
bool Object_Exists(int32_t index) { return Object_Get(index) != nullptr; }
int32_t Object_Count() { return g_count; }
int32_t Object_InternalIndex() { return g_internalIndex; }
bool Object_AnyManaged() { return g_anyManaged; }

const char* Object_GetName(int32_t index)
{
    CObject* o = Object_Get(index);
    return (o && o->m_name) ? o->m_name : "<undefined>";
}

// Exact match, -1 when nothing has the name. Among duplicates the first in table order wins, so
// index 512 comes before index 1.
int32_t Object_Find(const char* name)
{
    int32_t found = -1;
    if (name)
        ForEachInTableOrder([&](CObject* o) {
            if (found < 0 && o->m_name && strcmp(o->m_name, name) == 0) found = o->m_index;
        });
    return found;
}

// [SECTION] Hierarchy and folding -------------------------------------------------------------

static bool LinkHierarchy()
{
    // A parent chain with a cycle would make inheritance loop forever: refuse it.
    for (CObject* o : g_objects)
    {
        if (!o) continue;
        int32_t steps = 0;
        // Meeting o again catches a loop that o is part of. The step limit catches one further up:
        // with 3 under 5, and 5 and 6 each other's parent, the walk from 3 never returns to 3.
        for (CObject* p = Object_Get(o->m_parentIndex); p; p = Object_Get(p->m_parentIndex))
            if (p == o || ++steps > g_count)
            {
                g_ConsoleOutput.Output("Object %s has a parent chain that loops\n", o->m_name ? o->m_name : "<undefined>");
                return false;
            }
    }
    ForEachInTableOrder([](CObject* o) {
        if (o->m_parentIndex >= 0 && o->m_parentIndex <= 99999)
            if (CObject* parent = Object_Get(o->m_parentIndex))
            {
                o->m_parent = parent;
                parent->m_children.Insert(o->m_index, o);
            }
    });
    int64_t start = Timing_Time();
    // Inheritance must finish for all objects first, as the collision pass also expands inherited
    // collision events.
    ForEachInTableOrder([](CObject* o) { o->InheritEvents(); });
    ForEachInTableOrder([](CObject* o) { o->ResolveCollisionEvents(); });
    g_ReleaseConsoleOutput.Output("Collision Event time(microsecs)=%ld\n", (long)(Timing_Time() - start));
    return true;
}

void CObject::InheritEvents()
{
    // Goes from the nearest ancestor outwards and keeps a key already present, so the nearest
    // definition wins, whether or not that ancestor has been folded yet.
    for (CObject* a = Object_Get(m_parentIndex); a; a = Object_Get(a->m_parentIndex))
        a->m_events.ForEach([&](int64_t key, CEvent* ev) {
            if (!m_events.Find(key)) m_events.Insert(key, ev);
        });
    ForgetEventLookups();
}

static void AddDescendantCollisionEvents(CObject* self, CEvent* ev, CObject* target)
{
    target->m_children.ForEach([&](int32_t childIndex, CObject* child) {
        int64_t key = ((int64_t)4 << 32) | (uint32_t)childIndex;
        // A child with an event already keeps it, and its branch is left alone: that event is
        // spread over the child's descendants by its own pair in ResolveCollisionEvents.
        if (self->m_events.Find(key)) return;
        self->m_events.Insert(key, ev);
        self->ForgetEventLookups();
        AddDescendantCollisionEvents(self, ev, child);
    });
}

void CObject::ResolveCollisionEvents()
{
    if (m_flags & OBJECT_RESOLVED) return;
    // The parent goes first because its finished table is copied from below.
    if (m_parent && !(m_parent->m_flags & OBJECT_RESOLVED)) m_parent->ResolveCollisionEvents();
    std::vector<std::pair<CEvent*, CObject*>> pairs;
    pairs.reserve(256);
    // Pairs are collected before spreading, since AddDescendantCollisionEvents inserts into the
    // table being walked here.
    m_events.ForEach([&](int64_t key, CEvent* ev) {
        if ((key >> 32) != 4) return;
        CObject* target = Object_Get((int32_t)(uint32_t)key);
        if (target && target->m_children.Count() > 0) pairs.push_back({ev, target});
    });
    for (auto& [ev, target] : pairs) AddDescendantCollisionEvents(this, ev, target);
    // Brings in collision events the parent gained by its own expansion, after InheritEvents ran.
    // Coming last, they fill only keys this object still lacks, and targets that do not exist are
    // passed over.
    if (m_parent)
        m_parent->m_events.ForEach([&](int64_t key, CEvent* ev) {
            if ((key >> 32) == 4 && Object_Exists((int32_t)(uint32_t)key) && !m_events.Find(key)) m_events.Insert(key, ev);
        });
    ForgetEventLookups();
    m_flags |= OBJECT_RESOLVED;
}

// [SECTION] Per-event lists and collision pairs ----------------------------------------------------

namespace
{
std::vector<int32_t> g_lists[15][256];
// Larger index in the high half, so 3 and 9 in either order give 0x900000003. Presence is the
// answer; the stored value is not read.
CHashMap<int64_t, bool, HashKey::Int64>* g_pairs = nullptr;

void BuildList(int32_t type, int32_t highest)
{
    for (auto& l : g_lists[type]) l.clear();
    for (int32_t s = 0; s <= highest && s < 256; ++s)
        for (int32_t i = 0; i < g_count; ++i)
            if (CObject* o = Object_Get(i))
            {
                CEvent* e = o->FindEvent(type, s);
                // Type 2 is listed even when its event has no code.
                if (e && (e->code || type == 2)) g_lists[type][s].push_back(i);
            }
}

void CreateColPairs()
{
    int64_t start = Timing_Time();
    bool physics = false;
    for (CObject* o : g_objects) physics = physics || (o && o->m_physicsEnabled);
    // Bit 57 of the header's feature mask asks for the pairs as well (the mask
    // reads as all ones in archives older than the mask).
    const bool wantPairs = physics || g_anyManaged || ((g_WadHeader.featureMask >> 57) & 1);
    int32_t withEvents = 0;
    // A map from an earlier build is kept and added to. Without a map, the loop below still sets
    // the collision flags.
    if (wantPairs && !g_pairs)
    {
        void* mem = MemMgr_Alloc(sizeof(*g_pairs));
        if (mem) g_pairs = new (mem) CHashMap<int64_t, bool, HashKey::Int64>(8);
    }
    for (int32_t i = 0; i < g_count; ++i)
    {
        CObject* o = Object_Get(i);
        if (!o) continue;
        bool any = false;
        o->m_events.ForEach([&](int64_t key, CEvent*) {
            if ((key >> 32) != 4) return;
            any = true;
            o->m_flags |= OBJECT_COLLISION_EVENTS;
            int32_t t = (int32_t)(uint32_t)key;
            if (CObject* target = Object_Get(t))
            {
                target->m_flags |= OBJECT_COLLISION_EVENTS;
                if (wantPairs && g_pairs)
                    g_pairs->Insert(((int64_t)(i > t ? i : t) << 32) | (uint32_t)(i > t ? t : i), true);
            }
        });
        if (any && wantPairs) ++withEvents;
    }
    int64_t us = Timing_Time() - start;
    // Integer division cuts the seconds to whole milliseconds: 12345 microseconds print as
    // 0.012000.
    g_ReleaseConsoleOutput.Output(
        "CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d physobjcount=%d resizes %d final size %d\n",
        (double)(us / 1000) / 1000.0, (long long)us, g_count, withEvents, 0, 0, g_pairs ? g_pairs->Count() : 0);
}
} // namespace

void Object_BuildEventLists()
{
    BuildList(0, 0);
    BuildList(1, 0);
    BuildList(2, 12);
    BuildList(3, 16);
    // The subtype of type 4 is an object index, so these events go into the pair map through
    // CreateColPairs and their lists stay empty.
    for (auto& l : g_lists[4]) l.clear();
    BuildList(5, 128);
    BuildList(6, 128);
    BuildList(7, 128);
    BuildList(8, 77);
    BuildList(9, 128);
    BuildList(10, 128);
    BuildList(13, 128);
    BuildList(14, 0);
    CreateColPairs();
}

void Object_FreeEventLists()
{
    // Swapping with an empty vector gives up the storage, which clear would keep.
    for (auto& type : g_lists)
        for (auto& l : type) std::vector<int32_t>().swap(l);
    if (g_pairs)
    {
        g_pairs->~CHashMap();
        MemMgr_Free(g_pairs);
        g_pairs = nullptr;
    }
}

const int32_t* Object_EventList(int32_t type, int32_t subtype, int32_t* count)
{
    *count = 0;
    if (type < 0 || type >= 15 || subtype < 0 || subtype >= 256) return nullptr;
    *count = (int32_t)g_lists[type][subtype].size();
    // Points into the list itself, so it holds only until the lists are next built or freed.
    return g_lists[type][subtype].data();
}

bool Object_HasCollisionPair(int32_t a, int32_t b)
{
    // No map was built, so the answer is false even for objects with collision events.
    if (!g_pairs) return false;
    return g_pairs->Find(((int64_t)(a > b ? a : b) << 32) | (uint32_t)(a > b ? b : a)) != nullptr;
}
