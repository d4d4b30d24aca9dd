// Sequence elements drawn by a game through the runner's own start-up: a
// sequence with graphic, group, nested-sequence and clip-mask tracks (a circle
// mask over a patterned subject), a disabled and an invisible track, and two
// elements the game creates (a 10-frame sprite 3.7 past its keyframe, and a
// sequence whose playback speed is 0). The first frame is compared with the
// raster sequence_scene.py builds with numpy; a probe drawn after the sequence
// layer where the stencil holds 1 shows that the clip left the stencil as it
// found it.
#include "Files/Layer/Layer_DrawSequence.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Graphics/GraphicsTestSupport.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using namespace gamesrc;
constexpr int W = 48, H = 32;
const std::string kScript = "/usr/bin/python3 '" RUNNER_SOURCE_DIR "/tests/Layer/sequence_scene.py'";

std::string Output(const std::string& cmd)
{
    std::string out;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return out;
    char buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    pclose(pipe);
    return out;
}

std::string Code(const std::string& name, const std::string& body)
{
    return ".code " + name + "\n" + body + "    exit.i\n.end\n";
}

std::string Game()
{
    const std::string assets = Output(kScript + " source");
    const std::string create =
        Set("ten", Call("layer_sequence_create", {Str("Seq"), Num(40), Num(2), Str("Ten")})) +
        Do(Call("layer_sequence_headpos", {Get("ten"), Num(5.7)})) +
        Do(Call("layer_sequence_pause", {Get("ten")})) +
        Set("still", Call("layer_sequence_create", {Str("Seq"), Num(40), Num(8), Str("Still")})) +
        Do(Call("layer_sequence_headpos", {Get("still"), Num(4)}));
    // Magenta wherever the stencil was left at 1.
    const std::string probe =
        Do(Call("gpu_set_stencil_enable", {Num(1)})) + Do(Call("gpu_set_stencil_func", {Num(3)})) +
        Do(Call("gpu_set_stencil_ref", {Num(1)})) + Do(Call("draw_set_colour", {Num(0xFF00FF)})) +
        Do(Call("draw_rectangle", {Num(0), Num(0), Num(W - 1), Num(H - 1), Num(0)})) +
        Do(Call("gpu_set_stencil_enable", {Num(0)}));
    return ".window 48 32\n.options bits=0 colour=0x000000\n" + assets + Code("create", create) +
           Code("probe", probe) + ".object Probe\n    .event draw 0 probe\n.endobject\n" +
           ".rooms 0\n.room Only width=48 height=32 code=create\n    .instance Probe 0 0 100001\n"
           "    .layer Top instances id=1 depth=-100\n    .ids 100001\n"
           "    .layer Seq assets id=2 depth=0\n    .sequence main 0 2 1\n"
           ".endroom\n";
}

class SequenceDraw : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    }
};
} // namespace

TEST_F(SequenceDraw, FrameMatchesTheRasterBuiltApartAndTheStencilIsGivenBack)
{
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(Game(), &rgba, &w, &h));
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    const std::string out = (dir / "expected.rgba").string();
    ASSERT_EQ(system((kScript + " expect '" + out + "'").c_str()), 0) << "numpy is needed (python3-numpy)";
    std::ifstream f(out, std::ios::binary);
    std::string head;
    std::getline(f, head);
    std::vector<uint8_t> want((size_t)W * H * 4);
    f.read((char*)want.data(), (std::streamsize)want.size());
    ASSERT_TRUE(f.good());
    int bad = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            const uint32_t got = GraphicsTest::PixelOf(rgba, W, x, y) & 0xFFFFFF,
                           exp = GraphicsTest::PixelOf(want, W, x, y) & 0xFFFFFF;
            if (got != exp && ++bad <= 12)
                ADD_FAILURE() << "pixel " << x << "," << y << ": got 0x" << std::hex << got << " want 0x"
                              << exp;
        }
    EXPECT_EQ(bad, 0);
    // The walk gave back everything it entered.
    EXPECT_EQ(SequenceTrackPath_Depth(), 0);
    EXPECT_EQ(Sequence_ClipMaskDepth(), 0);
}

