// Keyframe data, keyframes and keyframe stores.
//
// A store holds its keyframes sorted by key with unique keys: insertion refuses a
// key already present (the caller keeps the channel map it offered) and places a
// new key after every smaller one. A keyframe holds a channel map from channel
// number to one data object of the store's kind; a later entry for a channel
// replaces the earlier one. The map keeps insertion order, which is the order its
// data are refreshed and marked in.
//
// Ownership: a store owns its keyframes, a keyframe its data objects, data their
// texts and their embedded curves; each deletes what it owns unless the collector
// owns lifetimes (SequenceObjectBase::OwnsChildren). Indices a data object holds
// (sprite, object, sound, font, curve, sequence) are stored as read and checked
// where they are used.
//
// Change propagation: a keyframe takes the newest version of its data (real and
// audio-effect keyframes: of the curve-table curves their data name by index,
// nothing else), a store the newest of its keyframes, so one ChangedSince on a
// store tells a track whether anything under it moved.
#pragma once
#include "Files/Sequence/Sequence_Object.h"

#include <cstdint>
#include <utility>
#include <vector>

class AnimationCurve;

// The data kinds, one per store and keyframe class.
enum SequenceKeyframeKind : int32_t
{
    SKK_GRAPHIC,
    SKK_INSTANCE,
    SKK_PARTICLE,
    SKK_SEQUENCE,
    SKK_AUDIO,
    SKK_TEXT,
    SKK_BOOL,
    SKK_STRING,
    SKK_COLOUR,
    SKK_REAL,
    SKK_AUDIOEFFECT,
    SKK_SPRITEFRAMES,
    SKK_MESSAGEEVENT,
    SKK_MOMENT,
    SKK_COUNT
};

// ---- keyframe data ------------------------------------------------------------------------
class SequenceKeyframeData : public SequenceObjectBase
{
  public:
    explicit SequenceKeyframeData(int32_t dataKind);
    const int32_t m_dataKind;
    int32_t m_channel = -1;
};

class SequenceGraphicKeyframeData : public SequenceKeyframeData
{
  public:
    SequenceGraphicKeyframeData();
    int32_t m_spriteIndex = -1;
};
class SequenceInstanceKeyframeData : public SequenceKeyframeData
{
  public:
    SequenceInstanceKeyframeData();
    int32_t m_objectIndex = -1;
};
class SequenceParticleKeyframeData : public SequenceKeyframeData
{
  public:
    SequenceParticleKeyframeData();
    int32_t m_particleSystemIndex = -1;
};
class SequenceSequenceKeyframeData : public SequenceKeyframeData
{
  public:
    SequenceSequenceKeyframeData();
    bool Mark(uint32_t* bits, int32_t bitCount) override;
    int32_t m_sequenceIndex = -1;
};
class SequenceAudioKeyframeData : public SequenceKeyframeData
{
  public:
    SequenceAudioKeyframeData();
    int32_t m_soundIndex = -1, m_emitterIndex = -1, m_playbackMode = 0;
};
class SequenceTextKeyframeData : public SequenceKeyframeData
{
  public:
    SequenceTextKeyframeData();
    ~SequenceTextKeyframeData() override;
    char* m_text = nullptr; // owned
    uint8_t m_wrap = 0;
    int32_t m_wrapMode = 0;
    int32_t m_alignment = 0; // horizontal in the low 8 bits, vertical above
    int32_t m_origin = 0;
    int32_t m_fontIndex = -1;
};
class SequenceBoolKeyframeData : public SequenceKeyframeData
{
  public:
    SequenceBoolKeyframeData();
    uint8_t m_value = 0;
};
class SequenceStringKeyframeData : public SequenceKeyframeData
{
  public:
    SequenceStringKeyframeData();
    ~SequenceStringKeyframeData() override;
    char* m_value = nullptr; // owned
};

