// The offer wall against the content server: its one init, the retries while the
// server cannot be read, the request times of a known and a new version, the task
// limit with completed tasks kept, completion at activations and every 30
// seconds, and an opened task's game found installed.
#include "Extensions/Delegate_ios.h"
#include "Host/Host_Locale.h"
#include "PublisherFixture.h"

using namespace publisher;

namespace
{
class Wall : public Publisher
{
  protected:
    void SetUp() override
    {
        Publisher::SetUp();
        Config("OfferwallHost=" + s_server->Host() +
               "\nCFBundleShortVersionString=1.4\nLSApplicationQueriesSchemes=com.g.1,com.g.2,com.g.3,com.g."
               "4,com.g.5,"
               "https\n");
        HostUserDefaults_SetList("delegate_bundles", {"com.g.1", "com.g.2", "com.g.3", "com.g.4", "com.g.5"});
        handlers = {"https"};
    }
    static std::string Offers(double ver, int count)
    {
        std::string s = "{\"ver\":" + std::to_string(ver) +
                        ",\"offer\":[{\"type\":\"Video\",\"pack\":\"com.v\",\"link\":\"x\"}";
        for (int i = 1; i <= count; ++i)
            s += ",{\"type\":\"Game\",\"pack\":\"com.g." + std::to_string(i) +
                 "\",\"link\":\"https://store.example/g" + std::to_string(i) + "\"}";
        return s + "]}";
    }
    void Serve(double ver, int count) { s_server->Put(kPath, Offers(ver, count)); }
    void Init(double test, double max)
    {
        Make("lf_offerwall");
        Num("offerwall_init", {nullptr, nullptr}, {test, max});
    }
    bool Initialized()
    {
        return PumpUntil([&] { return Posts("status", "initialized") > 0; });
    }
    static constexpr const char* kPath = "/offerwoll/get_offer.php";
};
} // namespace

TEST_F(Wall, ASecondInitOnlyLogs)
{
    // The C locale speaks English, as os_get_language says.
    const std::map<std::string, std::string> c = {{"LANG", "C"}};
    HostLocale_UseDouble(&c);
    Serve(1, 2);
    Init(1, 5);
    ASSERT_TRUE(Initialized());
    HostLocale_UseDouble(nullptr);
    EXPECT_EQ(s_server->Requests(),
              (Lines{"/offerwoll/get_offer.php?bundle=com.example.game_ios_test&country=en&type=RELEASE&ver=1.4"}));
    lines.clear();
    posts.clear();
    Num("offerwall_init", {nullptr, nullptr}, {1, 5});
    PumpFor(1000000);
    EXPECT_EQ(lines, (Lines{"OFFERWALL?? Конч уже инициализровано"}));
    EXPECT_TRUE(posts.empty());
    EXPECT_EQ(s_server->Requests().size(), 1u);
}

TEST_F(Wall, WithoutTheServerAndNothingStoredItSaysNotInitializedEveryTenSeconds)
{
    s_server->Remove(kPath);
    Init(0, 5);
    PumpFor(35000000);
    EXPECT_EQ(Posts("status", "not_initialized"), 4u); // at 0, 10, 20 and 30 s
    EXPECT_EQ(Count("OFFERWALL?? Error parse json retry"), 3u);
    EXPECT_EQ(Num("offerwall_task_cnt"), 0);
    // The server answers at last.
    Serve(1, 2);
    ASSERT_TRUE(PumpUntil([&] { return Posts("status", "initialized") > 0; }, 10000000));
    EXPECT_EQ(Num("offerwall_task_cnt"), 2);
    EXPECT_EQ(Posts("status", "not_initialized"), 4u);
}

TEST_F(Wall, TheNextRequestWaitsLongerAfterANewVersionThanAfterTheSame)
{
    struct Case
    {
        double test, storedVer, docVer, wait;
    } cases[] = {{1, 3, 3, 60}, {1, 2, 3, 180}, {0, 3, 3, 28800}, {0, 2, 3, 28800}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.wait);
        ExtensionBridge_Reset();
        PublisherNet_JoinAll();
        HostUserDefaults_SetNumber("ver", c.storedVer);
        HostUserDefaults_SetNumber("time", 0);
        HostUserDefaults_SetText("tasks", "[]");
        posts.clear();
        Serve(c.docVer, 2);
        Init(c.test, 5);
        const double now = PublisherNet_Now();
        ASSERT_TRUE(Initialized());
        EXPECT_EQ(HostUserDefaults_Get("time").number, now + c.wait);
        EXPECT_EQ(Num("offerwall_task_cnt"), c.docVer == c.storedVer ? 0 : 2);
    }
    // Before the stored time no request is made and the stored list is used.
    ExtensionBridge_Reset();
    s_server->ClearRequests();
    posts.clear();
    Init(0, 5);
    EXPECT_EQ(Posts("status", "initialized"), 1u);
    EXPECT_TRUE(Has("OFFERWAL?? enough time after last request"));
    PumpFor(1000000);
    EXPECT_TRUE(s_server->Requests().empty());
}

