// Sequence tracks (see the header).
#include "Files/Sequence/Sequence_Track.h"

#include "Files/Audio/Audio_Bus.h"
#include "Files/Audio/Audio_EffectStruct.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Sequence/AnimCurve_Main.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Properties.h"
#include "Files/Sequence/Sequence_Sampled.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace
{
// These values index both s_trackPrototypes and kClassNames, so a new class needs its enumerator
// before TC_COUNT and its row in kClassNames at the same position.
enum TrackClass
{
    TC_TRACK,
    TC_REAL,
    TC_COLOUR,
    TC_CLIPMASK,
    TC_AUDIOEFFECT,
    TC_COUNT
};
// One slot per script class rather than per track type: all the types that ClassOf sends to
// TC_TRACK share slot 0.
CScriptObject* s_trackPrototypes[TC_COUNT] = {};

struct ClassName
{
    const char* name;
    const char* prototype;
};
const ClassName kClassNames[TC_COUNT] = {
    {"SequenceTrack", "SequenceTrackPrototype"},
    {"SequenceRealTrack", "SequenceRealTrackPrototype"},
    // The colour track's prototype name has no "Track".
    {"SequenceColourTrack", "SequenceColourPrototype"},
    {"SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype"},
    {"SequenceAudioEffectTrack", "SequenceAudioEffectTrackPrototype"},
};

// Only four types have a script class of their own. The rest, among them graphic, audio, text and
// group tracks, appear to scripts as a plain SequenceTrack, even where the C++ class is a derived
// one such as AudioTrack.
TrackClass ClassOf(int32_t type)
{
    switch (type)
    {
    case SEQTRACK_REAL: return TC_REAL;
    case SEQTRACK_COLOUR: return TC_COLOUR;
    case SEQTRACK_CLIPMASK: return TC_CLIPMASK;
    case SEQTRACK_AUDIOEFFECT: return TC_AUDIOEFFECT;
    default: return TC_TRACK;
    }
}

// The loader's order of the type names (each compared from its third character).
struct TypeName
{
    const char* name;
    int32_t type;
};
// Names are stored without their first two characters. The table is also the list of known types:
// SequenceTrack_Create answers null for a type that has neither a C++ class of its own nor a row
// here.
const TypeName kTypeNames[] = {
    {"RealTrack", SEQTRACK_REAL},
    {"GraphicTrack", SEQTRACK_GRAPHIC},
    {"InstanceTrack", SEQTRACK_INSTANCE},
    {"ParticleTrack", SEQTRACK_PARTICLE},
    {"ColourTrack", SEQTRACK_COLOUR},
    {"SpriteFramesTrack", SEQTRACK_SPRITEFRAMES},
    {"SequenceTrack", SEQTRACK_SEQUENCE},
    {"AudioTrack", SEQTRACK_AUDIO},
    {"TextTrack", SEQTRACK_TEXT},
    {"GroupTrack", SEQTRACK_GROUP},
    {"ClipMaskTrack", SEQTRACK_CLIPMASK},
    {"ClipMask_Mask", SEQTRACK_CLIPMASK_MASK},
    {"ClipMask_Subject", SEQTRACK_CLIPMASK_SUBJECT},
    {"StringTrack", SEQTRACK_STRING},
    {"BoolTrack", SEQTRACK_BOOL},
    {"AudioEffectTrack", SEQTRACK_AUDIOEFFECT},
};
} // namespace

// Only forgets the pointers and deletes no prototype. Tracks made afterwards pass empty slots to
// SetupNativeClass again.
void SequenceTrack_ResetPrototypes()
{
    for (CScriptObject*& p : s_trackPrototypes)
        p = nullptr;
}

// Group and clip mask types fall to -1, which the constructor takes as "make no store".
// GetKeyframeStore relies on the same mapping to check a linked store, so the two uses must agree.
int32_t SequenceTrack_DataKind(int32_t trackType)
{
    switch (trackType)
    {
    case SEQTRACK_GRAPHIC: return SKK_GRAPHIC;
    case SEQTRACK_AUDIO: return SKK_AUDIO;
    case SEQTRACK_REAL: return SKK_REAL;
    case SEQTRACK_COLOUR: return SKK_COLOUR;
    case SEQTRACK_BOOL: return SKK_BOOL;
    case SEQTRACK_STRING: return SKK_STRING;
    case SEQTRACK_SEQUENCE: return SKK_SEQUENCE;
    case SEQTRACK_SPRITEFRAMES: return SKK_SPRITEFRAMES;
    case SEQTRACK_INSTANCE: return SKK_INSTANCE;
    case SEQTRACK_TEXT: return SKK_TEXT;
    case SEQTRACK_PARTICLE: return SKK_PARTICLE;
    case SEQTRACK_AUDIOEFFECT: return SKK_AUDIOEFFECT;
    default: return -1;
    }
}

