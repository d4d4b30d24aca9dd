// Image files made for the codec tests and benchmarks, with no test framework:
// a deterministic byte pattern, PNG through libpng's writer, JPEG through
// libjpeg's, GIF byte by byte with a plain LZW coder that sends a clear code
// before every index, QOIF and its bzip2 form.
#pragma once
#include "Files/Graphics/QOIF_Main.h"

#include <algorithm>
#include <array>
#include <bzlib.h>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <png.h>
#include <vector>

namespace CodecTest
{
using Bytes = std::vector<uint8_t>;

// A reproducible mix of smooth gradients and noise, so encoders pick varied
// filters and prediction modes.
inline Bytes Pattern(size_t size, uint32_t seed)
{
    // The multiplier is odd and 1 is added, so seed 0 starts the generator at 1; a state of zero
    // would stay zero under the shifts below.
    Bytes out(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i)
    {
        // The state advances on gradient bytes too, so the noise at a position depends on the seed
        // and index alone, and a shorter pattern is a prefix of a longer one.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        // Runs of 97 bytes: indices 0 to 96 are noise, 97 to 290 a ramp, then noise again from
        // 291. At i = 97 the ramp gives 679 + 1 = 680, stored as 168.
        out[i] = (i / 97) % 3 == 0 ? uint8_t(x) : uint8_t(i * 7 + (i >> 6));
    }
    return out;
}

// An 8-bit palette spec needs a paletteSize above zero, because WritePNG takes each index modulo
// that count.
struct PNGSpec
{
    int colourType;
    int bitDepth;
    bool interlaced = false;
    int paletteSize = 0; // entries, for colour type 3
    int transCount = 0;  // tRNS entries for colour type 3; any count gives grey and RGB a tRNS colour
};

// A PNG of spec's layout from packed rows (png_get_rowbytes bytes each, top
// first), with the palette and tRNS entries given.
inline Bytes WritePNGRows(int width, int height, const PNGSpec& spec, const Bytes& rows,
                          const std::vector<png_color>& palette, const Bytes& trans)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, including the png_error call below for short
    // input. The caller then gets an empty vector instead of a partial file.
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
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    // Grey and RGB take their tRNS colour from the first bytes of trans.
    png_color_16 transColour{0, trans.size() > 0 ? trans[0] : uint8_t(0), trans.size() > 1 ? trans[1] : uint8_t(0),
                             trans.size() > 2 ? trans[2] : uint8_t(0), trans.size() > 0 ? trans[0] : uint8_t(0)};
    // A palette image carries one alpha per entry and may give fewer than the palette holds; the
    // remaining entries are opaque. The other types name a single transparent colour instead.
    if (!trans.empty() && spec.colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_tRNS(png, info, trans.data(), int(trans.size()), nullptr);
    else if (!trans.empty())
        png_set_tRNS(png, info, nullptr, 0, &transColour);
    png_write_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    // The row pointers below are built without a bounds check, so short input has to leave through
    // the error path before they are used.
    if (rows.size() < rowBytes * height) png_error(png, "too few rows");
    std::vector<png_bytep> pointers(height);
    for (int y = 0; y < height; ++y) pointers[y] = const_cast<uint8_t*>(rows.data()) + rowBytes * y;
    // png_write_image runs the Adam7 passes itself, so interlaced and plain images both take full
    // rows in display order.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A width x height PNG of spec's layout with pattern samples (palette indices
// kept below the palette size).
inline Bytes WritePNG(int width, int height, const PNGSpec& spec, uint32_t seed)
{
    // Palette, samples and tRNS use different seed offsets, so they don't repeat one another's
    // bytes. A paletteSize of zero gives an empty palette and no PLTE chunk.
    const Bytes paletteBytes = Pattern(size_t(spec.paletteSize) * 3, seed + 99);
    std::vector<png_color> palette(spec.paletteSize);
    for (int i = 0; i < spec.paletteSize; ++i)
        palette[i] = {paletteBytes[i * 3], paletteBytes[i * 3 + 1], paletteBytes[i * 3 + 2]};
    // Samples per pixel, indexed by PNG colour type; the zeros stand at 1 and 5, which PNG does
    // not define.
    const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    // Rows are rounded up to whole bytes: 17 grey pixels of 2 bits are 34 bits, so 5 bytes.
    const size_t rowBytes = (size_t(width) * channels[spec.colourType] * spec.bitDepth + 7) / 8;
    Bytes rows = Pattern(rowBytes * height, seed);
    // At 8 bits each byte is one index, so the modulo works bytewise: with 40 entries, 205 becomes
    // 5. Narrower depths pack several indices into a byte.
    if (spec.colourType == PNG_COLOR_TYPE_PALETTE && spec.bitDepth == 8)
        for (uint8_t& b : rows) b = uint8_t(b % spec.paletteSize);
    return WritePNGRows(width, height, spec, rows, palette, Pattern(size_t(spec.transCount), seed + 7));
}

using Colour = std::array<uint8_t, 3>;

// A JPEG encoded by libjpeg with the given input colour space (CMYK included).
inline Bytes EncodeJPEG(int width, int height, int components, J_COLOR_SPACE space, const Bytes& samples, int quality)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    // The standard handler ends the process on a fatal error, so this function has no failure
    // result to check.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates one with malloc and enlarges it as needed. Destroying
    // the compressor does not release it, hence the separate free at the end.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // The defaults depend on in_color_space, which therefore has to be set first; quality comes
    // after, since this call resets the quantization tables.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height)
    {
        JSAMPROW row = const_cast<uint8_t*>(&samples[size_t(cinfo.next_scanline) * width * components]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The copy waits for jpeg_finish_compress, which flushes the last bytes and stores the final
    // buffer and size.
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    free(buffer);
    return out;
}

// The indices run in display order, top row first, even for an interlaced frame; BuildGIF reorders
// the rows. They must cover width * height entries.
struct GIFFrame
{
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<Colour> local; // empty: the global table
    std::vector<uint8_t> indices;
    int transparent = -1; // a graphics-control block when >= 0
    bool interlaced = false;
};

inline void Put16(Bytes& b, int v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }

// A colour table padded to a power of two (at least 2); its size field.
inline int PutTable(Bytes& b, std::vector<Colour> table)
{
    // Five colours need 3 bits: the table grows to 8 entries with black and the result is 2, as
    // GIF stores the exponent less one. The by-value parameter keeps the padding out of the
    // caller's table.
    int bits = 1;
    while ((1u << bits) < table.size()) ++bits;
    table.resize(size_t(1) << bits, Colour{0, 0, 0});
    for (const Colour& c : table) b.insert(b.end(), c.begin(), c.end());
    return bits - 1;
}

// A clear before each index keeps the decoder's dictionary from growing, so the code width stays
// fixed for the whole stream.
inline Bytes LZW(const std::vector<uint8_t>& indices)
{
    uint8_t top = 0;
    for (uint8_t i : indices) top = std::max(top, i);
    // GIF's smallest code size is 2, even for two colours. A highest index of 7 gives 3, so clear
    // is 8, end is 9 and codes are 4 bits wide.
    int minSize = 2;
    while ((1 << minSize) <= top) ++minSize;
    const int clear = 1 << minSize, codeBits = minSize + 1;
    Bytes packed;
    uint32_t acc = 0;
    int accBits = 0;
    // Codes are packed from the low bit up. For the single index 1 the 3-bit codes 4, 1, 5 make
    // 0x14C: byte 0x4C leaves here, and the last bit is flushed as 0x01 after the end code.
    auto put = [&](int code)
    {
        acc |= uint32_t(code) << accBits;
        accBits += codeBits;
        while (accBits >= 8) packed.push_back(uint8_t(acc)), acc >>= 8, accBits -= 8;
    };
    for (uint8_t i : indices) put(clear), put(i);
    put(clear + 1);
    if (accBits) packed.push_back(uint8_t(acc));
    Bytes out{uint8_t(minSize)};
    // The data is cut into sub-blocks led by a length byte, so 300 bytes become 255 and 45; the
    // zero length written afterwards ends the chain.
    for (size_t at = 0; at < packed.size(); at += 255)
    {
        const size_t n = std::min<size_t>(255, packed.size() - at);
        out.push_back(uint8_t(n));
        out.insert(out.end(), packed.begin() + long(at), packed.begin() + long(at + n));
    }
    out.push_back(0);
    return out;
}

inline Bytes BuildGIF(int width, int height, const std::vector<Colour>& global, const std::vector<GIFFrame>& frames)
{
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(b, width), Put16(b, height);
    const size_t packedAt = b.size();
    b.push_back(0), b.push_back(0), b.push_back(0);
    // PutTable may reallocate b. C++17 evaluates the right side of the assignment first, so
    // b[packedAt] refers to the storage as it is after the table was appended.
    if (!global.empty()) b[packedAt] = uint8_t(0x80 | 0x70 | PutTable(b, global));
    for (const GIFFrame& f : frames)
    {
        if (f.transparent >= 0)
            b.insert(b.end(), {0x21, 0xF9, 4, 1, 0, 0, uint8_t(f.transparent), 0});
        b.push_back(0x2C);
        Put16(b, f.left), Put16(b, f.top), Put16(b, f.width), Put16(b, f.height);
        const size_t flagsAt = b.size();
        b.push_back(f.interlaced ? 0x40 : 0);
        if (!f.local.empty()) b[flagsAt] |= uint8_t(0x80 | PutTable(b, f.local));
        std::vector<uint8_t> order;
        if (f.interlaced)
        {
            // Rows are stored in four passes: a frame 8 rows high goes out as 0, 4, 2, 6, 1, 3, 5,
            // 7.
            const int offset[4] = {0, 4, 2, 1}, jump[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = offset[pass]; y < f.height; y += jump[pass])
                    order.insert(order.end(), f.indices.begin() + y * f.width, f.indices.begin() + (y + 1) * f.width);
        }
        else order = f.indices;
        const Bytes data = LZW(order);
        b.insert(b.end(), data.begin(), data.end());
    }
    b.push_back(0x3B);
    return b;
}

inline std::vector<uint8_t> IndexPattern(int count, int modulo, uint32_t seed)
{
    Bytes p = Pattern(size_t(count), seed);
    for (uint8_t& v : p) v = uint8_t(v % modulo);
    return p;
}

inline std::vector<Colour> Table(int count, uint32_t seed)
{
    Bytes p = Pattern(size_t(count) * 3, seed);
    std::vector<Colour> t(static_cast<size_t>(count), Colour{});
    for (int i = 0; i < count; ++i) t[i] = {p[i * 3], p[i * 3 + 1], p[i * 3 + 2]};
    return t;
}

// The header is 12 little-endian bytes ahead of the stream. Width and height keep their low 16
// bits, and word8 sits at offset 8, where Packed states the unpacked size.
inline Bytes QOIF(uint32_t magic, int width, int height, uint32_t word8, const Bytes& stream)
{
    Bytes b = {uint8_t(magic), uint8_t(magic >> 8), uint8_t(magic >> 16), uint8_t(magic >> 24),
               uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8),
               uint8_t(word8), uint8_t(word8 >> 8), uint8_t(word8 >> 16), uint8_t(word8 >> 24)};
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

// statedSize lets a caller declare a length that differs from the real one; a negative value
// states the true length. A failed compression returns an empty vector.
inline Bytes Packed(const Bytes& plain, int width, int height, int64_t statedSize = -1)
{
    // bzip2 asks for the input size plus 1% and 600 bytes; this bound covers that for tiny inputs
    // too.
    std::vector<char> out(plain.size() * 2 + 600);
    unsigned int size = unsigned(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(reinterpret_cast<const char*>(plain.data())),
                                 unsigned(plain.size()), 9, 0, 0) != BZ_OK)
        return {};
    return QOIF(QOIF_PackedMagic, width, height, uint32_t(statedSize < 0 ? int64_t(plain.size()) : statedSize),
                Bytes(out.begin(), out.begin() + size));
}

// libjpeg's stdio source over a file: RGB rows.
inline Bytes DecodeJPEGFile(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f) return {};
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // Three bytes per pixel assume a file that libjpeg decodes to RGB, as it does by default for
    // YCbCr; a greyscale file would yield one.
    Bytes rgb(size_t(cinfo.output_width) * cinfo.output_height * 3);
    while (cinfo.output_scanline < cinfo.output_height)
    {
        JSAMPROW row = rgb.data() + size_t(cinfo.output_scanline) * cinfo.output_width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // libjpeg's stdio source leaves the stream open, so closing it falls to this function.
    fclose(f);
    return rgb;
}

} // namespace CodecTest
