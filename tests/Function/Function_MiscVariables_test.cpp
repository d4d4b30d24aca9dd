// Variables by name and hash, statics, value clones and the collector's builtins,
// in games run through the runner's start-up.
#include "Function/LangTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace langtest;

namespace
{
using Lines = std::vector<std::string>;

// Builds the text that creates a struct from name and value pairs. The names are plain text and
// are turned into pushes here, while the values must already be push text, which is what lets one
// Obj sit inside another. An empty list gives a struct without members.
std::string Obj(const std::vector<std::pair<std::string, std::string>>& members)
{
    // The pairs are flattened to name, value, name, value: {{"a", Num(4)}} becomes the two
    // arguments Str("a") and Num(4).
    std::vector<std::string> args;
    for (const auto& m : members)
    {
        args.push_back(Str(m.first));
        args.push_back(m.second);
    }
    return Call("@@NewObject@@", args);
}
// The struct argument and the result are both push text, so reads nest: SGet(SGet(c, "in"),
// "list") walks two levels down.
std::string SGet(const std::string& s, const std::string& name) { return Call("struct_get", {s, Str(name)}); }
std::string SSet(const std::string& s, const std::string& name, const std::string& v)
{
    // Do makes a whole statement of the call, so SSet is joined to a body with +, while SGet gives
    // a value to hand to Show, Same or Call.
    return Do(Call("struct_set", {s, Str(name), v}));
}
// x == y (references for arrays and structs) as 1 or 0.
std::string Same(const std::string& x, const std::string& y) { return x + y + "    set.v.v eq\n    conv.b.v\n"; }

// getv(): self.v, for methods bound to a struct; counter: a function with statics.
const char* kExtra = R"(
.code getv
    push.v self.v
    ret.v
.end
.code counter
    pushi.e 0
    conv.i.v
    ret.v
.end
)";
} // namespace

TEST(MiscVariables, GlobalsByNameSkipBuiltinVariables)
{
    // "points" is absent at first (0), then exists (1) and reads 7 both by name and directly. An
    // unknown name reads as undefined. "room" is a builtin variable, so by name it is undefined
    // too, and setting it to 3 raises nothing and leaves that answer unchanged.
    EXPECT_EQ(Printed(Show(Call("variable_global_exists", {Str("points")})) +
                      Do(Call("variable_global_set", {Str("points"), Num(7)})) +
                      Show(Call("variable_global_exists", {Str("points")})) +
                      Show(Call("variable_global_get", {Str("points")})) + Show(Get("points")) +
                      Show(Call("variable_global_get", {Str("nothing_here")})) +
                      Show(Call("variable_global_get", {Str("room")})) +
                      Do(Call("variable_global_set", {Str("room"), Num(3)})) + Show(Call("variable_global_get", {Str("room")})),
                      kExtra),
              (Lines{"0", "1", "7", "7", "undefined", "undefined", "undefined"}));
}

TEST(MiscVariables, StructMembersByNameAndHash)
{
    // The two setters differ in what they return, like s.a++ and ++s.a: with a at 4, the post form
    // stores 5 and gives the old 4, then the pre form stores 6 and gives 6. The hash of
    // "fresh_name" is taken before any struct has that member, and a value stored under the hash
    // is then found under the name as well.
    const std::string body =
        Set("s", Obj({{"a", Num(4)}})) + Show(Call("struct_exists", {Get("s"), Str("a")})) +
        Show(Call("variable_struct_exists", {Get("s"), Str("zz")})) + Show(SGet(Get("s"), "zz")) +
        Show(Call("variable_struct_set_post", {Get("s"), Str("a"), Num(5)})) + Show(SGet(Get("s"), "a")) +
        Show(Call("variable_struct_set_pre", {Get("s"), Str("a"), Num(6)})) + Show(SGet(Get("s"), "a")) +
        Set("h", Call("variable_get_hash", {Str("fresh_name")})) +
        Do(Call("struct_set_from_hash", {Get("s"), Get("h"), Str("by hash")})) +
        Show(Call("struct_get_from_hash", {Get("s"), Get("h")})) + Show(SGet(Get("s"), "fresh_name")) +
        Show(Call("struct_exists_from_hash", {Get("s"), Get("h")})) +
        Show(Call("struct_get_from_hash", {Get("s"), Num(-1)})) +
        Show(Call("variable_get_hash", {Str("@@Dispose@@")})) + Show(Call("struct_names_count", {Get("s")})) +
        Do(Call("struct_remove", {Get("s"), Str("a")})) + Show(Call("struct_get_names", {Get("s")})) +
        Do(Call("struct_remove_from_hash", {Get("s"), Get("h")})) + Show(Call("struct_names_count", {Get("s")})) +
        Show(Get("s"));
    // The second half of the list is the hash part: hash -1 reads as undefined, "@@Dispose@@" has
    // hash -1, and the count goes from 2 to 0 as "a" is removed by name and "fresh_name" by hash.
    EXPECT_EQ(Printed(body, kExtra), (Lines{"1", "0", "undefined", "4", "5", "6", "6", "by hash", "by hash", "1",
                                            "undefined", "-1", "2", "[ \"fresh_name\" ]", "0", "{  }"}));
}

