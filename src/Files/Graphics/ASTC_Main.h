// ASTC images decoded into pixels for the sprites added at run time (their
// masks need the texels; pages go to the device as blocks): the published ASTC
// file (16-byte header, then the blocks) and a DDS file's ASTC blocks, through
// Debian's astc-encoder library (LDR profile, 2-D blocks from 4x4 to 12x12).
#pragma once
#include "Files/Graphics/Image_Codec.h"

#include <cstdint>

// width x height RGBA texels (a block of the memory manager) from the blocks of
// blockWidth x blockHeight texels; null when the blocks do not fit in length
// bytes, the block size is not one of ASTC's or the library refuses them.
uint8_t* ASTC_DecodeBlocks(const uint8_t* blocks, int64_t length, int32_t blockWidth, int32_t blockHeight,
                           int32_t width, int32_t height);
// An ASTC file's texels (a 2-D one: depth 1); null as above or for a bad header.
uint8_t* ASTC_DecodeFile(const uint8_t* data, int32_t length, int32_t* width, int32_t* height);
// The same in the decoder form the asynchronous decodes run (Image_SubmitDecode);
// flag: halve by the texture global scale. ReadASTC_Async queues it.
uint8_t* ASTC_DecodeImage(const uint8_t* data, int32_t length, int32_t flag, int32_t* width, int32_t* height);
bool ReadASTC_Async(const void* data, int32_t length, ImageDecodeCallback callback, void* userData,
                    int32_t jobArgument, int32_t flag);
