// Skeleton drawing end to end: an archive with a kind-2 sprite whose one slot shows a
// 16x16 region over a page of four coloured quadrants, drawn by the instance draw
// path and by draw_skeleton, read back from the first frame.
#include "Files/Sprite/Sprite_Skeleton.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"
#include "Files/Runner/Runner_Main.h"

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// Writes tiny skeleton assets to disk, builds game-assembly source text that names them, runs it
// in the host harness and checks what comes out. One group of tests reads back the pixels of the
// first frame: a helper writes the files and returns the asset line, the test adds code, objects
// and a room, and the captured frame is sampled by room position. The other group runs a larger
// skeleton from fixture files and compares the lines the game logs. Where a test swaps in its own
// skeleton JSON, it must do so after the helper has written the default one and before the game
// runs.
constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kWhite = 0xFFFFFFFF;

// The page: top-left red, top-right green, bottom-left blue, bottom-right white.
void WriteQuadrantPng(const std::string& path)
{
    // Pixels are 32-bit words that libpng reads as bytes in R, G, B, A order, so on a
    // little-endian host red is the lowest byte: 0xFF0000FF is stored as FF 00 00 FF, opaque red.
    // Swapping the constants to ARGB would exchange red and blue in the page.
    std::vector<uint32_t> px(16 * 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            px[y * 16 + x] = y < 8 ? (x < 8 ? kRed : kGreen) : (x < 8 ? kBlue : kWhite);
    // The braces zero the whole struct, which libpng's simplified API needs: its opaque pointer
    // must be null and its unset fields zero before the version and size are filled in.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 16;
    image.height = 16;
    image.format = PNG_FORMAT_RGBA;
    // A row stride of 0 means tightly packed rows. ASSERT_TRUE needs a function returning void,
    // and on failure it leaves just this helper: the test is marked failed, but its caller carries
    // on and runs the game without a good page.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, px.data(), 0, nullptr));
}

// Replaces whatever the file held, in binary mode so that newlines reach the parsers unchanged.
// The stream is a temporary, so it is flushed and closed at the end of the statement and the game
// can read the file straight after.
void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Holds one captured frame and the helper that produces the square skeleton. A test calls Sprite,
// then FirstFrame to fill rgba, width and height, and then At; At indexes the buffer without a
// bounds check, so it is valid just after a successful FirstFrame and for points inside the room.
class SkeletonDrawGame : public testgame::HostGame
{
  protected:
    // The skeleton files and the page beside the game source; the sprite line.
    std::string Sprite(const std::string& slotExtra = "", const std::string& skinExtra = "",
                       const std::string& atlasExtra = "")
    {
        // The three extras are spliced into the file texts as they are. slotExtra lands inside the
        // slot's object, so it can add a key (", \"blend\": ...") or close that object and open a
        // second slot whose last brace is left to the text here. skinExtra follows the entry for
        // slot s and so starts with a comma. atlasExtra sits in the page header and has to end in
        // a newline.
        const std::filesystem::path art = dir / "art";
        std::filesystem::create_directories(art);
        WriteQuadrantPng((art / "pg.png").string());
        WriteText(art / "sq.atlas",
                  "pg.png\nsize: 16,16\n" + atlasExtra + "sq\n  xy: 0, 0\n  size: 16, 16\n");
        // The region has no offset, so it is centred on the root bone: drawn at room (32, 32) at
        // scale 1, its 16x16 square spans 24 to 40 on both axes. The sample points in the tests
        // are chosen from those numbers.
        WriteText(art / "sq.json",
                  "{\"bones\": [{\"name\": \"root\"}], \"slots\": [{\"name\": \"s\", \"bone\": \"root\", "
                  "\"attachment\": \"sq\"" +
                      slotExtra +
                      "}], \"skins\": [{\"name\": \"default\", \"attachments\": "
                      "{\"s\": {\"sq\": {\"width\": 16, \"height\": 16}}" +
                      skinExtra + "}}]}");
        // The asset line has to come first in the game source, because the tests refer to this
        // sprite by index 0; a sprite line added after it gets index 1.
        return ".spriteasset \"spr_sq\" \"" + (art / "pg.png").string() +
               "\" kind=2 skeleton=" + (art / "sq.json").string() + " atlas=" + (art / "sq.atlas").string() +
               "\n";
    }
    // The pixel at room (x, y); the 640x480 room fills whatever window the run had.
    uint32_t At(int x, int y) const
    {
        // Adding a half aims at the middle of the room pixel before scaling, so truncation cannot
        // slip to a neighbour. In a 1280-wide window room x 28 becomes 28.5 * 1280 / 640 = 57,
        // inside the two window pixels 56 and 57 that cover it.
        const int px = (int)((x + 0.5) * width / 640), py = (int)((y + 0.5) * height / 480);
        const uint8_t* p = &rgba[((size_t)py * width + px) * 4];
        // The alpha byte is forced to FF, so the result compares directly with the colour
        // constants whatever alpha the frame holds. It also means that black reads as 0xFF000000,
        // which is why checks for an empty spot mask with 0xFFFFFF first.
        return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | 0xFF000000u;
    }
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
};

// Expects the source before it to define an object named Sk. The instance stands at (32, 32) with
// id 100001; tests whose code draws at explicit coordinates do not depend on that position.
const char* kRoom = ".rooms 0\n.room R width=640 height=480\n    .instance Sk 32 32 100001\n.endroom\n";
} // namespace

// The instance draw path, upright and turned a quarter (counter-clockwise on screen):
// the quadrants sit where the turned corners put them, centred on the instance.
TEST_F(SkeletonDrawGame, InstancesDrawTheirPosedSkeletonAtTheirAngle)
{
    struct Case
    {
        int angle;
        // The colour expected in each quarter of the drawn square, as seen on screen. A
        // counter-clockwise quarter turn lifts the right-hand column to the top: top-left then
        // shows the page's top-right (green), top-right its bottom-right (white), bottom-left its
        // top-left (red) and bottom-right its bottom-left (blue).
        uint32_t topLeft, topRight, bottomLeft, bottomRight;
    } cases[] = {{0, kRed, kGreen, kBlue, kWhite}, {90, kGreen, kWhite, kRed, kBlue}};
    for (const Case& c : cases)
    {
        // The angle is set in the create event, so it is in place before the first frame. The
        // object has a sprite and no draw event, which leaves the drawing to the engine's own
        // instance path.
        const std::string src = Sprite() + ".code sk_create\n    push.i " + std::to_string(c.angle) +
                                "\n    conv.i.v\n    pop.v.v self.image_angle\n    exit.i\n.end\n"
                                ".object Sk sprite=0\n    .event create 0 sk_create\n.endobject\n" +
                                kRoom;
        ASSERT_TRUE(FirstFrame(src, &rgba, &width, &height));
        // With the square at 24 to 40 and its quadrants meeting at 32, positions 28 and 35 lie a
        // few pixels inside a quadrant on both axes, away from the borders where rounding or
        // filtering could mix colours.
        EXPECT_EQ(At(28, 28), c.topLeft) << c.angle;
        EXPECT_EQ(At(35, 28), c.topRight) << c.angle;
        EXPECT_EQ(At(28, 35), c.bottomLeft) << c.angle;
        EXPECT_EQ(At(35, 35), c.bottomRight) << c.angle;
        EXPECT_NE(At(22, 32), kRed) << "nothing outside the 16x16 quad";
        EXPECT_NE(At(41, 32), kWhite);
    }
}

