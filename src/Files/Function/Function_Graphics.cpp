// The display, window, screen-capture, texture-scale, corner-id and convex-hull
// builtins (see the header).
#include "Files/Function/Function_Graphics.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_3D.h"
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
#include "Files/Graphics/Image_Codec.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_State.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

DisplayState g_DisplayState;

namespace
{
using Args = RValue*;

constexpr uint32_t kSpriteRef = 0x1000001;
constexpr uint32_t kFontRef = 0x1000006;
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
    RValue_SetReal(r, GR_GetDisplayWidth() >= GR_GetDisplayHeight() ? 0 : 1);
}

// Takes effect at the start of the next frame (the frame loop runs the reset).
void F_DisplayReset(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    if (argc > 0) (void)(VXGI32(args, 0) & 0xFF); // anti-aliasing levels mean nothing to this device
    GR_SetVSync(argc > 1 && VXGB(args, 1) ? 1 : 0);
    g_FramePacing.displayResetCountdown = 1;
}

void F_Zero(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, 0);
}
void F_One(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, 1);
}
void F_Nothing(RValue&, CScriptObject*, CScriptObject*, int32_t, Args)
{
}
void F_False(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetBool(r, false);
}
void F_ExplicitUndefined(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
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
    if (m < 0 || m > 2) return;
    g_FramePacing.timingMethod = m;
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
    const char* text = argc > 0 && RValue_Kind(args[0]) == RVK_String ? VXGS(args, 0) : "";
    GR_Window_SetCaption(text ? text : "");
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
    RValue_SetReal(r, g_GR_Window.rawMouseX[0]);
}
void F_WindowMouseGetY(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, g_GR_Window.rawMouseY[0]);
}

void ViewMouse(RValue& r, int32_t argc, Args args, bool wantY)
{
    int32_t x = g_GR_Window.rawMouseX[0], y = g_GR_Window.rawMouseY[0];
    GR_View_WindowToRoom(ArgI(args, argc, 0), g_GR_Window.rawMouseX[0], g_GR_Window.rawMouseY[0], &x, &y, true);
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
    RValue_SetReal(r, g_CurrentRoom ? GR_Window_GetViewsMouseX(0) : g_GR_Window.rawMouseX[0]);
}
void F_WindowViewsMouseGetY(RValue& r, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(r, g_CurrentRoom ? GR_Window_GetViewsMouseY(0) : g_GR_Window.rawMouseY[0]);
}

// ---- screen capture and pixel reads -----------------------------------------------

// Reads the rectangle of the current target and writes it as an opaque PNG.
void SaveScreenRect(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, const char* builtin)
{
    int32_t format = RGBA8;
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
    for (size_t i = 0; i < n; ++i) block[i * 4 + 3] = 255;
    write_png_file(name, block, w, h, -1);
    MemMgr_Free(block);
}

void F_ScreenSave(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    if (argc < 1) return;
    const char* name = VXGS(args, 0);
    int32_t l = 0, t = 0, rr = 0, b = 0;
    GR_Window_GetAppSurfaceRect(&l, &t, &rr, &b);
    if (rr - l < 1 || b - t < 1) return;
    SaveScreenRect(name, l, t, rr - l, b - t, "screen_save");
}

void F_ScreenSavePart(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    if (argc < 5) return;
    const char* name = VXGS(args, 0);
    int64_t x = VXGI32(args, 1), y = VXGI32(args, 2), w = VXGI32(args, 3), h = VXGI32(args, 4);
    if (x < 0)
    {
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
    RValue_SetReal(r, 0);
    int32_t wx = 0, wy = 0;
    GR_View_RoomToWindow(g_RunState.viewCurrent, &wx, &wy, ArgF(args, argc, 0), ArgF(args, argc, 1));
    int32_t w = 1, h = 1, format = RGBA8;
    uint8_t* block = GR_ReadScreenPixels(wx, wy, &w, &h, &format);
    if (!block) return;
    Surface_PixelToValue(&r, block, format);
    MemMgr_Free(block);
    if (RValue_Kind(r) == RVK_Number) RValue_SetReal(r, (double)(uint32_t)(int64_t)r.val);
}

void F_DrawGetpixelExt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    GetPixel(r, argc, args);
}

