// The glue base of the native extension classes (see the header).
#include "Host/Host_Glue.h"

#include "Files/IO/IniFile.h"
#include "Files/IO/Async_Event.h"
#include "Files/IO/LoadSave.h"
#include "Files/Option/Option_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/Support_Various.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

// =============================================================================
// user defaults
// =============================================================================

namespace
{
// Gives native extension code what it expects of its platform: stored user defaults, a read-only
// application config, serial task queues and a way to post results as events. Defaults and config
// are read on first use and then kept in memory; defaults reach the disk only through
// HostUserDefaults_Synchronize. Tasks may be queued from several threads but run inside
// HostQueue_Pump, on the thread that calls it. HostGlue_EndGame, registered as an end listener,
// runs what is due, drops the rest, saves the defaults and forgets the cached values, so that the
// next game starts afresh.
std::mutex s_defaultsLock;
bool s_defaultsLoaded = false;
// Set when memory holds something the file does not; a save without it writes nothing.
bool s_defaultsDirty = false;
std::map<std::string, UserDefaultValue> s_defaults;

void WriteText(std::string& out, const std::string& s)
{
    out += '"';
    for (unsigned char c : s)
    {
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += (char)c;
        }
        else if (c < 0x20)
        {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        }
        else
            out += (char)c;
    }
    out += '"';
}

// A reader of the one shape the file holds: an object of numbers, flags, texts
// and arrays of texts. Anything else stops the read (the file is then ignored).
struct Reader
{
    // The text must end in a zero byte: that is what stops the scans, as there is no length to
    // check.
    const char* p;
    void Space()
    {
        while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')
            ++p;
    }
    // On a mismatch the blanks are consumed but the character is not, so another one can be tried
    // at the same place.
    bool Eat(char c)
    {
        Space();
        if (*p != c) return false;
        ++p;
        return true;
    }
    bool Text(std::string* out)
    {
        // A false return can leave part of the text in *out; ReadDefaults then drops the whole
        // file.
        if (!Eat('"')) return false;
        out->clear();
        while (*p && *p != '"')
        {
            if (*p != '\\')
            {
                *out += *p++;
                continue;
            }
            ++p;
            switch (*p)
            {
            case '"':
            case '\\':
            case '/': *out += *p++; break;
            case 'n': *out += '\n', ++p; break;
            case 't': *out += '\t', ++p; break;
            case 'u':
            {
                // Only the control characters the writer escapes come back this way.
                char hex[5] = {};
                // The pointer stands on the u and steps before each read, so it ends on the fourth
                // digit and one more step leaves the escape. A text that ends early gives a zero
                // byte and fails.
                for (int i = 0; i < 4; ++i)
                    if (!(hex[i] = *++p)) return false;
                ++p;
                *out += (char)strtol(hex, nullptr, 16);
                break;
            }
            default: return false;
            }
        }
        // At the end of the input there is no quote to eat, so an unterminated text fails here.
        return Eat('"');
    }
    // Expects a fresh value: list items are appended to whatever is there.
    bool Value(UserDefaultValue* v)
    {
        Space();
        if (*p == '"')
        {
            v->kind = UserDefaultValue::Text;
            return Text(&v->text);
        }
        if (!strncmp(p, "true", 4) || !strncmp(p, "false", 5))
        {
            v->kind = UserDefaultValue::Flag;
            v->flag = *p == 't';
            p += v->flag ? 4 : 5;
            return true;
        }
        if (*p == '[')
        {
            ++p;
            v->kind = UserDefaultValue::List;
            // The empty list is taken here because the loop below demands an item first; for the
            // same reason a comma before the closing bracket fails.
            if (Eat(']')) return true;
            do
            {
                std::string item;
                if (!Text(&item)) return false;
                v->list.push_back(item);
            } while (Eat(','));
            return Eat(']');
        }
        char* end = nullptr;
        v->number = strtod(p, &end);
        // strtod moved nowhere, so this is no number and no other kind either.
        if (end == p) return false;
        v->kind = UserDefaultValue::Number;
        p = end;
        return true;
    }
};

// The file's values into *out; false when the file is damaged (a missing file is empty).
bool ReadDefaults(const std::string& path, std::map<std::string, UserDefaultValue>* out)
{
    out->clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    Reader r{text.c_str()};
    // An empty file has no brace and counts as damaged, unlike a missing one.
    bool ok = r.Eat('{');
    if (ok && !r.Eat('}'))
    {
        do
        {
            std::string key;
            UserDefaultValue v;
            ok = r.Text(&key) && r.Eat(':') && r.Value(&v);
            // When a key occurs twice, the later value wins.
            if (ok) (*out)[key] = v;
        } while (ok && r.Eat(','));
        ok = ok && r.Eat('}');
    }
    if (!ok)
    {
        out->clear();
        g_ReleaseConsoleOutput.Output("User defaults file %s is damaged: starting without it\n", path.c_str());
    }
    return ok;
}

