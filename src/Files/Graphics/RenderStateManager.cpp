// The render-state manager and the GL side of each state (see the header).
#include "Files/Graphics/RenderStateManager.h"

#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Platform/Console.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <cstring>

// Filters render and sampler state changes so that OpenGL ES normally gets a call only for values
// that differ from those it last received. Setters write the requested copy and its dirty bit;
// ApplyDirtyStates walks the bits, hands each marked value to GR_GL_SetRenderState or
// GR_GL_SetSamplerState, then records it as applied. Those two turn engine numbers into GL calls
// or keep the value in g_FixedFunctionState and g_SamplerMirror for later readers. The stack saves
// and restores requested values, so a restored state also waits for the next apply. Until
// SetDefaults runs, both copies are all zero.
RenderStateManager g_States;
// The parts of multi-state GL calls start as GL's own defaults, so the first
// call that sends one of them never sends an invalid enum for the others.
FixedFunctionState g_FixedFunctionState = {
    0,  0,           0,           {0, 0, 0, 1}, 0.0f,    1.0f,    0,
    0,  GL_FUNC_ADD, GL_FUNC_ADD, GL_ONE,       GL_ZERO, GL_ONE,  GL_ZERO,
    15, 8,           0,           0xFFFFFFFFu,  GL_KEEP, GL_KEEP, GL_KEEP};
// Indexed [state][stage], the other way round from the manager's flat stage * SS_PerStage + state.
// Nine rows cover SS_MagFilter to SS_MaxAniso; SS_MipEnable (9) has no row.
uint32_t g_SamplerMirror[9][RS_Stages];
uint32_t g_SamplerChangeCount = 0;

namespace
{
uint32_t FloatBits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}
float BitsFloat(uint32_t u)
{
    float f;
    memcpy(&f, &u, 4);
    return f;
}

// Indexed by render state id; SetDefaults starts at 1, so entry 0 only fills the position. The
// numbers are engine values, not GL enums: entries 6 and 7 hold 5 and 6, which ColourFactor turns
// into GL_SRC_ALPHA and GL_ONE_MINUS_SRC_ALPHA, and entry 9 holds 4, which Comparison turns into
// GL_LEQUAL. An entry left out would shift all those after it to the wrong id.
const uint32_t kRenderDefaults[RS_Count] = {0,
                                            0,
                                            3,
                                            2,
                                            1,
                                            0,
                                            5,
                                            6,
                                            0,
                                            4, //
                                            0,
                                            5,
                                            1,
                                            0,
                                            0,
                                            0,
                                            1,
                                            FloatBits(0.0f),
                                            FloatBits(1.0f),
                                            0,
                                            0,
                                            0,
                                            0,
                                            3,
                                            15,
                                            0,
                                            1,
                                            1,
                                            1,
                                            8, //
                                            0,
                                            0xFFFFFFFFu,
                                            0xFFFFFFFFu,
                                            0,
                                            5,
                                            6,
                                            0,
                                            0};
// One stage's worth, in SamplerStateId order; SetDefaults repeats it for each of the 8 stages. The
// three mip level and bias entries are float bits, the rest plain integers.
const uint32_t kSamplerDefaults[SS_PerStage] = {
    1, 1, 1, 1, 1, FloatBits(0.0f), FloatBits(16.0f), FloatBits(0.0f), 16, 2};

