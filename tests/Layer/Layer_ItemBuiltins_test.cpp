// The particle-system, instance and text element builtins from games run through
// the runner's own start-up: each family a table of calls and the lines they
// print (stored values, the defaults of missing elements, the first named element
// deciding, elements waiting for removal, another room's layers through the
// target room); the count and argument errors with their texts; and a text item
// on a room layer and one on a UI layer moved by builtins, seen in the frame.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Host/Host_GLContext.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace gamesrc;

// test_goto(room)
void F_Goto(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Room_Goto(argc > 0 ? RValue_ToInt32(&args[0]) : -1);
    r = RValue_Undefined();
}
// test_first(array): its first element (-1 for anything else).
void F_First(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    r = RValue_Real(-1);
    if (argc > 0 && RValue_Kind(args[0]) == RVK_Array && RefArray_GetLength(args[0].pArr) > 0)
        RValue_Copy(&r, RefArray_GetItem(args[0].pArr, 0));
}

std::string Say(const std::string& value)
{
    return value + Str("t: {0}") + "    call.i show_debug_message 2\n    popnull.v\n";
}
std::string Eq(const std::string& a, const std::string& b)
{
    return a + b + "    set.v.v eq\n    conv.b.v\n";
}
std::string Code(const std::string& name, const std::string& body)
{
    return ".code " + name + "\n" + body + "    exit.i\n.end\n";
}

// Glyph "a" of font 0: an 8 x 12 cell whose 6 x 10 box, one pixel in, is drawn
// one pixel right of and below the text's position.
std::string BoxFont()
{
    std::string font = ".texture raw 8 12";
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 8; ++x)
            font += x >= 1 && x < 7 && y >= 1 && y < 11 ? " 0xFFFFFFFF" : " 0";
    return font + "\n.tpage 0\n.fontasset \"fnt_box\" 0 lineheight=12\n.glyph 97 1 1 6 10 8 1 1\n";
}

// Sprite 0 a 4 x 4 square, font 0, particle-system asset 0 of one emitter.
// Room 0 "Start": on Assets a sprite "Dup", particle systems "Dup" and "Ps", texts
// "Tx", "Dup" and "Pt" (named like the particle system "Pt", which follows it);
// a text "Far" on Other; instance 100001 on Inst. Room 1 "Second": on Away a text
// "T2" and a particle system "Kept" that names system 7 (none made before the room
// starts).
std::string Game(const std::string& startCode, const std::string& secondCode = "",
                 const std::string& stepCode = "")
{
    return BoxFont() + ".spriteasset \"s4\" width=4 height=4 frames=1\n" +
           ".psemitter \"e\" mode=1 number=1\n.psystem \"ps\" emitters=0\n" + ".object Thing\n.endobject\n" +
           Code("start_code", startCode) + Code("second_code", secondCode) + Code("watcher_step", stepCode) +
           ".object Watcher\n    .event step 0 watcher_step\n.endobject\n"
           ".rooms 0 1\n"
           ".room Start code=start_code\n"
           "    .instance Thing 0 0 100001\n    .instance Watcher 0 0 100002\n"
           "    .layer Assets assets id=1 depth=0\n"
           "    .sprite Dup 0 0 0\n"
           "    .particles Dup -1 0 10 20\n    .particles Ps -1 0 1 2\n    .particles Pt -1 0 0 0\n"
           "    .text Tx 5 6 0 \"hello\" align=0x102 framewidth=40 wrap=1\n"
           "    .text Dup 0 0 0 \"dup\"\n    .text Pt 0 0 0 \"pt\"\n"
           "    .layer Other assets id=2 depth=10\n    .text Far 0 0 0 \"far\"\n"
           "    .layer Inst instances id=3 depth=-10\n    .ids 100001 100002\n"
           ".endroom\n"
           ".room Second code=second_code\n"
           "    .layer Away assets id=4 depth=0\n    .text T2 1 2 0 \"two\"\n    .particles Kept 7 0 0 0\n"
           ".endroom\n";
}

