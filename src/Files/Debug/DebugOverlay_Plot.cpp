// The overlay's own plot layer over ImDrawList (see DebugOverlay_Plot.h).
#include "Files/Debug/DebugOverlay_Plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace
{
// One record per plot id, kept between frames so that a plot can be asked about after it was
// drawn. Plot_Begin fills it; the three Plot_Last functions search for it and add nothing.
struct LastPlot
{
    std::string id;
    float axes[4] = {};
    std::vector<std::string> texts;
    float area[4] = {};
};
std::vector<LastPlot> s_last;

// Finds the record of the id or appends an empty one. The reference points into s_last and holds
// only until another id is appended, so it must not be kept past the call that asked for it.
LastPlot& Last(const char* id)
{
    auto at = std::find_if(s_last.begin(), s_last.end(), [&](const LastPlot& p) { return p.id == id; });
    if (at == s_last.end()) at = s_last.insert(s_last.end(), LastPlot{std::string(id), {}, {}, {}});
    return *at;
}

// The tick values of [lo, hi] at the step (none for an empty or huge range).
std::vector<double> Ticks(double lo, double hi, double step)
{
    std::vector<double> out;
    // The negated comparisons turn NaN away too. Steps from Plot_TickStep divide a span into
    // roughly 3.5 to 8.75 parts, far below the bound of 64.
    if (!(hi > lo) || !(step > 0) || (hi - lo) / step > 64) return out;
    // Starts at the first multiple of the step at or above lo: lo 0.3 and step 0.2 give ceil(1.5)
    // * 0.2 = 0.4. The tolerance of a billionth of a step keeps an end tick that rounding puts
    // just outside, and a sum that misses zero by rounding becomes a plain 0.
    for (double t = std::ceil(lo / step - 1e-9) * step; t <= hi + step * 1e-9; t += step)
        out.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    return out;
}

// A tick's text: as many decimals as the step needs, then the unit.
std::string TickText(double value, double step, const PlotAxis& axis)
{
    const double shown = value * axis.scale, shownStep = step * axis.scale;
    // A shown step of 0.2 gives ceil(0.699) = 1 decimal and 0.05 gives ceil(1.3) = 2. The small
    // subtraction stops an exact power such as 0.01 from gaining a decimal through rounding.
    const int decimals = shownStep >= 1 ? 0 : std::min(6, (int)std::ceil(-std::log10(shownStep) - 1e-9));
    char text[64];
    snprintf(text, sizeof text, "%.*f%s", decimals, shown, axis.unit ? axis.unit : "");
    return text;
}
} // namespace

bool Plot_LastAxes(const char* id, float out[4])
{
    for (const LastPlot& p : s_last)
        if (p.id == id)
        {
            std::copy(p.axes, p.axes + 4, out);
            return true;
        }
    return false;
}

std::vector<std::string> Plot_LastAxisTexts(const char* id)
{
    for (const LastPlot& p : s_last)
        if (p.id == id) return p.texts;
    return {};
}

// The area is stored only when the plot is drawn, the axes at each begin: a plot begun out of view
// still reports its former area, or zeros if it was never drawn.
bool Plot_LastArea(const char* id, float out[4])
{
    for (const LastPlot& p : s_last)
        if (p.id == id)
        {
            std::copy(p.area, p.area + 4, out);
            return true;
        }
    return false;
}

double Plot_TickStep(double span)
{
    if (!(span > 0) || !std::isfinite(span)) return 1;
    const double raw = span / 5;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double n = raw / magnitude;
    // A span of 60 gives raw 12, magnitude 10 and n 1.2, so a step of 10; a span of 0.03 gives n
    // 6, so 0.005.
    return (n < 1.5 ? 1 : n < 3.5 ? 2 : n < 7.5 ? 5 : 10) * magnitude;
}

void PlotSeries::Add(float x, float y)
{
    if ((int32_t)points.size() < room)
    {
        points.push_back(ImVec2(x, y));
        return;
    }
    // The ring is full, so the oldest point is overwritten and the next one becomes the oldest.
    // With room 3, a fourth point lands in slot 0 and offset becomes 1, where At(0) then reads.
    points[(size_t)offset] = ImVec2(x, y);
    offset = (offset + 1) % room;
}

