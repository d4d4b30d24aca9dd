// The surface builtins (see the header).
//
// Index: [SECTION] arguments and results, [SECTION] life cycle and queries,
// [SECTION] targets, [SECTION] drawing, [SECTION] pixels, saving and copying,
// [SECTION] registration.
#include "Files/Function/Function_Surface.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Graphics/Graphics_FunctionsM.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// =============================================================================
// [SECTION] arguments and results
// =============================================================================

namespace
{
using Args = RValue*;



// Overwrites a result slot with a 64-bit integer. The slot may still hold a counted value such as
// a string or an array, so that is released first; storing v64 over its pointer would lose the
// reference.
void SetInt64(RValue& r, int64_t v)
{
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r.v64 = v;
    r.flags = 0;
    r.kind = RVK_Int64;
}

// Packs the surface type code and the id into one 64-bit reference, so that a later reader can
// tell a surface handle from a handle of another type (F_SurfaceExists compares that code). As in
// SetInt64, the old value is released before its payload is overwritten.
void SetSurfaceHandle(RValue& r, int32_t id)
{
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r.v64 = Ref_Make(SURFACE_REF_TYPE, id);
    r.flags = 0;
    r.kind = RVK_Ref;
}

// The common reader for surface arguments: it yields a plain index and leaves existence to the
// caller, which either goes through ExistingSurface or hands the index on to the GR_Surface
// functions.
int32_t SurfaceArg(const RValue* args, int32_t i)
{
    return Arg_GetRefIndex(args, i, SURFACE_REF_TYPE, false);
}

// An array value of n reals.
void SetRealArray(RValue* r, const double* values, int32_t n)
{
    // The array is built completely before the old result is released. If it can't be created, the
    // result keeps the value it had.
    RefArray* a = RefArray_Create();
    if (!a) return;
    // A true return from the reserve call is the failure case: n drops to 0, the loop is skipped
    // and the script gets an empty array. The length is set before the items are written.
    if (!RefArray_Reserve(a, n))
        n = 0;
    else
        a->length = n;
    for (int32_t i = 0; i < n; ++i)
        *RefArray_GetItem(a, i) = RValue_Real(values[i]);
    if (RValue_IsCounted(*r)) RValue_Free(r);
    r->flags = 0;
    r->kind = RVK_Array;
    r->pArr = a;
}

// Looks a surface up and raises the script error when there is none. It still returns null after
// the error, so callers must test the result before they use it.
const CSurface* ExistingSurface(int32_t id)
{
    const CSurface* s = GR_Surface_Find(id);
    if (!s) VM_Error("Trying to use non-existing surface.");
    return s;
}

// The tint for the draw builtins that take no colour argument. White leaves the surface's own
// colours as they are, whatever the current draw colour is; the current draw alpha still applies
// through DrawAlpha.
uint32_t DrawColourWhite()
{
    return 0xFFFFFF;
}

float DrawAlpha()
{
    return (float)GR_GetDrawAlpha();
}
} // namespace

