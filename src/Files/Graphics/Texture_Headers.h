// Header checks of the texture containers that are uploaded without decoding:
// RAW ("RAW "), ASTC files (13 AB A1 5C) and legacy PVR v2 ("PVR!" at byte 44).
// Each reads only bytes inside the data and reports the size of the pixel or
// block data it found there, checked against the data length, so the upload
// can copy exactly that many bytes.
//
// PVRTC has no GL support on these drivers and is not decoded in software: a
// PVR texture is refused with PVR_UnsupportedMessage after its header checks.
#pragma once
#include <cstdint>

struct RAWHeader
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t pixelFormat = 0;  // 1: 16-bit RGBA 4-4-4-4; anything else 32-bit RGBA
    int32_t surfaceFormat = 6; // 11 for pixel format 1, else 6
    int32_t dataOffset = 16;
    int32_t dataSize = 0; // width x height x (2 or 4)
};
// False, with a message, when the header is short, a side is 0 or too large, or
// the pixels do not fit in the data.
bool RAW_ParseHeader(const void* data, int32_t length, RAWHeader* out);

struct ASTCHeader
{
    int32_t blockWidth = 0, blockHeight = 0, blockDepth = 0;
    int32_t width = 0, height = 0, depth = 0;
    int32_t dataOffset = 16;
    int32_t dataSize = 0; // ceil(w / bw) x ceil(h / bh) x ceil(d / bd) x 16
    // The GL internal format for the block size; 12 x 12's when the size is
    // not one ES knows ("Unknown astc format found\n" printed).
    uint32_t glFormat = 0;
};
bool ASTC_ParseHeader(const void* data, int32_t length, ASTCHeader* out);
// The KHR ASTC RGBA internal format of a block size, or 0 when ES has none.
uint32_t ASTC_GLFormat(int32_t blockWidth, int32_t blockHeight);

struct PVRHeader
{
    int32_t width = 0, height = 0;
    int32_t dataOffset = 52;
    int32_t dataSize = 0; // width x height / 2 (4 bpp)
};
bool PVR_ParseHeader(const void* data, int32_t length, PVRHeader* out);
// What the texture loader prints when it refuses a PVR texture.
constexpr const char* PVR_UnsupportedMessage = "PVRTC textures are not supported on this device\n";
