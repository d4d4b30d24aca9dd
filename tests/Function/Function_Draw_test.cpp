// The colour, clearing and primitive drawing builtins from games run through the
// runner's own start-up. The numbers games print are checked against the values
// the colour rules give; the first frame a game draws is checked pixel by pixel
// against a rasteriser written here: triangles cover the pixels whose centres
// lie inside (an edge through a centre counts for its top or left side only),
// colours are interpolated across them and blended as the blend mode says, within
// one step per channel.
#include "Graphics/GraphicsTestSupport.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"
#include "Host/Host_GLContext.h"
#include "Host/Host_Presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace gamesrc;

std::string Print(const std::string& value)
{
    return Do(Call("show_debug_message", {value}));
}
std::string Main(const std::string& body)
{
    return ".code main\n" + body + "    exit.i\n.end\n";
}

// A game of one room of w x h (primitive offsets 0, a black window) whose one
// instance runs create in its Create event and draw in its Draw event.
std::string Game(int w, int h, const std::string& create, const std::string& draw,
                 const std::string& extra = "")
{
    const std::string size = std::to_string(w) + " " + std::to_string(h);
    return ".window " + size + "\n.options bits=0 colour=0x000000\n" + extra + ".code create\n" + create +
           "    exit.i\n.end\n.code draw\n" + draw +
           "    exit.i\n.end\n"
           ".object Painter\n    .event create 0 create\n    .event draw 0 draw\n.endobject\n"
           ".rooms 0\n.room Only width=" +
           std::to_string(w) + " height=" + std::to_string(h) +
           "\n    .instance Painter 0 0 100001\n.endroom\n";
}

// ---- the reference picture -------------------------------------------------------

struct RGB
{
    float r, g, b;
};
RGB FromColour(uint32_t c)
{
    return {(float)(c & 0xFF), (float)((c >> 8) & 0xFF), (float)((c >> 16) & 0xFF)};
}
struct Vertex
{
    double x, y;
    RGB c;
    float a; // 0..1
};
using Blend = std::function<RGB(RGB src, float alpha, RGB dst)>;
RGB Normal(RGB s, float a, RGB d)
{
    return {s.r * a + d.r * (1 - a), s.g * a + d.g * (1 - a), s.b * a + d.b * (1 - a)};
}

class Picture
{
  public:
    Picture(int w, int h) : w(w), h(h), px((size_t)w * h, RGB{0, 0, 0}), slack((size_t)w * h, 1.0f) {}
    // One triangle by the sampling rule, blended over what is there.
    void Triangle(Vertex p, Vertex q, Vertex r, const Blend& blend = Normal)
    {
        const double area = Edge(p, q, r.x, r.y);
        if (area == 0) return;
        if (area < 0) std::swap(q, r);
        const bool graded = p.c.r != q.c.r || p.c.g != q.c.g || p.c.b != q.c.b || q.c.r != r.c.r ||
                            q.c.g != r.c.g || q.c.b != r.c.b || p.a != q.a || q.a != r.a;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const double cx = x + 0.5, cy = y + 0.5;
                const double w0 = Edge(q, r, cx, cy), w1 = Edge(r, p, cx, cy), w2 = Edge(p, q, cx, cy);
                // Vertices may be snapped to a sixteenth of a pixel, so a centre that
                // close to an edge may fall either way: it is not judged.
                const bool near = Near(w0, q, r) || Near(w1, r, p) || Near(w2, p, q);
                const size_t i = (size_t)y * w + x;
                if (!Covers(w0, q, r) || !Covers(w1, r, p) || !Covers(w2, p, q))
                {
                    if (near) slack[i] = kUnjudged;
                    continue;
                }
                const double sum = w0 + w1 + w2;
                const double b0 = w0 / sum, b1 = w1 / sum, b2 = w2 / sum;
                const RGB c = {(float)(p.c.r * b0 + q.c.r * b1 + r.c.r * b2),
                               (float)(p.c.g * b0 + q.c.g * b1 + r.c.g * b2),
                               (float)(p.c.b * b0 + q.c.b * b1 + r.c.b * b2)};
                const float a = (float)(p.a * b0 + q.a * b1 + r.a * b2);
                const float under = slack[i];
                Put(x, y, blend(c, a, At(x, y)));
                // A colour interpolated across the triangle is rounded once more than a
                // flat one (at the vertices and after interpolating): half a step more.
                float own = near ? kUnjudged : graded ? 1.5f : 1.0f;
                slack[i] = a < 1.0f ? std::max(own, under) : own;
            }
    }
    // A quad as two triangles of its corners in order.
    void Quad(Vertex a, Vertex b, Vertex c, Vertex d, const Blend& blend = Normal)
    {
        Triangle(a, b, c, blend);
        Triangle(c, d, a, blend);
    }
    void Put(int x, int y, RGB c)
    {
        auto clamp = [](float v) { return std::clamp(v, 0.0f, 255.0f); };
        px[(size_t)y * w + x] = {clamp(c.r), clamp(c.g), clamp(c.b)};
        slack[(size_t)y * w + x] = 1.0f;
    }
    RGB At(int x, int y) const { return px[(size_t)y * w + x]; }
    // Every pixel of the frame within one step of the picture; the first misses reported.
    void Expect(const std::vector<uint8_t>& rgba, const char* what) const
    {
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const uint8_t* p = &rgba[((size_t)y * w + x) * 4];
                const RGB want = At(x, y);
                const float d = slack[(size_t)y * w + x];
                const bool ok = std::fabs(p[0] - want.r) <= d && std::fabs(p[1] - want.g) <= d &&
                                std::fabs(p[2] - want.b) <= d;
                if (!ok && wrong++ < 6)
                    ADD_FAILURE() << what << " pixel " << x << "," << y << ": got " << (int)p[0] << ","
                                  << (int)p[1] << "," << (int)p[2] << " want " << want.r << "," << want.g
                                  << "," << want.b;
            }
        EXPECT_EQ(wrong, 0) << what;
    }

  private:
    static double Edge(const Vertex& a, const Vertex& b, double x, double y)
    {
        return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    }
    // With the vertices clockwise on screen (y down), an edge through a centre
    // covers it only when it is a top edge (level, going right) or a left edge
    // (going up).
    static bool Near(double w, const Vertex& a, const Vertex& b)
    {
        return std::fabs(w) < std::hypot(b.x - a.x, b.y - a.y) / 16.0;
    }
    static bool Covers(double w, const Vertex& a, const Vertex& b)
    {
        if (w > 0) return true;
        if (w < 0) return false;
        const double dx = b.x - a.x, dy = b.y - a.y;
        return (dy == 0 && dx > 0) || dy < 0;
    }
    int w, h;
    std::vector<RGB> px;
    std::vector<float> slack; // the difference allowed per channel
    static constexpr float kUnjudged = 256.0f;
};

