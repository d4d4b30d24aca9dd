// Motion-planning grids (see the header).
//
// Index of this file:
//   [SECTION] the grid table
//   [SECTION] cells and rectangles
//   [SECTION] instances
//   [SECTION] the ring queue
//   [SECTION] the search
//   [SECTION] drawing and ds_grids
#include "Files/Path/MotionGrid.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Text.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Instance/Instance.h"
#include "Files/Option/Option_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

#include <new>

// =============================================================================
// [SECTION] the grid table
// =============================================================================

namespace
{
// Holds grids of blocked and free cells, marks cells from coordinates, rectangles and instances,
// and searches them for a shortest path in steps. A cell is -1 when blocked and 0 when free;
// during a search a positive value is its distance from the start plus one, and those values are
// wiped before the search returns. Cells are stored column by column, so cell (h, v) is at h *
// vcells + v. Scripts hold slot numbers, which MotionGrid_Get turns into grids. The searches share
// one ring queue, so two of them must not run at once.
struct GridTable
{
    CMotionGrid** slots = nullptr;
    int32_t count = 0;
};
// A destroyed grid leaves a null slot, and count does not shrink until MotionGrid_DestroyAll, so
// the other ids stay the same.
GridTable s_grids;
} // namespace

CMotionGrid::~CMotionGrid()
{
    // The grid owns its cell array; the record itself is freed by MotionGrid_Destroy.
    MemMgr_Free(cells);
}

// Gives the lowest free slot, so the id of a destroyed grid is used again. Bad sizes raise a
// script error and a lack of memory does not, but both return -1.
int32_t MotionGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellwidth,
                          int32_t cellheight)
{
    if (cellwidth <= 0 || cellheight <= 0)
    {
        VM_Error("mp_grid_create :: the cell size must be at least 1 by 1 (given %d by %d)", cellwidth,
                 cellheight);
        return -1;
    }
    // The product needs 64 bits: 100000 by 100000 cells is ten thousand million. The signs are
    // tested separately, since two negative sizes have a positive product.
    const int64_t cells = (int64_t)hcells * (int64_t)vcells;
    if (hcells <= 0 || vcells <= 0 || cells > kMotionGridMaxCells)
    {
        VM_Error("mp_grid_create :: a grid needs 1 to %lld cells (given %d by %d)",
                 (long long)kMotionGridMaxCells, hcells, vcells);
        return -1;
    }
    int32_t slot = 0;
    while (slot < s_grids.count && s_grids.slots[slot])
        ++slot;
    if (slot == s_grids.count)
    {
        void* grown = MemMgr_ReAlloc(s_grids.slots, sizeof(CMotionGrid*) * (size_t)(s_grids.count + 1));
        if (!grown) return -1;
        s_grids.slots = (CMotionGrid**)grown;
        // The new slot is null and counted before the grid exists, so if a later allocation fails
        // the table stays valid and the next call takes this slot.
        s_grids.slots[s_grids.count++] = nullptr;
    }
    void* m = MemMgr_Alloc(sizeof(CMotionGrid));
    int32_t* storage = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * (size_t)cells);
    // Both blocks are obtained before the table is touched, so no slot ever shows a grid without
    // cells.
    if (!m || !storage)
    {
        MemMgr_Free(m);
        MemMgr_Free(storage);
        return -1;
    }
    CMotionGrid* g = new (m) CMotionGrid();
    g->left = left;
    g->top = top;
    g->cellWidth = cellwidth;
    g->cellHeight = cellheight;
    g->hcells = hcells;
    g->vcells = vcells;
    g->cells = storage;
    g->cellCount = (int32_t)cells;
    s_grids.slots[slot] = g;
    return slot;
}

CMotionGrid* MotionGrid_Get(int32_t id)
{
    // Null for an id out of range and for a destroyed grid alike, which is why callers test the
    // result alone.
    return id >= 0 && id < s_grids.count ? s_grids.slots[id] : nullptr;
}

void MotionGrid_Destroy(int32_t id)
{
    CMotionGrid* g = MotionGrid_Get(id);
    if (!g) return;
    // The record was built in memory from the manager, so the destructor is called by hand before
    // the block is released.
    g->~CMotionGrid();
    MemMgr_Free(g);
    // Marks the slot free; without it the id would lead to released memory.
    s_grids.slots[id] = nullptr;
}

namespace
{
void FreeQueue();
}

