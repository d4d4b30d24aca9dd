// The layer builtins from games run through the runner's own start-up: whole
// layers, instances on layers, the target room and the queries, background and
// sprite elements, each family a table of calls and the lines they print; edits
// made to a stored room show once that room is entered; the count and argument
// errors with their texts; and a sprite element moved by a builtin moves in the
// drawn frame.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "Files/Runner/Runner_Main.h"
#include "Host/Host_GLContext.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/RegistryOrder.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cstdio>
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
// test_active(id): 1 when the instance is not deactivated, 0 when it is, -1 without it.
void F_Active(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CInstance* inst = argc > 0 ? VM_FindInstanceById(RValue_ToInt32(&args[0])) : nullptr;
    r = RValue_Real(!inst ? -1 : (inst->m_Instflags & INSTANCE_DEACTIVATED) ? 0 : 1);
}
// test_layer_of(id): the id of the layer the instance is on (-1 none or no instance).
void F_LayerOf(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CInstance* inst = argc > 0 ? VM_FindInstanceById(RValue_ToInt32(&args[0])) : nullptr;
    r = RValue_Real(inst && (inst->m_Instflags & INSTANCE_ON_LAYER) ? inst->i_layer : -1);
}
// test_flags(id): the instance's two layer-space flags (1 view space, 2 GUI space).
void F_Flags(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CInstance* inst = argc > 0 ? VM_FindInstanceById(RValue_ToInt32(&args[0])) : nullptr;
    r = RValue_Real(!inst ? -1
                          : ((inst->m_Instflags & INSTANCE_UI_LAYER) ? 1 : 0) |
                                ((inst->m_Instflags & INSTANCE_GUI_SPACE) ? 2 : 0));
}
// test_deactivate(id): the instance deactivated as a script deactivates it.
void F_Deactivate(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CInstance* inst = argc > 0 ? VM_FindInstanceById(RValue_ToInt32(&args[0])) : nullptr)
        inst->Deactivate();
    r = RValue_Undefined();
}
// test_len(array): its length (-1 for anything else).
void F_Len(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    r = RValue_Real(argc > 0 && RValue_Kind(args[0]) == RVK_Array ? RefArray_GetLength(args[0].pArr) : -1);
}
// test_element_of(id): the id of the instance's element in the current room (-1 none).
void F_ElementOf(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CRoomLayers* rl = argc > 0 ? Layer_RoomLayers(g_CurrentRoom) : nullptr;
    CLayerElement** e = rl ? rl->instanceElementMap.Find(RValue_ToInt32(&args[0])) : nullptr;
    r = RValue_Real(e ? (*e)->id : -1);
}
// test_depth(id): the instance's depth.
void F_Depth(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CInstance* inst = argc > 0 ? VM_FindInstanceById(RValue_ToInt32(&args[0])) : nullptr;
    r = RValue_Real(inst ? inst->i_depth : -1);
}
// test_destroy(id): the instance destroyed with its events.
void F_Destroy(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CInstance* inst = argc > 0 ? VM_FindInstanceById(RValue_ToInt32(&args[0])) : nullptr)
        Instance_Destroy(inst);
    r = RValue_Undefined();
}

std::string Say(const std::string& value)
{
    return value + Str("t: {0}") + "    call.i show_debug_message 2\n    popnull.v\n";
}
std::string Code(const std::string& name, const std::string& body)
{
    return ".code " + name + "\n" + body + "    exit.i\n.end\n";
}

// Sprite 0 a solid 4 x 4 square of 4 frames, sprite 1 the same with 1 frame.
// Objects: Parent (0), Child (1, child of Parent; its Destroy event prints).
const char kAssets[] = ".texture raw 4 4 0xFF0000FF 0xFF0000FF 0xFF0000FF 0xFF0000FF 0xFF0000FF 0xFF0000FF "
                       "0xFF0000FF 0xFF0000FF 0xFF0000FF 0xFF0000FF 0xFF0000FF 0xFF0000FF 0xFF0000FF "
                       "0xFF0000FF 0xFF0000FF 0xFF0000FF\n.tpage 0\n"
                       ".spriteasset \"s4\" 0 0 0 0\n.spriteasset \"s1\" 0\n"
                       ".object Parent\n.endobject\n"
                       ".object Child parent=Parent\n    .event destroy 0 child_destroy\n.endobject\n";

// Room 0 "Start" runs startCode (100003 is on no layer of the data: it gets a
// dynamic layer of its own), and the Watcher's Step event stepCode each frame; room 1 "Second" (not
// persistent) runs secondCode.
std::string Game(const std::string& startCode, const std::string& secondCode = "",
                 const std::string& stepCode = "")
{
    return std::string(kAssets) + Code("child_destroy", Say(Str("destroyed"))) +
           Code("start_code", startCode) + Code("second_code", secondCode) + Code("watcher_step", stepCode) +
           ".object Watcher\n    .event step 0 watcher_step\n.endobject\n" +
           ".rooms 0 1\n"
           ".room Start code=start_code\n"
           "    .instance Child 0 0 100001\n    .instance Parent 0 0 100002\n    .instance Parent 0 0 "
           "100003\n"
           "    .layer Inst instances id=2 depth=0\n    .ids 100001 100002\n"
           "    .layer Back background id=1 depth=100\n    .background sprite=0\n"
           "    .layer Assets assets id=3 depth=50\n    .sprite Spr 1 10 20\n"
           "    .layer 5 assets id=25 depth=200\n"
           "    .instance Watcher 0 0 100004\n    .layer Watch instances id=6 depth=-50\n    .ids 100004\n"
           ".endroom\n"
           ".room Second code=second_code\n"
           "    .layer Far background id=4 depth=300\n    .background sprite=1\n"
           "    .layer Things assets id=5 depth=10\n    .sprite One 1 1 2\n"
           ".endroom\n";
}

