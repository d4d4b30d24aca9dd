// Opening a URL (see the header).
#include "Host/Host_UrlOpener.h"

#include "Files/Runner/Runner_Main.h"
#include "Host/Host_Glue.h"
#include "Host/Host_Window.h"
#include "Platform/Console.h"

#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
std::vector<std::string>* s_double = nullptr;
const std::vector<std::string>* s_handlers = nullptr;
}

bool HostUrlOpener_Open(const char* url)
{
    if (!url) return false;
    if (s_double)
    {
        s_double->push_back(url);
        return true;
    }
    if (!HostWindow_IsOpen())
    {
        g_ConsoleOutput.Output("No desktop to open a URL in: nothing opened (%s)\n", url);
        return false;
    }
    char program[] = "xdg-open";
    std::string argument(url);
    char* argv[] = {program, argument.data(), nullptr};
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
    if (error != 0)
    {
        g_ConsoleOutput.Output("Could not start xdg-open for %s\n", url);
        return false;
    }
    // xdg-open returns once the handler has it; reap it without holding up the frame.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

void HostUrlOpener_UseDouble(std::vector<std::string>* opened)
{
    s_double = opened;
}

void HostUrlOpener_UseHandlerDouble(const std::vector<std::string>* schemes)
{
    s_handlers = schemes;
}

namespace
{
// The desktop's handler of a scheme, by xdg-mime; "" when it names none.
std::string SchemeHandler(const std::string& scheme)
{
    int out[2];
    if (pipe(out) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char program[] = "xdg-mime", query[] = "query", def[] = "default";
    std::string type = "x-scheme-handler/" + scheme;
    char* argv[] = {program, query, def, type.data(), nullptr};
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string handler;
    if (error == 0)
    {
        char buffer[256];
        ssize_t n;
        // A handler's name is one short line; more than a few kilobytes is not one.
        while ((n = read(out[0], buffer, sizeof buffer)) > 0 && handler.size() < 4096)
            handler.append(buffer, (size_t)n);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) handler.clear();
    }
    else
        g_ConsoleOutput.Output("Could not start xdg-mime to ask for a handler of %s\n", scheme.c_str());
    close(out[0]);
    while (!handler.empty() && (handler.back() == '\n' || handler.back() == ' ')) handler.pop_back();
    return handler;
}
} // namespace

namespace
{
// The desktop's handlers by scheme, asked off the main thread: xdg-mime is a shell
// script that takes tens of milliseconds, too long for a frame. The schemes the
// application declares are asked for as soon as they are known (HostUrlOpener_
// Prefetch); a check waits only for an answer still on its way. The desktop's
// handlers are taken to stay as they were for the run.
struct HandlerCache
{
    static constexpr int kWorkers = 4;
    std::mutex lock;
    std::condition_variable answered, work;
    std::map<std::string, bool> answers; // by scheme, lower case
    std::deque<std::string> waiting;     // asked for, not yet taken by a worker
    std::vector<std::string> inFlight;
    std::vector<std::thread> workers;
    pid_t owner = 0; // a forked child has none of the parent's workers
    bool stop = false;

    ~HandlerCache()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
            waiting.clear();
        }
        work.notify_all();
        if (owner == getpid())
            for (std::thread& t : workers)
                if (t.joinable()) t.join();
        for (std::thread& t : workers)
            if (t.joinable()) t.detach();
    }
    bool Known(const std::string& scheme) const
    {
        return answers.count(scheme) ||
               std::find(waiting.begin(), waiting.end(), scheme) != waiting.end() ||
               std::find(inFlight.begin(), inFlight.end(), scheme) != inFlight.end();
    }
    // Under the lock.
    void Ask(const std::string& scheme)
    {
        if (owner != getpid())
        {
            // What the parent had on its way is asked again here.
            for (std::thread& t : workers)
                t.detach();
            workers.clear();
            for (const std::string& s : inFlight)
                waiting.push_back(s);
            inFlight.clear();
            owner = getpid();
        }
        if (stop || Known(scheme)) return;
        waiting.push_back(scheme);
        if ((int)workers.size() < kWorkers) workers.emplace_back([this] { Run(); });
        work.notify_one();
    }
    void Run()
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;)
        {
            work.wait(hold, [this] { return stop || !waiting.empty(); });
            if (stop) return;
            const std::string scheme = waiting.front();
            waiting.pop_front();
            inFlight.push_back(scheme);
            hold.unlock();
            const bool has = !SchemeHandler(scheme).empty();
            hold.lock();
            inFlight.erase(std::find(inFlight.begin(), inFlight.end(), scheme));
            answers[scheme] = has;
            answered.notify_all();
        }
    }
    bool Answer(const std::string& scheme)
    {
        std::unique_lock<std::mutex> hold(lock);
        Ask(scheme);
        answered.wait(hold, [&] { return stop || answers.count(scheme); });
        return !stop && answers[scheme];
    }
};
HandlerCache s_cache;

// A game that ends may give way to another desktop (a relaunch, the next test):
// the next asks again.
void ForgetHandlers()
{
    std::lock_guard<std::mutex> hold(s_cache.lock);
    s_cache.answers.clear();
}
const bool s_endListener = (Runner_AddEndListener(ForgetHandlers), true);

std::string Lower(std::string s)
{
    for (char& c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// A scheme is letters, digits, '+', '-' and '.', so it passes to xdg-mime as it is.
bool IsScheme(const std::string& scheme)
{
    if (scheme.empty()) return false;
    for (char c : scheme)
        if (!isalnum((unsigned char)c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}
} // namespace

void HostUrlOpener_Prefetch()
{
    if (s_handlers) return;
    const std::vector<std::string> declared = HostAppConfig_GetList("LSApplicationQueriesSchemes");
    std::lock_guard<std::mutex> hold(s_cache.lock);
    for (const std::string& scheme : declared)
        if (IsScheme(scheme)) s_cache.Ask(Lower(scheme));
}

bool HostUrlOpener_CanOpen(const char* url)
{
    if (!url) return false;
    const char* colon = strchr(url, ':');
    const std::string scheme(url, colon ? (size_t)(colon - url) : 0);
    // Web links are the web browser's: any application may open them, declared or
    // not, as url_open does.
    if (strcasecmp(scheme.c_str(), "http") == 0 || strcasecmp(scheme.c_str(), "https") == 0) return true;
    const std::vector<std::string> declared = HostAppConfig_GetList("LSApplicationQueriesSchemes");
    // Schemes compare without regard to case; an empty one names nothing.
    auto same = [&](const std::string& s)
    { return strcasecmp(s.c_str(), scheme.c_str()) == 0; };
    if (scheme.empty() || std::none_of(declared.begin(), declared.end(), same))
    {
        g_ReleaseConsoleOutput.Output("canOpenURL: failed for URL: \"%s\" - the scheme is not declared queryable\n", url);
        return false;
    }
    if (!IsScheme(scheme)) return false;
    if (s_handlers) return std::any_of(s_handlers->begin(), s_handlers->end(), same);
    return s_cache.Answer(Lower(scheme));
}
