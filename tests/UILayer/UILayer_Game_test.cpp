// A UI layer reached from a game through the runner's own start-up: the root node
// by name, an element's position after the frame's layout, layer_x moving the
// layer at the next layout, and a hidden layer shown again laid out at once.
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
    return Do(Call("show_debug_message",
                   {Call("string", {Str("o: {0},{1}"),
                                    Call("layer_sprite_get_x", {Call("layer_sprite_get_id", {Str("World"), Str("a")})}),
                                    Call("layer_get_x", {Str("World")})})}));
}

TEST_F(UILayerGame, PositionsAndOffsetsAreReadFromTheGame)
{
    const std::string source =
        ".spriteasset \"s4\" width=4 height=4 frames=1\n"
        ".code probe_create\n" +
        Do(Call("show_debug_message",
                {Call("string", {Str("o: {0}"), Call("flexpanel_node_get_name",
                                                     {Call("layer_get_flexpanel_node", {Str("World")})})})})) +
        SpriteX() + Do(Call("layer_x", {Str("World"), Num(10)})) + SpriteX() +
        Do(Call("layer_set_visible", {Str("World"), Num(0)})) + Do(Call("layer_set_visible", {Str("World"), Num(1)})) +
        SpriteX() + "    exit.i\n.end\n" +
        ".object Probe\n    .event create 0 probe_create\n.endobject\n"
        ".rooms 0\n.room Only width=200 height=100\n"
        "    .instance Probe 0 0 100001\n"
        ".endroom\n"
        ".uilayer World kind=view\n"
        "    .uinode width=50 height=20 margintop=6\n"
        "        .uisprite sprite=0 anchor=4 name=a\n"
        "    .enduinode\n"
        ".enduilayer\n";
    lines.clear();
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 2), 0);
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("o: ", 0) == 0) out.push_back(l.substr(3));
    // The offset waits for a layout; showing the layer again lays it out.
    EXPECT_EQ(out, (std::vector<std::string>{"World", "25,0", "25,10", "35,10"}));
}
} // namespace
