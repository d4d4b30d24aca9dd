// Image decode figures (MB/s of decoded RGBA through SetBytesProcessed; the
// "encoded" counter is the rate over the file's own bytes): a 1024 x 1024
// texture page as an RGBA PNG and as a palette PNG, both through ReadPNGFile,
// and as a JPEG through ReadJPEG. The page is sprite-like: gradients inside
// soft-edged shapes on a transparent field.
#include "Files/Graphics/JPEG_Main.h"
#include "Files/Graphics/PNG_Main.h"
#include "Graphics/ImageCodecFiles.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr int PAGE = 1024;
using CodecTest::Bytes;

// The page is an 8 x 8 grid of 128-pixel cells, each holding one disc. Colours are cut to 8 bits,
// so negative sums wrap: at x = 9 in the middle row of a cell, red is 2 - 55 = -53, stored as 203.
Bytes PagePixels()
{
    Bytes rgba(size_t(PAGE) * PAGE * 4);
    for (int y = 0; y < PAGE; ++y)
        for (int x = 0; x < PAGE; ++x)
        {
            uint8_t* p = &rgba[(size_t(y) * PAGE + x) * 4];
            // cx and cy run from -64 to 63 around the cell's centre, and d is the squared
            // distance, which avoids a square root.
            const int cx = x % 128 - 64, cy = y % 128 - 64, d = cx * cx + cy * cy;
            const bool inside = d < 56 * 56;
            p[0] = uint8_t(x / 4 + cx), p[1] = uint8_t(y / 4 + cy), p[2] = uint8_t((x ^ y) / 8);
            // Opaque up to radius 50, then a falling edge up to radius 56: d = 2503 gives 254 and
            // d = 3135 gives 44. Beyond that alpha is 0.
            p[3] = inside ? uint8_t(d > 50 * 50 ? 255 - (d - 2500) / 3 : 255) : 0;
            // Clearing the colour as well leaves long runs of zero bytes between the discs, and
            // black there once the JPEG path drops alpha.
            if (!inside) p[0] = p[1] = p[2] = 0;
        }
    return rgba;
}

Bytes EncodePNG(const Bytes& rgba, bool palette)
{
    if (!palette) return CodecTest::WritePNGRows(PAGE, PAGE, {PNG_COLOR_TYPE_RGBA, 8}, rgba, {}, {});
    // 256 entries: a 6 x 6 x 6 colour cube and 40 alpha steps of black.
    std::vector<png_color> colours(256);
    Bytes alpha(256);
    for (int i = 0; i < 256; ++i)
    {
        // The cube index is 36 * red + 6 * green + blue with six levels each, 51 apart, so entry
        // 215 is white (255, 255, 255).
        colours[i] = i < 216 ? png_color{uint8_t(i / 36 * 51), uint8_t(i / 6 % 6 * 51), uint8_t(i % 6 * 51)}
                             : png_color{0, 0, 0};
        alpha[i] = i < 216 ? 255 : uint8_t((i - 216) * 255 / 39);
    }
    Bytes indices(size_t(PAGE) * PAGE);
    for (size_t i = 0; i < indices.size(); ++i)
    {
        const uint8_t* p = &rgba[i * 4];
        // Pixels with alpha below 250 lose their colour and take a black entry: alpha 128 gives
        // 216 + 19 = 235, whose stored alpha is 124. The rest round down into the cube: (200, 100,
        // 50) gives 108 + 6 + 0 = 114, which decodes as (153, 51, 0).
        indices[i] = p[3] < 250 ? uint8_t(216 + p[3] * 39 / 255) : uint8_t(p[0] / 51 * 36 + p[1] / 51 * 6 + p[2] / 51);
    }
    return CodecTest::WritePNGRows(PAGE, PAGE, {PNG_COLOR_TYPE_PALETTE, 8}, indices, colours, alpha);
}

Bytes EncodeJPEG(const Bytes& rgba)
{
    Bytes rgb(size_t(PAGE) * PAGE * 3);
    for (size_t i = 0; i < size_t(PAGE) * PAGE; ++i)
        for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = rgba[i * 4 + c];
    return CodecTest::EncodeJPEG(PAGE, PAGE, 3, JCS_RGB, rgb, 90);
}

// The decode and release callables must belong together, since release frees exactly what decode
// returned. Both run inside the timed loop, so the figure includes the free.
template <typename Decode, typename Free>
void RunDecode(benchmark::State& state, const Bytes& file, Decode decode, Free release)
{
    MemoryManager::Init();
    for (auto _ : state)
    {
        int32_t w, h;
        uint8_t* pixels = decode(file, &w, &h);
        // w and h start unset; testing the pointer first means they are read only after a decode
        // that returned pixels.
        if (!pixels || w != PAGE || h != PAGE)
        {
            state.SkipWithError("decode failed");
            // The benchmark library needs the loop left at once after SkipWithError.
            break;
        }
        benchmark::DoNotOptimize(pixels[0]);
        release(pixels);
    }
    // One page decodes to 1024 * 1024 * 4 = 4,194,304 bytes, whatever the file's format, so the
    // three figures compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * PAGE * PAGE * 4);
    state.counters["encoded"] = benchmark::Counter(double(file.size()) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
    state.counters["file_KiB"] = double(file.size()) / 1024.0;
}

void BM_DecodePNGPage(benchmark::State& state)
{
    // The library may call this function several times while it settles the iteration count; the
    // static keeps the page from being built and encoded again.
    static const Bytes file = EncodePNG(PagePixels(), false);
    RunDecode(
        state, file,
        [](const Bytes& f, int32_t* w, int32_t* h) { return ReadPNGFile(f.data(), int32_t(f.size()), w, h, false); },
        FreePNGFile);
}
BENCHMARK(BM_DecodePNGPage)->Unit(benchmark::kMillisecond);

void BM_DecodePNGPalettePage(benchmark::State& state)
{
    static const Bytes file = EncodePNG(PagePixels(), true);
    RunDecode(
        state, file,
        [](const Bytes& f, int32_t* w, int32_t* h) { return ReadPNGFile(f.data(), int32_t(f.size()), w, h, false); },
        FreePNGFile);
}
BENCHMARK(BM_DecodePNGPalettePage)->Unit(benchmark::kMillisecond);

void BM_DecodeJPEGPage(benchmark::State& state)
{
    static const Bytes file = EncodeJPEG(PagePixels());
    RunDecode(
        state, file,
        [](const Bytes& f, int32_t* w, int32_t* h) { return ReadJPEG(f.data(), int32_t(f.size()), w, h, false); },
        FreeJPEG);
}
BENCHMARK(BM_DecodeJPEGPage)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
