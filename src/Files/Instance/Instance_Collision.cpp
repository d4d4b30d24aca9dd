// The oriented-box geometry and the shape services an instance asks of the world
// (see Instance_Collision.h).
#include "Files/Instance/Instance_Collision.h"

#include "Files/Instance/Instance.h"

#include <algorithm>
#include <cmath>

// Both tables start as compile-time null pointers, so hooks that another file registers during its
// own start-up are not overwritten, whichever file is initialised first.
InstanceCollisionIndex g_InstanceCollisionIndex;
InstanceShapes g_InstanceShapes;

void Instance_ComputeBoundingBox(CInstance* inst, bool update)
{
    if (g_InstanceShapes.computeBoundingBox)
    {
        g_InstanceShapes.computeBoundingBox(inst, update);
        return;
    }
    // No sprites: no instance has a mask, so its box is its position.
    inst->i_bbox[0] = inst->i_bbox[2] = inst->i_x;
    inst->i_bbox[1] = inst->i_bbox[3] = inst->i_y;
    // With no mask there is nothing precise to test, and the box just written is current. Leaving
    // the dirty bit set would mark it as stale.
    inst->m_Instflags &= ~(INSTANCE_PRECISE | INSTANCE_BBOX_DIRTY);
}

bool Instance_HitsPoint(CInstance* inst, bool precise, float x, float y)
{
    return g_InstanceShapes.collisionPoint && g_InstanceShapes.collisionPoint(inst, precise, x, y);
}

// [SECTION] Oriented boxes -----------------------------------------------------------------------

namespace
{
// The closed extent of a shape along one axis. The box tests below look for an axis on which two
// such extents leave a gap.
struct Interval
{
    float lo, hi;
};

// The first point seeds both ends, so n must be at least 1.
Interval Project(const float* xs, const float* ys, int32_t n, float ax, float ay)
{
    Interval iv{xs[0] * ax + ys[0] * ay, xs[0] * ax + ys[0] * ay};
    for (int32_t i = 1; i < n; ++i)
    {
        const float p = xs[i] * ax + ys[i] * ay;
        iv.lo = std::min(iv.lo, p);
        iv.hi = std::max(iv.hi, p);
    }
    return iv;
}

// The unit normal of edge i -> j; false for an edge of no length (it gives no axis).
bool EdgeNormal(const OrientedBox& b, int32_t i, int32_t j, float* ax, float* ay)
{
    const float dx = b.x[j] - b.x[i], dy = b.y[j] - b.y[i];
    const float len = std::sqrt(dx * dx + dy * dy);
    // Written as a negation so that a NaN length is refused too, before the divisions.
    if (!(len > 0)) return false;
    *ax = -dy / len;
    *ay = dx / len;
    return true;
}

// Strict comparisons make touching count as overlap: 0..4 and 4..9 are not apart.
inline bool Apart(Interval a, Interval b)
{
    return a.hi < b.lo || b.hi < a.lo;
}
} // namespace

// Separating axis test: one gap proves the boxes disjoint. Opposite sides of a box are parallel,
// so two adjacent edges of each give all four axes.
bool OBB_Overlap(const OrientedBox& a, const OrientedBox& b)
{
    const OrientedBox* boxes[2] = {&a, &b};
    for (const OrientedBox* owner : boxes)
        for (int32_t e = 0; e < 2; ++e)
        {
            float ax, ay;
            if (!EdgeNormal(*owner, e, e + 1, &ax, &ay)) continue;
            if (Apart(Project(a.x, a.y, 4, ax, ay), Project(b.x, b.y, 4, ax, ay))) return false;
        }
    return true;
}

// For corners (0,0), (4,0), (4,2), (0,2) the second edge has normal (-1,0) and the box spans
// -4..0. The point (5,1) projects to -5 and is outside; a point on the border is inside.
bool OBB_ContainsPoint(const OrientedBox& box, float x, float y)
{
    for (int32_t e = 0; e < 2; ++e)
    {
        float ax, ay;
        if (!EdgeNormal(box, e, e + 1, &ax, &ay)) continue;
        const Interval iv = Project(box.x, box.y, 4, ax, ay);
        const float p = x * ax + y * ay;
        if (p < iv.lo || p > iv.hi) return false;
    }
    return true;
}

bool OBB_OverlapSegment(const OrientedBox& box, float x1, float y1, float x2, float y2)
{
    const float sx[2] = {x1, x2}, sy[2] = {y1, y2};
    for (int32_t e = 0; e < 2; ++e)
    {
        float ax, ay;
        if (!EdgeNormal(box, e, e + 1, &ax, &ay)) continue;
        if (Apart(Project(box.x, box.y, 4, ax, ay), Project(sx, sy, 2, ax, ay))) return false;
    }
    // The segment's own normal is needed for a slanted segment that passes a corner, where both
    // box axes still overlap. A segment of zero length has no normal and is judged as a point by
    // the box axes alone.
    const float dx = x2 - x1, dy = y2 - y1;
    const float len = std::sqrt(dx * dx + dy * dy);
    if (len > 0)
    {
        const float ax = -dy / len, ay = dx / len;
        if (Apart(Project(box.x, box.y, 4, ax, ay), Project(sx, sy, 2, ax, ay))) return false;
    }
    return true;
}

bool OBB_OverlapEllipse(const OrientedBox& box, float cx, float cy, float rx, float ry)
{
    // A flat ellipse is its own axis: a segment.
    if (rx == 0) return OBB_OverlapSegment(box, cx, cy - ry, cx, cy + ry);
    if (ry == 0) return OBB_OverlapSegment(box, cx - rx, cy, cx + rx, cy);
    // Squeeze x so that the ellipse becomes a circle of radius |ry|.
    const float f = std::fabs(ry / rx);
    // Work on a copy, since the caller's box must keep its room coordinates. With rx 4 and ry 2, f
    // is 0.5 and a corner at x 10 moves to 5. A turned box becomes a parallelogram, so its normals
    // are taken after the squeeze.
    OrientedBox s = box;
    for (float& x : s.x)
        x *= f;
    const float scx = cx * f, radius = std::fabs(ry);
    for (int32_t e = 0; e < 2; ++e)
    {
        float ax, ay;
        if (!EdgeNormal(s, e, e + 1, &ax, &ay)) continue;
        // The circle reaches exactly radius to each side of its projected centre because the axis
        // has unit length.
        const float c = scx * ax + cy * ay;
        if (Apart(Project(s.x, s.y, 4, ax, ay), Interval{c - radius, c + radius})) return false;
    }
    return true;
}

bool Ellipse_ContainsPoint(const float* rect, float x, float y)
{
    const double cx = ((double)rect[0] + rect[2]) / 2, cy = ((double)rect[1] + rect[3]) / 2;
    const double rx = ((double)rect[2] - rect[0]) / 2, ry = ((double)rect[3] - rect[1]) / 2;
    if (rx == 0 || ry == 0) // a flat ellipse holds only the points of its segment
        return (rx == 0 ? x == cx : std::fabs(x - cx) <= std::fabs(rx)) &&
               (ry == 0 ? y == cy : std::fabs(y - cy) <= std::fabs(ry));
    // For rect (0,0,10,4) the centre is (5,2) and the radii 5 and 2; the point (8,3) gives 0.36 +
    // 0.25 = 0.61, inside.
    const double dx = (x - cx) / rx, dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1;
}
