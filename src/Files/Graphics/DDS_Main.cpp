// DDS header checks and payload copy.
#include "Files/Graphics/DDS_Main.h"

#include "Files/Graphics/ASTC_Main.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace
{
// Reads DDS textures in two ways. DDS_ParseHeader and DDS_CopyPayload leave the data as it is: one
// checks the header and reports size, mip count and format, the other copies what follows the
// header. DDS_DecodePixels makes RGBA texels of the first mip level: ReadLayout reduces the header
// to a DDSLayout, which selects ASTC_DecodeBlocks, the BC1 to BC3 block decoders or the channel
// masks. DDS_DecodeImage adds optional scaling, and ReadDDS_Async queues it. The two header
// readers accept different formats: BC7 passes only the first, a DXT1 code only the second.
constexpr uint32_t kFourCC_DX10 = 0x30315844; // "DX10"
constexpr uint32_t kFourCC_DXT5 = 0x35545844; // "DXT5"
constexpr uint32_t kFourCC_ASTC = 0xFFFFFFFF;
constexpr uint32_t kDXGI_BC7 = 98;
constexpr int32_t kMaxMipLevels = 16; // a 16384-texel side has 15 halvings

// Puts the bytes together lowest first, so neither the host's byte order nor alignment matters: 44
// 58 31 30 gives 0x30315844, "DX10". The caller must have checked that offset + 4 bytes exist.
uint32_t DDS_U32(const uint8_t* p, int offset)
{
    const uint8_t* q = p + offset;
    return uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
}

// Bytes of levels mip levels of 16-byte blocks, each level half the one before
// (rounded up).
int64_t DDS_BlockBytes(int64_t width, int64_t height, int32_t levels, int32_t blockWidth, int32_t blockHeight)
{
    int64_t total = 0;
    for (int32_t i = 0; i < levels; ++i)
    {
        // For 10 x 6 texels, 4 x 4 blocks and two levels: 3 * 2 * 16 = 96 bytes, then 5 x 3 texels
        // give 2 * 1 * 16 = 32, in total 128.
        total += ((width + blockWidth - 1) / blockWidth) * ((height + blockHeight - 1) / blockHeight) * 16;
        // Rounding up keeps a side of 1 at 1, so the smallest levels still count one block each.
        width = (width + 1) / 2;
        height = (height + 1) / 2;
    }
    return total;
}

bool DDS_HasDX10Header(const uint8_t* data, int32_t length)
{
    // The length test has to stand first, as it guards the read at offset 84.
    return length >= DDS_HeaderSize && DDS_U32(data, 84) == kFourCC_DX10;
}
} // namespace

bool DDS_ParseHeader(const void* header, int32_t length, int32_t* width, int32_t* height, int32_t* mipCount,
                     int32_t* format, int32_t* blockWidth, int32_t* blockHeight)
{
    const uint8_t* h = static_cast<const uint8_t*>(header);
    if (!h || length < DDS_HeaderSize) return false;
    // The header and pixel format sizes must be the standard 124 and 32, and the flags must be
    // exactly the four-character-code bit, so uncompressed files end here.
    if (DDS_U32(h, 4) != 124 || DDS_U32(h, 76) != 32 || DDS_U32(h, 80) != 4) return false;
    const uint32_t h32 = DDS_U32(h, 12), w32 = DDS_U32(h, 16), mips = DDS_U32(h, 28);
    if (!Image_SizeAcceptable(w32, h32) || mips > uint32_t(kMaxMipLevels)) return false;
    const uint32_t code = DDS_U32(h, 84);
    // The caller's *format is an input too: it is returned unchanged for a DX10 file that is not
    // BC7, so it must be set before the call. The outputs are written only after every check has
    // passed.
    int32_t newFormat = *format, bw = 4, bh = 4;
    int32_t headerSize = DDS_HeaderSize;
    if (code == kFourCC_ASTC)
    {
        newFormat = 17;
        // With this code, offsets 32 and 36 hold the block's width and height.
        const uint32_t rw = DDS_U32(h, 32), rh = DDS_U32(h, 36);
        // Block sides of 0 would divide by zero in the level sizes; ASTC's largest is 12.
        if (rw < 1 || rh < 1 || rw > 12 || rh > 12) return false;
        bw = int32_t(rw);
        bh = int32_t(rh);
    }
    else if (code == kFourCC_DX10)
    {
        headerSize = DDS_DX10HeaderSize;
        if (length < DDS_DX10HeaderSize) return false;
        if (DDS_U32(h, 128) == kDXGI_BC7) newFormat = 16;
        else bw = bh = 0; // a format this runner has no block size for
    }
    else if (code == kFourCC_DXT5)
        newFormat = 5;
    else
        return false;
    // A mip count of 0 is measured as one level here but reported to the caller as 0.
    const int32_t levels = mips < 1 ? 1 : int32_t(mips);
    // A block width of 0 skips the measurement, which would divide by it, so for such a format the
    // payload length is not checked. A 256 x 256 DXT5 image with one level needs 64 * 64 * 16 =
    // 65536 bytes.
    if (bw && DDS_BlockBytes(w32, h32, levels, bw, bh) > int64_t(length) - headerSize) return false;
    *width = int32_t(w32);
    *height = int32_t(h32);
    *mipCount = int32_t(mips);
    *format = newFormat;
    *blockWidth = bw;
    *blockHeight = bh;
    return true;
}

