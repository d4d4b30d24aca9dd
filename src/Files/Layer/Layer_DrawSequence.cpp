// Sequence element drawing (see the header).
#include "Files/Layer/Layer_DrawSequence.h"

#include "Files/Code/Code_GC.h"
#include "Files/Font/Font_Class.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Support_Various.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>

namespace
{
int32_t s_clipDepth = 0;

// What drawing does to the stencil while a clip's mask is drawn (or undrawn):
// where (stencil & readMask) == value it applies op under writeMask, colour off.
// A clip met there cannot count levels (the mask's own parts mark the same
// value): it marks its mask with a bit of its own from the top of the stencil,
// applies the outer op where its subject meets that bit, and clears the bit.
struct ClipMark
{
    uint32_t value, readMask, op, writeMask;
    uint32_t markers; // the high bits taken by the clips around
};
const ClipMark* s_mark = nullptr;
constexpr uint32_t kStencilEqual = 3, kStencilInvert = 6;
// Marker bits from 0x80 down; the levels a paint clip counts stay below them.
constexpr uint32_t kLowestMarker = 0x10;

// The world the tracks draw under, kept on the CPU while an element draws: rel
// takes a track's space to the world matrix the element drawing began under
// (base). Graphic tracks put their sprites' corners through rel themselves, so
// the sprites of a whole sequence go into one batch with no change of the world
// matrix; whatever else draws gets rel x base as its world matrix first
// (ApplyWorld), and base comes back when the element is done.
struct DrawWorld
{
    Matrix4 base, rel, applied;
    Matrix4 abs;                // rel x base, built up as the world matrix was: what the tracks draw under
    DrawWorld* outer = nullptr; // an element drawn while another draws (an instance's Draw event)
};
DrawWorld* s_world = nullptr;

bool Same(const Matrix4& a, const Matrix4& b)
{
    return memcmp(a.m, b.m, sizeof a.m) == 0;
}
// The world matrix holds m (a change flushes what was drawn under the old one).
void HoldWorld(const Matrix4& m)
{
    if (Same(s_world->applied, m)) return;
    GR_SetMatrix(MATRIX_WORLD, &m);
    s_world->applied = m;
}
// What a drawer that reads the world matrix draws under.
const Matrix4& CurrentWorld()
{
    return s_world->abs;
}
void ApplyWorld()
{
    HoldWorld(CurrentWorld());
}

// One element's drawing: the world starts as the world matrix and is given back
// on every way out.
struct ElementWorld
{
    DrawWorld world;
    ElementWorld()
    {
        GR_GetMatrix(MATRIX_WORLD, &world.base);
        world.applied = world.abs = world.base;
        Matrix4::Identity(&world.rel);
        world.outer = s_world;
        s_world = &world;
    }
    ~ElementWorld()
    {
        HoldWorld(world.base);
        s_world = world.outer;
    }
    ElementWorld(const ElementWorld&) = delete;
    ElementWorld& operator=(const ElementWorld&) = delete;
};

// A track's transform for the tracks under it: rel = m x rel, put back on exit.
struct WorldScope
{
    Matrix4 savedRel = s_world->rel, savedAbs = s_world->abs;
    WorldScope() = default;
    void Prepend(const Matrix4& m)
    {
        Matrix4::MultiplySIMD(&s_world->rel, &m, &savedRel);
        Matrix4::MultiplySIMD(&s_world->abs, &m, &savedAbs);
    }
    ~WorldScope()
    {
        s_world->rel = savedRel;
        s_world->abs = savedAbs;
    }
    WorldScope(const WorldScope&) = delete;
    WorldScope& operator=(const WorldScope&) = delete;
};

// A world matrix that is not the tracks' (instances carry their own transforms,
// a nine-slice its own stretch), held while a drawer runs and let go on exit.
struct HeldWorld
{
    const Matrix4 before = s_world->applied;
    explicit HeldWorld(const Matrix4& m) { HoldWorld(m); }
    ~HeldWorld()
    {
        // An instance's Draw event may have set the world matrix itself.
        GR_GetMatrix(MATRIX_WORLD, &s_world->applied);
        HoldWorld(before);
    }
    HeldWorld(const HeldWorld&) = delete;
    HeldWorld& operator=(const HeldWorld&) = delete;
};

bool IsParameterTrack(int32_t type)
{
    return (type >= SEQTRACK_REAL && type <= SEQTRACK_STRING) || type == SEQTRACK_AUDIOEFFECT;
}

SequenceKeyframeData* FirstData(const SequenceKeyframe* k)
{
    for (const auto& [ch, d] : k->m_channels.m_entries)
        if (d) return d;
    return nullptr;
}

// The keyframe under the head: (store, index), index -1 for none.
int32_t KeyframeAt(const SequenceTrack* track, const Sequence* played, float head,
                   SequenceKeyframeStore** store)
{
    *store = SequenceTrack::GetKeyframeStore(const_cast<SequenceTrack*>(track));
    if (!*store || !played) return -1;
    return SequenceKeyframeStore_FindKeyframe(*store, head, played->m_length);
}

float Clamp(float v, float lo, float hi)
{
    return !(v > lo) ? lo : v > hi ? hi : v; // NaN gives lo
}

// The node's colour sums times the element's blend bytes (red in the low byte);
// alpha limited to 0..1, or only above with lowClamp off.
uint32_t NodeColour(const SequenceEvalNode* n, const CLayerSequenceElement* e, float* alpha, bool lowClamp)
{
    const uint32_t blend = (uint32_t)e->blend;
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c)
    {
        const float f = (n->m_colourMultiply[c] + n->m_colourAdd[c]) * (float)((blend >> (8 * c)) & 0xFF);
        out |= (uint32_t)Clamp(f, 0, 255) << (8 * c);
    }
    const float a = (n->m_colourMultiply[3] + n->m_colourAdd[3]) * e->alpha;
    *alpha = lowClamp ? Clamp(a, 0, 1) : (a > 1 ? 1.0f : a);
    return out;
}

