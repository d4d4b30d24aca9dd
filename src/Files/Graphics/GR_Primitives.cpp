// The 2-D primitives (see the header).
#include "Files/Graphics/GR_Primitives.h"

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Support/Support_Colour.h"

#include <cmath>
#include <cstring>

// Turns 2-D shapes into points, lines, line strips and triangles, written straight into vertices
// reserved from the batch. The plain drawing calls take the current draw colour and mostly hand
// over to the coloured or core forms that build the vertices. All shapes share the current depth,
// the pixel offsets and a table of circle points. Script-built primitives take another path: they
// are collected in a buffer between GR_PrimitiveBegin and GR_PrimitiveEnd, and only the end call
// copies them to the batch.
float g_GR_PrimitiveOffsetX = 1.0f, g_GR_PrimitiveOffsetY = 1.0f;
// Scales the hundredth of a pixel that PlaceY and the rectangles add to y.
float g_GR_TargetNudge = 1.0f;

namespace
{
// Becomes the z of every vertex at the moment it is written, so a change affects later vertices
// only. GR_SetDepth keeps it within -16000 to 16000.
float s_depth = 0.0f;

// Points of a unit circle, n segments with n + 1 entries in use, so a loop can read entry i + 1 of
// the last segment without wrapping. It starts with 24 segments; GR_SetCirclePrecision rebuilds it
// with a multiple of 4 up to 64, which the 68 entries can hold.
struct CircleTable
{
    int32_t n = 0;
    float cosines[68], sines[68];
    CircleTable() { Build(24); }
    void Build(int32_t segments)
    {
        n = segments;
        const double turn = 6.283185307179586;
        for (int i = 0; i < n; ++i)
        {
            cosines[i] = (float)std::cos(turn * i / n);
            sines[i] = (float)std::sin(turn * i / n);
        }
        // The closing entry is the full turn's own rounded value.
        cosines[n] = (float)std::cos(turn);
        sines[n] = (float)std::sin(turn);
    }
};
CircleTable s_circle;

// Position and colour, the 16-byte plain layout. The field order must match the attribute offsets
// that program selection uses for that size.
struct V16
{
    float x, y, z;
    uint32_t colour;
};
// The 24-byte plain layout, which adds a texture coordinate at byte 16.
struct V24
{
    float x, y, z;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(V16) == 16 && sizeof(V24) == 24, "vertex layouts are packed");

// Null when the batch cannot supply the vertices; every caller must check before writing. Count
// must be exact, since all reserved vertices have to be filled in.
V16* Reserve16(int32_t kind, int32_t count)
{
    return (V16*)GR_Batch_Alloc(kind, Graphics::WhiteCTexture(), 16, count);
}
// The white texture lets shapes go through the textured programs and come out in their vertex
// colour.
V24* Reserve24(int32_t kind, int32_t count)
{
    return (V24*)GR_Batch_Alloc(kind, Graphics::WhiteCTexture(), 24, count);
}

float PlaceX(float x)
{
    return x + g_GR_PrimitiveOffsetX;
}
float PlaceY(float y)
{
    // The small extra shift in y has no counterpart in PlaceX.
    return y + g_GR_PrimitiveOffsetY + 0.01f * g_GR_TargetNudge;
}

void Put(V16* v, float x, float y, uint32_t colour)
{
    *v = V16{x, y, s_depth, colour};
}
void Put(V24* v, float x, float y, uint32_t colour)
{
    *v = V24{x, y, s_depth, colour, 0.0f, 0.0f};
}

// Takes the alpha from the top byte of the current draw colour, so colours passed by scripts
// follow the current draw alpha.
uint32_t WithDrawAlpha(uint32_t colour)
{
    return GR_ColourWithAlpha(colour, GR_GetDrawColour() >> 24);
}

// An outline runs through the centres of its filled form's edge pixels: each
// vertex half a pixel nearer the shape's centre on each axis (never past it).
// On the edge itself a line lights the pixels outside as often as those inside
// (an upright line on a pixel boundary lights the column to its left), so the
// outline would stand one pixel outside the box its fill covers.
float Inset(float v, float centre)
{
    // With the centre at 20, an edge at 10 moves to 10.5 and one at 30 to 29.5. An edge at 19.8
    // stops at 20, so a tiny shape collapses to its centre instead of turning inside out.
    return v < centre ? std::fmin(v + 0.5f, centre) : v > centre ? std::fmax(v - 0.5f, centre) : v;
}
} // namespace

