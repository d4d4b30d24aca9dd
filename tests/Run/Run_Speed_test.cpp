// Game speeds at the edges of what the clock can step: the header's speed is held
// within range when read, and the frames that follow tick and pace soundly.
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Runner/Wad.h"
#include "Host/Host_Clock.h"
#include "Platform/Support_Various.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>

TEST(GameSpeed, ExtremeHeaderSpeedsAreHeldWithinRange)
{
    struct Case
    {
        const char* speed;
        double target;    // the rate the game runs at
        int32_t perFrame; // what a frame reports as its rate
        int64_t period;   // microseconds of game time per frame
    } cases[] = {
        {"1e-14", FrameTimer::MIN_RATE, 0, 100000000},   // its period would overflow the clock
        {"3e9", FrameTimer::MAX_RATE, 1000000, 1},       // beyond int32 as a whole-frame rate
        {"60", 60, 60, 16666},
    };
    HostClock_UseFake(0);
    g_GameTimer.SetFixedStep(true);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.speed);
        testgame::Game g(std::string(".version 14\n.speed ") + c.speed + "\n.code main\n    exit.i\n.end\n");
        ASSERT_TRUE(g.ok()) << g.error();
        EXPECT_EQ(g_WadHeader.gameSpeed, c.target);
        Game_Prepare();
        EXPECT_EQ(g_GameTimer.GetTargetFPS(), c.target);
        g_GameRunning = true;
        g_FramePacing.pacingEnabled = 0;
        Run_Start();
        Run_Frame();
        const int64_t before = g_GameTimer.GetElapsed();
        EXPECT_EQ(Run_Frame(), c.perFrame);
        EXPECT_EQ(g_GameTimer.GetElapsed() - before, c.period);
        g_GameRunning = false;
    }
    g_FramePacing.pacingEnabled = 1;
    g_GameTimer.SetTargetFPS(0);
    HostClock_UseReal();
}
