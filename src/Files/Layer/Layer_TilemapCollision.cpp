// The collision queries' tilemap targets (see the header).
#include "Files/Layer/Layer_TilemapCollision.h"

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Collision/Collision_Query.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
// Tests points, instances, rectangles, ellipses and lines against one tilemap. Each test calls
// Open to gather the element, tileset, image and tile words into a Map, narrows the shape to a
// range of cells, then visits those cells until a shown tile meets the shape. A precise test goes
// on to the tile's pixels in the image's collision mask, with the word's mirror, flip and rotate
// bits applied. The first match ends the test through Map::Hit, so a map enters the result list at
// most once per call.
constexpr uint32_t REF_TILEMAP = 0x100000C;

// One tilemap as the tests read it.
struct Map
{
    // Open fills these for a single query. The pointers are borrowed from the room, the tileset
    // and the sprite, so a Map must not be kept beyond the test.
    int32_t id = -1;
    CLayerTilemapElement* element = nullptr;
    const CBackground* tileset = nullptr;
    const CSprite* image = nullptr;
    const uint32_t* words = nullptr;
    float ox = 0, oy = 0;   // map origin: element position plus layer offset
    int32_t tw = 1, th = 1; // cell size
    int32_t frame = 0;

    // Judged by the image's collision kind alone; image must be set, which a successful Open
    // guarantees.
    bool Precise() const { return image->m_collisionKind == SPRITE_COLLISION_PRECISE; }

    // The tile shown in cell (cx, cy), 0 for none, and the cell's masked word.
    int32_t Tile(int32_t cx, int32_t cy, uint32_t* word) const
    {
        *word = Layer_TileWordForUse(element, words[(int64_t)cy * element->width + cx]);
        // The cell is not range checked, so callers must clamp cx and cy to the map first. The
        // masked word goes back to the caller because the mask sampling needs its orientation
        // bits.
        const int32_t index = Layer_TileIndex(*word);
        return index == 0 ? 0 : tileset->FrameEntry(index, frame);
    }

    // The tile's source corners in the image (top-left, top-right, bottom-right,
    // bottom-left), reordered by the word's mirror, flip and rotate bits.
    void Corners(int32_t tile, uint32_t word, float (&cx)[4], float (&cy)[4], float (&src)[4]) const
    {
        // The grid is rebuilt from the image's width. With a 256 pixel image, 16 pixel tiles and a
        // separator of 4 the stride is 20 and a row holds 12 tiles, so tile 25 sits in column 1,
        // row 2, at (20, 40).
        const int32_t strideX = tw + tileset->tileSeparatorX, strideY = th + tileset->tileSeparatorY;
        // At least one tile per row, as perRow is a divisor on the next line.
        const int32_t perRow = std::max(1, strideX > 0 ? image->m_width / strideX : 1);
        const float left = (float)((tile % perRow) * strideX), top = (float)((tile / perRow) * strideY);
        // src keeps the plain rectangle whatever the orientation bits; callers clamp their samples
        // to it so that they cannot read a neighbouring tile.
        src[0] = left;
        src[1] = top;
        src[2] = left + (float)tw;
        src[3] = top + (float)th;
        cx[0] = cx[3] = src[0];
        cx[1] = cx[2] = src[2];
        cy[0] = cy[1] = src[1];
        cy[2] = cy[3] = src[3];
        if (word & TILE_MIRROR)
        {
            // Each swap stays within one row of corners, so only the x values change places.
            std::swap(cx[0], cx[1]);
            std::swap(cx[3], cx[2]);
        }
        if (word & TILE_FLIP)
        {
            std::swap(cy[0], cy[3]);
            std::swap(cy[1], cy[2]);
        }
        if (word & TILE_ROTATE)
        {
            // Each corner takes the source of the one before it going clockwise, top-left from
            // bottom-left and so on, which shows the image turned a quarter clockwise. It must
            // follow mirror and flip to match the drawn tile.
            const float ox0 = cx[0], oy0 = cy[0];
            cx[0] = cx[3], cy[0] = cy[3];
            cx[3] = cx[2], cy[3] = cy[2];
            cx[2] = cx[1], cy[2] = cy[1];
            cx[1] = ox0, cy[1] = oy0;
        }
    }

