// Delay, reverb and tremolo (see the header).
//
// Index of this file:
//   [SECTION] delay
//   [SECTION] reverb
//   [SECTION] tremolo
#include "VXAL/src/Audio_TimeEffects.h"

#include "VXAL/src/Audio_Hooks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Changes interleaved float blocks in place and carries state from one block to the next.
// SetDeviceInfo fits an effect to the device's rate and channels, SetParameter takes settings by
// number and clamps them, and Process applies them frame by frame, moving ramped values on with
// one Next per frame. Bypass removes the effect from the output while delay lines and oscillators
// keep running, so turning it off joins them in mid-flow. Constructors use Jump for ramped values,
// so a new effect starts at its settings instead of gliding to them.
double Clamp(double v, double lo, double hi)
{
    // The negated test also catches NaN, which fails every comparison: Clamp(NaN, 0, 5) gives 0.
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

// Zero-filled blocks from the allocator hook, given back to the table that gave
// them whatever is installed by then.
void* Alloc(size_t bytes, void (**release)(void*))
{
    if (!*release) *release = VXAL_Hooks().allocator.release;
    return VXAL_Alloc(bytes);
}

// The % operator keeps the sign of its left side, so a negative remainder is lifted by one length:
// Wrap(-3, 10) gives 7. The length must be above 0.
int32_t Wrap(int64_t v, int32_t length)
{
    v %= length;
    return (int32_t)(v < 0 ? v + length : v);
}
} // namespace

// =============================================================================
// [SECTION] delay
// =============================================================================

DelayLine::~DelayLine()
{
    if (m_positions && m_release) m_release(m_positions);
}

// Keeps the present array, with its values, when it is large enough, and does not shrink it. The
// old array is released after the new one has been obtained, so a failed allocation leaves the
// line as it was. A new array is zero-filled and its channels start at slot 0.
bool DelayLine::EnsurePositions(int32_t count)
{
    if (m_positions && m_positionCount >= count) return true;
    int32_t* fresh = (int32_t*)Alloc(sizeof(int32_t) * (size_t)count, &m_release);
    if (!fresh) return false;
    if (m_positions) m_release(m_positions);
    m_positions = fresh;
    m_positionCount = count;
    return true;
}

// Positions survive a resize and may lie beyond a shorter line; Process brings them back into
// range with Wrap and the % on its next frame.
bool DelayLine::Resize(int32_t channels, int32_t frames)
{
    if (!EnsurePositions(std::max(1, channels))) return false;
    return AudioBuffer::Resize(channels, frames);
}

DelayEffect::DelayEffect(const double* params, const DeviceInfo& info)
{
    SetBypass(params[0]);
    m_time.Jump((float)Clamp(params[1], 0.0, 5.0));
    m_feedback.Jump((float)Clamp(params[2], 0.0, 1.0));
    m_mix.Jump((float)Clamp(params[3], 0.0, 1.0));
    SetDeviceInfo(info);
}

void DelayEffect::SetDeviceInfo(const DeviceInfo& info)
{
    const int32_t n = std::max(1, info.channels);
    const int32_t rate = std::max(0, info.sampleRate);
    // Room for the longest delay, 5 s, plus one frame: 240001 at 48000 Hz. At the full 5 s the
    // second read in Process wraps round to the newest slot, but the fraction is 0 there, so it
    // adds nothing.
    const int32_t length = std::max(0, (int32_t)((float)rate * 5.0f)) + 1;
    m_line.Resize(n, length);
    m_rate = rate;
}

void DelayEffect::SetParameter(int32_t id, double value)
{
    switch (id)
    {
    case 0: SetBypass(value); break;
    case 1: m_time.Set(Clamp(value, 0.0, 5.0)); break;
    case 2: m_feedback.Set(Clamp(value, 0.0, 1.0)); break;
    case 3: m_mix.Set(Clamp(value, 0.0, 1.0)); break;
    default: break;
    }
}

// Write positions may stay where they are, because in a line of zeros each slot is as good as
// another.
void DelayEffect::Reset()
{
    if (float* d = m_line.Data()) memset(d, 0, (size_t)m_line.Channels() * (size_t)m_line.Frames() * sizeof(float));
}

