// The Resource family's builtins that make sprites at run time (see the header).
//
// Index of this file
//   [SECTION] Arguments
//   [SECTION] Adding
//   [SECTION] Copies and alpha
//   [SECTION] Saving
//   [SECTION] Registration
#include "Files/Function/Function_SpriteAdd.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_Args.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Surface.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_FunctionsM.h"
#include "Files/Graphics/Image_Codec.h"
#include "Files/Graphics/TBitmap.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstring>

namespace
{
// [SECTION] Arguments ----------------------------------------------------------------------------

constexpr uint32_t kSpriteRef = 0x1000001;

// Turns an argument into a sprite in two steps, index first and then lookup. The pointer can be
// null, so callers test it before use.
CSprite* StrictSprite(const RValue* args, int32_t argc, int32_t i)
{
    return Sprite_Get(Resource_StrictSpriteIndex(args, argc, i));
}

// Skeleton sprites are not counted here, which is why callers test that kind separately. The
// pointer is read at once, so the null test has to come first.
bool IsVector(const CSprite* s)
{
    return s->m_kind == SPRITE_KIND_SWF || s->m_kind == SPRITE_KIND_VECTOR;
}

// A file name argument: null when it is missing or no string.
const char* NameArg(const RValue* args, int32_t argc, int32_t i)
{
    // The kind is tested before the string is fetched, so a number is turned down here and never
    // reaches VXGS.
    if (i >= argc || RValue_Kind(args[i]) != RVK_String) return nullptr;
    const char* name = VXGS(args, i);
    // An empty string counts as no name as well, so callers need a single null test.
    return name && name[0] ? name : nullptr;
}

// [SECTION] Adding -------------------------------------------------------------------------------

void F_SpriteAdd(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Only the count is checked here; without arguments a null name goes on to Sprite_Add.
    const char* name = argc > 0 ? VXGS(args, 0) : nullptr;
    // Both switches are on only above zero, so 0 and -1 alike mean off.
    const int32_t index = Sprite_Add(name, ArgI(args, argc, 1), 0, ArgI(args, argc, 2) > 0,
                                     ArgI(args, argc, 3) > 0, ArgI(args, argc, 4), ArgI(args, argc, 5));
    RValue_SetRef(r, kSpriteRef, index);
}

void F_SpriteAddExt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const char* name = argc > 0 ? VXGS(args, 0) : nullptr;
    const int32_t index = Sprite_AddExt(name, ArgI(args, argc, 1), ArgI(args, argc, 2), ArgI(args, argc, 3),
                                        ArgB(args, argc, 4));
    RValue_SetRef(r, kSpriteRef, index);
}

void F_SpriteReplace(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t index = Resource_StrictSpriteIndex(args, argc, 0);
    // The result starts as -1 so that the early return below already reports failure.
    RValue_SetRef(r, kSpriteRef, -1);
    // The count matters because the file name is read directly from args[1].
    if (!Sprite_IsValid(index) || argc < 2) return;
    const bool ok = Sprite_Replace(index, VXGS(args, 1), ArgI(args, argc, 2), 1, ArgI(args, argc, 3) > 0,
                                   ArgI(args, argc, 4) > 0, ArgI(args, argc, 5), ArgI(args, argc, 6));
    // Success hands back the same index that was passed in, as the sprite is replaced in place.
    RValue_SetRef(r, kSpriteRef, ok ? index : -1);
}

// A frame's page entry keeps its size in 16 bits, and no frame is larger than the
// image decoders accept.
bool FitsFrame(const char* builtin, int32_t w, int32_t h)
{
    // The limit is inclusive and applies to each side by itself. A refusal is only logged to the
    // console, so the script runs on.
    if (w <= Image_MaxSide && h <= Image_MaxSide) return true;
    g_ConsoleOutput.Output("%s() - %d x %d is larger than a sprite frame can be\n", builtin, w, h);
    return false;
}

