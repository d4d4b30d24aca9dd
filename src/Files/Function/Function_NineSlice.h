// The nine-slice builtins of the resource family: sprite_get_nineslice,
// sprite_set_nineslice and sprite_nineslice_create.
//
// A sprite's nine-slice settings are one NineSlice object (object kind 20) that
// scripts hold as a struct: sprite_get_nineslice hands out the live object (made
// from the sprite's record, or a default one, the first time), so writing its
// properties changes how the sprite draws and collides; sprite_set_nineslice
// attaches an object (several sprites may share one) or, given -1, removes the
// settings. The sprite argument is resolved strictly.
#pragma once

// Registered under the "Resource.." label, after sprite_set_speed.
void InitNineSliceFunctions();
