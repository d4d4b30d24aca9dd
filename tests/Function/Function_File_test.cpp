// The file builtins end to end: games run through the runner's start-up read and
// write files in their save area and bundle, and print what they saw. JSON and
// CSV results are checked against Python's json and csv modules, zips are made
// with Python's zipfile.
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using gamesrc::Call;
using gamesrc::CatchEach;
using gamesrc::CaughtMessages;
using gamesrc::Do;
using gamesrc::Get;
using gamesrc::Num;
using gamesrc::Set;
using gamesrc::Str;
using Texts = std::vector<std::string>;
namespace fs = std::filesystem;

// Prints "= " and the value's text (RunMain keeps only such lines).
std::string Print(const std::string& value)
{
    // The value goes in through the format's {0}, so numbers, strings and handles all print as
    // text. For a value with line breaks only the first line carries the "= " mark; RunMain joins
    // the others back on.
    return Do(Call("show_debug_message", {Str("= {0}"), value}));
}

// A text as a gameasm string literal.
std::string Quote(const std::string& s)
{
    // Quote, backslash, line feed and carriage return are escaped so that the literal stays on one
    // source line; other bytes, UTF-8 and control characters among them, pass unchanged. The
    // surrounding quotes are not added here.
    std::string out;
    for (char c : s)
    {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}
// For text of any content. Str alone fits text that needs no escaping or is escaped already, as in
// the JsonErrors cases.
std::string S(const std::string& s)
{
    return Str(Quote(s));
}

// Binary mode keeps CR LF and zero bytes as they are on disk. A missing file reads as "", so a
// test that expects empty content must check separately that the file exists.
std::string ReadFile(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
// Creates missing parent folders and replaces an existing file. The stream is a temporary, closed
// at the end of its statement, so the data is on disk for a game or script started right after.
void WriteFile(const fs::path& p, const std::string& data)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Runs a Python program with the arguments; what it printed.
std::string Python(const std::string& program, const Texts& arguments, const fs::path& dir)
{
    // The program and its arguments travel as files: sys.argv[1] is the path of a file holding
    // arguments[0]. Text with quotes or line breaks thus stays off the shell's command line, where
    // only paths stand, in single quotes, so dir must not contain one. The names are reused, so
    // each call overwrites the files of the one before.
    const fs::path script = dir / "oracle.py";
    WriteFile(script, program);
    std::string command = "python3 '" + script.string() + "'";
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const fs::path a = dir / ("arg" + std::to_string(i));
        WriteFile(a, arguments[i]);
        command += " '" + a.string() + "'";
    }
    // Only standard output is collected, and the exit status is not looked at. A script that stops
    // early therefore shows up as missing output, which fails the caller's comparison.
    std::string out;
    if (FILE* p = popen(command.c_str(), "r"))
    {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    // Drops the line break that Python's print adds. Blank lines at the end of the output go with
    // it, so a script whose last values may be empty has to print an end mark after them.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// "True" when Python reads text as JSON equal to the Python literal.
std::string PythonReadsJsonAs(const std::string& text, const std::string& literal, const fs::path& dir)
{
    // The literal is pasted into the program, so it must be a valid Python expression. Python's ==
    // compares by value: 1 equals 1.0 and the order of an object's keys does not matter.
    return Python("import json,sys\nprint(json.load(open(sys.argv[1])) == " + literal + ")\n", {text}, dir);
}

// Ends the game when the value of a compares (eq, ge, ...) true against b's.
std::string EndWhen(const std::string& a, const std::string& b, const std::string& comparison)
{
    // Both operands are pushed, compared, and bf jumps over game_end when the result is false. The
    // label "going" is fixed, so one code body can hold this once.
    return a + b + "    set.v.v " + comparison + "\n    bf going\n" + Do(Call("game_end")) + "going:\n";
}

// Fixture for games that work on real files. A test places files under Save() or Bundle(), runs a
// generated game with RunMain or RunWatcher and then checks the returned values, the raw lines and
// the files left behind. The directories last through a whole test, so a second run sees what the
// first one wrote.
class FileGame : public testgame::HostGame
{
  protected:
    // The folder need not exist before the first run. WriteFile creates it on the way; tests that
    // reach it by another route, such as a symlink or a Python script, create it first.
    fs::path Save() const { return dir / "save"; }
    // Where the game's included files are (beside the archive).
    fs::path Bundle() const { return dir / "games"; }
    // Runs main (the body) through the start-up; the lines it printed between its
    // markers.
    Texts RunMain(const std::string& body, const std::string& extra = "")
    {
        // lines is emptied so that a second run in the same test is not mixed with the first. It
        // keeps the whole raw output afterwards, for tests that also look for the runner's own
        // messages.
        lines.clear();
        // The body sits between two printed markers, which separates its values from whatever the
        // runner prints at start-up and at the end. extra follows main's .end, so it can add
        // scripts, further code and assets.
        const std::string src = ".code main locals=2\n" + Print(Str("<<")) + body + Print(Str(">>")) +
                                "    push.i 0\n    ret.i\n.end\n" + extra;
        // A non-zero result fails the test but does not stop it, so the values printed up to then
        // are still collected and shown by the caller's checks.
        EXPECT_EQ(Run("-game \"" + Write(src) + "\"", 1), 0);
        Texts out;
        bool in = false;
        for (const std::string& l : lines)
        {
            // The closing marker is tested before a line is collected and the opening one after,
            // so neither marker ends up among the values.
            if (l == "= >>") in = false;
            // A line with the mark starts a new value. One without it is joined to the value
            // before, unless it looks like one of the runner's messages: "= multi" followed by
            // "line" gives the single value "multi\nline".
            if (in && l.rfind("= ", 0) == 0) out.push_back(l.substr(2));
            else if (in && !out.empty() && l.rfind("= ", 0) != 0 && l.find(" :: ") == std::string::npos &&
                     l.rfind("Error", 0) != 0 && l.rfind("Unable", 0) != 0 && l.rfind("zip_unzip", 0) != 0)
                out.back() += "\n" + l; // the rest of a value with line breaks
            if (l == "= <<") in = true;
        }
        return out;
    }
    // Runs a room whose one instance runs create in its Create event and async in
    // its async save/load event (72) for the given frames; every printed value.
    Texts RunWatcher(const std::string& create, const std::string& async, int frames)
    {
        // No markers are used here: each "= " line of the run counts, first those of the Create
        // event, then those of the async events in the order they arrive. Lines without the mark
        // are dropped, so the values printed must not contain line breaks.
        lines.clear();
        const std::string src = ".code create\n" + create + "    exit.i\n.end\n.code async\n" + async +
                                "    exit.i\n.end\n.object Watcher\n    .event create 0 create\n"
                                "    .event other 72 async\n.endobject\n.rooms 0\n.room Only\n"
                                "    .instance Watcher 0 0 100001\n.endroom\n";
        EXPECT_EQ(Run("-game \"" + Write(src) + "\"", frames), 0);
        Texts out;
        for (const std::string& l : lines)
            if (l.rfind("= ", 0) == 0) out.push_back(l.substr(2));
        return out;
    }
};
} // namespace

// ---- JSON ---------------------------------------------------------------------------

TEST_F(FileGame, JsonDocumentsRoundTripAsPythonReadsThem)
{
    const Texts docs = {
        R"({"a":[1,2,{"b":null}],"c":{"d":{"e":[true,false]}}})",
        R"(["\u00e9\ud83d\ude00","tab\there","quote\"q","x/y"])",
        R"({"big":1e300,"neg":-0.5,"past int32":2147483648,"small":-2147483649})",
        R"([[[[[[[[[[[]]]]]]]]]]])",
        R"({})",
        R"("just a string")",
    };
    // One value is printed for each document, so out[i] belongs to docs[i]. The size check has to
    // stop the test on a mismatch, because the loop below indexes both lists.
    std::string body;
    for (const std::string& d : docs)
        body += Print(Call("json_stringify", {Call("json_parse", {S(d)})}));
    const Texts out = RunMain(body);
    ASSERT_EQ(out.size(), docs.size());
    for (size_t i = 0; i < docs.size(); ++i)
    {
        // Python loads the original and the rewritten text and compares the values. A number
        // written back as 1.0 for 1 passes; a lost digit in 2147483648 or a changed character does
        // not.
        SCOPED_TRACE(docs[i]);
        EXPECT_EQ(Python("import json,sys\na=json.load(open(sys.argv[1]))\nb=json.load(open(sys.argv[2]))\n"
                         "print(a==b)\n",
                         {docs[i], out[i]}, dir),
                  "True")
            << out[i];
    }
}

