// CThread: the runner's one way to make a thread.
//
// A POSIX thread with a stop flag under its own "TermMutex" and a wake block (a
// recursive mutex, a condition variable on the monotonic clock and a holder
// count) on which the thread sleeps until another thread wakes it or its time
// runs out.
//
// The wake protocol, with no lost wake-ups: a thread about to sleep takes Lock()
// before it looks for work and keeps that level until Sleep() releases it inside
// the condition wait; a thread that hands it work takes Lock() on the same
// CThread before it publishes the work and calls Wake() before Unlock(). Either
// the sleeper sees the work before it waits, or it is already waiting when the
// wake arrives. A wake while nobody sleeps is not remembered.
//
// Life cycle: created (record and TermMutex, no thread) -> started (thread
// running, wake block present) -> body returned -> joined -> destroyed, or
// started again with the same wake block. The wake block is made before the
// thread starts, so the body may sleep at once. A failed start leaves a record
// without thread and wake block; Lock, Sleep, Wake and Join are then harmless
// no-ops (Lock and Sleep report an error).
//
// Options: the thread's name is given to the platform thread (cut to the 15
// characters Linux keeps) so debuggers and sanitizer reports show it.
#pragma once
#include <atomic>
#include <cstdint>
#include <pthread.h>

class Mutex;
struct CThreadWake;

class CThread
{
  public:
    // The body; its result is ignored.
    using ThreadFunction = int (*)(void* argument);

    CThread();
    // Stops, wakes and joins a thread still joinable, then frees the wake block
    // and the TermMutex.
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // A record in a block of the memory manager (null when memory ran out), and
    // the matching release of the record without any stop or join of its own
    // beyond the destructor's.
    static CThread* Create();
    static void Destroy(CThread* thread);
    // The owners' tear-down of a Create()d record: under the wake lock
    // RequestStop and Wake, then Join and Destroy. The body must end soon after
    // it sees StopRequested; a body that sleeps looks at it under its wake lock
    // first, so the request cannot slip in between the look and the wait.
    static void Release(CThread* thread);

    // Starts function on a new thread; with passSelf it receives this CThread,
    // else argument. name and the last value are accepted for the callers' sake.
    // False (createResult holds the error) when the thread could not be made, and
    // while the record's earlier thread has not been joined.
    bool Start(ThreadFunction function, void* argument, const char* name, int unused = 1);
    // Waits for the thread to end; once, and only for a thread that started.
    void Join();

    void RequestStop();
    bool StopRequested();

    // One level of the wake lock (recursive); the platform result.
    int Lock();
    int Unlock();
    // Waits on the wake condition: 0 when woken, 1 when the time ran out, -1 on
    // an error. A negative time waits without limit. Drops every wake level the
    // caller holds for the wait and returns with none held.
    int Sleep(int32_t microseconds);
    // Wakes the thread if it sleeps; otherwise nothing.
    void Wake();

    // Sleeps the calling thread for ms milliseconds (any non-negative count).
    static void SleepMilliseconds(int32_t ms);
    // Hardware threads as the C++ library reports them (at least 1).
    static int32_t HardwareConcurrency();

    bool IsRunning() const { return m_running.load(std::memory_order_acquire) != 0; }
    bool IsSleeping() const { return m_sleeping.load(std::memory_order_acquire) != 0; }
    int32_t Holders() const;
    int CreateResult() const { return m_createResult; }
    void* Argument() const { return m_argument; }
    // 1: the body receives the CThread; 0: it receives the argument. Set before
    // Start.
    uint8_t passSelf = 1;

  private:
    static void* ThreadEntry(void* self);
    friend void Thread_DestroyMutexCond(CThread* thread);

    pthread_t m_handle{};
    int m_createResult = 0;
    std::atomic<uint8_t> m_stopRequested{0}; // written under m_termMutex
    std::atomic<uint8_t> m_running{0};
    void* m_argument = nullptr;
    ThreadFunction m_function = nullptr;
    Mutex* m_termMutex = nullptr;
    std::atomic<uint8_t> m_sleeping{0}; // changed only under the wake mutex
    CThreadWake* m_wake = nullptr;
    bool m_joinable = false;
};

// Destroys and frees the wake block when there is one. Only for a thread that
// has been joined (or never started).
void Thread_DestroyMutexCond(CThread* thread);