// Engine factors start at 1, so 0 and anything from 12 up fall back to GL_ZERO instead of reading
// past the table.
GLenum ColourFactor(uint32_t v)
{
    static const GLenum t[] = {GL_ZERO,
                               GL_ZERO,
                               GL_ONE,
                               GL_SRC_COLOR,
                               GL_ONE_MINUS_SRC_COLOR,
                               GL_SRC_ALPHA,
                               GL_ONE_MINUS_SRC_ALPHA,
                               GL_DST_ALPHA,
                               GL_ONE_MINUS_DST_ALPHA,
                               GL_DST_COLOR,
                               GL_ONE_MINUS_DST_COLOR,
                               GL_SRC_ALPHA_SATURATE};
    return v < 12 ? t[v] : GL_ZERO;
}
// Shared by the depth and stencil tests. Values outside 1 to 8 give GL_ALWAYS, so an unknown
// comparison lets everything through rather than hiding it.
GLenum Comparison(uint32_t v)
{
    static const GLenum t[] = {GL_ALWAYS,  GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                               GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return v < 9 ? t[v] : GL_ALWAYS;
}
GLenum StencilOp(uint32_t v)
{
    // 7 and 8 are the saturating operations too, not the wrapping ones.
    static const GLenum t[] = {GL_KEEP, GL_KEEP,   GL_ZERO, GL_REPLACE, GL_INCR,
                               GL_DECR, GL_INVERT, GL_INCR, GL_DECR};
    return v < 9 ? t[v] : GL_KEEP;
}
// Both blend equations come through here. MIN (3) and MAX (4) exist in OpenGL ES 2 only as an
// extension, so without it the result is GL_FUNC_ADD plus a console message; sending the
// extension's enum anyway would be a GL error and leave the old equation in force.
GLenum Equation(int id, uint32_t v)
{
    switch (v)
    {
    case 1: return GL_FUNC_REVERSE_SUBTRACT;
    case 2: return GL_FUNC_SUBTRACT;
    case 3:
    case 4:
        if (!g_GLCaps.minMaxBlending)
        {
            g_ConsoleOutput.Output(
                v == 3 ? "Trying to set blend equation MIN but GL_EXT_blend_minmax is not supported!\n"
                       : "Trying to set blend equation MAX but GL_EXT_blend_minmax is not supported!\n");
            return GL_FUNC_ADD;
        }
        return v == 3 ? GL_MIN_EXT : GL_MAX_EXT;
    default: return GL_FUNC_ADD;
    }
}

// GL takes the four factors in one call, while the manager sends them one state at a time. Each
// part is therefore stored first and the whole set sent again: a change of source and destination
// makes two calls, the first with the new source and the old destination.
void IssueBlendFunc()
{
    FixedFunctionState& f = g_FixedFunctionState;
    glBlendFuncSeparate(f.srcBlend, f.destBlend, f.srcBlendAlpha, f.destBlendAlpha);
}
void IssueStencilFunc()
{
    FixedFunctionState& f = g_FixedFunctionState;
    // stencilFunc is stored as the engine's number and translated at this point, unlike the blend
    // factors and stencil operations, which are stored as GL enums already.
    glStencilFunc(Comparison(f.stencilFunc), (GLint)f.stencilRef, f.stencilReadMask);
}
void IssueStencilOp()
{
    FixedFunctionState& f = g_FixedFunctionState;
    glStencilOp(f.stencilFail, f.stencilZFail, f.stencilPass);
}
} // namespace

// =============================================================================
// [SECTION] the manager
// =============================================================================

void RenderStateManager::SetDefaults()
{
    // Both copies get the same values, yet all the dirty bits are set below, because GL itself has
    // not been told. It is the bits, not a comparison of the copies, that decide what
    // ApplyDirtyStates sends.
    for (int i = 1; i < RS_Count; ++i)
        m_appliedRender[i] = m_render[i] = kRenderDefaults[i];
    for (int n = 0; n < RS_SamplerCount; ++n)
        m_appliedSampler[n] = m_sampler[n] = kSamplerDefaults[n % SS_PerStage];
    for (CTexture*& t : m_stageTextures)
        t = nullptr;
    m_dirtyRender = (1ull << RS_Count) - 1;
    m_dirtySampler[0] = ~0ull;
    // There are 80 sampler states (8 stages of 10), so the second word uses only its low 16 bits:
    // (1 << 16) - 1 = 0xFFFF.
    m_dirtySampler[1] = (1ull << (RS_SamplerCount - 64)) - 1;
    m_anyDirty = 1;
}

