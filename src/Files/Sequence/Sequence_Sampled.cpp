// Parameter tracks (see the header).
//
// Index: [SECTION] sample lists, [SECTION] evaluation, [SECTION] area.
#include "Files/Sequence/Sequence_Sampled.h"

#include "Files/Audio/Audio_Bus.h"
#include "Files/Audio/Audio_EffectStruct.h"
#include "Files/Code/Code_GC.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Platform/Console.h"
#include "VXAL/src/Audio_Effects.h"

#include <algorithm>
#include <cmath>

// =============================================================================
// [SECTION] sample lists
// =============================================================================

namespace
{
// Colour channel c reads this byte of the colour word (0 alpha, 1 red, 2 green, 3 blue).
constexpr int kColourByte[4] = {3, 0, 1, 2};

// Returns the fixed value of keyframe data that has no curve. The caller must pass data that
// matches: colour data when colour is set, otherwise real or audio effect data, because the casts
// check nothing beyond SKK_REAL.
float PlainValue(const SequenceKeyframeData* d, int32_t channel, bool colour)
{
    if (colour)
    {
        const uint32_t word = static_cast<const SequenceColourKeyframeData*>(d)->m_colour;
        // With the word 0x80FF0040, channel 0 takes byte 3, 0x80, and gives 128 / 255 = 0.502,
        // while channel 1 takes byte 0, 0x40, and gives 0.251. A channel outside 0..3 reads alpha.
        const int byte = kColourByte[channel >= 0 && channel < 4 ? channel : 0];
        return (float)((word >> (8 * byte)) & 0xFF) / 255.0f;
    }
    if (d->m_dataKind == SKK_REAL) return static_cast<const SequenceRealKeyframeData*>(d)->m_value;
    return static_cast<const SequenceAudioEffectKeyframeData*>(d)->m_value;
}
} // namespace

// Null means the channel's list was never built, which differs from a built list that is empty.
// This does not build or refresh anything, and the pointer lasts only until m_samples is next
// resized.
const std::vector<CurveSample>* SequenceSampledTrack::Samples(int32_t channel) const
{
    if (channel < 0 || channel >= (int32_t)m_sampleCounts.size() || m_sampleCounts[(size_t)channel] < 0)
        return nullptr;
    return &m_samples[(size_t)channel];
}

bool SequenceSampledTrack::KeyframesChangedSince(int32_t version)
{
    SequenceKeyframeStore* store = GetKeyframeStore(this);
    return store && store->ChangedSince(version);
}

int32_t SequenceSampledTrack::GetKeyframesVersion()
{
    SequenceKeyframeStore* store = GetKeyframeStore(this);
    return store ? store->m_changeVersion : -1;
}

void SequenceSampledTrack::BuildChannelSamples(int32_t channel, float length)
{
    BuildSamples(channel, length, false);
}

