// Skeleton instances: one per game instance whose sprite is a skeleton sprite (and
// short-lived ones for queries). A game instance's image_index drives the animation
// clock: the change since the last update, in frames at the sprite's rate, becomes
// seconds of animation state time, with the wrap, rewind and jump rules below.
// Animation events reach the game as Other event 59 with event_data filled; every
// update given a game instance ends with its Other event 58.
//
// Clock: L = track 0's duration x frame rate. A move from the last frame to f stores
// direction 0 when |f - last| >= L / 2, else its sign. Going forward past the end
// (stored direction >= 1 and f < last) moves by L + f - last; going back past the start
// (stored direction < 0 and f > last) by f - (L + last); otherwise by f - last. A
// negative move rewinds every track (and its mixing-from chain); looping tracks wrap
// to duration minus the overshoot, others stop at 0. The frame rate is the sprite's
// playback speed for speed type 0, else the game's; a rate of 0 gives no step.
//
// Physics constraints run on the game clock, not the image_index one: an update at a
// new game time steps them by the time passed (whatever image_speed is), feeding
// them the instance's move and turn since the last step in the skeleton's own frame
// (the skeleton is posed at the origin, unturned, and placed when drawn); gravity
// pulls down the room and wind blows along it however the instance is turned. The
// first update, and one after the game clock went back, starts them from the pose.
#pragma once
#include <cstdint>

class CInstance;
class CSprite;
class CSkeletonSprite;
struct SpAnimation;
struct SpAtlas;
struct SpColor;
struct SpRegionAttachment;
struct SpSkin;
struct SpAnimationState;
struct SpAnimationStateData;
struct SpEvent;
struct SpSkeleton;
struct SpSkeletonBounds;
struct SpSkeletonData;
struct SpTrackEntry;
class SkeletonSkinObject;

// A region attachment made at run time from a bitmap sprite's frame, drawn from a
// one-page atlas over that frame's texture entry.
struct SkeletonCustomAttachment
{
    char* name;
    SpRegionAttachment* attachment;
    SpAtlas* atlas;
    SkeletonCustomAttachment* next;
};

class DsList;

// Where and how a skeleton stands for a collision test.
struct SkeletonPose
{
    float imageIndex, x, y, xscale, yscale, angle;
};

class CSkeletonInstance
{
  public:
    float m_lastFrame = 0;
    int32_t m_direction = 0;
    float m_lastImageIndex = 0;
    uint8_t m_drawCollision = 0;
    uint8_t m_dirty = 0;
    uint8_t m_posed = 0; // world transforms and bounds computed at least once
    float m_angle = 0;
    SpSkeleton* m_skeleton = nullptr;
    SpSkeletonBounds* m_bounds = nullptr;
    SpSkeletonBounds* m_rotatedBounds = nullptr;
    SpAnimation* m_track0Animation = nullptr;
    SpAnimationState* m_state = nullptr;
    SpAnimationStateData* m_stateData = nullptr;
    SpSkeletonData* m_data = nullptr;
    // The game instance whose skeleton this is (null for a short-lived one), and the
    // physics clock: the game time of the last step (-1 before the first) and where
    // the instance stood then.
    CInstance* m_owner = nullptr;
    int64_t m_physicsClock = -1;
    float m_physicsX = 0, m_physicsY = 0, m_physicsAngle = 0;
    uint8_t m_physicsFresh = 0; // first started at m_physicsClock, not stepped since

    explicit CSkeletonInstance(const CSkeletonSprite* sprite);
    ~CSkeletonInstance();
    CSkeletonInstance(const CSkeletonInstance&) = delete;
    CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;

    bool Update(CInstance* inst, CSprite* sprite, float imageIndex, float scaleX, float scaleY, float angle);
    bool SyncWithInstance(CInstance* inst);
    void SetAnimation(const char* name, bool loop, CInstance* inst);
    int32_t SetAnimationOnTrack(const char* name, int32_t track, bool loop, CInstance* inst);
    void ClearTrack(int32_t track, bool withMix, float mixDuration);
    void SetMix(const char* from, const char* to, float duration);
    const char* GetAnimationName(int32_t track) const;
    float GetFrameCount(const CSprite* sprite, int32_t track) const;
    float GetTrackFrame(int32_t track) const;
    void SetAnimationFrame(int32_t track, float frame);
    bool IsLooping(int32_t track) const;
    bool IsFinished(int32_t track) const;
    float GetAnimationDuration(const char* name) const;
    int32_t GetAnimationFrames(const char* name) const;
    // A new array (MemMgr_Free) of the frames at which the event fires, or null.
    float* GetEventFrames(const char* animation, const char* event, int32_t* count) const;
    void CopyFrom(const CSkeletonInstance& source);
    SpTrackEntry* Entry(int32_t track) const;

