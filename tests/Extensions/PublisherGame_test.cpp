// The three content extensions reached from a game: its extension packages name
// lf_IPromo, lf_offerwall and lf_rmc, the runner's start-up makes them, and the
// game's scripts start each and hear of it through async maps, ending the game
// when all three have answered.
#include "PublisherFixture.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"

using namespace gamesrc;
using publisher::ContentServer;
using publisher::ReadFile;
namespace fs = std::filesystem;

namespace
{
// The lowercase-or-uppercase form of the hex does not matter here as long as one helper makes it:
// the same digest names the content on the server and stands in the config's "h" field.
std::string Sha(const std::string& bytes)
{
    std::string hex;
    HostDigest_Sha256(bytes.data(), bytes.size(), &hex);
    return hex;
}
// Wraps assembler text that leaves one value on the stack. The format string is pushed after the
// value, so it is on top as the first of the two arguments, and the value fills {0}. The result is
// popped to keep the stack level. Tests pick these lines out of the log by their "t: " prefix, so
// the prefix must stay in step with the filters below.
std::string Say(const std::string& value)
{
    return value + "    push.s \"t: {0}\"\n    conv.s.v\n    call.i show_debug_message 2\n    popnull.v\n";
}

// Runs whole games through HostDriver_Run instead of calling the bridge directly as the Publisher
// fixture does. One content server serves the suite, so paths put on it by one test are still
// there for the next.
class ContentGame : public testgame::HostGame
{
  protected:
    static void SetUpTestSuite()
    {
        s_server = new ContentServer;
        // A failed start is not reported here, because a test that needs the server checks its pid
        // first.
        if (!s_server->Start()) s_server->Stop();
    }
    static void TearDownTestSuite()
    {
        s_server->Stop();
        delete s_server;
        s_server = nullptr;
    }
    // The log callback goes first, since a test may have aimed it at a vector of its own body. The
    // extension objects are then dropped before the fetch threads are joined, and the base fixture
    // is torn down last.
    void TearDown() override
    {
        g_ReleaseConsoleOutput.SetLogCallback(nullptr);
        ExtensionBridge_Reset();
        PublisherNet_JoinAll();
        Extension_FreeBindings();
        HostUserDefaults_Reload();
        HostAppConfig_Reload();
        HostGame::TearDown();
    }
    static inline ContentServer* s_server = nullptr;
};
} // namespace

