// The texture file formats of a device texture's source data: recognition by
// the first four bytes, the header probe (Graphics::GetTextureInfo), the upload
// of each format and decoding for read-back.
//
// Formats: "RAW " (16-byte header, RGBA8 or RGBA4 pixels), GIF, PNG, "fioq" and
// "2zoq" (QOIF), JPEG, "DDS " (ASTC, DXT5 or BC7 blocks), ASTC files and legacy
// PVR. Decoding is the codecs' (PNG_Main, JPEG_Main, QOIF_Main, DDS_Main) and
// the header checks of the block formats are Texture_Headers'; every size a
// header states is checked against the data before a byte is read.
//
// A failed upload leaves the texture with GL name 0: it is marked uploaded (so
// the failure is reported once, not at every bind) and draws as the white
// texture until it is flushed.
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/ASTC_Main.h"
#include "Files/Graphics/DDS_Main.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_TargetContents.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/JPEG_Main.h"
#include "Files/Graphics/PNG_Main.h"
#include "Files/Graphics/QOIF_Main.h"
#include "Files/Graphics/Texture_Headers.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>
#include <cstring>

namespace TextureFormats
{
// The loaders below issue their GL_TEXTURE_2D uploads straight after this call, so they rely on it
// leaving the GL texture of t created and bound.
void MakeGLTexture(CTexture* t);
}

namespace
{
enum Kind
{
    K_Unknown,
    K_RAW,
    K_GIF,
    K_PNG,
    K_QOIF,
    K_JPEG,
    K_DDS,
    K_ASTC,
    K_PVR
};

uint32_t Word(const uint8_t* p)
{
    return Words_ReadU32(p);
}

// Tags are compared as words read low byte first: "RAW " is 52 41 57 20, hence 0x20574152. Null
// data or fewer than four bytes is K_Unknown. A match only picks the parser; the rest of the
// header is still unchecked.
Kind KindOf(const uint8_t* d, uint32_t n)
{
    if (!d || n < 4) return K_Unknown;
    const uint32_t w = Word(d);
    if (w == 0x20574152u) return K_RAW;  // "RAW "
    // Four bytes cover both GIF87a and GIF89a.
    if (w == 0x38464947u) return K_GIF;  // "GIF8"
    if (w == 0x474E5089u) return K_PNG;  // 89 "PNG"
    if (w == 0x716F6966u || w == 0x716F7A32u) return K_QOIF;
    // Only three bytes are compared, because the fourth is part of the first JPEG marker and
    // differs between files.
    if ((w & 0xFFFFFFu) == 0xFFD8FFu) return K_JPEG;
    if (w == 0x20534444u) return K_DDS; // "DDS "
    if (w == 0x5CA1AB13u) return K_ASTC;
    // This tag sits at offset 44 instead of the start, so 48 bytes must be present before it is
    // read.
    if (n >= 48 && Word(d + 44) == 0x21525650u) return K_PVR; // "PVR!"
    return K_Unknown;
}

// The parsers take a signed length. Without the clamp a size such as 0x80000000 would reach them
// as a negative number.
int32_t Length(const CTexture* t)
{
    return t->m_sourceSize > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)t->m_sourceSize;
}

void Make(CTexture* t)
{
    TextureFormats::MakeGLTexture(t);
}

// The upload failed: the texture keeps no GL texture and is not retried.
bool Failed(CTexture* t)
{
    // Loaders come here both before and after Make, so the name may be -1, 0 or a real texture,
    // and only a real one is deleted. Ending on 0 instead of -1 matters: Uploaded() is then true,
    // which is what stops a retry.
    GR_TargetContents::Forget();
    if (t->m_glName != 0xFFFFFFFFu && t->m_glName != 0) glDeleteTextures(1, &t->m_glName);
    t->m_glName = 0;
    return false;
}