    // Skins and attachments (Sprite_SkeletonSkins.cpp).
    SkeletonCustomAttachment* m_custom = nullptr;
    // The skin object this instance shows (one of its users), or null.
    SkeletonSkinObject* m_customSkin = nullptr;
    // Lets go of the custom skin first. Null: the data's default skin. False (with a
    // console line) for an unknown name.
    bool SetSkin(const char* name);
    // False (with a console line) for a skin made from another skeleton.
    bool SetCustomSkin(SkeletonSkinObject* object);
    // A new skin object (users 0) holding the entries of the named skins, in order;
    // an unknown name is skipped with a console line. Null when memory ran out.
    SkeletonSkinObject* CreateSkin(const char* name, const char* const* names, int32_t count);
    // Null or -1 clears. The current skin's attachment for the slot first, then the
    // other skins', then the custom attachments (only these with customOnly).
    bool SetAttachment(const char* slot, const char* name, bool customOnly);
    const char* GetAttachment(const char* slot) const;
    // From the frame of a bitmap sprite (wrapped into its frames); false when the
    // name exists and replace is not set, or the sprite cannot be used.
    bool CreateAttachment(const char* name, CSprite* sprite, int32_t frame, float xo, float yo, float xs,
                          float ys, float rotation, uint32_t colour, float alpha, bool replace);
    bool DestroyAttachment(const char* name);
    SkeletonCustomAttachment* FindCustom(const char* name) const;
    // Custom attachments and the custom skin; main thread (the skin object's root).
    void ReleaseCustom();
    void ReleaseCustomSkin();

    // Bounds and collision (Sprite_SkeletonBounds.cpp). Each test poses the skeleton
    // first; points on an edge are outside.
    bool Pose(const SkeletonPose& p);
    bool CollidePoint(const SkeletonPose& p, float px, float py);
    bool CollideLine(const SkeletonPose& p, float x1, float y1, float x2, float y2);
    bool CollideRectangle(const SkeletonPose& p, float x1, float y1, float x2, float y2);
    bool CollideEllipse(const SkeletonPose& p, float x1, float y1, float x2, float y2);
    bool CollideSkeleton(const SkeletonPose& p, CSkeletonInstance& other, const SkeletonPose& q);
    bool CollideSprite(const SkeletonPose& p, const CSprite* sprite, const float (&box)[4], int32_t frame,
                       float ox, float oy, float oxs, float oys, float oangle);
    // The rotated bounds' box moved to (x, y); false (out untouched) without polygons.
    bool GetBoundingBox(float (&out)[4], const SkeletonPose& p);
    // Slots whose attachment holds the point (skeleton space) at the current pose,
    // the slot drawn last first.
    void SlotsAtPoint(DsList* list, float px, float py);
    // A custom attachment of another instance made again here (same page and placement).
    void CopyCustom(const SkeletonCustomAttachment& c);
    bool CreateFromTexture(const char* name, const char* pageName, int32_t texture, int32_t pageWidth,
                           int32_t pageHeight, int32_t ex, int32_t ey, int32_t ew, int32_t eh, float x,
                           float y, float xs, float ys, float rotation, SpColor colour, bool replace);

  private:
    void Init(SpSkeletonData* data);
    // True when the game clock moved on and the physics constraints were given the
    // time and the instance's motion to step by.
    bool AdvancePhysics();
    void Release();
};

// The game instance whose skeleton is being drawn or synchronised, and whether its
// events are held back (an update at an unchanged image_index).
extern CInstance* Skeleton_CurrentInstance;
extern uint8_t Skeleton_SuppressEvents;

void Skeleton_AnimationStateListener(SpAnimationState* state, int32_t type, SpTrackEntry* entry,
                                     SpEvent* event);
void Skeleton_RewindMixingFrom(SpTrackEntry* entry, float seconds);

// The game instance's skeleton state, made when its sprite is a valid skeleton sprite
// (and made again when the sprite changed); null otherwise.
CSkeletonInstance* Skeleton_GetForInstance(CInstance* inst);
// The frames of the instance's current animation (its skeleton made when missing);
// -1 when its sprite is not a skeleton sprite (a skeleton left over is dropped).
float Skeleton_InstanceFrames(CInstance* inst);
// A skeleton's own last frame scaled as the image index was (its animation's frame
// count changed).
void Skeleton_ScaleInstanceFrame(void* state, float ratio);
// Turns every polygon about (cx, cy) by angle degrees and recomputes the box.
void Skeleton_RotateBounds(SpSkeletonBounds* bounds, float angle, float cx, float cy);
// Seconds x rate wrapped into [0, L) (L <= 0: unchanged).
float Skeleton_Wrap(float v, float length);
