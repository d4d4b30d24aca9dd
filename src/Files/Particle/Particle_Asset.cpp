// The particle-system asset tables, the PSEM and PSYS readers and the
// instantiation of live systems from an asset (see the header).
#include "Files/Particle/Particle_Asset.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{
// Holds two growable tables of particle emitter and system assets, fills them from archive chunks
// or from calls at run time, and builds live particle systems from them. Systems name their
// emitters by table index, so a freed asset leaves a null slot and the others never move. The
// loaders check a record's bounds before reading it, and each first empties its own table.
// ParticleSystem_Instantiate resolves the indices only when a live system is made, so the two
// chunks can be loaded in either order. A failed load leaves its reason in s_error.
struct Tables
{
    CParticleEmitterAsset** emitters = nullptr;
    int32_t emitterCount = 0;
    CParticleSystemAsset** systems = nullptr;
    int32_t systemCount = 0;
};
Tables s_tables;
char s_error[160];

// Appends one null slot. The new block is held in n first, so a refused allocation leaves the
// array and its count as they were. Because the slot starts null, a caller that fails afterwards
// leaves an empty entry and not a stray pointer.
template <typename T> bool Grow(T**& array, int32_t& count)
{
    auto** n = (T**)MemMgr_ReAlloc(array, sizeof(T*) * (size_t)(count + 1));
    if (!n) return false;
    array = n;
    array[count++] = nullptr;
    return true;
}

// Follows the same rule as Grow: on failure the list and count are unchanged, so the values
// already stored can still be read and freed.
bool AppendInt(int32_t*& list, int32_t& count, int32_t value)
{
    auto* n = (int32_t*)MemMgr_ReAlloc(list, sizeof(int32_t) * (size_t)(count + 1));
    if (!n) return false;
    list = n;
    list[count++] = value;
    return true;
}

char* CopyText(const char* t)
{
    if (!t) return nullptr;
    const size_t n = strlen(t);
    char* c = (char*)MemMgr_Alloc(n + 1);
    if (c) memcpy(c, t, n + 1);
    return c;
}

// Returns false so that a loader can report and leave in one statement. The message stays until
// the next failure; a successful load does not clear it.
bool Fail(const char* what)
{
    snprintf(s_error, sizeof s_error, "Malformed archive: %s", what);
    return false;
}

// The text at an absolute offset, NUL-terminated inside the archive; null for 0.
bool ReadText(const uint8_t* base, uint32_t archiveSize, uint32_t offset, const char** out)
{
    *out = nullptr;
    // Offset 0 means no text and counts as success with a null result, which keeps an unnamed
    // asset apart from a malformed one.
    if (offset == 0) return true;
    if (offset >= archiveSize) return false;
    // The search stops at the end of the archive, so a text whose terminator is missing is refused
    // instead of being read past the end.
    const void* nul = memchr(base + offset, 0, archiveSize - offset);
    if (!nul) return false;
    *out = (const char*)(base + offset);
    return true;
}

// The record offsets of a chunk frame; false when the count does not fit.
bool ReadFrame(const uint8_t* payload, uint32_t size, uint32_t* count)
{
    if (size < 8) return false;
    *count = Words_ReadU32(payload + 4);
    // Dividing the space avoids the overflow that multiplying the count could cause. A chunk of 20
    // bytes has room for (20 - 8) / 4 = 3 offsets.
    return *count <= (size - 8) / 4;
}

// A record inside the archive and, for PSEM and PSYS, inside the chunk itself.
bool RecordFits(const uint8_t* payload, uint32_t size, const uint8_t* base, uint32_t offset, uint32_t length)
{
    // Offsets count from the archive's base, so the chunk's own range is worked out from there.
    // The sums are 64-bit, because a 32-bit offset plus length could wrap and seem to fit. For a
    // chunk at 1000 with 300 bytes, a 236-byte record may start from 1000 up to 1064.
    const uint64_t start = (uint64_t)(payload - base), end = start + size;
    return offset >= start && (uint64_t)offset + length <= end;
}

