// The graphics device over OpenGL ES: start-up and capability detection, the
// display and render sizes, viewport and scissor, the frame bracket (begin
// scene, end scene, flip) and clears.
//
// The context and the frame buffer belong to the platform (the host): it sets
// the display size when it makes the frame buffer, and may install a hook that
// GR_D3D_Init calls first to make them at the game's window size. Without a
// display (no context) the device never becomes ready and every drawing entry
// point does nothing.
//
// Colours are 32-bit with red in the low byte and alpha in the top byte.
//
// The render-target side: a stack of 100 framebuffer entries (entry 0 the game
// view's framebuffer) with their colour attachments, formats and sizes, and the
// current framebuffer, format and size that readback, viewport and clear code
// consult. The surface layer (GR_Surface) decides when to push and pop; this
// file does the GL work. A clear compares its scissor with the current target's
// size, so a whole-target clear of a surface is one glClear.
//
// Start-up resets the matrices and lights, restores the programs a context rebuild
// lost (the fixed-function ones are built when first drawn with) and sets a 2-D
// view of the render size; a render-size change sets that view again.
//
// The device can be made at its first need: with a hook installed for that, the
// start-up keeps the request (and sets the render states, lights and switches a
// device would start with) and the first question whether there is a device,
// GR_DeviceReady, makes the context, the frame buffer and the GL side. Every
// getter of what the device decides (sizes, viewport, capabilities, matrices)
// asks it first, so a game sees the same device whenever it is made; a game that
// never draws or asks never loads the driver. g_GR_DeviceReady says whether it was
// made: release paths read it, so that freeing nothing never makes a device.
#pragma once
#include <cstdint>

class DsMap;

struct GLCapabilities
{
    int32_t versionMajor = 1, versionMinor = 0;
    uint8_t bufferObjects = 1;
    int32_t maxTextureSize = 2048;
    char* shadingLanguageVersion = nullptr; // owned copy, null until detected ("0" when missing)
    float maxMipBias = 4.0f;
    int32_t maxAnisotropy = 1;
    uint8_t npot = 0, depth24 = 0, depthTexture = 0, packedDepthStencil = 0, stencil8 = 0;
    uint8_t textureLevelRange = 0, textureLevelBias = 0, lodBiasExtension = 0, minMaxBlending = 0;
    uint8_t halfFloat4 = 0, float4 = 0, halfFloat12 = 0, float12 = 0, integer12 = 0;
    uint8_t sizedHalfFloat = 0, sizedFloat = 0, sized8 = 0;
    uint8_t standardDerivatives = 0, anisotropic = 0, releasingTextures = 0;
};

extern GLCapabilities g_GLCaps;
extern uint8_t g_GR_DeviceReady;
// Makes the device a start-up left for its first need (on the thread that started
// it); whether there is one now.
bool GR_RealiseDevice();
inline bool GR_DeviceReady()
{
    return g_GR_DeviceReady || GR_RealiseDevice();
}
extern int32_t g_GR_ShadersSupported;
extern uint8_t g_GR_InScene;
extern uint32_t g_GR_FrameCount;
extern int32_t g_GR_PresentRequested;
extern int64_t g_GR_FrameEndTime, g_GR_FlipTime;
extern int32_t g_GR_VSync;
extern uint8_t g_GR_TextureInterpolation, g_GR_KeepAspect;
// +1 while the game view is the render target, -1 while a surface is (it
// decides the y flip of viewports and the front winding of culling).
extern int32_t g_GR_TargetFlag;
// Clears asked for, and those that reached GL (a buffer already holding the
// value is not cleared again).
extern uint32_t g_GR_ClearCount, g_GR_ClearsMade;

// ---- platform side ----
// The frame buffer's pixel size (0 x 0: none, the device stays off).
void GR_SetDisplaySize(int32_t width, int32_t height);
// Called by GR_D3D_Init before anything else, with the game's window size; with
// onFirstNeed, by the first GR_DeviceReady after it instead (the hook then opens
// the context too).
void GR_SetPlatformHook(bool (*createFrameBuffer)(int32_t width, int32_t height), bool onFirstNeed = false);

// ---- start-up and capabilities ----
int GR_D3D_Init(void* window, int32_t width, int32_t height, uint32_t flags);
int GR_GL_Init(void* window, int32_t width, int32_t height, uint32_t flags);
void GR_GL_DetectCapabilities();
// The string-driven part of detection (version parse, extension flags); the
// queries that need GL (maximum texture size, anisotropy) are not made.
void GR_GL_DetectFromStrings(const char* version, const char* extensions);
bool GR_GL_HasExtension(const char* extensions, const char* name);
bool GR_ShadersSupported();
// The GL strings and the maximum texture size as os_get_info's entries (null: nothing).
void GR_GL_AddInfo(DsMap* map);
namespace Graphics
{
// Whether surfaces of the format (6 RGBA8 .. 15 RGBA32F) can be made on this device.
bool IsSurfaceFormatSupported(int32_t format);
} // namespace Graphics
// Game end: every GL object of the device goes (programs, textures); then the
// device records. A later GR_D3D_Init starts it again.
void GR_D3D_ReleaseGL();
void GR_D3D_Shutdown();
// The display reset: a black screen and every state sent again. The frame loop
// runs it when the reset countdown reaches 1 and calls the wait while above.
void GR_ResetDevice();
void GR_ResetDeviceWait();
// Before an error or message dialog; the text passes through (nothing to prepare here).
const char* GR_PrepareForDialog(const char* text);
// No desktop mouse on this platform: 0, and setting it does nothing.
int32_t GR_GetDisplayMouseX();
int32_t GR_GetDisplayMouseY();
void GR_SetDisplayMouse(int32_t x, int32_t y);

