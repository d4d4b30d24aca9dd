// Evaluation nodes, parameter evaluation, the keyframe under the head and the
// sprite-frame lookup (see the header).
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Properties.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Sampled.h"
#include "Files/Sequence/Sequence_Track.h"

namespace
{
// Computes a node's values from the parameter children of its track, and finds which keyframe or
// sprite frame lies under a position. SequenceTrack_EvaluateParameters takes a mask, which
// SequenceEvalNode_MaskFor derives from the parent node, so the parent has to be evaluated before
// its children. Values are sampled from the track at the end of each link chain, while the type
// checks, flags and mask bits come from the linking track. Both keyframe lookups share one binary
// search, which needs the store's keys in ascending order.
CScriptObject* s_nodePrototype = nullptr;

// A track at the end of its link chain (stopping at a track already visited).
SequenceTrack* ChainEnd(SequenceTrack* t)
{
    SequenceTrack* start = t;
    // The start check ends a chain that leads back to its first track; a loop further along is
    // ended by the 1024-step bound.
    for (int guard = 0; guard < 1024; ++guard)
    {
        SequenceTrack* next = SequenceTrack::GetLinkedTrack(t);
        if (!next || next == start) return t;
        t = next;
    }
    return t;
}

bool IsParameterType(int32_t type)
{
    return type == SEQTRACK_REAL || type == SEQTRACK_COLOUR || type == SEQTRACK_BOOL ||
           type == SEQTRACK_STRING || type == SEQTRACK_AUDIOEFFECT;
}

// Only the sampled tracks give values (bool and string tracks never do).
bool Evaluate(SequenceTrack* t, int32_t channel, void* out, float head, float length)
{
    // The caller checked the linking track's type, but t is the end of its chain and may differ,
    // so the cast needs its own test. On this return out is untouched.
    if (t->m_trackType != SEQTRACK_REAL && t->m_trackType != SEQTRACK_COLOUR &&
        t->m_trackType != SEQTRACK_AUDIOEFFECT)
        return false;
    return static_cast<SequenceSampledTrack*>(t)->Evaluate(channel, out, head, length);
}

void Spread(uint32_t word, float* rgba)
{
    // The lowest byte comes first: 0x80FF0000 gives red 0, green 0, blue 1 and alpha 128/255,
    // about 0.5.
    for (int i = 0; i < 4; ++i)
        rgba[i] = (float)((word >> (8 * i)) & 0xFF) / 255.0f;
}

// Covers position: [key, end), the last stretch keyframe without an end.
bool Covers(SequenceKeyframeStore* s, int32_t i, float p, float* end)
{
    const SequenceKeyframe* k = s->Keyframe(i);
    bool open = false;
    // A stretched keyframe ignores its stored length and runs to the next key. With keys 0 and 10
    // and length 5, position 7 is covered only if the first one stretches. For the open last
    // keyframe end is not written, so callers must not rely on it.
    if (k->m_stretch)
    {
        if (i + 1 < s->GetCount())
            *end = s->Keyframe(i + 1)->m_key;
        else
            open = true;
    }
    else
        *end = k->m_key + k->m_length;
    return p >= k->m_key && (open || p < *end);
}

// Steps 1 to 3 of the search; lo (not yet checked) or -1 for an empty store, or the
// covering index found on the way (found set).
int32_t Search(SequenceKeyframeStore* s, float p, bool* found)
{
    *found = false;
    const int32_t n = s ? s->GetCount() : 0;
    if (n == 0) return -1;
    int32_t lo = 0, hi = n, mid = n == 1 ? 0 : n / 2;
    float end;
    // Keys from hi on lie above p, and lo is 0 or a key at or below p; the loop stops once they
    // are neighbours. With keys 0, 10, 20, 30 of length 5 and p = 27, mid 2 moves lo to 2, mid 3
    // moves hi to 3, and 2 is returned with found false.
    while (mid != lo)
    {
        if (Covers(s, mid, p, &end))
        {
            *found = true;
            return mid;
        }
        if (p >= s->Keyframe(mid)->m_key)
            lo = mid;
        else
            hi = mid;
        mid = (lo + hi) / 2;
    }
    return lo;
}
} // namespace

void SequenceEvalNode_ResetPrototype()
{
    // The next node constructed then hands SetupNativeClass an empty prototype pointer instead of
    // the old one.
    s_nodePrototype = nullptr;
}

