// Skeleton bounds and collision (see Sprite_SkeletonInstance.h): every test poses
// the skeleton first and works in skeleton space, the other party moved by minus
// the skeleton's position, against the bounds turned by the instance angle.
#include "Files/Sprite/Sprite_SkeletonInstance.h"

#include "Files/Instance/Instance.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Spine/Spine.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Edge value of p against the edge e0 -> e1.
float Edge(float px, float py, float x0, float y0, float x1, float y1)
{
    // The value is 0 on the line through e0 and e1, and its sign tells the side. For the edge
    // (0,0) -> (10,0), the point (5,5) gives 5 * 0 - 5 * 10 = -50.
    return (px - x0) * (y1 - y0) - (py - y0) * (x1 - x0);
}

// Every edge value of the closed polygon below 0 (sign -1) or above 0 (sign 1).
bool StrictlyInside(const float* v, int32_t points, float px, float py, int32_t sign)
{
    // With no points the loop below would not run and would report a hit, so shapes without an
    // interior are turned away first.
    if (points < 3) return false;
    for (int32_t i = 0; i < points; ++i)
    {
        const int32_t j = (i + 1) % points;
        const float e = Edge(px, py, v[i * 2], v[i * 2 + 1], v[j * 2], v[j * 2 + 1]);
        // A shape wound the other way gives opposite signs, so sign also picks the winding that is
        // accepted. The negated test makes a NaN edge value count as outside.
        if (!(sign < 0 ? e < 0 : e > 0)) return false;
    }
    return true;
}

// Whether (x, y) lies on one of the polygon's edges (the closing edge included).
bool OnOutline(const SpPolygon* p, float x, float y)
{
    const int32_t n = p->count / 2;
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t j = (i + 1) % n;
        const float x0 = p->vertices[i * 2], y0 = p->vertices[i * 2 + 1];
        const float x1 = p->vertices[j * 2], y1 = p->vertices[j * 2 + 1];
        // A zero edge value only puts the point on the endless line, so the range tests are needed
        // as well: (12,0) is in line with (0,0) -> (10,0) but lies past its end.
        if (Edge(x, y, x0, y0, x1, y1) == 0 && x >= std::min(x0, x1) && x <= std::max(x0, x1) &&
            y >= std::min(y0, y1) && y <= std::max(y0, y1))
            return true;
    }
    return false;
}

// Inside some polygon; a point on a polygon's outline is outside it, on every side
// alike (the crossing count alone would take the left and bottom edges in).
bool Contains(const SpSkeletonBounds* b, float x, float y)
{
    for (int32_t i = 0; b && i < b->count; ++i)
        if (SpPolygon_ContainsPoint(b->polygons[i], x, y) && !OnOutline(b->polygons[i], x, y)) return true;
    return false;
}

bool Meets(const SpSkeletonBounds* b, float x1, float y1, float x2, float y2)
{
    return b && SpSkeletonBounds_IntersectsSegment(b, x1, y1, x2, y2) != nullptr;
}
} // namespace

// Turns every polygon in place about (cx, cy), angle in degrees, and rebuilds the surrounding box
// from the turned vertices. Since the vertices are overwritten, a second call adds its turn to the
// first. At 90 degrees about (0,0), (1,0) becomes (0,1).
void Skeleton_RotateBounds(SpSkeletonBounds* b, float angle, float cx, float cy)
{
    if (!b) return;
    const float r = angle * (3.1415927f / 180.0f), s = sinf(r), c = cosf(r);
    bool first = true;
    for (int32_t i = 0; i < b->count; ++i)
    {
        SpPolygon* p = b->polygons[i];
        if (p->count <= 0) continue;
        for (int32_t k = 0; k + 1 < p->count; k += 2)
        {
            const float x = p->vertices[k] - cx, y = p->vertices[k + 1] - cy;
            p->vertices[k] = c * x - s * y + cx;
            p->vertices[k + 1] = s * x + c * y + cy;
            // The first turned vertex replaces the old box, which would otherwise stay in the
            // min/max and keep the result too large. When no polygon has a vertex pair, the box is
            // left as it was.
            if (first)
                b->minX = b->maxX = p->vertices[k], b->minY = b->maxY = p->vertices[k + 1], first = false;
            b->minX = std::min(b->minX, p->vertices[k]);
            b->maxX = std::max(b->maxX, p->vertices[k]);
            b->minY = std::min(b->minY, p->vertices[k + 1]);
            b->maxY = std::max(b->maxY, p->vertices[k + 1]);
        }
    }
}

