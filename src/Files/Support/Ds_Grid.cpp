// DsGrid: the script's two-dimensional array of values (see
// Support_Data_Structures.h).
//
// Cell (x, y) is element x + y × width (rows of width cells). Every region and
// disk walk is clipped to the grid first and visits x in the outer loop, y in
// the inner one. Sizes are checked in 64 bits: a grid holds at most INT32_MAX
// cells, and a size beyond that is refused rather than wrapped. Negative sides
// (a resize may pass them) are recorded as 0.
//
// Mends: adding a string to a string cell makes the whole joined text (it was
// cut at 1023 bytes); sorting uses a merge sort, which stays defined when the
// comparison is not antisymmetric.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/Code_Text.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <cmath>
#include <cstring>

// Read by Extreme alone in these files: while true, a max or min search notes when strings and
// non-strings meet in the walked cells and prints the caller's warning once after the walk. The
// result is the same either way.
bool g_DsGridDebugChecks = true;

namespace
{
constexpr int64_t MAX_CELLS = INT32_MAX;

inline int32_t Min32(int32_t a, int32_t b)
{
    return a < b ? a : b;
}
inline int32_t Max32(int32_t a, int32_t b)
{
    return a > b ? a : b;
}

// Takes the value directly when the kind is already Number and converts other kinds through
// RValue_ToReal. DsGrid_ApplyOp handles strings before it gets here.
double NumberOf(const RValue* v)
{
    return RValue_Kind(*v) == RVK_Number ? v->val : RValue_ToReal(v);
}
} // namespace

// One factor is widened before the multiplication, so 65536 x 65536 gives 4294967296 instead of
// wrapping to 0 in 32 bits. A zero or negative side gives 0 cells, which callers treat as an empty
// grid.
int64_t DsGrid::CellCount(int32_t width, int32_t height)
{
    if (width < 1 || height < 1) return 0;
    return (int64_t)width * (int64_t)height;
}

DsGrid::DsGrid(int32_t width, int32_t height)
{
    SetSize(width, height);
}

// A 0 x 0 size makes SetSize free the cell values and their array without allocating a new one.
DsGrid::~DsGrid()
{
    SetSize(0, 0);
    DsGCProxy_Release(&m_proxy);
}

// Drops all the old contents and starts again with zeroed cells; Resize is the call that keeps
// values. An empty size succeeds with m_cells null, so null cells alone do not mean failure. On
// failure the grid is left at 0 x 0 and the old values are already gone.
bool DsGrid::SetSize(int32_t width, int32_t height)
{
    // Counted from the old sides, so it has to happen before m_width and m_height change below.
    int64_t old = m_cells ? CellCount(m_width, m_height) : 0;
    for (int64_t i = 0; i < old; ++i)
        Ds_FreeValue(&m_cells[i]);
    MemMgr_Free(m_cells);
    m_cells = nullptr;
    m_width = width < 0 ? 0 : width;
    m_height = height < 0 ? 0 : height;
    int64_t n = CellCount(m_width, m_height);
    if (n == 0) return true;
    // 65536 x 32768 is 2147483648, one above the limit: n becomes -1, no allocation is tried, and
    // the null check below reports the failure.
    if (n > MAX_CELLS) n = -1;
    if (n > 0) m_cells = (RValue*)MemMgr_Alloc(sizeof(RValue) * (size_t)n); // zero bytes: the Number 0
    if (!m_cells)
    {
        m_width = m_height = 0;
        return false;
    }
    return true;
}

// Keeps the cells that lie in both the old and new sizes. The old array is set aside, a fresh one
// is made by SetSize, the shared part is stored across, and then the old values are freed. Going
// from 4 x 3 to 2 x 5 keeps columns 0 and 1 of rows 0 to 2 and leaves rows 3 and 4 at 0.
bool DsGrid::Resize(int32_t width, int32_t height)
{
    int32_t w = width < 0 ? 0 : width, h = height < 0 ? 0 : height;
    if (CellCount(w, h) > MAX_CELLS) return false;
    RValue* old = m_cells;
    int32_t ow = m_width, oh = m_height;
    // Hides the old array from SetSize, which would otherwise free the values still to be carried
    // over. It also lets the failure branch below put everything back.
    m_cells = nullptr;
    if (!SetSize(width, height))
    {
        m_cells = old; // nothing changed
        m_width = ow;
        m_height = oh;
        return false;
    }
    if (old)
    {
        // The old array is indexed with the old width ow, since a change of width moves each cell
        // below row 0 to another element.
        int32_t cw = Min32(ow, m_width), ch = Min32(oh, m_height);
        for (int32_t y = 0; y < (m_cells ? ch : 0); ++y)
            for (int32_t x = 0; x < cw; ++x)
                Store(Cell(x, y), &old[(int64_t)x + (int64_t)y * ow]);
        int64_t n = CellCount(ow, oh);
        // Each old cell is released, the carried ones too, because the new cells were filled
        // through Store and not by moving bytes.
        for (int64_t i = 0; i < n; ++i)
            Ds_FreeValue(&old[i]);
        MemMgr_Free(old);
    }
    return true;
}

