// The device mixer: one block of the current context's sources, resampled,
// panned and added into their buses, run through the library's mixer and
// converted to the device format (MixDevice); then every playing source moved
// on by the frames just rendered (UpdateSources). Both run on the thread that
// pulls the device, MixDevice first, with the same frame count.
//
// Positions are a frame index and a 14-bit fraction (16384 is one frame); the
// step per output frame is trunc(step ratio x pitch x buffer rate / device rate
// x 16384) in single precision. Resampling is linear between a frame and its
// partner in play order (across the loop point and into the next queued
// buffer). Gains ramp linearly over the rendered part of the block from the
// previous block's to the new ones; a change below 2^-23 per frame takes the
// constant-gain path. The block path allocates nothing: the scratch and bus
// blocks only grow.
//
// Index of this file:
//   [SECTION] fetchers
//   [SECTION] MixSource
//   [SECTION] MixDevice
//   [SECTION] UpdateSources
#include "VXAL/src/Audio_Utils.h"
#include "VXAL/src/VXOpenAL/ALinternal.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

ALBusGraph* g_ALBusGraph = nullptr;
ALLayerNotes g_ALLayerNotes;

// =============================================================================
// [SECTION] fetchers
// =============================================================================

int32_t AL_SourceStep(const ALsource* s, const ALbuffer* b, const ALCdevice_struct* d)
{
    const float step = s->stepRatio * s->pitch * (float)b->rate / (float)d->frequency * 16384.0f;
    if (!(step > 0.0f)) return 0;
    return step >= 2147483520.0f ? 2147483520 : (int32_t)step;
}

// Streaming sources that ran dry while their stream still decoded.
static std::atomic<uint64_t> s_streamUnderruns{0};
uint64_t vxalGetStreamUnderruns()
{
    return s_streamUnderruns.load(std::memory_order_relaxed);
}

namespace
{
inline float SampleValue(const uint8_t* p)
{
    return ((float)*p - 128.0f) / 128.0f;
}
inline float SampleValue(const int16_t* p)
{
    return (float)*p / 32768.0f;
}
inline float SampleValue(const float* p)
{
    return *p;
}

bool Loops(const ALsource* s, const ALbuffer* b)
{
    return s->looping && b->loopEnd > b->loopStart && b->loopEnd <= b->frames;
}

// The frame that follows q of b in play order: where it lies.
template <typename T> const T* Partner(const ALsource* s, const ALbuffer* b, uint32_t q, int32_t ch)
{
    const T* data = (const T*)b->data;
    const uint64_t next = (uint64_t)q + 1;
    if (Loops(s, b) && next >= b->loopEnd && q < b->loopEnd)
        return data + (size_t)(b->loopStart + (next - b->loopEnd)) * (size_t)ch;
    if (next >= b->frames)
    {
        const ALbuffer* n = b->queueNext;
        const uint64_t i = next - b->frames;
        if (n && n->data && n->format == b->format && i < n->frames)
            return (const T*)n->data + (size_t)i * (size_t)ch;
        return data + (size_t)q * (size_t)ch;
    }
    return data + (size_t)next * (size_t)ch;
}

template <typename T, int32_t CH>
int32_t Fetch(float* out, int32_t n, const ALbuffer* b, const ALsource* s, const ALCdevice_struct* d)
{
    const int32_t step = AL_SourceStep(s, b, d);
    uint32_t p = s->positionFrames, f = s->fraction & 16383u;
    if (!b->data || p >= b->frames) return 0;
    const T* cur = (const T*)b->data + (size_t)p * CH;
    const T* partner = Partner<T>(s, b, p, CH);
    for (int32_t k = 0; k < n; ++k)
    {
        const float w1 = (float)f / 16384.0f, w0 = 1.0f - w1;
        for (int32_t c = 0; c < CH; ++c)
            out[(size_t)k * CH + c] = SampleValue(cur + c) * w0 + SampleValue(partner + c) * w1;
        const uint32_t t = f + (uint32_t)step;
        uint64_t q = (uint64_t)p + (t >> 14);
        f = t & 16383u;
        // A step longer than the loop or a queued buffer repeats until it fits,
        // so nothing is read past a buffer.
        if (Loops(s, b) && q >= b->loopEnd && p < b->loopEnd)
        {
            while (q >= b->loopEnd)
                q = b->loopStart + (q - b->loopEnd);
        }
        else
        {
            while (q >= b->frames)
            {
                const ALbuffer* next = b->queueNext;
                if (!next || !next->data || next->format != b->format) return k + 1;
                q -= b->frames;
                b = next;
            }
        }
        p = (uint32_t)q;
        cur = (const T*)b->data + (size_t)p * CH;
        partner = Partner<T>(s, b, p, CH);
    }
    return n;
}

typedef int32_t (*Fetcher)(float*, int32_t, const ALbuffer*, const ALsource*, const ALCdevice_struct*);
// By source channels (0..2) and bytes per sample (0..4).
const Fetcher kFetchers[3][5] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, Fetch<uint8_t, 1>, Fetch<int16_t, 1>, nullptr, Fetch<float, 1>},
    {nullptr, Fetch<uint8_t, 2>, Fetch<int16_t, 2>, nullptr, Fetch<float, 2>},
};

