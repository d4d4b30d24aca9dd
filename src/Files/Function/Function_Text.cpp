// The text builtins (see the header).
#include "Files/Function/Function_Text.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Font/Graphics_Text.h"

#include <cmath>
#include <string>

namespace
{

// Only the arguments given are read.
float F(const RValue* args, int32_t argc, int32_t i)
{
    // The index is tested before the value is touched, since args holds just argc values. In
    // draw_text, F(args, 2, 1) reads the second argument, while with argc 1 the same call gives 0.
    return i < argc ? VXGF(args, i) : 0.0f;
}
int32_t I(const RValue* args, int32_t argc, int32_t i)
{
    // No range handling is added here, unlike ClampedWhole, so use this for the drawing forms and
    // alignments and keep the two readers apart.
    return i < argc ? VXGI32(args, i) : 0;
}
uint32_t Colour(const RValue* args, int32_t argc, int32_t i)
{
    // The cast from signed to unsigned keeps the bit pattern, so an argument that reads as -1 is
    // passed on as 0xFFFFFFFF.
    return (uint32_t)I(args, argc, i);
}
double Alpha(const RValue* args, int32_t argc, int32_t i)
{
    // The alpha stays a double up to the layout call, where positions and scales are narrowed to
    // float. A missing alpha gives 0, not 1.
    return i < argc ? VXGR(args, i) : 0.0;
}
// A private copy: the measure holds no pointer into the value.
std::string S(const RValue* args, int32_t argc, int32_t i)
{
    // Callers take c_str() of this temporary inside the layout call itself. The string lives until
    // that full expression ends, so the pointer must not be kept in a variable beyond it.
    return i < argc ? std::string(VXGS(args, i)) : std::string();
}
int32_t ClampedWhole(const RValue* args, int32_t argc, int32_t i)
{
    const double d = i < argc ? VXGR(args, i) : 0.0;
    // NaN compares false with both bounds below and would reach the cast, where converting it to
    // an integer is undefined in C++.
    if (std::isnan(d)) return 0;
    // The bounds are tested before the cast because casting a double outside the int32 range is
    // undefined. For example, 1e12 gives 2147483647, -1e12 gives INT32_MIN, 12.9 gives 12 and -3.7
    // gives -3.
    return d >= 2147483647.0 ? 2147483647 : d <= -2147483648.0 ? INT32_MIN : (int32_t)d;
}

// Shared by the setter and the getter, so a handle made by draw_get_font carries the same type
// code that draw_set_font resolves.
constexpr uint32_t kFontRef = 0x1000006;

// Any number is taken: one that is no font selects the default font.
void F_DrawSetFont(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Without an argument the current font is left alone. This differs from the alignment setters,
    // which then pass on 0.
    if (argc > 0) GR_Text_SetFont(Arg_GetRefIndex(args, 0, kFontRef, false));
}
void F_DrawGetFont(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    // The result slot may still hold a counted value, which is released before the handle
    // overwrites it.
    if (RValue_IsCounted(r)) RValue_Free(&r);
    RValue v;
    // The handle combines the font type code with the current font index. Payload, flags and kind
    // are filled in on a local value first, so r changes in one assignment from a complete value.
    v.v64 = Ref_Make(kFontRef, GR_Text_GetFont());
    v.flags = 0;
    v.kind = RVK_Ref;
    r = v;
}

void F_DrawGetHAlign(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(r, GR_Text_GetHAlign());
}
void F_DrawSetHAlign(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The number goes to the layout as read, with no check here that it names a known alignment.
    GR_Text_SetHAlign(I(args, argc, 0));
}
void F_DrawGetVAlign(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(r, GR_Text_GetVAlign());
}
void F_DrawSetVAlign(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    GR_Text_SetVAlign(I(args, argc, 0));
}

void F_StringWidth(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, GR_Text_GetWidth(S(args, argc, 0).c_str(), -1, -1, 0));
}
void F_StringHeight(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, GR_Text_GetHeight(S(args, argc, 0).c_str(), -1, -1));
}
void F_StringWidthExt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Measures clamp separation and width, while draw_text_ext reads the same two arguments
    // through I. Arguments 1 and 2 hold them here, against 3 and 4 when drawing, because a measure
    // takes no position.
    RValue_SetReal(r, GR_Text_GetWidth(S(args, argc, 0).c_str(), ClampedWhole(args, argc, 1),
                                ClampedWhole(args, argc, 2), 0));
}
void F_StringHeightExt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, GR_Text_GetHeight(S(args, argc, 0).c_str(), ClampedWhole(args, argc, 1),
                                 ClampedWhole(args, argc, 2)));
}

