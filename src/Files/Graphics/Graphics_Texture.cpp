// Device textures: creation, lazy upload, flushing, binding with the sampler
// states, the mip-map generator, copies in and the white texture (see the header).
//
// Stage 0 is the active texture unit between calls: binding on another stage
// makes it active for the call only. A GL binding made for an upload marks the
// active stage dirty, so that the next SetTexture on it binds again.
//
// Index: [SECTION] formats, [SECTION] sampler states, [SECTION] creation,
// [SECTION] upload and flush, [SECTION] binding, [SECTION] copies and mip maps.
#include "Files/Graphics/Graphics_Texture.h"

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_TargetContents.h"
#include "Files/Graphics/Graphics_BuiltinImage.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/IO/Wad_Archive.h"
#include "Platform/MemoryManager.h"

#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>
#include <algorithm>
#include <cstring>
#include <new>

// Zero keeps DebugLine silent; a value above 1 adds the textures whose page belongs to no group.
int32_t Graphics::g_TextureDebugLevel = 0;

// The upload dispatch by the data's first bytes (Graphics_TextureFormats.cpp):
// true when a GL texture was made; mip maps by mipMode where the format allows.
namespace TextureFormats
{
// LoadTexture passes its mipMode straight through: 0, 1 and 2 come from the SS_MipEnable sampler
// state, and -1 matches no mode that builds mip maps in LoadTexture.
bool Upload(CTexture* t, int32_t mipMode);
void MakeGLTexture(CTexture* t);
}

namespace
{
// Marks a GL object that does not exist. It is distinct from name 0, which NewTexture stores for
// an empty size and which stands for a texture whose data could not be uploaded.
constexpr uint32_t NONE = 0xFFFFFFFFu;

// Lives in static storage and is never linked into s_list, so GR_Texture_FlushAll does not reach
// it and FreeTexture refuses it.
CTexture s_whiteTexture;
// True while the white texture has its CPU pixels; EnsureWhite uploads only then.
bool s_whiteMade = false;
// The textures made by NewTexture and CreateTextureFromFileData, newest first, linked through
// m_next. FreeTexture unlinks a texture before its memory goes.
CTexture* s_list = nullptr;
// GL side of each stage: the texture bound there, and whether the GL binding
// changed behind it (an upload bound another texture on the active unit).
CTexture* s_bound[RS_Stages] = {};
bool s_stageDirty[RS_Stages] = {};
// Mirrors the unit last given to glActiveTexture. Activate skips the GL call when the two agree,
// so a unit changed by other means would leave the bindings on the wrong stage.
int s_activeStage = 0;
// Counts the binds that change a stage's recorded texture; binding the same texture again because
// the stage was dirty does not count.
uint64_t s_swaps = 0;
// The byte count of the ASTC data NewTexture is handed (CreateTextureFromPixels).
uint32_t s_astcSize = 0;

// A power of two has a single bit set, so n & (n - 1) clears it: 8 & 7 is 0, while 12 & 11 is 8.
// Zero and negative sizes are refused first.
bool PowerOfTwo(int32_t n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

// Needed after sampler parameters were sent without going through ApplySampler. The reset mark
// makes the next ApplySampler send its values whatever the cache holds, and the stamp of -1 keeps
// it from returning early.
void ResetSamplerCache(CTexture* t)
{
    t->m_magFilter = t->m_minFilter = t->m_mipFilter = t->m_addressU = t->m_addressV = t->m_maxAniso = -1;
    t->m_minMip = t->m_maxMip = t->m_mipBias = -1.0f;
    t->m_samplerReset = 1;
    t->m_samplerStamp = -1;
}

void Activate(int stage)
{
    if (stage == s_activeStage) return;
    glActiveTexture(GL_TEXTURE0 + stage);
    s_activeStage = stage;
}

// Clears the pointer as well as marking the stage dirty: a later texture may be allocated at the
// same address, and SetTexture would then take it for the one already bound.
void ForgetOnStages(CTexture* t)
{
    for (int s = 0; s < RS_Stages; ++s)
        if (s_bound[s] == t)
        {
            s_bound[s] = nullptr;
            s_stageDirty[s] = true;
        }
}

} // namespace

// A GL texture for t, bound on the active unit (marked for rebinding).
void TextureFormats::MakeGLTexture(CTexture* t)
{
    GR_TargetContents::Forget();
    GLuint name = 0;
    glGenTextures(1, &name);
    // The old name is overwritten, not deleted, so a texture that still owns a GL object has to go
    // through FlushTexture first, as Reload, UploadPixels and CopySurface do.
    t->m_glName = name;
    glBindTexture(GL_TEXTURE_2D, name);
    Graphics::MarkActiveStageDirty();
}

namespace
{
using TextureFormats::MakeGLTexture;

// Gives back the GL side only; the CPU copy and the source data stay. When the device is not ready
// the names are just dropped, without GL calls, and every field ends as NONE.
void DeleteGLObjects(CTexture* t)
{
    // A name given back may come back as another target's buffer.
    if (t->m_framebuffer != NONE) GR_TargetContents::DropFramebuffer(t->m_framebuffer);
    GR_TargetContents::Forget();
    if (t->m_glName != NONE)
    {
        if (g_GR_DeviceReady && t->m_glName) glDeleteTextures(1, &t->m_glName);
        t->m_glName = NONE;
        ForgetOnStages(t);
    }
    if (t->m_framebuffer != NONE && g_GR_DeviceReady) glDeleteFramebuffers(1, &t->m_framebuffer);
    if (t->m_depthBuffer != NONE && g_GR_DeviceReady) glDeleteRenderbuffers(1, &t->m_depthBuffer);
    if (t->m_stencilBuffer != NONE && g_GR_DeviceReady) glDeleteRenderbuffers(1, &t->m_stencilBuffer);
    t->m_framebuffer = t->m_depthBuffer = t->m_stencilBuffer = NONE;
}

// The debug line of a texture unpacked or flushed ("unpacked" or "flushed"):
// pages of a group at any level, others only above level 1.
void DebugLine(const CTexture* t, const char* what)
{
    // A texture with page -1 is not reported at any level.
    if (Graphics::g_TextureDebugLevel == 0 || t->m_page == -1) return;
    if (const TextureGroupInfo* g = GR_TextureGroup_FindByTexture(t->m_page))
        g_ConsoleOutput.Output("Texture %s - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n", what,
                               g->name ? g->name : "", t->m_page, t->m_width, t->m_height);
    else if (Graphics::g_TextureDebugLevel > 1)
        g_ConsoleOutput.Output("Texture %s - Group: None, Texture ID: %d, Width: %d, Height %d\n", what, t->m_page,
                               t->m_width, t->m_height);
}

// Callers set flag 0x80 just before, so the group's status is updated with the flag already in
// place.
void ReportUploaded(CTexture* t)
{
    DebugLine(t, "unpacked");
    GR_TextureGroup_UpdateStatus(t->m_page);
}

// debugLine: a flush (a texture freed with its page is not reported).
void ReportFlushed(CTexture* t, bool debugLine = true)
{
    if (debugLine) DebugLine(t, "flushed");
    GR_TextureGroup_UpdateStatus(t->m_page);
}

// Render targets: the texture's framebuffer, cleared. The framebuffer that was
// bound before stays bound.
void CreateFramebuffer(CTexture* t)
{
    if (t->m_glName == NONE) return;
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindTexture(GL_TEXTURE_2D, t->m_glName);
    // The texture has only level 0, and GL's default minification filter expects mip maps; without
    // this the texture would be incomplete when sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The four parameters above went to GL behind ApplySampler's cache, so the cached values no
    // longer describe this texture.
    ResetSamplerCache(t);
    GLuint fb = 0;
    glGenFramebuffers(1, &fb);
    t->m_framebuffer = fb;
    GR_TargetContents::Forget();
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->m_glName, 0);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    // glClear obeys the scissor rectangle. Left on, it could keep part of the new target from
    // being cleared.
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, t->m_width, t->m_height);
    glClearColor(0, 0, 0, 0);
    glClearDepthf(1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // An incomplete framebuffer is only reported; the texture keeps it and the caller gets no
    // error.
    if (status != GL_FRAMEBUFFER_COMPLETE)
        g_ConsoleOutput.Output("CreateTexture(): Ooops frame buffer Kaput(1) 0x%04x (%d)\n", status, status);
    glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)previous);
    // Runs after the old framebuffer is bound again, so that the recorded target matches GL.
    GR_TargetContents::SetTarget((uint32_t)previous);
}
} // namespace

