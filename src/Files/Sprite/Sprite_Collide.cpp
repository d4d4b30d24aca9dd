// CSprite's precise collision tests (see Sprite_Class.h).
//
// Every test reads mask bits through CSprite::MaskPixel. World points map to a
// sprite's local pixels by the instance's transform: dx = px - x, dy = py - y, then
// turned by -angle and divided by the scales, plus the origin. The normal forms
// sample pixel centres (i + 0.5) of the overlap; the compatibility forms sample
// integer grids with the instance position moved by -0.5.
//
// Index of this file
//   [SECTION] Mask pixels and the nine-slice mapping
//   [SECTION] Local mapping
//   [SECTION] Point, rectangle, ellipse, line
//   [SECTION] Sprite against sprite
#include "Files/Code/VM_Handlers.h"
#include "Files/Sprite/Sprite_Class.h"

#include <algorithm>
#include <cmath>

// [SECTION] Mask pixels and the nine-slice mapping -----------------------------------------------

namespace
{
// One axis of the nine-slice mapping: v local to the stretched image of size
// `size` at scale a, guides lo and hi, the tile mode of the slice. False: the
// point lies where nothing collides.
bool MapSliceAxis(float* v, float a, float size, float lo, float hi, int32_t band, int32_t mode)
{
    // Guides are source pixels, but v runs over 0 to size whatever the scale, so an edge slice
    // drawn at its own size takes lo / a of it. With size 32, guides 8 and 8 and a = 2, the slices
    // meet at 4 and 28: v = 3 gives pixel 6, v = 30 gives 28, and a stretched v = 16 stays 16.
    const float vLo = lo / a, vHi = size - hi / a;
    // When a small scale makes the edge slices overlap, vHi - vLo is negative and shifts the far
    // slice so that it still begins at its guide. With size 32, guides 8 and 8 and a = 0.4, vLo is
    // 20 and vHi 12, and v = 20 in band 2 gives 32 - 0.4 * 20 = 24, which is size - hi.
    if (band == 0)
        *v = a * *v;
    else if (band == 2)
        *v = size - a * (size - *v - std::min(vHi - vLo, 0.0f));
    else
    {
        const float m = size - hi - lo;
        if (mode == 0)
        {
            const float span = vHi - vLo;
            *v = lo + m * (span > 0 ? (*v - vLo) / span : 0.0f);
        }
        else
        {
            // Tiles are drawn at source size, so the distance into the middle is turned back into
            // unscaled pixels before it is compared with the tile length m.
            float d = (*v - vLo) * a;
            // A source middle of no size has nothing to tile: no middle at all.
            if (!(m > 0)) return false;
            // At a scale of 1 or less the middle is no longer than one tile, so d never reaches a
            // second one.
            if (a > 1)
            {
                // The quotient is bounded before the cast because converting a float outside the
                // int64 range is undefined.
                const float q = d / m;
                const int64_t n = q < 9.0e18f ? (int64_t)q : INT64_MAX;
                if (n >= 1)
                {
                    if (mode == 3) return false;
                    // Takes off the whole tiles passed; odd tiles run backwards in mirror mode.
                    // With size 32, guides 8 and 8 and a = 3, v = 12 gives d = 28 and n = 1,
                    // leaving 12: repeat reads pixel 20, mirror reads 8 + (16 - 12) = 12.
                    d -= (float)n * m;
                    if (mode == 2 && (n & 1)) d = m - d;
                }
            }
            *v = d + lo;
        }
    }
    return true;
}

// Sorts a local coordinate into the near slice (0), the middle (1) or the far slice (2). The near
// guide is tested first, so it wins where the two edge slices overlap, and MapSliceAxis relies on
// that choice.
int32_t Band(float v, float a, float size, float lo, float hi)
{
    if (v < lo / a) return 0;
    return v >= size - hi / a ? 2 : 1;
}

// Guards float to int32 casts, which are undefined out of range. NaN and infinities fail both
// comparisons together, so they are refused too.
inline bool FitsI32(float v)
{
    return v > -2147483648.0f && v < 2147483648.0f;
}
} // namespace

