// Joint settings as games write them: a distance joint's length and spring take
// effect on the bodies, and joints with values the library would only assert on
// (reversed limits, a negative motor torque) are made and keep what was given,
// with the check's text a script error only under physics_debug.
#include "Files/Code/Code_Error.h"
#include "Files/Code/VM_Instances.h"
#include "Files/Instance/Instance.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Host/Host_Clock.h"
#include "Platform/Support_Various.h"
#include "harness/GameSource.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace gamesrc;

struct JointGame
{
    explicit JointGame(const std::string& source) : game(source)
    {
        HostClock_UseFake(0);
        g_GameTimer.SetFixedStep(true);
        g_GameTimer.SetTargetFPS(60);
    }
    ~JointGame()
    {
        g_PendingRoomCode = -1;
        Run_DiscardRoomStates();
        g_GameTimer.SetTargetFPS(0);
        HostClock_UseReal();
        Physics_SetDebug(false);
        Error_ResetForRestart();
    }
    void Run(int frames, const std::function<void(int)>& each = nullptr)
    {
        g_GameRunning = false;
        Run_Start();
        for (int f = 1; f <= frames && g_GameRunning; ++f)
        {
            Run_Frame();
            if (each) each(f);
        }
    }
    testgame::Game game;
};

CInstance* Inst(int32_t id)
{
    return static_cast<CInstance*>(VM_InstanceById(id));
}

float Distance(int32_t a, int32_t b)
{
    return std::hypot(Inst(a)->i_x - Inst(b)->i_x, Inst(a)->i_y - Inst(b)->i_y);
}

std::string Show(const std::string& value)
{
    return Do(Call("show_debug_message", {value}));
}

// A 16 x 16 static box object and a dynamic ball object of radius 8, a
// controller whose create event runs `create` and alarm 0 (rung at frame 30)
// `alarm`; anchors at (100 + 200k, 100), balls 100 px under them (ids 100001..).
std::string Scene(int pairs, const std::string& create, const std::string& alarm)
{
    std::string s = ".spriteasset \"box\" width=16 height=16 frames=1 bbox=full collision=rect\n"
                    ".code make\n" +
                    create + "    push.i 30\n    conv.i.v\n    push.i 0\n    pop.v.v self.alarm!immtarget\n"
                             "    exit.i\n.end\n.code ring\n" +
                    alarm +
                    "    exit.i\n.end\n"
                    ".object Anchor sprite=0 physics=1 shape=1 points=-8:-8:8:-8:8:8:-8:8 density=0\n.endobject\n"
                    ".object Ball sprite=0 physics=1 shape=0 points=0:0:8:0 density=1\n.endobject\n"
                    ".object Controller\n    .event create 0 make\n    .event alarm 0 ring\n.endobject\n"
                    ".rooms 0\n.room Hang width=640 height=480 speed=60 physics=1 gravityy=10 ptm=0.1\n";
    int id = 100001;
    for (int k = 0; k < pairs; ++k)
    {
        s += "    .instance Anchor " + std::to_string(100 + 200 * k) + " 100 " + std::to_string(id++) + "\n";
        s += "    .instance Ball " + std::to_string(100 + 200 * k) + " 200 " + std::to_string(id++) + "\n";
    }
    return s + "    .instance Controller 0 0 " + std::to_string(id) + "\n.endroom\n";
}

std::string DistanceJoint(const std::string& global, int k)
{
    const double x = 100 + 200 * k;
    return Set(global, Call("physics_joint_distance_create", {Num(100001 + 2 * k), Num(100002 + 2 * k), Num(x),
                                                              Num(100), Num(x), Num(200), Num(0)}));
}

std::string SetValue(const std::string& global, int code, double value)
{
    return Do(Call("physics_joint_set_value", {Get(global), Num(code), Num(value)}));
}
} // namespace

