// Sources: generation and the free list, play, pause and the stops, the
// properties and queries, linked starts, the waiting and held states.
//
// A source is mixed only while it is in the context's active set: PLAYING and
// STOPPING sources are (a paused STOPPING source is not), the others are not.
// Every entry holds the context lock for its whole body; the vector forms apply
// to all their sources under one lock, so a block never sees a group half
// started or stopped.
#include "VXAL/src/VXOpenAL/ALinternal.h"

#include <algorithm>
#include <cmath>
#include <new>

// Carries a source from creation through play, waiting and stop to reuse, with the context holding
// the shared state: the name table, the live list, the free list and the active set. Playing an
// idle source only marks it WAITING; BufferNewData then moves the decoded chunks into its queue
// and gives it the state it was held for, alone or together with the sources linked to it. A seek
// or a shortage of data leads back to WAITING through ALsource_Restart and ALsource_Hold. Stops
// end in StopSource, at once or after a fade, which resets the source and records its name and
// voice tag for the report.
ALsource* AL_FindSource(ALCcontext* c, uint32_t name)
{
    if (!c || name == 0 || name > c->sourcesByName.size()) return nullptr;
    // Name n sits at index n - 1, so name 1 is the first entry. The table keeps deleted sources
    // too, and inList is what hides them from lookup.
    ALsource* s = c->sourcesByName[name - 1];
    return s && s->inList ? s : nullptr;
}

// ---- generation -------------------------------------------------------------------------

void vxalGenSources(int32_t count, uint32_t* names)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    if (!c || !names) return;
    for (int32_t i = 0; i < count; ++i)
    {
        ALsource* s;
        if (!c->freeSources.empty())
        {
            // A reused source keeps everything it had, its name included.
            s = c->freeSources.back();
            // The free list works from its end: after deleting 2 and then 5, the next two sources
            // generated are 5 and then 2.
            c->freeSources.pop_back();
        }
        else
        {
            s = new (std::nothrow) ALsource;
            if (!s)
            {
                // Entries of names from this one on stay unwritten, while the sources made before
                // it remain valid.
                AL_SetError(c, AL_OUT_OF_MEMORY);
                return;
            }
            // The counter and the table must advance together, one step each, or the lookup by
            // name - 1 in AL_FindSource would hit the wrong source.
            s->name = c->nextSourceName++;
            c->sourcesByName.push_back(s);
        }
        s->inList = true;
        c->sources.push_back(s);
        names[i] = (uint32_t)s->name;
    }
}

void vxalDeleteSources(int32_t count, const uint32_t* names)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    if (!c || !names) return;
    for (int32_t i = 0; i < count; ++i)
    {
        ALsource* s = AL_FindSource(c, names[i]);
        if (!s) continue;
        // Clearing the flag first makes a name repeated in the same call fail the lookup, so a
        // source enters the free list once and the erase below finds its entry.
        s->inList = false;
        c->sources.erase(std::find(c->sources.begin(), c->sources.end(), s));
        c->freeSources.push_back(s);
    }
}

// ---- state changes --------------------------------------------------------------------------------

