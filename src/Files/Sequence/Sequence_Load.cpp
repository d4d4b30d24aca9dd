// The SEQN reader, the sequence record reader shared with sprites, the track and
// keyframe block readers, and the binding of event and moment functions.
//
// Every read goes through a cursor bounded by the chunk (a sprite's record: by the
// archive); a count is checked against the bytes left for its smallest records
// before anything is made, and texts are copied only when they end inside the
// archive. Track records do not store their length, so a record of an unknown
// type fails the load naming the type and the sequence. Keyframe blocks begin at
// the next multiple of 4 counted from the archive's start.
//
// Index: [SECTION] cursor, [SECTION] keyframe blocks, [SECTION] tracks,
// [SECTION] records, [SECTION] binding.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Sequence/AnimCurve_Main.h"
#include "Files/Sequence/Sequence_Construct.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <cstdio>
#include <cstring>

// =============================================================================
// [SECTION] cursor
// =============================================================================

namespace
{
// Holds the text Sequence_LoadError returns. Sequence_Load empties it at its start;
// Sequence_LoadFromRecord leaves it alone unless its read fails. snprintf cuts longer texts to
// fit.
char s_error[320];

// Deeper nesting than any authored sequence; it keeps a hostile chunk off the stack.
constexpr int kMaxTrackDepth = 64;

// Positions are offsets from base, not pointers. U32, I32 and F32 check nothing: the caller must
// have covered their bytes with Need or Count first.
struct Cursor
{
    const uint8_t* base;
    uint32_t size; // the archive
    uint32_t at;
    // The chunk's end for the sequences chunk, the archive's for a single record. Texts are
    // bounded by size instead, so they may lie outside the chunk.
    uint32_t end; // reads stop here
    // Borrowed from the sequence being read, for messages only. It turns null when the record has
    // no readable name, hence the test in Fail.
    const char* sequence = "?";
    bool failed = false;

