// JPEG through libjpeg, GIF through giflib.
//
// Index of this file: [JPEG] decode and probe, [GIF] decode and probe, [ASYNC].
//
// libjpeg reports fatal errors through a callback that must not return: ours
// longjmps back into JPEG_Run, whose frame holds nothing with a destructor; the
// state it fills lives in the caller's JPEGDecode. The library's text goes to
// VM_Error only once the decompressor and every block are gone, since VM_Error
// may unwind into script code.
#include "Files/Graphics/JPEG_Main.h"

#include "Files/Code/Code_Error.h"
#include "Platform/MemoryManager.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
#include <gif_lib.h>
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>

// ---- [JPEG] -------------------------------------------------------------------
namespace
{
// What the library may hold at once (a progressive image keeps every
// coefficient); beyond this it fails with its own out-of-memory message.
constexpr long kJPEGMemoryLimit = 512L * 1024 * 1024;

struct JPEGError
{
    jpeg_error_mgr manager;
    jmp_buf jump;
    bool allRowsRead;
    char message[JMSG_LENGTH_MAX];
};

struct JPEGDecode
{
    jpeg_decompress_struct cinfo{};
    JPEGError error{};
    uint8_t* pixels = nullptr;
    uint8_t* line = nullptr;
    int32_t width = 0, height = 0;
    bool failed = false;
};

[[noreturn]] void JPEG_ErrorExit(j_common_ptr cinfo)
{
    JPEGError* error = reinterpret_cast<JPEGError*>(cinfo->err);
    cinfo->err->format_message(cinfo, error->message);
    longjmp(error->jump, 1);
}

// Warnings stay quiet, except running out of data before the last row: that
// would hand back a partial image, so it fails like an error.
void JPEG_EmitMessage(j_common_ptr cinfo, int level)
{
    JPEGError* error = reinterpret_cast<JPEGError*>(cinfo->err);
    if (level < 0)
    {
        cinfo->err->num_warnings++;
        if (cinfo->err->msg_code == JWRN_JPEG_EOF && !error->allRowsRead) JPEG_ErrorExit(cinfo);
    }
}

void JPEG_OutputMessage(j_common_ptr) {}

// Supplied at the end of the block: the library stops at an end-of-image marker.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
} // namespace

// ---- the memory source ----

void JpegMemSource_Init(j_decompress_ptr) {}

boolean JpegMemSource_Fill(j_decompress_ptr cinfo)
{
    // Only at the end of the block (the count reached 0): a truncated or damaged
    // image, or a tables-only block read again. The library warns of the early
    // end and meets the end-of-image marker; never a suspension, which the
    // decode would take for failure or wait on.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void JpegMemSource_Skip(j_decompress_ptr cinfo, long count)
{
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    if ((unsigned long)count <= src->bytes_in_buffer)
    {
        src->next_input_byte += count;
        src->bytes_in_buffer -= (size_t)count;
        return;
    }
    // Past the end: the rest of the block is passed over and the refill ends the data.
    src->next_input_byte += src->bytes_in_buffer;
    src->bytes_in_buffer = 0;
    (void)JpegMemSource_Fill(cinfo);
}

void JpegMemSource_Term(j_decompress_ptr) {}

void JpegMemSource_Install(j_decompress_ptr cinfo, const void* data, int32_t length)
{
    if (!cinfo->src)
        cinfo->src = static_cast<jpeg_source_mgr*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(jpeg_source_mgr)));
    jpeg_source_mgr* src = cinfo->src;
    src->init_source = JpegMemSource_Init;
    src->fill_input_buffer = JpegMemSource_Fill;
    src->skip_input_data = JpegMemSource_Skip;
    src->resync_to_restart = jpeg_resync_to_restart;
    src->term_source = JpegMemSource_Term;
    src->next_input_byte = static_cast<const JOCTET*>(data);
    src->bytes_in_buffer = data && length > 0 ? (size_t)length : 0;
}

