// The runner program run on an assembled game in a folder of its own: its exit
// status and everything it printed (standard error joined to standard output).
#pragma once
#include "Assembler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace testgame
{
struct ProgramRun
{
    int status = -1; // the exit status, -1 when the runner died of a signal
    std::string out;
};

// Assembles source into a fresh folder's games/game.ios; the archive's path.
inline std::string WriteProgramGame(const std::string& source)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("runner-program-" + std::to_string((long)getpid()) + "-" +
                                       info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "games");
    gameasm::AsmResult r = gameasm::AssembleText(source);
    EXPECT_TRUE(r.ok) << r.error;
    std::string error;
    const std::string archive = (dir / "games" / "game.ios").string();
    EXPECT_TRUE(gameasm::WriteArchive(r, archive, &error)) << error;
    return archive;
}

// Runs the runner with the host options and the game; env ("NAME=value ...") is
// set for the runner only.
inline ProgramRun RunProgram(const std::string& archive, const std::string& options, const std::string& env = "")
{
    const std::string save = std::filesystem::path(archive).parent_path().parent_path().string() + "/save";
    const std::string cmd = (env.empty() ? "" : "env " + env + " ") + std::string(RUNNER_BINARY) +
                            " --clock fake:16666 --save-dir '" + save + "' " + options + " -game '" + archive +
                            "' 2>&1";
    ProgramRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::filesystem::remove_all(std::filesystem::path(archive).parent_path().parent_path());
    return r;
}
} // namespace testgame
