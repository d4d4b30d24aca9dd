// The array builtins end to end: games that call them through the runner's
// registry and print what they made. Expected answers are worked out by hand
// from the range rule (start, count, direction) and the builtins' own rules.
#include "Function/LangTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace langtest;

namespace
{
using Lines = std::vector<std::string>;

// Range arguments: none, (offset), or (offset, length).
std::vector<std::string> RangeArgs(const std::vector<double>& range)
{
    // Each number becomes the instruction text that pushes it, in the order given, so the result
    // can be joined to a call's other arguments. An empty range adds no argument at all, which
    // tests the short form of the call rather than a call with zeros.
    std::vector<std::string> a;
    for (double d : range)
        a.push_back(Num(d));
    return a;
}
} // namespace

// The range rule, seen through array_reverse (which keeps the walk's order,
// reversed) and array_reverse_ext (which reports the count).
TEST(ArrayRange, OffsetsAndLengthsPickTheElementsInWalkingOrder)
{
    // Both columns come from one walk. For {2, -2} the walk starts at index 2 and goes down: 30,
    // 20. Reversing that gives [ 20,30 ], and two elements were visited, so the count is 2. A
    // length of -0.5 truncates to 0, so nothing is visited.
    struct Case
    {
        // Kept as doubles so that fractions and NaN reach the builtin as they are and its own
        // truncation is what gets tested.
        std::vector<double> range;
        const char* reversed; // array_reverse of [10, 20, 30, 40]
        const char* count;    // array_reverse_ext on the same range
    } cases[] = {
        {{}, "[ 40,30,20,10 ]", "4"},
        {{1}, "[ 40,30,20 ]", "3"},
        {{2, -2}, "[ 20,30 ]", "2"},       // walk 30, 20
        {{-1, -2}, "[ 30,40 ]", "2"},      // s = 3, walk 40, 30
        {{0, 10}, "[ 40,30,20,10 ]", "4"}, // count cut to what is left
        {{3, 10}, "[ 40 ]", "1"},
        {{3, -10}, "[ 10,20,30,40 ]", "4"}, // backwards from the last: all four
        {{1, 0}, "[  ]", "0"},
        {{1.7, 2}, "[ 30,20 ]", "2"}, // the offset truncates to 1
        {{-4, 1}, "[ 10 ]", "1"},
        {{NAN, 2}, "[ 20,10 ]", "2"}, // a NaN offset starts at 0
        {{0, -0.5}, "[  ]", "0"},
    };
    for (const Case& c : cases)
    {
        // The range is the one thing that tells the rows apart, so a failure prints it.
        SCOPED_TRACE(testing::PrintToString(c.range));
        std::vector<std::string> args = RangeArgs(c.range);
        // The two calls need separate copies because each gets a different first argument put in
        // front of the same range.
        std::vector<std::string> rev = args, ext = args;
        // The array has to be argument 0, ahead of the offset and length, so it is inserted at the
        // front and not appended.
        rev.insert(rev.begin(), Nums({10, 20, 30, 40}));
        // The _ext form reads the array from a variable, which the program below must fill before
        // this call runs.
        ext.insert(ext.begin(), Get("a"));
        // One program prints two lines: the reversed array, then the count. The store to a stands
        // between the calls because only the second one reads it.
        Lines out = Printed(Show(Call("array_reverse", rev)) + Set("a", Nums({10, 20, 30, 40})) +
                            Show(Call("array_reverse_ext", ext)));
        EXPECT_EQ(out, (Lines{c.reversed, c.count}));
    }
}

