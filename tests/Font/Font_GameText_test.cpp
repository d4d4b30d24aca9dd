// A game draws text in its archive fonts and in the built-in font through the
// runner's own start-up; the first frame read back matches a raster the test
// builds from the same glyph bitmaps, placed by the glyph rules: a texel (i, j)
// of glyph g lands at (x + pen + g.offset + i, y + (g.yoffset - ascender offset
// + j) x y scale), rows scaled about the drawing y, never the y itself.
#include "Files/Font/Font_Class.h"
#include "Graphics/GraphicsTestSupport.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"
#include "Host/Host_GLContext.h"
#include "Host/Host_Presenter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int W = 64, H = 64;

struct Glyph
{
    char c;
    int x, y, w, h, shift, offset, yoffset;
};
// Page entry at (2, 1) of a 20 x 10 texture; glyph positions are inside it.
constexpr int kTexW = 20, kTexH = 10, kEntryX = 2, kEntryY = 1;
const Glyph kGlyphs[] = {{'A', 1, 1, 3, 4, 5, 1, 1}, {'B', 6, 1, 4, 3, 6, 0, 3}};
constexpr int kKernBAfterA = -1, kAscenderOffset = 2;

// Texel colours of the page: A a red and blue checker, B green with a clear hole.
uint32_t Texel(int tx, int ty)
{
    const int gx = tx - kEntryX, gy = ty - kEntryY;
    for (const Glyph& g : kGlyphs)
        if (gx >= g.x && gx < g.x + g.w && gy >= g.y && gy < g.y + g.h)
        {
            const int i = gx - g.x, j = gy - g.y;
            if (g.c == 'A') return (i + j) % 2 ? 0xFFFF0000u : 0xFF0000FFu;
            return i == 1 && j == 1 ? 0u : 0xFF00FF00u;
        }
    return 0;
}

std::string ArchiveFonts()
{
    std::string s = ".texture raw " + std::to_string(kTexW) + " " + std::to_string(kTexH);
    for (int y = 0; y < kTexH; ++y)
        for (int x = 0; x < kTexW; ++x)
            s += " " + std::to_string(Texel(x, y));
    s += "\n.tpage 0 x=" + std::to_string(kEntryX) + " y=" + std::to_string(kEntryY) + " w=16 h=8\n";
    for (const char* scale : {"yscale=1", "yscale=2"})
    {
        s += ".fontasset \"fnt\" 0 ascenderoffset=" + std::to_string(kAscenderOffset) + " " + scale + "\n";
        for (const Glyph& g : kGlyphs)
        {
            s += ".glyph \"" + std::string(1, g.c) + "\"";
            for (int v : {g.x, g.y, g.w, g.h, g.shift, g.offset, g.yoffset})
                s += " " + std::to_string(v);
            if (g.c == 'B') s += " kern=65:" + std::to_string(kKernBAfterA);
            s += "\n";
        }
    }
    return s;
}

// The frame, white-on-black with straight alpha blending.
struct Raster
{
    std::vector<uint32_t> px = std::vector<uint32_t>(W * H, 0xFF000000u);
    void Put(int x, int y, uint32_t rgba)
    {
        if (x < 0 || y < 0 || x >= W || y >= H) return;
        const uint32_t a = rgba >> 24;
        uint32_t out = 0xFF000000u;
        for (int s = 0; s < 24; s += 8)
            out |= (((rgba >> s) & 0xFF) * a / 255) << s;
        px[(size_t)y * W + x] = out;
    }
};

// Places a string of the archive font at (x, y) with a y scale.
void PlaceArchive(Raster* r, const char* text, int x, int y, int sy)
{
    int pen = 0;
    char previous = 0;
    for (const char* c = text; *c; ++c)
        for (const Glyph& g : kGlyphs)
            if (g.c == *c)
            {
                if (previous == 'A' && g.c == 'B') pen += kKernBAfterA;
                for (int j = 0; j < g.h; ++j)
                    for (int i = 0; i < g.w; ++i)
                        for (int k = 0; k < sy; ++k)
                            r->Put(x + pen + g.offset + i, y + (g.yoffset - kAscenderOffset + j) * sy + k,
                                   Texel(kEntryX + g.x + i, kEntryY + g.y + j));
                pen += g.shift;
                previous = g.c;
            }
}

// Places a string of the built-in font at (x, y) from its own description.
void PlaceBuiltIn(Raster* r, const char* text, int x, int y)
{
    const FontDescription& d = Font_DefaultDescription();
    const auto* page = (const uint32_t*)d.pixels;
    int pen = 0;
    for (const char* c = text; *c; ++c)
        for (int n = 0; n < d.glyphCount; ++n)
        {
            const FontGlyphDescription& g = d.glyphs[n];
            if (g.character != (uint8_t)*c) continue;
            for (int j = 0; j < g.h; ++j)
                for (int i = 0; i < g.w; ++i)
                    r->Put(x + pen + g.offset + i, y + g.yoffset + j, page[(size_t)(g.y + j) * d.width + g.x + i]);
            pen += g.shift;
        }
}

