// The frame's draw pass end to end, through the runner's own start-up and its
// frame dump: a room seen through two views (a background, a tilemap, a sprite
// element, instances drawn by their sprites and a text element), read back port
// by port against reference pictures; the order of the Draw events of one
// frame; the GUI pass drawn in GUI units; and a surface target left set by a
// script, reported and taken off before the next frame.
#include "Graphics/GraphicsTestSupport.h"
#include "Host/Host_Presenter.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

namespace
{
using namespace gamesrc;
constexpr int W = 64, H = 32, S = 4;

uint32_t Img(int x, int y)
{
    return 0xFF800000u | (uint32_t)(x * 60 + 30) | (uint32_t)(y * 60 + 30) << 8;
}

// Texture 0 (entry 0): the 4 x 4 sprite, also the tileset's image; texture 1
// (entry 1): the box font's glyph.
std::string Assets()
{
    std::ostringstream s;
    s << RawTexture(S, S, Img) << ".tpage 0\n";
    s << RawTexture(8, 12, [](int x, int y) { return x >= 1 && x < 7 && y >= 1 && y < 11 ? 0xFFFFFFFFu : 0u; });
    s << ".tpage 1\n.fontasset \"fnt_box\" 1 lineheight=12\n";
    for (int c = 32; c < 127; ++c)
        s << ".glyph " << c << (c == 32 ? " 1 1 0 0 8 1 1\n" : " 1 1 6 10 8 1 1\n");
    s << ".spriteasset \"spr\" 0\n";
    s << ".tileset \"ts\" 0 tilewidth=2 tileheight=2 columns=2 tilecount=4\n";
    return s.str();
}

// View 0 shows the room's left half at its size, view 1 a 16 x 16 square of the
// middle twice as large; the ports side by side fill the 64 x 32 window.
const char* kViews = "    .view 1 0 0 32 32 0 0 32 32 0 0 -1 -1 -1\n"
                     "    .view 1 16 8 16 16 32 0 32 32 0 0 -1 -1 -1\n";

std::string TwoViewRoom()
{
    std::ostringstream s;
    s << ".window " << W << " " << H << "\n.options bits=0 colour=0x000000\n" << Assets();
    s << ".object Shown sprite=0\n.endobject\n";
    s << ".rooms 0\n.room Only width=64 height=32 views=1\n" << kViews;
    s << "    .instance Shown 18 10 100001\n    .instance Shown 27 19 100002\n";
    s << "    .layer Things instances id=1 depth=0\n    .ids 100001 100002\n";
    s << "    .layer Words assets id=2 depth=50\n    .text Hello 2 2 0 \"AB\" colour=0xFF40C0FF\n";
    s << "    .layer Ground tilemap id=3 depth=100 x=20 y=12\n    .tilemap 0 3 2\n    .tiles 1 2 3 3 2 1\n";
    s << "    .layer Assets assets id=4 depth=200\n    .sprite Spr 0 4 20 xscale=2 yscale=2\n";
    s << "    .layer Back background id=5 depth=300\n    .background colour=0xFF603010\n";
    s << ".endroom\n";
    return s.str();
}

class FramePass : public testgame::HostGame
{
  protected:
    void TearDown() override
    {
        HostPresenter_Init("");
        testgame::ResetOptionSettings();
        testgame::HostGame::TearDown();
    }
    // Runs frames of the game, dumping them into a folder of its own; the status.
    int RunDumped(const std::string& source, long long frames, const std::string& folder)
    {
        const std::filesystem::path out = dir / folder;
        std::filesystem::create_directories(out);
        HostOptions o;
        o.frames = frames;
        o.clock = "fake:16666";
        o.saveDir = (dir / "save").string();
        o.dumpFrames = out.string();
        o.commandLine = "-game \"" + Write(source) + "\"";
        return HostDriver_Run(o);
    }
    std::string FramePath(const std::string& folder, int n)
    {
        char name[32];
        snprintf(name, sizeof name, "frame-%06d.png", n);
        return (dir / folder / name).string();
    }
    bool Read(const std::string& folder, int n, std::vector<uint8_t>* rgba)
    {
        int w = 0, h = 0;
        if (!GraphicsTest::DecodePNG(FramePath(folder, n), &w, &h, rgba)) return false;
        EXPECT_EQ(w, W);
        EXPECT_EQ(h, H);
        return w == W && h == H;
    }
    static uint32_t Pixel(const std::vector<uint8_t>& rgba, int x, int y)
    {
        return GraphicsTest::PixelOf(rgba, W, x, y);
    }
};

std::vector<uint8_t> Crop(const std::vector<uint8_t>& rgba, int x0, int y0, int w, int h)
{
    std::vector<uint8_t> out;
    for (int y = y0; y < y0 + h; ++y)
        out.insert(out.end(), rgba.begin() + ((size_t)y * W + x0) * 4, rgba.begin() + ((size_t)y * W + x0 + w) * 4);
    return out;
}

std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The references were produced once by this test (RUNNER_WRITE_REFERENCES=1)
// and checked by eye: view 0 shows the whole left half (background, the two
// instances, the tilemap at 20, 12, the doubled sprite element at 4, 20 and
// the two text boxes at 2, 2); view 1 shows the square from 16, 8 twice as
// large (the last column of the second text box at its left edge, the first
// instance over the tilemap, the second instance near the bottom right).
TEST_F(FramePass, TwoViewsReadBackPortByPortAgainstTheirReferencesAndRepeatExactly)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    const std::string source = TwoViewRoom();
    ASSERT_EQ(RunDumped(source, 1, "a"), 0);
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(Read("a", 0, &rgba));
    const std::filesystem::path refs = std::filesystem::path(RUNNER_SOURCE_DIR) / "tests/Graphics/references";
    for (int view = 0; view < 2; ++view)
    {
        SCOPED_TRACE("view " + std::to_string(view));
        const std::vector<uint8_t> port = Crop(rgba, view * 32, 0, 32, 32);
        const std::string ref = (refs / ("two_views_" + std::to_string(view) + ".png")).string();
        if (getenv("RUNNER_WRITE_REFERENCES"))
        {
            ASSERT_TRUE(HostPresenter_WritePNG(ref.c_str(), 32, 32, port.data()));
        }
        std::vector<uint8_t> want;
        int w = 0, h = 0;
        ASSERT_TRUE(GraphicsTest::DecodePNG(ref, &w, &h, &want)) << ref;
        ASSERT_EQ(w, 32);
        ASSERT_EQ(h, 32);
        int wrong = 0;
        for (size_t i = 0; i < want.size(); i += 4)
            if (memcmp(&want[i], &port[i], 4) != 0 && ++wrong <= 3)
                ADD_FAILURE() << "at " << (i / 4) % 32 << "," << (i / 4) / 32;
        EXPECT_EQ(wrong, 0);
    }
    // View 1 is view 0's square at twice the size: the first instance's
    // sprite at 18, 10 appears at port 1's (4, 4) with each pixel doubled.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(Pixel(rgba, 32 + 4 + x, 4 + y), Img(x / 2, y / 2)) << x << "," << y;
    // Run after run the frames are the same bytes.
    ASSERT_EQ(RunDumped(source, 1, "b"), 0);
    EXPECT_EQ(Bytes(FramePath("a", 0)), Bytes(FramePath("b", 0)));
}

