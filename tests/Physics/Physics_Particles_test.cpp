// The joint builtins and the soft-body particles reached from games, and the
// particle layer's own stepping, groups, region deletes and data queries.
// Expected figures that do not come from the runner are computed by
// physics_particles_expected.py beside this file.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Instance/Instance.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Physics/Physics_Joint.h"
#include "Files/Physics/Physics_Particles.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/GR_Batch.h"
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

#include <cmath>
#include <cstring>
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

TEST(PhysicsGame, ParticlesFallRestOnAFloorAndAreDeletedByRegionFromAGame)
{
    // physics_particles_expected.py: the lone particle's y, frames 1..30.
    const double lone[] = {20.027779, 20.083334, 20.166668, 20.277779, 20.416668, 20.583334, 20.777779, 21.000002,
                           21.250002, 21.527779, 21.833334, 22.166666, 22.527779, 22.916668, 23.333334, 23.777781,
                           24.250002, 24.750002, 25.277779, 25.833334, 26.416668, 27.027781, 27.666668, 28.333334,
                           29.027779, 29.750002, 30.500002, 31.277781, 32.083336, 32.916668};
    ParticleGame g("Physics_particles_game.asm");
    ASSERT_TRUE(g.game.ok()) << g.game.error();
    int32_t startCount = -1, boxGroup = -1, boxCount = 0;
    std::vector<PhysicsVec> atRest;
    g.Run(201,
          [&](int f)
          {
              CPhysicsWorld* w = Room_Current()->m_pPhysicsWorld;
              ASSERT_NE(w, nullptr);
              const CPhysicsParticles& p = *w->GetParticles();
              const int32_t last = p.Count() - 1; // the lone particle was made last
              if (f == 1)
              {
                  startCount = p.Count();
                  boxGroup = (int32_t)Field(g.game.OutputText(), "box group ");
                  boxCount = (int32_t)Field(g.game.OutputText(), " count ");
              }
              if (f <= 30)
              {
                  EXPECT_NEAR(p.position[last].y / w->m_scale, lone[f - 1], 1e-3) << "frame " << f;
                  EXPECT_EQ(p.position[last].x / w->m_scale, 300.0f);
              }
              if (f == 199)
              {
                  // Three seconds after the drop the box group (the first run of
                  // particles) lies on the floor, whose top is at 200: none below a
                  // radius above it, none lost, and a spread layer at rest. A liquid
                  // splashes, so a few particles may still stir.
                  EXPECT_EQ(p.Count(), startCount);
                  double stir = 0;
                  for (int32_t i = 0; i < boxCount; ++i)
                  {
                      const float y = p.position[i].y / w->m_scale, x = p.position[i].x / w->m_scale;
                      EXPECT_LE(y, 200.0f - 2.0f) << i;
                      EXPECT_GE(y, 170.0f) << i;
                      EXPECT_GT(x, -150.0f) << i;
                      EXPECT_LT(x, 450.0f) << i;
                      stir += std::fabs(p.velocity[i].y / w->m_scale);
                  }
                  EXPECT_LT(stir / boxCount, 2.0) << "mean vertical speed in pixels per second";
                  atRest = p.position;
              }
          });
    const std::string text = g.game.OutputText();
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    EXPECT_NE(text.find("radius 2 damping 0.50"), std::string::npos) << text;
    // The second of three groups deleted: the next group takes its index.
    EXPECT_NE(text.find("groups 1 2 reused 1"), std::string::npos) << text;
    EXPECT_EQ(boxGroup, 0);
    EXPECT_GT(Field(text, " count "), 50) << text;

    // The buffer holds x, y (float32) and the colour (uint32) of every particle
    // as they were at the query; the game's region deletes are counted again from it.
    const int32_t before = (int32_t)Field(text, " of ");
    ASSERT_GT(before, 0) << text;
    EXPECT_EQ(Field(text, "data at "), 0) << "the buffer position is put back";
    IBuffer* b = Buffer_Get(0);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->UsedSize(), (uint32_t)before * 12);
    int32_t inCircle = 0, inBox = 0, inPoly = 0;
    for (int32_t i = 0; i < before; ++i)
    {
        float x, y;
        uint32_t colour;
        std::memcpy(&x, b->Data() + i * 12, 4);
        std::memcpy(&y, b->Data() + i * 12 + 4, 4);
        std::memcpy(&colour, b->Data() + i * 12 + 8, 4);
        if (i == before - 1)
            EXPECT_EQ(colour, 0xFFFFFFFFu) << "the lone particle: white, alpha 1";
        else if (i < Field(text, " count "))
            EXPECT_EQ(colour, 0xFFFF0000u) << i << ": red 255, alpha 1, as a << 24 | r << 16 | g << 8 | b";
        // The triangle (175, 190) (195, 190) (195, 206): the list's 7th value is no point.
        auto side = [&](float ax, float ay, float bx, float by) { return (bx - ax) * (y - ay) - (by - ay) * (x - ax); };
        const float s1 = side(175, 190, 195, 190), s2 = side(195, 190, 195, 206), s3 = side(195, 206, 175, 190);
        if ((x - 160) * (x - 160) + (y - 198) * (y - 198) <= 100.0f)
            ++inCircle;
        else if (std::fabs(x - 135) <= 8 && std::fabs(y - 198) <= 4)
            ++inBox;
        else if ((s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0))
            ++inPoly;
    }
    EXPECT_GT(inCircle, 0);
    EXPECT_GT(inBox, 0);
    EXPECT_GT(inPoly, 0);
    EXPECT_EQ(Field(text, "circle "), inCircle) << text;
    EXPECT_EQ(Field(text, " box "), inBox) << text;
    EXPECT_EQ(Field(text, " poly "), inPoly) << text;
    // Deleted particles keep their indices until the next step compacts them.
    EXPECT_EQ(Field(text, ", count "), before) << text;
    const CPhysicsParticles& p = *Room_Current()->m_pPhysicsWorld->GetParticles();
    EXPECT_EQ(p.Count(), before - inCircle - inBox - inPoly);
    EXPECT_FALSE(atRest.empty());
}
