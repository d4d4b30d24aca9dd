// Flex panels from games run through the runner's own start-up: trees built from
// JSON text and by insertion, ids and stale handles, the style setters and
// getters with their units, edges and range checks, layouts and the rounding
// scale, script measure functions (also one that tries to change the tree while
// it is laid out), and the data import and export with their errors.
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/RegistryOrder.h"
#include "harness/TestGame.h"

#include <json-c/json.h>
#include <yoga/Yoga.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace gamesrc;
using Lines = std::vector<std::string>;

// JSON text with object keys sorted and every number in one form, so texts
// compare whatever the member order of the struct they came from.
void Canon(json_object* o, std::string* out)
{
    // A null pointer is valid here: json-c reports it as json_type_null, so it falls to the
    // default branch, which writes it as null. Strings and booleans take that branch too and keep
    // json-c's own plain form.
    switch (json_object_get_type(o))
    {
    case json_type_object:
    {
        // json-c hands members out in insertion order, so the keys are gathered first and the
        // values looked up again by sorted key. With that, {"b":1,"a":2} and {"a":2,"b":1} both
        // come out as {"a":2,"b":1}.
        std::vector<std::string> keys;
        json_object_object_foreach(o, k, v)
        {
            (void)v;
            // The foreach macro declares both k and v. The value is not needed yet because it is
            // fetched by key after the sort, and the cast above keeps the compiler from warning
            // about it.
            keys.push_back(k);
        }
        std::sort(keys.begin(), keys.end());
        *out += "{";
        // From the second member on, the separator is written together with the key's opening
        // quote. Key text is copied without escaping, which is enough as long as both sides of a
        // comparison pass through this function.
        for (size_t i = 0; i < keys.size(); ++i)
        {
            *out += (i ? ",\"" : "\"") + keys[i] + "\":";
            Canon(json_object_object_get(o, keys[i].c_str()), out);
        }
        *out += "}";
        break;
    }
    case json_type_array:
        *out += "[";
        // Elements keep their order, unlike object members: in a "nodes" array the order is the
        // order of the children, so a swapped pair has to show up as a difference.
        for (size_t i = 0; i < json_object_array_length(o); ++i)
        {
            if (i) *out += ",";
            Canon(json_object_array_get_idx(o, i), out);
        }
        *out += "]";
        break;
    case json_type_int:
    // Integers and doubles share one branch because an expectation may say 5 where the runner
    // prints 5.0. Both become "5" here.
    case json_type_double:
    {
        // The longest "%.9g" output is a sign, nine digits, a point and an exponent such as e-308,
        // well inside 32 bytes. Nine significant digits also tell any two different floats apart.
        char text[32];
        snprintf(text, sizeof text, "%.9g", json_object_get_double(o));
        *out += text;
        break;
    }
    default: *out += json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN); break;
    }
}
// Turns a whole text into its canonical form. Text that does not parse is returned with a prefix
// instead of failing at once, so the comparison that follows fails and shows the offending text.
// The bare text null takes the same path, since json-c gives a null pointer for it.
std::string Canon(const std::string& text)
{
    json_object* o = json_tokener_parse(text.c_str());
    if (!o) return "unparsed: " + text;
    std::string out;
    Canon(o, &out);
    // The parsed tree is owned here, and this one release frees its children too. The recursive
    // calls only borrow pointers into it.
    json_object_put(o);
    return out;
}

// Returns assembly text that prints a value; nothing runs until Printed puts the text into a game.
// The value argument is itself code that pushes one value. The "o: " mark is what Printed looks
// for, so output that lacks it does not reach the result.
std::string Show(const std::string& value)
{
    return Do(Call("show_debug_message", {Str("o: {0}"), value}));
}
// The conversion happens inside the running game, so tests see the runner's own number and NaN
// forms, such as 8.0 or "@@nan$$".
std::string Json(const std::string& value)
{
    return Call("json_stringify", {value});
}
std::string Undef()
{
    return "    pushbuiltin.v undefined\n";
}
// The text lands inside a quoted string of the assembly source, so each quote in it must already
// carry a backslash. That is why the JSON given to it is written with \" even inside raw strings.
std::string Node(const std::string& json)
{
    return Call("flexpanel_create_node", {Str(json)});
}

// Each game runs its code in the create event of the one instance of its first
// room, through the runner's own start-up, for one frame.
class FlexPanelGame : public testgame::HostGame
{
  protected:
    // What the code showed ("o: " taken off), the errors CatchEach caught ("t: "
    // kept), and the flex panel console lines.
    Lines Printed(const std::string& body, const std::string& extra = "", const std::string& events = "",
                  int frames = 1)
    {
        // The extra code entries come before panel_create and the extra events go inside the Panel
        // object. An event text therefore has to name a code entry that is supplied through extra.
        // The body needs no exit of its own, as one is added after it.
        const std::string source = extra + ".code panel_create\n" + body + "    exit.i\n.end\n" +
                                   ".object Panel\n    .event create 0 panel_create\n" + events +
                                   ".endobject\n"
                                   ".rooms 0\n.room Start\n    .instance Panel 0 0 100001\n.endroom\n";
        // A test may call Printed several times, and each call is a separate run. Without the
        // clear, lines of the previous run would be counted again. Node ids also start over at 0
        // with each run, which the expected ids in the tests depend on.
        lines.clear();
        // A non-zero exit code marks the test as failed but does not stop it, so the filtered
        // lines are still returned and their comparison can show how far the game came.
        EXPECT_EQ(Run("-game \"" + Write(source) + "\"", frames), 0);
        Lines out;
        // Order is kept across the kinds of line, so a test can check that a console line came
        // before the error raised after it. A line with none of the four prefixes is dropped.
        for (const std::string& l : lines)
        {
            if (l.rfind("o: ", 0) == 0)
                out.push_back(l.substr(3));
            else if (l.rfind("t: ", 0) == 0 || l.rfind("flexpanel_node_insert_child ::", 0) == 0 ||
                     l.rfind("unknown flexpanel", 0) == 0)
                out.push_back(l);
        }
        return out;
    }
    // The messages CatchEach's catches printed, and nothing else.
    Lines Caught(const std::vector<std::string>& calls, const std::string& before = "")
    {
        // A call that raises nothing adds no entry, so positions in the result follow the calls
        // that failed, not the list passed in. Tests check the size first for that reason: seven
        // calls with one success give six messages.
        return Messages(Printed(before + CatchEach(calls)));
    }
    // The message member of each caught error's line, whatever the member order.
    static Lines Messages(const Lines& printed)
    {
        Lines out;
        const std::string key = "message : \"";
        for (const std::string& l : printed)
        {
            // Lines that are not caught errors get npos as well, so they are skipped by the same
            // test as an error line without a message member.
            size_t at = l.rfind("t: ", 0) == 0 ? l.find(key) : std::string::npos;
            if (at == std::string::npos) continue;
            at += key.size();
            // The message ends at the next quote, so a message that itself contained a double
            // quote would be cut there. If no closing quote follows, the length becomes huge and
            // substr takes the rest of the line.
            out.push_back(l.substr(at, l.find('"', at) - at));
        }
        return out;
    }
};