// ---- sizes, viewport, scissor ----
int32_t GR_GetDisplayWidth();
int32_t GR_GetDisplayHeight();
void GR_SetRenderSize(int32_t width, int32_t height);
void GR_GetRenderSize(int32_t* width, int32_t* height);
void GR_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
void GR_GL_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
void GR_GetViewport(int32_t* x, int32_t* y, int32_t* width, int32_t* height);
void GR_SetScissor(int32_t x, int32_t y, int32_t width, int32_t height);
void GR_GetScissor(int32_t* x, int32_t* y, int32_t* width, int32_t* height);

// ---- the frame ----
// What the device tells the debugging tools above it: its scene begun and
// ending (the overlay's frame, timed and drawn then), a device made, a step of
// its own timed (a clear), and a surface made, resized or freed (the remote
// debugger's event list). Files/Debug fills this in before main; left empty
// nothing is told.
struct GraphicsDebug
{
    void (*sceneBegun)() = nullptr;
    void (*sceneEnding)() = nullptr;
    void (*deviceMade)() = nullptr;
    void (*beginTiming)(uint32_t colour, const char* name) = nullptr;
    void (*endTiming)() = nullptr;
    // kind: 0 made, 1 resized, 2 freed.
    void (*surfaceEvent)(int32_t kind, int32_t width, int32_t height, int32_t id) = nullptr;
};
extern GraphicsDebug g_GraphicsDebug;

bool GR_D3D_StartFrame();
bool GR_D3D_EndFrame(bool present);
void GR_BeginScene();
void GR_EndScene();
int GR_Flip();

// ---- clears ----
void GR_Clear(uint32_t colour, uint32_t stencil, uint32_t flags, float depth);
void GR_ClearScreen(uint32_t colour);
void GR_ClearScreenAlpha(uint32_t colour, double alpha);
void GR_ClearDepth(float depth);
void GR_ClearStencil(uint32_t value);
void GR_ClearExt(uint32_t mask, uint32_t colour, bool clearDepth, bool clearStencil, uint32_t stencilValue,
                 float depth);

void GR_SetVSync(int32_t value);

// ---- framebuffer stack ----
class CTexture;
namespace Graphics
{
inline constexpr int32_t FRAMEBUFFER_STACK_SIZE = 100;
// GL names are kept as i32; -1 is a name that must never be bound.
struct FramebufferEntry
{
    int32_t framebuffer = 0;
    int32_t attachments[4] = {0, 0, 0, 0}; // colour attachments 1..3 (slot 0 unused)
    int32_t formats[4] = {6, 6, 6, 6};     // only target 0's is written
    int32_t width = -1, height = -1;
};
struct RenderTargetState
{
    FramebufferEntry stack[FRAMEBUFFER_STACK_SIZE];
    int32_t depth = 0; // entries above the bottom
    bool initialised = false;
    int32_t currentFramebuffer = 0;
    uint32_t currentDepthTexture = 0;
    int32_t currentFormat = 6, currentWidth = 0, currentHeight = 0;
    int32_t colourAttachments = 1;
    int32_t defaultFramebuffer = 0; // the game view's, set by the platform
    const char* callFile = nullptr; // call site of the last framebuffer change
    int32_t callLine = 0;
};
extern RenderTargetState g_RenderTargets;

void RecordCallSite(const char* file, int32_t line);
// Binds the name as GL_FRAMEBUFFER; -1 prints the recorded call site first
// (the bind is still attempted).
void BindFramebuffer(int32_t framebuffer);
// The platform's framebuffer for the next frame: the current entry and registers.
void SetDefaultTarget(int32_t framebuffer, int32_t width, int32_t height, int32_t format);
// A fresh entry on top; false when 99 are already pushed.
bool PushTarget();
// Binds texture (and the depth target) into the top entry at colour index. False
// for an index the device does not offer and, for index 0, a texture without a
// framebuffer.
bool SetRenderTarget(int32_t index, CTexture* texture, CTexture* depth);
// Back to the entry below; false at the bottom.
bool PopTarget();
void ResetTargetStack();
// The format of the current (top) target; 6 at the bottom.
int32_t GetTargetFormat();
// Whether texture is the framebuffer or a colour attachment of the top entry
// while a surface is the target (it must not be sampled then).
bool IsBoundAsTarget(const CTexture* texture);
} // namespace Graphics
#define GR_RECORD_CALL_SITE() Graphics::RecordCallSite(__FILE__, __LINE__)

void GR_SetAntiAliasing(int32_t level);
