// Animation curves: a curve is named channels, a channel an ordered list of
// points with an interpolation type (0 linear, 1 centripetal Catmull-Rom, 2 cubic
// Bezier; any other type evaluates as linear). Evaluation reads the channel's
// sample list, built lazily and rebuilt when a point changed since the channel's
// change version (a change of the channel's name alone rebuilds nothing); the
// spline arithmetic keeps the precisions it was written with (double steps
// rounded to float for Catmull-Rom, float for Bezier).
//
// A channel with fewer than two samples evaluates to 0 (no sample) or to its one
// sample's value.
//
// The ACRV chunk: a word not read, the slot count N, N record offsets (0: an empty
// slot). A record: name, a word not read, channel count H, then H channel records
// one after the other: name, type, iterations, point count Q and Q points of six
// f32 (x, value, in-handle x and y, out-handle x and y). The embedded record of a
// track or keyframe: a word not read, H, the channel records. Counts and offsets
// are checked against the archive; a negative count reads nothing at its level.
//
// Iterations are bounded where they are set (a script's property, the archive):
// above ANIMCURVE_MAX_ITERATIONS a channel keeps that many, with a console line.
// A channel's sample list is bounded too: a channel of so many points that its
// iterations would pass ANIMCURVE_MAX_SAMPLES takes fewer per segment (one at
// least).
#pragma once
#include "Files/Sequence/Sequence_Object.h"

#include <cstdint>
#include <vector>

inline constexpr int32_t ANIMCURVE_MAX_ITERATIONS = 1024;
inline constexpr int64_t ANIMCURVE_MAX_SAMPLES = 1 << 20;

class CurvePoint : public SequenceObjectBase
{
  public:
    CurvePoint();
    float m_posx = 0, m_value = 0;
    float m_inX = 0, m_inY = 0, m_outX = 0, m_outY = 0;
};

struct CurveSample
{
    float x, y;
};

class AnimationCurveChannel : public SequenceObjectBase
{
  public:
    AnimationCurveChannel();
    ~AnimationCurveChannel() override;
    bool Mark(uint32_t* bits, int32_t bitCount) override;
    void Refresh() override;

    float Evaluate(float x);
    void EnsureSamples();
    void RebuildSamples();
    void DropSamples() { m_samples.clear(); }
    // Sets iterations above the bound to the bound, and says so.
    void BoundIterations();
    CurvePoint* Point(size_t i) const { return static_cast<CurvePoint*>(m_points[i]); }

    char* m_name = nullptr; // owned
    int32_t m_type = 0;
    int32_t m_iterations = 16;
    SequenceObjectList m_points;
    std::vector<CurveSample> m_samples;
};

class AnimationCurve : public SequenceObjectBase
{
  public:
    AnimationCurve();
    ~AnimationCurve() override;
    bool Mark(uint32_t* bits, int32_t bitCount) override;
    void Refresh() override;
    AnimationCurveChannel* Channel(size_t i) const { return static_cast<AnimationCurveChannel*>(m_channels[i]); }

    int32_t m_index = -1;
    char* m_name = nullptr; // owned
    SequenceObjectList m_channels;
    uint8_t m_fromArchive = 0;
};

// Reads the ACRV chunk into the curve table; false (none of its curves kept) when a
// count or an offset leaves the archive. Curves already in the table (those the
// tracks of sprites' own sequences embed) move to the slots after the chunk's.
bool AnimCurve_Load(const uint8_t* chunk, uint32_t chunkSize, const uint8_t* base, uint32_t size);
// Reads an embedded curve record at *cursor (before end) and moves the cursor past
// it; with registerCurve the curve takes a slot of the curve table. Null when the
// record leaves the data.
AnimationCurve* Sequence_LoadCurve(const uint8_t** cursor, const uint8_t* end, const uint8_t* base, uint32_t size,
                                   bool registerCurve);
