// Sprites of four frames from PNG files (the demo's gems, demo/gem-*.png) in a
// room doubled onto the window, as the runner presents them: each is drawn where
// it stands, animates through its frames from its own starting frame, and the
// turning one is drawn at twice the size and rotated.
#include "Graphics/GraphicsTestSupport.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
struct Rgb
{
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
constexpr Rgb kGrass{0x28, 0x8C, 0x3C}, kBody{240, 170, 30}, kLight{255, 250, 220};

std::ostream& operator<<(std::ostream& o, const Rgb& c)
{
    return o << c.r << "," << c.g << "," << c.b;
}

struct Picture
{
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    // The room pixel (x, y): the 320 x 240 room fills the 640 x 480 window.
    Rgb At(int x, int y) const
    {
        const uint8_t* p = &px[((size_t)(2 * y) * w + 2 * x) * 4];
        return {p[0], p[1], p[2]};
    }
};

// The gem highlights go round at eight frames a second; one gem animates as it
// stands, one starts on its third frame at a quarter of the speed, and one twice
// the size turns three degrees a step.
std::string Meadow()
{
    const std::string gems = std::string(RUNNER_SOURCE_DIR) + "/demo/gem-";
    return ".spriteasset \"spr_gem\" \"" + gems + "0.png\" \"" + gems + "1.png\" \"" + gems + "2.png\" \"" + gems +
           "3.png\" xorigin=8 yorigin=8 speed=8 speedtype=0\n"
           ".code gem_turn\n"
           "    push.v self.image_angle\n    push.i 3\n    add.i.v\n    pop.v.v self.image_angle\n    exit.i\n"
           ".end\n"
           ".object Gem sprite=0\n.endobject\n"
           ".object TurningGem sprite=0\n    .event step 0 gem_turn\n.endobject\n"
           ".rooms 0\n"
           ".room Meadow width=320 height=240 views=1\n"
           "    .view 1 0 0 320 240 0 0 640 480 0 0 -1 -1 -1\n"
           "    .instance Gem 40 200 100010\n"
           "    .instance Gem 80 200 100011 index=2 imagespeed=0.25\n"
           "    .instance TurningGem 260 190 100012 xscale=2 yscale=2\n"
           "    .order 100010 100011 100012\n"
           "    .layer Gems instances id=5 depth=-10\n"
           "    .ids 100010 100011 100012\n"
           "    .layer Grass background id=2 depth=100\n"
           "    .background colour=0xFF3C8C28\n"
           ".endroom\n";
}
} // namespace

TEST(GemSprites, GemsAreDrawnAnimatedScaledAndTurned)
{
    const std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("runner-gem-sprites-" + std::to_string(getpid()));
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d / "games");
    std::string error;
    const std::vector<uint8_t> archive = testgame::Assemble(Meadow(), &error);
    ASSERT_FALSE(archive.empty()) << error;
    const std::string game = (d / "games" / "game.ios").string();
    std::ofstream(game, std::ios::binary).write((const char*)archive.data(), (std::streamsize)archive.size());
    const std::string cmd = std::string(RUNNER_BINARY) + " --clock fake:16666 --frames 13 --save-dir " +
                            (d / "save").string() + " --dump-frames " + d.string() + " -game " + game +
                            " >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    auto load = [&](const char* name) {
        Picture p;
        EXPECT_TRUE(GraphicsTest::DecodePNG((d / name).string(), &p.w, &p.h, &p.px)) << name;
        EXPECT_EQ(p.px.size(), (size_t)640 * 480 * 4) << name;
        return p;
    };
    const Picture first = load("frame-000000.png"), later = load("frame-000012.png");
    std::filesystem::remove_all(d);
    ASSERT_EQ(first.px.size(), (size_t)640 * 480 * 4);
    ASSERT_EQ(later.px.size(), first.px.size());

    // The gem at (40, 200), origin at its centre: a diamond, so the corners of its
    // square are grass. Its highlight starts top-right and is top-left 12 steps
    // later (eight frames a second at sixty steps).
    EXPECT_EQ(first.At(33, 193), kGrass);
    EXPECT_EQ(first.At(46, 206), kGrass);
    EXPECT_EQ(first.At(43, 197), kLight);
    EXPECT_EQ(first.At(36, 196), kBody);
    EXPECT_EQ(later.At(43, 197), kBody);
    EXPECT_EQ(later.At(36, 196), kLight);
    // The gem at (80, 200) starts on its third frame: the highlight bottom-left.
    EXPECT_EQ(first.At(76, 203), kLight);
    EXPECT_EQ(first.At(83, 197), kBody);

    // The turning gem at (260, 190), twice the size: its tips lie 16 pixels from
    // the centre, and a turn of more than 30 degrees takes the top tip off the
    // vertical.
    EXPECT_EQ(first.At(260, 190 - 14), kLight);
    EXPECT_EQ(first.At(260 + 12, 190), kBody);
    EXPECT_EQ(first.At(260 + 17, 190), kGrass);
    EXPECT_EQ(later.At(260, 190 - 14), kGrass);
    EXPECT_NE(later.At(260, 190 - 6), kGrass);
}