// Turns the raw bytes of one pixel into a script value: a number for packed or integer formats, an
// array of four reals for float formats. Returns 1 when converted, 0 for a null pointer and -1 for
// a format it has no case for; in the last two cases the result is the number 0. The caller must
// supply as many bytes as the format's case reads, up to 16 for format 15.
int32_t Surface_PixelToValue(RValue* result, const uint8_t* p, int32_t format)
{
    RValue_SetReal(*result, 0.0);
    if (!p) return 0;
    // Both readers copy the bytes out with memcpy, because p is a byte pointer with no promise of
    // alignment for a wider type. The index k counts components, not bytes.
    auto half = [p](int k)
    {
        uint16_t h;
        memcpy(&h, p + k * 2, 2);
        return (double)HalfToFloat(h);
    };
    auto single = [p](int k)
    {
        float f;
        memcpy(&f, p + k * 4, 4);
        return (double)f;
    };
    switch (format)
    {
    case 6:
    {
        // Read as unsigned, so a pixel whose top byte is set stays positive: the value 0xFF000000
        // becomes 4278190080.
        uint32_t v;
        memcpy(&v, p, 4);
        RValue_SetReal(*result, (double)v);
        return 1;
    }
    case 9:
    {
        // One component is stored, but the array still has four slots so that scripts can index it
        // like a four-component pixel. The other three read 0, the last one included.
        const double v[4] = {half(0), 0, 0, 0};
        SetRealArray(result, v, 4);
        return 1;
    }
    case 10:
    {
        const double v[4] = {single(0), 0, 0, 0};
        SetRealArray(result, v, 4);
        return 1;
    }
    case 11:
    {
        // Four 4-bit fields are widened to 8 bits each and reordered: bits 8 to 11 go to the
        // lowest byte, 4 to 7 to the second, 0 to 3 to the third and 12 to 15 to the top. For v =
        // 0xF500 the fields 5, 0, 0 and 15 become 85, 0, 0 and 255, which gives 0xFF000055.
        uint16_t v;
        memcpy(&v, p, 2);
        auto field = [v](int shift)
        {
            const float f = (float)((v >> shift) & 15) / 15.0f * 255.0f;
            // A full field of 15 maps to 255. The cast cuts any fraction off instead of rounding,
            // and returning an unsigned value keeps the shift by 24 out of the sign bit.
            return (uint32_t)std::fmin(f, 255.0f);
        };
        const uint32_t c = field(8) | field(4) << 8 | field(0) << 16 | field(12) << 24;
        RValue_SetReal(*result, (double)c);
        return 1;
    }
    case 12: RValue_SetReal(*result, (double)p[0]); return 1;
    case 13:
    {
        uint16_t v;
        memcpy(&v, p, 2);
        RValue_SetReal(*result, (double)v);
        return 1;
    }
    case 14:
    {
        const double v[4] = {half(0), half(1), half(2), half(3)};
        SetRealArray(result, v, 4);
        return 1;
    }
    case 15:
    {
        const double v[4] = {single(0), single(1), single(2), single(3)};
        SetRealArray(result, v, 4);
        return 1;
    }
    // The result already holds 0 here; the negative return lets the caller name the format in its
    // own error.
    default: return -1;
    }
}

// =============================================================================
// [SECTION] life cycle and queries
// =============================================================================

