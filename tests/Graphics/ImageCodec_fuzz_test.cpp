// Mutated valid files through every decoder and header check: a fixed count of
// deterministic mutations (bit flips, interesting values, lying words, cuts,
// inserted and dropped bytes). Nothing may crash or trip a sanitizer, a failure
// reports -1 x -1, and a success returns a block of the size it reports.
// RUNNER_CODEC_FUZZ_COUNT raises the count per seed file and
// RUNNER_CODEC_FUZZ_SEED changes the mutations (scripts/fuzz sets both).
#include "Files/Graphics/ASTC_Main.h"
#include "Files/Graphics/DDS_Main.h"
#include "Files/Graphics/JPEG_Main.h"
#include "Files/Graphics/PNG_Main.h"
#include "Files/Graphics/QOIF_Main.h"
#include "Files/Graphics/Texture_Headers.h"
#include "Graphics/ImageCodecTestSupport.h"

#include <zlib.h>

namespace
{
using namespace CodecTest;

// One generator runs on through all seed files, so repeating a given input takes the same starting
// state and the same count per seed. The state must not be zero, or Next returns zero for good.
struct Mutator
{
    uint32_t state;
    uint32_t Next()
    {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return state;
    }
    // A bound of zero yields 0 without dividing by it and without advancing the state.
    uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }

    Bytes Mutate(Bytes b)
    {
        const int edits = 1 + int(Below(4));
        // One to four edits are made. A cut or an erase can empty the file, and the loop stops
        // then because the edits index into b.
        for (int e = 0; e < edits && !b.empty(); ++e)
        {
            const size_t at = Below(uint32_t(b.size()));
            switch (Below(7))
            {
            case 0: b[at] ^= uint8_t(1u << Below(8)); break;
            case 1:
            {
                static const uint8_t kValues[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE, 0x40, 0x10};
                b[at] = kValues[Below(8)];
                break;
            }
            case 2: // a lying little- or big-endian word
            {
                static const uint32_t kWords[] = {0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x10000, 0xFFFF, 16385, 8193};
                const uint32_t w = kWords[Below(8)];
                // The order is drawn anew for each byte, so the word can also come out mixed.
                // 16385 is 01 40 00 00 one way and 00 00 40 01 the other; near the end of the file
                // it is clipped.
                for (size_t i = 0; i < 4 && at + i < b.size(); ++i)
                    b[at + i] = uint8_t(Below(2) ? w >> (8 * i) : w >> (24 - 8 * i));
                break;
            }
            // The cut can fall at 0, which hands the decoders an empty file.
            case 3: b.resize(at); break;
            case 4: b.insert(b.begin() + long(at), uint8_t(Next())); break;
            case 5: b.erase(b.begin() + long(at)); break;
            default: b[at] = uint8_t(Next()); break;
            }
        }
        return b;
    }
};

// Rewrites the CRC of every whole chunk of a PNG, so a mutation reaches the
// decoder behind the checksum instead of stopping there.
void RepairPNGChecksums(Bytes& b)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Other formats, and PNGs whose signature was mutated, pass through unchanged.
    if (b.size() < 8 || memcmp(b.data(), kSignature, 8) != 0) return;
    // Twelve bytes are the smallest chunk: length, type and CRC around no data.
    for (size_t at = 8; at + 12 <= b.size();)
    {
        const uint32_t length = uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
        // The loop condition keeps this subtraction from wrapping. A chunk whose length runs past
        // the end has no CRC to rewrite and nothing can be located after it, so the walk stops.
        if (length > b.size() - at - 12) break;
        // A PNG CRC covers the type and the data but not the length, hence the start at +4 and the
        // 4 extra bytes. For a 13-byte IHDR at 8 the CRC lies at 29 and the next chunk at 33.
        const uint32_t crc = uint32_t(crc32(0, &b[at + 4], uInt(length + 4)));
        const size_t c = at + 8 + length;
        b[c] = uint8_t(crc >> 24), b[c + 1] = uint8_t(crc >> 16), b[c + 2] = uint8_t(crc >> 8), b[c + 3] = uint8_t(crc);
        at = c + 4;
    }
}

// Little-endian; the caller must have sized b to hold at + 4 bytes.
void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