// The word is read as an integer and its bits are copied into the float; converting the integer's
// value would give a different number.
float F(const uint8_t* r, uint32_t at)
{
    float f;
    uint32_t w = Words_ReadU32(r + at);
    memcpy(&f, &w, 4);
    return f;
}
int32_t I(const uint8_t* r, uint32_t at)
{
    return (int32_t)Words_ReadU32(r + at);
}
uint32_t U(const uint8_t* r, uint32_t at)
{
    return Words_ReadU32(r + at);
}
int32_t Trunc(float v)
{
    // v == v is false for NaN. NaN and values at or beyond two thousand million either way become
    // 0, because converting a float that does not fit an int32_t is undefined. 59.9 gives 59.
    return v == v && v > -2e9f && v < 2e9f ? (int32_t)v : 0;
}

// Declared early because the loaders call them, and defined further down, after the functions they
// use themselves.
void FreeEmitterTable();
void FreeSystemTable();

// Makes a new type and overwrites all its fields with the recipe. A type made earlier from the
// same recipe is not removed.
int32_t MakeType(const CParticleType& recipe)
{
    const int32_t t = ParticleType_Create();
    if (CParticleType* type = ParticleType_Get(t)) *type = recipe;
    return t;
}
} // namespace

const char* ParticleAssets_LoadError()
{
    return s_error;
}

