// sprite_get_info and font_get_info: a whole sprite or font as a struct of the
// graphic family.
//
// A sprite's struct holds its size, origin, flags, kind, bounding box, name,
// frame count and timing, collision kind and mask count; a bitmap sprite adds
// "frames" (each frame's place on its texture page, from its page entry: a frame
// without an entry reads 0 and its own texture); every kind adds "nineslice"
// (the sprite's live NineSlice object, or undefined) and "messages" and
// "frame_info" (undefined: no sprite here is timed by a sequence). Skeleton
// sprites add nothing of their own, as no skeleton data is read.
//
// A font's struct holds its metrics, style, texture, SDF and effect settings
// (the effect parameters of a font added at run time; the defaults for the
// others) and "glyphs", one struct per glyph named by its character in UTF-8
// ("NP" and the glyph's position for character 0): a sprite font's glyphs hold
// only "char", the frame that draws them.
//
// The sprite or font argument is resolved kind-only; a missing asset gives
// undefined.
#pragma once
#include "Files/Code/Code_Main.h"

class CScriptObject;

void F_SpriteGetInfo(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_FontGetInfo(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// font_get_effects: the font's effect parameters as font_enable_effects takes them
// (the struct font_get_info holds as "effectParams").
void F_FontGetEffects(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// Registers font_get_effects (after every family of the fixed order).
void InitFontGetEffectsFunction();
