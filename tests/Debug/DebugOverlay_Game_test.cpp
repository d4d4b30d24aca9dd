// The debug overlay reached from games: the mask writers and the windows that
// follow them, the "System" menu's "x2" chosen by scripted mouse input at the
// item rectangles the GUI laid out, the views' controls writing what they name,
// and the real frame rate with draw events off.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Text.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_Console.h"
#include "Files/Debug/DebugOverlay_Plot.h"
#include "Files/Debug/Debug_View.h"
#include "Files/FlexPanel/FlexPanel_Node.h"
#include "Files/Function/Function_Json.h"
#include "Files/IO/IO_Clipboard.h"
#include "Files/IO/IO_Gamepad.h"
#include "Files/Runner/Runner_Main.h"
#include "Graphics/GraphicsTestSupport.h"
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
// test_console(line): what the console prints for the line (a ` stands for a
// double quote, which the assembler's strings cannot hold).
void F_TestConsole(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    std::string line = RValue_StringText(args[0]);
    std::replace(line.begin(), line.end(), '`', '"');
    const std::string out = Console_ExecuteCommand(Console_SplitCommandLine(line.c_str()));
    RValue_SetString(&result, out.c_str());
}
// test_candidates(pattern): how many of the completion names follow (the first
// 40: a console line holds 1,023 characters), then the names, one a line.
void F_TestCandidates(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    std::vector<std::string> names = Console_FindCandidates(RValue_StringText(args[0]));
    if (names.size() > 40) names.resize(40);
    std::string out = std::to_string(names.size());
    for (const std::string& n : names)
        out += "\n" + n;
    RValue_SetString(&result, out.c_str());
}
// test_overlay_open(mask): the open mask set outright.
void F_TestOverlayOpen(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    g_DebugOverlay.enabled = (uint32_t)RValue_ToInt64(&args[0]);
    RValue_SetReal(result, 0);
}
// test_flex_load(text): "ok" or the error the FlexPanel window would show (a `
// stands for a double quote).
void F_TestFlexLoad(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    std::string text = RValue_StringText(args[0]);
    std::replace(text.begin(), text.end(), '`', '"');
    FlexNode node = FlexPanel_CreateNode(nullptr);
    std::string error;
    const bool ok = g_DbgOverlayServices.loadFlexPanel(node, text.c_str(), &error);
    FlexPanel_DeleteNode(node, true);
    RValue_SetString(&result, ok ? "ok" : error.c_str());
}
// test_control_rects(): "x0 y0 x1 y1" of each control of the current view's
// current section, as the overlay last drew them.
void F_TestControlRects(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    std::string out;
    DbgView* v = g_DbgViews.current;
    for (DbgControl* c = v && v->current ? v->current->first : nullptr; c; c = c->next)
    {
        char r[96];
        snprintf(r, sizeof r, "%s%g %g %g %g", out.empty() ? "" : " ", c->drawnRect[0], c->drawnRect[1],
                 c->drawnRect[2], c->drawnRect[3]);
        out += r;
    }
    if (DbgSection* sec = v ? v->current : nullptr)
    {
        char r[160];
        snprintf(r, sizeof r, " %g %g %g %g %g %g %g %g", sec->drawnCopy[0], sec->drawnCopy[1], sec->drawnCopy[2],
                 sec->drawnCopy[3], sec->drawnPaste[0], sec->drawnPaste[1], sec->drawnPaste[2], sec->drawnPaste[3]);
        out += r;
    }
    RValue_SetString(&result, out.c_str());
}
// test_dbgref(slot): a "dbgref" handle naming the slot, as a forged or saved
// handle would.
void F_TestDbgRef(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    RValue_SetRef(result, DBGREF_TYPE, RValue_ToInt32(&args[0]));
}
// test_json(text): the value the JSON text parses to (a ` stands for a double quote).
void F_TestJson(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    std::string text = RValue_StringText(args[0]);
    std::replace(text.begin(), text.end(), '`', '"');
    JSON_ParseToValue(&result, text.c_str());
}
// test_reads(): for each control of the current section, 1 when its reference
// reads, else 0.
void F_TestReads(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    std::string out;
    DbgView* v = g_DbgViews.current;
    for (DbgControl* c = v && v->current ? v->current->first : nullptr; c; c = c->next)
    {
        RValue value = RValue_Undefined();
        const bool ok = DbgRef_Read(c->ref, &value);
        if (RValue_IsCounted(value)) RValue_Free(&value);
        out += ok ? "1" : "0";
    }
    RValue_SetString(&result, out.c_str());
}
// test_values(): the value each control of the current section reads, "?" when
// it does not, separated by spaces.
void F_TestValues(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    std::string out;
    DbgView* v = g_DbgViews.current;
    for (DbgControl* c = v && v->current ? v->current->first : nullptr; c; c = c->next)
    {
        RValue value = RValue_Undefined();
        const bool ok = DbgRef_Read(c->ref, &value);
        CStringBuilder sb;
        if (ok) sb.AppendValue(&value);
        out += (out.empty() ? "" : " ") + (ok ? std::string(sb.Text()) : std::string("?"));
        if (RValue_IsCounted(value)) RValue_Free(&value);
    }
    RValue_SetString(&result, out.c_str());
}
// test_write_first(value): writes the value through the first control of the
// current section, as an edit of it would.
void F_TestWriteFirst(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    DbgView* v = g_DbgViews.current;
    DbgControl* c = v && v->current ? v->current->first : nullptr;
    RValue_SetBool(result, c && DbgRef_Write(c->ref, &args[0]));
}
// test_read_cost(us): each clock read from now on takes the microseconds.
void F_TestReadCost(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    HostClock_SetReadCost(RValue_ToInt32(&args[0]));
    RValue_SetReal(result, 0);
}
ImGuiWindow* WindowNamed(const char* prefix)
{
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string(w->Name).rfind(prefix, 0) == 0) return w;
    return nullptr;
}
// test_log_scroll(): "SCROLL MAX" of the log's text region as last drawn.
void F_TestLogScroll(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    char text[64] = "none";
    if (ImGuiWindow* w = WindowNamed("console/scrolling"))
        snprintf(text, sizeof text, "%g %g", w->Scroll.y, w->ScrollMax.y);
    RValue_SetString(&result, text);
}
// The pad of slot 1: a full controller, connected at the first use.
CGamepad* TestPad()
{
    CGamepad* pad = Gamepad_Get(1);
    if (pad && !pad->connected)
    {
        pad->kind = 2;
        pad->Resize(26, 4);
        pad->SetConnected(true);
    }
    return pad;
}
float s_padButtons[26] = {}, s_padAxes[4] = {};
// test_pad(button, value) and test_stick(axis, value): the pad's new state.
void F_TestPad(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    s_padButtons[std::clamp(RValue_ToInt32(&args[0]), 0, 25)] = (float)RValue_ToReal(&args[1]);
    if (CGamepad* pad = TestPad()) pad->Update(s_padButtons, s_padAxes);
    RValue_SetReal(result, 0);
}
void F_TestStick(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    s_padAxes[std::clamp(RValue_ToInt32(&args[0]), 0, 3)] = (float)RValue_ToReal(&args[1]);
    if (CGamepad* pad = TestPad()) pad->Update(s_padButtons, s_padAxes);
    RValue_SetReal(result, 0);
}
// test_nav(): "LAYER SCROLL": the GUI's navigation layer (1 the menu) and the
// Memory window's scroll.
void F_TestNav(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    char text[64];
    ImGuiWindow* w = ImGui::FindWindowByName("Memory");
    snprintf(text, sizeof text, "%d %g", (int)ImGui::GetCurrentContext()->NavLayer, w ? w->Scroll.y : -1.0f);
    RValue_SetString(&result, text);
}
void AddTestBuiltins()
{
    Function_Add("test_read_cost", F_TestReadCost, 1, false);
    Function_Add("test_write_first", F_TestWriteFirst, 1, false);
    Function_Add("test_values", F_TestValues, 0, false);
    Function_Add("test_dbgref", F_TestDbgRef, 1, false);
    Function_Add("test_json", F_TestJson, 1, false);
    Function_Add("test_reads", F_TestReads, 0, false);
    Function_Add("test_control_rects", F_TestControlRects, 0, false);
    Function_Add("test_overlay_open", F_TestOverlayOpen, 1, false);
    Function_Add("test_flex_load", F_TestFlexLoad, 1, false);
    Function_Add("test_candidates", F_TestCandidates, 1, false);
    Function_Add("test_overlay_masks", F_TestOverlayMasks, 0, false);
    Function_Add("test_console", F_TestConsole, 1, false);
    Function_Add("test_log_scroll", F_TestLogScroll, 0, false);
    Function_Add("test_pad", F_TestPad, 2, false);
    Function_Add("test_stick", F_TestStick, 2, false);
    Function_Add("test_nav", F_TestNav, 0, false);
}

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
    Lines Traced(const std::string& create, const std::string& step, long long frames, const std::string& input = "",
                 const std::string& extra = "")
    {
        lines.clear();
        // Menus a previous run left open start closed, and a field it was typing
        // into lets go of its text.
        if (ImGui::GetCurrentContext())
        {
            ImGui::GetCurrentContext()->OpenPopupStack.resize(0);
            ImGui::ClearActiveID();
        }
        const std::string window = roomWidth != 640 || roomHeight != 480
                                       ? ".window " + std::to_string(roomWidth) + " " + std::to_string(roomHeight) + "\n"
                                       : std::string();
        const std::string source = window + ".code control_create\n" + create + "    exit.i\n.end\n" + ".code control_step\n" +
                                   step + "    exit.i\n.end\n" +
                                   ".object Control\n    .event create 0 control_create\n"
                                   "    .event step 0 control_step\n.endobject\n" +
                                   extra + ".rooms 0\n.room Start width=" + std::to_string(roomWidth) +
                                   " height=" + std::to_string(roomHeight) + "\n    .instance Control 0 0 100001\n"
                                   ".endroom\n";
        HostOptions o;
        o.frames = frames;
        o.clock = "fake:16666";
        o.saveDir = (dir / "save").string();
        o.displayWidth = roomWidth;
        o.displayHeight = roomHeight;
        if (dumpFrames)
        {
            std::filesystem::create_directories(dir / "frames");
            o.dumpFrames = (dir / "frames").string();
        }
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
    static std::string SetSelfVar(const std::string& var, const std::string& value)
    {
        return value + "    pop.v.v self." + var + "\n";
    }
    static std::string Say(const std::string& label, const std::string& value)
    {
        return value + Str("t: " + label + " {0}") + "    call.i show_debug_message 2\n    popnull.v\n";
    }
    // The game's room, and whether the run dumps its frames (dir/frames).
    int roomWidth = 640, roomHeight = 480;
    bool dumpFrames = false;
    // The last frame the run dumped (RGBA, top row first).
    bool LastFrame(std::vector<uint8_t>* rgba, int* width, int* height)
    {
        std::string last;
        for (const auto& e : std::filesystem::directory_iterator(dir / "frames"))
            last = std::max(last, e.path().string());
        return !last.empty() && GraphicsTest::DecodePNG(last, width, height, rgba);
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

// The GUI's frame opens only on a made device: nothing can be drawn before.
class OverlayRate : public GraphicsTest::Device
{
};

TEST_F(OverlayRate, RealFrameRateWithDrawEventsOff)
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
    g_DebugOverlay.enabled = enabled;
    g_DebugOverlay.drawEvents = true;
    HostClock_UseReal();
}
} // namespace

