// The display, window, screen-capture, pixel-read, texture, corner-id and
// convex-hull builtins, each group from a game run through the runner's own
// start-up: what the game prints, the PNG files it saves (read back with libpng)
// and the pixels it reads.
#include "Graphics/GraphicsTestSupport.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace gamesrc;
std::string Print(const std::string& value)
{
    return Do(Call("show_debug_message", {value}));
}
std::string Code(const std::string& name, const std::string& body)
{
    return ".code " + name + "\n" + body + "    exit.i\n.end\n";
}
// A room of w x h whose one instance runs create (and Draw / Draw GUI code when given).
std::string Room(int w, int h, const std::string& create, const std::string& draw = "",
                 const std::string& gui = "", const std::string& extra = "")
{
    std::string s = extra + Code("create", create);
    if (!draw.empty()) s += Code("draw", draw);
    if (!gui.empty()) s += Code("gui", gui);
    s += ".object Runner\n    .event create 0 create\n";
    if (!draw.empty()) s += "    .event draw 0 draw\n";
    if (!gui.empty()) s += "    .event draw 64 gui\n";
    s += ".endobject\n.rooms 0\n.room R width=" + std::to_string(w) + " height=" + std::to_string(h) +
         "\n    .instance Runner 0 0 100001\n.endroom\n";
    return s;
}

struct Image
{
    bool ok = false;
    unsigned width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0xAABBGGRR
};

Image ReadPng(const std::string& path)
{
    Image img;
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    if (!GraphicsTest::DecodePNG(path, &w, &h, &rgba)) return img;
    img.width = (unsigned)w;
    img.height = (unsigned)h;
    img.pixels.resize((size_t)w * h);
    memcpy(img.pixels.data(), rgba.data(), img.pixels.size() * 4);
    img.ok = true;
    return img;
}

class GraphicsGames : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    }
    // The lines the game printed after the start-up's own.
    std::vector<std::string> Printed(const std::string& marker = "--")
    {
        std::vector<std::string> out;
        bool on = false;
        for (const std::string& l : lines)
        {
            if (l == marker)
                on = true;
            else if (on)
                out.push_back(l);
        }
        return out;
    }
};

TEST_F(GraphicsGames, DisplayAndWindowBuiltinsAnswerAndKeepWhatTheyStore)
{
    const std::string body =
        Print(Str("--")) + Print(Call("display_get_width")) + Print(Call("display_get_height")) +
        Print(Call("window_get_width")) + Print(Call("display_get_frequency")) +
        Print(Call("display_get_orientation")) +
        // Timing: 5 is ignored, 2 is kept.
        Do(Call("display_set_timing_method", {Num(2)})) + Do(Call("display_set_timing_method", {Num(5)})) +
        Print(Call("display_get_timing_method")) + Print(Call("display_get_sleep_margin")) +
        Do(Call("display_set_sleep_margin", {Num(4)})) + Print(Call("display_get_sleep_margin")) +
        // Colour 255 reads back without the opaque top byte; the cursor always reads 0.
        Do(Call("window_set_colour", {Num(255)})) + Print(Call("window_get_color")) +
        Do(Call("window_set_cursor", {Num(3)})) + Print(Call("window_get_cursor")) +
        Print(Call("window_get_caption")) + Do(Call("window_set_caption", {Str("My game")})) +
        Print(Call("window_get_caption")) +
        Print(Call("array_length", {Call("window_get_visible_rects", {Num(0), Num(0), Num(9), Num(9)})})) +
        Print(Call("typeof", {Call("window_mouse_get_locked")})) +
        Print(Call("display_set_windows_alternate_sync", {Num(1)})) +
        Print(Call("typeof", {Call("window_set_visible", {Num(1)})})) +
        Print(Call("typeof", {Call("window_minimise")})) +
        Print(Call("window_get_fullscreen")) + Print(Call("window_get_stayontop")) +
        Print(Call("window_get_x")) + Print(Call("window_mouse_get_x")) +
        Print(Call("window_views_mouse_get_y")) + Print(Call("display_set_ui_visibility", {Num(1)}));
    // The headless display is 640 x 480 whatever the room.
    ASSERT_EQ(Run("-game \"" + Write(Room(48, 32, body)) + "\"", 2), 0);
    EXPECT_EQ(Printed(), (std::vector<std::string>{"640", "480", "640", "60", "0", "2", "10", "4", "255", "0",
                                                   "Made with Ludoforge", "My game", "0", "bool", "0", "undefined", "undefined", "1",
                                                   "0", "0", "0", "0", "Calling DisplaySetUIVisibility",
                                                   "0"}));
}