void RenderStateManager::SetRenderState(int id, uint32_t value)
{
    // The unsigned cast turns a negative id into a huge one, so a single test covers both ends. If
    // the requested value is unchanged, its dirty bit is already right and nothing needs
    // recomputing.
    if ((unsigned)id >= RS_Count || m_render[id] == value) return;
    m_render[id] = value;
    // The bit follows the applied value, not the previous request. With 1 applied, setting 0 marks
    // the state and setting 1 again before a flush unmarks it.
    if (value != m_appliedRender[id])
        m_dirtyRender |= 1ull << id;
    else
        m_dirtyRender &= ~(1ull << id);
    Recompute();
}

uint32_t RenderStateManager::GetRenderState(int id) const
{
    return (unsigned)id < RS_Count ? m_render[id] : 0;
}

// Takes the flat index and does not check it; SetSamplerState checks stage and state first, and
// RestoreEntry loops within RS_SamplerCount.
void RenderStateManager::SetSamplerIndex(int n, uint32_t value)
{
    if (m_sampler[n] == value) return;
    m_sampler[n] = value;
    // The bits span two words. Stage 6, state 4 is n = 64, which is bit 0 of word 1.
    uint64_t bit = 1ull << (n % 64);
    if (value != m_appliedSampler[n])
        m_dirtySampler[n / 64] |= bit;
    else
        m_dirtySampler[n / 64] &= ~bit;
    Recompute();
}

void RenderStateManager::SetSamplerState(int stage, int state, uint32_t value)
{
    // Both parts are checked separately, because an oversized state would otherwise land in the
    // next stage: stage 0, state 10 has the same flat index as stage 1, state 0.
    if ((unsigned)stage >= RS_Stages || (unsigned)state >= SS_PerStage) return;
    SetSamplerIndex(stage * SS_PerStage + state, value);
}

uint32_t RenderStateManager::GetSamplerState(int stage, int state) const
{
    if ((unsigned)stage >= RS_Stages || (unsigned)state >= SS_PerStage) return 0;
    return m_sampler[stage * SS_PerStage + state];
}

// Reads what was last applied, so it can differ from GetSamplerState between a set and the next
// flush.
uint32_t RenderStateManager::GetDeviceSamplerState(int stage, int state) const
{
    if ((unsigned)stage >= RS_Stages || (unsigned)state >= SS_PerStage) return 0;
    return m_appliedSampler[stage * SS_PerStage + state];
}

// Only records the pointer so that SaveEntry can store it; nothing is bound by this call. The
// manager does not own the texture, which is why ForgetTexture must be called before one is
// destroyed.
void RenderStateManager::SetStageTexture(int stage, CTexture* texture)
{
    if ((unsigned)stage < RS_Stages) m_stageTextures[stage] = texture;
}

void RenderStateManager::ForgetTexture(CTexture* texture)
{
    if (!texture) return;
    for (CTexture*& t : m_stageTextures)
        if (t == texture) t = nullptr;
    // Saved entries below m_depth can still be restored, and RestoreStates would bind the dead
    // pointer from them. Entries at m_depth and above are rewritten by SaveStates before they
    // count as saved.
    for (int d = 0; d < m_depth; ++d)
        for (CTexture*& t : m_stack[d].stageTextures)
            if (t == texture) t = nullptr;
}

void RenderStateManager::SaveStates()
{
    SaveEntry(m_stack[m_depth]);
    // m_depth stops at 31, the last slot, so m_stack[m_depth] stays inside the array.
    if (m_depth <= RS_StackSize - 2)
        ++m_depth;
    else
        g_ConsoleOutput.Output("GPU state stack has run out of space\n");
}

