// The render-state manager: every fixed-function GPU state of the runner (depth,
// blending, culling, stencil, colour mask, fog, alpha test, lighting, the
// per-stage sampler settings) and the 32-entry GPU state stack.
//
// Two copies of each state: the value the game requested and the value last
// sent to OpenGL ES, with a dirty bit per state. Setters only touch the
// requested copy; OpenGL ES sees a state only when the batch is flushed
// (GR_Batch_Flush -> ApplyDirtyStates), so vertices already batched keep the
// states in force when they were added. A set back to the applied value clears
// the dirty bit again: it costs no GL call.
//
// Values are 32-bit words: booleans 0/1, the fog distances and mip levels are
// float bits, colours have red in the low byte.
#pragma once
#include <cstdint>

class CTexture;
class IBuffer;

enum RenderStateId : int
{
    RS_ZEnable = 1,
    RS_ZWriteEnable = 4,
    RS_AlphaTestEnable = 5,
    RS_SrcBlend = 6,
    RS_DestBlend = 7,
    RS_CullMode = 8,
    RS_ZFunc = 9,
    RS_AlphaRef = 10,
    RS_AlphaFunc = 11,
    RS_AlphaBlendEnable = 12,
    RS_FogEnable = 13,
    RS_FogColor = 15,
    RS_FogStart = 17,
    RS_FogEnd = 18,
    RS_Lighting = 21,
    RS_ColorWriteEnable = 24,
    RS_StencilEnable = 25,
    RS_StencilFail = 26,
    RS_StencilZFail = 27,
    RS_StencilPass = 28,
    RS_StencilFunc = 29,
    RS_StencilRef = 30,
    RS_StencilMask = 31,
    RS_StencilWriteMask = 32,
    RS_SeparateAlphaBlendEnable = 33,
    RS_SrcBlendAlpha = 34,
    RS_DestBlendAlpha = 35,
    RS_BlendOp = 36,
    RS_BlendOpAlpha = 37,
    RS_Count = 38,
};

enum SamplerStateId : int
{
    SS_MagFilter = 0,
    SS_MinFilter,
    SS_AddressU,
    SS_AddressV,
    SS_MipFilter,
    SS_MinMip,
    SS_MaxMip,
    SS_MipBias,
    SS_MaxAniso,
    SS_MipEnable,
    SS_PerStage = 10,
};

constexpr int RS_Stages = 8;
constexpr int RS_SamplerCount = RS_Stages * SS_PerStage;
constexpr int RS_StackSize = 32;

struct RenderStateEntry
{
    uint32_t renderStates[RS_Count];
    uint32_t samplerStates[RS_SamplerCount];
    CTexture* stageTextures[RS_Stages];
};

class RenderStateManager
{
  public:
    uint64_t m_dirtyRender = 0;
    uint64_t m_dirtySampler[2] = {0, 0};
    uint32_t m_appliedRender[RS_Count] = {};
    uint32_t m_appliedSampler[RS_SamplerCount] = {};
    CTexture* m_stageTextures[RS_Stages] = {};
    uint32_t m_render[RS_Count] = {};
    uint32_t m_sampler[RS_SamplerCount] = {};
    uint64_t m_anyDirty = 0;
    RenderStateEntry m_stack[RS_StackSize] = {};
    int32_t m_depth = 0;

    void SetDefaults();
    void SetRenderState(int id, uint32_t value);
    uint32_t GetRenderState(int id) const;
    void SetSamplerState(int stage, int state, uint32_t value);
    uint32_t GetSamplerState(int stage, int state) const;
    uint32_t GetDeviceSamplerState(int stage, int state) const;
    void SetStageTexture(int stage, CTexture* texture);
    void ForgetTexture(CTexture* texture);
    void SaveStates();
    void RestoreStates(bool rebindTextures);
    // The requested states into (and back from, with the dirty-bit rule) an entry
    // of the caller's own, for engine code that must leave the game's stack alone.
    void SaveEntry(RenderStateEntry& entry) const;
    void RestoreEntry(const RenderStateEntry& entry);
    uint32_t PeekPrevState(int id) const;
    void ApplyDirtyStates();
    void ApplyAllStates();
    void SetBlendFunc(uint32_t src, uint32_t dest);
    void SetBlendMode(int kind);
    void SetLighting(uint32_t value);
    void SetTexFilterAll(bool linear);
    bool GetTexFilter() const;
    int WriteRenderStates(IBuffer* buffer) const;

  private:
    void SetSamplerIndex(int n, uint32_t value);
    void Recompute() { m_anyDirty = m_dirtyRender | ((m_dirtySampler[0] | m_dirtySampler[1]) ? 1 : 0); }
};

extern RenderStateManager g_States;

// The values OpenGL ES has no fixed-function state for (read by the
// fixed-function shaders), and the last applied parts of the GL calls that take
// several states at once.
struct FixedFunctionState
{
    uint8_t alphaTestEnable;
    uint32_t alphaTestRef;
    uint8_t fogEnable;
    float fogColour[4];
    float fogStart;
    float fogEnd;
    uint8_t lightingEnable;
    uint32_t cullMode;
    uint32_t blendEquation;
    uint32_t blendEquationAlpha;
    uint32_t srcBlend, destBlend, srcBlendAlpha, destBlendAlpha; // GL factors
    uint32_t colourMask;
    uint32_t stencilFunc, stencilRef, stencilReadMask;
    uint32_t stencilFail, stencilZFail, stencilPass; // GL operations
};
extern FixedFunctionState g_FixedFunctionState;

// The applied sampler values per stage, for the texture binding (states 0..8).
extern uint32_t g_SamplerMirror[9][RS_Stages];
extern uint32_t g_SamplerChangeCount;

void GR_GL_SetRenderState(int id, uint32_t value);
uint32_t GR_GL_AlphaBlendFactor(uint32_t value);
void GR_GL_SetSamplerState(int stage, int state, uint32_t value);
// Puts OpenGL ES into exactly the manager's states (nothing without a device).
void GR_ResetRenderStates();
