// CSprite: one image resource of the game, an ordered list of animation frames that
// share a size, an origin, a bounding box, collision masks and a playback rate.
//
// Frames of an archive sprite are texture-page entries read in place from the
// archive (they stay valid while the archive is loaded); sprites made at run time
// hold their own frame bitmaps and textures. The sprite table (Sprite_Main) owns
// every sprite and every sprite's name text.
//
// Bounding box: left, top, right, bottom in sprite pixels, inclusive (a 32 x 32
// image in full mode is (0, 0, 31, 31)). Collision masks: one bit per pixel of the
// bounding box, rows top to bottom of (right - left + 1 + 7) / 8 bytes, the leftmost
// pixel in bit 7; a set bit is solid. A mask remembers the box it was laid out for
// (SpriteMask), and a pixel outside that layout reads as clear, so a box that
// changed without a rebuild never reads past the mask's bytes.
//
// The precise tests (Collide*) sample a sprite's frame mask with an instance's
// position, scales and angle: the normal forms at pixel centres, the "Compat"
// forms on integer grids. A missing mask counts as solid.
//
// Kinds: 0 bitmap, 1 SWF vector, 2 skeleton, 3 vector. Kinds 1 to 3 keep their
// headers and frame entries (skeleton atlas pages, vector fills); their payloads
// are not read.
//
// Main thread only.
#pragma once
#include <cstdint>

class CBitmap32;
class IBitmap;
class TBitmap;
class NineSlice;
class CScriptObject;
class CSkeletonSprite;
struct VectorShapeSet;
// Frees a game instance's skeleton state (its CSkeletonInstance); null is ignored.
void Skeleton_ReleaseInstanceState(void* state);
// The collision of an instance whose mask is a skeleton sprite with the skeleton or
// precise kind, through its bounding-box attachments (Sprite_SkeletonBounds.cpp):
// null when the skeleton tests do not apply, else the instance's skeleton state.
class CInstance;
struct Matrix4;
class CSprite;
void* Skeleton_CollisionState(CInstance* inst, const CSprite* sp);
// The state's turned bounds as a room box; false (out untouched) without polygons.
bool Skeleton_InstanceBox(CInstance* inst, const CSprite* sp, float (&out)[4]);
bool Skeleton_CollidePoint(void* state, CInstance* inst, float x, float y);
bool Skeleton_CollideLine(void* state, CInstance* inst, float x1, float y1, float x2, float y2);
bool Skeleton_CollideRectangle(void* state, CInstance* inst, float x1, float y1, float x2, float y2);
bool Skeleton_CollideEllipse(void* state, CInstance* inst, float x1, float y1, float x2, float y2);
bool Skeleton_CollideInstances(void* a, CInstance* ia, void* b, CInstance* ib);
bool Skeleton_CollideSprite(void* state, CInstance* inst, const CSprite* sprite, const float (&box)[4], int32_t frame,
                            CInstance* other);
class SpriteGCProxy;
class CInstance;
struct TPageEntry;

enum SpriteKind : int32_t
{
    SPRITE_KIND_BITMAP = 0,
    SPRITE_KIND_SWF = 1,
    SPRITE_KIND_SKELETON = 2,
    SPRITE_KIND_VECTOR = 3,
};

// Collision kinds ("use_mask" is precise, "rotated_bounds" the rotated rectangle).
enum SpriteCollisionKind : int32_t
{
    SPRITE_COLLISION_RECTANGLE = 0,
    SPRITE_COLLISION_PRECISE = 1,
    SPRITE_COLLISION_ROTATED_RECTANGLE = 2,
    SPRITE_COLLISION_SKELETON = 3,
};

enum SpriteBBoxMode : int32_t
{
    SPRITE_BBOX_AUTOMATIC = 0,
    SPRITE_BBOX_FULL = 1,
    SPRITE_BBOX_MANUAL = 2,
};

// The shape of generated masks.
enum MaskShapeKind : int32_t
{
    MASK_SHAPE_PRECISE = 0,
    MASK_SHAPE_RECTANGLE = 1,
    MASK_SHAPE_ELLIPSE = 2,
    MASK_SHAPE_DIAMOND = 3,
};

// Frames of skeleton sprites: the largest i32.
constexpr int32_t SPRITE_SKELETON_FRAMES = 2147483647;

// A generated mask: its byte size and bits (owned by the sprite).
struct SpriteMaskRecord
{
    int32_t size = 0;
    uint8_t* bits = nullptr;
};

// A frame's mask as the precise tests read it: the bits, their byte count and the
// box (integer left, top, right, bottom) the rows were laid out for. bits null:
// no mask (solid).
struct SpriteMask
{
    const uint8_t* bits = nullptr;
    int32_t size = 0;
    int32_t left = 0, top = 0, right = -1, bottom = -1;
};

