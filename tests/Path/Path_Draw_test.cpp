// Drawing paths (one line-strip vertex per 4 units of length, rounded to even,
// one more for a closed path, none for a path too short to reach one) and grids
// (free cells green, blocked ones red).
#include "Files/Graphics/GR_Batch.h"
#include "Files/Path/MotionGrid.h"
#include "Files/Path/Path_Class.h"
#include "Graphics/GraphicsTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
class PathDraw : public GraphicsTest::Device
{
};

TEST_F(PathDraw, VerticesFollowTheLengthAndTheClosedFlag)
{
    struct Case
    {
        std::vector<PathPoint> points;
        bool closed;
        int32_t vertices;
    } cases[] = {
        {{{0, 0, 100}, {100, 0, 100}, {100, 100, 100}, {0, 100, 100}}, true, 101}, // 400 / 4 = 100, closed
        {{{0, 0, 100}, {100, 0, 100}}, false, 25},
        {{{0, 0, 100}, {6, 0, 100}}, false, 2},  // 1.5 rounds to 2
        {{{0, 0, 100}, {10, 0, 100}}, false, 2}, // 2.5 rounds to even: 2
        {{{0, 0, 100}, {2, 0, 100}}, true, 2},   // there and back: 4 / 4 = 1, and the closing vertex
        {{{0, 0, 100}, {7, 0, 100}}, false, 2},  // 1.75 rounds to 2
        {{{0, 0, 100}, {1, 0, 100}}, false, 0},  // 0.25 rounds to 0: nothing drawn
        {{}, true, 0},
    };
    for (const Case& c : cases)
    {
        CPath p;
        p.Load(PATH_STRAIGHT, c.closed, 4, c.points.data(), (int32_t)c.points.size());
        GR_Batch_Flush();
        p.Draw(false, 10, 10);
        EXPECT_EQ(GR_Batch_PendingVertices(), c.vertices) << p.GetLength();
        GR_Batch_Flush();
    }
}
TEST_F(PathDraw, APathDrawsAtItsOwnPlaceOrWithItsStartMoved)
{
    GR_SetDrawAlpha(1.0);
    GR_SetDrawColour(0xFFFFFF);
    const std::vector<PathPoint> line = {{2, 3.5f, 100}, {14, 3.5f, 100}};
    CPath p;
    p.Load(PATH_STRAIGHT, false, 4, line.data(), 2);
    // Length 12: vertices at fractions 0, 1/3 and 2/3 (x 2, 6, 10), the end left out.
    for (bool absolute : {true, false})
    {
        GR_ClearScreen(0xFF000000);
        if (absolute)
            p.Draw(true, 0, 0);
        else
            p.Draw(false, 2, 5.5f);
        GR_Batch_Flush();
        const std::vector<uint8_t> frame = Frame();
        const int row = absolute ? 3 : 5;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                ASSERT_EQ(Pixel(frame, x, y), y == row && x >= 2 && x < 10 ? 0xFFFFFFFFu : 0xFF000000u)
                    << x << "," << y << " absolute " << absolute;
    }
}

TEST_F(PathDraw, GridsDrawFreeCellsGreenAndBlockedOnesRed)
{
    GR_SetDrawAlpha(1.0);
    GR_ClearScreen(0xFF000000);
    const int32_t id = MotionGrid_Create(0, 0, 2, 1, 8, 8);
    MotionGrid_AddCell(id, 1, 0);
    MotionGrid_Draw(id);
    GR_Batch_Flush();
    const std::vector<uint8_t> rgba = Frame();
    EXPECT_EQ(Pixel(rgba, 3, 4), 0xFF008000u);
    EXPECT_EQ(Pixel(rgba, 12, 4), 0xFF0000FFu);
    MotionGrid_DestroyAll();
}
} // namespace
