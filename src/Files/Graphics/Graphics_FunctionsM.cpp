// Framebuffer readback, texture writes, surface copies and PNG writing (see the
// header).
//
// Index: [SECTION] reading, [SECTION] writing and copying, [SECTION] PNG.
#include "Files/Graphics/Graphics_FunctionsM.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_TargetContents.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <GLES3/gl3.h>
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <png.h>

// =============================================================================
// [SECTION] reading
// =============================================================================

namespace
{
// Reads pass through ReadBound, which fetches the bound framebuffer in a pair the device accepts
// and repacks it into the texture format; the public readers choose the framebuffer and row order
// around it. Everything that touches the device flushes the draw batch first, so queued drawing
// lands before pixels are read, overwritten or redirected. Functions that bind another framebuffer
// bind g_RenderTargets.currentFramebuffer again before they return. PNG writing is separate:
// write_png_file owns the file, the libpng structures and the row table, WritePng runs the
// encoding steps, and PngWrite carries the bytes to a file or a buffer.
constexpr uint32_t NO_GL_NAME = 0xFFFFFFFFu;

// These formats are fetched as four floats per pixel, the others as four bytes. It must agree with
// the switch in ReadBound: a case that reads f needs its format listed here, or it would take
// bytes for floats and run past the scratch block.
bool IsFloatFormat(int32_t format)
{
    return format == 9 || format == 10 || format == 14 || format == 15;
}

// Reads (x, glY, w, h) of the bound framebuffer into a new block in format's
// layout. GL rows come bottom-up in memory order of the framebuffer; rows are
// stored in that same order (the caller decides whether to reverse them).
uint8_t* ReadBound(int32_t format, int32_t x, int32_t glY, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) return nullptr;
    const int64_t pixels = (int64_t)width * height;
    const int32_t bpp = Graphics::BytesPerPixel(format);
    // Sixteen bytes is the widest pixel handled, in the scratch block and in format 15, so this
    // bound keeps both byte counts within a 32-bit int.
    if (pixels > INT32_MAX / 16) return nullptr;
    uint8_t* out = (uint8_t*)MemMgr_Alloc((size_t)(pixels * bpp));
    if (!out) return nullptr;
    // The block is returned as it was allocated, without asking the device.
    if (format == 7 || format == 8 || !GR_DeviceReady()) return out; // depth: not readable here
    const bool isFloat = IsFloatFormat(format);
    uint8_t* scratch = (uint8_t*)MemMgr_Alloc((size_t)(pixels * (isFloat ? 16 : 4)));
    if (!scratch)
    {
        MemMgr_Free(out);
        return nullptr;
    }
    // Errors left by earlier calls are drained so that the check after glReadPixels sees only that
    // read's own. The count is bounded so that a device that keeps reporting errors cannot hang
    // the loop.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i)
    {
    }
    // A scratch row is 4 or 16 bytes per pixel, a multiple of 4, so the default pack alignment
    // adds no padding and pixel i sits at i * 4 components.
    glReadPixels(x, glY, width, height, GL_RGBA, isFloat ? GL_FLOAT : GL_UNSIGNED_BYTE, scratch);
    // A read the device refused leaves zeros, never the bytes of another block.
    if (glGetError() != GL_NO_ERROR) memset(scratch, 0, (size_t)(pixels * (isFloat ? 16 : 4)));
    const float* f = (const float*)scratch;
    for (int64_t i = 0; i < pixels; ++i)
    {
        // c is meaningful only for the byte formats; the float cases index f, where the same pixel
        // starts at element i * 4.
        const uint8_t* c = scratch + i * 4;
        uint8_t* o = out + i * bpp;
        switch (format)
        {
        case 6: memcpy(o, c, 4); break;
        // Each channel keeps its upper four bits: the bytes FF, 80, 10, FF become 0xF81F.
        case 11:
        {
            // GL_UNSIGNED_SHORT_4_4_4_4: red in the top nibble.
            const uint16_t v =
                (uint16_t)(((c[0] >> 4) << 12) | ((c[1] >> 4) << 8) | ((c[2] >> 4) << 4) | (c[3] >> 4));
            memcpy(o, &v, 2);
            break;
        }
        case 12: o[0] = c[0]; break;
        case 13: o[0] = c[0], o[1] = c[1]; break;
        // One-channel formats keep only red, the first of the four components read; here it is
        // narrowed to a half float.
        case 9:
        {
            const uint16_t h = FloatToHalf(f[i * 4]);
            memcpy(o, &h, 2);
            break;
        }
        case 10: memcpy(o, &f[i * 4], 4); break;
        case 14:
            for (int k = 0; k < 4; ++k)
            {
                const uint16_t h = FloatToHalf(f[i * 4 + k]);
                memcpy(o + k * 2, &h, 2);
            }
            break;
        case 15: memcpy(o, &f[i * 4], 16); break;
        // The pixel read has only four bytes, so the copy is capped at 4 even for a format with a
        // larger pixel size.
        default: memcpy(o, c, (size_t)std::min(bpp, 4)); break;
        }
    }
    MemMgr_Free(scratch);
    return out;
}
} // namespace