// The colour, real and audio-effect data: a value and a curve that is the embedded
// one when the flag is set, else the curve table's at the index, else none.
class SequenceCurvedKeyframeData : public SequenceKeyframeData
{
  public:
    explicit SequenceCurvedKeyframeData(int32_t dataKind) : SequenceKeyframeData(dataKind) {}
    ~SequenceCurvedKeyframeData() override;
    bool Mark(uint32_t* bits, int32_t bitCount) override;
    // The curve this keyframe follows, or null.
    AnimationCurve* Curve() const;
    uint32_t m_curveEmbedded = 0;
    int32_t m_curveIndex = -1;
    AnimationCurve* m_embeddedCurve = nullptr; // owned, not in the curve table
};
class SequenceColourKeyframeData : public SequenceCurvedKeyframeData
{
  public:
    SequenceColourKeyframeData();
    uint32_t m_colour = 0xFFFFFFFFu; // red in the low byte
};
class SequenceRealKeyframeData : public SequenceCurvedKeyframeData
{
  public:
    SequenceRealKeyframeData();
    float m_value = 0;
};
class SequenceAudioEffectKeyframeData : public SequenceCurvedKeyframeData
{
  public:
    SequenceAudioEffectKeyframeData();
    float m_value = 0;
};
class SequenceSpriteFramesKeyframeData : public SequenceKeyframeData
{
  public:
    SequenceSpriteFramesKeyframeData();
    int32_t m_imageIndex = 0;
};
class SequenceMessageEventKeyframeData : public SequenceKeyframeData
{
  public:
    SequenceMessageEventKeyframeData();
    ~SequenceMessageEventKeyframeData() override;
    int32_t m_messageCount = 0;
    char** m_messages = nullptr; // owned array of owned texts (entries may be null)
};
class SequenceMomentKeyframeData : public SequenceKeyframeData
{
  public:
    SequenceMomentKeyframeData();
    ~SequenceMomentKeyframeData() override;
    char* m_functionName = nullptr; // owned; only until Sequence_Prepare
};

// A new data object of the kind (the constructor's defaults); null for none.
SequenceKeyframeData* SequenceKeyframeData_Create(int32_t dataKind);
const char* SequenceKeyframeData_ClassName(int32_t dataKind);
void SequenceKeyframe_ResetPrototypes();

// ---- keyframes ----------------------------------------------------------------------------
class SequenceChannelMap
{
  public:
    // Stores data under its channel; the data it replaces is returned (or null).
    SequenceKeyframeData* Set(int32_t channel, SequenceKeyframeData* data);
    SequenceKeyframeData* Find(int32_t channel) const;
    // Deletes every data object (see ownership) and empties the map.
    void Release(bool owns);
    std::vector<std::pair<int32_t, SequenceKeyframeData*>> m_entries;
};

class SequenceKeyframe : public SequenceObjectBase
{
  public:
    explicit SequenceKeyframe(int32_t dataKind);
    ~SequenceKeyframe() override;
    bool Mark(uint32_t* bits, int32_t bitCount) override;
    void Refresh() override;

    const int32_t m_dataKind;
    float m_key = 0, m_length = 0;
    uint8_t m_stretch = 0, m_disabled = 0;
    SequenceChannelMap m_channels;
};

class SequenceKeyframeStore : public SequenceObjectBase
{
  public:
    explicit SequenceKeyframeStore(int32_t dataKind);
    ~SequenceKeyframeStore() override;
    bool Mark(uint32_t* bits, int32_t bitCount) override;
    void Refresh() override;

    // Inserts a keyframe that adopts channels (emptied on success); false, and the
    // map left with the caller, when the key is already present.
    bool AddKeyframe(bool stretch, bool disabled, SequenceChannelMap& channels, float key, float length);
    int32_t GetCount() const { return (int32_t)m_keyframes.size(); }
    SequenceKeyframe* Keyframe(int32_t i) const
    {
        return static_cast<SequenceKeyframe*>(m_keyframes[(size_t)i]);
    }

    const int32_t m_dataKind;
    SequenceObjectList m_keyframes;
};
