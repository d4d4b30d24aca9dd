// The graphics device (see the header).
//
// Index: [SECTION] state, [SECTION] capabilities, [SECTION] start-up and
// shutdown, [SECTION] sizes, [SECTION] frame, [SECTION] clears, [SECTION]
// framebuffer stack, [SECTION] window registers.
#include "Files/Graphics/GR_Device.h"
#include "Files/Code/VM_Debug.h"

#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_FixedFunction.h"
#include "Files/Graphics/GR_Lights.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Graphics/GR_TargetContents.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/ShaderManager.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <thread>

// =============================================================================
// [SECTION] state
// =============================================================================

GLCapabilities g_GLCaps;
// Raised by GR_GL_Init and lowered by GR_D3D_Shutdown. The frame functions and BindFramebuffer
// read it directly instead of asking GR_DeviceReady(), so that they do not count as the first need
// of a deferred device.
uint8_t g_GR_DeviceReady = 0;
int32_t g_GR_ShadersSupported = 1;
uint8_t g_GR_InScene = 0;
uint32_t g_GR_FrameCount = 0;
int32_t g_GR_PresentRequested = 0;
int64_t g_GR_FrameEndTime = 0, g_GR_FlipTime = 0;
int32_t g_GR_VSync = 0;
uint8_t g_GR_TextureInterpolation = 0, g_GR_KeepAspect = 0;
// 1 while the game view is the target, -1 while a surface is. FlipY and the sign of the projection
// height depend on it, so it has to change together with the target stack.
int32_t g_GR_TargetFlag = 1;
// The first counts the clears asked for, the second those that reached glClear; the difference is
// what GR_TargetContents found needless.
uint32_t g_GR_ClearCount = 0, g_GR_ClearsMade = 0;
GraphicsDebug g_GraphicsDebug;

namespace
{
// The frame buffer's size. It is 0 when there is no frame buffer, and StartGL then leaves the
// device off.
int32_t s_displayW = 0, s_displayH = 0;
// The size the game renders at, kept within the display size.
int32_t s_renderW = 0, s_renderH = 0;
// Viewport and scissor are kept as the callers gave them, with y running down; FlipY is applied
// only on the way to GL.
int32_t s_viewport[4] = {0, 0, 0, 0};
int32_t s_scissor[4] = {0, 0, 0, 0};
bool (*s_createFrameBuffer)(int32_t, int32_t) = nullptr;
bool s_onFirstNeed = false;

// The start-up's request for a device left for its first need.
struct DeviceRequest
{
    bool pending = false;
    // Filled in for an immediate start as well, since StartGL reads the size from here; the other
    // fields serve the deferred start only.
    int32_t width = 0, height = 0;
    uint32_t flags = 0;
    void* window = nullptr;
    // The thread that ran GR_D3D_Init. A GL context is current on one thread, so only this one may
    // make the device.
    std::thread::id thread;
};
DeviceRequest s_requested;
bool s_frameOpen = false; // between GR_D3D_StartFrame and GR_D3D_EndFrame

// Compares the detected version with the given one: a detected 3.1 gives 1 against 3.0, 0 against
// 3.1 and -1 against 3.2.
int VersionCompare(int major, int minor)
{
    if (g_GLCaps.versionMajor != major) return g_GLCaps.versionMajor < major ? -1 : 1;
    if (g_GLCaps.versionMinor != minor) return g_GLCaps.versionMinor < minor ? -1 : 1;
    return 0;
}

// The driver's capabilities are the engine's log (--verbose), not the game's output.
void Log(const char* line)
{
    g_ReleaseConsoleOutput.Output("%s", line);
}

// GL's y runs up from the bottom of the game view; a surface is drawn as it is.
int32_t FlipY(int32_t y, int32_t height)
{
    // GL wants the distance from the bottom edge to the rectangle's lower side: on a 720 high
    // display, y 100 with height 200 becomes 420.
    return g_GR_TargetFlag == 1 ? s_displayH - y - height : y;
}

// A bar of the overlay's frame timing around a step of the device.
struct TimedStep
{
    TimedStep(uint32_t colour, const char* name)
    {
        if (g_GraphicsDebug.beginTiming) g_GraphicsDebug.beginTiming(colour, name);
    }
    ~TimedStep()
    {
        if (g_GraphicsDebug.endTiming) g_GraphicsDebug.endTiming();
    }
    // A copy would call endTiming a second time for one beginTiming.
    TimedStep(const TimedStep&) = delete;
    TimedStep& operator=(const TimedStep&) = delete;
};
} // namespace

void GR_SetDisplaySize(int32_t width, int32_t height)
{
    s_displayW = width > 0 ? width : 0;
    s_displayH = height > 0 ? height : 0;
}

void GR_SetPlatformHook(bool (*createFrameBuffer)(int32_t width, int32_t height), bool onFirstNeed)
{
    s_createFrameBuffer = createFrameBuffer;
    // Deferring without a hook is refused here, because GR_RealiseDevice calls the hook without
    // testing it.
    s_onFirstNeed = onFirstNeed && createFrameBuffer;
}

// =============================================================================
// [SECTION] capabilities
// =============================================================================

bool GR_GL_HasExtension(const char* extensions, const char* name)
{
    if (!extensions || !name || !*name) return false;
    size_t n = strlen(name);
    for (const char* p = strstr(extensions, name); p; p = strstr(p + 1, name))
    {
        // A match must end where the name ends: "GL_EXT_texture" is not found in
        // "GL_EXT_texture_rg", since an underscore follows. The search then goes on, as the full
        // name may come later in the list.
        unsigned char after = (unsigned char)p[n];
        if (!isalnum(after) && after != '_') return true;
    }
    return false;
}

