// The NineSlice object and its six script properties (see the header).
#include "Files/Sprite/NineSlice.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Text.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// One pointer serves all NineSlice objects: the constructor passes its address to
// SetupNativeClass, and NineSlice_ResetPrototype sets it back to null.
CScriptObject* s_prototype = nullptr;

// Checks the object kind before the downcast, since a script can reach these routines with some
// other self. A null or foreign self gives null, and the property routines then return without
// touching the result or the object.
NineSlice* Self(CScriptObject* self)
{
    return self && self->m_objectKind == OBJK_NineSlice ? static_cast<NineSlice*>(self) : nullptr;
}

// The index a property routine was handed; ARRAY_INDEX_NONE when none.
int32_t IndexArg(int32_t argc, RValue** args, int32_t at)
{
    // The bound lets `at` equal argc, because the index slot is not counted in argc: a setter with
    // argc 1 has its value in args[0] and looks for the index in args[1]. The caller must
    // therefore provide that slot, null or not. A value of another kind than int64 counts as no
    // index.
    if (at >= argc + 1 || !args[at] || RValue_Kind(*args[at]) != RVK_Int64) return ARRAY_INDEX_NONE;
    return (int32_t)args[at]->v64;
}

void SetReal(RValue* r, double d)
{
    // The old value is released first, because overwriting a counted value would lose its
    // reference.
    if (RValue_IsCounted(*r)) RValue_Free(r);
    *r = RValue_Real(d);
}

// The four guides share their routines through the member they address.
template <int32_t NineSlice::*Guide> void GetGuide(CScriptObject* self, CScriptObject*, RValue* r, int32_t argc, RValue** args)
{
    NineSlice* ns = Self(self);
    if (!ns) return;
    if (IndexArg(argc, args, 0) != ARRAY_INDEX_NONE)
    {
        VM_Error("trying to index a property which is not an array");
        return;
    }
    SetReal(r, ns->*Guide);
}

template <int32_t NineSlice::*Guide> void SetGuide(CScriptObject* self, CScriptObject*, RValue*, int32_t argc, RValue** args)
{
    // Guides are stored as given, even negative or larger than the frame; NineSlice_Edges clamps
    // them when they are used. Writing the same value again still sets `changed`, which costs one
    // mesh rebuild at the next tiled draw.
    NineSlice* ns = Self(self);
    if (!ns || argc < 1) return;
    if (IndexArg(argc, args, 1) != ARRAY_INDEX_NONE)
    {
        VM_Error("trying to index a property which is not an array");
        return;
    }
    ns->*Guide = RValue_ToInt32(args[0]);
    ns->changed = 1;
}

void GetEnabled(CScriptObject* self, CScriptObject*, RValue* r, int32_t argc, RValue** args)
{
    NineSlice* ns = Self(self);
    if (!ns) return;
    if (IndexArg(argc, args, 0) != ARRAY_INDEX_NONE)
    {
        VM_Error("trying to index a property which is not an array");
        return;
    }
    SetReal(r, ns->enabled ? 1.0 : 0.0);
}

// Enabling draws with the same mesh: the changed flag stays as it was.
void SetEnabled(CScriptObject* self, CScriptObject*, RValue*, int32_t argc, RValue** args)
{
    NineSlice* ns = Self(self);
    if (!ns || argc < 1) return;
    if (IndexArg(argc, args, 1) != ARRAY_INDEX_NONE)
    {
        VM_Error("trying to index a property which is not an array");
        return;
    }
    // NineSlice_Draw does not read this flag, so whoever calls it has to test `enabled` first.
    ns->enabled = RValue_ToBool(args[0]) ? 1 : 0;
}