void MotionGrid_DestroyAll()
{
    for (int32_t i = 0; i < s_grids.count; ++i)
        MotionGrid_Destroy(i);
    // The table goes after the grids, which are reached through it, and resetting it makes the
    // next id 0 again.
    MemMgr_Free(s_grids.slots);
    s_grids = GridTable{};
    FreeQueue();
}

int32_t MotionGrid_Count(int32_t* highest, int32_t* allocated)
{
    int32_t n = 0;
    *highest = -1;
    // Walks upwards, so the last live slot seen is the highest; with no grid it stays -1. The
    // allocated count includes empty slots.
    for (int32_t i = 0; i < s_grids.count; ++i)
        if (s_grids.slots[i]) ++n, *highest = i;
    *allocated = s_grids.count;
    return n;
}

// =============================================================================
// [SECTION] cells and rectangles
// =============================================================================

void CMotionGrid::SetRange(int64_t h1, int64_t h2, int64_t v1, int64_t v2, int32_t value)
{
    // Clips to the grid, so callers may pass ranges that lie partly or wholly outside. A range
    // that ends before it starts, whether given so or left so by the clipping, writes nothing.
    if (h1 < 0) h1 = 0;
    if (v1 < 0) v1 = 0;
    if (h2 > hcells - 1) h2 = hcells - 1;
    if (v2 > vcells - 1) v2 = vcells - 1;
    for (int64_t h = h1; h <= h2; ++h)
        for (int64_t v = v1; v <= v2; ++v)
            cells[h * vcells + v] = value;
}

void MotionGrid_ClearAll(int32_t id)
{
    if (CMotionGrid* g = MotionGrid_Get(id))
        for (int32_t i = 0; i < g->cellCount; ++i)
            g->cells[i] = 0;
}

namespace
{
// The one bounds check for the calls on single cells; null stands for a missing grid as well as a
// cell outside it. With 5 rows, cell (2, 3) is entry 13.
int32_t* CellAt(int32_t id, int32_t h, int32_t v)
{
    CMotionGrid* g = MotionGrid_Get(id);
    if (!g || h < 0 || v < 0 || h >= g->hcells || v >= g->vcells) return nullptr;
    return &g->cells[(int64_t)h * g->vcells + v];
}

// Room coordinates to cells by division truncating toward zero, in 64 bits so
// that no coordinate overflows.
void Rectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value)
{
    CMotionGrid* g = MotionGrid_Get(id);
    if (!g) return;
    // The corners may come in either order, and the cell holding the far corner is included: with
    // cells 32 wide and left at 0, x from 70 to 40 covers columns 1 and 2.
    const int64_t minX = x1 < x2 ? x1 : x2, maxX = x1 < x2 ? x2 : x1;
    const int64_t minY = y1 < y2 ? y1 : y2, maxY = y1 < y2 ? y2 : y1;
    // Truncation sends a coordinate less than one cell before the edge to cell 0 and not to -1.
    g->SetRange((minX - g->left) / g->cellWidth, (maxX - g->left) / g->cellWidth,
                (minY - g->top) / g->cellHeight, (maxY - g->top) / g->cellHeight, value);
}
} // namespace

void MotionGrid_ClearCell(int32_t id, int32_t h, int32_t v)
{
    // A cell outside the grid is ignored without an error.
    if (int32_t* c = CellAt(id, h, v)) *c = 0;
}

void MotionGrid_AddCell(int32_t id, int32_t h, int32_t v)
{
    if (int32_t* c = CellAt(id, h, v)) *c = -1;
}

int32_t MotionGrid_GetCell(int32_t id, int32_t h, int32_t v)
{
    const int32_t* c = CellAt(id, h, v);
    // Outside the grid the answer is -1, the same as for a blocked cell, so a script cannot tell
    // the two apart.
    return c ? *c : -1;
}

void MotionGrid_ClearRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    Rectangle(id, x1, y1, x2, y2, 0);
}

void MotionGrid_AddRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    Rectangle(id, x1, y1, x2, y2, -1);
}

// =============================================================================
// [SECTION] instances
// =============================================================================

namespace
{
// A float cell index truncated, kept inside int64 for any box.
int64_t Truncate(float v)
{
    // Written as a negated comparison so that NaN, for which every comparison fails, takes this
    // branch instead of reaching the cast, where it would be undefined.
    if (!(v > -1e15f)) return -1000000000000000LL;
    if (!(v < 1e15f)) return 1000000000000000LL;
    return (int64_t)v;
}
} // namespace

