// The surface builtins from games: one run through the runner's own start-up that
// fills a surface from a buffer, draws it into another, reads pixels back and
// saves PNG files (decoded here by libpng's own reader); and the builtins'
// messages and neutral results, each from a small script.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics/GR_Surface.h"
#include "Graphics/GraphicsTestSupport.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <png.h>
#include <string>
#include <vector>

namespace
{
using namespace gamesrc;
// Builds small scripts as text, runs them and compares what they print and save with expected
// values worked out by hand. Main wraps a body of calls as the script "main", and Print turns a
// call's result into an output line that the tests pick out again by its first characters or exact
// text. SurfaceGames runs these scripts as whole games and also looks at the saved files through
// ReadPng, while SurfaceBuiltins runs them directly on the graphics device. Surfaces outlive a
// script there, so that fixture and its table loops free them between cases. Ids and target state
// carry over from one call to the next, so the order of calls inside a body matters.
std::string Print(const std::string& value)
{
    // value is script text and not a finished result: a call passed in is evaluated when the
    // script runs, at this point of the body.
    return Do(Call("show_debug_message", {value}));
}
// A builtin whose result stays undefined (surface_free of a negative id does nothing).
std::string Undefined()
{
    return Call("surface_free", {Num(-1)});
}
// The block is closed with .end, so a test can append object and room lines after it, as the
// drawing-form test does to run the same main from a create event.
std::string Main(const std::string& body)
{
    return ".code main\n" + body + "    exit.i\n.end\n";
}

// ok is set once the pixels are in. A readable PNG of another format keeps its size, depth and
// colour type here but has ok false and no pixels.
struct Image
{
    bool ok = false;
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0;
    // Row by row from the top, without padding: pixel (x, y) is at y * width + x.
    std::vector<uint32_t> pixels;
};

// The file's own rows (no transformations), as 0xAABBGGRR.
Image ReadPng(const std::string& path)
{
    Image img;
    FILE* f = fopen(path.c_str(), "rb");
    // A missing file gives ok false, so the caller's assertion on ok reports a save that did not
    // happen.
    if (!f) return img;
    // With null handlers libpng uses its own error handling, which prints the message and jumps to
    // the setjmp point below.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The jump point has to be set before the first libpng call that can fail on the file's
    // contents. setjmp gives 0 on the way in and non-zero when libpng jumps back.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(f);
        // A fresh Image and not img: img is changed after setjmp, so its contents cannot be relied
        // on after the jump.
        return Image{};
    }
    png_init_io(png, f);
    // Reads the chunks ahead of the pixel data; the size and format getters below have valid
    // values from here on.
    png_read_info(png, info);
    img.width = png_get_image_width(png, info);
    img.height = png_get_image_height(png, info);
    img.depth = png_get_bit_depth(png, info);
    img.colourType = png_get_color_type(png, info);
    // Other formats are left unread and not converted, so a save that wrote, say, RGB without
    // alpha fails the test instead of passing after a conversion.
    if (img.depth == 8 && img.colourType == PNG_COLOR_TYPE_RGBA)
    {
        img.pixels.resize((size_t)img.width * img.height);
        // libpng wants one pointer per row. Each points into pixels at its row's start, so the
        // 4-byte RGBA texels land directly in one continuous array.
        std::vector<png_bytep> rows(img.height);
        for (png_uint_32 r = 0; r < img.height; ++r)
            rows[r] = (png_bytep)&img.pixels[(size_t)r * img.width];
        png_read_image(png, rows.data());
        img.ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return img;
}

class SurfaceGames : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        // The base fixture is set up first, as the skip below returns from this method at once.
        HostGame::SetUp();
        // Without a context the tests count as skipped and their bodies do not run, so a machine
        // without graphics gives no failures.
        if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    }
};

