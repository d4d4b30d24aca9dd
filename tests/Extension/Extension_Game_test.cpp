// Extensions in games run through the runner's whole start-up: an archive
// declaring a package whose functions are methods of a registered bridge class
// (made from options.ini), a package over a native library built beside the tests,
// external_define and external_call, the files' initialisation and finalisation,
// and the option builtins.
#include "Files/Extension/Extension_Class.h"
#include "Files/Extension/Extension_Main.h"
#include "Host/Host_ExtensionBridge.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace gamesrc;

namespace
{
using Lines = std::vector<std::string>;

// What the bridge class saw, by method.
Lines g_calls;

// The other fields of the ExtValue keep their defaults, so this suits only a method whose type
// string starts with "d", the letter that has the result read from the d field.
ExtValue Real(double d)
{
    ExtValue v;
    v.d = d;
    return v;
}

void RegisterProbeClass()
{
    using Args = const std::vector<ExtValue>&;
    // Wraps a body so that its selector is logged in g_calls before the body runs. The tests can
    // then check which method was reached, how often and in what order, and not only the value
    // that came back to the game.
    auto method = [](const char* selector, const char* types, std::function<ExtValue(Args)> body)
    {
        // Selector and body are captured by value because the returned closure lives on in the
        // registered class long after this helper's parameters are gone.
        return ExtMethod{selector, types, [selector = std::string(selector), body](ExtObject&, Args a)
                         {
                             g_calls.push_back(selector);
                             return body(a);
                         }};
    };
    ExtClass c;
    // The same name has to appear as class= in the package text and as VXExtensionClass0 in
    // options.ini, otherwise the package finds no object to call.
    c.name = "VXExtProbe";
    // A plain ExtObject is enough, since the methods keep no state in the object: what they record
    // goes to the file-wide g_calls.
    c.make = [] { return std::make_unique<ExtObject>(); };
    // The archive names a method by the part of its selector before the first colon, so
    // external=add reaches "add:Arg2:" and external=scale reaches "scale:by:". Both have two
    // colons for their two arguments, as their type strings do.
    c.methods = {
        method("probe_init", "v", [](Args) { return ExtValue{}; }),
        method("probe_final", "v", [](Args) { return ExtValue{}; }),
        method("add:Arg2:", "ddd", [](Args a) { return Real(a[0].d + a[1].d); }),
        method("scale:by:", "ddi", [](Args a) { return Real(a[0].d * (double)a[1].i); }),
        method("greet:", "@@",
               [](Args a)
               {
                   // The result string is owned by a shared pointer, so it outlives this call. The
                   // object argument is dereferenced directly, so the game has to pass a string
                   // here.
                   ExtValue v;
                   v.object = std::make_shared<const std::string>("hello " + *a[0].object);
                   return v;
               }),
        method("join:with:", "@*@",
               [](Args a)
               {
                   // One call covers both ways a string can arrive: the first argument as C text,
                   // the second as an object. "a" and "b" give "a+b".
                   ExtValue v;
                   v.object = std::make_shared<const std::string>(std::string(a[0].text) + "+" + *a[1].object);
                   return v;
               }),
        method("count", "i", [](Args) { ExtValue v; v.i = -7; return v; }),
        method("ratio", "f", [](Args) { ExtValue v; v.f = 0.1f; return v; }),
        method("nothing", "v", [](Args) { return ExtValue{}; }),
        method("label", "*", [](Args) { ExtValue v; v.text = "c text"; return v; }),
    };
    // The registration outlasts the test that made it, which is why TearDown unregisters the class
    // by name.
    ExtensionClass_Register(c);
}

// show_debug_message("t: " + format, value)
std::string Say(const std::string& format, const std::string& value)
{
    // Arguments are pushed last to first: the code in value leaves its one result on the stack,
    // the format goes on top of it, and the call takes both. popnull then drops the call's own
    // result so that the stack is level for the next piece of code. The format goes between quotes
    // as it is, so it can't contain a quote itself.
    return value + "    push.s \"t: " + format + "\"\n    conv.s.v\n    call.i show_debug_message 2\n    popnull.v\n";
}
std::string Code(const std::string& name, const std::string& body)
{
    // The closing exit.i is added here, so a body is just a run of balanced statements and several
    // can be joined with +.
    return ".code " + name + "\n" + body + "    exit.i\n.end\n";
}
// A room of one Control instance whose create event runs body.
std::string Control(const std::string& body, const std::string& events = "")
{
    // The text in events lands inside the object block, so it must be whole .event lines, each
    // with its newline. The code entries they name have to be defined elsewhere in the same
    // source.
    return Code("control_create", body) + ".object Control\n    .event create 0 control_create\n" + events +
           ".endobject\n.rooms 0\n.room Start\n    .instance Control 0 0 100001\n.endroom\n";
}
// Leaves one looked-up value on the stack, ready for Say. It has a map to read only in code that
// runs for an async event.
std::string Async(const std::string& key) { return Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", Str(key)}); }

// Some entries are there to fail: ext_missing names a method the class lacks, and ext_add_bare
// names add but declares no arguments. The options flag and lower differ only in the capital of
// "True", which decides whether a bool option reads as 1 or 0.
const char* kProbePackage = R"(
.extension Probe version=2.1.0 class=VXExtProbe
.extfile "Probe.ext" init=probe_init final=probe_final
.extfunction ext_add external=add args=nn
.extfunction ext_scale external=scale args=nn
.extfunction ext_greet external=greet args=s returns=string
.extfunction ext_join external=join args=ss returns=string
.extfunction ext_count external=count
.extfunction ext_ratio external=ratio
.extfunction ext_nothing external=nothing
.extfunction ext_label external=label
.extfunction ext_missing external=missing
.extfunction probe_init
.extfunction probe_final
.extfunction ext_add_bare external=add
.extoption flag bool "True"
.extoption lower bool "true"
.extoption ratio number "0.1"
.extoption title string "Hello, extension"
)";

// Between them, the set-up and tear-down keep one test's class, bridge and native bindings from
// reaching the next test, because all three are held outside the fixture object.
class ExtensionGame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        // The base set-up comes first because the options file below goes into a folder under dir,
        // and an ofstream creates no folders.
        HostGame::SetUp();
        // g_calls is shared by all tests of the file. Without this, front() could be a call left
        // over from an earlier test.
        g_calls.clear();
        RegisterProbeClass();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a game starts and reads it. The class count has to match the numbered
        // entries, which count from 0.
        std::ofstream(dir / "games" / "options.ini") << "[iOS]\nVXNumExtensionClasses=1\nVXExtensionClass0=VXExtProbe\n";
    }
    void TearDown() override
    {
        // The bridge is reset while its class is still registered, then the class and the native
        // bindings go, and the base fixture is torn down last.
        ExtensionBridge_Reset();
        ExtensionClass_Unregister("VXExtProbe");
        Extension_FreeBindings();
        HostGame::TearDown();
    }
    // The game's "t: " lines (prefix dropped) after frames frames.
    Lines Traced(const std::string& source, long long frames = 2, int status = 0)
    {
        // A run that fails to start is a valid outcome for some tests, so the expected exit status
        // is a parameter: 0 for a normal end, 1 when initialisation stops the game. The path is
        // quoted so that a space in it doesn't split the command line.
        EXPECT_EQ(Run("-game \"" + Write(source) + "\"", frames), status);
        Lines out;
        // Only what Say printed is kept, so "t: add 5.50" becomes "add 5.50". Lines that begin
        // with a printed exception struct are left out here, and the tests check those through
        // CaughtMessages instead.
        for (const std::string& l : lines)
            if (l.rfind("t: ", 0) == 0 && l.rfind("t: { message", 0) != 0) out.push_back(l.substr(3));
        return out;
    }
    // Compares whole lines. A message with a variable part has to be searched for as a substring,
    // as some tests do over the joined output.
    bool Printed(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    void CopyProbeLibrary(const std::filesystem::path& to)
    {
        // The save folder may not exist yet, and copy_file doesn't create the folders above its
        // target.
        std::filesystem::create_directories(to.parent_path());
        // Without overwrite_existing, copy_file reports an error when the target is already there.
        std::filesystem::copy_file(EXTPROBE_LIBRARY, to, std::filesystem::copy_options::overwrite_existing);
    }
};
} // namespace

