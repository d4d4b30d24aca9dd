// A clear that would write what a buffer already holds is left out; every way of
// writing a buffer between two equal clears must bring the second one back.
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_FunctionsM.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Graphics/GraphicsTestSupport.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using GraphicsTest::Device;

constexpr uint32_t RED = 0xFF0000FFu, GREEN = 0xFF00FF00u, BLUE = 0xFFFF0000u;

class TargetContents : public Device
{
  protected:
    void SetUp() override
    {
        Device::SetUp();
        if (IsSkipped()) return;
        GR_SetView2D(0.0f, 0.0f, (float)W, (float)H, 0.0f);
        GR_SetDepth(0.0f);
    }
    void TearDown() override
    {
        for (int id : {RS_ZEnable, RS_ZWriteEnable, RS_StencilEnable})
            g_States.SetRenderState(id, 0);
        g_States.SetRenderState(RS_ZFunc, 4);
        g_States.SetRenderState(RS_StencilFunc, 8);
        g_States.SetRenderState(RS_StencilPass, 1);
        g_States.SetRenderState(RS_StencilRef, 0);
        GR_SetDepth(0.0f);
        GR_ResetRenderStates();
        Device::TearDown();
    }
    static void Rect(uint32_t colour, float x0, float y0, float x1, float y1)
    {
        GR_DrawRectangleColour(colour, colour, colour, colour, false, x0, y0, x1, y1);
        GR_Batch_Flush();
    }
};

// The second of two equal whole clears with nothing between reaches no buffer; a
// different value, or a part not yet known, does.
TEST_F(TargetContents, AnEqualClearWithNothingBetweenIsLeftOut)
{
    GR_ClearScreen(RED);
    const uint32_t made = g_GR_ClearsMade, counted = g_GR_ClearCount;
    GR_ClearScreen(RED);
    GR_Clear(0, 0, 6, 1.0f);
    EXPECT_EQ(g_GR_ClearsMade, made);
    EXPECT_EQ(g_GR_ClearCount, counted + 2) << "a clear left out still counts as made";
    GR_ClearScreen(GREEN);
    EXPECT_EQ(g_GR_ClearsMade, made + 1);
    GR_Clear(0, 0, 2, 0.5f);
    EXPECT_EQ(g_GR_ClearsMade, made + 2);
    EXPECT_EQ(Pixel(Frame(), 3, 3), GREEN);
}

// Each write between two equal clears: the second clear must wipe what it left.
TEST_F(TargetContents, EveryWriteBetweenEqualClearsBringsTheClearBack)
{
    // A rectangle drawn.
    GR_ClearScreen(RED);
    Rect(GREEN, 2, 2, 6, 6);
    ASSERT_EQ(Pixel(Frame(), 3, 3), GREEN);
    GR_ClearScreen(RED);
    EXPECT_EQ(Pixel(Frame(), 3, 3), RED) << "after a draw";

    // Part of the buffer cleared to another value.
    GR_SetScissor(0, 0, 4, 4);
    GR_ClearScreen(BLUE);
    GR_SetScissor(0, 0, W, H);
    ASSERT_EQ(Pixel(Frame(), 1, 1), BLUE);
    GR_ClearScreen(RED);
    EXPECT_EQ(Pixel(Frame(), 1, 1), RED) << "after a scissored clear";

    // A surface's pixels written straight into its texture.
    const int32_t s = GR_Surface_Create(W, H, -1, 6);
    ASSERT_GE(s, 0);
    ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
    GR_ClearScreen(RED);
    CTexture* t = GR_Texture_GetDeviceTexture(GR_Surface_GetTexture(s));
    ASSERT_NE(t, nullptr);
    std::vector<uint32_t> green((size_t)W * H, GREEN);
    GR_Texture_WriteRegion(green.data(), t, 0, 0, W, H);
    GR_ClearScreen(RED);
    uint8_t* p = GR_Surface_ReadPixels(t, 3, 3, 1, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24), RED) << "after a texture write";
    MemMgr_Free(p);
    GR_Surface_ResetTarget();
    GR_Surface_Free(s, false);
}

// Depth and stencil: a draw with the test on writes the buffer, so the next equal
// clear is made; a draw with the tests off leaves it, and the clear may go.
TEST_F(TargetContents, DepthAndStencilWrittenOnlyWithTheirTestsOn)
{
    struct Case
    {
        const char* name;
        int test;
    } cases[] = {{"depth", RS_ZEnable}, {"stencil", RS_StencilEnable}};
    for (const Case& c : cases)
    {
        GR_Clear(0xFF000000u, 0, 7, 1.0f);
        // Marks the buffer: depth 0 nearer than the clear, stencil 1 where drawn.
        g_States.SetRenderState(c.test, 1);
        g_States.SetRenderState(RS_ZWriteEnable, 1);
        g_States.SetRenderState(RS_ZFunc, 4);
        g_States.SetRenderState(RS_StencilFunc, 8);
        g_States.SetRenderState(RS_StencilPass, 3);
        g_States.SetRenderState(RS_StencilRef, 1);
        GR_SetDepth(-100.0f);
        Rect(GREEN, 0, 0, W, H);
        GR_Clear(0xFF000000u, 0, 7, 1.0f);
        // Passes only where the buffer holds the clear's value again.
        GR_SetDepth(100.0f);
        g_States.SetRenderState(RS_StencilFunc, 3);
        g_States.SetRenderState(RS_StencilPass, 1);
        g_States.SetRenderState(RS_StencilRef, 0);
        Rect(BLUE, 0, 0, W, H);
        EXPECT_EQ(Pixel(Frame(), 3, 3), BLUE) << c.name;
        g_States.SetRenderState(c.test, 0);
    }
    // With both tests off, the draws leave depth and stencil as cleared.
    GR_Clear(0xFF000000u, 0, 7, 1.0f);
    Rect(GREEN, 0, 0, W, H);
    const uint32_t made = g_GR_ClearsMade;
    GR_Clear(0, 0, 6, 1.0f);
    EXPECT_EQ(g_GR_ClearsMade, made);
}
} // namespace