// The server's answers and the local config are all in place before the run, because the create
// event starts the three extensions at once. What the scripts saw is then checked from the trace,
// and what was downloaded from the save directory.
TEST_F(ContentGame, AGameStartsAllThreeAndHearsFromEach)
{
    ASSERT_GT(s_server->pid, 0) << "the content server did not start";
    const std::string host = s_server->Host();
    s_server->Put("/img/p.png", "png bytes");
    // The image address inside the document is built from the running server's host, so the second
    // request comes back to the same server.
    s_server->Put("/ipromo/get_promo.php", "{\"ads\":[{\"img\":\"https://" + host +
                                               "/img/p.png\",\"link\":\"https://apps.example/id111\"}],"
                                               "\"token\":\"k\"}");
    s_server->Put(
        "/offerwoll/get_offer.php",
        "{\"ver\":1,\"offer\":[{\"type\":\"Game\",\"pack\":\"com.g.1\",\"link\":\"https://s/1\"}]}");
    const std::string content = "remote content";
    // This path has three sources that must agree: "/s1" from the script's
    // remote_assets_set_servers call, "proj" from the config's project, and the digest from its
    // file entry.
    s_server->Put("/s1/proj/content/" + Sha(content), content);
    // The entry's key, pack/a.txt, matches the script's request for "pack" and is also where the
    // file ends up under the save directory. The size is that of "remote content", 14 bytes, which
    // is the "size":14 with "count":1 expected in the trace below.
    std::ofstream(dir / "games" / "rasc_config.json")
        << "{\"id\":\"v1\",\"project\":\"proj\",\"time\":0,\"files\":{\"pack/a.txt\":{\"h\":\""
        << Sha(content) << "\",\"s\":" << content.size() << "}}}";
    // The store id 111 is the one in the promotion's link, so the link leads to com.tovira.x, the
    // bundle listed in the user defaults below.
    std::ofstream(dir / "AppConfig.ini")
        << "CFBundleIdentifier=com.example.game\nIPromoHost=" << host << "\nOfferwallHost=" << host
        << "\nIPromoStoreIds=111:com.tovira.x\n";
    // The class keys count from 0, so three classes take the keys 0 to 2.
    std::ofstream(dir / "games" / "options.ini")
        << "[iOS]\nVXNumExtensionClasses=3\nVXExtensionClass0=lf_IPromo\nVXExtensionClass1=lf_offerwall\n"
           "VXExtensionClass2=lf_rmc\n";

    // The publisher's app of the promotion is known and not installed.
    fs::create_directories(dir / "save");
    std::ofstream(dir / "save" / "userdefaults.json") << "{\"delegate_bundles\": [\"com.tovira.x\"]}";
    // Pushes the event's map; the snippet serves as an argument wherever the async event reads
    // from it.
    const std::string async = "    pushbuiltin.v async_load\n";
    // The create event zeroes global.done before starting anything, as the async event adds to it.
    // Each async event traces its whole map, then runs three independent checks, each falling
    // through to the next label when it does not match. A match adds one, and the check for 3 at
    // the end calls game_end. An extension that never answers leaves the count short, and the run
    // lasts until its frames are used up.
    const std::string game =
        ".extension Promo class=lf_IPromo\n.extfile \"promo.ext\"\n"
        ".extfunction ipromo_initialize args=n\n.extfunction ipromo_get returns=string\n"
        ".extension Wall class=lf_offerwall\n.extfile \"wall.ext\"\n"
        ".extfunction offerwall_init args=nn\n.extfunction offerwall_task_cnt\n"
        ".extension Rmc class=lf_rmc\n.extfile \"rmc.ext\"\n"
        ".extfunction remote_assets_set_servers args=s\n.extfunction remote_assets_download args=s "
        "returns=string\n"
        ".code control_create\n" +
        Set("done", Num(0)) + Do(Call("ipromo_initialize", {Num(0)})) +
        Do(Call("offerwall_init", {Num(0), Num(5)})) +
        Do(Call("remote_assets_set_servers", {Str(host + "/s1")})) +
        Say(Call("remote_assets_download", {Str("pack")})) +
        "    exit.i\n.end\n"
        ".code control_async\n" +
        Say(Call("json_encode", {async})) +
        // Each extension's last word: the promotion ready, the wall usable, the content complete.
        Call("ds_map_find_value", {async, Str("id")}) + Str("IPromo") + "    set.v.v eq\n    bf notpromo\n" +
        Say(Call("ipromo_get")) +
        "    push.v global.done\n    push.i 1\n    add.i.v\n    pop.v.v global.done\nnotpromo:\n" +
        Call("ds_map_find_value", {async, Str("status")}) + Str("initialized") +
        "    set.v.v eq\n    bf notwall\n" + Say(Call("offerwall_task_cnt")) +
        "    push.v global.done\n    push.i 1\n    add.i.v\n    pop.v.v global.done\nnotwall:\n" +
        Call("ds_map_find_value", {async, Str("status")}) + Str("complete") +
        "    set.v.v eq\n    bf notrmc\n" +
        "    push.v global.done\n    push.i 1\n    add.i.v\n    pop.v.v global.done\nnotrmc:\n" +
        "    push.v global.done\n    push.i 3\n    set.i.v eq\n    bf going\n    call.i game_end 0\n    "
        "popnull.v\n"
        "going:\n    exit.i\n.end\n"
        ".object Control\n    .event create 0 control_create\n    .event other 70 control_async\n.endobject\n"
        ".rooms 0\n.room Start\n    .instance Control 0 0 100001\n.endroom\n";
    HostOptions o;
    // Far more frames than it takes: the game ends itself once all three have answered.
    o.frames = 200000;
    o.clock = "fake:16666";
    o.saveDir = (dir / "save").string();
    // The addresses are https, so the host is given the content server's own authority file.
    o.caFile = s_server->ca;
    o.commandLine = "-game \"" + Write(game) + "\"";
    // An expectation, not an assertion: the trace is still examined after a bad exit code, which
    // shows how far the game came.
    EXPECT_EQ(HostDriver_Run(o), 0);
    std::vector<std::string> traced;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    for (const std::string& l : lines)
        if (l.rfind("t: ", 0) == 0) traced.push_back(l);
    auto has = [&](const std::string& l)
    { return std::find(traced.begin(), traced.end(), l) != traced.end(); };
    EXPECT_TRUE(has("t: {\"r\":\"start\",\"size\":14,\"count\":1}"));
    EXPECT_TRUE(has("t: {\"id\":\"IPromo\"}")) << ::testing::PrintToString(traced);
    // The image may be given by its bare name or by its full path, and either form is accepted.
    EXPECT_TRUE(has("t: {\"img\":Promo0.png,\"link\":https://apps.example/id111}") ||
                has("t: {\"img\":" + (dir / "save" / "Caches" / "Promo0.png").string() +
                    ",\"link\":https://apps.example/id111}"));
    EXPECT_TRUE(has("t: 1")); // one offer-wall task
    EXPECT_TRUE(has("t: {\"id\":\"remote_assets\",\"status\":\"complete\"}"));
    // The file on disk must equal the served bytes, so a "complete" status alone does not pass the
    // test.
    EXPECT_EQ(ReadFile(dir / "save" / "pack" / "a.txt"), content);
    EXPECT_EQ(ReadFile(dir / "save" / "Caches" / "Promo0.png"), "png bytes");
}

