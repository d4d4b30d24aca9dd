// Device textures: for now only the white texture that untextured primitives
// are batched with (1 x 1, opaque white), a minimal CTexture (the GL name and
// size) and Graphics::SetTexture, which binds a device texture on a stage.
//
// Depends on: OpenGL ES 2.
// Not yet: texture pages, the device texture table, sampler parameters from the
// render states, the per-stage rebinding marks.
#pragma once
#include <cstdint>

class CTexture
{
  public:
    uint32_t m_glName = 0;
    int32_t m_width = 0, m_height = 0;
};

namespace Graphics
{
void CreateWhiteTexture();
void BindWhiteTexture();
void FreeWhiteTexture();
// The GL name of the white texture (0 before it exists).
uint32_t WhiteTexture();
// The white texture as a device texture (the same object for the whole run;
// its GL name follows the white texture's).
CTexture* WhiteCTexture();
// Binds texture on stage 0..7 (null binds none); other stages bind nothing.
void SetTexture(int stage, CTexture* texture);
} // namespace Graphics
