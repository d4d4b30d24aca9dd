// The sequence module's tables: the sequence table of SequenceManager with the
// track-id map, and the curve table of AnimationCurveManager.
//
// Both tables are arrays whose index is the asset index; empty slots are null and
// lookups are bounded by the slot count. CreateCurve takes the lowest empty slot,
// doubling the table first when every slot is used (1 when it had none). Track ids
// come from a counter that only grows; every track is in the id map from its
// construction to its destruction.
#pragma once
#include "Files/Sequence/Sequence_Object.h"

#include <cstdint>
#include <utility>
#include <vector>

class AnimationCurve;

class SequenceKeyframeStore;
class SequenceTrack;

// A sequence asset: its record, its broadcast-message and moment keyframes, its
// top-level tracks (index 0 is the head) and the event functions its record names.
// Destroyed without the collector it releases its name, tracks and stores.
class Sequence : public SequenceObjectBase
{
  public:
    Sequence();
    ~Sequence() override;
    bool Mark(uint32_t* bits, int32_t bitCount) override;
    // At the head of the top-level list, or at its end with append.
    void AddTrack(SequenceTrack* track, bool append);
    SequenceTrack* Track(size_t i) const;

    int32_t m_index = -1;
    char* m_name = nullptr;     // owned
    int32_t m_playbackMode = 0; // 0 once, 1 loop, 2 ping-pong
    float m_playbackSpeed = 30.0f;
    int32_t m_speedType = 0; // 0 frames per second, 1 frames per game frame
    float m_length = 0;
    float m_xOrigin = 0, m_yOrigin = 0;
    float m_volume = 1.0f;
    int32_t m_recordWordA = 0;
    float m_recordWordB = 0;
    uint8_t m_fromArchive = 0;
    SequenceKeyframeStore* m_messageEvents = nullptr;
    SequenceKeyframeStore* m_moments = nullptr;
    SequenceObjectList m_tracks;
    int32_t m_namedEventCount = 0;
    // (event index 0..6, function id) in the order read; an index appears once.
    std::vector<std::pair<int32_t, int32_t>> m_eventFunctions;
    // Sequence_GetNaturalSize's kept size: the newest change version of the tree it
    // was measured from (-1: never measured), and per sprite it used the index,
    // width, height and origin.
    int32_t m_sizeVersion = -1;
    float m_sizeWidth = 0, m_sizeHeight = 0;
    std::vector<int32_t> m_sizeSprites;
};

// The members that hold a sequence's event handlers, by event index (7 is set only
// by scripts).
extern const char* const g_SequenceEventMembers[8];

class SequenceInstance;
struct CRoom;
struct SequenceElementFields;
struct SequenceElementPlace;

class SequenceManager
{
  public:
    Sequence* GetSequence(int32_t index) const;
    Sequence* FindSequence(const char* name) const;
    // (Sequence_Construct.cpp) A new empty sequence in the first empty slot, the
    // table doubling when full (1 when empty); rooted while the collector is
    // active; null when none could be made.
    Sequence* CreateSequence();
    bool Contains(const Sequence* sequence) const;
    // Empties the sequence's slot, then unroots it (collector active) or deletes
    // it; one the table does not hold is left alone.
    void DestroySequence(Sequence* sequence);

    // The instance table (Sequence_Instance.cpp): the first empty slot, the table
    // doubling when full; rooted while the collector is active. Null when no
    // instance can be made.
    SequenceInstance* CreateInstance();
    SequenceInstance* GetInstance(int32_t index) const;
    // Releases the instance's game instances, emitters and particle systems, then
    // empties its slot (null does nothing).
    void DestroyInstance(SequenceInstance* instance);
    // Every instance goes (game end).
    void ClearInstances();
    // The frame's sequence pass over the room's sequence elements (no room: none).
    void UpdateRoom(CRoom* room);
    // One element; noAdvance re-evaluates without moving the head. Where it sits
    // is asked of the layers (g_SequenceLayers) unless the caller knows it.
    void UpdateElement(SequenceElementFields* element, bool noAdvance);
    void UpdatePlacedElement(SequenceElementFields* element, const SequenceElementPlace* place,
                             bool noAdvance);