void DrawGraphic(const CLayer* layer, CLayerSequenceElement* e, const SequenceEvalNode* node,
                 const SequenceTrack* track, Sequence* played, float head, float previous)
{
    SequenceKeyframeStore* store;
    const int32_t k = KeyframeAt(track, played, head, &store);
    if (k < 0) return;
    auto* d = static_cast<SequenceGraphicKeyframeData*>(FirstData(store->Keyframe(k)));
    CSprite* sprite = d ? Sprite_Get(d->m_spriteIndex) : nullptr;
    if (!sprite) return;
    const float frame = Sequence_GraphicFrame(d->m_spriteIndex, track, k, node, played, head, previous);
    float alpha;
    const uint32_t colour = NodeColour(node, e, &alpha, true);
    const float lx = layer ? layer->x : 0, ly = layer ? layer->y : 0;
    SpriteNineSliceView ns;
    if (sprite->GetNineSliceView(&ns) && ns.enabled)
    {
        const float* m = node->m_matrix;
        const float c = std::sqrt(m[0] * m[0] + m[1] * m[1]), h = std::sqrt(m[4] * m[4] + m[5] * m[5]);
        const auto off = [](float v) { return !(v >= 0.999f && v <= 1.001f); };
        if ((off(c) || off(h)) && c != 0 && h != 0)
        {
            // The stretch is the nine-slice's own: the axes lose the node's scale.
            Matrix4 w = CurrentWorld();
            w.m[0] /= c, w.m[1] /= c, w.m[4] /= h, w.m[5] /= h;
            HeldWorld held(w);
            sprite->Draw(colour, frame, c * (float)sprite->m_xOrigin + lx, h * (float)sprite->m_yOrigin + ly,
                         c, h, 0, alpha);
            return;
        }
    }
    const float x = lx + (float)sprite->m_xOrigin, y = ly + (float)sprite->m_yOrigin;
    // Most sprites: the corners through rel, under the element's own world matrix.
    HoldWorld(s_world->base);
    if (sprite->DrawTransformed(colour, frame, x, y, alpha, s_world->rel, s_world->abs)) return;
    ApplyWorld();
    sprite->Draw(colour, frame, x, y, 1, 1, 0, alpha);
}

