// Sprites drawn by games: an assembled archive with a texture, page entries and
// sprites (a plain one with an origin, a two-frame one, a trimmed one, a
// nine-slice one, one whose page entry is missing and a vector one) is started
// by the runner, instances draw with the builtins in their Draw events (or by
// their sprite, without one), and the frame read back is compared pixel by
// pixel with a raster the test computes from the transform rule.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Run/GR_RoomDraw.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Update.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Graphics/GraphicsTestSupport.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr int W = 32, H = 24;
constexpr uint32_t kBlack = 0xFF000000u;

// The texture: 4 x 2 texels, top row first.
const uint32_t kTexels[8] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF,
                             0xFF00FFFF, 0xFFFFFF00, 0xFFFF00FF, 0xFF808080};

std::string Archive(const std::string& drawCode, bool drawEvent = true, const std::string& instance = "")
{
    std::ostringstream s;
    s << ".texture raw 4 2";
    for (uint32_t t : kTexels)
        s << " 0x" << std::hex << t << std::dec;
    s << "\n.tpage 0\n"                                                // entry 0: the whole texture
         ".tpage 0 x=0 y=0 w=2 h=2\n"                                // 1: left half
         ".tpage 0 x=2 y=0 w=2 h=2\n"                                // 2: right half
         ".tpage 0 x=1 y=0 w=2 h=2 xoff=1 yoff=0 framew=4 frameh=2\n" // 3: trimmed to columns 1..2
         ".spriteasset \"spr_a\" 0 xorigin=1 yorigin=1\n"
         ".spriteasset \"spr_b\" 1 2\n"
         ".spriteasset \"spr_c\" 3\n"
         ".spriteasset \"spr_n\" 0\n"
         ".nineslice 1 0 1 0 1 0 0 0 0 0\n"
         ".spriteasset \"spr_e\" -1 width=4 height=2\n" // its frame has no page entry
         ".spriteasset \"spr_v\" width=4 height=2 kind=3\n"
         ".spriteasset empty\n";
    s << ".code draw\n" << drawCode << "    exit.i\n.end\n";
    s << ".object Drawer sprite=0\n";
    if (drawEvent) s << "    .event draw 0 draw\n";
    s << ".endobject\n.rooms 0\n.room Only width=32 height=24\n    .instance Drawer 12 9 100001 " << instance << "\n.endroom\n";
    return s.str();
}

// gameasm that calls builtin with the arguments (pushed last first).
std::string Call(const std::string& builtin, const std::vector<double>& args)
{
    std::ostringstream s;
    s.precision(17);
    for (size_t i = args.size(); i-- > 0;)
        s << "    push.d " << args[i] << "\n    conv.d.v\n";
    s << "    call.i " << builtin << " " << args.size() << "\n    popnull.v\n";
    return s.str();
}

// gameasm that prints sphere_is_visible(x, y, 0, 1).
std::string Visible(double x, double y)
{
    std::ostringstream s;
    s << "    push.d 1\n    conv.d.v\n    push.d 0\n    conv.d.v\n    push.d " << y << "\n    conv.d.v\n    push.d " << x
      << "\n    conv.d.v\n    call.i sphere_is_visible 4\n"
      << "    call.i show_debug_message 1\n    popnull.v\n";
    return s.str();
}