TEST_F(FramePass, DrawEventsRunInTheFramesOrderWithEachViewAndTheGuiInGuiUnits)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    struct Ev
    {
        int subtype;
        const char* name;
    } events[] = {{76, "pre"}, {72, "begin"}, {0, "draw"}, {73, "end"},
                  {77, "post"}, {74, "gui begin"}, {64, "gui"}, {75, "gui end"}};
    std::ostringstream s;
    s << ".window " << W << " " << H << "\n.options bits=0 colour=0x000000\n" << Assets();
    for (const Ev& e : events)
    {
        s << ".code ev" << e.subtype << "\n";
        s << Do(Call("show_debug_message", {Str(std::string(e.name) + " {0}"), "    push.v builtin.view_current\n"}));
        // The GUI draw puts the sprite at GUI (28, 0): with the GUI 32 x 16 on
        // the 64 x 32 window that is window (56, 0), twice as large. A surface
        // target set and reset before it leaves the GUI units in place.
        if (e.subtype == 64)
            s << Do(Call("surface_set_target", {Get("surf")})) << Do(Call("surface_reset_target"))
              << Do(Call("draw_sprite", {Num(0), Num(0), Num(28), Num(0)}));
        s << "    exit.i\n.end\n";
    }
    s << ".code room_code\n" << Do(Call("display_set_gui_size", {Num(32), Num(16)}))
      << Set("surf", Call("surface_create", {Num(8), Num(8)})) << "    exit.i\n.end\n";
    s << ".object Tracer\n";
    for (const Ev& e : events)
        s << "    .event draw " << e.subtype << " ev" << e.subtype << "\n";
    s << ".endobject\n.rooms 0\n.room Only width=64 height=32 views=1 code=room_code\n" << kViews;
    s << "    .instance Tracer 0 0 100001\n    .layer Things instances id=1 depth=0\n    .ids 100001\n";
    s << ".endroom\n";
    ASSERT_EQ(RunDumped(s.str(), 1, "a"), 0);
    std::vector<std::string> trace;
    for (const std::string& l : lines)
        for (const Ev& e : events)
            if (l.rfind(std::string(e.name) + " ", 0) == 0 && l.size() == strlen(e.name) + 2) trace.push_back(l);
    const std::vector<std::string> want = {"pre 0",  "begin 0",   "draw 0", "end 0",   "begin 1",
                                           "draw 1", "end 1",     "post 0", "gui begin 0", "gui 0",
                                           "gui end 0"};
    EXPECT_EQ(trace, want);
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(Read("a", 0, &rgba));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(Pixel(rgba, 56 + x, y), Img(x / 2, y / 2)) << x << "," << y;
}

