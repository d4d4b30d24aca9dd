// PNG decoding through libpng: every colour type and bit depth to RGBA8
// (palettes with tRNS give alpha, grey is widened, 16-bit is stripped).
//
// Each ReadPNGFile call decodes into a block of its own that FreePNGFile
// releases, so no call ever returns an image held from an earlier one; several
// decodes may run at once on different threads.
//
// Messages: "Not a PNG\n" for a bad signature, "ReadPNG :: a PNG error occured\n"
// for any library error (the size probe for getTextureInfo says
// "getTextureInfo :: a PNG error occured\n"). The read function never reads past
// the data; a header whose size passes the cap or cannot fit in the data fails.
#pragma once
#include "Files/Graphics/Image_Codec.h"

#include <cstdint>

// The state of one decode: libpng's structures and the blocks it fills.
struct PNGDecoder
{
    int32_t error = 0;
    const uint8_t* data = nullptr;
    int32_t length = 0;
    int32_t width = 0;
    int32_t height = 0;
    void* readStruct = nullptr; // png_structp
    void* infoStruct = nullptr; // png_infop
    void* endInfo = nullptr;    // png_infop
    uint8_t* pixels = nullptr;  // owned unless handed out
    uint8_t** rows = nullptr;   // owned
    int32_t offset = 0;         // next byte the read function hands to libpng
};

// Decodes to RGBA8; null and -1 x -1 on failure. With scale set the image is
// halved by the texture global scale. Release the result with FreePNGFile.
uint8_t* ReadPNGFile(const void* data, int32_t length, int32_t* width, int32_t* height, bool scale);
// Releases a block ReadPNGFile returned (null is ignored).
void FreePNGFile(void* pixels);
// The size from the header; false and -1 x -1 when it is not a readable PNG.
bool PNG_GetSize(const void* data, int32_t length, int32_t* width, int32_t* height);
// Fills info with format 6 (rgba8unorm) and the size; false on failure (info
// untouched).
bool PNG_ReadTextureInfo(const void* data, int32_t length, ImageInfo* info);
// Decodes on a job worker (see Image_SubmitDecode); flag: halve by the texture
// global scale.
bool ReadPNG_Async(const void* data, int32_t length, ImageDecodeCallback callback, void* userData, int32_t jobArgument,
                   int32_t flag);
