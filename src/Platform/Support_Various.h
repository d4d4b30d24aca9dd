// The clock, the game's frame timer and a few small helpers.
//
// Timing_Time is the runner's one time base (frame loop, job system, timers,
// profiler, networking): microseconds of the host clock since its first use or
// the last Timing_Init. The host clock is a platform interface: the host layer
// (Host/Host_Clock) supplies the real monotonic clock or a fake one that tests
// and `--clock fake:USEC` advance by hand; under the fake clock nothing sleeps.
//
// FrameTimer is the game clock, ticked once per frame; its fields are atomic
// because other threads read it while the main thread ticks (a reader may see a
// tick half applied). g_GameTimer is the game's one timer.
//
// Helpers: the directory part of a path, the next power of two, MurmurHash3 of a
// byte block, an environment variable, and the data structures' precision.
// Texts these helpers return are blocks of the memory manager (MemMgr_Free).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// ---- platform interface: the host clock ------------------------------------
// The host may put its own clock here before main (Host/Host_Clock: the real one or
// a fake one tests and `--clock` choose). An empty entry is the machine's raw
// monotonic clock and a real sleep, the same scale the host's real clock reads, so
// a time taken before the host filled the table stays comparable.
struct ClockSource
{
    int64_t (*nowMicros)();
    void (*sleepMicros)(int64_t microseconds);
};
extern ClockSource g_ClockSource;
// Microseconds on the clock's own scale, never decreasing.
int64_t HostClock_NowMicros();
// Sleeps the calling thread (the fake clock returns at once).
void HostClock_SleepMicros(int64_t microseconds);

// ---- the clock -------------------------------------------------------------
int64_t Timing_Time();
// Takes the current time as the base again (start-up).
void Timing_Init();
// The base on the host clock's scale: when the program (or the last
// Timing_Init) started.
int64_t Timing_StartTime();
// Sleeps at most 3 seconds; nothing for 0 or less. Early wake-ups are made up
// for, oversleeping is not.
void Timing_Sleep(int64_t microseconds);
void Timing_Delay(int64_t microseconds);

// ---- the frame timer -------------------------------------------------------
class FrameTimer
{
  public:
    constexpr FrameTimer() = default;

    // elapsed and delta 0; the last tick is now when a target rate is set, else 0.
    void Reset();
    // Stores the rate (frames per second, 0 for none; clamped by ClampRate) and resets.
    void SetTargetFPS(double rate);
    // A game speed brought into the range the clock can step: 0 (no target) for
    // 0, negative or NaN rates, else between MIN_RATE and MAX_RATE. Far below it a
    // period overflows the microsecond clock; far above it, the whole-frame rate
    // the frame loop keeps overflows int32 and the period rounds to 0.
    static constexpr double MIN_RATE = 0.01;
    static constexpr double MAX_RATE = 1000000.0;
    static double ClampRate(double rate);
    // With fixed stepping and a target, time advances by exactly one target
    // period; otherwise by the measured time. Returns the new tick time.
    int64_t Tick();
    // The target with fixed stepping; else the measured rate (30 before any).
    double GetFPS() const;

    // Display timing methods 0 and 1 step fixed, method 2 does not.
    void SetFixedStep(bool fixed) { m_fixedStep.store(fixed ? 1 : 0, std::memory_order_release); }
    bool GetFixedStep() const { return m_fixedStep.load(std::memory_order_acquire) != 0; }
    double GetTargetFPS() const { return m_targetFPS.load(std::memory_order_acquire); }
    int64_t GetElapsed() const { return m_elapsed.load(std::memory_order_acquire); }
    int64_t GetDelta() const { return m_delta.load(std::memory_order_acquire); }
    int64_t GetLastTick() const { return m_lastTick.load(std::memory_order_acquire); }

  private:
    std::atomic<int64_t> m_elapsed{0};
    std::atomic<int64_t> m_lastTick{0};
    std::atomic<uint8_t> m_fixedStep{1};
    std::atomic<double> m_targetFPS{0.0};
    std::atomic<int64_t> m_delta{0};
};

extern FrameTimer g_GameTimer;

// ---- helpers ---------------------------------------------------------------
// A copy of path up to its last '/' or '\' plus extra characters (1 keeps the
// separator, 0 drops it); an empty text when there is no separator or nothing
// is left. Never reads past the end of path. Null only when memory ran out.
char* Support_GetFilePath(const char* path, int extra);
// The smallest power of two not below value; 0 for 0 and above 2^31.
uint32_t Support_NextPowerOfTwo(uint32_t value);
// MurmurHash3, x86 32-bit form; a negative length hashes nothing. The length
// enters the final mix as its low 32 bits.
uint32_t Hash_Murmur3Bytes(const void* bytes, size_t length, uint32_t seed);
uint32_t Hash_Murmur3(const void* bytes, int32_t length, uint32_t seed);
// A copy of the environment variable's value, null when it is not set.
char* Support_GetEnv(const char* name);
// The precision within which the data structures take two numbers as equal
// (default 1e-08); the absolute value of the number is stored.
void Ds_SetPrecision(double precision);
double Ds_GetPrecision();
