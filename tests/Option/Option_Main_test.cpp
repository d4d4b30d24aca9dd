// Game options: the OPTN layouts and the options.ini platform settings.
#include "Files/Audio/Audio_Interface.h"
#include "Files/IO/IniFile.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Option/Option_Main.h"
#include "Files/IO/Runner_CommandLine.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Appends a tiny main script to the option lines, assembles them and loads the bytes. The checks
// here are EXPECTs because gtest's ASSERT macros need a void function, so callers wrap the result
// in ASSERT_TRUE to stop on failure. The game stays loaded, and each caller unloads it before the
// next load.
bool LoadSource(const std::string& options)
{
    std::string error;
    std::vector<uint8_t> a =
        testgame::Assemble(options + "\n.code main\n    push.i 1\n    ret.i\n.end\n", &error);
    EXPECT_FALSE(a.empty()) << error;
    bool ok = testgame::LoadBytes(a, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
}
} // namespace

// The first load moves many globals off their defaults, so the two loads after it also show that
// old values do not survive.
TEST(OptionChunk, BitsColourAndConstants)
{
    testgame::ResetOptionSettings();
    g_ShowErrors = false; // "-noerrors": the options reset turns it back on
    // Bits 4 (cursor), 21 (errors fatal), 31 (lenient numbers) and 35 (offsets kept).
    ASSERT_TRUE(LoadSource(
        ".options bits=0x880200010 colour=0x123456\n"
        ".constant \"@@SleepMargin\" \"12\"\n.constant \"@@DrawColour\" \"0xFF0000\"\n"
        ".constant \"@@VersionMajor\" \"3\"\n.constant \"mine\" \"x\"\n.constant \"@@VersionBuild\" \"9\""));
    EXPECT_TRUE(g_ShowErrors);
    EXPECT_TRUE(g_Options.cursorShown);
    EXPECT_TRUE(g_AllErrorsFatal);
    EXPECT_TRUE(g_Options.strictJSON);
    EXPECT_TRUE(g_AudioThrowOnError) << "bit 33 clear: audio errors are script errors";
    EXPECT_FALSE(g_StrictParse);
    EXPECT_FALSE(g_ArrayCopyOnWrite);
    EXPECT_EQ(g_GR_PrimitiveOffsetX, 1.0f);
    EXPECT_EQ(GR_Window_GetColour(), 0x123456u);
    EXPECT_EQ(g_Options.windowColour, 0x123456u);
    EXPECT_EQ(g_CommandLineSettings.sleepMargin, 12);
    // The single @@DrawColour constant sets both the current and the default draw colour.
    EXPECT_EQ(g_Options.drawColour, 0xFF0000u);
    EXPECT_EQ(g_Options.defaultDrawColour, 0xFF0000u);
    EXPECT_EQ(g_Options.versionMajor, 3);
    EXPECT_EQ(g_Options.versionBuild, 9);
    // Only the constants the runner does not use are kept, in a list of their size.
    ASSERT_EQ(g_Options.constantCount, 1);
    // Four of the five constants start with @@ and are consumed; the count assertion above keeps
    // this index inside the list.
    EXPECT_STREQ(g_Options.constants[0].name, "mine");
    EXPECT_STREQ(g_Options.constants[0].value, "x");
    testgame::Unload();

    // Another layout version leaves the reset values; an older layout reads nothing.
    ASSERT_TRUE(LoadSource(".options bits=0x10 colour=0x1 layout=3\n.constant \"mine\" \"x\""));
    EXPECT_EQ(g_Options.windowColour, 0xFFFFFFu);
    EXPECT_EQ(GR_Window_GetColour(), 0xFFFFFFu);
    // This was true after the first load, so it has been reset since.
    EXPECT_FALSE(g_AllErrorsFatal);
    EXPECT_EQ(g_Options.constantCount, 0);
    testgame::Unload();
    ASSERT_TRUE(LoadSource(".options bits=0 colour=0x1 marker=0\n.constant \"mine\" \"x\""));
    EXPECT_EQ(g_Options.constantCount, 0);
    EXPECT_EQ(g_GR_PrimitiveOffsetX, 1.0f);
    testgame::Unload();
    // The first load wrote 12 into the command-line settings, which other tests in this process
    // share.
    g_CommandLineSettings.sleepMargin = 0;
}

TEST(OptionChunk, CountLargerThanTheChunkIsCut)
{
    // 64 bytes ending in the constant count, then 8 bytes for one name and value pair.
    uint8_t payload[64 + 8] = {};
    payload[3] = 0x80;
    payload[4] = 2;
    payload[60] = 0xFF; // 255 constants claimed, room for one (whose references are 0)
    EXPECT_EQ(Option_Load(payload, sizeof payload), 1);
    // The claimed 255 is cut to the one pair that fits, and that pair is not kept because its
    // references are 0.
    EXPECT_EQ(g_Options.constantCount, 0);
    // 20 bytes end before the count at offset 60, so the load reports failure.
    EXPECT_EQ(Option_Load(payload, 20), 0);
    Option_Reset();
}

TEST(OptionsFile, OrientationsDebugAddressAndBroadcast)
{
    struct Case
    {
        const char* text;
        int32_t mask;
        bool broadcast;
    };
    // Portrait is 4, flipped portrait 8, and the two landscapes together 3. With none turned on
    // the mask is 15, all four. "True" and nonzero numbers such as 2 count as on, while "yes" and
    // lowercase "true" do not, so the second case gives 4 and no broadcast. The tvOS section adds
    // nothing to the last case.
    const Case cases[] = {
        {"[iOS]\nOrientPortraitFlipped=False\n", 15, false},
        {"[iOS]\nOrientLandscape=yes\nOrientPortrait=True\nBroadcastEnabled=true\n", 4, false},
        {"[iOS]\nOrientLandscape=1\nOrientLandscapeFlipped=2\nBroadcastEnabled=True\n", 3, true},
        {"[iOS]\nOrientPortraitFlipped=True\n[tvOS]\nOrientPortrait=True\n", 8, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Start from defaults so no case inherits the mask or broadcast flag of the one before.
        g_PlatformOptions = PlatformOptions{};
        IniFile ini;
        ini.LoadFromString(c.text);
        Runner_ReadOptions(&ini);
        EXPECT_EQ(g_PlatformOptions.orientationMask, c.mask);
        EXPECT_EQ(g_PlatformOptions.broadcastEnabled, c.broadcast);
    }

    g_PlatformOptions = PlatformOptions{};
    IniFile withPort;
    withPort.LoadFromString("[iOS]\ndebugIP=10.0.0.5:6510\n");
    Runner_ReadOptions(&withPort);
    EXPECT_STREQ(g_PlatformOptions.debugIP, "10.0.0.5");
    EXPECT_EQ(g_PlatformOptions.debugPort, 6510);
    IniFile noPort;
    noPort.LoadFromString("[iOS]\ndebugIP=host.local\nDebug=1\n");
    Runner_ReadOptions(&noPort);
    EXPECT_STREQ(g_PlatformOptions.debugIP, "host.local");
    // No reset stands between the two files, so this shows that an address without a port does not
    // clear the port to 0.
    EXPECT_EQ(g_PlatformOptions.debugPort, 6510);
    EXPECT_EQ(g_PlatformOptions.debugOverlayMask, 0x40000002);

    // Without a file the orientations keep their values.
    int32_t before = g_PlatformOptions.orientationMask;
    Runner_ReadOptions(nullptr);
    EXPECT_EQ(g_PlatformOptions.orientationMask, before);
    g_PlatformOptions = PlatformOptions{};
}