// Each argument and result kind through the bridge class; the file's
// initialisation runs before the first room and its finalisation at the end.
TEST_F(ExtensionGame, FunctionsCallTheBridgeClassByTheirExternalNames)
{
    const Lines traced = Traced(std::string(kProbePackage) +
                                Control(Say("add {0}", Call("ext_add", {Num(2), Num(3.5)})) +
                                        Say("scale {0}", Call("ext_scale", {Num(1.5), Num(2.7)})) +
                                        Say("greet {0}", Call("ext_greet", {Str("bob")})) +
                                        Say("join {0}", Call("ext_join", {Str("a"), Str("b")})) +
                                        Say("count {0}", Call("ext_count")) +
                                        // A float result keeps its single precision.
                                        Say("ratio {0}", Num(1e9) + Call("ext_ratio") + "    mul.v.v\n") +
                                        Say("nothing {0}", Call("ext_nothing")) +
                                        // A text result is a string whatever the declared kind.
                                        Say("label {0}", Call("ext_label")) +
                                        Say("missing {0}", Call("ext_missing")) +
                                        // No arguments find no method that takes some.
                                        Say("bare {0}", Call("ext_add_bare")) +
                                        // Found by name, but a "VexaGames" package is never prepared.
                                        Say("unprepared {0}", Call("vexa_fn"))) +
                                ".extension Vexa class=VXExtProbe folder=VexaGames\n.extfile \"v.ext\"\n"
                                ".extfunction vexa_fn external=count\n");
    // 2.7 reaches the integer parameter as 2, so scale is 1.5 * 2 = 3. The float 0.1 is really
    // 0.10000000149, which the factor of 1e9 makes visible as 100000001.49; a result widened from
    // a double would print 100000000. A void method, a missing method and a call with no matching
    // argument count all give 0, while a function of a package that was never prepared gives
    // undefined.
    EXPECT_EQ(traced, (Lines{"add 5.50", "scale 3", "greet hello bob", "join a+b", "count -7",
                             "ratio 100000001.49", "nothing 0", "label c text", "missing 0", "bare 0",
                             "unprepared undefined"}));
    // Exactly one call shows that ext_add_bare never reached the method, whose body reads a[0] and
    // a[1] without checking how many arguments came.
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "add:Arg2:"), 1);
    // front() and back() need a non-empty list, so the test stops here if the calls were not
    // recorded.
    ASSERT_GE(g_calls.size(), 2u);
    // With the next check this fixes the order: initialisation before any call from the room's
    // create event, finalisation after the last one.
    EXPECT_EQ(g_calls.front(), "probe_init");
    EXPECT_EQ(g_calls.back(), "probe_final");
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "probe_init"), 1);
}

