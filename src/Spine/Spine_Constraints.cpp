// IK, transform, path and physics constraints (see Spine.h for what each does).
//
// Each runs in the skeleton's update order after its target and bones have their
// world transforms; it changes those of its bones (through their applied pose, or on
// the world matrix followed by SpBone_UpdateAppliedTransform), so the bones sorted
// after it pick the change up.
//
// Index of this file:
//   [SECTION] IK
//   [SECTION] transform
//   [SECTION] path
//   [SECTION] physics
#include "Spine/Spine_Internal.h"

#include <cmath>

namespace
{
// Takes off one turn at most, so the input must lie within 540 degrees of zero to land in [-180,
// 180]: 270 becomes -90, while 180 stays.
float WrapDegrees(float r)
{
    if (r > 180) r -= 360;
    else if (r < -180) r += 360;
    return r;
}

// The same single turn in radians.
float WrapRadians(float r)
{
    if (r > kSpPi) r -= 2 * kSpPi;
    else if (r < -kSpPi) r += 2 * kSpPi;
    return r;
}

// The frame a bone's position is given in: its parent's world matrix, or the
// skeleton's for the root.
struct Frame
{
    float a, b, c, d, x, y;
};

// Using the skeleton's scale and position for the root lets callers treat it like any other bone.
Frame ParentFrame(const SpBone* bone)
{
    if (const SpBone* p = bone->parent) return {p->a, p->b, p->c, p->d, p->worldX, p->worldY};
    const SpSkeleton* s = bone->skeleton;
    return {s->scaleX, 0, 0, SpSkeleton_ScaleY(s), s->x, s->y};
}

// (x, y) in the frame of [a b; c d]; false when it has no inverse.
bool Solve(float a, float b, float c, float d, float x, float y, float* ox, float* oy)
{
    // Cramer's rule for the inverse. On false the outputs are not written, so callers must give up
    // rather than read them.
    const float det = a * d - b * c;
    if (det == 0 || !std::isfinite(det)) return false;
    *ox = (x * d - y * b) / det;
    *oy = (y * a - x * c) / det;
    return true;
}

// Turns both axes about the bone's origin in world space, leaving worldX and worldY. The applied
// pose is then out of date until SpBone_UpdateAppliedTransform runs.
void RotateWorld(SpBone* bone, float r)
{
    const float cr = cosf(r), sr = sinf(r);
    const float a = bone->a, b = bone->b, c = bone->c, d = bone->d;
    bone->a = cr * a - sr * c;
    bone->b = cr * b - sr * d;
    bone->c = sr * a + cr * c;
    bone->d = sr * b + cr * d;
}
} // namespace

// ================================================================ [SECTION] IK

