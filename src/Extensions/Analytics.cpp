// Our analytics layer: the spool, the collector, remote configuration (see the header).
#include "Extensions/Analytics.h"

#include "Files/IO/Async_Event.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/Host_Collector.h"
#include "Host/Host_Glue.h"
#include "Platform/Console.h"

#include <json-c/json.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
// Nesting limit handed to the JSON parser; text nested deeper fails to parse, so
// Analytics_ParseObject returns false for it.
constexpr int kMaxDepth = 128;
constexpr size_t kBatch = 500; // records in one send

// Everything the layer holds in memory, used from the main thread only, so there are no locks. The
// spool file and the user defaults hold what must outlive the process; Analytics_Reset replaces
// this struct as a whole and touches neither.
struct AnalyticsState
{
    std::string secondKey; // memory only
    std::function<void(const std::string&)> secondFailure;
    // flushQueued merges many ScheduleFlush calls into one queued send. sending allows a single
    // request at a time, and sendAgain remembers that a flush was asked for while that request was
    // out.
    bool flushQueued = false;
    bool sending = false;
    bool sendAgain = false;
    // A fetch fills fetched, activation copies it to active, and reads look in active first and
    // then in defaults. Fetched values are therefore not visible to readers until
    // Analytics_ConfigActivate runs.
    std::map<std::string, std::string> defaults, fetched, active;
    bool activeLoaded = false; // the values activated last, kept in the user defaults
    bool toldNoKey = false;
    // Seconds, 12 hours by default: the floor under the expiration a fetch asks for.
    int64_t minimumInterval = 43200;
    // The collector of the game that spooled the records: the send the end of the
    // game makes comes after the game's options have gone.
    std::string collector;
};
AnalyticsState s_state;

int32_t Queue()
{
    static const int32_t q = HostQueue_Named("analytics");
    return q;
}

// Takes the address from the application config when it has one and remembers it; otherwise falls
// back to the remembered one. False, with an empty url, when there is neither.
bool CollectorUrl(std::string* url)
{
    if (!HostAppConfig_Get("AnalyticsCollectorURL", url) || url->empty())
    {
        *url = s_state.collector;
        return !url->empty();
    }
    // Callers append paths that begin with a slash, so trailing ones are cut here to avoid a
    // doubled slash.
    while (!url->empty() && url->back() == '/')
        url->pop_back();
    s_state.collector = *url;
    return true;
}

// Builds a JSON object in the order given, with each value as a string: the pairs (a, 1) and (b,
// 2) become {"a":"1","b":"2"}. No parameters give {}.
std::string Params(const AnalyticsParams& params)
{
    std::string out = "{";
    for (size_t i = 0; i < params.size(); ++i)
    {
        if (i) out += ",";
        out += HostCollector_Quote(params[i].first) + ":" + HostCollector_Quote(params[i].second);
    }
    return out + "}";
}