namespace
{
// Stamps the values that belong to one start. The context's play mask replaces whatever mask the
// source had, and the play time is 0 when no tick clock is installed.
void Start(ALCcontext* c, ALsource* s)
{
    s->listenerMask = c->playMask;
    s->playTime = g_ALLayerNotes.latestTickTime ? g_ALLayerNotes.latestTickTime() : 0;
    s->needsInit = true;
    s->startedFrames = 0;
}

// Acts on paused, idle and waiting sources only. A PLAYING source is not restarted, and a STOPPING
// one goes on with its fade-out, since both fall to the default case.
void Play(ALCcontext* c, ALsource* s)
{
    switch (s->state)
    {
    case AL_PAUSED:
        s->state = AL_PLAYING;
        Start(c, s);
        // A resume picks up where the pause cut it: it rises from silence
        // instead of starting at full gain in the middle of the wave.
        if (s->positionFrames != 0 || s->fraction != 0)
        {
            // This has to follow Start, which sets needsInit. A source paused at frame 0 with
            // fraction 0 has played nothing yet, so it keeps the full initialisation and needs no
            // fade.
            s->needsInit = false;
            s->fadeIn = true;
        }
        c->active.insert(s);
        break;
    case AL_INITIAL:
    case AL_STOPPED:
        // Data arrives in the next block (BufferNewData), which starts it.
        s->state = AL_WAITING;
        // WAITING keeps the source out of the active set; TakeHeldState later turns heldState into
        // the real state and inserts it.
        s->heldState = AL_PLAYING;
        Start(c, s);
        break;
    // The source was already stamped when it began to wait, so only the outcome changes: play
    // after pause while waiting makes it start when the data comes.
    case AL_WAITING: s->heldState = AL_PLAYING; break;
    default: break;
    }
}

// Leaves the active set at once, with the declick covering the cut. A waiting source has no sound
// to cut, so the pause is only noted in heldState and it becomes PAUSED when its data arrives. A
// STOPPING source keeps its state.
void Pause(ALCcontext* c, ALsource* s)
{
    ALsource_Declick(c, s);
    c->active.erase(s);
    if (s->state == AL_PLAYING)
        s->state = AL_PAUSED;
    else if (s->state == AL_WAITING)
        s->heldState = AL_PAUSED;
}

// Writes 1 when the source is stopped on return and 0 when a fade-out is still to run. For an idle
// or already STOPPING source, or an unknown name, *stopped is left as the caller set it, so
// callers should initialise it.
void Stop(ALCcontext* c, ALsource* s, int32_t* stopped)
{
    switch (s->state)
    {
    case AL_PAUSED:
    case AL_WAITING:
        StopSource(c, s);
        if (stopped) *stopped = 1;
        break;
    case AL_PLAYING:
        // At gain 0 there is nothing to fade, so the stop completes here instead of waiting for a
        // block.
        if (s->currentGain == 0.0f)
        {
            StopSource(c, s);
            if (stopped) *stopped = 1;
        }
        else
        {
            // The next block fades it out and stops it.
            s->state = AL_STOPPING;
            s->targetGain = 0.0f;
            if (stopped) *stopped = 0;
        }
        break;
    default: break;
    }
}

// Skips the STOPPING fade: the declick handles the cut and StopSource runs in the same call. An
// INITIAL or STOPPED source is not passed on, so it adds no second entry to the stop reports.
void StopImmediate(ALCcontext* c, ALsource* s)
{
    ALsource_Declick(c, s);
    c->active.erase(s);
    if (s->state == AL_PLAYING || s->state == AL_PAUSED || s->state == AL_WAITING || s->state == AL_STOPPING)
        StopSource(c, s);
}

// Runs f on each known source under one hold of the lock. Unknown names are skipped without an
// error, but i still counts them, so results written by index stay matched to names: with names
// {4, 99, 6} and 99 unknown, f sees indices 0 and 2.
template <typename F> void ForEach(int32_t count, const uint32_t* names, F f)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    if (!c || !names) return;
    for (int32_t i = 0; i < count; ++i)
        if (ALsource* s = AL_FindSource(c, names[i])) f(c, s, i);
}
} // namespace

void vxalSourcePlay(uint32_t name)
{
    vxalSourcePlayv(1, &name);
}
void vxalSourcePlayv(int32_t count, const uint32_t* names)
{
    ForEach(count, names, [](ALCcontext* c, ALsource* s, int32_t) { Play(c, s); });
}
void vxalSourcePause(uint32_t name)
{
    vxalSourcePausev(1, &name);
}
void vxalSourcePausev(int32_t count, const uint32_t* names)
{
    ForEach(count, names, [](ALCcontext* c, ALsource* s, int32_t) { Pause(c, s); });
}
void vxalSourceStop(uint32_t name, int32_t* stopped)
{
    ForEach(1, &name, [&](ALCcontext* c, ALsource* s, int32_t) { Stop(c, s, stopped); });
}
void vxalSourceStopv(int32_t count, const uint32_t* names, int32_t* stopped)
{
    ForEach(count, names,
            [&](ALCcontext* c, ALsource* s, int32_t i) { Stop(c, s, stopped ? stopped + i : nullptr); });
}
void vxalSourceStopImmediate(uint32_t name)
{
    vxalSourceStopImmediatev(1, &name);
}
void vxalSourceStopImmediatev(int32_t count, const uint32_t* names)
{
    ForEach(count, names, [](ALCcontext* c, ALsource* s, int32_t) { StopImmediate(c, s); });
}
// Start overwrites the mask with the context's play mask, so a mask for one source has to be set
// after the play call that starts it.
void vxalSourceSetMask(uint32_t name, int32_t mask)
{
    ForEach(1, &name, [&](ALCcontext*, ALsource* s, int32_t) { s->listenerMask = mask; });
}