SequenceEvalNode::SequenceEvalNode()
{
    m_objectKind = SEQK_EVAL_NODE;
    m_textEffects = new SequenceTextEffects();
    // Nothing else refers to the new node yet, so it is rooted while its class is set up.
    GCTempRoot held(this);
    const SequenceClassTable rows = SequenceProperties_EvalNode();
    SetupNativeClass(&s_nodePrototype, "SequenceEvalNode", "SequenceEvalNodePrototype", rows.rows,
                     rows.count);
}

SequenceEvalNode::~SequenceEvalNode()
{
    // The node owns only its text effects; tracks, sequence and other nodes are references that
    // Mark reports.
    delete m_textEffects;
}

bool SequenceEvalNode::Mark(uint32_t* bits, int32_t bitCount)
{
    if (!SequenceObjectBase::Mark(bits, bitCount)) return false;
    // A new object pointer in the node needs an entry here, or the collector will not learn of the
    // reference.
    for (SequenceObjectBase* o :
         {static_cast<SequenceObjectBase*>(m_track), static_cast<SequenceObjectBase*>(m_next),
          static_cast<SequenceObjectBase*>(m_parent), static_cast<SequenceObjectBase*>(m_firstChild),
          static_cast<SequenceObjectBase*>(m_sequence)})
        if (o) GC_RememberObject(o, false);
    return true;
}

uint64_t SequenceEvalNode_MaskFor(const SequenceEvalNode* node)
{
    if (!node || !node->m_parent) return ~0ull;
    // A bit is 0 only for a kind the parent set through a track that is not creation-only. If the
    // parent overrides kind 14 with its inherited bit clear, the child gets bit 14 as 0 and its
    // creation-only tracks give that value again.
    return node->m_parent->m_inheritedMask | ~node->m_parent->m_overrideMask;
}