// Layout positions as json_stringify prints them: left, top, width, height.
std::string Box(const std::string& node, bool relative = true)
{
    // With relative left at true the flag is not passed at all, which exercises the one-argument
    // form. Otherwise a boolean false is pushed as the second argument, asking for the position
    // summed over the ancestors.
    std::string pos =
        relative ? Call("flexpanel_node_layout_get_position", {node})
                 : Call("flexpanel_node_layout_get_position", {node, "    push.e 0\n    conv.b.v\n"});
    // The struct is stored in the game variable p so the four members come from a single query. A
    // test that uses Box must not keep a value of its own in p across the call.
    return Set("p", pos) +
           Show(Call("string",
                     {Str("{0},{1},{2},{3}"), Get("p") + "    push.v stacktop.left\n",
                      Get("p") + "    push.v stacktop.top\n", Get("p") + "    push.v stacktop.width\n",
                      Get("p") + "    push.v stacktop.height\n"}));
}

// The family's order and counts: nodes, style setters, style getters, layout and
// measure functions, data.
const std::vector<std::pair<const char*, int32_t>> kFlexPanel = {
    {"flexpanel_create_node", -1},
    {"flexpanel_delete_node", -1},
    {"flexpanel_node_insert_child", 3},
    {"flexpanel_node_remove_child", 2},
    {"flexpanel_node_remove_all_children", 1},
    {"flexpanel_node_get_num_children", 1},
    {"flexpanel_node_get_child", 2},
    {"flexpanel_node_get_child_hash", 2},
    {"flexpanel_node_get_parent", 1},
    {"flexpanel_node_get_name", 1},
    {"flexpanel_node_set_name", 2},
    {"flexpanel_node_get_data", 1},
    {"flexpanel_node_set_data", 2},
    {"flexpanel_node_style_set_align_content", 2},
    {"flexpanel_node_style_set_align_items", 2},
    {"flexpanel_node_style_set_align_self", 2},
    {"flexpanel_node_style_set_flex_direction", 2},
    {"flexpanel_node_style_set_flex_wrap", 2},
    {"flexpanel_node_style_set_justify_content", 2},
    {"flexpanel_node_style_set_direction", 2},
    {"flexpanel_node_style_set_position_type", 2},
    {"flexpanel_node_style_set_display", 2},
    {"flexpanel_node_style_set_aspect_ratio", 2},
    {"flexpanel_node_style_set_flex", 2},
    {"flexpanel_node_style_set_flex_grow", 2},
    {"flexpanel_node_style_set_flex_shrink", 2},
    {"flexpanel_node_style_set_gap", 3},
    {"flexpanel_node_style_set_border", 3},
    {"flexpanel_node_style_set_width", 3},
    {"flexpanel_node_style_set_height", 3},
    {"flexpanel_node_style_set_min_width", 3},
    {"flexpanel_node_style_set_max_width", 3},
    {"flexpanel_node_style_set_min_height", 3},
    {"flexpanel_node_style_set_max_height", 3},
    {"flexpanel_node_style_set_flex_basis", 3},
    {"flexpanel_node_style_set_position", 4},
    {"flexpanel_node_style_set_margin", 3},
    {"flexpanel_node_style_set_padding", 3},
    {"flexpanel_node_style_get_align_content", 1},
    {"flexpanel_node_style_get_align_items", 1},
    {"flexpanel_node_style_get_align_self", 1},
    {"flexpanel_node_style_get_display", 1},
    {"flexpanel_node_style_get_flex_direction", 1},
    {"flexpanel_node_style_get_flex_wrap", 1},
    {"flexpanel_node_style_get_justify_content", 1},
    {"flexpanel_node_style_get_direction", 1},
    {"flexpanel_node_style_get_position_type", 1},
    {"flexpanel_node_style_get_aspect_ratio", 1},
    {"flexpanel_node_style_get_flex", 1},
    {"flexpanel_node_style_get_flex_grow", 1},
    {"flexpanel_node_style_get_flex_shrink", 1},
    {"flexpanel_node_style_get_gap", 2},
    {"flexpanel_node_style_get_border", 2},
    {"flexpanel_node_style_get_margin", 2},
    {"flexpanel_node_style_get_padding", 2},
    {"flexpanel_node_style_get_position", 2},
    {"flexpanel_node_style_get_flex_basis", 1},
    {"flexpanel_node_style_get_min_width", 1},
    {"flexpanel_node_style_get_max_width", 1},
    {"flexpanel_node_style_get_min_height", 1},
    {"flexpanel_node_style_get_max_height", 1},
    {"flexpanel_node_style_get_width", 1},
    {"flexpanel_node_style_get_height", 1},
    {"flexpanel_calculate_layout", 4},
    {"flexpanel_node_layout_get_position", -1},
    {"flexpanel_set_rounding_scale", 1},
    {"flexpanel_get_rounding_scale", 0},
    {"flexpanel_node_set_measure_function", 2},
    {"flexpanel_node_get_measure_function", 1},
    {"flexpanel_node_get_struct", 1}};

TEST(FlexPanelEnums, TheFamilyKeepsItsOrderAndCounts)
{
    // The smallest game that starts, one empty room, is enough here because only the function
    // table is examined and no script runs.
    testgame::Game g(".rooms 0\n.room Only\n.endroom\n");
    ASSERT_TRUE(g.ok()) << g.error();
    // Pins the length of the table itself, so a row lost from it is noticed: 13 node functions, 25
    // setters, 25 getters and 7 for layout, measuring and export. A count of -1 is used for
    // functions called with varying numbers of arguments, such as flexpanel_create_node with none
    // or one.
    ASSERT_EQ(kFlexPanel.size(), 70u);
    testgame::ExpectRegisteredInOrder(kFlexPanel);
}

// Scripts and the tests below use bare numbers, so a Yoga release that renumbered an enum would
// silently change what a game's styles mean. These checks make that a visible failure.
TEST(FlexPanelEnums, AreYogasOwn)
{
    // The numbers scripts pass go to the engine as they are.
    EXPECT_EQ((int)YGAlignSpaceEvenly, 8);
    EXPECT_EQ((int)YGAlignBaseline, 5);
    EXPECT_EQ((int)YGPositionTypeStatic, 0);
    // Edge 8 is used below to set and read margin, border and padding on all sides. As the highest
    // edge it is also the upper limit of the range check, so 9 is refused.
    EXPECT_EQ((int)YGEdgeAll, 8);
    // The highest gutter, covering rows and columns. A gap written for it can be read back with
    // index 2, and index 3 is refused.
    EXPECT_EQ((int)YGGutterAll, 2);
    // Measure functions receive these mode numbers as arguments. In the same enum 0 is undefined
    // and 1 is exactly, the pair the measure test expects to see printed.
    EXPECT_EQ((int)YGMeasureModeAtMost, 2);
    EXPECT_EQ((int)YGFlexDirectionRow, 2);
    EXPECT_EQ((int)YGJustifySpaceEvenly, 5);
    EXPECT_EQ((int)YGDirectionRTL, 2);
    // Getters report this number as the unit of an automatic size, with NaN as the value.
    EXPECT_EQ((int)YGUnitAuto, 3);
}

