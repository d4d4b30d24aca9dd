// The overlay frame: the timing bars the frame loop marks, the real frame rate,
// the GUI frame with its main menu bar, and the windows kept in step with the
// open and collapsed masks.
//
// The GUI frame is begun at a frame start only when none is open and ended only
// when the overlay is drawn: while the overlay is hidden one GUI frame stays
// open and no input reaches the GUI.
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_Window.h"

#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/IO/Wad_Archive.h"
#include "Platform/Support_Various.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

DebugOverlayTiming g_DebugOverlayTiming;

namespace
{
LFDebugWindow* s_windows = nullptr;
bool s_windowsMade = false;

void MakeWindows()
{
    LFDebugWindow* made[] = {DebugOverlay_NewFPSWindow(),          DebugOverlay_NewLogWindow(),
                             DebugOverlay_NewAudioWindow(),        DebugOverlay_NewMemoryWindow(),
                             DebugOverlay_NewTextureGroupWindow(), DebugOverlay_NewTextureWindow(),
                             DebugOverlay_NewFlexPanelWindow(),    DebugOverlay_NewDebugViewWindow()};
    LFDebugWindow** tail = &s_windows;
    for (LFDebugWindow* w : made)
    {
        *tail = w;
        tail = &w->next;
    }
    s_windowsMade = true;
}

void MainMenuBar()
{
    DebugOverlayState& o = g_DebugOverlay;
    ImGui::BeginMainMenuBar();
    if (ImGui::BeginMenu("Debug"))
    {
        for (LFDebugWindow* w = s_windows; w; w = w->next)
            ImGui::MenuItem(w->name.c_str(), nullptr, &w->open);
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Views"))
    {
        DebugOverlay_ViewsMenu();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("System"))
    {
        if (ImGui::BeginMenu("Scale"))
        {
            // A choice takes effect at once, so the items after it show it.
            if (ImGui::MenuItem("x0.5", nullptr, o.scale <= 0.5f)) o.scale = 0.5f;
            if (ImGui::MenuItem("x1", nullptr, o.scale == 1.0f)) o.scale = 1.0f;
            if (ImGui::MenuItem("x2", nullptr, o.scale == 2.0f)) o.scale = 2.0f;
            if (ImGui::MenuItem("x3", nullptr, o.scale == 3.0f)) o.scale = 3.0f;
            if (ImGui::MenuItem("x4", nullptr, o.scale == 4.0f)) o.scale = 4.0f;
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Alpha"))
        {
            if (ImGui::MenuItem("0.5", nullptr, o.alpha <= 0.5f)) o.alpha = 0.5f;
            if (ImGui::MenuItem("0.8", nullptr, o.alpha == 0.8f)) o.alpha = 0.8f;
            if (ImGui::MenuItem("1.0", nullptr, o.alpha == 1.0f)) o.alpha = 1.0f;
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    ImGui::SameLine(ImGui::GetWindowWidth() - 400.0f);
    ImGui::Text("Ludoforge v%d.%d.%d.%d", 2024, 0, 0, 32908);
    if (g_WadHeader.header)
    {
        ImGui::SameLine();
        ImGui::Text(" - v%d.%d.%d.%d %s", g_Options.versionMajor, g_Options.versionMinor, g_Options.versionRevision,
                    g_Options.versionBuild, g_WadHeader.gameName ? g_WadHeader.gameName : "");
    }
    ImGui::EndMainMenuBar();
}
} // namespace

LFDebugWindow* DebugOverlay_Windows() { return s_windows; }

// The device's scene is the overlay's frame, shown or not.
static const bool s_graphicsDebugFilled = []
{
    g_GraphicsDebug.sceneBegun = DebugOverlay_StartFrame;
    g_GraphicsDebug.sceneEnding = DebugOverlay_EndFrame;
    g_GraphicsDebug.deviceMade = DebugOverlay_ResetGraphics;
    g_GraphicsDebug.beginTiming = DebugOverlay_BeginTiming;
    g_GraphicsDebug.endTiming = DebugOverlay_EndTiming;
    return true;
}();

// ---- the window base ----

void LFDebugWindow::ReadOpenFlag()
{
    if (windowBit) open = (g_DebugOverlay.enabled & windowBit & ~DEBUGOVERLAY_SHOWN) != 0;
}

void LFDebugWindow::PrepareNextWindow()
{
    ImGui::SetNextWindowCollapsed((g_DebugOverlay.open & windowBit & ~DEBUGOVERLAY_SHOWN) != 0, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(g_DebugOverlay.alpha);
}

void DebugOverlay_FirstPlace(uint32_t windowBit, ImVec2* pos, ImVec2* size)
{
    // The display below the menu bar: FPS and Log share the top band (the FPS
    // plot is 200 units high), the other six take two rows of three below it.
    // Edges are whole units so neighbours meet exactly.
    const ImVec2 d = ImGui::GetIO().DisplaySize;
    const float top = ImGui::GetFrameHeight();
    const float band = std::floor(top + 0.35f * (d.y - top));
    const float mid = std::floor(band + 0.5f * (d.y - band));
    auto column = [&](int i, int of) { return std::floor(d.x * (float)i / (float)of); };
    auto cell = [&](float x0, float y0, float x1, float y1)
    {
        *pos = ImVec2(x0, y0);
        *size = ImVec2(x1 - x0, y1 - y0);
    };
    const float split = std::floor(0.6f * d.x);
    switch (windowBit)
    {
    case DEBUGOVERLAY_FPS: cell(0, top, split, band); break;
    case DEBUGOVERLAY_LOG: cell(split, top, d.x, band); break;
    case DEBUGOVERLAY_AUDIO: cell(0, band, column(1, 3), mid); break;
    case DEBUGOVERLAY_MEMORY: cell(column(1, 3), band, column(2, 3), mid); break;
    case DEBUGOVERLAY_TEXTUREGROUPS: cell(column(2, 3), band, d.x, mid); break;
    case DEBUGOVERLAY_TEXTURE: cell(0, mid, column(1, 3), d.y); break;
    case DEBUGOVERLAY_FLEXPANEL: cell(column(1, 3), mid, column(2, 3), d.y); break;
    default: cell(column(2, 3), mid, d.x, d.y); break; // DebugView's views
    }
}

void LFDebugWindow::PlaceNextWindow()
{
    ImVec2 pos, size;
    DebugOverlay_FirstPlace(windowBit, &pos, &size);
    ImGui::SetNextWindowPos(pos, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(size, ImGuiCond_FirstUseEver);
}

void LFDebugWindow::StoreCollapsedFlag()
{
    const uint32_t bit = windowBit & ~DEBUGOVERLAY_SHOWN;
    if (ImGui::IsWindowCollapsed())
        g_DebugOverlay.open |= bit;
    else
        g_DebugOverlay.open &= ~bit;
}

void LFDebugWindow::WriteOpenFlag()
{
    if (!windowBit) return;
    const uint32_t bit = windowBit & ~DEBUGOVERLAY_SHOWN;
    if (open)
        g_DebugOverlay.enabled |= bit;
    else
        g_DebugOverlay.enabled &= ~bit;
}

// ---- timing bars ----

void DebugOverlay_BeginTiming(uint32_t colour, const char* name)
{
    DebugOverlayTiming& t = g_DebugOverlayTiming;
    if (!t.started) DebugOverlay_StartFrame();
    if (t.count >= DEBUGOVERLAY_MAX_BARS) return;
    // Callers never nest this deep; a deeper bar is recorded but not stacked.
    TimingBar& b = t.bars[t.count++];
    if (t.depth < DEBUGOVERLAY_BAR_DEPTH) t.stack[t.depth++] = &b;
    b.start = Timing_Time();
    b.end = b.start;
    b.colour = colour;
    b.name = name;
}

void DebugOverlay_EndTiming()
{
    DebugOverlayTiming& t = g_DebugOverlayTiming;
    if (t.depth == 0) return;
    t.stack[--t.depth]->end = Timing_Time();
}

float DebugOverlay_RealFrameRate() { return g_DebugOverlayTiming.realFps; }

// ---- the frame ----

void DebugOverlay_StartFrame()
{
    DebugOverlayTiming& t = g_DebugOverlayTiming;
    t.depth = 0;
    t.started = true;
    t.frameStart = Timing_Time();
    t.count = 0;
    t.drawCallsAtStart = GR_Batch_DrawCallCount();
    t.flushesAtStart = GR_Batch_FlushCount();
    if (!s_windowsMade) MakeWindows();
    DebugOverlay_Init(); // at once when done
    DebugOverlayState& o = g_DebugOverlay;
    // The library aborts on a frame begun twice: its own record is the one to trust.
    if (o.initialised) o.frameOpen = GImGui->WithinFrameScope ? 1 : 0;
    // Nothing can be drawn before the device is made, and the input feed's sizes
    // would make it: a game that never draws or asks about the device never loads
    // the driver, overlay or not.
    if (o.initialised && !o.frameOpen && g_GR_DeviceReady)
    {
        DebugOverlay_ProcessFontRequests();
        DebugOverlay_UpdateInput();
        if (!ImGui::GetIO().Fonts->TexID) DebugOverlay_CreateFontTexture();

        ImGui::NewFrame();
        o.frameOpen = 1;
    }
    DebugOverlay_BeginTiming(0xFF000080u, "Total");
}

void DebugOverlay_EndFrame()
{
    DebugOverlayTiming& t = g_DebugOverlayTiming;
    if (!t.started) DebugOverlay_StartFrame();
    DebugOverlay_EndTiming();
    t.depth = 0;
    t.lastDrawCalls = (int32_t)(GR_Batch_DrawCallCount() - t.drawCallsAtStart);
    t.lastFlushes = (int32_t)(GR_Batch_FlushCount() - t.flushesAtStart);
    DebugOverlayState& o = g_DebugOverlay;
    if (o.initialised) o.frameOpen = GImGui->WithinFrameScope ? 1 : 0;
    if (o.initialised && o.frameOpen && (o.enabled & DEBUGOVERLAY_SHOWN) && o.drawEvents)
    {
        ImGui::GetIO().DisplayFramebufferScale = ImVec2(o.scale, o.scale);
        for (LFDebugWindow* w = s_windows; w; w = w->next)
            w->ReadOpenFlag();
        MainMenuBar();
        for (LFDebugWindow* w = s_windows; w; w = w->next)
            if (w->open)
            {
                w->PrepareNextWindow();
                w->Render();
                w->AfterRender();
            }
        ImGui::Render();
        DebugOverlay_RenderDrawData(ImGui::GetDrawData());
        o.frameOpen = 0;
        for (LFDebugWindow* w = s_windows; w; w = w->next)
            w->WriteOpenFlag();
    }
    const TimingBar& total = t.bars[0];
    const int64_t span = total.end - total.start;
    t.realFps = t.count > 0 && span > 0 ? (float)(1000000.0 / (double)span) : 0.0f;
    DebugOverlay_BeginScreenDraw();
    DebugOverlay_EndScreenDraw();
    t.started = false;
}

bool DebugOverlay_WantsMouse()
{
    const DebugOverlayState& o = g_DebugOverlay;
    return o.initialised && (o.enabled & DEBUGOVERLAY_SHOWN) && ImGui::GetIO().WantCaptureMouse;
}

bool DebugOverlay_WantsKeyboard()
{
    const DebugOverlayState& o = g_DebugOverlay;
    return o.initialised && (o.enabled & DEBUGOVERLAY_SHOWN) && ImGui::GetIO().WantCaptureKeyboard;
}
