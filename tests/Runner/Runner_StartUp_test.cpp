// What a game sees of its options and of the start-up steps, through the host
// driver's real start-up in-process: option bits reaching their readers (number
// parsing, copy-on-write, the window and draw colours, the primitive offsets),
// the temporary directory, a save area of the game's own, the system, rollback
// and wallpaper rows and builtins, the audio status event and release mode.
#include "Assembler.h"
#include "Platform/Console.h"
#include "harness/ConsoleLines.h"
#include "harness/TestGame.h"
#include "Graphics/GraphicsTestSupport.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Function/Function_OS.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/IO/Support_Directory.h"
#include "Host/Host_Clock.h"
#include "Host/Host_Driver.h"
#include "Host/Host_GLContext.h"
#include "Host/Host_Paths.h"
#include "Host/Host_Presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
class GameStart : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_RunnerFirstStart = true;
        dir = std::filesystem::temp_directory_path() /
              ("runner-gamestart-" + std::to_string(getpid()) + "-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "games");
        std::filesystem::create_directories(dir / "tmp");
        // The temporary directory is made once per process: this run makes its own.
        Support_FreeDirectories();
        HostPaths_SetTempDirectory((dir / "tmp").c_str());
    }
    void TearDown() override
    {
        Runner_SetCommandLine(nullptr);
        g_RunnerFirstStart = true;
        g_RunnerEmbedderBuiltins = nullptr;
        HostPresenter_Init("");
        Support_FreeDirectories();
        HostPaths_Reset();
        HostClock_UseReal();
        testgame::ResetOptionSettings();
        unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(dir);
    }
    std::string Write(const std::string& source, const char* name = "game.ios")
    {
        gameasm::AsmResult r = gameasm::AssembleText(source);
        EXPECT_TRUE(r.ok) << r.error;
        std::string path = (dir / "games" / name).string(), error;
        EXPECT_TRUE(gameasm::WriteArchive(r, path, &error)) << error;
        return path;
    }
    int Run(const std::string& path, long long frames, bool ownSaveArea = true, const std::string& dump = "")
    {
        HostOptions o;
        o.frames = frames;
        o.clock = "fake:16666";
        if (ownSaveArea) o.saveDir = (dir / "save").string();
        o.dumpFrames = dump;
        o.commandLine = "-game " + path;
        return HostDriver_Run(o);
    }
    bool Printed(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    size_t Count(const std::string& part) const
    {
        return (size_t)std::count_if(lines.begin(), lines.end(),
                                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    std::filesystem::path dir;
    testgame::ConsoleLines console;
    std::vector<std::string>& lines = console.lines;
};

// Prints what the lines before it left on the stack (one value).
const char kShow[] = "    call.i show_debug_message 1\n    popnull.v\n";

std::string ShowBuiltin(const char* name)
{
    return std::string("    pushbuiltin.v ") + name + "\n" + kShow;
}

// A game without rooms whose main prints what `body` computes.
std::string MainGame(const std::string& options, const std::string& body)
{
    return options + "\n.code main\n" + body + "    push.i 0\n    ret.i\n.end\n";
}
} // namespace

TEST_F(GameStart, OptionBitsReachNumberParsingAndCopyOnWrite)
{
    // global.b shares global.a's array; a write to a under another owner copies it
    // only while copy-on-write is on, so b keeps 10 then and sees 20 without.
    const std::string shareAndWrite = "    push.i 1\n    break.e setowner\n"
                                      "    push.i 10\n    push.i 0\n    pop.v.i global.a!immtarget\n"
                                      "    push.v global.a\n    pop.v.v global.b\n"
                                      "    push.i 2\n    break.e setowner\n"
                                      "    push.i 20\n    push.i 0\n    pop.v.i global.a!immtarget\n"
                                      "    push.i 0\n    push.v global.b!immtarget\n" +
                                      std::string(kShow);
    const std::string parse = "    push.s \"12abc\"\n    conv.s.d\n    conv.d.v\n" + std::string(kShow);
    struct Case
    {
        const char* bits;
        std::string body;
        const char* line;
    } cases[] = {
        {"0x80000000", parse, "12"}, // bit 31: lenient numbers (strict ones end the game)
        {"0x20000000", shareAndWrite, "10"},
        {"0", shareAndWrite, "20"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.bits) + " " + c.line);
        lines.clear();
        std::string path = Write(MainGame(std::string(".options bits=") + c.bits, c.body));
        EXPECT_EQ(Run(path, 1), 0);
        EXPECT_TRUE(Printed(c.line));
        EXPECT_TRUE(Printed("main returned 0"));
    }
}