// Flattens the keyframes into one list of position and value pairs for channel c, replacing the
// old list. Evaluation then only has to search and blend.
void SequenceSampledTrack::BuildSamples(int32_t c, float length, bool colour)
{
    if (c < 0) return;
    if (c >= (int32_t)m_sampleCounts.size())
    {
        // A count of -1 marks a slot as not built. Both vectors grow together, and this must
        // happen before the reference below is taken, since a resize may move the lists.
        m_sampleCounts.resize((size_t)c + 1, -1);
        m_samples.resize((size_t)c + 1);
    }
    std::vector<CurveSample>& out = m_samples[(size_t)c];
    out.clear();
    ++m_rebuilds;
    // The end used for stretched keyframes lies one past the length: with length 60, a last
    // stretched keyframe at 10 gives samples at 10 and 61.
    const float T = length + 1;
    SequenceKeyframeStore* store = GetKeyframeStore(this);
    const int32_t n = store ? store->GetCount() : 0;
    for (int32_t k = 0; k < n; ++k)
    {
        const SequenceKeyframe* kf = store->Keyframe(k);
        const SequenceKeyframe* next = k + 1 < n ? store->Keyframe(k + 1) : nullptr;
        auto* d = static_cast<SequenceCurvedKeyframeData*>(kf->m_channels.Find(c));
        // A keyframe without an entry for this channel can borrow its first entry. Colour always
        // may; other tracks only if that entry has a curve, since a plain value belongs to its own
        // channel.
        if (!d && !kf->m_channels.m_entries.empty())
        {
            auto* first = static_cast<SequenceCurvedKeyframeData*>(kf->m_channels.m_entries.front().second);
            if (first && (colour || first->m_curveIndex != -1 || first->m_embeddedCurve)) d = first;
        }
        if (!d) continue;
        const float key = kf->m_key;
        if (d->m_curveIndex == -1 && !d->m_embeddedCurve)
        {
            const float v = PlainValue(d, c, colour);
            out.push_back({key, v});
            if (kf->m_stretch && next)
            {
                // The closing sample makes the value hold instead of sliding towards the next
                // keyframe. For keys 10 and 20, a non-colour track gets a second sample at 20,
                // sharing its position with the next keyframe's first one, and Lower then picks
                // the later of the two. A colour track closes at 19, so any blend is confined to
                // the last unit.
                if (next->m_key > key + 1) out.push_back({colour ? next->m_key - 1 : next->m_key, v});
            }
            else if (kf->m_stretch)
            {
                if (T - key > 1) out.push_back({T, v});
            }
            else if (kf->m_length > 1)
                out.push_back({colour ? key + kf->m_length - 1 : key + kf->m_length, v});
            continue;
        }
        int32_t duration;
        if (kf->m_stretch && next)
            duration = (int32_t)(next->m_key > key ? next->m_key - key : kf->m_length);
        else if (kf->m_stretch)
        {
            if (T <= 0) continue;
            // The duration is cut to a whole number, so a span of 2.5 stretches the curve over 2.
            duration = (int32_t)(T - key);
        }
        else
            duration = (int32_t)kf->m_length;
        AnimationCurve* curve =
            d->m_curveEmbedded ? d->m_embeddedCurve : g_AnimCurveManager.GetCurve(d->m_curveIndex);
        if (!curve)
        {
            g_ConsoleOutput.Output("Could not find anim curve.\n");
            continue;
        }
        if (curve->m_channels.empty()) continue;
        // A curve with fewer channels than asked for supplies its last one: channel 3 of a
        // two-channel curve reads channel 1.
        AnimationCurveChannel* ch =
            curve->Channel((size_t)std::min<int32_t>(c, (int32_t)curve->m_channels.size() - 1));
        ch->EnsureSamples();
        // Colour curves hold 0..255, and this factor of 1/255 brings them to the 0..1 range that
        // PlainValue also gives.
        const float scale = colour ? 0.003921569f : 1.0f;
        for (const CurveSample& s : ch->m_samples)
            out.push_back({key + s.x * (float)duration, s.y * scale});
    }
    m_sampleCounts[(size_t)c] = (int32_t)out.size();
}

const std::vector<CurveSample>& SequenceSampledTrack::CurrentSamples(int32_t c, float length)
{
    const int32_t slots = (int32_t)m_sampleCounts.size();
    bool current = c < slots && m_sampleCounts[(size_t)c] != 0;
    // The store is asked about changes only when the global sequence version has moved past the
    // stamp, so repeated evaluation between changes costs one comparison.
    if (current && m_refreshStamp < Sequence_GetVersion())
    {
        current = !KeyframesChangedSince(m_changeVersion);
        m_refreshStamp = Sequence_GetVersion();
    }
    if (!current)
    {
        // All lists built so far are redone along with c, because they share a single
        // m_changeVersion. Rebuilding c alone would leave the others stale yet marked as up to
        // date.
        const int32_t upto = std::max(slots, c + 1);
        for (int32_t i = 0; i < upto; ++i)
            if (i == c || (i < slots && m_sampleCounts[(size_t)i] != -1)) BuildChannelSamples(i, length);
        m_changeVersion = std::max(m_changeVersion, GetKeyframesVersion());
    }
    return m_samples[(size_t)c];
}

// =============================================================================
// [SECTION] evaluation
// =============================================================================

namespace
{
// The largest index whose position is <= p (0 when p lies before the first).
size_t Lower(const std::vector<CurveSample>& s, float p)
{
    // Bisects between lo and hi until the midpoint stops moving. For positions 0, 10, 20 and p =
    // 12, lo becomes 1, hi becomes 2, the midpoint falls back to 1 and 1 is returned. An empty
    // list also gives 0, so callers test for that first.
    size_t lo = 0, hi = s.size(), mid = s.size() / 2;
    while (mid != lo)
    {
        if (s[mid].x <= p)
            lo = mid;
        else
            hi = mid;
        mid = (lo + hi) / 2;
    }
    return lo;
}
} // namespace

bool SequenceSampledTrack::EvaluateChannel(int32_t c, void* out, float p, float length)
{
    if (!out || c < 0) return false;
    const std::vector<CurveSample>& s = CurrentSamples(c, length);
    const size_t n = s.size();
    if (n == 0) return false;
    float v;
    // Outside the sampled range the nearest end value holds.
    if (p < s[0].x)
        v = s[0].y;
    else if (p > s[n - 1].x)
        v = s[n - 1].y;
    else
    {
        const size_t lo = Lower(s, p);
        // When p sits exactly on the last sample there is no right neighbour to blend with.
        // Otherwise samples (0, 0) and (10, 5) at p = 4 give t = 0.4 and the value 2.
        if (lo == n - 1 || m_interpolation == 0)
            v = s[lo].y;
        else
        {
            const float d = s[lo + 1].x - s[lo].x;
            const float t = d > 0 ? (p - s[lo].x) / d : 0;
            v = (1 - t) * s[lo].y + t * s[lo + 1].y;
        }
    }
    *(float*)out = v;
    return true;
}