TEST_F(FlexPanelGame, TreesFromJsonAndTheirQueries)
{
    // Two nodes are called "a" on purpose, one directly under the root and one under "b". A search
    // by name must find the outer one, and its parent's child count tells them apart: the root has
    // 2 children, "b" has 1.
    const std::string tree =
        R"({\"name\":\"root\",\"nodes\":[{\"name\":\"a\"},{\"name\":\"b\",\"nodes\":[{\"name\":\"a\"}]}]})";
    const Lines out = Printed(
        Set("r", Node(tree)) + Show(Call("flexpanel_node_get_num_children", {Get("r")})) +
        // by index, by name over the subtree (the first in pre-order), the node itself
        Show(Call("flexpanel_node_get_name", {Call("flexpanel_node_get_child", {Get("r"), Num(1)})})) +
        Show(Call("flexpanel_node_get_child", {Get("r"), Num(2)})) +
        Show(Call(
            "flexpanel_node_get_num_children",
            {Call("flexpanel_node_get_parent", {Call("flexpanel_node_get_child", {Get("r"), Str("a")})})})) +
        Show(Call("flexpanel_node_get_name", {Call("flexpanel_node_get_child", {Get("r"), Str("root")})})) +
        // hash 0: the first node never named
        Set("u", Call("flexpanel_create_node", {})) +
        Do(Call("flexpanel_node_insert_child", {Get("r"), Get("u"), Num(0)})) +
        Show(Call("flexpanel_node_get_parent", {Get("r")})) +
        Show(Call("flexpanel_node_get_name", {Call("flexpanel_node_get_child_hash", {Get("r"), Num(0)})})) +
        Show(Call("flexpanel_node_get_num_children",
                  {Call("flexpanel_node_get_child_hash", {Get("r"), Num(0)})})) +
        Show(Call("flexpanel_node_get_name", {Call("flexpanel_node_get_child_hash", {Get("r"), Str("b")})})) +
        // data: made once, then the same struct; a number leaves it as it is
        Do(Call("flexpanel_node_set_data", {Get("u"), Num(5)})) +
        Set("d", Call("flexpanel_node_get_data", {Get("u")})) + Show(Json(Get("d"))) +
        Show(Call("is_struct", {Call("flexpanel_node_get_data", {Get("u")})})) +
        Do(Call("flexpanel_node_set_data", {Get("u"), Call("@@NewObject@@", {Str("k"), Num(3)})})) +
        Show(Json(Call("flexpanel_node_get_data", {Get("u")}))));
    // Child index 2 of two children gives undefined rather than an error. After the unnamed node
    // goes in at index 0 the root still has no parent, and hash 0 finds that node: its name is
    // undefined and it has 0 children. Setting its data to 5 had no effect, so the data reads as
    // {} until a struct replaces it.
    EXPECT_EQ(out, (Lines{"2", "b", "undefined", "2", "root", "undefined", "undefined", "0", "b", "{}", "1",
                          R"({"k":3.0})"}));
}

TEST_F(FlexPanelGame, IdsStaleHandlesAndDeletion)
{
    // A deleted node's id goes to the next node made; a handle to a deleted node
    // fails every builtin while its slot is free.
    const Lines out =
        Printed(Set("a", Call("flexpanel_create_node", {})) + Set("b", Call("flexpanel_create_node", {})) +
                Do(Call("flexpanel_delete_node", {Get("a")})) + Show(Call("flexpanel_create_node", {})) +
                Show(Call("flexpanel_create_node", {})));
    // The nodes a and b took ids 0 and 1. Deleting a frees 0, which the next node gets. The one
    // after that finds no free slot and extends the table to 2.
    EXPECT_EQ(out, (Lines{"ref flexpanel 0", "ref flexpanel 2"}));

    const std::string setup =
        Set("a", Call("flexpanel_create_node", {})) + Do(Call("flexpanel_delete_node", {Get("a")}));
    const Lines msgs = Caught({Call("flexpanel_node_get_num_children", {Get("a")}),
                               Call("flexpanel_delete_node", {Get("a")}),
                               Call("flexpanel_node_get_num_children", {Num(-1)})},
                              setup);
    // The messages are indexed right below, so a wrong count has to stop the test here. "max is 1"
    // in the first one shows that the table keeps its single slot after the delete, so id 0 is
    // refused because the slot is free and not because it is out of range.
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_NE(msgs[0].find("argument 1 invalid reference to (flexpanel) - requested 0 max is 1"),
              std::string::npos)
        << msgs[0];
    // Deleting twice has a message of its own, different from the one other builtins give for the
    // same stale handle.
    EXPECT_NE(msgs[1].find("Flexpanel node has already been deleted"), std::string::npos) << msgs[1];
    EXPECT_NE(msgs[2].find("invalid reference to (flexpanel) - requested -1"), std::string::npos) << msgs[2];

    // Without the recursive flag the children live on, parentless; with it the subtree goes.
    const std::string two = R"({\"nodes\":[{\"name\":\"c\",\"nodes\":[{}]}]})";
    // The first tree takes ids 0 to 2 for the root, "c" and the node inside it. A plain delete
    // frees only 0, so "c" keeps its child but reports no parent. The second tree is then deleted
    // with the flag set to true, and the handle to its "c" must fail.
    const Lines kept = Printed(
        Set("r", Node(two)) + Set("c", Call("flexpanel_node_get_child", {Get("r"), Num(0)})) +
        Do(Call("flexpanel_delete_node", {Get("r")})) + Show(Call("flexpanel_node_get_parent", {Get("c")})) +
        Show(Call("flexpanel_node_get_num_children", {Get("c")})) + Set("r2", Node(two)) +
        Set("c2", Call("flexpanel_node_get_child", {Get("r2"), Num(0)})) +
        Do(Call("flexpanel_delete_node", {Get("r2"), "    push.e 1\n    conv.b.v\n"})) +
        CatchEach({Call("flexpanel_node_get_num_children", {Get("c2")})}));
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0], "undefined");
    EXPECT_EQ(kept[1], "1");
    // The second tree took the root's free slot 0, then 3 and 4.
    EXPECT_NE(kept[2].find("invalid reference to (flexpanel) - requested 3"), std::string::npos) << kept[2];

    // A game that builds a 41-node tree and deletes it every step keeps reusing
    // the same ids: the table stays at the nodes alive at once.
    const std::string tree = R"({\"nodes\":[{\"nodes\":[{},{},{},{}]},{\"nodes\":[{},{},{},{}]},)"
                             R"({\"nodes\":[{},{},{},{}]},{\"nodes\":[{},{},{},{}]},{\"nodes\":[{},{},{},{}]},)"
                             R"({\"nodes\":[{},{},{},{}]},{\"nodes\":[{},{},{},{}]},{\"nodes\":[{},{},{},{}]}]})";
    // The tree has 1 root and 8 groups of 1 + 4 nodes, 41 in all. The handle is printed before the
    // delete, and the delete passes true so that the whole subtree gives its ids back.
    const std::string step = ".code panel_step\n" + Set("t", Node(tree)) + Show(Get("t")) +
                             Do(Call("flexpanel_delete_node", {Get("t"), "    push.e 1\n    conv.b.v\n"})) +
                             "    exit.i\n.end\n";
    // One node made in the create event stays alive and holds id 0, so the tree's root gets 1. The
    // step event runs once in each of the 100 frames.
    const Lines reused =
        Printed(Set("kept", Call("flexpanel_create_node", {})), step, "    .event step 0 panel_step\n", 100);
    ASSERT_EQ(reused.size(), 100u);
    // If ids were not reused, the root's id would climb by 41 a step: 1, 42, 83 and so on. Seeing
    // 1 a hundred times also shows that the freed ids are handed out in an order that gives the
    // root the same one again.
    EXPECT_EQ(std::count(reused.begin(), reused.end(), "ref flexpanel 1"), 100);
}