// The slot blend table over a grey background (the red quadrant's pixel tells the
// factors apart) and the blend state after the draw: restored whenever the draw
// switched it; a state the game chose other than the ordinary blend is left alone.
TEST_F(SkeletonDrawGame, SlotBlendModesAndTheBlendStateAroundADraw)
{
    using gamesrc::Call;
    using gamesrc::Do;
    using gamesrc::Num;
    using gamesrc::Str;
    // Each case is one game run. The expected pixels follow from red (255, 0, 0) over grey 128.
    // Multiply gives 255 * 128 / 255 = 128 in red and 0 elsewhere, 0xFF000080. Additive gives 255
    // + 128, clamped to 255, in red and leaves 128 in green and blue, 0xFF8080FF; screen ends at
    // the same values.
    struct Case
    {
        const char* what;
        const char* blend; // the slot's
        bool pma, modes, override;
        int src, dest; // the game's blend before the draw
        // The halved alpha separates the two premultiplied cases. Under the override red is 127.5
        // + 128 * 0.5, about 191 (BF), and green and blue drop to 64 (40). With the game's
        // additive pair kept, red is 127.5 + 128, about 255, and the background's 128 stays in
        // green and blue.
        double alpha;
        uint32_t pixel;
    } cases[] = {
        {"normal", "normal", false, false, true, 5, 6, 1, kRed},
        {"multiply with modes", "multiply", false, true, true, 5, 6, 1, 0xFF000080},
        {"multiply without modes draws normal", "multiply", false, false, true, 5, 6, 1, kRed},
        {"screen with modes", "screen", false, true, true, 5, 6, 1, 0xFF8080FF},
        {"additive with modes", "additive", false, true, true, 5, 6, 1, 0xFF8080FF},
        {"pma page under the override", "normal", true, false, true, 5, 6, 0.5, 0xFF4040BF},
        {"pma page, the game's additive kept", "normal", true, false, true, 5, 2, 0.5, 0xFF8080FF},
        {"modes restore a game's own blend", "multiply", false, true, true, 5, 2, 1, 0xFF000080},
    };
    for (const Case& c : cases)
    {
        const std::string slot = std::string(", \"blend\": \"") + c.blend + "\"";
        // The order matters. The grey clear gives the factors something to act on, the game's own
        // blend is set before the skeleton draw, and the log call reads the blend straight after
        // it. The final call puts back 5,6 so that anything drawn after this event is not blended
        // with the case's factors; moved above the log, it would hide what the draw left behind.
        const std::string draw =
            Do(Call("draw_clear", {Num(0x808080)})) +
            Do(Call("gpu_set_blendmode_ext", {Num(c.src), Num(c.dest)})) +
            Do(Call("draw_enable_skeleton_blendmodes", {Num(c.modes)})) +
            Do(Call("draw_enable_skeleton_blend_override", {Num(c.override)})) +
            Do(Call("draw_skeleton", {Num(0), Str(""), Str(""), Num(0), Num(32), Num(32), Num(1), Num(1),
                                      Num(0), Num(0xFFFFFF), Num(c.alpha)})) +
            Call("show_debug_message",
                 {Str("after {0},{1}"), Call("gpu_get_blendmode_src"), Call("gpu_get_blendmode_dest")}) +
            "    popnull.v\n" + Do(Call("gpu_set_blendmode_ext", {Num(5), Num(6)}));
        // Sk has no sprite here, so the picture comes from its draw event alone. The slot's blend
        // mode and the page's pma flag travel in through the skeleton and atlas files.
        const std::string src = Sprite(slot, "", c.pma ? "pma: true\n" : "") + ".code sk_draw\n" + draw +
                                "    exit.i\n.end\n.object Sk\n    .event draw 0 sk_draw\n.endobject\n" +
                                kRoom;
        // Six of the eight cases expect the same line, "after 5,6", so a line left over from an
        // earlier run would satisfy the search below for the wrong case.
        lines.clear();
        ASSERT_TRUE(FirstFrame(src, &rgba, &width, &height)) << c.what;
        const uint32_t got = At(28, 28);
        // Compares the red, green and blue bytes, lowest first, with a tolerance of 2 because
        // blending halves and products round differently between drivers. Alpha is skipped, as At
        // has already overwritten it.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR((int)((got >> (8 * k)) & 0xFF), (int)((c.pixel >> (8 * k)) & 0xFF), 2) << c.what;
        // The pair logged after the draw must equal the one set before it, in the cases where the
        // draw switches the blend as well as in those where it does not.
        const std::string after = "after " + std::to_string(c.src) + "," + std::to_string(c.dest);
        EXPECT_NE(std::find(lines.begin(), lines.end(), after), lines.end()) << c.what;
    }
}

// The square drawn with each slot blend mode on straight and premultiplied pages,
// upright and turned a quarter, then a slot clipped to its left half and a mesh,
// against the picture a Python script composes with Pillow from the page image and
// the corners it works out from the skeleton files.
TEST_F(SkeletonDrawGame, FramesMatchTheComposedReference)
{
    // The Python on the path first, then Debian's own (where python3-pil goes).
    const char* python = nullptr;
    // Once an interpreter that can import both modules is found, the !python test stops further
    // probing, so the first match wins. If neither can, the pointer stays null and the test is
    // skipped instead of failed.
    for (const char* p : {"python3", "/usr/bin/python3"})
        if (!python && system((std::string(p) + " -c 'import PIL, numpy' > /dev/null 2>&1").c_str()) == 0)
            python = p;
    if (!python) GTEST_SKIP() << "no Python with Pillow";
    using gamesrc::Call;
    using gamesrc::Do;
    using gamesrc::Num;
    using gamesrc::Str;
    const std::filesystem::path art = dir / "art";
    // sprite: the sprite line (its files written); json: what replaces its skeleton.
    auto check = [&](const std::string& what, const std::string& sprite, const std::string& json, int angle,
                     int mode, bool pma)
    {
        // The sprite argument is built by calling Sprite, and arguments are evaluated before this
        // body runs, so the default sq.json is already on disk here and the replacement wins. The
        // next Sprite call writes the default back.
        if (!json.empty()) WriteText(art / "sq.json", json);
        // Slot blend modes are switched on and the draw is half transparent, so source, background
        // and alpha all contribute to the result; at full alpha several wrong factor choices would
        // give the same picture.
        const std::string draw =
            Do(Call("draw_clear", {Num(0x808080)})) + Do(Call("draw_enable_skeleton_blendmodes", {Num(1)})) +
            Do(Call("draw_skeleton", {Num(0), Str(""), Str(""), Num(0), Num(32), Num(32), Num(1), Num(1),
                                      Num(angle), Num(0xFFFFFF), Num(0.5)}));
        // The room is 64x64, the same size as the reference picture, so one room unit matches one
        // reference pixel. The instance stands at 0,0 because the draw call carries its own
        // position.
        const std::string src =
            sprite + ".code sk_draw\n" + draw +
            "    exit.i\n.end\n.object Sk\n    .event draw 0 sk_draw\n.endobject\n"
            ".rooms 0\n.room R width=64 height=64\n    .instance Sk 0 0 100001\n.endroom\n";
        ASSERT_TRUE(FirstFrame(src, &rgba, &width, &height)) << what;
        const std::string out = (dir / "reference.png").string();
        const std::string command = std::string(python) +
                                    " '" RUNNER_SOURCE_DIR "/tests/Sprite/skeleton_image_reference.py' '" +
                                    (art / "sq.json").string() + "' '" + (art / "sq.atlas").string() + "' '" +
                                    (art / "pg.png").string() + "' '" + out + "' 64 64";
        // The script gets its draw list on standard input. pclose closes that pipe, waits for the
        // script to end and returns its status, so the picture is complete before it is decoded.
        FILE* pipe = popen(command.c_str(), "w");
        ASSERT_NE(pipe, nullptr);
        // These values must stay in step with the draw above: position 32,32, the angle, alpha
        // 0.5, the mode and the premultiplied flag. The closing 128 is the 0x80 grey of
        // draw_clear.
        fprintf(pipe, "32 32 %d 0.5 %d %d 128\n", angle, mode, pma ? 1 : 0);
        ASSERT_EQ(pclose(pipe), 0) << what;
        int rw = 0, rh = 0;
        std::vector<uint8_t> ref;
        // A failed ASSERT inside the lambda returns from the lambda alone, so the remaining
        // combinations are still run and reported.
        ASSERT_TRUE(GraphicsTest::DecodePNG(out, &rw, &rh, &ref)) << what;
        ASSERT_EQ(rw, 64);
        int wrong = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
            {
                // Samples the middle of the block of window pixels that covers one room pixel. In
                // a 640-wide window x 3 gives 3 * 640 / 64 + 640 / 128 = 35, the middle of 30 to
                // 39.
                const int px = x * width / 64 + width / 128, py = y * height / 64 + height / 128;
                const uint8_t* g = &rgba[((size_t)py * width + px) * 4];
                const uint8_t* e = &ref[((size_t)y * 64 + x) * 4];
                // Differences of up to 2 are accepted as rounding. The counter rises just for
                // larger ones, since the && stops before it otherwise, and the first five are
                // reported in detail; the rest show in the total checked after the loop, so a
                // wholly wrong frame does not flood the log.
                for (int k = 0; k < 3; ++k)
                    if (std::abs(g[k] - e[k]) > 2 && wrong++ < 5)
                        ADD_FAILURE() << what << ": pixel " << x << "," << y << " channel " << k << " is "
                                      << (int)g[k] << ", the reference " << (int)e[k];
            }
        EXPECT_EQ(wrong, 0) << what;
    };
    // The index into this array is the mode number sent to the script, and the text is what goes
    // into the skeleton file, so the order must match the script's numbering.
    const char* modes[] = {"normal", "additive", "multiply", "screen"};
    for (int angle : {0, 90})
    {
        // The premultiplied runs change the atlas flag and keep the same page image. That works
        // because the page is fully opaque: multiplying its colours by an alpha of 1 leaves them
        // as they are.
        for (int mode = 0; mode < 4; ++mode)
            for (bool pma : {false, true})
                check(
                    std::string(modes[mode]) + (pma ? " pma " : " straight ") + std::to_string(angle),
                    Sprite(std::string(", \"blend\": \"") + modes[mode] + "\"", "", pma ? "pma: true\n" : ""),
                    "", angle, mode, pma);
        // The clipping slot is listed before the square, since slots are handled in draw order.
        // Its polygon covers x -8 to 0 over the full height, the left half of the square, and its
        // end key names the square's slot as the last one clipped.
        const std::string clipped =
            "{\"bones\": [{\"name\": \"root\"}], \"slots\": [{\"name\": \"c\", \"bone\": \"root\", "
            "\"attachment\": \"c\"}, {\"name\": \"s\", \"bone\": \"root\", \"attachment\": \"sq\"}], "
            "\"skins\": [{\"name\": \"default\", \"attachments\": {\"s\": {\"sq\": {\"width\": 16, "
            "\"height\": 16}}, \"c\": {\"c\": {\"type\": \"clipping\", \"end\": \"s\", \"vertexCount\": 4, "
            "\"vertices\": [-8, -8, 0, -8, 0, 8, -8, 8]}}}}]}";
        check("clipped " + std::to_string(angle), Sprite(), clipped, angle, 0, false);
        // The third vertex, the top-right corner, has u 0.5 where a plain quad would have 1. The
        // page is therefore stretched unevenly across the two triangles, and a mesh drawn as an
        // ordinary region would not match the reference.
        const std::string mesh =
            "{\"bones\": [{\"name\": \"root\"}], \"slots\": [{\"name\": \"s\", \"bone\": \"root\", "
            "\"attachment\": \"sq\"}], \"skins\": [{\"name\": \"default\", \"attachments\": {\"s\": "
            "{\"sq\": {\"type\": \"mesh\", \"uvs\": [0, 1, 1, 1, 0.5, 0, 0, 0], \"triangles\": [0, 1, 2, "
            "2, 3, 0], \"hull\": 4, \"vertices\": [-8, -8, 8, -8, 8, 8, -8, 8]}}}}]}";
        check("mesh " + std::to_string(angle), Sprite(), mesh, angle, 0, false);
    }
}

