// NineSlice: a sprite's nine-slice settings as a collected script object (object
// kind 20, native class "NineSlice" over the shared prototype
// "NineSlicePrototype"). Four guides cut a frame into three columns and rows;
// the corners keep their size, the four edges and the centre stretch or tile by
// their tile modes. Scripts see six properties: left, top, right, bottom,
// enabled and tilemode (an array of five modes, or one mode by index).
//
// The object also carries the triangle mesh the tiled drawing builds
// (Sprite_Draw.cpp); the mesh is keyed by the drawn size, sprite and frame it was
// built for, and `changed` (set by every guide or tile-mode write) forces a
// rebuild. Both mesh arrays are owned and grow together (capacity doubles from 1).
//
// Main thread only.
#pragma once
#include "Files/Code/Code_Object.h"

#include <cstdint>

inline constexpr int32_t OBJK_NineSlice = 20;

enum NineSliceTileMode : int32_t
{
    NINESLICE_STRETCH = 0,
    NINESLICE_REPEAT = 1,
    NINESLICE_MIRROR = 2,
    NINESLICE_BLANK = 3,  // the first tile only, the rest left empty
    NINESLICE_HIDDEN = 4, // neither drawn nor colliding
};

// Slices in tile-mode order; the corners always stretch.
enum NineSliceSlice : int32_t
{
    NINESLICE_LEFT = 0,
    NINESLICE_TOP = 1,
    NINESLICE_RIGHT = 2,
    NINESLICE_BOTTOM = 3,
    NINESLICE_CENTRE = 4,
    NINESLICE_SLICES = 5,
};

class NineSlice : public CScriptObject
{
  public:
    NineSlice();
    ~NineSlice() override;
    void Free(int32_t mode) override;
    void FreeOnWorker(int32_t mode, GCWorkerLists* lists) override;

    // Whether any slice tiles (the drawing then goes through the mesh).
    bool AnyTiled() const;
    // Room for n more vertices in the mesh; false when memory ran out.
    bool ReserveVertices(int32_t n);
    void FreeMesh();

    int32_t left = 0, top = 0, right = 0, bottom = 0;
    uint8_t enabled = 0;
    int32_t tileMode[NINESLICE_SLICES] = {};
    uint8_t changed = 1;
    // Sprites that hold the object (CSprite::SetNineSlice): a collector root
    // while any does, so one object shared by several sprites stays alive until
    // the last lets it go.
    int32_t spriteHolders = 0;

    // The mesh cache: what it was built for, then its triangles (positions
    // relative to the drawn top-left corner, texture coordinates on the page).
    float meshWidth = 0, meshHeight = 0;
    int32_t meshSprite = -1, meshFrame = -1;
    float meshOriginX = 0, meshOriginY = 0;
    int32_t vertexCount = 0, vertexCapacity = 0;
    float* positions = nullptr; // 2 per vertex, owned
    float* texcoords = nullptr; // 2 per vertex, owned
};

// The prototype is a root of the running game; a new game makes its own.
void NineSlice_ResetPrototype();

struct CTexturePage;

// One frame to draw as a nine-slice: its page, its source rectangle on the page
// (x, y, w, h), where that image sits in the frame (tx, ty, tw, th: the trimmed
// region), the frame's size and its origin.
struct NineSliceFrame
{
    CTexturePage* page;
    float sx, sy, sw, sh;
    float tx, ty, tw, th;
    float width, height;
    float originX, originY;
};

// The column edges of one axis (the same rule gives the rows): source edges in
// frame pixels and drawn edges from the drawn top-left, signed by the drawn
// size (a negative size mirrors). Guides that cover the whole frame leave no
// middle.
struct NineSliceEdges
{
    float source[4];
    float drawn[4];
};
NineSliceEdges NineSlice_Edges(int32_t first, int32_t last, float frameSize, float trimStart, float trimSize,
                               float drawnSize);

// The frame at drawn size (dw, dh) at (x, y), turned by angle degrees about the
// drawn origin (the frame's origin scaled to the drawn size; (0, 0) with
// ignoreOrigin). All slices stretching: nine quads straight into the batch;
// otherwise the cached mesh, rebuilt first when it was built for another size,
// sprite or frame or the settings changed. Nothing without a page.
void NineSlice_Draw(NineSlice* ns, const NineSliceFrame& frame, int32_t sprite, int32_t frameIndex, uint32_t colour,
                    bool ignoreOrigin, float x, float y, float dw, float dh, float angle, float alpha);
void NineSlice_BuildMesh(NineSlice* ns, const NineSliceFrame& frame, int32_t sprite, int32_t frameIndex, float dw,
                         float dh);
void NineSlice_DrawMesh(NineSlice* ns, const NineSliceFrame& frame, uint32_t colour, bool ignoreOrigin, float x,
                        float y, float angle, float alpha);
