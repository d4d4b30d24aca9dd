// PNG decoding: every colour type and bit depth byte for byte against a
// decoder written apart (tests/Graphics/tools/png_reference.py, zlib from
// Python's standard library), the size probes, one decode per call, the global
// scale and damaged files.
#include "Files/Graphics/PNG_Main.h"
#include "Graphics/ImageCodecTestSupport.h"

#include <cstdio>
#include <cstring>
#include <zlib.h>

namespace
{
using namespace CodecTest;

class PNGDecode : public Quiet
{
};

// The reference decoder's RGBA for a PNG file.
bool ReferenceDecode(const Bytes& png, int* width, int* height, Bytes* rgba)
{
    const auto dir = ScratchDir();
    WriteBytes(dir / "in.png", png);
    const std::string script = std::string(RUNNER_SOURCE_DIR) + "/tests/Graphics/tools/png_reference.py";
    if (!RunTool("python3 '" + script + "' '" + (dir / "in.png").string() + "' '" + (dir / "out.rgba").string() + "'"))
        return false;
    Bytes out = ReadBytes(dir / "out.rgba");
    std::filesystem::remove_all(dir);
    // The script's output is one text line with width and height, then the raw RGBA bytes. The
    // first newline is the divider; later bytes equal to a newline are pixel data and are left
    // alone.
    auto newline = std::find(out.begin(), out.end(), uint8_t('\n'));
    if (newline == out.end()) return false;
    if (sscanf(std::string(out.begin(), newline).c_str(), "%d %d", width, height) != 2) return false;
    rgba->assign(newline + 1, out.end());
    return true;
}

TEST_F(PNGDecode, EveryColourTypeMatchesAnIndependentDecoder)
{
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 is needed for the reference decoder";
    struct Case
    {
        const char* name;
        PNGSpec spec;
    };
    // The third value of a spec is set in the interlaced cases only, and the fifth is above zero
    // in the tRNS cases only.
    const Case cases[] = {
        {"grey 1", {PNG_COLOR_TYPE_GRAY, 1}},
        {"grey 2", {PNG_COLOR_TYPE_GRAY, 2}},
        {"grey 4", {PNG_COLOR_TYPE_GRAY, 4}},
        {"grey 8", {PNG_COLOR_TYPE_GRAY, 8}},
        {"grey 16", {PNG_COLOR_TYPE_GRAY, 16}},
        {"grey+alpha 8", {PNG_COLOR_TYPE_GRAY_ALPHA, 8}},
        {"grey+alpha 16", {PNG_COLOR_TYPE_GRAY_ALPHA, 16}},
        {"rgb 8", {PNG_COLOR_TYPE_RGB, 8}},
        {"rgb 16", {PNG_COLOR_TYPE_RGB, 16}},
        {"rgba 8", {PNG_COLOR_TYPE_RGBA, 8}},
        {"rgba 16", {PNG_COLOR_TYPE_RGBA, 16}},
        {"palette 8", {PNG_COLOR_TYPE_PALETTE, 8, false, 200, 0}},
        {"palette 8 tRNS", {PNG_COLOR_TYPE_PALETTE, 8, false, 200, 77}},
        {"palette 4 tRNS", {PNG_COLOR_TYPE_PALETTE, 4, false, 16, 16}},
        {"palette 2", {PNG_COLOR_TYPE_PALETTE, 2, false, 4, 0}},
        {"palette 1 tRNS", {PNG_COLOR_TYPE_PALETTE, 1, false, 2, 1}},
        {"interlaced rgba 8", {PNG_COLOR_TYPE_RGBA, 8, true}},
        {"interlaced grey 2", {PNG_COLOR_TYPE_GRAY, 2, true}},
        {"interlaced palette 8 tRNS", {PNG_COLOR_TYPE_PALETTE, 8, true, 200, 100}},
        {"interlaced rgb 16", {PNG_COLOR_TYPE_RGB, 16, true}},
        // A tRNS colour of grey and RGB images is not turned into alpha: they decode opaque.
        {"grey 8 tRNS", {PNG_COLOR_TYPE_GRAY, 8, false, 0, 1}},
        {"rgb 8 tRNS", {PNG_COLOR_TYPE_RGB, 8, false, 0, 3}},
    };
    // Every case gets a different seed, yet the same one on each run, so a failure can be
    // repeated.
    uint32_t seed = 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An odd size on purpose: at 1, 2 and 4 bits a row of 37 pixels ends inside a byte. At 1
        // bit it takes 5 bytes, with 3 bits of the last unused. Neither side is a multiple of 8,
        // so interlaced passes have incomplete edges as well.
        const Bytes png = WritePNG(37, 23, c.spec, seed++);
        ASSERT_FALSE(png.empty());
        int rw = 0, rh = 0;
        Bytes expected;
        ASSERT_TRUE(ReferenceDecode(png, &rw, &rh, &expected));
        int32_t w = 0, h = 0;
        uint8_t* pixels = ReadPNGFile(png.data(), int32_t(png.size()), &w, &h, false);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(w, rw);
        EXPECT_EQ(h, rh);
        // Must hold before the memcmp, which would otherwise read past the shorter block.
        ASSERT_EQ(expected.size(), size_t(w) * h * 4);
        EXPECT_EQ(memcmp(pixels, expected.data(), expected.size()), 0);
        FreePNGFile(pixels);

        int32_t gw = 0, gh = 0;
        EXPECT_TRUE(PNG_GetSize(png.data(), int32_t(png.size()), &gw, &gh));
        EXPECT_EQ(gw, 37);
        EXPECT_EQ(gh, 23);
        ImageInfo info;
        EXPECT_TRUE(PNG_ReadTextureInfo(png.data(), int32_t(png.size()), &info));
        EXPECT_EQ(info.width, 37);
        EXPECT_EQ(info.height, 23);
        // The same value is expected for all the cases, whatever colour type and depth the file is
        // stored in.
        EXPECT_EQ(info.format, 6);
    }
    // None of the good files, through decode or probes, may print anything.
    EXPECT_TRUE(console.lines.empty());
}

