// Skeleton instances and animation (see Sprite_SkeletonInstance.h).
#include "Files/Sprite/Sprite_SkeletonInstance.h"
#include "Files/Sprite/Sprite_SkeletonSkins.h"

#include "Files/Code/VM_Handlers.h"
#include "Files/IO/Async_Event.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Assets.h"
#include "Files/Object/Event_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_Services.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"
#include "Spine/Spine.h"

#include <cmath>
#include <cstring>

// Keeps a Spine skeleton, its animation state and its bounds in step with a frame number, scale
// and angle. Track and frame setters change the animation state and may mark the pose dirty;
// Update turns the distance from the last frame into seconds, applies the animation and computes
// world transforms and bounds. Physics runs on the game clock instead and needs an owning
// instance. Animation events reach scripts through Skeleton_CurrentInstance, which must be set
// around an Update that should send them. Skeleton_GetForInstance creates, replaces or drops a
// game instance's skeleton as its sprite changes.
CInstance* Skeleton_CurrentInstance = nullptr;
// Written by Update while there is a current instance and read by the listener, so a repeated
// frame doesn't send its events twice.
uint8_t Skeleton_SuppressEvents = 0;

namespace
{
constexpr int32_t kOtherEvent = 7;
constexpr int32_t kSkeletonUpdated = 58;
constexpr int32_t kSkeletonEvent = 59;

// Frames per second of the clock: the sprite's own for speed type 0, else the game's.
double FrameRate(const CSprite* sprite)
{
    if (sprite && sprite->m_playbackSpeedType == 0) return sprite->m_playbackSpeed;
    return g_GameTimer.GetFPS();
}

// The game's rate cut to a whole number. A negative rate passes through, which the callers that
// divide by it refuse with their speed <= 0 test.
int32_t GameSpeed()
{
    const double fps = g_GameTimer.GetFPS();
    return std::isfinite(fps) && fps < 2147483647.0 ? (int32_t)fps : 0;
}

// True only for a rate that can safely be divided by; NaN and infinity fail as well as 0.
bool Usable(double v) { return std::isfinite(v) && v > 0; }

constexpr float kDegRad = 3.14159265358979323846f / 180.0f;
} // namespace

// Brings a frame into 0 up to but not including length. With length 30, 65 gives 5 and -5 gives
// 25. A length of 0 or less returns v unchanged.
float Skeleton_Wrap(float v, float length)
{
    if (length <= 0) return v;
    if (v >= 0 && v < length) return v;
    // fmodf keeps the sign of its input, so adding length and taking the remainder again brings
    // negatives into range.
    float w = fmodf(fmodf(v, length) + length, length);
    return w >= length ? 0 : w;
}

// ---------------------------------------------------------------- lifetime

CSkeletonInstance::CSkeletonInstance(const CSkeletonSprite* sprite)
{
    // Without data the object stays empty, and Update returns false for it.
    if (sprite && sprite->m_data) Init(sprite->m_data);
}

CSkeletonInstance::~CSkeletonInstance() { Release(); }

// Builds in order of need: the state wants its mix data, and the first animation wants both state
// and skeleton. A failure returns early and leaves what was made for Release to free.
void CSkeletonInstance::Init(SpSkeletonData* data)
{
    m_data = data;
    Spine_SetYDown(true);
    if (!(m_skeleton = SpSkeleton_Create(data))) return;
    if (!(m_stateData = SpAnimationStateData_Create(data))) return;
    if (!(m_state = SpAnimationState_Create(m_stateData))) return;
    // The state points back at this object, so the object must not be moved or copied byte for
    // byte.
    m_state->rendererObject = this;
    m_state->listener = (SpAnimationStateListener)Skeleton_AnimationStateListener;
    if (data->animationsCount > 0) SetAnimationOnTrack(nullptr, 0, true, nullptr);
    // The skin goes on before the setup pose, because the slots look up their setup attachments in
    // it.
    SpSkeleton_SetSkin(m_skeleton, data->defaultSkin);
    SpSkeleton_SetSlotsToSetupPose(m_skeleton);
    m_bounds = SpSkeletonBounds_Create();
    m_rotatedBounds = SpSkeletonBounds_Create();
}

