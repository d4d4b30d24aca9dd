// Skeleton bounds (bounding-box polygons in world space) and the triangle clipper.
#include "Spine/Spine_Internal.h"

#include <cfloat>
#include <cstring>
#include <utility>

namespace
{
// Makes room for need floats by doubling from 16, so a need of 50 on an empty buffer gives 64. p
// and capacity are written only after success, so a failure leaves both as they were.
bool Reserve(float*& p, int& capacity, int need)
{
    if (need <= capacity) return true;
    int cap = capacity ? capacity : 16;
    while (cap < need) cap *= 2;
    float* grown = (float*)MemMgr_ReAlloc(p, sizeof(float) * (size_t)cap);
    if (!grown) return false;
    p = grown;
    capacity = cap;
    return true;
}

bool SegmentsCross(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4)
{
    auto cross = [](float ax, float ay, float bx, float by, float cx, float cy) {
        return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    };
    // Each product tells on which side of one segment's line an end of the other lies; segments
    // that cross have opposite signs in both pairs. For (0,0)-(2,2) and (0,2)-(2,0) they are -4, 4
    // and 4, -4. A zero means the end is on the line.
    float d1 = cross(x3, y3, x4, y4, x1, y1), d2 = cross(x3, y3, x4, y4, x2, y2);
    float d3 = cross(x1, y1, x2, y2, x3, y3), d4 = cross(x1, y1, x2, y2, x4, y4);
    return ((d1 > 0) != (d2 > 0) || d1 == 0 || d2 == 0) && ((d3 > 0) != (d4 > 0) || d3 == 0 || d4 == 0) &&
           !(d1 == 0 && d2 == 0 && d3 == 0 && d4 == 0 &&
             (x1 > x3 && x1 > x4 && x2 > x3 && x2 > x4)); // collinear but apart on x
}
} // namespace

// Even-odd test: a ray towards larger x flips the result at each edge it crosses. count is in
// floats, so 6 is a triangle, the least that has an inside.
bool SpPolygon_ContainsPoint(const SpPolygon* p, float x, float y)
{
    if (!p || p->count < 6) return false;
    int n = p->count / 2;
    bool inside = false;
    for (int i = 0, j = n - 1; i < n; j = i++)
    {
        float xi = p->vertices[i * 2], yi = p->vertices[i * 2 + 1];
        float xj = p->vertices[j * 2], yj = p->vertices[j * 2 + 1];
        // An edge counts only when exactly one end is below y. That rules out yj == yi, so the
        // division is sound, and a corner shared by two edges isn't counted twice as the ray
        // passes it.
        if ((yi < y) != (yj < y) && x < xi + (y - yi) / (yj - yi) * (xj - xi)) inside = !inside;
    }
    return inside;
}

// Tests the edges only, starting with the one that closes the polygon. A segment lying wholly
// inside touches no edge and gives false.
bool SpPolygon_IntersectsSegment(const SpPolygon* p, float x1, float y1, float x2, float y2)
{
    if (!p || p->count < 4) return false;
    int n = p->count / 2;
    for (int i = 0, j = n - 1; i < n; j = i++)
        if (SegmentsCross(x1, y1, x2, y2, p->vertices[j * 2], p->vertices[j * 2 + 1], p->vertices[i * 2],
                          p->vertices[i * 2 + 1]))
            return true;
    return false;
}

SpSkeletonBounds* SpSkeletonBounds_Create() { return SP_NEW(SpSkeletonBounds); }

void SpSkeletonBounds_Dispose(SpSkeletonBounds* b)
{
    if (!b) return;
    // Goes by capacity, not count: Update keeps the polygons of earlier, fuller poses for reuse,
    // and they are freed here.
    for (int i = 0; i < b->capacity; ++i)
        if (b->polygons[i])
        {
            SpFree(b->polygons[i]->vertices);
            SpFree(b->polygons[i]);
        }
    SpFree(b->polygons);
    SpFree(b->boundingBoxes);
    SpFree(b);
}