TEST_F(FramePass, ASurfaceTargetLeftSetIsReportedOutsideAnyEventAndTakenOffBeforeThePresent)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    std::ostringstream s;
    s << ".window " << W << " " << H << "\n.options bits=0 colour=0x000000\n" << Assets();
    // Every GUI draw sets a target and never resets it; the room's Draw event
    // draws the sprite at 10, 10.
    s << ".code create\n" << Set("surf", Call("surface_create", {Num(8), Num(8)})) << "    exit.i\n.end\n";
    s << ".code gui\n" << Do(Call("surface_set_target", {Get("surf")})) << "    exit.i\n.end\n";
    s << ".code draw\n" << Do(Call("draw_sprite", {Num(0), Num(0), Num(10), Num(10)})) << "    exit.i\n.end\n";
    s << ".object Leaver\n    .event create 0 create\n    .event draw 64 gui\n    .event draw 0 draw\n.endobject\n";
    s << ".rooms 0\n.room Only width=64 height=32\n";
    s << "    .instance Leaver 0 0 100001\n    .layer Things instances id=1 depth=0\n    .ids 100001\n";
    s << "    .layer Back background id=2 depth=100\n    .background colour=0xFF000000\n";
    s << ".endroom\n";
    // The error is raised after the GUI pass, where no event runs: its report says
    // so (no made-up event), and the error ends the game and the run (status 1).
    EXPECT_EQ(RunDumped(s.str(), 3, "a"), 1);
    int reports = 0;
    for (const std::string& l : lines)
        if (l.find("Unbalanced surface stack. You MUST use surface_reset_target() for each set. {1}") !=
            std::string::npos)
        {
            ++reports;
            EXPECT_NE(l.find("ERROR outside any event:\nUnbalanced"), std::string::npos) << l;
        }
    EXPECT_EQ(reports, 1);
    // The targets were taken off before the frame was presented: the room reached
    // the screen.
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(Read("a", 0, &rgba));
    EXPECT_EQ(Pixel(rgba, 11, 12), Img(1, 2));
    EXPECT_EQ(Pixel(rgba, 40, 20), 0xFF000000u);
    EXPECT_FALSE(std::filesystem::exists(FramePath("a", 1)));
}

// A room seen whole through one view doubled onto the window and, in the top
// right corner, through an inset of 40 x 30 that follows an instance at four
// times that size (border 20, 15: the instance's position in the middle).
TEST_F(FramePass, AnInsetViewFollowsItsInstanceOverTheWholeRoomsView)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    std::ostringstream s;
    s << ".window 640 480\n" << Assets() << ".object Shown sprite=0\n.endobject\n";
    s << ".rooms 0\n.room Harbour width=320 height=240 views=1\n";
    s << "    .view 1 0 0 320 240 0 0 640 480 0 0 -1 -1 -1\n";
    s << "    .view 1 0 0 40 30 480 0 160 120 20 15 -1 -1 0\n";
    s << "    .instance Shown 200 150 100001 xscale=4 yscale=4\n";
    s << "    .layer Things instances id=1 depth=0\n    .ids 100001\n";
    s << "    .layer Sea background id=2 depth=100\n    .background colour=0xFFB46428\n";
    s << ".endroom\n";
    ASSERT_EQ(RunDumped(s.str(), 2, "inset"), 0);
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(GraphicsTest::DecodePNG(FramePath("inset", 1), &w, &h, &px));
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    const uint32_t sea = 0xFFB46428u;
    auto at = [&](int x, int y) { return GraphicsTest::PixelOf(px, w, x, y); };
    // The whole room doubled: the 4 x 4 sprite at (200, 150), each texel 8 pixels.
    EXPECT_EQ(at(10, 10), sea);
    EXPECT_EQ(at(404, 304), Img(0, 0));
    EXPECT_EQ(at(428, 328), Img(3, 3));
    EXPECT_EQ(at(396, 304), sea);
    // The inset's view starts at (180, 135), so the instance is 20 and 15 view
    // pixels in: at (560, 60) in the window, each texel 16 pixels.
    EXPECT_EQ(at(565, 65), Img(0, 0));
    EXPECT_EQ(at(580, 80), Img(1, 1));
    EXPECT_EQ(at(555, 65), sea);
    EXPECT_EQ(at(565, 55), sea);
    EXPECT_EQ(at(485, 115), sea);
}
} // namespace