// A clipping slot before the square keeps only its left half (the clipper runs on
// the square's triangles); a mesh over the same corners draws the region's picture.
TEST_F(SkeletonDrawGame, ClippedSlotsAndMeshes)
{
    // Closes the square's slot object and opens a second one, leaving its last brace to the text
    // Sprite appends. This is how the clipping slot ends up after the square in draw order.
    const std::string clipSlot = "}, {\"name\": \"c\", \"bone\": \"root\", \"attachment\": \"c\"";
    const std::string clipSkin =
        ", \"c\": {\"c\": {\"type\": \"clipping\", \"end\": \"s\", \"vertexCount\": 4, "
        "\"vertices\": [-8, -8, 0, -8, 0, 8, -8, 8]}}";
    // With a sprite and no events, the object is drawn by the instance draw path, so that path's
    // clipping and mesh handling are what gets tested here.
    const std::string draw = ".object Sk sprite=0\n.endobject\n";
    {
        // The clip slot after the square: clipping starts at its own slot, so the
        // square drawn before it shows whole.
        const std::string sprite = Sprite(clipSlot, clipSkin);
        ASSERT_TRUE(FirstFrame(sprite + draw + kRoom, &rgba, &width, &height));
        EXPECT_EQ(At(35, 28), kGreen);
    }
    {
        const std::string json =
            "{\"bones\": [{\"name\": \"root\"}], \"slots\": [{\"name\": \"c\", \"bone\": \"root\", "
            "\"attachment\": \"c\"}, {\"name\": \"s\", \"bone\": \"root\", \"attachment\": \"sq\"}], "
            "\"skins\": [{\"name\": \"default\", \"attachments\": {\"s\": {\"sq\": {\"width\": 16, "
            "\"height\": 16}}" +
            clipSkin + "}}]}";
        // Sprite has to run before the write below, because it writes its own sq.json; in the
        // opposite order the clipped skeleton would be overwritten and the right half would show.
        const std::string sprite = Sprite();
        WriteText(dir / "art" / "sq.json", json);
        ASSERT_TRUE(FirstFrame(sprite + draw + kRoom, &rgba, &width, &height));
        EXPECT_EQ(At(28, 28), kRed);
        EXPECT_EQ(At(28, 35), kBlue);
        // With x -8 to 0 kept, the square survives from room x 24 to 32, so x 35 falls on the
        // black room background. The mask drops the alpha byte that At sets.
        EXPECT_EQ(At(35, 28) & 0xFFFFFF, 0u) << "the right half is clipped away";
        EXPECT_EQ(At(35, 35) & 0xFFFFFF, 0u);
    }
    {
        // Skeleton space is y-up while texture v runs down, so the bottom corners (y -8) take v 1
        // and the top ones v 0. With u 0 on the left and 1 on the right, the two triangles
        // together show the page the same way round as the region does.
        const std::string mesh =
            "{\"bones\": [{\"name\": \"root\"}], \"slots\": [{\"name\": \"s\", \"bone\": \"root\", "
            "\"attachment\": \"sq\"}], \"skins\": [{\"name\": \"default\", \"attachments\": {\"s\": "
            "{\"sq\": {\"type\": \"mesh\", \"uvs\": [0, 1, 1, 1, 1, 0, 0, 0], \"triangles\": [0, 1, 2, "
            "2, 3, 0], \"hull\": 4, \"vertices\": [-8, -8, 8, -8, 8, 8, -8, 8]}}}}]}";
        const std::string sprite = Sprite();
        WriteText(dir / "art" / "sq.json", mesh);
        ASSERT_TRUE(FirstFrame(sprite + draw + kRoom, &rgba, &width, &height));
        EXPECT_EQ(At(28, 28), kRed);
        EXPECT_EQ(At(35, 28), kGreen);
        EXPECT_EQ(At(28, 35), kBlue);
        EXPECT_EQ(At(35, 35), kWhite);
    }
}

// draw_skeleton_time at half of a one-second animation that moves the root 30 to the
// right poses its middle: the square is drawn 15 further on, whatever the game speed.
TEST_F(SkeletonDrawGame, DrawSkeletonTimePosesTheFrameOfThatTime)
{
    using gamesrc::Call;
    using gamesrc::Do;
    using gamesrc::Num;
    using gamesrc::Str;
    // The root's x runs from 0 to 30 over one second with no curve given, so it is interpolated
    // linearly and stands at 15 at half a second.
    const std::string json = "{\"bones\": [{\"name\": \"root\"}], \"slots\": [{\"name\": \"s\", \"bone\": "
                             "\"root\", \"attachment\": \"sq\"}], "
                             "\"skins\": [{\"name\": \"default\", \"attachments\": {\"s\": {\"sq\": "
                             "{\"width\": 16, \"height\": 16}}}}], "
                             "\"animations\": {\"move\": {\"bones\": {\"root\": {\"translate\": [{\"time\": "
                             "0, \"x\": 0}, {\"time\": 1, "
                             "\"x\": 30}]}}}}}";
    const std::string sprite = Sprite();
    WriteText(dir / "art" / "sq.json", json);
    const std::string draw =
        Do(Call("draw_skeleton_time", {Num(0), Str("move"), Str(""), Num(0.5), Num(32), Num(32), Num(1),
                                       Num(1), Num(0), Num(0xFFFFFF), Num(1)}));
    const std::string src = sprite + ".code sk_draw\n" + draw +
                            "    exit.i\n.end\n.object Sk\n    .event draw 0 sk_draw\n.endobject\n" + kRoom;
    ASSERT_TRUE(FirstFrame(src, &rgba, &width, &height));
    // Moved by 15 the square is centred on x 47 and spans 39 to 55, so 43 is in its left half and
    // 50 in its right. Position 30 lies inside the unmoved square (24 to 40) but outside the moved
    // one, so a pose left at time 0 would fail there.
    EXPECT_EQ(At(43, 28), kRed);
    EXPECT_EQ(At(50, 35), kWhite);
    EXPECT_EQ(At(30, 28) & 0xFFFFFF, 0u) << "not at the start";
}

