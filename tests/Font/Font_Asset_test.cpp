// Fonts of the archive: FONT records of both layouts read into the font table,
// malformed records refused, and an archive font deleted or replaced in the
// table never brought back by a restore.
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Two glyphs listed out of order (B before A); A kerned -1 after B.
std::string FontSource(int version)
{
    // The seven numbers after each glyph's character are x, y, width, height, advance, offset and
    // yoffset, so B advances 6 and A advances 5. The pair kern=66:-1 sits on A and names the
    // character before it (66 is 'B'). The second font has no fields and takes up slot 1 without
    // filling it.
    return ".version " + std::to_string(version) +
           "\n.texture raw 4 2 0 0 0 0 0 0 0 0\n.tpage 0 x=1 y=0 w=3 h=2\n"
           ".fontasset \"fnt_a\" 0 face=\"Face\" size=-14 bold=1 italic=1 first=40 last=90 charset=2 "
           "antialias=3 xscale=1.5 yscale=2 ascenderoffset=3 ascender=11 spread=6 lineheight=20\n"
           ".glyph \"B\" 5 0 4 7 6 1 2\n"
           ".glyph \"A\" 0 0 4 9 5 0 0 kern=66:-1\n"
           ".fontasset empty\n"
           ".code main\n    exit.i\n.end\n";
}

class FontAsset : public ::testing::Test
{
  protected:
    // Also runs when an ASSERT has ended a test early, so no loaded game is left for the next
    // test.
    void TearDown() override { testgame::Unload(); }
};

TEST_F(FontAsset, RecordsOfBothLayoutsFillTheFont)
{
    struct Case
    {
        int version;
        float size; // 16 and earlier store the size as a signed integer, kept as it is
        // The source gives 3, 11 and 20 for these; version 16 must ignore them, leaving both
        // ascender values 0 and taking the line height 9 from the taller of the two glyphs (7 and
        // 9).
        int32_t ascenderOffset, ascender, lineHeight;
        bool sdf;
    } cases[] = {{17, 14, 3, 11, 20, true}, {16, -14, 0, 0, 9, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        // Declared inside the loop, so the game of one version is destroyed before the next one
        // loads.
        testgame::Game g(FontSource(c.version));
        ASSERT_TRUE(g.ok()) << g.error();
        ASSERT_EQ(Font_Count(), 2);
        EXPECT_EQ(Font_ArchiveCount(), 2);
        EXPECT_FALSE(Font_IsValid(1)) << "an offset of 0 is an empty slot";
        const CFont* f = Font_Get(0);
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->m_name, "Face");
        EXPECT_EQ(f->m_size, c.size) << "17 and later keep a negative size as its absolute value";
        EXPECT_EQ(f->m_bold, 1);
        EXPECT_EQ(f->m_italic, 1);
        EXPECT_EQ(f->m_first, 40);
        EXPECT_EQ(f->m_last, 90);
        EXPECT_EQ(f->m_charset, 2);
        EXPECT_EQ(f->m_antialias, 3);
        EXPECT_EQ(f->m_xScale, 1.5f);
        EXPECT_EQ(f->m_yScale, 2.0f);
        // The size is that of the font's .tpage rectangle (w=3 h=2), not of the 4 by 2 texture it
        // lies on.
        EXPECT_EQ(f->m_textureWidth, 3);
        EXPECT_EQ(f->m_textureHeight, 2);
        EXPECT_EQ(f->m_ascenderOffset, c.ascenderOffset);
        EXPECT_EQ(f->m_ascender, c.ascender);
        EXPECT_EQ(f->m_lineHeight, c.lineHeight) << "16 and earlier: always the tallest glyph";
        EXPECT_EQ(f->IsSDF(), c.sdf);
        if (c.sdf)
        {
            EXPECT_EQ(f->m_sdfSpread, 6);
        }
        ASSERT_EQ(f->m_glyphCount, 2);
        EXPECT_EQ(f->m_glyphs[0]->character, 'A') << "the table is sorted for the search";
        const FontGlyph* b = f->FindGlyph('B');
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->x, 5);
        EXPECT_EQ(b->offset, 1);
        EXPECT_EQ(b->yoffset, 2);
        // The first argument is the preceding character: A after B is 5 - 1 = 4, while A after A
        // has no pair and keeps 5.
        EXPECT_EQ(f->GetKernedShift('B', 'A'), 4);
        EXPECT_EQ(f->GetKernedShift('A', 'A'), 5);
        EXPECT_EQ(f->FindGlyph('Z'), nullptr) << "no glyph and no U+25AF";
        // "AB A": B 6, A 5 - 1 after B; the 1.5 scale truncates after each.
        const uint32_t text[] = {'B', 'A', 0};
        // B gives 6 * 1.5 = 9 and the kerned A gives 4 * 1.5 = 6, together 15.
        EXPECT_EQ(f->TextWidth(text, 0), 15);
        EXPECT_EQ(f->GetScaledHeight(), 2 * c.lineHeight);
    }
}

