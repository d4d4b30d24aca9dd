// Layer effects: the registry of effect descriptions by name, the fx structs
// that games and layers hold, the filter host that draws a layer (or all drawn
// before it) through a game's shader, the pool of temporary surfaces, and the
// per-frame effects pass.
//
// A filter (kind 1) is hosted by a FilterHost (object kind 21) over the shader
// "<name>_shader"; an effect (kind 2) by the struct its script constructs. An
// fx struct (object kind 22) holds the host and the description; the host's
// members are the parameters and "lfAffectsSingleLayerOnly". Layers share the
// fx struct they are given: changing its parameters changes the layer.
//
// Drawing: around a layer whose fx is enabled this frame, the layer code calls
// the host's "layer_begin" and "layer_end". A filter in single-layer mode draws
// the layer into a temporary surface at layer_begin and composites it, filtered
// and premultiplied, at layer_end; in full-target mode layer_end filters the
// whole current target. A thrown error between the two leaves the target stack
// balanced (Effect_AbandonLayer).
//
// Options: none.
#pragma once
#include "Files/Code/Code_Object.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Platform/Hash.h"

#include <cstdint>

struct EffectInfo;
struct CShader;
struct CRoom;
struct CLayer;
class CInstance;

inline constexpr int32_t OBJK_FilterHost = 21, OBJK_FxStruct = 22;

class FilterHost : public CScriptObject
{
  public:
    FilterHost(CShader* shader, EffectInfo* info);
    ~FilterHost() override;
    void Free(int32_t mode) override;
    void FreeOnWorker(int32_t mode, GCWorkerLists* lists) override;

    void ResolveUniforms();
    void ResolveParameters();
    void LayerBegin();
    void LayerEnd();
    // Draws source through the shader with the built-in uniforms and parameters.
    void FilterInto(int32_t source, int32_t w, int32_t h, bool single);
    // The target and states layer_begin set, given back without drawing.
    void Abandon();

    CShader* shader = nullptr;
    EffectInfo* info = nullptr;
    int32_t tempSurface = -1;
    int64_t startTime = -1, elapsedTime = -1;
    int32_t uVTime = -1, uPTime = -1, uSurfaceDimensions = -1, uSurfaceTexelSize = -1, uCamOffset = -1,
            uPreMultiplyAlpha = -1;
    int32_t* paramUniform = nullptr; // a sampler's: its texture stage
    int32_t* paramDimensions = nullptr;
    int32_t* paramTexelSize = nullptr;
    Matrix4 savedWorld{}, savedView{}, savedProjection{};
    bool beganTarget = false; // layer_begin pushed the temporary surface
};

class FxStruct : public CScriptObject
{
  public:
    FxStruct(CScriptObject* host, EffectInfo* info);
    bool Mark(uint32_t* bits, int32_t bitCount) override;
    void Free(int32_t mode) override;
    void FreeOnWorker(int32_t mode, GCWorkerLists* lists) override;
    void ClearWeakRefs() override;

    RValue* GetParameter(const char* name);
    CScriptObject* GetParameters();
    void GetParameterNames(RValue* result);
    bool SetParameter(const char* name, const RValue* value);
    bool SetParameters(CScriptObject* values);
    RValue* GetMember(const char* name);
    void SetParameterFromData(const char* name, int32_t type, int32_t count, const void* values);

    CScriptObject* host = nullptr;
    EffectInfo* info = nullptr;
    int32_t serial = 0;
    int32_t lastStepped = -1;
};

struct TempSurfaceEntry
{
    int32_t width, height, surface, lastRelease;
    uint8_t inUse;
};

// Effect names hash as the runner's strings do (Hash_CString); the map compares
// the texts too.
struct EffectNameHash
{
    static uint32_t Hash(const char* name);
};

struct EffectsManager
{
    using Registry = CHashMap<const char*, EffectInfo*, EffectNameHash>;
    Registry* registry = nullptr; // made on first use
    CInstance* hiddenInstance = nullptr;
    uint32_t frameCounter = 0;
    TempSurfaceEntry** pool = nullptr;
    int32_t poolCount = 0, poolCapacity = 0;
    uint8_t initialised = 0;
    CRoom* room = nullptr; // the room the last pass stepped (the scissor's views)

    bool LoadChunk(const uint8_t* chunk, uint32_t size, const uint8_t* archive, uint32_t archiveSize);
    void AddInfo(const char* name, EffectInfo* info);
    EffectInfo* GetInfo(const char* name);
    static bool IsFxStruct(const RValue* value);
    static FxStruct* AsFxStruct(const RValue* value);
    static CScriptObject* GetFilterHost(const RValue* value);
    static void CallFilterHostMethod(CScriptObject* host, const char* method, int32_t argc, RValue* args);
    void CallLayerFilterMethods(const char* method, CRoom* room, bool onlyVisible);
    void Init();
    void SetupRooms();
    void SetupLayerFx(CRoom* room, CLayer* layer);
    void Step(CRoom* room);
    void ClearLayerFx();
    void Shutdown();
    // Every registry entry freed (program end, and tests).
    void FreeRegistry();
};
extern EffectsManager g_EffectsManager;

FxStruct* FxStruct_Create(const char* name);
// The shared prototype died with the game's objects: the next host makes another.
void FilterHost_ResetPrototype();
int32_t TempSurface_Acquire(int32_t width, int32_t height);
void TempSurface_Release(int32_t surface);
// The native "@@Dispose@@" of an effect script's host: calls its "cleanup".
void EffectStruct_Dispose(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc,
                          RValue* args);
// The layer drawing's calls around a layer (fx value set and enabled this frame),
// with the draw event being run published: the Draw event in the layer pass, the
// pass's own event in the event passes.
void Effect_LayerBegin(CLayer* layer, int32_t eventType = 8, int32_t eventNumber = 0);
void Effect_LayerEnd(CLayer* layer, int32_t eventType = 8, int32_t eventNumber = 0);
// After an error thrown between the two: the filter's target and states back.
void Effect_AbandonLayer(CLayer* layer);
// The fx builtins, in their fixed order (registered by the resource builtins).
void InitEffectFunctions();
