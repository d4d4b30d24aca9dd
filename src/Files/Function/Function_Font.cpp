// The font builtins (see the header).
#include "Files/Function/Function_Font.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Object.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Console.h"

#include <string>

namespace
{
// Type code packed into each handle that SetFontHandle builds, and the one FontArg and
// StrictFontIndex expect when they unpack an argument. All three must use the same code, or the
// font builtins would not accept their own results.
constexpr uint32_t kFontRef = 0x1000006;

void SetFontHandle(RValue& r, int32_t index)
{
    // A counted value left in the result slot is released first, since overwriting v64 would lose
    // the only pointer to it here. The payload, flags and kind are then all replaced, so nothing
    // of the old value remains.
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r.v64 = Ref_Make(kFontRef, index);
    r.flags = 0;
    r.kind = RVK_Ref;
}

int32_t FontArg(const RValue* args, int32_t argc, int32_t i)
{
    // A missing argument becomes index -1, so the callers need no count check of their own and
    // handle it as a font that was not found.
    return i < argc ? Arg_GetRefIndex(args, i, kFontRef, true) : -1;
}

// A font argument resolved strictly: a wrong kind, or an index outside the
// table, is reported.
int32_t StrictFontIndex(const RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? Arg_GetRefInRange(args, i, kFontRef, Font_Count(), nullptr, false, false) : -1;
}

const CFont* StrictFont(const RValue* args, int32_t argc)
{
    // Always resolves argument 0. The result can be null, so the property getters below each test
    // it and answer a default instead.
    return Font_Get(StrictFontIndex(args, argc, 0));
}

void F_FontEnableSDF(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Three checks in order: the font exists, it is scalable, and only then is the mode changed.
    // With no second argument the mode is switched off.
    CFont* font = Font_Get(FontArg(args, argc, 0));
    if (!font) return VM_Error("font_enable_sdf() - font not found");
    if (!Font_IsScalable(font))
        return VM_Error("font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for "
                        "freetype fonts added using font_add()");
    Font_EnableSDF(font, argc > 1 && VXGB(args, 1));
}

void F_FontGetSDFEnabled(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CFont* font = Font_Get(FontArg(args, argc, 0));
    if (!font) return VM_Error("font_get_sdf_enabled() - font not found");
    RValue_SetReal(r, font->IsSDF() ? 1.0 : 0.0);
}

void F_FontSDFSpread(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CFont* font = Font_Get(FontArg(args, argc, 0));
    if (!font) return VM_Error("font_sdf_spread() - font not found");
    if (!Font_IsScalable(font))
        return VM_Error(
            "font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using font_add()");
    // A missing spread becomes 0, which the range check below then rejects. Both ends are
    // accepted: 2 and 32 pass, 1 and 33 do not.
    const int32_t spread = argc > 1 ? VXGI32(args, 1) : 0;
    if (spread < 2 || spread > 32)
    {
        // A spread out of range is only written to the console, unlike the two failures above that
        // go through VM_Error. The font keeps the spread it had.
        g_ConsoleOutput.Output("font_sdf_spread() - specified spread value %d out of range (must be between %d "
                               "and %d)\n",
                               spread, 2, 32);
        return;
    }
    Font_SetSDFSpread(font, spread);
}

void F_FontGetSDFSpread(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CFont* font = Font_Get(FontArg(args, argc, 0));
    if (!font) return VM_Error("font_get_sdf_spread() - font not found");
    RValue_SetReal(r, font->m_sdfSpread);
}

void F_FontEnableEffects(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CFont* font = Font_Get(argc > 0 ? VXGI32(args, 0) : -1);
    if (!font) return VM_Error("font_enable_effects() - font not found");
    // The flag is written on each call, and a missing second argument turns effects off. The
    // optional third argument is applied whatever the flag says, so settings can be handed over
    // while effects are disabled.
    const bool on = argc > 1 && VXGB(args, 1);
    font->m_effects.enabled = on;
    // The mask drops the top byte of the kind before the comparison, so bits stored there do not
    // hide a struct. A null object pointer is skipped and the font's effect settings stay as they
    // were.
    if (argc > 2 && (args[2].kind & 0xFFFFFF) == RVK_Struct && args[2].pObj) Font_SetEffects(font, args[2].pObj);
}

void F_FontCacheGlyph(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CFont* font = Font_Get(FontArg(args, argc, 0));
    if (!font) return VM_Error("trying to get texture from non-existing font");
    int32_t x = 0, y = 0;
    // When the glyph cannot be cached the result slot is left exactly as the caller passed it. The
    // slot is released and turned into a struct only after this succeeds, with the position stored
    // as real members x and y.
    if (!Font_CacheGlyph(font, argc > 1 ? (uint32_t)VXGI32(args, 1) : 0, &x, &y)) return;
    if (RValue_IsCounted(r)) RValue_Free(&r);
    if (!Struct_New(&r)) return;
    if (RValue* cell = r.pObj->GetOrAddMember("x")) *cell = RValue_Real(x);
    if (RValue* cell = r.pObj->GetOrAddMember("y")) *cell = RValue_Real(y);
}

void F_FontAdd(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The name is held in its own std::string, so the pointer given to Font_Add stays valid while
    // the later arguments are converted. Missing trailing arguments fall back to an empty name,
    // size 0, false for both switches and 0 for both numbers.
    const std::string name = argc > 0 ? VXGS(args, 0) : "";
    const float size = argc > 1 ? VXGF(args, 1) : 0.0f;
    const int32_t index = Font_Add(name.c_str(), size, argc > 2 && VXGB(args, 2), argc > 3 && VXGB(args, 3),
                                   argc > 4 ? VXGI32(args, 4) : 0, argc > 5 ? VXGI32(args, 5) : 0);
    // Any negative index is folded to -1 before packing, so a failed add still leaves a value of
    // kind RVK_Ref in the result.
    SetFontHandle(r, index < 0 ? -1 : index);
}

constexpr uint32_t kSpriteRef = 0x1000001;

int32_t SpriteArg(const RValue* args, int32_t argc, int32_t i)
{
    // Same convention as FontArg but for sprite handles: a missing argument gives -1, which the
    // callers pass to Sprite_IsValid.
    return i < argc ? Arg_GetRefIndex(args, i, kSpriteRef, true) : -1;
}

// font_add_sprite and its _ext form: the characters from a first code or a string.
void AddSprite(RValue& r, int32_t argc, RValue* args, bool fromString)
{
    // Argument order is sprite, first character or string, proportional, separation. The sprite is
    // checked before the rest is read, so a bad sprite builds nothing and answers a plain -1.
    const int32_t sprite = SpriteArg(args, argc, 0);
    if (!Sprite_IsValid(sprite))
    {
        VM_Error("Trying to create font from non-existing sprite.");
        return RValue_SetReal(r, -1);
    }
    const bool proportional = argc > 2 && VXGB(args, 2);
    const int32_t separation = argc > 3 ? VXGI32(args, 3) : 0;
    // The temporary std::string lives until the end of the whole expression, so its c_str() is
    // valid for the duration of the Font_AddSpriteExt call.
    const int32_t index =
        fromString ? Font_AddSpriteExt(sprite, std::string(argc > 1 ? VXGS(args, 1) : "").c_str(), proportional,
                                       separation)
                   : Font_AddSprite(sprite, argc > 1 ? VXGI32(args, 1) : 0, proportional, separation);
    // Failure is the plain number -1, success a font handle, so the kind of the result differs
    // between the two.
    if (index < 0)
        RValue_SetReal(r, -1);
    else
        SetFontHandle(r, index);
}

void ReplaceSprite(RValue& r, int32_t argc, RValue* args, bool fromString)
{
    // The 0 is stored first so that both error exits below leave a defined result. On success it
    // is overwritten with what the replace call returns, as a number and not as a handle.
    RValue_SetReal(r, 0);
    const int32_t font = StrictFontIndex(args, argc, 0);
    if (!Font_IsValid(font)) return VM_Error("Trying to replace non-existing font.");
    // Arguments sit one place later than in AddSprite because the font comes first: sprite 1,
    // first character or string 2, proportional 3, separation 4.
    const int32_t sprite = SpriteArg(args, argc, 1);
    if (!Sprite_IsValid(sprite)) return VM_Error("Trying to replace font from non-existing sprite.");
    const bool proportional = argc > 3 && VXGB(args, 3);
    const int32_t separation = argc > 4 ? VXGI32(args, 4) : 0;
    RValue_SetReal(r, fromString ? Font_ReplaceSpriteExt(font, sprite, std::string(argc > 2 ? VXGS(args, 2) : "").c_str(),
                                                  proportional, separation)
                          : Font_ReplaceSprite(font, sprite, argc > 2 ? VXGI32(args, 2) : 0, proportional,
                                               separation));
}

void F_FontAddSprite(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    AddSprite(r, argc, args, false);
}
void F_FontAddSpriteExt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    AddSprite(r, argc, args, true);
}
void F_FontReplaceSprite(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    ReplaceSprite(r, argc, args, false);
}
void F_FontReplaceSpriteExt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    ReplaceSprite(r, argc, args, true);
}