void CSkeletonInstance::Release()
{
    ReleaseCustom();
    // The state refers to its mix data, so it goes first. The mix data is also freed when only the
    // state failed to be made.
    if (m_state)
    {
        SpAnimationState_Dispose(m_state);
        SpAnimationStateData_Dispose(m_stateData);
    }
    else SpAnimationStateData_Dispose(m_stateData);
    if (m_skeleton)
    {
        SpSkeletonBounds_Dispose(m_rotatedBounds);
        SpSkeletonBounds_Dispose(m_bounds);
        SpSkeleton_Dispose(m_skeleton);
    }
    // Cleared so that CopyFrom can run Init on the same object afterwards.
    m_state = nullptr;
    m_stateData = nullptr;
    m_skeleton = nullptr;
    m_bounds = m_rotatedBounds = nullptr;
}

// Gives null for an entry without an animation as well, so callers may read e->animation once they
// have an entry.
SpTrackEntry* CSkeletonInstance::Entry(int32_t track) const
{
    SpTrackEntry* e = SpAnimationState_GetCurrent(m_state, track);
    return e && e->animation ? e : nullptr;
}

// ---------------------------------------------------------------- tracks

void CSkeletonInstance::SetAnimation(const char* name, bool loop, CInstance* inst)
{
    SetAnimationOnTrack(name, 0, loop, inst);
}

// Returns 1 only when track 0 starts the animation with a mix; 0 covers failure, other tracks and
// an immediate change alike. A null name means the first animation, but only on track 0.
int32_t CSkeletonInstance::SetAnimationOnTrack(const char* name, int32_t track, bool loop, CInstance* inst)
{
    if (!m_data || !m_state || track < 0) return 0;
    SpAnimation* animation = nullptr;
    if (!name && track == 0)
    {
        if (m_data->animationsCount == 0) return 0;
        animation = m_data->animations[0];
    }
    else animation = SpSkeletonData_FindAnimation(m_data, name);
    if (!animation) return 0;
    if (SpTrackEntry* current = Entry(track))
    {
        // With no mix time between the two animations, the track passes through the empty
        // animation first, so the new one doesn't blend out of the old.
        if (SpAnimationStateData_GetMix(m_stateData, current->animation, animation) == 0)
        {
            SpAnimationState_SetEmptyAnimation(m_state, track, 0);
            if (inst && inst->i_imagespeed == 0) SpAnimationState_Update(m_state, 0.001f);
        }
    }
    SpTrackEntry* entry = SpAnimationState_SetAnimation(m_state, track, animation, loop);
    // A change without a mix resets what the old animation alone keyed now, not at
    // the next pose, so that the script's next changes to the pose stay.
    if (entry && entry->mixDuration == 0) SpAnimationState_SettleMixOut(m_state, m_skeleton);
    if (track != 0 || !entry) return 0;
    m_track0Animation = animation;
    if (entry->mixDuration == 0)
    {
        // An immediate change starts the frame count over, so the next Update measures from the
        // new animation's start. With a mix the old frame count carries on.
        m_lastFrame = 0;
        m_dirty = 1;
        return 0;
    }
    return 1;
}

// With a mix the track fades to the empty animation over mixDuration. Without one it is dropped at
// once, and the skeleton keeps its present pose until something else changes it.
void CSkeletonInstance::ClearTrack(int32_t track, bool withMix, float mixDuration)
{
    if (!m_state || track < 0 || track >= m_state->tracksCount) return;
    if (withMix) SpAnimationState_SetEmptyAnimation(m_state, track, mixDuration);
    else SpAnimationState_ClearTrack(m_state, track);
}

