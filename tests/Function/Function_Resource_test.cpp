// The resource builtins end to end: asset tags from the archive's TAGS chunk and
// from scripts, the asset lookup by name, the script and object builtins. Each
// case is a small game whose main prints what the builtins answered.
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;

std::string Num(double d)
{
    return "    push.d " + std::to_string(d) + "\n    conv.d.v\n";
}

std::string Str(const std::string& s)
{
    return "    push.s \"" + s + "\"\n    conv.s.v\n";
}

// show_debug_message with no argument prints nothing and gives undefined.
std::string Undef()
{
    return "    call.i show_debug_message 0\n";
}

// The pushes of a call's result: the arguments last first, then the call.
std::string Call(const std::string& name, const std::vector<std::string>& args)
{
    std::string s;
    for (size_t i = args.size(); i-- > 0;)
        s += args[i];
    return s + "    call.i " + name + " " + std::to_string(args.size()) + "\n";
}

std::string Arr(const std::vector<std::string>& items)
{
    return Call("@@@NewLFLArray@@", items);
}

std::string Show(const std::string& value)
{
    return value + "    call.i show_debug_message 1\n    popnull.v\n";
}

// Sprites spr_a and "shared", objects obj_base and obj_child (solid, parent
// obj_base), scripts scr_add and scr_count, a room also named "shared", and tags.
const char* kAssets = R"(
.texture raw 1 1 0xFFFFFFFF
.tpage 0
.spriteasset "spr_a" 0
.spriteasset "shared" 0
.object obj_base
.endobject
.object obj_child parent=obj_base solid=1 sprite=1
.endobject
.code scr_add args=2
    push.v argbuiltin.argument1
    push.v argbuiltin.argument0
    add.v.v
    ret.v
.end
.code scr_count
    pushbuiltin.v argument_count
    ret.v
.end
.rooms 0
.room shared
.endroom
.assettags 1 0 "enemy" "red"
.assettags 0 1 "enemy" "boss"
.assettags 5 0 "tool"
)";

std::string Game(const std::string& body, const std::string& extra = "")
{
    return std::string(kAssets) + extra + ".code main\n" + body + "    exit.i\n.end\n";
}

Lines Printed(const std::string& body, const std::string& extra = "")
{
    return testgame::OutputOf(Game(body, extra));
}
} // namespace

TEST(AssetTags, TheArchiveTagsAnswerQueries)
{
    const Lines out = Printed(Show(Call("asset_get_tags", {Str("spr_a")})) +
                              Show(Call("asset_get_tags", {Num(1), Num(0)})) +
                              Show(Call("asset_has_tags", {Str("spr_a"), Arr({Str("enemy"), Str("never")})})) +
                              Show(Call("asset_has_any_tag", {Str("spr_a"), Arr({Str("enemy"), Str("never")})})) +
                              Show(Call("asset_has_tags", {Str("spr_a"), Arr({})})) +
                              Show(Call("asset_has_any_tag", {Str("spr_a"), Arr({})})) +
                              Show(Call("asset_has_tags", {Str("spr_a"), Str("Enemy")})) +
                              Show(Call("tag_get_asset_ids", {Arr({Str("enemy"), Str("red")}), Num(1)})) +
                              Show(Call("array_length", {Call("tag_get_asset_ids", {Str("enemy"), Num(-1)})})) +
                              Show(Call("tag_get_asset_ids", {Str("tool"), Num(5)})) +
                              Show(Call("tag_get_assets", {Str("boss")})) +
                              Show(Call("tag_get_assets", {Str("tool")})));
    EXPECT_EQ(out, (Lines{"[ \"enemy\",\"red\" ]", "[ \"enemy\",\"boss\" ]", "0", "1", "1", "0", "0",
                          "[ ref sprite 0 ]", "2", "[ ref script scr_add ]", "[ \"obj_child\" ]",
                          "[ \"scr_add\" ]"}));
}

