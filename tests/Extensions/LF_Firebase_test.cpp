// LF_Firebase and the second analytics service as a game reaches them: events,
// user properties and crash lines through the spool to the test collector,
// remote configuration against the test server, and the fatal-message
// replacement on a game's fatal error.
#include "Extensions/LF_Firebase.h"
#include "Files/Code/Code_Error.h"
#include "Files/Runner/Runner_Main.h"
#include "AdsGame.h"
#include "harness/DeathTest.h"
#include "Host/Host_Clock.h"
#include "Host/Host_Collector.h"

#include <chrono>
#include <thread>

using namespace adsgame;

namespace
{
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Firebase : public AdsGame
{
  protected:
    void SetUp() override
    {
        AdsGame::SetUp();
        testerLines = false; // the application delegate's launch lines
    }
};
} // namespace

TEST_F(Firebase, EventsPropertiesAndCrashLinesReachTheCollector)
{
    Options("");
    // The application delegate that activates the second service is chosen before options.ini is read.
    std::ofstream(dir / "AppConfig.ini")
        << "VXAppDelegateClass=Delegate_ios\nYM_api_key=ym-secret-key-7f3a\n";
    const std::string game =
        Game(Do(Call("FireBase_AnalyticsEvent", {Str("level_start")})) +
             // a key, its value and a lone third part: one parameter; a later duplicate replaces
             Do(Call("FireBase_AnalyticsEvent_ext", {Str("buy"), Str("item,sword,lone")})) +
             Do(Call("FireBase_AnalyticsEvent_ext", {Str("dup"), Str("a,1,b,2,a,3")})) +
             Do(Call("FireBase_AnalyticsEvent_ext", {Str("short"), Str("only")})) +
             Do(Call("FireBase_SetUserProperty", {Str("tier"), Str("gold")})) +
             Do(Call("CrashReport_log", {Str("entered the shop")})) + Do(Call("YandexMetrica_init")) +
             Do(Call("Yandex_reportEvent_static", {Str("opened")})) +
             Do(Call("Yandex_reportEvent_ext",
                     {Str("won"), Str("{\\\"score\\\":12,\\\"mode\\\":\\\"hard\\\"}")})) +
             Do(Call("Yandex_reportEvent_ext", {Str("bad"), Str("[1,2]")})) +
             Say("last", Call("Firestore_getLastData")));
    Lines traced;
    for (const std::string& l : Traced(game, 3))
        if (l.rfind("T ", 0) != 0) traced.push_back(l); // the delegate's launch lines
    // The first room runs inside the launch, before the delegate activates the second service.
    EXPECT_EQ(traced, (Lines{"yandex init", "$$ opened", "$$ won -> score->12,mode->hard",
                             "YMM Yandex_reportEvent_ext: Invalid parameters", "last 0",
                             "YM_appDelegate: activated with the key ending 7f3a"}));
    std::string keys;
    EXPECT_EQ(Records(Received(), &keys),
              (Lines{"analytics event level_start", "analytics event buy item=sword",
                     "analytics event dup a=3 b=2", "analytics event short",
                     "analytics user_property tier gold", "analytics crash_log entered the shop",
                     "second event opened", "second event won score=12 mode=hard"}));
    // The key travels to the collector, never into the log or the spool.
    EXPECT_EQ(keys, "ym-secret-key-7f3a;");
    for (const std::string& l : lines)
        EXPECT_EQ(l.find("ym-secret-key"), std::string::npos) << l;
    // Sent records leave the spool.
    std::ifstream spool(dir / "save" / "analytics_spool.jsonl");
    std::string rest((std::istreambuf_iterator<char>(spool)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, "");
}

TEST_F(Firebase, RecordsStaySpooledUntilTheCollectorTakesThem)
{
    Options("");
    Put("events_status", "503");
    Traced(Game(Do(Call("FireBase_AnalyticsEvent", {Str("first")}))), 3);
    EXPECT_EQ(Records(Received()), (Lines{"analytics event first"}));
    // Taken at last; the second service's report waits for a key.
    fs::remove(Server() / "events_status");
    const Lines traced = Traced(Game(Do(Call("FireBase_AnalyticsEvent", {Str("second")})) +
                                     Do(Call("Yandex_reportEvent_static", {Str("nokey")}))),
                                3);
    EXPECT_EQ(traced, (Lines{"$$ nokey"}));
    EXPECT_EQ(Records(Received()),
              (Lines{"analytics event first", "analytics event first", "analytics event second"}));
    // With a key, a collector that refuses the reports reaches the failure callback; they stay.
    std::ofstream(dir / "AppConfig.ini") << "VXAppDelegateClass=Delegate_ios\nYM_api_key=abc\n";
    Put("events_status", "403");
    EXPECT_EQ(Traced(Game(""), 3), (Lines{"YM_appDelegate: activated with the key ending ****",
                                          "error: the collector refused the reports (status 403)"}));
    fs::remove(Server() / "events_status");
    Traced(Game(""), 3);
    const Lines records = Records(Received());
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[4], "second event nokey");
}