void CSkeletonInstance::SetMix(const char* from, const char* to, float duration)
{
    SpAnimationStateData_SetMixByName(m_stateData, from, to, duration);
}

const char* CSkeletonInstance::GetAnimationName(int32_t track) const
{
    const SpTrackEntry* e = Entry(track);
    return e && e->animation->name ? e->animation->name : "";
}

// Length in frames at the sprite's rate, with the fraction kept: 2 seconds at 15 a second is 30.
// An empty track or an unusable rate gives 0.
float CSkeletonInstance::GetFrameCount(const CSprite* sprite, int32_t track) const
{
    const SpTrackEntry* e = Entry(track);
    if (!e) return 0;
    const double rate = FrameRate(sprite);
    return Usable(rate) ? (float)(e->animation->duration * rate) : 0;
}

// Uses the whole game speed and not the sprite's own. At 60, a track time of 2.5 seconds in a 2
// second animation is frame 150, wrapped by 120 to 30.
float CSkeletonInstance::GetTrackFrame(int32_t track) const
{
    const SpTrackEntry* e = Entry(track);
    const int32_t speed = GameSpeed();
    if (!e || speed <= 0) return 0;
    return Skeleton_Wrap(e->trackTime * (float)speed, e->animation->duration * (float)speed);
}

// The reverse of GetTrackFrame: frame 150 of a 120-frame animation wraps to 30 and sets the track
// time to 0.5 seconds at a speed of 60.
void CSkeletonInstance::SetAnimationFrame(int32_t track, float frame)
{
    SpTrackEntry* e = Entry(track);
    const int32_t speed = GameSpeed();
    if (!e || speed <= 0 || !std::isfinite(frame)) return;
    frame = Skeleton_Wrap(frame, e->animation->duration * (float)speed);
    e->trackTime = frame / (float)speed;
    // The image index hasn't moved, so without this Update would see nothing to do and keep the
    // old pose.
    m_dirty = 1;
}

bool CSkeletonInstance::IsLooping(int32_t track) const
{
    const SpTrackEntry* e = Entry(track);
    return e && e->loop;
}

// A looping track never counts as finished, and neither does an empty one.
bool CSkeletonInstance::IsFinished(int32_t track) const
{
    const SpTrackEntry* e = Entry(track);
    return e && !e->loop && e->trackTime >= e->animation->duration;
}

float CSkeletonInstance::GetAnimationDuration(const char* name) const
{
    const SpAnimation* a = SpSkeletonData_FindAnimation(m_data, name);
    if (!a)
    {
        g_ConsoleOutput.Output("WARNING: Could not find animation \"%s\"\n", name ? name : "");
        return 0;
    }
    return a->duration;
}

int32_t CSkeletonInstance::GetAnimationFrames(const char* name) const
{
    const SpAnimation* a = SpSkeletonData_FindAnimation(m_data, name);
    if (!a)
    {
        g_ConsoleOutput.Output("WARNING: Could not find animation \"%s\"\n", name ? name : "");
        return 0;
    }
    // Adding 0.5 before the cast rounds to the nearest frame: 59.7 becomes 60. A count too big for
    // the cast gives 0.
    const double frames = (double)GameSpeed() * a->duration + 0.5;
    return frames < 2147483647.0 ? (int32_t)frames : 0;
}

