// Particle systems, the handle map, emitters, emission and the room's start and
// end (see the header). The update and the drawing are in Particle_Update.cpp.
//
// Index: [SECTION] the handle map, [SECTION] systems, [SECTION] emitters,
// [SECTION] emission, [SECTION] life cycle.
#include "Files/Particle/Particle_System.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Random.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Particle/Particle_Effect.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>
#include <new>

ParticleWorld g_ParticleWorld;
ParticleLayers g_ParticleLayers;

CRoom* Particle_CurrentRoom()
{
    return g_ParticleWorld.currentRoom ? g_ParticleWorld.currentRoom() : nullptr;
}

// =============================================================================
// [SECTION] the handle map
// =============================================================================

namespace
{
// Handles below this are plain indexes into the direct array; handles from here up live in the
// sorted array and are found by binary search.
constexpr int32_t kDirectLimit = 0x800000;

// Two stores behind one lookup. The direct array may have null holes and does not shrink before a
// reset; the sorted array has no nulls and stays in ascending order of handle. The cache holds the
// last system found in the sorted array and must be cleared before that system is freed.
struct HandleMap
{
    int32_t sortedCapacity = 0;
    CParticleSystem** sorted = nullptr;
    uint64_t sortedCount = 0;
    uint64_t initialCapacity = 2;
    CParticleSystem* cache = nullptr;
    uint64_t directCapacity = 0;
    CParticleSystem** direct = nullptr;
    uint64_t directCount = 0;
};
HandleMap s_map;

// Handles waiting for their element to move to a new depth, each at most once. The depth itself is
// kept in the system.
struct DepthQueue
{
    uint32_t* handles = nullptr;
    int32_t count = 0, capacity = 0;
};
DepthQueue s_depthQueue;
// Counts emitters whose exists flag is set. One that is only draining has already been taken off.
int32_t s_emitterCount = 0;

// Layer names remembered at room end, one per system slot in iteration order.
char** s_layerNames = nullptr;
int32_t s_layerNameCount = 0;

// Frees the two arrays but not the systems in them, so the systems have to be destroyed first.
// Automatic handles start from 0 again afterwards.
void ResetMap()
{
    MemMgr_Free(s_map.sorted);
    MemMgr_Free(s_map.direct);
    s_map = HandleMap{};
    s_map.sortedCapacity = (int32_t)s_map.initialCapacity;
    s_map.sorted = (CParticleSystem**)MemMgr_Alloc(sizeof(CParticleSystem*) * s_map.sortedCapacity);
    // With the capacity at 0, AddSorted allocates the array itself on its first use.
    if (!s_map.sorted) s_map.sortedCapacity = 0;
}

// Returns the index of the handle, or -(position + 1) when it is absent, where position is the
// place it would take. The extra 1 keeps a miss negative even at position 0: a handle that belongs
// at index 1 gives -2, which AddSorted turns back into 1.
int64_t SortedFind(int32_t handle)
{
    int64_t lo = 0, hi = (int64_t)s_map.sortedCount - 1;
    while (lo <= hi)
    {
        const int64_t mid = (lo + hi) / 2;
        const int32_t h = s_map.sorted[mid]->handle;
        if (h == handle) return mid;
        if (h < handle)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -(lo + 1);
}

// Takes the lowest free slot, so the handle of a destroyed system is given out again. Anything
// that stores handles has to drop them when the system goes, as Unqueue does for the depth queue.
int32_t AddAutomatic(CParticleSystem* s)
{
    uint64_t slot = 0;
    while (slot < s_map.directCount && s_map.direct[slot])
        ++slot;
    if (slot == s_map.directCount)
    {
        // One slot more would give a handle that the lookup searches for in the sorted array.
        if (slot >= (uint64_t)kDirectLimit) return -1;
        auto** d = (CParticleSystem**)MemMgr_ReAlloc(s_map.direct, sizeof(CParticleSystem*) * (slot + 1));
        if (!d) return -1;
        s_map.direct = d;
        s_map.direct[slot] = nullptr;
        s_map.directCount = s_map.directCapacity = slot + 1;
    }
    s_map.direct[slot] = s;
    s->handle = (int32_t)slot;
    return s->handle;
}

// Returns false with the map unchanged when the handle is taken or the array cannot grow; the
// caller then falls back to an automatic handle.
bool AddSorted(CParticleSystem* s, int32_t handle)
{
    const int64_t at = SortedFind(handle);
    if (at >= 0) return false;
    const uint64_t pos = (uint64_t)(-at - 1);
    if (s_map.sortedCount >= (uint64_t)s_map.sortedCapacity)
    {
        const int32_t cap = s_map.sortedCapacity > 0 ? s_map.sortedCapacity * 2 : 2;
        // The result goes to a local first, so that a failed growth keeps the old array and its
        // entries.
        auto** n = (CParticleSystem**)MemMgr_ReAlloc(s_map.sorted, sizeof(CParticleSystem*) * cap);
        if (!n) return false;
        s_map.sorted = n;
        s_map.sortedCapacity = cap;
    }
    // Shifts the later entries up by one, which keeps the order that SortedFind depends on.
    memmove(s_map.sorted + pos + 1, s_map.sorted + pos, sizeof(CParticleSystem*) * (s_map.sortedCount - pos));
    s_map.sorted[pos] = s;
    ++s_map.sortedCount;
    s->handle = handle;
    return true;
}

// Takes the system out of the map without freeing it. It reads the handle from the system, so it
// has to run before the memory is released.
void RemoveFromMap(CParticleSystem* s)
{
    const int32_t h = s->handle;
    if (h >= 0 && h < kDirectLimit)
    {
        // The slot becomes a hole and the array keeps its length, because the other handles are
        // their own indexes and must not move.
        if ((uint64_t)h < s_map.directCount && s_map.direct[h] == s) s_map.direct[h] = nullptr;
        return;
    }
    const int64_t at = SortedFind(h);
    if (at < 0) return;
    // Otherwise the next lookup of this handle would read a system that the caller has freed.
    if (s_map.cache == s) s_map.cache = nullptr;
    memmove(s_map.sorted + at, s_map.sorted + at + 1,
            sizeof(CParticleSystem*) * (s_map.sortedCount - at - 1));
    --s_map.sortedCount;
    // Halves the array once it is a quarter full: with a capacity of 16, dropping to 4 entries
    // gives 8. The gap between a quarter and a half keeps single adds and removals from resizing
    // it each time. If the smaller block cannot be had, the larger one stays.
    if (s_map.sortedCount > 0 && s_map.sortedCount <= (uint64_t)s_map.sortedCapacity / 4)
    {
        const int32_t cap = s_map.sortedCapacity / 2;
        if (auto** n = (CParticleSystem**)MemMgr_ReAlloc(s_map.sorted, sizeof(CParticleSystem*) * cap))
        {
            s_map.sorted = n;
            s_map.sortedCapacity = cap;
        }
    }
}

// Runs ResetMap during static initialisation, so the sorted array is there before the first system
// is made. s_map is defined above it in the same file and is therefore ready by then.
const bool s_mapReady = []
{
    ResetMap();
    return true;
}();
} // namespace

// The pointer is good until the system is destroyed. Growing the map moves only arrays of
// pointers, so creating other systems does not invalidate it.
CParticleSystem* ParticleSystem_Get(int32_t handle)
{
    if (handle < 0) return nullptr;
    if (handle < kDirectLimit) return (uint64_t)handle < s_map.directCount ? s_map.direct[handle] : nullptr;
    if (s_map.cache && s_map.cache->handle == handle) return s_map.cache;
    const int64_t at = SortedFind(handle);
    if (at < 0) return nullptr;
    s_map.cache = s_map.sorted[at];
    return s_map.cache;
}
bool ParticleSystem_Exists(int32_t handle)
{
    return ParticleSystem_Get(handle) != nullptr;
}
bool ParticleSystem_IsValid(int32_t handle)
{
    return ParticleSystem_Exists(handle);
}
// Counts positions, not systems: the holes of the direct array are included. Loops have to test
// each result of ParticleSystem_IterAt for null.
int32_t ParticleSystem_IterCount()
{
    return (int32_t)(s_map.directCount + s_map.sortedCount);
}
// Positions run through the direct slots first and the sorted entries after them, so the handles
// come in ascending order. Destroying a sorted system moves the later ones down by one position;
// destroying a direct one moves nothing.
CParticleSystem* ParticleSystem_IterAt(int32_t i)
{
    if (i < 0) return nullptr;
    if ((uint64_t)i < s_map.directCount) return s_map.direct[i];
    i -= (int32_t)s_map.directCount;
    return (uint64_t)i < s_map.sortedCount ? s_map.sorted[i] : nullptr;
}
int32_t ParticleSystem_SlotCount()
{
    return ParticleSystem_IterCount();
}
// Returns the number of live systems, while count receives the number of positions. With systems
// at 0 and 2 and a hole at 1 the result is 2, last is 2 and count is 3. With no system, last is
// -1.
int32_t ParticleSystem_GetLastLive(int32_t* last, int32_t* count)
{
    int32_t live = 0, top = -1;
    for (int32_t i = 0; i < ParticleSystem_IterCount(); ++i)
        if (CParticleSystem* s = ParticleSystem_IterAt(i)) ++live, top = s->handle;
    if (last) *last = top;
    if (count) *count = ParticleSystem_IterCount();
    return live;
}
int32_t ParticleEmitter_GlobalCount()
{
    return s_emitterCount;
}

// =============================================================================
// [SECTION] systems
// =============================================================================

namespace
{
// Frees the emitter with its particles and name. The total drops only if the emitter still exists,
// as ParticleEmitter_Destroy has already taken off a draining one.
void FreeEmitterRecord(CParticleEmitter* e)
{
    if (!e) return;
    if (e->exists) --s_emitterCount;
    MemMgr_Free(e->particles);
    MemMgr_Free(e->name);
    MemMgr_Free(e);
}

void FreeEmitters(CParticleSystem* s)
{
    for (int32_t i = 0; i < s->emitterCount; ++i)
        FreeEmitterRecord(s->emitters[i]);
    MemMgr_Free(s->emitters);
    s->emitters = nullptr;
    s->emitterCount = s->emitterCapacity = 0;
}

// Puts the system back to its defaults but keeps its handle, its element and whether it dies with
// the room. Map and layer therefore still match it afterwards.
void ResetFields(CParticleSystem* s)
{
    // This has to come first: the assignment below overwrites the emitter pointer, and the records
    // would be lost.
    FreeEmitters(s);
    const int32_t handle = s->handle, element = s->elementId;
    const uint8_t destroy = s->destroyAtRoomEnd;
    *s = CParticleSystem();
    s->handle = handle, s->elementId = element, s->destroyAtRoomEnd = destroy;
}

// The layer functions are hooks that may be unset. This and the next two helpers treat an unset
// hook or an absent room as a failure, so their callers need not test for either.
int32_t AddAtDepth(CRoom* room, double depth, int32_t system)
{
    return room && g_ParticleLayers.addAtDepth ? g_ParticleLayers.addAtDepth(room, depth, system) : -1;
}

bool FindElement(CRoom* room, int32_t elementId, ParticleElementPlace* out)
{
    return room && elementId >= 0 && g_ParticleLayers.find && g_ParticleLayers.find(room, elementId, out);
}

// depth may be null when the caller only wants to know whether the layer exists.
bool LayerDepth(CRoom* room, int32_t layerId, int32_t* depth)
{
    return room && g_ParticleLayers.layerDepth && g_ParticleLayers.layerDepth(room, layerId, depth);
}

// A new element bound to the system, placed in the current room at its depth
// (a layer made when none exists); false when it cannot be placed.
bool PlaceAtDepth(CParticleSystem* s, double depth)
{
    s->elementId = AddAtDepth(Particle_CurrentRoom(), depth, s->handle);
    return s->elementId >= 0;
}

// Removes the element from the current room and marks the system as unplaced. The id is cleared
// even when no room or hook is there to remove it.
void DeleteElement(CParticleSystem* s)
{
    if (s->elementId < 0) return;
    CRoom* room = Particle_CurrentRoom();
    if (room && g_ParticleLayers.remove) g_ParticleLayers.remove(room, s->elementId);
    s->elementId = -1;
}

// Drops the handle from the queue by closing up the entries in place. Handles are reused, so an
// entry left behind would move whichever system gets this one next.
void Unqueue(int32_t handle)
{
    int32_t k = 0;
    for (int32_t i = 0; i < s_depthQueue.count; ++i)
        if ((int32_t)s_depthQueue.handles[i] != handle) s_depthQueue.handles[k++] = s_depthQueue.handles[i];
    s_depthQueue.count = k;
}
} // namespace

// Makes the system around an element the caller has already placed, or around none when elementId
// is negative. The handle asked for is only a wish: below the sorted range, already taken or
// impossible to store, it gives way to an automatic one, so callers must use the returned value.
int32_t ParticleSystem_CreateWithElement(int32_t layerId, bool persistent, int32_t elementId, int32_t handle)
{
    void* mem = MemMgr_Alloc(sizeof(CParticleSystem));
    if (!mem) return -1;
    // The memory manager returns raw memory, so the object is constructed in place to get its
    // field defaults.
    auto* s = new (mem) CParticleSystem();
    // A handle the caller names is kept only where the lookup finds it again: in
    // the sorted range and not taken yet.
    bool placed = false;
    if (handle >= kDirectLimit && !ParticleSystem_Get(handle)) placed = AddSorted(s, handle);
    if (!placed && AddAutomatic(s) < 0)
    {
        MemMgr_Free(s);
        return -1;
    }
    // This keeps only handle, element and room-end flag, so the values that belong to this system
    // are set after it.
    ResetFields(s);
    s->destroyAtRoomEnd = persistent ? 0 : 1;
    if (elementId >= 0) s->elementId = elementId;
    if (layerId != -1)
    {
        CRoom* room = Particle_CurrentRoom();
        ParticleElementPlace at;
        int32_t depth = 0;
        // The layer the element really sits on decides the depth. The layer asked for counts only
        // when the element cannot be found in the current room, as when that layer belongs to
        // another room.
        if (FindElement(room, elementId, &at) && at.layerId != -1)
            s->depth = (float)at.layerDepth;
        else if (LayerDepth(room, layerId, &depth))
            s->depth = (float)depth;
    }
    return s->handle;
}

// Places an element, makes the system and ties the two together. Without a current room and with
// layerId -1 the system is still made, just without an element, and ParticleSystem_RoomStart can
// place it later. Returns -1 on failure.
int32_t ParticleSystem_Create(int32_t layerId, bool persistent, int32_t handle)
{
    // The element is placed before the system exists, so it is bound afterwards.
    CRoom* current = Particle_CurrentRoom();
    int32_t e = -1;
    if (layerId == -1)
        e = AddAtDepth(current, 0, -1);
    else
    {
        CRoom* target = g_ParticleLayers.targetRoom ? g_ParticleLayers.targetRoom() : nullptr;
        // A layer named by the caller has to exist in the target room; this also refuses when
        // there is no target room.
        if (!LayerDepth(target, layerId, nullptr)) return -1;
        if (target == current)
        {
            e = g_ParticleLayers.addToLayer ? g_ParticleLayers.addToLayer(target, layerId, -1) : -1;
            // No system exists yet at this point, so there is nothing to undo.
            if (e < 0) return -1;
        }
        else
            e = AddAtDepth(current, 0, -1);
    }
    const int32_t h = ParticleSystem_CreateWithElement(layerId, persistent, e, handle);
    if (e >= 0 && current)
    {
        // The element was placed with handle -1 and learns its system here. If the system could
        // not be made, the element is taken out again, or it would stay in the room without an
        // owner.
        if (h >= 0 && g_ParticleLayers.bind)
            g_ParticleLayers.bind(current, e, h);
        else if (h < 0 && g_ParticleLayers.remove)
            g_ParticleLayers.remove(current, e);
    }
    return h;
}

// The order matters: the reset keeps the element id that DeleteElement needs, the map is searched
// by the handle inside the system, and the memory goes last. Unknown handles are ignored.
void ParticleSystem_Destroy(int32_t handle)
{
    CParticleSystem* s = ParticleSystem_Get(handle);
    if (!s) return;
    ResetFields(s);
    DeleteElement(s);
    Unqueue(handle);
    RemoveFromMap(s);
    MemMgr_Free(s);
}

// Frees all emitters and their particles and restores the default settings under the same handle.
void ParticleSystem_Reset(int32_t handle, bool recreateElement)
{
    CParticleSystem* s = ParticleSystem_Get(handle);
    if (!s) return;
    ResetFields(s);
    if (!recreateElement) return;
    ParticleElementPlace at;
    // An element on a layer of depth 0 already has the depth wanted below, so it stays where it
    // is.
    if (FindElement(Particle_CurrentRoom(), s->elementId, &at) && at.layerId != -1 && at.layerDepth == 0)
        return;
    DeleteElement(s);
    PlaceAtDepth(s, 0);
}

// Declares s and leaves the function when the handle is unknown, so it fits only functions that
// return void, and only once in a scope. The setters below therefore ignore unknown handles
// silently.
#define WITH_SYSTEM(h)                                                                                       \
    CParticleSystem* s = ParticleSystem_Get(h);                                                              \
    if (!s) return

void ParticleSystem_SetDrawOrder(int32_t handle, bool oldToNew)
{
    WITH_SYSTEM(handle);
    s->oldToNew = oldToNew;
}
void ParticleSystem_SetColour(int32_t handle, uint32_t colour, float alpha)
{
    WITH_SYSTEM(handle);
    s->colour = colour, s->alpha = alpha;
}
void ParticleSystem_SetPosition(int32_t handle, float x, float y)
{
    WITH_SYSTEM(handle);
    s->x = x, s->y = y;
}
void ParticleSystem_SetAngle(int32_t handle, float angle)
{
    WITH_SYSTEM(handle);
    s->angle = angle;
}
void ParticleSystem_SetAutomaticUpdate(int32_t handle, bool on)
{
    WITH_SYSTEM(handle);
    s->automaticUpdate = on;
}
void ParticleSystem_SetAutomaticDraw(int32_t handle, bool on)
{
    WITH_SYSTEM(handle);
    s->automaticDraw = on;
}
void ParticleSystem_SetGlobalSpace(int32_t handle, bool on)
{
    WITH_SYSTEM(handle);
    s->globalSpace = on;
}
void ParticleSystem_SetMatrix(int32_t handle, const float matrix[16])
{
    WITH_SYSTEM(handle);
    // Copies the matrix, so the caller's array need not outlive the call.
    memcpy(s->transform.m, matrix, sizeof s->transform.m);
}

// The field changes at once, but the element moves only when ParticleSystem_ApplyDepthChanges
// runs. Setting 10 and then 20 before that leaves one queue entry, and the element goes straight
// to 20.
void ParticleSystem_SetDepth(int32_t handle, float depth)
{
    WITH_SYSTEM(handle);
    s->depth = depth;
    for (int32_t i = 0; i < s_depthQueue.count; ++i)
        if ((int32_t)s_depthQueue.handles[i] == handle) return;
    if (s_depthQueue.count == s_depthQueue.capacity)
    {
        const int32_t cap = s_depthQueue.capacity ? s_depthQueue.capacity * 2 : 32;
        auto* n = (uint32_t*)MemMgr_ReAlloc(s_depthQueue.handles, sizeof(uint32_t) * cap);
        // Without room in the queue the new depth is stored all the same, but no move is scheduled
        // by this call.
        if (!n) return;
        s_depthQueue.handles = n;
        s_depthQueue.capacity = cap;
    }
    s_depthQueue.handles[s_depthQueue.count++] = (uint32_t)handle;
}

// An element is not moved but replaced: the old one is removed and a new one is placed at the
// stored depth. The system's element id therefore changes here.
void ParticleSystem_ApplyDepthChange(int32_t handle)
{
    WITH_SYSTEM(handle);
    DeleteElement(s);
    PlaceAtDepth(s, s->depth);
}

void ParticleSystem_ApplyDepthChanges()
{
    // A change applied may queue nothing new, but read the count each time anyway.
    for (int32_t i = 0; i < s_depthQueue.count; ++i)
        ParticleSystem_ApplyDepthChange((int32_t)s_depthQueue.handles[i]);
    s_depthQueue.count = 0;
}

int32_t ParticleSystem_GetLayer(int32_t handle)
{
    CParticleSystem* s = ParticleSystem_Get(handle);
    ParticleElementPlace at;
    return s && FindElement(Particle_CurrentRoom(), s->elementId, &at) ? at.layerId : -1;
}

// Moves the system onto a layer of the current room and takes over that layer's depth.
void ParticleSystem_SetLayer(int32_t handle, int32_t layerId)
{
    WITH_SYSTEM(handle);
    // From here on the old element is gone, even if the checks below end the call. The system then
    // has element id -1, the state in which ParticleSystem_RoomStart places it.
    DeleteElement(s);
    CRoom* target = g_ParticleLayers.targetRoom ? g_ParticleLayers.targetRoom() : nullptr;
    int32_t depth = 0;
    if (!target || target != Particle_CurrentRoom() || !LayerDepth(target, layerId, &depth)) return;
    const int32_t e =
        g_ParticleLayers.addToLayer ? g_ParticleLayers.addToLayer(target, layerId, s->handle) : -1;
    if (e >= 0)
    {
        s->depth = (float)depth;
        s->elementId = e;
        return;
    }
    // The layer exists but took no element, so the system goes back to a place at its stored
    // depth, which has not been changed.
    PlaceAtDepth(s, s->depth);
}

// Frees the particles and keeps the emitters with their settings, draining ones included.
void ParticleSystem_ClearParticles(int32_t handle)
{
    WITH_SYSTEM(handle);
    for (int32_t i = 0; i < s->emitterCount; ++i)
        if (CParticleEmitter* e = s->emitters[i])
        {
            MemMgr_Free(e->particles);
            e->particles = nullptr;
            // Count and capacity have to go to 0 together with the pointer, because
            // Particle_Reserve decides by the capacity whether to allocate.
            e->particleCount = e->particleCapacity = 0;
        }
}

// Draining emitters count too, since their particles are still there.
int32_t ParticleSystem_CountParticles(int32_t handle)
{
    CParticleSystem* s = ParticleSystem_Get(handle);
    if (!s) return 0;
    int32_t n = 0;
    for (int32_t i = 0; i < s->emitterCount; ++i)
        if (s->emitters[i]) n += s->emitters[i]->particleCount;
    return n;
}

// =============================================================================
// [SECTION] emitters
// =============================================================================

void ParticleEmitter_Init(CParticleEmitter* r)
{
    // Restores the default settings and keeps the two state flags and the particle array. The name
    // pointer is overwritten without being freed, so the caller has to release the name first, as
    // ParticleEmitter_Reset does.
    if (!r) return;
    const uint8_t exists = r->exists, draining = r->draining;
    CParticle* particles = r->particles;
    const int32_t count = r->particleCount, capacity = r->particleCapacity;
    *r = CParticleEmitter();
    r->exists = exists, r->draining = draining;
    r->particles = particles, r->particleCount = count, r->particleCapacity = capacity;
}

// Reuses the first slot whose emitter neither exists nor drains, and adds one at the end when
// there is none. Returns the slot index, or -1 for an unknown system or when memory runs out.
int32_t ParticleEmitter_Create(int32_t handle)
{
    CParticleSystem* s = ParticleSystem_Get(handle);
    if (!s) return -1;
    int32_t slot = 0;
    while (slot < s->emitterCount && s->emitters[slot] &&
           (s->emitters[slot]->exists || s->emitters[slot]->draining))
        ++slot;
    if (slot == s->emitterCount)
    {
        // Only the array of pointers can move here, not the records: an emitter pointer stays
        // good, but a copy of s->emitters does not.
        auto** n = (CParticleEmitter**)MemMgr_ReAlloc(s->emitters, sizeof(CParticleEmitter*) * (slot + 1));
        if (!n) return -1;
        s->emitters = n;
        s->emitters[slot] = nullptr;
        s->emitterCount = s->emitterCapacity = slot + 1;
    }
    if (!s->emitters[slot])
    {
        void* mem = MemMgr_Alloc(sizeof(CParticleEmitter));
        if (!mem) return -1;
        s->emitters[slot] = new (mem) CParticleEmitter();
        s->emitters[slot]->exists = 0;
    }
    CParticleEmitter* e = s->emitters[slot];
    // A reused record keeps its particle array through this call, so the memory of the former
    // emitter serves the new one.
    ParticleEmitter_Init(e);
    e->exists = 1;
    e->draining = 0;
    ++s_emitterCount;
    return slot;
}

// Returns null for a draining emitter as well, so a destroyed emitter can no longer be changed
// through the setters although its record is still in the slot.
CParticleEmitter* ParticleEmitter_Get(int32_t handle, int32_t index)
{
    CParticleSystem* s = ParticleSystem_Get(handle);
    if (!s || index < 0 || index >= s->emitterCount) return nullptr;
    CParticleEmitter* e = s->emitters[index];
    return e && e->exists == 1 ? e : nullptr;
}

// The counterpart of WITH_SYSTEM for emitters: declares e and returns from a void function when
// there is no existing emitter.
#define WITH_EMITTER(h, i)                                                                                   \
    CParticleEmitter* e = ParticleEmitter_Get(h, i);                                                         \
    if (!e) return

// Ends the emitter but not its particles. The draining flag keeps ParticleEmitter_Create from
// giving the slot away while they remain. A second call finds no existing emitter, so the total is
// lowered only once.
void ParticleEmitter_Destroy(int32_t handle, int32_t index)
{
    WITH_EMITTER(handle, index);
    MemMgr_Free(e->name);
    e->name = nullptr;
    e->exists = 0;
    e->draining = 1;
    --s_emitterCount;
}

void ParticleEmitter_DestroyAll(int32_t handle)
{
    WITH_SYSTEM(handle);
    for (int32_t i = s->emitterCount - 1; i >= 0; --i)
        ParticleEmitter_Destroy(handle, i);
}

// Restores the settings of an existing emitter. Its particles live on, because
// ParticleEmitter_Init keeps the array.
void ParticleEmitter_Reset(int32_t handle, int32_t index)
{
    WITH_EMITTER(handle, index);
    MemMgr_Free(e->name);
    e->name = nullptr;
    ParticleEmitter_Init(e);
}

bool ParticleEmitter_Exists(int32_t handle, int32_t index)
{
    return ParticleEmitter_Get(handle, index) != nullptr;
}
void ParticleEmitter_Enable(int32_t handle, int32_t index, bool enabled)
{
    WITH_EMITTER(handle, index);
    e->enabled = enabled;
}
void ParticleEmitter_SetRelative(int32_t handle, int32_t index, bool relative)
{
    WITH_EMITTER(handle, index);
    e->relative = relative;
}
void ParticleEmitter_SetRegion(int32_t handle, int32_t index, float xmin, float xmax, float ymin, float ymax,
                               int32_t shape, int32_t distribution)
{
    WITH_EMITTER(handle, index);
    e->xMin = xmin, e->xMax = xmax, e->yMin = ymin, e->yMax = ymax;
    e->shape = shape, e->distribution = distribution;
}

void ParticleEmitter_Stream(int32_t handle, int32_t index, int32_t type, float number)
{
    CParticleSystem* s = ParticleSystem_Get(handle);
    if (!s)
    {
        g_ConsoleOutput.Output("part_emitter_stream :: particle system does not exist!\n");
        return;
    }
    if (index < 0 || index >= s->emitterCount || !s->emitters[index])
    {
        g_ConsoleOutput.Output("part_emitter_stream :: specified emitter does not exist\n");
        return;
    }
    s->emitters[index]->particleType = type;
    s->emitters[index]->number = number;
}

namespace
{
// Draws a time between the limits, which may come in either order; equal limits give that value
// without a draw. Unit 1 adds a whole number, so 10 and 20 give 10 plus a draw from 10, and other
// units add a fractional one.
double DrawTime(double min, double max, int32_t unit)
{
    const double lo = min < max ? min : max;
    const double span = (min < max ? max : min) - lo;
    if (!(span > 0)) return lo;
    if (unit == 1)
    {
        // Keeps the span inside int32_t before the cast below.
        const double whole = span < 2147483647.0 ? span : 2147483647.0;
        return lo + (double)Random_NextInt((int32_t)whole);
    }
    return lo + Random_NextReal(span);
}
} // namespace

void ParticleEmitter_SetDelay(int32_t handle, int32_t index, double min, double max, int32_t unit)
{
    WITH_EMITTER(handle, index);
    e->delayMin = min, e->delayMax = max, e->delayUnit = unit;
    // The first wait is drawn right away, so new limits take effect now and not after the old wait
    // has run out.
    e->delayRemaining = DrawTime(min, max, unit);
}
void ParticleEmitter_SetInterval(int32_t handle, int32_t index, double min, double max, int32_t unit)
{
    WITH_EMITTER(handle, index);
    e->intervalMin = min, e->intervalMax = max, e->intervalUnit = unit;
    e->intervalRemaining = DrawTime(min, max, unit);
}
void ParticleEmitter_ResetDelay(int32_t handle, int32_t index)
{
    WITH_EMITTER(handle, index);
    e->delayRemaining = DrawTime(e->delayMin, e->delayMax, e->delayUnit);
}
// Only returns the drawn value; storing it in intervalRemaining is left to the caller.
double ParticleEmitter_DrawInterval(CParticleEmitter* e)
{
    return DrawTime(e->intervalMin, e->intervalMax, e->intervalUnit);
}

// Fires once over the emitter's own region, with the type and number from the call and not those
// set by ParticleEmitter_Stream.
void ParticleSystem_EmitterBurst(int32_t handle, int32_t index, int32_t type, float number)
{
    CParticleSystem* s = ParticleSystem_Get(handle);
    WITH_EMITTER(handle, index);
    if (!e->enabled) return;
    // s needs no test of its own, since an emitter was found through the same handle.
    ParticleSystem_EmitRegion(s, e, e->shape, e->distribution, type, e->xMin, e->yMin, e->xMax - e->xMin,
                              e->yMax - e->yMin, number);
}

// =============================================================================
// [SECTION] emission
// =============================================================================

// The array grows to count + more + 100 records when count + more reaches its
// capacity.
int32_t Particle_Reserve(CParticleEmitter* e, int32_t more)
{
    // Returns how many of the wanted particles fit, which can be fewer than asked or 0.
    // particleCount stays as it is and the caller raises it. The array may move, so pointers to
    // particles taken before the call are no longer good.
    if (more <= 0) return 0;
    const int64_t room = (int64_t)PARTICLE_MAX_EMIT - e->particleCount;
    if (more > room)
    {
        // The message appears once per emitter and not for each emission that hits the bound.
        if (!e->boundNoted)
            g_ConsoleOutput.Output("particle emitter :: %d particles is the most one emitter holds, no more are made\n",
                                   (int)PARTICLE_MAX_EMIT);
        e->boundNoted = 1;
        if (room <= 0) return 0;
        more = (int32_t)room;
    }
    const int64_t want = (int64_t)e->particleCount + more;
    // From empty, 20 particles want 20 records and allocate 120. With 20 in use, 99 more need 119
    // and fit, while 100 more need 120, reach the capacity and grow it to 220.
    if (want < e->particleCapacity) return more;
    const int64_t cap = want + 100;
    auto* n = (CParticle*)MemMgr_ReAlloc(e->particles, sizeof(CParticle) * (size_t)cap);
    if (!n) return 0;
    // Only the added records are cleared; those up to the old capacity keep their contents.
    memset(n + e->particleCapacity, 0, sizeof(CParticle) * (size_t)(cap - e->particleCapacity));
    e->particles = n;
    e->particleCapacity = (int32_t)cap;
    return more;
}

// Both signs are bounded, because a negative number stands for a chance and is also cast to
// int32_t. NaN fails both comparisons and counts as too large.
bool Particle_CountTooLarge(double n, const char* what)
{
    if (n <= PARTICLE_MAX_EMIT && n >= -PARTICLE_MAX_EMIT) return false;
    g_ConsoleOutput.Output("%s :: %g particles is more than one emission may make (%g)\n", what, n,
                           PARTICLE_MAX_EMIT);
    return true;
}

namespace
{
// Returns a coordinate from 0 to 1 that is most frequent around 0.5, or with inverse around the
// two ends.
double GaussianCoordinate(bool inverse)
{
    double v, u;
    // Rejection sampling: v is drawn evenly from -3 to 3 and kept with probability exp(-v * v /
    // 2), which leaves a bell curve cut off at three deviations.
    do
    {
        v = (Random_NextReal(1) - 0.5) * 6;
        u = Random_NextReal(1);
    } while (!(u < std::exp(-v * v / 2)));
    if (!inverse) return (v + 3) / 6;
    // Swaps the two halves, so the peak at v = 0 lands on the edges: -0.6 becomes 0.9 and 0.6
    // becomes 0.1.
    return v < 0 ? (v + 6) / 6 : v / 6;
}
} // namespace

void ParticleSystem_EmitRegion(CParticleSystem* s, CParticleEmitter* e, int32_t shape, int32_t distribution,
                               int32_t type, float x, float y, float width, float height, float number)
{
    // Works out how many particles to make, then places them one by one in the region given by a
    // corner, a width and a height.
    if (!s || !e) return;
    // A relative number is a density over the area: 100 on a region of 200 by 200 gives 100 *
    // 40000 * 0.00003 = 120 particles.
    double n = e->relative ? (double)number * width * height * 0.00003 : (double)number;
    if (!std::isfinite(n) || Particle_CountTooLarge(n, "particle emission")) return;
    if (n < 0)
    {
        // A negative number is a chance of one particle: -4 makes one when the draw from 4 is 0,
        // which is about every fourth call.
        const uint32_t k = Random_NextInt((int32_t)-n);
        if (k != 0) return;
        n = 1;
    }
    int32_t count = (int32_t)n;
    // The fraction becomes a chance of one more, so 2.3 makes two particles and in about three of
    // ten calls a third.
    if (n - count > 0 && Random_NextReal(1) <= n - count) ++count;
    if (count <= 0) return;
    count = Particle_Reserve(e, count);
    if (count <= 0) return;
    float ox, oy, ux, uy, vx, vy;
    if (s->globalSpace)
    {
        const float* m = s->transform.m;
        const float px = s->x + x, py = s->y + y;
        // The corner gets the full matrix with its translation, the two edges only the linear
        // part, because they are directions. The loop can then place each point as corner + t *
        // first edge + r * second edge in both cases.
        ox = px * m[0] + py * m[4] + m[12];
        oy = px * m[1] + py * m[5] + m[13];
        ux = m[0] * width, uy = m[1] * width;
        vx = m[4] * height, vy = m[5] * height;
    }
    else
        ox = x, oy = y, ux = width, uy = 0, vx = 0, vy = height;
    for (int32_t made = 0; made < count;)
    {
        double t, r;
        if (distribution == 1 || distribution == 2)
        {
            t = GaussianCoordinate(distribution == 2);
            r = GaussianCoordinate(distribution == 2);
            if (distribution == 2 && shape != 3)
            {
                // With both coordinates pushed to the ends, the points would gather in the
                // corners. Replacing one of them by an even draw spreads them along the four
                // edges. Shape 3 uses a single coordinate and does not need this.
                const double p = Random_NextReal(1), q = Random_NextReal(1);
                if (p < 0.5)
                    t = q;
                else
                    r = q;
            }
        }
        else
        {
            t = Random_NextReal(1);
            r = Random_NextReal(1);
        }
        const double u = t - 0.5, w = r - 0.5;
        // Points outside the ellipse, or outside the diamond on the next line, are drawn again.
        // made rises only for a point that is kept, so the count is still reached.
        if (shape == 1 && u * u + w * w > 0.25) continue;
        if (shape == 2 && std::fabs(u) + std::fabs(w) > 0.5) continue;
        // Equal coordinates put the points on the diagonal from the corner to the opposite one.
        if (shape == 3) r = t;
        // The record's address is taken after this call, because growing the array may move it.
        if (!Particle_Reserve(e, 1)) return;
        CParticle* p = &e->particles[e->particleCount];
        const float px = (float)(ox + t * ux + r * vx), py = (float)(oy + t * uy + r * vy);
        Particle_Init(s, type, p, px, py);
        ++e->particleCount;
        ++made;
    }
}

namespace
{
// The first enabled, existing emitter, or a new one; null when none can be made.
CParticleEmitter* DefaultEmitter(CParticleSystem* s)
{
    for (int32_t i = 0; i < s->emitterCount; ++i)
        if (s->emitters[i] && s->emitters[i]->exists == 1 && s->emitters[i]->enabled == 1)
            return s->emitters[i];
    const int32_t k = ParticleEmitter_Create(s->handle);
    // The array is read again after the creation, which may have moved it.
    return k >= 0 ? s->emitters[k] : nullptr;
}

// number: what the call asks for, then what the emitter has room for.
CParticleEmitter* CreateChecked(int32_t handle, int32_t type, int32_t* number, const char* name)
{
    // The checks come before an emitter is chosen, so a refused call does not create one. A number
    // of 0 or less is refused without a message. When an emitter is returned, its array has room
    // for number more particles.
    CParticleSystem* s = ParticleSystem_Get(handle);
    if (!s)
    {
        g_ConsoleOutput.Output("%s :: particle system does not exist!\n", name);
        return nullptr;
    }
    if (!ParticleType_Exists(type))
    {
        g_ConsoleOutput.Output("%s :: particle type does not exist!\n", name);
        return nullptr;
    }
    if (*number <= 0 || Particle_CountTooLarge(*number, name)) return nullptr;
    CParticleEmitter* e = DefaultEmitter(s);
    if (!e || (*number = Particle_Reserve(e, *number)) <= 0) return nullptr;
    return e;
}
} // namespace

// Puts all particles at the given point. The loop needs no bounds test, since number has already
// been cut to the reserved room.
void Particles_Create(int32_t handle, float x, float y, int32_t type, int32_t number)
{
    CParticleEmitter* e = CreateChecked(handle, type, &number, "part_particles_create");
    if (!e) return;
    CParticleSystem* s = ParticleSystem_Get(handle);
    for (int32_t i = 0; i < number; ++i)
        Particle_Init(s, type, &e->particles[e->particleCount++], x, y);
}

void Particles_CreateColour(int32_t handle, float x, float y, int32_t type, uint32_t colour, int32_t number)
{
    CParticleEmitter* e = CreateChecked(handle, type, &number, "part_particles_create_colour");
    if (!e) return;
    CParticleSystem* s = ParticleSystem_Get(handle);
    for (int32_t i = 0; i < number; ++i)
    {
        CParticle* p = &e->particles[e->particleCount++];
        Particle_Init(s, type, p, x, y);
        // Written after Particle_Init, so that the caller's colour is what the particle ends up
        // with.
        p->colourMode = 0;
        p->colourWords[0] = colour;
        p->colour = colour;
    }
}

// Fires each enabled emitter of the asset once through emitters of the system. Enabled emitters
// already there are used first and further ones are created until there is one for each of the
// asset's.
void Particles_BurstAsset(int32_t handle, float x, float y, int32_t assetIndex)
{
    CParticleSystem* s = ParticleSystem_Get(handle);
    if (!s)
    {
        g_ConsoleOutput.Output("part_particles_burst :: particle system does not exist!\n");
        return;
    }
    const CParticleSystemAsset* a = ParticleSystemAsset_Get(assetIndex);
    if (!a)
    {
        g_ConsoleOutput.Output("part_particles_burst :: particle system asset does not exist!\n");
        return;
    }
    const int32_t n = a->emitterCount;
    // The list holds at most the larger of the two emitter counts, so their sum is enough; the
    // extra entry keeps the size above 0.
    int32_t* listed = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * (size_t)(n + s->emitterCount + 1));
    if (!listed) return;
    int32_t count = 0;
    for (int32_t i = 0; i < s->emitterCount; ++i)
        if (s->emitters[i] && s->emitters[i]->enabled == 1) listed[count++] = i;
    while (count < n)
    {
        const int32_t k = ParticleEmitter_Create(handle);
        if (k < 0) break;
        listed[count++] = k;
    }
    for (int32_t j = 0; j < n && j < count; ++j)
    {
        // The asset's emitters are taken from last to first: with three of them, the first listed
        // emitter gets number 2. A disabled one is skipped but still uses up its place in the
        // list.
        const CParticleEmitter* ea = ParticleEmitterAsset_Get(a->emitters[n - 1 - j]);
        if (!ea || !ea->enabled) continue;
        CParticleEmitter* into = s->emitters[listed[j]];
        // Only the corner is shifted by x and y; the size of the region stays as in the asset.
        ParticleSystem_EmitRegion(s, into, ea->shape, ea->distribution, ea->particleType, ea->xMin + x,
                                  ea->yMin + y, ea->xMax - ea->xMin, ea->yMax - ea->yMin, ea->number);
    }
    MemMgr_Free(listed);
}