Vertex V(double x, double y, uint32_t colour = 0xFFFFFF, float alpha = 1.0f)
{
    return {x, y, FromColour(colour), alpha};
}

class DrawGames : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    }
    void TearDown() override
    {
        HostPresenter_Init("");
        testgame::ResetOptionSettings();
        HostGame::TearDown();
    }
    std::vector<std::string> Numbers() const
    {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (!l.empty() && (isdigit((unsigned char)l[0]) || l[0] == '-')) out.push_back(l);
        return out;
    }
};

// The game view's 2-D drawing lands a hundredth of a pixel above the point
// given, so integer corners never meet a pixel centre.
constexpr double kNudge = -0.01;

TEST_F(DrawGames, ColourNumbersFollowTheColourRules)
{
    struct Case
    {
        std::string code, want;
    } cases[] = {
        {Call("make_colour_rgb", {Num(255), Num(0), Num(0)}), "255"},
        {Call("make_color_rgb", {Num(300), Num(0), Num(0)}), "300"}, // spills into green
        {Call("make_colour_rgb", {Num(1), Num(2), Num(3)}), "197121"},
        {Call("make_colour_hsv", {Num(85), Num(255), Num(255)}), "65280"},
        {Call("make_color_hsv", {Num(0), Num(0), Num(255)}), "16777215"},
        {Call("make_colour_hsv", {Num(-20), Num(300), Num(255)}), "255"}, // clamped: pure red
        {Call("make_colour_hsv", {Num(170), Num(255), Num(128)}), "8388608"},
        {Call("colour_get_hue", {Num(16776960)}), "127.50"},
        {Call("color_get_hue", {Num(65280)}), "85"},
        {Call("colour_get_saturation", {Num(0x804020)}), "191.25"},
        {Call("colour_get_value", {Num(0x804020)}), "128"},
        {Call("colour_get_hue", {Num(0x0000FF)}), "0"},
        {Call("colour_get_red", {Num(0x123456)}), "86"},
        {Call("color_get_green", {Num(0x123456)}), "52"},
        {Call("colour_get_blue", {Num(0x123456)}), "18"},
        {Call("merge_colour", {Num(255), Num(16711680), Num(0.5)}), "8388736"},
        {Call("merge_color", {Num(0x0A0A0A), Num(0x141414), Num(0.25)}), "789516"},
        // An amount outside 0..1 is not clamped: the channel's low byte is kept.
        {Call("merge_colour", {Num(0), Num(200), Num(2)}), "144"},
        {Call("draw_get_circle_precision"), "24"},
    };
    std::string body;
    for (const Case& c : cases)
        body += Print(c.code);
    // Alpha bytes: 0.5 keeps 127, 0.25 keeps 63 even after a new colour.
    // Alpha bytes: 0.5 keeps 127, 0.25 keeps 63 even after a new colour; the
    // alpha read back is the byte over 255 in single precision, printed as its
    // distance from a nearby number times 2^40 (printed numbers keep two decimals).
    auto fine = [](const std::string& value, double near)
    { return Print(value + Num(-near) + "    add.v.v\n" + Num(1099511627776.0) + "    mul.v.v\n"); };
    body += Do(Call("draw_set_alpha", {Num(0.5)})) + fine(Call("draw_get_alpha"), 0.498) +
            Do(Call("draw_set_alpha", {Num(0.25)})) + Do(Call("draw_set_colour", {Num(0x1000FF)})) +
            fine(Call("draw_get_alpha"), 0.247) + Print(Call("draw_get_colour")) +
            Do(Call("draw_set_alpha", {Num(7)})) + Print(Call("draw_get_alpha"));
    for (int n : {30, 5, 100, 1, 64})
        body += Do(Call("draw_set_circle_precision", {Num(n)})) + Print(Call("draw_get_circle_precision"));
    ASSERT_EQ(Run("-game \"" + Write(Game(8, 8, body, "")) + "\"", 1), 0);
    std::vector<std::string> want;
    for (const Case& c : cases)
        want.push_back(c.want);
    auto distance = [](float alpha, double near)
    {
        char text[64];
        snprintf(text, sizeof text, "%.2f", ((double)alpha - near) * 1099511627776.0);
        return std::string(text);
    };
    want.push_back(distance(127 / 255.0f, 0.498));
    want.push_back(distance(63 / 255.0f, 0.247));
    for (const char* w : {"1048831", "1", "28", "4", "64", "4", "64"})
        want.push_back(w);
    EXPECT_EQ(Numbers(), want);
}

