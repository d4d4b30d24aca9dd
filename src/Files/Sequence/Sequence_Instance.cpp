// Sequence instances, the instance table, the track path, the frame's sequence
// pass and the track walk (see the header).
//
// Index of this file:
//   [SECTION] the track path
//   [SECTION] instances and the table
//   [SECTION] playback modes
//   [SECTION] the sequence pass
//   [SECTION] the track walk
//   [SECTION] graphic, text and nested-sequence tracks
#include "Files/Sequence/Sequence_Instance.h"

#include "Files/Code/Code_GC.h"
#include "Files/Font/Graphics_Text.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Properties.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sequence/Sequence_World.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Console.h"
#include "Platform/Support_Various.h"

#include <cmath>

// Keeps the table of playing sequence instances and advances them once per room update. Each
// update moves an instance's head, wraps it by the sequence's playback mode, then walks the track
// tree, evaluating tracks into a parallel tree of eval nodes and passing a world matrix downwards.
// Nested sequences re-enter the same walk with their own local head, and the shared track path
// records where the walk is, which also stops a sequence from playing inside itself. Events
// gathered during the walk are dispatched after the room's elements have been stepped. Destroying
// an instance during its own update is postponed to the end of that update.
float g_SequenceMeasuredFps = 60.0f;
// The hooks `at` and `place` are both tested before use here: without `at` the room pass visits no
// element, and without `place` an element gets a default-built place.
SequenceLayers g_SequenceLayers;
SequenceTrackInstances g_SequenceTrackInstances;

// =============================================================================
// [SECTION] the track path
// =============================================================================

namespace
{
// One stack shared by the whole walk, so pushes and pops must balance; a leftover entry would
// change the later keys and could make Contains report a cycle that isn't there.
std::vector<const void*> s_TrackPath;
} // namespace

uint32_t SequenceTrackPathHash::Hash(const SequenceTrackPath& k)
{
    // FNV-1a over the addresses in path order, so the same items in another order normally hash
    // differently.
    uint32_t h = 2166136261u;
    for (const void* p : k.items)
    {
        uintptr_t v = (uintptr_t)p;
        // The low four bits are dropped because alignment makes them nearly constant. This step
        // takes address bits 4 to 35 and the next one the bits from 36 up.
        h = (h ^ (uint32_t)(v >> 4)) * 16777619u;
        // Widened to 64 bits first, since shifting a 32-bit uintptr_t by 36 would be undefined.
        h = (h ^ (uint32_t)((uint64_t)v >> 36)) * 16777619u;
    }
    return h + 1u;
}

void SequenceTrackPath_Push(const void* item)
{
    s_TrackPath.push_back(item);
}
void SequenceTrackPath_Pop()
{
    // A pop on an empty path does nothing.
    if (!s_TrackPath.empty()) s_TrackPath.pop_back();
}
int32_t SequenceTrackPath_Depth()
{
    return (int32_t)s_TrackPath.size();
}
bool SequenceTrackPath_Contains(const void* item)
{
    // Compares addresses, not contents. The nested-sequence step asks this before it enters a
    // sequence.
    for (const void* p : s_TrackPath)
        if (p == item) return true;
    return false;
}
SequenceTrackPath SequenceTrackPath_Key()
{
    // The key takes its own copy of the path, so it stays valid after the walk has popped these
    // items.
    return SequenceTrackPath{s_TrackPath};
}

// =============================================================================
// [SECTION] instances and the table
// =============================================================================

namespace
{
CScriptObject* s_instancePrototype = nullptr;

// Frees a sibling chain in a loop and recurses only into children, so the stack depth follows the
// nesting of tracks and not their number.
void DeleteNodes(SequenceEvalNode* n)
{
    while (n)
    {
        // Read before the delete, because the link lives in the node being freed.
        SequenceEvalNode* next = n->m_next;
        DeleteNodes(n->m_firstChild);
        delete n;
        n = next;
    }
}
} // namespace

void SequenceInstance_ResetPrototype()
{
    // Only the cached pointer is dropped, nothing is freed; the next constructor then hands
    // SetupNativeClass an empty slot again.
    s_instancePrototype = nullptr;
}

SequenceInstance::SequenceInstance()
{
    m_objectKind = SEQK_INSTANCE;
    // Keeps the half-built object rooted while the class setup below runs, as it is not in the
    // instance table yet.
    GCTempRoot held(this);
    const SequenceClassTable rows = SequenceProperties_Instance();
    SetupNativeClass(&s_instancePrototype, "SequenceInstance", "SequenceInstancePrototype", rows.rows,
                     rows.count);
}

SequenceInstance::~SequenceInstance()
{
    // Without the collector the whole node tree is ours (children too: nothing
    // else would free them).
    if (!g_GCActive && !m_freedByCollector) DeleteNodes(m_activeTracks);
    m_activeTracks = nullptr;
    SequenceManager& m = g_SequenceManager;
    // The slot is cleared only if it still names this object. DestroyInstance and ClearInstances
    // set the index to -1 beforehand, so the count is not lowered twice.
    if (m_tableIndex >= 0 && m_tableIndex < (int32_t)m.m_instances.size() &&
        m.m_instances[(size_t)m_tableIndex] == this)
    {
        m.m_instances[(size_t)m_tableIndex] = nullptr;
        --m.m_instanceCount;
    }
}

