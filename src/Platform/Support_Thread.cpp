// CThread over POSIX threads: stop flag, wake block and the sleep/wake protocol.
#include "Platform/Support_Thread.h"

#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <thread>

struct CThreadWake
{
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    std::atomic<int32_t> holders;
};

CThread::CThread()
{
    m_termMutex = Mutex_Create("TermMutex");
}

CThread::~CThread()
{
    if (m_joinable)
    {
        // Never leave a thread running on a record that is going away.
        bool held = Lock() == 0;
        RequestStop();
        Wake();
        if (held) Unlock();
        Join();
    }
    Thread_DestroyMutexCond(this);
    Mutex_Destroy(m_termMutex);
    m_termMutex = nullptr;
}

CThread* CThread::Create()
{
    void* mem = MemMgr_Alloc(sizeof(CThread));
    return mem ? new (mem) CThread() : nullptr;
}

void CThread::Destroy(CThread* thread)
{
    if (!thread) return;
    thread->~CThread();
    MemMgr_Free(thread);
}

void CThread::Release(CThread* thread)
{
    if (!thread) return;
    // Under the wake lock, a body that looks at the stop flag under that lock
    // before it sleeps either sees the request or is already waiting for the wake.
    bool held = thread->Lock() == 0;
    thread->RequestStop();
    thread->Wake();
    if (held) thread->Unlock();
    thread->Join();
    Destroy(thread);
}

namespace
{
CThreadWake* NewWakeBlock()
{
    void* mem = MemMgr_Alloc(sizeof(CThreadWake));
    if (!mem) return nullptr;
    CThreadWake* w = new (mem) CThreadWake;
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_settype(&ma, PTHREAD_MUTEX_RECURSIVE);
    if (pthread_mutex_init(&w->mutex, &ma) != 0) g_ConsoleOutput.Output("Error creating thread wake mutex\n");
    pthread_mutexattr_destroy(&ma);
    // Deadlines on the monotonic clock: a change of the wall clock neither
    // stretches nor cuts a sleep.
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    if (pthread_cond_init(&w->cond, &ca) != 0)
        g_ConsoleOutput.Output("Error creating thread wake condition variable\n");
    pthread_condattr_destroy(&ca);
    w->holders.store(0);
    return w;
}
} // namespace

bool CThread::Start(ThreadFunction function, void* argument, const char* name, int)
{
    // Every runner thread starts here: the named mutexes must exist before any
    // second thread can reach them.
    Mutex_CreateGlobals();
    // One platform thread per record at a time; a joined record may start again.
    if (m_joinable) return false;
    m_function = function;
    m_argument = argument;
    m_stopRequested.store(0);
    if (!m_wake) m_wake = NewWakeBlock();
    if (!m_wake)
    {
        m_createResult = ENOMEM;
        return false;
    }
    m_running.store(1, std::memory_order_release);
    m_createResult = pthread_create(&m_handle, nullptr, ThreadEntry, this);
    if (m_createResult != 0)
    {
        m_running.store(0, std::memory_order_release);
        Thread_DestroyMutexCond(this);
        return false;
    }
    m_joinable = true;
    if (name && *name)
    {
        char shortName[16];
        snprintf(shortName, sizeof shortName, "%s", name);
        pthread_setname_np(m_handle, shortName);
    }
    return true;
}

void* CThread::ThreadEntry(void* self)
{
    CThread* t = (CThread*)self;
    t->m_function(t->passSelf ? (void*)t : t->m_argument);
    t->m_running.store(0, std::memory_order_release);
    return nullptr;
}

void CThread::Join()
{
    if (!m_joinable) return;
    pthread_join(m_handle, nullptr);
    m_joinable = false;
}

void CThread::RequestStop()
{
    if (m_termMutex) m_termMutex->Lock();
    m_stopRequested.store(1, std::memory_order_release);
    if (m_termMutex) m_termMutex->Unlock();
}

bool CThread::StopRequested()
{
    if (m_termMutex) m_termMutex->Lock();
    bool stop = m_stopRequested.load(std::memory_order_acquire) != 0;
    if (m_termMutex) m_termMutex->Unlock();
    return stop;
}

int CThread::Lock()
{
    if (!m_wake) return EINVAL;
    int rc = pthread_mutex_lock(&m_wake->mutex);
    if (rc == 0) m_wake->holders.fetch_add(1);
    return rc;
}

int CThread::Unlock()
{
    if (!m_wake) return EINVAL;
    m_wake->holders.fetch_sub(1);
    return pthread_mutex_unlock(&m_wake->mutex);
}

int32_t CThread::Holders() const
{
    return m_wake ? m_wake->holders.load() : 0;
}

int CThread::Sleep(int32_t microseconds)
{
    CThreadWake* w = m_wake;
    if (!w) return -1;
    if (pthread_mutex_lock(&w->mutex) != 0) return -1;
    w->holders.fetch_add(1);
    // The condition wait releases one level only: drop the caller's earlier ones.
    while (w->holders.load() > 1)
    {
        w->holders.fetch_sub(1);
        pthread_mutex_unlock(&w->mutex);
    }
    m_sleeping.store(1, std::memory_order_release);
    int result = 0;
    if (microseconds < 0)
    {
        // Wake clears the flag; a wait that ends with it still set was spurious.
        while (m_sleeping.load(std::memory_order_acquire))
        {
            if (pthread_cond_wait(&w->cond, &w->mutex) != 0)
            {
                result = -1;
                break;
            }
        }
    }
    else
    {
        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        int64_t ns = (int64_t)deadline.tv_nsec + (int64_t)microseconds % 1000000 * 1000;
        deadline.tv_sec += microseconds / 1000000 + ns / 1000000000;
        deadline.tv_nsec = (long)(ns % 1000000000);
        while (m_sleeping.load(std::memory_order_acquire))
        {
            int rc = pthread_cond_timedwait(&w->cond, &w->mutex, &deadline);
            if (rc == ETIMEDOUT)
            {
                // A wake that came in with the time-out still counts as a wake.
                result = m_sleeping.load(std::memory_order_acquire) ? 1 : 0;
                break;
            }
            if (rc != 0)
            {
                result = -1;
                break;
            }
        }
    }
    m_sleeping.store(0, std::memory_order_release);
    w->holders.fetch_sub(1);
    pthread_mutex_unlock(&w->mutex);
    return result;
}

void CThread::Wake()
{
    CThreadWake* w = m_wake;
    if (!w || pthread_mutex_lock(&w->mutex) != 0) return;
    w->holders.fetch_add(1);
    if (m_sleeping.load(std::memory_order_acquire))
    {
        pthread_cond_signal(&w->cond);
        m_sleeping.store(0, std::memory_order_release);
    }
    w->holders.fetch_sub(1);
    pthread_mutex_unlock(&w->mutex);
}

void CThread::SleepMilliseconds(int32_t ms)
{
    if (ms <= 0) return;
    // Whole seconds go in their own field: nanosleep refuses a nanosecond count
    // of a second or more.
    timespec t{ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR)
    {
    }
}

int32_t CThread::HardwareConcurrency()
{
    unsigned n = std::thread::hardware_concurrency();
    return n ? (int32_t)n : 1;
}

void Thread_DestroyMutexCond(CThread* thread)
{
    if (!thread || !thread->m_wake) return;
    CThreadWake* w = thread->m_wake;
    thread->m_wake = nullptr;
    pthread_mutex_destroy(&w->mutex);
    pthread_cond_destroy(&w->cond);
    w->~CThreadWake();
    MemMgr_Free(w);
}
