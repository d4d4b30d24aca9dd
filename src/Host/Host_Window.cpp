// The SDL2 window host (see the header).
#include "Host/Host_Window.h"

#include "Files/Graphics/GR_TargetContents.h"
#include "Host/Host_DialogWindow.h"
#include "Host/Host_Dialogs.h"
#include "Host/Host_Gamepad.h"
#include "Host/Host_IdleTimer.h"
#include "Host/Host_Input.h"
#include "Host/Host_Motion.h"
#include "Host/Host_Presenter.h"

#include <GLES3/gl3.h>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <vector>

#if __has_include(<SDL2/SDL.h>)
#include <SDL2/SDL.h>
#define HOST_HAVE_SDL_HEADERS 1
#endif

namespace
{
// The test double of the event queue (either build): it runs at every pump in
// place of SDL's queue and may post a close as the close button would. The post
// may come from another thread (a test's tool).
void (*s_pumpDouble)() = nullptr;
std::atomic<bool> s_closePosted{false};
} // namespace

void HostWindow_UsePumpDouble(void (*pump)())
{
    s_pumpDouble = pump;
    s_closePosted.store(false);
}

void HostWindow_PostClose()
{
    s_closePosted.store(true);
}

#ifdef HOST_HAVE_SDL_HEADERS
namespace
{
// The SDL entry points the window needs, looked up once.
struct SDLApi
{
    void* lib = nullptr;
    int (*Init)(Uint32);
    void (*Quit)();
    const char* (*GetError)();
    SDL_bool (*SetHint)(const char*, const char*);
    int (*GL_SetAttribute)(SDL_GLattr, int);
    SDL_Window* (*CreateWindow)(const char*, int, int, int, int, Uint32);
    void (*DestroyWindow)(SDL_Window*);
    void (*SetWindowSize)(SDL_Window*, int, int);
    SDL_GLContext (*GL_CreateContext)(SDL_Window*);
    void (*GL_DeleteContext)(SDL_GLContext);
    int (*GL_MakeCurrent)(SDL_Window*, SDL_GLContext);
    void (*GL_SwapWindow)(SDL_Window*);
    int (*GL_GetAttribute)(SDL_GLattr, int*);
    void (*GL_GetDrawableSize)(SDL_Window*, int*, int*);
    int (*GL_SetSwapInterval)(int);
    int (*PollEvent)(SDL_Event*);
    void (*GetWindowSize)(SDL_Window*, int*, int*);
    void (*SetWindowTitle)(SDL_Window*, const char*);
    void (*ShowWindow)(SDL_Window*);
    void (*HideWindow)(SDL_Window*);
    Uint32 (*GetWindowFlags)(SDL_Window*);
    int (*GetWindowDisplayIndex)(SDL_Window*);
    int (*GetDisplayDPI)(int, float*, float*, float*);
};
SDLApi s_sdl;
SDL_Window* s_window = nullptr;
SDL_GLContext s_context = nullptr;
int s_major = 0;
bool s_closeRequested = false;
bool s_snapshotDone = false;
bool s_gameTitle = false; // the game gave the title (window_set_caption)
unsigned s_lastFbo = 0;   // the frame buffer presented last and its size
int s_lastWidth = 0, s_lastHeight = 0;
double s_dpiX = 0, s_dpiY = 0; // the window's display, once asked

template <typename F> bool Bind(F*& out, const char* name)
{
    out = (F*)dlsym(s_sdl.lib, name);
    return out != nullptr;
}

bool LoadSDL()
{
    if (s_sdl.lib) return true;
    s_sdl.lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!s_sdl.lib)
    {
        fprintf(stderr, "runner: no window (SDL2 not found: %s)\n", dlerror());
        return false;
    }
    bool ok =
        Bind(s_sdl.Init, "SDL_Init") && Bind(s_sdl.Quit, "SDL_Quit") &&
        Bind(s_sdl.GetError, "SDL_GetError") && Bind(s_sdl.SetHint, "SDL_SetHint") &&
        Bind(s_sdl.GL_SetAttribute, "SDL_GL_SetAttribute") && Bind(s_sdl.CreateWindow, "SDL_CreateWindow") &&
        Bind(s_sdl.DestroyWindow, "SDL_DestroyWindow") && Bind(s_sdl.SetWindowSize, "SDL_SetWindowSize") &&
        Bind(s_sdl.GL_CreateContext, "SDL_GL_CreateContext") &&
        Bind(s_sdl.GL_DeleteContext, "SDL_GL_DeleteContext") &&
        Bind(s_sdl.GL_MakeCurrent, "SDL_GL_MakeCurrent") && Bind(s_sdl.GL_SwapWindow, "SDL_GL_SwapWindow") &&
        Bind(s_sdl.GL_GetAttribute, "SDL_GL_GetAttribute") &&
        Bind(s_sdl.GL_GetDrawableSize, "SDL_GL_GetDrawableSize") &&
        Bind(s_sdl.GL_SetSwapInterval, "SDL_GL_SetSwapInterval") && Bind(s_sdl.PollEvent, "SDL_PollEvent") &&
        Bind(s_sdl.GetWindowSize, "SDL_GetWindowSize") && Bind(s_sdl.SetWindowTitle, "SDL_SetWindowTitle") &&
        Bind(s_sdl.ShowWindow, "SDL_ShowWindow") && Bind(s_sdl.HideWindow, "SDL_HideWindow") &&
        Bind(s_sdl.GetWindowFlags, "SDL_GetWindowFlags") &&
        Bind(s_sdl.GetWindowDisplayIndex, "SDL_GetWindowDisplayIndex") &&
        Bind(s_sdl.GetDisplayDPI, "SDL_GetDisplayDPI");
    if (!ok)
    {
        fprintf(stderr, "runner: no window (SDL2 lacks %s)\n", "an entry point");
        dlclose(s_sdl.lib);
        s_sdl = SDLApi{};
        return false;
    }
    return true;
}
} // namespace