void F_DrawGetpixel(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    GetPixel(r, argc, args);
    if (RValue_Kind(r) == RVK_Number)
        RValue_SetReal(r, (double)((uint32_t)(int64_t)r.val & 0xFFFFFFu));
    else if (RValue_Kind(r) == RVK_Array && r.pArr && RefArray_GetLength(r.pArr) > 3)
    {
        for (int32_t i = 3; i < RefArray_GetLength(r.pArr); ++i) RValue_Free(RefArray_GetItem(r.pArr, i));
        r.pArr->length = 3;
    }
}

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
    {"window_set_visible", F_Nothing, 1},
    {"window_get_visible", F_One, 0},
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
    if (!e || !p || !p->texture || p->deviceWidth <= 0 || p->deviceHeight <= 0) return false;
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
    double uvs[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    if (EntryCorners(e, p, uvs))
    {
        uvs[4] = e->xOffset;
        uvs[5] = e->yOffset;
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
    r.v64 = e ? (GR_TPE_FromHandle(GR_TPE_ToHandle(e)) ? GR_TPE_ToHandle(e) : e->tp) : id;
    r.flags = 0;
    r.kind = RVK_Ptr;
}

CSprite* SpriteRefArg(const RValue* args, int32_t argc)
{
    if (argc < 1) return nullptr;
    return Sprite_Get(Arg_GetRefInRange(args, 0, kSpriteRef, Sprite_SlotCount(), nullptr, true, false));
}

void F_SpriteGetUvs(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, Args args)
{
    int32_t frame = argc > 1 ? VXGI32(args, 1) : 0;
    if (frame < 0)
    {
        CInstance* inst = self && self->m_objectKind == OBJK_Instance ? static_cast<CInstance*>(self) : nullptr;
        if (!inst) return VM_Error("sprite_get_uvs() can only be called with a negative index from an instance\n");
        const double f = std::floor(inst->GetImageIndex());
        frame = f == f ? (int32_t)std::clamp(f, -2147483648.0, 2147483647.0) : 0;
    }
    CSprite* s = SpriteRefArg(args, argc);
    if (!s) return VM_Error("Trying to get texture from non-existing sprite.");
    if (s->m_kind != SPRITE_KIND_BITMAP) return VM_Error("sprite_get_uvs: not supported for non-bitmap sprites");
    const TPageEntry* e = s->GetFrameTexture(frame).entry;
    EntryUvs(r, e, EntryPage(e));
}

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
    SetTextureValue(r, font->m_pageEntry, font->m_ownTexture);
}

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
    float x, y, angle;
};

// Graham scan over the rows' extreme opaque pixels of the frame inside the box.
std::vector<HullPoint> FrameHull(const CBitmap32* bitmap, const float (&bbox)[4])
{
    std::vector<HullPoint> points, hull;
    const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
    const uint32_t* pixels = bitmap->GetData().pixels;
    if (!pixels || w <= 0 || h <= 0) return hull;
    const int32_t left = std::max(0, (int32_t)bbox[0]), right = std::min(w - 1, (int32_t)bbox[2]);
    const int32_t top = std::max(0, (int32_t)bbox[1]), bottom = std::min(h - 1, (int32_t)bbox[3]);
    for (int32_t y = bottom; y >= top; --y)
    {
        int32_t x0 = -1, x1 = -1;
        for (int32_t x = left; x <= right; ++x)
            if (pixels[(size_t)y * w + x] >> 24)
            {
                if (x0 < 0) x0 = x;
                x1 = x;
            }
        if (x1 < 0) continue;
        points.push_back({(float)x1, (float)y, 0});
        if (x0 != x1) points.push_back({(float)x0, (float)y, 0});
    }
    if (points.empty()) return hull;
    const HullPoint pivot = points[0];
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
            if ((p.y - b.y) * (b.x - a.x) - (b.y - a.y) * (p.x - b.x) >= 0)
                hull.pop_back();
            else
                break;
        }
        hull.push_back(p);
    }
    return hull;
}

float EdgeLength2(const std::vector<HullPoint>& hull, size_t i)
{
    const HullPoint& a = hull[i];
    const HullPoint& b = hull[(i + 1) % hull.size()];
    return (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
}

// Merges the shortest edge into its midpoint until max points remain.
void ReduceHull(std::vector<HullPoint>& hull, size_t max)
{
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
    Function_SetRealArray(r, (const double*)nullptr, 0);
    if (argc < 1) return;
    const int32_t index = Arg_GetRefInRange(args, 0, kSpriteRef, Sprite_SlotCount(), nullptr, true, false);
    const int32_t max = argc > 1 && RValue_Kind(args[1]) != RVK_Undefined ? VXGI32(args, 1) : -1;
    const int32_t frame = argc > 2 && RValue_Kind(args[2]) != RVK_Undefined ? VXGI32(args, 2) : 0;
    CSprite* s = Sprite_Get(index);
    if (!s || s->m_kind != SPRITE_KIND_BITMAP) return;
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
    Function_SetRealArray(r, xy.data(), (int32_t)xy.size());
}
} // namespace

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