void GetTileMode(CScriptObject* self, CScriptObject*, RValue* r, int32_t argc, RValue** args)
{
    NineSlice* ns = Self(self);
    if (!ns) return;
    const int32_t index = IndexArg(argc, args, 0);
    if (index == ARRAY_INDEX_NONE)
    {
        // A fresh array each time: changing it changes nothing here.
        RefArray* a = RefArray_Create();
        if (!a) return;
        // The result takes the array before the reserve below. If that reserve fails, the result
        // still holds the array, but its length has not been set here.
        if (RValue_IsCounted(*r)) RValue_Free(r);
        r->flags = 0;
        r->kind = RVK_Array;
        r->pArr = a;
        if (!RefArray_Reserve(a, NINESLICE_SLICES)) return;
        for (int32_t i = 0; i < NINESLICE_SLICES; ++i)
            *RefArray_GetItem(a, i) = RValue_Real(ns->tileMode[i]);
        a->length = NINESLICE_SLICES;
        return;
    }
    // The unsigned compare also rejects negative indices: -2 becomes 4294967294, far above 5.
    if ((uint32_t)index >= (uint32_t)NINESLICE_SLICES)
    {
        VM_Error("trying to access index %d from an array with %d elements", index, (int)NINESLICE_SLICES);
        return;
    }
    SetReal(r, ns->tileMode[index]);
}

void SetTileMode(CScriptObject* self, CScriptObject*, RValue*, int32_t argc, RValue** args)
{
    NineSlice* ns = Self(self);
    if (!ns || argc < 1) return;
    const int32_t index = IndexArg(argc, args, 1);
    if (index != ARRAY_INDEX_NONE)
    {
        if ((uint32_t)index >= (uint32_t)NINESLICE_SLICES)
        {
            VM_Error("trying to access index %d from an array with %d elements", index, (int)NINESLICE_SLICES);
            return;
        }
        // One mode by index is stored as given; the drawing tiles a mode it does
        // not know as repeat.
        ns->tileMode[index] = RValue_ToInt32(args[0]);
        ns->changed = 1;
        return;
    }
    if (RValue_Kind(*args[0]) != RVK_Array) return;
    RefArray* a = args[0]->pArr;
    // Longer arrays are accepted and only their first five entries are read. A shorter one is
    // refused whole, so modes are never partly replaced.
    if (RefArray_GetLength(a) < NINESLICE_SLICES)
    {
        VM_Error("Array passed to tilemode property is too small - should have %d elements", (int)NINESLICE_SLICES);
        return;
    }
    if (!a->items)
    {
        VM_Error("Invalid array passed to tilemode property");
        return;
    }
    // Converted first: a conversion error leaves the object unchanged.
    int32_t modes[NINESLICE_SLICES];
    for (int32_t i = 0; i < NINESLICE_SLICES; ++i)
        modes[i] = RValue_ToInt32(RefArray_GetItem(a, i));
    for (int32_t i = 0; i < NINESLICE_SLICES; ++i)
    {
        // Unlike the write by index, the array form replaces modes outside 0 to 4 with stretch.
        // The unsigned compare catches negatives too, as -1 turns into 4294967295.
        if ((uint32_t)modes[i] > (uint32_t)NINESLICE_HIDDEN)
        {
            g_ConsoleOutput.Output(
                "Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n", modes[i]);
            modes[i] = NINESLICE_STRETCH;
        }
        ns->tileMode[i] = modes[i];
        ns->changed = 1;
    }
}

// Each guide row instantiates the shared templates with its own member pointer, so a further guide
// would need a field and a row here but no new routine. The constructor takes the row count from
// the array's size.
const NativePropertyEntry kProperties[] = {
    {"left", GetGuide<&NineSlice::left>, SetGuide<&NineSlice::left>},
    {"top", GetGuide<&NineSlice::top>, SetGuide<&NineSlice::top>},
    {"right", GetGuide<&NineSlice::right>, SetGuide<&NineSlice::right>},
    {"bottom", GetGuide<&NineSlice::bottom>, SetGuide<&NineSlice::bottom>},
    {"enabled", GetEnabled, SetEnabled},
    {"tilemode", GetTileMode, SetTileMode},
};
} // namespace

