// The fixture of the publisher's content extensions: a content server on
// 127.0.0.1 (content_server.py, started once per suite), a save area and bundle
// of the test's own, the fake clock, the application config, and calls through
// the extension bridge to the objects a setup made, as the runner's start-up
// makes them. Kind-70 posts are tapped; log lines are collected.
#pragma once
#include "Extensions/Publisher_Net.h"
#include "Files/Extension/Extension_Main.h"
#include "Host/Host_Clock.h"
#include "Host/Host_ExtensionBridge.h"
#include "Host/Host_Glue.h"
#include "Host/Host_Http.h"
#include "Host/Host_Paths.h"
#include "Host/Host_UrlOpener.h"
#include "Platform/Console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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
        const std::string script = std::string(RUNNER_SOURCE_DIR) + "/tests/Extensions/content_server.py";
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

inline std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Publisher : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        s_server = new ContentServer;
        if (!s_server->Start()) s_server->Stop();
    }
    static void TearDownTestSuite()
    {
        s_server->Stop();
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_GT(s_server->pid, 0) << "the content server did not start";
        dir = fs::temp_directory_path() / ("runner-publisher-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "save");
        fs::create_directories(dir / "games");
        HostPaths_SetSaveDirectory((dir / "save").string().c_str());
        HostPaths_SetBundleDirectory(dir.string().c_str());
        HostClock_UseFake(0);
        HostHttp_Open(s_server->ca);
        HostUserDefaults_Reload();
        HostAppConfig_Reload();
        HostUrlOpener_UseDouble(&opened);
        HostUrlOpener_UseHandlerDouble(&handlers);
        PublisherNet_TapPosts(&posts);
        s_lines = &lines;
        g_ReleaseConsoleOutput.silent = false;
        g_ReleaseConsoleOutput.SetLogCallback(
            [](const char* t)
            {
                std::string l = t;
                while (!l.empty() && l.back() == '\n')
                    l.pop_back();
                if (s_lines) s_lines->push_back(l);
            });
        s_server->ClearRequests();
    }
    void TearDown() override
    {
        ExtensionBridge_Reset();
        PublisherNet_JoinAll();
        HostGlue_EndGame();
        g_ReleaseConsoleOutput.SetLogCallback(nullptr);
        g_ReleaseConsoleOutput = CConsoleOutput();
        g_ReleaseConsoleOutput.silent = true;
        s_lines = nullptr;
        PublisherNet_TapPosts(nullptr);
        HostUrlOpener_UseDouble(nullptr);
        HostUrlOpener_UseHandlerDouble(nullptr);
        HostUserDefaults_Reload();
        HostAppConfig_Reload();
        HostHttp_Close();
        HostPaths_Reset();
        HostClock_UseReal();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The bundle's AppConfig.ini: the server's host under every key given, then more lines.
    void Config(const std::string& more)
    {
        std::ofstream(dir / "AppConfig.ini") << "CFBundleIdentifier=com.example.game\n" << more;
        HostAppConfig_Reload();
    }
    // Makes one object of the class, as the start-up does.
    void Make(const std::string& cls)
    {
        PublisherNet_Register();
        SetupExtensions(
            [cls](const char* key, std::string* value)
            {
                if (!strcmp(key, "VXNumExtensionClasses")) *value = "1";
                else if (!strcmp(key, "VXExtensionClass0")) *value = cls;
                else return false;
                return true;
            },
            "");
        className = cls;
    }
    // Calls a method; strings non-null are string arguments, the rest numbers.
    double Num(const char* method, std::vector<const char*> strings = {}, std::vector<double> numbers = {})
    {
        double number = 0;
        const char* text = nullptr;
        Invoke(method, strings, numbers, &number, &text);
        return number;
    }
    std::string Txt(const char* method, std::vector<const char*> strings = {}, std::vector<double> numbers = {})
    {
        double number = 0;
        const char* text = nullptr;
        Invoke(method, strings, numbers, &number, &text);
        return text ? text : "";
    }
    void Invoke(const char* method, std::vector<const char*> strings, std::vector<double> numbers, double* number,
                const char** text)
    {
        std::vector<int32_t> kinds;
        for (const char* s : strings)
            kinds.push_back(s ? 1 : 0);
        numbers.resize(strings.size());
        ExtensionBridge_Call(className.c_str(), method, 0, (int32_t)strings.size(), strings.data(), numbers.data(),
                             kinds.data(), number, text);
    }
    // Pumps the queues, moving the fake clock on by step each round, until done()
    // holds (true) or the fake time runs out; the real time each round waits is
    // only for fetches in flight.
    template <class Done> bool PumpUntil(Done done, int64_t fakeMicros = 0, int64_t step = 100000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int64_t moved = 0;
        for (;;)
        {
            HostQueue_Pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            // The fake clock waits for answers in flight: the fetches take real time.
            if (PublisherNet_Pending() > 0)
                ;
            else if (moved < fakeMicros)
            {
                HostClock_Advance(step);
                moved += step;
            }
            else if (fakeMicros > 0)
                return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Pumps for the given fake time, letting fetches in flight answer.
    void PumpFor(int64_t fakeMicros, int64_t step = 100000)
    {
        PumpUntil([] { return false; }, fakeMicros, step);
    }
    size_t Count(const std::string& text) const
    {
        return (size_t)std::count(lines.begin(), lines.end(), text);
    }
    bool Has(const std::string& text) const { return Count(text) > 0; }
    size_t Posts(const std::string& key, const std::string& value) const
    {
        size_t n = 0;
        for (const auto& p : posts)
            for (const auto& [k, v] : p)
                if (k == key && v == value) ++n;
        return n;
    }

    static inline ContentServer* s_server = nullptr;
    static inline Lines* s_lines = nullptr;
    fs::path dir;
    Lines lines;
    std::vector<PublisherEntries> posts;
    std::vector<std::string> opened;
    std::vector<std::string> handlers;
    std::string className;
};
} // namespace publisher