class LayerGame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = []
        {
            Function_Add("test_goto", F_Goto, 1, false);
            Function_Add("test_active", F_Active, 1, false);
            Function_Add("test_layer_of", F_LayerOf, 1, false);
            Function_Add("test_flags", F_Flags, 1, false);
            Function_Add("test_destroy", F_Destroy, 1, false);
            Function_Add("test_deactivate", F_Deactivate, 1, false);
            Function_Add("test_len", F_Len, 1, false);
            Function_Add("test_element_of", F_ElementOf, 1, false);
            Function_Add("test_depth", F_Depth, 1, false);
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
    // Runs the rows (code, the lines it prints) as one room's creation code; a
    // printed "*" stands for any line, which is returned for the test to check.
    std::vector<std::string> Check(const std::vector<std::pair<std::string, std::vector<std::string>>>& rows,
                                   const std::string& stepCode = "", long long frames = 1)
    {
        std::string body;
        std::vector<std::string> want;
        for (const auto& [code, printed] : rows)
        {
            body += code;
            want.insert(want.end(), printed.begin(), printed.end());
        }
        std::vector<std::string> got = Lines(Game(body, "", stepCode), frames), any;
        for (size_t i = 0; i < want.size() && i < got.size(); ++i)
            if (want[i] == "*") any.push_back(got[i]), got[i] = "*";
        EXPECT_EQ(got, want);
        return any;
    }
    void (*m_saved)() = nullptr;
};
} // namespace

TEST_F(LayerGame, LayersAreFoundCreatedChangedAndDestroyed)
{
    const std::string n = Get("n");
    const std::vector<std::string> made = Check({
        // Names ignore case; a number is looked for by its text.
        {Say(Call("layer_get_id", {Str("bACK")})), {"ref layer 1"}},
        {Say(Call("layer_get_id", {Num(5)})), {"ref layer 25"}},
        {Say(Call("layer_get_id", {Str("nope")})), {"ref layer -1"}},
        // A new layer's id is above every id of the room data (25 here).
        {Set("n", Call("layer_create", {Num(70)})) + Say(n) + Say(Call("layer_get_name", {n})), {"*", "*"}},
        {Say(Call("layer_get_depth", {n})), {"70"}},
        {Say(Call("layer_get_type", {Call("layer_create", {Num(0), Str("a_gui_layer")})})), {"2"}},
        {Say(Call("layer_get_type", {Call("layer_create", {Num(0), Str("a_gui_gui_layer")})})), {"4"}},
        {Say(Call("layer_get_type", {Call("layer_create", {Num(0), Str("A_GUI_LAYER")})})), {"1"}},
        {Say(Call("layer_get_type", {Str("nope")})), {"-1"}},
        // Arguments after the second are ignored.
        {Say(Call("layer_get_depth", {Call("layer_create", {Num(3), Str("Extra"), Num(9)})})), {"3"}},
        // Same names: the one earlier in the list (the smaller depth) is found.
        {Do(Call("layer_create", {Num(20), Str("Dup")})) + Do(Call("layer_create", {Num(-10), Str("Dup")})) +
             Say(Call("layer_get_depth", {Str("dup")})),
         {"-10"}},
        {Say(Call("layer_get_id_at_depth", {Num(100)})), {"[ ref layer 1 ]"}},
        {Say(Call("layer_get_id_at_depth", {Num(7)})), {"[ ref layer -1 ]"}},
        // Missing layers: warnings for these four only.
        {Say(Call("layer_get_depth", {Str("nope")})),
         {"W layer_get_depth() - layer not found in current room", "-1"}},
        {Say(Call("layer_get_visible", {Num(999)})),
         {"W layer_get_visible() - could not find specified layer in current room", "0"}},
        {Say(Call("layer_set_visible", {Num(999), Num(1)})),
         {"W layer_set_visible() - could not find specified layer in current room", "-1"}},
        {Say(Call("layer_destroy", {Str("nope")})),
         {"W layer_destroy() - layer not found in current room", "-1"}},
        {Say(Call("layer_exists", {Num(-1)})) + Say(Call("layer_exists", {Str("nope")})), {"0", "0"}},
        {Say(Call("layer_get_x", {Str("nope")})) + Say(Call("layer_get_hspeed", {Str("nope")})), {"0", "0"}},
        {Say(Call("layer_destroy", {n})) + Say(Call("layer_exists", {n})), {"-1", "0"}},
        // Visibility, offsets and speeds.
        {Do(Call("layer_set_visible", {Str("Back"), Num(0.4)})) +
             Say(Call("layer_get_visible", {Str("Back")})),
         {"0"}},
        {Do(Call("layer_x", {Str("Back"), Num(5.5)})) + Do(Call("layer_y", {Num(1), Num(-2)})) +
             Say(Call("layer_get_x", {Str("Back")})) + Say(Call("layer_get_y", {Str("Back")})),
         {"5.50", "-2"}},
        // A UI layer's offsets belong to its layout: none here.
        {Do(Call("layer_x", {Str("a_gui_layer"), Num(5)})) + Say(Call("layer_get_x", {Str("a_gui_layer")})),
         {"0"}},
        {Do(Call("layer_hspeed", {Str("a_gui_layer"), Num(2)})) +
             Do(Call("layer_vspeed", {Str("Back"), Num(-1)})) +
             Say(Call("layer_get_hspeed", {Str("a_gui_layer")})) +
             Say(Call("layer_get_vspeed", {Str("Back")})),
         {"2", "-1"}},
        // Scripts and shaders.
        {Say(Call("layer_get_script_begin", {Str("Back")})) +
             Say(Call("layer_get_script_end", {Str("nope")})),
         {"-1", "ref script -1"}},
        {Say(Call("layer_script_begin", {Str("Back"), Num(-1)})) +
             Say(Call("layer_get_script_begin", {Str("Back")})),
         {"-1", "-1"}},
        {Do(Call("layer_shader", {Str("Back"), Num(3)})) + Say(Call("layer_get_shader", {Str("Back")})) +
             Say(Call("layer_get_shader", {Str("nope")})),
         {"ref shader 3", "ref shader -1"}},
        {Say(Call("layer_get_flexpanel_node", {Str("Back")})), {"undefined"}},
    });
    // Unnamed: "_layer_" and the id in lower-case hexadecimal.
    ASSERT_EQ(made.size(), 2u);
    const int id = std::stoi(made[0].substr(std::string("ref layer ").size()));
    EXPECT_GT(id, 25);
    char hex[16];
    snprintf(hex, sizeof hex, "%x", id);
    EXPECT_EQ(made[1], std::string("_layer_") + hex);
}

