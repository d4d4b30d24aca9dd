// Buffers (sample data by pointer with format, rate and loop points), the
// listener and the context's distance model.
#include "VXAL/src/VXOpenAL/ALinternal.h"

#include "VXAL/src/VXOpenAL/ALlayer.h"

#include <climits>
#include <cmath>
#include <new>

// Keeps a context's buffers under integer names, holds its listener and distance model, and
// carries the chunks that feed streamed buffers. A buffer sits both in a linked list and in a name
// map, and creating or deleting one updates the two together. The public calls take the context
// lock first, then look the name up, check their arguments and only then store. Streamed data
// comes in through a StreamBuffer: SetFormat picks its format code, then vxalBufferDataFromChunk
// passes its block and markers to the buffer it names.
ALbuffer* AL_FindBuffer(ALCcontext* c, uint32_t name)
{
    if (!c || name == 0) return nullptr;
    auto it = c->buffersByName.find((int32_t)name);
    return it == c->buffersByName.end() ? nullptr : it->second;
}

void vxalGenBuffers(int32_t count, uint32_t* names)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    if (!c || !names) return;
    for (int32_t i = 0; i < count; ++i)
    {
        // If an allocation fails partway, the buffers made so far stay registered with their names
        // already written to the caller's array; the remaining entries are left untouched.
        ALbuffer* b = new (std::nothrow) ALbuffer;
        if (!b) return AL_SetError(c, AL_OUT_OF_MEMORY);
        b->name = c->nextBufferName++;
        b->listPrev = c->buffersTail;
        if (c->buffersTail)
            c->buffersTail->listNext = b;
        else
            c->buffersHead = b;
        c->buffersTail = b;
        c->buffersByName[b->name] = b;
        names[i] = (uint32_t)b->name;
    }
}

namespace
{
// Callers take buffers out of their sources first; one they missed must not be
// left behind for the mixer to read after it is freed. The source loses it as
// its current buffer (the next block ends it) and from its queue.
void DetachFromSources(ALCcontext* c, ALbuffer* b)
{
    for (ALsource* s : c->sourcesByName)
    {
        if (s->loopBuffer == b) s->loopBuffer = nullptr;
        // Must run before the unlink below, which clears b->queueNext. A buffer that is in no
        // queue has no next one, so the source is left without a current buffer.
        if (s->currentBuffer == b) s->currentBuffer = b->queueNext;
        for (ALbuffer* q = s->queueHead; q; q = q->queueNext)
        {
            // The queue links live in the buffer itself, so it can stand in only one queue at a
            // time. At either end of the queue, the source's head or tail pointer is changed in
            // place of a neighbour's link.
            if (q != b) continue;
            (b->queuePrev ? b->queuePrev->queueNext : s->queueHead) = b->queueNext;
            (b->queueNext ? b->queueNext->queuePrev : s->queueTail) = b->queuePrev;
            b->queueNext = b->queuePrev = nullptr;
            b->queued = false;
            --s->buffersQueued;
            // Processed buffers are counted among the queued ones. With 3 queued and 3 processed,
            // removing one leaves 2 queued, so processed drops to 2 as well.
            if (s->buffersProcessed > s->buffersQueued) s->buffersProcessed = s->buffersQueued;
            break;
        }
        // A source the mixer would play needs a buffer: without one it ends here.
        if (!s->currentBuffer && s->inList &&
            (s->state == AL_PLAYING || s->state == AL_PAUSED || s->state == AL_STOPPING))
            StopSource(c, s);
    }
}
} // namespace

void vxalDeleteBuffers(int32_t count, const uint32_t* names)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    if (!c || !names) return;
    for (int32_t i = 0; i < count; ++i)
    {
        ALbuffer* b = AL_FindBuffer(c, names[i]);
        // Zero and unknown names are skipped without an error. So is a name listed twice, since
        // the first pass has already erased it from the map.
        if (!b) continue;
        DetachFromSources(c, b);
        (b->listPrev ? b->listPrev->listNext : c->buffersHead) = b->listNext;
        (b->listNext ? b->listNext->listPrev : c->buffersTail) = b->listPrev;
        c->buffersByName.erase(b->name);
        // The samples are released only if vxalBufferOwnData marked them; otherwise the block
        // remains the caller's.
        if (b->ownsData) VXAL_Free((void*)b->data);
        delete b;
    }
}