TEST_F(Firebase, ALongSpoolGoesInBatches)
{
    // What a long time offline left behind: 1,200 records.
    Options("");
    fs::create_directories(dir / "save");
    {
        std::ofstream spool(dir / "save" / "analytics_spool.jsonl");
        for (int i = 0; i < 1200; ++i)
            spool << "{\"service\":\"analytics\",\"type\":\"event\",\"time\":1,\"name\":\"old" << i
                  << "\",\"params\":{}}\n";
    }
    Traced(Game(Do(Call("FireBase_AnalyticsEvent", {Str("new")}))), 10);
    const Lines received = Received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(Records({received[0]}).size(), 500u);
    EXPECT_EQ(Records({received[1]}).size(), 500u);
    const Lines last = Records({received[2]});
    ASSERT_EQ(last.size(), 201u);
    EXPECT_EQ(last.back(), "analytics event new");
    EXPECT_EQ(fs::file_size(dir / "save" / "analytics_spool.jsonl"), 0u);
}

TEST_F(Firebase, RemoteConfigurationFetchesCachesAndFails)
{
    Options("");
    Put("config.json", R"({"values": {"speed": "2.5", "title": "Spring", "count": 7}})");
    const std::string reads = Say("title", Call("RemoteConfig_getString", {Str("title")})) +
                              Say("speed", Call("RemoteConfig_getDouble", {Str("speed")})) +
                              Say("count", Call("RemoteConfig_getDouble", {Str("count")})) +
                              Say("local", Call("RemoteConfig_getString", {Str("local")})) +
                              Say("none", Call("RemoteConfig_getDouble", {Str("none")}));
    auto Fetch = [&](double development)
    {
        std::string g =
            Game(Do(Call("RemoteConfig_init", {Str("local;x;title;Default;odd"), Num(development)})) +
                     Say("before", Call("RemoteConfig_getString", {Str("title")})),
                 {});
        // The async event reads the values once the map is printed.
        const std::string marker = "    exit.i\n.end\n.object";
        g.replace(g.find(marker), 0, reads);
        return Traced(g, 4);
    };
    EXPECT_EQ(Fetch(0), (Lines{"before Default", "Config fetched!", "map remote_config 1", "title Spring",
                               "speed 2.50", "count 7", "local x", "none 0"}));
    EXPECT_EQ(Count("config_requests"), 1);
    // Flag 0 within 12 hours: the cache answers, no server is asked.
    Put("config.json", R"({"values": {"title": "Summer"}})");
    EXPECT_EQ(Fetch(0)[2], "map remote_config 1");
    EXPECT_EQ(Count("config_requests"), 1);
    // Flag 1 asks the server every time.
    const Lines fresh = Fetch(1);
    EXPECT_EQ(Count("config_requests"), 2);
    EXPECT_EQ(fresh[3], "title Summer");
    // A server error and a wrong host name: "fetch" = 0, the defaults still read.
    Put("config_status", "500");
    const Lines failed = Fetch(1);
    EXPECT_EQ((Lines{failed.begin(), failed.begin() + 5}),
              // The values activated last outlive the game.
              (Lines{"before Summer", "Config not fetched", "Error the server answered status 500",
                     "map remote_config 0", "title Summer"}));
    Options("", "http://no-such-host.invalid");
    const Lines unreachable = Fetch(1);
    ASSERT_GE(unreachable.size(), 4u);
    EXPECT_EQ(unreachable[1], "Config not fetched");
    EXPECT_EQ(unreachable[3], "map remote_config 0");
}

TEST_F(Firebase, AnswersTooLargeOrTooDeepAreRefused)
{
    struct Case
    {
        std::string body, error;
    } cases[] = {
        {R"({"values": {"big": ")" + std::string((size_t)1 << 20, 'x') + "\"}}",
         "Error the answer is larger than 1 MiB"},
        {R"({"values": )" + std::string(128, '[') + std::string(128, ']') + "}",
         "Error the configuration is not a JSON object of values"},
        {"[1, 2]", "Error the configuration is not a JSON object of values"},
    };
    for (const Case& c : cases)
    {
        Options("");
        Put("config.json", c.body);
        const Lines traced = Traced(Game(Do(Call("RemoteConfig_init", {Str(""), Num(1)}))), 4);
        EXPECT_EQ(traced, (Lines{"Config not fetched", c.error, "map remote_config 0"}))
            << c.body.substr(0, 40);
    }
}

