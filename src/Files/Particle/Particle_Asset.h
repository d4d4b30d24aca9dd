// Particle-system assets: the PSEM chunk's emitters (each with the particle type
// it emits) and the PSYS chunk's systems (lists of emitters with an origin and
// flags), their two tables, the assets scripts add, and live systems made from
// an asset.
//
// Chunk frame (both): u32 unused, u32 count n, n u32 absolute record offsets (0:
// an empty slot). PSEM records are 236 bytes; a PSYS record is 24 bytes and its
// emitter list. Counts, offsets and lists are checked against the chunk and the
// archive; an emitter index outside the table is skipped when a system is made.
//
// The archive's emitter assets own their particle types: each keeps the recipe
// it was read with and makes its type again after the type table is emptied
// (ParticleSystem_DestroyAll), so its index never names a stranger's type.
//
// Options: none. Main thread only.
#pragma once
#include "Files/Particle/Particle_System.h"

#include <cstdint>

struct CParticleEmitterAsset : CParticleEmitter
{
    bool fromArchive = false;
    CParticleType recipe; // the type as the archive describes it (archive assets only)
};

struct CParticleSystemAsset
{
    char* name = nullptr; // owned
    int32_t originX = 0, originY = 0;
    uint32_t oldOnTop = 0;
    uint8_t globalSpace = 0;
    int32_t* ownedEmitters = nullptr;
    int32_t ownedEmitterCount = 0;
    int32_t* ownedTypes = nullptr;
    int32_t ownedTypeCount = 0;
    int32_t index = -1;
    int32_t* emitters = nullptr;
    int32_t emitterCount = 0;
};

bool ParticleEmitterAssets_Load(const uint8_t* payload, uint32_t size, const uint8_t* base,
                                uint32_t archiveSize);
bool ParticleSystemAssets_Load(const uint8_t* payload, uint32_t size, const uint8_t* base,
                               uint32_t archiveSize);
const char* ParticleAssets_LoadError();
void ParticleEmitterAssets_RecreateTypes();
// Empties both tables (unload).
void ParticleAssets_FreeAll();

CParticleSystemAsset* ParticleSystemAsset_Get(int32_t index);
bool ParticleSystemAsset_Exists(int32_t index);
int32_t ParticleSystemAsset_Count();
CParticleEmitterAsset* ParticleEmitterAsset_Get(int32_t index);
int32_t ParticleEmitterAsset_Count();
// A new empty asset appended to the table; null when memory is refused.
CParticleSystemAsset* ParticleSystemAsset_Create();
// A new emitter asset with the emitter defaults in the first empty slot (or
// appended); its index, -1 when memory is refused.
int32_t ParticleEmitterAsset_New();
void ParticleEmitterAsset_Free(int32_t index);
bool ParticleSystemAsset_AddEmitter(CParticleSystemAsset* asset, int32_t emitterIndex, bool owned);
bool ParticleSystemAsset_AddOwnedType(CParticleSystemAsset* asset, int32_t type);
void ParticleSystemAsset_Destroy(CParticleSystemAsset* asset);
int32_t ParticleSystemAsset_FindByName(const char* name);
const char* ParticleSystemAsset_GetName(int32_t index);

// A room's particle element a system is made for: the element's id and its layer's depth.
struct ParticleElementSeat
{
    int32_t elementId = -1;
    float layerDepth = 0;
};
// A system made from the asset: bound to the element when one is given (whose own
// system the caller then sets), else placed as ParticleSystem_Create places it.
int32_t ParticleSystem_Instantiate(const CParticleSystemAsset* asset, int32_t layerId, bool persistent,
                                   const ParticleElementSeat* element, int32_t handle);
