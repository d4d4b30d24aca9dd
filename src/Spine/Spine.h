// The skeletal animation runtime: skeletons read from the JSON skeleton format (the
// 3.8 form and the 4.0-4.2 forms, told apart by the "spine" version of the file's
// "skeleton" header) and the text atlas format, posed by animations through an
// animation state, with IK, transform, path and physics constraints, deformed and
// weighted meshes and the five bone inherit modes.
//
// Index of this header:
//   [SECTION] common          colours, y-down, callbacks
//   [SECTION] atlas
//   [SECTION] data            bones, slots, constraints, events, attachments, skins
//   [SECTION] timelines
//   [SECTION] JSON reader
//   [SECTION] skeleton        bones, slots, constraints and the update order
//   [SECTION] animation state
//   [SECTION] bounds and clipping
//
// Everything the runtime allocates comes from the MemoryManager, zero-filled and
// tagged with its file and line; every object is freed by its own Dispose.
//
// Coordinates: the skeleton space is y-up as the formats define it; Spine_SetYDown
// (true) flips the skeleton's y scale so that world positions come out y-down, as the
// renderer wants. The engine switches it on before every skeleton operation. Below,
// sx and sy are the skeleton's scale with sy negated y-down.
//
// Bone world transform. Each bone keeps its local pose (x, y, rotation, scale, shear,
// what animations and scripts set) and its applied pose (ax ... ashearY, what the
// world transform was last computed from; constraints change it). With
//   la = cos(r + shx) scx   lb = cos(r + 90 + shy) scy
//   lc = sin(r + shx) scx   ld = sin(r + 90 + shy) scy
// the root has [a b; c d] = [la sx, lb sx; lc sy, ld sy] at (x sx + skeleton x,
// y sy + skeleton y); a child stands at its parent's [a b; c d] (x, y) + parent world,
// and its matrix by the inherit mode:
//   normal                   parent [a b; c d] x [la lb; lc ld]
//   onlyTranslation          [la lb; lc ld] scaled by (sx, sy) per row
//   noRotationOrReflection   the parent's scale without its rotation or reflection:
//                            with k = |det| / (pa^2 + pc^2), pa' = pa / sx,
//                            pc' = pc / sy and prx the angle of (pa', pc'), the matrix
//                            [pa' -pc' k; pc' pa' k] x the local matrix at rotation
//                            r - prx, rows scaled by (sx, sy)
//   noScale, noScaleOrReflection
//                            the parent's axes at the bone's rotation normalised to
//                            length 1 (za, zc), the y axis at right angles (mirrored
//                            for noScale when the parent's determinant and the
//                            skeleton's scale disagree in sign), times the local
//                            shear and scale, rows scaled by (sx, sy)
// Applied values come back from a world matrix by the inverse of the same rule
// (SpBone_UpdateAppliedTransform), so a constraint's change carries to the children.
//
// Update order (SpSkeleton_UpdateCache, again whenever the skin changes): constraints
// in their "order"; each first sorts its target and its bones (a bone after its
// parent), then itself, then marks the constrained bones' children to be sorted again
// after it; finally every bone not yet sorted. A bone or constraint that needs a skin
// ("skin": true) takes part only while the skin lists it.
//
// Constraints (applied with their mixes, each 0 to 1):
//   IK, one bone: the bone turns toward the target (rotation += angle x mix); with
//     compress or stretch its x scale becomes distance / (length x scale) where the
//     target is nearer or farther, mixed; uniform scales y the same.
//   IK, two bones: the law of cosines for equal parent scales (the elbow bent by the
//     bend direction, softness easing the reach near full extension, stretch on the
//     parent's x scale), the nearest reachable point of the child's ellipse otherwise.
//   Transform: world or local, absolute or relative: the bones' rotation, position,
//     scale and shear moved toward the target's (plus the offsets) by the mixes.
//   Path: the bones placed along the target slot's path attachment (Bezier knots,
//     open or closed, by precomputed lengths or at constant speed), spaced by length,
//     fixed, percent or proportional spacing, turned by tangent, chain or chain-scale.
//   Physics (4.2): the bone's world pose follows a damped spring per property (x, y,
//     rotation with shear x, scale x), stepped at the constraint's fixed rate by the
//     skeleton's time (SpSkeleton_Update). Between steps the bone feels how far it
//     and the skeleton moved (SpSkeleton_PhysicsTranslate, _PhysicsRotate), clamped
//     to `limit` per second, times `inertia`: the part of the motion it resists,
//     staying where it was. Each step, with k = strength / mass (a mass of at least
//     0.0001; k held to what the step can integrate, k step^2 <= 3.6), the share of
//     velocity kept keep = damping^(60 step) (damping within 0 to 1) and the pull
//     g = gravity x 100 along the skeleton's gravity direction plus wind x 100 / mass
//     along its wind direction (units per second squared):
//       v += (g - k offset) step;  offset += v step;  v *= keep
//     for x and y; rotation and scale take the pull's part across and along the bone
//     over its world length (a pendulum's tip), and the skeleton's own turning turns
//     the bone back by inertia x the angle. Applied: the world position moved by
//     offset x mix x (x, y); both axes turned by rotation offset x mix x rotate, the x
//     axis turned by rotation offset x mix x shearX more and scaled by
//     1 + scale offset x mix x scaleX. A move of the skeleton farther than the limit
//     allows is a teleport: the constraint starts again from the pose, as it does at
//     a reset key and after more than a second without a step. A mirrored skeleton
//     mirrors the springs (SpSkeleton_PhysicsMirror).
//
// Animation state. Apply changes only what the animations' timelines key, starting
// from the current pose: what a script set on a bone or slot stays until a timeline
// keys it. Track 0's current entry poses at full mix by replacing each keyed value
// (before a timeline's first key, the value goes back toward its setup value); higher
// tracks replace with their alpha. An entry mixing from another (mix m = mix time /
// mix duration, 1 for a duration of 0) first poses its from-chain, oldest first: a
// property the newer entry keys too is held (set at full alpha, then crossfaded by the
// newer one toward its own value), a property only the from-entry keys is mixed from
// the from-value toward its setup value by m; attachment and draw-order keys of an
// entry being mixed out are not applied (a slot it keyed alone goes back to its setup
// attachment). Posing a value with alpha a moves it toward the key's value by a
// (rotations the short way round, colours per channel, deforms per vertex). A
// from-entry leaves the chain at the first update after its mix has completed. A
// change without a mix can settle at once (SpAnimationState_SettleMixOut), so what a
// script sets right after it stays.
//
// Curves: every key keeps, per value, a Bezier in absolute (time, value) space; the
// 4.x forms write those points ([cx1, cy1, cx2, cy2] per value), the 3.x forms write
// them normalised to the key's span ([0, 1] in time and value; a number curve with
// "c2", "c3", "c4"), and they are scaled to the span when read. A 3.x rotation key
// turns the short way to the next (the values are unwrapped when read); a 4.x one
// turns by the plain difference. "stepped" holds the key's value.
//
// Events fire for the current entry of each track (never for entries being mixed
// out), once for every key whose time lies in (time at the last apply, time now], at
// most one loop's worth per apply; a loop's end (or a non-looping entry's end) fires
// complete. Physics reset keys pass the same way.
#pragma once
#include <cstdint>