// Drawn from a game: a custom attachment made from a bitmap sprite's frame at half
// width replaces the slot's region, and draw_skeleton_collision outlines the bounds.
TEST_F(SkeletonDrawGame, CustomAttachmentsAndTheBoundsOutline)
{
    using gamesrc::Call;
    using gamesrc::Do;
    using gamesrc::Num;
    using gamesrc::Str;
    {
        // The attachment is made from sprite 1, frame 0, with an x scale of 0.5. Creating it does
        // not show it: the second call puts it in slot s, whose region it replaces.
        const std::string create =
            Do(Call("skeleton_attachment_create",
                    {Str("mine"), Num(1), Num(0), Num(0), Num(0), Num(0.5), Num(1), Num(0)})) +
            Do(Call("skeleton_attachment_set", {Str("s"), Str("mine")}));
        // spr_b is declared after the skeleton, which makes it sprite 1, the index the create code
        // uses. It shows the same page image, so the quadrant colours still tell the halves apart.
        const std::string src = Sprite() + ".spriteasset \"spr_b\" \"" + (dir / "art" / "pg.png").string() +
                                "\"\n" + ".code sk_create\n" + create +
                                "    exit.i\n.end\n"
                                ".object Sk sprite=0\n    .event create 0 sk_create\n.endobject\n" +
                                kRoom;
        ASSERT_TRUE(FirstFrame(src, &rgba, &width, &height));
        // At half width the 16-pixel frame is 8 wide and spans x 28 to 36, with its colours
        // meeting at 32. Position 38 would still be covered by the original region, so an empty
        // pixel there shows that the region was replaced and the scale applied.
        EXPECT_EQ(At(29, 28), kRed);
        EXPECT_EQ(At(35, 28), kGreen);
        EXPECT_EQ(At(29, 35), kBlue);
        EXPECT_EQ(At(38, 28) & 0xFFFFFF, 0u) << "half as wide";
    }
    {
        // Adds a second slot holding a bounding box of the same size as the square, so its outline
        // runs along room 24 and 40. The draw event calls draw_skeleton_collision and nothing
        // else, which is why the middle at (32, 32) has to stay empty.
        const std::string slot = "}, {\"name\": \"hb\", \"bone\": \"root\", \"attachment\": \"hb\"";
        const std::string skin = ", \"hb\": {\"hb\": {\"type\": \"boundingbox\", \"vertexCount\": 4, "
                                 "\"vertices\": [-8, -8, 8, -8, 8, 8, -8, 8]}}";
        const std::string draw =
            Do(Call("draw_skeleton_collision",
                    {Num(0), Str(""), Num(0), Num(32), Num(32), Num(1), Num(1), Num(0), Num(0x00FF00)}));
        const std::string src = Sprite(slot, skin) + ".code sk_draw\n" + draw +
                                "    exit.i\n.end\n.object Sk\n    .event draw 0 sk_draw\n.endobject\n" +
                                kRoom;
        ASSERT_TRUE(FirstFrame(src, &rgba, &width, &height));
        EXPECT_EQ(At(24, 32), kGreen) << "the left edge";
        EXPECT_EQ(At(32, 24), kGreen) << "the top edge";
        EXPECT_EQ(At(32, 32) & 0xFFFFFF, 0u) << "only the outline";
    }
    {
        // draw_skeleton_instance copies the instance's state, its custom attachment
        // included, and draws the copy elsewhere.
        const std::string create =
            Do(Call("skeleton_attachment_create",
                    {Str("mine"), Num(1), Num(0), Num(0), Num(0), Num(0.5), Num(1), Num(0)})) +
            Do(Call("skeleton_attachment_set", {Str("s"), Str("mine")}));
        // Names the source by its instance id, 100001, and places the copy at x 100, far enough
        // from the original at 32 that the two pictures cannot overlap.
        const std::string draw =
            Do(Call("draw_skeleton_instance", {Num(100001), Str(""), Str(""), Num(0), Num(100), Num(32),
                                               Num(1), Num(1), Num(0), Num(0xFFFFFF), Num(1)}));
        const std::string src =
            Sprite() + ".spriteasset \"spr_b\" \"" + (dir / "art" / "pg.png").string() + "\"\n" +
            ".code sk_create\n" + create + "    exit.i\n.end\n.code other_draw\n" + draw +
            "    exit.i\n.end\n.object Sk sprite=0\n    .event create 0 sk_create\n.endobject\n"
            ".object Other\n    .event draw 0 other_draw\n.endobject\n"
            ".rooms 0\n.room R width=640 height=480\n    .instance Sk 32 32 100001\n"
            "    .instance Other 0 0 100002\n.endroom\n";
        ASSERT_TRUE(FirstFrame(src, &rgba, &width, &height));
        // The copy's half-width attachment spans 96 to 104 with the colours meeting at 100, so 97
        // is red and 103 green. At full width it would reach 108 and cover 106.
        EXPECT_EQ(At(97, 28), kRed);
        EXPECT_EQ(At(103, 28), kGreen);
        EXPECT_EQ(At(106, 28) & 0xFFFFFF, 0u) << "the copy keeps the half-width attachment";
    }
    {
        // skeleton_collision_draw_set: the instance draw path outlines its bounds too.
        const std::string slot = "}, {\"name\": \"hb\", \"bone\": \"root\", \"attachment\": \"hb\"";
        // This box reaches 12 from the origin, so its left edge lies at room x 20, clear of the
        // square that starts at 24. Outline and skeleton can then be checked at separate pixels.
        const std::string skin = ", \"hb\": {\"hb\": {\"type\": \"boundingbox\", \"vertexCount\": 4, "
                                 "\"vertices\": [-12, -12, 12, -12, 12, 12, -12, 12]}}";
        // The outline takes the current draw colour, so green is set here in the create event,
        // before the first frame is drawn.
        const std::string create =
            Do(Call("draw_set_colour", {Num(0x00FF00)})) + Do(Call("skeleton_collision_draw_set", {Num(1)}));
        const std::string src = Sprite(slot, skin) + ".code sk_create\n" + create +
                                "    exit.i\n.end\n"
                                ".object Sk sprite=0\n    .event create 0 sk_create\n.endobject\n" +
                                kRoom;
        ASSERT_TRUE(FirstFrame(src, &rgba, &width, &height));
        EXPECT_EQ(At(20, 32), kGreen) << "the outline";
        EXPECT_EQ(At(28, 28), kRed) << "and the skeleton";
    }
}

