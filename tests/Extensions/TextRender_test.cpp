// text_render as a game reaches it: the class named in options.ini, its methods
// as the package's functions; the PNG files it writes are read back.
#include "Files/Extension/Extension_Main.h"
#include "Host/Host_ExtensionBridge.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace gamesrc;

namespace
{
using Lines = std::vector<std::string>;

// The game calls the tr_ names and the external names are the methods of the class. The argument
// letters must fit the calls built in MakeAll: tr_create takes one string and three numbers.
const char* kPackage = R"(
.extension TextRender class=text_render
.extfile "tr.ext"
.extfunction tr_name external=TextRender_set_name args=s
.extfunction tr_create external=TextRender_create args=snnn
.extfunction tr_make external=TextRender_make returns=string
.extfunction tr_w external=TextRender_getWidth
.extfunction tr_h external=TextRender_getHeight
)";

// The label carries the {0} itself, so a single game can trace paths, widths and heights under
// prefixes that MakeAll tells apart.
std::string Say(const std::string& label, const std::string& value)
{
    return value + "    push.s \"t: " + label + "\"\n    conv.s.v\n    call.i show_debug_message 2\n    popnull.v\n";
}

// One rendering seen from two sides: path, w and h are what the extension told the game, while
// rgba, pw and ph are decoded from the file by Read.
struct Made
{
    std::string path;
    int w = 0, h = 0;
    std::vector<uint8_t> rgba; // empty when no file
    int pw = 0, ph = 0;
};

// Points the user's cache directory into the test's own directory, so the files written can be
// counted and a developer's real cache is left alone.
class TextRenderGame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        // The base comes first, because dir is used from the next line on.
        HostGame::SetUp();
        std::ofstream(dir / "games" / "options.ini") << "[iOS]\nVXNumExtensionClasses=1\nVXExtensionClass0=text_render\n";
        const char* cache = getenv("XDG_CACHE_HOME");
        // Copied at once, since the pointer from getenv may not outlive the setenv below.
        oldCache = cache ? cache : "";
        // An unset variable and an empty one both give an empty oldCache; this flag lets TearDown
        // restore the right one of the two.
        hadCache = cache != nullptr;
        setenv("XDG_CACHE_HOME", (dir / "cache").string().c_str(), 1);
    }
    void TearDown() override
    {
        if (hadCache)
            setenv("XDG_CACHE_HOME", oldCache.c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
        ExtensionBridge_Reset();
        Extension_FreeBindings();
        HostGame::TearDown();
    }
    // Each text made in turn: (name or null for none, text, size, flags, wrap).
    struct Text
    {
        const char* name;
        const char* text;
        double size, flags, wrap;
    };
    // Builds one create event holding every text in turn and runs it for a single frame. The
    // results are read back from the log in the same order, one entry for each text, refused ones
    // included.
    std::vector<Made> MakeAll(const std::vector<Text>& texts)
    {
        std::string body;
        for (const Text& t : texts)
        {
            if (t.name) body += Do(Call("tr_name", {Str(t.name)}));
            body += Do(Call("tr_create", {Str(t.text), Num(t.size), Num(t.flags), Num(t.wrap)}));
            body += Say("path {0}", Call("tr_make")) + Say("w {0}", Call("tr_w")) + Say("h {0}", Call("tr_h"));
        }
        const std::string game = std::string(kPackage) + ".code control_create\n" + body +
                                 "    exit.i\n.end\n.object Control\n    .event create 0 control_create\n"
                                 ".endobject\n.rooms 0\n.room Start\n    .instance Control 0 0 100001\n.endroom\n";
        EXPECT_EQ(Run("-game \"" + Write(game) + "\"", 1), 0);
        std::vector<Made> made;
        // A path line opens an entry and the w and h lines that follow fill the latest one. "t:
        // path " is 8 characters long, so for a refused text, whose path is empty, substr(8) gives
        // an empty string and the entry still counts.
        for (const std::string& l : lines)
            if (l.rfind("t: path ", 0) == 0)
                made.push_back(Made{l.substr(8), 0, 0, {}, 0, 0});
            else if (l.rfind("t: w ", 0) == 0 && !made.empty())
                made.back().w = std::stoi(l.substr(5));
            else if (l.rfind("t: h ", 0) == 0 && !made.empty())
                made.back().h = std::stoi(l.substr(5));
        return made;
    }
    static void Read(Made& m)
    {
        // Without a path the picture stays empty, which callers can see from rgba.
        if (!m.path.empty()) GraphicsTest::DecodePNG(m.path, &m.pw, &m.ph, &m.rgba);
    }
    // Adds up the alpha bytes, every fourth from index 3, so a half-covered edge pixel counts for
    // about half a full one.
    static int Ink(const Made& m)
    {
        int sum = 0;
        for (size_t i = 3; i < m.rgba.size(); i += 4)
            sum += m.rgba[i];
        return sum;
    }
    // The first and last columns holding ink.
    static std::pair<int, int> InkColumns(const Made& m)
    {
        // These starting values give a first column beyond the last when there is no ink. Alpha of
        // 64 or less is passed over as faint edge smoothing.
        int first = m.pw, last = -1;
        for (int y = 0; y < m.ph; ++y)
            for (int x = 0; x < m.pw; ++x)
                if (m.rgba[((size_t)y * m.pw + x) * 4 + 3] > 64) first = std::min(first, x), last = std::max(last, x);
        return {first, last};
    }
    std::string oldCache;
    bool hadCache = false;
};
} // namespace