// Alpha is in the top byte and red in the lowest. surface_getpixel drops the alpha, so RED reads
// as 255 and BLUE as 16711680 (0xFF0000); surface_getpixel_ext keeps it, and RED reads as
// 4278190335.
constexpr uint32_t RED = 0xFF0000FFu, BLUE = 0xFFFF0000u;

// The 64-byte buffer is exactly 4 x 4 pixels of 4 bytes. The poke follows the fill, or the fill
// would overwrite the blue pixel.
TEST_F(SurfaceGames, AGameFillsDrawsReadsAndSavesSurfaces)
{
    // s (4 x 4) is filled from a buffer with red, its top-left pixel blue; t (8 x 8)
    // gets s drawn at (2, 2); both are read back and saved.
    const std::string body =
        Set("s", Call("surface_create", {Num(4), Num(4)})) +
        Set("b", Call("buffer_create", {Num(64), Num(0), Num(1)})) +
        Do(Call("buffer_fill", {Get("b"), Num(0), Num(5), Num(RED), Num(64)})) +
        Do(Call("buffer_poke", {Get("b"), Num(0), Num(5), Num(BLUE)})) +
        Do(Call("buffer_set_surface", {Get("b"), Get("s"), Num(0)})) +
        Set("t", Call("surface_create", {Num(8), Num(8)})) + Print(Call("surface_set_target", {Get("t")})) +
        Print(Call("surface_get_target")) + Do(Call("draw_surface", {Get("s"), Num(2), Num(2)})) +
        Print(Call("surface_reset_target")) + Print(Call("surface_get_target")) +
        Print(Call("surface_getpixel", {Get("t"), Num(2), Num(2)})) +
        Print(Call("surface_getpixel", {Get("t"), Num(5), Num(5)})) +
        Print(Call("surface_getpixel_ext", {Get("t"), Num(3), Num(2)})) +
        Print(Call("surface_getpixel", {Get("t"), Num(1), Num(1)})) +
        Print(Call("surface_getpixel", {Get("t"), Num(6), Num(6)})) +
        Do(Call("surface_save", {Get("t"), Str("shots/t.png")})) +
        Do(Call("surface_save_part", {Get("t"), Str("part.png"), Num(1), Num(1), Num(3), Num(2)})) +
        Do(Call("surface_save", {Get("t"), Str("../escaped.png")})) +
        // A second buffer takes t's pixels back: the first red pixel's bytes.
        Set("c", Call("buffer_create", {Num(4), Num(1), Num(1)})) +
        Do(Call("buffer_get_surface", {Get("c"), Get("t"), Num(0)})) +
        Print(Call("buffer_get_size", {Get("c")})) +
        Print(Call("buffer_peek", {Get("c"), Num((2 * 8 + 3) * 4), Num(5)})) +
        // Without depth, a surface has no depth page.
        Do(Call("surface_depth_disable", {Num(1)})) + Set("u", Call("surface_create", {Num(2), Num(2)})) +
        Print(Call("surface_get_texture_depth", {Get("u")})) + Print(Call("surface_get_depth_disable")) +
        Print(Call("surface_get_width", {Get("t")})) + Print(Call("surface_exists", {Get("u")})) +
        Do(Call("surface_free", {Get("u")})) + Print(Call("surface_exists", {Get("u")}));
    ASSERT_EQ(Run("-game \"" + Write(Main(body)) + "\"", 2), 0);
    // In print order: target set, target id 1 (t is the second surface), target reset, no target
    // (-1); five pixels, blue at (2, 2), red at (5, 5), red with alpha at (3, 2), then two clear
    // ones outside s; the second buffer, grown from 4 to 8 * 8 * 4 = 256 bytes, and its red pixel
    // at offset (2 * 8 + 3) * 4 = 76; then the depth page, depth switch, width and u's existence
    // before and after its free.
    const std::vector<std::string> want = {"1",          "1", "1", "-1",  "16711680",   "255",
                                           "4278190335", "0", "0", "256", "4278190335", "-1",
                                           "1",          "8", "1", "0"};
    std::vector<std::string> got;
    // Lines that start with a digit or a minus are results; the runner's other output is dropped.
    // The cast matters because isdigit is undefined for negative char values.
    for (const std::string& l : lines)
        if (!l.empty() && (isdigit((unsigned char)l[0]) || l[0] == '-')) got.push_back(l);
    EXPECT_EQ(got, want);

    const Image t = ReadPng((dir / "save" / "shots" / "t.png").string());
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.width, 8u);
    ASSERT_EQ(t.height, 8u);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            // s covers columns and rows 2 to 5. The blue corner also shows the orientation: an
            // image saved upside down would have it at (2, 5).
            const bool inside = x >= 2 && x < 6 && y >= 2 && y < 6;
            const uint32_t expect = !inside ? 0u : (x == 2 && y == 2) ? BLUE : RED;
            EXPECT_EQ(t.pixels[(size_t)y * 8 + x], expect) << x << "," << y;
        }
    const Image part = ReadPng((dir / "save" / "part.png").string());
    ASSERT_TRUE(part.ok);
    ASSERT_EQ(part.width, 3u);
    ASSERT_EQ(part.height, 2u);
    // The part starts at (1, 1) and is 3 wide and 2 high. Its first row is t's row 1, all clear;
    // its second is (1, 2) clear, (2, 2) blue and (3, 2) red.
    EXPECT_EQ(part.pixels, (std::vector<uint32_t>{0, 0, 0, 0, BLUE, RED}));
    // This is where "../" would lead from the save folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "escaped.png"));
}