bool CSprite::MapNineSlice(const SpriteNineSliceView& ns, float* lx, float* ly, float sx, float sy) const
{
    // The local mapping has already divided by the signed scale, so a mirrored sprite needs just
    // the size of the scale here.
    const float ax = std::fabs(sx), ay = std::fabs(sy);
    // A zero scale has no area: nothing maps into it.
    if (!(ax > 0) || !(ay > 0)) return false;
    const float W = (float)m_width, H = (float)m_height;
    const float L = (float)ns.guides[0], T = (float)ns.guides[1], R = (float)ns.guides[2], B = (float)ns.guides[3];
    // Both bands are taken before any mapping, since MapSliceAxis overwrites the coordinates they
    // are judged by.
    const int32_t col = Band(*lx, ax, W, L, R), row = Band(*ly, ay, H, T, B);
    // Slices by (row, column): corners have no tile mode.
    int32_t slice = -1;
    // An edge slice uses its tile mode along one axis alone: MapSliceAxis ignores the mode outside
    // band 1. The top slice thus tiles in x and keeps y at source size, while the centre tiles in
    // both.
    if (col == 1 && row == 0)
        slice = 1;
    else if (col == 1 && row == 2)
        slice = 3;
    else if (row == 1)
        slice = col == 0 ? 0 : col == 2 ? 2 : 4;
    const int32_t mode = slice >= 0 ? ns.tileModes[slice] : 0;
    if (mode == 4) return false;
    // The axes map independently. When the second one fails, *lx has already been changed, so
    // callers must not use the coordinates after a false result.
    return MapSliceAxis(lx, ax, W, L, R, col, mode) && MapSliceAxis(ly, ay, H, T, B, row, mode);
}

bool CSprite::MaskPixel(const SpriteMask& mask, bool floorFlag, float lx, float ly, float sx, float sy) const
{
    // Missing bits answer solid before any box is looked at. Callers that need the sprite's
    // outline respected without a mask have to test it themselves.
    if (!mask.bits) return true;
    SpriteNineSliceView ns;
    // lx and ly are this method's own copies, so the mapping back to source pixels does not reach
    // the caller.
    if (GetNineSliceView(&ns) && ns.enabled && !MapNineSlice(ns, &lx, &ly, sx, sy)) return false;
    // Without the floor the cast below truncates towards zero, so -0.3 would become pixel 0
    // instead of -1. Callers passing false rely on coordinates that are known not to be negative,
    // or on a local box test first.
    if (floorFlag)
    {
        lx = std::floor(lx);
        ly = std::floor(ly);
    }
    if (!FitsI32(lx) || !FitsI32(ly)) return false;
    const int32_t xi = (int32_t)lx, yi = (int32_t)ly;
    // The current bounding box is applied as well as the mask's layout, because the box can have
    // been changed since the mask was built.
    if ((float)xi < m_bbox[0] || (float)xi > m_bbox[2] || (float)yi < m_bbox[1] || (float)yi > m_bbox[3])
        return false;
    // The bit in the layout the mask was built for; outside it the mask is clear.
    if (xi < mask.left || xi > mask.right || yi < mask.top || yi > mask.bottom) return false;
    // A box from 3 to 12 is 10 pixels wide and takes (10 + 7) / 8 = 2 bytes a row. Pixel x = 11 in
    // the third row has col 8 and row 2, so it is byte 2 * 2 + 1 = 5, bit 7. The 64-bit sums keep
    // extreme boxes from overflowing.
    const int64_t stride = ((int64_t)mask.right - mask.left + 1 + 7) / 8;
    const int64_t col = (int64_t)xi - mask.left, row = (int64_t)yi - mask.top;
    const int64_t byte = row * stride + col / 8;
    if (byte >= mask.size) return false;
    return (mask.bits[byte] >> (7 - (col & 7))) & 1;
}

// [SECTION] Local mapping ----------------------------------------------------------------------------

namespace
{
constexpr float kPi = 3.1415927f;

// A world point in a sprite's local pixels for an instance at (x, y).
struct LocalMap
{
    float x, y, sx, sy, ox, oy;
    float c = 1, s = 0;
    bool rotates = false;

