// The 2-D view set-up: its view and projection against hand-computed matrices
// (screen and surface direction, a rotated view), the flags it leaves, and a
// rectangle drawn after it landing on the pixels the view puts it on.
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Graphics/GraphicsTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Adds nothing to the 16 x 8 Device fixture except a suite name of its own. Device's TearDown puts
// g_GR_TargetFlag back to 1, so the surface case may leave it changed.
class View2D : public GraphicsTest::Device
{
};

// Compares in storage order, with the translation in m[12] to m[14]. A tolerance of 0 demands
// equal values.
void ExpectMatrix(const Matrix4& m, const float (&want)[16], float tolerance, const char* what)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m.m[i], want[i], tolerance) << what << " m" << i;
}

TEST_F(View2D, MatricesMatchTheHandComputedOnes)
{
    // The depth scale 1 / (zFar - zNear) for the range 1 to 32000. Room depth 0 sits 16000 from
    // the eye and maps to 16000q - q, about 0.5.
    const float q = 1.0f / 31999.0f;
    struct
    {
        const char* name;
        int32_t targetFlag;
        float x, y, w, h, angle;
        // The projection scales are 2 / w and 2 / h: 2 / 100 = 0.02 and 2 / 50 = 0.04. Only the
        // sign of the y scale follows targetFlag.
        float view[16], projection[16];
    } cases[] = {
        // Centre (60, 45): the eye sits at z = -16000 looking down +z.
        {"screen",
         1,
         10, 20, 100, 50, 0,
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -60, -45, 16000, 1},
         {0.02f, 0, 0, 0, 0, -0.04f, 0, 0, 0, 0, q, 0, 0, 0, -q, 1}},
        {"surface",
         -1,
         10, 20, 100, 50, 0,
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -60, -45, 16000, 1},
         {0.02f, 0, 0, 0, 0, 0.04f, 0, 0, 0, 0, q, 0, 0, 0, -q, 1}},
        // 90 degrees: up = (-1, 0, 0), so x' = room y - 20 and y' = 30 - room x.
        {"rotated",
         1,
         0, 0, 60, 40, 90,
         {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, -20, 30, 16000, 1},
         {2.0f / 60, 0, 0, 0, 0, -0.05f, 0, 0, 0, 0, q, 0, 0, 0, -q, 1}},
    };
    for (const auto& c : cases)
    {
        g_GR_TargetFlag = c.targetFlag;
        // Cleared each time round, so that the values checked below come from this case's call and
        // not from the one before.
        g_GR_Projection = {0, 0, 0};
        Matrix4 world;
        Matrix4::Identity(&world);
        // A world matrix other than the identity, so that a reset world or a product that leaves
        // it out would show.
        world.m[12] = 3;
        GR_SetMatrix(MATRIX_WORLD, &world);
        GR_ViewAreaState area = g_GR_ViewArea;
        // Read after the world matrix is set, so that only the changes made by GR_SetView2D are
        // counted.
        int32_t changes = g_GR_MatrixChangeCount;

        GR_SetView2D(c.x, c.y, c.w, c.h, c.angle);
        ExpectMatrix(*GR_GetMatrixPtr(MATRIX_VIEW), c.view, 1e-4f, c.name);
        ExpectMatrix(*GR_GetMatrixPtr(MATRIX_PROJECTION), c.projection, 1e-7f, c.name);
        EXPECT_EQ(GR_GetMatrixPtr(MATRIX_WORLD)->m[12], 3.0f) << "world kept";
        Matrix4 wv, wvp;
        // Vectors are rows here, so the product runs world, view, projection; another order gives
        // a different matrix.
        Matrix4::Multiply(&wv, &world, GR_GetMatrixPtr(MATRIX_VIEW));
        Matrix4::Multiply(&wvp, &wv, GR_GetMatrixPtr(MATRIX_PROJECTION));
        ExpectMatrix(*GR_GetMatrixPtr(MATRIX_WORLD_VIEW_PROJECTION), wvp.m, 0, c.name);
        EXPECT_EQ(g_GR_MatrixChangeCount, changes + 2) << "view, then projection";
        EXPECT_EQ(g_GR_Projection.ortho, 1);
        EXPECT_EQ(g_GR_Projection.zNear, 1.0f);
        EXPECT_EQ(g_GR_Projection.zFar, 32000.0f);
        EXPECT_EQ(g_GR_MatricesView2D, 1);
        EXPECT_EQ(g_GR_ViewArea.x, area.x) << "the view area is not the 2-D view's";
    }
    // The world matrix is set to itself: no value changes, yet the set alone must clear the flag.
    GR_SetMatrix(MATRIX_WORLD, GR_GetMatrixPtr(MATRIX_WORLD));
    EXPECT_EQ(g_GR_MatricesView2D, 0) << "another set ends the 2-D view";
    GR_ResetMatrices();
}

TEST_F(View2D, BeforeTheDeviceIsReadyNothingIsSetOrMarked)
{
    g_GR_DeviceReady = false;
    Matrix4 before = *GR_GetMatrixPtr(MATRIX_VIEW);
    int32_t changes = g_GR_MatrixChangeCount;
    GR_SetView2D(5, 5, 10, 10, 0);
    g_GR_DeviceReady = true;
    EXPECT_EQ(g_GR_MatrixChangeCount, changes);
    // The view asked for is centred on (10, 10) and would have put -10 here.
    EXPECT_EQ(GR_GetMatrixPtr(MATRIX_VIEW)->m[12], before.m[12]);
    EXPECT_EQ(g_GR_MatricesView2D, 0);
}

TEST_F(View2D, ARectangleLandsWhereTheViewPutsIt)
{
    g_GR_PrimitiveOffsetX = g_GR_PrimitiveOffsetY = 1.0f;
    g_GR_TargetNudge = 1.0f;
    GR_SetDrawAlpha(1.0);
    GR_ClearScreen(0xFF000000);
    // The view's top-left is room (8, 4): room (10, 5)-(13, 7) covers pixels (2, 1)-(5, 3).
    GR_SetView2D(8, 4, W, H, 0);
    GR_SetDrawColour(GR_MakeColour(200, 100, 50));
    GR_DrawRectangle(false, 10, 5, 13, 7);
    GR_Batch_Flush();
    // MakeColour's 200, 100, 50 are 0xC8, 0x64, 0x32, and red is the lowest byte when read back,
    // hence 0xFF3264C8. Both ends are inclusive, so the rectangle is 4 x 3 pixels.
    ExpectRect(Frame(), 2, 1, 5, 3, 0xFF3264C8u, 0xFF000000u);
    GR_SetViewArea(0, 0, W, H, 0);
}
} // namespace
