// The sprite drawing builtins of the graphic family (draw_self, draw_sprite and
// its _ext, _pos, _stretched, _part, _general and _tiled forms), the
// vector-sprite settings builtins, and sphere_is_visible.
//
// A sprite argument is a sprite handle or number checked against the sprite
// table; a negative frame given by an instance is that instance's own frame.
// Every drawing routine is CSprite's (Sprite_Draw.cpp). The vector-sprite
// builtins print that vector sprites are not read yet and change nothing.
#pragma once

// draw_self .. draw_sprite_tiled_ext, under the "Graphic.." label.
void InitSpriteDrawFunctions();
// draw_enable_swf_aa .. vector_sprite_cache_get_oldest_entry_age, later in the
// same family.
void InitVectorSpriteFunctions();
// sphere_is_visible, under the "Game.." label.
void InitSphereVisibleFunction();