void F_FontDelete(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // StrictFontIndex checks the handle's type and the table range; Font_IsValid then decides
    // whether that index holds a font, so both are needed before deleting.
    const int32_t index = StrictFontIndex(args, argc, 0);
    if (!Font_IsValid(index))
    {
        VM_Error("Trying to delete non-existing font.");
        return RValue_SetReal(r, 0);
    }
    RValue_SetReal(r, Font_Delete(index) ? 1 : 0);
}

void F_FontExists(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Uses the lenient lookup, which takes no table size, so a script can ask about an arbitrary
    // number without the strict range report.
    RValue_SetReal(r, Font_IsValid(FontArg(args, argc, 0)) ? 1 : 0);
}

void F_FontGetName(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetString(&r, Font_GetName(FontArg(args, argc, 0)));
}

void F_FontGetFontname(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CFont* font = StrictFont(args, argc);
    // Both a missing font and a font whose m_name is null answer an empty string, so
    // RValue_SetString is not handed a null pointer here.
    RValue_SetString(&r, font && font->m_name ? font->m_name : "");
}

void F_FontGetSize(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CFont* font = StrictFont(args, argc);
    RValue_SetReal(r, font ? font->m_size : 0);
}

template <bool Italic> void F_FontGetStyle(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // One body serves font_get_bold and font_get_italic; the template flag picks the field. The &&
    // binds tighter than the outer ?:, so a null font gives 0 without being dereferenced.
    const CFont* font = StrictFont(args, argc);
    RValue_SetReal(r, font && (Italic ? font->m_italic : font->m_bold) ? 1 : 0);
}

