// The tint-black uniform of skeleton drawing on a real device: the values the
// program receives (read back from GL), and the batch flushes they cost.
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/ShaderManager.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Sprite/Sprite_SkeletonInstance.h"
#include "Graphics/GraphicsTestSupport.h"
#include "Spine/Spine.h"
#include "../../tools/gameasm/ArchiveWriter.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using SkeletonTint = GraphicsTest::Device;

// Slots in draw order: "dark" (dark colour 102030), "plain" (none), "again" (none).
const char* kJson =
    "{\"bones\": [{\"name\": \"root\"}], \"slots\": ["
    "{\"name\": \"dark\", \"bone\": \"root\", \"attachment\": \"q\", \"dark\": \"102030\"},"
    "{\"name\": \"plain\", \"bone\": \"root\", \"attachment\": \"q\"},"
    "{\"name\": \"again\", \"bone\": \"root\", \"attachment\": \"q\"}],"
    "\"skins\": [{\"name\": \"default\", \"attachments\": {"
    "\"dark\": {\"q\": {\"width\": 4, \"height\": 4}}, \"plain\": {\"q\": {\"width\": 4, \"height\": 4}},"
    "\"again\": {\"q\": {\"width\": 4, \"height\": 4}}}}]}";
} // namespace

TEST_F(SkeletonTint, TheUniformGetsTheDarkColourTimesTheDrawColourAndFlushesOnlyOnChange)
{
    // A payload as gameasm writes it: both texts scrambled, one page record.
    const std::string json = kJson, atlas = "t.png\nsize: 4,4\nq\n  xy: 0, 0\n  size: 4, 4\n";
    std::vector<uint8_t> payload = gameasm::Skeleton_Scramble(std::vector<uint8_t>(json.begin(), json.end()));
    const std::vector<uint8_t> a =
        gameasm::Skeleton_Scramble(std::vector<uint8_t>(atlas.begin(), atlas.end()));
    payload.insert(payload.end(), a.begin(), a.end());
    for (int32_t word : {4, 4, 0})
        for (int i = 0; i < 4; ++i)
            payload.push_back((uint8_t)(word >> (8 * i)));
    TPageEntry entry{};
    const TPageEntry* entries[1] = {&entry};
    CSprite owner;
    owner.m_frameEntries = entries;
    owner.m_frameEntryCount = 1;
    CSkeletonSprite sprite;
    sprite.LoadWithPages(payload.data(), (int32_t)json.size(), (int32_t)atlas.size(), 1, &owner);
    owner.m_frameEntries = nullptr;
    owner.m_frameEntryCount = 0;
    ASSERT_TRUE(sprite.IsValid()) << Skeleton_GetError();

    const char* vs =
        "attribute vec4 in_Position;\nvoid main(){ gl_Position = vec4(in_Position.xyz, 1.0); }\n";
    const char* fs = "precision mediump float;\nuniform vec4 lf_SpineTintBlackColour;\n"
                     "void main(){ gl_FragColor = lf_SpineTintBlackColour; }\n";
    const int32_t index = ShaderManager_CreateProgram(vs, fs, nullptr, nullptr, 0, nullptr);
    ASSERT_GE(index, 0);
    ShaderManager_SetPendingProgram(index);
    GR_Batch_Flush();
    ASSERT_EQ(ShaderManager_CurrentProgram(), index);

    CSkeletonInstance s(&sprite);
    s.m_dirty = 1;
    s.Update(nullptr, nullptr, 0, 1, 1, 0);
    const uint64_t flushes = GR_Batch_FlushCount();
    const uint32_t sends = Skeleton_TintCache.sends;
    // Draw colour red 0x80, green 0xFF, blue 0x40; alpha 0.5.
    sprite.Draw(s.m_skeleton, 0x40FF80, 0, 0, 0.5f, 0);
    // The dark slot sends (0.5 x 0x10, 1 x 0x20, 0.25 x 0x30, alpha); the plain slot
    // sends (0, 0, 0, alpha); the third slot repeats it and sends nothing.
    EXPECT_EQ(Skeleton_TintCache.sends - sends, 2u);
    EXPECT_EQ(GR_Batch_FlushCount() - flushes, 2u);
    const ShaderProgram* p = ShaderManager_GetProgram(index);
    GLfloat got[4] = {-1, -1, -1, -1};
    glGetUniformfv(p->program, Skeleton_TintCache.location, got);
    EXPECT_FLOAT_EQ(got[0], 0);
    EXPECT_FLOAT_EQ(got[1], 0);
    EXPECT_FLOAT_EQ(got[2], 0);
    EXPECT_FLOAT_EQ(got[3], 0.5f);

    // The same draw again: the cached values match at the first slot only after the
    // dark slot changes them, so exactly the same two sends happen.
    const uint32_t again = Skeleton_TintCache.sends;
    sprite.Draw(s.m_skeleton, 0x40FF80, 0, 0, 0.5f, 0);
    EXPECT_EQ(Skeleton_TintCache.sends - again, 2u);
    // With the dark slot hidden nothing changes any more: no send, no flush.
    s.SetAttachment("dark", nullptr, false);
    const uint32_t quiet = Skeleton_TintCache.sends;
    const uint64_t quietFlushes = GR_Batch_FlushCount();
    sprite.Draw(s.m_skeleton, 0x40FF80, 0, 0, 0.5f, 0);
    EXPECT_EQ(Skeleton_TintCache.sends, quiet);
    EXPECT_EQ(GR_Batch_FlushCount(), quietFlushes);

    // The dark slot's own values, seen on its own.
    s.SetAttachment("dark", "q", false);
    s.SetAttachment("plain", nullptr, false);
    s.SetAttachment("again", nullptr, false);
    sprite.Draw(s.m_skeleton, 0x40FF80, 0, 0, 0.5f, 0);
    glGetUniformfv(p->program, Skeleton_TintCache.location, got);
    EXPECT_NEAR(got[0], (0x80 / 255.0f) * (0x10 / 255.0f), 1e-5);
    EXPECT_NEAR(got[1], 1.0f * (0x20 / 255.0f), 1e-5);
    EXPECT_NEAR(got[2], (0x40 / 255.0f) * (0x30 / 255.0f), 1e-5);
    EXPECT_FLOAT_EQ(got[3], 0.5f);
    ShaderManager_SetPendingProgram(-1);
    GR_Batch_Flush();
}