// True means there is nothing to evaluate: the track is disabled, or it has no store or no
// keyframes.
bool SequenceSampledTrack::Guarded()
{
    if (m_disabled) return true;
    SequenceKeyframeStore* store = GetKeyframeStore(this);
    return !store || store->GetCount() == 0;
}

bool SequenceSampledTrack::Evaluate(int32_t c, void* out, float p, float length)
{
    if (Guarded()) return false;
    return EvaluateChannel(c, out, p, length);
}

// The channel argument is ignored, as all four channels go into one word. If one of them has no
// samples, out stays untouched.
bool SequenceColourTrack::Evaluate(int32_t, void* out, float p, float length)
{
    if (!out || Guarded()) return false;
    float f[4] = {1, 1, 1, 1};
    for (int32_t c = 0; c < 4; ++c)
        if (!EvaluateChannel(c, &f[c], p, length)) return false;
    uint32_t b[4];
    for (int32_t c = 0; c < 4; ++c)
    {
        const float scaled = f[c] * 255.0f;
        // Clamping comes before the cast, because converting a negative or too large float to
        // unsigned is undefined. Fractions are dropped: 0.5 becomes 127.5 and then 127.
        b[c] = scaled <= 0 ? 0 : scaled >= 255.0f ? 255u : (uint32_t)scaled;
    }
    *(uint32_t*)out = b[1] | b[2] << 8 | b[3] << 16 | b[0] << 24;
    return true;
}

namespace
{
constexpr int32_t kBusKind = 34;
// The bus's parameters: 0 bypass (an integer, off), 1 gain (1).
constexpr double kBusDefaults[2] = {0.0, 1.0};

// Parameter c's default and integer rule: the bus's for subType 34, else those of
// the effect kind the subType names (0 and none past the table).
void ParameterRule(int32_t subType, int32_t c, double* def, bool* integer)
{
    *def = 0;
    *integer = false;
    if (subType == kBusKind)
    {
        if (c >= 0 && c < 2) *def = kBusDefaults[c], *integer = c == 0;
        return;
    }
    const AudioEffectKindInfo* info = AudioEffect_KindInfo(SequenceAudioEffectTrack::EffectKind(subType));
    if (!info || c < 0 || c >= info->paramCount) return;
    *def = info->params[c].defaultValue;
    *integer = info->params[c].integer;
}
} // namespace

namespace
{
// Channel c of source (a link may end at a track of another kind, which gives nothing).
void EvaluateInto(SequenceTrack* source, int32_t c, float* v, float head, float length)
{
    if (!source) return;
    const int32_t type = source->m_trackType;
    // The type test is what makes the cast valid. When nothing is evaluated, v keeps the value the
    // caller put in.
    if (type == SEQTRACK_REAL || type == SEQTRACK_COLOUR || type == SEQTRACK_AUDIOEFFECT)
        static_cast<SequenceSampledTrack*>(source)->Evaluate(c, v, head, length);
}
} // namespace

int32_t SequenceAudioEffectTrack::EffectKind(int32_t subType)
{
    // audioEffect_bitcrusher .. audioEffect_tremolo, in subType order.
    static const int32_t kinds[] = {0, 11, 1, 2, 8, 3, 9, 4, 7, 5, 6};
    // For example, 35 gives 0, 36 gives 11 and 45 gives 6; any other subType gives -1.
    return subType >= 35 && subType <= 45 ? kinds[subType - 35] : -1;
}

AudioEffectStruct* SequenceAudioEffectTrack::EnsureEffect(AudioTrack* parent)
{
    // The effect is created and pushed to a parent once, then reused. A failed creation leaves the
    // member null, so the next call tries again.
    if (m_effect) return m_effect;
    m_effect = Audio_EffectStructCreate(EffectKind(m_subType), nullptr);
    if (!m_effect) return nullptr;
    // The collector has to be told that this track now refers to the new effect.
    GC_WriteBarrier(this, m_effect);
    AudioTrack::PushEffect(parent, m_effect);
    return m_effect;
}

void SequenceAudioEffectTrack::ApplyBusParameters(AudioTrack* parent, SequenceTrack* source, float head,
                                                  float length)
{
    if (!parent || !parent->EnsureBus()) return;
    AudioBus* bus = parent->m_bus;
    const std::vector<double> values = bus->GetParameters();
    for (size_t i = 0; i < values.size(); ++i)
    {
        // Starting from the bus's current value means a parameter the source does not drive is
        // written back as it was, within the clamp.
        float v = (float)values[i];
        EvaluateInto(source, (int32_t)i, &v, head, length);
        bus->SetParameterClamped((int32_t)i, v);
    }
}