// The types with a derived class come first, because other code casts by m_trackType alone:
// AssignEffects, for one, treats every SEQTRACK_AUDIOEFFECT child as a SequenceAudioEffectTrack.
SequenceTrack* SequenceTrack_Create(int32_t trackType)
{
    if (trackType == SEQTRACK_AUDIO) return new AudioTrack();
    if (trackType == SEQTRACK_AUDIOEFFECT) return new SequenceAudioEffectTrack();
    if (trackType == SEQTRACK_REAL) return new SequenceRealTrack();
    if (trackType == SEQTRACK_COLOUR) return new SequenceColourTrack();
    // The loop only checks that the type is known. Type 12, for example, is in no row and gives
    // null instead of a track.
    for (const TypeName& t : kTypeNames)
        if (t.type == trackType) return new SequenceTrack(trackType, SequenceTrack_DataKind(trackType));
    return nullptr;
}

SequenceTrack* SequenceTrack_CreateByTypeName(const char* typeName)
{
    // Both leading characters must exist before typeName + 2 is read. A name of exactly two
    // characters then compares as an empty string, which matches no row.
    if (!typeName || !typeName[0] || !typeName[1]) return nullptr;
    for (const TypeName& t : kTypeNames)
        if (strcmp(typeName + 2, t.name) == 0) return SequenceTrack_Create(t.type);
    return nullptr;
}

// The track enters the id map before anything that can throw, so the catch block has to undo that
// as well as the store.
SequenceTrack::SequenceTrack(int32_t trackType, int32_t dataKind) : m_trackType(trackType)
{
    m_objectKind = SEQK_TRACK;
    m_trackId = Sequence_NewTrackId();
    Sequence_TrackMapInsert(m_trackId, this);
    // The store and the class setup are made while nothing else refers to the new track yet, so it
    // is held as a root until the constructor ends.
    GCTempRoot held(this);
    try
    {
        if (dataKind >= 0)
        {
            m_store = new SequenceKeyframeStore(dataKind);
            GC_WriteBarrier(this, m_store);
        }
        const ClassName& c = kClassNames[ClassOf(trackType)];
        const SequenceClassTable rows = SequenceProperties_Track(trackType);
        SetupNativeClass(&s_trackPrototypes[ClassOf(trackType)], c.name, c.prototype, rows.rows, rows.count);
        if (trackType == SEQTRACK_SPRITEFRAMES) SequenceProperties_BindTrackStore(this);
    }
    catch (...)
    {
        // No destructor runs for a half-made track: its store and id go here.
        SequenceObject_Release(m_store);
        m_store = nullptr;
        if (Sequence_TrackMapFind(m_trackId) == this) Sequence_TrackMapDelete(m_trackId);
        throw;
    }
}

// Takes the track's curves out of the curve table, comparing slots by pointer: a
// curve the collector freed in this same cycle has already left its slot and is
// never touched.
void SequenceTrack::ForgetCurves()
{
    AnimationCurveManager& m = g_AnimCurveManager;
    for (AnimationCurve* c : m_curves)
        for (int32_t i = 0; i < m.m_slotCount; ++i)
            if (m.m_curves[i] == c)
            {
                // The curve itself is not deleted here. Its slot, the table's used count and its
                // own index change together, so that the count keeps matching the filled slots.
                m.m_curves[i] = nullptr;
                --m.m_usedCount;
                c->m_index = -1;
                if (g_GCActive) GC_RemoveRoot(c);
                break;
            }
}

SequenceTrack::~SequenceTrack()
{
    // The answer decides the whole teardown. An owning track deletes its curves, children and
    // store; otherwise those objects are left alone and only the references to them are dropped.
    const bool owns = OwnsChildren();
    if (owns)
        for (AnimationCurve* c : m_curves)
            delete c; // leaves the curve table itself
    else
        ForgetCurves();
    m_curves.clear();
    // The list is emptied into a local first, so m_children holds no pointer to a deleted child
    // while the children's destructors run.
    SequenceObjectList children;
    children.swap(m_children);
    if (owns)
    {
        for (SequenceObjectBase* c : children)
            delete c;
        delete m_store;
    }
    m_store = nullptr;
    // Whoever destroys the track, the map never keeps its id.
    if (Sequence_TrackMapFind(m_trackId) == this) Sequence_TrackMapDelete(m_trackId);
    MemMgr_Free(m_name);
}