TEST_F(FontAsset, AMalformedRecordIsRefusedWithAMessage)
{
    // Each chunk breaks one step further into the data: 1000 fonts with no offsets after the
    // count, a record offset past the end, a glyph offset past the end inside a sound record, and
    // a glyph whose last number promises 30000 kerning pairs.
    struct Case
    {
        const char* name;
        std::string chunk;
        const char* message;
    } cases[] = {
        {"count", ".u32 1000\n", "Malformed archive: font 1000 offsets run past the chunk"},
        {"record", ".u32 1 0x7FFFFFF0\n", "Malformed archive: font 0 record lies outside the archive"},
        {"glyph", ".u32 1\n.ptr rec\nrec:\n.str \"f\" \"f\"\n.f32 12\n.u32 0 0 32 127 0\n.f32 1 1\n"
                  ".i32 0 0 0 0 1\n.u32 0x7FFFFF00\n",
         "Malformed archive: font 0 glyph lies outside the archive"},
        {"kerning", ".u32 1\n.ptr rec\nrec:\n.str \"f\" \"f\"\n.f32 12\n.u32 0 0 32 127 0\n.f32 1 1\n"
                    ".i32 0 0 0 0 1\n.ptr gl\ngl:\n.i16 65 0 0 1 1 1 0 0 30000\n",
         "Malformed archive: font 0 kerning pairs run past the archive"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::vector<uint8_t> bytes =
            testgame::Assemble(".chunk FONT\n" + c.chunk + ".endchunk\n.code main\n    exit.i\n.end\n", &error);
        // The assembler has to accept the bytes, so that the refusal below can only come from the
        // loader.
        ASSERT_FALSE(bytes.empty()) << error;
        EXPECT_FALSE(testgame::LoadBytes(bytes, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        testgame::Unload();
    }
}

TEST_F(FontAsset, AGlyphOffsetOfZeroLeavesNoEmptyEntry)
{
    // The record announces two glyphs: offset 0, then a glyph for 65 ('A') with an advance of 7.
    // The zero must be dropped and the count lowered to 1, otherwise the table would hold an entry
    // with no glyph behind it.
    testgame::Game g(".chunk FONT\n.u32 1\n.ptr rec\nrec:\n.str \"f\" \"f\"\n.f32 12\n.u32 0 0 32 127 0\n"
                     ".f32 1 1\n.i32 0 0 0 0 2\n.u32 0\n.ptr gl\ngl:\n.i16 65 0 0 1 1 7 0 0 0\n.endchunk\n"
                     ".code main\n    exit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    const CFont* f = Font_Get(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->m_glyphCount, 1);
    EXPECT_EQ(f->GetGlyphShift('A'), 7);
    // With neither the glyph nor a U+25AF to stand in for it, the advance is 0.
    EXPECT_EQ(f->GetGlyphShift('B'), 0);
}

TEST_F(FontAsset, ADeletedArchiveFontIsNotRestored)
{
    testgame::Game g(FontSource(17));
    ASSERT_TRUE(g.ok()) << g.error();
    ASSERT_TRUE(Font_IsValid(0));
    // Restoring a font still in place changes nothing.
    Font_RestoreArchiveFont(0);
    // Checked before the delete, so that a later empty slot is known to come from Font_Delete and
    // not from the restore.
    ASSERT_TRUE(Font_IsValid(0));
    ASSERT_TRUE(Font_Delete(0));
    // The freed object must not come back (ASan reports the use otherwise).
    Font_RestoreArchiveFont(0);
    EXPECT_FALSE(Font_IsValid(0));
    EXPECT_EQ(Font_Get(0), nullptr);
    Font_RestoreArchiveFont(5); // beyond the archive's fonts: nothing
}

TEST_F(FontAsset, AnArchiveFontReplacedByASpriteFontIsNotRestored)
{
    std::string source = FontSource(17);
    // Goes in ahead of the code section, among the other assets. Its .tpage is the second one,
    // hence the page number 1 in the sprite line.
    source.insert(source.find(".code main"),
                  ".tpage 0 x=0 y=0 w=1 h=2\n.spriteasset \"spr_q\" 1 width=1 height=2\n");
    testgame::Game g(source);
    ASSERT_TRUE(g.ok()) << g.error();
    EXPECT_STREQ(Font_GetName(0), "fnt_a") << "an archive slot is named by its asset";
    EXPECT_STREQ(Font_GetName(1), "<undefined>");
    ASSERT_EQ(Font_ReplaceSpriteExt(0, 0, "Q", false, 0), 1);
    // The archive's object was freed by the replacement: a restore keeps the
    // sprite font (ASan reports the freed object's use otherwise).
    Font_RestoreArchiveFont(0);
    ASSERT_TRUE(Font_IsValid(0));
    EXPECT_EQ(Font_Get(0)->m_spriteIndex, 0);
    // The archive font has only A and B, so an advance for 'Q' shows that the sprite font, 1 pixel
    // wide, is still in the slot.
    EXPECT_EQ(Font_Get(0)->GetGlyphShift('Q'), 1);
    EXPECT_STREQ(Font_GetName(0), "fnt_a") << "the slot keeps its name";
}
} // namespace
