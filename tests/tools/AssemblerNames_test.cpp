// gameasm's names in place of numbers (assets, scripts, constants, event
// subtypes, instance targets), its checks at assembly time through the runner's
// verifier and builtin table, and the .asm lines that run-time errors name.
#include "Assembler.h"
#include "Host/Host_Input.h"
#include "Names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/wait.h>

using namespace gameasm;

namespace
{
// Objects, a sprite, rooms and a script declared after the code that names them.
std::string Game(const std::string& code, const std::string& event)
{
    return ".code main\n" + code + "\n    exit.i\n.end\n.code helper\n    exit.i\n.end\n" +
           ".spriteasset \"Ball\" width=4 height=4\n" + ".object Paddle\n    .event " + event +
           " main\n.endobject\n.object Brick\n.endobject\n" + ".rooms 0 1\n.room First\n.endroom\n.room Second\n.endroom\n";
}
} // namespace

TEST(AssemblerNames, SymbolicFormsWriteTheArchiveOfTheNumbers)
{
    struct Case
    {
        const char* symbolic;
        const char* numeric;
        const char* event = "create 0";
        const char* numericEvent = "create 0";
    };
    const Case cases[] = {
        {"push.i Brick\n popnull.i", "push.i 1\n popnull.i"},
        {"pushi.e Brick\n popnull.e", "pushi.e 1\n popnull.e"},
        {"push.e Second\n popnull.e", "push.e 1\n popnull.e"},
        {"push.i Ball\n popnull.i", "push.i 0\n popnull.i"},
        {"push.i helper\n popnull.i", "push.i 1\n popnull.i"}, // the script's index
        {"push.l vk_escape\n popnull.l", "push.l 27\n popnull.l"},
        {"push.d fa_center\n popnull.d", "push.d 1\n popnull.d"},
        {"push.f bm_add\n popnull.f", "push.f 1\n popnull.f"},
        {"push.i c_red\n popnull.i", "push.i 255\n popnull.i"},
        {"push.i ev_gui\n popnull.i", "push.i 64\n popnull.i"},
        {"push.i pr_trianglelist\n popnull.i", "push.i 4\n popnull.i"},
        {"push.v Paddle.x\n popnull.v", "push.v 0.x\n popnull.v"},
        {"push.i 3\n pop.v.i Brick.y", "push.i 3\n pop.v.i 1.y"},
        {"", "", "draw gui", "draw 64"},
        {"", "", "keypress vk_escape", "keypress 27"},
        {"", "", "alarm 0", "2 0"},
        {"", "", "step begin", "step 1"},
        {"", "", "other game_start", "other 2"},
        {"", "", "other user_defined_3", "other 13"},
        {"", "", "async http", "other 62"},
        {"", "", "mouse left_pressed", "mouse 4"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.symbolic) + " / " + c.event);
        const AsmResult a = AssembleText(Game(c.symbolic, c.event));
        const AsmResult b = AssembleText(Game(c.numeric, c.numericEvent));
        ASSERT_TRUE(a.ok) << a.error;
        ASSERT_TRUE(b.ok) << b.error;
        EXPECT_TRUE(a.archive == b.archive);
    }
}

