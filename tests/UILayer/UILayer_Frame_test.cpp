// A UI layer drawn: a sprite tiled across a box wider than its clipping parent
// shows only inside the parent, and a sprite or a sequence stretched over its box
// fills it.
#include "Host/Host_GLContext.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using namespace gamesrc;

// Draws a frame of a small generated game and checks it pixel by pixel against boxes worked out by
// hand. The set-up decides whether a test can run: without a GL context its body is skipped, not
// failed. Each test writes its game as source text, has FirstFrame fill a buffer and its size, and
// asserts that size before indexing the buffer. The scan visits every pixel, so a missing pixel
// and a stray one both count, though at most eight are printed.
class UILayerFrame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    }
};

// Packed with a pixel's first byte lowest, as the reads below build their values: kRed is the
// bytes FF 00 00 FF and kGreen is 00 FF 00 FF.
constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00;

TEST_F(UILayerFrame, TilesStayInTheirClipAndStretchedSpritesFillTheirBoxes)
{
    // The inner box is 40 wide in a parent 20 wide, so unclipped tiles would run on across x 20 to
    // 23, the margin before the green box. That box starts at 20 + 4 = 24.
    const std::string source = RawTexture(4, 4, [](int, int) { return kRed; }) + ".tpage 0\n" +
                               RawTexture(2, 2, [](int, int) { return kGreen; }) + ".tpage 1\n" +
                               ".spriteasset \"red\" 0\n.spriteasset \"green\" 1\n"
                               ".window 64 24\n.options bits=0 colour=0x000000\n"
                               ".rooms 0\n.room Only width=64 height=24\n.endroom\n"
                               ".uilayer World kind=view flexdirection=2 alignitems=1\n"
                               "    .uinode width=20 height=10 clipcontent=1\n"
                               "        .uinode width=40 height=4\n"
                               "            .uisprite sprite=0 tilehorizontal=1\n"
                               "        .enduinode\n"
                               "    .enduinode\n"
                               "    .uinode width=16 height=16 marginleft=4\n"
                               "        .uisprite sprite=1 stretchwidth=1 stretchheight=1\n"
                               "    .enduinode\n"
                               ".enduilayer\n";
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(source, &rgba, &w, &h));
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 24);
    auto at = [&](int x, int y)
    {
        // Rows are tightly packed at four bytes a pixel: (63, 23) is pixel 23 * 64 + 63 = 1535, at
        // byte 6140.
        const uint8_t* p = &rgba[((size_t)y * (size_t)w + (size_t)x) * 4];
        return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    };
    // The bottom right corner lies outside both boxes, so it gives the background colour. The two
    // checks after it stop a frame flooded with one sprite's colour from passing.
    const uint32_t background = at(63, 23);
    ASSERT_NE(background, kRed);
    ASSERT_NE(background, kGreen);
    // The tiled row covers the clipping box's width and no more; the stretched
    // sprite covers (24, 0) to (39, 15).
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const uint32_t want = x < 20 && y < 4 ? kRed : x >= 24 && x < 40 && y < 16 ? kGreen : background;
            if (at(x, y) != want && wrong++ < 8)
                ADD_FAILURE() << x << "," << y << ": " << std::hex << at(x, y);
        }
    EXPECT_EQ(wrong, 0);
}

// A sequence showing a 2 x 2 sprite, stretched over a 16 x 8 box that starts 4 in:
// it covers (4, 0) to (19, 7) and nothing else.
TEST_F(UILayerFrame, AStretchedSequenceFillsItsBox)
{
    const std::string source =
        RawTexture(2, 2, [](int, int) { return kGreen; }) + ".tpage 0\n" +
        ".spriteasset \"green\" 0\n"
        ".sequence Show length=1\n"
        "    .track GMGraphicTrack g\n        .keyframe 0 length=1\n            .data 0 0\n"
        "    .endtrack\n"
        ".endsequence\n"
        ".window 32 16\n.options bits=0 colour=0x000000\n"
        ".rooms 0\n.room Only width=32 height=16\n.endroom\n"
        ".uilayer World kind=view flexdirection=2 alignitems=1\n"
        "    .uinode width=16 height=8 marginleft=4\n"
        "        .uisequence sequence=0 stretchwidth=1 stretchheight=1\n"
        "    .enduinode\n"
        ".enduilayer\n";
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(source, &rgba, &w, &h));
    ASSERT_EQ(w, 32);
    ASSERT_EQ(h, 16);
    const float left = 4, top = 0, right = left + 16, bottom = top + 8;
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const uint8_t* p = &rgba[((size_t)y * (size_t)w + (size_t)x) * 4];
            const uint32_t got =
                (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
            const bool inside = x >= left && x < right && y >= top && y < bottom;
            // Fails for green outside the box and for anything but green inside it. The increment
            // runs on mismatches alone, so wrong counts them all, even those past the eighth that
            // go unprinted.
            if ((got == kGreen) != inside && wrong++ < 8)
                ADD_FAILURE() << x << "," << y << ": " << std::hex << got;
        }
    EXPECT_EQ(wrong, 0);
}
} // namespace
