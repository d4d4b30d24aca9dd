// The effect base, the smoothers, the kind table, the factory and the gain,
// compressor and bitcrusher effects.
//
// Index of this file:
//   [SECTION] base and smoothers
//   [SECTION] the kind table and the factory
//   [SECTION] gain
//   [SECTION] compressor
//   [SECTION] bitcrusher
#include "VXAL/src/Audio_Effects.h"

#include "VXAL/src/Audio_Filters.h"
#include "VXAL/src/Audio_TimeEffects.h"

#include <cfloat>
#include <cmath>
#include <new>

namespace
{
// Relaxed order is enough, as the ids only have to differ and no other data depends on them.
std::atomic<int32_t> s_effectIds{0};

constexpr double kMax = DBL_MAX;

// NaN from a script lands on the lower bound rather than in the state.
double Clamp(double v, double lo, double hi)
{
    // Written as a negated test because each comparison with NaN is false; v < lo would let it
    // through.
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}
} // namespace

// =============================================================================
// [SECTION] base and smoothers
// =============================================================================

AudioEffect::AudioEffect() : m_id(s_effectIds.fetch_add(1, std::memory_order_relaxed)) {}

void AudioEffect::SetBypass(double value)
{
    // Anything above 0 turns the bypass on, so 0.3 does; negative values and NaN are clamped to 0
    // and turn it off.
    m_bypass = Clamp(value, 0.0, 1.0) != 0.0;
}

void OnePoleSmoother::Next()
{
    // This computes target * b + current * a with a single rounding. The value comes to rest at
    // the target only if a and b add up to 1.
    current = std::fma(target, b, current * a);
}

void LinearRamp::Jump(float v)
{
    target = current = v;
    step = 0.0f;
    framesLeft = 0;
}

void LinearRamp::Set(double clamped)
{
    // The step is taken from where the value stands now, so a new target in the middle of a ramp
    // causes no jump. From 0.2 to 1.0 over a length of 100 the step is 0.008. The length must not
    // be 0.
    target = (float)clamped;
    step = (float)((double)(target - current) / (double)length);
    framesLeft = length;
}

void LinearRamp::Next()
{
    if (framesLeft > 0)
    {
        current = current + step;
        --framesLeft;
        return;
    }
    // Once the frames are used up the value is set to the target itself, which removes the
    // rounding error of the added steps.
    current = target;
    step = 0.0f;
    framesLeft = 0;
}

// =============================================================================
// [SECTION] the kind table and the factory
// =============================================================================

namespace
{
// Each kind has the bypass as parameter 0, so the entry is written once.
#define BYPASS                                                                                               \
    {                                                                                                        \
        "bypass", 0, 0, 1, true                                                                              \
    }
// The position of an entry is its kind number and the position of a parameter is its id, so
// neither may be reordered alone. The first number of a parameter is its default, followed by its
// bounds; the effects clamp with their own constants, which have to be kept in step with these.
constexpr AudioEffectKindInfo kKinds[AudioEffect_KindCount] = {
    {"BitcrusherEffect",
     "BitcrusherEffectPrototype",
     5,
     {BYPASS,
      {"gain", 1, 0, kMax, false},
      {"factor", 20, 1, 100, true},
      {"resolution", 8, 2, 16, true},
      {"mix", 0.8, 0, 1, false}}},
    {"DelayEffect",
     "DelayEffectPrototype",
     4,
     {BYPASS, {"time", 0.2, 0, 5, false}, {"feedback", 0.5, 0, 1, false}, {"mix", 0.35, 0, 1, false}}},
    {"GainEffect", "GainEffectPrototype", 2, {BYPASS, {"gain", 0.5, 0, kMax, false}}},
    {"HPF2Effect",
     "HPF2EffectPrototype",
     3,
     {BYPASS, {"cutoff", 1500, 10, 21600, false}, {"q", 1.5, 1, 100, false}}},
    {"LPF2Effect",
     "LPF2EffectPrototype",
     3,
     {BYPASS, {"cutoff", 500, 10, 21600, false}, {"q", 1.5, 1, 100, false}}},
    {"Reverb1Effect",
     "Reverb1EffectPrototype",
     4,
     {BYPASS, {"size", 0.7, 0, 1, false}, {"damp", 0.1, 0, 1, false}, {"mix", 0.35, 0, 1, false}}},
    {"TremoloEffect",
     "TremoloEffectPrototype",
     5,
     {BYPASS,
      {"rate", 5, 0, 20, false},
      {"intensity", 1, 0, 1, false},
      {"offset", 0, 0, 1, false},
      {"shape", 0, 0, 4, true}}},
    {"PeakEQEffect",
     "PeakEQEffectPrototype",
     4,
     {BYPASS,
      {"freq", 1500, 10, 21600, false},
      {"q", 1, 1, 100, false},
      {"gain", 0.01, 0.000001, kMax, false}}},
    {"HiShelfEffect",
     "HiShelfEffectPrototype",
     4,
     {BYPASS,
      {"freq", 5000, 10, 21600, false},
      {"q", 1, 1, 100, false},
      {"gain", 0.01, 0.000001, kMax, false}}},
    {"LoShelfEffect",
     "LoShelfEffectPrototype",
     4,
     {BYPASS,
      {"freq", 500, 10, 21600, false},
      {"q", 1, 1, 100, false},
      {"gain", 0.01, 0.000001, kMax, false}}},
    {"EQEffect", "EQEffectPrototype", 1, {BYPASS}},
    {"CompressorEffect",
     "CompressorEffectPrototype",
     7,
     {BYPASS,
      {"ingain", 1, 0, kMax, false},
      {"threshold", 0.125, 0.001, 1, false},
      {"ratio", 4, 1, kMax, false},
      {"attack", 0.05, 0.001, 0.1, false},
      {"release", 0.25, 0.01, 1, false},
      {"outgain", 1, 0, kMax, false}}},
};
#undef BYPASS

} // namespace

