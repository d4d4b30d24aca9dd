// The device service classes as a game reaches them: extension packages naming
// lf_ios, rate_us and tz_class, made by the runner's start-up from options.ini,
// their methods called from the game's bytecode; activations by the scripted input.
#include "Host/Host_DeviceServices.h"
#include "Host/Host_ExtensionBridge.h"
#include "Host/Host_Glue.h"
#include "Host/Host_UrlOpener.h"
#include "Files/Extension/Extension_Main.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace gamesrc;

namespace
{
using Lines = std::vector<std::string>;

// Runs whole games through the host driver to check the extension classes as a script sees them. A
// test passes bytecode for the create event of a Control object; Traced writes the game, runs it
// for a few frames and returns the script's own lines mixed with those the classes logged, in
// order. The fixture swaps the desktop's parts for doubles: a scripted xdg-mime on the PATH, a
// list in place of the URL opener and, where asked, a screen scale. All of these are shared by the
// whole process, so TearDown has to put them back.
const char* kPackages = R"(
.extension LfIos class=lf_ios
.extfile "lf.ext"
.extfunction Rate_new
.extfunction ios_get_screen_scale
.extfunction lf_open_url args=s
.extfunction ios_set_audio_playback_category
.extfunction decode_base64 args=s returns=string
.extfunction bundle_id returns=string
.extension RateUs class=rate_us
.extfile "r.ext"
.extfunction ios_rate_us
.extfunction decode_64 args=s returns=string
.extension Tz class=tz_class
.extfile "t.ext"
.extfunction TZ_pack args=s
)";

// The value's code runs first and leaves its result on the stack; the format string is pushed
// after it, as the first argument. The "t: " prefix is what Traced picks the line out by.
std::string Say(const std::string& label, const std::string& value)
{
    return value + "    push.s \"t: " + label + " {0}\"\n    conv.s.v\n    call.i show_debug_message 2\n    popnull.v\n";
}
// Gives code that leaves one entry of the async_load map on the stack, ready to be the value in
// Say.
std::string Async(const std::string& key)
{
    return Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", Str(key)});
}
// The body runs once, when the room creates its Control instance. The second event prints id and
// status whenever an async event is posted, so an unexpected post shows up as extra lines in a
// test's result.
std::string Game(const std::string& body)
{
    return std::string(kPackages) + ".code control_create\n" + body + "    exit.i\n.end\n" +
           ".code control_async\n" + Say("async", Async("id")) + Say("status", Async("status")) +
           "    exit.i\n.end\n"
           ".object Control\n    .event create 0 control_create\n    .event other 70 control_async\n"
           ".endobject\n.rooms 0\n.room Start\n    .instance Control 0 0 100001\n.endroom\n";
}

