// The frame driver on the fake clock: the pacing waits, the display-rate rule,
// the collector's free lists trimmed inside the wait, fps and delta_time, a debugger-held
// frame, and a game whose start failed ending at its first frame.
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Room/Room_Main.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Files/Variable/Variable_Services.h"
#include "Host/Host_Clock.h"
#include "Platform/Console.h"
#include "Platform/Support_Various.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
class Frames : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        HostClock_UseFake(0);
        g_FramePacing = FramePacing{};
        g_GameTimer.SetFixedStep(true);
        g_GameTimer.SetTargetFPS(60);
        g_PendingRoomCode = -1;
        // A game without rooms: the frames run their passes over no instances.
        g_GameRunning = true;
        Run_Start();
    }
    void TearDown() override
    {
        g_GameRunning = false;
        g_RunState.debuggerPaused = false;
        g_FrameState.gameStartFailed = false;
        g_PendingRoomCode = -1;
        g_FramePacing = FramePacing{};
        ScriptObject_FreeRecycled();
        g_GameTimer.SetFixedStep(true);
        g_GameTimer.SetTargetFPS(0);
        HostClock_UseReal();
    }
    // Runs a frame whose predecessor's work took `work` microseconds; what it slept.
    int64_t SleptAfterWork(int64_t work)
    {
        Run_Frame();
        HostClock_Advance(work);
        const int64_t before = HostClock_FakeSleepTotal();
        Run_Frame();
        EXPECT_EQ(HostClock_FakeSleepTotal() - before, g_FrameState.frameSlept);
        return g_FrameState.frameSlept;
    }
    testgame::Game game{".code main\n    exit.i\n.end\n"};
};

TEST_F(Frames, WaitsOutTheRestOfTheFramePeriod)
{
    struct Case
    {
        const char* name;
        int32_t method;
        bool displayDriven;
        float refresh;
        uint8_t pacing;
        bool fixedStep;
        double speed;
        int64_t work;
        int64_t wait;
    } cases[] = {
        {"speed 60, no work", 1, false, 60, 1, true, 60, 0, 16666},
        {"speed 60, 4 ms of work", 1, false, 60, 1, true, 60, 4000, 12666},
        {"speed 30", 1, false, 60, 1, true, 30, 0, 33333},
        {"work beyond the period", 1, false, 60, 1, true, 60, 20000, 0},
        {"120 Hz display paces speed 60", 1, true, 120, 1, true, 60, 4000, 0},
        {"60 Hz display paces speed 60", 1, true, 60, 1, true, 60, 4000, 0},
        {"144 Hz is no multiple of 60", 1, true, 144, 1, true, 60, 4000, 12666},
        {"300 Hz is a multiple above 4", 1, true, 300, 1, true, 60, 4000, 12666},
        {"a timer-driven view always waits", 1, false, 120, 1, true, 60, 4000, 12666},
        {"method 0 ignores the display", 0, true, 120, 1, true, 60, 4000, 12666},
        {"method 2 never waits", 2, false, 60, 1, true, 60, 0, 0},
        {"pacing switched off", 1, false, 60, 0, true, 60, 0, 0},
        {"no fixed step", 1, false, 60, 1, false, 60, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_FramePacing.timingMethod = c.method;
        g_FramePacing.displayLinkDriven = c.displayDriven;
        g_FramePacing.displayRefreshRate = c.refresh;
        g_FramePacing.pacingEnabled = c.pacing;
        g_GameTimer.SetFixedStep(c.fixedStep);
        g_GameTimer.SetTargetFPS(c.speed);
        EXPECT_EQ(SleptAfterWork(c.work), c.wait);
        EXPECT_EQ(Run_Frame(), c.fixedStep ? (int32_t)c.speed : 60);
    }
}

TEST_F(Frames, WaitArithmeticAtItsEdges)
{
    EXPECT_EQ(Run_ComputeWait(60, true, 100, 100, 0), 16666);
    EXPECT_EQ(Run_ComputeWait(60, true, 4100, 100, 1000), 13666); // the profiler's own time is given back
    EXPECT_EQ(Run_ComputeWait(60, false, 0, 0, 0), 0);
    // A speed of 0 waits the one-second limit instead of dividing by zero.
    EXPECT_EQ(Run_ComputeWait(0, true, 0, 0, 0), 1000000);
    EXPECT_EQ(Run_ComputeWait(1, true, 0, 0, 0), 1000000);
    // A clock that stepped back gives no more than the limit.
    EXPECT_EQ(Run_ComputeWait(1, true, 0, 5000000, 0), 1000000);
    EXPECT_TRUE(Run_DisplayPacesGame(119.95f, 60));
    EXPECT_TRUE(Run_DisplayPacesGame(239.0f, 60));  // ratio 3.98 rounds up to 4
    EXPECT_FALSE(Run_DisplayPacesGame(150.0f, 60)); // ratio 2.5
    EXPECT_FALSE(Run_DisplayPacesGame(60.0f, 0));
}

// Structs the collector freed wait on its per-kind free lists for reuse.
void Recycle(int32_t count)
{
    // Rooted until freed: the collector's stress mode collects at each allocation.
    std::vector<CScriptObject*> made;
    for (int32_t i = 0; i < count; ++i)
    {
        made.push_back(CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct));
        GC_AddRoot(made.back());
    }
    for (CScriptObject* o : made) GC_FreeObject(o, 0);
}