// Collision through a bounding-box slot (a 16x16 square about the origin), turned by
// the instance angle: points, lines, rectangles and ellipses from a game, with the
// hits worked out by hand from the square and the diamond it turns into at 45.
TEST_F(SkeletonDrawGame, CollisionFollowsTheTurnedBoundingBoxes)
{
    using gamesrc::Call;
    using gamesrc::Num;
    const std::string slot = "}, {\"name\": \"hb\", \"bone\": \"root\", \"attachment\": \"hb\"";
    const std::string skin = ", \"hb\": {\"hb\": {\"type\": \"boundingbox\", \"vertexCount\": 4, "
                             "\"vertices\": [-8, -8, 8, -8, 8, 8, -8, 8]}}";
    // One query per game run. At 45 degrees the square's half-diagonal is 8 * 1.414 = 11.31, so
    // the diamond reaches x 43.31 on the centre line and holds points whose x and y distances from
    // (32, 32) add up to less than 11.31: (42, 32) has 10 and hits, (39, 39) has 14 and misses.
    // The first ellipse reaches left to 36, inside the edge at 40; the second stops at 41.
    struct Case
    {
        int angle;
        const char* call;
        std::vector<double> args;
        bool hit;
    } cases[] = {
        {0, "collision_point", {32, 32}, true},
        {0, "collision_point", {39.5, 32}, true},
        {0, "collision_point", {40, 32}, false}, // on the edge: outside
        {0, "collision_point", {41, 32}, false},
        {45, "collision_point", {42, 32}, true},  // the diamond reaches 43.3
        {45, "collision_point", {39, 39}, false}, // inside the square, outside the diamond
        {0, "collision_line", {20, 0, 20, 60}, false},
        {0, "collision_line", {28, 0, 28, 60}, true},
        {0, "collision_rectangle", {38, 38, 50, 50}, true},
        {0, "collision_rectangle", {41, 41, 50, 50}, false},
        {0, "collision_ellipse", {36, 20, 60, 44}, true},
        {0, "collision_ellipse", {41, 20, 60, 44}, false},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> args;
        for (double v : c.args)
            args.push_back(Num(v));
        for (const char* extra :
             {"    push.i 0\n    conv.i.v\n", "    push.i 1\n    conv.i.v\n", "    push.i 0\n    conv.i.v\n"})
            args.push_back(extra); // the object (Sk is object 0), precise, notme
        // The numbers come first, then the object, precise and notme arguments in that order, as
        // the collision functions take them. The result is logged as text, so one search of the
        // log decides the case.
        const std::string probe =
            Call("show_debug_message", {gamesrc::Str("hit {0}"), Call(c.call, args)}) + "    popnull.v\n";
        // Also logs the instance's own bounding box, which has to follow the turned skeleton.
        // Upright its left side is 32 - 8 = 24; at 45 degrees it is 32 - 11.31 = 20.69, and floor
        // makes that 20, so the text compares exactly.
        const std::string left =
            Call("show_debug_message",
                 {gamesrc::Str("left {0}"), Call("floor", {"    push.v self.bbox_left\n"})}) +
            "    popnull.v\n";
        std::string sprite = Sprite(slot, skin);
        // Inserts a collision setting into the asset line that Sprite returned; 6 is the length of
        // the text being replaced.
        sprite.replace(sprite.find("kind=2"), 6, "kind=2 collision=3");
        // The room lists Sk before Probe, and the turned cases rely on Sk's create event having
        // set image_angle by the time Probe asks: unturned, the square ends at 40 and the point at
        // 42 would miss.
        const std::string src =
            sprite + ".code sk_create\n    push.i " + std::to_string(c.angle) +
            "\n    conv.i.v\n    pop.v.v self.image_angle\n" + left +
            "    exit.i\n.end\n.code probe_create\n" + probe +
            "    exit.i\n.end\n.object Sk sprite=0\n    .event create 0 sk_create\n.endobject\n"
            ".object Probe\n    .event create 0 probe_create\n.endobject\n"
            ".rooms 0\n.room R width=640 height=480\n    .instance Sk 32 32 100001\n    .instance Probe 0 0 "
            "100002\n"
            ".endroom\n";
        lines.clear();
        ASSERT_EQ(Run("-game \"" + Write(src) + "\"", 1), 0);
        // A hit returns a reference to the Sk instance and a miss returns noone, which is -4.
        // Checking the id shows that the hit came from Sk.
        const std::string want = c.hit ? "hit ref instance 100001" : "hit ref instance -4";
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << c.call << " " << c.angle;
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.angle ? "left 20" : "left 24"), lines.end())
            << c.angle;
    }
}

// ---------------------------------------------------------------- the builtins from a game

namespace
{
const std::string kFixtures = RUNNER_SOURCE_DIR "/tests/Spine/fixtures/";

// Compares logged text and reads no pixels. Play wraps a piece of create code in a one-instance
// game and hands it to PlayGame, which writes the assets, runs the game and returns the lines of
// interest; the unfiltered log stays in lines for tests that look for error messages.
class SkeletonBuiltinsGame : public testgame::HostGame
{
  protected:
    // The hero skeleton (walk: 1 s with "step" at 0.25 and 0.75; jump: "land" at
    // 0.6) as sprite 0 of a 30 fps room; the hero's create event runs code.
    std::vector<std::string> Play(const std::string& code)
    {
        // image_speed is set to 0 before the test's code, so the animation stays at the position
        // that code gives it.
        return PlayGame(
            ".code hero_create\n    push.i 0\n    conv.i.v\n    pop.v.v self.image_speed\n" + code +
            "    exit.i\n.end\n.object Hero sprite=0\n    .event create 0 hero_create\n.endobject\n"
            ".rooms 0\n.room R width=64 height=64 speed=30\n    .instance Hero 32 32 100001\n.endroom\n");
    }
    // The same assets (sprite 0 the hero, 1 a bitmap, 2 the hero read a second
    // time) under the game's own objects and rooms; the "= " lines it printed.
    std::vector<std::string> PlayGame(const std::string& game)
    {
        const std::filesystem::path art = dir / "art";
        std::filesystem::create_directories(art);
        // overwrite_existing lets the copy succeed when the target is already there; without it
        // copy_file throws.
        for (const char* f : {"hero.json", "hero.atlas"})
            std::filesystem::copy_file(kFixtures + f, art / f,
                                       std::filesystem::copy_options::overwrite_existing);
        // The asset line lists two page images, so two are written. Their content does not matter
        // to these tests, which look at text.
        WriteQuadrantPng((art / "hero.png").string());
        WriteQuadrantPng((art / "hero2.png").string());
        // Starts after the sprite's name, so the same tail serves sprites 0 and 2. Loading the
        // files twice gives two separate skeletons with equal content, which the skin test needs
        // to show that a skin made for one is refused by the other.
        const std::string hero = "\"" + (art / "hero.png").string() + "\" \"" + (art / "hero2.png").string() +
                                 "\" kind=2 skeleton=" + (art / "hero.json").string() +
                                 " atlas=" + (art / "hero.atlas").string() + " speed=30\n";
        const std::string src = ".spriteasset \"spr_hero\" " + hero + ".spriteasset \"spr_b\" \"" +
                                (art / "hero.png").string() + "\"\n.spriteasset \"spr_hero_again\" " + hero +
                                game;
        // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a
        // value. After a failed run the lines gathered so far are still returned.
        EXPECT_EQ(Run("-game \"" + Write(src) + "\"", 1), 0);
        std::vector<std::string> out;
        // Keeps what Say printed and the engine's own "Skin ..." refusal, in the order they were
        // logged, and drops the rest of the output.
        for (const std::string& l : lines)
            if (l.rfind("= ", 0) == 0 || l.rfind("Skin ", 0) == 0) out.push_back(l);
        return out;
    }
};

// Here value is assembly text that leaves one value on the stack, not the value itself. The call
// therefore runs at this point of the script, so Say can wrap a builtin that changes state and
// print its result in one go. popnull drops the result of show_debug_message and keeps the stack
// level.
std::string Say(const std::string& label, const std::string& value)
{
    using gamesrc::Call;
    using gamesrc::Str;
    return Call("show_debug_message", {Str("= " + label + " {0}"), value}) + "    popnull.v\n";
}
} // namespace

