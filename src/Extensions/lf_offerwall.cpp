// The offer-wall extension (see the header).
#include "Extensions/lf_offerwall.h"

#include "Extensions/Delegate_ios.h"
#include "Extensions/Publisher_Net.h"
#include "Host/Host_ExtensionBridge.h"
#include "Host/Host_Glue.h"
#include "Host/Host_Locale.h"
#include "Platform/Console.h"

#include <json-c/json.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>

namespace
{
// Keeps a stored list of games to install and tracks which ones have been installed. Init decides
// from the stored "time" whether to fetch a new list or use the stored one. OnDocument merges a
// newer list into the stored "tasks" and "complete_task", and OnResume marks installed games,
// whether called by a script, the application delegate or the repeating timer. The counters and
// RunTask read the stored values and not game_task, so a change takes effect only once it is
// written there. Init must run first, because the counters and RunTask do nothing until
// initialized is set.
constexpr int64_t kRetryMicros = 10 * 1000000LL;
constexpr int64_t kTimerMicros = 30 * 1000000LL;

void Log(const std::string& text)
{
    g_ReleaseConsoleOutput.Output("%s\n", text.c_str());
}

struct Task
{
    std::string bundle, link;
};
using Record = std::map<std::string, double>;

// Shared by the script object, the fetch callbacks and the timer. The two atomic flags are read
// and written from both script calls and queued work.
struct WallState
{
    int32_t rq_que = -1;
    // The working list that OnDocument builds before it writes "tasks".
    std::vector<Task> game_task;
    std::atomic<bool> initialized{false};
    bool bol = false;
    // Set when RunTask opens a link and cleared by the first new install that OnResume finds,
    // which ties that install to the link.
    std::atomic<bool> open_url{false};
    int32_t max_task = 0;
    double test = 0;
    // Taken once in Init. The next fetch time is counted from this value, even if the document
    // arrives after several retries.
    double now = 0;
    std::string url;
};

struct WallObject : ExtObject
{
    std::shared_ptr<WallState> s = std::make_shared<WallState>();
};

// The object on which offerwall_init ran; it goes with its object.
std::weak_ptr<WallState> s_shared;

// Adding an object to its parent hands over ownership, so the single put on the array frees
// everything. The text belongs to the array as well and is copied into out before that put.
std::string TasksJson(const std::vector<Task>& tasks)
{
    json_object* a = json_object_new_array();
    for (const Task& t : tasks)
    {
        json_object* o = json_object_new_object();
        json_object_object_add(o, "bundle", json_object_new_string(t.bundle.c_str()));
        json_object_object_add(o, "link", json_object_new_string(t.link.c_str()));
        json_object_array_add(a, o);
    }
    std::string out =
        json_object_to_json_string_ext(a, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    json_object_put(a);
    return out;
}

// Writes one number per bundle, 1 for installed and 0 for still open. The text is copied before
// its owner is released.
std::string RecordJson(const Record& r)
{
    json_object* o = json_object_new_object();
    for (const auto& [bundle, v] : r)
        json_object_object_add(o, bundle.c_str(), json_object_new_double(v));
    std::string out =
        json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    json_object_put(o);
    return out;
}

// Entries without a text bundle and a text link are skipped. A missing or unreadable value gives
// an empty list, and present tells that apart from a stored empty array.
std::vector<Task> StoredTasks(bool* present = nullptr)
{
    std::vector<Task> tasks;
    const UserDefaultValue v = HostUserDefaults_Get("tasks");
    json_object* a = v.kind == UserDefaultValue::Text ? PublisherNet_Parse(v.text) : nullptr;
    if (present) *present = a && json_object_is_type(a, json_type_array);
    if (a && json_object_is_type(a, json_type_array))
        for (size_t i = 0; i < json_object_array_length(a); ++i)
        {
            json_object *o = json_object_array_get_idx(a, i), *b = nullptr, *l = nullptr;
            if (json_object_object_get_ex(o, "bundle", &b) && json_object_is_type(b, json_type_string) &&
                json_object_object_get_ex(o, "link", &l) && json_object_is_type(l, json_type_string))
                tasks.push_back({json_object_get_string(b), json_object_get_string(l)});
        }
    json_object_put(a);
    return tasks;
}

// False when no record is stored.
bool StoredRecord(Record* r)
{
    // Cleared first, so the caller has an empty record when the result is false.
    r->clear();
    const UserDefaultValue v = HostUserDefaults_Get("complete_task");
    json_object* o = v.kind == UserDefaultValue::Text ? PublisherNet_Parse(v.text) : nullptr;
    const bool present = o && json_object_is_type(o, json_type_object);
    if (present)
    {
        json_object_object_foreach(o, key, value)
        {
            if (json_object_is_type(value, json_type_int) || json_object_is_type(value, json_type_double))
                (*r)[key] = json_object_get_double(value);
        }
    }
    json_object_put(o);
    return present;
}

// A missing key reads as 0. Callers rely on it: "ver" 0 means that no list has been stored, and
// "time" 0 lets the first fetch go ahead.
double Stored(const char* key)
{
    const UserDefaultValue v = HostUserDefaults_Get(key);
    return v.kind == UserDefaultValue::Number ? v.number : 0;
}

void Post(const char* status, const std::string& bundle = "")
{
    PublisherEntries e = {{"id", "offerwall"}, {"status", status}};
    if (!bundle.empty()) e.push_back({"game_bundle", bundle});
    PublisherNet_Post(e);
}

// Seventeen significant digits are enough to give back exactly the same double.
std::string Number(double d)
{
    char t[64];
    snprintf(t, sizeof t, "%.17g", d);
    return t;
}

// Percent-encodes for a query, byte by byte: a space, 0x20, becomes %20. The unsigned type
// matters, since a negative char would make the shift index fall outside the digit table.
std::string Encode(const std::string& s)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s)
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            out += (char)c;
        else
        {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    return out;
}

double TaskCount(const WallState& s)
{
    if (!s.initialized) return 0;
    return (double)StoredTasks().size();
}

// Only bundles in the current task list are counted, so a leftover record entry for another game
// does not raise the number.
double CheckTasks(const WallState& s)
{
    Record r;
    if (!s.initialized || !StoredRecord(&r)) return 0;
    double n = 0;
    for (const Task& t : StoredTasks())
        if (auto it = r.find(t.bundle); it != r.end() && it->second == 1) ++n;
    return n;
}

// Marks each installed task with 1 and saves the record. Nothing here sets a mark back, so a game
// removed later still counts as done.
void OnResume(WallState& s)
{
    Log(" OFFERWAL?? check install game offerwall");
    Record r;
    StoredRecord(&r);
    for (const Task& t : StoredTasks())
    {
        if (!PublisherNet_Installed(t.bundle, "", true)) continue;
        // Only a task that was still open can claim the opened link. Clearing the flag limits it
        // to one report: if two games are found new in the same pass, the first in the list gets
        // it.
        if (s.open_url && r[t.bundle] == 0)
        {
            s.open_url = false;
            Post("game_install_after_url", t.bundle);
        }
        r[t.bundle] = 1;
        Log("OFFERWAL?? game offerwall instaled : " + t.bundle);
    }
    // Must come before the completion test below, because CheckTasks reads the record back from
    // storage.
    HostUserDefaults_SetText("complete_task", RecordJson(r).c_str());
    const double count = TaskCount(s);
    // The test for a count other than 0 keeps an empty list from being reported as complete.
    if (count != 0 && count == CheckTasks(s) && s.initialized)
    {
        HostUserDefaults_SetNumber("all_complete", 1);
        Post("all_complete");
    }
    HostUserDefaults_Synchronize();
}

// Locking holds the state for the length of the call. With no initialized object left, nothing
// happens.
void ResumeShared()
{
    if (auto s = s_shared.lock()) OnResume(*s);
}

void Fetch(std::shared_ptr<WallState> s);

// Handles three outcomes: an unusable answer is retried, an equal version only renews the time,
// and a different version is merged with the finished tasks but stored only if it is higher.
void OnDocument(const std::shared_ptr<WallState>& s, const std::string& text)
{
    json_object* doc = PublisherNet_Parse(text);
    json_object *ver = nullptr, *offer = nullptr;
    const bool valid =
        doc && json_object_is_type(doc, json_type_object) && json_object_object_get_ex(doc, "ver", &ver) &&
        (json_object_is_type(ver, json_type_int) || json_object_is_type(ver, json_type_double)) &&
        json_object_object_get_ex(doc, "offer", &offer) && json_object_is_type(offer, json_type_array);
    if (!valid)
    {
        if (doc && json_object_is_type(doc, json_type_object))
            Log("OFFERWALL?? Parse error. Invalid offer json");
        json_object_put(doc);
        // Without a stored version there is nothing to fall back on. Otherwise the old list is put
        // to use at once, and the retry below still runs.
        if (Stored("ver") == 0)
            Post("not_initialized");
        else
        {
            ResumeShared();
            Post("initialized");
            s->initialized = true;
            Log("OFFERWALL?? use old map without network");
        }
        HostQueue_AsyncAfter(s->rq_que, kRetryMicros,
                             [s]
                             {
                                 Log("OFFERWALL?? Error parse json retry");
                                 Fetch(s);
                             });
        return;
    }
    Log("OFFERWALL?? Successful parse json offerwall");
    const double docVer = json_object_get_double(ver), storedVer = Stored("ver");
    if (docVer == storedVer)
    {
        // Moves the next allowed fetch to 28800 past now, or only 60 when test is not zero. The
        // task list and the record stay as they are.
        HostUserDefaults_SetNumber("time", s->now + (s->test != 0 ? 60 : 28800));
        ResumeShared();
        s->initialized = true;
        Post("initialized");
        Log("OFFERWALL?? map is actual ver");
        json_object_put(doc);
        HostUserDefaults_Synchronize();
        return;
    }
    Record fresh, stored;
    // Read before any write below, since both the carry-over and the size comparison need the old
    // list.
    const std::vector<Task> storedTasks = StoredTasks();
    // Finished tasks are carried over first, even if the new offer no longer lists them, so they
    // keep their mark and take up places in the new list.
    if (StoredRecord(&stored))
    {
        for (const Task& t : storedTasks)
            if (auto it = stored.find(t.bundle); it != stored.end() && it->second == 1)
            {
                fresh[t.bundle] = 1;
                s->game_task.push_back(t);
            }
        Log("OFFERWAL??  GAME TASK NOT UPDATE BECAUSE COMPLETE : " + TasksJson(s->game_task));
    }
    std::vector<Task> games;
    for (size_t i = 0; i < json_object_array_length(offer); ++i)
    {
        json_object *o = json_object_array_get_idx(offer, i), *type = nullptr, *pack = nullptr,
                    *link = nullptr;
        if (!json_object_object_get_ex(o, "type", &type) || !json_object_is_type(type, json_type_string) ||
            std::string(json_object_get_string(type)) != "Game")
            continue;
        // An offer without its texts cannot become a task.
        if (!json_object_object_get_ex(o, "pack", &pack) || !json_object_is_type(pack, json_type_string) ||
            !json_object_object_get_ex(o, "link", &link) || !json_object_is_type(link, json_type_string))
            continue;
        games.push_back({json_object_get_string(pack), json_object_get_string(link)});
    }
    // The comparison uses the full length of the offer, including entries that are not games.
    // Clearing the flag reopens a wall that had been completed.
    if (Stored("all_complete") == 1 && storedTasks.size() < json_object_array_length(offer))
    {
        HostUserDefaults_SetNumber("all_complete", 0);
        Post("update");
        Log("OFFERWAL?? offerwall update add new tasks ");
    }
    // Fills the places left after the carried tasks. With A finished, max_task 3 and games B, C
    // and D, the list becomes A, B, C and D is left out. The number of offered games is a second
    // limit, and a bundle already in the list is not added twice.
    for (const Task& t : games)
    {
        bool known = false;
        for (const Task& g : s->game_task)
            known = known || g.bundle == t.bundle;
        if (!known && (int64_t)s->game_task.size() < s->max_task && s->game_task.size() < games.size())
            s->game_task.push_back(t);
    }
    if (docVer > storedVer)
    {
        HostUserDefaults_SetText("tasks", TasksJson(s->game_task).c_str());
        HostUserDefaults_SetNumber("ver", docVer);
        // emplace leaves existing entries alone, so a carried task keeps its 1 and only new
        // bundles start at 0.
        for (const Task& t : s->game_task)
            fresh.emplace(t.bundle, 0);
        HostUserDefaults_SetNumber("time", s->now + (s->test != 0 ? 180 : 28800));
        HostUserDefaults_SetText("complete_task", RecordJson(fresh).c_str());
        Log("OFFERWAL??  ACTUAL TASK MAP : " + TasksJson(s->game_task));
        Log("OFFERWAL??  ACTUAL TASK COMPLETE MAP : " + RecordJson(fresh));
        Log("OFFERWAL?? new map initialize");
    }
    else
        Log("OFFERWAL?? map ver lower");
    json_object_put(doc);
    // Set before ResumeShared, because the counts used there are 0 until this is true.
    s->initialized = true;
    ResumeShared();
    Post("initialized");
    HostUserDefaults_Synchronize();
}

void Fetch(std::shared_ptr<WallState> s)
{
    HostFetchRequest r;
    r.url = s->url;
    PublisherNet_Fetch(s->rq_que, r,
                       [s](HostFetchResult& result) { OnDocument(s, result.ok ? result.body : ""); });
}

// Each run arms the next one, so passes follow about 30 seconds apart. The timer holds only a weak
// pointer and so does not keep the state alive; the chain ends at the first run after the state is
// gone.
void ArmTimer(std::weak_ptr<WallState> w)
{
    HostQueue_AsyncAfter(HostQueue_Named("com.qor.offerwall.timer"), kTimerMicros,
                         [w]
                         {
                             auto s = w.lock();
                             if (!s) return; // its object has gone
                             OnResume(*s);
                             ArmTimer(w);
                         });
}

// Runs once per object, guarded by bol, and makes that object the shared one for onResume_ext.
void Init(const std::shared_ptr<WallState>& s, double test, double max)
{
    if (s->bol)
    {
        Log("OFFERWALL?? Конч уже инициализровано");
        return;
    }
    // A value that is not positive, not a number or too large becomes 0, which lets no new task
    // in. The upper bound also keeps the cast within 32 bits.
    s->max_task = max > 0 && max < 1e9 ? (int32_t)max : 0;
    s->test = test;
    s_shared = s;
    s->bol = true;
    s->rq_que = HostQueue_Named("com.qor.offerwall");
    s->initialized = false;
    s->game_task.clear();
    std::string bundle, version;
    HostAppConfig_Get("CFBundleIdentifier", &bundle);
    HostAppConfig_Get("CFBundleShortVersionString", &version);
    std::string country = HostLocale_Language();
    if (country.empty()) country = "en";
    s->url = "https://" + PublisherNet_Config("OfferwallHost", "offers.tovira.com") +
             "/offerwoll/get_offer.php?bundle=" + Encode(bundle + (test == 1 ? "_ios_test" : "_ios")) +
             "&country=" + Encode(country) + "&type=RELEASE&ver=" + Encode(version);
    Log("OFFERWALL?? Init offerwoll bundle :" + s->url);
    s->now = PublisherNet_Now();
    Log("OFFERWALL?? time  = " + Number(s->now));
    if (Stored("all_complete") == 1)
    {
        Post("all_complete");
        Log("OFFERWALL?? map all complete before request");
    }
    ArmTimer(s);
    // A fetch is made only after the stored time has passed. Until then the stored list is used,
    // and initialized is set before ResumeShared so that completion can be recognized at once.
    if (s->now > Stored("time"))
        HostQueue_Async(s->rq_que, [s] { Fetch(s); });
    else
    {
        s->initialized = true;
        Post("initialized");
        ResumeShared();
        Log("OFFERWAL?? enough time after last request");
    }
}

// Opens the link of the first task not yet marked as installed. Nothing happens before
// initialization, without a stored record or task, or when all tasks are done.
void RunTask(WallState& s)
{
    Record r;
    if (!s.initialized || !StoredRecord(&r)) return;
    const std::vector<Task> tasks = StoredTasks();
    if (tasks.empty() || CheckTasks(s) == (double)tasks.size()) return;
    size_t pick = 0;
    // Indexing the record adds a 0 for an unknown bundle, so a task without an entry counts as
    // open.
    for (size_t i = 0; i < tasks.size(); ++i)
        if (r[tasks[i].bundle] == 0)
        {
            pick = i;
            break;
        }
    Log("START TASK NUM : " + std::to_string(pick));
    Post("open_url", tasks[pick].bundle);
    // Set before the link is opened, so that a resume following it already sees the flag.
    s.open_url = true;
    PublisherNet_OpenLink(tasks[pick].link);
}

ExtValue Real(double d)
{
    ExtValue v;
    v.d = d;
    return v;
}
// Returns the shared pointer itself, because Init has to pass ownership on to its callbacks.
std::shared_ptr<WallState>& State(ExtObject& self)
{
    return static_cast<WallObject&>(self).s;
}
} // namespace