class DeviceServices : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a run reads it. The scheme list has fb and nohandler but not twitter, which the scheme
        // test depends on.
        std::ofstream(dir / "games" / "options.ini")
            << "[iOS]\nVXNumExtensionClasses=3\nVXExtensionClass0=lf_ios\nVXExtensionClass1=rate_us\n"
               "VXExtensionClass2=tz_class\nLSApplicationQueriesSchemes=fb,nohandler\n"
               "CFBundleIdentifier=com.example.lf\n";
        // A desktop whose only scheme handler is fb's: xdg-mime as the desktop answers.
        std::filesystem::create_directories(dir / "bin");
        // Each question is noted in asked.txt.
        std::ofstream(dir / "bin" / "xdg-mime")
            << "#!/bin/sh\necho \"$3\" >> '" << (dir / "asked.txt").string()
            << "'\n[ \"$3\" = x-scheme-handler/fb ] && echo fbapp.desktop\nexit 0\n";
        // A newly written file is not executable, and the PATH search would pass over it. The
        // script exits with 0 whether or not it names an app, so the answer is in its output, not
        // its status.
        std::filesystem::permissions(dir / "bin" / "xdg-mime", std::filesystem::perms::owner_all);
        const char* path = getenv("PATH");
        oldPath = path ? path : "";
        // Put in front, so this xdg-mime is found first while the shell and other tools can still
        // be found.
        setenv("PATH", ((dir / "bin").string() + ":" + oldPath).c_str(), 1);
        // Links are noted in opened and go no further. The double keeps a pointer to this
        // fixture's member, so it must be removed before the fixture is destroyed.
        HostUrlOpener_UseDouble(&opened);
        // The classes log to the runner's log: into the same lines.
        s_lines = &lines;
        g_ReleaseConsoleOutput.silent = false;
        // The lambda captures nothing and reaches the current fixture's lines through the static
        // s_lines.
        g_ReleaseConsoleOutput.SetLogCallback(
            [](const char* t)
            {
                std::string l = t;
                // Line ends are dropped so that whole lines can be compared with ==.
                while (!l.empty() && l.back() == '\n')
                    l.pop_back();
                if (s_lines) s_lines->push_back(l);
            });
    }
    void TearDown() override
    {
        // The callback goes first, then the pointer it uses.
        g_ReleaseConsoleOutput.SetLogCallback(nullptr);
        s_lines = nullptr;
        setenv("PATH", oldPath.c_str(), 1);
        HostUrlOpener_UseDouble(nullptr);
        // Keeps the scale set by the screen test from reaching the next one.
        HostDeviceServices_UseScreenDouble(0, 0);
        ExtensionBridge_Reset();
        Extension_FreeBindings();
        HostGame::TearDown();
    }
    // The game's "t: " lines (prefix dropped) and the lines the classes logged.
    Lines Traced(const std::string& body, const std::string& input = "", long long frames = 2)
    {
        HostOptions o;
        o.frames = frames;
        o.clock = "fake:16666";
        o.saveDir = (dir / "save").string();
        // The path is quoted so that a space in it does not split the command line.
        o.commandLine = "-game \"" + Write(Game(body)) + "\"";
        if (!input.empty())
        {
            std::ofstream(dir / "input.txt") << input;
            o.input = (dir / "input.txt").string();
        }
        // lines is not cleared here: a test that runs two games must do it in between, or the
        // second result starts with the first one's lines.
        EXPECT_EQ(HostDriver_Run(o), 0);
        Lines out;
        // Script lines lose their three-character prefix; class lines are kept whole. The test for
        // "://" catches both the bare scheme lines and the canOpenURL messages. Other runner
        // output is dropped, so it cannot break the exact comparisons.
        for (const std::string& l : lines)
            if (l.rfind("t: ", 0) == 0)
                out.push_back(l.substr(3));
            else if (l.rfind("Debug: ", 0) == 0 || l.rfind("lf_advance", 0) == 0 || l == "CHECK FOR:" ||
                     l.find("://") != std::string::npos)
                out.push_back(l);
        return out;
    }
    std::vector<std::string> opened;
    std::string oldPath;
    static inline Lines* s_lines = nullptr;
};
} // namespace

TEST_F(DeviceServices, Base64TextIsStrictAndUtf8)
{
    // Refused text gives "0" while empty text gives an empty string, so a script can tell the two
    // apart.
    struct Case
    {
        const char* fn;
        const char* text;
        const char* result;
    } cases[] = {
        {"decode_base64", "aMOpbGxv", "h\xc3\xa9llo"}, // UTF-8 text
        {"decode_base64", "not base64!", "0"},         // outside the alphabet
        {"decode_base64", "aGk", "0"},                 // no padding
        {"decode_base64", "//4=", "0"},                // bytes that are not UTF-8
        {"decode_base64", "7aCA", "0"},                // an encoded surrogate
        {"decode_base64", "", ""},                     // nothing decodes to nothing
        {"decode_64", "aMOpbGxv", "h\xc3\xa9llo"},
        {"decode_64", "a===", "0"},
    };
    // One game runs all the rows; script and expected lines grow together, so their order matches.
    std::string body;
    Lines expected;
    for (const Case& c : cases)
    {
        body += Say(c.fn, Call(c.fn, {Str(c.text)}));
        expected.push_back(std::string(c.fn) + " " + c.result);
    }
    EXPECT_EQ(Traced(body), expected);
}