namespace
{
void F_SurfaceCreate(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    // The builtin takes a varying number of arguments, so a missing width or height counts as 0
    // and is refused by the size check below.
    const int32_t width = argc > 0 ? VXGI32(args, 0) : 0, height = argc > 1 ? VXGI32(args, 1) : 0;
    if (width < 1 || height < 1)
    {
        VM_Error(
            "Can't create a surface with either a width or height with a value less than or equal to zero");
        RValue_SetReal(r, 0);
        return;
    }
    // The format used when the script gives none. Only a format passed by the script goes through
    // the two checks below.
    int32_t format = 6;
    if (argc > 2)
    {
        format = VXGI32(args, 2);
        // Validity is tested before platform support, so an unknown number and a known format that
        // the platform lacks get different messages.
        if (!GR_Surface_IsFormatValid(format))
        {
            VM_Error("Surface can't be created with format %d\n", format);
            RValue_SetReal(r, 0);
            return;
        }
        if (!Graphics::IsSurfaceFormatSupported(format))
        {
            VM_Error("Platform doesn't support surface created with format %d\n", format);
            RValue_SetReal(r, 0);
            return;
        }
    }
    SetSurfaceHandle(r, GR_Surface_Create(width, height, -1, format));
}

void F_SurfaceCreateExt(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    // The name is registered with three arguments, but none of them is read: a call ends in this
    // error with the result -1.
    VM_Error("surface_create_ext() not supported");
    RValue_SetReal(r, -1);
}

void F_SurfaceFormatIsSupported(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    const int32_t format = VXGI32(args, 0);
    // The && stops at an unknown format number, so the platform query is asked only about valid
    // formats.
    RValue_SetReal(r, GR_Surface_IsFormatValid(format) && Graphics::IsSurfaceFormatSupported(format) ? 1 : 0);
}

void F_SurfaceGetFormat(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    RValue_SetReal(r, GR_Surface_GetFormat(SurfaceArg(args, 0)));
}

void F_SurfaceResize(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    const int32_t id = SurfaceArg(args, 0);
    const int32_t width = VXGI32(args, 1), height = VXGI32(args, 2);
    // The limits apply to the application surface as well, since this check comes before the
    // branch for it. The error paths leave the result untouched.
    if (width < 1 || width > 8192 || height < 1 || height > 8192)
    {
        VM_Error("Invalid surface dimensions");
        return;
    }
    // The application surface is not resized on the spot. The wanted size is stored in the shared
    // draw-target state and flagged as pending, so a result of 1 means the request was taken, not
    // carried out. A second call before it is handled replaces the first size.
    if (id == g_DrawTargets.applicationSurface)
    {
        g_DrawTargets.pendingApplicationWidth = width;
        g_DrawTargets.pendingApplicationHeight = height;
        g_DrawTargets.applicationResizePending = true;
        RValue_SetReal(r, 1);
        return;
    }
    if (!GR_Surface_Exists(id))
    {
        VM_Error("Surface does not exist");
        return;
    }
    if (GR_Surface_Resize(id, width, height)) RValue_SetReal(r, 1);
}

void F_SurfaceFree(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    // A missing or undefined argument and a negative id are ignored without an error, so a script
    // may free a handle variable it has already set to undefined.
    if (argc < 1 || RValue_Kind(args[0]) == RVK_Undefined) return;
    const int32_t id = SurfaceArg(args, 0);
    if (id < 0) return;
    // A surface still on the target stack must not go away, because resetting targets would come
    // back to a surface that no longer exists.
    if (GR_Surface_IsOnTargetStack(id))
    {
        VM_Error(
            "Surface in use via surface_set_target(). It can not be freed until it has been removed from the "
            "surface stack.");
        return;
    }
    GR_Surface_Free(id, false);
}

// Decodes the value by its kind instead of using SurfaceArg, so that anything which can't be a
// surface simply answers 0. Whatever is not recognised leaves id at -1.
void F_SurfaceExists(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    const RValue v = argc > 0 ? args[0] : RValue_Undefined();
    int64_t id = -1;
    switch (RValue_Kind(v))
    {
    case RVK_Ref:
        // A reference of another type keeps id at -1, even if its index matches a live surface.
        if (Ref_Code(v) == SURFACE_REF_TYPE) id = Ref_Index(v);
        break;
    case RVK_Number:
        // Converting a NaN, an infinity or a double too large for the integer type is undefined in
        // C++, so such numbers are dropped first. A fraction is cut off: 3.7 asks about surface 3.
        if (std::isfinite(v.val) && std::fabs(v.val) < 2147483648.0) id = (int64_t)v.val;
        break;
    case RVK_Int32: id = v.v32; break;
    case RVK_Int64: id = v.v64; break;
    case RVK_Bool: id = (int64_t)v.val; break;
    default: break;
    }
    // The id stays 64 bits wide up to this range check. Without it, an int64 such as 4294967296
    // would be narrowed to 0 and answer for surface 0.
    RValue_SetReal(r, id >= 0 && id <= INT32_MAX && GR_Surface_Exists((int32_t)id) ? 1 : 0);
}

void F_SurfaceGetWidth(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    RValue_SetReal(r, GR_Surface_GetWidth(SurfaceArg(args, 0)));
}

void F_SurfaceGetHeight(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    RValue_SetReal(r, GR_Surface_GetHeight(SurfaceArg(args, 0)));
}

void F_SurfaceGetTexture(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    // Handed out as an int64 value, not as a real like the width and height, so no bits are lost
    // to a double.
    SetInt64(r, GR_Surface_GetTexture(SurfaceArg(args, 0)));
}

void F_SurfaceGetTextureDepth(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    SetInt64(r, GR_Surface_GetDepthTexture(SurfaceArg(args, 0)));
}

// =============================================================================
// [SECTION] targets
// =============================================================================

void F_SurfaceGetTarget(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, GR_Surface_GetTarget());
}

void F_SurfaceGetTargetDepth(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, GR_Surface_GetDepthTarget());
}

void F_SurfaceSetTarget(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    // An omitted surface or depth surface is passed on as -1. This form works on stage 0 only;
    // surface_set_target_ext takes the stage as its first argument and has no depth argument.
    const int32_t id = argc > 0 ? SurfaceArg(args, 0) : -1;
    const int32_t depth = argc > 1 ? SurfaceArg(args, 1) : -1;
    RValue_SetReal(r, GR_Surface_SetTarget(0, id, depth) ? 1 : 0);
}

