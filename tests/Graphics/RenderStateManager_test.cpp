// The render-state manager: the dirty-bit rule, the state stack and its messages,
// and states reaching OpenGL ES only when the batch is flushed.
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Graphics/ShaderManager.h"
#include "Graphics/GraphicsTestSupport.h"
#include "Platform/PlatformTestSupport.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Works on the manager alone, with no GL context: setters change the held values and the dirty
// masks, and a value that returns to what counts as already sent loses its dirty bit.
TEST(RenderStateManager, DefaultsAndTheDirtyRule)
{
    RenderStateManager m;
    m.SetDefaults();
    EXPECT_EQ(m.GetRenderState(RS_SrcBlend), 5u);
    EXPECT_EQ(m.GetRenderState(RS_StencilMask), 0xFFFFFFFFu);
    // RS_Count, stage 8 and sampler state 10 are each one past the end, and reads there give 0.
    EXPECT_EQ(m.GetRenderState(RS_Count), 0u);
    EXPECT_EQ(m.GetSamplerState(3, SS_MaxAniso), 16u);
    EXPECT_EQ(m.GetSamplerState(8, 0), 0u);
    EXPECT_EQ(m.GetSamplerState(0, 10), 0u);
    EXPECT_TRUE(m.GetTexFilter());
    // Clearing the masks by hand stands in for a flush: the defaults now count as sent, and the
    // masks below show just the changes made here.
    m.m_dirtyRender = m.m_dirtySampler[0] = m.m_dirtySampler[1] = m.m_anyDirty = 0;

    // Off and on again before the flush: nothing to send.
    m.SetRenderState(RS_AlphaBlendEnable, 0);
    EXPECT_EQ(m.m_dirtyRender, 1ull << RS_AlphaBlendEnable);
    EXPECT_NE(m.m_anyDirty, 0u);
    m.SetRenderState(RS_AlphaBlendEnable, 1);
    EXPECT_EQ(m.m_dirtyRender, 0u);
    EXPECT_EQ(m.m_anyDirty, 0u);
    m.SetRenderState(RS_Count, 7); // ignored
    m.SetRenderState(-1, 7);
    EXPECT_EQ(m.m_anyDirty, 0u);

    // A sampler set back clears only its own bit, in either word.
    m.SetSamplerState(0, SS_MagFilter, 0); // bit 0, word 0
    // A sampler bit is stage times ten plus state: 6 * 10 + 9 = 69 is bit 5 of the second word,
    // and stage 7 gives 79, bit 15.
    m.SetSamplerState(6, SS_MipEnable, 0); // bit 69, word 1
    m.SetSamplerState(7, SS_MipEnable, 0); // bit 79, word 1
    m.SetSamplerState(0, SS_MagFilter, 1);
    EXPECT_EQ(m.m_dirtySampler[0], 0u);
    EXPECT_EQ(m.m_dirtySampler[1], (1ull << 5) | (1ull << 15));
    // 2 is the value it started with, so bit 5 goes. Bit 15 remains, and m_anyDirty must stay set
    // while one bit is left.
    m.SetSamplerState(6, SS_MipEnable, 2);
    EXPECT_EQ(m.m_dirtySampler[1], 1ull << 15);
    EXPECT_NE(m.m_anyDirty, 0u);

    // A blend mode sets the colour and alpha factors together. An unknown mode such as 99 goes to
    // factors 5 and 6 instead of keeping those of mode 3.
    m.SetBlendMode(3);
    EXPECT_EQ(m.GetRenderState(RS_SrcBlend), 1u);
    EXPECT_EQ(m.GetRenderState(RS_DestBlendAlpha), 4u);
    m.SetBlendMode(99);
    EXPECT_EQ(m.GetRenderState(RS_SrcBlendAlpha), 5u);
    EXPECT_EQ(m.GetRenderState(RS_DestBlend), 6u);
}