// The rectangle of a surface as a bitmap, or null.
TBitmap* SurfacePart(const RValue* args, int32_t argc, int32_t first)
{
    // The surface sits at `first`, followed by x, y, width and height. With first = 0 the size is
    // in arguments 3 and 4, with first = 1 in 4 and 5, and the size checks of the two callers use
    // those same positions. The caller owns the returned bitmap and deletes it.
    if (first >= argc) return nullptr;
    const int32_t surface = Arg_GetRefValidated(args, first, SURFACE_REF_TYPE, nullptr, true, false);
    return GR_Surface_Screenshot_Part(surface, ArgI(args, argc, first + 1), ArgI(args, argc, first + 2),
                                      ArgI(args, argc, first + 3), ArgI(args, argc, first + 4));
}

void F_SpriteCreateFromSurface(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetRef(r, kSpriteRef, -1);
    // The size is checked before Sprite_AddEmpty, so a refused call adds no sprite and returns -1.
    if (ArgI(args, argc, 3) < 1 || ArgI(args, argc, 4) < 1) return;
    if (!FitsFrame("sprite_create_from_surface", ArgI(args, argc, 3), ArgI(args, argc, 4))) return;
    const int32_t index = Sprite_AddEmpty(nullptr);
    // The reference is set before the surface is read, so it names the new sprite even when no
    // bitmap can be taken and the sprite stays empty.
    RValue_SetRef(r, kSpriteRef, index);
    CSprite* sprite = Sprite_Get(index);
    TBitmap* bitmap = sprite ? SurfacePart(args, argc, 0) : nullptr;
    if (!bitmap) return;
    // This one argument feeds two opposite flags: 1 gives true for the first and false for the
    // last, 0 gives false and true.
    const int32_t removeback = ArgI(args, argc, 5);
    sprite->CreateFromBitmap(bitmap, SPRITE_COLLISION_PRECISE, removeback > 0, ArgI(args, argc, 6) > 0, false,
                             ArgI(args, argc, 7), ArgI(args, argc, 8), removeback < 1);
    delete bitmap;
}

void F_SpriteAddFromSurface(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CSprite* sprite = StrictSprite(args, argc, 0);
    if (!sprite) return;
    // Only bitmap sprites pass, so a skeleton is stopped here as well.
    if (sprite->m_kind != SPRITE_KIND_BITMAP)
        return VM_Error("sprite_add_from_surface: not supported with vector sprites");
    // Catches a sprite that has frames but holds no bitmaps for them: 0 bitmaps with 3 frames is
    // refused, while an empty sprite with 0 and 0 may take its first frame.
    if (sprite->m_bitmapCount == 0 && sprite->m_numFrames > 0)
        return VM_Error("sprite_add_from_surface() requires the destination sprite to have been duplicated");
    if (!FitsFrame("sprite_add_from_surface", ArgI(args, argc, 4), ArgI(args, argc, 5))) return;
    TBitmap* bitmap = SurfacePart(args, argc, 1);
    if (!bitmap) return;
    const int32_t removeback = ArgI(args, argc, 6);
    sprite->AddFrameFromBitmap(bitmap, removeback > 0, ArgI(args, argc, 7) > 0, removeback < 1);
    // The bitmap came from SurfacePart and belongs to this function, so it is freed once the frame
    // has been added.
    delete bitmap;
}

// [SECTION] Copies and alpha ---------------------------------------------------------------------

void F_SpriteDuplicate(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t index = Resource_StrictSpriteIndex(args, argc, 0);
    CSprite* sprite = Sprite_Get(index);
    // Set ahead of the checks, so a missing, vector or skeleton sprite leaves -1 in the result.
    RValue_SetRef(r, kSpriteRef, -1);
    if (!sprite) return;
    if (IsVector(sprite)) return VM_Error("sprite_duplicate: not supported for vector sprites");
    if (sprite->m_kind == SPRITE_KIND_SKELETON)
        return VM_Error("sprite_duplicate: not supported for skeleton based sprites");
    RValue_SetRef(r, kSpriteRef, Sprite_Duplicate(index));
}

