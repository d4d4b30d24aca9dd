// CThread: sleep and wake, wakes that are not remembered, sleeping with wake
// levels held, the thread argument, a record that never started, and the wake
// and stop protocol under load.
#include "Platform/Support_Thread.h"

#include "Platform/MemoryManager.h"
#include "Platform/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
using PlatformTest::WaitFor;

// The starting value -100 is none of the results these tests expect from Sleep (0 woken, 1 timed
// out, -1 never started), so reading it means the body has not got that far. The probe sits on the
// test's stack while the body writes to it, so Join must come before the test returns.
struct Probe
{
    std::atomic<int> result{-100};
    std::atomic<int> holdersAfter{-100};
    std::atomic<bool> go{false};
    void* received = nullptr;
};

TEST(ThreadTest, SleepWithoutLimitEndsAtTheWake)
{
    CThread* t = CThread::Create();
    Probe probe;
    ASSERT_TRUE(t->Start(
        [](void* self)
        {
            CThread* me = (CThread*)self;
            ((Probe*)me->Argument())->result = me->Sleep(-1);
            return 0;
        },
        &probe, "Test Sleeper"));
    // A wake with no sleeper is lost, and Sleep(-1) has no time limit. Waking before the body is
    // asleep would leave Join waiting forever.
    ASSERT_TRUE(WaitFor([&] { return t->IsSleeping(); }));
    EXPECT_EQ(probe.result.load(), -100);
    t->Wake();
    t->Join();
    EXPECT_EQ(probe.result.load(), 0);
    EXPECT_FALSE(t->IsRunning());
    CThread::Release(t);
}

TEST(ThreadTest, AWakeWhileNobodySleepsIsNotRemembered)
{
    CThread* t = CThread::Create();
    Probe probe;
    ASSERT_TRUE(t->Start(
        [](void* self)
        {
            CThread* me = (CThread*)self;
            Probe* p = (Probe*)me->Argument();
            while (!p->go)
                sched_yield();
            p->result = me->Sleep(0);
            return 0;
        },
        &probe, "Test Sleeper"));
    // The body is still spinning on go, so this wake cannot meet a sleeper. Setting go afterwards
    // fixes the order: wake first, then Sleep(0), which gives up at once with 1.
    t->Wake();
    probe.go = true;
    t->Join();
    EXPECT_EQ(probe.result.load(), 1) << "timed out: the earlier wake was not kept";
    CThread::Release(t);
}

TEST(ThreadTest, SleepingWithWakeLevelsHeldReleasesThemAll)
{
    CThread* t = CThread::Create();
    Probe probe;
    ASSERT_TRUE(t->Start(
        [](void* self)
        {
            CThread* me = (CThread*)self;
            Probe* p = (Probe*)me->Argument();
            // Two nested levels, so a Sleep that let go of just one would still hold the mutex.
            // The levels are not taken back on waking either: Holders reads 0 afterwards.
            me->Lock();
            me->Lock();
            p->result = me->Sleep(-1);
            p->holdersAfter = me->Holders();
            return 0;
        },
        &probe, "Test Sleeper"));
    ASSERT_TRUE(WaitFor([&] { return t->IsSleeping(); }));
    // The wake needs the wake mutex: it gets it only if the sleeper let go of both
    // levels.
    EXPECT_EQ(t->Lock(), 0);
    t->Wake();
    EXPECT_EQ(t->Unlock(), 0);
    t->Join();
    EXPECT_EQ(probe.result.load(), 0);
    EXPECT_EQ(probe.holdersAfter.load(), 0);
    CThread::Release(t);
}

TEST(ThreadTest, TheBodyReceivesTheThreadOrTheArgument)
{
    for (uint8_t passSelf : {1, 0})
    {
        CThread* t = CThread::Create();
        Probe probe;
        // Has to be set before Start, because the body may run at once.
        t->passSelf = passSelf;
        // Static, because a lambda without captures can reach a static local but not an ordinary
        // one.
        static std::atomic<void*> received;
        received = nullptr;
        ASSERT_TRUE(t->Start(
            [](void* arg)
            {
                received = arg;
                return 0;
            },
            &probe, ""));
        t->Join();
        EXPECT_EQ(received.load(), passSelf ? (void*)t : (void*)&probe);
        CThread::Release(t);
    }
}

TEST(ThreadTest, ARecordThatNeverStartedIsHarmless)
{
    CThread* t = CThread::Create();
    EXPECT_NE(t->Lock(), 0);
    EXPECT_EQ(t->Sleep(0), -1);
    t->Wake();
    t->Join();
    t->RequestStop();
    EXPECT_TRUE(t->StopRequested());
    EXPECT_FALSE(t->IsRunning());
    CThread::Release(t);
    CThread::SleepMilliseconds(0);
    EXPECT_GE(CThread::HardwareConcurrency(), 1);
}

// A consumer sleeps whenever it finds no work; four producers hand it work under
// the wake lock. A lost wake-up would show as a timed-out sleep; a lost stop as a
// join that never returns.
TEST(ThreadTest, NoWakeOrStopIsLostUnderLoad)
{
    struct Shared
    {
        std::atomic<int> pending{0};
        std::atomic<int> consumed{0};
        std::atomic<int> timeouts{0};
    } shared;
    const int perProducer = 3000;
    CThread* consumer = CThread::Create();
    ASSERT_TRUE(consumer->Start(
        [](void* self)
        {
            CThread* me = (CThread*)self;
            Shared* s = (Shared*)me->Argument();
            for (;;)
            {
                // The check for work and the start of the sleep share one hold of the lock, so no
                // producer can slip its wake in between. Sleep returns with the lock released,
                // which is why each round locks again.
                me->Lock();
                if (s->pending > 0)
                {
                    s->pending--;
                    me->Unlock();
                    s->consumed++;
                    continue;
                }
                // Looked at after pending, so a stop does not leave handed-over work behind.
                if (me->StopRequested())
                {
                    me->Unlock();
                    return 0;
                }
                if (me->Sleep(5000000) == 1) s->timeouts++;
            }
        },
        &shared, "Test Consumer"));
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back(
            [&]
            {
                for (int i = 0; i < perProducer; ++i)
                {
                    consumer->Lock();
                    shared.pending++;
                    consumer->Wake();
                    consumer->Unlock();
                }
            });
    for (auto& p : producers)
        p.join();
    ASSERT_TRUE(WaitFor([&] { return shared.consumed == 4 * perProducer; }));
    // The body returns only once StopRequested is true, and nothing here calls RequestStop or
    // Join. The test relies on Release for both, before shared is read for the last time and goes
    // out of scope.
    CThread::Release(consumer);
    EXPECT_EQ(shared.timeouts.load(), 0);
}
} // namespace
