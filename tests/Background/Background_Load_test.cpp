// The BGND chunk read from assembled archives: records of both versions, empty
// slots, lookups by index and name, and records that point outside the archive.
#include "Files/Background/Background_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The tilesets that name entry 0 take their size, 2 by 1, from this texture's page entry.
const std::string kTextures = ".texture raw 2 1 0xFF0000FF 0xFF00FF00\n.tpage 0\n";
}

TEST(BackgroundLoad, RecordsSlotsAndLookups)
{
    // Five slots: a full record, an empty one, a version 1 record, one without a page entry, and a
    // second "ts_a" to test duplicate names.
    testgame::Game g(kTextures +
                     ".tileset \"ts_a\" 0 tilewidth=1 tileheight=1 sepx=2 sepy=3 borderx=4 bordery=5 columns=2 "
                     "framecount=2 tilecount=2 sprite=7 framelength=5000000000 flaga=1 preload=1\n"
                     ".tileframes 0 0 1 0\n"
                     ".tileset empty\n"
                     ".tileset \"ts_old\" 0 version=1\n"
                     ".tileset \"ts_none\" -1\n"
                     ".tileset \"ts_a\" 0\n");
    ASSERT_TRUE(g.ok()) << g.error();
    ASSERT_EQ(Background_Count(), 5);
    const CBackground* a = Background_GetByIndex(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetWidth(), 2);
    EXPECT_EQ(a->GetHeight(), 1);
    EXPECT_TRUE(a->flagA);
    EXPECT_FALSE(a->flagB);
    EXPECT_TRUE(a->preload);
    EXPECT_EQ(a->pageEntry, GR_Texture_PageEntry(0));
    const int32_t fields[] = {a->tileWidth,   a->tileHeight,  a->tileSeparatorX, a->tileSeparatorY, a->tileBorderX,
                              a->tileBorderY, a->tileColumns, a->frameCount,     a->tileCount,      a->spriteIndex};
    const int32_t want[] = {1, 1, 2, 3, 4, 5, 2, 2, 2, 7};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(fields[i], want[i]) << i;
    // 5000000000 is above 4294967295, so it survives only in a 64-bit field.
    EXPECT_EQ(a->frameLength, 5000000000LL);
    // The table 0 0 1 0 is read as rows of two: (1, 0) is element 1 * 2 + 0 = 2, which holds 1,
    // and (1, 1) is element 3, which holds 0.
    EXPECT_EQ(a->FrameEntry(1, 0), 1);
    EXPECT_EQ(a->FrameEntry(1, 1), 0);
    // Version 1: size from the entry, no tile data.
    const CBackground* old = Background_GetByIndex(2);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->GetWidth(), 2);
    EXPECT_EQ(old->tileWidth, 0);
    EXPECT_EQ(old->frames, nullptr);
    EXPECT_EQ(old->spriteIndex, -1);
    // No page entry: size 0.
    EXPECT_EQ(Background_GetByIndex(3)->GetWidth(), 0);
    EXPECT_EQ(Background_GetByIndex(3)->GetHeight(), 0);

    EXPECT_FALSE(Background_Exists(1));
    EXPECT_FALSE(Background_Exists(5));
    EXPECT_FALSE(Background_Exists(-1));
    EXPECT_STREQ(Background_GetName(0), "ts_a");
    EXPECT_STREQ(Background_GetName(1), "<undefined>");
    EXPECT_STREQ(Background_GetName(99), "<undefined>");
    // Slot 4 has this name too; the lower index wins.
    EXPECT_EQ(Background_FindByName("ts_a"), 0);
    EXPECT_EQ(Background_FindByName("ts_old"), 2);
    EXPECT_EQ(Background_FindByName("TS_A"), -1);
    // The name reported for an empty slot must not find that slot.
    EXPECT_EQ(Background_FindByName("<undefined>"), -1);
    std::vector<int32_t> ids;
    Background_CollectIds(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 2, 3, 4}));

    // A dynamic group's unload: restored below the loaded count, else deleted.
    EXPECT_EQ(Background_GetLoadedCount(), 5);
    EXPECT_TRUE(Background_Delete(4));
    // Deleting reports whether there was something to delete, so a repeat and the empty slot 1
    // both give false.
    EXPECT_FALSE(Background_Delete(4));
    EXPECT_FALSE(Background_Delete(1));
    // Index 4 is below the loaded count of 5, yet restoring it after the delete does not bring the
    // record back.
    Background_Restore(4);
    EXPECT_FALSE(Background_Exists(4));
    EXPECT_STREQ(Background_GetName(4), "<undefined>");
}

TEST(BackgroundLoad, RecordsThatLeaveTheArchiveAreRefused)
{
    struct Case
    {
        const char* what;
        std::string chunk;
    };
    // Each row breaks one bound. The first claims 5 offsets and holds one. The last has no page
    // entry, so only its table can fail: 0x10000 times 0x10000 entries is 2 to the power 32, which
    // wraps to 0 in 32 bits and would then seem to fit.
    const Case cases[] = {
        {"offsets past the chunk", ".chunk BGND\n.u32 5 0\n.endchunk\n"},
        {"a record past the end", ".chunk BGND\n.u32 1 0x7FFFFFF0\n.endchunk\n"},
        {"a page entry past the end",
         ".chunk BGND\n.u32 1\n.ptr r\nr:\n.str \"t\"\n.u32 0 0 0 0x7FFFFFF0 1\n.endchunk\n"},
        {"a frame table past the end",
         ".chunk BGND\n.u32 1\n.ptr r\nr:\n.str \"t\"\n.u32 0 0 0 0 2\n.i32 1 1 0 0 0 0 1 0x10000 0x10000 -1\n.u64 0\n"
         ".endchunk\n"},
    };
    for (const Case& c : cases)
    {
        testgame::Game g(c.chunk);
        EXPECT_FALSE(g.ok()) << c.what;
        EXPECT_NE(g.error().find("Malformed archive: background"), std::string::npos) << c.what << ": " << g.error();
    }
}