void F_SurfaceGetTargetExt(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    RValue_SetReal(r, GR_Surface_GetTargetExt(VXGI32(args, 0)));
}

void F_SurfaceSetTargetExt(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    const int32_t stage = VXGI32(args, 0);
    RValue_SetReal(r, GR_Surface_SetTarget(stage, SurfaceArg(args, 1), -1) ? 1 : 0);
}

void F_SurfaceResetTarget(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, GR_Surface_ResetTarget() ? 1 : 0);
}

void F_SurfaceDepthDisable(RValue&, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    // The script's flag says disable while the graphics side stores enabled, so it is inverted
    // here and again in F_SurfaceGetDepthDisable. Passing true stores false, and the query then
    // answers 1.
    GR_Surface_SetDepthEnabled(!VXGB(args, 0));
}

void F_SurfaceGetDepthDisable(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, GR_Surface_GetDepthEnabled() ? 0 : 1);
}

void F_SurfaceHasDepth(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    RValue_SetBool(r, GR_Surface_HasDepth(SurfaceArg(args, 0)));
}

// =============================================================================
// [SECTION] drawing
// =============================================================================

void F_DrawSurface(RValue&, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    const int32_t id = SurfaceArg(args, 0);
    if (!ExistingSurface(id)) return;
    GR_Surface_Draw(id, VXGF(args, 1), VXGF(args, 2));
}

void F_DrawSurfaceExt(RValue&, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    const int32_t id = SurfaceArg(args, 0);
    if (!ExistingSurface(id)) return;
    // The colour is argument 6 in the script but comes second in this call; the other values keep
    // their script order. The cast to unsigned keeps the colour's bits as they are.
    GR_Surface_DrawExt(id, (uint32_t)VXGI32(args, 6), VXGF(args, 1), VXGF(args, 2), VXGF(args, 3),
                       VXGF(args, 4), VXGF(args, 5), VXGF(args, 7));
}

void F_DrawSurfaceStretched(RValue&, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    const int32_t id = SurfaceArg(args, 0);
    if (!ExistingSurface(id)) return;
    GR_Surface_DrawStretched(id, DrawColourWhite(), VXGF(args, 1), VXGF(args, 2), VXGF(args, 3),
                             VXGF(args, 4), DrawAlpha());
}

void F_DrawSurfaceStretchedExt(RValue&, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    const int32_t id = SurfaceArg(args, 0);
    if (!ExistingSurface(id)) return;
    GR_Surface_DrawStretched(id, (uint32_t)VXGI32(args, 5), VXGF(args, 1), VXGF(args, 2), VXGF(args, 3),
                             VXGF(args, 4), VXGF(args, 6));
}

void F_DrawSurfacePart(RValue&, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    // Same call as in F_DrawSurfacePartExt, with both scales fixed at 1, a white tint and the
    // current draw alpha. There the script gives the scales as arguments 7 and 8, the colour as 9
    // and the alpha as 10.
    GR_Surface_DrawPart(SurfaceArg(args, 0), DrawColourWhite(), VXGF(args, 1), VXGF(args, 2), VXGF(args, 3),
                        VXGF(args, 4), VXGF(args, 5), VXGF(args, 6), 1.0f, 1.0f, DrawAlpha());
}

void F_DrawSurfacePartExt(RValue&, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    GR_Surface_DrawPart(SurfaceArg(args, 0), (uint32_t)VXGI32(args, 9), VXGF(args, 1), VXGF(args, 2),
                        VXGF(args, 3), VXGF(args, 4), VXGF(args, 5), VXGF(args, 6), VXGF(args, 7),
                        VXGF(args, 8), VXGF(args, 10));
}

