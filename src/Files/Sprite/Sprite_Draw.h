// What the sprite draw back-ends (CSprite::Draw*, Sprite_Draw.cpp) keep between
// calls: the sprites whose kind they refused, so that each is reported once.
#pragma once

// Forgets them (game unload: the sprites go with the game).
void Sprite_ResetDrawState();
