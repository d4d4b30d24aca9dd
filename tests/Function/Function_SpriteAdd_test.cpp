// Sprites made at run time, end to end: games started through the runner's own
// start-up add sprites from PNG files in their bundle and from "data:" URIs,
// cut strips into frames, draw them, copy, merge and mask them, save frames and
// strips as PNG files in the save area, and load from a loopback HTTP server
// whose answers arrive as async event 60.
#include "Graphics/ImageCodecFiles.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/RegistryOrder.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>
#include <astcenc.h>
#include <json-c/json.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using gamesrc::Call;
using gamesrc::CatchEach;
using gamesrc::Do;
using gamesrc::Get;
using gamesrc::Num;
using gamesrc::Set;
using gamesrc::Str;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// An RGBA8 picture, pixel (x, y) as 0xAABBGGRR.
struct Picture
{
    // w and h give the size and px holds w * h pixels, top row first with no padding between rows.
    // Helpers that change one have to keep the other in step, since at() computes its index from
    // w.
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    // Row-major lookup with no range check, so x and y must lie inside the picture. In the 6 x 2
    // strip, at(4, 1) reads px[1 * 6 + 4], which is element 10.
    uint32_t at(int x, int y) const { return px[(size_t)y * w + x]; }
};

// Calls pixel(x, y) row by row from the top and appends each result, so the push order is the
// layout that at() reads. Swapping the two loops would transpose the picture.
template <class F> Picture Make(int w, int h, F pixel)
{
    Picture p{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.px.push_back(pixel(x, y));
    return p;
}

// Unpacks each pixel from its lowest byte upwards, which turns 0xAABBGGRR into the R, G, B, A byte
// order of an RGBA PNG row. Opaque red, 0xFF0000FF, becomes FF 00 00 FF.
Bytes EncodePNG(const Picture& p)
{
    Bytes rows;
    for (uint32_t c : p.px)
        for (int i = 0; i < 4; ++i)
            rows.push_back((uint8_t)(c >> (8 * i)));
    return CodecTest::WritePNGRows(p.w, p.h, {PNG_COLOR_TYPE_RGBA, 8}, rows, {}, {});
}

// The inverse of EncodePNG: decoded bytes are packed back with red lowest, so a picture that was
// written and read again compares equal by px. On a decode failure it returns false before px is
// touched, so callers assert the result before looking at pixels.
bool ReadPicture(const fs::path& path, Picture* out)
{
    std::vector<uint8_t> rgba;
    if (!GraphicsTest::DecodePNG(path.string(), &out->w, &out->h, &rgba)) return false;
    out->px.clear();
    // The alpha byte is widened to uint32_t before its shift because a uint8_t promotes to signed
    // int, where an alpha of 128 or more shifted by 24 would reach the sign bit. The other three
    // channels stay below bit 24.
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        out->px.push_back(rgba[i] | rgba[i + 1] << 8 | rgba[i + 2] << 16 | (uint32_t)rgba[i + 3] << 24);
    return true;
}

// The columns [x0, x0 + w) of p.
Picture Columns(const Picture& p, int x0, int w)
{
    // The new picture's column 0 is column x0 of p. Columns(kStrip, 3, 3) is therefore the second
    // frame, and x0 + w must not exceed p.w.
    return Make(w, p.h, [&](int x, int y) { return p.at(x0 + x, y); });
}

// Pictures side by side.
Picture Beside(const std::vector<Picture>& parts)
{
    // The height comes from the first part, so the list must not be empty and the parts need one
    // common height. The widths are added up before any pixel is placed because the row stride
    // depends on the total.
    Picture out{0, parts[0].h, {}};
    for (const Picture& p : parts)
        out.w += p.w;
    out.px.resize((size_t)out.w * out.h);
    int x0 = 0;
    for (const Picture& p : parts)
    {
        // Copies one part into the output starting at column x0. With four 3-wide parts the total
        // width is 12, so pixel (1, 1) of the third part, where x0 is 6, lands at index 1 * 12 + 6
        // + 1 = 19.
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x)
                out.px[(size_t)y * out.w + x0 + x] = p.at(x, y);
        x0 += p.w;
    }
    return out;
}

// A strip of two 3 x 2 frames: red ones, then green ones whose left column is clear.
const Picture kStrip = Make(6, 2,
                            [](int x, int y) -> uint32_t
                            {
                                // The lower row carries blue 40, giving 0xFF2800FF against
                                // 0xFF0000FF above it. That difference exposes swapped rows, and
                                // it lets the colour key test clear one row and keep the other.
                                if (x < 3) return 0xFF0000FFu | (uint32_t)(y * 40) << 16;
                                // Columns 4 and 5 get red 120 and 150, so they can be told apart
                                // and a mirrored or shifted frame fails. The clear column is zero
                                // in its colour bits as well, which lets tests compare whole
                                // pixels.
                                return x == 3 ? 0x00000000u : 0xFF00FF00u | (uint32_t)(x * 30);
                            });

// value is game source that yields a value, not the text to print. The printed line ends up in the
// game's output, where Said() can pick it out by prefix.
std::string Show(const std::string& value)
{
    return Do(Call("show_debug_message", {value}));
}

// Fixture for the tests that run a whole game. A test puts files in place with Bundle, builds a
// source with Game, runs it, then checks the printed lines through Said and the written pictures
// under Save.
class SpriteAddGame : public testgame::HostGame
{
  protected:
    // Writes a file into the games directory, where a game's sprite_add finds it under its plain
    // name. The stream is a temporary that closes at the end of the statement, so the bytes are on
    // disk before a game started afterwards looks for them.
    void Bundle(const std::string& name, const Bytes& bytes)
    {
        std::ofstream(dir / "games" / name, std::ios::binary)
            .write((const char*)bytes.data(), (std::streamsize)bytes.size());
    }
    // One room whose instance runs create once and draw every frame, on a black 16 x 16 window.
    std::string Game(const std::string& create, const std::string& draw = "", const std::string& async = "")
    {
        // Each snippet is pasted in front of an exit.i, so it may define labels and fall through
        // to the end. The source declares one sprite of its own at index 0, backed by the white 2
        // x 2 texture, which is why sprites added at run time start at index 1.
        return ".window 16 16\n.options bits=0 colour=0x000000\n"
               ".texture raw 2 2 0xFFFFFFFF 0xFFFFFFFF 0xFFFFFFFF 0xFFFFFFFF\n.tpage 0\n"
               ".spriteasset \"spr_archive\" 0\n"
               ".code create\n" +
               create + "    exit.i\n.end\n.code draw\n" + draw + "    exit.i\n.end\n.code async\n" + async +
               "    exit.i\n.end\n.object Painter\n    .event create 0 create\n    .event draw 0 draw\n"
               "    .event other 60 async\n.endobject\n.rooms 0\n.room Only width=16 height=16\n"
               "    .instance Painter 0 0 100001\n.endroom\n";
    }
    void RunFrames(const std::string& source, long long frames)
    {
        // Lines of an earlier run are dropped first, so that Said() reports this run alone. frames
        // is the limit handed to Run, and a non-zero exit code fails the test without stopping it.
        lines.clear();
        EXPECT_EQ(Run("-game \"" + Write(source) + "\"", frames), 0);
    }
    // The game's own lines (show_debug_message and the console), start-up's left out.
    std::vector<std::string> Said(const std::string& prefix = "= ")
    {
        // Keeps the lines that begin with the prefix and strips it, in printed order. Say writes
        // "= frames 2", for instance, and the caller gets "frames 2".
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
        return out;
    }
    // Where relative names given to sprite_save and sprite_save_strip end up, apart from the
    // bundle directory that Bundle fills.
    fs::path Save() const { return dir / "save"; }
};