TEST_F(FileGame, JsonReadsAlikeWithAndWithoutAReviver)
{
    // Without a reviver the text is read straight into values; with one, through
    // json-c's tree. Both must give the same values: standard JSON, its edge
    // cases, and the lenient forms only json-c reads.
    const Texts docs = {
        R"({"a":1,"b":[true,false,null],"a":{"x":"again"}})",   // a repeated key: last value, first place
        R"([0,-0,-0.0,2147483647,2147483648,-2147483648,-2147483649,123456789012345678])",
        R"([1e5,1E-3,0.1,1.5e+300,1234567890123456789,99999999999999999999,1e400])",
        R"(["\u00e9\ud83d\ude00\u20ac","\ud800","a\u0000b","\b\f\n\r\t\/\\\""])",
        "[\"raw\x01" "control\",\"caf\xc3\xa9\"]",
        "\t{ \"s\" :\r\n [ 1 , 2 ] }\n",
        "[1,2,]",
        "{'single':'quotes'}",
        "[NaN,Infinity,-Infinity]",
        "/* a comment */ [1]",
        "[1] trailing",
        R"j(["@@nan$$","@@-infinity$$","@i64@20000000000001$i64$","@ref ds_map(0)","@plain"])j",
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
        "true",
        "null",
        "  42  ",
    };
    // This reviver returns its second argument, the value, untouched, so any difference between
    // the two outputs comes from the way the text was read.
    const std::string extra = ".code same_code args=2\n    push.v argbuiltin.argument1\n    ret.v\n.end\n"
                              ".script same same_code\n";
    const std::string same = "    push.i @same\n    conv.i.v\n";
    std::string body;
    for (const std::string& d : docs)
    {
        // Two values per document: out[2 * i] is read without the reviver and out[2 * i + 1] with
        // it.
        body += Print(Call("json_stringify", {Call("json_parse", {S(d)})}));
        body += Print(Call("json_stringify", {Call("json_parse", {S(d), same})}));
    }
    const Texts out = RunMain(body, extra);
    ASSERT_EQ(out.size(), 2 * docs.size());
    for (size_t i = 0; i < docs.size(); ++i)
    {
        SCOPED_TRACE(docs[i]);
        EXPECT_EQ(out[2 * i], out[2 * i + 1]);
    }
    // The loop would also pass if both ways were wrong alike, so one result is spelled out. The
    // second "a" replaces the value 1 with {"x":"again"}, while the key keeps its place before
    // "b".
    EXPECT_EQ(out[0], R"({"a":{"x":"again"},"b":[true,false,null]})");
}

TEST_F(FileGame, JsonSpecialFormsAndNumbers)
{
    // value is gameasm that pushes the value to write, not the value itself; text is the exact
    // JSON expected. The int64 9007199254740993 is 2^53 + 1, which a double cannot hold, so it is
    // written as a marked hexadecimal string, while 2147483647 is written as a plain number.
    struct Case
    {
        std::string value;
        const char* text;
    } cases[] = {
        {Num(NAN), "\"@@nan$$\""},
        {Num(-INFINITY), "\"@@-infinity$$\""},
        {"    push.l 2147483647\n    conv.l.v\n", "2147483647.0"},
        {"    push.l 9007199254740993\n    conv.l.v\n", "\"@i64@20000000000001$i64$\""},
        {Num(1), "1.0"},
        {S("x/y"), "\"x\\/y\""},
    };
    std::string body;
    for (const Case& c : cases)
        body += Print(Call("json_stringify", {c.value}));
    // Read back: NaN again, the int64 exactly, and kept literal with the flag.
    body += Print(Call("json_parse", {S("\"@@nan$$\"")}));
    body += Print(Call("json_parse", {S("\"@i64@20000000000001$i64$\"")}));
    // The call without arguments only supplies something for the second place, so that the flag
    // can be given third. With the flag true the marked text comes back as an ordinary string.
    body += Print(Call("json_parse", {S("\"@@nan$$\""), "    call.i show_debug_message 0\n",
                                      "    push.b 1\n    conv.b.v\n"}));
    Texts want;
    for (const Case& c : cases)
        want.push_back(c.text);
    // The three values read back follow the written ones, in the order they were printed above.
    want.insert(want.end(), {"NaN", "9007199254740993", "@@nan$$"});
    EXPECT_EQ(RunMain(body), want);
}

TEST_F(FileGame, JsonMapsEncodeAndDecodeWithTheirNestedMarks)
{
    // m is kept in a global variable because json_decode returns a handle, which json_encode then
    // has to follow into the nested map and list.
    std::string body;
    // An object: nested map and list come back as marked containers.
    body += Set("m", Call("json_decode", {S(R"({"a":1,"l":[1,"two",{"x":null}],"o":{"p":"x/y"}})")}));
    body += Print(Call("json_encode", {Get("m")}));
    // Not an object: the "default" wrapper.
    for (const char* t : {"[1,2]", "hello", "null", "123"})
        body += Print(Call("json_encode", {Call("json_decode", {S(t)})}));
    // No map with the handle 9999 has been made. Encoding it gives an empty text and the game goes
    // on, which is the last value expected below.
    body += Print(Call("json_encode", {Num(9999)}));
    const Texts out = RunMain(body);
    // One object, four wrapped values and one missing map make six.
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(PythonReadsJsonAs(out[0], "{'a': 1.0, 'l': [1.0, 'two', {'x': None}], 'o': {'p': 'x/y'}}", dir), "True")
        << out[0];
    // "hello" is not JSON and null has no value of its own here, so both come back as strings
    // under "default"; 123 stays a number and is written as 123.0.
    EXPECT_EQ(Texts(out.begin() + 1, out.end()),
              (Texts{R"({"default":[1.0,2.0]})", R"({"default":"hello"})", R"({"default":"null"})",
                     R"({"default":123.0})", ""}));
}

// Containers added by handle (ds_map_add_list / ds_map_add_map, nested three deep)
// are written like those json_decode makes, read back, and survive a secure save.
TEST_F(FileGame, JsonFollowsContainersAddedByHandleToAnyDepth)
{
    // The result is m holding the list l under "lst" and the map inner under "map", with the list
    // deep inside inner.
    std::string body = Set("m", Call("ds_map_create", {})) + Set("l", Call("ds_list_create", {})) +
                       Set("inner", Call("ds_map_create", {})) + Set("deep", Call("ds_list_create", {}));
    body += Do(Call("ds_list_add", {Get("l"), Num(1), S("two")}));
    body += Do(Call("ds_list_add", {Get("deep"), Num(3)}));
    body += Do(Call("ds_map_add", {Get("inner"), S("k"), S("v")}));
    body += Do(Call("ds_map_add_list", {Get("inner"), S("deep"), Get("deep")}));
    body += Do(Call("ds_map_add_list", {Get("m"), S("lst"), Get("l")}));
    body += Do(Call("ds_map_add_map", {Get("m"), S("map"), Get("inner")}));
    body += Set("text", Call("json_encode", {Get("m")}));
    body += Print(Get("text"));
    body += Print(Call("json_encode", {Call("json_decode", {Get("text")})}));
    body += Do(Call("ds_map_secure_save", {Get("m"), S("nested.dat")}));
    body += Print(Call("json_encode", {Call("ds_map_secure_load", {S("nested.dat")})}));
    // The buffer starts with 16 bytes and the signature alone takes 80, so this only works because
    // a buffer of kind 1 grows. SecureMapsInBuffersReadFromThePosition shows the answer for kind
    // 0.
    body += Set("b", Call("buffer_create", {Num(16), Num(1), Num(1)}));
    body += Do(Call("ds_map_secure_save_buffer", {Get("m"), Get("b")}));
    // Saving leaves the position behind the data and loading starts at the position, so the buffer
    // has to be rewound first.
    body += Do(Call("buffer_seek", {Get("b"), Num(0), Num(0)}));
    body += Print(Call("json_encode", {Call("ds_map_secure_load_buffer", {Get("b")})}));
    const Texts out = RunMain(body);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(PythonReadsJsonAs(out[0], "{'lst': [1.0, 'two'], 'map': {'k': 'v', 'deep': [3.0]}}", dir), "True")
        << out[0];
    // The decoded copy, the one from the file and the one from the buffer must each encode to the
    // very text of out[0], not merely to equal JSON.
    EXPECT_EQ(Texts(out.begin() + 1, out.end()), Texts(3, out[0]));
}