namespace
{
// Turns one bone so that its x axis points at the target, and may scale it to reach. The direction
// is first brought into the frame the bone inherits, because the applied rotation is measured
// there.
void IkApply1(SpBone* bone, float targetX, float targetY, bool compress, bool stretch, bool uniform, float alpha)
{
    const SpSkeleton* s = bone->skeleton;
    const float sx = s->scaleX, sy = SpSkeleton_ScaleY(s);
    if (sx == 0 || sy == 0) return;
    const Frame p = ParentFrame(bone);
    const float dx = targetX - bone->worldX, dy = targetY - bone->worldY;
    // Starting from minus the current angle makes the sum below the turn still needed. With a
    // rotation of 30 and a target at 90 it is 60; alpha 0.5 then gives 45.
    float rotationIK = -bone->ashearX - bone->arotation, tx, ty;
    switch (bone->inherit)
    {
    // Such a bone takes only its position from the parent, so the skeleton's scale alone has to be
    // undone.
    case SP_INHERIT_ONLY_TRANSLATION:
        tx = dx / sx;
        ty = dy / sy;
        break;
    case SP_INHERIT_NO_ROTATION_OR_REFLECTION:
    {
        // The parent's frame without its rotation, as the bone inherits it.
        float k = p.a * p.a + p.c * p.c;
        // A parent with almost no x axis has no direction to take out, and the division below
        // would blow up.
        if (k <= 0.0001f) return;
        k = fabsf(p.a * p.d - p.b * p.c) / k;
        const float qa = p.a / sx, qc = p.c / sy;
        rotationIK += atan2f(qc, qa) * kSpRadDeg;
        if (!Solve(p.a, -qc * k * sx, p.c, qa * k * sy, dx, dy, &tx, &ty)) return;
        break;
    }
    default:
        if (!Solve(p.a, p.b, p.c, p.d, dx, dy, &tx, &ty)) return;
    }
    rotationIK += atan2f(ty, tx) * kSpRadDeg;
    // With a negative x scale the bone points away from its x direction, half a turn off.
    if (bone->ascaleX < 0) rotationIK += 180;
    rotationIK = WrapDegrees(rotationIK);
    float scx = bone->ascaleX, scy = bone->ascaleY;
    if (compress || stretch)
    {
        // These modes drop the parent's scale, so the distance is measured without it too.
        if (bone->inherit == SP_INHERIT_NO_SCALE ||
            bone->inherit == SP_INHERIT_NO_SCALE_OR_REFLECTION)
        {
            tx = dx / sx;
            ty = dy / sy;
        }
        const float b = bone->data->length * scx, dd = sqrtf(tx * tx + ty * ty);
        // Compressing acts when the target is nearer than the tip, stretching when it is farther.
        // A length of 100 and a distance of 150 give k = 1.5 at full alpha and 1.25 at half. A
        // length of zero or a negative x scale leaves the scale alone.
        if (((compress && dd < b) || (stretch && dd > b)) && b > 0.0001f)
        {
            const float k = (dd / b - 1) * alpha + 1;
            scx *= k;
            if (uniform) scy *= k;
        }
    }
    SpBone_UpdateWorldTransformWith(bone, bone->ax, bone->ay, bone->arotation + rotationIK * alpha, scx, scy,
                                    bone->ashearX, bone->ashearY);
}

// Places two bones as an elbow whose tip meets the target. The angles are solved in the frame of
// the parent's parent; a1 belongs to the parent and a2 to the child, and bendDir chooses the side
// of the bend.
void IkApply2(SpBone* parent, SpBone* child, float targetX, float targetY, int bendDir, bool stretch, bool uniform,
              float softness, float alpha)
{
    const float px = parent->ax, py = parent->ay;
    float psx = parent->ascaleX, psy = parent->ascaleY, sx = psx, sy = psy, csx = child->ascaleX;
    int os1, os2, s2;
    // The solving uses positive scales. os1 and os2 give back the half turn of a negative x scale,
    // and s2 is -1 when exactly one of the parent's scales is negative, that is, when it mirrors
    // the child.
    if (psx < 0)
    {
        psx = -psx;
        os1 = 180;
        s2 = -1;
    }
    else
    {
        os1 = 0;
        s2 = 1;
    }
    if (psy < 0)
    {
        psy = -psy;
        s2 = -s2;
    }
    if (csx < 0)
    {
        csx = -csx;
        os2 = 180;
    }
    else os2 = 0;
    const float cx = child->ax;
    float cy, cwx, cwy;
    // A joint off the parent's x axis is handled only with equal parent scales and no stretch.
    // Otherwise the child is placed on the axis, with cy = 0.
    const bool u = fabsf(psx - psy) <= 0.0001f;
    if (!u || stretch)
    {
        cy = 0;
        cwx = parent->a * cx + parent->worldX;
        cwy = parent->c * cx + parent->worldY;
    }
    else
    {
        cy = child->ay;
        cwx = parent->a * cx + parent->b * cy + parent->worldX;
        cwy = parent->c * cx + parent->d * cy + parent->worldY;
    }
    const Frame pp = ParentFrame(parent);
    float dx, dy;
    if (!Solve(pp.a, pp.b, pp.c, pp.d, cwx - pp.x, cwy - pp.y, &dx, &dy)) return;
    dx -= px;
    dy -= py;
    // l1 is measured from the parent's origin to the joint, not taken from the parent's length,
    // since the child needn't sit at its tip.
    const float l1 = sqrtf(dx * dx + dy * dy);
    float l2 = child->data->length * csx, a1, a2;
    // With the joint on the parent's origin there is no elbow: the parent alone aims and the child
    // is straightened.
    if (l1 < 0.0001f)
    {
        IkApply1(parent, targetX, targetY, false, stretch, false, alpha);
        SpBone_UpdateWorldTransformWith(child, cx, cy, 0, child->ascaleX, child->ascaleY, child->ashearX,
                                        child->ashearY);
        return;
    }
    float tx, ty;
    if (!Solve(pp.a, pp.b, pp.c, pp.d, targetX - pp.x, targetY - pp.y, &tx, &ty)) return;
    tx -= px;
    ty -= py;
    float dd = tx * tx + ty * ty;
    if (softness != 0)
    {
        // Past full reach less the softness, the target is drawn in along a curve that
        // meets full reach only at softness beyond it.
        softness *= psx * (csx + 1) * 0.5f;
        // sd is how far the target is into the soft zone. With bones of 50 and 50, softness 10 and
        // a target at 100, sd is 10 and p becomes 0.025, so the target is drawn in to 97.5; at 110
        // it is drawn in to 100.
        const float td = sqrtf(dd), sd = td - l1 - l2 * psy + softness;
        if (sd > 0)
        {
            float p = fminf(1, sd / (softness * 2)) - 1;
            p = (sd - softness * (1 - p * p)) / td;
            tx -= p * tx;
            ty -= p * ty;
            dd = tx * tx + ty * ty;
        }
    }
    if (u)
    {
        l2 *= psx;
        // The law of cosines for the turn at the joint, where 0 is straight. With l1 = l2 = 50 and
        // dd = 5000 the cosine is 0, a quarter turn. Below -1 the target is too near and the child
        // folds back; above 1 it is out of reach.
        float cosine = (dd - l1 * l1 - l2 * l2) / (2 * l1 * l2);
        if (cosine < -1)
        {
            cosine = -1;
            a2 = kSpPi * (float)bendDir;
        }
        else if (cosine > 1)
        {
            cosine = 1;
            a2 = 0;
            if (stretch)
            {
                // Only the stretch out of reach scales the parent: reach 100 and distance 120 give
                // 1.2 at full alpha.
                const float k = (sqrtf(dd) / (l1 + l2) - 1) * alpha + 1;
                sx *= k;
                if (uniform) sy *= k;
            }
        }
        else a2 = acosf(cosine) * (float)bendDir;
        const float a = l1 + l2 * cosine, b = l2 * sinf(a2);
        // The target's angle less that of the tip (a, b) as seen from the parent, done in one
        // atan2 so no wrap is needed.
        a1 = atan2f(ty * a - tx * b, tx * a + ty * b);
    }
    else
    {
        // Unequal parent scales: the child's reach is an ellipse; the nearest point of
        // it to the target when the law of cosines has no answer.
        const float a = psx * l2, b = psy * l2;
        const float aa = a * a, bb = b * b, ta = atan2f(ty, tx);
        // r is the tip's coordinate along the parent's x axis. Putting y^2 = dd - r^2 into the
        // ellipse around the joint, (r - l1)^2 / aa + y^2 / bb = 1, gives c2 r^2 + c1 r + c = 0.
        float c = bb * l1 * l1 + aa * dd - aa * bb;
        const float c1 = -2 * bb * l1, c2 = bb - aa;
        const float d = c1 * c1 - 4 * c2 * c;
        bool solved = false;
        if (d >= 0)
        {
            float q = sqrtf(d);
            // Giving q the sign of c1 avoids subtracting two near-equal numbers; the second root
            // then comes from c / q.
            if (c1 < 0) q = -q;
            q = -(c1 + q) * 0.5f;
            const float r0 = q / c2, r1 = c / q;
            const float r = fabsf(r0) < fabsf(r1) ? r0 : r1;
            // Beyond the target's distance the square root below would have no real value.
            if (r * r <= dd)
            {
                const float y = sqrtf(dd - r * r) * (float)bendDir;
                a1 = ta - atan2f(y, r);
                a2 = atan2f(y / psy, (r - l1) / psx);
                solved = true;
            }
        }
        if (!solved)
        {
            // The nearest and farthest points of the ellipse start as its ends on the axis, at
            // angles pi and 0. A turning point of the distance in between, if there is one, may
            // replace either.
            float minAngle = kSpPi, minX = l1 - a, minDist = minX * minX, minY = 0;
            float maxAngle = 0, maxX = l1 + a, maxDist = maxX * maxX, maxY = 0;
            c = -a * l1 / (aa - bb);
            if (c >= -1 && c <= 1)
            {
                c = acosf(c);
                const float x = a * cosf(c) + l1, y = b * sinf(c);
                const float dist = x * x + y * y;
                if (dist < minDist)
                {
                    minAngle = c;
                    minDist = dist;
                    minX = x;
                    minY = y;
                }
                if (dist > maxDist)
                {
                    maxAngle = c;
                    maxDist = dist;
                    maxX = x;
                    maxY = y;
                }
            }
            // The side of the midpoint between the two squared distances decides whether the child
            // folds in or reaches out.
            if (dd <= (minDist + maxDist) * 0.5f)
            {
                a1 = ta - atan2f(minY * (float)bendDir, minX);
                a2 = minAngle * (float)bendDir;
            }
            else
            {
                a1 = ta - atan2f(maxY * (float)bendDir, maxX);
                a2 = maxAngle * (float)bendDir;
            }
        }
    }
    // The angle of the joint off the parent's x axis. It is taken from the parent's turn and given
    // to the child's, so the bones line up with the solved triangle.
    const float os = atan2f(cy, cx) * (float)s2;
    float rotation = parent->arotation;
    a1 = WrapDegrees((a1 - os) * kSpRadDeg + (float)os1 - rotation);
    // The parent goes first, because the child's world transform builds on it. The parent's shear
    // is set to zero, which the solution assumes.
    SpBone_UpdateWorldTransformWith(parent, px, py, rotation + a1 * alpha, sx, sy, 0, 0);
    rotation = child->arotation;
    // Brings the child's angle into its own frame: shear taken out, mirrored by s2, with the half
    // turn of a negative scale added.
    a2 = WrapDegrees(((a2 + os) * kSpRadDeg - child->ashearX) * (float)s2 + (float)os2 - rotation);
    SpBone_UpdateWorldTransformWith(child, cx, cy, rotation + a2 * alpha, child->ascaleX, child->ascaleY,
                                    child->ashearX, child->ashearY);
}
} // namespace

