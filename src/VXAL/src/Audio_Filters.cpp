// The biquad effects and the equaliser (see the header).
#include "VXAL/src/Audio_Filters.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{
// The negated comparison also catches NaN, which ends at lo: a NaN q becomes 1.
double Clamp(double v, double lo, double hi)
{
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

// At 48000 Hz a request for 30000 becomes 21600 and one for 5 becomes 10. NaN also becomes 10, as
// std::min would not filter it out reliably.
double ClampFrequency(double v, int32_t rate)
{
    // The upper bound first: with no device (rate 0) the value ends at 10.
    double f = std::isnan(v) ? 10.0 : std::min(0.45 * (double)rate, v);
    return std::max(10.0, f);
}

// The kinds that use parameter 3. The others keep m_gain at 1.
bool IsBand(int32_t kind)
{
    return kind == AudioEffect_PeakEQ || kind == AudioEffect_LoShelf || kind == AudioEffect_HiShelf;
}
} // namespace

// =============================================================================
// [SECTION] biquads
// =============================================================================

BiquadEffect::BiquadEffect(int32_t kind, const double* params, const DeviceInfo& info) : m_kind(kind)
{
    m_rate = info.sampleRate > 0 ? info.sampleRate : 0;
    SetBypass(params[0]);
    m_freq = ClampFrequency(params[1], m_rate);
    m_q = Clamp(params[2], 1.0, 100.0);
    if (IsBand(kind)) m_gain = Clamp(params[3], 0.000001, DBL_MAX);
    Compute();
}

// Turns rate, frequency, q and gain into the five coefficients Process uses, so it must run after
// a change to one of them. For a low-pass at 12000 Hz with q 1 and a rate of 48000, cs is about 0
// and alpha about 0.5, which gives b0, b1, b2 near 0.333, 0.667, 0.333, a1 near 0 and a2 near
// 0.333.
void BiquadEffect::Compute()
{
    if (m_rate <= 0)
    {
        // Nothing to tune against yet: the block passes unchanged.
        m_b0 = 1.0, m_b1 = m_b2 = m_a1 = m_a2 = 0.0;
        return;
    }
    const double w0 = m_freq * (double)6.2831854820251465 / (double)m_rate;
    const double cs = std::cos(w0), sn = std::sin(w0);
    const double alpha = sn / (2.0 * m_q);
    // The gain is a linear factor and A its square root, because the band formulas apply A twice.
    // A gain of 4 gives A = 2, and a peak reaches A * A = 4 at its centre frequency.
    const double A = std::sqrt(m_gain);
    const double sa = 2.0 * std::sqrt(A) * alpha;
    double b0, b1, b2, a0, a1, a2;
    switch (m_kind)
    {
    case AudioEffect_LPF2:
        b0 = (1.0 - cs) / 2.0, b1 = 1.0 - cs, b2 = (1.0 - cs) / 2.0;
        a0 = 1.0 + alpha, a1 = -2.0 * cs, a2 = 1.0 - alpha;
        break;
    case AudioEffect_HPF2:
        b0 = (1.0 + cs) / 2.0, b1 = -(1.0 + cs), b2 = (1.0 + cs) / 2.0;
        a0 = 1.0 + alpha, a1 = -2.0 * cs, a2 = 1.0 - alpha;
        break;
    case AudioEffect_PeakEQ:
        b0 = 1.0 + alpha * A, b1 = -2.0 * cs, b2 = 1.0 - alpha * A;
        a0 = 1.0 + alpha / A, a1 = -2.0 * cs, a2 = 1.0 - alpha / A;
        break;
    // The response is A * A, the stored gain, at 0 Hz and 1 at half the rate. The high shelf below
    // is its mirror image.
    case AudioEffect_LoShelf:
        b0 = A * ((A + 1.0) - (A - 1.0) * cs + sa);
        b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cs);
        b2 = A * ((A + 1.0) - (A - 1.0) * cs - sa);
        a0 = (A + 1.0) + (A - 1.0) * cs + sa;
        a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cs);
        a2 = (A + 1.0) + (A - 1.0) * cs - sa;
        break;
    default: // HiShelf
        b0 = A * ((A + 1.0) + (A - 1.0) * cs + sa);
        b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cs);
        b2 = A * ((A + 1.0) + (A - 1.0) * cs - sa);
        a0 = (A + 1.0) - (A - 1.0) * cs + sa;
        a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cs);
        a2 = (A + 1.0) - (A - 1.0) * cs - sa;
        break;
    }
    // Dividing by a0 makes the leading feedback coefficient 1, so Process needs no division per
    // sample.
    m_b0 = b0 / a0, m_b1 = b1 / a0, m_b2 = b2 / a0, m_a1 = a1 / a0, m_a2 = a2 / a0;
}

void BiquadEffect::Coefficients(double out[5]) const
{
    out[0] = m_b0, out[1] = m_b1, out[2] = m_b2, out[3] = m_a1, out[4] = m_a2;
}