bool SequenceInstance::Mark(uint32_t* bits, int32_t bitCount)
{
    // When the base class reports false, the references below are not visited again.
    if (!SequenceObjectBase::Mark(bits, bitCount)) return false;
    // The sequence is held by index rather than by pointer, so it has to be looked up here to be
    // kept alive for as long as this instance is reachable.
    if (Sequence* s = g_SequenceManager.GetSequence(m_sequenceIndex)) GC_RememberObject(s, false);
    if (m_activeTracks) GC_RememberObject(m_activeTracks, false);
    // Track instances are stored by id. An id that no longer resolves is skipped, and a negative
    // id means the entry has no instance.
    m_trackInstances.ForEach(
        [](const SequenceTrackPath&, SequenceTrackInstanceEntry& e)
        {
            if (e.instanceId >= 0)
                if (CScriptObject* inst = VM_FindInstanceById(e.instanceId)) GC_RememberObject(inst, false);
        });
    return true;
}

void SequenceInstance::ClearWeakRefs()
{
    // Audio is released first, before the base class clears its own references.
    ReleaseAudio();
    SequenceObjectBase::ClearWeakRefs();
}

// Puts a new instance in the lowest free slot. Existing instances keep their index when the table
// grows, which matters because layer elements refer to them by that index.
SequenceInstance* SequenceManager::CreateInstance()
{
    SequenceInstance* inst = new SequenceInstance();
    // A full table doubles: 0, 1, 2, 4, 8 slots. The test relies on m_instanceCount matching the
    // number of filled slots, so code that fills or clears a slot must adjust the count too.
    if (m_instanceCount == (int32_t)m_instances.size())
        m_instances.resize(m_instances.empty() ? 1 : m_instances.size() * 2, nullptr);
    for (size_t i = 0; i < m_instances.size(); ++i)
        if (!m_instances[i])
        {
            m_instances[i] = inst;
            inst->m_tableIndex = (int32_t)i;
            ++m_instanceCount;
            // With the collector on, the table entry alone does not keep the instance alive; this
            // root does, until DestroyInstance or ClearInstances removes it.
            if (g_GCActive) GC_AddRoot(inst);
            return inst;
        }
    // Reached only if the count claimed a free slot that the scan did not find; callers must
    // handle the null result.
    delete inst;
    return nullptr;
}

SequenceInstance* SequenceManager::GetInstance(int32_t index) const
{
    return index >= 0 && index < (int32_t)m_instances.size() ? m_instances[(size_t)index] : nullptr;
}

// Releases what the instance holds, frees its slot, then either deletes it or, with the collector
// on, just unroots it and leaves the freeing to a later collection. Don't use the pointer after
// this call.
void SequenceManager::DestroyInstance(SequenceInstance* inst)
{
    if (!inst) return;
    inst->ReleaseTrackInstances();
    inst->FreeAudioEmitters();
    inst->DestroyParticleSystems();
    for (size_t i = 0; i < m_instances.size(); ++i)
        if (m_instances[i] == inst)
        {
            m_instances[i] = nullptr;
            --m_instanceCount;
            break;
        }
    // Tells the destructor that the slot is already given up; by the time a collector frees the
    // object, another instance may be using it.
    inst->m_tableIndex = -1;
    if (g_GCActive)
        GC_RemoveRoot(inst);
    else
        delete inst;
}

void SequenceManager::ClearInstances()
{
    std::vector<SequenceInstance*> all;
    // The table is emptied before any destructor runs, so a destructor that looks at the manager
    // finds no slots and a count of zero.
    all.swap(m_instances);
    m_instanceCount = 0;
    for (SequenceInstance* inst : all)
    {
        if (!inst) continue;
        inst->m_tableIndex = -1;
        if (g_GCActive)
            GC_RemoveRoot(inst);
        else
            delete inst;
    }
}

// =============================================================================
// [SECTION] playback modes
// =============================================================================

namespace
{
// Wraps p into [0, l) when outside (not at all for l <= 0).
float Wrap(float p, float l)
{
    return Math_WrapFloat(p, l);
}
} // namespace

// Brings the head back into the sequence's range after a step. `finished` is reset here but
// `wrapped` is only ever set, so the caller must pass it in as zero. A null sequence leaves the
// head and direction as they are.
void Sequence_WrapHeadPosition(const Sequence* seq, float* head, float* direction, uint8_t* finished,
                               uint8_t* wrapped)
{
    *finished = 0;
    if (!seq) return;
    const float l = seq->m_length;
    switch (seq->m_playbackMode)
    {
    case 0:
        // Play once: the head is clamped at both ends, but it counts as finished only when it is
        // travelling outwards. A head at 0 with direction 1 is just starting, while the same head
        // with direction -1 is done.
        if (*head <= 0)
        {
            *head = 0;
            if (*direction < 0) *finished = *wrapped = 1;
        }
        else if (*head >= l)
        {
            *head = l;
            if (*direction > 0) *finished = *wrapped = 1;
        }
        break;
    case 1:
        // Loop: the range is half open, so a head exactly at the length counts as wrapped and goes
        // back to 0.
        if (*head < 0 || *head >= l)
        {
            *wrapped = 1;
            *head = Wrap(*head, l);
        }
        break;
    case 2:
        if (*head < 0 || *head >= l)
        {
            // Ping-pong: the distance is folded by how many whole lengths it covers. With length
            // 100, a head of 130 has n = 1 and remainder 30, so it becomes 70 moving backwards;
            // 230 has n = 2 and becomes 30 moving forwards; -5 becomes 5 moving forwards.
            float h = *head < 0 ? -*head : *head;
            const float c = Wrap(h, l);
            const double n = l > 0 ? std::trunc((double)h / (double)l) : 0;
            if (std::fmod(n, 2.0) == 0)
            {
                *head = c;
                *direction = 1;
            }
            else
            {
                *head = l - c;
                *direction = -1;
            }
            *wrapped = 1;
        }
        break;
    default: break;
    }
}

