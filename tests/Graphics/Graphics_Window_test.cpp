// The window mapping: the letterbox of the application surface, window pixels to
// room positions through the view ports and their cameras and back, the mouse
// through the views, and the ports a room's views set up.
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Input.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "Platform/MemoryManager.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace
{
class WindowMapping : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_saved = g_GR_Window;
        m_savedKeep = g_GR_KeepAspect;
        m_savedRoom = g_CurrentRoom;
        g_GR_Window.caption = nullptr;
        GR_Window_InitGlobals();
        Run_SetCurrentRoom(nullptr);
    }
    void TearDown() override
    {
        Run_SetCurrentRoom(m_savedRoom);
        g_CameraManager.DestroyAll();
        g_GR_Window = m_saved;
        g_GR_KeepAspect = m_savedKeep;
    }
    static void Window(int32_t w, int32_t h, int32_t sw, int32_t sh, bool keep)
    {
        g_GR_Window.windowWidth = g_GR_Window.deviceWidth = w;
        g_GR_Window.windowHeight = g_GR_Window.deviceHeight = h;
        g_GR_Window.appSurfaceWidth = sw;
        g_GR_Window.appSurfaceHeight = sh;
        g_GR_KeepAspect = keep ? 1 : 0;
    }
    static std::array<int32_t, 4> Rect()
    {
        std::array<int32_t, 4> r;
        GR_Window_GetAppSurfaceRect(&r[0], &r[1], &r[2], &r[3]);
        return r;
    }
    // A camera over (x, y, w, h) shown by port index over the whole 640 x 480 surface.
    static CCamera* Port(int32_t index, float x, float y, float w, float h, float px = 0, float py = 0,
                         float pw = 640, float ph = 480)
    {
        CCamera* c = g_CameraManager.CreateCamera();
        c->m_viewX = x, c->m_viewY = y, c->m_viewWidth = w, c->m_viewHeight = h;
        c->RebuildFromView();
        GR_View_Set(index, -1, c->GetID(), px, py, pw, ph, x, y, w, h, 0);
        return c;
    }

    GR_WindowState m_saved;
    uint8_t m_savedKeep = 0;
    CRoom* m_savedRoom = nullptr;
};
} // namespace

TEST_F(WindowMapping, TheLetterboxKeepsTheSurfacesAspectInsideTheWindow)
{
    struct Case
    {
        const char* name;
        int32_t w, h, sw, sh;
        bool keep, enabled;
        std::array<int32_t, 4> rect;
        int32_t ox, oy;
    };
    const Case cases[] = {
        {"wide window", 1000, 500, 800, 600, true, true, {167, 0, 834, 500}, 167, 0},
        {"aspect not kept", 1000, 500, 400, 400, false, true, {0, 0, 1000, 500}, 0, 0},
        {"no application surface drawn", 1000, 500, 800, 600, true, false, {0, 0, 1000, 500}, 0, 0},
        // (1000 - 375) / 2 = 312.5 rounds to even.
        {"tall window", 500, 1000, 800, 600, true, true, {0, 312, 500, 687}, 0, 312},
        {"same aspect", 1280, 960, 640, 480, true, true, {0, 0, 1280, 960}, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Window(c.w, c.h, c.sw, c.sh, c.keep);
        g_GR_Window.appSurfaceEnabled = c.enabled ? 1 : 0;
        EXPECT_EQ(Rect(), c.rect);
        int32_t ox = -1, oy = -1;
        GR_Window_GetLetterbox(&ox, &oy);
        EXPECT_EQ(ox, c.ox);
        EXPECT_EQ(oy, c.oy);
        // Without a room the window position maps less the offsets.
        int32_t x = 0, y = 0;
        GR_Window_ToRoom(500, 400, &x, &y, true);
        EXPECT_EQ(x, 500 - c.ox);
        EXPECT_EQ(y, 400 - c.oy);
    }
}

TEST_F(WindowMapping, APortMapsWindowPixelsThroughItsCameraAndBack)
{
    Window(640, 480, 640, 480, false);
    Port(0, 100, 50, 320, 240);
    const struct
    {
        int32_t wx, wy, rx, ry;
    } points[] = {{0, 0, 100, 50}, {320, 240, 260, 170}, {640, 480, 420, 290}, {160, 360, 180, 230}};
    for (const auto& p : points)
    {
        int32_t x = 0, y = 0;
        ASSERT_NE(GR_View_WindowToRoom(0, p.wx, p.wy, &x, &y, true), nullptr);
        EXPECT_EQ(x, p.rx) << p.wx;
        EXPECT_EQ(y, p.ry) << p.wy;
        GR_View_RoomToWindow(0, &x, &y, (float)p.rx, (float)p.ry);
        EXPECT_EQ(x, p.wx) << p.rx;
        EXPECT_EQ(y, p.wy) << p.ry;
        // Without conversion: port units.
        GR_View_WindowToRoom(0, p.wx, p.wy, &x, &y, false);
        EXPECT_EQ(x, p.wx);
        EXPECT_EQ(y, p.wy);
    }
    // A letterboxed window: the bars map outside the surface.
    Window(1000, 480, 640, 480, true);
    int32_t x = 0, y = 0;
    GR_View_WindowToRoom(0, 180 + 320, 240, &x, &y, true);
    EXPECT_EQ(x, 260);
    EXPECT_EQ(y, 170);
}

// The size given at window creation is the device size the mouse mapping
// divides by: a window of half that size maps its pixels to twice as far.
TEST_F(WindowMapping, TheInitialSizeIsTheDeviceSizeTheMouseMapsBy)
{
    Window(640, 480, 640, 480, false);
    Port(0, 0, 0, 640, 480);
    GR_Window_SetInitialSize(320, 240);
    EXPECT_EQ(GR_Window_GetInitialWidth(), 320);
    EXPECT_EQ(GR_Window_GetInitialHeight(), 240);
    int32_t x = -1, y = -1;
    GR_View_WindowToRoom(0, 100, 60, &x, &y, false);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 120);
}