TEST_F(Wall, TheLimitCountsCompletedTasksThatStay)
{
    Serve(1, 5);
    Init(1, 2);
    ASSERT_TRUE(Initialized());
    EXPECT_EQ(HostUserDefaults_Get("tasks").text,
              "[{\"bundle\":\"com.g.1\",\"link\":\"https://store.example/g1\"},"
              "{\"bundle\":\"com.g.2\",\"link\":\"https://store.example/g2\"}]");
    EXPECT_EQ(Num("offerwall_check_tasks"), 0);
    // The second game gets installed: one task done.
    handlers.push_back("com.g.2");
    Num("onResume");
    EXPECT_EQ(Num("offerwall_check_tasks"), 1);

    // A new version: the completed task stays and takes one of the two places.
    ExtensionBridge_Reset();
    PublisherNet_JoinAll();
    HostUserDefaults_SetNumber("time", 0);
    posts.clear();
    s_server->Put(kPath,
                  "{\"ver\":2,\"offer\":[{\"type\":\"Game\",\"pack\":\"com.g.4\",\"link\":\"https://s/4\"},"
                  "{\"type\":\"Game\",\"pack\":\"com.g.5\",\"link\":\"https://s/5\"},"
                  "{\"type\":\"Game\",\"pack\":\"com.g.2\",\"link\":\"https://s/2\"}]}");
    Init(1, 2);
    ASSERT_TRUE(Initialized());
    EXPECT_EQ(HostUserDefaults_Get("tasks").text,
              "[{\"bundle\":\"com.g.2\",\"link\":\"https://store.example/g2\"},"
              "{\"bundle\":\"com.g.4\",\"link\":\"https://s/4\"}]");
    EXPECT_EQ(Num("offerwall_task_cnt"), 2);
    EXPECT_EQ(Num("offerwall_check_tasks"), 1);
}

TEST_F(Wall, EveryTaskDoneIsSaidAtEachActivationAndEveryThirtySeconds)
{
    Serve(1, 2);
    handlers.insert(handlers.end(), {"com.g.1", "com.g.2"});
    Init(0, 5);
    ASSERT_TRUE(Initialized());
    EXPECT_EQ(Posts("status", "all_complete"), 1u);
    EXPECT_EQ(HostUserDefaults_Get("all_complete").number, 1);
    PumpFor(61000000);
    EXPECT_EQ(Posts("status", "all_complete"), 3u);
    // An activation through the author's delegate.
    ASSERT_TRUE(AppDelegate_SendClassMessage("lf_offerwallAppDelegate", "didBecome"));
    EXPECT_EQ(Posts("status", "all_complete"), 4u);

    // The next launch says so before asking; a document with more offers is an update.
    ExtensionBridge_Reset();
    PublisherNet_JoinAll();
    HostUserDefaults_SetNumber("time", 0);
    posts.clear();
    Serve(2, 3);
    Init(0, 5);
    EXPECT_EQ(Posts("status", "all_complete"), 1u);
    EXPECT_TRUE(Has("OFFERWALL?? map all complete before request"));
    ASSERT_TRUE(Initialized());
    EXPECT_EQ(Posts("status", "update"), 1u);
    EXPECT_EQ(Num("offerwall_task_cnt"), 3);
}

TEST_F(Wall, AnOpenedTasksGameFoundInstalledIsSaidOnce)
{
    Serve(1, 3);
    Init(0, 5);
    ASSERT_TRUE(Initialized());
    Num("offerwall_run_task");
    EXPECT_EQ(opened, (Lines{"https://store.example/g1"}));
    EXPECT_TRUE(Has("START TASK NUM : 0"));
    EXPECT_TRUE(Has("Url open success"));
    EXPECT_EQ(Posts("game_bundle", "com.g.1"), 1u);
    handlers.push_back("com.g.1");
    Num("onResume");
    Num("onResume");
    EXPECT_EQ(Posts("status", "game_install_after_url"), 1u);
    EXPECT_EQ(Posts("game_bundle", "com.g.1"), 2u);
    EXPECT_EQ(Num("offerwall_check_tasks"), 1);
    // The next task is the first not done; a link the rules refuse is not opened.
    HostUserDefaults_SetText("tasks", "[{\"bundle\":\"com.g.1\",\"link\":\"x\"},"
                                      "{\"bundle\":\"com.g.2\",\"link\":\"javascript:alert(1)\"}]");
    lines.clear();
    Num("offerwall_run_task");
    EXPECT_TRUE(Has("START TASK NUM : 1"));
    EXPECT_EQ(opened.size(), 1u);
}