// Refills the polygons from the slots whose bone is active and which now hold a bounding box.
// polygons[i] and boundingBoxes[i] belong together, and the attachments are borrowed. Call it
// again after the pose changes, since the vertices are world positions taken now.
void SpSkeletonBounds_Update(SpSkeletonBounds* b, const SpSkeleton* s, bool updateAabb)
{
    if (!b) return;
    b->count = 0;
    for (int i = 0; s && i < s->slotsCount; ++i)
    {
        const SpSlot* slot = s->slots[i];
        if (!slot->bone->active || !slot->attachment || slot->attachment->type != SP_ATTACHMENT_BOUNDING_BOX) continue;
        auto* box = (SpBoundingBoxAttachment*)slot->attachment;
        if (b->count == b->capacity)
        {
            int cap = b->capacity ? b->capacity * 2 : 4;
            auto* polys = (SpPolygon**)MemMgr_ReAlloc(b->polygons, sizeof(SpPolygon*) * (size_t)cap);
            if (!polys) return;
            b->polygons = polys;
            auto* boxes = (SpBoundingBoxAttachment**)MemMgr_ReAlloc(b->boundingBoxes, sizeof(void*) * (size_t)cap);
            if (!boxes) return;
            b->boundingBoxes = boxes;
            // Raised only once both arrays have grown, so capacity doesn't overstate either when
            // the second allocation fails.
            b->capacity = cap;
        }
        // An entry left by an earlier update is reused with its vertex buffer, so a steady
        // skeleton stops allocating.
        SpPolygon*& poly = b->polygons[b->count];
        if (!poly && !(poly = SP_NEW(SpPolygon))) return;
        int len = box->super.worldVerticesLength;
        if (!Reserve(poly->vertices, poly->capacity, len)) return;
        poly->count = len;
        SpVertexAttachment_ComputeWorldVertices(&box->super, slot, 0, len, poly->vertices, 0, 2);
        b->boundingBoxes[b->count++] = box;
    }
    // With updateAabb false the box is a point at the origin, and the Aabb tests mean nothing
    // until SpSkeletonBounds_UpdateAabb runs.
    if (updateAabb) SpSkeletonBounds_UpdateAabb(b);
    else b->minX = b->minY = b->maxX = b->maxY = 0;
}

void SpSkeletonBounds_UpdateAabb(SpSkeletonBounds* b)
{
    if (!b) return;
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    for (int i = 0; i < b->count; ++i)
        for (int k = 0; k + 1 < b->polygons[i]->count; k += 2)
        {
            float x = b->polygons[i]->vertices[k], y = b->polygons[i]->vertices[k + 1];
            if (x < minX) minX = x;
            if (y < minY) minY = y;
            if (x > maxX) maxX = x;
            if (y > maxY) maxY = y;
        }
    // With no vertices the extremes are still crossed over, and the box becomes zero instead of
    // FLT_MAX.
    if (minX > maxX) minX = minY = maxX = maxY = 0;
    b->minX = minX, b->minY = minY, b->maxX = maxX, b->maxY = maxY;
}

bool SpSkeletonBounds_AabbContainsPoint(const SpSkeletonBounds* b, float x, float y)
{
    return b && x >= b->minX && x <= b->maxX && y >= b->minY && y <= b->maxY;
}