// A frame of a sprite as the reference sees it: texel colours by frame pixel,
// 0 where the frame has none.
struct FrameImage
{
    int w, h;
    std::vector<uint32_t> px;
    uint32_t At(int x, int y) const { return x < 0 || y < 0 || x >= w || y >= h ? 0 : px[(size_t)y * w + x]; }
};
FrameImage Texture(int x0, int w, int h, int offset = 0, int frameW = 0)
{
    FrameImage f{frameW ? frameW : w, h, {}};
    f.px.assign((size_t)f.w * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f.px[(size_t)y * f.w + x + offset] = kTexels[y * 4 + x0 + x];
    return f;
}

uint32_t Tint(uint32_t texel, uint32_t blend)
{
    uint32_t out = texel & 0xFF000000u;
    for (int c = 0; c < 3; ++c)
    {
        const uint32_t t = texel >> (8 * c) & 0xFF, b = blend >> (8 * c) & 0xFF;
        out |= (t * b / 255) << (8 * c);
    }
    return out;
}

// The reference raster of one draw: each pixel centre taken back through the
// rotation about (x, y), the scale and the origin to a frame pixel. Pixels
// whose centre falls within 1/1000 of a frame pixel's edge are left out
// (*skip), as either neighbour may be sampled there.
std::vector<uint32_t> Reference(const FrameImage& f, float ox, float oy, float x, float y, float xs, float ys,
                                float degrees, uint32_t blend, std::vector<bool>* skip)
{
    std::vector<uint32_t> out((size_t)W * H, kBlack);
    skip->assign((size_t)W * H, false);
    const double a = degrees * 3.14159265358979 / 180, c = std::cos(a), s = std::sin(a);
    for (int py = 0; py < H; ++py)
        for (int px = 0; px < W; ++px)
        {
            const double dx = px + 0.5 - x, dy = py + 0.5 - y;
            const double lx = dx * c - dy * s, ly = dx * s + dy * c;
            const double u = lx / xs + ox, v = ly / ys + oy;
            auto edge = [](double t) { return std::fabs(t - std::round(t)) < 1e-3; };
            if (edge(u) || edge(v)) (*skip)[(size_t)py * W + px] = true;
            const uint32_t t = f.At((int)std::floor(u), (int)std::floor(v));
            if (t) out[(size_t)py * W + px] = Tint(t, blend);
        }
    return out;
}

class SpriteDraw : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        GraphicsTest::StartDevice(W, H);
        if (IsSkipped() || HasFatalFailure()) return;
        g_PendingRoomCode = -1;
        GR_Window_SetColour(0x000000);
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        Run_EndGame();
        g_PendingRoomCode = -1;
        GR_SpriteCullDisabled = 0;
        GR_Window_SetColour(0xFFFFFF);
    }
    // Starts the game and draws one frame of its room; the frame read back.
    std::vector<uint8_t> RunFrame(testgame::Game& g)
    {
        EXPECT_TRUE(g.ok()) << g.error();
        Run_StartGame(false);
        EXPECT_NE(g_CurrentRoom, nullptr);
        GR_Window_SetColour(0x000000);
        // Straight onto the back buffer: the room leaves its frame to the window colour.
        g_FrameDraw.surfaceEnable = false;
        Room_DrawFrame();
        std::vector<uint8_t> rgba;
        EXPECT_TRUE(HostPresenter_ReadFrame(W, H, &rgba));
        return rgba;
    }
    static uint32_t Pixel(const std::vector<uint8_t>& rgba, int x, int y) { return GraphicsTest::PixelOf(rgba, W, x, y); }
    static int Mismatches(const std::vector<uint8_t>& got, const std::vector<uint32_t>& want,
                          const std::vector<bool>& skip, const std::string& what)
    {
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                if (skip[(size_t)y * W + x] || Pixel(got, x, y) == want[(size_t)y * W + x]) continue;
                if (++wrong <= 3)
                    ADD_FAILURE() << what << " at " << x << "," << y << std::hex << ": " << Pixel(got, x, y)
                                  << " want " << want[(size_t)y * W + x];
            }
        return wrong;
    }
};
} // namespace

TEST_F(SpriteDraw, TransformedDrawsPivotOnTheOrigin)
{
    struct Case
    {
        float x, y, xs, ys, angle;
        uint32_t blend;
    };
    const Case cases[] = {
        {10, 8, 1, 1, 0, 0xFFFFFF},   {10, 8, 3, 2, 0, 0x00FFFF},  {16, 12, 2, 2, 90, 0xFFFFFF},
        {16, 12, -2, 3, 30, 0xFFFFFF}, {16, 12, 3, -2, -135, 0xFF00FF},
    };
    const FrameImage a = Texture(0, 4, 2);
    for (const Case& c : cases)
    {
        testgame::Game g(Archive(Call("draw_sprite_ext", {0, 0, c.x, c.y, c.xs, c.ys, c.angle, (double)c.blend, 1})));
        const std::vector<uint8_t> f = RunFrame(g);
        std::vector<bool> skip;
        const auto want = Reference(a, 1, 1, c.x, c.y, c.xs, c.ys, c.angle, c.blend, &skip);
        EXPECT_EQ(Mismatches(f, want, skip, "angle " + std::to_string(c.angle)), 0) << c.angle;
        Run_EndGame();
    }
}