TEST(MiscVariables, SetRefusesEmptyAndInternalNames)
{
    // The three setters word their refusals differently, and struct_set reports under the name
    // variable_struct_set, so the expected text is kept per case.
    struct Case
    {
        const char* builtin;
        const char* name;
        const char* message;
    } cases[] = {
        {"struct_set", "", "variable_struct_set: illegal to use empty names"},
        {"variable_struct_set_pre", "", "illegal to use empty names"},
        {"variable_struct_set", "@@x", "illegal to use internal names (names that start with @@)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.builtin);
        // The struct is new and empty, so the name is the one thing left to refuse. find() matches
        // a part of the error, which leaves room for text around the message.
        EXPECT_NE(Raised(Do(Call(c.builtin, {Obj({}), Str(c.name), Num(1)})), kExtra).find(c.message),
                  std::string::npos);
    }
    // The message counts arguments from 0, so the number 3 passed in place of the struct is
    // "argument 0".
    EXPECT_NE(Raised(Do(Call("struct_foreach", {Num(3), Fn("add")})), kExtra)
                  .find("struct_foreach :: argument 0 should be of type struct"),
              std::string::npos);
}

TEST(MiscVariables, ForeachSeesEveryMemberAndWhatTheCallbackChanges)
{
    // echo shows the name and the value; a callback that removes the other member
    // keeps the walk from reaching it.
    const char* remover = R"(
.code drop_b args=2
    push.v argbuiltin.argument0
    call.i show_debug_message 1
    popnull.v
    push.s "b"
    conv.s.v
    push.v global.s
    call.i struct_remove 2
    popnull.v
    pushi.e 0
    conv.i.v
    ret.v
.end
)";
    // A single member keeps this check independent of the map's order: the callback prints the
    // name, then the value.
    Lines plain = Printed(Set("s", Obj({{"k", Num(1)}})) + Do(Call("struct_foreach", {Get("s"), Fn("echo")})), kExtra);
    EXPECT_EQ(plain, (Lines{"k", "1"}));
    // drop_b reads the struct from global.s instead of receiving it, so the struct has to be
    // stored as "s" before the walk starts.
    Lines removed = Printed(Set("s", Obj({{"a", Num(1)}, {"b", Num(2)}})) +
                                Do(Call("struct_foreach", {Get("s"), Fn("drop_b")})) + Show(Get("s")),
                            std::string(kExtra) + remover);
    // back() on an empty vector is undefined behaviour, so the test stops here if nothing was
    // printed.
    ASSERT_FALSE(removed.empty());
    // Whichever member comes first in the map, "b" is gone afterwards and the walk
    // printed one name when "b" came second, two when it came first.
    EXPECT_EQ(removed.back(), "{ a : 1 }");
    // The closing Show adds one line to the walk's own: two lines in total if "a" is visited
    // first, three if "b" is. An exact count would tie the test to the map's order.
    EXPECT_LE(removed.size(), 3u);
}

