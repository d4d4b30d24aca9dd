// PNG decoding through libpng. Every decode has a PNGDecoder of its own on the
// caller's stack; libpng's errors longjmp back into PNG_Decode, so the code
// between setjmp and the last library call holds nothing with a destructor and
// keeps its state in the decoder, outside the jumping frame.
#include "Files/Graphics/PNG_Main.h"

#include "Files/Code/Code_Error.h"
#include "Platform/MemoryManager.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace
{
const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Deflate expands at most 1032:1, so a header asking for more filtered bytes
// than that from the data it came with is lying; the slack covers tiny files.
constexpr int64_t kDeflateRatio = 1032;
constexpr int64_t kDeflateSlack = 4096;

void PNG_MemoryRead(png_structp png, png_bytep out, size_t count)
{
    PNGDecoder* d = static_cast<PNGDecoder*>(png_get_io_ptr(png));
    if (count > size_t(d->length - d->offset)) png_error(png, "read past the end of the data");
    memcpy(out, d->data + d->offset, count);
    d->offset += int32_t(count);
}

// Every chunk libpng reads whole (those before the image data) must lie inside
// the data: libpng takes a chunk's length on trust, allocating and clearing that
// much before it reads, so a damaged 1 GB length in a tiny file would cost a
// gigabyte and seconds. The image data chunks are read in small pieces.
bool PNG_ChunksFit(const uint8_t* data, int32_t length)
{
    for (int64_t at = 8; at + 8 <= length;)
    {
        const uint8_t* c = data + at;
        const int64_t n = int64_t(uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3]);
        if (memcmp(c + 4, "IDAT", 4) == 0) return true;
        if (n + 12 > length - at) return false; // its data and CRC are not all there
        if (memcmp(c + 4, "IEND", 4) == 0) return true;
        at += n + 12;
    }
    return true; // a cut header: libpng reports it
}

void PNG_Error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PNG_Warning(png_structp, png_const_charp) {}

void PNG_Destroy(PNGDecoder* d)
{
    png_structp png = static_cast<png_structp>(d->readStruct);
    png_infop info = static_cast<png_infop>(d->infoStruct);
    png_infop end = static_cast<png_infop>(d->endInfo);
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, end ? &end : nullptr);
    d->readStruct = d->infoStruct = d->endInfo = nullptr;
    MemMgr_Free(d->rows);
    d->rows = nullptr;
}

enum class PNGStage
{
    Header, // size only
    Full,   // size and pixels
};

// Reads the header and, for a full decode, the pixels into d->pixels (a new
// block). False after a library error or a header the data cannot back.
bool PNG_Decode(PNGDecoder* d, PNGStage stage)
{
    if (!PNG_ChunksFit(d->data, d->length)) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, d, PNG_Error, PNG_Warning);
    if (!png) return false;
    d->readStruct = png;
    png_infop info = png_create_info_struct(png);
    d->infoStruct = info;
    png_infop end = png_create_info_struct(png);
    d->endInfo = end;
    if (!info || !end) return false;
    if (setjmp(png_jmpbuf(png))) return false;

    png_set_user_limits(png, Image_MaxSide, Image_MaxSide);
    // Nor does a compressed ancillary chunk unpack to more than the whole file
    // (the runner reads none of them); 0 would mean no limit.
    png_set_chunk_malloc_max(png, png_alloc_size_t(d->length > 0 ? d->length : 1));
    png_set_read_fn(png, d, PNG_MemoryRead);
    d->offset = 8;
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colourType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    if (!Image_SizeAcceptable(width, height)) png_error(png, "image size outside the cap");
    const int64_t filtered = (int64_t(png_get_rowbytes(png, info)) + 1) * height;
    if (filtered > int64_t(d->length) * kDeflateRatio + kDeflateSlack) png_error(png, "image larger than its data");

    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
    {
        if (bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    }
    png_bytep trans = nullptr;
    int transCount = 0;
    const bool usableTRNS =
        png_get_tRNS(png, info, &trans, &transCount, nullptr) == PNG_INFO_tRNS && transCount > 0;
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_RGB ||
        (colourType == PNG_COLOR_TYPE_PALETTE && !usableTRNS))
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    d->width = int32_t(width);
    d->height = int32_t(height);
    if (stage == PNGStage::Header) return true;

    if (bitDepth == 16) png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != size_t(width) * 4) png_error(png, "rows are not RGBA8");

    d->pixels = static_cast<uint8_t*>(MemMgr_AllocNoClear(rowBytes * height));
    d->rows = static_cast<uint8_t**>(MemMgr_AllocNoClear(sizeof(uint8_t*) * height));
    if (!d->pixels || !d->rows) png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < height; ++y) d->rows[y] = d->pixels + rowBytes * y;
    png_read_image(png, d->rows);
    return true;
}

