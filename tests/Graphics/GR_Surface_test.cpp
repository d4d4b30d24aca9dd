// Surfaces on the headless device: ids, drawing into a surface and drawing it,
// readback top row first, depth and stencil, the target stack and its limits,
// the framebuffer stack under it, screenshots and PNG writing read back by
// libpng's own reader.
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_FunctionsM.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/TBitmap.h"
#include "Files/Run/Run_State.h"
#include "Graphics/GraphicsTestSupport.h"
#include "Host/Host_Paths.h"
#include "Platform/MemoryManager.h"

#include <GLES3/gl3.h>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace
{
using Pixels = std::vector<uint32_t>;

// Tests here may end with targets still set and surfaces alive, as TearDown unwinds both stacks
// and frees every surface. The first test depends on that clean start, since it expects ids to
// begin at 0. Fill and Read work on a surface's colour texture, so the surface need not be the
// current target.
class Surfaces : public GraphicsTest::Device
{
  protected:
    void TearDown() override
    {
        // A test skipped in SetUp set no targets and made no surfaces, so there is nothing to
        // unwind.
        if (!IsSkipped())
        {
            g_ErrorsTrapped = true;
            // The surface stack goes first, because a reset also pops the framebuffer entry that
            // its set pushed. The loop ends on a failed reset too, so it cannot spin on a stack
            // that will not empty.
            while (GR_Surface_StackCount() > 0 && GR_Surface_ResetTarget())
            {
            }
            // What is left now are framebuffer entries pushed directly with PushTarget, which have
            // no surface entry to take them off.
            while (Graphics::g_RenderTargets.depth > 0 && Graphics::PopTarget())
            {
            }
            // Surfaces are freed after both stacks are unwound, so no target still refers to one
            // of them.
            GR_Surface_FreeAll();
            // A set makes the default camera active; the next test starts without it.
            g_CameraManager.DestroyAll();
            g_ErrorsTrapped = false;
            g_ErrorRaised = false;
        }
        Device::TearDown();
    }
    // Goes from surface id to texture page to device texture. Look it up again after a release,
    // resize or re-creation instead of keeping the old pointer.
    static CTexture* Colour(int32_t id) { return GR_Texture_GetDeviceTexture(GR_Surface_GetTexture(id)); }
    // Fills the surface with the pixels (top row first).
    static void Fill(int32_t id, const Pixels& p)
    {
        // No length is passed on, so p must hold at least width times height pixels.
        CTexture* t = Colour(id);
        GR_Texture_WriteRegion(p.data(), t, 0, 0, t->m_width, t->m_height);
    }
    // Returns the whole surface, top row first. If no block comes back the result stays all zero,
    // which compares equal to O.
    static Pixels Read(int32_t id)
    {
        CTexture* t = Colour(id);
        uint8_t* block = GR_Surface_ReadPixels(t, 0, 0, t->m_width, t->m_height);
        Pixels out((size_t)t->m_width * t->m_height);
        if (block) memcpy(out.data(), block, out.size() * 4);
        // The block belongs to the caller and goes back through MemMgr_Free, which is also called
        // here when it is null.
        MemMgr_Free(block);
        return out;
    }
    // A raised error, with errors trapped so that nothing is shown.
    template <class F> static bool Raises(F f)
    {
        g_ErrorsTrapped = true;
        g_ErrorRaised = false;
        f();
        // The flag is copied before it is cleared, so the next check does not see this error
        // again.
        bool raised = g_ErrorRaised;
        g_ErrorsTrapped = false;
        g_ErrorRaised = false;
        return raised;
    }
};

// The low byte is red and the high byte alpha, so 0xFF0000FF is opaque red. O is transparent
// black, which is what a surface pixel holds until something is drawn there.
constexpr uint32_t R = 0xFF0000FFu, G = 0xFF00FF00u, B = 0xFFFF0000u, Y = 0xFF00FFFFu, O = 0;

TEST_F(Surfaces, IdsGrowFromTheCounterSkippingIdsInUse)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(GR_Surface_Create(2, 2, -1, 6), i);
    GR_Surface_Free(3, false);
    EXPECT_FALSE(GR_Surface_Exists(3));
    // The freed id 3 is not handed out again; the counter moves on to 4.
    EXPECT_EQ(GR_Surface_Create(2, 2, -1, 6), 4);
    // An id that is not a record cannot be re-created.
    EXPECT_EQ(GR_Surface_Create(2, 2, 3, 6), -1);
    EXPECT_EQ(GR_Surface_GetWidth(3), -1);
    EXPECT_EQ(GR_Surface_GetFormat(3), 0);
    EXPECT_STREQ(GR_Surface_GetFormatName(7), "surface_unknown");
    EXPECT_STREQ(GR_Surface_GetFormatName(9), "surface_r16float");
    for (int f : {6, 9, 10, 11, 12, 13, 14, 15})
        EXPECT_TRUE(GR_Surface_IsFormatValid(f)) << f;
    // These are the neighbours of the valid values, among them 7, the one whose name is
    // surface_unknown above.
    for (int f : {-1, 0, 5, 7, 8, 16, 40})
        EXPECT_FALSE(GR_Surface_IsFormatValid(f)) << f;
    // A size the device cannot hold fails without a GL call.
    EXPECT_EQ(GR_Surface_Create(g_GLCaps.maxTextureSize + 1, 4, -1, 6), -1);
    // Ids 0, 1, 2 and 4 remain; the two refused creations left no record.
    EXPECT_EQ(GR_Surface_Count(), 4);
}

