// Job system on the fake clock: worker counts, ids, tokens, the main-thread queue
// and its ring, dependency order on a worker and on the main thread, the
// texture-group pattern across workers, retirement and restart, and a stress run.
#include "Platform/JobManager.h"

#include "Files/Code/Code_Error.h"
#include "Host/Host_Clock.h"
#include "Platform/Support_Thread.h"
#include "PlatformTestSupport.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace
{
using PlatformTest::WaitFor;

class JobManagerTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        MemoryManager::Init();
        HostClock_UseFake();
    }
    void TearDown() override { HostClock_UseReal(); }
};

// Jobs append their mark to a shared log.
struct Log
{
    std::mutex lock;
    std::vector<int> marks;
    void Add(int m)
    {
        std::lock_guard<std::mutex> g(lock);
        marks.push_back(m);
    }
    std::vector<int> Get()
    {
        std::lock_guard<std::mutex> g(lock);
        return marks;
    }
    size_t Size() { return Get().size(); }
};

struct Mark
{
    Log* log;
    int mark;
};

void MarkJob(void* arg)
{
    Mark* m = (Mark*)arg;
    m->log->Add(m->mark);
}

void CountJob(void* arg)
{
    ((std::atomic<int>*)arg)->fetch_add(1);
}

TEST_F(JobManagerTest, WorkerCountFollowsTheHardwareThreads)
{
    const struct
    {
        int32_t hardware, workers;
    } cases[] = {{0, 1}, {1, 1}, {3, 1}, {4, 2}, {8, 6}, {16, 14}};
    for (const auto& c : cases)
        EXPECT_EQ(JobManager::WorkerCountFor(c.hardware), c.workers) << c.hardware;

    JobManager jobs;
    EXPECT_EQ(jobs.SubmitJob(CountJob, nullptr, nullptr), -1) << "not initialised";
    jobs.Init(4);
    ASSERT_EQ(jobs.count, 2);
    for (int i = 0; i < jobs.count; ++i)
    {
        JobWorker* w = jobs.workers[i];
        EXPECT_EQ(w->index, i);
        EXPECT_EQ(w->state.load(), JobWorker_Stopped);
        EXPECT_EQ(w->thread, nullptr) << "no thread before the first job";
        EXPECT_EQ(w->capacity, 8);
        EXPECT_EQ(w->idleSince, -1);
    }
    EXPECT_EQ(jobs.mainQueue->index, -1);
    EXPECT_EQ(jobs.mainQueue->hasThread, 0);
    EXPECT_EQ(jobs.SubmitJob(nullptr, nullptr, nullptr), -1);
}

TEST_F(JobManagerTest, IdsRiseAcrossWorkersAndTheMainQueue)
{
    JobManager jobs;
    jobs.Init(4);
    std::atomic<int> ran{0};
    int64_t a = jobs.SubmitJob(CountJob, nullptr, &ran, -1, nullptr, 0, true);
    int64_t b = jobs.SubmitJob(CountJob, nullptr, &ran);
    int64_t c = jobs.SubmitJob(CountJob, nullptr, &ran, -1, nullptr, 0, true);
    EXPECT_GE(a, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);
    ASSERT_TRUE(WaitFor([&] { return ran == 1; }));
    while (jobs.mainQueue->queued > 0)
        jobs.RunJobsUntil(0);
    EXPECT_EQ(ran.load(), 3);
}