    // Keeps the first message: an outer reader that fails because an inner one did can't overwrite
    // the more exact cause. The constant false lets callers write "check || Fail(...)".
    bool Fail(const char* what)
    {
        if (!failed)
            snprintf(s_error, sizeof s_error, "Malformed archive: the sequences chunk: %s (sequence %s)",
                     what, sequence ? sequence : "?");
        failed = true;
        return false;
    }
    // The test at <= end comes first because the subtraction is unsigned: with at 12 and end 10 it
    // would wrap to a huge number and pass.
    bool Need(uint32_t n, const char* what) { return (at <= end && end - at >= n) || Fail(what); }
    uint32_t U32()
    {
        const uint32_t v = Words_ReadU32(base + at);
        at += 4;
        return v;
    }
    int32_t I32() { return (int32_t)U32(); }
    float F32()
    {
        const float v = Words_ReadF32(base + at);
        at += 4;
        return v;
    }
    // A count of records of at least each bytes; negative counts read nothing.
    bool Count(int32_t* n, uint32_t each, const char* what)
    {
        if (!Need(4, what)) return false;
        *n = I32();
        if (*n < 0) *n = 0;
        // The product is taken in 64 bits. A count of 0x10000000 with 32-byte records is 2^33,
        // which would wrap to 0 in 32 bits and pass.
        return (uint64_t)*n * each <= (uint64_t)(end - at) || Fail(what);
    }
    // Rounds up to a multiple of 4: 13 becomes 16, 16 stays. This can carry at past end, so the
    // next read must go through Need or Count.
    void Align() { at = (at + 3) & ~3u; }
};

// An owned copy of the text at offset; null for 0 or a text that leaves the archive.
char* CopyText(const Cursor& c, uint32_t offset)
{
    if (offset == 0) return nullptr;
    // A failed allocation further down also gives null, so callers can't tell it from an absent
    // text.
    const char* t = Words_Text(c.base, c.size, offset);
    if (!t) return nullptr;
    const size_t n = strlen(t);
    char* copy = (char*)MemMgr_Alloc(n + 1);
    if (copy) memcpy(copy, t, n + 1);
    return copy;
}

// Holds made objects against a collection until they are reachable.
struct HeldObjects
{
    int32_t count = 0;
    void Hold(CScriptObject* o)
    {
        GC_PushRoot(o);
        ++count;
    }
    // Pops as many roots as were pushed, on every way out of the scope, early returns included.
    ~HeldObjects() { GC_PopRoots(count); }
};

// The 20-byte keyframe header.
struct Header
{
    float key, length;
    bool stretch, disabled;
    int32_t channels;
};
// channelBytes is the size of the smallest channel record, so passing here doesn't cover embedded
// curves or message lists; those are checked as they are reached.
bool ReadHeader(Cursor& c, Header* h, uint32_t channelBytes)
{
    if (!c.Need(20, "a keyframe runs past the chunk")) return false;
    h->key = c.F32();
    h->length = c.F32();
    h->stretch = c.U32() != 0;
    h->disabled = c.U32() != 0;
    h->channels = c.I32();
    // A negative count becomes 0, and the keyframe is still offered to its store with an empty
    // map.
    if (h->channels < 0) h->channels = 0;
    return (uint64_t)h->channels * channelBytes <= (uint64_t)(c.end - c.at) ||
           c.Fail("a keyframe's channel count runs past the chunk");
}

// Offers the map to the store; a refused keyframe's data go (or are left to the
// collector).
void Insert(SequenceKeyframeStore* store, const Header& h, float key, float length, SequenceChannelMap& map)
{
    // Key and length are passed apart from the header because event and moment keyframes change
    // them. After a successful insertion the map is already empty, so only refused or storeless
    // data are released.
    if (!store || !store->AddKeyframe(h.stretch, h.disabled, map, key, length)) map.Release(!g_GCActive);
}

// =============================================================================
// [SECTION] keyframe blocks
// =============================================================================

uint32_t ChannelBytes(int32_t kind)
{
    // Sizes count the channel number too: audio has 4 words (16 bytes), text 7 (28), the curved
    // kinds channel, value, flag and curve index (16). An embedded curve follows the 16 bytes and
    // isn't included.
    switch (kind)
    {
    case SKK_AUDIO:
    case SKK_COLOUR:
    case SKK_REAL:
    case SKK_AUDIOEFFECT: return 16;
    case SKK_TEXT: return 28;
    default: return 8;
    }
}

// One channel record into d; false when it (or its embedded curve) leaves the chunk.
bool ReadChannel(Cursor& c, SequenceKeyframeData* d)
{
    // The caller has checked ChannelBytes for this kind, so each case must read exactly that many
    // bytes. Changing a case means changing ChannelBytes with it.
    d->m_channel = c.I32();
    switch (d->m_dataKind)
    {
    case SKK_GRAPHIC: static_cast<SequenceGraphicKeyframeData*>(d)->m_spriteIndex = c.I32(); break;
    case SKK_INSTANCE: static_cast<SequenceInstanceKeyframeData*>(d)->m_objectIndex = c.I32(); break;
    case SKK_PARTICLE: static_cast<SequenceParticleKeyframeData*>(d)->m_particleSystemIndex = c.I32(); break;
    case SKK_SEQUENCE: static_cast<SequenceSequenceKeyframeData*>(d)->m_sequenceIndex = c.I32(); break;
    case SKK_SPRITEFRAMES: static_cast<SequenceSpriteFramesKeyframeData*>(d)->m_imageIndex = c.I32(); break;
    // Only the low byte is kept: a stored 256 reads as 0.
    case SKK_BOOL: static_cast<SequenceBoolKeyframeData*>(d)->m_value = (uint8_t)(c.U32() & 0xFF); break;
    case SKK_STRING: static_cast<SequenceStringKeyframeData*>(d)->m_value = CopyText(c, c.U32()); break;
    case SKK_AUDIO:
    {
        auto* a = static_cast<SequenceAudioKeyframeData*>(d);
        a->m_soundIndex = c.I32();
        a->m_emitterIndex = c.I32();
        a->m_playbackMode = c.I32();
        break;
    }
    case SKK_TEXT:
    {
        auto* t = static_cast<SequenceTextKeyframeData*>(d);
        t->m_text = CopyText(c, c.U32());
        // Wraps for exactly 1; another nonzero word reads as 0.
        t->m_wrap = c.I32() == 1 ? 1 : 0;
        t->m_alignment = c.I32();
        t->m_fontIndex = c.I32();
        t->m_wrapMode = c.I32();
        t->m_origin = c.I32();
        break;
    }
    case SKK_COLOUR:
    case SKK_REAL:
    case SKK_AUDIOEFFECT:
    {
        auto* v = static_cast<SequenceCurvedKeyframeData*>(d);
        // The value's type and place differ per class, so it is read through the derived type. The
        // two curve words after it are common to all three.
        if (d->m_dataKind == SKK_COLOUR)
            static_cast<SequenceColourKeyframeData*>(d)->m_colour = c.U32();
        else if (d->m_dataKind == SKK_REAL)
            static_cast<SequenceRealKeyframeData*>(d)->m_value = c.F32();
        else
            static_cast<SequenceAudioEffectKeyframeData*>(d)->m_value = c.F32();
        v->m_curveEmbedded = c.U32();
        v->m_curveIndex = c.I32();
        if (v->m_curveEmbedded)
        {
            // The curve's bytes start right after the fixed record. The loader moves p past what
            // it consumed, and the cursor then resumes there, at the next channel.
            const uint8_t* p = c.base + c.at;
            AnimationCurve* curve = Sequence_LoadCurve(&p, c.base + c.end, c.base, c.size, false);
            // The data object is left with its flag set and no curve; ReadKeyframeBlock puts it in
            // the map and releases it from there.
            if (!curve) return c.Fail("a keyframe's embedded curve runs past the chunk");
            c.at = (uint32_t)(p - c.base);
            v->m_embeddedCurve = curve;
            // The curve is younger than the data object that now points to it, so the collector
            // has to be told of the edge.
            GC_WriteBarrier(v, curve);
        }
        break;
    }
    default: break;
    }
    return true;
}

// The keyframe block of a track with keyframes of kind into the store its links lead
// to (its own when the links lead to a store of another kind: data of one kind never
// land in a store of another).
bool ReadKeyframeBlock(Cursor& c, SequenceTrack* track, int32_t kind)
{
    c.Align();
    SequenceKeyframeStore* store = SequenceTrack::GetKeyframeStore(track);
    // The store may still be null after this. The block is then read all the same, to move the
    // cursor past it, and Insert discards each keyframe.
    if (!store || store->m_dataKind != kind) store = track->GetOwnKeyframeStore();
    const uint32_t bytes = ChannelBytes(kind);
    int32_t f = 0;
    if (!c.Count(&f, 20, "a track's keyframe count runs past the chunk")) return false;
    for (int32_t k = 0; k < f; ++k)
    {
        Header h;
        if (!ReadHeader(c, &h, bytes)) return false;
        SequenceChannelMap map;
        // Until insertion the data are reachable only from the local map, which the collector
        // doesn't see, and later allocations could trigger a collection. The scope is one
        // keyframe, so the roots go once the store has taken them.
        HeldObjects held;
        for (int32_t i = 0; i < h.channels; ++i)
        {
            if (!c.Need(bytes, "a keyframe channel runs past the chunk"))
            {
                // The map has no destructor that frees its data, so each early return must release
                // it by hand.
                map.Release(!g_GCActive);
                return false;
            }
            SequenceKeyframeData* d = Sequence_NewKeyframeDataOfKind(kind);
            if (!d) continue;
            held.Hold(d);
            const bool read = ReadChannel(c, d);
            // The object enters the map even when its read failed, so the one release below covers
            // it too. The channel must be read first, as it is the key. When a channel repeats,
            // the later entry wins and the earlier is deleted here unless the collector owns it.
            if (SequenceKeyframeData* old = map.Set(d->m_channel, d); old && !g_GCActive) delete old;
            if (!read)
            {
                map.Release(!g_GCActive);
                return false;
            }
        }
        // The curve indices are copied out before Insert, because a successful insertion empties
        // the map.
        std::vector<int32_t> curves;
        if (kind == SKK_REAL)
            for (auto& e : map.m_entries)
                curves.push_back(static_cast<SequenceCurvedKeyframeData*>(e.second)->m_curveIndex);
        // Insert reports nothing, so a grown store is the sign that the keyframe was accepted. For
        // a refused duplicate key no barriers are raised.
        const size_t before = store ? store->m_keyframes.size() : 0;
        Insert(store, h, h.key, h.length, map);
        if (store && store->m_keyframes.size() != before)
            for (int32_t ci : curves)
                if (AnimationCurve* curve = g_AnimCurveManager.GetCurve(ci)) GC_WriteBarrier(store, curve);
    }
    return true;
}

// =============================================================================
// [SECTION] tracks
// =============================================================================

SequenceTrack* LoadTrack(Cursor& c, int depth)
{
    // Top-level tracks have depth 0, so depth 64 still loads and 65 fails.
    if (depth > kMaxTrackDepth)
    {
        c.Fail("tracks nest too deeply");
        return nullptr;
    }
    // Eight words: type, name, subtype, traits, creation-only flag and the counts of modifiers,
    // curves and children. Their bodies follow in that order, then the keyframe block.
    if (!c.Need(32, "a track record runs past the chunk")) return nullptr;
    const uint32_t record = c.at;
    const uint32_t typeOffset = c.U32();
    const char* typeName = typeOffset ? Words_Text(c.base, c.size, typeOffset) : nullptr;
    SequenceTrack* track = Sequence_NewTrackByTypeName(typeName);
    if (!track)
    {
        snprintf(s_error, sizeof s_error,
                 "Malformed archive: the sequences chunk: a track of unknown type \"%s\" in sequence %s",
                 typeName ? typeName : "", c.sequence ? c.sequence : "?");
        c.failed = true;
        return nullptr;
    }
    // Nothing else refers to the track while its curves, children and keyframes are allocated. The
    // root ends with this call, so the caller must attach the result at once.
    GCTempRoot held(track);
    bool ok = true;
    track->m_name = CopyText(c, c.U32());
    track->m_subType = c.I32();
    track->m_traits = c.I32();
    track->m_creationOnly = c.U32() != 0;
    // Declarators in one declaration are initialised left to right, so the three reads keep the
    // record's order. Negative counts simply run no loop.
    const int32_t modifiers = c.I32(), curves = c.I32(), children = c.I32();
    c.at = record + 32;
    if (modifiers > 0) track->m_hasModifiers = true;
    for (int32_t i = 0; ok && i < modifiers; ++i)
    {
        if (!c.Need(4, "a track modifier runs past the chunk"))
        {
            ok = false;
            break;
        }
        // Kind 0 carries a further word, the linked track's id. Other kinds are a single word, and
        // those above 2 have no effect.
        const uint32_t kind = c.U32();
        if (kind == 0)
        {
            if (!c.Need(4, "a track link runs past the chunk"))
            {
                ok = false;
                break;
            }
            track->m_hasLink = true;
            track->m_linkedId = c.U32();
            // A cached target would belong to the previous id, so it is dropped whenever the id is
            // set.
            track->m_linkedCache = nullptr;
        }
        else if (kind == 1)
            track->m_invisible = true;
        else if (kind == 2)
            track->m_disabled = true;
    }
    for (int32_t i = 0; ok && i < curves; ++i)
    {
        if (!c.Need(4, "a track's curve entry runs past the chunk"))
        {
            ok = false;
            break;
        }
        const uint32_t nameOffset = c.U32();
        const char* name = nameOffset ? Words_Text(c.base, c.size, nameOffset) : nullptr;
        // An entry with another name, or none, takes only its 4-byte name word.
        if (!name || strcmp(name, "LFAnimCurve") != 0) continue;
        const uint8_t* p = c.base + c.at;
        AnimationCurve* curve = Sequence_LoadCurve(&p, c.base + c.end, c.base, c.size, true);
        if (!curve)
        {
            ok = c.Fail("a track's embedded curve runs past the chunk");
            break;
        }
        c.at = (uint32_t)(p - c.base);
        track->m_curves.push_back(curve);
        GC_WriteBarrier(track, curve);
    }
    for (int32_t i = 0; ok && i < children; ++i)
    {
        // A child is read completely, its own children and keyframes included, before its next
        // sibling.
        SequenceTrack* child = LoadTrack(c, depth + 1);
        if (!child)
        {
            ok = false;
            break;
        }
        track->AddChild(child, false);
    }
    // A negative kind means this track type has no keyframe block, and nothing is read for it.
    const int32_t kind = SequenceTrack_DataKind(track->m_trackType);
    if (ok && kind >= 0) ok = ReadKeyframeBlock(c, track, kind);
    if (!ok)
    {
        // Supplies a message only if the failing step left none, so the inner cause stands.
        if (!c.failed) c.Fail("a track record runs past the chunk");
        // What was already attached to the track goes with it; the callers get null and have
        // nothing to clean up.
        SequenceObject_Release(track);
        return nullptr;
    }
    return track;
}

// The message-event or moment keyframes at the cursor into store.
bool ReadSpecialKeyframes(Cursor& c, Sequence* seq, SequenceKeyframeStore* store, bool moments)
{
    int32_t n = 0;
    if (!c.Count(&n, 20, "the sequence's keyframe count runs past the chunk")) return false;
    for (int32_t k = 0; k < n; ++k)
    {
        Header h;
        // Eight bytes are the channel number and the count; the names after them are checked
        // separately.
        if (!ReadHeader(c, &h, 8)) return false;
        float key = h.key;
        // Moves a key lying just short of the end onto the end: with length 60, 59.9999 becomes 60
        // while 59.9997 stays. The length must therefore be read before these keyframes.
        if (key < seq->m_length && key > seq->m_length - 0.0002f) key = seq->m_length;
        SequenceChannelMap map;
        HeldObjects held;
        for (int32_t i = 0; i < h.channels; ++i)
        {
            if (!c.Need(8, "a keyframe channel runs past the chunk"))
            {
                map.Release(!g_GCActive);
                return false;
            }
            const int32_t channel = c.I32();
            const int32_t count = c.I32();
            SequenceKeyframeData* d = Sequence_NewKeyframeDataOfKind(moments ? SKK_MOMENT : SKK_MESSAGEEVENT);
            if (!d) continue;
            held.Hold(d);
            d->m_channel = channel;
            if (SequenceKeyframeData* old = map.Set(channel, d); old && !g_GCActive) delete old;
            if (moments)
            {
                // A moment with a count of 0 or less has no name word, so none is read and its
                // name stays null.
                if (count >= 1)
                {
                    if (!c.Need(4, "a moment runs past the chunk"))
                    {
                        map.Release(!g_GCActive);
                        return false;
                    }
                    static_cast<SequenceMomentKeyframeData*>(d)->m_functionName = CopyText(c, c.U32());
                }
                continue;
            }
            if (count <= 0) continue;
            if ((uint64_t)count * 4 > (uint64_t)(c.end - c.at))
            {
                map.Release(!g_GCActive);
                return c.Fail("a message count runs past the chunk");
            }
            auto* m = static_cast<SequenceMessageEventKeyframeData*>(d);
            m->m_messages = (char**)MemMgr_Alloc(sizeof(char*) * (size_t)count);
            if (!m->m_messages)
            {
                // Without memory the names are skipped, leaving the cursor at the next channel.
                // The object stays in the map with a count of 0.
                c.at += 4 * (uint32_t)count;
                continue;
            }
            // Set only once the array exists, so the count never promises entries behind a null
            // pointer.
            m->m_messageCount = count;
            for (int32_t j = 0; j < count; ++j)
                m->m_messages[j] = CopyText(c, c.U32());
        }
        // The header's length is ignored for these keyframes and 0 stored instead.
        Insert(store, h, key, 0, map);
    }
    return true;
}

bool ReadRecord(Cursor& c, Sequence* seq)
{
    // Ten words of fields make 40 bytes; the last 4 are the message-event count that follows.
    if (!c.Need(44, "a sequence record runs past the chunk")) return false;
    seq->m_name = CopyText(c, c.U32());
    c.sequence = seq->m_name;
    seq->m_playbackMode = c.I32();
    seq->m_playbackSpeed = c.F32();
    seq->m_speedType = c.I32();
    seq->m_length = c.F32();
    seq->m_xOrigin = (float)c.I32();
    seq->m_yOrigin = (float)c.I32();
    seq->m_volume = c.F32();
    seq->m_recordWordA = c.I32();
    seq->m_recordWordB = c.F32();
    if (!ReadSpecialKeyframes(c, seq, seq->m_messageEvents, false)) return false;
    int32_t tracks = 0;
    if (!c.Count(&tracks, 32, "the sequence's track count runs past the chunk")) return false;
    for (int32_t i = 0; i < tracks; ++i)
    {
        SequenceTrack* t = LoadTrack(c, 0);
        // Tracks added before the failure stay with the sequence, whose owner must dispose of it.
        if (!t) return false;
        seq->AddTrack(t, false);
    }
    int32_t events = 0;
    if (!c.Count(&events, 8, "the sequence's event count runs past the chunk")) return false;
    seq->m_namedEventCount = 0;
    for (int32_t i = 0; i < events; ++i)
    {
        const int32_t index = c.I32();
        const uint32_t nameOffset = c.U32();
        const char* name = nameOffset ? Words_Text(c.base, c.size, nameOffset) : nullptr;
        if (!name || !name[0]) continue;
        // Counts each entry with a name, even when its index is out of range or its function isn't
        // found, so it can exceed the size of m_eventFunctions.
        ++seq->m_namedEventCount;
        int32_t id = -1;
        if (index < 0 || index > 6 || !Function_Find(name, &id)) continue;
        // One function per event: entries (3, 10) and then (3, 12) leave just (3, 12).
        bool replaced = false;
        for (auto& e : seq->m_eventFunctions)
            if (e.first == index)
            {
                e.second = id;
                replaced = true;
            }
        if (!replaced) seq->m_eventFunctions.emplace_back(index, id);
    }
    return ReadSpecialKeyframes(c, seq, seq->m_moments, true);
}
} // namespace