namespace
{
uint8_t JPEG_Mul255(uint32_t a, uint32_t b) { return uint8_t((a * b + 127) / 255); }

// The decode between setjmp and the last library call; false on any failure
// (d->error.message set when the library raised it).
bool JPEG_Run(JPEGDecode* d, const void* data, int32_t length, bool headerOnly)
{
    j_decompress_ptr cinfo = &d->cinfo;
    cinfo->err = jpeg_std_error(&d->error.manager);
    d->error.manager.error_exit = JPEG_ErrorExit;
    d->error.manager.emit_message = JPEG_EmitMessage;
    d->error.manager.output_message = JPEG_OutputMessage;
    d->error.allRowsRead = false;
    d->error.message[0] = 0;
    if (setjmp(d->error.jump)) return false;
    jpeg_create_decompress(cinfo);
    cinfo->mem->max_memory_to_use = kJPEGMemoryLimit;
    JpegMemSource_Install(cinfo, data, length);
    int result;
    while ((result = jpeg_read_header(cinfo, TRUE)) == JPEG_HEADER_TABLES_ONLY) {}
    if (result == JPEG_SUSPENDED) return false;
    if (!Image_SizeAcceptable(cinfo->image_width, cinfo->image_height))
    {
        snprintf(d->error.message, sizeof d->error.message, "JPEG image of %u x %u pixels is too large",
                 cinfo->image_width, cinfo->image_height);
        return false;
    }
    if (headerOnly)
    {
        jpeg_calc_output_dimensions(cinfo);
        d->width = int32_t(cinfo->output_width);
        d->height = int32_t(cinfo->output_height);
        return true;
    }
    // Four components are CMYK (YCCK converted by the library); the conversion
    // to RGB is ours below.
    if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK) cinfo->out_color_space = JCS_CMYK;
    jpeg_start_decompress(cinfo);
    const uint32_t width = cinfo->output_width, height = cinfo->output_height;
    const int components = cinfo->output_components;
    if (!Image_SizeAcceptable(width, height)) return false;
    d->pixels = static_cast<uint8_t*>(MemMgr_Alloc(size_t(width) * height * 4));
    d->line = static_cast<uint8_t*>(MemMgr_AllocNoClear(size_t(width) * components));
    if (!d->pixels || !d->line) return false;
    while (cinfo->output_scanline < height)
    {
        uint8_t* out = d->pixels + size_t(cinfo->output_scanline) * width * 4;
        JSAMPROW row = d->line;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
        const uint8_t* in = d->line;
        for (uint32_t x = 0; x < width; ++x, out += 4, in += components)
        {
            switch (components)
            {
            case 1: out[0] = out[1] = out[2] = in[0], out[3] = 255; break;
            case 3: out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255; break;
            case 4: // stored inverted, as Adobe's writers (and libjpeg's readers) take CMYK
                out[0] = JPEG_Mul255(in[0], in[3]), out[1] = JPEG_Mul255(in[1], in[3]);
                out[2] = JPEG_Mul255(in[2], in[3]), out[3] = 255;
                break;
            default: break;
            }
        }
    }
    d->error.allRowsRead = true;
    jpeg_finish_decompress(cinfo);
    d->width = int32_t(width);
    d->height = int32_t(height);
    return true;
}

// raise: the library's text goes to VM_Error; otherwise it is a console line.
uint8_t* JPEG_Decode(const void* data, int32_t length, int32_t* width, int32_t* height, bool headerOnly, bool* ok,
                     bool raise = true)
{
    *width = *height = -1;
    *ok = false;
    if (!data || length <= 0) return nullptr;
    JPEGDecode d;
    const bool decoded = JPEG_Run(&d, data, length, headerOnly);
    jpeg_destroy_decompress(&d.cinfo);
    MemMgr_Free(d.line);
    if (!decoded)
    {
        MemMgr_Free(d.pixels);
        if (d.error.message[0] && raise)
            VM_Error("%s", d.error.message);
        else if (d.error.message[0])
            g_ConsoleOutput.Output("%s\n", d.error.message);
        return nullptr;
    }
    *width = d.width;
    *height = d.height;
    *ok = true;
    return d.pixels;
}
} // namespace

uint8_t* ReadJPEG(const void* data, int32_t length, int32_t* width, int32_t* height, bool)
{
    bool ok;
    return JPEG_Decode(data, length, width, height, false, &ok);
}

