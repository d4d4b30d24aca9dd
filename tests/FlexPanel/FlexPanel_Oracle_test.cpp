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
#include <vector>

namespace
{
using namespace gamesrc;
using Lines = std::vector<std::string>;

struct Rng
{
    uint64_t s;
    uint32_t Next()
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(s >> 33);
    }
    int Below(int n) { return (int)(Next() % (uint32_t)n); }
    bool Chance(int percent) { return Below(100) < percent; }
    template <class T, size_t N> const T& Pick(const T (&a)[N]) { return a[Below((int)N)]; }
};

struct Case
{
    double scale;
    double width; // NaN: unconstrained
    double height;
    std::string tree;
    int count = 0;
};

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
    static const char* const kEdge[] = {"Left", "Top", "Right", "Bottom", "Horizontal", "Vertical", ""};
    std::vector<std::string> m;
    m.push_back("\"name\":\"n" + std::to_string((*count)++) + "\"");
    auto add = [&](const std::string& k, const std::string& v) { m.push_back("\"" + k + "\":" + v); };
    if (rng.Chance(60)) add("flexDirection", std::string("\"") + rng.Pick(kDirs) + "\"");
    if (rng.Chance(30)) add("flexWrap", std::string("\"") + rng.Pick(kWraps) + "\"");
    if (rng.Chance(50)) add("justifyContent", std::string("\"") + rng.Pick(kJustify) + "\"");
    if (rng.Chance(40)) add("alignItems", std::string("\"") + rng.Pick(kAlign) + "\"");
    if (rng.Chance(20)) add("alignContent", std::string("\"") + rng.Pick(kAlignContent) + "\"");
    if (depth > 0 && rng.Chance(20)) add("alignSelf", std::string("\"") + rng.Pick(kAlign) + "\"");
    if (rng.Chance(40)) add("flexGrow", std::to_string(rng.Below(3)));
    if (rng.Chance(30)) add("flexShrink", std::to_string(rng.Below(3)));
    if (rng.Chance(25)) add("flexBasis", Length(rng, true));
    if (depth > 0 && rng.Chance(60)) add("width", Length(rng, true));
    if (depth > 0 && rng.Chance(50)) add("height", Length(rng, true));
    if (rng.Chance(10)) add("minWidth", Length(rng, false));
    if (rng.Chance(10)) add("maxHeight", Length(rng, false));
    if (rng.Chance(15)) add("aspectRatio", rng.Chance(50) ? "1.5" : "0.75");
    if (rng.Chance(40))
        add(std::string("margin") + rng.Pick(kEdge), rng.Chance(20) ? "\"auto\"" : Length(rng, false));
    if (rng.Chance(40)) add(std::string("padding") + rng.Pick(kEdge), Length(rng, false));
    if (rng.Chance(15)) add(std::string("border") + rng.Pick(kEdge), std::to_string(1 + rng.Below(4)));
    if (rng.Chance(25)) add(rng.Chance(50) ? "gap" : "gapRow", std::to_string(rng.Below(9)));
    if (depth > 0 && rng.Chance(15))
    {
        add("positionType", "\"absolute\"");
        add(rng.Chance(50) ? "left" : "right", Length(rng, false));
        add(rng.Chance(50) ? "top" : "bottom", Length(rng, false));
    }
    else if (depth > 0 && rng.Chance(10))
        add("left", Length(rng, false));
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

std::string Arg(double d)
{
    return std::isnan(d) ? "    pushbuiltin.v undefined\n" : Num(d);
}