    // The image's frame-0 mask bit at a source pixel.
    bool MaskBit(float sx, float sy) const { return image->MaskPixel(image->GetMask(0), true, sx, sy, 1, 1); }

    // Whether the tile's mask is set at (fu, fv), fractions of the cell.
    bool SampleAt(int32_t tile, uint32_t word, float fu, float fv) const
    {
        float cx[4], cy[4], src[4];
        Corners(tile, word, cx, cy, src);
        // Starts at the source of the cell's top-left corner and moves along its top and left
        // edges. For a 16 pixel tile at source x 20, the first pixel centre gives 20.5, read as
        // pixel 20; mirrored it gives 36 - 0.5 = 35.5, read as pixel 35.
        const float sx = cx[0] + fu * (cx[1] - cx[0]) + fv * (cx[3] - cx[0]);
        const float sy = cy[0] + fu * (cy[1] - cy[0]) + fv * (cy[3] - cy[0]);
        // A fraction of exactly 1 would land one pixel past the tile, so the sample is held to the
        // last pixel.
        return MaskBit(std::floor(std::clamp(sx, src[0], src[2] - 1)),
                       std::floor(std::clamp(sy, src[1], src[3] - 1)));
    }

    // The right and bottom edges equal the left and top edges of the next cell.
    void CellRect(int32_t cx, int32_t cy, float (&r)[4]) const
    {
        r[0] = ox + (float)cx * (float)tw;
        r[1] = oy + (float)cy * (float)th;
        r[2] = r[0] + (float)tw;
        r[3] = r[1] + (float)th;
    }

    // Returns true with or without a list, so a test can end with it directly. A null list means
    // the caller wants only the yes or no.
    bool Hit(DsList* list) const
    {
        if (list)
        {
            RValue v;
            v.v64 = Ref_Make(REF_TILEMAP, id);
            v.flags = 0;
            v.kind = RVK_Ref;
            list->Add(&v);
        }
        return true;
    }
};

// Looks only in the target room. The layer is part of the answer because the map's world position
// needs its offset.
CLayerTilemapElement* FindMap(int32_t id, CLayer** layer)
{
    CRoom* room = Layer_GetTargetRoom();
    *layer = nullptr;
    CLayerElement* e = room ? Layer_FindElement(room, id, layer) : nullptr;
    if (!e || e->kind != LAYER_ELEMENT_TILEMAP || !*layer) return nullptr;
    return static_cast<CLayerTilemapElement*>(e);
}

// The common steps: false (the test misses) for anything that cannot collide.
bool Open(int32_t id, const char* missingTileset, Map* m)
{
    // A missing element or missing words are a quiet miss, while a missing tileset raises an error
    // with the caller's own message. The Map is written only after all checks pass.
    CLayer* layer = nullptr;
    CLayerTilemapElement* e = FindMap(id, &layer);
    if (!e) return false;
    const uint32_t* words = Layer_TilemapWords(e);
    if (!words) return false;
    const CBackground* ts = Background_GetByIndex(e->tileset);
    if (!ts)
    {
        VM_Error("%s", missingTileset);
        return false;
    }
    // A colmask of 0 or more replaces the tileset's own sprite as the source of the collision
    // mask.
    const CSprite* image = Sprite_Get(e->colmask >= 0 ? e->colmask : ts->spriteIndex);
    // Tile sizes of at least 1 are relied on by the divisions in all the tests.
    if (!image || image->m_numFrames < 1 || ts->tileWidth < 1 || ts->tileHeight < 1) return false;
    m->id = id;
    m->element = e;
    m->tileset = ts;
    m->image = image;
    m->words = words;
    m->ox = e->x + layer->x;
    m->oy = e->y + layer->y;
    m->tw = ts->tileWidth;
    m->th = ts->tileHeight;
    // The 2e9 limit stays below the largest 32-bit integer, so the conversion is defined; frames
    // beyond it count as 0.
    m->frame = std::isfinite(e->frame) && std::fabs(e->frame) < 2e9f ? (int32_t)e->frame : 0;
    return true;
}