// =============================================================================
// [SECTION] MixSource
// =============================================================================

// The share of source channel i on an output whose speaker is sp (stereo
// sources; 0.707 is the float 0.707).
float StereoWeight(int32_t C, int32_t i, int32_t sp)
{
    const int32_t front = i == 0 ? 0 : 1, back = i == 0 ? 4 : 5, side = i == 0 ? 7 : 8;
    switch (C)
    {
    case 1: return 0.707f;
    case 2: return sp == front ? 1.0f : 0.0f;
    case 4: return sp == front || sp == back ? 1.0f : 0.0f;
    case 6:
        if (sp == front || sp == back) return 1.0f;
        return sp == 2 ? 0.707f : 0.0f;
    case 7:
        if (sp == front || sp == back) return 1.0f;
        return sp == 2 || sp == 6 ? 0.707f : 0.0f;
    case 8:
        if (sp == front || sp == back) return 1.0f;
        if (sp == 2) return 0.707f;
        return sp == side ? 0.5f : 0.0f;
    default: return 0.0f;
    }
}

void AddConstantMonoToMono(float* dst, const float* src, int32_t E, float g)
{
    int32_t k = 0;
    if (dst + E <= src || src + E <= dst)
        for (; k + 8 <= E; k += 8)
            for (int32_t l = 0; l < 8; ++l)
                dst[k + l] += src[k + l] * g;
    for (; k < E; ++k)
        dst[k] += src[k] * g;
}
} // namespace

void MixSource(const ALCdevice_struct* d, int32_t S, const float* src, int32_t C, float* dst,
               const float* current, const float* target, int32_t R, int32_t E)
{
    if (E <= 0) return;
    for (int32_t i = 0; i < S; ++i)
    {
        for (int32_t j = 0; j < C && j < 9; ++j)
        {
            const int32_t sp = d->channelOrder[j];
            const float w = S == 1 ? 1.0f : (S == 2 ? StereoWeight(C, i, sp) : 0.0f);
            float g = current[j] * w;
            const float step = R > 0 ? (target[j] * w - g) / (float)R : 0.0f;
            if (std::fabs(step) > 1.1920929e-7f)
            {
                for (int32_t k = 0; k < E; ++k)
                {
                    dst[(size_t)k * C + j] += src[(size_t)k * S + i] * g;
                    g += step;
                }
            }
            else if (S == 1 && C == 1)
                AddConstantMonoToMono(dst, src, E, g);
            else
                for (int32_t k = 0; k < E; ++k)
                    dst[(size_t)k * C + j] += src[(size_t)k * S + i] * g;
        }
    }
}

