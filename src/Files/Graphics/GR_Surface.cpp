// Surfaces and the render-target stack (see the header).
//
// Index: [SECTION] state, [SECTION] table and queries, [SECTION] life cycle,
// [SECTION] targets, [SECTION] drawing, [SECTION] capture.
#include "Files/Graphics/GR_Surface.h"

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Display_Gui.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/GR_TargetContents.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_FunctionsM.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/TBitmap.h"
#include "Files/Graphics/GR_DrawTargets.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <GLES3/gl3.h>

#include <cstring>
#include <new>

// =============================================================================
// [SECTION] state
// =============================================================================

namespace
{
// The depth page has not been cleared since it was made (the colour page is
// cleared when its framebuffer is made); the first set clears it.
constexpr uint32_t TEXTURE_NOT_CLEARED = 0x800;
constexpr int32_t DEPTH_FORMAT = 8;

// All the state of the surfaces except the application surface's id and size, which live in
// g_DrawTargets. GR_Surface_ForgetAll assigns a fresh one, so each field's default must be the
// value a new start needs.
struct SurfaceState
{
    CHash* table = nullptr; // id -> CSurface*, 128 buckets, made on first use
    // Freeing a surface does not lower this, so an old id does not come to name a newer surface
    // until GR_Surface_ForgetAll starts again from 0.
    int32_t nextId = 0;
    // Read when a surface is created; surfaces that exist already keep the pages they have.
    uint8_t depthEnabled = 1;
    // The ids bound now, -1 for none. The stack holds the bindings that were interrupted, not
    // these.
    int32_t colourTargets[4] = {-1, -1, -1, -1};
    int32_t depthTarget = -1;
    SurfaceStackEntry stack[SURFACE_STACK_SIZE] = {};
    int32_t stackCount = 0;
    bool resizing = false; // a resize makes its surface again: one event, the resize's
};
SurfaceState s_surfaceState;

// Returns null when the table cannot be allocated. The next call then tries again.
CHash* Table()
{
    if (!s_surfaceState.table)
    {
        void* block = MemMgr_Alloc(sizeof(CHash));
        if (block) s_surfaceState.table = new (block) CHash(128);
    }
    return s_surfaceState.table;
}

CHash::Node* FindNode(int32_t id)
{
    if (!s_surfaceState.table) return nullptr;
    // The id in the record decides, not the hash alone, since one hash chain can hold several
    // surfaces.
    for (CHash::Node* n = s_surfaceState.table->FindHash((uint32_t)id); n; n = s_surfaceState.table->NextSameHash(n))
        if (n->Pointer() && ((CSurface*)n->Pointer())->id == id) return n;
    return nullptr;
}

// Frees the record itself, so the node is deleted with FREE_NONE to keep the table from freeing it
// again. The pages are not freed here; a caller that still has some calls FreePages first.
void Remove(int32_t id)
{
    CHash::Node* n = FindNode(id);
    if (!n) return;
    MemMgr_Free(n->Pointer());
    s_surfaceState.table->Delete(n, CHash::FREE_NONE);
}

int32_t& AppSurface()
{
    return g_DrawTargets.applicationSurface;
}
void SetAppSize(int32_t width, int32_t height)
{
    g_DrawTargets.applicationWidth = width;
    g_DrawTargets.applicationHeight = height;
}

// Looks at the current binding only. A surface waiting further down the stack is found by
// GR_Surface_IsOnTargetStack.
bool IsCurrentTarget(int32_t id)
{
    for (int32_t t : s_surfaceState.colourTargets)
        if (t == id) return true;
    return s_surfaceState.depthTarget == id;
}

void FreePages(CSurface* r)
{
    if (r->colourPage >= 0) GR_Texture_Free(r->colourPage);
    if (r->depthPage >= 0) GR_Texture_Free(r->depthPage);
    r->colourPage = r->depthPage = -1;
}

// The primitive y nudge follows the target: none while a surface is bound.
void SetNudgeFromTarget()
{
    g_GR_TargetNudge = g_GR_TargetFlag == -1 ? 0.0f : -1.0f;
}

// A page of -1 gives null, so a surface without a depth page needs no test of its own at the
// calls.
CTexture* DeviceTexture(int32_t page)
{
    return page >= 0 ? GR_Texture_GetDeviceTexture(page) : nullptr;
}

void TellDebugger(int32_t kind, int32_t width, int32_t height, int32_t id)
{
    if (g_GraphicsDebug.surfaceEvent) g_GraphicsDebug.surfaceEvent(kind, width, height, id);
}
} // namespace

// =============================================================================
// [SECTION] table and queries
// =============================================================================

FrameDrawState g_FrameDraw;
DrawTargets g_DrawTargets;