// =============================================================================
// [SECTION] formats
// =============================================================================

int32_t Graphics::BytesPerPixel(int32_t format)
{
    // Sizes the CPU copy in NewTexture and the row strides in CopySurface and UpdateTextureRegion,
    // so a changed value changes all of them together. Formats not listed count as one byte.
    switch (format)
    {
    case 6: return 4;
    case 7: return 1;
    case 8: return 4;
    case 9: return 2;
    case 10: return 4;
    case 11: return 2;
    case 12: return 1;
    case 13: return 2;
    case 14: return 8;
    case 15: return 16;
    default: return 1;
    }
}

// The table starts at format 6 and has to stay eight times BytesPerPixel: format 11 reads bits[5],
// which is 16, for its 2 bytes. Formats outside 6 to 15 give 8.
int32_t Graphics::BitsPerPixel(int32_t format)
{
    static const int32_t bits[] = {32, 8, 32, 16, 32, 16, 8, 16, 64, 128};
    return format >= 6 && format <= 15 ? bits[format - 6] : 8;
}

// The outputs are preset to RGBA8 and a case that fails leaves them so. After a false return they
// still form a usable upload of four bytes per pixel, which NewTexture and LoadTexture rely on.
bool Graphics::GetGLFormat(int32_t format, uint32_t* internalFormat, uint32_t* glFormat, uint32_t* type)
{
    GR_DeviceReady(); // the formats are the device's
    *internalFormat = GL_RGBA;
    *glFormat = GL_RGBA;
    *type = GL_UNSIGNED_BYTE;
    const GLCapabilities& c = g_GLCaps;
    // The extension and the core version use different tokens for half floats, so the type has to
    // follow the kind of internal format the device takes.
    const uint32_t half = c.sizedHalfFloat ? GL_HALF_FLOAT : GL_HALF_FLOAT_OES;
    switch (format)
    {
    case 9:
        if (!(c.halfFloat4 && c.halfFloat12)) return false;
        *internalFormat = c.sizedHalfFloat ? GL_R16F : GL_RED;
        *glFormat = GL_RED;
        *type = half;
        return true;
    case 10:
        if (!(c.float4 && c.float12)) return false;
        *internalFormat = c.sizedFloat ? GL_R32F : GL_RED;
        *glFormat = GL_RED;
        *type = GL_FLOAT;
        return true;
    case 11:
        *internalFormat = GL_RGBA4;
        *type = GL_UNSIGNED_SHORT_4_4_4_4;
        return true;
    case 12:
        if (!c.integer12) return false;
        *internalFormat = c.sized8 ? GL_R8 : GL_RED;
        *glFormat = GL_RED;
        return true;
    case 13:
        if (!c.integer12) return false;
        *internalFormat = c.sized8 ? GL_RG8 : GL_RG;
        *glFormat = GL_RG;
        return true;
    case 14:
        if (!c.halfFloat4) return false;
        *internalFormat = c.sizedHalfFloat ? GL_RGBA16F : GL_RGBA;
        *type = half;
        return true;
    case 15:
        if (!c.float4) return false;
        *internalFormat = c.sizedFloat ? GL_RGBA32F : GL_RGBA;
        *type = GL_FLOAT;
        return true;
    // Format 6 and everything from 16 up use the RGBA8 preset as native. Formats 7, 8 and those
    // below 6 return false with the same preset.
    default: return format == 6 || format >= 16;
    }
}