// Returns the frames at which an event is keyed, in an array the caller must release with
// MemMgr_Free. Every failure returns null with a count of 0.
float* CSkeletonInstance::GetEventFrames(const char* animation, const char* event, int32_t* count) const
{
    *count = 0;
    const SpAnimation* a = SpSkeletonData_FindAnimation(m_data, animation);
    const char* name = animation ? animation : "";
    if (!a)
    {
        g_ConsoleOutput.Output("WARNING: Could not find animation \"%s\"\n", name);
        return nullptr;
    }
    if (a->timelinesCount == 0)
    {
        g_ConsoleOutput.Output("WARNING: Animation \"%s\" has no timelines\n", name);
        return nullptr;
    }
    const SpTimeline* t = SpAnimation_FindEventTimeline(a);
    if (!t)
    {
        g_ConsoleOutput.Output("WARNING: Could not find any events in animation \"%s\"\n", name);
        return nullptr;
    }
    // Room for every key in the timeline, since the matches aren't counted beforehand, and for at
    // least one so that the size is never 0.
    auto* frames = (float*)MemMgr_Alloc(sizeof(float) * (size_t)(t->frameCount > 0 ? t->frameCount : 1));
    if (!frames) return nullptr;
    const double rate = g_GameTimer.GetFPS();
    for (int32_t i = 0; i < t->frameCount; ++i)
        if (t->events[i] && t->events[i]->data && event && strcmp(t->events[i]->data->name, event) == 0)
            frames[(*count)++] = (float)(t->frames[i] * rate);
    if (*count == 0)
    {
        MemMgr_Free(frames);
        g_ConsoleOutput.Output("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n",
                               event ? event : "", name);
        return nullptr;
    }
    return frames;
}

// Rebuilds this object from the source's data and then repeats its tracks, skin, attachments,
// mixes and physics. The new skeleton has its own bones and slots, so changes to the copy's pose
// don't reach the source.
void CSkeletonInstance::CopyFrom(const CSkeletonInstance& source)
{
    Release();
    if (!source.m_data) return;
    Init(source.m_data);
    if (!m_state || !source.m_state) return;
    // Tracks start from the beginning and all loop; the Update near the end moves them to the
    // source's frame.
    for (int32_t i = 0; i < source.m_state->tracksCount; ++i)
        if (const SpTrackEntry* e = source.Entry(i)) SpAnimationState_SetAnimation(m_state, i, e->animation, true);
    // A custom skin is shared: the copy is one more of its users.
    if (source.m_customSkin && source.m_skeleton->skin == source.m_customSkin->skin)
        SetCustomSkin(source.m_customSkin);
    else
        SpSkeleton_SetSkin(m_skeleton, source.m_skeleton->skin);
    for (const SkeletonCustomAttachment* c = source.m_custom; c; c = c->next)
        CopyCustom(*c);
    for (int32_t i = 0; i < m_skeleton->slotsCount && i < source.m_skeleton->slotsCount; ++i)
        if (const SpAttachment* a = source.m_skeleton->slots[i]->attachment)
            SetAttachment(m_skeleton->slots[i]->data->name, a->name, false);
    // Mixes come after the tracks are started, so none of them blends the first animation set by
    // Init into the source's.
    for (const SpMixEntry* m = source.m_stateData->entries; m; m = m->next)
        SpAnimationStateData_SetMix(m_stateData, m->from, m->to, m->duration);
    m_drawCollision = source.m_drawCollision;
    // The copy swings as the source does at this moment (it steps no further).
    for (int32_t i = 0; i < m_skeleton->physicsConstraintsCount; ++i)
    {
        SpPhysicsConstraint* c = m_skeleton->physicsConstraints[i];
        SpPhysicsConstraint kept = *source.m_skeleton->physicsConstraints[i];
        // The whole constraint is copied over, so these three must be put back: the bone has to
        // belong to this skeleton, not to the source's.
        kept.data = c->data;
        kept.bone = c->bone;
        kept.active = c->active;
        *c = kept;
    }
    m_skeleton->time = source.m_skeleton->time;
    const SpBone* root = source.m_skeleton->root;
    // Init left the last frame at 0, so this runs the animation forward to the source's frame and
    // computes the world pose.
    Update(nullptr, nullptr, source.m_lastFrame, root ? root->scaleX : 1, root ? root->scaleY : 1, source.m_angle);
    // The jump just made says nothing about which way the animation plays, so the next Update must
    // not read a wrap into it.
    m_direction = 0;
    m_dirty = 0;
}