// =============================================================================
// [SECTION] records
// =============================================================================

const char* Sequence_LoadError()
{
    return s_error;
}

bool Sequence_LoadFromRecord(Sequence* seq, uint32_t offset, const uint8_t* base, uint32_t size)
{
    // Offset 0 means there is no record, which counts as success and leaves the sequence
    // untouched.
    if (!seq || !base || offset == 0) return true;
    Cursor c{base, size, offset, size};
    GCTempRoot held(seq);
    // On failure the sequence is only partly filled and still belongs to the caller.
    return ReadRecord(c, seq);
}

namespace
{
// A nested-sequence keyframe names its sequence by index and reports it when
// marked; a sequence read after the keyframe (a later index) is younger than the
// data, so the edge needs its barrier once both exist.
void BarrierNestedSequences(const SequenceObjectList& tracks)
{
    for (SequenceObjectBase* o : tracks)
    {
        auto* t = static_cast<SequenceTrack*>(o);
        SequenceKeyframeStore* store = t->GetOwnKeyframeStore();
        if (store && t->m_trackType == SEQTRACK_SEQUENCE)
            for (int32_t k = 0; k < store->GetCount(); ++k)
                for (const auto& [ch, d] : store->Keyframe(k)->m_channels.m_entries)
                    if (d)
                        if (Sequence* s = g_SequenceManager.GetSequence(
                                static_cast<SequenceSequenceKeyframeData*>(d)->m_sequenceIndex))
                            GC_WriteBarrier(d, s);
        // Runs for every track type, since a nested-sequence track may sit below a track of
        // another type.
        BarrierNestedSequences(t->m_children);
    }
}
} // namespace