class LayerItemGame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = []
        {
            Function_Add("test_goto", F_Goto, 1, false);
            Function_Add("test_first", F_First, 1, false);
        };
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        g_LayerTargetRoomIndex = -1;
        HostGame::TearDown();
    }
    // The printed values and warnings, in order.
    std::vector<std::string> Lines(const std::string& source, long long frames = 1)
    {
        EXPECT_EQ(Run("-game \"" + Write(source) + "\" -noaudio", frames), 0);
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind("t: ", 0) == 0)
                out.push_back(l.substr(3));
            else if (l.find("Warning!") != std::string::npos)
                out.push_back("W " + l.substr(l.find(" : ") + 3));
        return out;
    }
    // Runs the rows (code, the lines it prints) as room 0's creation code.
    void Check(const std::vector<std::pair<std::string, std::vector<std::string>>>& rows,
               const std::string& stepCode = "", long long frames = 1)
    {
        std::string body;
        std::vector<std::string> want;
        for (const auto& [code, printed] : rows)
        {
            body += code;
            want.insert(want.end(), printed.begin(), printed.end());
        }
        EXPECT_EQ(Lines(Game(body, "", stepCode), frames), want);
    }
    void (*m_saved)() = nullptr;
};
} // namespace

TEST_F(LayerItemGame, ParticleElementsAreSetReadAndFound)
{
    const std::string p = Get("p"), tx = Get("tx");
    Check({
        {Set("p", Call("layer_particle_get_id", {Str("Assets"), Str("ps")})) +
             Set("tx", Call("layer_text_get_id", {Str("Assets"), Str("tx")})) +
             Say(Call("layer_particle_get_x", {p})) + Say(Call("layer_particle_get_y", {p})),
         {"1", "2"}},
        // The sprite named Dup comes first in the layer and decides.
        {Say(Call("layer_particle_get_id", {Str("Assets"), Str("dup")})) +
             Say(Call("layer_particle_get_id", {Str("nope"), Str("ps")})),
         {"-1", "-1"}},
        {Say(Call("layer_particle_x", {p, Num(7.5)})) + Do(Call("layer_particle_y", {p, Num(-3)})) +
             Do(Call("layer_particle_xscale", {p, Num(2)})) +
             Do(Call("layer_particle_yscale", {p, Num(0.5)})) +
             Do(Call("layer_particle_angle", {p, Num(45)})) + Say(Call("layer_particle_get_x", {p})) +
             Say(Call("layer_particle_get_y", {p})) + Say(Call("layer_particle_get_xscale", {p})) +
             Say(Call("layer_particle_get_yscale", {p})) + Say(Call("layer_particle_get_angle", {p})),
         {"-1", "7.50", "-3", "2", "0.50", "45"}},
        // The colour keeps its 32 bits; the alpha is not clamped.
        {Do(Call("layer_particle_blend", {p, Num(-1)})) + Say(Call("layer_particle_get_blend", {p})) +
             Do(Call("layer_particle_alpha", {p, Num(3)})) + Say(Call("layer_particle_get_alpha", {p})),
         {"4294967295", "3"}},
        // A text element is no particle system: the defaults, nothing changed.
        {Do(Call("layer_particle_x", {tx, Num(99)})) + Say(Call("layer_particle_get_alpha", {tx})) +
             Say(Call("layer_particle_get_xscale", {tx})) + Say(Call("layer_particle_get_blend", {tx})) +
             Say(Call("layer_text_get_x", {tx})) + Say(Call("layer_particle_get_instance", {tx})) +
             Say(Call("layer_particle_get_system", {Num(12345)})),
         {"0", "1", "0", "5", "ref particle_system_instance -1", "ref particle_system_resource -1"}},
        // The system made for the element at room start, from asset 0.
        {Say(Call("layer_particle_get_system", {p})) +
             Say(Eq(Call("layer_particle_get_instance", {p}),
                    Call("layer_particle_get_instance",
                         {Call("layer_particle_get_id", {Str("Assets"), Str("pt")})}))),
         {"ref particle_system_resource 0", "0"}},
        // Destroying the system takes its element with it.
        {Set("h", Call("layer_particle_get_instance",
                       {Call("layer_particle_get_id", {Str("Assets"), Str("pt")})})) +
             Do(Call("part_system_destroy", {Get("h")})) +
             Say(Call("layer_particle_get_id", {Str("Assets"), Str("pt")})),
         {"-1"}},
        // The instance of an instance element, whatever the instance's state; -4 for
        // any other element.
        {Set("ie", Call("test_first", {Call("layer_get_all_elements", {Str("Inst")})})) +
             Say(Call("layer_instance_get_instance", {Get("ie")})) +
             Say(Call("layer_instance_get_instance", {p})) +
             Say(Call("layer_instance_get_instance", {Num(-1)})),
         {"ref instance 100001", "ref instance -4", "ref instance -4"}},
        // Waiting for removal, the element is found by none of them.
        {Do(Call("layer_sprite_destroy", {p})) + Say(Call("layer_particle_get_x", {p})) +
             Say(Call("layer_particle_get_xscale", {p})) + Say(Call("layer_particle_get_instance", {p})) +
             Say(Call("layer_get_element_type", {p})),
         {"0", "1", "ref particle_system_instance -1", "65542"}},
    });
}