float GR_ClampDepth(float depth)
{
    return depth < -16000.0f ? -16000.0f : depth > 16000.0f ? 16000.0f : depth;
}

void GR_SetDepth(float depth)
{
    s_depth = GR_ClampDepth(depth);
}

float GR_GetDepth()
{
    return s_depth;
}

void GR_DrawPoint(float x, float y)
{
    GR_DrawPointColour(GR_GetDrawColour(), x, y);
}

void GR_DrawPointColour(uint32_t colour, float x, float y)
{
    V16* v = Reserve16(1, 1);
    if (v) Put(v, PlaceX(x), PlaceY(y), WithDrawAlpha(colour));
}

void GR_DrawLine(float x1, float y1, float x2, float y2)
{
    uint32_t c = GR_GetDrawColour();
    GR_DrawLineColour(c, c, x1, y1, x2, y2);
}

void GR_DrawLineColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2)
{
    // Kind 2 is a line list: each pair of vertices is one separate line.
    V16* v = Reserve16(2, 2);
    if (!v) return;
    Put(&v[0], PlaceX(x1), PlaceY(y1), WithDrawAlpha(c1));
    Put(&v[1], PlaceX(x2), PlaceY(y2), WithDrawAlpha(c2));
}

void GR_DrawLineWidth(float x1, float y1, float x2, float y2, float width)
{
    uint32_t c = GR_GetDrawColour();
    GR_DrawLineWidthColour(c, c, x1, y1, x2, y2, width);
}

// Builds a quad from two triangles by moving both ends sideways by half the width. For a line from
// (0,0) to (10,0) with width 4, h is 2, ox is 0 and oy is 2, so the corners lie 2 above and 2
// below the line. The first colour belongs to the start, the second to the end.
void GR_DrawLineWidthColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2, float width)
{
    float dx = x2 - x1, dy = y2 - y1;
    float length = std::sqrt(dx * dx + dy * dy);
    // Written as a negation so that a NaN length is refused along with zero, which would be a
    // division by zero below.
    if (!(length > 0.0f)) return;
    float h = width / 2.0f;
    float ox = h * dy / length, oy = h * dx / length;
    float sx = PlaceX(x1), sy = PlaceY(y1), ex = PlaceX(x2), ey = PlaceY(y2);
    uint32_t a = WithDrawAlpha(c1), b = WithDrawAlpha(c2);
    V16* v = Reserve16(4, 6);
    if (!v) return;
    // The two triangles share the diagonal from this corner to the opposite one at the far end.
    Put(&v[0], sx - ox, sy + oy, a);
    Put(&v[1], ex - ox, ey + oy, b);
    Put(&v[2], ex + ox, ey - oy, b);
    Put(&v[3], ex + ox, ey - oy, b);
    Put(&v[4], sx + ox, sy - oy, a);
    Put(&v[5], sx - ox, sy + oy, a);
}

void GR_DrawRectangle(bool outline, float x1, float y1, float x2, float y2)
{
    uint32_t c = GR_GetDrawColour();
    GR_DrawRectangleColour(c, c, c, c, outline, x1, y1, x2, y2);
}