namespace
{
// TLS: the HTTP tests' servers (a test CA, a certificate for another name, a self-signed one).
class FirebaseTls : public AdsGame
{
  protected:
    static inline CollectorServer* s_tls = nullptr;
    static void SetUpTestSuite()
    {
        AdsGame::SetUpTestSuite();
        s_tls = new CollectorServer;
        if (!s_tls->Start("harness/http_server.py")) s_tls->Stop();
    }
    static void TearDownTestSuite()
    {
        s_tls->Stop();
        delete s_tls;
        s_tls = nullptr;
        AdsGame::TearDownTestSuite();
    }
};
} // namespace

TEST_F(FirebaseTls, TheCollectorsCertificateIsVerified)
{
    ASSERT_GT(s_tls->pid, 0) << "the HTTPS servers did not start";
    struct Case
    {
        const char* server;
        bool trustTestCa;
        const char* error; // the start of the failure's description
    } cases[] = {
        // trusted and named right: the request is made (that server has no configuration)
        {"https", true, "Error the server answered status 404"},
        {"https", false, "Error SSL"},
        {"wrongname", true, "Error SSL"},
        {"selfsigned", true, "Error SSL"},
    };
    for (const Case& c : cases)
    {
        Options("", "https://127.0.0.1:" + s_tls->ready.at(c.server));
        HostOptions o;
        o.frames = 4;
        o.clock = "fake:16666";
        o.saveDir = (dir / "save").string();
        o.commandLine = "-game \"" + Write(Game(Do(Call("RemoteConfig_init", {Str(""), Num(1)})))) + "\"";
        if (c.trustTestCa) o.caFile = s_tls->ready.at("ca");
        EXPECT_EQ(HostDriver_Run(o), 0);
        std::string error;
        for (const std::string& l : lines)
            if (l.rfind("Error ", 0) == 0) error = l;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.server << " " << c.trustTestCa << ": " << error;
        lines.clear();
    }
}

TEST(FirebaseMessage, CleaningAndErrorNames)
{
    const std::string u(43, '_'), hashes(92, '#'), dashes(92, '-');
    struct Case
    {
        std::string text, cleaned, name;
    } cases[] = {
        // the error box of a runtime error: no stack banner
        {"\r\n" + u + "\r\nERROR in action number 1\r\nof Create Event for object Control:\r\nboom\r\n",
         "\r\n\r\nERROR in action number 1\r\nof Create Event for object Control:\r\nboom\r\n", "LFL_COMMON"},
        // an unhandled exception: the text before the banner, its line breaks as spaces
        {"\r\n" + u + "\r\n" + hashes +
             "\r\nERROR in action number 1\r\nof Step Event0 for object Hero:\r\nVariable "
             "<unknown_object>.speed not set\r\n" +
             hashes + "\r\n" + dashes + "\r\nhero_step (line 3)\r\n",
         "\r\n\r\n#STK#\r\nERROR in action number 1\r\nof Step Event0 for object Hero:\r\nVariable "
         "<unknown_object>.speed not set\r\n#STK#\r\n\r\nhero_step (line 3)\r\n",
         "Variable <unknown_object>.speed not set"},
        // a room's creation code: no colon in the heading, the message after its first line
        {"\r\n" + u + "\r\n" + hashes + "\r\nFATAL ERROR in Room Creation Code for room A\r\n\r\n\r\nboom\r\n" +
             hashes + "\r\n" + dashes + "\r\nrcc (line 2)\r\n",
         "\r\n\r\n#STK#\r\nFATAL ERROR in Room Creation Code for room A\r\n\r\n\r\nboom\r\n#STK#\r\n\r\nrcc (line 2)\r\n",
         "boom"},
        // no colon: from the second character
        {"x" + hashes, "x#STK#", "LFL_COMMON"},
        {"ab cd" + hashes, "ab cd#STK#", "b cd"},
        // colons at the very end: positions past it clamp, an empty name is the common one
        {"a:", "a:", "LFL_COMMON"},
        {"a: b:", "a: b:", "LFL_COMMON"},
        {"", "", "LFL_COMMON"},
    };
    for (const Case& c : cases)
    {
        const std::string cleaned = LF_Firebase_CleanMessage(c.text);
        EXPECT_EQ(cleaned, c.cleaned) << c.text;
        EXPECT_EQ(LF_Firebase_ErrorName(cleaned), c.name) << c.text;
    }
}