TEST_F(LayerItemGame, TextItemsAreCreatedSetReadFoundAndDestroyed)
{
    const std::string tx = Get("tx"), m = Get("m"), sp = Get("sp");
    Check(
        {
            {Set("tx", Call("layer_text_get_id", {Str("Assets"), Str("TX")})) +
                 Say(Call("layer_text_get_text", {tx})) + Say(Call("layer_text_get_x", {tx})) +
                 Say(Call("layer_text_get_y", {tx})) + Say(Call("layer_text_get_font", {tx})) +
                 Say(Call("layer_text_get_halign", {tx})) + Say(Call("layer_text_get_valign", {tx})) +
                 Say(Call("layer_text_get_framew", {tx})) + Say(Call("layer_text_get_wrap", {tx})),
             {"hello", "5", "6", "ref font 0", "2", "1", "40", "1"}},
            // Another kind named alike that comes first decides; other layers are not looked at.
            {Say(Call("layer_text_get_id", {Str("Assets"), Str("dup")})) +
                 Say(Call("layer_text_get_id", {Str("Assets"), Str("far")})) +
                 Say(Call("layer_text_get_id", {Str("nope"), Str("tx")})),
             {"-1", "-1", "-1"}},
            {Say(Call("layer_text_exists", {Str("Assets"), tx})) +
                 Say(Call("layer_text_exists", {Str("Other"), tx})) +
                 Say(Call("layer_text_exists",
                          {Str("Assets"), Call("layer_particle_get_id", {Str("Assets"), Str("ps")})})),
             {"1", "0", "0"}},
            // The alignment bytes: only the low 8 bits are kept; setting one keeps the other.
            {Say(Call("layer_text_halign", {tx, Num(258)})) + Say(Call("layer_text_get_halign", {tx})) +
                 Do(Call("layer_text_valign", {tx, Num(0)})) + Do(Call("layer_text_halign", {tx, Num(2)})) +
                 Do(Call("layer_text_valign", {tx, Num(1)})) + Say(Call("layer_text_get_halign", {tx})) +
                 Say(Call("layer_text_get_valign", {tx})),
             {"0", "2", "2", "1"}},
            {Do(Call("layer_text_blend", {tx, Num(-1)})) + Say(Call("layer_text_get_blend", {tx})) +
                 Say(Call("layer_text_alpha", {tx, Num(3)})) + Say(Call("layer_text_get_alpha", {tx})),
             {"4294967295", "-1", "3"}},
            {Say(Call("layer_text_x", {tx, Num(7.5)})) + Do(Call("layer_text_y", {tx, Num(-2)})) +
                 Do(Call("layer_text_xscale", {tx, Num(2)})) + Do(Call("layer_text_yscale", {tx, Num(3)})) +
                 Do(Call("layer_text_angle", {tx, Num(90)})) + Say(Call("layer_text_get_x", {tx})) +
                 Say(Call("layer_text_get_y", {tx})) + Say(Call("layer_text_get_xscale", {tx})) +
                 Say(Call("layer_text_get_yscale", {tx})) + Say(Call("layer_text_get_angle", {tx})),
             {"0", "7.50", "-2", "2", "3", "90"}},
            {Do(Call("layer_text_xorigin", {tx, Num(4)})) + Do(Call("layer_text_yorigin", {tx, Num(5)})) +
                 Do(Call("layer_text_origin", {tx, Num(8)})) +
                 Do(Call("layer_text_charspacing", {tx, Num(1)})) +
                 Do(Call("layer_text_linespacing", {tx, Num(2)})) +
                 Do(Call("layer_text_paragraphspacing", {tx, Num(3)})) +
                 Do(Call("layer_text_framew", {tx, Num(20)})) + Do(Call("layer_text_frameh", {tx, Num(30)})) +
                 Do(Call("layer_text_wrap", {tx, Num(0)})) + Do(Call("layer_text_wrapmode", {tx, Num(1)})) +
                 Say(Call("layer_text_get_xorigin", {tx})) + Say(Call("layer_text_get_yorigin", {tx})) +
                 Say(Call("layer_text_get_origin", {tx})) + Say(Call("layer_text_get_charspacing", {tx})) +
                 Say(Call("layer_text_get_linespacing", {tx})) +
                 Say(Call("layer_text_get_paragraphspacing", {tx})) +
                 Say(Call("layer_text_get_framew", {tx})) + Say(Call("layer_text_get_frameh", {tx})) +
                 Say(Call("layer_text_get_wrap", {tx})) + Say(Call("layer_text_get_wrapmode", {tx})),
             {"4", "5", "8", "1", "2", "3", "20", "30", "0", "1"}},
            // The archive's text is replaced, not freed; owned copies are freed once.
            {Say(Call("layer_text_text", {tx, Str("one")})) + Do(Call("layer_text_text", {tx, Num(2)})) +
                 Say(Call("layer_text_get_text", {tx})),
             {"0", "2"}},
            {Set("m", Call("layer_text_create", {Str("Other"), Num(1), Num(2), Num(0), Str("made")})) +
                 Say(Call("layer_text_get_text", {m})) + Say(Call("layer_text_get_x", {m})) +
                 Say(Call("layer_text_get_y", {m})) + Say(Call("layer_text_exists", {Str("Other"), m})) +
                 Do(Call("layer_text_text", {m, Str("again")})) +
                 Do(Call("layer_text_text", {m, Str("thrice")})) + Say(Call("layer_text_get_text", {m})) +
                 Say(Call("layer_text_get_blend", {m})) + Say(Call("layer_text_get_framew", {m})),
             {"made", "1", "2", "1", "thrice", "16777215", "-1"}},
            {Do(Call("layer_text_font", {m, Num(0)})) + Say(Call("layer_text_get_font", {m})),
             {"ref font 0"}},
            // An unknown id: each getter's default.
            {Say(Call("layer_text_get_blend", {Num(9999)})) + Say(Call("layer_text_get_alpha", {Num(9999)})) +
                 Say(Call("layer_text_get_framew", {Num(9999)})) +
                 Say(Call("layer_text_get_text", {Num(9999)})) +
                 Say(Call("layer_text_get_xscale", {Num(9999)})) +
                 Say(Call("layer_text_get_font", {Num(9999)})) +
                 Say(Call("layer_text_get_halign", {Num(9999)})) + Say(Call("layer_text_get_x", {Num(9999)})),
             {"16777215", "1", "-1", "0", "1", "0", "0", "0"}},
            // Extra arguments are passed over by the position builtins.
            {Do(Call("layer_text_x", {m, Num(11), Num(99)})) + Say(Call("layer_text_get_x", {m, Num(99)})),
             {"11"}},
            // Destroyed in the current room: waiting for removal it is found by none,
            // whatever its kind; gone after the frame's pending changes.
            {Set("sp", Call("layer_sprite_get_id", {Str("Assets"), Str("dup")})) +
                 Say(Call("layer_text_destroy", {sp})) +
                 Say(Call("layer_sprite_exists", {Str("Assets"), sp})) + Do(Call("layer_text_destroy", {m})) +
                 Say(Call("layer_text_get_text", {m})) + Say(Call("layer_text_get_alpha", {m})) +
                 Say(Call("layer_text_exists", {Str("Other"), m})) + Say(Call("layer_get_element_type", {m})),
             {"-1", "0", "0", "1", "0", "65545"}},
            {"",
             {"W layer_get_element_type() - can't find specified element", "-1",
              "W layer_get_element_type() - can't find specified element", "-1"}},
        },
        Say(Call("layer_get_element_type", {m})) + Say(Call("layer_get_element_type", {sp})));
}

