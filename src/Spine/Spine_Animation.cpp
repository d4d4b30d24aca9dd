// Timelines, the animation state data (mix durations) and the animation state.
//
// Index of this file:
//   [SECTION] curves and sampling
//   [SECTION] posing one timeline (by blend and direction)
//   [SECTION] timeline modes (what a mixed entry holds)
//   [SECTION] events
//   [SECTION] state data
//   [SECTION] state
#include "Spine/Spine_Internal.h"

#include <cmath>
#include <cstring>

namespace
{
SpAnimation g_empty = {const_cast<char*>("<empty>"), 0, 0, nullptr, nullptr, 0};

// How a value is posed: from its setup value (setup), from where it stands (first,
// replace; before the first key first goes back toward setup, replace stays).
enum Blend
{
    BLEND_SETUP,
    BLEND_FIRST,
    BLEND_REPLACE
};

// In: the entry is being mixed in or is the current one; out: it is being mixed out.
enum Direction
{
    DIRECTION_IN,
    DIRECTION_OUT
};

// What an entry's timeline does while the entry is mixed out. The first kinds start from setup and
// the subsequent kinds from the value already there. The hold kinds keep the entry's full alpha
// instead of fading with the mix. Values are stored one byte each in timelineModes.
enum TimelineMode : uint8_t
{
    MODE_SUBSEQUENT,
    MODE_FIRST,
    MODE_HOLD_SUBSEQUENT,
    MODE_HOLD_FIRST,
    MODE_HOLD_MIX
};

// Brings an angle difference into -180..180 so that a mix turns the short way round. 270 becomes
// -90, while 540 becomes 180 and stays.
float WrapDegrees(float d)
{
    // The remainder lies strictly between -360 and 360, so one correction below is enough.
    d = fmodf(d, 360.0f);
    if (d > 180) d -= 360;
    else if (d < -180) d += 360;
    return d;
}

// ================================================================ [SECTION] curves and sampling

// The y of the Bezier (x0, y0) (cx1, cy1) (cx2, cy2) (x1, y1) where its x is t; the
// control x's lie within [x0, x1], so x grows with the parameter. Newton's steps on
// the parameter, kept inside a shrinking bracket (a bisection where a step would
// leave it), until x is within a hair of t.
float BezierAt(double x0, double y0, double cx1, double cy1, double cx2, double cy2, double x1, double y1, double t)
{
    // Power form of the cubic, so that x at parameter s is ((ax * s + bx) * s + cx) * s + x0. The
    // y line below is built the same way.
    const double cx = 3 * (cx1 - x0), bx = 3 * (cx2 - cx1) - cx, ax = x1 - x0 - cx - bx;
    const double cy = 3 * (cy1 - y0), by = 3 * (cy2 - cy1) - cy, ay = y1 - y0 - cy - by;
    // The tolerance scales with the frame span, so short and long spans are solved to the same
    // relative precision. An empty span falls back to 1 to keep it above zero.
    const double span = x1 - x0, tolerance = 1e-10 * (span > 0 ? span : 1);
    // The first guess is the parameter a straight line would have, which is already close for mild
    // curves. lo and hi bracket the root from the start.
    double lo = 0, hi = 1, s = span > 0 ? (t - x0) / span : 0.5;
    s = s < 0 ? 0 : (s > 1 ? 1 : s);
    for (int i = 0; i < 60; ++i)
    {
        const double x = ((ax * s + bx) * s + cx) * s + x0 - t;
        if (x < tolerance && x > -tolerance) break;
        // x grows with s, so the sign of the error tells which side of the root s is on, and the
        // bracket shrinks at each step.
        if (x < 0) lo = s;
        else hi = s;
        const double slope = (3 * ax * s + 2 * bx) * s + cx;
        double next = slope != 0 ? s - x / slope : (lo + hi) / 2;
        // Written as a negated test so that a step that came out as NaN is replaced by the
        // midpoint too, not just one outside the bracket.
        if (!(next > lo && next < hi)) next = (lo + hi) / 2;
        s = next;
    }
    return (float)(((ay * s + by) * s + cy) * s + y0);
}

// The frame's value v (its start, for deform the percent 0) and the next frame's.
void Ends(const SpTimeline* tl, int frame, int v, float* a, float* b)
{
    // A deform frame has no value columns to blend. Its curve yields the share of the way from one
    // vertex array to the next, which ApplyDeform then uses as a percent.
    if (tl->type == SP_TIMELINE_DEFORM)
    {
        *a = 0;
        *b = 1;
        return;
    }
    *a = tl->frames[frame * tl->stride + 1 + v];
    *b = tl->frames[(frame + 1) * tl->stride + 1 + v];
}

// Value v of the timeline at time t (t at or after the first frame).
float Sample(const SpTimeline* tl, float t, int v)
{
    const int f = SpTimeline_FrameAt(tl, t);
    // The last frame has no successor to blend with, so its value is held from there on.
    // SpTimeline_ValueAt would return 0 for that frame.
    if (f >= tl->frameCount - 1) return tl->frames[f * tl->stride + 1 + v];
    return SpTimeline_ValueAt(tl, f, v, t);
}

// The last frame's values at index f for columns that are not curved (stepped).
float Column(const SpTimeline* tl, int f, int column) { return tl->frames[f * tl->stride + column]; }

// ================================================================ [SECTION] posing one timeline

void Pose(float& value, float setup, float target, float alpha, int blend)
{
    // From setup, the current value is overwritten; otherwise it is moved toward the target. With
    // setup 10, target 30 and alpha 0.25 the first gives 15, while a current value of 20 gives
    // 22.5 with the second.
    if (blend == BLEND_SETUP) value = setup + (target - setup) * alpha;
    else value += (target - value) * alpha;
}

// Counterpart of Pose for a time before the first key, when there is no key value to aim at. With
// BLEND_REPLACE neither branch runs, so what lower tracks posed stays visible.
void PoseBefore(float& value, float setup, float alpha, int blend)
{
    if (blend == BLEND_SETUP) value = setup;
    else if (blend == BLEND_FIRST) value += (setup - value) * alpha;
}

void SetSetupAttachment(SpSkeleton* s, SpSlot* slot)
{
    // A slot with no setup attachment name is emptied rather than left as it was.
    const char* name = slot->data->attachmentName;
    SpSlot_SetAttachment(slot, name ? SpSkeleton_GetAttachmentForSlotIndex(s, slot->data->index, name) : nullptr);
}

void SetupDrawOrder(SpSkeleton* s)
{
    // Both drawOrder and slots hold slotsCount entries, and the setup order is simply the slot
    // order.
    for (int i = 0; i < s->slotsCount; ++i) s->drawOrder[i] = s->slots[i];
}

void ApplyDeform(const SpTimeline* tl, SpSkeleton* s, float time, float alpha, int blend)
{
    if (tl->index < 0 || tl->index >= s->slotsCount) return;
    SpSlot* slot = s->slots[tl->index];
    if (!slot->bone->active || !SpAttachment_IsVertex(slot->attachment)) return;
    const SpVertexAttachment* va = (const SpVertexAttachment*)slot->attachment;
    // The deform belongs to one attachment's vertices. It applies while the slot shows an
    // attachment that names that one as its timelineAttachment, so the slot's attachment has to be
    // set before this runs.
    if (va->timelineAttachment != tl->attachment) return;
    const int n = tl->deformLength;
    // The key arrays hold deformLength floats. An attachment of another length is skipped, as the
    // loops below index both by the same i.
    if (n != SpVertexAttachment_DeformLength(va)) return;
    const float* setup = va->bones ? nullptr : va->vertices; // weighted: offsets from 0
    // A count of 0 means the slot has no deform of its own, so there are no current values to mix
    // from and the mix starts at the setup shape.
    if (slot->deformCount == 0) blend = BLEND_SETUP;
    if (time < tl->frames[0])
    {
        // Dropping the count restores the undeformed shape without writing any vertices.
        if (blend == BLEND_SETUP) slot->deformCount = 0;
        else if (blend == BLEND_FIRST)
        {
            // A full step back to setup ends at the setup shape exactly, so the deform is dropped
            // instead of being kept as a copy of it.
            if (alpha == 1)
            {
                slot->deformCount = 0;
                return;
            }
            for (int i = 0; i < slot->deformCount; ++i)
                slot->deform[i] += ((setup ? setup[i] : 0) - slot->deform[i]) * alpha;
        }
        return;
    }
    if (!SpSlot_ReserveDeform(slot, n)) return;
    // Must be read before deformCount is overwritten. If the length changed, the buffer does not
    // hold a current pose of this attachment, and the loop below starts from setup even when the
    // blend asks for the current value.
    const bool grew = slot->deformCount != n;
    slot->deformCount = n;
    float* d = slot->deform;
    const int f = SpTimeline_FrameAt(tl, time);
    const float* a = tl->deforms[f];
    const float* b = f + 1 < tl->frameCount ? tl->deforms[f + 1] : nullptr;
    // With no next frame b is null and the last key's vertices are held, so the percent goes
    // unused.
    const float p = b ? SpTimeline_ValueAt(tl, f, 0, time) : 0;
    for (int i = 0; i < n; ++i)
    {
        const float target = b ? a[i] + (b[i] - a[i]) * p : a[i];
        const float base = setup ? setup[i] : 0;
        if (blend == BLEND_SETUP || grew) d[i] = base + (target - base) * alpha;
        else d[i] += (target - d[i]) * alpha;
    }
}

// Poses one timeline at one time on the skeleton. Curved values are mixed by alpha in both
// directions. Values that cannot be mixed, such as attachments, draw order and flags, are taken
// from keys just when mixing in, and when mixing out they at most return to setup.
void ApplyTimeline(const SpTimeline* tl, SpSkeleton* s, float time, float alpha, int blend, int direction)
{
    // frames[0] is read next, so a timeline without keys has to leave here.
    if (tl->frameCount <= 0) return;
    const bool before = time < tl->frames[0];
    switch (tl->type)
    {
    case SP_TIMELINE_ROTATE:
    {
        if (tl->index < 0 || tl->index >= s->bonesCount) return;
        SpBone* bone = s->bones[tl->index];
        if (!bone->active) return;
        const float setup = bone->data->rotation;
        if (before) return PoseBefore(bone->rotation, setup, alpha, blend);
        // The key is an offset from the setup rotation.
        const float r = Sample(tl, time, 0);
        // From setup the offset is scaled as it stands, so a key of 720 still makes two turns.
        // From the current value the difference is wrapped: at 350 with a target of 10 and alpha
        // 0.5 the step is +10, giving 360, not 180.
        if (blend == BLEND_SETUP) bone->rotation = setup + r * alpha;
        else bone->rotation += WrapDegrees(setup + r - bone->rotation) * alpha;
        return;
    }
    case SP_TIMELINE_TRANSLATE:
    case SP_TIMELINE_TRANSLATE_X:
    case SP_TIMELINE_TRANSLATE_Y:
    case SP_TIMELINE_SCALE:
    case SP_TIMELINE_SCALE_X:
    case SP_TIMELINE_SCALE_Y:
    case SP_TIMELINE_SHEAR:
    case SP_TIMELINE_SHEAR_X:
    case SP_TIMELINE_SHEAR_Y:
    {
        if (tl->index < 0 || tl->index >= s->bonesCount) return;
        SpBone* bone = s->bones[tl->index];
        if (!bone->active) return;
        const SpBoneData* d = bone->data;
        // The nine bone timelines share one path: px and py point at the two fields to pose and sx
        // and sy carry their setup values.
        float *px, *py, sx, sy;
        bool scale = false;
        switch (tl->type)
        {
        case SP_TIMELINE_TRANSLATE:
        case SP_TIMELINE_TRANSLATE_X:
        case SP_TIMELINE_TRANSLATE_Y: px = &bone->x, py = &bone->y, sx = d->x, sy = d->y; break;
        case SP_TIMELINE_SCALE:
        case SP_TIMELINE_SCALE_X:
        case SP_TIMELINE_SCALE_Y: px = &bone->scaleX, py = &bone->scaleY, sx = d->scaleX, sy = d->scaleY, scale = true; break;
        default: px = &bone->shearX, py = &bone->shearY, sx = d->shearX, sy = d->shearY; break;
        }
        const bool both = tl->type == SP_TIMELINE_TRANSLATE || tl->type == SP_TIMELINE_SCALE || tl->type == SP_TIMELINE_SHEAR;
        // A single-axis timeline has one value column, so the Y kinds read value 0 as well, not
        // value 1.
        const bool onlyY = tl->type == SP_TIMELINE_TRANSLATE_Y || tl->type == SP_TIMELINE_SCALE_Y || tl->type == SP_TIMELINE_SHEAR_Y;
        if (before)
        {
            if (both || !onlyY) PoseBefore(*px, sx, alpha, blend);
            if (both || onlyY) PoseBefore(*py, sy, alpha, blend);
            return;
        }
        // Scale keys multiply the setup and the others add to it. Setup 2 with key 1.5 gives a
        // scale of 3, and setup 10 with key 5 gives a translation of 15.
        auto target = [&](float setup, float key) { return scale ? setup * key : setup + key; };
        if (both)
        {
            Pose(*px, sx, target(sx, Sample(tl, time, 0)), alpha, blend);
            Pose(*py, sy, target(sy, Sample(tl, time, 1)), alpha, blend);
        }
        else if (onlyY) Pose(*py, sy, target(sy, Sample(tl, time, 0)), alpha, blend);
        else Pose(*px, sx, target(sx, Sample(tl, time, 0)), alpha, blend);
        return;
    }
    case SP_TIMELINE_RGBA:
    case SP_TIMELINE_RGB:
    case SP_TIMELINE_ALPHA:
    case SP_TIMELINE_RGBA2:
    case SP_TIMELINE_RGB2:
    {
        if (tl->index < 0 || tl->index >= s->slotsCount) return;
        SpSlot* slot = s->slots[tl->index];
        if (!slot->bone->active) return;
        // The colour is addressed as an array starting at r, so r, g, b and a must stay adjacent
        // floats in that order. The dark colour is used the same way for three channels.
        float* c = &slot->color.r;
        const float* setup = &slot->data->color.r;
        // The channels the timeline keys: light r, g, b, a, then dark r, g, b.
        int light[4], lightCount = 0, dark = 0;
        switch (tl->type)
        {
        case SP_TIMELINE_RGBA: lightCount = 4; break;
        case SP_TIMELINE_RGB: lightCount = 3; break;
        case SP_TIMELINE_ALPHA: lightCount = 1; break;
        case SP_TIMELINE_RGBA2: lightCount = 4, dark = 3; break;
        default: lightCount = 3, dark = 3; break;
        }
        // An alpha timeline has a single value that goes to channel 3. The other kinds map value i
        // to channel i.
        for (int i = 0; i < lightCount; ++i) light[i] = tl->type == SP_TIMELINE_ALPHA ? 3 : i;
        float* dk = &slot->darkColor.r;
        const float* darkSetup = &slot->data->darkColor.r;
        // Set before the first key as well, since the dark channels are posed from setup there
        // too.
        if (dark) slot->hasDarkColor = true;
        if (before)
        {
            for (int i = 0; i < lightCount; ++i) PoseBefore(c[light[i]], setup[light[i]], alpha, blend);
            for (int i = 0; i < dark; ++i) PoseBefore(dk[i], darkSetup[i], alpha, blend);
            return;
        }
        // A curve may overshoot its keys: a colour stays within 0..1.
        auto clamp = [](float& v) { v = v > 0 ? (v < 1 ? v : 1) : 0; };
        for (int i = 0; i < lightCount; ++i)
        {
            Pose(c[light[i]], setup[light[i]], Sample(tl, time, i), alpha, blend);
            clamp(c[light[i]]);
        }
        for (int i = 0; i < dark; ++i)
        {
            // The dark values follow the light ones in a frame: with four light channels they are
            // values 4 to 6, with three they are values 3 to 5.
            Pose(dk[i], darkSetup[i], Sample(tl, time, lightCount + i), alpha, blend);
            clamp(dk[i]);
        }
        return;
    }
    case SP_TIMELINE_ATTACHMENT:
    {
        if (tl->index < 0 || tl->index >= s->slotsCount) return;
        SpSlot* slot = s->slots[tl->index];
        if (!slot->bone->active) return;
        // An attachment cannot be half shown. An entry being mixed out no longer chooses it, and
        // at most puts the setup one back so that the incoming entry can override it.
        if (direction == DIRECTION_OUT)
        {
            if (blend == BLEND_SETUP) SetSetupAttachment(s, slot);
            return;
        }
        if (before)
        {
            if (blend == BLEND_SETUP || blend == BLEND_FIRST) SetSetupAttachment(s, slot);
            return;
        }
        // Attachment keys are stepped: the name of the last key at or before the time counts, and
        // a null name empties the slot.
        const char* name = tl->names[SpTimeline_FrameAt(tl, time)];
        SpSlot_SetAttachment(slot, name ? SpSkeleton_GetAttachmentForSlotIndex(s, tl->index, name) : nullptr);
        return;
    }
    case SP_TIMELINE_DRAWORDER:
    {
        if (direction == DIRECTION_OUT)
        {
            if (blend == BLEND_SETUP) SetupDrawOrder(s);
            return;
        }
        if (before)
        {
            if (blend == BLEND_SETUP || blend == BLEND_FIRST) SetupDrawOrder(s);
            return;
        }
        const int* order = tl->drawOrders[SpTimeline_FrameAt(tl, time)];
        // A key without an order array stands for the setup order. Otherwise order[i] is the index
        // of the slot drawn at place i.
        for (int i = 0; i < s->slotsCount; ++i) s->drawOrder[i] = s->slots[order ? order[i] : i];
        return;
    }
    case SP_TIMELINE_IK:
    {
        if (tl->index < 0 || tl->index >= s->ikConstraintsCount) return;
        SpIkConstraint* c = s->ikConstraints[tl->index];
        if (!c->active) return;
        const SpIkConstraintData* d = c->data;
        if (before)
        {
            // Mix and softness move gradually toward setup, while the bend direction and the two
            // flags can just switch, so they have their own test below.
            PoseBefore(c->mix, d->mix, alpha, blend);
            PoseBefore(c->softness, d->softness, alpha, blend);
            if (blend == BLEND_SETUP || blend == BLEND_FIRST)
            {
                c->bendDirection = d->bendDirection;
                c->compress = d->compress;
                c->stretch = d->stretch;
            }
            return;
        }
        Pose(c->mix, d->mix, Sample(tl, time, 0), alpha, blend);
        Pose(c->softness, d->softness, Sample(tl, time, 1), alpha, blend);
        // While mixing out, the stepped settings are not read from the keys, so the outgoing entry
        // does not decide them over the incoming one.
        if (direction == DIRECTION_OUT)
        {
            if (blend == BLEND_SETUP)
            {
                c->bendDirection = d->bendDirection;
                c->compress = d->compress;
                c->stretch = d->stretch;
            }
            return;
        }
        const int f = SpTimeline_FrameAt(tl, time);
        // An IK frame is laid out as time, mix, softness, bend direction, compress, stretch, so
        // the stepped columns start at 3.
        c->bendDirection = (int)Column(tl, f, 3);
        c->compress = Column(tl, f, 4) != 0;
        c->stretch = Column(tl, f, 5) != 0;
        return;
    }
    case SP_TIMELINE_TRANSFORM:
    {
        if (tl->index < 0 || tl->index >= s->transformConstraintsCount) return;
        SpTransformConstraint* c = s->transformConstraints[tl->index];
        if (!c->active) return;
        const SpTransformConstraintData* d = c->data;
        // The order here has to match the order of the value columns in a frame, as index i picks
        // the field, its setup value and the sampled column together.
        float* values[6] = {&c->mixRotate, &c->mixX, &c->mixY, &c->mixScaleX, &c->mixScaleY, &c->mixShearY};
        const float setup[6] = {d->mixRotate, d->mixX, d->mixY, d->mixScaleX, d->mixScaleY, d->mixShearY};
        for (int i = 0; i < 6; ++i)
        {
            if (before) PoseBefore(*values[i], setup[i], alpha, blend);
            else Pose(*values[i], setup[i], Sample(tl, time, i), alpha, blend);
        }
        return;
    }
    case SP_TIMELINE_PATH_POSITION:
    case SP_TIMELINE_PATH_SPACING:
    case SP_TIMELINE_PATH_MIX:
    {
        if (tl->index < 0 || tl->index >= s->pathConstraintsCount) return;
        SpPathConstraint* c = s->pathConstraints[tl->index];
        if (!c->active) return;
        const SpPathConstraintData* d = c->data;
        float* values[3];
        float setup[3];
        int n = 1;
        if (tl->type == SP_TIMELINE_PATH_POSITION) values[0] = &c->position, setup[0] = d->position;
        else if (tl->type == SP_TIMELINE_PATH_SPACING) values[0] = &c->spacing, setup[0] = d->spacing;
        else
        {
            // The mix timeline has three value columns; position and spacing each have one.
            n = 3;
            values[0] = &c->mixRotate, values[1] = &c->mixX, values[2] = &c->mixY;
            setup[0] = d->mixRotate, setup[1] = d->mixX, setup[2] = d->mixY;
        }
        for (int i = 0; i < n; ++i)
        {
            if (before) PoseBefore(*values[i], setup[i], alpha, blend);
            else Pose(*values[i], setup[i], Sample(tl, time, i), alpha, blend);
        }
        return;
    }
    case SP_TIMELINE_DEFORM: ApplyDeform(tl, s, time, alpha, blend); return;
    case SP_TIMELINE_SEQUENCE:
    {
        if (tl->index < 0 || tl->index >= s->slotsCount) return;
        SpSlot* slot = s->slots[tl->index];
        const SpAttachment* a = slot->attachment;
        // The frames belong to one attachment's sequence. If the slot shows something else, its
        // sequence index is left alone.
        if (!slot->bone->active || !a || a != tl->sequenceAttachment) return;
        const SpSequence* sequence = a->type == SP_ATTACHMENT_REGION ? ((const SpRegionAttachment*)a)->sequence
                                                                     : ((const SpMeshAttachment*)a)->sequence;
        if (!sequence) return;
        if (direction == DIRECTION_OUT || before)
        {
            // -1 is the reset value, distinct from the 0 to count - 1 stored while keys apply.
            // Mixing out resets it just with the setup blend; mixing in before the first key also
            // does so with BLEND_FIRST.
            if (blend == BLEND_SETUP || (before && direction == DIRECTION_IN && blend == BLEND_FIRST))
                slot->sequenceIndex = -1;
            return;
        }
        const int f = SpTimeline_FrameAt(tl, time);
        // A sequence frame is laid out as time, mode, start index, delay.
        const int mode = (int)Column(tl, f, 1), count = sequence->count;
        const double delay = Column(tl, f, 3);
        int64_t index = (int64_t)Column(tl, f, 2);
        if (mode != SP_SEQUENCE_HOLD && delay > 0)
        {
            // Frames played since the key; far beyond any count they only wrap.
            const double played = (time - Column(tl, f, 0)) / delay + 0.0001;
            // The cap keeps the conversion to a 64-bit integer in range for very long times or
            // tiny delays.
            index += played < 1e15 ? (int64_t)played : (int64_t)1e15;
            // Length of one back-and-forth cycle, with the end frames shown once each. For 4
            // frames it is 6: 0 1 2 3 2 1. For a single frame it is 0, which the ping-pong cases
            // test before dividing.
            const int64_t n = (int64_t)count * 2 - 2;
            switch (mode)
            {
            case SP_SEQUENCE_ONCE: index = index < count - 1 ? index : count - 1; break;
            case SP_SEQUENCE_LOOP: index %= count; break;
            case SP_SEQUENCE_PINGPONG:
                index = n == 0 ? 0 : index % n;
                // The second half of the cycle runs backward: with 4 frames, step 4 becomes 6 - 4
                // = 2.
                if (index >= count) index = n - index;
                break;
            case SP_SEQUENCE_ONCE_REVERSE: index = count - 1 - index > 0 ? count - 1 - index : 0; break;
            case SP_SEQUENCE_LOOP_REVERSE: index = count - 1 - index % count; break;
            case SP_SEQUENCE_PINGPONG_REVERSE:
                // The same cycle entered at its turning point. With 4 frames, step 0 gives 3 and
                // step 1 gives 4, which folds back to 2.
                index = n == 0 ? 0 : (index + count - 1) % n;
                if (index >= count) index = n - index;
                break;
            default: break;
            }
        }
        // Also covers the hold mode and a delay of 0, where the key's own index arrives here
        // without having been brought into range.
        slot->sequenceIndex = (int)(index < 0 ? 0 : (index >= count ? count - 1 : index));
        return;
    }
    case SP_TIMELINE_INHERIT:
    {
        if (tl->index < 0 || tl->index >= s->bonesCount) return;
        SpBone* bone = s->bones[tl->index];
        if (!bone->active) return;
        if (direction == DIRECTION_OUT || before)
        {
            if (blend == BLEND_SETUP || (before && direction == DIRECTION_IN && blend == BLEND_FIRST))
                bone->inherit = bone->data->transformMode;
            return;
        }
        // The inherit mode is a stepped setting, so alpha plays no part and the key's value is
        // taken whole.
        bone->inherit = (int)Column(tl, SpTimeline_FrameAt(tl, time), 1);
        return;
    }
    case SP_TIMELINE_PHYSICS_INERTIA:
    case SP_TIMELINE_PHYSICS_STRENGTH:
    case SP_TIMELINE_PHYSICS_DAMPING:
    case SP_TIMELINE_PHYSICS_MASS:
    case SP_TIMELINE_PHYSICS_WIND:
    case SP_TIMELINE_PHYSICS_GRAVITY:
    case SP_TIMELINE_PHYSICS_MIX:
    {
        // A negative index addresses the constraints as a group; each then takes the value if its
        // data marks that property as global.
        const bool global = tl->index < 0;
        if (!global && tl->index >= s->physicsConstraintsCount) return;
        // Sampled once, because the value at this time is the same for each constraint in the
        // loop. It goes unused before the first key.
        const float v = before ? 0 : Sample(tl, time, 0);
        for (int i = global ? 0 : tl->index, end = global ? s->physicsConstraintsCount : tl->index + 1;
             i < end; ++i)
        {
            SpPhysicsConstraint* c = s->physicsConstraints[i];
            // An inactive constraint is skipped rather than ending the loop, since a global
            // timeline may still have others to pose.
            if (!c->active) continue;
            const SpPhysicsConstraintData* d = c->data;
            float* value;
            float setup;
            bool keyed;
            switch (tl->type)
            {
            case SP_TIMELINE_PHYSICS_INERTIA:
                value = &c->inertia, setup = d->inertia, keyed = d->inertiaGlobal;
                break;
            case SP_TIMELINE_PHYSICS_STRENGTH:
                value = &c->strength, setup = d->strength, keyed = d->strengthGlobal;
                break;
            case SP_TIMELINE_PHYSICS_DAMPING:
                value = &c->damping, setup = d->damping, keyed = d->dampingGlobal;
                break;
            case SP_TIMELINE_PHYSICS_MASS: value = &c->mass, setup = d->mass, keyed = d->massGlobal; break;
            case SP_TIMELINE_PHYSICS_WIND: value = &c->wind, setup = d->wind, keyed = d->windGlobal; break;
            case SP_TIMELINE_PHYSICS_GRAVITY:
                value = &c->gravity, setup = d->gravity, keyed = d->gravityGlobal;
                break;
            default: value = &c->mix, setup = d->mix, keyed = d->mixGlobal; break;
            }
            if (global && !keyed) continue;
            // Physics keys are absolute values, not offsets from setup as bone keys are, so v is
            // passed as the target directly.
            if (before) PoseBefore(*value, setup, alpha, blend);
            else Pose(*value, setup, v, alpha, blend);
        }
        return;
    }
    // Event and physics reset timelines pose nothing. Their keys act when time passes them, which
    // FireEvents handles.
    default: return;
    }
}

// ================================================================ [SECTION] timeline modes

// What a timeline poses, as up to three properties (kind, index, attachment).
struct Property
{
    int kind;
    int index;
    // Keeps deforms or sequences of different attachments on the same slot apart; null for the
    // other kinds.
    const void* attachment;
    bool operator==(const Property& o) const { return kind == o.kind && index == o.index && attachment == o.attachment; }
};

// The kinds are what two timelines are compared by, so timelines of different types can share one.
// P_PHYSICS has to stay last, because the timeline type is added to it and the results must not
// run into another kind.
enum PropertyKind
{
    P_ROTATE,
    P_X,
    P_Y,
    P_SCALE_X,
    P_SCALE_Y,
    P_SHEAR_X,
    P_SHEAR_Y,
    P_ATTACHMENT,
    P_RGB,
    P_ALPHA,
    P_RGB2,
    P_DEFORM,
    P_EVENT,
    P_DRAWORDER,
    P_IK,
    P_TRANSFORM,
    P_PATH_POSITION,
    P_PATH_SPACING,
    P_PATH_MIX,
    P_INHERIT,
    P_SEQUENCE,
    P_PHYSICS // + the timeline's type, so each property of each constraint is its own
};

// Fills out with the properties a timeline keys and returns how many, 0 to 3. A translate timeline
// lists X and Y, so it overlaps a timeline that keys just X. Types that fall to the default list
// none.
int Properties(const SpTimeline* tl, Property out[3])
{
    const int i = tl->index;
    switch (tl->type)
    {
    case SP_TIMELINE_ROTATE: out[0] = {P_ROTATE, i, nullptr}; return 1;
    case SP_TIMELINE_TRANSLATE: out[0] = {P_X, i, nullptr}, out[1] = {P_Y, i, nullptr}; return 2;
    case SP_TIMELINE_TRANSLATE_X: out[0] = {P_X, i, nullptr}; return 1;
    case SP_TIMELINE_TRANSLATE_Y: out[0] = {P_Y, i, nullptr}; return 1;
    case SP_TIMELINE_SCALE: out[0] = {P_SCALE_X, i, nullptr}, out[1] = {P_SCALE_Y, i, nullptr}; return 2;
    case SP_TIMELINE_SCALE_X: out[0] = {P_SCALE_X, i, nullptr}; return 1;
    case SP_TIMELINE_SCALE_Y: out[0] = {P_SCALE_Y, i, nullptr}; return 1;
    case SP_TIMELINE_SHEAR: out[0] = {P_SHEAR_X, i, nullptr}, out[1] = {P_SHEAR_Y, i, nullptr}; return 2;
    case SP_TIMELINE_SHEAR_X: out[0] = {P_SHEAR_X, i, nullptr}; return 1;
    case SP_TIMELINE_SHEAR_Y: out[0] = {P_SHEAR_Y, i, nullptr}; return 1;
    case SP_TIMELINE_ATTACHMENT: out[0] = {P_ATTACHMENT, i, nullptr}; return 1;
    case SP_TIMELINE_RGBA: out[0] = {P_RGB, i, nullptr}, out[1] = {P_ALPHA, i, nullptr}; return 2;
    case SP_TIMELINE_RGB: out[0] = {P_RGB, i, nullptr}; return 1;
    case SP_TIMELINE_ALPHA: out[0] = {P_ALPHA, i, nullptr}; return 1;
    case SP_TIMELINE_RGBA2:
        out[0] = {P_RGB, i, nullptr}, out[1] = {P_ALPHA, i, nullptr}, out[2] = {P_RGB2, i, nullptr};
        return 3;
    case SP_TIMELINE_RGB2: out[0] = {P_RGB, i, nullptr}, out[1] = {P_RGB2, i, nullptr}; return 2;
    // There is one draw order for the whole skeleton, so index 0 makes all such timelines share
    // one property. Events are treated alike.
    case SP_TIMELINE_DRAWORDER: out[0] = {P_DRAWORDER, 0, nullptr}; return 1;
    case SP_TIMELINE_EVENT: out[0] = {P_EVENT, 0, nullptr}; return 1;
    case SP_TIMELINE_IK: out[0] = {P_IK, i, nullptr}; return 1;
    case SP_TIMELINE_TRANSFORM: out[0] = {P_TRANSFORM, i, nullptr}; return 1;
    case SP_TIMELINE_PATH_POSITION: out[0] = {P_PATH_POSITION, i, nullptr}; return 1;
    case SP_TIMELINE_PATH_SPACING: out[0] = {P_PATH_SPACING, i, nullptr}; return 1;
    case SP_TIMELINE_PATH_MIX: out[0] = {P_PATH_MIX, i, nullptr}; return 1;
    case SP_TIMELINE_DEFORM: out[0] = {P_DEFORM, i, tl->attachment}; return 1;
    case SP_TIMELINE_INHERIT: out[0] = {P_INHERIT, i, nullptr}; return 1;
    case SP_TIMELINE_SEQUENCE: out[0] = {P_SEQUENCE, i, tl->sequenceAttachment}; return 1;
    case SP_TIMELINE_PHYSICS_INERTIA:
    case SP_TIMELINE_PHYSICS_STRENGTH:
    case SP_TIMELINE_PHYSICS_DAMPING:
    case SP_TIMELINE_PHYSICS_MASS:
    case SP_TIMELINE_PHYSICS_WIND:
    case SP_TIMELINE_PHYSICS_GRAVITY:
    case SP_TIMELINE_PHYSICS_MIX: out[0] = {P_PHYSICS + tl->type, i, nullptr}; return 1;
    default: return 0;
    }
}

// A strict order by kind, index and address. SpAnimation_IndexProperties sorts with it and
// HasProperty searches with it, so both depend on the same rule.
bool Less(const Property& a, const Property& b)
{
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.index != b.index) return a.index < b.index;
    return (uintptr_t)a.attachment < (uintptr_t)b.attachment;
}