TEST_F(Surfaces, DrawingIntoASurfaceThenDrawingItReadsBackTopRowFirst)
{
    const int32_t a = GR_Surface_Create(2, 2, -1, 6), b = GR_Surface_Create(6, 4, -1, 6);
    Fill(a, {R, G, B, Y});
    ASSERT_TRUE(GR_Surface_SetTarget(0, b, -1));
    EXPECT_EQ(GR_Surface_GetTarget(), b);
    // The flag reads -1 while the surface is the target and 1 again after the reset.
    EXPECT_EQ(g_GR_TargetFlag, -1);
    // The 2 by 2 surface lands on columns 3 and 4 of rows 1 and 2, an off-centre place that would
    // show a flipped or swapped axis in the readback.
    ASSERT_TRUE(GR_Surface_Draw(a, 3, 1));
    ASSERT_TRUE(GR_Surface_ResetTarget());
    EXPECT_EQ(GR_Surface_GetTarget(), -1);
    EXPECT_EQ(g_GR_TargetFlag, 1);
    EXPECT_EQ(Read(b), (Pixels{O, O, O, O, O, O, //
                               O, O, O, R, G, O, //
                               O, O, O, B, Y, O, //
                               O, O, O, O, O, O}));
    // Drawn on the game view: the screen read and the presented frame agree.
    GR_ClearScreen(0xFF000000u);
    // The coloured block sits at (3, 1) inside b, so drawing b at (1, 2) puts it at (4, 3) on the
    // game view, where the read below starts.
    ASSERT_TRUE(GR_Surface_Draw(b, 1, 2));
    int32_t w = 2, h = 2, format = 0;
    uint8_t* block = GR_ReadScreenPixels(4, 3, &w, &h, &format);
    ASSERT_NE(block, nullptr);
    Pixels screen(4);
    memcpy(screen.data(), block, 16);
    MemMgr_Free(block);
    EXPECT_EQ(format, 6);
    EXPECT_EQ(screen, (Pixels{R, G, B, Y}));
    const std::vector<uint8_t> frame = Frame();
    EXPECT_EQ(Pixel(frame, 4, 3), R);
    // (5, 4) is the lower right pixel of the block at (4, 3), hence Y.
    EXPECT_EQ(Pixel(frame, 5, 4), Y);
}