// An integer parameter given NaN or a number past 64 bits: NaN is 0 and the
// rest takes the nearest 64-bit limit before the parameter keeps its low bits
// (a float-to-integer cast out of range aborted the sanitizer build).
TEST_F(ExtensionGame, IntegerParametersTakeNaNAndHugeNumbersWithoutACastOutOfRange)
{
    const Lines traced =
        Traced(std::string(kProbePackage) +
               Control(Say("nan {0}", Call("ext_scale", {Num(1.5), "    push.d nan\n    conv.d.v\n"})) +
                       Say("huge {0}", Call("ext_scale", {Num(1.5), Num(1e300)})) +
                       Say("negative {0}", Call("ext_scale", {Num(1.5), Num(-1e300)})) +
                       Say("infinite {0}", Call("ext_scale", {Num(1.5), "    push.d -inf\n    conv.d.v\n"}))));
    // 1e300 is limited to the largest 64-bit integer, whose low 32 bits are all ones, that is -1,
    // so the result is 1.5 * -1 = -1.50. -1e300 and minus infinity are limited to the smallest
    // one, whose low 32 bits are all zero, so both give 0. NaN gives 0 as well, but by its own
    // rule and not through a limit.
    EXPECT_EQ(traced, (Lines{"nan 0", "huge -1.50", "negative 0", "infinite 0"}));
}