// The rectangle comes from the framebuffer bound at the time. A null width or height counts as 0
// and so yields null, though *format has been set by then. The sizes are read but never written
// back.
uint8_t* GR_ReadScreenPixels(int32_t x, int32_t y, int32_t* width, int32_t* height, int32_t* format)
{
    GR_Batch_Flush();
    const int32_t f = Graphics::GetTargetFormat();
    if (format) *format = f;
    const int32_t w = width ? *width : 0, h = height ? *height : 0;
    // The game view's rows run bottom-up in GL; a surface's are stored top row first.
    const bool gameView = g_GR_TargetFlag != -1;
    const Graphics::RenderTargetState& rt = Graphics::g_RenderTargets;
    const int32_t targetHeight = gameView ? GR_GetDisplayHeight() : rt.currentHeight;
    // GL counts y from the bottom edge, so the rectangle's lower edge is what it needs: with a
    // display height of 720, y = 10 and h = 100 the read starts at row 610. A surface is already
    // stored top row first and takes y unchanged.
    uint8_t* block = ReadBound(f, x, gameView ? targetHeight - y - h : y, w, h);
    if (!block || !gameView) return block;
    const size_t row = (size_t)w * Graphics::BytesPerPixel(f);
    // The game view's rows arrived bottom row first, so they are copied in reverse into a second
    // block. The first is freed whether or not that allocation succeeds, leaving one block or null
    // for the caller.
    uint8_t* result = (uint8_t*)MemMgr_AllocNoClear(row * (size_t)h);
    if (result)
        for (int32_t r = 0; r < h; ++r)
            memcpy(result + (size_t)r * row, block + (size_t)(h - 1 - r) * row, row);
    MemMgr_Free(block);
    return result;
}

uint8_t* GR_Surface_ReadPixels(CTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!texture || texture->m_framebuffer == NO_GL_NAME || texture->m_framebuffer == 0) return nullptr;
    GR_Batch_Flush();
    if (GR_DeviceReady()) glFlush();
    GR_RECORD_CALL_SITE();
    // The surface's framebuffer replaces the current one only for the read; the current target is
    // bound again even when ReadBound returns null.
    Graphics::BindFramebuffer((int32_t)texture->m_framebuffer);
    uint8_t* block = ReadBound(texture->m_format, x, y, width, height);
    Graphics::BindFramebuffer(Graphics::g_RenderTargets.currentFramebuffer);
    return block;
}