TEST(MiscVariables, StaticLinks)
{
    // Once b is the static struct of a, reading a.x falls through to b and gives 9, and
    // struct_exists agrees with 1. A number has no statics and gives undefined, while the statics
    // of counter show no names here.
    const std::string body =
        Set("a", Obj({})) + Set("b", Obj({{"x", Num(9)}})) + Do(Call("static_set", {Get("a"), Get("b")})) +
        Show(Same(Call("static_get", {Get("a")}), Get("b"))) + Show(SGet(Get("a"), "x")) +
        Show(Call("struct_exists", {Get("a"), Str("x")})) + Show(Call("static_get", {Num(5)})) +
        Show(Call("struct_get_names", {Call("static_get", {Fn("counter")})}));
    EXPECT_EQ(Printed(body, kExtra), (Lines{"1", "9", "1", "undefined", "[  ]"}));
    // Both texts run after a has been linked to b. The first closes a ring of two, b back to a,
    // and the second links a to itself; either would give a member lookup no end.
    for (const std::string& loop : {Do(Call("static_set", {Get("b"), Get("a")})),
                                    Do(Call("static_set", {Get("a"), Get("a")}))})
        EXPECT_NE(Raised(Set("a", Obj({})) + Set("b", Obj({})) + Do(Call("static_set", {Get("a"), Get("b")})) + loop,
                         kExtra)
                      .find("static_set :: infinite loop detected, unable to set"),
                  std::string::npos);
}

// ---- clones -------------------------------------------------------------------------------

