// Device textures: for now only the white texture that untextured primitives
// are batched with (1 x 1, opaque white).
//
// Depends on: OpenGL ES 2.
// Not yet: texture pages, the device texture table, sampler parameters from the
// render states, Graphics::SetTexture.
#pragma once
#include <cstdint>

namespace Graphics
{
void CreateWhiteTexture();
void BindWhiteTexture();
void FreeWhiteTexture();
// The GL name of the white texture (0 before it exists).
uint32_t WhiteTexture();
} // namespace Graphics