// Fills g_GLCaps from the version and extension strings without calling GL. Flags such as depth24
// and npot are only raised, so a fresh start relies on GR_D3D_Shutdown having put the defaults
// back. With a null version string the version already held stays in use.
void GR_GL_DetectFromStrings(const char* V, const char* E)
{
    GLCapabilities& c = g_GLCaps;
    if (V)
    {
        bool parsed = false;
        // Takes the first two numbers of the text: "OpenGL ES 3.2 build 7" skips to 3, steps over
        // the dot and reads 2. Whatever follows is ignored.
        const char* p = V;
        while (*p && !isdigit((unsigned char)*p))
            ++p;
        if (*p)
        {
            int major = atoi(p);
            while (isdigit((unsigned char)*p))
                ++p;
            if (*p) ++p; // the separator
            while (*p && !isdigit((unsigned char)*p))
                ++p;
            if (*p)
            {
                c.versionMajor = major;
                c.versionMinor = atoi(p);
                parsed = true;
                g_ReleaseConsoleOutput.Output("OpenGL version - detected %d.%d\n", c.versionMajor, c.versionMinor);
            }
        }
        // Without two numbers the version falls to 1.0, which passes none of the version tests
        // below, so features then depend on the extension list.
        if (!parsed)
        {
            Log("OpenGL version - could not detect\n");
            c.versionMajor = 1;
            c.versionMinor = 0;
            if (strstr(V, "OpenGL ES-CM 1.1")) c.versionMajor = 1, c.versionMinor = 1;
            if (strstr(V, "OpenGL ES 2.0")) c.versionMajor = 2, c.versionMinor = 0;
            if (strstr(V, "OpenGL ES 3.2")) c.versionMajor = 3, c.versionMinor = 2;
        }
    }
    if (VersionCompare(1, 0) > 0)
    {
        c.bufferObjects = 1;
        Log("OpenGL: VBOs supported\n");
        if (VersionCompare(2, 0) >= 0)
        {
            c.npot = 1;
            Log("OpenGL: Non-power-of-two textures supported\n");
        }
    }
    g_ReleaseConsoleOutput.Output("Extensions: %s\n", E ? E : "(null)");
    auto has = [E](const char* name) { return GR_GL_HasExtension(E, name); };
    if (has("GL_OES_depth24")) c.depth24 = 1, Log("OpenGL: 24bit depth supported\n");
    if (has("GL_OES_packed_depth_stencil") || has("GL_EXT_packed_depth_stencil") ||
        has("WEBGL_depth_texture"))
        c.packedDepthStencil = 1, Log("OpenGL: packed 24bit depth/8bit stencil supported\n");
    if (VersionCompare(3, 0) >= 0)
        c.minMaxBlending = 1, Log("OpenGL: min max blending supported\n");
    else if (has("GL_EXT_blend_minmax"))
        c.minMaxBlending = 1, Log("OpenGL: min max blending supported through extensions\n");
    if (has("GL_OES_depth_texture")) c.depthTexture = 1, Log("OpenGL: depth texture supported\n");
    if (has("GL_OES_stencil8")) c.stencil8 = 1, Log("OpenGL: seperate 8bit stencil supported\n");
    // Asked only of versions above 1.0 and below 2.0.
    if (VersionCompare(1, 0) > 0 && VersionCompare(2, 0) < 0 && has("GL_EXT_texture_lod_bias"))
    {
        c.lodBiasExtension = 1;
        g_ConsoleOutput.Output("Max mip bias = %f\n", (double)c.maxMipBias);
    }
    if (has("GL_OES_texture_npot"))
        c.npot = 1, Log("OpenGL: Non-power-of-two textures supported (through extension)\n");
    // Version 3.0 has these formats in its core. Below it the sized float forms are switched off,
    // and the one and two channel formats need GL_EXT_texture_rg.
    if (VersionCompare(3, 0) >= 0)
    {
        c.integer12 = c.sizedHalfFloat = c.sizedFloat = c.sized8 = 1;
        Log("OpenGL: 1 and 2 channel integer surface formats supported\n");
    }
    else
    {
        c.sizedHalfFloat = c.sizedFloat = 0;
        if (has("GL_EXT_texture_rg"))
        {
            c.integer12 = 1;
            c.sized8 = 0;
            Log("OpenGL: 1 and 2 channel integer surface formats supported (through extension)\n");
        }
    }
    if (!E) return;
    bool es3 = VersionCompare(3, 0) >= 0;
    // On version 3.0 and up this extension alone is enough. Below it the half-float textures and
    // their linear filtering must be present too, and the one and two channel forms also need
    // GL_EXT_texture_rg.
    if (has("GL_EXT_color_buffer_half_float"))
    {
        if (es3)
        {
            c.halfFloat4 = c.halfFloat12 = 1;
            Log("OpenGL: 4 channel half-float surface formats supported\n");
            Log("OpenGL: 1 and 2 channel half-float surface formats supported\n");
        }
        else if (has("GL_OES_texture_half_float") && has("GL_OES_texture_half_float_linear"))
        {
            c.halfFloat4 = 1;
            Log("OpenGL: 4 channel half-float surface formats supported (through extensions)\n");
            c.halfFloat12 = has("GL_EXT_texture_rg") ? 1 : 0;
            if (c.halfFloat12)
                Log("OpenGL: 1 and 2 channel half-float surface formats supported (through extension)\n");
        }
    }
    bool cbf = has("GL_EXT_color_buffer_float");
    if (cbf || has("GL_WEBGL_color_buffer_float"))
    {
        // Float surfaces count as supported only when they can be filtered and blended as well as
        // rendered to; before 3.0 the float texture type itself is an extension too.
        bool met = es3 ? has("GL_OES_texture_float_linear") && has("GL_EXT_float_blend")
                       : has("GL_OES_texture_float") && has("GL_OES_texture_float_linear") &&
                             has("GL_EXT_float_blend");
        if (met)
        {
            c.float4 = 1;
            Log("OpenGL: 4 channel float surface formats supported (through extensions)\n");
            // Below 3.0, GL_WEBGL_color_buffer_float alone gives four channel float surfaces but
            // not the one and two channel ones.
            if (cbf || es3)
            {
                c.float12 = 1;
                Log("OpenGL: 1 and 2 channel float surface formats supported (through extensions)\n");
            }
            else
                c.float12 = 0;
        }
        else if (es3)
            c.float4 = 0;
    }
    if (has("GL_OES_standard_derivatives")) c.standardDerivatives = 1;
}

