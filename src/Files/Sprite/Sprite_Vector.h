// Vector sprites (kind 3): the pre-triangulated shapes read from a sprite's
// payload, and their drawing into the vertex batch.
//
// Every count and offset of a payload is checked against the payload before
// anything is allocated or read; a mesh whose triangle indices reach past its
// own vertices is kept out of drawing with a message, and a payload that does
// not fit is refused whole (the sprite then draws nothing).
//
// Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CSprite;
class CTexture;

struct VectorFill
{
    int32_t type = 0;    // 1 solid, 2 gradient, 3 bitmap; 0 for a kind this runner keeps as empty
    uint32_t colour = 0; // solid: 0xAABBGGRR
    int32_t gradientKind = 0, word = -1, bitmapId = -1, itemIndex = -1;
    float matrix[6] = {1, 0, 0, 0, 1, 0};
    std::vector<uint32_t> stops; // position, colour pairs
    // A gradient's own picture, made on its first textured draw (-1: none yet).
    mutable int32_t textureId = -1;
    mutable CTexture* texture = nullptr;
    mutable bool textureTried = false;
};

struct VectorMesh
{
    uint32_t w = 0;
    int32_t fill = -1, line = -1;
    uint32_t counts[10] = {};
    std::vector<float> vertices, lineVertices, fillFringe, lineFringe;          // a0, a4, a7, a9 (x, y pairs)
    std::vector<uint32_t> vertexColours;                                        // a1
    std::vector<int16_t> pairs, triangles, lineTriangles, fillEdges, lineEdges; // a2, a3, a5, a6, a8
    bool drawable = true; // false when an index reaches past the mesh's vertices
};

struct VectorSubshape
{
    std::vector<VectorFill> fills;
    std::vector<uint32_t> lineColours;
    std::vector<VectorMesh> meshes;
};

struct VectorCacheHolder;
struct VectorShape
{
    float bounds[4] = {}; // left, right, top, bottom
    std::vector<VectorSubshape> subshapes;
    uint32_t plainVertexCount = 0, totalVertexCount = 0;
    bool needsTexture = false;
    // The shape's cached vertex buffers, one holder per colour (the tessellation record).
    std::vector<VectorCacheHolder*> cache;
    VectorShape() = default;
    VectorShape(const VectorShape&) = delete;
    VectorShape& operator=(const VectorShape&) = delete;
    VectorShape(VectorShape&&) = default;
    ~VectorShape();
};

// SWF (kind 1) payloads: items (shapes and bitmaps) placed by per-frame display
// lists, in twentieths of a pixel.
struct SwfItem
{
    int32_t type = 0; // 1 shape, 2 bitmap, 0 a kind kept as empty
    int32_t id = 0;
    VectorShape shape;
    int32_t entryIndex = -1; // bitmap: the sprite's frame entry holding the image (data version 8 on)
    int32_t imageKind = -1;  // bitmap: the embedded image's kind (before version 8)
    // An embedded image, decoded while reading (0xAABBGGRR texels; empty when it
    // could not be); its texture is made on first draw and freed with the set.
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
    mutable int32_t textureId = -1;
    mutable CTexture* texture = nullptr;
    mutable bool textureTried = false;
};

struct SwfObject
{
    int32_t present = 0, item = 0, depth = 0, clipDepth = 0;
    int32_t mul[4] = {256, 256, 256, 256}, add[4] = {}; // red, green, blue, alpha
    float bounds[4] = {};
    float matrix[6] = {1, 0, 0, 0, 1, 0}; // x' = m0 x + m1 y + m2, y' = m3 x + m4 y + m5
};

struct SwfFrame
{
    float bounds[4] = {};
    std::vector<SwfObject> objects;
};

struct VectorShapeSet
{
    bool swf = false;
    uint32_t version = 0;
    std::vector<SwfItem> items;
    std::vector<SwfFrame> swfFrames;
    float swfBounds[4] = {}; // left, right, top, bottom, in pixels
    std::vector<VectorShape> shapes;
    std::vector<int32_t> frameShapes; // shape index per frame
    int32_t maskWidth = 0, maskHeight = 0;
    std::vector<std::vector<uint8_t>> masks; // one bit per pixel, rows of (width + 7) / 8 bytes
    std::vector<std::string> refusals;       // embedded bitmaps that could not be decoded, and why
};