// Wall clock rather than a steady one, because the fetch time is stored and compared again in
// later runs.
int64_t WallSeconds()
{
    return (int64_t)std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Returns the records oldest first, without their line ends. A spool that does not exist yet reads
// as no lines.
std::vector<std::string> ReadSpool()
{
    std::vector<std::string> lines;
    std::ifstream in(Analytics_SpoolPath());
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// Writes the spool anew with the lines kept; false (the spool as it was) when it
// cannot.
bool RewriteSpool(const std::vector<std::string>& lines, const std::vector<bool>& keep)
{
    // The new content goes to a temporary file beside the spool and takes its place only by the
    // final rename, so a write that fails halfway leaves the old records untouched. keep must be
    // as long as lines.
    const std::string path = Analytics_SpoolPath(), temp = path + ".tmp";
    FILE* f = fopen(temp.c_str(), "wb");
    bool ok = f != nullptr;
    for (size_t i = 0; ok && i < lines.size(); ++i)
        if (keep[i]) ok = fprintf(f, "%s\n", lines[i].c_str()) > 0;
    // Buffered output may fail only when the file is closed, so the result of fclose counts too.
    // It stands first in the expression so that the file is closed even after a failed write.
    if (f) ok = fclose(f) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
    {
        remove(temp.c_str());
        g_ReleaseConsoleOutput.Output("Analytics: could not rewrite the spool %s\n", path.c_str());
    }
    return ok;
}

// Drops the lines the collector took, by their text (the spool may have been
// trimmed or appended to since they were read; equal records are one and the
// same report).
void DropSent(const std::vector<std::string>& sent)
{
    const std::vector<std::string> lines = ReadSpool();
    // Counts how often each text was sent, so that only that many copies go. With A, A, B sent and
    // A, C, A, A, B in the spool, the first two A and the B are dropped, and C and one A stay.
    std::map<std::string, size_t> taken;
    for (const std::string& l : sent)
        ++taken[l];
    std::vector<bool> keep(lines.size(), true);
    for (size_t i = 0; i < lines.size(); ++i)
        if (auto it = taken.find(lines[i]); it != taken.end() && it->second > 0)
        {
            --it->second;
            keep[i] = false;
        }
    RewriteSpool(lines, keep);
}

// A spool that outgrew its bound (a collector out of reach for long) keeps its
// newest records, down to three quarters of the bound.
void BoundSpool()
{
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(Analytics_SpoolPath(), ec);
    // A missing spool, or one whose size cannot be read, needs no trimming.
    if (ec || size <= ANALYTICS_MAX_SPOOL_BYTES) return;
    const std::vector<std::string> lines = ReadSpool();
    std::vector<bool> keep(lines.size(), false);
    size_t bytes = 0, dropped = lines.size();
    // Walks from the newest record back and stops at the first that does not fit, so what is kept
    // is an unbroken run at the end. With records of 1000 bytes (1001 with the line end), a spool
    // of 4191 lines passes the bound of 4194304 bytes; 3142 lines fit in 3145728, and the oldest
    // 1049 go. Going well below the bound spares a rewrite of the whole file at each following
    // record.
    for (size_t i = lines.size(); i-- > 0;)
    {
        bytes += lines[i].size() + 1;
        if (bytes > ANALYTICS_MAX_SPOOL_BYTES / 4 * 3) break;
        keep[i] = true;
        --dropped;
    }
    if (RewriteSpool(lines, keep))
        g_ReleaseConsoleOutput.Output("Analytics: the spool is full: its %d oldest records dropped\n", (int)dropped);
}

// One send at the next pump for whatever was spooled until then.
void ScheduleFlush()
{
    if (s_state.flushQueued) return;
    s_state.flushQueued = true;
    HostQueue_Async(Queue(),
                    []
                    {
                        // Cleared before the flush, so that a record spooled from then on can
                        // queue the next one.
                        s_state.flushQueued = false;
                        Analytics_Flush();
                    });
}

// The way every record takes: append, trim, note the collector address, queue a send. A record
// that could not be written is logged and lost, and queues no send.
void Spool(const std::string& record)
{
    const std::string path = Analytics_SpoolPath();
    // The save area may not exist yet early in a game.
    std::error_code ignored;
    // An error here is ignored because the open below fails as well and is reported there.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    FILE* f = fopen(path.c_str(), "ab");
    bool ok = f && fprintf(f, "%s\n", record.c_str()) > 0;
    if (f) ok = fclose(f) == 0 && ok;
    if (!ok)
    {
        g_ReleaseConsoleOutput.Output("Analytics: could not spool a record to %s\n", path.c_str());
        return;
    }
    BoundSpool();
    std::string url;
    CollectorUrl(&url); // noted while the game's options are there
    ScheduleFlush();
}

// Puts a record together; fields is ready-made JSON members without the outer braces, or empty.
// The service member must stay first, because Analytics_Flush recognises the second service's
// records by how the line begins. The result must hold no raw line break, since the spool is read
// line by line.
std::string Record(const char* service, const char* type, const std::string& fields)
{
    return std::string("{\"service\":\"") + service + "\",\"type\":\"" + type +
           "\",\"time\":" + std::to_string(WallSeconds()) + (fields.empty() ? "" : ",") + fields + "}";
}

// Numbers, booleans and nested values come back in compact JSON form, so true becomes the text
// "true" and a JSON null the text "null". Analytics_ConfigFetch relies on this to get the nested
// values object back as text it can parse and store.
std::string JsonText(json_object* v)
{
    if (json_object_get_type(v) == json_type_string) return json_object_get_string(v);
    const char* t = json_object_to_json_string_ext(v, JSON_C_TO_STRING_PLAIN);
    return t ? t : "";
}

// Adds the cached members to the map without emptying it first; the caller does that. A missing or
// unreadable cache adds nothing.
void LoadCache(std::map<std::string, std::string>* values)
{
    const UserDefaultValue v = HostUserDefaults_Get("remote_config_cache");
    AnalyticsParams members;
    if (v.kind == UserDefaultValue::Text && Analytics_ParseObject(v.text, &members))
        for (auto& [k, value] : members)
            (*values)[k] = value;
}
} // namespace

std::string Analytics_Mask(const std::string& key)
{
    // A key of exactly four characters is masked as well, since its last four would be the whole
    // key.
    return key.size() <= 4 ? std::string("****") : key.substr(key.size() - 4);
}

AnalyticsMapEntry Analytics_Text(const std::string& key, const std::string& text)
{
    AnalyticsMapEntry e;
    e.key = key;
    e.text = text;
    return e;
}

AnalyticsMapEntry Analytics_Number(const std::string& key, double number)
{
    AnalyticsMapEntry e;
    e.key = key;
    e.isNumber = true;
    e.number = number;
    return e;
}

void Analytics_PostMap(const std::vector<AnalyticsMapEntry>& entries)
{
    const int32_t map = DsMap_Create();
    // A negative handle means no map was made, so no event is posted.
    if (map < 0) return;
    for (const AnalyticsMapEntry& e : entries)
        if (e.isNumber)
            DsMap_AddReal(map, e.key.c_str(), e.number);
        else
            DsMap_AddString(map, e.key.c_str(), e.text.c_str());
    AsyncEvent_Post(map, 70);
}

std::string Analytics_SpoolPath()
{
    // The file name is joined without a separator, so the save path has to end in one.
    const char* save = iOS_GetSavePath();
    return std::string(save ? save : "") + "analytics_spool.jsonl";
}

bool Analytics_ParseObject(const std::string& text, AnalyticsParams* members)
{
    if (text.size() > HOSTCOLLECTOR_MAX_BODY) return false;
    json_tokener* tok = json_tokener_new_ex(kMaxDepth);
    if (!tok) return false;
    json_object* root = json_tokener_parse_ex(tok, text.c_str(), (int)text.size());
    // Success alone is not enough: the parser can stop after a complete value, so the end position
    // is compared too. Text such as {"a":1} x is refused.
    const bool whole =
        json_tokener_get_error(tok) == json_tokener_success && json_tokener_get_parse_end(tok) == text.size();
    json_tokener_free(tok);
    const bool ok = root && whole && json_object_get_type(root) == json_type_object;
    if (ok)
    {
        // The caller's list is replaced only once the whole text has proved to be an object; on
        // failure it keeps what it had.
        members->clear();
        json_object_object_foreach(root, key, value) members->emplace_back(key, JsonText(value));
    }
    // Releases the parsed tree on both paths; json-c accepts null here.
    json_object_put(root);
    return ok;
}

void Analytics_LogEvent(const std::string& name, const AnalyticsParams& params)
{
    Spool(Record("analytics", "event",
                 "\"name\":" + HostCollector_Quote(name) + ",\"params\":" + Params(params)));
}

void Analytics_SetUserProperty(const std::string& name, const std::string& value)
{
    Spool(Record("analytics", "user_property",
                 "\"name\":" + HostCollector_Quote(name) + ",\"value\":" + HostCollector_Quote(value)));
}

void Analytics_CrashLog(const std::string& line)
{
    Spool(Record("analytics", "crash_log", "\"text\":" + HostCollector_Quote(line)));
}

void Analytics_RecordError(const std::string& domain, int32_t code)
{
    Spool(Record("analytics", "non_fatal",
                 "\"domain\":" + HostCollector_Quote(domain) + ",\"code\":" + std::to_string(code)));
}

void Analytics_ActivateSecond(const std::string& apiKey)
{
    // The key is set before the send is queued, so that flush already includes the waiting
    // records. An empty key makes the second service's records wait again.
    s_state.secondKey = apiKey;
    if (!apiKey.empty()) ScheduleFlush(); // what waited for the key goes now
}

void Analytics_SetSecondFailureHandler(std::function<void(const std::string&)> handler)
{
    s_state.secondFailure = std::move(handler);
}

void Analytics_SecondEvent(const std::string& name, const AnalyticsParams& params)
{
    Spool(
        Record("second", "event", "\"name\":" + HostCollector_Quote(name) + ",\"params\":" + Params(params)));
}

bool Analytics_SecondRevenue(double amount, const std::string& currency, const AnalyticsParams& payload,
                             std::string* error)
{
    // JSON has no form for infinity or NaN, so such an amount is refused before anything is
    // spooled. error may be null.
    if (!std::isfinite(amount))
    {
        if (error) *error = "the amount is not a number";
        return false;
    }
    char number[40];
    // Fifteen digits keep ordinary amounts short, and seventeen are used only when the short text
    // does not read back as the same double. So 0.1 is written as 0.1, while 0.1 + 0.2 would
    // shrink to 0.3 and is written as 0.30000000000000004.
    snprintf(number, sizeof number, "%.15g", amount);
    if (strtod(number, nullptr) != amount) snprintf(number, sizeof number, "%.17g", amount);
    Spool(Record("second", "revenue",
                 std::string("\"amount\":") + number + ",\"currency\":" + HostCollector_Quote(currency) +
                     ",\"payload\":" + Params(payload)));
    return true;
}

// Sends one batch from the front of the spool. The lines stay in the file while the request is out
// and are dropped only in its callback, after a 2xx. Without a collector address, or with nothing
// that may go, it returns and the records wait.
void Analytics_Flush()
{
    if (s_state.sending)
    {
        // A second request now would read the same lines and send them twice, so the wish is only
        // noted and the callback acts on it.
        s_state.sendAgain = true;
        return;
    }
    std::string url;
    if (!CollectorUrl(&url)) return;
    const std::vector<std::string> lines = ReadSpool();
    // The second service's records wait for its key.
    std::vector<std::string> sent;
    std::string body = "{\"records\":[";
    bool second = false, waiting = false, more = false;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        // A spool that grew while offline goes in batches, never as one huge body.
        if (sent.size() == kBatch)
        {
            // Set only when a line is left beyond a full batch: 1200 sendable records go as 500,
            // 500 and 200, each send queued by the success of the one before.
            more = true;
            break;
        }
        const bool mine = lines[i].rfind("{\"service\":\"second\"", 0) == 0;
        if (mine && s_state.secondKey.empty())
        {
            // Skipped records do not count towards the batch, so they cannot hold up the first
            // service's records behind them.
            waiting = true;
            continue;
        }
        body += sent.empty() ? "" : ",";
        body += lines[i];
        sent.push_back(lines[i]);
        second = second || mine;
    }
    body += "]}";
    if (waiting && !s_state.toldNoKey)
    {
        s_state.toldNoKey = true;
        g_ReleaseConsoleOutput.Output(
            "Analytics: the second service has no API key: its reports wait in the spool\n");
    }
    if (sent.empty()) return;
    // Set before the request is handed over and cleared first thing in the callback, so that a
    // flush started from there is not turned away.
    s_state.sending = true;
    HostCollector_Request(
        "POST", url + "/v1/events", body,
        s_state.secondKey.empty() ? std::string() : "X-Api-Key: " + s_state.secondKey,
        [sent, second, more](const HostCollectorResult& r)
        {
            s_state.sending = false;
            if (r.error.empty() && r.status / 100 == 2)
            {
                // Must come before any further flush, which would otherwise read the accepted
                // lines again.
                DropSent(sent);
                if (more) ScheduleFlush();
            }
            else
            {
                const std::string why = r.error.empty() ? "status " + std::to_string(r.status) : r.error;
                g_ReleaseConsoleOutput.Output("Analytics: %d records kept in the spool (%s)\n",
                                              (int)sent.size(), why.c_str());
                // Integer division groups the statuses, so 400 to 499 all give 4. The handler runs
                // only when the batch held a record of the second service; network errors and
                // other statuses just leave the records spooled.
                if (second && r.status / 100 == 4 && s_state.secondFailure)
                    s_state.secondFailure("the collector refused the reports (" + why + ")");
            }
            if (s_state.sendAgain)
            {
                // Cleared before the call, so one noted request leads to one more flush, whether
                // this send succeeded or not.
                s_state.sendAgain = false;
                Analytics_Flush();
            }
        });
}