// Each call decodes its own data: a second image read while the first is still
// held is the second image, and both blocks stay valid until freed.
TEST_F(PNGDecode, EachCallDecodesItsOwnImage)
{
    const Bytes a = WritePNG(8, 4, {PNG_COLOR_TYPE_RGBA, 8}, 1);
    const Bytes b = WritePNG(5, 6, {PNG_COLOR_TYPE_RGB, 8}, 2);
    int32_t aw, ah, bw, bh;
    uint8_t* first = ReadPNGFile(a.data(), int32_t(a.size()), &aw, &ah, false);
    uint8_t* second = ReadPNGFile(b.data(), int32_t(b.size()), &bw, &bh, false);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both blocks are held at this point, so equal pointers would mean that the second decode had
    // reused the first one's memory.
    EXPECT_NE(first, second);
    EXPECT_EQ(aw, 8);
    EXPECT_EQ(ah, 4);
    EXPECT_EQ(bw, 5);
    EXPECT_EQ(bh, 6);
    EXPECT_EQ(second[3], 255) << "RGB decodes opaque";
    FreePNGFile(first);
    FreePNGFile(second);
}

TEST_F(PNGDecode, GlobalScaleHalvesByItsLogarithm)
{
    const Bytes png = WritePNG(256, 128, {PNG_COLOR_TYPE_RGBA, 8}, 3);
    struct Case
    {
        int32_t scale;
        bool flag;
        int32_t w, h;
    };
    // The sides are halved once per whole power of two in the scale: 4 halves twice (256 x 128 to
    // 64 x 32), and 3 rounds down to one halving. With the flag off, 8 changes nothing. A scale of
    // 1 << 12 asks for twelve halvings, but the result stops after seven, at 2 x 1, where the
    // shorter side has reached 1.
    for (const Case& c : {Case{4, true, 64, 32}, Case{3, true, 128, 64}, Case{1, true, 256, 128},
                          Case{8, false, 256, 128}, Case{1 << 12, true, 2, 1}})
    {
        SCOPED_TRACE(c.scale);
        Image_SetTextureGlobalScale(c.scale);
        int32_t w, h;
        uint8_t* pixels = ReadPNGFile(png.data(), int32_t(png.size()), &w, &h, c.flag);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        FreePNGFile(pixels);
    }
    // The scale outlives a single decode, so it is put back to 1, the value that leaves sizes
    // alone, for the tests that follow.
    Image_SetTextureGlobalScale(1);
}

