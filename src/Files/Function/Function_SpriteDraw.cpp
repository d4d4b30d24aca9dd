// The sprite drawing builtins (see the header).
#include "Files/Function/Function_SpriteDraw.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Platform/Console.h"

#include <algorithm>
#include <cmath>

namespace
{
// The type code of sprite handles.
constexpr uint32_t kSpriteRef = 0x1000001;

// Goes by the object's kind tag before the downcast, so a null self or a struct gives null.
// Callers have to test for it.
CInstance* AsInstance(CScriptObject* obj)
{
    return obj && obj->m_objectKind == OBJK_Instance ? static_cast<CInstance*>(obj) : nullptr;
}

// Arguments past the count read as 0: a builtin reads only what it was given.
float F(const RValue* args, int32_t argc, int32_t i)
{
    // An index at or past argc gives 0 without touching args. With argc 4, asking for argument 8
    // returns 0, so an alpha left out this way is 0, not 1.
    return i < argc ? VXGF(args, i) : 0.0f;
}
uint32_t Colour(const RValue* args, int32_t argc, int32_t i)
{
    // Goes through a signed 32-bit integer and keeps its bits, so -1 becomes 0xFFFFFFFF.
    return i < argc ? (uint32_t)VXGI32(args, i) : 0u;
}

// Turns argument 0 into a sprite, or raises an error and returns null. The corners flag only picks
// the error text, the one used for draw_sprite_pos. Callers still test the result before they
// draw.
CSprite* SpriteArg(const RValue* args, int32_t argc, bool corners)
{
    // With no arguments the index is -1, which is also the number the error text then shows.
    const int32_t index = argc > 0 ? Arg_GetRefInRange(args, 0, kSpriteRef, Sprite_SlotCount(), nullptr, false, false) : -1;
    CSprite* s = Sprite_Get(index);
    if (!s)
    {
        if (corners)
            VM_Error("Trying to draw non-existing sprite.");
        else
            VM_Error("Unable to render sprite %d\n", index);
    }
    return s;
}

float FrameArg(CScriptObject* self, const RValue* args, int32_t argc)
{
    const float frame = F(args, argc, 1);
    // Only a negative frame asks for the instance's own. When self is not an instance, the
    // negative number goes on to the sprite's draw routine unchanged.
    if (frame < 0)
        if (CInstance* inst = AsInstance(self)) return inst->GetImageIndex();
    return frame;
}

// The kind checks of the builtins that refuse vector or skeleton sprites.
bool KindRefused(const CSprite* s, const char* name, bool vectors)
{
    // The stretched and tiled forms pass vectors as false, so SWF and vector sprites get through
    // there. The pos, part and general forms pass true and refuse them. A true result means the
    // error is already raised and the caller must not draw.
    if (vectors && (s->m_kind == SPRITE_KIND_SWF || s->m_kind == SPRITE_KIND_VECTOR))
    {
        VM_Error("%s: not supported for vector sprites", name);
        return true;
    }
    // Skeleton sprites are refused whatever the vectors flag says.
    if (s->m_kind == SPRITE_KIND_SKELETON)
    {
        VM_Error("%s: not supported for skeleton based sprites", name);
        return true;
    }
    return false;
}

// The global draw alpha, for the stretched, part and tiled forms that take no alpha argument. The
// _ext forms read their own instead.
float DrawAlpha()
{
    return (float)GR_GetDrawAlpha();
}

// Gives each routine the builtin signature. Self stays named because FrameArg needs it for
// negative frames; the second object is unnamed because no routine here uses it.
#define SPRITE_FN(name) void F_##name(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)

// Draws from the instance's fields alone. The arguments are not read, and the position, scale,
// angle, blend and alpha all come from the instance.
SPRITE_FN(DrawSelf)
{
    (void)r, (void)argc, (void)args;
    CInstance* inst = AsInstance(self);
    if (!inst)
    {
        VM_Error("draw_self() can only be called from an instance\n");
        return;
    }
    CSprite* s = Sprite_Get(inst->i_spriteindex);
    // An instance whose index matches no sprite draws nothing and raises no error, unlike the
    // builtins that go through SpriteArg.
    if (!s) return;
    // Skeletons take their own path and return before the pending advance is read, so that field
    // is left as it was.
    if (s->m_kind == SPRITE_KIND_SKELETON)
    {
        s->DrawSkeletonForInstance(inst, inst->i_imageblend, inst->i_imagescalex, inst->i_imagescaley,
                                   inst->i_imageangle, inst->i_imagealpha);
        return;
    }
    // The frames this step's animation wrapped by count once, in this draw.
    const float frame = inst->GetImageIndex() + inst->i_pendingImageAdvance;
    // Cleared once read, so a second draw_self does not add it again. With an image index of 0.5
    // and a pending advance of 4, the first call draws frame 4.5 and the next draws 0.5.
    inst->i_pendingImageAdvance = 0;
    s->Draw(inst->i_imageblend, frame, inst->i_x, inst->i_y, inst->i_imagescalex, inst->i_imagescaley,
            inst->i_imageangle, inst->i_imagealpha);
}

SPRITE_FN(DrawSprite)
{
    (void)r;
    CSprite* s = SpriteArg(args, argc, false);
    if (!s) return;
    s->DrawSimple(FrameArg(self, args, argc), F(args, argc, 2), F(args, argc, 3));
}

SPRITE_FN(DrawSpriteExt)
{
    (void)r;
    CSprite* s = SpriteArg(args, argc, false);
    if (!s) return;
    // The script order differs from Draw's: colour is argument 7 but goes first. Arguments 4 and 5
    // are the scales, 6 the angle and 8 the alpha, the same order draw_self passes them in.
    s->Draw(Colour(args, argc, 7), FrameArg(self, args, argc), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4),
            F(args, argc, 5), F(args, argc, 6), F(args, argc, 8));
}

