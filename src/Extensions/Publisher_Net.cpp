// The shared ground of the publisher's content extensions (see the header).
#include "Extensions/Publisher_Net.h"

#include "Extensions/lf_IPromo.h"
#include "Extensions/lf_offerwall.h"
#include "Extensions/lf_rmc.h"

#include "Files/Function/Function_Url.h"
#include "Files/IO/Async_Event.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Runner/Runner_Main.h"
#include "Host/Host_Clock.h"
#include "Host/Host_ExtensionBridge.h"
#include "Host/Host_Glue.h"
#include "Host/Host_UrlOpener.h"
#include "Platform/Console.h"

#include <json-c/json.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
// Runs content requests on worker threads and carries each answer back through a host queue,
// beside helpers that parse JSON, post event maps, read configuration and vet links and names. A
// request remembers the generation count of its start; the worker compares it before queueing and
// the queued step compares it again before calling back. PublisherNet_JoinAll raises that count
// first, so it cuts off answers at either point. The mutex guards the thread list alone, while the
// two counts are atomics because they are used outside it.
std::mutex s_lock;
// Each thread is paired with a flag it sets as its last act, so a set flag means that join returns
// almost at once.
std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> s_threads;
// Answers of fetches started before the end of a game are dropped.
std::atomic<int> s_generation{0};
std::vector<PublisherEntries>* s_tap = nullptr;
std::atomic<int> s_pending{0};

void EndGame()
{
    PublisherNet_JoinAll();
}
const bool s_endListener = (Runner_AddEndListener(EndGame), true);
} // namespace

void PublisherNet_Fetch(int32_t queue, HostFetchRequest request, std::function<void(HostFetchResult&)> done)
{
    // Taken on the caller's thread: read inside the worker, it could already be the count of the
    // next game.
    const int generation = s_generation.load();
    s_pending.fetch_add(1);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread t(
        [queue, request = std::move(request), done = std::move(done), generation, finished]() mutable
        {
            auto result = std::make_shared<HostFetchResult>(HostFetch_Get(request));
            // A worker that finishes after the count has moved queues nothing; its share of
            // s_pending goes with the reset in PublisherNet_JoinAll.
            if (generation == s_generation.load())
                HostQueue_Async(queue,
                                [result, done, generation]
                                {
                                    // The count can also move between queueing and pumping. A
                                    // stale answer returns before the subtraction, which would
                                    // otherwise take a count already reset to zero below it.
                                    if (generation != s_generation.load()) return;
                                    s_pending.fetch_sub(1);
                                    done(*result);
                                });
            *finished = true;
        });
    std::lock_guard<std::mutex> lock(s_lock);
    // Threads that have ended are joined as new ones start: a game that retries
    // for hours holds no more threads than it has fetches in flight.
    for (auto it = s_threads.begin(); it != s_threads.end();)
        if (*it->second)
        {
            it->first.join();
            it = s_threads.erase(it);
        }
        else
            ++it;
    s_threads.emplace_back(std::move(t), std::move(finished));
}

void PublisherNet_JoinAll()
{
    // Raised before the wait, so workers that finish during it drop their answers.
    s_generation.fetch_add(1);
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        // The list is emptied under the lock but joined outside it, so the lock is not held for as
        // long as the slowest fetch takes.
        threads.swap(s_threads);
    }
    for (auto& [t, finished] : threads)
        if (t.joinable()) t.join();
    s_pending = 0;
}

int PublisherNet_Generation()
{
    return s_generation.load();
}

int PublisherNet_Pending()
{
    return s_pending.load();
}

double PublisherNet_Now()
{
    const double clock = (double)Timing_Time() / 1e6;
    if (HostClock_IsFake()) return 1700000000.0 + clock; // 2023-11-14 22:13:20 UTC
    // The system's time is read once; from then on the result moves by Timing_Time alone. A first
    // call at clock 5 s and time 1000 fixes the base at 995, so clock 8 s gives 1003.
    static const double base = (double)time(nullptr) - clock;
    return base + clock;
}

// The caller owns the returned object and releases it with json_object_put.
json_object* PublisherNet_Parse(const std::string& text, size_t maxBytes)
{
    if (text.empty() || text.size() > maxBytes) return nullptr;
    json_tokener* tok = json_tokener_new_ex(128);
    if (!tok) return nullptr;
    json_object* obj = json_tokener_parse_ex(tok, text.c_str(), (int)text.size());
    // Success alone is not enough, as json-c stops after the first value: {"a":1}x parses, but
    // ends at byte 7 of 8 and is turned down.
    const bool whole =
        json_tokener_get_error(tok) == json_tokener_success && json_tokener_get_parse_end(tok) == text.size();
    json_tokener_free(tok);
    if (!whole)
    {
        json_object_put(obj);
        return nullptr;
    }
    return obj;
}

