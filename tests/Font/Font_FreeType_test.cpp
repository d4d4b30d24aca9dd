// Fonts added at run time from DejaVu Sans: metrics and kerning against
// FreeType's own numbers, the file lookup, the table's naming and growth, the
// glyph cache under pressure and SDF text with each effect, all read back
// against a raster made here from FreeType's bitmaps.
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Font/Graphics_Text.h"
#include "Font/FontTestSupport.h"
#include "Graphics/GraphicsTestSupport.h"
#include "IO/IOTestSupport.h"
#include "harness/ConsoleLines.h"
#include "harness/TestGame.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Object.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{
using fonttest::Face;
using fonttest::Raster;

// The device and every reference raster share this size; Mismatches steps through the frame with
// the raster's width, so the two must agree.
constexpr int W = 240, H = 120;

// Every test begins with an empty font table, a black screen, opaque white as the drawing colour
// and DejaVu Sans in the save area as sans.ttf. The font table and the texture page size are
// global, so TearDown empties the one and puts the other back.
class ScalableFonts : public iotest::Roots
{
  protected:
    void SetUp() override
    {
        iotest::Roots::SetUp();
        // An ASSERT that fails in the base class only leaves the base SetUp, so the failure has to
        // be looked for here.
        if (HasFatalFailure()) return;
        GRAPHICS_TEST_START_DEVICE(W, H);
        GR_Text_Shutdown();
        Font_FreeAll();
        pageSize = Font_GetTexturePageSize();
        // A fixed page size keeps the tests independent of the current setting; the old value has
        // to be read first.
        Font_SetTexturePageSize(1024);
        GR_SetDrawColour(0xFFFFFF);
        GR_SetDrawAlpha(1.0);
        // Raster starts at zero and blends over black, so the screen must start the same way for
        // the two to be comparable.
        GR_ClearScreen(0xFF000000u);
        std::filesystem::copy_file(fonttest::kSans, save + "sans.ttf");
    }
    void TearDown() override
    {
        // After a skip in SetUp, pageSize may still be its initial 0, which must not be written
        // back as the page size.
        if (!IsSkipped())
        {
            GR_Text_Shutdown();
            Font_FreeAll();
            Font_SetTexturePageSize(pageSize);
            g_GR_TargetFlag = 1;
            g_States.m_depth = 0;
        }
        iotest::Roots::TearDown();
    }
    static std::vector<uint8_t> Frame()
    {
        // Text still waiting in the batch would be missing from the frame read below.
        GR_Batch_Flush();
        std::vector<uint8_t> rgba;
        EXPECT_TRUE(HostPresenter_ReadFrame(W, H, &rgba));
        return rgba;
    }
    int32_t pageSize = 0;
};

