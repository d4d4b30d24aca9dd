// Motion-planning grids: the search against a plain breadth-first search in
// Python (grid_bfs.py, collections.deque) on random grids with and without
// diagonals, the exact points of the 3 x 3 example, the cell and rectangle rules,
// the shared queue's growth, and the mp_grid builtins and ds_grid conversions as
// a game calls them.
#include "Files/Path/MotionGrid.h"
#include "Files/Path/Path_Class.h"
#include "harness/GameSource.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;
constexpr int32_t kCell = 16;

class MotionGridTest : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        MotionGrid_SetQueueGrowthLimit(0);
        MotionGrid_DestroyAll();
    }
};

// Room coordinates inside cell (h, v), off its centre.
int32_t X(int32_t h)
{
    return h * kCell + 3;
}

struct Case
{
    int32_t h, v;
    bool diag;
    int32_t sh, sv, gh, gv;
    std::vector<int32_t> cells;
};

bool Blocked(const Case& c, int32_t h, int32_t v)
{
    return h < 0 || v < 0 || h >= c.h || v >= c.v || c.cells[(size_t)(h * c.v + v)] == -1;
}

// The steps of a found path, checked cell by cell: -1 when it is not a route.
int32_t RouteSteps(const Case& c, const CPath& path)
{
    const int32_t n = path.GetCount();
    if (n < 2 || path.GetPoint(0).x != X(c.sh) || path.GetPoint(n - 1).x != X(c.gh)) return -1;
    int32_t ph = c.sh, pv = c.sv;
    for (int32_t i = 1; i < n; ++i)
    {
        const int32_t h = (int32_t)path.GetPoint(i).x / kCell, v = (int32_t)path.GetPoint(i).y / kCell;
        if (i < n - 1 &&
            (path.GetPoint(i).x != h * kCell + kCell / 2 || path.GetPoint(i).y != v * kCell + kCell / 2))
            return -1; // inner points are cell centres
        const int32_t dh = h - ph, dv = v - pv;
        if (std::abs(dh) > 1 || std::abs(dv) > 1 || Blocked(c, h, v)) return -1;
        if (dh && dv && (!c.diag || Blocked(c, ph + dh, pv) || Blocked(c, ph, pv + dv)))
            return -1; // a cut corner
        ph = h, pv = v;
    }
    return (c.sh == c.gh && c.sv == c.gv) ? 0 : n - 1;
}