TEST_F(JobManagerTest, TaskTokensCountReferences)
{
    JobManager jobs;
    jobs.Init(1);
    PlatformTest::ConsoleCapture console;
    int32_t t = jobs.CreateTaskToken();
    EXPECT_EQ(t, 0);
    EXPECT_EQ(jobs.CreateTaskToken(), 1);
    EXPECT_TRUE(jobs.AnyTaskTokenExists(&t, 1));
    jobs.AcquireTaskToken(t);
    jobs.ReleaseTaskToken(t);
    EXPECT_TRUE(jobs.AnyTaskTokenExists(&t, 1)) << "one reference left";
    jobs.ReleaseTaskToken(t);
    EXPECT_FALSE(jobs.AnyTaskTokenExists(&t, 1)) << "the last release finishes it";
    EXPECT_TRUE(console.Take().empty());

    // Misuse raises runtime errors: trapped, they only set the flag...
    g_ErrorsTrapped = true;
    g_ErrorRaised = false;
    jobs.ReleaseTaskToken(t);
    EXPECT_TRUE(g_ErrorRaised);
    g_ErrorRaised = false;
    jobs.AcquireTaskToken(77);
    EXPECT_TRUE(g_ErrorRaised);
    g_ErrorsTrapped = false;
    g_ErrorRaised = false;
    EXPECT_FALSE(jobs.AnyTaskTokenExists(&t, 1)) << "a failing call leaves the table alone";
    // ...shown, the report carries the message.
    Error_ResetForRestart();
    jobs.ReleaseTaskToken(t);
    EXPECT_TRUE(console.Contains("JobManager::ReleaseTaskToken() - token 0 doesn't exist"));
    Error_ResetForRestart();
    jobs.AcquireTaskToken(77);
    EXPECT_TRUE(console.Contains("JobManager::AcquireTaskToken() - token 77 doesn't exist"));
    Error_ResetForRestart();

    const int32_t list[] = {5, 1, 9};
    EXPECT_TRUE(jobs.AnyTaskTokenExists(list, 3));
    EXPECT_FALSE(jobs.AnyTaskTokenExists(list, 0));
    EXPECT_FALSE(jobs.AnyTaskTokenExists(nullptr, 3));

    // After the numbers wrap, a live token's number is not handed out again.
    jobs.nextToken = INT32_MAX;
    EXPECT_EQ(jobs.CreateTaskToken(), INT32_MAX);
    EXPECT_EQ(jobs.CreateTaskToken(), 0);
    EXPECT_EQ(jobs.CreateTaskToken(), 2) << "1 is still live";
}

TEST_F(JobManagerTest, MainThreadJobsRunOnlyInsideRunJobsUntil)
{
    JobManager jobs;
    jobs.Init(4);
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i)
        jobs.SubmitJob(CountJob, nullptr, &ran, -1, nullptr, 0, true);
    // Workers exist, yet nothing runs the queue but the frame's wait.
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(jobs.RunJobsUntil(0), 0);
    EXPECT_EQ(ran.load(), 1) << "with no time left, still one job";
    // The fake clock stands still, so the deadline never passes: all the rest run.
    EXPECT_EQ(jobs.RunJobsUntil(5000), 5000);
    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(jobs.RunJobsUntil(5000), 5000) << "nothing queued";
    for (int i = 0; i < jobs.count; ++i)
        EXPECT_EQ(jobs.workers[i]->thread, nullptr);
}

TEST_F(JobManagerTest, TheMainQueueRingGrowsAcrossItsWrap)
{
    JobManager jobs;
    jobs.Init(1);
    Log log;
    std::vector<Mark> marks(16);
    for (int i = 0; i < 16; ++i)
        marks[i] = {&log, i};
    for (int i = 0; i < 6; ++i)
        jobs.SubmitJob(MarkJob, nullptr, &marks[i], -1, nullptr, 0, true);
    for (int i = 0; i < 4; ++i)
        jobs.RunJobsUntil(0);
    // head is at 4: the next ones wrap round the end of the 8-entry ring, then grow it.
    for (int i = 6; i < 16; ++i)
        jobs.SubmitJob(MarkJob, nullptr, &marks[i], -1, nullptr, 0, true);
    EXPECT_EQ(jobs.mainQueue->capacity, 16);
    EXPECT_EQ(jobs.mainQueue->highWater, 12);
    jobs.RunJobsUntil(1);
    std::vector<int> expected;
    for (int i = 0; i < 16; ++i)
        expected.push_back(i);
    EXPECT_EQ(log.Get(), expected);
}