// The three print forms are json-c's, byte for byte: json-c reads each text back
// and prints it the same.
TEST_F(FileGame, JsonTextsAreJsonCsPrintForms)
{
    // The document has what print forms tend to differ in: empty and nested containers, a control
    // character, a tab, escaped quote, backslash and slash, a character outside ASCII and numbers
    // with a fraction or exponent.
    const std::string doc = R"({"a":[1,[],{},[2,{"b":"\u0001\t\"\\/é"}]],"c":{"d":-0.5,"e":1e300},"f":{}})";
    // The same text is read twice, as a struct for json_stringify and as a map for json_encode, so
    // both writers are held to the same forms.
    std::string body = Set("v", Call("json_parse", {S(doc)})) + Set("m", Call("json_decode", {S(doc)}));
    body += Print(Call("json_stringify", {Get("v")}));
    body += Print(Call("json_stringify", {Get("v"), Num(1)}));
    body += Print(Call("json_encode", {Get("m"), Num(1)}));
    body += Do(Call("ds_map_secure_save", {Get("m"), S("spaced.dat")}));
    const Texts out = RunMain(body);
    ASSERT_EQ(out.size(), 3u);
    // The secure file holds the spaced form: its base64 decoded by Python.
    const std::string spaced =
        Python("import base64,sys\nprint(base64.b64decode(open(sys.argv[1]).read()[80:]).rstrip(b'\\0').decode())\n",
               {ReadFile(Save() / "spaced.dat")}, dir);
    // text refers to strings in out and spaced, so both must outlive this table and must not be
    // changed while it is in use.
    const struct
    {
        const std::string& text;
        int flags;
    } forms[] = {{out[0], JSON_C_TO_STRING_PLAIN},
                 {out[1], JSON_C_TO_STRING_PRETTY},
                 {out[2], JSON_C_TO_STRING_PRETTY},
                 {spaced, JSON_C_TO_STRING_SPACED}};
    for (const auto& f : forms)
    {
        // The parsed object belongs to this loop and is released with json_object_put. The printed
        // text lives inside the object, so the comparison has to come before the release.
        json_object* o = json_tokener_parse(f.text.c_str());
        ASSERT_NE(o, nullptr) << f.text;
        EXPECT_EQ(f.text, json_object_to_json_string_ext(o, f.flags));
        json_object_put(o);
    }
    // Makes sure that the pretty form is really indented. The array nested in "a" opens on its own
    // line, two levels of two spaces deep, which makes four.
    EXPECT_NE(out[1].find("\n    [\n"), std::string::npos) << out[1];
}

// Numbers as "%.17g" with ".0" where that shows neither a point nor an exponent.
TEST_F(FileGame, JsonNumbersPrintWithSeventeenDigits)
{
    // The values lie on both sides of the ".0" rule. 1e15 prints as 1000000000000000 and gains
    // ".0", -0.0 becomes "-0.0", while 1e17 prints as 1e+17 and stays as it is, since %.17g
    // changes to an exponent there.
    const double numbers[] = {0.1, -0.0, 1e15, 1e17, 123456789012345678.0, 5e-324, -2.5, 1.0 / 3, 4503599627370497.0};
    std::string body;
    for (double d : numbers)
        body += Print(Call("json_stringify", {Num(d)}));
    Texts want;
    for (double d : numbers)
    {
        char text[40];
        snprintf(text, sizeof text, "%.17g", d);
        want.push_back(text);
        if (want.back().find_first_of(".e") == std::string::npos) want.back() += ".0";
    }
    EXPECT_EQ(RunMain(body), want);
}

TEST_F(FileGame, JsonRevivesChildrenFirstAndFiltersEveryValue)
{
    // rev(key, value): prints the key, gives the value back (numbers doubled).
    const std::string extra = ".code rev_code args=2\n" + Print("    push.v argbuiltin.argument0\n") +
                              "    push.v argbuiltin.argument1\n    ret.v\n.end\n.script rev rev_code\n"
                              ".code filt_code args=2\n    push.s \"f\"\n    conv.s.v\n    ret.v\n.end\n"
                              ".script filt filt_code\n";
    const std::string rev = "    push.i @rev\n    conv.i.v\n";
    // filt ignores both of its arguments and returns the string "f" each time.
    const std::string filt = "    push.i @filt\n    conv.i.v\n";
    // The result is thrown away; what counts is the keys that rev prints. They show the walk: the
    // elements from the last index to the first, "2", "1", "0", then the document itself with an
    // empty key.
    std::string body = Do(Call("json_parse", {S("[1,2,3]"), rev}));
    // A struct holding itself: the inner one is null (members in the member
    // table's order).
    body += Set("s", Num(1) + Str("a") + "    call.i @@@NewObject@@ 2\n");
    // global.s is pushed twice, once as the value to store and once as the struct to store it in,
    // which makes s.me refer to s.
    body += "    push.v global.s\n    push.v global.s\n    pop.v.v stacktop.me\n";
    body += Print(Call("json_stringify", {Get("s")}));
    // A filter replaces every value, the whole document first.
    body += Print(Call("json_stringify", {Call("json_parse", {S("[1]")}), Num(0), filt}));
    const Texts out = RunMain(body, extra);
    // The first four values are rev's keys. The filter case gives just "f": the array was replaced
    // before its elements were reached, so nothing of it is left to write.
    EXPECT_EQ(out, (Texts{"2", "1", "0", "", R"({"me":null,"a":1.0})", R"("f")"}));
}

TEST_F(FileGame, JsonReferencesNameLiveHandlesOrNone)
{
    // One list and one buffer are the only containers made, so both have the handle 0. The larger
    // numbers in the references below name nothing that exists.
    std::string body = Do(Call("ds_list_create", {})) + Do(Call("buffer_create", {Num(4), Num(1), Num(1)}));
    for (const char* ref : {"@ref ds_list(0)", "@ref ds_list(7)", "@ref instance(5)", "@ref buffer(0)",
                            "@ref buffer(3)", "@ref nothing(1)", "@ref ds_list"})
        body += Print(Call("json_parse", {S(std::string("\"") + ref + "\"")}));
    // The handle that was read is written again as the same reference, so the form survives a
    // round trip.
    body += Print(Call("json_stringify", {Call("json_parse", {S("\"@ref ds_list(0)\"")})}));
    // A known kind with a dead number gives that kind's "none" handle: -1 for the list and the
    // buffer, -4 for the instance. An unknown kind, or a reference without a number in brackets,
    // gives undefined.
    EXPECT_EQ(RunMain(body), (Texts{"ref ds_list 0", "ref ds_list -1", "ref instance -4", "ref buffer 0",
                                    "ref buffer -1", "undefined", "undefined", "\"@ref ds_list(0)\""}));
}

