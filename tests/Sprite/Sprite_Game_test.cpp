// Sprites in games run through the whole start-up: gameasm writes their SPRT
// records and masks from PNG frames, instances take them through sprite_index,
// and the collision pass and placement queries answer by the masks' pixels.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Collision/Collision_Query.h"
#include "Files/Instance/Instance.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// test_place_meeting(x, y, object): whether self placed at (x, y) meets the object.
void F_PlaceMeeting(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    r = RValue_Real(argc >= 3 && Instance_PlaceMeeting(self, VXGI32(args, 2), VXGF(args, 0), VXGF(args, 1)));
}

// A PNG of w x h: opaque white where solid(x, y), transparent elsewhere.
template <typename F> void WritePng(const std::string& path, int w, int h, F solid)
{
    std::vector<uint8_t> rgba((size_t)w * h * 4, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (solid(x, y)) std::fill_n(&rgba[((size_t)y * w + x) * 4], 4, 255);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)w;
    image.height = (png_uint_32)h;
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) << path;
}

std::string SetVar(const std::string& var, const std::string& push)
{
    return "    " + push + "\n    pop.v.v self." + var + "\n";
}
// Prints "label {0}" with test_place_meeting(x, y, object) at self's position
// moved by (dx, dy).
std::string PrintMeeting(const std::string& label, int object, int dx, int dy)
{
    return "    push.i " + std::to_string(object) + "\n    conv.i.v\n    push.v self.y\n    push.i " +
           std::to_string(dy) + "\n    conv.i.v\n    add.v.v\n    push.v self.x\n    push.i " +
           std::to_string(dx) +
           "\n    conv.i.v\n    add.v.v\n    call.i test_place_meeting 3\n    push.s \"" + label +
           " {0}\"\n    conv.s.v\n    call.i show_debug_message 2\n    popnull.v\n";
}
std::string Print(const std::string& text)
{
    return "    push.s \"" + text + "\"\n    conv.s.v\n    call.i show_debug_message 1\n    popnull.v\n";
}

class SpriteGame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = [] { Function_Add("test_place_meeting", F_PlaceMeeting, 3, false); };
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        HostGame::TearDown();
    }
    void RingGame(const std::string& options);
    int Count(const std::string& line) const { return (int)std::count(lines.begin(), lines.end(), line); }
    void (*m_saved)() = nullptr;
};
} // namespace

// An 8 x 8 ring at (20, 20) whose inside is transparent. Dots and bars whose boxes
// all overlap the ring's box collide only where they meet its solid border: masks
// that answered as boxes would make every one of them collide. options: the
// game's option lines (the compatibility form is bit 27).
void SpriteGame::RingGame(const std::string& options)
{
    const std::string ring = (dir / "ring.png").string(), dot = (dir / "dot.png").string(),
                      bar = (dir / "bar.png").string();
    WritePng(ring, 8, 8, [](int x, int y) { return x == 0 || y == 0 || x == 7 || y == 7; });
    WritePng(dot, 2, 2, [](int, int) { return true; });
    WritePng(bar, 6, 2, [](int, int) { return true; });
    // Objects: 0 Ring, 1 DotIn, 2 DotOn, 3 BarFlat, 4 BarWide, 5 BarTurned.
    // Sprites: 0 ring, 1 dot, 2 bar (origin at its centre).
    const std::string src = options + ".spriteasset \"ring\" \"" + ring + "\" bbox=full\n" + ".spriteasset \"dot\" \"" +
                            dot + "\" bbox=full\n" + ".spriteasset \"bar\" \"" + bar +
                            "\" bbox=full xorigin=3 yorigin=1\n" +
                            ".code dot_create\n" + SetVar("sprite_index", "push.i 1\n    conv.i.v") +
                            "    exit.i\n.end\n"
                            ".code in_create\n" +
                            SetVar("sprite_index", "push.i 1\n    conv.i.v") + PrintMeeting("in here", 0, 0, 0) +
                            PrintMeeting("in moved onto the border", 0, -4, 0) + "    exit.i\n.end\n" +
                            ".code bar_create\n" + SetVar("sprite_index", "push.i 2\n    conv.i.v") +
                            "    exit.i\n.end\n"
                            ".code wide_create\n" +
                            SetVar("sprite_index", "push.i 2\n    conv.i.v") +
                            SetVar("image_xscale", "push.d 1.5\n    conv.d.v") + "    exit.i\n.end\n" +
                            ".code turned_create\n" + SetVar("sprite_index", "push.i 2\n    conv.i.v") +
                            SetVar("image_xscale", "push.d 1.5\n    conv.d.v") +
                            SetVar("image_angle", "push.i 90\n    conv.i.v") + "    exit.i\n.end\n" +
                            ".code in_hit\n" + Print("in hit") + "    exit.i\n.end\n" + ".code on_hit\n" +
                            Print("on hit") + "    exit.i\n.end\n" + ".code flat_hit\n" + Print("flat hit") +
                            "    exit.i\n.end\n" + ".code wide_hit\n" + Print("wide hit") + "    exit.i\n.end\n" +
                            ".code turned_hit\n" + Print("turned hit") + "    exit.i\n.end\n" + R"(
.object Ring sprite=0
.endobject
.object DotIn
    .event create 0 in_create
    .event collision Ring in_hit
.endobject
.object DotOn
    .event create 0 dot_create
    .event collision Ring on_hit
.endobject
.object BarFlat
    .event create 0 bar_create
    .event collision Ring flat_hit
.endobject
.object BarWide
    .event create 0 wide_create
    .event collision Ring wide_hit
.endobject
.object BarTurned
    .event create 0 turned_create
    .event collision Ring turned_hit
.endobject
.rooms 0
.room R width=64 height=64
    .instance Ring 20 20 100001
    .instance DotIn 23 23 100002
    .instance DotOn 19 23 100003
    .instance BarFlat 24 24 100004
    .instance BarWide 24 24 100005
    .instance BarTurned 24 24 100006
    .order 100001 100002 100003 100004 100005 100006
.endroom
)";
    ASSERT_EQ(Run("-game \"" + Write(src) + "\"", 2), 0);
    EXPECT_EQ(Count("in here 0"), 1);
    EXPECT_EQ(Count("in moved onto the border 1"), 1);
    EXPECT_EQ(Count("on hit"), 2);
    EXPECT_EQ(Count("wide hit"), 2);
    EXPECT_EQ(Count("turned hit"), 2);
    EXPECT_EQ(Count("in hit"), 0);
    EXPECT_EQ(Count("flat hit"), 0);
}

TEST_F(SpriteGame, InstancesCollideByTheirMasksInThePassAndInPlacementQueries)
{
    RingGame("");
}

TEST_F(SpriteGame, TheCompatibilityFormCollidesByTheMasksToo)
{
    RingGame(".options bits=0x8000000\n");
}
