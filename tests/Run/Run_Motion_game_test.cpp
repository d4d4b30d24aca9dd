// A small game of balls in two rooms (Run_Motion_game.asm beside this file, once
// the bundled demo), run frame by frame on the fake clock: its balls move and
// leave the room, its alarms print once a second, its persistent clock comes along
// into the second room, and the game ends itself after four seconds.
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Host/Host_Clock.h"
#include "Platform/Support_Various.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <functional>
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

namespace
{
// The game of `file` (in this folder) run for `frames` frames on the fake clock at
// 60 frames a second, `between` called after each frame with its number: the
// console lines but warnings, without their line ends.
std::vector<std::string> RunFrames(const char* file, int frames, const std::function<void(int)>& between = {})
{
    HostClock_UseFake(0);
    g_GameTimer.SetFixedStep(true);
    g_GameTimer.SetTargetFPS(60);
    std::vector<std::string> got;
    {
        testgame::Game g(std::vector<std::string>{std::string(RUNNER_SOURCE_DIR) + "/tests/Run/" + file});
        EXPECT_TRUE(g.ok()) << g.error();
        if (g.ok())
        {
            g_GameRunning = false;
            Run_Start();
            for (int frame = 0; frame < frames && g_GameRunning; ++frame)
            {
                Run_Frame();
                if (between) between(frame);
            }
            for (const std::string& line : g.Output())
                if (line.rfind("Warning", 0) != 0)
                    got.push_back(line.back() == '\n' ? line.substr(0, line.size() - 1) : line);
        }
        g_PendingRoomCode = -1;
        Run_DiscardRoomStates();
    }
    g_GameTimer.SetTargetFPS(0);
    HostClock_UseReal();
    return got;
}
} // namespace

// What the passes may skip for an instance that neither moves nor has a sprite
// must come back the frame it starts to: motion begun, stopped and gravity added
// by a Step event, a sprite given, and Animation End every frame without one.
TEST(MotionGame, StillAndSpritelessInstancesPickUpMotionAndSpritesWhenGiven)
{
    const std::vector<std::string> expected = {
        "starts 0: animation end, image 1",
        "falls 0: animation end, image 1",
        "sprite 0: animation end, image 0.75",
        "starts 1: x 10 y 20 prev 10 20 image 1",
        "falls 1: x 30 y 40 prev 30 40 image 1",
        "sprite 1: x 50 y 60 prev 50 60 image 0.75",
        "starts 1: animation end, image 2",
        "falls 1: animation end, image 2",
        "sprite 1: animation end, image 1.50",
        "starts 2: x 10 y 20 prev 10 20 image 2",
        "falls 2: x 30 y 40.50 prev 30 40 image 2",
        "sprite 2: x 50 y 60 prev 50 60 image 1.50",
        "starts 2: animation end, image 3",
        "falls 2: animation end, image 3",
        "sprite 2: animation end, image 2.25",
        "starts 3: x 12 y 20 prev 10 20 image 3",
        "falls 3: x 30 y 41.50 prev 30 40.50 image 3",
        "sprite 3: x 50 y 60 prev 50 60 image 2.25",
        "starts 3: animation end, image 4",
        "falls 3: animation end, image 4",
        "sprite 3: animation end, image 0",
        "starts 4: x 14 y 20 prev 12 20 image 4",
        "falls 4: x 30 y 43 prev 30 41.50 image 4",
        "sprite 4: x 50 y 60 prev 50 60 image 0",
        "starts 4: animation end, image 5",
        "falls 4: animation end, image 5",
        "starts 5: x 14 y 20 prev 14 20 image 5",
        "falls 5: x 30 y 45 prev 30 43 image 5",
        "sprite 5: x 50 y 60 prev 50 60 image 0.75",
        "starts 5: animation end, image 6",
        "falls 5: animation end, image 6",
        "starts 6: x 14 y 20 prev 14 20 image 6",
        "falls 6: x 30 y 47.50 prev 30 45 image 6",
        "sprite 6: x 50 y 60 prev 50 60 image 1.50",
        "starts 6: animation end, image 7",
        "falls 6: animation end, image 7",
    };
    EXPECT_EQ(RunFrames("Run_Still_game.asm", 7), expected);
}

// The motion pass and the draw walk pass over a room whose instances have nothing
// to move or draw by; each way of getting something must bring the instance back
// the frame it does: motion_set, a path, activation after the walk found nothing
// left to move, an object change to one with a Draw event (made here between
// frames 1 and 2), a new instance; and a destruction during the motion pass.
TEST(MotionGame, WalksPickUpInstancesThatStartToMoveOrDraw)
{
    const std::vector<std::string> expected = {
        "mover 1: x 10 y 20 prev 10 20",
        "pather 1: x 50 y 50 prev 50 50",
        "faller 1: x 30 y 40.50 prev 30 40",
        "mover 2: x 13 y 20 prev 10 20",
        "pather 2: x 50 y 50 prev 50 50",
        "faller 2: x 30 y 41.50 prev 30 40.50",
        "2: drawn",
        "mover 3: x 16 y 20 prev 13 20",
        "pather 3: x 50 y 50 prev 50 50",
        "3: drawn",
        "mover 4: x 16 y 20 prev 16 20",
        "pather 4: x 50 y 50 prev 50 50",
        "4: drawn",
        "mover 5: x 16 y 20 prev 16 20",
        "pather 5: x 50 y 50 prev 50 50",
        "faller 5: x 30 y 43 prev 30 41.50",
        "mover 6: x 16 y 20 prev 16 20",
        "pather 6: x 10 y 100 prev 50 50",
        "faller 6: x 30 y 45 prev 30 43",
        "6: drawn",
        "7: the path ends, the mover goes",
        "pather 7: x 20 y 100 prev 10 100",
        "faller 7: x 30 y 47.50 prev 30 45",
        "7: drawn",
        "pather 8: x 20 y 100 prev 20 100",
        "faller 8: x 30 y 50.50 prev 30 47.50",
        "pather 9: x 20 y 100 prev 20 100",
        "faller 9: x 30 y 54 prev 30 50.50",
    };
    int32_t drawCount = -1;
    const auto changeThePlainOne = [&](int frame)
    {
        if (frame == 0)
            if (CInstance* plain = VM_FindInstanceById(100005))
                Instance_Change(plain, Object_Find("Drawer"), false);
        drawCount = g_InstanceDrawCount;
    };
    EXPECT_EQ(RunFrames("Run_Skip_game.asm", 9, changeThePlainOne), expected);
    // Taken apart, the instances that drew are counted no more.
    EXPECT_EQ(drawCount, 0);
}
