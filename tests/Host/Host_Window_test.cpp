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
} // namespace
