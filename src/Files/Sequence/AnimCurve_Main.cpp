// Animation curves, their script properties, the ACRV and embedded readers and the
// sample lists (see the header).
//
// Index: [SECTION] properties, [SECTION] objects, [SECTION] samples,
// [SECTION] evaluation, [SECTION] readers.
#include "Files/Sequence/AnimCurve_Main.h"

#include "Files/Code/Code_GC.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// =============================================================================
// [SECTION] properties
// =============================================================================

namespace
{
// Makes curve points, channels and curves available to scripts as native objects, turns a
// channel's points into a list of samples, and reads curves from the archive or from embedded
// data. A curve holds channels and a channel holds points. Evaluation never works on the points
// directly: it brings the sample list up to date, then searches it and interpolates. Edits travel
// by version numbers: a changed object is stamped, and its owner compares stamps later to decide
// whether to rebuild. The three prototype pointers are shared by all objects of their class.
CScriptObject* s_pointPrototype = nullptr;
CScriptObject* s_channelPrototype = nullptr;
CScriptObject* s_curvePrototype = nullptr;

// An unchecked cast: the caller must already know the object's kind, which the property tables
// below state beside each accessor.
template <class T> T* As(SequenceObjectBase* o)
{
    return static_cast<T*>(o);
}
void MarkChanged(SequenceObjectBase* o)
{
    o->MarkChanged();
}
// Type, iterations and the point list decide the samples.
void SamplesChanged(SequenceObjectBase* o)
{
    // The cap is written back into m_iterations itself, so the field never keeps a count above the
    // maximum after a write.
    As<AnimationCurveChannel>(o)->BoundIterations();
    As<AnimationCurveChannel>(o)->DropSamples();
    o->MarkChanged();
}

constexpr const char* kEntryRead = "Trying to access entry %d in an array with %d elements";
constexpr SequenceListSpec kPointList{
    SEQK_POINT,
    kEntryRead,
    "Invalid array passed to points property",
    "Entry %d in array passed to points property is not a point",
    "Parameter passed to points property is not a point",
    "Array index %d passed to points property is invalid\nYou can only overwrite an existing entry or add a new one "
    "just following the existing entries",
};
constexpr SequenceListSpec kChannelList{
    SEQK_CHANNEL,
    kEntryRead,
    "Invalid array passed to channels property",
    "Entry %d in array passed to channels property is not an animation curve channel",
    "Parameter passed to channels property is not an animation curve channel",
    "Array index %d passed to channels property is invalid\nYou can only overwrite an existing entry or add a new one "
    "just following the existing entries",
};

// The accessor returns the bare address of the field, so the field's C++ type has to agree with
// the property kind named beside it.
constexpr SequenceProperty kPointPosx{"posx", SequencePropertyKind::Real, SEQK_POINT,
                                      [](SequenceObjectBase* o) -> void* { return &As<CurvePoint>(o)->m_posx; },
                                      MarkChanged};
// Writing a point stamps the point alone. Its channel finds out in EnsureSamples, by comparing the
// point's version with its own.
constexpr SequenceProperty kPointValue{"value", SequencePropertyKind::Real, SEQK_POINT,
                                       [](SequenceObjectBase* o) -> void* { return &As<CurvePoint>(o)->m_value; },
                                       MarkChanged};
// The name has no part in the samples, so a write stamps the channel without dropping them.
constexpr SequenceProperty kChannelName{
    "name", SequencePropertyKind::Text, SEQK_CHANNEL,
    [](SequenceObjectBase* o) -> void* { return &As<AnimationCurveChannel>(o)->m_name; }, MarkChanged};
constexpr SequenceProperty kChannelType{
    "type", SequencePropertyKind::Int, SEQK_CHANNEL,
    [](SequenceObjectBase* o) -> void* { return &As<AnimationCurveChannel>(o)->m_type; }, SamplesChanged};
constexpr SequenceProperty kChannelIterations{
    "iterations", SequencePropertyKind::Int, SEQK_CHANNEL,
    [](SequenceObjectBase* o) -> void* { return &As<AnimationCurveChannel>(o)->m_iterations; }, SamplesChanged};
constexpr SequenceProperty kChannelPoints{
    "points",
    SequencePropertyKind::List,
    SEQK_CHANNEL,
    [](SequenceObjectBase* o) -> void* { return &As<AnimationCurveChannel>(o)->m_points; },
    SamplesChanged,
    true,
    false,
    0,
    nullptr,
    &kPointList};
constexpr SequenceProperty kCurveName{"name", SequencePropertyKind::Text, SEQK_CURVE,
                                      [](SequenceObjectBase* o) -> void* { return &As<AnimationCurve>(o)->m_name; },
                                      MarkChanged};
// A curve keeps no samples of its own, so replacing its channels needs no more than a new stamp.
constexpr SequenceProperty kCurveChannels{
    "channels",
    SequencePropertyKind::List,
    SEQK_CURVE,
    [](SequenceObjectBase* o) -> void* { return &As<AnimationCurve>(o)->m_channels; },
    MarkChanged,
    true,
    false,
    0,
    nullptr,
    &kChannelList};

const NativePropertyEntry kPointProperties[] = {SEQUENCE_PROPERTY(kPointPosx), SEQUENCE_PROPERTY(kPointValue)};
const NativePropertyEntry kChannelProperties[] = {SEQUENCE_PROPERTY(kChannelName), SEQUENCE_PROPERTY(kChannelType),
                                                  SEQUENCE_PROPERTY(kChannelIterations),
                                                  SEQUENCE_PROPERTY(kChannelPoints)};
const NativePropertyEntry kCurveProperties[] = {SEQUENCE_PROPERTY(kCurveName), SEQUENCE_PROPERTY(kCurveChannels)};

// The entry count is deduced from the table's array type, so a property can be added to a table
// without a count to keep in step.
template <size_t N>
void Register(SequenceObjectBase* obj, CScriptObject** prototype, const char* name, const char* prototypeName,
              const NativePropertyEntry (&table)[N])
{
    // Setting up the class may allocate, and a collection must not take the object
    // being made.
    GCTempRoot held(obj);
    obj->SetupNativeClass(prototype, name, prototypeName, table, (int32_t)N);
}

// The children an owner lets go of when it is destroyed.
void ReleaseAll(const SequenceObjectBase* owner, SequenceObjectList& list)
{
    // The list is emptied before the first delete, so the owner no longer refers to a child while
    // it is being destroyed. An owner that does not own its children just lets go of the
    // references.
    SequenceObjectList items;
    items.swap(list);
    if (!owner->OwnsChildren()) return;
    for (SequenceObjectBase* o : items)
        delete o;
}
} // namespace