// ---------------------------------------------------------------- the clock

void Skeleton_RewindMixingFrom(SpTrackEntry* entry, float seconds)
{
    SpTrackEntry* from = entry ? entry->mixingFrom : nullptr;
    if (!from) return;
    // Goes down the chain of animations still being mixed out before changing this link.
    Skeleton_RewindMixingFrom(from, seconds);
    // seconds is negative here: -0.1 at a time scale of 1 takes a track time of 0.05 to 0, not
    // below.
    from->trackTime = std::max(0.0f, seconds * from->timeScale + from->trackTime);
    // The mix moves forward even though the animation runs backwards, so a blend still comes to
    // its end.
    entry->mixTime += fabsf(seconds);
}

// Steps the physics by the clock time since the last call and returns true if the clock had moved.
// Only a skeleton with an owner does this, so temporary ones and copies stay still.
bool CSkeletonInstance::AdvancePhysics()
{
    if (!m_owner || !m_skeleton || m_skeleton->physicsConstraintsCount == 0) return false;
    const int64_t now = g_GameTimer.GetElapsed();
    const float x = m_owner->i_x, y = m_owner->i_y, angle = m_owner->i_imageangle;
    // Several updates at the same clock reading step the physics once.
    if (now == m_physicsClock) return false;
    // A skeleton is often made before its instance's Create event places and turns
    // it: the physics start again from where the instance stands at the next step,
    // rather than feeling that as a move.
    const bool first = m_physicsClock < 0 || now < m_physicsClock;
    // The first call resets and sets m_physicsFresh, the second resets again and clears it, and
    // the third is the first to feel a move. A clock that ran backwards starts this over; a
    // position or angle that isn't finite also resets.
    if (first || m_physicsFresh || !std::isfinite(x + y + angle))
    {
        SpSkeleton_ResetPhysics(m_skeleton);
        m_physicsFresh = first;
    }
    else
    {
        // The room's move in the frame the skeleton stood in, and the turn: the
        // skeleton turned by -angle (world angles run clockwise on screen, y down).
        const float r = m_physicsAngle * kDegRad, c = cosf(r), s = sinf(r);
        // Turns the move into the skeleton's own frame. At angle 90, moving up the screen by 10
        // (dx 0, dy -10) gives (10, 0), along the skeleton's x axis.
        const float dx = x - m_physicsX, dy = y - m_physicsY;
        SpSkeleton_PhysicsTranslate(m_skeleton, dx * c - dy * s, dx * s + dy * c);
        // remainderf picks the shorter way round: from 350 to 10 the difference is -340, which
        // becomes a turn of 20 and not almost a full circle.
        SpSkeleton_PhysicsRotate(m_skeleton, 0, 0, -remainderf(angle - m_physicsAngle, 360.0f));
        // Dividing the clock difference by a million gives the step in seconds.
        SpSkeleton_Update(m_skeleton, (float)((double)(now - m_physicsClock) / 1e6));
    }
    // Down the room and along it, in the format's y-up sense of the skeleton's frame.
    const float r = angle * kDegRad, c = cosf(r), s = sinf(r);
    // At angle 0 gravity is (0, -1) and wind (1, 0). At angle 90 they become (-1, 0) and (0, -1),
    // so both keep their direction in the room as the skeleton turns.
    m_skeleton->gravityX = -s;
    m_skeleton->gravityY = -c;
    m_skeleton->windX = c;
    m_skeleton->windY = -s;
    // Stored after a reset too, so the next step measures its move and time from here.
    m_physicsClock = now;
    m_physicsX = x;
    m_physicsY = y;
    m_physicsAngle = angle;
    return true;
}

