// QOIF decoding from hand-made chunk streams (every chunk kind, the table, runs
// at the image's end), the bzip2-packed form and damaged images.
#include "Files/Graphics/QOIF_Main.h"
#include "Graphics/ImageCodecTestSupport.h"

#include <cstring>

namespace
{
using namespace CodecTest;
using Pixel = std::array<uint8_t, 4>;

class QOIFDecode : public Quiet
{
};

TEST_F(QOIFDecode, EveryChunkKind)
{
    // Decoding starts from opaque black, so differences and partial literals apply to it: 0xFC
    // with 7 and 9 sets red and green and leaves blue 0 and alpha 255.
    const Pixel start = {0, 0, 0, 255};
    struct Case
    {
        const char* name;
        Bytes stream;
        std::vector<Pixel> expected;
    };
    // The low four bits of a literal name the channels that follow, from 8 for red down to 1 for
    // alpha. Differences are signed fields added modulo 256: 0x9E holds 01, 11, 10, so +1, -1, -2
    // turn 0 into 1, 255, 254. The index slots match the XOR of the four bytes, low six bits:
    // 10^20^30^255 is 255, slot 63, and 0^0^255^255 is slot 0.
    const Case cases[] = {
        {"literal red and green", {0xFC, 7, 9}, {{7, 9, 0, 255}}},
        {"literal of all four", {0xFF, 1, 2, 3, 4}, {{1, 2, 3, 4}}},
        {"literal alpha only", {0xF1, 9}, {{0, 0, 0, 9}}},
        {"literal blue only", {0xF2, 200}, {{0, 0, 200, 255}}},
        {"short run 0x40", {0x40}, {start}},
        {"small difference 0x80 keeps the pixel", {0x80}, {start}},
        {"small difference 0xBF subtracts one", {0xBF}, {{255, 255, 255, 255}}},
        {"small difference +1 -1 -2", {0x9E}, {{1, 255, 254, 255}}},
        {"medium difference", {0xCF, 0x87}, {{15, 248, 7, 255}}},
        {"medium difference red -16", {0xD0, 0x00}, {{240, 0, 0, 255}}},
        {"large difference", {0xE8, 0x3C, 0x3F}, {{240, 15, 1, 254}}},
        // (10, 20, 30, 255) hashes to 63; the start pixel was never stored, so a
        // run and an index at its slot give what the table holds.
        {"index after a literal", {0xFF, 10, 20, 30, 255, 0xF8, 1, 0x3F}, {{10, 20, 30, 255}, {1, 20, 30, 255}, {10, 20, 30, 255}}},
        {"index of an empty slot", {0x3F}, {{0, 0, 0, 0}}},
        {"runs do not store", {0x40, 0x3F}, {start, {0, 0, 0, 0}}},
        {"a difference stores", {0x83, 0x00}, {{0, 0, 255, 255}, {0, 0, 255, 255}}}, // blue -1: hash 0
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int n = int(c.expected.size());
        // The fourth argument is arbitrary here and 0 for the other plain images, so the pixels
        // must not depend on it.
        const Bytes image = QOIF(QOIF_Magic, n, 1, 0xDEADBEEF, c.stream);
        int32_t w = 0, h = 0;
        uint8_t* pixels = ReadQOIF(image.data(), int32_t(image.size()), &w, &h, true);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(w, n);
        EXPECT_EQ(h, 1);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(memcmp(pixels + i * 4, c.expected[i].data(), 4), 0) << "pixel " << i;
        FreeQOIF(pixels);
    }
}

TEST_F(QOIFDecode, RunLengths)
{
    struct Case
    {
        const char* name;
        Bytes stream;
        int pixels;
    };
    // A short run keeps its length minus one in five bits: 0x5F is 31 + 1 = 32. A long run has
    // thirteen bits and starts at 33: 0x7F 0xFF is 8191 + 33 = 8224.
    for (const Case& c : {Case{"0x5F", {0x5F}, 32}, Case{"0x60 0x00", {0x60, 0x00}, 33},
                          Case{"0x7F 0xFF", {0x7F, 0xFF}, 8224}, Case{"two runs", {0x5F, 0x60, 0x01}, 32 + 34}})
    {
        SCOPED_TRACE(c.name);
        // One pixel more than the runs: a literal marks where they end.
        Bytes stream = c.stream;
        stream.insert(stream.end(), {0xF8, 77});
        const Bytes image = QOIF(QOIF_Magic, c.pixels + 1, 1, 0, stream);
        int32_t w, h;
        uint8_t* pixels = ReadQOIF(image.data(), int32_t(image.size()), &w, &h, false);
        ASSERT_NE(pixels, nullptr);
        // A run one pixel too short would put the 77 here; one too long would leave the red of the
        // next pixel at 0.
        EXPECT_EQ(pixels[(c.pixels - 1) * 4], 0);
        EXPECT_EQ(pixels[(c.pixels - 1) * 4 + 3], 255);
        EXPECT_EQ(pixels[c.pixels * 4], 77);
        FreeQOIF(pixels);
    }
    // A run longer than what is left stops at the last pixel.
    const Bytes image = QOIF(QOIF_Magic, 3, 2, 0, {0xFF, 5, 6, 7, 8, 0x7F, 0xFF});
    int32_t w, h;
    uint8_t* pixels = ReadQOIF(image.data(), int32_t(image.size()), &w, &h, false);
    ASSERT_NE(pixels, nullptr);
    const uint8_t last[4] = {5, 6, 7, 8};
    // Pixel 0 is the literal, which leaves five for a run of 8224; index 5 is the last of the six.
    EXPECT_EQ(memcmp(pixels + 5 * 4, last, 4), 0);
    FreeQOIF(pixels);
}

TEST_F(QOIFDecode, PackedImagesUnpackToAPlainOne)
{
    Bytes stream;
    // Each pass appends one chunk worth one pixel, so the 1200 chunks fill 40 x 30 exactly.
    for (int i = 0; i < 40 * 30; ++i)
        if (i % 7 == 0) stream.insert(stream.end(), {0xFF, uint8_t(i), uint8_t(i >> 3), uint8_t(i * 5), 255});
        else stream.push_back(uint8_t(0x80 | (i % 64)));
    const Bytes plain = QOIF(QOIF_Magic, 40, 30, 0, stream);
    int32_t pw, ph, w, h;
    uint8_t* expected = ReadQOIF(plain.data(), int32_t(plain.size()), &pw, &ph, false);
    ASSERT_NE(expected, nullptr);
    const Bytes packed = Packed(plain, 40, 30);
    uint8_t* pixels = ReadQOIF(packed.data(), int32_t(packed.size()), &w, &h, false);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    EXPECT_EQ(memcmp(pixels, expected, size_t(40) * 30 * 4), 0);
    FreeQOIF(pixels);
    FreeQOIF(expected);
    EXPECT_TRUE(console.lines.empty());
}

TEST_F(QOIFDecode, DamagedImagesFail)
{
    // 0x4F is a run of 16, which just fills 4 x 4, so the image is valid until a case damages it.
    const Bytes plain = QOIF(QOIF_Magic, 4, 4, 0, {0x4F});
    Bytes brokenStream = Packed(plain, 4, 4);
    brokenStream[brokenStream.size() / 2 + 6] ^= 0xFF;
    Bytes notQOIF = plain;
    notQOIF[0] = 'x';
    struct Case
    {
        const char* name;
        Bytes data;
        // Short data, a wrong magic and a zero width are refused silently; the other failures
        // print a line.
        bool message;
    };
    // The stream cases run out of bytes: 0x40 0x80 gives 2 of 16 pixels, and 0x61 lacks the second
    // byte of its run. For 16000 x 4000, one long run yields at most 8224 of 64 million pixels.
    // The 2 x 8 image inside a 4 x 4 header also has 16 pixels, so the pixel count alone would not
    // show the mismatch.
    const Case cases[] = {
        {"eleven bytes", Bytes(plain.begin(), plain.begin() + 11), false},
        {"wrong magic", QOIF(0x66696F71, 4, 4, 0, {0x4F}), false},
        {"zero width", QOIF(QOIF_Magic, 0, 4, 0, {0x4F}), false},
        {"stream ends inside a chunk", QOIF(QOIF_Magic, 4, 4, 0, {0x40, 0xFF, 1, 2}), true},
        {"stream ends between chunks", QOIF(QOIF_Magic, 4, 4, 0, {0x40, 0x80}), true},
        {"stream ends inside a long run", QOIF(QOIF_Magic, 40, 4, 0, {0x40, 0x61}), true},
        {"size no stream can cover", QOIF(QOIF_Magic, 16000, 4000, 0, {0x7F, 0xFF}), true},
        {"packed: size stated too small", Packed(plain, 4, 4, int64_t(plain.size()) - 1), true},
        {"packed: size stated too large", Packed(plain, 4, 4, int64_t(plain.size()) + 1), true},
        {"packed: size past any image", Packed(plain, 4, 4, 0xFFFFFFF0), true},
        {"packed: broken stream", brokenStream, true},
        {"packed: not a plain image inside", Packed(notQOIF, 4, 4), true},
        {"packed: other size inside", Packed(QOIF(QOIF_Magic, 2, 8, 0, {0x4F}), 4, 4), true},
        {"packed: no stream", QOIF(QOIF_PackedMagic, 4, 4, 13, {}), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Without this, a message from an earlier case could satisfy the check for this one.
        console.lines.clear();
        // Starting at 1 makes the expected -1 proof that the failing call wrote the width.
        int32_t w = 1, h = 1;
        const Bytes exact(c.data); // no spare capacity: a read past the end is a sanitizer report
        EXPECT_EQ(ReadQOIF(exact.data(), int32_t(exact.size()), &w, &h, false), nullptr);
        EXPECT_EQ(w, -1);
        EXPECT_EQ(Printed("ReadQOIF :: a QOIF error occured"), c.message);
    }
    int32_t w = 0, h = 0;
    // Width and height end within the first eight bytes, so eight are enough here although eleven
    // are too few for a decode.
    EXPECT_TRUE(QOIF_GetSize(plain.data(), 8, &w, &h));
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 4);
    EXPECT_FALSE(QOIF_GetSize(plain.data(), 7, &w, &h)) << "the size lies past the data";
}
} // namespace