TEST_F(FileGame, JsonReferencesOfAssetsCarryTheirNames)
{
    // A struct holding a sprite's and a sequence's handle, written and read back.
    const std::string extra =
        ".texture raw 1 1 0xffffffff\n.tpage 0\n.spriteasset \"spr\" 0 width=1 height=1\n"
        ".sequence Seq length=4\n.endsequence\n";
    // Four arguments make two members: q holds the sequence and p the sprite.
    std::string body =
        Set("s", Call("asset_get_index", {S("Seq")}) + Str("q") + Call("asset_get_index", {S("spr")}) +
                     Str("p") + "    call.i @@NewObject@@ 4\n");
    body += Print(Call("json_stringify", {Get("s")}));
    // The last reference asks for a sprite with the name of the sequence. The name exists but not
    // among the sprites, so the answer is -1: the lookup stays within the kind.
    for (const char* ref : {"@ref sprite(spr)", "@ref sequence(Seq)", "@ref sprite(Seq)"})
        body += Print(Call("json_parse", {S(std::string("\"") + ref + "\"")}));
    // The x in the raw string's delimiter is needed, because the text contains a bracket followed
    // by a quote, which would end a plain raw string early.
    const Texts want = {R"x({"q":"@ref sequence(Seq)","p":"@ref sprite(spr)"})x", "ref sprite 0",
                        "ref sequence 0", "ref sprite -1"};
    EXPECT_EQ(RunMain(body, extra), want);
}

TEST(JsonErrors, BadTextAndDepthOverTheLimitAreRefusedWithTheMessage)
{
    // text goes into the source through Str without further escaping, so its quotes are already
    // escaped here: the game sees {"a" 1}. The last case opens and closes 129 arrays, correct JSON
    // that is refused for its depth alone.
    struct Case
    {
        std::string text;
        const char* error;
    } cases[] = {
        {"[1,", "JSON parse error : unexpected end of data"},
        {"{\\\"a\\\" 1}", "JSON parse error : object property name separator ':' expected"},
        {std::string(129, '[') + std::string(129, ']'), "JSON parse error : nesting too deep"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Strict JSON is the default of a game without the options flag.
        const std::string e = testgame::ErrorOf(".code main\n" + Do(Call("json_parse", {Str(c.text)})) +
                                                "    exit.i\n.end\n");
        // The message is looked for inside the error text, which leaves room for anything the
        // runner puts around it. The whole text is shown on failure.
        EXPECT_NE(e.find(c.error), std::string::npos) << e;
    }
    // A number is refused for its type, with json_parse's own message and not as a parse error.
    EXPECT_NE(testgame::ErrorOf(".code main\n" + Do(Call("json_parse", {Num(1)})) + "    exit.i\n.end\n")
                  .find("json_parse : expects a string argument"),
              std::string::npos);
}

TEST(FileErrors, MisusedBuiltinsRaiseTheirMessages)
{
    // Text files over strings fill the slots without touching a disk.
    std::string opens;
    // The error has to come from one of these 32 opens; none of the files is closed in between, so
    // each keeps its slot.
    for (int i = 0; i < 32; ++i)
        opens += Do(Call("file_text_open_from_string", {Str("x")}));
    // This is source text, not a handle. Each case that contains it creates its own zip when it
    // runs.
    const std::string zip = Call("zip_create", {});
    struct Case
    {
        std::string body;
        const char* error;
    } cases[] = {
        {opens, "Cannot open another file (maximum exceeded)."},
        {Do(Call("file_bin_close", {Num(3)})), "Trying to close unopened file."},
        {Do(Call("file_bin_read_byte", {Num(0)})), "File is not opened."},
        {Do(Call("file_text_eof", {Num(1)})), "File is not opened for reading."},
        {Do(Call("file_text_writeln", {Num(40)})), "File not opened for writing."},
        {Do(Call("file_text_close", {Num(0)})), "Trying to close text file that has not been opened."},
        {Do(Call("ini_read_string", {Str("s"), Str("k"), Str("d")})), "Trying to read from undefined INI file"},
        {Do(Call("ini_write_real", {Str("s"), Str("k"), Num(1)})), "Trying to write to undefined INI file"},
        {Do(Call("ini_section_delete", {Str("s")})), "Trying to change undefined INI file"},
        {Do(Call("load_csv", {Num(5)})), "load_csv - parameter should be a filename"},
        {Do(Call("json_stringify", {})), "json_stringify expects a parameter"},
        {Do(Call("zip_add_file", {zip, Str("a")})), "zip_add_file() - wrong number of arguments passed to function"},
        {Do(Call("zip_add_file", {Num(1), Str("a"), Str("b")})), "zip_add_file() - first argument should be zip file object"},
        {Do(Call("zip_add_file", {zip, Num(1), Str("b")})), "second argument should be path to destination location"},
        {Do(Call("zip_save", {zip, Num(2)})), "zip_save() - second argument should be output path"},
    };
    // ErrorOf is called anew for each case, so a raised error ends just that case's program. The
    // cases about unopened files depend on nothing having been opened before them.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.error);
        const std::string e = testgame::ErrorOf(".code main\n" + c.body + "    exit.i\n.end\n");
        EXPECT_NE(e.find(c.error), std::string::npos) << e;
    }
}

// ---- binary and text files --------------------------------------------------------------

TEST_F(FileGame, BinaryFilesWrittenByOneRunAreReadByTheNext)
{
    std::string write = Set("f", Call("file_bin_open", {S("sub/data.bin"), Num(1)}));
    // 300 does not fit in a byte, so its low eight bits are stored: 300 - 256 = 44, the \x2c in
    // the check of the file and the 44 read by the second run.
    for (int b : {1, 300, 255})
        write += Do(Call("file_bin_write_byte", {Get("f"), Num(b)}));
    // Closing answers 1 here, after writing, and 0 in the second run, where the file was opened
    // with mode 0 and only read.
    write += Print(Call("file_bin_size", {Get("f")})) + Print(Call("file_bin_close", {Get("f")}));
    EXPECT_EQ(RunMain(write), (Texts{"3", "1"}));
    EXPECT_EQ(ReadFile(Save() / "sub/data.bin"), std::string("\x01\x2c\xff", 3));

    std::string read = Set("f", Call("file_bin_open", {S("sub/data.bin"), Num(0)}));
    for (int i = 0; i < 3; ++i)
        read += Print(Call("file_bin_read_byte", {Get("f")}));
    read += Print(Call("file_bin_close", {Get("f")}));
    EXPECT_EQ(RunMain(read), (Texts{"1", "44", "255", "0"}));
}

TEST_F(FileGame, TextFilesWriteCrLfAndReadValuesAndLines)
{
    std::string write = Set("f", Call("file_text_open_write", {S("t.txt")}));
    write += Do(Call("file_text_write_string", {Get("f"), S("a")}));
    write += Do(Call("file_text_writeln", {Get("f")}));
    // The line break inside the string is also written as CR LF, the same as the one from
    // file_text_writeln.
    write += Do(Call("file_text_write_string", {Get("f"), S("b\nc")}));
    write += Do(Call("file_text_write_real", {Get("f"), Num(1e20)}));
    write += Print(Call("file_text_close", {Get("f")}));
    EXPECT_EQ(RunMain(write), (Texts{"1"}));
    // The real follows the text directly and is itself followed by one space, which is why the
    // file ends in a blank.
    EXPECT_EQ(ReadFile(Save() / "t.txt"), "a\r\nb\r\nc1e+20 ");

    // The file lies only in the bundle and starts with a UTF-8 byte order mark, which must not get
    // in the way of the first number. The literal is split after \xBF so that the digits of 12 are
    // not taken as part of the escape.
    WriteFile(Bundle() / "values.txt", "\xEF\xBB\xBF" "12 3.5\r\nabc");
    std::string read = Set("f", Call("file_text_open_read", {S("values.txt")}));
    for (const char* fn : {"file_text_read_real", "file_text_read_real", "file_text_eoln"})
        read += Print(Call(fn, {Get("f")}));
    // After both numbers only the line break is left, and file_text_readln returns it. Writing it
    // as JSON makes it visible as \r\n and keeps the printed value on one line.
    read += Print(Call("json_stringify", {Call("file_text_readln", {Get("f")})}));
    read += Print(Call("file_text_read_string", {Get("f")})) + Print(Call("file_text_eof", {Get("f")}));
    read += Print(Call("file_text_close", {Get("f")}));
    EXPECT_EQ(RunMain(read), (Texts{"12", "3.50", "1", "\"\\r\\n\"", "abc", "1", "0"}));
}

