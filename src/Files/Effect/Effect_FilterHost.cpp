// The filter host and the layer drawing's calls around a layer (see the
// header of Effect_Manager).
//
// Every state LayerEnd changes (render states, the target stack, matrices,
// drawing depth, the shader, the viewport) is given back by a guard's
// destructor, so an error thrown by a parameter read leaves them as they were.
//
// Index: [SECTION] members, [SECTION] construction, [SECTION] layer_begin,
// [SECTION] layer_end, [SECTION] the layer drawing's calls.
#include "Files/Effect/Effect_Manager.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Effect/Effect_Info.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Layer/Layer_Draw.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Object/Event_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// Runs a layer's shader over a picture held in a surface. The layer pass calls Effect_LayerBegin
// and Effect_LayerEnd, which look up the layer's host and call its layer_begin and layer_end
// members by name, and those forward to LayerBegin and LayerEnd. For an effect on a single layer,
// LayerBegin sends the drawing to a temporary surface that LayerEnd filters onto the target
// underneath; otherwise LayerEnd filters the current target through a scratch surface and copies
// it back. beganTarget and tempSurface carry the state between the two calls, so an opened layer
// has to be closed by LayerEnd or Abandon.
constexpr uint32_t kSpriteRef = 0x1000001;

// =============================================================================
// [SECTION] members
// =============================================================================

FilterHost* Host(CScriptObject* self)
{
    // The kind test makes the static_cast valid. Null or an object of another kind gives null, and
    // the member routines then do nothing.
    return self && self->m_objectKind == OBJK_FilterHost ? static_cast<FilterHost*>(self) : nullptr;
}

void M_cleanup(RValue&, CScriptObject* self, CScriptObject*, int32_t, RValue*)
{
    if (FilterHost* h = Host(self)) h->tempSurface = -1;
}

void M_step(RValue&, CScriptObject* self, CScriptObject*, int32_t, RValue*)
{
    FilterHost* h = Host(self);
    if (!h) return;
    // -1 means the clock has not started: the first step stores only the start, later ones the
    // microseconds since. With a start of 5000000 and now 7500000, elapsedTime is 2500000, which
    // FilterInto turns into 2.5 seconds.
    const int64_t now = Timing_Time();
    if (h->startTime == -1)
        h->startTime = now;
    else
        h->elapsedTime = now - h->startTime;
}

void M_layer_begin(RValue&, CScriptObject* self, CScriptObject*, int32_t, RValue*)
{
    if (FilterHost* h = Host(self)) h->LayerBegin();
}

void M_layer_end(RValue&, CScriptObject* self, CScriptObject*, int32_t, RValue*)
{
    if (FilterHost* h = Host(self)) h->LayerEnd();
}

void M_room_start(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*) {}

void M_room_end(RValue&, CScriptObject* self, CScriptObject*, int32_t, RValue*)
{
    FilterHost* h = Host(self);
    if (!h) return;
    // LayerEnd and Abandon set tempSurface to -1 when they hand it back, so this frees only a
    // surface still held when the room ends. Id 0 counts as a surface, hence the test for >= 0.
    if (h->tempSurface >= 0) GR_Surface_Free(h->tempSurface, false);
    h->tempSurface = -1;
}

struct Member
{
    const char* name;
    BuiltinRoutine routine;
    int32_t argc;
};
// The constructor turns each row into a method object on the host. The names layer_begin and
// layer_end must match the strings passed to CallAround; their one argument is the layer id, which
// the routines here ignore.
const Member kMembers[] = {
    {"cleanup", M_cleanup, 0},         {"step", M_step, 0},
    {"layer_begin", M_layer_begin, 1}, {"layer_end", M_layer_end, 1},
    {"room_start", M_room_start, 0},   {"room_end", M_room_end, 0},
    {"@@Dispose@@", M_cleanup, 0},
};

CScriptObject* s_prototype = nullptr;

bool DrawEventRunning()
{
    // CallAround writes the event of the current layer pass into these globals before it calls the
    // host, so this tests the pass being drawn, and both LayerBegin and LayerEnd depend on it.
    return g_CurrentEventType == 8 && g_CurrentEventNumber == 0;
}