// sprite_assign and sprite_merge: both sprites strict, then the checks in their order.
bool CheckPair(const char* builtin, const char* missing, CSprite* to, CSprite* from)
{
    // This must come first, because the kind tests below read through both pointers.
    if (!to || !from)
    {
        VM_Error("%s", missing);
        return false;
    }
    // The first match wins, and the destination is tested before the source within each kind. A
    // vector destination with a skeleton source is therefore reported as a vector destination.
    // Each text ends without the word "sprite", which the format string below adds.
    const char* refusal =
        IsVector(to)                           ? "vector sprites - destination sprite is a vector"
        : IsVector(from)                       ? "vector sprites - source sprite is a vector"
        : to->m_kind == SPRITE_KIND_SKELETON   ? "skeleton based sprites - destination sprite is a skeleton"
        : from->m_kind == SPRITE_KIND_SKELETON ? "skeleton based sprites - source sprite is a skeleton"
                                               : nullptr;
    if (!refusal) return true;
    VM_Error("%s: not supported for %s sprite", builtin, refusal);
    return false;
}

void F_SpriteAssign(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t to = Resource_StrictSpriteIndex(args, argc, 0), from = Resource_StrictSpriteIndex(args, argc, 1);
    // The pair is checked through pointers, but the assignment itself works on the indices, so
    // both are kept.
    if (!CheckPair("sprite_assign", "Cannot assign to or from non-existing sprite", Sprite_Get(to),
                   Sprite_Get(from)))
        return;
    if (!Sprite_Assign(to, from)) VM_Error("Error assigning a sprite.");
}

void F_SpriteMerge(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CSprite* to = StrictSprite(args, argc, 0);
    CSprite* from = StrictSprite(args, argc, 1);
    if (!CheckPair("sprite_merge", "Cannot merge to or from non-existing sprite", to, from)) return;
    to->Merge(from);
    // Merging changes the destination's frames, so instances showing it are marked to have their
    // bounding boxes worked out again. The source is not marked.
    Sprite_MarkInstancesForBBoxUpdate(to->m_index);
}

void F_SpriteSetAlphaFromSprite(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CSprite* to = StrictSprite(args, argc, 0);
    CSprite* from = StrictSprite(args, argc, 1);
    // A missing sprite ends the call quietly here, whereas assign and merge raise an error for it.
    if (!to || !from) return;
    if (to->m_kind != SPRITE_KIND_BITMAP)
        return VM_Error(
            "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a "
            "vector sprite");
    if (from->m_kind != SPRITE_KIND_BITMAP)
        return VM_Error("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive "
                        "transparency from is a vector sprite");
    to->SetAlphaFromSprite(from);
}

// [SECTION] Saving -------------------------------------------------------------------------------

void WritePng(const char* builtin, const char* name, const uint8_t* pixels, int32_t w, int32_t h)
{
    // A failed write is only logged and nothing is returned, so callers carry on with their
    // cleanup either way.
    if (!write_png_file(name, pixels, w, h, -1))
        g_ConsoleOutput.Output("%s() failed - could not write %s\n", builtin, name);
}

void F_SpriteSave(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CSprite* sprite = StrictSprite(args, argc, 0);
    // Arguments 1 and 2 are read below without a count check, so all three must be present.
    if (!sprite || argc < 3) return;
    if (sprite->m_kind != SPRITE_KIND_BITMAP)
        return VM_Error("sprite_save: not supported for vector sprites");
    // The bitmap belongs to this function and is deleted at the end.
    TBitmap* bitmap = sprite->GetFrameBitmap(VXGI32(args, 1));
    if (!bitmap)
    {
        g_ConsoleOutput.Output("sprite_save() failed - no bitmap data available\n");
        return;
    }
    const char* name = VXGS(args, 2);
    uint8_t* row = nullptr;
    int32_t pitch = 0;
    // The frame's own size: a frame smaller than the sprite holds no more pixels.
    const uint8_t* pixels = bitmap->Lock(0, &row, &pitch);
    // When the lock yields no pixels nothing is written, but the unlock and delete below still
    // run.
    if (pixels) WritePng("sprite_save", name, pixels, bitmap->GetWidth(), bitmap->GetHeight());
    bitmap->Unlock();
    delete bitmap;
}