// A game that leaves a surface set as target ends; the game "-exit" starts next
// with no surface and an empty stack, its ids counted from 0 again.
TEST_F(SurfaceGames, ARelaunchedGameStartsWithoutTheLastGamesSurfaces)
{
    // The first two prints come before the create, so they can show something left by the previous
    // game. The width of id 0 is 2 only if the new surface got id 0, which needs the counter to
    // have started again.
    const std::string body = Print(Call("surface_exists", {Num(0)})) + Print(Call("surface_get_target")) +
                             Set("s", Call("surface_create", {Num(2), Num(2)})) +
                             Print(Call("surface_get_width", {Num(0)})) +
                             Do(Call("surface_set_target", {Get("s")})) + Do(Call("game_end"));
    const std::string path = Write(Main(body));
    // The same source runs on both sides of "-exit", so each run has to print the same three
    // values.
    ASSERT_EQ(Run("-game \"" + path + "\" -exit \"" + path + "\"", 6), 0);
    std::vector<std::string> got;
    for (const std::string& l : lines)
        if (l == "0" || l == "-1" || l == "2") got.push_back(l);
    // Checked before the slice below, which would reach past the end of a shorter list.
    ASSERT_GE(got.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 6),
              (std::vector<std::string>{"0", "-1", "2", "0", "-1", "2"}));
}

