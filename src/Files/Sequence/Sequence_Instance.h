// Sequence playback: the instances that play sequences on room layers, the track
// path, the frame's sequence pass, the track walk, the crossed-keyframe query, the
// events, moments and broadcast messages, and the instance, audio and particle
// tracks while they play.
//
// Track path: one global stack of the objects a walk went through (the played
// sequence, then per level the track and, inside a track, the keyframe and its
// data; a nested sequence track adds the nested keyframe, its data and the nested
// sequence). The three maps of an instance are keyed by copies of the whole path,
// so one keyframe channel reached through two nestings owns two voices, instances
// or particle systems. A sequence already on the path is not entered again: that
// cycle (a sequence nesting itself, directly or not) is cut with one console line
// per instance.
//
// Main thread only; nothing here is locked but the broadcast map's deletion.
#pragma once
#include "Files/Sequence/Sequence_Main.h"
#include "Platform/Hash.h"

#include <cstdint>
#include <vector>

struct CRoom;
struct SequenceElementFields;

// An element as its update walks the tracks: its fields, and whether its layer is
// offset (x or y not 0), which makes every instance track place its instance.
struct SequenceElementStep
{
    SequenceElementFields* fields = nullptr;
    bool layerOffset = false;
};
class SequenceEvalNode;
class SequenceKeyframe;
class SequenceKeyframeData;
class SequenceKeyframeStore;
class SequenceTrack;
struct Matrix4;

// ---- the track path ------------------------------------------------------------------------
struct SequenceTrackPath
{
    std::vector<const void*> items;
    bool operator==(const SequenceTrackPath& o) const { return items == o.items; }
};
struct SequenceTrackPathHash
{
    static uint32_t Hash(const SequenceTrackPath& k);
};
void SequenceTrackPath_Push(const void* item);
void SequenceTrackPath_Pop();
int32_t SequenceTrackPath_Depth();
bool SequenceTrackPath_Contains(const void* item);
// A copy of the whole stack, the key of the three maps.
SequenceTrackPath SequenceTrackPath_Key();
// Pushes on construction and pops on every way out.
struct SequenceTrackPathScope
{
    explicit SequenceTrackPathScope(const void* item) { SequenceTrackPath_Push(item); }
    ~SequenceTrackPathScope() { SequenceTrackPath_Pop(); }
    SequenceTrackPathScope(const SequenceTrackPathScope&) = delete;
    SequenceTrackPathScope& operator=(const SequenceTrackPathScope&) = delete;
};

struct SequenceVoiceEntry
{
    int32_t voice = -1;
    int32_t startDirection = 1;
    int32_t emitter = -1;
};
struct SequenceTrackInstanceEntry
{
    SequenceKeyframeData* data = nullptr;
    int32_t objectIndex = -1;
    int32_t instanceId = -1;
    uint8_t createdBySequence = 0;
};
struct SequenceParticleEntry
{
    SequenceKeyframeData* data = nullptr; // the data the system was made for
    int32_t handle = -1;
};

// A playing copy of a sequence (object kind 9).
class SequenceInstance : public SequenceObjectBase
{
  public:
    SequenceInstance();
    ~SequenceInstance() override;
    bool Mark(uint32_t* bits, int32_t bitCount) override;
    // Stops the voices and frees the emitters, then clears the weak references.
    void ClearWeakRefs() override;

    void Pause();
    void Play();

    // Instance tracks: filter -1 for the first update, an object index or -3 (all)
    // for an override with replacement (an object index below 10000, else an
    // instance id); layer id -1 creates at depth 0.
    void SetupInstanceTracks(const SequenceObjectList& tracks, int32_t filter, int32_t replacement,
                             int32_t layerId);
    void BindTrackInstances(bool bind);
    void ReleaseTrackInstances();
    void SetupAudioEmitters(const SequenceObjectList& tracks);
    void FreeAudioEmitters();
    void StopAudio();
    void ReleaseAudio();
    void DestroyParticleSystems();

    // The walk of one sibling list: slot holds the list's first node, parent is
    // this instance at the top and the parent node below; world is the matrix the
    // list sits in (restored after each track); force re-evaluates every node.
    void StepTracks(const SequenceElementStep* element, Sequence* sequence, SequenceEvalNode** slot,
                    SequenceObjectBase* parent, Matrix4* world, SequenceTrack* parentTrack, float head,
                    float previous, float direction, const SequenceObjectList& tracks, bool force);
    // changed: the node was evaluated in this step (origins are added only then).
    void UpdateGraphicTrack(SequenceEvalNode* node, SequenceTrack* track, float fps, float direction,
                            float previous, float head, Sequence* played, bool changed);
    void UpdateTextTrack(SequenceEvalNode* node, SequenceTrack* track, float head, float length,
                         bool changed);
    // The nested sequences of the keyframes whose span holds the truncated head.
    void UpdateSequenceTrack(const SequenceElementStep* element, Sequence* played, SequenceEvalNode* node,
                             Matrix4* world, SequenceTrack* track, float head, float previous, bool evaluate,
                             bool changed);
    void UpdateInstanceTrack(SequenceEvalNode* node, const SequenceElementStep* element, Sequence* played,
                             const Matrix4* world, SequenceTrack* track, float head);
    void UpdateAudioTrack(SequenceEvalNode* node, Sequence* played, const Matrix4* world,
                          SequenceTrack* track, float head, float previous, float direction);
    void UpdateParticleTrack(SequenceEvalNode* node, Sequence* played, const Matrix4* world,
                             SequenceTrack* track, float head);
    void CollectMessageEvents(Sequence* sequence, int32_t elementId, float fps);
    void CollectMoments(Sequence* sequence, float fps);