void GR_GL_DetectCapabilities()
{
    const char* V = (const char*)glGetString(GL_VERSION);
    g_ReleaseConsoleOutput.Output("OpenGL: version string %s\n", V ? V : "(null)");
    // g_GLCaps owns this string, so the one from an earlier detection is freed before a new copy
    // is made. The copy is needed because GL owns the text that glGetString returns.
    MemMgr_Free(g_GLCaps.shadingLanguageVersion);
    g_GLCaps.shadingLanguageVersion = nullptr;
    const char* vendor = (const char*)glGetString(GL_VENDOR);
    g_ReleaseConsoleOutput.Output("OpenGL: vendor string %s\n", vendor ? vendor : "(null)");
    GLint maxTex = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
    // A failed query leaves 0 here, and the limit already in g_GLCaps then stays.
    if (maxTex > 0) g_GLCaps.maxTextureSize = maxTex;
    const char* S = (const char*)glGetString(GL_SHADING_LANGUAGE_VERSION);
    const char* keep = S ? S : "0";
    size_t n = strlen(keep);
    g_GLCaps.shadingLanguageVersion = (char*)MemMgr_Alloc(n + 1);
    if (g_GLCaps.shadingLanguageVersion) memcpy(g_GLCaps.shadingLanguageVersion, keep, n + 1);
    if (!S)
        Log("Error finding GLSL version, using 0\n");
    else
        g_ReleaseConsoleOutput.Output("OpenGL GLSL: version string %s\n", S);
    const char* E = (const char*)glGetString(GL_EXTENSIONS);
    GR_GL_DetectFromStrings(V, E);
    if (GR_GL_HasExtension(E, "GL_EXT_texture_filter_anisotropic"))
    {
        // Old errors are drained so that the check below judges only the calls on the test
        // texture. The limit of 16 keeps this from looping for ever when glGetError never comes
        // back clean, as can happen without a context.
        for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i)
        {
        }
        GLuint t = 0;
        GR_TargetContents::Forget();
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        // The extension is believed only once a throwaway texture has accepted the parameter.
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1.0f);
        if (glGetError() == GL_NO_ERROR)
        {
            GLfloat maxAniso = 1.0f;
            glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &maxAniso);
            g_GLCaps.anisotropic = 1;
            g_GLCaps.maxAnisotropy = (int32_t)maxAniso;
            g_ReleaseConsoleOutput.Output("Anisotropic filtering supported, max aniso %d\n", g_GLCaps.maxAnisotropy);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &t);
    }
}

bool GR_ShadersSupported()
{
    return g_GR_ShadersSupported == 1;
}

bool Graphics::IsSurfaceFormatSupported(int32_t format)
{
    GR_DeviceReady(); // what it reports is the device's
    const GLCapabilities& c = g_GLCaps;
    // Formats 9 and 10 need the four channel and the one and two channel flags together, while 14
    // and 15 need only the four channel one. A version 2.0 device with half floats but no
    // GL_EXT_texture_rg therefore supports 14 but not 9. Unknown formats are unsupported.
    switch (format)
    {
    case 6:
    case 11: return true;
    case 9: return c.halfFloat4 && c.halfFloat12;
    case 10: return c.float4 && c.float12;
    case 12:
    case 13: return c.integer12 != 0;
    case 14: return c.halfFloat4 != 0;
    case 15: return c.float4 != 0;
    default: return false;
    }
}

void GR_GL_AddInfo(DsMap* map)
{
    if (!map) return;
    const struct
    {
        const char* key;
        GLenum name;
    } strings[] = {{"GL_VERSION", GL_VERSION},
                   {"GL_VENDOR", GL_VENDOR},
                   {"GL_RENDERER", GL_RENDERER},
                   {"GL_EXTENSIONS", GL_EXTENSIONS},
                   {"GL_SHADING_LANGUAGE_VERSION", GL_SHADING_LANGUAGE_VERSION}};
    for (const auto& s : strings)
    {
        // Without a device, or when GL returns null, the key is still added with an empty text, so
        // a reader of the map finds it either way.
        const char* text = GR_DeviceReady() ? (const char*)glGetString(s.name) : nullptr;
        map->AddStringOrReal(s.key, text ? text : "", 0.0);
    }
    GLint maxTexture = 0;
    if (GR_DeviceReady())
    {
        // Drained first so that the check after the query sees only that query's error.
        for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i)
        {
        }
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
        if (glGetError() != GL_NO_ERROR) maxTexture = 0;
    }
    // Falls back to 1024 when there is no device or the query failed.
    map->AddStringOrReal("GL_MAX_TEXTURE_SIZE", nullptr, maxTexture > 0 ? (double)maxTexture : 1024.0);
}

// =============================================================================
// [SECTION] start-up and shutdown
// =============================================================================