// Poses the skeleton for frame f, scale sx, sy and angle a, and returns true if the animation was
// applied again. inst only supplies a sprite and receives the update event; physics follows
// m_owner, and animation events follow Skeleton_CurrentInstance.
bool CSkeletonInstance::Update(CInstance* inst, CSprite* sprite, float f, float sx, float sy, float a)
{
    if (!m_skeleton || !m_state) return false;
    Spine_SetYDown(true);
    const float epsilon = (float)Math_Epsilon;
    bool result = false;
    const bool stepped = AdvancePhysics();
    // Scale and angle are compared exactly, the frame within an epsilon. A change in any of them,
    // or the dirty flag, applies the animation again.
    const bool recompute = m_dirty || fabsf(f - m_lastFrame) > epsilon || m_skeleton->scaleX != sx ||
                           m_skeleton->scaleY != sy || m_angle != a;
    if (recompute)
    {
        if (inst && !sprite) sprite = Sprite_Get(inst->i_spriteindex);
        const double rate = FrameRate(sprite);
        float length = 0;
        if (const SpTrackEntry* e = Entry(0)) length = Usable(rate) ? (float)(e->animation->duration * rate) : 0;
        bool dirty = m_dirty != 0;
        if (Skeleton_CurrentInstance)
        {
            // When only scale or angle changed, the same frame is applied again and its events
            // must stay silent. m_lastImageIndex holds the frame as given, whereas m_lastFrame is
            // wrapped.
            if (!dirty && m_lastImageIndex == f)
            {
                Skeleton_SuppressEvents = 1;
                dirty = false;
            }
            else
            {
                Skeleton_SuppressEvents = 0;
                m_lastImageIndex = f;
            }
        }
        // Without a length, a frame number can't be turned into a time. The state then moves on by
        // one second, or by none if the rate is unusable.
        if (dirty && length == 0)
            SpAnimationState_Update(m_state, Usable(rate) ? 1.0f : 0.0f);
        else
        {
            const float last = m_lastFrame;
            const bool moved = fabsf(last - f) > epsilon && last != f;
            if (!moved)
            {
                // A step of 0 lets the state take up a changed track without moving its time.
                if (dirty && last == f) SpAnimationState_Update(m_state, 0);
            }
            else
            {
                // A jump of half the length or more is more likely a wrap than a move, so it
                // leaves the direction unknown. The value is stored for the next Update; the lines
                // below use the previous one.
                int32_t direction = fabsf(f - last) >= length / 2 ? 0 : (f > last ? 1 : (f < last ? -1 : 0));
                float delta;
                // With length 30 and playing forward, going from 28 to 2 is 30 + 2 - 28 = 4
                // frames. Playing backward, 2 to 28 is 28 - (30 + 2) = -4.
                if (m_direction >= 1 && f < last) delta = length + f - last;
                else delta = f - ((f > last && m_direction < 0) ? length + last : last);
                // A rate of 0 (a sprite or game speed of 0) gives no step at all.
                float seconds = Usable(rate) ? (float)(delta / rate) : 0;
                if (!std::isfinite(seconds)) seconds = 0;
                // Backward play is done by hand: each track's time is moved back here, and the
                // state is then given a step of 0.
                if (seconds < 0)
                {
                    for (int32_t i = 0; i < m_state->tracksCount; ++i)
                    {
                        SpTrackEntry* e = Entry(i);
                        if (!e) continue;
                        e->trackTime += seconds;
                        Skeleton_RewindMixingFrom(e, seconds);
                        if (e->trackTime < 0)
                        {
                            const float d = e->animation->duration;
                            // A looping track re-enters from its end: -0.5 in a 2 second animation
                            // becomes 1.5. One that doesn't loop stops at 0.
                            e->trackTime = e->loop && d > 0 ? d - fmodf(-e->trackTime, d) : 0;
                        }
                    }
                    seconds = 0;
                }
                SpAnimationState_Update(m_state, seconds);
                // Kept within the length, so an image index of 35 in a 30-frame animation is
                // remembered as 5.
                m_lastFrame = Skeleton_Wrap(f, length);
                m_direction = direction;
            }
        }
        SpAnimationState_Apply(m_state, m_skeleton);
        // The pose stays at the origin; the drawing code adds the position.
        m_skeleton->x = m_skeleton->y = 0;
        // An instance turning round (image_xscale or image_yscale changing sign) flips
        // its skeleton, and the swing with it.
        SpSkeleton_PhysicsMirror(m_skeleton, (sx < 0) != (m_skeleton->scaleX < 0),
                                 (sy < 0) != (m_skeleton->scaleY < 0));
        // Set only after the mirror call above, which finds a flip by comparing the new signs with
        // the old scale.
        m_skeleton->scaleX = sx;
        m_skeleton->scaleY = sy;
        m_angle = a;
        m_dirty = 0;
        result = true;
    }
    else if (!inst && !stepped) return false;
    // Sent after the animation is applied and before the world transforms are computed, so bone
    // changes made by the event's script show in this pose. Given an instance, it runs even when
    // nothing was recomputed.
    if (inst) Event_Dispatch((CScriptObject*)inst, (CScriptObject*)inst, kOtherEvent, kSkeletonUpdated);
    SpSkeleton_UpdateWorldTransform(m_skeleton);
    m_posed = 1;
    SpSkeletonBounds_Update(m_bounds, m_skeleton, true);
    // Its box isn't computed yet, because the polygons are turned first and the box must enclose
    // the turned points.
    SpSkeletonBounds_Update(m_rotatedBounds, m_skeleton, false);
    // The rotated copy: every polygon turned by -angle about the origin, then its box.
    const float r = -a * 3.14159265358979323846f / 180.0f, c = cosf(r), s = sinf(r);
    for (int32_t i = 0; i < m_rotatedBounds->count; ++i)
    {
        SpPolygon* p = m_rotatedBounds->polygons[i];
        for (int32_t k = 0; k + 1 < p->count; k += 2)
        {
            const float x = p->vertices[k], y = p->vertices[k + 1];
            p->vertices[k] = x * c - y * s;
            p->vertices[k + 1] = x * s + y * c;
        }
    }
    SpSkeletonBounds_UpdateAabb(m_rotatedBounds);
    return result;
}