void SequenceTrack_EvaluateParameters(SequenceTrack* track, SequenceEvalNode* node, uint64_t mask, float head,
                                      float length)
{
    if (!track || !node) return;
    node->m_xorigin = node->m_yorigin = 0;
    node->m_overrideMask = 0;
    node->m_components = 0;
    // The origin was just reset to 0, so its bit must not survive: a creation-only origin track
    // would otherwise be skipped next time and leave the origin at 0.
    const uint64_t M = mask & ~(1ull << 16);
    // Forgets the kinds the parent has taken over, so creation-only tracks for them are evaluated
    // again below.
    node->m_inheritedMask &= M;
    SequenceTextEffects& fx = *node->m_textEffects;
    for (SequenceObjectBase* o : track->m_children)
    {
        auto* p = static_cast<SequenceTrack*>(o);
        if (!IsParameterType(p->m_trackType) || p->m_disabled) continue;
        const int32_t k = p->m_subType;
        // The unsigned remainder keeps the shift within 0 to 63 for any subtype, for example 63
        // for -1.
        const uint64_t b = 1ull << ((uint32_t)k % 64);
        const bool creationOnly = p->m_creationOnly == 1;
        // Child order matters here. Of two creation-only tracks of one kind the first gives the
        // value and the second is skipped, while a later track that is not creation-only clears
        // the bit and writes over it.
        if (creationOnly)
        {
            if (node->m_inheritedMask & b) continue;
            if (!(node->m_overrideMask & b)) node->m_inheritedMask |= b;
        }
        else
            node->m_inheritedMask &= ~b;
        const int32_t type = p->m_trackType;
        const bool anyType = type == SEQTRACK_REAL || type == SEQTRACK_COLOUR || type == SEQTRACK_AUDIOEFFECT;
        bool typeOk;
        switch (k)
        {
        case 8:
        case 9:
        case 10:
        case 14:
        case 15:
        case 16: typeOk = anyType; break;
        case 25:
        case 28:
        case 30:
        case 33: typeOk = type == SEQTRACK_COLOUR; break;
        case 5:
        case 6:
        case 7:
        case 17:
        case 18:
        case 20:
        case 21:
        case 22:
        case 23:
        case 24:
        case 26:
        case 27:
        case 29:
        case 31:
        case 32: typeOk = type == SEQTRACK_REAL; break;
        default: typeOk = k >= 34 && k <= 45 && type == SEQTRACK_AUDIOEFFECT; break;
        }
        if (!typeOk) continue;
        // An earlier sibling has already set this kind in this evaluation, and a creation-only
        // track does not replace its value.
        if (creationOnly && (node->m_overrideMask & b)) continue;
        SequenceTrack* src = ChainEnd(p);
        // Only kinds 34 to 45 get here, and the type check passed them for audio-effect tracks
        // alone, which the cast below depends on.
        if (k >= 34)
        {
            // The bus of the audio track these parameters belong to, or an effect on
            // it; no node value and no override bit.
            auto* fx = static_cast<SequenceAudioEffectTrack*>(p);
            SequenceObjectBase* parent = p->m_parent;
            if (k == 34 && (!parent || parent->m_objectKind != SEQK_TRACK))
            {
                VM_Error("Error: eT_AudioEffect_Bus sequence track has NULL parent");
                continue;
            }
            // Stays null when the producing track is not an audio track, and is passed on that
            // way.
            AudioTrack* audio =
                track->m_trackType == SEQTRACK_AUDIO ? static_cast<AudioTrack*>(track) : nullptr;
            if (k == 34)
                fx->ApplyBusParameters(audio, src, head, length);
            else
                fx->ApplyEffectParameters(audio, src, head, length);
            continue;
        }
        // The result is ignored on purpose of persistence: a channel that gives nothing leaves the
        // field at its earlier value.
        auto one = [&](int32_t c, float* field) { Evaluate(src, c, field, head, length); };
        auto colourWord = [&](uint32_t* word, float* alpha)
        {
            // Works on a copy so that the word and its separate alpha change together or not at
            // all. A word of 0x80FFFFFF sets alpha to 128/255.
            uint32_t w = *word;
            if (Evaluate(src, 0, &w, head, length))
            {
                *word = w;
                *alpha = (float)((w >> 24) & 0xFF) / 255.0f;
            }
        };
        switch (k)
        {
        case 5: one(0, &node->m_gain); break;
        case 6: one(0, &node->m_pitch); break;
        case 7:
            one(0, &node->m_falloffRef);
            one(1, &node->m_falloffMax);
            one(2, &node->m_falloffFactor);
            break;
        case 8: one(0, &node->m_rotation); break;
        case 9:
        case 10:
        {
            // Starts from the neutral colour, 0 for adding and white for multiplying, so a track
            // without a value resets the colour instead of keeping the old one.
            uint32_t w = k == 9 ? 0u : 0xFFFFFFFFu;
            Evaluate(src, 0, &w, head, length);
            Spread(w, k == 9 ? node->m_colourAdd : node->m_colourMultiply);
            break;
        }
        case 14:
            one(0, &node->m_posx);
            one(1, &node->m_posy);
            break;
        case 15:
            one(0, &node->m_scalex);
            one(1, &node->m_scaley);
            break;
        case 16:
            one(0, &node->m_xorigin);
            one(1, &node->m_yorigin);
            break;
        case 17:
        {
            one(0, &node->m_imageSpeed);
            node->m_components |= SEQNODE_IMAGESPEED;
            // Set first, so that each early break below leaves -1 as the sign that no image time
            // is known.
            node->m_imageTime = -1;
            if (track->m_trackType != SEQTRACK_GRAPHIC && track->m_trackType != SEQTRACK_INSTANCE) break;
            SequenceKeyframeStore* store = SequenceTrack::GetKeyframeStore(track);
            const int32_t at = SequenceKeyframeStore_FindKeyframe(store, head, length);
            if (at < 0 || src->m_trackType != SEQTRACK_REAL) break;
            float area;
            // Integrates the speed from the start of the keyframe under the head up to the head,
            // so a speed that changes along the way counts in full. It needs a real track at the
            // chain end, hence the test above.
            if (SequenceRealTrack::IntegrateChannel(static_cast<SequenceRealTrack*>(src), 0, &area,
                                                    store->Keyframe(at)->m_key, head))
                node->m_imageTime = area;
            break;
        }
        case 18:
            one(0, &node->m_imageIndex);
            node->m_components |= SEQNODE_IMAGEINDEX;
            break;
        case 20:
            one(0, &node->m_frameSize[0]);
            one(1, &node->m_frameSize[1]);
            break;
        case 21: one(0, &node->m_characterSpacing); break;
        case 22: one(0, &node->m_lineSpacing); break;
        case 23: one(0, &node->m_paragraphSpacing); break;
        case 24: one(0, &fx.thickness); break;
        case 25: colourWord(&fx.coreColour, &fx.coreAlpha); break;
        case 26: one(0, &fx.glowStart); break;
        case 27: one(0, &fx.glowEnd); break;
        case 28: colourWord(&fx.glowColour, &fx.glowAlpha); break;
        case 29: one(0, &fx.outlineDist); break;
        case 30: colourWord(&fx.outlineColour, &fx.outlineAlpha); break;
        case 31: one(0, &fx.shadowSoftness); break;
        case 32:
            one(0, &fx.shadowOffsetX);
            one(1, &fx.shadowOffsetY);
            break;
        case 33: colourWord(&fx.shadowColour, &fx.shadowAlpha); break;
        default: break;
        }
        // Set for every kind that reaches the switch, even if its track gave no sample; children
        // read it through SequenceEvalNode_MaskFor.
        node->m_overrideMask |= b;
    }
    // The loop may have set bits that the mask excludes. Dropping them passes a parent's change
    // further down: if kind 14 was excluded here, a creation-only track's bit is cleared again
    // while its override bit stays, so this node's children see 14 as changed too.
    node->m_inheritedMask &= M;
}