// Where the held values came from; compared with the current path to notice that the save area has
// moved.
std::string s_loadedPath;

// The caller holds s_defaultsLock. Called before each access, so that the first use reads the file
// and a changed path is picked up.
void LoadLocked()
{
    const std::string path = HostUserDefaults_Path();
    if (s_defaultsLoaded && path == s_loadedPath) return;
    std::map<std::string, UserDefaultValue> read;
    // The result is not needed: a damaged file leaves the map empty. The file itself stays as it
    // is until a change is saved over it.
    ReadDefaults(path, &read);
    if (s_defaultsLoaded)
    {
        // The save area moved (the archive named the game after the launch had
        // stored values): what was held goes with it, over what is already there.
        for (auto& [key, v] : s_defaults)
            read[key] = std::move(v);
        s_defaultsDirty = true;
    }
    s_defaults = std::move(read);
    s_defaultsLoaded = true;
    s_loadedPath = path;
}

// The common end of the setters. The value is marked as changed even when it equals the old one.
void Set(const char* key, UserDefaultValue v)
{
    if (!key) return;
    std::lock_guard<std::mutex> lock(s_defaultsLock);
    LoadLocked();
    s_defaults[key] = std::move(v);
    s_defaultsDirty = true;
}
} // namespace

std::string HostUserDefaults_Path()
{
    const char* save = iOS_GetSavePath();
    // The name is appended directly to the save path, with no separator put between them.
    return std::string(save ? save : "") + "userdefaults.json";
}

UserDefaultValue HostUserDefaults_Get(const char* key)
{
    if (!key) return {};
    std::lock_guard<std::mutex> lock(s_defaultsLock);
    LoadLocked();
    auto it = s_defaults.find(key);
    // Returned as a copy, so the caller can use it after the lock is gone. A missing key gives a
    // default-made value.
    return it == s_defaults.end() ? UserDefaultValue{} : it->second;
}

void HostUserDefaults_SetNumber(const char* key, double value)
{
    UserDefaultValue v;
    v.kind = UserDefaultValue::Number;
    v.number = value;
    Set(key, std::move(v));
}

void HostUserDefaults_SetFlag(const char* key, bool value)
{
    UserDefaultValue v;
    v.kind = UserDefaultValue::Flag;
    v.flag = value;
    Set(key, std::move(v));
}

void HostUserDefaults_SetText(const char* key, const char* value)
{
    UserDefaultValue v;
    v.kind = UserDefaultValue::Text;
    // Null is stored as an empty text; it does not remove the key.
    v.text = value ? value : "";
    Set(key, std::move(v));
}

void HostUserDefaults_SetList(const char* key, const std::vector<std::string>& value)
{
    UserDefaultValue v;
    v.kind = UserDefaultValue::List;
    v.list = value;
    Set(key, std::move(v));
}

void HostUserDefaults_Remove(const char* key)
{
    if (!key) return;
    std::lock_guard<std::mutex> lock(s_defaultsLock);
    LoadLocked();
    // Removing a key that is not there causes no write.
    if (s_defaults.erase(key)) s_defaultsDirty = true;
}