// Builds the line inside the game with string(), so the value is formatted by the runner itself.
// The leading "= " is the default prefix of Said(). The label becomes part of the template, so
// braces in it would be read as placeholders.
std::string Say(const std::string& label, const std::string& value)
{
    return Show(Call("string", {Str("= " + label + " {0}"), value}));
}
} // namespace

// The number beside each name is its argument count, matching the calls made in the tests below.
// The list is an ordered one, so moving a registration fails here even if the builtin itself still
// works.
TEST(SpriteAddRegistry, TheRunTimeSpriteBuiltinsSitBetweenTheSettersAndTheSpeed)
{
    testgame::Game g(".rooms 0\n.room Only\n.endroom\n");
    // An assertion rather than an expectation: without a game that started, the registry check
    // below would report misleading failures.
    ASSERT_TRUE(g.ok()) << g.error();
    testgame::ExpectRegisteredInOrder({{"sprite_set_bbox", 5},
                                       {"sprite_set_alpha_from_sprite", 2},
                                       {"sprite_add", 6},
                                       {"sprite_add_ext", 5},
                                       {"sprite_replace", 7},
                                       {"sprite_create_from_surface", 9},
                                       {"sprite_add_from_surface", 8},
                                       {"sprite_duplicate", 1},
                                       {"sprite_assign", 2},
                                       {"sprite_merge", 2},
                                       {"sprite_delete", 1},
                                       {"sprite_save", 3},
                                       {"sprite_save_strip", 2}});
}

// One game covers loading, measuring, drawing and saving a two-frame strip. The results are
// checked three ways: printed lines, the dumped window picture, and the PNG files read back from
// the save area.
TEST_F(SpriteAddGame, AStripFromTheBundleBecomesFramesThatDrawAndSave)
{
    Bundle("strip.png", EncodePNG(kStrip));
    const std::string s = Get("s");
    // The arguments after the name are the frame count, the colour key switch, smoothing, and the
    // x and y origin. The first call turns keying off and sets the origin to (1, 1); the later
    // keyed one loads the same file into a separate sprite, leaving s unchanged.
    const std::string create =
        Set("s", Call("sprite_add", {Str("strip.png"), Num(2), Num(0), Num(0), Num(1), Num(1)})) +
        Say("handle", s) + Say("frames", Call("sprite_get_number", {s})) +
        Say("size",
            Call("string", {Str("{0}x{1}"), Call("sprite_get_width", {s}), Call("sprite_get_height", {s})})) +
        Say("bbox", Call("string", {Str("{0} {1} {2} {3}"), Call("sprite_get_bbox_left", {s}),
                                    Call("sprite_get_bbox_top", {s}), Call("sprite_get_bbox_right", {s}),
                                    Call("sprite_get_bbox_bottom", {s})})) +
        Do(Call("sprite_save", {s, Num(1), Str("frame1.png")})) +
        Do(Call("sprite_save_strip", {s, Str("strip.png")})) +
        // Keyed on the bottom-left pixel: frame 0's lower row goes clear, its upper row stays.
        Do(Call("sprite_save",
                {Call("sprite_add", {Str("strip.png"), Num(2), Num(1), Num(0), Num(0), Num(0)}), Num(0),
                 Str("keyed.png")}));
    // Frame 1 at (5, 5) with its origin (1, 1): its pixels cover (4, 4) to (6, 5);
    // the black window shows through the clear column (colours compared, the dump keeps alpha).
    const std::string draw = Do(Call("draw_sprite", {s, Num(1), Num(5), Num(5)}));
    // The dump directory is created before the run, and lies outside the save area so that dumped
    // frames do not mix with the game's own PNG files.
    const fs::path frames = dir / "frames";
    fs::create_directories(frames);
    // The options are filled in by hand instead of through RunFrames because this test needs
    // dumpFrames. One frame is enough: create runs first, then draw, and the picture of that frame
    // is compared below.
    HostOptions o;
    o.frames = 1;
    o.clock = "fake:16666";
    o.saveDir = Save().string();
    o.dumpFrames = frames.string();
    o.commandLine = "-game \"" + Write(Game(create, draw)) + "\"";
    ASSERT_EQ(HostDriver_Run(o), 0);
    // The 6-pixel strip divided by two frames gives a width of 3. The box spans both frames: frame
    // 1 alone would start at column 1, but frame 0 is opaque from column 0, hence "0 0 2 1" with
    // inclusive edges.
    EXPECT_EQ(Said(),
              (std::vector<std::string>{"handle ref sprite 1", "frames 2", "size 3x2", "bbox 0 0 2 1"}));

    Picture shot, frame, strip;
    ASSERT_TRUE(ReadPicture(frames / "frame-000000.png", &shot));
    // Frame 1 as it appears in the source strip, used for both the drawn and the saved comparison.
    const Picture green = Columns(kStrip, 3, 3);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
        {
            // A clear texel leaves the window's black, so it is expected as 0; an opaque one keeps
            // its colour. Alpha is masked off on both sides of the comparison.
            const uint32_t want = green.at(x, y) >> 24 ? green.at(x, y) & 0xFFFFFFu : 0u;
            EXPECT_EQ(shot.at(4 + x, 4 + y) & 0xFFFFFFu, want) << x << "," << y;
        }
    // The column just right of the sprite. It would show colour if the frame were drawn wider than
    // 3 pixels or placed one column too far right.
    EXPECT_EQ(shot.at(7, 4) & 0xFFFFFFu, 0u);
    ASSERT_TRUE(ReadPicture(Save() / "frame1.png", &frame));
    // Compares alpha too, unlike the window check, so the clear column must come back as zero
    // rather than as black.
    EXPECT_EQ(frame.px, green.px);
    Picture keyed;
    ASSERT_TRUE(ReadPicture(Save() / "keyed.png", &keyed));
    for (int x = 0; x < 3; ++x)
    {
        // The key colour is 0xFF2800FF from the bottom-left pixel. The upper row is 0xFF0000FF,
        // which differs in blue alone, so this also checks that keying does not swallow nearby
        // colours.
        EXPECT_EQ(keyed.at(x, 0), kStrip.at(x, 0)) << x;
        EXPECT_EQ(keyed.at(x, 1) >> 24, 0u) << x;
    }
    ASSERT_TRUE(ReadPicture(Save() / "strip.png", &strip));
    EXPECT_EQ(strip.w, 6);
    // px holds no shape of its own, so the width is checked separately above; 12 equal pixels
    // could otherwise belong to a picture of another size.
    EXPECT_EQ(strip.px, kStrip.px);
}

