// Device textures and texture pages (see the header).
//
// Index: [SECTION] sampler states, [SECTION] device textures, [SECTION] pages.
#include "Files/Graphics/Graphics_Texture.h"

#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Platform/MemoryManager.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <algorithm>
#include <cstring>
#include <new>

namespace
{
CTexture s_whiteTexture;

bool PowerOfTwo(int32_t n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

void ResetSamplerCache(CTexture* t)
{
    t->m_magFilter = t->m_minFilter = t->m_mipFilter = t->m_addressU = t->m_addressV = t->m_maxAniso = -1;
    t->m_samplerReset = 1;
    t->m_samplerStamp = t->m_samplerStage = -1;
}

// =============================================================================
// [SECTION] sampler states
// =============================================================================

// Sends the stage's mirrored sampler values for t, which is bound on the active
// unit; only the values that differ from those last sent for t.
void ApplySampler(int stage, CTexture* t)
{
    if (t->m_samplerStamp == (int32_t)g_SamplerChangeCount && t->m_samplerStage == stage) return;
    const uint32_t mag = g_SamplerMirror[SS_MagFilter][stage], min = g_SamplerMirror[SS_MinFilter][stage];
    const uint32_t mip = g_SamplerMirror[SS_MipFilter][stage];
    const bool all = t->m_samplerReset != 0;
    auto send = [all](int32_t* cached, int32_t value, GLenum name)
    {
        if (!all && *cached == value) return;
        glTexParameteri(GL_TEXTURE_2D, name, value);
        *cached = value;
    };
    // A side that is not a power of two cannot repeat on OpenGL ES 2.
    const bool clamp = (t->m_flags & 0x4) != 0;
    send(&t->m_addressU, clamp || g_SamplerMirror[SS_AddressU][stage] == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT,
         GL_TEXTURE_WRAP_S);
    send(&t->m_addressV, clamp || g_SamplerMirror[SS_AddressV][stage] == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT,
         GL_TEXTURE_WRAP_T);
    send(&t->m_magFilter, mag == 1 ? GL_LINEAR : GL_NEAREST, GL_TEXTURE_MAG_FILTER);
    if (!(t->m_flags & 0x20))
        send(&t->m_minFilter, min == 1 ? GL_LINEAR : GL_NEAREST, GL_TEXTURE_MIN_FILTER);
    else
    {
        static const GLint table[2][3] = {
            {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST},
            {GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR}};
        send(&t->m_minFilter, table[mip == 0 ? 0 : 1][std::min<uint32_t>(min, 2)], GL_TEXTURE_MIN_FILTER);
        t->m_mipFilter = (int32_t)mip;
        if (g_GLCaps.anisotropic)
        {
            int32_t aniso = mip == 2 ? std::min((int32_t)g_SamplerMirror[SS_MaxAniso][stage],
                                                g_GLCaps.maxAnisotropy)
                                     : 1;
            if (all || aniso != t->m_maxAniso)
            {
                glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, (float)std::max(aniso, 1));
                t->m_maxAniso = aniso;
            }
        }
    }
    t->m_samplerReset = 0;
    t->m_samplerStamp = (int32_t)g_SamplerChangeCount;
    t->m_samplerStage = stage;
}

void BindOnStage(int stage, CTexture* t)
{
    glActiveTexture(GL_TEXTURE0 + stage);
    glBindTexture(GL_TEXTURE_2D, t->m_glName);
    ApplySampler(stage, t);
    if (stage != 0) glActiveTexture(GL_TEXTURE0);
}
} // namespace

// =============================================================================
// [SECTION] device textures
// =============================================================================