void F_DrawText(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Scripts pass x, y, text, but the layout takes the text first, hence the order of indices 2,
    // 0, 1.
    GR_Text_Draw(S(args, argc, 2).c_str(), -1, -1, F(args, argc, 0), F(args, argc, 1));
}
void F_DrawTextExt(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    GR_Text_Draw(S(args, argc, 2).c_str(), I(args, argc, 3), I(args, argc, 4), F(args, argc, 0),
                 F(args, argc, 1));
}
void F_DrawTextTransformed(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Arguments 3 and 4 are the scales and 5 is the angle.
    GR_Text_DrawTransformed(S(args, argc, 2).c_str(), -1, -1, F(args, argc, 0), F(args, argc, 1),
                            F(args, argc, 3), F(args, argc, 4), F(args, argc, 5));
}
void F_DrawTextExtTransformed(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Separation and width take places 3 and 4 here, which moves the scales to 5 and 6 and the
    // angle to 7.
    GR_Text_DrawTransformed(S(args, argc, 2).c_str(), I(args, argc, 3), I(args, argc, 4), F(args, argc, 0),
                            F(args, argc, 1), F(args, argc, 5), F(args, argc, 6), F(args, argc, 7));
}
// Colour forms: the four colours and the alpha start at argument `at`.
void DrawColour(const RValue* args, int32_t argc, int32_t separation, int32_t wrap, int32_t at)
{
    // With at = 3 the colours are arguments 3 to 6 and the alpha is 7, 8 arguments in total. With
    // at = 5 they are 5 to 8 and 9, 10 in total.
    GR_Text_DrawColour(S(args, argc, 2).c_str(), separation, wrap, F(args, argc, 0), F(args, argc, 1),
                       Colour(args, argc, at), Colour(args, argc, at + 1), Colour(args, argc, at + 2),
                       Colour(args, argc, at + 3), Alpha(args, argc, at + 4));
}
void DrawTransformedColour(const RValue* args, int32_t argc, int32_t separation, int32_t wrap, int32_t at)
{
    // The two scales and the angle come first, then four colours and the alpha. With at = 3 the
    // alpha is argument 10, and with at = 5 it is argument 12.
    GR_Text_DrawTransformedColour(
        S(args, argc, 2).c_str(), separation, wrap, F(args, argc, 0), F(args, argc, 1), F(args, argc, at),
        F(args, argc, at + 1), F(args, argc, at + 2), Colour(args, argc, at + 3), Colour(args, argc, at + 4),
        Colour(args, argc, at + 5), Colour(args, argc, at + 6), Alpha(args, argc, at + 7));
}
void F_DrawTextColour(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    DrawColour(args, argc, -1, -1, 3);
}
void F_DrawTextTransformedColour(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    DrawTransformedColour(args, argc, -1, -1, 3);
}
void F_DrawTextExtColour(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Separation and wrap width occupy arguments 3 and 4, so the colours start at 5.
    DrawColour(args, argc, I(args, argc, 3), I(args, argc, 4), 5);
}
void F_DrawTextExtTransformedColour(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    DrawTransformedColour(args, argc, I(args, argc, 3), I(args, argc, 4), 5);
}
} // namespace

void InitTextFunctions()
{
    // The number beside each name must stay one above the highest argument index its handler
    // reads: draw_text_ext_transformed_colour reads up to index 12 and is entered with 13. Both
    // spellings of a colour form share one handler, so a change there reaches both names.
    Function_Add("draw_get_font", F_DrawGetFont, 0, false);
    Function_Add("draw_set_font", F_DrawSetFont, 1, false);
    Function_Add("draw_get_halign", F_DrawGetHAlign, 0, false);
    Function_Add("draw_set_halign", F_DrawSetHAlign, 1, false);
    Function_Add("draw_get_valign", F_DrawGetVAlign, 0, false);
    Function_Add("draw_set_valign", F_DrawSetVAlign, 1, false);
    Function_Add("string_width", F_StringWidth, 1, false);
    Function_Add("string_height", F_StringHeight, 1, false);
    Function_Add("string_width_ext", F_StringWidthExt, 3, false);
    Function_Add("string_height_ext", F_StringHeightExt, 3, false);
    Function_Add("draw_text", F_DrawText, 3, false);
    Function_Add("draw_text_ext", F_DrawTextExt, 5, false);
    Function_Add("draw_text_transformed", F_DrawTextTransformed, 6, false);
    Function_Add("draw_text_ext_transformed", F_DrawTextExtTransformed, 8, false);
    Function_Add("draw_text_color", F_DrawTextColour, 8, false);
    Function_Add("draw_text_colour", F_DrawTextColour, 8, false);
    Function_Add("draw_text_transformed_color", F_DrawTextTransformedColour, 11, false);
    Function_Add("draw_text_transformed_colour", F_DrawTextTransformedColour, 11, false);
    Function_Add("draw_text_ext_color", F_DrawTextExtColour, 10, false);
    Function_Add("draw_text_ext_colour", F_DrawTextExtColour, 10, false);
    Function_Add("draw_text_ext_transformed_color", F_DrawTextExtTransformedColour, 13, false);
    Function_Add("draw_text_ext_transformed_colour", F_DrawTextExtTransformedColour, 13, false);
}