// Makes this grid the size of the source and stores its cells one by one. A null source leaves the
// grid alone, but a failed SetSize leaves it empty.
void DsGrid::Copy(const DsGrid* source)
{
    // Copying a grid onto itself must stop here: SetSize would free the very cells about to be
    // read.
    if (!source || source == this) return;
    if (!SetSize(source->m_width, source->m_height)) return;
    if (source->m_proxy && !m_proxy) m_proxy = DsGCProxy_Construct(DS_TYPE_GRID, this);
    int64_t n = m_cells && source->m_cells ? CellCount(m_width, m_height) : 0;
    for (int64_t i = 0; i < n; ++i)
        Store(&m_cells[i], &source->m_cells[i]);
}

void DsGrid::Clear(const RValue* v)
{
    int64_t n = m_cells ? CellCount(m_width, m_height) : 0;
    for (int64_t i = 0; i < n; ++i)
        Store(&m_cells[i], v);
}

// Makes no range test of its own, unlike CellOp, so the caller must pass a cell inside the grid.
void DsGrid::SetCell(int32_t x, int32_t y, const RValue* v)
{
    Store(Cell(x, y), v);
}

// [SECTION] Operations ---------------------------------------------------------------------

void DsGrid_ApplyOp(int32_t op, RValue* cell, const RValue* operand, DsGCProxy** proxy, void* grid)
{
    uint32_t ck = RValue_Kind(*cell), ok = RValue_Kind(*operand);
    switch (op)
    {
    case DSGRID_SET: Ds_StoreValue(cell, operand, proxy, DS_TYPE_GRID, grid); break;
    case DSGRID_ADD:
        if (ck == RVK_String && ok == RVK_String)
        {
            // A string value may have a null pStr; it counts as length 0 and its text is not read.
            int32_t la = cell->pStr ? cell->pStr->Length() : 0;
            int32_t lb = operand->pStr ? operand->pStr->Length() : 0;
            char* joined = (char*)MemMgr_AllocNoClear((size_t)la + (size_t)lb + 1);
            // With no memory for the joined text the cell keeps its old string.
            if (!joined) return;
            if (la) memcpy(joined, RValue_StringText(*cell), (size_t)la);
            if (lb) memcpy(joined + la, RValue_StringText(*operand), (size_t)lb);
            joined[la + lb] = 0;
            RValue s;
            s.flags = 0;
            s.kind = RVK_String;
            s.pStr = RefString_CreateLen(joined, (size_t)(la + lb));
            MemMgr_Free(joined);
            Ds_StoreValue(cell, &s, proxy, DS_TYPE_GRID, grid);
            // Releases the local's own hold on the joined string once the cell has been given it.
            RValue_Free(&s);
        }
        else if (ck == RVK_String || ok == RVK_String || ck == RVK_Struct || ok == RVK_Struct)
            Ds_StoreValue(cell, operand, proxy, DS_TYPE_GRID, grid);
        else
        {
            RValue sum = RValue_Real(NumberOf(cell) + NumberOf(operand));
            Ds_StoreValue(cell, &sum, proxy, DS_TYPE_GRID, grid);
        }
        break;
    case DSGRID_MULTIPLY:
        if (ck == RVK_String || ok == RVK_String) break;
        {
            RValue product = RValue_Real(NumberOf(cell) * NumberOf(operand));
            Ds_StoreValue(cell, &product, proxy, DS_TYPE_GRID, grid);
        }
        break;
    default: break;
    }
}

void DsGrid::ApplyOp(int32_t op, RValue* cell, const RValue* v)
{
    DsGrid_ApplyOp(op, cell, v, &m_proxy, this);
}