// The animation's properties, sorted (made once, with the animation).
bool HasProperty(const SpAnimation* a, const Property* ids, int n)
{
    const auto* sorted = (const Property*)a->properties;
    for (int i = 0; i < n; ++i)
    {
        // Finds the first sorted entry that is not less than the id; if the id is present, that is
        // where it sits. One match among the ids is enough for true, and an empty index gives
        // false.
        int lo = 0, hi = a->propertiesCount;
        while (lo < hi)
        {
            const int mid = (lo + hi) / 2;
            if (Less(sorted[mid], ids[i])) lo = mid + 1;
            else hi = mid;
        }
        if (lo < a->propertiesCount && sorted[lo] == ids[i]) return true;
    }
    return false;
}

// The properties claimed so far: open addressing, grown at half full.
struct PropertySet
{
    Property* slots = nullptr;
    uint8_t* used = nullptr;
    // Capacity is 0 or a power of two, since growth starts at 64 and doubles. The probing relies
    // on that to wrap with a bit mask.
    int count = 0, capacity = 0;
    ~PropertySet()
    {
        SpFree(slots);
        SpFree(used);
    }
    static uint32_t Hash(const Property& p)
    {
        uint64_t h = (uint64_t)(uint32_t)p.kind * 0x9E3779B97F4A7C15ull ^ (uint64_t)(uint32_t)p.index * 0xC2B2AE3D27D4EB4Full ^
                     (uint64_t)(uintptr_t)p.attachment;
        // Folds high bits into the low ones, as the mask in Find keeps only the low bits of the
        // hash.
        return (uint32_t)(h ^ (h >> 29));
    }
    int Find(const Property& p) const
    {
        // Returns the slot holding p or the free slot where it would go. At least half the slots
        // are free, so the probe ends, but the capacity must not be 0.
        for (uint32_t i = Hash(p) & (uint32_t)(capacity - 1);; i = (i + 1) & (uint32_t)(capacity - 1))
            if (!used[i] || slots[i] == p) return (int)i;
    }
    bool Has(const Property& p) const { return capacity && used[Find(p)]; }
    // False when it was there already (or memory ran out: then it counts as new).
    bool Add(const Property& p)
    {
        // Growing comes first because it moves the slots, so an index found earlier would be
        // stale.
        if ((count + 1) * 2 > capacity && !Grow()) return true;
        const int i = Find(p);
        if (used[i]) return false;
        used[i] = 1;
        slots[i] = p;
        ++count;
        return true;
    }
    bool Grow()
    {
        const int grown = capacity ? capacity * 2 : 64;
        // Owns the new arrays until the swap and the old ones after it, so its destructor frees
        // the right pair on success as well as on the early return.
        PropertySet bigger;
        bigger.slots = SP_ALLOC(Property, grown);
        // The bytes have to start as zero, because Find takes a nonzero one for an occupied slot.
        bigger.used = SP_ALLOC(uint8_t, grown);
        if (!bigger.slots || !bigger.used) return false;
        bigger.capacity = grown;
        // Entries are added again rather than copied, as their places depend on the capacity. The
        // doubled table stays under half full, so Add does not grow again here.
        for (int i = 0; i < capacity; ++i)
            if (used[i]) bigger.Add(slots[i]);
        std::swap(slots, bigger.slots);
        std::swap(used, bigger.used);
        std::swap(capacity, bigger.capacity);
        std::swap(count, bigger.count);
        return true;
    }
};