int32_t SequenceKeyframeStore_FindKeyframe(SequenceKeyframeStore* store, float p, float length)
{
    bool found;
    const int32_t lo = Search(store, p, &found);
    if (lo < 0 || found) return lo;
    float end = 0;
    if (Covers(store, lo, p, &end)) return lo;
    const SequenceKeyframe* k = store->Keyframe(lo);
    // An open last keyframe never writes end, which is then still 0 and must not be compared with
    // length.
    const bool hasEnd = !(k->m_stretch && lo + 1 == store->GetCount());
    // Spans exclude their end, so the final position needs this exception. A last keyframe at 50
    // with length 10 is still found at 60 when the sequence length is 60, but not when it is 61.
    if (lo + 1 == store->GetCount() && hasEnd && end == length && p == length) return lo;
    return -1;
}

float SequenceTrack_GetSpriteFrameAt(SequenceTrack* track, float p)
{
    SequenceKeyframeStore* store = SequenceTrack::GetKeyframeStore(track);
    if (!store || store->m_dataKind != SKK_SPRITEFRAMES) return -1;
    bool found;
    int32_t at = Search(store, p, &found);
    float end = 0;
    // Calls Covers directly, without the end exception of SequenceKeyframeStore_FindKeyframe, so
    // the exact end of the last span gives -1.
    if (at < 0 || (!found && !Covers(store, at, p, &end))) return -1;
    auto frame = [&](int32_t i, float* out)
    {
        const SequenceKeyframe* k = store->Keyframe(i);
        // Only the first channel entry is read; an empty list or null data means the keyframe has
        // no frame.
        if (k->m_channels.m_entries.empty() || !k->m_channels.m_entries.front().second) return false;
        *out = (float)static_cast<SequenceSpriteFramesKeyframeData*>(k->m_channels.m_entries.front().second)
                   ->m_imageIndex;
        return true;
    };
    const SequenceKeyframe* k = store->Keyframe(at);
    float F = 0, G = 0;
    const bool hasF = frame(at, &F);
    const bool hasG = at + 1 < store->GetCount() && frame(at + 1, &G);
    if (hasF && hasG)
    {
        const float nextKey = store->Keyframe(at + 1)->m_key;
        // Blends over the distance between the two keys, whatever the stored length. Frame 2 at
        // key 10 and frame 5 at key 16 give 2 + 3 * 2 / 6 = 3 at position 12.
        return F + (G - F) * (p - k->m_key) / (nextKey - k->m_key);
    }
    if (hasF)
    {
        // Without a following frame the position advances by one frame over the keyframe's length:
        // frame 4 at key 20 with length 10 gives 4.5 at 25. A length of 0, which covers a position
        // only when stretched, counts as 1 to avoid dividing by zero.
        const float e = k->m_length == 0 ? k->m_key + 1 : k->m_key + k->m_length;
        return F + (p - k->m_key) / (e - k->m_key);
    }
    // A keyframe without data of its own shows the next keyframe's frame, unblended.
    return hasG ? G : -1;
}

int32_t SequenceTrack_GetKeyframeCount(SequenceTrack* track)
{
    if (!track) return 0;
    // ChainEnd needs a track, hence the null test before it.
    SequenceKeyframeStore* s = ChainEnd(track)->GetOwnKeyframeStore();
    return s ? s->GetCount() : 0;
}