int GR_GL_Init(void* window, int32_t width, int32_t height, uint32_t flags)
{
    // Raised before the set-up below, so that anything called from it that asks for the device
    // finds it on.
    g_GR_DeviceReady = 1;
    GR_TargetContents::Forget(); // a new context's buffers hold nothing known
    glDepthRangef(0.0f, 1.0f);
    // The scissor test stays on from here; GR_Clear switches it off only around a clear of the
    // whole target.
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DITHER);
    glDepthFunc(GL_LEQUAL);
    GR_GL_DetectCapabilities();
    // Pixel rows are tightly packed. With GL's default alignment of 4, a row of 3 one-byte pixels
    // would be taken to be 4 bytes long and the image would shear.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Bit 3 of the flags is interpolation and bit 4 keeps the aspect ratio, so 0x18 turns on both.
    // GR_D3D_Init reads the same bits for a deferred start; keep the two in step.
    g_GR_TextureInterpolation = (flags >> 3) & 1;
    g_GR_KeepAspect = (flags >> 4) & 1;
    Graphics::CreateWhiteTexture();
    GR_ResetMatrices();
    // After a context rebuild the table's programs come back; the fixed-function
    // programs not built yet are built when a batch first needs them.
    ShaderManager_RestorePrograms();
    return 1;
}

namespace
{
// The device's GL side at the size the frame buffer got, then what a start sets
// on it: the render states, the clear, the viewport and the 2-D view.
void StartGL(void* window, uint32_t flags)
{
    // The hook may have delivered a smaller buffer than was asked for: a request of 1280 x 720 on
    // a 1024 x 600 display renders at 1024 x 600.
    s_renderW = std::min(s_requested.width, s_displayW);
    s_renderH = std::min(s_requested.height, s_displayH);
    // No frame buffer means no context: the device stays off and draws nothing.
    if (s_displayW > 0 && s_displayH > 0) GR_GL_Init(window, s_renderW, s_renderH, flags);
}

void StartView()
{
    GR_Clear(0, 0, 7, 1.0f);
    if (!g_GR_DeviceReady) return;
    // Even with nothing batched, a flush applies the dirty states and the pending program.
    GR_Batch_Flush();
    // The viewport covers the whole display, whereas the view area below takes the render size,
    // which may be smaller.
    GR_GL_SetViewport(0, 0, s_displayW, s_displayH);
    GR_SetViewArea(0.0f, 0.0f, (float)s_renderW, (float)s_renderH, 0.0f);
}
} // namespace

// Starts the device now, or with a first-need hook only records the request and sets the states a
// game can read. It returns 1 in either case, even when no frame buffer came of it, so the result
// does not say that drawing is possible; g_GR_DeviceReady does.
int GR_D3D_Init(void* window, int32_t width, int32_t height, uint32_t flags)
{
    // A new start begins at the bottom of a fresh framebuffer stack; the game
    // view's framebuffer is the platform's and stays known.
    const int32_t gameView = Graphics::g_RenderTargets.defaultFramebuffer;
    Graphics::g_RenderTargets = Graphics::RenderTargetState{};
    Graphics::g_RenderTargets.defaultFramebuffer = gameView;
    g_GR_TargetFlag = 1;
    GR_Texture_ClearTable();
    s_requested = DeviceRequest{};
    s_requested.width = width;
    s_requested.height = height;
    if (s_createFrameBuffer && s_onFirstNeed)
    {
        // What the device's start sets and a game can see before the device
        // exists: the header's switches, the render states and the lights. The
        // GL side follows at the first need (GR_RealiseDevice).
        s_requested.pending = true;
        s_requested.flags = flags;
        s_requested.window = window;
        s_requested.thread = std::this_thread::get_id();
        g_GR_TextureInterpolation = (flags >> 3) & 1;
        g_GR_KeepAspect = (flags >> 4) & 1;
        g_States.SetDefaults();
        g_GR_BatchTextureStage = 0;
        g_States.SetRenderState(RS_AlphaBlendEnable, 1);
        g_States.SetStageTexture(0, nullptr);
        g_States.SetTexFilterAll(g_GR_TextureInterpolation != 0);
        GR_ResetLights();
        return 1;
    }
    // The hook's answer is not read here: StartGL goes by the display size.
    if (s_createFrameBuffer) s_createFrameBuffer(width, height);
    StartGL(window, flags);
    g_States.SetDefaults();
    GR_ResetRenderStates();
    GR_ResetLights();
    StartView();
    if (g_GraphicsDebug.deviceMade) g_GraphicsDebug.deviceMade();
    return 1;
}

// Makes the deferred device. True only when this very call brought it up; false when nothing is
// pending, when called from another thread, or when the frame buffer could not be made.
bool GR_RealiseDevice()
{
    if (!s_requested.pending || s_requested.thread != std::this_thread::get_id()) return false;
    // Once, whether or not a device comes of it (the hook itself asks again).
    s_requested.pending = false;
    // A zero display size makes StartGL skip GR_GL_Init, so a failed hook leaves the device off.
    if (!s_createFrameBuffer(s_requested.width, s_requested.height)) GR_SetDisplaySize(0, 0);
    StartGL(s_requested.window, s_requested.flags);
    if (!g_GR_DeviceReady) return false;
    g_GLCaps.releasingTextures = 0;
    // The states the game set meanwhile reach GL as they are.
    g_States.ApplyAllStates();
    StartView();
    // GR_D3D_StartFrame could not begin a scene without a device, so a frame already open gets its
    // scene here.
    if (s_frameOpen) GR_BeginScene();
    return true;
}

// Gives back the GL objects while the context still exists, so it has to run before
// GR_D3D_Shutdown, which makes no GL calls. The ready flag stays up until then.
void GR_D3D_ReleaseGL()
{
    // Dropped first, so that nothing during the release can still bring a deferred device to life.
    s_requested.pending = false;
    if (!g_GR_DeviceReady) return;
    // What is still batched is never drawn: its program and textures go now.
    GR_Batch_Reset();
    ShaderManager_ReleaseGL();
    g_GLCaps.releasingTextures = 1;
    GR_Texture_FreeAll();
    Graphics::FreeWhiteTexture();
    // The stages would otherwise go on pointing at textures that have just been freed.
    for (int stage = 0; stage < RS_Stages; ++stage)
        g_States.SetStageTexture(stage, nullptr);
    g_GLCaps.releasingTextures = 0;
    GR_FF_ForgetPrograms();
    ShaderManager_FreeAll();
}

