// The skeletal animation runtime: skeletons read from the JSON skeleton format
// and the text atlas format, posed by animations through an animation state.
//
// Everything the runtime allocates comes from the MemoryManager, zero-filled and
// tagged with its file and line; every object is freed by its own Dispose.
//
// Coordinates: the skeleton space is y-up as the formats define it; Spine_SetYDown
// (true) flips the root's y axis so that world positions come out y-down, as the
// renderer wants. The engine switches it on before every skeleton operation.
//
// Bone world transform (the "normal" inherit mode; other modes are read and treated
// the same):
//   la = cos(rotation + shearX) scaleX   lb = cos(rotation + 90 + shearY) scaleY
//   lc = sin(rotation + shearX) scaleX   ld = sin(rotation + 90 + shearY) scaleY
//   root:  a = la sx, b = lb sx, c = lc sy', d = ld sy',
//          world = (x sx + skeleton x, y sy' + skeleton y), sy' = sy, negated y-down
//   child: [a b; c d] = parent [a b; c d] x [la lb; lc ld],
//          world = parent [a b; c d] (x, y) + parent world
//
// Animation state: every apply starts the bones and slot colours from the setup pose,
// then poses track 0 up to the last track. A track entry mixing from another (mix m =
// mix time / mix duration, 1 for a duration of 0) first poses its from-chain with alpha
// (1 - m), where a property the entry itself keys is held at full alpha, then poses its
// own keys with alpha m. Posing a value with alpha moves it from where it stands toward
// the key's value by that fraction (rotations the short way round). Attachment and
// draw-order keys take effect at alpha 0.5 and above. Events fire for the current entry
// of each track (never for entries being mixed out), once for every key whose time lies
// in (time at the last apply, time now], at most one loop's worth per apply.
#pragma once
#include <cstdint>

// ---------------------------------------------------------------- common

struct SpColor
{
    float r, g, b, a;
};

void Spine_SetYDown(bool yDown);
bool Spine_GetYDown();

struct SpAtlasPage;
struct SpEvent;
struct SpEventData;

// What the engine supplies. Pages: called for every page an atlas reads
// (image path = directory + page name) and when the atlas is disposed. Events: one
// record per event key the JSON reader makes, freed with the skeleton data. Unset
// entries fall back to the runtime's own (no texture, a plain event record).
struct SpineCallbacks
{
    void (*createPage)(SpAtlasPage* page, const char* path);
    void (*disposePage)(SpAtlasPage* page);
    SpEvent* (*createEvent)(SpEventData* data, float time);
    void (*disposeEvent)(SpEvent* event);
};
void Spine_SetCallbacks(const SpineCallbacks& callbacks);
const SpineCallbacks& Spine_GetCallbacks();

char* Spine_StrDup(const char* text);       // a MemoryManager copy, null for null
char* Spine_StrNDup(const char* text, int length);

// ---------------------------------------------------------------- atlas

struct SpAtlas;

struct SpAtlasPage
{
    SpAtlas* atlas;
    char* name;
    int width, height;
    bool premultiplied;
    void* rendererObject; // the engine's page texture record
    SpAtlasPage* next;
};

struct SpAtlasRegion
{
    char* name;
    int x, y, width, height;
    int originalWidth, originalHeight;
    int offsetX, offsetY;
    float u, v, u2, v2;
    bool rotate;
    int index;
    SpAtlasPage* page;
    SpAtlasRegion* next;
};

struct SpAtlas
{
    SpAtlasPage* pages;
    SpAtlasRegion* regions;
    void* rendererObject;
};

// Null when the text has no page or a malformed line (the pages made so far are
// disposed through the callback).
SpAtlas* SpAtlas_Create(const char* text, int length, const char* dir, void* rendererObject);
// One page of the given size holding one region covering (x, y, w, h) of it; no page
// callback is called (the caller hangs its own record on the page).
SpAtlas* SpAtlas_CreateMini(const char* pageName, int pageWidth, int pageHeight, const char* regionName, int x,
                            int y, int w, int h);