// =============================================================================
// [SECTION] objects
// =============================================================================

void Sequence_ResetPrototypes()
{
    // The pointers are cleared, not freed.
    s_pointPrototype = s_channelPrototype = s_curvePrototype = nullptr;
    SequenceAsset_ResetPrototypes();
}

CurvePoint::CurvePoint()
{
    m_objectKind = SEQK_POINT;
    Register(this, &s_pointPrototype, "CurvePoint", "CurvePointPrototype", kPointProperties);
}

AnimationCurveChannel::AnimationCurveChannel()
{
    m_objectKind = SEQK_CHANNEL;
    Register(this, &s_channelPrototype, "AnimationCurveChannel", "AnimationCurveChannelPrototype", kChannelProperties);
}

AnimationCurveChannel::~AnimationCurveChannel()
{
    MemMgr_Free(m_name);
    ReleaseAll(this, m_points);
}

// Reports the points to the collector, so that those reachable through the channel alone stay
// alive. When the base call returns false, the points are not visited.
bool AnimationCurveChannel::Mark(uint32_t* bits, int32_t bitCount)
{
    if (!SequenceObjectBase::Mark(bits, bitCount)) return false;
    for (SequenceObjectBase* p : m_points)
        GC_RememberObject(p, false);
    return true;
}

// One newer point is enough, since the rebuild covers the whole list. RebuildSamples also raises
// the channel's version to that of its newest point.
void AnimationCurveChannel::Refresh()
{
    for (SequenceObjectBase* p : m_points)
        if (p && p->ChangedSince(m_changeVersion))
        {
            RebuildSamples();
            return;
        }
}

AnimationCurve::AnimationCurve()
{
    m_objectKind = SEQK_CURVE;
    Register(this, &s_curvePrototype, "AnimationCurve", "AnimationCurvePrototype", kCurveProperties);
}