void vxalSourceQueueBuffers(uint32_t name, int32_t count, const uint32_t* buffers)
{
    ForEach(1, &name,
            [&](ALCcontext* c, ALsource* s, int32_t)
            {
                for (int32_t i = 0; buffers && i < count; ++i)
                {
                    // Name 0 and names without a buffer are passed over, and the rest of the list
                    // is still queued in order.
                    ALbuffer* b = buffers[i] ? AL_FindBuffer(c, buffers[i]) : nullptr;
                    // A buffer sits in at most one queue.
                    if (!b || b->queued) continue;
                    // The queue is threaded through the buffer's own queuePrev and queueNext, so a
                    // second queueing would break the list it is in. ALsource_UnqueueProcessed
                    // clears the flag and both links, which lets the buffer be queued again.
                    b->queued = true;
                    b->queuePrev = s->queueTail;
                    if (s->queueTail)
                        s->queueTail->queueNext = b;
                    else
                        s->queueHead = b;
                    s->queueTail = b;
                    ++s->buffersQueued;
                }
                // This is where a source whose current buffer was unqueued gets its next one: the
                // oldest still queued. A current buffer that is still set stays, so queueing more
                // data does not disturb playback.
                if (!s->currentBuffer) s->currentBuffer = s->queueHead;
            });
}

void vxalSourceInvalidateBuffers(uint32_t name)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    if (!c) return;
    ALsource* s = AL_FindSource(c, name);
    if (!s)
    {
        AL_SetError(c, AL_INVALID_NAME);
        return;
    }
    ALsource_Restart(c, s);
}

// ---- properties -------------------------------------------------------------------------------------

namespace
{
bool Bool01(int32_t v)
{
    return v == 0 || v == 1;
}

// Moves s from its old group to the leader's, keeping both sides of the link in step: s->leader
// and the leader's linked set. Naming the source itself as leader only unlinks it.
void SetLeader(ALsource* s, ALsource* leader)
{
    if (s->leader)
    {
        s->leader->linked.erase(s);
        s->leader = nullptr;
    }
    if (leader == s) return;
    s->leader = leader;
    leader->linked.insert(s);
}
} // namespace

// An unknown name is ignored without an error here and in the other setters for numbers; without a
// context the lookup gives null as well.
void vxalSourcei(uint32_t name, int32_t param, int32_t v)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    ALsource* s = AL_FindSource(c, name);
    if (!s) return;
    switch (param)
    {
    case AL_SOURCE_RELATIVE:
        if (!Bool01(v)) return AL_SetError(c, AL_INVALID_VALUE);
        s->sourceRelative = v;
        return;
    case AL_LOOPING:
        if (!Bool01(v)) return AL_SetError(c, AL_INVALID_VALUE);
        s->looping = v;
        return;
    case AL_BUFFER:
    {
        // Only an idle source may change its buffer directly; one that plays, waits, pauses or
        // fades gets AL_INVALID_VALUE and keeps what it has.
        if (s->state != AL_INITIAL && s->state != AL_STOPPED) return AL_SetError(c, AL_INVALID_VALUE);
        ALbuffer* b = v ? AL_FindBuffer(c, (uint32_t)v) : nullptr;
        s->currentBuffer = b;
        s->positionFrames = 0;
        s->fraction = 0;
        if (!b) s->buffersProcessed = 0;
        // The source takes its own copy of the loop points, so vxalSourced can change them for
        // this source without touching the buffer that others may share.
        s->loopBuffer = b;
        s->loopStart = b ? b->loopStart : 0;
        s->loopEnd = b ? b->loopEnd : 0;
        return;
    }
    case AL_SOURCE_TYPE:
        if (v != AL_STATIC && v != AL_STREAMING && v != AL_UNDETERMINED)
            return AL_SetError(c, AL_INVALID_VALUE);
        // StopSource empties the queue and lets the stream go only for AL_STREAMING, and it resets
        // the type to AL_UNDETERMINED, so the type must be set again for each streamed voice.
        s->sourceType = v;
        return;
    case AL_LEADER:
    {
        ALsource* leader = AL_FindSource(c, (uint32_t)v);
        if (!leader) return AL_SetError(c, AL_INVALID_VALUE);
        SetLeader(s, leader);
        return;
    }
    case AL_KEEP_PROCESSED:
        if (!Bool01(v)) return AL_SetError(c, AL_INVALID_VALUE);
        s->keepProcessed = v;
        return;
    case AL_DISTANCE_MODEL: s->distanceModel = v; return;
    case AL_NON_SPATIAL: s->nonSpatial = v != 0; return;
    case AL_VOICE_TAG: s->voiceTag = v; return;
    default: break;
    }
    AL_SetError(c, AL_INVALID_ENUM);
}