// The colours go to the top left, top right, bottom right and bottom left of the sorted box,
// whichever corners the caller named first.
void GR_DrawRectangleColour(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, bool outline, float x1,
                            float y1, float x2, float y2)
{
    const float X = g_GR_PrimitiveOffsetX, Y = g_GR_PrimitiveOffsetY;
    // The offset goes to the second corner only, so that its pixel is included: with an offset of
    // 1, x from 10 to 20 gives left 10 and right 21, covering columns 10 to 20.
    float left = std::fmin(x2 + X, x1), right = std::fmax(x2 + X, x1);
    float top = std::fmin(y2 + Y, y1), bottom = std::fmax(y2 + Y, y1);
    // An edge on a whole number is pushed slightly outwards, here from 21 to 21.01, so it does not
    // lie exactly on a pixel boundary.
    if (right == std::floor(right)) right += 0.01f * X;
    if (bottom == std::floor(bottom)) bottom += 0.01f * Y;
    // Top and bottom get the same shift, which leaves the height unchanged.
    top += 0.01f * g_GR_TargetNudge;
    bottom += 0.01f * g_GR_TargetNudge;
    uint32_t tl = WithDrawAlpha(c1), tr = WithDrawAlpha(c2), br = WithDrawAlpha(c3), bl = WithDrawAlpha(c4);
    if (!outline)
    {
        // Two triangles that share the diagonal from top left to bottom right.
        V24* v = Reserve24(4, 6);
        if (!v) return;
        Put(&v[0], left, top, tl);
        Put(&v[1], right, top, tr);
        Put(&v[2], right, bottom, br);
        Put(&v[3], right, bottom, br);
        Put(&v[4], left, bottom, bl);
        Put(&v[5], left, top, tl);
        return;
    }
    // The centre is taken from the adjusted edges, so all four sides move in by the same half
    // pixel: 10 and 21.01 become 10.5 and 20.51.
    const float cx = (left + right) / 2.0f, cy = (top + bottom) / 2.0f;
    left = Inset(left, cx);
    right = Inset(right, cx);
    top = Inset(top, cy);
    bottom = Inset(bottom, cy);
    // Five vertices close the strip, as the last repeats the first.
    V24* v = Reserve24(3, 5);
    if (!v) return;
    Put(&v[0], left, top, tl);
    Put(&v[1], right, top, tr);
    Put(&v[2], right, bottom, br);
    Put(&v[3], left, bottom, bl);
    Put(&v[4], left, top, tl);
    // Line strips may leave the last pixel out: the corners are drawn explicitly.
    V24* p = Reserve24(1, 4);
    // The strip is already in the batch at this point, so a failure here costs only the corner
    // points.
    if (!p) return;
    Put(&p[0], left, top, tl);
    Put(&p[1], right, top, tr);
    Put(&p[2], right, bottom, br);
    Put(&p[3], left, bottom, bl);
}

void GR_DrawTriangle(bool outline, float x1, float y1, float x2, float y2, float x3, float y3)
{
    uint32_t c = GR_GetDrawColour();
    GR_DrawTriangleColour(c, c, c, outline, x1, y1, x2, y2, x3, y3);
}

// Filled, it is one triangle of three vertices; as an outline, a line strip of four that returns
// to the first corner.
void GR_DrawTriangleColour(uint32_t c1, uint32_t c2, uint32_t c3, bool outline, float x1, float y1, float x2,
                           float y2, float x3, float y3)
{
    uint32_t a = WithDrawAlpha(c1), b = WithDrawAlpha(c2), c = WithDrawAlpha(c3);
    float px[3] = {PlaceX(x1), PlaceX(x2), PlaceX(x3)}, py[3] = {PlaceY(y1), PlaceY(y2), PlaceY(y3)};
    if (outline)
    {
        // A triangle has no box edges to go by, so the average of its corners serves as the centre
        // towards which each corner is moved.
        const float cx = (px[0] + px[1] + px[2]) / 3.0f, cy = (py[0] + py[1] + py[2]) / 3.0f;
        for (int i = 0; i < 3; ++i)
        {
            px[i] = Inset(px[i], cx);
            py[i] = Inset(py[i], cy);
        }
    }
    V24* v = Reserve24(outline ? 3 : 4, outline ? 4 : 3);
    if (!v) return;
    Put(&v[0], px[0], py[0], a);
    Put(&v[1], px[1], py[1], b);
    Put(&v[2], px[2], py[2], c);
    if (outline) Put(&v[3], px[0], py[0], a);
}