void DrawNested(const LayerDrawArea& area, const CLayer* layer, CLayerSequenceElement* e,
                SequenceEvalNode* node, const SequenceTrack* track, Sequence* played, float head,
                float previous)
{
    SequenceKeyframeStore* store;
    const int32_t k = KeyframeAt(track, played, head, &store);
    if (k < 0) return;
    SequenceKeyframe* kf = store->Keyframe(k);
    auto* d = static_cast<SequenceSequenceKeyframeData*>(FirstData(kf));
    Sequence* nested = d ? g_SequenceManager.GetSequence(d->m_sequenceIndex) : nullptr;
    // A sequence inside itself was cut by the update; it has no nodes to draw.
    if (!nested || SequenceTrackPath_Contains(nested)) return;
    SequenceTrackPathScope a(kf), b(d), c(nested);
    const float g = kf->m_key;
    const float l = kf->m_stretch
                        ? (k + 1 < store->GetCount() ? store->Keyframe(k + 1)->m_key : played->m_length) - g
                        : kf->m_length;
    const float t = std::trunc(head);
    if (!(t >= g && t < g + l)) return;
    const float outer = played->m_playbackSpeed;
    float rate = 1;
    if (outer != 0)
    {
        rate = played->m_speedType != 0 ? nested->m_playbackSpeed : nested->m_playbackSpeed / outer;
        if (node->m_components & SEQNODE_IMAGESPEED) rate *= node->m_imageSpeed;
    }
    float local = (Clamp(head, g, g + l - 1) - g) * rate;
    const float localPrevious = (Clamp(previous, g, g + l - 1) - g) * rate;
    float direction = head < previous ? -1.0f : 1.0f;
    uint8_t finished = 0, wrapped = 0;
    Sequence_WrapHeadPosition(nested, &local, &direction, &finished, &wrapped);
    Sequence_DrawTracks(area, layer, e, node->m_firstChild, nested->m_tracks, nested, local, localPrevious);
}

// The render states the clip passes change, and the stencil they leave, given
// back when the track ends, however it ends.
struct ClipScope
{
    const int32_t depth = s_clipDepth;
    // Every level keeps its own copy: a clip inside another's subject must give
    // that subject's states back, not only the outermost clip the game's.
    RenderStateEntry entry{};
    // Set while the subject is drawn: an error then still runs the undo pass.
    const std::function<void()>* undo = nullptr;
    ClipScope()
    {
        GR_Batch_Flush();
        g_States.SaveEntry(entry);
    }
    uint32_t Saved(int id) const { return entry.renderStates[id]; }
    ~ClipScope()
    {
        if (undo && std::uncaught_exceptions() > 0)
        {
            try
            {
                (*undo)();
            }
            catch (...)
            {
            }
        }
        s_clipDepth = depth;
        GR_Batch_Flush();
        g_States.RestoreEntry(entry);
    }
    ClipScope(const ClipScope&) = delete;
    ClipScope& operator=(const ClipScope&) = delete;
};

void DrawClipChildren(const LayerDrawArea& area, const CLayer* layer, CLayerSequenceElement* e,
                      const SequenceTrack* track, SequenceEvalNode* node, Sequence* played, float head,
                      float previous)
{
    SequenceTrackPathScope path(track);
    WorldScope world;
    world.Prepend(*reinterpret_cast<const Matrix4*>(node->m_matrix));
    Sequence_DrawTracks(area, layer, e, node->m_firstChild, track->m_children, played, head, previous);
    GR_Batch_Flush();
}

// The marking context of a pass, restored on every way out.
struct MarkScope
{
    const ClipMark* saved = s_mark;
    explicit MarkScope(const ClipMark* m) { s_mark = m; }
    ~MarkScope() { s_mark = saved; }
    MarkScope(const MarkScope&) = delete;
    MarkScope& operator=(const MarkScope&) = delete;
};