void DelayEffect::Process(float* samples, int32_t channels, int32_t frames)
{
    if (channels <= 0 || frames <= 0) return;
    const int32_t length = m_line.Frames();
    // Channels beyond what the line was sized for pass dry.
    const int32_t n = std::min(channels, std::min(m_line.Channels(), m_line.PositionCount()));
    int32_t* positions = m_line.Positions();
    for (int32_t f = 0; f < frames; ++f)
    {
        m_time.Next();
        m_feedback.Next();
        m_mix.Next();
        // The ramps above have already moved on, so they keep time even when the line could not be
        // allocated.
        if (length <= 0 || !positions) continue;
        // A mix of 0 leaves the dry signal, while the line below goes on being read and filled.
        const double m = m_bypass ? 0.0 : (double)m_mix.current;
        // The delay in frames, split into a whole and a fractional part: 480.25 gives d = 480 and
        // frac = 0.25.
        const double D = (double)m_time.current * (double)m_rate;
        const int64_t d = (int64_t)D;
        const double frac = D - (double)d;
        const double feedback = (double)m_feedback.current;
        float* frame = samples + (size_t)f * (size_t)channels;
        for (int32_t j = 0; j < n; ++j)
        {
            // This is the slot written on the previous frame. A read with d = 0 lands on it, so
            // the real delay is d + 1 frames and never less than one.
            const int32_t w = positions[j];
            const int32_t r1 = Wrap((int64_t)w - d, length);
            const int32_t r2 = Wrap((int64_t)w - d - 1, length);
            const float s1 = m_line.Get(j, r1), s2 = m_line.Get(j, r2);
            // Interpolates between two neighbouring frames; a frac of 0.25 gives 0.75 * s1 + 0.25
            // * s2. This lets the time glide without jumping by whole frames.
            const float delayed = (float)std::fma((double)(s2 - s1), frac, (double)s1);
            const float x = frame[j];
            // The reads must come before this write. At 5 s and 48000 Hz, w - 240000 and w + 1 are
            // the same slot of 240001, so the oldest sample is fetched just before it is replaced.
            positions[j] = (w + 1) % length;
            // The line stores the input plus the fed-back echo, not the mixed output, so the mix
            // setting has no influence on how echoes decay. A feedback of 1 repeats them at full
            // level.
            m_line.Set(j, positions[j], (float)std::fma((double)delayed, feedback, (double)x));
            frame[j] = (float)std::fma((double)delayed, m, (double)(float)((double)x * (1.0 - m)));
        }
    }
}

// =============================================================================
// [SECTION] reverb
// =============================================================================

