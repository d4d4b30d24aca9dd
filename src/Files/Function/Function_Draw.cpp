// The colour, clearing and primitive drawing builtins and the Graphic family's
// registration (see the header).
#include "Files/Function/Function_Draw.h"
#include "Files/Function/Function_Graphics.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_Args.h"
#include "Files/Function/Function_Font.h"
#include "Files/Function/Function_SpriteDraw.h"
#include "Files/Function/Function_Surface.h"
#include "Files/Function/Function_Text.h"
#include "Files/Function/Function_Texture.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"

#include <algorithm>
#include <cmath>

namespace
{

// =============================================================================
// [SECTION] colour builtins
// =============================================================================

void F_DrawSetColour(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Colour and alpha are set by separate builtins but read back from one packed value, with
    // alpha in the top byte and the colour in the lower 24 bits.
    GR_SetDrawColour(ArgColour(args, argc, 0));
}
void F_DrawSetAlpha(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    GR_SetDrawAlpha(ArgF(args, argc, 0));
}
void F_DrawGetColour(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    // The mask drops the alpha byte, so scripts get back a plain 24-bit colour: 0x800000FF reads
    // as 0x0000FF, which is 255.
    RValue_SetReal(r, (double)(GR_GetDrawColour() & 0xFFFFFF));
}
void F_DrawGetAlpha(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    // Alpha comes back from its stored byte, in steps of 1/255, so it may differ slightly from the
    // number a script set: byte 128 reads as about 0.502.
    RValue_SetReal(r, (double)((float)(GR_GetDrawColour() >> 24) / 255.0f));
}
void F_MakeColourRGB(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, Colour_MakeRGB(ArgI(args, argc, 0), ArgI(args, argc, 1), ArgI(args, argc, 2)));
}
void F_MakeColourHSV(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    float h = ArgF(args, argc, 0), s = ArgF(args, argc, 1), v = ArgF(args, argc, 2);
    // Clamps the three numbers in place before the conversion. Despite its name the helper is used
    // here on hue, saturation and value.
    Colour_ClampRGB(&h, &s, &v);
    RValue_SetReal(r, Colour_HSVToRGB(h, s, v));
}
void F_ColourGetRed(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, Colour_GetRed(ArgColour(args, argc, 0)));
}
void F_ColourGetGreen(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, Colour_GetGreen(ArgColour(args, argc, 0)));
}
void F_ColourGetBlue(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, Colour_GetBlue(ArgColour(args, argc, 0)));
}
// part 0 hue, 1 saturation, 2 value.
void ColourHSVPart(RValue& r, int32_t argc, RValue* args, int part)
{
    float hsv[3];
    Colour_ToHSV(ArgColour(args, argc, 0), &hsv[0], &hsv[1], &hsv[2]);
    RValue_SetReal(r, hsv[part]);
}
void F_ColourGetHue(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    ColourHSVPart(r, argc, args, 0);
}
void F_ColourGetSaturation(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    ColourHSVPart(r, argc, args, 1);
}
void F_ColourGetValue(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    ColourHSVPart(r, argc, args, 2);
}
void F_MergeColour(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The third argument is the blend amount between the two colours; F_DrawHealthbar uses the
    // same helper with 0.5 for the midpoint.
    RValue_SetReal(r, Colour_Merge(ArgColour(args, argc, 0), ArgColour(args, argc, 1), ArgF(args, argc, 2)));
}

// =============================================================================
// [SECTION] clearing
// =============================================================================

