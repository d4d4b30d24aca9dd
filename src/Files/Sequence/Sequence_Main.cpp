// The sequence table, the track-id map and the curve table (see the header).
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Instance.h"

#include "Files/Code/Code_GC.h"
#include "Files/Sequence/AnimCurve_Main.h"
#include "Files/Sequence/Sequence_Construct.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Properties.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sprite/Sprite_Sequence.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

// Keeps the global sequence and curve tables and gives lookups by index and by name, the track-id
// map, and the callbacks through which sprites load and time sequences of their own. Lookups
// answer null or -1 for an empty slot or an index out of range. Teardown depends on g_GCActive: an
// object is either dropped from the collector's roots or deleted on the spot. In both cases it
// first loses its slot and index, so that its destruction cannot disturb the table or its used
// count.
SequenceManager g_SequenceManager;
AnimationCurveManager g_AnimCurveManager;
int32_t g_AnimCurveArchiveCount = 0;
int32_t g_SequenceArchiveCount = 0;

namespace
{
// The map owns no track: an entry has to be deleted along with its track, or Sequence_TrackMapFind
// would return a dangling pointer.
std::unordered_map<int32_t, SequenceObjectBase*> g_TrackIds(8);
int32_t g_NextTrackId = 0;
} // namespace

// The position in this array is the event index, for example 3 for event_step, so reordering the
// names would move handlers to other events.
const char* const g_SequenceEventMembers[8] = {
    "event_create", "event_destroy",      "event_clean_up",     "event_step",
    "event_step_begin", "event_step_end", "event_async_system", "event_broadcast_message",
};

namespace
{
CScriptObject* s_sequencePrototype = nullptr;
} // namespace

Sequence::Sequence()
{
    m_objectKind = SEQK_SEQUENCE;
    // The sequence is in no table yet, so this root has to keep it alive while the allocations
    // below can set off a collection.
    GCTempRoot held(this);
    const SequenceClassTable rows = SequenceProperties_Sequence();
    SetupNativeClass(&s_sequencePrototype, "Sequence", "SequencePrototype", rows.rows, rows.count);
    try
    {
        m_messageEvents = Sequence_NewKeyframeStore(SKK_MESSAGEEVENT);
        // Each store is reported to the collector right after its field is set, before the next
        // allocation.
        GC_WriteBarrier(this, m_messageEvents);
        m_moments = Sequence_NewKeyframeStore(SKK_MOMENT);
        GC_WriteBarrier(this, m_moments);
        for (const char* member : g_SequenceEventMembers)
            AddReal(member, -1, 0);
    }
    catch (...)
    {
        // No destructor runs for a half-made sequence: its stores go here.
        SequenceObject_Release(m_messageEvents);
        SequenceObject_Release(m_moments);
        m_messageEvents = m_moments = nullptr;
        throw;
    }
}

Sequence::~Sequence()
{
    // The slot is cleared only if it still holds this very object. A sprite's own sequence, or one
    // already removed by Sequence_FreeAll, has index -1 and leaves the table and the count alone.
    if (m_index >= 0 && m_index < (int32_t)g_SequenceManager.m_sequences.size() &&
        g_SequenceManager.m_sequences[(size_t)m_index] == this)
    {
        g_SequenceManager.m_sequences[(size_t)m_index] = nullptr;
        --g_SequenceManager.m_usedCount;
    }
    SequenceObjectList tracks;
    // The list is emptied before any track is deleted, so a track's destruction cannot alter the
    // vector being walked.
    tracks.swap(m_tracks);
    // Children that belong to the collector are freed by it, and deleting them here would free
    // them twice. The name is plain memory and goes in either case.
    if (OwnsChildren())
    {
        delete m_messageEvents;
        delete m_moments;
        for (SequenceObjectBase* t : tracks)
            delete t;
    }
    m_messageEvents = m_moments = nullptr;
    MemMgr_Free(m_name);
}

bool Sequence::Mark(uint32_t* bits, int32_t bitCount)
{
    // Children are reported only after the base mark succeeds. A new field holding a collected
    // object must be reported here too, or it could be freed while the sequence still points at
    // it.
    if (!SequenceObjectBase::Mark(bits, bitCount)) return false;
    if (m_messageEvents) GC_RememberObject(m_messageEvents, false);
    if (m_moments) GC_RememberObject(m_moments, false);
    for (SequenceObjectBase* t : m_tracks)
        GC_RememberObject(t, false);
    return true;
}

void Sequence::AddTrack(SequenceTrack* track, bool append)
{
    if (!track) return;
    // Leaving the old parent first keeps a track in one list at a time, so adding a track that is
    // already here just moves it.
    SequenceTrack_Detach(track);
    if (append)
        m_tracks.push_back(track);
    else
        m_tracks.insert(m_tracks.begin(), track);
    track->m_parent = this;
    // Parent and track now point at each other, so the collector is told of both references.
    GC_WriteBarrier(this, track);
    GC_WriteBarrier(track, this);
}