// The instance, sprite and switch builtins with the edge cases that matter: frame
// positions, wrapped positions, event frames, skins built at run time, slot colours,
// clearing an attachment, the list fills and the not-a-skeleton refusal.
TEST_F(SkeletonBuiltinsGame, TheBuiltinsActOnTheInstancesSkeleton)
{
    using gamesrc::Call;
    using gamesrc::Do;
    using gamesrc::Num;
    using gamesrc::Str;
    // An argument fragment: it pushes the list handle from the global when the script runs, after
    // the Set below has created the list.
    const std::string list = "    push.v global.l\n";
    // One long script on a single instance, so the steps depend on those before them: positions
    // are set before they are read, the skin names are put in an array before a skin is made from
    // it, and the hip's x is read as 10, replaced by 14 and read again. Inserting a step can
    // change the later lines as well as adding its own.
    const std::string code =
        gamesrc::Set("l", Call("ds_list_create")) + Say("anim", Call("skeleton_animation_get")) +
        Say("duration", Call("skeleton_animation_get_duration", {Str("walk")})) +
        Say("frames", Call("skeleton_animation_get_frames", {Str("walk")})) +
        Say("unknown", Call("skeleton_animation_get_duration", {Str("nope")})) +
        Do(Call("skeleton_animation_set_frame", {Num(0), Num(29)})) +
        Say("pos29", Call("skeleton_animation_get_position", {Num(0)})) +
        Do(Call("skeleton_animation_set_position", {Num(0), Num(-0.25)})) +
        Say("frame-0.25", Call("skeleton_animation_get_frame", {Num(0)})) +
        Do(Call("skeleton_animation_set_position", {Num(0), Num(1.0)})) +
        Say("frame1.0", Call("skeleton_animation_get_frame", {Num(0)})) +
        Say("looping", Call("skeleton_animation_is_looping", {Num(0)})) +
        Say("steps", Call("skeleton_animation_get_event_frames", {Str("walk"), Str("step")})) +
        Say("land", Call("skeleton_animation_get_event_frames", {Str("jump"), Str("land")})) +
        Say("noevent", Call("skeleton_animation_get_event_frames", {Str("walk"), Str("nope")})) +
        Say("setext", Call("skeleton_animation_set_ext", {Str("jump"), Num(1)})) +
        Say("track1", Call("skeleton_animation_get_ext", {Num(1)})) +
        Say("clear", Call("skeleton_animation_clear", {Num(1)})) +
        Say("track1cleared", Call("skeleton_animation_get_ext", {Num(1)})) +
        Say("white", Call("skeleton_slot_colour_get", {Str("arm")})) +
        Say("noslot", Call("skeleton_slot_colour_get", {Str("nope")})) +
        Do(Call("skeleton_slot_colour_set", {Str("arm"), Num(0x0000FF), Num(0.5)})) +
        Say("red", Call("skeleton_slot_colour_get", {Str("arm")})) +
        Say("alpha", Call("skeleton_slot_alpha_get", {Str("arm")})) + Say("skin", Call("skeleton_skin_get")) +
        Say("setfancy", Call("skeleton_skin_set", {Str("fancy")})) + Say("skin", Call("skeleton_skin_get")) +
        gamesrc::Set("names", Call("array_create", {Num(1), Str("default")})) +
        gamesrc::Set("made", Call("skeleton_skin_create", {Str("made"), "    push.v global.names\n"})) +
        Say("setmade", Call("skeleton_skin_set", {"    push.v global.made\n"})) +
        Say("skin", Call("skeleton_skin_get")) + Say("att", Call("skeleton_attachment_get", {Str("body")})) +
        Say("clearatt", Call("skeleton_attachment_set", {Str("body"), Num(-1)})) +
        Say("att", Call("skeleton_attachment_get", {Str("body")})) +
        Say("sprite", Call("skeleton_attachment_set", {Str("hat"), Num(1)})) +
        Say("sprite", Call("skeleton_attachment_set", {Str("hat"), Num(1)})) +
        Say("hat", Call("skeleton_attachment_get", {Str("hat")})) +
        Say("exists", Call("skeleton_attachment_exists", {Str("spr_b")})) +
        Say("create-1", Call("skeleton_attachment_create",
                             {Str("c"), Num(1), Num(-1), Num(0), Num(0), Num(1), Num(1), Num(0)})) +
        Say("bounds", Call("skeleton_get_num_bounds")) +
        Say("modes", Call("draw_get_enable_skeleton_blendmodes")) +
        Say("override", Call("draw_get_enable_skeleton_blend_override")) +
        Say("list", Call("skeleton_animation_list", {Num(0), list})) +
        Say("listed", Call("ds_list_size", {list})) +
        Say("slot", Call("skeleton_find_slot", {Num(-1000), Num(-1000), list})) +
        Say("listed", Call("ds_list_size", {list})) +
        Say("slotdata", Call("skeleton_slot_data", {Num(0), list})) +
        Say("listed", Call("ds_list_size", {list})) + gamesrc::Set("m", Call("ds_map_create")) +
        Say("bonedata", Call("skeleton_bone_data_get", {Str("hip"), "    push.v global.m\n"})) +
        Say("hip", Call("ds_map_find_value", {"    push.v global.m\n", Str("x")})) +
        Say("parent", Call("ds_map_find_value", {"    push.v global.m\n", Str("parent")})) +
        Say("nobone", Call("skeleton_bone_data_get", {Str("nope"), "    push.v global.m\n"})) +
        Do(Call("ds_map_replace", {"    push.v global.m\n", Str("x"), Num(14)})) +
        Say("boneset", Call("skeleton_bone_data_set", {Str("hip"), "    push.v global.m\n"})) +
        Do(Call("skeleton_bone_data_get", {Str("hip"), "    push.v global.m\n"})) +
        Say("hip", Call("ds_map_find_value", {"    push.v global.m\n", Str("x")})) +
        Say("state", Call("skeleton_bone_state_get", {Str("root"), "    push.v global.m\n"})) +
        Say("worldX", Call("ds_map_find_value", {"    push.v global.m\n", Str("worldX")})) +
        Say("mix", Call("skeleton_animation_mix", {Str("walk"), Str("jump"), Num(0.25)})) +
        Say("bounds0", Call("skeleton_get_bounds", {Num(0)})) +
        Say("bounds9", Call("skeleton_get_bounds", {Num(9)})) +
        Say("slotinst", Call("skeleton_slot_data_instance", {list})) +
        Do(Call("draw_enable_skeleton_blendmodes", {Num(1)})) +
        Say("modes", Call("draw_get_enable_skeleton_blendmodes")) +
        Do(Call("draw_enable_skeleton_blendmodes", {Num(0)}));
    // Frame 29 of 30 is position 29 / 30, printed as 0.97. Position -0.25 wraps to 0.75, which is
    // frame 22.5 and truncates to 22, and 1.0 wraps to frame 0. Events at 0.25, 0.75 and 0.6
    // seconds become 15, 45 and 36 at 60 steps a second. Colours print as unsigned 32-bit numbers:
    // 4278190335 is 0xFF0000FF, so setting alpha 0.5 leaves the top byte at FF and shows up in
    // skeleton_slot_alpha_get.
    const std::vector<std::string> got = Play(code);
    // Before the first frame the game speed is the game's 60; the sprite's own 30
    // times its animation length (positions). Event frames are at the game speed.
    const std::vector<std::string> expect = {
        "= anim walk",
        "= duration 1",
        "= frames 60",
        "= unknown 0",
        "= pos29 0.97",
        "= frame-0.25 22",
        "= frame1.0 0",
        "= looping 1",
        "= steps [ 15,45 ]",
        "= land [ 36 ]",
        "= noevent [ -1 ]",
        "= setext 1",
        "= track1 jump",
        "= clear 0",
        "= track1cleared ",
        "= white 4294967295",
        "= noslot -1",
        "= red 4278190335",
        "= alpha 0.50",
        "= skin default",
        "= setfancy 1",
        "= skin fancy",
        "= setmade -1",
        "= skin made",
        "= att body",
        "= clearatt 1",
        "= att ",
        "= sprite 1",
        "= sprite 1",
        "= hat spr_b",
        "= exists 1",
        "= create-1 -1",
        "= bounds 1",
        "= modes 0",
        "= override 1",
        "= list -1",
        "= listed 3",
        "= slot [  ]",
        "= listed 0", // the slots at a point replace what the list held: none there
        "= slotdata 1",
        "= listed 5",
        "= bonedata 1",
        "= hip 10",
        "= parent root",
        "= nobone 0",
        "= boneset 1",
        "= hip 14",
        "= state 1",
        "= worldX 32", // the root sits at the instance
        "= mix 1",
        "= bounds0 [ 4,\"hitbox\",27.21,49.19,72.32,32.77,56.79,-25.19,11.68,-8.77 ]",
        "= bounds9 [ 0,\"\" ]",
        "= slotinst 1",
        "= modes 1",
    };
    EXPECT_EQ(got, expect);
}

