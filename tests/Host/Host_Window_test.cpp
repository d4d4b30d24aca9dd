// --window under a virtual X server: the runner program shows a tiny game's
// frame (its room's background colour) in an SDL2 window, and the window's own
// contents, read back before the swap, are what the game drew. Skipped when no
// X server can be started.
#include "Graphics/GraphicsTestSupport.h"
#include "Host/VirtualDisplay.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
TEST(HostWindow, RunnerShowsTheRoomInAWindowUnderXvfb)
{
    VirtualDisplay x;
    if (x.Display().empty()) GTEST_SKIP() << "no X server (Xvfb) could be started";
    std::string error;
    std::vector<uint8_t> archive = testgame::Assemble(R"(
.game "Window"
.window 32 16
.rooms 0
.room Only width=32 height=16
    .layer Back background id=1 depth=100
    .background colour=0xFF2080E0
.endroom
)",
                                                      &error);
    ASSERT_FALSE(archive.empty()) << error;
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("runner-window-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "games");
    {
        std::ofstream out(dir / "games" / "game.ios", std::ios::binary);
        out.write((const char*)archive.data(), (std::streamsize)archive.size());
    }
    std::filesystem::path shot = dir / "window.png";
    // The child's leak report is off: SDL unloads libdbus with its session-bus
    // state still allocated, which the leak checker sees as lost.
    std::string cmd = "DISPLAY=" + x.Display() + " RUNNER_WINDOW_SNAPSHOT=" + shot.string() +
                      " ASAN_OPTIONS=detect_leaks=0 " + RUNNER_BINARY +
                      " --window --clock fake:16666 --frames 2 --save-dir " + (dir / "save").string() +
                      " -game " + (dir / "games" / "game.ios").string() + " >" + (dir / "log.txt").string() +
                      " 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(GraphicsTest::DecodePNG(shot.string(), &w, &h, &rgba)) << "no window snapshot";
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 16);
    const uint8_t* p = &rgba[((size_t)(h / 2) * (size_t)w + (size_t)(w / 2)) * 4];
    EXPECT_EQ(p[0], 0xE0);
    EXPECT_EQ(p[1], 0x80);
    EXPECT_EQ(p[2], 0x20);
    std::filesystem::remove_all(dir);
}

// The same frame drawn into the window (whose own frame buffer is the game view
// when it has the view's size: the application surface is flipped into it in
// one pass) and headless into the dumped game view are the same picture: a
// mark at the room's top left, drawn into the application surface, and a GUI
// mark at the bottom right, drawn over it.
TEST(HostWindow, AWindowShowsTheFrameAsTheHeadlessDumpHasIt)
{
    VirtualDisplay x;
    if (x.Display().empty()) GTEST_SKIP() << "no X server (Xvfb) could be started";
    std::string error;
    std::vector<uint8_t> archive = testgame::Assemble(R"(
.game "Marks"
.window 48 32
.code marks_draw
    push.i 0x0000FF
    conv.i.v
    call.i draw_set_colour 1
    popnull.v
    push.i 0
    conv.i.v
    push.i 5
    conv.i.v
    push.i 9
    conv.i.v
    push.i 1
    conv.i.v
    push.i 2
    conv.i.v
    call.i draw_rectangle 5
    popnull.v
    exit.i
.end
.code marks_gui
    push.i 0x00FF00
    conv.i.v
    call.i draw_set_colour 1
    popnull.v
    push.i 0
    conv.i.v
    push.i 30
    conv.i.v
    push.i 46
    conv.i.v
    push.i 24
    conv.i.v
    push.i 40
    conv.i.v
    call.i draw_rectangle 5
    popnull.v
    exit.i
.end
.object Marks
    .event draw normal marks_draw
    .event draw gui marks_gui
.endobject
.rooms 0
.room Only width=48 height=32
    .layer Back background id=1 depth=100
    .background colour=0xFF402010
    .layer Things instances id=2 depth=0
    .ids 100001
    .instance Marks 0 0 100001
.endroom
)",
                                                      &error);
    ASSERT_FALSE(archive.empty()) << error;
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("runner-window-marks-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "games");
    {
        std::ofstream out(dir / "games" / "game.ios", std::ios::binary);
        out.write((const char*)archive.data(), (std::streamsize)archive.size());
    }
    const std::string common = std::string(" ASAN_OPTIONS=detect_leaks=0 ") + RUNNER_BINARY +
                               " --clock fake:16666 --frames 1 --save-dir " + (dir / "save").string() + " -game " +
                               (dir / "games" / "game.ios").string();
    std::filesystem::path shot = dir / "window.png";
    std::string windowCmd = "DISPLAY=" + x.Display() + " RUNNER_WINDOW_SNAPSHOT=" + shot.string() +
                            common + " --window >" + (dir / "window.txt").string() + " 2>&1";
    ASSERT_EQ(system(windowCmd.c_str()), 0) << windowCmd;
    std::string headlessCmd = "env -u DISPLAY" + common + " --offscreen --dump-frames " + (dir / "frames").string() +
                              " >" + (dir / "headless.txt").string() + " 2>&1";
    ASSERT_EQ(system(headlessCmd.c_str()), 0) << headlessCmd;
    int ww = 0, wh = 0, hw = 0, hh = 0;
    std::vector<uint8_t> window, headless;
    ASSERT_TRUE(GraphicsTest::DecodePNG(shot.string(), &ww, &wh, &window)) << "no window snapshot";
    ASSERT_TRUE(GraphicsTest::DecodePNG((dir / "frames" / "frame-000000.png").string(), &hw, &hh, &headless));
    ASSERT_EQ(ww, hw);
    ASSERT_EQ(wh, hh);
    // The marks are where they belong (so neither picture is upside down) ...
    const uint8_t* mark = &headless[((size_t)3 * (size_t)hw + 4) * 4];
    EXPECT_EQ(mark[0], 0xFF);
    EXPECT_EQ(mark[2], 0x00);
    const uint8_t* gui = &headless[((size_t)28 * (size_t)hw + 42) * 4];
    EXPECT_EQ(gui[1], 0xFF);
    // ... and the window shows every pixel as the dump has it (its own frame
    // buffer has no alpha to compare).
    int differing = 0;
    for (size_t i = 0; i < window.size(); i += 4)
        for (size_t c = 0; c < 3; ++c)
            differing += window[i + c] != headless[i + c];
    EXPECT_EQ(differing, 0);
    std::filesystem::remove_all(dir);
}
} // namespace
