// CBitmap32 (see the header).
#include "Files/Graphics/Graphics_Bitmap32.h"

#include "Files/Graphics/TBitmap.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace
{
// Owns one heap block of packed 32-bit pixels and keeps m_valid, the sizes and the pointer
// changing together. Storage is made in Allocate and released in Clear or the destructor; TakeOver
// moves it between bitmaps, which lets a result be built aside and swapped in when done.
// Conversions from a TBitmap all end in ReadRows, which copies the rows and then, if asked, runs
// RemoveBackground, BleedTransparent and SmoothEdges in that order. The edge steps work in place
// and read alpha 0 as transparent.
constexpr uint32_t RGB_MASK = 0x00FFFFFFu;

uint32_t AlphaOf(uint32_t p) { return p >> 24; }
} // namespace

// ---- construction --------------------------------------------------------------

void CBitmap32::Clear()
{
    // Also reached with no storage held, so m_pixels may be null here.
    MemMgr_Free(m_pixels);
    m_pixels = nullptr;
    m_valid = 0;
    m_width = m_height = m_size = 0;
}

bool CBitmap32::Allocate(int32_t width, int32_t height)
{
    // The old pixels go first, even when the new size is then refused, so a caller must not still
    // need them.
    Clear();
    if (width <= 0 || height <= 0) return false;
    // Compared in 64 bits before multiplying by 4, so m_size cannot overflow: 23170 x 23170 is
    // accepted, 23171 x 23171 is refused.
    if ((int64_t)width * height > INT32_MAX / 4) return false;
    int64_t bytes = (int64_t)width * height * 4;
    m_pixels = (uint32_t*)MemMgr_Alloc((size_t)bytes);
    if (!m_pixels) return false;
    m_valid = 1;
    m_width = width;
    m_height = height;
    m_size = (int32_t)bytes;
    return true;
}

// other must be a different bitmap: the first Clear would otherwise free the pixels about to be
// taken.
void CBitmap32::TakeOver(CBitmap32& other)
{
    Clear();
    m_valid = other.m_valid;
    m_width = other.m_width;
    m_height = other.m_height;
    m_size = other.m_size;
    m_pixels = other.m_pixels;
    // Dropped before other.Clear(), which would otherwise free the block this bitmap now owns.
    other.m_pixels = nullptr;
    other.Clear();
}

CBitmap32::CBitmap32(const CBitmap32& other)
{
    // A deep copy; an invalid source or a failed allocation leaves the new bitmap in its default
    // empty state.
    if (other.m_valid && Allocate(other.m_width, other.m_height)) memcpy(m_pixels, other.m_pixels, (size_t)m_size);
}

CBitmap32::CBitmap32(const CBitmap32* source, int32_t x, int32_t y, int32_t width, int32_t height)
{
    CopyRegion(source, x, y, width, height);
}

bool CBitmap32::CopyRegion(const CBitmap32* source, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // The sums are made in 64 bits so that a large x + width cannot wrap round and pass. A refused
    // rectangle also discards what this bitmap held.
    if (!source || !source->m_valid || x < 0 || y < 0 || width <= 0 || height <= 0 ||
        (int64_t)x + width > source->m_width || (int64_t)y + height > source->m_height)
    {
        Clear();
        return false;
    }
    if (source == this)
    {
        // Allocating would free the pixels being copied: go through a copy.
        CBitmap32 whole(*this);
        // whole is a different object, so this recurses only once; if copying it failed, it is
        // invalid and the inner call empties this bitmap.
        return CopyRegion(&whole, x, y, width, height);
    }
    if (!Allocate(width, height)) return false;
    for (int32_t row = 0; row < height; ++row)
        memcpy(m_pixels + (int64_t)row * width, source->m_pixels + (int64_t)(y + row) * source->m_width + x,
               (size_t)width * 4);
    return true;
}

CBitmap32::CBitmap32(int32_t width, int32_t height, uint32_t colour)
{
    // Sizes below 1 are raised to 1, so a request for 0 x 5 gives a 1 x 5 bitmap.
    if (!Allocate(std::max(width, 1), std::max(height, 1))) return;
    std::fill(m_pixels, m_pixels + (int64_t)m_width * m_height, colour | 0xFF000000u);
}

CBitmap32::~CBitmap32() { MemMgr_Free(m_pixels); }

// ---- from a TBitmap ------------------------------------------------------------

