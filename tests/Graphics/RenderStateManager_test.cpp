// The render-state manager: the dirty-bit rule, the state stack and its messages,
// and states reaching OpenGL ES only when the batch is flushed.
#include "Files/Graphics/RenderStateManager.h"
#include "Graphics/GraphicsTestSupport.h"
#include "Platform/PlatformTestSupport.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>

namespace
{
TEST(RenderStateManager, DefaultsAndTheDirtyRule)
{
    RenderStateManager m;
    m.SetDefaults();
    EXPECT_EQ(m.GetRenderState(RS_SrcBlend), 5u);
    EXPECT_EQ(m.GetRenderState(RS_StencilMask), 0xFFFFFFFFu);
    EXPECT_EQ(m.GetRenderState(RS_Count), 0u);
    EXPECT_EQ(m.GetSamplerState(3, SS_MaxAniso), 16u);
    EXPECT_EQ(m.GetSamplerState(8, 0), 0u);
    EXPECT_EQ(m.GetSamplerState(0, 10), 0u);
    EXPECT_TRUE(m.GetTexFilter());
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
    m.SetSamplerState(6, SS_MipEnable, 0); // bit 69, word 1
    m.SetSamplerState(7, SS_MipEnable, 0); // bit 79, word 1
    m.SetSamplerState(0, SS_MagFilter, 1);
    EXPECT_EQ(m.m_dirtySampler[0], 0u);
    EXPECT_EQ(m.m_dirtySampler[1], (1ull << 5) | (1ull << 15));
    m.SetSamplerState(6, SS_MipEnable, 2);
    EXPECT_EQ(m.m_dirtySampler[1], 1ull << 15);
    EXPECT_NE(m.m_anyDirty, 0u);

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
    EXPECT_EQ(m.PeekPrevState(RS_SrcBlend), 0u);
    EXPECT_TRUE(
        console.Contains("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n"));

    m.SetRenderState(RS_ZEnable, 1);
    m.SaveStates();
    m.SetRenderState(RS_ZEnable, 0);
    EXPECT_EQ(m.PeekPrevState(RS_ZEnable), 1u);
    for (int i = 1; i < 31; ++i)
        m.SaveStates();
    EXPECT_EQ(m.m_depth, 31);
    EXPECT_FALSE(console.Contains("GPU state stack has run out of space"));
    m.SaveStates();
    EXPECT_EQ(m.m_depth, 31);
    EXPECT_TRUE(console.Contains("GPU state stack has run out of space\n"));

    for (int i = 0; i < 31; ++i)
        m.RestoreStates(false);
    EXPECT_EQ(m.m_depth, 0);
    EXPECT_EQ(m.GetRenderState(RS_ZEnable), 1u);
    EXPECT_FALSE(console.Contains("Attempting to drop below bottom"));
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
    m.SetStageTexture(2, t);
    m.RestoreStates(false);
    EXPECT_EQ(m.m_stageTextures[2], nullptr);
}

using StatesOnDevice = GraphicsTest::Device;

TEST_F(StatesOnDevice, StatesReachGLOnlyAtFlush)
{
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    g_States.SetRenderState(RS_AlphaBlendEnable, 0);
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
    g_GLCaps.minMaxBlending = 0;
    g_States.SetRenderState(RS_BlendOp, 3);
    GR_Batch_Flush();
    g_GLCaps.minMaxBlending = had;
    EXPECT_TRUE(
        console.Contains("Trying to set blend equation MIN but GL_EXT_blend_minmax is not supported!\n"));
    GLint eq = 0;
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &eq);
    EXPECT_EQ(eq, GL_FUNC_ADD);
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
    g_GR_TargetFlag = -1;
    g_States.ApplyAllStates();
    glGetIntegerv(GL_FRONT_FACE, &surface);
    EXPECT_EQ(screen, GL_CCW);
    EXPECT_EQ(surface, GL_CW);
    g_States.SetRenderState(RS_CullMode, 0);
    GR_Batch_Flush();
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
}
} // namespace
