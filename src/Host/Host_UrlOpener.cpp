// Opening a URL (see the header).
#include "Host/Host_UrlOpener.h"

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

bool HostUrlOpener_CanOpen(const char* url)
{
    if (!url) return false;
    const char* colon = strchr(url, ':');
    const std::string scheme(url, colon ? (size_t)(colon - url) : 0);
    const std::vector<std::string> declared = HostAppConfig_GetList("LSApplicationQueriesSchemes");
    // Schemes compare without regard to case; an empty one names nothing.
    auto same = [&](const std::string& s)
    { return strcasecmp(s.c_str(), scheme.c_str()) == 0; };
    if (scheme.empty() || std::none_of(declared.begin(), declared.end(), same))
    {
        g_ReleaseConsoleOutput.Output("canOpenURL: failed for URL: \"%s\" - the scheme is not declared queryable\n", url);
        return false;
    }
    // A scheme is letters, digits, '+', '-' and '.', so it passes to xdg-mime as it is.
    for (char c : scheme)
        if (!isalnum((unsigned char)c) && c != '+' && c != '-' && c != '.') return false;
    if (s_handlers) return std::any_of(s_handlers->begin(), s_handlers->end(), same);
    return !SchemeHandler(scheme).empty();
}
