// The animation step, the motion pass and the boundary pass of the update.
//
// Index of this file:
//   [SECTION] Animation
//   [SECTION] Motion
//   [SECTION] Boundaries
#include "Files/Run/Run_Motion.h"

#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Support_Various.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr int32_t EV_OTHER = 7;
constexpr int32_t EV_OUTSIDE_ROOM = 0, EV_INTERSECT_BOUNDARY = 1, EV_ANIMATION_END = 7, EV_END_OF_PATH = 8;
constexpr int32_t EV_OUTSIDE_VIEW = 40, EV_BOUNDARY_VIEW = 50;
// The boundary tests leave out UI-layer instances on top of the usual skips.
constexpr uint32_t BOUNDARY_SKIP = INSTANCE_SKIP_MASK | INSTANCE_UI_LAYER;

bool SpriteIsValid(int32_t sprite)
{
    return Sprite_IsValid(sprite);
}

// Whether any object has Other event `subtype` with code (the event lists, built at
// game start): a dispatch that could run nothing is skipped, which keeps the
// per-instance passes cheap when, say, no object has Animation End.
bool AnyObjectHas(int32_t subtype)
{
    int32_t count = 0;
    Object_EventList(EV_OTHER, subtype, &count);
    return count > 0;
}

} // namespace

// [SECTION] Animation ------------------------------------------------------------------------

namespace
{
// A sprite timed by its own sequence: the head moves along the sequence and the
// image index is the frame shown there; a changed image index moves the head first.
void AnimateBySequence(CInstance* inst, const CSprite* sprite, bool endEvents)
{
    const Sequence* seq = Sequence_OfSprite(sprite->m_sequence);
    SequenceTrack* frames = Sequence_SpriteFramesTrack(seq);
    if (frames && SequenceTrack_GetKeyframeCount(frames) >= 1 &&
        std::fabs(inst->GetImageIndex() - Sequence_SpriteFrameAt(seq, inst->i_sequencePos)) > 0.00001f)
        Run_SetSpriteSequencePos(inst, true, Run_ImageIndexToSequencePos(inst, inst->GetImageIndex()),
                                 endEvents);
    float speed = seq->m_playbackSpeed;
    if (seq->m_speedType == 0)
    {
        const double fps = g_GameTimer.GetFPS();
        speed = fps > 0 ? (float)(speed / fps) : 0.0f;
    }
    Run_SetSpriteSequencePos(
        inst, false, inst->i_sequencePos + inst->i_sequenceDir * inst->i_imagespeed * speed, endEvents);
}
} // namespace

void Run_SetSpriteSequencePos(CInstance* inst, bool silent, float position, bool endEvents)
{
    const CSprite* sprite = inst ? Sprite_Get(inst->i_spriteindex) : nullptr;
    if (!sprite || !sprite->m_sequence) return;
    const Sequence* seq = Sequence_OfSprite(sprite->m_sequence);
    inst->i_lastSequencePos = inst->i_sequencePos;
    inst->i_sequencePos = position;
    // The mode may turn the head (ping-pong): the way the head travels is the
    // direction times the image speed, and a turn reverses the direction.
    const float travel = inst->i_sequenceDir * inst->i_imagespeed;
    float turned = travel;
    uint8_t finished = 0, wrapped = 0;
    Sequence_WrapHeadPosition(seq, &inst->i_sequencePos, &turned, &finished, &wrapped);
    if (travel != 0 && (turned < 0) != (travel < 0)) inst->i_sequenceDir = -inst->i_sequenceDir;
    if (Sequence_SpriteFramesTrack(seq))
        inst->i_imageindex = Sequence_SpriteFrameAt(seq, inst->i_sequencePos);
    if (!silent && seq->m_playbackSpeed != 0 && seq->m_messageEvents && seq->m_messageEvents->GetCount() > 0)
    {
        const int32_t element = Layer_InstanceElementId(g_CurrentRoom, inst->i_id);
        if (element >= 0)
            Sequence_CollectMessageEvents(const_cast<Sequence*>(seq), element, (float)g_GameTimer.GetFPS(),
                                          inst->i_imagespeed, inst->i_sequenceDir, inst->i_lastSequencePos,
                                          inst->i_sequencePos);
    }
    if ((wrapped || finished) && endEvents) Event_Dispatch(inst, inst, EV_OTHER, EV_ANIMATION_END);
}