// One bone aims and two bend; with more, only the first two are used. For two, bones[1] is solved
// as the child of bones[0]. compress applies to the single bone alone.
void SpIkConstraint_Update(SpIkConstraint* c)
{
    if (!c || c->mix == 0 || c->bonesCount < 1) return;
    if (c->bonesCount == 1)
        IkApply1(c->bones[0], c->target->worldX, c->target->worldY, c->compress, c->stretch, c->data->uniform,
                 c->mix);
    else
        IkApply2(c->bones[0], c->bones[1], c->target->worldX, c->target->worldY, c->bendDirection, c->stretch,
                 c->data->uniform, c->softness, c->mix);
}

// ================================================================ [SECTION] transform

namespace
{
// Pulls each bone's world matrix towards the target's. The order matters: the turn comes first,
// and the shear step reads axes already turned and scaled.
void TransformAbsoluteWorld(SpTransformConstraint* c)
{
    const SpTransformConstraintData* d = c->data;
    const SpBone* t = c->target;
    const float ta = t->a, tb = t->b, tc = t->c, td = t->d;
    // Offsets turn the way the target's own axes do (a mirrored target turns them back).
    const float reflect = ta * td - tb * tc > 0 ? kSpDegRad : -kSpDegRad;
    const float offsetRotation = d->offsetRotation * reflect, offsetShearY = d->offsetShearY * reflect;
    const bool translate = c->mixX != 0 || c->mixY != 0;
    for (int i = 0; i < c->bonesCount; ++i)
    {
        SpBone* bone = c->bones[i];
        if (c->mixRotate != 0)
            RotateWorld(bone, WrapRadians(atan2f(tc, ta) - atan2f(bone->c, bone->a) + offsetRotation) * c->mixRotate);
        // The offset is in the target's own axes, so it turns and scales with the target.
        if (translate)
        {
            float x, y;
            SpBone_LocalToWorld(t, d->offsetX, d->offsetY, &x, &y);
            bone->worldX += (x - bone->worldX) * c->mixX;
            bone->worldY += (y - bone->worldY) * c->mixY;
        }
        if (c->mixScaleX != 0)
        {
            float k = sqrtf(bone->a * bone->a + bone->c * bone->c);
            // k is a ratio to the current length. An axis of 2 towards one of 4 at mix 0.5 gives
            // 1.5, hence a new length of 3. An axis of zero length can't be scaled and stays.
            if (k != 0) k = (k + (sqrtf(ta * ta + tc * tc) - k + d->offsetScaleX) * c->mixScaleX) / k;
            bone->a *= k;
            bone->c *= k;
        }
        if (c->mixScaleY != 0)
        {
            float k = sqrtf(bone->b * bone->b + bone->d * bone->d);
            if (k != 0) k = (k + (sqrtf(tb * tb + td * td) - k + d->offsetScaleY) * c->mixScaleY) / k;
            bone->b *= k;
            bone->d *= k;
        }
        if (c->mixShearY > 0)
        {
            const float b = bone->b, dd = bone->d, by = atan2f(dd, b);
            // Compares the angle between the target's two axes with that between the bone's. Only
            // the y axis is then turned, keeping its length.
            float r = WrapRadians(atan2f(td, tb) - atan2f(tc, ta) - (by - atan2f(bone->c, bone->a)));
            r = by + (r + offsetShearY) * c->mixShearY;
            const float k = sqrtf(b * b + dd * dd);
            bone->b = cosf(r) * k;
            bone->d = sinf(r) * k;
        }
        // The steps above wrote the world matrix directly; the applied pose is brought in line
        // before the next bone or constraint reads it.
        SpBone_UpdateAppliedTransform(bone);
    }
}

// Adds the target's own transform on top of the bone's instead of pulling towards it.
void TransformRelativeWorld(SpTransformConstraint* c)
{
    const SpTransformConstraintData* d = c->data;
    const SpBone* t = c->target;
    const float ta = t->a, tb = t->b, tc = t->c, td = t->d;
    const bool mirrored = ta * td - tb * tc <= 0;
    const float reflect = mirrored ? -kSpDegRad : kSpDegRad;
    const float offsetRotation = d->offsetRotation * reflect, offsetShearY = d->offsetShearY * reflect;
    // The angle between an unsheared bone's axes: a quarter turn, the other way when
    // mirrored (y-down included).
    const float quarter = mirrored ? -kSpPi / 2 : kSpPi / 2;
    const bool translate = c->mixX != 0 || c->mixY != 0;
    for (int i = 0; i < c->bonesCount; ++i)
    {
        SpBone* bone = c->bones[i];
        if (c->mixRotate != 0) RotateWorld(bone, WrapRadians(atan2f(tc, ta) + offsetRotation) * c->mixRotate);
        if (translate)
        {
            float x, y;
            SpBone_LocalToWorld(t, d->offsetX, d->offsetY, &x, &y);
            bone->worldX += x * c->mixX;
            bone->worldY += y * c->mixY;
        }
        if (c->mixScaleX != 0)
        {
            // A target scale of 1 changes nothing, hence the minus and plus 1: an axis of length 3
            // at mix 0.5 gives a factor of 2.
            const float k = (sqrtf(ta * ta + tc * tc) - 1 + d->offsetScaleX) * c->mixScaleX + 1;
            bone->a *= k;
            bone->c *= k;
        }
        if (c->mixScaleY != 0)
        {
            const float k = (sqrtf(tb * tb + td * td) - 1 + d->offsetScaleY) * c->mixScaleY + 1;
            bone->b *= k;
            bone->d *= k;
        }
        if (c->mixShearY > 0)
        {
            const float r = WrapRadians(atan2f(td, tb) - atan2f(tc, ta));
            const float b = bone->b, dd = bone->d;
            // What the target's angle between axes has beyond a quarter turn is its shear, and
            // only that is added.
            const float a = atan2f(dd, b) + (r - quarter + offsetShearY) * c->mixShearY;
            const float k = sqrtf(b * b + dd * dd);
            bone->b = cosf(a) * k;
            bone->d = sinf(a) * k;
        }
        SpBone_UpdateAppliedTransform(bone);
    }
}

// Mixes the applied local values, then has the world transform rebuilt from them. Parents' world
// matrices play no part in the mixing.
void TransformAbsoluteLocal(SpTransformConstraint* c)
{
    const SpTransformConstraintData* d = c->data;
    const SpBone* t = c->target;
    for (int i = 0; i < c->bonesCount; ++i)
    {
        SpBone* bone = c->bones[i];
        float rotation = bone->arotation;
        // fmodf brings the difference within one turn, so a single wrap finds the shorter way:
        // from 10 to 350 is 340, which becomes -20.
        if (c->mixRotate != 0)
            rotation += WrapDegrees(fmodf(t->arotation - rotation + d->offsetRotation, 360)) * c->mixRotate;
        const float x = bone->ax + (t->ax - bone->ax + d->offsetX) * c->mixX;
        const float y = bone->ay + (t->ay - bone->ay + d->offsetY) * c->mixY;
        float scaleX = bone->ascaleX, scaleY = bone->ascaleY;
        // A bone scaled to zero stays hidden instead of being grown towards the target.
        if (c->mixScaleX != 0 && scaleX != 0) scaleX += (t->ascaleX - scaleX + d->offsetScaleX) * c->mixScaleX;
        if (c->mixScaleY != 0 && scaleY != 0) scaleY += (t->ascaleY - scaleY + d->offsetScaleY) * c->mixScaleY;
        float shearY = bone->ashearY;
        if (c->mixShearY != 0)
            shearY += WrapDegrees(fmodf(t->ashearY - shearY + d->offsetShearY, 360)) * c->mixShearY;
        SpBone_UpdateWorldTransformWith(bone, x, y, rotation, scaleX, scaleY, bone->ashearX, shearY);
    }
}

// Adds the target's local values, with scales multiplied: a bone of 2 with a target of 1.5 at full
// mix gives 3. No test for zero mixes is needed, since each then adds 0 or multiplies by 1.
void TransformRelativeLocal(SpTransformConstraint* c)
{
    const SpTransformConstraintData* d = c->data;
    const SpBone* t = c->target;
    for (int i = 0; i < c->bonesCount; ++i)
    {
        SpBone* bone = c->bones[i];
        const float rotation = bone->arotation + (t->arotation + d->offsetRotation) * c->mixRotate;
        const float x = bone->ax + (t->ax + d->offsetX) * c->mixX;
        const float y = bone->ay + (t->ay + d->offsetY) * c->mixY;
        const float scaleX = bone->ascaleX * ((t->ascaleX - 1 + d->offsetScaleX) * c->mixScaleX + 1);
        const float scaleY = bone->ascaleY * ((t->ascaleY - 1 + d->offsetScaleY) * c->mixScaleY + 1);
        const float shearY = bone->ashearY + (t->ashearY + d->offsetShearY) * c->mixShearY;
        SpBone_UpdateWorldTransformWith(bone, x, y, rotation, scaleX, scaleY, bone->ashearX, shearY);
    }
}
} // namespace

