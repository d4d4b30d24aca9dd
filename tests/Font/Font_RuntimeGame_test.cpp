// A game adds a font at run time through the runner's own start-up: its
// Create event adds DejaVu Sans from the save area and makes it current (a
// name that climbs out is refused), its
// Draw event draws text, and the first frame read back holds FreeType's glyphs
// where the placement rules put them.
#include "Font/FontTestSupport.h"
#include "Graphics/GraphicsTestSupport.h"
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
};

TEST_F(RuntimeFontGame, AFontAddedAtRunTimeDrawsItsGlyphs)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    std::filesystem::create_directories(dir / "save");
    std::filesystem::copy_file(fonttest::kSans, dir / "save" / "Sans.ttf");
    const std::string source = R"(.window 64 32
.options bits=0 colour=0x000000
.constant "@@DrawColour" "0xFFFFFF"
.code create
)" + FontAdd("Sans.ttf") + R"(    call.i draw_set_font 1
    popnull.v
    call.i draw_get_font 0
    call.i font_get_name 1
    call.i show_debug_message 1
    popnull.v
)" + FontAdd("../save/Sans.ttf") + R"(    call.i show_debug_message 1
    popnull.v
    exit.i
.end
.code draw
    push.s "Hy"
    conv.s.v
    push.d 3
    conv.d.v
    push.d 4
    conv.d.v
    call.i draw_text 3
    popnull.v
    exit.i
.end
.object Writer
    .event create 0 create
    .event draw 0 draw
.endobject
.rooms 0
.room Only width=64 height=32
    .instance Writer 0 0 100001
.endroom
)";
    const std::filesystem::path frames = dir / "frames";
    std::filesystem::create_directories(frames);
    HostOptions o;
    o.frames = 1;
    o.clock = "fake:16666";
    o.saveDir = (dir / "save").string();
    o.dumpFrames = frames.string();
    o.commandLine = "-game \"" + Write(source) + "\"";
    ASSERT_EQ(HostDriver_Run(o), 0);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "__newfont0"), lines.end());
    // A name that climbs out of the save area finds nothing.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "FreeType :: unable to find font file ../save/Sans.ttf"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "-1"), lines.end());

    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(GraphicsTest::DecodePNG((frames / "frame-000000.png").string(), &w, &h, &rgba));
    ASSERT_EQ(w, 64);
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
} // namespace
