// The job system: workers, rings, task tokens and the main-thread queue.
//
// Index of this file
//   [SECTION] workers: queueing, starting, running, retiring, reaping
//   [SECTION] the manager: choosing a worker, tokens, the main-thread queue
#include "Platform/JobManager.h"

#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Support_Thread.h"
#include "Platform/Support_Various.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sched.h>

JobManager* g_pJobManager = nullptr;

namespace
{
constexpr int64_t IDLE_RETIRE_TIME = 10000000;
constexpr int64_t BLOCKED_SLEEP_TIME = 250;
constexpr int32_t MAX_SAMPLES = 8;

std::atomic<uint64_t> g_NextJobId{0};

void FreeJob(Job* job)
{
    MemMgr_Free(job->dependencies);
    MemMgr_Free(job);
}

void WaitWhileRetiring(const JobWorker* w)
{
    while (w->state.load(std::memory_order_acquire) == JobWorker_Retiring)
        sched_yield();
}
} // namespace

// ---- [SECTION] workers ------------------------------------------------------------

JobWorker::JobWorker(JobManager* owner, int32_t workerIndex, bool withThread)
    : manager(owner), hasThread(withThread ? 1 : 0), thread(nullptr), ring(nullptr), head(0), tail(0),
      queued(0), capacity(8), highWater(0), index(workerIndex), state(JobWorker_Stopped), currentJob(-1),
      mutex(Mutex_Create("JobWorker")), startMutex(withThread ? Mutex_Create("JobWorkerStart") : nullptr),
      idleSince(-1), startCount(0)
{
    ring = (Job**)MemMgr_Alloc(sizeof(Job*) * (size_t)capacity);
    if (!ring) capacity = 0;
}

JobWorker::~JobWorker()
{
    for (int32_t i = head; queued.load() > 0 && i != tail; i = (i + 1) % capacity)
    {
        FreeJob(ring[i]);
        queued.fetch_sub(1);
    }
    MemMgr_Free(ring);
    Mutex_Destroy(mutex);
    Mutex_Destroy(startMutex);
}

int64_t JobWorker::PushJob(JobFunction function, void* reserved, void* argument, int32_t token,
                           const int32_t* dependencies, int32_t dependencyCount)
{
    Job* job = (Job*)MemMgr_Alloc(sizeof(Job));
    if (!job) return -1;
    job->id = g_NextJobId.fetch_add(1, std::memory_order_relaxed);
    job->function = function;
    job->reserved = reserved;
    job->argument = argument;
    job->token = -1;
    if (dependencies && dependencyCount >= 1)
    {
        job->dependencies = (int32_t*)MemMgr_AllocNoClear(sizeof(int32_t) * (size_t)dependencyCount);
        if (!job->dependencies)
        {
            FreeJob(job);
            return -1;
        }
        memcpy(job->dependencies, dependencies, sizeof(int32_t) * (size_t)dependencyCount);
        job->dependencyCount = dependencyCount;
    }
    // Taken before any worker lock: the token table's mutex comes last in the order.
    if (token >= 0)
    {
        job->token = token;
        manager->AcquireTaskToken(token);
    }
    int64_t id = (int64_t)job->id;
    if (!Enqueue(job))
    {
        if (job->token >= 0) manager->ReleaseTaskToken(job->token);
        FreeJob(job);
        return -1;
    }
    return id;
}

// Joins the thread that has exited and drops its record; the caller holds the
// start lock, the wake level (given back here) and the worker's mutex.
void JobWorker::DropExitedThread(bool& wakeHeld)
{
    CThread* t = thread;
    if (wakeHeld)
    {
        t->Unlock();
        wakeHeld = false;
    }
    t->Join();
    CThread::Destroy(t);
    thread = nullptr;
    state.store(JobWorker_Stopped, std::memory_order_release);
}

