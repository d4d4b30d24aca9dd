// The OpenGL ES context and the game view's frame buffer.
//
// The context is EGL surfaceless on Mesa (EGL_PLATFORM_SURFACELESS_MESA): an ES
// 3.x context when the driver offers one, else ES 2.0 (so a driver forced to 2.0
// with MESA_GLES_VERSION_OVERRIDE still comes up), made current with no surface.
// When no EGL display or context can be had, HostGL_Open prints why on standard
// error and returns false: the host then runs with the null device (nothing is
// drawn, the graphics layer's entry points do nothing).
//
// The frame buffer is the one the runner draws into: an RGBA8 colour texture
// and a 24-bit depth / 8-bit stencil renderbuffer on one frame-buffer object,
// which stays bound as the default target. Creating it tells the graphics layer
// the display size.
//
// With HostGL_UseWindow(true) (--window) the context is the SDL2 window's
// (Host_Window) instead; when no window can be had it falls back to offscreen.
// In a window whose drawable has the game view's size the game view is the
// window's own frame buffer (name 0, HostFrameBuffer::window): the frame is
// drawn where it is shown, and a present only swaps; unless the frames are read
// back for dumps (HostGL_DrawIntoWindow(false)), which read the view's own
// RGBA colour.
#pragma once
#include <cstdint>

// Whether HostGL_Open makes a window (before it is first called).
void HostGL_UseWindow(bool window);
// Whether a window's own frame buffer may be the game view (true unless set).
void HostGL_DrawIntoWindow(bool direct);
// Opens the context and makes it current. Idempotent.
bool HostGL_Open();
// Releases the frame buffer and the context.
void HostGL_Close();
bool HostGL_IsOpen();
// The major.minor version of the context that was created (0 before).
int HostGL_ContextMajor();

struct HostFrameBuffer
{
    uint32_t framebuffer = 0; // 0 with window set: the window's own
    uint32_t colourTexture = 0;
    uint32_t depthStencil = 0;
    int width = 0;
    int height = 0;
    bool window = false;
    // A game view there is to draw into.
    bool Exists() const { return framebuffer != 0 || window; }
};

// (Re)creates the game view's frame buffer at the size, binds it and sets the
// graphics layer's display size. False (with a message) when the context is not
// open, the size exceeds the driver's texture or render-buffer limit, or the frame
// buffer is incomplete; the old frame buffer is gone then.
bool HostFrameBuffer_Create(int width, int height);
void HostFrameBuffer_Destroy();
// The current frame buffer (all zero when none).
const HostFrameBuffer& HostFrameBuffer_Get();
