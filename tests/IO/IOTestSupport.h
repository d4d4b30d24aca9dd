// A temporary bundle and save area for file tests: BUNDLE/games/ is the working
// directory, SAVE the save area, TEMP the temporary directory, all below one
// fresh directory that the fixture removes afterwards. Nothing is written
// anywhere else.
#pragma once
#include "Files/IO/LoadSave.h"
#include "Files/IO/Support_Directory.h"
#include "Host/Host_Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace iotest
{
class Roots : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::string base = (std::filesystem::temp_directory_path() / "io-test.XXXXXX").string();
        ASSERT_NE(mkdtemp(base.data()), nullptr);
        root = base;
        bundle = root + "/bundle/";
        games = bundle + "games/";
        save = root + "/save/";
        temp = root + "/tmp/";
        std::filesystem::create_directories(games);
        std::filesystem::create_directories(save);
        std::filesystem::create_directories(temp);
        HostPaths_SetBundleDirectory(bundle.c_str());
        HostPaths_SetSaveDirectory(save.c_str());
        HostPaths_SetTempDirectory(temp.c_str());
        HostPaths_SetCacheDirectory((root + "/cache/").c_str());
        LoadSave_SetWorkingDirectory(games.c_str());
    }
    void TearDown() override
    {
        Support_FreeDirectories();
        LoadSave_SetWorkingDirectory(nullptr);
        HostPaths_Reset();
        std::filesystem::remove_all(root);
    }
    static void Put(const std::string& path, const std::string& bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Get(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

    std::string root, bundle, games, save, temp;
};
} // namespace iotest