// ================================================================ [SECTION] common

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

char* Spine_StrDup(const char* text); // a MemoryManager copy, null for null
char* Spine_StrNDup(const char* text, int length);

// ================================================================ [SECTION] atlas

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

// ================================================================ [SECTION] data

enum SpBlendMode
{
    SP_BLEND_NORMAL = 0,
    SP_BLEND_ADDITIVE = 1,
    SP_BLEND_MULTIPLY = 2,
    SP_BLEND_SCREEN = 3
};

// A bone's "transform" (3.x, 4.0, 4.1) or "inherit" (4.2) mode.
enum SpInherit
{
    SP_INHERIT_NORMAL = 0,
    SP_INHERIT_ONLY_TRANSLATION = 1,
    SP_INHERIT_NO_ROTATION_OR_REFLECTION = 2,
    SP_INHERIT_NO_SCALE = 3,
    SP_INHERIT_NO_SCALE_OR_REFLECTION = 4
};

struct SpBoneData
{
    int index;
    char* name;
    SpBoneData* parent;
    float length, x, y, rotation, scaleX, scaleY, shearX, shearY;
    int transformMode; // SpInherit
    bool skinRequired;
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

struct SpIkConstraintData
{
    char* name;
    int order;
    bool skinRequired;
    int bonesCount; // 1 or 2, parent first
    SpBoneData** bones;
    SpBoneData* target;
    int bendDirection; // 1 or -1
    bool compress, stretch, uniform;
    float mix, softness;
};

struct SpTransformConstraintData
{
    char* name;
    int order;
    bool skinRequired;
    int bonesCount;
    SpBoneData** bones;
    SpBoneData* target;
    float mixRotate, mixX, mixY, mixScaleX, mixScaleY, mixShearY;
    float offsetRotation, offsetX, offsetY, offsetScaleX, offsetScaleY, offsetShearY;
    bool relative, local;
};

enum SpPositionMode
{
    SP_POSITION_FIXED = 0,
    SP_POSITION_PERCENT = 1
};
enum SpSpacingMode
{
    SP_SPACING_LENGTH = 0,
    SP_SPACING_FIXED = 1,
    SP_SPACING_PERCENT = 2,
    SP_SPACING_PROPORTIONAL = 3
};
enum SpRotateMode
{
    SP_ROTATE_TANGENT = 0,
    SP_ROTATE_CHAIN = 1,
    SP_ROTATE_CHAIN_SCALE = 2
};

struct SpPathConstraintData
{
    char* name;
    int order;
    bool skinRequired;
    int bonesCount;
    SpBoneData** bones;
    SpSlotData* target;
    int positionMode, spacingMode, rotateMode;
    float offsetRotation, position, spacing, mixRotate, mixX, mixY;
};

struct SpPhysicsConstraintData
{
    char* name;
    int order;
    bool skinRequired;
    SpBoneData* bone;
    float x, y, rotate, scaleX, shearX; // how much of each property the physics moves
    float limit;                        // the most the bone feels it moved, units a second
    float step;                         // seconds a step, from the file's steps a second
    float inertia, strength, damping, mass, wind, gravity, mix;
    // Which properties the constraint-less ("") timelines key.
    bool inertiaGlobal, strengthGlobal, dampingGlobal, massGlobal, windGlobal, gravityGlobal, mixGlobal;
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
    SP_ATTACHMENT_PATH = 4,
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
    // Whose deform keys this attachment takes: itself, or the mesh a linked mesh
    // follows.
    SpVertexAttachment* timelineAttachment;
};

// A region or mesh that shows one of several atlas regions (path + frame number,
// padded to digits): the slot's sequence index picks it (-1: the setup frame).
struct SpSequence
{
    int count, start, digits, setupIndex;
    SpAtlasRegion** regions;
};

enum SpSequenceMode
{
    SP_SEQUENCE_HOLD,
    SP_SEQUENCE_ONCE,
    SP_SEQUENCE_LOOP,
    SP_SEQUENCE_PINGPONG,
    SP_SEQUENCE_ONCE_REVERSE,
    SP_SEQUENCE_LOOP_REVERSE,
    SP_SEQUENCE_PINGPONG_REVERSE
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
    SpSequence* sequence; // owned, or null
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
    SpSequence* sequence; // owned, or null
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

// Bezier knots of three vertices each (in handle, point, out handle): an open path of
// n knots has n - 1 curves, a closed one n. lengths: the cumulative length at the end
// of each curve, as the editor measured it.
struct SpPathAttachment
{
    SpVertexAttachment super;
    float* lengths;
    int lengthsCount;
    bool closed, constantSpeed;
};

void SpAttachment_AddRef(SpAttachment* attachment);
void SpAttachment_Release(SpAttachment* attachment); // frees at the last reference
bool SpAttachment_IsVertex(const SpAttachment* attachment);

SpRegionAttachment* SpRegionAttachment_Create(const char* name);
void SpRegionAttachment_SetRegion(SpRegionAttachment* attachment, SpAtlasRegion* region);
void SpRegionAttachment_UpdateOffset(SpRegionAttachment* attachment);
struct SpBone;
// Four corners BL, UL, UR, BR (x, y each) written at offset, stride floats apart.
void SpRegionAttachment_ComputeWorldVertices(const SpRegionAttachment* attachment, const SpBone* bone,
                                             float* out, int offset, int stride);
struct SpSlot;
// World vertices from float start for count floats of the attachment, as x, y pairs,
// with the slot's deform when it has one.
void SpVertexAttachment_ComputeWorldVertices(const SpVertexAttachment* attachment, const SpSlot* slot, int start,
                                             int count, float* out, int offset, int stride);
void SpMeshAttachment_UpdateUVs(SpMeshAttachment* attachment);
// A region or mesh with a sequence takes the region the slot's sequence index picks
// (its UVs and offsets follow); others are left alone. Before drawing or testing it.
void SpAttachment_ApplySequence(SpAttachment* attachment, const SpSlot* slot);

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
    // What a skin brings with it (4.x "bones", "ik", "transform", "path"): bones and
    // constraints that need a skin take part while it is the skeleton's.
    int bonesCount;
    SpBoneData** bones;
    int constraintsCount;
    // SpIkConstraintData, SpTransformConstraintData, SpPathConstraintData or
    // SpPhysicsConstraintData
    void** constraints;
};

SpSkin* SpSkin_Create(const char* name);
void SpSkin_Dispose(SpSkin* skin);
// Replaces an entry of the same slot and name; the skin takes a reference.
void SpSkin_SetAttachment(SpSkin* skin, int slotIndex, const char* name, SpAttachment* attachment);
SpAttachment* SpSkin_GetAttachment(const SpSkin* skin, int slotIndex, const char* name);
void SpSkin_AddSkin(SpSkin* skin, const SpSkin* other);
const SpSkinEntry* SpSkin_GetEntries(const SpSkin* skin);
bool SpSkin_HasBone(const SpSkin* skin, const SpBoneData* bone);
bool SpSkin_HasConstraint(const SpSkin* skin, const void* constraintData);

// ================================================================ [SECTION] timelines

enum SpTimelineType
{
    SP_TIMELINE_ROTATE,
    SP_TIMELINE_TRANSLATE, // x, y
    SP_TIMELINE_TRANSLATE_X,
    SP_TIMELINE_TRANSLATE_Y,
    SP_TIMELINE_SCALE,
    SP_TIMELINE_SCALE_X,
    SP_TIMELINE_SCALE_Y,
    SP_TIMELINE_SHEAR,
    SP_TIMELINE_SHEAR_X,
    SP_TIMELINE_SHEAR_Y,
    SP_TIMELINE_ATTACHMENT,
    SP_TIMELINE_RGBA,  // r, g, b, a
    SP_TIMELINE_RGB,   // r, g, b
    SP_TIMELINE_ALPHA, // a
    SP_TIMELINE_RGBA2, // light r, g, b, a, dark r, g, b
    SP_TIMELINE_RGB2,  // light r, g, b, dark r, g, b
    SP_TIMELINE_DRAWORDER,
    SP_TIMELINE_EVENT,
    SP_TIMELINE_IK,        // mix, softness, bend direction, compress, stretch
    SP_TIMELINE_TRANSFORM, // mixRotate, mixX, mixY, mixScaleX, mixScaleY, mixShearY
    SP_TIMELINE_PATH_POSITION,
    SP_TIMELINE_PATH_SPACING,
    SP_TIMELINE_PATH_MIX, // mixRotate, mixX, mixY
    SP_TIMELINE_DEFORM,
    SP_TIMELINE_INHERIT,  // the bone's inherit mode (stepped)
    SP_TIMELINE_SEQUENCE, // a sequence attachment's frame: mode, index, delay (stepped)
    // A physics constraint's property (index -1: every constraint whose property the
    // global timelines key), and its reset keys (times only, fired as events are).
    SP_TIMELINE_PHYSICS_INERTIA,
    SP_TIMELINE_PHYSICS_STRENGTH,
    SP_TIMELINE_PHYSICS_DAMPING,
    SP_TIMELINE_PHYSICS_MASS,
    SP_TIMELINE_PHYSICS_WIND,
    SP_TIMELINE_PHYSICS_GRAVITY,
    SP_TIMELINE_PHYSICS_MIX,
    SP_TIMELINE_PHYSICS_RESET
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
    int index;      // bone, slot or constraint index
    int frameCount;
    int stride;     // floats per frame in frames (time first)
    int values;     // curved values per frame (stride - 1, or 1 for deform)
    float* frames;
    uint8_t* curveTypes; // per frame, the curve to the next frame
    float* curves;       // per frame and value: cx1, cy1, cx2, cy2 in absolute time and value
    char** names;        // attachment keys (null: no attachment)
    int** drawOrders;    // draw-order keys (null: the setup order)
    SpEvent** events;    // event keys
    // Deform: the attachment keyed, and per frame its full vertices (setup plus the
    // key's offsets for an unweighted one, the offsets for a weighted one).
    SpVertexAttachment* attachment;
    float** deforms;
    int deformLength;
    SpAttachment* sequenceAttachment; // a sequence key's attachment
};

struct SpAnimation
{
    char* name;
    float duration;
    int timelinesCount;
    SpTimeline** timelines;
    // What its timelines pose, sorted, for the mix's holds (made with it).
    void* properties;
    int propertiesCount;
};

// The value v (0-based, of the curved values) between frame and frame + 1 at time t.
float SpTimeline_ValueAt(const SpTimeline* timeline, int frame, int v, float t);
// The last frame whose time is at or before t (0 when t is before every frame).
int SpTimeline_FrameAt(const SpTimeline* timeline, float t);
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
    int ikConstraintsCount;
    SpIkConstraintData** ikConstraints;
    int transformConstraintsCount;
    SpTransformConstraintData** transformConstraints;
    int pathConstraintsCount;
    SpPathConstraintData** pathConstraints;
    int physicsConstraintsCount;
    SpPhysicsConstraintData** physicsConstraints;
};