NineSlice::NineSlice() : CScriptObject(0, RVK_Unset)
{
    GC_RegisterObject(this);
    m_objectKind = OBJK_NineSlice;
    // Setting up the class may allocate (the prototype, its properties), and a
    // collection then must not take the object that is being made.
    GCTempRoot held(this);
    SetupNativeClass(&s_prototype, "NineSlice", "NineSlicePrototype", kProperties,
                     (int32_t)(sizeof kProperties / sizeof kProperties[0]));
}

NineSlice::~NineSlice()
{
    FreeMesh();
}

// The object deletes itself, and the destructor releases the mesh arrays. Nothing may use the
// object after this call.
void NineSlice::Free(int32_t mode)
{
    ClearWeakRefs();
    FreeMembers(mode, nullptr);
    delete this;
}

void NineSlice::FreeOnWorker(int32_t mode, GCWorkerLists* lists)
{
    FreeMembers(mode, lists);
    // With worker lists the deletion is handed to GCWorker_DeleteLater; without them the object is
    // gone when this returns.
    if (lists)
        GCWorker_DeleteLater(lists, this);
    else
        delete this;
}

// Blank and hidden count as tiled although they repeat nothing, because the direct path in
// NineSlice_Draw can only stretch. One such slice sends the whole drawing, stretched corners
// included, through the mesh.
bool NineSlice::AnyTiled() const
{
    for (int32_t m : tileMode)
        if (m != NINESLICE_STRETCH) return true;
    return false;
}

bool NineSlice::ReserveVertices(int32_t n)
{
    if (n <= 0 || vertexCount + n <= vertexCapacity) return true;
    int64_t capacity = vertexCapacity > 0 ? vertexCapacity : 1;
    // Doubling keeps the number of reallocations low while quads are appended one by one. From an
    // empty mesh, 6 vertices give 1, 2, 4, 8; the next 6 need 12 and give 16. The 64-bit type
    // keeps the doubling from overflowing before the limit is tested.
    while (capacity < (int64_t)vertexCount + n)
        capacity *= 2;
    if (capacity > 0x7FFFFFF) return false;
    auto* p = (float*)MemMgr_ReAlloc(positions, (size_t)capacity * 2 * sizeof(float));
    if (!p) return false;
    // Stored at once, because the reallocation may have moved the block and the old pointer is
    // then dead. If the second array fails to grow, vertexCapacity keeps its old value, which
    // still holds for both arrays, and a later call can try again.
    positions = p;
    auto* t = (float*)MemMgr_ReAlloc(texcoords, (size_t)capacity * 2 * sizeof(float));
    if (!t) return false;
    texcoords = t;
    vertexCapacity = (int32_t)capacity;
    return true;
}

// Leaves the cache key and `changed` alone. A caller that goes on drawing the object must set
// `changed`, or a matching key would skip the rebuild and the empty mesh would draw nothing.
void NineSlice::FreeMesh()
{
    MemMgr_Free(positions);
    MemMgr_Free(texcoords);
    positions = texcoords = nullptr;
    vertexCount = vertexCapacity = 0;
}

void NineSlice_ResetPrototype()
{
    s_prototype = nullptr;
}

// =============================================================================
// [SECTION] drawing
// =============================================================================