namespace
{
// "FRAME key down/up" lines typing the text from the frame on, two frames a key.
std::string Typed(int frame, const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        int usage = 0;
        if (c >= 'a' && c <= 'z') usage = 4 + (c - 'a');
        else if (c >= '1' && c <= '9') usage = 30 + (c - '1');
        else if (c == '0') usage = 39;
        else if (c == '_') usage = 45;
        else if (c == ' ') usage = 44;
        else if (c == '"') usage = 52;
        else if (c == '.') usage = 55;
        out += std::to_string(frame) + " key down " + std::to_string(usage) + " " + std::to_string((int)c) + "\n";
        out += std::to_string(frame + 1) + " key up " + std::to_string(usage) + "\n";
        frame += 2;
    }
    return out;
}

TEST_F(OverlayGame, ConsoleRunsTypedCommands)
{
    // The console's field takes the keyboard when the window appears; Enter runs
    // the line. The game's step reads whether the overlay took the keyboard.
    // Up with an empty history first: nothing to recall, the line stays empty.
    const std::string line = "room_speed";
    const std::string input = "3 key down 82\n4 key up 82\n" + Typed(5, line) +
                              std::to_string(5 + 2 * (int)line.size()) + " key down 40 13\n" +
                              std::to_string(6 + 2 * (int)line.size()) + " key up 40\n";
    Traced(Do(Call("show_debug_log", {Num(1)})), Say("keys", Call("is_keyboard_used_debug_overlay")),
           10 + 2 * (long long)line.size(), input);
    auto at = std::find(lines.begin(), lines.end(), ">room_speed");
    ASSERT_NE(at, lines.end());
    ASSERT_NE(at + 1, lines.end());
    EXPECT_EQ(*(at + 1), "60");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "t: keys 1"), lines.end());
}
} // namespace

