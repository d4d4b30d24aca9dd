// A sequence's size at its first frame (see the header).
#include "Files/Sequence/Sequence_Measure.h"

#include "Files/Code/Code_GC.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Works out the width and height that a sequence covers with its head at 0, and keeps the result
// in the sequence. Sequence_GetNaturalSize asks Newest for the latest change version in the tree
// and compares the sprites used last time; only a difference starts a new Walk, which s_measures
// counts. Walk goes down through List, Track and Evaluated, each returning a box in the measured
// sequence's space that its caller merges. Both recursions carry a stack of the sequences they are
// inside, which stops sequences that contain each other.
long long s_measures = 0;

// Nested sequences and links can name each other: neither walk goes deeper than
// this, nor into a sequence it is already inside.
constexpr int kMaxDepth = 64;

// An axis-aligned box. While any is false it is empty and its edges mean nothing.
struct Bounds
{
    float l = 0, t = 0, r = 0, b = 0;
    bool any = false;
    void Add(float x, float y)
    {
        // A point with one infinite or NaN coordinate is dropped whole, so that it cannot spoil
        // the edges.
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        // The first point sets all four edges; otherwise a box from 10 to 20 would be stretched to
        // include 0.
        if (!any)
        {
            l = r = x, t = b = y, any = true;
            return;
        }
        l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
    }
    void Add(const Bounds& o)
    {
        // An empty box must add nothing, or its zero edges would count as a point at the origin.
        if (!o.any) return;
        Add(o.l, o.t);
        Add(o.r, o.b);
    }
};

bool IsParameterTrack(int32_t type)
{
    // The range test relies on the order of the enum: a type placed between SEQTRACK_REAL and
    // SEQTRACK_STRING counts as a parameter track and is not measured.
    return (type >= SEQTRACK_REAL && type <= SEQTRACK_STRING) || type == SEQTRACK_AUDIOEFFECT;
}

SequenceKeyframeData* FirstData(const SequenceKeyframe* k)
{
    // Entries may hold null; the first one with data, in the container's order, is taken.
    for (const auto& [ch, d] : k->m_channels.m_entries)
        if (d) return d;
    return nullptr;
}

// Callers may use store and index only when the result is not null: the store can be missing, the
// index can be -1, and a keyframe that was found can still have no data.
SequenceKeyframeData* DataAt(SequenceTrack* t, float head, float length, SequenceKeyframeStore** store,
                             int32_t* index)
{
    *store = SequenceTrack::GetKeyframeStore(t);
    *index = *store ? SequenceKeyframeStore_FindKeyframe(*store, head, length) : -1;
    return *index < 0 ? nullptr : FirstData((*store)->Keyframe(*index));
}

struct Walk
{
    // The sequences now being walked, outermost first, starting with the one being measured.
    std::vector<const Sequence*> inside;
    // Belongs to the measured sequence; each sprite use appends five values, in the order
    // SpritesAsMeasured reads them.
    std::vector<int32_t>* sprites;

    Bounds List(const SequenceObjectList& tracks, SequenceEvalNode* parent, SequenceTrack* parentTrack,
                const Matrix4& world, float head, Sequence* played);
    Bounds Track(SequenceTrack* t, SequenceEvalNode* parent, SequenceTrack* parentTrack, const Matrix4& world,
                 float head, Sequence* played);
    Bounds Evaluated(SequenceTrack* t, SequenceEvalNode* node, SequenceEvalNode* parent,
                     SequenceTrack* parentTrack, const Matrix4& world, float head, Sequence* played);
};

Bounds Walk::List(const SequenceObjectList& tracks, SequenceEvalNode* parent, SequenceTrack* parentTrack,
                  const Matrix4& world, float head, Sequence* played)
{
    Bounds out;
    for (SequenceObjectBase* o : tracks)
    {
        auto* t = static_cast<SequenceTrack*>(o);
        // The halves of a clip mask draw only through it.
        if (t->m_trackType == SEQTRACK_CLIPMASK_MASK || t->m_trackType == SEQTRACK_CLIPMASK_SUBJECT) continue;
        out.Add(Track(t, parent, parentTrack, world, head, played));
    }
    return out;
}