bool JobWorker::Enqueue(Job* job)
{
    CThread* t = nullptr;
    bool wakeHeld = false;
    if (hasThread)
    {
        // Two pushers, or a pusher and the reaper, must not both decide the fate of
        // one thread record: the start lock orders them.
        startMutex->Lock();
        for (;;)
        {
            WaitWhileRetiring(this);
            // Holding the wake lock keeps the worker from going to sleep between
            // looking at its queue and waiting.
            t = thread;
            wakeHeld = t && t->Lock() == 0;
            mutex->Lock();
            // A worker that decided to retire just before we took its locks will
            // not look at its queue again: wait for it to exit, then restart it.
            if (state.load(std::memory_order_acquire) != JobWorker_Retiring) break;
            mutex->Unlock();
            if (wakeHeld) t->Unlock();
            wakeHeld = false;
        }
    }
    else
        mutex->Lock();

    bool queuedIt = true;
    if (queued.load() >= capacity - 1)
    {
        int32_t grown = capacity ? capacity * 2 : 2;
        Job** r = (Job**)MemMgr_ReAlloc(ring, sizeof(Job*) * (size_t)grown);
        if (r)
        {
            // A wrapped queue: its first tail entries move to just after the old end.
            if (tail < head)
            {
                memcpy(r + capacity, r, sizeof(Job*) * (size_t)tail);
                tail += capacity;
            }
            ring = r;
            capacity = grown;
        }
        else
            queuedIt = false;
    }
    if (queuedIt)
    {
        ring[tail] = job;
        tail = (tail + 1) % capacity;
        int32_t n = queued.fetch_add(1) + 1;
        if (n > highWater) highWater = n;

        if (hasThread)
        {
            if (state.load(std::memory_order_acquire) == JobWorker_Exited) DropExitedThread(wakeHeld);
            int32_t s = state.load(std::memory_order_acquire);
            if (s == JobWorker_Stopped)
                Start();
            else if (s == JobWorker_Idle && thread)
                thread->Wake();
        }
    }
    mutex->Unlock();
    if (wakeHeld) t->Unlock();
    if (hasThread) startMutex->Unlock();
    return queuedIt;
}

bool JobWorker::Start()
{
    if (!hasThread) return false;
    if (thread)
    {
        g_ConsoleOutput.Output("Job worker thread %d being restarted incorrectly\n", index);
        CThread::Release(thread);
        thread = nullptr;
    }
    CThread* t = CThread::Create();
    if (!t) return false;
    t->passSelf = 1;
    // The new thread reads `thread` from its first step.
    thread = t;
    if (!t->Start(ThreadMain, this, "Job Worker Thread", 1))
    {
        thread = nullptr;
        CThread::Destroy(t);
        return false;
    }
    ++startCount;
    state.store(JobWorker_Running, std::memory_order_release);
    return true;
}

int JobWorker::ThreadMain(void* self)
{
    CThread* t = (CThread*)self;
    JobWorker* w = (JobWorker*)t->Argument();
    while (!t->StopRequested())
        w->Update();
    w->state.store(JobWorker_Exited, std::memory_order_release);
    return 0;
}

bool JobWorker::Update()
{
    if (queued.load(std::memory_order_acquire) > 0)
    {
        state.store(JobWorker_Running, std::memory_order_release);
        bool ran = RunNextJob();
        if (!ran && hasThread) Timing_Sleep(BLOCKED_SLEEP_TIME);
        return ran;
    }

    CThread* t = hasThread ? thread : nullptr;
    bool wakeHeld = t && t->Lock() == 0;
    mutex->Lock();
    if (queued.load() == 0)
    {
        int64_t now = Timing_Time();
        if (state.load() != JobWorker_Idle)
        {
            idleSince = now;
            state.store(JobWorker_Idle, std::memory_order_release);
        }
        else if (t && now - idleSince >= IDLE_RETIRE_TIME)
        {
            state.store(JobWorker_Retiring, std::memory_order_release);
            t->Wake();
            t->RequestStop();
            mutex->Unlock();
            if (wakeHeld) t->Unlock();
            return true;
        }
    }
    mutex->Unlock();
    if (t)
    {
        // Still under the wake lock: a push or a stop request cannot slip in
        // between this look and the wait.
        if (state.load() == JobWorker_Idle && queued.load() == 0 && !t->StopRequested())
            t->Sleep(manager->idleWaitMicros);
        else if (wakeHeld)
            t->Unlock();
    }
    return true;
}

