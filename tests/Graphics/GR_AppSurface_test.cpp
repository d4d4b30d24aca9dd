// The application surface through a game's own switches: made at the first
// frame, resized at the frame after surface_resize, drawn letterboxed when the
// aspect is kept, freed when switched off (its id the no-surface marker) and
// made again at the size it had, and kept off the screen by
// application_surface_draw_enable.
#include "Files/Run/GR_RoomDraw.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/IO/IO_Input.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Graphics/GraphicsTestSupport.h"
#include "harness/GameSource.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

namespace
{
using namespace gamesrc;
class AppSurface : public GraphicsTest::Device
{
};

std::string Entry(const std::string& name, const std::string& body)
{
    return ".code " + name + "\n" + body + "    exit.i\n.end\n";
}

TEST_F(AppSurface, FollowsItsSwitchesItsResizeAndTheKeptAspect)
{
    const std::string app = "    push.v builtin.application_surface\n";
    const std::string src =
        Entry("off", Do(Call("application_surface_enable", {Num(0)}))) +
        Entry("on", Do(Call("application_surface_enable", {Num(1)}))) +
        Entry("resize", Do(Call("surface_resize", {app, Num(8), Num(8)}))) +
        Entry("nodraw", Do(Call("application_surface_draw_enable", {Num(0)}))) +
        ".rooms 0\n.room Only width=16 height=8\n    .layer Back background id=1 depth=0\n"
        "    .background colour=0xFF0000FF\n.endroom\n";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    g_PendingRoomCode = -1;
    Run_StartGame(false);
    ASSERT_NE(g_CurrentRoom, nullptr);
    GR_Window_SetColour(0x00FF00);
    const uint32_t red = 0xFF0000FFu, green = 0xFF00FF00u;
    auto run = [&](const char* name)
    {
        RValue r = g.Run(name);
        RValue_Free(&r);
    };

    Room_DrawFrame();
    const int32_t first = g_DrawTargets.applicationSurface;
    ASSERT_TRUE(GR_Surface_Exists(first));
    EXPECT_EQ(GR_Surface_GetWidth(first), 16);
    EXPECT_EQ(Pixel(Frame(), 3, 3), red);

    run("resize");
    EXPECT_EQ(g_DrawTargets.applicationWidth, 16); // waits for the next frame
    Room_DrawFrame();
    EXPECT_EQ(g_DrawTargets.applicationWidth, 8);
    EXPECT_EQ(g_DrawTargets.applicationHeight, 8);
    EXPECT_EQ(Pixel(Frame(), 1, 4), red); // stretched over the window

    // A square surface on a 16 x 8 window: bars of the window colour at both sides.
    g_GR_KeepAspect = 1;
    Room_DrawFrame();
    g_GR_KeepAspect = 0;
    auto frame = Frame();
    EXPECT_EQ(Pixel(frame, 1, 4), green);
    EXPECT_EQ(Pixel(frame, 14, 4), green);
    EXPECT_EQ(Pixel(frame, 4, 4), red);
    EXPECT_EQ(Pixel(frame, 11, 4), red);

    run("off");
    Room_DrawFrame();
    EXPECT_EQ(g_DrawTargets.applicationSurface, RUN_NO_SURFACE);
    EXPECT_FALSE(GR_Surface_Exists(first));
    EXPECT_EQ(Pixel(Frame(), 3, 3), red); // straight onto the back buffer

    run("on");
    Room_DrawFrame();
    ASSERT_NE(g_DrawTargets.applicationSurface, RUN_NO_SURFACE);
    EXPECT_EQ(GR_Surface_GetWidth(g_DrawTargets.applicationSurface), 8);
    EXPECT_EQ(GR_Surface_GetHeight(g_DrawTargets.applicationSurface), 8);

    // Not drawn: the back buffer keeps the clear of the window colour.
    run("nodraw");
    Room_DrawFrame();
    EXPECT_EQ(Pixel(Frame(), 3, 3), green);
    GR_Window_SetColour(0xFFFFFF);
    Run_EndGame();
    g_PendingRoomCode = -1;
}
} // namespace

