// The window host (--window): an SDL2 window with an OpenGL ES context (ES 3
// first, then 2) that the runner draws with, in place of the EGL surfaceless
// context. The context comes through the display's own GL (GLX on X11, whose
// swap hands the frame to the server through shared memory where it can) and
// through EGL only when that offers no ES context. When the window's drawable
// has the game view's size, the window's own frame buffer is the game view
// (HostWindow_CanDrawDirect): the frame is drawn into it and a present only
// swaps. Otherwise the runner draws into the game view's frame buffer and each
// present copies its colour into the window (scaled to the drawable) and swaps.
//
// SDL2 is loaded at run time (libSDL2-2.0.so.0), so a headless build and run
// never need it; without it, or without a display, HostWindow_Open says why on
// standard error and returns false (the host then runs offscreen).
//
// Options: RUNNER_WINDOW_SNAPSHOT=PATH writes the window contents at the first
// present of a game frame (not of the launch's redraws), read back from the
// window's back buffer, as a PNG, for tests.
//
// The window's events (HostWindow_PumpEvents, before every frame and at every
// present) become the game view's touches, keys, wheel, typed text and focus
// changes (Host_Input); a close request is recorded, and the driver ends the
// run after that frame. Without ES 3 the frame is not shown.
//
// The window hands SDL and itself to the game controllers (Host_Gamepad) and the
// dialog host (Host_Dialogs: SDL's message box) while it is open.
#pragma once

// Creates the window and its context and makes the context current.
bool HostWindow_Open(int width, int height);
void HostWindow_Close();
bool HostWindow_IsOpen();
// The context's major version (0 when none).
int HostWindow_ContextMajor();
// Sizes the window to the game view (called when the frame buffer is made).
void HostWindow_SetSize(int width, int height);
// Whether the window's own frame buffer can be the game view at this size: its
// drawable has that size and it has depth and stencil (after HostWindow_SetSize).
bool HostWindow_CanDrawDirect(int width, int height);
// Shows the frame buffer's colour (framebuffer object fbo, width x height) in the
// window and swaps (gameFrame: a frame of the game, not a redraw of the launch);
// fbo 0 is the window's own, drawn into already: only the swap. False when
// nothing could be shown.
bool HostWindow_Present(unsigned fbo, int width, int height, bool gameFrame = true);
// Drains the window's events into the input capture (a dialog up takes them first).
void HostWindow_PumpEvents();
// Shows the frame buffer presented last again, with a dialog up over it, and
// swaps (a modal dialog's own loop); false when nothing could be shown.
bool HostWindow_Redraw();
// Whether the user asked to close the window.
bool HostWindow_CloseRequested();
// Test double: pump runs at every HostWindow_PumpEvents in place of the window's
// queue (window or not; null: the window's own again) and may call
// HostWindow_PostClose, which records a close request as the close button would
// (from any thread). Installing a double forgets an earlier post.
void HostWindow_UsePumpDouble(void (*pump)());
void HostWindow_PostClose();
// Pixels per window unit (the drawable over the window size); 1 without a window.
double HostWindow_PixelScale();
// The window's title: the game's caption (fromGame, window_set_caption), or the
// game's name, which stands only until the game gives a caption.
void HostWindow_SetTitle(const char* title, bool fromGame);
// Shows (1) or hides (0) the window, or only asks (-1); whether it is shown, -1
// without a window.
int HostWindow_Visible(int show);
// The dots per inch of the display the window is on; false without a window or
// when the display does not tell.
bool HostWindow_DisplayDPI(double* x, double* y);
