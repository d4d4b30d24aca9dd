// The real (CLOCK_MONOTONIC_RAW), CPU (CLOCK_PROCESS_CPUTIME_ID) and fake host clocks.
#include "Host/Host_Clock.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>

namespace
{
// Supplies the Now and Sleep behind g_ClockSource and picks one of three clocks by two flags: fake
// if g_Fake is set, else CPU time if g_Cpu is set, else real. The HostClock_Use functions change
// the flags and then restart the timing. The fake clock is a plain counter, moved by
// HostClock_Advance, HostClock_FrameStep or the cost of a read. The state is atomic, so one thread
// may read the time while another moves it.
std::atomic<bool> g_Fake{false};
std::atomic<bool> g_Cpu{false};
std::atomic<int64_t> g_FakeNow{0};
std::atomic<int64_t> g_FakeStep{0};
std::atomic<int64_t> g_FakeSlept{0};
std::atomic<int64_t> g_FakeReadCost{0};

int64_t RealNow()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC_RAW, &t);
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

void RealSleep(int64_t microseconds)
{
    timespec t{(time_t)(microseconds / 1000000), (long)(microseconds % 1000000) * 1000L};
    // An interrupted nanosleep writes the time left into t, so the retry sleeps only the
    // remainder.
    while (nanosleep(&t, &t) != 0 && errno == EINTR)
    {
    }
}

// Adds up the time of all the process's threads, so with several busy it can run faster than the
// real clock.
int64_t CpuNow()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

int64_t Now()
{
    // fetch_add returns the value before the addition: with a read cost of 5, reads from 0 give 0,
    // 5, 10.
    if (g_Fake.load(std::memory_order_acquire)) return g_FakeNow.fetch_add(g_FakeReadCost.load());
    return g_Cpu.load(std::memory_order_relaxed) ? CpuNow() : RealNow();
}

void Sleep(int64_t microseconds)
{
    if (microseconds <= 0) return;
    // A sleep does not move the CPU clock: waiting on it is spent, not slept.
    if (g_Cpu.load(std::memory_order_relaxed)) return;
    if (g_Fake.load(std::memory_order_acquire))
    {
        g_FakeSlept.fetch_add(microseconds);
        sched_yield();
        return;
    }
    // The sleep may end early; the rest is slept again. Oversleeping is left be.
    int64_t start = RealNow();
    // Measured on the raw clock because nanosleep follows one that may be slewed against it: if
    // 990 of 1000 us have passed, 10 more are slept.
    for (int64_t left = microseconds; left > 0; left = microseconds - (RealNow() - start))
        RealSleep(left);
}
} // namespace

// Before main, so that Timing_Time and every sleep follow the clock chosen here.
static const bool s_clockSourceFilled = []
{
    g_ClockSource = {Now, Sleep};
    return true;
}();

void HostClock_UseReal()
{
    g_Cpu.store(false);
    g_Fake.store(false, std::memory_order_release);
    // Comes after the flags, so that timing restarts on the newly chosen clock.
    Timing_Init();
}

void HostClock_UseCpu()
{
    g_Fake.store(false, std::memory_order_release);
    g_Cpu.store(true);
    Timing_Init();
}

void HostClock_UseFake(int64_t stepPerFrame)
{
    g_Cpu.store(false);
    g_FakeNow.store(0);
    g_FakeSlept.store(0);
    g_FakeReadCost.store(0);
    g_FakeStep.store(stepPerFrame > 0 ? stepPerFrame : 0);
    // Set last, with release: a thread that sees the fake clock on also sees the counters already
    // reset.
    g_Fake.store(true, std::memory_order_release);
    Timing_Init();
}

bool HostClock_IsFake()
{
    return g_Fake.load(std::memory_order_acquire);
}

void HostClock_SetReadCost(int64_t microseconds)
{
    g_FakeReadCost.store(microseconds > 0 ? microseconds : 0);
}

void HostClock_Advance(int64_t microseconds)
{
    if (microseconds > 0 && HostClock_IsFake()) g_FakeNow.fetch_add(microseconds);
}

void HostClock_FrameStep()
{
    HostClock_Advance(g_FakeStep.load());
}

int64_t HostClock_FakeSleepTotal()
{
    return g_FakeSlept.load();
}

bool HostClock_Select(const char* option)
{
    if (option && strcmp(option, "real") == 0)
    {
        HostClock_UseReal();
        return true;
    }
    if (option && strcmp(option, "cpu") == 0)
    {
        HostClock_UseCpu();
        return true;
    }
    if (option && strncmp(option, "fake:", 5) == 0)
    {
        const char* digits = option + 5;
        char* end = nullptr;
        errno = 0;
        long long step = strtoll(digits, &end, 10);
        // strtoll would also take leading spaces and signs, hence the digit test; errno catches
        // overflow. "fake:16667" passes, while "fake:", "fake:-1" and "fake:5ms" do not.
        if (*digits >= '0' && *digits <= '9' && end && *end == '\0' && errno == 0)
        {
            HostClock_UseFake((int64_t)step);
            return true;
        }
    }
    fprintf(stderr,
            "runner: --clock takes \"real\", \"cpu\" or \"fake:USEC\" (microseconds per frame), not \"%s\"\n",
            option ? option : "");
    return false;
}