// Through the target room a stored room's items are made, changed and removed
// before it is entered; the current room's builtins do not see them.
TEST_F(LayerItemGame, AnotherRoomsItemsAreEditedThroughTheTargetRoom)
{
    const std::string t2 = Get("t2"), n = Get("n");
    const std::string start =
        Do(Call("layer_set_target_room", {Num(1)})) +
        Set("t2", Call("layer_text_get_id", {Str("Away"), Str("t2")})) +
        Say(Call("layer_text_get_text", {t2})) +
        Set("n", Call("layer_text_create", {Str("Away"), Num(3), Num(4), Num(0), Str("new")})) +
        Do(Call("layer_text_x", {n, Num(9)})) + Do(Call("layer_text_text", {t2, Str("changed")})) +
        Say(Call("layer_text_get_x", {n})) +
        // The element's system handle is given though no such system exists; its asset is not.
        Set("k", Call("layer_particle_get_id", {Str("Away"), Str("kept")})) +
        Say(Call("layer_particle_get_instance", {Get("k")})) +
        Say(Call("layer_particle_get_system", {Get("k")})) +
        // Removed at once from a room that is not running.
        Do(Call("layer_text_destroy", {Call("layer_text_get_id", {Str("Away"), Str("t2")})})) +
        Say(Call("layer_text_exists", {Str("Away"), t2})) + Do(Call("layer_reset_target_room")) +
        Say(Call("layer_text_get_x", {n})) + Say(Call("layer_text_get_text", {n})) +
        Say(Call("layer_text_get_id", {Str("Away"), Str("t2")})) + Do(Call("test_goto", {Num(1)}));
    const std::string second = Say(Call("layer_text_get_text", {n})) + Say(Call("layer_text_get_x", {n})) +
                               Say(Call("layer_text_exists", {Str("Away"), n})) +
                               Say(Call("layer_text_exists", {Str("Away"), t2}));
    EXPECT_EQ(Lines(Game(start, second), 3),
              (std::vector<std::string>{"two", "9", "ref particle_system_instance 7",
                                        "ref particle_system_resource -1", "0", "0", "0", "-1", "new", "9",
                                        "1", "0"}));
}