void GR_D3D_Shutdown()
{
    s_requested.pending = false;
    // Freed before the struct is reset, as the reset would lose the pointer.
    MemMgr_Free(g_GLCaps.shadingLanguageVersion);
    g_GLCaps = GLCapabilities{};
    g_GR_DeviceReady = 0;
    g_GR_InScene = 0;
}

// Every surface is lost here; the buffers are then cleared and all render states sent to GL again.
void GR_ResetDevice()
{
    if (!GR_DeviceReady()) return;
    GR_Surface_FreeAll();
    GR_Clear(0, 0, 7, 1.0f);
    g_States.ApplyAllStates();
}

void GR_ResetDeviceWait() {}

const char* GR_PrepareForDialog(const char* text)
{
    return text;
}

int32_t GR_GetDisplayMouseX()
{
    return 0;
}
int32_t GR_GetDisplayMouseY()
{
    return 0;
}
void GR_SetDisplayMouse(int32_t x, int32_t y) {}

// =============================================================================
// [SECTION] sizes
// =============================================================================

int32_t GR_GetDisplayWidth()
{
    GR_DeviceReady(); // what it reports is the device's
    return s_displayW;
}
int32_t GR_GetDisplayHeight()
{
    GR_DeviceReady(); // what it reports is the device's
    return s_displayH;
}

void GR_SetRenderSize(int32_t width, int32_t height)
{
    GR_DeviceReady(); // what it reports is the device's
    // Clamped before the comparison, so asking twice for 1600 on a 1280 wide display changes
    // nothing the second time and causes no flush.
    width = std::min(width, s_displayW);
    height = std::min(height, s_displayH);
    if (width == s_renderW && height == s_renderH) return;
    s_renderW = width;
    s_renderH = height;
    if (GR_DeviceReady())
    {
        // Vertices still pending belong to the old viewport and are drawn before it changes.
        GR_Batch_Flush();
        GR_GL_SetViewport(0, 0, width, height);
        GR_SetViewArea(0.0f, 0.0f, (float)width, (float)height, 0.0f);
    }
}

void GR_GetRenderSize(int32_t* width, int32_t* height)
{
    GR_DeviceReady(); // what it reports is the device's
    if (width) *width = s_renderW;
    if (height) *height = s_renderH;
}

void GR_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!GR_DeviceReady()) return;
    // The flush is what this adds to GR_GL_SetViewport; code that calls the latter directly must
    // have flushed already.
    GR_Batch_Flush();
    GR_GL_SetViewport(x, y, width, height);
}

void GR_GL_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    s_viewport[0] = x, s_viewport[1] = y, s_viewport[2] = width, s_viewport[3] = height;
    int32_t gy = FlipY(y, height);
    glEnable(GL_SCISSOR_TEST);
    glViewport(x, gy, width, height);
    // The scissor follows the viewport, so a narrower scissor has to be set after the viewport or
    // it is lost.
    s_scissor[0] = x, s_scissor[1] = y, s_scissor[2] = width, s_scissor[3] = height;
    glScissor(x, gy, width, height);
}

// All four pointers are written and must not be null, unlike those of GR_GetRenderSize.
void GR_GetViewport(int32_t* x, int32_t* y, int32_t* width, int32_t* height)
{
    GR_DeviceReady(); // what it reports is the device's
    *x = s_viewport[0], *y = s_viewport[1], *width = s_viewport[2], *height = s_viewport[3];
}

void GR_GetScissor(int32_t* x, int32_t* y, int32_t* width, int32_t* height)
{
    GR_DeviceReady(); // what it reports is the device's
    *x = s_scissor[0], *y = s_scissor[1], *width = s_scissor[2], *height = s_scissor[3];
}

// Does not flush: vertices still pending are drawn under the new rectangle unless the caller
// flushes first. GR_Clear also reads the stored rectangle to tell whether a clear covers the whole
// target.
void GR_SetScissor(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!GR_DeviceReady()) return;
    glEnable(GL_SCISSOR_TEST);
    s_scissor[0] = x, s_scissor[1] = y, s_scissor[2] = width, s_scissor[3] = height;
    glScissor(x, FlipY(y, height), width, height);
}

// =============================================================================
// [SECTION] frame
// =============================================================================

bool GR_D3D_StartFrame()
{
    VMProfilerScope mark(VM_PROFILE_ENGINE, PROF_Start_Frame);
    // A frame is no need of its own: a device made during it begins its scene then.
    s_frameOpen = true;
    // With a deferred device no scene begins, so the present request that GR_BeginScene would drop
    // is dropped here. The result is then false although the frame goes on.
    if (g_GR_DeviceReady)
        GR_BeginScene();
    else if (s_requested.pending)
        g_GR_PresentRequested = 0;
    return g_GR_DeviceReady != 0;
}

bool GR_D3D_EndFrame(bool present)
{
    VMProfilerScope mark(VM_PROFILE_ENGINE, PROF_End_Frame);
    s_frameOpen = false;
    // A frame presented before the device is made shows what a new device holds:
    // the platform makes it when it reads the picture.
    if (!g_GR_DeviceReady)
    {
        if (present && s_requested.pending) GR_Flip();
        return false;
    }
    GR_EndScene();
    g_GR_FrameEndTime = Timing_Time();
    if (present)
    {
        // GR_Flip only raises a flag, so this is the time of the request and not of a buffer swap.
        int64_t start = Timing_Time();
        GR_Flip();
        g_GR_FlipTime = Timing_Time() - start;
    }
    return true;
}

