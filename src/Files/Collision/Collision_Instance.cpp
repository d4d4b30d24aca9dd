// CInstance's bounding box and shape tests against the masks of its sprite (see
// Instance_Collision.h); the instance floor below reaches the box and the point
// test through InstanceShapes, filled in here.
//
// Index of this file
//   [SECTION] Mask sprite and mode
//   [SECTION] Bounding box
//   [SECTION] Oriented boxes
//   [SECTION] Shape tests
//   [SECTION] The instance floor's services
#include "Files/Code/VM_Debug.h"
#include "Files/Instance/Instance_Collision.h"

#include "Files/Code/Code_Error.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/IO/Wad_Archive.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// [SECTION] Mask sprite and mode -------------------------------------------------------------

namespace
{
constexpr uint32_t kNeverCollides = INSTANCE_DEAD | INSTANCE_MARKED;

// The mask sprite: the mask index when set, else the sprite index.
const CSprite* MaskSprite(const CInstance* inst)
{
    // An i_maskindex of 0 or more overrides the drawn sprite. Callers test the result for null
    // before using it.
    return Sprite_Get(inst->i_maskindex >= 0 ? inst->i_maskindex : inst->i_spriteindex);
}

// The box of an enabled nine-slice stretched by the scales, relative to the
// position; false for a sprite without one.
bool NineSliceExtents(const CSprite* sp, float xs, float ys, float* l, float* t, float* r, float* b)
{
    SpriteNineSliceView ns;
    // On false the four outputs are untouched, and callers compute the extents from the sprite's
    // own box instead.
    if (!sp->GetNineSliceView(&ns) || !ns.enabled) return false;
    float box[4];
    sp->GetScaledBoundingBox(xs, ys, box);
    *l = box[0];
    *t = box[1];
    *r = box[2];
    *b = box[3];
    return true;
}

inline bool Compat()
{
    return g_Options.collisionCompatibility;
}
// The tests' widening of right and bottom: "c" and "e".
inline float WidenC()
{
    // Compatibility boxes store the last whole unit inside, normal ones the edge itself. A mask 16
    // wide at 10 is stored as 10 to 25 or 10 to 26; adding 1 or 0 makes both tests read x < 26.
    return Compat() ? 1.0f : 0.0f;
}
inline float WidenE()
{
    // Like WidenC in compatibility mode. Otherwise it pulls the edge in by a hair, so that an
    // ellipse or a clipped line has to reach slightly inside the right or bottom edge.
    return Compat() ? 1.0f : -0.00001f;
}
// Whole numbers, ties to even (the default rounding mode).
inline float RoundEven(float v)
{
    // Under the default rounding mode 2.5 becomes 2 and 3.5 becomes 4, unlike std::round, which
    // would give 3 and 4.
    return std::nearbyint(v);
}

// Relative extents of the mask at the instance's scales, as the rotated box and the
// oriented box use them.
void RelativeExtents(const CInstance* inst, const CSprite* sp, float* l, float* t, float* r, float* b)
{
    const float xs = inst->i_imagescalex, ys = inst->i_imagescaley;
    if (NineSliceExtents(sp, xs, ys, l, t, r, b))
    {
        // The added unit matches the -1 that ComputeBoundingBox takes off rotated compatibility
        // boxes. GetOrientedBox keeps it.
        if (Compat())
        {
            *r += 1;
            *b += 1;
        }
        return;
    }
    // The sprite box names its last column and row, hence the +1 on right and bottom. For columns
    // 0 to 15, origin 8 and scale 2, l is -16 and r is 16. A negative scale leaves l greater than
    // r, so callers must not assume an order.
    const float* bb = sp->m_bbox;
    *l = xs * (std::min(bb[0], bb[2]) - (float)sp->m_xOrigin);
    *r = xs * (std::max(bb[0], bb[2]) - (float)sp->m_xOrigin + 1);
    *t = ys * (std::min(bb[1], bb[3]) - (float)sp->m_yOrigin);
    *b = ys * (std::max(bb[1], bb[3]) - (float)sp->m_yOrigin + 1);
}

// The frame the masks are read at: the image index truncated toward zero.
int32_t MaskFrame(const CInstance* inst)
{
    const float f = inst->i_imageindex;
    // 2.9 gives frame 2 and -0.5 gives frame 0. NaN and values beyond the bounds give 0, since
    // casting them to int32_t would be undefined.
    return f > -2147483520.0f && f < 2147483520.0f ? (int32_t)f : 0;
}
// Whole numbers for the integer forms (ties to even), clamped to the i32 range.
int32_t RoundInt(float v)
{
    const float r = RoundEven(v);
    // Out of range values and NaN become 0, not the nearest limit.
    return r > -2147483520.0f && r < 2147483520.0f ? (int32_t)r : 0;
}
} // namespace