bool HostUserDefaults_Synchronize()
{
    std::lock_guard<std::mutex> lock(s_defaultsLock);
    // Follows a moved save area before writing. If nothing was loaded, nothing can have changed
    // and no file is read.
    if (s_defaultsLoaded) LoadLocked();
    if (!s_defaultsDirty) return true;
    std::string out = "{";
    for (const auto& [key, v] : s_defaults)
    {
        // Only the opening brace is there before the first entry, so the comma goes in front of
        // each later one.
        if (out.size() > 1) out += ",";
        out += "\n  ";
        WriteText(out, key);
        out += ": ";
        switch (v.kind)
        {
        case UserDefaultValue::Number:
        {
            char n[40];
            // 17 significant digits bring a double back exactly: 0.1 is written as
            // 0.10000000000000001.
            snprintf(n, sizeof n, "%.17g", v.number);
            // JSON has no infinities or NaN: they are kept as 0.
            out += std::strchr(n, 'n') || std::strchr(n, 'i') ? "0" : n;
            break;
        }
        case UserDefaultValue::Flag: out += v.flag ? "true" : "false"; break;
        case UserDefaultValue::List:
            out += "[";
            for (size_t i = 0; i < v.list.size(); ++i)
            {
                if (i) out += ", ";
                WriteText(out, v.list[i]);
            }
            out += "]";
            break;
        default: WriteText(out, v.text); break;
        }
    }
    out += "\n}\n";
    const std::string path = HostUserDefaults_Path();
    // The text goes to a file beside the target, which a rename then replaces in one step, so a
    // write that fails midway leaves the old defaults intact.
    const std::string temp = path + ".tmp";
    // The save area may not exist yet at launch.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    FILE* f = fopen(temp.c_str(), "wb");
    bool ok = f != nullptr;
    if (f)
    {
        ok = fwrite(out.data(), 1, out.size(), f) == out.size();
        // Each call stands before the "&& ok", so the file is flushed and closed even after a
        // short write. Buffered data may fail only at this point, so both results count.
        ok = fflush(f) == 0 && ok;
        ok = fclose(f) == 0 && ok;
    }
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    // The changed mark stays set after a failure, so the next call tries again.
    if (!ok)
    {
        remove(temp.c_str());
        g_ReleaseConsoleOutput.Output("Could not save the user defaults to %s\n", path.c_str());
        return false;
    }
    s_defaultsDirty = false;
    return true;
}

// Drops what is in memory, unsaved changes included; the next access reads the file again.
void HostUserDefaults_Reload()
{
    std::lock_guard<std::mutex> lock(s_defaultsLock);
    s_defaultsLoaded = false;
    s_defaultsDirty = false;
    s_defaults.clear();
}

// =============================================================================
// application config
// =============================================================================

namespace
{
// The config has no lock, so calls that read or reload it must not overlap.
bool s_configRead = false;
std::map<std::string, std::string> s_config;

std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r");
    size_t b = s.find_last_not_of(" \t\r");
    // Blanks alone give an empty text. For " a b " the ends are 1 and 3, and three characters from
    // 1 give "a b". The carriage return is included for files with Windows line ends.
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}
} // namespace