TEST_F(ScalableFonts, GlyphMetricsAndKerningAgreeWithFreeType)
{
    const int32_t index = Font_Add("sans.ttf", 14, false, false, 32, 127);
    ASSERT_GE(index, 0);
    CFont* font = Font_Get(index);
    // The size is in points at 96 dpi: 14 becomes 14 * 96 / 72, about 18.67 pixels per em.
    Face ref(fonttest::kSans, 14);
    ASSERT_TRUE(ref.face);
    // FreeType's metrics count 64ths of a pixel, and adding 63 before the shift rounds up: 65
    // gives 128 >> 6 = 2.
    EXPECT_EQ(font->m_lineHeight, (int)((ref.face->size->metrics.height + 63) >> 6));
    // The last character is the highest one below 0x10000 the face maps, whatever was asked.
    FT_UInt gi = 0;
    uint32_t highest = 0;
    // FreeType sets gi to 0 once the charmap has no further character, which ends the walk.
    for (FT_ULong c = FT_Get_First_Char(ref.face, &gi); gi; c = FT_Get_Next_Char(ref.face, c, &gi))
        if (c < 0x10000) highest = std::max(highest, (uint32_t)c);
    EXPECT_EQ(font->m_last, (int32_t)highest);

    const std::u32string text = U"AVTWaoy.,LTP7";
    for (char32_t c : text)
    {
        // FreeType returns 0 on success, hence ASSERT_FALSE.
        ASSERT_FALSE(FT_Load_Glyph(ref.face, FT_Get_Char_Index(ref.face, c), FT_LOAD_DEFAULT));
        EXPECT_EQ(font->GetGlyphShift(c), (int)((ref.face->glyph->advance.x + 63) >> 6)) << (char)c;
    }
    // The pairs of the face's kern table in FreeType's unfitted form (its
    // default form shrinks kerning at small sizes), rounded to whole pixels.
    int kerned = 0;
    for (char32_t a : text)
        for (char32_t b : text)
        {
            FT_Vector k{};
            ASSERT_FALSE(FT_Get_Kerning(ref.face, FT_Get_Char_Index(ref.face, a), FT_Get_Char_Index(ref.face, b),
                                        FT_KERNING_UNFITTED, &k));
            // GetKernedShift includes b's own advance, so subtracting the plain one leaves the
            // kerning alone. Adding 32 rounds to the nearest pixel, for negative values too: -40
            // gives -8 >> 6 = -1, and -20 gives 12 >> 6 = 0.
            EXPECT_EQ(font->GetKernedShift((int32_t)a, b) - font->GetGlyphShift(b), (int)((k.x + 32) >> 6))
                << (char)a << (char)b;
            // Counts the pairs that really kern, since a face without kerning would pass the
            // comparison above with zeros on both sides.
            kerned += k.x != 0;
        }
    EXPECT_GT(kerned, 3) << "pairs such as AV and To are kerned";

    // Drawn glyphs take the bitmap's own size and bearing.
    const FontGlyph* g = font->FindGlyph('y');
    const Face::Bitmap b = ref.Render('y');
    EXPECT_EQ(g->w, b.width);
    // The glyph's height runs from the line top, so it includes the empty rows above the bitmap.
    EXPECT_EQ(g->h, b.top + b.rows);
    EXPECT_EQ(g->offset, b.offset);
    // A character the face lacks draws as U+25AF.
    const FontGlyph* missing = font->FindGlyph(0xE123);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->character, 0x25AF);
}

TEST_F(ScalableFonts, FileNamesStayInsideTheSaveAreaAndTheBundle)
{
    // The bundle holds the monospaced face under the same name: the save area wins.
    std::filesystem::copy_file(fonttest::kMono, games + "sans.ttf");
    std::filesystem::copy_file(fonttest::kMono, games + "mono.ttf");
    const int32_t fromSave = Font_Add("sans.ttf", 12, false, false, 0, 0);
    const int32_t fromBundle = Font_Add("mono.ttf", 12, false, false, 0, 0);
    ASSERT_GE(fromSave, 0);
    ASSERT_GE(fromBundle, 0);
    // The advances tell which file was opened: 'i' and 'W' differ in the proportional face and are
    // equal in the monospaced one.
    EXPECT_NE(Font_Get(fromSave)->GetGlyphShift('i'), Font_Get(fromSave)->GetGlyphShift('W'));
    EXPECT_EQ(Font_Get(fromBundle)->GetGlyphShift('i'), Font_Get(fromBundle)->GetGlyphShift('W'));

    testgame::ConsoleLines console;
    // The full path names the very file SetUp copied, so it is refused for its form and not
    // because nothing is there.
    for (const std::string& name : {std::string("../save/sans.ttf"), save + "sans.ttf", std::string("a/../../x.ttf"),
                                    std::string("missing.ttf")})
    {
        EXPECT_EQ(Font_Add(name.c_str(), 12, false, false, 0, 0), -1) << name;
        EXPECT_EQ(console.lines.back(), "FreeType :: unable to find font file " + name) << name;
    }
    // This file is found but is not a font, so the error comes from FreeType and not from the
    // lookup. The message shows the code in hexadecimal and then in decimal, as 00000017(23) does
    // below.
    Put(save + "broken.ttf", std::string(600, '\x5A'));
    EXPECT_EQ(Font_Add("broken.ttf", 12, false, false, 0, 0), -1);
    EXPECT_EQ(console.lines.back(), "FreeType :: error = 00000002(2) :: Unable to open font file broken.ttf");
    EXPECT_EQ(Font_Add("sans.ttf", -3, false, false, 0, 0), -1);
    EXPECT_EQ(console.lines.back(), "FreeType :: error = 00000017(23) :: Unable to set font pixel size");
    EXPECT_EQ(Font_Count(), 2) << "a failed add leaves nothing in the table";
}