namespace
{
// The batch memory is written directly as this struct. Its size is 12 + 4 + 8 = 24 bytes and has
// to match the 24 passed to GR_Batch_Alloc.
struct V24
{
    float x, y, z;
    uint32_t colour;
    float u, v;
};

// A mesh larger than this (a one-pixel cell tiled over a huge size) is not
// built further: the cells that would pass it are left out.
constexpr int64_t kMaxMeshVertices = 1 << 21;

// Replaces the top byte of the colour with alpha and keeps the lower three. Alpha 0.5 gives 127.5,
// truncated to 127 (0x7F). The test is written as !(a > 0) so that a NaN also ends as 0 instead of
// reaching the integer cast.
uint32_t VertexColour(uint32_t colour, float alpha)
{
    float a = std::trunc(alpha * 255.0f);
    const uint32_t byte = !(a > 0.0f) ? 0u : a > 255.0f ? 255u : (uint32_t)a;
    return (colour & 0xFFFFFFu) | byte << 24;
}

// Turns a frame pixel into a page coordinate: relative to the trimmed region, scaled to the page
// rectangle, then normalised. With tx 4, tw 20, sx 100 and sw 10, frame pixel 14 lands on page
// pixel 100 + 10 * 0.5 = 105. A zero tw would divide by zero, so the ratio falls back to 1.
float U(const NineSliceFrame& f, float x)
{
    const float ratio = f.tw != 0 ? f.sw / f.tw : 1.0f;
    return (f.sx + (x - f.tx) * ratio) * f.page->texelWidth;
}

float V(const NineSliceFrame& f, float y)
{
    const float ratio = f.th != 0 ? f.sh / f.th : 1.0f;
    return (f.sy + (y - f.ty) * ratio) * f.page->texelHeight;
}

// The origin scales with the drawn size and takes its sign, matching the signed drawn edges.
// Origin 16 in a frame 64 wide, drawn at -128, gives -32. A frame without width or height has no
// scale, so the origin is zero.
void DrawnOrigin(const NineSliceFrame& f, bool ignoreOrigin, float dw, float dh, float* ox, float* oy)
{
    if (ignoreOrigin || f.width == 0 || f.height == 0)
    {
        *ox = *oy = 0;
        return;
    }
    *ox = (dw < 0 ? -1.0f : 1.0f) * f.originX * std::fabs(dw) / f.width;
    *oy = (dh < 0 ? -1.0f : 1.0f) * f.originY * std::fabs(dh) / f.height;
}

// Places a point of the drawing (relative to the drawn top-left) in the room.
struct Placement
{
    float x, y, ox, oy, c, s;
    bool turned;
    Placement(float x_, float y_, float ox_, float oy_, float angle) : x(x_), y(y_), ox(ox_), oy(oy_)
    {
        turned = angle != 0;
        const float a = angle * 0.017453292f;
        c = std::cos(a);
        s = std::sin(a);
    }
    void At(float px, float py, float* outX, float* outY) const
    {
        // Subtracting the origin first makes it the pivot: the origin itself lands exactly on (x,
        // y) at any angle. An unturned drawing skips the trigonometry. At 90 degrees the offset
        // (10, 0) becomes (0, -10).
        px -= ox;
        py -= oy;
        if (!turned)
        {
            *outX = x + px;
            *outY = y + py;
            return;
        }
        // The row-vector rotation about z (as Matrix4::RotationZ), then the move.
        *outX = x + px * c + py * s;
        *outY = y - px * s + py * c;
    }
};

// The mode of cell (row, column): corners stretch, edges and centre by slice.
int32_t CellMode(const NineSlice* ns, int32_t row, int32_t col)
{
    static const int32_t slice[3][3] = {{-1, NINESLICE_TOP, -1},
                                        {NINESLICE_LEFT, NINESLICE_CENTRE, NINESLICE_RIGHT},
                                        {-1, NINESLICE_BOTTOM, -1}};
    const int32_t s = slice[row][col];
    return s < 0 ? NINESLICE_STRETCH : ns->tileMode[s];
}

// Two triangles of a quad (corners top-left, top-right, bottom-right,
// bottom-left), wound the other way when the drawing is mirrored on one axis.
const int kQuadOrder[2][6] = {{0, 1, 2, 2, 3, 0}, {0, 2, 1, 2, 0, 3}};
} // namespace