void SpAtlas_Dispose(SpAtlas* atlas);
SpAtlasRegion* SpAtlas_FindRegion(const SpAtlas* atlas, const char* name);
int SpAtlas_GetPageCount(const SpAtlas* atlas);

// ---------------------------------------------------------------- data

enum SpBlendMode
{
    SP_BLEND_NORMAL = 0,
    SP_BLEND_ADDITIVE = 1,
    SP_BLEND_MULTIPLY = 2,
    SP_BLEND_SCREEN = 3
};

struct SpBoneData
{
    int index;
    char* name;
    SpBoneData* parent;
    float length, x, y, rotation, scaleX, scaleY, shearX, shearY;
    int transformMode;
};

struct SpSlotData
{
    int index;
    char* name;
    SpBoneData* boneData;
    char* attachmentName;
    SpColor color;
    SpColor darkColor;
    bool hasDarkColor;
    int blendMode;
};

struct SpEventData
{
    char* name;
    int intValue;
    float floatValue;
    char* stringValue;
};

struct SpEvent
{
    SpEventData* data;
    float time;
    int intValue;
    float floatValue;
    char* stringValue;
};

SpEvent* SpEvent_CreateDefault(SpEventData* data, float time);
void SpEvent_DisposeDefault(SpEvent* event);

enum SpAttachmentType
{
    SP_ATTACHMENT_REGION = 0,
    SP_ATTACHMENT_BOUNDING_BOX = 1,
    SP_ATTACHMENT_MESH = 2,
    SP_ATTACHMENT_CLIPPING = 6
};

struct SpAttachment
{
    char* name;
    int type;
    int refCount;
};

struct SpVertexAttachment
{
    SpAttachment super;
    int* bones; // weighted: per vertex a count, then that many bone indices
    int bonesCount;
    float* vertices; // unweighted: x, y; weighted: x, y, weight per bone
    int verticesCount;
    int worldVerticesLength;
};

struct SpRegionAttachment
{
    SpAttachment super;
    char* path;
    float x, y, scaleX, scaleY, rotation, width, height;
    SpColor color;
    void* rendererObject; // the atlas region
    float regionOffsetX, regionOffsetY, regionWidth, regionHeight, regionOriginalWidth, regionOriginalHeight;
    float offset[8]; // BL, UL, UR, BR in the bone's space
    float uvs[8];
};

struct SpMeshAttachment
{
    SpVertexAttachment super;
    char* path;
    void* rendererObject; // the atlas region
    float* regionUVs;
    float* uvs;
    uint16_t* triangles;
    int trianglesCount;
    int hullLength;
    float width, height;
    SpColor color;
};

struct SpBoundingBoxAttachment
{
    SpVertexAttachment super;
};

struct SpClippingAttachment
{
    SpVertexAttachment super;
    SpSlotData* endSlot;
};

void SpAttachment_AddRef(SpAttachment* attachment);
void SpAttachment_Release(SpAttachment* attachment); // frees at the last reference

SpRegionAttachment* SpRegionAttachment_Create(const char* name);
void SpRegionAttachment_SetRegion(SpRegionAttachment* attachment, SpAtlasRegion* region);
void SpRegionAttachment_UpdateOffset(SpRegionAttachment* attachment);
struct SpBone;
// Four corners BL, UL, UR, BR (x, y each) written at offset, stride floats apart.
void SpRegionAttachment_ComputeWorldVertices(const SpRegionAttachment* attachment, const SpBone* bone,
                                             float* out, int offset, int stride);
struct SpSlot;
// Vertices [start, start + count) of the attachment's world vertices, as x, y pairs.
void SpVertexAttachment_ComputeWorldVertices(const SpVertexAttachment* attachment, const SpSlot* slot, int start,
                                             int count, float* out, int offset, int stride);
void SpMeshAttachment_UpdateUVs(SpMeshAttachment* attachment);

struct SpSkinEntry
{
    int slotIndex;
    char* name;
    SpAttachment* attachment;
    SpSkinEntry* next;
};

struct SpSkin
{
    char* name;
    SpSkinEntry* entries; // newest first
};