// A clip drawn while an outer clip's mask is drawn: its subject, where its mask
// is, takes the outer mask's op (so it adds to the outer mask, or takes back what
// it added); its marker bit is cleared again after.
void DrawMarkedClip(const ClipMark& outer, const LayerDrawArea& area, const CLayer* layer,
                    CLayerSequenceElement* e, const SequenceTrack* mask, SequenceEvalNode* maskNode,
                    const SequenceTrack* subject, SequenceEvalNode* subjectNode, Sequence* played, float head,
                    float previous)
{
    uint32_t bit = 0;
    for (uint32_t b = 0x80; b >= kLowestMarker && !bit; b >>= 1)
        if (!(outer.markers & b)) bit = b;
    // Nested deeper than the stencil has bits for: the clip draws nothing.
    if (!bit || (uint32_t)s_clipDepth + 2 >= kLowestMarker) return;
    ClipScope scope;
    const uint32_t markers = outer.markers | bit;
    auto pass = [&](const ClipMark& m, const SequenceTrack* t, SequenceEvalNode* n)
    {
        GR_Batch_Flush();
        g_States.SetRenderState(RS_AlphaTestEnable, 1);
        g_States.SetRenderState(RS_AlphaRef, 0);
        g_States.SetRenderState(RS_AlphaFunc, 5);
        g_States.SetRenderState(RS_StencilEnable, 1);
        g_States.SetRenderState(RS_ColorWriteEnable, 0);
        g_States.SetRenderState(RS_ZWriteEnable, 0);
        g_States.SetRenderState(RS_StencilFunc, kStencilEqual);
        g_States.SetRenderState(RS_StencilRef, m.value);
        g_States.SetRenderState(RS_StencilMask, m.readMask);
        g_States.SetRenderState(RS_StencilPass, m.op);
        g_States.SetRenderState(RS_StencilWriteMask, m.writeMask);
        MarkScope marking(&m);
        DrawClipChildren(area, layer, e, t, n, played, head, previous);
    };
    const ClipMark marked{outer.value, outer.readMask, kStencilInvert, bit, markers};
    const ClipMark meet{outer.value | bit, outer.readMask | bit, outer.op, outer.writeMask, markers};
    const ClipMark clear{bit, bit, kStencilInvert, bit, markers};
    pass(marked, mask, maskNode);
    const std::function<void()> undo = [&] { pass(clear, mask, maskNode); };
    scope.undo = &undo;
    pass(meet, subject, subjectNode);
    scope.undo = nullptr;
    undo();
}

void DrawClipMask(const LayerDrawArea& area, const CLayer* layer, CLayerSequenceElement* e,
                  SequenceEvalNode* node, const SequenceTrack* track, Sequence* played, float head,
                  float previous)
{
    const SequenceTrack *mask = nullptr, *subject = nullptr;
    SequenceEvalNode *maskNode = nullptr, *subjectNode = nullptr;
    SequenceEvalNode* n = node->m_firstChild;
    for (SequenceObjectBase* o : track->m_children)
    {
        auto* t = static_cast<const SequenceTrack*>(o);
        if (IsParameterTrack(t->m_trackType) || t->m_disabled) continue;
        SequenceEvalNode* here = n;
        if (n) n = n->m_next;
        if (!here) break;
        if (t->m_trackType == SEQTRACK_CLIPMASK_MASK)
            mask = t, maskNode = here;
        else if (t->m_trackType == SEQTRACK_CLIPMASK_SUBJECT)
            subject = t, subjectNode = here;
        else
            continue;
        if (mask && subject) break;
    }
    // Without both halves the passes have nothing to clip: nothing is drawn and
    // the stencil is left alone.
    if (!mask || !subject || mask->m_invisible || subject->m_invisible) return;
    if (s_mark)
    {
        DrawMarkedClip(*s_mark, area, layer, e, mask, maskNode, subject, subjectNode, played, head, previous);
        return;
    }

    ClipScope scope;
    const int32_t d = scope.depth;
    constexpr uint32_t kGreater = 5, kEqual = 3, kKeep = 1, kIncrWrap = 7, kDecrWrap = 8;
    auto maskStates = [&](uint32_t pass)
    {
        GR_Batch_Flush();
        g_States.SetRenderState(RS_AlphaTestEnable, 1);
        g_States.SetRenderState(RS_AlphaRef, 0);
        g_States.SetRenderState(RS_AlphaFunc, kGreater);
        g_States.SetRenderState(RS_StencilEnable, 1);
        g_States.SetRenderState(RS_StencilFunc, kEqual);
        g_States.SetRenderState(RS_ColorWriteEnable, 0);
        g_States.SetRenderState(RS_ZWriteEnable, 0);
        g_States.SetRenderState(RS_StencilPass, pass);
    };
    // A clip inside the mask marks within what these passes mark.
    auto drawMask = [&]
    {
        const ClipMark m{g_States.GetRenderState(RS_StencilRef), g_States.GetRenderState(RS_StencilMask),
                         g_States.GetRenderState(RS_StencilPass),
                         g_States.GetRenderState(RS_StencilWriteMask), 0};
        MarkScope marking(&m);
        s_clipDepth = d + 1;
        DrawClipChildren(area, layer, e, mask, maskNode, played, head, previous);
        s_clipDepth = d;
    };
    // Mask pass: the stencil rises by one where the mask is drawn.
    maskStates(kIncrWrap);
    g_States.SetRenderState(RS_StencilRef, (uint32_t)d);
    drawMask();
    // Subject pass: only where the mask raised the stencil, with the colour and
    // alpha states this clip was entered with (off again inside an outer mask).
    for (int id : {RS_ColorWriteEnable, RS_ZWriteEnable, RS_AlphaTestEnable, RS_AlphaRef, RS_AlphaFunc})
        g_States.SetRenderState(id, scope.Saved(id));
    g_States.SetRenderState(RS_StencilRef, (uint32_t)d + 1);
    g_States.SetRenderState(RS_StencilPass, kKeep);
    const std::function<void()> undo = [&]
    {
        maskStates(kDecrWrap);
        drawMask();
    };
    scope.undo = &undo;
    // A clip inside the subject clips within this one: its stencil level is d + 1.
    s_clipDepth = d + 1;
    DrawClipChildren(area, layer, e, subject, subjectNode, played, head, previous);
    s_clipDepth = d;
    scope.undo = nullptr;
    // Undo pass: the mask drawn again lowers the stencil to what it held.
    undo();
}

