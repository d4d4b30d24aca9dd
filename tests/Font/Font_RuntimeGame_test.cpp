// A game adds a font at run time through the runner's own start-up: its
// Create event adds DejaVu Sans from the save area and makes it current (a
// name that climbs out is refused), its
// Draw event draws text, and the first frame read back holds FreeType's glyphs
// where the placement rules put them.
#include "Font/FontTestSupport.h"
#include "Graphics/GraphicsTestSupport.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"
#include "Host/Host_GLContext.h"
#include "Host/Host_Presenter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
// font_add (name, 16 pixels, not bold, not italic, 32, 127), its result left on the stack.
std::string FontAdd(const std::string& name)
{
    std::string out;
    for (const char* n : {"127", "32", "0", "0", "16"})
        out += std::string("    push.d ") + n + "\n    conv.d.v\n";
    return out + "    push.s \"" + name + "\"\n    conv.s.v\n    call.i font_add 6\n";
}

class RuntimeFontGame : public testgame::HostGame
{
  protected:
    void TearDown() override
    {
        HostPresenter_Init("");
        testgame::ResetOptionSettings();
        testgame::HostGame::TearDown();
    }
    // Runs one frame of a 64 x 32 game with DejaVu Sans in its save area as
    // "Sans.ttf" and the given asset lines: create runs at the start, the Draw
    // event draws text at (x, y). The frame read back, empty when the run failed.
    std::vector<uint8_t> RunFirstFrame(const std::string& create, const char* text, int x, int y,
                                       const std::string& assets = "")
    {
        std::filesystem::create_directories(dir / "save");
        std::filesystem::copy_file(fonttest::kSans, dir / "save" / "Sans.ttf");
        const std::string source = ".window 64 32\n.options bits=0 colour=0x000000\n"
                                   ".constant \"@@DrawColour\" \"0xFFFFFF\"\n" + assets + ".code create\n" +
                                   create + "    exit.i\n.end\n.code draw\n    push.s \"" + text +
                                   "\"\n    conv.s.v\n    push.d " + std::to_string(y) +
                                   "\n    conv.d.v\n    push.d " + std::to_string(x) +
                                   "\n    conv.d.v\n    call.i draw_text 3\n    popnull.v\n    exit.i\n.end\n"
                                   ".object Writer\n    .event create 0 create\n    .event draw 0 draw\n.endobject\n"
                                   ".rooms 0\n.room Only width=64 height=32\n    .instance Writer 0 0 100001\n"
                                   ".endroom\n";
        std::vector<uint8_t> rgba;
        int w = 0, h = 0;
        if (!FirstFrame(source, &rgba, &w, &h) || w != 64 || h != 32) rgba.clear();
        return rgba;
    }
};

TEST_F(RuntimeFontGame, AFontAddedAtRunTimeDrawsItsGlyphs)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    const std::string create = FontAdd("Sans.ttf") +
                               "    call.i draw_set_font 1\n    popnull.v\n    call.i draw_get_font 0\n"
                               "    call.i font_get_name 1\n    call.i show_debug_message 1\n    popnull.v\n" +
                               FontAdd("../save/Sans.ttf") + "    call.i show_debug_message 1\n    popnull.v\n";
    const std::vector<uint8_t> rgba = RunFirstFrame(create, "Hy", 4, 3);
    ASSERT_FALSE(rgba.empty());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "__newfont0"), lines.end());
    // A name that climbs out of the save area finds nothing.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "FreeType :: unable to find font file ../save/Sans.ttf"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ref font -1"), lines.end());

    fonttest::Face ref(fonttest::kSans, 16);
    fonttest::Raster want(64, 32);
    const fonttest::Face::Bitmap H = ref.Render('H'), y = ref.Render('y');
    FT_Vector k{};
    FT_Get_Kerning(ref.face, FT_Get_Char_Index(ref.face, 'H'), FT_Get_Char_Index(ref.face, 'y'),
                   FT_KERNING_UNFITTED, &k);
    fonttest::PlaceWhite(want, H, 4 + H.offset, 3 + H.top);
    fonttest::PlaceWhite(want, y, 4 + H.shift + (int)((k.x + 32) >> 6) + y.offset, 3 + y.top);
    std::string first;
    EXPECT_EQ(want.Mismatches(rgba, 2, &first), 0) << first;
    EXPECT_GT(want.Lit(), 60);
}