    // Without rotation c and s stay 1 and 0 and Map skips them. The scales are not checked here: a
    // zero scale makes Map give infinities or NaN, which MaskPixel refuses once a mask has bits.
    LocalMap(const CSprite* sp, float x_, float y_, float sx_, float sy_, float angle, bool rotate)
        : x(x_), y(y_), sx(sx_), sy(sy_), ox((float)sp->m_xOrigin), oy((float)sp->m_yOrigin), rotates(rotate)
    {
        if (rotates)
        {
            c = std::cos(angle * -kPi / 180.0f);
            s = std::sin(angle * -kPi / 180.0f);
        }
    }
    void Map(float px, float py, float* lx, float* ly) const
    {
        // The turn is undone before the division, as the scales act along the sprite's own axes.
        // At angle 90, c is about 0 and s about -1, so a point 10 pixels above the instance (dy =
        // -10) lands 10 pixels right of the origin.
        const float dx = px - x, dy = py - y;
        if (rotates)
        {
            *lx = (c * dx + s * dy) / sx + ox;
            *ly = (c * dy - s * dx) / sy + oy;
        }
        else
        {
            *lx = dx / sx + ox;
            *ly = dy / sy + oy;
        }
    }
};

// The angle is not wrapped, so 360 counts as turned and goes through the sine and cosine. The
// integer forms for points, rectangles and ellipses use the fixed limit of Rotates1e4 instead.
inline bool RotatesEpsilon(float angle)
{
    return std::fabs((double)angle) > Math_Epsilon;
}
inline bool Rotates1e4(float angle)
{
    return std::fabs(angle) >= 0.0001f;
}

// The local box: the bounding box's pixels, or the whole image for a nine-slice.
bool InLocalBox(const CSprite* s, float lx, float ly)
{
    // A nine-slice maps points from anywhere in the stretched image to source pixels, so its
    // bounding box can be applied only after that mapping, in MaskPixel.
    SpriteNineSliceView ns;
    if (s->GetNineSliceView(&ns) && ns.enabled)
        return lx >= 0 && lx < (float)s->m_width && ly >= 0 && ly < (float)s->m_height;
    // The box is inclusive, so its last pixel reaches up to right + 1: a box of 0 to 31 accepts
    // 31.9 and refuses 32.
    return lx >= s->m_bbox[0] && lx < s->m_bbox[2] + 1 && ly >= s->m_bbox[1] && ly < s->m_bbox[3] + 1;
}

// Pixel-centre columns of [lo, hi]: i + 0.5 for i from floor(lo) while below
// ceil(hi), which (ceil(hi) being whole) is every i below ceil(hi).
struct CentreGrid
{
    int64_t first = 0, end = 0; // i in [first, end)
    CentreGrid(float lo, float hi)
    {
        // Bounds that do not fit leave first and end at 0, an empty range, so the test finds no
        // collision.
        if (!FitsI32(lo) || !FitsI32(hi)) return;
        // For 10.2 to 12.5 this gives i = 10, 11 and 12. The first centre can lie before lo: 10.8
        // also starts at 10, whose centre is 10.5.
        first = (int64_t)std::floor(lo);
        end = (int64_t)std::ceil(hi);
    }
};

// Integer grid trunc(lo) .. trunc(hi) inclusive.
struct IntGrid
{
    int64_t first = 0, last = -1;
    IntGrid(float lo, float hi)
    {
        // Bounds that do not fit keep last below first, so loops that include last do not run at
        // all.
        if (!FitsI32(lo) || !FitsI32(hi)) return;
        // Both ends count, so two boxes that merely share the coordinate 10 still get one column,
        // where CentreGrid gives none.
        first = (int64_t)lo;
        last = (int64_t)hi;
    }
};
} // namespace

// [SECTION] Point, rectangle, ellipse, line --------------------------------------------------------

bool CSprite::CollidePoint(int32_t frame, const float (&)[4], int32_t x, int32_t y, float sx, float sy, float angle,
                           float px, float py) const
{
    // Has to come before the mask is read, because a mask without bits would answer solid for a
    // sprite that has no frames.
    if (m_numFrames <= 0) return false;
    const LocalMap map(this, (float)x, (float)y, sx, sy, angle, Rotates1e4(angle));
    float lx, ly;
    map.Map(px, py, &lx, &ly);
    // The world box is not consulted, so without mask bits any point is a hit; a caller that wants
    // the box respected tests it first.
    return MaskPixel(GetMask(frame), true, lx, ly, sx, sy);
}

