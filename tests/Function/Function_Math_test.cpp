// The language-core builtins end to end: type tests, typeof and instanceof,
// the method builtins and weak references, in games run through the runner's
// registry; and the fixed registration order of InitMathFunctions.
#include "Files/Code/Code_Function.h"
#include "Files/Runner/Runner_Main.h"
#include "Function/LangTestSupport.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace langtest;

namespace
{
using Lines = std::vector<std::string>;

// Scripts: add (a plain function), Player and Base/Child constructors (Child's
// statics link to Base's), "___struct___7" as the compiler names the
// constructor of a struct literal, and main; in the order of their code.
const char* kScripts = R"(
.script add add
.script Player player constructor
.script Base base constructor
.script Child child constructor
.script ___struct___7 literal constructor
.script main
.code add args=2
    push.v argbuiltin.argument0
    push.v argbuiltin.argument1
    add.v.v
    ret.v
.end
.code player
    exit.i
.end
.code base
    call.i @@SetStatic@@ 0
    popnull.v
    exit.i
.end
.code child
    push.i @Base
    conv.i.v
    call.i @@CopyStatic@@ 1
    popnull.v
    call.i @@SetStatic@@ 0
    popnull.v
    exit.i
.end
.code literal
    exit.i
.end
)";

// Pushes the new struct as a value for the caller to use or drop. The constructor's script
// reference is the only argument, so constructors run through this get no arguments of their own.
std::string New(const std::string& script)
{
    return Call("@@NewLFLObject@@", {Fn(script)});
}
// The conversion from b to v keeps the value's kind as bool. Pushing 1 as a number would give a
// real, which the type tests below tell apart from a bool.
std::string Bool(bool b)
{
    return std::string("    push.b ") + (b ? "1" : "0") + "\n    conv.b.v\n";
}
// Pushes a handle to the script, a different kind of value from the plain real of Num: in the type
// table it counts as numeric, callable and a handle, but not as a real.
std::string ScriptRef(const std::string& script)
{
    return "    break.i pushref @" + script + "\n";
}

// Runs each body as the main code of a small game that has the shared scripts, one object and two
// extra builtins, test_instance and test_collect. Those two come in through a global hook, so the
// fixture swaps the hook for the length of a test.
class LangGame : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The old hook has to be saved before the next statement overwrites it, or TearDown would
        // have nothing to put back.
        m_saved = g_RunnerEmbedderBuiltins;
        // The hook is a plain function pointer, so this lambda can't capture anything; state it
        // needs would have to be global.
        g_RunnerEmbedderBuiltins = []
        {
            testgame::AddInstanceBuiltin();
            testgame::AddCollectBuiltin();
        };
    }
    // The hook outlives the test, so without this later tests in the same process would get the
    // two extra builtins, and the registry positions after them could differ.
    void TearDown() override { g_RunnerEmbedderBuiltins = m_saved; }
    // kScripts declares main without giving its code, so the body is wrapped as that code here.
    // The wrapper also adds the final exit, which a body therefore leaves out; a body must leave
    // the stack balanced, as Do, Set and Show do.
    static Lines Run(const std::string& body)
    {
        return testgame::OutputOf(std::string(kScripts) + testgame::Objects(1) + ".code main\n" + body +
                                  "    exit.i\n.end\n");
    }
    // Builds the same program as Run but returns the error text. Tests search it for a fragment,
    // so wording around the message may change freely.
    static std::string Error(const std::string& body)
    {
        return testgame::ErrorOf(std::string(kScripts) + testgame::Objects(1) + ".code main\n" + body +
                                 "    exit.i\n.end\n");
    }
    void (*m_saved)() = nullptr;
};

// The order is part of the expected data: character n of a row in the table below belongs to name
// n here. Adding or moving a name means editing every row.
const char* kTests[] = {"is_bool",      "is_real",   "is_numeric", "is_string", "is_array",
                        "is_undefined", "is_int32",  "is_int64",   "is_ptr",    "is_struct",
                        "is_callable",  "is_handle", "is_method",  "is_nan",    "is_infinity"};

