// Layouts of generated flex panel data against the yoga-layout npm package run
// under node on the same data: direction, wrap, justify and align, grow, shrink
// and basis, margins (auto too), padding, borders, gaps, absolute positions,
// percentages, min and max sizes, aspect ratio and the rounding scale. The runner
// lays each tree out from its JSON text through the builtins of a game; every
// node's box must agree within 1e-3.
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <json-c/json.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

// A linear congruential generator whose whole state is s. The same seed gives the same numbers, so
// one more draw anywhere changes everything generated after it.
struct Rng
{
    uint64_t s;
    uint32_t Next()
    {
        // Unsigned arithmetic wraps modulo 2^64 by definition, which the generator relies on.
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the upper 31 bits; the low bits of a generator with a power-of-two modulus repeat
        // after short periods.
        return (uint32_t)(s >> 33);
    }
    // n must be above zero, as it is the divisor. The result lies in 0 to n - 1.
    int Below(int n) { return (int)(Next() % (uint32_t)n); }
    // Chance(60) holds for the draws 0 to 59 out of 0 to 99.
    bool Chance(int percent) { return Below(100) < percent; }
    template <class T, size_t N> const T& Pick(const T (&a)[N]) { return a[Below((int)N)]; }
};

struct Case
{
    // The rounding scale for this layout. It is no part of the tree, so both sides receive it
    // separately.
    double scale;
    double width; // NaN: unconstrained
    double height;
    // The tree as JSON text; both sides lay out this same text.
    std::string tree;
    // The number of nodes in the tree. They must be named n0 to n(count - 1), since RunnerBoxes
    // asks for them by these names.
    int count = 0;
};

// Returns JSON text: points as a bare number from 4 to 83, a percentage from "5%" to "60%" in
// steps of five, or "auto". With auto allowed, three draws in five give points; without it, three
// in four.
std::string Length(Rng& rng, bool withAuto)
{
    const int k = rng.Below(withAuto ? 5 : 4);
    if (k == 4) return "\"auto\"";
    if (k == 3) return "\"" + std::to_string(5 + rng.Below(12) * 5) + "%\"";
    return std::to_string(rng.Below(80) + 4);
}