AnimationCurve::~AnimationCurve()
{
    // The table never refers to a freed curve.
    g_AnimCurveManager.Forget(this);
    MemMgr_Free(m_name);
    ReleaseAll(this, m_channels);
}

bool AnimationCurve::Mark(uint32_t* bits, int32_t bitCount)
{
    if (!SequenceObjectBase::Mark(bits, bitCount)) return false;
    for (SequenceObjectBase* c : m_channels)
        GC_RememberObject(c, false);
    return true;
}

// Carries the newest channel version up to the curve: a curve at version 5 with channels at 7 and
// 9 ends at 9. The version is never lowered.
void AnimationCurve::Refresh()
{
    for (SequenceObjectBase* c : m_channels)
        if (c && c->ChangedSince(m_changeVersion)) m_changeVersion = std::max(m_changeVersion, c->m_changeVersion);
}

// =============================================================================
// [SECTION] samples
// =============================================================================

namespace
{
// The Catmull-Rom work list, kept between rebuilds (never shrunk).
std::vector<CurveSample> s_work;

// The iterations a channel of n points samples with, perIteration samples each:
// the stored count bounded, and fewer when the list would pass its bound.
int32_t UsableIterations(int32_t iterations, size_t n, int32_t perIteration)
{
    // Both callers return early below 2 points, so the divisor further down is at least 1. The
    // product is taken in 64 bits because a large point count times the iterations could overflow
    // 32. For 11 points at 2 samples per iteration, each iteration costs 20 samples. A positive
    // count never falls below 1, while zero or less passes through and makes the callers' sampling
    // loops add nothing.
    if (iterations > ANIMCURVE_MAX_ITERATIONS) iterations = ANIMCURVE_MAX_ITERATIONS;
    const int64_t perIterationSamples = (int64_t)(n - 1) * perIteration;
    if (iterations > 0 && perIterationSamples * iterations > ANIMCURVE_MAX_SAMPLES)
        iterations = (int32_t)std::max<int64_t>(1, ANIMCURVE_MAX_SAMPLES / perIterationSamples);
    return iterations;
}

// When lo is above hi, the result is hi, because the upper bound is applied last.
float Limit(float v, float lo, float hi)
{
    return std::min(std::max(v, lo), hi);
}

// Samples a centripetal Catmull-Rom spline through the points. Values are first scaled by their
// range so that large values do not swamp the x distances that set the knot spacing, and are
// scaled back when stored. With fewer than 2 points the sample list stays empty.
void CatmullRom(AnimationCurveChannel& ch)
{
    const size_t n = ch.m_points.size();
    if (n < 2)
    {
        g_ConsoleOutput.Output("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required\n");
        return;
    }
    float lo = ch.Point(0)->m_value, hi = lo;
    for (size_t k = 0; k < n; ++k)
    {
        lo = std::min(lo, ch.Point(k)->m_value);
        hi = std::max(hi, ch.Point(k)->m_value);
    }
    // The floor of 1 avoids dividing by zero on a flat curve, and leaves small ranges shifted but
    // not stretched. For values from 10 to 30 the range is 20, so 15 becomes 0.25 and returns as
    // 10 + 20 * 0.25 = 15.
    const float range = std::max(hi - lo, 1.0f);
    if (s_work.size() < n + 2) s_work.resize(n + 2);
    for (size_t k = 0; k < n; ++k)
        s_work[k + 1] = {ch.Point(k)->m_posx, (ch.Point(k)->m_value - lo) / range};
    // The points sit at 1 to n, and the two ends are doubled so that the first and last segments
    // also have an outer neighbour. The list may be longer than n + 2 from an earlier channel; the
    // highest index read is n + 1.
    s_work[0] = s_work[1];
    s_work[n + 1] = s_work[n];
    const int32_t iterations = UsableIterations(ch.m_iterations, n, 1);
    for (size_t s = 0; s + 1 < n; ++s)
    {
        const CurveSample P0 = s_work[s], P1 = s_work[s + 1], P2 = s_work[s + 2], P3 = s_work[s + 3];
        auto squared = [](CurveSample a, CurveSample b)
        {
            const float dx = b.x - a.x, dy = b.y - a.y;
            const float d = dx * dx + dy * dy;
            return d == 0.0f ? 0.0001f : d;
        };
        const float d01 = squared(P0, P1), d12 = squared(P1, P2), d23 = squared(P2, P3);
        // The fourth root of the squared distance is the square root of the distance: a squared
        // distance of 16 gives an interval of 2. The first knot is at 0, so t1, t2 and t3 are
        // running sums.
        const double t1 = std::sqrt(std::sqrt((double)d01));
        const double t2 = t1 + std::sqrt(std::sqrt((double)d12));
        const double t3 = t2 + std::sqrt(std::sqrt((double)d23));
        float prev = P1.x;
        for (int32_t j = 0; j < iterations; ++j)
        {
            // Runs from t1 up to but not including t2. With 4 iterations the samples lie at 0,
            // 1/4, 1/2 and 3/4 of the segment; its end is the next segment's first sample, or the
            // final one added after the loop.
            const double t = t1 + j * ((t2 - t1) / iterations);
            auto mix = [](double wa, float a, double wb, float b) { return (float)(wa * a + wb * b); };
            CurveSample A1, A2, A3, B1, B2, C;
            // Repeated linear blends: three between neighbouring points, two between those
            // results, then one. At t = t1 the weights reduce A1, A2, B1 and C to P1, so the curve
            // passes through its points.
            A1.x = mix((t1 - t) / t1, P0.x, t / t1, P1.x);
            A1.y = mix((t1 - t) / t1, P0.y, t / t1, P1.y);
            A2.x = mix((t2 - t) / (t2 - t1), P1.x, (t - t1) / (t2 - t1), P2.x);
            A2.y = mix((t2 - t) / (t2 - t1), P1.y, (t - t1) / (t2 - t1), P2.y);
            A3.x = mix((t3 - t) / (t3 - t2), P2.x, (t - t2) / (t3 - t2), P3.x);
            A3.y = mix((t3 - t) / (t3 - t2), P2.y, (t - t2) / (t3 - t2), P3.y);
            B1.x = mix((t2 - t) / t2, A1.x, t / t2, A2.x);
            B1.y = mix((t2 - t) / t2, A1.y, t / t2, A2.y);
            B2.x = mix((t3 - t) / (t3 - t1), A2.x, (t - t1) / (t3 - t1), A3.x);
            B2.y = mix((t3 - t) / (t3 - t1), A2.y, (t - t1) / (t3 - t1), A3.y);
            C.x = mix((t2 - t) / (t2 - t1), B1.x, (t - t1) / (t2 - t1), B2.x);
            C.y = mix((t2 - t) / (t2 - t1), B1.y, (t - t1) / (t2 - t1), B2.y);
            // Keeps x from running backwards or past the segment's end, since the spline can
            // overshoot. Evaluate's binary search needs the samples in ascending x, which also
            // takes points in ascending posx.
            const float x = Limit(C.x, prev, P2.x);
            prev = x;
            ch.m_samples.push_back({x, lo + range * C.y});
        }
    }
    // Taken straight from the point, so the end value has not gone through the scaling and back.
    ch.m_samples.push_back({ch.Point(n - 1)->m_posx, ch.Point(n - 1)->m_value});
}

void Bezier(AnimationCurveChannel& ch)
{
    const size_t n = ch.m_points.size();
    if (n < 2)
    {
        g_ConsoleOutput.Output("Cannot evaluate bezier animation curve, a minimum of 2 points is required\n");
        return;
    }
    // Each iteration stands for two steps, hence the 2 passed to the limit: 8 iterations give 16
    // samples per segment. With a count of zero or less the inner loop never runs, so the division
    // by steps is not reached.
    const int32_t steps = 2 * UsableIterations(ch.m_iterations, n, 2);
    for (size_t k = 0; k + 1 < n; ++k)
    {
        const CurvePoint& p = *ch.Point(k);
        const CurvePoint& q = *ch.Point(k + 1);
        const float p0x = p.m_posx, p0y = p.m_value, p1x = q.m_posx, p1y = q.m_value;
        // The handles are offsets from their own points: the outgoing one of p and the incoming
        // one of q. A point at 0.2 with m_outX 0.1 has its control point at 0.3.
        const float c0x = p0x + p.m_outX, c0y = p0y + p.m_outY, c1x = p1x + q.m_inX, c1y = p1y + q.m_inY;
        for (int32_t i = 0; i < steps; ++i)
        {
            const float t = (float)i * (1.0f / (float)steps);
            const float u = 1.0f - t;
            // The cubic Bernstein weights, which add up to 1. At i = 0 the sample is p itself; t
            // never reaches 1, so shared points are not stored twice.
            const float a = u * u * u, b = 3.0f * u * u * t, c = 3.0f * u * t * t, d = t * t * t;
            ch.m_samples.push_back({a * p0x + b * c0x + c * c1x + d * p1x, a * p0y + b * c0y + c * c1y + d * p1y});
        }
    }
    ch.m_samples.push_back({ch.Point(n - 1)->m_posx, ch.Point(n - 1)->m_value});
}
} // namespace