// Does early what the destructor would do for curves and the id map. The destructor may still run
// later: it then finds no curves, and its map test fails, so nothing is removed twice.
void SequenceTrack::ClearWeakRefs()
{
    ForgetCurves();
    m_curves.clear();
    if (Sequence_TrackMapFind(m_trackId) == this) Sequence_TrackMapDelete(m_trackId);
    SequenceObjectBase::ClearWeakRefs();
}

bool SequenceTrack::Mark(uint32_t* bits, int32_t bitCount)
{
    if (!SequenceObjectBase::Mark(bits, bitCount)) return false;
    for (AnimationCurve* c : m_curves)
        GC_RememberObject(c, false);
    if (m_parent) GC_RememberObject(m_parent, false);
    for (SequenceObjectBase* c : m_children)
        GC_RememberObject(c, false);
    // The store the links lead to is reached through the linked track, which marks
    // its own: every edge reported here is one the track holds (and has a barrier).
    if (m_store) GC_RememberObject(m_store, false);
    // The link is reported only when the map still gives the id to the cached track, since
    // GetLinkedTrack issued the barrier for that pointer. A link that was never resolved has a
    // null cache and is not reported.
    if (m_hasLink)
        if (SequenceObjectBase* l = Sequence_TrackMapFind((int32_t)m_linkedId); l && l == m_linkedCache)
            GC_RememberObject(l, false);
    return true;
}

void SequenceTrack::AddChild(SequenceTrack* child, bool append)
{
    if (!child) return;
    // Leaving the old list first keeps a track in one list at a time. Adding a child this track
    // already has therefore moves it to the chosen end instead of duplicating it.
    SequenceTrack_Detach(child);
    if (append)
        m_children.push_back(child);
    else
        m_children.insert(m_children.begin(), child);
    child->m_parent = this;
    // Parent and child point at each other and Mark reports both edges, so each direction needs
    // its own barrier.
    GC_WriteBarrier(this, child);
    GC_WriteBarrier(child, this);
}

SequenceTrack* SequenceTrack::GetLinkedTrack(SequenceTrack* track)
{
    if (!track || !track->m_hasLink) return nullptr;
    SequenceObjectBase* found = Sequence_TrackMapFind((int32_t)track->m_linkedId);
    SequenceTrack* linked =
        found && found->m_objectKind == SEQK_TRACK ? static_cast<SequenceTrack*>(found) : nullptr;
    // The cache follows the map on each call. When the source has been destroyed, the lookup gives
    // null and the stale pointer is overwritten here; an unchanged link costs no barrier.
    if (linked != track->m_linkedCache)
    {
        track->m_linkedCache = linked;
        if (linked) GC_WriteBarrier(track, linked);
    }
    return linked;
}

SequenceKeyframeStore* SequenceTrack::GetKeyframeStore(SequenceTrack* track)
{
    if (!track) return nullptr;
    // The walk below moves track along the chain, so the starting track is kept for the kind test
    // and the fallback at the end.
    const SequenceTrack* first = track;
    // Starting with the track itself makes a self-link stop at once. With A linked to B and B back
    // to A, the walk goes to B, finds A already visited and answers B's store.
    std::vector<SequenceTrack*> visited{track};
    for (;;)
    {
        SequenceTrack* next = GetLinkedTrack(track);
        if (!next) break;
        bool seen = false;
        for (SequenceTrack* v : visited)
            seen = seen || v == next;
        if (seen) break;
        visited.push_back(next);
        track = next;
    }
    // A link to a track of another kind of keyframes would have its data read as
    // this track's kind: such a track keeps to its own (as the reader does).
    SequenceKeyframeStore* store = track->GetOwnKeyframeStore();
    // A real track linked to a colour track, for example, gets its own store back. A null store at
    // the end of the chain is returned as null.
    if (store && store->m_dataKind != SequenceTrack_DataKind(first->m_trackType))
        return first->GetOwnKeyframeStore();
    return store;
}

// =============================================================================
// [SECTION] audio tracks
// =============================================================================

AudioTrack::AudioTrack() : SequenceTrack(SEQTRACK_AUDIO, SKK_AUDIO) {}