void RenderStateManager::RestoreStates(bool rebindTextures)
{
    if (m_depth == 0)
        g_ConsoleOutput.Output("Attempting to drop below bottom of GPU state stack\n");
    else
        --m_depth;
    // This goes through the setters, so only states that differ from the applied ones are marked,
    // and nothing is sent yet.
    RestoreEntry(m_stack[m_depth]);
    if (!rebindTextures) return;
    // What is batched was meant for the textures bound now.
    GR_Batch_Flush();
    // m_depth already points at the entry just restored, and its contents stay intact until the
    // next save. Null stages are passed on too.
    for (int stage = 0; stage < RS_Stages; ++stage)
        Graphics::SetTexture(stage, m_stack[m_depth].stageTextures[stage]);
}

void RenderStateManager::SaveEntry(RenderStateEntry& e) const
{
    memcpy(e.renderStates, m_render, sizeof m_render);
    memcpy(e.samplerStates, m_sampler, sizeof m_sampler);
    memcpy(e.stageTextures, m_stageTextures, sizeof m_stageTextures);
}

void RenderStateManager::RestoreEntry(const RenderStateEntry& e)
{
    // Using the setters instead of a memcpy keeps the dirty bits true to the applied copy. The
    // stage textures have no dirty bits, so they can be copied whole, but this does not bind them.
    for (int i = 0; i < RS_Count; ++i)
        SetRenderState(i, e.renderStates[i]);
    for (int n = 0; n < RS_SamplerCount; ++n)
        SetSamplerIndex(n, e.samplerStates[n]);
    memcpy(m_stageTextures, e.stageTextures, sizeof m_stageTextures);
}