SpBoneData* SpSkeletonData_FindBone(const SpSkeletonData* data, const char* name);
int SpSkeletonData_FindBoneIndex(const SpSkeletonData* data, const char* name);
SpSlotData* SpSkeletonData_FindSlot(const SpSkeletonData* data, const char* name);
int SpSkeletonData_FindSlotIndex(const SpSkeletonData* data, const char* name);
SpSkin* SpSkeletonData_FindSkin(const SpSkeletonData* data, const char* name);
SpEventData* SpSkeletonData_FindEvent(const SpSkeletonData* data, const char* name);
SpAnimation* SpSkeletonData_FindAnimation(const SpSkeletonData* data, const char* name);
void SpSkeletonData_Dispose(SpSkeletonData* data);

// ================================================================ [SECTION] JSON reader

struct SpSkeletonJson
{
    SpAtlas* atlas;
    float scale;
    char* error;
};

SpSkeletonJson* SpSkeletonJson_Create(SpAtlas* atlas);
void SpSkeletonJson_Dispose(SpSkeletonJson* json);
// Null on failure with json->error set: what is wrong and where (for text the JSON
// parser rejects, its byte offset, line and column). Nesting past 128 levels, counts
// and sizes past what the text holds or what a draw can index are refused.
SpSkeletonData* SpSkeletonJson_ReadSkeletonData(SpSkeletonJson* json, const char* text, int length);

