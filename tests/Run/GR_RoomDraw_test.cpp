// The room draw pass end to end: an assembled room with a background colour
// layer and two instance layers whose instances draw overlapping rectangles in
// their Draw events; the frame read back shows the background, then the deeper
// layer, then the nearer one on top.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_FunctionUse.h"
#include "Files/Code/Code_Text.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_DrawTargets.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Graphics/Graphics_FunctionsM.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Run/GR_RoomDraw.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Update.h"
#include "Files/Runner/Runner_Main.h"
#include "Graphics/GraphicsTestSupport.h"
#include "Platform/MemoryManager.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using GraphicsTest::Device;

// test_rect(n): rectangle n in its colour.
void F_Rect(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    int n = argc > 0 ? RValue_ToInt32(&args[0]) : 0;
    if (n == 1)
        GR_DrawRectangleColour(0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, false, 2, 1, 9, 6); // red
    else
        GR_DrawRectangleColour(0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, false, 5, 2, 12, 5); // green
    r = RValue_Undefined();
}

std::string DrawCode(const std::string& name, int n)
{
    return ".code " + name + "\n    push.i " + std::to_string(n) +
           "\n    conv.i.v\n    call.i test_rect 1\n" + "    popnull.v\n    exit.i\n.end\n";
}

class RoomDraw : public Device
{
  protected:
    void SetUp() override
    {
        Device::SetUp();
        if (IsSkipped()) return;
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = [] { Function_Add("test_rect", F_Rect, 1, false); };
        g_PendingRoomCode = -1;
        g_GR_PrimitiveOffsetX = g_GR_PrimitiveOffsetY = 1.0f;
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            Run_EndGame();
            g_RunnerEmbedderBuiltins = m_saved;
            g_PendingRoomCode = -1;
        }
        Device::TearDown();
    }
    void (*m_saved)() = nullptr;
};

TEST_F(RoomDraw, BackgroundColourThenInstanceLayersFromTheDeepest)
{
    const std::string src = DrawCode("a_draw", 1) + DrawCode("b_draw", 2) + R"(
.object A
    .event draw 0 a_draw
.endobject
.object B
    .event draw 0 b_draw
.endobject
.rooms 0
.room Only width=16 height=8
    .instance B 0 0 100002
    .instance A 0 0 100001
    .layer Near instances id=1 depth=0
    .ids 100002
    .layer Far instances id=2 depth=100
    .ids 100001
    .layer Back background id=3 depth=200
    .background colour=0xFFFF0000
.endroom
)";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    ASSERT_NE(g_CurrentRoom, nullptr);
    uint32_t presents = g_GR_FrameCount;
    Room_DrawFrame();
    EXPECT_EQ(g_GR_FrameCount, presents + 1);
    EXPECT_EQ(g_GR_PresentRequested, 1);
    EXPECT_EQ(Room_DrawnInstanceCount(), 2);
    auto frame = Frame();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            bool green = x >= 5 && x <= 12 && y >= 2 && y <= 5;
            bool red = x >= 2 && x <= 9 && y >= 1 && y <= 6;
            uint32_t want = green ? 0xFF00FF00u : red ? 0xFF0000FFu : 0xFFFF0000u;
            ASSERT_EQ(Pixel(frame, x, y), want) << x << "," << y;
        }
    // A hidden layer draws nothing. Without the application surface the back
    // buffer is cleared before the views: the window colour shows where nothing
    // else does.
    for (CLayer* l = g_CurrentRoom->layers->head; l; l = l->next)
        l->visible = false;
    GR_Window_SetColour(0x00FFFF);
    g_FrameDraw.surfaceEnable = false;
    Room_DrawFrame();
    EXPECT_EQ(Room_DrawnInstanceCount(), 0);
    EXPECT_EQ(Pixel(Frame(), 6, 3), 0xFF00FFFFu);
    GR_Window_SetColour(0xFFFFFF);
}

// An instance without a sprite or Draw event is passed over by the draw walk; one
// given a sprite after it was made is drawn from the next frame, and passed over
// again once it has none.
TEST_F(RoomDraw, AnInstanceGivenASpriteIsDrawnFromThenOn)
{
    testgame::Game g(R"(
.texture raw 2 2 0xFF0000FF 0xFF0000FF 0xFF0000FF 0xFF0000FF
.tpage 0
.spriteasset "spr_red" 0
.object A
.endobject
.rooms 0
.room Only width=16 height=8
    .instance A 4 2 100001
    .instance A 9 5 100002
    .layer Near instances id=1 depth=0
    .ids 100001 100002
    .layer Back background id=3 depth=200
    .background colour=0xFFFF0000
.endroom
)");
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    ASSERT_NE(g_CurrentRoom, nullptr);
    CInstance* inst = VM_FindInstanceById(100002);
    ASSERT_NE(inst, nullptr);
    const uint32_t red = 0xFF0000FFu, blue = 0xFFFF0000u;
    Room_DrawFrame();
    EXPECT_EQ(Pixel(Frame(), 9, 5), blue);
    inst->SetSpriteIndex(0);
    Room_DrawFrame();
    auto frame = Frame();
    EXPECT_EQ(Pixel(frame, 9, 5), red);
    EXPECT_EQ(Pixel(frame, 10, 6), red);
    EXPECT_EQ(Pixel(frame, 4, 2), blue) << "the other has no sprite";
    inst->SetSpriteIndex(-1);
    Room_DrawFrame();
    EXPECT_EQ(Pixel(Frame(), 9, 5), blue);
}

// A game view nobody watches (no window, no dumped frames) is left without the
// copy of the application surface while the game cannot read it back; the
// surface itself holds the room. Once a builtin that reads the view is reachable
// the copy is made again.
TEST_F(RoomDraw, AnUnwatchedGameViewGetsTheApplicationSurfaceOnlyWhenTheGameCanReadIt)
{
    testgame::Game g(R"(
.rooms 0
.room Only width=16 height=8
    .layer Back background id=3 depth=200
    .background colour=0xFFFF0000
.endroom
)");
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    ASSERT_NE(g_CurrentRoom, nullptr);
    GR_Window_SetColour(0x00FFFF);
    struct Restore
    {
        ~Restore()
        {
            g_GR_GameViewWatched = true;
            GR_Window_SetColour(0xFFFFFF);
        }
    } restore;
    g_GR_GameViewWatched = false;
    ASSERT_FALSE(Function_Reached("draw_getpixel")) << "the game names no pixel read";
    Room_DrawFrame();
    EXPECT_EQ(Pixel(Frame(), 6, 3), 0xFF00FFFFu) << "the view keeps its clear";
    CTexture* surface =
        GR_Texture_GetDeviceTexture(GR_Surface_GetTexture(g_DrawTargets.applicationSurface));
    ASSERT_NE(surface, nullptr);
    uint8_t* pixels = GR_Surface_ReadPixels(surface, 6, 3, 1, 1);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels[2], 0xFF) << "the room is drawn into the application surface";
    MemMgr_Free(pixels);

    int32_t id = -1;
    ASSERT_TRUE(Function_Find("draw_getpixel", &id));
    EXPECT_TRUE(Function_Reached("draw_getpixel"));
    Room_DrawFrame();
    EXPECT_EQ(Pixel(Frame(), 6, 3), 0xFFFF0000u);
}
} // namespace