void F_DrawClear(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The top byte is forced to 255, so this form clears to an opaque colour whatever the argument
    // had there: 0x0000FF is passed on as 0xFF0000FF.
    GR_ClearScreen(ArgColour(args, argc, 0) | 0xFF000000u);
}
void F_DrawClearAlpha(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const uint32_t colour = ArgColour(args, argc, 0);
    // The colour's own top byte is masked off first, otherwise its bits would mix with the alpha.
    // The shift binds tighter than the |, so just the alpha byte moves up: colour 0x0000FF with
    // alpha byte 0x80 gives 0x800000FF.
    GR_ClearScreen((colour & 0xFFFFFF) | GR_AlphaToByte(ArgF(args, argc, 1)) << 24);
}
void F_DrawClearDepth(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The count is checked here as well, so VXGF below reads an argument that is there. VM_Error
    // returns nothing, which lets the void function return it directly; the stencil form does the
    // same.
    if (argc != 1) return VM_Error("draw_clear_depth() - should be passed a single parameter");
    GR_ClearDepth(VXGF(args, 0));
}
void F_DrawClearStencil(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc != 1) return VM_Error("draw_clear_stencil() - should be passed a single parameter");
    GR_ClearStencil((uint32_t)VXGI32(args, 0));
}
void F_DrawClearExt(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // An argument counts as given when it is within argc and not undefined. Scripts can therefore
    // skip a buffer in the middle by passing undefined, or leave out the ones at the end.
    auto present = [&](int32_t i) { return i < argc && RValue_Kind(args[i]) != RVK_Undefined; };
    const bool hasColour = present(0), hasAlpha = present(1), hasDepth = present(2), hasStencil = present(3);
    // Colour and alpha go together: one without the other is an error, and nothing is cleared.
    // Depth and stencil are independent of them and of each other.
    if (hasColour && !hasAlpha)
        return VM_Error(
            "draw_clear_ext() - argument alpha must be specified if argument col is not undefined");
    if (hasAlpha && !hasColour)
        return VM_Error(
            "draw_clear_ext() - argument col must be specified if argument alpha is not undefined");
    // Reading arguments 0 and 1 is fine here because the two checks above leave both present or
    // both absent. When absent, the 0 is a filler that goes with a colour flag of 0.
    const uint32_t colour =
        hasColour ? ((uint32_t)VXGI32(args, 0) & 0xFFFFFF) | GR_AlphaToByte(VXGF(args, 1)) << 24 : 0;
    // One call handles all the chosen buffers. For a missing one the flag is off and a filler
    // value is passed, 0 for stencil and 1.0 for depth. With (undefined, undefined, 0.5) just the
    // depth flag is set, with the value 0.5.
    GR_ClearExt(hasColour ? 1 : 0, colour, hasDepth, hasStencil, hasStencil ? (uint32_t)VXGI32(args, 3) : 0,
                hasDepth ? VXGF(args, 2) : 1.0f);
}

// =============================================================================
// [SECTION] primitives
// =============================================================================

// The outline flags of draw_triangle and draw_roundrect_ext count as set above 0,
// every other outline flag is a boolean.
bool Positive(const RValue* args, int32_t argc, int32_t i)
{
    return ArgF(args, argc, i) > 0.0f;
}

