// The device, system and URL builtins in games run through the runner's start-up,
// against the host's test doubles: the device table, os_get_info's 64-bit sizes,
// language and region, reachability modes, orientation masks, the GUI size, tilt
// from the input script, and what url_open hands to the opener.
#include "Files/Code/Code_Function.h"
#include "Files/IO/IO_Device.h"
#include "Files/Option/Option_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Host/Host_Device.h"
#include "Host/Host_Hardware.h"
#include "Host/Host_Locale.h"
#include "Host/Host_Motion.h"
#include "Host/Host_Reachability.h"
#include "Host/Host_UrlOpener.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

using namespace gamesrc;

namespace
{
using Lines = std::vector<std::string>;

// Takes code that leaves one result on the stack and appends the format string, so the two make up
// the 2 arguments of the call; popnull.v then drops what the call returns. The "t: " mark is what
// Traced later picks the line out by.
std::string Say(const std::string& label, const std::string& value)
{
    return value + Str("t: " + label + " {0}") + "    call.i show_debug_message 2\n    popnull.v\n";
}

// Gives a game the runner's current mask as a real, so that OrientationLocksSetTheMask can print
// it with Say after each call.
void F_TestOrientationMask(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(result, g_PlatformOptions.orientationMask);
}
// Runs through the g_RunnerEmbedderBuiltins hook that SetUp fills, which lets a game's source call
// test_orientation_mask by name, with 0 arguments.
void AddMaskBuiltin()
{
    Function_Add("test_orientation_mask", F_TestOrientationMask, 0, false);
}

// A test sets its host doubles first, then runs a small game with Traced and compares the lines it
// printed. The doubles and the device's remembered answers outlive a single run, so a test that
// changes a double between checks must also call Device_Reset, unless it means to keep the old
// answer.
class DeviceGame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        Device_Reset();
        g_RunnerEmbedderBuiltins = AddMaskBuiltin;
    }
    // Undoes every double a test may have set, so none reaches the next test; several were given
    // the address of a test's local variable. Reachability is cleared with -1 because 0 is itself
    // a status, the one that reads as not connected. Device_Reset then drops answers that were
    // worked out from the doubles.
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = nullptr;
        HostHardware_UseDouble(nullptr);
        HostLocale_UseDouble(nullptr);
        HostReachability_UseDouble(-1);
        HostDevice_UseScreenScale(0);
        HostUrlOpener_UseDouble(nullptr);
        HostMotion_Reset();
        Device_Reset();
        HostGame::TearDown();
    }
    // Runs body as the create event (or the step event) of the room's one
    // instance for `frames` frames; the "t: " lines without their mark.
    Lines Traced(const std::string& body, bool step = false, long long frames = 1, const std::string& input = "")
    {
        // A test may run several games, so the lines of the run before must go first. Afterwards
        // lines holds the last run only, which matters to tests that read it directly.
        lines.clear();
        const std::string source = ".code control_event\n" + body + "    exit.i\n.end\n" +
                                   ".object Control\n    .event " + (step ? "step 0" : "create 0") +
                                   " control_event\n.endobject\n"
                                   ".rooms 0\n.room Start\n    .instance Control 0 0 100001\n.endroom\n";
        HostOptions o;
        o.frames = frames;
        o.clock = "fake:16666";
        // The same folder that the url_open test fills beforehand with a saved file.
        o.saveDir = (dir / "save").string();
        o.commandLine = "-game \"" + Write(source) + "\"";
        if (!input.empty())
        {
            o.input = (dir / "input.txt").string();
            // The unnamed stream is destroyed at the end of this statement, which closes the file,
            // so the whole script is on disk before the run starts.
            std::ofstream(o.input) << input;
        }
        // EXPECT rather than ASSERT, since an ASSERT can only return from a function that gives
        // back nothing.
        EXPECT_EQ(HostDriver_Run(o), 0);
        Lines out;
        // rfind with position 0 is a prefix test. Lines starting "t: { message" are left out of
        // the result; tests get caught errors from lines through CaughtMessages instead.
        for (const std::string& l : lines)
            if (l.rfind("t: ", 0) == 0 && l.rfind("t: { message", 0) != 0) out.push_back(l.substr(3));
        return out;
    }
    // Sets the machine name alone; the other fields keep the defaults of DeviceHardwareInfo.
    DeviceHardwareInfo Machine(const char* machine)
    {
        DeviceHardwareInfo info;
        info.machine = machine;
        return info;
    }
};
} // namespace

