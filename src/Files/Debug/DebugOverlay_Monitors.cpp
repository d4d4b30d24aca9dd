// The Memory window (memory in use and in the pools, the collector's figures
// and its two buttons) and the Audio window (the main mix's last samples and
// the device sources).
#include "Files/Debug/DebugOverlay_Plot.h"
#include "Files/Debug/DebugOverlay_Window.h"

#include "Files/Audio/Audio_Sound.h"
#include "Files/Code/Code_GC.h"
#include "Files/Debug/Debug_NetworkInterface.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <deque>
#include <vector>

namespace
{
// The values as plot points, the newest at x = last and each older one step
// before it, and their range.
PlotSeries Points(const std::deque<double>& v, float last, float* lo, float* hi)
{
    PlotSeries s;
    s.room = (int32_t)v.size() + 1;
    // The newest value lands exactly on last: 3 values with last = 10 lie at x = 8, 9 and 10.
    const float first = last - (float)v.size() + 1;
    for (size_t i = 0; i < v.size(); ++i)
    {
        s.Add(first + (float)i, (float)v[i]);
        *lo = std::min(*lo, (float)v[i]);
        *hi = std::max(*hi, (float)v[i]);
    }
    return s;
}

// Two series of the last values, one a drawn frame, over the frames they cover
// and the range they take.
void FittedPlot(const char* id, float frame, const std::deque<double>& a, const char* aName,
                const std::deque<double>& b, const char* bName, const char* yLabel)
{
    // The range starts inside out, so the first value replaces both ends. If both series are empty
    // it stays that way, which the next test turns into 0 to 1.
    float lo = FLT_MAX, hi = -FLT_MAX;
    const PlotSeries pa = Points(a, frame, &lo, &hi), pb = Points(b, frame, &lo, &hi);
    if (lo > hi) lo = 0, hi = 1;
    // A flat series would give an axis of no height; a constant 5 is shown over 5 to 6.
    if (hi - lo < 1e-6f) hi = lo + 1;
    const size_t n = std::max(a.size(), b.size());
    // The left edge is the x of the oldest value: 999 values at frame 1200 start at 202. A single
    // value still gets an axis one frame wide.
    const float x0 = frame - (float)(n > 1 ? n - 1 : 1);
    PlotFrame plot;
    if (Plot_Begin(id, ImVec2(-1, 200), x0, frame, lo, hi, g_DebugOverlay.alpha, PlotAxis{"", "frames"},
                   PlotAxis{"", yLabel}, &plot))
    {
        Plot_Line(plot, aName, pa, Plot_AutoColour(0), true);
        Plot_Line(plot, bName, pb, Plot_AutoColour(1), true);
        Plot_End(plot);
    }
}

// Each deque takes one value for every Render call, so all four stay the same length and share one
// x axis.
class MemoryWindow : public LFDebugWindow
{
  public:
    MemoryWindow() : LFDebugWindow("Memory", DEBUGOVERLAY_MEMORY) {}
    void Render() override;
    std::deque<double> inUse, pools, touched, collected;
    // Counts the frames in which this window was rendered, not the game's. While it is closed
    // nothing is sampled and the count stands still, so the plots show no gap.
    int32_t frameCounter = 0;
};

// Holds at most 999 values: at 998 the new one is just added, at 999 the oldest goes first.
void PushRing(std::deque<double>& d, double v)
{
    if (d.size() + 1 >= 1000) d.pop_front();
    d.push_back(v);
}

// Sampling comes before the collapsed test, so the histories go on while the window is folded up.
void MemoryWindow::Render()
{
    uint64_t used = 0, pool = 0, peak = 0;
    Debug_GetMemoryStats(&used, &pool, &peak);
    // The plots are in units of 1024 * 1024 bytes, as are the MB figures in the rows below.
    PushRing(inUse, (double)used / 1048576.0);
    PushRing(pools, (double)pool / 1048576.0);
    GCStats gc{};
    GC_GetStats(&gc);
    // The object counts are used only if the last collection names a generation from 0 to 4.
    // Otherwise zeros are stored, which keeps these two series in step with the memory ones.
    const bool valid = gc.generationCollected >= 0 && gc.generationCollected < 5;
    PushRing(touched, valid ? gc.objectsTouched : 0);
    PushRing(collected, valid ? gc.objectsCollected : 0);

    PlaceNextWindow();
    ImGui::Begin("Memory", &open);
    if (!ImGui::IsWindowCollapsed())
    {
        const float frame = (float)frameCounter;
        ImGui::Columns(1);
        // ImGui hides what follows ## but makes it part of the id, so the header reads Memory
        // without sharing an id with another item labelled Memory.
        if (ImGui::CollapsingHeader("Memory##header", ImGuiTreeNodeFlags_DefaultOpen))
        {
            ImGui::Columns(2);
            ImGui::TextUnformatted("Allocated memory");
            ImGui::NextColumn();
            ImGui::Text("%lld (0x%08llx) bytes %.2fMB", (long long)used, (unsigned long long)used, used / 1048576.0);
            ImGui::NextColumn();
            ImGui::TextUnformatted("Free memory");
            ImGui::NextColumn();
            ImGui::Text("%lld (0x%08llx) bytes %.2fMB", (long long)pool, (unsigned long long)pool, pool / 1048576.0);
            ImGui::NextColumn();
            // Back to one column, or the plot would be squeezed into half the window.
            ImGui::Columns(1);
            FittedPlot("Memory Graph", frame, inUse, "alloc", pools, "free", "MB");
        }
        if (ImGui::CollapsingHeader("Garbage Collector##header", ImGuiTreeNodeFlags_DefaultOpen))
        {
            // The figures in gc were copied before this button, so the rows below cannot show the
            // collection's effect until a later frame.
            if (ImGui::Button("Force Collection")) GC_Collect(3);
            ImGui::SameLine();
            // The row GC Enabled reads the flag itself, so it shows the new state in this same
            // frame.
            if (ImGui::Button("Toggle GC")) g_GCAutomatic = !g_GCAutomatic;
            ImGui::Columns(2);
            // The value goes through a printf-style argument list, so its type must match the
            // format exactly; that is why the times are cast where the rows are written.
            auto row = [](const char* name, const char* fmt, auto value) {
                ImGui::TextUnformatted(name);
                ImGui::NextColumn();
                ImGui::Text(fmt, value);
                ImGui::NextColumn();
            };
            row("GC Enabled", "%s", g_GCAutomatic ? "true" : "false");
            row("Objects Touched", "%d", valid ? gc.objectsTouched : 0);
            row("Objects Collected", "%d", valid ? gc.objectsCollected : 0);
            row("Traversal Time", "%lld", (long long)(valid ? gc.traversalTime : 0));
            row("Collection Time", "%d", (int)gc.collectionTime);
            row("GC Frame", "%d", gc.gcFrame);
            row("Generation Collected", "%d", gc.generationCollected);
            for (int g = 0; g < 5; ++g)
            {
                char name[32];
                snprintf(name, sizeof name, "Generation %d", g);
                // Five rows are shown whatever the number of generations; the test keeps the index
                // inside the array and fills the other rows with 0.
                row(name, "%d", g < GC_GENERATIONS ? gc.objectsInGeneration[g] : 0);
            }
            ImGui::Columns(1);
            FittedPlot("GC graph", frame, touched, "touched", collected, "collected", "num objects");
        }
    }
    StoreCollapsedFlag();
    ImGui::End();
    // Advanced last, so that the value pushed in this call was plotted at the frame number it
    // belongs to.
    ++frameCounter;
}

class LFAudioWindow : public LFDebugWindow
{
  public:
    LFAudioWindow() : LFDebugWindow("Audio", DEBUGOVERLAY_AUDIO) {}
    void Render() override;
};

// The lowest and highest sample seen so far. They outlive the frame and only widen, so the axis
// does not jump with every buffer, and one loud moment leaves it wide. Both start at 0, which is
// therefore always in range.
struct RenderState
{
    double minimum = 0, maximum = 0;
};
RenderState s_renderState;
bool s_enableDebugMode = false;

void LFAudioWindow::Render()
{
    PlaceNextWindow();
    if (ImGui::Begin("Audio", &open))
    {
        if (ImGui::BeginChild("##Audio"))
        {
            if (ImGui::CollapsingHeader("Main Mix", ImGuiTreeNodeFlags_DefaultOpen))
            {
                // The engine is told once, the first time this section is drawn open, so a game
                // whose Audio window stays closed never switches the mode on.
                if (!s_enableDebugMode)
                {
                    Audio_EngineSetDebugMode(true);
                    s_enableDebugMode = true;
                }
                // Each acquire is paired with the release below. The samples are copied into the
                // series in between, so the engine's buffer is not held while the plot is drawn.
                const AudioDebugSignal signal = Audio_EngineAcquireDebugSignal();
                RenderState& r = s_renderState;
                std::vector<PlotSeries> channels;
                if (signal.samples && signal.channels >= 1 && signal.frames > 0)
                    for (int32_t c = 0; c < signal.channels; ++c)
                    {
                        PlotSeries s;
                        s.room = signal.frames + 1;
                        for (int32_t i = 0; i < signal.frames; ++i)
                        {
                            // The samples are interleaved: with 2 channels, channel 1 of frame 3
                            // is at 1 + 3 * 2 = 7.
                            const double v = signal.samples[c + (size_t)i * signal.channels];
                            r.minimum = std::min(r.minimum, v);
                            r.maximum = std::max(r.maximum, v);
                            s.Add((float)i, (float)v);
                        }
                        channels.push_back(std::move(s));
                    }
                Audio_EngineReleaseDebugSignal(signal);
                const double span = r.maximum - r.minimum;
                // Half the span is added at both ends: samples from -0.2 to 0.6 give p = 0.4 and
                // an axis from -0.6 to 1.0. Silence has no span, so 0.5 is used and the axis runs
                // from -0.5 to 0.5.
                const double p = span > 0.000001 ? span / 2 : 0.5;
                PlotFrame plot;
                // With no signal the frame count may be 0; the lower limit of 1 keeps the x axis
                // from having no width.
                if (Plot_Begin("##MainMix", ImVec2(-1, 200), 0, (float)std::max(signal.frames, 1),
                               (float)(r.minimum - p), (float)(r.maximum + p), g_DebugOverlay.alpha,
                               PlotAxis{"", "samples"}, PlotAxis{}, &plot))
                {
                    for (size_t c = 0; c < channels.size(); ++c)
                    {
                        char name[16];
                        snprintf(name, sizeof name, "ch%d", (int)c);
                        Plot_Line(plot, name, channels[c], Plot_AutoColour((int32_t)c), true);
                    }
                    Plot_End(plot);
                }
            }
            if (ImGui::BeginTable("Sources", 8))
            {
                const char* heads[] = {"source", "buffer", "syncSource", "numQueued", "gain", "name", "pos"};
                const float widths[] = {45, 45, 70, 65, 40, 100, 80};
                for (int i = 0; i < 7; ++i)
                    ImGui::TableSetupColumn(heads[i], ImGuiTableColumnFlags_WidthFixed, widths[i]);
                ImGui::TableHeadersRow();
                int32_t count = 0;
                // The array belongs to this function, which deletes it after the last row. A null
                // result draws no rows, and delete[] accepts it.
                AudioDebugSourceInfo* rows = Audio_EngineGetDebugInfo(&count);
                static const ImVec4 kColours[] = {{1, 0, 1, 1}, {1, 1, 1, 1}, {1, 1, 0, 1}, {0, 1, 1, 1}, {1, 0, 0, 1}};
                for (int32_t i = 0; rows && i < count; ++i)
                {
                    const AudioDebugSourceInfo& s = rows[i];
                    // Only states 1 to 5 have a colour. Skipping the others before the lookup
                    // keeps state - 1 within the table's 0 to 4.
                    if (s.state < 1 || s.state > 5) continue;
                    const ImVec4 c = kColours[s.state - 1];
                    ImGui::TableNextRow();
                    ImGui::TableNextColumn();
                    ImGui::TextColored(c, "%d", s.name);
                    ImGui::TableNextColumn();
                    ImGui::TextColored(c, "%d", s.bufferId);
                    ImGui::TableNextColumn();
                    ImGui::TextColored(c, "%d", s.busId);
                    ImGui::TableNextColumn();
                    ImGui::TextColored(c, "%d", s.sourceType);
                    ImGui::TableNextColumn();
                    ImGui::TextColored(c, "%d", s.gain);
                    ImGui::TableNextColumn();
                    ImGui::TextColored(c, "%-10s", s.bufferName ? s.bufferName : "none");
                    ImGui::TableNextColumn();
                    ImGui::TextColored(c, "%08x", s.position);
                }
                delete[] rows;
                ImGui::EndTable();
            }
        }
        // EndChild, like End below, is called whatever its Begin returned; ImGui requires the pair
        // even when nothing is visible. EndTable is the opposite and belongs inside the test.
        ImGui::EndChild();
    }
    StoreCollapsedFlag();
    ImGui::End();
}
} // namespace

// Both classes are local to this file, so these two functions are the way for the overlay to make
// the windows it then links into its list.
LFDebugWindow* DebugOverlay_NewMemoryWindow() { return new MemoryWindow(); }
LFDebugWindow* DebugOverlay_NewAudioWindow() { return new LFAudioWindow(); }
