// UI layers: one frame's layouts of 200 text leaves, 100 on a view-space layer
// laid out for each of two views and 100 on a GUI layer laid out once, every
// leaf measured again by its text's extents (wrapping texts at the offered width).
// Reports microseconds per frame and the measure callbacks per frame.
#include "BenchGame.h"
#include "Files/Graphics/Display_Gui.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/UILayer/UILayer.h"
#include "Platform/Console.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
// Emits n nodes with one text each and mixes two patterns by index: odd ones wrap and stretch, and
// every third takes its margin on top instead of left. So i=3 gives margintop with wrap=1, and i=4
// gives marginleft with wrap=0. The index in the text keeps the strings distinct.
std::string Leaves(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
    {
        const bool wrap = i % 2 == 1;
        s += "    .uinode margin" + std::string(i % 3 ? "left" : "top") + "=2\n";
        s += "        .uitext font=0 text= \"aaaa aa aaa " + std::to_string(i) +
             "\" wrap=" + (wrap ? "1" : "0") + " framewidth=20" + (wrap ? " stretchwidth=1" : "") + "\n";
        s += "    .enduinode\n";
    }
    return s;
}

std::string Source()
{
    std::string s = ".texture raw 2 2 0xFFFFFFFF 0xFFFFFFFF 0xFFFFFFFF 0xFFFFFFFF\n.tpage 0\n"
                    ".fontasset \"f\" 0 lineheight=4\n";
    // The font holds just the characters Leaves writes: the letter a, the digits and the space.
    // New characters in those texts need a glyph here as well.
    for (char c : std::string("a0123456789 "))
        s += std::string(".glyph ") + std::to_string((int)c) + " 0 0 2 2 3 0 1\n";
    s += ".rooms 0\n.room Arena width=512 height=256 views=1\n"
         "    .view 1 0 0 256 256 0 0 256 256 0 0 -1 -1 -1\n"
         "    .view 1 256 0 256 256 256 0 256 256 0 0 -1 -1 -1\n.endroom\n";
    s += ".uilayer World kind=view flexdirection=2 flexwrap=1\n" + Leaves(100) + ".enduilayer\n";
    s += ".uilayer Hud kind=gui flexdirection=2 flexwrap=1\n" + Leaves(100) + ".enduilayer\n";
    return s;
}

// The benchmark library may enter a benchmark function several times, so the game is started once
// per process. A failed attempt is remembered too and is not retried.
bool Start()
{
    static bool started = false, tried = false;
    if (tried) return started;
    tried = true;
    MemoryManager::Init();
    g_ConsoleOutput.silent = true;
    g_ReleaseConsoleOutput.silent = true;
    if (!BenchGame_Load(Source())) return false;
    Game_Prepare();
    g_PendingRoomCode = -1;
    Run_StartGame(false);
    // Both layers of Source must exist, otherwise the figure would cover less than the stated 200
    // leaves.
    started = g_CurrentRoom != nullptr && UILayer_List().size() == 2;
    return started;
}

void BM_UILayoutTwoViewsAndGui(benchmark::State& state)
{
    if (!Start())
    {
        state.SkipWithError("the game did not start");
        return;
    }
    const float view[4] = {0, 0, 256, 256};
    float gui[4];
    Display_GetGuiVisibleRect(nullptr, nullptr, gui);
    // The call counter is running on from earlier work, so only the difference over the loop is
    // reported.
    const int64_t before = UILayer_MeasureCalls();
    for (auto _ : state)
    {
        // One call stands for each view; both pass the same 256 x 256 rectangle.
        UILayer_LayoutAll(view, LAYER_DRAWSPACE_VIEW);
        UILayer_LayoutAll(view, LAYER_DRAWSPACE_VIEW);
        UILayer_LayoutAll(gui, LAYER_DRAWSPACE_GUI);
    }
    state.counters["measures_per_frame"] =
        (double)(UILayer_MeasureCalls() - before) / (double)(state.iterations() ? state.iterations() : 1);
}
BENCHMARK(BM_UILayoutTwoViewsAndGui)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