// [SECTION] Bounding box -----------------------------------------------------------------------

void CInstance::ComputeBoundingBox(bool update)
{
    // Works out the box from the mask sprite, scale and angle, lets a skeleton replace it, stores
    // it together with the precise flag, and then hands the previous box to the collision index so
    // that the entry can be found and moved.
    VMProfilerScope mark(VM_PROFILE_ENGINE, PROF_Compute_BoundingBox);
    const CSprite* sp = MaskSprite(this);
    if (!sp)
    {
        // Without a mask sprite the box shrinks to the position. The shape tests reject such an
        // instance because they need a sprite.
        i_bbox[0] = i_bbox[2] = i_x;
        i_bbox[1] = i_bbox[3] = i_y;
        m_Instflags &= ~(INSTANCE_PRECISE | INSTANCE_BBOX_DIRTY);
        return;
    }
    const bool compat = Compat();
    const float xs = i_imagescalex, ys = i_imagescaley;
    float left, top, right, bottom;
    // An unturned mask needs no trigonometry, and its edges are free of the small errors that sine
    // and cosine would bring in.
    if (i_imageangle == 0)
    {
        float l, t, r, b;
        if (NineSliceExtents(sp, xs, ys, &l, &t, &r, &b))
        {
            left = i_x + l;
            top = i_y + t;
            right = i_x + r;
            bottom = i_y + b;
        }
        else
        {
            const float* bb = sp->m_bbox;
            // At position 100 with origin 8, columns 0 to 15 and scale 1, left is 92 and right is
            // 92 + 16 = 108. With scale -1 left is 108 and right is 92, which the swap below puts
            // in order.
            left = i_x + xs * (bb[0] - (float)sp->m_xOrigin);
            right = left + xs * (bb[2] - bb[0] + 1);
            top = i_y + ys * (bb[1] - (float)sp->m_yOrigin);
            bottom = top + ys * (bb[3] - bb[1] + 1);
            if (compat)
            {
                left = RoundEven(left);
                right = RoundEven(right);
                top = RoundEven(top);
                bottom = RoundEven(bottom);
            }
            if (left > right) std::swap(left, right);
            if (top > bottom) std::swap(top, bottom);
            if (compat)
            {
                // Taken off after the swap, so that it shortens the greater edge of a mirrored
                // sprite as well. The example above ends as 92 to 107 in compatibility mode.
                right -= 1;
                bottom -= 1;
            }
        }
    }
    else
    {
        float l, t, r, b;
        RelativeExtents(this, sp, &l, &t, &r, &b);
        // Angles are in degrees and turn counter-clockwise on a screen whose y grows downwards, so
        // a corner (x, y) goes to (x*k + y*s, y*k - x*s).
        const float theta = i_imageangle * 3.1415927f / 180.0f;
        const float s = std::sin(theta), k = std::cos(theta);
        // The extremes of the x part and the y part are independent, so adding them gives the
        // extreme over all four corners. At 90 degrees, where s is 1 and k nearly 0, a mask
        // reaching 24 to the right of its origin reaches 24 above it.
        left = i_x + std::min(r * k, l * k) + std::min(b * s, t * s);
        right = i_x + std::max(r * k, l * k) + std::max(b * s, t * s);
        top = i_y + std::min(b * k, t * k) - std::max(r * s, l * s);
        bottom = i_y + std::max(b * k, t * k) - std::min(r * s, l * s);
        if (compat)
        {
            left = RoundEven(left);
            top = RoundEven(top);
            right = RoundEven(right) - 1;
            bottom = RoundEven(bottom) - 1;
        }
    }
    // A skeleton's box is that of its turned bounding-box attachments, when it has any.
    {
        // Comes after both branches so that the skeleton's box, when there is one, replaces the
        // sprite's. It is taken without the rounding applied above.
        float box[4];
        if (Skeleton_InstanceBox(this, sp, box)) left = box[0], top = box[1], right = box[2], bottom = box[3];
    }
    // The index finds the entry under the box it was filed with, not the new one.
    const float oldBox[4] = {i_bbox[0], i_bbox[1], i_bbox[2], i_bbox[3]};
    i_bbox[0] = left;
    i_bbox[1] = top;
    i_bbox[2] = right;
    i_bbox[3] = bottom;
    // CollisionRectangle, CollisionEllipse and CollisionLine read this flag instead of the
    // sprite's mask kind, so it has to be refreshed together with the box.
    m_Instflags =
        (sp->m_collisionKind == SPRITE_COLLISION_PRECISE) ? (m_Instflags | INSTANCE_PRECISE)
                                                          : (m_Instflags & ~INSTANCE_PRECISE);
    // Cleared before the finite test, so an ordinary sprite with a bad box is reported once and
    // not again by each shape test until something marks it dirty.
    m_Instflags &= ~INSTANCE_BBOX_DIRTY;
    // One NaN or infinity in position, scale or angle is enough to get here. The box stays stored,
    // but this call does not pass it to the index.
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom))
    {
        if (m_pObject)
            VM_Error("Attempting to set Instance id %d with Object Index %d (%s) with invalid bound top %f "
                     "bottom %f "
                     "left %f right %f\n",
                     i_id, i_objectindex, m_pObject->m_name ? m_pObject->m_name : "", top, bottom, left,
                     right);
        else
            VM_Error("Attempting to set Instance id %d with Object Index %d with invalid bound top %f bottom "
                     "%f left "
                     "%f right %f\n",
                     i_id, i_objectindex, top, bottom, left, right);
        return;
    }
    // With update false the box is refreshed while the trees stay as they are. The hook is null in
    // a program that does not link the collision trees.
    if (update && g_InstanceCollisionIndex.update) g_InstanceCollisionIndex.update(this, oldBox);
}