TEST_F(Surfaces, EverySurfaceDrawsWithItsOwnDepthAndStencilUnlessDepthIsOff)
{
    // Asks about the framebuffer bound at the time of the call, so it must run while the surface
    // in question is the target.
    auto bits = [](GLenum attachment, GLenum what)
    {
        GLint type = GL_NONE, size = 0;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        // Asking for the size of an attachment that does not exist is a GL error, so the type is
        // checked first and 0 stands for no attachment.
        if (type != GL_NONE) glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, what, &size);
        return size;
    };
    const int32_t s = GR_Surface_Create(8, 8, -1, 6);
    ASSERT_TRUE(GR_Surface_HasDepth(s));
    ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
    EXPECT_EQ(GR_Surface_GetDepthTarget(), s);
    // Lower bounds are used because the driver may give more bits than were asked for.
    EXPECT_GE(bits(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE), 16);
    EXPECT_GE(bits(GL_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE), 8);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
    ASSERT_TRUE(GR_Surface_ResetTarget());

    // The switch takes effect when a surface is created: flat stays without depth after it is
    // turned on again, and s keeps the depth it already has.
    GR_Surface_SetDepthEnabled(false);
    const int32_t flat = GR_Surface_Create(8, 8, -1, 6);
    GR_Surface_SetDepthEnabled(true);
    EXPECT_FALSE(GR_Surface_HasDepth(flat));
    EXPECT_EQ(GR_Surface_GetDepthTexture(flat), -1);
    ASSERT_TRUE(GR_Surface_SetTarget(0, flat, -1));
    // Nothing of the other surface's depth stays attached.
    EXPECT_EQ(bits(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE), 0);
    ASSERT_TRUE(GR_Surface_ResetTarget());
    // The depth of another surface, asked for by id.
    ASSERT_TRUE(GR_Surface_SetTarget(0, flat, s));
    EXPECT_EQ(GR_Surface_GetDepthTarget(), s);
    EXPECT_GE(bits(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE), 16);
}

TEST_F(Surfaces, TheStackHoldsSeventeenAndRefusesTheEighteenthAndAnEmptyPop)
{
    // One more surface than the stack can hold, so the last one is there for the refused set.
    int32_t ids[18];
    for (int32_t& id : ids)
        id = GR_Surface_Create(2, 2, -1, 6);
    for (int i = 0; i < 17; ++i)
        ASSERT_TRUE(GR_Surface_SetTarget(0, ids[i], -1)) << i;
    EXPECT_EQ(GR_Surface_StackCount(), 17);
    // Each set of a new surface pushes one surface entry and one framebuffer entry, so the two
    // counts agree here.
    EXPECT_EQ(Graphics::g_RenderTargets.depth, 17);
    // Starts as true, so the false checked below can come only from the call.
    bool set = true;
    EXPECT_TRUE(Raises([&] { set = GR_Surface_SetTarget(0, ids[17], -1); }));
    EXPECT_FALSE(set);
    // The refused set must leave everything on the seventeenth surface: the recorded target, the
    // count and the framebuffer in use.
    EXPECT_EQ(GR_Surface_GetTarget(), ids[16]);
    EXPECT_EQ(GR_Surface_StackCount(), 17);
    EXPECT_EQ(Graphics::g_RenderTargets.currentFramebuffer, (int32_t)Colour(ids[16])->m_framebuffer);
    for (int i = 16; i >= 0; --i)
    {
        ASSERT_TRUE(GR_Surface_ResetTarget()) << i;
        // Each reset brings back the target below it, so after entry i comes ids[i - 1], and after
        // the bottom one comes -1 for no surface.
        EXPECT_EQ(GR_Surface_GetTarget(), i ? ids[i - 1] : -1);
    }
    EXPECT_EQ(Graphics::g_RenderTargets.depth, 0);
    // With both stacks empty, drawing goes to the host's framebuffer again at the game view's
    // size.
    EXPECT_EQ(Graphics::g_RenderTargets.currentFramebuffer, (int32_t)HostFrameBuffer_Get().framebuffer);
    EXPECT_EQ(Graphics::g_RenderTargets.currentWidth, W);
    EXPECT_EQ(Graphics::g_RenderTargets.currentHeight, H);
    // On an empty stack PopTarget just returns false, while GR_Surface_ResetTarget also raises an
    // error.
    EXPECT_FALSE(Graphics::PopTarget());
    EXPECT_TRUE(Raises([&] { set = GR_Surface_ResetTarget(); }));
    EXPECT_FALSE(set);

    // Setting the surface that already is the target pushes an entry only: its
    // reset pops it without touching the device.
    ASSERT_TRUE(GR_Surface_SetTarget(0, ids[0], -1));
    ASSERT_TRUE(GR_Surface_SetTarget(0, ids[0], -1));
    // Two surface entries now stand on a single framebuffer entry, so the two counts may differ
    // when a surface is set twice in a row.
    EXPECT_EQ(GR_Surface_StackCount(), 2);
    EXPECT_EQ(Graphics::g_RenderTargets.depth, 1);
    ASSERT_TRUE(GR_Surface_ResetTarget());
    EXPECT_EQ(Graphics::g_RenderTargets.depth, 1);
    EXPECT_EQ(GR_Surface_GetTarget(), ids[0]);
    // A surface on the stack is neither resized nor freed by a script.
    EXPECT_TRUE(GR_Surface_IsOnTargetStack(ids[0]));
    bool resized = true;
    EXPECT_TRUE(Raises([&] { resized = GR_Surface_Resize(ids[0], 4, 4); }));
    EXPECT_FALSE(resized);
    EXPECT_EQ(GR_Surface_GetWidth(ids[0]), 2);
}