// The fifteen tests of one value as a row of 0 and 1, in the order of kTests.
std::string Row(const std::string& value)
{
    // The value is stored once and read back for each test, so an expression that creates
    // something, such as a struct or an instance, runs once and all fifteen answers are about the
    // same value.
    std::string body = Set("v", value);
    for (const char* t : kTests)
        body += Show(Call(t, {Get("v")}));
    return body;
}
} // namespace

// The rows show rules that are easy to miss. A number is callable when it names a function, so 5
// is and 99999 is not. Text counts as NaN unless it reads as a number: "0x1F" does, "abc" does
// not. A method is also a struct, while an instance is not a struct and answers only to is_nan.
TEST_F(LangGame, TypeTestsOfEveryKind)
{
    struct Case
    {
        const char* what;
        std::string value;
        // For example, "011000000010000" has ones at places 2, 3 and 11: is_real, is_numeric and
        // is_callable.
        const char* row; // is_bool .. is_infinity
    } cases[] = {
        {"real 99999", Num(99999), "011000000000000"},
        {"real 5 names a builtin", Num(5), "011000000010000"},
        {"minus infinity", Num(-INFINITY), "011000000000001"},
        {"NaN (reads as function number 0)", Num(NAN), "011000000010010"},
        {"bool", Bool(true), "101000000010000"},
        {"int64", Int64(7), "001000010010000"},
        {"hexadecimal text", Str("0x1F"), "000100000000000"},
        {"text", Str("abc"), "000100000000010"},
        {"array", Arr({}), "000010000000010"},
        {"undefined", Undef(), "000001000000010"},
        {"struct", Call("@@NewObject@@"), "000000000100010"},
        {"method", Call("method", {Undef(), Fn("add")}), "000000000110110"},
        {"script handle", ScriptRef("add"), "001000000011000"},
        {"pointer", Call("@@array_get@@", {Arr({Arr({})}), Num(0), Bool(true)}), "000000001000000"},
        {"instance", Call("@@GetInstance@@", {Call("test_instance", {Num(0), Num(100003)})}),
         "000000000000010"},
    };
    // Each value gets a game of its own, so nothing one case creates can affect the next.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Lines out = Run(Row(c.value));
        std::string row;
        // Show prints one answer per line; joining the lines gives a string of the same form as
        // the expected row, and a missing or extra line makes the lengths differ.
        for (const std::string& l : out)
            row += l;
        EXPECT_EQ(row, c.row);
    }
}

// The two builtins disagree on purpose in places: a method is "method" to typeof but "function" to
// instanceof, and a weak reference is "struct" to one and "weakref" to the other. A struct made by
// a ___struct___ constructor reports plain "struct", not the generated name, and a value that is
// no struct, such as 3, gives "undefined".
TEST_F(LangGame, TypeofAndInstanceofNameWhatAValueIs)
{
    Lines out = Run(Show(Call("typeof", {Num(1)})) + Show(Call("typeof", {Str("s")})) +
                    Show(Call("typeof", {Arr({})})) + Show(Call("typeof", {Undef()})) +
                    Show(Call("typeof", {Call("@@NewObject@@")})) +
                    Show(Call("typeof", {Call("method", {Undef(), Fn("add")})})) +
                    Show(Call("typeof", {Int64(2)})) + Show(Call("typeof", {Bool(false)})) +
                    Show(Call("typeof", {ScriptRef("add")})) + Show(Call("instanceof", {New("Player")})) +
                    Show(Call("instanceof", {New("___struct___7")})) + Show(Call("instanceof", {Num(3)})) +
                    Show(Call("instanceof", {Call("method", {Undef(), Fn("add")})})) +
                    Show(Call("instanceof", {Call("weak_ref_create", {New("Player")})})) +
                    Show(Call("typeof", {Call("weak_ref_create", {New("Player")})})) +
                    Show(Call("instanceof", {Call("@@Global@@")})));
    EXPECT_EQ(out,
              (Lines{"number", "string", "array", "undefined", "struct", "method", "int64", "bool", "ref",
                     "Player", "struct", "undefined", "function", "weakref", "struct", "global"}));
    // A surplus argument raises an error rather than being ignored.
    EXPECT_NE(Error(Do(Call("instanceof", {Num(1), Num(2)}))).find("too many arguments to instanceof"),
              std::string::npos);
}

