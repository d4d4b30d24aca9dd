// The FPS window: the frame's timing bars in its title bar and the frame-time
// plot.
#include "Files/Debug/DebugOverlay_Plot.h"
#include "Files/Debug/DebugOverlay_Window.h"

#include "Files/Graphics/GR_Batch.h"
#include "Platform/Mutex.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{
// Draws an overlay window that shows how a frame's time is spent, as coloured bars in its title
// bar and as a scrolling plot below. Each Render reads the shared g_DebugOverlayTiming, adds one
// point per bar to the window's own series, then places and begins the GUI window and draws the
// bars. The plot is drawn from the same series unless the window is collapsed. Element 0 of the
// timing bars and of the series is the whole frame; the elements from 1 up are its parts.
class FPSWindow : public LFDebugWindow
{
  public:
    FPSWindow() : LFDebugWindow("FPS", DEBUGOVERLAY_FPS) {}
    void Render() override;

    std::vector<PlotSeries> series;
    std::vector<ImU32> colours;
    double yMaximum = 0;
    float history = 10;
    bool stacked = false;
    int32_t warmUp = 5;
    float elapsed = 0;
};

void FPSWindow::Render()
{
    // The first five calls return before anything is recorded, so start-up frames reach neither
    // the series nor yMaximum.
    if (warmUp > 0)
    {
        --warmUp;
        return;
    }
    const DebugOverlayTiming& t = g_DebugOverlayTiming;
    const int32_t n = t.count;
    // A changed bar count rebuilds the series, which drops the history collected so far.
    if ((int32_t)series.size() != n)
    {
        series.assign((size_t)n, PlotSeries{});
        colours.assign(1024, IM_COL32_WHITE);
        for (int32_t i = 1; i < n && i < 1024; ++i)
            colours[(size_t)i] = t.bars[i].colour;
    }
    elapsed += ImGui::GetIO().DeltaTime;
    // Bar times are in microseconds and points in seconds: a frame from 2000 to 10000 is stored as
    // 0.008.
    if (n > 0) series[0].Add(elapsed, (float)(t.bars[0].end - t.bars[0].start) / 1e6f);
    double sum = 0;
    for (int32_t k = 1; k < n; ++k)
    {
        sum += (double)(t.bars[k].end - t.bars[k].start) / 1e6;
        // Stores the running sum, not the part itself: parts of 2, 3 and 4 ms become 2, 5 and 9
        // ms, so the stacked lines lie above one another.
        series[(size_t)k].Add(elapsed, (float)sum);
    }
    // Rounds up to a power of ten: 0.008 has a logarithm of about -2.1, which gives 0.01. A sum of
    // 0 never reaches log10.
    const double candidate = n >= 2 && sum > 0 ? std::pow(10.0, std::ceil(std::log10(sum))) : 0.0;
    if (n >= 2 && sum < 1.0 / 30.0 && candidate > yMaximum) yMaximum = candidate;

    PlaceNextWindow();
    char title[160];
    // The GUI takes the window's identity from the part after ###, so the changing numbers do not
    // make a new window each frame.
    snprintf(title, sizeof title, "FPS - tswaps=%d, vbatches=%d, %dfps###%s", (int)t.lastDrawCalls,
             (int)t.lastFlushes, (int)t.realFps, name.c_str());
    ImGui::Begin(title, &open);
    // The bars in the title bar, against a 1/15 second chart with 1/60 second marks.
    {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 wp = ImGui::GetWindowPos(), ws = ImGui::GetWindowSize();
        // Passing false replaces the current clip rectangle instead of intersecting it, which lets
        // the bars be drawn over the title bar.
        dl->PushClipRect(wp, ImVec2(wp.x + ws.x, wp.y + ws.y), false);
        const ImVec2 text = ImGui::CalcTextSize(title, nullptr, true);
        // Rounds up to a multiple of 75 so the bars hold still while the text changes: widths of
        // 150 and 210 both give 225.
        const int32_t label = ((int32_t)text.x + 75) / 75 * 75;
        const float x0 = wp.x + (float)label;
        const int32_t width = (int32_t)ws.x - 75 - label;
        const float top = wp.y + ImGui::GetStyle().FramePadding.y;
        const float height = (float)(int32_t)text.y;
        const float S = t.fullScale > 0 ? t.fullScale : 66666.664f;
        for (int32_t i = 1; i < n; ++i)
        {
            const float a = x0 + (float)(t.bars[i].start - t.frameStart) / S * (float)width;
            const float b = x0 + (float)(t.bars[i].end - t.frameStart) / S * (float)width;
            dl->AddRectFilled(ImVec2(a, top), ImVec2(b, top + height), t.bars[i].colour);
        }
        for (int j = 0; j <= 4; ++j)
        {
            const float x = x0 + (float)(j * (width / 4));
            dl->AddLine(ImVec2(x, top), ImVec2(x, top + height), IM_COL32_WHITE, 1.0f);
        }
        dl->PopClipRect();
    }
    if (!ImGui::IsWindowCollapsed())
    {
        ImGui::BeginGroup();
        ImGui::Checkbox("Stacked", &stacked);
        ImGui::SameLine();
        ImGui::TextUnformatted("       ");
        ImGui::SameLine();
        ImGui::SliderFloat("History", &history, 1, 30, "%.1f s");
        ImGui::EndGroup();
        // Until a fast frame sets the top, it is the power of ten above what is shown.
        double top = yMaximum;
        if (top <= 0)
        {
            float shown = 0;
            for (const PlotSeries& s : series)
                for (const ImVec2& p : s.points)
                    if (p.x >= elapsed - history) shown = std::max(shown, p.y);
            top = shown > 0 ? std::pow(10.0, std::ceil(std::log10((double)shown))) : 1.0;
        }
        PlotFrame plot;
        if (Plot_Begin("##Scrolling", ImVec2(-1, 200), elapsed - history, elapsed, 0, (float)top,
                       g_DebugOverlay.alpha, PlotAxis{" s"}, PlotAxis{" ms", nullptr, 1000}, &plot))
        {
            if (stacked)
                for (int32_t k = 1; k < n; ++k)
                    Plot_Line(plot, t.bars[k].name ? t.bars[k].name : "", series[(size_t)k], colours[(size_t)k], true);
            if (n > 0) Plot_Line(plot, "FrameTime", series[0], Plot_AutoColour(0), true);
            Plot_End(plot);
        }
    }
    StoreCollapsedFlag();
    // End has to follow Begin even for a collapsed window.
    ImGui::End();
}

} // namespace

LFDebugWindow* DebugOverlay_NewFPSWindow() { return new FPSWindow(); }