const AudioEffectKindInfo* AudioEffect_KindInfo(int32_t kind)
{
    return kind >= 0 && kind < AudioEffect_KindCount ? &kKinds[kind] : nullptr;
}

bool AudioEffect_SetSubEffect(AudioEffect* eq, int32_t index, const std::shared_ptr<AudioEffect>& sub)
{
    // The kind is checked before the cast, which would be undefined on an effect of another class.
    // An equaliser has slots 0 to 7.
    if (!eq || eq->Kind() != AudioEffect_EQ || index < 0 || index > 7) return false;
    static_cast<EQEffect*>(eq)->SetSubEffect(index, sub);
    return true;
}

std::shared_ptr<AudioEffect> AudioEffect_GetSubEffect(AudioEffect* eq, int32_t index)
{
    if (!eq || eq->Kind() != AudioEffect_EQ || index < 0 || index > 7) return nullptr;
    return static_cast<EQEffect*>(eq)->GetSubEffect(index);
}

// A null params means the defaults of the kind table. Otherwise the array must hold a value for
// each parameter of the kind, since the constructors read them without a count. The result is null
// for an unknown kind or when memory runs out.
std::shared_ptr<AudioEffect> EffectFactory(int32_t kind, const double* params, const DeviceInfo& info)
{
    // Seven slots fit the longest entry of the table, the compressor; a kind with more parameters
    // needs a larger array here.
    double defaults[7] = {};
    const AudioEffectKindInfo* k = AudioEffect_KindInfo(kind);
    if (!k) return nullptr;
    if (!params)
    {
        for (int32_t i = 0; i < k->paramCount; ++i)
            defaults[i] = k->params[i].defaultValue;
        params = defaults;
    }
    try
    {
        switch (kind)
        {
        case AudioEffect_Gain: return std::make_shared<GainEffect>(params);
        case AudioEffect_Compressor: return std::make_shared<CompressorEffect>(params, info);
        case AudioEffect_Bitcrusher: return std::make_shared<BitcrusherEffect>(params);
        case AudioEffect_Delay: return std::make_shared<DelayEffect>(params, info);
        case AudioEffect_Reverb1: return std::make_shared<Reverb1Effect>(params, info);
        case AudioEffect_Tremolo: return std::make_shared<TremoloEffect>(params, info);
        case AudioEffect_EQ: return std::make_shared<EQEffect>(params);
        // Unknown kinds have already returned, so only the pass, peak and shelf filters arrive
        // here, and they share one class that is told its kind.
        default: return std::make_shared<BiquadEffect>(kind, params, info);
        }
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

// =============================================================================
// [SECTION] gain
// =============================================================================

GainEffect::GainEffect() = default;

GainEffect::GainEffect(const double* params)
{
    SetBypass(params[0]);
    m_current = Clamp(params[1], 0.0, kMax);
    m_target.store(m_current, std::memory_order_relaxed);
}

void GainEffect::SetGain(double value)
{
    // Only the target changes here; Process reads it once per block and ramps towards it.
    m_target.store(Clamp(value, 0.0, kMax), std::memory_order_relaxed);
}

void GainEffect::SetParameter(int32_t id, double value)
{
    if (id == 0)
        SetBypass(value);
    else if (id == 1)
        SetGain(value);
}

void GainEffect::Process(float* samples, int32_t channels, int32_t frames)
{
    // An empty block leaves the state as it was and would otherwise divide by zero in the step
    // below.
    if (frames <= 0) return;
    const double to = m_target.load(std::memory_order_relaxed);
    // The first block starts right at the target, so a gain set before any sound has passed is not
    // heard as a ramp.
    const double from = m_processed ? m_current : to;
    m_current = to;
    m_processed = true;
    // A bypassed gain still moves on, so it comes back at the gain it was given.
    if (m_bypass || channels <= 0) return;
    const size_t n = (size_t)channels;
    // Exact comparison works because the current gain is a copy of an earlier target and not a
    // computed sum.
    if (from == to)
    {
        if (to == 1.0) return;
        for (size_t i = 0; i < n * (size_t)frames; ++i)
            samples[i] = (float)((double)samples[i] * to);
        return;
    }
    const double step = (to - from) / (double)frames;
    for (int32_t f = 0; f < frames; ++f)
    {
        float* frame = samples + (size_t)f * n;
        // From 0 to 1 over four frames the gains are 0.25, 0.5, 0.75 and 1. The last frame takes
        // the target itself, so the next block starts from the very gain that was heard.
        const double g = f + 1 == frames ? to : from + step * (double)(f + 1);
        for (size_t c = 0; c < n; ++c)
            frame[c] = (float)((double)frame[c] * g);
    }
}

// =============================================================================
// [SECTION] compressor
// =============================================================================

void EnvelopeFollower::Init(int32_t rate, double attack, double release)
{
    attackRate = releaseRate = rate;
    attackTime = attack;
    releaseTime = release;
    // After the given time the distance to a steady input has shrunk to 1/e, about 37 percent. At
    // 48000 Hz and 0.05 s that is 2400 frames, with a coefficient of about 0.99958.
    attackCoefficient = std::exp(-1.0 / ((double)rate * attack));
    releaseCoefficient = std::exp(-1.0 / ((double)rate * release));
}

void EnvelopeFollower::SetAttack(double t)
{
    // Process calls this for each frame, so the exponential is computed only when the time has
    // changed.
    if (t == attackTime) return;
    attackCoefficient = std::exp(-1.0 / ((double)attackRate * t));
    attackTime = t;
}

void EnvelopeFollower::SetRelease(double t)
{
    if (t == releaseTime) return;
    releaseCoefficient = std::exp(-1.0 / ((double)releaseRate * t));
    releaseTime = t;
}

double EnvelopeFollower::Next(double x, double previous) const
{
    // A rising input uses the attack and a falling one the release. With a coefficient of 0.5, an
    // input of 12 and a previous value of 0 the result is 6.
    const double c = x > previous ? attackCoefficient : releaseCoefficient;
    return x + c * (previous - x);
}

CompressorEffect::CompressorEffect(const double* params, const DeviceInfo& info)
{
    // These times only give the follower a valid start; Process replaces them with the stored ones
    // before its first use.
    m_follower.Init(info.sampleRate, 0.05, 0.25);
    for (int32_t i = 0; i < 7; ++i)
        Apply(i, params[i], true);
}

void CompressorEffect::Apply(int32_t id, double value, bool jump)
{
    // Lower bounds are "at or below becomes": a threshold of 0 stores 0.001.
    auto floorTo = [](double v, double hi, double lo)
    {
        // NaN passes the first test unchanged and ends at the lower bound in the second.
        v = v > hi ? hi : v;
        return !(v > lo) ? lo : v;
    };
    switch (id)
    {
    case 0: SetBypass(value); break;
    case 1:
        if (jump)
            m_ingain.Jump(Clamp(value, 0.0, kMax));
        else
            m_ingain.target = Clamp(value, 0.0, kMax);
        break;
    case 2: m_threshold.store(floorTo(value, 1.0, 0.001)); break;
    case 3: m_ratio.store(floorTo(value, kMax, 1.0)); break;
    case 4: m_attack.store(floorTo(value, 0.1, 0.001)); break;
    case 5: m_release.store(floorTo(value, 1.0, 0.01)); break;
    case 6:
        if (jump)
            m_outgain.Jump(Clamp(value, 0.0, kMax));
        else
            m_outgain.target = Clamp(value, 0.0, kMax);
        break;
    default: break;
    }
}

void CompressorEffect::SetParameter(int32_t id, double value)
{
    Apply(id, value, false);
}

void CompressorEffect::Process(float* samples, int32_t channels, int32_t frames)
{
    // The scratch array holds eight channels; further ones stay untouched, while the frame stride
    // below still uses the real count.
    const int32_t n = channels < 8 ? channels : 8;
    double v[8];
    for (int32_t f = 0; f < frames; ++f)
    {
        float* frame = samples + (size_t)f * (size_t)(channels > 0 ? channels : 0);
        m_ingain.Next();
        double level = 0.0;
        for (int32_t c = 0; c < n; ++c)
        {
            v[c] = m_ingain.current * (double)frame[c];
            // The loudest channel sets the level and all processed channels get the same
            // reduction, which keeps the balance between them.
            const double m = std::fabs(v[c]);
            if (m > level) level = m;
        }
        double over = 0.0;
        if (level > 0.0)
        {
            // The overshoot is in decibels: a level of 1 against a threshold of 0.125 is about
            // 18.06 dB over. Below the threshold it counts as 0, and so does silence, for which no
            // logarithm is taken.
            over = 20.0 * std::log10(level) - 20.0 * std::log10(m_threshold.load());
            if (over < 0.0) over = 0.0;
        }
        m_follower.SetAttack(m_attack.load());
        m_follower.SetRelease(m_release.load());
        m_envelope = m_follower.Next(over, m_envelope);
        // While bypassed, the input gain and the envelope keep following the signal, so
        // compression resumes at a fitting level. The output gain does not move.
        if (m_bypass) continue;
        const double ratio = m_ratio.load();
        // Only 1/ratio of the overshoot is kept. With 18.06 dB and a ratio of 4 the change is
        // about -13.55 dB, a factor of 0.21; a ratio of 1 gives a factor of 1.
        const double reduction = std::pow(10.0, (m_envelope / ratio - m_envelope) / 20.0);
        m_outgain.Next();
        for (int32_t c = 0; c < n; ++c)
            frame[c] = (float)(m_outgain.current * (reduction * v[c]));
    }
}

// =============================================================================
// [SECTION] bitcrusher
// =============================================================================

BitcrusherEffect::BitcrusherEffect(const double* params)
{
    for (int32_t i = 0; i < 5; ++i)
        Apply(i, params[i], true);
}

void BitcrusherEffect::Apply(int32_t id, double value, bool jump)
{
    switch (id)
    {
    case 0: SetBypass(value); break;
    case 1:
        if (jump)
            m_gain.Jump(Clamp(value, 0.0, kMax));
        else
            m_gain.target = Clamp(value, 0.0, kMax);
        break;
    // Clamping comes before the cast, as converting NaN or a huge value to an integer is
    // undefined. Fractions are cut off, so 20.9 becomes 20, and the lower bound of 1 keeps the
    // modulo in Process from dividing by zero.
    case 2: m_factor = (int32_t)Clamp(value, 1.0, 100.0); break;
    case 3: m_resolution = (int32_t)Clamp(value, 2.0, 16.0); break;
    case 4:
        if (jump)
            m_mix.Jump((float)Clamp(value, 0.0, 1.0));
        else
            m_mix.Set(Clamp(value, 0.0, 1.0));
        break;
    default: break;
    }
}

void BitcrusherEffect::Reset()
{
    for (double& h : m_held)
        h = 0.0;
}

void BitcrusherEffect::SetParameter(int32_t id, double value)
{
    Apply(id, value, false);
}

void BitcrusherEffect::Process(float* samples, int32_t channels, int32_t frames)
{
    const int32_t n = channels < 8 ? channels : 8;
    // A resolution of 8 gives L = 128: 0.5 becomes 64/127, about 0.504, while -0.5 stays -64/128.
    const double L = std::pow(2.0, (double)(m_resolution - 1));
    const int32_t factor = m_factor;
    // Positive values on L - 1 steps, negative ones on L, like a signed integer.
    auto quantise = [L](double v)
    {
        const double q = v > 0.0 ? L - 1.0 : L;
        return std::round(v * q) / q;
    };
    for (int32_t f = 0; f < frames; ++f)
    {
        float* frame = samples + (size_t)f * (size_t)(channels > 0 ? channels : 0);
        // Both smoothers advance even while bypassed, so they do not lag behind when the effect
        // comes back.
        m_mix.Next();
        m_gain.Next();
        const float m = m_mix.current;
        // A new input sample is taken only when the counter is 0; with a factor of 4 the first
        // frame is held for the next three as well.
        const bool sampling = m_holdCounter == 0;
        for (int32_t c = 0; c < n; ++c)
        {
            const float x = frame[c];
            if (m_bypass)
            {
                // Samples are still taken while bypassed, so that leaving the bypass in the middle
                // of a hold finds a recent value. It is stored unquantised, which is why held
                // values are quantised again below.
                if (sampling) m_held[c] = Clamp(m_gain.current * (double)x, -1.0, 1.0);
                continue;
            }
            m_held[c] =
                sampling ? quantise(Clamp(m_gain.current * (double)x, -1.0, 1.0)) : quantise(m_held[c]);
            const float dry = (float)((double)x * (1.0 - (double)m));
            frame[c] = (float)(m_held[c] * (double)m + (double)dry);
        }
        // The counter moves once per frame, so all channels sample together. The modulo also
        // brings it into range after the factor drops: at 15 with a new factor of 4 it becomes 16
        // % 4 = 0.
        m_holdCounter = (m_holdCounter + 1) % factor;
    }
}