// The stored frequency changes only when it reaches half the new rate. 21600 stays at 44100 Hz,
// where half is 22050, but becomes 14400 at 32000 Hz; a later higher rate does not bring the old
// value back.
void BiquadEffect::SetDeviceInfo(const DeviceInfo& info)
{
    m_rate = info.sampleRate > 0 ? info.sampleRate : 0;
    // A frequency at or above half the new rate would make the filter unstable.
    if (m_rate > 0 && m_freq >= 0.5 * (double)m_rate) m_freq = ClampFrequency(m_freq, m_rate);
    Compute();
}

void BiquadEffect::SetParameter(int32_t id, double value)
{
    switch (id)
    {
    case 0: SetBypass(value); return;
    case 1: m_freq = ClampFrequency(value, m_rate); break;
    case 2: m_q = Clamp(value, 1.0, 100.0); break;
    case 3:
        // A high-pass or low-pass has no gain, so the id changes nothing and the coefficients stay
        // as they are.
        if (!IsBand(m_kind)) return;
        m_gain = Clamp(value, 0.000001, DBL_MAX);
        break;
    default: return;
    }
    Compute();
}

void BiquadEffect::Process(float* samples, int32_t channels, int32_t frames)
{
    if (channels <= 0 || frames <= 0) return;
    const double b0 = m_b0, b1 = m_b1, b2 = m_b2, a1 = m_a1, a2 = m_a2;
    // There is state for eight channels. Further channels pass unfiltered, while the frame stride
    // still counts them all.
    const int32_t n = std::min(channels, 8);
    const bool apply = !m_bypass;
    for (int32_t f = 0; f < frames; ++f)
    {
        float* frame = samples + (size_t)f * (size_t)channels;
        for (int32_t c = 0; c < n; ++c)
        {
            const double x = (double)frame[c];
            double y = b0 * x;
            y = std::fma(b1, (double)m_x1[c], y);
            y = std::fma(b2, (double)m_x2[c], y);
            // The feedback terms are subtracted, hence the negated coefficients.
            y = std::fma(-a1, (double)m_y1[c], y);
            y = std::fma(-a2, (double)m_y2[c], y);
            // The older sample must move to m_x2 before m_x1 is overwritten, and m_x1 must take
            // the input before the output replaces it in the frame.
            m_x2[c] = m_x1[c];
            m_x1[c] = frame[c];
            m_y2[c] = m_y1[c];
            // The state follows the signal during bypass too, so the filter does not resume from
            // stale samples when bypass ends.
            m_y1[c] = (float)y;
            if (apply) frame[c] = (float)y;
        }
    }
}

// =============================================================================
// [SECTION] the equaliser
// =============================================================================

EQEffect::EQEffect(const double* params)
{
    SetBypass(params[0]);
}

// Only bypass belongs to the equaliser itself; a band is tuned through the linked effect's own
// SetParameter.
void EQEffect::SetParameter(int32_t id, double value)
{
    if (id == 0) SetBypass(value);
}

void EQEffect::SetSubEffect(int32_t index, const std::shared_ptr<AudioEffect>& effect)
{
    if (index < 0 || index > 7) return;
    m_subEffects[index] = effect;
}

std::shared_ptr<AudioEffect> EQEffect::GetSubEffect(int32_t index) const
{
    // Locking gives the caller an owning pointer, or null when the effect is already gone.
    return index >= 0 && index <= 7 ? m_subEffects[index].lock() : nullptr;
}

// Clears the sample history of all eight channels; the coefficients and parameters stay.
void BiquadEffect::Reset()
{
    for (int32_t c = 0; c < 8; ++c)
        m_x1[c] = m_x2[c] = m_y1[c] = m_y2[c] = 0.0f;
}

void EQEffect::Reset()
{
    for (const std::weak_ptr<AudioEffect>& link : m_subEffects)
        if (std::shared_ptr<AudioEffect> e = link.lock()) e->Reset();
}

void EQEffect::Process(float* samples, int32_t channels, int32_t frames)
{
    if (channels <= 0 || frames <= 0) return;
    const int32_t n = std::min(channels, 8);
    // The effects run on the first n channels of each frame; with more channels
    // than eight the block is handled as n-channel frames, as the sub-effects
    // see it.
    const size_t count = (size_t)n * (size_t)frames;
    const bool saved = m_saved.Resize(n, frames);
    if (saved) memcpy(m_saved.Data(), samples, count * sizeof(float));
    // Each linked effect works on the output of the slot before it. The locked pointer keeps the
    // effect alive while it processes, and empty or expired links are skipped.
    for (const std::weak_ptr<AudioEffect>& link : m_subEffects)
        if (std::shared_ptr<AudioEffect> e = link.lock()) e->Process(samples, n, frames);
    if (m_bypass && saved) memcpy(samples, m_saved.Data(), count * sizeof(float));
}
