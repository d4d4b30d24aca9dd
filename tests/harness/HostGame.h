// Test fixture for games run through the whole start-up and their frames,
// in-process and headless with the fake clock: writes the assembled archive into a
// folder of its own and collects every console line the run printed.
#pragma once
#include "Assembler.h"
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
        gameasm::AsmResult r = gameasm::AssembleText(source);
        EXPECT_TRUE(r.ok) << r.error;
        std::string path = (dir / "games" / "game.ios").string(), error;
        EXPECT_TRUE(gameasm::WriteArchive(r, path, &error)) << error;
        return path;
    }
    // Runs the runner's command line for the given frames; the driver's status.
    int Run(const std::string& commandLine, long long frames)
    {
        HostOptions o;
        o.frames = frames;
        o.clock = "fake:16666";
        o.saveDir = (dir / "save").string();
        o.commandLine = commandLine;
        return HostDriver_Run(o);
    }
    std::filesystem::path dir;
    ConsoleLines console;
    std::vector<std::string>& lines = console.lines;
};
} // namespace testgame