TEST_F(DrawGames, ClearsRefuseWhatTheyCannotUse)
{
    const std::string undefined = Call("surface_free", {Num(-1)});
    struct Case
    {
        std::string body, message;
    } cases[] = {
        {Do(Call("draw_clear_ext", {Num(255)})),
         "draw_clear_ext() - argument alpha must be specified if argument col is not undefined"},
        {Do(Call("draw_clear_ext", {undefined, Num(0.5)})),
         "draw_clear_ext() - argument col must be specified if argument alpha is not undefined"},
        {Do(Call("draw_clear_depth", {Num(1), Num(2)})),
         "draw_clear_depth() - should be passed a single parameter"},
        {Do(Call("draw_clear_stencil", {})), "draw_clear_stencil() - should be passed a single parameter"},
        {Do(Call("draw_path", {Num(0), Num(1), Num(2), Num(0)})), "Trying to drawn non-existing path."},
        {Do(Call("draw_primitive_begin_texture", {Num(4), Num(1e9)})), "Illegal texture supplied."},
        {Do(Call("draw_primitive_begin_texture", {Num(4), Num(5000)})), "Illegal texture supplied."},
    };
    for (const Case& c : cases)
    {
        const std::string err = testgame::ErrorOf(Main(c.body));
        EXPECT_NE(err.find(c.message), std::string::npos) << c.message << "\n got: " << err;
    }
}