// Outer columns keep their pixel size and the middle takes the rest. Guides 10 and 10 in an
// untrimmed frame of 50, drawn at 100, give source 0, 10, 40, 50, middle scale 80 / 30 and drawn
// 0, 10, 90, 100. When the guides do not fit, the middle vanishes and the last column is cut
// before the first: drawn at 15, source is 0, 10, 40, 45 and drawn 0, 10, 10, 15.
NineSliceEdges NineSlice_Edges(int32_t first, int32_t last, float frameSize, float trimStart, float trimSize,
                               float drawnSize)
{
    const float L = (float)std::max(first, 0), R = (float)std::max(last, 0);
    const float a = std::fabs(drawnSize);
    const float dl = std::min(a, L);
    const float dr = a < L ? 0.0f : a < L + R ? a - L : R;
    const float middle = frameSize - L - R;
    const float ms = a < L + R || !(middle > 0) ? 0.0f : (a - L - R) / middle;
    NineSliceEdges e;
    float* s = e.source;
    s[0] = 0;
    s[1] = dl;
    s[2] = dl + std::max(middle, 0.0f);
    s[3] = s[2] + dr;
    // Trimmed frames: the edges stay inside the region that has pixels.
    const float lo = std::max(trimStart, 0.0f), hi = std::min(trimStart + trimSize, frameSize);
    // Drawn edges are derived from these clamped values, so trimmed-away parts take no area. If
    // only pixels 0 to 34 of that frame exist, source becomes 0, 10, 34, 34 and drawn ends at 74.
    // Raising the upper bound to at least lo keeps the range valid for an empty region.
    for (float& v : e.source)
        v = std::min(std::max(v, lo), std::max(hi, lo));
    const float sign = drawnSize < 0 ? -1.0f : 1.0f;
    e.drawn[0] = s[0];
    e.drawn[1] = s[1];
    e.drawn[2] = s[1] + (s[2] - s[1]) * ms;
    e.drawn[3] = e.drawn[2] + (s[3] - s[2]);
    for (float& v : e.drawn)
        v *= sign;
    return e;
}

void NineSlice_Draw(NineSlice* ns, const NineSliceFrame& f, int32_t sprite, int32_t frameIndex, uint32_t colour,
                    bool ignoreOrigin, float x, float y, float dw, float dh, float angle, float alpha)
{
    if (!ns) return;
    if (ns->AnyTiled())
    {
        // Position, angle, colour, alpha and ignoreOrigin are not compared, because
        // NineSlice_DrawMesh applies them to the stored triangles each time. Moving or turning a
        // tiled sprite thus reuses its mesh.
        if (ns->changed || ns->meshWidth != dw || ns->meshHeight != dh || ns->meshFrame != frameIndex ||
            ns->meshSprite != sprite)
            NineSlice_BuildMesh(ns, f, sprite, frameIndex, dw, dh);
        NineSlice_DrawMesh(ns, f, colour, ignoreOrigin, x, y, angle, alpha);
        return;
    }
    if (!f.page || !f.page->texture) return;
    const NineSliceEdges cols = NineSlice_Edges(ns->left, ns->right, f.width, f.tx, f.tw, dw);
    const NineSliceEdges rows = NineSlice_Edges(ns->top, ns->bottom, f.height, f.ty, f.th, dh);
    float ox, oy;
    DrawnOrigin(f, ignoreOrigin, dw, dh, &ox, &oy);
    const Placement place(x, y, ox, oy, angle);
    // The nine cells share a grid of 4 by 4 corners, so each corner is placed once. The first
    // index is the row, the second the column.
    float gx[4][4], gy[4][4], u[4], v[4];
    for (int i = 0; i < 4; ++i)
    {
        u[i] = U(f, cols.source[i]);
        v[i] = V(f, rows.source[i]);
        for (int j = 0; j < 4; ++j)
            place.At(cols.drawn[j], rows.drawn[i], &gx[i][j], &gy[i][j]);
    }
    // Nine cells of two triangles make 9 * 6 = 54 vertices, and the loops below must fill exactly
    // that many.
    auto* out = (V24*)GR_Batch_Alloc(4, f.page->texture, 24, 54);
    if (!out) return;
    const uint32_t c = VertexColour(colour, alpha);
    const float z = GR_GetDepth();
    // Mirroring one axis reverses the winding, so the order is swapped to undo it; mirroring both
    // axes cancels out and keeps the plain order.
    const int* order = kQuadOrder[(dw < 0) != (dh < 0)];
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
        {
            const int ci[4] = {k, k + 1, k + 1, k}, ri[4] = {r, r, r + 1, r + 1};
            for (int n = 0; n < 6; ++n)
            {
                const int q = order[n];
                *out++ = {gx[ri[q]][ci[q]], gy[ri[q]][ci[q]], z, c, u[ci[q]], v[ri[q]]};
            }
        }
}