int32_t Graphics::ClampTextureSize(int32_t size)
{
    GR_DeviceReady(); // the limit is the device's
    return std::min(size, g_GLCaps.maxTextureSize);
}

// =============================================================================
// [SECTION] sampler states
// =============================================================================

namespace
{
// Sends the stage's mirrored sampler values for t, which is bound on the active
// unit; only the values that differ from those last sent for t.
void ApplySampler(int stage, CTexture* t)
{
    // The stamp is the change count at the last send for this texture, so an equal count means
    // there is nothing new to send. A new GL object or parameters sent by hand must reset it.
    if (t->m_samplerStamp == (int32_t)g_SamplerChangeCount) return;
    const uint32_t mag = g_SamplerMirror[SS_MagFilter][stage], min = g_SamplerMirror[SS_MinFilter][stage];
    const uint32_t mip = g_SamplerMirror[SS_MipFilter][stage];
    const bool all = t->m_samplerReset != 0;
    // With the reset mark set the cached value is ignored, because a new GL texture starts with
    // GL's defaults and not with what was sent to the old one.
    auto send = [all](int32_t* cached, int32_t value, GLenum name)
    {
        if (!all && *cached == value) return;
        glTexParameteri(GL_TEXTURE_2D, name, value);
        *cached = value;
    };
    auto sendF = [all](float* cached, float value, GLenum name)
    {
        if (!all && *cached == value) return;
        glTexParameterf(GL_TEXTURE_2D, name, value);
        *cached = value;
    };
    // A side that is not a power of two cannot repeat on OpenGL ES 2.
    const bool clamp = (t->m_flags & 0x4) != 0;
    // Address mode 1 clamps and any other value repeats, unless flag 0x4 (a side that is not a
    // power of two) forces clamping.
    send(&t->m_addressU, clamp || g_SamplerMirror[SS_AddressU][stage] == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT,
         GL_TEXTURE_WRAP_S);
    send(&t->m_addressV, clamp || g_SamplerMirror[SS_AddressV][stage] == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT,
         GL_TEXTURE_WRAP_T);
    send(&t->m_magFilter, mag == 1 ? GL_LINEAR : GL_NEAREST, GL_TEXTURE_MAG_FILTER);
    // Flag 0x20 means the texture has mip levels. Without them a mip-mapped minification filter
    // would make it incomplete, so only the plain filters are used.
    if (!(t->m_flags & 0x20))
        send(&t->m_minFilter, min == 1 ? GL_LINEAR : GL_NEAREST, GL_TEXTURE_MIN_FILTER);
    else
    {
        static const GLint table[2][3] = {
            {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST},
            {GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR}};
        // The row is the mip filter and the column the minification filter: mip 2 with min 1 reads
        // table[1][1], GL_LINEAR_MIPMAP_LINEAR. The limits keep larger values inside the table.
        send(&t->m_minFilter, table[mip == 0 ? 0 : 1][std::min<uint32_t>(min, 2)], GL_TEXTURE_MIN_FILTER);
        t->m_mipFilter = (int32_t)mip;
        if (g_GLCaps.anisotropic)
        {
            // Anisotropy applies to mip filter 2 alone; any other filter sends 1, which turns an
            // earlier setting off. A requested 16 on a device limited to 8 becomes 8.
            int32_t aniso =
                mip == 2 ? std::min((int32_t)g_SamplerMirror[SS_MaxAniso][stage], g_GLCaps.maxAnisotropy) : 1;
            if (all || aniso != t->m_maxAniso)
            {
                // GL rejects values below 1, so the sent value is raised while the cache keeps the
                // value that the next comparison will use.
                glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, (float)std::max(aniso, 1));
                t->m_maxAniso = aniso;
            }
        }
        if (g_GLCaps.textureLevelRange)
        {
            float lo, hi;
            uint32_t bits = g_SamplerMirror[SS_MinMip][stage];
            // The sampler states hold floats as raw bits, so they are copied and not converted:
            // 0x3F800000 becomes 1.0.
            memcpy(&lo, &bits, 4);
            bits = g_SamplerMirror[SS_MaxMip][stage];
            memcpy(&hi, &bits, 4);
            // Must be worked out before the next call, which overwrites the cached minimum.
            const bool sendMin = all || t->m_minMip != lo;
            sendF(&t->m_minMip, lo, GL_TEXTURE_MIN_LOD);
            // Makes the cached maximum differ from the wanted one, so that sendF cannot skip it:
            // for a maximum of 8 the cache holds 7.
            if (sendMin) t->m_maxMip = hi - 1.0f; // the maximum goes whenever the minimum did
            sendF(&t->m_maxMip, hi, GL_TEXTURE_MAX_LOD);
        }
    }
    t->m_samplerReset = 0;
    t->m_samplerStamp = (int32_t)g_SamplerChangeCount;
}

// Whether t must be (re)loaded before it is sampled with mip mode m.
bool NeedsReload(const CTexture* t, uint32_t m)
{
    const bool notUploaded = !t->Uploaded();
    switch (m)
    {
    // Mode 0 wants no mip levels, so a texture that has them (0x20) is loaded again without.
    case 0: return (t->m_flags & 0x20) || notUploaded;
    // Mode 1 wants mip levels: an RGBA8 upload (0x40) that has none (0x20 clear) is loaded again
    // to build them.
    case 1: return (t->m_flags & 0x60) == 0x40 || notUploaded;
    // Mode 2 leaves the choice to the texture. Levels present with neither 0x10 nor 0x400 set are
    // dropped, and 0x10 without levels builds them. Flags 0x30 match neither test, so that texture
    // stays as it is.
    case 2: return (t->m_flags & 0x430) == 0x20 || (t->m_flags & 0x30) == 0x10 || notUploaded;
    default: return notUploaded;
    }
}

