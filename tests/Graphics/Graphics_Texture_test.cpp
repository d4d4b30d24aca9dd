// Device textures and the page table on the headless device: the reload rule
// between mip modes, clamped addressing of non-power-of-two textures, copies
// into the CPU copy, slot reuse, page extents, script handles that the runner
// never issued, and the load manager's refusal of a group it could never load.
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/Graphics_BuiltinImage.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "GraphicsTestSupport.h"
#include "harness/ConsoleLines.h"
#include "Platform/Mutex.h"

#include <GLES2/gl2.h>

namespace
{
class Textures : public GraphicsTest::Device
{
  protected:
    void TearDown() override
    {
        for (int s = 0; s < RS_Stages; ++s)
            g_States.SetSamplerState(s, SS_MipEnable, 0);
        GR_Batch_Flush();
        GraphicsTest::Device::TearDown();
    }
    static std::vector<uint32_t> Solid(int w, int h, uint32_t c) { return std::vector<uint32_t>((size_t)w * h, c); }
};

TEST_F(Textures, MipModesReloadTheTextureByTheRule)
{
    auto px = Solid(4, 4, 0xFF336699u);
    CTexture* t = Graphics::CreateTextureFromPixels(px.data(), 64, 4, 4);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->m_flags & 0x20, 0u) << "the copy in uploads without mip maps";
    t->m_flags |= 0x10; // mip maps wanted
    g_States.SetSamplerState(0, SS_MipEnable, 2);
    GR_Batch_Flush();
    Graphics::SetTexture(0, t);
    EXPECT_TRUE(t->Uploaded());
    EXPECT_EQ(t->m_flags & 0x60, 0x60u) << "mode 2 with mip maps wanted makes them";
    const uint32_t first = t->m_glName;
    // Mode 0 reloads a texture with generated levels, without them.
    g_States.SetSamplerState(0, SS_MipEnable, 0);
    GR_Batch_Flush();
    Graphics::SetTexture(0, nullptr);
    Graphics::SetTexture(0, t);
    EXPECT_EQ(t->m_flags & 0x20, 0u);
    EXPECT_TRUE(t->Uploaded());
    EXPECT_FALSE(first == t->m_glName && glIsTexture(first) && (t->m_flags & 0x20));
    // Mode 0 again: nothing to reload, the same GL texture stays.
    const uint32_t second = t->m_glName;
    Graphics::SetTexture(0, nullptr);
    Graphics::SetTexture(0, t);
    EXPECT_EQ(t->m_glName, second);
    Graphics::SetTexture(0, nullptr);
    Graphics::FreeTexture(t);
}

TEST_F(Textures, NonPowerOfTwoTexturesAreClampedAndCopiesClearTheRest)
{
    auto px = Solid(100, 60, 0xFFFFFFFFu);
    CTexture* npot = Graphics::CreateTextureFromPixels(px.data(), 100 * 60 * 4, 100, 60);
    g_States.SetSamplerState(0, SS_AddressU, 0); // repeat asked for
    GR_Batch_Flush();
    Graphics::SetTexture(0, npot);
    EXPECT_TRUE(npot->m_flags & 0x4);
    GLint wrap = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
    Graphics::SetTexture(0, nullptr);
    Graphics::FreeTexture(npot);

    // An 8 x 8 texture filled from 4 x 4 pixels: the others become 0.
    auto full = Solid(8, 8, 0xFFFFFFFFu), small = Solid(4, 4, 0xFF0000FFu);
    CTexture* t = Graphics::CreateTextureFromPixels(full.data(), 256, 8, 8);
    ASSERT_TRUE(Graphics::CopySurface(t, 0, 4, 4, small.data(), 64, 6));
    const uint32_t* p = (const uint32_t*)t->m_pixels;
    EXPECT_EQ(p[0], 0xFF0000FFu);
    EXPECT_EQ(p[3 * 8 + 3], 0xFF0000FFu);
    EXPECT_EQ(p[4], 0u);
    EXPECT_EQ(p[7 * 8 + 7], 0u);
    testgame::ConsoleLines console;
    EXPECT_FALSE(Graphics::CopySurface(t, 0, 4, 4, small.data(), 63, 6));
    EXPECT_FALSE(Graphics::CopySurface(t, 0, 4, 4, small.data(), 64, 12));
    ASSERT_EQ(console.lines.size(), 2u);
    EXPECT_EQ(console.lines[1], "Graphics::CopySurface - source buffer does not match format of destination texture");
    Graphics::FreeTexture(t);
}