// Reads a kind-3 payload of the given vector version from data[0, size).
// Null with *error set when the payload does not fit.
VectorShapeSet* Vector_ReadShapes(const uint8_t* data, uint32_t size, uint32_t version, std::string* error);
void Vector_FreeShapes(VectorShapeSet* set);
// Reads a kind-1 (SWF) payload: the header with its data version, the items,
// the frame table and the masks. Null with *error set when it does not fit.
VectorShapeSet* Vector_ReadSWF(const uint8_t* data, uint32_t size, std::string* error);
// Decodes a bitmap item's embedded image of the given kind: 0 JPEG after the
// shared tables, 1 JPEG, 2 JPEG with a zlib-deflated alpha plane (second data), 3
// PNG, 4 GIF, 5 and 8 colour indices in rows padded to 4 bytes into the palette of
// the third data, 6, 7 and 9 raw 32-bit texels. False with *error set when the
// image is damaged, too small for its size or of an unknown kind.
bool VectorBitmap_Decode(int32_t kind, int32_t width, int32_t height, const uint8_t* data, uint32_t length,
                         const uint8_t* second, uint32_t secondLength, const uint8_t* third, uint32_t thirdLength,
                         const uint8_t* tables, uint32_t tableLength, std::vector<uint32_t>* pixels,
                         int32_t* outWidth, int32_t* outHeight, std::string* error);
// Plain and total vertex counts and the texture flag of a shape.
void VectorShape_CountVertices(VectorShape& shape);
// Decodes a run-length mask (top bit the value, low 7 bits the run length - 1)
// into width x height bits; runs stop at the end of the mask.
std::vector<uint8_t> Vector_DecodeMask(const uint8_t* runs, uint32_t length, int32_t width, int32_t height);

// The colour (0xAABBGGRR) of a gradient at position p (clamped to 0..255),
// blended between the stops around it.
uint32_t VectorGradient_Lookup(const VectorFill& gradient, int32_t p);
// The picture of a gradient: 256 x 1 for linear (kind 0), 64 x 64 for radial
// (kind 1), by distance from texel (31, 31); empty for other kinds.
std::vector<uint32_t> VectorGradient_Texels(const VectorFill& gradient, int32_t* width, int32_t* height);

// Draws a kind-3 frame (frame index wrapped) at (x, y), with the sprite's origin,
// the scales, the angle in degrees, the colour (0xBBGGRR) and alpha.
void Vector_DrawShapeFrame(const CSprite* sprite, int32_t frame, uint32_t colour, float xorigin,
                           float yorigin, float x, float y, float xscale, float yscale, float angle,
                           float alpha);
// Draws a kind-1 frame (frame index wrapped): its display list in order under
// the frame transform (twentieths of a pixel), clip layers through the stencil.
void Vector_DrawSWFFrame(const CSprite* sprite, int32_t frame, uint32_t colour, float xorigin, float yorigin,
                         float x, float y, float xscale, float yscale, float angle, float alpha);
// Tiles a kind-1 or kind-3 frame over the area (left, top, width, height) from the tile
// placed at (x, y): horizontally and/or vertically, whole tiles at angle 0.
void Vector_DrawShapeTiled(const CSprite* sprite, int32_t frame, bool tileX, bool tileY, uint32_t colour,
                           float x, float y, float xscale, float yscale, float areaLeft, float areaTop,
                           float areaWidth, float areaHeight, float alpha);

// The tessellation cache: vertex buffers of shapes that need no texture, kept
// least recently used first under a byte limit; each entry counts its vertex
// bytes plus 72. Entries used in the last 3 frames are never evicted.
struct VectorCacheStats
{
    int64_t limit, used, peak, entries;
    double pruneFraction;
    int64_t pruneAge; // frames before trimming starts
};
VectorCacheStats VectorCache_Stats();
// A limit below the bytes used evicts at once (entries too recent to free are
// detached from their shapes and freed when they age out).
void VectorCache_SetLimit(int64_t bytes);
void VectorCache_SetPruneFraction(double fraction);
void VectorCache_SetPruneAge(int64_t frames);
// Frames since the least recently used entry was used; -1 when empty.
int64_t VectorCache_GetOldestAge();
// Once per frame from the frame loop with its frame counter: keeps the bytes used
// under the limit and, after the warm-up, trims old entries by the prune fraction.
void VectorCache_FrameStep(int64_t frameCounter);
// Frees every entry and restores the defaults (game end).
void VectorCache_Reset();
// Anti-aliasing switches and levels of the vector draws.
struct VectorDrawSettings
{
    bool swfAA = false, svgAA = false;
    float swfLevel = 1.0f, svgLevel = 1.0f;
};
VectorDrawSettings& Vector_DrawSettings();