std::string Eq(const std::string& a, const std::string& b)
{
    return a + b + "    set.v.v eq\n    conv.b.v\n";
}

TEST_F(LayerGame, InstancesMoveOntoLayersAndAreFoundActivatedAndDestroyed)
{
    const std::string dyn = Call("test_layer_of", {Num(100003)});
    Check({
        {Say(Call("layer_has_instance", {Str("Inst"), Num(100002)})), {"1"}},
        {Say(Call("layer_add_instance", {Str("Back"), Num(100002)})) +
             Say(Call("test_layer_of", {Num(100002)})),
         {"-1", "1"}},
        {Say(Call("layer_has_instance", {Str("Inst"), Num(100002)})), {"0"}},
        // Object indices: Child (1) has Parent (0) for its parent.
        {Say(Call("layer_has_instance", {Str("Inst"), Num(0)})) +
             Say(Call("layer_has_instance", {Str("Back"), Num(1)})),
         {"1", "0"}},
        {Say(Call("layer_has_instance", {Str("Inst"), Num(123456)})),
         {"W layer_has_instance() - could not find specified instance", "0"}},
        {Say(Call("layer_has_instance", {Str("nope"), Num(0)})),
         {"W layer_has_instance() - could not find specified layer in current room", "0"}},
        // Added again to its own layer: taken off and put back.
        {Do(Call("layer_add_instance", {Str("Back"), Num(100002)})) +
             Say(Call("test_layer_of", {Num(100002)})),
         {"1"}},
        // Alone on its dynamic layer: adding it to that layer keeps the layer.
        {Set("d", dyn) + Do(Call("layer_add_instance", {Get("d"), Num(100003)})) + Say(Eq(dyn, Get("d"))) +
             Say(Call("layer_exists", {Get("d")})) + Say(Call("layer_has_instance", {Get("d"), Num(100003)})),
         {"1", "1", "1"}},
        // Activation walks stop at the first instance already in the wanted state:
        // 100002 joins Inst at its head, before 100001.
        {Do(Call("layer_add_instance", {Str("Inst"), Num(100002)})) +
             Do(Call("test_deactivate", {Num(100002)})) +
             Say(Call("instance_activate_layer", {Str("Inst")})) + Say(Call("test_active", {Num(100002)})),
         {"0", "0"}},
        {Do(Call("instance_deactivate_layer", {Str("Inst")})) + Say(Call("test_active", {Num(100001)})),
         {"1"}},
        {Do(Call("test_deactivate", {Num(100001)})) + Do(Call("instance_activate_layer", {Str("Inst")})) +
             Say(Call("test_active", {Num(100001)})) + Say(Call("test_active", {Num(100002)})),
         {"1", "1"}},
        {Do(Call("instance_deactivate_layer", {Str("Inst")})) + Say(Call("test_active", {Num(100001)})) +
             Say(Call("test_active", {Num(100002)})) + Do(Call("instance_activate_layer", {Str("Inst")})),
         {"0", "0"}},
        {Say(Call("instance_activate_layer", {Str("nope")})), {"0"}},
        // Destroying a layer's instances runs their Destroy events and leaves the
        // other elements.
        {Do(Call("layer_add_instance", {Str("Back"), Num(100001)})) +
             Say(Call("layer_destroy_instances", {Str("Back")})) + Say(Call("test_layer_of", {Num(100001)})) +
             Say(Call("layer_background_exists",
                      {Str("Back"), Call("layer_background_get_id", {Str("Back")})})),
         {"destroyed", "-1", "-1", "1"}},
        {Say(Call("layer_destroy_instances", {Str("nope")})),
         {"W layer_destroy_instances() - can't find specified layer", "-1"}},
        // Hiding a UI layer deactivates its instances and showing it activates them;
        // a room layer's stay as they are.
        {Set("u", Call("layer_create", {Num(0), Str("u_gui_layer")})) +
             Do(Call("layer_add_instance", {Get("u"), Num(100003)})) +
             Do(Call("layer_set_visible", {Get("u"), Num(0)})) + Say(Call("test_active", {Num(100003)})) +
             Do(Call("layer_set_visible", {Get("u"), Num(1)})) + Say(Call("test_active", {Num(100003)})),
         {"0", "1"}},
        {Do(Call("layer_set_visible", {Str("Inst"), Num(0)})) + Say(Call("test_active", {Num(100002)})),
         {"1"}},
    });
}