TEST_F(Surfaces, ASetThatFailsAfterItsPushTakesItsEntryOffAgain)
{
    const int32_t s = GR_Surface_Create(2, 2, -1, 6);
    // The device's own stack is full: the set is refused and leaves nothing pushed.
    int pushed = 0;
    while (Graphics::PushTarget())
        ++pushed;
    // The framebuffer stack holds 99 entries, far more than the 17 of the surface stack, so it has
    // to be filled directly to reach this failure.
    EXPECT_EQ(pushed, 99);
    bool set = true;
    EXPECT_TRUE(Raises([&] { set = GR_Surface_SetTarget(0, s, -1); }));
    EXPECT_FALSE(set);
    EXPECT_EQ(GR_Surface_StackCount(), 0);
    EXPECT_EQ(GR_Surface_GetTarget(), -1);
    // Empties the framebuffer stack so that the next failure has a different cause.
    while (Graphics::PopTarget())
    {
    }
    // The device refuses the texture (no framebuffer): popped again as well.
    CTexture* t = Colour(s);
    // The framebuffer name is kept and put back straight after the attempt, so the texture still
    // has it when the surface is freed.
    const uint32_t framebuffer = t->m_framebuffer;
    t->m_framebuffer = 0;
    EXPECT_FALSE(GR_Surface_SetTarget(0, s, -1));
    t->m_framebuffer = framebuffer;
    EXPECT_EQ(GR_Surface_StackCount(), 0);
    EXPECT_EQ(Graphics::g_RenderTargets.depth, 0);
    EXPECT_TRUE(Raises([] { GR_Surface_ResetTarget(); }));
}

TEST_F(Surfaces, AResetGivesBackTheMatricesAndSpriteCullingOfAnEntryPushedWithoutACamera)
{
    const uint8_t savedCull = GR_SpriteCullDisabled;
    // Set to 1 before the push and to 0 while the surface is the target, so reading 1 after the
    // reset proves that the saved value came back.
    GR_SpriteCullDisabled = 1;
    Matrix4 view, projection;
    Matrix4::Identity(&view);
    Matrix4::Identity(&projection);
    // The offsets and scales are unusual on purpose: matrices rebuilt from defaults would not
    // match them byte for byte.
    view.m[12] = 5.0f;
    view.m[13] = -3.0f;
    projection.m[0] = 0.25f;
    projection.m[5] = -0.5f;
    GR_SetMatrices(nullptr, &view, &projection);
    const int32_t s = GR_Surface_Create(4, 4, -1, 6);
    ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
    Matrix4 during;
    GR_GetMatrix(MATRIX_VIEW, &during);
    // The surface draws with a view of its own, so the match after the reset shows a real restore
    // and not a matrix that never changed.
    EXPECT_NE(memcmp(&during, &view, sizeof view), 0);
    GR_SpriteCullDisabled = 0;
    ASSERT_TRUE(GR_Surface_ResetTarget());
    EXPECT_EQ(GR_SpriteCullDisabled, 1);
    // Puts back the value from before the test, as this global outlives it.
    GR_SpriteCullDisabled = savedCull;
    Matrix4 v, p;
    GR_GetMatrix(MATRIX_VIEW, &v);
    GR_GetMatrix(MATRIX_PROJECTION, &p);
    EXPECT_EQ(memcmp(&v, &view, sizeof v), 0);
    EXPECT_EQ(memcmp(&p, &projection, sizeof p), 0);
    int32_t vp[4];
    GR_GetViewport(&vp[0], &vp[1], &vp[2], &vp[3]);
    EXPECT_EQ(vp[2], W);
    EXPECT_EQ(vp[3], H);
}

