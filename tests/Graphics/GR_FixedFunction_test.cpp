// All 28 fixed-function programs: each is built on first use, selected by the fog, alpha
// test, lighting and light-count state, and draws the colour it should
// (computed here from the lighting and fog rules), plus vertex formats drawn
// through the batcher and a vertex buffer object.
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_FixedFunction.h"
#include "Files/Graphics/GR_Lights.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/ShaderManager.h"
#include "Files/Graphics/VertexFormat.h"
#include "Graphics/GraphicsTestSupport.h"
#include "Platform/PlatformTestSupport.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using GraphicsTest::Device;

uint32_t FloatBits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

// A quad over the whole frame as two triangles, in the layout's vertex size.
void WriteQuad(uint8_t* out, int size, uint32_t colour, int colourAt, int normalAt, int uvAt)
{
    const float corners[6][2] = {{0, 0}, {16, 0}, {0, 8}, {16, 0}, {16, 8}, {0, 8}};
    for (int i = 0; i < 6; ++i)
    {
        uint8_t* v = out + i * size;
        float xyz[3] = {corners[i][0], corners[i][1], 0};
        memcpy(v, xyz, 12);
        if (normalAt >= 0)
        {
            float n[3] = {0, 0, -1};
            memcpy(v + normalAt, n, 12);
        }
        memcpy(v + colourAt, &colour, 4);
        if (uvAt >= 0)
        {
            float uv[2] = {0.5f, 0.5f};
            memcpy(v + uvAt, uv, 8);
        }
    }
}

void DrawQuad(int layout, uint32_t colour)
{
    auto* v = (uint8_t*)GR_Batch_Alloc(4, Graphics::WhiteCTexture(), layout, 6);
    ASSERT_NE(v, nullptr);
    if (layout == 16) WriteQuad(v, 16, colour, 12, -1, -1);
    if (layout == 24) WriteQuad(v, 24, colour, 12, -1, 16);
    if (layout == 36) WriteQuad(v, 36, colour, 24, 12, 28);
    GR_Batch_Flush();
}

bool Near(uint32_t got, uint32_t want, int tolerance)
{
    for (int s = 0; s < 32; s += 8)
        if (std::abs((int)((got >> s) & 0xFF) - (int)((want >> s) & 0xFF)) > tolerance) return false;
    return true;
}

class FixedFunction : public Device
{
  protected:
    void SetUp() override
    {
        Device::SetUp();
        if (IsSkipped()) return;
        GR_ResetLights();
    }
    void TearDown() override
    {
        g_States.SetDefaults();
        GR_Batch_Flush();
        GR_ResetLights();
        Device::TearDown();
    }
    void SetVariant(int v)
    {
        g_States.SetRenderState(RS_FogEnable, v & 1);
        g_States.SetRenderState(RS_FogColor, 0x0000FF); // red
        g_States.SetRenderState(RS_FogStart, FloatBits(0.0f));
        g_States.SetRenderState(RS_FogEnd, FloatBits(1.0f)); // every pixel is far past the end
        g_States.SetRenderState(RS_AlphaTestEnable, (v >> 1) & 1);
        g_States.SetRenderState(RS_AlphaRef, 128);
    }
};

// A device starts without compiling any of them; each is built when a batch
// first selects it, and only that one.
TEST_F(FixedFunction, ProgramsAreBuiltWhenFirstSelected)
{
    GR_D3D_ReleaseGL();
    GR_D3D_Init(nullptr, W, H, 0);
    ASSERT_TRUE(g_GR_DeviceReady);
    for (int n = 0; n < GR_FF_PROGRAM_COUNT; ++n)
        EXPECT_EQ(GR_FF_ProgramIndex(n), -1) << "program " << n;
    EXPECT_EQ(ShaderManager_ProgramCount(), 0);
    DrawQuad(16, 0xFF00FF00);
    EXPECT_EQ(GR_FF_LastSelected(), 8);
    EXPECT_GE(GR_FF_ProgramIndex(8), 0);
    EXPECT_EQ(ShaderManager_ProgramCount(), 1);
    EXPECT_EQ(Pixel(Frame(), 5, 3), 0xFF00FF00u);
    DrawQuad(16, 0xFF0000FF);
    EXPECT_EQ(ShaderManager_ProgramCount(), 1) << "built once";
    EXPECT_EQ(Pixel(Frame(), 5, 3), 0xFF0000FFu);
}

