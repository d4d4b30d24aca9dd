// Motion-planning grids: a rectangle of the room in equal cells, each free (0) or
// blocked (-1), marked by hand, by rectangles or by instances, and searched
// breadth-first for the shortest cell path between two points, which is written
// into a path. The grid id is the index into the grid table; every operation on a
// bad id does nothing (getters give -1 or false).
//
// Cell (h, v) is stored at h x V + v (column-major). The search keeps its state in
// the cells themselves (the step number of each reached cell, reset to 0 after
// every search) and uses one power-of-two ring queue shared by all searches,
// allocated at the first search and grown (doubling) only when a search fills it.
//
// Neighbour order: west, east, north, south, then (with diagonals) south-west,
// north-west, south-east, north-east; a diagonal step never cuts the corner of a
// blocked cell. The path holds the exact start, the centres of the cells between
// and the exact goal, straight and open.
#pragma once
#include <cstdint>

class CInstance;
class CPath;
class CScriptObject;
struct RValue;

class CMotionGrid
{
  public:
    // Cells are allocated by MotionGrid_Create (free); the grid owns them.
    CMotionGrid() = default;
    virtual ~CMotionGrid();
    CMotionGrid(const CMotionGrid&) = delete;
    CMotionGrid& operator=(const CMotionGrid&) = delete;

    void AddInstance(CInstance* instance, bool precise);
    bool FindPath(CPath* path, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal, bool allowdiag);

    int32_t left = 0, top = 0;
    int32_t cellWidth = 1, cellHeight = 1;
    int32_t hcells = 0, vcells = 0;
    int32_t* cells = nullptr;
    int32_t cellCount = 0;

    // Every cell of columns h1..h2 and rows v1..v2, clamped to the grid.
    void SetRange(int64_t h1, int64_t h2, int64_t v1, int64_t v2, int32_t value);
};

// The largest grid in cells (H x V, computed in 64 bits).
constexpr int64_t kMotionGridMaxCells = (int64_t)1 << 26;

// A new grid in the first empty slot (the table grows by one when full); -1 with
// the runner's error for a cell size or count below 1 or a grid over the cap.
int32_t MotionGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellwidth,
                          int32_t cellheight);
CMotionGrid* MotionGrid_Get(int32_t id);
void MotionGrid_Destroy(int32_t id);
void MotionGrid_DestroyAll();
int32_t MotionGrid_Count(int32_t* highest, int32_t* allocated);
void MotionGrid_ClearAll(int32_t id);
void MotionGrid_ClearCell(int32_t id, int32_t h, int32_t v);
void MotionGrid_AddCell(int32_t id, int32_t h, int32_t v);
int32_t MotionGrid_GetCell(int32_t id, int32_t h, int32_t v);
void MotionGrid_ClearRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void MotionGrid_AddRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void MotionGrid_AddInstances(int32_t id, CInstance* instance, bool precise);
bool MotionGrid_Path(int32_t id, CPath* path, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal,
                     bool allowdiag);
void MotionGrid_Draw(int32_t id);
// Through the runner's error: "Invalid source or destination grid", "Error, grid
// sizes do not match (mp_grid_to_ds_grid) ".
void MotionGrid_ToDsGrid(int32_t id, int32_t dsgrid);
// func may be null: then a cell is blocked when the ds_grid value is not 0; else
// blocked when func(value, x, y) is true. Messages prefixed "ds_grid_to_mp_grid :: ".
void MotionGrid_FromDsGrid(int32_t dsgrid, int32_t id, const RValue* func, CScriptObject* self,
                           CScriptObject* other);

// The shared queue (tests and benchmarks): its capacity (-1 before the first
// search) and, for tests, a cap on its growth (0: none) to show a failed growth.
int32_t MotionGrid_QueueCapacity();
void MotionGrid_SetQueueGrowthLimit(int32_t capacity);