// display_reset makes the next frame free every surface: the game's surface is
// gone in the step after, new ids go on counting, the depth switch stays and the
// frames go on drawing through a new application surface.
TEST_F(SurfaceGames, ADisplayResetFreesEverySurfaceAtTheNextFrame)
{
    // The "= " prefix marks the test's own lines, which the loop after the run picks out and
    // strips.
    auto say = [](const char* label, const std::string& v)
    { return Print(Call("string", {Str(std::string("= ") + label + " {0}"), v})); };
    // Runs body only in the step where global.n equals n; otherwise bf jumps past it. The jump
    // label is made from n, so a number can be used once per script.
    auto onStep = [](int n, const std::string& body)
    {
        const std::string skip = "Not" + std::to_string(n);
        return "    push.v global.n\n    pushi.e " + std::to_string(n) + "\n    set.i.v eq\n    bf " + skip + "\n" +
               body + skip + ":\n";
    };
    const std::string create = Set("s", Call("surface_create", {Num(4), Num(4)})) +
                               Do(Call("surface_depth_disable", {Num(1)})) + Set("n", Num(0));
    // n is raised first, so the first step sees 1. Step 1 prints "exists 1" and then asks for the
    // reset; step 2 finds s gone, makes a surface and prints the depth switch; step 3 finds s
    // still gone, as the new surface has another id.
    const std::string step = Set("n", Get("n") + "    push.e 1\n    add.i.v\n") +
                             say("exists", Call("surface_exists", {Get("s")})) +
                             onStep(1, Do(Call("display_reset", {Num(0), Num(0)}))) +
                             onStep(2, say("new", Call("surface_create", {Num(2), Num(2)})) +
                                           say("depth", Call("surface_get_depth_disable")));
    const std::string source = ".window 8 8\n.code create\n" + create + "    exit.i\n.end\n.code step\n" + step +
                               "    exit.i\n.end\n"
                               ".object Resetter\n    .event create 0 create\n    .event step 0 step\n.endobject\n"
                               ".rooms 0\n.room Only width=8 height=8\n    .instance Resetter 0 0 100001\n.endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 3), 0);
    std::vector<std::string> got;
    for (const std::string& l : lines)
        if (l.rfind("= ", 0) == 0) got.push_back(l.substr(2));
    // Ids 0 (the game's) and 1 (the first application surface) were issued before.
    EXPECT_EQ(got, (std::vector<std::string>{"exists 1", "exists 0", "new ref surface 2", "depth 1", "exists 0"}));
}