void CBitmap32::ReadRows(IBitmap* bitmap, int32_t step, bool keepAlpha, bool removeBackground, bool smooth)
{
    Clear();
    uint8_t* row = nullptr;
    int32_t pitch = 0;
    uint8_t* pixels = bitmap->Lock(0, &row, &pitch);
    int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
    if (pixels && Allocate(width, height))
        for (int32_t y = 0; y < height; ++y)
        {
            // Source rows are found by the locked pitch, which may differ from width x step, while
            // the destination rows are packed.
            const uint8_t* s = pixels + (int64_t)y * pitch;
            uint32_t* d = m_pixels + (int64_t)y * width;
            for (int32_t x = 0; x < width; ++x, s += step)
                d[x] = (uint32_t)s[0] | (uint32_t)s[1] << 8 | (uint32_t)s[2] << 16 |
                       (keepAlpha ? (uint32_t)s[3] << 24 : 0xFF000000u);
        }
    // Reached on failure too, so each Lock call is paired with an Unlock.
    bitmap->Unlock();
    if (!m_valid || !removeBackground) return;
    RemoveBackground();
    if (smooth) SmoothEdges();
}

void CBitmap32::FromTBitmap32(IBitmap* bitmap, bool removeBackground, bool smooth)
{
    Clear();
    if (bitmap && bitmap->GetPixelFormat() == TBITMAP_FORMAT_32BIT)
        ReadRows(bitmap, 4, true, removeBackground, smooth);
}

// Dereferences bitmap without a test; FromTBitmap checks for null before calling.
void CBitmap32::ConvertTBitmap(IBitmap* bitmap, bool removeBackground, bool smooth)
{
    Clear();
    int32_t format = bitmap->GetPixelFormat();
    if (format == TBITMAP_FORMAT_24BIT || format == TBITMAP_FORMAT_32BIT)
        ReadRows(bitmap, format == TBITMAP_FORMAT_24BIT ? 3 : 4, false, removeBackground, smooth);
}

void CBitmap32::FromTBitmap(IBitmap* bitmap, bool removeBackground, bool smooth)
{
    Clear();
    if (!bitmap) return;
    int32_t format = bitmap->GetPixelFormat();
    if (format == TBITMAP_FORMAT_24BIT || format == TBITMAP_FORMAT_32BIT)
    {
        ConvertTBitmap(bitmap, removeBackground, smooth);
        return;
    }
    // Other formats go through a TBitmap copy, and ConvertTBitmap looks at the copy's own format;
    // if that is neither 24-bit nor 32-bit, the result stays empty.
    TBitmap copy;
    copy.Assign(bitmap);
    ConvertTBitmap(&copy, removeBackground, smooth);
}

void CBitmap32::FromTBitmapEx(IBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha)
{
    CBitmap32 made;
    if (keepAlpha)
        made.FromTBitmap32(bitmap, removeBackground, smooth);
    else
        made.FromTBitmap(bitmap, removeBackground, smooth);
    // Taken over even when the conversion failed, so the old contents never remain.
    TakeOver(made);
}

// ---- operations ----------------------------------------------------------------

void CBitmap32::ApplyAlphaMask(const CBitmap32* mask)
{
    if (!m_valid || !mask || !mask->m_valid) return;
    int32_t w = std::min(m_width, mask->m_width), h = std::min(m_height, mask->m_height);
    for (int32_t y = 0; y < h; ++y)
    {
        uint32_t* d = m_pixels + (int64_t)y * m_width;
        const uint32_t* m = mask->m_pixels + (int64_t)y * mask->m_width;
        for (int32_t x = 0; x < w; ++x)
        {
            // The mask's own alpha is ignored. Mask colours 90, 120, 150 give level 120, so a
            // pixel with alpha 200 drops to 120 and one with alpha 50 keeps 50. Pixels beyond the
            // mask's size are left as they are.
            uint32_t level = ((m[x] & 0xFF) + (m[x] >> 8 & 0xFF) + (m[x] >> 16 & 0xFF)) / 3;
            uint32_t alpha = std::min(AlphaOf(d[x]), level);
            d[x] = (d[x] & RGB_MASK) | alpha << 24;
        }
    }
}

void CBitmap32::Resize(int32_t width, int32_t height)
{
    if (!m_valid || (width == m_width && height == m_height)) return;
    CBitmap32 resized;
    // A refused size leaves the original pixels in place.
    if (!resized.Allocate(width, height)) return;
    for (int32_t y = 0; y < height; ++y)
    {
        // The division rounds down before the multiplication by m_width, which picks a whole
        // source row: going from 2 rows to 4 reads rows 0, 0, 1, 1. As y < height, the row stays
        // below m_height.
        const uint32_t* s = m_pixels + (int64_t)m_height * y / height * m_width;
        uint32_t* d = resized.m_pixels + (int64_t)y * width;
        for (int32_t x = 0; x < width; ++x)
            d[x] = s[(int64_t)m_width * x / width];
    }
    TakeOver(resized);
}

