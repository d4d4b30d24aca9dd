// Path assets (see the header).
//
// Index of this file:
//   [SECTION] storage
//   [SECTION] the computed polyline
//   [SECTION] queries
//   [SECTION] edits
//   [SECTION] transformations
//   [SECTION] drawing
#include "Files/Path/Path_Class.h"

#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>

// =============================================================================
// [SECTION] storage
// =============================================================================

CPath::~CPath()
{
    Clear();
}

bool CPath::ReserveControl(int32_t count)
{
    if (count <= m_capacity) return true;
    // A full list grows to the new count plus 5.
    const int32_t capacity = count + 5;
    void* p = MemMgr_ReAlloc(m_points, sizeof(PathPoint) * (size_t)capacity);
    if (!p) return false;
    m_points = (PathPoint*)p;
    m_capacity = capacity;
    return true;
}

// Loading and assigning size the list to exactly the points copied.
bool CPath::CopyControl(const PathPoint* points, int32_t count)
{
    PathPoint* copy = nullptr;
    if (count > 0)
    {
        copy = (PathPoint*)MemMgr_AllocNoClear(sizeof(PathPoint) * (size_t)count);
        if (!copy) return false;
        memcpy(copy, points, sizeof(PathPoint) * (size_t)count);
    }
    MemMgr_Free(m_points);
    m_points = copy;
    m_capacity = m_count = count > 0 ? count : 0;
    return true;
}

void CPath::AppendCurve(const PathPoint& p)
{
    if (m_curveCount >= m_curveCapacity)
    {
        // A full list grows to the new count plus 10; a long one by half again,
        // so a polyline of many thousands of points is not copied at every tenth.
        const int32_t capacity = m_curveCount + 1 + (m_curveCount < 1024 ? 10 : m_curveCount / 2);
        void* grown = MemMgr_ReAlloc(m_curve, sizeof(PathCurvePoint) * (size_t)capacity);
        if (!grown) return;
        m_curve = (PathCurvePoint*)grown;
        m_curveCapacity = capacity;
    }
    m_curve[m_curveCount++] = PathCurvePoint{p.x, p.y, p.speed, 0.0f};
}

// =============================================================================
// [SECTION] the computed polyline
// =============================================================================

namespace
{
constexpr int32_t kMaxPrecision = 8;
// A precision from an archive is taken as stored. The halving stops by itself
// once a control leg is 4 units or shorter, and a float leg halves to that within
// 130 levels, so a deeper depth changes no path; capping it there keeps the
// recursion's stack bounded. A record of huge coordinates could still ask for
// 2^130 points: the levels below the eighth (those SetPrecision can ask for are
// never cut) are halved only while the polyline has fewer than this many points,
// far more than a curve of any room's size needs at any depth.
constexpr int32_t kMaxDepth = 160;
constexpr int32_t kDeepPoints = 1 << 16;

PathPoint Mid(const PathPoint& a, const PathPoint& b)
{
    return PathPoint{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.speed + b.speed) / 2};
}
} // namespace

void CPath::Recompute()
{
    m_curveCount = 0;
    if (m_kind == PATH_SMOOTH)
        ComputeSmooth();
    else
        ComputeStraight();
    if (m_curveCount > 0) m_curve[0].distance = 0;
    for (int32_t i = 1; i < m_curveCount; ++i)
    {
        const float dx = m_curve[i].x - m_curve[i - 1].x, dy = m_curve[i].y - m_curve[i - 1].y;
        m_curve[i].distance = m_curve[i - 1].distance + sqrtf(dx * dx + dy * dy);
    }
    m_length = m_curveCount >= 2 ? m_curve[m_curveCount - 1].distance : 0.0f;
}

void CPath::ComputeStraight()
{
    for (int32_t i = 0; i < m_count; ++i)
        AppendCurve(m_points[i]);
    if (m_closed && m_count > 0) AppendCurve(m_points[0]);
}

void CPath::ComputeSmooth()
{
    const int32_t n = m_count;
    if (n == 0) return;
    if (!m_closed) AppendCurve(m_points[0]);
    const int32_t last = m_closed ? n - 1 : n - 3;
    for (int32_t i = 0; i <= last; ++i)
    {
        const PathPoint& p0 = m_points[i % n];
        const PathPoint& p1 = m_points[(i + 1) % n];
        const PathPoint& p2 = m_points[(i + 2) % n];
        const int32_t depth = m_precision > kMaxDepth ? kMaxDepth : m_precision;
        SubdivideCurve(depth, depth, Mid(p0, p1), p1, Mid(p1, p2));
    }
    if (m_closed)
    {
        // Precision 0 leaves no first point to close on: the list stays empty.
        if (m_curveCount > 0)
        {
            const PathCurvePoint first = m_curve[0];
            AppendCurve(PathPoint{first.x, first.y, first.speed});
        }
    }
    else
        AppendCurve(m_points[n - 1]);
}

