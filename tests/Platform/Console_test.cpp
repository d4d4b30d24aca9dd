// The console from several threads at once: job workers and the main thread
// print together and every line reaches the collector whole and exactly once.
#include "Platform/Console.h"

#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "PlatformTestSupport.h"
#include "harness/ConsoleLines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>

namespace
{
constexpr int kJobs = 12, kLinesPerJob = 150, kMainLines = 600;

// Long enough that a torn write or a lost line would show in the text.
std::string LineText(int source, int line)
{
    char text[64];
    snprintf(text, sizeof text, "console-line %03d %04d ", source, line);
    return std::string(text) + std::string(180, (char)('a' + (source + line) % 26));
}

struct PrintJob
{
    int source;
    std::atomic<int>* done;
};

void Print(void* arg)
{
    PrintJob* job = (PrintJob*)arg;
    for (int i = 0; i < kLinesPerJob; ++i)
        g_ConsoleOutput.Output("%s\n", LineText(job->source, i).c_str());
    job->done->fetch_add(1);
}

TEST(Console, LinesFromWorkersAndTheMainThreadArriveWhole)
{
    MemoryManager::Init();
    testgame::ConsoleLines console;
    std::atomic<int> done{0};
    PrintJob jobs[kJobs];
    {
        JobManager manager;
        manager.Init(8);
        for (int j = 0; j < kJobs; ++j)
        {
            jobs[j] = {j + 1, &done};
            ASSERT_GE(manager.SubmitJob(Print, nullptr, &jobs[j]), 0);
        }
        for (int i = 0; i < kMainLines; ++i)
            g_ConsoleOutput.Output("%s\n", LineText(0, i).c_str());
        ASSERT_TRUE(PlatformTest::WaitFor([&] { return done.load() == kJobs; }));
    }

    std::set<std::string> expected;
    for (int i = 0; i < kMainLines; ++i)
        expected.insert(LineText(0, i));
    for (int j = 1; j <= kJobs; ++j)
        for (int i = 0; i < kLinesPerJob; ++i)
            expected.insert(LineText(j, i));
    std::multiset<std::string> seen;
    for (const std::string& l : console.lines)
        if (l.rfind("console-line ", 0) == 0) seen.insert(l);
    ASSERT_EQ(seen.size(), expected.size());
    for (const std::string& l : expected)
        EXPECT_EQ(seen.count(l), 1u) << l.substr(0, 22);
}
} // namespace
