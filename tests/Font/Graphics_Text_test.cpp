// Text layout with the runner's fixed-advance font (every character 8 pixels,
// line height 12): line breaks, wrapping, measures, the box layout, and the
// font's own measures (kerning, scaled widths, the fallback glyph).
#include "Files/Base/Utf8.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Graphics_Text.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Update.h"
#include "harness/ConsoleLines.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Each test starts from cleared text state and a font table holding one font of 8 x 12 cells, so
// expected widths are multiples of 8 and heights multiples of 12. Tests that need other metrics
// append or build their own fonts.
class TextLayout : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        GR_Text_Shutdown();
        Font_FreeAll();
        // Measures are easy to state in the fixed-advance font: it stands in.
        fixed = Font_Append(Font_CreateFixedAdvance(8, 12));
        GR_Text_SetFont(fixed);
    }
    void TearDown() override
    {
        GR_Text_Shutdown();
        Font_FreeAll();
    }
    // The lines of the plain layout, characters above 127 as '?'.
    static std::vector<std::string> Lines(const char* text, int32_t wrap)
    {
        TStringList list;
        GR_Text_SplitLines(text, wrap, &list);
        std::vector<std::string> out;
        for (const TStringLine* l = list.head; l; l = l->next)
        {
            std::string s;
            for (const uint32_t* c = l->text; *c; ++c)
                s += *c < 128 ? (char)*c : '?';
            out.push_back(s);
        }
        EXPECT_EQ((size_t)list.count, out.size());
        return out;
    }
    // Narrows each code point to a char without a placeholder, so it suits ASCII lines only.
    static std::string Text(const TStringLine* l)
    {
        std::string s;
        for (const uint32_t* c = l->text; *c; ++c)
            s += (char)*c;
        return s;
    }
    testgame::ConsoleLines console;
    int32_t fixed = -1;
};

using V = std::vector<std::string>;

TEST_F(TextLayout, LinesBreakAtCrLfAndTheirPairs)
{
    // A CR and LF next to each other, in either order, make one break, while a repeated CR or LF
    // makes two. A break at the very end opens no further line, so "ab\n" is one line, yet a lone
    // "\n" still gives one empty line and an empty text gives none.
    struct Case
    {
        const char* text;
        V lines;
    } cases[] = {
        {"ab\r\ncd", {"ab", "cd"}},
        {"ab\n\rcd", {"ab", "cd"}},
        {"ab\rcd", {"ab", "cd"}},
        {"ab\n\ncd", {"ab", "", "cd"}},
        {"ab\r\rcd", {"ab", "", "cd"}},
        // Two Windows line ends are two breaks: an empty line between.
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"ab\n", {"ab"}},
        {"\n", {""}},
        {"", {}},
        {"ab  ", {"ab  "}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(Lines(c.text, -1), c.lines);
        const int32_t n = (int32_t)c.lines.size();
        EXPECT_EQ(GR_Text_GetHeight(c.text, -1, -1), n ? 12 * n : 0);
        // The wrapping layout breaks the same way when every line fits.
        if (std::string(c.text) != "ab  ")
        {
            EXPECT_EQ(Lines(c.text, 1000), c.lines);
        }
    }
}