// Brings the bounds up to date for p and tells whether there are any. The position in p is not
// handed to Update, which is why the tests subtract p.x and p.y themselves. Callers read
// m_rotatedBounds only after this returned true.
bool CSkeletonInstance::Pose(const SkeletonPose& p)
{
    // A state without a pose is marked dirty before Update is called.
    if (!m_posed) m_dirty = 1;
    Update(nullptr, nullptr, p.imageIndex, p.xscale, p.yscale, p.angle);
    return m_rotatedBounds != nullptr;
}

bool CSkeletonInstance::CollidePoint(const SkeletonPose& p, float px, float py)
{
    // Pose has to stay on the left, as it refreshes the bounds that Contains reads. With the
    // skeleton at (100,50), the point (110,45) is tested as (10,-5).
    return Pose(p) && Contains(m_rotatedBounds, px - p.x, py - p.y);
}

bool CSkeletonInstance::CollideLine(const SkeletonPose& p, float x1, float y1, float x2, float y2)
{
    return Pose(p) && Meets(m_rotatedBounds, x1 - p.x, y1 - p.y, x2 - p.x, y2 - p.y);
}

bool CSkeletonInstance::CollideRectangle(const SkeletonPose& p, float x1, float y1, float x2, float y2)
{
    if (!Pose(p)) return false;
    const float ax = x1 - p.x, ay = y1 - p.y, bx = x2 - p.x, by = y2 - p.y;
    const SpSkeletonBounds* b = m_rotatedBounds;
    // The rectangle is tested as five segments, first the diagonal and then the four sides. The
    // diagonal can find a polygon that lies inside without touching a side.
    return Meets(b, ax, ay, bx, by) || Meets(b, ax, ay, bx, ay) || Meets(b, bx, ay, bx, by) ||
           Meets(b, bx, by, ax, by) || Meets(b, ax, by, ax, ay);
}

// Samples whole-number points, relative to the skeleton, where the ellipse's box and the bounds'
// box overlap. The first point inside both the ellipse and a polygon ends the search.
bool CSkeletonInstance::CollideEllipse(const SkeletonPose& p, float x1, float y1, float x2, float y2)
{
    if (!Pose(p)) return false;
    const float l = x1 - p.x, t = y1 - p.y, r = x2 - p.x, bo = y2 - p.y;
    const float cx = (l + r) / 2, cy = (t + bo) / 2, rx = (r - l) / 2, ry = (bo - t) / 2;
    const SpSkeletonBounds* rb = m_rotatedBounds;
    const float i0 = std::max(rb->minX, l), i1 = std::min(rb->maxX, r);
    const float j0 = std::max(rb->minY, t), j1 = std::min(rb->maxY, bo);
    // The negated comparison also rejects NaN. The sum is finite only if all four limits are,
    // which the casts to int64_t below depend on.
    if (!(i0 <= i1 && j0 <= j1) || !std::isfinite(i0 + i1 + j0 + j1)) return false;
    const bool turned = std::fabs(p.angle) >= 0.0001f;
    const float a = p.angle * (3.1415927f / 180.0f), s = sinf(a), c = cosf(a);
    for (int64_t i = (int64_t)i0; i <= (int64_t)i1; ++i)
        for (int64_t j = (int64_t)j0; j <= (int64_t)j1; ++j)
        {
            // Scales the offset from the centre by the radii, so the ellipse becomes the unit
            // circle. A zero radius gives infinity or NaN, and the negated test then skips the
            // sample.
            const float u = ((float)i - cx) / rx, v = ((float)j - cy) / ry;
            if (!(u * u + v * v <= 1)) continue;
            if (turned)
            {
                // The sample is turned by the instance angle about the skeleton's origin and
                // compared with the box of m_bounds, so a sample outside that box never reaches
                // the polygon test.
                const float X = c * (float)i - s * (float)j, Y = s * (float)i + c * (float)j;
                if (X < m_bounds->minX || X > m_bounds->maxX || Y < m_bounds->minY || Y > m_bounds->maxY)
                    continue;
            }
            if (Contains(rb, (float)i, (float)j)) return true;
        }
    return false;
}