// The flush comes first: it deletes the old GL name, which LoadTexture would overwrite, and clears
// the mip flag, which LoadTexture sets again only if levels are built.
void Reload(CTexture* t, uint32_t m)
{
    Graphics::FlushTexture(t);
    Graphics::LoadTexture(t, true, (int32_t)m);
}

// Passes false for bindWhite because LoadTexture would otherwise call BindWhiteTexture, which
// calls this function again before the upload is done.
void EnsureWhite()
{
    if (!s_whiteTexture.Uploaded() && s_whiteMade) Graphics::LoadTexture(&s_whiteTexture, false, -1);
}
} // namespace

// =============================================================================
// [SECTION] creation
// =============================================================================

CTexture* Graphics::NewTexture(int32_t width, int32_t height, int32_t mipLevels, uint32_t flags, int32_t format,
                               const void* astcData)
{
    GR_DeviceReady(); // its size and format follow the device's limits
    GR_TargetContents::Forget(); // a texture written may be a target's buffer
    void* block = MemMgr_Alloc(sizeof(CTexture));
    if (!block) return nullptr;
    CTexture* t = new (block) CTexture();
    t->m_format = format;
    // Linked before the pixels are allocated, so that the failure path below can hand the
    // half-built texture to FreeTexture.
    t->m_next = s_list;
    s_list = t;
    if (width <= 0 || height <= 0)
    {
        // An empty size still gives a texture object, without pixels. The names become 0 instead
        // of NONE, and GL has nothing to delete for name 0.
        t->m_glName = t->m_framebuffer = t->m_depthBuffer = t->m_stencilBuffer = 0;
        return t;
    }
    if (!g_GLCaps.npot)
    {
        width = ClampTextureSize(width);
        height = ClampTextureSize(height);
        // Applies only to devices without npot support. With a device limit of 4096, a width of
        // 5000 is clamped to 4096 and then halved to 2048.
        if (width > 2048) width /= 2;
        if (height > 2048) height /= 2;
    }
    t->m_width = width;
    t->m_height = height;
    t->m_mipLevels = mipLevels;
    const int32_t bpp = BytesPerPixel(format);
    uint32_t internal, glFormat, type;
    GetGLFormat(format, &internal, &glFormat, &type);
    // These creation flags are not the bits of m_flags: here 0x80 means ASTC data, 0x4 a depth
    // buffer and 0x2 a render target, while in m_flags 0x80 means uploaded and 0x4 a side that is
    // not a power of two. The first match wins.
    if (flags & 0x80)
    {
        // An ASTC file (header and blocks), uploaded now; the data is the caller's.
        t->m_sourceData = (const uint8_t*)astcData;
        t->m_sourceSize = s_astcSize;
        if (GR_DeviceReady())
        {
            TextureFormats::Upload(t, -1);
            t->m_flags |= 0x80;
            ReportUploaded(t);
        }
        // The caller keeps the data. A pointer left here would be read by a later LoadTexture and
        // could be released by FreeTexture.
        t->m_sourceData = nullptr;
        t->m_sourceSize = 0;
    }
    else if (flags & 0x4)
    {
        t->m_flags = 0x200;
        if (!GR_DeviceReady()) return t;
        if (g_GLCaps.depthTexture || g_GLCaps.packedDepthStencil)
        {
            MakeGLTexture(t);
            // The packed format holds depth and stencil in one texture, which is why the separate
            // stencil buffer below is skipped for it.
            if (g_GLCaps.packedDepthStencil)
                glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, width, height, 0, GL_DEPTH_STENCIL,
                             GL_UNSIGNED_INT_24_8, nullptr);
            else
                glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, width, height, 0, GL_DEPTH_COMPONENT,
                             GL_UNSIGNED_INT, nullptr);
            // Unit's binding is now empty, but MakeGLTexture marked the stage dirty, so the next
            // SetTexture on it binds again.
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        else
        {
            // Without depth textures the depth goes to a renderbuffer, which can be attached to a
            // framebuffer but not sampled.
            GLuint rb = 0;
            glGenRenderbuffers(1, &rb);
            glBindRenderbuffer(GL_RENDERBUFFER, rb);
            glRenderbufferStorage(GL_RENDERBUFFER, g_GLCaps.depth24 ? GL_DEPTH_COMPONENT24 : GL_DEPTH_COMPONENT16,
                                  width, height);
            t->m_depthBuffer = rb;
        }
        if (!g_GLCaps.packedDepthStencil && g_GLCaps.stencil8)
        {
            GLuint rb = 0;
            glGenRenderbuffers(1, &rb);
            glBindRenderbuffer(GL_RENDERBUFFER, rb);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_STENCIL_INDEX8, width, height);
            t->m_stencilBuffer = rb;
        }
    }
    else if (flags & 0x2)
    {
        // A target made before the device is ready keeps its size and format only. LoadTexture
        // finds no pixels and makes the GL texture and framebuffer then.
        if (!GR_DeviceReady()) return t;
        MakeGLTexture(t);
        glTexImage2D(GL_TEXTURE_2D, 0, (GLint)internal, width, height, 0, glFormat, type, nullptr);
        if (!PowerOfTwo(width) || !PowerOfTwo(height)) t->m_flags |= 0x4;
        CreateFramebuffer(t);
    }
    else
    {
        // The CPU copy keeps the format's own bytes per pixel; the upload converts
        // when the device lacks the format.
        t->m_cpuCopy = (uint8_t*)MemMgr_AllocNoClear((size_t)width * height * bpp);
        // The copy is not cleared, so its contents are undefined until CopySurface or another
        // writer fills it.
        if (!t->m_cpuCopy)
        {
            FreeTexture(t);
            return nullptr;
        }
        // Both fields point to one block, and only m_cpuCopy is ever freed.
        t->m_pixels = t->m_cpuCopy;
    }
    return t;
}