TEST_F(SpriteDraw, FramesTrimmedFramesAndPlainDraws)
{
    std::vector<bool> skip;
    // From an instance, frame -1 is the instance's own frame (0); 3.2 is the
    // second of two (floor, then modulo). Outside an instance -0.5 wraps to the
    // last frame.
    for (double index : {-1.0, 3.2})
    {
        testgame::Game g(Archive(Call("draw_sprite", {1, index, 4, 4})));
        auto f = RunFrame(g);
        auto want = Reference(Texture(index < 0 ? 0 : 2, 2, 2), 0, 0, 4, 4, 1, 1, 0, 0xFFFFFF, &skip);
        EXPECT_EQ(Mismatches(f, want, skip, "frame " + std::to_string(index)), 0);
        if (index < 0)
        {
            GR_ClearScreen(kBlack);
            Sprite_Get(1)->DrawSimple(-0.5f, 4, 4);
            GR_Batch_Flush();
            ASSERT_TRUE(HostPresenter_ReadFrame(W, H, &f));
            want = Reference(Texture(2, 2, 2), 0, 0, 4, 4, 1, 1, 0, 0xFFFFFF, &skip);
            EXPECT_EQ(Mismatches(f, want, skip, "frame -0.5"), 0);
        }
        Run_EndGame();
    }
    // A trimmed frame lands where its pixels were in the whole image.
    {
        testgame::Game g(Archive(Call("draw_sprite_ext", {2, 0, 6, 3, 2, 2, 0, 0xFFFFFF, 1})));
        const auto f = RunFrame(g);
        const auto want = Reference(Texture(1, 2, 2, 1, 4), 0, 0, 6, 3, 2, 2, 0, 0xFFFFFF, &skip);
        EXPECT_EQ(Mismatches(f, want, skip, "trimmed"), 0);
        Run_EndGame();
    }
    // Without a Draw event the instance shows its sprite at its position, about
    // the origin; draw_self does the same from the event.
    for (bool event : {false, true})
        for (bool turned : {false, true})
        {
            testgame::Game g(Archive(event ? Call("draw_self", {}) : "", event, turned ? "xscale=2 angle=90" : ""));
            const auto f = RunFrame(g);
            const auto want = Reference(Texture(0, 4, 2), 1, 1, 12, 9, turned ? 2 : 1, 1, turned ? 90 : 0, 0xFFFFFF, &skip);
            EXPECT_EQ(Mismatches(f, want, skip, std::string(event ? "draw_self" : "no draw event") + (turned ? ", turned" : "")), 0);
            Run_EndGame();
        }
}

TEST_F(SpriteDraw, NineSliceSpritesFromTheArchive)
{
    // Guides 1 left and right on the 4 x 2 frame: stretched to 8 wide, the first
    // and last columns keep their width and the middle two stretch by 3.
    testgame::Game g(Archive(Call("draw_sprite_stretched", {3, 0, 4, 10, 8, 2})));
    const auto f = RunFrame(g);
    const int source[8] = {0, 1, 1, 1, 2, 2, 2, 3};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(Pixel(f, 4 + x, 10 + y), kTexels[y * 4 + source[x]]) << x << "," << y;
    EXPECT_EQ(Pixel(f, 12, 10), kBlack);
    // The drawing made the sprite's NineSlice from its record; collisions read
    // the same settings from it.
    CSprite* n = Sprite_Get(3);
    ASSERT_NE(n, nullptr);
    ASSERT_NE(n->m_nineSlice, nullptr);
    SpriteNineSliceView view;
    ASSERT_TRUE(n->GetNineSliceView(&view));
    EXPECT_TRUE(view.enabled);
    EXPECT_EQ(view.guides[0] * 1000 + view.guides[1] * 100 + view.guides[2] * 10 + view.guides[3], 1010);
    Run_EndGame();
    // The parts of a nine-slice sprite cannot be drawn.
    testgame::Game h(Archive(Call("draw_sprite_part", {3, 0, 0, 0, 2, 2, 4, 4})));
    RunFrame(h);
    EXPECT_NE(h.OutputText().find("This function can't be used to draw sprites that have nine-slice drawing enabled"),
              std::string::npos)
        << h.OutputText();
}