uint8_t* JPEG_ReadPixels(const void* data, int32_t length, int32_t* width, int32_t* height, bool)
{
    bool ok;
    return JPEG_Decode(data, length, width, height, false, &ok, false);
}

bool JPEG_GetSize(const void* data, int32_t length, int32_t* width, int32_t* height)
{
    bool ok;
    JPEG_Decode(data, length, width, height, true, &ok);
    return ok;
}

void FreeJPEG(void* pixels) { MemMgr_Free(pixels); }

// ---- [GIF] --------------------------------------------------------------------
namespace
{
struct GIFSource
{
    const uint8_t* data;
    int32_t length;
    int32_t offset;
};

int GIF_MemoryRead(GifFileType* gif, GifByteType* out, int count)
{
    GIFSource* source = static_cast<GIFSource*>(gif->UserData);
    const int32_t left = source->length - source->offset;
    const int32_t n = count < 0 ? 0 : (count < left ? count : left);
    memcpy(out, source->data + source->offset, size_t(n));
    source->offset += n;
    return n;
}

// An LZW code (at least 3 bits) never yields more than 4096 pixels; the slack
// covers the table's growth before codes get that long.
constexpr int64_t kLZWPixelsPerByte = 2731;
constexpr int64_t kLZWSlack = int64_t(1) << 23;

GifFileType* GIF_Open(GIFSource* source, const void* data, int32_t length)
{
    if (!data || length <= 0) return nullptr;
    *source = GIFSource{static_cast<const uint8_t*>(data), length, 0};
    int error = 0;
    return DGifOpen(source, GIF_MemoryRead, &error);
}

void GIF_Close(GifFileType* gif)
{
    int error = 0;
    DGifCloseFile(gif, &error);
}

// Reads records up to the first image's descriptor, taking the transparent
// index from graphics-control blocks (the last one with its flag set wins).
bool GIF_ReadToFirstImage(GifFileType* gif, int* transparent)
{
    *transparent = -1;
    for (;;)
    {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK) return false;
        if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(gif) == GIF_OK;
        if (type == TERMINATE_RECORD_TYPE) return false;
        if (type != EXTENSION_RECORD_TYPE) continue;
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4 && (block[1] & 1)) *transparent = block[4];
        while (block)
            if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
    }
}

// The first image's indices, width x height, rows in display order.
bool GIF_ReadRaster(GifFileType* gif, uint8_t* raster)
{
    const int32_t w = gif->Image.Width, h = gif->Image.Height;
    if (gif->Image.Interlace)
    {
        static const int32_t kOffset[4] = {0, 4, 2, 1}, kJump[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int32_t y = kOffset[pass]; y < h; y += kJump[pass])
                if (DGifGetLine(gif, raster + int64_t(y) * w, w) != GIF_OK) return false;
        return true;
    }
    for (int32_t y = 0; y < h; ++y)
        if (DGifGetLine(gif, raster + int64_t(y) * w, w) != GIF_OK) return false;
    return true;
}

// Each transparent pixel takes the mean colour of the opaque pixels around it.
// Only opaque pixels are counted and changed ones stay transparent, so the
// order of the scan does not matter.
void GIF_FixEdges(uint8_t* pixels, int32_t width, int32_t height)
{
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            uint8_t* p = pixels + (int64_t(y) * width + x) * 4;
            if (p[3] != 0) continue;
            uint32_t sum[3] = {0, 0, 0}, count = 0;
            for (int32_t ny = y - 1; ny <= y + 1; ++ny)
                for (int32_t nx = x - 1; nx <= x + 1; ++nx)
                {
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                    const uint8_t* q = pixels + (int64_t(ny) * width + nx) * 4;
                    if (q[3] == 0) continue;
                    sum[0] += q[0], sum[1] += q[1], sum[2] += q[2], ++count;
                }
            if (count)
                for (int c = 0; c < 3; ++c) p[c] = uint8_t(sum[c] / count);
        }
}