float Run_ImageIndexToSequencePos(CInstance* inst, float imageIndex)
{
    const CSprite* sprite = inst ? Sprite_Get(inst->i_spriteindex) : nullptr;
    SequenceTrack* frames = sprite && sprite->m_sequence
                                ? Sequence_SpriteFramesTrack(Sequence_OfSprite(sprite->m_sequence))
                                : nullptr;
    SequenceKeyframeStore* store = frames ? SequenceTrack::GetKeyframeStore(frames) : nullptr;
    const int32_t n = store ? store->GetCount() : 0;
    if (n == 0) return imageIndex;
    std::vector<float> keys((size_t)n), lengths((size_t)n);
    for (int32_t i = 0; i < n; ++i)
    {
        keys[(size_t)i] = store->Keyframe(i)->m_key;
        lengths[(size_t)i] = store->Keyframe(i)->m_length;
    }
    return Run_FramesTrackPosition(imageIndex, inst->GetImageNumber(), keys.data(), lengths.data(), n);
}

void Run_AnimateInstance(CInstance* inst)
{
    Run_AnimateInstance(inst, AnyObjectHas(EV_ANIMATION_END));
}

void Run_AnimateInstance(CInstance* inst, bool endEvents)
{
    if (!inst) return;
    // No sprite index (most instances): no lookup.
    const CSprite* sprite = inst->i_spriteindex >= 0 ? Sprite_Get(inst->i_spriteindex) : nullptr;
    if (!sprite)
    {
        if (Run_StepImageWithoutSprite(inst) && endEvents) Run_AnimationEnd(inst);
        return;
    }
    if (sprite->m_sequence)
    {
        AnimateBySequence(inst, sprite, endEvents);
        return;
    }
    const float speed = sprite->m_playbackSpeed;
    if (sprite->m_playbackSpeedType == 1)
        inst->i_imageindex = inst->GetImageIndex() + inst->i_imagespeed * speed;
    else
    {
        const double fps = g_GameTimer.GetFPS();
        if (fps > 0) inst->i_imageindex = inst->GetImageIndex() + (float)(speed / fps) * inst->i_imagespeed;
    }
    // One cycle per step: an index further out comes back over later steps. A
    // skeleton cycles through its current animation's frames.
    const float n = sprite->m_kind == SPRITE_KIND_SKELETON ? inst->GetImageNumber()
                                                           : (float)(sprite->m_numFrames > 0 ? sprite->m_numFrames : 0);
    bool ended = false;
    if (inst->GetImageIndex() >= n)
    {
        inst->i_pendingImageAdvance += n;
        inst->i_imageindex = inst->GetImageIndex() - n;
        ended = true;
    }
    else if (inst->GetImageIndex() < 0)
    {
        inst->i_pendingImageAdvance -= n;
        inst->i_imageindex = n + inst->GetImageIndex();
        ended = true;
    }
    if (ended && endEvents) Event_Dispatch(inst, inst, EV_OTHER, EV_ANIMATION_END);
}

void Run_AnimationEnd(CInstance* inst)
{
    Event_Dispatch(inst, inst, EV_OTHER, EV_ANIMATION_END);
}

bool Run_AnyAnimationEndEvent()
{
    return AnyObjectHas(EV_ANIMATION_END);
}

float Run_FramesTrackPosition(float x, int32_t imageNumber, const float* keyPosition, const float* keyLength,
                              int32_t keyCount)
{
    if (keyCount <= 0 || !keyPosition || !keyLength) return 0;
    if (imageNumber <= 0 || !std::isfinite(x)) return keyPosition[0];
    float t = x / (float)imageNumber;
    t -= truncf(t);
    if (t < 0) t += 1;
    const float scaled = t * (float)keyCount;
    int32_t k = (int32_t)scaled;
    float r = scaled - (float)k;
    if (0.00001f + r >= 1)
    {
        ++k;
        r = 0;
    }
    if (k > keyCount - 1) k = keyCount - 1;
    if (k < 0) k = 0;
    return keyPosition[k] + r * keyLength[k];
}

// [SECTION] Motion ---------------------------------------------------------------------------

namespace
{
// One instance's friction, gravity, path and speed; true while it has something
// left to move by.
[[gnu::always_inline]] inline bool StepMotion(CInstance* inst, int64_t round, bool endOfPathEvents)
{
    // Most instances stand still: no friction, gravity or path, and a speed that
    // leaves the position as it is (what SetPosition would find).
    if (inst->i_friction == 0 && inst->i_gravity == 0 && !inst->pPath && !inst->m_pSkeleton &&
        inst->i_x + inst->i_hspeed == inst->i_x && inst->i_y + inst->i_vspeed == inst->i_y)
        // A speed too small for its position still moves it from another one.
        return inst->i_hspeed != 0 || inst->i_vspeed != 0;
    inst->ApplyFrictionAndGravity();
    if (inst->AdvancePath() && inst->m_createCounter <= round && endOfPathEvents)
        Event_Dispatch(inst, inst, EV_OTHER, EV_END_OF_PATH);
    inst->SetPosition(inst->i_x + inst->i_hspeed, inst->i_y + inst->i_vspeed);
    // Friction may have just stopped it.
    return inst->MayMove();
}
} // namespace