void lf_offerwall_Register()
{
    using Args = const std::vector<ExtValue>&;
    ExtClass c;
    c.name = "lf_offerwall";
    c.superclass = "NSObject";
    c.make = [] { return std::make_unique<WallObject>(); };
    c.methods = {
        {"offerwall_init:Arg2:", "vdd",
         [](ExtObject& self, Args a)
         {
             // Arguments that were not sent are read as 0, which means no test mode and no room
             // for new tasks.
             Init(State(self), a.size() > 0 ? a[0].d : 0, a.size() > 1 ? a[1].d : 0);
             return ExtValue{};
         }},
        {"offerwall_task_cnt", "d", [](ExtObject& self, Args) { return Real(TaskCount(*State(self))); }},
        {"offerwall_check_tasks", "d", [](ExtObject& self, Args) { return Real(CheckTasks(*State(self))); }},
        {"offerwall_run_task", "v",
         [](ExtObject& self, Args)
         {
             RunTask(*State(self));
             return ExtValue{};
         }},
        {"onResume", "v",
         [](ExtObject& self, Args)
         {
             OnResume(*State(self));
             return ExtValue{};
         }},
        // The class method: reaches the shared instance whatever object it is sent to.
        {"onResume_ext", "v",
         [](ExtObject&, Args)
         {
             ResumeShared();
             return ExtValue{};
         }},
    };
    ExtensionClass_Register(std::move(c));

    ExtClass d;
    d.name = "lf_offerwallAppDelegate";
    d.make = [] { return std::make_unique<ExtObject>(); };
    d.methods = {{"didBecome", "v",
                  [](ExtObject&, Args)
                  {
                      // The delegate has no wall object at hand, so it sends the class-level
                      // message, which finds the live one through s_shared.
                      AppDelegate_SendClassMessage("lf_offerwall", "onResume_ext");
                      return ExtValue{};
                  }}};
    ExtensionClass_Register(std::move(d));
}
