// Text drawn headless with the runner's fixed-advance font and read back: every
// glyph is a white box of (advance - 2) x (height - 2) one pixel in from its
// cell, so the frame must equal a raster of the boxes where the layout rules
// put them (alignment, separation, scale, rotation, shadow pass, box lines).
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Graphics_Text.h"
#include "Graphics/GraphicsTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr int W = 64, H = 64;
constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;

struct Box
{
    int x0, y0, x1, y1; // [x0, x1) x [y0, y1)
};

class TextDraw : public ::testing::Test
{
  protected:
    int32_t fixed = -1;
    void SetUp() override
    {
        GRAPHICS_TEST_START_DEVICE(W, H);
        GR_Text_Shutdown();
        Font_FreeAll();
        // Glyph boxes are easy to read back: the fixed-advance font stands in.
        fixed = Font_Append(Font_CreateFixedAdvance(8, 12));
        GR_Text_SetFont(fixed);
        GR_SetDrawColour(0xFFFFFF);
        GR_SetDrawAlpha(1.0);
        GR_ClearScreen(kBlack);
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        GR_Text_Shutdown();
        Font_FreeAll();
        g_GR_TargetFlag = 1;
        g_States.m_depth = 0;
    }
    static std::vector<uint8_t> Frame()
    {
        GR_Batch_Flush();
        std::vector<uint8_t> rgba;
        EXPECT_TRUE(HostPresenter_ReadFrame(W, H, &rgba));
        return rgba;
    }
    static uint32_t Pixel(const std::vector<uint8_t>& rgba, int x, int y)
    {
        const uint8_t* p = &rgba[((size_t)y * W + x) * 4];
        return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
    }
    // The frame is white inside the boxes and black elsewhere; then cleared.
    static void ExpectBoxes(const std::vector<Box>& boxes)
    {
        const std::vector<uint8_t> frame = Frame();
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                bool inside = false;
                for (const Box& b : boxes)
                    inside = inside || (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1);
                const uint32_t got = Pixel(frame, x, y), want = inside ? kWhite : kBlack;
                if (got != want && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got;
            }
        GR_ClearScreen(kBlack);
    }
    // The boxes of a line of n glyphs of the default font whose pen starts at (x, y).
    static void Line(std::vector<Box>* boxes, int x, int y, int n, int advance = 8, int height = 12)
    {
        for (int i = 0; i < n; ++i)
            boxes->push_back({x + advance * i + 1, y + 1, x + advance * i + advance - 1, y + height - 1});
    }
};

