// GIF capture from games through the runner's own start-up: a game draws a
// sprite into a surface and records it as quantised and fixed-palette frames;
// the files it saves are decoded by an independent reader (gif_frames.py, LZW
// and all, no image library) and compared with the sprite's pixels.
#include "Files/Function/Function_Gif.h"
#include "Files/Graphics/GR_Surface.h"
#include "Graphics/GraphicsTestSupport.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace gamesrc;
std::string Print(const std::string& value)
{
    return Do(Call("show_debug_message", {value}));
}

struct Frame
{
    int left = 0, top = 0, width = 0, height = 0, delay = -1, local = 0;
    std::vector<uint32_t> table, rgb; // 0xRRGGBB
};
struct Gif
{
    bool ok = false;
    int width = 0, height = 0, background = -1, loops = -2;
    std::vector<Frame> frames;
};

Gif Decode(const std::string& path)
{
    Gif g;
    const std::string command =
        "python3 '" RUNNER_SOURCE_DIR "/tests/Function/gif_frames.py' '" + path + "'";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return g;
    std::string text;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) text.append(chunk, n);
    if (pclose(p) != 0) return g;
    std::istringstream in(text);
    std::string word;
    if (!(in >> word) || word != "gif") return g;
    in >> g.width >> g.height >> g.background >> g.loops;
    while (in >> word && word == "frame")
    {
        Frame f;
        int entries = 0;
        in >> f.left >> f.top >> f.width >> f.height >> f.delay >> f.local >> entries;
        for (int i = 0; i < entries && in >> word; ++i)
            f.table.push_back((uint32_t)strtoul(word.c_str(), nullptr, 16));
        for (int i = 0; i < f.width * f.height && in >> word; ++i)
            f.rgb.push_back((uint32_t)strtoul(word.c_str(), nullptr, 16));
        g.frames.push_back(std::move(f));
    }
    g.ok = true;
    return g;
}

int L1(uint32_t a, uint32_t b)
{
    int d = 0;
    for (int s = 0; s < 24; s += 8) d += std::abs((int)((a >> s) & 0xFF) - (int)((b >> s) & 0xFF));
    return d;
}

// The fixed palette's colour (0xRRGGBB) of a colour 0xBBGGRR.
uint32_t FixedColour(uint32_t bgr)
{
    const int i = Gif_FixedPaletteIndex(bgr);
    const int r = (int)(((i >> 5) + 0.5) * 255 / 8);
    const int g = (int)((((i >> 2) & 7) + 0.5) * 255 / 8), b = (int)(((i & 3) + 0.5) * 255 / 4);
    return (uint32_t)(r << 16 | g << 8 | b);
}

constexpr int W = 64, H = 48;
// The sprite's pixels (0xAABBGGRR): a gradient over three channels.
uint32_t Source(int x, int y)
{
    return 0xFF000000u | (uint32_t)((x + y) * 2) << 16 | (uint32_t)(y * 5) << 8 | (uint32_t)(x * 4);
}
uint32_t SourceRGB(int x, int y)
{
    const uint32_t c = Source(x, y);
    return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

// A quantised frame of w x h from (x0, y0) of the source.
void ExpectQuantised(const Frame& f, int w, int h, int x0, int y0)
{
    EXPECT_EQ(f.local, 1);
    ASSERT_EQ(f.table.size(), 256u);
    ASSERT_EQ(f.rgb.size(), (size_t)(w * h));
    long total = 0;
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const uint32_t want = SourceRGB(x + x0, y + y0), got = f.rgb[(size_t)y * w + x];
            int nearest = INT_MAX;
            for (uint32_t e : f.table) nearest = std::min(nearest, L1(e, want));
            const int e = L1(got, want);
            ASSERT_EQ(e, nearest) << x << "," << y;
            total += e;
            worst = std::max(worst, e);
        }
    EXPECT_LT((double)total / (w * h), 32.0);
    EXPECT_LT(worst, 128);
}

