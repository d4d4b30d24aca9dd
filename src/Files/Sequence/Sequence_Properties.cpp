// The property tables of sequences, tracks, keyframes and keyframe stores (see the
// header). The rows of sequence instances and evaluation nodes are in
// Sequence_NodeProperties.cpp.
//
// Index: [SECTION] shared routines, [SECTION] keyframe lists, [SECTION] track
// lists, [SECTION] sequences, [SECTION] tracks, [SECTION] keyframes and stores.
#include "Files/Sequence/Sequence_Properties.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Text.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Sampled.h"
#include "Files/Sequence/Sequence_Track.h"

#include <algorithm>
#include <cmath>
#include <vector>

// =============================================================================
// [SECTION] shared routines
// =============================================================================

RefArray* SequenceProperty_NewArray(RValue* r, int32_t n)
{
    // Nothing is written to r until the array is complete. A null return therefore leaves r with
    // its previous value, and a caller such as ChannelsRead can simply return.
    RefArray* a = RefArray_Create();
    if (!a) return nullptr;
    a->ownerTag = VM_ArrayOwner;
    // An array that could not grow is left to the collector.
    if (n > 0 && !RefArray_Reserve(a, n)) return nullptr;
    a->length = n;
    // Every slot gets a real 0 first, so the array holds valid values even before the caller fills
    // it, and writing an element later replaces a proper value and not raw storage.
    for (int32_t i = 0; i < n; ++i)
        *RefArray_GetItem(a, i) = RValue_Real(0);
    // The old value goes last, once no failure is possible, and only a counted kind has a
    // reference to give up. The fields are then set by hand, so r takes over the new array without
    // a further copy.
    if (RValue_IsCounted(*r)) RValue_Free(r);
    r->flags = 0;
    r->kind = RVK_Array;
    r->pArr = a;
    return a;
}

// Turns a script number into 32 colour bits. A real such as 4278190335 (0xFF0000FF) lies above the
// largest int32, 2147483647, so it goes through 64 bits and keeps its low 32; -1 becomes
// 0xFFFFFFFF the same way. Values of other kinds take the ordinary int32 conversion.
uint32_t SequenceProperty_ColourWord(const RValue* value)
{
    if (RValue_Kind(*value) == RVK_Number) return (uint32_t)(uint64_t)Real_ToInt64(value->val);
    return (uint32_t)RValue_ToInt32(value);
}