TEST(RenderStateManager, StackMessagesAndRestore)
{
    PlatformTest::ConsoleCapture console;
    RenderStateManager m;
    m.SetDefaults();
    // The live value is 5, so 0 shows that an empty stack does not fall back to the current state.
    EXPECT_EQ(m.PeekPrevState(RS_SrcBlend), 0u);
    EXPECT_TRUE(
        console.Contains("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n"));

    // Entry 0 is the one that holds 1; the thirty saves in the loop store 0, so the value tells
    // which entry a restore has read.
    m.SetRenderState(RS_ZEnable, 1);
    m.SaveStates();
    m.SetRenderState(RS_ZEnable, 0);
    EXPECT_EQ(m.PeekPrevState(RS_ZEnable), 1u);
    for (int i = 1; i < 31; ++i)
        m.SaveStates();
    EXPECT_EQ(m.m_depth, 31);
    EXPECT_FALSE(console.Contains("GPU state stack has run out of space"));
    // The 32nd save is refused: it prints the message and the depth stays at 31.
    m.SaveStates();
    EXPECT_EQ(m.m_depth, 31);
    EXPECT_TRUE(console.Contains("GPU state stack has run out of space\n"));

    for (int i = 0; i < 31; ++i)
        m.RestoreStates(false);
    EXPECT_EQ(m.m_depth, 0);
    EXPECT_EQ(m.GetRenderState(RS_ZEnable), 1u);
    EXPECT_FALSE(console.Contains("Attempting to drop below bottom"));
    // Set to 0 so that the 1 after the extra restore must have come from the stack.
    m.SetRenderState(RS_ZEnable, 0);
    m.RestoreStates(false); // entry 0 once more
    EXPECT_TRUE(console.Contains("Attempting to drop below bottom of GPU state stack\n"));
    EXPECT_EQ(m.GetRenderState(RS_ZEnable), 1u);
}

TEST(RenderStateManager, AFreedTextureIsForgottenInSavedEntries)
{
    RenderStateManager m;
    m.SetDefaults();
    CTexture* t = reinterpret_cast<CTexture*>(&m); // an address the manager only compares
    m.SetStageTexture(2, t);
    m.SetStageTexture(8, t); // ignored
    m.SaveStates();
    m.ForgetTexture(t);
    EXPECT_EQ(m.m_stageTextures[2], nullptr);
    // Fills the live slot again, so the null after the restore must come from the saved entry,
    // which ForgetTexture has to clear as well.
    m.SetStageTexture(2, t);
    m.RestoreStates(false);
    EXPECT_EQ(m.m_stageTextures[2], nullptr);
}

using StatesOnDevice = GraphicsTest::Device;

TEST_F(StatesOnDevice, StatesReachGLOnlyAtFlush)
{
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    g_States.SetRenderState(RS_AlphaBlendEnable, 0);
    // 5 is bit 0 for red plus bit 2 for blue, so the flush leaves green and alpha switched off.
    g_States.SetRenderState(RS_ColorWriteEnable, 5);
    g_States.SetRenderState(RS_StencilFunc, 3);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[1]);
    GR_Batch_Flush();
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && !mask[1] && mask[2] && !mask[3]);
    GLint func = 0;
    glGetIntegerv(GL_STENCIL_FUNC, &func);
    EXPECT_EQ(func, GL_EQUAL);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(StatesOnDevice, MinBlendWithoutTheExtensionFallsBackToAdd)
{
    PlatformTest::ConsoleCapture console;
    uint8_t had = g_GLCaps.minMaxBlending;
    // Hides the extension so that the fallback runs even on a context that has it. The flag must
    // stay 0 through the flush, where the equation is sent.
    g_GLCaps.minMaxBlending = 0;
    g_States.SetRenderState(RS_BlendOp, 3);
    GR_Batch_Flush();
    g_GLCaps.minMaxBlending = had;
    EXPECT_TRUE(
        console.Contains("Trying to set blend equation MIN but GL_EXT_blend_minmax is not supported!\n"));
    GLint eq = 0;
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &eq);
    EXPECT_EQ(eq, GL_FUNC_ADD);
    // This half runs with the flag put back and expects GL_MAX_EXT, so it needs a context that has
    // the extension.
    g_States.SetRenderState(RS_BlendOpAlpha, 4);
    GR_Batch_Flush();
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &eq);
    EXPECT_EQ(eq, GL_MAX_EXT);
}