// The data's local and relative flags choose one of four ways. Mixes of zero throughout leave the
// bones untouched, which spares rebuilding their transforms.
void SpTransformConstraint_Update(SpTransformConstraint* c)
{
    if (!c) return;
    if (c->mixRotate == 0 && c->mixX == 0 && c->mixY == 0 && c->mixScaleX == 0 && c->mixScaleY == 0 &&
        c->mixShearY == 0)
        return;
    if (c->data->local)
    {
        if (c->data->relative) TransformRelativeLocal(c);
        else TransformAbsoluteLocal(c);
    }
    else
    {
        if (c->data->relative) TransformRelativeWorld(c);
        else TransformAbsoluteWorld(c);
    }
}

// ================================================================ [SECTION] path

namespace
{
// Lengths, spaces and curve fractions below it count as zero.
constexpr float kEpsilon = 0.00001f;

// Grows to exactly count floats and returns null on failure, with the array and capacity then
// unchanged. The returned pointer replaces any held before, since growing may move the array.
float* Reserve(float*& array, int& capacity, int count)
{
    if (count <= capacity) return array;
    float* grown = (float*)MemMgr_ReAlloc(array, sizeof(float) * (size_t)count);
    if (!grown) return nullptr;
    array = grown;
    capacity = count;
    return array;
}

// Extends the path in a straight line before its start. p is negative: -5 on points (0,0) and
// (10,0) gives (-5,0). The line runs through the first point and its handle.
void AddBeforePosition(float p, const float* temp, int i, float* out, int o)
{
    const float x1 = temp[i], y1 = temp[i + 1], dx = temp[i + 2] - x1, dy = temp[i + 3] - y1, r = atan2f(dy, dx);
    out[o] = x1 + p * cosf(r);
    out[o + 1] = y1 + p * sinf(r);
    out[o + 2] = r;
}

// The counterpart past the end: p is the distance beyond the second point, along the line from the
// first to it.
void AddAfterPosition(float p, const float* temp, int i, float* out, int o)
{
    const float x1 = temp[i + 2], y1 = temp[i + 3], dx = x1 - temp[i], dy = y1 - temp[i + 1], r = atan2f(dy, dx);
    out[o] = x1 + p * cosf(r);
    out[o + 1] = y1 + p * sinf(r);
    out[o + 2] = r;
}

void AddCurvePosition(float p, float x1, float y1, float cx1, float cy1, float cx2, float cy2, float x2, float y2,
                      float* out, int o, bool tangents)
{
    // At the start the direction comes from the first handle. NaN lands here as well: a curve of
    // zero length gives 0 / 0 as its fraction.
    if (p < kEpsilon || std::isnan(p))
    {
        out[o] = x1;
        out[o + 1] = y1;
        out[o + 2] = atan2f(cy1 - y1, cx1 - x1);
        return;
    }
    // The cubic Bezier weights; at p = 0.5 they are 0.125, 0.375, 0.375 and 0.125.
    const float tt = p * p, ttt = tt * p, u = 1 - p, uu = u * u, uuu = uu * u;
    const float ut = u * p, ut3 = ut * 3, uut3 = u * ut3, utt3 = ut3 * p;
    const float x = x1 * uuu + cx1 * uut3 + cx2 * utt3 + x2 * ttt, y = y1 * uuu + cy1 * uut3 + cy2 * utt3 + y2 * ttt;
    out[o] = x;
    out[o + 1] = y;
    if (tangents)
    {
        // The tangent runs from the point on the curve of the first three controls to the point on
        // the cubic. Very near the start these almost coincide, so the first handle is used.
        // Without tangents the angle slot isn't written.
        if (p < 0.001f) out[o + 2] = atan2f(cy1 - y1, cx1 - x1);
        else out[o + 2] = atan2f(y - (y1 * uu + cy1 * ut * 2 + cy2 * tt), x - (x1 * uu + cx1 * ut * 2 + cx2 * tt));
    }
}

// Points (x, y, angle) along the path at every space: out has spacesCount x 3 + 2.
float* ComputeWorldPositions(SpPathConstraint* c, const SpPathAttachment* path, int spacesCount, bool tangents)
{
    const SpSlot* target = c->target;
    float position = c->position;
    const float* spaces = c->spaces;
    float* out = Reserve(c->positions, c->positionsCapacity, spacesCount * 3 + 2);
    if (!out) return nullptr;
    // With tangents there is one point per bone, but the caller still reads the x and y of a next
    // one after the last bone; these two zeros are it.
    out[spacesCount * 3] = out[spacesCount * 3 + 1] = 0;
    const bool closed = path->closed;
    int verticesLength = path->super.worldVerticesLength, curveCount = verticesLength / 6;
    constexpr int kNone = -1, kBefore = -2, kAfter = -3;
    // Remembers which curve's vertices are in the world buffer, so bones on one curve share the
    // work. The negative values stand for no curve and for the straight runs before and after an
    // open path.
    int prevCurve = kNone;
    const int spacingMode = c->data->spacingMode;
    if (!path->constantSpeed)
    {
        const float* lengths = path->lengths;
        // Becomes the index of the last curve. An open path has one curve fewer than its knots,
        // each knot being six floats: handle, point, handle.
        curveCount -= closed ? 1 : 2;
        if (curveCount < 0 || curveCount >= path->lengthsCount) return nullptr;
        // The stored lengths are running totals, so the last is the whole path's.
        const float pathLength = lengths[curveCount];
        if (c->data->positionMode == SP_POSITION_PERCENT) position *= pathLength;
        // Brings the spaces to world units. On a path of 300, a percent spacing of 0.1 becomes 30.
        const float multiplier = spacingMode == SP_SPACING_PERCENT        ? pathLength
                                 : spacingMode == SP_SPACING_PROPORTIONAL ? pathLength / (float)spacesCount
                                                                          : 1;
        float* world = Reserve(c->world, c->worldCapacity, 8);
        if (!world) return nullptr;
        for (int i = 0, o = 0, curve = 0; i < spacesCount; i++, o += 3)
        {
            const float space = spaces[i] * multiplier;
            position += space;
            float p = position;
            if (closed)
            {
                // Wraps round a closed path: -50 on a length of 200 gives 150. The search restarts
                // at the first curve, since a wrapped position may lie before the last one found.
                p = fmodf(p, pathLength);
                if (p < 0) p += pathLength;
                curve = 0;
            }
            else if (p < 0)
            {
                if (prevCurve != kBefore)
                {
                    prevCurve = kBefore;
                    SpVertexAttachment_ComputeWorldVertices(&path->super, target, 2, 4, world, 0, 2);
                }
                AddBeforePosition(p, world, 0, out, o);
                continue;
            }
            else if (p > pathLength)
            {
                if (prevCurve != kAfter)
                {
                    prevCurve = kAfter;
                    SpVertexAttachment_ComputeWorldVertices(&path->super, target, verticesLength - 6, 4, world, 0, 2);
                }
                AddAfterPosition(p - pathLength, world, 0, out, o);
                continue;
            }
            // The curve that holds the position, and where along it.
            for (;; curve++)
            {
                // An open path resumes at the curve found last, which counts on positions rising
                // from bone to bone. With totals 100 and 250, position 175 falls in the second
                // curve at 75 / 150 = 0.5.
                const float length = lengths[curve];
                if (p > length && curve < curveCount) continue;
                if (curve == 0) p /= length;
                else
                {
                    const float prev = lengths[curve - 1];
                    p = (p - prev) / (length - prev);
                }
                break;
            }
            if (curve != prevCurve)
            {
                prevCurve = curve;
                // The closing curve joins the last knot's point and outgoing handle to the first
                // knot's incoming handle and point, which lie at opposite ends of the vertices.
                if (closed && curve == curveCount)
                {
                    SpVertexAttachment_ComputeWorldVertices(&path->super, target, verticesLength - 4, 4, world, 0, 2);
                    SpVertexAttachment_ComputeWorldVertices(&path->super, target, 0, 4, world, 4, 2);
                }
                else SpVertexAttachment_ComputeWorldVertices(&path->super, target, curve * 6 + 2, 8, world, 0, 2);
            }
            // The angle is worked out for bones without a space too, because the caller has no
            // distance between two points to take it from.
            AddCurvePosition(p, world[0], world[1], world[2], world[3], world[4], world[5], world[6], world[7], out, o,
                             tangents || (i > 0 && space < kEpsilon));
        }
        return out;
    }
    // Constant speed: the curves measured here, each in ten segments.
    float* world;
    if (closed)
    {
        // The vertices are laid out from the first point on, with the first knot's handle and
        // point repeated at the end, so the closing curve reads like any other. Two more floats
        // than stored are needed.
        verticesLength += 2;
        if (!(world = Reserve(c->world, c->worldCapacity, verticesLength))) return nullptr;
        SpVertexAttachment_ComputeWorldVertices(&path->super, target, 2, verticesLength - 4, world, 0, 2);
        SpVertexAttachment_ComputeWorldVertices(&path->super, target, 0, 2, world, verticesLength - 4, 2);
        world[verticesLength - 2] = world[0];
        world[verticesLength - 1] = world[1];
    }
    else
    {
        // The outer handles of the two end knots belong to no curve and are left out, four floats
        // in all.
        curveCount--;
        verticesLength -= 4;
        if (!(world = Reserve(c->world, c->worldCapacity, verticesLength))) return nullptr;
        SpVertexAttachment_ComputeWorldVertices(&path->super, target, 2, verticesLength, world, 0, 2);
    }
    if (curveCount < 1) return nullptr;
    float* curves = Reserve(c->curves, c->curvesCapacity, curveCount);
    if (!curves) return nullptr;
    float pathLength = 0;
    float x1 = world[0], y1 = world[1], cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0, x2 = 0, y2 = 0;
    for (int i = 0, w = 2; i < curveCount; i++, w += 6)
    {
        cx1 = world[w];
        cy1 = world[w + 1];
        cx2 = world[w + 2];
        cy2 = world[w + 3];
        x2 = world[w + 4];
        y2 = world[w + 5];
        // Forward differences of the cubic at four steps.
        const float tmpx = (x1 - cx1 * 2 + cx2) * 0.1875f, tmpy = (y1 - cy1 * 2 + cy2) * 0.1875f;
        // The factors come from a step of 1/4: 3/16 = 0.1875 for the second-order term and 6/64 =
        // 0.09375 for the third. Each curve's length is the sum of four chords, which is cheaper
        // than exact and enough to share out positions among curves.
        const float dddfx = ((cx1 - cx2) * 3 - x1 + x2) * 0.09375f, dddfy = ((cy1 - cy2) * 3 - y1 + y2) * 0.09375f;
        float ddfx = tmpx * 2 + dddfx, ddfy = tmpy * 2 + dddfy;
        float dfx = (cx1 - x1) * 0.75f + tmpx + dddfx * 0.16666667f, dfy = (cy1 - y1) * 0.75f + tmpy + dddfy * 0.16666667f;
        pathLength += sqrtf(dfx * dfx + dfy * dfy);
        dfx += ddfx;
        dfy += ddfy;
        ddfx += dddfx;
        ddfy += dddfy;
        pathLength += sqrtf(dfx * dfx + dfy * dfy);
        dfx += ddfx;
        dfy += ddfy;
        pathLength += sqrtf(dfx * dfx + dfy * dfy);
        dfx += ddfx + dddfx;
        dfy += ddfy + dddfy;
        pathLength += sqrtf(dfx * dfx + dfy * dfy);
        // Running totals, so a search can compare a position with them directly.
        curves[i] = pathLength;
        x1 = x2;
        y1 = y2;
    }
    if (c->data->positionMode == SP_POSITION_PERCENT) position *= pathLength;
    const float multiplier = spacingMode == SP_SPACING_PERCENT        ? pathLength
                             : spacingMode == SP_SPACING_PROPORTIONAL ? pathLength / (float)spacesCount
                                                                      : 1;
    // Ten running lengths inside the current curve, refilled only when the curve changes.
    float* segments = c->segments;
    float curveLength = 0;
    for (int i = 0, o = 0, curve = 0, segment = 0; i < spacesCount; i++, o += 3)
    {
        const float space = spaces[i] * multiplier;
        position += space;
        float p = position;
        if (closed)
        {
            p = fmodf(p, pathLength);
            if (p < 0) p += pathLength;
            curve = 0;
        }
        else if (p < 0)
        {
            AddBeforePosition(p, world, 0, out, o);
            continue;
        }
        else if (p > pathLength)
        {
            AddAfterPosition(p - pathLength, world, verticesLength - 4, out, o);
            continue;
        }
        for (;; curve++)
        {
            const float length = curves[curve];
            if (p > length && curve < curveCount - 1) continue;
            if (curve == 0) p /= length;
            else
            {
                const float prev = curves[curve - 1];
                p = (p - prev) / (length - prev);
            }
            break;
        }
        if (curve != prevCurve)
        {
            prevCurve = curve;
            const int ii = curve * 6;
            x1 = world[ii];
            y1 = world[ii + 1];
            cx1 = world[ii + 2];
            cy1 = world[ii + 3];
            cx2 = world[ii + 4];
            cy2 = world[ii + 5];
            x2 = world[ii + 6];
            y2 = world[ii + 7];
            // The same differences with a step of 1/10: 3/100 and 6/1000.
            const float tmpx = (x1 - cx1 * 2 + cx2) * 0.03f, tmpy = (y1 - cy1 * 2 + cy2) * 0.03f;
            const float dddfx = ((cx1 - cx2) * 3 - x1 + x2) * 0.006f, dddfy = ((cy1 - cy2) * 3 - y1 + y2) * 0.006f;
            float ddfx = tmpx * 2 + dddfx, ddfy = tmpy * 2 + dddfy;
            float dfx = (cx1 - x1) * 0.3f + tmpx + dddfx * 0.16666667f;
            float dfy = (cy1 - y1) * 0.3f + tmpy + dddfy * 0.16666667f;
            curveLength = sqrtf(dfx * dfx + dfy * dfy);
            segments[0] = curveLength;
            for (int k = 1; k < 8; k++)
            {
                dfx += ddfx;
                dfy += ddfy;
                ddfx += dddfx;
                ddfy += dddfy;
                curveLength += sqrtf(dfx * dfx + dfy * dfy);
                segments[k] = curveLength;
            }
            dfx += ddfx;
            dfy += ddfy;
            curveLength += sqrtf(dfx * dfx + dfy * dfy);
            segments[8] = curveLength;
            dfx += ddfx + dddfx;
            dfy += ddfy + dddfy;
            curveLength += sqrtf(dfx * dfx + dfy * dfy);
            segments[9] = curveLength;
            segment = 0;
        }
        // Where along the curve by its segments' lengths.
        p *= curveLength;
        for (;; segment++)
        {
            const float length = segments[segment];
            if (p > length && segment < 9) continue;
            if (segment == 0) p /= length;
            else
            {
                const float prev = segments[segment - 1];
                // Counts in tenths of the curve. With running lengths 20 and 40 ending the second
                // and third segments, 30 gives 2.5, so the curve is read at 0.25. That evens out
                // the speed along the curve.
                p = (float)segment + (p - prev) / (length - prev);
            }
            break;
        }
        AddCurvePosition(p * 0.1f, x1, y1, cx1, cy1, cx2, cy2, x2, y2, out, o, tangents || (i > 0 && space < kEpsilon));
    }
    return out;
}
} // namespace