// Limits the count from above only; zero and negative values are kept. It runs on property writes
// and for channels read from data, so an excessive count is reported where it enters.
void AnimationCurveChannel::BoundIterations()
{
    if (m_iterations <= ANIMCURVE_MAX_ITERATIONS) return;
    g_ConsoleOutput.Output("Animation curve channel iterations %d is more than a channel uses, %d taken\n",
                           (int)m_iterations, (int)ANIMCURVE_MAX_ITERATIONS);
    m_iterations = ANIMCURVE_MAX_ITERATIONS;
}

// Any type other than 1 or 2 stores the points unchanged, which Evaluate then joins with straight
// lines. Afterwards the channel's version is at least that of its newest point.
void AnimationCurveChannel::RebuildSamples()
{
    m_samples.clear();
    switch (m_type)
    {
    case 1: CatmullRom(*this); break;
    case 2: Bezier(*this); break;
    default:
        for (size_t i = 0; i < m_points.size(); ++i)
            m_samples.push_back({Point(i)->m_posx, Point(i)->m_value});
        break;
    }
    for (SequenceObjectBase* p : m_points)
        m_changeVersion = std::max(m_changeVersion, p->m_changeVersion);
}

void AnimationCurveChannel::EnsureSamples()
{
    // An empty list means the samples have not been built or were dropped. Taking the current
    // global version afterwards keeps points that were stamped before the build from counting as
    // changed.
    if (m_samples.empty())
    {
        RebuildSamples();
        m_changeVersion = Sequence_GetVersion();
        return;
    }
    // m_refreshStamp holds the global version at the last scan of the points. Until that version
    // moves on, repeated evaluations skip the scan.
    if (m_refreshStamp >= Sequence_GetVersion()) return;
    for (SequenceObjectBase* p : m_points)
        if (p && p->ChangedSince(m_changeVersion))
        {
            m_refreshStamp = Sequence_GetVersion();
            RebuildSamples();
            m_changeVersion = Sequence_GetVersion();
            return;
        }
    m_refreshStamp = Sequence_GetVersion();
}

