// Particle systems and their emitters: the handle map, the systems as layer
// elements (kind 6), the emitter slots (free, existing or draining), region
// emission, the room's start and end, the per-step update and the drawing.
//
// Handles below 0x800000 index the direct table (automatic handles, first empty
// slot or one appended); larger ones, given by a room's particle element, sit in
// a list sorted by handle with a one-entry cache. Iteration visits the direct
// table, then the sorted list.
//
// An emitter's particles live in a pooled array of records, oldest first; dead
// ones are compacted away at the end of each age pass by copying, and arrays grow
// with 100 records of slack. A destroyed emitter keeps drawing and moving its
// particles (draining) and its slot is reused only once they are gone.
//
// What the particle code needs from the frame above it (the current room and its
// size, the last frame's length, the frames counted in the last second) comes
// through g_ParticleWorld, filled in by the builtins' floor before main; the
// system's element on its layer is reached through g_ParticleLayers, filled in by
// the layers above.
//
// Options: none. Main thread only.
#pragma once
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Particle/Particle_Type.h"

#include <cstdint>

struct CRoom;
class CTexture;

struct CParticleEmitter
{
    int32_t particleCapacity = 0;
    CParticle* particles = nullptr;
    int32_t particleCount = 0;
    uint8_t exists = 1;
    uint8_t draining = 0;
    char* name = nullptr; // owned
    uint8_t enabled = 1;
    int32_t mode = -1; // 0 stream, 1 burst, -1 script emitter
    float number = 0;
    uint8_t relative = 0;
    double delayMin = 0, delayMax = 0, delayRemaining = 0;
    int32_t delayUnit = 1; // 0 seconds, 1 frames
    double intervalMin = 0, intervalMax = 0, intervalRemaining = 0;
    int32_t intervalUnit = 1;
    float xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    int32_t distribution = 0; // 0 linear, 1 gaussian, 2 inverse gaussian
    int32_t shape = 0;        // 0 rectangle, 1 ellipse, 2 diamond, 3 line
    int32_t particleType = 0;
    uint8_t boundNoted = 0; // the emitter's bound was met (said once)
};

struct CParticleSystem
{
    int32_t handle = -1;
    int32_t assetIndex = -1;
    int32_t emitterCapacity = 0;
    CParticleEmitter** emitters = nullptr;
    int32_t emitterCount = 0;
    uint8_t oldToNew = 1;
    float depth = 0;
    float originX = 0, originY = 0;
    float x = 0, y = 0;
    uint8_t automaticUpdate = 1, automaticDraw = 1;
    uint32_t colour = 0xFFFFFF;
    float alpha = 1;
    float angle = 0;
    uint8_t globalSpace = 0;
    Matrix4 transform = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    int32_t elementId = -1;
    uint8_t destroyAtRoomEnd = 0;
};

struct ParticleWorld
{
    CRoom* (*currentRoom)() = nullptr;
    int64_t (*deltaMicros)() = nullptr;      // the last frame's length
    int32_t (*framesLastSecond)() = nullptr; // frames counted in the last whole second
    bool (*roomSize)(const CRoom* room, int32_t* width, int32_t* height) = nullptr;
};
extern ParticleWorld g_ParticleWorld;
CRoom* Particle_CurrentRoom();

// Where a system's element sits: its layer and the element's own transform.
struct ParticleElementPlace
{
    int32_t layerId = -1; // -1: on no layer
    int32_t layerDepth = 0;
    bool layerDynamic = false;
    const char* layerName = nullptr; // the layer's, valid until the layer changes
    float x = 0, y = 0, xscale = 1, yscale = 1, angle = 0;
};

// A system's element on a layer, for the layers above to make, find and take away
// (Files/Layer/Layer_Particles.cpp fills this in before main). The add entries give
// the new element's id, -1 when it cannot be placed; empty, no system has an element.
struct ParticleLayers
{
    // On the room's dynamic layer of the depth (truncated), made when none.
    int32_t (*addAtDepth)(CRoom* room, double depth, int32_t system) = nullptr;
    // On the room's layer of that id.
    int32_t (*addToLayer)(CRoom* room, int32_t layerId, int32_t system) = nullptr;
    // On the room's layer of that name (a room layer made at the depth when none),
    // else as addAtDepth places it.
    int32_t (*addToNamedLayer)(CRoom* room, const char* name, double depth, int32_t system) = nullptr;
    // The particle element of that id in the room; false when there is none.
    bool (*find)(CRoom* room, int32_t elementId, ParticleElementPlace* out) = nullptr;
    // Sets the system a particle element draws (-1: none).
    void (*bind)(CRoom* room, int32_t elementId, int32_t system) = nullptr;
    // A particle element let go of its system and deleted, a dynamic layer left empty with it.
    void (*remove)(CRoom* room, int32_t elementId) = nullptr;
    // The depth of the room's layer of that id; false when there is none.
    bool (*layerDepth)(CRoom* room, int32_t layerId, int32_t* depth) = nullptr;
    CRoom* (*targetRoom)() = nullptr; // the room the layer builtins act on
};
extern ParticleLayers g_ParticleLayers;

// Most particles one emission, one script call or one particle's step or death
// may ask for, and most particles one emitter holds. A larger number is refused
// with a message; a spawn that would take an emitter past the bound (particles
// whose steps and deaths spawn more compound) makes what fits, and the emitter
// says so once.
inline constexpr double PARTICLE_MAX_EMIT = 1000000;
// True (after the message "what :: N particles is more than one emission may make")
// when n is past the bound either way.
bool Particle_CountTooLarge(double n, const char* what);
// Room for up to `more` particles after the emitter's count: how many it took
// (fewer once the emitter's bound is near, 0 when memory is refused).
int32_t Particle_Reserve(CParticleEmitter* e, int32_t more);