TEST_F(LayerItemGame, WrongCountsAndBadArgumentsRaiseTheirOwnTexts)
{
    const std::string tx = Call("layer_text_get_id", {Str("Assets"), Str("tx")});
    const std::vector<std::pair<std::string, std::string>> rows = {
        {Call("layer_text_create", {Str("Assets"), Num(0), Num(0), Num(0)}),
         "layer_textitem_create() - wrong number of arguments"},
        {Call("layer_text_create", {Str("nope"), Num(0), Num(0), Num(0), Str("a")}),
         "layer_textitem_create() - could not find specified layer in current room\n"},
        {Call("layer_text_create", {Str("Assets"), Num(0), Num(0), Num(5), Str("a")}),
         "layer_text_create argument 4 invalid reference to (font) - requested 5 max is 1"},
        {Call("layer_text_font", {tx, Num(-2)}),
         "layer_text_font argument 2 invalid reference to (font) - requested -2 max is 1"},
        {Call("layer_text_font", {tx}), "layer_text_font() - wrong number of arguments"},
        // Short calls of the position and scale builtins are refused, never read past.
        {Call("layer_text_x", {tx}), "layer_text_x() - wrong number of arguments"},
        {Call("layer_text_yscale", {tx}), "layer_text_yscale() - wrong number of arguments"},
        {Call("layer_text_get_y"), "layer_text_get_y() - wrong number of arguments"},
        {Call("layer_text_get_text", {tx, Num(1)}), "layer_text_get_text() - wrong number of arguments"},
        {Call("layer_text_exists", {Str("Assets")}), "layer_text_exists() - wrong number of arguments"},
        {Call("layer_text_exists", {Call("layer_background_get_sprite", {Num(-5)}), Num(0)}),
         "layer_text_exists argument 1 incorrect type (sprite) expecting a layer"},
        {Call("layer_particle_get_id", {Str("Assets")}),
         "layer_particle_get_id() - wrong number of arguments"},
        {Call("layer_particle_alpha", {Num(1)}), "layer_particle_alpha() - wrong number of arguments"},
        {Call("layer_particle_get_instance"), "layer_particle_get_instance() - wrong number of arguments"},
        {Call("layer_instance_get_instance", {Num(1), Num(2)}),
         "layer_instance_get_instance() - wrong number of arguments"},
    };
    std::vector<std::string> calls, want;
    for (const auto& [call, message] : rows)
    {
        calls.push_back(call);
        want.push_back(message);
    }
    EXPECT_EQ(Run("-game \"" + Write(Game(CatchEach(calls))) + "\"", 1), 0);
    EXPECT_EQ(CaughtMessages(lines), want);
}