CTexture* Graphics::CreateTextureFromFileData(const void* data, uint32_t size, TextureInfo* info, int32_t format,
                                              bool scalable)
{
    GR_DeviceReady(); // its size and format follow the device's limits
    void* block = MemMgr_Alloc(sizeof(CTexture));
    if (!block) return nullptr;
    CTexture* t = new (block) CTexture();
    t->m_format = format;
    // The data is kept by pointer and nothing is uploaded here; LoadTexture reads it on first use.
    // FreeTexture releases it unless it lies in the archive or a built-in image, so a heap block
    // passes to the texture.
    t->m_sourceData = (const uint8_t*)data;
    t->m_sourceSize = size;
    if (!scalable) t->m_flags |= 0x2;
    t->m_next = s_list;
    s_list = t;
    // Has to run before info is filled, since the size and format reported are read back from the
    // texture.
    GetTextureInfo(t);
    if (info)
    {
        info->width = t->m_width;
        info->height = t->m_height;
        info->bitsPerPixel = t->m_format == 6 ? 32 : 16;
        info->reserved = 0;
        info->format = t->m_format;
    }
    return t;
}

CTexture* Graphics::CreateTextureFromPixels(const void* pixels, int32_t size, int32_t width, int32_t height,
                                            TextureInfo* info, int32_t format, uint32_t flags)
{
    if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF || size < 0) return nullptr;
    GR_DeviceReady(); // its size follows the device's limits
    // The size is compared in 64 bits: 32767 x 32767 pixels at 16 bytes is about 17 billion,
    // beyond 32 bits. A 100 x 50 image in format 6 needs 20000 bytes. ASTC data is not measured
    // this way.
    if (!(flags & 0x80) && (!pixels || (int64_t)size < (int64_t)width * height * BytesPerPixel(format)))
        return nullptr;
    if (info)
    {
        info->width = g_GLCaps.npot ? width : std::min(ClampTextureSize(width), 2048);
        info->height = g_GLCaps.npot ? height : std::min(ClampTextureSize(height), 2048);
        info->bitsPerPixel = BitsPerPixel(format);
        info->reserved = -1;
        info->format = format;
    }
    // NewTexture has no parameter for the byte count, so it travels through this variable, and is
    // cleared after the call so that a later one cannot read an old size.
    s_astcSize = (flags & 0x80) ? (uint32_t)size : 0;
    CTexture* t = NewTexture(width, height, 0, flags, format, pixels);
    s_astcSize = 0;
    if (!t) return nullptr;
    // Fills the CPU copy and, when the device is ready, uploads it as well. ASTC data was already
    // dealt with inside NewTexture.
    if (!(flags & 0x80)) CopySurface(t, 0, width, height, pixels, size, format);
    return t;
}

void Graphics::FreeTexture(CTexture* texture)
{
    // The white texture is static and was not allocated by MemMgr_Alloc, so it must not reach the
    // frees below.
    if (!texture || texture == &s_whiteTexture) return;
    // The state manager, the batch, the stages and the borrowed textures drop their pointers
    // before any memory goes.
    g_States.ForgetTexture(texture);
    GR_Batch_ForgetTexture(texture);
    ForgetOnStages(texture);
    GR_Texture_ForgetBorrowed(texture);
    if (texture->m_flags & 0x80)
    {
        texture->m_flags &= ~0x80u;
        ReportFlushed(texture, false);
    }
    DeleteGLObjects(texture);
    // Archive and built-in image data belong to others; any other source block is the texture's
    // own.
    if (texture->m_sourceData && !Wad_Contains(texture->m_sourceData) && !BuiltinImage_Contains(texture->m_sourceData))
        MemMgr_Free((void*)texture->m_sourceData);
    MemMgr_Free(texture->m_cpuCopy);
    // Walking the links instead of the nodes lets the head of the list be removed in the same way
    // as any other entry.
    for (CTexture** p = &s_list; *p; p = &(*p)->m_next)
        if (*p == texture)
        {
            *p = texture->m_next;
            break;
        }
    // The object was built by placement new in a MemMgr block, so it is destroyed by hand before
    // the block is freed.
    texture->~CTexture();
    MemMgr_Free(texture);
}

// =============================================================================
// [SECTION] upload and flush
// =============================================================================