// ================================================================ [SECTION] skeleton

struct SpSkeleton;

struct SpBone
{
    SpBoneData* data;
    SpSkeleton* skeleton;
    SpBone* parent;
    int childrenCount;
    SpBone** children;
    float x, y, rotation, scaleX, scaleY, shearX, shearY;       // local pose
    float ax, ay, arotation, ascaleX, ascaleY, ashearX, ashearY; // applied pose
    float appliedRotation;                                       // arotation, as the engine reads it
    int inherit;                                                 // SpInherit: the data's, or an inherit key's
    float a, b, c, d, worldX, worldY;
    bool sorted, active;
};

struct SpSlot
{
    SpSlotData* data;
    SpBone* bone;
    SpColor color;
    SpColor darkColor;
    bool hasDarkColor;
    SpAttachment* attachment;
    // Deform keys' vertices for the slot's vertex attachment (empty: its own).
    float* deform;
    int deformCount, deformCapacity;
    int sequenceIndex; // the frame of its attachment's sequence, -1 the setup one
};

struct SpIkConstraint
{
    SpIkConstraintData* data;
    int bonesCount;
    SpBone** bones;
    SpBone* target;
    int bendDirection;
    bool compress, stretch;
    float mix, softness;
    bool active;
};

struct SpTransformConstraint
{
    SpTransformConstraintData* data;
    int bonesCount;
    SpBone** bones;
    SpBone* target;
    float mixRotate, mixX, mixY, mixScaleX, mixScaleY, mixShearY;
    bool active;
};

