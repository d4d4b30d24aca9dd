// Opening a URL (see the header).
#include "Host/Host_UrlOpener.h"

#include "Host/Host_Window.h"
#include "Platform/Console.h"

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace
{
std::vector<std::string>* s_double = nullptr;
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