bool Sequence_Load(const uint8_t* chunk, uint32_t chunkSize, const uint8_t* base, uint32_t size)
{
    Sequence_FreeAll();
    s_error[0] = 0;
    if (chunkSize < 8)
    {
        snprintf(s_error, sizeof s_error, "Malformed archive: the sequences chunk");
        // A chunk of 0 bytes succeeds with no sequences; 1 to 7 bytes can't hold the two leading
        // words and fail. The text is set in both cases, so the return value decides, not the
        // text.
        return chunkSize == 0;
    }
    const uint32_t chunkAt = (uint32_t)(chunk - base);
    const uint32_t chunkEnd = chunkAt + chunkSize;
    const uint32_t n = Words_ReadU32(chunk + 4);
    // Dividing the space avoids an overflowing product: a 20-byte chunk has room for (20 - 8) / 4
    // = 3 slots.
    if (n > (chunkSize - 8) / 4)
    {
        snprintf(s_error, sizeof s_error, "Malformed archive: the sequences chunk: %u slots do not fit", n);
        return false;
    }
    SequenceManager& m = g_SequenceManager;
    // The slot number is the sequence's index. Empty slots stay null, so later indices don't
    // shift.
    m.m_sequences.assign(n, nullptr);
    m.m_usedCount = (int32_t)n;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t at = Words_ReadU32(chunk + 8 + 4 * i);
        if (at == 0) continue;
        // Record offsets count from the archive's start, not the chunk's, so both bounds are
        // tested.
        if (at < chunkAt || at >= chunkEnd)
        {
            snprintf(s_error, sizeof s_error,
                     "Malformed archive: the sequences chunk: record %u lies outside it", i);
            Sequence_FreeAll();
            return false;
        }
        Sequence* seq = new Sequence();
        seq->m_index = (int32_t)i;
        seq->m_fromArchive = 1;
        bool read;
        {
            // Roots the sequence just for the read; GC_AddRoot takes over below.
            GCTempRoot held(seq);
            Cursor c{base, size, at, chunkEnd};
            read = ReadRecord(c, seq);
        }
        // Stored even when the read failed, so that Sequence_FreeAll finds and disposes of the
        // partial sequence as well.
        m.m_sequences[i] = seq;
        if (g_GCActive) GC_AddRoot(seq);
        if (!read)
        {
            Sequence_FreeAll();
            return false;
        }
    }
    g_SequenceArchiveCount = (int32_t)n;
    // Runs after the whole loop because a keyframe may name a sequence with a higher index, which
    // doesn't exist while the keyframe is being read.
    for (Sequence* seq : m.m_sequences)
        if (seq) BarrierNestedSequences(seq->m_tracks);
    return true;
}