// Limits the count to 4 to 64 and rounds it down to a multiple of 4, so 30 becomes 28. The rounded
// rectangle needs that, because it cuts the table into four equal quarters. The upper limit also
// keeps the fixed-size arrays there and in the table large enough.
void GR_SetCirclePrecision(int32_t n)
{
    if (n < 5) n = 4;
    if (n > 64) n = 64;
    s_circle.Build(n & ~3);
}

int32_t GR_GetCirclePrecision()
{
    return s_circle.n;
}

void GR_DrawCircle(bool outline, float x, float y, float r)
{
    uint32_t c = GR_GetDrawColour();
    // The draw colour already carries its own alpha, so it goes to the core form unchanged; the
    // coloured form below has to put it in first.
    GR_DrawEllipseCore(c, c, outline, x - r, y - r, x + r, y + r);
}

void GR_DrawCircleColour(uint32_t centre, uint32_t edge, bool outline, float x, float y, float r)
{
    GR_DrawEllipseCore(WithDrawAlpha(centre), WithDrawAlpha(edge), outline, x - r, y - r, x + r, y + r);
}

void GR_DrawEllipse(bool outline, float x1, float y1, float x2, float y2)
{
    uint32_t c = GR_GetDrawColour();
    GR_DrawEllipseCore(c, c, outline, x1, y1, x2, y2);
}

void GR_DrawEllipseColour(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2,
                          float y2)
{
    GR_DrawEllipseCore(WithDrawAlpha(centre), WithDrawAlpha(edge), outline, x1, y1, x2, y2);
}

// Uses both colours exactly as given, so callers must have set the alpha already. The filled form
// is a ring of triangles around the centre, shaded from the centre colour to the edge colour; the
// outline uses the edge colour alone.
void GR_DrawEllipseCore(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2)
{
    // Both corners move by the same offset, so an ellipse is shifted, not enlarged as a rectangle
    // is.
    x1 += g_GR_PrimitiveOffsetX;
    x2 += g_GR_PrimitiveOffsetX;
    y1 += g_GR_PrimitiveOffsetY;
    y2 += g_GR_PrimitiveOffsetY;
    const float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
    // The absolute values allow the corners to come in any order.
    const float rx = std::fabs(x2 - x1) / 2.0f, ry = std::fabs(y2 - y1) / 2.0f;
    const int32_t n = s_circle.n;
    const float* cs = s_circle.cosines;
    const float* sn = s_circle.sines;
    if (outline)
    {
        // One vertex more than there are segments, to close the ring.
        V24* v = Reserve24(3, n + 1);
        if (!v) return;
        for (int i = 0; i <= n; ++i)
            Put(&v[i], Inset(cx + rx * cs[i], cx), Inset(cy + ry * sn[i], cy), edge);
        return;
    }
    // A triangle list with three vertices per segment, 72 for the default 24 segments. Segment i
    // reads table entries i and i + 1.
    V24* v = Reserve24(4, 3 * n);
    if (!v) return;
    for (int i = 0; i < n; ++i)
    {
        Put(&v[3 * i], cx, cy, centre);
        Put(&v[3 * i + 1], cx + rx * cs[i], cy + ry * sn[i], edge);
        Put(&v[3 * i + 2], cx + rx * cs[i + 1], cy + ry * sn[i + 1], edge);
    }
}

void GR_DrawRoundRect(bool outline, float x1, float y1, float x2, float y2, float rx, float ry)
{
    uint32_t c = GR_GetDrawColour();
    GR_DrawRoundRectColour(c, c, outline, x1, y1, x2, y2, rx, ry);
}

void GR_DrawRoundRectColour(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2,
                            float y2, float rx, float ry)
{
    // The corners are sorted before the whole-number test, so that the small push goes to the true
    // right and bottom edges.
    float left = std::fmin(x1, x2), top = std::fmin(y1, y2), right = std::fmax(x1, x2),
          bottom = std::fmax(y1, y2);
    if (right == std::floor(right)) right += 0.01f * g_GR_PrimitiveOffsetX;
    if (bottom == std::floor(bottom)) bottom += 0.01f * g_GR_PrimitiveOffsetY;
    GR_DrawRoundRectCore(WithDrawAlpha(centre), WithDrawAlpha(edge), outline, left, top, right, bottom, rx,
                         ry);
}