void vxalSourcef(uint32_t name, int32_t param, float v)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    ALsource* s = AL_FindSource(c, name);
    if (!s) return;
    auto range = [&](float lo, float hi, float* field)
    {
        // Written as a negated range test so that NaN, which fails both comparisons, is rejected
        // along with values outside the range. With kMax as the upper bound, infinity is rejected
        // too.
        if (!(v >= lo && v <= hi)) return AL_SetError(c, AL_INVALID_VALUE);
        *field = v;
    };
    constexpr float kMax = 3.4028235e38f;
    switch (param)
    {
    case AL_CONE_INNER_ANGLE: return range(0.0f, 360.0f, &s->coneInnerAngle);
    case AL_CONE_OUTER_ANGLE: return range(0.0f, 360.0f, &s->coneOuterAngle);
    case AL_PITCH: return range(0.0f, kMax, &s->pitch);
    case AL_GAIN:
        // Sets the target only. AL_GAIN read through vxalGetSourcef gives currentGain, which this
        // call does not change, so a value just set need not read back at once.
        if (!(v >= 0.0f && v <= kMax)) return AL_SetError(c, AL_INVALID_VALUE);
        // A fade-out keeps its target.
        if (s->state != AL_STOPPING) s->targetGain = v;
        return;
    case AL_MIN_GAIN: return range(0.0f, 1.0f, &s->minGain);
    case AL_MAX_GAIN: return range(0.0f, 1.0f, &s->maxGain);
    case AL_REFERENCE_DISTANCE: return range(0.0f, kMax, &s->referenceDistance);
    case AL_ROLLOFF_FACTOR: return range(0.0f, kMax, &s->rolloffFactor);
    case AL_CONE_OUTER_GAIN: return range(0.0f, 1.0f, &s->coneOuterGain);
    case AL_MAX_DISTANCE: return range(0.0f, kMax, &s->maxDistance);
    case AL_DOPPLER_FACTOR_SOURCE: return range(0.0f, 1.0f, &s->dopplerFactor);
    case AL_SEC_OFFSET:
    case AL_SAMPLE_OFFSET:
    {
        if (!(v >= 0.0f)) return AL_SetError(c, AL_INVALID_VALUE);
        ALbuffer* b = s->currentBuffer;
        if (!b) return;
        // A seek of a source being heard: the old place fades out, the new one in.
        ALsource_Declick(c, s);
        // A source still waiting for its first initialisation has not been heard, so it needs no
        // fade-in at the new place.
        if (c->active.count(s) && !s->needsInit) s->fadeIn = true;
        const double frames = param == AL_SEC_OFFSET ? (double)v * (double)b->rate : (double)v;
        // Clamping before the cast keeps a huge offset from overflowing uint32_t. At 48000 Hz, 2.5
        // seconds gives frame 120000; in a buffer of 100000 frames that becomes 100000, the end.
        s->positionFrames = frames >= (double)b->frames ? b->frames : (uint32_t)frames;
        s->fraction = 0;
        return;
    }
    case AL_BYTE_OFFSET:
        // A byte offset is checked but moves nothing, and the getters answer 0 for it.
        if (!(v >= 0.0f)) AL_SetError(c, AL_INVALID_VALUE);
        return;
    default: break;
    }
    AL_SetError(c, AL_INVALID_ENUM);
}

