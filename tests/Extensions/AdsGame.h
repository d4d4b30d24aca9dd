// The fixture of the ads and analytics glue tests: the collector and consent
// server (collector_server.py, on 127.0.0.1), a game whose extension packages
// name the glue classes, made by the runner's start-up from options.ini and
// called from the game's bytecode, its kind-70 maps printed as "map ..." lines,
// and the mediation double.
#pragma once
#include "Extensions/AdServices.h"
#include "Extensions/Analytics.h"
#include "Extensions/IronSource.h"
#include "Files/Extension/Extension_Main.h"
#include "Host/Host_Dialogs.h"
#include "Host/Host_ExtensionBridge.h"
#include "Host/Host_Glue.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/ScriptServer.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program. It stands outside the namespace so that
// it names the C library's variable and not a new one in adsgame.
extern char** environ;

namespace adsgame
{
using namespace gamesrc;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// A test server for a whole suite (a script of tests/ printing "READY k=v ..."); ended by its pid.
struct CollectorServer : testserver::ScriptServer
{
    // Stays 0 until the script has started and reported a port.
    int port = 0;

    bool Start(const std::string& script = "Extensions/collector_server.py")
    {
        // The name passed along is the script's file name without folder and extension:
        // "Extensions/collector_server.py" gives "collector_server". On failure the port is left
        // as it was.
        if (!ScriptServer::Start(std::string(RUNNER_SOURCE_DIR) + "/tests/" + script, fs::path(script).stem().string()))
            return false;
        // The count check comes first because ready["port"] would insert an empty text for a
        // missing key, and stoi throws on that.
        port = ready.count("port") ? std::stoi(ready["port"]) : 0;
        return true;
    }
};

// The mediation double: records what the glue asks, answers as a test sets it.
class MediationDouble : public MediationService
{
  public:
    // One text per recorded call, in call order. The same texts are the keys of on, so changing
    // the wording of a Record breaks both the expected lists and the reports tied to them.
    std::vector<std::string> calls;
    // Kept apart because the recorded "start" text leaves the key out; a test that cares about it
    // reads it here.
    std::string startKey;
    bool startOk = true;
    // Per unit id: "fail" makes its loads fail; else they load.
    std::map<std::string, std::string> loadResult;
    // What a show of a unit reports, in order: "shown", "showfail", "clicked",
    // "rewarded", "closed", "impression"; by default "shown", "closed".
    std::map<std::string, std::vector<std::string>> showReports;
    // Handed to the impression delegate whenever an "impression" report fires, so a test fills it
    // in before the show.
    AdImpression impression;
    // Reports fired right after a call is recorded: call text -> (unit, report).
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> on;