Bounds Walk::Track(SequenceTrack* t, SequenceEvalNode* parent, SequenceTrack* parentTrack,
                   const Matrix4& world, float head, Sequence* played)
{
    // Returning here also leaves out everything below the track. The depth counts sequences, not
    // nested tracks, and includes the measured one, so tracks are walked at depths up to 64.
    if (IsParameterTrack(t->m_trackType) || t->m_disabled || t->m_invisible || (int)inside.size() > kMaxDepth)
        return {};
    // A node of its own, as the update gives each track, so that creation-only
    // values and the parent's masks act as they do at the first frame played.
    auto* node = new SequenceEvalNode();
    Bounds out;
    {
        // Evaluating the children allocates more nodes, which must not cost this one its life. The
        // inner block ends the root before the node is released, and by then no child node is in
        // use.
        GCTempRoot held(node);
        if (parent)
        {
            node->m_parent = parent;
            GC_WriteBarrier(node, parent);
        }
        out = Evaluated(t, node, parent, parentTrack, world, head, played);
    }
    SequenceObject_Release(node);
    return out;
}

Bounds Walk::Evaluated(SequenceTrack* t, SequenceEvalNode* node, SequenceEvalNode* parent,
                       SequenceTrack* parentTrack, const Matrix4& world, float head, Sequence* played)
{
    const float length = played->m_length;
    // Must come first: the origin adjustments and the matrix below build on the values this writes
    // into the node.
    SequenceTrack_EvaluateParameters(t, node, SequenceEvalNode_MaskFor(node), head, length);
    SequenceKeyframeStore* store;
    int32_t k;
    CSprite* sprite = nullptr;
    Sequence* nested = nullptr;
    float nestedHead = 0;
    if (t->m_trackType == SEQTRACK_GRAPHIC)
    {
        auto* d = static_cast<SequenceGraphicKeyframeData*>(DataAt(t, head, length, &store, &k));
        // A missing sprite only means no box of its own; the children are still measured.
        if (d && (sprite = Sprite_Get(d->m_spriteIndex)))
        {
            // Unless the node's component bit is set, the sprite's origin is added to the node's:
            // with 0 in the node and 16 in the sprite, the matrix is built with 16.
            if (!(node->m_components & SEQNODE_XORIGIN)) node->m_xorigin += (float)sprite->m_xOrigin;
            if (!(node->m_components & SEQNODE_YORIGIN)) node->m_yorigin += (float)sprite->m_yOrigin;
            sprites->insert(sprites->end(), {d->m_spriteIndex, sprite->m_width, sprite->m_height,
                                             sprite->m_xOrigin, sprite->m_yOrigin});
        }
    }
    else if (t->m_trackType == SEQTRACK_SEQUENCE)
    {
        auto* d = static_cast<SequenceSequenceKeyframeData*>(DataAt(t, head, length, &store, &k));
        nested = d ? g_SequenceManager.GetSequence(d->m_sequenceIndex) : nullptr;
        // If A shows B and B shows A, measuring A stops at the inner A. The same sequence used
        // twice side by side is measured both times, since it leaves the stack in between.
        if (nested && std::find(inside.begin(), inside.end(), nested) != inside.end()) nested = nullptr;
        if (nested)
        {
            const SequenceKeyframe* kf = store->Keyframe(k);
            // A stretched keyframe lasts until the next one, or until the sequence ends: with keys
            // at 0 and 20 and a length of 60, the spans are 20 and 40.
            const float span =
                kf->m_stretch
                    ? (k + 1 < store->GetCount() ? store->Keyframe(k + 1)->m_key : length) - kf->m_key
                    : kf->m_length;
            // Whole frames are compared, and the end is exclusive: a key at 0 with span 10 covers
            // frames 0 to 9.
            const float h = std::trunc(head);
            if (!(kf->m_key <= h && h < kf->m_key + span))
                nested = nullptr;
            else
            {
                const float speed = played->m_playbackSpeed;
                float rate = 1;
                // With speed type 0 the rate is the ratio of both speeds: a nested 60 inside a 30
                // moves 2 frames per outer frame. A zero outer speed keeps the rate at 1, avoiding
                // the division.
                if (speed != 0)
                    rate =
                        played->m_speedType != 0 ? nested->m_playbackSpeed : nested->m_playbackSpeed / speed;
                // With the head at 10, the key at 4 and a rate of 2, the nested head is 12.
                nestedHead = (std::clamp(head, kf->m_key, kf->m_key + span) - kf->m_key) * rate;
                // Written as a negated test so that NaN also becomes 0, as a negative head does.
                if (!(nestedHead >= 0)) nestedHead = 0;
                if (nestedHead > nested->m_length) nestedHead = nested->m_length;
                if (!(node->m_components & SEQNODE_XORIGIN)) node->m_xorigin += nested->m_xOrigin;
                if (!(node->m_components & SEQNODE_YORIGIN)) node->m_yorigin += nested->m_yOrigin;
            }
        }
    }

    // Has to follow the origin changes above, which the matrix takes in.
    SequenceEvalNode_RebuildMatrix(node);
    // A copy, so the shift below leaves the node's own matrix as it was.
    Matrix4 local = *reinterpret_cast<const Matrix4*>(node->m_matrix);
    if (parent)
    {
        // The parent's origin is added as a translation between the local and the world transform,
        // unless bit 0 of the parent track's traits is set.
        if (!(parentTrack && (parentTrack->m_traits & 1)))
        {
            Matrix4 shift, out;
            Matrix4::Identity(&shift);
            // Elements 12 and 13 are the x and y translation, as in the corner sums below.
            shift.m[12] = parent->m_xorigin, shift.m[13] = parent->m_yorigin;
            Matrix4::Multiply(&out, &local, &shift);
            local = out;
        }
        // Done before the children are walked, so the masks of all ancestors reach them through
        // this node.
        node->m_overrideMask |= parent->m_overrideMask;
    }
    Matrix4 m;
    Matrix4::Multiply(&m, &local, &world);

    Bounds out;
    if (sprite)
    {
        const float w = (float)sprite->m_width, h = (float)sprite->m_height;
        // All four corners are needed because a rotation can make any of them the outermost: a 10
        // by 20 sprite turned a quarter covers 20 by 10.
        const float corners[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
        for (const auto& c : corners)
            out.Add(c[0] * m.m[0] + c[1] * m.m[4] + m.m[12], c[0] * m.m[1] + c[1] * m.m[5] + m.m[13]);
    }
    if (nested)
    {
        // On the stack only during its own walk, which uses the nested head and the nested
        // sequence's length and speed.
        inside.push_back(nested);
        out.Add(List(nested->m_tracks, node, t, m, nestedHead, nested));
        inside.pop_back();
    }
    if (t->m_trackType == SEQTRACK_CLIPMASK)
    {
        // What the subject draws, cut to what the mask covers.
        Bounds mask, subject;
        bool haveMask = false, haveSubject = false;
        // Only the first mask and the first subject count. The flags, not the boxes, record that
        // one was seen, so an empty first mask is not replaced by a later one.
        for (SequenceObjectBase* o : t->m_children)
        {
            auto* c = static_cast<SequenceTrack*>(o);
            if (c->m_trackType == SEQTRACK_CLIPMASK_MASK && !haveMask)
                mask = Track(c, node, t, m, head, played), haveMask = true;
            else if (c->m_trackType == SEQTRACK_CLIPMASK_SUBJECT && !haveSubject)
                subject = Track(c, node, t, m, head, played), haveSubject = true;
        }
        if (mask.any && subject.any)
        {
            Bounds cut;
            cut.l = std::max(mask.l, subject.l), cut.t = std::max(mask.t, subject.t);
            cut.r = std::min(mask.r, subject.r), cut.b = std::min(mask.b, subject.b);
            // Boxes that miss each other give crossed edges: a mask from 0 to 10 and a subject
            // from 20 to 30 yield left 20 and right 10, so nothing is added. Boxes that merely
            // touch add nothing either.
            cut.any = cut.l < cut.r && cut.t < cut.b;
            out.Add(cut);
        }
    }
    else
        out.Add(List(t->m_children, node, t, m, head, played));
    return out;
}

// The newest change version of everything the size depends on; store and curve
// versions are brought up to date by asking them.
int32_t Newest(const SequenceObjectList& tracks, std::vector<const Sequence*>* inside);

int32_t Newest(const Sequence* s, std::vector<const Sequence*>* inside)
{
    // A sequence already being walked gives just its own version, which ends the cycle; its tracks
    // are counted by the outer call.
    if (std::find(inside->begin(), inside->end(), s) != inside->end() || (int)inside->size() > kMaxDepth)
        return s->m_changeVersion;
    inside->push_back(s);
    const int32_t v = std::max(s->m_changeVersion, Newest(s->m_tracks, inside));
    inside->pop_back();
    return v;
}

int32_t Newest(const SequenceObjectList& tracks, std::vector<const Sequence*>* inside)
{
    int32_t v = -1;
    for (SequenceObjectBase* o : tracks)
    {
        auto* t = static_cast<SequenceTrack*>(o);
        v = std::max(v, t->m_changeVersion);
        if (SequenceKeyframeStore* store = SequenceTrack::GetKeyframeStore(t))
        {
            // Must come before the version is read; the returned answer is not needed.
            store->ChangedSince(v);
            v = std::max(v, store->m_changeVersion);
            if (t->m_trackType == SEQTRACK_SEQUENCE)
                for (int32_t i = 0; i < store->GetCount(); ++i)
                {
                    auto* d = static_cast<SequenceSequenceKeyframeData*>(FirstData(store->Keyframe(i)));
                    if (const Sequence* n = d ? g_SequenceManager.GetSequence(d->m_sequenceIndex) : nullptr)
                        v = std::max(v, Newest(n, inside));
                }
        }
        v = std::max(v, Newest(t->m_children, inside));
    }
    return v;
}

bool SpritesAsMeasured(const std::vector<int32_t>& used)
{
    // With no sprites recorded the result is true, and the version alone decides.
    for (size_t i = 0; i + 5 <= used.size(); i += 5)
    {
        // A sprite that has since gone counts as a change.
        const CSprite* s = Sprite_Get(used[i]);
        if (!s || s->m_width != used[i + 1] || s->m_height != used[i + 2] || s->m_xOrigin != used[i + 3] ||
            s->m_yOrigin != used[i + 4])
            return false;
    }
    return true;
}
} // namespace