void CInstance::SyncSkeletonBBox(bool update)
{
    // A skeleton's box follows its animation, so it is brought up to date every time.
    const CSprite* sp = MaskSprite(this);
    // An instance without a sprite still gets its point box when it is dirty. Other sprites cost
    // only a flag test while their box is current.
    if ((m_Instflags & INSTANCE_BBOX_DIRTY) || (sp && sp->m_kind == SPRITE_KIND_SKELETON)) ComputeBoundingBox(update);
}

// [SECTION] Oriented boxes -----------------------------------------------------------------------

namespace
{
OrientedBox RectangleBox(float x1, float y1, float x2, float y2)
{
    // The corners run around the rectangle in the same order that GetOrientedBox uses: top left,
    // top right, bottom right, bottom left.
    return OrientedBox{{x1, x2, x2, x1}, {y1, y1, y2, y2}};
}
} // namespace

void CInstance::GetOrientedBox(OrientedBox* box)
{
    // The zeros matter when there is no mask sprite: all four corners then fall on the instance's
    // position.
    float l = 0, t = 0, r = 0, b = 0;
    if (const CSprite* sp = MaskSprite(this)) RelativeExtents(this, sp, &l, &t, &r, &b);
    // Negated because y grows downwards. At 90 degrees c is 0 and s is -1, so the corner (24, 0)
    // turns to (0, -24), straight up, in agreement with ComputeBoundingBox.
    const double a = -(double)i_imageangle * std::numbers::pi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const float cxs[4] = {l, r, r, l}, cys[4] = {t, t, b, b};
    for (int32_t i = 0; i < 4; ++i)
    {
        box->x[i] = (float)(cxs[i] * c - cys[i] * s) + i_x;
        box->y[i] = (float)(cxs[i] * s + cys[i] * c) + i_y;
    }
}