TEST_F(FlexPanelGame, InsertionRefusesWhatWouldBreakTheTree)
{
    // Here p has two children, the second being k, and k holds g. The nodes x and y stand alone.
    // The text is reused for the later run, which builds the same tree afresh.
    const std::string setup = Set("p", Node(R"({\"nodes\":[{},{\"nodes\":[{}]}]})")) +
                              Set("k", Call("flexpanel_node_get_child", {Get("p"), Num(1)})) +
                              Set("g", Call("flexpanel_node_get_child", {Get("k"), Num(0)})) +
                              Set("x", Call("flexpanel_create_node", {})) +
                              Set("y", Call("flexpanel_create_node", {}));
    const Lines msgs = Caught({Call("flexpanel_node_insert_child", {Get("p"), Get("x"), Num(3)}),
                               Call("flexpanel_node_insert_child", {Get("p"), Get("k"), Num(0)}),
                               Call("flexpanel_node_insert_child", {Get("g"), Get("p"), Num(0)}),
                               Call("flexpanel_node_insert_child", {Get("x"), Get("x"), Num(0)}),
                               Call("flexpanel_node_insert_child", {Get("p"), Get("x"), Num(-1)}),
                               Call("flexpanel_node_remove_child", {Get("p"), Get("g")}),
                               Call("flexpanel_node_insert_child", {Get("y"), Get("p"), Num(0)})},
                              setup);
    // Seven calls but six messages: the last one, putting p under the lone node y, is legal
    // because p has no parent. It shows that the refused calls before it left p usable.
    ASSERT_EQ(msgs.size(), 6u);
    EXPECT_EQ(msgs[0], "cannot insert child at index 3, only 2 children in this node");
    EXPECT_EQ(msgs[1], "cannot insert child that is already added to another flexpanel node");
    // Putting p under its own grandchild g would close a loop, and the walks down the tree would
    // not end. Inserting x into itself is the shortest case of the same loop and gets the same
    // message.
    EXPECT_EQ(msgs[2], "cannot insert a flexpanel node into itself or into one of its own children");
    EXPECT_EQ(msgs[3], "cannot insert a flexpanel node into itself or into one of its own children");
    EXPECT_EQ(msgs[4], "cannot insert child at index -1, only 2 children in this node");
    // g is below p, but its parent is k. Removal looks at direct children only and does not search
    // the subtree.
    EXPECT_EQ(msgs[5], "flexpanel_node_remove_child() called with child which is not a direct child of root");

    // Chains of 60 levels: four fit under one another, a fifth would nest
    // deeper than the layout and the walks may go.
    std::string chain = R"({\"name\":\"leaf\"})";
    // The leaf plus 59 wrappings gives 60 levels. Data nested past 128 levels is refused on
    // import, so the deeper tree has to be put together by insertion.
    for (int i = 0; i < 59; ++i)
        chain = R"({\"nodes\":[)" + chain + "]}";
    std::string chains;
    std::vector<std::string> inserts;
    for (int i = 0; i < 5; ++i)
        chains += Set("c" + std::to_string(i), Node(chain));
    // Each call hangs the next chain under the leaf of the one before, so c0 grows to 120, 180 and
    // then 240 levels. The fourth insert would make 300, over the limit of 256. The check
    // therefore has to count the levels above the insertion point as well as those of the inserted
    // tree, which are only 60.
    for (int i = 0; i < 4; ++i)
        inserts.push_back(Call("flexpanel_node_insert_child",
                               {Call("flexpanel_node_get_child", {Get("c" + std::to_string(i)), Str("leaf")}),
                                Get("c" + std::to_string(i + 1)), Num(0)}));
    const Lines chained =
        Printed(chains + CatchEach(inserts) +
                Do(Call("flexpanel_calculate_layout", {Get("c0"), Undef(), Undef(), Num(1)})) +
                Do(Call("flexpanel_node_get_struct", {Get("c0")})) + Show(Str("laid out")));
    // Exactly one message means the first three inserts went through. The layout and the export
    // then ran over 240 levels.
    EXPECT_EQ(Messages(chained), Lines{"cannot insert child: flexpanel trees nest at most 256 levels"});
    // Printed after the layout and the export, so it proves that both came back on the deep tree.
    EXPECT_EQ(chained.back(), "laid out");

    // Index = count appends; remove and remove-all leave the children alive.
    const Lines out = Printed(
        setup + Do(Call("flexpanel_node_set_name", {Get("x"), Str("x")})) +
        Do(Call("flexpanel_node_insert_child", {Get("p"), Get("x"), Num(2)})) +
        Show(Call("flexpanel_node_get_name", {Call("flexpanel_node_get_child", {Get("p"), Num(2)})})) +
        Do(Call("flexpanel_node_remove_child", {Get("p"), Get("x")})) +
        Show(Call("flexpanel_node_get_num_children", {Get("p")})) +
        Do(Call("flexpanel_node_remove_all_children", {Get("p")})) +
        Show(Call("flexpanel_node_get_parent", {Get("k")})) +
        Show(Call("flexpanel_node_get_num_children", {Get("k")})));
    // Index 2 equals the child count and appends, while 3 was refused above. After the removals k
    // has no parent but still holds its one child.
    EXPECT_EQ(out, (Lines{"x", "2", "undefined", "1"}));
}