// Brings an instance's skeleton up to its image index outside of drawing. Update gets no instance,
// so the update event isn't sent, but animation events are.
bool CSkeletonInstance::SyncWithInstance(CInstance* inst)
{
    if (!inst) return false;
    const float f = inst->GetImageIndex() + inst->i_pendingImageAdvance;
    // Cleared once it is added in, so the same advance isn't counted again on the next call.
    inst->i_pendingImageAdvance = 0;
    CSprite* sprite = Sprite_Get(inst->i_spriteindex);
    CInstance* saved = Skeleton_CurrentInstance;
    // Tells the listener who receives animation events. The previous value is put back afterwards,
    // so a call made during another instance's update doesn't redirect the rest of its events.
    Skeleton_CurrentInstance = inst;
    const bool r = Update(nullptr, sprite, f, inst->i_imagescalex, inst->i_imagescaley, inst->i_imageangle);
    Skeleton_CurrentInstance = saved;
    return r;
}

// Turns an event key into a script event on the current instance, with its details in a map that
// lives only for that event. Other state notifications are ignored.
void Skeleton_AnimationStateListener(SpAnimationState* state, int32_t type, SpTrackEntry* entry, SpEvent* event)
{
    (void)state;
    if (type != SP_EVENT_EVENT || !event || !event->data || !Skeleton_CurrentInstance || Skeleton_SuppressEvents)
        return;
    const SpEventData* d = event->data;
    // The key's own text comes first, then the event's default, then an empty string.
    const char* text = event->stringValue ? event->stringValue : (d->stringValue ? d->stringValue : "");
    const int32_t map = AsyncMap_Create(5, "name", 0.0, d->name ? d->name : "", "track",
                                        (double)(entry ? entry->trackIndex : 0), nullptr, "integer",
                                        (double)event->intValue, nullptr, "float", (double)event->floatValue, nullptr,
                                        "string", 0.0, text);
    // Events can nest, so the outer event's map is remembered while this one is in place.
    const int32_t saved = g_VariableEventDataMap;
    g_VariableEventDataMap = map;
    CInstance* inst = Skeleton_CurrentInstance;
    Event_Dispatch((CScriptObject*)inst, (CScriptObject*)inst, kOtherEvent, kSkeletonEvent);
    if (map >= 0)
    {
        DsMutexGuard guard;
        // The script may already have destroyed the map, so it is checked first, under the guard.
        if (DsMap_Exists(map)) DsMap_DestroyIndex(map);
    }
    // The outer map comes back unless its index is the one just released, which would leave
    // scripts a dead map.
    g_VariableEventDataMap = saved >= 0 && saved != map ? saved : -1;
}

