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
    // The code under test comes first, so main is code entry 0 and helper entry 1, the number the
    // name helper stands for. The assets are declared below the code that uses them: sprite Ball
    // 0, objects Paddle 0 and Brick 1, rooms First 0 and Second 1. A lookup made while main is
    // being read would find none of them. An empty code leaves a blank line before exit.i, which
    // suits the cases that vary the event alone.
    return ".code main\n" + code + "\n    exit.i\n.end\n.code helper\n    exit.i\n.end\n" +
           ".spriteasset \"Ball\" width=4 height=4\n" + ".object Paddle\n    .event " + event +
           " main\n.endobject\n.object Brick\n.endobject\n" + ".rooms 0 1\n.room First\n.endroom\n.room Second\n.endroom\n";
}
} // namespace

TEST(AssemblerNames, SymbolicFormsWriteTheArchiveOfTheNumbers)
{
    // Each case assembles two games that differ only in how a value is written. The cases for an
    // operand keep the default event on both sides; the cases for an event leave the code empty
    // and set event and numericEvent together.
    struct Case
    {
        const char* symbolic;
        const char* numeric;
        const char* event = "create 0";
        const char* numericEvent = "create 0";
    };
    // Brick and Second are both 1, so a lookup that fell back to 0 would write a different archive
    // for them; Ball and Paddle are 0 and could not show that. Among the event cases,
    // user_defined_3 is subtype 13, that is 10 + 3, and alarm is compared with its event type
    // given as the number 2.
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
        // The whole archives are compared, so an extra string or a shifted table counts as a
        // difference even where the operand is right. With == inside EXPECT_TRUE a mismatch prints
        // false and not the bytes; the trace set above tells which case it was.
        EXPECT_TRUE(a.archive == b.archive);
    }
}

TEST(AssemblerNames, UnknownAndAmbiguousNamesAreErrorsAtTheirLine)
{
    AsmResult r = Assemble({{"game.asm", ".code main\n    push.i Nothing\n    popnull.i\n    exit.i\n.end\n"}});
    EXPECT_FALSE(r.ok);
    // rfind with position 0 can match only at the very start, so a result of 0 means the message
    // begins with this text. That pins the file name and the line as well as the words.
    EXPECT_EQ(r.error.rfind("game.asm:2: unknown name 'Nothing'", 0), 0u) << r.error;
    // An instance target names an object only.
    r = Assemble({{"game.asm", ".code main\n    push.v c_red.x\n    popnull.v\n    exit.i\n.end\n"}});
    // c_red is a good operand for push.i, where it gives 255, so the refusal comes from its place
    // before the dot and not from the name itself.
    EXPECT_EQ(r.error.rfind("game.asm:2: unknown name 'c_red'", 0), 0u) << r.error;
    r = Assemble({{"game.asm", ".object c_red\n.endobject\n.code main\n    push.i c_red\n    popnull.i\n    exit.i\n.end\n"}});
    EXPECT_NE(r.error.find("game.asm:4: the name 'c_red' is both"), std::string::npos) << r.error;
    r = Assemble({{"game.asm", ".object O\n    .event draw sideways main\n.endobject\n"}});
    // This text has no code entry called main either, yet the message is about the subtype.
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
    // boom passes the checks at assembly and fails only when run: its types and stack depth are
    // right, but the array made without arguments is empty. Since main calls boom, the report has
    // two frames to name. A line added or removed here moves the line numbers expected at the end
    // of the test.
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
    // WriteArchive does not make missing folders, so games has to exist before the call. It puts
    // the debug information in a .vxdebug file beside the archive, and removing dir later takes
    // both.
    std::filesystem::create_directories(archive.parent_path());
    std::string error;
    ASSERT_TRUE(WriteArchive(r, archive.string(), &error)) << error;
    // 2>&1 joins the error stream to the pipe, so the searches below find the report whichever
    // stream carries it.
    const std::string cmd = std::string(RUNNER_BINARY) + " --frames 1 -game " + archive.string() + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    // fread returns 0 at the end of the output, which ends the loop. The pipe must be drained
    // before pclose, which closes the reading end: output the runner had still to write would be
    // lost.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    pclose(p);
    std::filesystem::remove_all(dir);
    // Five spaces follow the dash: one belongs to the report and four are the indentation of the
    // .asm line, which is shown as written. The frame with the error begins with "at"; the
    // caller's frame, checked next, begins its own line with the bare name, hence the newline in
    // front of main.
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
    // A row must begin a line and hold a name in backticks, a decimal code, then a decimal usage
    // or none. The match stops at the bar after the third column, so the newline that opens the
    // next row is still there for the next match, and a table with further columns fits too.
    const std::regex row("\n\\| `(vk_[a-z0-9]+)` \\| ([0-9]+) \\| ([0-9]+|none) \\|");
    int rows = 0;
    // The iterator refers to doc and row without copying them, so both must outlive the loop. last
    // is default-constructed, which makes it the end marker.
    for (std::sregex_iterator it(doc.begin(), doc.end(), row), last; it != last; ++it, ++rows)
    {
        const std::string name = (*it)[1], usage = (*it)[3];
        SCOPED_TRACE(name);
        int64_t value = -1;
        ASSERT_TRUE(Names_Constant(name, &value));
        // Compared as text, so the code has to be written without leading zeros.
        EXPECT_EQ(std::to_string(value), (*it)[2].str());
        if (usage == "none") continue;
        int32_t key = -1;
        uint32_t character = 0;
        // The pattern admits only digits or none, so stoi has digits to read here. The key that
        // the runner maps the usage to must be the number the vk name stands for, or a scripted
        // key press and a game's test for that key would disagree.
        ASSERT_TRUE(HostInput_MapUsage(std::stoi(usage), 0, &key, &character));
        EXPECT_EQ(key, value);
    }
    // A file that cannot be opened leaves doc empty, and a reshaped table matches no row. In both
    // cases the loop above runs zero times and would pass without this check.
    EXPECT_GT(rows, 0) << "no key table in docs/gameasm.md";
    // Every constant of the other families is in the documentation.
    for (const auto& [name, value] : Names_Constants())
    {
        if (name.rfind("vk_", 0) == 0) continue;
        // The backticks are part of the search, so a name is not taken as found merely because a
        // longer name contains it.
        EXPECT_NE(doc.find("`" + name + "`"), std::string::npos) << name;
    }
}