TEST_F(FixedFunction, EveryProgramIsBuiltSelectedAndDrawsItsColour)
{

    const uint32_t vertex = 0xFF20A060;      // alpha 255 passes the alpha test at 128
    const int lightCounts[4] = {1, 2, 3, 5}; // the smallest count for each light limit
    for (int n = 0; n < GR_FF_PROGRAM_COUNT; ++n)
    {
        int v = n & 3;
        SetVariant(v);
        int layout = n < 4 ? 24 : n < 8 ? 36 : n < 12 ? 16 : 36;
        bool lit = n >= 12;
        g_States.SetLighting(lit ? 1 : 0);
        GR_ResetLights();
        int k = lit ? lightCounts[(n - 12) / 4] : 0;
        // k directional lights of (40, 0, 0) facing the quad, ambient (0, 60, 0).
        for (int i = 0; i < k; ++i)
        {
            GR_SetLightDirectional(i, GR_MakeColour(40, 0, 0), 0, 0, 1);
            GR_EnableLight(i, true);
        }
        GR_SetAmbientColour(GR_MakeColour(0, 60, 0));
        GR_ClearScreen(0xFF000000);
        DrawQuad(layout, vertex);
        EXPECT_EQ(GR_FF_LastSelected(), n);
        EXPECT_GE(GR_FF_ProgramIndex(n), 0) << "program " << n;
        uint32_t want = vertex;
        if (lit)
        {
            // (sum of lights) x vertex colour + ambient, clamped; alpha from the vertex.
            int red = (int)std::lround(std::fmin(1.0, k * 40 / 255.0 * (0x60 / 255.0)) * 255);
            int green = (int)std::lround(std::fmin(1.0, 60 / 255.0) * 255);
            want = 0xFF000000u | (uint32_t)green << 8 | (uint32_t)red;
        }
        if (v & 1) want = 0xFF0000FFu; // fully fogged to red
        EXPECT_TRUE(Near(Pixel(Frame(), 5, 3), want, 2))
            << "program " << n << std::hex << ": got " << Pixel(Frame(), 5, 3) << " want " << want;
    }
}

TEST_F(FixedFunction, AlphaTestDiscardsAndPointLightsLightWithinRange)
{
    SetVariant(2);
    GR_ClearScreen(0xFF000000);
    DrawQuad(16, 0x7F00FF00); // alpha 127 <= 128: discarded
    EXPECT_EQ(Pixel(Frame(), 5, 3), 0xFF000000u);
    DrawQuad(16, 0x8100FF00); // drawn (blended at alpha 0x81)
    EXPECT_EQ(Pixel(Frame(), 5, 3) & 0x00FFFFFF, 0x00008100u);

    SetVariant(0);
    g_States.SetLighting(1);
    GR_SetLightPoint(0, GR_MakeColour(0, 0, 200), 8, 4, -100, 1000);
    GR_EnableLight(0, true);
    GR_ClearScreen(0xFF000000);
    DrawQuad(36, 0xFFFFFFFF);
    EXPECT_EQ(GR_FF_LastSelected(), 12);
    EXPECT_TRUE(Near(Pixel(Frame(), 8, 4), 0xFFC80000u, 2)) << std::hex << Pixel(Frame(), 8, 4);
    // Out of range: attenuation 0.
    GR_SetLightPoint(0, GR_MakeColour(0, 0, 200), 8, 4, -100, 50);
    GR_ClearScreen(0xFF000000);
    DrawQuad(36, 0xFFFFFFFF);
    EXPECT_EQ(Pixel(Frame(), 8, 4), 0xFF000000u);
}

TEST_F(FixedFunction, ProgramsForTwoLightsGetOneRealAndOneFillerDirectionalEntry)
{
    g_States.SetLighting(1);
    GR_SetLightPoint(0, 0xFFFFFF, 0, 0, 0, 10);
    GR_SetLightPoint(1, 0xFFFFFF, 0, 0, 0, 10);
    GR_SetLightDirectional(2, GR_MakeColour(255, 0, 0), 0, 0, 1);
    for (int i = 0; i < 3; ++i)
        GR_EnableLight(i, true);
    DrawQuad(36, 0xFFFFFFFF);
    EXPECT_EQ(GR_FF_LastSelected(), 16); // 12 + 4 x L, L = 1 for k = 2
    ShaderProgram* p = ShaderManager_GetProgram(GR_FF_ProgramIndex(16));
    ASSERT_NE(p, nullptr);
    float dir[2][4] = {}, col[2][4] = {};
    glGetUniformfv(p->program, p->lightDirDirection, dir[0]);
    glGetUniformfv(p->program, p->lightDirDirection + 1, dir[1]);
    glGetUniformfv(p->program, p->lightDirColour, col[0]);
    glGetUniformfv(p->program, p->lightDirColour + 1, col[1]);
    EXPECT_EQ(dir[0][2], 1.0f);
    EXPECT_EQ(dir[0][3], 1000000.0f);
    EXPECT_EQ(col[0][0], 1.0f);
    const float filler[4] = {0, 1, 0, 1};
    EXPECT_EQ(memcmp(dir[1], filler, sizeof filler), 0);
    EXPECT_EQ(col[1][0] + col[1][1] + col[1][2] + col[1][3], 0.0f);
}

// ---- vertex formats ----------------------------------------------------------

int32_t MakeFormat(std::initializer_list<std::pair<int, int>> elements)
{
    EXPECT_TRUE(VertexFormat_Begin());
    for (auto [type, usage] : elements)
        VertexFormat_AddCustom(type, usage);
    return VertexFormat_End();
}