// =============================================================================
// [SECTION] life cycle
// =============================================================================

namespace
{
void FreeLayerNames()
{
    for (int32_t i = 0; i < s_layerNameCount; ++i)
        MemMgr_Free(s_layerNames[i]);
    MemMgr_Free(s_layerNames);
    s_layerNames = nullptr;
    s_layerNameCount = 0;
}
// Returns null for null text and when memory runs out. ParticleSystem_RoomStart then places the
// system by depth.
char* CopyText(const char* t)
{
    if (!t) return nullptr;
    const size_t n = strlen(t);
    char* c = (char*)MemMgr_Alloc(n + 1);
    if (c) memcpy(c, t, n + 1);
    return c;
}
} // namespace

// Destroys the systems that end with the room and takes the others off it, noting for each the
// name of its layer so that ParticleSystem_RoomStart can find the layer of that name in the next
// room.
void ParticleSystem_RoomEnd()
{
    FreeLayerNames();
    CRoom* room = Particle_CurrentRoom();
    const int32_t slots = ParticleSystem_IterCount();
    s_layerNames = (char**)MemMgr_Alloc(sizeof(char*) * (size_t)(slots + 1));
    if (!s_layerNames) return;
    s_layerNameCount = slots;
    int32_t out = 0;
    // The count is read anew each time because destroying a sorted system lowers it. Direct slots
    // only turn into holes, so out and i advance together and each name lands at its system's
    // position.
    for (int32_t i = 0; i < ParticleSystem_IterCount();)
    {
        CParticleSystem* s = ParticleSystem_IterAt(i);
        if (!s)
        {
            s_layerNames[out++] = nullptr;
            ++i;
            continue;
        }
        ParticleElementPlace at;
        // A name is kept only for layers that are not dynamic; systems on other layers come back
        // by depth.
        const bool onRoomLayer = FindElement(room, s->elementId, &at) && at.layerId != -1 && !at.layerDynamic;
        if (s->destroyAtRoomEnd)
        {
            if (onRoomLayer)
            {
                // The room's own teardown frees the element.
                if (g_ParticleLayers.bind) g_ParticleLayers.bind(room, s->elementId, -1);
                // With the id cleared, the destruction below leaves the element alone.
                s->elementId = -1;
            }
            const bool sorted = (uint64_t)i >= s_map.directCount;
            ParticleSystem_Destroy(s->handle);
            // A sorted entry's removal shifted the later ones down onto this position.
            if (sorted) continue;
            s_layerNames[out++] = nullptr;
            ++i;
            continue;
        }
        // The name is copied before the element is removed, and as a copy it does not depend on
        // the old room's layer.
        s_layerNames[out++] = onRoomLayer ? CopyText(at.layerName) : nullptr;
        DeleteElement(s);
        ++i;
    }
    // Fewer entries than slots are used when sorted systems were destroyed.
    s_layerNameCount = out;
}

