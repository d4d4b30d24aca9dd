// Fonts made of a sprite's frames: their glyph measures, and their text drawn
// as frames (origin at the glyph position, spaces left out) read back.
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Font/Graphics_Text.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Update.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Graphics/GraphicsTestSupport.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr int W = 24, H = 12;
// Texels are written with alpha in the top byte and red in the lowest, the same packing the
// read-back pixels are compared in, so expected values can be copied straight from here. The first
// four form the upper row.
const uint32_t kTexels[8] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF,
                             0xFF00FFFF, 0xFFFFFF00, 0xFFFF00FF, 0xFF808080};

// Sprite 0: frame 0 the left 2 x 2 texels, frame 1 texel column 2 trimmed to
// the right half of its 2 x 2 frame. Sprite 1 has no frames.
std::string Archive()
{
    std::string s = ".texture raw 4 2";
    for (uint32_t t : kTexels)
        s += " " + std::to_string(t);
    return s + "\n.tpage 0 x=0 y=0 w=2 h=2\n.tpage 0 x=2 y=0 w=1 h=2 xoff=1 yoff=0 framew=2 frameh=2\n"
               ".spriteasset \"spr_letters\" 0 1 width=2 height=2\n"
               ".spriteasset \"spr_none\" width=2 height=2\n"
               ".rooms 0\n.room Only width=24 height=12\n.endroom\n";
}

// Starts a device the size of the room and ends the game after each test. A test skipped during
// start-up also skips the clean-up.
class SpriteFont : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        GraphicsTest::StartDevice(W, H);
        if (IsSkipped() || HasFatalFailure()) return;
        // Cleared before and after each test so that a pending room request from one game cannot
        // leak into the next.
        g_PendingRoomCode = -1;
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        GR_Text_Shutdown();
        Run_EndGame();
        g_PendingRoomCode = -1;
    }
};

TEST_F(SpriteFont, FramesBecomeGlyphsAndDrawWhereThePenPutsThem)
{
    testgame::Game g(Archive());
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);

    CFont none;
    EXPECT_FALSE(none.LoadFromSprite(1, "a", true, 0)) << "a sprite without frames";
    EXPECT_FALSE(none.LoadFromSprite(7, "a", true, 0)) << "no such sprite";

    auto* font = new CFont();
    // Only two frames exist, so c gets no glyph and the added space becomes the third.
    ASSERT_TRUE(font->LoadFromSprite(0, "abc", true, 1));
    EXPECT_STREQ(font->m_name, "spr_letters");
    EXPECT_EQ(font->m_spriteIndex, 0);
    ASSERT_EQ(font->m_glyphCount, 3) << "as many characters as frames, and a space";
    EXPECT_EQ(font->FindGlyph('c'), nullptr);
    EXPECT_EQ(font->m_first, 32);
    // The last code follows from the glyph count, 32 + 3 = 35, and not from the highest character.
    EXPECT_EQ(font->m_last, 35);
    EXPECT_EQ(font->m_lineHeight, 2);
    // a: crop 0..2, b: crop 1..2 (offset -1); the added space as the widest.
    EXPECT_EQ(font->GetGlyphShift('a'), 3);
    // Frame 1 is one column wide after trimming, so b advances by 1 + 1 = 2, while a and the space
    // advance by 2 + 1 = 3.
    EXPECT_EQ(font->GetGlyphShift('b'), 2);
    EXPECT_EQ(font->FindGlyph('b')->offset, -1);
    EXPECT_EQ(font->GetGlyphShift(' '), 3);
    CFont mono;
    ASSERT_TRUE(mono.LoadFromSprite(0, "", false, 2));
    EXPECT_EQ(mono.m_glyphCount, 1) << "an empty text: only the space";

    GR_Text_SetFont(Font_Append(font));
    GR_SetDrawColour(0xFFFFFF);
    GR_SetDrawAlpha(1.0);
    // "ab a" from (4, 5): a at 4, b's frame at 4 + 3 - 1 (its pixels at 7), a at 4 + 8.
    std::vector<uint32_t> want((size_t)W * H, 0xFF000000u);
    // Copies texels into the expected picture. Here x is the frame's left edge, at is its trim,
    // and column0 and columns pick the texture columns; the 4 is the texture's row length.
    auto frame = [&](int x, int column0, int columns, int at)
    {
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < columns; ++i)
                want[(size_t)(5 + j) * W + x + at + i] = kTexels[j * 4 + column0 + i];
    };
    frame(4, 0, 2, 0);
    // The offset of -1 moves b's frame to 6, and its trim of 1 puts the single column back at 7,
    // exactly where the pen stood.
    frame(6, 2, 1, 1);
    // After b the pen is at 7 + 2 = 9, and the space moves it to 12 without drawing anything.
    frame(12, 0, 2, 0);
    // White corner colours at full alpha must leave the texels unchanged, so both drawing calls
    // are held to the same picture.
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass ? "coloured" : "plain");
        GR_ClearScreen(0xFF000000u);
        if (pass)
            GR_Text_DrawColour("ab a", -1, -1, 4, 5, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1.0);
        else
            GR_Text_Draw("ab a", -1, -1, 4, 5);
        // Batched glyphs have to reach the target before the frame is read.
        GR_Batch_Flush();
        std::vector<uint8_t> rgba;
        ASSERT_TRUE(HostPresenter_ReadFrame(W, H, &rgba));
        int wrong = 0;
        // Counting goes on for mismatches alone, and just the first four are reported.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (GraphicsTest::PixelOf(rgba, W, x, y) != want[(size_t)y * W + x] && wrong++ < 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex
                                  << GraphicsTest::PixelOf(rgba, W, x, y) << " want " << want[(size_t)y * W + x];
    }
    // A sprite deleted since draws nothing.
    ASSERT_TRUE(Sprite_Delete(0));
    GR_ClearScreen(0xFF000000u);
    // The font is still selected and still names sprite 0. Pixel (4, 5) held a's first texel in
    // the passes above, so black there shows that the glyph was left out.
    GR_Text_Draw("ab", -1, -1, 4, 5);
    GR_Batch_Flush();
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(HostPresenter_ReadFrame(W, H, &rgba));
    EXPECT_EQ(GraphicsTest::PixelOf(rgba, W, 4, 5), 0xFF000000u);
}
} // namespace