uint8_t* GR_Texture_ReadRegion(CTexture* t, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // The sums are made in 64 bits so that a large x or y cannot wrap around and pass the bounds
    // test.
    if (!t || width <= 0 || height <= 0 || x < 0 || y < 0 || (int64_t)x + width > t->m_width ||
        (int64_t)y + height > t->m_height)
        return nullptr;
    const bool framebuffer = t->m_framebuffer != NO_GL_NAME && t->m_framebuffer != 0;
    // Without a framebuffer or a usable GL name the pixels can only come from memory, so the
    // texture is decoded there.
    if (!framebuffer && (!t->Uploaded() || t->m_glName == 0))
    {
        int32_t release = 0, dw = 0, dh = 0;
        uint8_t* decoded = Graphics::DecodeTexture(t, &release, &dw, &dh);
        // Decoders give RGBA8; the CPU copy has the format's own bytes. Rows are
        // read only within what was decoded.
        const int32_t d = release == 0 && !t->m_sourceData ? Graphics::BytesPerPixel(t->m_format) : 4;
        uint8_t* block = nullptr;
        // The block is allocated last, once the rectangle is known to lie within the decoded size
        // and the pixel sizes agree; a 16-byte format decoded to RGBA8 gives no block. Source rows
        // are dw pixels apart: with dw = 64, x = 8, y = 2 and d = 4 the first row starts at byte
        // 544.
        if (decoded && (int64_t)x + width <= dw && (int64_t)y + height <= dh &&
            (d == Graphics::BytesPerPixel(t->m_format)) &&
            (block = (uint8_t*)MemMgr_AllocNoClear((size_t)width * height * d)))
            for (int32_t r = 0; r < height; ++r)
                memcpy(block + (size_t)r * width * d, decoded + ((size_t)dw * (y + r) + x) * d,
                       (size_t)width * d);
        // The decoded data is released only after the rows are copied, and on the failing paths
        // too.
        Graphics::ReleaseDecoded(release, decoded);
        if (block || !t->Uploaded()) return block;
    }
    if (!t->Uploaded() || t->m_glName == 0 || !GR_DeviceReady()) return nullptr;
    GR_Batch_Flush();
    glFlush();
    GLuint temporary = 0;
    // OpenGL ES has no call that reads a texture directly, so the texture is attached to a
    // framebuffer made for this one read.
    glGenFramebuffers(1, &temporary);
    GR_RECORD_CALL_SITE();
    Graphics::BindFramebuffer((int32_t)temporary);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->m_glName, 0);
    uint8_t* block = ReadBound(t->m_format, x, y, width, height);
    glDeleteFramebuffers(1, &temporary);
    // Deleting a bound framebuffer leaves GL on framebuffer 0, and GL may hand the same name out
    // again. The name is therefore dropped from the target records before the current target is
    // bound.
    GR_TargetContents::DropFramebuffer(temporary);
    Graphics::BindFramebuffer(Graphics::g_RenderTargets.currentFramebuffer);
    return block;
}

uint8_t* GR_Texture_GetPixels(CTexture*)
{
    return nullptr;
}

int32_t GR_Texture_SetPixels(const void*, CTexture*)
{
    return 0;
}

// =============================================================================
// [SECTION] writing and copying
// =============================================================================