// Shapes in the draw colour and alpha, and with colours of their own, over a
// cleared frame; then the clears' own colours.
TEST_F(DrawGames, PrimitivesCoverThePixelsTheirShapesCover)
{
    constexpr int W = 64, H = 48;
    const std::string white = Num(0xFFFFFF);
    const std::string draw =
        Do(Call("draw_clear", {Num(0x201008)})) + Do(Call("draw_set_colour", {white})) +
        Do(Call("draw_set_alpha", {Num(1)})) +
        // A filled rectangle (outline 0.3 is a boolean false here) and a filled triangle.
        Do(Call("draw_rectangle", {Num(2), Num(2), Num(10), Num(8), Num(0.3)})) +
        Do(Call("draw_triangle", {Num(14), Num(2), Num(26), Num(2), Num(14), Num(12), Num(0)})) +
        // Corner colours, then a half-transparent triangle with its own.
        Do(Call("draw_rectangle_colour", {Num(30), Num(2), Num(40), Num(10), Num(0x0000FF), Num(0x00FF00),
                                          Num(0xFF0000), Num(0xFFFFFF), Num(0)})) +
        Do(Call("draw_set_alpha", {Num(0.5)})) +
        Do(Call("draw_triangle_colour", {Num(44), Num(2), Num(60), Num(4), Num(48), Num(14), Num(0x0000FF),
                                         Num(0x00FF00), Num(0xFF0000), Num(0)})) +
        Do(Call("draw_set_alpha", {Num(1)})) +
        // A point at a pixel centre, a level and an upright line, a wide line.
        Do(Call("draw_point", {Num(3.5), Num(14.5)})) +
        Do(Call("draw_point_colour", {Num(5.5), Num(14.5), Num(0x00FFFF)})) +
        Do(Call("draw_line", {Num(2), Num(17.5), Num(12), Num(17.5)})) +
        Do(Call("draw_line_colour", {Num(14.5), Num(14), Num(14.5), Num(22), Num(0x00FF00), Num(0x00FF00)})) +
        Do(Call("draw_line_width", {Num(2), Num(21), Num(12), Num(21), Num(2)})) +
        // A filled circle of the start precision (24 segments) and an ellipse of 8.
        Do(Call("draw_circle", {Num(26), Num(30), Num(7), Num(0)})) +
        Do(Call("draw_set_circle_precision", {Num(8)})) +
        Do(Call("draw_ellipse_colour",
                {Num(38), Num(24), Num(50), Num(34), Num(0xFF00FF), Num(0xFF00FF), Num(0)})) +
        Do(Call("draw_set_circle_precision", {Num(24)})) +
        // A script-built triangle list: five vertices make one triangle, and the
        // two left over do not spoil the rectangles drawn after it.
        Do(Call("draw_primitive_begin", {Num(4)})) +
        Do(Call("draw_vertex_colour", {Num(2), Num(26), Num(0x00FFFF), Num(1)})) +
        Do(Call("draw_vertex_colour", {Num(14), Num(26), Num(0x00FFFF), Num(1)})) +
        Do(Call("draw_vertex_colour", {Num(2), Num(38), Num(0x00FFFF), Num(1)})) +
        Do(Call("draw_vertex", {Num(40), Num(40)})) + Do(Call("draw_vertex", {Num(60), Num(40)})) +
        Do(Call("draw_primitive_end")) +
        Do(Call("draw_rectangle", {Num(18), Num(40), Num(28), Num(46), Num(0)})) +
        Do(Call("draw_rectangle", {Num(32), Num(40), Num(42), Num(46), Num(0)})) +
        // An outline triangle with outline 0.3 leaves its inside alone.
        Do(Call("draw_triangle", {Num(52), Num(20), Num(62), Num(20), Num(52), Num(30), Num(0.3)}));
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(Game(W, H, "", draw), &rgba, &w, &h));
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);

    // The outline triangle's pixels: checked alone (lines are not modelled), then
    // taken out of the comparison.
    auto at = [&](int x, int y)
    {
        const uint8_t* p = &rgba[((size_t)y * W + x) * 4];
        return (uint32_t)p[0] | p[1] << 8 | p[2] << 16;
    };
    int outlined = 0;
    for (int y = 18; y < 32; ++y)
        for (int x = 50; x < 64; ++x)
            outlined += at(x, y) == 0xFFFFFFu;
    EXPECT_GT(outlined, 20) << "the outline is drawn";
    EXPECT_EQ(at(55, 23), 0x201008u) << "inside the outline";
    for (int y = 18; y < 32; ++y)
        for (int x = 50; x < 64; ++x)
            if (at(x, y) == 0xFFFFFFu)
            {
                uint8_t* p = &rgba[((size_t)y * W + x) * 4];
                p[0] = 8, p[1] = 16, p[2] = 32;
            }

    Picture pic(W, H);
    const double n = kNudge;
    pic.Quad(V(0, 0, 0x201008), V(W, 0, 0x201008), V(W, H, 0x201008), V(0, H, 0x201008));
    pic.Quad(V(2, 2 + n), V(10, 2 + n), V(10, 8 + n), V(2, 8 + n));
    pic.Triangle(V(14, 2 + n), V(26, 2 + n), V(14, 12 + n));
    pic.Quad(V(30, 2 + n, 0x0000FF), V(40, 2 + n, 0x00FF00), V(40, 10 + n, 0xFF0000),
             V(30, 10 + n, 0xFFFFFF));
    pic.Triangle(V(44, 2 + n, 0x0000FF, 127 / 255.0f), V(60, 4 + n, 0x00FF00, 127 / 255.0f),
                 V(48, 14 + n, 0xFF0000, 127 / 255.0f));
    pic.Put(3, 14, FromColour(0xFFFFFF));
    pic.Put(5, 14, FromColour(0x00FFFF));
    for (int x = 2; x < 12; ++x)
        pic.Put(x, 17, FromColour(0xFFFFFF));
    for (int y = 14; y < 22; ++y)
        pic.Put(14, y, FromColour(0x00FF00));
    pic.Quad(V(2, 20 + n), V(12, 20 + n), V(12, 22 + n), V(2, 22 + n));
    auto fan = [&](double cx, double cy, double rx, double ry, int segments, uint32_t colour)
    {
        for (int i = 0; i < segments; ++i)
        {
            const double a0 = 6.283185307179586 * i / segments, a1 = 6.283185307179586 * (i + 1) / segments;
            pic.Triangle(V(cx, cy, colour),
                         V(cx + rx * (float)std::cos(a0), cy + ry * (float)std::sin(a0), colour),
                         V(cx + rx * (float)std::cos(a1), cy + ry * (float)std::sin(a1), colour));
        }
    };
    fan(26, 30, 7, 7, 24, 0xFFFFFF);
    fan(44, 29, 6, 5, 8, 0xFF00FF);
    pic.Triangle(V(2, 26, 0x00FFFF), V(14, 26, 0x00FFFF), V(2, 38, 0x00FFFF));
    pic.Quad(V(18, 40 + n), V(28, 40 + n), V(28, 46 + n), V(18, 46 + n));
    pic.Quad(V(32, 40 + n), V(42, 40 + n), V(42, 46 + n), V(32, 46 + n));
    pic.Expect(rgba, "primitives");
}