// The cells a world span [lo, hi] covers on one axis: first and last (inclusive);
// false when none.
bool CellSpan(float lo, float hi, float origin, int32_t size, int32_t cells, int32_t* first, int32_t* last)
{
    // Only the low end is raised to 0. The high end stays signed, so a span wholly before the map
    // shows up as negative and is refused. With an origin of 0, size 16 and 10 cells, 20 to 50
    // gives 1.25 and 3.125, so cells 1 to 3.
    const float a = std::max(0.0f, (lo - origin) / (float)size), b = (hi - origin) / (float)size;
    // The negated comparisons also refuse NaN. A span that only touches a cell's near edge still
    // includes that cell.
    if (!(b >= 0) || !(a < (float)cells)) return false;
    *first = (int32_t)a;
    *last = (int32_t)std::min((float)(cells - 1), b);
    return *first <= *last;
}

// A shape over the cells of a map: visits the tiles under the box, column by column,
// until covers (cell rectangle) says the shape meets the cell and, precise, until a
// masked pixel of the cell inside the shape is set.
struct Shape
{
    // Must have left <= right and top <= bottom, since Scan and PreciseCell take their ranges from
    // it.
    float box[4]; // left, top, right, bottom (normalised)
    virtual bool Covers(const float (&cell)[4]) const = 0;
    // Whether the shape meets the world pixel square from (x, y) (precise sampling).
    virtual bool MeetsPixel(float x, float y) const = 0;
    virtual ~Shape() = default;
};

// Samples the pixels of the cell that lie under the box and meet the shape.
bool PreciseCell(const Map& m, const Shape& s, int32_t tile, uint32_t word, const float (&cell)[4])
{
    // Box edges become pixel offsets inside the cell. With the cell at 32 and the box from 37.4 to
    // 41, pixels 5 to 9 are tested.
    const int32_t i0 = std::max(0, (int32_t)std::floor(s.box[0] - cell[0]));
    const int32_t i1 = std::min(m.tw - 1, (int32_t)std::floor(s.box[2] - cell[0]));
    const int32_t j0 = std::max(0, (int32_t)std::floor(s.box[1] - cell[1]));
    const int32_t j1 = std::min(m.th - 1, (int32_t)std::floor(s.box[3] - cell[1]));
    for (int32_t i = i0; i <= i1; ++i)
        for (int32_t j = j0; j <= j1; ++j)
        {
            if (!s.MeetsPixel(cell[0] + (float)i, cell[1] + (float)j)) continue;
            // Samples pixel centres, so that a mirrored or rotated tile maps to one definite
            // source pixel and not to the border between two.
            if (m.SampleAt(tile, word, ((float)i + 0.5f) / (float)m.tw, ((float)j + 0.5f) / (float)m.th))
                return true;
        }
    return false;
}

// The caller decides precise beforehand from its own request and the image's kind. Without it, a
// shown tile counts as solid over its whole cell.
bool Scan(const Map& m, const Shape& s, bool precise, DsList* list)
{
    int32_t c0, c1, r0, r1;
    if (!CellSpan(s.box[0], s.box[2], m.ox, m.tw, m.element->width, &c0, &c1) ||
        !CellSpan(s.box[1], s.box[3], m.oy, m.th, m.element->height, &r0, &r1))
        return false;
    for (int32_t cx = c0; cx <= c1; ++cx)
        for (int32_t cy = r0; cy <= r1; ++cy)
        {
            uint32_t word;
            const int32_t tile = m.Tile(cx, cy, &word);
            if (tile == 0) continue;
            float cell[4];
            m.CellRect(cx, cy, cell);
            if (!s.Covers(cell)) continue;
            // A precise miss in this cell is not the end; the walk goes on with the next one.
            if (!precise || PreciseCell(m, s, tile, word, cell)) return m.Hit(list);
        }
    return false;
}

struct RectShape : Shape
{
    RectShape(float x1, float y1, float x2, float y2)
    {
        // The corners may come in any order.
        box[0] = std::min(x1, x2), box[1] = std::min(y1, y2), box[2] = std::max(x1, x2),
        box[3] = std::max(y1, y2);
    }
    // Scan visits only cells under the box, so there is nothing left to refuse.
    bool Covers(const float (&)[4]) const override { return true; }
    // The pixels sampled are those under the box already.
    bool MeetsPixel(float, float) const override { return true; }
};