TEST_F(DeviceGame, TheDeviceTableOrTheScreenDensityGiveDpiAndClass)
{
    // A machine the table knows ignores the scale: x86_64 gives 163 even at 2. An unknown one gets
    // 163 times the scale and class 1, so aarch64 gives 163 at 1 and 326 at 2. "iPhone7," shows
    // that the beginning of a known name is not a match.
    const struct
    {
        const char* machine;
        double scale;
        int32_t dpi, deviceClass;
    } cases[] = {
        {"iPhone7,2", 1, 401, 5}, {"iPad2,5", 1, 163, 2}, {"iPhone11,6", 1, 458, 17}, {"x86_64", 2, 163, 18},
        {"aarch64", 1, 163, 1},   {"aarch64", 2, 326, 1}, {"iPhone7,", 2, 326, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.machine) + " x" + std::to_string(c.scale));
        const DeviceHardwareInfo info = Machine(c.machine);
        HostHardware_UseDouble(&info);
        HostDevice_UseScreenScale(c.scale);
        // Must follow both doubles: the answers are kept once worked out, and without this the
        // second case would still see the first one's.
        Device_Reset();
        EXPECT_EQ(Device_GetDPI(), c.dpi);
        EXPECT_EQ(Device_GetClass(), c.deviceClass);
    }
    // From a game: the start-up records the class as os_device.
    const DeviceHardwareInfo info = Machine("aarch64");
    HostHardware_UseDouble(&info);
    HostDevice_UseScreenScale(2);
    Device_Reset();
    EXPECT_EQ(Traced(Say("dpi", Call("display_get_dpi_x")) + Say("dpi", Call("display_get_dpi_y")) +
                     Say("device", "    pushbuiltin.v os_device\n")),
              (Lines{"dpi 326", "dpi 326", "device 1"}));
}

TEST_F(DeviceGame, OsGetInfoCarriesSizesBeyond32Bits)
{
    DeviceHardwareInfo info = Machine("x86_64");
    info.name = "box";
    info.systemName = "Linux";
    // 2 to the power 34, whose low 32 bits are all zero: cut to 32 bits it would print 0.
    info.totalMemory = 17179869184LL;   // 16 GiB
    // Above 2147483647, the largest signed 32-bit number, so a signed 32-bit step on the way would
    // turn it negative.
    info.cpuFrequency = 3200000000LL;   // 3.2 GHz
    info.freeDiskSpace = 5000000000000LL;
    info.cpuCount = 8;
    HostHardware_UseDouble(&info);
    // Looks one key up in the map that the game keeps in its variable info, and labels the line
    // with that key.
    auto key = [](const char* k)
    {
        return Say(k, Call("ds_map_find_value", {Get("info"), Str(k)}));
    };
    // The Set must come first, as each lookup reads info. For udid and GL_MAX_TEXTURE_SIZE only
    // the presence of the key is checked, since the double supplies no value for them. The machine
    // name comes back under the key platform.
    const Lines traced =
        Traced(Set("info", Call("os_get_info")) + key("name") + key("systemName") + key("platform") +
               key("totalMemory") + key("cpuFrequency") + key("freeDiskSpace") + key("cpuCount") + key("is64bit") +
               Say("udid", Call("ds_map_exists", {Get("info"), Str("udid")})) +
               Say("gl", Call("ds_map_exists", {Get("info"), Str("GL_MAX_TEXTURE_SIZE")})));
    EXPECT_EQ(traced, (Lines{"name box", "systemName Linux", "platform x86_64", "totalMemory 17179869184",
                             "cpuFrequency 3200000000", "freeDiskSpace 5000000000000", "cpuCount 8", "is64bit 1",
                             "udid 1", "gl 1"}));
}