// Sets the bones along the path that the target slot holds now; with another attachment, or none,
// it does nothing. It first measures the spaces between bones, then has ComputeWorldPositions find
// the points, then moves and turns each bone from its point towards the next.
void SpPathConstraint_Update(SpPathConstraint* c)
{
    if (!c || !c->target) return;
    const SpAttachment* attachment = c->target->attachment;
    if (!attachment || attachment->type != SP_ATTACHMENT_PATH) return;
    const float mixRotate = c->mixRotate, mixX = c->mixX, mixY = c->mixY;
    if (mixRotate == 0 && mixX == 0 && mixY == 0) return;
    const SpPathConstraintData* data = c->data;
    const bool tangents = data->rotateMode == SP_ROTATE_TANGENT, scale = data->rotateMode == SP_ROTATE_CHAIN_SCALE;
    // With tangents a bone needs just its own point; otherwise each also needs the next, so there
    // is one more point than bones.
    const int boneCount = c->bonesCount, spacesCount = tangents ? boneCount : boneCount + 1;
    if (boneCount < 1) return;
    float* spaces = Reserve(c->spaces, c->spacesCapacity, spacesCount);
    float* lengths = scale ? Reserve(c->lengths, c->lengthsCapacity, boneCount) : nullptr;
    if (!spaces || (scale && !lengths)) return;
    // The first bone sits at the constraint's position itself.
    spaces[0] = 0;
    const float spacing = c->spacing;
    // A bone's world length: its setup length along its world x axis.
    auto worldLength = [](const SpBone* bone) {
        const float setup = bone->data->length, x = setup * bone->a, y = setup * bone->c;
        return sqrtf(x * x + y * y);
    };
    switch (data->spacingMode)
    {
    case SP_SPACING_PERCENT:
        if (scale)
            for (int i = 0; i < spacesCount - 1; i++)
                lengths[i] = c->bones[i]->data->length < kEpsilon ? 0 : worldLength(c->bones[i]);
        for (int i = 1; i < spacesCount; i++) spaces[i] = spacing;
        break;
    case SP_SPACING_PROPORTIONAL:
    {
        float sum = 0;
        for (int i = 0; i < spacesCount - 1;)
        {
            const SpBone* bone = c->bones[i];
            if (bone->data->length < kEpsilon)
            {
                if (scale) lengths[i] = 0;
                spaces[++i] = spacing;
            }
            else
            {
                const float length = worldLength(bone);
                if (scale) lengths[i] = length;
                spaces[++i] = length;
                sum += length;
            }
        }
        if (sum > 0)
        {
            // Makes the spaces sum to spacing times the whole path once ComputeWorldPositions
            // multiplies by path length / spacesCount. Bones of 10 and 30 with spacing 1 give 0.75
            // and 2.25; on a path of 400 they become 100 and 300.
            sum = (float)spacesCount / sum * spacing;
            for (int i = 1; i < spacesCount; i++) spaces[i] *= sum;
        }
        break;
    }
    default:
    {
        const bool lengthSpacing = data->spacingMode == SP_SPACING_LENGTH;
        for (int i = 0; i < spacesCount - 1;)
        {
            const SpBone* bone = c->bones[i];
            const float setup = bone->data->length;
            if (setup < kEpsilon)
            {
                if (scale) lengths[i] = 0;
                spaces[++i] = spacing;
            }
            else
            {
                const float length = worldLength(bone);
                if (scale) lengths[i] = length;
                // length / setup carries the bone's world scale into the space. With setup 50,
                // world length 100 and spacing 10, length spacing gives 120 and the other case 20.
                spaces[++i] = (lengthSpacing ? setup + spacing : spacing) * length / setup;
            }
        }
    }
    }
    const float* positions = ComputeWorldPositions(c, (const SpPathAttachment*)attachment, spacesCount, tangents);
    if (!positions) return;
    float boneX = positions[0], boneY = positions[1], offsetRotation = data->offsetRotation;
    bool tip;
    // tip means the next bone starts where this one really ends. A rotation offset would swing the
    // ends off the path, so it switches this off.
    if (offsetRotation == 0) tip = data->rotateMode == SP_ROTATE_CHAIN;
    else
    {
        tip = false;
        const SpBone* p = c->target->bone;
        // Degrees to radians, with the sign turned when the target's bone is mirrored.
        offsetRotation *= p->a * p->d - p->b * p->c > 0 ? kSpDegRad : -kSpDegRad;
    }
    for (int i = 0, p = 3; i < boneCount; i++, p += 3)
    {
        SpBone* bone = c->bones[i];
        bone->worldX += (boneX - bone->worldX) * mixX;
        bone->worldY += (boneY - bone->worldY) * mixY;
        const float x = positions[p], y = positions[p + 1], dx = x - boneX, dy = y - boneY;
        if (scale)
        {
            const float length = lengths[i];
            // Scales the x axis so the bone spans the gap to the next point: a gap of 60 over a
            // length of 50 gives 1.2 at full mix. The lengths were taken before any bone moved.
            if (length >= kEpsilon)
            {
                const float k = (sqrtf(dx * dx + dy * dy) / length - 1) * mixRotate + 1;
                bone->a *= k;
                bone->c *= k;
            }
        }
        // Moves on to the next path point before the tip correction below, which then adjusts it.
        boneX = x;
        boneY = y;
        if (mixRotate > 0)
        {
            const float a = bone->a, cc = bone->c;
            float r;
            // The three sources of the angle: the tangent at this bone's point, the tangent at the
            // next point when the two coincide, or the direction between them.
            if (tangents) r = positions[p - 1];
            else if (spaces[i + 1] < kEpsilon) r = positions[p + 2];
            else r = atan2f(dy, dx);
            r -= atan2f(cc, a);
            if (tip)
            {
                const float cr = cosf(r), sr = sinf(r), length = bone->data->length;
                // Replaces the path step by the bone's own turned length, in proportion to the
                // mix. At full mix the next bone begins at this one's tip and no gap opens between
                // them.
                boneX += (length * (cr * a - sr * cc) - dx) * mixRotate;
                boneY += (length * (sr * a + cr * cc) - dy) * mixRotate;
            }
            else r += offsetRotation;
            RotateWorld(bone, WrapRadians(r) * mixRotate);
        }
        SpBone_UpdateAppliedTransform(bone);
    }
}