// Calls f for the cells of a rectangle, corners included and given in either order, until f
// returns false. On a grid 10 wide, x1 = 12 and x2 = 7 become columns 7 to 9. A rectangle wholly
// outside gets a low bound above its high bound, so the loops do not run.
template <typename F> void DsGrid::ForRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, F&& f) const
{
    if (!m_cells) return;
    int32_t lx = Max32(Min32(x1, x2), 0), hx = Min32(Max32(x1, x2), m_width - 1);
    int32_t ly = Max32(Min32(y1, y2), 0), hy = Min32(Max32(y1, y2), m_height - 1);
    for (int32_t x = lx; x <= hx; ++x)
        for (int32_t y = ly; y <= hy; ++y)
            if (!f(x, y, Cell(x, y))) return;
}

// Walks the square around the disk, clipped to the grid, and calls f for cells whose centre
// distance is at most r, until f returns false. With centre (2, 2) and r = 1 the square holds 9
// cells and 5 pass; a corner has squared distance 2, above 1.
template <typename F> void DsGrid::ForDisk(double cx, double cy, double r, F&& f) const
{
    if (!m_cells) return;
    int32_t lx = Max32(Real_ToInt32(std::floor(cx - r)), 0),
            hx = Min32(Real_ToInt32(std::ceil(cx + r)), m_width - 1);
    int32_t ly = Max32(Real_ToInt32(std::floor(cy - r)), 0),
            hy = Min32(Real_ToInt32(std::ceil(cy + r)), m_height - 1);
    double rr = r * r;
    for (int32_t x = lx; x <= hx; ++x)
        for (int32_t y = ly; y <= hy; ++y)
        {
            double dx = x - cx, dy = y - cy;
            // Compares squares, so no root is needed, and a cell exactly on the rim counts. The
            // fma rounds dx * dx and the addition once, so replacing it with plain arithmetic
            // could change which rim cells are taken.
            if (rr >= std::fma(dx, dx, dy * dy))
                if (!f(x, y, Cell(x, y))) return;
        }
}

// An outside cell gives a console message and no change. gridIndex serves only that message.
void DsGrid::CellOp(int32_t gridIndex, int32_t op, int32_t x, int32_t y, const RValue* v)
{
    if (!InBounds(x, y))
    {
        g_ConsoleOutput.Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", gridIndex,
                               x, y, m_width, m_height);
        return;
    }
    ApplyOp(op, Cell(x, y), v);
}

void DsGrid::RegionOp(int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* v)
{
    ForRegion(x1, y1, x2, y2,
              [&](int32_t, int32_t, RValue* c)
              {
                  ApplyOp(op, c, v);
                  return true;
              });
}

void DsGrid::DiskOp(int32_t op, const RValue* v, double x, double y, double r)
{
    ForDisk(x, y, r,
            [&](int32_t, int32_t, RValue* c)
            {
                ApplyOp(op, c, v);
                return true;
            });
}

// Applies op from a rectangle of the source to this grid, with the rectangle's low corner, after
// clipping to 0, landing on (x, y). Source and target may be the same grid.
void DsGrid::GridRegionOp(int32_t op, DsGrid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                          int32_t x, int32_t y)
{
    if (!source || !m_cells || !source->m_cells) return;
    int64_t sx0 = Max32(Min32(x1, x2), 0), sy0 = Max32(Min32(y1, y2), 0);
    // A negative target skips the source cells that would land before column 0. With source
    // columns 3 to 6 and x = -2, sx0 becomes 5, dx0 is 0 and ox is -5, so column 5 lands on 0 and
    // column 6 on 1. The 64-bit type keeps the subtraction from overflowing.
    if (x < 0) sx0 -= x;
    if (y < 0) sy0 -= y;
    int64_t dx0 = x > 0 ? x : 0, dy0 = y > 0 ? y : 0;
    int64_t ox = dx0 - sx0, oy = dy0 - sy0;
    int64_t sx1 = Min32(Max32(x1, x2), source->m_width - 1), sy1 = Min32(Max32(y1, y2), source->m_height - 1);
    // Trims the far side to this grid: with width 10, ox = 4 and sx1 = 8, the last target would be
    // 12, so sx1 drops to 5.
    if (sx1 + ox > m_width - 1) sx1 = m_width - 1 - ox;
    if (sy1 + oy > m_height - 1) sy1 = m_height - 1 - oy;
    if (source->m_proxy && !m_proxy) m_proxy = DsGCProxy_Construct(DS_TYPE_GRID, this);
    if (sx0 > sx1 || sy0 > sy1) return;
    // Read every source cell before it is overwritten when both are one grid.
    int64_t xs = ox > 0 ? sx1 : sx0, xe = ox > 0 ? sx0 - 1 : sx1 + 1, xd = ox > 0 ? -1 : 1;
    // The walk runs against the shift. Copying columns 0 to 2 onto 1 to 3 of one grid has ox = 1
    // and goes 2, 1, 0, so column 1 is read before it is written. The y direction matters when ox
    // is 0, as source and target then share a column.
    int64_t ys = oy > 0 ? sy1 : sy0, ye = oy > 0 ? sy0 - 1 : sy1 + 1, yd = oy > 0 ? -1 : 1;
    for (int64_t sx = xs; sx != xe; sx += xd)
        for (int64_t sy = ys; sy != ye; sy += yd)
        {
            int64_t tx = sx + ox, ty = sy + oy;
            if (!source->InBounds((int32_t)sx, (int32_t)sy) || tx < 0 || ty < 0 || tx >= m_width ||
                ty >= m_height)
                continue;
            ApplyOp(op, Cell((int32_t)tx, (int32_t)ty), source->Cell((int32_t)sx, (int32_t)sy));
        }
}