// font_add_sprite_ext reaches the game: its font becomes current and the text
// draws as the sprite's frames, each placed by its frame's drawn extent.
TEST_F(RuntimeFontGame, ASpriteFontAddedByTheGameDrawsItsFrames)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    const uint32_t texels[8] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF,
                                0xFF00FFFF, 0xFFFFFF00, 0xFFFF00FF, 0xFF808080};
    // Frame 0 the left 2 x 2 texels, frame 1 texel column 2 trimmed to the
    // right half of its 2 x 2 frame.
    std::string assets = ".texture raw 4 2";
    for (uint32_t t : texels)
        assets += " " + std::to_string(t);
    assets += "\n.tpage 0 x=0 y=0 w=2 h=2\n.tpage 0 x=2 y=0 w=1 h=2 xoff=1 yoff=0 framew=2 frameh=2\n"
              ".spriteasset \"spr_letters\" 0 1 width=2 height=2\n";
    const std::string create = "    push.d 1\n    conv.d.v\n    push.d 1\n    conv.d.v\n    push.s \"ab\"\n"
                               "    conv.s.v\n    push.d 0\n    conv.d.v\n    call.i font_add_sprite_ext 4\n"
                               "    call.i draw_set_font 1\n    popnull.v\n";
    const std::vector<uint8_t> rgba = RunFirstFrame(create, "ab", 4, 5, assets);
    ASSERT_FALSE(rgba.empty());
    // a advances by its 2 columns plus the separation; b's frame starts one
    // column back (its crop's offset), so its texels land at 4 + 3.
    fonttest::Raster want(64, 32);
    auto put = [&](int x, int y, uint32_t abgr)
    { want.Blend(x, y, (abgr & 0xFF) / 255.0f, ((abgr >> 8) & 0xFF) / 255.0f, ((abgr >> 16) & 0xFF) / 255.0f, 1); };
    for (int j = 0; j < 2; ++j)
    {
        put(4, 5 + j, texels[j * 4]);
        put(5, 5 + j, texels[j * 4 + 1]);
        put(7, 5 + j, texels[j * 4 + 2]);
    }
    std::string first;
    EXPECT_EQ(want.Mismatches(rgba, 0, &first), 0) << first;
}

// A font that is not in SDF mode has no shadow program: with effects and a drop
// shadow switched on it still draws its text once, where it was asked to.
TEST_F(RuntimeFontGame, EffectsOnAFontWithoutSDFDrawTheTextOnce)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    using namespace gamesrc;
    auto member = [](const char* name, double value)
    { return Num(value) + Get("p") + "    pop.v.v stacktop." + name + "\n"; };
    const std::string create = FontAdd("Sans.ttf") + "    call.i draw_set_font 1\n    popnull.v\n" +
                               Set("p", Call("@@@NewObject@@")) + member("dropShadowEnable", 1) +
                               member("dropShadowOffsetX", 30) + member("dropShadowOffsetY", 10) +
                               Do(Call("font_enable_effects", {Call("draw_get_font"), Num(1), Get("p")}));
    const std::vector<uint8_t> rgba = RunFirstFrame(create, "o", 4, 3);
    ASSERT_FALSE(rgba.empty());
    fonttest::Face ref(fonttest::kSans, 16);
    fonttest::Raster want(64, 32);
    const fonttest::Face::Bitmap o = ref.Render('o');
    fonttest::PlaceWhite(want, o, 4 + o.offset, 3 + o.top);
    std::string first;
    EXPECT_EQ(want.Mismatches(rgba, 2, &first), 0) << first;
    EXPECT_GT(want.Lit(), 20);
}

// Measuring text reads the glyphs' metrics: the glyph measured is not rendered
// into the cache (its cell stays -1) until it is drawn.
TEST_F(RuntimeFontGame, MeasuringTextLeavesTheGlyphCacheAlone)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    using namespace gamesrc;
    auto cell = [](const char* glyph)
    {
        const std::string glyphs =
            Call("variable_struct_get", {Call("font_get_info", {Call("draw_get_font")}), Str("glyphs")});
        return Call("variable_struct_get", {Call("variable_struct_get", {glyphs, Str(glyph)}), Str("x")});
    };
    auto show = [](const std::string& v) { return Do(Call("show_debug_message", {Call("string", {Str("= {0}"), v})})); };
    const std::string create = FontAdd("Sans.ttf") + "    call.i draw_set_font 1\n    popnull.v\n" +
                               show(Call("string_width", {Str("o")})) + show(cell("o")) +
                               show(Call("variable_struct_get",
                                         {Call("font_cache_glyph", {Call("draw_get_font"), Num('o')}), Str("x")}));
    ASSERT_FALSE(RunFirstFrame(create, "H", 4, 3).empty());
    std::vector<std::string> said;
    for (const std::string& l : lines)
        if (l.rfind("= ", 0) == 0) said.push_back(l.substr(2));
    ASSERT_EQ(said.size(), 3u);
    EXPECT_GT(std::atoi(said[0].c_str()), 0) << said[0];
    EXPECT_EQ(said[1], "-1");
    EXPECT_NE(said[2], "-1") << "a glyph asked for is cached";
}