namespace
{
TEST_F(OverlayGame, ConsoleCommandsAndTheirArguments)
{
    const struct
    {
        const char* line;
        const char* printed;
    } cases[] = {
        {"room_speed", "60"},
        {"show_debug_message `two words`", "undefined"},
        {"no_such_name 1", "ERROR : unknown command `no_such_name`"},
        {"typeof 12", "number"},
        {"typeof true", "bool"},
        {"typeof hello", "string"},
        {"typeof global", "struct"},
        {"typeof Control", "ref"},
        {"x", "ERROR : `x` is a variable of an instance"},
        {"   ", ""},
    };
    std::string body;
    for (const auto& c : cases)
        body += Say(c.line, Call("test_console", {Str(c.line)}));
    const Lines traced = Traced(body, "", 1);
    Lines want;
    for (const auto& c : cases)
    {
        std::string printed = c.printed;
        std::replace(printed.begin(), printed.end(), '`', '"');
        want.push_back(std::string(c.line) + " " + printed);
    }
    EXPECT_EQ(traced, want);
    // The quoted argument reached the builtin whole, without its quotes.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "two words"), lines.end());
}

TEST_F(OverlayGame, CompletionPutsNamesThatBeginWithThePatternFirst)
{
    Traced(Say("sp", Call("test_candidates", {Str("sp")})), "", 1);
    std::vector<std::string> names;
    auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("t: sp ", 0) == 0; });
    ASSERT_NE(at, lines.end());
    std::string rest = at->substr(6);
    for (size_t nl; (nl = rest.find('\n')) != std::string::npos; rest = rest.substr(nl + 1))
        names.push_back(rest.substr(0, nl));
    names.push_back(rest);
    const size_t count = std::stoul(names[0]);
    names.erase(names.begin());
    ASSERT_EQ(names.size(), count);
    ASSERT_FALSE(names.empty());
    bool prefixed = true;
    for (size_t i = 0; i < names.size(); ++i)
    {
        ASSERT_NE(names[i].find("sp"), std::string::npos) << names[i];
        const bool p = names[i].rfind("sp", 0) == 0;
        ASSERT_FALSE(p && !prefixed) << "a prefixed name after an unprefixed one: " << names[i];
        prefixed = p;
        if (i && (names[i - 1].rfind("sp", 0) == 0) == p)
        {
            ASSERT_TRUE(names[i - 1].size() < names[i].size() ||
                        (names[i - 1].size() == names[i].size() && names[i - 1] <= names[i]))
                << names[i - 1] << " before " << names[i];
        }
    }
    EXPECT_EQ(names[0].rfind("sp", 0), 0u);
}
} // namespace

namespace
{
TEST_F(OverlayGame, EveryWindowDrawsWhenOpen)
{
    Traced(Do(Call("test_overlay_open", {Num((double)0x400017D6u)})) + Do(Call("dbg_view", {Str("V"), Num(1)})) +
               Do(Call("dbg_watch", {Call("ref_create", {Num(100001), Str("x")}), Str("x")})),
           "", 8);
    const char* windows[] = {"console", "Audio", "Memory", "TextureGroup", "Textures", "FlexPanel"};
    for (const char* w : windows)
        EXPECT_TRUE(Drawn(w)) << w;
    bool fps = false;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        fps |= strstr(w->Name, "###FPS") != nullptr && w->WasActive;
    EXPECT_TRUE(fps) << "the FPS window after its warm-up";
}

TEST_F(OverlayGame, FlexPanelDescriptionsAndTheirErrors)
{
    const Lines traced = Traced(Say("good", Call("test_flex_load", {Str("{ `width` : 250, `nodes` : [ { `flex` : 1 } ] }")})) +
                                    Say("brace", Call("test_flex_load", {Str("{ `width` : 250 ")})),
                                "", 1);
    ASSERT_EQ(traced.size(), 2u);
    EXPECT_EQ(traced[0], "good ok");
    // The missing brace is named as the end of the text, not as a success.
    EXPECT_EQ(traced[1], "brace unexpected end of data");
}
} // namespace

namespace
{
TEST_F(OverlayGame, FontsMergeAndANonFontFileIsRefused)
{
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / "games" / "font.ttf");
    std::ofstream(dir / "games" / "notafont.ttf") << "this is not a font file at all";
    // Two fonts in one frame, each merging its own ranges: Cyrillic, then Greek.
    Traced(Do(Call("show_debug_overlay", {Num(1)})) + Do(Call("dbg_add_font_glyphs", {Str("notafont.ttf")})) +
               Do(Call("dbg_add_font_glyphs", {Str("font.ttf"), Num(13), Num(5)})) +
               Do(Call("dbg_add_font_glyphs", {Str("font.ttf"), Num(13), Num(0)})),
           "", 3);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "dbg_add_font_glyphs: not a usable font file"), lines.end());
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    EXPECT_NE(font->FindGlyphNoFallback(0x0416), nullptr); // Cyrillic Zhe
    EXPECT_NE(font->FindGlyphNoFallback(0x03A9), nullptr); // Greek Omega
    EXPECT_NE(ImGui::GetIO().Fonts->TexID, nullptr);
}
} // namespace