void vxalSource3f(uint32_t name, int32_t param, float x, float y, float z)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    ALsource* s = AL_FindSource(c, name);
    if (!s) return;
    float* field = param == AL_POSITION    ? s->position
                   : param == AL_DIRECTION ? s->direction
                   : param == AL_VELOCITY  ? s->velocity
                                           : nullptr;
    if (!field) return AL_SetError(c, AL_INVALID_ENUM);
    // All three parts are checked before the first is stored, so a bad value leaves the old vector
    // whole.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return AL_SetError(c, AL_INVALID_VALUE);
    field[0] = x;
    field[1] = y;
    field[2] = z;
}

void vxalSourced(uint32_t name, int32_t param, double v)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    ALsource* s = AL_FindSource(c, name);
    if (!s) return;
    if (param != AL_LOOP_START_SECONDS && param != AL_LOOP_END_SECONDS) return AL_SetError(c, AL_INVALID_ENUM);
    const ALbuffer* b = s->currentBuffer;
    if (!b) return;
    // The stored loop points belong to loopBuffer. When the current buffer has changed since, they
    // are taken afresh from it, so that setting one end does not pair it with the other end of an
    // earlier buffer.
    if (s->loopBuffer != b)
    {
        s->loopBuffer = b;
        s->loopStart = b->loopStart;
        s->loopEnd = b->loopEnd;
    }
    if (param == AL_LOOP_START_SECONDS)
        AL_SetLoopStartSeconds(&s->loopStart, s->loopEnd, b->frames, b->rate, v);
    else
        AL_SetLoopEndSeconds(s->loopStart, &s->loopEnd, b->frames, b->rate, v);
}

void vxalGetSourceLoop(uint32_t name, uint32_t* loopStart, uint32_t* loopEnd)
{
    ALContextLock hold;
    ALsource* s = AL_FindSource(hold.context(), name);
    if (!s) return AL_SetError(hold.context(), AL_INVALID_NAME);
    uint32_t start = 0, end = 0;
    if (s->currentBuffer) AL_LoopOf(s, s->currentBuffer, &start, &end);
    if (loopStart) *loopStart = start;
    if (loopEnd) *loopEnd = end;
}

// StopSource clears the output bus, and the stream of a streaming source, so both have to be given
// again before the source's next voice.
void vxalSourcePointer(uint32_t name, int32_t param, void* pointer)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    if (!c) return;
    ALsource* s = AL_FindSource(c, name);
    if (!s) return AL_SetError(c, AL_INVALID_NAME);
    if (param == AL_STREAM)
        s->stream = (ALStream*)pointer;
    else if (param == AL_OUTPUT_BUS)
        s->outputBus = (MixerBus*)pointer;
    else
        AL_SetError(c, AL_INVALID_ENUM);
}

// ---- queries ------------------------------------------------------------------------------------------

namespace
{
// Gives 0 for idle and fading sources. A WAITING source is not among them: one held for lack of
// data still reports the place it had reached while it has a current buffer.
double SecondsOffset(const ALsource* s)
{
    const ALbuffer* b = s->currentBuffer;
    if (!b || s->state == AL_INITIAL || s->state == AL_STOPPED || s->state == AL_STOPPING || b->rate <= 0)
        return 0.0;
    // A decoded chunk's markers give the whole stream's frame across loop
    // jumps; a plain buffer counts from its own start.
    if (s->sourceType != AL_STATIC && b->markers)
    {
        const StreamMarker* best = nullptr;
        // The last marker at or before the position wins, so the markers must be in ascending
        // frameOffset order.
        for (const StreamMarker& m : *(const std::vector<StreamMarker>*)b->markers)
            if (m.frameOffset <= s->positionFrames) best = &m;
        if (best)
            return (double)((float)(best->position + (int64_t)s->positionFrames - (int64_t)best->frameOffset) /
                            (float)b->rate);
    }
    return (double)((float)s->positionFrames / (float)b->rate);
}
} // namespace