bool vxalIsBuffer(uint32_t name)
{
    ALContextLock hold;
    return AL_FindBuffer(hold.context(), name) != nullptr;
}

// Stores the pointer, not a copy, so the samples must outlive their use by the buffer. The checks
// all come before the first assignment, so a refused call leaves the buffer as it was.
void vxalBufferData(uint32_t name, int32_t format, const void* data, int32_t size, int32_t rate)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    if (!c) return;
    ALbuffer* b = AL_FindBuffer(c, name);
    if (!b || size < 1) return AL_SetError(c, AL_INVALID_VALUE);
    const bool accepted = (format >= AL_FORMAT_MONO8 && format <= AL_FORMAT_STEREO16) ||
                          (format >= AL_FORMAT_MONO_FLOAT32 && format <= AL_FORMAT_STEREO_DOUBLE);
    if (!accepted)
    {
        // Decoders can give more than two channels; the mixer reads no such buffer.
        if (FormatChannels(format) > 2)
            VXAL_Log(AudioLog_Error,
                     "Buffer format 0x%x has %d channels: only mono and stereo buffers are mixed\n",
                     (unsigned)format, FormatChannels(format));
        return AL_SetError(c, AL_INVALID_ENUM);
    }
    // Both factors are nonzero for the accepted formats, so the remainder below cannot divide by
    // zero. Stereo 16-bit gives 2 x 2 = 4 bytes: 4096 bytes make 1024 frames, while 4098 are
    // refused.
    const int32_t frameBytes = FormatChannels(format) * FormatBytes(format);
    if (size % frameBytes != 0) return AL_SetError(c, AL_INVALID_VALUE);
    b->data = data;
    b->size = (uint32_t)size;
    b->format = format;
    b->frames = (uint32_t)(size / frameBytes);
    b->rate = rate;
    // New data drops the old loop points and markers: the loop spans the whole buffer again.
    b->loopStart = 0;
    b->loopEnd = b->frames;
    b->markers = nullptr;
}

void vxalBufferDataFromChunk(const StreamBuffer* chunk)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    if (!c) return;
    // The byte count is 64-bit in the chunk but 32-bit in vxalBufferData, so a larger one is
    // refused before the cast could wrap it.
    if (!chunk || chunk->used > (uint64_t)INT32_MAX) return AL_SetError(c, AL_INVALID_VALUE);
    // Takes the context lock a second time on this thread, so that lock has to be re-entrant.
    vxalBufferData((uint32_t)chunk->deviceBuffer, chunk->format, chunk->data, (int32_t)chunk->used,
                   chunk->sampleRate);
    ALbuffer* b = AL_FindBuffer(c, (uint32_t)chunk->deviceBuffer);
    // vxalBufferData returns nothing, so matching data and size show that it took the chunk. The
    // markers are attached afterwards because that call clears them. The buffer keeps the address
    // of the chunk's own list, so the chunk must stay in place while the buffer uses it.
    if (b && b->data == chunk->data && b->size == (uint32_t)chunk->used) b->markers = &chunk->markers;
}

// The block must come from the library's allocator, since deleting the buffer passes it to
// VXAL_Free.
void vxalBufferOwnData(uint32_t name)
{
    ALContextLock hold;
    if (ALbuffer* b = AL_FindBuffer(hold.context(), name)) b->ownsData = true;
}

void vxalBufferSetName(uint32_t name, const char* text)
{
    ALContextLock hold;
    if (ALbuffer* b = AL_FindBuffer(hold.context(), name)) b->nameText = text ? text : "";
}

namespace
{
// rate x seconds as an unsigned frame count (negative and huge products clamp).
uint32_t SecondsToFrames(int32_t rate, double seconds)
{
    const double f = (double)rate * seconds;
    // Written as a negated test so that NaN also gives 0. The clamp below is needed because
    // converting an out-of-range double to an integer is undefined.
    if (!(f > 0.0)) return 0;
    return f >= 4294967295.0 ? 4294967295u : (uint32_t)f;
}
} // namespace