void F_DrawPoint(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    GR_DrawPoint(ArgF(args, argc, 0), ArgF(args, argc, 1));
}
void F_DrawPointColour(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Scripts pass coordinates first and colours after them, while the coloured GR routines take
    // the colours first. The argument indices below are therefore out of order on purpose; keep
    // each index with its meaning when editing.
    GR_DrawPointColour(ArgColour(args, argc, 2), ArgF(args, argc, 0), ArgF(args, argc, 1));
}
void F_DrawLine(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    GR_DrawLine(ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2), ArgF(args, argc, 3));
}
void F_DrawLineWidth(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    GR_DrawLineWidth(ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2), ArgF(args, argc, 3),
                     ArgF(args, argc, 4));
}
void F_DrawLineColour(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Arguments 4 and 5 are the colours of the two ends, and 0 to 3 the coordinates.
    GR_DrawLineColour(ArgColour(args, argc, 4), ArgColour(args, argc, 5), ArgF(args, argc, 0),
                      ArgF(args, argc, 1), ArgF(args, argc, 2), ArgF(args, argc, 3));
}
void F_DrawLineWidthColour(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The width sits at argument 4, which pushes the two colours to 5 and 6, one further than in
    // the form without a width.
    GR_DrawLineWidthColour(ArgColour(args, argc, 5), ArgColour(args, argc, 6), ArgF(args, argc, 0),
                           ArgF(args, argc, 1), ArgF(args, argc, 2), ArgF(args, argc, 3),
                           ArgF(args, argc, 4));
}
void F_DrawRectangle(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The outline flag is the last script argument but the first one for GR_DrawRectangle. The
    // other outlined shapes below follow the same pattern.
    GR_DrawRectangle(ArgB(args, argc, 4), ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2),
                     ArgF(args, argc, 3));
}
void F_DrawRectangleColour(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Four colours, then the flag, then the coordinates: the script's order is coordinates 0 to 3,
    // colours 4 to 7 and flag 8.
    GR_DrawRectangleColour(ArgColour(args, argc, 4), ArgColour(args, argc, 5), ArgColour(args, argc, 6),
                           ArgColour(args, argc, 7), ArgB(args, argc, 8), ArgF(args, argc, 0),
                           ArgF(args, argc, 1), ArgF(args, argc, 2), ArgF(args, argc, 3));
}
void F_DrawRoundRect(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Both corner sizes are fixed at 10 here; the ext form takes them from arguments 4 and 5
    // instead.
    GR_DrawRoundRect(ArgB(args, argc, 4), ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2),
                     ArgF(args, argc, 3), 10.0f, 10.0f);
}
void F_DrawRoundRectExt(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Uses Positive for the flag, so 0.25 asks for an outline and -1 for a filled shape. The
    // coloured ext form reads its flag with ArgB, so the two can treat the same number
    // differently.
    GR_DrawRoundRect(Positive(args, argc, 6), ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2),
                     ArgF(args, argc, 3), ArgF(args, argc, 4), ArgF(args, argc, 5));
}
void F_DrawRoundRectColour(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Without corner sizes in the call the two colours start at argument 4; in the ext form below
    // the sizes take 4 and 5, and the colours move to 6 and 7.
    GR_DrawRoundRectColour(ArgColour(args, argc, 4), ArgColour(args, argc, 5), ArgB(args, argc, 6),
                           ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2), ArgF(args, argc, 3),
                           10.0f, 10.0f);
}
void F_DrawRoundRectColourExt(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    GR_DrawRoundRectColour(ArgColour(args, argc, 6), ArgColour(args, argc, 7), ArgB(args, argc, 8),
                           ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2), ArgF(args, argc, 3),
                           ArgF(args, argc, 4), ArgF(args, argc, 5));
}
void F_DrawTriangle(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The flag goes through Positive here, while draw_triangle_colour reads its own with ArgB.
    // Merging the two would change what a negative flag does.
    GR_DrawTriangle(Positive(args, argc, 6), ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2),
                    ArgF(args, argc, 3), ArgF(args, argc, 4), ArgF(args, argc, 5));
}
void F_DrawTriangleColour(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // One colour for each corner, from arguments 6 to 8, with the corners' coordinates in 0 to 5
    // in the same order.
    GR_DrawTriangleColour(ArgColour(args, argc, 6), ArgColour(args, argc, 7), ArgColour(args, argc, 8),
                          ArgB(args, argc, 9), ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2),
                          ArgF(args, argc, 3), ArgF(args, argc, 4), ArgF(args, argc, 5));
}
void F_DrawCircle(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    GR_DrawCircle(ArgB(args, argc, 3), ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2));
}
void F_DrawCircleColour(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Two colours at 3 and 4, then the flag. The shape has just three numbers of its own, so its
    // colours start one place earlier than those of the ellipse.
    GR_DrawCircleColour(ArgColour(args, argc, 3), ArgColour(args, argc, 4), ArgB(args, argc, 5),
                        ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2));
}
void F_DrawEllipse(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    GR_DrawEllipse(ArgB(args, argc, 4), ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2),
                   ArgF(args, argc, 3));
}
void F_DrawEllipseColour(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    GR_DrawEllipseColour(ArgColour(args, argc, 4), ArgColour(args, argc, 5), ArgB(args, argc, 6),
                         ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2), ArgF(args, argc, 3));
}
void F_DrawArrow(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    GR_DrawArrow(ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2), ArgF(args, argc, 3),
                 ArgF(args, argc, 4));
}
void F_DrawButton(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    GR_DrawButton(ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2), ArgF(args, argc, 3),
                  ArgB(args, argc, 4));
}
void F_DrawHealthbar(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Read into locals because both colours are used twice: as the two ends of the scale and to
    // make the middle one.
    const uint32_t minColour = ArgColour(args, argc, 6), maxColour = ArgColour(args, argc, 7);
    // Scripts give two colours but the GR routine wants three, so the middle is an even blend. A
    // red minimum of 0x0000FF and a green maximum of 0x00FF00 give a middle with about half of
    // each.
    GR_DrawHealthbar(ArgColour(args, argc, 5), minColour, Colour_Merge(minColour, maxColour, 0.5f), maxColour,
                     ArgI(args, argc, 8), ArgB(args, argc, 9), ArgB(args, argc, 10), ArgF(args, argc, 0),
                     ArgF(args, argc, 1), ArgF(args, argc, 2), ArgF(args, argc, 3), ArgF(args, argc, 4));
}
// No path table exists yet, so no index names a path.
void F_DrawPath(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The lookup gives null for an index that names no path, so it has to be tested before Draw is
    // called; that case ends in a script error and nothing is drawn.
    const CPath* path = Path_Get(ArgI(args, argc, 0));
    if (!path) return VM_Error("Trying to drawn non-existing path.");
    // Absolute: at the path's own coordinates, x and y unread.
    if (ArgB(args, argc, 3))
        path->Draw(true, 0, 0);
    else
        path->Draw(false, ArgF(args, argc, 1), ArgF(args, argc, 2));
}
void F_DrawGetCirclePrecision(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    // Returns the value after the rounding done by the setter below, so it may differ from the
    // number a script passed.
    RValue_SetReal(r, GR_GetCirclePrecision());
}
void F_DrawSetCirclePrecision(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Clamps to 4 to 64, then clears the two lowest bits so that the result is a multiple of 4: 30
    // becomes 28, 3 becomes 4 and 100 becomes 64. The clamp must come first, since the mask alone
    // would turn 3 into 0.
    GR_SetCirclePrecision(std::clamp(ArgI(args, argc, 0), 4, 64) & 0x7C);
}
void F_DrawPrimitiveBegin(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Starts a primitive of the kind in argument 0. The vertex builtins below add to it until
    // draw_primitive_end, so a script has to call them in that order. The -1 stands for no
    // texture.
    GR_PrimitiveBegin(ArgI(args, argc, 0), -1);
}
void F_DrawPrimitiveBeginTexture(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The texture may arrive as a pointer or as a number, so it is carried in 64 bits, wide enough
    // for either. If it is left out, the call does the same as the untextured form.
    GR_PrimitiveBegin(ArgI(args, argc, 0), argc > 1 ? (int64_t)Arg_GetPtrOrNumber(args, 1) : -1);
}
void F_DrawPrimitiveEnd(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    GR_PrimitiveEnd();
}
void F_DrawVertex(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Passes a position alone. The forms below add a colour with alpha, texture coordinates, or
    // both.
    GR_PrimitiveVertex(ArgF(args, argc, 0), ArgF(args, argc, 1));
}
void F_DrawVertexColour(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Here the script's order is also the GR routine's order: position, colour, alpha. Unlike in
    // the shape builtins, the colour does not move to the front.
    GR_PrimitiveVertexColour(ArgF(args, argc, 0), ArgF(args, argc, 1), ArgColour(args, argc, 2),
                             ArgF(args, argc, 3));
}
void F_DrawVertexTexture(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    GR_PrimitiveVertexTexture(ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2),
                              ArgF(args, argc, 3));
}
void F_DrawVertexTextureColour(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Position, texture coordinates, colour and alpha, passed on in the script's order. The colour
    // is argument 4 here but argument 2 in the untextured form.
    GR_PrimitiveVertexTextureColour(ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2),
                                    ArgF(args, argc, 3), ArgColour(args, argc, 4), ArgF(args, argc, 5));
}