void TargetSize(int32_t* w, int32_t* h)
{
    // A negative target means that no surface is bound, and the size then comes from the render
    // size.
    const int32_t target = GR_Surface_GetTarget();
    if (target >= 0)
    {
        *w = GR_Surface_GetWidth(target);
        *h = GR_Surface_GetHeight(target);
    }
    else
        GR_GetRenderSize(w, h);
}

Matrix4 Flipped(const Matrix4& m)
{
    // Multiplies by a matrix that negates y. Doing it twice gives the first matrix back, so
    // LayerBegin uses it to store the projection and LayerEnd and Abandon use it again to undo
    // that.
    Matrix4 flip, out;
    Matrix4::Identity(&flip);
    flip.m[5] = -1.0f;
    Matrix4::Multiply(&out, &m, &flip);
    return out;
}

// A float value, time-modulated: a sawtooth of period cycle / |v| over t seconds.
double Modulated(double v, float cycle, double t)
{
    if (cycle > 0 && v != 0)
    {
        // With cycle 10 and v 2 the period is 5 seconds, so t = 12 gives 2 / 5 = 0.4, and v = -2
        // gives -0.4. The size of v sets the speed and its sign the direction; the test above
        // keeps a zero v out of the division.
        const double period = cycle / std::fabs(v);
        const double r = std::fmod(t, period) / period;
        return v < 0 ? -r : r;
    }
    return v;
}

void SetFloats(int32_t handle, float a, float b)
{
    const double v[2] = {a, b};
    Shader_SetUniformF(handle, 2, v);
}

void SetFloat(int32_t handle, double a)
{
    Shader_SetUniformF(handle, 1, &a);
}

// The sampler parameter's sprite on its stage, with its size uniforms and states.
void BindSampler(const FilterHost* h, int32_t i, const RValue* value)
{
    const EffectParameter& p = h->info->params[i];
    // A reference counts only when it is a sprite reference; one of another type becomes -1. Any
    // other kind of value is read as a plain number.
    const int32_t index = RValue_Kind(*value) == RVK_Ref
                              ? (Ref_Code(*value) == kSpriteRef ? Ref_Index(*value) : -1)
                              : VXGI32(value, 0);
    CSprite* sprite = Sprite_Get(index);
    // On this early return neither the stage nor the size uniforms are touched, so they keep what
    // they had before.
    if (!sprite || sprite->m_kind == SPRITE_KIND_SWF || sprite->m_kind == SPRITE_KIND_SKELETON ||
        sprite->m_kind == SPRITE_KIND_VECTOR)
        return;
    const int32_t stage = h->paramUniform[i];
    // Only the first frame is used, whatever the number of frames. A sprite without frames binds
    // no texture but still gets its size uniforms and sampler states.
    const TPageEntry* entry = sprite->m_frameEntryCount > 0 ? sprite->m_frameEntries[0] : nullptr;
    if (entry && stage >= 0 && GR_Texture_EnsureLoaded(entry->tp, false, false, true, false))
    {
        // Draws still queued were meant for the old texture on this stage, so they must go out
        // before it changes.
        GR_Batch_Flush();
        Graphics::SetTexture(stage, GR_Texture_GetDeviceTexture(entry->tp));
    }
    const float w = (float)sprite->m_width, hh = (float)sprite->m_height;
    SetFloats(h->paramDimensions[i], w, hh);
    // A width of 64 gives a texel size of 1 / 64 = 0.015625. A side below 1 gives 0, which avoids
    // a division by zero.
    SetFloats(h->paramTexelSize[i], w < 1 ? 0 : 1 / w, hh < 1 ? 0 : 1 / hh);
    // The stage is also the index of the sampler states, so a sampler the shader lacks (negative)
    // or one past the last stage must not reach them.
    if (stage >= 0 && stage < RS_Stages)
    {
        g_States.SetSamplerState(stage, SS_AddressU, p.repeat ? 0 : 1);
        g_States.SetSamplerState(stage, SS_AddressV, p.repeat ? 0 : 1);
        g_States.SetSamplerState(stage, SS_MagFilter, p.filter);
        g_States.SetSamplerState(stage, SS_MinFilter, p.filter);
    }
}