namespace
{
// The window and an ES context on it (3 first, then 2) through the GL that SDL
// picks; false with SDL's reason in its error.
bool CreateWindowAndContext(int width, int height)
{
    if (s_sdl.Init(SDL_INIT_VIDEO) != 0) return false;
    for (int major : {3, 2})
    {
        s_sdl.GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
        s_sdl.GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
        s_sdl.GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
        s_sdl.GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        // As the game view's frame buffer has, so that the window's own can stand for it.
        s_sdl.GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        s_sdl.GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        if (!s_window)
            s_window = s_sdl.CreateWindow("runner", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          width > 0 ? width : 640, height > 0 ? height : 480,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        if (!s_window) return false;
        s_context = s_sdl.GL_CreateContext(s_window);
        if (s_context)
        {
            s_major = major;
            return true;
        }
    }
    return false;
}
} // namespace

bool HostWindow_Open(int width, int height)
{
    if (s_window) return true;
    if (!LoadSDL()) return false;
    s_sdl.SetHint("SDL_SHUTDOWN_DBUS_ON_QUIT", "1");
    // The display's own GL first: on X11 its swap of a software rasterizer's frame
    // goes through shared memory, where EGL's writes the picture down the socket.
    bool made = CreateWindowAndContext(width, height);
    if (!made)
    {
        HostWindow_Close();
        s_sdl.SetHint("SDL_VIDEO_X11_FORCE_EGL", "1");
        made = CreateWindowAndContext(width, height);
    }
    if (!made)
    {
        fprintf(stderr, "runner: no window (%s)\n", s_sdl.GetError());
        HostWindow_Close();
        return false;
    }
    s_sdl.GL_MakeCurrent(s_window, s_context);
    s_sdl.GL_SetSwapInterval(0); // the frame loop paces itself
    // SDL keeps process-wide connections (the session bus) until SDL_Quit: a run
    // that ends without closing the window still gives them back.
    static bool s_atExit = false;
    if (!s_atExit) s_atExit = atexit(HostWindow_Close) == 0;
    s_closeRequested = false;
    s_snapshotDone = false;
    s_gameTitle = false;
    s_dpiX = s_dpiY = 0;
    HostGamepad_Open(s_sdl.lib);
    HostMotion_Open(s_sdl.lib);
    HostIdleTimer_Attach(s_sdl.lib);
    HostDialogs_AttachWindow(s_sdl.lib, s_window);
    return true;
}

void HostWindow_Close()
{
    if (!s_sdl.lib || (!s_window && !s_context)) return;
    HostDialogWindow_Close();
    s_lastFbo = 0;
    HostGamepad_Close();
    HostMotion_Close();
    HostIdleTimer_Attach(nullptr);
    HostDialogs_AttachWindow(nullptr, nullptr);
    if (s_context) s_sdl.GL_DeleteContext(s_context);
    if (s_window) s_sdl.DestroyWindow(s_window);
    s_context = nullptr;
    s_window = nullptr;
    s_major = 0;
    // SDL unloads libdbus (which it opened for input methods and the screen
    // saver) at SDL_Quit while libdbus still holds its process-wide state; keep
    // the library loaded so that state stays reachable rather than orphaned.
    static void* s_dbus = nullptr;
    if (!s_dbus) s_dbus = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_NOLOAD);
    s_sdl.Quit();
}

