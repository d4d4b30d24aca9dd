// The device's block: MixDevice and UpdateSources as they stand until the
// renderer lands. A block renders silence and moves every mixed source on by
// the frames it covers (pitch and the buffer's rate against the device's), with
// the states a real mix would give: sources reach their ends or loop, a
// STOPPING source fades out within the block and stops, waiting sources start
// when their data is there.
#include "VXAL/src/VXOpenAL/ALinternal.h"

#include "VXAL/src/Audio_Main.h"

#include <cstring>

namespace
{
void Advance(ALCcontext* c, ALsource* s, ALCdevice_struct* device, uint32_t frames)
{
    // The first block after a start uses the gain at once; later ones reach the
    // target within the block.
    s->needsInit = false;
    s->currentGain = s->targetGain;
    if (s->state == AL_STOPPING)
    {
        if (s->currentGain <= 0.0f)
        {
            s->currentGain = 0.0f;
            StopSource(c, s);
        }
        return;
    }
    ALbuffer* b = s->currentBuffer;
    if (!b || b->frames == 0)
    {
        StopSource(c, s);
        return;
    }
    s->startedFrames += (int32_t)frames;
    const double step = (double)s->pitch * (double)b->rate / (double)device->frequency;
    s->stepRatio = (float)step;
    const double moved = step * (double)frames + (double)s->fraction / 65536.0;
    uint64_t whole = (uint64_t)moved;
    s->fraction = (uint32_t)((moved - (double)whole) * 65536.0);
    uint64_t pos = (uint64_t)s->positionFrames + whole;
    while (true)
    {
        if (s->looping && b->loopEnd > b->loopStart)
        {
            const uint64_t span = b->loopEnd - b->loopStart;
            if (pos >= b->loopEnd) pos = b->loopStart + (pos - b->loopStart) % span;
            break;
        }
        if (pos < b->frames) break;
        // Past the end: a streaming source goes on with the next queued buffer.
        pos -= b->frames;
        if (s->sourceType == AL_STREAMING && b->queueNext)
        {
            ++s->buffersProcessed;
            b = s->currentBuffer = b->queueNext;
            continue;
        }
        if (s->sourceType == AL_STREAMING) ++s->buffersProcessed;
        StopSource(c, s);
        return;
    }
    s->positionFrames = (uint32_t)pos;
    if (s->sourceType == AL_STREAMING && s->buffersProcessed > 0) ALsource_UnqueueProcessed(c, s);
}
} // namespace

void MixDevice(ALCdevice_struct* device, void* out, uint32_t frames, int32_t flag)
{
    ALCcontext* c = AL_CurrentContext();
    if (!c) return;
    if (out)
        memset(out, 0,
               (size_t)frames * (size_t)FormatChannels(device->format) * (size_t)FormatBytes(device->format));
    std::lock_guard<VXALMutex> hold(c->lock);
    for (ALsource* s : c->sources)
        if (s->state != AL_INITIAL && s->state != AL_STOPPED) BufferNewData(c, s);
    // The walk copies the set first: stopping a source takes it out.
    c->mixScratch.assign(c->active.begin(), c->active.end());
    for (ALsource* s : c->mixScratch)
        if (s->listenerMask & device->deviceMask) Advance(c, s, device, frames);
    if (flag)
    {
        VXAL_DebugTapBlock(out, frames, device->format);
        VXAL_NoteBlockMixed(frames);
    }
}

void UpdateSources(ALCdevice_struct* device, uint32_t frames)
{
    ALCcontext* c = AL_CurrentContext();
    if (!c) return;
    std::lock_guard<VXALMutex> hold(c->lock);
    if (c->stoppedSourceNames.empty()) return;
    VXAL_MarkSourcesEnded(c->stoppedSourceNames.data(), (int32_t)c->stoppedSourceNames.size());
    c->stoppedSourceNames.clear();
}