void CPath::SubdivideCurve(int32_t top, int32_t depth, PathPoint s, PathPoint c, PathPoint e)
{
    if (depth <= 0) return;
    for (int32_t r = 0; r < depth; ++r)
    {
        // The level of the point this round makes, counted from the curve's own.
        if (top - depth + r >= kMaxPrecision && m_curveCount >= kDeepPoints) return;
        const PathPoint m{(s.x + 2 * c.x + e.x) / 4, (s.y + 2 * c.y + e.y) / 4,
                          (s.speed + 2 * c.speed + e.speed) / 4};
        const float lx = c.x - s.x, ly = c.y - s.y;
        if (lx * lx + ly * ly > 16) SubdivideCurve(top, depth - 1 - r, s, Mid(s, c), m);
        AppendCurve(m);
        const float rx = c.x - e.x, ry = c.y - e.y;
        if (!(rx * rx + ry * ry > 16)) return;
        s = m;
        c = Mid(c, e);
    }
}

// =============================================================================
// [SECTION] queries
// =============================================================================

const PathPoint& CPath::GetPoint(int32_t index) const
{
    static const PathPoint kNone{0, 0, 1};
    return index >= 0 && index < m_count ? m_points[index] : kNone;
}

void CPath::GetPosition(float f, float* x, float* y, float* speed) const
{
    *x = 0;
    *y = 0;
    *speed = 100;
    const int32_t n = m_curveCount;
    if (n == 0) return;
    f = f < 0 ? 0.0f : f > 1 ? 1.0f : f;
    const PathCurvePoint* c = m_curve;
    if (n == 1 || m_length == 0 || f == 0)
    {
        *x = c[0].x, *y = c[0].y, *speed = c[0].speed;
        return;
    }
    if (f == 1)
    {
        *x = c[n - 1].x, *y = c[n - 1].y, *speed = c[n - 1].speed;
        return;
    }
    const float d = f * m_length;
    int32_t i = 1;
    while (i < n - 1 && !(c[i].distance > d))
        ++i;
    const PathCurvePoint& a = c[i - 1];
    const PathCurvePoint& b = c[i];
    if (a.distance == b.distance)
    {
        *x = a.x, *y = a.y, *speed = a.speed;
        return;
    }
    const float t = (d - a.distance) / (b.distance - a.distance);
    *x = a.x + t * (b.x - a.x);
    *y = a.y + t * (b.y - a.y);
    *speed = a.speed + t * (b.speed - a.speed);
}

float CPath::GetPositionX(float f) const
{
    float x, y, s;
    GetPosition(f, &x, &y, &s);
    return x;
}
float CPath::GetPositionY(float f) const
{
    float x, y, s;
    GetPosition(f, &x, &y, &s);
    return y;
}
float CPath::GetPositionSpeed(float f) const
{
    float x, y, s;
    GetPosition(f, &x, &y, &s);
    return s;
}

// =============================================================================
// [SECTION] edits
// =============================================================================

int32_t CPath::AddPoint(float x, float y, float speed)
{
    InsertPoint(m_count, x, y, speed);
    return m_count - 1;
}

void CPath::InsertPoint(int32_t index, float x, float y, float speed)
{
    if (index < 0 || index > m_count || !ReserveControl(m_count + 1)) return;
    memmove(m_points + index + 1, m_points + index, sizeof(PathPoint) * (size_t)(m_count - index));
    m_points[index] = PathPoint{x, y, speed};
    ++m_count;
    // An open straight path's polyline is its control points: a point added at the
    // end extends it by one distance, exactly as the rebuild would (the planners add
    // thousands this way).
    if (index == m_count - 1 && m_kind != PATH_SMOOTH && !m_closed && m_curveCount == m_count - 1)
    {
        const int32_t before = m_curveCount;
        AppendCurve(m_points[index]);
        if (m_curveCount == before) return Recompute();
        PathCurvePoint* c = m_curve;
        const int32_t i = m_curveCount - 1;
        if (i == 0)
            c[0].distance = 0;
        else
        {
            const float dx = c[i].x - c[i - 1].x, dy = c[i].y - c[i - 1].y;
            c[i].distance = c[i - 1].distance + sqrtf(dx * dx + dy * dy);
        }
        m_length = m_curveCount >= 2 ? c[i].distance : 0.0f;
        return;
    }
    Recompute();
}

void CPath::ChangePoint(int32_t index, float x, float y, float speed)
{
    if (index < 0 || index >= m_count) return;
    m_points[index] = PathPoint{x, y, speed};
    Recompute();
}

void CPath::DeletePoint(int32_t index)
{
    if (index < 0 || index >= m_count) return;
    memmove(m_points + index, m_points + index + 1, sizeof(PathPoint) * (size_t)(m_count - index - 1));
    --m_count;
    Recompute();
}

void CPath::Clear()
{
    MemMgr_Free(m_points);
    MemMgr_Free(m_curve);
    m_points = nullptr;
    m_curve = nullptr;
    m_capacity = m_curveCapacity = 0;
    m_count = m_curveCount = 0;
    m_length = 0;
}