// The sprites here feed one another, so the order of the calls in the script decides what each
// saved strip should hold.
TEST_F(SpriteAddGame, CopiesMergesMasksAndSurfacesKeepTheirFrames)
{
    Bundle("strip.png", EncodePNG(kStrip));
    // A grey mask: alpha becomes at most its grey level.
    const Picture mask =
        Make(3, 2, [](int x, int y) { return 0xFF000000u | 0x010101u * (uint32_t)(x * 100 + y); });
    // The grey levels are x * 100 + y, so the six texels have six different levels. The one at (2,
    // 1) is 201, or 0xFFC9C9C9.
    Bundle("mask.png", EncodePNG(mask));
    const std::string a = Get("a"), d = Get("d"), b = Get("b"), f = Get("f"), m = Get("m");
    // Loads without colour key, smoothing or origin, so the frames hold the file's own pixels.
    const auto add = [](const char* name, int frames) {
        return Call("sprite_add", {Str(name), Num(frames), Num(0), Num(0), Num(0), Num(0)});
    };
    // The game's colours have blue in the high byte, so 0xFF0000 is blue and the surface's pixels
    // read back as 0xFFFF0000. The target is reset before the surface is used as a source.
    const std::string surface = Set("surf", Call("surface_create", {Num(3), Num(2)})) +
                                Do(Call("surface_set_target", {Get("surf")})) +
                                Do(Call("draw_clear_alpha", {Num(0xFF0000), Num(1)})) +
                                Do(Call("surface_reset_target"));
    // d starts as a copy of a and gains a's two frames again, giving 4. Assigning a over the
    // one-frame b gives 2, and merging b with itself gives 4, which checks that the source frames
    // survive being appended to their own list. Assigning b to itself must keep those 4. b's strip
    // is saved before the self-merge, so it still shows two frames.
    const std::string create =
        Set("a", add("strip.png", 2)) + Set("m", add("mask.png", 1)) +
        Set("d", Call("sprite_duplicate", {a})) + Do(Call("sprite_merge", {d, a})) +
        Say("merged", Call("sprite_get_number", {d})) + Set("b", add("mask.png", 1)) +
        Do(Call("sprite_assign", {b, a})) + Say("assigned", Call("sprite_get_number", {b})) +
        Do(Call("sprite_save_strip", {b, Str("assigned.png")})) + Do(Call("sprite_merge", {b, b})) +
        Say("selfmerged", Call("sprite_get_number", {b})) + Do(Call("sprite_assign", {b, b})) +
        Say("selfassigned", Call("sprite_get_number", {b})) +
        Do(Call("sprite_set_alpha_from_sprite", {d, m})) +
        Do(Call("sprite_save_strip", {d, Str("masked.png")})) + surface +
        Set("f", Call("sprite_create_from_surface",
                      {Get("surf"), Num(0), Num(0), Num(3), Num(2), Num(0), Num(0), Num(0), Num(0)})) +
        Do(Call("sprite_add_from_surface",
                {f, Get("surf"), Num(1), Num(0), Num(2), Num(2), Num(0), Num(0)})) +
        Say("surface", Call("sprite_get_number", {f})) +
        Do(Call("sprite_save_strip", {f, Str("surface.png")})) + Say("deleted", Call("sprite_delete", {d})) +
        Say("exists", Call("sprite_exists", {d})) +
        // A copy of an archive sprite reads its frames back from the page.
        Set("c", Call("sprite_duplicate", {Num(0)})) +
        Do(Call("sprite_save_strip", {Get("c"), Str("copy.png")}));
    RunFrames(Game(create), 1);
    // "exists 0" after "deleted 1" shows that the handle kept in d no longer names a sprite.
    EXPECT_EQ(Said(), (std::vector<std::string>{"merged 4", "assigned 2", "selfmerged 4", "selfassigned 4",
                                                "surface 2", "deleted 1", "exists 0"}));

    Picture assigned, masked, fromSurface;
    ASSERT_TRUE(ReadPicture(Save() / "assigned.png", &assigned));
    // b was loaded from the mask, so equal pixels show that the assignment replaced its old frame
    // instead of adding to it.
    EXPECT_EQ(assigned.px, kStrip.px);
    ASSERT_TRUE(ReadPicture(Save() / "masked.png", &masked));
    const Picture f0 = Columns(kStrip, 0, 3), f1 = Columns(kStrip, 3, 3);
    // The frame order after the duplicate and the merge: d's own two, then a's two appended. The
    // single mask frame is applied to each of the four.
    Picture want = Beside({f0, f1, f0, f1});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 12; ++x)
        {
            uint32_t& c = want.px[(size_t)y * 12 + x];
            // The mask is 3 wide, so column 7 of the strip is column 1 of its third frame. The
            // channels of the grey are equal, so the low byte is enough.
            const uint32_t level = mask.at(x % 3, y) & 0xFF;
            // Colour stays and alpha is the smaller of the two. At column 1, row 1 the level is
            // 101, so alpha 255 drops to 101; the clear texels of the green frames stay at 0
            // whatever the mask says.
            c = (c & 0xFFFFFFu) | std::min(c >> 24, level) << 24;
        }
    EXPECT_EQ(masked.px, want.px);
    // Frame 1 is the surface's 2 x 2 corner, stretched to the sprite's 3 x 2.
    ASSERT_TRUE(ReadPicture(Save() / "surface.png", &fromSurface));
    // Two frames of 3 pixels: the added 2 x 2 piece took the sprite's size, otherwise the strip
    // could not be 6 wide. This stops the test before the pixels are compared in a wrong shape.
    ASSERT_EQ(fromSurface.w, 6);
    for (uint32_t c : fromSurface.px)
        EXPECT_EQ(c, 0xFFFF0000u);
    Picture copy;
    ASSERT_TRUE(ReadPicture(Save() / "copy.png", &copy));
    // The archive sprite covers the 2 x 2 white texture, hence four opaque white pixels.
    EXPECT_EQ(copy.px, std::vector<uint32_t>(4, 0xFFFFFFFFu));
}

