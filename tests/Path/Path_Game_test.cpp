// The paths game (Path_Follow_game.asm beside this file), run frame by frame on
// the fake clock: the walker's grid route and the archive's path are followed to
// their ends in the frames their lengths and speeds give, and the planners leave
// their instance where it stood.
#include "Files/Code/VM_Instances.h"
#include "Files/Instance/Instance.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Room/Room_Main.h"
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

// In a room with a physics world the path pass is the world's: a plain instance
// and a kinematic body (whose body is carried to the instance each step) follow
// a 100 px path at 4 px a frame to its end in the frames the length gives, and
// each gets its End Of Path event there.
TEST(PathGame, InstancesFollowPathsInAPhysicsRoom)
{
    using namespace gamesrc;
    HostClock_UseFake(0);
    g_GameTimer.SetFixedStep(true);
    g_GameTimer.SetTargetFPS(60);
    const std::string start = Do(Call("path_start", {Num(0), Num(4), Num(0), Num(1)}));
    const std::string ended = Do(Call("show_debug_message", {Str("{0} ended at {1} {2}"), Get("frame"),
                                                             "    push.v self.x\n", "    push.v self.y\n"}));
    testgame::Game g(".spriteasset \"box\" width=16 height=16 frames=1 bbox=full collision=rect\n"
                     ".path \"walk\" kind=straight closed=0\n.pathpoint 100 100\n.pathpoint 200 100\n"
                     ".code go\n" + start + "    exit.i\n.end\n"
                     ".code done\n" + ended + "    exit.i\n.end\n"
                     ".code tick\n    push.v global.frame\n    push.i 1\n    add.i.v\n    pop.v.v global.frame\n"
                     "    exit.i\n.end\n"
                     ".object Walker\n    .event create 0 go\n    .event other end_of_path done\n.endobject\n"
                     ".object Lift sprite=0 physics=1 shape=1 points=-8:-8:8:-8:8:8:-8:8 density=0 kinematic=1\n"
                     "    .event create 0 go\n    .event other end_of_path done\n.endobject\n"
                     ".object Clock\n    .event step begin tick\n.endobject\n"
                     ".code init\n    push.i 0\n    conv.i.v\n    pop.v.v global.frame\n    exit.i\n.end\n"
                     ".rooms 0\n.room Field width=320 height=240 speed=60 physics=1 gravityy=10 ptm=0.1 code=init\n"
                     "    .instance Walker 0 0 100001\n    .instance Lift 0 0 100002\n"
                     "    .instance Clock 0 0 100003\n.endroom\n");
    ASSERT_TRUE(g.ok()) << g.error();
    g_GameRunning = false;
    g_PendingRoomCode = -1;
    Run_Start();
    ASSERT_NE(Room_Current()->m_pPhysicsWorld, nullptr);
    const int32_t frames = FramesToEnd(100, 4);
    for (int32_t f = 1; f <= frames + 3; ++f)
    {
        Run_Frame();
        if (f == frames / 2)
        {
            // Half way the body is where its instance is.
            auto* lift = static_cast<CInstance*>(VM_InstanceById(100002));
            ASSERT_NE(Physics_ObjectOf(lift), nullptr);
            const b2Vec2 at = Physics_ObjectOf(lift)->m_body->GetPosition();
            EXPECT_NEAR(at.x / 0.1f, lift->i_x, 1e-3);
            EXPECT_NEAR(lift->i_x, 100 + 4 * f, 1e-3);
        }
    }
    const std::string at = std::to_string(frames) + " ended at 200 100";
    EXPECT_EQ(g.Output(), (std::vector<std::string>{at, at})) << g.OutputText();
    g_PendingRoomCode = -1;
    Run_DiscardRoomStates();
    g_GameTimer.SetTargetFPS(0);
    HostClock_UseReal();
}
} // namespace