bool CInstance::OBBCollisionInstance(CInstance* other)
{
    OrientedBox a, b;
    GetOrientedBox(&a);
    other->GetOrientedBox(&b);
    return OBB_Overlap(a, b);
}

bool CInstance::OBBCollisionPoint(float x, float y)
{
    OrientedBox a;
    GetOrientedBox(&a);
    return OBB_ContainsPoint(a, x, y);
}

bool CInstance::OBBCollisionRectangle(float x1, float y1, float x2, float y2)
{
    OrientedBox a;
    GetOrientedBox(&a);
    return OBB_Overlap(a, RectangleBox(x1, y1, x2, y2));
}

// Turns the two bounding corners into a centre and half axes. The corners (10, 20) and (30, 60)
// give centre (20, 40) and radii 10 and 20; fabs makes their order irrelevant.
bool CInstance::OBBCollisionEllipse(float x1, float y1, float x2, float y2)
{
    OrientedBox a;
    GetOrientedBox(&a);
    return OBB_OverlapEllipse(a, (x1 + x2) / 2, (y1 + y2) / 2, std::fabs(x2 - x1) / 2,
                              std::fabs(y2 - y1) / 2);
}

bool CInstance::OBBCollisionLine(float x1, float y1, float x2, float y2)
{
    OrientedBox a;
    GetOrientedBox(&a);
    return OBB_OverlapSegment(a, x1, y1, x2, y2);
}

// [SECTION] Shape tests ---------------------------------------------------------------------------

namespace
{
// The common start: the box current, not dead or scheduled, a mask sprite with
// frames (null otherwise).
const CSprite* ShapeTestStart(CInstance* inst)
{
    // Has to come first: the tests that follow read i_bbox and INSTANCE_PRECISE, and both are
    // brought up to date here. It may also re-file the instance in its tree.
    inst->SyncSkeletonBBox(true);
    if (inst->m_Instflags & kNeverCollides) return nullptr;
    const CSprite* sp = MaskSprite(inst);
    return sp && sp->m_numFrames > 0 ? sp : nullptr;
}
// The instance's box as the precise tests take it.
struct Box
{
    float v[4];
    explicit Box(const CInstance* inst) : v{inst->i_bbox[0], inst->i_bbox[1], inst->i_bbox[2], inst->i_bbox[3]} {}
};
} // namespace

bool CInstance::CollisionPoint(bool precise, float x, float y)
{
    const CSprite* sp = ShapeTestStart(this);
    if (!sp) return false;
    const float c = WidenC();
    // Left and top count as inside, right and bottom do not, so a point on the shared edge of two
    // adjoining boxes hits one of them. The negated form also rejects NaN coordinates.
    if (!(i_bbox[0] <= x && x < i_bbox[2] + c && i_bbox[1] <= y && y < i_bbox[3] + c)) return false;
    if (sp->m_collisionKind == SPRITE_COLLISION_ROTATED_RECTANGLE)
    {
        // The upright box encloses the turned rectangle and so includes empty corners, which this
        // test removes. For a query that is not precise the turned rectangle is the final answer.
        if (!OBBCollisionPoint(x, y)) return false;
        if (!precise) return true;
    }
    else if (!precise)
        return true;
    // A null state means that there is no skeleton to ask, and the sprite's own mask decides.
    if (void* sk = Skeleton_CollisionState(this, sp)) return Skeleton_CollidePoint(sk, this, x, y);
    // Only precise masks are read pixel by pixel. For other kinds the tests already passed are the
    // whole shape.
    if (sp->m_collisionKind != SPRITE_COLLISION_PRECISE) return true;
    const Box box(this);
    if (Compat())
        return sp->CollidePointCompat(MaskFrame(this), box.v, RoundInt(i_x), RoundInt(i_y), RoundInt(x), RoundInt(y),
                                      i_imagescalex, i_imagescaley, i_imageangle);
    // The normal form takes the position truncated toward zero.
    return sp->CollidePoint(MaskFrame(this), box.v, RoundInt(std::trunc(i_x)), RoundInt(std::trunc(i_y)),
                            i_imagescalex, i_imagescaley, i_imageangle, x, y);
}