TEST_F(StatesOnDevice, CullModeKeepsTheSameFacesOnScreenAndSurface)
{
    GLint screen = 0, surface = 0;
    g_States.SetRenderState(RS_CullMode, 1);
    GR_Batch_Flush();
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    glGetIntegerv(GL_FRONT_FACE, &screen);
    // The flag is a plain global and setting it marks no state dirty, so the states are applied
    // directly instead of by a flush. RS_CullMode stays 1; the front-face winding is what turns
    // round.
    g_GR_TargetFlag = -1;
    g_States.ApplyAllStates();
    glGetIntegerv(GL_FRONT_FACE, &surface);
    EXPECT_EQ(screen, GL_CCW);
    EXPECT_EQ(surface, GL_CW);
    g_States.SetRenderState(RS_CullMode, 0);
    GR_Batch_Flush();
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
}
TEST_F(StatesOnDevice, AClearLeavesAFullGameStackAsItWas)
{
    PlatformTest::ConsoleCapture console;
    g_GR_PrimitiveOffsetX = g_GR_PrimitiveOffsetY = 1.0f;
    // Leaves no free entry, so a clear that pushed its own states would run into the overflow
    // message.
    for (int i = 0; i < 31; ++i)
        g_States.SaveStates();
    ASSERT_EQ(g_States.m_depth, 31);
    // Red only, set after the last push: the clear must give exactly this back.
    g_States.SetRenderState(RS_ColorWriteEnable, 1);
    GR_ClearScreen(0xFF000000);
    EXPECT_EQ(g_States.m_depth, 31);
    EXPECT_FALSE(console.Contains("GPU state stack has run out of space"));
    // The saved entries hold 15; reading 15 here would mean that the clear had popped one of them.
    EXPECT_EQ(g_States.GetRenderState(RS_ColorWriteEnable), 1u);
    GR_SetDrawColour(0xFFFFFF);
    GR_SetDrawAlpha(1.0);
    GR_DrawRectangle(false, 0, 0, W - 1, H - 1);
    GR_Batch_Flush();
    // White drawn through a red-only mask changes red alone; full alpha and zero green and blue
    // are what the clear left. Red is the low byte of a pixel and alpha the high one.
    EXPECT_EQ(Pixel(Frame(), 3, 3), 0xFF0000FFu);
    for (int i = 0; i < 31; ++i)
        g_States.RestoreStates(false);
    EXPECT_EQ(g_States.GetRenderState(RS_ColorWriteEnable), 15u);
    GR_Batch_Flush();
}

// Textures of one colour, or of a row of colours (1 texel high).
CTexture* Texels(std::vector<uint32_t> row)
{
    // Four bytes per texel give the row pitch. The tests release the texture with FreeTexture when
    // they are done.
    return Graphics::CreateTextureFromPixels(row.data(), (int32_t)(row.size() * 4), (int32_t)row.size(), 1);
}

// The 2D binding belongs to the active texture unit, so the unit is selected before the query.
// Unit 0 is active afterwards, whichever was before.
GLint BoundOn(int stage)
{
    GLint name = 0;
    glActiveTexture(GL_TEXTURE0 + stage);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    glActiveTexture(GL_TEXTURE0);
    return name;
}

TEST_F(StatesOnDevice, StageTexturesComeBackWithTheStateStackAndGoWithTheReset)
{
    CTexture* red = Texels({0xFF0000FFu});
    CTexture* green = Texels({0xFF00FF00u});
    ASSERT_TRUE(red && green);
    // A game shader that samples a second stage (the base texture keeps stage 0).
    const char* vs = "attribute vec4 in_Position;\nvoid main(){ gl_Position = vec4(in_Position.xyz, 1.0); }\n";
    const char* fs = "precision mediump float;\nuniform sampler2D lf_BaseTexture;\nuniform sampler2D u_second;\n"
                     "void main(){ gl_FragColor = texture2D(u_second, vec2(0.5)) * "
                     "texture2D(lf_BaseTexture, vec2(0.5)); }\n";
    int32_t index = ShaderManager_CreateProgram(vs, fs, nullptr, nullptr, 0, nullptr);
    ASSERT_GE(index, 0);
    ShaderProgram* p = ShaderManager_GetProgram(index);
    int second = -1;
    for (int i = 0; i < p->samplerCount; ++i)
        if (std::string(p->samplers[i].name) == "u_second") second = p->samplers[i].stage;
    ASSERT_EQ(second, 1);

    Graphics::SetTexture(1, red);
    EXPECT_EQ(g_States.m_stageTextures[1], red);
    g_States.SaveStates();
    Graphics::SetTexture(1, green);
    // With true the restored states go to GL at once: the binding is checked below with no flush
    // in between.
    g_States.RestoreStates(true);
    EXPECT_EQ(g_States.m_stageTextures[1], red);
    EXPECT_EQ(BoundOn(1), (GLint)red->m_glName);
    ShaderManager_SetPendingProgram(index);
    // This shader takes positions as clip coordinates, so no offset may shift them. The triangle
    // (-1, -1), (3, -1), (-1, 3) covers the whole clip square.
    g_GR_PrimitiveOffsetX = g_GR_PrimitiveOffsetY = 0.0f;
    GR_SetDrawColour(0xFFFFFF);
    GR_DrawTriangle(false, -1, -1, 3, -1, -1, 3);
    GR_Batch_Flush();
    // The second stage is multiplied by a white base texture, so red comes through unchanged;
    // green would mean the restored binding was not used.
    EXPECT_EQ(Pixel(Frame(), 5, 5), 0xFF0000FFu);
    ShaderManager_SetPendingProgram(-1);
    GR_Batch_Flush();

    // The reset unbinds the batch stage and makes 0 the batch stage again.
    Graphics::SetTexture(0, green);
    g_GR_BatchTextureStage = 2;
    GR_ResetRenderStates();
    EXPECT_EQ(g_GR_BatchTextureStage, 0);
    EXPECT_EQ(g_States.m_stageTextures[0], nullptr);
    // A stage that is empty in the manager has the white texture bound in GL, not name 0.
    EXPECT_EQ(BoundOn(0), (GLint)Graphics::WhiteTexture());
    // Stage 1 was last given red by the restore, so the slot is emptied before that texture is
    // freed.
    Graphics::SetTexture(1, nullptr);
    Graphics::FreeTexture(red);
    Graphics::FreeTexture(green);
}

