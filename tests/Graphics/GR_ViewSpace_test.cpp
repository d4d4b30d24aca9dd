// UI layers drawn in views: a layer of draw space 2 is laid out in each view's
// own units, from (0, 0) at its port's corner, through the view's camera,
// while the room layers beside it stay in room units; and a view whose
// surface id names a surface draws into that surface instead of its port.
#include "Files/Graphics/GR_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/TBitmap.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Room/Room_Main.h"
#include "Graphics/GameDeviceTest.h"
#include "harness/GameSource.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
using namespace gamesrc;
constexpr int W = 64, H = 32;

uint32_t Img(int x, int y)
{
    return 0xFF800000u | (uint32_t)(x * 60 + 30) | (uint32_t)(y * 60 + 30) << 8;
}

// View 0: the room's (0, 0, 32, 32) at its size in port (0, 0); view 1: the
// room's (16, 8, 16, 16) twice as large in port (32, 0). The Marks layer holds
// the sprite at (1, 1) and at (20, 12); the black background sits on a room layer.
std::string Room()
{
    return RawTexture(4, 4, Img) + ".tpage 0\n.spriteasset \"spr\" 0\n.rooms 0\n"
           ".room Only width=64 height=32 views=1\n"
           "    .view 1 0 0 32 32 0 0 32 32 0 0 -1 -1 -1\n"
           "    .view 1 16 8 16 16 32 0 32 32 0 0 -1 -1 -1\n"
           "    .layer Marks assets id=1 depth=0\n    .sprite Mark 0 1 1\n    .sprite Other 0 20 12\n"
           "    .layer Back background id=2 depth=100\n    .background colour=0xFF000000\n.endroom\n";
}

using ViewSpace = GraphicsTest::GameDevice<W, H>;

TEST_F(ViewSpace, AViewSpaceLayerStartsAtEachPortsCornerInTheViewsUnits)
{
    testgame::Game g(Room());
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    ASSERT_NE(g_CurrentRoom, nullptr);
    // As a room layer the sprite is at room (1, 1): only view 0 shows it.
    auto rgba = DrawAndRead();
    EXPECT_EQ(GraphicsTest::PixelOf(rgba, W, 1, 1), Img(0, 0));
    EXPECT_EQ(GraphicsTest::PixelOf(rgba, W, 34, 2), 0xFF000000u);
    // In view space: at (1, 1) of each view, so twice as large in view 1.
    Layer_FindById(g_CurrentRoom, 1)->drawSpace = LAYER_DRAWSPACE_VIEW;
    rgba = DrawAndRead();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            ASSERT_EQ(GraphicsTest::PixelOf(rgba, W, 1 + x, 1 + y), Img(x, y)) << x << "," << y;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(GraphicsTest::PixelOf(rgba, W, 34 + x, 2 + y), Img(x / 2, y / 2)) << x << "," << y;
    // The viewport and the camera are given back after the layer: the
    // background under it still fills each port.
    EXPECT_EQ(GraphicsTest::PixelOf(rgba, W, 60, 30), 0xFF000000u);
}

TEST_F(ViewSpace, AViewWithASurfaceDrawsIntoItAndLeavesItsPortAlone)
{
    testgame::Game g(Room());
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    ASSERT_NE(g_CurrentRoom, nullptr);
    GR_Window_SetColour(0x00FF00);
    const int32_t surface = GR_Surface_Create(16, 16, -1, 6);
    ASSERT_GE(surface, 0);
    g_CurrentRoom->views[1]->surfaceId = surface;
    const auto rgba = DrawAndRead();
    GR_Window_SetColour(0xFFFFFF);
    // Port 1 keeps the clear of the window colour; the surface got view 1 at
    // its own size (16 x 16 room units onto 16 x 16 pixels).
    EXPECT_EQ(GraphicsTest::PixelOf(rgba, W, 40, 10), 0xFF00FF00u);
    EXPECT_EQ(GraphicsTest::PixelOf(rgba, W, 1, 1), Img(0, 0));
    EXPECT_EQ(GR_Surface_StackCount(), 0);
    std::unique_ptr<TBitmap> shot(GR_Surface_Screenshot_Part(surface, 0, 0, 16, 16));
    ASSERT_TRUE(shot);
    GR_Surface_Free(surface, false);
    uint8_t* line = nullptr;
    int32_t pitch = 0;
    shot->Lock(4, &line, &pitch);
    ASSERT_NE(line, nullptr);
    uint32_t at[2];
    memcpy(at, line + 3 * 4, sizeof at);
    EXPECT_EQ(at[0], 0xFF000000u); // the background
    EXPECT_EQ(at[1], Img(0, 0));   // the sprite at room (20, 12)
}

// Ports whose union (32 x 16) is smaller than what they are drawn onto (the
// 64 x 32 window): the view scale stretches each port to fill its share.
TEST_F(ViewSpace, TheViewScaleStretchesPortsSmallerThanTheTarget)
{
    testgame::Game g(RawTexture(4, 4, Img) + ".tpage 0\n.spriteasset \"spr\" 0\n.rooms 0\n"
                     ".room Only width=64 height=32 views=1\n"
                     "    .view 1 0 0 16 16 0 0 16 16 0 0 -1 -1 -1\n"
                     "    .view 1 0 0 32 32 16 0 16 16 0 0 -1 -1 -1\n"
                     "    .layer Marks assets id=1 depth=0\n    .sprite Mark 0 4 4\n"
                     "    .layer Back background id=2 depth=100\n    .background colour=0xFF000000\n.endroom\n");
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    ASSERT_NE(g_CurrentRoom, nullptr);
    const auto rgba = DrawAndRead();
    // View 0: room (4, 4) at twice the port's scale, 8 x 8 from (8, 8).
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(GraphicsTest::PixelOf(rgba, W, 8 + x, 8 + y), Img(x / 2, y / 2)) << x << "," << y;
    // View 1 shows twice the room in the same port: the sprite at its own size from (32 + 4, 4).
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            ASSERT_EQ(GraphicsTest::PixelOf(rgba, W, 36 + x, 4 + y), Img(x, y)) << x << "," << y;
    EXPECT_EQ(GraphicsTest::PixelOf(rgba, W, 60, 28), 0xFF000000u);
}
} // namespace