CSurface* GR_Surface_Find(int32_t id)
{
    CHash::Node* n = FindNode(id);
    return n ? (CSurface*)n->Pointer() : nullptr;
}

bool GR_Surface_Exists(int32_t id)
{
    return GR_Surface_Find(id) != nullptr;
}

namespace
{
// The surface's colour texture when it exists and is loaded; its size and bytes
// per pixel.
CTexture* SurfaceTexture(int32_t surface, int32_t* w, int32_t* h, int32_t* bpp)
{
    const CSurface* s = GR_Surface_Find(surface);
    CTexture* t = s ? GR_Texture_GetDeviceTexture(s->colourPage) : nullptr;
    // The size and the bytes per pixel are written only on success, so a caller must test the
    // returned texture before it reads them.
    if (!t || !t->Uploaded()) return nullptr;
    *w = s->width;
    *h = s->height;
    *bpp = Graphics::BytesPerPixel(t->m_format);
    return t;
}

// The buffer belongs to the caller, who releases it with MemMgr_Free as the capture code below
// does.
uint8_t* ReadSurfacePixels(int32_t surface, int32_t* w, int32_t* h, int32_t* bpp)
{
    CTexture* t = SurfaceTexture(surface, w, h, bpp);
    if (!t || *w <= 0 || *h <= 0) return nullptr;
    return GR_Surface_ReadPixels(t, 0, 0, *w, *h);
}

void WriteSurfacePixels(int32_t surface, const uint8_t* pixels, int64_t available)
{
    int32_t w, h, bpp;
    CTexture* t = SurfaceTexture(surface, &w, &h, &bpp);
    if (!t || w <= 0 || h <= 0) return;
    // Too few bytes write nothing at all, rather than a part. A 64 x 64 surface of 4 bytes per
    // pixel needs 16384, so 16383 is refused. The product is taken in 64 bits so that a large
    // surface cannot overflow it.
    if (available < (int64_t)w * h * bpp) return;
    GR_Texture_WriteRegion(pixels, t, 0, 0, w, h);
    // The pixels are the surface's now: its first set must not clear them.
    t->m_flags &= ~0x800u;
}
} // namespace

// The comma expression fills the table of functions and yields true, so the assignment runs with
// this file's static initialisation and needs no call from elsewhere.
static const bool s_bufferSurfacesFilled =
    (g_BufferSurfaces = {GR_Surface_Exists, ReadSurfacePixels, WriteSurfacePixels}, true);

int32_t GR_Surface_GetWidth(int32_t id)
{
    // The application surface answers from g_DrawTargets without a look at the table. After its
    // creation has failed its record is gone, yet the size reads 1 x 1 and not -1.
    if (id == AppSurface()) return g_DrawTargets.applicationWidth;
    const CSurface* r = GR_Surface_Find(id);
    return r ? r->width : -1;
}

int32_t GR_Surface_GetHeight(int32_t id)
{
    if (id == AppSurface()) return g_DrawTargets.applicationHeight;
    const CSurface* r = GR_Surface_Find(id);
    return r ? r->height : -1;
}

int32_t GR_Surface_GetTexture(int32_t id)
{
    const CSurface* r = GR_Surface_Find(id);
    return r ? r->colourPage : -1;
}

int32_t GR_Surface_GetDepthTexture(int32_t id)
{
    const CSurface* r = GR_Surface_Find(id);
    return r ? r->depthPage : -1;
}

bool GR_Surface_HasDepth(int32_t id)
{
    const CSurface* r = GR_Surface_Find(id);
    return r && r->depthPage != -1;
}

int32_t GR_Surface_GetFormat(int32_t id)
{
    const CSurface* r = GR_Surface_Find(id);
    const CTexture* t = r ? DeviceTexture(r->colourPage) : nullptr;
    return t ? t->m_format : 0;
}

const char* GR_Surface_GetFormatName(int32_t format)
{
    switch (format)
    {
    case 6: return "surface_rgba8unorm";
    case 9: return "surface_r16float";
    case 10: return "surface_r32float";
    case 11: return "surface_rgba4unorm";
    case 12: return "surface_r8unorm";
    case 13: return "surface_rg8unorm";
    case 14: return "surface_rgba16float";
    case 15: return "surface_rgba32float";
    default: return "surface_unknown";
    }
}

// The mask has bit 6 and bits 9 to 15 set, the same formats that GR_Surface_GetFormatName names.
// The range test comes first because a shift by a negative or too large count is undefined.
bool GR_Surface_IsFormatValid(int32_t format)
{
    return format >= 0 && format < 16 && ((0xFE40u >> format) & 1);
}