TEST_F(StatesOnDevice, SamplerStatesReachTheTexturesTheyDrawWith)
{
    // Black then white, stretched over the frame with u running 0..2.
    CTexture* t = Texels({0xFF000000u, 0xFFFFFFFFu});
    ASSERT_TRUE(t);
    // Draws two triangles over the frame and flushes, which is when the sampler states set by the
    // caller reach GL.
    auto draw = [t]() -> std::vector<uint8_t>
    {
        struct V
        {
            float x, y, z;
            uint32_t c;
            float u, v;
        };
        const V quad[6] = {{0, 0, 0, ~0u, 0, 0},  {W, 0, 0, ~0u, 2, 0}, {W, H, 0, ~0u, 2, 1},
                           {W, H, 0, ~0u, 2, 1},  {0, H, 0, ~0u, 0, 1}, {0, 0, 0, ~0u, 0, 0}};
        // 24 is the size of V, 12 + 4 + 8 bytes, and has to follow any change to the struct.
        V* v = (V*)GR_Batch_Alloc(4, t, 24, 6);
        if (!v) return {};
        memcpy(v, quad, sizeof quad);
        GR_Batch_Flush();
        return Frame();
    };
    // The u values fit a frame 16 pixels wide: at pixel x, u is (x + 0.5) / 8, so x 9 gives 1.19.
    // Black covers u from 0 to 0.5 and white 0.5 to 1.
    struct Case
    {
        uint32_t filter, address;
        int x;
        uint32_t want;
    } cases[] = {
        {0, 1, 3, 0xFF000000u},  // point, clamp: u 0.44 is the black texel
        {0, 1, 12, 0xFFFFFFFFu}, // beyond 1 the edge texel
        {0, 0, 9, 0xFF000000u},  // repeat: u 1.19 wraps to the black texel
        {0, 0, 13, 0xFFFFFFFFu}, // u 1.69: the white one
    };
    for (const Case& c : cases)
    {
        g_States.SetSamplerState(0, SS_MagFilter, c.filter);
        g_States.SetSamplerState(0, SS_MinFilter, c.filter);
        g_States.SetSamplerState(0, SS_AddressU, c.address);
        EXPECT_EQ(Pixel(draw(), c.x, 4), c.want) << "filter " << c.filter << " address " << c.address << " x " << c.x;
    }
    // Linear: between the two texels the colours mix.
    g_States.SetSamplerState(0, SS_MagFilter, 1);
    g_States.SetSamplerState(0, SS_AddressU, 1);
    // At x 4, u is 4.5 / 8 = 0.56. The texel centres lie at 0.25 and 0.75, so white has a share of
    // about 0.62, near 159 of 255. The texture is enlarged, so the magnification filter decides.
    uint32_t mixed = Pixel(draw(), 4, 4) & 0xFF;
    EXPECT_GT(mixed, 0x10u);
    EXPECT_LT(mixed, 0xF0u);
    // The loop left minification on point filtering; magnification and address are already at 1.
    g_States.SetSamplerState(0, SS_MinFilter, 1);
    Graphics::FreeTexture(t);
    GR_Batch_Flush();
}
} // namespace
