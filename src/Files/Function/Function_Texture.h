// The texture and texture-group builtins of the resource family: residency
// (texture_is_ready, texture_prefetch, texture_flush, texture_debug_messages),
// residency per sprite (sprite_prefetch, sprite_flush and their _multi forms)
// and the groups (texturegroup_exists, texturegroup_load, texturegroup_unload,
// texturegroup_get_status, texturegroup_set_mode), and the page builtins of the
// graphic family (sizes, preload, priority).
//
// A texture argument that is a string names a texture group; any other value is
// a page index or a page entry the runner issued (anything else names no page).
#pragma once

// Registered under the "Resource.." label, in the family's fixed order.
void InitTextureFunctions();
// sprite_prefetch .. sprite_flush_multi, before the sprite speed builtins.
void InitSpriteTextureFunctions();
// texture_get_width, texture_get_height, texture_preload, texture_set_priority,
// under the "Graphic.." label.
void InitTextureGraphicFunctions();
// texturegroup_add and texturegroup_delete (Function_TextureGroup.cpp), registered
// after texture_get_uvs.
void InitTextureGroupAddFunctions();