// An initialisation function that is also a script "lfl_Script_" + its name runs
// as the script; one found nowhere stops the start, and the game ends.
TEST_F(ExtensionGame, InitialisationPrefersTheScriptAndAMissingOneEndsTheGame)
{
    // The class still has a probe_init method of its own, so both candidates exist and the test
    // shows which one is chosen.
    const std::string script = Code("init_script", Say("script init {0}", Num(1))) +
                               ".script lfl_Script_probe_init init_script\n";
    // The script's line comes before the room's, so a script used for initialisation also runs
    // before the first create event.
    EXPECT_EQ(Traced(std::string(kProbePackage) + script + Control(Say("room {0}", Num(1)))),
              (Lines{"script init 1", "room 1"}));
    // The script replaces the bridge method and doesn't run in addition to it.
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "probe_init"), 0);

    // The second run's messages are searched below, so the output of the first run is dropped
    // before it starts.
    lines.clear();
    // The function nowhere is declared by no file and exists as no script. The expected status is
    // 1, and the empty list shows that the room's create event never ran.
    EXPECT_EQ(Traced(".extension Broken\n.extfile \"b.ext\" init=\n.extfile \"c.ext\" init=nowhere\n"
                     ".extfunction other_fn\n" +
                         Control(Say("room {0}", Num(1))),
                     2, 1),
              Lines{});
    // Joining the output into one text lets the message be found even if its line holds more than
    // the part looked for, and gives a failed check something to print.
    const std::string all = testing::PrintToString(lines);
    EXPECT_NE(all.find("Could not locate initialization function nowhere"), std::string::npos) << all;
    EXPECT_TRUE(Printed("Extension initialisation failed: the game ends")) << all;
}

// The package queries, from the option records of the archive.
TEST_F(ExtensionGame, OptionBuiltinsReadThePackagesOptions)
{
    // The ratio value is multiplied by 1e9 for the same reason as a float result: printed alone,
    // 0.1 would look the same in single and double precision.
    const std::string body =
        Say("exists {0}", Call("extension_exists", {Str("Probe")})) +
        Say("exists other {0}", Call("extension_exists", {Str("probe")})) +
        Say("version {0}", Call("extension_get_version", {Str("Probe")})) +
        Say("count {0}", Call("extension_get_option_count", {Str("Probe")})) +
        Say("unknown count {0}", Call("extension_get_option_count", {Str("Nope")})) +
        Say("names {0}", Call("extension_get_option_names", {Str("Probe")})) +
        Say("flag {0}", Call("extension_get_option_value", {Str("Probe"), Str("flag")})) +
        Say("lower {0}", Call("extension_get_option_value", {Str("Probe"), Str("lower")})) +
        Say("ratio {0}", Num(1e9) + Call("extension_get_option_value", {Str("Probe"), Str("ratio")}) + "    mul.v.v\n") +
        Say("title {0}", Call("extension_get_option_value", {Str("Probe"), Str("title")})) +
        Say("no option {0}", Call("extension_get_option_value", {Str("Probe"), Str("none")})) +
        Say("options {0}", Call("extension_get_options", {Str("Probe")})) +
        Say("empty {0}", Call("extension_get_options", {Str("Empty")})) +
        Say("unknown {0}", Call("extension_get_options", {Str("Nope")})) +
        Say("raw {0}", Call("extension_get_options", {Str("Raw")})) +
        Say("raw value {0}", Call("extension_get_option_value", {Str("Raw"), Str("word")})) +
        CatchEach({Call("extension_exists", {Str("Probe"), Str("x")}),
                   Call("extension_get_option_value", {Str("Probe")})});
    // Values the archive holds as written, not as base64: one that is no base64 at
    // all, one whose bytes decode to no text.
    const Lines traced = Traced(std::string(kProbePackage) + ".extension Empty noversion\n" +
                                ".extension Raw noversion\n.extoption word string \"plain text\" raw\n"
                                ".extoption coded string \"fast\" raw\n.extoption fine string \"ok\"\n" +
                                Control(body));
    // Package names are compared with case, so "probe" doesn't exist. The count query and the
    // options query both give undefined for an unknown package, while a known package without
    // options gives an empty struct. In Raw the two unreadable options stay in the struct as
    // undefined and don't spoil fine, which is still read as "ok".
    EXPECT_EQ(traced,
              (Lines{"exists 1", "exists other 0", "version 2.1.0", "count 4", "unknown count undefined",
                     "names [ \"flag\",\"lower\",\"ratio\",\"title\" ]", "flag 1", "lower 0", "ratio 100000001.49",
                     "title Hello, extension", "no option undefined",
                     "options { flag : 1, lower : 0, ratio : 0.10, title : \"Hello, extension\" }", "empty {  }",
                     "unknown undefined", "raw { word : undefined, coded : undefined, fine : \"ok\" }",
                     "raw value undefined"}));
    // Options are decoded when they are asked for: word is read once by extension_get_options and
    // once by extension_get_option_value, so its message appears twice.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Extension option word of Raw is not base64 text: read as undefined"), 2);
    // "fast" is well-formed base64, but it decodes to the bytes 7D AB 2D, and AB can't start a
    // character in UTF-8. This covers the case where decoding works and the result still isn't
    // text.
    EXPECT_TRUE(Printed("Extension option coded of Raw is not base64 text: read as undefined"));
    // One call has an argument too many and the other one too few. Each raises its own error,
    // which the game catches and prints, so the run goes on.
    EXPECT_EQ(CaughtMessages(lines), (Lines{"extension_exists() - requires one argument to be passed in",
                                            "extension_get_option_value() - requires two arguments to be passed in"}));
}