namespace
{
// Declared ahead because the two functions call each other: a sequence collects from its tracks,
// and a sequence track collects from the sequences it plays.
void CollectObjects(Sequence* seq, std::vector<int32_t>* out, std::vector<const Sequence*>* seen);
// Appends the object indices used by instance tracks, depth first and in order of first
// appearance. Child tracks are searched whatever the type of their parent.
void CollectTrackObjects(const SequenceObjectList& tracks, std::vector<int32_t>* out,
                         std::vector<const Sequence*>* seen)
{
    for (SequenceObjectBase* o : tracks)
    {
        auto* t = static_cast<SequenceTrack*>(o);
        SequenceKeyframeStore* store = t->GetOwnKeyframeStore();
        if (store && t->m_trackType == SEQTRACK_SEQUENCE)
        {
            for (int32_t k = 0; k < store->GetCount(); ++k)
                for (auto& [ch, d] : store->Keyframe(k)->m_channels.m_entries)
                    if (d)
                        CollectObjects(g_SequenceManager.GetSequence(
                                           static_cast<SequenceSequenceKeyframeData*>(d)->m_sequenceIndex),
                                       out, seen);
        }
        else if (store && t->m_trackType == SEQTRACK_INSTANCE)
        {
            for (int32_t k = 0; k < store->GetCount(); ++k)
                for (auto& [ch, d] : store->Keyframe(k)->m_channels.m_entries)
                {
                    const int32_t obj = d ? static_cast<SequenceInstanceKeyframeData*>(d)->m_objectIndex : -1;
                    // Starting out true for -1 keeps "no object" out of the result; the scan after
                    // it drops duplicates.
                    bool have = obj == -1;
                    for (int32_t v : *out)
                        have = have || v == obj;
                    if (!have) out->push_back(obj);
                }
        }
        CollectTrackObjects(t->m_children, out, seen);
    }
}
void CollectObjects(Sequence* seq, std::vector<int32_t>* out, std::vector<const Sequence*>* seen)
{
    if (!seq) return;
    // Each sequence is visited once. This avoids repeated work and also ends the recursion when
    // sequences contain each other.
    for (const Sequence* s : *seen)
        if (s == seq) return;
    seen->push_back(seq);
    CollectTrackObjects(seq->m_tracks, out, seen);
}
} // namespace

std::vector<int32_t> Sequence_GetInstanceTrackObjects(Sequence* sequence)
{
    std::vector<int32_t> out;
    std::vector<const Sequence*> seen;
    CollectObjects(sequence, &out, &seen);
    return out;
}

// =============================================================================
// [SECTION] the sequence pass
// =============================================================================

namespace
{
// The offset sits in elements 12 and 13, the row-vector layout, so in a product the left matrix is
// applied to a point first.
void Translation(Matrix4* m, float x, float y)
{
    Matrix4::Identity(m);
    m->m[12] = x;
    m->m[13] = y;
}
void Scaling(Matrix4* m, float x, float y)
{
    Matrix4::Identity(m);
    m->m[0] = x;
    m->m[5] = y;
}
// m = m x b.
void Then(Matrix4* m, const Matrix4& b)
{
    // The product goes to a temporary because `m` is also an input of the multiplication.
    Matrix4 out;
    Matrix4::Multiply(&out, m, &b);
    *m = out;
}
// translate(-origin) x scale x rotate x translate(position), the origin step only
// when the origin is not zero.
void LocalMatrix(Matrix4* m, float ox, float oy, float sx, float sy, float degrees, float x, float y)
{
    Matrix4 step;
    Matrix4::Identity(m);
    if (ox != 0 || oy != 0)
    {
        Translation(&step, -ox, -oy);
        Then(m, step);
    }
    Scaling(&step, sx, sy);
    Then(m, step);
    Matrix4::RotationZ(&step, degrees);
    Then(m, step);
    Translation(&step, x, y);
    Then(m, step);
}

// World matrix of a whole element: the sequence's origin is the pivot for scale and rotation, and
// the element's position comes last.
void ElementMatrix(const SequenceElementFields* e, const SequenceElementPlace& at, const Sequence* seq,
                   Matrix4* world)
{
    const float lx = at.layerX, ly = at.layerY;
    // Skips the multiplications when no term would change anything.
    if (seq->m_xOrigin == 0 && seq->m_yOrigin == 0 && e->x == 0 && e->y == 0 && e->angle == 0 &&
        e->xscale == 1 && e->yscale == 1 && lx == 0 && ly == 0)
    {
        Matrix4::Identity(world);
        return;
    }
    Matrix4 step;
    Translation(world, -seq->m_xOrigin, -seq->m_yOrigin);
    Scaling(&step, e->xscale, e->yscale);
    Then(world, step);
    Matrix4::RotationZ(&step, e->angle);
    Then(world, step);
    // The layer offset is added to the position after scale and rotation, so neither of them
    // affects it.
    Translation(&step, e->x + lx, e->y + ly);
    Then(world, step);
}

// A destroy asked for while the instance's own update runs (a Create event of one
// of its track instances removing the element) waits for the update's end.
SequenceInstance* s_Updating = nullptr;
bool s_DestroyDeferred = false;

// Asks the layer hook where the element is now. The answer is a snapshot, so it must be taken
// again after code that may move the element.
SequenceElementPlace PlaceOf(const SequenceElementFields* e)
{
    SequenceElementPlace at;
    if (g_SequenceLayers.place) g_SequenceLayers.place(e, &at);
    return at;
}
} // namespace