// Runs many failing calls in one game. Later lines still have to appear, so a refused image must
// not end the script.
TEST_F(SpriteAddGame, RefusalsAndBadImagesGiveMessagesAndNoSprite)
{
    Bundle("strip.png", EncodePNG(kStrip));
    Bundle("notimage.png", Bytes{'h', 'e', 'l', 'l', 'o', '!'});
    // The file is a valid PNG and its width is what gets it refused. One row keeps it small to
    // encode.
    Bundle("wide.png", EncodePNG(Make(20000, 1, [](int, int) { return 0xFF00FF00u; })));
    // A JPEG cut in its scan, and a PNG whose text chunk claims a gigabyte.
    const Bytes jpeg = CodecTest::EncodeJPEG(16, 16, 3, JCS_RGB, Bytes(16 * 16 * 3, 0x80), 90);
    // Two thirds of the bytes keep the headers, so decoding starts and then runs out of data in
    // the middle of the scan.
    Bundle("cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + (long)jpeg.size() * 2 / 3));
    {
        Bytes b = EncodePNG(Make(1, 1, [](int, int) { return 0xFF0000FFu; }));
        // 33 bytes are the 8-byte PNG signature plus the complete IHDR chunk of 4 + 4 + 13 + 4
        // bytes. What follows is thus read as the start of a new chunk.
        b.resize(33);
        // A chunk starts with its length, high byte first, then its type. After these 8 bytes the
        // file is 41 long, and the resize to 57 leaves just 16 bytes of text behind the huge
        // claimed length.
        for (int c : {0x3F, 0xFF, 0xFF, 0xFF, (int)'t', (int)'E', (int)'X', (int)'t'}) b.push_back((uint8_t)c);
        b.resize(57, 'a');
        Bundle("hugechunk.png", b);
    }
    const Picture dot = Make(1, 1, [](int, int) { return 0xFF3366CCu; });
    const Bytes dotPng = EncodePNG(dot);
    std::string base64;
    {
        static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (size_t i = 0; i < dotPng.size(); i += 3)
        {
            // Packs three bytes into 24 bits, with zeros for those past the end, and the four
            // characters below take 6 bits each from the top. With one byte left over the last two
            // characters are "==", with two it is a single "=".
            const uint32_t n = dotPng[i] << 16 | (i + 1 < dotPng.size() ? dotPng[i + 1] << 8 : 0) |
                               (i + 2 < dotPng.size() ? dotPng[i + 2] : 0);
            base64 += abc[n >> 18 & 63];
            base64 += abc[n >> 12 & 63];
            base64 += i + 1 < dotPng.size() ? abc[n >> 6 & 63] : '=';
            base64 += i + 2 < dotPng.size() ? abc[n & 63] : '=';
        }
    }
    // Takes a std::string because the data URI is built at run time.
    const auto add = [](const std::string& name, int frames) {
        return Call("sprite_add", {Str(name), Num(frames), Num(0), Num(0), Num(0), Num(0)});
    };
    const std::string a = Get("a");
    // The failing adds come first, so the handle of the later good one shows whether they used up
    // slots. The failed sprite_replace comes after the successful one, and a is still used as a
    // valid sprite by the calls that follow it.
    const std::string create =
        Say("missing", add("missing.png", 1)) + Say("notimage", add("notimage.png", 1)) +
        Say("wide", add("wide.png", 1)) + Say("cutjpeg", add("cut.jpg", 1)) +
        Say("hugechunk", add("hugechunk.png", 1)) + Say("toomany", add("strip.png", 7)) +
        Say("nocomma", add("data:image/png;base64", 1)) +
        Set("a", add("data:image/png;base64," + base64, 1)) + Say("data", a) +
        Say("datasize", Call("sprite_get_width", {a})) +
        Say("nowidth", Call("sprite_create_from_surface",
                            {Num(0), Num(0), Num(0), Num(0), Num(2), Num(0), Num(0), Num(0), Num(0)})) +
        Say("huge", Call("sprite_create_from_surface",
                         {Num(0), Num(0), Num(0), Num(20000), Num(2), Num(0), Num(0), Num(0), Num(0)})) +
        Say("replaced",
            Call("sprite_replace", {a, Str("strip.png"), Num(2), Num(0), Num(0), Num(0), Num(0)})) +
        Say("replacedframes", Call("sprite_get_number", {a})) +
        Say("badreplace",
            Call("sprite_replace", {a, Str("missing.png"), Num(1), Num(0), Num(0), Num(0), Num(0)})) +
        Do(Call("sprite_save", {Num(0), Num(0), Str("archive.png")})) +
        Do(Call("sprite_save_strip", {Num(0), Str("archive_strip.png")})) +
        Do(Call("sprite_save", {a, Num(0), Str("../outside.png")})) +
        CatchEach({Call("sprite_merge", {Num(0), a}), Call("sprite_set_alpha_from_sprite", {Num(0), a}),
                   Call("sprite_set_alpha_from_sprite", {a, Num(0)}),
                   Call("sprite_add_from_surface",
                        {Num(0), Num(0), Num(0), Num(0), Num(1), Num(1), Num(0), Num(0)}),
                   Call("sprite_assign", {a, Num(99)}), Call("sprite_duplicate", {Num(99)})});
    RunFrames(Game(create), 1);
    // Failed adds take their slot back: the data URI's sprite is the next slot after the archive's.
    EXPECT_EQ(Said(), (std::vector<std::string>{
                          "missing ref sprite -1", "notimage ref sprite -1", "wide ref sprite -1",
                          "cutjpeg ref sprite -1", "hugechunk ref sprite -1", "toomany ref sprite -1", "nocomma ref sprite -1", "data ref sprite 1", "datasize 1",
                          "nowidth ref sprite -1", "huge ref sprite -1", "replaced ref sprite 1",
                          "replacedframes 2", "badreplace ref sprite -1"}));
    // The messages are looked for as substrings of the joined output, since they carry no "= "
    // prefix and their place among the other lines is not part of the check.
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    for (const char* line : {"CSprite::LoadStrip :: 7 frames do not fit an image 6 pixels wide",
                             "Premature end of JPEG file", "ReadPNG :: a PNG error occured",
                             "sprite_create_from_surface() - 20000 x 2 is larger than a sprite frame can be",
                             "sprite_save() failed - no bitmap data available",
                             "sprite_save_strip() failed - Missing bitmap data",
                             "sprite_save() failed - could not write ../outside.png"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // A refused save must not leave an empty file behind.
    EXPECT_FALSE(fs::exists(Save() / "archive_strip.png"));
    // "../outside.png" taken from the save directory would land here, directly in the game's root.
    EXPECT_FALSE(fs::exists(dir / "outside.png"));
    // Six calls and six messages in call order, so one error does not keep the next call from
    // running. "max is 2" counts slots 0 and 1: the archive sprite and a. The adds that failed
    // earlier have not raised it.
    EXPECT_EQ(gamesrc::CaughtMessages(lines),
              (std::vector<std::string>{
                  "sprite_merge() requires the destination sprite to have been either duplicated or loaded "
                  "dynamically",
                  "sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated",
                  "sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated",
                  "sprite_add_from_surface() requires the destination sprite to have been duplicated",
                  "sprite_assign argument 2 invalid reference to (sprite) - requested 99 max is 2",
                  "sprite_duplicate argument 1 invalid reference to (sprite) - requested 99 max is 2"}));
}

namespace
{
// An HTTP server on 127.0.0.1 for one test: each connection gets the answer of its
// path (404 for others) and is closed. It stops with the test.
class LoopbackServer
{
  public:
    // The body goes out byte for byte, so it can hold a PNG as well as text. The status is sent as
    // given and does not depend on the body.
    struct Answer
    {
        int status;
        Bytes body;
    };
    // The address has port 0, which asks the system for a free one, and getsockname then reads
    // back which it was. Listening starts before the thread does, so a client may connect as soon
    // as the constructor returns. If a step fails, port stays 0 and no thread runs, which the
    // tests check for.
    explicit LoopbackServer(std::vector<std::pair<std::string, Answer>> routes) : m_routes(std::move(routes))
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(m_fd, (sockaddr*)&a, sizeof a) != 0 || listen(m_fd, 16) != 0 ||
            getsockname(m_fd, (sockaddr*)&a, &n) != 0)
            return;
        port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // The order matters: set the flag, wait for the thread, then close the socket the thread was
    // polling. An idle server notices the flag within about 50 ms; one in the middle of a request
    // finishes it first.
    ~LoopbackServer()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        close(m_fd);
    }
    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    // Stays 0 when the constructor could not set up the socket, so a test asserts that it is above
    // 0 before using Url().
    int port = 0;

  private:
    // Handles one connection at a time on the server's own thread. Clients that connect meanwhile
    // wait in the listen queue.
    void Serve()
    {
        while (!m_stop)
        {
            pollfd p{m_fd, POLLIN, 0};
            // The 50 ms timeout brings the loop back to its m_stop test even when nobody connects.
            // A plain blocking accept would leave the destructor waiting in join.
            if (poll(&p, 1, 50) <= 0) continue;
            const int c = accept(m_fd, nullptr, nullptr);
            if (c < 0) continue;
            std::string request;
            char buf[1024];
            // The head only (GET has no body), for at most two seconds.
            for (int waited = 0; waited < 40 && request.find("\r\n\r\n") == std::string::npos; ++waited)
            {
                // Polling before the read keeps a client that connects and stays silent from
                // blocking the thread. 40 rounds of at most 50 ms make up the two seconds.
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 50) <= 0) continue;
                const ssize_t got = read(c, buf, sizeof buf);
                if (got <= 0) break;
                request.append(buf, (size_t)got);
            }
            // The path stands between the first two spaces. For "GET /strip.png HTTP/1.1" a is 3
            // and b is 14, so substr(4, 10) gives "/strip.png". A request without both spaces
            // gives an empty path and, with the routes used here, the 404.
            const size_t a = request.find(' '), b = request.find(' ', a + 1);
            const std::string path =
                a == std::string::npos || b == std::string::npos ? "" : request.substr(a + 1, b - a - 1);
            // The 404 carries a short body as well, so a client cannot tell failure by an empty
            // answer and has to look at the status.
            Answer answer{404, Bytes{'n', 'o'}};
            for (const auto& [route, value] : m_routes)
                if (route == path) answer = value;
            // Content-Length is taken from the body's real size, so the client knows when it has
            // the whole answer. "Connection: close" announces that the socket is not reused, as
            // the loop closes it after one answer.
            std::string head = "HTTP/1.1 " + std::to_string(answer.status) +
                               " X\r\nContent-Length: " + std::to_string(answer.body.size()) +
                               "\r\nConnection: close\r\n\r\n";
            std::string out = head + std::string(answer.body.begin(), answer.body.end());
            // write may accept fewer bytes than offered, so the loop goes on from what was sent.
            // An error ends it with the answer cut short.
            for (size_t sent = 0; sent < out.size();)
            {
                const ssize_t n = write(c, out.data() + sent, out.size() - sent);
                if (n <= 0) break;
                sent += (size_t)n;
            }
            close(c);
        }
    }
    // Filled before the thread starts and read by it afterwards without a lock, so it must not
    // change while the server runs.
    std::vector<std::pair<std::string, Answer>> m_routes;
    int m_fd = -1;
    // Atomic because the destructor sets it on the test's thread while Serve reads it on the
    // server's.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
} // namespace

