// The paths game (Path_Follow_game.asm beside this file), run frame by frame on
// the fake clock: the walker's grid route and the archive's path are followed to
// their ends in the frames their lengths and speeds give, and the planners leave
// their instance where it stood.
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Host/Host_Clock.h"
#include "Platform/Support_Various.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// The frames a follower at speed on a path of this length takes to reach its end,
// with the position advanced in floats as the motion pass advances it.
int32_t FramesToEnd(float length, float speed)
{
    float position = 0;
    int32_t frames = 0;
    while (position < 1 && frames < 100000)
    {
        position += 100.0f / (1.0f * 100.0f) * speed / length;
        if (position > 1) position = 1;
        ++frames;
    }
    return frames;
}

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

TEST(PathGame, MoversReachTheirGoalsInTheFramesTheirPathsTake)
{
    HostClock_UseFake(0);
    g_GameTimer.SetFixedStep(true);
    g_GameTimer.SetTargetFPS(60);
    testgame::Game g(
        std::vector<std::string>{std::string(RUNNER_SOURCE_DIR) + "/tests/Path/Path_Follow_game.asm"});
    ASSERT_TRUE(g.ok()) << g.error();
    g_GameRunning = false;
    g_PendingRoomCode = -1; // an earlier game's error may have asked for the end
    Run_Start();
    const std::vector<std::string> start = g.Output();
    EXPECT_TRUE(Has(start, "grid path 1")) << g.OutputText();
    // Round the wall: 7 cells down to row 7, 7 across, 7 back up, 16 pixels each
    // (start and goal lie on cell centres).
    float length = 0;
    for (const std::string& l : start)
        if (l.rfind("route length ", 0) == 0) length = strtof(l.c_str() + 13, nullptr);
    ASSERT_EQ(length, 336.0f);
    EXPECT_TRUE(Has(start, "linear 1 at 10 150 points 9")) << g.OutputText();
    EXPECT_TRUE(Has(start, "potential 1 at 10 150 direction 0")) << g.OutputText();
    EXPECT_TRUE(Has(start, "potential path ends at y 100")) << g.OutputText();
    EXPECT_TRUE(Has(start, "started path ref path 0")) << g.OutputText();
    EXPECT_TRUE(Has(start, "ended path ref path -1")) << g.OutputText();

    const int32_t walker = FramesToEnd(length, 4), runner = FramesToEnd(50, 5);
    int32_t walkerFrame = -1, runnerFrame = -1;
    for (int32_t frame = 1; frame <= walker + 5; ++frame)
    {
        Run_Frame();
        if (walkerFrame < 0 && Has(g.Output(), "arrived walker at 120 8")) walkerFrame = frame;
        if (runnerFrame < 0 && Has(g.Output(), "arrived runner at 90 200")) runnerFrame = frame;
    }
    EXPECT_EQ(runnerFrame, runner) << g.OutputText();
    EXPECT_EQ(walkerFrame, walker) << g.OutputText();
    g_PendingRoomCode = -1;
    Run_DiscardRoomStates();
    g_GameTimer.SetTargetFPS(0);
    HostClock_UseReal();
}
} // namespace