bool ReserveModes(SpTrackEntry* e)
{
    if (e->timelineModes) return true;
    // Both arrays have one element per timeline, in the animation's order. They are kept until the
    // entry is freed, so the entry must keep the same animation.
    const int n = e->animation->timelinesCount;
    e->timelineModes = SP_ALLOC(uint8_t, n);
    e->timelineHoldMix = SP_ALLOC(SpTrackEntry*, n);
    return e->timelineModes && e->timelineHoldMix;
}

// The oldest entry claims a property first; a newer one that keys it too makes the
// older hold it (so that the newer crossfades from the older's value).
void ComputeHold(SpTrackEntry* entry, PropertySet& claimed)
{
    if (!ReserveModes(entry)) return;
    const SpTrackEntry* to = entry->mixingTo;
    const SpAnimation* a = entry->animation;
    for (int i = 0; i < a->timelinesCount; ++i)
    {
        const SpTimeline* tl = a->timelines[i];
        Property ids[3];
        const int n = Properties(tl, ids);
        bool added = false;
        // Add stands first so that it runs for each id; the other way round, the first new
        // property would stop the rest from being claimed.
        for (int k = 0; k < n; ++k) added = claimed.Add(ids[k]) || added;
        entry->timelineHoldMix[i] = nullptr;
        if (!added)
        {
            // Each property was claimed by an older entry or a lower track, so this timeline mixes
            // onto what that one posed instead of starting from setup.
            entry->timelineModes[i] = MODE_SUBSEQUENT;
            continue;
        }
        // With no newer entry, or one that does not key any of these properties, the value may
        // fade to setup. Attachments, draw order and events have no in-between value worth
        // holding.
        if (!to || tl->type == SP_TIMELINE_ATTACHMENT || tl->type == SP_TIMELINE_DRAWORDER ||
            tl->type == SP_TIMELINE_EVENT || !HasProperty(to->animation, ids, n))
        {
            entry->timelineModes[i] = MODE_FIRST;
            continue;
        }
        // Holding avoids a dip. If both entries want 40 over a setup of 0, a fading older entry
        // gives 20 at half mix and the newer one raises it to just 30. Held at full alpha, it
        // gives 40 throughout.
        entry->timelineModes[i] = MODE_HOLD_FIRST;
        // Looks for the first later entry that no longer keys the property. The held value then
        // has to fade out as that entry mixes in, or it would vanish at once when the chain ends.
        for (SpTrackEntry* next = to->mixingTo; next; next = next->mixingTo)
        {
            if (HasProperty(next->animation, ids, n)) continue;
            if (next->mixDuration > 0)
            {
                entry->timelineModes[i] = MODE_HOLD_MIX;
                // Borrowed pointer to an entry further along the chain. ComputeModes sets it again
                // after the chain changes.
                entry->timelineHoldMix[i] = next;
            }
            break;
        }
    }
}

