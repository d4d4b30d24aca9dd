// The debug overlay: an immediate-mode GUI (Dear ImGui 1.86) drawn over the
// frame. This header is what the rest of the runner sees; it never includes the
// GUI library's headers (only the overlay's own .cpp files do).
//
// The state's masks: bit 0x40000000 of `enabled` (the open mask) shows the
// overlay; the window bits (0x2 FPS, 0x4 Log, 0x10 Audio, 0x80 Texture Groups,
// 0x100 DebugView, 0x200 Memory, 0x400 Texture, 0x1000 FlexPanel) open a window
// in `enabled` and collapse it in `open` (the collapsed mask).
//
// Every frame the graphics layer's begin-scene step starts an overlay frame and
// its end-scene step ends it, shown or not: the timing bars and the real frame
// rate come from it. The GUI is created at the first frame start and never
// destroyed; no ini file is written.
#pragma once
#include <cstdint>

class CTexture;

inline constexpr uint32_t DEBUGOVERLAY_SHOWN = 0x40000000u;
inline constexpr uint32_t DEBUGOVERLAY_FPS = 0x2u;
inline constexpr uint32_t DEBUGOVERLAY_LOG = 0x4u;
inline constexpr uint32_t DEBUGOVERLAY_AUDIO = 0x10u;
inline constexpr uint32_t DEBUGOVERLAY_TEXTUREGROUPS = 0x80u;
inline constexpr uint32_t DEBUGOVERLAY_DEBUGVIEW = 0x100u;
inline constexpr uint32_t DEBUGOVERLAY_MEMORY = 0x200u;
inline constexpr uint32_t DEBUGOVERLAY_TEXTURE = 0x400u;
inline constexpr uint32_t DEBUGOVERLAY_FLEXPANEL = 0x1000u;

struct DebugOverlayState
{
    uint32_t enabled = 0; // the open mask
    uint32_t open = 0;    // the collapsed mask
    float scale = 1.0f;   // window pixels per GUI unit, 0.5..4
    float alpha = 0.8f;   // window and plot background opacity
    bool gamepadInput = true;
    int32_t gamepadIndex = -1; // -1: the first connected slot
    bool initialised = false;
    int32_t frameOpen = 0; // a GUI frame begun and not yet rendered
    CTexture* overlayImage = nullptr;
    // Set by the frame loop before each frame: its delta_time (microseconds) and
    // whether draw events are on (the overlay is drawn only then).
    int64_t deltaTime = 0;
    bool drawEvents = true;
};
extern DebugOverlayState g_DebugOverlay;

// ---- the backend ----
void DebugOverlay_Init();
void DebugOverlay_UpdateInput();
void DebugOverlay_AddInputCharacter(uint32_t character);
bool DebugOverlay_CreateFontTexture();
// Takes the font data (a memory-manager block) whatever the outcome.
void DebugOverlay_AddFontGlyphs(void* data, int32_t size, int32_t pixelSize, int32_t rangeKind);
void DebugOverlay_ProcessFontRequests();
// Draws finished GUI draw data (an ImDrawData*).
void DebugOverlay_RenderDrawData(void* drawData);
void DebugOverlay_SetupRenderState();
void DebugOverlay_AppendLog(const char* text);
void DebugOverlay_ResetGraphics();
void DebugOverlay_BeginScreenDraw();
void DebugOverlay_EndScreenDraw();
// The texture manager's release of every texture: the overlay image goes too.
void DebugOverlay_ForgetTextures();

// The log text every console line reaches (at most 10,240 characters, trimmed by
// whole lines from the front). Copy, length and clearing take the text mutex.
int32_t DebugOverlay_LogLength();
void DebugOverlay_LogCopy(char* out, int32_t capacity);
void DebugOverlay_LogClear();

// ---- the frame ----
void DebugOverlay_StartFrame();
void DebugOverlay_EndFrame();
void DebugOverlay_BeginTiming(uint32_t colour, const char* name);
void DebugOverlay_EndTiming();
bool DebugOverlay_WantsMouse();
bool DebugOverlay_WantsKeyboard();
// 1,000,000 / the last frame's "Total" bar in microseconds.
float DebugOverlay_RealFrameRate();

struct TimingBar
{
    int64_t start = 0, end = 0;
    uint32_t colour = 0;
    const char* name = nullptr;
};
inline constexpr int32_t DEBUGOVERLAY_MAX_BARS = 1024;
inline constexpr int32_t DEBUGOVERLAY_BAR_DEPTH = 20;
struct DebugOverlayTiming
{
    TimingBar bars[DEBUGOVERLAY_MAX_BARS];
    int32_t count = 0;
    TimingBar* stack[DEBUGOVERLAY_BAR_DEPTH] = {};
    int32_t depth = 0;
    bool started = false;
    int64_t frameStart = 0;
    float fullScale = 66666.664f;
    float realFps = 0;
    // The batch's draw calls and flushes of the last whole frame (the FPS title).
    uint64_t drawCallsAtStart = 0, flushesAtStart = 0;
    int32_t lastDrawCalls = 0, lastFlushes = 0;
};
extern DebugOverlayTiming g_DebugOverlayTiming;

// The RAII form of a bar around a step of the frame.
struct DebugOverlayTimed
{
    DebugOverlayTimed(uint32_t colour, const char* name) { DebugOverlay_BeginTiming(colour, name); }
    ~DebugOverlayTimed() { DebugOverlay_EndTiming(); }
    DebugOverlayTimed(const DebugOverlayTimed&) = delete;
    DebugOverlayTimed& operator=(const DebugOverlayTimed&) = delete;
};
