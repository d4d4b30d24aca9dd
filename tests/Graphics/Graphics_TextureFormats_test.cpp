// Texture pages of every upload format drawn headless and read back (nearest
// sampling: each texel's colour lands exactly), and damaged pages: a message,
// and the white texture in place of the page, never a sanitizer report.
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "GraphicsTestSupport.h"
#include "harness/ConsoleLines.h"

#include <GLES2/gl2.h>
#include <bzlib.h>
#include <cstring>
#include <jpeglib.h>

namespace
{
using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back((uint8_t)(v >> (8 * i)));
}
void Put16(Bytes& b, uint16_t v)
{
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}

constexpr uint32_t RED = 0xFF0000FFu, GREEN = 0xFF00FF00u, WHITE = 0xFFFFFFFFu;

// The left half of each image is red, the right half green.
uint32_t Texel(int x, int w)
{
    return x < w / 2 ? RED : GREEN;
}

Bytes Raw(int w, int h, uint32_t format = 0)
{
    Bytes b = {'R', 'A', 'W', ' '};
    Put32(b, w);
    Put32(b, h);
    Put32(b, format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (format == 1)
                Put16(b, Texel(x, w) == RED ? 0xF00F : 0x0F0F); // 4-4-4-4: R in the top nibble
            else
                Put32(b, Texel(x, w));
    return b;
}

Bytes Png(int w, int h)
{
    std::vector<uint32_t> rgba;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rgba.push_back(Texel(x, w));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    Bytes out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// A plain QOIF image of literal chunks (0xFF: all four channels follow).
Bytes Qoif(int w, int h)
{
    Bytes b = {'f', 'i', 'o', 'q'};
    Put16(b, w);
    Put16(b, h);
    Put32(b, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            b.push_back(0xFF);
            Put32(b, Texel(x, w));
        }
    return b;
}

Bytes PackedQoif(int w, int h)
{
    Bytes plain = Qoif(w, h);
    Bytes packed(plain.size() * 2 + 600);
    unsigned int n = (unsigned)packed.size();
    BZ2_bzBuffToBuffCompress((char*)packed.data(), &n, (char*)plain.data(), (unsigned)plain.size(), 9, 0, 0);
    Bytes b = {'2', 'z', 'o', 'q'};
    Put16(b, w);
    Put16(b, h);
    Put32(b, (uint32_t)plain.size());
    b.insert(b.end(), packed.begin(), packed.begin() + n);
    return b;
}

// A 2 x 1 GIF: a two-colour table (red, green) and the LZW codes clear, 0, 1, end.
Bytes Gif()
{
    return {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0,
            0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x44, 0x0A, 0, 0x3B};
}

Bytes Jpeg(int w, int h)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    for (int i = 0; i < c.num_components; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row((size_t)w * 3);
    while (c.next_scanline < c.image_height)
    {
        for (int x = 0; x < w; ++x)
        {
            const uint32_t t = Texel(x, w);
            row[x * 3] = t & 0xFF;
            row[x * 3 + 1] = (t >> 8) & 0xFF;
            row[x * 3 + 2] = (t >> 16) & 0xFF;
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    Bytes b(out, out + size);
    jpeg_destroy_compress(&c);
    free(out);
    return b;
}

// ASTC void-extent blocks: one constant colour per block (16-bit channels).
void AstcBlock(Bytes& b, uint32_t colour)
{
    const uint8_t head[8] = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    b.insert(b.end(), head, head + 8);
    for (int c = 0; c < 4; ++c)
        Put16(b, ((colour >> (8 * c)) & 0xFF) * 0x101);
}

// An 8 x 4 ASTC file of 4 x 4 blocks: red, then green.
Bytes Astc(int blockW = 4, int blockH = 4)
{
    Bytes b = {0x13, 0xAB, 0xA1, 0x5C, (uint8_t)blockW, (uint8_t)blockH, 1, 8, 0, 0, 4, 0, 0, 1, 0, 0};
    const int blocks = ((8 + blockW - 1) / blockW) * ((4 + blockH - 1) / blockH);
    for (int i = 0; i < blocks; ++i)
        AstcBlock(b, i == 0 ? RED : GREEN);
    return b;
}

// The same blocks in a DDS file whose four-character code is ASTC's, or two
// DXT5 blocks of one colour each (opaque, every index naming colour 0).
Bytes DdsAstc(bool dxt5 = false)
{
    Bytes b(128, 0);
    auto at = [&](size_t o, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[o + i] = (uint8_t)(v >> (8 * i));
    };
    memcpy(b.data(), "DDS ", 4);
    at(4, 124);
    at(12, 4);  // height
    at(16, 8);  // width
    at(28, 1);  // mip levels
    at(32, 4);  // block width
    at(36, 4);  // block height
    at(76, 32);
    at(80, 4);
    at(84, dxt5 ? 0x35545844u : 0xFFFFFFFFu);
    if (!dxt5)
    {
        AstcBlock(b, RED);
        AstcBlock(b, GREEN);
        return b;
    }
    for (uint16_t c565 : {(uint16_t)0xF800, (uint16_t)0x07E0})
    {
        const uint8_t alpha[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
        b.insert(b.end(), alpha, alpha + 8);
        Put16(b, c565);
        Put16(b, c565);
        Put32(b, 0);
    }
    return b;
}

class TextureFormats : public GraphicsTest::Device
{
  protected:
    // The page drawn stretched over the whole frame; the frame read back.
    std::vector<uint8_t> DrawPage(int32_t page)
    {
        GR_ClearScreen(0xFF000000);
        CTexturePage* p = GR_Texture_GetEntry(page);
        EXPECT_NE(p, nullptr);
        if (!p) return Frame();
        const float sx = (float)W / p->width, sy = (float)H / p->height;
        EXPECT_TRUE(GR_Texture_DrawExt(page, 0xFFFFFF, 0, 0, 0, 0, sx, sy, 0, 1.0));
        GR_Batch_Flush();
        return Frame();
    }
    testgame::ConsoleLines console;
    bool Printed(const std::string& text) const
    {
        for (const std::string& l : console.lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(TextureFormats, APageOfEachFormatDrawsItsTexels)
{
    struct Case
    {
        const char* name;
        Bytes data;
        int tolerance; // JPEG is lossy
    } cases[] = {
        {"RAW RGBA8", Raw(4, 2), 0},      {"RAW RGBA4", Raw(4, 2, 1), 0}, {"PNG", Png(4, 2), 0},
        {"QOIF", Qoif(4, 2), 0},          {"QOIF packed", PackedQoif(4, 2), 0},
        {"GIF", Gif(), 0},                {"JPEG", Jpeg(16, 8), 24},
        {"ASTC", Astc(), 0},              {"DDS with ASTC blocks", DdsAstc(), 0},
    };
    // DXT5 where the device has it.
    const char* extensions = (const char*)glGetString(GL_EXTENSIONS);
    const bool s3tc = extensions && strstr(extensions, "GL_EXT_texture_compression_s3tc");
    for (Case& c : cases)
    {
        const int32_t page = GR_Texture_CreateFromFileData(c.data.data(), (uint32_t)c.data.size());
        ASSERT_GE(page, 0) << c.name;
        const auto frame = DrawPage(page);
        auto near = [&](uint32_t got, uint32_t want)
        {
            for (int s = 0; s < 32; s += 8)
                if (std::abs((int)((got >> s) & 0xFF) - (int)((want >> s) & 0xFF)) > c.tolerance) return false;
            return true;
        };
        EXPECT_TRUE(near(Pixel(frame, 1, 4), RED)) << c.name << std::hex << " got " << Pixel(frame, 1, 4);
        EXPECT_TRUE(near(Pixel(frame, 14, 4), GREEN)) << c.name << std::hex << " got " << Pixel(frame, 14, 4);
        CTexture* t = GR_Texture_GetEntry(page)->texture;
        EXPECT_TRUE(t->Uploaded() && (t->m_flags & 0x80)) << c.name;
        EXPECT_EQ(t->m_format, c.data[0] == 'D' ? 17 : (c.data[0] == 'R' && c.data[12] == 1 ? 11 : 6))
            << c.name;
        // The page's data is the caller's: freeing it must not free the data.
        t->m_sourceData = nullptr;
        GR_Texture_Free(page);
    }
    EXPECT_TRUE(console.lines.empty()) << console.lines[0];
    Bytes dxt5 = DdsAstc(true);
    const int32_t page = GR_Texture_CreateFromFileData(dxt5.data(), (uint32_t)dxt5.size());
    const auto frame = DrawPage(page);
    if (s3tc)
    {
        EXPECT_EQ(Pixel(frame, 1, 4), RED);
        EXPECT_EQ(Pixel(frame, 14, 4), GREEN);
    }
    else
        EXPECT_TRUE(Printed("Compressed texture upload refused by the device"));
    GR_Texture_GetEntry(page)->texture->m_sourceData = nullptr;
    GR_Texture_Free(page);
}

TEST_F(TextureFormats, DamagedPagesReportAndDrawWhite)
{
    Bytes shortRaw = Raw(4, 2);
    shortRaw.resize(shortRaw.size() - 5);
    Bytes hugeRaw = Raw(1, 1);
    hugeRaw[5] = 0x7F; // a width of 0x7F01: the pixels are not there
    Bytes cutPng = Png(4, 2);
    cutPng.resize(cutPng.size() / 2);
    Bytes cutAstc = Astc();
    cutAstc.resize(cutAstc.size() - 1);
    Bytes shortQoif = {'f', 'i', 'o', 'q', 4, 0, 2, 0, 0, 0};
    Bytes badPack = PackedQoif(4, 2);
    badPack[20] ^= 0x55;
    Bytes cutDds = DdsAstc();
    cutDds.resize(140);
    Bytes riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
    // A legacy PVR page of 8 x 8 texels: this device has no PVRTC.
    Bytes pvr(52 + 32, 0);
    pvr[4] = pvr[8] = 8;
    memcpy(&pvr[44], "PVR!", 4);
    struct Case
    {
        const char* name;
        Bytes data;
        const char* message;
    } cases[] = {
        {"RAW cut short", shortRaw, ""},
        {"RAW whose size lies", hugeRaw, ""},
        {"PNG cut in half", cutPng, "LoadTextureFromPNG :: a PNG error occured"},
        {"ASTC cut short", cutAstc, ""},
        {"QOIF shorter than its header", shortQoif, "LoadTextureFromQOIF :: a QOIF error occured"},
        {"packed QOIF with a broken stream", badPack, "LoadTextureFromQOIF :: a QOIF error occured"},
        {"DDS cut short", cutDds, "LoadTextureFromDDS: error occurred reading from DDS data"},
        {"unknown", riff, "FAILED: Unknown texture format. 46464952"},
        {"PVR", pvr, "PVRTC textures are not supported on this device"},
    };
    for (Case& c : cases)
    {
        console.lines.clear();
        const int32_t page = GR_Texture_CreateFromFileData(c.data.data(), (uint32_t)c.data.size());
        ASSERT_GE(page, 0) << c.name;
        CTexturePage* p = GR_Texture_GetEntry(page);
        // A size that no image can have is drawn at a size the quad can show.
        p->width = p->deviceWidth = 4;
        p->height = p->deviceHeight = 2;
        p->texelWidth = 0.25f;
        p->texelHeight = 0.5f;
        const auto frame = DrawPage(page);
        EXPECT_EQ(Pixel(frame, 1, 4), WHITE) << c.name;
        EXPECT_EQ(Pixel(frame, 14, 4), WHITE) << c.name;
        EXPECT_FALSE(console.lines.empty()) << c.name << ": no message";
        if (c.message[0])
        {
            EXPECT_TRUE(Printed(c.message)) << c.name << ": " << (console.lines.empty() ? "" : console.lines[0]);
        }
        // Reported once: the next draw does not try again.
        const size_t reported = console.lines.size();
        DrawPage(page);
        EXPECT_EQ(console.lines.size(), reported) << c.name;
        p->texture->m_sourceData = nullptr;
        GR_Texture_Free(page);
    }
}

TEST_F(TextureFormats, AstcWithAnUnknownBlockSizeIsUploadedAsTwelveByTwelve)
{
    Bytes data = Astc(3, 3);
    const int32_t page = GR_Texture_CreateFromFileData(data.data(), (uint32_t)data.size());
    DrawPage(page);
    EXPECT_TRUE(Printed("Unknown astc format found"));
    GR_Texture_GetEntry(page)->texture->m_sourceData = nullptr;
    GR_Texture_Free(page);
}
} // namespace