TEST_F(DeviceServices, ScreenScaleIsNativeOverPoints)
{
    EXPECT_EQ(Traced(Say("scale", Call("ios_get_screen_scale"))),
              (Lines{"Debug: Screen scale = 1.000000, nativeScale = 1.000000", "scale 1"}));
    // A window of two pixels per unit.
    HostDeviceServices_UseScreenDouble(1, 2);
    lines.clear();
    EXPECT_EQ(Traced(Say("scale", Call("ios_get_screen_scale"))),
              (Lines{"Debug: Screen scale = 1.000000, nativeScale = 2.000000", "scale 2"}));
}

// The desktop is asked once per declared scheme, in the background, however
// often the game asks; web links need no declaration.
TEST_F(DeviceServices, SchemesAreAskedOnlyWhenDeclaredQueryable)
{
    // Each TZ_pack logs "CHECK FOR:" and the scheme with "://" before its answer. An undeclared
    // scheme, the empty one included, is refused with a message; nohandler is declared and just
    // answers 0.
    const Lines traced = Traced(Say("fb", Call("TZ_pack", {Str("fb")})) +              // declared, handled
                                Say("twitter", Call("TZ_pack", {Str("twitter")})) +    // not declared
                                Say("nohandler", Call("TZ_pack", {Str("nohandler")})) + // declared, no app
                                Say("empty", Call("TZ_pack", {Str("")})) + Say("fb", Call("TZ_pack", {Str("fb")})) +
                                Do(Call("lf_open_url", {Str("fb://profile/1")})) +
                                Do(Call("lf_open_url", {Str("nohandler://x")})) +
                                Do(Call("lf_open_url", {Str("https://example.com/page")})));
    const Lines expected = {"CHECK FOR:", "fb://", "fb 1", "CHECK FOR:", "twitter://",
                            "canOpenURL: failed for URL: \"twitter://\" - the scheme is not declared queryable",
                            "twitter 0", "CHECK FOR:", "nohandler://", "nohandler 0", "CHECK FOR:", "://",
                            "canOpenURL: failed for URL: \"://\" - the scheme is not declared queryable", "empty 0",
                            "CHECK FOR:", "fb://", "fb 1", "lf_advance: Url open success",
                            "lf_advance: Url open success"};
    EXPECT_EQ(traced, expected);
    EXPECT_EQ(opened, (std::vector<std::string>{"fb://profile/1", "https://example.com/page"}));
    std::ifstream in(dir / "asked.txt");
    Lines asked;
    for (std::string l; std::getline(in, l);)
        asked.push_back(l);
    // The questions are asked in the background, so their order in the file is not fixed.
    std::sort(asked.begin(), asked.end());
    // fb is used three times, by two checks and one link, yet has one line.
    EXPECT_EQ(asked, (Lines{"x-scheme-handler/fb", "x-scheme-handler/nohandler"}));
}

TEST_F(DeviceServices, TheOtherServices)
{
    // The bundle name is the CFBundleIdentifier from options.ini. Setting the audio category
    // leaves no line in the trace, so it is read from the host afterwards.
    EXPECT_EQ(Traced(Say("rate", Call("Rate_new")) + Say("rate_us", Call("ios_rate_us")) +
                     Say("bundle", Call("bundle_id")) + Do(Call("ios_set_audio_playback_category"))),
              (Lines{"rate 0", "rate_us 0", "bundle com.example.lf"}));
    EXPECT_EQ(HostDeviceServices_AudioCategory(), "playback");
}

TEST_F(DeviceServices, EachActivationPostsAfterResume)
{
    // Four focus changes give two events, one for each loss and gain pair. Eight frames leave room
    // for the second, whose focus returns at 5; the default of two would end the run too early.
    const Lines traced = Traced("", "1 focus lost\n2 focus gained\n4 focus lost\n5 focus gained\n", 8);
    EXPECT_EQ(traced, (Lines{"async afterResume", "status onPause", "async afterResume", "status onPause"}));
}