void GR_BeginScene()
{
    // A second call within a scene does nothing, so g_GR_FrameCount counts scenes and not calls.
    if (g_GR_InScene || !GR_DeviceReady()) return;
    ++g_GR_FrameCount;
    g_GR_InScene = 1;
    g_GR_PresentRequested = 0;
    Graphics::BindWhiteTexture();
    if (g_GraphicsDebug.sceneBegun) g_GraphicsDebug.sceneBegun();
}

void GR_EndScene()
{
    if (!g_GR_InScene) return;
    if (GR_DeviceReady())
    {
        if (g_GraphicsDebug.sceneEnding) g_GraphicsDebug.sceneEnding();
        // Whatever is still batched has to be drawn now, while it belongs to this scene.
        GR_Batch_Flush();
        GR_Batch_Reset();
        glActiveTexture(GL_TEXTURE0);
    }
    // Lowered even when the device is gone, or the next GR_BeginScene would be refused.
    g_GR_InScene = 0;
}

// Swaps nothing itself: it leaves a request that stands until the next scene begins.
int GR_Flip()
{
    g_GR_PresentRequested = 1;
    return 1;
}

// =============================================================================
// [SECTION] clears
// =============================================================================

void GR_Clear(uint32_t colour, uint32_t stencil, uint32_t flags, float depth)
{
    // Bit 1 is colour, 2 depth and 4 stencil; other bits are dropped, and with none left nothing
    // happens, not even a flush.
    flags &= 7;
    if (!flags || !GR_DeviceReady()) return;
    TimedStep bar(0xFF808080u, "Clear");
    // Earlier draws must land before the clear, or they would appear on top of it.
    GR_Batch_Flush();
    const Graphics::RenderTargetState& rt = Graphics::g_RenderTargets;
    // Until the target stack has been set up, the target is the game view at display size.
    int32_t tw = rt.initialised ? rt.currentWidth : s_displayW, th = rt.initialised ? rt.currentHeight : s_displayH;
    // The scissor starts at the origin and matches the target's size either way round: for a 1280
    // x 720 target both 1280 x 720 and 720 x 1280 count as whole.
    bool whole = s_scissor[0] == 0 && s_scissor[1] == 0 && (s_scissor[2] == tw || s_scissor[3] == tw) &&
                 (s_scissor[3] == th || s_scissor[2] == th);
    // The clear still counts as made: the buffers hold what it writes.
    ++g_GR_ClearCount;
    // Hands back only the buffers that GL still has to clear; 0 means that no GL clear is needed
    // at all.
    flags = GR_TargetContents::Clear(flags, colour, depth, stencil, whole);
    if (!flags) return;
    // The clear goes through the state manager so the masks it needs are in force
    // and the game's states come back afterwards. They are kept here, not on the
    // game's stack: a full stack would lose its top entry to the clear.
    RenderStateEntry saved;
    g_States.SaveEntry(saved);
    GLbitfield mask = 0;
    if (flags & 1)
    {
        // Red is the low byte and alpha the top one: 0xFF0000FF clears to opaque red.
        glClearColor((float)(colour & 0xFF) / 255.0f, (float)((colour >> 8) & 0xFF) / 255.0f,
                     (float)((colour >> 16) & 0xFF) / 255.0f, (float)(colour >> 24) / 255.0f);
        // glClear obeys the colour, depth and stencil write masks, so a mask the game had closed
        // would leave its buffer unchanged.
        g_States.SetRenderState(RS_ColorWriteEnable, 15);
        g_States.SetRenderState(RS_AlphaBlendEnable, 0);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    else
        g_States.SetRenderState(RS_ColorWriteEnable, 0);
    if (flags & 2)
    {
        glClearDepthf(depth);
        g_States.SetRenderState(RS_ZWriteEnable, 1);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    else
        g_States.SetRenderState(RS_ZWriteEnable, 0);
    if (flags & 4)
    {
        glClearStencil((GLint)stencil);
        g_States.SetRenderState(RS_StencilWriteMask, 0xFFFFFFFFu);
        g_States.SetRenderState(RS_StencilEnable, 1);
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    else
        g_States.SetRenderState(RS_StencilEnable, 0);
    // The states set above reach GL only here, so this must come before glClear.
    g_States.ApplyDirtyStates();
    // glClear is also cut by the scissor; switching it off lets a whole clear reach every pixel.
    if (whole) glDisable(GL_SCISSOR_TEST);
    glClear(mask);
    ++g_GR_ClearsMade;
    if (whole) glEnable(GL_SCISSOR_TEST);
    g_States.RestoreEntry(saved);
}

void GR_ClearScreen(uint32_t colour)
{
    GR_Batch_Flush();
    GR_Clear(colour, 0, 7, 1.0f);
}

void GR_ClearScreenAlpha(uint32_t colour, double alpha)
{
    alpha = std::clamp(alpha, 0.0, 1.0);
    // Alpha replaces the top byte and is cut, not rounded: colour 0x0000FF with alpha 0.5 becomes
    // 0x7F0000FF.
    GR_ClearScreen((colour & 0x00FFFFFFu) | ((uint32_t)(alpha * 255.0) << 24));
}

void GR_ClearDepth(float depth)
{
    GR_Batch_Flush();
    GR_Clear(0, 0, 2, depth);
}

void GR_ClearStencil(uint32_t value)
{
    GR_Batch_Flush();
    // The depth of 0 has no effect, because the depth bit is not set.
    GR_Clear(0, value, 4, 0.0f);
}

void GR_ClearExt(uint32_t mask, uint32_t colour, bool clearDepth, bool clearStencil, uint32_t stencilValue,
                 float depth)
{
    GR_Batch_Flush();
    // The two switches add to the mask and never remove from it: mask 1 with clearDepth gives 3,
    // and a mask that already holds 2 clears depth without the switch.
    GR_Clear(colour, stencilValue, mask | (clearDepth ? 2 : 0) | (clearStencil ? 4 : 0), depth);
}

void GR_SetVSync(int32_t value)
{
    g_GR_VSync = value;
}
void GR_SetAntiAliasing(int32_t level) {}

// =============================================================================
// [SECTION] framebuffer stack
// =============================================================================

Graphics::RenderTargetState Graphics::g_RenderTargets;

namespace
{
// Marks a GL object that was not made. Framebuffer names are tested against 0 as well, which GL
// uses for no object of its own.
constexpr uint32_t NO_GL_NAME = 0xFFFFFFFFu;

// Sets up the stack once, with the game view at the bottom at display size; later calls return at
// once. GR_D3D_Init resets the state, so the next use runs this again and picks up the display
// size of that moment.
void InitTargetStack()
{
    Graphics::RenderTargetState& rt = Graphics::g_RenderTargets;
    if (rt.initialised) return;
    for (Graphics::FramebufferEntry& e : rt.stack)
        e = Graphics::FramebufferEntry{};
    rt.stack[0].framebuffer = rt.defaultFramebuffer;
    rt.stack[0].width = s_displayW;
    rt.stack[0].height = s_displayH;
    rt.depth = 0;
    rt.currentFramebuffer = rt.defaultFramebuffer;
    rt.currentWidth = s_displayW;
    rt.currentHeight = s_displayH;
    rt.currentFormat = 6;
    // SetRenderTarget refuses any index at or above this, so only attachment 0 can be used while
    // it is 1.
    rt.colourAttachments = 1;
    rt.initialised = true;
}

// Colour attachments 1.. of the entry come off its framebuffer (bound now).
void DetachExtraColours(Graphics::FramebufferEntry& e)
{
    bool any = false;
    for (int i = 1; i < 4; ++i)
    {
        // Only slots recorded in the entry are detached. The record is cleared even without a
        // device, so no stale name remains.
        if (!e.attachments[i]) continue;
        if (GR_DeviceReady())
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, 0, 0);
        e.attachments[i] = 0;
        any = true;
    }
    if (any) GR_TargetContents::SetExtraColours(false);
}

void AttachDepth(CTexture* d)
{
    Graphics::RenderTargetState& rt = Graphics::g_RenderTargets;
    if (!d || !(d->m_flags & 0x200))
    {
        // No depth target: whatever an earlier set attached comes off, so a freed
        // depth page is never drawn into.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
        rt.currentDepthTexture = 0;
        GR_TargetContents::SetDepthAttachment((uint32_t)rt.currentFramebuffer, GR_TargetContents::NO_DEPTH);
        return;
    }
    // Depth that is not held in a texture comes from a renderbuffer, if one was made.
    if (!d->Uploaded() || d->m_glName == 0)
    {
        if (d->m_depthBuffer != NO_GL_NAME)
        {
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, d->m_depthBuffer);
            // Textures and renderbuffers are numbered separately in GL, so texture 5 and
            // renderbuffer 5 can both exist; the added bit keeps them apart in the record.
            GR_TargetContents::SetDepthAttachment((uint32_t)rt.currentFramebuffer,
                                                  d->m_depthBuffer | GR_TargetContents::RENDERBUFFER);
        }
    }
    else
    {
        // With packed depth and stencil, one texture serves both attachments.
        glFramebufferTexture2D(GL_FRAMEBUFFER,
                               g_GLCaps.packedDepthStencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                               GL_TEXTURE_2D, d->m_glName, 0);
        rt.currentDepthTexture = d->m_glName;
        GR_TargetContents::SetDepthAttachment((uint32_t)rt.currentFramebuffer, d->m_glName);
    }
    // Comes last, so that a stencil buffer of its own replaces the stencil half of a packed
    // attachment.
    if (d->m_stencilBuffer != NO_GL_NAME)
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, d->m_stencilBuffer);
}
} // namespace