void vxalGetSourcei(uint32_t name, int32_t param, int32_t* out)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    if (!c) return;
    if (!out) return AL_SetError(c, AL_INVALID_VALUE);
    ALsource* s = AL_FindSource(c, name);
    if (!s) return AL_SetError(c, AL_INVALID_NAME);
    switch (param)
    {
    case AL_SOURCE_RELATIVE: *out = s->sourceRelative; return;
    case AL_LOOPING: *out = s->looping; return;
    case AL_CONE_INNER_ANGLE: *out = (int32_t)s->coneInnerAngle; return;
    case AL_CONE_OUTER_ANGLE: *out = (int32_t)s->coneOuterAngle; return;
    // Answers whether there is a current buffer, 1 or 0, not the buffer's name.
    case AL_BUFFER: *out = s->currentBuffer ? 1 : 0; return;
    case AL_SOURCE_STATE: *out = s->state; return;
    case AL_BUFFERS_QUEUED: *out = s->buffersQueued; return;
    case AL_BUFFERS_PROCESSED: *out = s->buffersProcessed; return;
    case AL_HELD_STATE: *out = s->heldState; return;
    // Casting a float beyond the int32_t range is undefined. 2147483520 is the largest float below
    // 2^31, so the cap here and on the next two values keeps the cast valid for anything the
    // setter accepts.
    case AL_REFERENCE_DISTANCE: *out = (int32_t)std::min(s->referenceDistance, 2147483520.0f); return;
    case AL_ROLLOFF_FACTOR: *out = (int32_t)std::min(s->rolloffFactor, 2147483520.0f); return;
    case AL_MAX_DISTANCE: *out = (int32_t)std::min(s->maxDistance, 2147483520.0f); return;
    case AL_SEC_OFFSET: *out = (int32_t)SecondsOffset(s); return;
    // Unlike the offset in seconds, this counts within the current buffer and reads 0 while the
    // source is WAITING.
    case AL_SAMPLE_OFFSET:
        *out = s->state == AL_PLAYING || s->state == AL_PAUSED ? (int32_t)s->positionFrames : 0;
        return;
    case AL_BYTE_OFFSET: *out = 0; return;
    case AL_SOURCE_TYPE: *out = s->sourceType; return;
    case AL_LEADER:
    case AL_KEEP_PROCESSED: *out = s->keepProcessed; return;
    case AL_DOPPLER_FACTOR_SOURCE: *out = (int32_t)s->dopplerFactor; return;
    case AL_DISTANCE_MODEL: *out = s->distanceModel; return;
    case AL_VOICE_TAG: *out = s->voiceTag; return;
    default: break;
    }
    AL_SetError(c, AL_INVALID_ENUM);
}

void vxalGetSourcef(uint32_t name, int32_t param, float* out)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    if (!c) return;
    if (!out) return AL_SetError(c, AL_INVALID_VALUE);
    ALsource* s = AL_FindSource(c, name);
    if (!s) return AL_SetError(c, AL_INVALID_NAME);
    switch (param)
    {
    case AL_CONE_INNER_ANGLE: *out = s->coneInnerAngle; return;
    case AL_CONE_OUTER_ANGLE: *out = s->coneOuterAngle; return;
    case AL_PITCH: *out = s->pitch; return;
    case AL_GAIN: *out = s->currentGain; return;
    case AL_MIN_GAIN: *out = s->minGain; return;
    case AL_MAX_GAIN: *out = s->maxGain; return;
    case AL_REFERENCE_DISTANCE: *out = s->referenceDistance; return;
    case AL_ROLLOFF_FACTOR: *out = s->rolloffFactor; return;
    case AL_MAX_DISTANCE: *out = s->maxDistance; return;
    case AL_CONE_OUTER_GAIN: *out = s->coneOuterGain; return;
    case AL_SEC_OFFSET: *out = (float)SecondsOffset(s); return;
    case AL_SAMPLE_OFFSET:
        *out = s->state == AL_PLAYING || s->state == AL_PAUSED ? (float)s->positionFrames : 0.0f;
        return;
    case AL_BYTE_OFFSET: *out = 0.0f; return;
    case AL_DOPPLER_FACTOR_SOURCE: *out = s->dopplerFactor; return;
    default: break;
    }
    AL_SetError(c, AL_INVALID_ENUM);
}