struct SpPathConstraint
{
    SpPathConstraintData* data;
    int bonesCount;
    SpBone** bones;
    SpSlot* target;
    float position, spacing, mixRotate, mixX, mixY;
    bool active;
    // Scratch, grown as needed and kept.
    float *spaces, *positions, *world, *curves, *lengths;
    int spacesCapacity, positionsCapacity, worldCapacity, curvesCapacity, lengthsCapacity;
    float segments[10];
};

struct SpPhysicsConstraint
{
    SpPhysicsConstraintData* data;
    SpBone* bone;
    float inertia, strength, damping, mass, wind, gravity, mix;
    bool active;
    bool reset;       // start again from the pose at the next world transform
    float ux, uy;     // the bone's world position at the last step
    float tx, ty;     // the skeleton's move since then
    float turn;       // and its turn (radians)
    double remaining; // seconds not yet stepped
    double lastTime;  // the skeleton's time at the last step
    float xOffset, xVelocity, yOffset, yVelocity;
    float rotateOffset, rotateVelocity, scaleOffset, scaleVelocity;
};

enum SpUpdateKind
{
    SP_UPDATE_BONE,
    SP_UPDATE_IK,
    SP_UPDATE_TRANSFORM,
    SP_UPDATE_PATH,
    SP_UPDATE_PHYSICS
};