// The inputs are chosen so that a visited element would change the answer. array_any over [2, 2]
// would give 1 if it looked at anything, so 0 shows that it did not; array_all over [1, 2] would
// give 0, so its 1 is the answer for no elements. For two elements, offset 2 is already outside,
// and -3 is too, since 2 - 3 = -1.
TEST(ArrayRange, AnOffsetOutsideTheArrayWarnsAndGivesTheDefault)
{
    // The name column holds the spelling used in the warning, which can differ from the name
    // called: array_foreach reports itself as array_for_each.
    struct Case
    {
        std::string call;
        const char* name;
        const char* printed;
    } cases[] = {
        {Call("array_reverse", {Nums({1, 2}), Num(2)}), "array_reverse", "[  ]"},
        {Call("array_reverse", {Nums({1, 2}), Num(-3)}), "array_reverse", "[  ]"},
        {Call("array_reverse_ext", {Nums({1, 2}), Num(5)}), "array_reverse_ext", "0"},
        {Call("array_all", {Nums({1, 2}), Fn("even"), Num(2)}), "array_all", "1"},
        {Call("array_any", {Nums({2, 2}), Fn("even"), Num(9)}), "array_any", "0"},
        {Call("array_find_index", {Nums({2}), Fn("even"), Num(-2)}), "array_find_index", "-1"},
        {Call("array_foreach", {Nums({2}), Fn("echo"), Num(1)}), "array_for_each", "undefined"},
        {Call("array_unique", {Nums({2}), Num(1)}), "array_unique", "[  ]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Lines out = Printed(Show(c.call));
        // Asserted, not just expected, because the checks below index both lines and would read
        // past the end of a shorter vector.
        ASSERT_EQ(out.size(), 2u);
        // A substring search, since the console line carries more text around the message than the
        // part compared here.
        EXPECT_NE(out[0].find(std::string(c.name) + " :: index is not within the array bounds."),
                  std::string::npos)
            << out[0];
        EXPECT_NE(out[0].find("Warning!"), std::string::npos);
        EXPECT_EQ(out[1], c.printed);
    }
    // Offset 0 of an empty array is not outside; array_delete makes no exemption.
    EXPECT_EQ(Printed(Show(Call("array_reverse", {Arr({}), Num(0)}))), (Lines{"[  ]"}));
    // The call's result is dropped by Do, so the warning is the one line printed. Offset 0 of an
    // empty array passes for array_reverse just above but is refused here.
    Lines del = Printed(Do(Call("array_delete", {Arr({}), Num(0), Num(1)})));
    ASSERT_EQ(del.size(), 1u);
    EXPECT_NE(del[0].find("array_delete :: index is not within the array bounds."), std::string::npos);
    // array_reduce says it on the console itself, without the warning's prefix.
    EXPECT_EQ(Printed(Show(Call("array_reduce", {Nums({1}), Fn("sum3"), Num(0), Num(3)}))),
              (Lines{"array_reduce :: index is not within the array bounds.", "undefined"}));
}

// A store past the end fills the gap with zeros: index 5 of a two-element array gives length 6.
// The 2D store does this on both levels, so [3][1] on an empty array makes three zeros and then
// the row [ 0,6 ]. The length queries answer 0 for a string, for a row that is a plain number and
// for row -1, and raise nothing.
TEST(ArrayAccess, ReadsStoresAndTheirResults)
{
    // Rows that print several lines depend on the order of their calls. In the pre and post row
    // the first store writes 8 and answers 8; the second writes 9 and answers the 8 it replaced,
    // leaving [ 9,2 ].
    struct Case
    {
        const char* what;
        std::string body;
        Lines printed;
    } cases[] = {
        {"a store past the end grows with zeros",
         Set("a", Nums({1, 2})) + Do(Call("array_set", {Get("a"), Num(5), Num(7)})) + Show(Get("a")),
         {"[ 1,2,0,0,0,7 ]"}},
        {"set_pre gives the stored value, set_post the former one",
         Set("a", Nums({1, 2})) + Show(Call("array_set_pre", {Get("a"), Num(0), Num(8)})) +
             Show(Call("array_set_post", {Get("a"), Num(0), Num(9)})) + Show(Get("a")),
         {"8", "8", "[ 9,2 ]"}},
        {"get copies the element", Show(Call("array_get", {Nums({4, 5}), Num(1)})), {"5"}},
        {"2D store on an empty array grows both levels",
         Set("a", Arr({})) + Do(Call("array_set_2D", {Get("a"), Num(3), Num(1), Num(6)})) + Show(Get("a")) +
             Show(Call("@@array_get_2D@@", {Get("a"), Num(3), Num(1)})),
         {"[ 0,0,0,[ 0,6 ] ]", "6"}},
        {"2D store over a number makes the row an array",
         Set("a", Nums({1, 2})) + Do(Call("array_set_2D", {Get("a"), Num(0), Num(0), Num(4)})) +
             Show(Get("a")),
         {"[ [ 4 ],2 ]"}},
        {"2D pre and post",
         Set("a", Arr({Nums({1, 2})})) + Show(Call("array_set_2D_pre", {Get("a"), Num(0), Num(1), Num(5)})) +
             Show(Call("array_set_2D_post", {Get("a"), Num(0), Num(0), Num(6)})) + Show(Get("a")),
         {"5", "1", "[ [ 6,5 ] ]"}},
        {"lengths",
         Show(Call("array_length", {Nums({1, 2, 3})})) + Show(Call("array_length_1d", {Str("abc")})) +
             Show(Call("array_length_2d", {Arr({Num(1), Nums({1, 2})}), Num(1)})) +
             Show(Call("array_length_2d", {Arr({Num(1)}), Num(0)})) +
             Show(Call("array_length_2d", {Arr({Num(1)}), Num(-1)})) +
             Show(Call("array_height_2d", {Nums({1, 2})})) +
             Show(Call("array_height_2d", {Nums({1, 2}), Num(0)})),
         {"3", "0", "2", "0", "0", "2", "0"}},
    };
    // Each body stores the variables it reads before reading them, so no row relies on what an
    // earlier one left behind. A new row should do the same.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Printed(c.body), c.printed);
    }
}