// The composite shapes: round rectangles (a fan over four quarter arcs of the
// corner size), a health bar, a button, an arrow, a wide graded line, a graded
// circle and an untextured script-built primitive.
TEST_F(DrawGames, CompositeShapesCoverThePixelsOfTheirParts)
{
    constexpr int W = 64, H = 48;
    const std::string draw =
        Do(Call("draw_clear_ext", {Num(0x102030), Num(1), Num(1), Num(0)})) +
        Do(Call("draw_set_colour", {Num(0xFFFFFF)})) + Do(Call("draw_set_alpha", {Num(1)})) +
        Do(Call("draw_roundrect", {Num(2), Num(2), Num(22), Num(14), Num(0)})) +
        Do(Call("draw_roundrect_colour_ext",
                {Num(26), Num(2), Num(40), Num(16), Num(6), Num(4), Num(0x00FF00), Num(0x00FF00), Num(0)})) +
        // Three quarters of the way from red to green, no back, no border.
        Do(Call("draw_healthbar", {Num(44), Num(2), Num(60), Num(6), Num(75), Num(0xFF0000), Num(0x0000FF),
                                   Num(0x00FF00), Num(0), Num(0), Num(0)})) +
        // A bar over its back, growing upwards.
        Do(Call("draw_healthbar", {Num(44), Num(8), Num(48), Num(16), Num(50), Num(0xFF0000), Num(0x0000FF),
                                   Num(0x00FF00), Num(3), Num(1), Num(0)})) +
        Do(Call("draw_set_colour", {Num(0x404040)})) +
        Do(Call("draw_button", {Num(2), Num(20), Num(14), Num(30), Num(1)})) +
        Do(Call("draw_set_colour", {Num(0xFFFF00)})) +
        Do(Call("draw_arrow", {Num(18), Num(24.5), Num(34), Num(24.5), Num(6)})) +
        Do(Call("draw_line_width_colour",
                {Num(38), Num(22), Num(58), Num(22), Num(4), Num(0x0000FF), Num(0xFF0000)})) +
        Do(Call("draw_circle_colour", {Num(10), Num(40), Num(6), Num(0xFFFFFF), Num(0x0000FF), Num(0)})) +
        Do(Call("draw_primitive_begin_texture", {Num(4), Num(-1)})) +
        Do(Call("draw_vertex_texture_colour", {Num(30), Num(32), Num(0), Num(0), Num(0xFF8000), Num(1)})) +
        Do(Call("draw_vertex_texture_colour", {Num(46), Num(32), Num(1), Num(0), Num(0xFF8000), Num(1)})) +
        Do(Call("draw_vertex_texture_colour", {Num(30), Num(46), Num(0), Num(1), Num(0xFF8000), Num(1)})) +
        Do(Call("draw_primitive_end"));
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(Game(W, H, "", draw), &rgba, &w, &h));
    ASSERT_EQ(w, W);

    Picture pic(W, H);
    const double n = kNudge;
    pic.Quad(V(0, 0, 0x102030), V(W, 0, 0x102030), V(W, H, 0x102030), V(0, H, 0x102030));
    auto fan = [&](double cx, double cy, const std::vector<std::pair<double, double>>& rim, uint32_t centre,
                   uint32_t edge)
    {
        for (size_t i = 0; i + 1 < rim.size(); ++i)
            pic.Triangle(V(cx, cy, centre), V(rim[i].first, rim[i].second, edge),
                         V(rim[i + 1].first, rim[i + 1].second, edge));
    };
    auto roundRect = [&](double l, double t, double r, double b, double rx, double ry, uint32_t colour)
    {
        const double cx = (l + r) / 2, cy = (t + b) / 2, ax = (r - l) / 2 - rx / 2, ay = (b - t) / 2 - ry / 2;
        const double cornerX[4] = {cx + ax, cx - ax, cx - ax, cx + ax},
                     cornerY[4] = {cy + ay, cy + ay, cy - ay, cy - ay};
        std::vector<std::pair<double, double>> rim;
        for (int k = 0; k < 4; ++k)
            for (int i = k * 6; i <= (k + 1) * 6; ++i)
            {
                const double a = 6.283185307179586 * i / 24;
                rim.push_back(
                    {cornerX[k] + rx / 2 * (float)std::cos(a), cornerY[k] + ry / 2 * (float)std::sin(a)});
            }
        rim.push_back(rim.front());
        fan(cx, cy, rim, colour, colour);
    };
    roundRect(2, 2, 22, 14, 10, 10, 0xFFFFFF);
    roundRect(26, 2, 40, 16, 6, 4, 0x00FF00);
    // The middle colour is red and green merged by a half (128 each, ties to even);
    // at 75 the bar is halfway from it to green.
    const uint32_t bar = 64 | 192u << 8, half = 128 | 128u << 8;
    pic.Quad(V(44, 2 + n, bar), V(56, 2 + n, bar), V(56, 6 + n, bar), V(44, 6 + n, bar));
    pic.Quad(V(44, 8 + n, 0xFF0000), V(48, 8 + n, 0xFF0000), V(48, 16 + n, 0xFF0000),
             V(44, 16 + n, 0xFF0000));
    pic.Quad(V(44, 12 + n, half), V(48, 12 + n, half), V(48, 16 + n, half), V(44, 16 + n, half));
    // Button: a white upper-left and a grey lower-right triangle under the face.
    pic.Triangle(V(2, 20 + n), V(14, 20 + n), V(2, 30 + n));
    pic.Triangle(V(2, 30 + n, 0x808080), V(14, 20 + n, 0x808080), V(14, 30 + n, 0x808080));
    pic.Quad(V(4, 22 + n, 0x404040), V(12, 22 + n, 0x404040), V(12, 28 + n, 0x404040),
             V(4, 28 + n, 0x404040));
    // Arrow: the line along row 24, its head a triangle a third as wide as long on each side.
    for (int x = 18; x < 34; ++x)
        pic.Put(x, 24, FromColour(0xFFFF00));
    pic.Triangle(V(28, 24.5 + 2 + n, 0xFFFF00), V(34, 24.5 + n, 0xFFFF00), V(28, 24.5 - 2 + n, 0xFFFF00));
    pic.Quad(V(38, 20 + n, 0x0000FF), V(58, 20 + n, 0xFF0000), V(58, 24 + n, 0xFF0000),
             V(38, 24 + n, 0x0000FF));
    {
        std::vector<std::pair<double, double>> rim;
        for (int i = 0; i <= 24; ++i)
        {
            const double a = 6.283185307179586 * i / 24;
            rim.push_back({10 + 6 * (float)std::cos(a), 40 + 6 * (float)std::sin(a)});
        }
        fan(10, 40, rim, 0xFFFFFF, 0x0000FF);
    }
    pic.Triangle(V(30, 32, 0xFF8000), V(46, 32, 0xFF8000), V(30, 46, 0xFF8000));
    pic.Expect(rgba, "composite shapes");
}

