// Helpers of the platform tests: waiting for another thread without sleeping,
// and capturing the console output.
#pragma once
#include "Platform/Console.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <sched.h>
#include <string>
#include <vector>

namespace PlatformTest
{
// Yields until pred() holds; false after a generous bound, so a fault fails the
// test instead of hanging it. Never sleeps.
template <typename Pred> bool WaitFor(Pred pred)
{
    // Generous: a loaded machine (parallel builds, sanitizers, 2 cores) runs slowly.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > until) return false;
        sched_yield();
    }
    return true;
}

// Collects every console line while alive.
class ConsoleCapture
{
  public:
    ConsoleCapture()
    {
        Lines().clear();
        m_previous = g_ConsoleOutput.logCallback;
        g_ConsoleOutput.SetLogCallback(&Append);
    }
    ~ConsoleCapture() { g_ConsoleOutput.SetLogCallback(m_previous); }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(Guard());
        return Lines();
    }
    bool Contains(const std::string& text)
    {
        for (const std::string& line : Take())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

  private:
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static std::mutex& Guard()
    {
        static std::mutex m;
        return m;
    }
    static void Append(const char* text)
    {
        std::lock_guard<std::mutex> lock(Guard());
        Lines().push_back(text);
    }
    void (*m_previous)(const char*) = nullptr;
};
} // namespace PlatformTest