// These calls stop the program with an error, unlike the range warnings above, after which the
// call still gives a value. Reads and stores report a negative index differently: array_get shows
// -1 with its sign bit cleared, while array_set shows it as -1.
TEST(ArrayAccess, MisuseRaisesTheBuiltinsOwnMessages)
{
    // The expected spelling is that of the message, not of the call. array_set_2D reports
    // array_set_2d, and @@array_get_2D@@ uses get_2D when the row is not an array but get_2d when
    // the second index is out of range.
    struct Case
    {
        std::string body;
        const char* message;
    } cases[] = {
        // The reader clears the sign bit: -1 reads as 2147483647.
        {Do(Call("array_get", {Nums({1, 2}), Num(-1)})), "array_get :: Index [2147483647] out of range [2]"},
        {Do(Call("@@array_get@@", {Num(3), Num(0)})), "array_get :: argument 0 is not an array 0(00000000)"},
        {Do(Call("array_set", {Nums({1}), Num(-1), Num(0)})),
         "array_set :: variable Index [-1] out of range [1]"},
        // The last int32 index is refused: no length can reach past it.
        {Do(Call("array_set", {Nums({1}), Num(2147483647), Num(0)})),
         "array_set :: variable Index [2147483647] out of range [1]"},
        {Do(Call("array_set", {Nums({1}), Num(0)})), "array_set :: takes 3 arguments"},
        {Do(Call("array_set", {Num(1), Num(0), Num(0)})), "array_set :: argument 0 is not an array"},
        {Do(Call("array_set_pre", {Num(1), Num(0), Num(0)})), "array_set_pre :: argument 0 is not an array"},
        {Do(Call("array_set_2D", {Nums({1}), Num(0), Num(0)})), "array_set_2d :: takes 4 arguments"},
        {Do(Call("array_set_2D_pre", {Num(1), Num(0), Num(0), Num(0)})),
         "array_set_2d_pre :: argument 0 is not an array"},
        {Do(Call("@@array_get_2D@@", {Nums({1}), Num(0), Num(0)})),
         "array_get_2D :: first referenced entry is not an array"},
        {Do(Call("@@array_get_2D@@", {Arr({Nums({1})}), Num(0), Num(4)})),
         "array_get_2d :: variable Index [4] out of range [1]"},
        {Do(Call("array_copy", {Arr({}), Num(0), Arr({}), Num(0)})), "array_copy :: takes 5 arguments"},
        {Do(Call("array_insert", {Arr({}), Num(0)})), "array_insert :: takes at least 3 arguments."},
        {Do(Call("array_concat", {Arr({})})), "array_concat :: needs at least 2 arguments to operate on"},
        {Do(Call("array_push", {Num(1), Num(2)})), "array_push :: argument 0 is not an array"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // Raised returns the error's text, which is searched for the message because it may hold
        // more than that. The full text is streamed on failure to show what came instead.
        const std::string error = Raised(c.body);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // array_set_post never grows: the store past the end is refused, the array unchanged.
    const std::string post = Set("a", Nums({1, 2})) + Do(Call("array_set_post", {Get("a"), Num(5), Num(7)}));
    // The same array and index in array_set grow the array to six elements, as the first row of
    // ReadsStoresAndTheirResults shows. Here the 2 in the message is the length that was kept as
    // the limit.
    EXPECT_NE(Raised(post).find("array_set_post :: variable Index [5] out of range [2]"), std::string::npos);
}

// Negative positions count from the end and stop at the front. Inserting at -1 in [1, 2, 3] means
// index 2, so 9 lands before the 3. Inserting at -10 in the four elements that result would be
// index -6, which becomes 0, and the two values go in together in their given order. Negative
// sizes for create and resize give an empty array, not an error.
TEST(ArrayBuild, ConstructionAndEditing)
{
    // Copies follow the walk of the source but fill the destination upwards: from -1 with length
    // -2 the source gives 4, then 3, written to d[1] and d[2]. In the copy within one array, a
    // plain upward loop would read elements it had just overwritten and give [ 1,1,1,1 ]; the
    // expected [ 1,1,2,3 ] rules that out.
    struct Case
    {
        const char* what;
        std::string body;
        Lines printed;
    } cases[] = {
        {"create",
         Show(Call("array_create", {Num(3)})) + Show(Call("array_create", {Num(0)})) +
             Show(Call("array_create", {Num(-2), Num(1)})) + Show(Call("array_create", {Num(2), Str("x")})),
         {"[ 0,0,0 ]", "[  ]", "[  ]", "[ \"x\",\"x\" ]"}},
        {"create_ext calls with each index",
         Show(Call("array_create_ext", {Num(3), Fn("even")})),
         {"[ 1,0,1 ]"}},
        {"insert before a negative index",
         Set("a", Nums({1, 2, 3})) + Do(Call("array_insert", {Get("a"), Num(-1), Num(9)})) + Show(Get("a")) +
             Do(Call("array_insert", {Get("a"), Num(-10), Num(7), Num(8)})) + Show(Get("a")),
         {"[ 1,2,9,3 ]", "[ 7,8,1,2,9,3 ]"}},
        {"delete a range backwards",
         Set("a", Nums({1, 2, 3, 4})) + Do(Call("array_delete", {Get("a"), Num(1), Num(-2)})) +
             Show(Get("a")),
         {"[ 3,4 ]"}},
        {"delete past the end stops there",
         Set("a", Nums({1, 2, 3, 4})) + Do(Call("array_delete", {Get("a"), Num(2), Num(10)})) +
             Show(Get("a")),
         {"[ 1,2 ]"}},
        {"copy backwards from the end",
         Set("d", Nums({0, 0, 0})) +
             Do(Call("array_copy", {Get("d"), Num(1), Nums({1, 2, 3, 4}), Num(-1), Num(-2)})) +
             Show(Get("d")),
         {"[ 0,4,3 ]"}},
        {"copy within one array towards higher indices",
         Set("d", Nums({1, 2, 3, 4})) + Do(Call("array_copy", {Get("d"), Num(1), Get("d"), Num(0), Num(3)})) +
             Show(Get("d")),
         {"[ 1,1,2,3 ]"}},
        {"copy grows the destination and a negative index counts from its end",
         Set("d", Nums({5})) + Do(Call("array_copy", {Get("d"), Num(-1), Nums({1, 2}), Num(0), Num(2)})) +
             Show(Get("d")),
         {"[ 1,2 ]"}},
        {"resize",
         Set("a", Nums({1, 2, 3})) + Do(Call("array_resize", {Get("a"), Num(1)})) + Show(Get("a")) +
             Do(Call("array_resize", {Get("a"), Num(3)})) + Show(Get("a")) +
             Do(Call("array_resize", {Get("a"), Num(-1)})) + Show(Get("a")),
         {"[ 1 ]", "[ 1,0,0 ]", "[  ]"}},
        {"push, pop, shift",
         Set("a", Nums({1})) + Do(Call("array_push", {Get("a"), Num(2), Num(3)})) + Show(Get("a")) +
             Show(Call("array_pop", {Get("a")})) + Show(Call("array_shift", {Get("a")})) + Show(Get("a")),
         {"[ 1,2,3 ]", "3", "1", "[ 2 ]"}},
        {"pop and shift of an empty array",
         Set("a", Arr({})) + Show(Call("array_pop", {Get("a")})) + Show(Call("array_shift", {Get("a")})) +
             Show(Get("a")),
         {"undefined", "undefined", "[  ]"}},
        {"first and last",
         Show(Call("array_first", {Nums({1, 2})})) + Show(Call("array_last", {Nums({1, 2})})) +
             Show(Call("array_last", {Arr({})})),
         {"1", "2", "undefined"}},
        {"concat", Show(Call("array_concat", {Nums({1}), Arr({}), Nums({2, 3})})), {"[ 1,2,3 ]"}},
        {"equals",
         Show(Call("array_equals", {Arr({Num(1), Nums({2})}), Arr({Num(1), Nums({2})})})) +
             Show(Call("array_equals", {Nums({1}), Nums({1, 2})})) +
             Show(Call("array_equals", {Nums({0.1 + 0.2}), Nums({0.3})})) +
             Show(Call("array_equals", {Nums({1}), Num(1)})),
         {"1", "0", "1", "0"}},
    };
    // Bodies that edit in place show the array afterwards, since the edit is seen in the variable
    // and not in the call's result.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Printed(c.body), c.printed);
    }
}

// A shuffle keeps the elements of its range; with a negative length it uses the
// same set of elements as forwards from the range's low end.
TEST(ArrayBuild, ShufflesKeepTheirElements)
{
    // A shuffled order can't be predicted, so this fragment sorts s ascending and prints it, which
    // leaves just the set of elements to compare. The two raw instructions push true as the sort
    // direction. It is used twice below, on whatever s holds at that point.
    const std::string sorted =
        Do(Call("array_sort", {Get("s"), "    push.b 1\n    conv.b.v\n"})) + Show(Get("s"));
    // Offset 3 with length -3 walks 4, 3, 2, so the new array must hold 2, 3 and 4. The _ext call
    // shuffles s itself at indices 1 to 3, so the first and last elements must still be 1 and 5.
    // They are printed before the final sort, which would put them there anyway.
    Lines out =
        Printed(Set("s", Call("array_shuffle", {Nums({1, 2, 3, 4, 5}), Num(3), Num(-3)})) + sorted +
                Set("s", Nums({1, 2, 3, 4, 5})) + Do(Call("array_shuffle_ext", {Get("s"), Num(1), Num(3)})) +
                Show(Call("array_first", {Get("s")})) + Show(Call("array_last", {Get("s")})) + sorted);
    EXPECT_EQ(out, (Lines{"[ 2,3,4 ]", "1", "5", "[ 1,2,3,4,5 ]"}));
}

// Searches follow the walk, so direction decides which match wins: looking for 2 in [1, 2, 2] from
// -1 with length -3 starts at index 2 and answers 2, not 1. For array_contains_ext one match is
// enough by default; with true every wanted value must be present, so an empty list succeeds, and
// [1, 1] does not contain both 1 and 2.
TEST(ArraySearch, SearchesCallbacksAndTheirWalks)
{
    // The _ext forms write their results to the front of the range, return a count and leave the
    // length alone. Filtering [1, 2, 3, 4] for even numbers gives 2 and leaves [ 2,4,3,4 ], whose
    // last two elements are old ones. array_unique_ext does likewise: 3, 1, 2 are packed in front
    // and the old 2, 1 remain behind. Uniqueness also regards type, so the number 1, the int64 1
    // and the string "1" are three different values.
    struct Case
    {
        const char* what;
        std::string body;
        Lines printed;
    } cases[] = {
        {"find_index with length -1 looks at element 0 only",
         Show(Call("array_find_index", {Nums({1, 2}), Fn("even"), Num(0), Num(-1)})) +
             Show(Call("array_find_index", {Nums({1, 2}), Fn("even")})),
         {"-1", "1"}},
        {"get_index within the epsilon",
         Show(Call("array_get_index", {Nums({0.3}), Num(0.300001)})) +
             Show(Call("array_get_index", {Nums({1, 2, 2}), Num(2), Num(-1), Num(-3)})) +
             Show(Call("array_contains", {Nums({1, 2}), Num(3)})),
         {"0", "2", "0"}},
        {"contains_ext",
         Show(Call("array_contains_ext", {Nums({1, 2, 3}), Nums({1, 4})})) +
             Show(Call("array_contains_ext",
                       {Nums({1, 2, 3}), Nums({1, 4}), "    push.b 1\n    conv.b.v\n"})) +
             Show(Call("array_contains_ext", {Nums({1, 2, 3}), Arr({})})) +
             Show(Call("array_contains_ext", {Nums({1, 1}), Nums({1, 2}), "    push.b 1\n    conv.b.v\n"})) +
             Show(Call("array_contains_ext", {Nums({1, 2}), Nums({2, 1}), "    push.b 1\n    conv.b.v\n"})),
         {"1", "0", "1", "0", "1"}},
        {"any and all",
         Show(Call("array_any", {Nums({1, 3}), Fn("even")})) +
             Show(Call("array_all", {Nums({2, 4}), Fn("even")})) +
             Show(Call("array_all", {Nums({2, 3}), Fn("even")})),
         {"0", "1", "0"}},
        {"map walks backwards and passes each element's own index",
         Show(Call("array_map", {Nums({10, 20, 30}), Fn("echo"), Num(1), Num(-2)})),
         {"20", "1", "10", "0", "[ 20,10 ]"}},
        {"foreach", Do(Call("array_foreach", {Nums({5, 6}), Fn("echo")})), {"5", "0", "6", "1"}},
        {"filter and filter_ext",
         Show(Call("array_filter", {Nums({1, 2, 3, 4}), Fn("even")})) + Set("a", Nums({1, 2, 3, 4})) +
             Show(Call("array_filter_ext", {Get("a"), Fn("even")})) + Show(Get("a")),
         {"[ 2,4 ]", "2", "[ 2,4,3,4 ]"}},
        {"map_ext",
         Set("a", Nums({1, 2, 3})) + Show(Call("array_map_ext", {Get("a"), Fn("even"), Num(1)})) +
             Show(Get("a")),
         {"2", "[ 1,1,0 ]"}},
        {"copy_while stops at the first false",
         Show(Call("array_copy_while", {Nums({2, 4, 5, 6}), Fn("even")})),
         {"[ 2,4 ]"}},
        {"reduce",
         Show(Call("array_reduce", {Nums({1, 2, 3}), Fn("sum3")})) +
             Show(Call("array_reduce", {Arr({}), Fn("sum3"), Num(7)})) +
             Show(Call("array_reduce", {Nums({1, 2, 3}), Fn("sum3"), Num(10), Num(2), Num(-2)})),
         {"6", "7", "15"}},
        {"unique, union, intersection",
         Show(Call("array_unique", {Arr({Num(1), Num(1.0), Str("1"), Str("1")})})) +
             Show(Call("array_unique", {Arr({Int64(1), Num(1)})})) +
             Show(Call("array_union", {Nums({1, 2}), Nums({2, 3})})) +
             Show(Call("array_intersection", {Nums({1, 2, 2, 3}), Nums({2, 3, 4})})) +
             Show(Call("array_intersection", {Nums({1, 2, 3}), Nums({3, 2}), Nums({2, 2})})) +
             Set("a", Nums({3, 1, 3, 2, 1})) + Show(Call("array_unique_ext", {Get("a")})) + Show(Get("a")),
         {"[ 1,\"1\" ]", "[ 1,1 ]", "[ 1,2,3 ]", "[ 2,3 ]", "[ 2 ]", "3", "[ 3,1,2,2,1 ]"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Printed(c.body), c.printed);
    }
    // With an initial value the same empty array gives that value back, as the reduce row's 7
    // shows. Without one there is nothing to start from, so the call raises.
    EXPECT_NE(Raised(Do(Call("array_reduce", {Arr({}), Fn("sum3")})))
                  .find("array_reduce :: called with both empty array and no initial value"),
              std::string::npos);
    EXPECT_NE(Raised(Do(Call("array_map", {Arr({})}))).find("array_map : requires at least 2 arguments"),
              std::string::npos);
}

// Two values are one member of a set only when they are equal, not merely when
// their hashes are: "plumless" and "buckeroo" share a CRC-32, and undefined
// hashes as the int64 1 does.
TEST(ArraySearch, SetsTellApartValuesWhoseHashesCollide)
{
    // The two strings are built once for array_unique; the union and intersection take them from
    // separate arrays, so the comparison is also made across arguments.
    const std::string texts = Arr({Str("plumless"), Str("buckeroo")});
    // A set that compared hashes alone would drop "buckeroo" from the first two results and find a
    // common member in the third. The last call prints a length, where 2 means that undefined and
    // the int64 1 were both kept.
    Lines out = Printed(Show(Call("array_unique", {texts})) +
                        Show(Call("array_union", {Arr({Str("plumless")}), Arr({Str("buckeroo")})})) +
                        Show(Call("array_intersection", {Arr({Str("plumless")}), Arr({Str("buckeroo")})})) +
                        Show(Call("array_length", {Call("array_unique", {Arr({Undef(), Int64(1)})})})));
    EXPECT_EQ(out, (Lines{"[ \"plumless\",\"buckeroo\" ]", "[ \"plumless\",\"buckeroo\" ]", "[  ]", "2"}));
}

namespace
{
// chaotic(a, b): answers -2, 2, 1, 0, -1, -2, ... whatever it is asked.
// liar(a, b): always says a comes first. thrower(a, b): throws "bad". emptier(a, b): empties global.a,
// answers a - b.
const char* kComparators = R"(
.code chaotic args=2
    push.v global.k
    push.i 7919
    mul.i.v
    push.i 5
    mod.i.v
    push.i 2
    sub.i.v
    pop.v.v global.r
    push.v global.k
    push.e 1
    add.i.v
    pop.v.v global.k
    push.v global.r
    ret.v
.end
.code liar args=2
    push.i -1
    conv.i.v
    ret.v
.end
.code thrower args=2
    push.s "bad"
    conv.s.v
    call.i @@throw@@ 1
    popnull.v
    push.i 0
    conv.i.v
    ret.v
.end
.code emptier args=2
    push.i 0
    conv.i.v
    push.v global.a
    call.i array_resize 2
    popnull.v
    push.v argbuiltin.argument0
    push.v argbuiltin.argument1
    sub.v.v
    ret.v
.end
)";

// Gives the text that pushes one boolean argument. The conversion to a variable is needed because
// the builtins take their arguments in that form, as the other pushes in these programs show.
std::string Bool(bool b)
{
    return std::string("    push.b ") + (b ? "1" : "0") + "\n    conv.b.v\n";
}

// try { body } catch (e) { show_debug_message(e) }
std::string Catching(const std::string& body)
{
    // Arguments are pushed last to first, so the address of caught is the hook's first argument.
    // Both ways out remove the hook: the normal one then jumps over the handler, while the other
    // first takes the thrown value off the stack into e. The body must leave the stack as it found
    // it. The labels are fixed, so using this twice in one program would define each of them
    // twice.
    return "    push.i -1\n    conv.i.v\n    push.i &caught\n    conv.i.v\n    call.i @@try_hook@@ 2\n"
           "    popnull.v\n" +
           body +
           "    call.i @@try_unhook@@ 0\n    popnull.v\n    b after\ncaught:\n    pop.v.v local.e\n"
           "    call.i @@try_unhook@@ 0\n    popnull.v\n    call.i @@finish_catch@@ 0\n    popnull.v\n" +
           Show("    pushlocal.v e\n") + "after:\n";
}
} // namespace

// The descending sort starts from the array the ascending one has just left, so [ 3,2,1 ] shows
// that the order was turned round and not that the input was kept.
TEST(ArraySort, OrdersAndComparisonFunctions)
{
    Lines out = Printed(Set("a", Nums({3, 1, 2})) + Do(Call("array_sort", {Get("a"), Bool(true)})) +
                            Show(Get("a")) + Do(Call("array_sort", {Get("a"), Bool(false)})) +
                            Show(Get("a")) + Set("a", Nums({5, 4, 9, 1})) +
                            Do(Call("array_sort", {Get("a"), Fn("ascending")})) + Show(Get("a")),
                        kComparators);
    EXPECT_EQ(out, (Lines{"[ 1,2,3 ]", "[ 3,2,1 ]", "[ 1,4,5,9 ]"}));
}

// The elements are sorted in a copy by a merge sort: a comparison function that
// answers at random loses nothing, one that throws leaves the array as it was,
// and one that empties the array being sorted reads no freed storage.
TEST(ArraySort, AnyComparisonFunctionLeavesEveryElement)
{
    // Since 37 and 60 share no factor, (i * 37) % 60 takes each value from 0 to 59 once, starting
    // 0, 37, 14, 51. With no duplicates, a lost or doubled element must show up when the array is
    // sorted and compared.
    std::vector<double> values;
    std::string ascending = "[ ";
    for (int i = 0; i < 60; ++i)
        values.push_back((i * 37) % 60);
    // Builds the text the runner prints for the sorted array, with the closing bracket in place of
    // a comma after 59.
    for (int i = 0; i < 60; ++i)
        ascending += std::to_string(i) + (i < 59 ? "," : " ]");
    // k is set first because chaotic reads and advances it on each comparison. The order left by
    // chaotic or liar is not checked: a plain ascending sort follows, and its output must hold all
    // 60 values. The thrower sort runs inside Catching so that the program goes on to print the
    // array it left behind. The emptier sort cuts a to length 0 while it is being sorted, and
    // writing the result back must not make it grow again.
    Lines out = Printed(
        Set("k", Num(0)) + Set("a", Nums(values)) + Do(Call("array_sort", {Get("a"), Fn("chaotic")})) +
            Show(Call("array_length", {Get("a")})) + Do(Call("array_sort", {Get("a"), Bool(true)})) +
            Show(Get("a")) + Set("a", Nums(values)) + Do(Call("array_sort", {Get("a"), Fn("liar")})) +
            Do(Call("array_sort", {Get("a"), Bool(true)})) + Show(Get("a")) +
            Set("a", Arr({Str("x"), Str("y"), Str("w")})) +
            Catching(Do(Call("array_sort", {Get("a"), Fn("thrower")}))) + Show(Get("a")) +
            Set("a", Nums({3, 1, 2})) + Do(Call("array_sort", {Get("a"), Fn("emptier")})) + Show(Get("a")),
        kComparators);
    EXPECT_EQ(out, (Lines{"60", ascending, ascending, "bad", "[ \"x\",\"y\",\"w\" ]", "[  ]"}));
}

// Copy-on-write: a new array takes the current owner, so a write under that
// owner changes it for every holder and a write under another owner copies it
// first; the builtins that edit in place never copy.
TEST(ArrayOwner, WritesCopyOnlyUnderAnotherOwner)
{
    // Written as instructions because the owner matters to a store through the variable, not to
    // array_set, which edits the shared array in place.
    const std::string store = "    push.i 9\n    push.i 0\n    pop.v.i global.b!immtarget\n";  // b[0] = 9
    // It writes a different index from the first store, so the final [ 9,7 ] also shows that the
    // copy carried over the 9 already there.
    const std::string store1 = "    push.i 7\n    push.i 1\n    pop.v.i global.b!immtarget\n"; // b[1] = 7
    // The owner is set before array_create because a new array takes the owner current at that
    // moment. Under owner 1 the store through b shows in a as well. Under owner 2 the next store
    // gives b its own copy, so a stays [ 9,0 ]. Then c and d share one array, and the push and
    // array_set made through d are both seen through c.
    Lines out =
        Printed(Do(Call("@@array_set_owner@@", {Num(1)})) + Set("a", Call("array_create", {Num(2)})) +
                Set("b", Get("a")) + store + Show(Get("a")) + Do(Call("@@array_set_owner@@", {Num(2)})) +
                store1 + Show(Get("a")) + Show(Get("b")) + Set("c", Nums({1})) + Set("d", Get("c")) +
                Do(Call("array_push", {Get("d"), Num(2)})) +
                Do(Call("array_set", {Get("d"), Num(0), Num(5)})) + Show(Get("c")));
    EXPECT_EQ(out, (Lines{"[ 9,0 ]", "[ 9,0 ]", "[ 9,7 ]", "[ 5,2 ]"}));
}

namespace
{
// pair(x, y) shows how many arguments it got and the first two.
// clobber(x) empties global.a, refills it past its old storage, then shows x.
const char* kCallees = R"(
.code pair
    pushbuiltin.v argument_count
    call.i show_debug_message 1
    popnull.v
    push.v argbuiltin.argument0
    call.i show_debug_message 1
    popnull.v
    push.v argbuiltin.argument1
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
.code clobber args=1
    push.i 0
    conv.i.v
    push.v global.a
    call.i array_resize 2
    popnull.v
    push.i 64
    conv.i.v
    push.i 0
    conv.i.v
    push.s "new"
    conv.s.v
    push.i 64
    conv.i.v
    call.i array_create 2
    push.i 0
    conv.i.v
    push.v global.a
    call.i array_copy 5
    popnull.v
    push.v argbuiltin.argument0
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
)";
} // namespace

