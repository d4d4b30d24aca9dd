// Page entries tiled over an area (cut to the view's culling rectangle) and
// mapped onto four free corners, read back from the headless device.
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "GraphicsTestSupport.h"

namespace
{
class EntryDraws : public GraphicsTest::Device
{
  protected:
    void SetUp() override
    {
        GraphicsTest::Device::SetUp();
        if (IsSkipped()) return;
        m_savedCull = g_GR_CullRect;
        g_GR_CullRect = {0, 0, 0, 0};
        m_page = GR_Texture_Create(4, 1, kRow, 16, 6, 0);
        ASSERT_GE(m_page, 0);
        // The page's green and blue texels, one column into a frame 3 wide.
        m_entry = {1, 0, 2, 1, 1, 0, 2, 1, 3, 1, (int16_t)m_page};
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            GR_Batch_Flush();
            GR_Texture_Free(m_page);
            g_GR_CullRect = m_savedCull;
        }
        GraphicsTest::Device::TearDown();
    }
    template <typename F> std::vector<uint8_t> Drawn(F draw)
    {
        GR_ClearScreen(0xFF000000);
        draw();
        GR_Batch_Flush();
        return Frame();
    }
    static constexpr uint32_t kRow[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    GR_CullRect m_savedCull{};
    int32_t m_page = -1;
    TPageEntry m_entry{};
};
} // namespace

TEST_F(EntryDraws, TiledAlongOneAxisOnTheGridThroughThePosition)
{
    // Columns every 3 pixels through x = 1; each shows the frame's empty first
    // column, then green and blue. One row at y = 0, eight pixels tall.
    auto want = [](int x, int lastDrawn)
    {
        const int o = ((x - 1) % 3 + 3) % 3;
        return x > lastDrawn || o == 0 ? 0xFF000000u : o == 1 ? kRow[1] : kRow[2];
    };
    auto f = Drawn([&] { EXPECT_TRUE(GR_TPE_DrawTiled(&m_entry, true, false, 0xFFFFFF, 5, 5, 1, 0, 1, 8, 0, 0, W, H, 1)); });
    for (int x = 0; x < W; ++x)
        EXPECT_EQ(Pixel(f, x, 4), want(x, W)) << x;
    // A view showing only the left half: the tiles stop a little past it.
    g_GR_CullRect = {0, 0, 8, 8};
    f = Drawn([&] { EXPECT_TRUE(GR_TPE_DrawTiled(&m_entry, true, false, 0xFFFFFF, 0, 0, 1, 0, 1, 8, 0, 0, W, H, 1)); });
    for (int x = 0; x < W; ++x)
        EXPECT_EQ(Pixel(f, x, 4), want(x, 12)) << x;
    // A frame scaled to a sliver over the whole area is refused, not tiled.
    EXPECT_FALSE(GR_TPE_DrawTiled(&m_entry, true, true, 0xFFFFFF, 0, 0, 0, 0, 0.0002f, 0.0002f, 0, 0, W, H, 1));
    // No axis tiled: one transformed frame at the position, about its origin.
    f = Drawn([&] { EXPECT_TRUE(GR_TPE_DrawTiled(&m_entry, false, false, 0xFFFFFF, 1, 0, 4, 0, 2, 8, 0, 0, W, H, 1)); });
    EXPECT_EQ(Pixel(f, 3, 4), 0xFF000000u);
    EXPECT_EQ(Pixel(f, 4, 4), kRow[1]);
    EXPECT_EQ(Pixel(f, 7, 4), kRow[2]);
    EXPECT_EQ(Pixel(f, 8, 4), 0xFF000000u);
}

// Under an active camera that is not 2-D the tiles give way to the one frame at
// the position; a 2-D camera keeps them.
TEST_F(EntryDraws, AnActiveCameraThatIsNot2DDrawsTheOneFrame)
{
    CCamera* c = g_CameraManager.CreateCamera();
    Matrix4 perspective;
    Matrix4::Perspective(&perspective, 1.0f, -1.0f, 1.0f, 32000.0f);
    for (bool flat : {true, false})
    {
        SCOPED_TRACE(flat);
        if (!flat) c->SetProjMatrix(perspective);
        ASSERT_EQ(c->Is2D(), flat);
        g_CameraManager.SetActiveCamera(c->GetID());
        const auto f = Drawn(
            [&] {
                EXPECT_TRUE(
                    GR_TPE_DrawTiled(&m_entry, true, false, 0xFFFFFF, 0, 0, 1, 0, 1, 8, 0, 0, W, H, 1));
            });
        g_CameraManager.SetActiveCamera(-1);
        EXPECT_EQ(Pixel(f, 2, 4), kRow[1]);
        EXPECT_EQ(Pixel(f, 5, 4), flat ? kRow[1] : 0xFF000000u);
    }
    g_CameraManager.DestroyCamera(c->GetID());
}

TEST_F(EntryDraws, FreeCornersTakeTheWholeSourceRectangle)
{
    auto f = Drawn([&] { EXPECT_TRUE(GR_TPE_DrawPos(&m_entry, 0xFFFFFF, 0, 0, W, 0, W, H, 0, H, 1)); });
    EXPECT_EQ(Pixel(f, 2, 4), kRow[1]);
    EXPECT_EQ(Pixel(f, W - 2, 4), kRow[2]);
    EXPECT_FALSE(GR_TPE_DrawPos(nullptr, 0xFFFFFF, 0, 0, W, 0, W, H, 0, H, 1));
}