// =============================================================================
// [SECTION] MixDevice
// =============================================================================

void MixDevice(ALCdevice_struct* device, void* out, uint32_t frames, int32_t pan)
{
    ALCcontext* c = AL_CurrentContext();
    ALBusGraph* mixer = g_ALBusGraph;
    if (!c || !mixer || !mixer->GetMainBus()) return;
    std::lock_guard<VXALMutex> mixerHold(mixer->Mutex());
    const int32_t C = FormatChannels(device->format), B = FormatBytes(device->format);
    const int32_t F = (int32_t)frames;
    const bool main = device->deviceMask == 1;
    float* finished = nullptr;
    {
        std::lock_guard<VXALMutex> contextHold(c->lock);
        for (ALsource* s : c->sources)
            if (s->state != AL_INITIAL && s->state != AL_STOPPED) BufferNewData(c, s);
        int32_t widest = 0;
        for (ALsource* s : c->active)
            if ((s->listenerMask & device->deviceMask) && s->currentBuffer)
            {
                const int32_t ch = FormatChannels(s->currentBuffer->format);
                if (ch > widest) widest = ch;
            }
        mixer->PrepareBlock(widest, C, F);
        float* scratch = mixer->SourceScratch().Data();
        const int32_t scratchFrames = mixer->SourceScratch().Frames();
        for (ALsource* s : c->active)
        {
            if (!(s->listenerMask & device->deviceMask)) continue;
            if (!s->outputBus) s->outputBus = mixer->GetMainBus();
            AudioBuffer& dest = main ? mixer->BusBuffer(s->outputBus) : mixer->DeviceScratch();
            const ALbuffer* b = s->currentBuffer;
            if (!b) continue;
            const int32_t ch = FormatChannels(b->format), bytes = FormatBytes(b->format);
            float* dst = dest.Data();
            int32_t count = F;
            s->startedFrames = 0;
            if (s->positionFrames == 0 && mixer->lastMixTime >= 1)
            {
                const double dt = (double)(s->playTime - mixer->lastMixTime) / 1e9 * (double)b->rate;
                const int64_t off = std::isfinite(dt) && std::fabs(dt) < 9e18 ? (int64_t)dt : 0;
                if (off >= 1 && off < F)
                {
                    dst += (size_t)off * (size_t)C;
                    count = F - (int32_t)off;
                    s->startedFrames = count;
                }
            }
            const bool wasInit = s->needsInit;
            if (wasInit)
            {
                s->currentGain = s->targetGain;
                CalcSourceParams(s, c, device, s->currentGains, &s->lastDopplerRatio, pan, s->targetGain);
                s->needsInit = false;
            }
            float gains[9];
            float doppler = 1.0f;
            CalcSourceParams(s, c, device, gains, &doppler, pan, s->targetGain);
            // The step follows the doppler ratio even for a silent format, so
            // such a source still advances.
            s->stepRatio = doppler;
            const Fetcher fetch = ch <= 2 && bytes <= 4 ? kFetchers[ch][bytes] : nullptr;
            if (!fetch)
            {
                VXAL_Log(AudioLog_Error, "no mixing function for %d source channels %d source bytes\n", ch,
                         bytes);
                continue;
            }
            const bool fits = dst && dest.Channels() == C && dest.Frames() == F && scratch &&
                              scratchFrames >= count && mixer->SourceScratch().Channels() >= ch;
            if (fits)
            {
                const int32_t n = fetch(scratch, count, b, s, device);
                MixSource(device, ch, scratch, C, dst, pan ? s->currentGains : gains, gains,
                          wasInit ? 0 : count, n < count ? n : count);
            }
            memcpy(s->currentGains, gains, sizeof gains);
            s->lastDopplerRatio = doppler;
            s->currentGain = s->targetGain;
        }
    }
    if (main)
    {
        AudioBuffer& block = mixer->SourceScratch();
        if (block.Resize(C, F))
        {
            mixer->MixBlock(block.Data(), C, F);
            finished = block.Data();
            if (g_ALLayerNotes.tapBlock) g_ALLayerNotes.tapBlock(finished, frames, C);
        }
    }
    else
        finished = mixer->DeviceScratch().Data();
    if (out && finished)
    {
        const size_t n = (size_t)C * (size_t)frames;
        if (B == 4)
            memcpy(out, finished, n * sizeof(float));
        else if (B == 2)
        {
            int16_t* o = (int16_t*)out;
            for (size_t i = 0; i < n; ++i)
            {
                float v = finished[i] * 32768.0f;
                if (v > 32767.0f) v = 32767.0f;
                if (v < -32768.0f) v = -32768.0f;
                o[i] = v == v ? (int16_t)v : 0;
            }
        }
    }
    if (main)
    {
        mixer->lastMixTime = VXAL_SteadyNowNs();
        FramePacer_SetStart(&mixer->lastMixTime, frames, device->frequency);
        if (g_ALLayerNotes.blockMixed) g_ALLayerNotes.blockMixed(frames);
    }
}