bool JobWorker::RunNextJob()
{
    if (queued.load(std::memory_order_acquire) == 0) return true;
    Job* job = nullptr;
    mutex->Lock();
    int32_t i = head;
    for (; i != tail; i = (i + 1) % capacity)
    {
        Job* j = ring[i];
        if (!j->dependencies || !manager->AnyTaskTokenExists(j->dependencies, j->dependencyCount))
        {
            job = j;
            break;
        }
    }
    if (!job)
    {
        mutex->Unlock();
        return false;
    }
    if (i != head) ring[i] = ring[head];
    ring[head] = nullptr;
    head = (head + 1) % capacity;
    queued.fetch_sub(1);
    mutex->Unlock();

    currentJob.store((int64_t)job->id, std::memory_order_release);
    job->function(job->argument);
    if (job->token >= 0) manager->ReleaseTaskToken(job->token);
    currentJob.store(-1, std::memory_order_release);
    FreeJob(job);
    return true;
}

void JobWorker::ReapExited()
{
    if (!hasThread) return;
    startMutex->Lock();
    CThread* t = thread;
    bool wakeHeld = t && t->Lock() == 0;
    mutex->Lock();
    if (state.load(std::memory_order_acquire) == JobWorker_Exited && t)
    {
        DropExitedThread(wakeHeld);
        // Jobs left behind by a thread that failed to start get another try.
        if (queued.load() > 0) Start();
    }
    mutex->Unlock();
    if (wakeHeld) t->Unlock();
    startMutex->Unlock();
}

// ---- [SECTION] the manager ----------------------------------------------------------

JobManager::JobManager()
    : workers(nullptr), count(0), mainQueue(nullptr), nextToken(0), tokens(8), mutex(nullptr)
{
}

JobManager::~JobManager()
{
    for (int32_t i = 0; i < count; ++i)
    {
        JobWorker* w = workers[i];
        if (!w) continue;
        w->startMutex->Lock();
        if (CThread* t = w->thread)
        {
            // Under the wake lock the worker is either before its last look at the
            // stop flag or already waiting: the wake cannot be lost.
            bool held = t->Lock() == 0;
            t->RequestStop();
            t->Wake();
            if (held) t->Unlock();
            t->Join();
            CThread::Destroy(t);
            w->thread = nullptr;
        }
        w->startMutex->Unlock();
        w->~JobWorker();
        MemMgr_Free(w);
    }
    MemMgr_Free(workers);
    if (mainQueue)
    {
        mainQueue->~JobWorker();
        MemMgr_Free(mainQueue);
    }
    Mutex_Destroy(mutex);
}

int32_t JobManager::WorkerCountFor(int32_t hardwareThreads)
{
    return hardwareThreads >= 4 ? hardwareThreads - 2 : 1;
}

void JobManager::Init()
{
    Init(CThread::HardwareConcurrency());
}

namespace
{
JobWorker* NewWorker(JobManager* manager, int32_t index, bool hasThread)
{
    void* mem = MemMgr_Alloc(sizeof(JobWorker));
    if (!mem) return nullptr;
    JobWorker* w = new (mem) JobWorker(manager, index, hasThread);
    if (!w->mutex || (hasThread && !w->startMutex) || !w->ring)
    {
        w->~JobWorker();
        MemMgr_Free(w);
        return nullptr;
    }
    return w;
}
} // namespace

void JobManager::Init(int32_t hardwareThreads)
{
    if (mainQueue) return;
    int32_t n = WorkerCountFor(hardwareThreads);
    workers = (JobWorker**)MemMgr_Alloc(sizeof(JobWorker*) * (size_t)n);
    if (workers)
    {
        for (int32_t i = 0; i < n; ++i)
        {
            JobWorker* w = NewWorker(this, i, true);
            if (!w) break;
            workers[count++] = w;
        }
    }
    mainQueue = NewWorker(this, -1, false);
    nextToken.store(0);
    tokens.Clear();
    mutex = Mutex_Create("JobManager");
}