// The drawing forms and the copies, each into a cleared 8 x 4 target from a 2 x 2
// source of four colours (red, green / blue, yellow); the target's pixels are
// printed row by row as colour letters.
TEST_F(SurfaceGames, EachDrawingFormAndCopyPlacesTheSourcesPixels)
{
    // Pixel (x, y) of the 2 x 2 source is at byte (y * 2 + x) * 4, so offsets 0, 4, 8 and 12 are
    // red, green, blue and yellow.
    const std::string fill = Set("s", Call("surface_create", {Num(2), Num(2)})) +
                             Set("b", Call("buffer_create", {Num(16), Num(0), Num(1)})) +
                             Do(Call("buffer_poke", {Get("b"), Num(0), Num(5), Num(RED)})) +
                             Do(Call("buffer_poke", {Get("b"), Num(4), Num(5), Num(0xFF00FF00u)})) +
                             Do(Call("buffer_poke", {Get("b"), Num(8), Num(5), Num(BLUE)})) +
                             Do(Call("buffer_poke", {Get("b"), Num(12), Num(5), Num(0xFF00FFFFu)})) +
                             Do(Call("buffer_set_surface", {Get("b"), Get("s"), Num(0)}));
    // Each form gets its own new target, so nothing from the form before shows through. The target
    // is reset before the free, as freeing a surface that is still set raises an error.
    auto into = [](const std::string& draw)
    {
        std::string rows;
        rows += Set("t", Call("surface_create", {Num(8), Num(4)})) +
                Do(Call("surface_set_target", {Get("t")})) + draw + Do(Call("surface_reset_target"));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                rows += Print(Call("surface_getpixel", {Get("t"), Num(x), Num(y)}));
        return rows + Do(Call("surface_free", {Get("t")}));
    };
    // White at alpha 1 leaves the source's colours as they are, so draw_surface_ext shows its
    // position and scale alone.
    const std::string white = Num(0xFFFFFF), one = Num(1);
    const std::string body =
        fill + into(Do(Call("draw_surface_stretched", {Get("s"), Num(0), Num(0), Num(4), Num(4)}))) +
        into(Do(Call("draw_surface_part", {Get("s"), Num(1), Num(0), Num(1), Num(2), Num(7), Num(2)}))) +
        into(Do(Call("draw_surface_ext", {Get("s"), Num(2), Num(0), Num(3), Num(1), Num(0), white, one}))) +
        into(Do(Call("draw_surface_tiled", {Get("s"), Num(0), Num(0)}))) +
        // surface_copy sets its own target: t is made first, the copy goes into it.
        Set("t", Call("surface_create", {Num(8), Num(4)})) +
        Do(Call("surface_copy", {Get("t"), Num(5), Num(1), Get("s")})) +
        Do(Call("surface_copy_part", {Get("t"), Num(0), Num(3), Get("s"), Num(1), Num(1), Num(1), Num(1)})) +
        Print(Call("surface_get_target"));
    // These reads are added after the copies and their target check, so the check's "|" comes
    // ahead of the 32 pixels in the result.
    std::string copyRows;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            copyRows += Print(Call("surface_getpixel", {Get("t"), Num(x), Num(y)}));
    // A room of 8 x 4 for the tiled form; its one instance runs the script.
    const std::string source = Main(body + copyRows) +
                               ".object Runner\n    .event create 0 main\n.endobject\n.rooms 0\n"
                               ".room R width=8 height=4\n    .instance Runner 0 0 100001\n.endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 2), 0);
    std::string got;
    for (const std::string& l : lines)
    {
        // The numbers are colours without alpha: 65280 is 0x00FF00 and 65535 is 0x00FFFF, red with
        // green. A colour outside the list adds no letter, which shifts the picture and fails the
        // comparison.
        if (l == "255")
            got += 'r';
        else if (l == "65280")
            got += 'g';
        else if (l == "16711680")
            got += 'b';
        else if (l == "65535")
            got += 'y';
        else if (l == "0")
            got += '.';
        else if (l == "-1")
            got += '|';
    }
    // Five pictures of 32 letters, with one "|" before the last. In that one the whole source sits
    // at (5, 1), and the single pixel (1, 1) of it, yellow, at (0, 3).
    EXPECT_EQ(got, "rrgg...."
                   "rrgg...."
                   "bbyy...."
                   "bbyy...." // stretched to 4 x 4
                   "........"
                   "........"
                   ".......g"
                   ".......y" // the right column at (7, 2)
                   "..rrrggg"
                   "..bbbyyy"
                   "........"
                   "........" // x scale 3
                   "rgrgrgrg"
                   "bybybyby"
                   "rgrgrgrg"
                   "bybybyby" // tiled over the room
                   "|"        // the copies left no target
                   "........"
                   ".....rg."
                   ".....by."
                   "y.......");
}

// The builtins' messages and results, each from a fresh script on the device.
class SurfaceBuiltins : public GraphicsTest::Device
{
  protected:
    // Tests here may end with targets still set, so the surfaces are cleared before the base class
    // tears down.
    void TearDown() override
    {
        if (!IsSkipped())
        {
            // Errors are trapped during the clean-up, and both flags are cleared after it, so the
            // next test does not begin with an error already recorded.
            g_ErrorsTrapped = true;
            // The second condition ends the loop if a reset is refused while the count is still
            // above 0.
            while (GR_Surface_StackCount() > 0 && GR_Surface_ResetTarget())
            {
            }
            GR_Surface_FreeAll();
            g_ErrorsTrapped = false;
            g_ErrorRaised = false;
        }
        Device::TearDown();
    }
};