TEST_F(JobManagerTest, ABlockedMainThreadJobLetsTheNextOneRunFirst)
{
    JobManager jobs;
    jobs.Init(1);
    Log log;
    Mark first{&log, 1}, second{&log, 2};
    int32_t token = jobs.CreateTaskToken();
    jobs.SubmitJob(MarkJob, nullptr, &first, -1, &token, 1, true);
    jobs.SubmitJob(MarkJob, nullptr, &second, -1, nullptr, 0, true);
    EXPECT_EQ(jobs.RunJobsUntil(1000), 1000);
    EXPECT_EQ(log.Get(), std::vector<int>{2});
    EXPECT_EQ(jobs.RunJobsUntil(1000), 1000) << "only a blocked job: the wait gives up at once";
    EXPECT_EQ(log.Get(), std::vector<int>{2});
    jobs.ReleaseTaskToken(token);
    jobs.RunJobsUntil(0);
    EXPECT_EQ(log.Get(), (std::vector<int>{2, 1}));
}

TEST_F(JobManagerTest, ABlockedWorkerJobLetsTheNextOneRunFirst)
{
    JobManager jobs;
    jobs.Init(1); // one worker: both jobs share its queue
    Log log;
    Mark first{&log, 1}, second{&log, 2};
    int32_t token = jobs.CreateTaskToken();
    jobs.SubmitJob(MarkJob, nullptr, &first, -1, &token, 1);
    jobs.SubmitJob(MarkJob, nullptr, &second, -1, nullptr, 0);
    ASSERT_TRUE(WaitFor([&] { return log.Size() == 1; }));
    EXPECT_EQ(jobs.workers[0]->queued.load(), 1) << "the first still waits for the token";
    jobs.ReleaseTaskToken(token);
    ASSERT_TRUE(WaitFor([&] { return log.Size() == 2; }));
    EXPECT_EQ(log.Get(), (std::vector<int>{2, 1}));
}

// The texture-group loader's pattern: decode jobs hold a token, a finishing job
// depends on it and must see every decode done.
TEST_F(JobManagerTest, AFinishingJobRunsAfterEveryJobHoldingItsToken)
{
    for (bool finishOnMain : {false, true})
    {
        SCOPED_TRACE(finishOnMain ? "finishing on the main thread" : "finishing on a worker");
        JobManager jobs;
        jobs.Init(6);
        struct Group
        {
            std::atomic<int> decoded{0};
            std::atomic<int> seenAtFinish{-1};
        } group;
        const int pages = 40;
        int32_t token = jobs.CreateTaskToken();
        for (int i = 0; i < pages; ++i)
            ASSERT_GE(jobs.SubmitJob(
                          [](void* g)
                          {
                              // A little work, so decodes overlap on the workers.
                              std::atomic<int> spin{0};
                              while (spin.fetch_add(1, std::memory_order_relaxed) < 2000)
                              {
                              }
                              ((Group*)g)->decoded++;
                          },
                          nullptr, &group, token),
                      0);
        jobs.ReleaseTaskToken(token);
        jobs.SubmitJob([](void* g) { ((Group*)g)->seenAtFinish = ((Group*)g)->decoded.load(); }, nullptr,
                       &group, -1, &token, 1, finishOnMain);
        ASSERT_TRUE(WaitFor(
            [&]
            {
                if (finishOnMain) jobs.RunJobsUntil(0);
                return group.seenAtFinish >= 0;
            }));
        EXPECT_EQ(group.seenAtFinish.load(), pages);
        EXPECT_FALSE(jobs.AnyTaskTokenExists(&token, 1));
    }
}