// =============================================================================
// [SECTION] evaluation
// =============================================================================

float AnimationCurveChannel::Evaluate(float x)
{
    // Finds the segment around x by binary search and interpolates linearly inside it. An empty
    // list gives 0 and a single sample gives its own value.
    EnsureSamples();
    const int32_t n = (int32_t)m_samples.size();
    // Fewer than two samples: no segment to search.
    if (n == 0) return 0.0f;
    if (n == 1) return m_samples[0].y;
    if (x < 0.0f) x = 0.0f;
    if (x > 1.0f) x = 1.0f;
    int32_t hi = n - 1, lo = 0, mid = hi >> 1;
    int32_t index = mid;
    // Keeps lo below hi, so index + 1 is always a valid sample. With samples at 0, 0.25, 0.5 and 1
    // and x = 0.3, mid goes 1, 2, 1 and the search stops at index 1, where t is 0.05 / 0.25 = 0.2.
    // Two samples need no search: index is already 0.
    if (n - 1 >= 2)
    {
        while (mid != lo)
        {
            if (m_samples[(size_t)mid].x > x)
                hi = mid;
            else
                lo = mid;
            mid = (lo + hi) >> 1;
        }
        index = lo;
    }
    const CurveSample a = m_samples[(size_t)index], b = m_samples[(size_t)index + 1];
    // Two samples at the same x would divide by zero; the first one's value is taken.
    if (b.x == a.x) return a.y;
    const float t = (x - a.x) / (b.x - a.x);
    return a.y + (b.y - a.y) * t;
}

