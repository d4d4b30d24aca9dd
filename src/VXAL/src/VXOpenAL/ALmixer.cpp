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

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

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

// Whether s loops over b, and between which frames.
bool Loops(const ALsource* s, const ALbuffer* b, uint32_t* start, uint32_t* end)
{
    if (!s->looping) return false;
    AL_LoopOf(s, b, start, end);
    return *end > *start && *end <= b->frames;
}

// The frame that follows q of b in play order: where it lies.
template <typename T> const T* Partner(const ALsource* s, const ALbuffer* b, uint32_t q, int32_t ch)
{
    const T* data = (const T*)b->data;
    const uint64_t next = (uint64_t)q + 1;
    uint32_t ls = 0, le = 0;
    if (Loops(s, b, &ls, &le) && next >= le && q < le) return data + (size_t)(ls + (next - le)) * (size_t)ch;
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
        uint32_t ls = 0, le = 0;
        if (Loops(s, b, &ls, &le) && q >= le && p < le)
        {
            while (q >= le)
                q = ls + (q - le);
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
                // Ramped over R frames, then held at the target (R below E only
                // for a fade-in).
                const int32_t ramp = R < E ? R : E;
                int32_t k = 0;
                for (; k < ramp; ++k)
                {
                    dst[(size_t)k * C + j] += src[(size_t)k * S + i] * g;
                    g += step;
                }
                g = target[j] * w;
                for (; k < E; ++k)
                    dst[(size_t)k * C + j] += src[(size_t)k * S + i] * g;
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
// [SECTION] fused fetch and mix
// =============================================================================

namespace
{
// Raw sample values and the scale that makes them the fetcher's: a value times
// its scale (a power of two) is exactly SampleValue, so (raw x (w x scale)) is
// exactly (SampleValue x w), one rounding either way.
inline float Raw(const uint8_t* p)
{
    return (float)((int32_t)*p - 128);
}
inline float Raw(const int16_t* p)
{
    return (float)*p;
}
inline float Raw(const float* p)
{
    return *p;
}
template <typename T> constexpr float kScale = 1.0f;
template <> constexpr float kScale<uint8_t> = 1.0f / 128.0f;
template <> constexpr float kScale<int16_t> = 1.0f / 32768.0f;

typedef float V4 __attribute__((vector_size(16)));
typedef int32_t V4i __attribute__((vector_size(16)));
typedef uint32_t V4u __attribute__((vector_size(16)));
inline V4 Load4(const float* p)
{
    V4 v;
    memcpy(&v, p, 16);
    return v;
}
inline void Store4(float* p, V4 v)
{
    memcpy(p, &v, 16);
}

// The fetcher and MixSource in one pass for the shapes games use (mono or
// stereo sources into a mono or stereo block), without the scratch block, with
// the same arithmetic in the same order (each frame interpolated as the fetcher
// does, then added to each output with its gain, source channel by source
// channel), so the sums are the same to the bit. Runs of frames that meet no
// loop point, buffer end or queued buffer are interpolated from their closed
// form (the position of frame k is p + ((f + k x step) >> 14)) a chunk at a
// time and added four floats at a time; the frames between runs take the
// fetcher's careful rules one by one.
template <typename T, int32_t S, int32_t C> struct Fused
{
    // Per source channel i and output j: the gain now, its step, where it holds.
    float g[S][C];
    float step[S][C];
    float hold[S][C];
    int32_t ramp; // frames the ramped pairs ramp for

    Fused(const ALCdevice_struct* d, const float* current, const float* target, int32_t R, int32_t E)
    {
        ramp = R < E ? R : E;
        bool any = false;
        for (int32_t i = 0; i < S; ++i)
            for (int32_t j = 0; j < C; ++j)
            {
                const float w = S == 1 ? 1.0f : StereoWeight(C, i, d->channelOrder[j]);
                g[i][j] = current[j] * w;
                const float st = R > 0 ? (target[j] * w - g[i][j]) / (float)R : 0.0f;
                const bool ramped = std::fabs(st) > 1.1920929e-7f;
                step[i][j] = ramped ? st : 0.0f;
                hold[i][j] = ramped ? target[j] * w : g[i][j];
                any = any || ramped;
            }
        if (!any) ramp = 0;
    }

    // Frame k (of the block) of source values v into out, ramping while k < ramp.
    inline void Add(float* out, const float* v, int32_t k)
    {
        if (k < ramp)
        {
            for (int32_t i = 0; i < S; ++i)
                for (int32_t j = 0; j < C; ++j)
                {
                    out[j] += v[i] * g[i][j];
                    g[i][j] += step[i][j];
                }
            if (k + 1 == ramp)
                for (int32_t i = 0; i < S; ++i)
                    for (int32_t j = 0; j < C; ++j)
                        g[i][j] = hold[i][j];
            return;
        }
        for (int32_t i = 0; i < S; ++i)
            for (int32_t j = 0; j < C; ++j)
                out[j] += v[i] * g[i][j];
    }

    // The four frames' source values of a run, channel by channel: lanes at
    // positions at[] with fractions from offsets tv, with the fetcher's
    // arithmetic lane by lane.
    inline void Values4(V4* v, const T* data, const uint32_t* at, V4u tv)
    {
        // The fractions fit 14 bits: converted as signed lanes, one instruction.
        const V4 w1 = __builtin_convertvector((V4i)(tv & 16383u), V4) * (1.0f / 16384.0f);
        const V4 w0 = 1.0f - w1;
        const V4 a = w0 * kScale<T>, c = w1 * kScale<T>;
        if constexpr (std::is_same_v<T, int16_t> && S == 1)
        {
            // A frame and its partner are one 32-bit word: four loads, not eight.
            int32_t w[4];
            for (int32_t l = 0; l < 4; ++l)
                memcpy(&w[l], data + at[l], 4);
            const V4i pair = {w[0], w[1], w[2], w[3]};
            v[0] = __builtin_convertvector((pair << 16) >> 16, V4) * a + __builtin_convertvector(pair >> 16, V4) * c;
            return;
        }
        for (int32_t ch = 0; ch < S; ++ch)
        {
            const T* q0 = data + (size_t)at[0] * S + ch;
            const T* q1 = data + (size_t)at[1] * S + ch;
            const T* q2 = data + (size_t)at[2] * S + ch;
            const T* q3 = data + (size_t)at[3] * S + ch;
            const V4 s0 = {Raw(q0), Raw(q1), Raw(q2), Raw(q3)};
            const V4 s1 = {Raw(q0 + S), Raw(q1 + S), Raw(q2 + S), Raw(q3 + S)};
            v[ch] = s0 * a + s1 * c;
        }
    }

    // Four frames of values added to four frames of dst at the gains that hold.
    inline void Add4(float* out, const V4* v)
    {
        if (C == 1)
        {
            V4 o = Load4(out);
            for (int32_t ch = 0; ch < S; ++ch)
                o = o + v[ch] * (V4){g[ch][0], g[ch][0], g[ch][0], g[ch][0]};
            Store4(out, o);
            return;
        }
        V4 lo = Load4(out), hi = Load4(out + 4);
        for (int32_t ch = 0; ch < S; ++ch)
        {
            const V4 gv = {g[ch][0], g[ch][C - 1], g[ch][0], g[ch][C - 1]};
            lo = lo + __builtin_shuffle(v[ch], V4i{0, 0, 1, 1}) * gv;
            hi = hi + __builtin_shuffle(v[ch], V4i{2, 2, 3, 3}) * gv;
        }
        Store4(out, lo);
        Store4(out + 4, hi);
    }

    // n frames of a run into dst from block frame k on, from position p and
    // fraction f (f + n x step below 2^31).
    void AddRun(float* dst, int32_t n, int32_t k, const T* data, uint32_t p, uint32_t f, uint32_t st)
    {
        int32_t r = 0;
        float v[S];
        auto scalar = [&]
        {
            const uint32_t t = f + (uint32_t)r * st;
            const T* cur = data + (size_t)(p + (t >> 14)) * S;
            const float w1 = (float)(int32_t)(t & 16383u) / 16384.0f, w0 = 1.0f - w1;
            const float a = w0 * kScale<T>, c = w1 * kScale<T>;
            for (int32_t ch = 0; ch < S; ++ch)
                v[ch] = Raw(cur + ch) * a + Raw(cur + S + ch) * c;
            Add(dst + (size_t)r * C, v, k + r);
        };
        for (; r < n && k + r < ramp; ++r)
            scalar();
        const uint32_t s4 = st * 4;
        uint32_t t = f + (uint32_t)r * st;
        V4u tv = (V4u){0, 1, 2, 3} * st + t;
        for (; r + 4 <= n; r += 4, t += s4, tv += s4)
        {
            const uint32_t at[4] = {p + (t >> 14), p + ((t + st) >> 14), p + ((t + 2 * st) >> 14),
                                    p + ((t + 3 * st) >> 14)};
            V4 v4[S];
            Values4(v4, data, at, tv);
            Add4(dst + (size_t)r * C, v4);
        }
        for (; r < n; ++r)
            scalar();
    }

    // Mixes up to E frames of the source into dst; the frames mixed (fewer when
    // the data runs out, as the fetcher's count says).
    int32_t Run(float* dst, int32_t E, const ALbuffer* b, const ALsource* s, const ALCdevice_struct* d)
    {
        const uint32_t st = (uint32_t)AL_SourceStep(s, b, d);
        uint32_t p = s->positionFrames, f = s->fraction & 16383u;
        if (!b->data || p >= b->frames) return 0;
        const T* data = (const T*)b->data;
        uint32_t ls = 0, le = 0;
        bool loops = Loops(s, b, &ls, &le);
        float v[S];
        int32_t k = 0;
        while (k < E)
        {
            // A run: every frame in it and the frame its step lands on lie below
            // the limit, so each partner is the next frame and no step wraps.
            const uint32_t limit = loops && p < le ? le : b->frames;
            int32_t run = 0;
            if (p + 1 < limit)
            {
                if (st == 0)
                    run = E - k;
                else
                {
                    const uint64_t room = ((uint64_t)(limit - 1 - p) << 14) - f; // > 0
                    const uint64_t steps = (room + st - 1) / st;                  // frames whose start fits
                    run = steps > 1 ? (int32_t)std::min<uint64_t>(steps - 1, (uint64_t)(E - k)) : 0;
                }
            }
            // A chunk's offsets f + r x step stay below 2^31, where a lane and
            // its fraction are exact.
            const int32_t chunk = st ? (int32_t)std::min<uint32_t>((0x7FFFFFFFu - 16384u) / st, 1u << 20) : 1 << 20;
            while (run > 0)
            {
                const int32_t n = run < chunk ? run : chunk;
                AddRun(dst + (size_t)k * C, n, k, data, p, f, st);
                const uint32_t t = f + (uint32_t)n * st;
                p += t >> 14;
                f = t & 16383u;
                k += n;
                run -= n;
            }
            if (k >= E) break;
            // One frame the careful way: the fetcher's rules for the partner and the step.
            const T* cur = data + (size_t)p * S;
            const T* partner = Partner<T>(s, b, p, S);
            const float w1 = (float)f / 16384.0f, w0 = 1.0f - w1;
            for (int32_t ch = 0; ch < S; ++ch)
                v[ch] = SampleValue(cur + ch) * w0 + SampleValue(partner + ch) * w1;
            const uint32_t t = f + st;
            uint64_t q = (uint64_t)p + (t >> 14);
            f = t & 16383u;
            if (loops && q >= le && p < le)
            {
                while (q >= le)
                    q = ls + (q - le);
            }
            else
            {
                bool more = true;
                while (q >= b->frames)
                {
                    const ALbuffer* next = b->queueNext;
                    if (!next || !next->data || next->format != b->format)
                    {
                        more = false;
                        break;
                    }
                    q -= b->frames;
                    b = next;
                }
                // The last frame is heard, though its step finds no data after it.
                if (!more)
                {
                    Add(dst + (size_t)k * C, v, k);
                    return k + 1;
                }
                data = (const T*)b->data;
                loops = Loops(s, b, &ls, &le);
            }
            Add(dst + (size_t)k * C, v, k);
            ++k;
            p = (uint32_t)q;
        }
        return k;
    }
};

typedef int32_t (*FusedRun)(float* dst, int32_t E, const ALbuffer* b, const ALsource* s,
                            const ALCdevice_struct* d, const float* current, const float* target, int32_t R);
template <typename T, int32_t S, int32_t C>
int32_t RunFused(float* dst, int32_t E, const ALbuffer* b, const ALsource* s, const ALCdevice_struct* d,
                 const float* current, const float* target, int32_t R)
{
    Fused<T, S, C> m(d, current, target, R, E);
    return m.Run(dst, E, b, s, d);
}
// By output channels (1, 2), source channels (1, 2) and bytes (1, 2, 4).
FusedRun FusedFor(int32_t C, int32_t S, int32_t bytes)
{
    static const FusedRun kTable[2][2][3] = {
        {{RunFused<uint8_t, 1, 1>, RunFused<int16_t, 1, 1>, RunFused<float, 1, 1>},
         {RunFused<uint8_t, 2, 1>, RunFused<int16_t, 2, 1>, RunFused<float, 2, 1>}},
        {{RunFused<uint8_t, 1, 2>, RunFused<int16_t, 1, 2>, RunFused<float, 1, 2>},
         {RunFused<uint8_t, 2, 2>, RunFused<int16_t, 2, 2>, RunFused<float, 2, 2>}},
    };
    const int32_t b = bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : -1;
    if (C < 1 || C > 2 || S < 1 || S > 2 || b < 0) return nullptr;
    return kTable[C - 1][S - 1][b];
}
} // namespace

// =============================================================================
// [SECTION] declicking
// =============================================================================

namespace
{
constexpr int32_t kTailFrames = 512; // the fade of a cut: 5 ms, up to 102400 Hz

int32_t DeclickFrames(const ALCdevice_struct* d)
{
    const int32_t n = (int32_t)(d->frequency / 200);
    return n < 1 ? 1 : (n > kTailFrames ? kTailFrames : n);
}
} // namespace

void ALsource_Declick(ALCcontext* c, ALsource* s)
{
    const ALCdevice_struct* d = c ? c->device : nullptr;
    const ALbuffer* b = s->currentBuffer;
    // Only what has been heard is cut: a source out of the mix, not started yet
    // or silent leaves no edge.
    if (!d || !b || s->needsInit || !c->active.count(s)) return;
    bool audible = false;
    for (float gain : s->currentGains)
        audible = audible || gain != 0.0f;
    if (!audible) return;
    const int32_t ch = FormatChannels(b->format), bytes = FormatBytes(b->format);
    const Fetcher fetch = ch >= 1 && ch <= 2 && bytes <= 4 ? kFetchers[ch][bytes] : nullptr;
    if (!fetch) return;
    ALTail* tail = nullptr;
    for (ALTail& t : c->tails)
        if (t.frames == 0)
        {
            tail = &t;
            break;
        }
    if (!tail)
    {
        try
        {
            c->tails.emplace_back();
        }
        catch (const std::bad_alloc&)
        {
            return;
        }
        tail = &c->tails.back();
    }
    const int32_t n = DeclickFrames(d);
    const int32_t got = fetch(tail->samples, n, b, s, d);
    if (got <= 0) return;
    tail->channels = ch;
    tail->length = n;
    tail->frames = got;
    tail->done = 0;
    tail->mask = s->listenerMask;
    tail->bus = s->outputBus;
    memcpy(tail->gains, s->currentGains, sizeof tail->gains);
}

void vxalForgetBus(MixerBus* bus)
{
    ALContextLock hold;
    ALCcontext* c = hold.context();
    if (!c || !bus) return;
    for (ALsource* s : c->sourcesByName)
        if (s->outputBus == bus) s->outputBus = nullptr;
    for (ALTail& t : c->tails)
        if (t.bus == bus) t.bus = nullptr;
}

namespace
{
// The tails fading out after cuts, mixed into their buses over as many blocks
// as they last; a tail's gain falls linearly from the source's last gains.
void MixTails(ALCcontext* c, ALCdevice_struct* device, ALBusGraph* mixer, int32_t C, int32_t F, bool main)
{
    for (ALTail& t : c->tails)
    {
        if (t.frames == 0) continue;
        if (!(t.mask & device->deviceMask))
        {
            t.frames = 0;
            continue;
        }
        AudioBuffer& dest = main ? mixer->BusBuffer(t.bus ? t.bus : mixer->GetMainBus()) : mixer->DeviceScratch();
        float* dst = dest.Data();
        if (dst && dest.Channels() == C && dest.Frames() == F)
        {
            const int32_t E = std::min(F, t.frames - t.done);
            for (int32_t k = 0; k < E; ++k)
            {
                const int32_t at = t.done + k;
                const float fade = (float)(t.length - at) / (float)t.length;
                for (int32_t i = 0; i < t.channels; ++i)
                    for (int32_t j = 0; j < C && j < 9; ++j)
                    {
                        const float w = t.channels == 1 ? 1.0f : StereoWeight(C, i, device->channelOrder[j]);
                        dst[(size_t)k * C + j] += t.samples[(size_t)at * t.channels + i] * t.gains[j] * w * fade;
                    }
            }
            t.done += E;
        }
        if (t.done >= t.frames) t.frames = 0;
    }
}
} // namespace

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
        static const float kSilent[9] = {};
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
            // The offset is in output frames, so it counts at the device's rate
            // whatever the buffer's: a play asked for in a tick starts at that
            // tick's sample.
            if (s->positionFrames == 0 && mixer->lastMixTime >= 1)
            {
                const double dt = (double)(s->playTime - mixer->lastMixTime) / 1e9 * (double)device->frequency;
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
            // Coming back after a cut (a resume, a seek) it rises from silence
            // over the length of a cut's fade, then holds its gains.
            const float* from = pan ? s->currentGains : gains;
            int32_t ramp = wasInit ? 0 : count;
            if (s->fadeIn && !wasInit)
            {
                from = kSilent;
                ramp = std::min(count, DeclickFrames(device));
            }
            s->fadeIn = false;
            const bool sized = dst && dest.Channels() == C && dest.Frames() == F;
            if (const FusedRun fused = sized ? FusedFor(C, ch, bytes) : nullptr)
                fused(dst, count, b, s, device, from, gains, ramp);
            else
            {
                const Fetcher fetch = ch <= 2 && bytes <= 4 ? kFetchers[ch][bytes] : nullptr;
                if (!fetch)
                {
                    VXAL_Log(AudioLog_Error, "no mixing function for %d source channels %d source bytes\n", ch,
                             bytes);
                    continue;
                }
                const bool fits = sized && scratch && scratchFrames >= count && mixer->SourceScratch().Channels() >= ch;
                if (fits)
                {
                    const int32_t n = fetch(scratch, count, b, s, device);
                    MixSource(device, ch, scratch, C, dst, from, gains, ramp, n < count ? n : count);
                }
            }
            memcpy(s->currentGains, gains, sizeof gains);
            s->lastDopplerRatio = doppler;
            s->currentGain = s->targetGain;
        }
        MixTails(c, device, mixer, C, F, main);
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
        // A float device gets no sample that is not finite (the 16-bit
        // conversion below maps them itself).
        if (B == 4)
        {
            AudioBuffer_ZeroNonFinite(finished, n);
            memcpy(out, finished, n * sizeof(float));
        }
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
                uint32_t ls = 0, le = 0;
                if (Loops(s, b, &ls, &le) && pos >= le && pos - advance < le)
                {
                    pos = ls + (pos - le) % (le - ls);
                    if (pos < le) break;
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
        // The game thread stops sources under the lock too: the names go over
        // in a second pair of lists, so the hand-over runs without the lock.
        c->handedNames.swap(c->stoppedSourceNames);
        c->handedTags.swap(c->stoppedTags);
    }
    if (!c->handedNames.empty())
    {
        if (g_ALLayerNotes.sourcesEnded)
            g_ALLayerNotes.sourcesEnded(c->handedNames.data(), c->handedTags.data(), (int32_t)c->handedNames.size());
        c->handedNames.clear();
        c->handedTags.clear();
    }
}