void SequenceAudioEffectTrack::ApplyEffectParameters(AudioTrack* parent, SequenceTrack* source, float head,
                                                     float length)
{
    AudioEffectStruct* effect = EnsureEffect(parent);
    if (!effect) return;
    const std::vector<double> values = effect->GetParameters();
    for (size_t i = 0; i < values.size(); ++i)
    {
        // As with the bus, an undriven parameter keeps its present value.
        float v = (float)values[i];
        EvaluateInto(source, (int32_t)i, &v, head, length);
        effect->SetParameter((int32_t)i, v);
    }
}

bool SequenceAudioEffectTrack::EvaluateChannel(int32_t c, void* out, float p, float length)
{
    if (!out || c < 0) return false;
    const std::vector<CurveSample>& s = CurrentSamples(c, length);
    const size_t n = s.size();
    if (n == 0) return false;
    // Past the end the last sample is returned as stored, without the integer rounding below.
    if (p > s[n - 1].x)
    {
        *(float*)out = s[n - 1].y;
        return true;
    }
    double def;
    bool integer;
    ParameterRule(m_subType, c, &def, &integer);
    const bool before = p < s[0].x;
    const size_t lo = before ? 0 : Lower(s, p);
    // With a single sample, any position before it gives the default outright, with no ramp.
    if (lo == n - 1 || m_interpolation == 0)
    {
        *(float*)out = before ? (float)def : s[lo].y;
        return true;
    }
    // Before the first sample, the value ramps from the default at position 0. With default 0 and
    // a first sample (10, 4), p = 5 gives 2.
    const CurveSample a = before ? CurveSample{0, (float)def} : s[lo];
    const CurveSample b = before ? s[0] : s[lo + 1];
    // Channel 0 is never blended; it steps from one value to the next.
    if (c == 0)
    {
        *(float*)out = a.y;
        return true;
    }
    const float d = b.x - a.x;
    if (d <= 0) return true;
    const float t = (p - a.x) / d;
    float v = (1 - t) * a.y + t * b.y;
    if (integer) v = std::floor(v);
    *(float*)out = v;
    return true;
}

bool SequenceAudioEffectTrack::Mark(uint32_t* bits, int32_t bitCount)
{
    if (!SequenceTrack::Mark(bits, bitCount)) return false;
    // The effect is reached through this track, so it is passed to the collector here, and only
    // when the base marking went ahead.
    if (m_effect) GC_RememberObject(m_effect, false);
    return true;
}

// =============================================================================
// [SECTION] area
// =============================================================================

bool SequenceRealTrack::IntegrateChannel(SequenceRealTrack* track, int32_t c, float* out, float a, float b)
{
    if (!track || !out || track->Guarded()) return false;
    // Reads the lists as they stand, so the channel must have been built by an earlier evaluation;
    // otherwise the result is false.
    const std::vector<CurveSample>* list = track->Samples(c);
    if (!list || list->empty()) return false;
    const std::vector<CurveSample>& s = *list;
    const size_t n = s.size();
    if (b - a <= 0)
    {
        *out = 0;
        return true;
    }
    if (n == 1)
    {
        *out = (b - a) * s[0].y;
        return true;
    }
    const bool linear = track->m_interpolation == 1;
    double total = 0;
    // The stretch before the first sample counts as flat at that sample's value.
    if (a < s[0].x) total += ((double)std::min(b, s[0].x) - a) * s[0].y;
    for (size_t i = 0; i + 1 < n; ++i)
    {
        const double x0 = s[i].x, x1 = s[i + 1].x;
        const double lo = std::max<double>(a, x0), hi = std::min<double>(b, x1);
        // Skips segments outside a..b and those of zero width, which keyframes meeting at one
        // position produce and which would divide by zero below.
        if (hi <= lo || x1 <= x0) continue;
        if (!linear)
        {
            total += (hi - lo) * s[i].y;
            continue;
        }
        auto at = [&](double x) { return s[i].y + (s[i + 1].y - s[i].y) * (x - x0) / (x1 - x0); };
        // Trapezoid area: for samples (0, 0) and (10, 10) with a = 2 and b = 6, this adds 4 * (2 +
        // 6) / 2 = 16.
        total += (hi - lo) * (at(lo) + at(hi)) / 2;
    }
    // The last value extends flat to b. A negative total is then reported as 0.
    if (b > s[n - 1].x) total += ((double)b - std::max(a, s[n - 1].x)) * s[n - 1].y;
    *out = total < 0 ? 0.0f : (float)total;
    return true;
}
