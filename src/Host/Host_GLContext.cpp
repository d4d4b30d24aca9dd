// The EGL surfaceless context and the game view's frame buffer (see the header).
#include "Host/Host_GLContext.h"

#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_TargetContents.h"
#include "Host/Host_Window.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace
{
// Brings up an OpenGL ES context, either through the window or on a surfaceless EGL display, and
// keeps the one frame buffer that the game view is drawn into. HostGL_UseWindow and
// HostGL_DrawIntoWindow only set flags, which HostGL_Open and HostFrameBuffer_Create read later,
// so they must be called first. The context must be open before a frame buffer is created.
// HostGL_Close takes things down in reverse, as deleting GL objects needs the context still
// current. With a window, s_display and s_context stay empty and the window code answers for the
// context.
EGLDisplay s_display = EGL_NO_DISPLAY;
EGLContext s_context = EGL_NO_CONTEXT;
// The client version that was asked for and granted, 3 or 2; it stays 0 while the context is the
// window's.
int s_major = 0;
bool s_useWindow = false;
bool s_drawIntoWindow = true;
HostFrameBuffer s_fb;

// Looks for a whole word in a space-separated extension list. A hit counts only when it starts the
// list or follows a space, and ends at a space or the terminator, so "EGL_KHR_image" is not found
// inside "EGL_KHR_image_base". A null list, as a failed query returns, has no words.
bool HasWord(const char* list, const char* name)
{
    if (!list) return false;
    size_t n = strlen(name);
    for (const char* p = strstr(list, name); p; p = strstr(p + 1, name))
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
    return false;
}

// eglGetError reports the last EGL call only and resets it, so this must run before any clean-up
// that calls EGL again.
void Fail(const char* what)
{
    fprintf(stderr, "runner: no OpenGL ES context (%s, EGL error 0x%x); drawing nothing\n", what,
            (unsigned)eglGetError());
}
} // namespace

void HostGL_UseWindow(bool window)
{
    s_useWindow = window;
}

void HostGL_DrawIntoWindow(bool direct)
{
    s_drawIntoWindow = direct;
}

