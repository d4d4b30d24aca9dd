// The glue base: user defaults kept on disk across the end of a game and a new
// reader, a failed write that keeps the old file, the application config's two
// sources, serial queues on the fake clock, drained at the end of a game.
#include "Host/Host_Glue.h"
#include "Host/Host_Clock.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
std::string ReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Glue : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        std::filesystem::create_directories(dir / "save");
        HostPaths_SetSaveDirectory((dir / "save").string().c_str());
        HostPaths_SetBundleDirectory(dir.string().c_str());
        HostUserDefaults_Reload();
        HostAppConfig_Reload();
    }
    void TearDown() override
    {
        HostUserDefaults_Reload();
        HostAppConfig_Reload();
        HostGame::TearDown();
    }
    int RunEmptyGame() { return Run("-game \"" + Write(".rooms 0\n.room Start\n.endroom\n") + "\"", 1); }
};
} // namespace

TEST_F(Glue, UserDefaultsOutliveTheGameAndAreReadBackFromTheFile)
{
    HostUserDefaults_SetNumber("n", -2.5);
    HostUserDefaults_SetFlag("f", true);
    HostUserDefaults_SetText("t", "quote \" back\\slash\nline \xc3\xa9");
    HostUserDefaults_SetList("l", {"a,b", ""});
    HostUserDefaults_SetList("empty", {});
    // Nothing is on disk until a write; the end of a game writes them.
    EXPECT_FALSE(std::filesystem::exists(HostUserDefaults_Path()));
    EXPECT_EQ(RunEmptyGame(), 0);
    ASSERT_TRUE(std::filesystem::exists(HostUserDefaults_Path()));
    // What the next game (or process) reads is the file's.
    HostUserDefaults_Reload();
    EXPECT_EQ(HostUserDefaults_Get("n").kind, UserDefaultValue::Number);
    EXPECT_EQ(HostUserDefaults_Get("n").number, -2.5);
    EXPECT_TRUE(HostUserDefaults_Get("f").flag);
    EXPECT_EQ(HostUserDefaults_Get("t").text, "quote \" back\\slash\nline \xc3\xa9");
    EXPECT_EQ(HostUserDefaults_Get("l").list, (std::vector<std::string>{"a,b", ""}));
    EXPECT_EQ(HostUserDefaults_Get("empty").kind, UserDefaultValue::List);
    EXPECT_EQ(HostUserDefaults_Get("missing").kind, UserDefaultValue::None);
    EXPECT_EQ(RunEmptyGame(), 0);
    EXPECT_EQ(HostUserDefaults_Get("n").number, -2.5);
}

TEST_F(Glue, AFailedWriteIsReportedAndKeepsTheOldFile)
{
    HostUserDefaults_SetText("k", "old");
    ASSERT_TRUE(HostUserDefaults_Synchronize());
    const std::string before = ReadFile(HostUserDefaults_Path());
    // The temporary file cannot be made: a directory stands in its place.
    std::filesystem::create_directories(HostUserDefaults_Path() + ".tmp/x");
    HostUserDefaults_SetText("k", "new");
    EXPECT_FALSE(HostUserDefaults_Synchronize());
    EXPECT_EQ(ReadFile(HostUserDefaults_Path()), before);
    // Still unsaved: once the way is clear the next write saves it.
    std::filesystem::remove_all(HostUserDefaults_Path() + ".tmp");
    EXPECT_TRUE(HostUserDefaults_Synchronize());
    HostUserDefaults_Reload();
    EXPECT_EQ(HostUserDefaults_Get("k").text, "new");
}

TEST_F(Glue, ValuesHeldMoveWithTheSaveArea)
{
    HostUserDefaults_SetText("launch", "early");
    ASSERT_TRUE(HostUserDefaults_Synchronize());
    std::filesystem::create_directories(dir / "named");
    std::ofstream(dir / "named" / "userdefaults.json") << "{\"there\": 1}";
    HostPaths_SetSaveDirectory((dir / "named").string().c_str());
    ASSERT_TRUE(HostUserDefaults_Synchronize());
    HostUserDefaults_Reload();
    EXPECT_EQ(HostUserDefaults_Get("launch").text, "early");
    EXPECT_EQ(HostUserDefaults_Get("there").number, 1);
}

TEST_F(Glue, ADamagedFileIsIgnored)
{
    std::ofstream(HostUserDefaults_Path()) << "{\"k\": \"unterminated";
    EXPECT_EQ(HostUserDefaults_Get("k").kind, UserDefaultValue::None);
}

// (The options file's section "iOS" as the second source is what the device
// service games read their schemes and bundle identifier from.)
TEST_F(Glue, TheBundlesConfigFile)
{
    std::ofstream(dir / "AppConfig.ini") << "# the app's keys\nBundleId = com.example.game\nSchemes=fb, twitter ,,x\nbroken line\n";
    std::string v;
    EXPECT_TRUE(HostAppConfig_Get("BundleId", &v));
    EXPECT_EQ(v, "com.example.game");
    EXPECT_FALSE(HostAppConfig_Get("Nowhere", &v));
    EXPECT_FALSE(HostAppConfig_Get("broken line", &v));
    EXPECT_EQ(HostAppConfig_GetList("Schemes"), (std::vector<std::string>{"fb", "twitter", "x"}));
    EXPECT_TRUE(HostAppConfig_GetList("Nowhere").empty());
}

TEST_F(Glue, DelayedTasksWaitForTheHostClockAndRunInOrder)
{
    HostClock_UseFake();
    const int32_t q = HostQueue_Named("glue.test");
    EXPECT_EQ(HostQueue_Named("glue.test"), q);
    std::vector<std::string> ran;
    HostQueue_AsyncAfter(q, 30000000, [&] { ran.push_back("delayed"); });
    HostQueue_Async(q, [&] { ran.push_back("after it"); });
    HostQueue_Pump();
    HostClock_Advance(29999999);
    HostQueue_Pump();
    EXPECT_TRUE(ran.empty());
    HostClock_Advance(1);
    HostQueue_Pump();
    EXPECT_EQ(ran, (std::vector<std::string>{"delayed", "after it"}));
}

TEST_F(Glue, TheEndOfAGameRunsDueTasksAndDropsTheRest)
{
    HostClock_UseFake();
    const int32_t q = HostQueue_Named("glue.test");
    std::vector<std::string> ran;
    HostQueue_Async(q, [&] { ran.push_back("due"); });
    HostQueue_AsyncAfter(q, 1000000000, [&] { ran.push_back("late"); });
    HostGlue_EndGame();
    HostClock_Advance(2000000000);
    HostQueue_Pump();
    EXPECT_EQ(ran, (std::vector<std::string>{"due"}));
}
