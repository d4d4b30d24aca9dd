// Nine-slice drawing on the headless device: the column and row edges, each
// tile mode, a mirrored and a turned drawing read back pixel by pixel against a
// reference raster that the test computes from the slicing rule itself, and the
// mesh cache's reuse and rebuild.
#include "Files/Code/Code_GC.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Sprite/NineSlice.h"
#include "Graphics/GraphicsTestSupport.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int W = 32, H = 24;
constexpr uint32_t kBackground = 0xFF000000u;

// Texel (x, y) of the 8 x 8 test frame: red tells x, green tells y.
uint32_t Texel(int x, int y)
{
    return 0xFF000000u | (uint32_t)(0x10 + 0x10 * y) << 8 | (uint32_t)(0x10 + 0x10 * x);
}

class NineSliceDraw : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        GraphicsTest::StartDevice(W, H);
        if (IsSkipped() || HasFatalFailure()) return;
        m_game = new testgame::Game(".code main\n    exit.i\n.end\n");
        ASSERT_TRUE(m_game->ok()) << m_game->error();
        std::vector<uint32_t> px;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                px.push_back(Texel(x, y));
        m_page = GR_Texture_Create(8, 8, px.data(), (int32_t)px.size() * 4, 6, 0);
        ASSERT_GE(m_page, 0);
        ns = new NineSlice();
        GC_AddRoot(ns);
        ns->left = ns->top = ns->right = ns->bottom = 2;
        ns->enabled = 1;
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        GR_Batch_Flush();
        if (ns) GC_RemoveRoot(ns);
        delete m_game;
        g_GR_TargetFlag = 1;
        g_States.m_depth = 0;
    }

    NineSliceFrame Frame(float ox = 0, float oy = 0) const
    {
        return {GR_Texture_Get(m_page, false, false, false, true), 0, 0, 8, 8, 0, 0, 8, 8, 8, 8, ox, oy};
    }
    std::vector<uint8_t> Draw(const NineSliceFrame& f, float x, float y, float dw, float dh, float angle,
                              bool ignoreOrigin = false)
    {
        GR_ClearScreen(kBackground);
        NineSlice_Draw(ns, f, 0, 0, 0xFFFFFF, ignoreOrigin, x, y, dw, dh, angle, 1.0f);
        GR_Batch_Flush();
        std::vector<uint8_t> rgba;
        EXPECT_TRUE(HostPresenter_ReadFrame(W, H, &rgba));
        return rgba;
    }
    static uint32_t Pixel(const std::vector<uint8_t>& rgba, int x, int y) { return GraphicsTest::PixelOf(rgba, W, x, y); }

    // The reference: the source coordinate that drawn coordinate d (from the
    // drawn top-left, unsigned) shows along one axis of 8 with guides of 2 drawn
    // at size a >= 4, or -1 where nothing is drawn. mode is the cell's.
    static float Axis(float d, float a, int32_t mode)
    {
        const float drawn[4] = {0, 2, a - 2, a}, source[4] = {0, 2, 6, 8};
        int c = 0;
        while (c < 2 && d >= drawn[c + 1])
            ++c;
        if (d < 0 || d >= a) return -1;
        if (c != 1 || mode == NINESLICE_STRETCH)
            return source[c] + (d - drawn[c]) * (source[c + 1] - source[c]) / (drawn[c + 1] - drawn[c]);
        const float size = source[2] - source[1];
        const int k = (int)std::floor((d - drawn[1]) / size);
        const float off = d - drawn[1] - k * size;
        if (mode == NINESLICE_HIDDEN || (mode == NINESLICE_BLANK && k > 0)) return -1;
        return mode == NINESLICE_MIRROR && (k & 1) ? source[2] - off : source[1] + off;
    }
    // The texel at local point (lx, ly) of a drawing of size (a, b), every slice
    // in mode: the cell's mode is stretch for corners.
    static uint32_t Expected(float lx, float ly, float a, float b, int32_t mode)
    {
        const bool middleX = lx >= 2 && lx < a - 2, middleY = ly >= 2 && ly < b - 2;
        const int32_t m = middleX || middleY ? mode : NINESLICE_STRETCH;
        const float sx = Axis(lx, a, m), sy = Axis(ly, b, m);
        if (sx < 0 || sy < 0) return kBackground;
        return Texel((int)sx, (int)sy);
    }

    testgame::Game* m_game = nullptr;
    int32_t m_page = -1;
    NineSlice* ns = nullptr;
};
} // namespace