// ================================================================ [SECTION] physics

namespace
{
// A world transform steps at most this many times; time beyond it is dropped, so a
// skeleton drawn again after a long pause (or a file's absurd step rate) costs one
// bounded frame.
constexpr int kMaxPhysicsSteps = 240;
// Wind and gravity are hundreds of units a second squared.
constexpr float kPull = 100;
// Semi-implicit Euler stays bounded while k step^2 < 4.
constexpr float kStiffest = 3.6f;
// Below these a bone has no tip to swing and a mass no inverse worth taking.
constexpr float kShortest = 0.001f;
constexpr float kLightest = 0.0001f;
// A skeleton not stepped for longer (not drawn for a while, its instance put away)
// would feel all it moved meanwhile at once: it starts again from the pose instead.
constexpr double kLongestGap = 1.0;

// Puts the simulation at rest at the current pose: no offsets, no speeds, no time owed. Taking the
// bone's position and the time anew keeps the next update from seeing the past as motion.
void Restart(SpPhysicsConstraint* c)
{
    c->reset = false;
    c->xOffset = c->xVelocity = c->yOffset = c->yVelocity = 0;
    c->rotateOffset = c->rotateVelocity = c->scaleOffset = c->scaleVelocity = 0;
    c->tx = c->ty = c->turn = 0;
    c->remaining = 0;
    c->ux = c->bone->worldX;
    c->uy = c->bone->worldY;
    c->lastTime = c->bone->skeleton->time;
}

// One test covers all eight values, because an infinity or NaN in any of them carries into the
// sum.
bool Finite(const SpPhysicsConstraint* c)
{
    const float sum = c->xOffset + c->xVelocity + c->yOffset + c->yVelocity + c->rotateOffset +
                      c->rotateVelocity + c->scaleOffset + c->scaleVelocity;
    return std::isfinite(sum);
}

// The move (mx, my) and turn the bone felt since the last step, times the inertia.
void Feel(SpPhysicsConstraint* c, float mx, float my, float length, float angle)
{
    const float inertia = c->inertia;
    // The offset goes against the move: with inertia 1 the bone stays where it was and the spring
    // then brings it back.
    const float lagX = -mx * inertia, lagY = -my * inertia;
    c->xOffset += lagX;
    c->yOffset += lagY;
    if (length >= kShortest)
    {
        // The tip stays behind: across the bone it turns, along it it stretches.
        const float ca = cosf(angle), sa = sinf(angle);
        // The part of the lag across the bone, over its length, is an angle in radians. At length
        // 100 and angle 0, a move of 10 in y gives -0.1.
        c->rotateOffset += (ca * lagY - sa * lagX) / length;
        c->scaleOffset += (ca * lagX + sa * lagY) / length;
    }
    c->rotateOffset -= c->turn * inertia;
}

// Runs the springs in fixed steps so the motion doesn't depend on the frame rate. Time short of a
// whole step stays in remaining: a delta of 0.05 with a step of 0.02 makes two steps and carries
// 0.01.
void Step(SpPhysicsConstraint* c, double delta, float length, float base)
{
    const SpPhysicsConstraintData* d = c->data;
    const SpSkeleton* s = c->bone->skeleton;
    const double step = d->step;
    c->remaining += delta;
    if (c->remaining > step * kMaxPhysicsSteps) c->remaining = step * kMaxPhysicsSteps;
    const float h = (float)step;
    const float mass = c->mass > kLightest ? c->mass : kLightest;
    float k = c->strength > 0 ? c->strength / mass : 0;
    // A spring too stiff for the step is softened to the limit; at a step of 1/60 it is 3.6 x 3600
    // = 12960.
    if (k * h * h > kStiffest) k = kStiffest / (h * h);
    const float damping = c->damping < 0 ? 0 : (c->damping > 1 ? 1 : c->damping);
    // Damping is the share of speed kept over 1/60 of a second. At 0.9, a step of 1/60 keeps 0.9
    // and one of 1/30 keeps 0.81, so the decay is the same for either.
    const float keep = powf(damping, 60 * h);
    const float flip = Spine_GetYDown() ? -1.0f : 1.0f;
    // Wind is divided by the mass and gravity isn't: a heavy bone falls as fast as a light one but
    // is blown about less.
    const float g = c->gravity * kPull, w = c->wind * kPull / mass;
    const float ax = s->gravityX * g + s->windX * w, ay = (s->gravityY * g + s->windY * w) * flip;
    const bool moves = d->x > 0 || d->y > 0, turns = d->rotate > 0 || d->shearX > 0 || d->scaleX > 0;
    for (int n = 0; c->remaining >= step && n < kMaxPhysicsSteps; ++n)
    {
        if (moves)
        {
            // Speed before offset, in that order: the stiffness limit above holds for this scheme.
            c->xVelocity += (ax - k * c->xOffset) * h;
            c->xOffset += c->xVelocity * h;
            c->xVelocity *= keep;
            c->yVelocity += (ay - k * c->yOffset) * h;
            c->yOffset += c->yVelocity * h;
            c->yVelocity *= keep;
        }
        if (turns)
        {
            float across = 0, along = 0;
            if (length >= kShortest)
            {
                // The pull on the tip of the bone as it now points.
                const float angle = base + c->rotateOffset, ca = cosf(angle), sa = sinf(angle);
                // Divided by the length, the pull becomes a turn rate and a relative stretch, the
                // units of the two offsets.
                across = (ca * ay - sa * ax) / length;
                along = (ca * ax + sa * ay) / length;
            }
            c->rotateVelocity += (across - k * c->rotateOffset) * h;
            c->rotateOffset += c->rotateVelocity * h;
            c->rotateVelocity *= keep;
            c->scaleVelocity += (along - k * c->scaleOffset) * h;
            c->scaleOffset += c->scaleVelocity * h;
            c->scaleVelocity *= keep;
        }
        c->remaining -= step;
    }
}
} // namespace