int32_t vxalTakeProcessedBuffers(uint32_t name, uint32_t* out, int32_t capacity)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    if (!c) return 0;
    auto it = c->processedIds.find((int32_t)name);
    if (it == c->processedIds.end()) return 0;
    int32_t n = 0;
    // What does not fit stays for the next call: with 4, 5 and 6 recorded and a capacity of 2,
    // this call returns 4 and 5 and the next one 6.
    while (n < capacity && !it->second.empty())
    {
        out[n++] = (uint32_t)it->second.front();
        it->second.pop_front();
    }
    return n;
}

// ---- the life of a source -------------------------------------------------------------------------------

void StopSource(ALCcontext* c, ALsource* s)
{
    if (s->sourceType == AL_STREAMING)
    {
        // Counting everything queued as processed empties the whole queue. It has to happen before
        // the stream is released, because each buffer is handed back to the stream by name on its
        // way out.
        s->buffersProcessed = s->buffersQueued;
        ALsource_UnqueueProcessed(c, s);
        ALsource_ReleaseStream(s);
    }
    else
        s->currentBuffer = nullptr;
    s->state = AL_STOPPED;
    s->heldState = 0;
    s->positionFrames = 0;
    s->fraction = 0;
    s->sourceType = AL_UNDETERMINED;
    s->outputBus = nullptr;
    if (s->leader)
    {
        s->leader->linked.erase(s);
        s->leader = nullptr;
    }
    for (ALsource* m : s->linked)
        m->leader = nullptr;
    s->linked.clear();
    c->active.erase(s);
    // The two lists are filled in step, so the name and the tag of one stop share an index. The
    // tag must be pushed before it is cleared below.
    c->stoppedSourceNames.push_back(s->name);
    c->stoppedTags.push_back(s->voiceTag);
    // One report per voice: a later stop of the idle source reports nothing.
    s->voiceTag = 0;
}

// Removes the oldest buffersProcessed buffers from the head of the queue: with three queued and
// two processed, one stays queued and the processed count ends at 0. Each goes back to the stream,
// and with keepProcessed its name is also recorded for vxalTakeProcessedBuffers.
void ALsource_UnqueueProcessed(ALCcontext* c, ALsource* s)
{
    while (s->buffersProcessed > 0 && s->queueHead)
    {
        ALbuffer* b = s->queueHead;
        s->queueHead = b->queueNext;
        if (s->queueHead)
            s->queueHead->queuePrev = nullptr;
        else
            s->queueTail = nullptr;
        b->queueNext = b->queuePrev = nullptr;
        b->queued = false;
        // The current buffer is cleared rather than advanced; vxalSourceQueueBuffers picks the new
        // head when it is next called.
        if (s->currentBuffer == b) s->currentBuffer = nullptr;
        --s->buffersQueued;
        --s->buffersProcessed;
        if (s->stream) s->stream->ReleaseByName(b->name);
        if (s->keepProcessed) c->processedIds[s->name].push_back(b->name);
    }
    // A processed count larger than the queue is dropped here, so it cannot eat into buffers
    // queued later.
    if (!s->queueHead) s->buffersProcessed = 0;
}

void ALsource_ReleaseStream(ALsource* s)
{
    // The source's let-go bit is its last touch of the queue.
    if (s->stream) s->stream->AddState(ALStream::State_SourceDone);
    s->stream = nullptr;
}

// Puts a playing or paused source on hold without losing its position. Other states are left
// alone; above all, a source already WAITING keeps its heldState.
void ALsource_Hold(ALCcontext* c, ALsource* s)
{
    if (s->state != AL_PLAYING && s->state != AL_PAUSED) return;
    if (s->state == AL_PLAYING) c->active.erase(s);
    s->heldState = s->state;
    s->state = AL_WAITING;
}