bool SpSkeletonBounds_AabbIntersectsSegment(const SpSkeletonBounds* b, float x1, float y1, float x2, float y2)
{
    if (!b) return false;
    // Both ends beyond one side, or on it, can't pass through the interior. A segment running
    // along the border is therefore a miss.
    if ((x1 <= b->minX && x2 <= b->minX) || (y1 <= b->minY && y2 <= b->minY) || (x1 >= b->maxX && x2 >= b->maxX) ||
        (y1 >= b->maxY && y2 >= b->maxY))
        return false;
    // A segment wholly inside crosses no edge, so the ends are tested before the edge test.
    if (SpSkeletonBounds_AabbContainsPoint(b, x1, y1) || SpSkeletonBounds_AabbContainsPoint(b, x2, y2)) return true;
    // The corners go round in order so that consecutive pairs are the box's sides. The polygon
    // only borrows the stack array for the call.
    float box[8] = {b->minX, b->minY, b->maxX, b->minY, b->maxX, b->maxY, b->minX, b->maxY};
    SpPolygon p = {box, 8, 8};
    return SpPolygon_IntersectsSegment(&p, x1, y1, x2, y2);
}

// Tests the polygons in slot order, so where boxes overlap the earliest slot wins. The result is
// the attachment that shares the polygon's index.
SpBoundingBoxAttachment* SpSkeletonBounds_ContainsPoint(const SpSkeletonBounds* b, float x, float y)
{
    for (int i = 0; b && i < b->count; ++i)
        if (SpPolygon_ContainsPoint(b->polygons[i], x, y)) return b->boundingBoxes[i];
    return nullptr;
}

// Like SpPolygon_IntersectsSegment, it misses a segment that lies wholly inside a box.
SpBoundingBoxAttachment* SpSkeletonBounds_IntersectsSegment(const SpSkeletonBounds* b, float x1, float y1, float x2,
                                                           float y2)
{
    for (int i = 0; b && i < b->count; ++i)
        if (SpPolygon_IntersectsSegment(b->polygons[i], x1, y1, x2, y2)) return b->boundingBoxes[i];
    return nullptr;
}

// ---------------------------------------------------------------- clipper

SpClipper* SpClipper_Create() { return SP_NEW(SpClipper); }

void SpClipper_Dispose(SpClipper* c)
{
    if (!c) return;
    if (c->clip)
    {
        SpFree(c->clip->vertices);
        SpFree(c->clip);
    }
    SpFree(c->clippedVertices);
    SpFree(c->clippedUVs);
    SpFree(c->clippedTriangles);
    SpFree(c);
}

// Prepares the clip area in world space and returns its number of corners, or 0 when clipping
// didn't start. One clip runs at a time: while an attachment is set, a further start is refused
// until SpClipper_ClipEnd.
int SpClipper_ClipStart(SpClipper* c, const SpSlot* slot, SpClippingAttachment* clip)
{
    if (!c || !slot || !clip || c->attachment) return 0;
    int n = clip->super.worldVerticesLength;
    if (n < 6) return 0;
    if (!c->clip && !(c->clip = SP_NEW(SpPolygon))) return 0;
    float* raw = SP_ALLOC(float, n);
    if (!raw) return 0;
    SpVertexAttachment_ComputeWorldVertices(&clip->super, slot, 0, n, raw, 0, 2);
    // The convex hull (monotone chain), counter-clockwise: a concave clipping polygon
    // clips to its hull.
    int m = n / 2;
    int* idx = SP_ALLOC(int, m);
    int* hull = SP_ALLOC(int, 2 * m + 1);
    if (!idx || !hull || !Reserve(c->clip->vertices, c->clip->capacity, 4 * m + 2))
    {
        SpFree(raw);
        SpFree(idx);
        SpFree(hull);
        return 0;
    }
    for (int i = 0; i < m; ++i) idx[i] = i;
    // The chain below needs the points in this order, with ties on x settled by y.
    for (int i = 1; i < m; ++i) // insertion sort by x then y
        for (int j = i; j > 0; --j)
        {
            float ax = raw[idx[j] * 2], ay = raw[idx[j] * 2 + 1], bx = raw[idx[j - 1] * 2], by = raw[idx[j - 1] * 2 + 1];
            if (ax < bx || (ax == bx && ay < by)) std::swap(idx[j], idx[j - 1]);
            else break;
        }
    auto cross = [&](int o, int a, int b) {
        return (raw[a * 2] - raw[o * 2]) * (raw[b * 2 + 1] - raw[o * 2 + 1]) -
               (raw[a * 2 + 1] - raw[o * 2 + 1]) * (raw[b * 2] - raw[o * 2]);
    };
    int k = 0;
    // The lower side, left to right. A product of zero or less means the last corner turns
    // clockwise or lies on a straight line, so it is dropped. For a 2 x 2 square with a point at
    // (1,1), that point is dropped and (0,0), (2,0), (2,2) remain.
    for (int i = 0; i < m; ++i)
    {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], idx[i]) <= 0) --k;
        hull[k++] = idx[i];
    }
    // The upper side, right to left. t protects the lower side's corners from being popped; in the
    // example (0,2) is added.
    for (int i = m - 2, t = k + 1; i >= 0; --i)
    {
        while (k >= t && cross(hull[k - 2], hull[k - 1], idx[i]) <= 0) --k;
        hull[k++] = idx[i];
    }
    // The walk ends on the point it began with, so the last entry is left out.
    int count = k > 1 ? k - 1 : 0;
    for (int i = 0; i < count; ++i)
    {
        c->clip->vertices[i * 2] = raw[hull[i] * 2];
        c->clip->vertices[i * 2 + 1] = raw[hull[i] * 2 + 1];
    }
    c->clip->count = count * 2;
    SpFree(raw);
    SpFree(idx);
    SpFree(hull);
    // Points that coincide or lie on one line leave fewer than three corners. attachment is set
    // only past this check, so a failed start leaves the clipper idle.
    if (count < 3) return 0;
    c->attachment = clip;
    return count;
}