// Only marks the constraint; the restart happens in the next update that isn't SP_PHYSICS_NONE,
// when the bone's pose is known.
void SpPhysicsConstraint_Reset(SpPhysicsConstraint* c)
{
    if (c) c->reset = true;
}

// Steps the simulation if time has passed, then lays its offsets over the bone's pose. In other
// modes, or when called again at the same time, the stored offsets are applied without stepping.
// Expects a valid constraint whose bone already has its world transform for the frame.
void SpPhysicsConstraint_Update(SpPhysicsConstraint* c, int physics)
{
    if (physics == SP_PHYSICS_NONE) return;
    SpBone* bone = c->bone;
    const SpPhysicsConstraintData* d = c->data;
    if (physics == SP_PHYSICS_RESET || c->reset)
    {
        Restart(c);
        return;
    }
    // Taken before any offset is applied, so the springs work from the animated pose and not from
    // their own last result.
    const float base = atan2f(bone->c, bone->a);
    const float length = bone->data->length * sqrtf(bone->a * bone->a + bone->c * bone->c);
    const double now = bone->skeleton->time;
    const double delta = now - c->lastTime;
    if (physics == SP_PHYSICS_UPDATE && delta > 0)
    {
        c->lastTime = now;
        const float reach = d->limit * (float)delta;
        // A long gap, or the skeleton moved farther than it could go: a teleport.
        if (delta > kLongestGap || !(c->tx * c->tx + c->ty * c->ty <= reach * reach))
        {
            Restart(c);
            return;
        }
        float mx = c->tx + bone->worldX - c->ux, my = c->ty + bone->worldY - c->uy;
        const float moved = sqrtf(mx * mx + my * my);
        // A bone that jumps within the skeleton is held to the same reach, keeping its direction.
        // With reach 60, a move of (90, 120) has length 150 and becomes (36, 48).
        if (moved > reach)
        {
            mx *= reach / moved;
            my *= reach / moved;
        }
        // Remembers the position before the offsets below are added; otherwise the bone would feel
        // its own swing as motion.
        c->ux = bone->worldX;
        c->uy = bone->worldY;
        // The move goes into the offsets before the steps, so the springs answer it in the same
        // frame. The sums are then cleared so that it is felt once.
        Feel(c, mx, my, length, base + c->rotateOffset);
        c->tx = c->ty = c->turn = 0;
        Step(c, delta, length, base);
        // A simulation that has run off to infinity is restarted before it can reach the bone's
        // matrix.
        if (!Finite(c))
        {
            Restart(c);
            return;
        }
    }
    const float mix = c->mix;
    // At mix 0 the bone keeps its pose, but the simulation above has gone on, so fading it in
    // later picks up a live state.
    if (mix == 0) return;
    if (d->x > 0) bone->worldX += c->xOffset * mix * d->x;
    if (d->y > 0) bone->worldY += c->yOffset * mix * d->y;
    if (d->rotate > 0) RotateWorld(bone, c->rotateOffset * mix * d->rotate);
    // Turns only the x axis, which changes its angle to y and so shears the bone. It uses the same
    // swing as rotate.
    if (d->shearX > 0)
    {
        const float r = c->rotateOffset * mix * d->shearX, cr = cosf(r), sr = sinf(r);
        const float a = bone->a, cc = bone->c;
        bone->a = cr * a - sr * cc;
        bone->c = sr * a + cr * cc;
    }
    if (d->scaleX > 0)
    {
        // Stretches the bone along its x axis; an offset of 0 gives a factor of 1.
        const float f = 1 + c->scaleOffset * mix * d->scaleX;
        bone->a *= f;
        bone->c *= f;
    }
    SpBone_UpdateAppliedTransform(bone);
}