void GR_Texture_WriteRegion(const void* pixels, CTexture* texture, int32_t x, int32_t y, int32_t width,
                            int32_t height)
{
    // Draws still queued may sample the old contents, so they go out before the texture changes.
    GR_Batch_Flush();
    if (!pixels || !texture || !texture->Uploaded() || !GR_DeviceReady() || width <= 0 || height <= 0) return;
    const int32_t d = Graphics::BytesPerPixel(texture->m_format);
    // The part of the row that lies inside the texture. For a 64-wide texture and width 30, x = 50
    // leaves 14 columns and x = -10 leaves 20; rows are clipped in the same way.
    const int32_t columns =
        (int64_t)x + width > texture->m_width ? texture->m_width - std::max(x, 0) : width + std::min(x, 0);
    const int32_t rows = (int64_t)y + height > texture->m_height ? texture->m_height - std::max(y, 0)
                                                                 : height + std::min(y, 0);
    if (columns <= 0 || rows <= 0) return;
    uint32_t internal, glFormat, type;
    Graphics::GetGLFormat(texture->m_format, &internal, &glFormat, &type);
    GR_TargetContents::Forget(); // the texture may be a surface's colour buffer
    glBindTexture(GL_TEXTURE_2D, texture->m_glName);
    // The direct bind replaced whatever texture the active unit held, so that stage has to be
    // marked for setting again.
    Graphics::MarkActiveStageDirty();
    if (x >= 0 && y >= 0 && columns == width && rows == height)
    {
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, glFormat, type, pixels);
        return;
    }
    // Skips the pixels cut off above and to the left: x = -10, y = -2, width 30 and d = 4 start 4
    // * (2 * 30 + 10) = 280 bytes in.
    const uint8_t* src =
        (const uint8_t*)pixels + (size_t)d * ((size_t)width * std::max(-y, 0) + (size_t)std::max(-x, 0));
    // Source rows stay width pixels apart while only columns of them are uploaded, so a clipped
    // rectangle goes up one row at a time.
    for (int32_t i = 0; i < rows; ++i)
        glTexSubImage2D(GL_TEXTURE_2D, 0, std::max(x, 0), std::max(y, 0) + i, columns, 1, glFormat, type,
                        src + (size_t)i * width * d);
}