void Graphics::LoadTexture(CTexture* t, bool bindWhite, int32_t mipMode, const void* pixels, int32_t width,
                           int32_t height)
{
    // The image comes from the pixels given, else from the source data, else from the CPU copy;
    // with none of these the texture is taken for a render target. The new GL texture is left
    // bound, with the active stage marked dirty.
    if (!t || !GR_DeviceReady()) return;
    GR_TargetContents::Forget(); // a texture written may be a target's buffer
    if (bindWhite) BindWhiteTexture();
    const uint8_t* rgba = nullptr;
    uint8_t* converted = nullptr;
    if (pixels && width > 0 && height > 0)
    {
        t->m_width = width;
        t->m_height = height;
        // Pixels passed in are read as RGBA8 and replace the texture's recorded size and format.
        t->m_format = 6;
        MakeGLTexture(t);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        // Records that level 0 is RGBA8, from which GenerateMipMaps can build levels; NeedsReload
        // tests this for mode 1.
        t->m_flags |= 0x40;
        rgba = (const uint8_t*)pixels;
    }
    else if (t->m_sourceData)
        TextureFormats::Upload(t, mipMode);
    else
    {
        MakeGLTexture(t);
        uint32_t internal, glFormat, type;
        const bool native = GetGLFormat(t->m_format, &internal, &glFormat, &type);
        const void* upload = t->m_pixels;
        // A 64 x 64 copy with 2 bytes per pixel holds 8192 bytes, while the RGBA8 preset would
        // read 16384. Formats of 4 bytes have the right size and go up with their bytes unchanged.
        if (t->m_pixels && !native && BytesPerPixel(t->m_format) != 4)
        {
            // The copy is smaller than an RGBA8 upload would read: the device
            // gets a cleared image of the right size instead.
            converted = (uint8_t*)MemMgr_Alloc((size_t)t->m_width * t->m_height * 4);
            upload = converted;
        }
        if (t->m_pixels)
        {
            if (upload)
                glTexImage2D(GL_TEXTURE_2D, 0, (GLint)internal, t->m_width, t->m_height, 0, glFormat, type, upload);
            if (t->m_format == 6)
            {
                t->m_flags |= 0x40;
                rgba = t->m_pixels;
            }
        }
        else
        {
            // Reached by a render target after a flush: its storage and framebuffer are made anew
            // and the old picture is not restored.
            glTexImage2D(GL_TEXTURE_2D, 0, (GLint)internal, t->m_width, t->m_height, 0, glFormat, type, nullptr);
            CreateFramebuffer(t);
        }
    }
    if (rgba && ((mipMode == 1 && !(t->m_flags & 0x400)) || (mipMode == 2 && (t->m_flags & 0x10))))
        GenerateMipMaps(t, t->m_width, t->m_height, 4, rgba);
    MemMgr_Free(converted);
    // Reported only when the texture was not marked yet, so each upload counts once until a flush
    // clears the flag.
    if (!(t->m_flags & 0x80))
    {
        t->m_flags |= 0x80;
        ReportUploaded(t);
    }
    if (!PowerOfTwo(t->m_width) || !PowerOfTwo(t->m_height)) t->m_flags |= 0x4;
    // The GL object is new and holds GL's defaults, so the next ApplySampler has to send
    // everything.
    t->m_samplerReset = 1;
    t->m_samplerStamp = -1;
}

void Graphics::FlushTexture(CTexture* t)
{
    // Drops the GL objects but keeps the CPU copy and source data, from which LoadTexture can
    // build the texture again. A render target has neither and loses its picture.
    if (!t) return;
    if (t->m_flags & 0x80)
    {
        t->m_flags &= ~0x80u;
        ReportFlushed(t);
    }
    t->m_flags &= ~0x20u;
    DeleteGLObjects(t);
    t->m_samplerReset = 1;
    t->m_samplerStamp = -1;
}

void GR_Texture_FlushAll(bool all)
{
    // Flag 0x100 keeps a texture through a partial flush; all overrides it.
    for (CTexture* t = s_list; t; t = t->m_next)
        if (all || !(t->m_flags & 0x100)) Graphics::FlushTexture(t);
}

void Graphics::PrefetchTexture(CTexture* t)
{
    if (!t || !GR_DeviceReady()) return;
    // Uses stage 0's mip mode to load the texture ahead of its first SetTexture.
    const uint32_t m = g_States.GetSamplerState(0, SS_MipEnable);
    if (NeedsReload(t, m)) Reload(t, m);
}

void Graphics::UploadPixels(CTexture* t, const void* pixels, int32_t width, int32_t height)
{
    if (!t || !pixels || !GR_DeviceReady()) return;
    const uint32_t m = g_States.GetSamplerState(0, SS_MipEnable);
    // Pixels are taken only when a load is due. For a texture already uploaded to suit the mip
    // mode the call does nothing, so new content needs a FlushTexture first.
    if (!NeedsReload(t, m)) return;
    FlushTexture(t);
    LoadTexture(t, true, (int32_t)m, pixels, width, height);
}

// =============================================================================
// [SECTION] binding
// =============================================================================

void Graphics::SetTexture(int stage, CTexture* texture)
{
    // The request is recorded before any check, so the state manager holds it even when the device
    // is not ready.
    g_States.SetStageTexture(stage, texture);
    if (stage < 0 || stage >= RS_Stages || !GR_DeviceReady()) return;
    // Sampling the texture that is being drawn into is a feedback loop: the
    // previous texture stays bound.
    if (texture && IsBoundAsTarget(texture))
    {
        g_ConsoleOutput.Output("Trying to set texture that is also bound as surface2 - bailing...%p\n",
                               (void*)(intptr_t)stage);
        return;
    }
    CTexture* t = texture ? texture : &s_whiteTexture;
    // Skips the bind only if the same texture is recorded, nothing was bound behind it and it is
    // still uploaded. Sampler changes alone are sent by SetActiveStage.
    if (s_bound[stage] == t && !s_stageDirty[stage] && t->Uploaded()) return;
    Activate(stage);
    if (texture)
    {
        const uint32_t m = g_States.GetDeviceSamplerState(stage, SS_MipEnable);
        if (NeedsReload(texture, m)) Reload(texture, m);
    }
    else
        EnsureWhite();
    // A texture whose data could not be uploaded (GL name 0, reported once)
    // draws as the white texture until it is flushed.
    CTexture* sampled = t->m_glName != 0 && t->Uploaded() ? t : &s_whiteTexture;
    // Needed again here because a texture that failed to upload falls back to white without having
    // passed through the branch above.
    if (sampled == &s_whiteTexture) EnsureWhite();
    glBindTexture(GL_TEXTURE_2D, sampled->Uploaded() ? sampled->m_glName : 0);
    if (s_bound[stage] != t) ++s_swaps;
    // Records the texture asked for, even when white is bound in its place, so that a repeated
    // request is recognised.
    s_bound[stage] = t;
    s_stageDirty[stage] = false;
    if (sampled->Uploaded()) ApplySampler(stage, sampled);
    Activate(0);
}

