// Timelines, the animation state data (mix durations) and the animation state.
#include "Spine/Spine_Internal.h"

#include <cmath>
#include <cstring>

namespace
{
SpAnimation g_empty = {const_cast<char*>("<empty>"), 0, 0, nullptr};

float WrapDegrees(float d)
{
    d = fmodf(d, 360.0f);
    if (d > 180) d -= 360;
    else if (d < -180) d += 360;
    return d;
}

// The bezier (0,0), (cx1,cy1), (cx2,cy2), (1,1) solved for x = p, then its y.
float Bezier(const float* c, float p)
{
    auto at = [](float a, float b, float s) {
        float u = 1 - s;
        return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
    };
    float lo = 0, hi = 1;
    for (int i = 0; i < 40; ++i)
    {
        float mid = (lo + hi) / 2;
        if (at(c[0], c[2], mid) < p) lo = mid;
        else hi = mid;
    }
    return at(c[1], c[3], (lo + hi) / 2);
}

// The last frame whose time is at or before t (frames[0] <= t assumed).
int FrameAt(const SpTimeline* tl, float t)
{
    int lo = 0, hi = tl->frameCount - 1;
    while (lo < hi)
    {
        int mid = (lo + hi + 1) / 2;
        if (tl->frames[mid * tl->stride] <= t) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

// Value v (column) of the timeline at time t with the keys' curves.
float Sample(const SpTimeline* tl, float t, int column, bool rotation)
{
    int f = FrameAt(tl, t);
    const float* a = tl->frames + f * tl->stride;
    if (f == tl->frameCount - 1) return a[column];
    const float* b = a + tl->stride;
    float span = b[0] - a[0];
    float p = span > 0 ? (t - a[0]) / span : 1;
    p = SpTimeline_CurvePercent(tl, f, p < 0 ? 0 : (p > 1 ? 1 : p));
    float diff = b[column] - a[column];
    if (rotation) diff = WrapDegrees(diff);
    return a[column] + diff * p;
}

void ApplyTimeline(const SpTimeline* tl, SpSkeleton* s, float time, float alpha)
{
    if (tl->frameCount <= 0 || time < tl->frames[0] || alpha <= 0) return;
    switch (tl->type)
    {
    case SP_TIMELINE_ROTATE:
    case SP_TIMELINE_TRANSLATE:
    case SP_TIMELINE_SCALE:
    case SP_TIMELINE_SHEAR:
    {
        if (tl->index < 0 || tl->index >= s->bonesCount) return;
        SpBone* bone = s->bones[tl->index];
        const SpBoneData* d = bone->data;
        if (tl->type == SP_TIMELINE_ROTATE)
        {
            float target = d->rotation + Sample(tl, time, 1, true);
            bone->rotation += WrapDegrees(target - bone->rotation) * alpha;
            return;
        }
        float x = Sample(tl, time, 1, false), y = Sample(tl, time, 2, false);
        float *px, *py, tx, ty;
        if (tl->type == SP_TIMELINE_TRANSLATE) px = &bone->x, py = &bone->y, tx = d->x + x, ty = d->y + y;
        else if (tl->type == SP_TIMELINE_SCALE)
            px = &bone->scaleX, py = &bone->scaleY, tx = d->scaleX * x, ty = d->scaleY * y;
        else px = &bone->shearX, py = &bone->shearY, tx = d->shearX + x, ty = d->shearY + y;
        *px += (tx - *px) * alpha;
        *py += (ty - *py) * alpha;
        return;
    }
    case SP_TIMELINE_COLOR:
    case SP_TIMELINE_TWOCOLOR:
    {
        if (tl->index < 0 || tl->index >= s->slotsCount) return;
        SpSlot* slot = s->slots[tl->index];
        float* c = &slot->color.r;
        for (int i = 0; i < 4; ++i) c[i] += (Sample(tl, time, 1 + i, false) - c[i]) * alpha;
        if (tl->type == SP_TIMELINE_TWOCOLOR)
        {
            float* dk = &slot->darkColor.r;
            for (int i = 0; i < 3; ++i) dk[i] += (Sample(tl, time, 5 + i, false) - dk[i]) * alpha;
            slot->hasDarkColor = true;
        }
        return;
    }
    case SP_TIMELINE_ATTACHMENT:
    {
        if (alpha < 0.5f || tl->index < 0 || tl->index >= s->slotsCount) return;
        const char* name = tl->names[FrameAt(tl, time)];
        SpSlot* slot = s->slots[tl->index];
        slot->attachment = name ? SpSkeleton_GetAttachmentForSlotIndex(s, tl->index, name) : nullptr;
        return;
    }
    case SP_TIMELINE_DRAWORDER:
    {
        if (alpha < 0.5f) return;
        const int* order = tl->drawOrders[FrameAt(tl, time)];
        for (int i = 0; i < s->slotsCount; ++i) s->drawOrder[i] = s->slots[order ? order[i] : i];
        return;
    }
    default: return;
    }
}

float AnimationTime(const SpTrackEntry* e)
{
    float d = e->animation->duration;
    if (e->loop && d > 0) return fmodf(e->trackTime, d);
    return e->trackTime < d ? e->trackTime : d;
}

void Notify(SpAnimationState* state, int type, SpTrackEntry* e, SpEvent* event)
{
    if (state->listener) state->listener(state, type, e, event);
}

// Events with a key time in (last, now] of the entry's track time, at most one loop's
// worth; complete when a loop (or the end) is passed.
void FireEvents(SpAnimationState* state, SpTrackEntry* e)
{
    float last = e->eventLast, now = e->trackTime;
    e->eventLast = now;
    if (!(now > last)) return;
    float d = e->animation->duration;
    const SpTimeline* tl = SpAnimation_FindEventTimeline(e->animation);
    if (e->loop && d > 0)
    {
        if (now - last > d) last = now - d;
        double first = floor((last < 0 ? 0 : last) / d), end = floor(now / d);
        for (double n = first; n <= end; ++n)
        {
            if (n >= 1 && n * d > last && n * d <= now) Notify(state, SP_EVENT_COMPLETE, e, nullptr);
            for (int i = 0; tl && i < tl->frameCount; ++i)
            {
                double at = n * d + tl->frames[i];
                if (at > last && at <= now) Notify(state, SP_EVENT_EVENT, e, tl->events[i]);
            }
        }
        return;
    }
    for (int i = 0; tl && i < tl->frameCount; ++i)
    {
        float at = tl->frames[i];
        if (at > last && at <= now && at <= d) Notify(state, SP_EVENT_EVENT, e, tl->events[i]);
    }
    if (last < d && now >= d) Notify(state, SP_EVENT_COMPLETE, e, nullptr);
}

// The keys of an entry's animation as a hold list (type, index pairs).
void ApplyEntry(SpAnimationState* state, SpTrackEntry* e, SpSkeleton* s, float alpha, const SpAnimation* hold)
{
    float mix = 1;
    if (e->mixingFrom)
    {
        mix = e->mixDuration > 0 ? e->mixTime / e->mixDuration : 1;
        if (mix > 1) mix = 1;
        ApplyEntry(state, e->mixingFrom, s, alpha * (1 - mix), e->animation);
    }
    float time = AnimationTime(e);
    const SpAnimation* a = e->animation;
    for (int i = 0; i < a->timelinesCount; ++i)
    {
        const SpTimeline* tl = a->timelines[i];
        bool held = false;
        for (int k = 0; hold && k < hold->timelinesCount; ++k)
            if (hold->timelines[k]->type == tl->type && hold->timelines[k]->index == tl->index) held = true;
        ApplyTimeline(tl, s, time, (held ? 1 : alpha) * mix);
    }
}

void DisposeEntry(SpAnimationState* state, SpTrackEntry* e)
{
    Notify(state, SP_EVENT_DISPOSE, e, nullptr);
    SpFree(e);
}

// Ends and frees an entry and everything it mixes from.
void EndChain(SpAnimationState* state, SpTrackEntry* e)
{
    while (e)
    {
        SpTrackEntry* from = e->mixingFrom;
        Notify(state, SP_EVENT_END, e, nullptr);
        DisposeEntry(state, e);
        e = from;
    }
}

void UpdateMixingFrom(SpAnimationState* state, SpTrackEntry* to, float delta)
{
    SpTrackEntry* from = to->mixingFrom;
    if (!from) return;
    UpdateMixingFrom(state, from, delta);
    if (to->mixTime >= to->mixDuration)
    {
        to->mixingFrom = nullptr;
        EndChain(state, from);
        return;
    }
    from->trackTime += delta * from->timeScale;
    to->mixTime += delta;
}

bool GrowTracks(SpAnimationState* state, int count)
{
    if (count <= state->tracksCount) return true;
    SpTrackEntry** grown = (SpTrackEntry**)MemMgr_ReAlloc(state->tracks, sizeof(SpTrackEntry*) * (size_t)count);
    if (!grown) return false;
    state->tracks = grown;
    state->tracksCount = count;
    return true;
}
} // namespace

float SpTimeline_CurvePercent(const SpTimeline* tl, int frame, float p)
{
    if (!tl || frame < 0 || frame >= tl->frameCount) return p;
    switch (tl->curveTypes[frame])
    {
    case SP_CURVE_STEPPED: return 0;
    case SP_CURVE_BEZIER: return Bezier(tl->curves + frame * 4, p);
    default: return p;
    }
}

SpTimeline* SpAnimation_FindEventTimeline(const SpAnimation* a)
{
    if (!a) return nullptr;
    for (int i = 0; i < a->timelinesCount; ++i)
        if (a->timelines[i]->type == SP_TIMELINE_EVENT) return a->timelines[i];
    return nullptr;
}

SpAnimation* Spine_EmptyAnimation() { return &g_empty; }

// ---------------------------------------------------------------- state data

SpAnimationStateData* SpAnimationStateData_Create(SpSkeletonData* data)
{
    if (!data) return nullptr;
    SpAnimationStateData* d = SP_NEW(SpAnimationStateData);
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
    if (!std::isfinite(duration) || duration < 0) duration = 0;
    for (SpMixEntry* e = d->entries; e; e = e->next)
        if (e->from == from && e->to == to)
        {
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
    if (!a || !b) return false;
    SpAnimationStateData_SetMix(d, a, b, duration);
    return true;
}

float SpAnimationStateData_GetMix(const SpAnimationStateData* d, const SpAnimation* from, const SpAnimation* to)
{
    if (!d) return 0;
    for (const SpMixEntry* e = d->entries; e; e = e->next)
        if (e->from == from && e->to == to) return e->duration;
    return d->defaultMix;
}

// ---------------------------------------------------------------- state

SpAnimationState* SpAnimationState_Create(SpAnimationStateData* data)
{
    if (!data) return nullptr;
    SpAnimationState* s = SP_NEW(SpAnimationState);
    if (!s) return nullptr;
    s->data = data;
    s->timeScale = 1;
    return s;
}

void SpAnimationState_Dispose(SpAnimationState* s)
{
    if (!s) return;
    SpAnimationState_ClearTracks(s);
    SpFree(s->tracks);
    SpFree(s);
}

void SpAnimationState_Update(SpAnimationState* s, float delta)
{
    if (!s || !std::isfinite(delta)) return;
    delta *= s->timeScale;
    for (int i = 0; i < s->tracksCount; ++i)
    {
        SpTrackEntry* e = s->tracks[i];
        if (!e) continue;
        UpdateMixingFrom(s, e, delta);
        e->trackTime += delta * e->timeScale;
    }
}

void SpAnimationState_Apply(SpAnimationState* s, SpSkeleton* skeleton)
{
    if (!s || !skeleton) return;
    SpSkeleton_SetBonesToSetupPose(skeleton);
    for (int i = 0; i < skeleton->slotsCount; ++i)
    {
        SpSlot* slot = skeleton->slots[i];
        slot->color = slot->data->color;
        slot->darkColor = slot->data->darkColor;
        slot->hasDarkColor = slot->data->hasDarkColor;
    }
    for (int i = 0; i < s->tracksCount; ++i)
    {
        SpTrackEntry* e = s->tracks[i];
        if (!e) continue;
        ApplyEntry(s, e, skeleton, 1, nullptr);
    }
    // Events last, so a listener that changes the tracks does not pull entries from
    // under the pose. An entry a listener replaces is no longer the track's.
    for (int i = 0; i < s->tracksCount; ++i)
        if (SpTrackEntry* e = s->tracks[i]) FireEvents(s, e);
}

SpTrackEntry* SpAnimationState_SetAnimation(SpAnimationState* s, int trackIndex, SpAnimation* animation, bool loop)
{
    if (!s || !animation || trackIndex < 0 || trackIndex > 4096 || !GrowTracks(s, trackIndex + 1)) return nullptr;
    SpTrackEntry* e = SP_NEW(SpTrackEntry);
    if (!e) return nullptr;
    e->animation = animation;
    e->trackIndex = trackIndex;
    e->loop = loop;
    e->timeScale = 1;
    e->eventLast = -1;
    SpTrackEntry* current = s->tracks[trackIndex];
    if (current)
    {
        Notify(s, SP_EVENT_INTERRUPT, current, nullptr);
        e->mixingFrom = current;
        current->mixingTo = e;
        e->mixDuration = SpAnimationStateData_GetMix(s->data, current->animation, animation);
    }
    s->tracks[trackIndex] = e;
    Notify(s, SP_EVENT_START, e, nullptr);
    return e;
}

SpTrackEntry* SpAnimationState_SetAnimationByName(SpAnimationState* s, int trackIndex, const char* name, bool loop)
{
    if (!s) return nullptr;
    SpAnimation* a = SpSkeletonData_FindAnimation(s->data->skeletonData, name);
    return a ? SpAnimationState_SetAnimation(s, trackIndex, a, loop) : nullptr;
}

SpTrackEntry* SpAnimationState_SetEmptyAnimation(SpAnimationState* s, int trackIndex, float mixDuration)
{
    SpTrackEntry* e = SpAnimationState_SetAnimation(s, trackIndex, &g_empty, false);
    if (e) e->mixDuration = std::isfinite(mixDuration) && mixDuration > 0 ? mixDuration : 0;
    return e;
}

void SpAnimationState_ClearTrack(SpAnimationState* s, int trackIndex)
{
    if (!s || trackIndex < 0 || trackIndex >= s->tracksCount) return;
    SpTrackEntry* e = s->tracks[trackIndex];
    s->tracks[trackIndex] = nullptr;
    EndChain(s, e);
}

void SpAnimationState_ClearTracks(SpAnimationState* s)
{
    if (!s) return;
    for (int i = 0; i < s->tracksCount; ++i) SpAnimationState_ClearTrack(s, i);
}

SpTrackEntry* SpAnimationState_GetCurrent(const SpAnimationState* s, int trackIndex)
{
    if (!s || trackIndex < 0 || trackIndex >= s->tracksCount) return nullptr;
    return s->tracks[trackIndex];
}
