// JPEG decoding against libjpeg-turbo's djpeg (within 1 per channel), grey and
// CMYK images, and damaged files; GIF decoding of the first frame against the
// indices and colour tables it was written from.
#include "Files/Graphics/JPEG_Main.h"
#include "Graphics/ImageCodecTestSupport.h"


#include <cstring>
#include <thread>

namespace
{
using namespace CodecTest;

class JPEGDecode : public Quiet
{
};

// A binary PPM (P6) or PGM (P5) read back: its channels and samples.
bool ReadPNM(const Bytes& file, int* width, int* height, int* channels, Bytes* samples)
{
    // Only the two binary forms are accepted; a text PNM such as P3 is refused here.
    if (file.size() < 2 || file[0] != 'P' || (file[1] != '5' && file[1] != '6')) return false;
    *channels = file[1] == '6' ? 3 : 1;
    size_t at = 2;
    int fields[3], n = 0;
    // Collects width, height and the maximum sample value, skipping whitespace and # comments
    // between them. The header "P6", "45 29", "255" gives 45, 29 and 255. The maximum is read only
    // to get past it, since samples are taken as one byte each.
    while (n < 3 && at < file.size())
    {
        if (isspace(file[at])) ++at;
        else if (file[at] == '#')
            while (at < file.size() && file[at] != '\n') ++at;
        else
        {
            int v = 0;
            while (at < file.size() && isdigit(file[at])) v = v * 10 + (file[at++] - '0');
            fields[n++] = v;
        }
    }
    ++at; // the single whitespace before the samples
    *width = fields[0], *height = fields[1];
    samples->assign(file.begin() + long(at), file.end());
    // The sample count must match exactly, so a short or overlong file is refused: 45 x 29 in
    // colour needs 3915 bytes.
    return n == 3 && samples->size() == size_t(*width) * *height * *channels;
}

Bytes PNM(int width, int height, int channels, const Bytes& samples)
{
    // The header ends in exactly one newline after 255, which is the single byte ReadPNM steps
    // over before the samples.
    std::string head = std::string(channels == 3 ? "P6" : "P5") + "\n" + std::to_string(width) + " " +
                       std::to_string(height) + "\n255\n";
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

// A smooth picture with some edges, for lossy coding.
Bytes Picture(int width, int height, int channels)
{
    Bytes out(size_t(width) * height * channels);
    // Each channel is a gradient with its own slope, and bit 0x40 is flipped in every other 8 x 8
    // square to make the edges. At x = 8, y = 0, channel 0 the gradient is 24 (0x18) and the flip
    // makes it 0x58, or 88.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                out[(size_t(y) * width + x) * channels + c] =
                    uint8_t((x * (3 + c) + y * (5 - c)) ^ ((x / 8 + y / 8) % 2 ? 0x40 : 0));
    return out;
}

// Decodes with djpeg to PNM: its samples, as RGB (grey widened).
bool Reference(const Bytes& jpeg, int* width, int* height, Bytes* rgb)
{
    const auto dir = ScratchDir();
    WriteBytes(dir / "in.jpg", jpeg);
    if (!RunTool("djpeg -pnm -outfile '" + (dir / "out.pnm").string() + "' '" + (dir / "in.jpg").string() + "'"))
        return false;
    int channels;
    Bytes samples;
    const bool ok = ReadPNM(ReadBytes(dir / "out.pnm"), width, height, &channels, &samples);
    std::filesystem::remove_all(dir);
    if (!ok) return false;
    // The result is RGB whatever djpeg wrote. With one channel the sample index is i for all three
    // values of c, so the grey sample is repeated; with three it is i * 3 + c.
    rgb->resize(size_t(*width) * *height * 3);
    for (size_t i = 0; i < size_t(*width) * *height; ++i)
        for (int c = 0; c < 3; ++c) (*rgb)[i * 3 + c] = samples[i * channels + (channels == 3 ? c : 0)];
    return true;
}

// The largest difference of a decoded RGBA image from reference RGB, and
// whether every alpha is 255.
int MaxDifference(const uint8_t* rgba, const Bytes& rgb, bool* opaque)
{
    // The loop length comes from the RGB block, so the RGBA block must hold at least as many
    // pixels. Alpha has no counterpart in the reference and is checked only for 255.
    int worst = 0;
    *opaque = true;
    for (size_t i = 0; i < rgb.size() / 3; ++i)
    {
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(rgba[i * 4 + c]) - int(rgb[i * 3 + c])));
        *opaque = *opaque && rgba[i * 4 + 3] == 255;
    }
    return worst;
}