TEST_F(LayerGame, QueriesListLayersAndElementsAndMoveThem)
{
    const std::string s = Get("s"), e = Get("e");
    const std::string sprite = Set("s", Call("layer_sprite_get_id", {Str("Assets"), Str("spr")}));
    Check({
        {Say(Call("layer_get_target_room")), {"-1"}},
        // Dynamic layers are not listed; UI layers would come first.
        {Say(Call("layer_get_all")), {"[ ref layer 6,ref layer 2,ref layer 3,ref layer 1,ref layer 25 ]"}},
        {Say(Call("test_len", {Call("layer_get_all_elements", {Str("Inst")})})), {"2"}},
        // An instance destroyed this step is left out.
        {Do(Call("test_destroy", {Num(100002)})) +
             Say(Call("test_len", {Call("layer_get_all_elements", {Str("Inst")})})),
         {"1"}},
        {Say(Call("layer_get_all_elements", {Str("nope")})),
         {"W layer_get_all_elements() - can't find specified layer", "-1"}},
        {Say(Call("layer_get_name", {Str("BACK")})) + Say(Call("layer_get_name", {Num(25)})), {"Back", "5"}},
        {Say(Call("layer_get_name", {Str("nope")})),
         {"W layer_get_name() - can't find specified layer", "-1"}},
        // A new depth moves the layer in the list and its instances with it.
        {Say(Call("layer_depth", {Str("Back"), Num(40)})) + Say(Call("layer_get_all")),
         {"-1", "[ ref layer 6,ref layer 2,ref layer 1,ref layer 3,ref layer 25 ]"}},
        {Do(Call("layer_depth", {Str("Inst"), Num(-5)})) + Say(Call("test_depth", {Num(100001)})), {"-5"}},
        {Say(Call("layer_depth", {Str("nope"), Num(1)})),
         {"W layer_depth() - can't find specified layer", "-1"}},
        // Elements by id, any kind.
        {sprite + Say(Call("layer_get_element_type", {s})) + Say(Call("layer_get_element_layer", {s})),
         {"4", "3"}},
        {Say(Call("layer_element_move", {s, Str("Back")})) + Say(Call("layer_get_element_layer", {s})),
         {"-1", "1"}},
        {Do(Call("layer_element_move", {s, Num(1)})) + Say(Call("layer_get_element_layer", {s})) +
             Say(Call("test_len", {Call("layer_get_all_elements", {Str("Back")})})),
         {"1", "2"}},
        {Say(Call("layer_element_move", {s, Str("nope")})),
         {"W layer_element_move() - can't find target layer", "-1"}},
        {Say(Call("layer_element_move", {Num(999999), Str("Back")})),
         {"W layer_element_move() - can't find specified element", "-1"}},
        {Say(Call("layer_get_element_type", {Num(999999)})),
         {"W layer_get_element_type() - can't find specified element", "-1"}},
        {Say(Call("layer_get_element_layer", {Num(999999)})),
         {"W layer_get_element_layer() - can't find specified element", "-1"}},
        // Queued for removal: its kind plus 65536.
        {Do(Call("layer_sprite_destroy", {s})) + Say(Call("layer_get_element_type", {s})), {"65540"}},
        // An instance element moved onto a GUI-space layer: both layer-space flags.
        {Set("e", Call("test_element_of", {Num(100001)})) +
             Set("g", Call("layer_create", {Num(0), Str("x_gui_gui_layer")})) +
             Do(Call("layer_element_move", {e, Get("g")})) + Say(Call("test_flags", {Num(100001)})) +
             Say(Eq(Call("test_layer_of", {Num(100001)}), Get("g"))) + Say(Call("test_depth", {Num(100001)})),
         {"3", "1", "-5"}},
        {Do(Call("layer_element_move", {e, Str("Inst")})) + Say(Call("test_flags", {Num(100001)})), {"0"}},
        // The forced depth is clamped and kept while forcing is off.
        {Do(Call("layer_force_draw_depth", {Num(0), Num(20000)})) + Say(Call("layer_get_forced_depth")) +
             Say(Call("layer_is_draw_depth_forced")),
         {"16000", "0"}},
        {Do(Call("layer_force_draw_depth", {Num(1), Num(-3.7)})) + Say(Call("layer_get_forced_depth")) +
             Say(Call("layer_is_draw_depth_forced")),
         {"-3", "1"}},
    });
}

// Edits to another room reach its stored template at once and show when the
// room is entered; the current room's own index names its template too.
TEST_F(LayerGame, TheTargetRoomsTemplateIsEditedAndEnteredWithTheEdits)
{
    const std::string start =
        Do(Call("layer_set_target_room", {Num(1)})) + Say(Call("layer_get_target_room")) +
        Say(Call("layer_get_all")) + Do(Call("layer_create", {Num(5), Str("Made")})) +
        Set("se", Call("layer_sprite_create", {Str("Made"), Num(30), Num(40), Num(1)})) +
        Set("fb", Call("layer_background_get_id", {Str("Far")})) +
        Do(Call("layer_background_destroy", {Get("fb")})) +
        // Gone at once from a room that is not running.
        Say(Call("test_len", {Call("layer_get_all_elements", {Str("Far")})})) +
        // Only recorded there: the instance stays where it is; twice keeps one element.
        Do(Call("layer_add_instance", {Str("Made"), Num(100001)})) +
        Do(Call("layer_add_instance", {Str("Things"), Num(100001)})) +
        Say(Call("test_len", {Call("layer_get_all_elements", {Str("Made")})})) +
        Say(Call("test_len", {Call("layer_get_all_elements", {Str("Things")})})) +
        Say(Call("test_layer_of", {Num(100001)})) + Do(Call("layer_reset_target_room")) +
        Say(Call("layer_get_target_room")) + Say(Call("layer_exists", {Str("Made")})) +
        // The current room (not persistent) by its index: its template.
        Do(Call("layer_set_target_room", {Num(0)})) + Do(Call("layer_create", {Num(0), Str("AssetOnly")})) +
        Say(Call("layer_exists", {Str("AssetOnly")})) + Do(Call("layer_reset_target_room")) +
        Say(Call("layer_exists", {Str("AssetOnly")})) + Do(Call("test_goto", {Num(1)}));
    const std::string second =
        Say(Call("layer_exists", {Str("Made")})) + Say(Call("layer_sprite_get_x", {Get("se")})) +
        Say(Call("layer_sprite_get_y", {Get("se")})) +
        Say(Eq(Call("layer_get_element_layer", {Get("se")}), Call("layer_get_id", {Str("Made")}))) +
        Say(Call("layer_background_exists", {Str("Far"), Get("fb")})) +
        // The instance element's instance is not in this room: the room start drops it.
        Say(Call("test_len", {Call("layer_get_all_elements", {Str("Things")})})) +
        Say(Call("test_len", {Call("layer_get_all_elements", {Str("Made")})}));
    EXPECT_EQ(Lines(Game(start, second), 3),
              (std::vector<std::string>{"1", "[ ref layer 5,ref layer 4 ]", "0", "1", "2", "2", "-1", "0",
                                        "1", "0", "1", "30", "40", "1", "0", "1", "1"}));
}