// [SECTION] Statistics and searches --------------------------------------------------------

void DsGrid::GetSum(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    double sum = 0;
    ForRegion(x1, y1, x2, y2,
              [&](int32_t, int32_t, RValue* c)
              {
                  sum += VXGR(c, 0);
                  return true;
              });
    RValue r = RValue_Real(sum);
    RValue_Copy(out, &r);
}

// Divides by the number of cells visited after clipping, not by the size asked for, and gives 0
// when there are none.
void DsGrid::GetMean(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    double sum = 0;
    int64_t n = 0;
    ForRegion(x1, y1, x2, y2,
              [&](int32_t, int32_t, RValue* c)
              {
                  sum += VXGR(c, 0);
                  ++n;
                  return true;
              });
    RValue r = RValue_Real(n ? sum / (double)n : 0);
    RValue_Copy(out, &r);
}

// Adds only cells whose kind is Number and passes over the others, where GetSum converts each
// cell.
void DsGrid::GetDiskSum(RValue* out, double x, double y, double r)
{
    double sum = 0;
    ForDisk(x, y, r,
            [&](int32_t, int32_t, RValue* c)
            {
                if (c->kind == RVK_Number) sum += c->val;
                return true;
            });
    RValue v = RValue_Real(sum);
    RValue_Copy(out, &v);
}

// Skipped cells stay out of the divisor too: cells 4, "x" and 8 give 12 / 2 = 6.
void DsGrid::GetDiskMean(RValue* out, double x, double y, double r)
{
    double sum = 0;
    int64_t n = 0;
    ForDisk(x, y, r,
            [&](int32_t, int32_t, RValue* c)
            {
                if (c->kind == RVK_Number)
                {
                    sum += c->val;
                    ++n;
                }
                return true;
            });
    RValue v = RValue_Real(n ? sum / (double)n : 0);
    RValue_Copy(out, &v);
}

// Shared body of the four max and min calls. disk picks which group of coordinates is used, and
// the callers pass zeros for the other. An area with no cells leaves out untouched.
void DsGrid::Extreme(RValue* out, bool max, bool disk, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     double cx, double cy, double r, const char* warning)
{
    const RValue* best = nullptr;
    bool mixed = false;
    double eps = Ds_GetPrecision();
    auto visit = [&](int32_t, int32_t, RValue* c)
    {
        if (!best)
        {
            best = c;
            return true;
        }
        // Comparing with the best so far is enough to catch any mix: until the first cell of the
        // other sort turns up, best is of the same sort as the first cell.
        if (g_DsGridDebugChecks && ((best->kind == RVK_String) != (c->kind == RVK_String))) mixed = true;
        int32_t cmp = Ds_CompareValues(best, c, eps);
        // The strict test keeps the earlier cell on a tie, which is the one with the lower x, then
        // the lower y.
        if (max ? cmp < 0 : cmp > 0) best = c;
        return true;
    };
    if (disk)
        ForDisk(cx, cy, r, visit);
    else
        ForRegion(x1, y1, x2, y2, visit);
    if (mixed) g_ConsoleOutput.Output("%s", warning);
    // best points into the grid, so the copy is made after the walk, with the cells still in
    // place.
    if (best) RValue_Copy(out, best);
}