TEST_F(TextLayout, WrappingBreaksAtWhiteSpaceAndLetsLongWordsOverflow)
{
    // A line may fill the width exactly: "aaa bbb" is 7 x 8 = 56 and stays whole at 56, but at 40
    // only five characters fit and the break falls back to the space. In "ab   cd" at 24, one of
    // the three spaces survives to lead the second line, which then measures 24.
    struct Case
    {
        const char* text;
        int32_t wrap;
        V lines;
    } cases[] = {
        {"aaa bbb", 40, {"aaa", "bbb"}},
        {"aaa bbb", 56, {"aaa bbb"}},
        // A word wider than the line is not split; the next word starts a line.
        {"abcdefgh ij", 20, {"abcdefgh", "ij"}},
        // Trailing white space goes; the spaces after a break start the next line.
        {"ab   ", 100, {"ab"}},
        {"ab   cd", 24, {"ab", " cd"}},
        {"ab\tcd", 24, {"ab", "cd"}},
        // A non-breaking space keeps its words together.
        {"aa\xC2\xA0"
         "bb",
         24,
         {"aa?bb"}},
        {"aa bb", 24, {"aa", "bb"}},
        // Multi-byte characters are one character each (8 pixels).
        {"\xC3\xA9\xC3\xA9 \xE6\x97\xA5", 24, {"??", "?"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " wrap " + std::to_string(c.wrap));
        EXPECT_EQ(Lines(c.text, c.wrap), c.lines);
    }
    // An overlong word is not an error as long as the width holds at least one character, so
    // nothing may have been printed.
    EXPECT_TRUE(console.lines.empty());
    // The measured width is that of the overflowing word, 8 x 8 = 64, and is not capped at the
    // wrap width of 20.
    EXPECT_EQ(GR_Text_GetWidth("abcdefgh ij", -1, 20, 0), 64);
    // In this call the separation comes before the wrap width. Two lines give one separation of 20
    // plus the font's height of 12.
    EXPECT_EQ(GR_Text_GetHeight("abcdefgh ij", 20, 20), 12 + 20);
}

TEST_F(TextLayout, AWidthThatFitsNoCharacterReportsAndKeepsTheLinesSoFar)
{
    // Each wrap width here is below the 8 pixels of a single character, so the layout gives up at
    // the first character it cannot place. Lines finished before that point stay, which is why
    // "\nab" still yields its empty first line.
    struct Case
    {
        const char* text;
        int32_t wrap;
        V lines;
    } cases[] = {
        {"ab", 0, {}},
        {"\nab", 0, {""}},
        {"ab", 5, {}},
        {"ab\ncd", 5, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        // Cleared for each case, so that the first recorded line is the report of this case.
        console.lines.clear();
        EXPECT_EQ(Lines(c.text, c.wrap), c.lines);
        ASSERT_FALSE(console.lines.empty());
        EXPECT_EQ(console.lines[0], "string \"" + std::string(c.text) + "\" with width " +
                                        std::to_string(c.wrap) + " - unable to fit\ncallstack - allocated_outside_vm:-1");
    }
}

TEST_F(TextLayout, MeasuresFollowTheLinesAndTheSeparation)
{
    EXPECT_EQ(GR_Text_GetWidth("ab\ncde", -1, -1, 0), 24);
    // The last argument adds space between characters, not after the final one: 8 + 3 + 8 = 19.
    EXPECT_EQ(GR_Text_GetWidth("ab", -1, -1, 3), 19);
    EXPECT_EQ(GR_Text_GetWidth("", -1, -1, 0), 0);
    EXPECT_EQ(GR_Text_GetHeight("ab\n\ncd", -1, -1), 36);
    // Height is the font's height plus one separation for each further line, 12 + 2 x 20. A
    // separation of -1 selects the font's own line height, whereas 0 is taken literally and stacks
    // the lines on one another, leaving 12.
    EXPECT_EQ(GR_Text_GetHeight("a\nb\nc", 20, -1), 12 + 40);
    EXPECT_EQ(GR_Text_GetHeight("a\nb\nc", 0, -1), 12);
    // Huge separations saturate instead of overflowing.
    EXPECT_EQ(GR_Text_GetHeight("a\nb\nc", 2000000000, -1), INT32_MAX);
    // Trailing spaces count without wrapping and go with it.
    EXPECT_EQ(GR_Text_GetWidth("ab  ", -1, -1, 0), 32);
    // Even a width too large to cause a break selects the wrapping layout, and that one trims the
    // trailing spaces: 16 instead of 32.
    EXPECT_EQ(GR_Text_GetWidth("ab  ", -1, INT32_MAX, 0), 16);
}

TEST_F(TextLayout, ACharacterCutShortByTheEndIsNotReadPast)
{
    // Exactly the bytes of the text: a read past the NUL is outside the block.
    for (const char* bytes : {"a\xE3", "a\xF0\x9F", "\xC3"})
    {
        const size_t n = strlen(bytes) + 1;
        // The block has no spare byte after the terminator, so a memory checker can catch an
        // overrun.
        char* text = (char*)malloc(n);
        memcpy(text, bytes, n);
        const char* p = text;
        for (int32_t i = 0; i < Utf8_CharCount(text); ++i)
            Utf8_DecodeChar(&p);
        // Decoding as many characters as were counted must stop exactly on the terminator, so
        // counting and decoding have to agree about the broken sequence.
        EXPECT_EQ(p, text + n - 1);
        // The cut sequence still counts as a character and advances by 8 like the others.
        EXPECT_EQ(GR_Text_GetWidth(text, -1, -1, 0), 8 * Utf8_CharCount(text));
        free(text);
    }
}

TEST_F(TextLayout, AlignmentsKeepOneAndTwoOnly)
{
    // Any value here other than 1 or 2 reads back as 0, the same state that GR_Text_Reset
    // restores.
    for (int32_t v : {5, -1, 0, 3})
    {
        GR_Text_SetHAlign(v);
        GR_Text_SetVAlign(v);
        EXPECT_EQ(GR_Text_GetHAlign(), 0);
        EXPECT_EQ(GR_Text_GetVAlign(), 0);
    }
    for (int32_t v : {1, 2})
    {
        GR_Text_SetHAlign(v);
        GR_Text_SetVAlign(v);
        EXPECT_EQ(GR_Text_GetHAlign(), v);
        EXPECT_EQ(GR_Text_GetVAlign(), v);
    }
    GR_Text_Reset();
    EXPECT_EQ(GR_Text_GetHAlign(), 0);
    EXPECT_EQ(GR_Text_GetVAlign(), 0);
}

TEST_F(TextLayout, TheCurrentFontIsALiveFontOrTheDefault)
{
    const int32_t tall = Font_Append(Font_CreateFixedAdvance(10, 16));
    ASSERT_GE(tall, 0);
    GR_Text_SetFont(tall);
    EXPECT_EQ(GR_Text_GetFont(), tall);
    EXPECT_EQ(GR_Text_GetWidth("abc", -1, -1, 0), 30);
    EXPECT_EQ(GR_Text_GetHeight("a\nb", -1, -1), 32);
    // The built-in font measures what an invalid or deleted font would have.
    CFont* builtIn = Font_CreateDefault();
    ASSERT_NE(builtIn, nullptr);
    const uint32_t ab[] = {'a', 'b', 0}, cde[] = {'c', 'd', 'e', 0}, abc[] = {'a', 'b', 'c', 0};
    float w = 0, h = 0;
    GR_Text_GetExtents("ab\ncde", 999, &w, &h, 0, 0, 0);
    // Either line could be the wider one in this font, so the larger of the two is expected.
    EXPECT_EQ(w, (float)std::max(builtIn->TextWidth(ab, 0), builtIn->TextWidth(cde, 0)))
        << "an invalid index measures in the default font";
    EXPECT_EQ(h, 2.0f * builtIn->GetScaledHeight());
    // Measuring with an explicit font index must not disturb the current selection, even when that
    // index is invalid.
    EXPECT_EQ(GR_Text_GetFont(), tall) << "the font is put back";
    ASSERT_TRUE(Font_Delete(tall));
    const float defaultWidth = builtIn->TextWidth(abc, 0);
    EXPECT_EQ(GR_Text_GetWidth("abc", -1, -1, 0), defaultWidth) << "a deleted font is not used";
    delete builtIn;
    // Selecting a dead index is accepted and stored. Whether the font is alive is decided when
    // measuring, so the getter and the font really used can differ.
    GR_Text_SetFont(tall);
    EXPECT_EQ(GR_Text_GetFont(), tall) << "the number is kept";
    EXPECT_EQ(GR_Text_GetWidth("abc", -1, -1, 0), defaultWidth) << "and the default font measures";
}

// A font of two glyphs without a page: 'A' and 'V' of shift 5, V kerned -2 after A.
struct KernedFont
{
    const int16_t pairs[2] = {'A', -2};
    const FontGlyphDescription glyphs[2] = {{'A', 0, 0, 4, 4, 5, 0, 0, 0, nullptr},
                                            {'V', 0, 0, 4, 4, 5, 0, 0, 1, pairs}};
    // The caller gets a new font and must either append it to the font table or delete it. Only
    // the horizontal scale varies.
    CFont* Make(float xScale)
    {
        const FontDescription d{"kerned", 10, false, false,  65,      86, xScale,
                                1.0f,     0,  2,     glyphs, nullptr, 0,  0};
        return new CFont(d);
    }
};

TEST_F(TextLayout, FontMeasuresKernAndTruncateAfterEveryCharacter)
{
    KernedFont k;
    CFont* plain = k.Make(1.0f);
    CFont* wide = k.Make(1.5f);
    const uint32_t av[] = {'A', 'V', 0}, aaa[] = {'A', 'A', 'A', 0}, missing[] = {'x', 'A', 0};
    EXPECT_EQ(plain->GetKernedShift('A', 'V'), 3);
    // A previous character of -1 means there is none, so the plain shift of 5 comes back.
    EXPECT_EQ(plain->GetKernedShift(-1, 'V'), 5);
    EXPECT_EQ(plain->TextWidth(av, 0), 8);
    // Kerning and character spacing add up: 5 + 2 + (5 - 2) = 10, with no spacing after the last
    // character.
    EXPECT_EQ(plain->TextWidth(av, 2), 10);
    EXPECT_EQ(plain->TextWidth(missing, 0), 5) << "no glyph and no fallback: nothing";
    EXPECT_EQ(wide->TextWidth(aaa, 0), 21) << "7.5 -> 7, 14.5 -> 14, 21.5 -> 21";
    // The range measure keeps its fractions, 3 x 7.5 = 22.5, where TextWidth cuts the running
    // total after each character and reaches 21. With two characters and a spacing of 1 it gives
    // 15 + 1 = 16.
    EXPECT_FLOAT_EQ(wide->TextWidthRange(aaa, 3, 0), 22.5f);
    EXPECT_FLOAT_EQ(wide->TextWidthRange(aaa, 2, 1), 16.0f);
    EXPECT_EQ(plain->m_lineHeight, 4) << "the tallest glyph";
    GR_Text_SetFont(Font_Append(plain));
    EXPECT_EQ(GR_Text_GetWidth("AV\nAAA", -1, -1, 0), 15);
    // The wrapping layout measures kerned advances: one kerned AV fills a width of 8.
    EXPECT_EQ(GR_Text_GetWidth("AV AV", -1, 8, 0), 8);
    // This font was not appended, so it is deleted here, while plain went into the font table that
    // TearDown frees.
    delete wide;
    // The built-in font stands in for a missing character with U+25AF.
    CFont* builtIn = Font_CreateDefault();
    ASSERT_NE(builtIn, nullptr);
    const uint32_t foreign[] = {0x1F600, 'a', 0};
    ASSERT_NE(builtIn->GetGlyphShift(0x25AF), 0);
    EXPECT_EQ(builtIn->TextWidth(foreign, 0), builtIn->GetGlyphShift(0x25AF) + builtIn->GetGlyphShift('a'));
    // The low 16 bits of 0x10041 are 0x41, the code of 'A', so a lookup that narrowed the code
    // would find the wrong glyph.
    ASSERT_NE(builtIn->FindGlyph(0x10041), nullptr);
    EXPECT_EQ(builtIn->FindGlyph(0x10041)->character, 0x25AF) << "a code above 16 bits is not cut to 'A'";
    delete builtIn;
}

TEST_F(TextLayout, BoxLayoutWithoutWrapIsOneLinePerParagraph)
{
    TStringList list;
    float w = 0, h = 0;
    // The two values before the height pointer are the line and paragraph spacing. Without
    // wrapping only the line spacing of 2 is used: 12 + 2 + 12 = 26, and the 3 has no effect.
    EXPECT_EQ(GR_Text_LayoutBox("ab\r\ncde", &list, 100, 100, 1, false, false, &w, 0, 2, 3, &h), 2);
    EXPECT_EQ(w, 24.0f);
    EXPECT_EQ(h, 12.0f + 2 + 12);
    ASSERT_EQ(list.count, 2);
    const TStringLine* a = list.head;
    const TStringLine* b = a->next;
    EXPECT_EQ(Text(a), "ab");
    EXPECT_EQ(Text(b), "cde");
    EXPECT_EQ(a->y, 0.0f);
    EXPECT_EQ(b->y, 14.0f);
    // Centred against the widest line.
    EXPECT_EQ(a->x, 4.0f);
    EXPECT_EQ(b->x, 0.0f);
    // In this mode the flag marks only the final line of the text, although each line is a
    // paragraph of its own.
    EXPECT_EQ(a->last, 0);
    EXPECT_EQ(b->last, 1);
    // A null text counts as no lines and also empties the list left from the call before.
    EXPECT_EQ(GR_Text_LayoutBox(nullptr, &list, 100, 100, 0, false, false, &w, 0, 0, 0, &h), 0);
    EXPECT_EQ(list.count, 0);
}

TEST_F(TextLayout, BoxLayoutWrapsWordsAlignsAndJustifies)
{
    struct Line
    {
        std::string text;
        float x, y, wordSpacing, width;
        int32_t words;
        uint8_t last;
    };
    // The low byte of alignment places lines horizontally (0 left, 2 right, 3 justified) and the
    // next byte vertically (1 middle, 2 bottom). Wrapped lines align to the box: right is 48 - 40
    // = 8 and bottom 100 - 24 = 76. Justifying puts the slack of 8 into wordSpacing, leaves width
    // at 40 and spares a paragraph's last line. An empty paragraph adds no line to the list but
    // takes 12 of height, so "bb" lands at 24.
    struct Case
    {
        const char* name;
        const char* text;
        float boxWidth, boxHeight;
        int32_t alignment;
        bool breakWords;
        std::vector<Line> lines;
        float width, height;
    } cases[] = {
        {"left",
         "aa bb cc dd",
         48,
         100,
         0,
         false,
         {{"aa bb", 0, 0, 0, 40, 2, 0}, {"cc dd", 0, 12, 0, 40, 2, 1}},
         40,
         24},
        {"justify",
         "aa bb cc dd",
         48,
         100,
         3,
         false,
         {{"aa bb", 0, 0, 8, 40, 2, 0}, {"cc dd", 0, 12, 0, 40, 2, 1}},
         40,
         24},
        {"right, bottom",
         "aa bb cc dd",
         48,
         100,
         2 | 2 << 8,
         false,
         {{"aa bb", 8, 76, 0, 40, 2, 0}, {"cc dd", 8, 88, 0, 40, 2, 1}},
         40,
         24},
        {"middle", "aa", 48, 100, 1 << 8, false, {{"aa", 0, 44, 0, 16, 1, 1}}, 16, 12},
        {"spaces collapse", "  aa    bb  ", 100, 100, 0, false, {{"aa bb", 0, 0, 0, 40, 2, 1}}, 40, 12},
        {"long word overflows",
         "abcdefgh ij",
         20,
         100,
         0,
         false,
         {{"abcdefgh", 0, 0, 0, 64, 1, 0}, {"ij", 0, 12, 0, 16, 1, 1}},
         64,
         24},
        {"long word broken",
         "x abcdefgh",
         20,
         100,
         0,
         true,
         {{"x", 0, 0, 0, 8, 1, 0},
          {"ab", 0, 12, 0, 16, 1, 0},
          {"cd", 0, 24, 0, 16, 1, 0},
          {"ef", 0, 36, 0, 16, 1, 0},
          {"gh", 0, 48, 0, 16, 1, 1}},
         16,
         60},
        {"paragraphs",
         "aa\n\nbb",
         100,
         100,
         0,
         false,
         {{"aa", 0, 0, 0, 16, 1, 1}, {"bb", 0, 24, 0, 16, 1, 1}},
         16,
         36},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TStringList list;
        // Starting at -1 shows that both results are really written.
        float w = -1, h = -1;
        GR_Text_LayoutBox(c.text, &list, c.boxWidth, c.boxHeight, c.alignment, true, c.breakWords, &w, 0, 0,
                          0, &h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        // This must hold before the walk below, which follows next once per expected line without
        // testing for null.
        ASSERT_EQ((size_t)list.count, c.lines.size());
        const TStringLine* l = list.head;
        for (const Line& want : c.lines)
        {
            SCOPED_TRACE(want.text);
            EXPECT_EQ(Text(l), want.text);
            EXPECT_EQ(l->x, want.x);
            EXPECT_EQ(l->y, want.y);
            EXPECT_EQ(l->wordSpacing, want.wordSpacing);
            EXPECT_EQ(l->width, want.width);
            EXPECT_EQ(l->words, want.words);
            EXPECT_EQ(l->last, want.last);
            l = l->next;
        }
    }
    // Line and paragraph spacing: each line adds its spacing, each paragraph its own.
    float w = 0, h = 0;
    GR_Text_GetExtentsWrapped("aa bb\ncc", fixed, 20, true, false, &w, &h, 0, 2, 5);
    EXPECT_EQ(w, 16.0f);
    // A width of 20 holds one word, so there are three lines. Both steps between lines add 2, and
    // the single paragraph break adds 5 more, 45 in total.
    EXPECT_EQ(h, 3 * 12 + 2 * 2 + 5.0f);
}
TEST_F(TextLayout, TheGamesEndPutsFontAlignmentsAndDrawAlphaBack)
{
    testgame::Game g(".rooms 0\n.room Only width=16 height=8\n.endroom\n");
    ASSERT_TRUE(g.ok()) << g.error();
    g_PendingRoomCode = -1;
    Run_StartGame(false);
    const int32_t font = Font_Append(Font_CreateFixedAdvance(10, 16));
    // The state is changed after the game has started, so only Run_EndGame can be what puts it
    // back.
    GR_Text_SetFont(font);
    GR_Text_SetHAlign(2);
    GR_Text_SetVAlign(1);
    GR_SetDrawAlpha(0.5);
    Run_EndGame();
    // The selection returns to -1 and not to the fixed-advance font chosen in SetUp.
    EXPECT_EQ(GR_Text_GetFont(), -1);
    EXPECT_EQ(GR_Text_GetHAlign(), 0);
    EXPECT_EQ(GR_Text_GetVAlign(), 0);
    EXPECT_EQ(GR_GetDrawAlpha(), 1.0);
    g_PendingRoomCode = -1;
}
} // namespace