// Covers the current binding and every saved one. After setting A and then B, B is current and A
// stands in the second entry, so both count as in use until the resets have taken them off.
bool GR_Surface_IsOnTargetStack(int32_t id)
{
    for (int32_t t : s_surfaceState.colourTargets)
        if (t == id) return true;
    if (id >= 0 && s_surfaceState.depthTarget == id) return true;
    for (int32_t i = 0; i < s_surfaceState.stackCount; ++i)
    {
        const SurfaceStackEntry& e = s_surfaceState.stack[i];
        for (int32_t t : e.colourTargets)
            if (t == id) return true;
        if (e.depthTarget == id) return true;
    }
    return false;
}

int32_t GR_Surface_Count()
{
    return s_surfaceState.table ? s_surfaceState.table->m_count : 0;
}

// =============================================================================
// [SECTION] life cycle
// =============================================================================

int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format)
{
    CSurface* r = nullptr;
    // A negative id asks for a new surface. Otherwise the record must exist and gets new pages;
    // the old page indices are overwritten further down, so GR_Surface_Resize releases them before
    // it comes here.
    if (id < 0)
    {
        CHash* table = Table();
        if (!table) return -1;
        id = s_surfaceState.nextId;
        // Ids still in the table are passed over, then the counter moves behind the one taken:
        // with 7 free, 7 is used and 8 is tried next.
        while (GR_Surface_Find(id))
            ++id;
        s_surfaceState.nextId = id + 1;
        void* block = MemMgr_Alloc(sizeof(CSurface));
        if (!block) return -1;
        r = new (block) CSurface();
        r->id = id;
        // The table did not take the record, so nothing else would ever free it.
        if (!table->Insert((uint32_t)id, r))
        {
            MemMgr_Free(block);
            return -1;
        }
    }
    else if (!(r = GR_Surface_Find(id)))
        return -1;

    // A size the device cannot hold is a failed creation, never a GL call.
    const bool sizeOk =
        width > 0 && height > 0 &&
        (!GR_DeviceReady() || (width <= g_GLCaps.maxTextureSize && height <= g_GLCaps.maxTextureSize));
    // A refused size takes the same way out as a failed texture, so the cleanup below serves both.
    const int32_t colour = sizeOk ? GR_Texture_CreateEmpty(width, height, true, false, format) : -1;
    int32_t depth = -1;
    if (colour >= 0 && s_surfaceState.depthEnabled)
    {
        // Colour and depth pages come as a pair: when the depth page fails, the colour page is
        // given back, and the test below sees the failure through depth still being negative.
        depth = GR_Texture_CreateEmpty(width, height, false, false, DEPTH_FORMAT);
        if (depth < 0) GR_Texture_Free(colour);
    }
    if (colour < 0 || (s_surfaceState.depthEnabled && depth < 0))
    {
        // A failure removes the record even when the id existed before, so a failed resize leaves
        // no surface under that id. The application size becomes 1 x 1, which keeps later
        // divisions by it away from zero.
        if (id == AppSurface()) SetAppSize(1, 1);
        Remove(id);
        return -1;
    }
    if (CTexture* d = DeviceTexture(depth)) d->m_flags |= TEXTURE_NOT_CLEARED;
    r->colourPage = colour;
    r->depthPage = depth;
    r->width = width;
    r->height = height;
    if (id == AppSurface()) SetAppSize(width, height);
    if (!s_surfaceState.resizing) TellDebugger(0, width, height, id);
    return id;
}

bool GR_Surface_ReleaseTextures(int32_t id)
{
    // Draws still waiting in the batch may use these pages, so they go out before the pages are
    // freed.
    GR_Batch_Flush();
    CSurface* r = GR_Surface_Find(id);
    if (!r) return false;
    // The target is reset while the record and its pages still exist, so that no freed page stays
    // bound.
    if (IsCurrentTarget(id)) GR_Surface_ResetTarget();
    // Both indices go: a kept depth index would name a freed page that the
    // texture table hands out again.
    FreePages(r);
    // The record stays in the table with no pages and a size of 0, ready for GR_Surface_Create to
    // fill under the same id.
    r->width = r->height = 0;
    if (id == AppSurface()) SetAppSize(1, 1);
    return true;
}

bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height)
{
    if (GR_Surface_IsOnTargetStack(id))
    {
        VM_Error("Surface in use via surface_set_target(). It can not be resized until it has been removed "
                 "from the "
                 "surface stack.");
        return false;
    }
    // The format is read from the colour page, so it has to be fetched before the release frees
    // that page.
    const int32_t format = GR_Surface_GetFormat(id);
    if (!GR_Surface_ReleaseTextures(id)) return false;
    // Set only around the creation, which keeps it from reporting event 0; event 1 follows here
    // when it succeeds. A flag left on would silence every later creation.
    s_surfaceState.resizing = true;
    const bool made = GR_Surface_Create(width, height, id, format) >= 0;
    s_surfaceState.resizing = false;
    if (made) TellDebugger(1, width, height, id);
    return made;
}