// ---------------------------------------------------------------- game instances

CSkeletonInstance* Skeleton_GetForInstance(CInstance* inst)
{
    // Returns the instance's skeleton, making it on first use; null means the sprite is no
    // skeleton or its data isn't valid. A call may delete the old state, so don't keep an earlier
    // pointer across it.
    if (!inst) return nullptr;
    CSprite* sprite = Sprite_Get(inst->i_spriteindex);
    const CSkeletonSprite* data = sprite && sprite->m_kind == SPRITE_KIND_SKELETON ? sprite->m_skeleton : nullptr;
    auto* current = (CSkeletonInstance*)inst->m_pSkeleton;
    // Compares the skeleton data and not the sprite, so changing to a sprite that shares the data
    // keeps the pose and animation.
    if (current && (!data || current->m_data != data->m_data))
    {
        delete current;
        current = nullptr;
        inst->m_pSkeleton = nullptr;
    }
    if (!current && data && data->IsValid())
    {
        current = new CSkeletonInstance(data);
        // Having an owner is what makes AdvancePhysics run for this skeleton.
        current->m_owner = inst;
        inst->m_pSkeleton = current;
        Instance_NoteMayMove(inst); // the motion pass places every skeleton instance
    }
    return current;
}

void Skeleton_ReleaseInstanceState(void* state)
{
    // The cast is needed for the destructor to run, since the instance holds its state as an
    // untyped pointer.
    delete (CSkeletonInstance*)state;
}

float Skeleton_InstanceFrames(CInstance* inst)
{
    CSprite* sprite = Sprite_Get(inst->i_spriteindex);
    if (!sprite || sprite->m_kind != SPRITE_KIND_SKELETON)
    {
        if (inst->m_pSkeleton) Skeleton_GetForInstance(inst); // drops it
        // -1 says the sprite isn't a skeleton, while 0 below means a skeleton whose frame count
        // isn't available.
        return -1;
    }
    const CSkeletonInstance* s = Skeleton_GetForInstance(inst);
    return s ? s->GetFrameCount(sprite, 0) : 0;
}

void Skeleton_ScaleInstanceFrame(void* state, float ratio)
{
    auto* s = (CSkeletonInstance*)state;
    // Keeps the stored frame at the same moment when the frame count changes: with a ratio of 2,
    // frame 10 becomes 20, and the next Update sees no false jump.
    if (s && std::isfinite(ratio)) s->m_lastFrame *= ratio;
}

// An instance lets go of its skeleton state, and learns its animation's frames,
// through these, with or without the runner's start-up.
static const bool s_instanceSkeletonsFilled = []
{
    g_InstanceAssets.releaseSkeleton = Skeleton_ReleaseInstanceState;
    g_InstanceAssets.skeletonFrames = Skeleton_InstanceFrames;
    g_InstanceAssets.scaleSkeletonFrame = Skeleton_ScaleInstanceFrame;
    return true;
}();