TEST_F(Surfaces, TheTargetFormatIsTheTopEntrysAndReadsHoldItsRealBytes)
{
    struct Case
    {
        int32_t format;
        std::vector<uint8_t> pixel; // what one pixel written reads back as
    } cases[] = {
        {12, {0x7F}},
        {13, {0x10, 0xF0}},
        {15, {0, 0, 0x80, 0x3F, 0, 0, 0, 0x3F, 0, 0, 0, 0, 0, 0, 0x80, 0x3F}}, // 1, 0.5, 0, 1
    };
    int tried = 0;
    for (const Case& c : cases)
    {
        if (!Graphics::IsSurfaceFormatSupported(c.format)) continue;
        // Counts the formats really tested, so the test cannot pass by skipping them all.
        ++tried;
        SCOPED_TRACE(c.format);
        const int32_t s = GR_Surface_Create(3, 2, -1, c.format);
        ASSERT_GE(s, 0);
        CTexture* t = Colour(s);
        // Six equal pixels packed without padding: 6 bytes for format 12, 12 bytes for 13 and 96
        // bytes for 15.
        std::vector<uint8_t> all;
        for (int i = 0; i < 6; ++i)
            all.insert(all.end(), c.pixel.begin(), c.pixel.end());
        GR_Texture_WriteRegion(all.data(), t, 0, 0, 3, 2);
        // With no surface set, the format reported is the game view's 6; after the set below it is
        // that of the surface.
        EXPECT_EQ(Graphics::GetTargetFormat(), 6);
        ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
        EXPECT_EQ(Graphics::GetTargetFormat(), c.format);
        int32_t w = 3, h = 2, format = 0;
        uint8_t* block = GR_ReadScreenPixels(0, 0, &w, &h, &format);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(format, c.format);
        // Compares raw bytes, so a read that turned everything into four 8-bit channels would
        // fail. The length comes from the data written, not from the block.
        EXPECT_EQ(std::vector<uint8_t>(block, block + all.size()), all);
        MemMgr_Free(block);
        ASSERT_TRUE(GR_Surface_ResetTarget());
    }
    EXPECT_GE(tried, 2); // llvmpipe offers the 8-bit formats at least
}

TEST_F(Surfaces, AScreenshotOutsideTheSurfaceKeepsTheOutsideTransparent)
{
    const int32_t s = GR_Surface_Create(10, 10, -1, 6);
    Pixels p(100);
    // Each pixel is opaque and carries its own index in the low byte, so a misplaced row or column
    // can be told from its value.
    for (int i = 0; i < 100; ++i)
        p[i] = 0xFF000000u | (uint32_t)i;
    Fill(s, p);
    // The 4 by 4 area starts two pixels above and left of the surface, so its lower right quarter
    // covers surface pixels (0, 0) to (1, 1): p[0], p[1], p[10] and p[11].
    TBitmap* bitmap = GR_Surface_Screenshot_Part(s, -2, -2, 4, 4);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetWidth(), 4);
    EXPECT_EQ(bitmap->GetHeight(), 4);
    EXPECT_EQ(bitmap->GetPixelFormat(), TBITMAP_FORMAT_32BIT);
    Pixels got(16);
    for (int row = 0; row < 4; ++row)
    {
        uint8_t* line = nullptr;
        int32_t pitch = 0;
        bitmap->Lock(row, &line, &pitch);
        ASSERT_NE(line, nullptr);
        memcpy(&got[row * 4], line, 16);
    }
    // The screenshot belongs to the caller. The pixels were copied into got first, as the locked
    // rows go with the bitmap.
    delete bitmap;
    EXPECT_EQ(got, (Pixels{O, O, O, O, O, O, O, O, O, O, p[0], p[1], O, O, p[10], p[11]}));
    // Only RGBA8 surfaces are captured.
    if (Graphics::IsSurfaceFormatSupported(12))
    {
        EXPECT_EQ(GR_Surface_Screenshot_Part(GR_Surface_Create(4, 4, -1, 12), 0, 0, 2, 2), nullptr);
    }
}