// Compressed level upload; a driver that refuses the format is reported.
bool Compressed(CTexture* t, int level, uint32_t glFormat, int32_t w, int32_t h, int32_t size, const void* data)
{
    // Errors left by earlier GL calls are drained first, so that the one read after the upload can
    // only belong to this upload.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    glCompressedTexImage2D(GL_TEXTURE_2D, level, glFormat, w, h, 0, size, data);
    const GLenum e = glGetError();
    if (e == GL_NO_ERROR) return true;
    g_ConsoleOutput.Output("Compressed texture upload refused by the device: format 0x%04x (GL error 0x%04x)\n",
                           glFormat, e);
    (void)t;
    return false;
}

// Mode 1 generates levels unless the file brought its own (0x400), mode 2 only when the texture
// asks for them (0x10), and other modes do nothing. Width and height must already be set, and the
// pixels must be RGBA8, since four bytes per pixel is passed on.
void MipsFrom(CTexture* t, int32_t mipMode, const uint8_t* rgba)
{
    if ((mipMode == 1 && !(t->m_flags & 0x400)) || (mipMode == 2 && (t->m_flags & 0x10)))
        Graphics::GenerateMipMaps(t, t->m_width, t->m_height, 4, rgba);
}

using Decoder = uint8_t* (*)(const CTexture*, int32_t*, int32_t*);
// The last argument allows the decoder to shrink the image unless flag 0x2 forbids it, so the size
// returned through w and h can differ from the one in the file. The other three wrappers do the
// same.
uint8_t* DecodePNG(const CTexture* t, int32_t* w, int32_t* h)
{
    return ReadPNGFile(t->m_sourceData, Length(t), w, h, !(t->m_flags & 0x2));
}
uint8_t* DecodeQOIF(const CTexture* t, int32_t* w, int32_t* h)
{
    return ReadQOIF(t->m_sourceData, Length(t), w, h, !(t->m_flags & 0x2));
}
uint8_t* DecodeGIF(const CTexture* t, int32_t* w, int32_t* h)
{
    return ReadGIF(t->m_sourceData, Length(t), w, h, !(t->m_flags & 0x2), true);
}
uint8_t* DecodeJPEG(const CTexture* t, int32_t* w, int32_t* h)
{
    return ReadJPEG(t->m_sourceData, Length(t), w, h, !(t->m_flags & 0x2));
}

// Pairs each decoder with the function that must free its result, so LoadDecoded cannot release
// pixels through the wrong codec.
struct Codec
{
    Decoder decode;
    void (*release)(void*);
    const char* failure;
};
const Codec kPNG = {DecodePNG, FreePNGFile, "LoadTextureFromPNG :: a PNG error occured"};
const Codec kQOIF = {DecodeQOIF, FreeQOIF, "LoadTextureFromQOIF :: a QOIF error occured"};
const Codec kGIF = {DecodeGIF, FreeGIF, "LoadTextureFromGIF :: a GIF error occured"};
const Codec kJPEG = {DecodeJPEG, FreeJPEG, "LoadTextureFromJPEG :: a JPEG error occured"};

// LoadTextureFromPNG, ...QOIF, ...GIF, ...JPEG: decode, upload as RGBA8.
bool LoadDecoded(CTexture* t, int32_t mipMode, const Codec& codec)
{
    int32_t w = 0, h = 0;
    // Decoding comes before Make, so a bad image fails without a GL texture having been created
    // for it.
    uint8_t* rgba = codec.decode(t, &w, &h);
    if (!rgba || w <= 0 || h <= 0)
    {
        if (rgba) codec.release(rgba);
        g_ConsoleOutput.Output("%s\n", codec.failure);
        return Failed(t);
    }
    Graphics::BindWhiteTexture();
    // The decoded size replaces the one from the header because the decoder may have shrunk the
    // image; MipsFrom reads these fields.
    t->m_width = w;
    t->m_height = h;
    Make(t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    t->m_flags |= 0x40;
    MipsFrom(t, mipMode, rgba);
    // The pixels must live until here, because mip generation reads them after the level 0 upload.
    // GL has taken its own copy by now.
    codec.release(rgba);
    t->m_format = 6;
    return true;
}

bool LoadRAW(CTexture* t, int32_t mipMode)
{
    RAWHeader r;
    if (!RAW_ParseHeader(t->m_sourceData, Length(t), &r)) return Failed(t);
    t->m_width = r.width;
    t->m_height = r.height;
    Make(t);
    // The pixels are uploaded in place from the source data, so there is nothing to free on any
    // path.
    const uint8_t* pixels = t->m_sourceData + r.dataOffset;
    // RGBA4 pixels take two bytes each, so this branch returns before the 0x40 flag and the mip
    // generation, both of which are for RGBA8.
    if (r.pixelFormat == 1)
    {
        t->m_format = 11;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, r.width, r.height, 0, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, pixels);
        return true;
    }
    t->m_format = 6;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, r.width, r.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    t->m_flags |= 0x40;
    MipsFrom(t, mipMode, pixels);
    return true;
}