// How a world transform treats the physics constraints.
enum SpPhysics
{
    SP_PHYSICS_NONE,   // not applied: the bones keep the animated pose
    SP_PHYSICS_RESET,  // started again from the animated pose
    SP_PHYSICS_UPDATE, // stepped by the skeleton's time since the last step, then applied
    SP_PHYSICS_POSE    // applied as they stand
};

struct SpUpdateItem
{
    int kind;
    void* item;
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
    int ikConstraintsCount;
    SpIkConstraint** ikConstraints;
    int transformConstraintsCount;
    SpTransformConstraint** transformConstraints;
    int pathConstraintsCount;
    SpPathConstraint** pathConstraints;
    int physicsConstraintsCount;
    SpPhysicsConstraint** physicsConstraints;
    int updateCacheCount, updateCacheCapacity;
    SpUpdateItem* updateCache;
    SpSkin* skin;
    SpColor color;
    float scaleX, scaleY;
    float x, y;
    double time; // seconds, advanced by SpSkeleton_Update: the physics clock
    // Directions (the format's y-up sense; y-down flips them like positions) in which
    // the physics constraints' wind and gravity pull: (1, 0) and (0, -1) at first.
    float windX, windY, gravityX, gravityY;
};

SpSkeleton* SpSkeleton_Create(SpSkeletonData* data);
void SpSkeleton_Dispose(SpSkeleton* skeleton);
void SpSkeleton_UpdateCache(SpSkeleton* skeleton);
// With SP_PHYSICS_UPDATE.
void SpSkeleton_UpdateWorldTransform(SpSkeleton* skeleton);
void SpSkeleton_UpdateWorldTransformPhysics(SpSkeleton* skeleton, int physics);
// Advances the physics clock (negative, NaN and infinite deltas do nothing).
void SpSkeleton_Update(SpSkeleton* skeleton, float delta);
// The skeleton moved by (x, y) in the world, or turned by degrees (from the world's x
// axis toward its y axis) about (x, y), without its bones' world positions showing
// it (the engine places and turns the drawn skeleton itself): the physics
// constraints feel it at their next step.
void SpSkeleton_PhysicsTranslate(SpSkeleton* skeleton, float x, float y);
void SpSkeleton_PhysicsRotate(SpSkeleton* skeleton, float x, float y, float degrees);
// The skeleton was mirrored across its origin (its x scale's sign changed: flipX; its
// y scale's: flipY): the physics constraints mirror what they hold with it, so a flip
// is no move they feel and a swing goes on mirrored.
void SpSkeleton_PhysicsMirror(SpSkeleton* skeleton, bool flipX, bool flipY);
// The constraint (or every one of the skeleton's) starts again from the pose at the
// next world transform.
void SpPhysicsConstraint_Reset(SpPhysicsConstraint* constraint);
void SpSkeleton_ResetPhysics(SpSkeleton* skeleton);
void SpSkeleton_SetToSetupPose(SpSkeleton* skeleton);
void SpSkeleton_SetBonesToSetupPose(SpSkeleton* skeleton); // and the constraints
void SpSkeleton_SetSlotsToSetupPose(SpSkeleton* skeleton);
SpBone* SpSkeleton_FindBone(const SpSkeleton* skeleton, const char* name);
SpSlot* SpSkeleton_FindSlot(const SpSkeleton* skeleton, const char* name);
// From the skin first, then the default skin.
SpAttachment* SpSkeleton_GetAttachmentForSlotIndex(const SpSkeleton* skeleton, int slotIndex, const char* name);
// Null name clears the slot; false when the slot or the attachment does not exist.
bool SpSkeleton_SetAttachment(SpSkeleton* skeleton, const char* slotName, const char* attachmentName);
// Changing skins keeps what is shown: slots showing an attachment of the old skin show
// the new skin's attachment of that name; without an old skin the new skin's setup
// attachments appear. The update order is made again.
void SpSkeleton_SetSkin(SpSkeleton* skeleton, SpSkin* skin);
bool SpSkeleton_SetSkinByName(SpSkeleton* skeleton, const char* name); // null: no skin