SpSkin* SpSkin_Create(const char* name);
void SpSkin_Dispose(SpSkin* skin);
// Replaces an entry of the same slot and name; the skin takes a reference.
void SpSkin_SetAttachment(SpSkin* skin, int slotIndex, const char* name, SpAttachment* attachment);
SpAttachment* SpSkin_GetAttachment(const SpSkin* skin, int slotIndex, const char* name);
void SpSkin_AddSkin(SpSkin* skin, const SpSkin* other);
const SpSkinEntry* SpSkin_GetEntries(const SpSkin* skin);

enum SpTimelineType
{
    SP_TIMELINE_ROTATE,
    SP_TIMELINE_TRANSLATE,
    SP_TIMELINE_SCALE,
    SP_TIMELINE_SHEAR,
    SP_TIMELINE_ATTACHMENT,
    SP_TIMELINE_COLOR,
    SP_TIMELINE_TWOCOLOR,
    SP_TIMELINE_DRAWORDER,
    SP_TIMELINE_EVENT
};

enum SpCurveType
{
    SP_CURVE_LINEAR = 0,
    SP_CURVE_STEPPED = 1,
    SP_CURVE_BEZIER = 2
};

struct SpTimeline
{
    int type;
    int index;      // bone or slot index
    int frameCount;
    int stride;     // floats per frame in frames (time first)
    float* frames;
    uint8_t* curveTypes; // per frame, the curve to the next frame
    float* curves;       // per frame cx1, cy1, cx2, cy2
    char** names;        // attachment keys (null: no attachment)
    int** drawOrders;    // draw-order keys (null: the setup order)
    SpEvent** events;    // event keys
};

struct SpAnimation
{
    char* name;
    float duration;
    int timelinesCount;
    SpTimeline** timelines;
};

// The curve's value at percent p in [0, 1] of the way between two keys.
float SpTimeline_CurvePercent(const SpTimeline* timeline, int frame, float p);
SpTimeline* SpAnimation_FindEventTimeline(const SpAnimation* animation);

struct SpSkeletonData
{
    char* version;
    char* hash;
    float x, y, width, height;
    int bonesCount;
    SpBoneData** bones;
    int slotsCount;
    SpSlotData** slots;
    int skinsCount;
    SpSkin** skins;
    SpSkin* defaultSkin;
    int eventsCount;
    SpEventData** events;
    int animationsCount;
    SpAnimation** animations;
};

SpBoneData* SpSkeletonData_FindBone(const SpSkeletonData* data, const char* name);
int SpSkeletonData_FindBoneIndex(const SpSkeletonData* data, const char* name);
SpSlotData* SpSkeletonData_FindSlot(const SpSkeletonData* data, const char* name);
int SpSkeletonData_FindSlotIndex(const SpSkeletonData* data, const char* name);
SpSkin* SpSkeletonData_FindSkin(const SpSkeletonData* data, const char* name);
SpEventData* SpSkeletonData_FindEvent(const SpSkeletonData* data, const char* name);
SpAnimation* SpSkeletonData_FindAnimation(const SpSkeletonData* data, const char* name);
void SpSkeletonData_Dispose(SpSkeletonData* data);

// ---------------------------------------------------------------- JSON reader

struct SpSkeletonJson
{
    SpAtlas* atlas;
    float scale;
    char* error;
};

SpSkeletonJson* SpSkeletonJson_Create(SpAtlas* atlas);
void SpSkeletonJson_Dispose(SpSkeletonJson* json);
// Null on failure with json->error set. Nesting past 128 levels is refused.
SpSkeletonData* SpSkeletonJson_ReadSkeletonData(SpSkeletonJson* json, const char* text, int length);

// ---------------------------------------------------------------- skeleton

struct SpSkeleton;

struct SpBone
{
    SpBoneData* data;
    SpSkeleton* skeleton;
    SpBone* parent;
    float x, y, rotation, scaleX, scaleY, shearX, shearY;
    float appliedRotation;
    float a, b, c, d, worldX, worldY;
};

struct SpSlot
{
    SpSlotData* data;
    SpBone* bone;
    SpColor color;
    SpColor darkColor;
    bool hasDarkColor;
    SpAttachment* attachment;
};