// Slot i of the table matches record i of the chunk, which is what lets system records name
// emitters by number. On failure the emitters read so far stay in the table until it is next
// freed.
bool ParticleEmitterAssets_Load(const uint8_t* payload, uint32_t size, const uint8_t* base,
                                uint32_t archiveSize)
{
    FreeEmitterTable();
    uint32_t n = 0;
    if (!ReadFrame(payload, size, &n)) return Fail("the particle emitter chunk");
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t off = Words_ReadU32(payload + 8 + 4 * i);
        // The slot is added before the offset is tested, so an empty record still takes its place
        // and later indices do not shift.
        if (!Grow(s_tables.emitters, s_tables.emitterCount))
            return Fail("out of memory for particle emitters");
        if (off == 0) continue;
        // 236 bytes covers the last field read below, at 0xE8 with 4 bytes: 232 + 4. After this
        // check the fixed offsets need no tests of their own.
        if (!RecordFits(payload, size, base, off, 236)) return Fail("a particle emitter record");
        const uint8_t* r = base + off;
        const char* name = nullptr;
        if (!ReadText(base, archiveSize, U(r, 0x00), &name)) return Fail("a particle emitter name");
        void* mem = MemMgr_Alloc(sizeof(CParticleEmitterAsset));
        if (!mem) return Fail("out of memory for particle emitters");
        auto* e = new (mem) CParticleEmitterAsset();
        // Zero-filled as the archive leaves it, not the emitter defaults.
        e->exists = 0, e->enabled = 0, e->mode = 0, e->delayUnit = 0, e->intervalUnit = 0;
        e->fromArchive = true;
        e->name = CopyText(name);
        e->enabled = U(r, 0x04) != 0;
        e->mode = I(r, 0x08);
        e->number = F(r, 0x0C);
        e->relative = U(r, 0x10) != 0;
        e->delayMin = F(r, 0x14), e->delayMax = F(r, 0x18), e->delayUnit = I(r, 0x1C);
        e->intervalMin = F(r, 0x20), e->intervalMax = F(r, 0x24), e->intervalUnit = I(r, 0x28);
        e->distribution = I(r, 0x2C);
        e->shape = I(r, 0x30);
        const float cx = F(r, 0x34), cy = F(r, 0x38), w = F(r, 0x3C), h = F(r, 0x40);
        // The record gives a centre and a size, while the emitter keeps edges: centre 100 with
        // width 40 becomes 80 to 120.
        e->xMin = cx - w / 2, e->xMax = cx + w / 2, e->yMin = cy - h / 2, e->yMax = cy + h / 2;
        CParticleType& t = e->recipe;
        t.sprite = I(r, 0x48);
        t.shape = I(r, 0x4C);
        t.subimage = Trunc(F(r, 0x50));
        t.animate = U(r, 0x54) != 0, t.stretch = U(r, 0x58) != 0, t.randomImage = U(r, 0x5C) != 0;
        t.colourMode = 2;
        for (int k = 0; k < 3; ++k)
            t.colour[k] = U(r, 0x60 + 4 * k);
        // The top byte of each colour word holds its alpha, so 0x80 there gives 128 / 255, about
        // 0.5. The word in t.colour keeps that byte as well.
        t.alpha1 = (float)(U(r, 0x60) >> 24) / 255.0f;
        t.alpha2 = (float)(U(r, 0x64) >> 24) / 255.0f;
        t.alpha3 = (float)(U(r, 0x68) >> 24) / 255.0f;
        t.additive = U(r, 0x6C) != 0;
        t.lifeMin = Trunc(F(r, 0x70)), t.lifeMax = Trunc(F(r, 0x74));
        t.xScale = F(r, 0x78), t.yScale = F(r, 0x7C);
        t.sizeXMin = F(r, 0x80), t.sizeXMax = F(r, 0x84), t.sizeYMin = F(r, 0x88), t.sizeYMax = F(r, 0x8C);
        t.sizeXIncr = F(r, 0x90), t.sizeYIncr = F(r, 0x94), t.sizeXWiggle = F(r, 0x98),
        t.sizeYWiggle = F(r, 0x9C);
        t.speedMin = F(r, 0xA0), t.speedMax = F(r, 0xA4), t.speedIncr = F(r, 0xA8),
        t.speedWiggle = F(r, 0xAC);
        t.gravAmount = F(r, 0xB0), t.gravDir = F(r, 0xB4);
        t.dirMin = F(r, 0xB8), t.dirMax = F(r, 0xBC), t.dirIncr = F(r, 0xC0), t.dirWiggle = F(r, 0xC4);
        t.angMin = F(r, 0xC8), t.angMax = F(r, 0xCC), t.angIncr = F(r, 0xD0), t.angWiggle = F(r, 0xD4);
        t.angRelative = U(r, 0xD8) != 0;
        t.deathType = I(r, 0xDC), t.deathNumber = I(r, 0xE0), t.stepType = I(r, 0xE4),
        t.stepNumber = I(r, 0xE8);
        // Counts past what one emission may make spawn nothing (said at the load).
        if (!std::isfinite(e->number) || Particle_CountTooLarge(e->number, "particle emitter asset")) e->number = 0;
        // Only positive counts are tested against the limit; zero and negative ones stay as read.
        if (t.deathNumber > 0 && Particle_CountTooLarge(t.deathNumber, "particle emitter asset death"))
            t.deathNumber = 0;
        if (t.stepNumber > 0 && Particle_CountTooLarge(t.stepNumber, "particle emitter asset step"))
            t.stepNumber = 0;
        // Must follow the count limits above: t refers to e->recipe, so the live type and those
        // ParticleEmitterAssets_RecreateTypes makes later carry the limited counts.
        e->particleType = MakeType(t);
        // The asset enters the table only when complete. Until then its slot is null, so a failure
        // on the way leaves an empty entry.
        s_tables.emitters[s_tables.emitterCount - 1] = e;
    }
    return true;
}