TEST_F(LayerGame, BackgroundAndSpriteElementsAreSetReadAndDestroyed)
{
    const std::string b = Get("b"), nb = Get("nb"), s = Get("s"), ns = Get("ns");
    // Destroyed in the Step of frame 1 (again, finding nothing, in frame 2): the
    // background stays listed through that pass and is gone after it; the
    // instance whose element was destroyed lives on, off its layer.
    const std::string step = Do(Call("layer_background_destroy", {nb})) +
                             Do(Call("layer_background_destroy", {Call("test_element_of", {Num(100002)})})) +
                             Say(Call("layer_get_element_type", {nb})) +
                             Say(Call("test_layer_of", {Num(100002)})) +
                             Say(Call("test_active", {Num(100002)}));
    Check(
        {
            {Set("b", Call("layer_background_get_id", {Str("Back")})) +
                 Say(Call("layer_background_get_sprite", {b})),
             {"ref sprite 0"}},
            // The index wraps by the sprite's 4 frames.
            {Do(Call("layer_background_index", {b, Num(-1)})) + Say(Call("layer_background_get_index", {b})),
             {"3"}},
            {Do(Call("layer_background_index", {b, Num(9)})) + Say(Call("layer_background_get_index", {b})),
             {"1"}},
            {Do(Call("layer_background_index", {b, Num(2.5)})) + Say(Call("layer_background_get_index", {b})),
             {"2.50"}},
            {Do(Call("layer_background_blend", {b, Num(-1)})) + Say(Call("layer_background_get_blend", {b})),
             {"4294967295"}},
            {Do(Call("layer_background_visible", {b, Num(0)})) +
                 Do(Call("layer_background_htiled", {b, Num(1)})) +
                 Do(Call("layer_background_vtiled", {b, Num(0.6)})) +
                 Do(Call("layer_background_stretch", {b, Num(1)})) +
                 Say(Call("layer_background_get_visible", {b})) +
                 Say(Call("layer_background_get_htiled", {b})) +
                 Say(Call("layer_background_get_vtiled", {b})) +
                 Say(Call("layer_background_get_stretch", {b})),
             {"0", "1", "1", "1"}},
            {Do(Call("layer_background_xscale", {b, Num(2)})) +
                 Do(Call("layer_background_yscale", {b, Num(0.5)})) +
                 Do(Call("layer_background_alpha", {b, Num(0.25)})) +
                 Do(Call("layer_background_speed", {b, Num(3)})) +
                 Say(Call("layer_background_get_xscale", {b})) +
                 Say(Call("layer_background_get_yscale", {b})) +
                 Say(Call("layer_background_get_alpha", {b})) + Say(Call("layer_background_get_speed", {b})),
             {"2", "0.50", "0.25", "3"}},
            // A missing element: each getter's own failure value.
            {Say(Call("layer_background_get_alpha", {Num(999999)})) +
                 Say(Call("layer_background_get_visible", {Num(999999)})) +
                 Say(Call("layer_background_get_index", {Num(999999)})) +
                 Say(Call("layer_background_get_xscale", {Num(999999)})) +
                 Say(Call("layer_background_get_sprite", {Num(999999)})),
             {"0", "1", "-1", "1", "ref sprite -1"}},
            // A new background has the defaults. The one named like its layer stays
            // the layer's; among unnamed ones the last of the list is (a new element
            // joins the head: the first one made).
            {Set("nb", Call("layer_background_create", {Str("Back"), Num(1)})) +
                 Say(Eq(Call("layer_background_get_id", {Str("Back")}), b)) +
                 Say(Call("layer_background_get_blend", {nb})) +
                 Say(Call("layer_background_get_visible", {nb})) +
                 Say(Call("layer_background_get_speed", {nb})) +
                 Say(Call("layer_background_get_alpha", {nb})),
             {"1", "4294967295", "1", "1", "1"}},
            {Do(Call("layer_create", {Num(0), Str("Two")})) +
                 Set("b1", Call("layer_background_create", {Str("Two"), Num(0)})) +
                 Do(Call("layer_background_create", {Str("Two"), Num(1)})) +
                 Say(Eq(Call("layer_background_get_id", {Str("Two")}), Get("b1"))),
             {"1"}},
            // A sprite that is no sprite: not validated, and nothing to wrap by.
            {Do(Call("layer_background_change", {nb, Num(7)})) +
                 Say(Call("layer_background_get_sprite", {nb})) +
                 Do(Call("layer_background_index", {nb, Num(9)})) +
                 Say(Call("layer_background_get_index", {nb})),
             {"ref sprite 7", "9"}},
            // Sprite elements: found by name, the first named element decides.
            {Set("s", Call("layer_sprite_get_id", {Str("Assets"), Str("SPR")})) +
                 Say(Call("layer_sprite_get_x", {s})) + Say(Call("layer_sprite_get_y", {s})) +
                 Say(Call("layer_sprite_get_sprite", {s})),
             {"10", "20", "1"}},
            {Say(Call("layer_sprite_get_id", {Str("Back"), Str("back")})) +
                 Say(Call("layer_sprite_get_id", {Str("Assets"), Str("nope")})),
             {"-1", "-1"}},
            {Say(Call("layer_background_exists", {Str("Assets"), s})) +
                 Say(Call("layer_background_exists", {Str("nope"), b})) +
                 Say(Call("layer_sprite_exists", {Str("Assets"), s})),
             {"0", "0", "1"}},
            {Do(Call("layer_sprite_index", {s, Num(5.5)})) + Do(Call("layer_sprite_change", {s, Num(0)})) +
                 Say(Call("layer_sprite_get_index", {s})) + Say(Call("layer_sprite_get_sprite", {s})),
             {"5.50", "0"}},
            {Say(Call("layer_sprite_x", {s})) + Say(Call("layer_sprite_x", {s, Num(12)})) +
                 Do(Call("layer_sprite_y", {s, Num(-4), Num(99)})) + Say(Call("layer_sprite_get_x", {s})) +
                 Say(Call("layer_sprite_get_y", {s})),
             {"0", "0", "12", "-4"}},
            {Do(Call("layer_sprite_blend", {s, Num(-1)})) + Do(Call("layer_sprite_angle", {s, Num(90)})) +
                 Do(Call("layer_sprite_alpha", {s, Num(0.25)})) +
                 Do(Call("layer_sprite_speed", {s, Num(2)})) + Do(Call("layer_sprite_xscale", {s, Num(3)})) +
                 Do(Call("layer_sprite_yscale", {s, Num(-1)})) + Say(Call("layer_sprite_get_blend", {s})) +
                 Say(Call("layer_sprite_get_angle", {s})) + Say(Call("layer_sprite_get_alpha", {s})) +
                 Say(Call("layer_sprite_get_speed", {s})) + Say(Call("layer_sprite_get_xscale", {s})) +
                 Say(Call("layer_sprite_get_yscale", {s})),
             {"4294967295", "90", "0.25", "2", "3", "-1"}},
            {Say(Call("layer_sprite_get_xscale", {Num(999999)})) +
                 Say(Call("layer_sprite_get_alpha", {Num(999999)})) +
                 Say(Call("layer_sprite_get_sprite", {Num(999999)})) +
                 Say(Call("layer_sprite_get_index", {Num(999999)})),
             {"1", "0", "-1", "-1"}},
            {Set("ns", Call("layer_sprite_create", {Str("Assets"), Num(1), Num(2), Num(0)})) +
                 Say(Call("layer_sprite_get_y", {ns})) + Say(Call("layer_sprite_exists", {Str("Back"), ns})),
             {"2", "0"}},
            // Destroyed in the current room: absent at once for every kind test.
            {Say(Call("layer_sprite_destroy", {ns})) + Say(Call("layer_sprite_exists", {Str("Assets"), ns})) +
                 Do(Call("layer_sprite_x", {ns, Num(50)})) + Say(Call("layer_sprite_get_x", {ns})),
             {"-1", "0", "0"}},
            {Say(Call("layer_background_destroy", {b})) +
                 Say(Call("layer_background_exists", {Str("Back"), b})) +
                 Say(Call("layer_background_get_alpha", {b})) + Do(Call("layer_background_destroy", {b})) +
                 Say(Call("layer_get_element_type", {b})),
             {"-1", "0", "0", "65537"}},
            // Either destroyer takes any kind.
            {Do(Call("layer_sprite_destroy", {Get("b1")})) +
                 Say(Call("layer_background_exists", {Str("Two"), Get("b1")})) +
                 Do(Call("layer_background_destroy", {s})) +
                 Say(Call("layer_sprite_exists", {Str("Assets"), s})),
             {"0", "0"}},
            // The Step events of frames 1 and 2.
            {"",
             {"65537", "2", "1", "W layer_get_element_type() - can't find specified element", "-1", "-1",
              "1"}},
        },
        step, 2);
}