// One node of generated data and its children (names n0, n1, ... in pre-order).
std::string NodeData(Rng& rng, int depth, int* count, int budget)
{
    static const char* const kDirs[] = {"row", "row-reverse", "column", "column-reverse"};
    static const char* const kWraps[] = {"no-wrap", "wrap", "wrap-reverse"};
    static const char* const kJustify[] = {"flex-start",    "flex-end",     "center",
                                           "space-between", "space-around", "space-evenly"};
    static const char* const kAlign[] = {"flex-start", "flex-end", "center", "stretch"};
    static const char* const kAlignContent[] = {"flex-start",    "flex-end",     "center",      "stretch",
                                                "space-between", "space-around", "space-evenly"};
    // Suffixes for the margin, padding and border keys: "margin" with "Left" gives "marginLeft".
    static const char* const kEdge[] = {"Left", "Top", "Right", "Bottom", "Horizontal", "Vertical", ""};
    std::vector<std::string> m;
    // The number is taken before any child is generated, and the counter is shared by the whole
    // recursion, which is what makes the names run in pre-order without repeats.
    m.push_back("\"name\":\"n" + std::to_string((*count)++) + "\"");
    // The value is put in as it is, so callers add the quotes to strings themselves.
    auto add = [&](const std::string& k, const std::string& v) { m.push_back("\"" + k + "\":" + v); };
    // Each property is present only by chance; where it is left out, the defaults of the two sides
    // are compared.
    if (rng.Chance(60)) add("flexDirection", std::string("\"") + rng.Pick(kDirs) + "\"");
    if (rng.Chance(30)) add("flexWrap", std::string("\"") + rng.Pick(kWraps) + "\"");
    if (rng.Chance(50)) add("justifyContent", std::string("\"") + rng.Pick(kJustify) + "\"");
    if (rng.Chance(40)) add("alignItems", std::string("\"") + rng.Pick(kAlign) + "\"");
    if (rng.Chance(20)) add("alignContent", std::string("\"") + rng.Pick(kAlignContent) + "\"");
    if (depth > 0 && rng.Chance(20)) add("alignSelf", std::string("\"") + rng.Pick(kAlign) + "\"");
    if (rng.Chance(40)) add("flexGrow", std::to_string(rng.Below(3)));
    if (rng.Chance(30)) add("flexShrink", std::to_string(rng.Below(3)));
    if (rng.Chance(25)) add("flexBasis", Length(rng, true));
    // The root gets no size of its own here; the available width and height come from the Case.
    if (depth > 0 && rng.Chance(60)) add("width", Length(rng, true));
    if (depth > 0 && rng.Chance(50)) add("height", Length(rng, true));
    if (rng.Chance(10)) add("minWidth", Length(rng, false));
    if (rng.Chance(10)) add("maxHeight", Length(rng, false));
    if (rng.Chance(15)) add("aspectRatio", rng.Chance(50) ? "1.5" : "0.75");
    if (rng.Chance(40))
        add(std::string("margin") + rng.Pick(kEdge), rng.Chance(20) ? "\"auto\"" : Length(rng, false));
    // Padding never draws "auto", unlike the margin above it.
    if (rng.Chance(40)) add(std::string("padding") + rng.Pick(kEdge), Length(rng, false));
    if (rng.Chance(15)) add(std::string("border") + rng.Pick(kEdge), std::to_string(1 + rng.Below(4)));
    if (rng.Chance(25)) add(rng.Chance(50) ? "gap" : "gapRow", std::to_string(rng.Below(9)));
    if (depth > 0 && rng.Chance(15))
    {
        add("positionType", "\"absolute\"");
        // One horizontal and one vertical offset, so opposite edges are never both set.
        add(rng.Chance(50) ? "left" : "right", Length(rng, false));
        add(rng.Chance(50) ? "top" : "bottom", Length(rng, false));
    }
    else if (depth > 0 && rng.Chance(10))
        add("left", Length(rng, false));
    // Nodes at depth 0 to 2 may have children, so a tree has at most four levels. The budget is
    // tested here and again before each child, and every node counts itself on entry, so the total
    // never passes it. As at least one child is drawn, the list is never empty.
    if (depth < 3 && *count < budget)
    {
        const int n = 1 + rng.Below(3);
        std::string nodes;
        for (int i = 0; i < n && *count < budget; ++i)
            nodes += (i ? "," : "") + NodeData(rng, depth + 1, count, budget);
        add("nodes", "[" + nodes + "]");
    }
    std::string out = "{";
    for (size_t i = 0; i < m.size(); ++i)
        out += (i ? "," : "") + m[i];
    return out + "}";
}

// Lets the tree stand inside a string literal of the game source. Only quotes are escaped, which
// is enough because the trees hold no backslashes.
std::string Escaped(const std::string& json)
{
    std::string out;
    for (char c : json)
    {
        if (c == '"') out += '\\';
        out += c;
    }
    return out;
}

// An unconstrained size is passed to the builtin as undefined; CaseJson writes the same NaN as
// null for the other side.
std::string Arg(double d)
{
    return std::isnan(d) ? "    pushbuiltin.v undefined\n" : Num(d);
}