uint8_t* GIF_Decode(const void* data, int32_t length, int32_t* width, int32_t* height, bool fixEdges)
{
    *width = *height = -1;
    GIFSource source;
    GifFileType* gif = GIF_Open(&source, data, length);
    if (!gif) return nullptr;
    int transparent = -1;
    const int64_t screenW = gif->SWidth, screenH = gif->SHeight;
    bool ok = Image_SizeAcceptable(screenW, screenH) && GIF_ReadToFirstImage(gif, &transparent);
    const int64_t imageW = ok ? gif->Image.Width : 0, imageH = ok ? gif->Image.Height : 0;
    ok = ok && Image_SizeAcceptable(imageW, imageH) &&
         imageW * imageH <= int64_t(length) * kLZWPixelsPerByte + kLZWSlack;
    uint8_t* raster = ok ? static_cast<uint8_t*>(MemMgr_AllocNoClear(size_t(imageW * imageH))) : nullptr;
    uint8_t* pixels = ok ? static_cast<uint8_t*>(MemMgr_Alloc(size_t(screenW * screenH * 4))) : nullptr;
    ok = raster && pixels && GIF_ReadRaster(gif, raster);
    if (!ok)
    {
        GIF_Close(gif);
        MemMgr_Free(raster);
        MemMgr_Free(pixels);
        g_ConsoleOutput.Output("ReadGIF :: a GIF error occured\n");
        return nullptr;
    }
    // The frame is placed at its offset and clipped to the screen; what it does
    // not cover stays transparent, as do indices past the colour table.
    const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
    if (map && map->Colors)
    {
        const int64_t left = gif->Image.Left, top = gif->Image.Top;
        for (int64_t y = 0; y < imageH; ++y)
        {
            const int64_t sy = top + y;
            if (sy >= screenH) break;
            for (int64_t x = 0; x < imageW; ++x)
            {
                const int64_t sx = left + x;
                if (sx >= screenW) break;
                const int index = raster[y * imageW + x];
                if (index >= map->ColorCount) continue;
                uint8_t* p = pixels + (sy * screenW + sx) * 4;
                const GifColorType& c = map->Colors[index];
                p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = index == transparent ? 0 : 255;
            }
        }
    }
    GIF_Close(gif);
    MemMgr_Free(raster);
    if (fixEdges) GIF_FixEdges(pixels, int32_t(screenW), int32_t(screenH));
    *width = int32_t(screenW);
    *height = int32_t(screenH);
    return pixels;
}
} // namespace

uint8_t* ReadGIF(const void* data, int32_t length, int32_t* width, int32_t* height, bool, bool fixEdges)
{
    return GIF_Decode(data, length, width, height, fixEdges);
}

bool GIF_GetSize(const void* data, int32_t length, int32_t* width, int32_t* height)
{
    *width = *height = -1;
    GIFSource source;
    GifFileType* gif = GIF_Open(&source, data, length);
    if (!gif) return false;
    *width = gif->SWidth;
    *height = gif->SHeight;
    GIF_Close(gif);
    return true;
}

void FreeGIF(void* pixels) { MemMgr_Free(pixels); }

// ---- [ASYNC] ------------------------------------------------------------------
namespace
{
uint8_t* JPEG_ReadJob(const uint8_t* data, int32_t length, int32_t, int32_t* width, int32_t* height)
{
    return ReadJPEG(data, length, width, height, false);
}

uint8_t* GIF_ReadJob(const uint8_t* data, int32_t length, int32_t, int32_t* width, int32_t* height)
{
    return ReadGIF(data, length, width, height, false, true);
}
} // namespace

bool ReadJPEG_Async(const void* data, int32_t length, ImageDecodeCallback callback, void* userData, int32_t jobArgument,
                    int32_t flag)
{
    return Image_SubmitDecode(JPEG_ReadJob, static_cast<const uint8_t*>(data), length, callback, userData, jobArgument,
                              flag);
}

bool ReadGIF_Async(const void* data, int32_t length, ImageDecodeCallback callback, void* userData, int32_t jobArgument,
                   int32_t flag)
{
    return Image_SubmitDecode(GIF_ReadJob, static_cast<const uint8_t*>(data), length, callback, userData, jobArgument,
                              flag);
}