void SequenceEvalNode_RebuildMatrix(SequenceEvalNode* node)
{
    if (!node) return;
    // The node's matrix storage is used directly as a Matrix4, so the two layouts must match. This
    // is the node's own transform alone, without the parent-origin shift that StepTracks adds.
    LocalMatrix(reinterpret_cast<Matrix4*>(node->m_matrix), node->m_xorigin, node->m_yorigin, node->m_scalex,
                node->m_scaley, node->m_rotation, node->m_posx, node->m_posy);
}

void SequenceManager::UpdateRoom(CRoom* room)
{
    if (!room) return;
    // The order matters: old pending events are cleared, the elements step and collect new ones,
    // and only then are messages and moments sent, so their handlers run after the loop over the
    // room's elements.
    Sequence_ClearPending();
    SequenceElementFields* e = nullptr;
    SequenceElementPlace at;
    // The hook ends the loop by returning false; an index with a null element is skipped without
    // ending it.
    for (int32_t i = 0; g_SequenceLayers.at && g_SequenceLayers.at(room, i, &e, &at); ++i)
        if (e) UpdatePlacedElement(e, &at, false);
    Sequence_BroadcastMessages();
    Sequence_CallMoments();
}

void SequenceManager::UpdateElement(SequenceElementFields* el, bool noAdvance)
{
    // A null place makes the update look the place up itself.
    UpdatePlacedElement(el, nullptr, noAdvance);
}

// Runs one update of one element's instance: first-time setup, head movement, track walk, event
// collection, then any postponed destroy. With `noAdvance` the head does not move, but a changed
// element is still evaluated.
void SequenceManager::UpdatePlacedElement(SequenceElementFields* el, const SequenceElementPlace* place,
                                          bool noAdvance)
{
    if (!el) return;
    SequenceInstance* inst = GetInstance(el->instanceId);
    // An instance already being updated is not entered again if one of its own events asks for an
    // update.
    if (!inst || s_Updating == inst) return;
    // With nothing changed on the element, a still head needs no work. A paused instance that has
    // not started yet still passes, so its tracks are set up and shown once.
    if (el->changeMask == 0 && (noAdvance || inst->m_finished || (inst->m_paused && inst->m_started))) return;
    const float fps = (float)g_GameTimer.GetFPS();
    inst->m_wrapped = 0;
    // The outer values are saved so that an update of another instance, started from an event in
    // this one, cannot lose this one's state.
    SequenceInstance* outer = s_Updating;
    const bool outerDeferred = s_DestroyDeferred;
    s_Updating = inst;
    s_DestroyDeferred = false;
    GCTempRoot held(inst);
    SequenceElementPlace at = place ? *place : PlaceOf(el);
    if (!inst->m_started)
    {
        if (Sequence* s = GetSequence(inst->m_sequenceIndex))
        {
            // The sequence goes on the path before setup, as it does for the walk below, so track
            // instances get the same path keys in both.
            SequenceTrackPathScope path(s);
            inst->SetupInstanceTracks(s->m_tracks, -1, -1, at.layerId);
            inst->SetupAudioEmitters(s->m_tracks);
        }
        inst->m_started = 1;
        // The Create events of the track instances may have moved the element.
        if (!s_DestroyDeferred) at = PlaceOf(el);
    }
    // After a postponed destroy the element may no longer be usable, so the step is skipped
    // altogether and control goes straight to the destroy at the end.
    Sequence* seq = s_DestroyDeferred ? nullptr : GetSequence(inst->m_sequenceIndex);
    if (seq)
    {
        SequenceTrackPathScope path(seq);
        // Taken before the move, so the walk can see which stretch of the timeline this update
        // crossed.
        inst->m_previousHead = inst->m_headPosition;
        const bool advance = !noAdvance && !inst->m_paused && !inst->m_finished;
        if (advance)
        {
            // A nonzero speed type means frames per game step. Otherwise the speed is per second:
            // 30 at 60 game frames per second moves the head by 0.5 each update. An unknown rate
            // of 0 gives no movement.
            float step =
                seq->m_speedType != 0 ? seq->m_playbackSpeed : (fps > 0 ? seq->m_playbackSpeed / fps : 0.0f);
            inst->m_headPosition =
                std::fma(inst->m_speedScale * inst->m_headDirection, step, inst->m_headPosition);
        }
        uint8_t finishedNow = 0, wrappedNow = 0;
        // Also run when the head did not advance, so a head set from outside is brought into range
        // before the tracks see it.
        Sequence_WrapHeadPosition(seq, &inst->m_headPosition, &inst->m_headDirection, &finishedNow,
                                  &wrappedNow);
        inst->m_wrapped = wrappedNow;
        Matrix4 world;
        ElementMatrix(el, at, seq, &world);
        const SequenceElementStep step{el, at.layerX != 0 || at.layerY != 0};
        inst->StepTracks(&step, seq, &inst->m_activeTracks, inst, &world, nullptr, inst->m_headPosition,
                         inst->m_previousHead, inst->m_headDirection, seq->m_tracks, false);
        // Messages and moments belong to movement, so a refresh without advance does not raise
        // them again.
        if (advance && !s_DestroyDeferred)
        {
            inst->CollectMessageEvents(seq, at.elementId, fps);
            inst->CollectMoments(seq, fps);
        }
        if (finishedNow)
        {
            inst->BindTrackInstances(false);
            inst->StopAudio();
        }
        // Recomputed on each full update, so moving the head back from the end lets playback go
        // on.
        inst->m_finished = finishedNow;
        // The element is not written to after a postponed destroy; it may already be gone.
        if (!s_DestroyDeferred) el->changeMask = 0;
    }
    // The flag is read before the outer state is put back, and the destroy comes after that, when
    // this instance no longer counts as updating.
    const bool destroy = s_DestroyDeferred;
    s_Updating = outer;
    s_DestroyDeferred = outerDeferred;
    if (destroy) DestroyInstance(inst);
}