bool PNG_HasSignature(const void* data, int32_t length)
{
    return data && length >= 8 && memcmp(data, kSignature, 8) == 0;
}

// One decode start to end; the pixels (the caller's) or null with the message
// printed.
uint8_t* PNG_ReadPixels(const void* data, int32_t length, bool scale, int32_t* width, int32_t* height)
{
    *width = *height = -1;
    if (!PNG_HasSignature(data, length))
    {
        g_ConsoleOutput.Output("Not a PNG\n");
        return nullptr;
    }
    PNGDecoder decoder;
    decoder.data = static_cast<const uint8_t*>(data);
    decoder.length = length;
    const bool ok = PNG_Decode(&decoder, PNGStage::Full);
    PNG_Destroy(&decoder);
    if (!ok)
    {
        MemMgr_Free(decoder.pixels);
        g_ConsoleOutput.Output("ReadPNG :: a PNG error occured\n");
        return nullptr;
    }
    *width = decoder.width;
    *height = decoder.height;
    if (scale) Image_ApplyTextureGlobalScale(decoder.pixels, width, height, Image_GetTextureGlobalScale());
    return decoder.pixels;
}

bool PNG_ReadHeader(const void* data, int32_t length, int32_t* width, int32_t* height, const char* errorMessage)
{
    *width = *height = -1;
    bool ok = PNG_HasSignature(data, length);
    if (!ok) g_ConsoleOutput.Output("Not a PNG\n");
    PNGDecoder decoder;
    if (ok)
    {
        decoder.data = static_cast<const uint8_t*>(data);
        decoder.length = length;
        ok = PNG_Decode(&decoder, PNGStage::Header);
        PNG_Destroy(&decoder);
    }
    if (!ok)
    {
        g_ConsoleOutput.Output("%s", errorMessage);
        return false;
    }
    *width = decoder.width;
    *height = decoder.height;
    return true;
}

uint8_t* PNG_ReadJob(const uint8_t* data, int32_t length, int32_t flag, int32_t* width, int32_t* height)
{
    return PNG_ReadPixels(data, length, flag != 0, width, height);
}
} // namespace

uint8_t* ReadPNGFile(const void* data, int32_t length, int32_t* width, int32_t* height, bool scale)
{
    return PNG_ReadPixels(data, length, scale, width, height);
}

void FreePNGFile(void* pixels) { MemMgr_Free(pixels); }

bool PNG_GetSize(const void* data, int32_t length, int32_t* width, int32_t* height)
{
    return PNG_ReadHeader(data, length, width, height, "ReadPNG :: a PNG error occured\n");
}

bool PNG_ReadTextureInfo(const void* data, int32_t length, ImageInfo* info)
{
    int32_t width, height;
    if (!info || !PNG_ReadHeader(data, length, &width, &height, "getTextureInfo :: a PNG error occured\n"))
        return false;
    info->width = width;
    info->height = height;
    info->format = 6;
    return true;
}

bool ReadPNG_Async(const void* data, int32_t length, ImageDecodeCallback callback, void* userData, int32_t jobArgument,
                   int32_t flag)
{
    return Image_SubmitDecode(PNG_ReadJob, static_cast<const uint8_t*>(data), length, callback, userData, jobArgument,
                              flag);
}