TEST_F(FlexPanelGame, StyleSettersAndGetters)
{
    // Pairs the code that sets a style with the code that reads it back and the exact line
    // expected. One case may hold two setter calls when the second must clear the first or leave
    // it alone.
    struct Case
    {
        std::string set;
        std::string get;
        const char* printed;
    };
    // Returns the bare call with its result still on the stack, the form CatchEach is given, while
    // S wraps the same call so it can stand as a statement. The arguments are taken by value
    // because the node is inserted in front of them.
    auto V = [](const std::string& name, std::vector<std::string> args)
    {
        args.insert(args.begin(), Get("n"));
        return Call("flexpanel_node_style_set_" + name, args);
    };
    auto S = [&](const std::string& name, std::vector<std::string> args) { return Do(V(name, args)); };
    auto G = [](const std::string& name, std::vector<std::string> args = {})
    {
        args.insert(args.begin(), Get("n"));
        return Json(Call("flexpanel_node_style_get_" + name, args));
    };
    // All cases run on one node in this order, so each must set what it reads. Unit 0 makes width
    // automatic, but on flex_basis it leaves the earlier 30 in place. An unknown unit such as 7
    // leaves max_height at its 5 percent. An undefined value clears min_width or a position edge
    // to unit 0. A margin given without a unit is taken as points, unit 1.
    const std::vector<Case> cases = {
        {S("align_items", {Num(8)}), G("align_items"), "8.0"},
        {S("align_self", {Num(5)}), G("align_self"), "5.0"},
        {S("flex_direction", {Num(2)}), G("flex_direction"), "2.0"},
        {S("flex_grow", {Num(2.5)}), G("flex_grow"), "2.5"},
        {S("flex_wrap", {Num(2)}), G("flex_wrap"), "2.0"},
        {S("justify_content", {Num(5)}), G("justify_content"), "5.0"},
        {S("direction", {Num(2)}), G("direction"), "2.0"},
        {S("position_type", {Num(0)}), G("position_type"), "0.0"},
        {S("display", {Num(1)}), G("display"), "1.0"},
        {S("aspect_ratio", {Num(1.5)}), G("aspect_ratio"), "1.5"},
        {S("flex", {Num(3)}), G("flex"), "3.0"},
        {S("flex_shrink", {Num(0.5)}), G("flex_shrink"), "0.5"},
        {S("max_width", {Num(40), Num(2)}), G("max_width"), R"({"value":40.0,"unit":2.0})"},
        {S("min_height", {Num(7), Num(1)}), G("min_height"), R"({"value":7.0,"unit":1.0})"},
        {S("gap", {Num(1), Num(7)}), G("gap", {Num(1)}), "7.0"},
        {S("border", {Num(8), Num(3)}), G("border", {Num(8)}), "3.0"},
        {S("width", {Num(50), Num(2)}), G("width"), R"({"value":50.0,"unit":2.0})"},
        {S("width", {Num(50), Num(0)}), G("width"), R"({"value":"@@nan$$","unit":3.0})"},
        {S("height", {Num(20), Num(1)}), G("height"), R"({"value":20.0,"unit":1.0})"},
        {S("min_width", {Num(5), Num(1)}) + S("min_width", {Undef(), Num(1)}), G("min_width"),
         R"({"value":"@@nan$$","unit":0.0})"},
        {S("max_height", {Num(5), Num(2)}) + S("max_height", {Num(9), Num(7)}), G("max_height"),
         R"({"value":5.0,"unit":2.0})"},
        {S("flex_basis", {Num(30), Num(1)}) + S("flex_basis", {Num(10), Num(0)}), G("flex_basis"),
         R"({"value":30.0,"unit":1.0})"},
        {S("position", {Num(0), Num(4), Num(1)}), G("position", {Num(0)}), R"({"value":4.0,"unit":1.0})"},
        {S("position", {Num(0), Undef(), Num(1)}), G("position", {Num(0)}),
         R"({"value":"@@nan$$","unit":0.0})"},
        {S("margin", {Num(8), Num(6)}), G("margin", {Num(8)}), R"({"value":6.0,"unit":1.0})"},
        {S("margin", {Num(1), Num(0), Num(3)}), G("margin", {Num(1)}), R"({"value":"@@nan$$","unit":3.0})"},
        {S("padding", {Num(2), Num(10), Num(2)}), G("padding", {Num(2)}), R"({"value":10.0,"unit":2.0})"},
    };
    std::string body = Set("n", Call("flexpanel_create_node", {}));
    Lines expected;
    // Code and expectation grow together, one printed line per case, so the index of a mismatch is
    // the index of the case.
    for (const Case& c : cases)
    {
        body += c.set + Show(c.get);
        expected.push_back(c.printed);
    }
    EXPECT_EQ(Printed(body), expected);

    // Out-of-range edges, gutters and enum numbers never reach the engine.
    const Lines msgs = Caught({V("margin", {Num(9), Num(1)}), V("padding", {Num(-1), Num(1)}),
                               V("margin", {Num(0), Num(1), Num(4)}), V("padding", {Num(0), Num(1), Num(3)}),
                               V("gap", {Num(3), Num(1)}), V("border", {Num(9), Num(1)}),
                               V("position", {Num(-1), Num(1), Num(1)}), V("align_content", {Num(9)}),
                               V("flex_direction", {Num(-1)}), G("margin", {Num(12)})},
                              Set("n", Call("flexpanel_create_node", {})));
    // Most of the calls step just outside a limit: edge 9 or -1, gutter 3, align 9, direction -1.
    // The unit limits differ, since margin accepts 3 (auto) and refuses 4, while padding already
    // refuses 3. The last call shows that getters check the edge too.
    EXPECT_EQ(msgs, (Lines{"flexpanel_node_style_set_margin() - invalid edge parameter value",
                           "flexpanel_node_style_set_padding() - invalid edge parameter value",
                           "flexpanel_node_style_set_margin() - invalid unit parameter value",
                           "flexpanel_node_style_set_padding() - invalid unit parameter value",
                           "flexpanel_node_style_set_gap() - invalid gutter parameter value",
                           "flexpanel_node_style_set_border() - invalid edge parameter value",
                           "flexpanel_node_style_set_position() - invalid edge parameter value",
                           "flexpanel_node_style_set_align_content() - invalid value parameter value",
                           "flexpanel_node_style_set_flex_direction() - invalid value parameter value",
                           "flexpanel_node_style_get_margin() - invalid edge parameter value"}));
}

// Style values past int's range and infinities, from the setters and from flex
// panel data, reach Yoga bounded (Yoga casts what it stores to int): a magnitude
// of 2^31 or more is the largest float below it, an infinity undefined.
TEST_F(FlexPanelGame, StyleValuesPastIntsRangeReachYogaBounded)
{
    // Both are pushed as double literals and converted to a variant, the form the setters receive.
    const std::string inf = "    push.d inf\n    conv.d.v\n", minusInf = "    push.d -inf\n    conv.d.v\n";
    auto S = [](const std::string& name, std::vector<std::string> args)
    {
        args.insert(args.begin(), Get("n"));
        return Do(Call("flexpanel_node_style_set_" + name, args));
    };
    // Unlike the lambda of the same name in the previous test, this one also prints, so getters
    // can be placed between setters in one run of code.
    auto G = [](const std::string& name, std::vector<std::string> args = {})
    {
        args.insert(args.begin(), Get("n"));
        return Show(Json(Call("flexpanel_node_style_get_" + name, args)));
    };
    // Each setter is followed by its getter. Then n is replaced by a node built from data, so the
    // import path meets the same kind of values, including a number inside a percent string. The
    // layout at the end prints nothing, but a crash in it would fail the exit code check in
    // Printed.
    const std::string body =
        Set("n", Call("flexpanel_create_node", {})) + S("width", {Num(4294967296.0), Num(1)}) + G("width") +
        S("height", {minusInf, Num(1)}) + G("height") + S("flex_grow", {inf}) + G("flex_grow") +
        S("aspect_ratio", {Num(-1e300)}) + G("aspect_ratio") + S("border", {Num(8), Num(3e9)}) +
        G("border", {Num(8)}) + S("margin", {Num(0), Num(-5e9), Num(2)}) + G("margin", {Num(0)}) +
        S("gap", {Num(0), inf}) + G("gap", {Num(0)}) +
        Set("n", Node(R"({\"width\":4294967296,\"flexShrink\":1e300,\"padding\":\"-3e9%\",\"gap\":1e40})")) +
        G("width") + G("flex_shrink") + G("padding", {Num(8)}) + G("gap", {Num(2)}) +
        Do(Call("flexpanel_calculate_layout", {Get("n"), Num(100), Num(100), Num(1)}));
    // 2147483520 is 2^31 - 128, because floats just below 2^31 are 128 apart. It appears for 2^32,
    // 3e9, 1e40 and 1e300 alike, and with a minus sign for -5e9 and -3e9. The infinite flex_grow
    // reads back as 0, not NaN. The aspect ratio of -1e300 is expected as NaN rather than as a
    // bounded number.
    EXPECT_EQ(Printed(body), (Lines{R"({"value":2147483520.0,"unit":1.0})", R"({"value":"@@nan$$","unit":0.0})",
                                     "0.0", R"("@@nan$$")", "2147483520.0", R"({"value":-2147483520.0,"unit":2.0})",
                                     R"("@@nan$$")", R"({"value":2147483520.0,"unit":1.0})", "2147483520.0",
                                     R"({"value":-2147483520.0,"unit":2.0})", "2147483520.0"}));
}