TEST_F(Frames, TrimmingChecksTheClockEveryEighthObject)
{
    Recycle(20);
    const int32_t waiting = ScriptObject_RecycledCount(OBJK_Struct);
    ASSERT_GE(waiting, 20);
    // The budget is used up at once: the first check, after the 8th, stops.
    HostClock_Advance(5000);
    EXPECT_EQ(ScriptObject_TrimRecycled(Timing_Time() - 2000, 1000), 8);
    EXPECT_EQ(ScriptObject_RecycledCount(OBJK_Struct), waiting - 8);
    // Within the budget every waiting struct goes.
    EXPECT_EQ(ScriptObject_TrimRecycled(Timing_Time(), 1000), waiting - 8);
    EXPECT_EQ(ScriptObject_RecycledCount(OBJK_Struct), 0);
    // The list still works after a partial trim: a new struct reuses nothing stale.
    Recycle(3);
    EXPECT_GE(ScriptObject_RecycledCount(OBJK_Struct), 3);
}

TEST_F(Frames, TheWaitTrimsTheCollectorsFreeLists)
{
    Run_Frame();
    Recycle(24);
    Run_Frame();
    EXPECT_EQ(ScriptObject_RecycledCount(OBJK_Struct), 0);
}

TEST_F(Frames, FpsCountsTheFramesOfTheLastWholeSecond)
{
    // The frame that crosses into a new second publishes the count of the last.
    for (int i = 1; i <= 60; ++i)
    {
        HostClock_Advance(16666);
        Run_Frame();
    }
    EXPECT_EQ(g_FrameState.fps, 0);
    HostClock_Advance(16666);
    Run_Frame();
    EXPECT_EQ(g_FrameState.fps, 60);
    for (int i = 0; i < 60; ++i)
    {
        HostClock_Advance(33333);
        Run_Frame();
    }
    EXPECT_EQ(g_FrameState.fps, 30);
}

TEST_F(Frames, DeltaTimeRunsFromEndToEndOfFrameWork)
{
    // The first frame's delta starts at Run_Start; under the fake clock the wait
    // itself takes no time.
    HostClock_Advance(5000);
    Run_Frame();
    EXPECT_EQ(g_FrameState.deltaTime, 5000);
    EXPECT_EQ(g_FrameState.deltaTime, 5000);
    HostClock_Advance(16666);
    Run_Frame();
    EXPECT_EQ(g_FrameState.deltaTime, 16666);

    // A frame the debugger holds counts towards fps but updates and draws nothing.
    const int32_t counted = g_FrameState.framesThisSecond, drawn = g_RunState.drawCounter;
    Debug_SetPausedState(true);
    HostClock_Advance(7000);
    Run_Frame();
    EXPECT_TRUE(g_RunState.debuggerPaused);
    EXPECT_EQ(g_FrameState.framesThisSecond, counted + 1);
    EXPECT_EQ(g_RunState.drawCounter, drawn);
    EXPECT_EQ(g_FrameState.deltaTime, 16666);
    Debug_SetPausedState(false);
    Run_Frame();
    EXPECT_EQ(g_RunState.drawCounter, drawn + 1);
    EXPECT_EQ(g_FrameState.deltaTime, 7000);
}

TEST_F(Frames, AGameWhoseStartFailedEndsAtItsFirstFrame)
{
    g_FrameState.gameStartFailed = true;
    const int32_t drawn = g_RunState.drawCounter;
    EXPECT_EQ(Run_Frame(), 60);
    EXPECT_FALSE(g_GameRunning);
    EXPECT_EQ(g_RunState.drawCounter, drawn);
    EXPECT_FALSE(g_FrameState.gameStartFailed);
}
} // namespace

// A game with a room whose extensions fail to start: the start reports it and the
// first frame ends the game (the runner would otherwise tick a roomless game).
TEST(FrameStart, FailedExtensionInitialisationEndsTheGame)
{
    HostClock_UseFake(0);
    testgame::Game g(".extension Broken\n.extfile \"b.ext\" init=nowhere\n"
                     ".object A\n.endobject\n.rooms 0\n.room R\n    .instance A 10 10 100001\n.endroom\n");
    ASSERT_TRUE(g.ok()) << g.error();
    g_GameRunning = false;
    Run_Start();
    EXPECT_EQ(g_CurrentRoom, nullptr);
    EXPECT_TRUE(g_GameRunning);
    EXPECT_EQ(Run_Frame(), 60);
    EXPECT_FALSE(g_GameRunning);
    EXPECT_NE(g.OutputText().find("Extension initialisation failed"), std::string::npos) << g.OutputText();
    g_PendingRoomCode = -1;
    Run_DiscardRoomStates();
    HostClock_UseReal();
}