bool CSkeletonInstance::CollideSkeleton(const SkeletonPose& p, CSkeletonInstance& other,
                                        const SkeletonPose& q)
{
    if (!Pose(p) || !other.Pose(q)) return false;
    // Each skeleton's vertices are relative to its own position, so the other's are shifted by the
    // difference. With p at x 100 and q at x 130, a vertex at -10 is tested at 20.
    const float dx = q.x - p.x, dy = q.y - p.y;
    const SpSkeletonBounds* ob = other.m_rotatedBounds;
    for (int32_t i = 0; i < ob->count; ++i)
    {
        const SpPolygon* poly = ob->polygons[i];
        const int32_t n = poly->count / 2;
        for (int32_t k = 0; k < n; ++k)
        {
            // Joins the last point back to the first. A polygon without points never gets here, so
            // n is not 0 in the remainder.
            const int32_t m = (k + 1) % n;
            if (Meets(m_rotatedBounds, poly->vertices[k * 2] + dx, poly->vertices[k * 2 + 1] + dy,
                      poly->vertices[m * 2] + dx, poly->vertices[m * 2 + 1] + dy))
                return true;
        }
    }
    return false;
}

// Walks the whole-number room positions shared by the skeleton's box and the other sprite's box,
// and wants one that is set in the sprite's mask and also inside a polygon. box holds left, top,
// right, bottom.
bool CSkeletonInstance::CollideSprite(const SkeletonPose& p, const CSprite* sprite, const float (&box)[4],
                                      int32_t frame, float ox, float oy, float oxs, float oys, float oangle)
{
    if (!Pose(p) || !sprite || sprite->m_numFrames <= 0 || m_rotatedBounds->count == 0) return false;
    const SpriteMask mask = sprite->GetMask(frame);
    const SpSkeletonBounds* rb = m_rotatedBounds;
    // The bounds are moved into room space here because box is already in it; Contains below gets
    // the position taken off again.
    const float i0 = std::max(rb->minX + p.x, box[0]), i1 = std::min(rb->maxX + p.x, box[2]);
    const float j0 = std::max(rb->minY + p.y, box[1]), j1 = std::min(rb->maxY + p.y, box[3]);
    if (!(i0 <= i1 && j0 <= j1) || !std::isfinite(i0 + i1 + j0 + j1)) return false;
    const float t = oangle * (3.1415927f / 180.0f), s = sinf(t), c = cosf(t);
    for (int64_t i = (int64_t)i0; i <= (int64_t)i1; ++i)
        for (int64_t j = (int64_t)j0; j <= (int64_t)j1; ++j)
        {
            const float dx = (float)i - ox, dy = (float)j - oy;
            // Undoes the other instance's placement: position off, rotation back, scale divided
            // out, origin added. Unrotated with ox 100, oxs 2 and origin 16, i = 110 reads mask
            // column 16 + 10 / 2 = 21. At 90 degrees and scale 1, a point 10 above the instance
            // reads 10 to the right of the origin.
            const float u = (float)sprite->m_xOrigin + (dx * c - dy * s) / oxs;
            const float v = (float)sprite->m_yOrigin + (dx * s + dy * c) / oys;
            if (sprite->MaskPixel(mask, false, u, v, oxs, oys) &&
                Contains(rb, (float)i - p.x, (float)j - p.y))
                return true;
        }
    return false;
}