class GifGames : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
        if (system("python3 -c 'pass' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    }
    std::vector<std::string> Printed()
    {
        std::vector<std::string> out;
        bool on = false;
        for (const std::string& l : lines)
        {
            if (l == "--")
                on = true;
            else if (on)
                out.push_back(l);
        }
        return out;
    }
};

TEST_F(GifGames, RecordedFramesDecodeToTheSurfacesPixels)
{
    const std::string assets = RawTexture(W, H, Source) + ".tpage 0\n.spriteasset \"grad\" 0\n";
    const std::string body =
        Print(Str("--")) + Set("s", Call("surface_create", {Num(W), Num(H)})) +
        Do(Call("surface_set_target", {Get("s")})) + Do(Call("draw_clear", {Num(0)})) +
        Do(Call("draw_sprite", {Num(0), Num(0), Num(0), Num(0)})) + Do(Call("surface_reset_target")) +
        // Red as the background colour; three frames: quantised, fixed with an x offset, quantised.
        Set("g", Call("gif_open", {Num(W), Num(H), Num(0x0000FF)})) + Print(Get("g")) +
        Print(Call("gif_add_surface", {Get("g"), Get("s"), Num(4)})) +
        Print(Call("gif_add_surface", {Get("g"), Get("s"), Num(5), Num(10), Num(0), Num(0)})) +
        Print(Call("gif_add_surface", {Get("g"), Get("s"), Num(7), Num(0), Num(0), Num(1)})) +
        // A freed surface and an unknown GIF add nothing.
        Set("t", Call("surface_create", {Num(8), Num(8)})) + Do(Call("surface_free", {Get("t")})) +
        Print(Call("gif_add_surface", {Get("g"), Get("t"), Num(1)})) +
        Print(Call("gif_add_surface", {Num(9), Get("s"), Num(1)})) +
        Print(Call("gif_save", {Get("g"), Str("rec/a.gif")})) +
        Print(Call("gif_save", {Get("g"), Str("again.gif")})) +
        // A second GIF takes the freed slot; 32 x 32 is under a hundred samples of the quantiser.
        Set("h", Call("gif_open", {Num(32), Num(32)})) + Print(Get("h")) +
        Print(Call("gif_add_surface", {Get("h"), Get("s"), Num(2), Num(16), Num(8)})) +
        Set("b", Call("gif_save_buffer", {Get("h")})) + Print(Call("buffer_exists", {Get("b")})) +
        Do(Call("buffer_save", {Get("b"), Str("b.gif")})) + Do(Call("buffer_delete", {Get("b")})) +
        Print(Call("gif_open", {Num(4), Num(4)})) + Print(Call("gif_save", {Num(0), Str("../escaped.gif")}));
    ASSERT_EQ(Run("-game \"" + Write(assets + ".code main\n" + body + "    exit.i\n.end\n" +
                                     ".object Runner\n    .event create 0 main\n.endobject\n.rooms 0\n"
                                     ".room R width=64 height=48\n    .instance Runner 0 0 100001\n.endroom\n") +
                      "\"",
                  1),
              0);
    EXPECT_EQ(Printed(), (std::vector<std::string>{"0", "0", "0", "0", "-1", "-1", "0", "-1", "0", "0", "1", "0",
                                                   "0"}));

    const Gif a = Decode((dir / "save" / "rec" / "a.gif").string());
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.width, W);
    EXPECT_EQ(a.height, H);
    EXPECT_EQ(a.background, 224);
    ASSERT_EQ(a.frames.size(), 3u);
    // The quantised frames: each pixel's colour is an entry of the frame's own
    // table nearest to the source colour, and the table, trained on a hundred
    // samples, stays close to the image.
    for (size_t k : {0u, 2u})
    {
        SCOPED_TRACE("frame " + std::to_string(k));
        ExpectQuantised(a.frames[k], W, H, 0, 0);
    }
    EXPECT_EQ(a.frames[0].delay, 4);
    EXPECT_EQ(a.frames[2].delay, 7);
    EXPECT_EQ(a.loops, 0);
    // The fixed frame, shifted left by 10: the rightmost 10 columns are the background (red).
    const Frame& fixed = a.frames[1];
    EXPECT_EQ(fixed.local, 0);
    EXPECT_EQ(fixed.delay, 5);
    ASSERT_EQ(fixed.rgb.size(), (size_t)(W * H));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            const uint32_t want = x + 10 < W ? FixedColour(Source(x + 10, y) & 0xFFFFFF) : FixedColour(0x0000FF);
            ASSERT_EQ(fixed.rgb[(size_t)y * W + x], want) << x << "," << y;
        }

    // The buffer's GIF: 32 x 32 from (16, 8), close to the source.
    const Gif b = Decode((dir / "save" / "b.gif").string());
    ASSERT_TRUE(b.ok);
    ASSERT_EQ(b.frames.size(), 1u);
    ExpectQuantised(b.frames[0], 32, 32, 16, 8);
    EXPECT_FALSE(std::filesystem::exists(dir / "escaped.gif"));
}

TEST(GifPalette, FixedIndicesFollowThreeThreeTwoLevels)
{
    EXPECT_EQ(Gif_FixedPaletteIndex(0x0000FF), 224);
    EXPECT_EQ(Gif_FixedPaletteIndex(0xFFFFFF), 255);
    EXPECT_EQ(Gif_FixedPaletteIndex(0x000000), 0);
    EXPECT_EQ(Gif_FixedPaletteIndex(0xC0A020), 0x20 >> 5 << 5 | 0xA0 >> 5 << 2 | 0xC0 >> 6);
}

// The raised messages, each from a script of its own on the device.
class GifErrors : public GraphicsTest::Device
{
  protected:
    void TearDown() override
    {
        if (!IsSkipped())
        {
            Gif_FreeAll();
            GR_Surface_FreeAll();
        }
        Device::TearDown();
    }
};

TEST_F(GifErrors, DimensionsAndSmallFramesAreReported)
{
    const std::string surface = Set("s", Call("surface_create", {Num(20), Num(20)}));
    const struct
    {
        std::string body, message;
    } cases[] = {
        {Do(Call("gif_open", {Num(10)})), "gif_open: must specify dimensions for gif"},
        {surface + Set("g", Call("gif_open", {Num(20), Num(20)})) +
             Do(Call("gif_add_surface", {Get("g"), Get("s"), Num(1)})),
         "Gif too small"},
    };
    for (const auto& c : cases)
    {
        const std::string err = testgame::ErrorOf(".code main\n" + c.body + "    exit.i\n.end\n");
        EXPECT_NE(err.find(c.message), std::string::npos) << c.message << "\n got: " << err;
        Gif_FreeAll();
        GR_Surface_FreeAll();
    }
}
} // namespace
