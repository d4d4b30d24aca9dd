// The publisher's content server for tests and benchmarks: content_server.py on
// 127.0.0.1 with a test CA of its own, files put under its www folder, the paths
// asked for read back from its log.
#pragma once
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace publisher
{
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

struct ContentServer
{
    pid_t pid = -1;
    int input = -1;
    int port = 0;
    std::string ca;
    fs::path dir;

    bool Start()
    {
        dir = fs::temp_directory_path() / ("runner-content-" + std::to_string(getpid()));
        fs::create_directories(dir);
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        // Beside this header, wherever the includer is built from.
        const std::string script = (fs::path(__FILE__).parent_path() / "content_server.py").string();
        const std::string where = dir.string();
        char* argv[] = {(char*)python.c_str(), (char*)script.c_str(), (char*)where.c_str(), nullptr};
        const int spawned = posix_spawnp(&pid, python.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input = in[1];
        if (spawned != 0)
        {
            pid = -1;
            close(out[0]);
            return false;
        }
        std::string line;
        for (int waited = 0; waited < 1200 && line.find('\n') == std::string::npos; ++waited)
        {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, (size_t)n);
        }
        close(out[0]);
        const size_t p = line.find("https="), c = line.find(" ca=");
        if (line.rfind("READY ", 0) != 0 || p == std::string::npos || c == std::string::npos) return false;
        port = std::stoi(line.substr(p + 6));
        ca = line.substr(c + 4, line.find('\n') - c - 4);
        return port > 0;
    }
    void Stop()
    {
        if (input >= 0) close(input);
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
        input = -1;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port); }
    // Serves bytes at path ("/a/b"); cut: the connection closes mid-body.
    void Put(const std::string& path, const std::string& bytes, bool cut = false) const
    {
        const fs::path file = dir / "www" / path.substr(1);
        fs::create_directories(file.parent_path());
        std::error_code ec;
        fs::remove(file, ec);
        fs::remove(file.string() + ".cut", ec);
        std::ofstream(cut ? file.string() + ".cut" : file.string(), std::ios::binary) << bytes;
    }
    void Remove(const std::string& path) const
    {
        std::error_code ec;
        fs::remove(dir / "www" / path.substr(1), ec);
    }
    Lines Requests() const
    {
        Lines out;
        std::ifstream in(dir / "requests.log");
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    void ClearRequests() const
    {
        std::error_code ec;
        fs::remove(dir / "requests.log", ec);
    }
};

} // namespace publisher