void Graphics::CreateWhiteTexture()
{
    if (s_whiteTexture.m_glName) return;
    const uint8_t pixel[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    glGenTextures(1, &s_whiteTexture.m_glName);
    glBindTexture(GL_TEXTURE_2D, s_whiteTexture.m_glName);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    s_whiteTexture.m_width = s_whiteTexture.m_height = 1;
    ResetSamplerCache(&s_whiteTexture);
    ApplySampler(0, &s_whiteTexture);
}

void Graphics::BindWhiteTexture()
{
    glBindTexture(GL_TEXTURE_2D, s_whiteTexture.m_glName);
}

void Graphics::FreeWhiteTexture()
{
    if (s_whiteTexture.m_glName) glDeleteTextures(1, &s_whiteTexture.m_glName);
    s_whiteTexture.m_glName = 0;
}

uint32_t Graphics::WhiteTexture()
{
    return s_whiteTexture.m_glName;
}

CTexture* Graphics::WhiteCTexture()
{
    return &s_whiteTexture;
}

CTexture* Graphics::CreateTextureFromPixels(const void* pixels, int32_t size, int32_t width, int32_t height)
{
    if (!g_GR_DeviceReady || !pixels || width <= 0 || height <= 0 || width > g_GLCaps.maxTextureSize ||
        height > g_GLCaps.maxTextureSize || (int64_t)size != (int64_t)width * height * 4)
        return nullptr;
    void* block = MemMgr_Alloc(sizeof(CTexture));
    if (!block) return nullptr;
    CTexture* t = new (block) CTexture();
    t->m_width = width;
    t->m_height = height;
    if (!PowerOfTwo(width) || !PowerOfTwo(height)) t->m_flags |= 0x4;
    glGenTextures(1, &t->m_glName);
    glBindTexture(GL_TEXTURE_2D, t->m_glName);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    ApplySampler(0, t);
    // Unit 0 had the stage's own texture bound: give it back.
    CTexture* recorded = g_States.m_stageTextures[0];
    glBindTexture(GL_TEXTURE_2D, (recorded ? recorded : &s_whiteTexture)->m_glName);
    return t;
}

void Graphics::FreeTexture(CTexture* texture)
{
    if (!texture || texture == &s_whiteTexture) return;
    g_States.ForgetTexture(texture);
    GR_Batch_ForgetTexture(texture);
    if (texture->m_glName && g_GR_DeviceReady) glDeleteTextures(1, &texture->m_glName);
    texture->~CTexture();
    MemMgr_Free(texture);
}

void Graphics::SetTexture(int stage, CTexture* texture)
{
    g_States.SetStageTexture(stage, texture);
    if (stage < 0 || stage >= RS_Stages || !g_GR_DeviceReady) return;
    BindOnStage(stage, texture ? texture : &s_whiteTexture);
}

void Graphics::SetActiveStage(int stage)
{
    if (stage < 0 || stage >= RS_Stages || !g_GR_DeviceReady) return;
    CTexture* recorded = g_States.m_stageTextures[stage];
    BindOnStage(stage, recorded ? recorded : &s_whiteTexture);
}

// =============================================================================
// [SECTION] pages
// =============================================================================

namespace
{
CTexturePage** s_pages = nullptr;
int32_t s_pageCount = 0;
} // namespace

int32_t GR_Texture_Create(int32_t width, int32_t height, const void* pixels, int32_t bytes, int32_t format,
                          uint32_t flags)
{
    if (format != 6) return -1;
    CTexture* t = Graphics::CreateTextureFromPixels(pixels, bytes, width, height);
    if (!t) return -1;
    int32_t index = 0;
    while (index < s_pageCount && s_pages[index]->inUse)
        ++index;
    if (index == s_pageCount)
    {
        auto** grown = (CTexturePage**)MemMgr_ReAlloc(s_pages, sizeof(CTexturePage*) * (size_t)(s_pageCount + 1));
        CTexturePage* page = grown ? (CTexturePage*)MemMgr_Alloc(sizeof(CTexturePage)) : nullptr;
        if (grown) s_pages = grown;
        if (!page)
        {
            Graphics::FreeTexture(t);
            return -1;
        }
        s_pages[s_pageCount++] = page;
    }
    CTexturePage* p = s_pages[index];
    memset(p, 0, sizeof *p);
    t->m_page = index;
    p->texture = t;
    p->width = p->deviceWidth = (uint16_t)width;
    p->height = p->deviceHeight = (uint16_t)height;
    p->texelWidth = 1.0f / (float)width;
    p->texelHeight = 1.0f / (float)height;
    p->inUse = 1;
    return index;
}

CTexturePage* GR_Texture_GetEntry(int32_t index)
{
    return index >= 0 && index < s_pageCount && s_pages[index]->inUse ? s_pages[index] : nullptr;
}

bool GR_Texture_EnsureLoaded(int32_t index, bool, bool, bool, bool)
{
    CTexturePage* p = GR_Texture_GetEntry(index);
    return p && p->texture;
}

CTexturePage* GR_Texture_Get(int32_t index, bool acceptUnready, bool force, bool synchronous, bool viaGroup)
{
    return GR_Texture_EnsureLoaded(index, acceptUnready, force, synchronous, viaGroup) ? s_pages[index] : nullptr;
}

int32_t GR_Texture_TableLength()
{
    return s_pageCount;
}

void GR_Texture_Free(int32_t index)
{
    CTexturePage* p = GR_Texture_GetEntry(index);
    if (!p) return;
    Graphics::FreeTexture(p->texture);
    p->texture = nullptr;
    p->inUse = 0;
}

void GR_Texture_FreeAll()
{
    for (int32_t i = 0; i < s_pageCount; ++i)
        GR_Texture_Free(i);
    GR_Texture_ClearTable();
}

void GR_Texture_ClearTable()
{
    for (int32_t i = 0; i < s_pageCount; ++i)
        MemMgr_Free(s_pages[i]);
    MemMgr_Free(s_pages);
    s_pages = nullptr;
    s_pageCount = 0;
}