namespace
{
// Runs body as the instance with that id (a with block; label names the block).
std::string As(int id, const std::string& label, const std::string& body)
{
    // pushenv and popenv form a loop over the matching instances, jumping between two labels built
    // from label. That name must be unique within a code entry, which is why two blocks on the
    // same instance are called b1 and b2.
    return "    push.i " + std::to_string(id) + "\n    pushenv " + label + "_end\n" + label + ":\n" + body +
           label + "_end:\n    popenv " + label + "\n";
}

// Wraps code as a complete code entry with the animation stopped first, for objects that need
// their own create event; the entry must then be named in the object's event line.
std::string Create(const std::string& name, const std::string& code)
{
    return ".code " + name + "\n    push.i 0\n    conv.i.v\n    pop.v.v self.image_speed\n" + code +
           "    exit.i\n.end\n";
}
} // namespace

// A skin built at run time is one object shared by the instances that show it: it
// outlives the script's reference while any of them does (destroyed or switched
// away, each lets go), and is collected after the last. An instance of another
// skeleton refuses it.
TEST_F(SkeletonBuiltinsGame, ASkinObjectLivesWhileAnInstanceShowsIt)
{
    using gamesrc::Call;
    using gamesrc::Do;
    using gamesrc::Get;
    using gamesrc::Num;
    using gamesrc::Str;
    // The hook is global to the process. It is swapped for one that adds test_collect and put back
    // as soon as the game has run, before the comparison, so later tests get the builtins they
    // expect.
    auto* saved = g_RunnerEmbedderBuiltins;
    g_RunnerEmbedderBuiltins = testgame::AddCollectBuiltin;
    // Asks through a weak reference, which does not itself keep the skin alive. The fragment is
    // pasted in after each collection, so the log shows at which step the skin went away.
    const std::string alive = Say("alive", Call("weak_ref_alive", {Get("w")}));
    // The room order A, B, C, Ctl carries the test. A makes the skin for sprite 0's skeleton, B
    // shares it, C uses sprite 2 and is refused, and Ctl comes last. Ctl must take the weak
    // reference before it clears the globals, as afterwards the script has no way to reach the
    // skin.
    const std::string game =
        Create("a_create",
               gamesrc::Set("names", Call("array_create", {Num(1), Str("fancy")})) +
                   gamesrc::Set("made", Call("skeleton_skin_create", {Str("made"), Get("names")})) +
                   Say("a", Call("skeleton_skin_set", {Get("made")}))) +
        Create("b_create", Say("b", Call("skeleton_skin_set", {Get("made")}))) +
        Create("c_create",
               Say("c", Call("skeleton_skin_set", {Get("made")})) + Say("cskin", Call("skeleton_skin_get"))) +
        ".code ctl_create\n" + gamesrc::Set("w", Call("weak_ref_create", {Get("made")})) +
        gamesrc::Set("made", Num(0)) + gamesrc::Set("names", Num(0)) + Do(Call("test_collect")) + alive +
        Do(Call("instance_destroy", {Num(100001)})) + Do(Call("test_collect")) + alive +
        As(100002, "b1", Say("bskin", Call("skeleton_skin_get"))) +
        As(100002, "b2", Do(Call("skeleton_skin_set", {Str("default")}))) + Do(Call("test_collect")) + alive +
        "    exit.i\n.end\n"
        // The destroyed instance leaves its room at the end of the step.
        ".code ctl_draw\n" +
        Do(Call("test_collect")) + alive +
        "    exit.i\n.end\n"
        ".object A sprite=0\n    .event create 0 a_create\n.endobject\n"
        ".object B sprite=0\n    .event create 0 b_create\n.endobject\n"
        ".object C sprite=2\n    .event create 0 c_create\n.endobject\n"
        ".object Ctl\n    .event create 0 ctl_create\n    .event draw 0 ctl_draw\n.endobject\n"
        ".rooms 0\n.room R width=64 height=64 speed=30\n    .instance A 32 32 100001\n"
        "    .instance B 32 32 100002\n    .instance C 32 32 100003\n    .instance Ctl 0 0 "
        "100004\n.endroom\n";
    const std::vector<std::string> got = PlayGame(game);
    g_RunnerEmbedderBuiltins = saved;
    // The skin stays alive after the script lets go (A and B show it), after A is destroyed (B
    // shows it, and A is still in the room), and after B switches to the default skin (A is still
    // in the room). By the draw event A has gone, so that collection frees it and the last line is
    // 0. C's refusal leaves it on its default skin.
    const std::vector<std::string> expect = {
        "= a -1",    "= b -1",          "Skin made was made for another skeleton",
        "= c -1",    "= cskin default", "= alive 1",
        "= alive 1", "= bskin made",    "= alive 1",
        "= alive 0",
    };
    EXPECT_EQ(got, expect);
}

// The attachment, bone, bounds and list builtins the first game leaves out: a custom
// attachment made twice raises the error, replacing keeps the slots that showed it,
// destroying clears them; a bone turned by its state keeps its world position; the
// sprite lists fill with every name.
TEST_F(SkeletonBuiltinsGame, AttachmentsBonesAndListsFromAGame)
{
    using gamesrc::Call;
    using gamesrc::Do;
    using gamesrc::Get;
    using gamesrc::Num;
    using gamesrc::Str;
    // Builds one call for the create and replace variants, which share the first eight arguments:
    // the name, sprite 1, frame 0, zero offsets, a scale of 2 on both axes and no rotation. The
    // colour variants take a colour and an alpha after these.
    auto create = [](const char* name, const char* which, bool colour)
    {
        std::vector<std::string> args = {Str(name), Num(1), Num(0), Num(0), Num(0), Num(2), Num(2), Num(0)};
        if (colour) args.insert(args.end(), {Num(0x0000FF), Num(0.5)});
        return Call(which, args);
    };
    const std::string m = Get("m"), l = Get("l");
    // The steps build on each other: slot hat must show c before c is replaced and then destroyed.
    // The map is cleared before the angle is added so that skeleton_bone_state_set receives that
    // one key, and the arm's position has to stay as it was. The list is cleared between fills so
    // that each n counts one fill.
    const std::string code =
        gamesrc::Set("m", Call("ds_map_create")) + gamesrc::Set("l", Call("ds_list_create")) +
        Say("create", create("c", "skeleton_attachment_create", false)) +
        Say("colour", create("d", "skeleton_attachment_create_colour", true)) +
        Say("set", Call("skeleton_attachment_set", {Str("hat"), Str("c")})) +
        gamesrc::CatchEach({create("c", "skeleton_attachment_create", false)}) +
        Say("replace", create("c", "skeleton_attachment_replace", false)) +
        Say("hat", Call("skeleton_attachment_get", {Str("hat")})) +
        Say("added", create("e", "skeleton_attachment_replace_colour", true)) +
        Say("exists", Call("skeleton_attachment_exists", {Str("e")})) +
        Do(Call("skeleton_attachment_destroy", {Str("c")})) +
        Say("hat", Call("skeleton_attachment_get", {Str("hat")})) +
        Say("exists", Call("skeleton_attachment_exists", {Str("c")})) +
        Do(Call("skeleton_attachment_destroy", {Str("nope")})) + Say("minmax", Call("skeleton_get_minmax")) +
        Do(Call("skeleton_bone_state_get", {Str("arm"), m})) +
        Say("worldX", Call("ds_map_find_value", {m, Str("worldX")})) +
        Say("worldY", Call("ds_map_find_value", {m, Str("worldY")})) + Do(Call("ds_map_clear", {m})) +
        Do(Call("ds_map_add", {m, Str("angle"), Num(45)})) +
        Say("stateset", Call("skeleton_bone_state_set", {Str("arm"), m})) +
        Do(Call("skeleton_bone_state_get", {Str("arm"), m})) +
        Say("angle", Call("ds_map_find_value", {m, Str("angle")})) +
        Say("worldX", Call("ds_map_find_value", {m, Str("worldX")})) +
        Say("worldY", Call("ds_map_find_value", {m, Str("worldY")})) +
        Do(Call("skeleton_slot_color_set", {Str("arm"), Num(0x00FF00), Num(1)})) +
        Say("green", Call("skeleton_slot_color_get", {Str("arm")})) +
        Say("setext", Call("skeleton_animation_set_ext", {Str("jump"), Num(1), Num(0)})) +
        Say("finished", Call("skeleton_animation_is_finished", {Num(1)})) +
        Say("skins", Call("skeleton_skin_list", {Num(0), l})) + Say("n", Call("ds_list_size", {l})) +
        Do(Call("ds_list_clear", {l})) + Say("bones", Call("skeleton_bone_list", {Num(0), l})) +
        Say("n", Call("ds_list_size", {l})) + Say("first", Call("ds_list_find_value", {l, Num(3)})) +
        Do(Call("ds_list_clear", {l})) + Say("slots", Call("skeleton_slot_list", {Num(0), l})) +
        Say("n", Call("ds_list_size", {l})) + Say("last", Call("ds_list_find_value", {l, Num(4)}));
    const std::vector<std::string> got = Play(code);
    // The label "first" prints list entry 3, the last of the four bones, and "last" prints entry
    // 4, the last of the five slots. 4278255360 is 0xFF00FF00, opaque green.
    const std::vector<std::string> expect = {
        "= create 1",
        "= colour 1",
        "= set 1",
        "= replace 1",
        "= hat c",   // the slot shows the replacement
        "= added 1", // replacing a name that is not there adds it
        "= exists 1",
        "= hat ",
        "= exists 0",
        "= minmax [ 11.68,-25.19,72.32,49.19 ]", // the hitbox's extremes, the instance at the origin
        "= worldX 70.19",
        "= worldY 1.74",
        "= stateset 1",
        "= angle 45",
        "= worldX 70.19", // turned in place
        "= worldY 1.74",
        "= green 4278255360",
        "= setext 1",
        "= finished 0",
        "= skins -1",
        "= n 2",
        "= bones -1",
        "= n 4",
        "= first hand",
        "= slots -1",
        "= n 5",
        "= last hat",
    };
    EXPECT_EQ(got, expect);
    // Creating c a second time raises an error, which CatchEach catches so that the script can go
    // on to the replacement. Exactly one caught message is expected, so an error from a different
    // step would fail here too.
    EXPECT_EQ(gamesrc::CaughtMessages(lines),
              std::vector<std::string>{"Custom attachment with name 'c' already exists"});
    // Destroying an unknown name logs a message and raises nothing: the minmax line and those
    // after it are still printed.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "skeleton_attachment_destroy: Attempted to destroy non-existant attachment 'nope'"),
              lines.end());
}

