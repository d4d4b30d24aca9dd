// Moving pixels between the GPU and memory: reading a rectangle of the current
// target or of a surface's texture, writing pixels into a texture, copying part
// of one surface into another by drawing, and encoding 32-bit RGBA pixels as a
// PNG file in the save area or into a buffer.
//
// Pixel blocks are tightly packed rows, top row first, with the bytes per pixel
// of the surface format (Graphics::BytesPerPixel); they come from the memory
// manager and belong to the caller. The device is read in the pairs OpenGL ES
// guarantees (RGBA bytes for the 8-bit and 4-bit formats, RGBA floats for the
// float ones) and each pixel converted to the format's own layout, so a block
// never holds more or fewer bytes than its format says. Depth formats read as
// zeros.
#pragma once
#include <cstdint>

class CTexture;

// A rectangle of the current target (x, y from its top-left corner), top row
// first, in the target's format (*format); sizes through width and height.
uint8_t* GR_ReadScreenPixels(int32_t x, int32_t y, int32_t* width, int32_t* height, int32_t* format);
// A rectangle of a render-target texture in its format; null without a framebuffer.
uint8_t* GR_Surface_ReadPixels(CTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
// A rectangle of any device texture in its format: from its decoded data or CPU
// copy while it has no GL texture, else read through a temporary framebuffer.
// Null for a rectangle not wholly inside the texture or nothing to read.
uint8_t* GR_Texture_ReadRegion(CTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
// Pixels of the texture's format into the rectangle, clipped to the texture.
void GR_Texture_WriteRegion(const void* pixels, CTexture* texture, int32_t x, int32_t y, int32_t width,
                            int32_t height);
// Whole-texture transfers this platform does not offer: null and 0.
uint8_t* GR_Texture_GetPixels(CTexture* texture);
int32_t GR_Texture_SetPixels(const void* pixels, CTexture* texture);
// Draws the source rectangle with its top-left corner at (x, y) of the
// destination, in the render states in force.
void GR_Surface_Copy(CTexture* destination, int32_t x, int32_t y, CTexture* source, int32_t sx, int32_t sy,
                     int32_t width, int32_t height);
// An 8-bit RGBA PNG of the pixels (rows top-down, width x 4 bytes): into the
// save-area file of path (a name outside the save area fails), or, with a null
// path, appended to the buffer of the index. True only when every byte was written.
bool write_png_file(const char* path, const uint8_t* pixels, int32_t width, int32_t height,
                    int32_t bufferIndex);