// Writes left, top, right, bottom in room space. Unlike Pose, it gives Update the sprite of
// Skeleton_CurrentInstance, or null when there is no such instance. On false, out is not written.
bool CSkeletonInstance::GetBoundingBox(float (&out)[4], const SkeletonPose& p)
{
    CSprite* sprite =
        Skeleton_CurrentInstance ? Sprite_Get(Skeleton_CurrentInstance->i_spriteindex) : nullptr;
    if (!m_posed) m_dirty = 1;
    Update(nullptr, sprite, p.imageIndex, p.xscale, p.yscale, p.angle);
    if (!m_rotatedBounds || m_rotatedBounds->count < 1) return false;
    out[0] = m_rotatedBounds->minX + p.x;
    out[1] = m_rotatedBounds->minY + p.y;
    out[2] = m_rotatedBounds->maxX + p.x;
    out[3] = m_rotatedBounds->maxY + p.y;
    return true;
}

// Lists the names of the slots whose attachment covers the point, topmost first. It does not pose
// the skeleton: the bones are used as they stand, and px, py are compared directly with world
// vertices. The list is emptied even when there is no skeleton, so no earlier result remains.
void CSkeletonInstance::SlotsAtPoint(DsList* list, float px, float py)
{
    if (!list) return;
    list->Clear();
    if (!m_skeleton) return;
    Spine_SetYDown(true);
    std::vector<const char*> hits;
    std::vector<float> world;
    for (int32_t i = 0; i < m_skeleton->slotsCount; ++i)
    {
        const SpSlot* slot = m_skeleton->drawOrder[i];
        // An empty slot, or one whose bone is inactive, cannot be hit.
        const SpAttachment* a = slot && slot->bone->active ? slot->attachment : nullptr;
        if (!a) continue;
        bool in = false;
        if (a->type == SP_ATTACHMENT_REGION)
        {
            // Must come before the vertices are computed, since it sets the region for this slot's
            // current sequence frame. It changes the attachment, hence the cast.
            SpAttachment_ApplySequence(const_cast<SpAttachment*>(a), slot);
            float v[8];
            SpRegionAttachment_ComputeWorldVertices((const SpRegionAttachment*)a, slot->bone, v, 0, 2);
            in = StrictlyInside(v, 4, px, py, -1);
        }
        else if (a->type == SP_ATTACHMENT_MESH || a->type == SP_ATTACHMENT_BOUNDING_BOX)
        {
            const auto* va = (const SpVertexAttachment*)a;
            const int32_t n = va->worldVerticesLength;
            // n counts floats, two per point, so 6 is the smallest polygon and an odd count would
            // leave an x without its y.
            if (n < 6 || (n & 1)) continue;
            world.resize((size_t)n);
            SpVertexAttachment_ComputeWorldVertices(va, slot, 0, n, world.data(), 0, 2);
            // Bounding boxes are accepted with edge values above 0, the opposite winding to the
            // region quads and mesh triangles.
            if (a->type == SP_ATTACHMENT_BOUNDING_BOX)
                in = StrictlyInside(world.data(), n / 2, px, py, 1);
            else
            {
                const auto* m = (const SpMeshAttachment*)a;
                for (int32_t k = 0; !in && m->triangles && k + 2 < m->trianglesCount; k += 3)
                {
                    float tri[6] = {};
                    bool ok = true;
                    for (int32_t e = 0; e < 3; ++e)
                    {
                        const int32_t idx = m->triangles[k + e];
                        // Keeps a bad index from reading past the computed vertices. With n = 8
                        // the highest usable index is 3 (3 * 2 + 1 = 7); a triangle with a higher
                        // one is skipped.
                        if (idx * 2 + 1 >= n)
                            ok = false;
                        else
                            tri[e * 2] = world[idx * 2], tri[e * 2 + 1] = world[idx * 2 + 1];
                    }
                    in = ok && StrictlyInside(tri, 3, px, py, -1);
                }
            }
        }
        if (in) hits.push_back(slot->data->name);
    }
    // Hits were gathered in draw order, where later slots cover earlier ones, so walking backwards
    // puts the frontmost name first.
    for (auto it = hits.rbegin(); it != hits.rend(); ++it)
    {
        RValue v{};
        RValue_SetString(&v, *it);
        list->Add(&v);
        RValue_Free(&v);
    }
}