namespace
{
template <class T> T* As(SequenceObjectBase* o)
{
    // The cast is unchecked. The caller must already know the object's kind, either from the row's
    // ownerKind or because SequenceValue_Object has just tested it.
    return static_cast<T*>(o);
}
// A free function around the method, so that a row can name it as its changed callback.
void MarkChanged(SequenceObjectBase* o)
{
    o->MarkChanged();
}
// Guards the properties that hold one value. An index raises the error and gives false, upon which
// the callers return at once and leave the result or the object as it was.
bool Scalar(int32_t index)
{
    if (index == ARRAY_INDEX_NONE) return true;
    VM_Error("trying to index a property which is not an array");
    return false;
}
bool Contains(const SequenceObjectList& list, const SequenceObjectBase* o)
{
    // A linear search, because the lists passed as kept are in key or array order and not in
    // pointer order.
    return std::find(list.begin(), list.end(), o) != list.end();
}
// The entries of a whole-array write, each of kind (and, for keyframes and data,
// of the data kind the holder takes); -1 when all are, else the first that is not.
// An array with entries and no storage fails at entry 0.
int32_t Entries(const RefArray* a, int32_t kind, int32_t dataKind, SequenceObjectList* out)
{
    const int32_t n = RefArray_GetLength(a);
    if (n > 0 && !a->items) return 0;
    // On a failure out holds the entries accepted so far, so callers use it only after a result of
    // -1.
    out->reserve((size_t)n);
    for (int32_t i = 0; i < n; ++i)
    {
        SequenceObjectBase* o = SequenceValue_Object(a->items + i, kind);
        // Callers compare the result with 0 and not with true or false, since a bad first entry
        // gives index 0.
        if (!o) return i;
        // A keyframe of another kind would be read as this store's kind of data.
        if (dataKind >= 0 && As<SequenceKeyframe>(o)->m_dataKind != dataKind) return i;
        // Duplicates are passed on as they come; dealing with them is left to the caller.
        out->push_back(o);
    }
    return -1;
}

constexpr const char* kAccessIndex = "trying to access index %d from an array with %d elements";
// The element kind of both "tracks" rows, the sequence's and the track's. The message is formatted
// with the index first and the element count second.
constexpr SequenceListSpec kObjectList{SEQK_TRACK, kAccessIndex, nullptr, nullptr, nullptr, nullptr};

// Destroys (unless the collector owns lifetimes) each object of old that is not in
// kept, once however often old listed it.
void ReleaseLeavers(SequenceObjectList& old, const SequenceObjectList& kept)
{
    // Sorting by pointer brings repeats of one object together, so unique can drop them and no
    // object is released twice. The order of old is lost, which is fine because the callers are
    // done with it. Null entries are skipped below.
    std::sort(old.begin(), old.end());
    old.erase(std::unique(old.begin(), old.end()), old.end());
    for (SequenceObjectBase* gone : old)
        if (gone && !Contains(kept, gone)) SequenceObject_Release(gone);
}

// =============================================================================
// [SECTION] keyframe lists
// =============================================================================

// Where a keyframe-list row finds its store (param): 0 the track's (through its
// links), 1 a sequence's message events, 2 a sequence's moments, 3 the store itself.
SequenceKeyframeStore* StoreOf(const SequenceProperty& row, SequenceObjectBase* o)
{
    // The row's param and ownerKind must agree, because the casts trust them: a sequence row with
    // param 0 would be treated as a track. The first three cases can give null, which the read and
    // the write both test for.
    switch (row.param)
    {
    case 0: return SequenceTrack::GetKeyframeStore(As<SequenceTrack>(o));
    case 1: return As<Sequence>(o)->m_messageEvents;
    case 2: return As<Sequence>(o)->m_moments;
    default: return As<SequenceKeyframeStore>(o);
    }
}

void KeyframesRead(const SequenceProperty& row, SequenceObjectBase* o, RValue* r, int32_t index)
{
    SequenceKeyframeStore* store = StoreOf(row, o);
    // A missing store is passed on as a null list, so a read leaves that case to
    // SequenceProperty_ReadList, whereas KeyframesWrite raises an error for it.
    SequenceProperty_ReadList(row, store ? &store->m_keyframes : nullptr, r, index);
}

// The store's keyframes in key order, the first of each key kept: every lookup
// searches the keys in order, and a key met twice would be found by chance. The
// order of one key is the order given (a stable sort; NaN keys go last), the
// others are handed back in dropped.
void SortKeyframes(SequenceObjectList& list, SequenceObjectList* dropped)
{
    auto key = [](SequenceObjectBase* k) { return As<SequenceKeyframe>(k)->m_key; };
    // NaN compares false with everything, which would break the ordering the sort relies on.
    // Treating NaN as greater than every number and equal to another NaN keeps the order
    // consistent.
    std::stable_sort(list.begin(), list.end(),
                     [&](SequenceObjectBase* a, SequenceObjectBase* b)
                     {
                         const float x = key(a), y = key(b);
                         return !std::isnan(x) && (std::isnan(y) || x < y);
                     });
    SequenceObjectList kept;
    kept.reserve(list.size());
    for (SequenceObjectBase* k : list)
    {
        // After the sort equal keys are neighbours, so comparing with the last one kept is enough.
        // For keys 10, 5, 10 and NaN the sorted order is 5, 10, 10, NaN; the second 10 goes to
        // dropped and 5, 10, NaN remain. The NaN test is separate because NaN == NaN is false.
        const bool same = !kept.empty() && (key(kept.back()) == key(k) ||
                                            (std::isnan(key(kept.back())) && std::isnan(key(k))));
        if (same)
            dropped->push_back(k);
        else
            kept.push_back(k);
    }
    list.swap(kept);
}

void KeyframesWrite(const SequenceProperty& row, SequenceObjectBase* o, const RValue* value, int32_t index)
{
    SequenceKeyframeStore* store = StoreOf(row, o);
    if (!store)
    {
        // The row is shared by sequences and tracks, so its ownerKind decides which holder the
        // message blames.
        VM_Error(row.ownerKind == SEQK_SEQUENCE ? "Sequence data is corrupted" : "Track data is corrupted");
        return;
    }
    SequenceObjectList& list = store->m_keyframes;
    if (index != ARRAY_INDEX_NONE)
    {
        // A write through the store's own row has to replace the whole array. The rows of tracks
        // and sequences do accept a single element.
        if (row.param == 3)
        {
            VM_Error("Can't currently set an individual element of the keyframes property");
            return;
        }
        auto* k = static_cast<SequenceKeyframe*>(SequenceValue_Object(value, SEQK_KEYFRAME));
        // The data kind must match too, since the store's keyframes are all read as its one kind
        // of data.
        if (!k || k->m_dataKind != store->m_dataKind)
        {
            VM_Error("Parameter passed to %s property is not a keyframe", row.name);
            return;
        }
        const int32_t n = (int32_t)list.size();
        // An index equal to the size appends and anything beyond it is refused, so the list gets
        // no gaps. With 3 keyframes, 0 to 2 replace, 3 appends and 4 is an error.
        if (index < 0 || index > n)
        {
            VM_Error("Array index %d passed to %s property is invalid" SEQUENCE_APPEND_ONLY, index, row.name);
            return;
        }
        // The keyframe replaced stays with whoever still refers to it, and so does
        // one the written keyframe's key pushes out.
        if (index == n)
            list.push_back(k);
        else
            list[(size_t)index] = k;
        GC_WriteBarrier(store, k);
        SequenceObjectList dropped;
        // The index only places the keyframe until this sort. With keys 0, 10, 20, writing a
        // keyframe of key 20 at index 0 gives 20, 10, 20 and then 10, 20: the written one stands
        // first among equals, stays, and ends up at index 1, while the former 20 is dropped.
        // Nothing in dropped is released here.
        SortKeyframes(list, &dropped);
        store->MarkChanged();
        return;
    }
    // A value that is not an array is ignored without an error, and the list stays as it is.
    if (RValue_Kind(*value) != RVK_Array) return;
    SequenceObjectList next;
    // The whole array is checked into next before the store is touched, so one bad entry leaves
    // the old list intact.
    if (Entries(value->pArr, SEQK_KEYFRAME, store->m_dataKind, &next) >= 0)
    {
        VM_Error("Invalid value found in keyframe array passed to %s property", row.name);
        return;
    }
    SequenceObjectList old;
    // Besides the replaced list, old also collects the keyframes dropped for a repeated key, so
    // both are considered for release together.
    old.swap(list);
    list = std::move(next);
    SortKeyframes(list, &old);
    // The barrier tells the collector about each new reference from the store. It runs after the
    // sort, so only keyframes that stay in the list are reported.
    for (SequenceObjectBase* k : list)
        GC_WriteBarrier(store, k);
    // This must follow the sort, as the final list decides who stays. If A, B is replaced by B, C,
    // D and D has C's key, the list is B, C and old is A, B, D, so A and D are released. An object
    // listed twice is in both lists and survives; an empty array releases all the old ones.
    ReleaseLeavers(old, list);
    store->MarkChanged();
}

// =============================================================================
// [SECTION] track lists
// =============================================================================

void TracksRead(const SequenceProperty& row, SequenceObjectBase* o, RValue* r, int32_t index)
{
    // The list is found from the object, not from param, so one reader and one writer serve both
    // sequences and tracks.
    SequenceProperty_ReadList(row, SequenceTrack_ListOf(o), r, index);
}

// Sequences and tracks take children through different methods, and this picks the one for the
// owner's kind. With append the track goes to the end of the list, otherwise to its head.
void Link(SequenceObjectBase* owner, SequenceTrack* t, bool append)
{
    if (owner->m_objectKind == SEQK_SEQUENCE)
        As<Sequence>(owner)->AddTrack(t, append);
    else
        As<SequenceTrack>(owner)->AddChild(t, append);
}

void TracksWrite(const SequenceProperty&, SequenceObjectBase* o, const RValue* value, int32_t index)
{
    SequenceObjectList* list = SequenceTrack_ListOf(o);
    if (!list) return;
    if (index != ARRAY_INDEX_NONE)
    {
        auto* t = static_cast<SequenceTrack*>(SequenceValue_Object(value, SEQK_TRACK));
        if (!t)
        {
            VM_Error("Parameter passed to tracks property is not a track");
            return;
        }
        const int32_t n = (int32_t)list->size();
        // As with keyframes, an index equal to the size appends and a larger one is refused.
        if (index < 0 || index > n)
        {
            VM_Error("Array index %d passed to tracks property is invalid" SEQUENCE_APPEND_ONLY, index);
            return;
        }
        // A track holding itself or an ancestor would make the walk endless.
        if (SequenceTrack_WouldCycle(o, t))
        {
            VM_Error("Track passed to tracks property would hold itself");
            return;
        }
        // An existing slot goes through SequenceTrack_Replace and not a plain assignment, because
        // the list entry and the track's m_parent have to change together.
        if (index < n)
            SequenceTrack_Replace(o, t, index);
        else
            Link(o, t, true);
        return;
    }
    if (RValue_Kind(*value) != RVK_Array) return;
    const RefArray* a = value->pArr;
    // Entries would report missing storage as a bad entry 0, so this case is caught first and gets
    // a message about the array itself.
    if (RefArray_GetLength(a) > 0 && !a->items)
    {
        VM_Error("Invalid array passed to tracks property");
        return;
    }
    SequenceObjectList next;
    // The -1 switches off the data-kind test, which casts entries to keyframes and would be wrong
    // for tracks.
    if (const int32_t bad = Entries(a, SEQK_TRACK, -1, &next); bad >= 0)
    {
        VM_Error("Entry %d in array passed to tracks property is not a track", bad);
        return;
    }
    // Every entry is tested before anything is unlinked, so a refused array leaves the hierarchy
    // as it was.
    for (SequenceObjectBase* t : next)
        if (SequenceTrack_WouldCycle(o, As<SequenceTrack>(t)))
        {
            VM_Error("Track passed to tracks property would hold itself");
            return;
        }
    SequenceObjectList old;
    old.swap(*list);
    // Clearing the parents detaches the old tracks and also prepares the test at the end: a parent
    // that is set again by then means that the track was linked once more.
    for (SequenceObjectBase* t : old)
        As<SequenceTrack>(t)->m_parent = nullptr;
    // The entries are linked before the old tracks go: an entry may be a child of
    // one of them. A sequence's list fills from the first entry at the head, so it
    // reads back reversed; a track's from the last, so it keeps the array's order.
    if (o->m_objectKind == SEQK_SEQUENCE)
        for (SequenceObjectBase* t : next)
            Link(o, As<SequenceTrack>(t), false);
    else
        for (auto it = next.rbegin(); it != next.rend(); ++it)
            Link(o, As<SequenceTrack>(*it), false);
    // A track without a parent was not taken up by the new links. If A, B is replaced by B alone,
    // B has a parent again and stays, while A is released.
    for (SequenceObjectBase* gone : old)
        if (!As<SequenceTrack>(gone)->m_parent) SequenceObject_Release(gone);
    o->MarkChanged();
}

// =============================================================================
// [SECTION] sequences
// =============================================================================

#define SEQ_FIELD(member)                                                                                    \
    [](SequenceObjectBase* o) -> void* { return &As<Sequence>(o)->member; }
// In the plain rows field gives the address of a member as void*, so its C++ type is lost and kind
// alone says how the bytes are read and written. The two must match; a Real row on an integer
// member would misread it.
constexpr SequenceProperty kSeqName{.name = "name",
                                    .kind = SequencePropertyKind::Text,
                                    .ownerKind = SEQK_SEQUENCE,
                                    .field = SEQ_FIELD(m_name),
                                    .changed = MarkChanged};
// A mode number with 2 as its highest value. The message formats the rejected value with %f, so it
// has to be passed as a double even though the member is an integer.
constexpr SequenceProperty kSeqLoopmode{
    .name = "loopmode",
    .kind = SequencePropertyKind::Int,
    .ownerKind = SEQK_SEQUENCE,
    .field = SEQ_FIELD(m_playbackMode),
    .changed = MarkChanged,
    .ranged = true,
    .highest = 2,
    .rangeMessage = "Trying to set loopmode property of sequence to out-of-bounds value %f\n"};
constexpr SequenceProperty kSeqSpeed{.name = "playbackSpeed",
                                     .kind = SequencePropertyKind::Real,
                                     .ownerKind = SEQK_SEQUENCE,
                                     .field = SEQ_FIELD(m_playbackSpeed),
                                     .changed = MarkChanged};
constexpr SequenceProperty kSeqSpeedType{
    .name = "playbackSpeedType",
    .kind = SequencePropertyKind::Int,
    .ownerKind = SEQK_SEQUENCE,
    .field = SEQ_FIELD(m_speedType),
    .changed = MarkChanged,
    .ranged = true,
    .highest = 1,
    .rangeMessage = "Trying to set playbackSpeedType property of sequence to out-of-bounds value %f\n"};
// Length and volume carry the AtLeastZero clamp. The speed and the two origins have none, so a
// negative value is not clamped by their rows.
constexpr SequenceProperty kSeqLength{.name = "length",
                                      .kind = SequencePropertyKind::Real,
                                      .ownerKind = SEQK_SEQUENCE,
                                      .field = SEQ_FIELD(m_length),
                                      .changed = MarkChanged,
                                      .clamp = SequenceClamp::AtLeastZero};
constexpr SequenceProperty kSeqXOrigin{.name = "xorigin",
                                       .kind = SequencePropertyKind::Real,
                                       .ownerKind = SEQK_SEQUENCE,
                                       .field = SEQ_FIELD(m_xOrigin),
                                       .changed = MarkChanged};
constexpr SequenceProperty kSeqYOrigin{.name = "yorigin",
                                       .kind = SequencePropertyKind::Real,
                                       .ownerKind = SEQK_SEQUENCE,
                                       .field = SEQ_FIELD(m_yOrigin),
                                       .changed = MarkChanged};
constexpr SequenceProperty kSeqVolume{.name = "volume",
                                      .kind = SequencePropertyKind::Real,
                                      .ownerKind = SEQK_SEQUENCE,
                                      .field = SEQ_FIELD(m_volume),
                                      .changed = MarkChanged,
                                      .clamp = SequenceClamp::AtLeastZero};
#undef SEQ_FIELD
// The element kind for the four keyframe-list rows: two on sequences, one on tracks and one on the
// store. They share the reader and the writer too and differ in param.
constexpr SequenceListSpec kKeyframeList{SEQK_KEYFRAME, kAccessIndex, nullptr, nullptr, nullptr, nullptr};
// There is no field because the list is not a member of the sequence itself: param 1 makes StoreOf
// go through m_messageEvents, and the keyframes are in that store.
constexpr SequenceProperty kSeqMessages{.name = "messageEventKeyframes",
                                        .kind = SequencePropertyKind::Custom,
                                        .ownerKind = SEQK_SEQUENCE,
                                        .field = nullptr,
                                        .list = &kKeyframeList,
                                        .read = KeyframesRead,
                                        .write = KeyframesWrite,
                                        .param = 1};
constexpr SequenceProperty kSeqMoments{.name = "momentKeyframes",
                                       .kind = SequencePropertyKind::Custom,
                                       .ownerKind = SEQK_SEQUENCE,
                                       .field = nullptr,
                                       .list = &kKeyframeList,
                                       .read = KeyframesRead,
                                       .write = KeyframesWrite,
                                       .param = 2};
constexpr SequenceProperty kSeqTracks{.name = "tracks",
                                      .kind = SequencePropertyKind::Custom,
                                      .ownerKind = SEQK_SEQUENCE,
                                      .field = nullptr,
                                      .list = &kObjectList,
                                      .read = TracksRead,
                                      .write = TracksWrite};

// The rows take effect through this table, so a new sequence property needs an entry here besides
// its row.
const NativePropertyEntry kSequenceRows[] = {
    SEQUENCE_PROPERTY(kSeqName),      SEQUENCE_PROPERTY(kSeqLoopmode), SEQUENCE_PROPERTY(kSeqSpeed),
    SEQUENCE_PROPERTY(kSeqSpeedType), SEQUENCE_PROPERTY(kSeqLength),   SEQUENCE_PROPERTY(kSeqXOrigin),
    SEQUENCE_PROPERTY(kSeqYOrigin),   SEQUENCE_PROPERTY(kSeqVolume),   SEQUENCE_PROPERTY(kSeqMessages),
    SEQUENCE_PROPERTY(kSeqMoments),   SEQUENCE_PROPERTY(kSeqTracks),
};

// =============================================================================
// [SECTION] tracks
// =============================================================================

#define TRACK_FIELD(member)                                                                                  \
    [](SequenceObjectBase* o) -> void* { return &As<SequenceTrack>(o)->member; }
// The subType row cannot be set directly, so a rename updates the subtype first and then marks the
// track changed.
void NameChanged(SequenceObjectBase* o)
{
    As<SequenceTrack>(o)->UpdateSubType();
    o->MarkChanged();
}
// param: 0 visible, 1 enabled, 2 linked, 3 linkedTrack.
void ModifierRead(const SequenceProperty& row, SequenceObjectBase* o, RValue* r, int32_t index)
{
    if (!Scalar(index)) return;
    auto* t = As<SequenceTrack>(o);
    switch (row.param)
    {
    case 0: SequenceProperty_SetReal(r, SequenceTrack::IsVisible(t) ? 1 : 0); break;
    case 1: SequenceProperty_SetReal(r, SequenceTrack::IsEnabled(t) ? 1 : 0); break;
    // Linked reports as 1 or 0 whether there is a linked track, while linkedTrack gives the track
    // itself, or -1 when there is none. Scripts can therefore test either one.
    case 2: SequenceProperty_SetReal(r, SequenceTrack::GetLinkedTrack(t) ? 1 : 0); break;
    default:
        if (SequenceTrack* l = SequenceTrack::GetLinkedTrack(t))
            SequenceValue_Set(r, l);
        else
            SequenceProperty_SetReal(r, -1);
        break;
    }
}
void ModifierWrite(const SequenceProperty& row, SequenceObjectBase* o, const RValue* value, int32_t index)
{
    if (!Scalar(index)) return;
    const bool on = RValue_ToBool(value);
    // Only the rows for visible and enabled have this writer. Any param other than 0 counts as
    // enabled here, so a further writable modifier would need a branch of its own.
    if (row.param == 0)
        SequenceTrack::SetVisible(As<SequenceTrack>(o), on);
    else
        SequenceTrack::SetEnabled(As<SequenceTrack>(o), on);
}

// The clip-mask parts (param: the part's track type).
SequenceTrack* FirstPart(SequenceTrack* t, int32_t type)
{
    // Only direct children are searched and the first match wins; a second child of the same type
    // is not seen by the mask and subject properties.
    for (SequenceObjectBase* c : t->m_children)
        if (As<SequenceTrack>(c)->m_trackType == type) return As<SequenceTrack>(c);
    return nullptr;
}
void PartRead(const SequenceProperty& row, SequenceObjectBase* o, RValue* r, int32_t index)
{
    if (!Scalar(index)) return;
    if (SequenceTrack* part = FirstPart(As<SequenceTrack>(o), (int32_t)row.param))
        SequenceValue_Set(r, part);
    else
        SequenceProperty_SetReal(r, -1);
}
void PartWrite(const SequenceProperty& row, SequenceObjectBase* o, const RValue* value, int32_t index)
{
    if (!Scalar(index)) return;
    auto* t = As<SequenceTrack>(o);
    auto* part = static_cast<SequenceTrack*>(SequenceValue_Object(value, SEQK_TRACK));
    // Three conditions share one message: the value is a track, its type is the one this row
    // stands for, and linking it would not make the track its own ancestor. All are tested before
    // the children change.
    if (!part || part->m_trackType != (int32_t)row.param || SequenceTrack_WouldCycle(t, part))
    {
        VM_Error(row.param == SEQTRACK_CLIPMASK_MASK ? "Attempting to set mask track to an invalid value"
                                                     : "Attempting to set subject track to an invalid value");
        return;
    }
    if (SequenceTrack* old = FirstPart(t, (int32_t)row.param))
    {
        // The part was just found in this same list, so the search cannot miss and the distance is
        // a valid index. Replacing at that index keeps the order of the other children.
        const auto at = std::find(t->m_children.begin(), t->m_children.end(), old) - t->m_children.begin();
        SequenceTrack_Replace(t, part, (int32_t)at);
    }
    else
        t->AddChild(part, false);
    GC_WriteBarrier(t, part);
}

// The const_cast only makes the address fit the void* result. The row has to stay unsettable,
// because writing to a const object through such a pointer is undefined.
constexpr SequenceProperty kTrackType{.name = "type",
                                      .kind = SequencePropertyKind::Int,
                                      .ownerKind = SEQK_TRACK,
                                      .field = [](SequenceObjectBase* o) -> void*
                                      { return const_cast<int32_t*>(&As<SequenceTrack>(o)->m_trackType); },
                                      .settable = false};
constexpr SequenceProperty kTrackName{.name = "name",
                                      .kind = SequencePropertyKind::Text,
                                      .ownerKind = SEQK_TRACK,
                                      .field = TRACK_FIELD(m_name),
                                      .changed = NameChanged};
constexpr SequenceProperty kTrackSubType{.name = "subType",
                                         .kind = SequencePropertyKind::Int,
                                         .ownerKind = SEQK_TRACK,
                                         .field = TRACK_FIELD(m_subType),
                                         .settable = false};
// Of the Int rows here this is the only one that sets int32Result.
constexpr SequenceProperty kTrackTraits{.name = "traits",
                                        .kind = SequencePropertyKind::Int,
                                        .ownerKind = SEQK_TRACK,
                                        .field = TRACK_FIELD(m_traits),
                                        .changed = MarkChanged,
                                        .int32Result = true};
constexpr SequenceProperty kTrackTracks{.name = "tracks",
                                        .kind = SequencePropertyKind::Custom,
                                        .ownerKind = SEQK_TRACK,
                                        .field = nullptr,
                                        .list = &kObjectList,
                                        .read = TracksRead,
                                        .write = TracksWrite};
constexpr SequenceProperty kTrackVisible{.name = "visible",
                                         .kind = SequencePropertyKind::Custom,
                                         .ownerKind = SEQK_TRACK,
                                         .field = nullptr,
                                         .read = ModifierRead,
                                         .write = ModifierWrite,
                                         .param = 0};
constexpr SequenceProperty kTrackEnabled{.name = "enabled",
                                         .kind = SequencePropertyKind::Custom,
                                         .ownerKind = SEQK_TRACK,
                                         .field = nullptr,
                                         .read = ModifierRead,
                                         .write = ModifierWrite,
                                         .param = 1};
// The two link rows share the reader with visible and enabled but have no writer, which is why
// they must be marked as not settable.
constexpr SequenceProperty kTrackLinked{.name = "linked",
                                        .kind = SequencePropertyKind::Custom,
                                        .ownerKind = SEQK_TRACK,
                                        .field = nullptr,
                                        .settable = false,
                                        .read = ModifierRead,
                                        .param = 2};
constexpr SequenceProperty kTrackLinkedTrack{.name = "linkedTrack",
                                             .kind = SequencePropertyKind::Custom,
                                             .ownerKind = SEQK_TRACK,
                                             .field = nullptr,
                                             .settable = false,
                                             .read = ModifierRead,
                                             .param = 3};
// Param 0 makes StoreOf ask the track for its store, so a track that gets its keyframes through a
// link reads and writes those of the store it is linked to.
constexpr SequenceProperty kTrackKeyframes{.name = "keyframes",
                                           .kind = SequencePropertyKind::Custom,
                                           .ownerKind = SEQK_TRACK,
                                           .field = nullptr,
                                           .list = &kKeyframeList,
                                           .read = KeyframesRead,
                                           .write = KeyframesWrite,
                                           .param = 0};
#undef TRACK_FIELD
// Here param is the track type of the part: FirstPart searches by it, and PartWrite uses it both
// to test the new part and to choose its message.
constexpr SequenceProperty kTrackMask{.name = "mask",
                                      .kind = SequencePropertyKind::Custom,
                                      .ownerKind = SEQK_TRACK,
                                      .field = nullptr,
                                      .read = PartRead,
                                      .write = PartWrite,
                                      .param = SEQTRACK_CLIPMASK_MASK};
constexpr SequenceProperty kTrackSubject{.name = "subject",
                                         .kind = SequencePropertyKind::Custom,
                                         .ownerKind = SEQK_TRACK,
                                         .field = nullptr,
                                         .read = PartRead,
                                         .write = PartWrite,
                                         .param = SEQTRACK_CLIPMASK_SUBJECT};
// The cast holds only for objects of the sampled class, while ownerKind says no more than track.
// The row therefore belongs in kSampledRows alone; among the common rows it would read past other
// kinds of track.
constexpr SequenceProperty kTrackInterpolation{
    .name = "interpolation",
    .kind = SequencePropertyKind::Int,
    .ownerKind = SEQK_TRACK,
    .field = [](SequenceObjectBase* o) -> void*
    { return &static_cast<SequenceSampledTrack*>(o)->m_interpolation; },
    .changed = MarkChanged,
    .ranged = true,
    .highest = 1,
    .rangeMessage = "Trying to set interpolation property of track to out-of-bounds value %f\n"};

// The ten rows common to all tracks, spliced into the three tables below so that a property added
// here reaches every track type.
#define TRACK_ROWS                                                                                           \
    SEQUENCE_PROPERTY(kTrackType), SEQUENCE_PROPERTY(kTrackName), SEQUENCE_PROPERTY(kTrackSubType),          \
        SEQUENCE_PROPERTY(kTrackTraits), SEQUENCE_PROPERTY(kTrackTracks), SEQUENCE_PROPERTY(kTrackVisible),  \
        SEQUENCE_PROPERTY(kTrackEnabled), SEQUENCE_PROPERTY(kTrackLinked),                                   \
        SEQUENCE_PROPERTY(kTrackLinkedTrack), SEQUENCE_PROPERTY(kTrackKeyframes)
const NativePropertyEntry kTrackRows[] = {TRACK_ROWS};
const NativePropertyEntry kClipMaskRows[] = {TRACK_ROWS, SEQUENCE_PROPERTY(kTrackMask),
                                             SEQUENCE_PROPERTY(kTrackSubject)};
const NativePropertyEntry kSampledRows[] = {TRACK_ROWS, SEQUENCE_PROPERTY(kTrackInterpolation)};
#undef TRACK_ROWS

// =============================================================================
// [SECTION] keyframes and stores
// =============================================================================

#define KEY_FIELD(member)                                                                                    \
    [](SequenceObjectBase* o) -> void* { return &As<SequenceKeyframe>(o)->member; }
constexpr SequenceProperty kKeyFrame{.name = "frame",
                                     .kind = SequencePropertyKind::Real,
                                     .ownerKind = SEQK_KEYFRAME,
                                     .field = KEY_FIELD(m_key),
                                     .changed = MarkChanged};
// Unlike the length of a sequence, that of a keyframe carries no clamp.
constexpr SequenceProperty kKeyLength{.name = "length",
                                      .kind = SequencePropertyKind::Real,
                                      .ownerKind = SEQK_KEYFRAME,
                                      .field = KEY_FIELD(m_length),
                                      .changed = MarkChanged};
constexpr SequenceProperty kKeyStretch{.name = "stretch",
                                       .kind = SequencePropertyKind::Flag,
                                       .ownerKind = SEQK_KEYFRAME,
                                       .field = KEY_FIELD(m_stretch),
                                       .changed = MarkChanged};
constexpr SequenceProperty kKeyDisabled{.name = "disabled",
                                        .kind = SequencePropertyKind::Flag,
                                        .ownerKind = SEQK_KEYFRAME,
                                        .field = KEY_FIELD(m_disabled),
                                        .changed = MarkChanged};
#undef KEY_FIELD

void ChannelsRead(const SequenceProperty&, SequenceObjectBase* o, RValue* r, int32_t index)
{
    const SequenceChannelMap& map = As<SequenceKeyframe>(o)->m_channels;
    if (index != ARRAY_INDEX_NONE)
    {
        // With an index the lookup is by channel number and not by position. If a keyframe has
        // channels 0 and 2, index 2 finds data and index 1 is an error.
        SequenceKeyframeData* d = map.Find(index);
        if (!d)
        {
            VM_Error("Channel with index %d not found in keyframe", index);
            return;
        }
        SequenceValue_Set(r, d);
        return;
    }
    // The whole read gives a dense array without the empty entries, so positions and channel
    // numbers can differ: channels 0 and 2 come out as elements 0 and 1.
    std::vector<SequenceKeyframeData*> data;
    for (const auto& e : map.m_entries)
        if (e.second) data.push_back(e.second);
    // Ordered by the data's own channel number; equal numbers keep their order.
    std::stable_sort(data.begin(), data.end(),
                     [](const SequenceKeyframeData* a, const SequenceKeyframeData* b)
                     { return a->m_channel < b->m_channel; });
    // The data is gathered and sorted first, because the array needs its final length when it is
    // made. If it cannot be made, r is left alone.
    RefArray* a = SequenceProperty_NewArray(r, (int32_t)data.size());
    if (!a) return;
    for (size_t i = 0; i < data.size(); ++i)
        SequenceValue_Set(RefArray_GetItem(a, (int32_t)i), data[i]);
}

void ChannelsWrite(const SequenceProperty&, SequenceObjectBase* o, const RValue* value, int32_t index)
{
    auto* k = As<SequenceKeyframe>(o);
    if (index != ARRAY_INDEX_NONE)
    {
        auto* d = static_cast<SequenceKeyframeData*>(SequenceValue_Object(value, SEQK_KEYFRAME_DATA));
        // Data of another kind would be read as this keyframe's kind by the walk.
        if (!d || d->m_dataKind != k->m_dataKind)
        {
            VM_Error("Parameter passed to channels property is not a keyframe channel");
            return;
        }
        // The data takes on the number it is stored under. The map key and m_channel have to
        // agree, since the whole read sorts by m_channel and a whole write uses it as the key.
        d->m_channel = index;
        // The data replaced stays with whoever still refers to it.
        k->m_channels.Set(index, d);
        GC_WriteBarrier(k, d);
        k->MarkChanged();
        return;
    }
    if (RValue_Kind(*value) != RVK_Array) return;
    const RefArray* a = value->pArr;
    const int32_t n = RefArray_GetLength(a);
    if (n > 0 && !a->items)
    {
        VM_Error("Invalid array passed to channels property");
        return;
    }
    SequenceObjectList next;
    // This does not use Entries, whose data-kind test casts to a keyframe, whereas these entries
    // are keyframe data. As there, all are checked before the map is touched.
    for (int32_t i = 0; i < n; ++i)
    {
        auto* d = static_cast<SequenceKeyframeData*>(SequenceValue_Object(a->items + i, SEQK_KEYFRAME_DATA));
        if (!d || d->m_dataKind != k->m_dataKind)
        {
            VM_Error("Entry %d in array passed to channels property is not an keyframe channel", i);
            return;
        }
        next.push_back(d);
    }
    std::vector<std::pair<int32_t, SequenceKeyframeData*>> old;
    // The swap leaves the map empty, so channels that the new array does not mention are gone
    // afterwards.
    old.swap(k->m_channels.m_entries);
    for (SequenceObjectBase* o : next)
    {
        auto* d = As<SequenceKeyframeData>(o);
        // The key is the data's own channel and not its place in the array: entries with channels
        // 3 and 0 are stored under 3 and 0, in whatever order they were given.
        k->m_channels.Set(d->m_channel, d);
        GC_WriteBarrier(k, d);
    }
    SequenceObjectList leavers;
    for (auto& e : old)
        leavers.push_back(e.second);
    // Kept is the written array and not the map, so an entry of that array is not released even
    // when a later one has the same channel number. Null data among the old entries is skipped.
    ReleaseLeavers(leavers, next);
    k->MarkChanged();
}

// There is no list description, because the reader and the writer look elements up by channel
// number and not by position in a list.
constexpr SequenceProperty kKeyChannels{.name = "channels",
                                        .kind = SequencePropertyKind::Custom,
                                        .ownerKind = SEQK_KEYFRAME,
                                        .field = nullptr,
                                        .read = ChannelsRead,
                                        .write = ChannelsWrite};
const NativePropertyEntry kKeyframeRows[] = {SEQUENCE_PROPERTY(kKeyFrame), SEQUENCE_PROPERTY(kKeyLength),
                                             SEQUENCE_PROPERTY(kKeyStretch), SEQUENCE_PROPERTY(kKeyDisabled),
                                             SEQUENCE_PROPERTY(kKeyChannels)};

constexpr SequenceProperty kStoreKeyframes{.name = "keyframes",
                                           .kind = SequencePropertyKind::Custom,
                                           .ownerKind = SEQK_KEYFRAME_STORE,
                                           .field = nullptr,
                                           .list = &kKeyframeList,
                                           .read = KeyframesRead,
                                           .write = KeyframesWrite,
                                           .param = 3};

// A sprite-frames track's own "keyframes" member: its store itself, whose own
// "keyframes" member holds the keyframes; a write goes to that member.
void TrackStoreRead(const SequenceProperty&, SequenceObjectBase* o, RValue* r, int32_t index)
{
    // The value is the store and not an array, so an index on this member is refused; the
    // keyframes are reached through the store's own member.
    if (!Scalar(index)) return;
    SequenceKeyframeStore* store = SequenceTrack::GetKeyframeStore(As<SequenceTrack>(o));
    if (!store)
    {
        SequenceProperty_SetReal(r, -1);
        return;
    }
    // The old value is released by hand, because the assignment below overwrites r without letting
    // go of what it held.
    RValue_Free(r);
    *r = Struct_Value(store);
}
// The row passed on is the store's, with param 3, so a single element cannot be set through this
// member and a whole array is needed.
void TrackStoreWrite(const SequenceProperty&, SequenceObjectBase* o, const RValue* value, int32_t index)
{
    SequenceKeyframeStore* store = SequenceTrack::GetKeyframeStore(As<SequenceTrack>(o));
    KeyframesWrite(kStoreKeyframes, store ? store : o, value, index);
}
// It has the same name as kTrackKeyframes but is in none of the track tables.
// SequenceProperties_BindTrackStore adds it to an individual track.
constexpr SequenceProperty kTrackStore{.name = "keyframes",
                                       .kind = SequencePropertyKind::Custom,
                                       .ownerKind = SEQK_TRACK,
                                       .field = nullptr,
                                       .read = TrackStoreRead,
                                       .write = TrackStoreWrite};

// The count comes from the array's type, so it follows the rows without being kept by hand. The
// table points at the rows and does not copy them, which works because they are static for the
// whole run.
template <size_t N> SequenceClassTable Table(const NativePropertyEntry (&rows)[N])
{
    return {rows, (int32_t)N};
}
} // namespace