// What a frame draws from: its page entry, else its device texture id. Neither
// (entry null, id -1): nothing to draw.
struct SpriteFrameTexture
{
    const TPageEntry* entry = nullptr;
    int32_t id = -1;
    bool Exists() const { return entry || id >= 0; }
};

// A nine-slice's settings as the mask lookup reads them (guides left, top, right,
// bottom; tile modes of the slices left, top, right, bottom, centre: 0 stretch,
// 1 repeat, 2 mirror, 3 blank, 4 hidden).
struct SpriteNineSliceView
{
    bool enabled = false;
    int32_t guides[4] = {0, 0, 0, 0};
    int32_t tileModes[5] = {0, 0, 0, 0, 0};
};
// False (and *out disabled) for null.
bool Sprite_NineSliceView(const NineSlice* ns, SpriteNineSliceView* out);

class CSprite
{
  public:
    CSprite();
    virtual ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    // ---- record (Sprite_Class) ----
    // Frees everything the sprite owns and restores the defaults; keeps the archive
    // mask data and count, culling radius, source format, playback speed and type,
    // the from-archive and separate-masks flags.
    void Clear();
    // Fills the sprite from its SPRT record. archive/archiveSize: the whole archive,
    // against which every offset and count is checked; false (with a message in
    // *error when given) for a record that does not fit.
    // Reads a kind-3 payload; false (with a console line) when it is damaged.
    bool LoadVectorShapes(const uint8_t* payload, uint32_t size, uint32_t version);
    // origin: null for an archive sprite (its header keeps box and origin); a
    // sprite made at run time gets the frame table's box and this origin.
    bool LoadSWFData(const uint8_t* payload, uint32_t size, const int32_t* origin = nullptr);
    // A ".vxs" file (an SWF payload) from the save area, else the bundle: kind 1.
    bool LoadVectorFile(const char* path, int32_t xOrigin, int32_t yOrigin);
    // Takes the collision masks of a vector payload that was read.
    void AdoptVectorMasks(const VectorShapeSet* set);
    bool LoadFromChunk(const uint8_t* record, const uint8_t* archive, uint32_t archiveSize,
                       const char** error = nullptr);
    // Attaches ns (null: none) in place of the sprite's settings, the record's
    // block included; the sprite roots what it holds (NineSlice::spriteHolders).
    void SetNineSlice(NineSlice* ns);
    // Lets go of the sprite's own sequence (un-rooted, or deleted without the collector).
    void ReleaseSequence();
    // The sprite's NineSlice object, made from the record's block the first time
    // it is asked for; null when the sprite has neither.
    NineSlice* GetNineSlice();
    // The nine-slice settings the sprite collides and sizes with: its NineSlice
    // object's, else its record's block; false (out disabled) when it has neither.
    bool GetNineSliceView(SpriteNineSliceView* out) const;
    // Only in manual mode; a changed box rebuilds the generated masks.
    void SetBoundingBox(const float (&rect)[4]);
    // The frame (modulo the frame count, -1 is the last) to draw; nothing for vector
    // kinds, sprites without frames and skeleton pages past the last.
    SpriteFrameTexture GetFrameTexture(int32_t frame) const;
    // The rectangle (left, top, right, bottom) the frame's pixels occupy.
    void GetFrameBounds(float (&out)[4], int32_t frame) const;
    // A new TBitmap of a bitmap sprite's own frame pixels, or null.
    TBitmap* GetFrameBitmap(int32_t frame) const;
    void CreateFrameTextures(bool compressed, bool flag2);
    void BuildFrameEntries();
    void FreeFrameTextures();

    // ---- images from files, memory, surfaces and other sprites (Sprite_Images) ----
    // Each keeps the sprite's index and name. transparent: key the background out
    // (the bottom-left pixel's colour); raw: keep the image's own alpha instead.
    // An image file ("data:" URI, or a name in the save area, then the bundle).
    bool LoadFromFile(const char* name, int32_t frames, int32_t collisionKind, bool transparent, bool smooth,
                      int32_t xOrigin, int32_t yOrigin, bool raw);
    // PNG, GIF or JPEG bytes, chosen by their signature.
    bool LoadFromMemory(const uint8_t* data, int32_t size, int32_t frames, int32_t collisionKind, bool transparent,
                        bool smooth, int32_t xOrigin, int32_t yOrigin, bool raw);
    // width x height RGBA pixels cut into frames side by side.
    bool LoadFromPixels(const uint8_t* pixels, int32_t width, int32_t height, int32_t frames, int32_t collisionKind,
                        bool transparent, bool smooth, int32_t xOrigin, int32_t yOrigin, bool raw);
    void CreateFromBitmap(IBitmap* bitmap, int32_t collisionKind, bool transparent, bool smooth, bool preload,
                          int32_t xOrigin, int32_t yOrigin, bool raw);
    void AddFrameFromBitmap(IBitmap* bitmap, bool transparent, bool smooth, bool raw);
    // Appends other's frames (refused with a script error for archive sprites).
    void Merge(CSprite* other);
    // Refused with a script error when either sprite draws from archive pages.
    void SetAlphaFromSprite(CSprite* other);
    // Bitmap sprites only; any other kind leaves this sprite as it is.
    void CopyFrom(CSprite* other);