// Nothing is fetched for this list: it comes from the stored user defaults, and the script only
// calls init and one check. The focus change supplies the activation.
TEST_F(ContentGame, EachActivationReachesTheOfferWallThroughTheAuthorsDelegate)
{
    // A list stored by an earlier launch, every task done, its next request hours away.
    fs::create_directories(dir / "save");
    // The task list and the completed tasks are JSON kept as strings inside JSON, so their quotes
    // are escaped once for C++ and once for the outer document. The bundle com.x.1 is in both,
    // which makes the whole list complete.
    std::ofstream(dir / "save" / "userdefaults.json")
        << "{\"tasks\": \"[{\\\"bundle\\\":\\\"com.x.1\\\",\\\"link\\\":\\\"https://s/1\\\"}]\", "
           "\"complete_task\": \"{\\\"com.x.1\\\":1}\", \"all_complete\": 1, \"ver\": 1, \"time\": 1e12}";
    std::ofstream(dir / "AppConfig.ini") << "VXAppDelegateClass=Delegate_ios\nOfferwallHost=127.0.0.1:9\n";
    std::ofstream(dir / "games" / "options.ini")
        << "[iOS]\nVXNumExtensionClasses=1\nVXExtensionClass0=lf_offerwall\n";
    // The loss has to come before the gain, as it is the return of focus that gives the
    // activation.
    std::ofstream(dir / "input.txt") << "2 focus lost\n3 focus gained\n";
    // The extensions' lines go to the system log.
    std::vector<std::string> log;
    // The callback is a lambda without captures, so it can reach the vector only through a static
    // pointer. That pointer refers to a local, so the callback has to be removed before this test
    // returns.
    static std::vector<std::string>* s_log;
    s_log = &log;
    g_ReleaseConsoleOutput.silent = false;
    g_ReleaseConsoleOutput.SetLogCallback([](const char* t) { s_log->push_back(t); });
    const std::string game =
        ".extension Wall class=lf_offerwall\n.extfile \"wall.ext\"\n"
        ".extfunction offerwall_init args=nn\n.extfunction offerwall_check_tasks\n"
        ".code control_create\n" +
        Do(Call("offerwall_init", {Num(0), Num(5)})) + Say(Call("offerwall_check_tasks")) +
        "    exit.i\n.end\n"
        ".code control_async\n" +
        Say(Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", Str("status")})) +
        "    exit.i\n.end\n"
        ".object Control\n    .event create 0 control_create\n    .event other 70 control_async\n.endobject\n"
        ".rooms 0\n.room Start\n    .instance Control 0 0 100001\n.endroom\n";
    HostOptions o;
    o.frames = 8;
    o.clock = "fake:16666";
    o.saveDir = (dir / "save").string();
    o.input = (dir / "input.txt").string();
    o.commandLine = "-game \"" + Write(game) + "\"";
    EXPECT_EQ(HostDriver_Run(o), 0);
    std::vector<std::string> traced;
    for (const std::string& l : lines)
        if (l.rfind("t: ", 0) == 0) traced.push_back(l);
    // At init: the stored word, then the list usable and checked at once; the
    // activation: the runner's onResume to the object, then the delegate's.
    EXPECT_EQ(traced, (std::vector<std::string>{"t: 1", "t: all_complete", "t: initialized",
                                                "t: all_complete", "t: all_complete", "t: all_complete"}));
    // Collecting stops before the log is searched.
    g_ReleaseConsoleOutput.SetLogCallback(nullptr);
    // The lines are kept as they came, possibly with a newline, so they are searched for the text
    // rather than compared whole.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l)
                            { return l.find("lf_offerwallAppDelegate is not linked") != std::string::npos; }),
              0);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) {
                                return l.find("OFFERWAL?? check install game offerwall") != std::string::npos;
                            }),
              3);
}