void Graphics::RecordCallSite(const char* file, int32_t line)
{
    // Only the pointer is kept, so the text must outlive the record, as a string literal does.
    g_RenderTargets.callFile = file;
    g_RenderTargets.callLine = line;
}

void Graphics::BindFramebuffer(int32_t framebuffer)
{
    // -1 is NO_GL_NAME read as a signed number: a framebuffer that was never made. The recorded
    // call site tells who asked for it, which is why GR_RECORD_CALL_SITE comes right before each
    // bind here.
    if (framebuffer == -1)
    {
        const RenderTargetState& rt = g_RenderTargets;
        g_ConsoleOutput.Output("File: %s\n, Line: %d\n\n", rt.callFile ? rt.callFile : "", rt.callLine);
    }
    // No need of its own: a device made later binds the game view's framebuffer as
    // it makes it (a name from before then may already be gone).
    if (g_GR_DeviceReady) glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)framebuffer);
    GR_TargetContents::SetTarget((uint32_t)framebuffer);
}

void Graphics::SetDefaultTarget(int32_t framebuffer, int32_t width, int32_t height, int32_t format)
{
    RenderTargetState& rt = g_RenderTargets;
    // Stored before the stack is set up, so that a fresh bottom entry already holds this
    // framebuffer.
    rt.defaultFramebuffer = framebuffer;
    InitTargetStack();
    FramebufferEntry& e = rt.stack[rt.depth];
    // Must come before the bind below: detaching works on the framebuffer that is bound, which is
    // still the old one.
    if (e.framebuffer && rt.colourAttachments > 1) DetachExtraColours(e);
    GR_RECORD_CALL_SITE();
    BindFramebuffer(framebuffer);
    e.framebuffer = framebuffer;
    e.width = width;
    e.height = height;
    e.formats[0] = format;
    rt.currentFramebuffer = framebuffer;
    rt.currentWidth = width;
    rt.currentHeight = height;
    rt.currentFormat = format;
}