// ---- paths ------------------------------------------------------------------------------

TEST_F(FileGame, NamesOutsideTheSaveAreaAndTheBundleAreRefusedAndTouchNothing)
{
    // The folder lies beside the save area and is reachable through a symlink inside it, so a
    // check of the name's text alone would let "link/secret.txt" through.
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    // The save area has to exist before the link can be made in it.
    fs::create_directories(Save());
    fs::create_directory_symlink(outside, Save() / "link");
    WriteFile(outside / "secret.txt", "keep");
    std::string body;
    // The names climb out with "..", start at the root, or look harmless and leave through the
    // link, once to an existing file and once to a new one. Each name is tried with five builtins,
    // hence five answers per name.
    for (const char* name : {"../../x", "/etc/passwd", "../outside/secret.txt", "link/secret.txt", "link/new.txt"})
    {
        body += Print(Call("file_bin_open", {S(name), Num(1)}));
        body += Print(Call("file_text_open_write", {S(name)}));
        body += Print(Call("file_exists", {S(name)}));
        body += Print(Call("file_delete", {S(name)}));
        body += Print(Call("file_copy", {S("nothing"), S(name)}));
    }
    const Texts out = RunMain(body);
    Texts want;
    for (int i = 0; i < 5; ++i)
        want.insert(want.end(), {"-1", "-1", "0", "0", "-1"});
    EXPECT_EQ(out, want);
    EXPECT_EQ(ReadFile(outside / "secret.txt"), "keep");
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    // Of the five builtins only file_bin_open is counted here; it must report its refusal once for
    // each of the five names.
    int refusals = 0;
    for (const std::string& l : lines)
        refusals += l.rfind("Error opening binary file", 0) == 0;
    EXPECT_EQ(refusals, 5);
}

// ---- file system, search and names --------------------------------------------------------

TEST_F(FileGame, FileSystemBuiltinsOverTheSaveAreaAndTheBundle)
{
    // both.dat exists in both places with different content, while only_bundle.txt tests what may
    // be done with a file that has no copy in the save area.
    WriteFile(Bundle() / "only_bundle.txt", "B");
    WriteFile(Bundle() / "both.dat", "b");
    WriteFile(Save() / "both.dat", "s");
    WriteFile(Save() / "a.dat", "a");
    std::string body;
    body += Print(Call("file_exists", {S("only_bundle.txt")}));
    // A file that exists only in the bundle can be seen and copied but not deleted: the answer is
    // 0, and the file is checked to be there still.
    body += Print(Call("file_delete", {S("only_bundle.txt")}));
    // The source is found in the bundle while the copy is written to the save area, with its
    // missing folder created. Here 0 means success; a refused copy gives -1.
    body += Print(Call("file_copy", {S("only_bundle.txt"), S("dir/copy.txt")}));
    body += Print(Call("file_rename", {S("a.dat"), S("renamed.dat")}));
    body += Print(Call("directory_create", {S("made/deep")}));
    body += Print(Call("directory_exists", {S("made/deep")}));
    body += Print(Call("file_find_first", {S("*.dat"), Num(0)}));
    // The search finds two names: both.dat, listed once although it is in both places, and
    // renamed.dat. The two further calls show that a finished search keeps answering with an empty
    // string.
    body += Print(Call("file_find_next", {})) + Print(Call("file_find_next", {})) + Print(Call("file_find_next", {}));
    const Texts out = RunMain(body);
    EXPECT_EQ(out, (Texts{"1", "0", "0", "1", "1", "1", "both.dat", "renamed.dat", "", ""}));
    EXPECT_TRUE(fs::exists(Bundle() / "only_bundle.txt"));
    EXPECT_EQ(ReadFile(Save() / "dir/copy.txt"), "B");
    EXPECT_TRUE(fs::exists(Save() / "renamed.dat"));
}

TEST_F(FileGame, FileNameHelpers)
{
    // The new extension replaces everything from the last dot, so "png" without a dot turns a.txt
    // into apng; a name with no extension gets the dot added. filename_ext also takes the last dot
    // of the whole path, even one in a folder's name.
    struct Case
    {
        const char* fn;
        Texts args;
        const char* want;
    } cases[] = {
        {"filename_change_ext", {"a.txt", ".png"}, "a.png"},
        {"filename_change_ext", {"a.txt", "png"}, "apng"},
        {"filename_change_ext", {"a", "png"}, "a.png"},
        {"filename_change_ext", {"a", ".png"}, "a.png"},
        {"filename_ext", {"old.dir/file"}, ".dir/file"},
        {"filename_path", {"sub/x.txt"}, "sub/"},
        {"filename_dir", {"sub/x.txt"}, "sub"},
        {"filename_name", {"sub/x.txt"}, "x.txt"},
        {"filename_drive", {"c/d"}, "c/d"},
        {"parameter_string", {"-1"}, ""},
        {"environment_get_variable", {"RUNNER_TEST_SURELY_UNSET"}, ""},
    };
    std::string body;
    for (const Case& c : cases)
    {
        std::vector<std::string> a;
        // parameter_string takes a number, so its argument, kept as text in the table, is
        // converted; the other functions get strings.
        for (const std::string& s : c.args)
            a.push_back(std::string(c.fn) == "parameter_string" ? Num(std::stod(s)) : S(s));
        body += Print(Call(c.fn, a));
    }
    const Texts out = RunMain(body);
    ASSERT_EQ(out.size(), std::size(cases));
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i], cases[i].want) << cases[i].fn << " " << cases[i].args[0];
}

// ---- INI ---------------------------------------------------------------------------------

TEST_F(FileGame, IniEditsAreWrittenBackInCreationOrder)
{
    // zeta is created before alpha, so the file must keep that order and not sort the sections.
    // The missing folder conf is created on saving.
    std::string body = Do(Call("ini_open", {S("conf/s.ini")}));
    body += Do(Call("ini_write_string", {S("zeta"), S("k"), S("v")}));
    body += Do(Call("ini_write_real", {S("alpha"), S("n"), Num(2)}));
    body += Do(Call("ini_write_string", {S("zeta"), S("gone"), S("x")}));
    body += Do(Call("ini_key_delete", {S("zeta"), S("gone")}));
    // The key deleted just before must not appear in the file. A default given as the number 5
    // comes back as the text 5.
    body += Print(Call("ini_read_real", {S("alpha"), S("n"), Num(0)}));
    body += Print(Call("ini_read_string", {S("alpha"), S("missing"), Num(5)}));
    body += Do(Call("ini_open", {S("")})); // keeps the open INI
    body += Print(Call("ini_key_exists", {S("zeta"), S("k")}));
    body += Do(Call("ini_close", {}));
    // The first close has already written and released the INI, so a second one finds nothing open
    // and gives an empty string without an error.
    body += Print(Call("ini_close", {}));
    EXPECT_EQ(RunMain(body), (Texts{"2", "5", "1", ""}));
    // Values are written in quotes with CR LF line ends, and the real 2 with six decimals.
    EXPECT_EQ(ReadFile(Save() / "conf/s.ini"), "[zeta]\r\nk=\"v\"\r\n[alpha]\r\nn=\"2.000000\"\r\n");

    // Only read: not rewritten.
    fs::last_write_time(Save() / "conf/s.ini", fs::file_time_type{});
    // The file's time was set to the clock's epoch, which no write during the test could produce.
    // If it is still there after the run, closing an unchanged INI did not touch the file.
    EXPECT_EQ(RunMain(Do(Call("ini_open", {S("conf/s.ini")})) + Print(Call("ini_read_string", {S("zeta"), S("k"), S("")})) +
                      Do(Call("ini_close", {}))),
              (Texts{"v"}));
    EXPECT_EQ(fs::last_write_time(Save() / "conf/s.ini"), fs::file_time_type{});
}

// ---- CSV ---------------------------------------------------------------------------------