// Keeps slot i equal to record i, as the emitter loader does: an empty record grows the table
// here, and a filled one grows it inside ParticleSystemAsset_Create.
bool ParticleSystemAssets_Load(const uint8_t* payload, uint32_t size, const uint8_t* base,
                               uint32_t archiveSize)
{
    FreeSystemTable();
    uint32_t n = 0;
    if (!ReadFrame(payload, size, &n)) return Fail("the particle system chunk");
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t off = Words_ReadU32(payload + 8 + 4 * i);
        if (off == 0)
        {
            if (!Grow(s_tables.systems, s_tables.systemCount))
                return Fail("out of memory for particle systems");
            continue;
        }
        if (!RecordFits(payload, size, base, off, 24)) return Fail("a particle system record");
        const uint8_t* r = base + off;
        const uint32_t m = U(r, 0x14);
        const uint64_t end = (uint64_t)(payload - base) + size;
        // RecordFits has already shown that 24 bytes follow off, so the subtraction cannot go
        // below zero. With 40 bytes left in the chunk the list may hold (40 - 24) / 4 = 4
        // emitters.
        if (m > (end - off - 24) / 4) return Fail("a particle system's emitter list");
        const char* name = nullptr;
        if (!ReadText(base, archiveSize, U(r, 0), &name)) return Fail("a particle system name");
        CParticleSystemAsset* a = ParticleSystemAsset_Create();
        if (!a) return Fail("out of memory for particle systems");
        a->name = CopyText(name);
        a->originX = I(r, 0x04), a->originY = I(r, 0x08);
        a->oldOnTop = U(r, 0x0C);
        a->globalSpace = U(r, 0x10) != 0;
        // Emitter numbers are stored unchecked and in file order; ParticleSystem_Instantiate skips
        // those that lead to no asset.
        for (uint32_t k = 0; k < m; ++k)
            if (!AppendInt(a->emitters, a->emitterCount, I(r, 0x18 + 4 * k)))
                return Fail("out of memory for particle systems");
    }
    return true;
}

// Call this only after the type table has been emptied. The old types are not destroyed here, so
// an earlier call would leave them beside the new ones. Emitters from ParticleEmitterAsset_New
// have fromArchive false and keep their type index.
void ParticleEmitterAssets_RecreateTypes()
{
    for (int32_t i = 0; i < s_tables.emitterCount; ++i)
        if (CParticleEmitterAsset* e = s_tables.emitters[i])
            if (e->fromArchive) e->particleType = MakeType(e->recipe);
}

// Null stands for an index out of range as well as for an empty slot.
CParticleSystemAsset* ParticleSystemAsset_Get(int32_t index)
{
    return index >= 0 && index < s_tables.systemCount ? s_tables.systems[index] : nullptr;
}
bool ParticleSystemAsset_Exists(int32_t index)
{
    return ParticleSystemAsset_Get(index) != nullptr;
}
// Counts slots, empty ones included, so it is the upper bound for a walk by index and not the
// number of existing assets.
int32_t ParticleSystemAsset_Count()
{
    return s_tables.systemCount;
}
CParticleEmitterAsset* ParticleEmitterAsset_Get(int32_t index)
{
    return index >= 0 && index < s_tables.emitterCount ? s_tables.emitters[index] : nullptr;
}
int32_t ParticleEmitterAsset_Count()
{
    return s_tables.emitterCount;
}

CParticleSystemAsset* ParticleSystemAsset_Create()
{
    if (!Grow(s_tables.systems, s_tables.systemCount)) return nullptr;
    void* mem = MemMgr_Alloc(sizeof(CParticleSystemAsset));
    if (!mem)
    {
        // Takes back the slot Grow has just added, so a failed call leaves the count as it was and
        // does not use up an index.
        --s_tables.systemCount;
        return nullptr;
    }
    auto* a = new (mem) CParticleSystemAsset();
    // The asset records its own slot, which ParticleSystemAsset_Destroy uses to clear the table
    // entry and live systems keep as assetIndex.
    a->index = s_tables.systemCount - 1;
    s_tables.systems[a->index] = a;
    return a;
}