// Drawing switched off in the Create event: the Draw event never runs.
TEST_F(GraphicsGames, DrawEventSwitchReachesTheFrameLoop)
{
    const std::string body = Do(Call("draw_enable_drawevent", {Num(0)}));
    const std::string draw = Print(Str("drawn"));
    ASSERT_EQ(Run("-game \"" + Write(Room(16, 16, body, draw)) + "\"", 4), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "drawn"), 0);
}

constexpr uint32_t RED = 0xFF0000FFu, GREEN = 0xFF00FF00u, BLUE = 0xFFFF0000u;

// The Draw event clears the view to half-transparent blue and draws a red and a
// green rectangle; draw_getpixel reads them back there. After the application
// surface (64 x 48) is stretched onto the 640 x 480 screen, screen_save and
// screen_save_part write what the screen holds, every pixel opaque.
TEST_F(GraphicsGames, PixelReadsAndScreenSavesGiveTheDrawnPixels)
{
    const std::string draw =
        Do(Call("draw_clear_alpha", {Num(0xFF0000), Num(0.5)})) + Do(Call("draw_set_colour", {Num(0x0000FF)})) +
        Do(Call("draw_rectangle", {Num(2), Num(2), Num(9), Num(5), Num(0)})) +
        Do(Call("draw_set_colour", {Num(0x00FF00)})) +
        Do(Call("draw_rectangle", {Num(12), Num(8), Num(63), Num(47), Num(0)})) + Print(Str("--")) +
        Print(Call("draw_getpixel", {Num(3), Num(3)})) + Print(Call("draw_getpixel_ext", {Num(3), Num(3)})) +
        Print(Call("draw_getpixel", {Num(13), Num(9)})) + Print(Call("draw_getpixel", {Num(0), Num(0)})) +
        Print(Call("draw_getpixel_ext", {Num(0), Num(0)}));
    const std::string gui =
        Do(Call("screen_save", {Str("shots/screen.png")})) +
        Do(Call("screen_save_part", {Str("part.png"), Num(-10), Num(20), Num(40), Num(30)})) +
        Do(Call("screen_save_part", {Str("outside.png"), Num(640), Num(0), Num(5), Num(5)})) +
        Do(Call("screen_save", {Str("../escaped.png")}));
    ASSERT_EQ(Run("-game \"" + Write(Room(64, 48, "", draw, gui)) + "\"", 1), 0);
    const std::vector<std::string> got = Printed();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], std::to_string(RED & 0xFFFFFF));
    // The alpha byte comes with _ext: opaque where the rectangle is, half where the clear left it.
    EXPECT_EQ(got[1], std::to_string(RED));
    EXPECT_EQ(got[2], std::to_string(GREEN & 0xFFFFFF));
    EXPECT_EQ(got[3], std::to_string(BLUE & 0xFFFFFF));
    EXPECT_NE(got[4], std::to_string(BLUE));

    auto colourAt = [](int rx, int ry)
    {
        const bool red = rx >= 2 && rx <= 9 && ry >= 2 && ry <= 5;
        const bool green = rx >= 12 && ry >= 8;
        return red ? RED : green ? GREEN : BLUE;
    };
    const Image screen = ReadPng((dir / "save" / "shots" / "screen.png").string());
    ASSERT_TRUE(screen.ok);
    ASSERT_EQ(screen.width, 640u);
    ASSERT_EQ(screen.height, 480u);
    for (int ry = 0; ry < 48; ++ry)
        for (int rx = 0; rx < 64; ++rx)
            EXPECT_EQ(screen.pixels[(size_t)(ry * 10 + 5) * 640 + rx * 10 + 5], colourAt(rx, ry)) << rx << "," << ry;
    // x = -10 with width 40 keeps the 30 columns from 0.
    const Image part = ReadPng((dir / "save" / "part.png").string());
    ASSERT_TRUE(part.ok);
    ASSERT_EQ(part.width, 30u);
    ASSERT_EQ(part.height, 30u);
    for (int y = 5; y < 30; y += 10)
        for (int x = 5; x < 30; x += 10)
            EXPECT_EQ(part.pixels[(size_t)y * 30 + x], colourAt(x / 10, (y + 20) / 10)) << x << "," << y;
    EXPECT_FALSE(std::filesystem::exists(dir / "save" / "outside.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "escaped.png"));
}
} // namespace