    int32_t m_tableIndex = -1;
    SequenceEvalNode* m_activeTracks = nullptr;
    int32_t m_sequenceIndex = -1;
    float m_headPosition = 0;
    float m_previousHead = 0;
    float m_headDirection = 1;
    float m_speedScale = 1;
    float m_volume = 1;
    uint8_t m_paused = 0;
    uint8_t m_finished = 0;
    uint8_t m_started = 0;
    uint8_t m_wrapped = 0;
    int32_t m_elementIdCache = -1;
    bool m_cycleReported = false;
    CHashMap<SequenceTrackPath, SequenceVoiceEntry, SequenceTrackPathHash> m_voices{8};
    CHashMap<SequenceTrackPath, SequenceTrackInstanceEntry, SequenceTrackPathHash> m_trackInstances{8};
    CHashMap<SequenceTrackPath, SequenceParticleEntry, SequenceTrackPathHash> m_particleSystems{8};
};

void SequenceInstance_ResetPrototype();

// ---- playback modes -----------------------------------------------------------------------
// Applies the sequence's mode to head and direction; finished and wrapped report
// an end reached (once) or a wrap or bounce (loop, ping-pong). Another mode, or no
// sequence, changes nothing.
void Sequence_WrapHeadPosition(const Sequence* sequence, float* head, float* direction, uint8_t* finished,
                               uint8_t* wrapped);
// Units of a sprite's own sequence per unit of the played sequence's head: both
// playback rates in frames per second (a per-game-frame speed times fps); 0 when
// the played sequence does not move. Graphic tracks time their sprites' frames and
// messages by it alike.
float Sequence_SpriteRate(const Sequence* own, const Sequence* played, float fps);
// The distinct object indices the instance-track keyframes of a sequence name,
// nested sequences included (a nesting cycle is walked once).
std::vector<int32_t> Sequence_GetInstanceTrackObjects(Sequence* sequence);

// ---- the crossed-keyframe query -------------------------------------------------------------
// Fills up to two index ranges (start, end in the direction of travel; -1, -1 for
// none) of the keyframes the movement from previous to position crossed under the
// playback mode; whether any was found. stepValue is the positions moved per step's
// reciprocal (only ping-pong uses it, to tell a bounce from a short step).
bool SequenceKeyframeStore_FindCrossedKeyframes(const SequenceKeyframeStore* store, int32_t mode,
                                                int32_t starts[2], int32_t ends[2], bool inclusive,
                                                bool wrapped, float stepValue, float length, float previous,
                                                float position, float direction);

// ---- events, moments, messages ------------------------------------------------------------
// Runs a sequence's event method by (type, subtype): create (0), destroy (1),
// step (3, 0/1/2), clean-up (12). Null does nothing.
void SequenceManager_CallInstanceEvent(SequenceInstance* instance, int32_t type, int32_t subtype);
// The event method on every playing sequence instance of the room: step (3, 0/1/2),
// async system (7, 75), broadcast message (7, 76).
void Sequence_DispatchEvent(CRoom* room, int32_t type, int32_t subtype);
// Empties the pending messages and moments (the start of the sequence pass).
void Sequence_ClearPending();
void Sequence_BroadcastMessages();
void Sequence_CallMoments();
// A sprite's own sequence: its message keyframes crossed from previous to position
// go to the sprite messages, delivered after the Step event.
void Sequence_CollectMessageEvents(Sequence* sequence, int32_t id, float fps, float multiplier,
                                   float direction, float previous, float position);
void Sprite_BroadcastMessages();
void Sprite_ClearMessageEvents();
// Counts of the pending lists (tests, the debugger).
int32_t Sequence_PendingMessageCount();
int32_t Sequence_PendingMomentCount();

// ---- the frame ------------------------------------------------------------------------------
// The instance a sequence element plays, made for its sequence, head and speed
// (the element is the layers' to take it: Layer_InitSequenceElement); null, with
// the message, when no instance can be made.
SequenceInstance* Sequence_CreateElementInstance(const SequenceElementFields* element);
// Clean-up event, then the instance goes (at the end of its own update when that
// is running).
void Sequence_UninitElement(CRoom* room, SequenceElementFields* element);
// The frames per second measured over the last whole second, which graphic tracks
// use; the frame sets it before the sequence pass.
extern float g_SequenceMeasuredFps;