TEST_F(Surfaces, ReleasedTexturesKeepTheIdAndAResizeKeepsIdAndFormat)
{
    const int32_t s = GR_Surface_Create(4, 4, -1, 6);
    const int32_t other = GR_Surface_Create(4, 4, -1, 6);
    ASSERT_TRUE(GR_Surface_ReleaseTextures(s));
    EXPECT_TRUE(GR_Surface_Exists(s));
    EXPECT_EQ(GR_Surface_GetTexture(s), -1);
    // No index of a freed page is handed out.
    EXPECT_EQ(GR_Surface_GetDepthTexture(s), -1);
    EXPECT_FALSE(GR_Surface_HasDepth(s));
    // A surface without textures reports width 0, whereas an id with no record reports -1.
    EXPECT_EQ(GR_Surface_GetWidth(s), 0);
    ASSERT_TRUE(GR_Surface_Resize(other, 7, 5));
    EXPECT_EQ(GR_Surface_GetWidth(other), 7);
    EXPECT_EQ(GR_Surface_GetHeight(other), 5);
    EXPECT_EQ(GR_Surface_GetFormat(other), 6);
    EXPECT_TRUE(GR_Surface_HasDepth(other));
    ASSERT_TRUE(GR_Surface_SetTarget(0, other, -1));
    // The target's width comes from the rebuilt texture, so 7 shows that the resize reached the
    // device and not just the record.
    EXPECT_EQ(Graphics::g_RenderTargets.currentWidth, 7);
    // The application surface's size is its cache, kept in step with the record.
    g_DrawTargets.applicationSurface = s;
    // Creating with the id of an existing record rebuilds it in place, even after its textures
    // were released. An id with no record is refused, as the first test shows.
    ASSERT_EQ(GR_Surface_Create(9, 3, s, 6), s);
    EXPECT_EQ(g_DrawTargets.applicationWidth, 9);
    EXPECT_EQ(GR_Surface_GetHeight(s), 3);
    // While s is the application surface, a free with false leaves it alone and one with true
    // removes it. Ordinary surfaces are freed with false.
    GR_Surface_Free(s, false);
    EXPECT_TRUE(GR_Surface_Exists(s));
    GR_Surface_Free(s, true);
    EXPECT_FALSE(GR_Surface_Exists(s));
    // This global outlives the test and would go on naming a freed surface.
    g_DrawTargets.applicationSurface = RUN_NO_SURFACE;
}

TEST_F(Surfaces, AStageTheDeviceRefusesRecordsNoTarget)
{
    // One colour attachment: stage 1 is refused and the surface stays free.
    const int32_t s = GR_Surface_Create(2, 2, -1, 6);
    EXPECT_FALSE(GR_Surface_SetTarget(1, s, -1));
    EXPECT_EQ(GR_Surface_GetTargetExt(1), -1);
    EXPECT_FALSE(GR_Surface_IsOnTargetStack(s));
    EXPECT_FALSE(GR_Surface_SetTarget(4, s, -1));
    EXPECT_EQ(GR_Surface_StackCount(), 0);
}

TEST_F(Surfaces, SamplingTheTargetBeingDrawnIntoIsRefused)
{
    const int32_t s = GR_Surface_Create(2, 2, -1, 6);
    ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
    // The answer follows the current target: true between set and reset, false afterwards.
    EXPECT_TRUE(Graphics::IsBoundAsTarget(Colour(s)));
    ASSERT_TRUE(GR_Surface_ResetTarget());
    EXPECT_FALSE(Graphics::IsBoundAsTarget(Colour(s)));
}