void F_DrawSurfaceGeneral(RValue&, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    const int32_t id = SurfaceArg(args, 0);
    if (!ExistingSurface(id)) return;
    // Four separate colours, taken in script order from arguments 10 to 13; one alpha, argument
    // 14, serves all of them.
    const uint32_t colours[4] = {(uint32_t)VXGI32(args, 10), (uint32_t)VXGI32(args, 11),
                                 (uint32_t)VXGI32(args, 12), (uint32_t)VXGI32(args, 13)};
    GR_Surface_DrawGeneral(id, colours, VXGF(args, 1), VXGF(args, 2), VXGF(args, 3), VXGF(args, 4),
                           VXGF(args, 5), VXGF(args, 6), VXGF(args, 7), VXGF(args, 8), VXGF(args, 9),
                           VXGF(args, 14));
}

// Shared by both tiled builtins. The area to fill is the current room, from 0,0 to its width and
// height. The surface is checked first, so a missing one is reported even when there is no room;
// with no room nothing is drawn.
void DrawTiled(int32_t id, float x, float y, float xScale, float yScale, uint32_t colour, float alpha)
{
    if (!ExistingSurface(id)) return;
    const CRoom* room = g_CurrentRoom;
    if (!room) return;
    GR_Surface_DrawTiled(id, true, true, colour, x, y, xScale, yScale, 0.0f, 0.0f, (float)room->width,
                         (float)room->height, alpha);
}

void F_DrawSurfaceTiled(RValue&, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    DrawTiled(SurfaceArg(args, 0), VXGF(args, 1), VXGF(args, 2), 1.0f, 1.0f, DrawColourWhite(), DrawAlpha());
}

void F_DrawSurfaceTiledExt(RValue&, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    DrawTiled(SurfaceArg(args, 0), VXGF(args, 1), VXGF(args, 2), VXGF(args, 3), VXGF(args, 4),
              (uint32_t)VXGI32(args, 5), VXGF(args, 6));
}

// =============================================================================
// [SECTION] pixels, saving and copying
// =============================================================================

CTexture* ColourTexture(const CSurface* s)
{
    // Passes a null surface through as a null texture, so a caller can chain this onto a lookup
    // and test only the texture.
    return s ? GR_Texture_GetDeviceTexture(s->colourPage) : nullptr;
}

// The file name (a string) or the buffer (anything else, checked against the
// buffer table) a save goes to; false when neither.
bool SaveDestination(const RValue* args, int32_t argc, int32_t i, const char** name, int32_t* buffer)
{
    // A string is always taken as a file name, even one that looks like a number. The buffer
    // output is not written in that case and keeps the caller's -1.
    if (i < argc && RValue_Kind(args[i]) == RVK_String)
    {
        *name = VXGS(args, i);
        return true;
    }
    *name = nullptr;
    *buffer = Arg_GetRefInRange(args, i, BUFFER_REF_TYPE, g_BufferCount, nullptr, false, false);
    // An index that passes the range check may still belong to no live buffer, so the table entry
    // itself decides.
    return Buffer_Get(*buffer) != nullptr;
}

// Writes a surface, or a rectangle of it, as a PNG to a file or a buffer. It works in this order:
// read the arguments, check surface and format, cut the rectangle to the texture, read the pixels
// back, write them, free them.
void Save(const RValue* args, int32_t argc, bool part, const char* builtin)
{
    const int32_t id = SurfaceArg(args, 0);
    const char* name = nullptr;
    int32_t buffer = -1;
    const bool destination = SaveDestination(args, argc, 1, &name, &buffer);
    // This lookup is silent and only supplies the default size for a full save. A missing surface
    // is reported further down by ExistingSurface.
    const CSurface* s = GR_Surface_Find(id);
    int32_t x = 0, y = 0, w = s ? s->width : 0, h = s ? s->height : 0;
    if (part) x = VXGI32(args, 2), y = VXGI32(args, 3), w = VXGI32(args, 4), h = VXGI32(args, 5);
    // The surface is tested first, so a missing one is reported whatever the destination is. A bad
    // destination ends the save here without a message of its own.
    if (!ExistingSurface(id) || !destination) return;
    CTexture* t = ColourTexture(s);
    // A surface without a colour texture counts as format 0 and so is refused by the format check,
    // which also guarantees that t is not null below it.
    const int32_t format = t ? t->m_format : 0;
    if (format != 6)
    {
        VM_Error("%s: surface format is %s but must be %s", builtin, GR_Surface_GetFormatName(format),
                 "surface_rgba8unorm");
        return;
    }
    // Only pixels of the surface are read: a rectangle reaching outside it is cut.
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    // The sum is formed in 64 bits, so a large x plus a large width can't overflow before it is
    // limited to the texture. With x = -10 and w = 50 on a texture 256 wide, x0 is 0 and x1 is 40,
    // so 40 columns are saved.
    const int32_t x1 = (int32_t)std::min<int64_t>((int64_t)x + w, t->m_width);
    const int32_t y1 = (int32_t)std::min<int64_t>((int64_t)y + h, t->m_height);
    // A rectangle with nothing left after cutting writes no file and raises no error.
    if (x1 <= x0 || y1 <= y0) return;
    // The returned block belongs to this function and must be released with MemMgr_Free once the
    // PNG is written. Its rows are as wide as the cut rectangle, so the writer gets the same width
    // and height.
    uint8_t* pixels = GR_Surface_ReadPixels(t, x0, y0, x1 - x0, y1 - y0);
    if (!pixels) return;
    write_png_file(name, pixels, x1 - x0, y1 - y0, buffer);
    MemMgr_Free(pixels);
}

