// The debug overlay's backend and frame: a hand-made draw list drawn through the
// vertex batch against a raster computed in Python, the log text's trimming by
// whole lines (and under printing threads), the input feed's scale, the timing
// bars' limit and the real frame rate.
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_Plot.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Graphics/GraphicsTestSupport.h"
#include "Files/IO/IO_Gamepad.h"
#include "Host/Host_Clock.h"
#include "Platform/Console.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace
{
using GraphicsTest::Device;

// Two triangles of a rectangle in a hand-made list.
void AddRect(ImDrawList& list, float x0, float y0, float x1, float y1, ImU32 colour)
{
    const ImVec2 uv(0, 0);
    list.VtxBuffer.push_back({ImVec2(x0, y0), uv, colour});
    list.VtxBuffer.push_back({ImVec2(x1, y0), uv, colour});
    list.VtxBuffer.push_back({ImVec2(x1, y1), uv, colour});
    list.VtxBuffer.push_back({ImVec2(x0, y1), uv, colour});
    const ImDrawIdx idx[] = {0, 1, 2, 0, 2, 3};
    for (ImDrawIdx i : idx)
        list.IdxBuffer.push_back(i);
}

ImDrawCmd Command(ImVec4 clip, unsigned idxOffset, unsigned vtxOffset)
{
    ImDrawCmd c;
    c.ClipRect = clip;
    c.TextureId = nullptr;
    c.IdxOffset = idxOffset;
    c.VtxOffset = vtxOffset;
    c.ElemCount = 6;
    return c;
}

int s_foreignCalls = 0;
void ForeignCallback(const ImDrawList*, const ImDrawCmd*) { ++s_foreignCalls; }

class OverlayBackend : public Device
{
};

TEST_F(OverlayBackend, HandMadeDrawListMatchesTheRaster)
{
    GR_ClearScreen(0xFF000000);
    GR_Batch_Flush();
    ImDrawList list(nullptr);
    // Rectangle one at vertices 0..3; the blue rectangle and the green one share
    // indices 6..11, the green one's vertices found through its vertex offset.
    AddRect(list, 0, 0, 8, 8, IM_COL32(255, 0, 0, 255));
    AddRect(list, 0, 0, 16, 8, IM_COL32(0, 0, 255, 255));
    AddRect(list, 4, 2, 12, 6, IM_COL32(0, 255, 0, 128));
    list.IdxBuffer.resize(12);
    list.CmdBuffer.push_back(Command(ImVec4(0, 0, 16, 8), 0, 0));
    list.CmdBuffer.push_back(Command(ImVec4(5, 0, 5, 8), 6, 4)); // empty clip
    ImDrawCmd reset;
    reset.UserCallback = ImDrawCallback_ResetRenderState;
    list.CmdBuffer.push_back(reset);
    ImDrawCmd foreign;
    foreign.UserCallback = ForeignCallback;
    list.CmdBuffer.push_back(foreign);
    list.CmdBuffer.push_back(Command(ImVec4(6, 0, 16, 8), 6, 8));
    ImDrawList* lists[] = {&list};
    ImDrawData data;
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 1;
    data.DisplayPos = ImVec2(0, 0);
    data.DisplaySize = ImVec2((float)W, (float)H);
    data.FramebufferScale = ImVec2(1, 1);
    const uint32_t depthBefore = g_States.GetRenderState(RS_ZEnable), cullBefore = g_States.GetRenderState(RS_CullMode);
    const int32_t stackBefore = g_States.m_depth;
    s_foreignCalls = 0;
    DebugOverlay_RenderDrawData(&data);
    EXPECT_EQ(s_foreignCalls, 1);
    EXPECT_EQ(g_States.m_depth, stackBefore);
    EXPECT_EQ(g_States.GetRenderState(RS_ZEnable), depthBefore);
    EXPECT_EQ(g_States.GetRenderState(RS_CullMode), cullBefore);
    std::vector<uint8_t> frame = Frame();

    const std::string cmd = "python3 '" RUNNER_SOURCE_DIR "/tests/Debug/overlay_raster.py'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<uint32_t> want;
    unsigned v = 0;
    while (fscanf(p, "%x", &v) == 1)
        want.push_back(v);
    ASSERT_EQ(pclose(p), 0);
    ASSERT_EQ(want.size(), (size_t)W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            const uint32_t got = Pixel(frame, x, y), exp = want[(size_t)y * W + x];
            for (int c = 0; c < 32; c += 8)
                ASSERT_NEAR((int)((got >> c) & 0xFF), (int)((exp >> c) & 0xFF), 1)
                    << "pixel " << x << "," << y << " got " << std::hex << got << " want " << exp;
        }
}

TEST_F(OverlayBackend, ZeroSizedDisplayDrawsNothing)
{
    ImDrawData data;
    data.DisplaySize = ImVec2(0, 8);
    data.FramebufferScale = ImVec2(1, 1);
    const uint64_t flushes = GR_Batch_FlushCount();
    DebugOverlay_RenderDrawData(&data);
    EXPECT_EQ(GR_Batch_FlushCount(), flushes);
}

TEST_F(OverlayBackend, EmptyClipFlushesNothing)
{
    ImDrawList list(nullptr);
    AddRect(list, 0, 0, 8, 8, IM_COL32(255, 0, 0, 255));
    ImDrawList* lists[] = {&list};
    ImDrawData data;
    data.CmdLists = lists;
    data.CmdListsCount = 1;
    data.DisplaySize = ImVec2((float)W, (float)H);
    data.FramebufferScale = ImVec2(1, 1);
    GR_Batch_Flush();
    uint64_t before = GR_Batch_FlushCount();
    DebugOverlay_RenderDrawData(&data); // no commands
    const uint64_t none = GR_Batch_FlushCount() - before;
    list.CmdBuffer.push_back(Command(ImVec4(5, 0, 5, 8), 0, 0));
    list.CmdBuffer.push_back(Command(ImVec4(0, 3, 16, 2), 0, 0));
    before = GR_Batch_FlushCount();
    DebugOverlay_RenderDrawData(&data);
    EXPECT_EQ(GR_Batch_FlushCount() - before, none);
}

std::string LogText()
{
    std::string s((size_t)DebugOverlay_LogLength() + 1, '\0');
    DebugOverlay_LogCopy(s.data(), (int32_t)s.size());
    s.resize(strlen(s.c_str()));
    return s;
}

TEST(OverlayLog, TrimsWholeLinesFromTheFront)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> lines; // appended in order
        std::string wantFront;          // what the text starts with afterwards
        size_t wantLength;
    };
    const std::string line9 = std::string(9, 'a') + "\n";  // 10 characters
    const std::string big(10229, 'b');
    std::vector<Case> cases = {
        // 10,230 + 20: lines of 10 go until more than 10 characters are gone.
        {"10230 + 20", {line9, line9, std::string(10209, 'c') + "\n", std::string(19, 'd') + "\n"}, "c", 10230},
        // Excess 9: a pair counted as two endings would leave the text starting
        // at its second half.
        {"crlf", {"xxxxxxxxx\r\n", big.substr(0, 10218) + "\n", std::string(18, 'e') + "\n"}, "b", 10238},
        {"lfcr", {"xxxxxxxxx\n\r", big.substr(0, 10218) + "\n", std::string(18, 'e') + "\n"}, "b", 10238},
        // One long line stays whole.
        {"one long line", {std::string(10300, 'z')}, "z", 10300},
    };
    for (const Case& c : cases)
    {
        DebugOverlay_LogClear();
        for (const std::string& l : c.lines)
            DebugOverlay_AppendLog(l.c_str());
        const std::string s = LogText();
        EXPECT_EQ(s.size(), c.wantLength) << c.what;
        EXPECT_EQ(s.substr(0, c.wantFront.size()), c.wantFront) << c.what;
        }
    // A text without line ends is cut at its hard cap, never inside a character.
    DebugOverlay_LogClear();
    std::string euro;
    for (int i = 0; i < 20000; ++i)
        euro += "\xE2\x82\xAC";
    DebugOverlay_AppendLog(euro.c_str());
    const std::string s = LogText();
    EXPECT_LE(s.size(), 10242u);
    EXPECT_EQ((unsigned char)s[0], 0xE2u);
    DebugOverlay_LogClear();
}

