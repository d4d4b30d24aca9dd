// The image codec tests' helpers: a scratch folder, whole-file reads and
// writes, running a reference tool, the files of ImageCodecFiles.h, and a
// fixture that collects what the decoders print.
#pragma once
#include "Files/Code/Code_Error.h"
#include "Graphics/ImageCodecFiles.h"
#include "Platform/MemoryManager.h"
#include "harness/ConsoleLines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace CodecTest
{
inline std::filesystem::path ScratchDir()
{
    auto dir = std::filesystem::temp_directory_path() /
               ("runner_codecs_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    return dir;
}

inline Bytes ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs a shell command; true when it exits 0.
inline bool RunTool(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

inline bool HaveTool(const char* name) { return RunTool(std::string("command -v ") + name + " >/dev/null"); }

// Collects the lines the decoders print; resets the error state after each test.
class Quiet : public ::testing::Test
{
  protected:
    void SetUp() override { MemoryManager::Init(); }
    void TearDown() override
    {
        g_ErrorsTrapped = false;
        g_ErrorRaised = false;
        Error_ResetForRestart();
    }
    bool Printed(const std::string& line) const
    {
        for (const std::string& l : console.lines)
            if (l == line) return true;
        return false;
    }
    testgame::ConsoleLines console;
};
} // namespace CodecTest
