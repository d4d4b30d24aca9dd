// The display, window, screen-capture, texture-scale, corner-id and convex-hull
// builtins (see the header).
#include "Files/Function/Function_Graphics.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Debug/Debug_View.h"
#include "Files/Function/Function_3D.h"
#include "Files/Function/Function_MiscBuiltins.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/LoadSave.h"
#include "Files/Function/Function_Args.h"
#include "Files/Function/Function_SpriteInfo.h"
#include "Files/Function/Function_Surface.h"
#include "Files/Background/Background_Main.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_FunctionsM.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Device.h"
#include "Files/Graphics/Image_Codec.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Files/Function/Function_Json.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

#include <json-c/json.h>
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

DisplayState g_DisplayState;

namespace
{
using Args = RValue*;

// Type codes that a reference argument must carry to be accepted as a sprite or a font.
constexpr uint32_t kSpriteRef = 0x1000001;
constexpr uint32_t kFontRef = 0x1000006;
// The surface format whose pixels are four bytes with alpha last. The screen capture below depends
// on that layout.
constexpr int32_t RGBA8 = 6;

// ---- display ------------------------------------------------------------------------

void F_DisplayGetWidth(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, GR_GetDisplayWidth());
}
void F_DisplayGetHeight(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, GR_GetDisplayHeight());
}
void F_DisplayGetFrequency(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, g_FramePacing.displayRefreshRate);
}

// The interface orientation: this screen has no rotation sensor, so a drawable
// wider than tall reads as landscape (0), any other as portrait (1).
void F_DisplayGetOrientation(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    // A square display also reads as 0.
    RValue_SetReal(r, GR_GetDisplayWidth() >= GR_GetDisplayHeight() ? 0 : 1);
}

// Takes effect at the start of the next frame (the frame loop runs the reset).
void F_DisplayReset(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    if (argc > 0) (void)(VXGI32(args, 0) & 0xFF); // anti-aliasing levels mean nothing to this device
    // Without a second argument vertical sync is switched off, not left as it was.
    GR_SetVSync(argc > 1 && VXGB(args, 1) ? 1 : 0);
    g_FramePacing.displayResetCountdown = 1;
}

// Fixed answers shared by many table rows below, for settings that have no effect here.
void F_Zero(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, 0);
}
void F_One(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, 1);
}
// Leaves the result exactly as the caller prepared it, unlike F_ExplicitUndefined, which
// overwrites it.
void F_Nothing(RValue&, CScriptObject*, CScriptObject*, int32_t, Args)
{
}
void F_False(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetBool(r, false);
}
void F_ExplicitUndefined(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    // A counted value has to be released before it is overwritten, or its reference would leak.
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r = RValue_Undefined();
}

void F_DisplayMouseSet(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    GR_SetDisplayMouse(ArgI(args, argc, 0), ArgI(args, argc, 1));
}
void F_DisplayMouseGetX(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, GR_GetDisplayMouseX());
}
void F_DisplayMouseGetY(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, GR_GetDisplayMouseY());
}

void F_DrawEnableDrawevent(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    g_RunState.drawEnabled = ArgB(args, argc, 0);
}

// No status bar here: the flags are kept for what the platform would show.
void F_DisplaySetUiVisibility(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    RValue_SetReal(r, 0);
    g_ConsoleOutput.Output("Calling DisplaySetUIVisibility\n");
    g_DisplayState.uiVisibilityFlags = ArgI(args, argc, 0);
}

void F_DisplaySetTimingMethod(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    const int32_t m = ArgI(args, argc, 0);
    // A method outside 0 to 2 is ignored, so the current one stays in force and the shift below
    // stays in range.
    if (m < 0 || m > 2) return;
    g_FramePacing.timingMethod = m;
    // The constant holds one byte per method. Methods 0 and 1 pick out 0x01 and turn the fixed
    // step on; method 2 picks out 0x00 and turns it off.
    g_GameTimer.SetFixedStep(((0x101 >> (8 * m)) & 0xFF) != 0);
}
void F_DisplayGetTimingMethod(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, g_FramePacing.timingMethod);
}
void F_DisplaySetSleepMargin(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    g_DisplayState.sleepMargin = (uint32_t)ArgI(args, argc, 0);
}
void F_DisplayGetSleepMargin(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, (double)g_DisplayState.sleepMargin);
}

// ---- window -------------------------------------------------------------------------

void F_WindowSetCaption(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    // Anything that is not a string clears the caption instead of being converted to text.
    const char* text = argc > 0 && RValue_Kind(args[0]) == RVK_String ? VXGS(args, 0) : "";
    GR_Window_SetCaption(text ? text : "");
    // A window shows the caption as its title.
    if (g_DeviceHostOps.setWindowCaption) g_DeviceHostOps.setWindowCaption(GR_Window_GetCaption());
}
// The flag stands for a window this run has not got; a window answers for itself.
void F_WindowSetVisible(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    const bool show = argc > 0 && VXGB(args, 0);
    g_GR_Window.visible = show ? 1 : 0;
    if (g_DeviceHostOps.windowVisible) g_DeviceHostOps.windowVisible(show ? 1 : 0);
}
void F_WindowGetVisible(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    // -1 asks for the state without changing it, where F_WindowSetVisible passes 0 or 1. A
    // negative answer, or no hook at all, falls back to the stored flag.
    const int32_t shown = g_DeviceHostOps.windowVisible ? g_DeviceHostOps.windowVisible(-1) : -1;
    RValue_SetReal(r, shown >= 0 ? shown : g_GR_Window.visible);
}
void F_WindowGetCaption(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    const char* caption = GR_Window_GetCaption();
    RValue_SetString(&r, caption ? caption : "");
}
void F_WindowSetCursor(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    GR_Window_SetCursor(ArgI(args, argc, 0));
}
void F_WindowSetColour(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    GR_Window_SetColour((uint32_t)ArgI(args, argc, 0));
}
void F_WindowGetColour(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    // The top byte is masked off, so the script gets a plain 24-bit colour.
    RValue_SetReal(r, GR_Window_GetColour() & 0xFFFFFF);
}
void F_WindowSetMinWidth(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    GR_Window_SetMinWidth(ArgI(args, argc, 0));
}
void F_WindowSetMaxWidth(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    GR_Window_SetMaxWidth(ArgI(args, argc, 0));
}
void F_WindowSetMinHeight(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    GR_Window_SetMinHeight(ArgI(args, argc, 0));
}
void F_WindowSetMaxHeight(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    GR_Window_SetMaxHeight(ArgI(args, argc, 0));
}
void F_WindowGetWidth(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, GR_Window_GetWidth());
}
void F_WindowGetHeight(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, GR_Window_GetHeight());
}
// One display, never covered: no rectangle to report.
void F_WindowGetVisibleRects(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    Function_SetRealArray(r, (const double*)nullptr, 0);
}

void F_WindowMouseGetX(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, IO_GetRawMouseX(0));
}
void F_WindowMouseGetY(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, IO_GetRawMouseY(0));
}

// Shared by the x and y builtins. x and y start as the raw mouse position, so they hold a sensible
// value even if the conversion writes nothing.
void ViewMouse(RValue& r, int32_t argc, Args args, bool wantY)
{
    int32_t x = IO_GetRawMouseX(0), y = IO_GetRawMouseY(0);
    GR_View_WindowToRoom(ArgI(args, argc, 0), IO_GetRawMouseX(0), IO_GetRawMouseY(0), &x, &y, true);
    RValue_SetReal(r, wantY ? y : x);
}
void F_WindowViewMouseGetX(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    ViewMouse(r, argc, args, false);
}
void F_WindowViewMouseGetY(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    ViewMouse(r, argc, args, true);
}
void F_WindowViewsMouseGetX(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    // Without a current room there are no views to convert through, so the raw position is
    // returned.
    RValue_SetReal(r, g_CurrentRoom ? GR_Window_GetViewsMouseX(0) : IO_GetRawMouseX(0));
}
void F_WindowViewsMouseGetY(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, g_CurrentRoom ? GR_Window_GetViewsMouseY(0) : IO_GetRawMouseY(0));
}

