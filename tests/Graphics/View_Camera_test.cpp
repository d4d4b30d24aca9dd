// Pointing cameras at views: the view-camera cache's match within the math
// epsilon, its least-recently-used refill and its refusal after the frame
// counter was reset; and the game-window size a room asks for at its start.
#include "Files/Code/Code_Function.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Update.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

extern double Math_Epsilon;
bool VM_SetEpsilon(double epsilon);

namespace
{
class ViewCameraCache : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ViewCameraCache_Clear();
        m_frame = g_GR_FrameCount;
    }
    void TearDown() override
    {
        ViewCameraCache_Clear();
        g_GR_FrameCount = m_frame;
        VM_SetEpsilon(0.00001);
    }
    uint32_t m_frame = 0;
};

TEST_F(ViewCameraCache, NearlyEqualRectanglesHitAndOthersRefillTheLeastRecentlyUsed)
{
    CCamera camera;
    g_GR_FrameCount = 100;
    View_SetupCamera(&camera, 10, 20, 320, 240, 0);
    EXPECT_EQ(ViewCameraCache_Stamp(0), 100);
    EXPECT_EQ(ViewCameraCache_Stamp(1), -1);
    // Within the epsilon: the cached camera, its rectangle as it was cached.
    g_GR_FrameCount = 101;
    View_SetupCamera(&camera, 10.000001f, 20, 320, 240, 0);
    EXPECT_EQ(ViewCameraCache_Stamp(0), 101);
    EXPECT_EQ(ViewCameraCache_Stamp(1), -1);
    EXPECT_EQ(camera.GetViewX(), 10.0f);
    // A tenth off misses and takes the next free entry, with its own matrices.
    View_SetupCamera(&camera, 10.1f, 20, 320, 240, 0);
    EXPECT_EQ(ViewCameraCache_Stamp(1), 101);
    EXPECT_FLOAT_EQ(camera.GetViewX(), 10.1f);
    EXPECT_NE(ViewCameraCache_Find(10.1f, 20, 320, 240, 0), ViewCameraCache_Find(10, 20, 320, 240, 0));
    // A larger epsilon lets the tenth hit.
    VM_SetEpsilon(0.2);
    EXPECT_NE(ViewCameraCache_Find(10.15f, 20, 320, 240, 0), nullptr);
    EXPECT_NE(ViewCameraCache_Find(10, 20, 320, 240, 0.1f), nullptr);
    VM_SetEpsilon(0.00001);
    EXPECT_EQ(ViewCameraCache_Find(10, 20, 320, 240, 0.1f), nullptr);

    // All sixteen used: the oldest stamp (entry 1, frame 201) gives way.
    ViewCameraCache_Clear();
    for (int i = 0; i < VIEW_CAMERA_CACHE_SIZE; ++i)
    {
        g_GR_FrameCount = 200 + (uint32_t)i;
        View_SetupCamera(&camera, (float)i, 0, 64, 64, 0);
    }
    g_GR_FrameCount = 300;
    ASSERT_NE(ViewCameraCache_Find(0, 0, 64, 64, 0), nullptr); // entry 0 now frame 300
    View_SetupCamera(&camera, 99, 0, 64, 64, 0);
    EXPECT_EQ(ViewCameraCache_Stamp(1), 300);
    EXPECT_EQ(ViewCameraCache_Find(1, 0, 64, 64, 0), nullptr);
    EXPECT_NE(ViewCameraCache_Find(99, 0, 64, 64, 0), nullptr);
    EXPECT_NE(ViewCameraCache_Find(2, 0, 64, 64, 0), nullptr);
    // The counter went back behind every stamp: nothing is cached.
    g_GR_FrameCount = 5;
    View_SetupCamera(&camera, 500, 0, 64, 64, 0);
    EXPECT_EQ(ViewCameraCache_Find(500, 0, 64, 64, 0), nullptr);
    EXPECT_FLOAT_EQ(camera.GetViewX(), 500.0f);
}

// A perspective camera is pointed without the cache: its z = 0 plane spans the
// rectangle (the corners of the view through the inverse land on it) and the
// rectangle, turned by the angle, is the culling rectangle.
TEST_F(ViewCameraCache, APerspectiveCameraFillsItsRectangleAndIsNotCached)
{
    CCamera camera;
    camera.SetViewWidth(320);
    camera.SetViewHeight(240);
    camera.BuildPerspective(0, 0);
    ASSERT_FALSE(camera.Is2D());
    View_SetupCamera(&camera, 10, 20, 320, 240, 0);
    EXPECT_EQ(ViewCameraCache_Stamp(0), -1);
    EXPECT_FLOAT_EQ(g_GR_CullRect.left, 10 - 0.999f);
    EXPECT_FLOAT_EQ(g_GR_CullRect.bottom, 260 + 0.999f);
    // The view's corner (clip -1, -1) at the depth of z = 0 maps to a corner of the rectangle.
    const Matrix4 vp = camera.GetViewProjMatrix();
    const float corner[4] = {10, 20, 0, 1};
    float clip[4];
    Matrix4::Transform(&vp, corner, clip);
    EXPECT_NEAR(std::fabs(clip[0] / clip[3]), 1.0f, 1e-4f);
    EXPECT_NEAR(std::fabs(clip[1] / clip[3]), 1.0f, 1e-4f);
}

TEST(RoomWindowSize, TheRoomStartSizesTheGameWindowFromItsPortsOrItself)
{
    struct Case
    {
        const char* what;
        std::string room;
        int width, height;
    } cases[] = {
        {"two ports side by side",
         "views=1\n    .view 1 0 0 320 240 0 0 320 240 0 0 -1 -1 -1\n"
         "    .view 1 320 0 320 240 320 0 320 240 0 0 -1 -1 -1\n",
         640, 240},
        {"views on, none visible", "views=1\n    .view 0 0 0 320 240 0 0 320 240 0 0 -1 -1 -1\n", 8, 8},
        {"views off", "\n", 300, 200},
        {"clamped to the display", "views=1\n    .view 1 0 0 320 240 0 0 1200 240 0 0 -1 -1 -1\n", 1000, 240},
    };
    const int savedDisplayW = GR_GetDisplayWidth(), savedDisplayH = GR_GetDisplayHeight();
    int savedW = 0, savedH = 0;
    GR_GetRenderSize(&savedW, &savedH);
    GR_SetDisplaySize(1000, 800);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        GR_SetRenderSize(1, 1);
        testgame::Game g(".rooms 0\n.room Only width=300 height=200 " + c.room + ".endroom\n");
        ASSERT_TRUE(g.ok()) << g.error();
        g_PendingRoomCode = -1;
        Run_StartGame(false);
        ASSERT_NE(g_CurrentRoom, nullptr);
        int w = 0, h = 0;
        GR_GetRenderSize(&w, &h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        Run_EndGame();
        g_PendingRoomCode = -1;
    }
    GR_SetDisplaySize(savedDisplayW, savedDisplayH);
    GR_SetRenderSize(savedW, savedH);
}
} // namespace