void CBitmap32::GetOpaqueBounds(float* left, float* top, float* right, float* bottom) const
{
    // The bounds are inclusive: a lone pixel at (3, 5) gives 3, 5, 3, 5. A lone pixel at (0, 0)
    // therefore gives the same four zeros as an empty bitmap.
    int32_t l = INT32_MAX, t = INT32_MAX, r = -1, b = -1;
    if (m_valid)
        for (int32_t y = 0; y < m_height; ++y)
            for (int32_t x = 0; x < m_width; ++x)
                if (AlphaOf(m_pixels[(int64_t)y * m_width + x]))
                {
                    l = std::min(l, x);
                    r = std::max(r, x);
                    t = std::min(t, y);
                    b = std::max(b, y);
                }
    if (r < 0) l = t = r = b = 0;
    *left = (float)l;
    *top = (float)t;
    *right = (float)r;
    *bottom = (float)b;
}

// The caller owns the returned bitmap and must delete it. Null also comes back when the allocation
// or the lock fails.
TBitmap* CBitmap32::ToTBitmap() const
{
    if (!m_valid) return nullptr;
    TBitmap* bitmap = new (std::nothrow) TBitmap();
    if (!bitmap) return nullptr;
    bitmap->SetWidth(m_width);
    bitmap->SetHeight(m_height);
    bitmap->SetPixelFormat(TBITMAP_FORMAT_32BIT);
    uint8_t* row = nullptr;
    int32_t pitch = 0;
    uint8_t* pixels = bitmap->Lock(0, &row, &pitch);
    if (!pixels)
    {
        delete bitmap;
        return nullptr;
    }
    memcpy(pixels, m_pixels, (size_t)m_size);
    bitmap->Unlock();
    return bitmap;
}

// ---- background removal --------------------------------------------------------

void CBitmap32::RemoveBackground()
{
    if (!m_valid) return;
    // The first pixel of the last row, without its alpha. Writing key back therefore sets alpha 0,
    // and each pixel of that colour is cleared wherever it lies, not just those joined to the
    // corner.
    const uint32_t key = m_pixels[(int64_t)(m_height - 1) * m_width] & RGB_MASK;
    for (int64_t i = 0, n = (int64_t)m_width * m_height; i < n; ++i)
        if ((m_pixels[i] & RGB_MASK) == key) m_pixels[i] = key;
    BleedTransparent();
}

void CBitmap32::BleedTransparent()
{
    if (!m_valid) return;
    const int32_t w = m_width, h = m_height;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            uint32_t* p = m_pixels + (int64_t)y * w + x;
            if (AlphaOf(*p)) continue;
            // Left, right, above, below; pixels bled earlier keep alpha 0 and never serve.
            const uint32_t* from = nullptr;
            if (x > 0 && AlphaOf(p[-1]))
                from = p - 1;
            else if (x + 1 < w && AlphaOf(p[1]))
                from = p + 1;
            else if (y > 0 && AlphaOf(p[-w]))
                from = p - w;
            else if (y + 1 < h && AlphaOf(p[w]))
                from = p + w;
            // Only the colour is taken: beside 0xFF2040A0 a clear pixel becomes 0x002040A0. Pixels
            // with no visible neighbour on these four sides keep their colour.
            if (from) *p = *from & RGB_MASK;
        }
}

void CBitmap32::SmoothEdges()
{
    if (!m_valid) return;
    const int32_t w = m_width, h = m_height;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            if (AlphaOf(m_pixels[(int64_t)y * w + x])) continue;
            for (int32_t ny = std::max(y - 1, 0); ny <= std::min(y + 1, h - 1); ++ny)
                for (int32_t nx = std::max(x - 1, 0); nx <= std::min(x + 1, w - 1); ++nx)
                {
                    uint32_t& q = m_pixels[(int64_t)ny * w + nx];
                    // The loss adds up per transparent neighbour: an opaque pixel along a straight
                    // edge has three and ends at 255 - 96 = 159. The test stops alpha from
                    // wrapping, so 255 never falls below 31. An alpha that is a multiple of 32 can
                    // reach 0 and then counts as transparent if the scan has yet to reach it.
                    if (AlphaOf(q) >= 32) q -= 32u << 24;
                }
        }
}