struct SpSkeleton
{
    SpSkeletonData* data;
    int bonesCount;
    SpBone** bones;
    SpBone* root;
    int slotsCount;
    SpSlot** slots;
    SpSlot** drawOrder;
    SpSkin* skin;
    SpColor color;
    float scaleX, scaleY;
    float x, y;
};

SpSkeleton* SpSkeleton_Create(SpSkeletonData* data);
void SpSkeleton_Dispose(SpSkeleton* skeleton);
void SpSkeleton_UpdateWorldTransform(SpSkeleton* skeleton);
void SpSkeleton_SetToSetupPose(SpSkeleton* skeleton);
void SpSkeleton_SetBonesToSetupPose(SpSkeleton* skeleton);
void SpSkeleton_SetSlotsToSetupPose(SpSkeleton* skeleton);
SpBone* SpSkeleton_FindBone(const SpSkeleton* skeleton, const char* name);
SpSlot* SpSkeleton_FindSlot(const SpSkeleton* skeleton, const char* name);
// From the skin first, then the default skin.
SpAttachment* SpSkeleton_GetAttachmentForSlotIndex(const SpSkeleton* skeleton, int slotIndex, const char* name);
// Null name clears the slot; false when the slot or the attachment does not exist.
bool SpSkeleton_SetAttachment(SpSkeleton* skeleton, const char* slotName, const char* attachmentName);
// Changing skins keeps what is shown: slots showing an attachment of the old skin show
// the new skin's attachment of that name; without an old skin the new skin's setup
// attachments appear.
void SpSkeleton_SetSkin(SpSkeleton* skeleton, SpSkin* skin);
bool SpSkeleton_SetSkinByName(SpSkeleton* skeleton, const char* name); // null: no skin

void SpBone_UpdateWorldTransform(SpBone* bone);
void SpBone_SetToSetupPose(SpBone* bone);
float SpBone_GetWorldRotationX(const SpBone* bone);
float SpBone_GetWorldRotationY(const SpBone* bone);
float SpBone_GetWorldScaleX(const SpBone* bone);
float SpBone_GetWorldScaleY(const SpBone* bone);
void SpBone_WorldToLocal(const SpBone* bone, float worldX, float worldY, float* localX, float* localY);
void SpBone_LocalToWorld(const SpBone* bone, float localX, float localY, float* worldX, float* worldY);

void SpSlot_SetToSetupPose(SpSlot* slot);
void SpSlot_SetAttachment(SpSlot* slot, SpAttachment* attachment);

// ---------------------------------------------------------------- animation state

struct SpMixEntry
{
    SpAnimation* from;
    SpAnimation* to;
    float duration;
    SpMixEntry* next;
};

struct SpAnimationStateData
{
    SpSkeletonData* skeletonData;
    float defaultMix;
    SpMixEntry* entries;
};

SpAnimationStateData* SpAnimationStateData_Create(SpSkeletonData* data);
void SpAnimationStateData_Dispose(SpAnimationStateData* data);
void SpAnimationStateData_SetMix(SpAnimationStateData* data, SpAnimation* from, SpAnimation* to, float duration);
bool SpAnimationStateData_SetMixByName(SpAnimationStateData* data, const char* from, const char* to,
                                       float duration);
float SpAnimationStateData_GetMix(const SpAnimationStateData* data, const SpAnimation* from,
                                  const SpAnimation* to);

enum SpEventType
{
    SP_EVENT_START = 0,
    SP_EVENT_INTERRUPT = 1,
    SP_EVENT_END = 2,
    SP_EVENT_COMPLETE = 3,
    SP_EVENT_DISPOSE = 4,
    SP_EVENT_EVENT = 5
};

struct SpAnimationState;
struct SpTrackEntry;
using SpAnimationStateListener = void (*)(SpAnimationState* state, int type, SpTrackEntry* entry, SpEvent* event);

struct SpTrackEntry
{
    SpAnimation* animation;
    int trackIndex;
    bool loop;
    float trackTime;
    float timeScale;
    float mixTime, mixDuration;
    SpTrackEntry* mixingFrom;
    SpTrackEntry* mixingTo;
    float eventLast; // the track time of the last apply, -1 before the first
    void* rendererObject;
};