// Two instance tracks drive instances of half-transparent sprites; one instance
// clears drawn_by_sequence in its Create event. Each is drawn exactly once: the
// first by its track (its layer passes it over), the second by its layer.
TEST_F(SequenceDraw, InstanceTracksDrawTheirInstancesUnlessAScriptTakesThemBack)
{
    const std::string source =
        ".window 16 8\n.options bits=0 colour=0x000000\n"
        ".texture raw 2 1 0x8000ff00 0x80ff0000\n.tpage 0 x=0 y=0 w=1 h=1\n.tpage 0 x=1 y=0 w=1 h=1\n"
        ".spriteasset \"green\" 0 width=1 height=1 bbox=full\n.spriteasset \"blue\" 1 width=1 height=1 "
        "bbox=full\n" +
        Code("release", "    push.i 0\n    conv.i.v\n    pop.v.v self.drawn_by_sequence\n") +
        ".object A sprite=0\n.endobject\n.object B sprite=1\n    .event create 0 release\n.endobject\n"
        ".sequence P length=10 speed=1 speedtype=1\n"
        "    .track GMInstanceTrack a\n        .keyframe 0 length=10\n            .data 0 0\n"
        "        .track GMRealTrack position subtype=14\n            .keyframe 0 length=10\n"
        "                .data 0 2 0 -1\n                .data 1 2 0 -1\n        .endtrack\n    .endtrack\n"
        "    .track GMInstanceTrack b\n        .keyframe 0 length=10\n            .data 0 1\n"
        "        .track GMRealTrack position subtype=14\n            .keyframe 0 length=10\n"
        "                .data 0 10 0 -1\n                .data 1 2 0 -1\n        .endtrack\n    .endtrack\n"
        ".endsequence\n"
        ".rooms 0\n.room Only width=16 height=8\n    .layer Seq assets id=1 depth=0\n    .sequence p 0 0 0\n"
        ".endroom\n";
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(source, &rgba, &w, &h));
    ASSERT_EQ(w, 16);
    auto channel = [&](int x, int y, int shift)
    { return (int)(GraphicsTest::PixelOf(rgba, 16, x, y) >> shift & 0xFF); };
    // Half green once over black is 128 (twice would be 192).
    EXPECT_NEAR(channel(2, 2, 8), 128, 1);
    EXPECT_NEAR(channel(10, 2, 16), 128, 1);
    EXPECT_EQ(GraphicsTest::PixelOf(rgba, 16, 6, 2) & 0xFFFFFF, 0u);
}

// A text track in a box font (each character a 6 x 10 box one unit in, 8 apart)
// under a colour-multiply track of red: the text is drawn red at its node's place.
TEST_F(SequenceDraw, TextTracksDrawTheirKeyframesTextInTheNodesColour)
{
    std::string font = ".texture raw 8 12";
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 8; ++x)
            font += x >= 1 && x < 7 && y >= 1 && y < 11 ? " 0xFFFFFFFF" : " 0";
    font += "\n.tpage 0\n.fontasset \"fnt_box\" 0 lineheight=12\n";
    for (int c = 32; c < 127; ++c)
        font += ".glyph " + std::to_string(c) + (c == 32 ? " 1 1 0 0 8 1 1\n" : " 1 1 6 10 8 1 1\n");
    const std::string source =
        ".window 32 16\n.options bits=0 colour=0x000000\n" + font +
        ".sequence T length=10 speed=1 speedtype=1\n"
        "    .track GMTextTrack words\n        .keyframe 0 length=10\n            .data 0 AB 0 0 0 0 0\n"
        "        .track GMRealTrack position subtype=14\n            .keyframe 0 length=10\n"
        "                .data 0 4 0 -1\n                .data 1 2 0 -1\n        .endtrack\n"
        "        .track GMColourTrack tint subtype=10\n            .keyframe 0 length=10\n"
        "                .data 0 0xff0000ff 0 -1\n        .endtrack\n    .endtrack\n"
        ".endsequence\n"
        ".rooms 0\n.room Only width=32 height=16\n    .layer Seq assets id=1 depth=0\n    .sequence t 0 0 0\n"
        ".endroom\n";
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(source, &rgba, &w, &h));
    ASSERT_EQ(w, 32);
    auto rgb = [&](int x, int y) { return GraphicsTest::PixelOf(rgba, 32, x, y) & 0xFFFFFF; };
    // "A" covers 5..10 x 3..12, "B" 13..18; red is the low byte.
    for (auto [x, y] : {std::pair{5, 3}, {10, 12}, {13, 3}, {18, 12}})
        EXPECT_EQ(rgb(x, y), 0x0000FFu) << x << "," << y;
    for (auto [x, y] : {std::pair{4, 2}, {11, 3}, {5, 13}, {19, 3}})
        EXPECT_EQ(rgb(x, y), 0u) << x << "," << y;
}

// A particle track: the system its sequence instance made streams one white
// particle at the system's origin, drawn at the track's node, tinted red.
TEST_F(SequenceDraw, ParticleTracksDrawTheSystemTheirSequenceMade)
{
    const std::string source =
        ".window 32 16\n.options bits=0 colour=0x000000\n"
        ".psemitter \"dot\" shape=0 lifemin=50 lifemax=50\n.psystem \"ps\" emitters=0\n"
        ".sequence P length=10 speed=1 speedtype=1\n"
        "    .track GMParticleTrack sparks\n        .keyframe 0 length=10\n            .data 0 0\n"
        "        .track GMRealTrack position subtype=14\n            .keyframe 0 length=10\n"
        "                .data 0 8 0 -1\n                .data 1 4 0 -1\n        .endtrack\n"
        "        .track GMColourTrack tint subtype=10\n            .keyframe 0 length=10\n"
        "                .data 0 0xff0000ff 0 -1\n        .endtrack\n    .endtrack\n"
        ".endsequence\n"
        ".rooms 0\n.room Only width=32 height=16\n    .layer Seq assets id=1 depth=0\n    .sequence p 0 0 0\n"
        ".endroom\n";
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(source, &rgba, &w, &h));
    ASSERT_EQ(w, 32);
    int lit = 0, stray = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
        {
            const uint32_t c = GraphicsTest::PixelOf(rgba, 32, x, y) & 0xFFFFFF;
            if (!c) continue;
            const bool near = x >= 5 && x <= 11 && y >= 1 && y <= 7;
            EXPECT_EQ(c & 0xFFFF00, 0u) << "not red at " << x << "," << y;
            (near ? lit : stray)++;
        }
    EXPECT_GT(lit, 0);
    EXPECT_EQ(stray, 0);
}