void DsGrid::GetMax(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    Extreme(out, true, false, x1, y1, x2, y2, 0, 0, 0,
            "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n");
}

void DsGrid::GetMin(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    Extreme(out, false, false, x1, y1, x2, y2, 0, 0, 0,
            "Warning:: ds_grid_get_min called on grid with mix of strings and numerical values\n");
}

void DsGrid::GetDiskMax(RValue* out, double x, double y, double r)
{
    Extreme(out, true, true, 0, 0, 0, 0, x, y, r,
            "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n");
}

void DsGrid::GetDiskMin(RValue* out, double x, double y, double r)
{
    Extreme(out, false, true, 0, 0, 0, 0, x, y, r,
            "Warning:: ds_grid_get_disk_min called on grid with mix of strings and numerical values\n");
}

namespace
{
// What a search gives: 0 exists flag, 1 x, 2 y.
RValue SearchResult(int32_t what, bool found, int32_t x, int32_t y)
{
    if (what == 0) return RValue_Real(found ? 1 : 0);
    if (!found) return RValue_Real(-1);
    return RValue_Real(what == 1 ? x : y);
}
} // namespace

// Expands to the locals found, fx, fy and eps plus a walk that stops at the first cell equal to v
// within the precision. It relies on the enclosing method having a parameter named v, and fits
// once in a scope. With several matches, the lowest x wins, then the lowest y.
#define DSGRID_SEARCH(WALK, ...)                                                                             \
    bool found = false;                                                                                      \
    int32_t fx = -1, fy = -1;                                                                                \
    double eps = Ds_GetPrecision();                                                                          \
    WALK(__VA_ARGS__,                                                                                        \
         [&](int32_t x, int32_t y, RValue* c)                                                                \
         {                                                                                                   \
             if (Ds_CompareValues(c, v, eps) != 0) return true;                                              \
             found = true;                                                                                   \
             fx = x;                                                                                         \
             fy = y;                                                                                         \
             return false;                                                                                   \
         });

void DsGrid::ValueExists(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* v)
{
    DSGRID_SEARCH(ForRegion, x1, y1, x2, y2)
    RValue r = SearchResult(0, found, fx, fy);
    RValue_Copy(out, &r);
}
// ValueX and ValueY each run the whole search again; with the same arguments and unchanged cells
// they name the same cell. Both give -1 when nothing matches.
void DsGrid::ValueX(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* v)
{
    DSGRID_SEARCH(ForRegion, x1, y1, x2, y2)
    RValue r = SearchResult(1, found, fx, fy);
    RValue_Copy(out, &r);
}
void DsGrid::ValueY(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* v)
{
    DSGRID_SEARCH(ForRegion, x1, y1, x2, y2)
    RValue r = SearchResult(2, found, fx, fy);
    RValue_Copy(out, &r);
}
void DsGrid::ValueDiskExists(RValue* out, const RValue* v, double xm, double ym, double rad)
{
    DSGRID_SEARCH(ForDisk, xm, ym, rad)
    RValue r = SearchResult(0, found, fx, fy);
    RValue_Copy(out, &r);
}
void DsGrid::ValueDiskX(RValue* out, const RValue* v, double xm, double ym, double rad)
{
    DSGRID_SEARCH(ForDisk, xm, ym, rad)
    RValue r = SearchResult(1, found, fx, fy);
    RValue_Copy(out, &r);
}
void DsGrid::ValueDiskY(RValue* out, const RValue* v, double xm, double ym, double rad)
{
    DSGRID_SEARCH(ForDisk, xm, ym, rad)
    RValue r = SearchResult(2, found, fx, fy);
    RValue_Copy(out, &r);
}
#undef DSGRID_SEARCH

// [SECTION] Shuffle, sort and the text form --------------------------------------------------

void DsGrid::Shuffle()
{
    if (!m_cells) return;
    for (int64_t draws = 0; draws < 8 * CellCount(m_width, m_height); ++draws)
    {
        int32_t x1 = (int32_t)Random_NextInt(m_width), x2 = (int32_t)Random_NextInt(m_width);
        int32_t y1 = (int32_t)Random_NextInt(m_height), y2 = (int32_t)Random_NextInt(m_height);
        if (x1 == x2 && y1 == y2) continue;
        RValue t = *Cell(x1, y1);
        *Cell(x1, y1) = *Cell(x2, y2);
        *Cell(x2, y2) = t;
    }
}