// Places the systems that have no element. Names are matched by position, so the positions have to
// be the same as after ParticleSystem_RoomEnd.
void ParticleSystem_RoomStart()
{
    CRoom* room = Particle_CurrentRoom();
    for (int32_t i = 0; i < ParticleSystem_IterCount(); ++i)
    {
        CParticleSystem* s = ParticleSystem_IterAt(i);
        if (!s || s->elementId != -1 || !room) continue;
        const char* name = i < s_layerNameCount ? s_layerNames[i] : nullptr;
        if (name && g_ParticleLayers.addToNamedLayer)
            s->elementId = g_ParticleLayers.addToNamedLayer(room, name, s->depth, s->handle);
        else
            s->elementId = AddAtDepth(room, s->depth, s->handle);
    }
    // The names serve one room start only; a later start must not match them to other systems.
    FreeLayerNames();
}

// Empties everything for a restart but keeps the depth queue's memory for reuse.
void ParticleSystem_DestroyAll()
{
    // Runs backwards, because removing a sorted system moves only the entries after it, which have
    // already been handled.
    for (int32_t i = ParticleSystem_IterCount() - 1; i >= 0; --i)
        if (CParticleSystem* s = ParticleSystem_IterAt(i)) ParticleSystem_Destroy(s->handle);
    ParticleType_FreeAll();
    // Has to go with the freeing of the type table, or the next effect would use type indexes from
    // before it.
    Effect_ForgetTypes();
    ResetMap();
    s_depthQueue.count = 0;
    FreeLayerNames();
    // The archive's emitter assets own their types: they make them again so that
    // their systems emit what the archive says after a restart.
    ParticleEmitterAssets_RecreateTypes();
}

// Like ParticleSystem_DestroyAll, but for the end of the program: the depth queue's memory and the
// shape textures go too, and the asset types are not made again.
void ParticleSystem_Shutdown()
{
    for (int32_t i = ParticleSystem_IterCount() - 1; i >= 0; --i)
        if (CParticleSystem* s = ParticleSystem_IterAt(i)) ParticleSystem_Destroy(s->handle);
    ParticleType_FreeAll();
    Effect_ForgetTypes();
    // Needs the systems to be gone already, as it frees only the arrays. It allocates a small
    // sorted array again, so the map itself stays usable.
    ResetMap();
    MemMgr_Free(s_depthQueue.handles);
    s_depthQueue = DepthQueue{};
    FreeLayerNames();
    ParticleShapes_FreeTextures();
}