TEST_F(ScalableFonts, TheTableNamesNewFontsByIndexAndGrowsByFive)
{
    // The table starts empty, so the sixth font takes the capacity from 5 to 10.
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(Font_Append(Font_CreateFixedAdvance(8, 12)), i);
    EXPECT_EQ(Font_Capacity(), 10);
    const int32_t index = Font_Add("sans.ttf", 12, false, false, 32, 127);
    EXPECT_EQ(index, 7);
    EXPECT_STREQ(Font_GetName(7), "__newfont7");
    ASSERT_TRUE(Font_Delete(3));
    EXPECT_FALSE(Font_IsValid(3));
    EXPECT_STREQ(Font_GetName(3), "<undefined>");
    EXPECT_EQ(Font_Add("sans.ttf", 12, false, false, 32, 127), 8) << "a deleted slot stays empty";
    // Takes index 9, the last place within the capacity of 10; the next font gets index 10 and
    // makes the table grow to 15.
    Font_Append(Font_CreateFixedAdvance(8, 12));
    EXPECT_EQ(Font_Append(Font_CreateFixedAdvance(8, 12)), 10);
    EXPECT_EQ(Font_Capacity(), 15);
}

// 62 distinct glyphs in one frame through a 64 x 64 page: a dozen cells, so
// cells drawn earlier in the frame are taken again (after a batch flush) and
// the frame must still show every glyph where it was drawn.
TEST_F(ScalableFonts, TheCacheUnderPressureDrawsEveryGlyph)
{
    // The small page is what forces cells to be reused, so it is set before the font is added.
    Font_SetTexturePageSize(64);
    const int32_t index = Font_Add("sans.ttf", 11, false, false, 32, 127);
    ASSERT_GE(index, 0);
    GR_Text_SetFont(index);
    Face ref(fonttest::kSans, 11);
    Raster want(W, H);
    const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Read before the first draw. The count is compared before Frame() is called, so the flush
    // made there is not included.
    const uint64_t flushes = GR_Batch_FlushCount();
    for (size_t i = 0; i < chars.size(); ++i)
    {
        // Fifteen columns of 16 pixels and five rows of 24 fill the 240 by 120 frame exactly.
        // Character 17, for instance, lands in column 2 of row 1, at (32, 24).
        const int x = (int)(i % 15) * 16, y = (int)(i / 15) * 24;
        GR_Text_Draw(chars.substr(i, 1).c_str(), -1, -1, (float)x, (float)y);
        const Face::Bitmap b = ref.Render((unsigned char)chars[i]);
        // The text position is the pen and the line top, while PlaceWhite wants the bitmap's
        // corner, so the bearing and the top are added.
        fonttest::PlaceWhite(want, b, x + b.offset, y + b.top);
    }
    const GlyphCache& cache = Font_Get(index)->m_runtime->cache;
    ASSERT_GT(cache.slotCount, 0);
    ASSERT_LT(cache.slotCount, (int32_t)chars.size() / 2) << "the page holds fewer cells than glyphs drawn";
    // Once every cell is taken, each further glyph overwrites one drawn in this frame and needs a
    // flush first. With 12 cells the 62 glyphs need 50 flushes, which is more than 62 - 12 - 1 =
    // 49.
    EXPECT_GT(GR_Batch_FlushCount() - flushes, chars.size() - (size_t)cache.slotCount - 1);
    std::string first;
    EXPECT_EQ(want.Mismatches(Frame(), 2, &first), 0) << first;
    // Lit counts channels, three for a white pixel; the check rules out a black frame agreeing
    // with a black reference.
    EXPECT_GT(want.Lit(), 500);
}

