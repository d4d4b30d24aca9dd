// CSprite's precise collision tests (see Sprite_Class.h).
#include "Files/Sprite/Sprite_Class.h"

bool CSprite::MaskPixel(const SpriteMask&, bool, float, float, float, float) const { return true; }
bool CSprite::CollidePoint(int32_t, const float (&)[4], int32_t, int32_t, float, float, float, float, float) const { return false; }
bool CSprite::CollidePointCompat(int32_t, const float (&)[4], int32_t, int32_t, int32_t, int32_t, float, float, float) const { return false; }
bool CSprite::CollideRectangle(int32_t, const float (&)[4], const float (&)[4], float, float, float, float, float) const { return false; }
bool CSprite::CollideRectangleCompat(int32_t, const float (&)[4], int32_t, int32_t, const float (&)[4], float, float, float) const { return false; }
bool CSprite::CollideEllipse(int32_t, const float (&)[4], int32_t, int32_t, const float (&)[4], float, float, float) const { return false; }
bool CSprite::CollideLine(int32_t, const float (&)[4], float, float, float, float, float, float, float, float, float) const { return false; }
bool CSprite::CollideLineCompat(int32_t, const float (&)[4], int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float, float, float) const { return false; }
bool CSprite::CollideSprite(int32_t, const float (&)[4], const CSprite*, int32_t, const float (&)[4], float, float, float, float, float, float, float, float, float, float) const { return false; }
bool CSprite::CollideSpriteCompat(int32_t, const float (&)[4], const CSprite*, int32_t, const float (&)[4], float, float, float, float, float, float, float, float, float, float) const { return false; }