bool HostGL_Open()
{
    // Either kind of context counts as open, which is what makes a second call harmless.
    if (s_context != EGL_NO_CONTEXT || HostWindow_IsOpen()) return true;
    if (s_useWindow)
    {
        // On success nothing below runs: the window owns its context.
        if (HostWindow_Open(0, 0)) return true;
        fprintf(stderr, "runner: running offscreen\n");
    }
    // Asking without a display gives the client extensions. They must be checked before a platform
    // display is requested, and the query gives null where EGL has no such extensions.
    const char* clientExts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!HasWord(clientExts, "EGL_MESA_platform_surfaceless"))
    {
        fprintf(stderr,
                "runner: no OpenGL ES context (EGL lacks EGL_MESA_platform_surfaceless); drawing nothing\n");
        return false;
    }
    auto getPlatformDisplay = (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
    if (!getPlatformDisplay)
    {
        Fail("no eglGetPlatformDisplayEXT");
        return false;
    }
    s_display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (s_display == EGL_NO_DISPLAY || !eglInitialize(s_display, &major, &minor))
    {
        Fail("no surfaceless EGL display");
        // An uninitialised display is forgotten here, so that HostGL_Close does not try to
        // terminate it.
        s_display = EGL_NO_DISPLAY;
        return false;
    }
    // Without this extension a context cannot be made current with no surface, as the end of this
    // function does.
    if (!HasWord(eglQueryString(s_display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context"))
    {
        Fail("EGL_KHR_surfaceless_context missing");
        HostGL_Close();
        return false;
    }
    // The surface type has to be named: EGL's default asks for window support, which a surfaceless
    // display has no use for.
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE,
                                    EGL_PBUFFER_BIT,
                                    EGL_RENDERABLE_TYPE,
                                    EGL_OPENGL_ES2_BIT,
                                    EGL_RED_SIZE,
                                    8,
                                    EGL_GREEN_SIZE,
                                    8,
                                    EGL_BLUE_SIZE,
                                    8,
                                    EGL_ALPHA_SIZE,
                                    8,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // No match is not fatal: context creation is tried with a null config, which drivers that
    // support contexts without a config accept.
    if (!eglChooseConfig(s_display, configAttribs, &config, 1, &count) || count < 1) config = nullptr;
    if (!eglBindAPI(EGL_OPENGL_ES_API))
    {
        Fail("eglBindAPI(ES)");
        HostGL_Close();
        return false;
    }
    // ES 3 first; a driver that only offers 2.0 (or is told to) refuses it.
    for (EGLint version : {3, 2})
    {
        const EGLint ctxAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, version, EGL_NONE};
        s_context = eglCreateContext(s_display, config, EGL_NO_CONTEXT, ctxAttribs);
        if (s_context != EGL_NO_CONTEXT)
        {
            s_major = version;
            break;
        }
    }
    if (s_context == EGL_NO_CONTEXT)
    {
        Fail("eglCreateContext");
        HostGL_Close();
        return false;
    }
    if (!eglMakeCurrent(s_display, EGL_NO_SURFACE, EGL_NO_SURFACE, s_context))
    {
        Fail("eglMakeCurrent without a surface");
        HostGL_Close();
        return false;
    }
    return true;
}

// Also the clean-up for a half-finished HostGL_Open, so each step copes with what was never made.
void HostGL_Close()
{
    HostFrameBuffer_Destroy();
    HostWindow_Close();
    if (s_display != EGL_NO_DISPLAY)
    {
        // A context that is still current is only marked for deletion, so it is released first.
        eglMakeCurrent(s_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (s_context != EGL_NO_CONTEXT) eglDestroyContext(s_display, s_context);
        eglTerminate(s_display);
    }
    s_context = EGL_NO_CONTEXT;
    s_display = EGL_NO_DISPLAY;
    s_major = 0;
}

bool HostGL_IsOpen()
{
    return s_context != EGL_NO_CONTEXT || HostWindow_IsOpen();
}
int HostGL_ContextMajor()
{
    return HostWindow_IsOpen() ? HostWindow_ContextMajor() : s_major;
}

bool HostFrameBuffer_Create(int width, int height)
{
    // This return leaves an existing frame buffer as it was; the failures further down come after
    // it has been destroyed.
    if (!HostGL_IsOpen() || width <= 0 || height <= 0) return false;
    HostFrameBuffer_Destroy();
    // The size comes from the archive's header: the driver is not trusted with one
    // beyond its own limits (llvmpipe overruns its stack on such a storage call).
    GLint maxTexture = 0, maxRenderbuffer = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
    // The colour texture and the depth renderbuffer share one size, so the smaller limit holds for
    // both: with 16384 and 8192, a width of 10000 is refused. Limits that read as 0 refuse every
    // size.
    const GLint limit = maxTexture < maxRenderbuffer ? maxTexture : maxRenderbuffer;
    // Textures made before the device starts (the launch images) keep to the limit too.
    if (maxTexture > 0) g_GLCaps.maxTextureSize = maxTexture;
    if (width > limit || height > limit)
    {
        fprintf(stderr, "runner: a frame buffer of %d x %d exceeds the GL limit of %d; drawing nothing\n", width,
                height, (int)limit);
        return false;
    }
    GR_TargetContents::Forget();
    if (s_drawIntoWindow && HostWindow_IsOpen())
    {
        // The window is given the size before it is asked whether its drawable matches; if it does
        // not, the view gets a frame buffer of its own below.
        HostWindow_SetSize(width, height);
        if (HostWindow_CanDrawDirect(width, height))
        {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            s_fb.width = width;
            s_fb.height = height;
            s_fb.window = true;
            GR_SetDisplaySize(width, height);
            Graphics::SetDefaultTarget(0, width, height, 6);
            return true;
        }
    }
    glGenFramebuffers(1, &s_fb.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, s_fb.framebuffer);
    glGenTextures(1, &s_fb.colourTexture);
    glBindTexture(GL_TEXTURE_2D, s_fb.colourTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // There is only one mipmap level, so a filter without mipmaps is needed for the texture to be
    // sampled at all; ES 2.0 also wants clamping for sizes that are not powers of two.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_fb.colourTexture, 0);
    glGenRenderbuffers(1, &s_fb.depthStencil);
    glBindRenderbuffer(GL_RENDERBUFFER, s_fb.depthStencil);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8_OES, width, height);
    // One packed buffer is attached at both points, since ES 2.0 has no combined depth-stencil
    // attachment.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, s_fb.depthStencil);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_fb.depthStencil);
    s_fb.width = width;
    s_fb.height = height;
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
    {
        fprintf(stderr, "Failed to make complete framebuffer object %x\n", (unsigned)status);
        HostFrameBuffer_Destroy();
        return false;
    }
    // The graphics layer hears of the size and target only once the buffer is complete; after a
    // failure it keeps the 0 x 0 that HostFrameBuffer_Destroy set.
    GR_SetDisplaySize(width, height);
    Graphics::SetDefaultTarget((int32_t)s_fb.framebuffer, width, height, 6);
    HostWindow_SetSize(width, height);
    return true;
}

void HostFrameBuffer_Destroy()
{
    if (!HostGL_IsOpen()) return;
    if (s_fb.framebuffer)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &s_fb.framebuffer);
        // The name is still needed after the GL deletion, so the record is reset only at the end.
        GR_TargetContents::DropFramebuffer(s_fb.framebuffer);
        GR_TargetContents::SetTarget(0);
    }
    if (s_fb.colourTexture) glDeleteTextures(1, &s_fb.colourTexture);
    if (s_fb.depthStencil) glDeleteRenderbuffers(1, &s_fb.depthStencil);
    // For a window's own frame buffer all names are 0: nothing is deleted, and only this record
    // and the display size are cleared.
    s_fb = HostFrameBuffer{};
    GR_SetDisplaySize(0, 0);
}

const HostFrameBuffer& HostFrameBuffer_Get()
{
    return s_fb;
}