// Creates the instance but does not store its index in the element; the caller has to do that.
// Returns null if no instance could be made.
SequenceInstance* Sequence_CreateElementInstance(const SequenceElementFields* e)
{
    SequenceInstance* inst = g_SequenceManager.CreateInstance();
    if (!inst)
    {
        g_ConsoleOutput.Output("Couldn't create new sequence instance for layer element\n");
        return nullptr;
    }
    inst->m_sequenceIndex = e->sequence;
    inst->m_headPosition = e->headPosition;
    if (Sequence* s = g_SequenceManager.GetSequence(e->sequence))
    {
        // Mark reaches the sequence through the index just set, so the collector must be told
        // about this new reference.
        GC_WriteBarrier(inst, s);
        inst->m_speedScale = e->imageSpeed;
    }
    return inst;
}

void Sequence_UninitElement(CRoom* room, SequenceElementFields* e)
{
    (void)room;
    if (!e) return;
    SequenceInstance* inst = g_SequenceManager.GetInstance(e->instanceId);
    // Cleared before the event is raised, so an event handler that removes the same element again
    // finds no instance and returns.
    e->instanceId = -1;
    if (!inst) return;
    SequenceManager_CallInstanceEvent(inst, 12, 0);
    if (s_Updating == inst)
        s_DestroyDeferred = true;
    else
        g_SequenceManager.DestroyInstance(inst);
}

// =============================================================================
// [SECTION] the track walk
// =============================================================================

namespace
{
bool IsParameterTrack(int32_t type)
{
    // Relies on the enum order from REAL to STRING. The walk gives these tracks no node of their
    // own.
    return (type >= SEQTRACK_REAL && type <= SEQTRACK_STRING) || type == SEQTRACK_AUDIOEFFECT;
}

constexpr uint64_t Bit(int kind)
{
    return 1ull << kind;
}

// Kinds a child takes from its parent node, or combines with it.
void Inherit(SequenceEvalNode* n, const SequenceEvalNode* p)
{
    const uint64_t own = n->m_overrideMask, theirs = p->m_overrideMask;
    // The merged mask lets the node's own children inherit values from further up. `own` was read
    // before this, so the tests below still see what the node set itself.
    n->m_overrideMask = own | theirs;
    auto both = [&](int kind) { return (own & Bit(kind)) && (theirs & Bit(kind)); };
    auto parentOnly = [&](int kind) { return !(own & Bit(kind)) && (theirs & Bit(kind)); };
    // Kinds set on both levels multiply, such as gain 0.5 under gain 0.5 giving 0.25, except the
    // added colour and the image index, which are summed.
    if (parentOnly(10))
        for (int i = 0; i < 4; ++i)
            n->m_colourMultiply[i] = p->m_colourMultiply[i];
    else if (both(10))
        for (int i = 0; i < 4; ++i)
            n->m_colourMultiply[i] *= p->m_colourMultiply[i];
    if (parentOnly(9))
        for (int i = 0; i < 4; ++i)
            n->m_colourAdd[i] = p->m_colourAdd[i];
    else if (both(9))
        for (int i = 0; i < 4; ++i)
            n->m_colourAdd[i] += p->m_colourAdd[i];
    if (parentOnly(5))
        n->m_gain = p->m_gain;
    else if (both(5))
        n->m_gain *= p->m_gain;
    if (parentOnly(6))
        n->m_pitch = p->m_pitch;
    else if (both(6))
        n->m_pitch *= p->m_pitch;
    if (parentOnly(7))
    {
        n->m_falloffRef = p->m_falloffRef;
        n->m_falloffMax = p->m_falloffMax;
        n->m_falloffFactor = p->m_falloffFactor;
    }
    else if (both(7))
    {
        n->m_falloffRef *= p->m_falloffRef;
        n->m_falloffMax *= p->m_falloffMax;
        n->m_falloffFactor *= p->m_falloffFactor;
    }
    if (parentOnly(17))
        n->m_imageSpeed = p->m_imageSpeed;
    else if (both(17))
        n->m_imageSpeed *= p->m_imageSpeed;
    if (parentOnly(18))
        n->m_imageIndex = p->m_imageIndex;
    else if (both(18))
        n->m_imageIndex += p->m_imageIndex;
}
} // namespace

