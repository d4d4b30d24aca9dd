// The display, window and screen-capture builtins of the graphic family, and the
// small texture, shader-corner and convex-hull builtins.
//
// The game owns the whole screen here: most window builtins are fixed answers or
// do nothing, while the display builtins report the drawable's size and the
// screen's refresh rate and steer frame pacing, vertical sync and automatic
// drawing. The window colour, caption, cursor and size limits are stored and read
// back; the mouse-in-window builtins read device 0's window position.
//
// Screen captures read the current target in 8-bit RGBA, force every pixel
// opaque and write a PNG into the save area (a name outside it writes nothing).
// draw_getpixel reads the pixel under a room position through the current view.
//
// texture_get_uvs takes only the page entries the runner issued; anything else
// gives the whole-page rectangle. The sprite, font and tileset getters hand out
// such entries (a frame made at run time gives its page index) and read the UVs
// of the asset's own entry. sprite_get_convex_hull scans a bitmap frame's
// opaque pixels row by row and wraps them with a Graham scan, optionally merging
// its shortest edges until at most the asked number of points remain.
#pragma once
#include <cstdint>

// ref_create and the dbg builtins, dbg_view .. is_keyboard_used_debug_overlay,
// the family's last run: script-defined debug views (Files/Debug/Debug_View).
// Views, sections and controls come back as pointer values; each builtin that
// takes one finds it among the live ones first (a stale one gives false).
void InitDebugViewFunctions();
// display_get_width .. draw_getpixel_ext, in the family's order (first in it).
void InitDisplayWindowFunctions();
// sprite_get_uvs, font_get_uvs, font_get_info, after the primitive builtins.
void InitFrameUvFunctions();
// sprite_get_texture, sprite_get_info, sprite_get_convex_hull, font_get_texture,
// after font_cache_glyph.
void InitFrameTextureFunctions();
// tileset_get_texture, tileset_get_uvs, among the layer family's tilemap builtins.
void InitTilesetTextureFunctions();
// texture_global_scale, texture_get_uvs, after the page builtins.
void InitTextureScaleFunctions();
// shader_enable_corner_id, before the surface builtins.
void InitCornerIdFunction();
// The skeleton builtins (Function_GraphicsSkeleton.cpp), after the surface run.
void InitSkeletonFunctions();

// The display state these builtins own; the process keeps it across relaunches.
struct DisplayState
{
    uint32_t sleepMargin = 10;
    int32_t uiVisibilityFlags = 0; // the status bar is hidden while bit 0 is set
};
extern DisplayState g_DisplayState;
