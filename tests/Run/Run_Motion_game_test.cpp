// A small game of balls in two rooms (Run_Motion_game.asm beside this file, once
// the bundled demo), run frame by frame on the fake clock: its balls move and
// leave the room, its alarms print once a second, its persistent clock comes along
// into the second room, and the game ends itself after four seconds.
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Host/Host_Clock.h"
#include "Platform/Support_Various.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(MotionGame, RunsBothRoomsAndEndsItselfAfterFourSeconds)
{
    HostClock_UseFake(0);
    g_GameTimer.SetFixedStep(true);
    g_GameTimer.SetTargetFPS(60);
    const std::vector<std::string> sources = {std::string(RUNNER_SOURCE_DIR) + "/tests/Run/Run_Motion_game.asm"};
    testgame::Game g(sources);
    ASSERT_TRUE(g.ok()) << g.error();
    g_GameRunning = false;
    Run_Start();
    int frames = 0;
    while (g_GameRunning && frames < 1000)
    {
        Run_Frame();
        ++frames;
    }
    EXPECT_EQ(frames, 240);
    const std::string text = g.OutputText();
    // In this order.
    const char* expected[] = {
        "Entering the meadow: two balls on the move.\n",
        "Ball east left the room at 324 40\n",
        "Ball south-west left the room at 78 243\n",
        "Clock: second 1 in the meadow\n",
        "Ball east at 212 40\n",
        "Ball east left the room at -4 40\n",
        "Clock: second 2 in the meadow\n",
        "Entering the harbour: one ball falls, one slides to a stop.\n",
        "Ball falling left the room at 60 245\n",
        "Clock: second 3 in the harbour\n",
        "Ball sliding at 159 100\n",
        "Clock: second 4 in the harbour\n",
        "Clock: four seconds, the demo ends.\n",
    };
    size_t at = 0;
    for (const char* line : expected)
    {
        const size_t found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << line << "in:\n" << text;
        if (found != std::string::npos) at = found;
    }
    g_PendingRoomCode = -1;
    Run_DiscardRoomStates();
    g_GameTimer.SetTargetFPS(0);
    HostClock_UseReal();
}
