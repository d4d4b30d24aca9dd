// The resource builtins end to end: asset tags from the archive's TAGS chunk and
// from scripts, the asset lookup by name, the script and object builtins. Each
// case is a small game whose main prints what the builtins answered.
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Text.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Room/Room_Main.h"
#include "harness/TestGame.h"
#include "harness/ValuePath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;

// std::to_string writes six decimals, so 3 becomes "3.000000" and anything finer is lost. Indexes
// and flags made with Num therefore reach the builtins as reals.
std::string Num(double d)
{
    return "    push.d " + std::to_string(d) + "\n    conv.d.v\n";
}

// The text goes between the quotes as it is, with no escaping, so the strings passed here must not
// contain a quote themselves.
std::string Str(const std::string& s)
{
    return "    push.s \"" + s + "\"\n    conv.s.v\n";
}

// show_debug_message with no argument prints nothing and gives undefined.
std::string Undef()
{
    // There is no popnull after the call: the result stays on the stack and becomes an argument of
    // whatever call follows.
    return "    call.i show_debug_message 0\n";
}

// The pushes of a call's result: the arguments last first, then the call.
std::string Call(const std::string& name, const std::vector<std::string>& args)
{
    std::string s;
    // The test reads i before lowering it, so the unsigned index runs from size - 1 down to 0 and
    // ends without wrapping, also for an empty list. Arguments {A, B} give the text of B, then A,
    // then the call with 2, which leaves the first argument on top of the stack.
    for (size_t i = args.size(); i-- > 0;)
        s += args[i];
    return s + "    call.i " + name + " " + std::to_string(args.size()) + "\n";
}

// The items keep their order because Call pushes item 0 last. Arr({}) makes an empty array, which
// the tag tests use as a case of its own.
std::string Arr(const std::vector<std::string>& items)
{
    return Call("@@@NewLFLArray@@", items);
}

std::string Show(const std::string& value)
{
    // The popnull drops what show_debug_message returns, so a Show leaves the stack as it found it
    // and any number of them can be joined.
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
    // The extra text comes after the fixed assets, so what it declares does not shift the indexes
    // of the sprites, objects and scripts above. The body must leave main open, since its exit and
    // .end are added here.
    return std::string(kAssets) + extra + ".code main\n" + body + "    exit.i\n.end\n";
}

Lines Printed(const std::string& body, const std::string& extra = "")
{
    // Each call builds its game from the text again, so a case states its whole expectation
    // without regard to the cases before it.
    return testgame::OutputOf(Game(body, extra));
}
} // namespace

TEST(AssetTags, TheArchiveTagsAnswerQueries)
{
    // An asset can be named by its text or by index and type: (1, 0) is object 1, obj_child. The
    // pairs with "never" separate the two questions, as spr_a has "enemy" but not "never": having
    // all tags gives 0, having any gives 1.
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
    // For an empty tag list the answers swap, 1 for all and 0 for any. "Enemy" gives 0, so tags
    // are case-sensitive. spr_a matches both "enemy" and "red" but is listed once, and type -1
    // counts sprite and object together, giving 2.
    EXPECT_EQ(out, (Lines{"[ \"enemy\",\"red\" ]", "[ \"enemy\",\"boss\" ]", "0", "1", "1", "0", "0",
                          "[ ref sprite 0 ]", "2", "[ ref script scr_add ]", "[ \"obj_child\" ]",
                          "[ \"scr_add\" ]"}));
}

TEST(AssetTags, ScriptsAddRemoveAndClearTags)
{
    // This list overlaps the tag already on obj_base, so adding it still returns 1: "b" and "c"
    // are new even though "a" is not.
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
    // The results say whether anything changed: adding "a" twice gives 1, then 0, and an empty or
    // unknown tag gives 0. Removing "a" from a, b, c leaves c, b, so the last tag moves into the
    // freed place and the order is not kept. Clearing an asset that has no tags gives 0.
    EXPECT_EQ(out, (Lines{"1", "0", "1", "1", "[ \"c\",\"b\" ]", "0", "0", "[ \"obj_base\" ]", "1", "[  ]", "0"}));
}

TEST(AssetTags, BadArgumentsAreReported)
{
    // A bare number does not say what kind of asset it means, so it needs the type argument. A
    // name or a handle already carries its kind, and there the optional type can only agree or be
    // reported: 0 reads as object, 20 as unknown.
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
        // These mistakes end the game with an error, so every case needs a game of its own and is
        // read through ErrorOf instead of Printed.
        EXPECT_NE(testgame::ErrorOf(Game(c.body)).find(c.message), std::string::npos);
    }
    // A tags argument of another kind is a console line and the neutral result.
    EXPECT_EQ(Printed(Show(Call("asset_has_tags", {Str("spr_a"), Num(5)}))),
              (Lines{"asset_has_tag: parameter 2 should be string or array of strings", "0"}));
}