void Analytics_ConfigSetDefaults(const std::map<std::string, std::string>& defaults)
{
    s_state.defaults = defaults;
}

void Analytics_ConfigSetMinimumInterval(int64_t seconds)
{
    s_state.minimumInterval = seconds < 0 ? 0 : seconds;
}

void Analytics_ConfigFetch(int64_t expirationSeconds, std::function<void(bool, const std::string&)> done)
{
    // The larger of the two wins: asking for 0 still accepts a cache younger than the minimum
    // interval. To force a request, both must be 0 or less.
    const int64_t expiration = std::max<int64_t>(expirationSeconds, s_state.minimumInterval);
    const UserDefaultValue when = HostUserDefaults_Get("remote_config_fetch_time");
    const int64_t now = WallSeconds();
    // The age must not be negative, so a clock set back before the stored time leads to a new
    // request instead of a cache that seems young for long. With an expiration of 43200, an age of
    // 43199 is served from the cache and 43200 asks the collector.
    if (expiration > 0 && when.kind == UserDefaultValue::Number && now - (int64_t)when.number >= 0 &&
        now - (int64_t)when.number < expiration)
    {
        // Young enough: the cache answers, no server is asked.
        s_state.fetched.clear();
        LoadCache(&s_state.fetched);
        // Queued rather than called directly, so the caller gets its answer through the pump here
        // as well.
        HostQueue_Async(Queue(), [done] { done(true, ""); });
        return;
    }
    std::string url;
    if (!CollectorUrl(&url))
    {
        HostQueue_Async(Queue(), [done] { done(false, "no collector address in the application config"); });
        return;
    }
    HostCollector_Request("GET", url + "/v1/config", "", "",
                          [done, now](const HostCollectorResult& r)
                          {
                              if (!r.error.empty()) return done(false, r.error);
                              if (r.status != 200)
                                  return done(false,
                                              "the server answered status " + std::to_string(r.status));
                              // {"values": {...}}: the values object is kept as the cache.
                              AnalyticsParams top, values;
                              std::string valuesText;
                              // Parsed in two steps: the outer object yields the text of its
                              // values member, which is then parsed itself. Without that member
                              // the text stays empty, the second parse fails and the fetch reports
                              // an error. The fetched values and the cache change only after both
                              // steps succeed.
                              bool ok = Analytics_ParseObject(r.body, &top);
                              for (auto& [k, v] : top)
                                  if (k == "values") valuesText = v;
                              ok = ok && Analytics_ParseObject(valuesText, &values);
                              if (!ok) return done(false, "the configuration is not a JSON object of values");
                              s_state.fetched.clear();
                              for (auto& [k, v] : values)
                                  s_state.fetched[k] = v;
                              HostUserDefaults_SetText("remote_config_cache", valuesText.c_str());
                              // The time noted before the request went out, so the cache's age
                              // includes the time the answer took.
                              HostUserDefaults_SetNumber("remote_config_fetch_time", (double)now);
                              HostUserDefaults_Synchronize();
                              done(true, "");
                          });
}

