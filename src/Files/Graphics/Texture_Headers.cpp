// RAW, ASTC and PVR header checks: every size is worked out in 64 bits from
// the header and compared with the bytes that follow it.
#include "Files/Graphics/Texture_Headers.h"

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Image_Codec.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <cstring>

namespace
{
// Checks the headers of three texture containers and reports the size, format and payload length
// they announce. Each parser follows the same path: test the minimum length and magic, read the
// sides, work out the payload in 64 bits, and compare it with the bytes after the header. The
// output is written only once all of that has passed, so a false return leaves it untouched and
// prints a message. The integers are put together byte by byte, lowest first, so the result does
// not depend on the host's byte order or on alignment.
uint32_t Header_U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t Header_U24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

// One ASTC block footprint in texels and the GL constant for it. ASTC_GLFormat searches the table
// from front to back, so the order of the rows has no effect on the result.
struct ASTCFormat
{
    uint8_t width, height;
    uint32_t glFormat;
};
const ASTCFormat kASTCFormats[] = {
    {4, 4, GL_COMPRESSED_RGBA_ASTC_4x4_KHR},     {5, 4, GL_COMPRESSED_RGBA_ASTC_5x4_KHR},
    {5, 5, GL_COMPRESSED_RGBA_ASTC_5x5_KHR},     {6, 5, GL_COMPRESSED_RGBA_ASTC_6x5_KHR},
    {6, 6, GL_COMPRESSED_RGBA_ASTC_6x6_KHR},     {8, 5, GL_COMPRESSED_RGBA_ASTC_8x5_KHR},
    {8, 6, GL_COMPRESSED_RGBA_ASTC_8x6_KHR},     {8, 8, GL_COMPRESSED_RGBA_ASTC_8x8_KHR},
    {10, 5, GL_COMPRESSED_RGBA_ASTC_10x5_KHR},   {10, 6, GL_COMPRESSED_RGBA_ASTC_10x6_KHR},
    {10, 8, GL_COMPRESSED_RGBA_ASTC_10x8_KHR},   {10, 10, GL_COMPRESSED_RGBA_ASTC_10x10_KHR},
    {12, 10, GL_COMPRESSED_RGBA_ASTC_12x10_KHR}, {12, 12, GL_COMPRESSED_RGBA_ASTC_12x12_KHR},
};
} // namespace

bool RAW_ParseHeader(const void* data, int32_t length, RAWHeader* out)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The length is tested before memcmp, so a short buffer is never read.
    if (!p || length < 16 || memcmp(p, "RAW ", 4) != 0)
    {
        g_ConsoleOutput.Output("RAW texture: the header is incomplete\n");
        return false;
    }
    const uint32_t width = Header_U32(p + 4), height = Header_U32(p + 8), pixelFormat = Header_U32(p + 12);
    // Pixel format 1 takes 2 bytes per pixel and every other value takes 4; the surface format
    // below is chosen by the same test.
    const int64_t bytesPerPixel = pixelFormat == 1 ? 2 : 4;
    // The sides are checked first, before the product is formed. A 64 x 64 image in format 1 needs
    // 8192 bytes, so length must be at least 8208.
    if (!Image_SizeAcceptable(width, height) || int64_t(width) * height * bytesPerPixel > int64_t(length) - 16)
    {
        g_ConsoleOutput.Output("RAW texture: %u x %u pixels do not fit in %d bytes\n", width, height, length);
        return false;
    }
    *out = RAWHeader{};
    out->width = int32_t(width);
    out->height = int32_t(height);
    out->pixelFormat = int32_t(pixelFormat);
    out->surfaceFormat = pixelFormat == 1 ? 11 : 6;
    // The cast cannot lose bits, because the product was just shown to be no larger than length -
    // 16.
    out->dataSize = int32_t(int64_t(width) * height * bytesPerPixel);
    return true;
}