TEST_F(WindowMapping, AnUnusedOrEmptyPortWritesNothing)
{
    Window(640, 480, 640, 480, false);
    CCamera* c = Port(3, 0, 0, 320, 240, 0, 0, 0, 480);
    for (int32_t index : {3, 4, 32, -1})
    {
        int32_t x = 7, y = 8;
        EXPECT_EQ(GR_View_WindowToRoom(index, 100, 100, &x, &y, true), nullptr) << index;
        EXPECT_EQ(x, 7);
        EXPECT_EQ(y, 8);
    }
    // The mouse through such a port reads as the raw window position.
    IO_SetRawMouse(0, 33, 44);
    EXPECT_EQ(GR_View_GetMouseX(3), 33);
    EXPECT_EQ(GR_View_GetMouseY(3), 44);
    EXPECT_EQ(GR_Window_GetViewsMouseX(10), 0);
    EXPECT_EQ(GR_Window_GetViewsMouseY(-1), 0);
    GR_View_Disable(3);
    EXPECT_EQ(g_GR_Window.visiblePorts, 0);
    GR_View_Disable(3);
    EXPECT_EQ(g_GR_Window.visiblePorts, 0);
    (void)c;
}

namespace
{
// Two screen views side by side: the left half shows (0, 0, 100, 100), the right
// half (500, 500, 200, 200).
const char kTwoViews[] = R"(
.rooms 0
.room Split width=1000 height=1000 views=1
    .view 1 0 0 100 100 0 0 320 480 0 0 -1 -1 -1
    .view 1 500 500 200 200 320 0 320 480 0 0 -1 -1 -1
.endroom
)";
} // namespace

TEST_F(WindowMapping, TheMouseMapsThroughTheTopmostScreenViewUnderIt)
{
    testgame::Game game(kTwoViews);
    ASSERT_TRUE(game.ok()) << game.error();
    Window(640, 480, 640, 480, false);
    CRoom* room = Room_GetByIndex(0);
    Run_SetCurrentRoom(room);
    View_UpdateRoomViews();
    EXPECT_EQ(g_GR_Window.visiblePorts, 2);
    EXPECT_EQ(g_GR_Window.portScaleX, 1.0f);
    EXPECT_EQ(GR_View_FindAtWindowPos(100, 100), 0);
    EXPECT_EQ(GR_View_FindAtWindowPos(400, 100), 1);
    int32_t x = 0, y = 0;
    EXPECT_EQ(GR_View_FindRecordAtWindowPos(400, 240, &x, &y, true), room->views[1]);
    EXPECT_EQ(x, 550);
    EXPECT_EQ(y, 600);
    IO_SetRawMouse(2, 160, 240);
    EXPECT_EQ(GR_Window_GetViewsMouseX(2), 50);
    EXPECT_EQ(GR_Window_GetViewsMouseY(2), 50);
    // Below every port the lowest port still answers.
    GR_Window_ToRoom(160, 720, &x, &y, true);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 150);
    // A view drawn into a surface is not under the mouse.
    room->views[1]->surfaceId = 4;
    EXPECT_EQ(GR_View_FindAtWindowPos(400, 100), -1);
    room->views[1]->surfaceId = -1;
    // Views off: the room's size over the window.
    room->viewsEnabled = false;
    View_UpdateRoomViews();
    EXPECT_EQ(g_GR_Window.visiblePorts, 0);
    EXPECT_EQ(GR_View_FindAtWindowPos(100, 100), -1);
    GR_Window_ToRoom(320, 240, &x, &y, true);
    EXPECT_EQ(x, 500);
    EXPECT_EQ(y, 499); // 1000 / 480 in single precision, times 240, truncated
    // A position far outside saturates instead of overflowing.
    GR_Window_ToRoom(INT32_MAX, INT32_MIN, &x, &y, true);
    EXPECT_EQ(x, INT32_MAX);
    EXPECT_EQ(y, INT32_MIN);
    room->viewsEnabled = true;
}

TEST_F(WindowMapping, TheCaptionIsAnOwnedCopy)
{
    EXPECT_EQ(GR_Window_GetCaption(), nullptr);
    char text[] = "Hello";
    GR_Window_SetCaption(text);
    text[0] = 'J';
    EXPECT_STREQ(GR_Window_GetCaption(), "Hello");
    GR_Window_SetCaption(nullptr);
    EXPECT_STREQ(GR_Window_GetCaption(), "");
    MemMgr_Free(g_GR_Window.caption);
    g_GR_Window.caption = nullptr;
}

TEST_F(WindowMapping, MatricesSetBeforeTheDeviceIsReadyChangeNothing)
{
    const uint8_t ready = g_GR_DeviceReady;
    g_GR_DeviceReady = 0;
    Matrix4 before, m;
    GR_GetMatrix(MATRIX_VIEW, &before);
    Matrix4::Identity(&m);
    m.m[12] = 99;
    const int32_t changes = g_GR_MatrixChangeCount;
    GR_SetMatrix(MATRIX_VIEW, &m);
    GR_SetMatrices(&m, &m, &m);
    CCamera* c = g_CameraManager.CreateCamera();
    c->Apply();
    EXPECT_EQ(g_GR_MatrixChangeCount, changes);
    Matrix4 after;
    GR_GetMatrix(MATRIX_VIEW, &after);
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    g_GR_DeviceReady = ready;
}