// ---- screen capture and pixel reads -----------------------------------------------

// Reads the rectangle of the current target and writes it as an opaque PNG.
void SaveScreenRect(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, const char* builtin)
{
    int32_t format = RGBA8;
    // Width, height and format are passed by address, so the values used below are those the read
    // reports back, not necessarily the ones asked for.
    uint8_t* block = GR_ReadScreenPixels(x, y, &w, &h, &format);
    if (!block) return;
    if (format != RGBA8)
    {
        // Freed first: the error may leave this routine as a script exception.
        MemMgr_Free(block);
        VM_Error("%s() trying to save screen from surface with unsupported format %s", builtin,
                 GR_Surface_GetFormatName(format));
        return;
    }
    // The frame buffer's alpha is whatever blending left there; a screenshot is opaque.
    const size_t n = (size_t)w * (size_t)h;
    // Four bytes per pixel with alpha at offset 3, which holds because other formats have already
    // returned.
    for (size_t i = 0; i < n; ++i) block[i * 4 + 3] = 255;
    write_png_file(name, block, w, h, -1);
    MemMgr_Free(block);
}

void F_ScreenSave(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    if (argc < 1) return;
    const char* name = VXGS(args, 0);
    int32_t l = 0, t = 0, rr = 0, b = 0;
    // The rectangle comes back as left, top, right and bottom edges; an empty one writes no file.
    GR_Window_GetAppSurfaceRect(&l, &t, &rr, &b);
    if (rr - l < 1 || b - t < 1) return;
    SaveScreenRect(name, l, t, rr - l, b - t, "screen_save");
}

void F_ScreenSavePart(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    if (argc < 5) return;
    const char* name = VXGS(args, 0);
    // 64-bit values keep the clipping sums from overflowing when a script passes extreme
    // coordinates or sizes.
    int64_t x = VXGI32(args, 1), y = VXGI32(args, 2), w = VXGI32(args, 3), h = VXGI32(args, 4);
    if (x < 0)
    {
        // A negative origin takes the hidden part off the size: x = -10 with w = 50 becomes x = 0
        // with w = 40. The right and bottom edges are then cut to the window. A rectangle wholly
        // outside ends with a size below 1 and is not saved.
        w += x;
        x = 0;
    }
    if (y < 0)
    {
        h += y;
        y = 0;
    }
    w = std::min<int64_t>(w, (int64_t)GR_Window_GetWidth() - x);
    h = std::min<int64_t>(h, (int64_t)GR_Window_GetHeight() - y);
    if (w < 1 || h < 1) return;
    SaveScreenRect(name, (int32_t)x, (int32_t)y, (int32_t)w, (int32_t)h, "screen_save_part");
}

// The pixel under a room position, through the view being drawn.
void GetPixel(RValue& r, int32_t argc, Args args)
{
    // The answer is 0 when the pixel cannot be read.
    RValue_SetReal(r, 0);
    int32_t wx = 0, wy = 0;
    GR_View_RoomToWindow(g_DrawTargets.viewCurrent, &wx, &wy, ArgF(args, argc, 0), ArgF(args, argc, 1));
    int32_t w = 1, h = 1, format = RGBA8;
    uint8_t* block = GR_ReadScreenPixels(wx, wy, &w, &h, &format);
    if (!block) return;
    Surface_PixelToValue(&r, block, format);
    MemMgr_Free(block);
    // Makes the packed colour unsigned. An opaque red of 0xFF0000FF that arrived as -16776961
    // becomes 4278190335. A pixel that arrives as an array passes through unchanged.
    if (RValue_Kind(r) == RVK_Number) RValue_SetReal(r, (double)(uint32_t)(int64_t)r.val);
}

void F_DrawGetpixelExt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    GetPixel(r, argc, args);
}

void F_DrawGetpixel(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    // Same read as draw_getpixel_ext, with the alpha then removed: masked off a packed number, or
    // cut from an array by keeping its first three elements.
    GetPixel(r, argc, args);
    if (RValue_Kind(r) == RVK_Number)
        RValue_SetReal(r, (double)((uint32_t)(int64_t)r.val & 0xFFFFFFu));
    else if (RValue_Kind(r) == RVK_Array && r.pArr && RefArray_GetLength(r.pArr) > 3)
    {
        // The surplus elements are released before the length is cut, since nothing would reach
        // them afterwards.
        for (int32_t i = 3; i < RefArray_GetLength(r.pArr); ++i) RValue_Free(RefArray_GetItem(r.pArr, i));
        r.pArr->length = 3;
    }
}

// Each row gives a script name, its handler and its argument count. Both spellings of colour and
// of minimise lead to the same handler, so a change to one covers the other.
constexpr BuiltinEntry kDisplayWindowEntries[] = {
    {"display_get_width", F_DisplayGetWidth, 0},
    {"display_get_height", F_DisplayGetHeight, 0},
    {"display_get_frequency", F_DisplayGetFrequency, 0},
    {"display_get_orientation", F_DisplayGetOrientation, 0},
    {"display_reset", F_DisplayReset, 1},
    {"display_mouse_get_x", F_DisplayMouseGetX, 0},
    {"display_mouse_get_y", F_DisplayMouseGetY, 0},
    {"display_mouse_set", F_DisplayMouseSet, 2},
    {"draw_enable_drawevent", F_DrawEnableDrawevent, 1},
    {"display_set_windows_alternate_sync", F_Zero, 1},
    {"display_set_ui_visibility", F_DisplaySetUiVisibility, 1},
    {"display_set_timing_method", F_DisplaySetTimingMethod, 1},
    {"display_get_timing_method", F_DisplayGetTimingMethod, 0},
    {"display_set_sleep_margin", F_DisplaySetSleepMargin, 1},
    {"display_get_sleep_margin", F_DisplayGetSleepMargin, 0},
    {"window_set_visible", F_WindowSetVisible, 1},
    {"window_get_visible", F_WindowGetVisible, 0},
    {"window_set_fullscreen", F_Nothing, 1},
    {"window_get_fullscreen", F_One, 0},
    {"window_set_showicons", F_Nothing, 1},
    {"window_get_showicons", F_Zero, 0},
    {"window_set_stayontop", F_Nothing, 1},
    {"window_get_stayontop", F_Zero, 0},
    {"window_set_sizeable", F_Nothing, 1},
    {"window_get_sizeable", F_Zero, 0},
    {"window_set_showborder", F_Nothing, 1},
    {"window_get_showborder", F_One, 0},
    {"window_set_caption", F_WindowSetCaption, 1},
    {"window_get_caption", F_WindowGetCaption, 0},
    {"window_set_cursor", F_WindowSetCursor, 1},
    {"window_get_cursor", F_Zero, 0},
    {"window_set_color", F_WindowSetColour, 1},
    {"window_set_colour", F_WindowSetColour, 1},
    {"window_get_color", F_WindowGetColour, 0},
    {"window_get_colour", F_WindowGetColour, 0},
    {"window_enable_borderless_fullscreen", F_Nothing, 1},
    {"window_get_borderless_fullscreen", F_Zero, 0},
    {"window_set_min_width", F_WindowSetMinWidth, 1},
    {"window_set_max_width", F_WindowSetMaxWidth, 1},
    {"window_set_min_height", F_WindowSetMinHeight, 1},
    {"window_set_max_height", F_WindowSetMaxHeight, 1},
    {"window_set_position", F_Nothing, 2},
    {"window_set_size", F_Nothing, 2},
    {"window_set_rectangle", F_Nothing, 4},
    {"window_center", F_Nothing, 0},
    {"window_default", F_Nothing, 0},
    {"window_get_x", F_Zero, 0},
    {"window_get_y", F_Zero, 0},
    {"window_get_width", F_WindowGetWidth, 0},
    {"window_get_height", F_WindowGetHeight, 0},
    {"window_get_visible_rects", F_WindowGetVisibleRects, 4},
    {"window_minimise", F_ExplicitUndefined, 0},
    {"window_minimize", F_ExplicitUndefined, 0},
    {"window_restore", F_ExplicitUndefined, 0},
    {"window_mouse_get_x", F_WindowMouseGetX, 0},
    {"window_mouse_get_y", F_WindowMouseGetY, 0},
    {"window_mouse_set", F_Nothing, 2},
    {"window_mouse_set_locked", F_Nothing, 1},
    {"window_mouse_get_locked", F_False, 0},
    {"window_mouse_get_delta_x", F_Zero, 0},
    {"window_mouse_get_delta_y", F_Zero, 0},
    {"window_view_mouse_get_x", F_WindowViewMouseGetX, 1},
    {"window_view_mouse_get_y", F_WindowViewMouseGetY, 1},
    {"window_view_mouse_set", F_Nothing, 3},
    {"window_views_mouse_get_x", F_WindowViewsMouseGetX, 0},
    {"window_views_mouse_get_y", F_WindowViewsMouseGetY, 0},
    {"window_views_mouse_set", F_Nothing, 2},
    {"screen_save", F_ScreenSave, 1},
    {"screen_save_part", F_ScreenSavePart, 5},
    {"draw_getpixel", F_DrawGetpixel, 2},
    {"draw_getpixel_ext", F_DrawGetpixelExt, 2},
};

