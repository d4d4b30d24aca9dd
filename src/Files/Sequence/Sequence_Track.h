// Sequence tracks: the base class, one class per track type, modifiers and links.
//
// Every track takes the next id of the track-id counter at construction and is in
// the track-id map until it is destroyed. A link modifier names its source track by
// id; the cached pointer is trusted only while the map still gives that id to the
// same track, and following links stops at a track already visited, so a destroyed
// source or a cycle of links never leads to a freed track or an endless walk.
//
// Children and the top-level tracks of a sequence are kept in list order (index 0
// is the head); the archive reader puts each new one at the head, which reverses
// the record's order.
#pragma once
#include "Files/Sequence/Sequence_Object.h"

#include <cstdint>
#include <vector>

class AnimationCurve;
class AudioBus;
class SequenceKeyframeStore;

enum SequenceTrackType : int32_t
{
    SEQTRACK_GRAPHIC = 1,
    SEQTRACK_AUDIO = 2,
    SEQTRACK_REAL = 3,
    SEQTRACK_COLOUR = 4,
    SEQTRACK_BOOL = 5,
    SEQTRACK_STRING = 6,
    SEQTRACK_SEQUENCE = 7,
    SEQTRACK_CLIPMASK = 8,
    SEQTRACK_CLIPMASK_MASK = 9,
    SEQTRACK_CLIPMASK_SUBJECT = 10,
    SEQTRACK_GROUP = 11,
    SEQTRACK_SPRITEFRAMES = 13,
    SEQTRACK_INSTANCE = 14,
    SEQTRACK_TEXT = 17,
    SEQTRACK_PARTICLE = 18,
    SEQTRACK_AUDIOEFFECT = 19,
};

class SequenceTrack : public SequenceObjectBase
{
  public:
    // A track of the type with its keyframe store when the type has keyframes.
    SequenceTrack(int32_t trackType, int32_t dataKind);
    ~SequenceTrack() override;
    bool Mark(uint32_t* bits, int32_t bitCount) override;
    void ClearWeakRefs() override;

    static SequenceTrack* GetLinkedTrack(SequenceTrack* track);
    static SequenceKeyframeStore* GetKeyframeStore(SequenceTrack* track);
    SequenceKeyframeStore* GetOwnKeyframeStore() const { return m_store; }
    SequenceKeyframeStore** GetKeyframeStoreField() { return m_store ? &m_store : nullptr; }
    // At the head of the child list, or at its end with append; the child leaves
    // the list it was in first.
    void AddChild(SequenceTrack* child, bool append);
    static bool IsVisible(const SequenceTrack* track) { return !track->m_invisible; }
    static bool IsEnabled(const SequenceTrack* track) { return !track->m_disabled; }
    // Setting the state a track already has changes nothing.
    static void SetVisible(SequenceTrack* track, bool visible);
    static void SetEnabled(SequenceTrack* track, bool enabled);
    // The parameter kind from the name (case ignored); 0 for none or an unknown name.
    void UpdateSubType();
    SequenceTrack* Child(size_t i) const { return static_cast<SequenceTrack*>(m_children[i]); }

    int32_t m_trackId;
    const int32_t m_trackType;
    char* m_name = nullptr; // owned
    int32_t m_subType = 0;
    int32_t m_traits = 0;
    uint8_t m_creationOnly = 0;
    std::vector<AnimationCurve*> m_curves;  // each also in the curve table
    SequenceObjectBase* m_parent = nullptr; // a Sequence or a SequenceTrack
    SequenceObjectList m_children;
    // The modifier map: present once the record listed a modifier.
    bool m_hasModifiers = false;
    bool m_invisible = false, m_disabled = false;
    bool m_hasLink = false;
    uint32_t m_linkedId = 0;
    SequenceTrack* m_linkedCache = nullptr;
    SequenceKeyframeStore* m_store = nullptr;

  private:
    void ForgetCurves();
};

// An audio track routes its sounds through its own bus, whose slots hold the
// effects of its audio-effect children: the first such child in list order takes
// slot 7, the next 6, and so on; a child without an effect takes no slot. The bus
// is made by the first operation that needs it (none while audio is off).
class AudioTrack : public SequenceTrack
{
  public:
    AudioTrack();
    ~AudioTrack() override;
    bool Mark(uint32_t* bits, int32_t bitCount) override;
    // Into the highest free slot; a full bus is a runtime error that changes nothing.
    static void PushEffect(AudioTrack* track, CScriptObject* effect);
    // The slots hold exactly the children's effects; a ninth is a runtime error
    // that stops the operation with what was set so far.
    static void AssignEffects(AudioTrack* track);
    // Makes the bus when there is none; false while audio is off.
    bool EnsureBus();
    AudioBus* m_bus = nullptr;
};

// The track class of a type (type names compared from their third character, in the
// loader's order); null for a name that names none, or a name shorter than two
// characters.
SequenceTrack* SequenceTrack_CreateByTypeName(const char* typeName);
SequenceTrack* SequenceTrack_Create(int32_t trackType);
// The parameter kind a track name gives (case ignored), 0 for none.
int32_t SequenceTrack_SubTypeOfName(const char* name);
// The child list of a sequence or a track; null for anything else.
SequenceObjectList* SequenceTrack_ListOf(SequenceObjectBase* parent);
// Takes the track out of its parent's list (parent and sibling links cleared); a
// parent that is neither a sequence nor a track is a runtime error and false.
bool SequenceTrack_Detach(SequenceTrack* track);
// Puts track in place of the element at position of parent's list (nothing for a
// negative position, no track or a shorter list); the displaced track is left with
// no parent and is not destroyed.
void SequenceTrack_Replace(SequenceObjectBase* parent, SequenceTrack* track, int32_t position);
// Whether holding child would make parent its own descendant (child is parent or
// one of parent's ancestors).
bool SequenceTrack_WouldCycle(SequenceObjectBase* parent, const SequenceTrack* child);
// The keyframe-data kind of a track type; -1 for the types without keyframes.
int32_t SequenceTrack_DataKind(int32_t trackType);
void SequenceTrack_ResetPrototypes();