void F_FontGetFirst(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CFont* font = StrictFont(args, argc);
    // A missing font answers -1 here and in font_get_last, not the 0 used for size and style, so
    // it cannot be taken for character code 0.
    RValue_SetReal(r, font ? font->m_first : -1);
}

void F_FontGetLast(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CFont* font = StrictFont(args, argc);
    RValue_SetReal(r, font ? font->m_last : -1);
}

void F_FontAddEnableAA(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // This switch belongs to the font module, not to one font, so it takes no font argument.
    // Calling it without an argument turns it off.
    Font_SetAddAntialias(argc > 0 && VXGB(args, 0));
}

void F_FontAddGetEnableAA(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(r, Font_GetAddAntialias() ? 1 : 0);
}
} // namespace

void InitFontCacheGlyphFunction()
{
    Function_Add("font_cache_glyph", F_FontCacheGlyph, 2, false);
}

void InitFontGraphicFunctions()
{
    Function_Add("font_enable_sdf", F_FontEnableSDF, 2, false);
    Function_Add("font_get_sdf_enabled", F_FontGetSDFEnabled, 1, false);
    Function_Add("font_sdf_spread", F_FontSDFSpread, 2, false);
    Function_Add("font_get_sdf_spread", F_FontGetSDFSpread, 1, false);
    Function_Add("font_enable_effects", F_FontEnableEffects, 2, false);
}

void InitFontResourceFunctions()
{
    // The number after each routine is the argument count given at registration. The routines
    // still test argc before reading an argument, so keep those tests when changing a count.
    Function_Add("font_exists", F_FontExists, 1, false);
    Function_Add("font_get_name", F_FontGetName, 1, false);
    Function_Add("font_get_fontname", F_FontGetFontname, 1, false);
    Function_Add("font_get_size", F_FontGetSize, 1, false);
    Function_Add("font_get_bold", F_FontGetStyle<false>, 1, false);
    Function_Add("font_get_italic", F_FontGetStyle<true>, 1, false);
    Function_Add("font_get_first", F_FontGetFirst, 1, false);
    Function_Add("font_get_last", F_FontGetLast, 1, false);
    Function_Add("font_add_enable_aa", F_FontAddEnableAA, 1, false);
    Function_Add("font_add_get_enable_aa", F_FontAddGetEnableAA, 0, false);
    Function_Add("font_add", F_FontAdd, 6, false);
    Function_Add("font_add_sprite", F_FontAddSprite, 4, false);
    Function_Add("font_add_sprite_ext", F_FontAddSpriteExt, 4, false);
    Function_Add("font_replace_sprite", F_FontReplaceSprite, 5, false);
    Function_Add("font_replace_sprite_ext", F_FontReplaceSpriteExt, 5, false);
    Function_Add("font_delete", F_FontDelete, 1, false);
}