void DrawInstances(CLayerSequenceElement* e, const SequenceTrack* track, Sequence* played, float head)
{
    SequenceKeyframeStore* store;
    const int32_t k = KeyframeAt(track, played, head, &store);
    if (k < 0) return;
    SequenceKeyframe* kf = store->Keyframe(k);
    SequenceTrackPathScope a(kf);
    SequenceInstance* si = g_SequenceManager.GetInstance(e->instanceId);
    if (!si) return;
    // The instances carry their own transforms, which the sequence gave them.
    Matrix4 id;
    Matrix4::Identity(&id);
    HeldWorld world(id);
    for (const auto& [ch, d] : kf->m_channels.m_entries)
    {
        if (!d) continue;
        SequenceTrackPathScope b(d);
        const SequenceTrackInstanceEntry* entry = si->m_trackInstances.Find(SequenceTrackPath_Key());
        if (!entry || entry->instanceId < 0) continue;
        CInstance* inst = VM_FindInstanceById(entry->instanceId);
        if (!inst || !(inst->m_Instflags & INSTANCE_VISIBLE) || (inst->m_Instflags & INSTANCE_SKIP_MASK) ||
            !(inst->m_Instflags & INSTANCE_DRAWN_BY_SEQUENCE))
            continue;
        Layer_DrawInstance(inst);
    }
}

void DrawText(CLayerSequenceElement* e, const SequenceEvalNode* node, const SequenceTrack* track,
              Sequence* played, float head)
{
    SequenceKeyframeStore* store;
    const int32_t k = KeyframeAt(track, played, head, &store);
    if (k < 0) return;
    auto* d = static_cast<SequenceTextKeyframeData*>(FirstData(store->Keyframe(k)));
    if (!d) return;
    float alpha;
    const uint32_t colour = NodeColour(node, e, &alpha, false);
    ApplyWorld();
    FontEffects fx;
    const FontEffects* effects = nullptr;
    if (const SequenceTextEffects* s = node->m_textEffects)
    {
        fx.enabled = s->enabled, fx.thickness = s->thickness, fx.coreColour = s->coreColour;
        fx.coreAlpha = s->coreAlpha, fx.glowEnable = s->glowEnabled, fx.glowStart = s->glowStart;
        fx.glowEnd = s->glowEnd, fx.glowColour = s->glowColour, fx.glowAlpha = s->glowAlpha;
        fx.outlineEnable = s->outlineEnabled, fx.outlineDistance = s->outlineDist;
        fx.outlineColour = s->outlineColour, fx.outlineAlpha = s->outlineAlpha;
        fx.dropShadowEnable = s->dropShadowEnabled, fx.dropShadowSoftness = s->shadowSoftness;
        fx.dropShadowOffsetX = s->shadowOffsetX, fx.dropShadowOffsetY = s->shadowOffsetY;
        fx.dropShadowColour = s->shadowColour, fx.dropShadowAlpha = s->shadowAlpha;
        effects = &fx;
    }
    const uint64_t m = node->m_overrideMask;
    const bool sized = m & (1ull << 20);
    Layer_DrawTextBlock(
        d->m_text ? d->m_text : "", d->m_fontIndex, colour, d->m_alignment, d->m_wrap != 0, d->m_wrapMode,
        effects, 0, alpha, sized ? std::trunc(node->m_frameSize[0]) : -1,
        sized ? std::trunc(node->m_frameSize[1]) : -1, (m & (1ull << 21)) ? node->m_characterSpacing : 0,
        (m & (1ull << 22)) ? node->m_lineSpacing : 0, (m & (1ull << 23)) ? node->m_paragraphSpacing : 0);
}