namespace
{
TEST_F(OverlayGame, ClicksOnAViewsControlsWriteThroughTheirReferences)
{
    const std::string self = Num(100001);
    const std::string create =
        SetSelfVar("flag", Num(0)) + SetSelfVar("level", Num(0)) +
        Do(Call("dbg_view", {Str("V"), Num(1), Num(10), Num(30), Num(400), Num(300)})) +
        Do(Call("dbg_section", {Str("S")})) + Do(Call("dbg_checkbox", {Call("ref_create", {self, Str("flag")}), Str("flag")})) +
        Do(Call("dbg_slider", {Call("ref_create", {self, Str("level")}), Num(0), Num(1), Str("level"), Num(0.25)}));
    const std::string step = Say("rects", Call("test_control_rects")) + Say("flag", "    push.v self.flag\n") +
                             Say("level", "    push.v self.level\n");
    const Lines probe = Traced(create, step, 3);
    ASSERT_FALSE(probe.empty());
    float r[8] = {};
    std::string last;
    for (const std::string& l : probe)
        if (l.rfind("rects ", 0) == 0) last = l.substr(6);
    ASSERT_EQ(sscanf(last.c_str(), "%f %f %f %f %f %f %f %f", &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6], &r[7]), 8)
        << last;
    const ImVec2 box((r[0] + r[2]) / 2, (r[1] + r[3]) / 2), slider(r[6] - 2, (r[5] + r[7]) / 2);
    // The second press waits out the double-tap window.
    const Lines traced = Traced(create, step, 30,
                                At(3, "move", box) + At(4, "press", box) + "5 release\n" + At(24, "move", slider) +
                                    At(25, "press", slider) + "26 release\n");
    Lines flags, levels;
    for (const std::string& l : traced)
    {
        if (l.rfind("flag ", 0) == 0) flags.push_back(l.substr(5));
        if (l.rfind("level ", 0) == 0) levels.push_back(l.substr(6));
    }
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.front(), "0");
    EXPECT_EQ(flags.back(), "1");
    // The stepped slider writes minimum + steps x 0.25: its right end is 1.
    EXPECT_EQ(levels.front(), "0");
    EXPECT_EQ(levels.back(), "1");
}
} // namespace

namespace
{
TEST_F(OverlayGame, SectionValuesCopyAndPasteThroughTheClipboard)
{
    const std::string self = Num(100001);
    const std::string create =
        SetSelfVar("flag", Num(1)) + SetSelfVar("level", Num(0.25)) +
        Do(Call("dbg_view", {Str("V"), Num(1), Num(10), Num(30), Num(400), Num(300)})) +
        Do(Call("dbg_section", {Str("S")})) + Do(Call("dbg_checkbox", {Call("ref_create", {self, Str("flag")}), Str("flag")})) +
        Do(Call("dbg_slider", {Call("ref_create", {self, Str("level")}), Num(0), Num(1), Str("level"), Num(0.25)}));
    const std::string step = Say("rects", Call("test_control_rects")) + Say("level", "    push.v self.level\n");
    const Lines probe = Traced(create, step, 3);
    std::string last;
    for (const std::string& l : probe)
        if (l.rfind("rects ", 0) == 0) last = l.substr(6);
    float r[16] = {};
    ASSERT_EQ(sscanf(last.c_str(), "%f %f %f %f %f %f %f %f %f %f %f %f %f %f %f %f", &r[0], &r[1], &r[2], &r[3], &r[4],
                     &r[5], &r[6], &r[7], &r[8], &r[9], &r[10], &r[11], &r[12], &r[13], &r[14], &r[15]),
              16)
        << last;
    const ImVec2 copy((r[8] + r[10]) / 2, (r[9] + r[11]) / 2), paste((r[12] + r[14]) / 2, (r[13] + r[15]) / 2);
    g_ClipboardHostOps.setText("");
    Traced(create, step, 8, At(3, "move", copy) + At(4, "press", copy) + "5 release\n");
    std::string text;
    ASSERT_TRUE(g_ClipboardHostOps.getText(&text));
    EXPECT_NE(text.find("\"flag\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"level\":0.25"), std::string::npos) << text;
    // A pasted object writes the members whose names the section's references
    // carry; other members and other text change nothing.
    g_ClipboardHostOps.setText("{ \"level\": 0.75, \"other\": 3 }");
    const Lines pasted = Traced(create, step, 8, At(3, "move", paste) + At(4, "press", paste) + "5 release\n");
    ASSERT_FALSE(pasted.empty());
    EXPECT_EQ(pasted.back(), "level 0.75");
    g_ClipboardHostOps.setText("not json");
    const Lines ignored = Traced(create, step, 8, At(3, "move", paste) + At(4, "press", paste) + "5 release\n");
    EXPECT_EQ(ignored.back(), "level 0.25");
}
} // namespace

