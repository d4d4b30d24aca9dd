// Layer elements in flex panel data ("layerElements") from a game: the errors of
// bad items, the defaults and the round trip of an export, the export of a UI
// layer's own elements (an instance's pre-create code filling its variables), and a box inserted into a UI
// layer making its room elements and instance (with its Create event) and being laid out at once.
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace gamesrc;

class UILayerStruct : public testgame::HostGame
{
};

// JSON text of a node whose layerElements are the items given.
std::string Node(const std::string& items, const std::string& style = "")
{
    std::string json = "{" + style + (style.empty() ? "" : ",") + "\\\"layerElements\\\":[" + items + "]}";
    return Call("flexpanel_create_node", {Str(json)});
}
std::string Q(const std::string& s)
{
    return "\\\"" + s + "\\\"";
}
// Member key of the first element of node n's export.
std::string First(const std::string& n, const std::string& key)
{
    return Call("variable_struct_get",
                {Call("array_get", {Call("variable_struct_get",
                                         {Call("flexpanel_node_get_struct", {n}), Str("layerElements")}),
                                    Num(0)}),
                 Str(key)});
}
std::string Print(const std::string& format, const std::vector<std::string>& values)
{
    std::vector<std::string> args{Str("o: " + format)};
    args.insert(args.end(), values.begin(), values.end());
    return Do(Call("show_debug_message", {Call("string", args)}));
}

TEST_F(UILayerStruct, ItemsAreCheckedExportedAndInsertedIntoALayer)
{
    const std::string sprite = "{" + Q("type") + ":" + Q("Sprite") + "," + Q("spriteIndex") + ":0";
    const std::string root = Call("layer_get_flexpanel_node", {Str("World")});
    const std::string source =
        ".spriteasset \"s4\" width=4 height=4 frames=1\n"
        ".code probe_create\n" +
        CatchEach({Node("{" + Q("type") + ":" + Q("Sprite") + "}"),
                   Node("{" + Q("type") + ":" + Q("Box") + "}"), Node(sprite + "," + Q("foo") + ":1}"),
                   Node(sprite + "," + Q("flexAnchor") + ":" + Q("middlecentre") + "}"), Node("3"),
                   Node("{" + Q("type") + ":" + Q("Instance") + "," + Q("instanceObjectIndex") + ":0," +
                        Q("instanceVariables") + ":5}")}) +
        // Defaults, and the values given coming back (the element id is the room
        // element's: -1 while the node is in no UI layer).
        Set("n", Node(sprite + "," + Q("elementOrder") + ":7," + Q("flexAnchor") + ":" + Q("MiddleCentre") +
                      "," + Q("spriteScaleX") + ":2," + Q("elementId") + ":7}")) +
        Print("{0},{1},{2},{3},{4},{5},{6}",
              {First(Get("n"), "spriteColour"), First(Get("n"), "spriteScaleX"),
               First(Get("n"), "spriteScaleY"), First(Get("n"), "flexAnchor"),
               First(Get("n"), "elementOrder"), First(Get("n"), "elementId"),
               First(Get("n"), "flexVisible")}) +
        Set("q", Node("{" + Q("type") + ":" + Q("Sequence") + "," + Q("sequenceIndex") + ":0}")) +
        Set("i", Node("{" + Q("type") + ":" + Q("Instance") + "," + Q("instanceObjectIndex") + ":0}")) +
        Print("{0},{1},{2}", {First(Get("q"), "sequenceColour"), First(Get("i"), "instanceColour"),
                              First(Get("i"), "instanceImageIndex")}) +
        // A UI layer's own element exports its room element's id.
        Print("{0}", {Call("real", {Call("is_real", {First(Call("flexpanel_node_get_child", {root, Num(0)}),
                                                           "elementId")})})}) +
        // Without a variables struct, what its pre-create code sets on an empty one.
        Print("{0}", {Call("variable_struct_get",
                           {First(Call("flexpanel_node_get_child", {root, Num(1)}), "instanceVariables"),
                            Str("hp")})}) +
        Print("{0}", {Call("array_length", {Call("layer_get_all_elements", {Str("World")})})}) +
        // Inserted below the first box: an instance at the new box's bottom right,
        // a new id whatever the data says, its Create event run.
        Set("b", Node("{" + Q("type") + ":" + Q("Instance") + "," + Q("instanceObjectIndex") + ":0," +
                          Q("flexAnchor") + ":" + Q("BottomRight") + "," + Q("instanceId") + ":12345}," +
                          sprite + "}",
                      Q("width") + ":30," + Q("height") + ":10")) +
        Do(Call("flexpanel_node_insert_child", {root, Get("b"), Num(1)})) +
        Print("{0},{1}", {Call("array_length", {Call("layer_get_all_elements", {Str("World")})}),
                          Call("instance_exists", {Num(12345)})}) +
        // Inserted where orders run from 10: the element's data order stays as given.
        Set("c", Node(sprite + "," + Q("elementOrder") + ":4}")) +
        Do(Call("flexpanel_node_insert_child",
                {Call("flexpanel_node_get_child", {root, Num(0)}), Get("c"), Num(0)})) +
        Print("{0}", {First(Get("c"), "elementOrder")}) +
        "    exit.i\n.end\n"
        ".code thing_create\n" +
        Print("created", {}) +
        "    exit.i\n.end\n"
        ".code thing_step\n" +
        Print("thing {0},{1}", {"    push.v self.x\n", "    push.v self.y\n"}) +
        "    exit.i\n.end\n"
        ".code walk\n    exit.i\n.end\n"
        ".code pre\n" +
        Num(5) +
        "    pop.v.v self.hp\n    exit.i\n.end\n"
        ".sequence Walk length=10\n.endsequence\n"
        ".object Thing sprite=0\n    .event create 0 thing_create\n    .event step 0 thing_step\n.endobject\n"
        ".object Probe\n    .event create 0 probe_create\n.endobject\n"
        ".rooms 0\n.room Only width=200 height=100\n"
        "    .instance Probe 0 0 100001\n"
        ".endroom\n"
        ".uilayer World kind=view\n"
        "    .uinode width=50 height=20\n"
        "        .uisprite sprite=0 name=a\n"
        "    .enduinode\n"
        "    .uinode width=10 height=10\n"
        "        .uiinstance object=0 precreate=pre\n"
        "    .enduinode\n"
        ".enduilayer\n";
    lines.clear();
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 2), 0);
    EXPECT_EQ(CaughtMessages(lines),
              (std::vector<std::string>{"Required key 'spriteIndex' missing in flexpanel struct",
                                        "Unknown layer element type 'Box' in flexpanel element data",
                                        "Unknown property 'foo' in flexpanel element data",
                                        "Invalid enum constant 'middlecentre' in flexpanel struct",
                                        "layerElements item 0 in flexpanel data must be a struct",
                                        "'instanceVariables' in flexpanel element data must be a struct"}));
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("o: ", 0) == 0) out.push_back(l.substr(3));
    EXPECT_EQ(
        out, (std::vector<std::string>{"-1,2,1,MiddleCentre,7,-1,1", "0,0,1", "1", "5", "2", "created", "4,0",
                                       "4", "thing 0,30", "thing 29,29", "thing 0,30", "thing 29,29"}));
}
} // namespace