// Child's constructor links its statics to Base's, so the walk from c finds Child, then Base, and
// never Player. It goes one way only: a Base is not a Child. The class may be given as a script
// reference or as a method holding it, and a first argument that is no struct gives 0 instead of
// an error.
TEST_F(LangGame, IsInstanceofWalksThePrototypesOnly)
{
    // A static struct takes its class name when the first struct is made with it.
    Lines out =
        Run(Do(New("Base")) + Set("c", New("Child")) + Show(Call("is_instanceof", {Get("c"), Fn("Child")})) +
            Show(Call("is_instanceof", {Get("c"), Fn("Base")})) +
            Show(Call("is_instanceof", {Get("c"), Fn("Player")})) +
            Show(Call("is_instanceof", {New("Base"), Fn("Child")})) +
            Show(Call("is_instanceof", {Get("c"), Call("method", {Undef(), Fn("Base")})})) +
            Show(Call("is_instanceof", {Num(1), Fn("Base")})));
    EXPECT_EQ(out, (Lines{"1", "1", "0", "0", "1", "0"}));
}

// array_equals stands in for an identity check here. Two unbound methods of add compare equal, as
// they come from a cache, but two bound to the same instance do not.
TEST_F(LangGame, MethodsAreMadeTakenApartAndCached)
{
    // Binding b, a method of function number 3, to the struct s hands back b itself, and its self
    // stays undefined. A bare number such as 5 is no method, so method_get_index gives undefined
    // for it. The last call spreads the array into arguments: add(2, 3) is 5.
    Lines out =
        Run(Set("m", Call("method", {Undef(), Fn("add")})) +
            Show(Call("array_equals", {Arr({Get("m")}), Arr({Call("method", {Undef(), Fn("add")})})})) +
            Set("i", Call("test_instance", {Num(0), Num(100003)})) +
            Show(Call("array_equals", {Arr({Call("method", {Get("i"), Fn("add")})}),
                                       Arr({Call("method", {Get("i"), Fn("add")})})})) +
            Show(Call("method_get_index", {Call("method", {Undef(), Fn("array_push")})})) +
            Show(Call("method_get_index", {Get("m")})) + Show(Call("method_get_index", {Num(5)})) +
            Show(Call("method_get_self", {Call("method", {Get("i"), Fn("add")})})) +
            Show(Call("method_get_self", {Get("m")})) + Set("s", Call("@@NewObject@@")) +
            Set("b", Call("method", {Undef(), Num(3)})) +
            Show(Call("array_equals", {Arr({Call("method", {Get("s"), Get("b")})}), Arr({Get("b")})})) +
            Show(Call("method_get_self", {Call("method", {Get("s"), Get("b")})})) +
            Show(Call("method_call", {Get("m"), Nums({2, 3})})));
    EXPECT_EQ(out, (Lines{"1", "0", "ref script array_push", "ref script add", "undefined",
                          "ref instance 100003", "undefined", "1", "undefined", "5"}));
    // A number as the first argument is taken as an instance id, and one that matches no instance
    // is an error instead of an unbound method.
    EXPECT_NE(
        Error(Do(Call("method", {Num(123456), Fn("add")}))).find("Unable to find instance for id 123456"),
        std::string::npos);
}