bool HostAppConfig_Get(const char* key, std::string* value)
{
    if (!key) return false;
    if (!s_configRead)
    {
        // Set before the file is opened, so a missing file is looked for once and not on every
        // request.
        s_configRead = true;
        // HostAppConfig_Reload only lowers the flag, so the old entries go here.
        s_config.clear();
        const char* bundle = iOS_GetBundlePath();
        std::ifstream in(std::string(bundle ? bundle : "") + "AppConfig.ini");
        std::string line;
        while (std::getline(in, line))
        {
            line = Trim(line);
            const size_t eq = line.find('=');
            if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
            // The line is split at its first equals sign, so "a=b=c" gives the value "b=c".
            // emplace keeps an existing entry: the first of two equal keys wins.
            s_config.emplace(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
        }
    }
    if (auto it = s_config.find(key); it != s_config.end())
    {
        if (value) *value = it->second;
        return true;
    }
    // Only a key missing from AppConfig.ini is looked up in the options; one present there with an
    // empty value counts as found.
    IniKey* k = g_pOptionsFile ? g_pOptionsFile->FindKey("iOS", key) : nullptr;
    if (!k || !k->value) return false;
    if (value) *value = k->value;
    return true;
}

std::vector<std::string> HostAppConfig_GetList(const char* key)
{
    std::vector<std::string> items;
    std::string value;
    if (!HostAppConfig_Get(key, &value)) return items;
    std::stringstream ss(value);
    std::string item;
    // Empty items are left out: "a, ,b" gives a and b. An absent key and an empty value both give
    // an empty list.
    while (std::getline(ss, item, ','))
        if (!(item = Trim(item)).empty()) items.push_back(item);
    return items;
}

void HostAppConfig_Reload()
{
    s_configRead = false;
}

// =============================================================================
// serial queues
// =============================================================================

namespace
{
struct Task
{
    // An absolute time on the Timing_Time clock, in microseconds.
    int64_t due;
    std::function<void()> run;
};
struct Queue
{
    std::string name;
    std::vector<Task> tasks; // in the order they were queued
};
std::mutex s_queueLock;
// A queue's number is its index here. Queues are added but not removed, so a number stays good,
// even across the end of a game.
std::vector<Queue> s_queues;

// Takes the first due task of a queue, if any. A serial queue runs its tasks in
// order, so a delayed task holds back the ones queued after it.
bool TakeDue(int32_t q, int64_t now, std::function<void()>* out)
{
    std::lock_guard<std::mutex> lock(s_queueLock);
    if (q < 0 || (size_t)q >= s_queues.size()) return false;
    auto& tasks = s_queues[(size_t)q].tasks;
    // Only the front task is looked at: if it is due in a second, a task behind it that is due now
    // waits as well.
    if (tasks.empty() || tasks.front().due > now) return false;
    *out = std::move(tasks.front().run);
    // The task has left the queue before it runs, so it may queue others freely.
    tasks.erase(tasks.begin());
    return true;
}
} // namespace

// Finds the queue of that name or makes it. Null and the empty name mean the same queue.
int32_t HostQueue_Named(const char* name)
{
    std::lock_guard<std::mutex> lock(s_queueLock);
    const std::string n = name ? name : "";
    for (size_t i = 0; i < s_queues.size(); ++i)
        if (s_queues[i].name == n) return (int32_t)i;
    s_queues.push_back({n, {}});
    return (int32_t)s_queues.size() - 1;
}

void HostQueue_AsyncAfter(int32_t queue, int64_t delayMicros, std::function<void()> task)
{
    if (!task) return;
    std::lock_guard<std::mutex> lock(s_queueLock);
    // A task for an unknown queue is dropped without a message.
    if (queue < 0 || (size_t)queue >= s_queues.size()) return;
    s_queues[(size_t)queue].tasks.push_back({Timing_Time() + (delayMicros > 0 ? delayMicros : 0), std::move(task)});
}

void HostQueue_Async(int32_t queue, std::function<void()> task)
{
    HostQueue_AsyncAfter(queue, 0, std::move(task));
}

int32_t HostQueue_Pump()
{
    size_t count;
    {
        std::lock_guard<std::mutex> lock(s_queueLock);
        // A queue first named by a running task is not visited until the next pump.
        count = s_queues.size();
    }
    // The time is taken once. A task that queues itself again gets a later due time as soon as the
    // clock has moved on, and so waits for the next pump instead of keeping this one busy.
    const int64_t now = Timing_Time();
    int32_t ran = 0;
    for (size_t q = 0; q < count; ++q)
    {
        // The lock is not held while a task runs: a task may queue more.
        std::function<void()> task;
        while (TakeDue((int32_t)q, now, &task))
        {
            task();
            ++ran;
        }
    }
    return ran;
}

namespace
{
// How many answers are still on their way, as told by HostQueue_Hold.
std::atomic<int32_t> s_held{0};
} // namespace

void HostQueue_Hold(int32_t delta)
{
    // Raise it before the work starts and lower it after the answer has been queued; otherwise the
    // end of the game could find an empty queue and nothing held, and stop waiting.
    s_held.fetch_add(delta);
}

void HostGlue_EndGame()
{
    // What the tasks queue runs too, and answers still on their way are waited
    // for: the wait is on the real clock, as the workers' transfers are.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(HOSTQUEUE_END_WAIT);
    // The count bounds tasks that keep queuing more, as the deadline is looked at only in a round
    // that ran nothing.
    for (int rounds = 0; rounds < 1000; ++rounds)
    {
        if (HostQueue_Pump() > 0) continue;
        // With nothing held there is no waiting: tasks delayed into the future are dropped below.
        if (s_held.load() <= 0 || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(s_queueLock);
        for (Queue& q : s_queues)
        {
            dropped += q.tasks.size();
            // The captured objects are destroyed under the lock, so their destructors must not
            // call the queue functions.
            q.tasks.clear();
        }
    }
    if (dropped) g_ReleaseConsoleOutput.Output("Dropped %d delayed tasks at the end of the game\n", (int)dropped);
    // The save has to come first, because the reload throws unsaved values away.
    HostUserDefaults_Synchronize();
    HostUserDefaults_Reload();
    HostAppConfig_Reload();
}

namespace
{
// The end of every game reaches the glue, whoever ends it.
const bool s_endListener = (Runner_AddEndListener(HostGlue_EndGame), true);
} // namespace

// =============================================================================
// kind-70 maps
// =============================================================================

bool HostGlue_PostMap(const std::vector<std::pair<std::string, std::string>>& entries)
{
    const int32_t map = DsMap_Create();
    // Without a map nothing is posted, and the caller learns it from the result.
    if (map < 0) return false;
    for (const auto& [key, value] : entries)
        DsMap_AddString(map, key.c_str(), value.c_str());
    // The map is filled before it is posted and is not touched or destroyed here afterwards.
    AsyncEvent_Post(map, 70);
    return true;
}