TEST(NineSliceEdges, ColumnsFollowTheGuidesAndTheTrim)
{
    struct Case
    {
        const char* what;
        int32_t first, last;
        float size, trimStart, trimSize, drawn;
        float source[4], edges[4];
    };
    const Case cases[] = {
        {"wider", 8, 8, 32, 0, 32, 64, {0, 8, 24, 32}, {0, 8, 56, 64}},
        {"narrower than both guides", 8, 8, 32, 0, 32, 12, {0, 8, 24, 28}, {0, 8, 8, 12}},
        {"narrower than the first guide", 8, 8, 32, 0, 32, 5, {0, 5, 21, 21}, {0, 5, 5, 5}},
        {"mirrored", 8, 8, 32, 0, 32, -64, {0, 8, 24, 32}, {0, -8, -56, -64}},
        {"trimmed at 3", 8, 8, 32, 3, 26, 64, {3, 8, 24, 29}, {3, 8, 56, 61}},
        // Guides that cover the whole frame leave no middle (and no division by 0).
        {"guides cover the frame", 16, 16, 32, 0, 32, 64, {0, 16, 16, 32}, {0, 16, 16, 32}},
        {"guides past the frame", 20, 20, 32, 0, 32, 64, {0, 20, 20, 32}, {0, 20, 20, 32}},
    };
    for (const Case& c : cases)
    {
        const NineSliceEdges e = NineSlice_Edges(c.first, c.last, c.size, c.trimStart, c.trimSize, c.drawn);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(e.source[i], c.source[i]) << c.what << " source " << i;
            EXPECT_EQ(e.drawn[i], c.edges[i]) << c.what << " drawn " << i;
        }
    }
}

TEST_F(NineSliceDraw, EachTileModeDrawsItsRaster)
{
    const float x0 = 4, y0 = 6, a = 20, b = 12;
    for (int32_t mode = NINESLICE_STRETCH; mode <= NINESLICE_HIDDEN; ++mode)
    {
        for (int32_t& m : ns->tileMode)
            m = mode;
        ns->changed = 1;
        const std::vector<uint8_t> f = Draw(Frame(), x0, y0, a, b, 0);
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                const uint32_t want = Expected(x + 0.5f - x0, y + 0.5f - y0, a, b, mode);
                if (Pixel(f, x, y) != want && ++wrong <= 3)
                    ADD_FAILURE() << "mode " << mode << " at " << x << "," << y << std::hex << ": " << Pixel(f, x, y)
                                  << " want " << want;
            }
        EXPECT_EQ(wrong, 0) << "mode " << mode;
    }
}

// A negative width mirrors about the drawn origin; a turned drawing pivots on
// the origin scaled to the drawn size. Stretched and tiled take the same path
// to the screen, so both are checked.
TEST_F(NineSliceDraw, MirroredAndTurnedDrawings)
{
    for (int32_t mode : {NINESLICE_STRETCH, NINESLICE_MIRROR})
    {
        for (int32_t& m : ns->tileMode)
            m = mode;
        // Mirrored: drawn leftwards from x = 24.
        std::vector<uint8_t> f = Draw(Frame(), 24, 4, -20, 12, 0);
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                wrong += Pixel(f, x, y) != Expected(24 - (x + 0.5f), y + 0.5f - 4, 20, 12, mode);
        EXPECT_EQ(wrong, 0) << "mirrored, mode " << mode;
        // Turned 90 degrees (counter-clockwise on screen) about the origin (4, 4)
        // of the frame, drawn at 16 x 8: the drawn origin is (8, 4).
        f = Draw(Frame(4, 4), 12, 12, 16, 8, 90);
        wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                const float px = 12 - (y + 0.5f) + 8, py = (x + 0.5f) - 12 + 4;
                wrong += Pixel(f, x, y) != Expected(px, py, 16, 8, mode);
            }
        EXPECT_EQ(wrong, 0) << "turned, mode " << mode;
    }
}

TEST_F(NineSliceDraw, TheMeshIsReusedUntilSomethingItDependsOnChanges)
{
    for (int32_t& m : ns->tileMode)
        m = NINESLICE_REPEAT;
    const NineSliceFrame f = Frame();
    Draw(f, 0, 0, 20, 12, 0);
    EXPECT_EQ(ns->changed, 0);
    ASSERT_GT(ns->vertexCount, 0);
    // A mark in the cached mesh survives a second identical draw...
    ns->positions[0] = 1234.0f;
    Draw(f, 0, 0, 20, 12, 0);
    EXPECT_EQ(ns->positions[0], 1234.0f);
    // ...and goes with a rebuild after a guide change or at another size.
    ns->left = 3;
    ns->changed = 1;
    Draw(f, 0, 0, 20, 12, 0);
    EXPECT_NE(ns->positions[0], 1234.0f);
    ns->positions[0] = 1234.0f;
    Draw(f, 0, 0, 21, 12, 0);
    EXPECT_NE(ns->positions[0], 1234.0f);
    EXPECT_EQ(ns->meshWidth, 21.0f);

    // Guides that leave the middle without source pixels: only the four corners
    // are built, nothing is tiled from an empty cell.
    ns->left = ns->right = ns->top = ns->bottom = 4;
    ns->changed = 1;
    Draw(f, 0, 0, 30, 20, 0);
    EXPECT_EQ(ns->vertexCount, 4 * 6);
}