// Starts ten loads in one create event and matches the events by file name and id, since they may
// arrive in any order. Slots are handed out in call order from 1, and the expected ids below rest
// on that order.
TEST_F(SpriteAddGame, DownloadsAndBackgroundLoadsArriveAsEvent60)
{
    Bundle("strip.png", EncodePNG(kStrip));
    Bundle("notimage.png", Bytes{'h', 'e', 'l', 'l', 'o', '!'});
    LoopbackServer server({{"/strip.png", {200, EncodePNG(kStrip)}}, {"/text", {200, Bytes{'h', 'i'}}}});
    ASSERT_GT(server.port, 0);
    // A port bound but never listening: the connection is refused.
    const int closed = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t boundSize = sizeof bound;
    ASSERT_EQ(bind(closed, (sockaddr*)&bound, sizeof bound), 0);
    ASSERT_EQ(getsockname(closed, (sockaddr*)&bound, &boundSize), 0);
    const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(bound.sin_port)) + "/strip.png";
    const auto add = [](const std::string& name) {
        return Call("sprite_add", {Str(name), Num(2), Num(0), Num(0), Num(0), Num(0)});
    };
    // Takes no colour key or smoothing, unlike sprite_add; the arguments after the name are
    // frames, x origin, y origin and a final flag.
    const auto ext = [](const std::string& name) {
        return Call("sprite_add_ext", {Str(name), Num(2), Num(0), Num(0), Num(1)});
    };
    const std::string url = server.Url("/strip.png");
    // A URL gives a handle at once with 0 frames, so "before 0" is read ahead of the download. g
    // and x are deleted in the same event that asked for them, before an answer can be delivered.
    // The slot of the deleted g is not reused here: the next add gets 3.
    const std::string create =
        Set("u", add(url)) + Say("url", Get("u")) + Say("before", Call("sprite_get_number", {Get("u")})) +
        Set("g", add(url)) + Say("gone", Call("sprite_delete", {Get("g")})) +
        Say("missing", add(server.Url("/none"))) + Say("text", add(server.Url("/text"))) +
        Say("ext", ext(url)) + Say("extfile", ext("strip.png")) + Say("extmissing", ext("missing.png")) +
        Say("extbad", ext("notimage.png")) + Say("refused", add(refused)) + Set("x", ext(url)) +
        Do(Call("sprite_delete", {Get("x")}));
    // Each event: its map, then the frames of the sprite it names; a sprite that
    // exists saves its strip under its index.
    const std::string id = Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", Str("id")});
    // Prints the map as JSON followed by the frame count. The bf jumps to none when the sprite is
    // gone, so the deleted ones and the missing file are reported but not saved.
    const std::string async =
        Show(Call("string", {Str("= ev {0} {1}"), Call("json_encode", {"    pushbuiltin.v async_load\n"}),
                             Call("sprite_get_number", {id})})) +
        Call("sprite_exists", {id}) + "    conv.v.b\n    bf none\n" +
        Do(Call("sprite_save_strip", {id, Call("string", {Str("ev{0}.png"), id})})) + "none:\n";
    // The answers come on frames that depend on the network and the workers, so the run is long
    // enough to take in the whole set.
    RunFrames(Game(create, "", async), 300);

    const std::vector<std::string> said = Said();
    ASSERT_GE(said.size(), 8u);
    // Compares the first eight of the ten lines that create prints. The two after them, for the
    // undecodable file and the refused port, are covered by their ids 7 and 8 in the events below.
    EXPECT_EQ(std::vector<std::string>(said.begin(), said.begin() + 8),
              (std::vector<std::string>{"url ref sprite 1", "before 0", "gone 1", "missing ref sprite 3",
                                        "text ref sprite 4", "ext ref sprite 5", "extfile ref sprite 6",
                                        "extmissing ref sprite -1"}));
    struct Event
    {
        std::string filename;
        // -9 is none of the values expected below, so a key absent from the map shows up as a
        // mismatch instead of passing as 0 or -1.
        int id = -9, http = -9, status = -9, frames = -9;
    };
    std::vector<Event> events;
    for (const std::string& l : said)
    {
        if (l.rfind("ev ", 0) != 0) continue;
        // The line reads "ev {json} 2". The JSON may itself hold spaces, so the frame count is
        // split off at the last space, and the text from position 3 up to it is parsed.
        const size_t end = l.rfind(' ');
        json_object* o = json_tokener_parse(l.substr(3, end - 3).c_str());
        ASSERT_NE(o, nullptr) << l;
        Event e;
        // v points into o and is not released on its own. The file name is copied into the Event
        // before json_object_put frees the whole object.
        json_object* v = nullptr;
        if (json_object_object_get_ex(o, "filename", &v)) e.filename = json_object_get_string(v);
        if (json_object_object_get_ex(o, "id", &v)) e.id = json_object_get_int(v);
        if (json_object_object_get_ex(o, "http_status", &v)) e.http = json_object_get_int(v);
        if (json_object_object_get_ex(o, "status", &v)) e.status = json_object_get_int(v);
        e.frames = std::stoi(l.substr(end + 1));
        json_object_put(o);
        events.push_back(e);
    }
    // The name alone is not enough: the same URL is loaded by u, g, the ext sprite and x, with ids
    // 1, 2, 5 and 9. A missing event is recorded as a failure and returned with its -9 fields.
    const auto find = [&](const std::string& filename, int id)
    {
        for (const Event& e : events)
            if (e.filename == filename && e.id == id) return e;
        ADD_FAILURE() << "no event for " << filename << " " << id;
        return Event{};
    };
    close(closed);
    // Nine loads that got the slots 1 to 9, plus the missing file with id -1. Two events for one
    // load would show up here, as find stops at the first match.
    EXPECT_EQ(events.size(), 10u);
    // x was deleted before its download arrived, and its event says so with -2, the same as g's.
    EXPECT_EQ(find(url, 9).status, -2);
    // A transfer that failed is no body, whatever text the failure carried.
    EXPECT_EQ(find(refused, 8).status, -1);
    // sprite_add: the download fills the sprite; one deleted meanwhile stays gone.
    const Event u = find(url, 1), g = find(url, 2), missing = find(server.Url("/none"), 3),
                text = find(server.Url("/text"), 4);
    // For sprite_add, status 0 goes with a sprite that has its two frames by the time the event
    // runs.
    EXPECT_EQ(u.http, 200);
    EXPECT_EQ(u.status, 0);
    EXPECT_EQ(u.frames, 2);
    EXPECT_EQ(g.status, -2);
    // -1 is the frame count of a sprite that no longer exists, against 0 for one that exists but
    // got no image.
    EXPECT_EQ(g.frames, -1);
    // Only a 200 whose body decoded is a success.
    EXPECT_EQ(missing.http, 404);
    EXPECT_EQ(missing.status, -1);
    EXPECT_EQ(missing.frames, 0);
    EXPECT_EQ(text.http, 200);
    EXPECT_EQ(text.status, -1);
    EXPECT_EQ(text.frames, 0);
    // sprite_add_ext: downloads and files decode in the background.
    const Event e = find(url, 5), file = find("strip.png", 6), absent = find("missing.png", -1),
                bad = find("notimage.png", 7);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.http, 200);
    EXPECT_EQ(e.frames, 2);
    EXPECT_EQ(file.status, 0);
    EXPECT_EQ(file.frames, 2);
    // The two file failures differ: -3 when the file is not there, with no sprite made, and -5
    // when it was read but did not decode, in which case slot 7 had been taken.
    EXPECT_EQ(absent.status, -3);
    EXPECT_EQ(bad.status, -5);
    std::string text_;
    for (const std::string& l : lines)
        text_ += l + "\n";
    // A body that is no image is also named in the output, along with the URL it came from.
    EXPECT_NE(text_.find("Failed to decode data in Sprite_Add " + server.Url("/text")), std::string::npos);
    // The three sprites that loaded: by sprite_add from a URL, by sprite_add_ext from a URL, and
    // by sprite_add_ext from a file. The three paths must end in the same pixels.
    for (int index : {1, 5, 6})
    {
        Picture strip;
        ASSERT_TRUE(ReadPicture(Save() / ("ev" + std::to_string(index) + ".png"), &strip)) << index;
        EXPECT_EQ(strip.px, kStrip.px) << index;
    }
}