namespace
{
// A surface as large as the back buffer goes over as a framebuffer copy; the
// textured quad it stands for must give the same bytes, the right way up, and
// the quad is still drawn whenever the copy could differ (a colour write mask).
TEST_F(AppSurface, TheOneToOneCopyMatchesTheQuadItReplaces)
{
    const std::string src =
        Entry("mark", Do(Call("draw_rectangle_colour", {Num(0), Num(0), Num(3), Num(1), Num(0xFF0000),
                                                        Num(0xFF0000), Num(0xFF0000), Num(0xFF0000), Num(0)}))) +
        ".object Marker\n    .event draw 0 mark\n.endobject\n"
        ".rooms 0\n.room Only width=16 height=8\n    .layer Back background id=1 depth=0\n"
        "    .background colour=0xFF0000FF\n    .instance Marker 0 0 100001\n"
        "    .layer Things instances id=2 depth=-1\n    .ids 100001\n.endroom\n";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    g_PendingRoomCode = -1;
    Run_StartGame(false);
    ASSERT_NE(g_CurrentRoom, nullptr);
    Room_DrawFrame();
    const auto copied = Frame();
    EXPECT_EQ(Pixel(copied, 1, 0), 0xFFFF0000u); // the mark stays at the top
    EXPECT_EQ(Pixel(copied, 1, 7), 0xFF0000FFu);

    const int32_t app = g_DrawTargets.applicationSurface;
    GR_ClearScreen(0);
    Display_DrawAppSurface(app, 0.0f, 0.0f, 16.0f, 8.0f, false, false); // the quad
    EXPECT_EQ(Frame(), copied);

    GR_ClearScreenAlpha(0, 0.0);
    g_States.SetRenderState(RS_ColorWriteEnable, 7);
    Display_DrawAppSurface(app, 0.0f, 0.0f, 16.0f, 8.0f, false, true);
    g_States.SetRenderState(RS_ColorWriteEnable, 15);
    EXPECT_EQ(Frame()[3], 0); // alpha untouched, as the quad leaves it
    Run_EndGame();
    g_PendingRoomCode = -1;
}
} // namespace

namespace
{
// A frame that only copies the application surface over the game view makes
// no clear that repeats what the buffers already hold: the copy writes the game
// view's colour alone, so the surface's depth and stencil stay known as cleared,
// and the game view's colour clear is left to the copy that covers it. (The
// letterboxed frame above shows the clear still made where the copy leaves bars.)
TEST_F(AppSurface, ASteadyFrameMakesNoClearTheCopyRepeats)
{
    const std::string src =
        Entry("whole", Do(Call("surface_resize", {"    push.v builtin.application_surface\n", Num(16), Num(8)}))) +
        ".rooms 0\n.room Only width=16 height=8\n    .layer Back background id=1 depth=0\n"
        "    .background colour=0xFF0000FF\n.endroom\n";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    g_PendingRoomCode = -1;
    Run_StartGame(false);
    ASSERT_NE(g_CurrentRoom, nullptr);
    GR_Window_SetColour(0x00FF00);
    Room_DrawFrame();
    RValue r = g.Run("whole");
    RValue_Free(&r);
    Room_DrawFrame();
    Room_DrawFrame();
    ASSERT_EQ(GR_Surface_GetWidth(g_DrawTargets.applicationSurface), 16);
    const uint32_t made = g_GR_ClearsMade;
    Room_DrawFrame();
    EXPECT_EQ(g_GR_ClearsMade, made);
    const auto frame = Frame();
    for (int x : {0, 7, 15})
        EXPECT_EQ(Pixel(frame, x, 4), 0xFF0000FFu) << x;

    GR_Window_SetColour(0xFFFFFF);
    Run_EndGame();
    g_PendingRoomCode = -1;
}
} // namespace

namespace
{
// The cursor sprite at the mouse in window pixels, over the GUI pass; none for
// an index that names no sprite.
TEST_F(AppSurface, TheCursorSpriteIsDrawnAtTheMouseInWindowPixels)
{
    const std::string src = RawTexture(2, 2, [](int, int) { return 0xFFFF00FFu; }) +
                            ".tpage 0\n.spriteasset \"cursor\" 0\n.rooms 0\n.room Only width=8 height=4\n"
                            "    .layer Back background id=1 depth=0\n    .background colour=0xFF000000\n.endroom\n";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    g_PendingRoomCode = -1;
    Run_StartGame(false);
    ASSERT_NE(g_CurrentRoom, nullptr);
    IO_SetRawMouse(0, 5, 3);
    g_RunState.cursorSprite = 0;
    Room_DrawFrame();
    auto frame = Frame();
    // The 8 x 4 room is stretched over the 16 x 8 window; the cursor is not.
    EXPECT_EQ(Pixel(frame, 5, 3), 0xFFFF00FFu);
    EXPECT_EQ(Pixel(frame, 6, 4), 0xFFFF00FFu);
    EXPECT_EQ(Pixel(frame, 7, 5), 0xFF000000u);
    EXPECT_EQ(Pixel(frame, 4, 3), 0xFF000000u);
    g_RunState.cursorSprite = 7;
    Room_DrawFrame();
    EXPECT_EQ(Pixel(Frame(), 5, 3), 0xFF000000u);
    g_RunState.cursorSprite = -1;
    IO_SetRawMouse(0, 0, 0);
    Run_EndGame();
    g_PendingRoomCode = -1;
}
} // namespace