TEST_F(FlexPanelGame, LayoutPositionsAndRoundingScale)
{
    const std::string tree =
        R"({\"width\":100,\"height\":100,\"nodes\":[{\"name\":\"p\",\"positionType\":\"absolute\",\"left\":10,\"top\":20,\"width\":50,\"height\":50,\"nodes\":[{\"name\":\"c\",\"positionType\":\"absolute\",\"left\":5,\"top\":5,\"width\":10,\"height\":10}]}]})";
    // Box is called once before any layout and again after it, relative and then absolute. The
    // node c lies at 5,5 inside p, which lies at 10,20, so the absolute position is 10 + 5 and 20
    // + 5.
    const Lines out = Printed(
        Set("r", Node(tree)) + Set("c", Call("flexpanel_node_get_child", {Get("r"), Str("c")})) +
        Box(Get("c")) + Do(Call("flexpanel_calculate_layout", {Get("r"), Undef(), Undef(), Num(1)})) +
        Box(Get("c")) + Box(Get("c"), false) +
        Set("q", Call("flexpanel_node_layout_get_position", {Get("c"), "    push.e 0\n    conv.b.v\n"})) +
        Show(Get("q") + "    push.v stacktop.right\n") + Show(Get("q") + "    push.v stacktop.bottom\n") +
        Box(Get("r")));
    // Never laid out: NaN; relative (5, 5), absolute (15, 25); right and bottom move by the same sums.
    EXPECT_EQ(out, (Lines{"NaN,NaN,NaN,NaN", "5,5,10,10", "15,25,10,10", "15", "25", "0,0,100,100"}));

    // Content size without constraints; rounding scale 1 against 0 (off).
    const std::string thirds =
        R"({\"flexDirection\":\"row\",\"width\":100,\"nodes\":[{\"flexGrow\":1,\"height\":1},{\"flexGrow\":1},{\"flexGrow\":1}]})";
    // The middle child spans 33.33 to 66.67. At scale 1 its edges round to 33 and 67, so its width
    // is 34, not 33. The second layout changes no style and no size, so it also shows that a new
    // scale takes effect on a tree already laid out. Its height of 1 comes from stretching to the
    // first child.
    const Lines scaled =
        Printed(Set("r", Node(thirds)) + Do(Call("flexpanel_set_rounding_scale", {Num(1)})) +
                Do(Call("flexpanel_calculate_layout", {Get("r"), Undef(), Undef(), Num(1)})) +
                Box(Call("flexpanel_node_get_child", {Get("r"), Num(1)})) +
                Do(Call("flexpanel_set_rounding_scale", {Num(0)})) +
                Do(Call("flexpanel_calculate_layout", {Get("r"), Undef(), Undef(), Num(1)})) +
                Box(Call("flexpanel_node_get_child", {Get("r"), Num(1)})) +
                Do(Call("flexpanel_set_rounding_scale", {Num(1)})));
    EXPECT_EQ(scaled, (Lines{"33,0,34,1", "33.33,0,33.33,1"}));

    // Infinite and NaN sizes reach the engine without tripping it.
    const Lines odd =
        Printed(Set("r", Node(thirds)) +
                Do(Call("flexpanel_calculate_layout", {Get("r"), "    push.d inf\n    conv.d.v\n",
                                                       "    push.d nan\n    conv.d.v\n", Num(2)})) +
                Show(Str("laid out")));
    // No position is checked, as only reaching the line after the layout matters. The direction
    // passed is 2, right to left.
    EXPECT_EQ(odd, Lines{"laid out"});

    // -1, infinity and NaN are refused and keep the scale; -0 is taken.
    const Lines msgs = Printed(
        Do(Call("flexpanel_set_rounding_scale", {Num(2)})) +
        CatchEach({Call("flexpanel_set_rounding_scale", {Num(-1)}),
                   Call("flexpanel_set_rounding_scale", {"    push.d inf\n    conv.d.v\n"}),
                   Call("flexpanel_set_rounding_scale", {"    push.d nan\n    conv.d.v\n"})}) +
        Show(Call("flexpanel_get_rounding_scale", {})) +
        Do(Call("flexpanel_set_rounding_scale", {"    push.d -0.0\n    conv.d.v\n"})) +
        Show(Call("flexpanel_get_rounding_scale", {})) + Do(Call("flexpanel_set_rounding_scale", {Num(1)})));
    // Three error lines and then two getter results. Printed is used instead of Caught because the
    // getter values are needed along with the errors.
    ASSERT_EQ(msgs.size(), 5u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(msgs[i].find("rounding scale factor must be a finite non-negative number"),
                  std::string::npos)
            << msgs[i];
    // The scale set before the three refused calls, so a refusal leaves no partial change behind.
    EXPECT_EQ(msgs[3], "2");
    // Negative zero passes the non-negative check and prints without a sign.
    EXPECT_EQ(msgs[4], "0");
}

// measure(w, wm, h, hm): {height: 30}, and the modes it was offered printed.
const char* kMeasure = R"(
.code measure args=4
    push.v argbuiltin.argument3
    push.v argbuiltin.argument1
    push.s "o: modes {0} {1}"
    conv.s.v
    call.i string 3
    call.i show_debug_message 1
    popnull.v
    push.d 30
    conv.d.v
    push.s "height"
    conv.s.v
    call.i @@NewObject@@ 2
    ret.v
.end
.code relayout args=4
    push.v global.r
    push.d 1
    conv.d.v
    pushbuiltin.v undefined
    pushbuiltin.v undefined
    push.v global.r
    call.i flexpanel_calculate_layout 4
    popnull.v
    ret.v
.end
)";

// The measure script pushes its fourth argument before its second because call arguments go on the
// stack last first. {0} is therefore the width mode and {1} the height mode. It returns a struct
// with only a height, so the width has to come from the layout itself.
TEST_F(FlexPanelGame, ScriptMeasureFunctions)
{
    // A function is passed as its index, which the @ name resolves to, converted to a variant.
    const std::string fn = "    push.i @measure\n    conv.i.v\n";
    // The order matters: the leaf is measured while it has no children, then given one, then laid
    // out again. Yoga does not allow a node with a measure callback to have children, so the
    // callback has to be gone before the child goes in.
    const Lines out = Printed(
        Set("r", Node(R"({\"width\":80,\"nodes\":[{\"name\":\"leaf\"}]})")) +
            Set("l", Call("flexpanel_node_get_child", {Get("r"), Num(0)})) +
            Do(Call("flexpanel_node_set_measure_function", {Get("l"), fn})) +
            Do(Call("flexpanel_calculate_layout", {Get("r"), Undef(), Undef(), Num(1)})) + Box(Get("l")) +
            // Inserting a child drops the callback but keeps the stored function.
            Do(Call("flexpanel_node_set_name", {Get("l"), Str("leaf")})) +
            Do(Call("flexpanel_node_insert_child", {Get("l"), Call("flexpanel_create_node", {}), Num(0)})) +
            Show(Call("is_callable", {Call("flexpanel_node_get_measure_function", {Get("l")})})) +
            Do(Call("flexpanel_calculate_layout", {Get("r"), Undef(), Undef(), Num(1)})) + Box(Get("l")) +
            CatchEach({Call("flexpanel_node_set_measure_function", {Get("l"), fn}),
                       Call("flexpanel_node_set_measure_function", {Get("r"), Str("measure")})}),
        kMeasure);
    // The leaf was offered the row's width exactly (stretch) and no height.
    ASSERT_EQ(out.size(), 7u) << testing::PrintToString(out);
    EXPECT_EQ(out[0], "modes 1 0");
    EXPECT_EQ(out[1], "0,0,80,30");
    EXPECT_EQ(out[2], "flexpanel_node_insert_child :: removing measure function from node leaf");
    EXPECT_EQ(out[3], "1");
    // Without the callback the height comes from the empty child and is 0. The width is still
    // stretched to 80.
    EXPECT_EQ(out[4], "0,0,80,0");
    // Both nodes have children by now, the leaf through the insert and the root from the start,
    // and a measure function is refused on each.
    EXPECT_NE(out[5].find("Unable to set measure function on flexpanel node"), std::string::npos);
    EXPECT_NE(out[6].find("Unable to set measure function on flexpanel node"), std::string::npos);

    // A measure function that lays the tree out again is refused, and the layout ends.
    const Lines again =
        Printed(Set("r", Node(R"({\"nodes\":[{}]})")) +
                    Do(Call("flexpanel_node_set_measure_function",
                            {Call("flexpanel_node_get_child", {Get("r"), Num(0)}),
                             "    push.i @relayout\n    conv.i.v\n"})) +
                    CatchEach({Call("flexpanel_calculate_layout", {Get("r"), Undef(), Undef(), Num(1)})}) +
                    Show(Str("after")),
                kMeasure);
    // The relayout script raises its error from inside the running layout, and it reaches the
    // catch around the outer flexpanel_calculate_layout call. The second line is "after", so the
    // game carried on from there.
    ASSERT_EQ(again.size(), 2u) << testing::PrintToString(again);
    EXPECT_NE(again[0].find("cannot be changed or laid out while a layout is running"), std::string::npos);
}