// Turns the instance's bounding box into a range of cells and blocks them all, or with precise
// tests each one against the instance. It adds blocked cells but frees none.
void CMotionGrid::AddInstance(CInstance* inst, bool precise)
{
    // Pulls each side of the box in slightly, so one that ends on a cell border does not take the
    // next cell: with cells 32 wide and left at 0, a right side of 64 gives column 1, but column 2
    // in compatibility mode.
    const float e = g_Options.collisionCompatibility ? 0.0f : 0.0001f;
    // The box is read directly below, so a stale one must be brought up to date first.
    if (inst->m_Instflags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(true);
    const float cw = (float)cellWidth, ch = (float)cellHeight;
    int64_t h1 = Truncate((e + inst->i_bbox[0] - left) / cw),
            h2 = Truncate((inst->i_bbox[2] - e - left) / cw);
    int64_t v1 = Truncate((e + inst->i_bbox[1] - top) / ch), v2 = Truncate((inst->i_bbox[3] - e - top) / ch);
    // Applies when the instance has no mask of its own. The upright box around a turned rectangle
    // covers corners the shape does not touch, so such a sprite is tested cell by cell even when
    // the caller did not ask.
    if (inst->i_maskindex < 0)
        if (const CSprite* sp = Sprite_Get(inst->i_spriteindex))
            precise = precise || sp->m_collisionKind == SPRITE_COLLISION_ROTATED_RECTANGLE;
    if (!precise)
    {
        SetRange(h1, h2, v1, v2, -1);
        return;
    }
    // The loop below writes cells without SetRange, so it has to clip for itself.
    if (h1 < 0) h1 = 0;
    if (v1 < 0) v1 = 0;
    if (h2 > hcells - 1) h2 = hcells - 1;
    if (v2 > vcells - 1) v2 = vcells - 1;
    for (int64_t h = h1; h <= h2; ++h)
        for (int64_t v = v1; v <= v2; ++v)
        {
            int32_t& c = cells[h * vcells + v];
            // Blocked already, so the costly collision test could change nothing.
            if (c < 0) continue;
            const float x = (float)(left + h * cellWidth), y = (float)(top + v * cellHeight);
            // The tested area ends one short of the next cell: a cell of 32 at 0 covers 0 to 31.
            if (inst->CollisionRectangle(true, x, y, x + cw - 1, y + ch - 1)) c = -1;
        }
}

void MotionGrid_AddInstances(int32_t id, CInstance* inst, bool precise)
{
    if (CMotionGrid* g = MotionGrid_Get(id))
        if (inst) g->AddInstance(inst, precise);
}

// =============================================================================
// [SECTION] the ring queue
// =============================================================================

namespace
{
struct RingQueue
{
    // Holds cell indices between read and write. Equal positions mean empty, so one entry is left
    // unused to tell full from empty: a capacity of 4096 holds 4095 cells.
    int32_t* entries = nullptr;
    // Positions wrap by masking with capacity - 1, which works for powers of two alone; -1 means
    // no buffer yet.
    int32_t capacity = -1; // a power of two once allocated
    int32_t write = 0, read = 0, count = 0;
    int32_t growthLimit = 0;
};
// Kept between searches, so later ones reuse the buffer that an earlier one grew.
RingQueue s_queue;

void FreeQueue()
{
    MemMgr_Free(s_queue.entries);
    // The limit is a setting and not part of the buffer, so it outlives the reset.
    const int32_t limit = s_queue.growthLimit;
    s_queue = RingQueue{};
    s_queue.growthLimit = limit;
}

// The live entries move to the start of a buffer twice the size, in queue order.
bool GrowQueue()
{
    // Starts at 4096 entries and doubles, which keeps the size a power of two. A refusal leaves
    // the queue as it was, and a limit below 4096 refuses even the first buffer.
    const int64_t capacity = s_queue.capacity < 0 ? 4096 : (int64_t)s_queue.capacity * 2;
    if (capacity > ((int64_t)1 << 30) || (s_queue.growthLimit > 0 && capacity > s_queue.growthLimit))
        return false;
    int32_t* grown = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * (size_t)capacity);
    if (!grown) return false;
    int32_t n = 0;
    if (s_queue.entries)
    {
        const int32_t mask = s_queue.capacity - 1;
        // Follows the wrap, so a queue that runs over the end of the old buffer comes out in one
        // piece: read 4000 and write 10 at capacity 4096 gives entries 0 to 105.
        for (int32_t i = s_queue.read; i != s_queue.write; i = (i + 1) & mask)
            grown[n++] = s_queue.entries[i];
    }
    // Released after the copy; until this point a failure could still return with the old entries
    // whole.
    MemMgr_Free(s_queue.entries);
    s_queue.entries = grown;
    s_queue.capacity = (int32_t)capacity;
    s_queue.read = 0;
    s_queue.write = n;
    s_queue.count = n;
    return true;
}

bool Push(int32_t cell)
{
    // Grows while one entry is still unused, since letting write catch up with read would make a
    // full queue look empty. False means that the cell was not stored.
    if (s_queue.capacity < 0 || ((s_queue.write + 1) & (s_queue.capacity - 1)) == s_queue.read)
        if (!GrowQueue()) return false;
    s_queue.entries[s_queue.write] = cell;
    s_queue.write = (s_queue.write + 1) & (s_queue.capacity - 1);
    ++s_queue.count;
    return true;
}

// The queue must not be empty: nothing is checked here, and the search tests count first.
int32_t Pop()
{
    const int32_t cell = s_queue.entries[s_queue.read];
    s_queue.read = (s_queue.read + 1) & (s_queue.capacity - 1);
    --s_queue.count;
    return cell;
}
} // namespace