    // ---- bounding boxes and masks (Sprite_Mask) ----
    void SetBoundingBoxMode(int32_t mode);
    void ComputeBoundingBox();
    void ComputeCullingRadius();
    void RebuildMasks();
    // Frees the generated masks (when built).
    void FreeMasks();
    // rect ordered (left <= right, top <= bottom); tolerance = alpha byte x 2^24.
    void SetCollisionMask(bool separate, int32_t mode, const float (&rect)[4], int32_t shape, uint32_t tolerance);
    void BuildMaskShape(const SpriteMaskRecord* merge, SpriteMaskRecord* target, const CBitmap32* bitmap,
                        int32_t shape, uint32_t tolerance) const;
    // The frame's mask bits, or null.
    const uint8_t* GetMaskData(int32_t frame) const;
    // The same with its size and layout.
    SpriteMask GetMask(int32_t frame) const;
    bool GenerateFrameBitmaps();
    // Left, top, right, bottom relative to the instance position.
    void GetScaledBoundingBox(float xscale, float yscale, float (&out)[4]) const;

    // ---- precise tests (Sprite_Collide) ----
    // box: the instance's world bounding box (left, top, right, bottom).
    // The bit at local (lx, ly) of mask, through the nine-slice when one is enabled.
    bool MaskPixel(const SpriteMask& mask, bool floorFlag, float lx, float ly, float sx, float sy) const;
    bool CollidePoint(int32_t frame, const float (&box)[4], int32_t x, int32_t y, float sx, float sy, float angle,
                      float px, float py) const;
    bool CollidePointCompat(int32_t frame, const float (&box)[4], int32_t x, int32_t y, int32_t px, int32_t py,
                            float sx, float sy, float angle) const;
    bool CollideRectangle(int32_t frame, const float (&box)[4], const float (&rect)[4], float x, float y, float sx,
                          float sy, float angle) const;
    bool CollideRectangleCompat(int32_t frame, const float (&box)[4], int32_t x, int32_t y,
                                const float (&rect)[4], float sx, float sy, float angle) const;
    bool CollideEllipse(int32_t frame, const float (&box)[4], int32_t x, int32_t y, const float (&rect)[4],
                        float sx, float sy, float angle) const;
    bool CollideLine(int32_t frame, const float (&box)[4], float x, float y, float sx, float sy, float angle,
                     float x1, float y1, float x2, float y2) const;
    bool CollideLineCompat(int32_t frame, const float (&box)[4], int32_t x, int32_t y, int32_t x1, int32_t y1,
                           int32_t x2, int32_t y2, float sx, float sy, float angle) const;
    // This sprite is A.
    bool CollideSprite(int32_t frameA, const float (&boxA)[4], const CSprite* b, int32_t frameB,
                       const float (&boxB)[4], float xA, float yA, float sxA, float syA, float angleA, float xB,
                       float yB, float sxB, float syB, float angleB) const;
    bool CollideSpriteCompat(int32_t frameA, const float (&boxA)[4], const CSprite* b, int32_t frameB,
                             const float (&boxB)[4], float xA, float yA, float sxA, float syA, float angleA,
                             float xB, float yB, float sxB, float syB, float angleB) const;

    // Maps (lx, ly), local to the stretched image, back to source pixels through the
    // nine-slice view ns; false when the point lies in a slice that never collides
    // (hidden, or blank beyond its first tile).
    bool MapNineSlice(const SpriteNineSliceView& ns, float* lx, float* ly, float sx, float sy) const;