// Builds on RectShape for the ordered box, which bounds the cell range, and narrows both tests to
// the ellipse inside it.
struct EllipseShape : RectShape
{
    float cx, cy, rx, ry;
    EllipseShape(float x1, float y1, float x2, float y2) : RectShape(x1, y1, x2, y2)
    {
        cx = (box[0] + box[2]) / 2, cy = (box[1] + box[3]) / 2;
        rx = (box[2] - box[0]) / 2, ry = (box[3] - box[1]) / 2;
    }
    bool Inside(float x, float y) const
    {
        // A flat ellipse has no radius to divide by, so it is treated as its box, a line or a
        // point.
        if (rx <= 0 || ry <= 0) return x >= box[0] && x <= box[2] && y >= box[1] && y <= box[3];
        // Scaled by the radii the ellipse becomes a unit circle, its edge included. With radii 10
        // and 5, a point 5 across and 2.5 down from the centre gives 0.25 + 0.25 and is inside.
        const float dx = (x - cx) / rx, dy = (y - cy) / ry;
        return dx * dx + dy * dy <= 1;
    }
    // The cell's point nearest the centre lies in the ellipse.
    bool Covers(const float (&c)[4]) const override
    {
        return Inside(std::clamp(cx, c[0], c[2]), std::clamp(cy, c[1], c[3]));
    }
    bool MeetsPixel(float x, float y) const override
    {
        // Uses the point of the pixel square nearest the centre, so a pixel the ellipse only
        // partly covers still counts.
        return Inside(std::clamp(cx, x, x + 1), std::clamp(cy, y, y + 1));
    }
};

// The part of the segment inside the rectangle (Liang-Barsky): false when none.
bool ClipSegment(const float (&r)[4], float x1, float y1, float x2, float y2, float* t0, float* t1)
{
    const float dx = x2 - x1, dy = y2 - y1;
    // One entry each for the left, right, top and bottom edges: p is the movement towards the
    // outside of that edge, q the distance still left to it.
    const float p[4] = {-dx, dx, -dy, dy}, q[4] = {x1 - r[0], r[2] - x1, y1 - r[1], r[3] - y1};
    float a = 0, b = 1;
    for (int k = 0; k < 4; ++k)
    {
        // The segment runs parallel to this edge, so it is either wholly outside or not limited by
        // it. Lying exactly on the edge counts as inside.
        if (p[k] == 0)
        {
            if (q[k] < 0) return false;
            continue;
        }
        // A negative p means entering and raises the start; a positive one means leaving and
        // lowers the end. For x from -16 to 48 against a cell from 0 to 16, the left edge gives
        // 0.25 and the right edge 0.5.
        const float t = q[k] / p[k];
        if (p[k] < 0)
            a = std::max(a, t);
        else
            b = std::min(b, t);
        // Equal values pass, so a segment that only touches a corner still meets the cell.
        if (a > b) return false;
    }
    *t0 = a;
    *t1 = b;
    return true;
}

bool LineCell(const Map& m, int32_t tile, uint32_t word, const float (&cell)[4], bool precise, float x1,
              float y1, float x2, float y2)
{
    float t0, t1;
    if (!ClipSegment(cell, x1, y1, x2, y2, &t0, &t1)) return false;
    if (!precise) return true;
    // Half-pixel steps along the clipped part, each carried into the tile's source.
    const float len = std::hypot((x2 - x1) * (t1 - t0), (y2 - y1) * (t1 - t0));
    // A clipped length of 10 gives 21 steps and 22 samples. The added 1 keeps the divisor above
    // zero for a segment of no length, and the cap bounds the work in one cell.
    const int32_t steps = std::min(4096, (int32_t)std::ceil(len * 2)) + 1;
    for (int32_t k = 0; k <= steps; ++k)
    {
        const float t = t0 + (t1 - t0) * (float)k / (float)steps;
        const float fu = (x1 + (x2 - x1) * t - cell[0]) / (float)m.tw,
                    fv = (y1 + (y2 - y1) * t - cell[1]) / (float)m.th;
        // Rounding can put an end of the clipped part just outside the cell, so the fractions are
        // clamped.
        if (m.SampleAt(tile, word, std::clamp(fu, 0.0f, 1.0f), std::clamp(fv, 0.0f, 1.0f))) return true;
    }
    return false;
}
} // namespace