void UploadParameters(const FilterHost* h, double t)
{
    const EffectInfo* info = h->info;
    // paramUniform is null when there are no parameters, when there was no shader to resolve them
    // against, or when ResolveParameters ran out of memory.
    if (!info || !h->paramUniform) return;
    for (int32_t i = 0; i < info->paramCount; ++i)
    {
        const EffectParameter& p = info->params[i];
        // Values are read from the host's members by name at each filter pass, so a changed member
        // takes effect at the next one. A missing or unset member sends nothing.
        RValue* cell = p.name ? const_cast<FilterHost*>(h)->FindMemberByName(p.name) : nullptr;
        if (!cell || RValue_Kind(*cell) == RVK_Unset) continue;
        const int32_t handle = h->paramUniform[i];
        if (RValue_Kind(*cell) == RVK_Array)
        {
            RefArray* a = cell->pArr;
            const int32_t n = a ? a->length : 0;
            if (n <= 0 || !a->items || p.type == EFFECT_VALUE_SAMPLER) continue;
            if (p.type == EFFECT_VALUE_INT || p.type == EFFECT_VALUE_BOOL)
            {
                // Four zeroed elements follow the n values, while the count passed on stays n.
                // With n = 3 the buffer has 7 slots and slots 3 to 6 are zero, so a read rounded
                // up to a whole group of four stays inside it.
                auto* v = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * ((size_t)n + 4));
                if (!v) continue;
                for (int32_t k = 0; k < n; ++k)
                    v[k] = VXGI32(a->items, k);
                memset(v + n, 0, sizeof(int32_t) * 4);
                Shader_SetUniformIArray(handle, n, v);
                MemMgr_Free(v);
            }
            else if (p.type == EFFECT_VALUE_FLOAT)
            {
                auto* v = (float*)MemMgr_Alloc(sizeof(float) * ((size_t)n + 4));
                if (!v) continue;
                // Each element is modulated by its own value, so the elements of one array can run
                // at different speeds while sharing the cycle.
                for (int32_t k = 0; k < n; ++k)
                    v[k] = (float)Modulated(VXGR(a->items, k), p.cycle, t);
                memset(v + n, 0, sizeof(float) * 4);
                Shader_SetUniformFArray(handle, n, v);
                MemMgr_Free(v);
            }
            continue;
        }
        if (p.type == EFFECT_VALUE_INT || p.type == EFFECT_VALUE_BOOL)
        {
            const double v = VXGI32(cell, 0);
            Shader_SetUniformI(handle, 1, &v);
        }
        else if (p.type == EFFECT_VALUE_FLOAT)
            SetFloat(handle, (float)Modulated(VXGR(cell, 0), p.cycle, t));
        else if (p.type == EFFECT_VALUE_SAMPLER)
            BindSampler(h, i, cell);
    }
}

// What LayerEnd changes, given back in its destructor (also when an error is thrown).
struct LayerEndState
{
    // The member initialisers and the constructor take the snapshot, so this object must exist
    // before the first change it is to undo. LayerEnd creates it after the target underneath is
    // back.
    CShader* shader = g_Shaders.current;
    Matrix4 world, view, projection;
    float depth = GR_GetDepth();
    int32_t fullTargetSurface = -1; // pushed while set
    bool viewportSaved = false;
    int32_t viewport[4] = {};
    LayerEndState()
    {
        g_States.SaveStates();
        GR_GetMatrix(MATRIX_WORLD, &world);
        GR_GetMatrix(MATRIX_VIEW, &view);
        GR_GetMatrix(MATRIX_PROJECTION, &projection);
    }
    ~LayerEndState()
    {
        // Queued draws still need the present target, shader and states, so they go out before
        // anything is given back.
        GR_Batch_Flush();
        // True only when an error leaves LayerEnd while the scratch surface is the target. On the
        // normal path LayerEnd has already reset the target and set this to -1.
        if (fullTargetSurface >= 0)
        {
            GR_Surface_ResetTarget();
            TempSurface_Release(fullTargetSurface);
        }
        if (viewportSaved) GR_SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        g_States.RestoreStates(true);
        Shader_SetPending(shader);
        Shader_Apply();
        GR_SetDepth(depth);
        GR_SetMatrices(&world, &view, &projection);
    }
};