TEST_F(ScalableFonts, ALargerGlyphRebuildsTheCellsAndEarlierGlyphsAreRenderedAgain)
{
    const int32_t index = Font_Add("sans.ttf", 12, false, false, 32, 127);
    CFont* font = Font_Get(index);
    const FontGlyph* dot = font->FindGlyph('.');
    // An x of -1 means the glyph has no cell. FindGlyph does more than search: it also renders the
    // glyph into the cache, so x is set by now.
    ASSERT_NE(dot->x, -1);
    const int32_t cellsBefore = font->m_runtime->cache.slotCount;
    // 'W' is larger than the cells made for '.', which forces the rebuild. The pointer dot stays
    // usable across it; only the glyph's place in the texture is dropped.
    font->FindGlyph('W');
    EXPECT_LT(font->m_runtime->cache.slotCount, cellsBefore) << "bigger cells, fewer of them";
    EXPECT_EQ(dot->x, -1) << "the rebuild uncaches every glyph";
    font->FindGlyph('.');
    EXPECT_NE(dot->x, -1);
}

// A switch that rebuilds the cells in the middle of a frame: the glyph drawn
// before it keeps its pixels although the next glyph takes its cell.
TEST_F(ScalableFonts, ARebuildInTheMiddleOfAFrameKeepsWhatWasDrawnBeforeIt)
{
    const int32_t index = Font_Add("sans.ttf", 14, false, false, 32, 127);
    CFont* font = Font_Get(index);
    GR_Text_SetFont(index);
    Face ref(fonttest::kSans, 14);
    Raster want(W, H);
    // The test does not flush between this draw and the switches below. Unless the rebuild does so
    // itself, this quad would later sample whatever has replaced A in the texture.
    GR_Text_Draw("A", -1, -1, 4, 4);
    const Face::Bitmap a = ref.Render('A'), b = ref.Render('B');
    fonttest::PlaceWhite(want, a, 4 + a.offset, 4 + a.top);
    // Switching on and off again rebuilds the cells but ends without SDF, so B can still be
    // compared with a plain bitmap.
    ASSERT_TRUE(Font_EnableSDF(font, true));
    ASSERT_TRUE(Font_EnableSDF(font, false));
    GR_Text_Draw("B", -1, -1, 40, 4);
    fonttest::PlaceWhite(want, b, 40 + b.offset, 4 + b.top);
    std::string first;
    EXPECT_EQ(want.Mismatches(Frame(), 2, &first), 0) << first;
}

// SDF text: the shader's edge over FreeType's own distance field, for each
// program and effect, against the same formulas evaluated here.
struct EffectCase
{
    const char* name;
    // The first flag is the switch for all effects; with it off the text is drawn in the plain
    // drawing colour.
    bool effects, glow, outline, shadow;
};

using fonttest::SDFCover;