// =============================================================================
// [SECTION] readers
// =============================================================================

namespace
{
// An owned copy of the text at an archive offset (null for 0 or one that leaves
// the archive).
char* CopyText(const uint8_t* base, uint32_t size, uint32_t offset)
{
    // The length is stored in the 4 bytes before the text, so offsets below 4, including 0, cannot
    // be texts.
    if (offset < 4 || offset >= size) return nullptr;
    const uint32_t length = Words_ReadU32(base + offset - 4);
    // One byte must remain after the text. In 100 bytes, a text at offset 90 may be at most 9
    // long. The limit also keeps length + 1 from wrapping.
    if (length >= size - offset) return nullptr;
    char* text = (char*)MemMgr_Alloc(length + 1);
    if (!text) return nullptr;
    memcpy(text, base + offset, length);
    text[length] = 0;
    return text;
}

// Reads H (at p) and the channel records after it into curve; false when the data
// end first.
bool ReadChannels(AnimationCurve* curve, const uint8_t*& p, const uint8_t* end, const uint8_t* base, uint32_t size)
{
    // A channel is a 16-byte header (name offset, type, iterations, point count) followed by
    // 24-byte points. On failure the channels read so far stay attached to the curve, and both
    // callers delete it. The caller must also keep the curve rooted, because objects are allocated
    // on the way.
    if (end - p < 4) return false;
    const int32_t h = (int32_t)Words_ReadU32(p);
    p += 4;
    curve->MarkChanged();
    for (int32_t c = 0; c < h; ++c)
    {
        if (end - p < 16) return false;
        const int32_t q = (int32_t)Words_ReadU32(p + 12);
        // Dividing the bytes left avoids an overflow that multiplying a huge count could cause.
        // With 64 bytes left, (64 - 16) / 24 allows 2 points. A negative count reads as no points.
        if (q > 0 && (end - p - 16) / 24 < q) return false;
        AnimationCurveChannel* ch = new AnimationCurveChannel();
        if (!ch) return false;
        // Attached before its points are made, so the channel is reachable through the rooted
        // curve if an allocation starts a collection, and goes with the curve if reading stops
        // halfway.
        curve->m_channels.push_back(ch);
        ch->m_name = CopyText(base, size, Words_ReadU32(p));
        ch->m_type = (int32_t)Words_ReadU32(p + 4);
        ch->m_iterations = (int32_t)Words_ReadU32(p + 8);
        ch->BoundIterations();
        ch->MarkChanged();
        p += 16;
        for (int32_t i = 0; i < q; ++i, p += 24)
        {
            CurvePoint* pt = new CurvePoint();
            if (!pt) return false;
            float v[6];
            for (int32_t k = 0; k < 6; ++k)
                v[k] = Words_ReadF32(p + 4 * k);
            // File order is position, value, incoming handle, outgoing handle; Bezier reads the
            // handles as offsets.
            pt->m_posx = v[0];
            pt->m_value = v[1];
            pt->m_inX = v[2];
            pt->m_inY = v[3];
            pt->m_outX = v[4];
            pt->m_outY = v[5];
            pt->MarkChanged();
            ch->m_points.push_back(pt);
            GC_WriteBarrier(ch, pt);
        }
        GC_WriteBarrier(curve, ch);
    }
    return true;
}
} // namespace