void SetIdentityMatrices()
{
    Matrix4 id;
    Matrix4::Identity(&id);
    GR_SetMatrices(&id, &id, &id);
}

// The whole target in clip space under identity matrices.
void DrawCovering(int32_t surface, int32_t w, int32_t h)
{
    // Clip space is 2 units wide. For 640 by 480 and a flag of 1, the picture starts at (-1, 1)
    // with scales 2 / 640 and -2 / 480 and ends at (1, -1). A flag of -1 starts it at y = -1 and
    // draws it upwards, which mirrors it vertically.
    const float f = (float)g_GR_TargetFlag;
    GR_Surface_DrawExt(surface, 0xFFFFFF, -1.0f, f, 2.0f / (float)w, -2.0f * f / (float)h, 0, 1);
    // The draw must go out now, while the shader and states set by the caller are still in force.
    GR_Batch_Flush();
}
} // namespace

// =============================================================================
// [SECTION] construction
// =============================================================================

FilterHost::FilterHost(CShader* s, EffectInfo* i) : CScriptObject(0, RVK_Unset), shader(s), info(i)
{
    GC_RegisterObject(this);
    m_objectKind = OBJK_FilterHost;
    // Nothing else refers to the new object yet, and creating its members allocates more objects,
    // so it is kept rooted until the constructor ends.
    GCTempRoot held(this);
    SetupNativeClass(&s_prototype, "FilterHost", "FilterHostPrototype", nullptr, 0);
    for (const Member& m : kMembers)
        if (CMethodObject* fn = Function_CreateObject(m.routine, m.argc, 0)) AddStruct(m.name, fn, 0);
    ResolveUniforms();
    // ResolveParameters reads info without a test of its own, so both pointers are checked here.
    if (shader && info) ResolveParameters();
}

FilterHost::~FilterHost()
{
    // Only the three lookup arrays belong to the host; the shader and the info are not freed here.
    MemMgr_Free(paramUniform);
    MemMgr_Free(paramDimensions);
    MemMgr_Free(paramTexelSize);
}

void FilterHost::Free(int32_t mode)
{
    ClearWeakRefs();
    FreeMembers(mode, nullptr);
    delete this;
}

void FilterHost::FreeOnWorker(int32_t mode, GCWorkerLists* lists)
{
    FreeMembers(mode, lists);
    // With worker lists the deletion is queued on them, so the object must not be touched by this
    // path afterwards; without them it is deleted at once.
    if (lists)
        GCWorker_DeleteLater(lists, this);
    else
        delete this;
}

void FilterHost_ResetPrototype()
{
    // The pointer outlives any single host, so it must be cleared when the prototype object goes
    // away; the next host then starts from null.
    s_prototype = nullptr;
}

void FilterHost::ResolveUniforms()
{
    if (!shader) return;
    // Handles are looked up once, at construction, so a filter pass needs no search by name for
    // them.
    uVTime = Shader_GetUniformIndex(shader, "lf_vTime");
    uPTime = Shader_GetUniformIndex(shader, "lf_pTime");
    uSurfaceDimensions = Shader_GetUniformIndex(shader, "lf_pSurfaceDimensions");
    uSurfaceTexelSize = Shader_GetUniformIndex(shader, "lf_pSurfaceTexelSize");
    uCamOffset = Shader_GetUniformIndex(shader, "lf_pCamOffset");
    uPreMultiplyAlpha = Shader_GetUniformIndex(shader, "lf_pPreMultiplyAlpha");
}