// ---- textures and corners ------------------------------------------------------------

void F_TextureGlobalScale(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    const int32_t n = ArgI(args, argc, 0);
    // A power of two has a single bit set, so n & (n - 1) is 0: 8 & 7 is 0, while 6 & 5 is 4 and
    // is refused. The sign test is needed as well, because 0 would pass the bit test.
    if (n <= 0 || (n & (n - 1)) != 0)
    {
        VM_Error("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
        return;
    }
    Image_SetTextureGlobalScale(n);
}

// A texture value read quietly: numbers and pointers, -1 for anything else.
int64_t TextureHandle(const RValue* args, int32_t argc)
{
    if (argc < 1) return -1;
    switch (RValue_Kind(args[0]))
    {
    case RVK_Number:
    case RVK_Ptr:
    case RVK_Int32:
    case RVK_Int64:
        return (int64_t)Arg_GetPtrOrNumber(args, 0);
    default:
        return -1;
    }
}

// The entry's corners in page UVs (left, top, right, bottom); false, leaving
// them, when there is no entry or its page holds no device texture.
bool EntryCorners(const TPageEntry* e, const CTexturePage* p, double* uvs)
{
    // The size tests also protect the divisions below.
    if (!e || !p || !p->texture || p->deviceWidth <= 0 || p->deviceHeight <= 0) return false;
    // Scales from page pixels to 0..1. On a page 256 wide, an entry at x = 64 with width 32 spans
    // 0.25 to 0.375.
    const float U = 1.0f / (float)p->deviceWidth, V = 1.0f / (float)p->deviceHeight;
    uvs[0] = e->x * U;
    uvs[1] = e->y * V;
    uvs[2] = (float)(e->x + e->w) * U;
    uvs[3] = (float)(e->y + e->h) * V;
    return true;
}

// The eight numbers of an entry's place on its page: the corners, the offset
// inside the frame and the cropped share of the frame; the whole-page rectangle
// without corners.
void EntryUvs(RValue& r, const TPageEntry* e, const CTexturePage* p)
{
    // Starts as the answer for a missing entry: the whole page, no offset and an uncropped frame.
    // EntryCorners leaves it untouched when it returns false.
    double uvs[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    if (EntryCorners(e, p, uvs))
    {
        uvs[4] = e->xOffset;
        uvs[5] = e->yOffset;
        // The share of the frame left after cropping: 24 of 32 pixels gives 0.75. An empty frame
        // gives 0 instead of dividing by zero.
        uvs[6] = e->frameWidth ? (double)e->cropWidth / (double)e->frameWidth : 0.0;
        uvs[7] = e->frameHeight ? (double)e->cropHeight / (double)e->frameHeight : 0.0;
    }
    Function_SetRealArray(r, uvs, 8);
}

// The page of an asset's entry, loaded when it can be.
const CTexturePage* EntryPage(const TPageEntry* e)
{
    return e ? GR_Texture_Get(e->tp, false, false, false, true) : nullptr;
}

// Only an entry the runner issued, on a page that is loaded, has its own UVs.
void F_TextureGetUvs(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    const TPageEntry* e = GR_TPE_FromHandle(TextureHandle(args, argc));
    EntryUvs(r, e, e ? GR_Texture_GetEntry(e->tp) : nullptr);
}

// An asset's texture as a script texture value: its entry when the entry is one
// of the archive's (the only ones a handle may name), else the entry's page, else
// the asset's own texture id.
void SetTextureValue(RValue& r, const TPageEntry* e, int32_t id)
{
    if (RValue_IsCounted(r)) RValue_Free(&r);
    // The entry is turned into a handle and back to test it. Only when that lookup succeeds is the
    // handle given out, so texture_get_uvs can find the entry again later.
    r.v64 = e ? (GR_TPE_FromHandle(GR_TPE_ToHandle(e)) ? GR_TPE_ToHandle(e) : e->tp) : id;
    r.flags = 0;
    // Marked as a pointer value, one of the kinds TextureHandle accepts when the script passes it
    // back.
    r.kind = RVK_Ptr;
}

// Null for a missing argument or a sprite that cannot be found; the callers raise their own
// message.
CSprite* SpriteRefArg(const RValue* args, int32_t argc)
{
    if (argc < 1) return nullptr;
    return Sprite_Get(Arg_GetRefInRange(args, 0, kSpriteRef, Sprite_SlotCount(), nullptr, true, false));
}

void F_SpriteGetUvs(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, Args args)
{
    // Without a second argument frame 0 is used. A negative frame means the calling instance's
    // current image.
    int32_t frame = argc > 1 ? VXGI32(args, 1) : 0;
    if (frame < 0)
    {
        // The object kind is checked before the cast, since self can also be a struct that is no
        // CInstance.
        CInstance* inst = self && self->m_objectKind == OBJK_Instance ? static_cast<CInstance*>(self) : nullptr;
        if (!inst) return VM_Error("sprite_get_uvs() can only be called with a negative index from an instance\n");
        const double f = std::floor(inst->GetImageIndex());
        // The comparison is false for NaN, which then gives frame 0. Clamping comes before the
        // cast, because converting a double outside the int32 range is undefined. An image index
        // of 2.7 has already been floored to 2.
        frame = f == f ? (int32_t)std::clamp(f, -2147483648.0, 2147483647.0) : 0;
    }
    CSprite* s = SpriteRefArg(args, argc);
    if (!s) return VM_Error("Trying to get texture from non-existing sprite.");
    if (s->m_kind != SPRITE_KIND_BITMAP) return VM_Error("sprite_get_uvs: not supported for non-bitmap sprites");
    const TPageEntry* e = s->GetFrameTexture(frame).entry;
    EntryUvs(r, e, EntryPage(e));
}

// Returns a texture value for one frame of a sprite, frame 0 by default. Unsupported kinds write
// -1 before raising the error, so the result is set however the error leaves this routine.
void F_SpriteGetTexture(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    CSprite* s = SpriteRefArg(args, argc);
    if (!s) return VM_Error("Trying to get texture from non-existing sprite.");
    if (s->m_kind == SPRITE_KIND_SWF || s->m_kind == SPRITE_KIND_VECTOR)
    {
        RValue_SetReal(r, -1);
        return VM_Error("sprite_get_texture: not supported for vector sprites");
    }
    if (s->m_kind == SPRITE_KIND_SKELETON)
    {
        RValue_SetReal(r, -1);
        return VM_Error("sprite_get_texture: not supported for skeleton based sprites");
    }
    const SpriteFrameTexture t = s->GetFrameTexture(argc > 1 ? VXGI32(args, 1) : 0);
    SetTextureValue(r, t.entry, t.id);
}

CFont* FontRefArg(const RValue* args, int32_t argc)
{
    return argc > 0 ? Font_Get(Arg_GetRefIndex(args, 0, kFontRef, true)) : nullptr;
}

// Four corners only, unlike the eight numbers for sprites and tilesets. The whole page stands when
// the font has no entry or its page is not available.
void F_FontGetUvs(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    const CFont* font = FontRefArg(args, argc);
    if (!font) return VM_Error("trying to get texture from non-existing font");
    double uvs[4] = {0, 0, 1, 1};
    EntryCorners(font->m_pageEntry, EntryPage(font->m_pageEntry), uvs);
    Function_SetRealArray(r, uvs, 4);
}

void F_FontGetTexture(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    const CFont* font = FontRefArg(args, argc);
    if (!font) return VM_Error("trying to get texture from non-existing font");
    // A font without a page entry answers with the id of its own texture.
    SetTextureValue(r, font->m_pageEntry, font->m_ownTexture);
}

// Raises the error itself, so the callers need only test for null.
const CBackground* TilesetArg(const RValue* args, int32_t argc)
{
    const CBackground* b = argc > 0 ? Background_GetByIndex(VXGI32(args, 0)) : nullptr;
    if (!b) VM_Error("Trying to get texture from non-existing tileset.");
    return b;
}

void F_TilesetGetTexture(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    if (const CBackground* b = TilesetArg(args, argc)) SetTextureValue(r, b->pageEntry, b->textureId);
}

void F_TilesetGetUvs(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    if (const CBackground* b = TilesetArg(args, argc)) EntryUvs(r, b->pageEntry, EntryPage(b->pageEntry));
}

void F_ShaderEnableCornerId(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    GR_Texture_SetCornerIds(ArgB(args, argc, 0));
}

// ---- convex hull ----------------------------------------------------------------------

struct HullPoint
{
    // Pixel position, and the direction from the pivot by which the scan sorts.
    float x, y, angle;
};

// Graham scan over the rows' extreme opaque pixels of the frame inside the box.
std::vector<HullPoint> FrameHull(const CBitmap32* bitmap, const float (&bbox)[4])
{
    std::vector<HullPoint> points, hull;
    const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
    const uint32_t* pixels = bitmap->GetData().pixels;
    if (!pixels || w <= 0 || h <= 0) return hull;
    // The sprite's box is cut to the bitmap, so the pixel reads stay in bounds even where the box
    // is larger than the frame.
    const int32_t left = std::max(0, (int32_t)bbox[0]), right = std::min(w - 1, (int32_t)bbox[2]);
    const int32_t top = std::max(0, (int32_t)bbox[1]), bottom = std::min(h - 1, (int32_t)bbox[3]);
    // Runs upwards from the bottom row, so the first point stored lies on the lowest row that has
    // an opaque pixel.
    for (int32_t y = bottom; y >= top; --y)
    {
        int32_t x0 = -1, x1 = -1;
        // Alpha is the top byte, and a pixel counts as soon as it is not 0. The first and last hit
        // of a row are enough, because pixels between them cannot be corners of a hull.
        for (int32_t x = left; x <= right; ++x)
            if (pixels[(size_t)y * w + x] >> 24)
            {
                if (x0 < 0) x0 = x;
                x1 = x;
            }
        if (x1 < 0) continue;
        // The right end goes in first, which makes points[0] the rightmost pixel of the lowest
        // row: the pivot. A row with one opaque pixel adds one point.
        points.push_back({(float)x1, (float)y, 0});
        if (x0 != x1) points.push_back({(float)x0, (float)y, 0});
    }
    if (points.empty()) return hull;
    const HullPoint pivot = points[0];
    // The sort runs from large angles to small. 8 exceeds anything atan2f returns, so the pivot
    // comes first. The other end of its own row gets minus two pi and comes last. All other points
    // lie above the pivot, where y is smaller, and fall between 0 and minus pi.
    points[0].angle = 8;
    for (size_t i = 1; i < points.size(); ++i)
        points[i].angle = points[i].y == pivot.y ? -6.2831855f
                                                 : atan2f(points[i].y - pivot.y, points[i].x - pivot.x);
    // Equal angles nearer the pivot first, so a ray's far point is the one kept.
    auto dist = [&](const HullPoint& p)
    { return (p.x - pivot.x) * (p.x - pivot.x) + (p.y - pivot.y) * (p.y - pivot.y); };
    std::stable_sort(points.begin(), points.end(), [&](const HullPoint& a, const HullPoint& b)
                     { return a.angle != b.angle ? a.angle > b.angle : dist(a) < dist(b); });
    for (const HullPoint& p : points)
    {
        while (hull.size() >= 2)
        {
            const HullPoint& b = hull[hull.size() - 1];
            const HullPoint& a = hull[hull.size() - 2];
            // Drops b unless a, b, p make a strict turn in the hull's direction. For (10,10),
            // (10,5), (10,0) the product is 0, so the middle point goes and straight edges keep
            // only their ends. For (10,10), (10,0), (0,0) it is -100 and the corner stays.
            if ((p.y - b.y) * (b.x - a.x) - (b.y - a.y) * (p.x - b.x) >= 0)
                hull.pop_back();
            else
                break;
        }
        hull.push_back(p);
    }
    return hull;
}

// Squared length of the edge from point i to the next, with the last point joined to the first.
// Squares order edges just as lengths do, without a root.
float EdgeLength2(const std::vector<HullPoint>& hull, size_t i)
{
    const HullPoint& a = hull[i];
    const HullPoint& b = hull[(i + 1) % hull.size()];
    return (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
}

// Merges the shortest edge into its midpoint until max points remain.
void ReduceHull(std::vector<HullPoint>& hull, size_t max)
{
    // Each pass removes one point, so this ends. max has to be at least 1, which the caller
    // ensures. Merging can cut corners, so the reduced outline may no longer enclose every opaque
    // pixel.
    while (hull.size() > max)
    {
        size_t shortest = 0;
        float best = EdgeLength2(hull, 0);
        for (size_t i = 1; i < hull.size(); ++i)
        {
            const float d = EdgeLength2(hull, i);
            if (d < best)
            {
                best = d;
                shortest = i;
            }
        }
        // Wraps round for the closing edge. The midpoint is written before the erase, because
        // erasing element 0 would shift the index of the point being changed.
        const size_t next = (shortest + 1) % hull.size();
        hull[shortest].x = (hull[shortest].x + hull[next].x) * 0.5f;
        hull[shortest].y = (hull[shortest].y + hull[next].y) * 0.5f;
        hull.erase(hull.begin() + (ptrdiff_t)next);
    }
}

void F_SpriteGetConvexHull(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    if (argc < 1 || argc > 3)
        VM_Error("sprite_get_convex_hull takes 1,2 or 3 parameters, called with %d\n", argc);
    // Set before any check, so every early return below leaves the script an empty array.
    Function_SetRealArray(r, (const double*)nullptr, 0);
    if (argc < 1) return;
    const int32_t index = Arg_GetRefInRange(args, 0, kSpriteRef, Sprite_SlotCount(), nullptr, true, false);
    // Missing or undefined means no limit, and so does any limit of 0 or less.
    const int32_t max = argc > 1 && RValue_Kind(args[1]) != RVK_Undefined ? VXGI32(args, 1) : -1;
    const int32_t frame = argc > 2 && RValue_Kind(args[2]) != RVK_Undefined ? VXGI32(args, 2) : 0;
    CSprite* s = Sprite_Get(index);
    if (!s || s->m_kind != SPRITE_KIND_BITMAP) return;
    // The CPU-side frame bitmaps may not exist yet, and the hull is read from them. The frame is
    // checked against both counts afterwards, in case fewer were made than the sprite has frames.
    if (s->m_bitmapCount < s->m_numFrames) s->GenerateFrameBitmaps();
    if (frame < 0 || frame >= s->m_numFrames || frame >= s->m_bitmapCount || !s->m_frameBitmaps) return;
    const CBitmap32* bitmap = s->m_frameBitmaps[frame];
    if (!bitmap || !bitmap->IsValid()) return;
    std::vector<HullPoint> hull = FrameHull(bitmap, s->m_bbox);
    if (max > 0) ReduceHull(hull, (size_t)max);
    std::vector<double> xy;
    xy.reserve(hull.size() * 2);
    for (const HullPoint& p : hull)
    {
        xy.push_back(p.x);
        xy.push_back(p.y);
    }
    // A flat list of x, y pairs: a hull of four points gives eight numbers.
    Function_SetRealArray(r, xy.data(), (int32_t)xy.size());
}
} // namespace

// Registers the whole display and window table in one call, while the smaller groups below add
// their builtins one at a time.
void InitDisplayWindowFunctions()
{
    Function_AddTable(kDisplayWindowEntries);
}

void InitFrameUvFunctions()
{
    Function_Add("sprite_get_uvs", F_SpriteGetUvs, 2, false);
    Function_Add("font_get_uvs", F_FontGetUvs, 2, false);
    Function_Add("font_get_info", F_FontGetInfo, 1, false);
}

void InitFrameTextureFunctions()
{
    Function_Add("sprite_get_texture", F_SpriteGetTexture, 2, false);
    Function_Add("sprite_get_info", F_SpriteGetInfo, 1, false);
    Function_Add("sprite_get_convex_hull", F_SpriteGetConvexHull, -1, false);
    Function_Add("font_get_texture", F_FontGetTexture, 1, false);
}

void InitTilesetTextureFunctions()
{
    Function_Add("tileset_get_texture", F_TilesetGetTexture, 1, false);
    Function_Add("tileset_get_uvs", F_TilesetGetUvs, 1, false);
}

void InitTextureScaleFunctions()
{
    Function_Add("texture_global_scale", F_TextureGlobalScale, 1, false);
    Function_Add("texture_get_uvs", F_TextureGetUvs, 1, false);
}

void InitCornerIdFunction()
{
    Function_Add("shader_enable_corner_id", F_ShaderEnableCornerId, 1, false);
}

// =============================================================================
// [SECTION] debug views: the dbg builtins and ref_create
// =============================================================================
//
// Views, sections and controls go to the script as pointer values; every builtin
// that takes one finds it in the live lists first (Debug_View). A reference
// argument is a "dbgref" handle or an array of them (one control each; invalid
// handles are reported by the handle reader and skipped).

namespace
{
constexpr uint32_t kScriptFunctionType = 0x1000005;
constexpr uint32_t kObjectType = 0x1000000;
constexpr uint32_t kInstanceType = 0x4000001;
// Counts up for every button callable, so each one gets a hidden global name of its own.
int32_t g_DbgHiddenNames = 0; // "@@DbgRef%d@@" holders made so far

// A value's text as the script would print it.
std::string ValueText(const RValue& v)
{
    TextBuffer tb;
    if (!TextBuffer_Init(&tb, 64)) return std::string();
    RValue_AppendString(&tb, &v);
    // The text is copied out before the buffer that holds it is freed.
    std::string out = TextBuffer_Text(&tb);
    TextBuffer_Free(&tb);
    return out;
}

// An argument counts as given only when it is present and neither undefined nor unset. Scripts can
// therefore pass undefined to skip one optional argument and still set a later one.
bool Given(int32_t argc, const RValue* args, int32_t i)
{
    return i < argc && RValue_Kind(args[i]) != RVK_Undefined && RValue_Kind(args[i]) != RVK_Unset;
}
double RealOr(int32_t argc, Args args, int32_t i, double fallback)
{
    return Given(argc, args, i) ? VXGR(args, i) : fallback;
}
int32_t IntOr(int32_t argc, Args args, int32_t i, int32_t fallback)
{
    return Given(argc, args, i) ? VXGI32(args, i) : fallback;
}
// The label argument's text; null (the reference's name) when not given.
std::string LabelOr(int32_t argc, Args args, int32_t i, bool* given)
{
    *given = Given(argc, args, i);
    // The flag separates an empty label the script asked for from no label at all; the string is
    // empty in both cases.
    return *given ? ValueText(args[i]) : std::string();
}

// ---- the overlay's copy, paste and button calls for the views ----

// The references a control copies and pastes: its own, and a sprite kind's
// sprite and frame.
template <typename F> void EachRef(DbgControl* c, F&& f)
{
    // A sprite control is made with the same reference as both ref and spriteRef, so f can see one
    // reference twice. Both JSON routines tolerate this: the repeat writes the same name or value
    // again.
    if (c->ref) f(c->ref);
    if (c->kind == DbgControlKind::Sprite || c->kind == DbgControlKind::SpriteButton)
    {
        if (c->spriteRef) f(c->spriteRef);
        if (c->frameRef) f(c->frameRef);
    }
}

// Builds one JSON object with a member for each readable reference, keyed by the reference's name.
// Two references of the same name share one member, and the later one replaces the earlier.
std::string DbgSectionToJson(DbgSection* s)
{
    json_object* o = json_object_new_object();
    for (DbgControl* c = s->first; c; c = c->next)
        EachRef(c, [&](DbgRef* ref) {
            RValue v = RValue_Undefined();
            if (!DbgRef_Read(ref, &v)) return;
            // The object takes over the new member, so the member is not released here. The script
            // value read for it is released on the next line.
            json_object_object_add(o, ref->name.c_str(), JSON_ObjectFromValue(ref->name.c_str(), &v));
            if (RValue_IsCounted(v)) RValue_Free(&v);
        });
    // The returned characters belong to the object, so they are copied into a string before the
    // object is released.
    std::string text = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PRETTY);
    json_object_put(o);
    return text;
}

void DbgSectionFromJson(DbgSection* s, const char* text)
{
    json_tokener* tok = json_tokener_new_ex(JSON_MAX_DEPTH);
    if (!tok) return;
    // Gives null for malformed or incomplete text, and nothing is then written. The tokener can be
    // freed at once, because the parsed object does not depend on it.
    json_object* o = json_tokener_parse_ex(tok, text, (int)strlen(text));
    json_tokener_free(tok);
    if (!o) return;
    // Pasting accepts a JSON object only; an array or a bare value is ignored.
    if (json_object_is_type(o, json_type_object))
    {
        json_object_object_foreach(o, key, member)
        {
            for (DbgControl* c = s->first; c; c = c->next)
                EachRef(c, [&](DbgRef* ref) {
                    // Every reference of the section with this name is written, so controls that
                    // share a variable name all receive the value. Members without a matching
                    // reference are skipped.
                    if (ref->name != key) return;
                    RValue v = RValue_Undefined();
                    // JSON_ParseToValue takes text, so the member is turned back into JSON first.
                    // The reference is written only when that parse succeeds.
                    if (JSON_ParseToValue(&v, json_object_to_json_string(member))) DbgRef_Write(ref, &v);
                    if (RValue_IsCounted(v)) RValue_Free(&v);
                });
        }
    }
    // Releases the members along with the object; they are only borrowed inside the loop.
    json_object_put(o);
}

// Installed during static initialisation. g_DbgOverlayServices must therefore not have a dynamic
// initialiser of its own, which could run later and clear these pointers.
[[maybe_unused]] const bool s_dbgServicesFilled = [] {
    g_DbgOverlayServices.queueCall = [](const RValue* callable) { Run_QueueScriptCall(callable, nullptr); };
    g_DbgOverlayServices.copyToJson = DbgSectionToJson;
    g_DbgOverlayServices.pasteFromJson = DbgSectionFromJson;
    return true;
}();

void ShowDebugView()
{
    // Adds the two bits and leaves any other overlay flags set.
    g_DebugOverlay.enabled |= DEBUGOVERLAY_SHOWN | DEBUGOVERLAY_DEBUGVIEW;
}

// Stores p as a pointer value. A null p leaves the result as it was, so a creation that failed
// returns whatever the caller had prepared.
void SetPointer(RValue& r, void* p)
{
    if (!p) return;
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r.ptr = p;
    r.flags = 0;
    r.kind = RVK_Ptr;
}

bool IsDbgRef(const RValue& v)
{
    return RValue_Kind(v) == RVK_Ref && Ref_Code(v) == DBGREF_TYPE;
}

// The reference a handle value names; null (reported) when it names no slot.
DbgRef* RefOf(RValue* value, int32_t argIndex)
{
    // The value is handed over as an argument list of one, hence index 0, so array elements and
    // plain arguments go through the same reader.
    const int32_t slot = Arg_GetRefInRange(value, 0, DBGREF_TYPE, DbgRef_Count(), nullptr, false, false);
    (void)argIndex;
    return DbgRef_Get(slot);
}

// The references of an argument: one handle, or every valid handle of an array.
std::vector<DbgRef*> RefsOf(int32_t argc, Args args, int32_t i)
{
    std::vector<DbgRef*> out;
    if (i >= argc) return out;
    if (RValue_Kind(args[i]) == RVK_Array && args[i].pArr)
    {
        const int32_t n = args[i].pArr->length;
        for (int32_t k = 0; k < n; ++k)
            if (DbgRef* r = RefOf(&args[i].pArr->items[k], i)) out.push_back(r);
        return out;
    }
    if (DbgRef* r = RefOf(&args[i], i)) out.push_back(r);
    return out;
}

// Adds a control and switches the debug view on if that worked. Null means no control was made,
// and the callers test for it. Without a given label a null pointer is passed, so the reference's
// name can be used.
DbgControl* Control(DbgControlKind kind, const std::string& label, bool labelGiven, DbgRef* ref)
{
    DbgControl* c = DbgView_AddControl(kind, labelGiven ? label.c_str() : nullptr, ref);
    if (c) ShowDebugView();
    return c;
}

void F_DbgView(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    // Both the name and the second argument are required. Position defaults to -1, -1 and size to
    // 500 by 400.
    if (argc < 2) return;
    DbgView* v = DbgView_Create(ValueText(args[0]).c_str(), VXGB(args, 1), IntOr(argc, args, 2, -1),
                                IntOr(argc, args, 3, -1), IntOr(argc, args, 4, 500), IntOr(argc, args, 5, 400));
    if (v) ShowDebugView();
    SetPointer(r, v);
}

void F_DbgSection(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    if (argc < 1) return;
    // The second argument is optional and counts as true when it is left out.
    DbgSection* s = DbgSection_Create(ValueText(args[0]).c_str(), Given(argc, args, 1) ? VXGB(args, 1) : true);
    if (s) ShowDebugView();
    SetPointer(r, s);
}

// The pointer builtins: false unless the first argument is a pointer value the
// lists know.
template <bool (*Op)(void*)> void F_DbgPointer(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    // The kind is tested before the pointer is used, so a number passed by mistake is refused. Op
    // is chosen at compile time, which lets one body serve the exists, delete and set-current
    // builtins.
    const bool ok = argc >= 1 && RValue_Kind(args[0]) == RVK_Ptr && Op(args[0].ptr);
    RValue_SetBool(r, ok);
}
// Gives the lookup the bool(void*) form that the template parameter requires.
bool ViewExists(void* p)
{
    return DbgView_Exists(p);
}
bool SectionExists(void* p)
{
    return DbgSection_Exists(p);
}
bool ControlExists(void* p)
{
    return DbgControl_Exists(p);
}

// Shared by both slider builtins. Arguments are the reference, minimum, maximum, label and step.
// An array of references makes one slider for each, and the script gets the last one back.
void Slider(RValue& r, int32_t argc, Args args, DbgControlKind kind, double min, double max)
{
    bool labelGiven;
    const std::string label = LabelOr(argc, args, 3, &labelGiven);
    for (DbgRef* ref : RefsOf(argc, args, 0))
        if (DbgControl* c = Control(kind, label, labelGiven, ref))
        {
            c->minimum = RealOr(argc, args, 1, min);
            c->maximum = RealOr(argc, args, 2, max);
            c->step = RealOr(argc, args, 4, -1);
            if (kind == DbgControlKind::SliderInt)
            {
                // Integer sliders drop the fraction towards zero, so limits of 0.9 and 10.7 become
                // 0 and 10. The default step of -1 is unchanged by this.
                c->minimum = (double)(int64_t)c->minimum;
                c->maximum = (double)(int64_t)c->maximum;
                c->step = (double)(int64_t)c->step;
            }
            SetPointer(r, c);
        }
}
void F_DbgSlider(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    Slider(r, argc, args, DbgControlKind::Slider, 2.2250738585072014e-308, 1.7976931348623157e308);
}
void F_DbgSliderInt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    Slider(r, argc, args, DbgControlKind::SliderInt, 0, 0);
}

// Only values that need no collector root are kept by a control.
RValue KeptValue(const RValue& v)
{
    RValue out = RValue_Undefined();
    switch (RValue_Kind(v))
    {
    // These kinds are copied. Arrays, structs, references and the rest become undefined, though
    // the drop-down still shows their text as the item's name.
    case RVK_Number:
    case RVK_String:
    case RVK_Int32:
    case RVK_Int64:
    case RVK_Bool: RValue_Copy(&out, &v); break;
    default: break;
    }
    return out;
}

// The items come in two forms: an array of values, optionally with an array of names beside it, or
// one text that DbgDropDown_ParseItems splits into names and numbers. The control's own label
// moves from argument 2 to 3 when a name array is present.
void F_DbgDropDown(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    if (argc < 2) return;
    std::vector<std::string> names;
    std::vector<int64_t> numbers;
    std::vector<RValue> values;
    std::string label;
    bool labelGiven = false;
    const bool valueArray = RValue_Kind(args[1]) == RVK_Array && args[1].pArr;
    const bool labelArray = argc > 2 && RValue_Kind(args[2]) == RVK_Array && args[2].pArr;
    if (valueArray)
    {
        RefArray* a = args[1].pArr;
        int32_t n = a->length;
        // Values and names are paired up to the shorter array, and the surplus of the longer one
        // is ignored.
        if (labelArray && args[2].pArr->length < n) n = args[2].pArr->length;
        for (int32_t i = 0; i < n; ++i)
        {
            values.push_back(KeptValue(a->items[i]));
            // Without a name array a value's own text serves as its name.
            names.push_back(ValueText(labelArray ? args[2].pArr->items[i] : a->items[i]));
        }
        if (labelArray)
            label = LabelOr(argc, args, 3, &labelGiven);
        else if (argc >= 3)
            label = LabelOr(argc, args, 2, &labelGiven);
    }
    else
    {
        if (labelArray)
        {
            VM_Error("dbg_drop_down :: when value array is not provided, label array is not supported.");
            return;
        }
        DbgDropDown_ParseItems(ValueText(args[1]).c_str(), &names, &numbers);
        label = LabelOr(argc, args, 2, &labelGiven);
    }
    for (DbgRef* ref : RefsOf(argc, args, 0))
        if (DbgControl* c = Control(DbgControlKind::DropDown, label, labelGiven, ref))
        {
            c->itemNames = names;
            c->itemNumbers = numbers;
            // Each control gets copies of its own. The originals are released at the end of this
            // routine, and with an array of references several controls are filled from the same
            // list.
            for (const RValue& v : values)
            {
                RValue copy = RValue_Undefined();
                RValue_Copy(&copy, &v);
                c->itemValues.push_back(copy);
            }
            SetPointer(r, c);
        }
    for (RValue& v : values)
        RValue_Free(&v);
}

// A control of a reference and an optional label (argument 1).
template <DbgControlKind Kind> void F_DbgRefLabel(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    bool labelGiven;
    const std::string label = LabelOr(argc, args, 1, &labelGiven);
    for (DbgRef* ref : RefsOf(argc, args, 0))
        if (DbgControl* c = Control(Kind, label, labelGiven, ref)) SetPointer(r, c);
}

void F_DbgSameLine(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    // The label is empty but marked as given, because there is no reference whose name could stand
    // in for it.
    SetPointer(r, Control(DbgControlKind::SameLine, std::string(), true, nullptr));
}

// dbg_text and dbg_text_separator: references, or any value shown as a fixed line.
void Text(RValue& r, int32_t argc, Args args, DbgControlKind kind, float alignment)
{
    if (argc < 1) return;
    std::vector<DbgControl*> made;
    const uint32_t k = RValue_Kind(args[0]);
    // Arrays and references are shown live, one control per reference and without a label. Any
    // other value is turned into text once, so later changes to it do not show.
    if (k == RVK_Array || k == RVK_Ref)
        for (DbgRef* ref : RefsOf(argc, args, 0))
            made.push_back(Control(kind, std::string(), false, ref));
    else
        made.push_back(Control(kind, ValueText(args[0]), true, nullptr));
    // Control returns null when no control could be made; those entries are passed over.
    for (DbgControl* c : made)
        if (c)
        {
            c->alignment = alignment;
            SetPointer(r, c);
        }
}
void F_DbgText(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    Text(r, argc, args, DbgControlKind::Text, 0);
}
void F_DbgTextSeparator(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    const int32_t a = IntOr(argc, args, 1, 0);
    // 1 centres the text, 2 moves it to the right, and any other value keeps it on the left.
    Text(r, argc, args, DbgControlKind::TextSeparator, a == 1 ? 0.5f : a == 2 ? 1.0f : 0.0f);
}

void F_DbgTextInput(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    bool labelGiven;
    const std::string label = LabelOr(argc, args, 1, &labelGiven);
    const std::string type = Given(argc, args, 2) ? ValueText(args[2]) : std::string("s");
    // Only the first letter of the format counts, so "float" selects the same kind as "f". An
    // empty text falls back to "s".
    const char t = type.empty() ? 's' : type[0];
    const int32_t kind = t == 'd' || t == 'i' ? 2 : t == 'f' || t == 'g' || t == 'r' ? 3 : 1;
    for (DbgRef* ref : RefsOf(argc, args, 0))
        if (DbgControl* c = Control(DbgControlKind::TextInput, label, labelGiven, ref))
        {
            c->inputKind = kind;
            SetPointer(r, c);
        }
}

// A button's target: a callable value kept in a new hidden global, or a reference.
// Null when there is none (a value that is not callable raises message).
DbgRef* ButtonTarget(RValue* v, const char* message)
{
    // Numbers are accepted because a script can be named by its index; RValue_IsCallable then
    // decides whether this one can really be called.
    const uint32_t k = RValue_Kind(*v);
    const bool callableKind = k == RVK_Number || k == RVK_Int32 || k == RVK_Int64 || k == RVK_Struct ||
                              (k == RVK_Ref && Ref_Code(*v) == kScriptFunctionType);
    if (callableKind)
    {
        if (!RValue_IsCallable(v))
        {
            VM_Error("%s", message);
            return nullptr;
        }
        // The longest name an int can produce here is 21 characters, so 40 bytes leave room.
        char name[40];
        snprintf(name, sizeof name, "@@DbgRef%d@@", (int)g_DbgHiddenNames++);
        const int32_t id = Variable_FindOrAddSlot(name);
        // The callable is stored in a global variable and reached through a reference to it, so a
        // button takes the same kind of target for a function as for a dbgref.
        Variable_SetValue(g_pGlobal, id, ARRAY_INDEX_NONE, v);
        return DbgRef_Get(DbgRef_Create(Variable_GetName(id), g_pGlobal, id, DBGREF_NO_INDEX));
    }
    // A reference that is not a script function must be a dbgref. Any other kind of value gives
    // null without a message.
    if (k == RVK_Ref) return RefOf(v, 0);
    return nullptr;
}

void F_DbgButton(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    if (argc < 2) return;
    // The label is fixed text and is passed as given even when empty, so the hidden global's name
    // does not appear on the button.
    const std::string label = ValueText(args[0]);
    DbgRef* target = ButtonTarget(&args[1], "argument 1 needs to be function");
    if (!target) return;
    if (argc > 4) (void)VXGI32(args, 4); // read, and without effect
    if (DbgControl* c = Control(DbgControlKind::Button, label, true, target))
    {
        // A size that is left out gives a button of 150 by 25.
        c->width = IntOr(argc, args, 2, 150);
        c->height = IntOr(argc, args, 3, 25);
        SetPointer(r, c);
    }
}

void F_DbgSprite(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    if (argc < 2) return;
    bool labelGiven;
    const std::string label = LabelOr(argc, args, 2, &labelGiven);
    std::vector<DbgRef*> sprites = RefsOf(argc, args, 0), frames = RefsOf(argc, args, 1);
    // Sprite and frame references are paired by position, and extra ones on either side are
    // ignored. Since invalid handles have already been dropped, one bad handle shifts the pairs
    // after it.
    const size_t n = sprites.size() < frames.size() ? sprites.size() : frames.size();
    for (size_t i = 0; i < n; ++i)
        if (DbgControl* c = Control(DbgControlKind::Sprite, label, labelGiven, sprites[i]))
        {
            c->spriteRef = sprites[i];
            c->frameRef = frames[i];
            c->width = IntOr(argc, args, 3, -1);
            c->height = IntOr(argc, args, 4, -1);
            SetPointer(r, c);
        }
}

void F_DbgSpriteButton(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    if (argc < 3) return;
    DbgRef* target = ButtonTarget(&args[0], "argument 0 needs to be function");
    if (!target) return;
    // Unlike dbg_sprite, one call makes one button, so only the first reference of each argument
    // is used. If either is missing, no button is made.
    std::vector<DbgRef*> sprite = RefsOf(argc, args, 1), frame = RefsOf(argc, args, 2);
    if (sprite.empty() || frame.empty()) return;
    DbgControl* c = Control(DbgControlKind::SpriteButton, std::string(), false, target);
    if (!c) return;
    char id[32];
    // The script gives no label, so the control's address serves as one. No two live controls can
    // share it.
    snprintf(id, sizeof id, "#%p", (void*)c);
    c->label = id;
    c->spriteRef = sprite[0];
    c->frameRef = frame[0];
    c->width = IntOr(argc, args, 3, 0);
    c->height = IntOr(argc, args, 4, 0);
    c->regionX = IntOr(argc, args, 5, 0);
    c->regionY = IntOr(argc, args, 6, 0);
    c->regionWidth = IntOr(argc, args, 7, 0);
    c->regionHeight = IntOr(argc, args, 8, 0);
    // Packed colours pass through a double, which holds every 32-bit value exactly. The step
    // through int64_t lets values above the signed 32-bit range, such as the default 0xFF000000,
    // convert as intended.
    c->background = (uint32_t)(int64_t)RealOr(argc, args, 9, (double)0xFF000000u);
    c->tint = (uint32_t)(int64_t)RealOr(argc, args, 10, (double)0xFFFFFFFFu);
    SetPointer(r, c);
}

void F_DbgAddFontGlyphs(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    if (argc < 1) return;
    const std::string file = ValueText(args[0]);
    int32_t length = 0;
    // The bundle's file first, else the save area's.
    char* data = LoadSave_BundleFileExists(file.c_str()) ? LoadSave_ReadBundleFile(file.c_str(), &length)
                 : LoadSave_SaveFileExists(file.c_str()) ? LoadSave_ReadSaveFile(file.c_str(), &length)
                                                         : nullptr;
    if (!data) return;
    // Any size a script gives converts safely; the overlay bounds it again.
    const double size = RealOr(argc, args, 1, 8);
    // NaN is handled first, because clamp would let it through and converting it to an integer is
    // undefined. A size of 1000 becomes 256 and a size of 0 becomes 1.
    const int32_t pixels = std::isnan(size) ? 8 : (int32_t)std::clamp(size, 1.0, 256.0);
    DebugOverlay_AddFontGlyphs(data, (int32_t)length, pixels, IntOr(argc, args, 2, -1));
}

void F_DbgGetGamepadInput(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    const DebugOverlayState& o = g_DebugOverlay;
    // -1 while gamepad input is off, -3 when it is on but the stored index is -1, otherwise that
    // index.
    RValue_SetReal(r, !o.gamepadInput ? -1 : o.gamepadIndex == -1 ? -3 : o.gamepadIndex);
}

void F_IsMouseOverDebugOverlay(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetBool(r, DebugOverlay_WantsMouse());
}
void F_IsKeyboardUsedDebugOverlay(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetBool(r, DebugOverlay_WantsKeyboard());
}

// ---- ref_create ----------------------------------------------------------------

void F_RefCreate(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    if (argc < 1) return;
    int32_t made = -1;
    const uint32_t k0 = RValue_Kind(args[0]);
    if (IsDbgRef(args[0]))
    {
        const int32_t slot = Arg_GetRefInRange(args, 0, DBGREF_TYPE, DbgRef_Count(), nullptr, false, false);
        if (!DbgRef_Get(slot)) return;
        // With a dbgref alone the result is a second reference to the same thing.
        if (argc == 1)
            made = DbgRef_Copy(slot);
        else if (RValue_Kind(args[1]) == RVK_String)
            made = DbgRef_FromParentMember(slot, Variable_FindOrAddSlot(VXGS(args, 1)),
                                           argc > 2 ? VXGI32(args, 2) : DBGREF_NO_INDEX);
        else if (RValue_Kind(args[1]) == RVK_Ref)
        {
            if (!IsDbgRef(args[1]))
            {
                VM_Error("argument 1 invalid handle, expecting dbgref got %s", Ref_GetTypeName((int32_t)Ref_Code(args[1])));
                return;
            }
            // The index is taken from another reference instead of a fixed number, so the element
            // is chosen by what that reference holds.
            const int32_t by = Arg_GetRefInRange(args, 1, DBGREF_TYPE, DbgRef_Count(), nullptr, false, false);
            made = DbgRef_FromParentIndexedByRef(slot, by);
        }
        else
        {
            // With a third argument that one is the element (negative: the whole value).
            int32_t index = argc > 2 ? VXGI32(args, 2) : VXGI32(args, 1);
            if (index < 0) index = DBGREF_NO_INDEX;
            made = DbgRef_FromParent(slot, index);
        }
    }
    else
    {
        // Only object and instance references can name a holder here; a sprite reference, for
        // example, is refused with its type name in the message.
        if (k0 == RVK_Ref && Ref_Code(args[0]) != kObjectType && Ref_Code(args[0]) != kInstanceType)
        {
            VM_Error("argument 0 invalid handle, expecting dbgref got %s", Ref_GetTypeName((int32_t)Ref_Code(args[0])));
            return;
        }
        // A struct holds the variable itself. Object and instance references, and plain numbers,
        // go through a quiet instance search. Undefined and text name no holder, so they end in
        // the error below, as does a missing second argument.
        CScriptObject* holder = nullptr;
        if (k0 == RVK_Struct)
            holder = args[0].pObj;
        else if (k0 == RVK_Ref)
            holder = Instance_FindFirstOfObjectQuiet(Ref_Index(args[0]));
        else if (k0 != RVK_Undefined && k0 != RVK_String)
            holder = Instance_FindFirstOfObjectQuiet(VXGI32(args, 0));
        if (!holder || argc < 2)
        {
            VM_Error("Unable to create a ref");
            return;
        }
        // A variable is named by text, which adds a slot when the name is new, or directly by its
        // slot number.
        int32_t id = -1;
        if (RValue_Kind(args[1]) == RVK_String)
            id = Variable_FindOrAddSlot(VXGS(args, 1));
        else
            id = VXGI32(args, 1);
        const char* name = Variable_GetName(id);
        if (argc > 2 && IsDbgRef(args[2]))
        {
            const int32_t by = Arg_GetRefInRange(args, 2, DBGREF_TYPE, DbgRef_Count(), nullptr, false, false);
            made = DbgRef_CreateIndexedByRef(name, holder, id, by);
        }
        else
            made = DbgRef_Create(name, holder, id, argc > 2 ? VXGI32(args, 2) : DBGREF_NO_INDEX);
    }
    // made stays -1 or negative when nothing was created, and the result is then left alone.
    if (made >= 0) RValue_SetRef(r, DBGREF_TYPE, made);
}

// Most rows register with -1 because their trailing arguments are optional; the handlers check
// argc themselves, either directly or through Given. The template rows bind one shared body to a
// control kind or a list operation, so a new simple control needs just a row.
constexpr BuiltinEntry kDebugViewEntries[] = {
    {"ref_create", F_RefCreate, -1},
    {"dbg_view", F_DbgView, -1},
    {"dbg_section", F_DbgSection, -1},
    {"dbg_slider", F_DbgSlider, -1},
    {"dbg_drop_down", F_DbgDropDown, -1},
    {"dbg_watch", F_DbgRefLabel<DbgControlKind::Watch>, -1},
    {"dbg_same_line", F_DbgSameLine, 0},
    {"dbg_button", F_DbgButton, -1},
    {"dbg_text_input", F_DbgTextInput, -1},
    {"dbg_checkbox", F_DbgRefLabel<DbgControlKind::Checkbox>, -1},
    {"dbg_colour", F_DbgRefLabel<DbgControlKind::Colour>, -1},
    {"dbg_color", F_DbgRefLabel<DbgControlKind::Colour>, -1},
    {"dbg_text", F_DbgText, 1},
    {"dbg_text_separator", F_DbgTextSeparator, -1},
    {"dbg_sprite", F_DbgSprite, -1},
    {"dbg_view_delete", F_DbgPointer<DbgView_Delete>, 1},
    {"dbg_view_exists", F_DbgPointer<ViewExists>, 1},
    {"dbg_section_delete", F_DbgPointer<DbgSection_Delete>, 1},
    {"dbg_section_exists", F_DbgPointer<SectionExists>, 1},
    {"dbg_slider_int", F_DbgSliderInt, -1},
    {"dbg_add_font_glyphs", F_DbgAddFontGlyphs, -1},
    {"dbg_sprite_button", F_DbgSpriteButton, -1},
    {"dbg_set_view", F_DbgPointer<DbgView_SetCurrent>, 1},
    {"dbg_set_section", F_DbgPointer<DbgSection_SetCurrent>, 1},
    {"dbg_control_delete", F_DbgPointer<DbgControl_Delete>, 1},
    {"dbg_control_exists", F_DbgPointer<ControlExists>, 1},
    {"dbg_get_gamepad_input", F_DbgGetGamepadInput, 0},
    {"is_mouse_over_debug_overlay", F_IsMouseOverDebugOverlay, -1},
    {"is_keyboard_used_debug_overlay", F_IsKeyboardUsedDebugOverlay, -1},
};
} // namespace

void InitDebugViewFunctions()
{
    Function_AddTable(kDebugViewEntries);
}