bool CSprite::CollidePointCompat(int32_t frame, const float (&)[4], int32_t x, int32_t y, int32_t px, int32_t py,
                                 float sx, float sy, float angle) const
{
    if (m_numFrames <= 0) return false;
    // The half-pixel shift puts whole points on pixel centres: with x = 100, origin 0 and scale 1,
    // px = 105 maps to 5.5 and floors to 5. Rounding errors from the turn then do not tip it into
    // a neighbour.
    const LocalMap map(this, (float)x - 0.5f, (float)y - 0.5f, sx, sy, angle, Rotates1e4(angle));
    float lx, ly;
    map.Map((float)px, (float)py, &lx, &ly);
    return MaskPixel(GetMask(frame), true, lx, ly, sx, sy);
}

bool CSprite::CollideRectangle(int32_t frame, const float (&box)[4], const float (&rect)[4], float x, float y,
                               float sx, float sy, float angle) const
{
    if (m_numFrames <= 0) return false;
    const SpriteMask mask = GetMask(frame);
    const CentreGrid cols(std::max(box[0], rect[0]), std::min(box[2], rect[2]));
    const CentreGrid rows(std::max(box[1], rect[1]), std::min(box[3], rect[3]));
    const LocalMap map(this, x, y, sx, sy, angle, RotatesEpsilon(angle));
    for (int64_t i = cols.first; i < cols.end; ++i)
    {
        const float px = (float)i + 0.5f;
        // The grid starts at a floor, so the first centre can lie outside the rectangle: a left
        // edge of 10.8 starts at 10.5, which is skipped.
        if (px < rect[0] || px > rect[2]) continue;
        for (int64_t j = rows.first; j < rows.end; ++j)
        {
            const float py = (float)j + 0.5f;
            if (py < rect[1] || py > rect[3]) continue;
            float lx, ly;
            map.Map(px, py, &lx, &ly);
            // The local box goes first for two reasons: MaskPixel truncates here, and a missing
            // mask would make the empty corners of a turned sprite's world box solid.
            if (InLocalBox(this, lx, ly) && MaskPixel(mask, false, lx, ly, sx, sy)) return true;
        }
    }
    return false;
}

bool CSprite::CollideRectangleCompat(int32_t frame, const float (&box)[4], int32_t x, int32_t y,
                                     const float (&rect)[4], float sx, float sy, float angle) const
{
    if (m_numFrames <= 0) return false;
    const SpriteMask mask = GetMask(frame);
    const IntGrid cols(std::max(box[0], rect[0]), std::min(box[2], rect[2]));
    const IntGrid rows(std::max(box[1], rect[1]), std::min(box[3], rect[3]));
    const bool unit = sx == 1 && sy == 1 && std::fabs(angle) < 0.0001f;
    const float x0 = (float)x - 0.5f, y0 = (float)y - 0.5f;
    const LocalMap map(this, x0, y0, sx, sy, angle, Rotates1e4(angle));
    for (int64_t i = cols.first; i <= cols.last; ++i)
        for (int64_t j = rows.first; j <= rows.last; ++j)
        {
            float lx, ly;
            if (unit)
            {
                // At scale 1 without a turn the result always ends in .5, which the cast in
                // MaskPixel cuts off, so neither the full mapping nor the floor is needed.
                lx = (float)i - x0 + (float)m_xOrigin;
                ly = (float)j - y0 + (float)m_yOrigin;
                if (MaskPixel(mask, false, lx, ly, 1, 1)) return true;
                continue;
            }
            map.Map((float)i, (float)j, &lx, &ly);
            if (MaskPixel(mask, true, lx, ly, sx, sy)) return true;
        }
    return false;
}

