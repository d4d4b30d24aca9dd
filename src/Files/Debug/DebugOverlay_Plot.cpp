// The overlay's own plot layer over ImDrawList (see DebugOverlay_Plot.h).
#include "Files/Debug/DebugOverlay_Plot.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace
{
std::vector<std::pair<std::string, ImVec4>> s_lastAxes;
}

bool Plot_LastAxes(const char* id, float out[4])
{
    for (const auto& [name, a] : s_lastAxes)
        if (name == id)
        {
            out[0] = a.x, out[1] = a.y, out[2] = a.z, out[3] = a.w;
            return true;
        }
    return false;
}

void PlotSeries::Add(float x, float y)
{
    if ((int32_t)points.size() < room)
    {
        points.push_back(ImVec2(x, y));
        return;
    }
    points[(size_t)offset] = ImVec2(x, y);
    offset = (offset + 1) % room;
}

ImVec2 PlotFrame::ToScreen(float x, float y) const
{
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
    return kColours[(k < 0 ? 0 : k) % 7];
}

bool Plot_Begin(const char* id, ImVec2 size, float x0, float x1, float y0, float y1, float backgroundAlpha,
                PlotFrame* out)
{
    if (size.x <= 0) size.x = ImGui::GetContentRegionAvail().x;
    {
        auto at = std::find_if(s_lastAxes.begin(), s_lastAxes.end(), [&](const auto& e) { return e.first == id; });
        if (at == s_lastAxes.end()) at = s_lastAxes.insert(s_lastAxes.end(), {std::string(id), ImVec4()});
        at->second = ImVec4(x0, x1, y0, y1);
    }
    ImGui::PushID(id);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(size);
    ImGui::PopID();
    if (!ImGui::IsItemVisible()) return false;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 bg = ImGui::GetColorU32(ImVec4(0.2f, 0.2f, 0.2f, backgroundAlpha));
    dl->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), bg);
    *out = PlotFrame{};
    const float pad = 4.0f;
    out->min = ImVec2(at.x + pad, at.y + pad);
    out->max = ImVec2(at.x + size.x - pad, at.y + size.y - pad);
    out->x0 = x0, out->x1 = x1, out->y0 = y0, out->y1 = y1;
    dl->PushClipRect(out->min, out->max, true);
    // Four grid lines across each axis.
    const ImU32 grid = IM_COL32(255, 255, 255, 40);
    for (int j = 1; j < 4; ++j)
    {
        const float gx = out->min.x + (out->max.x - out->min.x) * (float)j / 4.0f;
        const float gy = out->min.y + (out->max.y - out->min.y) * (float)j / 4.0f;
        dl->AddLine(ImVec2(gx, out->min.y), ImVec2(gx, out->max.y), grid);
        dl->AddLine(ImVec2(out->min.x, gy), ImVec2(out->max.x, gy), grid);
    }
    return true;
}

void Plot_Line(PlotFrame& f, const char* name, const PlotSeries& s, ImU32 colour, bool fill)
{
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int32_t n = (int32_t)s.points.size();
    if (fill)
    {
        const ImU32 under = (colour & ~IM_COL32_A_MASK) | ((ImU32)(((colour >> IM_COL32_A_SHIFT) & 0xFF) / 2) << IM_COL32_A_SHIFT);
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
    const float textW = ImGui::CalcTextSize(name).x;
    const float x = f.max.x - (float)(f.legendCount + 1) * (swatch + 90.0f);
    const ImVec2 p(std::max(x, f.min.x), f.min.y + 2.0f);
    dl->AddRectFilled(p, ImVec2(p.x + swatch * 0.6f, p.y + swatch * 0.6f), colour);
    dl->AddText(ImVec2(p.x + swatch * 0.8f, p.y - 2.0f), IM_COL32_WHITE, name, name + (textW > 0 ? strlen(name) : 0));
    ++f.legendCount;
}

void Plot_End(PlotFrame&)
{
    ImGui::GetWindowDrawList()->PopClipRect();
}