void Analytics_ConfigActivate(std::function<void()> done)
{
    s_state.active = s_state.fetched;
    // Stops a later Analytics_ConfigString from mixing the previously stored set into this one.
    s_state.activeLoaded = true;
    std::string text = "{";
    for (const auto& [k, v] : s_state.active)
    {
        // A length above 1 means a member already follows the opening brace.
        if (text.size() > 1) text += ',';
        ((text += HostCollector_Quote(k)) += ':') += HostCollector_Quote(v);
    }
    HostUserDefaults_SetText("remote_config_active", (text + "}").c_str());
    HostUserDefaults_Synchronize();
    HostQueue_Async(Queue(), std::move(done));
}

std::string Analytics_ConfigString(const std::string& key)
{
    if (!s_state.activeLoaded)
    {
        // Set before the lookup, so the user defaults are read once even when nothing usable is
        // stored there.
        s_state.activeLoaded = true;
        const UserDefaultValue v = HostUserDefaults_Get("remote_config_active");
        AnalyticsParams members;
        if (v.kind == UserDefaultValue::Text && Analytics_ParseObject(v.text, &members))
            for (auto& [k, value] : members)
                s_state.active[k] = value;
    }
    // An active value that is an empty string still counts as found and hides the default.
    if (auto it = s_state.active.find(key); it != s_state.active.end()) return it->second;
    if (auto it = s_state.defaults.find(key); it != s_state.defaults.end()) return it->second;
    return "";
}

double Analytics_ConfigNumber(const std::string& key)
{
    const std::string text = Analytics_ConfigString(key);
    char* end = nullptr;
    const double d = strtod(text.c_str(), &end);
    // A leading number is enough: "12px" reads as 12, while "abc" or an empty text reads as 0,
    // because strtod then consumes nothing.
    return end && end != text.c_str() ? d : 0.0;
}

void Analytics_FlushSoon()
{
    std::string url;
    // Called for its side effect of remembering the address; the result does not matter here.
    CollectorUrl(&url);
    ScheduleFlush();
}

void Analytics_Reset()
{
    // Also drops the failure handler, the remembered collector address and a changed minimum
    // interval. The next configuration read loads the activated values from the user defaults
    // again.
    s_state = AnalyticsState();
}