TEST(OverlayLog, ThreadsPrintingWhileTheTextIsRead)
{
    DebugOverlay_LogClear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([t] {
            char line[64];
            for (int i = 0; i < 2000; ++i)
            {
                snprintf(line, sizeof line, "thread %d line %d\n", t, i);
                DebugOverlay_AppendLog(line);
            }
        });
    for (int i = 0; i < 200; ++i)
    {
        const std::string s = LogText();
        ASSERT_LE(s.size(), 10240u);
        // Whole lines only: the text begins a line.
        if (!s.empty())
        {
            ASSERT_EQ(s.rfind("thread ", 0), 0u) << s.substr(0, 20);
        }
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(LogText().rfind("thread ", 0), 0u);
    DebugOverlay_LogClear();
}

TEST(OverlayFrame, BarsStopAtTheLimitAndTheRateComesFromTotal)
{
    DebugOverlay_StartFrame();
    for (int i = 0; i < 1030; ++i)
    {
        DebugOverlay_BeginTiming(0xFF0000FFu, "Update");
        DebugOverlay_EndTiming();
    }
    EXPECT_EQ(g_DebugOverlayTiming.count, DEBUGOVERLAY_MAX_BARS);
    // A begin refused at the limit still lets its end close the innermost bar:
    // the first refused pair's end closed "Total".
    EXPECT_EQ(g_DebugOverlayTiming.depth, 0);
    DebugOverlay_EndTiming(); // on an empty stack: nothing
    EXPECT_EQ(g_DebugOverlayTiming.depth, 0);
    const TimingBar& total = g_DebugOverlayTiming.bars[0];
    EXPECT_STREQ(total.name, "Total");
    EXPECT_EQ(total.colour, 0xFF000080u);
}

TEST(OverlayInput, ScaleHalvesTheDisplayAndTheMouse)
{
    DebugOverlay_Init();
    ASSERT_TRUE(g_DebugOverlay.initialised);
    const float scale = g_DebugOverlay.scale;
    const int32_t index = g_DebugOverlay.gamepadIndex;
    const GR_WindowState window = g_GR_Window;
    g_GR_Window.windowWidth = 1024;
    g_GR_Window.windowHeight = 768;
    g_DebugOverlay.scale = 2;
    g_DebugOverlay.gamepadIndex = 3;
    DebugOverlay_UpdateInput();
    ImGuiIO& io = ImGui::GetIO();
    EXPECT_EQ(io.DisplaySize.x, 512);
    EXPECT_EQ(io.DisplaySize.y, 384);
    EXPECT_EQ(io.MousePos.x, (float)GR_Window_GetMouseX() / 2);
    g_GR_Window = window;
    g_DebugOverlay.scale = scale;
    g_DebugOverlay.gamepadIndex = index;
}

TEST(OverlayInput, GamepadSlotsAndTheStickDeadZone)
{
    DebugOverlay_Init();
    Gamepad_Init(); // slot 3 stays empty and unconnected
    CGamepad* pad = Gamepad_Get(1);
    ASSERT_NE(pad, nullptr);
    pad->kind = 2; // axes 0..3 are the two sticks
    pad->Resize(16, 4);
    pad->SetConnected(true);
    const float buttons[16] = {};
    const float axes[4] = {-0.5f, 0.05f, 0.0f, 0.0f};
    pad->Update(buttons, axes);
    ImGuiIO& io = ImGui::GetIO();
    const int32_t index = g_DebugOverlay.gamepadIndex;
    struct Case
    {
        int32_t index;
        bool present;
    } cases[] = {{1, true}, {-1, true}, {3, false}, {1, true}};
    for (const Case& c : cases)
    {
        g_DebugOverlay.gamepadIndex = c.index;
        for (float& n : io.NavInputs)
            n = 0;
        DebugOverlay_UpdateInput();
        EXPECT_EQ((io.BackendFlags & ImGuiBackendFlags_HasGamepad) != 0, c.present) << c.index;
        // -0.5 on the left horizontal axis is left; 0.05 on the vertical is inside the dead zone.
        EXPECT_EQ(io.NavInputs[ImGuiNavInput_LStickLeft], c.present ? 1.0f : 0.0f) << c.index;
        EXPECT_EQ(io.NavInputs[ImGuiNavInput_LStickRight], 0.0f);
        EXPECT_EQ(io.NavInputs[ImGuiNavInput_LStickUp], 0.0f);
        EXPECT_EQ(io.NavInputs[ImGuiNavInput_LStickDown], 0.0f);
    }
    for (float& n : io.NavInputs)
        n = 0;
    g_DebugOverlay.gamepadIndex = index;
    Gamepad_Quit();
}

// What has no navigation input of its own in the GUI goes to the one that does
// its job: Start the menu, Back cancel, the stick clicks the tweak speeds, the
// right stick the scrolling of the left.
TEST(OverlayInput, StartBackStickClicksAndTheRightStick)
{
    DebugOverlay_Init();
    Gamepad_Init();
    CGamepad* pad = Gamepad_Get(1);
    ASSERT_NE(pad, nullptr);
    pad->kind = 2; // a full pad: Start is button 6, Back 25, L3 24, R3 23; axes 2, 3 the right stick
    pad->Resize(26, 4);
    pad->SetConnected(true);
    ImGuiIO& io = ImGui::GetIO();
    const int32_t index = g_DebugOverlay.gamepadIndex;
    g_DebugOverlay.gamepadIndex = 1;
    const struct
    {
        int32_t button, axis;
        float value;
        ImGuiNavInput_ nav;
    } cases[] = {{6, -1, 1, ImGuiNavInput_Menu},        {25, -1, 1, ImGuiNavInput_Cancel},
                 {24, -1, 1, ImGuiNavInput_TweakSlow},  {23, -1, 1, ImGuiNavInput_TweakFast},
                 {-1, 2, -0.5f, ImGuiNavInput_LStickLeft}, {-1, 2, 0.5f, ImGuiNavInput_LStickRight},
                 {-1, 3, -0.5f, ImGuiNavInput_LStickUp},   {-1, 3, 0.5f, ImGuiNavInput_LStickDown}};
    for (const auto& c : cases)
    {
        float buttons[26] = {}, axes[4] = {};
        if (c.button >= 0) buttons[c.button] = c.value;
        if (c.axis >= 0) axes[c.axis] = c.value;
        pad->Update(buttons, axes);
        for (float& n : io.NavInputs)
            n = 0;
        DebugOverlay_UpdateInput();
        for (int n = 0; n < ImGuiNavInput_InternalStart_; ++n)
            EXPECT_EQ(io.NavInputs[n], n == c.nav ? 1.0f : 0.0f) << "button " << c.button << " axis " << c.axis
                                                                  << " input " << n;
    }
    for (float& n : io.NavInputs)
        n = 0;
    g_DebugOverlay.gamepadIndex = index;
    Gamepad_Quit();
}
} // namespace