namespace
{
// A game whose fields name their assets: "$(name|number)" is the name in one
// form and the number in the other.
std::string Form(const std::string& text, bool names)
{
    std::string out;
    size_t at = 0;
    for (size_t open; (open = text.find("$(", at)) != std::string::npos;)
    {
        // For "sprite=$(spr_b|1)" open is 7, bar 14 and close 16: the name is the 5 characters
        // from 9, the number the 1 character from 15, and the scan goes on at 17. Each "$(" needs
        // its bar and its closing parenthesis, and neither part may contain a ")", because the
        // first one after the bar ends the form.
        const size_t bar = text.find('|', open), close = text.find(')', bar);
        out.append(text, at, open - at);
        out += names ? text.substr(open + 2, bar - open - 2) : text.substr(bar + 1, close - bar - 1);
        at = close + 1;
    }
    return out + text.substr(at);
}
} // namespace

// Every field that takes an asset or a constant takes its name: the game written
// with names and the one written with numbers are the same archive, byte for byte.
TEST(AssemblerNames, EveryFieldTakesANameAndWritesTheArchiveOfTheNumbers)
{
    const std::string wav = std::string(RUNNER_SOURCE_DIR) + "/tests/Audio/fixtures/mono16.wav";
    // Many names stand ahead of their declarations, such as the rooms in .rooms, Ball in a
    // sequence track and seq_b inside seq_a. Where a kind has two members, most fields use number
    // 1, so a name resolved to 0 by default would change the archive. main pushes twelve values
    // and drops twelve, which keeps the stack balanced for the check at exit.i.
    const std::string game = R"(
.options colour=$(c_red|255)
.rooms $(Title|0) $(Level|1)
.texture raw 1 1 0xFFFFFFFF
.tpage 0
.spriteasset "spr_a" 0
.spriteasset "spr_b" 0
.fontasset "fnt_a" 0
.glyph "a" 0 0 1 1 1 0
.tileset "ts_a" 0 tilewidth=1 tileheight=1 columns=1 tilecount=1 sprite=$(spr_b|1)
.texturegroup "tg" 0 "" "" 0
.groupassets sprites $(spr_b|1) $(spr_a|0)
.groupassets fonts $(fnt_a|0)
.groupassets tilesets $(ts_a|0)
.assettags $(asset_sprite|1) $(spr_b|1) "tagged"
.path "pth_a"
.pathpoint 0 0
.audiogroup "audiogroup_default"
.audiogroup "sfx"
.sound "snd_a" "WAV" group=$(sfx|1)
.shader sh_a "void main(){}" "void main(){}"
.psemitter "em_a" sprite=$(spr_b|1) shape=$(pt_shape_star|4) region=$(ps_shape_ellipse|1) distribution=$(ps_distr_gaussian|1)
.psemitter "em_b"
.psystem "ps_a" emitters=$(em_b|1),$(em_a|0)
.timeline tl_a
    .moment 0
.endtimeline
.animcurve ac_a
    .channel x
        .point 0 0
.endanimcurve
.sequence seq_a length=10
    .track GMGraphicTrack g
        .keyframe 0
            .data 0 $(spr_b|1)
    .endtrack
    .track GMAudioTrack a
        .keyframe 0
            .data 0 $(snd_a|0) 0 0
    .endtrack
    .track GMInstanceTrack i
        .keyframe 0
            .data 0 $(Ball|1)
    .endtrack
    .track GMParticleTrack p
        .keyframe 0
            .data 0 $(ps_a|0)
    .endtrack
    .track GMSequenceTrack s
        .keyframe 0
            .data 0 $(seq_b|1)
    .endtrack
    .track GMTextTrack t
        .keyframe 0
            .data 0 hi 0 0 $(fnt_a|0)
    .endtrack
    .track GMRealTrack r
        .keyframe 0
            .data 0 1 0 $(ac_a|0)
    .endtrack
.endsequence
.sequence seq_b
.endsequence
.code main
    push.i $(snd_a|0)
    push.i $(sfx|1)
    push.i $(sh_a|0)
    push.i $(ps_a|0)
    push.i $(tl_a|0)
    push.i $(seq_b|1)
    push.i $(ac_a|0)
    push.i $(time_source_game|1)
    push.i $(gp_start|32778)
    push.i $(audio_falloff_linear_distance|3)
    push.i $(noone|-4)
    push.i $(buffer_grow|1)
    popnull.i
    popnull.i
    popnull.i
    popnull.i
    popnull.i
    popnull.i
    popnull.i
    popnull.i
    popnull.i
    popnull.i
    popnull.i
    popnull.i
    exit.i
.end
.object Thing
.endobject
.object Ball sprite=$(spr_a|0) mask=$(spr_b|1) parent=$(Thing|0)
.endobject
.uilayer Menu
    .uiinstance object=$(Ball|1) id=100050
    .uisprite sprite=$(spr_b|1)
    .uisequence sequence=$(seq_a|0)
    .uitext font=$(fnt_a|0) text= "x"
.enduilayer
.room Title
    .view 1 0 0 10 10 0 0 10 10 0 0 -1 -1 $(Ball|1)
    .instance $(Ball|1) 0 0 100001
    .seqlist $(seq_a|0)
    .layer Bg background id=1 depth=10
    .background sprite=$(spr_b|1)
    .layer Tiles tilemap id=2 depth=20
    .tilemap $(ts_a|0) 1 1
    .tiles 0
    .layer Things assets id=3 depth=30
    .tile 0 0 $(spr_b|1) 0 0 1 1
    .sprite S $(spr_b|1) 0 0
    .sequence Q $(seq_b|1) 0 0
    .particles P -1 $(ps_a|0) 0 0
    .text T 0 0 $(fnt_a|0) "x"
.endroom
.room Level
.endroom
)";
    // A raw string cannot take in the path, so the first "WAV" in the text is replaced by it. The
    // placeholder must therefore stay the first place where those capitals occur.
    std::string text = game;
    text.replace(text.find("WAV"), 3, wav);
    const AsmResult named = AssembleText(Form(text, true));
    const AsmResult numbered = AssembleText(Form(text, false));
    ASSERT_TRUE(named.ok) << named.error;
    ASSERT_TRUE(numbered.ok) << numbered.error;
    EXPECT_TRUE(named.archive == numbered.archive);
    // The numbers are what they stand for: an asset given by a wrong number
    // would write another archive.
    const AsmResult wrong = AssembleText(Form(text, false).replace(Form(text, false).find("sprite=1"), 8, "sprite=0"));
    // The first "sprite=1" is the one of the tileset. Sprite 0 exists as well, so the altered game
    // still assembles and only its bytes can tell the two apart.
    ASSERT_TRUE(wrong.ok) << wrong.error;
    EXPECT_FALSE(wrong.archive == named.archive);
}