void F_SurfaceSave(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    Save(args, argc, false, "F_SurfaceSave");
}

void F_SurfaceSavePart(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    Save(args, argc, true, "F_SurfaceSavePart");
}

void F_SurfaceGetPixelExt(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    // Set first so that each early return below leaves the number 0 as the result.
    RValue_SetReal(r, 0);
    const int32_t id = SurfaceArg(args, 0);
    const int32_t x = VXGI32(args, 1), y = VXGI32(args, 2);
    const CSurface* s = ExistingSurface(id);
    CTexture* t = ColourTexture(s);
    // A pixel outside the surface reads as 0, never as memory beyond it.
    if (!t || x < 0 || y < 0 || x >= t->m_width || y >= t->m_height) return;
    uint8_t* pixel = GR_Surface_ReadPixels(t, x, y, 1, 1);
    if (!pixel) return;
    // An unsupported format is reported without returning here, so the pixel block is still freed
    // below.
    if (Surface_PixelToValue(&r, pixel, t->m_format) < 0)
        VM_Error("F_SurfaceGetPixelExt trying to get pixel from surface with unsupported format %s",
                 GR_Surface_GetFormatName(t->m_format));
    MemMgr_Free(pixel);
}

// Runs the extended version and then removes the fourth component from whichever kind of value
// came back.
void F_SurfaceGetPixel(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, Args args)
{
    F_SurfaceGetPixelExt(r, self, other, argc, args);
    // Keeps the low 24 bits, so 0xFF000055 becomes 85. The values of the one-byte and two-byte
    // formats fit in 24 bits and pass unchanged.
    if (RValue_Kind(r) == RVK_Number)
        r.val = (double)((uint32_t)(int64_t)r.val & 0xFFFFFFu);
    else if (RValue_Kind(r) == RVK_Array && r.pArr && r.pArr->length > 3)
    {
        // Slots past the length hold the number 0.
        for (int32_t i = 3; i < r.pArr->length; ++i)
            *RefArray_GetItem(r.pArr, i) = RValue_Real(0.0);
        // Shortened only after the dropped slots have been cleared, so the loop still works on
        // indices within the length.
        r.pArr->length = 3;
    }
}

void Copy(const RValue* args, bool part)
{
    const int32_t dest = SurfaceArg(args, 0);
    const int32_t x = VXGI32(args, 1), y = VXGI32(args, 2);
    const int32_t source = SurfaceArg(args, 3);
    const CSurface* d = ExistingSurface(dest);
    // The source is looked up only when the destination exists, so a call with two bad handles
    // raises one error, not two.
    const CSurface* s = d ? ExistingSurface(source) : nullptr;
    if (!d || !s) return;
    int32_t sx = 0, sy = 0, sw = s->width, sh = s->height;
    if (part) sx = VXGI32(args, 4), sy = VXGI32(args, 5), sw = VXGI32(args, 6), sh = VXGI32(args, 7);
    // Must come before the states are saved: if the target can't be set, this return leaves
    // nothing to undo. From here on, every step is undone in reverse order, the states first and
    // then the target.
    if (!GR_Surface_SetTarget(0, dest, -1)) return;
    g_States.SaveStates();
    // With blending off, the copied pixels replace those of the destination, alpha included,
    // instead of mixing with them. Depth testing is off so that no pixel is rejected by depth.
    g_States.SetRenderState(RS_AlphaBlendEnable, 0);
    g_States.SetRenderState(RS_ZEnable, 0);
    GR_Surface_Copy(ColourTexture(d), x, y, ColourTexture(s), sx, sy, sw, sh);
    g_States.RestoreStates(false);
    GR_Surface_ResetTarget();
}