void ALsource_Restart(ALCcontext* c, ALsource* s)
{
    // A seek of a stream: what it played fades out now, the new place fades in
    // once its data comes.
    if (c->active.count(s) && !s->needsInit)
    {
        // The declick must come before the queue is emptied and the position reset, while the old
        // place can still be read.
        ALsource_Declick(c, s);
        s->fadeIn = true;
    }
    if (s->stream)
    {
        // Chunks decoded for the old place are taken back before the queue is emptied, so
        // BufferNewData does not queue them. The pending seek also keeps StreamEnded from taking
        // an end-of-stream mark as final.
        s->stream->ReclaimFilled();
        s->stream->NoteSeekPending();
    }
    s->buffersProcessed = s->buffersQueued;
    ALsource_UnqueueProcessed(c, s);
    s->positionFrames = 0;
    s->fraction = 0;
    // A source already waiting keeps its heldState, so a play or pause asked for before the seek
    // still decides what it becomes.
    if (s->state != AL_WAITING)
    {
        c->active.erase(s);
        s->heldState = s->state;
        s->state = AL_WAITING;
    }
}

namespace
{
void TakeHeldState(ALCcontext* c, ALsource* s)
{
    if (s->state != AL_WAITING) return;
    s->state = s->heldState;
    s->heldState = 0;
    if (s->state == AL_PLAYING) c->active.insert(s);
}
} // namespace

// Starts or holds a leader and its linked sources as one. If a single one lacks a buffer, those
// playing or paused go to WAITING; once the last one has data, the same call releases them all, so
// they resume together. A member that was paused returns to PAUSED, not to PLAYING.
void ALsource_StartLinked(ALCcontext* c, ALsource* leader)
{
    bool ready = leader->currentBuffer != nullptr;
    for (ALsource* m : leader->linked)
        ready = ready && m->currentBuffer;
    if (ready)
    {
        TakeHeldState(c, leader);
        for (ALsource* m : leader->linked)
            TakeHeldState(c, m);
        return;
    }
    ALsource_Hold(c, leader);
    for (ALsource* m : leader->linked)
        ALsource_Hold(c, m);
}

// A finished decoder is final. The end of the stream alone is not while a seek is pending, since
// the seek can still bring new data.
bool StreamEnded(ALStream* stream)
{
    const int32_t state = stream->GetState();
    if ((state & ALStream::State_DecoderDone) != 0) return true;
    return (state & ALStream::State_EndOfStream) != 0 && !stream->SeekPending();
}

void BufferNewData(ALCcontext* c, ALsource* s)
{
    // Takes every chunk that is ready, in order. Queueing sets currentBuffer when there was none,
    // which the start decisions below depend on. The queue call takes the context lock again,
    // which works because the lock is recursive.
    while (s->stream)
    {
        StreamBuffer* chunk = s->stream->PopFilled();
        if (!chunk) break;
        vxalBufferDataFromChunk(chunk);
        VXAL_CheckDeviceError("Buffering data", "VXAL/src/VXOpenAL/ALsource", "BufferNewData", __LINE__);
        const uint32_t name = (uint32_t)chunk->deviceBuffer;
        vxalSourceQueueBuffers((uint32_t)s->name, 1, &name);
        VXAL_CheckDeviceError("Queueing buffer", "VXAL/src/VXOpenAL/ALsource", "BufferNewData", __LINE__);
    }
    // A linked source never starts alone: new data for any member makes the whole group be judged
    // again through its leader.
    if (s->leader)
    {
        ALsource_StartLinked(c, s->leader);
        return;
    }
    if (!s->linked.empty())
    {
        ALsource_StartLinked(c, s);
        return;
    }
    // With a buffer the held state takes effect. With none, and a stream that will bring no more,
    // the wait could not end, so the source is stopped and its end reported.
    if (s->state == AL_WAITING && s->currentBuffer)
        TakeHeldState(c, s);
    else if (s->state == AL_WAITING && !s->currentBuffer && s->stream && StreamEnded(s->stream))
        StopSource(c, s);
}

void AL_FreeContextObjects(ALCcontext* c)
{
    // The name table holds each source once, deleted ones on the free list included, so it alone
    // is used for freeing; the other containers only point to the same objects.
    for (ALsource* s : c->sourcesByName)
        delete s;
    c->sourcesByName.clear();
    c->sources.clear();
    c->freeSources.clear();
    c->active.clear();
    for (ALbuffer* b = c->buffersHead; b;)
    {
        ALbuffer* next = b->listNext;
        // Only data the buffer owns is freed with it.
        if (b->ownsData) VXAL_Free((void*)b->data);
        delete b;
        b = next;
    }
    c->buffersHead = c->buffersTail = nullptr;
    c->buffersByName.clear();
}
