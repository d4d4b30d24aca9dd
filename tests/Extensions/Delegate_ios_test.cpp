// The author's application delegate as the runner's start-up installs it from the
// bundle's AppConfig.ini: the launch checks' lines around the runner's launch, the
// publisher's apps in the user defaults, activations fanned out to lf_ios twice,
// universal links by the scripted input posted once at the next activation.
#include "Extensions/Delegate_ios.h"
#include "Files/Extension/Extension_Main.h"
#include "Host/Host_ExtensionBridge.h"
#include "Host/Host_Glue.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace gamesrc;

namespace
{
using Lines = std::vector<std::string>;

// The value is pushed first and the format string last, so show_debug_message takes the string as
// its first argument and fills {0} with the value. Say("link", ...) thus prints "t: link
// undefined" when the map holds no link.
std::string Say(const std::string& label, const std::string& value)
{
    return value + "    push.s \"t: " + label + " {0}\"\n    conv.s.v\n    call.i show_debug_message 2\n    popnull.v\n";
}
std::string Async(const std::string& key)
{
    return Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", Str(key)});
}
// Control prints two lines for each async event it gets, the id and then the link, so a test can
// read both how many events came and in what order.
const std::string kGame = ".extension LfIos class=lf_ios\n.extfile \"lf.ext\"\n.extfunction bundle_id returns=string\n"
                          ".code control_create\n    exit.i\n.end\n"
                          ".code control_async\n" +
                          Say("async", Async("id")) + Say("link", Async("link")) +
                          "    exit.i\n.end\n"
                          ".object Control\n    .event create 0 control_create\n    .event other 70 control_async\n"
                          ".endobject\n.rooms 0\n.room Start\n    .instance Control 0 0 100001\n.endroom\n";

// Collects the runner's console lines in `lines` while the game runs; each test then filters them
// for the part it checks.
class DelegateGame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        std::ofstream(dir / "games" / "options.ini")
            << "[iOS]\nVXNumExtensionClasses=1\nVXExtensionClass0=lf_ios\n";
        // Set before the callback is installed, as the callback reads it for each line.
        s_lines = &lines;
        g_ReleaseConsoleOutput.silent = false;
        // The lambda captures nothing, so it reaches this fixture's lines only through the static
        // s_lines.
        g_ReleaseConsoleOutput.SetLogCallback(
            [](const char* t)
            {
                std::string l = t;
                // Trailing newlines go, as the tests compare whole lines for equality.
                while (!l.empty() && l.back() == '\n')
                    l.pop_back();
                if (s_lines) s_lines->push_back(l);
            });
    }
    void TearDown() override
    {
        // The callback goes first, while s_lines still points at a live vector. The delegate, the
        // bindings and the loaded settings outlast a single run, so they are reset here before the
        // base fixture's own teardown.
        g_ReleaseConsoleOutput.SetLogCallback(nullptr);
        s_lines = nullptr;
        AppDelegate_Install(nullptr);
        ExtensionBridge_Reset();
        Extension_FreeBindings();
        HostUserDefaults_Reload();
        HostAppConfig_Reload();
        HostGame::TearDown();
    }
    // Plays kGame for a fixed number of frames on a fake clock, so the timing does not depend on
    // the machine. The input script is written even when it is empty, which replaces the one of an
    // earlier run.
    void RunGame(const std::string& input, long long frames)
    {
        HostOptions o;
        o.frames = frames;
        o.clock = "fake:16666";
        o.saveDir = (dir / "save").string();
        o.commandLine = "-game \"" + Write(kGame) + "\"";
        std::ofstream(dir / "input.txt") << input;
        o.input = (dir / "input.txt").string();
        EXPECT_EQ(HostDriver_Run(o), 0);
    }
    // The delegate's lines (prefix dropped) and the runner's launch, as "<launch>".
    Lines Launch() const
    {
        // The prefix with its two spaces is 21 characters long, hence substr(21). The "bundle
        // exist" lines are left out because the launch test counts them by themselves. A "Class
        // YM_appDelegate" line is kept whole: no expected list has one, so its appearance fails
        // the comparison.
        Lines out;
        for (const std::string& l : lines)
            if (l.rfind("Tester_Information:  ", 0) == 0 && l.find("bundle exist") == std::string::npos)
                out.push_back(l.substr(21));
            else if (l.rfind("Expecting ", 0) == 0)
                out.push_back("<launch>");
            else if (l.rfind("Class YM_appDelegate", 0) == 0)
                out.push_back(l);
        return out;
    }
    static inline Lines* s_lines = nullptr;
};
} // namespace