void ComputeModes(SpAnimationState* state)
{
    state->animationsChanged = false;
    // One set serves all tracks, so a property claimed on a lower track counts as already posed
    // for the higher ones.
    PropertySet claimed;
    for (int t = 0; t < state->tracksCount; ++t)
    {
        SpTrackEntry* e = state->tracks[t];
        if (!e) continue;
        while (e->mixingFrom) e = e->mixingFrom;
        // Starts at the oldest entry of the chain and moves toward the current one, the order in
        // which Apply poses them.
        for (; e; e = e->mixingTo) ComputeHold(e, claimed);
    }
}

// ================================================================ [SECTION] events

float AnimationTime(const SpTrackEntry* e)
{
    // Wraps a looping entry and holds others at the end: with a duration of 2 and a track time of
    // 5, looping gives 1 and not looping gives 2. The check on d keeps fmodf from dividing by 0.
    float d = e->animation->duration;
    if (e->loop && d > 0) return fmodf(e->trackTime, d);
    return e->trackTime < d ? e->trackTime : d;
}

void Notify(SpAnimationState* state, int type, SpTrackEntry* e, SpEvent* event)
{
    // The listener runs inside this call, so callers unlink or link entries before notifying where
    // the listener should see the new state.
    if (state->listener) state->listener(state, type, e, event);
}

