// The font tests' reference: FreeType's own face over the same file, its
// glyph bitmaps rendered the way the glyph cache renders them, and a raster
// that composites them (white, or an SDF program's colours) over black the
// way the device blends.
#pragma once
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace fonttest
{
inline const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char* kMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

struct Face
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    Face(const char* path, float size)
    {
        if (FT_Init_FreeType(&library)) return;
        if (FT_New_Face(library, path, 0, &face)) return;
        FT_Set_Char_Size(face, 0, (FT_F26Dot6)(size * 64), 96, 96);
        FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    }
    ~Face()
    {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
    // A glyph rendered as the cache renders it: alpha rows, its top below the
    // line top, the horizontal bearing rounded up, the advance.
    struct Bitmap
    {
        int width = 0, rows = 0, top = 0, offset = 0, shift = 0;
        std::vector<uint8_t> alpha;
    };
    Bitmap Render(uint32_t character, int sdfSpread = 0)
    {
        Bitmap b;
        if (sdfSpread)
        {
            FT_Int spread = sdfSpread;
            FT_Property_Set(library, "bsdf", "spread", &spread);
        }
        if (FT_Load_Glyph(face, FT_Get_Char_Index(face, character), FT_LOAD_DEFAULT) ||
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL))
            return b;
        if (sdfSpread && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF)) return b;
        const FT_Bitmap& bm = face->glyph->bitmap;
        b.width = (int)bm.width;
        b.rows = (int)bm.rows;
        b.top = std::max(0, (int)((face->size->metrics.ascender - face->glyph->metrics.horiBearingY + 63) >> 6));
        b.offset = (int)((face->glyph->metrics.horiBearingX + 63) >> 6);
        b.shift = (int)((face->glyph->advance.x + 63) >> 6);
        for (int r = 0; r < b.rows; ++r)
            for (int c = 0; c < b.width; ++c)
                b.alpha.push_back(bm.buffer[r * bm.pitch + c]);
        return b;
    }
};

// An RGB raster over black, composited as the device blends (source alpha).
struct Raster
{
    int w, h;
    std::vector<float> rgb;
    Raster(int width, int height) : w(width), h(height), rgb((size_t)width * height * 3, 0.0f) {}
    void Blend(int x, int y, float r, float g, float b, float a)
    {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        float* p = &rgb[((size_t)y * w + x) * 3];
        p[0] = r * a + p[0] * (1 - a);
        p[1] = g * a + p[1] * (1 - a);
        p[2] = b * a + p[2] * (1 - a);
    }
    // Pixels whose channels differ by more than tolerance (0..255) from the frame.
    int Mismatches(const std::vector<uint8_t>& frame, int tolerance, std::string* first) const
    {
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                {
                    const int want = (int)std::lround(rgb[((size_t)y * w + x) * 3 + c] * 255.0f);
                    const int got = frame[((size_t)y * w + x) * 4 + c];
                    if (std::abs(want - got) > tolerance)
                    {
                        if (!n && first)
                            *first = std::to_string(x) + "," + std::to_string(y) + " channel " +
                                     std::to_string(c) + ": want " + std::to_string(want) + " got " +
                                     std::to_string(got);
                        ++n;
                        break;
                    }
                }
        return n;
    }
    int Lit() const
    {
        int n = 0;
        for (float v : rgb)
            n += v > 0.25f;
        return n;
    }
};

// A white glyph with its bitmap's top-left pixel at (x, y).
inline void PlaceWhite(Raster& raster, const Face::Bitmap& b, int x, int y)
{
    for (int r = 0; r < b.rows; ++r)
        for (int c = 0; c < b.width; ++c)
            raster.Blend(x + c, y + r, 1, 1, 1, b.alpha[(size_t)r * b.width + c] / 255.0f);
}
// The share of a pixel inside the SDF edge at threshold, the edge smoothed
// over w either side (the text programs' rule).
inline float SDFCover(float threshold, float distance, float w)
{
    return std::clamp((distance - (threshold - w)) / (2 * w), 0.0f, 1.0f);
}

// A white SDF glyph (spread pixels of distance around it) drawn at scale 1
// with its bitmap's top-left pixel at (x, y).
inline void PlaceWhiteSDF(Raster& raster, const Face::Bitmap& b, int x, int y, int spread)
{
    for (int r = 0; r < b.rows; ++r)
        for (int c = 0; c < b.width; ++c)
            raster.Blend(x + c, y + r, 1, 1, 1,
                         SDFCover(0.5f, b.alpha[(size_t)r * b.width + c] / 255.0f, 0.4f / spread));
}
} // namespace fonttest