void FilterHost::ResolveParameters()
{
    const int32_t n = info->paramCount;
    if (n <= 0) return;
    paramUniform = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * (size_t)n);
    paramDimensions = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * (size_t)n);
    paramTexelSize = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * (size_t)n);
    // All three arrays exist or none does. UploadParameters tests only paramUniform and then
    // relies on the other two, so a partial set must not remain.
    if (!paramUniform || !paramDimensions || !paramTexelSize)
    {
        MemMgr_Free(paramUniform);
        MemMgr_Free(paramDimensions);
        MemMgr_Free(paramTexelSize);
        paramUniform = paramDimensions = paramTexelSize = nullptr;
        return;
    }
    char name[256];
    for (int32_t i = 0; i < n; ++i)
    {
        const EffectParameter& p = info->params[i];
        paramDimensions[i] = paramTexelSize[i] = -1;
        if (p.type == EFFECT_VALUE_SAMPLER)
        {
            // For a sampler this slot holds a texture stage, not a uniform handle, and BindSampler
            // uses it that way. A sampler named "noise" also gets the uniforms "noiseDimensions"
            // and "noiseTexelSize"; snprintf cuts a name that does not fit the buffer.
            paramUniform[i] = Shader_GetSamplerStage(shader, p.name);
            snprintf(name, sizeof name, "%sDimensions", p.name ? p.name : "");
            paramDimensions[i] = Shader_GetUniformIndex(shader, name);
            snprintf(name, sizeof name, "%sTexelSize", p.name ? p.name : "");
            paramTexelSize[i] = Shader_GetUniformIndex(shader, name);
        }
        else
            paramUniform[i] = Shader_GetUniformIndex(shader, p.name);
    }
}

// =============================================================================
// [SECTION] layer_begin
// =============================================================================

void FilterHost::LayerBegin()
{
    if (!DrawEventRunning()) return;
    RValue* single = FindMemberByName("lfAffectsSingleLayerOnly");
    // Without the member, or with it false, beganTarget stays false and LayerEnd takes the
    // whole-target path.
    if (!single || !VXGB(single, 0)) return;
    int32_t w = 0, h = 0;
    TargetSize(&w, &h);
    if (w < 1 || h < 1) return;
    const int32_t surface = TempSurface_Acquire(w, h);
    if (surface < 0) return;
    GR_GetMatrix(MATRIX_WORLD, &savedWorld);
    GR_GetMatrix(MATRIX_VIEW, &savedView);
    Matrix4 projection;
    GR_GetMatrix(MATRIX_PROJECTION, &projection);
    // Kept in the form a surface needs. The flag is read while the old target is still bound, and
    // LayerEnd and Abandon read it again after that target is back, so both see the same case and
    // the second flip cancels the first.
    savedProjection = g_GR_TargetFlag != -1 ? Flipped(projection) : projection;
    // What is queued so far belongs to the target underneath and must be drawn before the switch.
    GR_Batch_Flush();
    if (!GR_Surface_SetTarget(0, surface, -1))
    {
        TempSurface_Release(surface);
        return;
    }
    // From here on the redirection is open: the target and the states saved below have to be
    // undone by exactly one LayerEnd or Abandon.
    tempSurface = surface;
    beganTarget = true;
    // A surface from the pool may still hold an earlier picture, so it is cleared to transparent.
    GR_ClearScreenAlpha(0, 0.0);
    // A surface is the target now: its projection is the unflipped one.
    GR_SetMatrices(&savedWorld, &savedView, &savedProjection);
    g_States.SaveStates();
    // Alpha must accumulate in the transparent surface, not overwrite it.
    if (g_States.GetRenderState(RS_SeparateAlphaBlendEnable) == 0 &&
        g_States.GetRenderState(RS_SrcBlend) == 5 && g_States.GetRenderState(RS_DestBlend) == 6)
    {
        g_States.SetRenderState(RS_SeparateAlphaBlendEnable, 1);
        g_States.SetRenderState(RS_SrcBlendAlpha, 8);
        g_States.SetRenderState(RS_DestBlendAlpha, 2);
    }
}

void FilterHost::Abandon()
{
    // Does nothing unless LayerBegin has opened a surface, so it can be called for a layer that
    // was never redirected, or twice.
    if (!beganTarget) return;
    beganTarget = false;
    // The queued draws go into the surface being given up. Flushing after the reset would put them
    // on the target underneath.
    GR_Batch_Flush();
    g_States.RestoreStates(true);
    GR_Surface_ResetTarget();
    if (tempSurface >= 0) TempSurface_Release(tempSurface);
    tempSurface = -1;
    Matrix4 projection = g_GR_TargetFlag != -1 ? Flipped(savedProjection) : savedProjection;
    GR_SetMatrices(&savedWorld, &savedView, &projection);
}