SPRITE_FN(DrawSpritePos)
{
    (void)r;
    CSprite* s = SpriteArg(args, argc, true);
    // The null test has to come first, since KindRefused reads the sprite's kind at once.
    if (!s || KindRefused(s, "draw_sprite_pos", true)) return;
    // Arguments 2 to 9 are four corner points as x, y pairs, and 10 is the alpha. There is no
    // colour argument, so white, 0xFFFFFF, is passed.
    s->DrawPos(0xFFFFFF, FrameArg(self, args, argc), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4),
               F(args, argc, 5), F(args, argc, 6), F(args, argc, 7), F(args, argc, 8), F(args, argc, 9),
               F(args, argc, 10));
}

SPRITE_FN(DrawSpriteStretched)
{
    (void)r;
    CSprite* s = SpriteArg(args, argc, false);
    if (!s || KindRefused(s, "draw_sprite_stretched", false)) return;
    // Arguments 2 and 3 place the sprite, 4 and 5 give the width and height to fill. These are
    // sizes, not scale factors.
    s->DrawStretched(0xFFFFFF, FrameArg(self, args, argc), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4),
                     F(args, argc, 5), DrawAlpha());
}

SPRITE_FN(DrawSpriteStretchedExt)
{
    (void)r;
    CSprite* s = SpriteArg(args, argc, false);
    if (!s || KindRefused(s, "draw_sprite_stretched_ext", false)) return;
    // The colour comes from argument 6 and the alpha from 7, in place of the white and global
    // alpha of the plain form.
    s->DrawStretched(Colour(args, argc, 6), FrameArg(self, args, argc), F(args, argc, 2), F(args, argc, 3),
                     F(args, argc, 4), F(args, argc, 5), F(args, argc, 7));
}