// An event key fires its event; a reset key starts its physics constraint (or every
// one) again from the pose.
void PassKey(SpAnimationState* state, SpTrackEntry* e, SpSkeleton* s, const SpTimeline* tl, int frame)
{
    if (tl->type == SP_TIMELINE_EVENT)
    {
        Notify(state, SP_EVENT_EVENT, e, tl->events[frame]);
        return;
    }
    if (tl->index < 0) SpSkeleton_ResetPhysics(s);
    else if (tl->index < s->physicsConstraintsCount)
        SpPhysicsConstraint_Reset(s->physicsConstraints[tl->index]);
}

bool Passes(const SpTimeline* tl)
{
    // Marks the timelines whose keys act once when time crosses them, in contrast to those sampled
    // on each apply.
    return tl->type == SP_TIMELINE_EVENT || tl->type == SP_TIMELINE_PHYSICS_RESET;
}

// Event and reset keys with a time in (last, now] of the entry's track time, at most
// one loop's worth; complete when a loop (or the end) is passed.
void FireEvents(SpAnimationState* state, SpTrackEntry* e, SpSkeleton* s)
{
    float last = e->eventLast, now = e->trackTime;
    // Moved on before any listener runs, so an apply made from within a listener does not fire the
    // same keys again.
    e->eventLast = now;
    // Nothing fires while time stands still or runs backward, but eventLast has followed it, so
    // keys fire again when time comes forward past them.
    if (!(now > last)) return;
    float d = e->animation->duration;
    const SpAnimation* a = e->animation;
    if (e->loop && d > 0)
    {
        // After a long step, just the final loop's worth is reported. With a duration of 2, a step
        // from 1 to 9 starts from 7.
        if (now - last > d) last = now - d;
        // Loop numbers of both ends. With a duration of 2, a step from 1.5 to 2.5 spans loops 0
        // and 1: loop 0 fires keys after 1.5, and loop 1 the keys up to 0.5.
        double first = floor((last < 0 ? 0 : last) / d), end = floor(now / d);
        // At most one loop's worth spans two loop numbers; far from 0 with a short
        // animation the numbers no longer step by one, so the passes are counted.
        if (end - first > 1) first = end - 1;
        int passes = 0;
        for (double n = first; n <= end && passes < 2; ++n, ++passes)
        {
            // Reports the loop boundary before the keys of the loop that begins there. The start
            // of loop 0 is no completion, hence n >= 1.
            if (n >= 1 && n * d > last && n * d <= now) Notify(state, SP_EVENT_COMPLETE, e, nullptr);
            for (int t = 0; t < a->timelinesCount; ++t)
            {
                const SpTimeline* tl = a->timelines[t];
                for (int i = 0; Passes(tl) && i < tl->frameCount; ++i)
                {
                    // Key time moved onto the track's timeline, so it can be compared with last
                    // and now directly. The half-open range makes a key on a step boundary fire
                    // once.
                    double at = n * d + tl->frames[i];
                    if (at > last && at <= now) PassKey(state, e, s, tl, i);
                }
            }
        }
        return;
    }
    for (int t = 0; t < a->timelinesCount; ++t)
    {
        const SpTimeline* tl = a->timelines[t];
        for (int i = 0; Passes(tl) && i < tl->frameCount; ++i)
        {
            float at = tl->frames[i];
            // Track time runs on past the end of an entry that does not loop, so keys later than
            // the duration are kept out explicitly.
            if (at > last && at <= now && at <= d) PassKey(state, e, s, tl, i);
        }
    }
    // True in the one step that crosses the end, after that step's keys. An animation of length 0
    // completes on its first apply, because eventLast starts at -1.
    if (last < d && now >= d) Notify(state, SP_EVENT_COMPLETE, e, nullptr);
}

