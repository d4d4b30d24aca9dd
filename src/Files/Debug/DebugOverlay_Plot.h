// The overlay's plots, drawn on the GUI's draw list (1.86 has no plotting
// library): a framed area with set axes, each with tick values at round steps
// (1, 2 or 5 times a power of ten, about five a side) and its unit, scrolling
// line series with an optional fill under them, and a legend. Overlay files only.
#pragma once
#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

// A ring of (x, y) points of at most `room` entries.
struct PlotSeries
{
    std::vector<ImVec2> points;
    int32_t room = 2000;
    int32_t offset = 0; // the oldest point once the ring is full
    void Add(float x, float y);
    void Clear()
    {
        points.clear();
        offset = 0;
    }
    // Point i in ring order (oldest first).
    const ImVec2& At(int32_t i) const { return points[(size_t)((offset + i) % (int32_t)points.size())]; }
};

// How an axis reads: a value v is shown as v * scale followed by the unit
// ("16.7 ms" for 0.0167 s with scale 1000 and unit " ms"); a label, when given,
// names the axis at its end ("frames" under the x axis, "MB" over the y axis).
struct PlotAxis
{
    const char* unit = "";
    const char* label = nullptr;
    double scale = 1;
};

struct PlotFrame
{
    ImVec2 min, max; // the plot area on screen (inside the tick values)
    float x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    int32_t legendCount = 0;
    ImVec2 ToScreen(float x, float y) const;
};

// Begins a plot of the size (width <= 0: the whole row) over the axes; false
// when it is clipped away (nothing to draw, no EndPlot).
bool Plot_Begin(const char* id, ImVec2 size, float x0, float x1, float y0, float y1, float backgroundAlpha,
                const PlotAxis& x, const PlotAxis& y, PlotFrame* out);
// A line through the series, filled down to y = y0 at alpha 0.5 when fill is set.
void Plot_Line(PlotFrame& frame, const char* name, const PlotSeries& series, ImU32 colour, bool fill);
void Plot_End(PlotFrame& frame);
// The axes (x0, x1, y0, y1) the plot of the id was last begun with, for tools
// that read what a window shows; false before its first begin.
bool Plot_LastAxes(const char* id, float out[4]);
// The texts the plot of the id last drew along its axes: the x tick values, then
// the y tick values, then the labels; and the area inside them (min x, min y,
// max x, max y on screen).
std::vector<std::string> Plot_LastAxisTexts(const char* id);
bool Plot_LastArea(const char* id, float out[4]);
// The colour of series k of a plot without a colour map of its own.
ImU32 Plot_AutoColour(int32_t k);
// The tick step for a span: 1, 2 or 5 times a power of ten, giving about five
// ticks (a span of 0 or less gives 1).
double Plot_TickStep(double span);