TEST(AssetTags, ScriptsAddRemoveAndClearTags)
{
    const std::string tags3 = Arr({Str("a"), Str("b"), Str("c")});
    const Lines out = Printed(Show(Call("asset_add_tags", {Str("obj_base"), Str("a")})) +
                              Show(Call("asset_add_tags", {Str("obj_base"), Str("a")})) +
                              Show(Call("asset_add_tags", {Str("obj_base"), tags3})) +
                              Show(Call("asset_remove_tags", {Str("obj_base"), Str("a")})) +
                              Show(Call("asset_get_tags", {Str("obj_base")})) +
                              Show(Call("asset_add_tags", {Str("obj_base"), Str("")})) +
                              Show(Call("asset_remove_tags", {Str("obj_base"), Str("never")})) +
                              Show(Call("tag_get_assets", {Str("c")})) +
                              Show(Call("asset_clear_tags", {Str("obj_base")})) +
                              Show(Call("asset_get_tags", {Str("obj_base")})) +
                              Show(Call("asset_clear_tags", {Str("scr_count")})));
    EXPECT_EQ(out, (Lines{"1", "0", "1", "1", "[ \"c\",\"b\" ]", "0", "0", "[ \"obj_base\" ]", "1", "[  ]", "0"}));
}

TEST(AssetTags, BadArgumentsAreReported)
{
    struct Case
    {
        const char* what;
        std::string body;
        const char* message;
    } cases[] = {
        {"numeric asset without a type", Show(Call("asset_get_tags", {Num(3)})),
         "asset_get_tags() - asset type argument is required for numeric asset indexes"},
        {"has-builtin, numeric without a type", Show(Call("asset_has_any_tag", {Num(3), Str("a")})),
         "asset_has_any_tag() - asset type argument is required for numeric asset indexes"},
        {"type differs from the handle's", Show(Call("asset_add_tags", {Call("asset_get_index", {Str("spr_a")}),
                                                                        Str("a"), Num(0)})),
         "asset_add_tags() - asset 'spr_a' is a sprite, but optional asset type argument specified a object"},
        {"unknown type", Show(Call("asset_remove_tags", {Str("spr_a"), Str("a"), Num(20)})),
         "asset_remove_tags() - asset 'spr_a' is a sprite, but optional asset type argument specified a unknown"},
        {"too many arguments", Show(Call("asset_clear_tags", {Str("spr_a"), Num(1), Num(1)})),
         "asset_clear_tags() - wrong number of arguments"},
        {"tag query count", Show(Call("tag_get_asset_ids", {Str("a")})),
         "tag_get_asset_ids() - wrong number of arguments"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_NE(testgame::ErrorOf(Game(c.body)).find(c.message), std::string::npos);
    }
    // A tags argument of another kind is a console line and the neutral result.
    EXPECT_EQ(Printed(Show(Call("asset_has_tags", {Str("spr_a"), Num(5)}))),
              (Lines{"asset_has_tag: parameter 2 should be string or array of strings", "0"}));
}

TEST(AssetTags, AnUnknownChunkVersionLeavesEveryAssetUntagged)
{
    testgame::Game g(Game(Show(Call("asset_get_tags", {Str("spr_a")})) +
                              Show(Call("asset_add_tags", {Str("spr_a"), Str("late")})) +
                              Show(Call("asset_get_tags", {Str("spr_a")})),
                          ".tagsversion 2\n"));
    ASSERT_TRUE(g.ok()) << g.error();
    EXPECT_NE(g.OutputText().find("unknown TAGS_VERSION:2 expected:1"), std::string::npos);
    g.ClearOutput();
    RValue r = g.Run("main");
    RValue_Free(&r);
    EXPECT_EQ(g.Output(), (Lines{"[  ]", "1", "[ \"late\" ]"}));
}

TEST(AssetTags, AMalformedChunkFailsTheLoad)
{
    std::string error;
    std::vector<uint8_t> bytes = testgame::Assemble(Game(""), &error);
    ASSERT_FALSE(bytes.empty()) << error;
    // The asset count of the chunk made huge: its offsets run past the chunk.
    const uint8_t tag[] = {'T', 'A', 'G', 'S'};
    auto at = std::search(bytes.begin(), bytes.end(), tag, tag + 4);
    ASSERT_NE(at, bytes.end());
    const size_t payload = (size_t)(at - bytes.begin()) + 8;
    const uint32_t tagCount = bytes[payload + 4];
    const size_t assetCount = payload + 8 + 4 * tagCount;
    bytes[assetCount + 3] = 0x7F;
    EXPECT_FALSE(testgame::LoadBytes(bytes, &error));
    EXPECT_NE(error.find("the asset tags chunk"), std::string::npos) << error;
    testgame::Unload();
}

TEST(AssetLookup, NamesFindAssetsInTheLookupOrder)
{
    const Lines out = Printed(Show(Call("asset_get_index", {Str("obj_child")})) +
                              Show(Call("asset_get_index", {Call("asset_get_index", {Str("obj_child")})})) +
                              Show(Call("asset_get_type", {Str("shared")})) +
                              Show(Call("asset_get_type", {Str("scr_add")})) +
                              Show(Call("asset_get_type", {Str("script_execute")})) +
                              Show(Call("asset_get_type", {Str("@@try_hook@@")})) +
                              Show(Call("asset_get_type", {Str("nothing")})) +
                              Show(Call("asset_get_ids", {Num(0)})) +
                              Show(Call("asset_get_ids", {Num(12)})));
    EXPECT_EQ(out, (Lines{"ref object obj_child", "1", "1", "5", "5", "-1", "-1",
                          "[ ref object obj_base,ref object obj_child ]", "[  ]"}));
}

TEST(ScriptBuiltins, IndirectCallsRunScriptsAndBuiltins)
{
    const std::string add = Call("asset_get_index", {Str("scr_add")});
    const std::string count = Call("asset_get_index", {Str("scr_count")});
    const std::string list = Arr({Num(1), Num(2), Num(3)});
    const Lines out = Printed(Show(Call("script_execute", {add, Num(2), Num(3)})) +
                              Show(Call("script_execute", {Call("asset_get_index", {Str("string_length")}),
                                                           Str("abcd")})) +
                              Show(Call("script_execute_ext", {add, list, Num(1)})) +
                              Show(Call("script_execute_ext", {count, list, Num(3)})) +
                              Show(Call("script_execute_ext", {count, list, Num(1), Num(1)})) +
                              Show(Call("script_execute_ext", {count})) +
                              Show(Call("script_get_name", {add})) +
                              Show(Call("script_get_name", {Call("asset_get_index", {Str("string_length")})})) +
                              Show(Call("script_get_name", {Num(99999)})) +
                              Show(Call("script_get_name", {Num(-1)})) +
                              Show(Call("script_exists", {add})) + Show(Call("script_exists", {Num(100099)})));
    EXPECT_EQ(out, (Lines{"5", "4", "5", "0", "1", "0", "scr_add", "string_length", "<unknown>", "<undefined>",
                          "1", "0"}));
}

TEST(ScriptBuiltins, CalleesOutsideTheTablesAreRefused)
{
    const std::string count = Call("asset_get_index", {Str("scr_count")});
    const std::string list = Arr({Num(1), Num(2), Num(3)});
    struct Case
    {
        const char* what;
        std::string body;
        const char* message;
    } cases[] = {
        {"index -1", Show(Call("script_execute", {Num(-1)})), "Trying to execute non-existing script."},
        {"no such script", Show(Call("script_execute", {Num(100099)})), "Trying to execute non-existing script."},
        {"past the builtins", Show(Call("script_execute", {Num(99999)})), "Trying to execute non-existing script."},
        {"ext, index -1", Show(Call("script_execute_ext", {Num(-1), list})), "Trying to execute non-existing script."},
        {"offset past the end", Show(Call("script_execute_ext", {count, list, Num(4)})),
         "array base offset 4 is out of range 0..3"},
        {"not an array", Show(Call("script_execute_ext", {count, Num(5)})),
         "script_execute_ext : argument 2 is not an array"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_NE(testgame::ErrorOf(Game(c.body)).find(c.message), std::string::npos);
    }
}

TEST(ObjectBuiltins, DefinitionsAreReadAndChanged)
{
    const Lines out = Printed(Show(Call("object_get_parent", {Num(1)})) +
                              Show(Call("object_get_parent", {Num(0)})) +
                              Show(Call("object_get_sprite", {Num(1)})) +
                              Show(Call("object_is_ancestor", {Num(1), Num(0)})) +
                              Show(Call("object_is_ancestor", {Num(0), Num(0)})) +
                              Show(Call("object_is_ancestor", {Num(1), Num(1)})) +
                              Show(Call("object_get_solid", {Num(1)})) +
                              Call("object_set_solid", {Num(1), Num(0)}) + "    popnull.v\n" +
                              Show(Call("object_get_solid", {Num(1)})) +
                              Show(Call("object_exists", {Num(1)})) +
                              Show(Call("object_exists", {Undef()})) +
                              Show(Call("object_get_name", {Num(7)})));
    EXPECT_EQ(out, (Lines{"ref object obj_base", "ref object -1", "ref sprite 1", "1", "0", "0", "1", "0", "1", "0",
                          "<undefined>"}));
}

TEST(SpriteBuiltins, QueriesResolveEachArgumentInItsMode)
{
    // Sprite 0 is 3x2 with its origin at (1, 1) and a manual box; slot 1 is empty.
    const char* sprites = R"(
.texture raw 3 2 0xFFFFFFFF 0xFFFFFFFF 0xFFFFFFFF 0xFFFFFFFF 0xFFFFFFFF 0xFFFFFFFF
.tpage 0
.spriteasset "spr_box" 0 0 xorigin=1 yorigin=1 bbox=manual left=1 top=0 right=2 bottom=1 speed=15 speedtype=1
.spriteasset empty
)";
    struct Case
    {
        std::string call;
        const char* printed;
    } cases[] = {
        {Call("sprite_exists", {Num(0)}), "1"},
        {Call("sprite_exists", {Num(1)}), "0"},
        {Call("sprite_exists", {Undef()}), "0"},
        {Call("sprite_exists", {Call("asset_get_index", {Str("obj_base")})}), "0"},
        {Call("sprite_get_name", {Num(0)}), "spr_box"},
        {Call("sprite_get_name", {Num(1)}), "<undefined>"},
        {Call("sprite_get_number", {Num(0)}), "2"},
        {Call("sprite_get_number", {Num(1)}), "-1"},
        {Call("sprite_get_width", {Num(0)}), "3"},
        {Call("sprite_get_width", {Num(9)}), "-1"},
        {Call("sprite_get_height", {Num(0)}), "2"},
        {Call("sprite_get_xoffset", {Num(0)}), "1"},
        {Call("sprite_get_yoffset", {Num(0)}), "1"},
        {Call("sprite_get_bbox_mode", {Num(0)}), "2"},
        {Call("sprite_get_bbox_left", {Num(0)}), "1"},
        {Call("sprite_get_bbox_top", {Num(0)}), "0"},
        {Call("sprite_get_bbox_right", {Num(0)}), "2"},
        {Call("sprite_get_bbox_bottom", {Num(0)}), "1"},
        {Call("sprite_get_speed", {Num(0)}), "15"},
        {Call("sprite_get_speed_type", {Num(0)}), "1"},
        {Call("sprite_get_tpe", {Num(0), Num(0)}), "0"},
        {Call("sprite_delete", {Num(0)}), "-1"},
        {Call("sprite_set_cache_size", {Num(0), Num(8)}), "0"},
    };
    std::string body;
    Lines expected;
    for (const Case& c : cases)
    {
        body += Show(c.call);
        expected.push_back(c.printed);
    }
    // Deleting an archive sprite keeps it; a new speed reads back.
    body += Show(Call("sprite_exists", {Num(0)}));
    expected.push_back("1");
    body += Call("sprite_set_speed", {Num(0), Num(60), Num(0)}) + "    popnull.v\n" +
            Show(Call("sprite_get_speed", {Num(0)})) + Show(Call("sprite_get_speed_type", {Num(0)}));
    expected.insert(expected.end(), {"60", "0"});
    EXPECT_EQ(testgame::OutputOf(sprites + Game(body)), expected);
    // A missing sprite's speed: the strict report, then the console line and -1.
    const Lines missing = testgame::OutputOf(sprites + Game(Show(Call("sprite_get_speed", {Num(7)}))));
    ASSERT_EQ(missing.size(), 3u);
    EXPECT_NE(missing[0].find("invalid reference to (sprite) - requested 7 max is 4"), std::string::npos);
    EXPECT_EQ(missing[1], "Sprite id 7 not found");
    EXPECT_EQ(missing[2], "-1");

    // The strict queries report the empty slot and the index past the table.
    struct Refused
    {
        std::string call;
        const char* message;
    } refused[] = {
        {Call("sprite_get_height", {Num(1)}), "sprite_get_height argument 1 invalid reference to (sprite) - requested 1"},
        {Call("sprite_get_xoffset", {Num(5)}), "sprite_get_xoffset argument 1 invalid reference to (sprite) - requested 5"},
        {Call("sprite_get_name", {Call("asset_get_index", {Str("obj_base")})}),
         "sprite_get_name argument 1 incorrect type"},
        {Call("sprite_get_tpe", {Num(0), Str("x")}), "sprite_get_tpe argument 1 should be a Real!"},
    };
    for (const Refused& c : refused)
    {
        SCOPED_TRACE(c.message);
        EXPECT_NE(testgame::ErrorOf(sprites + Game(Show(c.call))).find(c.message), std::string::npos);
    }
}