// Keeps the start at least one frame before the end, where an end of 0 means the buffer's length.
// At 48000 Hz with end 24000, 1.0 s gives frame 48000, which is held to 23999.
void AL_SetLoopStartSeconds(uint32_t* start, uint32_t end, uint32_t frames, int32_t rate, double seconds)
{
    const uint32_t e = end ? end : frames;
    const uint32_t limit = e > 1 ? e - 1 : 0;
    const uint32_t s = SecondsToFrames(rate, seconds);
    *start = s < limit ? s : limit;
}

void AL_SetLoopEndSeconds(uint32_t start, uint32_t* end, uint32_t frames, int32_t rate, double seconds)
{
    uint32_t c = SecondsToFrames(rate, seconds);
    // Zero or negative seconds mean the end of the buffer.
    if (c == 0) c = frames;
    // The end stays past the start but within the buffer. With start 12000, 48000 frames and 48000
    // Hz, 0.1 s gives 4800 and is raised to 12001, while 3 s gives 144000 and is cut to 48000.
    const uint32_t lo = start + 1 < frames ? start + 1 : frames;
    const uint32_t e = c > lo ? c : lo;
    *end = e < frames ? e : frames;
}

// ---- the listener ---------------------------------------------------------------------------------

namespace
{
// What is not finite never reaches the mixer: such a value is refused.
bool Finite(float v)
{
    return std::isfinite(v);
}
} // namespace

void vxalListenerf(int32_t param, float v)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    if (!c) return;
    if (param != AL_GAIN) return AL_SetError(c, AL_INVALID_ENUM);
    if (!Finite(v) || !(v >= 0.0f)) return AL_SetError(c, AL_INVALID_VALUE);
    c->listenerGain = v;
}

void vxalListener3f(int32_t param, float x, float y, float z)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    if (!c) return;
    float* f = param == AL_POSITION   ? c->listenerPosition
               : param == AL_VELOCITY ? c->listenerVelocity
                                      : nullptr;
    if (!f) return AL_SetError(c, AL_INVALID_ENUM);
    if (!Finite(x) || !Finite(y) || !Finite(z)) return AL_SetError(c, AL_INVALID_VALUE);
    f[0] = x;
    f[1] = y;
    f[2] = z;
}

void vxalListenerfv(int32_t param, const float* v)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    if (!c) return;
    if (!v) return AL_SetError(c, AL_INVALID_VALUE);
    // How many floats the parameter reads from v. An unknown one gives 0, so nothing is read and
    // the switch reports the bad enum. Checking them all first means a bad component never leaves
    // a vector half updated.
    const int32_t count = param == AL_ORIENTATION                         ? 6
                          : param == AL_GAIN                              ? 1
                          : param == AL_POSITION || param == AL_VELOCITY ? 3
                                                                          : 0;
    for (int32_t i = 0; i < count; ++i)
        if (!Finite(v[i])) return AL_SetError(c, AL_INVALID_VALUE);
    switch (param)
    {
    case AL_ORIENTATION:
        for (int i = 0; i < 3; ++i)
        {
            // Six floats: the forward vector first, then up.
            c->listenerForward[i] = v[i];
            c->listenerUp[i] = v[3 + i];
        }
        return;
    case AL_GAIN:
        if (!(v[0] >= 0.0f)) return AL_SetError(c, AL_INVALID_VALUE);
        c->listenerGain = v[0];
        return;
    case AL_POSITION:
    case AL_VELOCITY:
    {
        float* f = param == AL_POSITION ? c->listenerPosition : c->listenerVelocity;
        for (int i = 0; i < 3; ++i)
            f[i] = v[i];
        return;
    }
    default: AL_SetError(c, AL_INVALID_ENUM);
    }
}

