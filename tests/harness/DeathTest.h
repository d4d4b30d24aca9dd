// For death tests whose process ends in the middle of a game (the runner's own
// exit): what the game still holds then is no leak, so the child that gtest
// starts afresh (threadsafe style) runs without the leak check. The setting lasts
// for the scope.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace testgame
{
class ExitWithoutLeakCheck
{
  public:
    ExitWithoutLeakCheck()
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        const char* old = getenv("LSAN_OPTIONS");
        m_had = old != nullptr;
        if (old) m_old = old;
        setenv("LSAN_OPTIONS", (m_old + (m_old.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
    }
    ~ExitWithoutLeakCheck()
    {
        if (m_had)
            setenv("LSAN_OPTIONS", m_old.c_str(), 1);
        else
            unsetenv("LSAN_OPTIONS");
    }
    ExitWithoutLeakCheck(const ExitWithoutLeakCheck&) = delete;
    ExitWithoutLeakCheck& operator=(const ExitWithoutLeakCheck&) = delete;

  private:
    bool m_had = false;
    std::string m_old;
};
} // namespace testgame
