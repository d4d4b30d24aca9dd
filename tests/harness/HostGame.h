// Test fixture for games run through the whole start-up and their frames,
// in-process and headless with the fake clock: writes the assembled archive into a
// folder of its own and collects every console line the run printed.
#pragma once
#include "Assembler.h"
#include "Graphics/GraphicsTestSupport.h"
#include "Files/Runner/Runner_Main.h"
#include "Host/Host_Clock.h"
#include "Host/Host_Driver.h"
#include "Host/Host_Paths.h"
#include "Platform/Console.h"
#include "harness/ConsoleLines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace testgame
{
class HostGame : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_RunnerFirstStart = true;
        dir = std::filesystem::temp_directory_path() /
              ("runner-host-" + std::to_string(getpid()) + "-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir / "games");
    }
    void TearDown() override
    {
        g_ReleaseConsoleOutput = CConsoleOutput();
        g_ReleaseConsoleOutput.silent = true;
        Runner_SetCommandLine(nullptr);
        g_RunnerFirstStart = true;
        HostPaths_Reset();
        HostClock_UseReal();
        std::filesystem::remove_all(dir);
    }
    // Assembles source into the folder's games/game.ios; its path.
    std::string Write(const std::string& source)
    {
        // As the other harness: the assembler's checks stay off for the runner's
        // own tests, in a source of their own so the text keeps its line numbers.
        gameasm::AsmResult r = gameasm::Assemble({{"<checks>", ".verify off\n"}, {"<text>", source}});
        EXPECT_TRUE(r.ok) << r.error;
        std::string path = (dir / "games" / "game.ios").string(), error;
        EXPECT_TRUE(gameasm::WriteArchive(r, path, &error)) << error;
        return path;
    }
    // Runs the runner's command line for the given frames; the driver's status.
    // With verbose set the engine's own log joins the lines.
    int Run(const std::string& commandLine, long long frames)
    {
        HostOptions o;
        o.verbose = verbose;
        o.frames = frames;
        o.clock = "fake:16666";
        o.saveDir = (dir / "save").string();
        o.commandLine = commandLine;
        return HostDriver_Run(o);
    }
    // Assembles source, runs its first frame and reads the picture back (RGBA,
    // top row first); false (with a failure) when it does not run or decode.
    bool FirstFrame(const std::string& source, std::vector<uint8_t>* rgba, int* width, int* height)
    {
        const std::filesystem::path frames = dir / "frames";
        std::filesystem::create_directories(frames);
        HostOptions o;
        o.frames = 1;
        o.clock = "fake:16666";
        o.saveDir = (dir / "save").string();
        o.dumpFrames = frames.string();
        o.commandLine = "-game \"" + Write(source) + "\"";
        const int status = HostDriver_Run(o);
        EXPECT_EQ(status, 0);
        const bool decoded =
            status == 0 && GraphicsTest::DecodePNG((frames / "frame-000000.png").string(), width, height, rgba);
        EXPECT_TRUE(decoded);
        return decoded;
    }
    std::filesystem::path dir;
    bool verbose = false;
    ConsoleLines console;
    std::vector<std::string>& lines = console.lines;
};
} // namespace testgame