TEST_F(Textures, RunTimePagesReuseTheLowestSlotAndReportTheirExtent)
{
    auto px = Solid(2, 2, 0xFFFFFFFFu);
    const int32_t a = GR_Texture_Create(2, 2, px.data(), 16, 6, 0);
    const int32_t b = GR_Texture_Create(2, 2, px.data(), 16, 6, 0);
    ASSERT_GE(a, 0);
    ASSERT_GT(b, a);
    GR_Texture_Free(a);
    EXPECT_EQ(GR_Texture_GetEntry(a), nullptr);
    EXPECT_EQ(GR_Texture_Create(2, 2, px.data(), 16, 6, 0), a);
    // 100 texels used of a 128-wide device texture.
    CTexturePage* p = GR_Texture_GetEntry(b);
    p->width = 100;
    p->texelWidth = 1.0f / 128;
    EXPECT_FLOAT_EQ(GR_Texture_GetWidth(b), 0.78125f);
    EXPECT_FLOAT_EQ(GR_Texture_GetWidth(-1), 1.0f);
    GR_Texture_Free(a);
    GR_Texture_Free(b);
    // Coverage bytes become white texels with that alpha.
    const uint8_t coverage[2] = {0xFF, 0x40};
    const int32_t glyphs = GR_Texture_CreateFromAlpha8(2, 1, coverage);
    ASSERT_GE(glyphs, 0);
    const uint32_t* texels = (const uint32_t*)GR_Texture_GetEntry(glyphs)->texture->m_pixels;
    EXPECT_EQ(texels[0], 0xFFFFFFFFu);
    EXPECT_EQ(texels[1], 0x40FFFFFFu);
    GR_Texture_Free(glyphs);
}

TEST_F(Textures, AScriptNumberIsNeverTakenForAPageEntry)
{
    // An entry-shaped block that the runner never issued: its address as a
    // script number names no page, whatever it holds.
    TPageEntry forged{};
    forged.tp = 0;
    const int64_t handles[] = {(int64_t)(uintptr_t)&forged, 0x10000, -5, (int64_t)1 << 40};
    for (int64_t h : handles)
    {
        const TPageEntry* e = reinterpret_cast<const TPageEntry*>(1);
        EXPECT_EQ(GR_Texture_PageFromHandle(h, &e), -1) << h;
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(GR_TPE_FromHandle(h), nullptr);
        EXPECT_FLOAT_EQ(GR_Texture_GetWidth(h), 1.0f);
    }
}

TEST_F(Textures, ASynchronousLoadOfAGroupWithAMissingPageIsRefused)
{
    // One group whose page list names a page the table does not have.
    std::vector<uint8_t> chunk, archive(64, 0);
    auto put = [&](size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            archive[at + i] = (uint8_t)(v >> (8 * i));
    };
    put(0, 1);  // version
    put(4, 1);  // one group
    put(8, 12); // at 12
    memcpy(&archive[44], "G\0", 2);
    put(12, 44); // name
    put(16, 45); // directory ""
    put(20, 45); // extension ""
    put(24, 1);  // dynamic, as a whole
    put(28, 48); // pages: {1, 9999}
    put(32, 56);
    put(36, 56);
    put(40, 56);
    put(48, 1);
    put(52, 9999);
    put(56, 0);
    ASSERT_TRUE(GR_TextureGroups_Load(archive.data(), 44, archive.data(), (uint32_t)archive.size()));
    Mutex_CreateGlobals();
    g_TextureLoadManager.Init();
    testgame::ConsoleLines console;
    EXPECT_FALSE(g_TextureLoadManager.LoadGroup(0, true, false));
    ASSERT_FALSE(console.lines.empty());
    EXPECT_EQ(console.lines[0], "Texture group \"G\" lists texture page 9999, which does not exist; the group is "
                                "not loaded");
    // Such a group can never load: it reports failed.
    EXPECT_EQ(GR_TextureGroup_GetStatus(0), TEXTURE_GROUP_FAILED);
    GR_TextureGroups_Free();
}
} // namespace