ImVec2 PlotFrame::ToScreen(float x, float y) const
{
    // An axis of no length maps to the left or bottom edge instead of dividing by zero. Values
    // outside the axes are not clamped; they land outside the area, where the clip rectangle cuts
    // them.
    const float fx = x1 != x0 ? (x - x0) / (x1 - x0) : 0.0f;
    const float fy = y1 != y0 ? (y - y0) / (y1 - y0) : 0.0f;
    return ImVec2(min.x + fx * (max.x - min.x), max.y - fy * (max.y - min.y));
}

ImU32 Plot_AutoColour(int32_t k)
{
    static const ImU32 kColours[] = {IM_COL32(0, 114, 189, 255),  IM_COL32(217, 83, 25, 255),
                                     IM_COL32(237, 177, 32, 255), IM_COL32(126, 47, 142, 255),
                                     IM_COL32(119, 172, 48, 255), IM_COL32(77, 190, 238, 255),
                                     IM_COL32(162, 20, 47, 255)};
    // Negative k takes the first colour, and the colours repeat from k = 7.
    return kColours[(k < 0 ? 0 : k) % 7];
}

bool Plot_Begin(const char* id, ImVec2 size, float x0, float x1, float y0, float y1, float backgroundAlpha,
                const PlotAxis& xAxis, const PlotAxis& yAxis, PlotFrame* out)
{
    if (size.x <= 0) size.x = ImGui::GetContentRegionAvail().x;
    LastPlot& last = Last(id);
    // Stored before the visibility test, so the axes are current even for a plot scrolled out of
    // view, while its texts are then empty.
    last.axes[0] = x0, last.axes[1] = x1, last.axes[2] = y0, last.axes[3] = y1;
    last.texts.clear();
    ImGui::PushID(id);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(size);
    ImGui::PopID();
    // Here *out is untouched and no clip rectangle has been pushed, so a Plot_End would pop one
    // belonging to something else.
    if (!ImGui::IsItemVisible()) return false;

    const double xStep = Plot_TickStep((double)x1 - x0), yStep = Plot_TickStep((double)y1 - y0);
    const std::vector<double> xTicks = Ticks(x0, x1, xStep), yTicks = Ticks(y0, y1, yStep);
    std::vector<std::string> yTexts;
    float yTextWidth = 0;
    // The y texts are made before anything is placed because the widest one sets the left margin,
    // and ToScreen depends on the area that margin leaves.
    for (double t : yTicks)
    {
        yTexts.push_back(TickText(t, yStep, yAxis));
        yTextWidth = std::max(yTextWidth, ImGui::CalcTextSize(yTexts.back().c_str()).x);
    }
    // Margins: the y values left of the area, the x values under it, the y
    // label over the y values and the x label at the right end of the x values.
    const float line = ImGui::GetTextLineHeight(), pad = 4.0f;
    const float left = pad + yTextWidth + pad;
    const float top = yAxis.label ? line + pad : pad;
    const float bottom = line + pad;

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 bg = ImGui::GetColorU32(ImVec4(0.2f, 0.2f, 0.2f, backgroundAlpha));
    dl->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), bg);
    *out = PlotFrame{};
    out->min = ImVec2(at.x + left, at.y + top);
    out->max = ImVec2(at.x + size.x - pad, at.y + size.y - bottom);
    out->x0 = x0, out->x1 = x1, out->y0 = y0, out->y1 = y1;
    last.area[0] = out->min.x, last.area[1] = out->min.y, last.area[2] = out->max.x, last.area[3] = out->max.y;

    const ImU32 grid = IM_COL32(255, 255, 255, 40), text = IM_COL32(255, 255, 255, 200);
    // The x label ends the row of x values; a value that would run into it is left out.
    const float xLabelLeft = xAxis.label ? out->max.x - ImGui::CalcTextSize(xAxis.label).x : out->max.x + pad;
    for (double t : xTicks)
    {
        const std::string s = TickText(t, xStep, xAxis);
        const float gx = out->ToScreen((float)t, y0).x;
        dl->AddLine(ImVec2(gx, out->min.y), ImVec2(gx, out->max.y), grid);
        const float w = ImGui::CalcTextSize(s.c_str()).x;
        const float tx = std::clamp(gx - w / 2, out->min.x, out->max.x - w);
        // The grid line stays even when its value is left out, and a value left out is not
        // recorded in last.texts either.
        if (tx + w + pad > xLabelLeft) continue;
        dl->AddText(ImVec2(tx, out->max.y + 1), text, s.c_str());
        last.texts.push_back(s);
    }
    for (size_t i = 0; i < yTicks.size(); ++i)
    {
        const float gy = out->ToScreen(x0, (float)yTicks[i]).y;
        dl->AddLine(ImVec2(out->min.x, gy), ImVec2(out->max.x, gy), grid);
        const float w = ImGui::CalcTextSize(yTexts[i].c_str()).x;
        const float ty = std::clamp(gy - line / 2, out->min.y - line / 2, out->max.y - line / 2);
        dl->AddText(ImVec2(out->min.x - pad - w, ty), text, yTexts[i].c_str());
        last.texts.push_back(yTexts[i]);
    }
    if (yAxis.label)
    {
        dl->AddText(ImVec2(at.x + pad, at.y + pad / 2), text, yAxis.label);
        last.texts.push_back(yAxis.label);
    }
    if (xAxis.label)
    {
        dl->AddText(ImVec2(xLabelLeft, out->max.y + 1), text, xAxis.label);
        last.texts.push_back(xAxis.label);
    }
    dl->AddRect(out->min, out->max, grid);
    // Pushed last because the axis texts lie outside the area and would be cut. It stays in force
    // for each Plot_Line until Plot_End.
    dl->PushClipRect(out->min, out->max, true);
    return true;
}