SPRITE_FN(DrawSpritePart)
{
    (void)r;
    CSprite* s = SpriteArg(args, argc, false);
    if (!s || KindRefused(s, "draw_sprite_part", true)) return;
    // Arguments 2 to 5 are the left, top, width and height of the piece, 6 and 7 where it goes.
    // The two 1s are the scales that draw_sprite_part_ext takes from its arguments 8 and 9.
    s->DrawPart(0xFFFFFF, FrameArg(self, args, argc), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4),
                F(args, argc, 5), F(args, argc, 6), F(args, argc, 7), 1, 1, DrawAlpha());
}

SPRITE_FN(DrawSpritePartExt)
{
    (void)r;
    CSprite* s = SpriteArg(args, argc, false);
    if (!s || KindRefused(s, "draw_sprite_part_ext", true)) return;
    s->DrawPart(Colour(args, argc, 10), FrameArg(self, args, argc), F(args, argc, 2), F(args, argc, 3),
                F(args, argc, 4), F(args, argc, 5), F(args, argc, 6), F(args, argc, 7), F(args, argc, 8),
                F(args, argc, 9), F(args, argc, 11));
}

SPRITE_FN(DrawSpriteGeneral)
{
    (void)r;
    CSprite* s = SpriteArg(args, argc, false);
    if (!s || KindRefused(s, "draw_sprite_general", true)) return;
    // One colour per corner, from arguments 11 to 14, gathered in an array because DrawGeneral
    // takes them together. The alpha follows as the last argument, 15.
    const uint32_t colours[4] = {Colour(args, argc, 11), Colour(args, argc, 12), Colour(args, argc, 13),
                                 Colour(args, argc, 14)};
    s->DrawGeneral(colours, FrameArg(self, args, argc), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4),
                   F(args, argc, 5), F(args, argc, 6), F(args, argc, 7), F(args, argc, 8), F(args, argc, 9),
                   F(args, argc, 10), F(args, argc, 15));
}

// Tiled over the current room, whatever the view shows of it.
void Tiled(CSprite* s, CScriptObject* self, const RValue* args, int32_t argc, float xs, float ys, uint32_t colour,
           float alpha)
{
    // With no current room the area passed on is 0 by 0, which avoids reading through a null room.
    const float w = g_CurrentRoom ? (float)g_CurrentRoom->width : 0.0f;
    const float h = g_CurrentRoom ? (float)g_CurrentRoom->height : 0.0f;
    s->DrawTiled(true, true, colour, FrameArg(self, args, argc), F(args, argc, 2), F(args, argc, 3), xs, ys, 0, 0, w,
                 h, alpha);
}

SPRITE_FN(DrawSpriteTiled)
{
    (void)r;
    CSprite* s = SpriteArg(args, argc, false);
    if (!s || KindRefused(s, "draw_sprite_tiled", false)) return;
    Tiled(s, self, args, argc, 1, 1, 0xFFFFFF, DrawAlpha());
}

SPRITE_FN(DrawSpriteTiledExt)
{
    (void)r;
    CSprite* s = SpriteArg(args, argc, false);
    if (!s || KindRefused(s, "draw_sprite_tiled_ext", false)) return;
    // Scales come from arguments 4 and 5. Tiled itself reads the frame and position from 1 to 3,
    // which both tiled builtins share.
    Tiled(s, self, args, argc, F(args, argc, 4), F(args, argc, 5), Colour(args, argc, 6), F(args, argc, 7));
}