std::vector<Bytes> Seeds()
{
    std::vector<Bytes> seeds;
    seeds.push_back(WritePNG(19, 13, {PNG_COLOR_TYPE_PALETTE, 8, false, 40, 9}, 1));
    seeds.push_back(WritePNG(9, 7, {PNG_COLOR_TYPE_RGBA, 16, true}, 2));
    seeds.push_back(WritePNG(17, 5, {PNG_COLOR_TYPE_GRAY, 2}, 3));
    seeds.push_back(WritePNG(6, 6, {PNG_COLOR_TYPE_GRAY_ALPHA, 8}, 4));
    seeds.push_back(EncodeJPEG(24, 17, 3, JCS_RGB, Pattern(24 * 17 * 3, 5), 70));
    seeds.push_back(EncodeJPEG(16, 8, 4, JCS_CMYK, Pattern(16 * 8 * 4, 6), 90));
    seeds.push_back(EncodeJPEG(9, 9, 1, JCS_GRAYSCALE, Pattern(81, 7), 50));
    // The 80 indices fill the 10 x 8 frame, which sits at (1, 1) inside the 12 x 10 canvas. Using
    // it twice makes the second frame draw over the first.
    GIFFrame frame{1, 1, 10, 8, Table(8, 8), IndexPattern(80, 8, 9), 3};
    frame.interlaced = true;
    seeds.push_back(BuildGIF(12, 10, Table(4, 10), {frame, frame}));
    Bytes stream = {0xFC, 7, 9, 0x40, 0x9E, 0xCF, 0x87, 0xE8, 0x3C, 0x3F, 0xFF, 1, 2, 3, 4, 0x3F, 0x62, 0x10};
    const Bytes plain = QOIF(QOIF_Magic, 30, 20, 0, stream);
    seeds.push_back(plain);
    seeds.push_back(Packed(plain, 30, 20));
    // A 128-byte header, magic included, then 256 bytes: 16 x 16 pixels in 4 x 4 blocks are 16
    // blocks of 16 bytes.
    Bytes dds(128 + 256);
    memcpy(dds.data(), "DDS ", 4);
    Put32(dds, 4, 124), Put32(dds, 12, 16), Put32(dds, 16, 16), Put32(dds, 28, 1);
    Put32(dds, 32, 4), Put32(dds, 36, 4), Put32(dds, 76, 32), Put32(dds, 80, 4), Put32(dds, 84, 0xFFFFFFFF);
    seeds.push_back(dds);
    // The forms only the pixel decode reads: DXT1 blocks and 24-bit RGB texels.
    Bytes dxt1 = dds;
    Put32(dxt1, 80, 4), Put32(dxt1, 84, 0x31545844);
    // DXT1 blocks take 8 bytes, so the same 16 blocks need half the payload.
    dxt1.resize(128 + 128);
    seeds.push_back(dxt1);
    Bytes rgb = dds;
    // The image shrinks to 4 x 4 so that 24-bit texels fill exactly 48 bytes; the three masks
    // place red, green and blue.
    Put32(rgb, 12, 4), Put32(rgb, 16, 4), Put32(rgb, 80, 0x40), Put32(rgb, 84, 0), Put32(rgb, 88, 24);
    Put32(rgb, 92, 0xFF0000), Put32(rgb, 96, 0xFF00), Put32(rgb, 100, 0xFF);
    rgb.resize(128 + 48);
    seeds.push_back(rgb);
    Bytes raw(16 + 4 * 3 * 4);
    memcpy(raw.data(), "RAW ", 4);
    Put32(raw, 4, 4), Put32(raw, 8, 3), Put32(raw, 12, 0);
    seeds.push_back(raw);
    Bytes astc = {0x13, 0xAB, 0xA1, 0x5C, 4, 4, 1, 8, 0, 0, 8, 0, 0, 1, 0, 0};
    // Four 4 x 4 blocks of 16 bytes cover the 8 x 8 image.
    astc.resize(16 + 64);
    seeds.push_back(astc);
    Bytes pvr(52 + 32);
    Put32(pvr, 4, 8), Put32(pvr, 8, 8);
    memcpy(&pvr[44], "PVR!", 4);
    seeds.push_back(pvr);
    return seeds;
}

// decode and release must belong together, since each decoder's block goes back through its own
// free function. A null result counts as a proper refusal and ends the check.
template <typename Decode, typename Free>
void CheckDecode(const Bytes& input, Decode decode, Free release)
{
    int32_t w = 123, h = 456;
    uint8_t* pixels = decode(input.data(), int32_t(input.size()), &w, &h);
    if (!pixels) return;
    ASSERT_TRUE(Image_SizeAcceptable(w, h)) << w << " x " << h;
    // Every byte of the reported size is there (ASan checks the reads).
    uint32_t sum = 0;
    // Stepping by 61 samples the block cheaply while still touching all four channel positions, as
    // 61 leaves 1 when divided by 4. The size_t cast widens the product before it can overflow an
    // int.
    for (size_t i = 0; i < size_t(w) * h * 4; i += 61) sum += pixels[i];
    (void)sum;
    release(pixels);
}