TEST_F(LayerGame, WrongCountsAndBadArgumentsRaiseTheirOwnTexts)
{
    const std::string back = Str("Back");
    const std::string sprite = Call("layer_background_get_sprite", {Call("layer_background_get_id", {back})});
    const std::vector<std::pair<std::string, std::string>> rows = {
        {Call("layer_get_id"), "layer_get_id() - takes a single argument"},
        {Call("layer_get_id_at_depth"), "layer_get_id_at_depth() - takes a single argument"},
        {Call("layer_create"), "layer_create() - must have at least 1 argument"},
        {Call("layer_get_visible", {back, Num(1)}), "layer_get_visible() - wrong number of arguments"},
        {Call("layer_get_depth", {sprite}),
         "layer_get_depth argument 1 incorrect type (sprite) expecting a layer"},
        {Call("layer_script_begin", {back, Call("layer_get_flexpanel_node", {back})}),
         "layer_script_begin :: invalid script reference"},
        {Call("layer_add_instance", {back}), "layer_add_instance() - wrong number of arguments"},
        {Call("layer_add_instance", {Str("nope"), Num(100001)}),
         "layer_add_instance() - could not find specified layer in current room"},
        {Call("layer_add_instance", {back, Num(-1)}),
         "layer_add_instance() - could not find specified instance"},
        {Call("layer_destroy_instances"), "layer_destroy_instances() - takes one argument"},
        {Call("instance_deactivate_layer"), "instance_deactivate_layer() - wrong number of arguments"},
        {Call("layer_get_all", {Num(0)}), "layer_get_all() - doesn't take any arguments"},
        {Call("layer_get_all_elements"), "layer_get_all_elements() - takes one argument"},
        {Call("layer_get_name"), "layer_get_name() - takes a layer name or ID"},
        {Call("layer_depth", {back}), "layer_depth() - wrong number of parameters"},
        // Refused even when the depth would not change.
        {Call("layer_depth", {Call("layer_create", {Num(0), Str("ui_gui_layer")}), Num(0)}),
         "Can't set depth on a UI layer"},
        {Call("layer_get_element_layer"), "layer_get_element_layer() - takes a single parameter"},
        {Call("layer_get_element_type", {Num(1), Num(2)}),
         "layer_get_element_type() - takes a single parameter"},
        {Call("layer_element_move", {Num(1)}), "layer_element_move() - takes two parameters"},
        {Call("layer_force_draw_depth", {Num(1)}), "layer_force_draw_depth() - takes two parameters"},
        {Call("layer_background_create", {Str("nope"), Num(0)}),
         "layer_background_create() - could not find specified layer in current room"},
        {Call("layer_background_change", {Num(1)}), "layer_background_sprite() - wrong number of arguments"},
        {Call("layer_background_sprite",
              {Call("layer_background_get_id", {back}), Call("layer_get_id", {back})}),
         "layer_background_sprite argument 2 incorrect type (layer) expecting a sprite"},
        {Call("layer_background_get_alpha"), "layer_background_get_alpha() - wrong number of arguments"},
        {Call("layer_sprite_create", {Str("nope"), Num(0), Num(0), Num(0)}),
         "layer_sprite_create() - could not find specified layer in current room\n"},
        {Call("layer_sprite_get_sprite"), "layer_sprite_get_sprite() - wrong number of arguments"},
        {Call("layer_sprite_index", {Num(1)}), "layer_sprite_index() - wrong number of arguments"},
    };
    // Each call in its own try block; the catch prints the error's message.
    std::vector<std::string> calls, want;
    for (const auto& [call, message] : rows)
    {
        calls.push_back(call);
        want.push_back(message);
    }
    EXPECT_EQ(Run("-game \"" + Write(Game(CatchEach(calls))) + "\"", 1), 0);
    EXPECT_EQ(CaughtMessages(lines), want);
}