uint32_t RenderStateManager::PeekPrevState(int id) const
{
    if (m_depth == 0)
    {
        g_ConsoleOutput.Output(
            "RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
        return 0;
    }
    // m_depth is the next free slot, so the latest save sits one below it. An id out of range
    // gives 0, just like an empty stack.
    return (unsigned)id < RS_Count ? m_stack[m_depth - 1].renderStates[id] : 0;
}

// Sends marked states in ascending id order and leaves both copies equal for each one sent.
// GR_GL_SetRenderState is given the requested value, and the applied copy follows only after it.
void RenderStateManager::ApplyDirtyStates()
{
    if (m_dirtyRender)
    {
        for (int id = 0; id < RS_Count; ++id)
            if (m_dirtyRender & (1ull << id))
            {
                GR_GL_SetRenderState(id, m_render[id]);
                m_appliedRender[id] = m_render[id];
            }
        m_dirtyRender = 0;
    }
    if (m_dirtySampler[0] | m_dirtySampler[1])
    {
        for (int n = 0; n < RS_SamplerCount; ++n)
            if (m_dirtySampler[n / 64] & (1ull << (n % 64)))
            {
                GR_GL_SetSamplerState(n / SS_PerStage, n % SS_PerStage, m_sampler[n]);
                m_appliedSampler[n] = m_sampler[n];
            }
        m_dirtySampler[0] = m_dirtySampler[1] = 0;
    }
    m_anyDirty = 0;
}

void RenderStateManager::ApplyAllStates()
{
    // Marks everything regardless of the applied copy, for when GL's real state may no longer
    // match it. Bit 0 is set too; id 0 reaches the default case and sends nothing.
    m_dirtyRender = (1ull << RS_Count) - 1;
    m_dirtySampler[0] = ~0ull;
    m_dirtySampler[1] = (1ull << (RS_SamplerCount - 64)) - 1;
    m_anyDirty = 1;
    ApplyDirtyStates();
}

// Sets the alpha factors along with the colour ones, so separate alpha factors set earlier are
// lost.
void RenderStateManager::SetBlendFunc(uint32_t src, uint32_t dest)
{
    SetRenderState(RS_SrcBlend, src);
    SetRenderState(RS_SrcBlendAlpha, src);
    SetRenderState(RS_DestBlend, dest);
    SetRenderState(RS_DestBlendAlpha, dest);
}

void RenderStateManager::SetBlendMode(int kind)
{
    // Source and destination as engine factors. Kind 0 is GL_SRC_ALPHA with
    // GL_ONE_MINUS_SRC_ALPHA, and kind 1 is GL_SRC_ALPHA with GL_ONE, which adds to what is there.
    // Kinds 2 and 3 use GL_ONE_MINUS_SRC_COLOR as destination. An unknown kind falls back to 0.
    static const uint32_t pairs[4][2] = {{5, 6}, {5, 2}, {5, 4}, {1, 4}};
    if ((unsigned)kind > 3) kind = 0;
    SetBlendFunc(pairs[kind][0], pairs[kind][1]);
}

void RenderStateManager::SetLighting(uint32_t value)
{
    SetRenderState(RS_Lighting, value);
}

void RenderStateManager::SetTexFilterAll(bool linear)
{
    for (int s = 0; s < RS_Stages; ++s)
    {
        SetSamplerState(s, SS_MagFilter, linear ? 1 : 0);
        SetSamplerState(s, SS_MinFilter, linear ? 1 : 0);
    }
}

bool RenderStateManager::GetTexFilter() const
{
    // Index 0 is stage 0's magnification filter; it answers for all stages, which holds as long as
    // they are set together through SetTexFilterAll.
    return m_sampler[SS_MagFilter] == 1;
}

int RenderStateManager::WriteRenderStates(IBuffer* buffer) const
{
    if (!buffer) return 0;
    uint8_t bytes[37 * 4];
    // Ids 1 to 37 are written low byte first whatever the machine's byte order, so id 24 with
    // value 15 gives 0F 00 00 00 at offset 92. The returned 37 counts values, not the 148 bytes.
    for (int i = 1; i < RS_Count; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[(i - 1) * 4 + b] = (uint8_t)(m_render[i] >> (8 * b));
    buffer->WriteBytes(eBuffer_U8, bytes, (int32_t)sizeof bytes);
    return 37;
}

// =============================================================================
// [SECTION] the GL side
// =============================================================================

uint32_t GR_GL_AlphaBlendFactor(uint32_t value)
{
    // Colour factors are replaced by their alpha counterparts for the alpha channel, where both
    // mean the same; the other values go through ColourFactor.
    switch (value)
    {
    case 3: return GL_SRC_ALPHA;
    case 4: return GL_ONE_MINUS_SRC_ALPHA;
    case 9: return GL_DST_ALPHA;
    case 10: return GL_ONE_MINUS_DST_ALPHA;
    default: return ColourFactor(value);
    }
}

// Runs at apply time, not when the game sets a state. Alpha test, fog and lighting are merely
// stored, for the shaders to read. The alpha blend factors are sent whatever
// RS_SeparateAlphaBlendEnable holds, as that id has no case.
void GR_GL_SetRenderState(int id, uint32_t value)
{
    FixedFunctionState& f = g_FixedFunctionState;
    switch (id)
    {
    case RS_ZEnable: value ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST); break;
    case RS_ZWriteEnable: glDepthMask(value != 0); break;
    case RS_AlphaTestEnable: f.alphaTestEnable = value != 0; break;
    case RS_SrcBlend:
        f.srcBlend = ColourFactor(value);
        IssueBlendFunc();
        break;
    case RS_DestBlend:
        f.destBlend = ColourFactor(value);
        IssueBlendFunc();
        break;
    case RS_CullMode:
        f.cullMode = value;
        if (value == 1 || value == 2)
        {
            // A surface is drawn upside down: the front winding flips with it.
            bool screen = g_GR_TargetFlag >= 0;
            // Value 1 gives GL_CCW on the screen and GL_CW on a surface; value 2 gives the
            // opposite. The target flag is read when the state is sent, so the winding fits the
            // target of that moment.
            bool ccw = (value == 1) == screen;
            glEnable(GL_CULL_FACE);
            glFrontFace(ccw ? GL_CCW : GL_CW);
        }
        else
            glDisable(GL_CULL_FACE);
        break;
    case RS_ZFunc: glDepthFunc(Comparison(value)); break;
    case RS_AlphaRef: f.alphaTestRef = value; break;
    case RS_AlphaBlendEnable: value ? glEnable(GL_BLEND) : glDisable(GL_BLEND); break;
    case RS_FogEnable: f.fogEnable = value != 0; break;
    case RS_FogColor:
        // Red is the low byte: 0x000080FF becomes 1.0, about 0.502 and 0.0. The top byte is
        // ignored and alpha fixed at 1.
        f.fogColour[0] = (float)(value & 0xFF) / 255.0f;
        f.fogColour[1] = (float)((value >> 8) & 0xFF) / 255.0f;
        f.fogColour[2] = (float)((value >> 16) & 0xFF) / 255.0f;
        f.fogColour[3] = 1.0f;
        break;
    case RS_FogStart: f.fogStart = BitsFloat(value); break;
    case RS_FogEnd: f.fogEnd = BitsFloat(value); break;
    case RS_Lighting: f.lightingEnable = value != 0; break;
    case RS_ColorWriteEnable:
        f.colourMask = value;
        // Bits 0 to 3 are red, green, blue and alpha, so 15 writes all four channels and 7 leaves
        // alpha untouched.
        glColorMask((value & 1) != 0, (value & 2) != 0, (value & 4) != 0, (value & 8) != 0);
        break;
    case RS_StencilEnable: value ? glEnable(GL_STENCIL_TEST) : glDisable(GL_STENCIL_TEST); break;
    case RS_StencilFail:
        f.stencilFail = StencilOp(value);
        IssueStencilOp();
        break;
    case RS_StencilZFail:
        f.stencilZFail = StencilOp(value);
        IssueStencilOp();
        break;
    case RS_StencilPass:
        f.stencilPass = StencilOp(value);
        IssueStencilOp();
        break;
    case RS_StencilFunc:
        f.stencilFunc = value;
        IssueStencilFunc();
        break;
    case RS_StencilRef:
        f.stencilRef = value;
        IssueStencilFunc();
        break;
    case RS_StencilMask:
        f.stencilReadMask = value;
        IssueStencilFunc();
        break;
    case RS_StencilWriteMask: glStencilMask(value); break;
    case RS_SrcBlendAlpha:
        f.srcBlendAlpha = GR_GL_AlphaBlendFactor(value);
        IssueBlendFunc();
        break;
    case RS_DestBlendAlpha:
        f.destBlendAlpha = GR_GL_AlphaBlendFactor(value);
        IssueBlendFunc();
        break;
    case RS_BlendOp:
        f.blendEquation = Equation(id, value);
        glBlendEquationSeparate(f.blendEquation, f.blendEquationAlpha);
        break;
    case RS_BlendOpAlpha:
        f.blendEquationAlpha = Equation(id, value);
        glBlendEquationSeparate(f.blendEquation, f.blendEquationAlpha);
        break;
    default: break; // reserved ids and 0: nothing to send
    }
}

void GR_GL_SetSamplerState(int stage, int state, uint32_t value)
{
    if ((unsigned)stage >= RS_Stages) return;
    // OpenGL ES 2 keeps filter and wrap settings in the texture object, not the stage, so the
    // value is only mirrored until a texture is bound. The counter rises even for SS_MipEnable,
    // which is not mirrored.
    if ((unsigned)state < 9) g_SamplerMirror[state][stage] = value;
    ++g_SamplerChangeCount;
    Graphics::SetActiveStage(stage);
}

void GR_ResetRenderStates()
{
    if (!GR_DeviceReady()) return;
    g_GR_BatchTextureStage = 0;
    g_States.SetRenderState(RS_AlphaBlendEnable, 1);
    Graphics::SetTexture(0, nullptr);
    g_States.SetTexFilterAll(g_GR_TextureInterpolation != 0);
    // Batched vertices must be drawn before ApplyAllStates sends states directly, or they would be
    // drawn with the new ones.
    GR_Batch_Flush();
    g_States.ApplyAllStates();
}