// Each mistake that would assemble without a word, and only show at run time (or
// never), is refused at the line that makes it.
TEST(AssemblerChecks, MistakesAreRefusedAtTheLineThatMakesThem)
{
    struct Case
    {
        const char* what;
        const char* source;
        int line;
        const char* says;
    };
    const Case cases[] = {
        {"a field that names nothing", ".object Ball sprite=spr_none\n.endobject\n", 1,
         "unknown name 'spr_none' (no sprite has that name)"},
        {"a name of another kind", ".object Ball\n.endobject\n.room R\n    .layer L assets\n    .sprite S Ball 0 0\n.endroom\n",
         5, "unknown name 'Ball' (no sprite has that name)"},
        {"a UI element's unknown sprite", ".uilayer M\n    .uisprite sprite=nope\n.enduilayer\n", 2,
         "unknown name 'nope'"},
        {"a keyframe word that is no number", ".sequence Q\n    .track GMGraphicTrack g\n        .keyframe 0\n"
                                              "            .data 0 nope\n    .endtrack\n.endsequence\n",
         4, "unknown name 'nope'"},
        {"an instance id given twice", ".object O\n.endobject\n.room A\n    .instance O 0 0 100001\n.endroom\n"
                                       ".room B\n    .instance O 0 0 100001\n.endroom\n",
         7, "instance id 100001 is given twice (first at game.asm:4)"},
        {"a room order past the rooms", ".rooms 0 1\n.room Only\n.endroom\n", 1,
         ".rooms names room 1, but the game has 1 room (0..0)"},
        {"a room order naming an empty slot", ".rooms 1\n.room A\n.endroom\n.emptyroom\n", 1, "an empty slot"},
        {"a builtin with too many arguments",
         ".code main\n    push.i 1\n    conv.i.v\n    push.i 2\n    conv.i.v\n    call.i instance_number 2\n"
         "    popnull.v\n    exit.i\n.end\n",
         6, "call.i instance_number 2: instance_number takes 1 argument"},
        {"a builtin with too few", ".code main\n    call.i point_distance 0\n    popnull.v\n    exit.i\n.end\n", 2,
         "point_distance takes 4 arguments"},
        {"the verifier names the pushing line",
         ".code main\n    push.i 1\n    push.i 2\n    add.i.i\n    call.i show_debug_message 1\n    popnull.v\n"
         "    exit.i\n.end\n",
         5, "(pushed by add.i.i at line 4)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const AsmResult r = Assemble({{"game.asm", c.source}});
        ASSERT_FALSE(r.ok);
        const std::string at = "game.asm:" + std::to_string(c.line) + ": ";
        EXPECT_EQ(r.error.rfind(at, 0), 0u) << r.error;
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    }
    // Builtins that take more than their registered count, and .verify off, go in.
    EXPECT_TRUE(AssembleText(".code main\n    push.i 1\n    conv.i.v\n    push.i 2\n    conv.i.v\n"
                             "    call.i angle_difference 2\n    popnull.v\n    exit.i\n.end\n")
                    .ok);
    // Room 3 does not exist in a game of one room, so .verify off also lifts the check of the room
    // order and not just those of the bytecode.
    EXPECT_TRUE(AssembleText(".verify off\n.rooms 3\n.room A\n.endroom\n").ok);
}
