// The device: capability detection from its strings, clears read back exactly,
// the scissor's top-left convention, and the frame bracket.
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Graphics/GraphicsTestSupport.h"
#include "Platform/PlatformTestSupport.h"
#include "Files/Code/Code_Text.h"
#include "harness/TestGame.h"
#include "Files/Support/Support_Data_Structures.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <string>

namespace
{
// Exercises the GL device layer through the globals it fills: the capabilities in g_GLCaps, the
// states in g_States, and the frame, clear and present counters. Plain tests call string parsing
// and format queries directly, or switch the ready flag off, and put back the globals they
// overwrite. Tests on the Device fixture use a real GL context and judge clears by the pixels that
// Frame() and Pixel() return. The counters carry over between tests, so they are compared with
// values read at the start.
TEST(GRDevice, ExtensionsMatchWholeNamesOnly)
{
    // The third list holds only longer names that begin with the wanted one. In the fourth such a
    // name comes first, so the search has to go on past a partial match.
    struct Case
    {
        const char* list;
        bool found;
    } cases[] = {
        {"GL_EXT_blend_minmax", true},
        {"GL_A GL_EXT_blend_minmax GL_B", true},
        {"GL_EXT_blend_minmax_extra GL_EXT_blend_minmaxX GL_EXT_blend_minmax2", false},
        {"GL_EXT_blend_minmax_extra GL_EXT_blend_minmax", true},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GR_GL_HasExtension(c.list, "GL_EXT_blend_minmax"), c.found) << c.list;
    EXPECT_FALSE(GR_GL_HasExtension(nullptr, "GL_EXT_blend_minmax"));
    EXPECT_FALSE(GR_GL_HasExtension("GL_X", nullptr));
}

TEST(GRDevice, VersionAndFlagsFromStrings)
{
    GLCapabilities saved = g_GLCaps;
    struct Case
    {
        const char* version;
        const char* extensions;
        int major, minor;
        uint8_t minMax;
    } cases[] = {
        {"OpenGL ES 3.0 Vendor 77.14", "", 3, 0, 1},
        {"OpenGL ES 2.0 Mesa", "GL_EXT_blend_minmax_x", 2, 0, 0},
        {"OpenGL ES 2.0 Mesa", "GL_EXT_blend_minmax", 2, 0, 1},
        {"OpenGL ES 3", "", 1, 0, 0}, // no minor: unparsed, no known substring
    };
    for (const Case& c : cases)
    {
        // Each row starts from empty capabilities; otherwise the first row's minMaxBlending of 1
        // could linger into the second, which expects 0.
        g_GLCaps = GLCapabilities{};
        GR_GL_DetectFromStrings(c.version, c.extensions);
        EXPECT_EQ(g_GLCaps.versionMajor, c.major) << c.version;
        EXPECT_EQ(g_GLCaps.versionMinor, c.minor) << c.version;
        EXPECT_EQ(g_GLCaps.minMaxBlending, c.minMax) << c.version << " / " << c.extensions;
    }
    // ES 3 never tests the LOD-bias extension: the bias keeps 4.0.
    g_GLCaps = GLCapabilities{};
    GR_GL_DetectFromStrings("OpenGL ES 3.0", "GL_EXT_texture_lod_bias");
    EXPECT_EQ(g_GLCaps.lodBiasExtension, 0);
    EXPECT_EQ(g_GLCaps.maxMipBias, 4.0f);
    g_GLCaps = GLCapabilities{};
    GR_GL_DetectFromStrings(nullptr, nullptr);
    EXPECT_EQ(g_GLCaps.versionMajor, 1);
    EXPECT_EQ(g_GLCaps.depth24, 0);
    // The checks above are EXPECTs, which carry on after a failure, so this restore is still
    // reached.
    g_GLCaps = saved;
}

using Device = GraphicsTest::Device;

TEST_F(Device, StartsWithTheRealContextsCapabilities)
{
    EXPECT_GE(g_GLCaps.versionMajor, 2);
    // Stops the test on null, because building a std::string from a null pointer is undefined.
    ASSERT_NE(g_GLCaps.shadingLanguageVersion, nullptr);
    EXPECT_NE(std::string(g_GLCaps.shadingLanguageVersion), "0");
    EXPECT_GE(g_GLCaps.maxTextureSize, 2048);
    EXPECT_EQ(GR_GetDisplayWidth(), W);
    int32_t rw = 0, rh = 0;
    GR_GetRenderSize(&rw, &rh);
    EXPECT_EQ(rw, W);
    EXPECT_EQ(rh, H);
    // A request larger than the display is clamped to it.
    GR_SetRenderSize(1000, 4);
    GR_GetRenderSize(&rw, &rh);
    EXPECT_EQ(rw, W);
    EXPECT_EQ(rh, 4);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A relaunch starts the device again on the same context.
TEST_F(Device, StartsASecondTimeCleanly)
{
    uint32_t white = Graphics::WhiteTexture();
    ASSERT_NE(white, 0u);
    // A state away from its default shows whether the second start resets it.
    g_States.SetRenderState(RS_ZEnable, 1);
    // Bit 3 of the last argument shows up as a SS_MinFilter of 1 on stage 5; the start with 0
    // further down gives 0.
    GR_D3D_Init(nullptr, W, H, 1u << 3);
    // The white texture is made again; the earlier one is gone.
    EXPECT_TRUE(glIsTexture(Graphics::WhiteTexture()));
    // GL may hand out a deleted texture name again, so the old name can be tested only when the
    // new one differs.
    if (Graphics::WhiteTexture() != white)
    {
        EXPECT_FALSE(glIsTexture(white));
    }
    EXPECT_EQ(g_States.GetRenderState(RS_ZEnable), 0u);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(g_States.GetSamplerState(5, SS_MinFilter), 1u);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    GR_D3D_Init(nullptr, W, H, 0);
    EXPECT_EQ(g_States.GetSamplerState(5, SS_MinFilter), 0u);
}

TEST_F(Device, ClearsReadBackExactly)
{
    // The alpha argument becomes the top byte: 0.5 x 255 = 127.5, cut to 127 (0x7F).
    GR_ClearScreenAlpha(0x00302010, 0.5); // alpha 127
    std::vector<uint8_t> f = Frame();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(Pixel(f, x, y), 0x7F302010u) << x << "," << y;
    // The game's states come back after a clear.
    g_States.SetRenderState(RS_ColorWriteEnable, 1);
    GR_Batch_Flush();
    // The frame holds 0x7F302010, and all four of its bytes differ from the new colour. A clear
    // held to the one-bit write mask could not change them all.
    GR_ClearScreen(0xFF0000FF);
    EXPECT_EQ(g_States.GetRenderState(RS_ColorWriteEnable), 1u);
    EXPECT_EQ(Pixel(Frame(), 3, 3), 0xFF0000FFu);
}

TEST_F(Device, ScissorRectanglesCountFromTheTopLeft)
{
    GR_ClearScreen(0xFF000000);
    // Covers x 0 to 3 and y 0 to 1, so (3, 1) is the last pixel inside, and (4, 0) and (0, 2) are
    // the first outside.
    GR_SetScissor(0, 0, 4, 2);
    GR_ClearScreen(0xFFFFFFFF);
    std::vector<uint8_t> f = Frame();
    EXPECT_EQ(Pixel(f, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(f, 3, 1), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(f, 4, 0), 0xFF000000u);
    EXPECT_EQ(Pixel(f, 0, 2), 0xFF000000u);
    // Counted from the bottom, as GL itself does, the rectangle would have turned this pixel
    // white.
    EXPECT_EQ(Pixel(f, 0, H - 1), 0xFF000000u);
}

TEST_F(Device, FrameBracket)
{
    uint32_t frames = g_GR_FrameCount;
    GR_EndScene(); // without a scene: nothing
    EXPECT_TRUE(GR_D3D_StartFrame());
    GR_BeginScene(); // a second begin counts no frame
    EXPECT_EQ(g_GR_FrameCount, frames + 1);
    EXPECT_EQ(g_GR_PresentRequested, 0);
    // Ending with false closes the scene but requests no present; ending with true below sets the
    // request to 1.
    EXPECT_TRUE(GR_D3D_EndFrame(false));
    EXPECT_EQ(g_GR_PresentRequested, 0);
    EXPECT_FALSE(g_GR_InScene);
    GR_D3D_StartFrame();
    GR_D3D_EndFrame(true);
    EXPECT_EQ(g_GR_PresentRequested, 1);
    EXPECT_EQ(g_GR_FrameCount, frames + 2);
}

TEST(GRDeviceOff, NothingHappensWithoutADevice)
{
    uint8_t ready = g_GR_DeviceReady;
    g_GR_DeviceReady = 0;
    // An unchanged clear count shows that the call gave up before counting, not merely that
    // nothing was drawn.
    uint32_t clears = g_GR_ClearCount, frames = g_GR_FrameCount;
    EXPECT_FALSE(GR_D3D_StartFrame());
    GR_ClearScreen(0xFFFFFFFF);
    EXPECT_FALSE(GR_D3D_EndFrame(true));
    EXPECT_EQ(g_GR_ClearCount, clears);
    EXPECT_EQ(g_GR_FrameCount, frames);
    g_GR_DeviceReady = ready;
}
TEST(GRDevice, SurfaceFormatsFollowTheCapabilities)
{
    const GLCapabilities saved = g_GLCaps;
    struct Case
    {
        uint8_t halfFloat4, halfFloat12, float4, float12, integer12;
        // Formats 6 and 11 need none of the flags. The second row's two flags add only 14, and the
        // fourth row's three add 12, 13 and 15. Formats 9 and 10 appear only when all five are
        // set.
        bool want[16]; // formats 0..15
    } cases[] = {
        {0, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {1, 0, 0, 1, 0, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0}},
        {1, 1, 1, 1, 1, {0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1}},
        {0, 1, 1, 0, 1, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 0, 1}},
    };
    for (const Case& c : cases)
    {
        g_GLCaps.halfFloat4 = c.halfFloat4, g_GLCaps.halfFloat12 = c.halfFloat12;
        g_GLCaps.float4 = c.float4, g_GLCaps.float12 = c.float12, g_GLCaps.integer12 = c.integer12;
        for (int f = 0; f < 16; ++f)
            EXPECT_EQ(Graphics::IsSurfaceFormatSupported(f), c.want[f]) << "format " << f;
        EXPECT_FALSE(Graphics::IsSurfaceFormatSupported(-1));
        EXPECT_FALSE(Graphics::IsSurfaceFormatSupported(17));
    }
    // Only the five fields written in the loop are put back; the rest were never touched.
    g_GLCaps.halfFloat4 = saved.halfFloat4, g_GLCaps.halfFloat12 = saved.halfFloat12;
    g_GLCaps.float4 = saved.float4, g_GLCaps.float12 = saved.float12, g_GLCaps.integer12 = saved.integer12;
}

// Returns a pointer into the map's own entry, or null when the key is absent, so it must not
// outlive the map. The temporary key is freed before returning.
const RValue* MapValue(DsMap& map, const char* key)
{
    RValue k = RValue_Undefined();
    RValue_MakeString(&k, key);
    DsMapEntry* e = map.Find(&k);
    RValue_Free(&k);
    return e ? &e->value : nullptr;
}
std::string MapText(DsMap& map, const char* key)
{
    const RValue* v = MapValue(map, key);
    // A missing key becomes readable text, so the comparison fails with a message instead of
    // dereferencing null.
    return v ? testgame::Text(*v) : "(missing)";
}

TEST_F(Device, TheGLStringsGoIntoTheInfoMap)
{
    DsMap map;
    GR_GL_AddInfo(&map);
    // A null map is accepted, and the size of 6 checked next comes from the first call alone.
    GR_GL_AddInfo(nullptr);
    EXPECT_EQ(map.Size(), 6);
    EXPECT_EQ(MapText(map, "GL_VERSION"), (const char*)glGetString(GL_VERSION));
    EXPECT_EQ(MapText(map, "GL_RENDERER"), (const char*)glGetString(GL_RENDERER));
    EXPECT_EQ(MapText(map, "GL_SHADING_LANGUAGE_VERSION"), (const char*)glGetString(GL_SHADING_LANGUAGE_VERSION));
    EXPECT_EQ(MapText(map, "GL_EXTENSIONS"), (const char*)glGetString(GL_EXTENSIONS));
    const RValue* size = MapValue(map, "GL_MAX_TEXTURE_SIZE");
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(RValue_ToReal(size), (double)g_GLCaps.maxTextureSize);
    // No desktop mouse and no dialog preparation on this platform.
    GR_SetDisplayMouse(40, 50);
    EXPECT_EQ(GR_GetDisplayMouseX(), 0);
    EXPECT_EQ(GR_GetDisplayMouseY(), 0);
    const char* text = "a message";
    // On const char pointers EXPECT_EQ compares addresses, so this expects the very same pointer
    // back, not an equal copy.
    EXPECT_EQ(GR_PrepareForDialog(text), text);
}
} // namespace