bool HostWindow_IsOpen()
{
    return s_context != nullptr;
}

int HostWindow_ContextMajor()
{
    return s_major;
}

void HostWindow_SetSize(int width, int height)
{
    if (s_window && width > 0 && height > 0) s_sdl.SetWindowSize(s_window, width, height);
}

bool HostWindow_CloseRequested()
{
    return s_closeRequested || s_closePosted.load();
}

void HostWindow_SetTitle(const char* title, bool fromGame)
{
    if (!s_window || !title || (!fromGame && s_gameTitle)) return;
    s_gameTitle = s_gameTitle || fromGame;
    s_sdl.SetWindowTitle(s_window, title);
}

int HostWindow_Visible(int show)
{
    if (!s_window) return -1;
    if (show == 1) s_sdl.ShowWindow(s_window);
    if (show == 0) s_sdl.HideWindow(s_window);
    const Uint32 flags = s_sdl.GetWindowFlags(s_window);
    return (flags & SDL_WINDOW_SHOWN) && !(flags & SDL_WINDOW_HIDDEN) ? 1 : 0;
}

namespace
{
// The X screen's size in pixels over its size in millimetres, when SDL tells no
// DPI (it reads the outputs' sizes, which virtual and some remote screens lack).
bool X11ScreenDPI(double* x, double* y)
{
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!xlib) return false;
    auto open = (void* (*)(const char*))dlsym(xlib, "XOpenDisplay");
    auto close = (int (*)(void*))dlsym(xlib, "XCloseDisplay");
    auto screen = (int (*)(void*))dlsym(xlib, "XDefaultScreen");
    auto width = (int (*)(void*, int))dlsym(xlib, "XDisplayWidth");
    auto height = (int (*)(void*, int))dlsym(xlib, "XDisplayHeight");
    auto widthMM = (int (*)(void*, int))dlsym(xlib, "XDisplayWidthMM");
    auto heightMM = (int (*)(void*, int))dlsym(xlib, "XDisplayHeightMM");
    bool ok = false;
    if (open && close && screen && width && height && widthMM && heightMM)
        if (void* d = open(nullptr))
        {
            const int n = screen(d), mmw = widthMM(d, n), mmh = heightMM(d, n);
            if (mmw > 0 && mmh > 0)
            {
                *x = width(d, n) * 25.4 / mmw;
                *y = height(d, n) * 25.4 / mmh;
                ok = true;
            }
            close(d);
        }
    dlclose(xlib);
    return ok;
}
} // namespace

// Whole dots: the sizes they come from are whole millimetres.
bool HostWindow_DisplayDPI(double* x, double* y)
{
    if (!s_window) return false;
    if (!(s_dpiX > 0))
    {
        float hdpi = 0, vdpi = 0;
        const int display = s_sdl.GetWindowDisplayIndex(s_window);
        double dx = 0, dy = 0;
        if (display >= 0 && s_sdl.GetDisplayDPI(display, nullptr, &hdpi, &vdpi) == 0 && hdpi > 0 && vdpi > 0)
            dx = hdpi, dy = vdpi;
        else if (!X11ScreenDPI(&dx, &dy))
            return false;
        s_dpiX = std::round(dx);
        s_dpiY = std::round(dy);
    }
    *x = s_dpiX;
    *y = s_dpiY;
    return s_dpiX > 0 && s_dpiY > 0;
}

