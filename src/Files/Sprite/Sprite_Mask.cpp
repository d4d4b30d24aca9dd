// CSprite's bounding boxes and collision masks (see Sprite_Class.h).
#include "Files/Sprite/Sprite_Class.h"

void CSprite::SetBoundingBoxMode(int32_t) {}
void CSprite::ComputeBoundingBox() { ComputeCullingRadius(); }
void CSprite::ComputeCullingRadius() {}
void CSprite::RebuildMasks() {}
void CSprite::SetCollisionMask(bool, int32_t, const float (&)[4], int32_t, uint32_t) {}
void CSprite::BuildMaskShape(const SpriteMaskRecord*, SpriteMaskRecord*, const CBitmap32*, int32_t, uint32_t) const {}
const uint8_t* CSprite::GetMaskData(int32_t) const { return nullptr; }
SpriteMask CSprite::GetMask(int32_t) const { return {}; }
bool CSprite::GenerateFrameBitmaps() { return false; }
void CSprite::GetScaledBoundingBox(float, float, float (&out)[4]) const { out[0] = out[1] = out[2] = out[3] = 0; }