TEST_F(FileGame, CsvGridsMatchPythonsReader)
{
    // The files cover doubled quotes, an empty cell, a line break inside quotes, blank lines, a
    // byte order mark, a lone CR as line end, and rows longer or shorter than the first. In the
    // second file the first row sets the width to 2, so "dropped" has no place in the grid.
    const Texts files = {
        "a,\"b,\"\"c\"\"\",d\r\n1,,3\r\n",
        "h1,h2\n\"multi\nline\",x\n\n\nlast,row,dropped",
        "\xEF\xBB\xBFx,y\rp",
        "\"\"\r\n,\n",
    };
    // Python's rows, as the grid holds them: the first row's width, cells a short
    // row does not reach untouched (0).
    const std::string oracle = R"(import csv,sys
rows=[r for r in csv.reader(open(sys.argv[1],newline='',encoding='utf-8-sig')) if r]
w=len(rows[0]); print(w); print(len(rows))
for r in rows:
  for x in range(w): print(r[x] if x<len(r) else '0')
print('end')
)";
    std::string body;
    Texts want;
    for (size_t i = 0; i < files.size(); ++i)
    {
        const std::string name = "f" + std::to_string(i) + ".csv";
        WriteFile(Save() / name, files[i]);
        const std::string expected = Python(oracle, {files[i]}, dir);
        std::stringstream ss(expected);
        std::string line;
        int w = 0, h = 0;
        // The script prints the width, the height and then the cells, row by row. The "end" line
        // keeps empty cells at the end, as in the last file, from being trimmed away with the
        // final line breaks.
        std::getline(ss, line);
        w = std::stoi(line);
        std::getline(ss, line);
        h = std::stoi(line);
        want.push_back(std::to_string(w));
        want.push_back(std::to_string(h));
        while (std::getline(ss, line) && line != "end")
            want.push_back(line);
        body += Set("g", Call("load_csv", {S(name)}));
        body += Print(Call("ds_grid_width", {Get("g")})) + Print(Call("ds_grid_height", {Get("g")}));
        // The cells are read in the script's order, x running fastest, because the comparison
        // depends on position.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                body += Print(Call("ds_grid_get", {Get("g"), Num(x), Num(y)}));
    }
    // A missing file gives the grid handle -1 and no error.
    body += Print(Call("load_csv", {S("missing.csv")}));
    want.push_back("ref ds_grid -1");
    // The multi-line field is two lines on either side.
    std::string a, b;
    // The lists cannot be compared one by one: the game prints "multi\nline" as one value, while
    // the script's output was split into two. Joining both with "|" and turning the remaining line
    // breaks into "|" makes both sides "multi|line|".
    for (const std::string& l : RunMain(body))
        a += l + "|";
    for (const std::string& l : want)
        b += l + "|";
    for (size_t p; (p = a.find('\n')) != std::string::npos;)
        a[p] = '|';
    EXPECT_EQ(a, b);
}

// ---- ZIP ---------------------------------------------------------------------------------

TEST_F(FileGame, ZipsExtractTheirSafeEntriesOnlyInsideTheDestination)
{
    // Python opens the archive directly in the save area, so the folder has to exist. The script
    // reads the archive's path from the file named by its second argument; the first is an unused
    // empty one.
    fs::create_directories(Save());
    Python(R"(import zipfile,sys
z=zipfile.ZipFile(open(sys.argv[2]).read(),'w',zipfile.ZIP_DEFLATED)
z.writestr('top.txt','top')
z.writestr('nested/deeper/n.txt','n'*1000)
z.writestr('empty/','')
z.writestr('../x','escape')
z.writestr('a/../../x','escape')
z.writestr('/abs.txt','escape')
z.writestr('Case.txt','upper')
z.writestr('case.txt','lower')
z.writestr('sub/../inside.txt','tidied back inside')
z.writestr('..\\back.txt','escape')
z.writestr('w\\..\\..\\back.txt','escape')
z.writestr('a/..x','kept')
z.writestr('blank.txt','')
z.close()
)",
           {"", (Save() / "in.zip").string()}, dir);
    // It begins with a zip signature but has no archive behind it, so opening must fail and give 0
    // entries.
    WriteFile(Save() / "broken.zip", "PK\x03\x04 this is not a zip");
    std::string body = Print(Call("zip_unzip", {S("in.zip"), S("out")}));
    body += Print(Call("zip_unzip", {S("broken.zip"), S("out2")}));
    body += Print(Call("zip_unzip", {S("in.zip"), S("../escaped")}));
    // Every entry counts, the refused ones too.
    EXPECT_EQ(RunMain(body), (Texts{"13", "0", "0"}));
    // The message holds the full destination followed by the entry's name exactly as stored.
    // Backslashes count as separators too, and sub/../inside.txt is refused although it would end
    // up inside the destination.
    const std::string out = (Save() / "out").string() + "/";
    for (const char* name : {"../x", "a/../../x", "/abs.txt", "sub/../inside.txt", "..\\back.txt",
                             "w\\..\\..\\back.txt"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "UNZIP: Suspicious zip entry file will be ignored: " + out + name),
                  1)
            << name;
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Unable to unzip in.zip: the destination ../escaped is outside the save area"),
              lines.end());
    // The independent extractor's view of the safe entries.
    std::vector<std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(Save() / "out"))
        tree.push_back(fs::relative(e.path(), Save() / "out").string() + (e.is_directory() ? "/" : "=" + ReadFile(e.path())));
    // Directory iteration has no set order, so the names are sorted before comparing. The list
    // needs a file system that tells Case.txt from case.txt. "a/..x" is kept because "..x" is an
    // ordinary name and not a step upwards.
    std::sort(tree.begin(), tree.end());
    // Size-0 entries (a directory, an empty file) write nothing.
    EXPECT_EQ(tree, (Texts{"Case.txt=upper", "a/", "a/..x=kept", "case.txt=lower", "nested/", "nested/deeper/",
                           "nested/deeper/n.txt=" + std::string(1000, 'n'), "top.txt=top"}));
    // Looks at the places where the climbing entries would have landed, and checks that neither
    // the refused destination nor that of the broken archive was created.
    EXPECT_FALSE(fs::exists(Save() / "x"));
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(fs::exists(dir / "escaped"));
    EXPECT_FALSE(fs::exists(Save() / "out2"));
}