TEST_F(DeviceGame, LanguageAndRegionComeFromTheLocaleOnce)
{
    using Vars = std::map<std::string, std::string>;
    // LC_ALL outranks the other variables, but an empty value counts as not set. C and POSIX give
    // the language en and no region of their own. LANGUAGE affects the language alone: sv_SE:en
    // with LANG de_DE gives sv and DE. An empty entry in its list is passed over, so ":it" gives
    // it.
    const struct
    {
        Vars vars;
        const char *language, *region;
    } cases[] = {
        {{{"LC_ALL", "fr_CA.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "en_GB"}}, "fr", "CA"},
        // The messages' locale gives the language, the formats' the region.
        {{{"LC_ALL", ""}, {"LC_MESSAGES", "de_AT.UTF-8@euro"}, {"LANG", "en_GB"}}, "de", "GB"},
        {{{"LC_MESSAGES", "de_AT"}, {"LC_TIME", "nl_BE.UTF-8"}, {"LANG", "en_GB"}}, "de", "BE"},
        {{{"LANG", "C"}}, "en", "unknown"},
        {{{"LC_MESSAGES", "POSIX"}, {"LANG", "pt_BR.UTF-8"}}, "en", "BR"},
        {{{"LANG", ""}}, "en", "unknown"},
        // The preferred languages come first, whatever the locale.
        {{{"LANGUAGE", "sv_SE:en"}, {"LANG", "de_DE.UTF-8"}}, "sv", "DE"},
        {{{"LANGUAGE", ":it"}, {"LANG", "C"}}, "it", "unknown"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.vars));
        HostLocale_UseDouble(&c.vars);
        Device_Reset();
        EXPECT_STREQ(Device_GetLanguage(), c.language);
        EXPECT_STREQ(Device_GetRegion(), c.region);
    }
    // fr_CA and fr shorten to the same language, which is listed once; de from LANG follows the
    // list's own entries.
    const Vars list = {{"LANGUAGE", "fr_CA:fr:en_GB"}, {"LANG", "de_DE"}};
    HostLocale_UseDouble(&list);
    EXPECT_EQ(HostLocale_PreferredLanguages(), (std::vector<std::string>{"fr", "en", "de"}));
    // The first answer stands for the run, whatever the locale turns into.
    const Vars ja = {{"LC_ALL", "ja_JP.UTF-8"}}, ko = {{"LC_ALL", "ko_KR.UTF-8"}};
    HostLocale_UseDouble(&ja);
    Device_Reset();
    const Lines first = Traced(Say("lang", Call("os_get_language")) + Say("region", Call("os_get_region")));
    // No Device_Reset here on purpose: the second game has to repeat ja and JP although the locale
    // now says ko_KR.
    HostLocale_UseDouble(&ko);
    const Lines second = Traced(Say("lang", Call("os_get_language")) + Say("region", Call("os_get_region")));
    EXPECT_EQ(first, (Lines{"lang ja", "region JP"}));
    EXPECT_EQ(second, first);
}

TEST_F(DeviceGame, NetworkModesAskTheReachabilityStatus)
{
    // The empty mode stands for a call with no argument. Mode 7 goes through CatchEach, so its
    // error is caught and the game runs on to its end.
    std::string body;
    for (const char* mode : {"", "0", "1", "2", "3"})
        body += Say(std::string("mode") + mode,
                    *mode ? Call("os_is_network_connected", {Num(atoi(mode))}) : Call("os_is_network_connected"));
    body += CatchEach({Call("os_is_network_connected", {Num(7)})});
    HostReachability_UseDouble(2);
    const Lines reachable = Traced(body);
    EXPECT_EQ(Lines(reachable.begin(), reachable.begin() + 5),
              (Lines{"mode 1", "mode0 1", "mode1 1", "mode2 1", "mode3 1"}));
    // Has to be read before the next Traced, which clears lines.
    EXPECT_EQ(CaughtMessages(lines),
              (Lines{"os_is_network_connected called with unsupported attempt_connection parameter (7)\n"}));
    HostReachability_UseDouble(0);
    const Lines unreachable = Traced(body);
    EXPECT_EQ(Lines(unreachable.begin(), unreachable.begin() + 5),
              (Lines{"mode 0", "mode0 0", "mode1 0", "mode2 0", "mode3 0"}));
}

TEST_F(DeviceGame, OrientationLocksSetTheMask)
{
    const Lines traced = Traced(
        Do(Call("os_set_orientation_lock", {Num(1), Num(0)})) + Say("l", Call("test_orientation_mask")) +
        Do(Call("os_set_orientation_lock", {Num(0), Num(1)})) + Say("p", Call("test_orientation_mask")) +
        Do(Call("os_set_orientation_lock", {Num(1), Num(1)})) + Say("lp", Call("test_orientation_mask")) +
        Do(Call("os_set_orientation_lock", {Num(0), Num(0)})) + Say("none", Call("test_orientation_mask")) +
        // The window (800 x 480) is landscape: locking keeps landscape right.
        Do(Call("os_lock_orientation", {Num(1)})) + Say("lock", Call("test_orientation_mask")) +
        // Unlocking goes back to the game's options: none allowed means all.
        Do(Call("os_lock_orientation", {Num(0)})) + Say("unlock", Call("test_orientation_mask")));
    // The first argument gives 2, the second 4, and both together 2 | 4 = 6. With neither, the
    // mask is 15, all four low bits set.
    EXPECT_EQ(traced, (Lines{"l 2", "p 4", "lp 6", "none 15", "lock 2", "unlock 15"}));
}

TEST_F(DeviceGame, GuiSizeAndMaximise)
{
    const Lines traced = Traced(
        Do(Call("display_set_gui_size", {Num(640), Num(360)})) + Say("w", Call("display_get_gui_width")) +
        Say("h", Call("display_get_gui_height")) + Do(Call("display_set_gui_maximise", {Num(-1), Num(-1)})) +
        Say("max", Call("display_get_gui_width")) + Do(Call("display_set_gui_maximize", {Num(2), Num(4)})) +
        Say("half", Call("display_get_gui_width")) + Say("quarter", Call("display_get_gui_height")));
    // Stops the test here if a line is absent, because the checks below index into traced.
    ASSERT_EQ(traced.size(), 5u);
    EXPECT_EQ(traced[0], "w 640");
    EXPECT_EQ(traced[1], "h 360");
    // -1, -1 keeps the scales 1: the whole window, not a mirrored one.
    const int full = std::stoi(traced[2].substr(4));
    EXPECT_GT(full, 0);
    // A horizontal scale of 2 leaves half as many GUI units across the same window, so a width of
    // 800 would give 400.
    EXPECT_EQ(traced[3], "half " + std::to_string(full / 2));
    EXPECT_EQ(traced[4].rfind("quarter ", 0), 0u);
    EXPECT_GT(std::stoi(traced[4].substr(8)), 0);
}

TEST_F(DeviceGame, TiltFollowsTheInputScript)
{
    // Runs in the step event for two frames, three lines each. The script's leading 1 is the
    // frame, counted from 0, so the first step still reads zeros and the second reads the new
    // tilt. Fractions print with two decimals, whole numbers with none.
    const Lines traced = Traced(Say("tilt", Call("device_get_tilt_x")) + Say("tilt", Call("device_get_tilt_y")) +
                                    Say("tilt", Call("device_get_tilt_z")),
                                true, 2, "1 tilt 0.5 -0.25 1\n");
    EXPECT_EQ(traced, (Lines{"tilt 0", "tilt 0", "tilt 0", "tilt 0.50", "tilt -0.25", "tilt 1"}));
}

TEST_F(DeviceGame, UrlOpenHandsOnlyUrlsAndSavedFilesToTheOpener)
{
    // The folder and file must exist before the game runs, since url_open accepts a bare name only
    // if it refers to a saved or included file.
    std::filesystem::create_directories(dir / "save");
    std::ofstream(dir / "save" / "notes.txt") << "n";
    std::vector<std::string> opened;
    HostUrlOpener_UseDouble(&opened);
    // Ten calls: three reach the opener and seven raise an error. Upper-case HTTPS is accepted and
    // passed on unchanged. C:x and --help:x get the same message as a name with no protocol,
    // whereas FILE: and javascript: are recognised as protocols and refused.
    const Lines traced = Traced(CatchEach({
        Call("url_open", {Str("HTTPS://example.com/a?b=1")}),
        Call("url_open", {Str("FILE:/etc/passwd")}),
        Call("url_open", {Str("javascript:alert(1)")}),
        Call("url_open", {Str("C:x")}),
        Call("url_open", {Str("notes.txt")}),
        Call("url_open", {Str("missing.txt")}),
        Call("url_open", {Str("--help:x")}),
        Call("url_open_ext", {Str("mailto:a@example.com"), Str("_blank")}),
        Call("url_open", {Str("a"), Str("b")}),
        Call("url_open", {Num(3)}),
    }) + Say("domain", Call("url_get_domain")));
    const std::string missing =
        "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file.";
    EXPECT_EQ(CaughtMessages(lines),
              (Lines{"Requested URI protocol is not supported.", "Requested URI protocol is not supported.", missing,
                     missing, missing, "Illegal argument count", "Illegal argument type"}));
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], "HTTPS://example.com/a?b=1");
    // A saved file is handed over as a full file URL; only its ending is compared, because the
    // test folder's own path varies.
    EXPECT_EQ(opened[1].rfind("file:///", 0), 0u) << opened[1];
    EXPECT_NE(opened[1].find("/save/notes.txt"), std::string::npos) << opened[1];
    EXPECT_EQ(opened[2], "mailto:a@example.com");
    EXPECT_EQ(traced.back(), "domain localhost");
}