namespace
{
TEST_F(OverlayGame, ADropDownWritesTheChosenItemsValue)
{
    const std::string create =
        SetSelfVar("choice", Num(0)) + Do(Call("dbg_view", {Str("V"), Num(1), Num(10), Num(30), Num(400), Num(300)})) +
        Do(Call("dbg_section", {Str("S")})) +
        Do(Call("dbg_drop_down", {Call("ref_create", {Num(100001), Str("choice")}), Str("low,mid:10,high"), Str("choice")}));
    const std::string step = Say("rects", Call("test_control_rects")) + Say("choice", "    push.v self.choice\n");
    std::string last;
    for (const std::string& l : Traced(create, step, 3))
        if (l.rfind("rects ", 0) == 0) last = l.substr(6);
    float r[4] = {};
    ASSERT_EQ(sscanf(last.c_str(), "%f %f %f %f", &r[0], &r[1], &r[2], &r[3]), 4) << last;
    const ImVec2 combo((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
    const std::string open = At(3, "move", combo) + At(4, "press", combo) + "5 release\n";
    Traced(create, step, 8, open);
    const ImVec2 mid = MenuItem("##Combo_00", 1);
    ASSERT_GE(mid.x, 0) << "the drop-down did not open";
    const Lines traced = Traced(create, step, 30, open + At(24, "move", mid) + At(25, "press", mid) + "26 release\n");
    Lines choices;
    for (const std::string& l : traced)
        if (l.rfind("choice ", 0) == 0) choices.push_back(l.substr(7));
    ASSERT_FALSE(choices.empty());
    EXPECT_EQ(choices.front(), "0");
    // "mid:10" names its value; the item after it would be 11.
    EXPECT_EQ(choices.back(), "10");
}
} // namespace

namespace
{
// Pointers a script kept after deleting what they named, pointers of the wrong
// kind and handles naming no reference are refused; controls whose instance or
// struct was collected stop reading and writing while the overlay draws them.
TEST_F(OverlayGame, StalePointersBadSlotsAndCollectedHoldersAreRefused)
{
    auto self = [](const char* v) { return std::string("    push.v self.") + v + "\n"; };
    // Pointers of another kind, and a section's pointer after its view went.
    const std::string views =
        SetSelfVar("x", Num(0)) + SetSelfVar("v", Call("dbg_view", {Str("A"), Num(1), Num(10), Num(30), Num(400), Num(300)})) +
        SetSelfVar("s", Call("dbg_section", {Str("S")})) + SetSelfVar("s2", Call("dbg_section", {Str("T")})) +
        Say("section as view", Call("dbg_view_delete", {self("s2")})) +
        Say("view as section", Call("dbg_section_exists", {self("v")})) +
        Say("view as control", Call("dbg_control_delete", {self("v")})) +
        Say("section", Call("dbg_section_delete", {self("s")})) +
        Say("section again", Call("dbg_section_delete", {self("s")})) + Say("view", Call("dbg_view_delete", {self("v")})) +
        Say("set view", Call("dbg_set_view", {self("v")})) + Say("view again", Call("dbg_view_delete", {self("v")})) +
        Say("section of deleted view", Call("dbg_set_section", {self("s2")}));
    const std::string badSlots =
        CatchEach({Call("dbg_checkbox", {Call("test_dbgref", {Num(9999)})}), Call("dbg_watch", {Call("test_dbgref", {Num(-1)})}),
                   Call("ref_create", {Call("test_dbgref", {Num(9999)}), Str("x")}),
                   Call("ref_create", {Num(100001), Str("x"), Call("test_dbgref", {Num(9999)})})});
    const std::string collected =
        SetSelfVar("st", Call("test_json", {Str("{`flag`:1}")})) +
        SetSelfVar("thing", Call("instance_create_depth", {Num(0), Num(0), Num(0), Num(1)})) +
        Do(Call("dbg_view", {Str("B"), Num(1), Num(10), Num(30), Num(400), Num(300)})) + Do(Call("dbg_section", {Str("G")})) +
        Do(Call("dbg_checkbox", {Call("ref_create", {self("st"), Str("flag")}), Str("s")})) +
        Do(Call("dbg_checkbox", {Call("ref_create", {self("thing"), Str("x")}), Str("i")})) +
        Say("before", Call("test_reads")) + Do(Call("instance_destroy", {self("thing")})) + SetSelfVar("st", Num(0)) +
        Do(Call("gc_collect"));
    const std::string step = Say("reads", Call("test_reads")) + Say("rects", Call("test_control_rects"));
    const std::string thing = ".object Thing\n.endobject\n";
    const Lines probe = Traced(views + badSlots + collected, step, 3, "", thing);
    const Lines want = {"section as view 0", "view as section 0", "view as control 0", "section 1",
                        "section again 0",   "view 1",            "set view 0",        "view again 0",
                        "section of deleted view 0"};
    ASSERT_GE(probe.size(), want.size());
    EXPECT_EQ(Lines(probe.begin(), probe.begin() + (long)want.size()), want);
    const Lines caught = CaughtMessages(lines);
    ASSERT_EQ(caught.size(), 4u);
    for (const std::string& m : caught)
        EXPECT_NE(m.find("invalid reference to (dbgref)"), std::string::npos) << m;
    EXPECT_NE(std::find(probe.begin(), probe.end(), "before 11"), probe.end());
    // The destroyed instance is refused at once; the struct once collected.
    std::string rects, reads;
    for (const std::string& l : probe)
    {
        if (l.rfind("reads ", 0) == 0)
        {
            EXPECT_EQ((reads = l).back(), '0') << l;
        }
        if (l.rfind("rects ", 0) == 0) rects = l.substr(6);
    }
    EXPECT_EQ(reads, "reads 00");
    float r[8] = {};
    ASSERT_EQ(sscanf(rects.c_str(), "%f %f %f %f %f %f %f %f", &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6], &r[7]), 8)
        << rects;
    // Clicking the disabled boxes writes through nothing.
    const ImVec2 a((r[0] + r[2]) / 2, (r[1] + r[3]) / 2), b((r[4] + r[6]) / 2, (r[5] + r[7]) / 2);
    const Lines clicked = Traced(views + badSlots + collected, step, 30,
                                 At(3, "move", a) + At(4, "press", a) + "5 release\n" + At(24, "move", b) +
                                     At(25, "press", b) + "26 release\n",
                                 thing);
    ASSERT_FALSE(clicked.empty());
    EXPECT_EQ(clicked[clicked.size() - 2], "reads 00");
}
} // namespace

namespace
{
// A text input writes what is typed as its kind reads it: the type's first
// letter chooses a 64-bit integer, a real or the text itself.
TEST_F(OverlayGame, TextInputsWriteTheirKinds)
{
    const struct
    {
        const char* type;
        const char* typed;
        const char* value;
        const char* kind;
    } cases[] = {
        {"int", "42", "42", "int64"},
        {"d", "7", "7", "int64"},
        {"real", "2.5", "2.50", "number"}, // a real prints with two decimals
        {"g", "0.25", "0.25", "number"},
        {"s", "ab1", "ab1", "string"},
        {"xyz", "12", "12", "string"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        const std::string create =
            SetSelfVar("t", Str("")) + Do(Call("dbg_view", {Str("V"), Num(1), Num(10), Num(30), Num(400), Num(300)})) +
            Do(Call("dbg_section", {Str("S")})) +
            Do(Call("dbg_text_input", {Call("ref_create", {Num(100001), Str("t")}), Str("t"), Str(c.type)}));
        const std::string step = Say("rects", Call("test_control_rects")) + Say("t", "    push.v self.t\n") +
                                 Say("kind", Call("typeof", {"    push.v self.t\n"}));
        std::string last;
        for (const std::string& l : Traced(create, step, 3))
            if (l.rfind("rects ", 0) == 0) last = l.substr(6);
        float r[4] = {};
        ASSERT_EQ(sscanf(last.c_str(), "%f %f %f %f", &r[0], &r[1], &r[2], &r[3]), 4) << last;
        const ImVec2 field((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
        const std::string text = c.typed;
        const Lines traced = Traced(create, step, 12 + 2 * (long long)text.size(),
                                    At(3, "move", field) + At(4, "press", field) + "5 release\n" + Typed(8, text));
        ASSERT_GE(traced.size(), 3u);
        EXPECT_EQ(traced[traced.size() - 2], std::string("t ") + c.value);
        EXPECT_EQ(traced.back(), std::string("kind ") + c.kind);
    }
}
} // namespace

namespace
{
// An element chosen by an index reference follows the index variable, for
// reading and for writing; an element and a whole-value reference made from a
// parent read what the parent names.
TEST_F(OverlayGame, AnIndexReferenceFollowsItsIndexVariable)
{
    const std::string self = Num(100001);
    const std::string arr = Call("array_create", {Num(3), Num(0)});
    const std::string create =
        SetSelfVar("i", Num(0)) + SetSelfVar("arr", arr) +
        Do(Call("array_set", {"    push.v self.arr\n", Num(0), Num(10)})) +
        Do(Call("array_set", {"    push.v self.arr\n", Num(1), Num(20)})) +
        Do(Call("array_set", {"    push.v self.arr\n", Num(2), Num(30)})) +
        SetSelfVar("whole", Call("ref_create", {self, Str("arr")})) +
        Do(Call("dbg_view", {Str("V"), Num(1)})) + Do(Call("dbg_section", {Str("S")})) +
        Do(Call("dbg_watch", {Call("ref_create", {self, Str("arr"), Call("ref_create", {self, Str("i")})})})) +
        Do(Call("dbg_watch", {Call("ref_create", {"    push.v self.whole\n", Num(1)})})) +
        Do(Call("dbg_watch", {Call("ref_create", {"    push.v self.whole\n", Call("ref_create", {self, Str("i")})})})) +
        Do(Call("dbg_watch", {Call("ref_create", {"    push.v self.whole\n", Num(-1)})})) +
        Say("i0", Call("test_values")) + SetSelfVar("i", Num(2)) + Say("i2", Call("test_values")) +
        SetSelfVar("i", Num(7)) + Say("i7", Call("test_values")) + SetSelfVar("i", Num(1)) +
        Do(Call("test_write_first", {Num(99)})) + Say("written", "    push.v self.arr\n");
    const Lines traced = Traced(create, "", 1);
    EXPECT_EQ(traced, (Lines{"i0 10 20 10 [ 10,20,30 ]", "i2 30 20 30 [ 10,20,30 ]", "i7 ? 20 ? [ 10,20,30 ]",
                             "written [ 10,99,30 ]"}));
}
} // namespace

namespace
{
// With draw events off the overlay is not drawn (and a game that draws nothing
// makes no device), yet the frame is still timed: the real frame rate comes from
// the frame's "Total" bar.
TEST_F(OverlayGame, RealFrameRateWithDrawEventsOff)
{
    // Reads of the fake clock take time, or a frame would take none.
    const Lines traced = Traced(Do(Call("show_debug_overlay", {Num(1)})) + Do(Call("draw_enable_drawevent", {Num(0)})) +
                                    Do(Call("test_read_cost", {Num(100)})),
                                Say("fps", "    pushbuiltin.v fps_real\n"), 4);
    HostClock_SetReadCost(0);
    ASSERT_EQ(traced.size(), 4u);
    for (size_t i = 1; i < traced.size(); ++i)
    {
        const double fps = std::stod(traced[i].substr(4));
        EXPECT_GT(fps, 0) << traced[i];
        EXPECT_LT(fps, 1e7) << traced[i];
    }
}
} // namespace

namespace
{
// Tab lists the names the typed word finds, in the order completion ranks them;
// Down moves to the second, Enter puts it in the line and a second Enter runs it.
TEST_F(OverlayGame, TabListsCompletionsAndEnterTakesTheHighlightedOne)
{
    const std::string input = Typed(5, "sp") + "9 key down 43 9\n10 key up 43\n11 key down 81\n12 key up 81\n" +
                              "13 key down 40 13\n14 key up 40\n16 key down 40 13\n17 key up 40\n";
    Traced(Do(Call("show_debug_log", {Num(1)})) + Say("sp", Call("test_candidates", {Str("sp")})), "", 20, input);
    auto listed = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("t: sp ", 0) == 0; });
    ASSERT_NE(listed, lines.end());
    // "COUNT\nfirst\nsecond...": the line after the count is the first name.
    std::string names = listed->substr(6);
    names = names.substr(names.find('\n') + 1);
    const std::string second = names.substr(names.find('\n') + 1, names.find('\n', names.find('\n') + 1) - names.find('\n') - 1);
    ASSERT_FALSE(second.empty());
    auto ran = std::find(lines.begin(), lines.end(), ">" + second);
    ASSERT_NE(ran, lines.end()) << "the second name, " << second;
    // "speed" belongs to instances: the console names that instead of reading
    // the global object as one.
    ASSERT_EQ(second, "speed");
    ASSERT_NE(ran + 1, lines.end());
    EXPECT_EQ(*(ran + 1), "ERROR : \"speed\" is a variable of an instance");
}
} // namespace

namespace
{
// References a script builds from numbers it should not have: variable ids
// outside every table, negative element indices, a member or an element of a
// number. They read and write as failures, without a script error raised from
// the overlay's drawing, and the overlay draws their controls.
TEST_F(OverlayGame, ReferencesToNoVariableReadAsFailures)
{
    const std::string self = Num(100001);
    const std::string create =
        SetSelfVar("n", Num(3)) + Do(Call("dbg_view", {Str("V"), Num(1)})) + Do(Call("dbg_section", {Str("S")})) +
        Do(Call("dbg_watch", {Call("ref_create", {self, Num(-7)})})) +
        Do(Call("dbg_checkbox", {Call("ref_create", {self, Num(2000000000)})})) +
        Do(Call("dbg_slider", {Call("ref_create", {self, Str("n"), Num(-5)}), Num(0), Num(1)})) +
        Do(Call("dbg_text_input", {Call("ref_create", {Call("ref_create", {self, Str("n")}), Str("member")})})) +
        Do(Call("dbg_colour", {Call("ref_create", {Call("ref_create", {self, Str("n")}), Num(4)})})) +
        Say("values", Call("test_values")) + Say("write", Call("test_write_first", {Num(1)})) +
        Do(Call("dbg_section", {Str("Negative")})) +
        Do(Call("dbg_slider", {Call("ref_create", {self, Str("n"), Num(-5)}), Num(0), Num(1)})) +
        Say("negative", Call("test_write_first", {Num(1)})) + Say("n", "    push.v self.n\n");
    const Lines traced = Traced(create, Say("drawn", Call("test_values")), 3);
    ASSERT_GE(traced.size(), 5u);
    EXPECT_EQ(traced.back(), "drawn ?");
    EXPECT_EQ(traced[0], "values ? ? ? ? ?");
    EXPECT_EQ(traced[1], "write 0");
    EXPECT_EQ(traced[2], "negative 0");
    EXPECT_EQ(traced[3], "n 3");
}
} // namespace

namespace
{
// An element reached through a parent reference is written into the array the
// variable holds, also in a game whose arrays are copied on write.
TEST_F(OverlayGame, AnElementThroughItsParentIsWrittenInPlaceUnderCopyOnWrite)
{
    const std::string self = Num(100001);
    const std::string create =
        SetSelfVar("arr", Call("array_create", {Num(3), Num(0)})) +
        Do(Call("dbg_view", {Str("V"), Num(1)})) + Do(Call("dbg_section", {Str("S")})) +
        Do(Call("dbg_watch", {Call("ref_create", {Call("ref_create", {self, Str("arr")}), Num(1)})})) +
        Say("write", Call("test_write_first", {Num(99)})) + Say("arr", "    push.v self.arr\n");
    EXPECT_EQ(Traced(create, "", 1, "", ".options bits=0x20000000\n"), (Lines{"write 1", "arr [ 0,99,0 ]"}));
}
} // namespace

namespace
{
// The bright pixels (text) of the frame in the rectangle, with x of at least xFrom.
int BrightPixels(const std::vector<uint8_t>& rgba, int width, float x0, float y0, float x1, float y1, float xFrom = 0)
{
    int n = 0;
    for (int y = std::max(0, (int)y0); y < (int)y1 && (size_t)((y + 1) * width * 4) <= rgba.size(); ++y)
        for (int x = std::max((int)std::max(x0, xFrom), 0); x < (int)x1 && x < width; ++x)
        {
            const uint8_t* p = &rgba[(size_t)(y * width + x) * 4];
            n += p[0] > 160 && p[1] > 160 && p[2] > 160;
        }
    return n;
}

// The log keeps its newest line in view as lines come; scrolled up with the
// wheel it stays where the reader put it while more come.
TEST_F(OverlayGame, TheLogFollowsItsNewestLineUntilScrolledUp)
{
    dumpFrames = true;
    // Frames 0-39 print a short line each (more than the log shows), frame 40 a
    // line as wide as the log, then none: the last frame shows that line at the
    // bottom of the log.
    const std::string counter = "    push.v global.n\n    pushi.e 1\n    add.i.v\n    pop.v.v global.n\n";
    const std::string step =
        counter + "    push.v global.n\n    pushi.e 41\n    set.i.v lt\n    bf wide\n" +
        Do(Call("show_debug_message", {Str("line {0}"), Get("n")})) + "    b said\nwide:\n" +
        "    push.v global.n\n    pushi.e 41\n    set.i.v eq\n    bf said\n" +
        Do(Call("show_debug_message", {Str(std::string(80, 'W'))})) + "said:\n";
    Traced(Set("n", Num(0)) + Do(Call("show_debug_log", {Num(1)})), step, 44);
    dumpFrames = false;
    ImGuiWindow* log = WindowNamed("console/scrolling");
    ASSERT_NE(log, nullptr);
    EXPECT_GT(log->ScrollMax.y, 0) << "the lines overflow the log";
    EXPECT_EQ(log->Scroll.y, log->ScrollMax.y);
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(LastFrame(&rgba, &w, &h));
    // The wide line's text reaches across the right half of the log's last rows;
    // the short lines never get there.
    const float line = ImGui::GetTextLineHeightWithSpacing();
    EXPECT_GT(BrightPixels(rgba, w, log->Pos.x, log->Pos.y + log->Size.y - 3 * line, log->Pos.x + log->Size.x,
                           log->Pos.y + log->Size.y, log->Pos.x + log->Size.x / 2),
              40);

    // Wheeled up over the log while lines keep coming: it stays put.
    const ImVec2 over(log->Pos.x + log->Size.x / 2, log->Pos.y + log->Size.y / 2);
    const std::string wheel = "10 move " + std::to_string((int)over.x) + " " + std::to_string((int)over.y) +
                              "\n30 wheel 3\n";
    const std::string printing = Do(Call("show_debug_message", {Str("more")})) + Say("scroll", Call("test_log_scroll"));
    const Lines traced = Traced(Do(Call("show_debug_log", {Num(1)})), printing, 40, wheel);
    ASSERT_GE(traced.size(), 39u);
    float scroll = 0, max = 0;
    ASSERT_EQ(sscanf(traced[28].c_str(), "scroll %f %f", &scroll, &max), 2) << traced[28];
    EXPECT_EQ(scroll, max) << "following before the wheel";
    ASSERT_EQ(sscanf(traced.back().c_str(), "scroll %f %f", &scroll, &max), 2) << traced.back();
    EXPECT_LT(scroll, max - 2 * line) << "after the wheel the view stays up while lines come";
}

// Every window of the "Debug" menu opens in its own place on a 1024 x 768
// game: none covers another, and each title bar shows in the frame.
TEST_F(OverlayGame, TheMenusWindowsOpenSideBySide)
{
    dumpFrames = true;
    roomWidth = 1024;
    roomHeight = 768;
    Traced(Do(Call("test_overlay_open", {Num((double)0x400017D6u)})) + Do(Call("dbg_view", {Str("V"), Num(1)})), "",
           8);
    struct Placed
    {
        std::string name;
        ImVec2 min, max;
    };
    std::vector<Placed> placed;
    for (const char* name : {"FPS", "console", "Audio", "Memory", "TextureGroup", "Textures", "FlexPanel", "V##"})
    {
        ImGuiWindow* found = nullptr;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (!(w->Flags & ImGuiWindowFlags_ChildWindow) && w->WasActive &&
                std::string(w->Name).find(name) != std::string::npos)
                found = w;
        ASSERT_NE(found, nullptr) << name;
        placed.push_back({name, found->Pos, ImVec2(found->Pos.x + found->Size.x, found->Pos.y + found->Size.y)});
    }
    const float menu = ImGui::GetFrameHeight();
    for (size_t i = 0; i < placed.size(); ++i)
    {
        const Placed& a = placed[i];
        EXPECT_GE(a.min.x, 0) << a.name;
        EXPECT_GE(a.min.y, menu) << a.name << " under the menu bar";
        EXPECT_LE(a.max.x, 1024) << a.name;
        EXPECT_LE(a.max.y, 768) << a.name;
        for (size_t j = i + 1; j < placed.size(); ++j)
        {
            const Placed& b = placed[j];
            const bool apart = a.max.x <= b.min.x || b.max.x <= a.min.x || a.max.y <= b.min.y || b.max.y <= a.min.y;
            EXPECT_TRUE(apart) << a.name << " and " << b.name << " overlap";
        }
    }
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(LastFrame(&rgba, &w, &h));
    ASSERT_EQ(w, 1024);
    const ImVec4 title = ImGui::GetStyle().Colors[ImGuiCol_TitleBg];
    const ImVec4 active = ImGui::GetStyle().Colors[ImGuiCol_TitleBgActive];
    auto near = [](uint8_t v, float c) { return std::abs((int)v - (int)(c * 255.0f + 0.5f)) <= 2; };
    for (const Placed& p : placed)
    {
        const uint8_t* px = &rgba[((size_t)(p.min.y + 2) * (size_t)w + (size_t)((p.min.x + p.max.x) / 2)) * 4];
        const bool titled = (near(px[0], title.x) && near(px[1], title.y) && near(px[2], title.z)) ||
                            (near(px[0], active.x) && near(px[1], active.y) && near(px[2], active.z));
        EXPECT_TRUE(titled) << p.name << " title bar shows " << (int)px[0] << " " << (int)px[1] << " " << (int)px[2];
    }
}

// The plots carry their values and units along their axes: drawn beside the
// plot area, where the frame shows their text.
TEST_F(OverlayGame, PlotsLabelTheirAxesWithValuesAndUnits)
{
    dumpFrames = true;
    roomWidth = 1024;
    roomHeight = 768;
    Traced(Do(Call("test_overlay_open", {Num((double)(0x40000000u | 0x2 | 0x200))})), "", 40);
    auto has = [](const std::vector<std::string>& texts, const std::string& end)
    {
        return std::any_of(texts.begin(), texts.end(), [&](const std::string& t)
                           { return t.size() > end.size() && t.compare(t.size() - end.size(), end.size(), end) == 0 &&
                                    (isdigit((unsigned char)t[0]) || t[0] == '-'); });
    };
    const std::vector<std::string> fps = Plot_LastAxisTexts("##Scrolling");
    EXPECT_TRUE(has(fps, " ms")) << "frame times in milliseconds";
    EXPECT_TRUE(has(fps, " s")) << "the time axis in seconds";
    const std::vector<std::string> memory = Plot_LastAxisTexts("Memory Graph");
    EXPECT_NE(std::find(memory.begin(), memory.end(), "frames"), memory.end());
    EXPECT_NE(std::find(memory.begin(), memory.end(), "MB"), memory.end());
    EXPECT_GE(std::count_if(memory.begin(), memory.end(),
                            [](const std::string& t) { return !t.empty() && isdigit((unsigned char)t[0]); }),
              4);
    // The forty-odd values fill the memory plot's x axis, not a sliver of 1,000 frames.
    float axes[4] = {};
    ASSERT_TRUE(Plot_LastAxes("Memory Graph", axes));
    EXPECT_GT(axes[1] - axes[0], 30.0f);
    EXPECT_LT(axes[1] - axes[0], 100.0f);
    // The FPS plot's values stand left of its area, its times under it.
    float area[4] = {};
    ASSERT_TRUE(Plot_LastArea("##Scrolling", area));
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(LastFrame(&rgba, &w, &h));
    EXPECT_GT(BrightPixels(rgba, w, area[0] - 30, area[1], area[0] - 2, area[3]), 20) << "values on the y axis";
    EXPECT_GT(BrightPixels(rgba, w, area[0], area[3] + 1, area[2], area[3] + ImGui::GetTextLineHeight()), 20)
        << "values on the x axis";
}

// A gamepad's Start opens the menu layer and Back leaves it; the right stick
// scrolls the window it navigates (Memory, taller than its place).
TEST_F(OverlayGame, GamepadStartBackAndTheRightStickReachTheGui)
{
    // Start is button 6 of a full pad, Back 25; axis 3 is the right stick's vertical.
    const std::string frame = "    push.v global.f\n    pushi.e 1\n    add.i.v\n    pop.v.v global.f\n";
    auto at = [&](int f, const std::string& code)
    {
        const std::string l = "f" + std::to_string(f);
        return "    push.v global.f\n    pushi.e " + std::to_string(f) + "\n    set.i.v eq\n    bf " + l + "\n" + code +
               l + ":\n";
    };
    const std::string step = frame + at(10, Do(Call("test_pad", {Num(6), Num(1)}))) +
                             at(12, Do(Call("test_pad", {Num(6), Num(0)}))) +
                             at(20, Do(Call("test_pad", {Num(25), Num(1)}))) +
                             at(22, Do(Call("test_pad", {Num(25), Num(0)}))) +
                             at(30, Do(Call("test_stick", {Num(3), Num(1)}))) +
                             at(50, Do(Call("test_stick", {Num(3), Num(0)}))) + Say("nav", Call("test_nav"));
    const Lines traced = Traced(Set("f", Num(0)) + Do(Call("test_overlay_open", {Num((double)0x40000200u)})), step, 55);
    ASSERT_GE(traced.size(), 54u);
    auto layer = [&](size_t i) { return traced[i].substr(4, 1); };
    auto scroll = [&](size_t i) { return std::stof(traced[i].substr(6)); };
    EXPECT_EQ(layer(8), "0");
    EXPECT_EQ(layer(16), "1") << "Start tapped: the menu layer";
    EXPECT_EQ(layer(26), "0") << "Back tapped: the main layer again";
    EXPECT_EQ(scroll(28), 0.0f);
    EXPECT_GT(scroll(52), 0.0f) << "the right stick scrolled the window down";
}
} // namespace
