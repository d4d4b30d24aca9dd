// The font builtins: the SDF and effect switches and font_cache_glyph of the
// graphic family (draw_set_font and draw_get_font are text builtins), and the
// font table builtins of the resource family (font_add, the sprite fonts
// font_add_sprite, font_add_sprite_ext, font_replace_sprite and its _ext form,
// font_delete, font_exists, font_get_name, font_get_first, font_get_last, the
// anti-aliasing switch).
//
// Fonts are answered as font handles (type code 0x1000006); plain numbers are
// taken as font indices. font_add gives -1 as a plain number when the font
// could not be made.
#pragma once

// font_cache_glyph, between font_get_uvs and sprite_get_texture.
void InitFontCacheGlyphFunction();
// Registered under the "Graphic.." label, before the text builtins.
void InitFontGraphicFunctions();
// Registered under the "Resource.." label.
void InitFontResourceFunctions();