int32_t MotionGrid_QueueCapacity()
{
    // Gives -1 before the first search and again after the buffer is freed.
    return s_queue.capacity;
}

void MotionGrid_SetQueueGrowthLimit(int32_t capacity)
{
    // Checked at the next growth, so a larger buffer that exists already stays in use. Zero or
    // less leaves the built-in maximum as the sole limit.
    s_queue.growthLimit = capacity;
}

// =============================================================================
// [SECTION] the search
// =============================================================================

namespace
{
// The four orthogonal steps and then the four diagonals, each diagonal with the
// two orthogonal steps (indices into the first four) beside it.
struct Step
{
    int32_t dh, dv;
    // Both are -1 for an orthogonal step, which has no side cells. For the step left and down they
    // are 0 and 3, the entries for left and down.
    int32_t side1, side2;
};
// The first four entries must stay orthogonal and keep their order: the search fills its table of
// open sides from them before any diagonal reads it, and side1 and side2 refer to them by index.
constexpr Step kFlood[8] = {{-1, 0, -1, -1}, {1, 0, -1, -1}, {0, -1, -1, -1}, {0, 1, -1, -1},
                            {-1, 1, 0, 3},   {-1, -1, 0, 2}, {1, 1, 1, 3},    {1, -1, 1, 2}};
// The backtrack's diagonal order: south-west, south-east, north-west, north-east.
constexpr Step kBack[8] = {{-1, 0, -1, -1}, {1, 0, -1, -1}, {0, -1, -1, -1}, {0, 1, -1, -1},
                           {-1, 1, 0, 3},   {1, 1, 1, 3},   {-1, -1, 0, 2},  {1, -1, 1, 2}};

// Every reached cell back to free, however the search ended.
struct ResetReached
{
    CMotionGrid* g;
    ~ResetReached()
    {
        // Tests for positive values, so blocked cells stay blocked.
        for (int32_t i = 0; i < g->cellCount; ++i)
            if (g->cells[i] > 0) g->cells[i] = 0;
    }
};
} // namespace