SequenceClassTable SequenceProperties_Sequence()
{
    return Table(kSequenceRows);
}

SequenceClassTable SequenceProperties_Track(int32_t trackType)
{
    // The types listed with kSampledRows must be those whose objects are sampled tracks, because
    // the interpolation row casts to that class. A type not named here gets just the common rows.
    switch (trackType)
    {
    case SEQTRACK_CLIPMASK: return Table(kClipMaskRows);
    case SEQTRACK_REAL:
    case SEQTRACK_COLOUR:
    case SEQTRACK_AUDIOEFFECT: return Table(kSampledRows);
    default: return Table(kTrackRows);
    }
}

SequenceClassTable SequenceProperties_Keyframe()
{
    return Table(kKeyframeRows);
}

void SequenceProperties_BindTrackStore(SequenceTrack* track)
{
    // The root keeps the track reachable until the function returns, in case adding the property
    // sets off a collection before anything else refers to the track.
    GCTempRoot held(track);
    track->AddProperty(kTrackStore.name, 0, SequenceProperty_Get<kTrackStore>,
                       SequenceProperty_Set<kTrackStore>, 0);
}

void SequenceProperties_BindStore(SequenceKeyframeStore* store)
{
    // Rooted for the same reason as a track above, here across both calls.
    GCTempRoot held(store);
    // A store has no row table like the other kinds: it gets its class set up here, and its single
    // property is then added to the object itself.
    store->SetupNativeClass(nullptr, "SequenceKeyframeStore", nullptr, nullptr, 0);
    store->AddProperty(kStoreKeyframes.name, 0, SequenceProperty_Get<kStoreKeyframes>,
                       SequenceProperty_Set<kStoreKeyframes>, 0);
}