// Every instance builtin called with a struct as self raises the instance-context
// message (and reaches no skeleton).
TEST_F(SkeletonBuiltinsGame, InstanceBuiltinsFromAStructRaiseTheContextMessage)
{
    using gamesrc::Call;
    using gamesrc::Num;
    // Names with the number of arguments to pass. Both spellings of colour appear, since the
    // message has to carry the name that the script called.
    const std::pair<const char*, int> builtins[] = {
        {"skeleton_animation_set", 1},
        {"skeleton_animation_get", 0},
        {"skeleton_animation_mix", 3},
        {"skeleton_animation_set_ext", 2},
        {"skeleton_animation_get_ext", 1},
        {"skeleton_animation_get_duration", 1},
        {"skeleton_animation_get_frames", 1},
        {"skeleton_animation_clear", 1},
        {"skeleton_skin_set", 2},
        {"skeleton_skin_get", 2},
        {"skeleton_skin_create", 2},
        {"skeleton_attachment_set", 2},
        {"skeleton_attachment_get", 2},
        {"skeleton_attachment_create", 8},
        {"skeleton_attachment_create_colour", 10},
        {"skeleton_attachment_replace_color", 10},
        {"skeleton_attachment_destroy", 1},
        {"skeleton_attachment_exists", 1},
        {"skeleton_collision_draw_set", 1},
        {"skeleton_bone_data_get", 2},
        {"skeleton_bone_data_set", 2},
        {"skeleton_bone_state_get", 2},
        {"skeleton_bone_state_set", 2},
        {"skeleton_slot_data_instance", 1},
        {"skeleton_slot_colour_set", 3},
        {"skeleton_slot_color_get", 1},
        {"skeleton_slot_alpha_get", 1},
        {"skeleton_animation_get_frame", 1},
        {"skeleton_animation_set_frame", 2},
        {"skeleton_animation_is_looping", 1},
        {"skeleton_animation_is_finished", 1},
        {"skeleton_animation_get_position", 1},
        {"skeleton_animation_set_position", 2},
        {"skeleton_animation_get_event_frames", 2},
        {"skeleton_get_minmax", 0},
        {"skeleton_get_num_bounds", 0},
        {"skeleton_get_bounds", 1},
        {"skeleton_find_slot", 3},
    };
    std::vector<std::string> calls, expect;
    for (const auto& [name, argc] : builtins)
    {
        // Zeros are passed even where a name is expected. The context message must still be the
        // one raised, so the check on self has to come before the arguments are used.
        calls.push_back(Call(name, std::vector<std::string>(argc, Num(0))));
        expect.push_back(std::string(name) + "() must be called in an instance context");
    }
    // json_parse of an empty object gives a struct, and pushenv makes it self for the block. Each
    // call is caught on its own, so one raised error does not keep the rest from running. The
    // lines Play returns are not needed; the caught messages are read from the full log, and count
    // and order must match as well.
    Play(gamesrc::Set("st", Call("json_parse", {gamesrc::Str("{}")})) + gamesrc::Get("st") +
         "    pushenv struct st_end\nst_body:\n" + gamesrc::CatchEach(calls) +
         "st_end:\n    popenv st_body\n");
    EXPECT_EQ(gamesrc::CaughtMessages(lines), expect);
}

// A 4.1 sequence attachment draws the frame its keys pick: red (the page's top-left
// quadrant, frame 1) for the first tenth of a second, green (top-right, frame 2) in
// the next.
TEST_F(SkeletonDrawGame, ASequenceAttachmentDrawsTheFrameItsKeysPick)
{
    using gamesrc::Call;
    using gamesrc::Do;
    using gamesrc::Num;
    using gamesrc::Str;
    const std::filesystem::path art = dir / "art";
    // This test does not use Sprite, so it has to create the directory itself: writing a file does
    // not create its parent.
    std::filesystem::create_directories(art);
    WriteQuadrantPng((art / "pg.png").string());
    // The regions are named after the attachment q plus the frame number, q1 and q2, which is how
    // a sequence with a count of 2 finds its frames.
    WriteText(art / "seq.atlas", "pg.png\nsize: 16,16\nq1\n  xy: 0, 0\n  size: 8, 8\nq2\n  xy: 8, 0\n  size: 8, 8\n");
    // With a delay of 0.1 the first frame covers times 0 to 0.1 and the second 0.1 to 0.2, after
    // which the loop mode starts again. The times drawn, 0.05 and 0.15, sit in the middle of each
    // span, away from the switch.
    WriteText(art / "seq.json",
              "{\"skeleton\": {\"spine\": \"4.1.20\"}, \"bones\": [{\"name\": \"root\"}], \"slots\": [{\"name\": \"s\", "
              "\"bone\": \"root\", \"attachment\": \"q\"}], \"skins\": [{\"name\": \"default\", \"attachments\": {\"s\": "
              "{\"q\": {\"width\": 8, \"height\": 8, \"sequence\": {\"count\": 2}}}}}], \"animations\": {\"flip\": "
              "{\"attachments\": {\"default\": {\"s\": {\"q\": {\"sequence\": [{\"mode\": \"loop\", \"delay\": 0.1}, "
              "{\"time\": 1}]}}}}}}}");
    // Draws the same sprite at a given time and x, so both frames can be checked in a single game
    // run. The square is 8 wide and centred on the position given, so the first covers 96 to 104
    // and the two cannot touch.
    auto at = [](double time, double x) {
        return Do(Call("draw_skeleton_time", {Num(0), Str("flip"), Str(""), Num(time), Num(x), Num(100), Num(1), Num(1),
                                              Num(0), Num(0xFFFFFF), Num(1)}));
    };
    const std::string src = ".spriteasset \"spr_seq\" \"" + (art / "pg.png").string() +
                            "\" kind=2 skeleton=" + (art / "seq.json").string() +
                            " atlas=" + (art / "seq.atlas").string() + "\n.code sk_draw\n" + at(0.05, 100) +
                            at(0.15, 200) + "    exit.i\n.end\n.object Sk\n    .event draw 0 sk_draw\n.endobject\n" +
                            kRoom;
    ASSERT_TRUE(FirstFrame(src, &rgba, &width, &height));
    EXPECT_EQ(At(100, 100), kRed);
    EXPECT_EQ(At(200, 100), kGreen);
}