// Spreads out from the start one ring at a time, numbering each cell as it is reached, then walks
// back from the goal along falling numbers. A diagonal counts as one step like any other, so the
// path has the fewest steps and not necessarily the least length. The path is untouched when no
// route is found.
bool CMotionGrid::FindPath(CPath* path, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal,
                           bool allowdiag)
{
    const int64_t sh = ((int64_t)xstart - left) / cellWidth, sv = ((int64_t)ystart - top) / cellHeight;
    const int64_t gh = ((int64_t)xgoal - left) / cellWidth, gv = ((int64_t)ygoal - top) / cellHeight;
    if (sh < 0 || sh >= hcells || sv < 0 || sv >= vcells || gh < 0 || gh >= hcells || gv < 0 || gv >= vcells)
        return false;
    const int32_t V = vcells, H = hcells;
    const int32_t start = (int32_t)(sh * V + sv), goal = (int32_t)(gh * V + gv);
    // Also needed for the marking below: writing 1 over a blocked start would lose its -1, and the
    // reset would then free it.
    if (cells[start] == -1 || cells[goal] == -1) return false;

    // Placed before the first mark, so each return from here on, even one for a full queue, leaves
    // the grid clean.
    ResetReached reset{this};
    // Counting starts at 1 because 0 means free and not yet reached.
    cells[start] = 1;
    // Empties the queue but keeps its buffer; a search that ended early may have left entries in
    // it.
    s_queue.read = s_queue.write = s_queue.count = 0;
    if (!Push(start)) return false;
    const int32_t directions = allowdiag ? 8 : 4;
    bool found = false;
    while (s_queue.count > 0)
    {
        const int32_t at = Pop();
        if (at == goal)
        {
            found = true;
            break;
        }
        // Undoes h * V + v: with 5 rows, 13 is column 2, row 3. The cells reached from here are
        // one step further away.
        const int32_t h = at / V, v = at % V, next = cells[at] + 1;
        bool open[4];
        for (int32_t d = 0; d < directions; ++d)
        {
            const Step& s = kFlood[d];
            const int32_t nh = h + s.dh, nv = v + s.dv;
            const bool inside = nh >= 0 && nh < H && nv >= 0 && nv < V;
            // A diagonal needs both cells beside it free as this cell is taken:
            // neither blocked nor reached by the search before (so this cell's own
            // orthogonal steps, made just now, do not close it).
            if (d < 4) open[d] = inside && cells[(int64_t)nh * V + nv] == 0;
            // Keeps the path from cutting corners: from (0, 0) with (1, 0) blocked, the step to
            // (1, 1) is closed even if (0, 1) is free.
            if (!inside || (d >= 4 && (!open[s.side1] || !open[s.side2]))) continue;
            int32_t& c = cells[(int64_t)nh * V + nv];
            // A cell that has a number was reached in as few steps or fewer, so it keeps it.
            if (c != 0) continue;
            // Numbered when queued and not when taken out, so no cell enters the queue twice.
            c = next;
            if (!Push((int32_t)((int64_t)nh * V + nv))) return false;
        }
    }
    if (!found) return false;

    // From here on the old path is replaced; doing this earlier would lose it on a failed search.
    path->Clear();
    path->SetKind(PATH_STRAIGHT);
    path->SetClosed(false);
    // The path is built from the goal back to the start and turned round at the end. Its two ends
    // are the exact coordinates given, not cell centres.
    path->AddPoint((float)xgoal, (float)ygoal, 100);
    int32_t h = (int32_t)gh, v = (int32_t)gv;
    while (h * V + v != start)
    {
        // The next cell back has a number one lower: from 5 to 4, and so on down to 1 at the
        // start.
        const int32_t want = cells[h * V + v] - 1;
        bool blocked[4];
        bool stepped = false;
        for (int32_t d = 0; d < directions && !stepped; ++d)
        {
            const Step& s = kBack[d];
            const int32_t nh = h + s.dh, nv = v + s.dv;
            const bool inside = nh >= 0 && nh < H && nv >= 0 && nv < V;
            // Asks for truly blocked cells, unlike the flood, since by now the cells beside the
            // way carry numbers. Orthogonal steps come first, so they win when a diagonal would do
            // as well.
            if (d < 4) blocked[d] = !inside || cells[(int64_t)nh * V + nv] == -1;
            if (!inside || (d >= 4 && (blocked[s.side1] || blocked[s.side2]))) continue;
            if (cells[(int64_t)nh * V + nv] != want) continue;
            h = nh, v = nv;
            stepped = true;
        }
        if (!stepped) return false; // cannot happen: every reached cell has a parent one step nearer
        // The start cell's centre is left out because the exact start follows. With left at 0 and
        // a width of 32, column 2 gives x 80.
        if (h * V + v != start)
            path->AddPoint((float)((int64_t)left + (int64_t)h * cellWidth + cellWidth / 2),
                           (float)((int64_t)top + (int64_t)v * cellHeight + cellHeight / 2), 100);
    }
    // With start and goal in one cell the walk is empty, and the path is these two points alone.
    path->AddPoint((float)xstart, (float)ystart, 100);
    path->Reverse();
    return true;
}

bool MotionGrid_Path(int32_t id, CPath* path, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal,
                     bool allowdiag)
{
    CMotionGrid* g = MotionGrid_Get(id);
    // A missing grid or path gives false, the same answer as a goal that cannot be reached.
    return g && path && g->FindPath(path, xstart, ystart, xgoal, ygoal, allowdiag);
}

// =============================================================================
// [SECTION] drawing and ds_grids
// =============================================================================