void Graphics::SetActiveStage(int stage)
{
    if (stage < 0 || stage >= RS_Stages || !GR_DeviceReady()) return;
    CTexture* recorded = g_States.m_stageTextures[stage];
    CTexture* t = recorded ? recorded : &s_whiteTexture;
    // If GL does not hold the recorded texture, SetTexture binds it and sends the sampler values
    // too; otherwise only the sampler values go out.
    if (s_bound[stage] != t || s_stageDirty[stage] || !t->Uploaded())
    {
        SetTexture(stage, recorded);
        return;
    }
    // glTexParameter acts on the texture of the active unit, so the stage must be active before
    // ApplySampler.
    Activate(stage);
    ApplySampler(stage, t->m_glName != 0 ? t : &s_whiteTexture);
    Activate(0);
}

void Graphics::MarkActiveStageDirty()
{
    if (s_activeStage >= 0 && s_activeStage < RS_Stages) s_stageDirty[s_activeStage] = true;
}

uint64_t Graphics::TextureSwapCount()
{
    return s_swaps;
}

void Graphics::CreateWhiteTexture()
{
    // Releases the old pixels and GL name before the object is rebuilt, which would lose the only
    // pointers to them.
    FreeWhiteTexture();
    s_whiteTexture.~CTexture();
    new (&s_whiteTexture) CTexture();
    // Normally 16 x 16; smaller only when a device without npot support has a lower limit. The
    // 1024 bytes of ones below are exactly 16 x 16 x 4, so the side must not grow alone.
    const int32_t side = !g_GLCaps.npot && g_GLCaps.maxTextureSize < 16 ? g_GLCaps.maxTextureSize : 16;
    s_whiteTexture.m_width = s_whiteTexture.m_height = side;
    s_whiteTexture.m_format = 6;
    s_whiteTexture.m_mipLevels = 1;
    s_whiteTexture.m_cpuCopy = (uint8_t*)MemMgr_AllocNoClear((size_t)side * side * 4);
    s_whiteTexture.m_pixels = s_whiteTexture.m_cpuCopy;
    s_whiteMade = s_whiteTexture.m_cpuCopy != nullptr;
    for (CTexture*& b : s_bound)
        b = nullptr;
    // Set without a GL call, which fits a new context, where unit 0 is active.
    s_activeStage = 0;
    if (!s_whiteMade) return;
    static uint8_t ones[1024];
    memset(ones, 0xFF, sizeof ones);
    CopySurface(&s_whiteTexture, 0, side, side, ones, side * side * 4, 6);
}

void Graphics::BindWhiteTexture()
{
    // Works on the active stage and records it as having no texture, so that the state manager,
    // s_bound and GL agree before an upload binds its own texture there.
    if (!GR_DeviceReady()) return;
    g_States.SetStageTexture(s_activeStage, nullptr);
    EnsureWhite();
    glBindTexture(GL_TEXTURE_2D, s_whiteTexture.Uploaded() ? s_whiteTexture.m_glName : 0);
    if (s_bound[s_activeStage] != &s_whiteTexture) ++s_swaps;
    s_bound[s_activeStage] = &s_whiteTexture;
    s_stageDirty[s_activeStage] = false;
    if (s_whiteTexture.Uploaded()) ApplySampler(s_activeStage, &s_whiteTexture);
}

void Graphics::FreeWhiteTexture()
{
    GR_TargetContents::Forget();
    ForgetOnStages(&s_whiteTexture);
    // The name is deleted only while the device is ready; otherwise it is just forgotten.
    if (s_whiteTexture.Uploaded() && s_whiteTexture.m_glName && g_GR_DeviceReady)
        glDeleteTextures(1, &s_whiteTexture.m_glName);
    s_whiteTexture.m_glName = NONE;
    s_whiteTexture.m_flags = 0;
    MemMgr_Free(s_whiteTexture.m_cpuCopy);
    s_whiteTexture.m_cpuCopy = s_whiteTexture.m_pixels = nullptr;
    s_whiteMade = false;
}

uint32_t Graphics::WhiteTexture()
{
    return s_whiteTexture.Uploaded() ? s_whiteTexture.m_glName : 0;
}

CTexture* Graphics::WhiteCTexture()
{
    return &s_whiteTexture;
}

// =============================================================================
// [SECTION] copies and mip maps
// =============================================================================

bool Graphics::CopySurface(CTexture* t, int32_t, int32_t width, int32_t height, const void* bytes, int32_t size,
                           int32_t format)
{
    // Nothing to copy counts as success; false is kept for a wrong format, too little data or a
    // texture without CPU pixels.
    if (!t || t->m_width == 0 || t->m_height == 0 || width <= 0 || height <= 0) return true;
    if (format != t->m_format)
    {
        g_ConsoleOutput.Output(
            "Graphics::CopySurface - source buffer does not match format of destination texture\n");
        return false;
    }
    const int32_t bpp = BytesPerPixel(format);
    const int32_t rows = std::min(t->m_height, height);
    // Only the rows that will be read must be there: a source 10 wide and 20 high, copied in
    // format 6 to a texture 8 high, needs 10 x 4 x 8 = 320 bytes.
    if (!bytes || (int64_t)size < (int64_t)width * bpp * rows)
    {
        g_ConsoleOutput.Output(
            "Graphics::CopySurface - source buffer does not have enough data for specified width/height\n");
        return false;
    }
    if (!t->m_pixels) return false;
    // A smaller source lands at the top left, and the rest of the copy becomes zero instead of
    // keeping old or undefined bytes.
    if (width < t->m_width || height < t->m_height)
        memset(t->m_pixels, 0, (size_t)t->m_width * t->m_height * bpp);
    const int32_t cols = std::min(t->m_width, width);
    // Each row is copied separately because the strides differ: the destination steps by the
    // texture's width and the source by its own.
    for (int32_t y = 0; y < rows; ++y)
        memcpy(t->m_pixels + (size_t)y * t->m_width * bpp, (const uint8_t*)bytes + (size_t)y * width * bpp,
               (size_t)cols * bpp);
    // An uploaded texture changes in its CPU copy alone; UpdateTextureRegion sends such a change
    // to GL.
    if (!t->Uploaded() && GR_DeviceReady())
    {
        FlushTexture(t);
        LoadTexture(t, true, -1);
    }
    return true;
}