// Runs before the base destructor, so an owned bus is deleted while the child tracks still exist.
AudioTrack::~AudioTrack()
{
    if (OwnsChildren()) delete m_bus;
    m_bus = nullptr;
}

bool AudioTrack::Mark(uint32_t* bits, int32_t bitCount)
{
    if (!SequenceTrack::Mark(bits, bitCount)) return false;
    if (m_bus) GC_RememberObject(m_bus, false);
    return true;
}

// Can be called repeatedly, since an existing bus is kept. A failed creation leaves m_bus null, so
// the next call tries again.
bool AudioTrack::EnsureBus()
{
    if (m_bus) return true;
    m_bus = Audio_BusCreate();
    if (!m_bus) return false;
    GC_WriteBarrier(this, m_bus);
    return true;
}

void AudioTrack::PushEffect(AudioTrack* track, CScriptObject* effect)
{
    if (!track || !track->EnsureBus()) return;
    // Taken slots are left as they are. The return inside the loop means the error below is
    // reached only when no slot is free.
    for (int32_t slot = AudioBus::kSlots - 1; slot >= 0; --slot)
        if (!track->m_bus->GetEffect(slot))
        {
            track->m_bus->SetEffect(slot, effect);
            return;
        }
    VM_Error("Failed to push effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n",
             AudioBus::kSlots);
}

void AudioTrack::AssignEffects(AudioTrack* track)
{
    if (!track) return;
    // The next slot to fill, counting down. For children effect A, a non-effect track, an effect
    // track with no struct yet, then effect B, A takes slot 7 and B slot 6, and slots 5 to 0 are
    // cleared at the end.
    int32_t s = AudioBus::kSlots - 1;
    for (SequenceObjectBase* o : track->m_children)
    {
        auto* child = static_cast<SequenceTrack*>(o);
        if (child->m_trackType != SEQTRACK_AUDIOEFFECT) continue;
        CScriptObject* effect = static_cast<SequenceAudioEffectTrack*>(child)->m_effect;
        if (!effect) continue;
        // Asked for only once an effect is found, so a track without effects does not get a bus
        // just by being assigned.
        if (!track->EnsureBus()) return;
        if (s < 0)
        {
            VM_Error(
                "Failed to assign effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n",
                AudioBus::kSlots);
            return;
        }
        // A slot that already holds the right effect is not set again, so repeating the call with
        // unchanged children touches no slot.
        if (track->m_bus->GetEffect(s) != effect) track->m_bus->SetEffect(s, effect);
        --s;
    }
    if (!track->m_bus) return;
    // Clears what earlier assignments or PushEffect left in the slots below the last one filled.
    for (; s >= 0; --s)
        if (track->m_bus->GetEffect(s)) track->m_bus->SetEffect(s, nullptr);
}

// =============================================================================
// [SECTION] track operations
// =============================================================================

namespace
{
// Several names may share one number: rotation and image_angle both give 8, blend_multiply and
// image_blend both give 10. The number therefore cannot be turned back into a single name.
struct SubTypeName
{
    const char* name;
    int32_t subType;
};
// In the order they are tried: the first match wins.
const SubTypeName kSubTypeNames[] = {
    {"position", 14},
    {"scale", 15},
    {"gain", 5},
    {"pitch", 6},
    {"falloff", 7},
    {"rotation", 8},
    {"blend_add", 9},
    {"blend_multiply", 10},
    {"mask", 12},
    {"subject", 13},
    {"origin", 16},
    {"image_speed", 17},
    {"image_index", 18},
    {"image_angle", 8},
    {"image_blend", 10},
    {"frameSize", 20},
    {"characterSpacing", 21},
    {"lineSpacing", 22},
    {"paragraphSpacing", 23},
    {"frame_size", 20},
    {"character_spacing", 21},
    {"line_spacing", 22},
    {"paragraph_spacing", 23},
    {"texteffect_thickness", 24},
    {"texteffect_coreColour", 25},
    {"texteffect_glowStart", 26},
    {"texteffect_glowEnd", 27},
    {"texteffect_glowColour", 28},
    {"texteffect_outlineDist", 29},
    {"texteffect_outlineColour", 30},
    {"textEffect_shadowSoftness", 31},
    {"textEffect_shadowOffset", 32},
    {"textEffect_shadowColour", 33},
    {"audioEffect_bus", 34},
    {"audioEffect_bitcrusher", 35},
    {"audioEffect_compressor", 36},
    {"audioEffect_delay", 37},
    {"audioEffect_gain", 38},
    {"audioEffect_hishelf", 39},
    {"audioEffect_hpf2", 40},
    {"audioEffect_loshelf", 41},
    {"audioEffect_lpf2", 42},
    {"audioEffect_peakeq", 43},
    {"audioEffect_reverb1", 44},
    {"audioEffect_tremolo", 45},
};
} // namespace