namespace
{
bool LoadArchiveCurves(const uint8_t* chunk, uint32_t chunkSize, const uint8_t* base, uint32_t size)
{
    AnimCurve_FreeAll();
    // An empty chunk is a valid archive without curves; 1 to 7 bytes cannot hold the header and
    // fail. The count is at byte 4 and the offsets start at byte 8.
    if (chunkSize < 8) return chunkSize == 0;
    const uint32_t n = Words_ReadU32(chunk + 4);
    if (n > (chunkSize - 8) / 4) return false;
    AnimationCurveManager& m = g_AnimCurveManager;
    if (n > 0)
    {
        m.m_curves = (AnimationCurve**)MemMgr_Alloc(sizeof(AnimationCurve*) * n);
        if (!m.m_curves) return false;
        // Slots are nulled first because a zero offset leaves its slot empty, and a later failure
        // frees the table while it is partly filled.
        for (uint32_t i = 0; i < n; ++i)
            m.m_curves[i] = nullptr;
    }
    m.m_slotCount = m.m_usedCount = (int32_t)n;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t at = Words_ReadU32(chunk + 8 + 4 * i);
        if (at == 0) continue;
        // The record needs 12 bytes: the name's offset, a word that is skipped, and the channel
        // count at byte 8, where ReadChannels starts.
        if (at >= size || size - at < 12)
        {
            AnimCurve_FreeAll();
            return false;
        }
        AnimationCurve* curve = new AnimationCurve();
        if (!curve)
        {
            AnimCurve_FreeAll();
            return false;
        }
        curve->m_name = CopyText(base, size, Words_ReadU32(base + at));
        const uint8_t* p = base + at + 8;
        bool read;
        {
            // Held while its children are made: nothing refers to it yet.
            GCTempRoot held(curve);
            read = ReadChannels(curve, p, base + size, base, size);
        }
        if (!read)
        {
            // The curve is not in the table yet, so freeing the table would not reach it.
            delete curve;
            AnimCurve_FreeAll();
            return false;
        }
        m.m_curves[i] = curve;
        curve->m_index = (int32_t)i;
        curve->m_fromArchive = 1;
        if (g_GCActive) GC_AddRoot(curve);
    }
    g_AnimCurveArchiveCount = (int32_t)n;
    return true;
}
} // namespace

bool AnimCurve_Load(const uint8_t* chunk, uint32_t chunkSize, const uint8_t* base, uint32_t size)
{
    // Curves made before the chunk (embedded curves of the sprites' own sequences,
    // read with the sprites) belong to their tracks: they move up past the archive's
    // slots instead of going with the table.
    AnimationCurveManager& m = g_AnimCurveManager;
    std::vector<AnimationCurve*> kept;
    for (int32_t i = 0; i < m.m_slotCount; ++i)
        if (m.m_curves[i])
        {
            kept.push_back(m.m_curves[i]);
            // Emptying the slot keeps the table's clearing in LoadArchiveCurves from reaching this
            // curve.
            m.m_curves[i] = nullptr;
        }
    const bool ok = LoadArchiveCurves(chunk, chunkSize, base, size);
    if (kept.empty()) return ok;
    const size_t slots = (size_t)m.m_slotCount + kept.size();
    auto** grown = (AnimationCurve**)MemMgr_ReAlloc(m.m_curves, sizeof(AnimationCurve*) * slots);
    if (!grown)
    {
        // Without room they leave the table; their tracks still own them.
        for (AnimationCurve* c : kept)
            c->m_index = -1;
        return false;
    }
    m.m_curves = grown;
    // Appended even when the archive's curves failed to load. If the archive fills 5 slots, two
    // kept curves get indices 5 and 6, so an index taken before the load no longer holds; m_index
    // is updated to match.
    for (AnimationCurve* c : kept)
    {
        c->m_index = m.m_slotCount;
        m.m_curves[m.m_slotCount++] = c;
        ++m.m_usedCount;
    }
    return ok;
}

// Reads one embedded curve: a word that is skipped, then the channel count and the channels. The
// caller's cursor moves only on success, so after a null result it still points at the curve's
// start. registerCurve chooses between a curve made by the manager and a free-standing one.
AnimationCurve* Sequence_LoadCurve(const uint8_t** cursor, const uint8_t* end, const uint8_t* base, uint32_t size,
                                   bool registerCurve)
{
    const uint8_t* p = *cursor;
    if (end - p < 8) return nullptr;
    AnimationCurve* curve = registerCurve ? g_AnimCurveManager.CreateCurve() : new AnimationCurve();
    if (!curve) return nullptr;
    p += 4;
    bool read;
    {
        GCTempRoot held(curve);
        read = ReadChannels(curve, p, end, base, size);
    }
    if (!read)
    {
        // A registered curve has its root removed before the delete, so the collector is not left
        // with a pointer to freed memory. The destructor itself takes the curve out of the
        // manager's table.
        if (registerCurve && g_GCActive) GC_RemoveRoot(curve);
        delete curve;
        return nullptr;
    }
    // A registered curve belongs to its track, which deletes it: scripts may not.
    if (registerCurve) curve->m_fromArchive = 1;
    *cursor = p;
    return curve;
}