    // ---- drawing (Sprite_Draw) ----
    // image index: a real frame (floor, then modulo the frame count); angles in
    // degrees; colours 0xBBGGRR. Nothing drawn for sprites without frames, for a
    // negative index on a sprite timed by a sequence, and for culled sprites.
    void Draw(uint32_t colour, float imageIndex, float x, float y, float xscale, float yscale, float angle,
              float alpha);
    // Draw at scale 1 and angle 0 with the corners put through m on the CPU,
    // leaving the world matrix (and the batch) alone; placed is where that puts
    // them (m x the world matrix), for the culling test. False, drawing nothing,
    // for what only Draw under such a world matrix draws: vector and skeleton
    // sprites, nine-slices, frames held as whole textures.
    bool DrawTransformed(uint32_t colour, float imageIndex, float x, float y, float alpha, const Matrix4& m,
                         const Matrix4& placed);
    // At the sprite's size, the draw colour and alpha (nine-slices white).
    void DrawSimple(float imageIndex, float x, float y);
    void DrawForInstance(CInstance* inst);
    void DrawForInstanceSimple(CInstance* inst);
    // A skeleton sprite's draw for a game instance: its own skeleton state, posed at
    // image_index (its events run), then drawn.
    void DrawSkeletonForInstance(CInstance* inst, uint32_t colour, float xs, float ys, float angle, float alpha);
    // Corners top-left, top-right, bottom-right, bottom-left.
    void DrawPos(uint32_t colour, float imageIndex, float x1, float y1, float x2, float y2, float x3, float y3,
                 float x4, float y4, float alpha);
    void DrawStretched(uint32_t colour, float imageIndex, float x, float y, float w, float h, float alpha);
    void DrawPart(uint32_t colour, float imageIndex, float left, float top, float width, float height, float x,
                  float y, float xscale, float yscale, float alpha);
    // Corner colours top-left, top-right, bottom-right, bottom-left.
    void DrawGeneral(const uint32_t (&colours)[4], float imageIndex, float left, float top, float width, float height,
                     float x, float y, float xscale, float yscale, float angle, float alpha);
    void DrawTiled(bool tileX, bool tileY, uint32_t colour, float imageIndex, float x, float y, float xscale,
                   float yscale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha);
    void DrawNineSlice(NineSlice* ns, uint32_t colour, int32_t frame, bool ignoreOrigin, float x, float y, float dw,
                       float dh, float angle, float alpha);

    // ---- fields, in the record's order ----
    int32_t m_generatedMaskCount = 0;
    SpriteMaskRecord* m_generatedMasks = nullptr;
    int32_t m_bitmapCount = 0;
    CBitmap32** m_frameBitmaps = nullptr;
    int32_t m_textureIdCount = 0;
    int32_t* m_frameTextureIds = nullptr;
    const TPageEntry** m_frameEntries = nullptr;
    CSkeletonSprite* m_skeleton = nullptr;
    const uint8_t* m_archiveMaskData = nullptr;
    const char* m_name = nullptr;
    void* m_swfItems = nullptr;
    void* m_swfFrames = nullptr;
    void* m_vectorShapes = nullptr;
    int32_t m_vectorShapeCount = 0;
    int32_t* m_vectorFrameShapes = nullptr;
    CScriptObject* m_sequence = nullptr; // its own sequence (Sprite_Sequence.h), owned
    NineSlice* m_nineSlice = nullptr;
    SpriteGCProxy* m_gcProxy = nullptr;
    int32_t m_swfItemCount = 0;
    int32_t m_bboxMode = SPRITE_BBOX_AUTOMATIC;
    float m_bbox[4] = {0, 0, 0, 0}; // left, top, right, bottom
    int32_t m_numFrames = 0;        // "num_subimages"
    int32_t m_width = 1, m_height = 1;
    int32_t m_xOrigin = 0, m_yOrigin = 0; // "xoffset", "yoffset"
    int32_t m_cullRadius = 0;
    int32_t m_sourceTextureFormat = 0;
    int32_t m_ownedEntryCount = 0;
    int32_t m_index = 0;
    int32_t m_archiveMaskCount = 0;
    float m_playbackSpeed = 30.0f;
    int32_t m_playbackSpeedType = 0; // 0 frames per second, 1 frames per game frame
    SpriteKind m_kind = SPRITE_KIND_BITMAP;
    uint8_t m_fromArchive = 0;
    int32_t m_collisionKind = SPRITE_COLLISION_PRECISE;
    uint8_t m_masksBuilt = 0;
    uint8_t m_transparent = 1;
    uint8_t m_smooth = 0;
    uint8_t m_preload = 1;
    uint8_t m_separateMasks = 1;
    uint8_t m_ownsEntries = 0;

    // ---- what this runner adds ----
    // Length of m_frameEntries (frames, skeleton pages or vector fills).
    int32_t m_frameEntryCount = 0;
    // The box the archive masks and the generated masks were laid out for.
    int32_t m_archiveMaskBox[4] = {0, 0, -1, -1};
    int32_t m_generatedMaskBox[4] = {0, 0, -1, -1};
    // The record's nine-slice block (40 bytes in the archive), null when none.
    const uint8_t* m_archiveNineSlice = nullptr;
};

// A new bitmap with the pixels of an archive frame read from its page, or null.
CBitmap32* GenerateBitmapDataForFrame(CSprite* sprite, int32_t frame);

// Wraps a into [0, b); a itself when b is not positive or not a number.
float Math_WrapFloat(float a, float b);