    std::vector<Sequence*> m_sequences;
    int32_t m_usedCount = 0;
    std::vector<SequenceInstance*> m_instances;
    int32_t m_instanceCount = 0;
};
extern SequenceManager g_SequenceManager;

bool Sequence_Exists(int32_t index);
const char* Sequence_GetName(int32_t index); // null when there is none
int32_t Sequence_Find(const char* name);
void Sequence_GetAllIndices(std::vector<int32_t>* out);

// Reads the SEQN chunk into the sequence table; false with Sequence_LoadError()
// when a count, offset or type name does not fit the chunk (nothing kept).
bool Sequence_Load(const uint8_t* chunk, uint32_t chunkSize, const uint8_t* base, uint32_t size);
const char* Sequence_LoadError();
// A sprite's own sequence: the sprite keeps it as a plain script object
// (Sprite_Sequence.h), and only the sequences make one.
inline Sequence* Sequence_OfSprite(CScriptObject* own)
{
    return static_cast<Sequence*>(own);
}
inline const Sequence* Sequence_OfSprite(const CScriptObject* own)
{
    return static_cast<const Sequence*>(own);
}
// The one mapping from a sprite's own position to the frame it shows, which
// every driver of a sequence-timed sprite uses: the position brought into the
// sequence's range by its playback mode, then the frame position its first track
// (a sprite-frames track) gives there; -1 when it has no such track or no
// keyframe there.
float Sequence_SpriteFrameAt(const Sequence* own, float position);
// The sprite-frames track of a sprite's own sequence (its first track); null
// when the sequence has none.
SequenceTrack* Sequence_SpriteFramesTrack(const Sequence* own);
// Fills a constructed sequence from the record at offset; false when the record
// leaves the archive or a track type is unknown (the sequence keeps what was read).
bool Sequence_LoadFromRecord(Sequence* seq, uint32_t offset, const uint8_t* base, uint32_t size);
// Binds the event and moment functions of every sequence through "method".
bool Sequence_Prepare();
// Empties the sequence table (the collector frees rooted sequences).
void Sequence_FreeAll();
extern int32_t g_SequenceArchiveCount;
// The prototypes of sequences, tracks, keyframes and keyframe data.
void SequenceAsset_ResetPrototypes();

// ---- the track-id map ---------------------------------------------------------------------
int32_t Sequence_NewTrackId();
void Sequence_TrackMapInsert(int32_t id, SequenceObjectBase* track);
void Sequence_TrackMapDelete(int32_t id);
SequenceObjectBase* Sequence_TrackMapFind(int32_t id);

// ---- the curve table ----------------------------------------------------------------------
class AnimationCurveManager
{
  public:
    // A new empty curve in the lowest empty slot (rooted while the collector is
    // active); null when memory ran out.
    AnimationCurve* CreateCurve();
    AnimationCurve* GetCurve(int32_t index) const;
    // (Sequence_Construct.cpp) Contains compares objects; DestroyCurve empties the
    // curve's slot, then unroots (collector active) or deletes it.
    bool Contains(const AnimationCurve* curve) const;
    void DestroyCurve(AnimationCurve* curve);
    // Clears the slot that holds curve (a curve being destroyed).
    void Forget(AnimationCurve* curve);

    int32_t m_usedCount = 0;
    int32_t m_slotCount = 0;
    AnimationCurve** m_curves = nullptr;
};
extern AnimationCurveManager g_AnimCurveManager;
extern int32_t g_AnimCurveArchiveCount;

bool AnimCurve_Exists(int32_t index);
const char* AnimCurve_GetName(int32_t index); // null when there is none
int32_t AnimCurve_Find(const char* name);
void AnimCurve_GetAllIndices(std::vector<int32_t>* out);
// Empties the curve table: its curves leave the root set (the collector frees
// them) or, without the collector, are deleted.
void AnimCurve_FreeAll();
