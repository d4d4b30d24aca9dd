// The bundled demo's gems, as the runner presents them: each is drawn where it
// stands, animates through its frames from its own starting frame, and the
// turning one is drawn at twice the size and rotated.
#include "Graphics/GraphicsTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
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
} // namespace

TEST(DemoSprites, GemsAreDrawnAnimatedScaledAndTurned)
{
    const std::string demo = std::filesystem::path(RUNNER_BINARY).parent_path().string() + "/demo/games/game.ios";
    if (!std::filesystem::exists(demo)) GTEST_SKIP() << "demo archive not built";
    const std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("runner-demo-sprites-" + std::to_string(getpid()));
    std::filesystem::remove_all(d);
    const std::string cmd = std::string(RUNNER_BINARY) + " --clock fake:16666 --frames 13 --save-dir " +
                            (d / "save").string() + " --dump-frames " + d.string() + " -game " + demo +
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