bool CSprite::CollideEllipse(int32_t frame, const float (&box)[4], int32_t x, int32_t y, const float (&rect)[4],
                             float sx, float sy, float angle) const
{
    if (m_numFrames <= 0) return false;
    const SpriteMask mask = GetMask(frame);
    // Centre and radii of the ellipse that fills rect; the loops visit only the part of rect that
    // overlaps the instance's world box.
    const float cx = (rect[0] + rect[2]) / 2, cy = (rect[1] + rect[3]) / 2;
    const float rx = (rect[2] - rect[0]) / 2, ry = (rect[3] - rect[1]) / 2;
    const IntGrid cols(std::max(box[0], rect[0]), std::min(box[2], rect[2]));
    const IntGrid rows(std::max(box[1], rect[1]), std::min(box[3], rect[3]));
    const bool unit = sx == 1 && sy == 1 && std::fabs(angle) < 0.0001f;
    const LocalMap map(this, (float)x - 0.5f, (float)y - 0.5f, sx, sy, angle, Rotates1e4(angle));
    for (int64_t i = cols.first; i <= cols.last; ++i)
        for (int64_t j = rows.first; j <= rows.last; ++j)
        {
            const float u = ((float)i - cx) / rx, v = ((float)j - cy) / ry;
            // Written as a negation so that NaN is skipped: an ellipse of no width divides 0 by 0
            // on its centre column and hits nothing. For a rect from 0 to 10, (2, 2) gives 0.36 +
            // 0.36 and is tested, while (1, 1) gives 1.28 and is skipped.
            if (!(u * u + v * v <= 1)) continue;
            float lx, ly;
            if (unit)
            {
                // All terms are whole numbers here, so no half pixel is added: i = 105 with x =
                // 100 and origin 0 reads pixel 5, the same one the shifted mapping finds.
                lx = (float)i + (float)m_xOrigin - (float)x;
                ly = (float)j + (float)m_yOrigin - (float)y;
                if (MaskPixel(mask, false, lx, ly, 1, 1)) return true;
                continue;
            }
            map.Map((float)i, (float)j, &lx, &ly);
            if (MaskPixel(mask, true, lx, ly, sx, sy)) return true;
        }
    return false;
}

namespace
{
// The walk along a segment's major axis: positions u from first while <= last, the
// other coordinate interpolated from the end point with the smaller major value.
struct SegmentWalk
{
    bool majorX;
    float u0, v0, slope; // the smaller end point, dv/du
    SegmentWalk(float x1, float y1, float x2, float y2, bool xMajor) : majorX(xMajor)
    {
        // a holds the major coordinates and b the minor ones. After the swap the walk runs
        // upwards: (10, 4) to (0, 0) along x starts at 0 with slope 0.4, so At(5) gives (5, 2).
        float a1 = xMajor ? x1 : y1, b1 = xMajor ? y1 : x1, a2 = xMajor ? x2 : y2, b2 = xMajor ? y2 : x2;
        if (a2 < a1)
        {
            std::swap(a1, a2);
            std::swap(b1, b2);
        }
        u0 = a1;
        v0 = b1;
        // A segment of no length along the major axis gets slope 0 instead of a division by zero.
        slope = a2 != a1 ? (b2 - b1) / (a2 - a1) : 0;
    }
    void At(float u, float* px, float* py) const
    {
        const float v = v0 + (u - u0) * slope;
        *px = majorX ? u : v;
        *py = majorX ? v : u;
    }
};
} // namespace

bool CSprite::CollideLine(int32_t frame, const float (&box)[4], float x, float y, float sx, float sy, float angle,
                          float x1, float y1, float x2, float y2) const
{
    if (m_numFrames <= 0) return false;
    const SpriteMask mask = GetMask(frame);
    if (!mask.bits) return true;
    if (x1 == x2 && y1 == y2)
    {
        // The point form takes a whole instance position, so the fraction of x and y is dropped,
        // and the range has to be checked before the casts.
        if (!FitsI32(x) || !FitsI32(y)) return false;
        return CollidePoint(frame, box, (int32_t)x, (int32_t)y, sx, sy, angle, x1, y1);
    }
    // Walking the longer axis keeps the slope within -1 to 1, so a step of one moves the other
    // coordinate by at most one and the walk leaves no wide gaps. Ties go to x.
    const bool majorX = std::fabs(x2 - x1) >= std::fabs(y2 - y1);
    const SegmentWalk walk(x1, y1, x2, y2, majorX);
    const float segLo = majorX ? std::min(x1, x2) : std::min(y1, y2);
    const float segHi = majorX ? std::max(x1, x2) : std::max(y1, y2);
    // The walk is clipped to the world box along the major axis only; samples beyond it on the
    // other axis are refused by the box test in MaskPixel.
    const float first = std::max(majorX ? box[0] : box[1], segLo);
    const float last = std::min(majorX ? box[2] : box[3], segHi);
    if (!FitsI32(first) || !FitsI32(last)) return false;
    const LocalMap map(this, x, y, sx, sy, angle, true);
    // Samples start at the clipped end and keep its fraction: 10.3 to 13 gives 2 steps, so 10.3,
    // 11.3 and 12.3 are read. An empty overlap gives -1 and the loop does not run.
    const int64_t steps = last >= first ? (int64_t)(last - first) : -1;
    for (int64_t k = 0; k <= steps; ++k)
    {
        float px, py, lx, ly;
        walk.At(first + (float)k, &px, &py);
        map.Map(px, py, &lx, &ly);
        if (MaskPixel(mask, true, lx, ly, sx, sy)) return true;
    }
    return false;
}