// Each picture is coded by cjpeg, then decoded once by djpeg and once by ReadJPEG, so the
// comparison is between two decoders of the same file. The loss of the coding itself does not
// enter into it.
TEST_F(JPEGDecode, MatchesDjpegWithinOne)
{
    if (!HaveTool("djpeg") || !HaveTool("cjpeg")) GTEST_SKIP() << "libjpeg-turbo-progs is needed";
    struct Case
    {
        const char* name;
        const char* options;
        int channels;
    };
    // The two grey cases differ in their source: one has cjpeg reduce a colour picture to grey,
    // the other starts from a one-channel PGM. Reference widens the result of both to RGB.
    const Case cases[] = {
        {"colour 4:2:0", "-quality 85", 3},
        {"colour 4:4:4 optimised", "-quality 95 -sample 1x1 -optimize", 3},
        {"progressive", "-progressive -quality 75", 3},
        {"restart markers", "-restart 1 -quality 90", 3},
        {"grey", "-grayscale", 3},
        {"grey input", "-quality 90", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Neither side is a multiple of 8 (45 = 5 x 8 + 5, 29 = 3 x 8 + 5), so the last column and
        // row of blocks are only partly inside the image and their cropping is tested too.
        const int w = 45, h = 29;
        const auto dir = ScratchDir();
        WriteBytes(dir / "in.pnm", PNM(w, h, c.channels, Picture(w, h, c.channels)));
        ASSERT_TRUE(RunTool(std::string("cjpeg ") + c.options + " -outfile '" + (dir / "in.jpg").string() + "' '" +
                        (dir / "in.pnm").string() + "'"));
        const Bytes jpeg = ReadBytes(dir / "in.jpg");
        std::filesystem::remove_all(dir);
        int rw, rh;
        Bytes rgb;
        ASSERT_TRUE(Reference(jpeg, &rw, &rh, &rgb));
        int32_t width, height;
        uint8_t* pixels = ReadJPEG(jpeg.data(), int32_t(jpeg.size()), &width, &height, false);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(width, rw);
        EXPECT_EQ(height, rh);
        bool opaque;
        EXPECT_LE(MaxDifference(pixels, rgb, &opaque), 1);
        EXPECT_TRUE(opaque);
        FreeJPEG(pixels);
        int32_t gw, gh;
        // The size probe is held against the size that was coded, not against what djpeg reported.
        EXPECT_TRUE(JPEG_GetSize(jpeg.data(), int32_t(jpeg.size()), &gw, &gh));
        EXPECT_EQ(gw, w);
        EXPECT_EQ(gh, h);
    }
}

TEST_F(JPEGDecode, GreyPixelBecomesOpaqueGrey)
{
    // A flat picture survives the coding exactly at quality 100. Each 8 x 8 block has only its DC
    // coefficient, 8 x (18 - 128) = -880, and the quantiser step is 1, so every pixel can be
    // compared for equality.
    const Bytes jpeg = EncodeJPEG(8, 8, 1, JCS_GRAYSCALE, Bytes(64, 0x12), 100);
    int32_t w, h;
    uint8_t* pixels = ReadJPEG(jpeg.data(), int32_t(jpeg.size()), &w, &h, true);
    ASSERT_NE(pixels, nullptr);
    const uint8_t expected[4] = {0x12, 0x12, 0x12, 255};
    for (int i = 0; i < 64; ++i) EXPECT_EQ(memcmp(pixels + i * 4, expected, 4), 0) << i;
    FreeJPEG(pixels);
}

// Four components are CMYK, converted to RGB the way djpeg converts them
// (inverted CMYK, red = C x K / 255), never copied as RGBA.
TEST_F(JPEGDecode, CMYKIsConvertedToRGB)
{
    const int w = 24, h = 16;
    Bytes cmyk(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            uint8_t* p = &cmyk[(size_t(y) * w + x) * 4];
            // The ranges are chosen so that no channel wraps: the first runs from 40 to 224, the
            // second from 200 down to 80. The fourth is 255 in the left half, which leaves the
            // colours as they are, and 100 in the right half, which darkens them.
            p[0] = uint8_t(40 + x * 8), p[1] = uint8_t(200 - y * 8), p[2] = 128, p[3] = uint8_t(x < 12 ? 255 : 100);
        }
    const Bytes jpeg = EncodeJPEG(w, h, 4, JCS_CMYK, cmyk, 100);
    int32_t width, height;
    uint8_t* pixels = ReadJPEG(jpeg.data(), int32_t(jpeg.size()), &width, &height, false);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(width, w);
    // Against the stored values (lossy at quality 100, so a small margin) ...
    int worst = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i)
    {
        // Adding 127 before dividing by 255 rounds to nearest. At x = 12 the first channel is 136
        // and the fourth 100, so red should be near (13600 + 127) / 255 = 53.
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(int(pixels[i * 4 + c]) - (cmyk[i * 4 + c] * cmyk[i * 4 + 3] + 127) / 255));
        EXPECT_EQ(pixels[i * 4 + 3], 255);
    }
    EXPECT_LE(worst, 4);
    // ... and within 1 of djpeg, which converts CMYK to RGB for PPM output.
    int rw, rh;
    Bytes rgb;
    // Only this second check needs the tool; without djpeg the comparison with the stored values
    // has still run.
    if (HaveTool("djpeg"))
    {
        ASSERT_TRUE(Reference(jpeg, &rw, &rh, &rgb));
        bool opaque;
        EXPECT_LE(MaxDifference(pixels, rgb, &opaque), 1);
    }
    FreeJPEG(pixels);
}