TEST_F(JobManagerTest, AnIdleWorkerRetiresAfterTenSecondsAndALaterJobStartsAnother)
{
    JobManager jobs;
    jobs.Init(1);
    JobWorker* w = jobs.workers[0];
    std::atomic<int> ran{0};
    jobs.SubmitJob(CountJob, nullptr, &ran);
    ASSERT_TRUE(WaitFor([&] { return ran == 1; }));
    EXPECT_EQ(w->startCount, 1);
    auto asleep = [&] { return w->state == JobWorker_Idle && w->thread->IsSleeping(); };
    ASSERT_TRUE(WaitFor(asleep));

    // Woken just short of ten idle seconds, it goes back to sleep.
    HostClock_Advance(9999999);
    w->thread->Wake();
    ASSERT_TRUE(WaitFor(asleep));
    EXPECT_NE(w->state.load(), JobWorker_Exited);

    HostClock_Advance(1);
    w->thread->Wake();
    ASSERT_TRUE(WaitFor([&] { return w->state == JobWorker_Exited; }));
    jobs.RunJobsUntil(0); // the frame's rotating reap joins it
    EXPECT_EQ(w->state.load(), JobWorker_Stopped);
    EXPECT_EQ(w->thread, nullptr);

    jobs.SubmitJob(CountJob, nullptr, &ran);
    ASSERT_TRUE(WaitFor([&] { return ran == 2; }));
    EXPECT_EQ(w->startCount, 2);

    // Retired again, and this time the push itself joins the old thread.
    ASSERT_TRUE(WaitFor(asleep));
    HostClock_Advance(10000000);
    w->thread->Wake();
    ASSERT_TRUE(WaitFor([&] { return w->state == JobWorker_Exited; }));
    jobs.SubmitJob(CountJob, nullptr, &ran);
    ASSERT_TRUE(WaitFor([&] { return ran == 3; }));
    EXPECT_EQ(w->startCount, 3);
}

struct Load
{
    JobManager* jobs = nullptr;
    std::atomic<int> ran{0};
};

void LoadJob(void* arg)
{
    ((Load*)arg)->ran++;
}

// A job that submits another one from its worker.
void SpawningLoadJob(void* arg)
{
    Load* load = (Load*)arg;
    load->ran++;
    load->jobs->SubmitJob(LoadJob, nullptr, arg);
}

// Pushes race with retirement, with the frame's reap, with each other and with
// jobs that submit jobs.
TEST_F(JobManagerTest, EveryJobRunsOnceUnderLoad)
{
    auto jobs = std::make_unique<JobManager>();
    jobs->Init(6);
    // Idle workers look at the clock often, and the clock jumps ten seconds after
    // every round: workers retire while the next round's pushes arrive.
    jobs->idleWaitMicros = 50;
    Load load;
    load.jobs = jobs.get();
    const int rounds = 150, perRound = 8;
    std::atomic<int> submittersLeft{4};
    auto submit = [&](int s)
    {
        uint32_t r = 12345u + (uint32_t)s;
        for (int round = 0; round < rounds; ++round)
        {
            for (int i = 0; i < perRound; ++i)
                jobs->SubmitJob(i == 0 ? SpawningLoadJob : LoadJob, nullptr, &load);
            if (s == 0) HostClock_Advance(10000000);
            r = r * 1664525u + 1013904223u;
            for (uint32_t y = (r >> 16) % 3000; y > 0; --y)
                sched_yield();
        }
        submittersLeft--;
    };
    std::vector<std::thread> submitters;
    for (int s = 0; s < 4; ++s)
        submitters.emplace_back(submit, s);
    const int expected = 4 * rounds * (perRound + 1);
    // The main thread's frames reap exited workers meanwhile.
    const bool done = WaitFor(
        [&]
        {
            jobs->RunJobsUntil(0);
            return submittersLeft == 0 && load.ran == expected;
        });
    // Join before judging: a failed wait must not leave running threads behind.
    for (auto& t : submitters)
        t.join();
    ASSERT_TRUE(done);
    int32_t starts = 0;
    for (int i = 0; i < jobs->count; ++i)
        starts += jobs->workers[i]->startCount;
    RecordProperty("workerThreadStarts", starts);
    jobs.reset(); // stops and joins every worker
    EXPECT_EQ(load.ran.load(), expected);
}

TEST_F(JobManagerTest, TearDownDropsJobsThatNeverRan)
{
    std::atomic<int> ran{0};
    {
        JobManager jobs;
        jobs.Init(1);
        int32_t token = jobs.CreateTaskToken();
        for (int i = 0; i < 3; ++i)
            jobs.SubmitJob(CountJob, nullptr, &ran, -1, &token, 1);
        jobs.SubmitJob(CountJob, nullptr, &ran, -1, &token, 1, true);
    }
    EXPECT_EQ(ran.load(), 0);
}
} // namespace