namespace
{
struct RowSortContext
{
    const DsGrid* grid;
    int32_t column;
    int32_t direction;
    double eps;
};
// a and b point to row numbers, not values. The cells are looked up in the grid, which stays
// unchanged while the numbers are being sorted. Multiplying by direction turns the order round
// when it is -1.
int32_t CompareRows(const void* a, const void* b, void* context)
{
    RowSortContext* c = (RowSortContext*)context;
    return Ds_CompareValues(c->grid->Cell(c->column, *(const int32_t*)a),
                            c->grid->Cell(c->column, *(const int32_t*)b), c->eps) *
           c->direction;
}

// Frees its block on each way out of Sort. It frees bytes only, which matters for the copied
// cells: the grid still owns the values they name.
struct Scratch
{
    void* p = nullptr;
    ~Scratch() { MemMgr_Free(p); }
};
} // namespace

// Sorts whole rows by the values in one column. Row numbers are sorted first, then the rows are
// moved to match. A column outside the grid, fewer than two rows or a failed allocation leaves the
// order as it was.
void DsGrid::Sort(int32_t column, int32_t direction)
{
    if (!m_cells || column < 0 || column >= m_width || m_height < 2) return;
    Scratch order, copy;
    order.p = MemMgr_AllocNoClear(sizeof(int32_t) * (size_t)m_height);
    if (!order.p) return;
    int32_t* rows = (int32_t*)order.p;
    for (int32_t i = 0; i < m_height; ++i)
        rows[i] = i;
    // After the sort, rows[i] is the old row that belongs at row i: column values 30, 10, 20 with
    // direction 1 give rows 1, 2, 0.
    RowSortContext c{this, column, direction, Ds_GetPrecision()};
    if (!Ds_SortItems(rows, m_height, sizeof(int32_t), CompareRows, &c)) return;
    size_t bytes = sizeof(RValue) * (size_t)CellCount(m_width, m_height);
    copy.p = MemMgr_AllocNoClear(bytes);
    if (!copy.p) return;
    // The rows are read from a copy because writing row 0 may destroy a row needed later. Moving
    // raw bytes neither takes nor releases references, which balances since each row lands in
    // exactly one place.
    memcpy(copy.p, (void*)m_cells, bytes);
    RValue* old = (RValue*)copy.p;
    for (int32_t i = 0; i < m_height; ++i)
        if (rows[i] != i)
            memcpy((void*)Cell(0, i), (void*)&old[(int64_t)rows[i] * m_width],
                   sizeof(RValue) * (size_t)m_width);
}

// Writes the number 603, the two sides and then the cells column by column, as hex text. Read
// walks the cells in the same order, so the two must change together.
char* DsGrid::Write() const
{
    CStream s(0);
    s.WriteInteger(603);
    s.WriteInteger(m_width);
    s.WriteInteger(m_height);
    if (m_cells)
        for (int32_t x = 0; x < m_width; ++x)
            for (int32_t y = 0; y < m_height; ++y)
                WriteValue(&s, Cell(x, y));
    return s.ToHexString();
}

// Accepts versions 601 to 603. The version and size are checked before SetSize, so text refused
// there leaves the present contents alone.
bool DsGrid::Read(const char* text, bool legacy)
{
    CStream s(0);
    s.FromHexString(text);
    int32_t version = s.ReadInteger();
    if (version < 601 || version > 603) return false;
    int32_t w = s.ReadInteger(), h = s.ReadInteger();
    int64_t cells = CellCount(w, h);
    // Counts at least 4 bytes of text data for each cell, so 40 remaining bytes allow at most 10
    // cells. This stops a short text with huge sides from causing a huge allocation.
    if (w < 0 || h < 0 || cells > MAX_CELLS || cells > (s.GetSize() - s.GetPosition()) / 4)
    {
        g_ConsoleOutput.Output("ds_grid_read: the text's size %d x %d does not match its data\n", w, h);
        return false;
    }
    if (!SetSize(w, h)) return false;
    int32_t mode = Ds_ReadMode(version, legacy);
    RValue v = RValue_Undefined();
    if (m_cells)
        for (int32_t x = 0; x < m_width; ++x)
            for (int32_t y = 0; y < m_height; ++y)
            {
                ReadValue(&v, &s, mode);
                // Keeps v rooted while Store runs, as the value just read is held by this local
                // alone.
                DsTempRoot root(&v);
                Store(Cell(x, y), &v);
            }
    // v is reused for each cell, so the last value read is released here.
    Ds_FreeValue(&v);
    return true;
}