// ================================================================ [SECTION] state (helpers)

// Poses the entries an entry mixes from, oldest first; its mix (0 to 1).
float ApplyMixingFrom(SpAnimationState* state, SpTrackEntry* to, SpSkeleton* s, int blend)
{
    SpTrackEntry* from = to->mixingFrom;
    // The caller guarantees that to has a mixingFrom. Recursing first poses the oldest entry
    // first, so newer ones mix over it.
    if (from->mixingFrom) ApplyMixingFrom(state, from, s, blend);
    float mix;
    if (to->mixDuration == 0)
    {
        // An instant switch gives the outgoing entry no weight. Posing it from setup with alpha 0
        // then resets the values it had set, so they do not linger under an animation that does
        // not key them.
        mix = 1;
        if (blend == BLEND_FIRST) blend = BLEND_SETUP;
    }
    else
    {
        mix = to->mixTime / to->mixDuration;
        if (mix > 1) mix = 1;
        if (blend != BLEND_FIRST) blend = BLEND_REPLACE;
    }
    if (!from->timelineModes) return mix; // memory ran out when the modes were made
    // With alpha 1 and a mix of 0.3, fading timelines pose at 0.7 and held ones at 1.
    const float alphaHold = from->alpha, alphaMix = alphaHold * (1 - mix);
    const float time = AnimationTime(from);
    const SpAnimation* a = from->animation;
    for (int i = 0; i < a->timelinesCount; ++i)
    {
        const SpTimeline* tl = a->timelines[i];
        int tb;
        float alpha;
        switch (from->timelineModes[i])
        {
        case MODE_SUBSEQUENT: tb = blend, alpha = alphaMix; break;
        case MODE_FIRST: tb = BLEND_SETUP, alpha = alphaMix; break;
        case MODE_HOLD_SUBSEQUENT: tb = blend, alpha = alphaHold; break;
        case MODE_HOLD_FIRST: tb = BLEND_SETUP, alpha = alphaHold; break;
        default:
        {
            const SpTrackEntry* hold = from->timelineHoldMix[i];
            tb = BLEND_SETUP;
            // Fades with the mix of the entry that stopped keying the property: at 0.2 of 0.5
            // seconds the weight is 1 - 0.4 = 0.6. Once that mix is over it stays at 0.
            alpha = alphaHold * (hold && hold->mixDuration > 0 ? fmaxf(0, 1 - hold->mixTime / hold->mixDuration) : 0);
            break;
        }
        }
        if (tl->type == SP_TIMELINE_EVENT) continue;
        ApplyTimeline(tl, s, time, alpha, tb, DIRECTION_OUT);
    }
    return mix;
}