TEST(AssemblerNames, UnknownAndAmbiguousNamesAreErrorsAtTheirLine)
{
    AsmResult r = Assemble({{"game.asm", ".code main\n    push.i Nothing\n    popnull.i\n    exit.i\n.end\n"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("game.asm:2: unknown name 'Nothing'", 0), 0u) << r.error;
    // An instance target names an object only.
    r = Assemble({{"game.asm", ".code main\n    push.v c_red.x\n    popnull.v\n    exit.i\n.end\n"}});
    EXPECT_EQ(r.error.rfind("game.asm:2: unknown name 'c_red'", 0), 0u) << r.error;
    r = Assemble({{"game.asm", ".object c_red\n.endobject\n.code main\n    push.i c_red\n    popnull.i\n    exit.i\n.end\n"}});
    EXPECT_NE(r.error.find("game.asm:4: the name 'c_red' is both"), std::string::npos) << r.error;
    r = Assemble({{"game.asm", ".object O\n    .event draw sideways main\n.endobject\n"}});
    EXPECT_NE(r.error.find("game.asm:2: unknown subtype 'sideways' of event draw"), std::string::npos) << r.error;
}

// Each fault at the line that has it, found by the runner's own verifier or its
// table of builtins.
TEST(AssemblerChecks, FaultsAreReportedAtTheirAsmLine)
{
    struct Case
    {
        const char* what;
        const char* body; // lines 2.. of main
        int line;
        const char* says;
    };
    const Case cases[] = {
        {"a missing conv", "    push.i 1\n    call.i show_debug_message 1\n    popnull.v\n    exit.i", 3, "call.i"},
        {"an unbalanced stack at exit", "    push.i 1\n    exit.i", 3, "the stack is unbalanced at exit.i"},
        {"an unbalanced stack at ret", "    push.i 1\n    push.i 2\n    ret.i", 4, "beneath the returned value"},
        {"an unknown builtin", "    call.i show_debug_mesage 0\n    popnull.v\n    exit.i", 2,
         "unknown function 'show_debug_mesage'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const AsmResult r = Assemble({{"game.asm", std::string(".code main\n") + c.body + "\n.end\n"}});
        ASSERT_FALSE(r.ok);
        const std::string at = "game.asm:" + std::to_string(c.line) + ": ";
        EXPECT_EQ(r.error.rfind(at, 0), 0u) << r.error;
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    }
    // The code the checks refuse goes in when they are switched off.
    EXPECT_TRUE(AssembleText(".verify off\n.code main\n    push.i 1\n    exit.i\n.end\n").ok);
}

// Without a .source, the error report names the .asm line and shows its text;
// its call stack names each caller at the line of its call.
TEST(AssemblerChecks, ARunTimeErrorNamesItsAsmLine)
{
    const std::string text = ".code boom locals=1\n"
                             "    call.i @@NewLFLArray@@ 0\n"
                             "    pop.v.v local.a\n"
                             "    push.i 5\n"
                             "    push.v local.a!immtarget\n" // line 5: index 5 of an empty array
                             "    popnull.v\n"
                             "    exit.i\n"
                             ".end\n"
                             ".code main\n"
                             "    call.i boom 0\n" // line 10
                             "    popnull.v\n"
                             "    exit.i\n"
                             ".end\n";
    const AsmResult r = Assemble({{"game.asm", text}});
    ASSERT_TRUE(r.ok) << r.error;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("asm-line-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    const auto archive = dir / "games" / "game.ios";
    std::filesystem::create_directories(archive.parent_path());
    std::string error;
    ASSERT_TRUE(WriteArchive(r, archive.string(), &error)) << error;
    const std::string cmd = std::string(RUNNER_BINARY) + " --frames 1 -game " + archive.string() + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    pclose(p);
    std::filesystem::remove_all(dir);
    EXPECT_NE(out.find("at boom (line 5) -     push.v local.a!immtarget\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nmain (line 10) -     call.i boom 0\n"), std::string::npos) << out;
}

// The key table of docs/gameasm.md: each vk name with its code and the HID usage
// an --input script gives for it, checked against gameasm's names and the
// runner's HID key table.
TEST(AssemblerNames, TheKeyTableOfTheDocumentationHolds)
{
    std::ifstream in(std::string(RUNNER_SOURCE_DIR) + "/docs/gameasm.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string doc = text.str();
    const std::regex row("\n\\| `(vk_[a-z0-9]+)` \\| ([0-9]+) \\| ([0-9]+|none) \\|");
    int rows = 0;
    for (std::sregex_iterator it(doc.begin(), doc.end(), row), last; it != last; ++it, ++rows)
    {
        const std::string name = (*it)[1], usage = (*it)[3];
        SCOPED_TRACE(name);
        int64_t value = -1;
        ASSERT_TRUE(Names_Constant(name, &value));
        EXPECT_EQ(std::to_string(value), (*it)[2].str());
        if (usage == "none") continue;
        int32_t key = -1;
        uint32_t character = 0;
        ASSERT_TRUE(HostInput_MapUsage(std::stoi(usage), 0, &key, &character));
        EXPECT_EQ(key, value);
    }
    EXPECT_GT(rows, 0) << "no key table in docs/gameasm.md";
    // Every constant of the other families is in the documentation.
    for (const auto& [name, value] : Names_Constants())
    {
        if (name.rfind("vk_", 0) == 0) continue;
        EXPECT_NE(doc.find("`" + name + "`"), std::string::npos) << name;
    }
}