double HostWindow_PixelScale()
{
    int w = 0, h = 0, dw = 0, dh = 0;
    if (!s_window) return 1.0;
    s_sdl.GetWindowSize(s_window, &w, &h);
    s_sdl.GL_GetDrawableSize(s_window, &dw, &dh);
    return w > 0 && dw > 0 ? (double)dw / w : 1.0;
}

bool HostWindow_CanDrawDirect(int width, int height)
{
    if (!s_window || !s_context) return false;
    int dw = 0, dh = 0, depth = 0, stencil = 0;
    s_sdl.GL_GetDrawableSize(s_window, &dw, &dh);
    s_sdl.GL_GetAttribute(SDL_GL_DEPTH_SIZE, &depth);
    s_sdl.GL_GetAttribute(SDL_GL_STENCIL_SIZE, &stencil);
    return dw == width && dh == height && depth >= 24 && stencil >= 8;
}

bool HostWindow_Present(unsigned fbo, int width, int height, bool gameFrame)
{
    if (!s_window) return false;
    HostWindow_PumpEvents();
    if (s_major < 3 && fbo != 0) return false;
    // In the window's own frame buffer (0) the picture is gone after the swap:
    // a dialog's loop then shows black behind it.
    s_lastFbo = fbo;
    s_lastWidth = width;
    s_lastHeight = height;
    int dw = 0, dh = 0;
    s_sdl.GL_GetDrawableSize(s_window, &dw, &dh);
    // The blit obeys the scissor test; the runner's scissor is put back after.
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The window's own frame buffer holds the frame already.
    if (fbo != 0) glBlitFramebuffer(0, 0, width, height, 0, 0, dw, dh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // A dialog up is drawn over the game's picture.
    HostDialogWindow_Draw(dw, dh, HostWindow_PixelScale());
    const char* snapshot = getenv("RUNNER_WINDOW_SNAPSHOT");
    if (gameFrame && snapshot && *snapshot && !s_snapshotDone && dw > 0 && dh > 0)
    {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        std::vector<uint8_t> rgba;
        if (HostPresenter_ReadFrame(dw, dh, &rgba))
            s_snapshotDone = HostPresenter_WritePNG(snapshot, dw, dh, rgba.data());
    }
    s_sdl.GL_SwapWindow(s_window);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    GR_TargetContents::SetTarget(fbo);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    return true;
}

bool HostWindow_Redraw()
{
    if (!s_window || s_major < 3) return false;
    int dw = 0, dh = 0;
    s_sdl.GL_GetDrawableSize(s_window, &dw, &dh);
    GLint read = 0, draw = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (s_lastFbo)
    {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, s_lastFbo);
        glBlitFramebuffer(0, 0, s_lastWidth, s_lastHeight, 0, 0, dw, dh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    else
    {
        // Nothing presented yet: a black window behind the dialog.
        GLfloat clear[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
    }
    HostDialogWindow_Draw(dw, dh, HostWindow_PixelScale());
    s_sdl.GL_SwapWindow(s_window);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)read);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)draw);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    return true;
}