// ---------------------------------------------------------------- instance collision

namespace
{
SkeletonPose PoseOf(const CInstance* i)
{
    // The values are matched by position, so their order must follow the member order of
    // SkeletonPose.
    return {i->i_imageindex, i->i_x, i->i_y, i->i_imagescalex, i->i_imagescaley, i->i_imageangle};
}
CSkeletonInstance* MaskState(CInstance* inst, const CSprite* sp)
{
    // The sprite must be the one the instance currently shows, because the skeleton state is
    // fetched by instance; any other sprite gets null.
    if (!inst || !sp || sp->m_kind != SPRITE_KIND_SKELETON || Sprite_Get(inst->i_spriteindex) != sp)
        return nullptr;
    return Skeleton_GetForInstance(inst);
}
} // namespace

// The result is the state pointer the Skeleton_Collide functions take. They cast and use it
// without a check, so null must not be passed on to them.
void* Skeleton_CollisionState(CInstance* inst, const CSprite* sp)
{
    if (!sp ||
        (sp->m_collisionKind != SPRITE_COLLISION_SKELETON && sp->m_collisionKind != SPRITE_COLLISION_PRECISE))
        return nullptr;
    return MaskState(inst, sp);
}

// The collision kind is not looked at here, so a skeleton sprite of another kind can still give
// its box.
bool Skeleton_InstanceBox(CInstance* inst, const CSprite* sp, float (&out)[4])
{
    CSkeletonInstance* s = MaskState(inst, sp);
    return s && s->GetBoundingBox(out, PoseOf(inst));
}

bool Skeleton_CollidePoint(void* state, CInstance* inst, float x, float y)
{
    return ((CSkeletonInstance*)state)->CollidePoint(PoseOf(inst), x, y);
}
bool Skeleton_CollideLine(void* state, CInstance* inst, float x1, float y1, float x2, float y2)
{
    return ((CSkeletonInstance*)state)->CollideLine(PoseOf(inst), x1, y1, x2, y2);
}
bool Skeleton_CollideRectangle(void* state, CInstance* inst, float x1, float y1, float x2, float y2)
{
    return ((CSkeletonInstance*)state)->CollideRectangle(PoseOf(inst), x1, y1, x2, y2);
}
bool Skeleton_CollideEllipse(void* state, CInstance* inst, float x1, float y1, float x2, float y2)
{
    return ((CSkeletonInstance*)state)->CollideEllipse(PoseOf(inst), x1, y1, x2, y2);
}
bool Skeleton_CollideInstances(void* a, CInstance* ia, void* b, CInstance* ib)
{
    return ((CSkeletonInstance*)a)->CollideSkeleton(PoseOf(ia), *(CSkeletonInstance*)b, PoseOf(ib));
}
bool Skeleton_CollideSprite(void* state, CInstance* inst, const CSprite* sprite, const float (&box)[4],
                            int32_t frame, CInstance* other)
{
    // sprite and box come from the caller, while other supplies only the placement, so it must not
    // be null.
    return ((CSkeletonInstance*)state)
        ->CollideSprite(PoseOf(inst), sprite, box, frame, other->i_x, other->i_y, other->i_imagescalex,
                        other->i_imagescaley, other->i_imageangle);
}