void GR_Surface_Copy(CTexture* destination, int32_t x, int32_t y, CTexture* source, int32_t sx, int32_t sy,
                     int32_t width, int32_t height)
{
    if (!destination || !source || !GR_DeviceReady() || destination->m_framebuffer == NO_GL_NAME) return;
    // The source size divides the texture coordinates below, so it must not be zero.
    if (source->m_width <= 0 || source->m_height <= 0) return;
    GR_Batch_Flush();
    Matrix4 view, projection, world;
    GR_GetMatrix(MATRIX_VIEW, &view);
    GR_GetMatrix(MATRIX_PROJECTION, &projection);
    GR_GetMatrix(MATRIX_WORLD, &world);
    GR_RECORD_CALL_SITE();
    Graphics::BindFramebuffer((int32_t)destination->m_framebuffer);
    // The flag is -1 while a surface is the target, which keeps the 2D projection unflipped for
    // this draw even when the game view is current. It must be set before GR_SetView2D.
    const int32_t flag = g_GR_TargetFlag;
    g_GR_TargetFlag = -1;
    GR_SetView2D(0.0f, 0.0f, (float)destination->m_width, (float)destination->m_height, 0.0f);
    glViewport(0, 0, destination->m_width, destination->m_height);
    glScissor(0, 0, destination->m_width, destination->m_height);
    static const uint32_t white[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    const float fx = (float)x, fy = (float)y, fw = (float)width, fh = (float)height;
    const float cx[4] = {fx, fx + fw, fx + fw, fx}, cy[4] = {fy, fy, fy + fh, fy + fh};
    const float sw = (float)source->m_width, sh = (float)source->m_height;
    // Source pixels become fractions of the texture: sx = 16 and width = 32 in a 64-wide source
    // span 0.25 to 0.75. White corners leave the source colours unscaled.
    GR_Texture_DrawQuad(source, white, cx, cy, (float)sx / sw, (float)sy / sh, (float)(sx + width) / sw,
                        (float)(sy + height) / sh);
    // The quad must be drawn while the destination, its viewport and its matrices are still in
    // force; flushed after the restore, it would land in the previous target.
    GR_Batch_Flush();
    g_GR_TargetFlag = flag;
    GR_SetMatrices(&world, &view, &projection);
    int32_t vx, vy, vw, vh;
    GR_GetViewport(&vx, &vy, &vw, &vh);
    GR_GL_SetViewport(vx, vy, vw, vh);
    Graphics::BindFramebuffer(Graphics::g_RenderTargets.currentFramebuffer);
}

// =============================================================================
// [SECTION] PNG
// =============================================================================

namespace
{
// Where the encoded bytes go: to file when it is set, else to the buffer of bufferIndex. It
// belongs to write_png_file and must outlive the encoding.
struct PngSink
{
    LoadSaveFile* file;
    int32_t bufferIndex;
};

void PngWrite(png_structp png, png_bytep data, size_t length)
{
    PngSink* sink = (PngSink*)png_get_io_ptr(png);
    bool ok;
    if (sink->file)
        ok = LoadSave_FWrite(data, 1, length, sink->file) == length;
    else
        ok = length <= (size_t)INT32_MAX && Buffer_WriteBytes(sink->bufferIndex, data, (int32_t)length) >= 0;
    // png_error does not return: it jumps to the trap last set in WritePng.
    if (!ok) png_error(png, "write failed");
}

// Deliberately empty. With a null flush function libpng may fall back to its own, which would
// treat the PngSink as a stdio file.
void PngFlush(png_structp) {}

// Each step under its own trap, as libpng requires; no C++ object with a
// destructor lives across a trap.
bool WritePng(png_structp png, png_infop info, PngSink* sink, png_bytep* rows, int32_t width, int32_t height)
{
    // Each setjmp replaces the one before, so a failure is reported under the step that was
    // running. The traps only return false; the structures, rows and file are released by
    // write_png_file on both outcomes.
    if (setjmp(png_jmpbuf(png)))
    {
        g_ConsoleOutput.Output("[write_png_file] Error during init_io\n");
        return false;
    }
    png_set_write_fn(png, sink, PngWrite, PngFlush);
    if (setjmp(png_jmpbuf(png)))
    {
        g_ConsoleOutput.Output("[write_png_file] Error during writing header\n");
        return false;
    }
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (setjmp(png_jmpbuf(png)))
    {
        g_ConsoleOutput.Output("[write_png_file] Error during writing bytes");
        return false;
    }
    png_write_image(png, rows);
    if (setjmp(png_jmpbuf(png)))
    {
        g_ConsoleOutput.Output("[write_png_file] Error during end of write");
        return false;
    }
    png_write_end(png, nullptr);
    return true;
}
} // namespace

// Once the libpng structure exists, later failures fall through to one cleanup at the end with ok
// still false. Nothing is rolled back: bytes appended to a buffer before a failure stay there.
bool write_png_file(const char* path, const uint8_t* pixels, int32_t width, int32_t height,
                    int32_t bufferIndex)
{
    if (!pixels || width <= 0 || height <= 0) return false;
    PngSink sink{nullptr, bufferIndex};
    if (path)
    {
        // The save area's rules decide: a name that leaves it resolves to nothing.
        char resolved[LOADSAVE_PATH_MAX];
        // The resolved path serves only as a check; the file is opened by the name the caller
        // gave.
        LoadSave_GetSavePath(resolved, path);
        if (!resolved[0]) return false;
        sink.file = LoadSave_FOpen(path, "wb");
        if (!sink.file) return false;
    }
    else if (!Buffer_Get(bufferIndex))
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
    {
        g_ConsoleOutput.Output("[write_png_file] png_create_write_struct failed\n");
        if (sink.file) LoadSave_FClose(sink.file);
        return false;
    }
    png_infop info = png_create_info_struct(png);
    png_bytep* rows = info ? (png_bytep*)MemMgr_Alloc(sizeof(png_bytep) * (size_t)height) : nullptr;
    bool ok = false;
    if (!info)
        g_ConsoleOutput.Output("[write_png_file] png_create_info_struct failed\n");
    else if (rows)
    {
        for (int32_t r = 0; r < height; ++r)
            rows[r] = (png_bytep)(pixels + (size_t)r * width * 4);
        ok = WritePng(png, info, &sink, rows, width, height);
    }
    MemMgr_Free(rows);
    png_destroy_write_struct(&png, info ? &info : nullptr);
    // The file reaches the save area only at its close: a failed close is a failed write.
    if (sink.file && !LoadSave_FClose(sink.file)) ok = false;
    return ok;
}