// Walks one track list together with its chain of eval nodes, creating nodes as needed. `slot` is
// the link that holds the current node, first the parent's child link and then each sibling's next
// link. Nodes match tracks by position, and skipped tracks take no node.
void SequenceInstance::StepTracks(const SequenceElementStep* el, Sequence* seq, SequenceEvalNode** slot,
                                  SequenceObjectBase* parent, Matrix4* world, SequenceTrack* parentTrack,
                                  float head, float previous, float direction,
                                  const SequenceObjectList& tracks, bool force)
{
    // Who holds the slot: the parent for the list's first node, then the previous
    // sibling (its next link), which the barrier must name.
    SequenceObjectBase* slotOwner = parent;
    for (SequenceObjectBase* o : tracks)
    {
        auto* t = static_cast<SequenceTrack*>(o);
        if (IsParameterTrack(t->m_trackType) || t->m_disabled) continue;
        SequenceTrackPathScope path(t);
        SequenceEvalNode* node = *slot;
        if (!node)
        {
            node = new SequenceEvalNode();
            if (parent->m_objectKind == SEQK_EVAL_NODE)
            {
                node->m_parent = static_cast<SequenceEvalNode*>(parent);
                GC_WriteBarrier(node, parent);
            }
            *slot = node;
            GC_WriteBarrier(slotOwner, node);
        }
        if (node->m_track != t)
        {
            node->m_track = t;
            GC_WriteBarrier(node, t);
        }
        // Unchanged nodes keep their evaluated values and local matrix. Once a node changes, its
        // whole subtree is forced, because children combine their values with the parent's.
        const bool changed = force || node->m_lastHead != head;
        if (changed)
        {
            SequenceTrack_EvaluateParameters(t, node, SequenceEvalNode_MaskFor(node), head, seq->m_length);
            node->m_lastHead = head;
        }
        // These steps come before the matrix is built because they may add to the node's origin,
        // which the matrix uses.
        switch (t->m_trackType)
        {
        case SEQTRACK_TEXT: UpdateTextTrack(node, t, head, seq->m_length, changed); break;
        case SEQTRACK_SEQUENCE:
            UpdateSequenceTrack(el, seq, node, world, t, head, previous, false, changed);
            break;
        case SEQTRACK_GRAPHIC:
            UpdateGraphicTrack(node, t, g_SequenceMeasuredFps, direction, previous, head, seq, changed);
            break;
        default: break;
        }
        Matrix4* nm = reinterpret_cast<Matrix4*>(node->m_matrix);
        if (changed)
        {
            LocalMatrix(nm, node->m_xorigin, node->m_yorigin, node->m_scalex, node->m_scaley,
                        node->m_rotation, node->m_posx, node->m_posy);
            if (SequenceEvalNode* p = node->m_parent)
            {
                // The parent's matrix begins by subtracting its origin, so adding it here cancels
                // that: under a parent with origin (16, 16), a child at position (0, 0) lands on
                // the parent's position. A parent track with the lowest trait bit set opts out.
                if (!(parentTrack && (parentTrack->m_traits & 1)))
                {
                    Matrix4 shift;
                    Translation(&shift, p->m_xorigin, p->m_yorigin);
                    Then(nm, shift);
                }
                Inherit(node, p);
            }
        }
        // Children see this node's transform through `world`; it is put back afterwards so the
        // next sibling starts from the parent's transform again.
        const Matrix4 saved = *world;
        Matrix4 combined;
        Matrix4::Multiply(&combined, nm, world);
        *world = combined;
        // These steps need the combined world matrix, so they come after it. The sequence track is
        // handled in both switches: origins first, nested playback here.
        switch (t->m_trackType)
        {
        case SEQTRACK_AUDIO: UpdateAudioTrack(node, seq, world, t, head, previous, direction); break;
        case SEQTRACK_SEQUENCE:
            UpdateSequenceTrack(el, seq, node, world, t, head, previous, true, changed);
            break;
        case SEQTRACK_INSTANCE: UpdateInstanceTrack(node, el, seq, world, t, head); break;
        case SEQTRACK_PARTICLE: UpdateParticleTrack(node, seq, world, t, head); break;
        default: break;
        }
        if (!t->m_children.empty())
            StepTracks(el, seq, &node->m_firstChild, node, world, t, head, previous, direction, t->m_children,
                       changed);
        *world = saved;
        slot = &node->m_next;
        slotOwner = node;
    }
}

// =============================================================================
// [SECTION] graphic, text and nested-sequence tracks
// =============================================================================

namespace
{
// Returns the first channel entry that has data, or null when the keyframe has none.
SequenceKeyframeData* FirstData(const SequenceKeyframe* k)
{
    for (const auto& [ch, d] : k->m_channels.m_entries)
        if (d) return d;
    return nullptr;
}

// A stretch keyframe lasts to the next key (or the end for the last one).
float StretchEnd(const SequenceKeyframeStore* s, int32_t i, float length)
{
    return i + 1 < s->GetCount() ? s->Keyframe(i + 1)->m_key : length;
}

// Into [0, l] by the mode: once clamps, loop wraps, ping-pong folds.
float IntoRange(float p, int32_t mode, float l, float* direction, float travel)
{
    // Only the ping-pong fold overrides this direction. With length 100, 130 becomes 70 with
    // direction -1, and -30 becomes 30 with direction 1.
    if (direction) *direction = travel;
    switch (mode)
    {
    case 0: return p < 0 ? 0 : (p > l ? l : p);
    case 1: return (p < 0 || p >= l) ? Wrap(p, l) : p;
    case 2:
        if (p >= 0 && p < l) return p;
        {
            const float a = std::fabs(p);
            const float c = Wrap(a, l);
            const double n = l > 0 ? std::trunc((double)a / (double)l) : 0;
            const bool even = std::fmod(n, 2.0) == 0;
            if (direction) *direction = even ? 1.0f : -1.0f;
            return even ? c : l - c;
        }
    default: return p;
    }
}

// A sequence's speed in frames per second.
float FramesPerSecond(const Sequence* s, float fps)
{
    return s->m_speedType != 0 ? s->m_playbackSpeed * fps : s->m_playbackSpeed;
}
} // namespace

