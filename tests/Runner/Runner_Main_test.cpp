// The runner program end to end: an assembled archive on disk, run headless.
#include "Assembler.h"
#include "harness/AudioDump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct RunResult
{
    int status;
    std::string out; // standard output, with standard error unless the streams were split
    std::string err; // standard error, when split
};

std::string ReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// env: "NAME=value ..." set for the runner only; split keeps standard error apart.
RunResult RunRunner(const std::string& args, const std::string& env = "", bool split = false)
{
    const std::filesystem::path errFile =
        std::filesystem::temp_directory_path() / ("runner-test-stderr-" + std::to_string((long)getpid()));
    std::string cmd = (env.empty() ? "" : "env " + env + " ") + std::string(RUNNER_BINARY) + " " + args +
                      (split ? " 2>" + errFile.string() : " 2>&1");
    RunResult r{-1, "", ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (split)
    {
        r.err = ReadFile(errFile);
        std::filesystem::remove(errFile);
    }
    return r;
}

std::filesystem::path TempGame(const std::string& source)
{
    auto dir = std::filesystem::temp_directory_path() /
               ("runner-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir / "games");
    gameasm::AsmResult r = gameasm::AssembleText(source);
    EXPECT_TRUE(r.ok) << r.error;
    std::string error;
    EXPECT_TRUE(gameasm::WriteArchive(r, (dir / "games" / "game.ios").string(), &error)) << error;
    return dir;
}
} // namespace

// Prints a line and returns 6 x 7.
const char kHelloGame[] = R"(
.code main
    push.s "hello from the game"
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    push.i 6
    push.i 7
    mul.i.i
    ret.i
.end
)";