TEST(AssetTags, AnUnknownChunkVersionLeavesEveryAssetUntagged)
{
    // The directive goes in through the extra text, so the tags are the same as in the other tests
    // and just the version number of their chunk differs.
    testgame::Game g(Game(Show(Call("asset_get_tags", {Str("spr_a")})) +
                              Show(Call("asset_add_tags", {Str("spr_a"), Str("late")})) +
                              Show(Call("asset_get_tags", {Str("spr_a")})),
                          ".tagsversion 2\n"));
    ASSERT_TRUE(g.ok()) << g.error();
    // This line is printed while the game loads, before main has run, and the load still succeeds.
    EXPECT_NE(g.OutputText().find("unknown TAGS_VERSION:2 expected:1"), std::string::npos);
    // Without clearing, the version line would stand in front of what main prints and the exact
    // comparison below would fail.
    g.ClearOutput();
    RValue r = g.Run("main");
    // Run hands back main's return value, and the caller has to free it even when the test has no
    // use for it.
    RValue_Free(&r);
    // "enemy" and "red" are gone, yet adding "late" works, so an unread chunk leaves an empty tag
    // table that scripts can still fill.
    EXPECT_EQ(g.Output(), (Lines{"[  ]", "1", "[ \"late\" ]"}));
}

TEST(AssetTags, AMalformedChunkFailsTheLoad)
{
    std::string error;
    // The game is assembled to bytes first so that one field can be damaged before loading. An
    // empty result means the assembler failed, which would make the rest pointless.
    std::vector<uint8_t> bytes = testgame::Assemble(Game(""), &error);
    ASSERT_FALSE(bytes.empty()) << error;
    // The asset count of the chunk made huge: its offsets run past the chunk.
    const uint8_t tag[] = {'T', 'A', 'G', 'S'};
    // The chunk is found by its four-letter name, so the test does not depend on how large the
    // chunks before it are.
    auto at = std::search(bytes.begin(), bytes.end(), tag, tag + 4);
    ASSERT_NE(at, bytes.end());
    // The 8 skips the four bytes of the name and the four of the chunk's length, which puts
    // payload on the version number.
    const size_t payload = (size_t)(at - bytes.begin()) + 8;
    // Reading a single byte is enough while the game has fewer than 256 tags, because the count is
    // stored with its low byte first.
    const uint32_t tagCount = bytes[payload + 4];
    // Version and tag count take 8 bytes, then comes one four-byte entry per tag. With 4 tags, for
    // example, the asset count lies at payload + 24.
    const size_t assetCount = payload + 8 + 4 * tagCount;
    // Offset 3 is the highest byte of the count, so a count of 3 becomes 0x7F000003, over two
    // billion, while still being positive as a signed number.
    bytes[assetCount + 3] = 0x7F;
    EXPECT_FALSE(testgame::LoadBytes(bytes, &error));
    EXPECT_NE(error.find("the asset tags chunk"), std::string::npos) << error;
    // The bytes were loaded without a Game object to own them, so the test has to unload by hand.
    testgame::Unload();
}

TEST(AssetLookup, NamesFindAssetsInTheLookupOrder)
{
    // "shared" names both a sprite and a room, which makes the order of the lookup visible: the
    // answer is type 1, the sprite. Passing a handle instead of a name gives back its bare index,
    // here 1.
    const Lines out = Printed(Show(Call("asset_get_index", {Str("obj_child")})) +
                              Show(Call("asset_get_index", {Call("asset_get_index", {Str("obj_child")})})) +
                              Show(Call("asset_get_type", {Str("shared")})) +
                              Show(Call("asset_get_type", {Str("scr_add")})) +
                              Show(Call("asset_get_type", {Str("script_execute")})) +
                              Show(Call("asset_get_type", {Str("@@try_hook@@")})) +
                              Show(Call("asset_get_type", {Str("nothing")})) +
                              Show(Call("asset_get_ids", {Num(0)})) +
                              Show(Call("asset_get_ids", {Num(12)})));
    // Builtins count as scripts, so script_execute has type 5 just like scr_add, but the internal
    // "@@try_hook@@" is hidden and gives -1 like an unknown name. Type 12 gives an empty list and
    // no error.
    EXPECT_EQ(out, (Lines{"ref object obj_child", "1", "1", "5", "5", "-1", "-1",
                          "[ ref object obj_base,ref object obj_child ]", "[  ]"}));
}

TEST(ScriptBuiltins, IndirectCallsRunScriptsAndBuiltins)
{
    // The callee is looked up at run time and passed as a handle. scr_add shows which arguments
    // arrive, and scr_count shows how many.
    const std::string add = Call("asset_get_index", {Str("scr_add")});
    const std::string count = Call("asset_get_index", {Str("scr_count")});
    const std::string list = Arr({Num(1), Num(2), Num(3)});
    // The ext form takes its arguments from an array with an optional offset and count. Offset 1
    // of [1,2,3] passes 2 and 3, so scr_add gives 5; offset 3 is the end and passes none; offset 1
    // with count 1 passes one; no array at all passes none.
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
    // Two different texts mark a name that cannot be found: 99999 gives "<unknown>" and -1 gives
    // "<undefined>". Script indexes start at 100000, so 100099 asks for script number 99, which
    // this game does not have.
    EXPECT_EQ(out, (Lines{"5", "4", "5", "0", "1", "0", "scr_add", "string_length", "<unknown>", "<undefined>",
                          "1", "0"}));
}