// node's output: one JSON array of [left, top, width, height] per case.
bool RunOracle(const std::filesystem::path& input, Lines* out)
{
    const std::string src = RUNNER_SOURCE_DIR;
    // The error stream is joined to the output so that the failure message below shows what node
    // said.
    const std::string cmd = "node " + src + "/tests/FlexPanel/oracle/yoga_layouts.mjs " + input.string() +
                            " " + src + "/.deps/node 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    std::string text;
    char buf[4096];
    size_t n;
    // The pipe is read to its end before pclose, which waits for the process; a process with a
    // full pipe would otherwise never finish.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    // Nonzero covers a failing exit code, a signal and an error of pclose itself.
    if (pclose(p) != 0)
    {
        ADD_FAILURE() << "the yoga-layout run failed:\n" << text;
        return false;
    }
    size_t at = 0;
    while (at < text.size())
    {
        // Splits into lines, drops empty ones and accepts a last line without a newline.
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) out->push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

std::string CaseJson(const std::vector<Case>& cases)
{
    std::string json = "[";
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        // JSON has no NaN, so an unconstrained size becomes null. Other numbers get six decimals:
        // 1.5 is written as 1.500000.
        auto num = [](double d) { return std::isnan(d) ? std::string("null") : std::to_string(d); };
        // The tree goes in as an object, not as a quoted string, so it needs no escaping here.
        json += (i ? "," : "") + std::string("{\"scale\":") + num(c.scale) + ",\"width\":" + num(c.width) +
                ",\"height\":" + num(c.height) + ",\"tree\":" + c.tree + "}";
    }
    return json + "]";
}

class FlexPanelOracle : public testgame::HostGame
{
  protected:
    // Each case laid out by the runner from its JSON text in a game: one line of
    // layout struct JSON per node, in the order of the names n0, n1, ...
    Lines RunnerBoxes(const std::vector<Case>& cases)
    {
        // All cases go into one script and one run of the runner; the output has no case marks,
        // only the order of its lines.
        std::string body;
        for (const Case& c : cases)
        {
            // The scale is set again for each case and before the layout, so no case works with
            // the scale of the one before it.
            body += Do(Call("flexpanel_set_rounding_scale", {Num(c.scale)})) +
                    Set("r", Call("flexpanel_create_node", {Str(Escaped(c.tree))})) +
                    Do(Call("flexpanel_calculate_layout", {Get("r"), Arg(c.width), Arg(c.height), Num(1)}));
            // Nodes are looked up by name from the root, at whatever depth they sit, and n0 has to
            // find the root itself. Names must therefore be unique within a tree.
            for (int k = 0; k < c.count; ++k)
                body +=
                    Do(Call("show_debug_message",
                            {Str("o: {0}"), Call("json_stringify",
                                                 {Call("flexpanel_node_layout_get_position",
                                                       {Call("flexpanel_node_get_child",
                                                             {Get("r"), Str("n" + std::to_string(k))})})})}));
            // The second argument is true: a 1 converted from boolean. The tree is deleted before
            // the next case assigns r again.
            body += Do(Call("flexpanel_delete_node", {Get("r"), "    push.e 1\n    conv.b.v\n"}));
        }
        body += Do(Call("flexpanel_set_rounding_scale", {Num(1)}));
        // The whole script is the create event of one instance in the first room, so it runs as
        // the room starts.
        const std::string source = ".code panel_create\n" + body + "    exit.i\n.end\n" +
                                   ".object Panel\n    .event create 0 panel_create\n.endobject\n"
                                   ".rooms 0\n.room Start\n    .instance Panel 0 0 100001\n.endroom\n";
        // EXPECT lets the collection go on after a bad exit; missing lines then fail in
        // ExpectAgree.
        EXPECT_EQ(Run("-game \"" + Write(source) + "\"", 1), 0);
        Lines got;
        // Keeps only the lines printed by the script and cuts off the three characters of the
        // mark.
        for (const std::string& l : lines)
            if (l.rfind("o: ", 0) == 0) got.push_back(l.substr(3));
        return got;
    }