TEST_F(TextRenderGame, StylesAlignmentUnderlineAndWrapping)
{
    // The flags are bits: 22 is 16 + 4 + 2 and so contains the 4 that the second text uses alone
    // for bold.
    std::vector<Made> m = MakeAll({{"plain", "Hello", 32, 0, 0},
                                   {"bold", "Hello", 32, 4, 0},
                                   {"fancy", "Hi", 32, 22, 0}, // centred, bold, underlined
                                   {"wrapped", "a long text that cannot fit on one line of a hundred pixels", 16, 0, 100}});
    // Asserted because the indexes below rely on all four entries.
    ASSERT_EQ(m.size(), 4u);
    for (Made& x : m)
    {
        Read(x);
        SCOPED_TRACE(x.path);
        ASSERT_FALSE(x.rgba.empty());
        // The size the game was told must be that of the file, since a game lays the picture out
        // by it.
        EXPECT_EQ(x.pw, x.w);
        EXPECT_EQ(x.ph, x.h);
        // White wherever there is ink.
        for (size_t i = 0; i < x.rgba.size(); i += 4)
            if (x.rgba[i + 3])
            {
                // The sum reaches 765 only when all three colours are 255. Wholly transparent
                // pixels are skipped, so their colour is free.
                ASSERT_EQ(x.rgba[i] + x.rgba[i + 1] + x.rgba[i + 2], 3 * 255);
            }
    }
    EXPECT_NE(m[0].path.find("TextRender_plain.png"), std::string::npos);
    EXPECT_GT(m[0].w, 40);
    EXPECT_LE(InkColumns(m[0]).first, 4);      // left-aligned
    EXPECT_GT(Ink(m[1]), Ink(m[0]) * 11 / 10); // bold has more ink
    // Underlined: some row is inked across the text's whole width.
    bool fullRow = false;
    // Looks for one row with solid ink in all but two columns at most: a picture 40 wide needs 38.
    // The letters of "Hi" alone leave gaps, so such a row is the underline.
    for (int y = 0; y < m[2].ph && !fullRow; ++y)
    {
        int inked = 0;
        for (int x = 0; x < m[2].pw; ++x)
            inked += m[2].rgba[((size_t)y * m[2].pw + x) * 4 + 3] > 128;
        fullRow = inked >= m[2].pw - 2;
    }
    EXPECT_TRUE(fullRow);
    EXPECT_LE(m[3].w, 100);
    // At size 16 this asks for 64 pixels of height, room for at least four lines.
    EXPECT_GE(m[3].h, 4 * 16);
}

TEST_F(TextRenderGame, TheSameNameOverwritesAndHostileNamesAreRefused)
{
    std::vector<Made> m = MakeAll({{"same", "first text", 20, 0, 0},
                                   {"same", "2nd", 20, 0, 0},
                                   {"../escape", "x", 20, 0, 0},
                                   {"a/b", "x", 20, 0, 0},
                                   {"a\\\\b", "x", 20, 0, 0}, // a backslash once the assembler has read it
                                   {"zero", "x", 0, 0, 0},
                                   {"huge", "x", 20000, 0, 0}});
    ASSERT_EQ(m.size(), 7u);
    EXPECT_EQ(m[0].path, m[1].path);
    // The first text's file has been replaced by now, so only the second entry's numbers can match
    // the picture; the first keeps the width it was told at the time.
    Read(m[1]);
    EXPECT_EQ(m[1].pw, m[1].w);
    EXPECT_LT(m[1].w, m[0].w);
    // Entries 2 to 4 are refused for their names, 5 and 6 for sizes of 0 and 20000.
    for (size_t i = 2; i < 7; ++i)
        EXPECT_EQ(m[i].path, "") << i;
    EXPECT_FALSE(std::filesystem::exists(dir / "cache" / "escape.png"));
    // The whole cache tree is walked, so a picture written anywhere in it would be counted. Only
    // the one shared by the two "same" texts may exist.
    size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "cache"))
        files += e.path().extension() == ".png";
    EXPECT_EQ(files, 1u);
}

TEST_F(TextRenderGame, NoNameIsDefault)
{
    // A null name makes MakeAll leave out the tr_name call altogether, which differs from setting
    // an empty name.
    std::vector<Made> m = MakeAll({{nullptr, "x", 20, 0, 0}});
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].path.find("TextRender_default.png"), std::string::npos);
}