void GR_Surface_Free(int32_t id, bool force)
{
    // Without force the application surface is left alone. GR_Surface_FreeAll passes true and so
    // removes it with the others.
    if (id == AppSurface() && !force) return;
    GR_Batch_Flush();
    CSurface* r = GR_Surface_Find(id);
    if (!r) return;
    if (IsCurrentTarget(id)) GR_Surface_ResetTarget();
    FreePages(r);
    Remove(id);
    TellDebugger(2, 0, 0, id);
}

void GR_Surface_FreeAll()
{
    // Each free deletes a node, so the walk starts again from the first one instead of stepping on
    // from a node that is gone.
    while (s_surfaceState.table && s_surfaceState.table->m_count > 0)
    {
        CHash::Node* n = s_surfaceState.table->First();
        if (!n) break;
        GR_Surface_Free(((CSurface*)n->Pointer())->id, true);
    }
    // The ids go on counting and the depth switch stays: a device reset loses
    // the surfaces, not the game's settings. The frame makes a new application
    // surface when it next needs one.
    AppSurface() = RUN_NO_SURFACE;
}

void GR_Surface_ForgetAll()
{
    if (s_surfaceState.table)
    {
        // Only the records are freed in the walk; the nodes stay whole, so Next can still be
        // asked. The texture pages are not freed here, unlike in GR_Surface_FreeAll.
        for (CHash::Node* n = s_surfaceState.table->First(); n; n = s_surfaceState.table->Next(n))
            MemMgr_Free(n->Pointer());
        // The table was built by placement new in a MemMgr block, so its destructor is called by
        // hand before the block goes back.
        s_surfaceState.table->~CHash();
        MemMgr_Free(s_surfaceState.table);
    }
    // Nothing of the surfaces outlives their table: a new start counts from 0,
    // and the framebuffers they pushed are left.
    const bool pushed = s_surfaceState.stackCount > 0;
    // This clears the stack count as well, which is why pushed is taken before it. The depth
    // switch returns to on.
    s_surfaceState = SurfaceState{};
    while (pushed && Graphics::g_RenderTargets.depth > 0 && Graphics::PopTarget())
    {
    }
    if (pushed) g_GR_TargetNudge = -1.0f;
    AppSurface() = RUN_NO_SURFACE;
}

// Takes effect at the next creation. As a resize creates its pages again, a surface resized while
// this is off loses its depth page.
void GR_Surface_SetDepthEnabled(bool enabled)
{
    s_surfaceState.depthEnabled = enabled ? 1 : 0;
}

bool GR_Surface_GetDepthEnabled()
{
    return s_surfaceState.depthEnabled != 0;
}

// =============================================================================
// [SECTION] targets
// =============================================================================