// Covers targets still held, targets collected, and how weak_ref_any_alive treats ranges and
// entries that are no weak reference.
TEST_F(LangGame, WeakReferencesSeeTheirTargetsGo)
{
    // The struct is created inside the call's argument and stored nowhere else, so only the weak
    // reference knows it when test_collect runs. The struct s below survives the same collection
    // because a variable holds it.
    const std::string dead = Set("w", Call("weak_ref_create", {Call("@@NewObject@@")})) +
                             Do(Call("test_collect")) + Show(Call("weak_ref_alive", {Get("w")}));
    // An entry that is no weak reference makes the answer undefined, but only if the range covers
    // it. [live, 5] as a whole is undefined; with offset 1, [5, live] skips the 5 and gives 1.
    // Offset -1 with count 2 also gives 1 for [live, 5], so the 5 at index 1 is not reached. An
    // empty array is undefined too.
    Lines out = Run(Set("s", Call("@@NewObject@@")) + Set("live", Call("weak_ref_create", {Get("s")})) +
                    Show(Call("weak_ref_alive", {Get("live")})) + Show(Call("weak_ref_alive", {Get("s")})) +
                    Set("i", Call("test_instance", {Num(0), Num(100004)})) +
                    Show(Call("weak_ref_alive", {Call("weak_ref_create", {Get("i")})})) +
                    Show(Call("weak_ref_any_alive", {Arr({})})) +
                    Show(Call("weak_ref_any_alive", {Arr({Get("live"), Num(5)})})) +
                    Show(Call("weak_ref_any_alive", {Arr({Get("live"), Num(5)}), Num(-1), Num(2)})) +
                    Show(Call("weak_ref_any_alive", {Arr({Num(5), Get("live")}), Num(1)})) + dead +
                    Show(Call("weak_ref_any_alive", {Arr({Get("w")})})) +
                    Show(Call("weak_ref_any_alive", {Arr({Get("w"), Get("live")})})));
    EXPECT_EQ(out, (Lines{"1", "undefined", "1", "undefined", "undefined", "1", "1", "0", "0", "1"}));
    // Making a reference to an id without an instance raises an error, unlike weak_ref_alive on a
    // wrong value, which just answers undefined.
    EXPECT_NE(
        Error(Do(Call("weak_ref_create", {Num(123456)}))).find("invalid argument passed to weak_ref_create"),
        std::string::npos);
    EXPECT_NE(Error(Do(Call("weak_ref_any_alive", {Num(1)})))
                  .find("first argument to weak_ref_any_alive is not an array"),
              std::string::npos);
}