bool CInstance::CollisionRectangle(bool precise, float x1, float y1, float x2, float y2)
{
    const CSprite* sp = ShapeTestStart(this);
    if (!sp) return false;
    const float c = WidenC();
    // The corners may come in any order; the rejection below needs them sorted.
    const float minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2),
                maxY = std::max(y1, y2);
    if (minX >= i_bbox[2] + c || maxX < i_bbox[0] || minY >= i_bbox[3] + c || maxY < i_bbox[1]) return false;
    if (sp->m_collisionKind == SPRITE_COLLISION_ROTATED_RECTANGLE && !OBBCollisionRectangle(x1, y1, x2, y2)) return false;
    // A skeleton's attachments are consulted for precise queries only; otherwise its box decides
    // below like that of any other sprite.
    if (void* sk = precise ? Skeleton_CollisionState(this, sp) : nullptr)
        return Skeleton_CollideRectangle(sk, this, minX, minY, maxX, maxY);
    if (precise && (m_Instflags & INSTANCE_PRECISE))
    {
        const Box box(this);
        if (Compat())
        {
            // The compatibility mask test works on whole units, so the rectangle is rounded for
            // it, while the normal form gets the exact edges.
            const float rect[4] = {RoundEven(minX), RoundEven(minY), RoundEven(maxX), RoundEven(maxY)};
            return sp->CollideRectangleCompat(MaskFrame(this), box.v, RoundInt(i_x), RoundInt(i_y), rect,
                                              i_imagescalex, i_imagescaley, i_imageangle);
        }
        const float rect[4] = {minX, minY, maxX, maxY};
        return sp->CollideRectangle(MaskFrame(this), box.v, rect, i_x, i_y, i_imagescalex, i_imagescaley,
                                    i_imageangle);
    }
    if (Compat()) return true;
    // The overlap must span a rounding boundary on both axes. An overlap from 10.2 to 10.4 gives
    // floor 10 twice and is no hit, while 10.4 to 10.6 gives 10 and 11 and counts. Slivers that
    // cover no pixel centre are dropped this way.
    return std::floor(std::max(minX, i_bbox[0]) + 0.5f) != std::floor(std::min(maxX, i_bbox[2]) + 0.5f) &&
           std::floor(std::max(minY, i_bbox[1]) + 0.5f) != std::floor(std::min(maxY, i_bbox[3]) + 0.5f);
}

bool CInstance::CollisionEllipse(bool precise, float x1, float y1, float x2, float y2)
{
    const CSprite* sp = ShapeTestStart(this);
    if (!sp) return false;
    const float e = WidenE();
    float minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
    if (minX >= i_bbox[2] + e || maxX < i_bbox[0] || minY >= i_bbox[3] + e || maxY < i_bbox[1]) return false;
    // An ellipse that rounds to no width or no height, such as x from 10.2 to 10.4, is tested as a
    // rectangle, which avoids dividing by a radius near zero.
    if (std::nearbyint(x1) == std::nearbyint(x2) || std::nearbyint(y1) == std::nearbyint(y2))
        return CollisionRectangle(precise, x1, y1, x2, y2);
    if (Compat())
    {
        minX = RoundEven(minX);
        minY = RoundEven(minY);
        maxX = RoundEven(maxX);
        maxY = RoundEven(maxY);
    }
    const float rect[4] = {minX, minY, maxX, maxY};
    const float cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
    const float L = i_bbox[0], T = i_bbox[1], R = i_bbox[2], B = i_bbox[3];
    // If the centre lies within the box's columns or rows, the bounds overlap found above is
    // enough. With the centre diagonally outside, the corner facing it is the box's closest point
    // on both axes, so the ellipse meets the box only if it contains a corner.
    if ((cx < L || cx > R) && (cy < T || cy > B))
    {
        if (!Ellipse_ContainsPoint(rect, L, T) && !Ellipse_ContainsPoint(rect, L, B) &&
            !Ellipse_ContainsPoint(rect, R, T) && !Ellipse_ContainsPoint(rect, R, B))
            return false;
    }
    if (sp->m_collisionKind == SPRITE_COLLISION_ROTATED_RECTANGLE)
    {
        if (!OBBCollisionEllipse(x1, y1, x2, y2)) return false;
        if (!precise) return true;
    }
    else if (!precise)
        return true;
    if (void* sk = Skeleton_CollisionState(this, sp)) return Skeleton_CollideEllipse(sk, this, minX, minY, maxX, maxY);
    if (!(m_Instflags & INSTANCE_PRECISE)) return true;
    const Box box(this);
    // The ellipse mask test takes whole numbers in both modes. In compatibility mode the values
    // are whole already and stay the same.
    const float whole[4] = {RoundEven(minX), RoundEven(minY), RoundEven(maxX), RoundEven(maxY)};
    return sp->CollideEllipse(MaskFrame(this), box.v, RoundInt(i_x), RoundInt(i_y), whole, i_imagescalex,
                              i_imagescaley, i_imageangle);
}

