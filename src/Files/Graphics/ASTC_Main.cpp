// ASTC decoding (see the header).
#include "Files/Graphics/ASTC_Main.h"

#include "Files/Graphics/Image_Codec.h"
#include "Files/Graphics/Texture_Headers.h"
#include "Platform/MemoryManager.h"

#include <astcenc.h>

namespace
{
// Decodes ASTC data into RGBA pixels through astcenc, in layers. ReadASTC_Async queues
// ASTC_DecodeImage, which gets its pixels from ASTC_DecodeFile and may scale them; ASTC_DecodeFile
// reads the header and hands the blocks to ASTC_DecodeBlocks. The data length is checked before
// the library sees a block. Failure is a null result, and otherwise the caller owns the returned
// memory manager block.
bool BlockSizeKnown(int32_t w, int32_t h)
{
    // Pairs are width then height, so 5 x 4 is accepted and 4 x 5 is not.
    static const int32_t kSizes[][2] = {{4, 4},  {5, 4},  {5, 5},  {6, 5},   {6, 6},   {8, 5},   {8, 6},
                                        {8, 8},  {10, 5}, {10, 6}, {10, 8},  {10, 10}, {12, 10}, {12, 12}};
    for (const auto& s : kSizes)
        if (s[0] == w && s[1] == h) return true;
    return false;
}
} // namespace

uint8_t* ASTC_DecodeBlocks(const uint8_t* blocks, int64_t length, int32_t blockWidth, int32_t blockHeight,
                           int32_t width, int32_t height)
{
    // The block size test must come first, because both sides are divisors in the next step.
    if (!blocks || !BlockSizeKnown(blockWidth, blockHeight) || !Image_SizeAcceptable(width, height)) return nullptr;
    // Partly covered blocks count in full, at 16 bytes each: 100 x 50 texels in 8 x 8 blocks need
    // 13 * 7 * 16 = 1456 bytes.
    const int64_t need = ((int64_t)width + blockWidth - 1) / blockWidth * (((int64_t)height + blockHeight - 1) / blockHeight) * 16;
    if (need > length) return nullptr;
    astcenc_config config;
    if (astcenc_config_init(ASTCENC_PRF_LDR, (unsigned)blockWidth, (unsigned)blockHeight, 1, ASTCENC_PRE_FASTEST,
                            ASTCENC_FLG_DECOMPRESS_ONLY, &config) != ASTCENC_SUCCESS)
        return nullptr;
    astcenc_context* context = nullptr;
    // The context is made for one thread, which is why the decompress call below passes thread
    // index 0.
    if (astcenc_context_alloc(&config, 1, &context) != ASTCENC_SUCCESS) return nullptr;
    uint8_t* pixels = static_cast<uint8_t*>(MemMgr_AllocNoClear((size_t)width * (size_t)height * 4));
    // A failed allocation does not return at once, since the context still has to be freed.
    bool ok = pixels != nullptr;
    if (ok)
    {
        void* slices[1] = {pixels};
        astcenc_image image{(unsigned)width, (unsigned)height, 1, ASTCENC_TYPE_U8, slices};
        const astcenc_swizzle swizzle{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
        // Passing need instead of length keeps bytes after the image, such as further mip levels,
        // away from the library.
        ok = astcenc_decompress_image(context, blocks, (size_t)need, &image, &swizzle, 0) == ASTCENC_SUCCESS;
    }
    astcenc_context_free(context);
    if (!ok)
    {
        MemMgr_Free(pixels);
        return nullptr;
    }
    return pixels;
}

uint8_t* ASTC_DecodeFile(const uint8_t* data, int32_t length, int32_t* width, int32_t* height)
{
    *width = *height = 0;
    ASTCHeader a;
    // Only flat images with flat blocks go on. The size outputs stay 0 unless the decode succeeds.
    if (!ASTC_ParseHeader(data, length, &a) || a.depth != 1 || a.blockDepth != 1) return nullptr;
    uint8_t* pixels =
        ASTC_DecodeBlocks(data + a.dataOffset, length - a.dataOffset, a.blockWidth, a.blockHeight, a.width, a.height);
    if (pixels)
    {
        *width = a.width;
        *height = a.height;
    }
    return pixels;
}

uint8_t* ASTC_DecodeImage(const uint8_t* data, int32_t length, int32_t flag, int32_t* width, int32_t* height)
{
    uint8_t* pixels = ASTC_DecodeFile(data, length, width, height);
    // Width and height go in by pointer so that they can follow the pixels to the scaled size.
    if (pixels && flag) Image_ApplyTextureGlobalScale(pixels, width, height, Image_GetTextureGlobalScale());
    return pixels;
}

bool ReadASTC_Async(const void* data, int32_t length, ImageDecodeCallback callback, void* userData,
                    int32_t jobArgument, int32_t flag)
{
    return Image_SubmitDecode(ASTC_DecodeImage, static_cast<const uint8_t*>(data), length, callback, userData,
                              jobArgument, flag);
}