// ---- systems ----------------------------------------------------------------------------
int32_t ParticleSystem_Create(int32_t layerId, bool persistent, int32_t handle);
// A system bound to the element of that id (-1: none), whose own system the caller
// then sets; with layerId != -1 it takes the depth of the element's layer, or else
// of the current room's layer of that id.
int32_t ParticleSystem_CreateWithElement(int32_t layerId, bool persistent, int32_t elementId, int32_t handle);
CParticleSystem* ParticleSystem_Get(int32_t handle);
bool ParticleSystem_Exists(int32_t handle);
bool ParticleSystem_IsValid(int32_t handle); // for the handle checks
void ParticleSystem_Destroy(int32_t handle);
void ParticleSystem_Reset(int32_t handle, bool recreateElement);
void ParticleSystem_SetDrawOrder(int32_t handle, bool oldToNew);
void ParticleSystem_SetColour(int32_t handle, uint32_t colour, float alpha);
void ParticleSystem_SetPosition(int32_t handle, float x, float y);
void ParticleSystem_SetAngle(int32_t handle, float angle);
void ParticleSystem_SetAutomaticUpdate(int32_t handle, bool on);
void ParticleSystem_SetAutomaticDraw(int32_t handle, bool on);
void ParticleSystem_SetGlobalSpace(int32_t handle, bool on);
void ParticleSystem_SetMatrix(int32_t handle, const float matrix[16]);
void ParticleSystem_SetDepth(int32_t handle, float depth);
// The pending-changes step: each queued system moves to a layer of its depth.
void ParticleSystem_ApplyDepthChanges();
void ParticleSystem_ApplyDepthChange(int32_t handle);
int32_t ParticleSystem_GetLayer(int32_t handle);
void ParticleSystem_SetLayer(int32_t handle, int32_t layerId);
void ParticleSystem_ClearParticles(int32_t handle);
int32_t ParticleSystem_CountParticles(int32_t handle);
int32_t ParticleSystem_SlotCount();
int32_t ParticleSystem_GetLastLive(int32_t* last, int32_t* count);
// Existing emitters over all systems.
int32_t ParticleEmitter_GlobalCount();

// ---- emitters -----------------------------------------------------------------------------
int32_t ParticleEmitter_Create(int32_t handle);
void ParticleEmitter_Destroy(int32_t handle, int32_t index);
void ParticleEmitter_DestroyAll(int32_t handle);
void ParticleEmitter_Reset(int32_t handle, int32_t index);
void ParticleEmitter_Init(CParticleEmitter* record);
bool ParticleEmitter_Exists(int32_t handle, int32_t index);
CParticleEmitter* ParticleEmitter_Get(int32_t handle, int32_t index); // existing only
void ParticleEmitter_Enable(int32_t handle, int32_t index, bool enabled);
void ParticleEmitter_SetRelative(int32_t handle, int32_t index, bool relative);
void ParticleEmitter_SetRegion(int32_t handle, int32_t index, float xmin, float xmax, float ymin, float ymax,
                               int32_t shape, int32_t distribution);
void ParticleEmitter_Stream(int32_t handle, int32_t index, int32_t type, float number);
void ParticleEmitter_SetDelay(int32_t handle, int32_t index, double min, double max, int32_t unit);
void ParticleEmitter_SetInterval(int32_t handle, int32_t index, double min, double max, int32_t unit);
void ParticleEmitter_ResetDelay(int32_t handle, int32_t index);
void ParticleSystem_EmitterBurst(int32_t handle, int32_t index, int32_t type, float number);
void ParticleSystem_EmitRegion(CParticleSystem* system, CParticleEmitter* emitter, int32_t shape,
                               int32_t distribution, int32_t type, float x, float y, float width,
                               float height, float number);

// ---- particles without an emitter of the script's choosing ----------------------------------
void Particles_Create(int32_t handle, float x, float y, int32_t type, int32_t number);
void Particles_CreateColour(int32_t handle, float x, float y, int32_t type, uint32_t colour, int32_t number);
void Particles_BurstAsset(int32_t handle, float x, float y, int32_t assetIndex);

// ---- life cycle -----------------------------------------------------------------------------
void ParticleSystem_RoomEnd();
void ParticleSystem_RoomStart();
// Global initialisation (and relaunch): types, systems and the map go; the
// archive's emitter assets make their types again.
void ParticleSystem_DestroyAll();
void ParticleSystem_Shutdown();

// ---- update and drawing (Particle_Update.cpp) -----------------------------------------------
void ParticleSystem_UpdateAll();
void ParticleSystem_Update(int32_t handle);
void ParticleSystem_Draw(int32_t handle, uint32_t colour, float alpha);
// part_system_drawit: the system transform times the world matrix, white, alpha 1.
void ParticleSystem_DrawIt(int32_t handle);
// The layer drawing of a kind-6 element: the system it draws, its blend and alpha.
void ParticleSystem_DrawElement(int32_t system, int32_t blend, float alpha);
void ParticleShapes_CreateTextures();
void ParticleShapes_FreeTextures();
void ParticleShapes_LoadOverrides();
CTexture* ParticleShapes_Texture(int32_t slot);
// Iteration in map order (direct table, then sorted list); for tests and tools.
int32_t ParticleSystem_IterCount();
CParticleSystem* ParticleSystem_IterAt(int32_t i);