int32_t ParticleEmitterAsset_New()
{
    int32_t slot = 0;
    // Reuses the lowest empty slot: with slots 0 and 2 taken, the new emitter gets 1. Slots left
    // empty by the archive count as free too.
    while (slot < s_tables.emitterCount && s_tables.emitters[slot])
        ++slot;
    if (slot == s_tables.emitterCount && !Grow(s_tables.emitters, s_tables.emitterCount)) return -1;
    void* mem = MemMgr_Alloc(sizeof(CParticleEmitterAsset));
    if (!mem) return -1;
    auto* e = new (mem) CParticleEmitterAsset();
    ParticleEmitter_Init(e);
    // Set after ParticleEmitter_Init so that it holds whatever that call wrote.
    e->exists = 0;
    s_tables.emitters[slot] = e;
    return slot;
}

// The slot is cleared but not removed, so the indices held by system assets still point at the
// right emitters. The emitter's particle type is left alone.
void ParticleEmitterAsset_Free(int32_t index)
{
    CParticleEmitterAsset* e = ParticleEmitterAsset_Get(index);
    if (!e) return;
    MemMgr_Free(e->name);
    MemMgr_Free(e->particles);
    // The object was built with placement new in MemMgr memory, so its destructor is called by
    // hand and the block goes back to MemMgr_Free, not to delete.
    e->~CParticleEmitterAsset();
    MemMgr_Free(e);
    s_tables.emitters[index] = nullptr;
}

// An owned emitter goes into both lists: emitters decides what a live system contains, and
// ownedEmitters what ParticleSystemAsset_Destroy frees. Pass owned as false for an emitter that
// other systems share.
bool ParticleSystemAsset_AddEmitter(CParticleSystemAsset* a, int32_t emitterIndex, bool owned)
{
    if (!a || !AppendInt(a->emitters, a->emitterCount, emitterIndex)) return false;
    return !owned || AppendInt(a->ownedEmitters, a->ownedEmitterCount, emitterIndex);
}
bool ParticleSystemAsset_AddOwnedType(CParticleSystemAsset* a, int32_t type)
{
    return a && AppendInt(a->ownedTypes, a->ownedTypeCount, type);
}

void ParticleSystemAsset_Destroy(CParticleSystemAsset* a)
{
    if (!a) return;
    MemMgr_Free(a->name);
    // The slot is cleared only if it still holds this very asset, so another asset's entry is
    // never wiped.
    if (a->index >= 0 && a->index < s_tables.systemCount && s_tables.systems[a->index] == a)
        s_tables.systems[a->index] = nullptr;
    // Only owned emitters and types are freed; shared ones named in a->emitters stay in their
    // table.
    for (int32_t i = 0; i < a->ownedEmitterCount; ++i)
        ParticleEmitterAsset_Free(a->ownedEmitters[i]);
    for (int32_t i = 0; i < a->ownedTypeCount; ++i)
    {
        ParticleType_Clear(a->ownedTypes[i]);
        ParticleType_Destroy(a->ownedTypes[i]);
    }
    MemMgr_Free(a->ownedEmitters);
    MemMgr_Free(a->ownedTypes);
    MemMgr_Free(a->emitters);
    a->~CParticleSystemAsset();
    MemMgr_Free(a);
}

namespace
{
void FreeSystemTable()
{
    // ParticleSystemAsset_Destroy clears a slot without changing the count, so this walk by index
    // is not disturbed while assets go.
    for (int32_t i = 0; i < s_tables.systemCount; ++i)
        if (CParticleSystemAsset* a = s_tables.systems[i])
        {
            // The types and emitters go with their own tables; only the records here.
            a->ownedTypeCount = a->ownedEmitterCount = 0;
            ParticleSystemAsset_Destroy(a);
        }
    MemMgr_Free(s_tables.systems);
    s_tables.systems = nullptr;
    s_tables.systemCount = 0;
}
void FreeEmitterTable()
{
    for (int32_t i = 0; i < s_tables.emitterCount; ++i)
        ParticleEmitterAsset_Free(i);
    MemMgr_Free(s_tables.emitters);
    s_tables.emitters = nullptr;
    s_tables.emitterCount = 0;
}
} // namespace

