// show_debug_message end to end: what a game prints for each kind of value, the
// format form with its placeholders, and messages longer than a console line.
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::string Show(const std::string& pushes, int argc)
{
    return pushes + "    call.i show_debug_message " + std::to_string(argc) + "\n    popnull.v\n";
}

std::string Real(const char* d)
{
    return std::string("    push.d ") + d + "\n    conv.d.v\n";
}

std::string Str(const std::string& s)
{
    return "    push.s \"" + s + "\"\n    conv.s.v\n";
}

// Runs main (the given body) and gives its printed lines.
std::vector<std::string> Printed(const std::string& body)
{
    return testgame::OutputOf(".code main\n" + body + "    exit.i\n.end\n");
}
} // namespace

TEST(DebugMessage, EachKindPrintsItsValueText)
{
    struct Case
    {
        const char* what;
        std::string pushes;
        const char* printed;
    } cases[] = {
        {"whole number", Real("3.0"), "3"},
        {"fraction", Real("3.25"), "3.25"},
        {"third", Real("0.333333333333333333"), "0.33"},
        {"half", Real("0.5"), "0.50"},
        {"negative zero", Real("-0.0"), "0"},
        {"large whole", Real("123456789012"), "123456789012"},
        {"NaN", Real("nan"), "NaN"},
        {"minus infinity", Real("-inf"), "-inf"},
        {"true", "    push.b 1\n    conv.b.v\n", "1"},
        {"false", "    push.b 0\n    conv.b.v\n", "0"},
        {"int32", "    push.i -7\n    conv.i.v\n", "-7"},
        {"string", Str("plain"), "plain"},
        {"undefined", "    call.i show_debug_message 0\n", "undefined"},
        {"array", Real("0.5") + Str("a") + Real("1") + "    call.i @@@NewLFLArray@@ 3\n", "[ 1,\"a\",0.50 ]"},
        {"empty array", "    call.i @@@NewLFLArray@@ 0\n", "[  ]"},
        {"struct", Real("1.5") + Str("a") + "    call.i @@@NewObject@@ 2\n", "{ a : 1.50 }"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Printed(Show(c.pushes, 1)), std::vector<std::string>{c.printed});
    }
}

TEST(DebugMessage, AHugeNumberPrintsItsWholeExpansion)
{
    const std::vector<std::string> out = Printed(Show(Real("1e300"), 1));
    ASSERT_EQ(out.size(), 1u);
    // "%.2f" of 1e300: 301 digits, the point and two decimals; nothing cut.
    EXPECT_EQ(out[0].size(), 304u);
    EXPECT_EQ(out[0].substr(0, 4), "1000");
    EXPECT_EQ(out[0].substr(out[0].size() - 3), ".00");
}

TEST(DebugMessage, AStringFirstOfSeveralIsAFormat)
{
    struct Case
    {
        const char* what;
        std::string pushes; // last argument first
        int argc;
        const char* printed;
    } cases[] = {
        {"second value named first", Real("2") + Str("a") + Str("{1} then {0}"), 3, "2 then a"},
        {"values in their text form",
         Real("0.5") + "    push.b 1\n    conv.b.v\n" + Real("2") + Real("1") +
             "    call.i @@@NewLFLArray@@ 2\n" + Str("{0} {1} {2}"),
         4, "[ 1,2 ] 1 0.50"},
        {"a value used twice", Real("4") + Str("{0}+{0}"), 2, "4+4"},
        {"brace escapes", Real("9") + Str("{{0}} is {0}"), 2, "{0} is 9"},
        {"a placeholder without a value stays", Real("1") + Str("{0} {5} { } {00}"), 2, "1 {5} { } {00}"},
        {"no placeholder", Real("1") + Str("only this"), 2, "only this"},
        {"a number first prints only itself", Real("5") + Real("7"), 2, "7"},
        {"a lone string prints as it is", Str("{0} {{"), 1, "{0} {{"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Printed(Show(c.pushes, c.argc)), std::vector<std::string>{c.printed});
    }
}

TEST(DebugMessage, LongTextGoesOutInPiecesAndNoneOfItIsLost)
{
    // 2,500 bytes: pieces of 1023, 1023 and 454 bytes, the whole text in order.
    std::string text;
    for (int i = 0; i < 2500; ++i)
        text += (char)('a' + i % 26);
    std::vector<std::string> out = Printed(Show(Str(text), 1));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].size(), 1023u);
    EXPECT_EQ(out[1].size(), 1023u);
    EXPECT_EQ(out[2].size(), 454u);
    EXPECT_EQ(out[0] + out[1] + out[2], text);

    // A formatted text is cut the same way: 1020 + 4 bytes is one piece over.
    out = Printed(Show(Str(std::string(4, 'x')) + Str(std::string(1020, 'y') + "{0}"), 2));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], std::string(1020, 'y') + "xxx");
    EXPECT_EQ(out[1], "x");

    // The console line holds 1023 bytes: 1024 bytes are two pieces, not a line
    // whose last byte is lost; 1023 bytes are one line.
    out = Printed(Show(Str(std::string(1024, 'z')), 1));
    EXPECT_EQ(out, (std::vector<std::string>{std::string(1023, 'z'), "z"}));
    out = Printed(Show(Str(std::string(1023, 'z')), 1));
    EXPECT_EQ(out, std::vector<std::string>{std::string(1023, 'z')});
}