bool LoadASTC(CTexture* t)
{
    ASTCHeader a;
    if (!ASTC_ParseHeader(t->m_sourceData, Length(t), &a)) return Failed(t);
    Make(t);
    t->m_width = a.width;
    t->m_height = a.height;
    // The format is recorded as 6 although the device holds compressed blocks; GetTextureInfo
    // reports the same for ASTC files. Only DDS files give 17.
    t->m_format = 6;
    if (!Compressed(t, 0, a.glFormat, a.width, a.height, a.dataSize, t->m_sourceData + a.dataOffset))
        return Failed(t);
    return true;
}

bool LoadPVR(CTexture* t)
{
    PVRHeader p;
    if (!PVR_ParseHeader(t->m_sourceData, Length(t), &p)) return Failed(t);
    t->m_width = p.width;
    t->m_height = p.height;
    t->m_format = 6;
    // Checked before Make, so a device without PVRTC never gets a GL texture for this file. The
    // size is already recorded by then.
    if (!GR_GL_HasExtension((const char*)glGetString(GL_EXTENSIONS), "GL_IMG_texture_compression_pvrtc"))
    {
        g_ConsoleOutput.Output("%s", PVR_UnsupportedMessage);
        return Failed(t);
    }
    Make(t);
    if (!Compressed(t, 0, GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG, p.width, p.height, p.dataSize,
                    t->m_sourceData + p.dataOffset))
        return Failed(t);
    return true;
}

// The GL format and block size of the DDS formats this runner uploads: ASTC
// blocks, DXT5 and BC7 (the last two where the device has them).
bool DDSFormat(const CTexture* t, uint32_t* glFormat, int32_t* bw, int32_t* bh)
{
    int32_t w, h, mips, format = 6, blockW = 4, blockH = 4;
    // Size and mip count are parsed here but not stored: LoadDDS takes them from the texture,
    // where GetTextureInfo put them.
    if (!DDS_ParseHeader(t->m_sourceData, Length(t), &w, &h, &mips, &format, &blockW, &blockH))
    {
        g_ConsoleOutput.Output("LoadTextureFromDDS: error occurred reading from DDS data\n");
        return false;
    }
    *bw = 4;
    *bh = 4;
    switch (format)
    {
    case 17:
        *glFormat = ASTC_GLFormat(blockW, blockH);
        // The block size changes together with the GL format, because LoadDDS computes each
        // level's byte count from it and the two must agree.
        if (!*glFormat)
        {
            g_ConsoleOutput.Output("Unknown astc format found\n");
            *glFormat = ASTC_GLFormat(12, 12);
            blockW = blockH = 12;
        }
        *bw = blockW;
        *bh = blockH;
        return true;
    case 5: *glFormat = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT; return true;
    case 16: *glFormat = GL_COMPRESSED_RGBA_BPTC_UNORM_EXT; return true;
    default: g_ConsoleOutput.Output("LoadTextureFromDDS: unsupported DDS pixel format %d\n", format); return false;
    }
}

