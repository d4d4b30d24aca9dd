// The GUI transform from the GUI settings and the window: the scale and offsets,
// the visible rectangle in GUI units, and the inverse that takes window pixels
// back to GUI units, for a set size, no size, a maximise with and without
// offsets and a letterboxed application surface.
#include "Files/Graphics/Display_Gui.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/GR_DrawTargets.h"

#include <gtest/gtest.h>

namespace
{
class GuiTransformTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_window = g_GR_Window;
        m_run = g_DrawTargets;
        m_keep = g_GR_KeepAspect;
    }
    void TearDown() override
    {
        g_GR_Window.windowWidth = m_window.windowWidth, g_GR_Window.windowHeight = m_window.windowHeight;
        g_GR_Window.appSurfaceWidth = m_window.appSurfaceWidth;
        g_GR_Window.appSurfaceHeight = m_window.appSurfaceHeight;
        g_GR_Window.appSurfaceEnabled = m_window.appSurfaceEnabled;
        g_DrawTargets.applicationSurface = m_run.applicationSurface;
        g_DrawTargets.applicationWidth = m_run.applicationWidth, g_DrawTargets.applicationHeight = m_run.applicationHeight;
        g_GR_KeepAspect = m_keep;
        g_GuiSettings = GuiSettings{};
    }
    GR_WindowState m_window;
    DrawTargets m_run;
    uint8_t m_keep = 0;
};

TEST_F(GuiTransformTest, ScaleOffsetsVisibleRectangleAndInverseFollowTheSettings)
{
    struct Case
    {
        const char* what;
        int ww, wh, sw, sh;
        bool keep;
        GuiSettings gui;
        float sx, sy, ox, oy;
        float rect[4];
        int windowX, guiX; // a window column and the GUI column the inverse gives it
    } cases[] = {
        {"640 x 360 on 1280 x 720", 1280, 720, 1280, 720, false, {640, 360}, 2, 2, -640, -360, {0, 0, 640, 360}, 0, 0},
        {"no size: the surface's", 640, 480, 320, 240, false, {}, 2, 2, -320, -240, {0, 0, 320, 240}, 100, 50},
        {"maximised, no offsets", 640, 480, 320, 240, false, {-1, -1, true}, 1, 1, -320, -240, {0, 0, 640, 480}, 7,
         7},
        {"maximised with offsets", 640, 480, 320, 240, false, {-1, -1, true, 10, 20, 2, 2}, 2, 2, -310, -220,
         {-5, -10, 315, 230}, 10, 0},
        // The square surface drawn 720 wide from 280: the GUI spans it and its
        // rectangle reaches into the bars.
        {"letterboxed", 1280, 720, 640, 640, true, {}, 1.125f, 1.125f, -360, -360, {-249, 0, 889, 640}, 280, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        g_GR_Window.windowWidth = c.ww, g_GR_Window.windowHeight = c.wh;
        g_GR_Window.appSurfaceWidth = c.sw, g_GR_Window.appSurfaceHeight = c.sh;
        g_GR_Window.appSurfaceEnabled = 1;
        g_DrawTargets.applicationSurface = 3;
        g_DrawTargets.applicationWidth = c.sw, g_DrawTargets.applicationHeight = c.sh;
        g_GR_KeepAspect = c.keep ? 1 : 0;
        g_GuiSettings = c.gui;
        Matrix4 m, inv;
        const GuiTransform t = Display_GetGuiMatrices(&m, &inv);
        EXPECT_FLOAT_EQ(t.sx, c.sx);
        EXPECT_FLOAT_EQ(t.sy, c.sy);
        EXPECT_FLOAT_EQ(t.ox, c.ox);
        EXPECT_FLOAT_EQ(t.oy, c.oy);
        EXPECT_FLOAT_EQ(m.m[0], c.sx);
        EXPECT_FLOAT_EQ(m.m[12], c.ox);
        EXPECT_FLOAT_EQ(m.m[14], 16000.0f);
        float r[4];
        Display_GetGuiVisibleRect(nullptr, nullptr, r);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(r[i], c.rect[i]) << i;
        EXPECT_NEAR((float)c.windowX * inv.m[0] + inv.m[12], (float)c.guiX, 1e-3f);
    }
}
} // namespace