JobWorker* JobManager::ChooseWorker()
{
    int32_t samples = count < MAX_SAMPLES ? count : MAX_SAMPLES;
    JobWorker* best = nullptr;
    int32_t bestQueued = INT32_MAX;
    for (int32_t k = 0; k < samples; ++k)
    {
        JobWorker* w = count > MAX_SAMPLES ? workers[rand() % count] : workers[k];
        int32_t q = w->queued.load(std::memory_order_acquire);
        int32_t s = w->state.load(std::memory_order_acquire);
        if (q == 0 && s == JobWorker_Idle) return w;
        if (q < bestQueued)
        {
            best = w;
            bestQueued = q;
        }
    }
    return best;
}

int64_t JobManager::SubmitJob(JobFunction function, void* reserved, void* argument, int32_t token,
                              const int32_t* dependencies, int32_t dependencyCount, bool mainThread)
{
    if (!function || !mainQueue) return -1;
    JobWorker* w = (mainThread || count == 0) ? mainQueue : ChooseWorker();
    if (!w) return -1;
    return w->PushJob(function, reserved, argument, token, dependencies, dependencyCount);
}

int32_t JobManager::CreateTaskToken()
{
    if (!mutex) return -1;
    MutexGuard guard(*mutex);
    for (;;)
    {
        int32_t t = nextToken.fetch_add(1);
        if (t < 0)
        {
            // Wrapped: numbering starts again at 0.
            nextToken.store(1);
            t = 0;
        }
        // After a wrap a number may still be live; handing it out again would
        // merge two tokens.
        if (tokens.Find(t)) continue;
        return tokens.Insert(t, 1) ? t : -1;
    }
}

void JobManager::AcquireTaskToken(int32_t token)
{
    bool known = false;
    if (mutex)
    {
        MutexGuard guard(*mutex);
        if (int32_t* refs = tokens.Find(token))
        {
            ++*refs;
            known = true;
        }
    }
    if (!known) Console_RaiseError("JobManager::AcquireTaskToken() - token %d doesn't exist\n", token);
}

void JobManager::ReleaseTaskToken(int32_t token)
{
    bool known = false;
    int32_t bad = 1;
    if (mutex)
    {
        MutexGuard guard(*mutex);
        if (int32_t* refs = tokens.Find(token))
        {
            known = true;
            bad = *refs;
            if (*refs == 1)
                tokens.Delete(token);
            else if (*refs > 1)
                --*refs;
        }
    }
    // Reported after the lock is given back: the error may throw.
    if (!known)
        Console_RaiseError("JobManager::ReleaseTaskToken() - token %d doesn't exist\n", token);
    else if (bad < 1)
        Console_RaiseError(
            "JobManager::ReleaseTaskToken() - token %d has invalid refcount %d - have you missed an "
            "acquire?\n",
            token, bad - 1);
}

bool JobManager::AnyTaskTokenExists(const int32_t* list, int32_t n)
{
    if (!list || n < 1 || !mutex) return false;
    MutexGuard guard(*mutex);
    for (int32_t i = 0; i < n; ++i)
        if (tokens.Find(list[i])) return true;
    return false;
}

int64_t JobManager::RunJobsUntil(int64_t microseconds)
{
    int64_t deadline = Timing_Time() + microseconds;
    if (mainQueue)
    {
        while (mainQueue->queued.load(std::memory_order_acquire) > 0)
        {
            // Nothing runnable: waiting here would only spin (forever under the
            // fake clock); the frame sleeps the rest and the jobs wait a frame.
            if (!mainQueue->Update()) break;
            if (Timing_Time() >= deadline) break;
        }
    }
    if (count >= 1) workers[m_reapTurn++ % (uint32_t)count]->ReapExited();
    int64_t left = deadline - Timing_Time();
    return left > 0 ? left : 0;
}