TEST_F(DeviceGame, UrlOpenWithoutADesktopOpensNothing)
{
    // No opener double is set, so the host's own opener answers. Its message lacks the "t: " mark
    // and is therefore looked up in lines, not in the result of Traced.
    Traced(Do(Call("url_open", {Str("https://example.com/")})));
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("No desktop to open a URL in: nothing opened (https://example.com/)")), lines.end());
}

TEST_F(DeviceGame, CloudCallsReturnTheNextRequestId)
{
    const Lines traced = Traced(Say("a", Call("cloud_string_save", {Str("text"), Str("d")})) +
                                Say("b", Call("cloud_string_save", {Str("more"), Str("d")})) +
                                Say("sync", Call("cloud_synchronise")) +
                                Say("file", Call("cloud_file_save", {Str("nope.txt"), Str("d")})));
    ASSERT_EQ(traced.size(), 4u);
    // The number itself is not fixed, only that both saves and the synchronise give the same one;
    // substr cuts off the label, 2 characters for "a " and 5 for "sync ".
    EXPECT_EQ(traced[0].substr(2), traced[1].substr(2));
    EXPECT_EQ(traced[2].substr(5), traced[0].substr(2));
    // A file that cannot be opened gives 0 instead of that number and logs an error.
    EXPECT_EQ(traced[3], "file 0");
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("ERROR!!! :: Failed to open file: nope.txt")), lines.end());
}