// What the collector took from the game that ended, and what its spool kept,
// judged as the process ends (the death test's child has a collector of its own).
std::string s_eventsPath, s_spoolPath, s_domain;
void SayRecords()
{
    Lines received;
    std::stringstream lines(ReadFile(s_eventsPath));
    for (std::string l; std::getline(lines, l);)
        received.push_back(l);
    const Lines records = Records(received);
    auto count = [&](const std::string& prefix)
    {
        return (int)std::count_if(records.begin(), records.end(),
                                  [&](const std::string& r) { return r.rfind(prefix, 0) == 0; });
    };
    bool cleaned = true;
    for (const std::string& r : records)
        if (r.rfind("analytics crash_log ", 0) == 0)
            cleaned = r.find("never_set") != std::string::npos && r.find("#STK#") == std::string::npos &&
                      r.find("___") == std::string::npos && r.find("####") == std::string::npos;
    fprintf(stderr, "crash %d cleaned %d, error named %d, spool left %d\n", count("analytics crash_log "), cleaned,
            count("analytics non_fatal " + s_domain), (int)ReadFile(s_spoolPath).size());
    if (count("analytics non_fatal " + s_domain) != 1) fprintf(stderr, "%s\n", ::testing::PrintToString(records).c_str());
}

// A fatal error: the player sees the fixed text; the crash line and the error
// named by the report reach the collector before the process ends and leave the
// spool, so the next launch sends them no more. The report of a room's creation
// code names its message as the report of an object's event does.
TEST_F(Firebase, AFatalErrorShowsTheFixedTextAndIsRecordedOnce)
{
    Options("");
    const struct
    {
        const char* name;
        std::string game;
        const char* domain;
    } cases[] = {
        {"an object's event",
         Game(Do(Call("FireBase_AnalyticsEvent", {Str("before")})) + "    push.v global.never_set\n    popnull.v\n"),
         "Variable global.never_set(-5, 100000) not set before reading it.  at control_create"},
        {"a room's creation code",
         Packages() + ".code rcc\n    push.v global.never_set\n    popnull.v\n    exit.i\n.end\n"
                      ".rooms 0\n.room Start code=rcc\n.endroom\n",
         "Variable global.never_set(-5, 100000) not set before reading it.  at rcc"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string archive = Write(c.game);
        s_eventsPath = (Server() / "events.jsonl").string();
        s_spoolPath = (dir / "save" / "analytics_spool.jsonl").string();
        s_domain = c.domain;
        testgame::ExitWithoutLeakCheck noLeakCheck;
        EXPECT_EXIT(
            {
                HostDialogs_SetResponder(
                    [](const HostDialogShown& shown, HostDialogAnswer*)
                    {
                        // The inner call reaches the runner's own dialog through the exit itself.
                        fprintf(stderr, "dialog [%s] own exit %d\n", shown.text.c_str(),
                                g_ErrorExits.showMessageDialog == Runner_ShowMessageDialog);
                        return true;
                    });
                atexit(SayRecords);
                HostOptions o;
                o.frames = 3;
                o.clock = "fake:16666";
                o.saveDir = (dir / "save").string();
                o.commandLine = "-game \"" + archive + "\"";
                HostDriver_Run(o);
            },
            testing::ExitedWithCode(1),
            "dialog \\[\nInternal application error! :\\(\n\\] own exit 1\n(.|\n)*crash 1 cleaned 1, error named 1, "
            "spool left 0\n");
    }
}

// The spool an earlier run left goes at the next launch, and only once: what the
// collector took leaves it.
TEST_F(Firebase, WhatAnEarlierRunSpooledGoesAtTheNextLaunchOnce)
{
    Options("");
    fs::create_directories(dir / "save");
    std::ofstream(dir / "save" / "analytics_spool.jsonl")
        << "{\"service\":\"analytics\",\"type\":\"crash_log\",\"time\":1,\"text\":\"left behind\"}\n";
    Traced(Game(""), 3);
    Traced(Game(""), 3);
    EXPECT_EQ(Records(Received()), (Lines{"analytics crash_log left behind"}));
    EXPECT_EQ(ReadFile(dir / "save" / "analytics_spool.jsonl"), "");
}

// Records a collector out of reach leaves behind are bounded: the oldest go.
TEST_F(Firebase, TheSpoolKeepsItsNewestRecordsWithinItsBound)
{
    Options("");
    Put("events_status", "503");
    fs::create_directories(dir / "save");
    const std::string padding(400, 'x');
    {
        std::ofstream spool(dir / "save" / "analytics_spool.jsonl");
        for (uint64_t i = 0, bytes = 0; bytes <= ANALYTICS_MAX_SPOOL_BYTES; ++i)
        {
            const std::string record = "{\"service\":\"analytics\",\"type\":\"event\",\"time\":1,\"name\":\"old" +
                                       std::to_string(i) + padding + "\",\"params\":{}}\n";
            spool << record;
            bytes += record.size();
        }
    }
    Traced(Game(Do(Call("FireBase_AnalyticsEvent", {Str("newest")}))), 3);
    EXPECT_LE(fs::file_size(dir / "save" / "analytics_spool.jsonl"), ANALYTICS_MAX_SPOOL_BYTES);
    const std::string spool = ReadFile(dir / "save" / "analytics_spool.jsonl");
    EXPECT_EQ(spool.find("\"old0x"), std::string::npos) << "the oldest went";
    EXPECT_NE(spool.find("\"newest\""), std::string::npos) << "the newest stayed";
}

TEST(FirebaseHook, StandsAtTheDialogExitWhileTheObjectLives)
{
    void (*const before)(const char*) = g_ErrorExits.showMessageDialog;
    // The runner's own dialog as a test stands in for it: it records, and on
    // "nested" shows another message, on "throw" throws.
    static std::vector<std::string> shown;
    static bool nest = false, fail = false;
    g_ErrorExits.showMessageDialog = [](const char* text)
    {
        shown.push_back(text);
        if (nest && shown.size() == 1) g_ErrorExits.showMessageDialog("nested");
        if (fail) throw std::runtime_error("the dialog failed");
    };
    void (*const own)(const char*) = g_ErrorExits.showMessageDialog;
    LF_Firebase_Register();
    const ExtOptionReader one = [](const char* key, std::string* value)
    {
        *value = !strcmp(key, "VXNumExtensionClasses") ? "1" : "LF_Firebase";
        return true;
    };
    SetupExtensions(one, "");
    EXPECT_NE(g_ErrorExits.showMessageDialog, own);
    const std::string fixed = "\nInternal application error! :(\n";
    // A message raised while the runner's dialog is up reaches that dialog directly.
    nest = true;
    g_ErrorExits.showMessageDialog("ERROR in x:\nboom\n");
    nest = false;
    EXPECT_EQ(shown, (std::vector<std::string>{fixed, "nested"}));
    // A dialog that throws leaves the hook in place.
    fail = true;
    EXPECT_THROW(g_ErrorExits.showMessageDialog("boom"), std::runtime_error);
    fail = false;
    EXPECT_NE(g_ErrorExits.showMessageDialog, own);
    // The start-up's own fatal messages pass the hook too.
    shown.clear();
    Runner_ShowFatalMessage("Failed to compile the scripts.");
    EXPECT_EQ(shown, (std::vector<std::string>{fixed}));
    // A second start makes a new object before the old one goes: one hook, still in front of the own dialog.
    SetupExtensions(one, "");
    shown.clear();
    g_ErrorExits.showMessageDialog("again");
    EXPECT_EQ(shown, (std::vector<std::string>{fixed}));
    ExtensionBridge_Reset();
    EXPECT_EQ(g_ErrorExits.showMessageDialog, own);
    g_ErrorExits.showMessageDialog = before;
    std::error_code ignored;
    fs::remove(Analytics_SpoolPath(), ignored);
}

TEST_F(Firebase, UnderTheRealClockAnswersComeFromTheWorkerInOrder)
{
    // The real clock's path: the transfers run on the worker, the answers arrive
    // at the main thread's pump, in the order asked.
    HostClock_UseReal();
    Put("config.json", R"({"values": {}})");
    std::vector<std::string> answers;
    const std::thread::id main = std::this_thread::get_id();
    bool onMain = true;
    for (const char* path : {"/v1/config", "/nothing", "/consent"})
        HostCollector_Request("GET", Url(path), "", "",
                              [&, path](const HostCollectorResult& r)
                              {
                                  onMain = onMain && std::this_thread::get_id() == main;
                                  answers.push_back(std::string(path) + " " + std::to_string(r.status));
                              });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answers.size() < 3 && std::chrono::steady_clock::now() < deadline)
    {
        HostQueue_Pump();
        std::this_thread::yield();
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"/v1/config 200", "/nothing 404", "/consent 500"}));
    EXPECT_TRUE(onMain);
}