bool CInstance::CollisionLine(bool precise, float x1, float y1, float x2, float y2)
{
    const CSprite* sp = ShapeTestStart(this);
    if (!sp) return false;
    const bool compat = Compat();
    const float L = i_bbox[0], T = i_bbox[1], R = i_bbox[2], B = i_bbox[3];
    const float minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2),
                maxY = std::max(y1, y2);
    // In normal mode a segment that only touches the right or bottom edge is rejected, while one
    // touching the left or top edge goes on. Compatibility mode allows the extra unit that its
    // boxes leave out.
    if (compat ? (minX >= R + 1 || maxX < L || minY >= B + 1 || maxY < T)
               : (R <= minX || maxX < L || B <= minY || maxY < T))
        return false;
    // Both coordinates are swapped, which keeps the line the same but makes it run left to right,
    // as the clipping below assumes.
    if (x1 > x2)
    {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    if (x1 < L)
    {
        y1 = y1 + (y2 - y1) * (L - x1) / (x2 - x1); // x2 ≥ L > x1: no division by zero
        x1 = L;
    }
    const float right = R + WidenE();
    if (x2 > right)
    {
        // A vertical segment can lie between the narrowed edge and R. Its height needs no
        // adjustment then, and the guard avoids dividing by zero.
        if (x2 != x1) y2 = y1 + (y2 - y1) * (right - x1) / (x2 - x1);
        x2 = right;
    }
    // Heights are compared after clipping. For a box from 0 to 10 on both axes, a line from (-10,
    // 2) to (10, -8) passes the range test, but at x = 0 it is already at -3, so both ends lie
    // above the box and it misses.
    if (y1 < T && y2 < T) return false;
    if (compat ? (y1 >= B + 1 && y2 >= B + 1) : (y1 > B && y2 > B)) return false;
    if (sp->m_collisionKind == SPRITE_COLLISION_ROTATED_RECTANGLE)
    {
        if (!OBBCollisionLine(x1, y1, x2, y2)) return false;
        if (!precise) return true;
    }
    else if (!precise)
        return true;
    // This and the mask tests below receive the clipped segment, not the one the caller passed in.
    if (void* sk = Skeleton_CollisionState(this, sp)) return Skeleton_CollideLine(sk, this, x1, y1, x2, y2);
    if (!(m_Instflags & INSTANCE_PRECISE)) return true;
    const Box box(this);
    if (compat)
        return sp->CollideLineCompat(MaskFrame(this), box.v, RoundInt(i_x), RoundInt(i_y), RoundInt(x1), RoundInt(y1),
                                     RoundInt(x2), RoundInt(y2), i_imagescalex, i_imagescaley, i_imageangle);
    return sp->CollideLine(MaskFrame(this), box.v, i_x, i_y, i_imagescalex, i_imagescaley, i_imageangle, x1, y1, x2,
                           y2);
}

