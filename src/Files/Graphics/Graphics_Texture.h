// Device textures and texture pages, as far as the drawing code needs them so
// far: a CTexture (the GL name, size, flags and the sampler values last sent
// for it), textures made from RGBA8 pixels, the white texture that untextured
// primitives are batched with, binding on the eight stages with the sampler
// states of the render-state manager, and a table of texture pages whose
// indices are what scripts hold as texture ids.
//
// Stage 0 stays the active texture unit between calls: the batch and the frame
// code bind there. A binding always records the texture on its stage in the
// render-state manager (so the GPU state stack can bind it again), and null
// binds the white texture.
//
// A page is made only from RGBA8 pixels and is always ready.
#pragma once
#include <cstdint>

class CTexture
{
  public:
    uint32_t m_glName = 0;
    int32_t m_width = 0, m_height = 0;
    // 0x4: a side is not a power of two (addressing is clamped); 0x20: mip levels exist.
    uint32_t m_flags = 0;
    int32_t m_page = -1;
    // The sampler values last sent for this texture (-1: none yet).
    int32_t m_magFilter = -1, m_minFilter = -1, m_mipFilter = -1, m_addressU = -1, m_addressV = -1;
    int32_t m_maxAniso = -1;
    uint8_t m_samplerReset = 1;
    // The sampler-change counter and the stage at the last application.
    int32_t m_samplerStamp = -1, m_samplerStage = -1;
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
// A texture uploaded from width x height RGBA8 pixels (size bytes); null when
// the size does not match, the device is not ready or memory is refused.
CTexture* CreateTextureFromPixels(const void* pixels, int32_t size, int32_t width, int32_t height);
// Forgotten by the state stack, the batch and every stage, then deleted.
void FreeTexture(CTexture* texture);
// Records texture on stage 0..7 (null: none, the white texture is bound) and,
// with a device, binds it and sends its sampler states; other stages bind nothing.
void SetTexture(int stage, CTexture* texture);
// Sends the stage's sampler states for the texture recorded on it.
void SetActiveStage(int stage);
} // namespace Graphics

// ---- texture pages ----
struct CTexturePage
{
    CTexture* texture;
    uint16_t width, height;
    float texelWidth, texelHeight;
    uint16_t deviceWidth, deviceHeight;
    uint8_t inUse;
};

// A page from width x height pixels of surface format 6 (RGBA8, bytes of them);
// its index (the lowest free slot), or -1.
int32_t GR_Texture_Create(int32_t width, int32_t height, const void* pixels, int32_t bytes, int32_t format,
                          uint32_t flags);
// The page when the index names a live one, else null.
CTexturePage* GR_Texture_GetEntry(int32_t index);
// Whether the page is there to draw with (every live page is).
bool GR_Texture_EnsureLoaded(int32_t index, bool acceptUnready, bool force, bool synchronous, bool viaGroup);
CTexturePage* GR_Texture_Get(int32_t index, bool acceptUnready, bool force, bool synchronous, bool viaGroup);
int32_t GR_Texture_TableLength();
void GR_Texture_Free(int32_t index);
// Every page's texture freed, then the table.
void GR_Texture_FreeAll();
// The table emptied without touching device textures (device start).
void GR_Texture_ClearTable();
