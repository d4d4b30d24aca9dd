// CBitmap32, a plain 32-bit RGBA bitmap on the CPU: what sprite loading, sprite
// masks, strip saving and surface capture work on before a texture is made.
//
// Pixels are rows top to bottom, each a u32 with red in the low byte, then green,
// blue and alpha. valid is 0 for an empty or failed bitmap: every operation on
// one does nothing, and every size that is not positive or whose byte count
// (width x height x 4) does not fit an i32 gives one.
//
// Conversions from a TBitmap take formats 6 (24-bit) and 7 (32-bit). Background
// removal keys on the bottom-left pixel's colour, makes that colour transparent
// and bleeds the neighbours' colours into it (so filtering does not fringe);
// smoothing then thins the alpha next to transparent pixels.
#pragma once
#include <cstdint>

class IBitmap;
class TBitmap;

class CBitmap32
{
  public:
    // The pixel storage: the byte count and the pixels.
    struct Data
    {
        int32_t size;
        uint32_t* pixels;
    };

    CBitmap32() = default;
    CBitmap32(const CBitmap32& other);
    // The rectangle (x, y, width, height) of source; invalid unless it lies inside.
    CBitmap32(const CBitmap32* source, int32_t x, int32_t y, int32_t width, int32_t height);
    // This bitmap becomes the rectangle of source (which may be this bitmap
    // itself); false, and invalid, unless the rectangle lies inside.
    bool CopyRegion(const CBitmap32* source, int32_t x, int32_t y, int32_t width, int32_t height);
    // width x height (each at least 1) of colour with alpha 255.
    CBitmap32(int32_t width, int32_t height, uint32_t colour);
    virtual ~CBitmap32();
    CBitmap32& operator=(const CBitmap32&) = delete;

    // Each replaces this bitmap's contents. FromTBitmap32 keeps the alpha and takes
    // format 7 only; FromTBitmap gives an opaque result (formats 6 and 7, others
    // through a copy); FromTBitmapEx picks one of the two by keepAlpha.
    void FromTBitmap32(IBitmap* bitmap, bool removeBackground, bool smooth);
    void FromTBitmap(IBitmap* bitmap, bool removeBackground, bool smooth);
    void FromTBitmapEx(IBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha);

    // Alpha = min(alpha, mean of the mask's red, green, blue) over the common size.
    void ApplyAlphaMask(const CBitmap32* mask);
    // Nearest-neighbour; nothing for a size that is unchanged or not positive.
    void Resize(int32_t width, int32_t height);
    // The extent of pixels with non-zero alpha; all 0 when there is none.
    void GetOpaqueBounds(float* left, float* top, float* right, float* bottom) const;
    // A new 32-bit TBitmap with a copy of the pixels; null when invalid.
    TBitmap* ToTBitmap() const;

    void RemoveBackground();
    void BleedTransparent();
    void SmoothEdges();

    bool IsValid() const { return m_valid != 0; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    Data GetData() const { return {m_size, m_pixels}; }

  private:
    // Frees the pixels and makes the bitmap invalid and empty.
    void Clear();
    // Allocates width x height pixels (cleared); false (and invalid) when the size is refused.
    bool Allocate(int32_t width, int32_t height);
    void ConvertTBitmap(IBitmap* bitmap, bool removeBackground, bool smooth);
    // The TBitmap's rows, step bytes a pixel (red, green, blue first), alpha from the
    // fourth byte or 255; then the background removal and smoothing asked for.
    void ReadRows(IBitmap* bitmap, int32_t step, bool keepAlpha, bool removeBackground, bool smooth);
    void TakeOver(CBitmap32& other);

    uint8_t m_valid = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_size = 0;
    uint32_t* m_pixels = nullptr;
};
