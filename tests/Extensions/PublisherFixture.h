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
#include "ContentServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace publisher
{
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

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
                if (!strcmp(key, "VXNumExtensionClasses"))
                    *value = "1";
                else if (!strcmp(key, "VXExtensionClass0"))
                    *value = cls;
                else
                    return false;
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
    std::string Txt(const char* method, std::vector<const char*> strings = {},
                    std::vector<double> numbers = {})
    {
        double number = 0;
        const char* text = nullptr;
        Invoke(method, strings, numbers, &number, &text);
        return text ? text : "";
    }
    void Invoke(const char* method, std::vector<const char*> strings, std::vector<double> numbers,
                double* number, const char** text)
    {
        std::vector<int32_t> kinds;
        for (const char* s : strings)
            kinds.push_back(s ? 1 : 0);
        numbers.resize(strings.size());
        ExtensionBridge_Call(className.c_str(), method, 0, (int32_t)strings.size(), strings.data(),
                             numbers.data(), kinds.data(), number, text);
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
            if (PublisherNet_Pending() == 0 && moved < fakeMicros)
            {
                HostClock_Advance(step);
                moved += step;
                continue;
            }
            if (PublisherNet_Pending() == 0 && fakeMicros > 0) return done();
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