// A package over the native library: the archive's functions bound at load and
// called with every signature family, external_define of a declared function
// (and the refusal of anything else), the callback hand-over posting an async
// event, a library in the save area never loaded, and external_free.
TEST_F(ExtensionGame, NativeLibraryFunctionsAreCalledOnlyAsTheArchiveDeclaresThem)
{
    // The copy has to be in place before the run, since the archive's functions are bound while
    // the game loads.
    CopyProbeLibrary(dir / "libextprobe.so");
    // A real, loadable library is put in the save folder, so that the refusal of saved_add can
    // come only from where the file is and not from its absence.
    CopyProbeLibrary(dir / "save" / "libextprobe.so");
    // An entry without external= is looked up in the library under its own name. probe_wide and
    // probe_absent have no counterpart in the library, and probe_secret, which the library does
    // export, is left undeclared on purpose for the external_define check.
    const std::string package = R"(
.extension Native
.extfile "libextprobe.so"
.extfunction probe_add args=nn
.extfunction probe_len args=s
.extfunction probe_greet args=s returns=string
.extfunction probe_mix args=nsns returns=string
.extfunction probe_sum6 args=nnnnnn
.extfunction probe_RegisterCallbacks args=nnnn
.extfunction probe_post args=n
.extfunction probe_wide args=nnnnns
.extfunction probe_absent args=ns
.extfile "save/libextprobe.so"
.extfunction saved_add external=probe_add args=nn
)";
    // The last three numbers are the result kind, the argument count and the kind of that one
    // argument, with 1 for text. They agree with args=s returns=string in the package, which is
    // the condition for the call to succeed.
    const std::string define = Call("external_define", {Str("libextprobe.so"), Str("probe_greet"), Num(0), Num(1),
                                                        Num(1), Num(1)});
    // probe_sum6 weights its arguments by position, so a swapped pair changes the sum: 1 + 4 + 9 +
    // 16 + 25 + 36 = 91. probe_mix alternates numbers and texts to show that each kind reaches its
    // own parameter.
    const std::string body =
        Say("add {0}", Call("probe_add", {Num(2), Num(40)})) + Say("len {0}", Call("probe_len", {Str("four")})) +
        Say("greet {0}", Call("probe_greet", {Str("bob")})) +
        Say("mix {0}", Call("probe_mix", {Num(1.5), Str("x"), Num(-2), Str("y")})) +
        Say("sum6 {0}", Call("probe_sum6", {Num(1), Num(2), Num(3), Num(4), Num(5), Num(6)})) +
        // A call with another argument count than the binding's does nothing.
        Say("short {0}", Call("probe_add", {Num(2)})) + Set("h", define) +
        Say("define {0}", Get("h")) + Say("called {0}", Call("external_call", {Get("h"), Str("ann")})) +
        Say("negative {0}", Call("external_call", {Num(-1)})) +
        CatchEach({Call("external_define", {Str("libextprobe.so"), Str("probe_secret"), Num(0), Num(0), Num(0)}),
                   Call("external_define", {Str("libextprobe.so"), Str("probe_add"), Num(0), Num(0), Num(1), Num(0)}),
                   Call("external_define", {Str("other.so"), Str("probe_add"), Num(0), Num(0), Num(2), Num(0), Num(0)}),
                   Call("external_define", {Str("libextprobe.so"), Str("probe_add"), Num(0), Num(0), Num(3)}),
                   Call("external_define", {Str("l"), Str("f"), Num(0), Num(0), Num(17), Num(0), Num(0), Num(0), Num(0),
                                            Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0),
                                            Num(0), Num(0), Num(0), Num(0)}),
                   Call("external_define", {Str("l"), Str("f"), Num(0), Num(0), Num(5), Num(0), Num(0), Num(1), Num(0),
                                            Num(0)})}) +
        Do(Call("probe_post", {Num(7)})) +
        Say("saved {0}", Call("saved_add", {Num(1), Num(2)}));
    // The step event runs in both frames, so the library is freed twice and the calls after it are
    // tried twice. The handle h from external_define stops working along with the declared
    // function, and both then give 0.
    const std::string later = Code("control_step", Call("external_free", {Str("libextprobe.so")}) + "    popnull.v\n" +
                                                       Say("freed {0}", Call("probe_add", {Num(2), Num(40)})) +
                                                       Say("freed define {0}", Call("external_call", {Get("h"), Str("x")}))) +
                              Code("control_async", Say("async {0}", Async("id")) + Say("value {0}", Async("value")));
    const Lines traced =
        Traced(package + later + Control(body, "    .event other 70 control_async\n    .event step 0 control_step\n"));
    // The slices below use begin() + 9, which is valid only if at least nine lines were traced.
    ASSERT_GE(traced.size(), 9u) << testing::PrintToString(lines);
    // "define 2" agrees with the place of probe_greet among the declared functions, counted from 0
    // after probe_add and probe_len.
    EXPECT_EQ(Lines(traced.begin(), traced.begin() + 9),
              (Lines{"add 42", "len 4", "greet hello bob", "mix 1.5|x|-2|y", "sum6 91", "short 0", "define 2",
                     "called hello ann", "negative -1"}))
        << testing::PrintToString(lines);
    // The event posted in the create event arrives after the first frame's step and before the
    // second's, so its two lines stand between the two pairs of "freed" lines. The number 7 has
    // travelled from the game into the library and back through the event map.
    EXPECT_EQ(Lines(traced.begin() + 9, traced.end()),
              (Lines{"saved 0", "freed 0", "freed define 0", "async probe", "value 7", "freed 0", "freed define 0"}));
    // In order: an undeclared function, a declared one with one argument instead of two, an
    // unknown library, a count of 3 with no kinds after it, 17 arguments with all 17 kinds given,
    // and five arguments with a text in third place. The last three break a rule on the argument
    // list itself, so placeholder names are enough for the last two.
    EXPECT_EQ(CaughtMessages(lines),
              (Lines{"Error defining an external function.", "Error defining an external function.",
                     "Error defining an external function.", "Wrong number of arguments to external_define()",
                     "DLL functions can have at most 16 arguments",
                     "DLL functions with more than 4 arguments cannot have string arguments"}));
    // The message prints the resolved path, so the expected text has to be resolved too, in case
    // the test folder is reached through a link.
    const std::string library = std::filesystem::canonical(dir / "libextprobe.so").string();
    // In [0, 1] a number parameter is 0 and a text is 1, from args=ns. probe_wide is refused
    // because its six parameters include a text, while probe_sum6 with six numbers works: past
    // four parameters, only numbers are accepted.
    for (const std::string& line :
         {std::string("ERROR :: Extension function probe_wide has more than 4 parameters and they are not all numbers"),
          "Could not find function \"probe_absent\" in \"" + library + "\" with argument types [0, 1].",
          std::string("Extension library save/libextprobe.so is not a file of the game's bundle"),
          std::string("external_define: \"probe_secret\" in \"libextprobe.so\" is not declared by the game's "
                      "extensions"),
          std::string("external_define: \"probe_add\" in \"libextprobe.so\" is declared with other arguments or "
                      "another result")})
        EXPECT_TRUE(Printed(line)) << line << "\n" << testing::PrintToString(lines);
}