void F_SurfaceCopy(RValue&, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    Copy(args, false);
}

void F_SurfaceCopyPart(RValue&, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    Copy(args, true);
}
} // namespace

// =============================================================================
// [SECTION] registration
// =============================================================================

void InitSurfaceFunctions()
{
    // The third value is the argument count, with -1 for builtins that take a varying number and
    // check argc themselves. Most of the others index args without looking at argc, so the count
    // must cover the highest index they read: F_DrawSurfaceGeneral reads up to args[14] and is
    // registered with 15.
    Function_Add("surface_create", F_SurfaceCreate, -1, false);
    Function_Add("surface_create_ext", F_SurfaceCreateExt, 3, false);
    Function_Add("surface_format_is_supported", F_SurfaceFormatIsSupported, 1, false);
    Function_Add("surface_get_format", F_SurfaceGetFormat, 1, false);
    Function_Add("surface_resize", F_SurfaceResize, 3, false);
    Function_Add("surface_free", F_SurfaceFree, 1, false);
    Function_Add("surface_exists", F_SurfaceExists, 1, false);
    Function_Add("surface_get_width", F_SurfaceGetWidth, 1, false);
    Function_Add("surface_get_height", F_SurfaceGetHeight, 1, false);
    Function_Add("surface_get_texture", F_SurfaceGetTexture, 1, false);
    Function_Add("surface_get_texture_depth", F_SurfaceGetTextureDepth, 1, false);
    Function_Add("surface_get_target", F_SurfaceGetTarget, 0, false);
    Function_Add("surface_get_target_depth", F_SurfaceGetTargetDepth, 0, false);
    Function_Add("surface_set_target", F_SurfaceSetTarget, -1, false);
    Function_Add("surface_get_target_ext", F_SurfaceGetTargetExt, 1, false);
    Function_Add("surface_set_target_ext", F_SurfaceSetTargetExt, 2, false);
    Function_Add("surface_reset_target", F_SurfaceResetTarget, 0, false);
    Function_Add("surface_depth_disable", F_SurfaceDepthDisable, 1, false);
    Function_Add("surface_get_depth_disable", F_SurfaceGetDepthDisable, 0, false);
    Function_Add("surface_has_depth", F_SurfaceHasDepth, 1, false);
    Function_Add("draw_surface", F_DrawSurface, 3, false);
    Function_Add("draw_surface_ext", F_DrawSurfaceExt, 8, false);
    Function_Add("draw_surface_stretched", F_DrawSurfaceStretched, 5, false);
    Function_Add("draw_surface_stretched_ext", F_DrawSurfaceStretchedExt, 7, false);
    Function_Add("draw_surface_part", F_DrawSurfacePart, 7, false);
    Function_Add("draw_surface_part_ext", F_DrawSurfacePartExt, 11, false);
    Function_Add("draw_surface_general", F_DrawSurfaceGeneral, 15, false);
    Function_Add("draw_surface_tiled", F_DrawSurfaceTiled, 3, false);
    Function_Add("draw_surface_tiled_ext", F_DrawSurfaceTiledExt, 7, false);
    Function_Add("surface_save", F_SurfaceSave, 2, false);
    Function_Add("surface_save_part", F_SurfaceSavePart, 6, false);
    Function_Add("surface_getpixel", F_SurfaceGetPixel, 3, false);
    Function_Add("surface_getpixel_ext", F_SurfaceGetPixelExt, 3, false);
    Function_Add("surface_copy", F_SurfaceCopy, 4, false);
    Function_Add("surface_copy_part", F_SurfaceCopyPart, 8, false);
}
