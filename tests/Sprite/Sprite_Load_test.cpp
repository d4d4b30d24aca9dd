// The SPRT chunk as gameasm writes it: the three header forms, frames as page
// entries, masks and the separate-masks rule, kinds whose payloads load only their
// headers, the record's nine-slice block; and malformed chunks refused whole.
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Four page entries on one 4 x 4 texture (entry k starts at x = k).
const char* kTextures = R"(
.texture raw 4 1 0xFF0000FF 0xFF00FF00 0xFFFF0000 0xFFFFFFFF
.tpage 0 x=0 w=1
.tpage 0 x=1 w=1
.tpage 0 x=2 w=1
.tpage 0 x=3 w=1
)";
} // namespace

TEST(SpriteLoad, HeaderFormsFramesAndMasks)
{
    const std::string src = std::string(kTextures) + R"(
.spriteasset "count" 0 1 2 form=count bbox=full
.spriteasset empty
.spriteasset "short" 0 1 2 form=short bbox=full separate=0
.spriteasset "ext" 0 1 2 3 xorigin=2 yorigin=1 speed=15 speedtype=1 bbox=full collision=rect
.spriteasset "nomask" -1 width=8 height=8 masks=none
.spriteasset "skeleton" 0 1 kind=2 width=8 height=8
.spriteasset "swf" kind=1 width=8 height=8 frames=0
.spriteasset "nine" 0 bbox=full
.nineslice 1 2 3 4 1 0 1 2 3 4
)";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    ASSERT_EQ(Sprite_SlotCount(), 8);
    EXPECT_EQ(Sprite_CountLive(), 7);
    EXPECT_EQ(Sprite_Get(1), nullptr);
    EXPECT_EQ(Sprite_Find("ext"), 3);
    EXPECT_STREQ(Sprite_GetName(2), "short");

    const CSprite* count = Sprite_Get(0);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->m_numFrames, 3);
    EXPECT_EQ(count->m_kind, SPRITE_KIND_BITMAP);
    EXPECT_TRUE(count->m_fromArchive);
    EXPECT_EQ(count->GetFrameTexture(2).entry, GR_Texture_PageEntry(2));
    EXPECT_EQ(count->m_archiveMaskCount, 3);
    EXPECT_TRUE(count->m_separateMasks);

    const CSprite* shrt = Sprite_Get(2);
    EXPECT_EQ(shrt->m_numFrames, 3);
    EXPECT_EQ(shrt->GetFrameTexture(-1).entry, GR_Texture_PageEntry(2));
    EXPECT_EQ(shrt->m_archiveMaskCount, 1);
    EXPECT_FALSE(shrt->m_separateMasks); // one mask for three frames

    const CSprite* ext = Sprite_Get(3);
    EXPECT_EQ(ext->m_numFrames, 4);
    EXPECT_EQ(ext->GetFrameTexture(-1).entry, GR_Texture_PageEntry(3)); // -1 is the last frame
    EXPECT_FLOAT_EQ(ext->m_playbackSpeed, 15);
    EXPECT_EQ(ext->m_playbackSpeedType, 1);
    EXPECT_EQ(ext->m_collisionKind, SPRITE_COLLISION_RECTANGLE);
    EXPECT_EQ(ext->m_archiveMaskData, nullptr);
    // 1 x 1 with origin (2, 1): the corners lie at most sqrt(5) away.
    EXPECT_EQ(ext->m_cullRadius, 3);
    SpriteNineSliceView ns;
    EXPECT_FALSE(ext->GetNineSliceView(&ns));

    const CSprite* nomask = Sprite_Get(4);
    EXPECT_EQ(nomask->m_numFrames, 1);
    EXPECT_FALSE(nomask->GetFrameTexture(0).Exists());
    EXPECT_EQ(nomask->GetMaskData(0), nullptr);

    const CSprite* skel = Sprite_Get(5);
    EXPECT_EQ(skel->m_kind, SPRITE_KIND_SKELETON);
    EXPECT_EQ(skel->m_numFrames, SPRITE_SKELETON_FRAMES);
    EXPECT_EQ(skel->GetFrameTexture(1).entry, GR_Texture_PageEntry(1)); // an atlas page
    EXPECT_FALSE(skel->GetFrameTexture(2).Exists());

    const CSprite* swf = Sprite_Get(6);
    EXPECT_EQ(swf->m_kind, SPRITE_KIND_SWF);
    EXPECT_FALSE(swf->GetFrameTexture(0).Exists());

    ASSERT_TRUE(Sprite_Get(7)->GetNineSliceView(&ns));
    EXPECT_TRUE(ns.enabled);
    EXPECT_EQ(ns.guides[3], 4);
    EXPECT_EQ(ns.tileModes[4], 4);
}

// Counts and offsets that do not fit the archive fail the load with a message.
TEST(SpriteLoad, MalformedChunksFailTheLoad)
{
    struct Case
    {
        const char* what;
        const char* chunk;
    };
    const Case cases[] = {
        {"record outside", ".u32 1 0x7FFFFFF0"},
        {"offsets past the chunk", ".u32 5 0"},
        {"frames past the archive", ".u32 1\n.ptr r\nr:\n.u32 0 4 4 0 3 3 0 1 0 1 1 1 0 0 0 0x10000000"},
        {"masks past the archive", ".u32 1\n.ptr r\nr:\n.u32 0 4 4 0 3 3 0 1 0 1 1 1 0 0 1 0 0x100000"},
        {"odd entry", ".u32 1\n.ptr r\nr:\n.u32 0 4 4 0 3 3 0 1 0 1 1 1 0 0 1 1 0"},
    };
    for (const Case& c : cases)
    {
        std::string error;
        const std::vector<uint8_t> bytes =
            testgame::Assemble(std::string(".chunk SPRT\n") + c.chunk + "\n.endchunk\n", &error);
        ASSERT_FALSE(bytes.empty()) << c.what << ": " << error;
        EXPECT_FALSE(testgame::LoadBytes(bytes, &error)) << c.what;
        EXPECT_NE(error.find("Malformed archive: sprite"), std::string::npos) << c.what << ": " << error;
        testgame::Unload();
    }
}
