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
#include "harness/GameSource.h"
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

// An archive's precision is used as stored, above the 8 a script may set: a
// closed smooth square of 6,000 px sides starts at its first curve point, the
// first halving point whose control leg is no longer than 4 px: 1/2048 of the
// way along the first curve, (3002.929, 0.0007), at precision 12; precision 8
// stops at 1/256, 20 px further on.
TEST(PathGame, AnArchivePathSubdividesToTheDepthItStores)
{
    using namespace gamesrc;
    const std::string show = "    call.i string 1\n    call.i show_debug_message 1\n    popnull.v\n";
    const std::vector<std::string> out = testgame::OutputOf(
        ".path \"loop\" kind=smooth closed=1 precision=12\n.pathpoint 0 0\n.pathpoint 6000 0\n"
        ".pathpoint 6000 6000\n.pathpoint 0 6000\n.code main\n" +
        Call("path_get_precision", {Num(0)}) + show + Call("path_get_x", {Num(0), Num(0)}) + show +
        Call("path_get_y", {Num(0), Num(0)}) + show + "    exit.i\n.end\n");
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[0], "12");
    EXPECT_NEAR(std::strtod(out[1].c_str(), nullptr), 3002.929, 0.01);
    EXPECT_NEAR(std::strtod(out[2].c_str(), nullptr), 0.0007, 0.01);
}
} // namespace