uint8_t* DDS_CopyPayload(const void* data, int32_t length, int32_t* payloadLength)
{
    *payloadLength = 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (!bytes || length <= DDS_HeaderSize) return nullptr;
    // The copy starts after whichever header the file has and includes all mip levels. The result
    // is to be released with DDS_FreePayload.
    const int32_t offset = DDS_HasDX10Header(bytes, length) ? DDS_DX10HeaderSize : DDS_HeaderSize;
    // Tested again because the DX10 header is longer: a file that ends with it has no payload, and
    // the result is null with a length of 0.
    if (length <= offset) return nullptr;
    const int32_t size = length - offset;
    uint8_t* payload = static_cast<uint8_t*>(MemMgr_AllocNoClear(size_t(size)));
    if (!payload) return nullptr;
    memcpy(payload, bytes + offset, size_t(size));
    *payloadLength = size;
    return payload;
}

void DDS_FreePayload(void* payload) { MemMgr_Free(payload); }

// [SECTION] decoding into pixels ---------------------------------------------------------------

namespace
{
constexpr uint32_t kFourCC_DXT1 = 0x31545844; // "DXT1"
constexpr uint32_t kFourCC_DXT2 = 0x32545844;
constexpr uint32_t kFourCC_DXT3 = 0x33545844;
constexpr uint32_t kFourCC_DXT4 = 0x34545844;
constexpr uint32_t kDDPF_AlphaPixels = 0x1, kDDPF_Alpha = 0x2, kDDPF_FourCC = 0x4, kDDPF_RGB = 0x40,
                   kDDPF_Luminance = 0x20000;

enum class Layout
{
    None,
    BC1,
    BC2,
    BC3,
    ASTC,
    Masked, // uncompressed: bit count and channel masks
};

// What ReadLayout found out, ready for decoding. The DX10 cases fill it by position, so the order
// of the fields must stay in step with those initializers. The block sides are read only for ASTC.
struct DDSLayout
{
    Layout layout = Layout::None;
    int32_t width = 0, height = 0, offset = DDS_HeaderSize;
    uint32_t bits = 0, masks[4] = {}; // masked: red, green, blue, alpha
    bool alpha = false;               // masked: the alpha mask counts
    int32_t blockWidth = 4, blockHeight = 4;
};

bool ReadLayout(const uint8_t* h, int32_t length, DDSLayout* out)
{
    // 0x20534444 is the file mark "DDS " read lowest byte first.
    if (!h || length < DDS_HeaderSize || DDS_U32(h, 0) != 0x20534444u) return false;
    if (DDS_U32(h, 4) != 124 || DDS_U32(h, 76) != 32) return false;
    const uint32_t h32 = DDS_U32(h, 12), w32 = DDS_U32(h, 16), flags = DDS_U32(h, 80), code = DDS_U32(h, 84);
    if (!Image_SizeAcceptable(w32, h32)) return false;
    out->width = int32_t(w32);
    out->height = int32_t(h32);
    if (flags & kDDPF_FourCC)
    {
        if (code == kFourCC_DXT1) out->layout = Layout::BC1;
        else if (code == kFourCC_DXT2 || code == kFourCC_DXT3) out->layout = Layout::BC2;
        else if (code == kFourCC_DXT4 || code == kFourCC_DXT5) out->layout = Layout::BC3;
        else if (code == kFourCC_ASTC)
        {
            // DDS_ParseHeader does the range check of the block sides and the size check over all
            // levels. It reads format, so that needs a value, but the result is not used here.
            int32_t w, hh, mips, format = 6;
            if (!DDS_ParseHeader(h, length, &w, &hh, &mips, &format, &out->blockWidth, &out->blockHeight))
                return false;
            out->layout = Layout::ASTC;
        }
        else if (code == kFourCC_DX10)
        {
            if (length < DDS_DX10HeaderSize) return false;
            out->offset = DDS_DX10HeaderSize;
            switch (DDS_U32(h, 128))
            {
            // The typeless, linear and sRGB variants of a format share one layout and decode
            // alike; sRGB values are not converted.
            case 70: case 71: case 72: out->layout = Layout::BC1; break;
            case 73: case 74: case 75: out->layout = Layout::BC2; break;
            case 76: case 77: case 78: out->layout = Layout::BC3; break;
            // Masks apply to a pixel read lowest byte first, so 0xFF selects the first byte in
            // memory, which is red here and blue in the B8G8R8 cases.
            case 27: case 28: case 29: // R8G8B8A8
                *out = DDSLayout{Layout::Masked, out->width, out->height, DDS_DX10HeaderSize, 32,
                                 {0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u}, true};
                break;
            case 87: case 90: case 91: // B8G8R8A8
                *out = DDSLayout{Layout::Masked, out->width, out->height, DDS_DX10HeaderSize, 32,
                                 {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u}, true};
                break;
            // The fourth byte carries no alpha, so alpha is false and the texels come out opaque.
            case 88: case 92: case 93: // B8G8R8X8
                *out = DDSLayout{Layout::Masked, out->width, out->height, DDS_DX10HeaderSize, 32,
                                 {0xFF0000u, 0xFF00u, 0xFFu, 0}, false};
                break;
            default: return false;
            }
        }
        else
            return false;
        return true;
    }
    if (!(flags & (kDDPF_RGB | kDDPF_Luminance | kDDPF_Alpha))) return false;
    const uint32_t bits = DDS_U32(h, 88);
    // Whole bytes only, since the pixel loop steps through the data by bits / 8.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    out->layout = Layout::Masked;
    out->bits = bits;
    for (int i = 0; i < 4; ++i)
        out->masks[i] = DDS_U32(h, 92 + 4 * i);
    // Luminance: one mask for all three; alpha only: the alpha mask alone.
    if (flags & kDDPF_Luminance) out->masks[1] = out->masks[2] = out->masks[0];
    // With all colour masks 0, Channel returns 0 for them, so an alpha-only image becomes black
    // with varying alpha.
    if ((flags & kDDPF_Alpha) && !(flags & (kDDPF_RGB | kDDPF_Luminance))) out->masks[0] = out->masks[1] = out->masks[2] = 0;
    // Alpha needs both a flag and a mask. Otherwise the decoder writes 255, where Channel would
    // return 0 for an empty mask and make the image invisible.
    out->alpha = (flags & (kDDPF_AlphaPixels | kDDPF_Alpha)) != 0 && out->masks[3] != 0;
    return true;
}

// A channel under its mask, scaled to 0..255.
uint8_t Channel(uint32_t value, uint32_t mask)
{
    // An empty mask has no lowest set bit, so the loop below would never find one.
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    const uint32_t top = mask >> shift;
    // Rounds to nearest. Mask 0xF800 gives shift 11 and top 31, so a field of 16 becomes (16 * 255
    // + 15) / 31 = 132. The product is 64-bit because a mask of up to 32 bits times 255 would
    // overflow.
    return (uint8_t)(((uint64_t)((value & mask) >> shift) * 255 + top / 2) / top);
}

void Colour565(uint16_t c, uint8_t* out)
{
    const uint32_t r = c >> 11, g = (c >> 5) & 63, b = c & 31;
    // The top bits are repeated in the low ones so that the range ends are exact: 31 becomes 248 |
    // 7 = 255, and 0 stays 0.
    out[0] = (uint8_t)(r << 3 | r >> 2);
    out[1] = (uint8_t)(g << 2 | g >> 4);
    out[2] = (uint8_t)(b << 3 | b >> 2);
    out[3] = 255;
}

// A BC1 colour block into 16 RGBA texels; threeColour lets c0 <= c1 mean the
// three-colour mode with transparent black (BC1 only).
void ColourBlock(const uint8_t* b, bool threeColour, uint8_t texels[16][4])
{
    const uint16_t c0 = (uint16_t)(b[0] | b[1] << 8), c1 = (uint16_t)(b[2] | b[3] << 8);
    uint8_t palette[4][4];
    Colour565(c0, palette[0]);
    Colour565(c1, palette[1]);
    // The packed 16-bit values are compared, not brightness. For a channel with ends 255 and 0,
    // the four-colour mode gives 170 and 85 between them, the three-colour mode 127 and then 0.
    for (int k = 0; k < 3; ++k)
        if (c0 > c1 || !threeColour)
        {
            palette[2][k] = (uint8_t)((2 * palette[0][k] + palette[1][k] + 1) / 3);
            palette[3][k] = (uint8_t)((palette[0][k] + 2 * palette[1][k] + 1) / 3);
        }
        else
        {
            palette[2][k] = (uint8_t)((palette[0][k] + palette[1][k]) / 2);
            palette[3][k] = 0;
        }
    palette[2][3] = 255;
    // Equal end colours also select the three-colour mode when it is allowed, so index 3 is
    // transparent there.
    palette[3][3] = (c0 > c1 || !threeColour) ? 255 : 0;
    const uint32_t indices = DDS_U32(b, 4);
    // Two bits per texel, row by row from the lowest bits: texel 5, the second of the second row,
    // uses bits 10 and 11.
    for (int i = 0; i < 16; ++i)
        memcpy(texels[i], palette[(indices >> (2 * i)) & 3], 4);
}

// A BC3 alpha block: two end values and sixteen 3-bit indices.
void AlphaBlock(const uint8_t* b, uint8_t texels[16][4])
{
    uint8_t a[8] = {b[0], b[1]};
    // The order of the ends selects the mode. 255 then 0 gives six steps between them, from 219
    // down to 36. 0 then 255 gives four steps, 51 to 204, and the last two entries are fixed at 0
    // and 255.
    if (a[0] > a[1])
        for (int i = 1; i < 7; ++i)
            a[i + 1] = (uint8_t)(((7 - i) * a[0] + i * a[1] + 3) / 7);
    else
    {
        for (int i = 1; i < 5; ++i)
            a[i + 1] = (uint8_t)(((5 - i) * a[0] + i * a[1] + 2) / 5);
        a[6] = 0;
        a[7] = 255;
    }
    // The indices fill 48 bits and do not stop at 32: texel 10 uses bits 30 to 32, so they are
    // gathered in a 64-bit value.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i)
        bits |= (uint64_t)b[2 + i] << (8 * i);
    for (int i = 0; i < 16; ++i)
        texels[i][3] = a[(bits >> (3 * i)) & 7];
}
} // namespace

