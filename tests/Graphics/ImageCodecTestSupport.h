// The image codec tests' helpers: a scratch folder, whole-file reads and
// writes, running a reference tool, a deterministic byte pattern, PNG files
// written through libpng's writer, and a fixture that quiets the console and
// counts what it would have printed.
#pragma once
#include "Files/Code/Code_Error.h"
#include "Platform/MemoryManager.h"
#include "harness/ConsoleLines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <png.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace CodecTest
{
using Bytes = std::vector<uint8_t>;

inline std::filesystem::path ScratchDir()
{
    auto dir = std::filesystem::temp_directory_path() /
               ("runner_codecs_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    return dir;
}

inline Bytes ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs a shell command; true when it exits 0.
inline bool RunTool(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

inline bool HaveTool(const char* name) { return RunTool(std::string("command -v ") + name + " >/dev/null"); }

// A reproducible mix of smooth gradients and noise, so encoders pick varied
// filters and prediction modes.
inline Bytes Pattern(size_t size, uint32_t seed)
{
    Bytes out(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i)
    {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        out[i] = (i / 97) % 3 == 0 ? uint8_t(x) : uint8_t(i * 7 + (i >> 6));
    }
    return out;
}

struct PNGSpec
{
    int colourType;
    int bitDepth;
    bool interlaced = false;
    int paletteSize = 0; // entries, for colour type 3
    int transCount = 0;  // tRNS entries, for colour type 3
};

// A width x height PNG of spec's layout with pattern samples (palette indices
// kept below the palette size).
inline Bytes WritePNG(int width, int height, const PNGSpec& spec, uint32_t seed)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t n)
        {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, spec.bitDepth, spec.colourType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    Bytes paletteBytes = Pattern(size_t(spec.paletteSize) * 3, seed + 99);
    std::vector<png_color> palette(spec.paletteSize);
    for (int i = 0; i < spec.paletteSize; ++i)
        palette[i] = {paletteBytes[i * 3], paletteBytes[i * 3 + 1], paletteBytes[i * 3 + 2]};
    Bytes trans = Pattern(size_t(spec.transCount), seed + 7);
    if (spec.colourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette.data(), spec.paletteSize);
    if (spec.transCount) png_set_tRNS(png, info, trans.data(), spec.transCount, nullptr);
    png_write_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    Bytes pixels = Pattern(rowBytes * height, seed);
    if (spec.colourType == PNG_COLOR_TYPE_PALETTE && spec.bitDepth == 8)
        for (uint8_t& b : pixels) b = uint8_t(b % spec.paletteSize);
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; ++y) rows[y] = pixels.data() + rowBytes * y;
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Messages the decoders print are kept here instead of on standard output.
class Quiet : public ::testing::Test
{
  protected:
    void SetUp() override { MemoryManager::Init(); }
    void TearDown() override
    {
        g_ErrorsTrapped = false;
        g_ErrorRaised = false;
        Error_ResetForRestart();
    }
    bool Printed(const std::string& line) const
    {
        for (const std::string& l : console.lines)
            if (l == line) return true;
        return false;
    }
    testgame::ConsoleLines console;
};
} // namespace CodecTest