bool Tilemap_PointPlace(int32_t element, DsList* list, float x, float y)
{
    Map m;
    if (!Open(element, "Tilemap_PointPlace() - could not find tileset for this map", &m)) return false;
    const float u = (x - m.ox) / (float)m.tw, v = (y - m.oy) / (float)m.th;
    // The right and bottom edges of the map are outside, so the whole parts are valid cell
    // numbers. NaN fails the negated comparisons.
    if (!(u >= 0) || !(v >= 0) || u >= (float)m.element->width || v >= (float)m.element->height) return false;
    const int32_t cx = (int32_t)u, cy = (int32_t)v;
    uint32_t word;
    const int32_t tile = m.Tile(cx, cy, &word);
    if (tile == 0) return false;
    if (!m.Precise()) return m.Hit(list);
    float cxs[4], cys[4], src[4];
    m.Corners(tile, word, cxs, cys, src);
    // The fraction of the way across the cell, measured from the cell's own corner.
    const float fu = (x - ((float)cx * (float)m.tw + m.ox)) / (float)m.tw;
    const float fv = (y - ((float)cy * (float)m.th + m.oy)) / (float)m.th;
    // Nearest pixel, halves to even, kept inside the tile's source rectangle.
    const float sx = std::nearbyint(cxs[0] + fu * (cxs[1] - cxs[0]) + fv * (cxs[3] - cxs[0]));
    // SampleAt takes the pixel below instead, so a source position of 20.6 reads pixel 21 here and
    // pixel 20 there.
    const float sy = std::nearbyint(cys[0] + fu * (cys[1] - cys[0]) + fv * (cys[3] - cys[0]));
    return m.MaskBit(std::clamp(sx, src[0], src[2] - 1), std::clamp(sy, src[1], src[3] - 1)) && m.Hit(list);
}