    void SetMetaData(const std::string& key, const std::string& value) override
    {
        Record("meta " + key + "=" + value);
    }
    void SetConsent(bool given) override { Record(std::string("consent ") + (given ? "1" : "0")); }
    void Start(const std::string& appKey, const std::vector<std::string>& formats, const std::string& userId,
               std::function<void(bool, const std::string&)> done) override
    {
        // Formats a and b with user u are recorded as "start a b user u". The call is recorded
        // first, so reports tied to it fire before done, and done itself runs before Start
        // returns: the glue has to cope with an answer that comes within its own call.
        startKey = appKey;
        std::string f;
        for (const std::string& s : formats)
            f += " " + s;
        Record("start" + f + " user " + userId);
        done(startOk, startOk ? "" : "the double refused");
    }
    void SetImpressionDelegate(AdDelegateRef delegate) override { impressionDelegate = delegate; }
    int32_t BannerCreate(const std::string& unitId, double width, double height, const std::string& placement,
                         AdDelegateRef delegate) override
    {
        // The ad is added before the call is recorded, so a report tied to the create text can
        // already reach the new banner's delegate, even though the glue doesn't have its id yet.
        const int32_t id = Add(unitId, delegate);
        std::ostringstream s;
        // A stream prints whole sizes without decimals, as 320x50, where std::to_string would give
        // 320.000000.
        s << "banner create " << unitId << " " << width << "x" << height << " [" << placement << "]";
        Record(s.str());
        return id;
    }
    void BannerLoad(int32_t banner) override
    {
        // Recorded before the load, so reports tied to "banner load" arrive ahead of the load's
        // own result.
        Record("banner load");
        Load(banner);
    }
    void BannerSetHidden(int32_t, bool hidden) override
    {
        // The banner id is not part of the text, so with several banners the list doesn't tell
        // which one was meant.
        Record(std::string("banner ") + (hidden ? "hidden" : "shown"));
    }
    void BannerSetRefresh(int32_t, bool running) override
    {
        Record(std::string("banner refresh ") + (running ? "on" : "off"));
    }
    void BannerLayout(int32_t, double x, double y, double w, double h) override
    {
        std::ostringstream s;
        s << "banner at " << x << "," << y << " " << w << "x" << h;
        Record(s.str());
    }
    // Only recorded: the entry stays in ads, so a test can still send a late report for it.
    // Whether that arrives depends on the delegate being alive.
    void BannerDestroy(int32_t) override { Record("banner destroy"); }
    int32_t FullScreenCreate(bool rewarded, const std::string& unitId, AdDelegateRef delegate) override
    {
        // Unlike for a banner, the record comes before the ad is added, so a report tied to this
        // text can reach only an ad of the same unit that existed earlier.
        Record(std::string(rewarded ? "rewarded" : "interstitial") + " create " + unitId);
        return Add(unitId, delegate);
    }
    void FullScreenLoad(int32_t ad) override
    {
        Record("load " + Unit(ad));
        Load(ad);
    }
    // The count check keeps an unknown id from being inserted by operator[]; such an id is simply
    // not ready.
    bool FullScreenReady(int32_t ad) override { return ads.count(ad) && ads[ad].ready; }
    void FullScreenShow(int32_t ad, const std::string& placement) override
    {
        // The audio device as the ad finds it.
        Record("show " + Unit(ad) + " [" + placement + "] audio paused " +
               std::to_string(IronSource_AudioPauses()));
        // Cleared before the reports go out. If the glue loads the next ad from within AdClosed,
        // that load sets ready again, and clearing it after the loop would lose it.
        ads[ad].ready = false;
        const std::string unit = Unit(ad);
        // find leaves showReports unchanged for a unit without an entry. The list looped over
        // below is a copy, so a callback that leads the test to change showReports doesn't disturb
        // the loop.
        const auto it = showReports.find(unit);
        for (const std::string& r :
             it == showReports.end() ? std::vector<std::string>{"shown", "closed"} : it->second)
            Fire(ads[ad].delegate, unit, r);
    }
    void Fire(const AdDelegateRef& delegate, const std::string& unit, const std::string& r)
    {
        // Impressions go to the one delegate set for the whole service and not to the ad's own, so
        // the unit is ignored for them.
        if (r == "impression")
        {
            if (auto i = impressionDelegate.lock()) i->Impression(impression);
            return;
        }
        // Locking keeps the delegate alive for the whole report, even if the callback releases its
        // owner's last reference. A delegate that is already gone gets nothing.
        auto d = delegate.lock();
        if (!d) return;
        if (r == "shown") d->AdShown(unit);
        if (r == "showfail") d->AdShowFailed(unit, "the double failed to show");
        if (r == "clicked") d->AdClicked(unit);
        if (r == "rewarded") d->AdRewarded(unit);
        if (r == "closed") d->AdClosed(unit);
        if (r == "loaded") d->AdLoaded(unit);
        if (r == "changed") d->AdInfoChanged(unit);
    }
    // A report after the fact (the object may be gone).
    void ReportLoaded(const std::string& unit)
    {
        // Reaches every ad of the unit still listed, including destroyed banners, and leaves ready
        // as it was: this is only the message, not a load.
        for (auto& [id, ad] : ads)
            if (ad.unit == unit)
                if (auto d = ad.delegate.lock()) d->AdLoaded(unit);
    }
    std::vector<AdDelegateRef> Delegates()
    {
        // The references are weak, so a test can hold on to them and see whether the glue's
        // objects have gone without keeping them alive.
        std::vector<AdDelegateRef> out;
        for (auto& [id, ad] : ads)
            out.push_back(ad.delegate);
        return out;
    }