TEST_F(FlexPanelGame, MeasureFunctionsAndDataOutliveCollections)
{
    // A method value and a data struct held only by their nodes; the collection
    // asked for runs at the frame's end, and the alarm two frames on reads them.
    const std::string later =
        ".code panel_alarm\n" + Do(Call("flexpanel_calculate_layout", {Get("r"), Undef(), Undef(), Num(1)})) +
        Box(Get("l")) + Show(Json(Call("flexpanel_node_get_data", {Get("l")}))) + "    exit.i\n.end\n";
    // The variables r and l hold only node handles, so they do not keep the method or the struct
    // alive themselves. Four frames leave time for the alarm, set to 2, to fire before the run
    // ends.
    const Lines out = Printed(
        Set("r", Node(R"({\"width\":50,\"nodes\":[{}]})")) +
            Set("l", Call("flexpanel_node_get_child", {Get("r"), Num(0)})) +
            Do(Call("flexpanel_node_set_measure_function",
                    {Get("l"), Call("method", {Undef(), "    push.i @measure\n    conv.i.v\n"})})) +
            Do(Call("flexpanel_node_set_data", {Get("l"), Call("@@NewObject@@", {Str("k"), Num(3)})})) +
            Do(Call("gc_collect", {})) + Do(Call("alarm_set", {Num(0), Num(2)})),
        kMeasure + later, "    .event alarm 0 panel_alarm\n", 4);
    // The "modes" line proves the method was still callable, the height of 30 that its result was
    // used, and the last line that the data struct kept its contents.
    EXPECT_EQ(out, (Lines{"modes 1 0", "0,0,50,30", R"({"k":3.0})"}));
}

TEST_F(FlexPanelGame, ImportErrors)
{
    // Unknown keys: each printed, the last raised once after the whole tree is built
    // (its root in the deleted node's slot).
    const Lines out = Printed(
        Set("r", Call("flexpanel_create_node", {Num(0)})) + Do(Call("flexpanel_delete_node", {Get("r")})) +
        CatchEach({Node(R"({\"foo\":1,\"width\":5,\"nodes\":[{},{\"nodes\":[{\"bar\":2}]}]})")}) +
        Show(Call("flexpanel_node_get_num_children", {"    push.i 0\n    conv.i.v\n"})) +
        Show(Json(Call("flexpanel_node_style_get_width", {"    push.i 0\n    conv.i.v\n"}))));
    // The failed call returned no handle, so the half-refused tree is reached by its raw id 0, the
    // slot freed just before. Passing a number to flexpanel_create_node, as the first call does,
    // makes a plain node.
    ASSERT_EQ(out.size(), 5u) << testing::PrintToString(out);
    EXPECT_EQ(out[0], "unknown flexpanel style key foo");
    EXPECT_EQ(out[1], "unknown flexpanel style key bar");
    // Only the last unknown key, bar, is in the error that is raised. The first is seen in the
    // console line alone.
    EXPECT_NE(out[2].find("unknown flexpanel style key bar"), std::string::npos);
    // Both children exist although an unknown key came ahead of them in the text, and the width
    // beside that key was applied as well.
    EXPECT_EQ(out[3], "2");
    EXPECT_EQ(Canon(out[4]), Canon(R"({"value":5,"unit":1})"));

    std::string deep = "{}";
    // Gives 131 nested levels of nodes. Each level opens an object and an array, and the text is
    // already refused by the JSON parser before the import's own depth limit matters.
    for (int i = 0; i < 130; ++i)
        deep = R"({\"nodes\":[)" + deep + "]}";
    // One fault per text: cut short, nested too deeply, data that is no struct, two members that
    // must be arrays, and a number where display expects a name.
    const Lines msgs =
        Caught({Node("{\\\"nodes\\\":[{}"), Node(deep), Node(R"({\"data\":3})"), Node(R"({\"nodes\":3})"),
                Node(R"({\"layerElements\":{}})"), Node(R"({\"display\":1})")});
    ASSERT_EQ(msgs.size(), 6u);
    EXPECT_EQ(msgs[0], "json parsing error - unexpected end of data");
    EXPECT_NE(msgs[1].find("json parsing error - nesting too deep"), std::string::npos) << msgs[1];
    EXPECT_EQ(msgs[2], "flexpanel data must be a struct");
    EXPECT_EQ(msgs[3], "'nodes' property in flexpanel data must be an array");
    EXPECT_EQ(msgs[4], "'layerElements' property in flexpanel data must be an array");
    EXPECT_NE(msgs[5].find("incorrect type"), std::string::npos) << msgs[5];

    // A struct whose "nodes" holds the struct itself is refused once it nests too deep.
    const Lines cycle = Caught(
        {Call("flexpanel_create_node", {Get("s")})},
        Set("s", Call("@@NewObject@@", {})) +
            Do(Call("variable_struct_set", {Get("s"), Str("nodes"), Call("@@@NewLFLArray@@", {Get("s")})})));
    // JSON text cannot express a struct that contains itself, so the parser's limit does not help
    // here. The import needs its own count of levels, or it would recurse without end.
    EXPECT_EQ(cycle, Lines{"flexpanel data nests deeper than 128 levels"});

    // Bad text makes no node beyond the one it was given to: the next id follows it.
    const Lines ids =
        Printed(CatchEach({Node("{\\\"nodes\\\":[{},{}")}) + Show(Call("flexpanel_create_node", {})));
    ASSERT_EQ(ids.size(), 2u);
    // The node is made before its text is parsed and stays when parsing fails, holding id 0. The
    // two children in the broken text took no ids, otherwise the next one would be 3.
    EXPECT_EQ(ids[1], "ref flexpanel 1");
}