// A case's script stops at its first error, so the call under test comes last and what precedes it
// has to succeed.
TEST_F(SurfaceBuiltins, RefusalsGiveTheirMessages)
{
    // More nested targets than the stack takes. The first push beyond its limit raises the error,
    // so the exact limit is not fixed here.
    std::string nest;
    for (int i = 0; i < 18; ++i)
        nest += Set("s" + std::to_string(i), Call("surface_create", {Num(2), Num(2)})) +
                Do(Call("surface_set_target", {Get("s" + std::to_string(i))}));
    const std::string made = Set("s", Call("surface_create", {Num(2), Num(2)}));
    // message is searched for inside the error text, so whatever the runner puts around it does
    // not matter.
    struct Case
    {
        std::string body, message;
    } cases[] = {
        {Do(Call("surface_create", {Num(0), Num(4)})),
         "Can't create a surface with either a width or height with a value less than or equal to zero"},
        {Do(Call("surface_create", {Num(4), Num(4), Num(7)})), "Surface can't be created with format 7"},
        {Do(Call("surface_create_ext", {Str("x"), Num(4), Num(4)})), "surface_create_ext() not supported"},
        {made + Do(Call("surface_resize", {Get("s"), Num(8193), Num(4)})), "Invalid surface dimensions"},
        {Do(Call("surface_resize", {Num(77), Num(4), Num(4)})), "Surface does not exist"},
        {Do(Call("surface_reset_target")),
         "Unbalanced surface stack. you are trying to pop a surface that has not been set."},
        {Do(Call("surface_set_target", {Num(55)})), "Trying to set a surface target that does not exist."},
        {made + Do(Call("surface_set_target", {Get("s"), Num(56)})),
         "Trying to use a depth buffer of a surface target that does not exist."},
        {nest,
         "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target()."},
        {made + Do(Call("surface_set_target", {Get("s")})) + Do(Call("surface_free", {Get("s")})),
         "Surface in use via surface_set_target(). It can not be freed until it has been removed from the "
         "surface "
         "stack."},
        {made + Do(Call("surface_set_target", {Get("s")})) +
             Do(Call("surface_resize", {Get("s"), Num(3), Num(3)})),
         "Surface in use via surface_set_target(). It can not be resized until it has been removed from the "
         "surface stack."},
        {Do(Call("draw_surface", {Num(9), Num(0), Num(0)})), "Trying to use non-existing surface."},
        {Do(Call("draw_surface_part", {Num(9), Num(0), Num(0), Num(1), Num(1), Num(0), Num(0)})),
         "Trying to use non-existing surface."},
        {Do(Call("surface_getpixel", {Num(9), Num(0), Num(0)})), "Trying to use non-existing surface."},
        {Do(Call("surface_get_width", {Undefined()})),
         "argument 1 incorrect type (undefined) expecting a surface"},
        {Do(Call("surface_copy", {Num(9), Num(0), Num(0), Num(8)})), "Trying to use non-existing surface."},
    };
    for (const Case& c : cases)
    {
        // Starts each case with no surfaces, so ids such as 9, 55 and 77 in the cases that create
        // none cannot name a leftover.
        GR_Surface_FreeAll();
        const std::string err = testgame::ErrorOf(Main(c.body));
        EXPECT_NE(err.find(c.message), std::string::npos) << c.message << "\n got: " << err;
        // The unload took the surfaces and every framebuffer they pushed.
        EXPECT_EQ(GR_Surface_StackCount(), 0);
        // The full stack and the two "in use" cases stop with targets still set, and these are
        // what could leave either count above 0.
        EXPECT_EQ(Graphics::g_RenderTargets.depth, 0);
    }
}