TEST(MiscClone, SharingCyclesAndDepthSurviveTheCopy)
{
    // Each case is a body for its own game and the lines it must print. Same prints 1 for one
    // shared object and 0 for two, so most cases tell sharing from copying by identity, since
    // equal contents would print alike.
    struct Case
    {
        const char* what;
        // In the shared array case p and q of the copy are one array, so pushing 2 through p shows
        // as [ 1,2 ] through q, while r and the original a stay [ 1 ].
        std::string body;
        // The depth cases read as follows: at depth 0 the struct is new (0) but its array is
        // shared (1); at depth 1 the array is new (0) and the array inside it is shared (1).
        // Without a depth the copy goes all the way down.
        Lines printed;
    } cases[] = {
        {"plain values", Show(Call("variable_clone", {Num(2.5)})) + Show(Call("variable_clone", {Str("t")})), {"2.50", "t"}},
        {"a cycle clones to a cycle of the copy",
         Set("s", Obj({{"n", Num(1)}})) + SSet(Get("s"), "me", Get("s")) + Set("c", Call("variable_clone", {Get("s")})) +
             Show(Same(SGet(Get("c"), "me"), Get("c"))) + Show(Same(Get("c"), Get("s"))),
         {"1", "0"}},
        {"one shared array stays one, two equal arrays stay two",
         Set("a", Nums({1})) +
             Set("s", Obj({{"p", Get("a")}, {"q", Get("a")}, {"r", Nums({1})}})) +
             Set("c", Call("variable_clone", {Get("s")})) + Show(Same(SGet(Get("c"), "p"), SGet(Get("c"), "q"))) +
             Show(Same(SGet(Get("c"), "p"), Get("a"))) + Show(Same(SGet(Get("c"), "p"), SGet(Get("c"), "r"))) +
             Do(Call("array_push", {SGet(Get("c"), "p"), Num(2)})) + Show(SGet(Get("c"), "q")) +
             Show(SGet(Get("c"), "r")) + Show(Get("a")),
         {"1", "0", "0", "[ 1,2 ]", "[ 1 ]", "[ 1 ]"}},
        {"nested structs and arrays are copied to the full depth",
         Set("s", Obj({{"in", Obj({{"list", Arr({Nums({5})})}})}})) + Set("c", Call("variable_clone", {Get("s")})) +
             Do(Call("array_push", {Call("array_first", {SGet(SGet(Get("c"), "in"), "list")}), Num(6)})) +
             Show(Get("s")) + Show(Get("c")),
         {"{ in : { list : [ [ 5 ] ] } }", "{ in : { list : [ [ 5,6 ] ] } }"}},
        {"depth 0 and a negative depth share the members",
         Set("s", Obj({{"l", Nums({1})}})) + Show(Same(SGet(Call("variable_clone", {Get("s"), Num(0)}), "l"), SGet(Get("s"), "l"))) +
             Show(Same(SGet(Call("variable_clone", {Get("s"), Num(-4)}), "l"), SGet(Get("s"), "l"))) +
             Show(Same(Call("variable_clone", {Get("s"), Num(0)}), Get("s"))),
         {"1", "1", "0"}},
        {"depth 1 copies the arrays and shares what they hold",
         Set("in", Nums({1})) + Set("s", Obj({{"l", Arr({Get("in")})}})) + Set("c", Call("variable_clone", {Get("s"), Num(1)})) +
             Show(Same(SGet(Get("c"), "l"), SGet(Get("s"), "l"))) +
             Show(Same(Call("array_first", {SGet(Get("c"), "l")}), Get("in"))),
         {"0", "1"}},
        {"a method bound to the cloned struct follows the copy, one bound outside keeps its binding",
         Set("o", Obj({{"v", Num(7)}})) + Set("s", Obj({{"v", Num(1)}})) +
             SSet(Get("s"), "m", Call("method", {Get("s"), Fn("getv")})) +
             SSet(Get("s"), "out", Call("method", {Get("o"), Fn("getv")})) + Set("c", Call("variable_clone", {Get("s")})) +
             SSet(Get("c"), "v", Num(2)) + Show(Call("method_call", {SGet(Get("c"), "m")})) +
             Show(Call("method_call", {SGet(Get("s"), "m")})) + Show(Call("method_call", {SGet(Get("c"), "out")})) +
             Show(Same(SGet(Get("c"), "m"), SGet(Get("s"), "m"))),
         {"2", "1", "7", "0"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // In the method case the copy's v becomes 2, so its own m gives 2, the original's m still
        // gives 1, and the method bound to o gives 7 from either struct.
        EXPECT_EQ(Printed(c.body, kExtra), c.printed);
    }
}

TEST(MiscClone, WeakReferencesAndInstancesAreSharedWithANotice)
{
    // The target stays in the variable t, so the weak reference is still alive when the copy asks
    // about it.
    const std::string body = Set("t", Obj({})) + Set("s", Obj({{"w", Call("weak_ref_create", {Get("t")})}})) +
                             Set("c", Call("variable_clone", {Get("s")})) +
                             Show(Same(SGet(Get("c"), "w"), SGet(Get("s"), "w"))) +
                             Show(Call("weak_ref_alive", {SGet(Get("c"), "w")}));
    // The notice comes first because it is printed while cloning, before the two Shows. The 1
    // after it means that copy and original hold the same weak reference.
    EXPECT_EQ(Printed(body, kExtra),
              (Lines{"variable_clone(): Trying to clone unsupported object type - object will only be shallow copied",
                     "1", "1"}));
}

TEST(MiscClone, AFunctionsStaticStructIsRefused)
{
    // The refusal concerns the function's static struct passed directly; a struct that merely
    // links to it takes the other path below.
    EXPECT_NE(Raised(Do(Call("variable_clone", {Call("static_get", {Fn("counter")})})), kExtra)
                  .find("variable_clone(): Unable to clone a static structure"),
              std::string::npos);
    // A struct linked to those statics still clones, and keeps the link.
    EXPECT_EQ(Printed(Set("s", Obj({{"n", Num(1)}})) + Do(Call("static_set", {Get("s"), Call("static_get", {Fn("counter")})})) +
                          Show(Same(Call("static_get", {Call("variable_clone", {Get("s")})}),
                                    Call("static_get", {Fn("counter")}))),
                      kExtra),
              (Lines{"1"}));
}

// ---- the collector --------------------------------------------------------------------------

TEST(MiscCollector, SwitchesAndBudgetReadBack)
{
    // gc_get_target_frame_time is registered with one argument, hence the 0 passed to it. The
    // budget starts at 100, and -250 reads back unchanged, so no lower bound is applied. The
    // switch and the budget are put back before the test ends.
    EXPECT_EQ(Printed(Show(Call("gc_is_enabled")) + Do(Call("gc_enable", {Num(0)})) + Show(Call("gc_is_enabled")) +
                          Do(Call("gc_enable", {Num(1)})) + Show(Call("gc_get_target_frame_time", {Num(0)})) +
                          Do(Call("gc_target_frame_time", {Int64(-250)})) +
                          Show(Call("gc_get_target_frame_time", {Num(0)})) +
                          Do(Call("gc_target_frame_time", {Int64(100)})) +
                          Show(Call("struct_names_count", {Call("gc_get_stats")})) +
                          Show(SGet(Call("gc_get_stats"), "num_generations")) +
                          Show(Call("array_length", {SGet(Call("gc_get_stats"), "num_objects_in_generation")})),
                      kExtra),
              (Lines{"1", "0", "100", "-250", "8", "5", "5"}));
}