TEST(ImageBoxDownscale, AveragesTwoByTwoSquaresTruncated)
{
    // 4 x 2 RGBA -> 2 x 1; every channel of the left square sums to 1 + 2 + 3 + 5.
    const uint8_t in[4 * 2 * 4] = {1, 10, 0, 255, 2, 20, 0, 255, 100, 0, 0, 0, 100, 0, 0, 0,
                                   3, 30, 0, 255, 5, 50, 4, 254, 100, 0, 0, 0, 101, 0, 0, 3};
    uint8_t out[2 * 4];
    // Each output channel is the sum of four inputs divided by 4 and truncated. On the left that
    // is 11 / 4 = 2, 110 / 4 = 27, 4 / 4 = 1 and 1019 / 4 = 254; on the right 401 / 4 = 100, and
    // an alpha of 3 / 4 = 0.
    Image_BoxDownscale(2, 1, out, 4, 2, in);
    const uint8_t expected[] = {2, 27, 1, 254, 100, 0, 0, 0};
    EXPECT_EQ(memcmp(out, expected, sizeof expected), 0);
    // Same size: the right column and the bottom row have no neighbour and are
    // clamped, never read past the input.
    uint8_t same[4 * 2 * 4];
    Image_BoxDownscale(4, 2, same, 4, 2, in);
    // Pixel 7 is the bottom right corner. With both directions clamped its square is the pixel
    // itself four times, so its alpha of 3 comes back as 12 / 4 = 3.
    EXPECT_EQ(same[7 * 4 + 3], 3);
}

// Damaged files fail with the decoder's message and -1 x -1, never a partial
// image or a read outside the data.
TEST_F(PNGDecode, DamagedFilesFailWithTheMessage)
{
    const Bytes good = WritePNG(40, 30, {PNG_COLOR_TYPE_RGBA, 8}, 5);
    auto withIHDR = [&](uint32_t w, uint32_t h)
    {
        Bytes b = good;
        // PNG stores sizes with the high byte first: 60000 becomes 0, 0, 0xEA, 0x60. Width and
        // height start at byte 16, after the 8-byte signature and the chunk's length and type.
        const uint8_t size[8] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                                 uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)};
        memcpy(&b[16], size, 8);
        // A matching CRC, so only the size lies.
        const uint32_t crc = uint32_t(crc32(0, &b[12], 17));
        // The checksum covers the 4-byte chunk type and the 13 data bytes, so bytes 12 to 28, and
        // is stored right behind them at 29 to 32.
        b[29] = uint8_t(crc >> 24), b[30] = uint8_t(crc >> 16), b[31] = uint8_t(crc >> 8), b[32] = uint8_t(crc);
        return b;
    };
    Bytes flipped = good;
    // XOR with a value other than zero is certain to change the byte, whatever it held.
    flipped[good.size() / 2] ^= 0x55;
    struct Case
    {
        const char* name;
        Bytes data;
        const char* message;
    };
    // The message tells how far the decode got: data without the PNG signature, the empty block
    // included, is turned away as not a PNG, while everything that starts with a good signature
    // fails with the decoder's own error.
    const Case cases[] = {
        {"empty", {}, "Not a PNG"},
        {"signature only", Bytes(good.begin(), good.begin() + 8), "ReadPNG :: a PNG error occured"},
        {"bad signature", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, "Not a PNG"},
        {"cut in the header", Bytes(good.begin(), good.begin() + 20), "ReadPNG :: a PNG error occured"},
        {"cut in the data", Bytes(good.begin(), good.begin() + good.size() / 2), "ReadPNG :: a PNG error occured"},
        {"cut before IEND", Bytes(good.begin(), good.end() - 20), "ReadPNG :: a PNG error occured"},
        {"flipped byte", flipped, "ReadPNG :: a PNG error occured"},
        {"huge size", withIHDR(60000, 60000), "ReadPNG :: a PNG error occured"},
        {"size the data cannot hold", withIHDR(8000, 8000), "ReadPNG :: a PNG error occured"},
        {"zero width", withIHDR(0, 30), "ReadPNG :: a PNG error occured"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Emptied for each case, since several expect the same message and an earlier one would
        // satisfy the check.
        console.lines.clear();
        int32_t w = 7, h = 7;
        EXPECT_EQ(ReadPNGFile(c.data.data(), int32_t(c.data.size()), &w, &h, false), nullptr);
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -1);
        EXPECT_TRUE(Printed(c.message));
    }
    console.lines.clear();
    ImageInfo info;
    EXPECT_FALSE(PNG_ReadTextureInfo("nope", 4, &info));
    EXPECT_EQ(info.width, -1);
    // The info probe prints two lines for a bad signature, the reason and then its own name.
    EXPECT_TRUE(Printed("Not a PNG"));
    EXPECT_TRUE(Printed("getTextureInfo :: a PNG error occured"));
    int32_t w, h;
    // Twenty bytes hold the whole width (16 to 19) but nothing of the height, and the probe must
    // still give -1 and not the 40 it could have read.
    EXPECT_FALSE(PNG_GetSize(good.data(), 20, &w, &h));
    EXPECT_EQ(w, -1);
}