bool Run_MotionPass(bool anyInstanceOnPath)
{
    // A room with a physics world moves its instances by the world instead.
    if (CPhysicsWorld* world = Physics_CurrentWorld())
    {
        world->Update((int32_t)(g_GameTimer.GetFPS() + 0.5), anyInstanceOnPath);
        return true;
    }
    const int64_t round = Instance_TakeEventRound();
    const bool endOfPathEvents = AnyObjectHas(EV_END_OF_PATH);
    CRoom* const room = Instance_HomeRoom(false);
    if (!room) return false;
    // Instances made by an End Of Path event join the list's end and move in this
    // pass too; only their End Of Path waits for a later round.
    if (Instance_TakeMotionListIncomplete())
    {
        for (CInstance* inst = Instance_First(); inst; inst = inst->m_pNext)
        {
            Instance_PrefetchAhead(inst->m_pNext);
            if (StepMotion(inst, round, endOfPathEvents)) Instance_NoteMayMove(inst);
        }
        return false;
    }
    int64_t after = INT64_MIN;
    while (CInstance* inst = Instance_NextInMotionList(&after))
    {
        // Members on another room's list, or on the deactivated one, wait there.
        if (inst->m_pRoom != room || (inst->m_Instflags & INSTANCE_ON_DEACTIVATED_LIST)) continue;
        if (!StepMotion(inst, round, endOfPathEvents)) Instance_LeaveMotionList(inst);
    }
    return false;
}

// [SECTION] Boundaries -----------------------------------------------------------------------

