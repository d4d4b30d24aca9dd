// The job system: short pieces of native work on worker threads, and a few that
// must run on the main thread during the frame's pacing wait.
//
// A job is a function with one pointer argument, an optional task token it holds
// while queued and running, and an optional list of tokens that must all be gone
// before it may start. A task token is a reference-counted number: the submitter
// creates it, every job submitted with it holds a reference, and a job that
// depends on it runs only once the last reference is released (the texture-group
// loader: N decode jobs carry the token, a finishing job depends on it). Results
// never come back through the job system; jobs post async events or leave
// records the main thread polls.
//
// Workers: hardware threads minus 2 when there are 4 or more, else 1. A worker's
// thread starts at the first job pushed to it and retires after 10 seconds
// (Timing_Time) without work; the next job pushed to it starts a new thread.
// Worker states: Stopped -> Running <-> Idle -> Retiring -> Exited -> Stopped
// (joined by the next push, or by the rotating reap of RunJobsUntil).
//
// Lock order: a worker's start lock ("JobWorkerStart", pushers and the reaper
// only), its thread's wake lock (CThread::Lock), its "JobWorker" mutex, then the
// "JobManager" mutex (token lookups) or the thread's "TermMutex". Job functions
// run with no job-system lock held and may submit further jobs. queued, state
// and currentJob are atomics, sampled without locks when a worker is chosen.
#pragma once
#include "Platform/Hash.h"

#include <atomic>
#include <cstdint>

class CThread;
class Mutex;
class JobManager;

using JobFunction = void (*)(void* argument);

enum JobWorkerState : int32_t
{
    JobWorker_Stopped = 0, // no thread running
    JobWorker_Running = 1,
    JobWorker_Idle = 2,     // queue empty; sleeps up to 10 s at a time
    JobWorker_Retiring = 3, // its thread has decided to end
    JobWorker_Exited = 4,   // its thread has ended and waits to be joined
};

struct Job
{
    uint64_t id; // process-wide, from 0
    JobFunction function;
    void* reserved; // stored, never read
    void* argument;
    int32_t token;         // held while queued and running; -1 for none
    int32_t* dependencies; // the job's own copy, or null
    int32_t dependencyCount;
};

// One job queue: a worker with its thread, or (hasThread 0) the main-thread queue.
class JobWorker
{
  public:
    JobWorker(JobManager* manager, int32_t index, bool hasThread);
    ~JobWorker(); // the owner has stopped the thread; queued jobs are dropped
    JobWorker(const JobWorker&) = delete;
    JobWorker& operator=(const JobWorker&) = delete;

    // Builds and queues a job, starting or waking the thread; its id, or -1 when
    // memory ran out.
    int64_t PushJob(JobFunction function, void* reserved, void* argument, int32_t token,
                    const int32_t* dependencies, int32_t dependencyCount);
    // Starts a thread (workers only); false when it could not be made.
    bool Start();
    // One step of the queue: runs a job, or goes idle (and sleeps, or retires).
    // False when every queued job waits for a token.
    bool Update();
    // Runs the oldest job whose dependencies are gone; true when one ran or
    // nothing was queued, false when every queued job waits for a token.
    bool RunNextJob();
    // Joins and releases a thread that has exited.
    void ReapExited();

    JobManager* manager;
    uint8_t hasThread;
    CThread* thread; // null while no thread exists
    Job** ring;      // circular queue; never full (it grows at capacity - 1)
    int32_t head;
    int32_t tail;
    std::atomic<int32_t> queued;
    int32_t capacity;
    int32_t highWater;
    int32_t index;                   // -1 for the main-thread queue
    std::atomic<int32_t> state;      // a JobWorkerState
    std::atomic<int64_t> currentJob; // id of the running job, -1 when none
    Mutex* mutex;                    // "JobWorker": ring, head, tail, capacity and the state changes
    Mutex* startMutex;               // "JobWorkerStart": the thread record's life, for pushers and the reaper
    int64_t idleSince;               // Timing_Time when the worker last went idle; -1 at start
    std::atomic<int32_t> startCount; // threads started so far

  private:
    static int ThreadMain(void* thread);
    bool Enqueue(Job* job);
    void DropExitedThread(bool& wakeHeld);
};

class JobManager
{
  public:
    JobManager();
    // Stops and joins every worker thread (a running job is waited for); jobs
    // still queued are dropped without running.
    ~JobManager();
    JobManager(const JobManager&) = delete;
    JobManager& operator=(const JobManager&) = delete;

    // Creates the workers (for CThread::HardwareConcurrency, or the given count of
    // hardware threads), the main-thread queue and the mutex. No thread starts.
    void Init();
    void Init(int32_t hardwareThreads);
    static int32_t WorkerCountFor(int32_t hardwareThreads);

    // Queues a job; its id, or -1 when function is null, the manager is not
    // initialised or memory ran out. With mainThread (or no workers) the job
    // goes to the main-thread queue; otherwise to a worker chosen among at most 8.
    int64_t SubmitJob(JobFunction function, void* reserved, void* argument, int32_t token = -1,
                      const int32_t* dependencies = nullptr, int32_t dependencyCount = 0,
                      bool mainThread = false);

    // A new token with one reference (-1 before Init or when memory ran out).
    int32_t CreateTaskToken();
    void AcquireTaskToken(int32_t token);
    // The last release removes the token: it is finished.
    void ReleaseTaskToken(int32_t token);
    bool AnyTaskTokenExists(const int32_t* tokens, int32_t count);

    // The frame's pacing wait: runs main-thread jobs until the deadline (at least
    // one when any is runnable), then reaps one exited worker in rotation.
    // Returns the time left, at least 0.
    int64_t RunJobsUntil(int64_t microseconds);

    JobWorker** workers;
    int32_t count;
    JobWorker* mainQueue;
    std::atomic<int32_t> nextToken;
    CHashMap<int32_t, int32_t, HashKey::Int> tokens; // token -> reference count
    Mutex* mutex;                                    // "JobManager": nextToken's use and tokens
    // How long an idle worker waits on its wake condition before it looks at the
    // clock again (real time; retirement itself is judged on Timing_Time).
    int32_t idleWaitMicros = 10000000;

  private:
    JobWorker* ChooseWorker();
    uint32_t m_reapTurn = 0;
};

// The process's job system, created at start-up ("Create Error Form").
extern JobManager* g_pJobManager;