namespace
{
TEST_F(Textures, BuiltinImagesHaveTheirSizesAndStayInTheTable)
{
    BuiltinImage_Init();
    ASSERT_EQ(BuiltinImage_Count(), 17);
    for (int32_t i = 0; i < 17; ++i)
    {
        CTexture* t = BuiltinImage_CreateTexture(i);
        ASSERT_NE(t, nullptr) << i;
        EXPECT_EQ(t->m_width, i == 15 ? 256 : 64) << i;
        EXPECT_EQ(t->m_height, i == 15 ? 128 : 64) << i;
        EXPECT_TRUE(BuiltinImage_Contains(t->m_sourceData));
        EXPECT_EQ(memcmp(t->m_sourceData, i == 16 ? "\x89PNG" : "RAW ", 4), 0) << i;
        Graphics::SetTexture(0, t);
        EXPECT_TRUE(t->Uploaded() && t->m_glName != 0) << i;
        Graphics::SetTexture(0, nullptr);
        // The table's data is the program's: freeing the texture leaves it.
        Graphics::FreeTexture(t);
    }
    EXPECT_EQ(BuiltinImage_CreateTexture(17), nullptr);
    EXPECT_EQ(BuiltinImage_CreateTexture(-1), nullptr);
}

TEST_F(Textures, TheTwoDimensionalDepthStaysWithinItsRange)
{
    GR_SetDepth(20000.0f);
    EXPECT_EQ(GR_GetDepth(), 16000.0f);
    EXPECT_EQ(GR_ClampDepth(-16000.5f), -16000.0f);
    EXPECT_EQ(GR_ClampDepth(12.5f), 12.5f);
    GR_SetDepth(0.0f);
}
} // namespace