// With the primitive offsets of 1 (the options' bit 35) an outline covers the box
// its filled form covers: a shape's outline, drawn 40 rows below its fill, lights
// the same columns and rows; a rectangle's outline over the whole frame lights
// the frame's edge pixels.
TEST_F(DrawGames, OutlinesCoverTheBoxTheirFillsCover)
{
    constexpr int W = 96, H = 80, Down = 40;
    struct Shape
    {
        const char* name;
        int x0, x1; // the columns searched
        std::function<std::string(int dy, int outline)> draw;
    };
    auto N = [](int v) { return Num(v); };
    const Shape shapes[] = {
        {"rectangle", 0, 15,
         [&](int dy, int o) { return Call("draw_rectangle", {N(2), N(2 + dy), N(13), N(12 + dy), N(o)}); }},
        {"round rectangle", 15, 31,
         [&](int dy, int o) { return Call("draw_roundrect", {N(16), N(2 + dy), N(29), N(14 + dy), N(o)}); }},
        {"ellipse", 31, 48,
         [&](int dy, int o) { return Call("draw_ellipse", {N(33), N(2 + dy), N(46), N(13 + dy), N(o)}); }},
        {"circle", 48, 63, [&](int dy, int o) { return Call("draw_circle", {N(55), N(9 + dy), N(6), N(o)}); }},
        {"triangle", 63, 80,
         [&](int dy, int o)
         { return Call("draw_triangle", {N(65), N(2 + dy), N(77), N(4 + dy), N(68), N(15 + dy), N(o)}); }},
    };
    std::string draw = Do(Call("draw_clear", {Num(0)})) + Do(Call("draw_set_colour", {Num(0xFFFFFF)}));
    for (const Shape& s : shapes)
        draw += Do(s.draw(0, 0)) + Do(s.draw(Down, 1));
    const std::string options = ".options bits=0x800000000 colour=0x000000\n";
    auto game = [&](const std::string& d)
    {
        return ".window 96 80\n" + options + ".code draw\n" + d +
               "    exit.i\n.end\n.object Painter\n    .event draw 0 draw\n.endobject\n.rooms 0\n"
               ".room Only width=96 height=80\n    .instance Painter 0 0 100001\n.endroom\n";
    };
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(game(draw), &rgba, &w, &h));
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    auto lit = [&](int x, int y) { return rgba[((size_t)y * W + x) * 4] > 128; };
    struct Box
    {
        int l = 1 << 20, t = 1 << 20, r = -1, b = -1;
        bool operator==(const Box&) const = default;
    };
    auto box = [&](int x0, int x1, int y0, int y1)
    {
        Box b;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (lit(x, y)) b = {std::min(b.l, x), std::min(b.t, y - y0), std::max(b.r, x), std::max(b.b, y - y0)};
        return b;
    };
    for (const Shape& s : shapes)
    {
        const Box fill = box(s.x0, s.x1, 0, Down), outline = box(s.x0, s.x1, Down, H);
        EXPECT_EQ(fill, outline) << s.name << ": fill " << fill.l << ".." << fill.r << " x " << fill.t << ".."
                                 << fill.b << ", outline " << outline.l << ".." << outline.r << " x "
                                 << outline.t << ".." << outline.b;
    }
    EXPECT_EQ(box(0, 15, 0, Down), (Box{2, 2, 13, 12})) << "the rectangle covers both end pixels";

    // The whole frame's outline: its edge pixels, nothing inside them.
    lines.clear();
    ASSERT_TRUE(FirstFrame(game(Do(Call("draw_clear", {Num(0)})) + Do(Call("draw_set_colour", {Num(0xFFFFFF)})) +
                                Do(Call("draw_rectangle", {N(0), N(0), N(W - 1), N(H - 1), N(1)}))),
                           &rgba, &w, &h));
    int edge = 0, inside = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            const bool onEdge = x == 0 || y == 0 || x == W - 1 || y == H - 1;
            (onEdge ? edge : inside) += lit(x, y) ? 1 : 0;
        }
    EXPECT_EQ(edge, 2 * W + 2 * H - 4);
    EXPECT_EQ(inside, 0);
}