// pair prints its argument count and its first two arguments, so each row shows how many elements
// were taken and in which order. The lines must match exactly, which also shows that an offset
// outside the array brings no warning here, unlike in the ArrayRange tests. Arguments that were
// not passed read as undefined.
TEST(MethodCall, ArgumentsComeFromTheArrayRange)
{
    const std::string abc = Arr({Str("a"), Str("b"), Str("c")});
    struct Case
    {
        // Holds the pushes themselves, not numbers, so they can be appended to the call as they
        // are.
        std::vector<std::string> range;
        Lines printed;
    } cases[] = {
        {{}, {"3", "a", "b"}},
        {{Num(-1), Num(-2)}, {"2", "c", "b"}},
        {{Num(1), Num(10)}, {"2", "b", "c"}},
        {{Num(3)}, {"0", "undefined", "undefined"}},
        {{Num(3), Num(-1)}, {"1", "c", "undefined"}}, // backwards from the end starts at the last
        {{Num(-9)}, {"0", "undefined", "undefined"}}, // before the array: nothing is read
    };
    for (const Case& c : cases)
    {
        // The rows are labelled by their expected lines, because the range is instruction text and
        // would be hard to read in a failure.
        SCOPED_TRACE(testing::PrintToString(c.printed));
        std::vector<std::string> args = {Fn("pair"), abc};
        args.insert(args.end(), c.range.begin(), c.range.end());
        EXPECT_EQ(Printed(Do(Call("method_call", args)), kCallees), c.printed);
    }
    // The array may be left out altogether, which calls the function with no arguments; leaving
    // out the function as well raises an error.
    EXPECT_EQ(Printed(Do(Call("method_call", {Fn("pair")})), kCallees),
              (Lines{"0", "undefined", "undefined"}));
    EXPECT_NE(Raised(Do(Call("method_call", {}))).find("method_call : wrong number of arguments"),
              std::string::npos);
    // kCallees is passed here too because the call names pair. The number 1 stands where the array
    // belongs and is refused, not passed on as a single argument.
    EXPECT_NE(Raised(Do(Call("method_call", {Fn("pair"), Num(1)})), kCallees)
                  .find("method_call : argument 1 must be an array"),
              std::string::npos);
}