// A damaged chunk fails the load with a message instead of reading past the archive.
TEST_F(ExtensionGame, AChunkThatPointsOutsideTheArchiveFailsTheLoad)
{
    // 0x7FFFFFF0 lies far past the end of so small an archive, so a reader that follows it
    // unchecked would leave the loaded data.
    const std::string game = Write(".chunk EXTN\n    .u32 1 0x7FFFFFF0\n.endchunk\n" + Control(""));
    EXPECT_NE(Run("-game \"" + game + "\"", 1), 0);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("Malformed archive: the extensions chunk") != std::string::npos; }),
              lines.end())
        << testing::PrintToString(lines);
}

// The records the chunk is read into: lookups by either name in file order,
// the argument-kind bounds, the temporary folder name.
TEST(ExtensionRecords, LookupsFollowFileOrderAndBothNames)
{
    CExtensionPackage p;
    const std::string folder = p.GetFolder();
    ASSERT_EQ(folder.rfind("temp", 0), 0u);
    // stoi throws if there are no digits, so the prefix is asserted first and its four characters
    // are skipped.
    const int n = std::stoi(folder.substr(4));
    EXPECT_TRUE(n >= 0 && n <= 998) << folder;
    // The counts have to be set first, since they are what makes the indexes used below valid.
    p.SetFileCount(2);
    p.GetFile(0)->SetFunctionCount(1);
    p.GetFile(1)->SetFunctionCount(2);
    CExtensionFunction* a = p.GetFile(0)->GetFunction(0);
    a->SetName("first");
    a->SetExternalName("shared");
    a->SetId(4);
    CExtensionFunction* b = p.GetFile(1)->GetFunction(0);
    b->SetName("shared");
    b->SetExternalName("second_ext");
    b->SetId(9);
    // "shared" is the external name of a and the plain name of b. The first file wins, so each
    // function is tested by both names before the search moves on; a pass over all plain names
    // first would find b.
    EXPECT_EQ(p.FindFunctionByName("shared"), a);
    EXPECT_EQ(p.FindFunctionByName("second_ext"), b);
    EXPECT_EQ(p.FindFunctionByName("first"), a);
    EXPECT_EQ(p.FindFunctionByName("nothing"), nullptr);
    // Ids are looked up by value and not by position: 9 is the id given to b, though the package
    // holds only three functions.
    EXPECT_EQ(p.FindFunctionById(9), b);
    // With two files the valid indexes are 0 and 1. An index past the end, or a negative one as in
    // the next check, gives null.
    EXPECT_EQ(p.GetFile(2), nullptr);
    EXPECT_EQ(p.GetFile(1)->GetFunction(-1), nullptr);
    // Index 16 is just past the last argument slot: the write is ignored, and reading it back
    // gives the number kind.
    b->SetArgKind(16, 1);
    EXPECT_EQ(b->GetArgKind(16), EXTENSION_KIND_NUMBER);
    // An argument count that was never set reads as -1, which keeps it apart from a declared count
    // of 0.
    EXPECT_EQ(b->GetArgCount(), -1);
    // A negative count is taken as 0. This comes last because a and b belong to files that it
    // drops.
    p.SetFileCount(-3);
    EXPECT_EQ(p.GetFileCount(), 0);
}