TEST_F(Surfaces, ATextureRegionReadsTheSameFromTheDeviceAndFromItsData)
{
    Pixels p(12);
    for (int i = 0; i < 12; ++i)
        p[i] = 0xFF000000u | (uint32_t)(i * 17);
    // 48 is the size of the data in bytes: 4 times 3 pixels of 4 bytes.
    const int32_t page = GR_Texture_Create(4, 3, p.data(), 48, 6, 0);
    CTexture* t = GR_Texture_GetDeviceTexture(page);
    ASSERT_NE(t, nullptr);
    auto region = [t](int x, int y, int w, int h)
    {
        uint8_t* block = GR_Texture_ReadRegion(t, x, y, w, h);
        // Stays empty when no block is returned, which is how the checks below recognise a refused
        // region.
        Pixels out;
        if (block) out.assign((const uint32_t*)block, (const uint32_t*)block + w * h);
        MemMgr_Free(block);
        return out;
    };
    // In a texture 4 wide, (1, 1) is index 5, so the 2 by 2 region takes 5 and 6, then 9 and 10
    // from the next row.
    const Pixels want{p[5], p[6], p[9], p[10]};
    Graphics::PrefetchTexture(t);
    ASSERT_TRUE(t->Uploaded());
    EXPECT_EQ(region(1, 1, 2, 2), want);
    // Drops the device's copy, so the same region must now come from the texture's own data.
    Graphics::FlushTexture(t);
    ASSERT_FALSE(t->Uploaded());
    EXPECT_EQ(region(1, 1, 2, 2), want);
    // Nothing outside the texture is read.
    EXPECT_TRUE(region(3, 1, 2, 2).empty());
    // A region that leaves the texture yields nothing at all, not a trimmed piece. The one above
    // needs columns 3 and 4 of a texture 4 wide; this one needs column -1.
    EXPECT_TRUE(region(-1, 0, 1, 1).empty());
    GR_Texture_Free(page);
}

TEST_F(Surfaces, AWriteOverTheCornerTakesTheBlocksMatchingQuarter)
{
    const int32_t s = GR_Surface_Create(8, 8, -1, 6);
    Pixels block(100);
    for (int i = 0; i < 100; ++i)
        block[i] = 0xFF000000u | (uint32_t)i;
    // Placed at (-5, -5), the 10 by 10 block covers the surface's first five rows and columns with
    // its own lower right quarter: surface (0, 0) takes block[55] and (4, 4) takes block[99]. The
    // rest must stay 0.
    GR_Texture_WriteRegion(block.data(), Colour(s), -5, -5, 10, 10);
    const Pixels got = Read(s);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(got[y * 8 + x], x < 5 && y < 5 ? block[(y + 5) * 10 + x + 5] : 0u) << x << "," << y;
}

// ---- PNG writing, read back by libpng's own reader ----

struct Decoded
{
    // Turns true only after the whole file has been read, so check it before using the other
    // fields.
    bool ok = false;
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0;
    std::vector<uint8_t> rgba;
};

// A read position over bytes it does not own; they must outlive the decoding.
struct MemoryReader
{
    const uint8_t* data;
    size_t size, at;
};

// Decodes a PNG held in memory and returns ok as false for a wrong signature, damaged data or data
// that ends early. The rows are laid out for 4 bytes per pixel, so the input is expected to be
// 8-bit RGBA.
Decoded DecodeExactly(const std::vector<uint8_t>& bytes)
{
    Decoded d;
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8)) return d;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{bytes.data(), bytes.size(), 0};
    // libpng's default error handler jumps back here, so a failure anywhere below ends in this
    // branch, which frees the reader.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        // A fresh value is returned because d may be half filled when the jump happens.
        return Decoded{};
    }
    png_set_read_fn(png, &reader,
                    [](png_structp p, png_bytep out, size_t n)
                    {
                        auto* r = (MemoryReader*)png_get_io_ptr(p);
                        // at never passes size, so the subtraction cannot wrap. png_error does not
                        // return, which keeps the copy below inside the data.
                        if (n > r->size - r->at) png_error(p, "short");
                        memcpy(out, r->data + r->at, n);
                        r->at += n;
                    });
    png_read_info(png, info);
    d.width = png_get_image_width(png, info);
    d.height = png_get_image_height(png, info);
    d.depth = png_get_bit_depth(png, info);
    d.colourType = png_get_color_type(png, info);
    // No transformations: the rows are the file's own bytes.
    d.rgba.resize((size_t)d.width * d.height * 4);
    std::vector<png_bytep> rows(d.height);
    for (png_uint_32 r = 0; r < d.height; ++r)
        rows[r] = d.rgba.data() + (size_t)r * d.width * 4;
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so a file cut off after its pixels is rejected as well.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    d.ok = true;
    return d;
}