// The rigid pair's length set to 5 m pulls its ball up to 50 px; the other pair
// given a spring of 0.5 Hz stretches under its ball's weight (about a metre, 10
// px, for a 2 kg ball) and swings about the longer length, where before the
// writes both stayed at 100 px.
TEST(PhysicsJointGame, DistanceLengthAndSpringWritesMoveTheBodies)
{
    JointGame g(Scene(2, DistanceJoint("rigid", 0) + DistanceJoint("spring", 1),
                      SetValue("rigid", 15, 5) + Show(Call("physics_joint_get_value", {Get("rigid"), Num(15)})) +
                          SetValue("spring", 18, 0.5) + SetValue("spring", 17, 0.05) +
                          Show(Call("physics_joint_get_value", {Get("spring"), Num(18)}))));
    ASSERT_TRUE(g.game.ok()) << g.game.error();
    std::vector<float> rigid, spring;
    g.Run(200,
          [&](int)
          {
              rigid.push_back(Distance(100001, 100002));
              spring.push_back(Distance(100003, 100004));
          });
    ASSERT_EQ(rigid.size(), 200u) << g.game.OutputText();
    const std::vector<std::string>& out = g.game.Output();
    EXPECT_EQ(out, (std::vector<std::string>{"50", "0.50"})) << g.game.OutputText();
    for (int f = 0; f < 29; ++f)
    {
        EXPECT_NEAR(rigid[f], 100, 0.05) << f;
        EXPECT_NEAR(spring[f], 100, 0.05) << f;
    }
    for (int f = 120; f < 200; ++f)
        EXPECT_NEAR(rigid[f], 50, 0.5) << f;
    const auto [lo, hi] = std::minmax_element(spring.begin() + 40, spring.end());
    EXPECT_GT(*hi, 115);
    EXPECT_GT(*hi - *lo, 10) << "a swing";
}

// Reversed limits with the limit off and a negative motor torque make their
// joints; a lower limit written above the upper one reads back as written. With
// physics_debug on the same values are reported.
TEST(PhysicsJointGame, ValuesTheLibraryWouldRefuseStillMakeJoints)
{
    auto revolute = [](double lower, double upper, double torque)
    {
        return Call("physics_joint_revolute_create", {Num(100001), Num(100002), Num(100), Num(100), Num(lower),
                                                      Num(upper), Num(0), Num(torque), Num(0), Num(1), Num(0)});
    };
    const std::string prismatic =
        Call("physics_joint_prismatic_create", {Num(100003), Num(100004), Num(300), Num(100), Num(0), Num(1),
                                                Num(10), Num(-10), Num(0), Num(0), Num(0), Num(0), Num(0)});
    const std::string create =
        Set("a", revolute(45, -45, 0)) + Set("b", prismatic) + Set("c", revolute(0, 0, -5)) +
        Show(Call("string", {Call("@@NewLFLArray@@", {Get("a"), Get("b"), Get("c")})})) + SetValue("c", 19, 30) +
        Show(Call("physics_joint_get_value", {Get("c"), Num(19)})) +
        Show(Call("physics_joint_get_value", {Get("c"), Num(20)})) +
        Show(Call("physics_joint_get_value", {Get("c"), Num(10)}));
    const std::string debugOn = Do(Call("physics_debug", {Num(1)}));
    const std::vector<std::string> misuse = {revolute(45, -45, 0), prismatic, revolute(0, 0, -5),
                                             Call("physics_joint_set_value", {Get("c"), Num(20), Num(-30)})};
    std::string entries;
    for (size_t i = 0; i < misuse.size(); ++i)
        entries += ".code debug" + std::to_string(i) + "\n" + debugOn + Do(misuse[i]) + "    exit.i\n.end\n";
    JointGame g(entries + Scene(2, create, ""));
    ASSERT_TRUE(g.game.ok()) << g.game.error();
    g.Run(3);
    const std::vector<std::string> out = g.game.Output();
    ASSERT_EQ(out.size(), 4u) << g.game.OutputText();
    EXPECT_EQ(out[0].rfind("[ ", 0), 0u) << out[0];
    EXPECT_EQ(out[0].find("-1"), std::string::npos) << out[0];
    EXPECT_EQ(out[1], "30");
    EXPECT_EQ(out[2], "0");
    EXPECT_EQ(out[3], "-5");
    EXPECT_EQ(g_pLastErrorText, nullptr) << g_pLastErrorText->Text();
    const char* const expected[] = {"physics_joint_revolute_create: the lower angle limit is above the upper",
                                    "physics_joint_prismatic_create: the lower limit is above the upper",
                                    "physics_joint_revolute_create: the maximum motor torque is negative",
                                    "physics_joint_set_value: the lower angle limit is above the upper"};
    for (size_t i = 0; i < misuse.size(); ++i)
    {
        RValue r = g.game.Run(("debug" + std::to_string(i)).c_str());
        RValue_Free(&r);
        const std::string text = g_pLastErrorText ? g_pLastErrorText->Text() : "";
        Error_ResetForRestart();
        g_PendingRoomCode = -1;
        EXPECT_NE(text.find(expected[i]), std::string::npos) << i << ": " << text;
    }
}