namespace
{
// The FPS and Memory windows' plot axes as frames pass, on a fake clock that
// moves only between a nested bar's begin and end.
class OverlayMonitors : public Device
{
  protected:
    void SetUp() override
    {
        Device::SetUp();
        HostClock_UseFake(0);
        // A first shown frame brings the GUI up; no window is open in it.
        g_DebugOverlay.enabled = DEBUGOVERLAY_SHOWN;
        Frame(0);
        Frame(0);
    }
    void TearDown() override
    {
        g_DebugOverlay.enabled = enabled;
        HostClock_UseReal();
        Device::TearDown();
    }
    uint32_t enabled = g_DebugOverlay.enabled;
    // One overlay frame holding one nested bar of the length.
    static void Frame(int64_t barMicroseconds)
    {
        DebugOverlay_StartFrame();
        DebugOverlay_BeginTiming(0xFF00FF00u, "Step");
        HostClock_Advance(barMicroseconds);
        DebugOverlay_EndTiming();
        DebugOverlay_EndFrame();
    }
    static bool FpsDrawn()
    {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (strstr(w->Name, "###FPS") && w->Active) return true;
        return false;
    }
};

TEST_F(OverlayMonitors, FpsWarmsUpThenRaisesItsYMaximumOnlyForFastFrames)
{
    g_DebugOverlay.enabled = DEBUGOVERLAY_SHOWN | DEBUGOVERLAY_FPS;
    for (int i = 0; i < 5; ++i)
    {
        Frame(1000);
        EXPECT_FALSE(FpsDrawn()) << "warm-up frame " << i;
    }
    float axes[4] = {};
    // 4 ms of nested bars: the axis tops at 0.01 s; 2 ms leaves it; 40 ms (slower
    // than 1/30 s) never moves it, even to a larger power of ten.
    const struct
    {
        int64_t bar;
        float yMaximum;
    } frames[] = {{4000, 0.01f}, {2000, 0.01f}, {40000, 0.01f}, {20000, 0.1f}};
    for (const auto& f : frames)
    {
        Frame(f.bar);
        EXPECT_TRUE(FpsDrawn());
        ASSERT_TRUE(Plot_LastAxes("##Scrolling", axes));
        EXPECT_FLOAT_EQ(axes[3], f.yMaximum) << f.bar;
    }
}

// The graph's x axis covers the frames its values come from: the newest at the
// frame drawn, the last 999 of them.
TEST_F(OverlayMonitors, MemoryGraphScrollsAThousandFrames)
{
    g_DebugOverlay.enabled = DEBUGOVERLAY_SHOWN | DEBUGOVERLAY_MEMORY;
    float axes[4] = {};
    for (int frame = 0; frame <= 1500; ++frame)
    {
        Frame(0);
        ASSERT_TRUE(Plot_LastAxes("Memory Graph", axes));
        if (frame == 0 || frame == 10 || frame == 999 || frame == 1000 || frame == 1500)
        {
            EXPECT_EQ(axes[1], (float)frame) << frame;
            EXPECT_EQ(axes[0], (float)(frame - std::clamp(frame, 1, 998))) << frame;
        }
    }
}

TEST(OverlayPlot, TickStepsAreOneTwoOrFiveTimesAPowerOfTen)
{
    const struct
    {
        double span, step;
    } cases[] = {{1000, 200}, {999, 200}, {10, 2}, {0.01, 0.002}, {0.0333, 0.005}, {7, 1}, {1, 0.2}, {0, 1}, {-3, 1}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(Plot_TickStep(c.span), c.step) << c.span;
}
} // namespace