SequenceTrack* Sequence::Track(size_t i) const
{
    // The index is not checked: i must be below m_tracks.size().
    return static_cast<SequenceTrack*>(m_tracks[i]);
}

// Filled in before main, so every program that links the sequences reads and times
// the sprites' own sequences alike.
static const bool s_spriteSequencesFilled = []
{
    g_SpriteSequences.load = [](uint32_t offset, const uint8_t* archive, uint32_t size, float* xOrigin,
                                float* yOrigin) -> CScriptObject*
    {
        auto* seq = new Sequence();
        // The new sequence is given no table slot here; it goes to the caller. When the record
        // cannot be read it is released and both origins stay unwritten.
        if (!Sequence_LoadFromRecord(seq, offset, archive, size))
        {
            SequenceObject_Release(seq);
            return nullptr;
        }
        *xOrigin = seq->m_xOrigin;
        *yOrigin = seq->m_yOrigin;
        return seq;
    };
    g_SpriteSequences.frameAt = [](const CScriptObject* own, float position) -> float
    { return Sequence_SpriteFrameAt(Sequence_OfSprite(own), position); };
    g_SpriteSequences.timing = [](const CScriptObject* own, SpriteSequenceTiming* out)
    {
        const Sequence* seq = Sequence_OfSprite(own);
        *out = SpriteSequenceTiming{};
        // Without a sequence the caller gets the defaults just stored in out.
        if (!seq) return;
        out->speed = seq->m_playbackSpeed;
        out->speedType = seq->m_speedType;
        out->length = seq->m_length;
        if (SequenceTrack* frames = Sequence_SpriteFramesTrack(seq))
        {
            SequenceKeyframeStore* store = SequenceTrack::GetKeyframeStore(frames);
            out->frameKeys = store ? store->GetCount() : 0;
            // firstKey keeps its default when there are no keyframes, so it means something only
            // while frameKeys is above 0.
            if (out->frameKeys > 0) out->firstKey = store->Keyframe(0)->m_key;
        }
    };
    return true;
}();

SequenceTrack* Sequence_SpriteFramesTrack(const Sequence* own)
{
    if (!own || own->m_tracks.empty()) return nullptr;
    // AddTrack without append inserts at index 0, so it can change which track is found here.
    SequenceTrack* first = own->Track(0);
    return first->m_trackType == SEQTRACK_SPRITEFRAMES ? first : nullptr;
}

float Sequence_SpriteFrameAt(const Sequence* own, float position)
{
    SequenceTrack* frames = Sequence_SpriteFramesTrack(own);
    if (!frames || !std::isfinite(position)) return -1;
    // Direction and flags start afresh and are dropped afterwards, so the answer depends on the
    // sequence and the position alone, not on earlier calls.
    float direction = 1;
    uint8_t finished = 0, wrapped = 0;
    Sequence_WrapHeadPosition(own, &position, &direction, &finished, &wrapped);
    return SequenceTrack_GetSpriteFrameAt(frames, position);
}

void SequenceAsset_ResetPrototypes()
{
    s_sequencePrototype = nullptr;
    SequenceTrack_ResetPrototypes();
    SequenceKeyframe_ResetPrototypes();
    SequenceEvalNode_ResetPrototype();
    SequenceInstance_ResetPrototype();
}

void Sequence_FreeAll()
{
    SequenceManager& m = g_SequenceManager;
    m.ClearInstances();
    std::vector<Sequence*> all;
    // The table is already empty while the sequences go, and the index of -1 makes each destructor
    // skip its slot and count. The count is therefore zeroed once, after the loop.
    all.swap(m.m_sequences);
    for (Sequence* s : all)
    {
        if (!s) continue;
        s->m_index = -1;
        if (g_GCActive)
            GC_RemoveRoot(s);
        else
            delete s;
    }
    m.m_usedCount = 0;
    g_SequenceArchiveCount = 0;
}

Sequence* SequenceManager::GetSequence(int32_t index) const
{
    return index >= 0 && index < (int32_t)m_sequences.size() ? m_sequences[(size_t)index] : nullptr;
}

Sequence* SequenceManager::FindSequence(const char* name) const
{
    if (!name) return nullptr;
    // The search is linear and case-sensitive; of several sequences with one name, the lowest
    // index wins.
    for (Sequence* s : m_sequences)
        if (s && s->m_name && strcmp(s->m_name, name) == 0) return s;
    return nullptr;
}

bool Sequence_Exists(int32_t index)
{
    return g_SequenceManager.GetSequence(index) != nullptr;
}

const char* Sequence_GetName(int32_t index)
{
    Sequence* s = g_SequenceManager.GetSequence(index);
    // The pointer is the sequence's own buffer and is valid only as long as the sequence keeps
    // that name.
    return s ? s->m_name : nullptr;
}