void FreeEntry(SpTrackEntry* e)
{
    SpFree(e->timelineModes);
    SpFree(e->timelineHoldMix);
    SpFree(e);
}

void DisposeEntry(SpAnimationState* state, SpTrackEntry* e)
{
    // The entry's memory is still valid during this call and gone after it, so a listener has to
    // drop its pointers here.
    Notify(state, SP_EVENT_DISPOSE, e, nullptr);
    FreeEntry(e);
}

// Ends and frees an entry and everything it mixes from.
void EndChain(SpAnimationState* state, SpTrackEntry* e)
{
    while (e)
    {
        // Read first, as e is freed before the loop moves on. The newest entry ends first, and a
        // null chain does nothing.
        SpTrackEntry* from = e->mixingFrom;
        Notify(state, SP_EVENT_END, e, nullptr);
        DisposeEntry(state, e);
        e = from;
    }
}

// A from-entry leaves once its mix has completed and it has been posed at least once
// (mix time above 0).
void UpdateMixingFrom(SpAnimationState* state, SpTrackEntry* to, float delta)
{
    SpTrackEntry* from = to->mixingFrom;
    if (!from) return;
    // Older mixes advance first, so one that has finished is dropped before the newer one is
    // looked at.
    UpdateMixingFrom(state, from, delta);
    // Tested before the time is added, so a completed mix is posed once at full weight. With a
    // duration of 0.2 and steps of 0.1, the third update is the one that drops the entry.
    if (to->mixTime > 0 && to->mixTime >= to->mixDuration)
    {
        // Unlinked before the listener hears of the end, and the modes are marked stale because
        // they were worked out for the longer chain.
        to->mixingFrom = nullptr;
        state->animationsChanged = true;
        EndChain(state, from);
        return;
    }
    // The outgoing animation plays at its own speed, while the mix runs on the state's time,
    // unaffected by either entry's timeScale.
    from->trackTime += delta * from->timeScale;
    to->mixTime += delta;
}

bool GrowTracks(SpAnimationState* state, int count)
{
    if (count <= state->tracksCount) return true;
    SpTrackEntry** grown = (SpTrackEntry**)MemMgr_ReAlloc(state->tracks, sizeof(SpTrackEntry*) * (size_t)count);
    if (!grown) return false;
    // Null marks an idle track, which the loops over the tracks skip, so new places between the
    // old end and the requested track need it.
    for (int i = state->tracksCount; i < count; ++i) grown[i] = nullptr;
    state->tracks = grown;
    state->tracksCount = count;
    return true;
}
} // namespace

// ================================================================ [SECTION] curves (public)