namespace
{
struct Box
{
    float left, top, right, bottom;
};

// The instance's box when it has a shape (a valid sprite or mask).
bool ShapeBox(CInstance* inst, Box* out)
{
    if (!SpriteIsValid(inst->i_spriteindex) && !SpriteIsValid(inst->i_maskindex)) return false;
    if (inst->m_Instflags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(true);
    *out = {inst->i_bbox[0], inst->i_bbox[1], inst->i_bbox[2], inst->i_bbox[3]};
    return true;
}

// The event-list walk: the objects listed for the event, each one's own instances
// in order, leaving out those skipped by mask or made after the round began.
template <class Visit> void WalkEventList(int32_t subtype, int64_t round, uint32_t skip, Visit&& visit)
{
    int32_t count = 0;
    const int32_t* list = Object_EventList(EV_OTHER, subtype, &count);
    for (int32_t k = 0; k < count; ++k)
    {
        CObject* obj = Object_Get(list[k]);
        if (!obj) continue;
        for (ObjectInstanceList::Node* n = obj->m_instances.first; n;)
        {
            CInstance* inst = n->instance;
            if (!(inst->m_Instflags & skip) && inst->m_createCounter <= round) visit(inst);
            n = n->next;
        }
    }
}

struct ViewArea
{
    bool visible = false;
    bool hasQuad = false;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    float cx[4] = {}, cy[4] = {};

    // Edge k's value for (x, y): negative on the quad's inner side.
    float Side(int32_t k, float x, float y) const
    {
        const int32_t j = (k + 1) & 3;
        const float ex = cx[j] - cx[k], ey = cy[j] - cy[k];
        return ex * (y - cy[k]) - ey * (x - cx[k]);
    }
    // Some edge has all four box corners on or beyond it.
    bool BoxBeyondAnEdge(const Box& b) const
    {
        for (int32_t k = 0; k < 4; ++k)
            if (Side(k, b.left, b.top) >= 0 && Side(k, b.right, b.top) >= 0 &&
                Side(k, b.right, b.bottom) >= 0 && Side(k, b.left, b.bottom) >= 0)
                return true;
        return false;
    }
    bool BoxInside(const Box& b) const
    {
        for (int32_t k = 0; k < 4; ++k)
            if (Side(k, b.left, b.top) > 0 || Side(k, b.right, b.top) > 0 || Side(k, b.right, b.bottom) > 0 ||
                Side(k, b.left, b.bottom) > 0)
                return false;
        return true;
    }
    bool BoxBeyondBounds(const Box& b) const
    {
        return b.right < minX || b.left > maxX || b.bottom < minY || b.top > maxY;
    }
};

void BuildViewArea(const RoomView* view, ViewArea* area)
{
    area->visible = view && view->visible;
    if (!area->visible) return;
    float m[16];
    if (!Camera_ViewInvViewProj(view, m)) return; // bounds 0, 0, 0, 0 and no quad
    static constexpr float kSx[4] = {-1, 1, 1, -1}, kSy[4] = {1, 1, -1, -1};
    for (int32_t k = 0; k < 4; ++k)
    {
        area->cx[k] = kSx[k] * m[0] + kSy[k] * m[4] + m[12];
        area->cy[k] = kSx[k] * m[1] + kSy[k] * m[5] + m[13];
    }
    float lx = area->cx[0], hx = lx, ly = area->cy[0], hy = ly;
    for (int32_t k = 1; k < 4; ++k)
    {
        lx = fminf(lx, area->cx[k]);
        hx = fmaxf(hx, area->cx[k]);
        ly = fminf(ly, area->cy[k]);
        hy = fmaxf(hy, area->cy[k]);
    }
    area->minX = truncf(lx);
    area->maxX = truncf(hx);
    area->minY = truncf(ly);
    area->maxY = truncf(hy);
    area->hasQuad = true;
}

bool OutsideView(const ViewArea& v, CInstance* inst)
{
    Box b;
    if (ShapeBox(inst, &b)) return v.BoxBeyondBounds(b) || (v.hasQuad && v.BoxBeyondAnEdge(b));
    const float x = inst->i_x, y = inst->i_y;
    if (x < v.minX || x > v.maxX || y < v.minY || y > v.maxY) return true;
    if (v.hasQuad)
        for (int32_t k = 0; k < 4; ++k)
            if (v.Side(k, x, y) > 0) return true;
    return false;
}

bool OnViewBoundary(const ViewArea& v, CInstance* inst)
{
    Box b;
    if (!ShapeBox(inst, &b) || v.BoxBeyondBounds(b)) return false;
    if (!v.hasQuad) return b.right >= v.maxX || b.left <= v.minX || b.bottom >= v.maxY || b.top <= v.minY;
    return !v.BoxBeyondAnEdge(b) && !v.BoxInside(b);
}
} // namespace

void Run_BoundaryEvents()
{
    CRoom* room = g_CurrentRoom;
    if (!room) return;
    const float W = (float)room->width, H = (float)room->height;

    int64_t round = Instance_TakeEventRound();
    WalkEventList(EV_OUTSIDE_ROOM, round, INSTANCE_SKIP_MASK,
                  [&](CInstance* inst)
                  {
                      Box b;
                      const bool outside =
                          ShapeBox(inst, &b)
                              ? (b.right < 0 || b.left > W || b.bottom < 0 || b.top > H)
                              : (inst->i_x < 0 || inst->i_x > W || inst->i_y < 0 || inst->i_y > H);
                      if (!outside)
                      {
                          inst->m_Instflags &= ~RUN_INSTANCE_OUTSIDE_ROOM;
                          return;
                      }
                      const bool wasOutside = (inst->m_Instflags & RUN_INSTANCE_OUTSIDE_ROOM) != 0;
                      inst->m_Instflags |= RUN_INSTANCE_OUTSIDE_ROOM;
                      if (!wasOutside) Event_Dispatch(inst, inst, EV_OTHER, EV_OUTSIDE_ROOM);
                  });

    round = Instance_TakeEventRound();
    WalkEventList(EV_INTERSECT_BOUNDARY, round, BOUNDARY_SKIP,
                  [&](CInstance* inst)
                  {
                      Box b;
                      const bool crosses =
                          ShapeBox(inst, &b)
                              ? (b.left < 0 || b.right > W || b.top < 0 || b.bottom > H)
                              : (inst->i_x < 0 || inst->i_x > W || inst->i_y < 0 || inst->i_y > H);
                      if (crosses) Event_Dispatch(inst, inst, EV_OTHER, EV_INTERSECT_BOUNDARY);
                  });

    // Both view parts take their rounds even when the views are off.
    round = Instance_TakeEventRound();
    if (!room->viewsEnabled)
    {
        Instance_TakeEventRound();
        return;
    }
    ViewArea areas[ROOM_VIEW_COUNT];
    for (int32_t n = 0; n < ROOM_VIEW_COUNT; ++n)
        BuildViewArea(room->views[n], &areas[n]);
    for (int32_t n = 0; n < ROOM_VIEW_COUNT; ++n)
        if (areas[n].visible)
            WalkEventList(EV_OUTSIDE_VIEW + n, round, BOUNDARY_SKIP,
                          [&](CInstance* inst)
                          {
                              if (OutsideView(areas[n], inst))
                                  Event_Dispatch(inst, inst, EV_OTHER, EV_OUTSIDE_VIEW + n);
                          });
    round = Instance_TakeEventRound();
    for (int32_t n = 0; n < ROOM_VIEW_COUNT; ++n)
        if (areas[n].visible)
            WalkEventList(EV_BOUNDARY_VIEW + n, round, BOUNDARY_SKIP,
                          [&](CInstance* inst)
                          {
                              if (OnViewBoundary(areas[n], inst))
                                  Event_Dispatch(inst, inst, EV_OTHER, EV_BOUNDARY_VIEW + n);
                          });
}