// =============================================================================
// [SECTION] layer_end
// =============================================================================

void FilterHost::LayerEnd()
{
    if (!DrawEventRunning()) return;
    GR_Batch_Flush();
    // Decided before beganTarget is cleared below, since the rest of the method depends on it.
    const bool single = beganTarget && tempSurface >= 0;
    int32_t source = GR_Surface_GetTarget();
    if (single)
    {
        // The layer's surface, and the target underneath back.
        g_States.RestoreStates(true);
        GR_Surface_ResetTarget();
        beganTarget = false;
        source = tempSurface;
        Matrix4 projection = g_GR_TargetFlag != -1 ? Flipped(savedProjection) : savedProjection;
        GR_SetMatrices(&savedWorld, &savedView, &projection);
    }
    if (source < 0 || !shader) // the back buffer cannot be filtered
    {
        if (single)
        {
            // A redirected layer has its target back already, but its surface must still return to
            // the pool before leaving.
            TempSurface_Release(tempSurface);
            tempSurface = -1;
        }
        return;
    }
    const int32_t w = GR_Surface_GetWidth(source), h = GR_Surface_GetHeight(source);
    // Created once the target underneath and its matrices are back, so this is the state it gives
    // back. Locals are destroyed in reverse order, so the release guards below run before it;
    // DrawCovering has flushed by then, so no queued draw needs the released surface.
    LayerEndState state;
    if (single)
    {
        // Released however this ends; the pool keeps it for the next frames.
        struct Release
        {
            FilterHost* host;
            ~Release()
            {
                TempSurface_Release(host->tempSurface);
                host->tempSurface = -1;
            }
        } release{this};
        FilterInto(source, w, h, true);
        return;
    }
    // A surface cannot be read while it is being drawn to, so the filtered picture goes to a
    // second one of the same size first.
    const int32_t scratch = TempSurface_Acquire(w, h);
    if (scratch < 0) return;
    if (!GR_Surface_SetTarget(0, scratch, -1))
    {
        TempSurface_Release(scratch);
        return;
    }
    // Tells the state guard to reset the target and release the scratch surface if reading a
    // parameter throws inside FilterInto.
    state.fullTargetSurface = scratch;
    FilterInto(source, w, h, false);
    // The filtered picture back onto the target, unshaded.
    GR_Surface_ResetTarget();
    // The guard below takes over the release, so this has to be cleared first or the surface would
    // be released twice.
    state.fullTargetSurface = -1;
    struct Release
    {
        int32_t surface;
        ~Release() { TempSurface_Release(surface); }
    } release{scratch};
    // Read after the target is reset, so this is the viewport of the original target. The scratch
    // surface holds the whole picture, so it needs the full area even when the current view covers
    // only a part.
    GR_GetViewport(&state.viewport[0], &state.viewport[1], &state.viewport[2], &state.viewport[3]);
    state.viewportSaved = true;
    GR_SetViewport(0, 0, w, h);
    SetIdentityMatrices();
    // With the effect's shader still set, the copy would be filtered a second time.
    Shader_SetPending(nullptr);
    Shader_Apply();
    // The copy replaces the target's pixels; blending would mix the filtered picture with the
    // unfiltered one.
    g_States.SetRenderState(RS_AlphaBlendEnable, 0);
    DrawCovering(scratch, w, h);
}

