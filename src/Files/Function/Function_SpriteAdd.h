// The Resource family's builtins that make sprites at run time: sprite_add,
// sprite_add_ext and sprite_replace (files, "data:" URIs and URLs, the URL and
// sprite_add_ext outcomes as async event 60), sprite_create_from_surface and
// sprite_add_from_surface, sprite_duplicate, sprite_assign, sprite_merge,
// sprite_set_alpha_from_sprite, and sprite_save and sprite_save_strip (PNG
// files in the save area). New sprites come back as sprite handles (0x1000001),
// -1 when nothing was made.
#pragma once

// InitResourceFunctions calls each in its place: the alpha setter, adders and
// copies after sprite_set_bbox, the saves after sprite_delete.
void InitSpriteAddFunctions();
void InitSpriteSaveFunctions();