void PublisherNet_Post(const PublisherEntries& entries,
                       const std::vector<std::pair<std::string, double>>& numbers)
{
    if (s_tap)
    {
        PublisherEntries all = entries;
        char text[64];
        for (const auto& [key, value] : numbers)
        {
            snprintf(text, sizeof text, "%.17g", value);
            all.emplace_back(key, text);
        }
        s_tap->push_back(all);
        return;
    }
    const int32_t map = DsMap_Create();
    if (map < 0) return;
    for (const auto& [key, value] : entries)
        DsMap_AddString(map, key.c_str(), value.c_str());
    for (const auto& [key, value] : numbers)
        DsMap_AddReal(map, key.c_str(), value);
    AsyncEvent_Post(map, 70);
}

void PublisherNet_TapPosts(std::vector<PublisherEntries>* tap)
{
    // Only the pointer is kept: the list must live until the tap is cleared with null.
    s_tap = tap;
}

std::string PublisherNet_Config(const char* key, const char* fallback)
{
    std::string value;
    // A key set to an empty text counts as not set.
    return HostAppConfig_Get(key, &value) && !value.empty() ? value : std::string(fallback);
}

bool PublisherNet_Installed(const std::string& bundle, const char* prefix, bool logCheck)
{
    const std::vector<std::string> list = HostUserDefaults_Get("delegate_bundles").list;
    const bool listed = std::find(list.begin(), list.end(), bundle) != list.end();
    g_ReleaseConsoleOutput.Output(listed ? "%sbundle %s exist in actual delegate \n"
                                         : "%sbundle %s not exist in actual delegate \n",
                                  prefix, bundle.c_str());
    if (!listed)
    {
        g_ReleaseConsoleOutput.Output("%sgame %s exist because not actual DelegateIos\n", prefix,
                                      bundle.c_str());
        return true;
    }
    const std::string url = bundle + "://";
    if (logCheck)
    {
        g_ReleaseConsoleOutput.Output("CHECK FOR:\n");
        g_ReleaseConsoleOutput.Output("%s\n", url.c_str());
    }
    return HostUrlOpener_CanOpen(url.c_str());
}

bool PublisherNet_OpenLink(const std::string& link)
{
    std::string message;
    // A server's link must name its scheme: a bare name would be taken for a local file.
    const size_t colon = link.find(':');
    const std::string url =
        colon == std::string::npos || colon < 2 ? std::string() : Url_Resolve(link.c_str(), &message);
    if (url.empty() || !message.empty())
    {
        g_ReleaseConsoleOutput.Output("Refused to open the link %s\n", link.c_str());
        return false;
    }
    // A link the system cannot open is passed over.
    if (!HostUrlOpener_CanOpen(url.c_str())) return false;
    const bool opened = HostUrlOpener_Open(url.c_str());
    g_ReleaseConsoleOutput.Output(opened ? "Url open success\n" : "Url open fail\n");
    return opened;
}

bool PublisherNet_SafeName(const std::string& name, std::string* clean)
{
    if (name.empty() || name[0] == '/') return false;
    std::string out;
    size_t start = 0;
    // The bound includes the size itself so that a trailing slash is caught: "a/" leaves start at
    // 2, equal to the size, and the empty part there is refused. "a/b" leaves start at 4, past its
    // size of 3, and ends the loop.
    while (start <= name.size())
    {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        // Read as unsigned, so the bytes of UTF-8 letters (0x80 and up) pass and are not taken for
        // control characters.
        for (unsigned char c : part)
            if (c < 0x20 || c == 0x7f || c == '\\' || c == ':') return false;
        if (!out.empty()) out += '/';
        out += part;
        start = end + 1;
    }
    *clean = out;
    return true;
}

void PublisherNet_Register()
{
    lf_IPromo_Register();
    lf_offerwall_Register();
    lf_rmc_Register();
}

// Registered at every setup of the bridge, last: the publisher's content classes.
static const bool s_registered = (ExtensionBridge_AddRegistrar(50, PublisherNet_Register), true);