TEST_F(MotionGridTest, FindsThePathLengthsOfAPlainBreadthFirstSearch)
{
    if (system("python3 -c 'pass' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    std::mt19937 random(69);
    std::vector<Case> cases;
    for (int32_t k = 0; k < 80; ++k)
    {
        Case c;
        c.h = k == 0 ? 120 : 1 + (int32_t)(random() % 25);
        c.v = k == 0 ? 90 : 1 + (int32_t)(random() % 25);
        c.diag = k % 2 == 1;
        const double density = k == 0 ? 0.1 : 0.15 + 0.3 * (random() % 100) / 100.0;
        for (int32_t i = 0; i < c.h * c.v; ++i)
            c.cells.push_back((random() % 1000) / 1000.0 < density ? -1 : 0);
        c.sh = (int32_t)(random() % c.h), c.sv = (int32_t)(random() % c.v);
        c.gh = (int32_t)(random() % c.h), c.gv = (int32_t)(random() % c.v);
        cases.push_back(c);
    }
    const std::string file = testing::TempDir() + "/mp_grid_cases.txt";
    {
        std::ofstream out(file);
        for (const Case& c : cases)
        {
            out << c.h << ' ' << c.v << ' ' << c.diag << ' ' << c.sh << ' ' << c.sv << ' ' << c.gh << ' '
                << c.gv;
            for (int32_t v : c.cells)
                out << ' ' << v;
            out << '\n';
        }
    }
    FILE* pipe =
        popen(("python3 '" RUNNER_SOURCE_DIR "/tests/Path/grid_bfs.py' '" + file + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<int32_t> want;
    int32_t n;
    while (fscanf(pipe, "%d", &n) == 1)
        want.push_back(n);
    pclose(pipe);
    ASSERT_EQ(want.size(), cases.size());
    int32_t found = 0;
    for (size_t k = 0; k < cases.size(); ++k)
    {
        const Case& c = cases[k];
        SCOPED_TRACE(testing::Message() << "case " << k << " " << c.h << "x" << c.v << " diag " << c.diag);
        const int32_t id = MotionGrid_Create(0, 0, c.h, c.v, kCell, kCell);
        ASSERT_GE(id, 0);
        CMotionGrid* g = MotionGrid_Get(id);
        for (size_t i = 0; i < c.cells.size(); ++i)
            g->cells[i] = c.cells[i];
        CPath path;
        const bool ok = MotionGrid_Path(id, &path, X(c.sh), X(c.sv), X(c.gh), X(c.gv), c.diag);
        EXPECT_EQ(ok, want[k] >= 0);
        if (ok)
        {
            ++found;
            EXPECT_EQ(RouteSteps(c, path), want[k]);
            EXPECT_EQ(path.GetKind(), PATH_STRAIGHT);
            EXPECT_FALSE(path.GetClosed());
        }
        // Every reached cell is free again; the blocked ones stay blocked.
        for (size_t i = 0; i < c.cells.size(); ++i)
            ASSERT_EQ(g->cells[i], c.cells[i]) << i;
        MotionGrid_Destroy(id);
    }
    EXPECT_GT(found, 20);
}

TEST_F(MotionGridTest, TheThreeByThreeExamplePrefersWestAndEastWhenTracingBack)
{
    const int32_t id = MotionGrid_Create(0, 0, 3, 3, 10, 10);
    CPath path;
    ASSERT_TRUE(MotionGrid_Path(id, &path, 1, 2, 27, 28, false));
    const std::vector<std::pair<float, float>> want = {{1, 2}, {5, 15}, {5, 25}, {15, 25}, {27, 28}};
    ASSERT_EQ(path.GetCount(), (int32_t)want.size());
    for (size_t i = 0; i < want.size(); ++i)
    {
        EXPECT_EQ(path.GetPoint((int32_t)i).x, want[i].first) << i;
        EXPECT_EQ(path.GetPoint((int32_t)i).y, want[i].second) << i;
        EXPECT_EQ(path.GetPoint((int32_t)i).speed, 100.0f);
    }
    // The same cell: the start and the goal.
    ASSERT_TRUE(MotionGrid_Path(id, &path, 1, 1, 8, 9, true));
    EXPECT_EQ(path.GetCount(), 2);
    EXPECT_EQ(path.GetPoint(1).x, 8.0f);
}

TEST_F(MotionGridTest, CellsRectanglesAndTheEdgesOfTheGrid)
{
    const int32_t id = MotionGrid_Create(0, 0, 4, 4, 32, 32);
    MotionGrid_AddRectangle(id, 0, 0, 31, 31);
    EXPECT_EQ(MotionGrid_GetCell(id, 0, 0), -1);
    EXPECT_EQ(MotionGrid_GetCell(id, 1, 0), 0);
    MotionGrid_AddRectangle(id, 32, 32, 0, 0); // corners in any order
    for (auto [h, v] : {std::pair{1, 0}, {0, 1}, {1, 1}})
        EXPECT_EQ(MotionGrid_GetCell(id, h, v), -1);
    MotionGrid_ClearRectangle(id, -500, -500, 40, 10);
    EXPECT_EQ(MotionGrid_GetCell(id, 1, 0), 0);
    EXPECT_EQ(MotionGrid_GetCell(id, 1, 1), -1);
    MotionGrid_AddCell(id, 2, 3);
    EXPECT_EQ(MotionGrid_GetCell(id, 2, 3), -1);
    EXPECT_EQ(MotionGrid_GetCell(id, 3, 2), 0);
    EXPECT_EQ(MotionGrid_GetCell(id, -1, 0), -1); // outside
    EXPECT_EQ(MotionGrid_GetCell(id + 5, 0, 0), -1);
    CPath path;
    // A start up to a cell's width left of the grid truncates into column 0.
    EXPECT_TRUE(MotionGrid_Path(id, &path, -31, 70, 100, 70, false));
    EXPECT_EQ(path.GetPoint(0).x, -31.0f);
    // A blocked goal, a goal outside, an absent path.
    EXPECT_FALSE(MotionGrid_Path(id, &path, 70, 70, 80, 100, false));
    EXPECT_FALSE(MotionGrid_Path(id, &path, 70, 70, 900, 70, false));
    EXPECT_FALSE(MotionGrid_Path(id, nullptr, 70, 70, 100, 70, false));
    // Slots are reused lowest first.
    const int32_t second = MotionGrid_Create(0, 0, 1, 1, 1, 1);
    MotionGrid_Destroy(id);
    EXPECT_EQ(MotionGrid_Create(0, 0, 1, 1, 1, 1), id);
    EXPECT_EQ(second, id + 1);
}

// From the centre of an open grid with diagonals the frontier is a square ring of
// 8r cells: past r = 512 it no longer fits the first 4096 entries.
TEST_F(MotionGridTest, TheQueueGrowsWithoutLosingEntriesAndAFailedGrowthEndsTheSearch)
{
    constexpr int32_t kSide = 1101;
    MotionGrid_DestroyAll(); // the queue is allocated again at the next search
    MotionGrid_SetQueueGrowthLimit(4096);
    const int32_t id = MotionGrid_Create(0, 0, kSide, kSide, 1, 1);
    CPath path;
    EXPECT_FALSE(MotionGrid_Path(id, &path, 550, 550, 0, 0, true));
    EXPECT_EQ(MotionGrid_QueueCapacity(), 4096);
    for (int32_t i = 0; i < kSide * kSide; ++i)
        ASSERT_EQ(MotionGrid_Get(id)->cells[i], 0) << i;
    MotionGrid_SetQueueGrowthLimit(0);
    EXPECT_TRUE(MotionGrid_Path(id, &path, 550, 550, 0, 0, true));
    EXPECT_EQ(path.GetCount(), 551); // 550 diagonal steps
    EXPECT_EQ(MotionGrid_QueueCapacity(), 8192);
    // A wall with one gap: the route must pass the entries queued before the growth.
    for (int32_t v = 0; v < kSide; ++v)
        if (v != 3) MotionGrid_AddCell(id, 600, v);
    EXPECT_TRUE(MotionGrid_Path(id, &path, 550, 550, 700, 550, true));
    // 547 steps to (599, 3), straight through the gap to (601, 3) (no corner of the
    // wall cut), 547 steps on: 1096 steps, 1097 points.
    EXPECT_EQ(path.GetCount(), 1097);
}

// ---- the builtins ----------------------------------------------------------------------

using gamesrc::Call;
using gamesrc::Do;
using gamesrc::Get;
using gamesrc::Num;
using gamesrc::Set;

std::string Show(const std::string& value)
{
    return Do(Call("show_debug_message", {value}));
}
std::string Program(const std::string& body)
{
    return ".code main\n" + body + "    exit.i\n.end\n";
}

TEST(MotionGridBuiltins, ConvertToAndFromDsGrids)
{
    const std::string g = Get("g"), d = Get("d");
    const Lines out = testgame::OutputOf(
        Program(Set("g", Call("mp_grid_create", {Num(0), Num(0), Num(3), Num(2), Num(8), Num(8)})) +
                Set("d", Call("ds_grid_create", {Num(3), Num(2)})) +
                Do(Call("ds_grid_set", {d, Num(2), Num(1), Num(5)})) +
                Do(Call("ds_grid_to_mp_grid", {d, g})) + Show(Call("mp_grid_get_cell", {g, Num(2), Num(1)})) +
                Show(Call("mp_grid_get_cell", {g, Num(1), Num(1)})) +
                Do(Call("mp_grid_add_cell", {g, Num(0), Num(1)})) + Do(Call("mp_grid_to_ds_grid", {g, d})) +
                Show(Call("ds_grid_get", {d, Num(0), Num(1)})) +
                Show(Call("ds_grid_get", {d, Num(1), Num(0)})) + Set("p", Call("path_add", {})) +
                Show(Call("mp_grid_path", {g, Get("p"), Num(1), Num(1), Num(20), Num(1), Num(1)})) +
                Show(Call("path_get_number", {Get("p")}))));
    EXPECT_EQ(out, (Lines{"-1", "0", "-1", "0", "1", "3"}));
    // With a function: blocked where it returns true for (value, x, y); here x + y = 2.
    const std::string bigger = ".code on_diagonal args=3\n    push.v argbuiltin.argument1\n"
                               "    push.v argbuiltin.argument2\n    add.v.v\n    push.i 2\n    conv.i.v\n"
                               "    set.v.v eq\n    conv.b.v\n    ret.v\n.end\n";
    const Lines marked = testgame::OutputOf(
        bigger + Program(Set("g", Call("mp_grid_create", {Num(0), Num(0), Num(3), Num(2), Num(8), Num(8)})) +
                         Set("d", Call("ds_grid_create", {Num(3), Num(2)})) +
                         Do(Call("ds_grid_to_mp_grid", {d, g, "    push.i @on_diagonal\n    conv.i.v\n"})) +
                         Show(Call("mp_grid_get_cell", {g, Num(2), Num(0)})) +
                         Show(Call("mp_grid_get_cell", {g, Num(1), Num(1)})) +
                         Show(Call("mp_grid_get_cell", {g, Num(0), Num(0)}))));
    EXPECT_EQ(marked, (Lines{"-1", "-1", "0"}));
    struct Refusal
    {
        std::string body;
        const char* message;
    } refusals[] = {
        {Do(Call("mp_grid_to_ds_grid",
                 {Call("mp_grid_create", {Num(0), Num(0), Num(3), Num(2), Num(8), Num(8)}),
                  Call("ds_grid_create", {Num(2), Num(2)})})),
         "Error, grid sizes do not match (mp_grid_to_ds_grid) "},
        {Do(Call("mp_grid_to_ds_grid", {Num(0), Num(0)})), "Invalid source or destination grid"},
        {Do(Call("ds_grid_to_mp_grid",
                 {Call("ds_grid_create", {Num(2), Num(2)}),
                  Call("mp_grid_create", {Num(0), Num(0), Num(3), Num(2), Num(8), Num(8)})})),
         "ds_grid_to_mp_grid :: Error, grid sizes do not match"},
        {Do(Call("ds_grid_to_mp_grid", {Num(0), Num(3)})),
         "ds_grid_to_mp_grid :: Invalid source or destination grid"},
        {Do(Call("mp_grid_create", {Num(0), Num(0), Num(3), Num(2), Num(0), Num(8)})),
         "mp_grid_create :: the cell size"},
        {Do(Call("mp_grid_create", {Num(0), Num(0), Num(-3), Num(2), Num(8), Num(8)})),
         "mp_grid_create :: a grid needs"},
        {Do(Call("mp_grid_create", {Num(0), Num(0), Num(100000), Num(100000), Num(8), Num(8)})),
         "mp_grid_create :: a grid needs"},
    };
    for (const Refusal& r : refusals)
    {
        SCOPED_TRACE(r.message);
        const std::string err = testgame::ErrorOf(Program(r.body));
        EXPECT_NE(err.find(r.message), std::string::npos) << err;
    }
}
} // namespace