void DrawParticles(CLayerSequenceElement* e, const SequenceEvalNode* node, const SequenceTrack* track)
{
    if (e->instanceId == -1) return;
    SequenceInstance* si = g_SequenceManager.GetInstance(e->instanceId);
    if (!si) return;
    SequenceTrackPathScope again(track);
    const SequenceParticleEntry* entry = si->m_particleSystems.Find(SequenceTrackPath_Key());
    if (!entry || entry->handle == -1) return;
    float alpha;
    const uint32_t colour = NodeColour(node, e, &alpha, false);
    ApplyWorld();
    ParticleSystem_Draw(entry->handle, colour, alpha);
}
} // namespace

int32_t Sequence_ClipMaskDepth()
{
    return s_clipDepth;
}

float Sequence_GraphicFrame(int32_t spriteIndex, const SequenceTrack* track, int32_t k,
                            const SequenceEvalNode* node, const Sequence* played, float head, float previous)
{
    CSprite* sprite = Sprite_Get(spriteIndex);
    SequenceKeyframeStore* store = SequenceTrack::GetKeyframeStore(const_cast<SequenceTrack*>(track));
    if (!sprite || !store || k < 0 || k >= store->GetCount() || !played) return 0;
    const int32_t frames = sprite->m_numFrames;
    if (frames < 2) return 0;
    const SequenceKeyframe* kf = store->Keyframe(k);
    const float key = kf->m_key;
    float limit = key + kf->m_length;
    if (kf->m_stretch)
        limit = (k + 1 < store->GetCount() ? store->Keyframe(k + 1)->m_key : played->m_length) - 1;
    float t = head > key ? head : key;
    if (t > limit) t = limit;
    // Sprite frames per unit of the played sequence's head. A played speed of 0
    // moves no frame rather than dividing by it.
    const Sequence* own = Sequence_OfSprite(sprite->m_sequence);
    const float outer = played->m_playbackSpeed;
    float rate;
    // A sequence-timed sprite: as the update times its messages (the two rates in
    // frames per second, whichever way each counts).
    if (own)
        rate = Sequence_SpriteRate(own, played, g_SequenceMeasuredFps);
    else if (sprite->m_playbackSpeedType != 0)
        rate = sprite->m_playbackSpeed;
    else
        rate = outer != 0 ? sprite->m_playbackSpeed / outer : 0;
    float position = rate * (t - key);
    if (node && (node->m_components & SEQNODE_IMAGESPEED) && node->m_imageTime >= 0)
        position = rate * node->m_imageTime;
    if (!std::isfinite(position)) position = 0;
    if (node && (node->m_components & SEQNODE_IMAGEINDEX))
    {
        const float i = std::trunc(node->m_imageIndex);
        return !(i > 0) ? 0 : i > (float)(frames - 1) ? (float)(frames - 1) : i;
    }
    // The frame itself: the sprite draws it as it is, without a second look-up.
    if (own) return Sequence_SpriteFramesTrack(own) ? Sequence_SpriteFrameAt(own, position) : 0;
    const double f = std::fmod(std::trunc((double)position), (double)frames);
    return (float)(f < 0 ? f + frames : f);
}

