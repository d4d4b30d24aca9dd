// The program table: the derivatives line in front of (or after the #version
// line of) fragment shaders, stage and failure reporting, sampler stages,
// uniform shapes, attribute usages and the lazy program switch.
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/ShaderManager.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Graphics/GraphicsTestSupport.h"
#include "Host/Host_GLContext.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformTestSupport.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <string>

namespace
{
using GraphicsTest::Device;

// Copies the prepared text so that the buffer can be freed here; a null result reads as an empty
// text.
std::string Prepared(const char* text)
{
    char* p = ShaderManager_PrepareFragmentSource(text);
    std::string out = p ? p : "";
    MemMgr_Free(p);
    return out;
}

TEST(ShaderSourceTest, DerivativesLineGoesFirstOrRightAfterVersion)
{
    // The flag is global, so the test sets it both ways and puts the old value back at the end.
    uint8_t saved = g_GLCaps.standardDerivatives;
    g_GLCaps.standardDerivatives = 1;
    // GLSL allows nothing but white space and comments ahead of #version, and wants #extension
    // before other code, so the line goes right after the version line. Leading blanks and a CRLF
    // ending are kept. A version line without a newline is given one, or the directive would run
    // on from it.
    struct Case
    {
        const char *in, *out;
    } cases[] = {
        {"void main(){}\n", "#extension GL_OES_standard_derivatives : enable\nvoid main(){}\n"},
        {"#version 300 es\nvoid main(){}\n",
         "#version 300 es\n#extension GL_OES_standard_derivatives : enable\nvoid main(){}\n"},
        {"\n  #version 100\r\nx\n",
         "\n  #version 100\r\n#extension GL_OES_standard_derivatives : enable\nx\n"},
        {"#version 100", "#version 100\n#extension GL_OES_standard_derivatives : enable\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Prepared(c.in), c.out) << c.in;
    g_GLCaps.standardDerivatives = 0;
    EXPECT_EQ(Prepared("void main(){}\n"), "void main(){}\n");
    g_GLCaps.standardDerivatives = saved;
}

class Shaders : public Device
{
  protected:
    // The return to no game program takes effect at a flush, so the flush has to come while the
    // device is still up.
    void TearDown() override
    {
        ShaderManager_SetPendingProgram(-1);
        GR_Batch_Flush();
        Device::TearDown();
    }
};

// Passes positions through as clip coordinates and hands the colour on in v_c, which a fragment
// shader may leave unread.
const char* kVS = "attribute vec4 in_Position;\nattribute vec4 in_Colour;\nvarying vec4 v_c;\n"
                  "void main(){ v_c = in_Colour; gl_Position = vec4(in_Position.xyz, 1.0); }\n";

TEST_F(Shaders, VersionedAndPlainFragmentShadersBuildWithTheDerivativesLine)
{
    ASSERT_TRUE(g_GLCaps.standardDerivatives) << "the context reports GL_OES_standard_derivatives";
    // GLSL ES 1.00 has dFdx only with the extension enabled, and this text does not enable it, so
    // the build depends on the added line.
    const char* plainFS = "precision mediump float;\nvarying vec4 v_c;\n"
                          "void main(){ gl_FragColor = v_c + vec4(dFdx(v_c.x)); }\n";
    char* error = nullptr;
    // 7 is neither possible result, so a 0 afterwards was written by the call.
    int32_t fragmentFailed = 7;
    int32_t plain = ShaderManager_CreateProgram(kVS, plainFS, &error, &fragmentFailed, 0, nullptr);
    EXPECT_GE(plain, 0) << (error ? error : "");
    EXPECT_EQ(fragmentFailed, 0);
    MemMgr_Free(error);
    // The plain shader has been checked by now; the skip leaves out the ES 3.00 pair alone.
    if (HostGL_ContextMajor() < 3) GTEST_SKIP() << "an ES 2 context has no GLSL ES 3.00";
    // Both stages are ES 3.00 because linked shaders must agree on the version. An extension line
    // put ahead of #version would break the fragment shader.
    const char* vs300 = "#version 300 es\nin vec4 in_Position;\nvoid main(){ gl_Position = in_Position; }\n";
    const char* fs300 = "#version 300 es\nprecision mediump float;\nout vec4 colour;\n"
                        "void main(){ colour = vec4(dFdx(gl_FragCoord.x)); }\n";
    // The old text was freed above, so the pointer must not be printed or freed a second time.
    error = nullptr;
    int32_t v300 = ShaderManager_CreateProgram(vs300, fs300, &error, &fragmentFailed, 0, nullptr);
    EXPECT_GE(v300, 0) << (error ? error : "");
    MemMgr_Free(error);
}

TEST_F(Shaders, FailuresNameTheirStageAndEmptyTextsMakeNoProgram)
{
    const char* goodFS = "precision mediump float;\nvoid main(){ gl_FragColor = vec4(1.0); }\n";
    struct Case
    {
        const char *vs, *fs;
        // 1 means that the fragment stage did not compile. A vertex failure and a link failure
        // both give 0, so the flag does not tell those two apart.
        int32_t fragmentFailed;
        // Null for the link failure, where the test asks for no compile message.
        const char* console;
    } cases[] = {
        {"void main(){ gl_Position = nope; }\n", goodFS, 0, "Error compiling shader:\n"},
        {kVS, "void main(){ gl_FragColor = nope; }\n", 1, "Error compiling shader:\n"},
        // Links fail when a varying the fragment stage reads is never written.
        {"void main(){ gl_Position = vec4(0.0); }\n",
         "precision mediump float;\nvarying vec4 v_missing;\nuniform float u;\n"
         "void main(){ gl_FragColor = v_missing * u; }\n",
         0, nullptr},
    };
    for (const Case& c : cases)
    {
        // A new capture for each case keeps the messages of an earlier one from matching.
        PlatformTest::ConsoleCapture console;
        char* error = nullptr;
        int32_t flag = 9;
        // A failed build must leave no entry in the program table.
        int32_t before = ShaderManager_ProgramCount();
        EXPECT_EQ(ShaderManager_CreateProgram(c.vs, c.fs, &error, &flag, 0, nullptr), -1);
        EXPECT_EQ(flag, c.fragmentFailed) << c.fs;
        EXPECT_EQ(ShaderManager_ProgramCount(), before);
        EXPECT_TRUE(console.Contains("Copying error "));
        if (c.console)
        {
            EXPECT_TRUE(console.Contains(c.console));
        }
        EXPECT_NE(error, nullptr);
        // The error text belongs to the caller, who frees it with the memory manager.
        MemMgr_Free(error);
    }
    PlatformTest::ConsoleCapture console;
    // Missing text gives -1 without an error line. The null pointers show that a caller may leave
    // out the error text and the stage flag.
    EXPECT_EQ(ShaderManager_CreateProgram("", goodFS, nullptr, nullptr, 0, nullptr), -1);
    EXPECT_EQ(ShaderManager_CreateProgram(kVS, nullptr, nullptr, nullptr, 0, nullptr), -1);
    EXPECT_FALSE(console.Contains("Error"));
}

TEST_F(Shaders, SamplerStagesUniformShapesAndAttributeUsages)
{
    // Each attribute and uniform is used in the result, since the linker may drop unused ones,
    // which then have no location. Reading u_v2[2] keeps all three elements of the array active.
    const char* vs =
        "attribute vec4 in_Position;\nattribute vec4 in_Colour;\nattribute vec4 in_Colour1;\n"
        "attribute vec2 in_TextureCoord;\nattribute vec2 in_TexCoordB;\nattribute vec3 in_Normal;\n"
        "uniform mat3 u_m3;\nuniform vec2 u_v2[3];\nvarying vec4 v;\n"
        "void main(){ v = in_Colour + in_Colour1 + vec4(in_TextureCoord, in_TexCoordB) + "
        "vec4(u_m3 * in_Normal, u_v2[2].x); gl_Position = in_Position; }\n";
    const char* fs = "precision mediump float;\nvarying vec4 v;\nuniform sampler2D A;\nuniform sampler2D "
                     "lf_BaseTexture;\nuniform sampler2D B;\nuniform samplerCube C;\nuniform int u_i;\n"
                     "void main(){ gl_FragColor = v + texture2D(A, v.xy) + texture2D(lf_BaseTexture, v.xy) + "
                     "texture2D(B, v.xy) + textureCube(C, v.xyz) + vec4(float(u_i)); }\n";
    const char* names[] = {"in_Position",     "in_Colour",    "in_Colour1",
                           "in_TextureCoord", "in_TexCoordB", "in_Normal"};
    int32_t index = ShaderManager_CreateProgram(vs, fs, nullptr, nullptr, 6, names);
    ASSERT_GE(index, 0);
    ShaderProgram* p = ShaderManager_GetProgram(index);
    ASSERT_EQ(p->samplerCount, 3); // the cube sampler is in neither table
    // lf_BaseTexture reads stage 0 wherever it is; the others count from 1 in
    // active-uniform order (the table's order).
    int next = 1;
    // GL may list active uniforms in another order than the source, so the loop follows the table:
    // whichever of A and B comes first has stage 1, the other 2.
    for (int i = 0; i < p->samplerCount; ++i)
    {
        std::string n = p->samplers[i].name;
        EXPECT_EQ(p->samplers[i].stage, n == "lf_BaseTexture" ? 0 : next++) << n;
    }
    // Without lf_BaseTexture no stage is set aside, so A and B share out 0 and 1.
    const char* fs2 = "precision mediump float;\nuniform sampler2D A;\nuniform sampler2D B;\n"
                      "void main(){ gl_FragColor = texture2D(A, vec2(0.0)) + texture2D(B, vec2(0.0)); }\n";
    ShaderProgram* q =
        ShaderManager_GetProgram(ShaderManager_CreateProgram(kVS, fs2, nullptr, nullptr, 0, nullptr));
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->samplerCount, 2);
    EXPECT_EQ(q->samplers[0].stage + q->samplers[1].stage, 1); // 0 and 1
    EXPECT_NE(q->samplers[0].stage, q->samplers[1].stage);
    bool sawM3 = false, sawV2 = false, sawI = false;
    for (int i = 0; i < p->uniformCount; ++i)
    {
        std::string n = p->uniforms[i].name;
        const ShaderUniform& u = p->uniforms[i];
        // A mat3 has 3 components in 3 columns, so 9 floats. An element of u_v2 has 2 in 1 column,
        // so 2 floats, and the array length is kept apart.
        EXPECT_EQ(u.floatsPerElement, u.components * u.columns);
        if (n == "u_m3") sawM3 = u.components == 3 && u.columns == 3;
        // GL reports an array under a name such as u_v2[0], so the name is matched by its
        // beginning.
        if (n.rfind("u_v2", 0) == 0) sawV2 = u.components == 2 && u.columns == 1 && u.arraySize == 3;
        if (n == "u_i") sawI = u.components == 1;
        EXPECT_NE(u.type, (uint32_t)GL_SAMPLER_CUBE);
    }
    EXPECT_TRUE(sawM3 && sawV2 && sawI);
    ASSERT_EQ(p->attributeCount, 6);
    // In the order of names, positions are 1, colours 2, texture coordinates 4 and normals 3. The
    // index tells attributes of one usage apart: in_Colour1 and in_TexCoordB are the second of
    // theirs and get 1.
    const int32_t usage[6] = {1, 2, 2, 4, 4, 3}, usageIndex[6] = {0, 0, 1, 0, 1, 0};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(p->attributeUsages[i], usage[i]) << names[i];
        EXPECT_EQ(p->attributeUsageIndices[i], usageIndex[i]) << names[i];
        EXPECT_GE(p->attributeLocations[i], 0) << names[i];
    }
    // GL gives -1 for a name that is not active in the program, so 0 or more means that it was
    // found.
    EXPECT_GE(p->inPosition, 0);
    EXPECT_GE(p->lf_BaseTexture, 0);
}

TEST_F(Shaders, PendingProgramIsAppliedAtTheFlushAndDrawsInPlaceOfTheFixedFunction)
{
    const char* fs =
        "precision mediump float;\nvarying vec4 v_c;\nvoid main(){ gl_FragColor = vec4(0.0, 1.0, "
        "0.0, 1.0); }\n";
    int32_t index = ShaderManager_CreateProgram(kVS, fs, nullptr, nullptr, 0, nullptr);
    ASSERT_GE(index, 0);
    ShaderManager_SetPendingProgram(index);
    // Setting a program records a request; the current one changes at the flush.
    EXPECT_EQ(ShaderManager_CurrentProgram(), -1);
    GR_Batch_Flush();
    EXPECT_EQ(ShaderManager_CurrentProgram(), index);
    // The game shader ignores the matrices: clip space covers the frame.
    GR_ClearScreen(0xFF000000);
    g_GR_PrimitiveOffsetX = g_GR_PrimitiveOffsetY = 0.0f;
    // The draw colour is red and the shader writes constant green, so a red pixel would mean that
    // the fixed-function path drew the triangle.
    GR_SetDrawColour(0xFF0000FF);
    GR_DrawTriangle(false, -1, -1, 3, -1, -1, 3);
    GR_Batch_Flush();
    auto frame = Frame();
    EXPECT_EQ(Pixel(frame, 2, 2), 0xFF00FF00u);
    ShaderManager_SetPendingProgram(-1);
    GR_Batch_Flush();
    EXPECT_EQ(ShaderManager_CurrentProgram(), -1);
}
TEST_F(Shaders, APendingProgramEndsTheBatchSoLaterVerticesUseIt)
{
    const char* fs = "precision mediump float;\nvarying vec4 v_c;\nvoid main(){ gl_FragColor = vec4(0.0, 1.0, "
                     "0.0, 1.0); }\n";
    int32_t green = ShaderManager_CreateProgram(kVS, fs, nullptr, nullptr, 0, nullptr);
    ASSERT_GE(green, 0);
    // A block that holds both triangles: a first reservation would flush anyway.
    GR_Batch_Alloc(4, Graphics::WhiteCTexture(), 36, 4096);
    // The reservation served to size the block; the reset drops it so that its unwritten vertices
    // are not drawn.
    GR_Batch_Reset();
    GR_ClearScreen(0xFF000000);
    g_GR_PrimitiveOffsetX = g_GR_PrimitiveOffsetY = 0.0f;
    GR_SetDrawColour(0x0000FF);
    // Red through the fixed-function path on the left; then the same kind,
    // texture and layout after the switch: the game shader puts it in clip space
    // over the right half.
    GR_DrawTriangle(false, 0, 0, 8, 0, 0, 8);
    // The red triangle is still queued here. The switch has to end its batch, or both triangles
    // would go out in one draw with one program.
    ShaderManager_SetPendingProgram(green);
    // In a frame 16 pixels wide, clip x 0.1 falls at pixel 8.8, so the red side stays untouched.
    // At column 14 the slanted edge lies near clip y 2, beyond the frame, so the column is covered
    // over its full height.
    GR_DrawTriangle(false, 0.1f, -1, 3, -1, 0.1f, 3);
    GR_Batch_Flush();
    auto frame = Frame();
    // This pixel lies inside the first triangle, whose legs are 8 pixels long; red shows that it
    // was drawn before the switch.
    EXPECT_EQ(Pixel(frame, 1, 1), 0xFF0000FFu);
    EXPECT_EQ(Pixel(frame, 14, 2), 0xFF00FF00u);
    EXPECT_EQ(Pixel(frame, 14, 6), 0xFF00FF00u);
}
} // namespace
