// GIF decoding: the first frame of files built here byte by byte (a plain LZW
// coder that sends a clear code before every index), checked against the
// indices and colour tables they were built from.
#include "Files/Graphics/JPEG_Main.h"
#include "Graphics/ImageCodecTestSupport.h"

#include <cstring>

namespace
{
using namespace CodecTest;

class GIFDecode : public Quiet
{
};

// Pixel (x, y) of an RGBA block.
const uint8_t* At(const uint8_t* pixels, int width, int x, int y) { return pixels + (size_t(y) * width + x) * 4; }

TEST_F(GIFDecode, FirstFrameMatchesItsIndicesAndTables)
{
    struct Case
    {
        const char* name;
        bool local;
        bool interlaced;
    };
    for (const Case& c : {Case{"global table", false, false}, Case{"local table", true, false},
                          Case{"interlaced", false, true}})
    {
        SCOPED_TRACE(c.name);
        const int w = 13, h = 11;
        const auto global = Table(64, 1), local = Table(16, 2);
        GIFFrame first{0, 0, w, h, c.local ? local : std::vector<Colour>{}, IndexPattern(w * h, c.local ? 16 : 64, 3)};
        first.interlaced = c.interlaced;
        GIFFrame second{0, 0, w, h, {}, std::vector<uint8_t>(size_t(w) * h, 5)};
        const Bytes gif = BuildGIF(w, h, global, {first, second});
        int32_t width, height;
        uint8_t* pixels = ReadGIF(gif.data(), int32_t(gif.size()), &width, &height, false, false);
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(width, w);
        ASSERT_EQ(height, h);
        const auto& table = c.local ? local : global;
        for (int i = 0; i < w * h; ++i)
        {
            const Colour& colour = table[first.indices[i]];
            const uint8_t expected[4] = {colour[0], colour[1], colour[2], 255};
            ASSERT_EQ(memcmp(pixels + i * 4, expected, 4), 0) << "pixel " << i;
        }
        FreeGIF(pixels);
        int32_t gw, gh;
        EXPECT_TRUE(GIF_GetSize(gif.data(), int32_t(gif.size()), &gw, &gh));
        EXPECT_EQ(gw, w);
        EXPECT_EQ(gh, h);
    }
}

// Index 2 is transparent. Fix edges gives each transparent pixel the mean of
// its opaque neighbours and keeps alpha 0; without it the table colour stays.
TEST_F(GIFDecode, TransparentPixelsAndEdgeFixing)
{
    const std::vector<Colour> table = {Colour{10, 20, 30}, Colour{40, 50, 61}, Colour{200, 200, 200}, Colour{0, 0, 0}};
    // Row 0: 0 2 1 ; row 1: 2 2 2 ; row 2: 2 2 2 (the bottom right has no opaque neighbour).
    GIFFrame f{0, 0, 3, 3, {}, {0, 2, 1, 2, 2, 2, 2, 2, 2}, 2};
    const Bytes gif = BuildGIF(3, 3, table, {f});
    int32_t w, h;
    uint8_t* plain = ReadGIF(gif.data(), int32_t(gif.size()), &w, &h, false, false);
    ASSERT_NE(plain, nullptr);
    const uint8_t transparentRaw[4] = {200, 200, 200, 0};
    EXPECT_EQ(memcmp(At(plain, 3, 1, 0), transparentRaw, 4), 0);
    FreeGIF(plain);

    uint8_t* fixed = ReadGIF(gif.data(), int32_t(gif.size()), &w, &h, false, true);
    ASSERT_NE(fixed, nullptr);
    const uint8_t between[4] = {25, 35, 45, 0}; // (10+40)/2, (20+50)/2, (30+61)/2 truncated
    const uint8_t belowLeft[4] = {10, 20, 30, 0};
    EXPECT_EQ(memcmp(At(fixed, 3, 1, 0), between, 4), 0);
    EXPECT_EQ(memcmp(At(fixed, 3, 0, 1), belowLeft, 4), 0);
    EXPECT_EQ(memcmp(At(fixed, 3, 1, 1), between, 4), 0) << "changed pixels are not counted";
    EXPECT_EQ(memcmp(At(fixed, 3, 2, 2), transparentRaw, 4), 0) << "no opaque neighbour: unchanged";
    const uint8_t opaque[4] = {10, 20, 30, 255};
    EXPECT_EQ(memcmp(At(fixed, 3, 0, 0), opaque, 4), 0);
    FreeGIF(fixed);
}

// A frame smaller than the screen is placed at its offset, clipped; what it does
// not cover and indices past the colour table are transparent black.
TEST_F(GIFDecode, SmallFramesAndIndicesPastTheTable)
{
    const std::vector<Colour> table = {Colour{1, 2, 3}, Colour{4, 5, 6}};
    GIFFrame f{3, 2, 4, 3, {}, {0, 1, 0, 1, 5, 7, 1, 0, 1, 1, 1, 1}};
    const Bytes gif = BuildGIF(5, 4, table, {f});
    int32_t w, h;
    uint8_t* pixels = ReadGIF(gif.data(), int32_t(gif.size()), &w, &h, false, false);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(w, 5);
    ASSERT_EQ(h, 4);
    const uint8_t none[4] = {0, 0, 0, 0}, c0[4] = {1, 2, 3, 255}, c1[4] = {4, 5, 6, 255};
    EXPECT_EQ(memcmp(At(pixels, 5, 0, 0), none, 4), 0);
    EXPECT_EQ(memcmp(At(pixels, 5, 3, 2), c0, 4), 0);
    EXPECT_EQ(memcmp(At(pixels, 5, 4, 2), c1, 4), 0);
    EXPECT_EQ(memcmp(At(pixels, 5, 3, 3), none, 4), 0) << "index 5 is past the 2-entry table";
    EXPECT_EQ(memcmp(At(pixels, 5, 4, 3), none, 4), 0) << "index 7 is past the 2-entry table";
    FreeGIF(pixels);
}

TEST_F(GIFDecode, DamagedFilesFail)
{
    const int w = 20, h = 20;
    const Bytes good = BuildGIF(w, h, Table(8, 4), {GIFFrame{0, 0, w, h, {}, IndexPattern(w * h, 8, 5)}});
    Bytes noImage = BuildGIF(w, h, Table(8, 4), {});
    Bytes bigFrame = good;
    // The first image descriptor's size, raised to 4000 x 4000 the data cannot hold.
    const size_t desc = 6 + 7 + 24;
    ASSERT_EQ(bigFrame[desc], 0x2C);
    bigFrame[desc + 5] = 0xA0, bigFrame[desc + 6] = 0x0F, bigFrame[desc + 7] = 0xA0, bigFrame[desc + 8] = 0x0F;
    Bytes bigScreen = good;
    bigScreen[6] = 0xFF, bigScreen[7] = 0xFF, bigScreen[8] = 0xFF, bigScreen[9] = 0xFF;
    struct Case
    {
        const char* name;
        Bytes data;
        bool message;
    };
    const Case cases[] = {
        {"not a GIF", Bytes{'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"cut in the colour table", Bytes(good.begin(), good.begin() + 20), false},
        {"cut in the pixels", Bytes(good.begin(), good.begin() + long(good.size() / 2)), true},
        {"no image", noImage, true},
        {"frame larger than its data", bigFrame, true},
        {"screen past the cap", bigScreen, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console.lines.clear();
        int32_t width = 3, height = 3;
        const Bytes exact(c.data); // no spare capacity: a read past the end is a sanitizer report
        EXPECT_EQ(ReadGIF(exact.data(), int32_t(exact.size()), &width, &height, false, true), nullptr);
        EXPECT_EQ(width, -1);
        EXPECT_EQ(Printed("ReadGIF :: a GIF error occured"), c.message);
    }
    int32_t width, height;
    EXPECT_FALSE(GIF_GetSize(good.data(), 5, &width, &height));
    EXPECT_EQ(ReadGIF(nullptr, 0, &width, &height, false, false), nullptr);
}
} // namespace