    // expected: one JSON array of [left, top, width, height] per case.
    void ExpectAgree(const std::vector<Case>& cases, const Lines& expected, const Lines& got)
    {
        // The loop reads expected by case number, so a short oracle output has to stop the test
        // here.
        ASSERT_EQ(expected.size(), cases.size());
        // Runs on across the cases, because got is flat while expected has one line per case.
        // After a first case of three nodes, n0 of the second is got[3].
        size_t line = 0;
        for (size_t i = 0; i < cases.size(); ++i)
        {
            // Null means the line is no valid JSON, such as a message mixed into the output. The
            // parsed object is owned here and released below.
            json_object* want = json_tokener_parse(expected[i].c_str());
            ASSERT_NE(want, nullptr) << expected[i];
            ASSERT_EQ((int)json_object_array_length(want), cases[i].count) << cases[i].tree;
            for (int k = 0; k < cases[i].count; ++k, ++line)
            {
                ASSERT_LT(line, got.size());
                json_object* have = json_tokener_parse(got[line].c_str());
                ASSERT_NE(have, nullptr) << got[line];
                // The order must match the oracle's [left, top, width, height], since m indexes
                // both.
                static const char* const kMembers[] = {"left", "top", "width", "height"};
                for (int m = 0; m < 4; ++m)
                {
                    json_object* v = nullptr;
                    // v is borrowed from have and is valid only until have is released.
                    ASSERT_TRUE(json_object_object_get_ex(have, kMembers[m], &v)) << got[line];
                    const double a = json_object_get_double(v);
                    const double b = json_object_get_double(
                        json_object_array_get_idx(json_object_array_get_idx(want, k), m));
                    // EXPECT reports every differing member, with the tree and scale needed to lay
                    // out the case again.
                    EXPECT_NEAR(a, b, 1e-3) << "case " << i << " node n" << k << " " << kMembers[m] << "\n"
                                            << cases[i].tree << " scale " << cases[i].scale;
                }
                json_object_put(have);
            }
            json_object_put(want);
        }
        // Catches surplus lines, which the loop alone would never look at.
        EXPECT_EQ(line, got.size());
    }
};