uint8_t* DDS_DecodePixels(const void* data, int32_t length, int32_t* width, int32_t* height)
{
    *width = *height = 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    DDSLayout l;
    if (!ReadLayout(bytes, length, &l)) return nullptr;
    const int64_t w = l.width, h = l.height, bx = (w + 3) / 4, by = (h + 3) / 4;
    // Not negative, because ReadLayout has checked the length against the header that offset
    // skips.
    const int64_t available = int64_t(length) - l.offset;
    const uint8_t* src = bytes + l.offset;
    if (l.layout == Layout::ASTC)
    {
        uint8_t* pixels = ASTC_DecodeBlocks(src, available, l.blockWidth, l.blockHeight, l.width, l.height);
        if (pixels)
        {
            *width = l.width;
            *height = l.height;
        }
        return pixels;
    }
    const int64_t blockBytes = l.layout == Layout::BC1 ? 8 : 16;
    // Only the first mip level is measured and decoded. A 5 x 5 BC1 image takes 2 x 2 blocks of 8
    // bytes, 32 in all; masked rows are taken as packed without padding.
    const int64_t need = l.layout == Layout::Masked ? w * h * (l.bits / 8) : bx * by * blockBytes;
    if (need > available) return nullptr;
    // Not cleared, since both paths below write every texel of the image.
    uint8_t* pixels = static_cast<uint8_t*>(MemMgr_AllocNoClear(size_t(w * h * 4)));
    if (!pixels) return nullptr;
    if (l.layout == Layout::Masked)
    {
        const int64_t step = l.bits / 8;
        for (int64_t i = 0; i < w * h; ++i)
        {
            uint32_t v = 0;
            for (int64_t k = 0; k < step; ++k)
                v |= uint32_t(src[i * step + k]) << (8 * k);
            uint8_t* p = pixels + i * 4;
            p[0] = Channel(v, l.masks[0]);
            p[1] = Channel(v, l.masks[1]);
            p[2] = Channel(v, l.masks[2]);
            p[3] = l.alpha ? Channel(v, l.masks[3]) : 255;
        }
    }
    else
        for (int64_t y = 0; y < by; ++y)
            for (int64_t x = 0; x < bx; ++x)
            {
                const uint8_t* b = src + (y * bx + x) * blockBytes;
                uint8_t texels[16][4];
                if (l.layout == Layout::BC1)
                    ColourBlock(b, true, texels);
                else
                {
                    // In BC2 and BC3 the alpha half comes first and the colour half 8 bytes later.
                    // Colour must be decoded first, because ColourBlock sets every alpha to 255
                    // and the real values then replace it.
                    ColourBlock(b + 8, false, texels);
                    if (l.layout == Layout::BC3)
                        AlphaBlock(b, texels);
                    else
                        for (int i = 0; i < 16; ++i)
                        {
                            // BC2 stores 4 bits per texel, the even texel in the low half of the
                            // byte. Repeating them spreads the range: 15 becomes 255 and 8 becomes
                            // 136.
                            const uint32_t a = (b[i / 2] >> (4 * (i & 1))) & 15;
                            texels[i][3] = (uint8_t)(a << 4 | a);
                        }
                }
                for (int i = 0; i < 16; ++i)
                {
                    const int64_t px = x * 4 + (i & 3), py = y * 4 + (i >> 2);
                    // Blocks at the right and bottom edges can reach past the image: for 5 x 5
                    // texels they cover 8 x 8, and the surplus is dropped here.
                    if (px < w && py < h) memcpy(pixels + (py * w + px) * 4, texels[i], 4);
                }
            }
    *width = l.width;
    *height = l.height;
    return pixels;
}

uint8_t* DDS_DecodeImage(const uint8_t* data, int32_t length, int32_t flag, int32_t* width, int32_t* height)
{
    uint8_t* pixels = DDS_DecodePixels(data, length, width, height);
    // Scaling may change the size, so it gets the pointers and runs only when there are pixels.
    if (pixels && flag) Image_ApplyTextureGlobalScale(pixels, width, height, Image_GetTextureGlobalScale());
    return pixels;
}

bool ReadDDS_Async(const void* data, int32_t length, ImageDecodeCallback callback, void* userData, int32_t jobArgument,
                   int32_t flag)
{
    // The data is not checked before it is queued; a bad header only shows as a null result once
    // DDS_DecodeImage runs.
    return Image_SubmitDecode(DDS_DecodeImage, static_cast<const uint8_t*>(data), length, callback, userData,
                              jobArgument, flag);
}