// Walks the outline as four quarter arcs, whose joins form the straight sides, and fills it as
// triangles around the centre. As in the ellipse core, the colours are used as given.
void GR_DrawRoundRectCore(uint32_t centre, uint32_t edge, bool outline, float left, float top, float right,
                          float bottom, float rx, float ry)
{
    left += g_GR_PrimitiveOffsetX;
    right += g_GR_PrimitiveOffsetX;
    top += g_GR_PrimitiveOffsetY;
    bottom += g_GR_PrimitiveOffsetY;
    const float w = std::fabs(right - left), h = std::fabs(bottom - top);
    // rx and ry are full corner widths, halved below. Limiting them to the box keeps ax and ay
    // from going negative, which would make the corners cross.
    rx = std::fmin(rx, w);
    ry = std::fmin(ry, h);
    const float cx = (left + right) / 2.0f, cy = (top + bottom) / 2.0f;
    // Distance from the box centre to a corner arc's centre. With w = 100 and rx = 20, ax is 40,
    // and the arc's reach of 10 ends exactly at the edge, 50 from the centre.
    const float ax = w / 2.0f - rx / 2.0f, ay = h / 2.0f - ry / 2.0f;
    // With 24 segments a quarter has 6 steps and so 7 points; four quarters and the closing point
    // make 29.
    const int32_t n = s_circle.n, q = n / 4;
    const float* cs = s_circle.cosines;
    const float* sn = s_circle.sines;
    // The arc points: four quarters, each with both its end angles, then the first again.
    float px[72], py[72]; // n + 5 points, n at most 64
    int32_t arcs = 0;
    // The corners follow the table's angle from 0 upwards, with y growing towards the bottom edge:
    // bottom right, bottom left, top left, top right. Another order would twist the shape.
    const float cornerX[4] = {cx + ax, cx - ax, cx - ax, cx + ax};
    const float cornerY[4] = {cy + ay, cy + ay, cy - ay, cy - ay};
    for (int k = 0; k < 4; ++k)
        for (int i = k * q; i <= (k + 1) * q; ++i, ++arcs)
        {
            px[arcs] = cornerX[k] + rx / 2.0f * cs[i];
            py[arcs] = cornerY[k] + ry / 2.0f * sn[i];
        }
    // Repeats the first point, so the strip closes and the last triangle has a second edge point.
    px[arcs] = px[0];
    py[arcs] = py[0];
    ++arcs;
    if (outline)
    {
        V24* v = Reserve24(3, arcs);
        if (!v) return;
        for (int i = 0; i < arcs; ++i)
            Put(&v[i], Inset(px[i], cx), Inset(py[i], cy), edge);
        return;
    }
    // Each pair of neighbouring points makes one triangle with the centre, so the straight sides
    // are filled as well.
    V24* v = Reserve24(4, 3 * (arcs - 1));
    if (!v) return;
    for (int i = 0; i + 1 < arcs; ++i)
    {
        Put(&v[3 * i], cx, cy, centre);
        Put(&v[3 * i + 1], px[i], py[i], edge);
        Put(&v[3 * i + 2], px[i + 1], py[i + 1], edge);
    }
}

// Draws the shaft first, then a filled triangle with its tip at the end point.
void GR_DrawArrow(float x1, float y1, float x2, float y2, float size)
{
    float dx = x2 - x1, dy = y2 - y1;
    float length = std::sqrt(dx * dx + dy * dy);
    // A zero or NaN length has no direction to point the head in.
    if (!(length > 0.0f)) return;
    GR_DrawLine(x1, y1, x2, y2);
    // The head is never longer than the shaft, so its base does not fall behind the start.
    float s = std::fmin(size, length);
    float bx = x2 - s * dx / length, by = y2 - s * dy / length;
    // The head's half width is a third of its length. From (0,0) to (30,0) with size 9 the base
    // lies at x = 21, with its corners 3 above and 3 below.
    float qx = s * dy / length / 3.0f, qy = s * dx / length / 3.0f;
    uint32_t c = GR_GetDrawColour();
    V24* v = Reserve24(4, 3);
    if (!v) return;
    Put(&v[0], PlaceX(bx - qx), PlaceY(by + qy), c);
    Put(&v[1], PlaceX(x2), PlaceY(y2), c);
    Put(&v[2], PlaceX(bx + qx), PlaceY(by - qy), c);
}

