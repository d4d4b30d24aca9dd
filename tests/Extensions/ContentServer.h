// The publisher's content server for tests and benchmarks: content_server.py on
// 127.0.0.1 with a test CA of its own, files put under its www folder, the paths
// asked for read back from its log.
#pragma once
#include "harness/ScriptServer.h"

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

struct ContentServer : testserver::ScriptServer
{
    int port = 0;
    std::string ca;

    bool Start()
    {
        // Beside this header, wherever the includer is built from.
        const std::string script = (fs::path(__FILE__).parent_path() / "content_server.py").string();
        if (!ScriptServer::Start(script, "content") || !ready.count("https") || !ready.count("ca")) return false;
        port = std::stoi(ready["https"]);
        ca = ready["ca"];
        return port > 0;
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