// sprite_add_ext puts its frames on one page: one texture for the strip, each
// frame an entry that hugs its opaque pixels; they draw as the source did.
TEST_F(SpriteAddGame, BackgroundLoadedFramesShareOnePageAndDraw)
{
    // Two 5 x 3 frames: an opaque one, and one whose opaque texels are columns
    // 1 to 3 and rows 1 to 2 of its frame.
    const Picture strip = Make(10, 3,
                               [](int x, int y) -> uint32_t
                               {
                                   // Red is 40 * x and green 80 * y, so the 15 texels differ from
                                   // one another and a misplaced one is noticed.
                                   if (x < 5)
                                       return 0xFF000000u | (uint32_t)(40 * x) | (uint32_t)(80 * y) << 8;
                                   // The second frame starts at strip column 5, so columns 6 to 8
                                   // are its columns 1 to 3. The clear border on the left, right
                                   // and top is what the trimming has to remove.
                                   const bool opaque = x >= 6 && x <= 8 && y >= 1;
                                   return opaque ? 0xFF00C000u | (uint32_t)(60 * (x - 5)) << 16 : 0u;
                               });
    Bundle("ext.png", EncodePNG(strip));
    // Source that pushes the loaded sprite's handle; it goes wherever an argument is needed.
    const std::string s = "    pushglobal.v loaded\n";
    const std::string id = Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", Str("id")});
    // loaded starts at -1, which the draw event takes as "not yet", and drawn counts the frames
    // drawn since the load. Both need values before the first draw event reads them.
    const std::string create =
        "    push.i -1\n    pop.v.i global.loaded\n    push.i 0\n    pop.v.i global.drawn\n" +
        Do(Call("sprite_add_ext", {Str("ext.png"), Num(2), Num(0), Num(0), Num(0)}));
    // The handle is stored first because the snippets after it read it through s. The event prints
    // three lines: the info, the page comparison, and the info again after the mask was
    // recomputed.
    const std::string async =
        id + "    pop.v.v global.loaded\n" +
        Show(Call("string", {Str("= info {0}"), Call("json_stringify", {Call("sprite_get_info", {s})})})) +
        Say("same page", Call("string", {Str("{0}"), Call("sprite_get_texture", {s, Num(0)})}) +
                             Call("string", {Str("{0}"), Call("sprite_get_texture", {s, Num(1)})}) +
                             "    set.v.v eq\n    conv.b.v\n") +
        // An automatic mask trims from the frame's corner, not again from the trimmed entry.
        Do(Call("sprite_collision_mask",
                {s, Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)})) +
        Show(Call("string", {Str("= info {0}"), Call("json_stringify", {Call("sprite_get_info", {s})})}));
    // While loaded is below 0 the branch to skip draws nothing. Afterwards the game draws both
    // frames, counts up, and ends itself when drawn reaches 3.
    const std::string draw = s + "    push.i 0\n    set.i.v ge\n    bf skip\n" +
                             Do(Call("draw_sprite", {s, Num(0), Num(0), Num(0)})) +
                             Do(Call("draw_sprite", {s, Num(1), Num(8), Num(8)})) +
                             // A few drawn frames after the load, whenever the worker finished it.
                             "    pushglobal.v drawn\n    push.i 1\n    add.i.v\n    pop.v.v global.drawn\n"
                             "    pushglobal.v drawn\n    push.i 3\n    set.i.v ge\n    bf skip\n" +
                             Do(Call("game_end")) + "skip:\n";
    const fs::path frames = dir / "frames";
    fs::create_directories(frames);
    HostOptions o;
    // An upper limit for a slow worker; the game normally ends itself long before.
    o.frames = 3000;
    o.clock = "fake:16666";
    o.saveDir = Save().string();
    o.dumpFrames = frames.string();
    o.commandLine = "-game \"" + Write(Game(create, draw, async)) + "\"";
    lines.clear();
    ASSERT_EQ(HostDriver_Run(o), 0);

    const std::vector<std::string> said = Said();
    ASSERT_EQ(said.size(), 3u);
    // The two texture values are compared inside the game, so 1 means both frames are on the same
    // page.
    EXPECT_EQ(said[1], "same page 1");
    // The same numbers are expected before and after sprite_collision_mask. Trimming an already
    // trimmed entry a second time would move the offsets in the second line.
    for (const std::string& line : {said[0], said[2]})
    {
        ASSERT_EQ(line.rfind("info ", 0), 0u);
        json_object* info = json_tokener_parse(line.substr(5).c_str());
        ASSERT_NE(info, nullptr);
        json_object* list = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(info, "frames", &list));
        // Frame 1 has its opaque texels at strip columns 6 to 8 and rows 1 to 2, hence x 6, y 1
        // and size 3 x 2. Within its own 5 x 3 frame that box starts at (1, 1), which gives the
        // offsets.
        ASSERT_EQ(json_object_array_length(list), 2u);
        // x, y, w, h, x_offset, y_offset, crop_width, crop_height, original_width, original_height
        const std::vector<std::vector<int>> want = {{0, 0, 5, 3, 0, 0, 5, 3, 5, 3},
                                                    {6, 1, 3, 2, 1, 1, 3, 2, 5, 3}};
        // In the same order as the numbers in each row of want, since k indexes both.
        const char* keys[] = {"x",
                              "y",
                              "w",
                              "h",
                              "x_offset",
                              "y_offset",
                              "crop_width",
                              "crop_height",
                              "original_width",
                              "original_height"};
        for (size_t f = 0; f < 2; ++f)
        {
            json_object* frame = json_object_array_get_idx(list, f);
            for (size_t k = 0; k < 10; ++k)
            {
                json_object* v = nullptr;
                ASSERT_TRUE(json_object_object_get_ex(frame, keys[k], &v)) << keys[k];
                EXPECT_EQ(json_object_get_int(v), want[f][k]) << "frame " << f << " " << keys[k];
            }
        }
        // Frees the whole tree, including list and the frames taken from it.
        json_object_put(info);
    }

    std::vector<fs::path> dumps;
    for (const auto& d : fs::directory_iterator(frames))
        dumps.push_back(d.path());
    ASSERT_FALSE(dumps.empty());
    // A directory is listed in no fixed order. The frame number in the name is padded with zeros,
    // so sorting by name sorts by frame, and the last entry was drawn after the load.
    std::sort(dumps.begin(), dumps.end());
    Picture shot;
    ASSERT_TRUE(ReadPicture(dumps.back(), &shot));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            // Black wherever neither frame is drawn. Frame 1 is drawn at (8, 8), so screen column
            // 8 is strip column 5, hence x - 3. Its clear texels are 0 and count as black too,
            // which checks that the trimmed frame is drawn at its offset.
            uint32_t expect = 0;
            if (x < 5 && y < 3) expect = strip.at(x, y);
            if (x >= 8 && x < 13 && y >= 8 && y < 11) expect = strip.at(x - 3, y - 8);
            EXPECT_EQ(shot.at(x, y) & 0xFFFFFFu, expect & 0xFFFFFFu) << x << "," << y;
        }
}