bool Sequence_GetNaturalSize(Sequence* sequence, float* width, float* height)
{
    *width = *height = 0;
    if (!sequence) return false;
    std::vector<const Sequence*> inside;
    const int32_t version = Newest(sequence, &inside);
    if (sequence->m_sizeVersion != version || !SpritesAsMeasured(sequence->m_sizeSprites))
    {
        ++s_measures;
        // The walk appends to this list, so the old records have to go first.
        sequence->m_sizeSprites.clear();
        Walk walk;
        // Seeding the stack keeps the sequence from being measured inside itself.
        walk.inside.push_back(sequence);
        walk.sprites = &sequence->m_sizeSprites;
        Matrix4 world;
        Matrix4::Identity(&world);
        const Bounds b = walk.List(sequence->m_tracks, nullptr, nullptr, world, 0, sequence);
        // Only the extent is kept, not the position: a box from 10 to 50 has width 40. A sequence
        // that draws nothing is 0 by 0, and the call still returns true.
        sequence->m_sizeWidth = b.any ? b.r - b.l : 0;
        sequence->m_sizeHeight = b.any ? b.b - b.t : 0;
        // Measuring made and dropped evaluation nodes, which moved no object of
        // the tree: the version taken before still describes what was measured.
        sequence->m_sizeVersion = version;
    }
    *width = sequence->m_sizeWidth;
    *height = sequence->m_sizeHeight;
    return true;
}

long long Sequence_NaturalSizeMeasures()
{
    // Comparing this count before and after a call shows whether the kept size was used.
    return s_measures;
}