// The callee changes the very array its arguments came from: a script that
// empties and refills it still sees the values it was called with, and
// array_push(b, "x", "y") made from b = [b, "x", "y"] grows b while it reads them.
TEST(MethodCall, TheCalleeMayChangeTheArrayItWasCalledWith)
{
    // clobber cuts a to length 0 and copies 64 new strings into it before showing its argument, so
    // "kept" appears only if the arguments were held apart from the array's storage. In the second
    // half b[0] is b itself, so method_call passes b as the array to push onto, with "x" and "y"
    // as the values. Printing b whole would run into that cycle, so its length and last element
    // are shown instead.
    Lines out = Printed(
        Set("a", Arr({Call("array_create", {Num(1), Str("kept")})})) +
            Set("a", Call("array_first", {Get("a")})) + Do(Call("method_call", {Fn("clobber"), Get("a")})) +
            Show(Call("array_length", {Get("a")})) + Set("b", Arr({Num(0), Str("x"), Str("y")})) +
            Do(Call("array_set", {Get("b"), Num(0), Get("b")})) +
            Do(Call("method_call", {Fn("array_push"), Get("b")})) + Show(Call("array_length", {Get("b")})) +
            Show(Call("array_last", {Get("b")})),
        kCallees);
    // The 64 proves that the refill really happened, and 5 is the three elements of b plus the two
    // pushed.
    EXPECT_EQ(out, (Lines{"kept", "64", "5", "y"}));
}