// Colours, clears and primitives, in the family's order.
constexpr BuiltinEntry kDrawEntries[] = {
    {"draw_set_color", F_DrawSetColour, 1},
    {"draw_set_colour", F_DrawSetColour, 1},
    {"draw_set_alpha", F_DrawSetAlpha, 1},
    {"draw_get_color", F_DrawGetColour, 0},
    {"draw_get_colour", F_DrawGetColour, 0},
    {"draw_get_alpha", F_DrawGetAlpha, 0},
    {"make_color_rgb", F_MakeColourRGB, 3},
    {"make_colour_rgb", F_MakeColourRGB, 3},
    {"make_color_hsv", F_MakeColourHSV, 3},
    {"make_colour_hsv", F_MakeColourHSV, 3},
    {"color_get_red", F_ColourGetRed, 1},
    {"colour_get_red", F_ColourGetRed, 1},
    {"color_get_green", F_ColourGetGreen, 1},
    {"colour_get_green", F_ColourGetGreen, 1},
    {"color_get_blue", F_ColourGetBlue, 1},
    {"colour_get_blue", F_ColourGetBlue, 1},
    {"color_get_hue", F_ColourGetHue, 1},
    {"colour_get_hue", F_ColourGetHue, 1},
    {"color_get_saturation", F_ColourGetSaturation, 1},
    {"colour_get_saturation", F_ColourGetSaturation, 1},
    {"color_get_value", F_ColourGetValue, 1},
    {"colour_get_value", F_ColourGetValue, 1},
    {"merge_color", F_MergeColour, 3},
    {"merge_colour", F_MergeColour, 3},
    {"draw_clear", F_DrawClear, 1},
    {"draw_clear_alpha", F_DrawClearAlpha, 2},
    {"draw_clear_depth", F_DrawClearDepth, 1},
    {"draw_clear_stencil", F_DrawClearStencil, 1},
    {"draw_clear_ext", F_DrawClearExt, -1},
    {"draw_point", F_DrawPoint, 2},
    {"draw_line", F_DrawLine, 4},
    {"draw_line_width", F_DrawLineWidth, 5},
    {"draw_rectangle", F_DrawRectangle, 5},
    {"draw_roundrect", F_DrawRoundRect, 5},
    {"draw_roundrect_ext", F_DrawRoundRectExt, 5},
    {"draw_triangle", F_DrawTriangle, 7},
    {"draw_circle", F_DrawCircle, 4},
    {"draw_ellipse", F_DrawEllipse, 5},
    {"draw_arrow", F_DrawArrow, 5},
    {"draw_button", F_DrawButton, 5},
    {"draw_healthbar", F_DrawHealthbar, 11},
    {"draw_path", F_DrawPath, 4},
    {"draw_point_color", F_DrawPointColour, 3},
    {"draw_point_colour", F_DrawPointColour, 3},
    {"draw_line_color", F_DrawLineColour, 6},
    {"draw_line_colour", F_DrawLineColour, 6},
    {"draw_line_width_color", F_DrawLineWidthColour, 7},
    {"draw_line_width_colour", F_DrawLineWidthColour, 7},
    {"draw_rectangle_color", F_DrawRectangleColour, 9},
    {"draw_rectangle_colour", F_DrawRectangleColour, 9},
    {"draw_roundrect_color", F_DrawRoundRectColour, 7},
    {"draw_roundrect_colour", F_DrawRoundRectColour, 7},
    {"draw_roundrect_color_ext", F_DrawRoundRectColourExt, 7},
    {"draw_roundrect_colour_ext", F_DrawRoundRectColourExt, 7},
    {"draw_triangle_color", F_DrawTriangleColour, 10},
    {"draw_triangle_colour", F_DrawTriangleColour, 10},
    {"draw_circle_color", F_DrawCircleColour, 6},
    {"draw_circle_colour", F_DrawCircleColour, 6},
    {"draw_ellipse_color", F_DrawEllipseColour, 7},
    {"draw_ellipse_colour", F_DrawEllipseColour, 7},
    {"draw_get_circle_precision", F_DrawGetCirclePrecision, 0},
    {"draw_set_circle_precision", F_DrawSetCirclePrecision, 1},
    {"draw_primitive_begin", F_DrawPrimitiveBegin, 1},
    {"draw_primitive_begin_texture", F_DrawPrimitiveBeginTexture, 2},
    {"draw_primitive_end", F_DrawPrimitiveEnd, 0},
    {"draw_vertex", F_DrawVertex, 2},
    {"draw_vertex_color", F_DrawVertexColour, 4},
    {"draw_vertex_colour", F_DrawVertexColour, 4},
    {"draw_vertex_texture", F_DrawVertexTexture, 4},
    {"draw_vertex_texture_color", F_DrawVertexTextureColour, 6},
    {"draw_vertex_texture_colour", F_DrawVertexTextureColour, 6},
};
} // namespace

// Builtins get their registry indices in the order they are added, and scripts can see those
// indices. Moving a call, or adding a builtin in the middle, shifts the ones that come after it;
// keep the sequence as it stands.
void InitGraphicFunctions()
{
    // The family's order: each file's run of builtins in its place.
    InitDisplayWindowFunctions();
    // Adds the table above row by row: name, function and argument count, where -1 leaves the
    // count open, as draw_clear_ext needs for its optional arguments. The color and colour
    // spellings are separate rows that share a function, so each takes an index of its own.
    Function_AddTable(kDrawEntries);
    InitFrameUvFunctions();
    InitFontCacheGlyphFunction();
    InitFrameTextureFunctions();
    // The font builtins are registered in more than one run, with the frame texture ones between
    // them. The runs cannot be joined without changing the order.
    InitFontGraphicFunctions();
    InitTextureGraphicFunctions();
    InitTextureScaleFunctions();
    InitTextureGroupAddFunctions();
    InitTextFunctions();
    InitSpriteDrawFunctions();
    InitCornerIdFunction();
    InitSurfaceFunctions();
    InitSkeletonFunctions();
    InitVectorSpriteFunctions();
    InitDebugViewFunctions();
}