// node's output: one JSON array of [left, top, width, height] per case.
bool RunOracle(const std::filesystem::path& input, Lines* out)
{
    const std::string src = RUNNER_SOURCE_DIR;
    const std::string cmd = "node " + src + "/tests/FlexPanel/oracle/yoga_layouts.mjs " + input.string() +
                            " " + src + "/.deps/node 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    if (pclose(p) != 0)
    {
        ADD_FAILURE() << "the yoga-layout run failed:\n" << text;
        return false;
    }
    size_t at = 0;
    while (at < text.size())
    {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) out->push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

class FlexPanelOracle : public testgame::HostGame
{
};

TEST_F(FlexPanelOracle, GeneratedLayoutsAgreeWithYogaLayout)
{
    const std::filesystem::path pkg =
        std::filesystem::path(RUNNER_SOURCE_DIR) / ".deps/node/node_modules/yoga-layout";
    if (!std::filesystem::exists(pkg) || std::system("node --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node or the yoga-layout package is missing (scripts/install-deps installs them)";

    Rng rng{83};
    static const double kScales[] = {1, 2, 0, 1.5, 3};
    std::vector<Case> cases;
    for (int i = 0; i < 60; ++i)
    {
        Case c;
        c.scale = kScales[i % 5];
        c.width = rng.Chance(80) ? 100 + rng.Below(300) : NAN;
        c.height = rng.Chance(60) ? 80 + rng.Below(300) : NAN;
        c.tree = NodeData(rng, 0, &c.count, 12);
        cases.push_back(c);
    }

    // The oracle's input, and the game that lays out the same data.
    std::string json = "[";
    std::string body;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        auto num = [](double d) { return std::isnan(d) ? std::string("null") : std::to_string(d); };
        json += (i ? "," : "") + std::string("{\"scale\":") + num(c.scale) + ",\"width\":" + num(c.width) +
                ",\"height\":" + num(c.height) + ",\"tree\":" + c.tree + "}";
        body += Do(Call("flexpanel_set_rounding_scale", {Num(c.scale)})) +
                Set("r", Call("flexpanel_create_node", {Str(Escaped(c.tree))})) +
                Do(Call("flexpanel_calculate_layout", {Get("r"), Arg(c.width), Arg(c.height), Num(1)}));
        for (int k = 0; k < c.count; ++k)
            body += Do(Call("show_debug_message",
                            {Str("o: {0}"), Call("json_stringify",
                                                 {Call("flexpanel_node_layout_get_position",
                                                       {Call("flexpanel_node_get_child",
                                                             {Get("r"), Str("n" + std::to_string(k))})})})}));
        body += Do(Call("flexpanel_delete_node", {Get("r"), "    push.e 1\n    conv.b.v\n"}));
    }
    json += "]";
    body += Do(Call("flexpanel_set_rounding_scale", {Num(1)}));
    const std::filesystem::path input = dir / "cases.json";
    std::ofstream(input) << json;
    Lines expected;
    ASSERT_TRUE(RunOracle(input, &expected));
    ASSERT_EQ(expected.size(), cases.size());

    const std::string source = ".code panel_create\n" + body + "    exit.i\n.end\n" +
                               ".object Panel\n    .event create 0 panel_create\n.endobject\n"
                               ".rooms 0\n.room Start\n    .instance Panel 0 0 100001\n.endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 1), 0);
    Lines got;
    for (const std::string& l : lines)
        if (l.rfind("o: ", 0) == 0) got.push_back(l.substr(3));

    size_t line = 0;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        json_object* want = json_tokener_parse(expected[i].c_str());
        ASSERT_NE(want, nullptr) << expected[i];
        ASSERT_EQ((int)json_object_array_length(want), cases[i].count) << cases[i].tree;
        for (int k = 0; k < cases[i].count; ++k, ++line)
        {
            ASSERT_LT(line, got.size());
            json_object* have = json_tokener_parse(got[line].c_str());
            ASSERT_NE(have, nullptr) << got[line];
            static const char* const kMembers[] = {"left", "top", "width", "height"};
            for (int m = 0; m < 4; ++m)
            {
                json_object* v = nullptr;
                ASSERT_TRUE(json_object_object_get_ex(have, kMembers[m], &v)) << got[line];
                const double a = json_object_get_double(v);
                const double b =
                    json_object_get_double(json_object_array_get_idx(json_object_array_get_idx(want, k), m));
                EXPECT_NEAR(a, b, 1e-3) << "case " << i << " node n" << k << " " << kMembers[m] << "\n"
                                        << cases[i].tree << " scale " << cases[i].scale;
            }
            json_object_put(have);
        }
        json_object_put(want);
    }
    EXPECT_EQ(line, got.size());
}
} // namespace
