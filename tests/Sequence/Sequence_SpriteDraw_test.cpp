// A sprite timed by its own sequence: the SPRT record carries a sequence block
// whose first track is a sprite-frames track. The image index a drawer is given is
// already a frame (what animates the sprite looked it up on the sequence): a game
// draws the sprite at several image indices and each drawn pixel is the frame
// floor(index) modulo the frame count.
#include "Files/Run/GR_RoomDraw.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Update.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Graphics/GraphicsTestSupport.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr int W = 16, H = 4;
const uint32_t kFrames[3] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000}; // red, green, blue (ABGR words)
const double kIndices[] = {1, 2, 5, 9, 13.5};

std::string Archive()
{
    std::ostringstream s;
    s << ".texture raw 3 1";
    for (uint32_t t : kFrames)
        s << " 0x" << std::hex << t << std::dec;
    s << "\n.tpage 0 x=0 y=0 w=1 h=1\n.tpage 0 x=1 y=0 w=1 h=1\n.tpage 0 x=2 y=0 w=1 h=1\n"
         ".spriteasset \"spr_seq\" 0 1 2 bbox=full\n"
         ".spritesequence Frames\n"
         ".sequence Frames sprite length=8 xorigin=0\n"
         "    .track GMSpriteFramesTrack frames\n"
         "        .keyframe 0 length=4\n            .data 0 0\n"
         "        .keyframe 4 length=4\n            .data 0 2\n"
         "    .endtrack\n"
         ".endsequence\n";
    s << ".code draw\n";
    for (size_t i = 0; i < std::size(kIndices); ++i)
        s << "    push.d 0\n    conv.d.v\n    push.d " << 1 + 3 * i << "\n    conv.d.v\n    push.d "
          << kIndices[i]
          << "\n    conv.d.v\n    push.d 0\n    conv.d.v\n    call.i draw_sprite 4\n    popnull.v\n";
    s << "    exit.i\n.end\n.object Drawer\n    .event draw 0 draw\n.endobject\n"
         ".rooms 0\n.room Only width=16 height=4\n    .instance Drawer 0 0 100001\n.endroom\n";
    return s.str();
}
} // namespace

TEST(SequenceSprites, DrawersTakeTheImageIndexAsTheFrame)
{
    GraphicsTest::StartDevice(W, H);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    g_PendingRoomCode = -1;
    testgame::Game g(Archive());
    ASSERT_TRUE(g.ok()) << g.error();
    CSprite* sprite = Sprite_Get(0);
    ASSERT_TRUE(sprite && sprite->m_sequence);
    SequenceTrack* frames = Sequence_OfSprite(sprite->m_sequence)->Track(0);
    ASSERT_EQ(frames->m_trackType, SEQTRACK_SPRITEFRAMES);
    Run_StartGame(false);
    GR_Window_SetColour(0x000000);
    g_FrameDraw.surfaceEnable = false;
    Room_DrawFrame();
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(HostPresenter_ReadFrame(W, H, &rgba));
    std::vector<uint32_t> shown;
    for (size_t i = 0; i < std::size(kIndices); ++i)
        shown.push_back(GraphicsTest::PixelOf(rgba, W, (int)(1 + 3 * i), 0) & 0xFFFFFF);
    // The frames themselves, not what the sequence shows at those positions (0,
    // 1, 2, 0, 2 there): a drawer does not look the frame up a second time.
    const uint32_t c[3] = {kFrames[0] & 0xFFFFFF, kFrames[1] & 0xFFFFFF, kFrames[2] & 0xFFFFFF};
    EXPECT_EQ(shown, (std::vector<uint32_t>{c[1], c[2], c[2], c[0], c[1]}));
    Run_EndGame();
    g_PendingRoomCode = -1;
    GR_Window_SetColour(0xFFFFFF);
}
