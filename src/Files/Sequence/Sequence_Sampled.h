// Parameter tracks: real, colour and audio-effect tracks turn their keyframes
// (plain values or animation curves) into one sample list per channel and answer a
// channel's value at a head position from it.
//
// Lists are built on a channel's first evaluation and rebuilt only when the
// keyframe store (reached through the link chain) reports a change since the
// track's change version; between changes an evaluation is a version check and a
// binary search. Interpolation 0 holds each sample's value until the next one; any
// other value interpolates linearly. A colour track has four channels (0 alpha,
// 1 red, 2 green, 3 blue, each in [0, 1]) packed into a colour word with red in the
// low byte.
#pragma once
#include "Files/Sequence/AnimCurve_Main.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Track.h"

#include <cstdint>
#include <vector>

class SequenceSampledTrack : public SequenceTrack
{
  public:
    SequenceSampledTrack(int32_t trackType, int32_t dataKind) : SequenceTrack(trackType, dataKind) {}
    virtual bool EvaluateChannel(int32_t channel, void* out, float position, float length);
    virtual bool Evaluate(int32_t channel, void* out, float position, float length);
    virtual void BuildChannelSamples(int32_t channel, float length);
    virtual bool KeyframesChangedSince(int32_t version);
    virtual int32_t GetKeyframesVersion();

    // The list of a channel, or null when it was never built.
    const std::vector<CurveSample>* Samples(int32_t channel) const;
    int32_t m_interpolation = 0;
    // Per channel slot: -1 never built, else the list's size.
    std::vector<int32_t> m_sampleCounts;
    std::vector<std::vector<CurveSample>> m_samples;
    int32_t m_rebuilds = 0; // lists built, for callers that check nothing is rebuilt

  protected:
    // Rebuilds the lists when the keyframes changed; the list of channel c.
    const std::vector<CurveSample>& CurrentSamples(int32_t channel, float length);
    // The hold and curve rules of the real and audio-effect tracks, or the colour's.
    void BuildSamples(int32_t channel, float length, bool colour);
    bool Guarded();
};

class SequenceRealTrack : public SequenceSampledTrack
{
  public:
    SequenceRealTrack() : SequenceSampledTrack(SEQTRACK_REAL, SKK_REAL) {}
    // The area under the channel between from and to (the lists as they are).
    static bool IntegrateChannel(SequenceRealTrack* track, int32_t channel, float* out, float from, float to);
};

class SequenceColourTrack : public SequenceSampledTrack
{
  public:
    SequenceColourTrack() : SequenceSampledTrack(SEQTRACK_COLOUR, SKK_COLOUR) {}
    bool Evaluate(int32_t channel, void* out, float position, float length) override;
    void BuildChannelSamples(int32_t channel, float length) override { BuildSamples(channel, length, true); }
};

class AudioTrack;
class AudioEffectStruct;

// Drives one effect struct on its parent audio track's bus (subType 35 to 45, one
// effect kind each), or the parameters of that bus itself (subType 34). Channel c
// is parameter c, with its default and its integer rule from the effect kind's (or
// the bus's) table.
class SequenceAudioEffectTrack : public SequenceSampledTrack
{
  public:
    SequenceAudioEffectTrack() : SequenceSampledTrack(SEQTRACK_AUDIOEFFECT, SKK_AUDIOEFFECT) {}
    bool Mark(uint32_t* bits, int32_t bitCount) override;
    bool EvaluateChannel(int32_t channel, void* out, float position, float length) override;
    // The effect kind of an effect subType (35 to 45); -1 for any other.
    static int32_t EffectKind(int32_t subType);
    // The effect struct, made on first use of the kind the subType names and
    // pushed onto the parent audio track's bus; null while audio is off. It is the
    // audio structs' (a bus slot may hold it after the track is gone), so the
    // track never deletes it.
    AudioEffectStruct* EnsureEffect(AudioTrack* parent);
    // Every parameter of the parent's bus (subType 34) or of the effect, from
    // channel i of source (the end of the link chain) at the head where it gives a
    // value, written back each evaluation.
    void ApplyBusParameters(AudioTrack* parent, SequenceTrack* source, float head, float length);
    void ApplyEffectParameters(AudioTrack* parent, SequenceTrack* source, float head, float length);
    AudioEffectStruct* m_effect = nullptr;
};