    // Records a call, then fires what `on` holds for it.
    void Record(const std::string& call)
    {
        // The call is listed before its reports fire, so calls the glue makes in response come
        // after it. Entries of on are not used up: they fire each time the text is recorded, and a
        // report that makes the glue repeat the same call would recurse without end.
        calls.push_back(call);
        if (auto it = on.find(call); it != on.end())
            for (auto& [unit, report] : it->second)
                for (auto& [id, ad] : ads)
                    if (ad.unit == unit)
                    {
                        // Each report goes to one ad only, the oldest of its unit, because ads is
                        // ordered by id. To fire "shown" for unit u at a banner load, a test puts
                        // the pair (u, shown) under "banner load".
                        Fire(ad.delegate, unit, report);
                        break;
                    }
    }

  private:
    struct Ad
    {
        std::string unit;
        AdDelegateRef delegate;
        // True from a successful load until the next show.
        bool ready = false;
    };
    // A std::map keeps its iterators and references valid when entries are added, which matters
    // because callbacks can create ads while the loops here are running.
    std::map<int32_t, Ad> ads;
    AdDelegateRef impressionDelegate;
    int32_t next = 0;
    int32_t Add(const std::string& unit, AdDelegateRef delegate)
    {
        // Incremented before use, so the first id is 1 and 0 is never handed out.
        ads[++next] = {unit, delegate, false};
        return next;
    }
    std::string Unit(int32_t ad) { return ads.count(ad) ? ads[ad].unit : "?"; }
    void Load(int32_t ad)
    {
        // Without a living delegate the load ends here, with no report and ready unchanged.
        auto d = ads[ad].delegate.lock();
        if (!d) return;
        // A unit not listed gets an empty entry here, which counts as a load that succeeds.
        if (loadResult[ads[ad].unit] == "fail")
            d->AdLoadFailed(ads[ad].unit, "the double has no fill");
        else
        {
            // Set before the report, so glue that shows the ad straight from AdLoaded finds it
            // ready.
            ads[ad].ready = true;
            d->AdLoaded(ads[ad].unit);
        }
    }
};

inline std::string Say(const std::string& label, const std::string& value)
{
    // The value code runs first and the format is pushed on top of it. " {0}" is added here, so
    // the label is only the words in front of the value.
    return value + "    push.s \"t: " + label +
           " {0}\"\n    conv.s.v\n    call.i show_debug_message 2\n    popnull.v\n";
}
inline std::string Async(const std::string& key)
{
    return Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", Str(key)});
}

// The records the collector received, flattened: "service type name k=v k=v".
inline Lines Records(const Lines& received, std::string* keys = nullptr)
{
    Lines out;
    for (const std::string& line : received)
    {
        json_object* root = json_tokener_parse(line.c_str());
        json_object *key = nullptr, *body = nullptr, *records = nullptr;
        json_object_object_get_ex(root, "key", &key);
        // One entry per received line, also for a line without records: two lines of which only
        // the first has a key k give "k;-;".
        if (keys)
            *keys +=
                std::string(key && json_object_get_string(key) ? json_object_get_string(key) : "-") + ";";
        if (json_object_object_get_ex(root, "body", &body) &&
            json_object_object_get_ex(body, "records", &records))
            for (size_t i = 0; i < json_object_array_length(records); ++i)
            {
                json_object* r = json_object_array_get_idx(records, i);
                // Fields follow the order in which the sender wrote them. A record with service a,
                // type b, name c and an object holding x = 1 becomes "a b c x=1".
                std::string flat;
                json_object_object_foreach(r, k, v)
                {
                    // Left out so that the expected texts don't depend on the clock.
                    if (!strcmp(k, "time")) continue;
                    if (json_object_get_type(v) == json_type_object)
                    {
                        // Only one level is opened up: an object nested deeper appears as its JSON
                        // text.
                        json_object_object_foreach(v, pk, pv) flat +=
                            std::string(" ") + pk + "=" + json_object_get_string(pv);
                    }
                    else
                        flat += std::string(flat.empty() ? "" : " ") + json_object_get_string(v);
                }
                out.push_back(flat);
            }
        // Frees the whole tree. Everything read from it above was borrowed, which is why out holds
        // copies.
        json_object_put(root);
    }
    return out;
}

// A reaction of the game to a kind-70 map: code run when its "action" is action.
struct Reaction
{
    std::string action;
    // Bytecode that has to leave the stack as it found it. Labels of the form R0, R1 are taken by
    // Game.
    std::string code;
    std::string type; // empty: any
};

// The server process is shared by the suite, and each test works in a folder named after itself,
// so records don't mix. The state of the glue outlives a game run, so it is reset both before and
// after every test.
class AdsGame : public testgame::HostGame
{
  protected:
    static inline CollectorServer* s_server = nullptr;
    static void SetUpTestSuite()
    {
        s_server = new CollectorServer;
        // A failed start is cleaned up but the object is kept, so that SetUp can read its pid and
        // fail each test with a clear message.
        if (!s_server->Start()) s_server->Stop();
    }
    static void TearDownTestSuite()
    {
        s_server->Stop();
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        HostGame::SetUp();
        ASSERT_GT(s_server->pid, 0) << "the collector server did not start";
        // Server and Url build on this name, so it is set before either is used.
        ns = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Put writes with an ofstream, which creates no folders.
        fs::create_directories(Server());
        // The log callback below captures nothing, so it reaches this test's lines through a
        // static pointer.
        s_lines = &lines;
        g_ReleaseConsoleOutput.silent = false;
        g_ReleaseConsoleOutput.SetLogCallback(
            [](const char* t)
            {
                // Trailing newlines are cut so that a log line can be compared as a whole.
                std::string l = t;
                while (!l.empty() && l.back() == '\n')
                    l.pop_back();
                if (s_lines) s_lines->push_back(l);
            });
        // Analytics state, user defaults and configuration may still hold what an earlier test
        // left, so they are reset or read again after the base set-up.
        Analytics_Reset();
        HostUserDefaults_Reload();
        HostAppConfig_Reload();
    }
    void TearDown() override
    {
        // The callback goes first, then the pointer it uses, so nothing logged during the rest of
        // the tear-down is added to this test's lines.
        g_ReleaseConsoleOutput.SetLogCallback(nullptr);
        s_lines = nullptr;
        HostDialogs_SetResponder(nullptr);
        AdServices_UseMediation(nullptr);
        AdServices_UseViewGeometry(nullptr);
        ExtensionBridge_Reset();
        Extension_FreeBindings();
        Analytics_Reset();
        HostUserDefaults_Reload();
        HostAppConfig_Reload();
        HostGame::TearDown();
    }
    // This test's folder on the server and its addresses.
    fs::path Server() const { return s_server->dir / ns; }
    std::string Url(const std::string& path) const
    {
        // The path is either empty or starts with a slash. Url("/consent") points to consent
        // within this test's own part of the server.
        return "http://127.0.0.1:" + std::to_string(s_server->port) + "/" + ns + path;
    }
    std::string Read(const std::string& name) const
    {
        // A file that doesn't exist yet reads as empty text, so a test can ask before the server
        // has written anything.
        std::ifstream in(Server() / name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void Put(const std::string& name, const std::string& text) const
    {
        // Replaces the whole file, which is closed by the time Put returns, so the next request
        // sees the new text.
        std::ofstream(Server() / name) << text;
    }
    int Count(const std::string& name) const
    {
        // Counts finished lines: a last line without its newline is not included, and a missing
        // file gives 0.
        const std::string t = Read(name);
        return (int)std::count(t.begin(), t.end(), '\n');
    }

    // The options.ini of the game: the classes, then the given [iOS] lines.
    void Options(const std::string& iosLines, std::string collector = "")
    {
        // An empty address stands for this test's own folder on the server.
        if (collector.empty()) collector = Url("");
        // The class count, the numbered entries and the class= names in Packages have to agree.
        // The extra lines come last and so belong to the [iOS] section too. Call this before the
        // run, as the file is read at start-up.
        std::ofstream(dir / "games" / "options.ini")
            << "[iOS]\nVXNumExtensionClasses=3\nVXExtensionClass0=LF_Firebase\nVXExtensionClass1=YM_"
               "lfMetrica\n"
               "VXExtensionClass2=lf_iron_source\nAnalyticsCollectorURL="
            << collector << "\nConsentURL=" << Url("/consent") << "\n"
            << iosLines;
    }

    static std::string Packages()
    {
        // A game can call only what is listed here, so a test of another glue function needs a
        // line with one letter per argument, n for a number and s for text.
        return R"(
.extension Firebase class=LF_Firebase
.extfile "fb.ext"
.extfunction FireBase_AnalyticsEvent args=s
.extfunction FireBase_AnalyticsEvent_ext args=ss
.extfunction FireBase_SetUserProperty args=ss
.extfunction CrashReport_log args=s
.extfunction RemoteConfig_init args=sn
.extfunction RemoteConfig_getString args=s returns=string
.extfunction RemoteConfig_getDouble args=s
.extfunction Firestore_getLastData
.extension Metrica class=YM_lfMetrica
.extfile "ym.ext"
.extfunction YandexMetrica_init
.extfunction Yandex_reportEvent_static args=s
.extfunction Yandex_reportEvent_ext args=ss
.extension Iron class=lf_iron_source
.extfile "iron.ext"
.extfunction IronSource_Init args=snsss
.extfunction IronSource_setAge args=n
.extfunction IronSource_readConsent
.extfunction IronSource_resetConsent
.extfunction IronSource_AddBanner args=s
.extfunction IronSource_RemoveBanner
.extfunction IronSource_SetBannerVisibility args=n
.extfunction IronSource_SetBannerPos args=nn
.extfunction IronSource_getBanner
.extfunction IronSource_getVisibility
.extfunction IronSource_BannerOnDisplay
.extfunction IronSource_SafeZone_top
.extfunction IronSource_GetBannerHeight
.extfunction IronSource_GetBannerWidth
.extfunction IronSource_LoadInterstitial
.extfunction IronSource_ShowInterstitial args=s
.extfunction IronSource_RewardVideo_check
.extfunction IronSource_RewardVideo_show args=s
)";
    }

    // The game: create runs in the Create event; each kind-70 map is printed as
    // "map ID TYPE ACTION STA FETCH" (undefined parts left out), then the
    // reactions whose action it is run.
    static std::string Game(const std::string& create, const std::vector<Reaction>& reactions = {})
    {
        // Pushed in reverse: the last value before the format is the id, so it becomes {0}, then
        // type, action, sta and fetch. The 6 counts the format and these five values, and has to
        // change with them.
        std::string async = Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", Str("fetch")}) +
                            Async("sta") + Async("action") + Async("type") + Async("id") +
                            Str("t: map {0} {1} {2} {3} {4}") +
                            "    call.i show_debug_message 6\n    popnull.v\n";
        for (size_t i = 0; i < reactions.size(); ++i)
        {
            // One label per reaction, numbered so that the jumps of different reactions don't
            // clash.
            const std::string skip = "R" + std::to_string(i);
            async += Async("action") + Str(reactions[i].action) + "    set.v.v eq\n    bf " + skip + "\n";
            // Both tests jump to the same label. It stands right after the reaction's code, so the
            // next reaction is still tried and several can run for one map.
            if (!reactions[i].type.empty())
                async += Async("type") + Str(reactions[i].type) + "    set.v.v eq\n    bf " + skip + "\n";
            async += reactions[i].code + skip + ":\n";
        }
        return Packages() + ".code control_create\n" + create + "    exit.i\n.end\n" +
               ".code control_async\n" + async +
               "    exit.i\n.end\n"
               ".object Control\n    .event create 0 control_create\n    .event other 70 control_async\n"
               ".endobject\n.rooms 0\n.room Start\n    .instance Control 0 0 100001\n.endroom\n";
    }

    // Runs the game; the game's "t: " lines (prefix and "undefined" parts
    // dropped) and the glue's log lines, in order.
    Lines Traced(const std::string& game, long long frames, const std::string& clock = "fake:16666")
    {
        HostOptions o;
        o.frames = frames;
        o.clock = clock;
        o.saveDir = (dir / "save").string();
        o.commandLine = "-game \"" + Write(game) + "\"";
        EXPECT_EQ(HostDriver_Run(o), 0);
        Lines out;
        // Both lists describe the last run only, so a test with two runs copies what it needs in
        // between.
        gameLines.clear();
        glueLines.clear();
        for (const std::string& l : lines)
        {
            std::string t;
            if (l.rfind("t: ", 0) == 0)
            {
                t = l.substr(3);
                // " undefined" has 10 characters. "map 1 init undefined undefined" becomes "map 1
                // init"; the word is removed wherever it stands, so a value that contains it is
                // shortened as well.
                for (size_t at; (at = t.find(" undefined")) != std::string::npos;)
                    t.erase(at, 10);
                gameLines.push_back(t);
                out.push_back(t);
                continue;
            }
            // The prefix with its two spaces is 13 characters, and the tester prefix below is 21.
            if (l.rfind("IronSource:  ", 0) == 0)
                t = l.substr(13);
            else if (testerLines && l.rfind("Tester_Information:  ", 0) == 0)
                t = "T " + l.substr(21);
            else if (Glue(l))
                t = l;
            else
                continue;
            glueLines.push_back(t);
            out.push_back(t);
        }
        // A second run in the same test starts from an empty list. The raw output is gone after
        // this, so tests work with the returned lines.
        lines.clear();
        return out;
    }
    // The glue's own system-log lines a test compares.
    virtual bool Glue(const std::string& line) const
    {
        static const char* const kPrefixes[] = {
            "Config ",         "Error", "yandex", "$$ ", "YMM ", "error: ", "Initialization failed",
            "[YandexMetrica]", "LFL_",  "YM_"};
        // rfind with position 0 matches only at the start of the line. Any other log line is
        // dropped from the trace unless a derived fixture overrides this method.
        for (const char* p : kPrefixes)
            if (line.rfind(p, 0) == 0) return true;
        return false;
    }
    // Every record the collector received, as JSON text lines.
    Lines Received() const
    {
        // Lines come in the order the server wrote them, and none if it has written no file. The
        // result is what Records takes to flatten them.
        Lines out;
        std::stringstream ss(Read("events.jsonl"));
        std::string line;
        while (std::getline(ss, line))
            out.push_back(line);
        return out;
    }

    std::string ns;
    // The last run's lines of the game alone and of the glue alone, each in its
    // order (how the two interleave depends on which queue a frame pumps first).
    Lines gameLines, glueLines;
    bool testerLines = true; // the "Tester_Information:  " lines, as "T TEXT"
    static inline Lines* s_lines = nullptr;
};
} // namespace adsgame