TEST_F(FileGame, UnzipAsyncAnswersWithItsIdAndStatus)
{
    fs::create_directories(Save());
    Python("import zipfile,sys\nz=zipfile.ZipFile(open(sys.argv[2]).read(),'w')\nz.writestr('d/f.txt','data')\n"
           "z.writestr('../up.txt','no')\nz.writestr('e/','')\nz.writestr('s/../in.txt','no')\nz.close()\n",
           {"", (Save() / "a.zip").string()}, dir);
    Python("import zipfile,sys\nz=zipfile.ZipFile(open(sys.argv[2]).read(),'w')\nz.writestr('../only.txt','no')\n"
           "z.close()\n",
           {"", (Save() / "unsafe.zip").string()}, dir);
    // The three calls print their ids first, in this order, so out[0] to out[2] are the ids that
    // the later events have to carry.
    const std::string create = Print(Call("zip_unzip_async", {S("a.zip"), S("out")})) +
                               Print(Call("zip_unzip_async", {S("unsafe.zip"), S("none")})) +
                               Print(Call("zip_unzip_async", {S("missing.zip"), S("none")}));
    const std::string async = Print(Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", S("id")})) +
                              Print(Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", S("status")}));
    // The unpacking runs on a job worker and the files are saved asynchronously,
    // which a loaded machine may keep waiting for any number of frames: the game
    // ends at its third event (the frames are only a bound).
    const Texts out =
        RunWatcher(Set("events", Num(0)) + create, async + Set("events", Get("events") + Num(1) + "    add.v.v\n") +
                                                     EndWhen(Get("events"), Num(3), "ge"),
                   3000);
    // Three ids, then an id and a status for each of the three events.
    ASSERT_EQ(out.size(), 9u);
    // Each event carries the id its call returned; the unsafe archive extracts
    // nothing and still succeeds, the missing one fails.
    std::map<std::string, std::string> status;
    // The requests may finish in any order, so the statuses are matched by id and not by position.
    for (size_t i = 3; i + 1 < out.size(); i += 2)
        status[out[i]] = out[i + 1];
    EXPECT_EQ(status, (std::map<std::string, std::string>{{out[0], "0"}, {out[1], "0"}, {out[2], "-1"}}));
    EXPECT_EQ(ReadFile(Save() / "out/d/f.txt"), "data");
    EXPECT_FALSE(fs::exists(Save() / "up.txt"));
    EXPECT_FALSE(fs::exists(Save() / "only.txt"));
    EXPECT_FALSE(fs::exists(Save() / "out/e"));
    EXPECT_FALSE(fs::exists(Save() / "out/in.txt"));
}

TEST_F(FileGame, UnzipAsyncAndTheGameShareTheBuffersTableSafely)
{
    fs::create_directories(Save());
    // The worker unpacks forty files into buffers while every step of the game
    // lends each live buffer to a load, raising and lowering its hold on the main
    // thread: both threads count holds on the same buffers, and every file still
    // arrives whole.
    Python("import zipfile,sys\nz=zipfile.ZipFile(open(sys.argv[2]).read(),'w',zipfile.ZIP_DEFLATED)\n"
           "for i in range(40): z.writestr('f%d.bin'%i, bytes((i*7+j)%251 for j in range(65536)))\nz.close()\n",
           {"", (Save() / "many.zip").string()}, dir);
    // The id is stored for the async event to compare with and printed, which makes it the first
    // marked line of the run.
    const std::string create = Set("zip", Call("zip_unzip_async", {S("many.zip"), S("out")})) + Print(Get("zip"));
    // Each step tries the handles 0 to 63 and starts a load into each buffer that exists at that
    // moment. The file to load does not exist: the point is the hold taken and released, not the
    // data.
    const std::string step = Set("k", Num(0)) + "more:\n" + Get("k") + Num(64) + "    set.v.v lt\n    bf done\n" +
                             Call("buffer_exists", {Get("k")}) + "    conv.v.b\n    bf next\n" +
                             Do(Call("buffer_load_async", {Get("k"), S("nothing.bin"), Num(0), Num(-1)})) +
                             "next:\n" + Set("k", Get("k") + Num(1) + "    add.v.v\n") + "    b more\ndone:\n";
    const std::string id = Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", S("id")});
    // The game ends at the unzip's event, whenever the worker gets to it.
    const std::string async =
        Print(Call("string",
                   {Str("{0} {1}"), id, Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", S("status")})})) +
        EndWhen(id, Get("zip"), "eq");
    // This game is written out here because it needs a step event, which RunWatcher's object does
    // not have.
    lines.clear();
    const std::string src = ".code create\n" + create + "    exit.i\n.end\n.code async\n" + async +
                            "    exit.i\n.end\n.code lend\n" + step +
                            "    exit.i\n.end\n.object Watcher\n    .event create 0 create\n"
                            "    .event step 0 lend\n    .event other 72 async\n.endobject\n.rooms 0\n.room Only\n"
                            "    .instance Watcher 0 0 100001\n.endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(src) + "\"", 3000), 0);
    ASSERT_FALSE(lines.empty());
    // The first marked line is the id printed by the Create event. The async event prints "id
    // status", so that line with " 0" added is the unzip's success. The failed loads raise events
    // too, which is why a plain search for any event would not do.
    const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("= ", 0) == 0; });
    ASSERT_NE(first, lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), *first + " 0"), lines.end()) << "no successful event for the unzip";
    // 65536 is the length that the script gave each of the forty files, so a missing or shortened
    // one fails here.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(fs::file_size(Save() / "out" / ("f" + std::to_string(i) + ".bin")), 65536u) << i;
}

// ---- ds_map secure save --------------------------------------------------------------------

TEST_F(FileGame, SecureMapsLoadOnTheSameDeviceOnlyAndRefuseDamage)
{
    // The map has a number, a string and nested containers, so the load also shows that the
    // nesting survives the file.
    std::string save = Set("m", Call("json_decode", {S(R"({"a":1,"s":"t","l":[1,{"x":2}]})")}));
    save += Do(Call("ds_map_secure_save", {Get("m"), S("secure.dat")}));
    save += Do(Call("ds_map_secure_save", {Call("ds_map_create", {}), S("empty.dat")}));
    RunMain(save);
    const std::string data = ReadFile(Save() / "secure.dat");
    ASSERT_GT(data.size(), 80u);
    // The first 80 characters are the signature, in lower-case hexadecimal; the base64 payload
    // starts right behind it.
    EXPECT_EQ(data.substr(0, 80).find_first_not_of("0123456789abcdef"), std::string::npos);
    // An empty map: the base64 of "{ }" and its zero.
    EXPECT_EQ(ReadFile(Save() / "empty.dat").substr(80), "eyB9AA==");

    const std::string load = Print(Call("json_encode", {Call("ds_map_secure_load", {S("secure.dat")})})) +
                             Print(Call("ds_map_size", {Call("ds_map_secure_load", {S("empty.dat")})})) +
                             Print(Call("ds_map_secure_load", {S("missing.dat")}));
    const Texts out = RunMain(load);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(Python("import json,sys\nprint(json.load(open(sys.argv[1]))=={'a':1,'s':'t','l':[1,{'x':2}]})\n",
                     {out[0]}, dir),
              "True")
        << out[0];
    EXPECT_EQ(Texts(out.begin() + 1, out.end()), (Texts{"0", "ref ds_map -1"}));

    // One changed signature character, a file shorter than a signature, another
    // device: no map.
    std::string edited = data;
    // One digit is exchanged for a different one that is still hexadecimal, so the file keeps its
    // form and only the signature check can refuse it.
    edited[5] = edited[5] == 'a' ? 'b' : 'a';
    WriteFile(Save() / "edited.dat", edited);
    WriteFile(Save() / "short.dat", data.substr(0, 40));
    // The signature covers the payload too: another map's payload behind this
    // signature (the empty map's), or a character cut off, loads as no map.
    WriteFile(Save() / "payload.dat", data.substr(0, 80) + "eyB9AA==");
    WriteFile(Save() / "cut.dat", data.substr(0, data.size() - 1));
    std::string refused;
    for (const char* name : {"edited.dat", "short.dat", "payload.dat", "cut.dat"})
        refused += Print(Call("ds_map_secure_load", {S(name)}));
    EXPECT_EQ(RunMain(refused), Texts(4, "ref ds_map -1"));
    // The device is recognised by this file in the save area. Without it the untouched secure.dat,
    // which loaded before, is refused.
    fs::remove(Save() / "device_id");
    EXPECT_EQ(RunMain(Print(Call("ds_map_secure_load", {S("secure.dat")}))), (Texts{"ref ds_map -1"}));
}

TEST_F(FileGame, SecureMapsInBuffersReadFromThePosition)
{
    std::string body = Set("m", Call("json_decode", {S(R"({"k":"v"})")}));
    body += Set("b", Call("buffer_create", {Num(16), Num(1), Num(1)}));
    body += Print(Call("ds_map_secure_save_buffer", {Get("m"), Get("b")}));
    // Not rewound: the position is past the data.
    body += Print(Call("ds_map_secure_load_buffer", {Get("b")}));
    body += Do(Call("buffer_seek", {Get("b"), Num(0), Num(0)}));
    body += Print(Call("json_encode", {Call("ds_map_secure_load_buffer", {Get("b")})}));
    // The payload replaced by the empty map's (decoding stops at its "="): no map.
    body += Do(Call("buffer_seek", {Get("b"), Num(0), Num(80)}));
    body += Do(Call("buffer_write", {Get("b"), Num(13), S("eyB9AA==")}));
    body += Do(Call("buffer_seek", {Get("b"), Num(0), Num(0)}));
    body += Print(Call("ds_map_secure_load_buffer", {Get("b")}));
    // A buffer of kind 0 keeps its 16 bytes and cannot take the signature and payload; the save
    // answers -2 where the growing buffer gave 0.
    body += Set("f", Call("buffer_create", {Num(16), Num(0), Num(1)}));
    body += Print(Call("ds_map_secure_save_buffer", {Get("m"), Get("f")}));
    EXPECT_EQ(RunMain(body), (Texts{"0", "ref ds_map -1", R"({"k":"v"})", "ref ds_map -1", "-2"}));
}