void CPath::SetKind(int32_t kind)
{
    m_kind = kind == PATH_SMOOTH ? PATH_SMOOTH : PATH_STRAIGHT;
    Recompute();
}

void CPath::SetClosed(bool closed)
{
    m_closed = closed;
    Recompute();
}

void CPath::SetPrecision(int32_t precision)
{
    m_precision = precision < 0 ? 0 : precision > kMaxPrecision ? kMaxPrecision : precision;
    Recompute();
}

void CPath::Assign(const CPath* other)
{
    if (!other || other == this) return;
    m_kind = other->m_kind;
    m_closed = other->m_closed;
    m_precision = other->m_precision;
    if (!CopyControl(other->m_points, other->m_count)) m_count = 0;
    Recompute();
}

void CPath::Append(const CPath* other)
{
    if (!other || other->m_count == 0) return;
    const int32_t added = other->m_count, old = m_count;
    if (!ReserveControl(old + added)) return;
    // Read after the growth: a path appended to itself has just moved.
    memmove(m_points + old, other->m_points, sizeof(PathPoint) * (size_t)added);
    m_count = old + added;
    Recompute();
}

void CPath::Reverse()
{
    if (m_count < 2) return;
    for (int32_t i = 0, j = m_count - 1; i < j; ++i, --j)
    {
        const PathPoint t = m_points[i];
        m_points[i] = m_points[j];
        m_points[j] = t;
    }
    Recompute();
}

bool CPath::Load(int32_t kind, bool closed, int32_t precision, const PathPoint* points, int32_t count)
{
    m_kind = kind;
    m_closed = closed;
    m_precision = precision;
    const bool ok = CopyControl(points, count);
    if (!ok) m_count = 0;
    Recompute();
    return ok;
}

// =============================================================================
// [SECTION] transformations
// =============================================================================

void CPath::Shift(float dx, float dy)
{
    for (int32_t i = 0; i < m_count; ++i)
    {
        m_points[i].x += dx;
        m_points[i].y += dy;
    }
    Recompute();
}

void CPath::Centre(float* cx, float* cy) const
{
    float minX = 100000000.0f, minY = 100000000.0f, maxX = -100000000.0f, maxY = -100000000.0f;
    for (int32_t i = 0; i < m_count; ++i)
    {
        minX = fminf(minX, m_points[i].x);
        maxX = fmaxf(maxX, m_points[i].x);
        minY = fminf(minY, m_points[i].y);
        maxY = fmaxf(maxY, m_points[i].y);
    }
    *cx = (minX + maxX) / 2;
    *cy = (minY + maxY) / 2;
}

void CPath::Mirror()
{
    if (m_count == 0) return;
    float cx, cy;
    Centre(&cx, &cy);
    for (int32_t i = 0; i < m_count; ++i)
        m_points[i].x = cx - (m_points[i].x - cx);
    Recompute();
}

void CPath::Flip()
{
    if (m_count == 0) return;
    float cx, cy;
    Centre(&cx, &cy);
    for (int32_t i = 0; i < m_count; ++i)
        m_points[i].y = cy - (m_points[i].y - cy);
    Recompute();
}

void CPath::Rotate(float degrees)
{
    if (m_count == 0) return;
    float cx, cy;
    Centre(&cx, &cy);
    const float a = degrees * 3.1415927f / 180.0f, c = cosf(a), s = sinf(a);
    for (int32_t i = 0; i < m_count; ++i)
    {
        const float dx = m_points[i].x - cx, dy = m_points[i].y - cy;
        m_points[i].x = cx + c * dx + s * dy;
        m_points[i].y = cy + c * dy - s * dx;
    }
    Recompute();
}

void CPath::Scale(float sx, float sy)
{
    if (m_count == 0) return;
    float cx, cy;
    Centre(&cx, &cy);
    for (int32_t i = 0; i < m_count; ++i)
    {
        m_points[i].x = cx + sx * (m_points[i].x - cx);
        m_points[i].y = cy + sy * (m_points[i].y - cy);
    }
    Recompute();
}

// =============================================================================
// [SECTION] drawing
// =============================================================================

void CPath::Draw(bool absolute, float x, float y) const
{
    float x0, y0, s;
    GetPosition(0, &x0, &y0, &s);
    const float ox = absolute ? x : x - x0, oy = absolute ? y : y - y0;
    // Ties go to even, as the rounding mode does by default.
    const float steps = nearbyintf(m_length / 4);
    if (!(steps >= 1) || steps > 1000000.0f) return;
    const int32_t n = (int32_t)steps, v = m_closed ? n + 1 : n;
    struct V16
    {
        float x, y, z;
        uint32_t colour;
    };
    V16* out = (V16*)GR_Batch_Alloc(3, Graphics::WhiteCTexture(), 16, v);
    if (!out) return;
    const float z = GR_GetDepth();
    const uint32_t colour = GR_GetDrawColour();
    for (int32_t k = 0; k < v; ++k)
    {
        float px, py;
        GetPosition((float)k / (float)v, &px, &py, &s);
        out[k] = V16{px + ox, py + oy, z, colour};
    }
}
