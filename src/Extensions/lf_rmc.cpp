// The remote content downloader extension (see the header).
#include "Extensions/lf_rmc.h"

#include "Extensions/Publisher_Net.h"
#include "Files/IO/LoadSave.h"
#include "Files/Runner/Runner_Main.h"
#include "Host/Host_ExtensionBridge.h"
#include "Host/Host_Glue.h"
#include "Platform/Console.h"

#include <json-c/json.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace
{
// Each download starts this many threads, and `running` is set to the same number, so the two stay
// in step.
constexpr int kWorkers = 8;
constexpr long kTimeoutSeconds = 4;
// Least number of newly verified bytes between two writes of the local manifest while a download
// runs. It spares rewriting the whole list after each small file.
constexpr int64_t kWriteStep = 300001;
constexpr size_t kMaxManifest = (size_t)64 << 20;

// Formats into a fixed buffer, so a message longer than 4095 characters is cut. The finished text
// goes out as an argument of "%s\n", so a percent sign in a file name is not taken as a format.
void Log(const char* format, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    g_ReleaseConsoleOutput.Output("%s\n", text);
}

// What a manifest says of one file: `h` is its SHA-256 as lowercase hexadecimal and `s` its size
// in bytes. Whether a file is up to date is decided by `h` alone.
struct Entry
{
    std::string h;
    int64_t s = 0;
};
// One file to fetch, with its name `n`. It copies the manifest's values, so a worker can use it
// without holding mx.
struct Task
{
    std::string h, n;
    int64_t s = 0;
};

// All the state of one extension object. Construct fills it from the two manifests; Download turns
// a selector into `cur_downloads` and starts the workers, which empty that list and move each
// verified file into `lfiles`. It is held by shared_ptr, so a worker's copy keeps it alive while
// the worker runs.
struct RmcState
{
    // The bundle manifest, in its order; fixed once read.
    std::vector<std::pair<std::string, Entry>> rconfig;
    std::string conf_id, project;
    // Used for the log line about the manifest's date; 0 when the manifest has no time.
    double time = 0;
    // The local manifest, under mx.
    std::map<std::string, Entry> lfiles;
    // The `conf_id` under which `lfiles` was last changed. It is set with the first file of a
    // download, so its being equal to `conf_id` does not prove that all files are present.
    std::string lid;
    // The names found by the last FindStart, with `find_pos` as the index of the next one to hand
    // out. Both are used under mx.
    std::vector<std::string> find_list;
    std::string find_path;
    int64_t find_pos = 0;
    // `busy` is true from the start of a download until its closing event (complete, error or
    // cancel) is posted, and it keeps that event single. Whether a new download may start depends
    // on `running` instead, since workers can outlive the event.
    std::atomic<bool> busy{false}, initialized{false}, force_cancel{false}, error{false};
    std::string data_path; // ends with '/'
    std::vector<std::string> servers;
    std::vector<Task> cur_downloads;
    // Progress of the current download, reset by Download. The byte counts add up the manifest's
    // sizes of whole files, not bytes as they arrive; `bytes_prev` is `bytes_downloaded` at the
    // last periodic write.
    int64_t files_total = 0, files_downloaded = 0, bytes_total = 0, bytes_downloaded = 0, bytes_prev = 0;
    bool errorSignalled = false;
    std::mutex mx;
    std::vector<std::thread> workers;
    // Workers that have not ended yet. Each way out of Worker lowers it exactly once; a path that
    // missed this would make Download answer "busy" for good.
    std::atomic<int> running{0};
    // The workers' TLS sessions and resolved names, for this object's downloads:
    // a worker that connects again (a new download's workers are new threads)
    // resumes a session instead of a full handshake within the connect time-out.
    // Made with the first download, so that libcurl loads only when one is asked
    // for, and set only while no worker runs.
    std::shared_ptr<HostFetchShare> share;
};

// The letter case matters: digests are compared as plain text, and the digest goes unchanged into
// the download URL.
bool IsDigest(const std::string& h)
{
    return h.size() == 64 &&
           std::all_of(h.begin(), h.end(),
                       [](char c) { return isdigit((unsigned char)c) || (c >= 'a' && c <= 'f'); });
}

// A size: a JSON integer, or a number with no fraction, from 0 to 2^53.
bool SizeOf(json_object* v, int64_t* out)
{
    if (json_object_is_type(v, json_type_int))
    {
        const int64_t n = json_object_get_int64(v);
        if (n < 0) return false;
        *out = n;
        return true;
    }
    if (json_object_is_type(v, json_type_double))
    {
        const double d = json_object_get_double(v);
        // The range is tested before the cast, because converting a double that int64_t cannot
        // hold is undefined. A NaN fails the first comparison. So 12.0 gives 12, while 12.5 is
        // refused because the cast back gives 12.
        if (!(d >= 0 && d <= 9007199254740992.0) || d != (double)(int64_t)d) return false;
        *out = (int64_t)d;
        return true;
    }
    return false;
}

// An entry of a manifest's "files", checked; false (with a log line) when it is skipped.
bool ReadEntry(const char* name, json_object* v, std::string* clean, Entry* e)
{
    // The tests run in order and the first failure gives the reason. The type test must come
    // before the lookups of "h" and "s", which need an object. The cleaned name, not the raw one,
    // is compared with the reserved names, since it is the one the callers store.
    json_object *h = nullptr, *s = nullptr;
    const char* why = nullptr;
    if (!PublisherNet_SafeName(name, clean) || *clean == "rasc_local.json" || *clean == "userdefaults.json")
        why = "its name leaves the save area or names the runner's own file";
    else if (!json_object_is_type(v, json_type_object) || !json_object_object_get_ex(v, "h", &h) ||
             !json_object_is_type(h, json_type_string) || !IsDigest(json_object_get_string(h)))
        why = "its digest is not 64 lowercase hexadecimal digits";
    else if (!json_object_object_get_ex(v, "s", &s) || !SizeOf(s, &e->s))
        why = "its size is not a non-negative integer";
    if (why)
    {
        Log("Remote assets: skipped the entry \"%s\": %s", name, why);
        return false;
    }
    e->h = json_object_get_string(h);
    return true;
}

// Gives null when the file cannot be opened. The caller owns the result and releases it with
// json_object_put, which accepts null.
json_object* ReadJson(const std::string& path)
{
    Log("Reading file:%s", path.c_str());
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::stringstream ss;
    ss << in.rdbuf();
    return PublisherNet_Parse(ss.str(), kMaxManifest);
}

std::string LocalPath(const RmcState& s)
{
    return s.data_path + "rasc_local.json";
}

// Under mx. Written beside and renamed: the record of every verified file is never half written.
bool WriteLocal(RmcState& s)
{
    // json_object_object_add hands the added value to its parent, so the single json_object_put of
    // `root` frees the whole tree.
    json_object* root = json_object_new_object();
    json_object* files = json_object_new_object();
    for (const auto& [name, e] : s.lfiles)
    {
        json_object* o = json_object_new_object();
        json_object_object_add(o, "h", json_object_new_string(e.h.c_str()));
        json_object_object_add(o, "s", json_object_new_int64(e.s));
        json_object_object_add(files, name.c_str(), o);
    }
    json_object_object_add(root, "files", files);
    json_object_object_add(root, "id", json_object_new_string(s.lid.c_str()));
    // The serialised text belongs to `root`, so it is copied into a string before `root` is
    // released.
    const std::string text =
        json_object_to_json_string_ext(root, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    json_object_put(root);
    const std::string path = LocalPath(s), temp = path + ".tmp";
    std::error_code ec;
    std::filesystem::create_directories(s.data_path, ec);
    FILE* f = fopen(temp.c_str(), "wb");
    bool ok = f != nullptr;
    if (f)
    {
        // Buffered output can fail as late as the flush or the close, so all three results count.
        // `ok` stands last in the next two lines so that fflush and fclose still run after a
        // failed write.
        ok = fwrite(text.data(), 1, text.size(), f) == text.size();
        ok = fflush(f) == 0 && ok;
        ok = fclose(f) == 0 && ok;
    }
    // The temporary file lies in the same directory, so the rename replaces the old list in one
    // step; after any failure the old list stays as it was.
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
    {
        unlink(temp.c_str());
        Log("Remote assets: could not write the downloaded list %s", path.c_str());
        return false;
    }
    Log("Remote assets: downloaded list written (%d files)", (int)s.lfiles.size());
    return true;
}

void Post(std::vector<std::pair<std::string, std::string>> texts,
          std::vector<std::pair<std::string, double>> numbers = {})
{
    // Workers post through the main thread's queue, in the order they signal.
    HostQueue_Async(HostQueue_Named("remote_assets.events"),
                    [texts = std::move(texts), numbers = std::move(numbers)]
                    { PublisherNet_Post(texts, numbers); });
}

// Reads the bundle manifest, then the local one. If the bundle manifest is unreadable or its
// project is refused, it returns early with `initialized` false and `rconfig` empty, so Check and
// Download answer "not_found" and FindStart gives an empty string.
void Construct(RmcState& s)
{
    const std::string primary = PublisherNet_Config("RemoteAssetsPrimaryHost", "cdn1.tovira.com") + "/adt";
    const std::string secondary =
        PublisherNet_Config("RemoteAssetsSecondaryHost", "cdn2.tovira.com") + "/adt";
    // FetchFile walks this list in order, so listing each host twice gives it a second try before
    // the next host is asked.
    s.servers = {primary, primary, secondary, secondary};
    Log("Init remote assets client.");
    const char* bundle = iOS_GetBundlePath();
    const std::string path = std::string(bundle ? bundle : "") + "games/rasc_config.json";
    json_object* doc = ReadJson(path);
    json_object *id = nullptr, *project = nullptr, *time = nullptr, *files = nullptr;
    if (!doc || !json_object_is_type(doc, json_type_object))
    {
        Log("Error reading file: %s", path.c_str());
        json_object_put(doc);
        return;
    }
    if (json_object_object_get_ex(doc, "id", &id) && json_object_is_type(id, json_type_string))
        s.conf_id = json_object_get_string(id);
    if (json_object_object_get_ex(doc, "project", &project) && json_object_is_type(project, json_type_string))
        s.project = json_object_get_string(project);
    if (json_object_object_get_ex(doc, "time", &time)) s.time = json_object_get_double(time);
    // The project is one part of every download's path.
    std::string cleanProject;
    if (!PublisherNet_SafeName(s.project, &cleanProject) || cleanProject.find('/') != std::string::npos)
    {
        Log("Error reading file: %s (the project \"%s\" is no name)", path.c_str(), s.project.c_str());
        json_object_put(doc);
        return;
    }
    if (json_object_object_get_ex(doc, "files", &files) && json_object_is_type(files, json_type_object))
    {
        json_object_object_foreach(files, name, value)
        {
            std::string clean;
            Entry e;
            if (ReadEntry(name, value, &clean, &e)) s.rconfig.emplace_back(clean, e);
        }
    }
    // The strings taken from `doc` belong to it; they have all been copied into the state by now.
    json_object_put(doc);
    Log("Remote assets initialized.");
    Log("Project: %s", s.project.c_str());
    Log("Config id: %s", s.conf_id.c_str());
    char date[64] = "";
    const time_t t = (time_t)s.time;
    struct tm tm;
    if (gmtime_r(&t, &tm)) strftime(date, sizeof date, "%Y-%m-%d %H:%M:%SZ", &tm);
    Log("Config date: %s", date);
    s.initialized = true;
    const char* save = iOS_GetSavePath();
    s.data_path = save ? save : "";
    // With no usable local manifest `lfiles` stays empty, so every file counts as needed until a
    // scan or a download records it, even if it is already on disk.
    json_object* local = ReadJson(LocalPath(s));
    json_object *lfiles = nullptr, *lid = nullptr;
    if (local && json_object_is_type(local, json_type_object) &&
        json_object_object_get_ex(local, "files", &lfiles) && json_object_is_type(lfiles, json_type_object) &&
        json_object_object_get_ex(local, "id", &lid) && json_object_is_type(lid, json_type_string))
    {
        s.lid = json_object_get_string(lid);
        json_object_object_foreach(lfiles, name, value)
        {
            std::string clean;
            Entry e;
            if (ReadEntry(name, value, &clean, &e)) s.lfiles[clean] = e;
        }
    }
    else
        Log("Downloaded list not found or corrupted.");
    json_object_put(local);
}

// Takes over the json_object values passed in; they are freed with the object that holds them.
std::string Json(std::initializer_list<std::pair<const char*, json_object*>> members)
{
    json_object* o = json_object_new_object();
    for (const auto& [k, v] : members)
        json_object_object_add(o, k, v);
    const char* text = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
    std::string out = text ? text : "{\"r\":\"error\"}";
    json_object_put(o);
    return out;
}
std::string Reply(const char* r)
{
    return Json({{"r", json_object_new_string(r)}});
}

// Under mx: the needed files of a selector, each once; false when a prefix matches nothing.
bool Needed(RmcState& s, const std::string& selector, std::vector<Task>* tasks)
{
    // Overlapping prefixes would otherwise queue a file twice: with "img,img/ui" the entry
    // "img/ui/a.png" matches both parts but becomes one task. A repeat would also swell the
    // totals.
    std::set<std::string> seen;
    std::stringstream ss(selector);
    std::string prefix;
    std::vector<std::string> prefixes;
    while (std::getline(ss, prefix, ','))
        prefixes.push_back(prefix);
    // An empty selector becomes one empty prefix, which matches every entry. With an empty
    // manifest even that matches nothing, and the result is false.
    if (prefixes.empty()) prefixes.push_back("");
    for (std::string p : prefixes)
    {
        std::replace(p.begin(), p.end(), '\\', '/');
        bool matched = false;
        for (const auto& [name, e] : s.rconfig)
        {
            // A plain text prefix, not a folder test: "img" matches "img/a.png" and also
            // "img2/b.png".
            if (name.compare(0, p.size(), p) != 0) continue;
            // Set before the check against `lfiles`, so a prefix whose files are all up to date
            // counts as found. That is how Check can tell "ready" from "not_found".
            matched = true;
            auto it = s.lfiles.find(name);
            if ((it == s.lfiles.end() || it->second.h != e.h) && seen.insert(name).second)
                tasks->push_back({e.h, name, e.s});
        }
        if (!matched) return false;
    }
    return true;
}

// Tells what Download would fetch without starting anything. For two outdated files of 1000 and
// 500 bytes it answers "not_ready" with size 1500 and count 2.
std::string Check(RmcState& s, const char* selector)
{
    std::vector<Task> tasks;
    {
        std::lock_guard<std::mutex> lock(s.mx);
        if (!Needed(s, selector ? selector : "", &tasks)) return Reply("not_found");
    }
    if (tasks.empty()) return Reply("ready");
    int64_t size = 0;
    for (const Task& t : tasks)
        size += t.s;
    return Json({{"r", json_object_new_string("not_ready")},
                 {"size", json_object_new_int64(size)},
                 {"count", json_object_new_int64((int64_t)tasks.size())}});
}

// Fetches one file into place; false when no server gave it with the right digest.
bool FetchFile(RmcState& s, const Task& t)
{
    const std::string target = s.data_path + t.n;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
    // A copy, because the server list can be replaced while a download runs. A new list takes
    // effect from the next file a worker begins.
    std::vector<std::string> servers;
    {
        std::lock_guard<std::mutex> lock(s.mx);
        servers = s.servers;
    }
    for (const std::string& server : servers)
    {
        if (s.force_cancel) return false;
        // mkstemp replaces the six X characters, which must end the name, with a unique suffix.
        // The file is made beside its target so that the later rename stays within one file
        // system.
        std::string temp = target + ".part-XXXXXX";
        const int fd = mkstemp(temp.data());
        FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (!f)
        {
            // Reached with an open descriptor only when fdopen failed; the descriptor is then
            // still ours to close.
            if (fd >= 0) close(fd);
            continue;
        }
        HostFetchRequest r;
        // Content is addressed by digest, not by file name, so entries with the same digest share
        // one URL.
        r.url = "https://" + server + "/" + s.project + "/content/" + t.h;
        r.timeoutSeconds = kTimeoutSeconds;
        r.maxBytes = t.s;
        r.cancel = &s.force_cancel;
        r.file = f;
        r.share = s.share;
        const HostFetchResult got = HostFetch_Get(r);
        // The close must come before the hashing: it writes out what is still buffered, and the
        // digest is computed from the file on disk.
        const bool closed = fclose(f) == 0;
        std::string digest;
        // The cheap tests come first and the rename last, so the target is replaced only once size
        // and digest match. Until then an older copy of the file stays in place.
        if (got.ok && closed && got.bytes == t.s && HostDigest_Sha256File(temp, &digest) && digest == t.h &&
            rename(temp.c_str(), target.c_str()) == 0)
            return true;
        unlink(temp.c_str());
        if (got.cancelled) return false;
    }
    Log("%s", "Fail to download: @%");
    return false;
}

// The signals, each under mx.
void Downloaded(RmcState& s, const Task& t)
{
    // mx covers the counters, the record and the queueing of the event, so workers finishing
    // together report rising totals in the same order.
    std::lock_guard<std::mutex> lock(s.mx);
    s.bytes_downloaded += t.s;
    s.files_downloaded += 1;
    Post({{"id", "remote_assets"}, {"status", "download"}, {"name", t.n}},
         {{"downloaded_size", (double)s.bytes_downloaded},
          {"total_size", (double)s.bytes_total},
          {"downloaded", (double)s.files_downloaded},
          {"total", (double)s.files_total}});
    s.lfiles[t.n] = {t.h, t.s};
    s.lid = s.conf_id;
    bool written = false;
    // With files of 200000 bytes the first leaves a difference of 200000 and writes nothing; the
    // second makes it 400000, so the list is written and `bytes_prev` becomes 400000. The third
    // waits again. If the process dies in between, the files remain but their records are lost,
    // and a scan can restore them.
    if (s.bytes_downloaded - s.bytes_prev >= kWriteStep)
    {
        s.bytes_prev = s.bytes_downloaded;
        WriteLocal(s);
        written = true;
    }
    // Only successes are counted, and under mx, so exactly one worker sees the two numbers meet,
    // and none does after a failed file. `written` avoids a second write of the same list when the
    // last file also passed the step.
    if (s.files_downloaded == s.files_total)
    {
        if (!written) WriteLocal(s);
        s.busy = false;
        Post({{"id", "remote_assets"}, {"status", "complete"}});
    }
}

void Error(RmcState& s)
{
    std::lock_guard<std::mutex> lock(s.mx);
    // Several workers can fail at about the same time; the first one reports it for the whole
    // download.
    if (s.errorSignalled) return;
    s.errorSignalled = true;
    s.busy = false;
    Log("DOWNLOAD ERROR!!!");
    s.error = true;
    Post({{"id", "remote_assets"}, {"status", "error"}});
}

void Cancelled(RmcState& s, const Task* verified)
{
    std::lock_guard<std::mutex> lock(s.mx);
    // A file that arrived whole as the cancel came is kept on the record.
    if (verified)
    {
        s.lfiles[verified->n] = {verified->h, verified->s};
        s.lid = s.conf_id;
        WriteLocal(s);
    }
    // Each cancelled worker comes here, but the first clears `busy` and posts the event. After an
    // error or a completed download there is nothing left to report.
    if (s.errorSignalled || !s.busy) return;
    Log("Download cancel.");
    s.busy = false;
    Post({{"id", "remote_assets"}, {"status", "cancel"}});
}

void Worker(std::shared_ptr<RmcState> sp)
{
    RmcState& s = *sp;
    Log("START DL WORKER TASK");
    while (!s.force_cancel)
    {
        Task t;
        {
            // Taking the task under mx gives each file to one worker. Tasks leave from the back,
            // so files are fetched roughly in reverse manifest order.
            std::lock_guard<std::mutex> lock(s.mx);
            if (s.cur_downloads.empty())
            {
                Log("FINISH DL WORKER TASK");
                s.running.fetch_sub(1);
                return;
            }
            t = std::move(s.cur_downloads.back());
            s.cur_downloads.pop_back();
        }
        if (!FetchFile(s, t))
        {
            // A fetch broken off by a cancel also returns false; it must end as a cancel, not as
            // an error.
            if (s.force_cancel) break;
            // Error must run before `force_cancel` is set. In the other order another worker could
            // see the flag first, reach Cancelled while `busy` is still true, and post "cancel"
            // for a download that failed.
            Error(s);
            s.force_cancel = true;
            s.running.fetch_sub(1);
            return;
        }
        if (s.force_cancel)
            Cancelled(s, &t);
        else
            Downloaded(s, t);
    }
    Cancelled(s, nullptr);
    s.running.fetch_sub(1);
}

// Must not be called with mx held, since a worker may need mx to finish, nor from a worker, which
// would wait for itself.
void JoinWorkers(RmcState& s)
{
    for (std::thread& w : s.workers)
        if (w.joinable()) w.join();
    s.workers.clear();
}

// Answers at once with "busy", "not_found", "ready" or "start"; only "start" is followed by
// events. After a cancel it keeps answering "busy" until the last worker has ended.
std::string Download(const std::shared_ptr<RmcState>& sp, const char* selector)
{
    RmcState& s = *sp;
    if (s.running.load() > 0) return Reply("busy");
    JoinWorkers(s); // all have ended
    if (!s.share) s.share = HostFetch_NewShare();
    // Cleared only after the old workers are joined, because clearing it earlier could let one of
    // them carry on. It also drops a cancel that was asked for while nothing ran.
    s.force_cancel = false;
    s.error = false;
    s.busy = true;
    std::vector<Task> tasks;
    {
        std::lock_guard<std::mutex> lock(s.mx);
        if (!Needed(s, selector ? selector : "", &tasks))
        {
            s.busy = false;
            return Reply("not_found");
        }
        if (tasks.empty())
        {
            s.busy = false;
            return Reply("ready");
        }
        s.files_total = (int64_t)tasks.size();
        s.bytes_total = 0;
        for (const Task& t : tasks)
            s.bytes_total += t.s;
        s.files_downloaded = s.bytes_downloaded = s.bytes_prev = 0;
        s.errorSignalled = false;
        s.cur_downloads = std::move(tasks);
    }
    // Set before the first thread starts, because a worker may finish and lower the count while
    // others are still being created.
    s.running = kWorkers;
    for (int i = 0; i < kWorkers; ++i)
        s.workers.emplace_back(Worker, sp);
    return Json({{"r", json_object_new_string("start")},
                 {"size", json_object_new_int64(s.bytes_total)},
                 {"count", json_object_new_int64(s.files_total)}});
}

// Rebuilds the record from the disk: a bundle manifest file that exists and has the right digest
// is recorded, anything else counts as needed again. mx is held while all the files are hashed, so
// other calls that need it wait.
void Scan(RmcState& s)
{
    std::lock_guard<std::mutex> lock(s.mx);
    s.lfiles.clear();
    s.lid = s.conf_id;
    for (const auto& [name, e] : s.rconfig)
    {
        const std::string path = s.data_path + name;
        if (access(path.c_str(), F_OK) != 0) continue;
        Log("FOUND FOR %s", path.c_str());
        std::string digest;
        if (HostDigest_Sha256File(path, &digest) && digest == e.h) s.lfiles[name] = e;
    }
    WriteLocal(s);
}

// Gives the next name and moves on; an empty string marks the end. The caller holds mx.
std::string FindNext(RmcState& s)
{
    if (s.find_pos < 0 || (size_t)s.find_pos >= s.find_list.size()) return "";
    return s.find_list[(size_t)s.find_pos++];
}

// Lists what lies directly in a folder, judged by the manifest and not by the disk. For "img", the
// entry "img/a.png" becomes "./img/a.png" and gives "a.png", while "img/ui/b.png" gives "ui", once
// however many files lie below it. The caller holds mx.
std::string FindStart(RmcState& s, const char* folder)
{
    if (!s.initialized) return "";
    std::string f = folder ? folder : "";
    std::replace(f.begin(), f.end(), '\\', '/');
    if (f.compare(0, 2, "./") != 0) f = "./" + f;
    s.find_path = f;
    s.find_list.clear();
    for (const auto& [name, e] : s.rconfig)
    {
        std::string n = "./" + name;
        if (n.compare(0, f.size(), f) != 0) continue;
        n.erase(0, f.size()); // its first occurrence is where it begins
        if (!n.empty() && n[0] == '/') n.erase(0, 1);
        if (const size_t slash = n.find('/'); slash != std::string::npos) n.resize(slash);
        if (std::find(s.find_list.begin(), s.find_list.end(), n) == s.find_list.end())
            s.find_list.push_back(n);
    }
    s.find_pos = 0;
    return FindNext(s);
}

// Every object's state, so that the end of a game stops its downloads: their
// events were for the game that has gone.
std::mutex s_liveLock;
// Weak pointers, so that this list does not keep the state of a destroyed object alive.
std::vector<std::weak_ptr<RmcState>> s_live;

void StopAll()
{
    // Strong references are gathered under the lock and the joins done after it is released, so
    // creating another object does not wait for workers to end.
    std::vector<std::shared_ptr<RmcState>> live;
    {
        std::lock_guard<std::mutex> lock(s_liveLock);
        for (const auto& w : s_live)
            if (auto sp = w.lock()) live.push_back(sp);
    }
    for (const auto& sp : live)
    {
        sp->force_cancel = true;
        JoinWorkers(*sp);
    }
}
// Initialising this constant registers StopAll once, at program start.
const bool s_endListener = (Runner_AddEndListener(StopAll), true);

struct RmcObject : ExtObject
{
    std::shared_ptr<RmcState> s = std::make_shared<RmcState>();
    RmcObject()
    {
        Construct(*s);
        std::lock_guard<std::mutex> lock(s_liveLock);
        s_live.erase(std::remove_if(s_live.begin(), s_live.end(), [](const auto& w) { return w.expired(); }),
                     s_live.end());
        s_live.push_back(s);
    }
    ~RmcObject() override
    {
        // The flag comes first; without it the join would wait until the workers had fetched the
        // whole remaining list.
        s->force_cancel = true;
        JoinWorkers(*s);
    }
};

// The cast is unchecked. It holds because this class's `make` creates an RmcObject.
RmcState& State(ExtObject& self)
{
    return *static_cast<RmcObject&>(self).s;
}
ExtValue Text(std::string t)
{
    ExtValue v;
    v.object = std::make_shared<const std::string>(std::move(t));
    return v;
}
// Turns a missing or null first argument into an empty string. The pointer belongs to the argument
// list, so use it or copy it within the call.
const char* Arg(const std::vector<ExtValue>& a)
{
    return a.empty() || !a[0].text ? "" : a[0].text;
}
} // namespace

void lf_rmc_Register()
{
    using Args = const std::vector<ExtValue>&;
    ExtClass c;
    c.name = "lf_rmc";
    c.superclass = "NSObject";
    c.make = [] { return std::make_unique<RmcObject>(); };
    c.methods = {
        {"remote_assets_set_servers:", "v*",
         [](ExtObject& self, Args a)
         {
             RmcState& s = State(self);
             // Parsed before mx is taken, skipping empty items. An argument with no items leaves
             // the list empty, and FetchFile then fails without a request.
             std::vector<std::string> servers;
             std::stringstream ss(Arg(a));
             for (std::string item; std::getline(ss, item, ',');)
                 if (!item.empty()) servers.push_back(item);
             std::lock_guard<std::mutex> lock(s.mx);
             s.servers = servers;
             Log("Remote assets set servers list:");
             for (const std::string& server : servers)
                 Log("\"%s\"", server.c_str());
             return ExtValue{};
         }},
        {"remote_assets_config_id", "@", [](ExtObject& self, Args) { return Text(State(self).conf_id); }},
        {"remote_assets_local_config_id", "@",
         [](ExtObject& self, Args)
         {
             RmcState& s = State(self);
             std::lock_guard<std::mutex> lock(s.mx);
             return Text(s.lid);
         }},
        {"remote_assets_scan", "v",
         [](ExtObject& self, Args)
         {
             Scan(State(self));
             return ExtValue{};
         }},
        {"remote_assets_check:", "@*",
         [](ExtObject& self, Args a) { return Text(Check(State(self), Arg(a))); }},
        {"remote_assets_download:", "@*",
         [](ExtObject& self, Args a) { return Text(Download(static_cast<RmcObject&>(self).s, Arg(a))); }},
        {"remote_assets_cancel", "v",
         [](ExtObject& self, Args)
         {
             // Only raises the flag and returns. The workers notice it between files and servers,
             // or during a transfer through the request's `cancel` pointer, and one of them posts
             // the "cancel" event.
             State(self).force_cancel = true;
             return ExtValue{};
         }},
        {"remote_assets_find_start:", "@*",
         [](ExtObject& self, Args a)
         {
             RmcState& s = State(self);
             // FindStart and FindNext do not lock for themselves, so the lock is taken here.
             std::lock_guard<std::mutex> lock(s.mx);
             return Text(FindStart(s, Arg(a)));
         }},
        {"remote_assets_find_next", "@",
         [](ExtObject& self, Args)
         {
             RmcState& s = State(self);
             std::lock_guard<std::mutex> lock(s.mx);
             return Text(FindNext(s));
         }},
    };
    ExtensionClass_Register(std::move(c));
}