void FilterHost::FilterInto(int32_t source, int32_t w, int32_t h, bool single)
{
    // Without an active camera the offset sent to the shader is 0, 0.
    CCamera* camera = g_CameraManager.GetActiveCamera();
    const float camX = camera ? camera->GetViewX() : 0, camY = camera ? camera->GetViewY() : 0;
    Shader_SetPending(shader);
    // The uniforms below go to the shader in use, so it has to be applied before any of them is
    // set.
    Shader_Apply();
    g_States.SetRenderState(RS_ZEnable, 0);
    g_States.SetRenderState(RS_ZWriteEnable, 0);
    g_States.SetRenderState(RS_AlphaBlendEnable, 0);
    g_States.SetRenderState(RS_ColorWriteEnable, 0xF);
    g_States.SetRenderState(RS_CullMode, 0);
    SetIdentityMatrices();
    const double t = (double)elapsedTime / 1000000.0;
    SetFloat(uVTime, t);
    SetFloat(uPTime, t);
    SetFloats(uSurfaceDimensions, (float)w, (float)h);
    SetFloats(uSurfaceTexelSize, w < 1 ? 0 : 1.0f / (float)w, h < 1 ? 0 : 1.0f / (float)h);
    SetFloats(uCamOffset, camX, camY);
    SetFloat(uPreMultiplyAlpha, single ? 1 : 0);
    // Reading a parameter can throw; the LayerEndState in LayerEnd then undoes the changes made
    // above.
    UploadParameters(this, t);
    // A single layer is blended over the target underneath. The whole-target pass leaves blending
    // off, so old contents of the scratch surface cannot show through.
    if (single)
    {
        // The layer's surface holds premultiplied colour.
        g_States.SetRenderState(RS_AlphaBlendEnable, 1);
        g_States.SetRenderState(RS_SeparateAlphaBlendEnable, 0);
        g_States.SetRenderState(RS_SrcBlend, 2);
        g_States.SetRenderState(RS_DestBlend, 6);
    }
    GR_SetDepth(0);
    // The filtered pass stays inside the view being drawn.
    if (g_EffectsManager.room && g_EffectsManager.room->viewsEnabled)
    {
        int32_t x = 0, y = 0, vw = 0, vh = 0;
        GR_GetViewport(&x, &y, &vw, &vh);
        GR_SetScissor(x, y, vw, vh);
    }
    DrawCovering(source, w, h);
}

// =============================================================================
// [SECTION] the layer drawing's calls
// =============================================================================

namespace
{
void CallAround(CLayer* layer, const char* method, int32_t type, int32_t number)
{
    // Tests fxEnabled, while the layer_enable_fx builtin writes the separate field
    // fxEnabledRequest.
    if (!layer || !layer->fxEnabled || RValue_Kind(layer->fx) == RVK_Undefined) return;
    CScriptObject* host = EffectsManager::GetFilterHost(&layer->fx);
    if (!host) return;
    const int32_t savedType = g_CurrentEventType, savedNumber = g_CurrentEventNumber;
    // A host method can throw, so the event globals are put back by a destructor and not by code
    // after the call.
    struct Restore
    {
        int32_t type, number;
        ~Restore()
        {
            g_CurrentEventType = type;
            g_CurrentEventNumber = number;
        }
    } restore{savedType, savedNumber};
    g_CurrentEventType = type;
    g_CurrentEventNumber = number;
    RValue id;
    // Clears all 64 bits first, because the next line writes only 32 of them.
    id.v64 = 0;
    id.v32 = layer->id;
    id.flags = 0;
    id.kind = RVK_Int32;
    // Called by name because the host need not be a native FilterHost; Effect_AbandonLayer checks
    // the kind for the same reason.
    EffectsManager::CallFilterHostMethod(host, method, 1, &id);
}
} // namespace

void Effect_LayerBegin(CLayer* layer, int32_t eventType, int32_t eventNumber)
{
    CallAround(layer, "layer_begin", eventType, eventNumber);
}

void Effect_LayerEnd(CLayer* layer, int32_t eventType, int32_t eventNumber)
{
    CallAround(layer, "layer_end", eventType, eventNumber);
}

void Effect_AbandonLayer(CLayer* layer)
{
    // Unlike CallAround this does not ask whether the effect is enabled, so a surface opened
    // earlier is closed even if the effect has been switched off since.
    CScriptObject* host = layer ? EffectsManager::GetFilterHost(&layer->fx) : nullptr;
    if (host && host->m_objectKind == OBJK_FilterHost) static_cast<FilterHost*>(host)->Abandon();
}

// Filled in before main, so the layer pass of every program that links the
// effects runs them, start-up or not.
static const bool s_layerEffectsFilled = []
{
    // This runs during static initialisation, so g_LayerEffects has to be constant-initialised; a
    // dynamic initialiser in another file could run later and wipe these pointers.
    g_LayerEffects.begin = Effect_LayerBegin;
    g_LayerEffects.end = Effect_LayerEnd;
    g_LayerEffects.abandon = Effect_AbandonLayer;
    return true;
}();