namespace
{
// test_rectangle(x1, y1, x2, y2): a filled rectangle in the draw colour.
void F_TestRectangle(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    result = RValue_Undefined();
    if (argc == 4) GR_DrawRectangle(false, VXGF(args, 0), VXGF(args, 1), VXGF(args, 2), VXGF(args, 3));
}
} // namespace

TEST_F(GameStart, WindowColourClearsAndDrawColourAndOffsetsShapeWhatIsDrawn)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    g_RunnerEmbedderBuiltins = [] { Function_Add("test_rectangle", F_TestRectangle, 4, false); };
    const char* draw = R"(
.window 16 8
.code draw
    push.d 5
    conv.d.v
    push.d 5
    conv.d.v
    push.d 2
    conv.d.v
    push.d 2
    conv.d.v
    call.i test_rectangle 4
    popnull.v
    exit.i
.end
.code surface_off
    push.d 0
    conv.d.v
    call.i application_surface_enable 1
    popnull.v
    exit.i
.end
.object Painter
    .event draw 0 draw
.endobject
.rooms 0
.room Only width=16 height=8 code=surface_off
    .instance Painter 0 0 100001
.endroom
)";
    auto pixel = [](const std::vector<uint8_t>& rgba, int x, int y)
    {
        const uint8_t* p = &rgba[((size_t)y * 16 + x) * 4];
        return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
    };
    const uint32_t red = 0xFF0000FFu, blue = 0xFFFF0000u;
    // The offsets go to the second corner: with bit 35 (offsets of 1) the
    // rectangle from 2 to 5 covers pixels 2..5, without it 2..4.
    struct Case
    {
        const char* bits;
        uint32_t at5;
    } cases[] = {{"0x800000000", blue}, {"0", red}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bits);
        std::filesystem::path frames = dir / ("frames-" + std::string(c.bits));
        std::filesystem::create_directories(frames);
        std::string path = Write(std::string(".options bits=") + c.bits +
                                 " colour=0x0000FF\n.constant \"@@DrawColour\" \"0xFF0000\"\n" + draw);
        ASSERT_EQ(Run(path, 1, true, frames.string()), 0);
        std::vector<uint8_t> rgba;
        int w = 0, h = 0;
        ASSERT_TRUE(GraphicsTest::DecodePNG((frames / "frame-000000.png").string(), &w, &h, &rgba));
        ASSERT_EQ(w, 16);
        ASSERT_EQ(h, 8);
        EXPECT_EQ(pixel(rgba, 0, 0), red) << "the window colour clears the frame";
        EXPECT_EQ(pixel(rgba, 15, 7), red);
        EXPECT_EQ(pixel(rgba, 2, 2), blue) << "the default draw colour draws";
        EXPECT_EQ(pixel(rgba, 4, 4), blue);
        EXPECT_EQ(pixel(rgba, 5, 5), c.at5);
        EXPECT_EQ(pixel(rgba, 6, 6), red);
        testgame::ResetOptionSettings();
    }
}

