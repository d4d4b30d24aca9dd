// DDS containers whose block-compressed payload is handed on unchanged: the
// header checks and the format they report (17 ASTC, 16 BC7, 5 DXT5), and the
// payload copy after the 128-byte header (148 with the DX10 extension). And the
// decode of a DDS file's first level into pixels (the sprites added at run time):
// BC1, BC2 and BC3 blocks (DXT1 to DXT5, and their DX10 formats), the
// uncompressed forms by their bit count and channel masks (RGB, RGBA, luminance,
// alpha; the DX10 RGBA, BGRA and BGRX formats) and the runner's ASTC blocks.
#pragma once
#include "Files/Graphics/Image_Codec.h"

#include <cstdint>

constexpr int32_t DDS_HeaderSize = 128;
constexpr int32_t DDS_DX10HeaderSize = 148;

// header holds length bytes from the "DDS " magic. Accepted when the header
// size is 124, the pixel-format size 32, its flags exactly 4 and the code one of
// 0xFFFFFFFF (ASTC, block size from the reserved words), "DX10" or "DXT5";
// a "DX10" file needs the extension header in the data. format is left as the
// caller set it for a DX10 format other than BC7.
bool DDS_ParseHeader(const void* header, int32_t length, int32_t* width, int32_t* height, int32_t* mipCount,
                     int32_t* format, int32_t* blockWidth, int32_t* blockHeight);
// A new block with the payload and its size; null when the data is shorter than
// its header or the payload is empty.
uint8_t* DDS_CopyPayload(const void* data, int32_t length, int32_t* payloadLength);
void DDS_FreePayload(void* payload);

// The first level as width x height RGBA texels (a block of the memory manager);
// null for a format other than those above, or data shorter than the level.
uint8_t* DDS_DecodePixels(const void* data, int32_t length, int32_t* width, int32_t* height);
// The same in the decoder form the asynchronous decodes run (Image_SubmitDecode);
// flag: halve by the texture global scale. ReadDDS_Async queues it.
uint8_t* DDS_DecodeImage(const uint8_t* data, int32_t length, int32_t flag, int32_t* width, int32_t* height);
bool ReadDDS_Async(const void* data, int32_t length, ImageDecodeCallback callback, void* userData, int32_t jobArgument,
                   int32_t flag);