int SpTimeline_FrameAt(const SpTimeline* tl, float t)
{
    // Binary search for the last frame at or before t. Times before the first key give frame 0,
    // and of several keys at the same time the last one wins. The timeline needs at least one
    // frame.
    int lo = 0, hi = tl->frameCount - 1;
    while (lo < hi)
    {
        // Rounded up, so that lo = mid makes progress when two frames are left; rounded down it
        // would loop forever.
        int mid = (lo + hi + 1) / 2;
        if (tl->frames[mid * tl->stride] <= t) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

float SpTimeline_ValueAt(const SpTimeline* tl, int frame, int v, float t)
{
    float a, b;
    // The last frame is refused too, as it has no next frame. Callers hold its value themselves.
    if (!tl || frame < 0 || frame + 1 >= tl->frameCount || v < 0 || v >= tl->values) return 0;
    Ends(tl, frame, v, &a, &b);
    const float t0 = tl->frames[frame * tl->stride], t1 = tl->frames[(frame + 1) * tl->stride];
    // Curves are stored per frame and per value, so two values of the same frame can ease
    // differently.
    const int k = frame * tl->values + v;
    switch (tl->curveTypes[k])
    {
    case SP_CURVE_STEPPED: return a;
    case SP_CURVE_BEZIER:
    {
        // Four floats per curve: the x and y of the first control point, then of the second, in
        // time and value units.
        const float* c = tl->curves + k * 4;
        if (t <= t0) return a;
        if (t >= t1) return b;
        return BezierAt(t0, a, c[0], c[1], c[2], c[3], t1, b, t);
    }
    default:
    {
        const float span = t1 - t0;
        // Two keys at the same time give a share of 1, so the later key's value is used and
        // nothing is divided by 0.
        float p = span > 0 ? (t - t0) / span : 1;
        p = p < 0 ? 0 : (p > 1 ? 1 : p);
        return a + (b - a) * p;
    }
    }
}

SpTimeline* SpAnimation_FindEventTimeline(const SpAnimation* a)
{
    if (!a) return nullptr;
    for (int i = 0; i < a->timelinesCount; ++i)
        if (a->timelines[i]->type == SP_TIMELINE_EVENT) return a->timelines[i];
    return nullptr;
}

// Hands out the one shared object, so callers can compare against this pointer to recognise it.
SpAnimation* Spine_EmptyAnimation() { return &g_empty; }

// Builds the sorted list that HasProperty searches. It has to run again if the timelines change,
// because ComputeHold reads the stored list and not the timelines.
bool SpAnimation_IndexProperties(SpAnimation* a)
{
    int n = 0;
    Property ids[3];
    for (int t = 0; t < a->timelinesCount; ++t) n += Properties(a->timelines[t], ids);
    auto* sorted = SP_ALLOC(Property, n);
    if (!sorted) return false;
    int at = 0;
    for (int t = 0; t < a->timelinesCount; ++t)
    {
        const int m = Properties(a->timelines[t], ids);
        for (int k = 0; k < m; ++k)
        {
            int i = at++;
            // Insertion sort while filling: larger entries shift up by one until the place for the
            // new one is free. Duplicates are kept, which the search tolerates.
            for (; i > 0 && Less(ids[k], sorted[i - 1]); --i) sorted[i] = sorted[i - 1];
            sorted[i] = ids[k];
        }
    }
    // Released just now, so a failed allocation above leaves the previous index in use.
    SpFree(a->properties);
    a->properties = sorted;
    a->propertiesCount = n;
    return true;
}

// ================================================================ [SECTION] state data

SpAnimationStateData* SpAnimationStateData_Create(SpSkeletonData* data)
{
    if (!data) return nullptr;
    SpAnimationStateData* d = SP_NEW(SpAnimationStateData);
    // The skeleton data is borrowed; disposing the state data does not free it.
    if (d) d->skeletonData = data;
    return d;
}

void SpAnimationStateData_Dispose(SpAnimationStateData* d)
{
    if (!d) return;
    for (SpMixEntry* e = d->entries; e;)
    {
        SpMixEntry* next = e->next;
        SpFree(e);
        e = next;
    }
    SpFree(d);
}

void SpAnimationStateData_SetMix(SpAnimationStateData* d, SpAnimation* from, SpAnimation* to, float duration)
{
    if (!d || !from || !to) return;
    // NaN, infinity and negative durations become 0, which means an instant switch.
    if (!std::isfinite(duration) || duration < 0) duration = 0;
    for (SpMixEntry* e = d->entries; e; e = e->next)
        if (e->from == from && e->to == to)
        {
            // Updating in place keeps one entry per pair. The pair has a direction: a mix set from
            // A to B says nothing about B to A.
            e->duration = duration;
            return;
        }
    SpMixEntry* e = SP_NEW(SpMixEntry);
    if (!e) return;
    e->from = from;
    e->to = to;
    e->duration = duration;
    e->next = d->entries;
    d->entries = e;
}

bool SpAnimationStateData_SetMixByName(SpAnimationStateData* d, const char* from, const char* to, float duration)
{
    if (!d) return false;
    SpAnimation* a = SpSkeletonData_FindAnimation(d->skeletonData, from);
    SpAnimation* b = SpSkeletonData_FindAnimation(d->skeletonData, to);
    // Both names have to be found, or nothing is stored.
    if (!a || !b) return false;
    SpAnimationStateData_SetMix(d, a, b, duration);
    return true;
}

float SpAnimationStateData_GetMix(const SpAnimationStateData* d, const SpAnimation* from, const SpAnimation* to)
{
    if (!d) return 0;
    for (const SpMixEntry* e = d->entries; e; e = e->next)
        if (e->from == from && e->to == to) return e->duration;
    // The default applies just to pairs without an entry; a pair set to 0 switches at once even if
    // the default is longer.
    return d->defaultMix;
}

// ================================================================ [SECTION] state

SpAnimationState* SpAnimationState_Create(SpAnimationStateData* data)
{
    if (!data) return nullptr;
    SpAnimationState* s = SP_NEW(SpAnimationState);
    if (!s) return nullptr;
    s->data = data;
    // Update multiplies by this, so a scale left at 0 would freeze the tracks.
    s->timeScale = 1;
    return s;
}

void SpAnimationState_Dispose(SpAnimationState* s)
{
    if (!s) return;
    // Done while the state is still intact, because the listener receives the end and dispose
    // notices of each entry. The state data is shared and stays.
    SpAnimationState_ClearTracks(s);
    SpFree(s->tracks);
    SpFree(s);
}

void SpAnimationState_Update(SpAnimationState* s, float delta)
{
    // One NaN or infinite step would stay in the track and mix times from then on.
    if (!s || !std::isfinite(delta)) return;
    delta *= s->timeScale;
    for (int i = 0; i < s->tracksCount; ++i)
    {
        SpTrackEntry* e = s->tracks[i];
        if (!e) continue;
        // Goes before the current entry's own time moves. Finished mixes leave here, in Update, so
        // Apply can rely on a steady chain while posing.
        UpdateMixingFrom(s, e, delta);
        e->trackTime += delta * e->timeScale;
    }
}

void SpAnimationState_Apply(SpAnimationState* s, SpSkeleton* skeleton)
{
    if (!s || !skeleton) return;
    // The modes depend just on which entries are chained, not on time, so they are rebuilt after a
    // change and reused otherwise.
    if (s->animationsChanged) ComputeModes(s);
    for (int i = 0; i < s->tracksCount; ++i)
    {
        SpTrackEntry* e = s->tracks[i];
        if (!e) continue;
        // Track 0 brings values back to setup before their first key. Higher tracks leave them, so
        // the lower tracks show through.
        const int blend = i == 0 ? BLEND_FIRST : BLEND_REPLACE;
        float mix = e->alpha;
        // Poses the outgoing entries first, then weighs this one by the mix they report: an alpha
        // of 0.8 at half mix gives 0.4.
        if (e->mixingFrom) mix *= ApplyMixingFrom(s, e, skeleton, blend);
        const float time = AnimationTime(e);
        const SpAnimation* a = e->animation;
        for (int t = 0; t < a->timelinesCount; ++t)
        {
            const SpTimeline* tl = a->timelines[t];
            if (tl->type == SP_TIMELINE_EVENT) continue;
            int tb = blend;
            // A partial weight has to start from setup where this timeline is the first to key the
            // property. From the current value, a target of 10 at 0.5 would give 5, then 7.5, then
            // 8.75 over successive frames. At full weight on track 0 the result is the same either
            // way.
            if (!(i == 0 && mix == 1) && e->timelineModes && e->timelineModes[t] != MODE_SUBSEQUENT) tb = BLEND_SETUP;
            ApplyTimeline(tl, skeleton, time, mix, tb, DIRECTION_IN);
        }
    }
    // Events last, so a listener that changes the tracks does not pull entries from
    // under the pose. An entry a listener replaces is no longer the track's.
    for (int i = 0; i < s->tracksCount; ++i)
        if (SpTrackEntry* e = s->tracks[i]) FireEvents(s, e, skeleton);
}

SpTrackEntry* SpAnimationState_SetAnimation(SpAnimationState* s, int trackIndex, SpAnimation* animation, bool loop)
{
    // The upper limit bounds the track array, which grows to the highest index asked for. A null
    // return from here leaves the track's current entry in place.
    if (!s || !animation || trackIndex < 0 || trackIndex > 4096 || !GrowTracks(s, trackIndex + 1)) return nullptr;
    SpTrackEntry* e = SP_NEW(SpTrackEntry);
    if (!e) return nullptr;
    e->animation = animation;
    e->trackIndex = trackIndex;
    e->loop = loop;
    e->timeScale = 1;
    e->alpha = 1;
    // Below 0, so a key at time 0 lies after it and fires on the first apply.
    e->eventLast = -1;
    SpTrackEntry* current = s->tracks[trackIndex];
    if (current)
    {
        Notify(s, SP_EVENT_INTERRUPT, current, nullptr);
        // The old entry is not freed but becomes the new one's mixing source, with links both
        // ways. It stays alive until the mix ends or the track is cleared.
        e->mixingFrom = current;
        current->mixingTo = e;
        e->mixDuration = SpAnimationStateData_GetMix(s->data, current->animation, animation);
    }
    s->tracks[trackIndex] = e;
    s->animationsChanged = true;
    // Sent once the entry is linked in, so a listener asking for the current entry gets this one.
    Notify(s, SP_EVENT_START, e, nullptr);
    return e;
}

SpTrackEntry* SpAnimationState_SetAnimationByName(SpAnimationState* s, int trackIndex, const char* name, bool loop)
{
    if (!s) return nullptr;
    SpAnimation* a = SpSkeletonData_FindAnimation(s->data->skeletonData, name);
    // An unknown name returns null and leaves the track playing what it had.
    return a ? SpAnimationState_SetAnimation(s, trackIndex, a, loop) : nullptr;
}

SpTrackEntry* SpAnimationState_SetEmptyAnimation(SpAnimationState* s, int trackIndex, float mixDuration)
{
    SpTrackEntry* e = SpAnimationState_SetAnimation(s, trackIndex, &g_empty, false);
    // Replaces the duration looked up for the pair; a start listener has already run and seen the
    // old one. The entry belongs to the state, so the caller must not free it.
    if (e) e->mixDuration = std::isfinite(mixDuration) && mixDuration > 0 ? mixDuration : 0;
    return e;
}

void SpAnimationState_SettleMixOut(SpAnimationState* s, SpSkeleton* skeleton)
{
    if (!s || !skeleton) return;
    if (s->animationsChanged) ComputeModes(s);
    for (int i = 0; i < s->tracksCount; ++i)
    {
        SpTrackEntry* e = s->tracks[i];
        // Timed mixes are left to Update. An instant one is finished here, without waiting for the
        // updates that would otherwise drop it.
        if (!e || !e->mixingFrom || e->mixDuration != 0) continue;
        // With a mix duration of 0 this poses the outgoing entries at full mix, which takes what
        // they had set back. It has to come before the chain is freed, or those values would stay
        // on the skeleton.
        ApplyMixingFrom(s, e, skeleton, i == 0 ? BLEND_FIRST : BLEND_REPLACE);
        SpTrackEntry* from = e->mixingFrom;
        e->mixingFrom = nullptr;
        s->animationsChanged = true;
        EndChain(s, from);
    }
}

void SpAnimationState_ClearTrack(SpAnimationState* s, int trackIndex)
{
    if (!s || trackIndex < 0 || trackIndex >= s->tracksCount) return;
    SpTrackEntry* e = s->tracks[trackIndex];
    // The track is emptied before the notices go out, so a listener no longer finds the entry
    // there. The skeleton keeps its last pose, as nothing is applied here.
    s->tracks[trackIndex] = nullptr;
    s->animationsChanged = true;
    EndChain(s, e);
}

void SpAnimationState_ClearTracks(SpAnimationState* s)
{
    if (!s) return;
    for (int i = 0; i < s->tracksCount; ++i) SpAnimationState_ClearTrack(s, i);
}

SpTrackEntry* SpAnimationState_GetCurrent(const SpAnimationState* s, int trackIndex)
{
    // Null means either no such track or an idle one. A returned entry stays owned by the state
    // and is valid until its dispose notice.
    if (!s || trackIndex < 0 || trackIndex >= s->tracksCount) return nullptr;
    return s->tracks[trackIndex];
}
