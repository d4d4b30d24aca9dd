// Fonts made from the frames of a sprite: one glyph per frame in the order of
// the characters given, advances from the frames' drawn extents or the
// sprite's width, the supplied space, and replacement in place.
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

#include <gtest/gtest.h>

namespace
{
// Each test gets one live sprite whose frame list points into arrays held by the fixture, so font
// building can be checked against known crops without loading a texture.
class SpriteFonts : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Font_FreeAll();
        Sprite_FreeAll();
        sprite = Sprite_AddEmpty("letters");
        CSprite* s = Sprite_Get(sprite);
        // Three frames of a 20 x 16 sprite whose drawn parts are 6, 12 and 9 wide.
        entries[0] = TPageEntry{0, 0, 6, 16, 2, 0, 6, 16, 20, 16, 0};
        entries[1] = TPageEntry{0, 0, 12, 16, 4, 0, 12, 16, 20, 16, 0};
        entries[2] = TPageEntry{0, 0, 9, 16, 1, 0, 9, 16, 20, 16, 0};
        for (int i = 0; i < 3; ++i)
            frames[i] = &entries[i];
        s->m_numFrames = 3;
        s->m_width = 20;
        s->m_height = 16;
        // The sprite receives plain pointers into this fixture, so they must be taken back before
        // the fixture goes away.
        s->m_frameEntries = frames;
        s->m_frameEntryCount = 3;
    }
    void TearDown() override
    {
        Font_FreeAll();
        // The frame list is detached before Sprite_FreeAll runs, because those entries are members
        // of the fixture and not the sprite's to release.
        if (CSprite* s = Sprite_Get(sprite))
        {
            s->m_frameEntries = nullptr;
            s->m_frameEntryCount = 0;
        }
        Sprite_FreeAll();
    }
    int32_t sprite = -1;
    TPageEntry entries[3];
    const TPageEntry* frames[3];
};

TEST_F(SpriteFonts, ProportionalGlyphsAdvanceByTheirFramesAndTheSpaceByTheWidest)
{
    const int32_t index = Font_AddSpriteExt(sprite, "ABC", true, 1);
    ASSERT_GE(index, 0);
    const CFont* font = Font_Get(index);
    EXPECT_EQ(font->m_glyphCount, 4);
    EXPECT_EQ(font->m_spriteIndex, sprite);
    EXPECT_STREQ(font->m_name, "letters");
    EXPECT_EQ(font->m_first, 32);
    EXPECT_EQ(font->m_lineHeight, 16);
    // A proportional shift is the crop width plus the separation, and the offset is the negated
    // left trim: A gives 6 + 1 = 7 and -2. The added space takes the widest crop, 12 + 1 = 13. The
    // glyph's w holds a frame number, and the space gets 3, one past the last real frame.
    const struct
    {
        uint32_t c;
        int shift, offset, frame;
    } want[] = {{'A', 7, -2, 0}, {'B', 13, -4, 1}, {'C', 10, -1, 2}, {' ', 13, 0, 3}};
    for (const auto& w : want)
    {
        const FontGlyph* g = font->FindGlyph(w.c);
        ASSERT_NE(g, nullptr) << (char)w.c;
        EXPECT_EQ(g->character, w.c);
        EXPECT_EQ(g->shift, w.shift) << (char)w.c;
        EXPECT_EQ(g->offset, w.offset) << (char)w.c;
        EXPECT_EQ(g->w, w.frame) << (char)w.c;
        EXPECT_EQ(g->h, 16);
    }
}

TEST_F(SpriteFonts, MonospacedFirstCodesEmptyStringsAndReplacement)
{
    // Without proportional spacing the crops are ignored: each glyph, the added space included,
    // advances by 20 + 2 = 22.
    const int32_t mono = Font_AddSprite(sprite, 'a', false, 2);
    ASSERT_GE(mono, 0);
    for (uint32_t c : {'a', 'b', 'c', ' '})
        EXPECT_EQ(Font_Get(mono)->GetGlyphShift(c), 22) << (char)c;
    EXPECT_EQ(Font_Get(mono)->FindGlyph('d'), nullptr);

    const int32_t empty = Font_AddSpriteExt(sprite, "", true, 0);
    ASSERT_GE(empty, 0);
    EXPECT_EQ(Font_Get(empty)->m_glyphCount, 1);
    EXPECT_EQ(Font_Get(empty)->FindGlyph(' ')->character, 32);
    EXPECT_EQ(Font_Get(empty)->GetGlyphShift(' '), 20) << "a lone space advances as the sprite's width";

    // More characters than frames: one per frame, and a given space stays as given.
    const int32_t cut = Font_AddSpriteExt(sprite, "x yz", true, 0);
    // The three frames go to x, the space and y, and z is dropped. The space is already among
    // them, so none is added, and it advances by its own frame's crop of 12.
    EXPECT_EQ(Font_Get(cut)->m_glyphCount, 3);
    EXPECT_EQ(Font_Get(cut)->GetGlyphShift(' '), 12);

    EXPECT_EQ(Font_ReplaceSpriteExt(mono, sprite, "Q", false, 0), 1);
    EXPECT_STREQ(Font_GetName(mono), "__newfont0") << "the slot keeps its name";
    EXPECT_NE(Font_Get(mono)->FindGlyph('Q'), nullptr);
    // No sprite has the index sprite + 7, so the call returns 0 and the Q glyph from the
    // replacement before it must survive.
    EXPECT_EQ(Font_ReplaceSpriteExt(mono, sprite + 7, "R", false, 0), 0);
    EXPECT_NE(Font_Get(mono)->FindGlyph('Q'), nullptr) << "a failed replacement leaves the font";
    EXPECT_EQ(Font_ReplaceSprite(99, sprite, 'a', false, 0), 0);
    EXPECT_EQ(Font_AddSpriteExt(sprite + 7, "A", true, 0), -1);
}
} // namespace