// The room's creation code moves its sprite element and scales a background it
// adds to a layer it makes: the drawn frame shows both where the builtins put them.
TEST_F(LayerGame, ASpriteElementMovedByABuiltinMovesInTheDrawnFrame)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    // Without the application surface the frame is cleared to the window colour,
    // so the pixels the elements leave read opaque black.
    const std::string code =
        Do(Call("application_surface_enable", {Num(0)})) +
        Do(Call("layer_sprite_x", {Call("layer_sprite_get_id", {Str("Assets"), Str("spr")}), Num(20)})) +
        Do(Call("layer_sprite_y", {Call("layer_sprite_get_id", {Str("Assets"), Str("spr")}), Num(10)})) +
        Do(Call("layer_x", {Call("layer_create", {Num(10), Str("Made")}), Num(2)})) +
        Do(Call("layer_background_xscale", {Call("layer_background_create", {Str("Made"), Num(1)}), Num(2)}));
    const std::string source = ".window 32 24\n.options bits=0 colour=0x000000\n" + std::string(kAssets) +
                               Code("child_destroy", "") + Code("room_code", code) +
                               ".rooms 0\n.room Only width=32 height=24 code=room_code\n"
                               "    .layer Assets assets id=1 depth=0\n    .sprite Spr 1 4 4\n.endroom\n";
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(source, &rgba, &w, &h));
    ASSERT_EQ(w, 32);
    ASSERT_EQ(h, 24);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // The sprite at (20, 10); the background 8 x 4 from the layer offset (2, 0).
            const bool lit = (x >= 20 && x < 24 && y >= 10 && y < 14) || (x >= 2 && x < 10 && y < 4);
            const uint8_t* p = &rgba[((size_t)y * w + x) * 4];
            const uint32_t got = p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
            if (got != (lit ? 0xFF0000FFu : 0xFF000000u) && wrong++ < 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got;
        }
    EXPECT_EQ(wrong, 0);
}

// A forced depth replaces each layer's own depth for the Draw events the layer
// walk runs; turning it off gives the layers their depths back.
TEST_F(LayerGame, AForcedDrawDepthIsTheDepthOfEveryLayersDrawEvents)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    const auto run = [&](const std::string& roomCode)
    {
        const std::string source = std::string(kAssets) + Code("child_destroy", "") + Code("room_code", roomCode) +
                                   Code("drawer_draw", Say(Call("gpu_get_depth", {}))) +
                                   ".object Drawer\n    .event draw 0 drawer_draw\n.endobject\n"
                                   ".rooms 0\n.room Only code=room_code\n"
                                   "    .instance Drawer 0 0 100001\n    .instance Drawer 0 0 100002\n"
                                   "    .layer Near instances id=1 depth=40\n    .ids 100001\n"
                                   "    .layer Far instances id=2 depth=90\n    .ids 100002\n.endroom\n";
        // The printed lines gather over the runs: each run's are its last two.
        std::vector<std::string> got = Lines(source);
        return std::vector<std::string>(got.end() - std::min<size_t>(got.size(), 2), got.end());
    };
    EXPECT_EQ(run(""), (std::vector<std::string>{"90", "40"}));
    EXPECT_EQ(run(Do(Call("layer_force_draw_depth", {Num(1), Num(7)}))), (std::vector<std::string>{"7", "7"}));
    EXPECT_EQ(run(Do(Call("layer_force_draw_depth", {Num(1), Num(7)})) +
                  Do(Call("layer_force_draw_depth", {Num(0), Num(7)}))),
              (std::vector<std::string>{"90", "40"}));
}