// Each input goes to all the decoders, whatever its format, so their handling of foreign data is
// exercised as well.
void Exercise(const Bytes& in)
{
    CheckDecode(in, [](const uint8_t* d, int32_t n, int32_t* w, int32_t* h) { return ReadPNGFile(d, n, w, h, true); },
                FreePNGFile);
    CheckDecode(in, [](const uint8_t* d, int32_t n, int32_t* w, int32_t* h) { return ReadJPEG(d, n, w, h, false); },
                FreeJPEG);
    CheckDecode(
        in, [](const uint8_t* d, int32_t n, int32_t* w, int32_t* h) { return ReadGIF(d, n, w, h, false, true); },
        FreeGIF);
    CheckDecode(in, [](const uint8_t* d, int32_t n, int32_t* w, int32_t* h) { return ReadQOIF(d, n, w, h, false); },
                FreeQOIF);
    CheckDecode(in, [](const uint8_t* d, int32_t n, int32_t* w, int32_t* h) { return DDS_DecodePixels(d, n, w, h); },
                [](void* p) { MemMgr_Free(p); });
    CheckDecode(in, [](const uint8_t* d, int32_t n, int32_t* w, int32_t* h) { return ASTC_DecodeFile(d, n, w, h); },
                [](void* p) { MemMgr_Free(p); });
    const int32_t n = int32_t(in.size());
    int32_t w, h, mips, format = 6, bw, bh, size;
    // The results of these size and info calls are ignored: the point is that they survive the
    // input.
    PNG_GetSize(in.data(), n, &w, &h);
    ImageInfo info;
    PNG_ReadTextureInfo(in.data(), n, &info);
    JPEG_GetSize(in.data(), n, &w, &h);
    GIF_GetSize(in.data(), n, &w, &h);
    QOIF_GetSize(in.data(), n, &w, &h);
    // The size check below divides by the block dimensions, so results with a block width of zero
    // are left out.
    if (DDS_ParseHeader(in.data(), n, &w, &h, &mips, &format, &bw, &bh) && bw)
    {
        uint8_t* payload = DDS_CopyPayload(in.data(), n, &size);
        ASSERT_NE(payload, nullptr);
        // The levels the header promised lie inside the copy.
        int64_t need = 0, lw = w, lh = h;
        // Levels halve rounding up, so a side stays at least 1. With 4 x 4 blocks a 16 x 16 image
        // needs 256 bytes, and 256 + 64 + 16 = 336 with three levels. Fewer than one level counts
        // as one.
        for (int32_t level = 0; level < (mips < 1 ? 1 : mips); ++level, lw = (lw + 1) / 2, lh = (lh + 1) / 2)
            need += ((lw + bw - 1) / bw) * ((lh + bh - 1) / bh) * 16;
        ASSERT_LE(need, size);
        DDS_FreePayload(payload);
    }
    RAWHeader raw;
    if (RAW_ParseHeader(in.data(), n, &raw))
    {
        // The sum is taken in 64 bits, so a huge offset and size cannot wrap around and pass the
        // comparison; the two checks below do the same.
        ASSERT_LE(int64_t(raw.dataOffset) + raw.dataSize, n);
    }
    ASTCHeader astc;
    if (ASTC_ParseHeader(in.data(), n, &astc))
    {
        ASSERT_LE(int64_t(astc.dataOffset) + astc.dataSize, n);
    }
    PVRHeader pvr;
    if (PVR_ParseHeader(in.data(), n, &pvr))
    {
        ASSERT_LE(int64_t(pvr.dataOffset) + pvr.dataSize, n);
    }
}

TEST(ImageCodecFuzz, MutatedFilesNeverCrashAnyDecoder)
{
    MemoryManager::Init();
    int perSeed = 250;
    // Text that is not a number reads as 0 and is raised to one mutation per seed.
    if (const char* count = getenv("RUNNER_CODEC_FUZZ_COUNT")) perSeed = std::max(1, atoi(count));
    const std::vector<Bytes> seeds = Seeds();
    // An empty entry would mean that an encoder failed, and Mutate would hand it back unchanged.
    for (const Bytes& s : seeds) ASSERT_FALSE(s.empty());
    // The decoders' messages and the JPEG library's errors stay quiet.
    const bool wasSilent = g_ConsoleOutput.silent;
    g_ConsoleOutput.silent = true;
    g_ErrorsTrapped = true;
    uint32_t seed = 0x9E3779B9u;
    // An unset variable and the value 0 both keep the default start. The odd multiplier gives
    // different 32-bit seeds different states.
    if (const char* text = getenv("RUNNER_CODEC_FUZZ_SEED")) seed ^= uint32_t(strtoul(text, nullptr, 10)) * 2654435761u;
    // The XOR can cancel to zero, a state the generator cannot leave, so 1 takes its place.
    Mutator m{seed ? seed : 1};
    for (size_t s = 0; s < seeds.size(); ++s)
    {
        Exercise(seeds[s]);
        for (int i = 0; i < perSeed; ++i)
        {
            Bytes input = m.Mutate(seeds[s]);
            // Three inputs in four get their checksums repaired; the rest keep them as mutated, so
            // the rejection of a bad CRC is tested too.
            if (m.Below(4)) RepairPNGChecksums(input);
            SCOPED_TRACE("seed " + std::to_string(s) + ", mutation " + std::to_string(i));
            Exercise(input);
            // A failed ASSERT returns from the helper it stands in, not from this test, so the
            // loop has to ask for it.
            if (HasFatalFailure()) break;
        }
    }
    // These flags are global, so they are put back for the tests that run afterwards in the same
    // process.
    g_ErrorsTrapped = false;
    g_ErrorRaised = false;
    g_ConsoleOutput.silent = wasSilent;
}
} // namespace