// The quiet side of the refusals: surface_exists and surface_free accept undefined, where
// surface_get_width raises an error for it. An id that is not there gives a width of -1 and a
// format of 0.
TEST_F(SurfaceBuiltins, QuietQueriesGiveTheirNeutralResults)
{
    const std::vector<std::string> out = testgame::OutputOf(Main(
        Print(Call("surface_exists", {Str("text")})) + Print(Call("surface_exists", {Undefined()})) +
        Print(Call("surface_exists", {Num(40)})) + Print(Call("surface_get_width", {Num(40)})) +
        Print(Call("surface_get_format", {Num(40)})) + Print(Call("surface_get_target")) +
        Print(Call("surface_get_target_ext", {Num(7)})) +
        Print(Call("surface_format_is_supported", {Num(7)})) +
        Print(Call("surface_format_is_supported", {Num(6)})) + Do(Call("surface_free", {Undefined()})) +
        Set("s", Call("surface_create", {Num(3), Num(2)})) + Print(Call("surface_get_format", {Get("s")})) +
        Print(Call("surface_set_target_ext", {Num(4), Get("s")})) +
        Print(Call("surface_resize", {Get("s"), Num(8192), Num(1)})) +
        Print(Call("surface_get_width", {Get("s")}))));
    // surface_set_target_ext gives 0 here and leaves s unset as a target, so the resize after it
    // is not refused as "in use". A width of 8192 is accepted, one less than the 8193 refused
    // above.
    EXPECT_EQ(out, (std::vector<std::string>{"0", "0", "0", "-1", "0", "-1", "-1", "0", "1", "6", "0", "1",
                                             "8192"}));
}
TEST_F(SurfaceBuiltins, FloatPixelsReadAsArraysAndGetpixelDropsTheFourthChannel)
{
    // One texel written as floats and the array expected back. Channels the format lacks read as
    // 0: format 10 holds one value, so 0.25 comes back as 0.25, 0, 0, with one more 0 from the
    // _ext form.
    struct Case
    {
        int format;
        std::vector<float> texel;
        const char* builtin;
        // Fractions such as 0.25 and 0.75 are exact in binary, so the results can be compared with
        // == and need no tolerance.
        std::vector<double> want;
    } cases[] = {
        {10, {0.25f}, "surface_getpixel", {0.25, 0, 0}},
        {10, {0.25f}, "surface_getpixel_ext", {0.25, 0, 0, 0}},
        {15, {1.0f, 0.5f, 0.25f, 0.75f}, "surface_getpixel", {1, 0.5, 0.25}},
        {15, {1.0f, 0.5f, 0.25f, 0.75f}, "surface_getpixel_ext", {1, 0.5, 0.25, 0.75}},
    };
    int tried = 0;
    for (const Case& c : cases)
    {
        // Support differs between devices; an unsupported format is passed over and not counted.
        if (!Graphics::IsSurfaceFormatSupported(c.format)) continue;
        ++tried;
        SCOPED_TRACE(c.builtin);
        // 16 bytes hold the longest texel, four floats at offsets 0, 4, 8 and 12.
        std::string fill = Set("s", Call("surface_create", {Num(1), Num(1), Num(c.format)})) +
                           Set("b", Call("buffer_create", {Num(16), Num(0), Num(1)}));
        for (size_t i = 0; i < c.texel.size(); ++i)
            fill += Do(Call("buffer_poke", {Get("b"), Num(4.0 * i), Num(8), Num(c.texel[i])}));
        fill += Do(Call("buffer_set_surface", {Get("b"), Get("s"), Num(0)}));
        // The builtin's call is not wrapped in Do, so its result stays for ret.v to return to the
        // test.
        testgame::Game g(".code get\n" + fill + Call(c.builtin, {Get("s"), Num(0), Num(0)}) +
                         "    ret.v\n.end\n");
        ASSERT_TRUE(g.ok()) << g.error();
        RValue v = g.Run("get");
        // Has to hold before pArr is read, as that member is meaningful only for an array.
        ASSERT_EQ(RValue_Kind(v), (uint32_t)RVK_Array);
        std::vector<double> got;
        for (int32_t i = 0; i < RefArray_GetLength(v.pArr); ++i)
            got.push_back(RefArray_GetItem(v.pArr, i)->val);
        EXPECT_EQ(got, c.want);
        // The numbers are already copied into got, so the array can be released here.
        RValue_Free(&v);
        GR_Surface_FreeAll();
    }
    // If no format was supported the loop checked nothing, and the test reports a skip rather than
    // a pass.
    if (!tried) GTEST_SKIP() << "no float surfaces on this device";
}
} // namespace