TEST_F(DelegateGame, LaunchChecksComeBeforeTheRunnersLaunch)
{
    struct Case
    {
        const char* appConfig;
        const char* analytics; // null: no file
        // What the delegate logs between "Check adult start" and "PLIST VERIFICATION END".
        Lines checks;
    } cases[] = {
        {"VXAppDelegateClass=Delegate_ios\n", nullptr,
         {"IronSource NsUserTrackDescription declareted = false", "Check adult end", "PLIST VERIFICATION START",
          "GoogleService-Info.plist not found in bundle"}},
        {"VXAppDelegateClass=Delegate_ios\nNSUserTrackingUsageDescription=ads\nCFBundleIdentifier=com.example.a\n",
         "API_KEY=secret\nBUNDLE_ID=com.example.a\n",
         {"IronSource NsUserTrackDescription declareted = true", "Check adult end", "PLIST VERIFICATION START",
          "GoogleService-Info.plist found (its keys are not logged)", "Firebase plist successful bundle",
          "Firebase bundle plist = com.example.a"}},
        {"VXAppDelegateClass=Delegate_ios\nCFBundleIdentifier=com.example.a\n", "BUNDLE_ID=com.example.other\n",
         {"IronSource NsUserTrackDescription declareted = false", "Check adult end", "PLIST VERIFICATION START",
          "GoogleService-Info.plist found (its keys are not logged)", "Firebase plist fail bundle",
          "Firebase bundle plist = com.example.other"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.appConfig);
        std::ofstream(dir / "AppConfig.ini") << c.appConfig;
        // The file of the case before must go, or a case with null analytics would still find one.
        std::filesystem::remove(dir / "GoogleService-Info.ini");
        if (c.analytics) std::ofstream(dir / "GoogleService-Info.ini") << c.analytics;
        lines.clear();
        // Set again for each case, since all three launches happen in one process.
        g_RunnerFirstStart = true;
        RunGame("", 1);
        Lines expected = {"START GAME", "Delegate version = 2.0.29", "Check adult start"};
        expected.insert(expected.end(), c.checks.begin(), c.checks.end());
        // The second analytics service's class is linked: didFinish reaches it.
        expected.insert(expected.end(), {"PLIST VERIFICATION END", "<launch>"});
        EXPECT_EQ(Launch(), expected);
        // Only the second case has an API_KEY, with the value "secret"; no console line may repeat
        // it.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find("secret") != std::string::npos; }),
                  0);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find("Delegate bundle exist = ") != std::string::npos; }),
                  50);
        // Reloaded first, so that the list compared is the stored one.
        HostUserDefaults_Reload();
        EXPECT_EQ(HostUserDefaults_Get("delegate_bundles").list, Delegate_ios_Bundles());
    }
}

TEST_F(DelegateGame, TheLaterOfTwoLinksIsPostedOnceAtTheNextActivation)
{
    std::ofstream(dir / "AppConfig.ini") << "VXAppDelegateClass=Delegate_ios\n";
    // The number before each input is its frame. Both links arrive in frame 1, before the focus is
    // first lost; the activations follow in frames 3 and 6, and 8 frames leave time for the
    // second.
    RunGame("1 link https://example.com/a\n1 link https://example.com/b\n2 focus lost\n3 focus gained\n"
            "5 focus lost\n6 focus gained\n",
            8);
    Lines traced;
    for (const std::string& l : lines)
        if (l.rfind("t: ", 0) == 0 || l.rfind("link == ", 0) == 0) traced.push_back(l);
    // Each activation: the runner's onResume to lf_ios, then the delegate's through lf_ios_delegate.
    const Lines resume = {"t: async afterResume", "t: link undefined"};
    Lines expected;
    // Only the later link is reported: a line for /a would be traced too and fail the comparison.
    expected.push_back("link == https://example.com/b");
    for (int i = 0; i < 2; ++i)
        expected.insert(expected.end(), resume.begin(), resume.end());
    expected.insert(expected.end(), {"t: async universal_link", "t: link https://example.com/b"});
    // The second activation brings the two resumes alone, as the link was used up by the first.
    for (int i = 0; i < 2; ++i)
        expected.insert(expected.end(), resume.begin(), resume.end());
    EXPECT_EQ(traced, expected);
}