void Sequence_DrawTracks(const LayerDrawArea& area, const CLayer* layer, CLayerSequenceElement* e,
                         SequenceEvalNode* nodes, const SequenceObjectList& tracks, Sequence* played,
                         float head, float previous)
{
    // Called on its own (not under an element's drawing), it keeps a world of its own.
    std::optional<ElementWorld> own;
    if (!s_world) own.emplace();
    SequenceEvalNode* node = nodes;
    for (SequenceObjectBase* o : tracks)
    {
        auto* t = static_cast<SequenceTrack*>(o);
        if (IsParameterTrack(t->m_trackType) || t->m_disabled) continue;
        SequenceEvalNode* here = node;
        if (node) node = node->m_next;
        if (t->m_invisible) continue;
        SequenceTrackPathScope path(t);
        if (t->m_trackType == SEQTRACK_CLIPMASK_MASK || t->m_trackType == SEQTRACK_CLIPMASK_SUBJECT || !here)
            continue;
        WorldScope world;
        world.Prepend(*reinterpret_cast<const Matrix4*>(here->m_matrix));
        switch (t->m_trackType)
        {
        case SEQTRACK_GRAPHIC: DrawGraphic(layer, e, here, t, played, head, previous); break;
        case SEQTRACK_SEQUENCE: DrawNested(area, layer, e, here, t, played, head, previous); break;
        case SEQTRACK_CLIPMASK: DrawClipMask(area, layer, e, here, t, played, head, previous); break;
        case SEQTRACK_INSTANCE: DrawInstances(e, t, played, head); break;
        case SEQTRACK_TEXT: DrawText(e, here, t, played, head); break;
        case SEQTRACK_PARTICLE: DrawParticles(e, here, t); break;
        default: break; // audio, group, sprite frames: only their children
        }
        // A clip mask's children are its two halves, drawn by the clip passes.
        if (!t->m_children.empty() && t->m_trackType != SEQTRACK_CLIPMASK)
            Sequence_DrawTracks(area, layer, e, here->m_firstChild, t->m_children, played, head, previous);
    }
}

void Sequence_DrawWithOrigin(const LayerDrawArea& area, const CLayer* layer, CLayerSequenceElement* e,
                             SequenceEvalNode* nodes, Sequence* sequence, bool ignoreOrigin, float head,
                             float previous)
{
    if (!sequence) return;
    std::optional<ElementWorld> own;
    if (!s_world) own.emplace();
    WorldScope world;
    if (!ignoreOrigin && (sequence->m_xOrigin != 0 || sequence->m_yOrigin != 0))
    {
        Matrix4 t;
        Matrix4::Identity(&t);
        t.m[12] = -sequence->m_xOrigin, t.m[13] = -sequence->m_yOrigin;
        world.Prepend(t);
    }
    Sequence_DrawTracks(area, layer, e, nodes, sequence->m_tracks, sequence, head, previous);
}

void Layer_DrawSequenceElement(const LayerDrawArea& area, const CLayer* layer, CLayerElement* element)
{
    auto* e = static_cast<CLayerSequenceElement*>(element);
    if (!e || !GR_DeviceReady()) return;
    // Transforms a script set since the update are evaluated before drawing.
    g_SequenceManager.UpdateElement(e, true);
    SequenceInstance* inst = g_SequenceManager.GetInstance(e->instanceId);
    if (!inst || !inst->m_activeTracks) return;
    Sequence* seq = g_SequenceManager.GetSequence(inst->m_sequenceIndex);
    if (!seq) return;
    GCTempRoot held(inst);
    ElementWorld drawing;
    WorldScope world;
    if (e->x != 0 || e->y != 0 || e->angle != 0 || e->xscale != 1 || e->yscale != 1)
    {
        Matrix4 m, step, out;
        Matrix4::Identity(&m);
        m.m[0] = e->xscale, m.m[5] = e->yscale;
        Matrix4::RotationZ(&step, e->angle);
        Matrix4::Multiply(&out, &m, &step);
        Matrix4::Identity(&step);
        step.m[12] = e->x, step.m[13] = e->y;
        Matrix4::Multiply(&m, &out, &step);
        world.Prepend(m);
    }
    SequenceTrackPathScope path(seq);
    Sequence_DrawWithOrigin(area, layer, e, inst->m_activeTracks, seq, false, inst->m_headPosition,
                            inst->m_previousHead);
}