// Registry positions are visible to scripts: the language core's names come
// first, in their fixed order, from the start of the "Math.." family.
TEST(LangRegistration, TheFamilyKeepsItsOrder)
{
    // The game's own code does nothing; building it is what fills the registry that the lookups
    // below read.
    testgame::Game g(".code main\n    exit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    int32_t first = -1, setOwner = -1, weak = -1, anyAlive = -1, length = -1, length1d = -1;
    ASSERT_TRUE(Function_Find("is_bool", &first));
    ASSERT_TRUE(Function_Find("@@array_set_owner@@", &setOwner));
    ASSERT_TRUE(Function_Find("weak_ref_create", &weak));
    ASSERT_TRUE(Function_Find("weak_ref_any_alive", &anyAlive));
    ASSERT_TRUE(Function_Find("array_length", &length));
    ASSERT_TRUE(Function_Find("array_length_1d", &length1d));
    // Positions are checked as distances from is_bool, so builtins registered ahead of this family
    // may change in number without breaking the test.
    EXPECT_EQ(setOwner - first, 70);
    EXPECT_EQ(anyAlive - weak, 2);
    // The two names sit side by side and, as checked below, share one routine, so array_length_1d
    // is an alias and the pair must stay together.
    EXPECT_EQ(length1d, length + 1);
    BuiltinRoutine a = nullptr, b = nullptr;
    Function_GetInfo(length, nullptr, &a, nullptr);
    Function_GetInfo(length1d, nullptr, &b, nullptr);
    EXPECT_EQ(a, b);
    int32_t argc = 0;
    // Position 12 counts from zero at is_bool. Parts of the record that aren't wanted are passed
    // as null.
    Function_GetInfo(first + 12, nullptr, nullptr, &argc); // method
    const char* name = nullptr;
    Function_GetInfo(first + 12, &name, nullptr, nullptr);
    EXPECT_STREQ(name, "method");
    EXPECT_EQ(argc, 2);
}

// The whole start-up: the runner program loads the game, registers the
// language core with the rest, and a create event reaches the builtins.
class LangRunner : public testgame::HostGame
{
};

TEST_F(LangRunner, ACreateEventUsesTheLanguageBuiltins)
{
    // The sort works on the array in place, so the array_map that follows reads the sorted order.
    const std::string create =
        Set("a", Nums({3, 1, 2})) + Do(Call("array_sort", {Get("a"), Fn("add")})) +
        Show(Call("array_map", {Get("a"), Fn("add")})) +
        Show(Call("typeof", {Call("method", {Undef(), Fn("add")})})) +
        Show(Call("weak_ref_alive", {Call("weak_ref_create", {Call("@@NewObject@@")})})) +
        Show(Call("is_instanceof", {New("Player"), Fn("Player")}));
    const std::string source = std::string(kScripts) + ".code create\n" + create +
                               "    exit.i\n.end\n.code main\n    exit.i\n.end\n"
                               ".object Thing\n    .event create 0 create\n.endobject\n"
                               ".rooms 0\n.room Only\n    .instance Thing 0 0 100001\n.endroom\n";
    // Two frames are enough for the room to start and its create event to run; 0 is the exit code
    // of a normal end.
    EXPECT_EQ(Run("-game \"" + Write(source) + "\"", 2), 0);
    // add as a comparison says every pair of positives is out of order: the
    // merge sort makes [2, 1, 3] of [3, 1, 2]; the map adds each element's index.
    std::vector<std::string> printed;
    // The start-up prints lines of its own, so only the shapes this event can print are kept: an
    // array, the word method, or a lone 1.
    for (const std::string& l : lines)
        if (l == "method" || l == "1" || l.rfind("[ ", 0) == 0) printed.push_back(l);
    // The map calls add with each element and its index, so [2, 1, 3] becomes 2+0, 1+1 and 3+2.
    EXPECT_EQ(printed, (Lines{"[ 2,2,5 ]", "method", "1", "1"}));
}

// Two constructors that each make the other's statics their parent loop the
// prototype chain: the walk ends instead of hanging the game.
TEST(LangPrototypes, IsInstanceofEndsOnAChainThatLoops)
{
    const char* scripts = R"(
.script A a constructor
.script B b constructor
.script Other other constructor
.script main
.code a
    push.i @B
    conv.i.v
    call.i @@CopyStatic@@ 1
    popnull.v
    call.i @@SetStatic@@ 0
    popnull.v
    exit.i
.end
.code b
    push.i @A
    conv.i.v
    call.i @@CopyStatic@@ 1
    popnull.v
    call.i @@SetStatic@@ 0
    popnull.v
    exit.i
.end
.code other
    exit.i
.end
)";
    // The loop exists only after both constructors have run once: the first A links its statics to
    // B's, and the first B links back to A's. Only then is x made and walked.
    const std::string body = Do(New("A")) + Do(New("B")) + Set("x", New("A")) +
                             Show(Call("is_instanceof", {Get("x"), Fn("Other")})) +
                             Show(Call("is_instanceof", {Get("x"), Fn("B")}));
    // Asking for Other finds no match and must still come to an end with 0. Asking for B shows
    // that a class on the loop is still found.
    EXPECT_EQ(testgame::OutputOf(std::string(scripts) + ".code main\n" + body + "    exit.i\n.end\n"),
              (Lines{"0", "1"}));
}