// Registry positions are visible to scripts: the layer families come in their
// fixed order, each with its registered count, right before the tilemap builtins.
TEST(LayerBuiltins, RegisterInTheirFixedOrderWithTheirCounts)
{
    testgame::Game g(".rooms 0\n.room Only\n.endroom\n");
    ASSERT_TRUE(g.ok()) << g.error();
    const std::vector<std::pair<const char*, int32_t>> order = {
        {"layer_get_id", 1},
        {"layer_get_id_at_depth", 1},
        {"layer_get_depth", 1},
        {"layer_create", 2},
        {"layer_destroy", 1},
        {"layer_add_instance", 2},
        {"layer_has_instance", 2},
        {"layer_destroy_instances", 1},
        {"layer_set_visible", 2},
        {"layer_get_visible", 1},
        {"layer_exists", 1},
        {"layer_x", 2},
        {"layer_y", 2},
        {"layer_get_x", 1},
        {"layer_get_y", 1},
        {"layer_hspeed", 2},
        {"layer_vspeed", 2},
        {"layer_get_hspeed", 1},
        {"layer_get_vspeed", 1},
        {"layer_get_flexpanel_node", 1},
        {"layer_script_begin", 2},
        {"layer_script_end", 2},
        {"layer_shader", 2},
        {"layer_get_script_begin", 1},
        {"layer_get_script_end", 1},
        {"layer_get_shader", 1},
        {"layer_set_target_room", 1},
        {"layer_get_target_room", 0},
        {"layer_reset_target_room", 0},
        {"layer_get_all", 0},
        {"layer_get_all_elements", 1},
        {"layer_get_name", 1},
        {"layer_depth", 2},
        {"layer_get_element_layer", 1},
        {"layer_get_element_type", 1},
        {"layer_element_move", 2},
        {"layer_force_draw_depth", 2},
        {"layer_is_draw_depth_forced", 0},
        {"layer_get_forced_depth", 0},
        {"layer_get_type", 1},
        {"layer_background_get_id", 1},
        {"layer_background_exists", 2},
        {"layer_background_create", 2},
        {"layer_background_destroy", 1},
        {"layer_background_visible", 2},
        {"layer_background_htiled", 2},
        {"layer_background_vtiled", 2},
        {"layer_background_stretch", 2},
        {"layer_background_xscale", 2},
        {"layer_background_yscale", 2},
        {"layer_background_blend", 2},
        {"layer_background_alpha", 2},
        {"layer_background_speed", 2},
        {"layer_background_index", 2},
        {"layer_background_sprite", 2},
        {"layer_background_change", 2},
        {"layer_background_get_visible", 1},
        {"layer_background_get_htiled", 1},
        {"layer_background_get_vtiled", 1},
        {"layer_background_get_stretch", 1},
        {"layer_background_get_xscale", 1},
        {"layer_background_get_yscale", 1},
        {"layer_background_get_blend", 1},
        {"layer_background_get_alpha", 1},
        {"layer_background_get_speed", 1},
        {"layer_background_get_index", 1},
        {"layer_background_get_sprite", 1},
        {"layer_sprite_get_id", 2},
        {"layer_sprite_exists", 2},
        {"layer_sprite_create", 4},
        {"layer_sprite_destroy", 1},
        {"layer_sprite_change", 2},
        {"layer_sprite_index", 2},
        {"layer_sprite_speed", 2},
        {"layer_sprite_xscale", 2},
        {"layer_sprite_yscale", 2},
        {"layer_sprite_angle", 2},
        {"layer_sprite_blend", 2},
        {"layer_sprite_alpha", 2},
        {"layer_sprite_x", 2},
        {"layer_sprite_y", 2},
        {"layer_sprite_get_sprite", 1},
        {"layer_sprite_get_index", 1},
        {"layer_sprite_get_speed", 1},
        {"layer_sprite_get_xscale", 1},
        {"layer_sprite_get_yscale", 1},
        {"layer_sprite_get_angle", 1},
        {"layer_sprite_get_blend", 1},
        {"layer_sprite_get_alpha", 1},
        {"layer_sprite_get_x", 1},
        {"layer_sprite_get_y", 1},
        {"instance_activate_layer", 1},
        {"instance_deactivate_layer", 1},
        {"layer_tilemap_get_id", 1},
    };
    testgame::ExpectRegisteredInOrder(order);
}

// A Destroy event run by layer_destroy_instances that destroys the very layer
// being emptied: the walk ends there, and the pools stay sound (two instances
// put on a new layer afterwards are two elements).
TEST_F(LayerGame, ADestroyEventThatDestroysTheLayerEndsTheWalk)
{
    const std::string start = Do(Call("layer_add_instance", {Str("Back"), Num(100001)})) +
                              Say(Call("layer_destroy_instances", {Str("Back")})) +
                              Say(Call("layer_exists", {Str("Back")})) +
                              Do(Call("layer_create", {Num(0), Str("L")})) +
                              Do(Call("layer_add_instance", {Str("L"), Num(100002)})) +
                              Do(Call("layer_add_instance", {Str("L"), Num(100003)})) +
                              Say(Call("layer_has_instance", {Str("L"), Num(100002)})) +
                              Say(Call("layer_has_instance", {Str("L"), Num(100003)})) +
                              Say(Call("test_len", {Call("layer_get_all_elements", {Str("L")})}));
    const std::string source =
        std::string(kAssets) +
        Code("child_destroy", Say(Str("destroyed")) + Do(Call("layer_destroy", {Str("Back")}))) +
        Code("start_code", start) +
        ".rooms 0\n.room Start code=start_code\n"
        "    .instance Child 0 0 100001\n    .instance Parent 0 0 100002\n"
        "    .instance Parent 0 0 100003\n"
        "    .layer Back background id=1 depth=100\n    .background sprite=0\n.endroom\n";
    EXPECT_EQ(Lines(source), (std::vector<std::string>{"destroyed", "-1", "0", "1", "1", "2"}));
}
