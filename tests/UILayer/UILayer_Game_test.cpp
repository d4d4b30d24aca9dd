// A UI layer reached from a game through the runner's own start-up: the root node
// by name, element positions after each frame's view and GUI layouts, layer_x
// moving the layer at the next layout, and a hidden layer shown again laid out
// at once.
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace gamesrc;

class UILayerGame : public testgame::HostGame
{
};

std::string SpriteX()
{
    return Do(Call(
        "show_debug_message",
        {Call("string", {Str("o: {0},{1}"),
                         Call("layer_sprite_get_x", {Call("layer_sprite_get_id", {Str("World"), Str("a")})}),
                         Call("layer_get_x", {Str("World")})})}));
}

TEST_F(UILayerGame, PositionsAndOffsetsAreReadFromTheGame)
{
    const std::string source =
        ".spriteasset \"s4\" width=4 height=4 frames=1\n"
        ".code probe_create\n" +
        Do(Call(
            "show_debug_message",
            {Call("string", {Str("o: {0}"), Call("flexpanel_node_get_name",
                                                 {Call("layer_get_flexpanel_node", {Str("World")})})})})) +
        SpriteX() + Do(Call("layer_x", {Str("World"), Num(10)})) + SpriteX() +
        Do(Call("layer_set_visible", {Str("World"), Num(0)})) +
        Do(Call("layer_set_visible", {Str("World"), Num(1)})) + SpriteX() +
        Do(Call("layer_x", {Str("World"), Num(20)})) + Do(Call("layer_x", {Str("Hud"), Num(3)})) +
        "    exit.i\n.end\n"
        ".code probe_step\n" +
        SpriteX() +
        Do(Call("show_debug_message",
                {Call("string",
                      {Str("o: hud {0}"), Call("layer_sprite_get_x",
                                               {Call("layer_sprite_get_id", {Str("Hud"), Str("h")})})})})) +
        "    exit.i\n.end\n"
        ".object Probe\n    .event create 0 probe_create\n    .event step 0 probe_step\n.endobject\n"
        ".rooms 0\n.room Only width=200 height=100\n"
        "    .instance Probe 0 0 100001\n"
        ".endroom\n"
        ".uilayer World kind=view\n"
        "    .uinode width=50 height=20 margintop=6\n"
        "        .uisprite sprite=0 anchor=4 name=a\n"
        "    .enduinode\n"
        ".enduilayer\n"
        ".uilayer Hud kind=gui\n"
        "    .uinode width=10 height=10\n"
        "        .uisprite sprite=0 anchor=4 name=h\n"
        "    .enduinode\n"
        ".enduilayer\n";
    lines.clear();
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 2), 0);
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("o: ", 0) == 0) out.push_back(l.substr(3));
    // The offset waits for a layout; showing the layer again lays it out; each
    // frame's draw lays out the view layer and the GUI layer.
    EXPECT_EQ(out, (std::vector<std::string>{"World", "25,0", "25,10", "35,10", "35,20", "hud 5", "45,20",
                                             "hud 8"}));
}
} // namespace

namespace
{
// A UI layer's root can be neither deleted nor put in another tree; a box deleted
// by the game takes its holder, its elements and their room elements with it,
// and the frames after lay the layer out without it.
TEST_F(UILayerGame, TheRootStaysWithItsLayerAndDeletedBoxesTakeTheirElements)
{
    const std::string root = Call("layer_get_flexpanel_node", {Str("World")});
    const std::string source =
        ".spriteasset \"s4\" width=4 height=4 frames=1\n"
        ".code probe_create\n" +
        CatchEach({Call("flexpanel_delete_node", {root}),
                   Call("flexpanel_node_insert_child",
                        {Call("flexpanel_create_node", {Str("{}")}), root, Num(0)})}) +
        Do(Call("flexpanel_delete_node", {Call("flexpanel_node_get_child", {root, Num(0)}), Num(1)})) +
        Do(Call("show_debug_message",
                {Call("string",
                      {Str("o: {0},{1}"), Call("flexpanel_node_get_num_children", {root}),
                       Call("layer_sprite_exists",
                            {Str("World"), Call("layer_sprite_get_id", {Str("World"), Str("a")})})})})) +
        "    exit.i\n.end\n"
        ".object Probe\n    .event create 0 probe_create\n.endobject\n"
        ".rooms 0\n.room Only width=200 height=100\n"
        "    .instance Probe 0 0 100001\n"
        ".endroom\n"
        ".uilayer World kind=view\n"
        "    .uinode width=50 height=20\n"
        "        .uinode width=10 height=10\n"
        "            .uisprite sprite=0 name=a\n"
        "        .enduinode\n"
        "    .enduinode\n"
        "    .uinode width=50 height=20\n"
        "        .uisprite sprite=0 name=b\n"
        "    .enduinode\n"
        ".enduilayer\n";
    lines.clear();
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 3), 0);
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("o: ", 0) == 0) out.push_back(l.substr(3));
    EXPECT_EQ(CaughtMessages(lines),
              (std::vector<std::string>{"The root node of a UI layer cannot be deleted",
                                        "cannot insert the root node of a UI layer as a child"}));
    EXPECT_EQ(out, (std::vector<std::string>{"1,0"}));
}
} // namespace