int32_t SequenceTrack_SubTypeOfName(const char* name)
{
    if (!name) return 0;
    for (const SubTypeName& n : kSubTypeNames)
        if (strcasecmp(name, n.name) == 0) return n.subType;
    return 0;
}

// m_subType is derived from m_name and does not follow it by itself, so this has to be called
// after the name changes.
void SequenceTrack::UpdateSubType()
{
    m_subType = SequenceTrack_SubTypeOfName(m_name);
}

void SequenceTrack::SetVisible(SequenceTrack* track, bool visible)
{
    // The flag is stored inverted, so equality with !visible means the track is already in that
    // state. Returning here avoids marking the track changed and creating a modifier map for
    // nothing.
    if (!track || track->m_invisible == !visible) return;
    track->m_hasModifiers = true;
    track->m_invisible = !visible;
    track->MarkChanged();
}

void SequenceTrack::SetEnabled(SequenceTrack* track, bool enabled)
{
    if (!track || track->m_disabled == !enabled) return;
    // Stays set when the track is enabled again: the map then exists with its flag off.
    track->m_hasModifiers = true;
    track->m_disabled = !enabled;
    track->MarkChanged();
}

// Gives the live list, not a copy, so callers edit the parent's children in place. The kind test
// is what makes each cast valid.
SequenceObjectList* SequenceTrack_ListOf(SequenceObjectBase* parent)
{
    if (!parent) return nullptr;
    if (parent->m_objectKind == SEQK_SEQUENCE) return &static_cast<Sequence*>(parent)->m_tracks;
    if (parent->m_objectKind == SEQK_TRACK) return &static_cast<SequenceTrack*>(parent)->m_children;
    return nullptr;
}

bool SequenceTrack_Detach(SequenceTrack* track)
{
    // A track without a parent counts as already detached, so this is success and not an error.
    if (!track || !track->m_parent) return true;
    SequenceObjectList* list = SequenceTrack_ListOf(track->m_parent);
    if (!list)
    {
        VM_Error("Sequence track has invalid parent");
        return false;
    }
    for (size_t i = 0; i < list->size(); ++i)
        if ((*list)[i] == track)
        {
            list->erase(list->begin() + (ptrdiff_t)i);
            break;
        }
    // The parent is told before the pointer to it is cleared.
    track->m_parent->MarkChanged();
    track->m_parent = nullptr;
    return true;
}

void SequenceTrack_Replace(SequenceObjectBase* parent, SequenceTrack* track, int32_t position)
{
    SequenceObjectList* list = SequenceTrack_ListOf(parent);
    if (!list || !track || position < 0 || position >= (int32_t)list->size()) return;
    // The element is remembered by pointer because its index may not survive the detach. With the
    // list A, B, C, putting A at position 2 displaces C; detaching A leaves B, C, where C is now
    // at index 1, and the result is B, A.
    auto* displaced = static_cast<SequenceTrack*>((*list)[(size_t)position]);
    if (displaced == track) return;
    SequenceTrack_Detach(track);
    // Detaching from this same list may have moved the element down one.
    const auto at = std::find(list->begin(), list->end(), displaced);
    if (at == list->end()) return;
    *at = track;
    // The displaced track is now in no list, so it is up to the caller or the collector what
    // becomes of it.
    displaced->m_parent = nullptr;
    track->m_parent = parent;
    GC_WriteBarrier(track, parent);
    GC_WriteBarrier(parent, track);
    parent->MarkChanged();
}

// Climbs from parent towards the top and stops at the first object that is not a track. If C is in
// B and B is in A, asking whether C may hold A visits C, B, then A and answers true. A sequence as
// parent answers false at once.
bool SequenceTrack_WouldCycle(SequenceObjectBase* parent, const SequenceTrack* child)
{
    for (SequenceObjectBase* p = parent; p && p->m_objectKind == SEQK_TRACK;
         p = static_cast<SequenceTrack*>(p)->m_parent)
        if (p == child) return true;
    return false;
}
