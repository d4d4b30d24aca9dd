// The built-in image table (see the header): made once, when first read, kept for
// the process.
#include "Files/Graphics/Graphics_BuiltinImage.h"

#include "Files/Graphics/Graphics_Texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <png.h>
#include <vector>

namespace
{
// Serves images out of one block of bytes: a little-endian count, then a size and an offset from
// the block's start for each entry, then the entries' data. BuiltinImage_Init either adopts a
// table from the caller or asks for the built one, which Table() makes on the first read. Until
// Init has run there is no table and the count is 0. Lookups return pointers into the block, so it
// has to stay in place while they are used.
constexpr int32_t kEntries = 17;

const uint8_t* s_table = nullptr;
uint32_t s_span = 0; // the table's header plus the sum of its entry sizes
// Backs s_table when the built table is in use; resizing it after that would leave s_table and the
// pointers handed out dangling.
std::vector<uint8_t> s_own;

// Overwrites four bytes, lowest first; b must already reach at + 4.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

uint32_t Get32(const uint8_t* p)
{
    // Read byte by byte, so p needs no alignment. The top byte is made unsigned before the shift
    // to keep it out of an int's sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Coverage of particle shape k at (x, y) of a 64 x 64 image, 0..1.
float Shape(int k, float x, float y)
{
    // The centre falls between the middle pixels, and r reaches about 1 at the sides and 1.39 in
    // the corners. For shape 0, r < 0.05 means within 1.6 pixels, which keeps 12 of them.
    const float dx = x - 31.5f, dy = y - 31.5f, r = std::sqrt(dx * dx + dy * dy) / 32.0f;
    const float a = std::atan2(dy, dx);
    auto clamp = [](float v) { return std::min(1.0f, std::max(0.0f, v)); };
    switch (k)
    {
    case 0: return r < 0.05f ? 1.0f : 0.0f;                                      // pixel
    case 1: return r < 0.9f ? 1.0f : 0.0f;                                       // disk
    case 2: return std::fabs(dx) < 28 && std::fabs(dy) < 28 ? 1.0f : 0.0f;       // square
    case 3: return std::fabs(dy) < 3 && std::fabs(dx) < 30 ? 1.0f : 0.0f;        // line
    // The outline's radius swings between 0.1 and 0.9 five times a turn; the factor 8 spreads the
    // edge over 1/8 of the radius, about 4 pixels.
    case 4: return clamp((0.5f + 0.4f * std::cos(5 * a) - r) * 8);              // star
    case 5: return std::fabs(r - 0.8f) < 0.06f ? 1.0f : 0.0f;                   // circle
    case 6: return clamp(1.0f - std::fabs(r - 0.6f) * 5);                        // ring
    case 7: return clamp(1.0f - r * r);                                          // sphere
    case 8: return clamp(1.0f - r) * clamp(1.0f - r);                            // flare
    case 9: return clamp(1.0f - r * 3) + clamp(0.2f - std::fabs(dy) / 32) * clamp(1 - r); // spark
    case 10: return clamp((0.6f + 0.3f * std::sin(7 * a) - r) * 4);             // explosion
    case 11: return clamp(1.0f - r) * (0.6f + 0.4f * std::sin(x * 0.3f) * std::cos(y * 0.3f)); // cloud
    case 12: return clamp(0.8f - r) * 0.7f;                                      // smoke
    default: return clamp((0.3f + 0.5f * std::fabs(std::cos(3 * a)) - r) * 6); // snow
    }
}

std::vector<uint8_t> Raw(int32_t w, int32_t h, uint32_t (*pixel)(int, int, int), int k)
{
    // A 16-byte header, then 4 bytes a pixel: 64 x 64 takes 16400 bytes.
    std::vector<uint8_t> b(16 + (size_t)w * h * 4);
    memcpy(b.data(), "RAW ", 4);
    Put32(b, 4, (uint32_t)w);
    Put32(b, 8, (uint32_t)h);
    Put32(b, 12, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            Put32(b, 16 + ((size_t)y * w + x) * 4, pixel(k, x, y));
    return b;
}

uint32_t WhiteWithCoverage(int k, int x, int y)
{
    // The colour is white throughout and only alpha varies: a coverage of 0.5 rounds to 128 and
    // gives 0x80FFFFFF.
    const uint32_t a = (uint32_t)std::lround(Shape(k, (float)x, (float)y) * 255.0f);
    return (a << 24) | 0xFFFFFFu;
}

uint32_t OverlayPixel(int, int x, int y)
{
    // A plain panel: a grey frame around a dark body.
    const bool edge = x < 2 || y < 2 || x > 253 || y > 125;
    return edge ? 0xFFC0C0C0u : 0xE0302820u;
}

std::vector<uint8_t> Png(int32_t w, int32_t h)
{
    std::vector<uint8_t> rgba((size_t)w * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const uint32_t p = WhiteWithCoverage(8, x, y);
            memcpy(&rgba[((size_t)y * w + x) * 4], &p, 4);
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)w;
    image.height = (png_uint_32)h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer, libpng only reports the size needed; the second call writes the data. A
    // failure in either gives an empty vector, which becomes an entry of size 0.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) return {};
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

// The 17 entries are shape 0, then shapes 0 to 13, the overlay panel and the PNG, so shape k is
// entry k + 1. The pushes must add up to kEntries, which sizes the header and bounds the loop.
void BuildOwnTable()
{
    std::vector<std::vector<uint8_t>> entries;
    entries.push_back(Raw(64, 64, WhiteWithCoverage, 0));
    for (int k = 0; k < 14; ++k)
        entries.push_back(Raw(64, 64, WhiteWithCoverage, k));
    entries.push_back(Raw(256, 128, OverlayPixel, 0));
    entries.push_back(Png(64, 64));
    size_t at = 4 + 8 * kEntries;
    s_own.assign(at, 0);
    Put32(s_own, 0, kEntries);
    for (int i = 0; i < kEntries; ++i)
    {
        Put32(s_own, 4 + 8 * i, (uint32_t)entries[i].size());
        // Taken before the insert, so the current end is this entry's offset: 4 + 8 x 17 = 140 for
        // the first and 140 + 16400 = 16540 for the second.
        Put32(s_own, 8 + 8 * i, (uint32_t)s_own.size());
        s_own.insert(s_own.end(), entries[i].begin(), entries[i].end());
    }
}
} // namespace

namespace
{
bool s_ownWanted = false; // the runner's own table, made when first read

void UseTable(const uint8_t* table)
{
    // The table is kept by pointer, not copied, so a caller's table must outlive its use here.
    s_table = table;
    const uint32_t n = Get32(table);
    uint32_t sum = 4 + 8 * n;
    for (uint32_t i = 0; i < n; ++i)
        sum += Get32(table + 4 + 8 * i);
    s_span = sum;
}

const uint8_t* Table()
{
    if (!s_table && s_ownWanted)
    {
        if (s_own.empty()) BuildOwnTable();
        UseTable(s_own.data());
    }
    return s_table;
}
} // namespace

void BuiltinImage_Init(const uint8_t* table)
{
    s_table = nullptr;
    s_span = 0;
    // s_own is left alone, so going back to the built table later reuses it.
    s_ownWanted = !table;
    if (table) UseTable(table);
}

int32_t BuiltinImage_Count()
{
    const uint8_t* table = Table();
    return table ? (int32_t)Get32(table) : 0;
}

const uint8_t* BuiltinImage_Data(int32_t index, uint32_t* size)
{
    // The count call also makes the table when needed, so s_table is set below. On a bad index
    // *size is not written.
    if (index < 0 || index >= BuiltinImage_Count()) return nullptr;
    *size = Get32(s_table + 4 + 8 * index);
    return s_table + Get32(s_table + 8 + 8 * index);
}

CTexture* BuiltinImage_CreateTexture(int32_t index)
{
    uint32_t size = 0;
    const uint8_t* data = BuiltinImage_Data(index, &size);
    if (!data) return nullptr;
    return Graphics::CreateTextureFromFileData(data, size, nullptr, 6, false);
}

bool BuiltinImage_Contains(const void* p)
{
    // Does not make the table, so it answers false until one is in use. The byte just past the
    // last entry counts as outside.
    return s_table && (const uint8_t*)p >= s_table && (const uint8_t*)p < s_table + s_span;
}