bool CSprite::CollideLineCompat(int32_t frame, const float (&box)[4], int32_t x, int32_t y, int32_t x1, int32_t y1,
                                int32_t x2, int32_t y2, float sx, float sy, float angle) const
{
    if (m_numFrames <= 0) return false;
    const SpriteMask mask = GetMask(frame);
    if (!mask.bits) return true;
    // Horizontal, vertical and single-point lines become a rectangle one pixel thick; the integer
    // grid includes both ends, so it still has a row or column to visit.
    if (x1 == x2 || y1 == y2)
    {
        const float rect[4] = {(float)std::min(x1, x2), (float)std::min(y1, y2), (float)std::max(x1, x2),
                               (float)std::max(y1, y2)};
        return CollideRectangleCompat(frame, box, x, y, rect, sx, sy, angle);
    }
    // The differences are taken in 64 bits, since two far apart int32 coordinates would overflow.
    const bool majorX = !(std::abs((int64_t)x2 - x1) < std::abs((int64_t)y2 - y1));
    const SegmentWalk walk((float)x1, (float)y1, (float)x2, (float)y2, majorX);
    const float boxLo = majorX ? box[0] : box[1], boxHi = majorX ? box[2] : box[3];
    if (!FitsI32(boxLo) || !FitsI32(boxHi)) return false;
    // Unlike CollideLine, the walk uses whole positions: the box edges are truncated and the later
    // start and earlier end are taken.
    const int64_t first = std::max((int64_t)boxLo, (int64_t)(majorX ? std::min(x1, x2) : std::min(y1, y2)));
    const int64_t last = std::min((int64_t)boxHi, (int64_t)(majorX ? std::max(x1, x2) : std::max(y1, y2)));
    const LocalMap map(this, (float)x - 0.5f, (float)y - 0.5f, sx, sy, angle, true);
    for (int64_t u = first; u <= last; ++u)
    {
        float px, py, lx, ly;
        walk.At((float)u, &px, &py);
        map.Map(px, py, &lx, &ly);
        if (MaskPixel(mask, true, lx, ly, sx, sy)) return true;
    }
    return false;
}

// [SECTION] Sprite against sprite --------------------------------------------------------------------

bool CSprite::CollideSprite(int32_t frameA, const float (&boxA)[4], const CSprite* b, int32_t frameB,
                            const float (&boxB)[4], float xA, float yA, float sxA, float syA, float angleA,
                            float xB, float yB, float sxB, float syB, float angleB) const
{
    // A zero scale covers no area and would divide by zero in Map. It is refused up front because
    // a missing mask would otherwise report a hit.
    if (sxA == 0 || syA == 0 || sxB == 0 || syB == 0 || !b || m_numFrames < 1 || b->m_numFrames < 1) return false;
    const SpriteMask maskA = GetMask(frameA), maskB = b->GetMask(frameB);
    const CentreGrid cols(std::max(boxA[0], boxB[0]), std::min(boxA[2], boxB[2]));
    const CentreGrid rows(std::max(boxA[1], boxB[1]), std::min(boxA[3], boxB[3]));
    const LocalMap mapA(this, xA, yA, sxA, syA, angleA, RotatesEpsilon(angleA));
    const LocalMap mapB(b, xB, yB, sxB, syB, angleB, RotatesEpsilon(angleB));
    for (int64_t i = cols.first; i < cols.end; ++i)
    {
        const float px = (float)i + 0.5f;
        for (int64_t j = rows.first; j < rows.end; ++j)
        {
            const float py = (float)j + 0.5f;
            float la, ma, lb, mb;
            mapA.Map(px, py, &la, &ma);
            // B is mapped only where A is solid, which spares the second mapping for most misses.
            // The local box keeps a sprite without a mask to its own turned rectangle.
            if (!InLocalBox(this, la, ma) || !MaskPixel(maskA, false, la, ma, sxA, syA)) continue;
            mapB.Map(px, py, &lb, &mb);
            if (InLocalBox(b, lb, mb) && b->MaskPixel(maskB, false, lb, mb, sxB, syB)) return true;
        }
    }
    return false;
}

