// The clock over the host clock, the frame timer and the small helpers.
#include "Platform/Support_Various.h"

#include "Platform/MemoryManager.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

// ---- the clock ---------------------------------------------------------------

ClockSource g_ClockSource;

int64_t HostClock_NowMicros()
{
    // The hook is looked up on every call, so a clock installed later takes effect at once.
    if (g_ClockSource.nowMicros) return g_ClockSource.nowMicros();
    timespec t;
    clock_gettime(CLOCK_MONOTONIC_RAW, &t);
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

void HostClock_SleepMicros(int64_t microseconds)
{
    if (g_ClockSource.sleepMicros)
    {
        g_ClockSource.sleepMicros(microseconds);
        return;
    }
    // This check comes after the hook, so an installed sleep function also receives zero and
    // negative times.
    if (microseconds <= 0) return;
    // 2500000 microseconds become 2 seconds and 500000000 nanoseconds, which keeps the nanosecond
    // field below one second.
    timespec t{(time_t)(microseconds / 1000000), (long)(microseconds % 1000000) * 1000L};
    // nanosleep writes the unslept time back into t, so a sleep cut short by a signal resumes with
    // the remainder only; any other error ends the loop.
    while (nanosleep(&t, &t) != 0 && errno == EINTR)
    {
    }
}

namespace
{
// A separate marker is needed because 0 is a legitimate clock reading.
constexpr int64_t BASE_UNSET = INT64_MIN;
constexpr int64_t MAX_SLEEP = 3000000;
std::atomic<int64_t> g_TimingBase{BASE_UNSET};
std::atomic<int64_t> g_TimingStart{0};

int64_t TimingBase(int64_t now)
{
    int64_t base = g_TimingBase.load(std::memory_order_acquire);
    if (base != BASE_UNSET) return base;
    // First use: whichever thread gets here first sets the base for everyone.
    if (g_TimingBase.compare_exchange_strong(base, now, std::memory_order_acq_rel))
    {
        g_TimingStart.store(now, std::memory_order_release);
        return now;
    }
    return base;
}
} // namespace

int64_t Timing_Time()
{
    int64_t now = HostClock_NowMicros();
    // The same reading serves as candidate base and as current time, so the call that sets the
    // base returns exactly 0.
    return now - TimingBase(now);
}

void Timing_Init()
{
    int64_t now = HostClock_NowMicros();
    g_TimingStart.store(now, std::memory_order_release);
    // The base is stored last: a thread that sees this new base also sees the start time stored
    // before it.
    g_TimingBase.store(now, std::memory_order_release);
}

int64_t Timing_StartTime()
{
    // Called for its side effect: it fixes the base and start time if no one has used the clock
    // yet.
    TimingBase(HostClock_NowMicros());
    return g_TimingStart.load(std::memory_order_acquire);
}

void Timing_Sleep(int64_t microseconds)
{
    if (microseconds <= 0) return;
    HostClock_SleepMicros(microseconds < MAX_SLEEP ? microseconds : MAX_SLEEP);
}

void Timing_Delay(int64_t microseconds)
{
    Timing_Sleep(microseconds);
}

// ---- the frame timer -----------------------------------------------------------

FrameTimer g_GameTimer;

void FrameTimer::Reset()
{
    m_elapsed.store(0, std::memory_order_release);
    m_delta.store(0, std::memory_order_release);
    m_lastTick.store(GetTargetFPS() > 0 ? Timing_Time() : 0, std::memory_order_release);
}

double FrameTimer::ClampRate(double rate)
{
    // Written as a negated comparison so that NaN, which fails every comparison, also ends up as
    // 0.
    if (!(rate > 0)) return 0.0;
    return rate < MIN_RATE ? MIN_RATE : rate > MAX_RATE ? MAX_RATE : rate;
}

void FrameTimer::SetTargetFPS(double rate)
{
    m_targetFPS.store(ClampRate(rate), std::memory_order_release);
    // Must follow the store, because Reset reads the target rate to choose the last tick.
    Reset();
}

int64_t FrameTimer::Tick()
{
    double target = GetTargetFPS();
    int64_t last = GetLastTick();
    // A fixed step ignores the clock: at 60 frames per second each tick adds 16666 microseconds,
    // the fraction being dropped.
    int64_t now = (target > 0 && GetFixedStep()) ? last + (int64_t)(1000000.0 / target) : Timing_Time();
    int64_t delta = now - last;
    m_delta.store(delta, std::memory_order_release);
    m_elapsed.fetch_add(delta, std::memory_order_acq_rel);
    m_lastTick.store(now, std::memory_order_release);
    return now;
}

double FrameTimer::GetFPS() const
{
    double target = GetTargetFPS();
    if (target > 0 && GetFixedStep()) return target;
    int64_t delta = GetDelta();
    // A delta of 20000 gives 50; the guard also avoids dividing by zero before the first tick.
    return delta <= 0 ? 30.0 : 1000000.0 / (double)delta;
}

// ---- helpers ------------------------------------------------------------------------

char* Support_GetFilePath(const char* path, int extra)
{
    int64_t length = 0;
    if (path)
    {
        const char* sep = nullptr;
        for (const char* c = path; *c; ++c)
            if (*c == '/' || *c == '\\') sep = c;
        if (sep)
        {
            // For "a/b.txt" the separator is at 1, so extra 1 yields "a/" and extra 0 yields "a".
            length = (int64_t)(sep - path) + extra;
            int64_t full = (int64_t)strlen(path);
            if (length > full) length = full;
        }
    }
    if (length < 0) length = 0;
    // The additional byte is for the terminator, which nothing here writes: the code relies on the
    // block arriving zero-filled.
    char* copy = (char*)MemMgr_Alloc((size_t)length + 1);
    if (copy && length > 0) memcpy(copy, path, (size_t)length);
    return copy;
}

uint32_t Support_NextPowerOfTwo(uint32_t value)
{
    // Subtracting first keeps exact powers unchanged; the shifts then fill every bit below the
    // highest one. 5 becomes 4, then 7, and returns 8; 0 wraps to all ones and back to 0.
    value--;
    value |= value >> 1;
    value |= value >> 2;
    value |= value >> 4;
    value |= value >> 8;
    value |= value >> 16;
    return value + 1;
}

uint32_t Hash_Murmur3Bytes(const void* bytes, size_t length, uint32_t seed)
{
    const uint8_t* data = (const uint8_t*)bytes;
    if (!data) length = 0;
    const uint32_t c1 = 0xcc9e2d51u, c2 = 0x1b873593u;
    uint32_t h = seed;
    size_t blocks = length / 4;
    for (size_t i = 0; i < blocks; ++i)
    {
        uint32_t k;
        memcpy(&k, data + 4 * i, 4); // little-endian host
        k *= c1;
        k = (k << 15) | (k >> 17);
        k *= c2;
        h ^= k;
        h = (h << 13) | (h >> 19);
        h = h * 5 + 0xe6546b64u;
    }
    const uint8_t* tail = data + 4 * blocks;
    uint32_t k = 0;
    // The one to three bytes after the last whole block are gathered from the highest down; 7
    // bytes leave a tail of 3.
    switch (length & 3)
    {
    case 3: k ^= (uint32_t)tail[2] << 16; [[fallthrough]];
    case 2: k ^= (uint32_t)tail[1] << 8; [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = (k << 15) | (k >> 17);
        k *= c2;
        h ^= k;
    }
    h ^= (uint32_t)length;
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

uint32_t Hash_Murmur3(const void* bytes, int32_t length, uint32_t seed)
{
    return Hash_Murmur3Bytes(bytes, length < 0 ? 0 : (size_t)length, seed);
}

char* Support_GetEnv(const char* name)
{
    const char* value = name ? getenv(name) : nullptr;
    // A variable that is set but empty passes this test and yields an empty text, not null.
    if (!value) return nullptr;
    size_t n = strlen(value);
    char* copy = (char*)MemMgr_Alloc(n + 1);
    if (copy) memcpy(copy, value, n);
    return copy;
}

namespace
{
double g_DsPrecision = 1e-08;
}

void Ds_SetPrecision(double precision)
{
    g_DsPrecision = std::fabs(precision);
}
double Ds_GetPrecision()
{
    return g_DsPrecision;
}