// A Create event moves a text item of a room layer (at once) and one of a UI
// layer (through its UI element: its own x waits for the next layout, which the
// frame's drawing runs) and scales the UI one; a room text whose font names no
// font draws in the default font. The drawn frame shows each where the builtins
// put it.
TEST_F(LayerItemGame, TextItemsMovedByBuiltinsMoveInTheDrawnFrame)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    const std::string room = Call("layer_text_get_id", {Str("Words"), Str("room")});
    const std::string ui = Call("layer_text_get_id", {Str("Hud"), Str("ui")});
    const std::string create =
        Do(Call("application_surface_enable", {Num(0)})) + Do(Call("layer_text_x", {room, Num(10)})) +
        Do(Call("layer_text_y", {room, Num(4)})) + Say(Call("layer_text_get_x", {room})) +
        Do(Call("layer_text_x", {ui, Num(40)})) + Say(Call("layer_text_get_x", {ui})) +
        // Laid out again first, which places the new x.
        Do(Call("layer_text_y", {ui, Num(8)})) + Say(Call("layer_text_get_x", {ui})) +
        Say(Call("layer_text_get_y", {ui})) + Do(Call("layer_text_yscale", {ui, Num(2)})) +
        Say(Call("layer_text_get_yscale", {ui}));
    const std::string source = ".window 64 40\n.options bits=0 colour=0x000000\n" + BoxFont() +
                               Code("probe_create", create) +
                               ".object Probe\n    .event create 0 probe_create\n.endobject\n"
                               ".rooms 0\n.room Only width=64 height=40\n"
                               "    .instance Probe 0 0 100001\n"
                               "    .layer Inst instances id=1 depth=0\n    .ids 100001\n"
                               "    .layer Words assets id=2 depth=10\n"
                               "    .text room 2 2 0 \"a\"\n    .text nofont 0 24 7 \"a\"\n"
                               ".endroom\n"
                               ".uilayer Hud kind=view\n"
                               "    .uinode width=64 height=40\n"
                               "        .uitext font=0 text=\"a\" name=ui\n"
                               "    .enduinode\n"
                               ".enduilayer\n";
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(source, &rgba, &w, &h));
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 40);
    std::vector<std::string> printed;
    for (const std::string& l : lines)
        if (l.rfind("t: ", 0) == 0) printed.push_back(l.substr(3));
    // The UI item's own x and scale wait for the layout.
    EXPECT_EQ(printed, (std::vector<std::string>{"10", "0", "40", "0", "1"}));
    int wrong = 0, defaultFont = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const uint8_t* p = &rgba[((size_t)y * w + x) * 4];
            const uint32_t got = p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
            if (x < 24 && y >= 24)
            {
                defaultFont += got != 0xFF000000u;
                continue;
            }
            // The room item's box at (10, 4); the UI item's at (40, 8), twice as tall.
            const bool lit =
                (x >= 11 && x < 17 && y >= 5 && y < 15) || (x >= 41 && x < 47 && y >= 10 && y < 30);
            if (got != (lit ? 0xFFFFFFFFu : 0xFF000000u) && wrong++ < 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(defaultFont, 0);
}
