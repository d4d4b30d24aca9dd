// A test server for a whole suite: a Python script started with a folder of its
// own as its one argument. It prints one line "READY key=value ..." once it
// listens, and ends on SIGTERM or when its standard input closes.
#pragma once
#include <csignal>
#include <filesystem>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testserver
{
// Starts Debian's interpreter (it has python3-websockets; a user's may not) on a
// script with one argument; its standard input and output come back as pipes.
// Gives the pid, or -1 with both pipes closed.
inline pid_t SpawnPython(const std::string& script, const std::string& argument, int& input, int& output)
{
    input = output = -1;
    int out[2], in[2];
    if (pipe(out) != 0) return -1;
    if (pipe(in) != 0)
    {
        close(out[0]), close(out[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    char* argv[] = {(char*)python.c_str(), (char*)script.c_str(), (char*)argument.c_str(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, python.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (spawned != 0)
    {
        close(in[1]), close(out[0]);
        return -1;
    }
    input = in[1];
    output = out[0];
    return pid;
}

struct ScriptServer
{
    pid_t pid = -1;
    int input = -1;
    int output = -1; // kept open only when asked for: the script's lines after READY
    std::filesystem::path dir;
    std::map<std::string, std::string> ready; // the READY line's words
    std::string rest;                         // what arrived after the READY line

    bool Start(const std::string& script, const std::string& name, bool keepOutput = false)
    {
        namespace fs = std::filesystem;
        dir = fs::temp_directory_path() / ("runner-" + name + "-" + std::to_string(getpid()));
        fs::create_directories(dir);
        pid = SpawnPython(script, dir.string(), input, output);
        if (pid < 0) return false;
        // HTTPS servers make their certificates first: a while on a loaded machine.
        std::string line;
        for (int waited = 0; waited < 1200 && line.find('\n') == std::string::npos; ++waited)
        {
            pollfd p{output, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[512];
            const ssize_t n = read(output, buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, (size_t)n);
        }
        if (!keepOutput) Close(output);
        if (line.rfind("READY ", 0) != 0) return false;
        const size_t end = line.find('\n');
        rest = end == std::string::npos ? "" : line.substr(end + 1);
        std::stringstream words(line.substr(6, end == std::string::npos ? std::string::npos : end - 6));
        for (std::string w; words >> w;)
            if (const size_t eq = w.find('='); eq != std::string::npos) ready[w.substr(0, eq)] = w.substr(eq + 1);
        return !ready.empty();
    }
    // The READY line's words other than those named, as port numbers.
    std::map<std::string, int> Ports(const std::string& except = "ca") const
    {
        std::map<std::string, int> ports;
        for (const auto& [key, value] : ready)
            if (key != except) ports[key] = std::atoi(value.c_str());
        return ports;
    }
    void Stop()
    {
        Close(input);
        Close(output);
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

  private:
    static void Close(int& fd)
    {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};
} // namespace testserver