bool LoadDDS(CTexture* t)
{
    int32_t payloadSize = 0;
    // The payload is a separate copy, freed after the loop whether or not the upload worked.
    uint8_t* payload = DDS_CopyPayload(t->m_sourceData, Length(t), &payloadSize);
    if (!payload)
    {
        g_ConsoleOutput.Output("LoadTextureFromDDS: error occurred reading from DDS data\n");
        return Failed(t);
    }
    uint32_t glFormat = 0;
    int32_t bw = 4, bh = 4;
    Make(t);
    bool ok = DDSFormat(t, &glFormat, &bw, &bh);
    int32_t w = t->m_width, h = t->m_height;
    // Byte offset of the current level: levels lie back to back in the payload, largest first.
    int64_t at = 0;
    const int32_t levels = t->m_mipLevels > 1 ? t->m_mipLevels : 1;
    for (int32_t level = 0; ok && level < levels; ++level)
    {
        // Partial blocks count as whole ones, and a block is 16 bytes in all three formats. A 10 x
        // 6 level in 4 x 4 blocks is 3 x 2 blocks, or 96 bytes. The cast makes the product 64-bit,
        // so a large size cannot overflow before the check below.
        const int64_t size = (int64_t)((w + bw - 1) / bw) * ((h + bh - 1) / bh) * 16;
        if (at + size > payloadSize)
        {
            g_ConsoleOutput.Output("LoadTextureFromDDS: error occurred reading from DDS data\n");
            // A payload that ends early is fatal only at level 0. Later, the levels already sent
            // are kept and the maximum level is lowered to the last of them, since GL treats a mip
            // chain with missing levels as incomplete. With five levels stated and data for three,
            // the loop stops at level 3 and sets the maximum to 2.
            ok = level > 0;
            if (ok) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, level - 1);
            break;
        }
        // A refusal at any level ends the loop and fails the whole texture, unlike a short
        // payload.
        ok = Compressed(t, level, glFormat, w, h, (int32_t)size, payload + at);
        at += size;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        if (w < 1) w = 1;
        if (h < 1) h = 1;
    }
    DDS_FreePayload(payload);
    return ok ? true : Failed(t);
}
} // namespace

namespace TextureFormats
{
// Dispatches on the leading bytes, not on m_format. The mip mode reaches only the RAW and decoded
// formats; block formats upload just the levels they carry. Each false result has passed through
// Failed, so the GL name is then 0.
bool Upload(CTexture* t, int32_t mipMode)
{
    switch (KindOf(t->m_sourceData, t->m_sourceSize))
    {
    case K_RAW: return LoadRAW(t, mipMode);
    case K_GIF: return LoadDecoded(t, mipMode, kGIF);
    case K_PNG: return LoadDecoded(t, mipMode, kPNG);
    case K_QOIF: return LoadDecoded(t, mipMode, kQOIF);
    case K_JPEG: return LoadDecoded(t, mipMode, kJPEG);
    case K_DDS: return LoadDDS(t);
    case K_ASTC: return LoadASTC(t);
    case K_PVR: return LoadPVR(t);
    default:
        g_ConsoleOutput.Output("FAILED: Unknown texture format. %08x\n",
                               t->m_sourceSize >= 4 ? Word(t->m_sourceData) : 0u);
        return Failed(t);
    }
}
} // namespace TextureFormats

// Reads headers only, without decoding pixels or touching GL. When a header is too short or is
// rejected, the texture's fields keep their old values. GIF, QOIF and JPEG break out to the shared
// assignment at the end; the other formats set their fields themselves and return.
void Graphics::GetTextureInfo(CTexture* t)
{
    if (!t) return;
    const uint8_t* d = t->m_sourceData;
    const int32_t n = Length(t);
    int32_t w = -1, h = -1;
    switch (KindOf(d, t->m_sourceSize))
    {
    case K_RAW:
        if (n >= 16)
        {
            t->m_width = (int32_t)Word(d + 4);
            t->m_height = (int32_t)Word(d + 8);
            t->m_format = Word(d + 12) == 1 ? 11 : 6;
        }
        return;
    case K_GIF:
        if (GIF_GetSize(d, n, &w, &h)) break;
        return;
    case K_PNG:
    {
        ImageInfo info;
        if (!PNG_ReadTextureInfo(d, n, &info)) return;
        t->m_width = info.width;
        t->m_height = info.height;
        t->m_format = 6;
        return;
    }
    case K_QOIF:
        if (QOIF_GetSize(d, n, &w, &h)) break;
        return;
    case K_JPEG:
        if (JPEG_GetSize(d, n, &w, &h)) break;
        return;
    case K_DDS:
    {
        int32_t mips = 1, format = 6, bw = 0, bh = 0;
        if (!DDS_ParseHeader(d, n, &w, &h, &mips, &format, &bw, &bh)) return;
        t->m_width = w;
        t->m_height = h;
        t->m_mipLevels = 1;
        // The count becomes the number of levels LoadDDS walks through. Flag 0x400 is set only
        // from two levels up, as a single level is just the base image.
        if (mips >= 2)
        {
            t->m_mipLevels = mips;
            t->m_flags |= 0x400;
        }
        t->m_format = format;
        return;
    }
    case K_ASTC:
        if (n >= 16)
        {
            // Each side is a 24-bit number, low byte first: bytes 00 04 00 give 1024.
            t->m_width = d[7] | (d[8] << 8) | (d[9] << 16);
            t->m_height = d[10] | (d[11] << 8) | (d[12] << 16);
            t->m_format = 6;
        }
        return;
    case K_PVR:
        if (n >= 52)
        {
            // The legacy PVR header stores height before width, so the offsets 8 and 4 are not
            // swapped by mistake.
            t->m_width = (int32_t)Word(d + 8);
            t->m_height = (int32_t)Word(d + 4);
            t->m_format = 6;
        }
        return;
    default: return;
    }
    t->m_width = w;
    t->m_height = h;
    t->m_format = 6;
}

