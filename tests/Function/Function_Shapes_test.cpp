// The shape containment builtins from an assembled game: the containment answers
// at corners, edges and touching shapes, where the inclusive and exclusive bounds
// of each test show.
#include "Function/OracleCases.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// One call of a builtin: args go in as numbers in the order listed, expected is the number it must
// return, and what only labels a failure.
struct Row
{
    const char* builtin;
    std::vector<double> args;
    double expected;
    const char* what;
};

// A row's position is also the number of its script in the assembled game. Neighbouring rows pin a
// bound from both sides: point_in_circle takes (3, 4) at radius 5, where 9 + 16 = 25, and rejects
// (3, 4.01). The rectangle answers are 0 for apart, 1 for the first shape inside the second, and 2
// for a partial overlap or the second inside the first.
const Row kRows[] = {
    {"point_in_rectangle", {5, 5, 0, 0, 5, 5}, 1, "on the far corner"},
    {"point_in_rectangle", {5, 5, 5, 5, 0, 0}, 0, "corners not ordered"},
    {"point_in_rectangle", {2, 6, 0, 0, 5, 5}, 0, "below"},
    {"point_in_triangle", {0, 0, 0, 0, 10, 0, 0, 10}, 1, "at the first vertex"},
    {"point_in_triangle", {5, 5, 0, 0, 10, 0, 0, 10}, 0, "on the edge p2-p3"},
    {"point_in_triangle", {2, 2, 0, 0, 10, 0, 0, 10}, 1, "inside"},
    {"point_in_triangle", {1, 1, 0, 0, 1, 1, 2, 2}, 0, "degenerate"},
    {"point_in_circle", {3, 4, 0, 0, 5}, 1, "on the circle"},
    {"point_in_circle", {3, 4.01, 0, 0, 5}, 0, "just outside"},
    {"rectangle_in_rectangle", {0, 0, 10, 10, 0, 0, 10, 10}, 1, "the same"},
    {"rectangle_in_rectangle", {10, 10, 0, 0, 0, 0, 10, 10}, 1, "unordered corners"},
    {"rectangle_in_rectangle", {0, 0, 10, 10, 10, 10, 20, 20}, 2, "corners touch"},
    {"rectangle_in_rectangle", {0, 0, 10, 10, 11, 0, 20, 10}, 0, "apart"},
    {"rectangle_in_rectangle", {0, 0, 10, 10, 2, 2, 4, 4}, 2, "destination inside"},
    {"rectangle_in_rectangle", {0, 4, 10, 6, 4, 0, 6, 10}, 2, "a plus sign"},
    {"rectangle_in_triangle", {1, 1, 2, 2, 0, 0, 10, 0, 0, 10}, 1, "inside"},
    {"rectangle_in_triangle", {4, 4, 8, 8, 0, 0, 10, 0, 0, 10}, 2, "across the long edge"},
    {"rectangle_in_triangle", {5, 5, 8, 8, 0, 0, 10, 0, 0, 10}, 0, "touching the long edge from outside"},
    {"rectangle_in_triangle", {-5, -5, 20, 20, 0, 0, 10, 0, 0, 10}, 2, "triangle inside"},
    {"rectangle_in_triangle", {11, 0, 12, 1, 0, 0, 10, 0, 0, 10}, 0, "beside"},
    {"rectangle_in_circle", {-1, -1, 1, 1, 0, 0, 2}, 1, "inside"},
    {"rectangle_in_circle", {-10, -1, 10, 1, 0, 0, 2}, 2, "across"},
    {"rectangle_in_circle", {3, 3, 4, 4, 0, 0, 2}, 0, "apart"},
};
} // namespace

TEST(ShapeBuiltins, ContainmentAtCornersEdgesAndTouchingShapes)
{
    std::vector<oracle::Case> cases;
    for (const Row& row : kRows)
    {
        // The expected value stays out of the case and is compared only after the run.
        oracle::Case c{row.builtin, {}, ""};
        for (double a : row.args)
            c.args.push_back(oracle::R(a));
        cases.push_back(c);
    }
    // One game holds every row, so it is assembled and loaded once.
    testgame::Game game(oracle::Program(cases));
    ASSERT_TRUE(game.ok()) << game.error();
    for (size_t i = 0; i < cases.size(); ++i)
    {
        // Script c0 belongs to row 0, c1 to row 1 and so on, so cases and kRows must keep the same
        // order.
        RValue r = game.Run(("c" + std::to_string(i)).c_str());
        EXPECT_EQ(RValue_Kind(r), RVK_Number);
        // Exact comparison works because the expected answers are the whole numbers 0, 1 and 2.
        EXPECT_EQ(r.val, kRows[i].expected) << kRows[i].builtin << ": " << kRows[i].what;
        RValue_Free(&r);
    }
}