namespace
{
// The next room receives the UI layers carried over: the same elements, nothing
// made twice, still laid out.
TEST_F(UILayerGame, ASecondRoomReceivesTheCarriedLayers)
{
    const std::string source =
        ".spriteasset \"s4\" width=4 height=4 frames=1\n"
        ".code go\n" +
        Do(Call("room_goto_next")) +
        "    exit.i\n.end\n"
        ".code look\n" +
        Do(Call("show_debug_message",
                {Call("string",
                      {Str("o: {0},{1},{2}"), Call("layer_get_depth", {Str("World")}),
                       Call("layer_sprite_get_x", {Call("layer_sprite_get_id", {Str("World"), Str("a")})}),
                       Call("array_length", {Call("layer_get_all_elements", {Str("World")})})})})) +
        "    exit.i\n.end\n"
        ".object First\n    .event create 0 go\n.endobject\n"
        ".object Second\n    .event create 0 look\n    .event step 0 look\n.endobject\n"
        ".rooms 0 1\n.room One width=200 height=100\n    .instance First 0 0 100001\n.endroom\n"
        ".room Two width=300 height=100\n    .instance Second 0 0 100002\n.endroom\n"
        ".uilayer World kind=view\n"
        "    .uinode width=50 height=20\n"
        "        .uisprite sprite=0 anchor=4 name=a\n"
        "    .enduinode\n"
        ".enduilayer\n";
    lines.clear();
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 3), 0);
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("o: ", 0) == 0) out.push_back(l.substr(3));
    ASSERT_FALSE(out.empty());
    for (const std::string& o : out)
        EXPECT_EQ(o, "1,25,1");
}
} // namespace

namespace
{
// A view-space layer takes its area from the first visible view's camera, else
// the surface it draws to, else its port; the GUI maximise offsets shift view
// and GUI layers alike at their next layout.
TEST_F(UILayerGame, TheViewAreaIsTheCamerasAndMaximiseOffsetsShiftEveryLayer)
{
    auto at = [](const char* layer, const char* name)
    {
        const std::string id = Call("layer_sprite_get_id", {Str(layer), Str(name)});
        return Do(Call("show_debug_message", {Call("string", {Str(std::string("o: ") + name + " {0},{1}"),
                                                              Call("layer_sprite_get_x", {id}),
                                                              Call("layer_sprite_get_y", {id})})}));
    };
    const std::string relayout = Do(Call("layer_set_visible", {Str("World"), Num(0)})) +
                                 Do(Call("layer_set_visible", {Str("World"), Num(1)}));
    const std::string source =
        ".spriteasset \"s4\" width=4 height=4 frames=1\n"
        ".code probe_create\n" +
        at("World", "a") + Set("cam", Call("view_get_camera", {Num(0)})) +
        Do(Call("view_set_camera", {Num(0), Num(-1)})) + relayout + at("World", "a") +
        Set("s", Call("surface_create", {Num(40), Num(30)})) +
        Do(Call("view_set_surface_id", {Num(0), Get("s")})) + relayout + at("World", "a") +
        Do(Call("view_set_surface_id", {Num(0), Num(-1)})) +
        Do(Call("view_set_camera", {Num(0), Get("cam")})) +
        Do(Call("display_set_gui_maximise", {Num(1), Num(1), Num(5), Num(7)})) +
        Do(Call("layer_set_visible", {Str("World"), Num(0)})) +
        Do(Call("layer_set_visible", {Str("World"), Num(1)})) + at("World", "a") +
        "    exit.i\n.end\n"
        ".code probe_step\n" +
        at("World", "a") + at("Hud", "h") +
        "    exit.i\n.end\n"
        ".object Probe\n    .event create 0 probe_create\n    .event step 0 probe_step\n.endobject\n"
        ".rooms 0\n.room Only width=400 height=300 views=1\n"
        "    .view 1 0 0 100 50 0 0 200 100 32 32 -1 -1 -1\n"
        "    .instance Probe 0 0 100001\n"
        ".endroom\n"
        ".uilayer World kind=view\n"
        "    .uinode width=100% height=100%\n"
        "        .uisprite sprite=0 anchor=8 name=a\n"
        "    .enduinode\n"
        ".enduilayer\n"
        ".uilayer Hud kind=gui\n"
        "    .uisprite sprite=0 name=h\n"
        ".enduilayer\n";
    lines.clear();
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 2), 0);
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("o: ", 0) == 0) out.push_back(l.substr(3));
    // Camera, then port (no camera), then the surface the view draws to. The GUI
    // visible rectangle itself starts at (-5, -7) under those offsets: the
    // GUI layer's element lands on the GUI origin, drawn at (5, 7) in the window.
    EXPECT_EQ(out, (std::vector<std::string>{"a 99,49", "a 199,99", "a 39,29", "a 104,56", "a 104,56",
                                             "h 0,0", "a 104,56", "h 0,0"}));
}
} // namespace