bool CSprite::CollideSpriteCompat(int32_t frameA, const float (&boxA)[4], const CSprite* b, int32_t frameB,
                                  const float (&boxB)[4], float xA, float yA, float sxA, float syA, float angleA,
                                  float xB, float yB, float sxB, float syB, float angleB) const
{
    if (sxA == 0 || syA == 0 || sxB == 0 || syB == 0 || !b || m_numFrames < 1 || b->m_numFrames < 1) return false;
    const SpriteMask maskA = GetMask(frameA), maskB = b->GetMask(frameB);
    const IntGrid cols(std::max(boxA[0], boxB[0]), std::min(boxA[2], boxB[2]));
    const IntGrid rows(std::max(boxA[1], boxB[1]), std::min(boxA[3], boxB[3]));
    const float lo = (float)(1.0 - Math_Epsilon), hi = (float)(1.0 + Math_Epsilon);
    auto nearOne = [&](float v) { return v >= lo && v <= hi; };
    // One turned sprite puts both through the rotating path and the image check below, even if the
    // other has angle 0.
    const bool turned = RotatesEpsilon(angleA) || RotatesEpsilon(angleB);
    if (!turned && nearOne(sxA) && nearOne(syA) && nearOne(sxB) && nearOne(syB))
    {
        // With no turn and scales of about 1, positions are rounded to whole pixels and a plain
        // offset replaces the mapping: origin 16 at x = 100.4 gives -84, so column 90 reads pixel
        // 6. In the default rounding mode halves go to the even number, 10.5 to 10 and 11.5 to 12.
        const float dxA = (float)m_xOrigin - std::nearbyint(xA), dyA = (float)m_yOrigin - std::nearbyint(yA);
        const float dxB = (float)b->m_xOrigin - std::nearbyint(xB), dyB = (float)b->m_yOrigin - std::nearbyint(yB);
        for (int64_t i = cols.first; i <= cols.last; ++i)
            for (int64_t j = rows.first; j <= rows.last; ++j)
                if (MaskPixel(maskA, false, (float)i + dxA, (float)j + dyA, 1, 1) &&
                    b->MaskPixel(maskB, false, (float)i + dxB, (float)j + dyB, 1, 1))
                    return true;
        return false;
    }
    // A mirrored axis moves its instance back by one pixel before mapping.
    const float xa = sxA < 0 ? xA - 1 : xA, ya = syA < 0 ? yA - 1 : yA;
    // With scale -1, x = 100 and origin 0, the moved position 99 makes column 99 read pixel 0.
    // Unmoved, pixel 0 would fall on column 100, outside the mirrored image.
    const float xb = sxB < 0 ? xB - 1 : xB, yb = syB < 0 ? yB - 1 : yB;
    // These maps take the position without the half-pixel shift that the other integer forms
    // apply.
    const LocalMap mapA(this, xa, ya, sxA, syA, angleA, turned);
    const LocalMap mapB(b, xb, yb, sxB, syB, angleB, turned);
    auto inImage = [](const CSprite* s, float lx, float ly) {
        return lx >= 0 && lx < (float)s->m_width && ly >= 0 && ly < (float)s->m_height;
    };
    for (int64_t i = cols.first; i <= cols.last; ++i)
        for (int64_t j = rows.first; j <= rows.last; ++j)
        {
            float la, ma, lb, mb;
            mapA.Map((float)i, (float)j, &la, &ma);
            // MaskPixel truncates here, so a turned point at -0.5 would read as pixel 0, and a
            // missing mask would be solid in the empty corners of the world box. The check uses
            // the whole image; the bounding box follows in MaskPixel.
            if (turned && !inImage(this, la, ma)) continue;
            if (!MaskPixel(maskA, false, la, ma, sxA, syA)) continue;
            mapB.Map((float)i, (float)j, &lb, &mb);
            if (turned && !inImage(b, lb, mb)) continue;
            if (b->MaskPixel(maskB, false, lb, mb, sxB, syB)) return true;
        }
    return false;
}