bool CInstance::CollisionInstance(CInstance* other, bool refresh)
{
    VMProfilerScope mark(VM_PROFILE_ENGINE, PROF_Collision_Instance);
    if (!other || other == this) return false;
    // Joining the flags rejects the pair when either one is dead or marked, before any box is
    // computed.
    if ((m_Instflags | other->m_Instflags) & kNeverCollides) return false;
    // Without refresh the stored boxes are used as they stand, so the caller must know that they
    // are current.
    if (refresh)
    {
        other->SyncSkeletonBBox(true);
        SyncSkeletonBBox(true);
    }
    const float c = WidenC();
    const float* a = i_bbox;
    const float* b = other->i_bbox;
    // The cheap rejection, done before sprites and skeletons are looked up. Boxes that only share
    // an edge do not collide: with 10 to 26 and 26 to 40 in normal mode, 26 >= 26 ends the test.
    if (b[0] >= a[2] + c || a[0] >= b[2] + c || b[1] >= a[3] + c || a[1] >= b[3] + c) return false;
    const CSprite* sa = MaskSprite(this);
    const CSprite* sb = MaskSprite(other);
    if (!sa || sa->m_numFrames <= 0 || !sb || sb->m_numFrames <= 0) return false;
    void* ka = Skeleton_CollisionState(this, sa);
    void* kb = Skeleton_CollisionState(other, sb);
    if (ka && kb) return Skeleton_CollideInstances(ka, this, kb, other);
    if (ka || kb)
    {
        // The skeleton is passed first and the plain instance second, whichever of them this call
        // was made on.
        CInstance* skel = ka ? this : other;
        CInstance* plain = ka ? other : this;
        const CSprite* ps = ka ? sb : sa;
        // A sprite without a mask collides by its box, which already overlaps.
        if (ps->m_collisionKind != SPRITE_COLLISION_PRECISE) return true;
        const Box box(plain);
        return Skeleton_CollideSprite(ka ? ka : kb, skel, ps, box.v, MaskFrame(plain), plain);
    }
    const bool turned = i_imageangle != 0 || other->i_imageangle != 0;
    const bool eitherPrecise =
        sa->m_collisionKind == SPRITE_COLLISION_PRECISE || sb->m_collisionKind == SPRITE_COLLISION_PRECISE;
    // Oriented boxes are compared when a rotated-rectangle mask needs them for its shape, or when
    // a precise mask is turned and a miss here can spare the pixel test.
    if (sa->m_collisionKind == SPRITE_COLLISION_ROTATED_RECTANGLE ||
        sb->m_collisionKind == SPRITE_COLLISION_ROTATED_RECTANGLE || (eitherPrecise && turned))
    {
        if (!OBBCollisionInstance(other)) return false;
    }
    if (eitherPrecise)
    {
        VMProfilerScope precise(VM_PROFILE_ENGINE, PROF_PreciseCollision);
        const Box boxA(this), boxB(other);
        // Both forms share one signature, so the mode merely picks the member function. This
        // instance's sprite comes first, and the frame, box and transform arguments follow the
        // same order.
        const auto test = Compat() ? &CSprite::CollideSpriteCompat : &CSprite::CollideSprite;
        return (sa->*test)(MaskFrame(this), boxA.v, sb, MaskFrame(other), boxB.v, i_x, i_y, i_imagescalex,
                           i_imagescaley, i_imageangle, other->i_x, other->i_y, other->i_imagescalex,
                           other->i_imagescaley, other->i_imageangle);
    }
    if (Compat()) return true;
    // The smaller offset on the low side lets an overlap starting exactly at .5 keep its first
    // pixel: from 10.5 to 11.4 gives 10 and 11, a hit, where 0.5 on both sides would give 11
    // twice.
    return std::floor(std::max(a[0], b[0]) + 0.49999f) != std::floor(std::min(a[2], b[2]) + 0.5f) &&
           std::floor(std::max(a[1], b[1]) + 0.49999f) != std::floor(std::min(a[3], b[3]) + 0.5f);
}

// [SECTION] The instance floor's services ---------------------------------------------------

// Filled in before main, so the saved game, the bbox rows and the position
// builtins see the same boxes and masks in every program that links the sprites.
static const bool s_instanceShapesFilled = []
{
    // The table holds plain function pointers, which cannot point to member functions, so lambdas
    // without captures forward the calls.
    g_InstanceShapes.computeBoundingBox = [](CInstance* inst, bool update) { inst->ComputeBoundingBox(update); };
    g_InstanceShapes.collisionPoint = [](CInstance* inst, bool precise, float x, float y)
    { return inst->CollisionPoint(precise, x, y); };
    return true;
}();
