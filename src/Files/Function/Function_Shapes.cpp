// The shape containment builtins (see the header).
#include "Files/Function/Function_Shapes.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"

#include <algorithm>
#include <cmath>

namespace
{
// Answers containment questions for scripts from coordinates alone and keeps no state between
// calls. The builtins read their numbers through D in double or F in float, where a missing
// argument counts as 0, and pass them to Within, InTriangle or a pair of ordered boxes. Against a
// rectangle or triangle, a rectangle is first judged by which of its corners lie inside, and the
// overlap test runs just when none does; against a circle, the nearest point is tested first.
double D(RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? VXGR(args, i) : 0.0;
}
float F(RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? VXGF(args, i) : 0.0f;
}

// Barycentric: inside when u >= 0, v >= 0 and u + v < 1, so the edge p2-p3 is
// outside and a degenerate triangle holds nothing.
bool InTriangle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3)
{
    // Vectors from the first vertex: a to p3, b to p2, c to the point. Their dot products make the
    // result independent of the winding of the triangle.
    const double ax = x3 - x1, ay = y3 - y1, bx = x2 - x1, by = y2 - y1, cx = px - x1, cy = py - y1;
    const double aa = ax * ax + ay * ay, ab = ax * bx + ay * by, ac = ax * cx + ay * cy;
    const double bb = bx * bx + by * by, bc = bx * cx + by * cy;
    // With collinear vertices giving an exact 0 here, inv becomes infinite and u and v infinite or
    // NaN, which the return test refuses.
    const double inv = 1.0 / (aa * bb - ab * ab);
    // For (0,0), (4,0), (0,4) and the point (1,1), u and v are both 64/256 = 0.25, which is
    // inside. The point (2,2) gives 0.5 + 0.5 = 1 and is outside.
    const double u = (bb * ac - ab * bc) * inv, v = (aa * bc - ab * ac) * inv;
    return u >= 0 && v >= 0 && u + v < 1;
}

// Both ends belong to the range. If lo is greater than hi, no value passes.
inline bool Within(float v, float lo, float hi)
{
    return v >= lo && v <= hi;
}

void F_PointInRectangle(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const float px = F(args, argc, 0), py = F(args, argc, 1);
    // The corners are not sorted, so a rectangle given from right to left, say x1 = 10 and x2 = 0,
    // contains no point.
    const bool in = Within(px, F(args, argc, 2), F(args, argc, 4)) && Within(py, F(args, argc, 3), F(args, argc, 5));
    RValue_SetReal(r, in ? 1 : 0);
}

void F_PointInTriangle(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, InTriangle(D(args, argc, 0), D(args, argc, 1), D(args, argc, 2), D(args, argc, 3),
                                 D(args, argc, 4), D(args, argc, 5), D(args, argc, 6), D(args, argc, 7))
                          ? 1
                          : 0);
}

void F_PointInCircle(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const float dx = F(args, argc, 0) - F(args, argc, 2), dy = F(args, argc, 1) - F(args, argc, 3);
    // The rim counts: an offset of (3,4) has distance 5 and passes with radius 5. A negative
    // radius matches nothing.
    RValue_SetReal(r, std::sqrt(dx * dx + dy * dy) <= F(args, argc, 4) ? 1 : 0);
}

struct Box
{
    float left, top, right, bottom;
};
// Sorting here gives left <= right and top <= bottom, which the Within tests rely on.
Box Ordered(float x1, float y1, float x2, float y2)
{
    return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

void F_RectangleInRectangle(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const Box s = Ordered(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3));
    const Box d = Ordered(F(args, argc, 4), F(args, argc, 5), F(args, argc, 6), F(args, argc, 7));
    auto inD = [&](float x, float y) { return Within(x, d.left, d.right) && Within(y, d.top, d.bottom); };
    // One bit for each source corner inside the destination: 15 means all four, so the source is
    // wholly inside; any other non-zero mask is a partial overlap.
    const int corners = (inD(s.left, s.top) ? 1 : 0) | (inD(s.right, s.top) ? 2 : 0) |
                        (inD(s.right, s.bottom) ? 4 : 0) | (inD(s.left, s.bottom) ? 8 : 0);
    if (corners == 15) return RValue_SetReal(r, 1);
    if (corners) return RValue_SetReal(r, 2);
    // No source corner is inside from here on, but the boxes may still cross. Source (0,4)-(10,6)
    // and destination (4,0)-(6,10) form a plus sign: sx and syInD hold, so the answer is 2.
    const bool sx = Within(d.left, s.left, s.right) || Within(d.right, s.left, s.right);
    const bool dx = Within(s.left, d.left, d.right) || Within(s.right, d.left, d.right);
    const bool dyInS = Within(d.bottom, s.top, s.bottom) || Within(d.top, s.top, s.bottom);
    const bool syInD = Within(s.bottom, d.top, d.bottom) || Within(s.top, d.top, d.bottom);
    // A destination corner in the source, or an edge of one crossing the other.
    const bool overlap = (dyInS && sx) || (syInD && sx) || (dyInS && dx);
    RValue_SetReal(r, overlap ? 2 : 0);
}