namespace
{
// The key's own character: what the key types on a US layout, shifted or not.
uint32_t OwnCharacter(const SDL_Keysym& k)
{
    const bool shift = (k.mod & KMOD_SHIFT) != 0, caps = (k.mod & KMOD_CAPS) != 0;
    const SDL_Keycode c = k.sym;
    if (c >= 'a' && c <= 'z') return (uint32_t)(shift != caps ? c - 'a' + 'A' : c);
    if (c < 32 || c >= 127) return 0;
    if (!shift) return (uint32_t)c;
    static const char plain[] = "1234567890-=[]\\;',./`";
    static const char shifted[] = "!@#$%^&*()_+{}|:\"<>?~";
    const char* at = strchr(plain, (int)c);
    return at ? (uint32_t)(unsigned char)shifted[at - plain] : (uint32_t)c;
}

int32_t ButtonOf(Uint8 sdlButton)
{
    switch (sdlButton)
    {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_RIGHT: return 2;
    case SDL_BUTTON_MIDDLE: return 3;
    case SDL_BUTTON_X1: return 4;
    case SDL_BUTTON_X2: return 5;
    default: return 0;
    }
}

void Translate(const SDL_Event& e)
{
    // A dialog up takes the keys, the text and the pointer.
    if (HostDialogWindow_HandleEvent(&e)) return;
    switch (e.type)
    {
    case SDL_QUIT: s_closeRequested = true; break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        // A held key sends one press: repeats are the system's, not the player's.
        if (e.key.repeat) break;
        if (e.type == SDL_KEYDOWN && e.key.keysym.scancode == SDL_SCANCODE_BACKSPACE) HostInput_Backspace();
        HostInput_Key(e.type == SDL_KEYDOWN, (int32_t)e.key.keysym.scancode, OwnCharacter(e.key.keysym));
        break;
    case SDL_TEXTINPUT: HostInput_Text(e.text.text); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    {
        // Touches arrive as finger events; SDL's mouse copies of them are dropped.
        if (e.button.which == SDL_TOUCH_MOUSEID) break;
        const int32_t b = ButtonOf(e.button.button);
        if (!b) break;
        const int64_t id = b == 1 ? HOST_MOUSE_TOUCH : HOST_MOUSE_TOUCH - b;
        if (e.type == SDL_MOUSEBUTTONDOWN)
            HostInput_TouchBegan(id, e.button.x, e.button.y, b == 1 ? 1 : 1 << (b - 1));
        else
            HostInput_TouchEnded(id);
        break;
    }
    case SDL_MOUSEMOTION:
        if (e.motion.which == SDL_TOUCH_MOUSEID) break;
        if (HostInput_TouchHeld(HOST_MOUSE_TOUCH))
            HostInput_TouchMoved(HOST_MOUSE_TOUCH, e.motion.x, e.motion.y);
        else
            HostInput_PointerMoved(e.motion.x, e.motion.y);
        break;
    case SDL_MOUSEWHEEL:
        if (e.wheel.which == SDL_TOUCH_MOUSEID) break;
        HostInput_Wheel((float)(e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y));
        break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
    {
        int w = 0, h = 0;
        s_sdl.GetWindowSize(s_window, &w, &h);
        // Finger ids are the system's; they never meet the mouse's negative ids.
        const int64_t id = (int64_t)(e.tfinger.fingerId & 0x3FFFFFFFFFFFFFFF);
        const double x = e.tfinger.x * w, y = e.tfinger.y * h;
        if (e.type == SDL_FINGERDOWN)
            HostInput_TouchBegan(id, x, y, 0);
        else if (e.type == SDL_FINGERMOTION)
            HostInput_TouchMoved(id, x, y);
        else
            HostInput_TouchEnded(id);
        break;
    }
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) HostInput_Focus(false);
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) HostInput_Focus(true);
        if (e.window.event == SDL_WINDOWEVENT_MINIMIZED) HostInput_Background(true);
        if (e.window.event == SDL_WINDOWEVENT_RESTORED) HostInput_Background(false);
        break;
    default: break;
    }
}
} // namespace

void HostWindow_PumpEvents()
{
    if (s_pumpDouble)
    {
        s_pumpDouble();
        return;
    }
    if (!s_window) return;
    SDL_Event e;
    while (s_sdl.PollEvent(&e))
        Translate(e);
}

#else // no SDL2 headers at build time

bool HostWindow_Open(int, int)
{
    fprintf(stderr, "runner: no window (built without SDL2)\n");
    return false;
}
void HostWindow_Close() {}
bool HostWindow_IsOpen()
{
    return false;
}
int HostWindow_ContextMajor()
{
    return 0;
}
void HostWindow_SetSize(int, int) {}
bool HostWindow_CanDrawDirect(int, int)
{
    return false;
}
void HostWindow_PumpEvents()
{
    if (s_pumpDouble) s_pumpDouble();
}
bool HostWindow_Present(unsigned, int, int, bool)
{
    return false;
}
bool HostWindow_CloseRequested()
{
    return s_closePosted.load();
}
double HostWindow_PixelScale()
{
    return 1.0;
}
void HostWindow_SetTitle(const char*, bool) {}
bool HostWindow_Redraw()
{
    return false;
}
int HostWindow_Visible(int)
{
    return -1;
}
bool HostWindow_DisplayDPI(double*, double*)
{
    return false;
}
#endif