TEST_F(SpriteDraw, RefusalsAndMessages)
{
    struct Case
    {
        std::string code, message;
    };
    const Case cases[] = {
        {Call("draw_sprite", {4, 0, 0, 0}), "Error: Texture page for spr_e is not loaded"},
        {Call("draw_sprite_general", {5, 0, 0, 0, 2, 2, 4, 4, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1}),
         "draw_sprite_general: not supported for vector sprites"},
        {Call("draw_sprite_part", {5, 0, 0, 0, 2, 2, 4, 4}), "draw_sprite_part: not supported for vector sprites"},
        // Slot 6 is empty; 9 is past the table.
        {Call("draw_sprite", {6, 0, 0, 0}), "Unable to render sprite 6"},
        {Call("draw_sprite_pos", {6, 0, 0, 0, 1, 0, 1, 1, 0, 1, 1}), "Trying to draw non-existing sprite."},
        {Call("draw_sprite", {9, 0, 0, 0}), "invalid reference to (sprite) - requested 9"},
        // The view's volume from a game: a point inside, then one far outside.
        {Visible(16, 12) + Visible(-500, 12), "1\n0"},
    };
    for (const Case& c : cases)
    {
        g_PendingRoomCode = -1;
        testgame::Game g(Archive(c.code));
        RunFrame(g);
        EXPECT_NE(g.OutputText().find(c.message), std::string::npos) << c.message << "\n" << g.OutputText();
        Run_EndGame();
        Error_ResetForRestart();
    }
}

// Culling: a sprite far outside the view adds no vertices unless culling is
// off; a sphere touching a plane is inside.
TEST_F(SpriteDraw, SpritesOutsideTheViewAreCulled)
{
    testgame::Game g(Archive(""));
    RunFrame(g);
    GR_SetViewArea(0, 0, W, H, 0);
    CSprite* a = Sprite_Get(0);
    ASSERT_NE(a, nullptr);
    // Vertices one draw adds to the batch (a state flush on the way included).
    auto added = [&](float x, float y)
    {
        const int32_t before = GR_Batch_PendingVertices();
        const uint64_t flushes = GR_Batch_FlushCount();
        a->Draw(0xFFFFFF, 0, x, y, 1, 1, 0, 1);
        return GR_Batch_FlushCount() != flushes ? GR_Batch_PendingVertices() : GR_Batch_PendingVertices() - before;
    };
    EXPECT_EQ(added(500, 500), 0);
    EXPECT_EQ(added(10, 10), 6);
    GR_SpriteCullDisabled = 1;
    EXPECT_EQ(added(500, 500), 6);
    GR_Batch_Flush();

    GR_Frustum box{};
    for (GR_Plane& p : box.planes)
        p = {0, 0, 0, 1};
    box.planes[0] = {1, 0, 0, 0}; // inside where x >= 0
    EXPECT_TRUE(Frustum_SphereVisible(&box, {-2, 0, 0}, 2));
    EXPECT_FALSE(Frustum_SphereVisible(&box, {-2.5f, 0, 0}, 2));
}

// A part of a frame at a position, the four-colour general form, and a frame
// tiled over the whole room from a position.
TEST_F(SpriteDraw, PartsGeneralAndTiled)
{
    std::vector<bool> none((size_t)W * H, false);
    auto expect = [&](const std::string& code, auto texelAt, const std::string& what)
    {
        testgame::Game g(Archive(code));
        const auto f = RunFrame(g);
        std::vector<uint32_t> want((size_t)W * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                want[(size_t)y * W + x] = texelAt(x, y);
        EXPECT_EQ(Mismatches(f, want, none, what), 0) << what;
        Run_EndGame();
    };
    // Columns 1 and 2 of spr_a at (5, 5), twice as wide.
    expect(Call("draw_sprite_part_ext", {0, 0, 1, 0, 2, 2, 5, 5, 2, 1, 0xFFFFFF, 1}),
           [](int x, int y) { return x >= 5 && x < 9 && y >= 5 && y < 7 ? kTexels[(y - 5) * 4 + 1 + (x - 5) / 2] : kBlack; },
           "part");
    // The general form with one colour at every corner keeps the texels' colours.
    expect(Call("draw_sprite_general", {0, 0, 0, 0, 4, 2, 2, 3, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1}),
           [](int x, int y) { return x >= 2 && x < 6 && y >= 3 && y < 5 ? kTexels[(y - 3) * 4 + x - 2] : kBlack; },
           "general");
    // spr_b's first frame (2 x 2) repeated over the room on the grid through (1, 1).
    expect(Call("draw_sprite_tiled", {1, 0, 1, 1}),
           [](int x, int y) { return kTexels[((y + 1) % 2) * 4 + (x + 1) % 2]; }, "tiled");
}