namespace
{
// The numbers of a printed array, in order.
std::vector<double> Numbers(const std::string& line)
{
    std::vector<double> out;
    const char* p = line.c_str();
    while (*p)
    {
        char* end = nullptr;
        if ((*p >= '0' && *p <= '9') || *p == '-')
        {
            out.push_back(strtod(p, &end));
            p = end;
        }
        else
            ++p;
    }
    return out;
}

using Point = std::pair<int, int>;

// Andrew's monotone chain, strictly convex (collinear points dropped).
std::vector<Point> MonotoneHull(std::vector<Point> pts)
{
    std::sort(pts.begin(), pts.end());
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    if (pts.size() < 3) return pts;
    auto cross = [](Point o, Point a, Point b)
    { return (long)(a.first - o.first) * (b.second - o.second) - (long)(a.second - o.second) * (b.first - o.first); };
    std::vector<Point> h(2 * pts.size());
    size_t k = 0;
    for (size_t i = 0; i < pts.size(); ++i)
    {
        while (k >= 2 && cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
        h[k++] = pts[i];
    }
    for (size_t i = pts.size() - 1, t = k + 1; i-- > 0;)
    {
        while (k >= t && cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
        h[k++] = pts[i];
    }
    h.resize(k - 1);
    return h;
}

TEST_F(GraphicsGames, ConvexHullsOfRandomFramesMatchAnIndependentHull)
{
    constexpr int W = 24, H = 20, SPRITES = 8;
    std::mt19937 rng(1234);
    std::string assets, body = Print(Str("--"));
    std::vector<std::vector<Point>> opaque(SPRITES);
    for (int s = 0; s < SPRITES; ++s)
    {
        // Sparse scatter, dense blobs and thin lines, to reach collinear rows and single rows.
        const int density = 2 + s * 12;
        std::vector<uint32_t> px(W * H, 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                const bool on = s == 7 ? (y == 9 && x % 3 == 0) : (int)(rng() % 100) < density;
                if (on)
                {
                    px[y * W + x] = 0xFF00FF00u | (rng() % 0xFF);
                    opaque[s].push_back({x, y});
                }
            }
        assets += RawTexture(W, H, [&](int x, int y) { return px[y * W + x]; }) + ".tpage " + std::to_string(s) +
                  "\n.spriteasset \"spr" + std::to_string(s) + "\" " + std::to_string(s) + "\n";
        body += Print(Call("sprite_get_convex_hull", {Num(s)}));
    }
    ASSERT_EQ(Run("-game \"" + Write(Room(32, 32, body, "", "", assets)) + "\"", 1), 0);
    const std::vector<std::string> got = Printed();
    ASSERT_EQ(got.size(), (size_t)SPRITES);
    for (int s = 0; s < SPRITES; ++s)
    {
        SCOPED_TRACE("sprite " + std::to_string(s));
        const std::vector<double> xy = Numbers(got[s]);
        ASSERT_EQ(xy.size() % 2, 0u);
        std::vector<Point> runner;
        for (size_t i = 0; i < xy.size(); i += 2) runner.push_back({(int)xy[i], (int)xy[i + 1]});
        std::vector<Point> want = MonotoneHull(opaque[s]);
        EXPECT_EQ(runner.size(), want.size());
        EXPECT_EQ(std::set<Point>(runner.begin(), runner.end()), std::set<Point>(want.begin(), want.end()));
    }
}

// Small frames: one pixel, a rectangle's corners merged down to three points, no
// opaque pixel, a frame the sprite lacks, a sprite that does not exist.
TEST_F(GraphicsGames, ConvexHullEdgeCases)
{
    const std::string assets =
        RawTexture(4, 3, [](int x, int y) { return x == 2 && y == 1 ? 0xFFFFFFFFu : 0u; }) + ".tpage 0\n" +
        RawTexture(6, 4, [](int x, int y) { return (x == 0 || x == 5) && (y == 0 || y == 3) ? 0xFFFFFFFFu : 0u; }) +
        ".tpage 1\n" + RawTexture(3, 3, [](int, int) { return 0u; }) + ".tpage 2\n" +
        ".spriteasset \"one\" 0\n.spriteasset \"rect\" 1\n.spriteasset \"none\" 2\n";
    const std::string body =
        Print(Str("--")) + Print(Call("sprite_get_convex_hull", {Num(0)})) +
        Print(Call("sprite_get_convex_hull", {Num(1)})) +
        Print(Call("sprite_get_convex_hull", {Num(1), Num(3)})) +
        Print(Call("array_length", {Call("sprite_get_convex_hull", {Num(2)})})) +
        Print(Call("array_length", {Call("sprite_get_convex_hull", {Num(1), Num(-1), Num(1)})})) +
        Print(Call("array_length", {Call("sprite_get_convex_hull", {Num(40)})}));
    ASSERT_EQ(Run("-game \"" + Write(Room(16, 16, body, "", "", assets)) + "\"", 1), 0);
    const std::vector<std::string> got = Printed();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(Numbers(got[0]), (std::vector<double>{2, 1}));
    // Pivot (5, 3) first, then by falling angle.
    EXPECT_EQ(Numbers(got[1]), (std::vector<double>{5, 3, 5, 0, 0, 0, 0, 3}));
    // The first of the two shortest edges, (5, 3)-(5, 0), becomes its midpoint.
    EXPECT_EQ(Numbers(got[2]), (std::vector<double>{5, 1.5, 0, 0, 0, 3}));
    EXPECT_EQ(got[3], "0");
    EXPECT_EQ(got[4], "0");
    EXPECT_EQ(got[5], "0");
}

// With corner ids on, a white sprite stretched over a 64 x 64 surface carries
// each corner's number in the low bits of red and blue at that corner.
TEST_F(GraphicsGames, CornerIdsMarkEachQuadCornersColour)
{
    const std::string assets = RawTexture(2, 2, [](int, int) { return 0xFFFFFFFFu; }) +
                               ".tpage 0\n.spriteasset \"white\" 0\n";
    auto drawInto = [](const std::string& s)
    {
        return Do(Call("surface_set_target", {Get(s)})) + Do(Call("draw_clear", {Num(0)})) +
               Do(Call("draw_sprite_stretched", {Num(0), Num(0), Num(0), Num(0), Num(64), Num(64)})) +
               Do(Call("surface_reset_target"));
    };
    std::string body = Set("a", Call("surface_create", {Num(64), Num(64)})) +
                       Set("b", Call("surface_create", {Num(64), Num(64)})) +
                       Do(Call("shader_enable_corner_id", {Num(1)})) + drawInto("a") +
                       Do(Call("shader_enable_corner_id", {Num(0)})) + drawInto("b") + Print(Str("--"));
    for (const char* s : {"a", "b"})
        for (Point p : {Point{0, 0}, Point{63, 0}, Point{63, 63}, Point{0, 63}})
            body += Print(Call("surface_getpixel", {Get(s), Num(p.first), Num(p.second)}));
    ASSERT_EQ(Run("-game \"" + Write(Room(16, 16, body, "", "", assets)) + "\"", 1), 0);
    EXPECT_EQ(Printed(), (std::vector<std::string>{std::to_string(0xFEFFFE), std::to_string(0xFEFFFF),
                                                   std::to_string(0xFFFFFE), std::to_string(0xFFFFFF),
                                                   std::to_string(0xFFFFFF), std::to_string(0xFFFFFF),
                                                   std::to_string(0xFFFFFF), std::to_string(0xFFFFFF)}));
}

// The raised messages, each from a script of its own (an error ends a game).
TEST(GraphicsBuiltinErrors, TextureScaleAndConvexHullArgumentsAreReported)
{
    const std::string scale = "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)";
    const struct
    {
        std::string body, message;
    } cases[] = {
        {Do(Call("texture_global_scale", {Num(3)})), scale},
        {Do(Call("texture_global_scale", {Num(0)})), scale},
        {Do(Call("texture_global_scale", {Num(-2)})), scale},
        {Do(Call("sprite_get_convex_hull", {Num(0), Num(-1), Num(0), Num(7)})),
         "sprite_get_convex_hull takes 1,2 or 3 parameters, called with 4"},
    };
    for (const auto& c : cases)
    {
        const std::string err = testgame::ErrorOf(Code("main", c.body));
        EXPECT_NE(err.find(c.message), std::string::npos) << c.message << "\n got: " << err;
    }
}

// A valid scale is taken quietly; texture values the runner did not issue give the whole page.
TEST_F(GraphicsGames, TextureScaleAndUvsOfUnissuedValues)
{
    const std::string body = Do(Call("texture_global_scale", {Num(4)})) + Print(Str("--")) +
                             Print(Call("texture_get_uvs", {Num(5)})) +
                             Print(Call("texture_get_uvs", {Num(123456789)})) +
                             Print(Call("texture_get_uvs", {Str("page")}));
    ASSERT_EQ(Run("-game \"" + Write(Room(16, 16, body)) + "\"", 1), 0);
    const std::vector<std::string> got = Printed();
    ASSERT_EQ(got.size(), 3u);
    for (const std::string& l : got) EXPECT_EQ(Numbers(l), (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1})) << l;
}
// The asset texture getters over one 8 x 4 page (left half red, right half
// green): sprite 0's frames sit on its right half (cropped inside a 6 x 8
// frame) and its top-left quarter, which the font and the tileset share; sprite
// 1 has a frame without an entry. UVs are checked against the page and entry
// sizes, and the handed-out textures draw their own pixels.
TEST_F(GraphicsGames, AssetTexturesAndUvsComeFromTheirPageEntries)
{
    const std::string assets =
        RawTexture(8, 4, [](int x, int) { return x < 4 ? 0xFF0000FFu : 0xFF00FF00u; }) +
        ".tpage 0 x=4 y=0 w=4 h=4 xoff=1 yoff=2 cropw=4 croph=4 framew=6 frameh=8\n"
        ".tpage 0 x=0 y=0 w=4 h=2\n"
        ".spriteasset \"two\" 0 1 width=6 height=8\n"
        ".spriteasset \"bare\" width=4 height=4 frames=1\n"
        ".fontasset \"fnt\" 1\n"
        ".tileset \"ts\" 1 tilewidth=1 tileheight=1 columns=4 tilecount=8\n";
    const double U = 1.0 / 8, V = 1.0 / 4;
    const std::vector<double> right = {4 * U, 0, 8 * U, 4 * V, 1, 2, 4.0 / 6, 4.0 / 8};
    const std::vector<double> quarter = {0, 0, 4 * U, 2 * V, 0, 0, 1, 1};
    const std::vector<double> whole = {0, 0, 1, 1, 0, 0, 1, 1};
    const struct
    {
        const char* what;
        std::string value;
        std::vector<double> uvs;
    } cases[] = {
        {"sprite frame 0", Call("sprite_get_uvs", {Num(0), Num(0)}), right},
        {"sprite frame 3 wraps to 1", Call("sprite_get_uvs", {Num(0), Num(3)}), quarter},
        {"negative frame: the instance's", Call("sprite_get_uvs", {Num(0), Num(-1)}), quarter},
        {"frame without an entry", Call("sprite_get_uvs", {Num(1), Num(0)}), whole},
        {"tileset", Call("tileset_get_uvs", {Num(0)}), quarter},
        {"font", Call("font_get_uvs", {Num(0), Num(0)}), {0, 0, 4 * U, 2 * V}},
        {"sprite texture 0", Call("texture_get_uvs", {Call("sprite_get_texture", {Num(0), Num(0)})}), right},
        {"sprite texture 1", Call("texture_get_uvs", {Call("sprite_get_texture", {Num(0), Num(1)})}), quarter},
        {"font texture", Call("texture_get_uvs", {Call("font_get_texture", {Num(0)})}), quarter},
        {"tileset texture", Call("texture_get_uvs", {Call("tileset_get_texture", {Num(0)})}), quarter},
    };
    std::string body = "    push.d 0\n    conv.d.v\n    pop.v.v self.sprite_index\n"
                       "    push.d 1.7\n    conv.d.v\n    pop.v.v self.image_index\n" +
                       Print(Str("--"));
    for (const auto& c : cases) body += Print(c.value);
    // Each frame's texture drawn as a 4 x 4 quad through its own UVs.
    auto uv = [](int i) { return Call("array_get", {Get("uv"), Num(i)}); };
    body += Set("s", Call("surface_create", {Num(8), Num(4)})) + Do(Call("surface_set_target", {Get("s")})) +
            Do(Call("draw_clear_alpha", {Num(0), Num(0)}));
    for (int frame = 0; frame < 2; ++frame)
    {
        const double x = frame * 4;
        body += Set("t", Call("sprite_get_texture", {Num(0), Num(frame)})) +
                Set("uv", Call("texture_get_uvs", {Get("t")})) +
                Do(Call("draw_primitive_begin_texture", {Num(5), Get("t")})) +
                Do(Call("draw_vertex_texture_colour", {Num(x), Num(0), uv(0), uv(1), Num(0xFFFFFF), Num(1)})) +
                Do(Call("draw_vertex_texture_colour", {Num(x + 4), Num(0), uv(2), uv(1), Num(0xFFFFFF), Num(1)})) +
                Do(Call("draw_vertex_texture_colour", {Num(x), Num(4), uv(0), uv(3), Num(0xFFFFFF), Num(1)})) +
                Do(Call("draw_vertex_texture_colour", {Num(x + 4), Num(4), uv(2), uv(3), Num(0xFFFFFF), Num(1)})) +
                Do(Call("draw_primitive_end"));
    }
    body += Do(Call("surface_reset_target"));
    for (Point p : {Point{1, 1}, Point{3, 3}, Point{5, 0}, Point{6, 1}, Point{5, 3}})
        body += Print(Call("surface_getpixel", {Get("s"), Num(p.first), Num(p.second)}));
    body += CatchEach({Call("sprite_get_texture", {Num(7), Num(0)}), Call("sprite_get_uvs", {Num(7), Num(0)}),
                       Call("font_get_uvs", {Num(7), Num(0)}), Call("font_get_texture", {Num(7)}),
                       Call("tileset_get_uvs", {Num(7)}), Call("tileset_get_texture", {Num(7)})});
    ASSERT_EQ(Run("-game \"" + Write(Room(16, 16, body, "", "", assets)) + "\"", 1), 0);
    const std::vector<std::string> got = Printed();
    ASSERT_GE(got.size(), std::size(cases) + 5);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].what);
        const std::vector<double> n = Numbers(got[i]);
        ASSERT_EQ(n.size(), cases[i].uvs.size()) << got[i];
        for (size_t k = 0; k < n.size(); ++k) EXPECT_NEAR(n[k], cases[i].uvs[k], 0.006) << got[i];
    }
    // Frame 0 is all green, frame 1 the red top half of the page stretched down.
    const std::string green = std::to_string(0x00FF00), red = std::to_string(0x0000FF);
    EXPECT_EQ(std::vector<std::string>(got.begin() + std::size(cases), got.begin() + std::size(cases) + 5),
              (std::vector<std::string>{green, green, red, red, red}));
    EXPECT_EQ(CaughtMessages(lines),
              (std::vector<std::string>{"Trying to get texture from non-existing sprite.",
                                        "Trying to get texture from non-existing sprite.",
                                        "trying to get texture from non-existing font",
                                        "trying to get texture from non-existing font",
                                        "Trying to get texture from non-existing tileset.",
                                        "Trying to get texture from non-existing tileset."}));
}

// A negative frame outside an instance is refused.
TEST(GraphicsBuiltinErrors, SpriteUvsOfANegativeFrameNeedAnInstance)
{
    const std::string err = testgame::ErrorOf(Code("main", Do(Call("sprite_get_uvs", {Num(0), Num(-1)}))));
    EXPECT_NE(err.find("sprite_get_uvs() can only be called with a negative index from an instance"),
              std::string::npos)
        << err;
}
} // namespace