std::string Call(const char* name, const std::vector<std::string>& args)
{
    std::string out;
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        out += it->front() == '"' ? "    push.s " + *it + "\n    conv.s.v\n"
                                  : "    push.d " + *it + "\n    conv.d.v\n";
    return out + "    call.i " + name + " " + std::to_string(args.size()) + "\n    popnull.v\n";
}

class FontGameText : public testgame::HostGame
{
  protected:
    void TearDown() override
    {
        HostPresenter_Init("");
        testgame::ResetOptionSettings();
        testgame::HostGame::TearDown();
    }
};

TEST_F(FontGameText, ArchiveAndBuiltInFontsDrawTheirGlyphsWhereTheRulesPutThem)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    const std::string draw = Call("draw_set_font", {"0"}) + Call("draw_text", {"4", "6", "\"ABAB\""}) +
                             // The font's own y scale of 2: rows twice as tall about y = 20.
                             Call("draw_set_font", {"1"}) + Call("draw_text", {"4", "20", "\"AB\""}) +
                             // The transformed form at y scale 2 places alike.
                             Call("draw_set_font", {"0"}) +
                             Call("draw_text_transformed", {"30", "20", "\"BA\"", "1", "2", "0"}) +
                             Call("draw_set_font", {"-1"}) + Call("draw_text", {"2", "36", "\"Hi%\""});
    const std::string source = ".window 64 64\n.options bits=0 colour=0x000000\n"
                               ".constant \"@@DrawColour\" \"0xFFFFFF\"\n" +
                               ArchiveFonts() + ".code draw\n" + draw +
                               "    exit.i\n.end\n"
                               ".object Writer\n    .event draw 0 draw\n.endobject\n"
                               ".rooms 0\n.room Only width=64 height=64\n    .instance Writer 0 0 100001\n.endroom\n";
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(source, &rgba, &w, &h));
    Raster want;
    PlaceArchive(&want, "ABAB", 4, 6, 1);
    PlaceArchive(&want, "AB", 4, 20, 2);
    PlaceArchive(&want, "BA", 30, 20, 2);
    PlaceBuiltIn(&want, "Hi%", 2, 36);

    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    int wrong = 0, lit = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            const uint8_t* p = &rgba[((size_t)y * W + x) * 4];
            const uint32_t expected = want.px[(size_t)y * W + x];
            bool close = true;
            for (int s = 0; s < 3; ++s)
                close = close && std::abs((int)p[s] - (int)((expected >> (8 * s)) & 0xFF)) <= 2;
            lit += y >= 36 && p[0] > 0;
            if (!close && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": got " << (int)p[0] << "," << (int)p[1] << ","
                              << (int)p[2] << " want " << std::hex << expected;
        }
    EXPECT_GT(lit, 20) << "the built-in font drew its glyphs";
}
} // namespace

namespace
{
// The bundled demo's title writes its version in the built-in font in the GUI
// layer: white text at (8, 4) of the window, "demo 2.0" in its first frame.
TEST(FontDemo, TheDemosTitleDrawsItsVersionInTheBuiltInFont)
{
    const std::filesystem::path bin = std::filesystem::path(RUNNER_BINARY).parent_path();
    const std::string demo = (bin / "demo" / "games" / "game.ios").string();
    if (!std::filesystem::exists(demo)) GTEST_SKIP() << "demo archive not built";
    const std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("runner-font-demo-" + std::to_string(getpid()));
    std::filesystem::remove_all(d);
    const std::string cmd = std::string(RUNNER_BINARY) + " --clock fake:16666 --frames 1 --save-dir " +
                            (d / "save").string() + " --dump-frames " + d.string() + " -game " + demo +
                            " >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(GraphicsTest::DecodePNG((d / "frame-000000.png").string(), &w, &h, &rgba));
    const FontDescription& f = Font_DefaultDescription();
    int white = 0, elsewhere = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < w / 2; ++x)
        {
            const uint8_t* p = &rgba[((size_t)y * w + x) * 4];
            if (p[0] < 200 || p[1] < 200 || p[2] < 200) continue;
            (x >= 8 && x < 8 + 8 * f.glyphs[33].shift && y >= 4 ? white : elsewhere)++;
        }
    EXPECT_EQ(elsewhere, 0);
    EXPECT_GT(white, 60) << "the text's glyphs";
    std::filesystem::remove_all(d);
}
} // namespace