int32_t Sequence_Find(const char* name)
{
    Sequence* s = g_SequenceManager.FindSequence(name);
    return s ? s->m_index : -1;
}

void Sequence_GetAllIndices(std::vector<int32_t>* out)
{
    // Indices are appended in ascending order; whatever out already holds stays.
    for (size_t i = 0; i < g_SequenceManager.m_sequences.size(); ++i)
        if (g_SequenceManager.m_sequences[i]) out->push_back((int32_t)i);
}

int32_t Sequence_NewTrackId()
{
    return g_NextTrackId++;
}

void Sequence_TrackMapInsert(int32_t id, SequenceObjectBase* track)
{
    // An id that is already present has its track replaced.
    g_TrackIds[id] = track;
}

void Sequence_TrackMapDelete(int32_t id)
{
    g_TrackIds.erase(id);
}

SequenceObjectBase* Sequence_TrackMapFind(int32_t id)
{
    auto it = g_TrackIds.find(id);
    return it == g_TrackIds.end() ? nullptr : it->second;
}

// =============================================================================
// [SECTION] the curve table
// =============================================================================

AnimationCurve* AnimationCurveManager::CreateCurve()
{
    AnimationCurve* curve = new AnimationCurve();
    if (!curve) return nullptr;
    // The table grows only when no slot is free: 0 slots become 1, then 2, 4, 8.
    if (m_usedCount == m_slotCount)
    {
        const int32_t slots = m_usedCount == 0 ? 1 : m_usedCount * 2;
        // The result goes into a separate variable so that a failed reallocation leaves m_curves
        // and its slots usable.
        auto** grown = (AnimationCurve**)MemMgr_ReAlloc(m_curves, sizeof(AnimationCurve*) * (size_t)slots);
        if (!grown)
        {
            delete curve;
            return nullptr;
        }
        // Null is what marks a slot as empty, for the search below and for lookups, so the added
        // part must be cleared.
        for (int32_t i = m_slotCount; i < slots; ++i)
            grown[i] = nullptr;
        m_curves = grown;
        m_slotCount = slots;
    }
    // Freed indices are reused: with slots 0 and 2 taken out of 4, the new curve gets index 1.
    for (int32_t i = 0; i < m_slotCount; ++i)
        if (!m_curves[i])
        {
            m_curves[i] = curve;
            curve->m_index = i;
            ++m_usedCount;
            if (g_GCActive) GC_AddRoot(curve);
            return curve;
        }
    delete curve;
    return nullptr;
}

AnimationCurve* AnimationCurveManager::GetCurve(int32_t index) const
{
    // The bound is the slot count, not the used count, because empty slots can lie between curves.
    return index >= 0 && index < m_slotCount ? m_curves[index] : nullptr;
}

void AnimationCurveManager::Forget(AnimationCurve* curve)
{
    const int32_t i = curve->m_index;
    // A curve that has already lost its slot does not match, so the count cannot drop twice for
    // it.
    if (i >= 0 && i < m_slotCount && m_curves[i] == curve)
    {
        m_curves[i] = nullptr;
        --m_usedCount;
    }
    curve->m_index = -1;
}

bool AnimCurve_Exists(int32_t index)
{
    return g_AnimCurveManager.GetCurve(index) != nullptr;
}

const char* AnimCurve_GetName(int32_t index)
{
    AnimationCurve* c = g_AnimCurveManager.GetCurve(index);
    return c ? c->m_name : nullptr;
}

int32_t AnimCurve_Find(const char* name)
{
    if (!name) return -1;
    for (int32_t i = 0; i < g_AnimCurveManager.m_slotCount; ++i)
    {
        AnimationCurve* c = g_AnimCurveManager.m_curves[i];
        if (c && c->m_name && strcmp(c->m_name, name) == 0) return c->m_index;
    }
    return -1;
}

void AnimCurve_GetAllIndices(std::vector<int32_t>* out)
{
    for (int32_t i = 0; i < g_AnimCurveManager.m_slotCount; ++i)
        if (g_AnimCurveManager.m_curves[i]) out->push_back(i);
}

void AnimCurve_FreeAll()
{
    AnimationCurveManager& m = g_AnimCurveManager;
    for (int32_t i = 0; i < m.m_slotCount; ++i)
    {
        AnimationCurve* c = m.m_curves[i];
        if (!c) continue;
        // Slot and index are cleared before the curve goes, so a Forget during its destruction
        // finds nothing to undo.
        m.m_curves[i] = nullptr;
        c->m_index = -1;
        if (g_GCActive)
            GC_RemoveRoot(c);
        else
            delete c;
    }
    MemMgr_Free(m.m_curves);
    // Resetting the pointer and both counts lets CreateCurve start again from an empty table.
    m = AnimationCurveManager{};
    g_AnimCurveArchiveCount = 0;
}
