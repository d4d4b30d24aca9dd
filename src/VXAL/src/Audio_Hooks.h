// The library's side of the host hooks: the installed tables, the wrappers the
// library's own code calls, the log, the last-error text and the steady clock. It
// is the library's base: the device layer (VXOpenAL) and the audio layer above it
// both use it, and it uses neither.
//
// The steady clock is the host clock (the platform's HostClock_NowMicros), so a
// host that runs a fake clock makes tick stamps, pacing and the null device's
// blocks follow it exactly.
#pragma once
#include "VXAL/src/VXAL.h"

#include <cstdarg>
#include <cstdint>

struct VXALHooks
{
    AudioAllocatorHooks allocator{};
    AudioFileSystemHooks files{};
    AudioLoggerHooks logger{};
    AudioMutexHooks mutex{};
    AudioThreadHooks thread{};
};
// Starts with the defaults; the installers replace one table at a time.
VXALHooks& VXAL_Hooks();

// ---- allocation, through the allocator hook (zero-filled) ----------------------
void* VXAL_Alloc(size_t size);
void VXAL_Free(void* block);

// ---- mutexes (recursive) -------------------------------------------------------
class VXALMutex
{
  public:
    VXALMutex();
    ~VXALMutex();
    VXALMutex(const VXALMutex&) = delete;
    VXALMutex& operator=(const VXALMutex&) = delete;
    void lock();
    void unlock();

  private:
    AudioMutexHooks m_hooks;
    void* m_handle = nullptr;
};

// ---- threads ---------------------------------------------------------------------
// Null until created; Join raises the stop request, waits and clears the handle.
class VXALThread
{
  public:
    VXALThread() = default;
    ~VXALThread() { Join(); }
    VXALThread(const VXALThread&) = delete;
    VXALThread& operator=(const VXALThread&) = delete;
    VXALThread(VXALThread&& other) noexcept : m_hooks(other.m_hooks), m_handle(other.m_handle)
    {
        other.m_handle = nullptr;
    }
    VXALThread& operator=(VXALThread&& other) noexcept;
    void Start(int (*entry)(void*), void* argument);
    void Join();
    bool ShouldStop() const;
    bool Running() const { return m_handle != nullptr; }
    void* Handle() const { return m_handle; }

  private:
    AudioThreadHooks m_hooks{}; // the table that made the thread joins it
    void* m_handle = nullptr;
};
void VXAL_Sleep(int32_t milliseconds);

// ---- clock -------------------------------------------------------------------------
int64_t VXAL_SteadyNowNs();

// ---- messages ------------------------------------------------------------------------
void VXAL_Log(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
AudioResult VXAL_SetError(AudioResult code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Values the library keeps in single precision must be finite there: a NaN or an
// infinity is refused where it is given (7, "Value is not a finite number\n"),
// never stored, so it cannot reach the mixer or fill the log every tick.
bool VXAL_Finite(double v);
AudioResult VXAL_NotFinite();