TEST(VertexFormatTest, ElementsOffsetsIdsAndBuilderErrors)
{
    int32_t id = MakeFormat({{3, 1}, {5, 2}, {2, 4}});
    const VertexFormat* f = VertexFormat_Find(id);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->vertexSize, 24);
    const int offsets[3] = {0, 12, 16}, sizes[3] = {12, 4, 8};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(f->elements[i].offset, offsets[i]);
        EXPECT_EQ(VertexFormat_GetTypeSize(f->elements[i].type), sizes[i]);
        EXPECT_EQ(f->elements[i].bit, 1 << i);
    }
    EXPECT_EQ(f->attributes[1].glType, (uint32_t)GL_UNSIGNED_BYTE);
    EXPECT_TRUE(f->attributes[1].normalised);
    EXPECT_EQ(VertexFormat_GetTypeSize(7), 0);
    EXPECT_EQ(VertexFormat_GetWordSize(6), 4);
    EXPECT_EQ(VertexFormat_GetWordSize(0), 0);

    // Two colours get usage indices 0 and 1; custom usage 5 becomes 4.
    int32_t two = MakeFormat({{2, 1}, {5, 2}, {5, 2}, {2, 5}});
    const VertexFormat* g = VertexFormat_Find(two);
    EXPECT_EQ(two, id + 1);
    EXPECT_EQ(g->attributes[1].usageIndex, 0);
    EXPECT_EQ(g->attributes[2].usageIndex, 1);
    EXPECT_EQ(g->elements[3].usage, 4);
    EXPECT_FALSE(VertexFormat_Equal(f, g));

    // Ids are never reused, also after a delete; the cache forgets a deleted format.
    VertexFormat_Delete(two);
    EXPECT_EQ(VertexFormat_Find(two), nullptr);
    int32_t three = MakeFormat({{2, 1}});
    EXPECT_EQ(three, id + 2);
    EXPECT_EQ(VertexFormat_LayoutSize(three), 8);
    EXPECT_EQ(VertexFormat_LayoutSize(0x1000000 | 999), 0);

    // Begin twice, end without begin, and the element limit.
    EXPECT_TRUE(VertexFormat_Begin());
    EXPECT_FALSE(VertexFormat_Begin());
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(VertexFormat_Add(3, 3), 0);
    EXPECT_EQ(VertexFormat_Add(3, 3), -2);
    EXPECT_GE(VertexFormat_End(), 0);
    EXPECT_EQ(VertexFormat_End(), -1);
    EXPECT_EQ(VertexFormat_Add(2, 1), -1);
    EXPECT_FALSE(VertexFormat_AddCustom(2, 1));
}

TEST_F(FixedFunction, FormatsDrawThroughTheBatchAndBufferObjects)
{
    // position_3d, colour: the position + colour program.
    int32_t id = MakeFormat({{3, 1}, {5, 2}});
    GR_ClearScreen(0xFF000000);
    auto* v = (uint8_t*)GR_Batch_Alloc(4, Graphics::WhiteCTexture(), id, 6);
    ASSERT_NE(v, nullptr);
    WriteQuad(v, 16, 0xFF3366CC, 12, -1, -1);
    GR_Batch_Flush();
    EXPECT_EQ(GR_FF_LastSelected(), 8);
    EXPECT_EQ(Pixel(Frame(), 3, 3), 0xFF3366CCu);

    // Only a position: no fixed-function program, nothing drawn.
    int32_t positionOnly = MakeFormat({{3, 1}});
    GR_ClearScreen(0xFF000000);
    auto* p = (uint8_t*)GR_Batch_Alloc(4, Graphics::WhiteCTexture(), positionOnly, 3);
    ASSERT_NE(p, nullptr);
    uint64_t calls = GR_Batch_DrawCallCount();
    GR_Batch_Flush();
    EXPECT_EQ(GR_Batch_DrawCallCount(), calls);
    EXPECT_EQ(Pixel(Frame(), 3, 3), 0xFF000000u);

    // A frozen buffer: the same quad from a buffer object, starting one quad in.
    std::vector<uint8_t> bytes(16 * 12);
    WriteQuad(bytes.data(), 16, 0xFF00FF00, 12, -1, -1);
    WriteQuad(bytes.data() + 16 * 6, 16, 0xFFFF0000, 12, -1, -1);
    VertexBuffer vb;
    ASSERT_TRUE(vb.Setup(id, 4, 0));
    vb.Upload(bytes.data(), (int32_t)bytes.size());
    EXPECT_TRUE(vb.HasGLBuffer());
    GR_ClearScreen(0xFF000000);
    GR_DrawVertexBuffer(4, 6, 16 * 6, id, Graphics::WhiteCTexture(), &vb);
    EXPECT_EQ(Pixel(Frame(), 3, 3), 0xFFFF0000u);
    vb.DeleteGLBuffer();
    EXPECT_FALSE(vb.HasGLBuffer());

    PlatformTest::ConsoleCapture console;
    VertexBuffer bad;
    bad.Setup(0x1000000 | 4321, 4, 0);
    EXPECT_EQ(bad.m_vertexSize, 1);
    EXPECT_TRUE(console.Contains("Invalid vertex format: 0x10010e1\n"));
    bad.DeleteGLBuffer();
}
} // namespace