TEST(RunnerProgram, RunsMainAndPrintsWhatItComputed)
{
    auto dir = TempGame(kHelloGame);
    RunResult r = RunRunner("--frames 1 -game " + (dir / "games" / "game.ios").string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("hello from the game\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("main returned 42\n"), std::string::npos) << r.out;
    std::filesystem::remove_all(dir);
}

// Standard output is the game's: the engine's log stays silent, and --verbose or
// -debugoutput sends it to standard error, never among the game's lines.
TEST(RunnerProgram, StandardOutputCarriesOnlyWhatTheGamePrints)
{
    auto dir = TempGame(kHelloGame);
    const std::string game = (dir / "games" / "game.ios").string();
    const std::string expected = "hello from the game\nmain returned 42\n";
    // The engine's start-up, loading and driver lines, none of them on standard output.
    const char* engine[] = {"CommandLine: ", "MemoryManager allocated", "Not in this runner yet", "Reading File ",
                            "Extensions: ", "OpenGL: ", "Variable_Global_Init()", "PrepareGame()", "Run_Start",
                            "Entering main loop", "Script_Free called"};
    RunResult quiet = RunRunner("--frames 1 -game " + game, "", true);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_NE(quiet.out.find(expected), std::string::npos) << quiet.out;
    for (const char* line : engine)
        EXPECT_EQ(quiet.out.find(line), std::string::npos) << line << "\n" << quiet.out;
    EXPECT_EQ(quiet.err, "");
    for (const std::string& args : {"--verbose --frames 1 -game " + game, "--frames 1 -game " + game + " -debugoutput log"})
    {
        SCOPED_TRACE(args);
        RunResult loud = RunRunner(args, "", true);
        EXPECT_EQ(loud.status, 0) << loud.err;
        EXPECT_NE(loud.out.find(expected), std::string::npos) << loud.out;
        for (const char* line : engine)
            EXPECT_EQ(loud.out.find(line), std::string::npos) << line << "\n" << loud.out;
        for (const char* line : {"CommandLine: -game ", "Create Error Form\n", "Variable_Global_Init()\n", "Run_Start\n"})
            EXPECT_NE(loud.err.find(line), std::string::npos) << line << "\n" << loud.err;
    }
    std::filesystem::remove_all(dir);
}

// A runtime error reaches the console once, as the runner's report line, and
// ends the run with status 1.
TEST(RunnerProgram, ARuntimeErrorIsPrintedOnce)
{
    auto dir = TempGame(".code main\n    push.i 2\n    push.s \"abc\"\n    sub.s.i\n    ret.d\n.end\n");
    RunResult r = RunRunner("--frames 1 -game " + (dir / "games" / "game.ios").string());
    std::filesystem::remove_all(dir);
    const std::string message = "unable to convert string \"abc\" to float";
    size_t first = r.out.find(message);
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(message, first + 1), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ERROR!!! :: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("___________"), std::string::npos) << r.out;
    // No event runs: the code the runner started heads the report; the error ends
    // the game and the process.
    EXPECT_NE(r.out.find("\nERROR in main:\n" + message + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
}

TEST(RunnerProgram, TheTemporaryDirectoryIsMadeAtStartAndGoesWithTheProcess)
{
    auto dir = TempGame(R"(
.code main
    pushbuiltin.v temp_directory
    call.i show_debug_message 1
    popnull.v
    push.i 0
    ret.i
.end
)");
    std::filesystem::create_directories(dir / "tmp");
    RunResult r = RunRunner("--frames 1 --save-dir " + (dir / "save").string() + " -game " +
                                (dir / "games" / "game.ios").string(),
                            "TMPDIR=" + (dir / "tmp").string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find((dir / "tmp").string() + "/Ludoforge."), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
    std::filesystem::remove_all(dir);
}

TEST(RunnerProgram, MissingOrMalformedArchiveFails)
{
    RunResult missing = RunRunner("--frames 1 -game /nonexistent/games/game.ios");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("Unable to find game!!: /nonexistent/games/game.ios\n"), std::string::npos)
        << missing.out;
    EXPECT_NE(missing.out.find("-game BUNDLE/games/game.ios"), std::string::npos) << missing.out;
    // Only the path the user gave: no save-area path it was looked up in.
    EXPECT_EQ(missing.out.find(".local/share"), std::string::npos) << missing.out;
    EXPECT_EQ(missing.out.find("Unable to open file"), std::string::npos) << missing.out;
    // An empty path says so too.
    RunResult empty = RunRunner("--frames 1 -game \"\"");
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.out.find("No game given"), std::string::npos) << empty.out;

    // No -game at all, and no games/game.ios where the runner runs: the usage.
    {
        auto here = std::filesystem::temp_directory_path() / ("runner-test-nogame-" + std::to_string((long)getpid()));
        std::filesystem::create_directories(here);
        std::string cmd = "cd " + here.string() + " && " + std::string(RUNNER_BINARY) + " --frames 1 2>&1";
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        int st = pclose(p);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << out;
        EXPECT_NE(out.find("usage: runner"), std::string::npos) << out;
        std::filesystem::remove_all(here);
    }

    // One folder per process: test runs of other builds may run this at the same time.
    auto dir = std::filesystem::temp_directory_path() / ("runner-test-malformed-" + std::to_string((long)getpid()));
    std::filesystem::create_directories(dir);
    FILE* f = fopen((dir / "game.ios").c_str(), "wb");
    const unsigned char bytes[12] = {'F', 'O', 'R', 'M', 100, 0, 0, 0, 'G', 'E', 'N', '8'};
    fwrite(bytes, 1, sizeof bytes, f);
    fclose(f);
    RunResult bad = RunRunner("--frames 1 -game " + (dir / "game.ios").string(), "", true);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("Failed to load the game"), std::string::npos) << bad.out;
    // The runner's own words on standard output, plain ones on standard error:
    // the file, what is wrong, what to do.
    EXPECT_NE(bad.out.find("unexpected size 12 szFORM 100"), std::string::npos) << bad.out;
    EXPECT_NE(bad.err.find((dir / "game.ios").string() + " is cut short: it is 12 bytes, but its header says 108 "
                                                        "(8 + FORM size 100)"),
              std::string::npos)
        << bad.err;
    EXPECT_NE(bad.err.find("assemble it again"), std::string::npos) << bad.err;
    fclose(fopen((dir / "empty.ios").c_str(), "wb"));
    RunResult nothing = RunRunner("--frames 1 -game " + (dir / "empty.ios").string(), "", true);
    EXPECT_EQ(nothing.status, 1);
    EXPECT_NE(nothing.out.find("Unable to find game!!"), std::string::npos) << nothing.out;
    EXPECT_NE(nothing.err.find((dir / "empty.ios").string() + " is empty (0 bytes)"), std::string::npos)
        << nothing.err;
    std::filesystem::remove_all(dir);
}

TEST(RunnerProgram, OnlyAnExitArchiveRelaunchesInProcess)
{
    // Game A prints and ends; the next start runs the archive named by -exit.
    auto a = TempGame(R"(
.code main
    push.s "game A runs"
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    call.i game_end 0
    popnull.v
    push.i 1
    ret.i
.end
)");
    // One folder per process: parallel runs of the suite must not share game B.
    auto b = std::filesystem::temp_directory_path() /
             ("runner-test-relaunch-b-" + std::to_string((long)getpid()));
    std::filesystem::create_directories(b / "games");
    gameasm::AsmResult rb = gameasm::AssembleText(".code main\n    push.s \"game B runs\"\n    conv.s.v\n"
                                                  "    call.i show_debug_message 1\n    popnull.v\n    push.i 2\n"
                                                  "    ret.i\n.end\n");
    ASSERT_TRUE(rb.ok) << rb.error;
    std::string error;
    ASSERT_TRUE(gameasm::WriteArchive(rb, (b / "games" / "game.ios").string(), &error)) << error;

    // Frame 1 ends game A (relaunch), frame 2 runs game B, then --frames stops it.
    RunResult r = RunRunner("--verbose --frames 2 --clock fake:16666 -game " + (a / "games" / "game.ios").string() + " -exit " +
                            (b / "games" / "game.ios").string());
    EXPECT_EQ(r.status, 0) << r.out;
    size_t first = r.out.find("game A runs\n");
    size_t second = r.out.find("game B runs\n");
    EXPECT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(second, std::string::npos) << r.out;
    EXPECT_LT(first, second);
    EXPECT_EQ(r.out.find("game A runs\n", first + 1), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("CommandLine: -game \"" + (b / "games" / "game.ios").string() + "\""), std::string::npos)
        << r.out;

    // Without -exit the program ends with the game: it runs once in three frames.
    RunResult once = RunRunner("--frames 3 -game " + (a / "games" / "game.ios").string());
    EXPECT_EQ(once.status, 0) << once.out;
    size_t one = once.out.find("game A runs\n");
    ASSERT_NE(one, std::string::npos) << once.out;
    EXPECT_EQ(once.out.find("game A runs\n", one + 1), std::string::npos) << once.out;
    std::filesystem::remove_all(a);
    std::filesystem::remove_all(b);
}

// A game's end is the process's: game_end runs the game-end scripts and prints its
// line, the frame ends, and the process exits with the game's code; an error that
// ends the game exits with 1 after its report. A relaunch would print the room's
// line again within the frames given.
TEST(RunnerProgram, AGameThatEndsEndsTheProcessWithItsExitCode)
{
    struct Case
    {
        const char* name;
        const char* roomCode; // the room's creation code, before its exit
        const char* stepCode; // the Step event's, after it prints "step"
        int status;
        std::vector<std::string> expected; // these lines, in this order, each once
    } cases[] = {
        {"game_end(3) in the room's creation code: no Step event runs",
         "    push.i 3\n    conv.i.v\n    call.i game_end 1\n    popnull.v\n", "", 3,
         {"room entered\n", "end script\n", "###game_end###3\n"}},
        {"game_end() in a Step event", "", "    call.i game_end 0\n    popnull.v\n", 0,
         {"room entered\n", "step\n", "end script\n", "###game_end###0\n"}},
        {"room_goto_next in the last room", "", "    call.i room_goto_next 0\n    popnull.v\n", 1,
         {"room entered\n", "step\n", "ERROR!!! :: "}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto dir = TempGame(std::string(R"(
.code bye
    push.s "end script"
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
.gameend bye
.code room_start
    push.s "room entered"
    conv.s.v
    call.i show_debug_message 1
    popnull.v
)") + c.roomCode + R"(    exit.i
.end
.code ctl_step
    push.s "step"
    conv.s.v
    call.i show_debug_message 1
    popnull.v
)" + c.stepCode + R"(    exit.i
.end
.object Ctl
    .event step 0 ctl_step
.endobject
.rooms 0
.room Only code=room_start
    .instance Ctl 0 0 100001
.endroom
)");
        RunResult r = RunRunner("--frames 5 --clock fake:16666 -game " + (dir / "games" / "game.ios").string());
        std::filesystem::remove_all(dir);
        EXPECT_EQ(r.status, c.status) << r.out;
        // Lines are found by their start ("step" is also the end of "ctl_step").
        const std::string out = "\n" + r.out;
        size_t at = 0;
        for (const std::string& line : c.expected)
        {
            const size_t found = out.find("\n" + line, at);
            ASSERT_NE(found, std::string::npos) << line << "\n" << r.out;
            EXPECT_EQ(out.find("\n" + line, found + 1), std::string::npos) << line << "\n" << r.out;
            at = found;
        }
        if (c.stepCode[0] == 0)
        {
            EXPECT_EQ(out.find("\nstep\n"), std::string::npos) << r.out;
        }
    }
}

TEST(RunnerProgram, AGlobalInitialisationThatEndsTheGameSkipsTheRestAndTheFirstRoom)
{
    auto dir = TempGame(R"(
.code first
    push.s "first init"
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    call.i game_end 0
    popnull.v
    exit.i
.end
.code second
    push.s "second init"
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
.code room_start
    push.s "room entered"
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
.glob first
.glob second
.rooms 0
.room Only code=room_start
.endroom
)");
    RunResult r = RunRunner("--frames 1 --clock fake:16666 -game " + (dir / "games" / "game.ios").string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("first init\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("second init"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Game ended before loading first room"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("room entered"), std::string::npos) << r.out;
    std::filesystem::remove_all(dir);
}

// A text longer than the console's 1023-byte lines goes out in pieces that make
// one line: only the last piece ends it.
TEST(RunnerProgram, ALongDebugMessageIsOneLine)
{
    auto dir = TempGame(R"(
.code main
    push.i 2500
    conv.i.v
    push.s "x"
    conv.s.v
    call.i string_repeat 2
    call.i show_debug_message 1
    popnull.v
    push.i 0
    ret.i
.end
)");
    RunResult r = RunRunner("--frames 1 -game " + (dir / "games" / "game.ios").string() + " -noaudio", "", true);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(2500, 'x') + "\nmain returned 0\n");
}

// Dates are written in the "C" forms whatever time locale the player has: here a
// locale of its own, made for the run, whose forms begin with "player".
TEST(RunnerProgram, DateTextsIgnoreThePlayersTimeLocale)
{
    // 2024-05-06 07:08:09, then each text of it printed.
    std::string date;
    for (int v : {9, 8, 7, 6, 5, 2024})
        date += "    push.i " + std::to_string(v) + "\n    conv.i.v\n";
    date += "    call.i date_create_datetime 6\n";
    auto dir = TempGame(".code main\n" + date + "    call.i date_datetime_string 1\n" +
                        "    call.i show_debug_message 1\n    popnull.v\n" + date +
                        "    call.i date_date_string 1\n    call.i show_debug_message 1\n    popnull.v\n"
                        "    push.i 0\n    ret.i\n.end\n");
    const std::filesystem::path locales = dir / "locales";
    std::filesystem::create_directories(locales);
    {
        std::ofstream def(locales / "player.def");
        def << "LC_TIME\n"
               "abday \"Su\";\"Mo\";\"Tu\";\"We\";\"Th\";\"Fr\";\"Sa\"\n"
               "day \"Sunday\";\"Monday\";\"Tuesday\";\"Wednesday\";\"Thursday\";\"Friday\";\"Saturday\"\n"
               "abmon \"Ja\";\"Fe\";\"Mr\";\"Ap\";\"My\";\"Jn\";\"Jl\";\"Au\";\"Se\";\"Oc\";\"No\";\"De\"\n"
               "mon \"1\";\"2\";\"3\";\"4\";\"5\";\"6\";\"7\";\"8\";\"9\";\"10\";\"11\";\"12\"\n"
               "am_pm \"AM\";\"PM\"\n"
               "d_t_fmt \"player %Y\"\nd_fmt \"player %d\"\nt_fmt \"%T\"\nt_fmt_ampm \"\"\n"
               "END LC_TIME\n";
    }
    const std::string made = (locales / "xx_XX").string();
    if (std::system(("localedef -c -i " + (locales / "player.def").string() + " -f ANSI_X3.4-1968 " + made +
                     " >/dev/null 2>&1")
                        .c_str()) != 0 &&
        !std::filesystem::exists(std::filesystem::path(made) / "LC_TIME"))
    {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "localedef could not make a locale";
    }
    // With LOCPATH set, the C library's setlocale keeps the path list it split from
    // it where the leak checker cannot see it: that child runs without the check.
    RunResult r = RunRunner("--frames 1 -game " + (dir / "games" / "game.ios").string() + " -noaudio",
                            "-u LC_ALL LOCPATH=" + locales.string() +
                                " LANG=xx_XX LC_TIME=xx_XX ASAN_OPTIONS=detect_leaks=0:abort_on_error=1",
                            true);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Mon May  6 07:08:09 2024\n05/06/24\nmain returned 0\n");
}

TEST(RunnerProgram, HelpAndBadHostOptions)
{
    RunResult help = RunRunner("--help");
    EXPECT_EQ(help.status, 0);
    // Every host option, and every switch the README's section on the programs names.
    std::set<std::string> names = {"--offscreen", "--window",  "--frames N", "--dump-frames DIR", "--save-dir DIR",
                                   "--clock",     "--verbose", "--help",     "-game PATH"};
    const std::string readme = ReadFile(std::filesystem::path(RUNNER_SOURCE_DIR) / "README.md");
    const size_t from = readme.find("## Programs"), to = readme.find("\n## ", from + 1);
    ASSERT_NE(from, std::string::npos);
    const std::string programs = readme.substr(from, to - from);
    const std::regex option("`(-[a-z][a-z-]*)");
    for (std::sregex_iterator it(programs.begin(), programs.end(), option), last; it != last; ++it)
        names.insert((*it)[1]);
    EXPECT_TRUE(names.count("-trace") && names.count("-vmtrace"));
    for (const std::string& name : names)
        EXPECT_TRUE(std::regex_search(help.out, std::regex("(^|\\s)" + name + "(\\s|,)"))) << name << "\n" << help.out;
    RunResult bad = RunRunner("--clock slow -game x");
    EXPECT_EQ(bad.status, 1) << bad.out;

    // An option the runner does not know is a usage error that names it.
    RunResult unknown = RunRunner("--nosuch");
    EXPECT_EQ(unknown.status, 2) << unknown.out;
    EXPECT_NE(unknown.out.find("--nosuch"), std::string::npos) << unknown.out;
    // A block dump that cannot be made is refused before the game starts.
    RunResult dump = RunRunner("--dump-audio /nonexistent-dir/blocks.bin -game x");
    EXPECT_EQ(dump.status, 1) << dump.out;
    EXPECT_NE(dump.out.find("--dump-audio /nonexistent-dir/blocks.bin: the file cannot be made"), std::string::npos)
        << dump.out;
    // --window where there is no display says so, and nothing runs.
    RunResult window = RunRunner("--window -game x", "-u DISPLAY -u WAYLAND_DISPLAY");
    EXPECT_EQ(window.status, 1) << window.out;
    EXPECT_NE(window.out.find("--window needs a display"), std::string::npos) << window.out;
}

// --dump-audio writes a WAVE file that an audio tool reads as it is: here sox,
// for a game that loops a sound; the samples are the null device's blocks.
TEST(RunnerProgram, TheAudioDumpIsAWaveFileThatSoxReads)
{
    auto dir = TempGame(".sound \"loop\" \"" + std::string(RUNNER_SOURCE_DIR) +
                        "/tests/Audio/fixtures/stereo16.wav\"\n"
                        ".code start\n    push.b true\n    conv.b.v\n    push.i 0\n    conv.i.v\n"
                        "    push.i 0\n    conv.i.v\n    call.i audio_play_sound 3\n    popnull.v\n    exit.i\n.end\n"
                        ".rooms 0\n.room Only code=start\n.endroom\n");
    const std::string wav = (dir / "audio.wav").string();
    RunResult r = RunRunner("--frames 30 --clock fake:16666 --dump-audio " + wav + " -game " +
                            (dir / "games" / "game.ios").string());
    EXPECT_EQ(r.status, 0) << r.out;
    FILE* p = popen(("sox --info " + wav + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string said;
    char buf[1024];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) said.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << said;
    EXPECT_NE(said.find("Channels       : 2"), std::string::npos) << said;
    EXPECT_NE(said.find("Sample Rate    : 48000"), std::string::npos) << said;
    EXPECT_NE(said.find("16-bit Signed Integer PCM"), std::string::npos) << said;
    audiodump::Wave w;
    std::string why;
    ASSERT_TRUE(audiodump::Read(wav, &w, &why)) << why;
    const size_t frames = w.samples.size() / 2;
    EXPECT_GT(frames, 0u);
    EXPECT_EQ(frames % 1600, 0u) << "whole blocks of the null device";
    double peak = 0;
    for (float v : w.samples) peak = std::max(peak, (double)std::fabs(v));
    EXPECT_GT(peak, 0.01) << "the looping sound is in the file";
    std::filesystem::remove_all(dir);
}

// Host options after -game count as well as before it: the run stops after the
// frames asked for.
TEST(RunnerProgram, HostOptionsAfterTheGame)
{
    auto dir = TempGame(R"(
.code step
    push.s "a frame"
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
.object Ticker
    .event step 0 step
.endobject
.rooms 0
.room Only
    .instance Ticker 0 0 100001
.endroom
)");
    RunResult r = RunRunner("-game " + (dir / "games" / "game.ios").string() + " --frames 3 --clock fake:1000");
    std::filesystem::remove_all(dir);
    EXPECT_EQ(r.status, 0) << r.out;
    size_t frames = 0;
    for (size_t at = r.out.find("a frame"); at != std::string::npos; at = r.out.find("a frame", at + 1)) frames++;
    EXPECT_EQ(frames, 3u) << r.out;
}

namespace
{
// The "- `hook`: subsystem" rows of the README's list of open hooks.
std::set<std::string> ReadmeOpenHooks()
{
    std::ifstream in(std::filesystem::path(RUNNER_SOURCE_DIR) / "README.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    const size_t section = s.find("## What the runner does not do yet");
    const size_t list = s.find("The hooks still open", section);
    std::set<std::string> hooks;
    EXPECT_TRUE(section != std::string::npos && list != std::string::npos) << "the README has no list of open hooks";
    if (section == std::string::npos || list == std::string::npos) return hooks;
    const size_t end = s.find("\n## ", list);
    const std::string part = s.substr(list, end == std::string::npos ? std::string::npos : end - list);
    const std::regex row("\n- `([^`]+)`: [^\n]+");
    for (std::sregex_iterator it(part.begin(), part.end(), row), last; it != last; ++it) hooks.insert((*it)[1]);
    return hooks;
}
} // namespace

// A seam that gets connected, or a new one, cannot go unnoticed: a started game
// leaves empty exactly the hooks the README lists as open.
TEST(RunnerProgram, AStartedGameLeavesEmptyExactlyTheHooksTheReadmeLists)
{
    auto dir = TempGame(".rooms 0\n.room Only\n.endroom\n");
    RunResult r = RunRunner("--verbose --frames 2 -game " + (dir / "games" / "game.ios").string());
    std::filesystem::remove_all(dir);
    EXPECT_EQ(r.status, 0) << r.out;
    std::set<std::string> open;
    const std::regex line("Not in this runner yet: [^\n]* \\(([^)\n]+)\\)\n");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), last; it != last; ++it) open.insert((*it)[1]);
    EXPECT_EQ(open, ReadmeOpenHooks()) << r.out;
}
