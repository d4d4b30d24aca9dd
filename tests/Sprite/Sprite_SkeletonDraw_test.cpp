// Skeleton drawing end to end: an archive with a kind-2 sprite whose one slot shows a
// 16x16 region over a page of four coloured quadrants, drawn by the instance draw
// path and by draw_skeleton, read back from the first frame.
#include "Files/Sprite/Sprite_Skeleton.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <png.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kWhite = 0xFFFFFFFF;

// The page: top-left red, top-right green, bottom-left blue, bottom-right white.
void WriteQuadrantPng(const std::string& path)
{
    std::vector<uint32_t> px(16 * 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            px[y * 16 + x] = y < 8 ? (x < 8 ? kRed : kGreen) : (x < 8 ? kBlue : kWhite);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 16;
    image.height = 16;
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, px.data(), 0, nullptr));
}

void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class SkeletonDrawGame : public testgame::HostGame
{
  protected:
    // The skeleton files and the page beside the game source; the sprite line.
    std::string Sprite(const std::string& slotExtra = "", const std::string& jsonExtra = "")
    {
        const std::filesystem::path art = dir / "art";
        std::filesystem::create_directories(art);
        WriteQuadrantPng((art / "pg.png").string());
        WriteText(art / "sq.atlas", "pg.png\nsize: 16,16\nsq\n  xy: 0, 0\n  size: 16, 16\n");
        WriteText(art / "sq.json",
                  "{\"bones\": [{\"name\": \"root\"}], \"slots\": [{\"name\": \"s\", \"bone\": \"root\", "
                  "\"attachment\": \"sq\"" + slotExtra + "}], \"skins\": [{\"name\": \"default\", \"attachments\": "
                  "{\"s\": {\"sq\": {\"width\": 16, \"height\": 16}}}}]" + jsonExtra + "}");
        return ".spriteasset \"spr_sq\" \"" + (art / "pg.png").string() + "\" kind=2 skeleton=" +
               (art / "sq.json").string() + " atlas=" + (art / "sq.atlas").string() + "\n";
    }
    // The pixel at room (x, y); the 640x480 room fills whatever window the run had.
    uint32_t At(int x, int y) const
    {
        const int px = (int)((x + 0.5) * width / 640), py = (int)((y + 0.5) * height / 480);
        const uint8_t* p = &rgba[((size_t)py * width + px) * 4];
        return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | 0xFF000000u;
    }
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
};

const char* kRoom = ".rooms 0\n.room R width=640 height=480\n    .instance Sk 32 32 100001\n.endroom\n";
} // namespace

// The instance draw path, upright and turned a quarter (counter-clockwise on screen):
// the quadrants sit where the turned corners put them, centred on the instance.
TEST_F(SkeletonDrawGame, InstancesDrawTheirPosedSkeletonAtTheirAngle)
{
    struct Case
    {
        int angle;
        uint32_t topLeft, topRight, bottomLeft, bottomRight;
    } cases[] = {{0, kRed, kGreen, kBlue, kWhite}, {90, kGreen, kWhite, kRed, kBlue}};
    for (const Case& c : cases)
    {
        const std::string src = Sprite() + ".code sk_create\n    push.i " + std::to_string(c.angle) +
                                "\n    conv.i.v\n    pop.v.v self.image_angle\n    exit.i\n.end\n"
                                ".object Sk sprite=0\n    .event create 0 sk_create\n.endobject\n" +
                                kRoom;
        ASSERT_TRUE(FirstFrame(src, &rgba, &width, &height));
        EXPECT_EQ(At(28, 28), c.topLeft) << c.angle;
        EXPECT_EQ(At(35, 28), c.topRight) << c.angle;
        EXPECT_EQ(At(28, 35), c.bottomLeft) << c.angle;
        EXPECT_EQ(At(35, 35), c.bottomRight) << c.angle;
        EXPECT_NE(At(22, 32), kRed) << "nothing outside the 16x16 quad";
        EXPECT_NE(At(41, 32), kWhite);
    }
}
