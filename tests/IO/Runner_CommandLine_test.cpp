// The command-line tokenizer, the parameter list and the switch table.
#include "Files/IO/Runner_CommandLine.h"
#include "Host/Host_Driver.h"
#include "Platform/Console.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Copies the parameter list so that a test can compare order and count at once. The loop must stop
// at the count, since Parameter_GetString gives null beyond it and a std::string cannot be built
// from null.
std::vector<std::string> Params()
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < Parameter_GetCount(); ++i)
        out.push_back(Parameter_GetString(i));
    return out;
}

// Keeps a setting that is null apart from one that is empty, and avoids building a std::string
// from null. A lone "-game" must give "", not "<null>".
std::string Str(const char* s)
{
    return s ? s : "<null>";
}
} // namespace

TEST(RunnerCommandLine, TokensAndQuotes)
{
    struct Case
    {
        const char* line;
        std::vector<std::string> params;
        const char* game;
    };
    // The rows share the global settings and the parameter list, so each also checks that the
    // parse before it left nothing behind: after "two", a lone "-game" must read as empty. An
    // unknown switch takes no argument; the word after it is just another parameter.
    const Case cases[] = {
        {"-game \"/a b/games/game.ios\"", {"-game", "/a b/games/game.ios"}, "/a b/games/game.ios"},
        {"  -game\t/x/g.ios   ", {"-game", "/x/g.ios"}, "/x/g.ios"},
        // Unquoted, a byte of 0x80 or above ends the token; quoted it is kept.
        {"-game /caf\xc3\xa9/g.ios", {"-game", "/caf", "/g.ios"}, "/caf"},
        {"-game \"/caf\xc3\xa9/g.ios\"", {"-game", "/caf\xc3\xa9/g.ios"}, "/caf\xc3\xa9/g.ios"},
        // Quotes group within a token and are dropped.
        {"-game /a\"b c\"d", {"-game", "/ab cd"}, "/ab cd"},
        // Two -game switches: the second path is kept.
        {"-game one -game two", {"-game", "one", "-game", "two"}, "two"},
        // A missing argument at the end reads as empty (and adds no parameter).
        {"-game", {"-game"}, ""},
        {"-unknown x -noaudio", {"-unknown", "x", "-noaudio"}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        Runner_ParseCommandLine(c.line);
        EXPECT_EQ(Params(), c.params);
        EXPECT_EQ(Str(g_CommandLineSettings.gameFileName), c.game);
    }
    Runner_FreeCommandLineSettings();
}

TEST(RunnerCommandLine, SwitchesSetTheirSettings)
{
    // -debug has to stand before -game to count, as the second half of the test shows.
    // -profiledump takes two arguments, a file and a period, while -exit takes a single quoted
    // path.
    Runner_ParseCommandLine("-debug -game g -noaudio -inawindow -sleepmargin 7 -exit \"/n/games/game.ios\" "
                            "-profiledump p.txt 12 -record rec.bin -audiodebug -minidumpdir d -steam");
    // The two values share their top bit, so together they are 0x40000012; the second mask holds
    // the first value alone.
    EXPECT_EQ(g_CommandLineSettings.debugWindowMask[0], 0x40000002 | 0x40000010);
    EXPECT_EQ(g_CommandLineSettings.debugWindowMask[1], 0x40000002);
    EXPECT_TRUE(g_CommandLineSettings.noAudio);
    EXPECT_TRUE(g_CommandLineSettings.inAWindow);
    EXPECT_TRUE(g_CommandLineSettings.record);
    EXPECT_EQ(g_CommandLineSettings.sleepMargin, 7);
    EXPECT_EQ(Str(g_CommandLineSettings.exitArgument), "/n/games/game.ios");
    EXPECT_EQ(Str(g_CommandLineSettings.profileDumpFile), "p.txt");
    EXPECT_EQ(g_CommandLineSettings.profileDumpPeriod, 12);
    EXPECT_EQ(Str(g_CommandLineSettings.recordFileName), "rec.bin");
    // An ignored switch still takes its argument, and the argument is a parameter.
    EXPECT_EQ(Params().back(), "-steam");
    EXPECT_TRUE(g_CommandLineSettings.steam);

    // "-debug" after "-game" does nothing; the per-start reset clears the bytes.
    g_CommandLineSettings.debugWindowMask[1] = 0;
    Runner_ParseCommandLine("-game g -debug");
    EXPECT_EQ(g_CommandLineSettings.debugWindowMask[0], 0);
    EXPECT_EQ(g_CommandLineSettings.debugWindowMask[1], 0);
    EXPECT_FALSE(g_CommandLineSettings.noAudio);
    EXPECT_FALSE(g_CommandLineSettings.inAWindow);
    // The settings are global and outlive the test, so the flag is cleared here for those that run
    // later in the same process.
    g_CommandLineSettings.steam = false;
    Runner_FreeCommandLineSettings();
}

TEST(RunnerCommandLine, MoreThanAHundredTokensAreReadButNotKept)
{
    std::string line;
    // With "-game last" this makes 152 tokens. The list keeps the first 100, t0 to t99, while the
    // switch at the end is still acted on.
    for (int i = 0; i < 150; ++i)
        line += "t" + std::to_string(i) + " ";
    line += "-game last";
    std::vector<std::string> printed;
    // The callback captures nothing, so it reaches the local vector through a static pointer. That
    // pointer is good only while the test runs, which is why the callback is removed right after
    // the parse.
    static std::vector<std::string>* sink;
    sink = &printed;
    g_ConsoleOutput.logCallback = [](const char* t) { sink->push_back(t); };
    Runner_ParseCommandLine(line.c_str());
    g_ConsoleOutput.logCallback = nullptr;
    EXPECT_EQ(Parameter_GetCount(), RUNNER_MAX_PARAMETERS);
    EXPECT_EQ(Str(Parameter_GetString(99)), "t99");
    EXPECT_EQ(Parameter_GetString(100), nullptr);
    EXPECT_EQ(Parameter_GetString(-1), nullptr);
    // The switch beyond the list still works.
    EXPECT_EQ(Str(g_CommandLineSettings.gameFileName), "last");
    // One message for the whole line, although 52 tokens did not fit.
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_NE(printed[0].find("more than 100 tokens"), std::string::npos);

    // A token longer than the buffer is cut, never overrun.
    std::string big = "-game " + std::string(10000, 'x');
    Runner_ParseCommandLine(big.c_str());
    // The last byte of the buffer is kept for the terminator.
    EXPECT_EQ(strlen(g_CommandLineSettings.gameFileName), (size_t)RUNNER_TOKEN_BUFFER - 1);
    Runner_FreeCommandLineSettings();
}

TEST(HostDriver, OptionsAndTheJoinedCommandLine)
{
    const char* argv[] = {"runner",
                          "--frames",
                          "3",
                          "--clock",
                          "fake:100",
                          "--save-dir",
                          "/s",
                          "-game",
                          "/b/games/game.ios",
                          "-exit",
                          "/a b/games/game.ios",
                          "-noaudio"};
    HostOptions o;
    ASSERT_TRUE(HostDriver_ParseOptions(12, (char**)argv, &o));
    EXPECT_EQ(o.frames, 3);
    EXPECT_EQ(o.clock, "fake:100");
    EXPECT_EQ(o.saveDir, "/s");
    // Host options are taken out together with their values and the rest keeps its order. Quotes
    // go only around the argument with a space, which the tokenizer would otherwise split in two.
    EXPECT_EQ(o.commandLine, "-game /b/games/game.ios -exit \"/a b/games/game.ios\" -noaudio");
    // The runner's tokenizer reads back what the host joined.
    Runner_ParseCommandLine(o.commandLine.c_str());
    EXPECT_EQ(Str(g_CommandLineSettings.exitArgument), "/a b/games/game.ios");
    Runner_FreeCommandLineSettings();

    const char* display[] = {"runner", "--display", "1668x2388", "--video-stand-in", "500000", "--gamepads"};
    ASSERT_TRUE(HostDriver_ParseOptions(6, (char**)display, &o));
    EXPECT_EQ(o.displayWidth, 1668);
    EXPECT_EQ(o.displayHeight, 2388);
    EXPECT_EQ(o.videoStandIn, 500000);
    EXPECT_TRUE(o.gamepads);

    // Numbers must be whole and not negative, and a display size needs two nonzero parts with
    // nothing after them. The empty string in the --bogus row only fills the array; the loop
    // passes a count of 2 there, so the parser never sees it.
    const char* bad[][3] = {{"runner", "--frames", "x"},         {"runner", "--frames", "-1"},
                            {"runner", "--bogus", ""},           {"runner", "--display", "640"},
                            {"runner", "--display", "0x480"},    {"runner", "--display", "640x480x"},
                            {"runner", "--video-stand-in", "-5"}};
    for (auto& b : bad)
        EXPECT_FALSE(HostDriver_ParseOptions(b[2][0] ? 3 : 2, (char**)b, &o)) << b[1];
    // Reuses the first argv, cut after "--frames" by the count.
    EXPECT_FALSE(HostDriver_ParseOptions(2, (char**)argv, &o)); // --frames without a value
}

// Host options stand anywhere; what cannot be taken is refused, naming the token.
TEST(HostDriver, HostOptionsAnywhereAndMisplacedOnesRefused)
{
    const char* after[] = {"runner", "-game", "g/games/game.ios", "--frames", "3", "-noaudio", "--verbose"};
    HostOptions o;
    ASSERT_TRUE(HostDriver_ParseOptions(7, (char**)after, &o));
    EXPECT_EQ(o.frames, 3);
    EXPECT_TRUE(o.verbose);
    EXPECT_TRUE(o.gameGiven);
    // The slash before g shows that the relative game path was made absolute. The search for "--"
    // then makes sure that no host option, even one placed after -game, reaches the runner's own
    // line.
    EXPECT_NE(o.commandLine.find("/g/games/game.ios -noaudio"), std::string::npos) << o.commandLine;
    EXPECT_EQ(o.commandLine.find("--"), std::string::npos) << o.commandLine;

    struct Case
    {
        std::vector<const char*> argv;
        const char* named; // in the message
    };
    // The message has to name the switch that lacks its value, not the token found in its place:
    // "-game --frames 3" blames -game, and "--frames --verbose" blames --frames. A host option
    // written with a single dash is refused too, instead of being passed on to the runner.
    const Case bad[] = {
        {{"runner", "--nosuch"}, "--nosuch"},
        {{"runner", "-game", "g.ios", "--nosuch"}, "--nosuch"},
        {{"runner", "-frames", "3", "-game", "g.ios"}, "-frames"},
        {{"runner", "-game", "--frames", "3"}, "-game"},
        {{"runner", "-game"}, "-game"},
        {{"runner", "-game", "g.ios", "--frames", "--verbose"}, "--frames"},
    };
    for (const Case& c : bad)
    {
        // GoogleTest allows one stderr capture at a time, so each row ends its own before the next
        // begins. The argument vector has no closing null pointer; the count alone marks its end.
        testing::internal::CaptureStderr();
        const bool ok = HostDriver_ParseOptions((int)c.argv.size(), (char**)c.argv.data(), &o);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << c.named;
        EXPECT_NE(err.find(c.named), std::string::npos) << err;
    }
}