void NineSlice_BuildMesh(NineSlice* ns, const NineSliceFrame& f, int32_t sprite, int32_t frameIndex, float dw,
                         float dh)
{
    ns->meshWidth = dw;
    ns->meshHeight = dh;
    ns->meshSprite = sprite;
    ns->meshFrame = frameIndex;
    // Only the count is reset, so the arrays and their capacity are reused. An early return below
    // leaves an empty mesh, which NineSlice_DrawMesh skips.
    ns->vertexCount = 0;
    ns->changed = 0;
    if (!f.page || !f.page->texture) return;
    const NineSliceEdges cols = NineSlice_Edges(ns->left, ns->right, f.width, f.tx, f.tw, dw);
    const NineSliceEdges rows = NineSlice_Edges(ns->top, ns->bottom, f.height, f.ty, f.th, dh);
    // The real origin is stored whatever the caller's ignoreOrigin says; NineSlice_DrawMesh
    // chooses between it and zero, so one mesh serves both.
    DrawnOrigin(f, false, dw, dh, &ns->meshOriginX, &ns->meshOriginY);
    const float sx = dw < 0 ? -1.0f : 1.0f, sy = dh < 0 ? -1.0f : 1.0f;
    const int* order = kQuadOrder[(dw < 0) != (dh < 0)];
    // One quad from unsigned drawn corners to source corners (u0, v0 at the
    // drawn top-left, which mirrored tiles swap).
    auto quad = [&](float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1)
    {
        // When memory runs out the quad is dropped and the count stays in step with what was
        // written, leaving a partial but consistent mesh.
        if (!ns->ReserveVertices(6)) return;
        const float px[4] = {x0 * sx, x1 * sx, x1 * sx, x0 * sx}, py[4] = {y0 * sy, y0 * sy, y1 * sy, y1 * sy};
        const float us[4] = {U(f, u0), U(f, u1), U(f, u1), U(f, u0)}, vs[4] = {V(f, v0), V(f, v0), V(f, v1), V(f, v1)};
        float* p = ns->positions + (size_t)ns->vertexCount * 2;
        float* t = ns->texcoords + (size_t)ns->vertexCount * 2;
        for (int n = 0; n < 6; ++n)
        {
            const int q = order[n];
            p[2 * n] = px[q];
            p[2 * n + 1] = py[q];
            t[2 * n] = us[q];
            t[2 * n + 1] = vs[q];
        }
        ns->vertexCount += 6;
    };
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
        {
            const int32_t mode = CellMode(ns, r, k);
            if (mode == NINESLICE_HIDDEN) continue;
            const float s0 = cols.source[k], s1 = cols.source[k + 1], t0 = rows.source[r], t1 = rows.source[r + 1];
            // Tiling works on unsigned distances so that steps and cuts always run upwards; the
            // quad lambda puts the sign back through sx and sy.
            const float d0 = std::fabs(cols.drawn[k]), d1 = std::fabs(cols.drawn[k + 1]);
            const float e0 = std::fabs(rows.drawn[r]), e1 = std::fabs(rows.drawn[r + 1]);
            const float cw = s1 - s0, ch = t1 - t0, drawnW = d1 - d0, drawnH = e1 - e0;
            // A cell with no source pixels has nothing to tile (and no tile size).
            if (!(cw > 0) || !(ch > 0) || !(drawnW > 0) || !(drawnH > 0)) continue;
            if (mode == NINESLICE_STRETCH)
            {
                quad(d0, e0, d1, e1, s0, t0, s1, t1);
                continue;
            }
            // Rounding up covers the cell with a cut last tile. A cell 80 wide with 30 source
            // pixels takes ceil(2.67) = 3 tiles, of which the third is 20 wide. Blank places a
            // single tile, also cut if the cell is smaller.
            const double nx = mode == NINESLICE_BLANK ? 1 : std::ceil(drawnW / cw);
            const double ny = mode == NINESLICE_BLANK ? 1 : std::ceil(drawnH / ch);
            // Computed in double, since the product of two large tile counts could overflow an
            // int32. The cell is skipped whole, and later, smaller cells can still be added.
            if (ns->vertexCount + nx * ny * 6 > (double)kMaxMeshVertices) continue;
            for (int32_t j = 0; j < (int32_t)ny; ++j)
            {
                const float y0 = e0 + j * ch, y1 = std::min(y0 + ch, e1), fy = (y1 - y0) / ch;
                const bool flipV = mode == NINESLICE_MIRROR && (j & 1);
                const float va = flipV ? t1 : t0, vb = flipV ? t1 - ch * fy : t0 + ch * fy;
                for (int32_t i = 0; i < (int32_t)nx; ++i)
                {
                    const float x0 = d0 + i * cw, x1 = std::min(x0 + cw, d1), fx = (x1 - x0) / cw;
                    const bool flipU = mode == NINESLICE_MIRROR && (i & 1);
                    // The texture is cut by the same fraction as the tile, so the last one is not
                    // squeezed. A mirrored odd tile starts at s1 and runs backwards: with source
                    // 10 to 40 and 20 of 30 pixels left, it goes from 40 to 20.
                    const float ua = flipU ? s1 : s0, ub = flipU ? s1 - cw * fx : s0 + cw * fx;
                    quad(x0, y0, x1, y1, ua, va, ub, vb);
                }
            }
        }
}