// Needs no graphics device. Every test gets an empty save area inside a directory of its own.
class PngFiles : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side out of each other's directory.
        dir = std::filesystem::temp_directory_path() / ("runner-png-" + std::to_string(getpid()));
        // The save area is a subdirectory, so a name that climbs out with one ".." lands in dir,
        // where the test can look for it and TearDown removes it.
        std::filesystem::create_directories(dir / "save");
        HostPaths_SetSaveDirectory((dir / "save").c_str());
    }
    void TearDown() override
    {
        HostPaths_Reset();
        std::filesystem::remove_all(dir);
    }
    // A missing file gives an empty vector, which DecodeExactly rejects as shorter than a
    // signature.
    static std::vector<uint8_t> Bytes(const std::filesystem::path& p)
    {
        FILE* f = fopen(p.c_str(), "rb");
        std::vector<uint8_t> out;
        if (!f) return out;
        // An int, so that a 0xFF byte is not taken for EOF.
        int c;
        while ((c = fgetc(f)) != EOF)
            out.push_back((uint8_t)c);
        fclose(f);
        return out;
    }
    std::filesystem::path dir;
};

// Includes transparent and half transparent pixels with colour in them, so a writer that
// multiplied by alpha or dropped it would change the bytes.
const uint8_t kImage[3 * 2 * 4] = {255, 0, 0, 255, 0,   255, 0,   128, 0, 0, 255, 0,
                                   1,   2, 3, 4,   250, 251, 252, 253, 9, 8, 7,   6};

TEST_F(PngFiles, AFileIsAnExact8BitRgbaImageInTheSaveArea)
{
    // No "shots" directory exists yet, so the writer has to create it.
    ASSERT_TRUE(write_png_file("shots/a.png", kImage, 3, 2, -1));
    const Decoded d = DecodeExactly(Bytes(dir / "save" / "shots" / "a.png"));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 3u);
    EXPECT_EQ(d.height, 2u);
    EXPECT_EQ(d.depth, 8);
    EXPECT_EQ(d.colourType, PNG_COLOR_TYPE_RGBA);
    EXPECT_EQ(d.rgba, std::vector<uint8_t>(kImage, kImage + sizeof kImage));
}

TEST_F(PngFiles, NamesThatLeaveTheSaveAreaAreRefusedAndWriteNothing)
{
    // An absolute path to the same file that the two relative names lead to, so one existence
    // check serves all three.
    const std::string outside = (dir / "outside.png").string();
    for (const std::string& name :
         {std::string("../outside.png"), outside, std::string("a/../../outside.png")})
    {
        EXPECT_FALSE(write_png_file(name.c_str(), kImage, 3, 2, -1)) << name;
        EXPECT_FALSE(std::filesystem::exists(dir / "outside.png")) << name;
    }
    // A directory where the file should go: the write fails and says so.
    std::filesystem::create_directories(dir / "save" / "taken.png");
    EXPECT_FALSE(write_png_file("taken.png", kImage, 3, 2, -1));
}

TEST_F(PngFiles, WithoutAPathTheImageIsAppendedToTheBuffer)
{
    // Starts at 4 bytes, far less than the image needs, so the write depends on the buffer
    // growing.
    const int32_t b = Buffer_Create(4, 1 /* grow */, 1);
    ASSERT_GE(b, 0);
    IBuffer* buffer = Buffer_Get(b);
    const uint8_t lead[2] = {0xAA, 0xBB};
    buffer->WriteBytes(1, lead, 2);
    ASSERT_TRUE(write_png_file(nullptr, kImage, 3, 2, b));
    // The position after the write marks the end of the image. The two lead bytes left it at 2,
    // which is where the image must begin.
    const uint32_t end = buffer->Position();
    ASSERT_GT(end, 10u);
    EXPECT_EQ(buffer->Data()[0], 0xAA);
    const Decoded d = DecodeExactly(std::vector<uint8_t>(buffer->Data() + 2, buffer->Data() + end));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.rgba, std::vector<uint8_t>(kImage, kImage + sizeof kImage));
    Buffer_Free(b);
    // The id is no longer valid after the free, so the write is refused. The buffer pointer taken
    // above must not be used from here on.
    EXPECT_FALSE(write_png_file(nullptr, kImage, 3, 2, b));
}
} // namespace