TEST_F(TextDraw, LinesLandWhereAlignmentAndSeparationPutThem)
{
    struct Case
    {
        const char* name;
        int32_t hAlign, vAlign;
        const char* text;
        float x, y;
        // Pen start of each line and its glyph count.
        std::vector<std::vector<int>> lines;
    } cases[] = {
        {"top left", 0, 0, "ab\ncd", 4, 6, {{4, 6, 2}, {4, 18, 2}}},
        {"centre", 1, 0, "ab\r\ncde", 32, 6, {{24, 6, 2}, {20, 18, 3}}},
        {"right", 2, 0, "ab", 60, 6, {{44, 6, 2}}},
        // Middle: y - 12 / 2 - (1 x 12) / 2.
        {"middle", 0, 1, "a\nb", 10, 32, {{10, 20, 1}, {10, 32, 1}}},
        {"bottom", 0, 2, "a\n\nb", 10, 60, {{10, 24, 1}, {10, 48, 1}}},
        {"empty", 0, 0, "", 10, 10, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GR_Text_SetHAlign(c.hAlign);
        GR_Text_SetVAlign(c.vAlign);
        GR_Text_Draw(c.text, -1, -1, c.x, c.y);
        std::vector<Box> boxes;
        for (const auto& l : c.lines)
            Line(&boxes, l[0], l[1], l[2]);
        ExpectBoxes(boxes);
    }
}

TEST_F(TextDraw, BottomAlignmentStartsAHeightAndTheSeparationsUp)
{
    // Three lines of separation 20 in a font of height 16 start at y - 16 - 40.
    const int32_t tall = Font_Append(Font_CreateFixedAdvance(8, 16));
    GR_Text_SetFont(tall);
    GR_Text_SetVAlign(2);
    GR_Text_Draw("a\nb\nc", 20, -1, 10, 62);
    std::vector<Box> boxes;
    for (int y : {6, 26, 46})
        Line(&boxes, 10, y, 1, 8, 16);
    ExpectBoxes(boxes);
    // The coloured form aligns by three separations: 62 - 60.
    GR_Text_DrawColour("a\nb\nc", 20, -1, 10, 62, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1.0);
    boxes.clear();
    for (int y : {2, 22, 42})
        Line(&boxes, 10, y, 1, 8, 16);
    ExpectBoxes(boxes);
}

TEST_F(TextDraw, TransformedTextScalesAndTurns)
{
    // Twice the size: each cell is 16 x 24 and its box starts two pixels in.
    GR_Text_DrawTransformed("ab", -1, -1, 4, 4, 2, 2, 0);
    ExpectBoxes({{6, 6, 18, 26}, {22, 6, 34, 26}});
    // A font's own scale draws the same, at the position as given.
    CFont* big = Font_CreateFixedAdvance(8, 12);
    big->m_xScale = big->m_yScale = 2;
    GR_Text_SetFont(Font_Append(big));
    GR_Text_Draw("ab", -1, -1, 4, 4);
    ExpectBoxes({{6, 6, 18, 26}, {22, 6, 34, 26}});
    GR_Text_DrawColour("ab", -1, -1, 4, 4, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1.0);
    ExpectBoxes({{6, 6, 18, 26}, {22, 6, 34, 26}});
    GR_Text_SetFont(fixed);
    // A quarter turn: the line runs upwards from (20, 40), its glyph tops to the left.
    GR_Text_DrawTransformed("ab", -1, -1, 20, 40, 1, 1, 90);
    ExpectBoxes({{21, 33, 31, 39}, {21, 25, 31, 31}});
    // Centred lines move back along the turned line by half their width (8 down).
    GR_Text_SetHAlign(1);
    GR_Text_DrawTransformed("ab", -1, -1, 20, 48, 1, 1, 90);
    ExpectBoxes({{21, 49, 31, 55}, {21, 41, 31, 47}});
}

TEST_F(TextDraw, ColouredTextRunsFromTheLeftColoursToTheRight)
{
    GR_Text_DrawColour("ab", -1, -1, 4, 4, 0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF, 1.0);
    const std::vector<uint8_t> f = Frame();
    auto red = [&](int x, int y) { return (int)(Pixel(f, x, y) & 0xFF); };
    auto blue = [&](int x, int y) { return (int)((Pixel(f, x, y) >> 16) & 0xFF); };
    EXPECT_GT(red(5, 8), 150);
    EXPECT_LT(blue(5, 8), 100);
    EXPECT_GT(blue(18, 8), 150);
    EXPECT_LT(red(18, 8), 100);
    EXPECT_EQ(Pixel(f, 11, 8), kBlack) << "the gap between the boxes";
    EXPECT_EQ(Pixel(f, 5, 4), kBlack) << "the row above the box";
    GR_ClearScreen(kBlack);
}

// Only an SDF font draws a drop shadow (a pass of its own, with the shadow
// program); a font without SDF has no shadow program and draws its text once.
TEST_F(TextDraw, AFontWithoutSDFDrawsNoDropShadowPass)
{
    CFont* font = Font_CreateFixedAdvance(8, 12);
    font->m_effects.enabled = font->m_effects.dropShadowEnable = true;
    font->m_effects.dropShadowOffsetX = 20;
    font->m_effects.dropShadowOffsetY = 3;
    GR_Text_SetFont(Font_Append(font));
    GR_Text_Draw("a", -1, -1, 4, 4);
    ExpectBoxes({{5, 5, 11, 15}});
}

TEST_F(TextDraw, BoxLinesDrawWithTheirOffsetsAndWordSpacing)
{
    TStringList lines;
    float w = 0, h = 0;
    // Justified in 48: the first line's gap grows by 8; the paragraph's last line keeps its own.
    GR_Text_LayoutBox("aa bb cc", &lines, 48, 100, 3, true, false, &w, 0, 0, 0, &h);
    ASSERT_EQ(lines.count, 2);
    GR_Text_DrawLines(&lines, nullptr, 0, 2, 2, 0);
    std::vector<Box> boxes;
    Line(&boxes, 2, 2, 2);
    Line(&boxes, 2 + 32, 2, 2);
    Line(&boxes, 2, 14, 2);
    ExpectBoxes(boxes);
}
} // namespace