// =============================================================================
// [SECTION] UpdateSources
// =============================================================================

void UpdateSources(ALCdevice_struct* device, uint32_t frames)
{
    ALCcontext* c = AL_CurrentContext();
    if (!c) return;
    {
        std::lock_guard<VXALMutex> hold(c->lock);
        // StopSource leaves the list as it is (it only changes the active set).
        for (ALsource* s : c->sources)
        {
            if (s->state == AL_STOPPING)
            {
                if (s->currentGain == 0.0f) StopSource(c, s);
                continue;
            }
            if (s->state != AL_PLAYING || !s->currentBuffer) continue;
            ALbuffer* b = s->currentBuffer;
            const uint32_t m = s->startedFrames > 0 ? (uint32_t)s->startedFrames : frames;
            const uint64_t t = (uint64_t)m * (uint64_t)AL_SourceStep(s, b, device) + (s->fraction & 16383u);
            const uint64_t advance = t >> 14;
            s->fraction = (uint32_t)(t & 16383u);
            uint64_t pos = (uint64_t)s->positionFrames + advance;
            while (true)
            {
                if (Loops(s, b) && pos >= b->loopEnd && pos - advance < b->loopEnd)
                {
                    pos = b->loopStart + (pos - b->loopEnd) % (b->loopEnd - b->loopStart);
                    if (pos < b->loopEnd) break;
                    continue;
                }
                if (pos < b->frames) break;
                if (s->sourceType != AL_STREAMING)
                {
                    StopSource(c, s);
                    break;
                }
                pos -= b->frames;
                ALbuffer* next = b->queueNext;
                s->currentBuffer = next;
                if (next)
                {
                    ++s->buffersProcessed;
                    ALsource_UnqueueProcessed(c, s);
                    s->currentBuffer = next;
                    b = next;
                    continue;
                }
                if (!s->stream || StreamEnded(s->stream))
                {
                    StopSource(c, s);
                    break;
                }
                ++s->buffersProcessed;
                ALsource_UnqueueProcessed(c, s);
                ALsource_Hold(c, s);
                s_streamUnderruns.fetch_add(1, std::memory_order_relaxed);
                break;
            }
            if (s->state == AL_PLAYING || s->state == AL_WAITING) s->positionFrames = (uint32_t)pos;
        }
    }
    if (!c->stoppedSourceNames.empty())
    {
        if (g_ALLayerNotes.sourcesEnded)
            g_ALLayerNotes.sourcesEnded(c->stoppedSourceNames.data(), (int32_t)c->stoppedSourceNames.size());
        c->stoppedSourceNames.clear();
    }
}