// The caller's array must hold 6 floats for the orientation, 3 for position or velocity and 1 for
// gain. A null array is ignored here, while the setter reports it as an error.
void vxalGetListenerfv(int32_t param, float* v)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    if (!c || !v) return;
    switch (param)
    {
    case AL_ORIENTATION:
        for (int i = 0; i < 3; ++i)
        {
            v[i] = c->listenerForward[i];
            v[3 + i] = c->listenerUp[i];
        }
        return;
    case AL_GAIN: v[0] = c->listenerGain; return;
    case AL_POSITION:
    case AL_VELOCITY:
    {
        const float* f = param == AL_POSITION ? c->listenerPosition : c->listenerVelocity;
        for (int i = 0; i < 3; ++i)
            v[i] = f[i];
        return;
    }
    default: AL_SetError(c, AL_INVALID_ENUM);
    }
}

void vxalDistanceModel(int32_t model)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    if (!c) return;
    // Zero lies outside the range but is accepted too. A refused model leaves the previous one in
    // force.
    if (model != 0 && (model < AL_INVERSE_DISTANCE || model > 0xD008))
        return AL_SetError(c, AL_INVALID_VALUE);
    c->distanceModel = model;
}

int32_t vxalGetDistanceModel()
{
    ALContextLock hold;
    // Without a context the result is 0, the same as for a stored model of 0.
    return hold.context() ? hold.context()->distanceModel : 0;
}

// [SECTION] The chunks a streamed source plays ----------------------------------------------------

StreamBuffer::StreamBuffer(uint8_t* block, uint64_t bytes, int32_t device)
    : data(block), capacity(bytes), deviceBuffer(device)
{
    // A loop jump adds a marker; a few fit without growing while decoding.
    markers.reserve(4);
}

// Only the marker list is really taken over. The block pointer is copied, so the source still
// points at the same block afterwards.
StreamBuffer::StreamBuffer(StreamBuffer&& o) noexcept
    : data(o.data), capacity(o.capacity), used(o.used), markers(std::move(o.markers)),
      deviceBuffer(o.deviceBuffer), sampleRate(o.sampleRate), format(o.format)
{
    // A moved-from vector has unspecified contents, so it is emptied explicitly.
    o.markers.clear();
}

StreamBuffer& StreamBuffer::operator=(StreamBuffer&& o) noexcept
{
    // The block this chunk pointed at before is not released here.
    data = o.data;
    capacity = o.capacity;
    used = o.used;
    markers = std::move(o.markers);
    o.markers.clear();
    deviceBuffer = o.deviceBuffer;
    sampleRate = o.sampleRate;
    format = o.format;
    return *this;
}

// Looks the format up by channel count and sample size: 2 channels of 2 bytes pick column 1 of the
// stereo row, AL_FORMAT_STEREO16. Rows above two channels yield a code here, but vxalBufferData
// refuses it later.
void StreamBuffer::SetFormat(int32_t rate, int32_t channels, int32_t bytes)
{
    sampleRate = rate;
    static const struct
    {
        int32_t channels;
        int32_t formats[4]; // 1, 2, 4, 8 bytes
    } kTable[] = {
        {1, {AL_FORMAT_MONO8, AL_FORMAT_MONO16, AL_FORMAT_MONO_FLOAT32, AL_FORMAT_MONO_DOUBLE}},
        {2, {AL_FORMAT_STEREO8, AL_FORMAT_STEREO16, AL_FORMAT_STEREO_FLOAT32, AL_FORMAT_STEREO_DOUBLE}},
        {4, {0x1204, 0x1205, 0x1206, -1}},
        {6, {0x120A, 0x120B, 0x120C, -1}},
        {7, {0x120D, 0x120E, 0x120F, -1}},
        {8, {0x1210, 0x1211, 0x1212, -1}},
    };
    // Other sample sizes give -1, which keeps the loop from indexing the row, so the format stays
    // -1 and the failure is logged. The sample rate has been stored by then.
    const int32_t column = bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : bytes == 8 ? 3 : -1;
    format = -1;
    for (const auto& row : kTable)
        if (row.channels == channels && column >= 0) format = row.formats[column];
    if (format == -1) VXAL_Log(AudioLog_Error, "Error: Failed to set buffer format\n");
}