TEST(ScriptBuiltins, CalleesOutsideTheTablesAreRefused)
{
    const std::string count = Call("asset_get_index", {Str("scr_count")});
    const std::string list = Arr({Num(1), Num(2), Num(3)});
    // The three script_execute cases cover an index below the tables, one past the scripts and one
    // past the builtins. Offset 4 fails where offset 3 is accepted in the test above, since the
    // end of a three-item array is still a valid start.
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
    // Object 0 is obj_base and object 1 is its child, so the pair answers each question both ways.
    // The solid flag is read before and after the set, which shows that the definition itself
    // changes while the game runs.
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
    // No parent is an object handle with -1, not undefined. An object is not its own ancestor: (0,
    // 0) and (1, 1) both give 0. Asking whether undefined exists is answered with 0 and no error.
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
    // Existence, name, count and width answer gently for the empty slot or a missing index: 0,
    // "<undefined>" or -1. sprite_exists even takes an object's handle and gives 0. The count is 2
    // because the sprite lists its one image twice.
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
    // The calls share one game and are printed in table order, so body and expected grow in step.
    // Order matters: a case that changed the sprite would affect the queries after it.
    std::string body;
    Lines expected;
    for (const Case& c : cases)
    {
        body += Show(c.call);
        expected.push_back(c.printed);
    }
    // Deleting an archive sprite keeps it; a new speed reads back.
    body += Show(Call("sprite_exists", {Num(0)}));
    // The delete in the table answered -1, and this extra line confirms that sprite 0 is still
    // there.
    expected.push_back("1");
    // The third argument is the speed type, so both parts of the pair change: 15 with type 1
    // becomes 60 with type 0.
    body += Call("sprite_set_speed", {Num(0), Num(60), Num(0)}) + "    popnull.v\n" +
            Show(Call("sprite_get_speed", {Num(0)})) + Show(Call("sprite_get_speed_type", {Num(0)}));
    expected.insert(expected.end(), {"60", "0"});
    // Here the sprites go in front of the fixed assets, unlike the extra text of Game, so that
    // spr_box takes index 0 and the empty slot index 1. spr_a and "shared" move up to 2 and 3.
    EXPECT_EQ(testgame::OutputOf(sprites + Game(body)), expected);
    // A missing sprite's speed: the strict report, then the console line and -1.
    const Lines missing = testgame::OutputOf(sprites + Game(Show(Call("sprite_get_speed", {Num(7)}))));
    // The three lines are read by index below, so a wrong number of them must stop the test first.
    // The "max is 4" in the first is the size of the table: two sprites from this test and two
    // from the fixed assets.
    ASSERT_EQ(missing.size(), 3u);
    EXPECT_NE(missing[0].find("invalid reference to (sprite) - requested 7 max is 4"), std::string::npos);
    EXPECT_EQ(missing[1], "Sprite id 7 not found");
    EXPECT_EQ(missing[2], "-1");

    // The strict queries report the empty slot and the index past the table.
    struct Refused
    {
        // Argument numbers in these messages count from 1. The object handle that sprite_exists
        // answered with 0 is an incorrect type for sprite_get_name.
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

namespace
{
// A demo-like room: two views, an instance layer, a background, an assets layer
// with a sprite, a tile and a text, a packed tilemap and an effect layer.
const char* kRoom = R"(
.lastid 100002
.texture raw 1 1 0xFFFFFFFF
.tpage 0
.spriteasset "spr_a" 0
.tileset "ts" 0
.object Ball
.endobject
.code ball_code
    exit.i
.end
.code room_code
    exit.i
.end
.rooms 0
.room Start width=800 height=600 views=1 persistent=1 code=room_code
    .view 1 10 20 320 240 0 0 640 480 32 16 -1 -1 -1
    .view 0 0 0 40 30 480 0 160 120 20 15 4 5 100001
    .instance Ball 100 50 100001 code=ball_code xscale=2 colour=0x80FF0000 angle=45
    .instance Ball 7 8 100002
    .layer Instances instances id=1 depth=0
    .ids 100001 100002
    .layer Things assets id=2 depth=-5 x=1.5 hspeed=2
    .sprite spr_el 0 3 4 xscale=2 speed=0.5 index=1
    .tile 5 6 0 1 2 8 9 colour=0x80FFFFFF
    .text txt_el 11 12 -1 "Hi" linespacing=2 paragraphspacing=3 wrap=1
    .layer Ground tilemap id=3 depth=100 visible=0
    .tilemap 0 3 2
    .tiles 7 7 7 7 0x10000002 0
    .layer Sky background id=4 depth=200
    .background sprite=0 htiled=1 colour=0x00FF00 speed=2
.endroom
)";

// Runs main, which returns room_get_info(0, flags...), and hands the struct to check.
template <typename F> void WithInfo(const std::vector<std::string>& flags, F check)
{
    // Room 0 is the fixed first argument and the flags follow in order. With no flags the builtin
    // gets just the room, which is the full-detail case.
    std::vector<std::string> args{Num(0)};
    args.insert(args.end(), flags.begin(), flags.end());
    // main returns the struct instead of printing it, so a check can look up single members and
    // their kinds, which printed text would not show.
    testgame::Game g(std::string(kRoom) + ".code main\n" + Call("room_get_info", args) + "    ret.v\n.end\n");
    // In a helper an ASSERT returns from the helper alone, so after a failed load check is not
    // called but the test that called WithInfo goes on.
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    // The struct is valid only inside check: the value is freed right after, and the game goes
    // when g leaves scope. A check must not keep pointers into it.
    check(r);
    RValue_Free(&r);
}
} // namespace

TEST(RoomInfo, AWholeRoomReadsBackAsTheSourceBuiltIt)
{
    struct Case
    {
        // A path walks members by name and arrays by index, separated by slashes, and gives
        // "<missing>" where a step finds nothing. That makes upper bounds testable: views/7 exists
        // and views/8 does not, so there are 8 views although the room writes two.
        const char* path;
        // Values are compared in their printed form. Some look different from the source: colour
        // 0x80FF0000 is read as a signed 32-bit number, -2130771968; tile word 0x10000002 is
        // 268435458; blend colour 0x00FF00 is 65280.
        const char* value;
    } cases[] = {
        // The room record.
        {"width", "800"}, {"height", "600"}, {"persistent", "1"}, {"creationCode", "100001"},
        {"physicsWorld", "0"}, {"enableViews", "1"}, {"clearViewportBackground", "1"},
        // Views: the two written, then defaults; a follow value from 100000 is an instance.
        {"views/0/visible", "1"}, {"views/0/xview", "10"}, {"views/0/yview", "20"}, {"views/0/wview", "320"},
        {"views/0/hport", "480"}, {"views/0/vborder", "16"}, {"views/0/object", "ref object -1"},
        {"views/1/visible", "0"}, {"views/1/xport", "480"}, {"views/1/hspeed", "4"}, {"views/1/vspeed", "5"},
        {"views/1/object", "ref instance 100001"}, {"views/7/cameraID", "-1"}, {"views/8", "<missing>"},
        // Layers in depth order, each with its own members.
        {"layers/0/name", "Things"}, {"layers/0/id", "2"}, {"layers/0/depth", "-5"},
        {"layers/0/xoffset", "1.50"}, {"layers/0/hspeed", "2"}, {"layers/0/beginScript", "-1"},
        {"layers/0/shaderID", "ref shader -1"}, {"layers/0/effectInfo", "<missing>"},
        {"layers/1/name", "Instances"}, {"layers/2/name", "Ground"}, {"layers/2/visible", "0"},
        {"layers/3/name", "Sky"}, {"layers/4", "<missing>"},
        // The assets layer's text, sprite and tile.
        {"layers/0/elements/0/type", "9"}, {"layers/0/elements/0/name", "txt_el"},
        {"layers/0/elements/0/text", "Hi"}, {"layers/0/elements/0/line_spacing", "2"},
        {"layers/0/elements/0/paragraph_spacing", "3"}, {"layers/0/elements/0/wrap", "1"},
        {"layers/0/elements/0/font_index", "ref font -1"},
        {"layers/0/elements/1/type", "4"}, {"layers/0/elements/1/name", "spr_el"},
        {"layers/0/elements/1/sprite_index", "ref sprite 0"}, {"layers/0/elements/1/image_xscale", "2"},
        {"layers/0/elements/1/image_speed", "0.50"}, {"layers/0/elements/1/image_index", "1"},
        {"layers/0/elements/1/x", "3"},
        {"layers/0/elements/2/type", "7"}, {"layers/0/elements/2/x", "5"}, {"layers/0/elements/2/xo", "1"},
        {"layers/0/elements/2/yo", "2"}, {"layers/0/elements/2/width", "8"}, {"layers/0/elements/2/height", "9"},
        {"layers/0/elements/2/image_alpha", "0"}, {"layers/0/elements/2/name", "<missing>"},
        // Instance elements, the tilemap with its unpacked words, the background.
        {"layers/1/elements/0/inst_id", "ref instance 100002"}, {"layers/1/elements/1/inst_id", "ref instance 100001"},
        {"layers/2/elements/0/type", "5"}, {"layers/2/elements/0/width", "3"}, {"layers/2/elements/0/height", "2"},
        {"layers/2/elements/0/tileset_index", "ref tileset 0"},
        {"layers/2/elements/0/tiles", "[ 7,7,7,7,268435458,0 ]"},
        {"layers/3/elements/0/type", "1"}, {"layers/3/elements/0/htiled", "1"}, {"layers/3/elements/0/vtiled", "0"},
        {"layers/3/elements/0/blendColour", "65280"}, {"layers/3/elements/0/image_speed", "2"},
        // Placed instances in record order.
        {"instances/0/x", "100"}, {"instances/0/y", "50"}, {"instances/0/object_index", "Ball"},
        {"instances/0/creation_code", "100000"}, {"instances/0/pre_creation_code", "-1"},
        {"instances/0/xscale", "2"}, {"instances/0/angle", "45"}, {"instances/0/colour", "-2130771968"},
        {"instances/0/id", "ref instance 100001"}, {"instances/1/creation_code", "-1"},
        {"instances/1/x", "7"}, {"instances/2", "<missing>"},
    };
    // The layers come sorted by depth, -5, 0, 100, 200, so Things is index 0 although Instances is
    // declared first. Elements are not in source order either: instance 100002 comes before
    // 100001, and the text before the sprite and the tile.
    WithInfo({}, [&](const RValue& info) {
        for (const Case& c : cases)
            EXPECT_EQ(testgame::ValueAt(info, c.path), c.value) << c.path;
        // Tile words are int64 values; sizes and ids are integers, positions reals.
        const RValue* layers = info.pObj->FindMemberByName("layers");
        // The lookup gives a pointer, so a missing "layers" must stop the lambda here before the
        // next line reads through it.
        ASSERT_NE(layers, nullptr);
        // Index 2 is the Ground layer in depth order, and its first element is the tilemap.
        const RValue& map = layers->pArr->items[2].pObj->FindMemberByName("elements")->pArr->items[0];
        // The kinds are checked separately because an int64, an int32 and a whole real all print
        // alike. Item 4 is the word 0x10000002, the one with a high bit set.
        EXPECT_EQ(RValue_Kind(map.pObj->FindMemberByName("tiles")->pArr->items[4]), (uint32_t)RVK_Int64);
        EXPECT_EQ(RValue_Kind(*map.pObj->FindMemberByName("width")), (uint32_t)RVK_Int32);
        EXPECT_EQ(RValue_Kind(*map.pObj->FindMemberByName("x")), (uint32_t)RVK_Number);
    });
}

TEST(RoomInfo, TheFlagsLeaveOutWhatTheyTurnOff)
{
    // The flags stand in the order views, instances, layers, elements, tile words. The false is
    // pushed as a boolean, not as a real.
    const std::string f = "    push.b 0\n    conv.b.v\n", undef = Undef();
    WithInfo({f, f, f}, [](const RValue& info) {
        // With the first three off, the 10 members left are the room's own record, and the three
        // lists are absent, not empty.
        EXPECT_EQ(testgame::MemberCount(info), 10);
        EXPECT_EQ(testgame::ValueAt(info, "views"), "<missing>");
        EXPECT_EQ(testgame::ValueAt(info, "layers"), "<missing>");
        EXPECT_EQ(testgame::ValueAt(info, "instances"), "<missing>");
    });
    // Undefined reads as true; elements and tile words follow their own flags.
    WithInfo({undef, f, undef, undef, f}, [](const RValue& info) {
        EXPECT_EQ(testgame::ValueAt(info, "views/0/xview"), "10");
        EXPECT_EQ(testgame::ValueAt(info, "instances"), "<missing>");
        EXPECT_EQ(testgame::ValueAt(info, "layers/2/elements/0/width"), "3");
        EXPECT_EQ(testgame::ValueAt(info, "layers/2/elements/0/tiles"), "<missing>");
    });
    // The fourth flag removes the elements of a layer but keeps the layer with its name. The fifth
    // is left out and has nothing to act on.
    WithInfo({undef, undef, undef, f}, [](const RValue& info) {
        EXPECT_EQ(testgame::ValueAt(info, "layers/0/name"), "Things");
        EXPECT_EQ(testgame::ValueAt(info, "layers/0/elements"), "<missing>");
    });
}

TEST(RoomInfo, AMissingRoomIsReportedAndGivesNothing)
{
    testgame::Game g(std::string(kRoom) + ".code main\n" + Show(Call("room_get_info", {Num(3)})) + "    exit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    g.ClearOutput();
    // The missing room does not end the game: the builtin prints its report, returns undefined and
    // main goes on to print that, which is why two lines are expected.
    RValue r = g.Run("main");
    RValue_Free(&r);
    ASSERT_EQ(g.Output().size(), 2u);
    EXPECT_NE(g.Output()[0].find("room_get_info argument 1 invalid reference to (room) - requested 3"),
              std::string::npos);
    EXPECT_EQ(g.Output()[1], "undefined");
}

TEST(RoomBuiltins, ViewsSizesAndPlacedInstancesChange)
{
    // After the room and the view come the visible flag and the rectangle, so this hides view 0
    // and gives it 1,2,3,4. The getter returns the same five values in the same order.
    const std::string setViewport = Call("room_set_viewport", {Num(0), Num(0), Num(0), Num(1), Num(2), Num(3), Num(4)});
    // Changes and reads alternate in main, so each Show sees the effect of the calls before it.
    // The clearing sits in a code entry of its own, which lets the test inspect the room records
    // in between.
    testgame::Game g(std::string(kRoom) + ".code main\n" +
                     Show(Call("room_get_viewport", {Num(0), Num(0)})) +
                     Show(Call("room_get_viewport", {Num(0), Num(8)})) +
                     Show(Call("room_get_camera", {Num(0), Num(1)})) +
                     Show(Call("room_get_camera", {Num(0), Num(8)})) + setViewport + "    popnull.v\n" +
                     Show(Call("room_get_viewport", {Num(0), Num(0)})) +
                     Call("room_set_camera", {Num(0), Num(1), Num(9)}) + "    popnull.v\n" +
                     Show(Call("room_get_camera", {Num(0), Num(1)})) +
                     Call("room_set_width", {Num(0), Num(1024)}) + "    popnull.v\n" +
                     Call("room_set_persistent", {Num(0), Num(0)}) + "    popnull.v\n" +
                     Show(Call("room_instance_add", {Num(0), Num(5), Num(6), Num(0)})) +
                     Show(Call("room_add", {})) + Show(Call("room_duplicate", {Num(0)})) +
                     Show(Call("room_exists", {Num(2)})) + "    exit.i\n.end\n.code clear\n" +
                     Call("room_instance_clear", {Num(0)}) + "    popnull.v\n    exit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    g.ClearOutput();
    RValue r = g.Run("main");
    RValue_Free(&r);
    // View 8 is past the last one and gives five zeros, or camera -1. The added instance gets
    // 100003, one above the .lastid of the game text. room_add takes index 1 and room_duplicate
    // index 2, the one room_exists then confirms.
    EXPECT_EQ(g.Output(), (Lines{"[ 1,0,0,640,480 ]", "[ 0,0,0,0,0 ]", "2", "-1", "[ 0,1,2,3,4 ]", "9",
                                 "ref instance 100003", "ref room __newroom1", "ref room __newroom2", "1"}));
    const CRoom* room = Room_GetByIndex(0);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->width, 1024);
    EXPECT_FALSE(room->persistent);
    // Two instances placed in the game text plus the one added by main make 3.
    EXPECT_EQ(room->instanceRecordCount, 3);
    // The copy took the record with the added instance; clearing empties the room's.
    ASSERT_NE(Room_GetByIndex(2), nullptr);
    EXPECT_EQ(Room_GetByIndex(2)->instanceRecordCount, 3);
    RValue cleared = g.Run("clear");
    RValue_Free(&cleared);
    EXPECT_EQ(Room_GetByIndex(0)->instanceRecordCount, 0);
    // The copy still has its 3 records after the original was emptied, so the two rooms do not
    // share one list.
    EXPECT_EQ(Room_GetByIndex(2)->instanceRecordCount, 3);
}

TEST(RoomBuiltins, MissingRoomsAreReportedAndChangeNothing)
{
    struct Case
    {
        // The room_assign case has a valid first argument and a missing second one, so it checks
        // that the source room is tested too, and that the message names argument 2.
        std::string body;
        const char* message;
    } cases[] = {
        {Show(Call("room_assign", {Num(0), Num(9)})), "room_assign argument 2 invalid reference to (room) - requested 9"},
        {Show(Call("room_instance_add", {Num(9), Num(0), Num(0), Num(0)})),
         "room_instance_add argument 1 invalid reference to (room) - requested 9"},
        {Show(Call("room_duplicate", {Num(9)})), "room_duplicate argument 1 invalid reference to (room) - requested 9"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        EXPECT_NE(testgame::ErrorOf(std::string(kRoom) + ".code main\n" + c.body + "    exit.i\n.end\n").find(c.message),
                  std::string::npos);
    }
}

TEST(TextureGroupMode, TheStandInSpriteMustExist)
{
    // Game adds one exit and one .end after the body, so this text closes main itself and opens a
    // second entry, "missing", for Game to close. Sprite 0 exists and 5 does not, as the fixed
    // assets have two sprites.
    const std::string body = Call("texturegroup_set_mode", {Num(0), Num(0), Num(0)}) + "    popnull.v\n" +
                             Show(Str("set")) + "    exit.i\n.end\n.code missing\n" +
                             Call("texturegroup_set_mode", {Num(0), Num(0), Num(5)}) + "    popnull.v\n";
    testgame::Game g(Game(body));
    ASSERT_TRUE(g.ok()) << g.error();
    g.ClearOutput();
    RValue r = g.Run("main");
    RValue_Free(&r);
    EXPECT_EQ(g.Output(), (Lines{"set"}));
    // The setting is read from the manager directly, and it is also the starting point for the
    // second run: a 0 that has to go back to -1.
    EXPECT_EQ(g_TextureLoadManager.m_defaultSprite, 0);
    g.ClearOutput();
    // Running the second entry in the same game shows that a missing sprite resets an earlier
    // choice, where merely ignoring the call would leave 0 in place.
    r = g.Run("missing");
    RValue_Free(&r);
    EXPECT_EQ(g.Output(), (Lines{"texturegroup_mode: Specified sprite 5 does not exist, switching back to default"}));
    EXPECT_EQ(g_TextureLoadManager.m_defaultSprite, -1);
}

// No path or time-line asset exists: the queries answer as for a missing one, the
// strict ones report the reference, and the copies and deletions their own texts.
TEST(PathAndTimelineBuiltins, EveryIndexNamesAMissingAsset)
{
    const Lines out = Printed(Show(Call("path_exists", {Num(0)})) + Show(Call("path_get_name", {Num(0)})) +
                              Show(Call("timeline_exists", {Num(0)})) + Show(Call("timeline_get_name", {Num(3)})));
    // Existence and name queries accept a missing index without any report, unlike the calls
    // listed below.
    EXPECT_EQ(out, (Lines{"0", "<undefined>", "0", "<undefined>"}));
    struct Case
    {
        // Both tables are empty, hence "max is 0" whichever index is asked for. Undefined is
        // refused for its type before any index is looked up.
        std::string body;
        const char* message;
    } cases[] = {
        {Show(Call("path_get_length", {Num(0)})), "invalid reference to (path) - requested 0 max is 0"},
        {Show(Call("path_get_point_x", {Num(2), Num(0)})), "invalid reference to (path) - requested 2 max is 0"},
        {Show(Call("path_get_closed", {Undef()})), "path_get_closed argument 1 incorrect type (undefined) expecting a path"},
        {Show(Call("timeline_delete", {Num(1)})), "invalid reference to (timeline) - requested 1 max is 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // On a mismatch the game is run once more so that the failure shows the whole error text
        // it gave.
        EXPECT_NE(testgame::ErrorOf(Game(c.body)).find(c.message), std::string::npos) << testgame::ErrorOf(Game(c.body));
    }
}

// A group lists its names, pages, sprites, fonts and tilesets as the archive gives
// them; a name no group has gives an empty list, a wrong count the message.
TEST(TextureGroupLists, GroupsListTheirMembers)
{
    // The sprites are listed as 1, 0 on purpose: a list sorted by index would come back the other
    // way round.
    const std::string extra = ".tileset \"ts\" 0\n.texturegroup \"Level\" 0 \"\" \"\" 0\n"
                              ".groupassets sprites 1 0\n.groupassets tilesets 0\n";
    // list gives a value to pass on, while length gives a finished print statement, so the first
    // nests inside the second.
    auto list = [](const char* fn, const char* group) { return Call(fn, {Str(group)}); };
    auto length = [](const std::string& a) { return Show(Call("array_length", {a})); };
    const Lines out =
        Printed(Show(Call("array_get", {Call("texturegroup_get_names", {}), Num(0)})) +
                    length(list("texturegroup_get_textures", "level")) +
                    Show(Call("sprite_get_name", {Call("array_get", {list("texturegroup_get_sprites", "Level"), Num(0)})})) +
                    Show(Call("sprite_get_name", {Call("array_get", {list("texturegroup_get_sprites", "Level"), Num(1)})})) +
                    length(list("texturegroup_get_fonts", "Level")) + length(list("texturegroup_get_tilesets", "Level")) +
                    length(list("texturegroup_get_sprites", "nothing")),
                extra);
    // The page query asks for "level" and still finds "Level", so case does not matter in group
    // names. The sprites come back as shared, spr_a, the order of the group text. The group has no
    // fonts, and an unknown name gives length 0.
    EXPECT_EQ(out, (Lines{"Level", "1", "shared", "spr_a", "0", "1", "0"}));
    EXPECT_NE(testgame::ErrorOf(Game(Show(Call("texturegroup_get_tilesets", {})), extra))
                  .find("texturegroup_get_tilesets() - needs the name of the texture group"),
              std::string::npos);
}

// A tileset's layout and its animated tiles: a row that repeats its own tile, or
// starts with 0, adds no member to "frames".
TEST(TilesetBuiltins, InfoGivesTheLayoutAndTheAnimatedTiles)
{
    // The rows belong to tiles 0 to 3, with three frames each. Row 1 1 1 repeats its own tile and
    // row 0 0 0 starts with 0, so just tiles 2 and 3 are animated.
    const std::string extra = ".tileset \"ts\" 0 tilewidth=1 tileheight=1 columns=1 tilecount=4 framecount=3 "
                              "framelength=2500 sepx=2 borderx=3\n.tileframes 0 0 0  1 1 1  2 3 0  3 7 3\n";
    const std::string info = Call("tileset_get_info", {Num(0)});
    // Each member is read from a new tileset_get_info call, as the text of the call is repeated in
    // every statement.
    auto member = [&](const char* name) { return Show(Call("struct_get", {info, Str(name)})); };
    const std::string frames = Call("struct_get", {info, Str("frames")});
    const Lines out = Printed(Show(Call("tileset_get_name", {Num(0)})) + Show(Call("tileset_get_name", {Num(5)})) +
                                  member("width") + member("tile_count") + member("frame_count") +
                                  member("frame_length_ms") + member("tile_horizontal_separator") +
                                  member("tile_border_x") + member("texture") + member("sprite_index") +
                                  Show(Call("struct_names_count", {frames})) +
                                  Show(Call("struct_get", {frames, Str("2")})) +
                                  Show(Call("struct_get", {frames, Str("3")})) +
                                  Show(Call("tileset_get_info", {Num(9)})),
                              extra);
    // A frame length of 2500 is given as 2.50 milliseconds. "frames" has 2 members, keyed by the
    // tile number as text: row 2 3 0 ends at the 0 and gives [ 2,3 ], while 3 7 3 has no 0 and
    // keeps all three. A missing tileset gives undefined.
    EXPECT_EQ(out, (Lines{"ts", "<undefined>", "1", "4", "3", "2.50", "2", "3", "0", "-1", "2", "[ 2,3 ]", "[ 3,7,3 ]",
                          "undefined"}));
}

// The origin and box setters change what the queries read; a mode outside the
// three changes nothing, and a bitmap sprite refuses the skeleton mask kind.
TEST(SpriteBuiltins, SettersChangeTheOriginAndTheBox)
{
    auto Do = [](const std::string& v) { return v + "    popnull.v\n"; };
    auto get = [](const char* fn) { return Show(Call(fn, {Num(0)})); };
    // The mode is 0 after the first box call, then set to 2, the manual mode, before the second,
    // so the zero box is what the right edge reads back. Mode 5 is ignored and the mode stays 2.
    const Lines out = Printed(Do(Call("sprite_set_offset", {Num(0), Num(2), Num(1)})) + get("sprite_get_xoffset") +
                              get("sprite_get_yoffset") + Do(Call("sprite_set_bbox", {Num(0), Num(0), Num(0), Num(0), Num(0)})) +
                              get("sprite_get_bbox_mode") + Do(Call("sprite_set_bbox_mode", {Num(0), Num(2)})) +
                              Do(Call("sprite_set_bbox", {Num(0), Num(0), Num(0), Num(0), Num(0)})) +
                              get("sprite_get_bbox_right") + Do(Call("sprite_set_bbox_mode", {Num(0), Num(5)})) +
                              get("sprite_get_bbox_mode"));
    EXPECT_EQ(out, (Lines{"2", "1", "0", "0", "2"}));
    // The eighth argument, 4, is the mask kind; the rest are zeros because the kind alone is
    // enough to cause the refusal.
    const std::string spine =
        Do(Call("sprite_collision_mask", {Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(4), Num(0)}));
    EXPECT_NE(testgame::ErrorOf(Game(spine)).find("sprite_collision_mask: kind cannot be bboxkind_spine for bitmap sprites"),
              std::string::npos);
}

// A font's face, size and style as the archive gives them; the strict queries
// report a missing font and give their neutral values.
TEST(FontBuiltins, FaceSizeAndStyleReadBack)
{
    const std::string extra = ".fontasset \"fnt_title\" 0 face=\"Deja Sans\" size=14.5 bold=1\n";
    auto get = [](const char* fn) { return Show(Call(fn, {Num(0)})); };
    // The size keeps its fraction, 14.5, and bold and italic are separate flags, with just bold
    // set in the font above.
    EXPECT_EQ(Printed(get("font_get_fontname") + get("font_get_size") + get("font_get_bold") + get("font_get_italic"),
                      extra),
              (Lines{"Deja Sans", "14.50", "1", "0"}));
    struct Case
    {
        const char* fn;
        // The calls need different numbers of arguments, so each case brings its own list. The
        // index 3 comes first in every one.
        std::vector<std::string> args;
    } cases[] = {{"font_get_size", {Num(3)}},
                 {"font_get_first", {Num(3)}},
                 {"font_get_last", {Num(3)}},
                 {"font_delete", {Num(3)}},
                 {"font_replace_sprite", {Num(3), Num(0), Num(32), Num(0), Num(0)}}};
    for (const Case& c : cases)
    {
        // The message is built from the builtin's name because the rest is the same for these
        // calls. The "max is 1" counts the single font declared in the extra text.
        const std::string message = std::string(c.fn) + " argument 1 invalid reference to (font) - requested 3 max is 1";
        EXPECT_NE(testgame::ErrorOf(Game(Show(Call(c.fn, c.args)), extra)).find(message), std::string::npos) << message;
    }
    // A font file that cannot be read makes no font: the font handle -1.
    const Lines added =
        Printed(Show(Call("font_add", {Str("missing.ttf"), Num(12), Num(0), Num(0), Num(32), Num(127)})), extra);
    ASSERT_FALSE(added.empty());
    // Only the last line is compared, so a report printed while the file fails to load does not
    // disturb the check. The result is a font handle of -1, not a plain number.
    EXPECT_EQ(added.back(), "ref font -1");
}