// Two triangles split the box along a diagonal, one for the top and left edges, one for the bottom
// and right. The rectangle drawn last covers all but a bevel of 2 pixels, so it must stay after
// them. A pressed button swaps the two shades.
void GR_DrawButton(float x1, float y1, float x2, float y2, bool up)
{
    uint32_t light = WithDrawAlpha(0xFFFFFF), dark = WithDrawAlpha(0x808080);
    uint32_t first = up ? light : dark, second = up ? dark : light;
    V24* v = Reserve24(4, 3);
    if (!v) return;
    Put(&v[0], PlaceX(x1), PlaceY(y1), first);
    Put(&v[1], PlaceX(x2), PlaceY(y1), first);
    Put(&v[2], PlaceX(x1), PlaceY(y2), first);
    v = Reserve24(4, 3);
    if (!v) return;
    Put(&v[0], PlaceX(x1), PlaceY(y2), second);
    Put(&v[1], PlaceX(x2), PlaceY(y1), second);
    Put(&v[2], PlaceX(x2), PlaceY(y2), second);
    GR_DrawRectangle(false, x1 + 2.0f, y1 + 2.0f, x2 - 2.0f, y2 - 2.0f);
}

// Draws the background over the full box, then shrinks the box to the filled part and draws that
// in a colour mixed from the amount, a percentage.
void GR_DrawHealthbar(uint32_t back, uint32_t minColour, uint32_t midColour, uint32_t maxColour,
                      int32_t direction, bool showBack, bool showBorder, float x1, float y1, float x2,
                      float y2, double amount)
{
    if (showBack)
    {
        GR_DrawRectangleColour(back, back, back, back, false, x1, y1, x2, y2);
        // This border goes round the whole bar. A colour of 0 is black; the alpha is filled in by
        // the rectangle call.
        if (showBorder) GR_DrawRectangleColour(0, 0, 0, 0, true, x1, y1, x2, y2);
    }
    if (!(amount > 0.0)) return; // NaN counts as empty
    if (amount > 100.0) amount = 100.0;
    const float f = (float)(amount / 100.0);
    switch (direction)
    {
    // The bar stays attached to one side: right for 1, top for 2, bottom for 3, left for any other
    // value. By default, a box from 0 to 200 at 25 percent ends at x = 50.
    case 1: x1 = x2 - f * (x2 - x1); break;
    case 2: y2 = y1 + f * (y2 - y1); break;
    case 3: y1 = y2 - f * (y2 - y1); break;
    default: x2 = x1 + f * (x2 - x1); break;
    }
    // The colour runs in two halves that meet at 50: an amount of 25 merges minimum and middle
    // with factor 0.5, and 75 merges middle and maximum with factor 0.5.
    uint32_t c = amount > 50.0 ? Colour_Merge(midColour, maxColour, (float)((amount - 50.0) / 50.0))
                               : Colour_Merge(minColour, midColour, (float)(amount / 50.0));
    GR_DrawRectangleColour(c, c, c, c, false, x1, y1, x2, y2);
    // The coordinates now describe the filled part, so this border encloses only that.
    if (showBorder) GR_DrawRectangleColour(0, 0, 0, 0, true, x1, y1, x2, y2);
}

// =============================================================================
// [SECTION] script-built primitives
// =============================================================================