// Each blend mode draws a half-transparent colour over a strip of another.
TEST_F(DrawGames, BlendModesCombineSourceAndDestinationAsTheirFactorsSay)
{
    constexpr int W = 48, H = 8;
    const uint32_t under = 0x40C080, over = 0x80FF20;
    std::string draw = Do(Call("draw_clear_alpha", {Num(under), Num(1)})) +
                       Do(Call("draw_set_colour", {Num(over)})) + Do(Call("draw_set_alpha", {Num(0.5)}));
    for (int mode = 0; mode < 6; ++mode)
        draw += Do(Call("gpu_set_blendmode", {Num(mode)})) +
                Do(Call("draw_rectangle", {Num(mode * 8), Num(0), Num(mode * 8 + 8), Num(8), Num(0)}));
    draw += Do(Call("gpu_set_blendmode", {Num(0)}));
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(Game(W, H, "", draw), &rgba, &w, &h));
    ASSERT_EQ(w, W);

    const float a = 127 / 255.0f;
    const std::vector<Blend> modes = {
        Normal,
        [](RGB s, float a, RGB d) {
            return RGB{s.r * a + d.r, s.g * a + d.g, s.b * a + d.b};
        },
        [](RGB s, float a, RGB d)
        {
            return RGB{s.r * a + d.r * (1 - s.r / 255), s.g * a + d.g * (1 - s.g / 255),
                       s.b * a + d.b * (1 - s.b / 255)};
        },
        [](RGB s, float, RGB d) {
            return RGB{d.r * (1 - s.r / 255), d.g * (1 - s.g / 255), d.b * (1 - s.b / 255)};
        },
        [](RGB s, float, RGB d) {
            return RGB{std::min(s.r, d.r), std::min(s.g, d.g), std::min(s.b, d.b)};
        },
        [](RGB s, float a, RGB d) {
            return RGB{s.r * a - d.r, s.g * a - d.g, s.b * a - d.b};
        },
    };
    Picture pic(W, H);
    pic.Quad(V(0, 0, under), V(W, 0, under), V(W, H, under), V(0, H, under));
    for (int mode = 0; mode < 6; ++mode)
    {
        const double x0 = mode * 8, x1 = mode * 8 + 8;
        pic.Quad(V(x0, kNudge, over, a), V(x1, kNudge, over, a), V(x1, 8 + kNudge, over, a),
                 V(x0, 8 + kNudge, over, a), modes[(size_t)mode]);
    }
    pic.Expect(rgba, "blend modes");
}

// A number that names no font is kept as the current font and measures and draws
// in the default font.
TEST_F(DrawGames, ANumberThatNamesNoFontIsKeptAndTheDefaultFontStandsIn)
{
    const std::string body = Print(Str("start")) + Print(Call("string_width", {Str("abc")})) +
                             Do(Call("draw_set_font", {Num(99)})) + Print(Call("draw_get_font")) +
                             Print(Call("string_width", {Str("abc")})) +
                             Do(Call("draw_text", {Num(0), Num(0), Str("abc")}));
    ASSERT_EQ(Run("-game \"" + Write(Game(8, 8, body, "")) + "\"", 1), 0);
    std::vector<std::string> out;
    bool on = false;
    for (const std::string& l : lines)
        if ((on = on || l == "start")) out.push_back(l);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[2], "ref font 99");
    EXPECT_EQ(out[3], out[1]);
}

// The font switches and their readers refuse a font that is not live, the
// readers too (they give nothing rather than a number that looks like a state).
TEST_F(DrawGames, FontSwitchesAndTheirReadersRefuseAFontThatIsNotLive)
{
    const struct
    {
        std::string body, message;
    } cases[] = {
        {Do(Call("font_enable_sdf", {Num(99), Num(1)})), "font_enable_sdf() - font not found"},
        {Do(Call("font_sdf_spread", {Num(99), Num(8)})), "font_sdf_spread() - font not found"},
        {Do(Call("font_get_sdf_enabled", {Num(99)})), "font_get_sdf_enabled() - font not found"},
        {Do(Call("font_get_sdf_spread", {Num(99)})), "font_get_sdf_spread() - font not found"},
        {Do(Call("font_enable_effects", {Num(99), Num(1)})), "font_enable_effects() - font not found"},
        // A font of the archive has no FreeType face to switch.
        {Do(Call("font_enable_sdf", {Num(0), Num(1)})),
         "font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for freetype fonts "
         "added using font_add()"},
    };
    const std::string font = RawTexture(2, 2, [](int, int) { return 0xFFFFFFFFu; }) +
                             ".tpage 0\n.fontasset \"fnt\" 0 lineheight=2\n.glyph 65 0 0 2 2 2 0 0\n";
    for (const auto& c : cases)
    {
        const std::string err = testgame::ErrorOf(font + Main(c.body));
        EXPECT_NE(err.find(c.message), std::string::npos) << c.message << "\n got: " << err;
    }
}