namespace
{
// A UI leaf with a script measure function: offered at most the layer's width,
// the function's 10 x 5 bounds the sprite's 32 x 16 natural size.
TEST_F(UILayerGame, AScriptMeasureFunctionBoundsALeafsElements)
{
    const std::string leaf =
        Call("flexpanel_node_get_child", {Call("layer_get_flexpanel_node", {Str("World")}), Num(0)});
    const std::string at = Do(Call(
        "show_debug_message",
        {Call("string", {Str("o: {0}"), Call("layer_sprite_get_x",
                                             {Call("layer_sprite_get_id", {Str("World"), Str("a")})})})}));
    const std::string source =
        ".spriteasset \"wide\" width=32 height=16 frames=1\n"
        ".code measure args=4\n" +
        Num(5) + Str("height") + Num(10) + Str("width") +
        "    call.i @@NewObject@@ 4\n    ret.v\n.end\n"
        ".code probe_create\n" +
        at + Do(Call("flexpanel_node_set_measure_function", {leaf, "    push.i @measure\n    conv.i.v\n"})) +
        Do(Call("layer_set_visible", {Str("World"), Num(0)})) +
        Do(Call("layer_set_visible", {Str("World"), Num(1)})) + at +
        "    exit.i\n.end\n"
        ".object Probe\n    .event create 0 probe_create\n.endobject\n"
        ".rooms 0\n.room Only width=200 height=100\n    .instance Probe 0 0 100001\n.endroom\n"
        ".uilayer World kind=view alignitems=1\n"
        "    .uinode\n"
        "        .uisprite sprite=0 anchor=2 name=a\n"
        "    .enduinode\n"
        ".enduilayer\n";
    lines.clear();
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 1), 0);
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("o: ", 0) == 0) out.push_back(l.substr(3));
    EXPECT_EQ(out, (std::vector<std::string>{"31", "9"}));
}
} // namespace

namespace
{
// A UI layer instance placed with the id 2^31 - 1 takes the id counter to its top;
// the instances made after it take free ids from the bottom of the range again
// instead of overflowing the counter.
TEST_F(UILayerGame, AnInstanceIdAtTheTopOfTheRangeLeavesTheNextIdsDefined)
{
    const std::string make = Call("instance_create_depth", {Num(0), Num(0), Num(0), Num(1)});
    const std::string source =
        ".code probe_step\n" + Do(Call("show_debug_message", {Str("o: {0} {1}"), make, make})) +
        Do(Call("show_debug_message",
                {Str("o: {0}"), Call("instance_exists", {Num(2147483647.0)})})) +
        "    exit.i\n.end\n"
        ".object Probe\n    .event step 0 probe_step\n.endobject\n"
        ".object Marker\n.endobject\n"
        ".rooms 0\n.room Only width=200 height=100\n"
        "    .instance Probe 0 0 100001\n"
        ".endroom\n"
        ".uilayer Hud kind=gui\n"
        "    .uinode width=10 height=10\n"
        "        .uiinstance object=1 id=2147483647\n"
        "    .enduinode\n"
        ".enduilayer\n";
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 1), 0);
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("o: ", 0) == 0) out.push_back(l.substr(3));
    // The arguments are made last first.
    EXPECT_EQ(out, (std::vector<std::string>{"ref instance 100002 ref instance 100000", "1"}));
}
} // namespace