bool Tilemap_InstancePlace(CInstance* inst, int32_t element, DsList* list, bool prec, float x, float y)
{
    Map m;
    if (!inst || !Open(element, "Tilemap_InstancePlace() - could not find tileset for this map", &m))
        return false;
    // A stale box is brought up to date before moved is constructed with the tested position.
    if (inst->m_Instflags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(false);
    CollisionMovedSelf moved(inst, x, y, true);
    // Computed again once moved has taken x and y, because the cell range and the overlap tests
    // below read i_bbox.
    inst->ComputeBoundingBox(false);
    // A mask sprite, when set, stands in for the instance's drawn sprite.
    const int32_t sprite = inst->i_maskindex >= 0 ? inst->i_maskindex : inst->i_spriteindex;
    const CSprite* own = Sprite_Get(sprite);
    if (!own || own->m_numFrames < 1) return false;
    const float* b = inst->i_bbox;
    const float mapRight = m.ox + (float)m.element->width * (float)m.tw;
    const float mapBottom = m.oy + (float)m.element->height * (float)m.th;
    // A box beyond the right of the map gives a first column past the last one, and the loop then
    // runs zero times.
    const int32_t c0 = (int32_t)std::max(0.0f, (std::max(b[0], m.ox) - m.ox) / (float)m.tw);
    const float c1f =
        std::min((float)(m.element->width - 1), (std::min(mapRight, b[2]) - m.ox) / (float)m.tw);
    const int32_t r0 = (int32_t)std::max(0.0f, (std::max(b[1], m.oy) - m.oy) / (float)m.th);
    const float r1f =
        std::min((float)(m.element->height - 1), (std::min(mapBottom, b[3]) - m.oy) / (float)m.th);
    // The ends are tested as floats because conversion rounds towards zero: a box half a cell left
    // of the map gives -0.5, which would otherwise become column 0.
    if (!(c1f >= 0) || !(r1f >= 0)) return false;
    const int32_t c1 = (int32_t)c1f, r1 = (int32_t)r1f;
    // Pixel tests are needed when either side has a precise mask; if neither has, rounded boxes
    // decide.
    const bool precise = prec && (m.Precise() || own->m_collisionKind == SPRITE_COLLISION_PRECISE);
    for (int32_t cx = c0; cx <= c1; ++cx)
        for (int32_t cy = r0; cy <= r1; ++cy)
        {
            uint32_t word;
            const int32_t tile = m.Tile(cx, cy, &word);
            if (tile == 0) continue;
            float cell[4];
            m.CellRect(cx, cy, cell);
            if (!precise)
            {
                // The overlap must be non-empty on both axes after rounding to whole pixels. An
                // overlap from 16 to 16.3 rounds to 16 on both ends and misses, while 16 to 16.6
                // rounds to 16 and 17 and hits.
                if (std::floor(std::max(cell[0], b[0]) + 0.49999f) !=
                        std::floor(std::min(b[2], cell[2]) + 0.5f) &&
                    std::floor(std::max(b[1], cell[1]) + 0.49999f) !=
                        std::floor(std::min(b[3], cell[3]) + 0.5f))
                    return m.Hit(list);
                continue;
            }
            // The pixels of the cell under the box where both the instance's shape
            // and the tile's mask are set.
            const int32_t i0 = std::max(0, (int32_t)std::floor(b[0] - cell[0]));
            const int32_t i1 = std::min(m.tw - 1, (int32_t)std::floor(b[2] - cell[0]));
            const int32_t j0 = std::max(0, (int32_t)std::floor(b[1] - cell[1]));
            const int32_t j1 = std::min(m.th - 1, (int32_t)std::floor(b[3] - cell[1]));
            for (int32_t i = i0; i <= i1; ++i)
                for (int32_t j = j0; j <= j1; ++j)
                {
                    // The pixel centre in world space, so that the instance's shape and the tile's
                    // mask are sampled at the same spot.
                    const float px = cell[0] + (float)i + 0.5f, py = cell[1] + (float)j + 0.5f;
                    if (!inst->CollisionPoint(true, px, py)) continue;
                    // If only the instance is precise, the tile is solid across its cell and the
                    // instance's shape alone decides.
                    const bool set = !m.Precise() || m.SampleAt(tile, word, ((float)i + 0.5f) / (float)m.tw,
                                                                ((float)j + 0.5f) / (float)m.th);
                    if (set) return m.Hit(list);
                }
        }
    return false;
}

bool Tilemap_CollisionRect(int32_t element, DsList* list, bool prec, float x1, float y1, float x2, float y2)
{
    Map m;
    if (!Open(element, "Tilemap_CollisionRect() - could not find tileset for this map", &m)) return false;
    // Pixel work needs both the caller's request and a precise image.
    return Scan(m, RectShape(x1, y1, x2, y2), prec && m.Precise(), list);
}

bool Tilemap_CollisionEllipse(int32_t element, DsList* list, bool prec, float x1, float y1, float x2,
                              float y2)
{
    Map m;
    if (!Open(element, "Tilemap_CollisionRect() - could not find tileset for this map", &m)) return false;
    return Scan(m, EllipseShape(x1, y1, x2, y2), prec && m.Precise(), list);
}

bool Tilemap_CollisionLine(int32_t element, DsList* list, bool prec, float x1, float y1, float x2, float y2)
{
    Map m;
    if (!Open(element, "Tilemap_CollisionLine() - could not find tileset for this map", &m)) return false;
    // Used only to order the end points for the cell range. The line itself keeps its given
    // direction for the clipping.
    const RectShape box(x1, y1, x2, y2);
    int32_t c0, c1, r0, r1;
    if (!CellSpan(box.box[0], box.box[2], m.ox, m.tw, m.element->width, &c0, &c1) ||
        !CellSpan(box.box[1], box.box[3], m.oy, m.th, m.element->height, &r0, &r1))
        return false;
    const bool precise = prec && m.Precise();
    for (int32_t cx = c0; cx <= c1; ++cx)
        for (int32_t cy = r0; cy <= r1; ++cy)
        {
            uint32_t word;
            const int32_t tile = m.Tile(cx, cy, &word);
            if (tile == 0) continue;
            float cell[4];
            m.CellRect(cx, cy, cell);
            // The box of a slanted line also takes in cells the line never crosses; the clipping
            // in LineCell rules those out.
            if (LineCell(m, tile, word, cell, precise, x1, y1, x2, y2)) return m.Hit(list);
        }
    return false;
}

bool Tilemap_ElementPosition(int32_t element, float* x, float* y)
{
    CLayer* layer = nullptr;
    // The position is the element's own, without the layer's offset. An empty map reports (0, 0)
    // yet still returns true, because the element exists.
    const CLayerTilemapElement* e = FindMap(element, &layer);
    *x = e && e->width > 0 && e->height > 0 ? e->x : 0;
    *y = e && e->width > 0 && e->height > 0 ? e->y : 0;
    return e != nullptr;
}