TEST_F(FlexPanelOracle, GeneratedLayoutsAgreeWithYogaLayout)
{
    const std::filesystem::path pkg =
        std::filesystem::path(RUNNER_SOURCE_DIR) / ".deps/node/node_modules/yoga-layout";
    // A missing tool skips the test instead of failing it. The package is looked for first, and
    // node is started only if it is there.
    if (!std::filesystem::exists(pkg) || std::system("node --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node or the yoga-layout package is missing (scripts/install-deps installs them)";

    Rng rng{83};
    // A scale of 0 turns Yoga's rounding off, so those cases compare fractional boxes.
    static const double kScales[] = {1, 2, 0, 1.5, 3};
    std::vector<Case> cases;
    for (int i = 0; i < 60; ++i)
    {
        Case c;
        // The five scales take turns, which gives each of them 12 of the 60 cases.
        c.scale = kScales[i % 5];
        // Four widths in five lie between 100 and 399; the others are unconstrained.
        c.width = rng.Chance(80) ? 100 + rng.Below(300) : NAN;
        c.height = rng.Chance(60) ? 80 + rng.Below(300) : NAN;
        // At most 12 nodes; NodeData counts them in c.count, which starts at 0.
        c.tree = NodeData(rng, 0, &c.count, 12);
        cases.push_back(c);
    }
    const std::filesystem::path input = dir / "cases.json";
    std::ofstream(input) << CaseJson(cases);
    Lines expected;
    ASSERT_TRUE(RunOracle(input, &expected));
    // Both sides must receive the cases in the same order, as results are matched by position
    // only.
    ExpectAgree(cases, expected, RunnerBoxes(cases));
}

// Plain cases whose boxes fall on whole pixels, against the CSS layout of
// headless chromium (getBoundingClientRect) with Yoga's defaults written out.
TEST_F(FlexPanelOracle, PlainCasesAgreeWithChromiumCss)
{
    if (std::system("chromium --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
    // Each tree comes with its available width and height. In the first, 300 less 20 of padding
    // and a gap of 10 leaves 270, shared 1 to 2: n1 is 90 wide at left 10 and n2 is 180 wide at
    // left 110. The absolute n3 takes no share and sits at left 255, top 165.
    const std::vector<std::pair<std::string, std::pair<double, double>>> trees = {
        {R"({"name":"n0","flexDirection":"row","padding":10,"gap":10,"nodes":[{"name":"n1","flexGrow":1,"height":50},{"name":"n2","flexGrow":2,"marginTop":20},{"name":"n3","width":40,"positionType":"absolute","right":5,"bottom":5,"height":30}]})",
         {300, 200}},
        {R"({"name":"n0","flexDirection":"row","flexWrap":"wrap","width":200,"gapColumn":10,"gapRow":4,"nodes":[{"name":"n1","width":60,"height":20},{"name":"n2","width":60,"height":30},{"name":"n3","width":60,"height":20},{"name":"n4","width":90,"height":10}]})",
         {NAN, NAN}},
        {R"({"name":"n0","justifyContent":"space-between","alignItems":"center","height":120,"width":100,"nodes":[{"name":"n1","width":20,"height":20},{"name":"n2","width":40,"height":20},{"name":"n3","width":60,"height":20}]})",
         {NAN, NAN}},
        {R"({"name":"n0","flexDirection":"row","justifyContent":"space-evenly","alignItems":"flex-end","nodes":[{"name":"n1","width":30,"height":10},{"name":"n2","width":30,"height":40}]})",
         {210, 60}},
        {R"({"name":"n0","flexDirection":"row-reverse","padding":"10%","borderLeft":4,"nodes":[{"name":"n1","width":"50%","height":"25%"},{"name":"n2","flexGrow":1,"marginHorizontal":6,"marginVertical":2}]})",
         {200, 100}},
        {R"({"name":"n0","width":100,"height":100,"nodes":[{"name":"n1","positionType":"absolute","left":"10%","top":20,"width":30,"aspectRatio":1.5},{"name":"n2","marginLeft":"auto","width":40,"height":10},{"name":"n3","alignSelf":"flex-end","flexBasis":30,"width":10}]})",
         {NAN, NAN}},
        {R"({"name":"n0","flexDirection":"column-reverse","alignItems":"stretch","nodes":[{"name":"n1","height":10,"maxWidth":50},{"name":"n2","height":20,"minWidth":120,"nodes":[{"name":"n3","flexGrow":1,"margin":3}]}]})",
         {100, 80}},
    };
    std::vector<Case> cases;
    for (const auto& t : trees)
    {
        Case c;
        c.scale = 1;
        c.width = t.second.first;
        c.height = t.second.second;
        c.tree = t.first;
        // Each node has exactly one "name" key, so counting the quoted key counts the nodes.
        for (size_t at = c.tree.find("\"name\""); at != std::string::npos;
             at = c.tree.find("\"name\"", at + 1))
            ++c.count;
        cases.push_back(c);
    }
    const std::filesystem::path page = dir / "cases.html";
    // The JSON text is also a valid JavaScript expression, so it goes into the script unchanged.
    // The empty pre element stands before the scripts, and the results are read back from it.
    std::ofstream(page)
        << "<!DOCTYPE html><html><body style=\"margin:0\"><pre id=\"out\"></pre><script>const cases = "
        << CaseJson(cases) << ";</script><script src=\"file://" << RUNNER_SOURCE_DIR
        << "/tests/FlexPanel/oracle/css_layouts.js\"></script></body></html>";
    // The page is printed as it stands after its scripts have run. Browser messages are dropped so
    // that they don't mix with the text searched below.
    const std::string cmd =
        "chromium --headless --no-sandbox --disable-gpu --allow-file-access-from-files --dump-dom file://" +
        page.string() + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string dom;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        dom.append(buf, n);
    // The exit status is not looked at; a run without a page fails at the search for the pre
    // element.
    pclose(p);
    const std::string head = "<pre id=\"out\">";
    const size_t open = dom.find(head);
    // If the opening tag is missing, this search starts at npos and finds nothing either, so the
    // slice below is taken only when both tags exist.
    const size_t close = dom.find("</pre>", open);
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << dom;
    const std::string text = dom.substr(open + head.size(), close - open - head.size());
    Lines expected;
    // The same line format as the node run: one array per case, with empty lines dropped.
    for (size_t at = 0; at < text.size();)
    {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) expected.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    ExpectAgree(cases, expected, RunnerBoxes(cases));
}
} // namespace