// Returns 0 for a footprint that is not in the table, which the parser tests for. Block depth
// plays no part in the lookup.
uint32_t ASTC_GLFormat(int32_t blockWidth, int32_t blockHeight)
{
    for (const ASTCFormat& f : kASTCFormats)
        if (f.width == blockWidth && f.height == blockHeight) return f.glFormat;
    return 0;
}

bool ASTC_ParseHeader(const void* data, int32_t length, ASTCHeader* out)
{
    static const uint8_t kMagic[4] = {0x13, 0xAB, 0xA1, 0x5C};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p || length < 16 || memcmp(p, kMagic, 4) != 0)
    {
        g_ConsoleOutput.Output("ASTC texture: the header is incomplete\n");
        return false;
    }
    const int32_t bw = p[4], bh = p[5], bd = p[6];
    // Each side is a 24-bit field, so the three follow one another at bytes 7, 10 and 13 and end
    // exactly at the 16-byte header's end.
    const int64_t width = Header_U24(p + 7), height = Header_U24(p + 10), depth = Header_U24(p + 13);
    // The sides are checked before the block count is formed, so it cannot overflow.
    const bool sized = bw && bh && bd && depth >= 1 && depth <= Image_MaxSide && Image_SizeAcceptable(width, height);
    // Each side is rounded up to whole blocks, and a block takes 16 bytes. 100 x 50 x 1 texels in
    // 8 x 8 x 1 blocks give 13 x 7 x 1 = 91 blocks, or 1456 bytes. A zero block side makes sized
    // false, which skips the divisions.
    const int64_t blocks =
        sized ? ((width + bw - 1) / bw) * ((height + bh - 1) / bh) * ((depth + bd - 1) / bd) : 0;
    if (!sized || blocks * 16 > int64_t(length) - 16)
    {
        g_ConsoleOutput.Output("ASTC texture: %lld x %lld x %lld texels in %d x %d x %d blocks do not fit in %d bytes\n",
                               (long long)width, (long long)height, (long long)depth, bw, bh, bd, length);
        return false;
    }
    *out = ASTCHeader{};
    out->blockWidth = bw;
    out->blockHeight = bh;
    out->blockDepth = bd;
    out->width = int32_t(width);
    out->height = int32_t(height);
    out->depth = int32_t(depth);
    out->dataSize = int32_t(blocks * 16);
    out->glFormat = ASTC_GLFormat(bw, bh);
    if (!out->glFormat)
    {
        g_ConsoleOutput.Output("Unknown astc format found\n");
        out->glFormat = GL_COMPRESSED_RGBA_ASTC_12x12_KHR;
    }
    return true;
}

bool PVR_ParseHeader(const void* data, int32_t length, PVRHeader* out)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The magic sits at byte 44, near the end of the 52-byte header, so the full length must be
    // present before it is compared.
    if (!p || length < 52 || memcmp(p + 44, "PVR!", 4) != 0)
    {
        g_ConsoleOutput.Output("PVR texture: the header is incomplete\n");
        return false;
    }
    // Height comes before width in this header, the reverse of the RAW layout.
    const uint32_t height = Header_U32(p + 4), width = Header_U32(p + 8);
    // 4 bpp PVRTC stores at least 8 x 8 texels.
    const bool sized = Image_SizeAcceptable(width, height);
    // Half a byte per texel, with each side raised to at least 8: a 4 x 16 texture takes 8 x 16 /
    // 2 = 64 bytes, so length must be at least 116.
    const int64_t stored = sized ? int64_t(width < 8 ? 8 : width) * (height < 8 ? 8 : height) / 2 : 0;
    if (!sized || stored > int64_t(length) - 52)
    {
        g_ConsoleOutput.Output("PVR texture: %u x %u texels do not fit in %d bytes\n", width, height, length);
        return false;
    }
    *out = PVRHeader{};
    // The true sides are reported, not the raised ones, so dataSize can be larger than width x
    // height / 2.
    out->width = int32_t(width);
    out->height = int32_t(height);
    out->dataSize = int32_t(stored);
    return true;
}