TEST_F(GameStart, TheGameSeesItsDirectoriesSystemRowsAndStartUpEvents)
{
    const std::string game = R"(
.display "Alpha"
.code create
)" + ShowBuiltin("temp_directory") +
                             ShowBuiltin("game_save_id") + ShowBuiltin("os_type") + ShowBuiltin("os_browser") +
                             ShowBuiltin("browser_width") + ShowBuiltin("rollback_confirmed_frame") +
                             ShowBuiltin("rollback_game_running") + ShowBuiltin("rollback_api_server") +
                             ShowBuiltin("wallpaper_config") + R"(
    push.i 0
    conv.i.v
    call.i wallpaper_set_config 1
    popnull.v
    exit.i
.end
.code async
    push.s "status"
    conv.s.v
    pushbuiltin.v async_load
    call.i ds_map_find_value 2
    push.s "event_type"
    conv.s.v
    pushbuiltin.v async_load
    call.i ds_map_find_value 2
    push.s "async {0} {1}"
    conv.s.v
    call.i show_debug_message 3
    popnull.v
    exit.i
.end
.object Watcher
    .event create 0 create
    .event other 75 async
.endobject
.rooms 0
.window 320 200
.room Only
    .instance Watcher 0 0 100001
.endroom
)";
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    std::string path = Write(game);
    ASSERT_EQ(Run(path, 2, false), 0);

    // The temporary directory exists under the platform's, named after the runner.
    std::string temp = (dir / "tmp").string() + "/";
    auto made = std::find_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.rfind(temp + "Ludoforge.", 0) == 0; });
    ASSERT_NE(made, lines.end()) << "temp_directory is not the made directory";
    EXPECT_EQ(made->back(), '/');
    EXPECT_TRUE(std::filesystem::is_directory(*made));
    std::string madeDirectory = *made;
    // The save area is the game's own folder.
    EXPECT_TRUE(Printed((dir / "data" / "Alpha").string() + "/"));
    EXPECT_TRUE(Printed("3"));
    EXPECT_TRUE(Printed("-1"));
    EXPECT_TRUE(Printed("320"));
    EXPECT_TRUE(Printed("0"));
    EXPECT_TRUE(Printed("https://api.ludoforge.org"));
    // The wallpaper variable read and the builtin both say it is unsupported.
    EXPECT_EQ(Count("LiveWallpaper is not supported on the current platform!"), 2u);
    EXPECT_TRUE(Printed("0"));
    // Once the game has started the audio status arrives, once: the library runs
    // on its null device.
    EXPECT_EQ(Count("async audio_system_status available"), 1u);

    // Another game gets another folder.
    lines.clear();
    std::string other = game;
    other.replace(other.find("\"Alpha\""), 7, "\"Beta\"");
    ASSERT_EQ(Run(Write(other), 1, false), 0);
    EXPECT_TRUE(Printed((dir / "data" / "Beta").string() + "/"));
    EXPECT_FALSE(Printed((dir / "data" / "Alpha").string() + "/"));
    // The process's temporary directory goes when it is forgotten.
    Support_FreeDirectories();
    EXPECT_FALSE(std::filesystem::exists(madeDirectory));
}

TEST_F(GameStart, ReleaseModeDropsTheGridWarningsUntilTurnedOff)
{
    // Three out-of-range reads: checked, in release mode, checked again.
    const std::string read = "    push.i 5\n    conv.i.v\n    push.i 5\n    conv.i.v\n    push.v global.g\n"
                             "    call.i ds_grid_get 3\n    popnull.v\n";
    auto release = [](int on) { return "    push.i " + std::to_string(on) + "\n    conv.i.v\n"
                                       "    call.i lfl_release_mode 1\n    popnull.v\n"; };
    std::string body = "    push.i 2\n    conv.i.v\n    push.i 2\n    conv.i.v\n    call.i ds_grid_create 2\n"
                       "    pop.v.v global.g\n" + read +
                       release(1) + read + release(0) + read;
    ASSERT_EQ(Run(Write(MainGame("", body)), 1), 0);
    EXPECT_TRUE(Printed("main returned 0"));
    EXPECT_EQ(Count("index out of bounds reading [5,5]"), 2u);
    // Every start checks again.
    EXPECT_TRUE(g_OSArgumentChecks);
}