TEST_F(FlexPanelGame, ExportForms)
{
    // The data is escaped for the assembly source, while the expected text is plain JSON because
    // it is only compared in C++ after Canon.
    struct Case
    {
        std::string data;
        const char* exported;
    };
    // Export writes one fixed spelling for several accepted ones: rowGap becomes gapRow,
    // borderWidth becomes border, and marginInline splits into left and right. Points become bare
    // numbers, so "50px" is 50. Percentages stay strings, with two decimals when not whole: 12.5%
    // gives "12.50%". A minWidth of auto comes out as 0, and an unknown flexWrap name is ignored
    // without an error.
    const std::vector<Case> cases = {
        // A default node writes no style member (not even the auto width, height and basis).
        {"{}", "{}"},
        {R"({\"width\":\"50%\",\"height\":\"50px\",\"minWidth\":\"auto\"})",
         R"({"minWidth":0,"width":"50%","height":50})"},
        {R"({\"width\":\"12.5%\",\"height\":\"automatic\",\"marginTop\":\"auto\"})",
         R"({"marginTop":"auto","width":"12.50%"})"},
        {R"({\"rowGap\":3,\"gapColumn\":2,\"borderWidth\":1,\"marginInline\":4})",
         R"({"gapColumn":2,"gapRow":3,"marginLeft":4,"marginRight":4,"border":1})"},
        {R"({\"alignItems\":\"flex-start\",\"flexDirection\":\"row\",\"positionType\":\"absolute\",\"display\":\"none\",\"flexWrap\":\"bogus\"})",
         R"({"alignItems":"flex-start","display":"none","flexDirection":"row","positionType":"absolute"})"},
        {R"({\"name\":\"n\",\"flexGrow\":1,\"padding\":\"10%\",\"nodes\":[{\"aspectRatio\":2}]})",
         R"({"name":"n","flexGrow":1,"padding":"10%","nodes":[{"aspectRatio":2}]})"},
    };
    std::string body;
    Lines expected;
    for (const Case& c : cases)
    {
        body += Show(Json(Call("flexpanel_node_get_struct", {Node(c.data)})));
        // Both sides are brought to canonical form, the expectations here and the printed lines
        // after the run, so member order and 50 against 50.0 do not matter.
        expected.push_back(Canon(c.exported));
    }
    // Align 5 (baseline) has no name: "".
    body += Set("n", Call("flexpanel_create_node", {})) +
            Do(Call("flexpanel_node_style_set_align_self", {Get("n"), Num(5)})) +
            Show(Json(Call("flexpanel_node_get_struct", {Get("n")})));
    // The member is still written, because the value differs from the default, but with an empty
    // name.
    expected.push_back(Canon(R"({"alignSelf":""})"));
    // The all-edges position is written under "position", and read back from there;
    // a type's name under "position" is the position type.
    body += Set("n", Call("flexpanel_create_node", {})) +
            Do(Call("flexpanel_node_style_set_position", {Get("n"), Num(8), Num(7), Num(1)})) +
            Set("t", Json(Call("flexpanel_node_get_struct", {Get("n")}))) + Show(Get("t")) +
            Show(Json(Call("flexpanel_node_get_struct", {Call("flexpanel_create_node", {Get("t")})}))) +
            Show(Json(Call("flexpanel_node_get_struct", {Node(R"({\"position\":\"static\"})")})));
    // Three lines for three exports: the node itself, a node built from that export's text, and
    // the one given "static". The first two match only if the number under "position" is read as
    // an edge value and not as a position type.
    expected.insert(expected.end(), {Canon(R"({"position":7})"), Canon(R"({"position":7})"),
                                     Canon(R"({"positionType":"static"})")});
    Lines printed = Printed(body);
    // The loop changes the lines in place. A line that is not JSON becomes "unparsed: ..." and so
    // cannot match by accident.
    for (std::string& l : printed)
        l = Canon(l);
    EXPECT_EQ(printed, expected);
}

TEST_F(FlexPanelGame, ExportAndImportRoundTrip)
{
    // Covers names, enum words, points, percentages, auto margins and nested nodes in one tree.
    // The flexBasis of "auto" is the default, so the export is expected to leave it out.
    const std::string tree =
        R"({\"name\":\"root\",\"flexDirection\":\"row\",\"flexWrap\":\"wrap\",\"justifyContent\":\"space-between\",\"alignContent\":\"center\",\"width\":300,\"height\":\"80%\",\"padding\":5,\"gap\":4,\"nodes\":[{\"name\":\"a\",\"flexBasis\":\"auto\",\"flexShrink\":2,\"marginTop\":\"auto\",\"maxWidth\":\"40%\"},{\"name\":\"b\",\"positionType\":\"absolute\",\"right\":\"10%\",\"bottom\":3,\"aspectRatio\":1.5,\"direction\":\"rtl\"}]})";
    // Export, its JSON text, a second import and its export give the same text.
    const Lines out =
        Printed(Set("t", Json(Call("flexpanel_node_get_struct", {Node(tree)}))) + Show(Get("t")) +
                Show(Json(Call("flexpanel_node_get_struct", {Call("flexpanel_create_node", {Get("t")})}))) +
                Show(Json(Call("flexpanel_node_get_struct",
                               {Call("flexpanel_create_node", {Call("json_parse", {Get("t")})})}))));
    // The three lines are the first export, the export after importing its text directly, and the
    // export after importing the struct json_parse makes of that text.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(
        Canon(out[0]),
        Canon(
            R"({"name":"root","alignContent":"center","flexDirection":"row","flexWrap":"wrap","gap":4,)"
            R"("justifyContent":"space-between","padding":5,"width":300,"height":"80%","nodes":[)"
            R"({"name":"a","flexShrink":2,"marginTop":"auto","maxWidth":"40%"},)"
            R"({"name":"b","aspectRatio":1.5,"direction":"rtl","right":"10%","bottom":3,"positionType":"absolute"}]})"));
    // Compared without Canon, so member order and number form must match as well. A percentage
    // that lost digits on the way through would show here.
    EXPECT_EQ(out[1], out[0]);
    EXPECT_EQ(out[2], out[0]);

    // Python's reading of the text, written again, imports to the same tree.
    const std::filesystem::path file = dir / "export.json";
    // The stream is a temporary, so it is flushed and closed at the end of this statement. Python
    // would otherwise be able to read an incomplete file.
    std::ofstream(file) << out[0];
    // Loading and dumping with another JSON implementation checks that the export is standard
    // JSON. json.dumps also puts spaces after commas and colons, so the import has to cope with a
    // different layout of the text.
    const std::string cmd =
        "python3 -c 'import json,sys; print(json.dumps(json.loads(open(sys.argv[1]).read())))' " +
        file.string();
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[4096];
    size_t n;
    // Reads to the end of the output before pclose, so Python is not left blocked on a full pipe.
    // fread returns 0 at the end, which stops the loop.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    // pclose gives the command's exit status, so a missing python3 or text that Python rejects
    // fails here rather than as a confusing import error later.
    ASSERT_EQ(pclose(p), 0);
    // print ends its output with a newline, which is not part of the JSON text.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::string escaped;
    // Only quotes are escaped, which is enough for this tree because its export holds no
    // backslashes. The result has the same form as the hand-written texts given to Node.
    for (char c : text)
        escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    const Lines again = Printed(Show(Json(Call("flexpanel_node_get_struct", {Node(escaped)}))));
    ASSERT_EQ(again.size(), 1u);
    // Canon is applied to both sides, so the comparison is about the content of the two trees and
    // not about the exact text.
    EXPECT_EQ(Canon(again[0]), Canon(out[0]));
}
} // namespace