namespace
{
TEST_F(Textures, EntriesPartsAndTilesDrawTheirTexels)
{
    // A 4 x 1 page: red, green, blue, white.
    const uint32_t row[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    const int32_t page = GR_Texture_Create(4, 1, row, 16, 6, 0);
    ASSERT_GE(page, 0);
    auto frame = [&](auto draw)
    {
        GR_ClearScreen(0xFF000000);
        draw();
        GR_Batch_Flush();
        return Frame();
    };
    // Tiled over the frame at 1:1 from x = 1: the columns start one texel in.
    auto f = frame([&] { EXPECT_TRUE(GR_Texture_DrawTiled(page, true, true, 0xFFFFFF, 0, 0, 1, 0, 1, 1, 0, 0, W, H, 1)); });
    for (int x = 0; x < W; ++x)
        EXPECT_EQ(Pixel(f, x, 3), row[(x + 3) % 4]) << x;
    // An entry whose image lies at x offset 2 of a 6-wide frame, its texels the
    // page's last two (blue, white). A part of the frame's first two columns is
    // all cropped-away border: nothing drawn, and success.
    TPageEntry e{2, 0, 2, 1, 2, 0, 2, 1, 6, 1, (int16_t)page};
    f = frame([&] { EXPECT_TRUE(GR_TPE_DrawPart(&e, 0xFFFFFF, 0, 0, 2, 1, 0, 0, 4, 8, 0, 1)); });
    EXPECT_EQ(Pixel(f, 3, 3), 0xFF000000u);
    // A part from frame column 1 to 4 starts at the image (moved right by one
    // column of the frame) and shows both of its texels.
    f = frame([&] { EXPECT_TRUE(GR_TPE_DrawPart(&e, 0xFFFFFF, 1, 0, 3, 1, 0, 0, 4, 8, 0, 1)); });
    EXPECT_EQ(Pixel(f, 2, 3), 0xFF000000u);
    EXPECT_EQ(Pixel(f, 5, 3), 0xFFFF0000u);
    EXPECT_EQ(Pixel(f, 10, 3), 0xFFFFFFFFu);
    // A crop width of 0 draws one texel wide, and the entry keeps the 1.
    TPageEntry thin{0, 0, 1, 1, 0, 0, 0, 1, 1, 1, (int16_t)page};
    f = frame([&] { EXPECT_TRUE(GR_TPE_DrawExt(&thin, 0xFFFFFF, 0, 0, 0, 0, 4, 8, 0, 1)); });
    EXPECT_EQ(thin.cropWidth, 1);
    EXPECT_EQ(Pixel(f, 2, 3), 0xFF0000FFu);
    EXPECT_EQ(Pixel(f, 6, 3), 0xFF000000u);
    // Positions no float grid holds draw nothing.
    EXPECT_FALSE(GR_Texture_DrawTiled(page, true, true, 0xFFFFFF, 0, 0, 1e30f, 0, 1, 1, 0, 0, W, H, 1));
    GR_Texture_Free(page);
}
} // namespace

namespace
{
TEST_F(Textures, GeneratedMipLevelsAverageTheirTexels)
{
    // 4 x 1 greys: level 1 is 2 x 1 (0x20, 0xA0), level 2 is 1 x 1 (0x60).
    const uint8_t g[4] = {0x00, 0x40, 0x80, 0xC0};
    uint32_t row[4];
    for (int i = 0; i < 4; ++i)
        row[i] = 0xFF000000u | g[i] * 0x010101u;
    const int32_t page = GR_Texture_Create(4, 1, row, 16, 6, 0);
    g_States.SetSamplerState(0, SS_MipEnable, 1);
    g_States.SetSamplerState(0, SS_MinFilter, 0);
    g_States.SetSamplerState(0, SS_MipFilter, 0);
    GR_ClearScreen(0xFF000000);
    // Drawn one pixel wide, the smallest level is sampled.
    ASSERT_TRUE(GR_Texture_DrawExt(page, 0xFFFFFF, 0, 0, 0, 0, 0.25f, 1, 0, 1));
    GR_Batch_Flush();
    EXPECT_TRUE(GR_Texture_GetEntry(page)->texture->m_flags & 0x20);
    EXPECT_EQ(Pixel(Frame(), 0, 0) & 0xFF, 0x60u);
    GR_Texture_Free(page);
}
} // namespace

namespace
{
TEST_F(Textures, APageStopsBorrowingAFallbackThatIsFreed)
{
    // The fallback image: an entry on a page of its own.
    const uint32_t blue = 0xFFFF0000u;
    const int32_t fallback = GR_Texture_Create(1, 1, &blue, 4, 6, 0);
    ASSERT_GE(fallback, 0);
    alignas(4) uint8_t archive[64] = {};
    auto put = [&](size_t at, uint32_t v) { memcpy(archive + at, &v, 4); };
    put(0, 1);  // TPAG: one entry, at 8
    put(4, 8);
    const int16_t entry[11] = {0, 0, 1, 1, 0, 0, 1, 1, 1, 1, (int16_t)fallback};
    memcpy(archive + 8, entry, sizeof entry);
    put(32, 1); // EMBI at 32: version 1, one image named at 48, its entry at 8
    put(36, 1);
    put(40, 48);
    put(44, 8);
    memcpy(archive + 48, "fallbacktexture", 16);
    ASSERT_TRUE(GR_Texture_LoadPageEntries(archive, 8, archive, sizeof archive));
    ASSERT_TRUE(GR_EmbeddedImages_Load(archive + 32, 16, archive, sizeof archive));
    GR_Texture_FindFallback();
    ASSERT_NE(GR_Texture_Fallback(), nullptr);
    // A page without a texture (its file is nowhere) borrows the fallback's.
    const int32_t page = GR_Texture_CreateForGroup(nullptr, 0, 0, false);
    CTexturePage* p = GR_Texture_Get(page, false, false, true, true);
    ASSERT_EQ(p, GR_Texture_GetEntry(page));
    ASSERT_TRUE(p->borrowed);
    EXPECT_EQ(p->texture, GR_Texture_GetEntry(fallback)->texture);
    // The fallback page goes: the borrower is left with nothing, not with it.
    GR_Texture_Free(fallback);
    EXPECT_EQ(p->texture, nullptr);
    EXPECT_FALSE(p->borrowed);
    if (p->texture)
    {
        EXPECT_GE(p->texture->m_width, 0);
    } // a freed texture would be read here
    GR_Texture_Free(page);
    GR_EmbeddedImages_Free();
}
} // namespace