// The vector-sprite settings: the anti-aliasing switches and levels (the levels
// held between 0 and 1) and the tessellation cache's budget.
void Real(RValue& r, double v)
{
    // The result slot may still hold a counted value. It is released before the overwrite, or its
    // reference would be lost.
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r = RValue_Real(v);
}
// The byte counts are int32 values (low 32 bits), the oldest age an int64 value.
void Int(RValue& r, int64_t v, bool wide)
{
    if (RValue_IsCounted(r)) RValue_Free(&r);
    // The 32-bit branch writes only v32, so the whole payload and the flags are cleared first to
    // leave no stale bits beside it.
    r.v64 = 0;
    r.flags = 0;
    if (wide)
    {
        r.v64 = v;
        r.kind = RVK_Int64;
    }
    else
    {
        // Keeps the low 32 bits and reads them as signed: 5000000000 comes back as 705032704, and
        // 3000000000 as -1294967296.
        r.v32 = (int32_t)(uint32_t)(uint64_t)v;
        r.kind = RVK_Int32;
    }
}
// As SPRITE_FN, but with both objects unnamed, since these settings do not depend on the caller.
// The name is used as given, without a prefix added.
#define VECTOR_FN(name) void name(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
VECTOR_FN(F_EnableSwfAA)
{
    (void)r;
    // Script numbers are reals, so on means at least 0.5: 0.4 is off and 1 is on. A missing
    // argument reads as 0 and a NaN fails the comparison, so both switch it off.
    Vector_DrawSettings().swfAA = F(args, argc, 0) >= 0.5f;
}
VECTOR_FN(F_SetSwfAALevel)
{
    (void)r;
    const float v = F(args, argc, 0);
    // The finite test comes before the clamp because clamp would let a NaN through. A NaN or
    // infinity leaves the old level standing, while 1.7 is stored as 1 and -2 as 0.
    if (std::isfinite(v)) Vector_DrawSettings().swfLevel = std::clamp(v, 0.0f, 1.0f);
}
VECTOR_FN(F_GetSwfAALevel)
{
    (void)argc, (void)args;
    Real(r, Vector_DrawSettings().swfLevel);
}
VECTOR_FN(F_EnableSvgAA)
{
    (void)r;
    Vector_DrawSettings().svgAA = F(args, argc, 0) >= 0.5f;
}
VECTOR_FN(F_SetSvgAALevel)
{
    (void)r;
    const float v = F(args, argc, 0);
    if (std::isfinite(v)) Vector_DrawSettings().svgLevel = std::clamp(v, 0.0f, 1.0f);
}
VECTOR_FN(F_GetSvgAALevel)
{
    (void)argc, (void)args;
    Real(r, Vector_DrawSettings().svgLevel);
}
VECTOR_FN(F_CacheLimit)
{
    (void)r;
    // Read as a double, not through F, whose float would round large counts: 16777217 would become
    // 16777216.
    const double v = argc > 0 ? RValue_ToReal(&args[0]) : 0;
    // The upper bound stays below the largest int64, so the cast cannot overflow. Anything under
    // -1 becomes -1, fractions are cut off, and a NaN or infinity gives 0.
    VectorCache_SetLimit(std::isfinite(v) ? (int64_t)std::clamp(v, -1.0, 9.0e18) : 0);
}
VECTOR_FN(F_CachePruneFraction)
{
    (void)r;
    VectorCache_SetPruneFraction(argc > 0 ? RValue_ToReal(&args[0]) : 0);
}
VECTOR_FN(F_CachePruneAge)
{
    (void)r;
    const double v = argc > 0 ? RValue_ToReal(&args[0]) : 0;
    // Unlike the limit, the age keeps large negative values; the bounds only keep the cast within
    // int64.
    VectorCache_SetPruneAge(std::isfinite(v) ? (int64_t)std::clamp(v, -9.0e18, 9.0e18) : 0);
}
VECTOR_FN(F_CacheGetLimit)
{
    (void)argc, (void)args;
    Int(r, VectorCache_Stats().limit, false);
}
VECTOR_FN(F_CacheGetPruneFraction)
{
    (void)argc, (void)args;
    Real(r, VectorCache_Stats().pruneFraction);
}
VECTOR_FN(F_CacheGetPruneAge)
{
    (void)argc, (void)args;
    Int(r, VectorCache_Stats().pruneAge, false);
}
VECTOR_FN(F_CacheGetUsed)
{
    (void)argc, (void)args;
    Int(r, VectorCache_Stats().used, false);
}
VECTOR_FN(F_CacheGetMaxUsed)
{
    (void)argc, (void)args;
    Int(r, VectorCache_Stats().peak, false);
}
VECTOR_FN(F_CacheGetOldestAge)
{
    (void)argc, (void)args;
    // The one getter that asks for the wide form, so the age is not cut to 32 bits.
    Int(r, VectorCache_GetOldestAge(), true);
}
#undef VECTOR_FN