// The SDF and effect switches reach the game: an out-of-range spread only
// prints its console line, SDF mode and the default effects draw FreeType's
// distance field through the text programs.
TEST_F(RuntimeFontGame, SDFTextWithEffectsSwitchedOnFromTheGame)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    auto onFont = [](const char* name, const char* value)
    {
        return std::string("    push.d ") + value + "\n    conv.d.v\n    call.i draw_get_font 0\n    call.i " + name +
               " 2\n    popnull.v\n";
    };
    auto show = [](const char* name)
    {
        return std::string("    call.i draw_get_font 0\n    call.i ") + name +
               " 1\n    call.i show_debug_message 1\n    popnull.v\n";
    };
    const std::string create = FontAdd("Sans.ttf") + "    call.i draw_set_font 1\n    popnull.v\n" +
                               onFont("font_enable_sdf", "1") + onFont("font_sdf_spread", "33") +
                               onFont("font_sdf_spread", "6") + onFont("font_enable_effects", "1") +
                               show("font_get_sdf_enabled") + show("font_get_sdf_spread");
    const std::vector<uint8_t> rgba = RunFirstFrame(create, "o", 10, 2);
    ASSERT_FALSE(rgba.empty());
    const std::vector<std::string> want = {
        "font_sdf_spread() - specified spread value 33 out of range (must be between 2 and 32)", "1", "6"};
    auto at = lines.begin();
    for (const std::string& w : want)
    {
        at = std::find(at, lines.end(), w);
        ASSERT_NE(at, lines.end()) << w;
    }

    fonttest::Face ref(fonttest::kSans, 16);
    fonttest::Raster raster(64, 32);
    const fonttest::Face::Bitmap b = ref.Render('o', 6);
    fonttest::PlaceWhiteSDF(raster, b, 10 + b.offset - 6, 2 + b.top - 6, 6);
    std::string first;
    EXPECT_EQ(raster.Mismatches(rgba, 3, &first), 0) << first;
    EXPECT_GT(raster.Lit(), 40);
}

// The game's own SDF shader, when its archive holds one, draws SDF text in place
// of the runner's program: here one that paints every fragment red.
TEST_F(RuntimeFontGame, TheGamesOwnSDFShaderDrawsSDFText)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    const std::string vs =
        "attribute vec3 in_Position;\\nattribute vec4 in_Colour;\\nattribute vec2 in_TextureCoord;\\n"
        "uniform mat4 lf_Matrices[5];\\nuniform vec2 lf_SDF_Dist_UV;\\n"
        "void main(){ gl_Position = lf_Matrices[4] * vec4(in_Position, 1.0); }\\n";
    const std::string fs = "precision mediump float;\\nvoid main(){ gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }\\n";
    const std::string shader = ".shader __vx_sdf_shader \"" + vs + "\" \"" + fs +
                               "\" \"in_Position\" \"in_Colour\" \"in_TextureCoord\"\n";
    const std::string create = FontAdd("Sans.ttf") + "    call.i draw_set_font 1\n    popnull.v\n" +
                               "    push.d 1\n    conv.d.v\n    call.i draw_get_font 0\n"
                               "    call.i font_enable_sdf 2\n    popnull.v\n";
    const std::vector<uint8_t> rgba = RunFirstFrame(create, "o", 10, 2, shader);
    ASSERT_FALSE(rgba.empty());
    int red = 0, white = 0;
    for (size_t i = 0; i < rgba.size(); i += 4)
    {
        red += rgba[i] == 255 && rgba[i + 1] == 0 && rgba[i + 2] == 0;
        white += rgba[i] > 128 && rgba[i + 1] > 128;
    }
    EXPECT_GT(red, 40) << "the glyph's quad in the game's colour";
    EXPECT_EQ(white, 0);
}
} // namespace
