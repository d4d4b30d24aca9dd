// The debug overlay reached from games: the mask writers and the windows that
// follow them, the "System" menu's "x2" chosen by scripted mouse input at the
// item rectangles the GUI laid out, the views' controls writing what they name,
// and the real frame rate with draw events off.
#include "Files/Code/Code_Function.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/Debug_View.h"
#include "Files/Runner/Runner_Main.h"
#include "Host/Host_Clock.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace gamesrc;

namespace
{
using Lines = std::vector<std::string>;

// test_overlay_masks(): "open collapsed" masks in hex.
void F_TestOverlayMasks(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    char text[64];
    snprintf(text, sizeof text, "%x %x", g_DebugOverlay.enabled, g_DebugOverlay.open);
    RValue_SetString(&result, text);
}
void AddTestBuiltins() { Function_Add("test_overlay_masks", F_TestOverlayMasks, 0, false); }

void ResetOverlay()
{
    DebugOverlayState& o = g_DebugOverlay;
    o.enabled = o.open = 0;
    o.scale = 1;
    o.alpha = 0.8f;
    o.gamepadInput = true;
    o.gamepadIndex = -1;
}

class OverlayGame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        ResetOverlay();
        g_RunnerEmbedderBuiltins = AddTestBuiltins;
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = nullptr;
        ResetOverlay();
        HostGame::TearDown();
    }
    // Runs create and step code of the room's one instance (640 x 480) for the
    // frames, with an input script; the "t: " lines without their mark.
    Lines Traced(const std::string& create, const std::string& step, long long frames, const std::string& input = "")
    {
        lines.clear();
        // Menus a previous run left open start closed.
        if (ImGui::GetCurrentContext()) ImGui::GetCurrentContext()->OpenPopupStack.resize(0);
        const std::string source = ".code control_create\n" + create + "    exit.i\n.end\n" + ".code control_step\n" +
                                   step + "    exit.i\n.end\n" +
                                   ".object Control\n    .event create 0 control_create\n"
                                   "    .event step 0 control_step\n.endobject\n"
                                   ".rooms 0\n.room Start width=640 height=480\n    .instance Control 0 0 100001\n"
                                   ".endroom\n";
        HostOptions o;
        o.frames = frames;
        o.clock = "fake:16666";
        o.saveDir = (dir / "save").string();
        o.commandLine = "-game \"" + Write(source) + "\"";
        if (!input.empty())
        {
            o.input = (dir / "input.txt").string();
            std::ofstream(o.input) << input;
        }
        EXPECT_EQ(HostDriver_Run(o), 0);
        Lines out;
        for (const std::string& l : lines)
            if (l.rfind("t: ", 0) == 0 && l.rfind("t: { message", 0) != 0) out.push_back(l.substr(3));
        return out;
    }
    static std::string Say(const std::string& label, const std::string& value)
    {
        return value + Str("t: " + label + " {0}") + "    call.i show_debug_message 2\n    popnull.v\n";
    }
    // Whether the GUI window drew in the last drawn overlay frame.
    static bool Drawn(const char* name)
    {
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w && w->WasActive;
    }
};

TEST_F(OverlayGame, MaskWritersAndTheWindowsThatFollowThem)
{
    const std::string masks = Call("test_overlay_masks");
    const Lines traced = Traced(
        Do(Call("show_debug_overlay", {Num(1)})) + Say("on", masks) +
            Do(Call("show_debug_overlay", {Num(1), Num(0)})) + Say("expanded", masks) +
            Do(Call("show_debug_log", {Num(1)})) + Say("log", masks) +
            Do(Call("show_debug_overlay", {Num(0)})) + Say("off", masks) + Say("open?", Call("is_debug_overlay_open")) +
            Do(Call("show_debug_overlay", {Num(1), Num(1), Num(9), Num(-2)})) + Say("again", masks) +
            Do(Call("texturegroup_set_mode", {Num(0), Num(1)})) + Say("groups", masks) +
            Do(Call("texturegroup_set_mode", {Num(0), Num(0)})) + Say("groups off", masks) +
            Do(Call("dbg_view", {Str("V"), Num(1)})) + Say("view", masks),
        "", 3);
    EXPECT_EQ(traced, (Lines{"on 40000002 40000002", "expanded 40000002 40000000", "log 40000006 40000000",
                             "off 6 40000000", "open? 0", "again 40000006 40000002", "groups 40000086 40000002",
                             "groups off 40000006 40000002", "view 40000106 40000002"}));
    EXPECT_EQ(g_DebugOverlay.scale, 4.0f);
    EXPECT_EQ(g_DebugOverlay.alpha, 0.0f);
    // The open windows drew; the view is a window of its own.
    EXPECT_TRUE(Drawn("console"));
    bool view = false;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        view |= std::string(w->Name).rfind("V##", 0) == 0 && w->WasActive;
    EXPECT_TRUE(view);
}