// =============================================================================
// [SECTION] binding
// =============================================================================

namespace
{
// The value "method" makes of function id with no bound object.
RValue MethodOf(int32_t id)
{
    RValue args[2];
    args[0] = RValue_Undefined();
    args[0].kind = RVK_Struct;
    args[0].pObj = nullptr;
    args[1] = RValue_Real((double)id);
    // Starts as -1, which IsMethod rejects, so a routine that leaves the result alone counts as a
    // failure.
    RValue result = RValue_Real(-1);
    Function_CallRoutine(F_Method, result, nullptr, nullptr, 2, args);
    return result;
}
bool IsMethod(const RValue& v)
{
    return RValue_Kind(v) == RVK_Struct && v.pObj;
}
} // namespace

// Turns the function ids and names gathered by the load into method values on the sequences and
// moments. Moment names are freed on the way, so a second call finds none and leaves those members
// as they are.
bool Sequence_Prepare()
{
    for (Sequence* seq : g_SequenceManager.m_sequences)
    {
        if (!seq) continue;
        for (const auto& [event, function] : seq->m_eventFunctions)
        {
            RValue method = MethodOf(function);
            // The range test also guards the index into g_SequenceEventMembers.
            if (IsMethod(method) && event >= 0 && event <= 6)
            {
                seq->AddValue(g_SequenceEventMembers[event], &method, 0);
                GC_WriteBarrierValue(seq, &method);
            }
            if (RValue_IsCounted(method)) RValue_Free(&method);
        }
        SequenceKeyframeStore* moments = seq->m_moments;
        for (int32_t k = 0; moments && k < moments->GetCount(); ++k)
        {
            SequenceKeyframe* kf = moments->Keyframe(k);
            if (kf->m_channels.m_entries.empty()) continue;
            // Only the first channel entered in the map is bound. The cast holds because the
            // loader puts nothing but moment data in this store.
            auto* d = static_cast<SequenceMomentKeyframeData*>(kf->m_channels.m_entries.front().second);
            if (!d) continue;
            int32_t id = -1;
            if (d->m_functionName && Function_Find(d->m_functionName, &id))
            {
                if (RValue* slot = d->GetOrAddMember("event"))
                {
                    // The old value is released and replaced by -1 before the method is made, so
                    // the member never shows a freed value during that call.
                    if (RValue_IsCounted(*slot)) RValue_Free(slot);
                    *slot = RValue_Real(-1);
                    RValue method = MethodOf(id);
                    // Looked up again so that no slot pointer is kept across the call. The slot
                    // takes the method over; it is freed here only when there is no slot to hold
                    // it.
                    if (RValue* again = d->GetOrAddMember("event"))
                    {
                        *again = method;
                        GC_WriteBarrierValue(d, again);
                    }
                    else if (RValue_IsCounted(method))
                        RValue_Free(&method);
                }
            }
            // The name has served its purpose whether or not a function was found. Clearing the
            // pointer keeps the data object, which owns it, from freeing it again.
            MemMgr_Free(d->m_functionName);
            d->m_functionName = nullptr;
        }
    }
    return true;
}