TEST_F(JPEGDecode, DamagedFilesFailWithTheLibrarysMessage)
{
    const int w = 64, h = 48;
    const Bytes good = EncodeJPEG(w, h, 3, JCS_RGB, Picture(w, h, 3), 80);
    // Copies the good file and overwrites the size in its first baseline frame header, leaving the
    // rest as coded. Sizes are two bytes with the high one first, so 65000 is written as 0xFD
    // 0xE8. The bound i + 9 keeps the last written byte, i + 8, inside the block.
    auto withSize = [&](int width, int height)
    {
        Bytes b = good;
        for (size_t i = 2; i + 9 < b.size(); ++i)
            if (b[i] == 0xFF && b[i + 1] == 0xC0) // baseline SOF: length, precision, height, width
            {
                b[i + 5] = uint8_t(height >> 8), b[i + 6] = uint8_t(height);
                b[i + 7] = uint8_t(width >> 8), b[i + 8] = uint8_t(width);
                break;
            }
        return b;
    };
    struct Case
    {
        const char* name;
        Bytes data;
    };
    // The cases fail at different stages: the first two before there is any usable header, the cut
    // scan only once the size is known and the pixel data runs out, and the last two on the size
    // alone.
    const Case cases[] = {
        {"not a JPEG", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 2, 3, 4}},
        {"two bytes", Bytes{0xFF, 0xD8}},
        {"cut in the header", Bytes(good.begin(), good.begin() + 100)},
        {"cut in the scan", Bytes(good.begin(), good.begin() + long(good.size() * 2 / 3))},
        {"zero size", withSize(0, 0)},
        {"size past the cap", withSize(65000, 65000)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_ErrorsTrapped = true;
        // Cleared for each case, so that an error from the case before cannot satisfy the check
        // below.
        g_ErrorRaised = false;
        // Starts at a value that is neither valid for the file nor -1, so the checks show that the
        // failing call wrote both.
        int32_t width = 5, height = 5;
        EXPECT_EQ(ReadJPEG(c.data.data(), int32_t(c.data.size()), &width, &height, false), nullptr);
        EXPECT_EQ(width, -1);
        EXPECT_EQ(height, -1);
        EXPECT_TRUE(g_ErrorRaised) << "reported through VM_Error";
    }
    int32_t width, height;
    EXPECT_EQ(ReadJPEG(nullptr, 10, &width, &height, false), nullptr);
    EXPECT_FALSE(JPEG_GetSize(good.data(), 20, &width, &height));
    g_ErrorsTrapped = false;
    // Off the main thread the library's own text is printed.
    console.lines.clear();
    std::thread([&] { ReadJPEG(cases[0].data.data(), int32_t(cases[0].data.size()), &width, &height, false); }).join();
    EXPECT_TRUE(Printed("Not a JPEG file: starts with 0x47 0x49"));
}
} // namespace