struct SpAnimationState
{
    SpAnimationStateData* data;
    int tracksCount;
    SpTrackEntry** tracks;
    float timeScale;
    SpAnimationStateListener listener;
    void* rendererObject;
};

SpAnimation* Spine_EmptyAnimation();

SpAnimationState* SpAnimationState_Create(SpAnimationStateData* data);
void SpAnimationState_Dispose(SpAnimationState* state);
void SpAnimationState_Update(SpAnimationState* state, float delta);
void SpAnimationState_Apply(SpAnimationState* state, SpSkeleton* skeleton);
// Mixes from what the track plays for the state data's mix duration of the pair.
SpTrackEntry* SpAnimationState_SetAnimation(SpAnimationState* state, int trackIndex, SpAnimation* animation,
                                            bool loop);
SpTrackEntry* SpAnimationState_SetAnimationByName(SpAnimationState* state, int trackIndex, const char* name,
                                                  bool loop);
SpTrackEntry* SpAnimationState_SetEmptyAnimation(SpAnimationState* state, int trackIndex, float mixDuration);
void SpAnimationState_ClearTrack(SpAnimationState* state, int trackIndex);
void SpAnimationState_ClearTracks(SpAnimationState* state);
SpTrackEntry* SpAnimationState_GetCurrent(const SpAnimationState* state, int trackIndex);

// ---------------------------------------------------------------- bounds and clipping

struct SpPolygon
{
    float* vertices;
    int count; // floats
    int capacity;
};

bool SpPolygon_ContainsPoint(const SpPolygon* polygon, float x, float y);
bool SpPolygon_IntersectsSegment(const SpPolygon* polygon, float x1, float y1, float x2, float y2);

struct SpSkeletonBounds
{
    int count;
    int capacity;
    SpBoundingBoxAttachment** boundingBoxes;
    SpPolygon** polygons;
    float minX, minY, maxX, maxY;
};

SpSkeletonBounds* SpSkeletonBounds_Create();
void SpSkeletonBounds_Dispose(SpSkeletonBounds* bounds);
void SpSkeletonBounds_Update(SpSkeletonBounds* bounds, const SpSkeleton* skeleton, bool updateAabb);
void SpSkeletonBounds_UpdateAabb(SpSkeletonBounds* bounds);
bool SpSkeletonBounds_AabbContainsPoint(const SpSkeletonBounds* bounds, float x, float y);
bool SpSkeletonBounds_AabbIntersectsSegment(const SpSkeletonBounds* bounds, float x1, float y1, float x2, float y2);
SpBoundingBoxAttachment* SpSkeletonBounds_ContainsPoint(const SpSkeletonBounds* bounds, float x, float y);
SpBoundingBoxAttachment* SpSkeletonBounds_IntersectsSegment(const SpSkeletonBounds* bounds, float x1, float y1,
                                                           float x2, float y2);

// Clips triangles against the convex hull of a clipping attachment's polygon.
struct SpClipper
{
    SpClippingAttachment* attachment;
    SpPolygon* clip; // convex, counter-clockwise
    float* clippedVertices;
    float* clippedUVs;
    int clippedVerticesCount; // floats (x, y pairs)
    int clippedVerticesCapacity;
    uint16_t* clippedTriangles;
    int clippedTrianglesCount;
    int clippedTrianglesCapacity;
};

SpClipper* SpClipper_Create();
void SpClipper_Dispose(SpClipper* clipper);
int SpClipper_ClipStart(SpClipper* clipper, const SpSlot* slot, SpClippingAttachment* clip);
bool SpClipper_IsClipping(const SpClipper* clipper);
// vertices: x, y pairs stride floats apart; uvs in the same layout.
void SpClipper_ClipTriangles(SpClipper* clipper, const float* vertices, const uint16_t* triangles,
                             int trianglesCount, const float* uvs, int stride);
void SpClipper_ClipEndForSlot(SpClipper* clipper, const SpSlot* slot);
void SpClipper_ClipEnd(SpClipper* clipper);