// zip_save loads its sources, builds the archive on a job worker and writes it
// over the following frames; meanwhile the zip refuses new files and another
// save. The game ends once both saves have answered (the worker may take any
// number of frames on a loaded machine; the bound is for a save that never does).
TEST_F(FileGame, ZipsMadeByAGameReadBackInPython)
{
    // One source is in the save area and one in the bundle, so the archive needs both to be found.
    // The length given for b.bin is necessary because its first byte is zero, where a plain C
    // string would end.
    WriteFile(Save() / "a.txt", "alpha");
    WriteFile(Bundle() / "b.bin", std::string("\0\1\2", 3));
    // The level 12 is out of range, which prints a message but still gives a usable zip.
    std::string create = Set("answers", Num(0)) + Set("z", Call("zip_create", {Num(12)}));
    create += Print(Call("zip_save", {Get("z"), S("empty.zip")}));
    create += Do(Call("zip_add_file", {Get("z"), S("dir/a.txt"), S("a.txt")}));
    create += Do(Call("zip_add_file", {Get("z"), S("b.bin"), S("b.bin")}));
    create += Set("ok", Call("zip_save", {Get("z"), S("out/made.zip")}));
    // Both calls come while the first save is under way and raise errors. CatchEach catches them,
    // so the Create event can go on to the second zip.
    create += CatchEach({Call("zip_add_file", {Get("z"), S("c.txt"), S("a.txt")}),
                         Call("zip_save", {Get("z"), S("again.zip")})});
    // The second zip names a source that does not exist. Its save is accepted and gets an id, and
    // the failure arrives later in the event as status -1.
    create += Set("y", Call("zip_create", {}));
    create += Do(Call("zip_add_file", {Get("y"), S("x"), S("missing.txt")}));
    create += Set("bad", Call("zip_save", {Get("y"), S("bad.zip")}));
    // After its answer the zip takes files again.
    const std::string async =
        Print(Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", S("status")})) +
        Print(Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", S("id")})) +
        Set("answers", Get("answers") + Num(1) + "    add.v.v\n") + Get("answers") + Num(2) +
        "    set.v.v eq\n    bf more\n" + Print(Call("zip_add_file", {Get("z"), S("c.txt"), S("a.txt")})) +
        Do(Call("game_end")) + "more:\n";
    // The values in order: -1 for the empty zip, the two ids, status and id of each event, and at
    // the second event the 0 of the late zip_add_file. That makes eight.
    const Texts out = RunWatcher(create + Print(Get("ok")) + Print(Get("bad")), async, 3000);
    ASSERT_EQ(out.size(), 8u) << ::testing::PrintToString(out);
    EXPECT_EQ(out[0], "-1"); // no entries: no save, no event
    // Each event prints its status before its id, so the id is the later of each pair. The map
    // makes the order in which the saves finish irrelevant.
    std::map<std::string, std::string> status{{out[4], out[3]}, {out[6], out[5]}};
    EXPECT_EQ(status, (std::map<std::string, std::string>{{out[1], "0"}, {out[2], "-1"}}));
    EXPECT_EQ(out[7], "0");
    EXPECT_EQ(CaughtMessages(lines),
              (Texts{"zip_add_file() - can't add new file as specified zip file is currently being saved",
                     "zip_save() - can't trigger save as a save of the specified zip file is currently in progress"}));
    // The entries are sorted by name, so their order in the archive does not matter; names and
    // contents do.
    EXPECT_EQ(Python("import zipfile,sys\nz=zipfile.ZipFile(open(sys.argv[1]).read())\n"
                     "print(sorted((n, z.read(n)) for n in z.namelist()))\n",
                     {(Save() / "out/made.zip").string()}, dir),
              "[('b.bin', b'\\x00\\x01\\x02'), ('dir/a.txt', b'alpha')]");
    EXPECT_FALSE(fs::exists(Save() / "bad.zip"));
    EXPECT_FALSE(fs::exists(Save() / "again.zip"));
    bool levelMessage = false, missing = false;
    for (const std::string& l : lines)
    {
        levelMessage = levelMessage || l.find("compression level must be between 0 and 9 but specified value was 12") !=
                                           std::string::npos;
        missing = missing || l == "Couldn't load file: missing.txt to add to zip: bad.zip";
    }
    EXPECT_TRUE(levelMessage);
    EXPECT_TRUE(missing);
}

TEST_F(FileGame, TheGameEndWritesOpenFilesAndAChangedIniBack)
{
    // None of the three files is closed by the game, so whatever is found on disk afterwards was
    // written when the game ended.
    std::string body = Do(Call("ini_open", {S("left.ini")})) + Do(Call("ini_write_string", {S("s"), S("k"), S("v")}));
    body += Set("t", Call("file_text_open_write", {S("left.txt")}));
    body += Do(Call("file_text_write_string", {Get("t"), S("text")}));
    body += Set("b", Call("file_bin_open", {S("left.bin"), Num(1)}));
    body += Do(Call("file_bin_write_byte", {Get("b"), Num(7)}));
    RunMain(body);
    EXPECT_EQ(ReadFile(Save() / "left.ini"), "[s]\r\nk=\"v\"\r\n");
    EXPECT_EQ(ReadFile(Save() / "left.txt"), "text");
    EXPECT_EQ(ReadFile(Save() / "left.bin"), "\x07");
}

TEST_F(FileGame, AZipEntryClaimingMoreThanItsArchiveCanHoldIsSkipped)
{
    // The script finds big.txt in the local and the central headers by signature and name length,
    // then overwrites only the unpacked size in each, so both headers tell the same untruth while
    // the stored data stays ten bytes long.
    fs::create_directories(Save());
    // A stored entry whose two headers agree that it unpacks to 2 GiB, beside a good one.
    Python(R"(import zipfile,sys,struct
path=open(sys.argv[2]).read()
z=zipfile.ZipFile(path,'w',zipfile.ZIP_STORED)
z.writestr('good.txt','fine')
z.writestr('big.txt','x'*10)
z.close()
d=bytearray(open(path,'rb').read())
for sig,name,size in ((b'PK\x03\x04',30,22),(b'PK\x01\x02',46,24)):
  i=0
  while True:
    i=d.find(sig,i)
    if i<0: break
    n=struct.unpack_from('<H',d,i+name-4-(0 if sig==b'PK\x03\x04' else 14))[0]
    if d[i+name:i+name+n]==b'big.txt': struct.pack_into('<I',d,i+size,0x7ffffff0)
    i+=4
open(path,'wb').write(d)
)",
           {"", (Save() / "lying.zip").string()}, dir);
    const Texts out = RunMain(Print(Call("zip_unzip", {S("lying.zip"), S("out")})));
    // Both entries are counted, also the one that was skipped, so the number does not tell how
    // many files were written; the checks below do.
    EXPECT_EQ(out, (Texts{"2"}));
    EXPECT_EQ(ReadFile(Save() / "out/good.txt"), "fine");
    EXPECT_FALSE(fs::exists(Save() / "out/big.txt"));
}

TEST_F(FileGame, FoundNamesStoredDecomposedComeBackComposed)
{
    // On disk the name holds a plain "e" followed by the two bytes CC 81. The search must return
    // the single composed character, the bytes C3 A9, so a game can compare it with a name typed
    // the usual way.
    WriteFile(Save() / "cafe\xCC\x81.txt", "x"); // "café" with a combining acute
    EXPECT_EQ(RunMain(Print(Call("file_find_first", {S("*.txt"), Num(0)}))), (Texts{"caf\xC3\xA9.txt"}));
}
