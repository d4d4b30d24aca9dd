// DDS, RAW, ASTC and PVR headers: what each accepts and reports, and that every
// size is checked against the data before a copy.
#include "Files/Graphics/DDS_Main.h"
#include "Files/Graphics/Texture_Headers.h"
#include "Graphics/ImageCodecTestSupport.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <cstring>

namespace
{
using namespace CodecTest;

// Builds small image files in memory, byte by byte, and compares what the header parsers accept
// and report with tables of expected values. Put32 writes little-endian words and grows the buffer
// with zeros, so a builder sets just the fields it cares about. DDS files come from DDSSpec
// through DDS() and are shortened by Cut; the RAW, ASTC and PVR tests each build theirs in a local
// lambda. Many rows sit one byte either side of the needed size, or use sides whose product
// overflows, so a change in size arithmetic shows up as a wrong accept or refuse.
void Put32(Bytes& b, size_t at, uint32_t v)
{
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Reads back a word in the byte order Put32 wrote. Each byte is widened to uint32_t before its
// shift, because a plain uint8_t would promote to signed int and a top byte of 0x80 or more
// shifted by 24 would not fit. There is no bounds check: at + 4 must not exceed the size.
uint32_t HeaderWord(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The parameter is a reference to five chars, so only a four-letter literal with its terminator
// compiles. The first letter lands in the lowest byte, which makes Put32 write the text in reading
// order: "DXT5" becomes 0x35545844.
constexpr uint32_t FourCC(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// The test rows fill this by position, so the member order is part of their meaning: in {code, 16,
// 16, 1, 0, 0, 0, 123} the eighth value is headerSize. New members belong at the end, with a
// default that keeps a valid header.
struct DDSSpec
{
    uint32_t code;
    uint32_t width = 16, height = 16, mips = 1;
    uint32_t reserved0 = 0, reserved1 = 0, dxgi = 0;
    uint32_t headerSize = 124, formatSize = 32, formatFlags = 4;
};

// A DDS file with payload bytes after the header (and the DX10 header when the
// code is "DX10").
Bytes DDS(const DDSSpec& s, size_t payload)
{
    Bytes b = {'D', 'D', 'S', ' '};
    Put32(b, 4, s.headerSize);
    Put32(b, 12, s.height);
    Put32(b, 16, s.width);
    Put32(b, 28, s.mips);
    Put32(b, 32, s.reserved0);
    Put32(b, 36, s.reserved1);
    Put32(b, 76, s.formatSize);
    Put32(b, 80, s.formatFlags);
    Put32(b, 84, s.code);
    // The last word written ends at byte 88; the rest up to 128 (4 tag bytes and a 124-byte
    // header) is zero. The length does not follow s.headerSize, so a row with a wrong declared
    // size differs in that field alone.
    b.resize(128);
    // The DX10 header adds 20 bytes with the format number first, which moves the payload from
    // offset 128 to 148.
    if (s.code == FourCC("DX10"))
    {
        Put32(b, 128, s.dxgi);
        b.resize(148);
    }
    const Bytes body = Pattern(payload, s.code);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Takes its argument by value, so the caller's bytes stay whole. The rows use it to end a file
// inside a header: 148 bytes cut to 140, or 128 cut to 100.
Bytes Cut(Bytes b, size_t n)
{
    b.resize(n);
    return b;
}

TEST(DDSHeader, AcceptsWhatItCanSize)
{
    struct Case
    {
        const char* name;
        Bytes data;
        bool accepted;
        int32_t format, blockW, blockH;
    };
    // With this value in the code field, the two reserved words carry the block width and height,
    // as the 12x10 row shows.
    const uint32_t astc = 0xFFFFFFFF;
    // Payloads are worked out in 16-byte blocks. DXT5 at 16 x 16 is 4 x 4 blocks, 256 bytes; its
    // mips add 64, then 16 for each of 4 x 4, 2 x 2 and 1 x 1, since a level takes at least one
    // block. ASTC 13 x 11 in 12 x 10 blocks rounds up to 2 x 2 blocks, 64 bytes. The DX10 row with
    // format 71 is accepted, but its format stays at the preset -7.
    const Case cases[] = {
        {"DXT5", DDS({FourCC("DXT5")}, 256), true, 5, 4, 4},
        {"DXT5 with mips", DDS({FourCC("DXT5"), 16, 16, 5}, 256 + 64 + 16 + 16 + 16), true, 5, 4, 4},
        {"DXT5 mips past the data", DDS({FourCC("DXT5"), 16, 16, 5}, 256 + 64), false, 0, 0, 0},
        {"DXT5 payload short", DDS({FourCC("DXT5")}, 255), false, 0, 0, 0},
        {"BC7", DDS({FourCC("DX10"), 8, 8, 1, 0, 0, 98}, 64), true, 16, 4, 4},
        {"DX10 other format", DDS({FourCC("DX10"), 8, 8, 1, 0, 0, 71}, 64), true, -7, 0, 0},
        {"DX10 without its header", Cut(DDS({FourCC("DX10")}, 0), 140), false, 0, 0, 0},
        {"ASTC 6x6", DDS({astc, 12, 12, 1, 6, 6}, 64), true, 17, 6, 6},
        {"ASTC 12x10 odd size", DDS({astc, 13, 11, 1, 12, 10}, 4 * 16), true, 17, 12, 10},
        {"ASTC zero block", DDS({astc, 12, 12, 1, 0, 6}, 4096), false, 0, 0, 0},
        {"ASTC block past 12", DDS({astc, 12, 12, 1, 13, 6}, 4096), false, 0, 0, 0},
        {"DXT1", DDS({FourCC("DXT1")}, 4096), false, 0, 0, 0},
        {"header size 123", DDS({FourCC("DXT5"), 16, 16, 1, 0, 0, 0, 123}, 256), false, 0, 0, 0},
        {"format size 31", DDS({FourCC("DXT5"), 16, 16, 1, 0, 0, 0, 124, 31}, 256), false, 0, 0, 0},
        {"flags 4 | 1", DDS({FourCC("DXT5"), 16, 16, 1, 0, 0, 0, 124, 32, 5}, 256), false, 0, 0, 0},
        {"zero width", DDS({FourCC("DXT5"), 0, 16}, 256), false, 0, 0, 0},
        {"huge", DDS({FourCC("DXT5"), 0x7FFFFFFF, 0x7FFFFFFF}, 256), false, 0, 0, 0},
        {"short header", Cut(DDS({FourCC("DXT5")}, 0), 100), false, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The preset -7 tells a format left alone from one set to 0.
        int32_t w = 0, h = 0, mips = 0, format = -7, bw = 0, bh = 0;
        EXPECT_EQ(DDS_ParseHeader(c.data.data(), int32_t(c.data.size()), &w, &h, &mips, &format, &bw, &bh),
                  c.accepted);
        if (!c.accepted)
        {
            EXPECT_EQ(format, -7) << "a refused header changes nothing";
            continue;
        }
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(bw, c.blockW);
        EXPECT_EQ(bh, c.blockH);
        // Compared with the file's own words, not with the row; the height (12) is stored before
        // the width (16).
        EXPECT_EQ(w, int32_t(HeaderWord(c.data, 16)));
        EXPECT_EQ(h, int32_t(HeaderWord(c.data, 12)));
        EXPECT_EQ(mips, int32_t(HeaderWord(c.data, 28)));
    }
}

TEST(DDSHeader, PayloadCopyStartsAfterTheHeader)
{
    const Bytes dxt5 = DDS({FourCC("DXT5")}, 256);
    const Bytes bc7 = DDS({FourCC("DX10"), 8, 8, 1, 0, 0, 98}, 64);
    int32_t size = -1;
    uint8_t* payload = DDS_CopyPayload(dxt5.data(), int32_t(dxt5.size()), &size);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(size, 256);
    EXPECT_EQ(memcmp(payload, dxt5.data() + 128, 256), 0);
    // The copy belongs to the caller, who hands it back through DDS_FreePayload before the pointer
    // is reused.
    DDS_FreePayload(payload);
    payload = DDS_CopyPayload(bc7.data(), int32_t(bc7.size()), &size);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(size, 64);
    EXPECT_EQ(memcmp(payload, bc7.data() + 148, 64), 0);
    DDS_FreePayload(payload);
    // No payload, or a header cut short: nothing to copy, never a negative size.
    for (int32_t length : {0, 100, 128})
    {
        EXPECT_EQ(DDS_CopyPayload(dxt5.data(), length, &size), nullptr) << length;
        EXPECT_EQ(size, 0);
    }
    // For a DX10 file 130 is past the basic header but inside the added one, where 130 - 148 would
    // be negative; 148 is the exact end of the headers, with nothing left to copy.
    for (int32_t length : {130, 148}) EXPECT_EQ(DDS_CopyPayload(bc7.data(), length, &size), nullptr) << length;
}

class ContainerHeaders : public Quiet
{
};

TEST_F(ContainerHeaders, RAW)
{
    auto raw = [](uint32_t w, uint32_t h, uint32_t format, size_t pixels)
    {
        Bytes b = {'R', 'A', 'W', ' '};
        Put32(b, 4, w);
        Put32(b, 8, h);
        Put32(b, 12, format);
        b.resize(16 + pixels);
        return b;
    };
    struct Case
    {
        const char* name;
        Bytes data;
        bool accepted;
        int32_t surface, size;
    };
    // RGBA8 needs 4 * 3 * 4 = 48 bytes and format 1 needs 4 * 3 * 2 = 24. Spare bytes are allowed
    // but not counted in dataSize. The overflow row needs 2^34 bytes, which is 0 in 32 bits and
    // would then seem to fit in 64.
    const Case cases[] = {
        {"RGBA8", raw(4, 3, 0, 48), true, 6, 48},
        {"RGBA4", raw(4, 3, 1, 24), true, 11, 24},
        {"RGBA8 with spare bytes", raw(4, 3, 7, 60), true, 6, 48},
        {"RGBA8 short", raw(4, 3, 0, 47), false, 0, 0},
        {"RGBA4 short", raw(4, 3, 1, 23), false, 0, 0},
        {"size overflows 32 bits", raw(0x10000, 0x10000, 0, 64), false, 0, 0},
        {"zero height", raw(4, 0, 0, 64), false, 0, 0},
        {"header cut", Bytes{'R', 'A', 'W', ' ', 4, 0, 0, 0}, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RAWHeader h;
        EXPECT_EQ(RAW_ParseHeader(c.data.data(), int32_t(c.data.size()), &h), c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(h.surfaceFormat, c.surface);
        EXPECT_EQ(h.dataSize, c.size);
        EXPECT_EQ(h.dataOffset, 16);
        EXPECT_EQ(h.width, 4);
        EXPECT_EQ(h.height, 3);
    }
}

TEST_F(ContainerHeaders, ASTC)
{
    auto astc = [](int bw, int bh, int bd, uint32_t w, uint32_t h, uint32_t d, size_t blocks)
    {
        // Each side is stored in three bytes, lowest first, so 0xFFFFFF is the largest; tag, block
        // sizes and sides make 16 bytes.
        Bytes b = {0x13, 0xAB, 0xA1, 0x5C, uint8_t(bw), uint8_t(bh), uint8_t(bd),
                   uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16),
                   uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16)};
        b.resize(16 + blocks);
        return b;
    };
    struct Case
    {
        const char* name;
        Bytes data;
        bool accepted;
        int32_t size;
        uint32_t glFormat;
        bool unknownMessage;
    };
    // Block counts round up: 17 x 11 in 8 x 5 blocks is 3 x 3 blocks, 144 bytes. The 3x3 row is
    // still accepted, with the 12x12 format and a message. The huge row needs 2^22 x 2^22 blocks,
    // whose byte size is 0 in its low 32 bits.
    const Case cases[] = {
        {"4x4", astc(4, 4, 1, 8, 8, 1, 64), true, 64, GL_COMPRESSED_RGBA_ASTC_4x4_KHR, false},
        {"8x5 rounding up", astc(8, 5, 1, 17, 11, 1, 3 * 3 * 16), true, 144, GL_COMPRESSED_RGBA_ASTC_8x5_KHR, false},
        {"12x12", astc(12, 12, 1, 24, 24, 1, 64), true, 64, GL_COMPRESSED_RGBA_ASTC_12x12_KHR, false},
        {"3x3 unknown", astc(3, 3, 1, 6, 6, 1, 64), true, 64, GL_COMPRESSED_RGBA_ASTC_12x12_KHR, true},
        {"blocks past the data", astc(4, 4, 1, 8, 8, 1, 63), false, 0, 0, false},
        {"zero block width", astc(0, 4, 1, 8, 8, 1, 64), false, 0, 0, false},
        {"zero block depth", astc(4, 4, 0, 8, 8, 1, 64), false, 0, 0, false},
        {"zero depth", astc(4, 4, 1, 8, 8, 0, 64), false, 0, 0, false},
        {"huge", astc(4, 4, 1, 0xFFFFFF, 0xFFFFFF, 1, 64), false, 0, 0, false},
        {"block count past 64 bits", astc(1, 1, 1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 64), false, 0, 0, false},
        {"header cut", Bytes{0x13, 0xAB, 0xA1, 0x5C, 4, 4}, false, 0, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Without this the message of the 3x3 row would still be there for the rows after it.
        console.lines.clear();
        ASTCHeader h;
        EXPECT_EQ(ASTC_ParseHeader(c.data.data(), int32_t(c.data.size()), &h), c.accepted);
        EXPECT_EQ(Printed("Unknown astc format found"), c.unknownMessage);
        if (!c.accepted) continue;
        EXPECT_EQ(h.dataSize, c.size);
        EXPECT_EQ(h.glFormat, c.glFormat);
    }
    EXPECT_EQ(ASTC_GLFormat(10, 10), uint32_t(GL_COMPRESSED_RGBA_ASTC_10x10_KHR));
    // Asked directly, an unknown block size gives 0; the 12x12 fallback seen above comes from
    // parsing.
    EXPECT_EQ(ASTC_GLFormat(4, 5), 0u);
}

TEST_F(ContainerHeaders, PVR)
{
    auto pvr = [](uint32_t w, uint32_t h, size_t bytes)
    {
        Bytes b(52);
        Put32(b, 4, h);
        Put32(b, 8, w);
        memcpy(&b[44], "PVR!", 4);
        b.resize(52 + bytes);
        return b;
    };
    PVRHeader h;
    // 32 x 16 texels at 4 bits each take 256 bytes.
    ASSERT_TRUE(PVR_ParseHeader(pvr(32, 16, 256).data(), 52 + 256, &h));
    EXPECT_EQ(h.width, 32);
    EXPECT_EQ(h.height, 16);
    EXPECT_EQ(h.dataSize, 256);
    EXPECT_EQ(h.dataOffset, 52);
    // 4 x 4 is sized as 8 x 8: 64 texels at 4 bits are 32 bytes, so 31 is refused below.
    EXPECT_TRUE(PVR_ParseHeader(pvr(4, 4, 32).data(), 52 + 32, &h)) << "PVRTC keeps 8 x 8 texels at least";
    EXPECT_EQ(h.dataSize, 32);
    EXPECT_FALSE(PVR_ParseHeader(pvr(4, 4, 31).data(), 52 + 31, &h));
    EXPECT_FALSE(PVR_ParseHeader(pvr(32, 16, 255).data(), 52 + 255, &h));
    // These sides need 2^33 bytes, which is 0 in 32 bits.
    EXPECT_FALSE(PVR_ParseHeader(pvr(0x40000000, 16, 256).data(), 52 + 256, &h));
    // The product of the sides still fits 64 bits; multiplied by 4 bits a texel it does not.
    EXPECT_FALSE(PVR_ParseHeader(pvr(0xFFFFFFFF, 0xFF000008, 256).data(), 52 + 256, &h)) << "size past 64 bits";
    EXPECT_FALSE(PVR_ParseHeader(pvr(32, 16, 0).data(), 40, &h));
}
} // namespace