// How many frames the sprite's own sequence moves for each frame of the playing one. At 15 and 60
// frames per second the rate is 0.25, so 40 elapsed frames put the sprite at 10. A missing
// sequence or a still playing one gives 0.
float Sequence_SpriteRate(const Sequence* own, const Sequence* played, float fps)
{
    if (!own || !played) return 0;
    const float p = FramesPerSecond(played, fps);
    return p != 0 ? FramesPerSecond(own, fps) / p : 0.0f;
}

void SequenceInstance::UpdateGraphicTrack(SequenceEvalNode* node, SequenceTrack* track, float fps,
                                          float direction, float previous, float head, Sequence* played,
                                          bool changed)
{
    // Reset first, so each early return before a valid sprite is found leaves the node without
    // one.
    node->m_kindIndex = -1;
    SequenceKeyframeStore* store = SequenceTrack::GetKeyframeStore(track);
    const int32_t k = SequenceKeyframeStore_FindKeyframe(store, head, played->m_length);
    if (k < 0) return;
    SequenceKeyframe* kf = store->Keyframe(k);
    auto* d = static_cast<SequenceGraphicKeyframeData*>(FirstData(kf));
    if (!d || !Sprite_IsValid(d->m_spriteIndex)) return;
    node->m_kindIndex = d->m_spriteIndex;
    CSprite* sprite = Sprite_Get(d->m_spriteIndex);
    if (!sprite) return;
    // Origins only with a fresh evaluation: the evaluation is what resets them.
    if (changed)
    {
        // Added to the evaluated origin, and only when no track sets that component itself.
        if (!(node->m_components & SEQNODE_XORIGIN)) node->m_xorigin += (float)sprite->m_xOrigin;
        if (!(node->m_components & SEQNODE_YORIGIN)) node->m_yorigin += (float)sprite->m_yOrigin;
    }
    // The sprite's own sequence: its messages under the sprite-local position.
    Sequence* own = Sequence_OfSprite(sprite->m_sequence);
    // An explicit image index replaces the sprite's own timing, and a single frame has none, so
    // there are no messages to collect.
    if (!own || (node->m_components & SEQNODE_IMAGEINDEX) || sprite->m_numFrames <= 1) return;
    if (own->m_tracks.empty() ||
        static_cast<SequenceTrack*>(own->m_tracks[0])->m_trackType != SEQTRACK_SPRITEFRAMES)
        return;
    // A stretched key ends one frame short of the next: keys at 10 and 20 give a span of 9, so the
    // elapsed time stops at 9 from head 19 on.
    const float span = kf->m_stretch ? StretchEnd(store, k, played->m_length) - kf->m_key - 1 : kf->m_length;
    auto elapsed = [&](float h)
    {
        // A head outside the keyframe is held at its nearest end, so a previous head from before
        // the key counts as 0 elapsed frames.
        const float c = h < kf->m_key ? kf->m_key : (h > kf->m_key + span ? kf->m_key + span : h);
        return c - kf->m_key;
    };
    float now = elapsed(head), before = elapsed(previous);
    if ((node->m_components & SEQNODE_IMAGESPEED) && node->m_imageTime >= 0) now = before = node->m_imageTime;
    const float rate = Sequence_SpriteRate(own, played, fps);
    const float pos = IntoRange(rate * now, own->m_playbackMode, own->m_length, nullptr, 1);
    const float prev = IntoRange(rate * before, own->m_playbackMode, own->m_length, nullptr, 1);
    Sequence_CollectMessageEvents(own, m_tableIndex, fps, 1.0f, direction, prev, pos);
}

void SequenceInstance::UpdateTextTrack(SequenceEvalNode* node, SequenceTrack* track, float head, float length,
                                       bool changed)
{
    SequenceKeyframeStore* store = SequenceTrack::GetKeyframeStore(track);
    const int32_t k = SequenceKeyframeStore_FindKeyframe(store, head, length);
    if (k < 0) return;
    auto* d = static_cast<SequenceTextKeyframeData*>(FirstData(store->Keyframe(k)));
    if (!d) return;
    // Like the sprite origin, this adds to the evaluated value and so may run only after a fresh
    // evaluation.
    if (d->m_origin != 0 && changed)
    {
        float w = node->m_frameSize[0], h = node->m_frameSize[1];
        // Wrapped text is aligned within its frame; otherwise the measured size of the text is
        // used.
        if (d->m_wrap != 1)
            GR_Text_GetExtents(d->m_text ? d->m_text : "", d->m_fontIndex, &w, &h, node->m_characterSpacing,
                               node->m_lineSpacing, node->m_paragraphSpacing);
        // The origin counts through a 3 by 3 grid, column by remainder and row by division, in
        // half-size steps. Origin 5 is column 2, row 1: text of 200 by 40 adds 200 to x and 20 to
        // y.
        const int32_t o = d->m_origin;
        if (!(node->m_components & SEQNODE_XORIGIN)) node->m_xorigin += w * (float)(o % 3) * 0.5f;
        if (!(node->m_components & SEQNODE_YORIGIN)) node->m_yorigin += h * (float)(o / 3) * 0.5f;
    }
    SequenceTextEffects* fx = node->m_textEffects;
    if (!fx) return;
    // The effect flags are worked out on each pass that gets here, not only on a change. When the
    // mask test below returns early, the separate glow, outline and shadow flags keep their old
    // values, so `enabled` has to be checked first.
    fx->enabled = 0;
    const uint64_t m = node->m_overrideMask;
    // The mask keeps bits 24 to 33, the range in which the effect kinds tested below lie.
    if (!(m & (((1ull << 34) - 1) & ~((1ull << 24) - 1)))) return;
    // A set kind counts only if its value differs from neutral: nonzero thickness, or a core that
    // isn't opaque white. The top colour byte is ignored.
    if (((m & Bit(24)) && fx->thickness != 0) ||
        ((m & Bit(25)) && ((fx->coreColour & 0xFFFFFF) != 0xFFFFFF || fx->coreAlpha != 1)))
        fx->enabled = 1;
    fx->glowEnabled = ((m & Bit(26)) && fx->glowStart != 0) || ((m & Bit(27)) && fx->glowEnd != 0);
    fx->outlineEnabled = (m & Bit(29)) && fx->outlineDist != 0;
    fx->dropShadowEnabled = ((m & Bit(31)) && fx->shadowSoftness != 0) ||
                            ((m & Bit(32)) && (fx->shadowOffsetX != 0 || fx->shadowOffsetY != 0));
    if (fx->glowEnabled || fx->outlineEnabled || fx->dropShadowEnabled) fx->enabled = 1;
}