// Text in its own colour and alpha, plain and scaled, from a font of boxes.
TEST_F(DrawGames, ColouredTextDrawsItsGlyphBoxesInItsColourAndAlpha)
{
    constexpr int W = 40, H = 48;
    // Glyph "a": an 8 x 12 cell with a 6 x 10 box one pixel in, advancing by 8.
    std::string font = ".texture raw 8 12";
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 8; ++x)
            font += x >= 1 && x < 7 && y >= 1 && y < 11 ? " 0xFFFFFFFF" : " 0";
    font += "\n.tpage 0\n.fontasset \"fnt_box\" 0 lineheight=12\n.glyph 97 1 1 6 10 8 1 1\n";
    const uint32_t c = 0x30C0F0;
    const std::string draw =
        Do(Call("draw_set_font", {Num(0)})) + Do(Call("draw_set_alpha", {Num(1)})) +
        Do(Call("draw_text_colour", {Num(2), Num(2), Str("aa"), Num(c), Num(c), Num(c), Num(c), Num(0.5)})) +
        Do(Call("draw_text_transformed_colour", {Num(20), Num(4), Str("a"), Num(2), Num(2), Num(0), Num(c),
                                                 Num(c), Num(c), Num(c), Num(1)})) +
        // Two lines 13 apart, and one at 180 degrees (it turns about its origin).
        Do(Call("draw_text_ext_colour",
                {Num(2), Num(16), Str("a\\na"), Num(13), Num(-1), Num(c), Num(c), Num(c), Num(c), Num(1)})) +
        Do(Call("draw_text_ext_transformed_colour",
                {Num(38), Num(46), Str("a"), Num(-1), Num(-1), Num(1), Num(1), Num(180), Num(c), Num(c),
                 Num(c), Num(c), Num(1)}));
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(Game(W, H, "", draw, font), &rgba, &w, &h));
    ASSERT_EQ(w, W);
    Picture pic(W, H);
    auto box = [&](double x0, double y0, double x1, double y1, float alpha)
    { pic.Quad(V(x0, y0, c, alpha), V(x1, y0, c, alpha), V(x1, y1, c, alpha), V(x0, y1, c, alpha)); };
    const float half = 0.5f; // the text's own alpha is a real, not the draw alpha byte
    box(3, 3, 9, 13, half);
    box(11, 3, 17, 13, half);
    box(22, 6, 34, 26, 1);
    box(3, 17, 9, 27, 1);
    box(3, 30, 9, 40, 1);
    box(31, 35, 37, 45, 1);
    pic.Expect(rgba, "text");
}
} // namespace

// draw_self adds the frames the step's animation wrapped by: an instance whose
// two-frame sprite wraps from frame 1 to 0, and whose sprite gains a third frame
// at the animation's end, draws frame (0 + 2) mod 3.
TEST_F(DrawGames, DrawSelfAddsTheFramesTheAnimationWrappedBy)
{
    const std::string source =
        ".window 4 4\n.options bits=0 colour=0x000000\n"
        ".texture raw 3 1 0xFF0000FF 0xFF00FF00 0xFFFFFFFF\n"
        ".tpage 0 x=0 y=0 w=1 h=1\n.tpage 0 x=1 y=0 w=1 h=1\n.tpage 0 x=2 y=0 w=1 h=1\n"
        ".spriteasset \"spr_two\" 0 1 width=1 height=1\n"
        ".spriteasset \"spr_white\" 2 width=1 height=1\n"
        ".code create\n" +
        Set("s", Call("sprite_duplicate", {Num(0)})) + Get("s") + "    pop.v.v self.sprite_index\n" +
        Num(1) + "    pop.v.v self.image_index\n" +
        // 30 frames a second at 60 steps a second: two frames a step.
        Num(2) + "    pop.v.v self.image_speed\n    exit.i\n.end\n"
        ".code ended\n" +
        Do(Call("sprite_merge", {Get("s"), Num(1)})) +
        "    exit.i\n.end\n"
        ".code draw\n" +
        Do(Call("draw_self")) +
        "    exit.i\n.end\n"
        ".object Runner sprite=0\n    .event create 0 create\n    .event other 7 ended\n    .event draw 0 draw\n"
        ".endobject\n.rooms 0\n.room Only width=4 height=4\n    .instance Runner 0 0 100001\n.endroom\n";
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(source, &rgba, &w, &h));
    ASSERT_EQ(w, 4);
    const uint8_t* p = rgba.data();
    EXPECT_EQ((uint32_t)p[0] | p[1] << 8 | p[2] << 16, 0xFFFFFFu) << "the merged third frame (white)";
}