void Plot_Line(PlotFrame& f, const char* name, const PlotSeries& s, ImU32 colour, bool fill)
{
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int32_t n = (int32_t)s.points.size();
    if (fill)
    {
        // Keeps the colour and halves its own alpha: 255 becomes 127, 100 becomes 50.
        const ImU32 under = (colour & ~IM_COL32_A_MASK) | ((ImU32)(((colour >> IM_COL32_A_SHIFT) & 0xFF) / 2) << IM_COL32_A_SHIFT);
        // The fill goes first so that the line lies over it. Starting at 1 pairs each point with
        // the one before, so with fewer than two points At is not called, which would divide by
        // zero on an empty series.
        for (int32_t i = 1; i < n; ++i)
        {
            const ImVec2 a = f.ToScreen(s.At(i - 1).x, s.At(i - 1).y), b = f.ToScreen(s.At(i).x, s.At(i).y);
            const ImVec2 a0 = f.ToScreen(s.At(i - 1).x, f.y0), b0 = f.ToScreen(s.At(i).x, f.y0);
            dl->AddQuadFilled(a, b, b0, a0, under);
        }
    }
    for (int32_t i = 1; i < n; ++i)
        dl->AddLine(f.ToScreen(s.At(i - 1).x, s.At(i - 1).y), f.ToScreen(s.At(i).x, s.At(i).y), colour, 1.0f);
    // The legend: a swatch and the name, top right, laid out across.
    const float swatch = ImGui::GetFontSize();
    // Entries run from right to left: with a font size of 13 each takes 103 pixels, so the first
    // starts 103 and the second 206 left of the right edge.
    const float x = f.max.x - (float)(f.legendCount + 1) * (swatch + 90.0f);
    const ImVec2 p(std::max(x, f.min.x), f.min.y + 2.0f);
    dl->AddRectFilled(p, ImVec2(p.x + swatch * 0.6f, p.y + swatch * 0.6f), colour);
    dl->AddText(ImVec2(p.x + swatch * 0.8f, p.y - 2.0f), IM_COL32_WHITE, name, name + strlen(name));
    ++f.legendCount;
}

// Must run in the same GUI window as its Plot_Begin, since the clip rectangle sits on that
// window's draw list.
void Plot_End(PlotFrame&)
{
    ImGui::GetWindowDrawList()->PopClipRect();
}