void MotionGrid_Draw(int32_t id)
{
    CMotionGrid* g = MotionGrid_Get(id);
    if (!g) return;
    for (int32_t h = 0; h < g->hcells; ++h)
        for (int32_t v = 0; v < g->vcells; ++v)
        {
            // Tests the sign, so any negative cell is drawn as blocked.
            const uint32_t c = g->cells[(int64_t)h * g->vcells + v] < 0 ? 0x0000FFu : 0x008000u;
            // Computed in 64 bits, because a far column times a wide cell can pass the 32 bit
            // range.
            const float x1 = (float)((int64_t)g->left + (int64_t)h * g->cellWidth);
            const float y1 = (float)((int64_t)g->top + (int64_t)v * g->cellHeight);
            GR_DrawRectangleColour(c, c, c, c, false, x1, y1, x1 + (float)g->cellWidth,
                                   y1 + (float)g->cellHeight);
        }
}

namespace
{
DsGrid* FindDsGrid(int32_t index)
{
    int32_t used = 0;
    DsGrid** table = DsGrid_GetTable(&used);
    // The index is compared with the used count before the table is read; an empty slot gives null
    // as well.
    return index >= 0 && index < used && table ? table[index] : nullptr;
}
} // namespace

void MotionGrid_ToDsGrid(int32_t id, int32_t dsgrid)
{
    CMotionGrid* g = MotionGrid_Get(id);
    DsGrid* d = FindDsGrid(dsgrid);
    if (!g || !d)
    {
        VM_Error("Invalid source or destination grid");
        return;
    }
    // The sizes must match exactly, columns to width and rows to height; nothing is clipped or
    // stretched.
    if (d->m_width != g->hcells || d->m_height != g->vcells || !d->HasCells())
    {
        VM_Error("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
        return;
    }
    for (int32_t v = 0; v < g->vcells; ++v)
        for (int32_t h = 0; h < g->hcells; ++h)
        {
            // Copies the raw cell, so a script reads -1 for blocked and 0 for free.
            const RValue value = RValue_Real(g->cells[(int64_t)h * g->vcells + v]);
            d->SetCell(h, v, &value);
        }
}

// Blocks a cell when its value is not zero or, with func, when the function called with value, x
// and y returns true. Cells are written one by one, so leaving early keeps those already done.
void MotionGrid_FromDsGrid(int32_t dsgrid, int32_t id, const RValue* func, CScriptObject* self,
                           CScriptObject* other)
{
    CMotionGrid* g = MotionGrid_Get(id);
    DsGrid* d = FindDsGrid(dsgrid);
    if (!g || !d)
    {
        VM_Error("ds_grid_to_mp_grid :: Invalid source or destination grid");
        return;
    }
    if (d->m_width != g->hcells || d->m_height != g->vcells || !d->HasCells())
    {
        VM_Error("ds_grid_to_mp_grid :: Error, grid sizes do not match");
        return;
    }
    // The call's values are released however the call ends (a script error throws).
    struct CallValues
    {
        // The first argument is a copy of the grid's value and may hold a reference, so it is
        // released; the other two become plain numbers that own nothing.
        RValue args[3] = {RValue_Undefined(), RValue_Undefined(), RValue_Undefined()};
        RValue out = RValue_Undefined();
        ~CallValues()
        {
            RValue_Free(&args[0]);
            RValue_Free(&out);
        }
    };
    for (int32_t y = 0; y < g->vcells; ++y)
        for (int32_t x = 0; x < g->hcells; ++x)
        {
            const RValue* cell = d->Cell(x, y);
            bool blocked;
            if (func)
            {
                // Made anew for each cell, so its values are released before the next call.
                CallValues call;
                RValue_Copy(&call.args[0], cell);
                call.args[1] = RValue_Real(x);
                call.args[2] = RValue_Real(y);
                // A result of 2 ends the whole conversion and not just this cell.
                if (Method_Call(self, other, &call.out, func, 3, call.args) == 2) return;
                blocked = RValue_ToBool(&call.out);
                // The callee may have destroyed or resized either grid.
                if (MotionGrid_Get(id) != g || FindDsGrid(dsgrid) != d || d->m_width != g->hcells ||
                    d->m_height != g->vcells)
                    return;
            }
            else
                blocked = (RValue_Kind(*cell) == RVK_Number ? cell->val : RValue_ToReal(cell)) != 0;
            // The pointer g is used here after a script has run, which is why the ids are looked
            // up again above before this write.
            g->cells[(int64_t)x * g->vcells + y] = blocked ? -1 : 0;
        }
}