// Read-back decodes with shrinking off, so the size returned can be larger than the texture's
// m_width and m_height. Test the pointer before using the size: the early null returns leave width
// and height unwritten. *release may be non-zero with a null result, which ReleaseDecoded accepts.
uint8_t* Graphics::DecodeTexture(CTexture* t, int32_t* release, int32_t* width, int32_t* height)
{
    *release = 0;
    int32_t w = 0, h = 0;
    uint8_t* pixels = nullptr;
    if (!t) return nullptr;
    if (!t->m_sourceData)
    {
        w = t->m_width;
        h = t->m_height;
        // Borrowed from the texture, as are RAW pixels below: valid only while the texture keeps
        // that data.
        pixels = t->m_pixels;
    }
    else
    {
        const int32_t n = Length(t);
        switch (KindOf(t->m_sourceData, t->m_sourceSize))
        {
        case K_PNG: *release = 1, pixels = ReadPNGFile(t->m_sourceData, n, &w, &h, false); break;
        case K_QOIF: *release = 2, pixels = ReadQOIF(t->m_sourceData, n, &w, &h, false); break;
        case K_GIF: *release = 3, pixels = ReadGIF(t->m_sourceData, n, &w, &h, false, true); break;
        case K_JPEG: *release = 4, pixels = ReadJPEG(t->m_sourceData, n, &w, &h, false); break;
        case K_RAW:
        {
            RAWHeader r;
            // RGBA4 data is refused because callers expect four bytes per pixel and nothing here
            // expands it.
            if (!RAW_ParseHeader(t->m_sourceData, n, &r) || r.pixelFormat == 1) return nullptr;
            w = r.width;
            h = r.height;
            pixels = const_cast<uint8_t*>(t->m_sourceData) + r.dataOffset;
            break;
        }
        case K_DDS: *release = 5, pixels = DDS_DecodePixels(t->m_sourceData, n, &w, &h); break;
        case K_ASTC: *release = 5, pixels = ASTC_DecodeFile(t->m_sourceData, n, &w, &h); break;
        case K_PVR: return nullptr;
        default: g_ConsoleOutput.Output("FAILED\n"); return nullptr;
        }
    }
    if (width) *width = pixels ? w : 0;
    if (height) *height = pixels ? h : 0;
    return pixels;
}

// The kind must be the one DecodeTexture returned with these pixels, since each decoder's memory
// goes back through its own function.
void Graphics::ReleaseDecoded(int32_t release, uint8_t* pixels)
{
    if (!pixels) return;
    switch (release)
    {
    case 1: FreePNGFile(pixels); break;
    case 2: FreeQOIF(pixels); break;
    case 3: FreeGIF(pixels); break;
    case 4: FreeJPEG(pixels); break;
    case 5: MemMgr_Free(pixels); break; // DDS and ASTC decodes
    default: break; // borrowed
    }
}