// Downloads of sprite_add_ext: the map tells the HTTP status and why no frames
// came; the sprite stays empty until its event.
TEST_F(SpriteAddGame, BackgroundDownloadsReportTheirFailuresByStatus)
{
    // Two routes are served; "/none" is left out so that it gets the 404.
    LoopbackServer server({{"/strip.png", {200, EncodePNG(kStrip)}}, {"/text", {200, Bytes{'h', 'i'}}}});
    ASSERT_GT(server.port, 0);
    const auto ext = [](const std::string& name) {
        return Call("sprite_add_ext", {Str(name), Num(2), Num(0), Num(0), Num(0)});
    };
    // The frame count is read in the create event, before any answer can have been handled.
    const std::string create = Set("a", ext(server.Url("/strip.png"))) +
                               Say("before", Call("sprite_get_number", {Get("a")})) +
                               Do(ext(server.Url("/none"))) + Do(ext(server.Url("/text")));
    const std::string id = Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", Str("id")});
    const auto value = [](const char* key) {
        return Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", Str(key)});
    };
    const std::string async =
        Show(Call("string", {Str("= ev {0} {1} {2} {3}"), value("filename"), value("http_status"),
                             value("status"), Call("sprite_get_number", {id})}));
    // Waits out a fixed number of frames for the three answers, as the game does not end itself.
    RunFrames(Game(create, "", async), 300);
    std::vector<std::string> said = Said();
    ASSERT_EQ(said.size(), 4u);
    EXPECT_EQ(said[0], "before 0");
    // Downloads may finish in any order, so the event lines are sorted while "before 0" keeps its
    // place. The URLs share their beginning, so the sorted order is /none, /strip.png, /text.
    std::sort(said.begin() + 1, said.end());
    // The two failures have their own codes: -4 for an answer other than a 200, and -5 for a 200
    // whose body is no image. In both cases the sprite still exists with 0 frames.
    const std::vector<std::string> want = {
        "ev " + server.Url("/none") + " 404 -4 0",
        "ev " + server.Url("/strip.png") + " 200 0 2",
        "ev " + server.Url("/text") + " 200 -5 0",
    };
    EXPECT_EQ(std::vector<std::string>(said.begin() + 1, said.end()), want);
}

namespace
{
// A DDS file: the 128-byte header (its pixel format's flags, four-character code,
// bit count and masks), an optional DX10 header's format, then the level.
Bytes DDS(int w, int h, uint32_t pfFlags, uint32_t fourCC, uint32_t bits, std::vector<uint32_t> masks,
          const Bytes& level, int dxgi = -1)
{
    // 128 bytes are the 4-byte magic and the 124-byte header. Fields not written below stay 0.
    Bytes d(128, 0);
    // Stores a 32-bit value low byte first, as DDS does, and needs at + 4 to lie inside the
    // buffer.
    auto put = [&](size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            d[at + i] = (uint8_t)(v >> (8 * i));
    };
    put(0, 0x20534444u); // "DDS "
    put(4, 124);
    put(8, 0x1007);
    put(12, (uint32_t)h);
    put(16, (uint32_t)w);
    put(76, 32);
    put(80, pfFlags);
    put(84, fourCC);
    put(88, bits);
    // Masks the caller left out become 0. The 24-bit case passes three, so its alpha mask is 0 and
    // its texels come out opaque.
    masks.resize(4);
    for (int i = 0; i < 4; ++i)
        put(92 + 4 * (size_t)i, masks[(size_t)i]);
    // dxgi at -1 means a plain DDS file. Otherwise 20 more bytes follow the header, and the buffer
    // is grown to 148 before put writes into them.
    if (dxgi >= 0)
    {
        d.resize(148, 0);
        put(128, (uint32_t)dxgi);
        put(132, 3); // a 2-D texture
    }
    // The texels follow the headers directly, at offset 128 or 148. They are not measured against
    // w and h, which is how a file shorter than its level can be built.
    d.insert(d.end(), level.begin(), level.end());
    return d;
}
// Puts the first character in the lowest byte, so that the low-byte-first put writes the four
// letters in reading order. c needs at least four characters.
uint32_t Code(const char* c)
{
    return (uint32_t)c[0] | (uint32_t)c[1] << 8 | (uint32_t)c[2] << 16 | (uint32_t)c[3] << 24;
}
// One texel 0xAABBGGRR.
uint32_t RGBA(int r, int g, int b, int a = 255)
{
    return (uint32_t)r | (uint32_t)g << 8 | (uint32_t)b << 16 | (uint32_t)a << 24;
}
} // namespace