TEST_F(ScalableFonts, SDFTextWithEachEffectReadsBackAsTheReference)
{
    const EffectCase cases[] = {{"plain", false, false, false, false},
                                {"outline", true, false, true, false},
                                {"glow", true, true, false, false},
                                {"drop shadow", true, false, false, true}};
    const int32_t index = Font_Add("sans.ttf", 40, false, false, 32, 127);
    ASSERT_GE(index, 0);
    CFont* font = Font_Get(index);
    ASSERT_TRUE(Font_EnableSDF(font, true));
    const int spread = 8;
    // The field stores 0.5 at the glyph's edge and spans spread pixels either side, so the font
    // and the reference must use the same spread or every threshold below shifts.
    ASSERT_TRUE(Font_SetSDFSpread(font, spread));
    GR_Text_SetFont(index);
    Face ref(fonttest::kSans, 40);
    const Face::Bitmap b = ref.Render('O', spread);
    // The field adds spread pixels on each side, so a width above 16 shows that there is a glyph
    // between the margins.
    ASSERT_GT(b.width, 2 * spread);
    // One pixel of distance is g = 1 / 16 = 0.0625 in the field, and w = 0.4 / 8 = 0.05 is the
    // half width of the smoothed edge, 0.8 of a pixel.
    const float g = 1.0f / (2 * spread), w = 0.4f / spread;
    for (const EffectCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        GR_ClearScreen(0xFF000000u);
        FontEffects& e = *Font_GetEffects(font);
        // Starts each case from the defaults, so nothing of the previous effect remains.
        e = FontEffects{};
        e.enabled = c.effects;
        // The values are written directly and not through Font_SetEffects, so the copy in the font
        // itself has to be kept in step by hand, here and for the shadow below.
        font->m_effects.enabled = c.effects;
        e.coreColour = 0xFF40C0FFu; // orange-ish: red FF, green C0, blue 40
        e.glowEnable = c.glow;
        e.glowStart = 0;
        e.glowEnd = 6;
        e.glowColour = 0xFF00FF00u;
        e.outlineEnable = c.outline;
        e.outlineDistance = 3;
        e.outlineColour = 0xFFFF0000u; // blue
        e.dropShadowEnable = c.shadow;
        e.dropShadowSoftness = 4;
        e.dropShadowOffsetX = 6;
        e.dropShadowOffsetY = 4;
        e.dropShadowColour = 0xFF0000FFu; // red
        font->m_effects.dropShadowEnable = c.shadow;
        font->m_effects.dropShadowOffsetX = 6;
        font->m_effects.dropShadowOffsetY = 4;
        GR_Text_Draw("O", -1, -1, 20, 10);
        const std::vector<uint8_t> frame = Frame();

        Raster want(W, H);
        // Runs colourOf on each field value and blends the colour it returns, not yet multiplied
        // by its alpha, at the glyph's place moved by (dx, dy).
        auto place = [&](int dx, int dy, auto colourOf)
        {
            for (int r = 0; r < b.rows; ++r)
                for (int col = 0; col < b.width; ++col)
                {
                    float rgba[4];
                    colourOf(b.alpha[(size_t)r * b.width + col] / 255.0f, rgba);
                    // The offset and top belong to the outline without its margin, so spread is
                    // subtracted to reach the corner of the larger field bitmap.
                    want.Blend(20 + dx + b.offset - spread + col, 10 + dy + b.top - spread + r, rgba[0], rgba[1],
                               rgba[2], rgba[3]);
                }
        };
        // Lays one layer over another and leaves the result in bottom. The colour is divided by
        // the joint alpha because Blend multiplies by it again: two layers of alpha 0.5 give 0.75,
        // with the top weighing two thirds. The alpha is stored last since the loop still needs
        // the old one.
        auto over = [](const float* top, float* bottom)
        {
            const float a = top[3] + bottom[3] * (1 - top[3]);
            for (int k = 0; k < 3; ++k)
                bottom[k] = a > 0 ? (top[k] * top[3] + bottom[k] * bottom[3] * (1 - top[3])) / a : 0;
            bottom[3] = a;
        };
        // The shadow is blended first, so the glyph placed afterwards covers it.
        if (c.shadow)
            place(6, 4,
                  [&](float d, float* o)
                  {
                      // A softness of 4 spreads the edge 2 pixels either way: lo is 1 - (0.125 +
                      // 0.5) = 0.375 and hi is 0.625, so the shadow is half opaque at d = 0.5. The
                      // minimum keeps the ramp at least 2 * w wide when the softness is small.
                      const float lo = std::min(std::clamp(1 - ((2.0f) * g + 0.5f), 0.001f, 0.9999f),
                                                1 - ((-2.0f) * g + 0.5f) - 2 * w);
                      const float hi = 1 - ((-2.0f) * g + 0.5f);
                      const float a = std::clamp((d - lo) / std::max(hi - lo, 0.0001f), 0.0f, 1.0f);
                      o[0] = 1, o[1] = 0, o[2] = 0, o[3] = a;
                  });
        place(0, 0,
              [&](float d, float* o)
              {
                  if (!c.effects)
                  {
                      o[0] = o[1] = o[2] = 1;
                      o[3] = SDFCover(0.5f, d, w);
                      return;
                  }
                  // Layers are stacked from the bottom up on a transparent start: glow, outline,
                  // then the core.
                  float acc[4] = {0, 0, 0, 0};
                  if (c.glow)
                  {
                      // The glow reaches 6 pixels out, where the field is 1 - (0.375 + 0.5) =
                      // 0.125, and is full at the edge. Halfway, at d = 0.3125, its alpha is 0.5.
                      const float lo = std::clamp(1 - (6 * g + 0.5f), 0.001f, 0.9999f), hi = 0.5f;
                      acc[0] = 0, acc[1] = 1, acc[2] = 0, acc[3] = std::clamp((d - lo) / (hi - lo), 0.0f, 1.0f);
                  }
                  if (c.outline)
                  {
                      // The outline is the same edge rule with the threshold moved 3 pixels
                      // outwards, to 1 - (0.1875 + 0.5) = 0.3125; the core then covers its inner
                      // part.
                      const float layer[4] = {0, 0, 1, SDFCover(std::clamp(1 - (3 * g + 0.5f), 0.001f, 0.9999f), d, w)};
                      over(layer, acc);
                  }
                  const float core[4] = {1, 0xC0 / 255.0f, 0x40 / 255.0f, SDFCover(0.5f, d, w)};
                  over(core, acc);
                  for (int k = 0; k < 4; ++k)
                      o[k] = acc[k];
              });
        std::string first;
        // A difference of up to 3 levels is accepted, since the shader and this code round
        // separately.
        EXPECT_EQ(want.Mismatches(frame, 3, &first), 0) << first;
        EXPECT_GT(want.Lit(), 300);
    }
}
TEST_F(ScalableFonts, SDFSwitchesRebuildOnlyOnAChangeAndEffectsComeFromAStruct)
{
    // A game's load empties the font table: the game (for its structs) comes first.
    testgame::Game g(".code main\n    exit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    CFont* font = Font_Get(Font_Add("sans.ttf", 12, false, false, 32, 127));
    ASSERT_NE(font, nullptr);
    CFont* fixed = Font_CreateFixedAdvance(8, 12);
    EXPECT_FALSE(Font_EnableSDF(fixed, true)) << "only fonts added at run time switch";
    EXPECT_FALSE(fixed->IsSDF());
    // This font was never appended to the table, so the test still owns it and has to delete it.
    delete fixed;

    const FontGlyph* a = font->FindGlyph('a');
    ASSERT_NE(a->x, -1);
    ASSERT_TRUE(Font_SetSDFSpread(font, 4));
    EXPECT_NE(a->x, -1) << "a spread change without SDF keeps the cells";
    ASSERT_TRUE(Font_EnableSDF(font, true));
    EXPECT_EQ(a->x, -1);
    // The rebuild dropped the glyph's cell; looking it up renders it again as SDF and updates the
    // width read next.
    font->FindGlyph('a');
    const int16_t sdfWidth = a->w;
    ASSERT_TRUE(Font_EnableSDF(font, true));
    EXPECT_NE(a->x, -1) << "the same switch again changes nothing";
    Face ref(fonttest::kSans, 12);
    // The reference is rendered with spread 4, the value set before SDF was switched on.
    EXPECT_EQ(sdfWidth, ref.Render('a', 4).width) << "rendered with the spread stored while SDF was off";

    RValue params;
    ASSERT_TRUE(Struct_New(&params));
    // Registered as a root so that a collection cannot free the struct while the test still uses
    // it; the matching removal is at the end.
    GC_AddRoot(params.pObj);
    params.pObj->AddReal("thickness", 50, 7);
    params.pObj->AddReal("outlineAlpha", 2, 7);
    params.pObj->AddReal("glowColor", 0x123456, 7);
    params.pObj->AddReal("outlineColour", 0x111111, 7);
    params.pObj->AddReal("outlineColor", 0x222222, 7);
    params.pObj->AddReal("dropShadowOffsetX", -90, 7);
    params.pObj->AddReal("dropShadowEnable", 1, 7);
    Font_SetEffects(font, params.pObj);
    const FontEffects& e = *Font_GetEffects(font);
    // Values out of range are clamped: the thickness of 50 stops at 32 and the alpha of 2 at 1.
    EXPECT_EQ(e.thickness, 32);
    EXPECT_EQ(e.outlineAlpha, 1);
    EXPECT_EQ(e.glowColour, 0x123456u);
    EXPECT_EQ(e.outlineColour, 0x111111u) << "the British spelling wins";
    EXPECT_EQ(e.dropShadowOffsetX, -90) << "offsets are not clamped";
    EXPECT_TRUE(e.dropShadowEnable);
    EXPECT_EQ(e.glowEnd, 32) << "absent keys keep their value";
    GC_RemoveRoot(params.pObj);
}
} // namespace