namespace
{
// Fixed capacity of the buffer; GR_PrimitiveVertex and its variants drop vertices beyond it.
constexpr int32_t kUserMaxVertices = 1001;

// The one primitive under construction. It lives apart from the batch, so other shapes drawn
// between begin and end do not mix with its vertices.
struct UserPrimitive
{
    int32_t kind = 0;
    // A texture page number, not a pointer; -1 draws untextured.
    int32_t page = -1;
    int32_t count = 0;
    V24 vertices[kUserMaxVertices];
};
UserPrimitive s_user;

// Stores the position as given, without the pixel offsets the other shapes add, and with the depth
// current at this call, so vertices of one primitive can differ in depth.
void UserVertex(float x, float y, uint32_t colour, float u, float v)
{
    if (s_user.count >= kUserMaxVertices) return;
    s_user.vertices[s_user.count++] = V24{x, y, s_depth, colour, u, v};
}

// Whole primitives the stored vertices make (strips and fans share vertices).
int32_t UserPrimitiveCount(int32_t kind, int32_t n)
{
    // Strips and fans with too few vertices give zero or a negative number, so callers must test
    // for less than 1. Five vertices make two lines in a list (kind 2), four in a strip (kind 3)
    // and one triangle in a list (kind 4).
    switch (kind)
    {
    case 1: return n;
    case 2: return n / 2;
    case 3: return n - 1;
    case 4: return n / 3;
    case 5:
    case 6: return n - 2;
    default: return 0;
    }
}
} // namespace

// Starts over: the vertices of an earlier primitive that was never ended are discarded.
void GR_PrimitiveBegin(int32_t kind, int64_t texture)
{
    s_user.kind = kind;
    s_user.count = 0;
    // Set to untextured first, so no path below can leave the page of an earlier primitive in
    // place.
    s_user.page = -1;
    // -1 is the caller's way to ask for no texture and is not an error.
    if (texture == -1) return;
    // A live page of the table, or an entry the runner issued, draws from its page
    // (a page that is not ready yet leaves the primitive untextured); any other
    // value, a freed page included, is refused rather than taken for an address.
    const int32_t page = GR_Texture_PageFromHandle(texture);
    if (!GR_Texture_GetEntry(page)) return VM_Error("Illegal texture supplied.");
    if (GR_Texture_EnsureLoaded(page, false, false, false, true)) s_user.page = page;
}

void GR_PrimitiveVertex(float x, float y)
{
    UserVertex(x, y, GR_GetDrawColour(), 0.0f, 0.0f);
}

void GR_PrimitiveVertexColour(float x, float y, uint32_t colour, double alpha)
{
    // Takes its alpha from the argument, not from the current draw colour as the plain form does.
    UserVertex(x, y, GR_ColourWithAlpha(colour, GR_AlphaToByte(alpha)), 0.0f, 0.0f);
}

void GR_PrimitiveVertexTexture(float x, float y, float u, float v)
{
    UserVertex(x, y, GR_GetDrawColour(), u, v);
}

void GR_PrimitiveVertexTextureColour(float x, float y, float u, float v, uint32_t colour, double alpha)
{
    UserVertex(x, y, GR_ColourWithAlpha(colour, GR_AlphaToByte(alpha)), u, v);
}

// Copies the collected vertices to the batch in one piece. The buffer is left as it is, so a
// second end without a begin would draw the same primitive again.
void GR_PrimitiveEnd()
{
    // A list's incomplete last primitive is dropped: left in the batch, its
    // vertices would pair with the next shape's and shift every shape after it.
    int32_t n = s_user.count;
    // Seven vertices of a triangle list keep six. Strips and fans need no such trimming, since
    // each further vertex completes another primitive.
    if (s_user.kind == 2) n -= n % 2;
    if (s_user.kind == 4) n -= n % 3;
    // The kind is checked only here, so an unknown one still collects vertices but draws nothing.
    if (s_user.kind < 1 || s_user.kind > 6 || UserPrimitiveCount(s_user.kind, n) < 1) return;
    // The page is looked up again because it may have changed since the begin call; without a
    // usable texture the white one takes its place.
    CTexturePage* page = GR_Texture_Get(s_user.page, false, false, false, true);
    CTexture* texture = page && page->texture ? page->texture : Graphics::WhiteCTexture();
    V24* v = (V24*)GR_Batch_Alloc(s_user.kind, texture, 24, n);
    if (v) memcpy(v, s_user.vertices, sizeof(V24) * (size_t)n);
}
