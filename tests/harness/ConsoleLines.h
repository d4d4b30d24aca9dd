// Collects what g_ConsoleOutput prints while the collector lives: one entry per
// output, its trailing newlines dropped. One collector at a time (a test
// fixture's member). Lines from job workers arrive whole: the console calls the
// collector under its lock; read lines once the printing threads are done.
#pragma once
#include "Platform/Console.h"

#include <string>
#include <vector>

namespace testgame
{
class ConsoleLines
{
  public:
    ConsoleLines()
    {
        s_current = this;
        g_ConsoleOutput.SetLogCallback(
            [](const char* t)
            {
                std::string l = t;
                while (!l.empty() && l.back() == '\n')
                    l.pop_back();
                if (s_current) s_current->lines.push_back(l);
            });
    }
    ~ConsoleLines()
    {
        // Once the callback is gone no worker is still inside it (the console lock).
        g_ConsoleOutput.SetLogCallback(nullptr);
        s_current = nullptr;
    }
    ConsoleLines(const ConsoleLines&) = delete;
    ConsoleLines& operator=(const ConsoleLines&) = delete;

    std::vector<std::string> lines;

  private:
    static inline ConsoleLines* s_current = nullptr;
};
} // namespace testgame
