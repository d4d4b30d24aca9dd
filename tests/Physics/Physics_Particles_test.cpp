// The joint builtins and the soft-body particles reached from games, and the
// particle layer's own stepping, groups, region deletes and data queries.
// Expected figures that do not come from the runner are computed by
// physics_particles_expected.py beside this file.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Instance/Instance.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Physics/Physics_Joint.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Room/Room_Main.h"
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

namespace
{
const std::string kDir = std::string(RUNNER_SOURCE_DIR) + "/tests/Physics/";

struct ParticleGame
{
    explicit ParticleGame(const std::string& file) : game(std::vector<std::string>{kDir + file})
    {
        HostClock_UseFake(0);
        g_GameTimer.SetFixedStep(true);
        g_GameTimer.SetTargetFPS(60);
    }
    ~ParticleGame()
    {
        g_PendingRoomCode = -1;
        Run_DiscardRoomStates();
        g_GameTimer.SetTargetFPS(0);
        HostClock_UseReal();
        Physics_SetDebug(false);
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

std::string TakeError()
{
    const std::string text = g_pLastErrorText ? g_pLastErrorText->Text() : "";
    Error_ResetForRestart();
    g_PendingRoomCode = -1;
    return text;
}

// Calls a builtin by name with real arguments; its result as a number.
double Call(const char* fn, const std::vector<double>& args, CScriptObject* self = nullptr)
{
    int32_t index = -1;
    EXPECT_TRUE(Function_Find(fn, &index)) << fn;
    BuiltinRoutine routine = nullptr;
    Function_GetInfo(index, nullptr, &routine, nullptr);
    std::vector<RValue> values;
    for (double a : args)
        values.push_back(RValue_Real(a));
    RValue r = RValue_Undefined();
    if (routine) routine(r, self, nullptr, (int32_t)values.size(), values.data());
    const double v = RValue_Kind(r) == RVK_Number ? r.val : -999;
    RValue_Free(&r);
    return v;
}

double Field(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    return at == std::string::npos ? -999 : std::stod(text.substr(at + key.size()));
}
} // namespace

TEST(PhysicsGame, JointsOfEveryKindAreMadeReadAndChangedFromAGame)
{
    ParticleGame g("Physics_joints_game.asm");
    ASSERT_TRUE(g.game.ok()) << g.game.error();
    g.Run(5);
    const std::string text = g.game.OutputText();
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    // Degrees become radians in single precision on their way to the joint.
    const int32_t revolute = (int32_t)Field(text, "revolute ");
    CPhysicsJoint* j = PhysicsJoint_Get(revolute);
    ASSERT_NE(j, nullptr) << text;
    auto* rev = static_cast<b2RevoluteJoint*>(j->joint);
    EXPECT_EQ(rev->GetLowerLimit(), -0.7853982f);
    EXPECT_NEAR(Field(text, " lower "), -45, 1e-4) << text;
    EXPECT_NEAR(Field(text, " upper "), 45, 1e-4) << text;
    EXPECT_NEAR(Field(text, "upper now "), 30, 1e-4) << text;
    EXPECT_EQ(rev->GetUpperLimit(), 30 * (3.1415927f / 180.0f));
    EXPECT_TRUE(rev->IsMotorEnabled());
    EXPECT_NEAR(Field(text, "motor speed "), 2, 1e-6) << text;
    EXPECT_NEAR(Field(text, " length "), 80, 1e-4) << text;
    EXPECT_NEAR(Field(text, " frequency "), 4, 1e-6) << text;
    EXPECT_NEAR(Field(text, " damping "), 0.5, 1e-6) << text;
    for (const char* kind : {"prismatic ", " wheel ", " weld ", " friction ", " pulley ", " gear "})
        EXPECT_GT(Field(text, kind), 0) << kind << text;
    // The gear was deleted by the game; its joints stay.
    EXPECT_EQ(PhysicsJoint_Get((int32_t)Field(text, " gear ")), nullptr);
    const int32_t prismatic = (int32_t)Field(text, "prismatic ");
    ASSERT_NE(PhysicsJoint_Get(prismatic), nullptr);

    // Misuse against the live world: a deleted joint, an object without
    // instances, an instance without a body.
    TakeError();
    ASSERT_EQ(Call("physics_joint_delete", {(double)prismatic}), -999); // no result
    EXPECT_EQ(PhysicsJoint_Get(prismatic), nullptr);
    EXPECT_EQ(Call("physics_joint_gear_create", {100002, 100003, (double)revolute, (double)prismatic, 1}), -1);
    EXPECT_NE(TakeError().find("A joint does not exist"), std::string::npos);
    EXPECT_EQ(Call("physics_joint_get_value", {(double)prismatic, 0}), 0);
    EXPECT_NE(TakeError().find("A joint does not exist"), std::string::npos);
    EXPECT_EQ(Call("physics_joint_distance_create", {3, 100002, 0, 0, 0, 0, 0}), -1); // Loner has none
    EXPECT_NE(TakeError().find("Unable to find instance: 3"), std::string::npos);
    EXPECT_EQ(Call("physics_joint_weld_create", {100002, 123456, 0, 0, 0, 0, 0, 0}), -1);
    EXPECT_NE(TakeError().find("Unable to find instance: 123456"), std::string::npos);
    const struct
    {
        const char* fn;
        const char* message;
    } noBody[] = {{"physics_joint_distance_create", "physics_joint_distance_create"},
                  {"physics_joint_rope_create", "physics_rope_distance_create"},
                  {"physics_joint_gear_create", "physics_joint_gear_create"}};
    for (const auto& c : noBody)
    {
        EXPECT_EQ(Call(c.fn, {100004, 100002, 0, 0, 0, 0, 0, 0}), -1) << c.fn;
        EXPECT_NE(TakeError().find(std::string(c.message) +
                                   ": An instance does not have an associated physics representation"),
                  std::string::npos)
            << c.fn;
    }
}
