// A placeholder sprite: a 64 x 64 disc in the draw colour, drawn on a surface and
// taken back as the sprite's one frame, keyed and with a mask of its own.
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Run/Run_Room.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Graphics/GraphicsTestSupport.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

TEST(SpritePlaceholder, ADiscInTheDrawColourWithAClearCorner)
{
    GraphicsTest::StartDevice(64, 64);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    testgame::Game g(".rooms 0\n.room Only\n.endroom\n");
    ASSERT_TRUE(g.ok()) << g.error();
    GR_SetDrawColour(0x00FF00);
    const int32_t index = Sprite_AddEmpty("spr_stand_in");
    ASSERT_EQ(Sprite_MakePlaceholder(index), index);
    EXPECT_EQ(Sprite_MakePlaceholder(-1), -1);
    const CSprite* s = Sprite_Get(index);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->m_numFrames, 1);
    EXPECT_EQ(s->m_width, 64);
    EXPECT_EQ(s->m_height, 64);
    EXPECT_STREQ(s->m_name, "spr_stand_in");
    ASSERT_TRUE(s->m_bitmapCount == 1 && s->m_frameBitmaps[0]);
    const CBitmap32::Data d = s->m_frameBitmaps[0]->GetData();
    const auto* px = (const uint32_t*)d.pixels;
    EXPECT_EQ(px[32 * 64 + 32], 0xFF00FF00u); // the centre: opaque green
    EXPECT_EQ(px[0] >> 24, 0u);               // a corner: outside the disc
    // The mask follows the disc: the corner is clear, the centre solid.
    const SpriteMask m = s->GetMask(0);
    ASSERT_TRUE(m.bits);
    const int rowBytes = (m.right - m.left + 1 + 7) / 8;
    auto bit = [&](int x, int y)
    { return (m.bits[rowBytes * (y - m.top) + (x - m.left) / 8] >> (7 - (x - m.left) % 8)) & 1; };
    EXPECT_EQ(bit(32, 32), 1);
    EXPECT_EQ(bit(m.left, m.top), 0);
}