// Adds an empty entry without touching GL; SetRenderTarget with index 0 then fills it. On a full
// stack it returns false and changes nothing, so the caller must not pop for it.
bool Graphics::PushTarget()
{
    InitTargetStack();
    RenderTargetState& rt = g_RenderTargets;
    if (rt.depth >= FRAMEBUFFER_STACK_SIZE - 1) return false;
    ++rt.depth;
    rt.stack[rt.depth] = FramebufferEntry{};
    return true;
}

// Points the top entry at a texture; it does not push, so without a PushTarget before it the
// current entry is overwritten. Index 0 switches framebuffers, and higher indexes add colour
// attachments to the one already bound, so index 0 has to come first.
bool Graphics::SetRenderTarget(int32_t index, CTexture* texture, CTexture* depth)
{
    // Pending vertices belong to the previous target.
    GR_Batch_Flush();
    InitTargetStack();
    RenderTargetState& rt = g_RenderTargets;
    if (index < 0 || index >= rt.colourAttachments || !texture || !GR_DeviceReady()) return false;
    // The GL name and framebuffer used below exist only once the texture has been uploaded.
    if (!texture->Uploaded())
    {
        FlushTexture(texture);
        LoadTexture(texture, true, 0);
    }
    FramebufferEntry& top = rt.stack[rt.depth];
    if (index >= 1)
    {
        // The game view's framebuffer takes no extra attachments; the request is passed over and
        // still reported as true.
        if (top.framebuffer && top.framebuffer != rt.defaultFramebuffer)
        {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + index, GL_TEXTURE_2D, texture->m_glName, 0);
            top.attachments[index] = (int32_t)texture->m_glName;
            GR_TargetContents::SetExtraColours(true);
        }
        return true;
    }
    if (texture->m_framebuffer == 0 || texture->m_framebuffer == NO_GL_NAME) return false;
    // Done while the entry's old framebuffer is still bound, or the extra textures would stay
    // attached to it.
    DetachExtraColours(top);
    GR_RECORD_CALL_SITE();
    BindFramebuffer((int32_t)texture->m_framebuffer);
    top.framebuffer = (int32_t)texture->m_framebuffer;
    top.width = texture->m_width;
    top.height = texture->m_height;
    top.formats[0] = texture->m_format;
    rt.currentFramebuffer = top.framebuffer;
    rt.currentWidth = top.width;
    rt.currentHeight = top.height;
    rt.currentFormat = texture->m_format;
    // From here y is passed to GL unflipped, as surfaces are drawn as they are.
    g_GR_TargetFlag = -1;
    // Without a separate depth texture the target's own depth is used. The new framebuffer must be
    // bound and recorded in rt by now, as AttachDepth works on both.
    AttachDepth(depth ? depth : texture);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // An incomplete framebuffer is only reported; the target stays set and the result is still
    // true.
    if (status != GL_FRAMEBUFFER_COMPLETE) g_ConsoleOutput.Output("Framebuffer error: 0x%x\n", (unsigned)status);
    return true;
}

// Goes back to the entry below, and returns false at the bottom of the stack. Viewport, scissor
// and view area stay as they are, so the caller has to set them for the target it returns to.
bool Graphics::PopTarget()
{
    GR_Batch_Flush();
    RenderTargetState& rt = g_RenderTargets;
    if (!rt.initialised)
    {
        InitTargetStack();
        return false;
    }
    if (rt.depth == 0) return false;
    // The framebuffer being left is still bound here, as detaching requires.
    DetachExtraColours(rt.stack[rt.depth]);
    const FramebufferEntry& below = rt.stack[rt.depth - 1];
    GR_RECORD_CALL_SITE();
    BindFramebuffer(below.framebuffer);
    rt.currentFramebuffer = below.framebuffer;
    rt.currentFormat = below.formats[0];
    rt.currentWidth = below.width;
    rt.currentHeight = below.height;
    // Only the bottom entry is the game view; popping from one surface to another keeps the
    // unflipped y.
    if (--rt.depth == 0) g_GR_TargetFlag = 1;
    return true;
}

// Empties the entries without any GL call, so the framebuffer that is bound stays bound.
void Graphics::ResetTargetStack()
{
    RenderTargetState& rt = g_RenderTargets;
    for (FramebufferEntry& e : rt.stack)
        e = FramebufferEntry{};
    rt.callFile = nullptr;
    rt.callLine = 0;
}

int32_t Graphics::GetTargetFormat()
{
    const RenderTargetState& rt = g_RenderTargets;
    // The target being drawn is the top entry; the one below is the one a pop
    // would return to.
    if (!rt.initialised || rt.depth == 0) return 6;
    return rt.stack[rt.depth].formats[0];
}

// Looks at the top entry only: a texture that is a target further down the stack gives false.
bool Graphics::IsBoundAsTarget(const CTexture* texture)
{
    const RenderTargetState& rt = g_RenderTargets;
    if (!texture || !rt.initialised || rt.depth == 0) return false;
    const FramebufferEntry& top = rt.stack[rt.depth];
    // Textures without a framebuffer hold 0 or NO_GL_NAME; without these tests such a texture
    // could match an entry whose framebuffer is 0.
    if (texture->m_framebuffer != NO_GL_NAME && texture->m_framebuffer != 0 &&
        (int32_t)texture->m_framebuffer == top.framebuffer)
        return true;
    // Extra colour attachments are recorded by texture name and not by framebuffer, so they need a
    // comparison of their own.
    for (int i = 1; i < 4; ++i)
        if (top.attachments[i] && texture->Uploaded() && (int32_t)texture->m_glName == top.attachments[i]) return true;
    return false;
}