// sprite_add of DDS files (BC1 in both colour modes, BC3, uncompressed BGRA and
// RGB, a DX10 RGBA file) and of an ASTC file decodes their first level into the
// sprite's frame, which sprite_save writes back; a file shorter than its level,
// and an ASTC block size ASTC has not, give no sprite.
TEST_F(SpriteAddGame, DDSAndASTCImagesBecomeFrames)
{
    // BC1 8 x 4: a block red to blue, one row per index (four colours), then one
    // of the three-colour mode whose index 3 is clear.
    const Bytes bc1 = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0xAA, 0xFF,  // c0 red > c1 blue
                       0x1F, 0x00, 0x00, 0xF8, 0xFF, 0xAA, 0x55, 0x00}; // c0 blue <= c1 red
    // Blending red and blue gives index 2 as two thirds red, (170, 0, 85), and index 3 the
    // reverse. The second block's index bytes run FF, AA, 55, 00, so its rows use index 3 (clear),
    // 2 (the half-way 127, 0, 127), 1 (red) and 0 (blue).
    const Picture bc1Want = Make(8, 4,
                                 [](int x, int y)
                                 {
                                     const uint32_t four[4] = {RGBA(255, 0, 0), RGBA(0, 0, 255), RGBA(170, 0, 85),
                                                               RGBA(85, 0, 170)};
                                     const uint32_t three[4] = {RGBA(0, 0, 0, 0), RGBA(127, 0, 127),
                                                                RGBA(255, 0, 0), RGBA(0, 0, 255)};
                                     return x < 4 ? four[y] : three[y];
                                 });
    // BC3 4 x 4: white, its alpha by rows through the eight-value mode: 255, 0, then
    // the interpolated values of indices 2 and 3.
    Bytes bc3 = {255, 0};
    // Sixteen 3-bit indices make 48 bits, stored low byte first in six bytes. Texel 5 lies in row
    // 1, so its index 1 is placed at bit 15.
    uint64_t alphaBits = 0;
    const int rowIndex[4] = {0, 1, 2, 3};
    for (int i = 0; i < 16; ++i)
        alphaBits |= (uint64_t)rowIndex[i / 4] << (3 * i);
    for (int i = 0; i < 6; ++i)
        bc3.push_back((uint8_t)(alphaBits >> (8 * i)));
    // The colour half of the block: the first colour is white, the second black, and the zero
    // index bytes select the first one throughout.
    for (uint8_t b : {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})
        bc3.push_back(b);
    // The + 3 rounds the division by 7 to the nearest value: 1533 / 7 gives 219 and 1278 / 7 gives
    // 182. With 255 and 0 these are the four row alphas.
    const int alphas[4] = {255, 0, (6 * 255 + 3) / 7, (5 * 255 + 3) / 7};
    const Picture bc3Want = Make(4, 4, [&](int, int y) { return RGBA(255, 255, 255, alphas[y]); });
    // Uncompressed 2 x 1: BGRA with alpha, RGB in 24 bits, and the DX10 RGBA form.
    const Bytes bgra = {0x30, 0x20, 0x10, 0x80, 0x03, 0x02, 0x01, 0xFF};
    const Bytes rgb = {0x30, 0x20, 0x10, 0x06, 0x05, 0x04};
    const Bytes rgba = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0xFF};
    // ASTC 8 x 4 of 4 x 4 blocks, a solid block each (which the format keeps exactly).
    const Picture astcPicture = Make(8, 4, [](int x, int) { return x < 4 ? RGBA(255, 0, 0) : RGBA(0, 255, 0); });
    // The 16-byte ASTC file header: four magic bytes, the block size 4, 4, 1, then width 8, height
    // 4 and depth 1 in three bytes each, low byte first.
    Bytes astc = {0x13, 0xAB, 0xA1, 0x5C, 4, 4, 1, 8, 0, 0, 4, 0, 0, 1, 0, 0};
    {
        astcenc_config config;
        ASSERT_EQ(astcenc_config_init(ASTCENC_PRF_LDR, 4, 4, 1, ASTCENC_PRE_MEDIUM, 0, &config), ASTCENC_SUCCESS);
        astcenc_context* context = nullptr;
        ASSERT_EQ(astcenc_context_alloc(&config, 1, &context), ASTCENC_SUCCESS);
        std::vector<uint8_t> texels;
        for (uint32_t c : astcPicture.px)
            for (int i = 0; i < 4; ++i)
                texels.push_back((uint8_t)(c >> (8 * i)));
        // The encoder takes an array of slice pointers, one per depth layer; a flat picture has
        // one. texels must stay alive until the compression is done.
        void* slices[1] = {texels.data()};
        astcenc_image image{8, 4, 1, ASTCENC_TYPE_U8, slices};
        const astcenc_swizzle swizzle{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
        // Two 4 x 4 blocks cover 8 x 4 texels, and an ASTC block takes 16 bytes whatever its size
        // in texels.
        Bytes blocks(32);
        ASSERT_EQ(astcenc_compress_image(context, &image, &swizzle, blocks.data(), blocks.size(), 0), ASTCENC_SUCCESS);
        astcenc_context_free(context);
        astc.insert(astc.end(), blocks.begin(), blocks.end());
    }
    Bytes badBlock = astc;
    // Bytes 4 and 5 of the header are the block's width and height. The rest of the file stays
    // valid, so the 3 x 3 size is the reason for the refusal.
    badBlock[4] = badBlock[5] = 3;
    // An empty want marks a file that must be refused. short.dds claims 8 x 8, which is four
    // 8-byte BC1 blocks or 32 bytes, but gets the 16 bytes of bc1.
    const struct
    {
        const char* name;
        Bytes file;
        Picture want; // no pixels: no sprite
    } cases[] = {
        {"bc1.dds", DDS(8, 4, 4, Code("DXT1"), 0, {}, bc1), bc1Want},
        {"bc3.dds", DDS(4, 4, 4, Code("DXT5"), 0, {}, bc3), bc3Want},
        {"bgra.dds", DDS(2, 1, 0x41, 0, 32, {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u}, bgra),
         Make(2, 1, [](int x, int) { return x ? RGBA(1, 2, 3, 255) : RGBA(0x10, 0x20, 0x30, 0x80); })},
        {"rgb.dds", DDS(2, 1, 0x40, 0, 24, {0xFF0000u, 0xFF00u, 0xFFu}, rgb),
         Make(2, 1, [](int x, int) { return x ? RGBA(4, 5, 6) : RGBA(0x10, 0x20, 0x30); })},
        {"dx10.dds", DDS(2, 1, 4, Code("DX10"), 0, {}, rgba, 28),
         Make(2, 1, [](int x, int) { return x ? RGBA(0x50, 0x60, 0x70, 255) : RGBA(0x10, 0x20, 0x30, 0x40); })},
        {"astc.astc", astc, astcPicture},
        {"short.dds", DDS(8, 8, 4, Code("DXT1"), 0, {}, bc1), {}},
        {"block3.astc", badBlock, {}},
    };
    // One game loads the whole table, reusing the variable s, so a sprite is saved before the next
    // case overwrites its handle. Cases without a wanted picture are not saved.
    std::string create;
    for (const auto& c : cases)
    {
        Bundle(c.name, c.file);
        const std::string add = Call("sprite_add", {Str(c.name), Num(1), Num(0), Num(0), Num(0), Num(0)});
        create += Set("s", add) + Say(c.name, Get("s"));
        if (!c.want.px.empty()) create += Do(Call("sprite_save", {Get("s"), Num(0), Str(std::string(c.name) + ".png")}));
    }
    // The same through sprite_add_ext: decoded on a job worker, reported by event 60.
    create += Do(Call("sprite_add_ext", {Str("bc3.dds"), Num(1), Num(0), Num(0), Num(0)}));
    const std::string loaded = Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", Str("id")});
    // Only the sprite_add_ext call raises this event, so it can save the loaded sprite and end the
    // game. The 3000 frames below are just a limit.
    const std::string async =
        Say("ext", Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", Str("status")})) +
        Do(Call("sprite_save", {loaded, Num(0), Str("ext.png")})) + Do(Call("game_end"));
    RunFrames(Game(create, "", async), 3000);
    std::vector<std::string> said = Said();
    // One line per case in table order, then the event's line. Taking that last one off leaves
    // said[i] belonging to cases[i] in the loop below.
    ASSERT_EQ(said.size(), std::size(cases) + 1);
    EXPECT_EQ(said.back(), "ext 0");
    said.pop_back();
    Picture ext;
    ASSERT_TRUE(ReadPicture(Save() / "ext.png", &ext));
    EXPECT_EQ(ext.px, bc3Want.px);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        if (c.want.px.empty())
        {
            EXPECT_EQ(said[i], std::string(c.name) + " ref sprite -1");
            continue;
        }
        // The exact handle is not checked, just that one was given; the saved pixels decide the
        // rest.
        EXPECT_NE(said[i], std::string(c.name) + " ref sprite -1");
        Picture saved;
        ASSERT_TRUE(ReadPicture(Save() / (std::string(c.name) + ".png"), &saved));
        ASSERT_EQ(saved.w, c.want.w);
        ASSERT_EQ(saved.h, c.want.h);
        for (int y = 0; y < c.want.h; ++y)
            for (int x = 0; x < c.want.w; ++x)
            {
                // A clear texel keeps no colour worth comparing.
                const uint32_t got = saved.at(x, y), want = c.want.at(x, y);
                // For a texel that should be clear only alpha is compared, because decoders may
                // leave different colours under alpha 0. The three-colour BC1 block has such a
                // row.
                if (want >> 24 == 0)
                    EXPECT_EQ(got >> 24, 0u) << x << "," << y;
                else
                    EXPECT_EQ(got, want) << x << "," << y;
            }
    }
}