bool GR_Surface_SetTarget(int32_t stage, int32_t id, int32_t depthId)
{
    // Stage 0 takes a stack entry and sets up a view; stages 1 to 3 only add colour targets to
    // what is bound. Each check up to the stack test returns before any binding is changed.
    if (stage < 0 || stage >= 4)
    {
        g_ReleaseConsoleOutput.Output("surface_set_target failing as stage not valid %d %d\n", stage, id);
        return false;
    }
    // On stage 0 a depth id of -1 means the surface's own depth: (0, 5, -1) binds colour 5 with
    // depth 5, while (0, 5, 7) takes the depth page of surface 7.
    const int32_t effectiveDepth = stage == 0 && depthId == -1 ? id : depthId;
    const bool change = id != s_surfaceState.colourTargets[stage] || (stage == 0 && effectiveDepth != s_surfaceState.depthTarget);
    if (change)
    {
        if (!GR_DeviceReady())
        {
            g_ReleaseConsoleOutput.Output("surface_set_target failing as graphics are not valid %d\n", id);
            return false;
        }
        // What is batched so far belongs to the old target and must reach it before the binding
        // changes.
        GR_Batch_Flush();
    }
    const CSurface* r = GR_Surface_Find(id);
    if (!r)
    {
        VM_Error("Trying to set a surface target that does not exist.");
        return false;
    }
    CTexture* depthTexture = nullptr;
    if (effectiveDepth != -1)
    {
        const CSurface* d = GR_Surface_Find(effectiveDepth);
        if (!d)
        {
            VM_Error("Trying to use a depth buffer of a surface target that does not exist.");
            return false;
        }
        // This is null when that surface was made without a depth page; the target is then bound
        // with colour only.
        depthTexture = DeviceTexture(d->depthPage);
    }
    CTexture* colour = DeviceTexture(r->colourPage);
    if (!colour)
    {
        g_ReleaseConsoleOutput.Output("surface_set_target failing as texture is NULL\n");
        return false;
    }
    // Tested ahead of the stages, so a full stack refuses stages 1 to 3 too, although they take no
    // entry.
    if (s_surfaceState.stackCount >= SURFACE_STACK_SIZE)
    {
        VM_Error(
            "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    // No entry is pushed for these stages. The entry of a stage 0 set holds all four colour
    // targets, so its reset also brings back what the other stages had before it.
    if (stage > 0)
    {
        if (!change) return true;
        // Only a bound surface is a target: one the device refused stays free to
        // be freed or resized.
        if (!Graphics::SetRenderTarget(stage, colour, nullptr)) return false;
        s_surfaceState.colourTargets[stage] = id;
        return true;
    }

    // The active camera is saved with its own matrices (the reset applies it
    // again); without one the entry keeps the current matrices, so that the reset
    // gives back exactly the view it interrupted.
    SurfaceStackEntry& e = s_surfaceState.stack[s_surfaceState.stackCount];
    // From here the entry is filled with the state being interrupted. It must be complete before
    // the viewport and the default camera are changed further down, or the reset would restore the
    // surface's own view.
    GR_GetViewport(&e.viewport[0], &e.viewport[1], &e.viewport[2], &e.viewport[3]);
    if (const CCamera* c = g_CameraManager.GetActiveCamera())
    {
        e.viewX = c->GetViewX();
        e.viewY = c->GetViewY();
        e.viewWidth = c->GetViewWidth();
        e.viewHeight = c->GetViewHeight();
        e.viewAngle = c->GetViewAngle();
        e.view = c->GetViewMatrix();
        e.projection = c->GetProjMatrix();
        e.cameraId = c->GetID();
    }
    else
    {
        e.viewX = g_GR_ViewArea.x;
        e.viewY = g_GR_ViewArea.y;
        e.viewWidth = g_GR_ViewArea.width;
        e.viewHeight = g_GR_ViewArea.height;
        e.viewAngle = g_GR_ViewArea.angle;
        GR_GetMatrix(MATRIX_VIEW, &e.view);
        GR_GetMatrix(MATRIX_PROJECTION, &e.projection);
        e.cameraId = SURFACE_NO_CAMERA;
    }
    // Restored by every successful reset, even by one that finds the targets unchanged.
    e.spriteCull = GR_SpriteCullDisabled;
    memcpy(e.colourTargets, s_surfaceState.colourTargets, sizeof e.colourTargets);
    e.depthTarget = s_surfaceState.depthTarget;
    ++s_surfaceState.stackCount;
    // Setting the target that is already bound still needs its own reset, so the entry stays, but
    // no framebuffer is pushed. The reset recognises such an entry by its targets being equal to
    // the current ones and pops none.
    if (!change) return true;

    // A set that fails from here on takes its entry off again: the matching
    // reset of a refused set must find the stack as it was.
    if (!Graphics::PushTarget())
    {
        --s_surfaceState.stackCount;
        VM_Error(
            "surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    if (!Graphics::SetRenderTarget(0, colour, depthTexture))
    {
        // Undoes the framebuffer push and the entry together; leaving either would put the two
        // stacks out of step.
        Graphics::PopTarget();
        --s_surfaceState.stackCount;
        g_ReleaseConsoleOutput.Output("surface_set_target failing as SetRenderTarget failed %d\n", id);
        return false;
    }
    // The view starts as the surface's own pixels: a 320 x 180 surface gets a viewport and a
    // camera area of 320 x 180 from (0, 0).
    GR_SetViewport(0, 0, r->width, r->height);
    View_SetupDefaultCamera(0.0f, 0.0f, (float)r->width, (float)r->height, 0.0f);
    SetNudgeFromTarget();
    // The flags are read after the binding because the clear acts on the bound target. They are
    // taken off below, so a second set keeps what was drawn. Colour and depth are decided
    // separately, since the depth may come from another surface that has already been used.
    const bool clearColour = (colour->m_flags & TEXTURE_NOT_CLEARED) != 0;
    const bool clearDepth = depthTexture && (depthTexture->m_flags & TEXTURE_NOT_CLEARED);
    if (clearColour || clearDepth)
        GR_Clear(0, 0, (clearColour ? 1u : 0u) | (clearDepth ? 6u : 0u) | 0x1000008u, 1.0f);
    colour->m_flags &= ~TEXTURE_NOT_CLEARED;
    if (depthTexture) depthTexture->m_flags &= ~TEXTURE_NOT_CLEARED;
    // Recorded last, so that a set that failed above leaves the current ids as they were.
    s_surfaceState.colourTargets[0] = id;
    s_surfaceState.depthTarget = effectiveDepth;
    return true;
}

// Works in two halves: first the framebuffer and the ids, then the viewport and camera. A failure
// in the first half returns with the entry still on the stack, so the reset can be tried again.
bool GR_Surface_ResetTarget()
{
    if (s_surfaceState.stackCount <= 0)
    {
        VM_Error("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
        return false;
    }
    const SurfaceStackEntry& e = s_surfaceState.stack[s_surfaceState.stackCount - 1];
    // Equal targets mean that the matching set pushed no framebuffer, so popping one here would
    // take away an outer set's.
    const bool same = memcmp(e.colourTargets, s_surfaceState.colourTargets, sizeof e.colourTargets) == 0 &&
                      e.depthTarget == s_surfaceState.depthTarget;
    if (!same)
    {
        if (!GR_DeviceReady())
        {
            g_ReleaseConsoleOutput.Output("surface_reset_target failing as graphics not valid %d\n",
                                          s_surfaceState.stackCount);
            return false;
        }
        // The batched draws were meant for the surface and must be sent while it is still bound.
        GR_Batch_Flush();
        if (!Graphics::PopTarget())
        {
            g_ReleaseConsoleOutput.Output("surface_reset_target failing as RestoreRenderTarget fails %d\n",
                                          s_surfaceState.stackCount);
            return false;
        }
        // Reads the target flag, so it has to follow the pop.
        SetNudgeFromTarget();
    }
    // Only the count drops; the entry's memory is untouched, and e is read from it to the end.
    // Nothing called below may push a target, as that would overwrite the slot.
    --s_surfaceState.stackCount;
    memcpy(s_surfaceState.colourTargets, e.colourTargets, sizeof s_surfaceState.colourTargets);
    s_surfaceState.depthTarget = e.depthTarget;
    GR_SpriteCullDisabled = e.spriteCull;
    // A repeated set changed neither viewport nor camera, so there is nothing more to put back.
    if (same) return true;
    // Back on the window in the GUI pass: GUI units again, not the saved camera's.
    if (g_FrameDraw.inGuiPass && s_surfaceState.stackCount == 0)
    {
        GR_SetViewport(e.viewport[0], e.viewport[1], e.viewport[2], e.viewport[3]);
        Display_BeginGui();
        return true;
    }
    GR_SetViewport(e.viewport[0], e.viewport[1], e.viewport[2], e.viewport[3]);
    // A camera destroyed while the entry was on the stack was marked as gone
    // there; a live one is made current again with the matrices it had.
    CCamera* saved = e.cameraId >= 0 ? g_CameraManager.GetCamera(e.cameraId) : nullptr;
    // The matrices are written back as saved and not worked out again from the view's position and
    // size, so a camera with matrices of its own keeps them.
    if (saved)
    {
        g_CameraManager.SetActiveCamera(e.cameraId);
        saved->SetViewMatrix(e.view);
        saved->SetProjMatrix(e.projection);
        saved->Apply();
        // The default camera goes on below: its area is shared by whatever view was set up last,
        // so the saved position, size and angle have to be given to it again.
        if (e.cameraId != g_DefaultCameraId) return true;
    }
    // Reached for the default camera, for an entry saved without a camera and for one whose camera
    // is gone. The saved area is restored through the active camera if there is one, otherwise
    // directly.
    CCamera* active = g_CameraManager.GetActiveCamera();
    if (active)
        View_SetupCamera(active, e.viewX, e.viewY, e.viewWidth, e.viewHeight, e.viewAngle);
    else
        GR_SetViewArea(e.viewX, e.viewY, e.viewWidth, e.viewHeight, e.viewAngle);
    if (e.cameraId == SURFACE_NO_CAMERA)
    {
        // The current matrices of the interrupted view, as they were.
        GR_SetMatrices(nullptr, &e.view, &e.projection);
    }
    else if (active)
    {
        // A camera's own matrices, applied the way of the target now bound.
        active->SetViewMatrix(e.view);
        // Comes after View_SetupCamera so that the saved matrices have the last word over those of
        // the setup.
        active->SetProjMatrix(e.projection);
        active->Apply();
    }
    return true;
}

int32_t GR_Surface_GetTarget()
{
    return s_surfaceState.colourTargets[0];
}

// A stage outside 0 to 3 gives -1, the same answer as a stage with nothing bound.
int32_t GR_Surface_GetTargetExt(int32_t stage)
{
    return stage >= 0 && stage < 4 ? s_surfaceState.colourTargets[stage] : -1;
}

int32_t GR_Surface_GetDepthTarget()
{
    return s_surfaceState.depthTarget;
}

int32_t GR_Surface_StackCount()
{
    return s_surfaceState.stackCount;
}

// Index 0 is the oldest entry. The pointer leads into the stack itself, so its contents hold only
// until the slot is pushed over.
const SurfaceStackEntry* GR_Surface_StackEntry(int32_t index)
{
    return index >= 0 && index < s_surfaceState.stackCount ? &s_surfaceState.stack[index] : nullptr;
}

// To be called when a camera is destroyed. The entry keeps its area and matrices, so the reset can
// still restore the view, just not through that camera.
void GR_Surface_ForgetCamera(int32_t cameraId)
{
    for (int32_t i = 0; i < s_surfaceState.stackCount; ++i)
        if (s_surfaceState.stack[i].cameraId == cameraId) s_surfaceState.stack[i].cameraId = SURFACE_CAMERA_GONE;
}

// =============================================================================
// [SECTION] drawing
// =============================================================================

namespace
{
// The surface calls take angles in degrees and the texture calls take radians: 90 becomes about
// 1.5708.
constexpr float DEG_TO_RAD = 0.017453292f;

// A missing surface gives null, which most of the draws below turn into a quiet false.
const CSurface* Drawable(int32_t id)
{
    return GR_Surface_Find(id);
}
} // namespace

bool GR_Surface_Draw(int32_t id, float x, float y)
{
    const CSurface* r = Drawable(id);
    return r && GR_Texture_Draw(r->colourPage, x, y);
}

bool GR_Surface_DrawExt(int32_t id, uint32_t colour, float x, float y, float xScale, float yScale,
                        float angle, float alpha)
{
    const CSurface* r = Drawable(id);
    return r && GR_Texture_DrawExt(r->colourPage, colour, 0.0f, 0.0f, x, y, xScale, yScale,
                                   angle * DEG_TO_RAD, alpha);
}

// A shortcut for drawing a whole surface over a target of the same size by a framebuffer copy.
// False means that nothing was copied and the caller has to draw it the usual way; the tests below
// rule out cases where the copy and a plain draw would differ.
bool GR_Surface_CopyWholeToTarget(int32_t id)
{
    const CSurface* r = Drawable(id);
    if (!r || !g_GR_DeviceReady || g_GLCaps.versionMajor < 3) return false;
    const Graphics::RenderTargetState& rt = Graphics::g_RenderTargets;
    // The copy is for the base target only, with no surface pushed, a single colour attachment and
    // the exact size: 1280 x 720 onto 1280 x 720 passes, onto 1920 x 1080 does not.
    if (rt.depth != 0 || rt.colourAttachments > 1 || rt.currentWidth != r->width || rt.currentHeight != r->height)
        return false;
    // A framebuffer copy ignores the colour write mask, so with any of the four channels switched
    // off it would overwrite what a draw leaves alone.
    if ((g_States.GetRenderState(RS_ColorWriteEnable) & 15) != 15) return false;
    Matrix4 world, identity;
    GR_GetMatrix(MATRIX_WORLD, &world);
    Matrix4::Identity(&identity);
    // A draw is moved by the world matrix and a copy is not, so anything but the exact identity is
    // refused.
    if (memcmp(world.m, identity.m, sizeof world.m) != 0) return false;
    const CTexture* t = GR_Texture_GetDeviceTexture(r->colourPage);
    if (!t || t->m_framebuffer == 0xFFFFFFFFu || t->m_width != r->width || t->m_height != r->height) return false;
    // Earlier draws have to land first; sent after the copy they would cover it.
    GR_Batch_Flush();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t->m_framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)rt.currentFramebuffer);
    // A surface's rows are stored the other way up from the target's.
    glBlitFramebuffer(0, 0, r->width, r->height, 0, r->height, r->width, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // A format or sample count the copy cannot bridge leaves the target as it
    // was: the caller's draw then does the work.
    const bool copied = glGetError() == GL_NO_ERROR;
    // Binding GL_FRAMEBUFFER sets the read and the draw side together, so the surface does not
    // stay bound for reading. It happens whether or not the copy succeeded.
    glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)rt.currentFramebuffer);
    // Only the target's colour is written: what the surface and every depth
    // buffer hold stays known, so their next clears can still be left out.
    if (copied) GR_TargetContents::NoteDraw(true, false, false);
    return copied;
}

bool GR_Surface_DrawStretched(int32_t id, uint32_t colour, float x, float y, float width, float height,
                              float alpha)
{
    const CSurface* r = Drawable(id);
    // The surface's size is a divisor below, and it is 0 after GR_Surface_ReleaseTextures. Zero or
    // negative target sizes draw nothing.
    if (!r || width <= 0.0f || height <= 0.0f || r->width <= 0 || r->height <= 0) return false;
    // The size becomes a scale: a 320 x 180 surface stretched to 640 x 90 is drawn at 2 by 0.5.
    return GR_Texture_DrawExt(r->colourPage, colour, 0.0f, 0.0f, x, y, width / (float)r->width,
                              height / (float)r->height, 0.0f, alpha);
}

bool GR_Surface_DrawPart(int32_t id, uint32_t colour, float left, float top, float width, float height,
                         float x, float y, float xScale, float yScale, float alpha)
{
    const CSurface* r = Drawable(id);
    if (!r)
    {
        // Here a missing surface is reported as a script error, where the other draws only return
        // false.
        VM_Error("Trying to use non-existing surface.");
        return false;
    }
    return GR_Texture_DrawPart(r->colourPage, colour, left, top, width, height, x, y, xScale, yScale, 0.0f,
                               alpha);
}

bool GR_Surface_DrawGeneral(int32_t id, const uint32_t (&colours)[4], float left, float top, float width,
                            float height, float x, float y, float xScale, float yScale, float angle,
                            float alpha)
{
    const CSurface* r = Drawable(id);
    return r && GR_Texture_DrawGeneral(r->colourPage, colours, left, top, width, height, x, y, xScale, yScale,
                                       angle * DEG_TO_RAD, alpha);
}

bool GR_Surface_DrawTiled(int32_t id, bool tileX, bool tileY, uint32_t colour, float x, float y, float xScale,
                          float yScale, float regionLeft, float regionTop, float regionWidth,
                          float regionHeight, float alpha)
{
    const CSurface* r = Drawable(id);
    return r && GR_Texture_DrawTiled(r->colourPage, tileX, tileY, colour, 0.0f, 0.0f, x, y, xScale, yScale,
                                     regionLeft, regionTop, regionWidth, regionHeight, alpha);
}

// =============================================================================
// [SECTION] capture
// =============================================================================

TBitmap* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!GR_DeviceReady() || width <= 0 || height <= 0) return nullptr;
    // Draws to the surface that are still batched would otherwise be absent from the capture.
    GR_Batch_Flush();
    const CSurface* r = GR_Surface_Find(id);
    CTexture* t = r ? DeviceTexture(r->colourPage) : nullptr;
    if (!t) return nullptr;
    // The copies below count 4 bytes per pixel and fill a 32-bit bitmap, so a format of another
    // pixel size or layout cannot pass.
    if (t->m_format != 6)
    {
        g_ConsoleOutput.Output("GR_Surface_Screenshot_Part - can't add surface with format %s, must be %s\n",
                               GR_Surface_GetFormatName(t->m_format), "surface_rgba8unorm");
        return nullptr;
    }
    uint8_t* pixels = nullptr;
    // Added in 64 bits, so that a large x plus a large width cannot wrap round and pass the bounds
    // test.
    const int64_t right = (int64_t)x + width, bottom = (int64_t)y + height;
    if (x >= 0 && y >= 0 && right <= t->m_width && bottom <= t->m_height)
        pixels = GR_Surface_ReadPixels(t, x, y, width, height);
    else
    {
        g_ConsoleOutput.Output(
            "Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x, y, width,
            height);
        pixels = (uint8_t*)MemMgr_Alloc((size_t)width * height * 4);
        // The overlap of the request with the texture. For x = -10 and width 50 on a texture 100
        // wide, x0 is 0 and x1 is 40, so 40 columns are read and they start at column 10 of the
        // result.
        const int32_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
        const int32_t x1 = (int32_t)(right < t->m_width ? right : t->m_width);
        const int32_t y1 = (int32_t)(bottom < t->m_height ? bottom : t->m_height);
        // A request wholly outside has no overlap, and reading is skipped: x = 120 and width 50 on
        // a texture 100 wide give x0 = 120 and x1 = 100.
        if (pixels && x1 > x0 && y1 > y0)
        {
            uint8_t* inside = GR_Surface_ReadPixels(t, x0, y0, x1 - x0, y1 - y0);
            if (inside)
                for (int32_t row = 0; row < y1 - y0; ++row)
                    memcpy(pixels + ((size_t)(row + y0 - y) * width + (x0 - x)) * 4,
                           inside + (size_t)row * (x1 - x0) * 4, (size_t)(x1 - x0) * 4);
            MemMgr_Free(inside);
        }
    }
    if (!pixels) return nullptr;
    // The nothrow form gives null on failure, so the pixel buffer is still freed below and the
    // caller receives null.
    TBitmap* bitmap = new (std::nothrow) TBitmap(); // the caller deletes it
    if (bitmap)
    {
        bitmap->SetPixelFormat(TBITMAP_FORMAT_32BIT);
        bitmap->SetWidth(width);
        bitmap->SetHeight(height);
        // Copied row by row through Lock, because the bitmap decides where each of its lines lies
        // while the pixel buffer is packed at width x 4 bytes a row.
        for (int32_t row = 0; row < height; ++row)
        {
            uint8_t* line = nullptr;
            int32_t pitch = 0;
            bitmap->Lock(row, &line, &pitch);
            if (line) memcpy(line, pixels + (size_t)row * width * 4, (size_t)width * 4);
            bitmap->Unlock();
        }
    }
    MemMgr_Free(pixels);
    return bitmap;
}