// A Step event moves a sequence element after the frame's sequence pass: the
// draw pass evaluates the element again, so the instance its track drives is
// drawn at the new place in that same frame.
TEST_F(SequenceDraw, AnElementMovedAfterTheSequencePassIsDrawnWhereItWasMoved)
{
    const std::string source =
        ".window 16 8\n.options bits=0 colour=0x000000\n"
        ".texture raw 1 1 0xff00ff00\n.tpage 0\n.spriteasset \"green\" 0 width=1 height=1 bbox=full\n" +
        Code("create", Set("s", Call("layer_sequence_create", {Str("Seq"), Num(0), Num(0), Str("P")}))) +
        Code("move", Do(Call("layer_sequence_x", {Get("s"), Num(8)}))) +
        ".object A sprite=0\n.endobject\n.object Mover\n    .event step 0 move\n.endobject\n"
        ".sequence P length=10 speed=1 speedtype=1\n"
        "    .track GMInstanceTrack a\n        .keyframe 0 length=10\n            .data 0 0\n"
        "        .track GMRealTrack position subtype=14\n            .keyframe 0 length=10\n"
        "                .data 0 2 0 -1\n                .data 1 2 0 -1\n        .endtrack\n    .endtrack\n"
        ".endsequence\n"
        ".rooms 0\n.room Only width=16 height=8 code=create\n    .instance Mover 0 0 100001\n"
        "    .layer Top instances id=1 depth=-10\n    .ids 100001\n    .layer Seq assets id=2 depth=0\n"
        ".endroom\n";
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(source, &rgba, &w, &h));
    ASSERT_EQ(w, 16);
    EXPECT_EQ(GraphicsTest::PixelOf(rgba, 16, 10, 2) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(GraphicsTest::PixelOf(rgba, 16, 2, 2) & 0xFFFFFF, 0u);
}

// A nine-slice sprite (one-pixel red corners, green edges, blue centre) under a
// graphic track scaled 3: the slices stretch to 12 x 12 with the corners kept at
// one pixel, instead of the whole sprite being magnified.
TEST_F(SequenceDraw, NineSliceGraphicsStretchToTheNodesSizeWithTheirCornersKept)
{
    std::string tex = ".texture raw 4 4";
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const bool ex = x == 0 || x == 3, ey = y == 0 || y == 3;
            tex += ex && ey ? " 0xff0000ff" : ex || ey ? " 0xff00ff00" : " 0xffff0000";
        }
    const std::string source =
        ".window 16 16\n.options bits=0 colour=0x000000\n" + tex +
        "\n.tpage 0\n.spriteasset \"ns\" 0 bbox=full\n.nineslice 1 1 1 1 1 0 0 0 0 0\n"
        ".sequence N length=10 speed=1 speedtype=1\n"
        "    .track GMGraphicTrack g\n        .keyframe 0 length=10\n            .data 0 0\n"
        "        .track GMRealTrack position subtype=14\n            .keyframe 0 length=10\n"
        "                .data 0 2 0 -1\n                .data 1 2 0 -1\n        .endtrack\n"
        "        .track GMRealTrack scale subtype=15\n            .keyframe 0 length=10\n"
        "                .data 0 3 0 -1\n                .data 1 3 0 -1\n        .endtrack\n    .endtrack\n"
        ".endsequence\n"
        ".rooms 0\n.room Only width=16 height=16\n    .layer Seq assets id=1 depth=0\n    .sequence n 0 0 0\n"
        ".endroom\n";
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(source, &rgba, &w, &h));
    ASSERT_EQ(w, 16);
    auto rgb = [&](int x, int y) { return GraphicsTest::PixelOf(rgba, 16, x, y) & 0xFFFFFF; };
    const uint32_t red = 0x0000FF, green = 0x00FF00, blue = 0xFF0000;
    const std::vector<std::tuple<int, int, uint32_t>> cases = {
        {2, 2, red},   {13, 13, red},   {3, 3, blue},  {8, 8, blue}, {12, 12, blue},
        {3, 2, green}, {12, 13, green}, {2, 7, green}, {1, 1, 0},    {14, 14, 0},
    };
    for (auto [x, y, c] : cases)
        EXPECT_EQ(rgb(x, y), c) << x << "," << y;
}
