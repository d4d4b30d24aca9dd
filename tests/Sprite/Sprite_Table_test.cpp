// The sprite table: lookups by index and by name, slots that stay in place.
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Code/Code_Random.h"

#include <gtest/gtest.h>

namespace
{
// Resetting before each test makes the literal indices below hold: the first sprite added gets
// index 0. Freeing afterwards keeps one test's sprites out of the next.
struct SpriteTable : ::testing::Test
{
    void SetUp() override { Sprite_ResetTable(); }
    void TearDown() override { Sprite_FreeAll(); }
};
} // namespace

TEST_F(SpriteTable, EmptySlotsAndOutOfRangeIndicesFindNothing)
{
    for (int i = 0; i < 10; ++i) ASSERT_EQ(Sprite_AddEmpty(nullptr), i);
    EXPECT_STREQ(Sprite_GetName(3), "__newsprite3");
    ASSERT_TRUE(Sprite_Delete(3));
    EXPECT_FALSE(Sprite_Delete(3));
    // Below the range, the slot just emptied, and one past the last of the ten slots.
    for (int bad : {-1, 3, 10})
    {
        EXPECT_EQ(Sprite_Get(bad), nullptr) << bad;
        EXPECT_FALSE(Sprite_IsValid(bad)) << bad;
        EXPECT_STREQ(Sprite_GetName(bad), "<undefined>") << bad;
    }
    EXPECT_EQ(Sprite_SlotCount(), 10);
    EXPECT_EQ(Sprite_CountLive(), 9);
    EXPECT_EQ(Sprite_Find("__newsprite3"), -1);
    // A new slot goes at the end, not into the emptied one.
    EXPECT_EQ(Sprite_AddEmpty(nullptr), 10);
    EXPECT_EQ(Sprite_AddEmpty(nullptr), 11);
    EXPECT_STREQ(Sprite_GetName(11), "__newsprite11");
    EXPECT_EQ(Sprite_Find("__newsprite11"), 11);
    EXPECT_EQ(Sprite_Get(11)->m_index, 11);
    std::vector<int32_t> ids;
    Sprite_GetIds(&ids);
    // Twelve slots were handed out and one was deleted, which leaves 11 ids. The list skips the
    // empty slot, so position 3 holds id 4.
    EXPECT_EQ(ids.size(), 11u);
    EXPECT_EQ(ids[3], 4);
}

// Two names whose 31-bit hashes are equal: each finds its own sprite, and deleting
// one leaves the other findable.
TEST_F(SpriteTable, NamesWhoseHashesCollideKeepTheirOwnSprites)
{
    const char* a = "spr_64232";
    const char* b = "spr_73307";
    // Guards the premise: if the hash function changes and these names no longer collide, the
    // checks below would prove nothing.
    ASSERT_EQ(Hash_CString(a) & 0x7FFFFFFFu, Hash_CString(b) & 0x7FFFFFFFu);
    const int32_t ia = Sprite_AddEmpty(a);
    // Only the first name is stored, so a lookup that trusted the hash without comparing names
    // would return its index here.
    EXPECT_EQ(Sprite_Find(b), -1);
    const int32_t ib = Sprite_AddEmpty(b);
    EXPECT_EQ(Sprite_Find(a), ia);
    EXPECT_EQ(Sprite_Find(b), ib);
    ASSERT_TRUE(Sprite_Delete(ia));
    EXPECT_EQ(Sprite_Find(a), -1);
    EXPECT_EQ(Sprite_Find(b), ib);
}

TEST(SpriteRecord, DefaultsAndWrap)
{
    CSprite s;
    EXPECT_EQ(s.m_kind, SPRITE_KIND_BITMAP);
    EXPECT_EQ(s.m_collisionKind, SPRITE_COLLISION_PRECISE);
    EXPECT_EQ(s.m_width, 1);
    EXPECT_EQ(s.m_height, 1);
    EXPECT_EQ(s.m_transparent, 1);
    EXPECT_EQ(s.m_preload, 1);
    EXPECT_EQ(s.m_separateMasks, 1);
    EXPECT_FLOAT_EQ(s.m_playbackSpeed, 30.0f);
    // Clear leaves the playback speed alone: 15 survives instead of going back to the default 30.
    s.m_playbackSpeed = 15;
    s.Clear();
    EXPECT_FLOAT_EQ(s.m_playbackSpeed, 15.0f);
    EXPECT_FLOAT_EQ(Math_WrapFloat(-0.5f, 4), 3.5f);
    EXPECT_FLOAT_EQ(Math_WrapFloat(5, 4), 1);
    // A range of zero hands the value back unchanged.
    EXPECT_FLOAT_EQ(Math_WrapFloat(2, 0), 2);
}
