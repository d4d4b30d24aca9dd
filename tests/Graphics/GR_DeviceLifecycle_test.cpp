// The device across a game's life: a display reset requested by the game clears
// the next frame to black (after its countdown), and game end releases every GL
// object of the device so that the relaunched runner starts it afresh.
#include "Files/Run/GR_RoomDraw.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Text.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/ShaderManager.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Files/Runner/Runner_Main.h"
#include "Graphics/GraphicsTestSupport.h"
#include "Host/Host_Clock.h"
#include "harness/TestGame.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

namespace
{
using GraphicsTest::Device;

// test_red(): a red rectangle over (2, 2)..(5, 5).
void F_Red(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    GR_DrawRectangleColour(0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, false, 2, 2, 5, 5);
    r = RValue_Undefined();
}

const char* kGame = R"(
.code red_draw
    call.i test_red 0
    popnull.v
    exit.i
.end
.object Painter
    .event draw 0 red_draw
.endobject
.rooms 0
.room Only width=16 height=8 noclear=1
    .instance Painter 0 0 100001
.endroom
)";

class DeviceLife : public Device
{
  protected:
    void SetUp() override
    {
        Device::SetUp();
        if (IsSkipped()) return;
        HostClock_UseFake(0);
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = [] { Function_Add("test_red", F_Red, 0, false); };
        g_PendingRoomCode = -1;
        g_GR_PrimitiveOffsetX = g_GR_PrimitiveOffsetY = 1.0f;
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            g_GameRunning = false;
            g_FramePacing.displayResetCountdown = 0;
            g_RunnerEmbedderBuiltins = m_saved;
            g_PendingRoomCode = -1;
            HostClock_UseReal();
        }
        Device::TearDown();
    }
    void (*m_saved)() = nullptr;
};

TEST_F(DeviceLife, ADisplayResetClearsTheFrameAfterItsCountdown)
{
    testgame::Game g(kGame);
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    ASSERT_NE(g_CurrentRoom, nullptr);
    g_GameRunning = true;
    // Straight onto the back buffer, which is what the reset clears.
    g_FrameDraw.surfaceEnable = false;
    // The room does not clear: what was on the screen stays around the rectangle.
    GR_ClearScreen(0xFFFF0000);
    Run_Frame();
    EXPECT_EQ(Pixel(Frame(), 10, 6), 0xFFFF0000u);
    EXPECT_EQ(Pixel(Frame(), 3, 3), 0xFF0000FFu);
    // The reset waits out its countdown, then clears before the frame draws.
    g_FramePacing.displayResetCountdown = 2;
    Run_Frame();
    EXPECT_EQ(g_FramePacing.displayResetCountdown, 1);
    EXPECT_EQ(Pixel(Frame(), 10, 6), 0xFFFF0000u);
    Run_Frame();
    EXPECT_EQ(g_FramePacing.displayResetCountdown, 0);
    auto frame = Frame();
    EXPECT_EQ(Pixel(frame, 10, 6), 0u); // colour word 0: black, alpha 0
    EXPECT_EQ(Pixel(frame, 3, 3), 0xFF0000FFu);
    Run_EndGame();
}

TEST_F(DeviceLife, GameEndReleasesTheDeviceAndTheNextStartBuildsItAgain)
{
    {
        testgame::Game g(kGame);
        ASSERT_TRUE(g.ok()) << g.error();
        Run_StartGame(false);
        g_GameRunning = true;
        Run_Frame();
        const char* vs = "attribute vec4 in_Position;\nvoid main(){ gl_Position = in_Position; }\n";
        const char* fs = "precision mediump float;\nvoid main(){ gl_FragColor = vec4(1.0); }\n";
        int32_t index = ShaderManager_CreateProgram(vs, fs, nullptr, nullptr, 0, nullptr);
        ASSERT_GE(index, 0);
        const GLuint program = ShaderManager_GetProgram(index)->program;
        const GLuint white = Graphics::WhiteTexture();
        int32_t page = -1;
        const uint32_t pixel = 0xFF00FF00u;
        page = GR_Texture_Create(1, 1, &pixel, 4, 6, 0);
        ASSERT_GE(page, 0);
        // Pages upload at their first use.
        ASSERT_NE(GR_Texture_Preload(page), nullptr);
        const GLuint pageName = GR_Texture_GetEntry(page)->texture->m_glName;
        ASSERT_TRUE(glIsProgram(program) && glIsTexture(white) && glIsTexture(pageName));

        Runner_End();
        EXPECT_EQ(g_GR_DeviceReady, 0);
        EXPECT_EQ(ShaderManager_ProgramCount(), 0);
        EXPECT_FALSE(glIsProgram(program));
        EXPECT_FALSE(glIsTexture(white));
        EXPECT_FALSE(glIsTexture(pageName));
        EXPECT_EQ(GR_Texture_GetEntry(page), nullptr);
    }
    // The relaunch starts the device again; its first draw builds the
    // fixed-function program it needs.
    GR_D3D_Init(nullptr, W, H, 0);
    ASSERT_TRUE(g_GR_DeviceReady);
    GR_ClearScreen(0xFF000000);
    GR_SetDrawColour(0x00FF00);
    GR_SetDrawAlpha(1.0);
    GR_DrawRectangle(false, 1, 1, 3, 3);
    GR_Batch_Flush();
    EXPECT_GT(ShaderManager_ProgramCount(), 0);
    EXPECT_EQ(Pixel(Frame(), 2, 2), 0xFF00FF00u);
}
} // namespace
