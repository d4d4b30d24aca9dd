// DDS containers whose block-compressed payload is handed on unchanged: the
// header checks and the format they report (17 ASTC, 16 BC7, 5 DXT5), and the
// payload copy after the 128-byte header (148 with the DX10 extension).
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