void NineSlice_DrawMesh(NineSlice* ns, const NineSliceFrame& f, uint32_t colour, bool ignoreOrigin, float x, float y,
                        float angle, float alpha)
{
    if (!f.page || !f.page->texture || ns->vertexCount <= 0) return;
    const uint32_t c = VertexColour(colour, alpha);
    const float z = GR_GetDepth();
    const Placement place(x, y, ignoreOrigin ? 0.0f : ns->meshOriginX, ignoreOrigin ? 0.0f : ns->meshOriginY, angle);
    // Rounded down to whole triangles, so that none is split between two allocations: a maximum of
    // 1000 gives runs of 999. The maximum must be at least 3 for the loop to advance.
    const int32_t run = GR_Batch_GetMaxVertices() / 3 * 3;
    for (int32_t at = 0; at < ns->vertexCount; at += run)
    {
        const int32_t n = std::min(run, ns->vertexCount - at);
        auto* out = (V24*)GR_Batch_Alloc(4, f.page->texture, 24, n);
        // Runs already written stay in the batch; only the rest of the mesh is left out.
        if (!out) return;
        const float* p = ns->positions + (size_t)at * 2;
        const float* t = ns->texcoords + (size_t)at * 2;
        for (int32_t i = 0; i < n; ++i)
        {
            float vx, vy;
            place.At(p[2 * i], p[2 * i + 1], &vx, &vy);
            out[i] = {vx, vy, z, c, t[2 * i], t[2 * i + 1]};
        }
    }
}