// Called twice per walk step. With `evaluate` false it only adds the nested origin, before the
// node's matrix is built; with `evaluate` true it steps the nested tracks under the finished world
// matrix.
void SequenceInstance::UpdateSequenceTrack(const SequenceElementStep* el, Sequence* played,
                                           SequenceEvalNode* node, Matrix4* world, SequenceTrack* track,
                                           float head, float previous, bool evaluate, bool changed)
{
    node->m_sequenceIndex = -1;
    node->m_sequence = nullptr;
    SequenceKeyframeStore* store = SequenceTrack::GetKeyframeStore(track);
    if (!store || !played) return;
    const float speed = played->m_playbackSpeed;
    // Every keyframe whose span holds the truncated head, in key order: a keyframe
    // at 10 plays from head 10, and a head that stands still (speed 0) keeps its
    // nested sequence. (The crossed-keyframe query finds neither: it reports keys
    // below the head that a movement passed.)
    const float h = std::trunc(head);
    const int32_t count = store->GetCount();
    for (int32_t i = 0; i < count; ++i)
    {
        SequenceKeyframe* kf = store->Keyframe(i);
        // Keys are in ascending order, so no later one can have begun either.
        if (kf->m_key > h) break;
        const float span = kf->m_stretch ? StretchEnd(store, i, played->m_length) - kf->m_key : kf->m_length;
        // The end is exclusive: a key at 10 stretched to the next at 20 plays for heads from 10 up
        // to, but not including, 20. The loop goes on after a miss because a later keyframe may
        // still hold the head.
        if (!(h < kf->m_key + span)) continue;
        auto* d = static_cast<SequenceSequenceKeyframeData*>(FirstData(kf));
        Sequence* nested = d ? g_SequenceManager.GetSequence(d->m_sequenceIndex) : nullptr;
        if (nested && SequenceTrackPath_Contains(nested))
        {
            // A sequence inside itself would recurse without end.
            if (!m_cycleReported)
                g_ConsoleOutput.Output(
                    "Sequence \"%s\" contains itself: the nested track \"%s\" is not played\n",
                    nested->m_name ? nested->m_name : "", track->m_name ? track->m_name : "");
            // Reported once per instance, not on every update.
            m_cycleReported = true;
            nested = nullptr;
        }
        if (!nested) continue;
        // Keyframe, data and sequence all go on the path, so the same nested sequence played by
        // two keyframes has different track keys, and the cycle test can see the sequences being
        // played.
        SequenceTrackPathScope a(kf), b(d), c(nested);
        if (!evaluate)
        {
            if (changed && !(node->m_components & SEQNODE_XORIGIN)) node->m_xorigin += nested->m_xOrigin;
            if (changed && !(node->m_components & SEQNODE_YORIGIN)) node->m_yorigin += nested->m_yOrigin;
            continue;
        }
        // If several keyframes overlap, each is stepped, but the node ends up naming the last one.
        node->m_sequenceIndex = nested->m_index;
        node->m_sequence = nested;
        GC_WriteBarrier(node, nested);
        // Nested frames per frame of the outer sequence. At speeds 30 and 60 the factor is 0.5, so
        // with a key at 10 an outer head of 30 gives a nested head of 10. An outer speed of 0
        // keeps the factor at 1 and avoids the division.
        float dd = 1;
        if (speed != 0)
            dd = played->m_speedType != 0 ? nested->m_playbackSpeed : nested->m_playbackSpeed / speed;
        auto local = [&](float x)
        {
            const float c = x < kf->m_key ? kf->m_key : (x > kf->m_key + span ? kf->m_key + span : x);
            return (c - kf->m_key) * dd;
        };
        // Direction is taken from the actual movement; a head that stands still counts as moving
        // forwards.
        const float travel = previous > head ? -1.0f : 1.0f;
        float localDir = travel;
        const float localHead =
            IntoRange(local(head), nested->m_playbackMode, nested->m_length, &localDir, travel);
        StepTracks(el, nested, &node->m_firstChild, node, world, track, localHead, local(previous), localDir,
                   nested->m_tracks, changed);
    }
}