void F_SpriteSaveStrip(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CSprite* sprite = StrictSprite(args, argc, 0);
    const char* name = NameArg(args, argc, 1);
    if (!sprite || !name) return;
    if (sprite->m_kind != SPRITE_KIND_BITMAP)
        return VM_Error("sprite_save_strip: not supported for vector sprites");
    if (sprite->m_numFrames < 1) return;
    const int32_t fw = sprite->m_width, fh = sprite->m_height;
    // The product is taken in 64 bits before the strip's width is computed in 32. A width of 65536
    // with 32768 frames gives 2147483648, one more than an int32_t holds, and is refused.
    if ((int64_t)fw * sprite->m_numFrames > 0x7FFFFFFF)
    {
        g_ConsoleOutput.Output("sprite_save_strip() failed - the strip is too wide\n");
        return;
    }
    CBitmap32 strip(fw * sprite->m_numFrames, fh, 0);
    // A width that fits an integer can still be more than the bitmap can provide, so the strip is
    // tested before its pixels are used.
    if (!strip.IsValid())
    {
        g_ConsoleOutput.Output("sprite_save_strip() failed - the strip is too large\n");
        return;
    }
    const CBitmap32::Data out = strip.GetData();
    for (int32_t i = 0; i < sprite->m_numFrames; ++i)
    {
        // The frame count can exceed the number of bitmaps held, so the index is tested before the
        // array is read. One missing frame abandons the whole strip, and since the file is written
        // after the loop, no partial image is left behind.
        const CBitmap32* frame = i < sprite->m_bitmapCount ? sprite->m_frameBitmaps[i] : nullptr;
        if (!frame || !frame->IsValid())
        {
            g_ConsoleOutput.Output("sprite_save_strip() failed - Missing bitmap data\n");
            return;
        }
        // A frame larger than the sprite is cut to its cell, never written into the next.
        const CBitmap32::Data in = frame->GetData();
        // A frame smaller than the cell is copied at its own size to the cell's top left corner.
        const int32_t w = std::min(frame->GetWidth(), fw), h = std::min(frame->GetHeight(), fh);
        // Offsets count pixels while memcpy counts bytes, hence the factor 4. With 32 pixel cells
        // and 4 frames the strip is 128 wide, so row 3 of frame 2 starts at 3 * 128 + 2 * 32 =
        // 448. Source rows step by the frame's own width, which may differ from the cell's.
        for (int32_t y = 0; y < h; ++y)
            memcpy(out.pixels + (size_t)y * strip.GetWidth() + (size_t)i * fw,
                   in.pixels + (size_t)y * frame->GetWidth(), (size_t)w * 4);
    }
    WritePng("sprite_save_strip", name, (const uint8_t*)out.pixels, strip.GetWidth(), fh);
}
} // namespace

// [SECTION] Registration -------------------------------------------------------------------------

void InitSpriteAddFunctions()
{
    // The number is the builtin's argument count and has to match the positions its function
    // reads: sprite_create_from_surface takes 9 and reads 0 to 8.
    Function_Add("sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2, false);
    Function_Add("sprite_add", F_SpriteAdd, 6, false);
    Function_Add("sprite_add_ext", F_SpriteAddExt, 5, false);
    Function_Add("sprite_replace", F_SpriteReplace, 7, false);
    Function_Add("sprite_create_from_surface", F_SpriteCreateFromSurface, 9, false);
    Function_Add("sprite_add_from_surface", F_SpriteAddFromSurface, 8, false);
    Function_Add("sprite_duplicate", F_SpriteDuplicate, 1, false);
    Function_Add("sprite_assign", F_SpriteAssign, 2, false);
    Function_Add("sprite_merge", F_SpriteMerge, 2, false);
}

// The saving builtins are registered by a call of their own, apart from those that make or change
// sprites.
void InitSpriteSaveFunctions()
{
    Function_Add("sprite_save", F_SpriteSave, 3, false);
    Function_Add("sprite_save_strip", F_SpriteSaveStrip, 2, false);
}