namespace
{
// Line lengths in frames at 44100 Hz, scaled to the device rate by LineLength. They differ from
// one another so that the echoes of the parallel combs do not fall together.
constexpr int32_t kCombTunings[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int32_t kAllpassTunings[4] = {556, 441, 341, 225};
// Added to each line of the odd channels, which makes the two channels of a pair decay
// differently.
constexpr int32_t kStereoSpread = 23;

// Rounds to the nearest frame: 1116 at 48000 Hz becomes 1215, and 1240 with the spread added. A
// rate of 0 still gives a line of 1.
int32_t LineLength(int32_t tuning, double scale)
{
    return std::max<int32_t>(1, (int32_t)std::llround((double)tuning * scale));
}

// Turns a float whose exponent bits are zero, a denormal or a zero, into plain 0. A decaying
// feedback tail would otherwise sink into denormals, which many processors handle slowly.
float Flush(float v)
{
    uint32_t bits;
    memcpy(&bits, &v, 4);
    return (bits & 0x7F800000u) == 0 ? 0.0f : v;
}
} // namespace

Reverb1Effect::Reverb1Effect(const double* params, const DeviceInfo& info)
{
    SetBypass(params[0]);
    // Room size and damping go in before SetDeviceInfo, whose ApplyTuning copies them into the
    // combs it allocates.
    SetParameter(1, params[1]);
    SetParameter(2, params[2]);
    m_mix.Jump((float)Clamp(params[3], 0.0, 1.0));
    SetDeviceInfo(info);
}

Reverb1Effect::~Reverb1Effect()
{
    for (int32_t c = 0; c < m_channels; ++c)
        FreeChannel(c);
}

// Puts the whole entry back to its defaults, settings included, so ApplyTuning has to follow when
// the channel is allocated again.
void Reverb1Effect::FreeChannel(int32_t c)
{
    for (int32_t k = 0; k < 8; ++k)
    {
        ReverbComb& comb = m_combs[8 * c + k];
        if (comb.line && m_release) m_release(comb.line);
        comb = ReverbComb{};
    }
    for (int32_t k = 0; k < 4; ++k)
    {
        ReverbAllpass& ap = m_allpasses[4 * c + k];
        if (ap.line && m_release) m_release(ap.line);
        ap = ReverbAllpass{};
    }
}

// Goes on after a failed allocation. The missing line stays null with length 0 and Process skips
// it, so the channel sounds through those it has.
bool Reverb1Effect::AllocChannel(int32_t c, double scale)
{
    FreeChannel(c);
    const int32_t spread = (c & 1) ? kStereoSpread : 0;
    bool ok = true;
    for (int32_t k = 0; k < 8; ++k)
    {
        ReverbComb& comb = m_combs[8 * c + k];
        const int32_t length = LineLength(kCombTunings[k] + spread, scale);
        comb.line = (float*)Alloc(sizeof(float) * (size_t)length, &m_release);
        comb.length = comb.line ? length : 0;
        ok = ok && comb.line;
    }
    for (int32_t k = 0; k < 4; ++k)
    {
        ReverbAllpass& ap = m_allpasses[4 * c + k];
        const int32_t length = LineLength(kAllpassTunings[k] + spread, scale);
        ap.line = (float*)Alloc(sizeof(float) * (size_t)length, &m_release);
        ap.length = ap.line ? length : 0;
        ok = ok && ap.line;
    }
    return ok;
}

// The two damping factors add up to 1, which keeps the comb's low-pass at unity gain for steady
// input.
void Reverb1Effect::ApplyTuning(int32_t c)
{
    for (int32_t k = 0; k < 8; ++k)
    {
        ReverbComb& comb = m_combs[8 * c + k];
        comb.feedback = (float)Clamp(m_roomSize, 0.0, 1.0);
        comb.damp1 = (float)Clamp(m_damp, 0.0, 1.0);
        comb.damp2 = (float)Clamp(1.0f - m_damp, 0.0, 1.0);
    }
    for (int32_t k = 0; k < 4; ++k)
        m_allpasses[4 * c + k].feedback = 0.5f;
}

// A change of rate rebuilds the existing channels, because line lengths depend on it, and their
// tails are lost. At an unchanged rate, going from 2 to 6 channels leaves 0 and 1 ringing and
// allocates 2 to 5; going back frees those four. At most 8 channels are served.
void Reverb1Effect::SetDeviceInfo(const DeviceInfo& info)
{
    const int32_t n = std::max(0, std::min(info.channels, 8));
    const int32_t rate = std::max(0, info.sampleRate);
    const double scale = (double)rate / 44100.0;
    int32_t allocated = m_channels;
    if (rate != m_rate && allocated > 0)
        for (int32_t c = 0; c < allocated; ++c)
        {
            AllocChannel(c, scale);
            ApplyTuning(c);
        }
    for (int32_t c = allocated; c < n; ++c)
    {
        AllocChannel(c, scale);
        ApplyTuning(c);
    }
    for (int32_t c = n; c < allocated; ++c)
        FreeChannel(c);
    m_rate = rate;
    m_channels = n;
}

void Reverb1Effect::SetParameter(int32_t id, double value)
{
    switch (id)
    {
    case 0: SetBypass(value); break;
    case 1:
        // Maps 0..1 to a feedback of 0.7..0.98, with 0.5 giving 0.84. It stays below 1, so the
        // tail dies away. The combs take it at once, without a ramp.
        m_roomSize = (float)(Clamp(value, 0.0, 1.0) * (double)0.28f + (double)0.7f);
        for (int32_t c = 0; c < m_channels; ++c)
            for (int32_t k = 0; k < 8; ++k)
                m_combs[8 * c + k].feedback = (float)Clamp(m_roomSize, 0.0, 1.0);
        break;
    case 2:
        // Full damping gives 0.4, so the new sample keeps at least 0.6 of the weight in the comb's
        // filter.
        m_damp = (float)(Clamp(value, 0.0, 1.0) * (double)0.4f);
        for (int32_t c = 0; c < m_channels; ++c)
            for (int32_t k = 0; k < 8; ++k)
            {
                m_combs[8 * c + k].damp1 = m_damp;
                m_combs[8 * c + k].damp2 = 1.0f - m_damp;
            }
        break;
    case 3: m_mix.Set(Clamp(value, 0.0, 1.0)); break;
    default: break;
    }
}

// Clears the sound held in the lines and filters but keeps lengths, settings and read indices.
void Reverb1Effect::Reset()
{
    for (ReverbComb& c : m_combs)
    {
        if (c.line) memset(c.line, 0, (size_t)c.length * sizeof(float));
        c.store = 0.0f;
    }
    for (ReverbAllpass& a : m_allpasses)
        if (a.line) memset(a.line, 0, (size_t)a.length * sizeof(float));
}

void Reverb1Effect::Process(float* samples, int32_t channels, int32_t frames)
{
    if (frames <= 0) return;
    // The frame stride is the block's own: a block of another shape than the
    // device's reverberates only the channels both have.
    const int32_t stride = channels;
    const int32_t n = std::min(channels, m_channels);
    for (int32_t f = 0; f < frames; ++f)
    {
        m_mix.Next();
        if (n <= 0) continue;
        const float m = m_bypass ? 0.0f : m_mix.current;
        float* frame = samples + (size_t)f * (size_t)stride;
        for (int32_t c = 0; c < n; ++c)
        {
            const float sample = frame[c];
            const float input = sample * 0.015f;
            float sum = 0.0f;
            // The combs run side by side on the same input and their outputs are summed. Each
            // passes its output through a one-pole low-pass before feeding it back, so high tones
            // fade sooner. With no damping and feedback 0.84, an impulse of 1 returns as 0.015
            // after one line length and as 0.0126 after two.
            for (int32_t k = 0; k < 8; ++k)
            {
                ReverbComb& comb = m_combs[8 * c + k];
                if (!comb.line) continue;
                const float out = Flush(comb.line[comb.index]);
                comb.store = Flush(comb.store * comb.damp1 + out * comb.damp2);
                comb.line[comb.index] = input + comb.store * comb.feedback;
                if (++comb.index >= comb.length) comb.index = 0;
                sum = sum + out;
            }
            float a = sum;
            // The allpasses run in series, each fed by the one before. With an empty line, an
            // impulse of 1 gives -1 now and leaves 1 in the line; one length later it gives 1 and
            // leaves 0.5, so the echoes get denser as they decay.
            for (int32_t k = 0; k < 4; ++k)
            {
                ReverbAllpass& ap = m_allpasses[4 * c + k];
                if (!ap.line) continue;
                const float b = Flush(ap.line[ap.index]);
                ap.line[ap.index] = a + b * ap.feedback;
                if (++ap.index >= ap.length) ap.index = 0;
                a = b - a;
            }
            frame[c] = a * m + sample * (1.0f - m);
        }
    }
}

// =============================================================================
// [SECTION] tremolo
// =============================================================================

namespace
{
// The five wave tables, built on first use. Static storage: they outlive every
// effect and need no release at exit.
struct WaveTables
{
    // One cycle per shape, with values from 0 to 1 used as gain: falling ramp, rising ramp, sine,
    // square, triangle. The sine is shifted to start at its low point, so entries 0, 128 and 256
    // are 0, 0.5 and 1.
    double table[5][512];
    WaveTables()
    {
        constexpr double pi = 3.14159265358979323846;
        for (int32_t i = 0; i < 512; ++i)
        {
            const double x = (double)i / 512.0;
            table[0][i] = 1.0 - x;
            table[1][i] = x;
            table[2][i] = (std::sin(2.0 * pi * x - pi / 2.0) + 1.0) * 0.5;
            table[3][i] = x < 0.5 ? 0.0 : 1.0;
            table[4][i] = x < 0.5 ? 2.0 * x : 2.0 - 2.0 * x;
        }
    }
};
const WaveTables& Tables()
{
    static const WaveTables t;
    return t;
}

double Fraction(double x)
{
    double f = x - std::floor(x);
    // For a tiny negative x the subtraction rounds up to exactly 1, which would lie outside the
    // range 0 <= phase < 1 that Tick relies on.
    return f >= 1.0 ? 0.0 : f;
}
} // namespace

// The increment is the share of a cycle per sample: 5 Hz at 48000 is about 0.0001. Rate and
// frequency may be set in either order, since both setters work it out again; with no rate the
// phase stands still.
void LFO::SetSampleRate(int32_t rate)
{
    sampleRate = rate;
    increment = rate > 0 ? frequency / (double)rate : 0.0;
}

void LFO::SetFrequency(double f)
{
    frequency = Clamp(f, 0.0, 20.0);
    increment = sampleRate > 0 ? frequency / (double)sampleRate : 0.0;
}

void LFO::SetPhaseOffset(double x)
{
    phase += x - phaseOffset;
    while (phase >= 1.0)
        phase -= 1.0;
    while (phase < 0.0)
        phase += 1.0;
    phaseOffset = x;
}

void LFO::SetShape(int32_t s)
{
    shape = std::max(0, std::min(4, s));
}

void LFO::SetPhase(double x, bool addOffset)
{
    phase = Fraction(addOffset ? x + phaseOffset : x);
}

// Returns the value at the present phase and then advances. Phase 0.3 is position 153.6, so the
// result is 0.4 of entry 153 plus 0.6 of entry 154.
double LFO::Tick()
{
    const double* table = Tables().table[shape];
    const double pos = phase * 512.0;
    int32_t i = (int32_t)pos;
    const double frac = pos - (double)i;
    if (i > 511) i -= 512;
    if (i < 0) i = 0;
    const double lo = table[i];
    // The entry after the last one is the first, since the table holds exactly one cycle.
    const double hi = i == 511 ? table[0] : table[i + 1];
    phase += increment;
    while (phase >= 1.0)
        phase -= 1.0;
    return lo + (hi - lo) * frac;
}

TremoloEffect::TremoloEffect(const double* params, const DeviceInfo& info)
{
    // Builds the tables here, so the first Process call does not have to.
    Tables();
    SetDeviceInfo(info);
    SetBypass(params[0]);
    for (LFO& l : m_lfos)
        l.SetFrequency(params[1]);
    const double offset = Clamp(params[3], 0.0, 1.0);
    // The offset goes to odd channels only, which sets the two sides of a pair against each other;
    // 0.5 puts them half a cycle apart.
    for (int32_t i = 1; i < 8; i += 2)
        m_lfos[i].SetPhaseOffset(offset);
    SetParameter(4, params[4]);
    m_intensity.Jump(Clamp(params[2], 0.0, 1.0));
}

void TremoloEffect::SetDeviceInfo(const DeviceInfo& info)
{
    for (LFO& l : m_lfos)
        l.SetSampleRate(std::max(0, info.sampleRate));
    // Channels outside a block do not tick, so their oscillators can fall behind. Each is set to
    // the phase of the first plus its own offset; the first one's offset is not changed by this
    // effect, so p is the common base.
    const double p = m_lfos[0].GetPhase();
    for (LFO& l : m_lfos)
        l.SetPhase(p, true);
}

void TremoloEffect::SetParameter(int32_t id, double value)
{
    switch (id)
    {
    case 0: SetBypass(value); break;
    case 1:
        for (LFO& l : m_lfos)
            l.SetFrequency(value);
        break;
    case 2: m_intensity.target = Clamp(value, 0.0, 1.0); break;
    case 3:
    {
        const double offset = Clamp(value, 0.0, 1.0);
        for (int32_t i = 1; i < 8; i += 2)
            m_lfos[i].SetPhaseOffset(offset);
        break;
    }
    case 4:
    {
        // Truncated to an unsigned whole number; a negative value is 0.
        const int32_t shape = !(value > 0.0) ? 0 : value >= 4.0 ? 4 : (int32_t)value;
        for (LFO& l : m_lfos)
            l.SetShape(shape);
        break;
    }
    default: break;
    }
}

void TremoloEffect::Process(float* samples, int32_t channels, int32_t frames)
{
    if (frames <= 0) return;
    const int32_t n = std::max(0, std::min(channels, 8));
    for (int32_t f = 0; f < frames; ++f)
    {
        m_intensity.Next();
        if (n == 0) continue;
        const double k = m_intensity.current;
        float* frame = samples + (size_t)f * (size_t)channels;
        for (int32_t c = 0; c < n; ++c)
        {
            // Ticks before the bypass test, so the wave keeps its place while bypassed.
            const double g = m_lfos[c].Tick();
            if (m_bypass) continue;
            const float x = frame[c];
            // The gain works out as 1 - k * (1 - g): at the wave's low point, g = 0, an intensity
            // of 0.5 halves the sample and an intensity of 1 silences it.
            frame[c] = (float)(k * (g * (double)x) + (double)(float)((1.0 - k) * (double)x));
        }
    }
}