void F_SphereIsVisible(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Arguments 0 to 2 are the sphere's centre and 3 its radius, tested against the frustum the
    // graphics layer currently holds.
    const float c[3] = {F(args, argc, 0), F(args, argc, 1), F(args, argc, 2)};
    const bool visible = Frustum_SphereVisible(GR_GetFrustum(), c, F(args, argc, 3));
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r = RValue_Real(visible ? 1 : 0);
    // The payload stays the real 1 or 0 made above; only the kind changes, so scripts see a
    // boolean.
    r.kind = RVK_Bool;
}
} // namespace

// The number is the argument count, one more than the highest index the routine reads:
// draw_sprite_general reads up to index 15 and is added with 16. Change both together, because a
// read past the count gives 0 without an error.
void InitSpriteDrawFunctions()
{
    Function_Add("draw_self", F_DrawSelf, 0, false);
    Function_Add("draw_sprite", F_DrawSprite, 4, false);
    Function_Add("draw_sprite_ext", F_DrawSpriteExt, 9, false);
    Function_Add("draw_sprite_pos", F_DrawSpritePos, 11, false);
    Function_Add("draw_sprite_stretched", F_DrawSpriteStretched, 6, false);
    Function_Add("draw_sprite_stretched_ext", F_DrawSpriteStretchedExt, 8, false);
    Function_Add("draw_sprite_part", F_DrawSpritePart, 8, false);
    Function_Add("draw_sprite_part_ext", F_DrawSpritePartExt, 12, false);
    Function_Add("draw_sprite_general", F_DrawSpriteGeneral, 16, false);
    Function_Add("draw_sprite_tiled", F_DrawSpriteTiled, 4, false);
    Function_Add("draw_sprite_tiled_ext", F_DrawSpriteTiledExt, 8, false);
}

// Setters take one argument and getters none. Both work on the shared vector draw settings or the
// tessellation cache, so a value set here holds for later draws by every caller.
void InitVectorSpriteFunctions()
{
    Function_Add("draw_enable_swf_aa", F_EnableSwfAA, 1, false);
    Function_Add("draw_set_swf_aa_level", F_SetSwfAALevel, 1, false);
    Function_Add("draw_get_swf_aa_level", F_GetSwfAALevel, 0, false);
    Function_Add("draw_enable_svg_aa", F_EnableSvgAA, 1, false);
    Function_Add("draw_set_svg_aa_level", F_SetSvgAALevel, 1, false);
    Function_Add("draw_get_svg_aa_level", F_GetSvgAALevel, 0, false);
    Function_Add("vector_sprite_cache_limit", F_CacheLimit, 1, false);
    Function_Add("vector_sprite_cache_prune_fraction", F_CachePruneFraction, 1, false);
    Function_Add("vector_sprite_cache_prune_age", F_CachePruneAge, 1, false);
    Function_Add("vector_sprite_cache_get_limit", F_CacheGetLimit, 0, false);
    Function_Add("vector_sprite_cache_get_prune_fraction", F_CacheGetPruneFraction, 0, false);
    Function_Add("vector_sprite_cache_get_prune_age", F_CacheGetPruneAge, 0, false);
    Function_Add("vector_sprite_cache_get_used", F_CacheGetUsed, 0, false);
    Function_Add("vector_sprite_cache_get_max_used", F_CacheGetMaxUsed, 0, false);
    Function_Add("vector_sprite_cache_get_oldest_entry_age", F_CacheGetOldestAge, 0, false);
}

void InitSphereVisibleFunction()
{
    Function_Add("sphere_is_visible", F_SphereIsVisible, 4, false);
}