bool Graphics::UpdateTextureRegion(CTexture* t, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!t || !t->m_pixels) return false;
    // Nothing to send yet: a later LoadTexture takes the whole CPU copy, with the change in it.
    if (!t->Uploaded() || !GR_DeviceReady()) return true;
    GR_TargetContents::Forget(); // a texture written may be a target's buffer
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    if (x0 >= t->m_width || y0 >= t->m_height || (int64_t)x + width < 0 || (int64_t)y + height < 0) return true;
    // The sum is formed in 64 bits so that it cannot overflow. For x = -5 and width 20 the region
    // becomes columns 0 to 14, with x1 = 15.
    const int32_t x1 = (int32_t)std::min<int64_t>((int64_t)x + width, t->m_width);
    const int32_t y1 = (int32_t)std::min<int64_t>((int64_t)y + height, t->m_height);
    if (x1 - x0 < 1 || y1 - y0 < 1) return true;
    const int32_t bpp = BytesPerPixel(t->m_format);
    uint32_t internal, glFormat, type;
    // For a format the device lacks, LoadTexture sent a cleared image unless the pixels take 4
    // bytes, so the CPU bytes have no counterpart in GL.
    if (!GetGLFormat(t->m_format, &internal, &glFormat, &type) && bpp != 4) return true;
    const size_t rowBytes = (size_t)(x1 - x0) * bpp;
    // The region's rows lie a full texture width apart in the CPU copy; they are packed together
    // because the upload reads them as one tight block.
    uint8_t* block = (uint8_t*)MemMgr_AllocNoClear(rowBytes * (y1 - y0));
    if (!block) return true;
    for (int32_t r = y0; r < y1; ++r)
        memcpy(block + (size_t)(r - y0) * rowBytes, t->m_pixels + ((size_t)r * t->m_width + x0) * bpp, rowBytes);
    BindWhiteTexture();
    glBindTexture(GL_TEXTURE_2D, t->m_glName);
    MarkActiveStageDirty();
    // Writes level 0 only.
    glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, x1 - x0, y1 - y0, glFormat, type, block);
    MemMgr_Free(block);
    return true;
}

void Graphics::GenerateMipMaps(CTexture* t, int32_t width, int32_t height, int32_t, const uint8_t* pixels)
{
    // The caller must have t's GL texture bound on the active unit, since the levels go to
    // whatever is bound there. The pixels are read as tightly packed RGBA8.
    if (!t || !pixels || width <= 0 || height <= 0) return;
    GR_TargetContents::Forget(); // a texture written may be a target's buffer
    // Set before the work, as a 1 x 1 image is complete with level 0 alone, and taken back if the
    // buffers cannot be allocated.
    t->m_flags |= 0x20;
    if (width == 1 && height == 1) return;
    const int32_t w1 = std::max(width / 2, 1), h1 = std::max(height / 2, 1);
    // Two buffers take turns, as each level is read while the next is written. Both have the size
    // of level 1, the largest one made here.
    uint8_t* scratch[2] = {(uint8_t*)MemMgr_AllocNoClear((size_t)w1 * h1 * 4),
                           (uint8_t*)MemMgr_AllocNoClear((size_t)w1 * h1 * 4)};
    if (!scratch[0] || !scratch[1])
    {
        MemMgr_Free(scratch[0]);
        MemMgr_Free(scratch[1]);
        t->m_flags &= ~0x20u;
        return;
    }
    const uint8_t* src = pixels;
    int32_t sw = width, sh = height, level = 1, turn = 0;
    while (sw > 1 || sh > 1)
    {
        // Sides halve rounding down but stay at least 1: 5 x 3 becomes 2 x 1 and then 1 x 1. The
        // last column or row of an odd side above 1 is not sampled.
        const int32_t dw = std::max(sw / 2, 1), dh = std::max(sh / 2, 1);
        uint8_t* dst = scratch[turn];
        for (int32_t y = 0; y < dh; ++y)
            for (int32_t x = 0; x < dw; ++x)
                for (int c = 0; c < 4; ++c)
                {
                    uint32_t sum;
                    if (sw > 1 && sh > 1)
                    {
                        const uint8_t* a = src + ((size_t)(2 * y) * sw + 2 * x) * 4 + c;
                        // Averages a 2 x 2 block per channel, rounding down: 10, 11, 12 and 14 sum
                        // to 47 and give 11. When one side is already 1, the branches below
                        // average two neighbours along the other.
                        sum = (a[0] + a[4] + a[(size_t)sw * 4] + a[(size_t)sw * 4 + 4]) >> 2;
                    }
                    else if (sw > 1)
                        sum = (src[(size_t)(2 * x) * 4 + c] + src[(size_t)(2 * x + 1) * 4 + c]) >> 1;
                    else
                        sum = (src[(size_t)(2 * y) * 4 + c] + src[(size_t)(2 * y + 1) * 4 + c]) >> 1;
                    dst[((size_t)y * dw + x) * 4 + c] = (uint8_t)sum;
                }
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA, dw, dh, 0, GL_RGBA, GL_UNSIGNED_BYTE, dst);
        // The level just written becomes the next source, and the turn flips so that the other
        // buffer is overwritten.
        src = dst;
        sw = dw;
        sh = dh;
        ++level;
        turn ^= 1;
    }
    MemMgr_Free(scratch[0]);
    MemMgr_Free(scratch[1]);
}