TEST_F(OverlayGame, AudioDebugAndHiddenOverlayWantNothing)
{
    const Lines traced = Traced(Do(Call("audio_debug", {Num(1)})) + Say("audio", Call("test_overlay_masks")) +
                                    Do(Call("audio_debug", {Num(0)})) + Say("audio off", Call("test_overlay_masks")),
                                Say("mouse", Call("is_mouse_over_debug_overlay")) +
                                    Say("keys", Call("is_keyboard_used_debug_overlay")),
                                2, "0 move 20 10\n");
    EXPECT_EQ(traced, (Lines{"audio 40000010 0", "audio off 0 0", "mouse 0", "keys 0", "mouse 0", "keys 0"}));
}

// The centre of a menu-bar label: the bar lays its menus out from its offset,
// each label followed by twice the item spacing.
ImVec2 MenuBarLabel(const std::vector<const char*>& before, const char* label)
{
    const ImGuiStyle& s = ImGui::GetStyle();
    ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
    // The bar's offset as the library sets it at each begin (after the bar it
    // holds where the bar ended instead).
    float x = bar ? bar->Pos.x + std::max({bar->WindowPadding.x, s.ItemSpacing.x, s.DisplaySafeAreaPadding.x}) : 0;
    for (const char* b : before)
        x += ImGui::CalcTextSize(b).x + s.ItemSpacing.x * 2;
    x += s.ItemSpacing.x * 0.5f + ImGui::CalcTextSize(label).x / 2;
    return ImVec2(x, (bar ? bar->Pos.y : 0) + ImGui::GetFrameHeight() / 2);
}

// The centre of item i of an open menu's popup.
ImVec2 MenuItem(const char* popup, int i)
{
    ImGuiWindow* w = ImGui::FindWindowByName(popup);
    if (!w) return ImVec2(-1, -1);
    const ImGuiStyle& s = ImGui::GetStyle();
    return ImVec2(w->Pos.x + s.WindowPadding.x + 10,
                  w->Pos.y + s.WindowPadding.y + (float)i * (ImGui::GetFontSize() + s.ItemSpacing.y) +
                      ImGui::GetFontSize() / 2);
}

std::string At(int frame, const char* verb, ImVec2 p)
{
    return std::to_string(frame) + " " + verb + " " + std::to_string((int)p.x) + " " + std::to_string((int)p.y) + "\n";
}

TEST_F(OverlayGame, ChoosingX2HalvesTheDisplayFromTheNextFrame)
{
    const std::string create = Do(Call("show_debug_overlay", {Num(1)}));
    // A first run lays the bar out; the next ones open the menus one level at a
    // time to find where their items are.
    Traced(create, "", 2);
    const ImVec2 system = MenuBarLabel({"Debug", "Views"}, "System");
    const std::string open = At(2, "move", system) + At(3, "press", system) + "4 release\n";
    Traced(create, "", 6, open);
    const ImVec2 scale = MenuItem("##Menu_00", 0);
    ASSERT_GE(scale.x, 0) << "the System menu did not open";
    Traced(create, "", 9, open + At(6, "move", scale));
    const ImVec2 x2 = MenuItem("##Menu_01", 2);
    ASSERT_GE(x2.x, 0) << "the Scale menu did not open";
    ASSERT_EQ(g_DebugOverlay.scale, 1.0f);
    // The GUI reads the frame's input before the input layer takes the frame's
    // events: what happens before frame N reaches it at frame N + 1. The second
    // press waits out the double-tap window (which would make it a right press).
    Traced(create, "", 30, open + At(6, "move", scale) + At(24, "move", x2) + At(25, "press", x2) + "26 release\n");
    EXPECT_EQ(g_DebugOverlay.scale, 2.0f);
    EXPECT_EQ(ImGui::GetIO().DisplaySize.x, 320);
    EXPECT_EQ(ImGui::GetIO().DisplaySize.y, 240);
}

TEST(OverlayRate, RealFrameRateWithDrawEventsOff)
{
    HostClock_UseFake(0);
    HostClock_SetReadCost(250);
    const uint32_t enabled = g_DebugOverlay.enabled;
    g_DebugOverlay.enabled = DEBUGOVERLAY_SHOWN;
    g_DebugOverlay.drawEvents = false;
    DebugOverlay_StartFrame();
    DebugOverlay_EndFrame();
    const TimingBar& total = g_DebugOverlayTiming.bars[0];
    ASSERT_GT(total.end, total.start);
    EXPECT_EQ(DebugOverlay_RealFrameRate(), (float)(1000000.0 / (double)(total.end - total.start)));
    // Not drawn: the GUI frame stays open for the next shown frame.
    EXPECT_EQ(g_DebugOverlay.frameOpen, 1);
    EXPECT_FALSE(DebugOverlay_WantsKeyboard());
    g_DebugOverlay.enabled = enabled;
    g_DebugOverlay.drawEvents = true;
    HostClock_UseReal();
}
} // namespace