void F_RectangleInTriangle(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const double sx1 = D(args, argc, 0), sy1 = D(args, argc, 1), sx2 = D(args, argc, 2), sy2 = D(args, argc, 3);
    double t[6];
    for (int i = 0; i < 6; ++i)
        t[i] = D(args, argc, 4 + i);
    // The corners run around the rectangle, x and y paired by index. Since a triangle is convex,
    // four corners inside mean the whole rectangle is.
    const double cx[4] = {sx1, sx2, sx2, sx1}, cy[4] = {sy1, sy1, sy2, sy2};
    int inside = 0;
    for (int i = 0; i < 4; ++i)
        if (InTriangle(cx[i], cy[i], t[0], t[1], t[2], t[3], t[4], t[5])) ++inside;
    if (inside == 4) return RValue_SetReal(r, 1);
    if (inside) return RValue_SetReal(r, 2);
    // Separating axes in floats: y, x and the normal of each triangle edge.
    float px[7], py[7];
    for (int i = 0; i < 3; ++i)
    {
        px[i] = (float)t[2 * i];
        py[i] = (float)t[2 * i + 1];
    }
    for (int i = 0; i < 4; ++i)
    {
        px[3 + i] = (float)cx[i];
        py[3 + i] = (float)cy[i];
    }
    for (int axis = 0; axis < 5; ++axis)
    {
        float lo[2] = {3.4e38f, 3.4e38f}, hi[2] = {-3.4e38f, -3.4e38f}; // [0] triangle, [1] rectangle
        for (int i = 0; i < 7; ++i)
        {
            float p;
            if (axis == 0) p = py[i];
            else if (axis == 1) p = px[i];
            else
            {
                const int a = axis - 2, b = (a + 1) % 3;
                // Projects the point on the normal of the edge from a to b. The normal is not
                // scaled to length 1, which is harmless because both shapes are measured on the
                // same axis.
                p = (px[b] - px[a]) * py[i] - (py[b] - py[a]) * px[i];
            }
            const int k = i < 3 ? 0 : 1;
            lo[k] = std::min(lo[k], p);
            hi[k] = std::max(hi[k], p);
        }
        // One axis with a gap proves the shapes apart. Equality counts as a gap, so shapes that
        // merely touch on an axis, such as 4 against 4, give 0.
        if (hi[1] <= lo[0] || hi[0] <= lo[1]) return RValue_SetReal(r, 0);
    }
    RValue_SetReal(r, 2);
}

void F_RectangleInCircle(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const float x1 = F(args, argc, 0), y1 = F(args, argc, 1), x2 = F(args, argc, 2), y2 = F(args, argc, 3);
    const float cx = F(args, argc, 4), cy = F(args, argc, 5), rad = F(args, argc, 6);
    const float r2 = rad * rad;
    // Clamping the centre to the rectangle gives its nearest point. For (0,0)-(10,10) and centre
    // (15,5) that is (10,5), squared distance 25: radius 4 is apart, radius 5 touches and goes on.
    const float nx = std::min(x2, std::max(cx, x1)), ny = std::min(y2, std::max(cy, y1));
    if ((nx - cx) * (nx - cx) + (ny - cy) * (ny - cy) > r2) return RValue_SetReal(r, 0);
    auto in = [&](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r2; };
    // A circle is convex, so four corners inside settle full containment; otherwise the distance
    // test above has already shown contact.
    RValue_SetReal(r, in(x1, y1) && in(x2, y1) && in(x2, y2) && in(x1, y2) ? 1 : 2);
}
} // namespace

void InitShapeFunctions()
{
    // The counts equal the highest argument index each builtin reads plus one, for example 7 for
    // rectangle_in_circle, which reads 0 to 6.
    Function_Add("point_in_rectangle", F_PointInRectangle, 6, false);
    Function_Add("point_in_triangle", F_PointInTriangle, 8, false);
    Function_Add("point_in_circle", F_PointInCircle, 5, false);
    Function_Add("rectangle_in_rectangle", F_RectangleInRectangle, 8, false);
    Function_Add("rectangle_in_triangle", F_RectangleInTriangle, 10, false);
    Function_Add("rectangle_in_circle", F_RectangleInCircle, 7, false);
}