bool SpClipper_IsClipping(const SpClipper* c) { return c && c->attachment; }

// Cuts each triangle to the hull and leaves the result in the clipped arrays, replacing that of
// the last call. stride is counted in floats and steps both vertices and uvs, which suits
// interleaved data. Pieces share no vertices, even where the source triangles did.
void SpClipper_ClipTriangles(SpClipper* c, const float* vertices, const uint16_t* triangles, int trianglesCount,
                             const float* uvs, int stride)
{
    if (!c) return;
    c->clippedVerticesCount = 0;
    c->clippedTrianglesCount = 0;
    if (!c->attachment || !vertices || !triangles || !uvs || stride < 2) return;
    const float* clip = c->clip->vertices;
    int clipCount = c->clip->count / 2;
    // Sutherland-Hodgman per triangle; positions and uvs carried together.
    int cap = 3 + clipCount + 2;
    // Four floats a corner: x, y, u, v. Cutting a convex shape by one line adds at most one
    // corner, so three plus the number of clip edges is enough.
    float* a = SP_ALLOC(float, cap * 4);
    float* b = SP_ALLOC(float, cap * 4);
    if (!a || !b)
    {
        SpFree(a);
        SpFree(b);
        return;
    }
    // One capacity field serves two arrays. Each grows through its own local copy and the smaller
    // is stored, so the field doesn't overstate the uvs if their growth fails.
    int uvCap = c->clippedVerticesCapacity;
    for (int t = 0; t + 2 < trianglesCount; t += 3)
    {
        int n = 3;
        for (int v = 0; v < 3; ++v)
        {
            int i = triangles[t + v] * stride;
            a[v * 4] = vertices[i], a[v * 4 + 1] = vertices[i + 1];
            a[v * 4 + 2] = uvs[i], a[v * 4 + 3] = uvs[i + 1];
        }
        for (int e = 0; e < clipCount && n > 0; ++e)
        {
            float ex = clip[e * 2], ey = clip[e * 2 + 1];
            float fx = clip[((e + 1) % clipCount) * 2], fy = clip[((e + 1) % clipCount) * 2 + 1];
            // Positive to the left of the edge, which is the inside because ClipStart orders the
            // hull counter-clockwise.
            auto side = [&](const float* p) { return (fx - ex) * (p[1] - ey) - (fy - ey) * (p[0] - ex); };
            int m = 0;
            for (int i = 0; i < n; ++i)
            {
                const float* p = a + i * 4;
                const float* q = a + ((i + 1) % n) * 4;
                float sp = side(p), sq = side(q);
                if (sp >= 0 && m < cap) memcpy(b + (m++) * 4, p, sizeof(float) * 4);
                // The edge crosses the line, so the crossing point is added. The two sides differ
                // in sign, which keeps sp - sq from being zero; with sp = 3 and sq = -1, r is
                // 0.75. The uvs are mixed by the same r.
                if ((sp >= 0) != (sq >= 0) && m < cap)
                {
                    float r = sp / (sp - sq);
                    for (int k = 0; k < 4; ++k) b[m * 4 + k] = p[k] + (q[k] - p[k]) * r;
                    ++m;
                }
            }
            // The output of one edge is the input of the next. Only the pointers swap, and both
            // buffers are freed after the loop.
            std::swap(a, b);
            n = m;
        }
        if (n < 3) continue;
        int base = c->clippedVerticesCount / 2;
        // Indices are 16-bit. Past the limit the loop stops and the triangles made so far stay.
        if (base + n > 65535) break;
        int needV = c->clippedVerticesCount + n * 2;
        int vcap = c->clippedVerticesCapacity;
        if (!Reserve(c->clippedVertices, vcap, needV) || !Reserve(c->clippedUVs, uvCap, needV)) break;
        c->clippedVerticesCapacity = vcap < uvCap ? vcap : uvCap;
        for (int i = 0; i < n; ++i)
        {
            c->clippedVertices[c->clippedVerticesCount + i * 2] = a[i * 4];
            c->clippedVertices[c->clippedVerticesCount + i * 2 + 1] = a[i * 4 + 1];
            c->clippedUVs[c->clippedVerticesCount + i * 2] = a[i * 4 + 2];
            c->clippedUVs[c->clippedVerticesCount + i * 2 + 1] = a[i * 4 + 3];
        }
        c->clippedVerticesCount = needV;
        int needT = c->clippedTrianglesCount + (n - 2) * 3;
        if (needT > c->clippedTrianglesCapacity)
        {
            int tc = c->clippedTrianglesCapacity ? c->clippedTrianglesCapacity : 48;
            while (tc < needT) tc *= 2;
            auto* grown = (uint16_t*)MemMgr_ReAlloc(c->clippedTriangles, sizeof(uint16_t) * (size_t)tc);
            if (!grown) break;
            c->clippedTriangles = grown;
            c->clippedTrianglesCapacity = tc;
        }
        // The piece is convex, so a fan from its first corner covers it: five corners give 0-1-2,
        // 0-2-3 and 0-3-4, nine indices.
        for (int i = 1; i + 1 < n; ++i)
        {
            c->clippedTriangles[c->clippedTrianglesCount++] = (uint16_t)base;
            c->clippedTriangles[c->clippedTrianglesCount++] = (uint16_t)(base + i);
            c->clippedTriangles[c->clippedTrianglesCount++] = (uint16_t)(base + i + 1);
        }
    }
    SpFree(a);
    SpFree(b);
}

// Meant to be called for each slot as drawing goes on: clipping ends once the attachment's endSlot
// comes by.
void SpClipper_ClipEndForSlot(SpClipper* c, const SpSlot* slot)
{
    if (c && c->attachment && slot && c->attachment->endSlot == slot->data) SpClipper_ClipEnd(c);
}

// Drops the clip and the results but keeps the buffers for the next start.
void SpClipper_ClipEnd(SpClipper* c)
{
    if (!c) return;
    c->attachment = nullptr;
    c->clippedVerticesCount = 0;
    c->clippedTrianglesCount = 0;
}