// The world transform from the bone's applied pose (the bone's own values).
void SpBone_UpdateWorldTransform(SpBone* bone);
void SpBone_UpdateWorldTransformWith(SpBone* bone, float x, float y, float rotation, float scaleX, float scaleY,
                                     float shearX, float shearY);
// The applied pose that gives the bone's current world transform.
void SpBone_UpdateAppliedTransform(SpBone* bone);
void SpBone_SetToSetupPose(SpBone* bone);
float SpBone_GetWorldRotationX(const SpBone* bone);
float SpBone_GetWorldRotationY(const SpBone* bone);
float SpBone_GetWorldScaleX(const SpBone* bone);
float SpBone_GetWorldScaleY(const SpBone* bone);
void SpBone_WorldToLocal(const SpBone* bone, float worldX, float worldY, float* localX, float* localY);
void SpBone_LocalToWorld(const SpBone* bone, float localX, float localY, float* worldX, float* worldY);

void SpSlot_SetToSetupPose(SpSlot* slot);
// A new attachment drops the deform keys, unless it takes the old one's.
void SpSlot_SetAttachment(SpSlot* slot, SpAttachment* attachment);

// ================================================================ [SECTION] animation state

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
    float alpha;
    float mixTime, mixDuration;
    SpTrackEntry* mixingFrom;
    SpTrackEntry* mixingTo;
    float eventLast; // the track time of the last apply, -1 before the first
    // Per timeline of the animation, how it is posed while this entry is mixed (see
    // the animation state above), and the newer entry a held-and-mixed key follows.
    uint8_t* timelineModes;
    SpTrackEntry** timelineHoldMix;
    void* rendererObject;
};

struct SpAnimationState
{
    SpAnimationStateData* data;
    int tracksCount;
    SpTrackEntry** tracks;
    float timeScale;
    bool animationsChanged;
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
// The entries that zero-length mixes leave, posed once now and dropped: what they
// alone keyed goes back to its setup value at once, so what a script sets next stays.
void SpAnimationState_SettleMixOut(SpAnimationState* state, SpSkeleton* skeleton);
void SpAnimationState_ClearTrack(SpAnimationState* state, int trackIndex);
void SpAnimationState_ClearTracks(SpAnimationState* state);
SpTrackEntry* SpAnimationState_GetCurrent(const SpAnimationState* state, int trackIndex);

// ================================================================ [SECTION] bounds and clipping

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