void ParticleAssets_FreeAll()
{
    // No emitter is freed twice, because FreeSystemTable sets the owned counts to zero before it
    // destroys each system.
    FreeSystemTable();
    FreeEmitterTable();
}

// The comparison is case-sensitive and the lowest index wins when names repeat. Empty slots and
// unnamed assets are passed over.
int32_t ParticleSystemAsset_FindByName(const char* name)
{
    if (!name) return -1;
    for (int32_t i = 0; i < s_tables.systemCount; ++i)
        if (s_tables.systems[i] && s_tables.systems[i]->name && strcmp(s_tables.systems[i]->name, name) == 0)
            return i;
    return -1;
}
// The pointer belongs to the asset and ends with it. Null can mean either no asset or an asset
// without a name.
const char* ParticleSystemAsset_GetName(int32_t index)
{
    const CParticleSystemAsset* a = ParticleSystemAsset_Get(index);
    return a ? a->name : nullptr;
}

int32_t ParticleSystem_Instantiate(const CParticleSystemAsset* asset, int32_t layerId, bool persistent,
                                   const ParticleElementSeat* element, int32_t handle)
{
    if (!asset) return -1;
    // With an element, layerId is not used and the depth is taken from the element's layer below.
    const int32_t h = element ? ParticleSystem_CreateWithElement(-1, persistent, element->elementId, handle)
                              : ParticleSystem_Create(layerId, persistent, handle);
    CParticleSystem* s = ParticleSystem_Get(h);
    if (!s) return -1;
    if (element) s->depth = element->layerDepth;
    s->assetIndex = asset->index;
    s->originX = (float)asset->originX, s->originY = (float)asset->originY;
    // The flag is reversed: oldOnTop 0 gives oldToNew 1, and any other value gives 0.
    s->oldToNew = asset->oldOnTop == 0 ? 1 : 0;
    s->globalSpace = asset->globalSpace;
    // The list is walked from its end, so emitters { 7, 3 } are created as 3, then 7. An emitter
    // that cannot be found or created is skipped, and the system is still returned.
    for (int32_t k = asset->emitterCount - 1; k >= 0; --k)
    {
        const CParticleEmitterAsset* a = ParticleEmitterAsset_Get(asset->emitters[k]);
        if (!a) continue;
        const int32_t i = ParticleEmitter_Create(h);
        CParticleEmitter* e = ParticleEmitter_Get(h, i);
        if (!e) continue;
        // The live emitter gets its own copy, so freeing the asset's name does not affect it. The
        // particle type, in contrast, is shared by index.
        if (a->name) e->name = CopyText(a->name);
        e->enabled = a->enabled, e->mode = a->mode, e->number = a->number, e->relative = a->relative;
        e->xMin = a->xMin, e->xMax = a->xMax, e->yMin = a->yMin, e->yMax = a->yMax;
        e->distribution = a->distribution, e->shape = a->shape, e->particleType = a->particleType;
        // Delay and interval go through their setters, and before the burst test below, which
        // reads delayRemaining.
        ParticleEmitter_SetDelay(h, i, a->delayMin, a->delayMax, a->delayUnit);
        ParticleEmitter_SetInterval(h, i, a->intervalMin, a->intervalMax, a->intervalUnit);
        // A disabled emitter is fully set up but emits nothing here.
        if (!a->enabled) continue;
        // Mode 0 starts a stream at once, whatever the delay. Other modes burst now only if no
        // delay remains; otherwise no burst is made here.
        if (a->mode == 0)
            ParticleEmitter_Stream(h, i, a->particleType, a->number);
        else if (e->delayRemaining <= 0)
            ParticleSystem_EmitterBurst(h, i, a->particleType, a->number);
    }
    return h;
}