// A kilobyte count from /proc/self/status ("VmRSS", "VmHWM"); -1 when absent.
long StatusKB(const char* key)
{
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t n = strlen(key);
    // A line looks like a name, a colon, blanks, a number and a unit. Testing for the colon right
    // after the key rejects longer names that merely begin with it, and atol skips the blanks and
    // stops at the unit.
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, n) == 0 && line[n] == ':') kb = atol(line + n + 1);
    fclose(f);
    return kb;
}

// A 57-byte file whose text chunk claims a gigabyte is refused without the
// process taking that memory (the peak resident size is measured around it).
TEST_F(PNGDecode, AChunkLongerThanTheFileIsRefusedWithoutItsMemory)
{
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto be32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(v >> shift));
    };
    be32(13);
    // A valid header for a 1 x 1 image, 8 bits, RGBA. With its correct checksum the decoder gets
    // past it and reaches the text chunk, which is what is being tested.
    for (int c : {(int)'I', (int)'H', (int)'D', (int)'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0}) b.push_back((uint8_t)c);
    be32(uint32_t(crc32(0, &b[12], 17)));
    be32(1073741823);
    for (char c : {'t', 'E', 'X', 't'}) b.push_back(uint8_t(c));
    // The signature and header chunk take 33 bytes and the text chunk's length and type 8 more, so
    // 16 bytes of text are really there against the 1073741823 claimed.
    b.resize(57, 'a');
    // On Linux, writing 5 here sets the process's peak resident size back to its current size;
    // without that, an earlier test's peak would be measured. The result of fclose counts too, as
    // the buffered write may only fail there.
    FILE* reset = fopen("/proc/self/clear_refs", "w");
    if (!reset || fputs("5", reset) < 0 || fclose(reset) != 0) GTEST_SKIP() << "the peak resident size cannot be reset";
    // Taken after the reset and before the decode, so the peak read later can only have grown
    // through what happens in between.
    const long before = StatusKB("VmRSS");
    int32_t w = 0, h = 0;
    EXPECT_EQ(ReadPNGFile(b.data(), int32_t(b.size()), &w, &h, false), nullptr);
    EXPECT_EQ(w, -1);
    EXPECT_TRUE(Printed("ReadPNG :: a PNG error occured"));
    const long peak = StatusKB("VmHWM");
    ASSERT_GT(before, 0);
    // The limit is 65536 kilobytes, or 64 megabytes: wide enough for ordinary growth, yet a
    // sixteenth of what the chunk claims.
    EXPECT_LT(peak - before, 64 * 1024) << "kilobytes taken by the refusal";
}
} // namespace
