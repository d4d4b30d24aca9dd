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
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Host/Host_Clock.h"
#include "Platform/Support_Various.h"
#include "Graphics/GraphicsTestSupport.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstring>
#include <functional>
#include <memory>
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
    const double v = RValue_Kind(r) == RVK_Undefined ? -999 : VXGR(&r, 0);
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
    EXPECT_EQ(Call("physics_joint_gear_create", {100002, 100003, (double)revolute, (double)prismatic, 1}),
              -1);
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
    const double lone[] = {20.027779, 20.083334, 20.166668, 20.277779, 20.416668, 20.583334,
                           20.777779, 21.000002, 21.250002, 21.527779, 21.833334, 22.166666,
                           22.527779, 22.916668, 23.333334, 23.777781, 24.250002, 24.750002,
                           25.277779, 25.833334, 26.416668, 27.027781, 27.666668, 28.333334,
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
        {
            EXPECT_EQ(colour, 0xFFFFFFFFu) << "the lone particle: white, alpha 1";
        }
        else if (i < Field(text, " count "))
        {
            EXPECT_EQ(colour, 0xFFFF0000u) << i << ": red 255, alpha 1, as a << 24 | r << 16 | g << 8 | b";
        }
        // The triangle (175, 190) (195, 190) (195, 206): the list's 7th value is no point.
        auto side = [&](float ax, float ay, float bx, float by)
        { return (bx - ax) * (y - ay) - (by - ay) * (x - ax); };
        const float s1 = side(175, 190, 195, 190), s2 = side(195, 190, 195, 206),
                    s3 = side(195, 206, 175, 190);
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

namespace
{
// A stand-in room whose world has 0.1 m per pixel and no gravity.
class PhysicsParticles : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Error_ResetForRestart();
        game = std::make_unique<testgame::Game>(".spriteasset \"dot\" width=4 height=4 frames=1\n"
                                                ".code main\n    exit.i\n.end\n");
        ASSERT_TRUE(game->ok()) << game->error();
        testgame::StandInRoom();
        Room_Current()->m_pPhysicsWorld = new CPhysicsWorld(60, 0.1f);
        world = Room_Current()->m_pPhysicsWorld;
        world->SetGravity(0, 0);
        p = world->GetParticles();
    }
    void TearDown() override
    {
        if (Room_Current()) Physics_DestroyRoomWorld(Room_Current());
        for (int32_t b : buffers)
            Buffer_Free(b);
        Physics_SetDebug(false);
        TakeError();
    }
    int32_t Buffer(int32_t size, int32_t kind)
    {
        buffers.push_back(Buffer_Create(size, kind, 1));
        return buffers.back();
    }
    // A box group at (x, y) of half size (hw, hh) pixels; its index.
    int32_t Box(double x, double y, double hw, double hh)
    {
        Call("physics_particle_group_begin", {0, 0, x, y, 0, 0, 0, 0, 255, 1, 1, 0});
        Call("physics_particle_group_box", {hw, hh});
        return (int32_t)Call("physics_particle_group_end", {});
    }
    std::unique_ptr<testgame::Game> game;
    CPhysicsWorld* world = nullptr;
    CPhysicsParticles* p = nullptr;
    std::vector<int32_t> buffers;
};
} // namespace

TEST_F(PhysicsParticles, TheGroupTableReusesTheLowestEmptyEntryAndGrowsByHalf)
{
    Call("physics_particle_set_radius", {2});
    // 0 -> 1 -> 3 -> 6 -> 10 entries as groups are added.
    const int sizes[] = {1, 3, 3, 6, 6, 6, 10};
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ(Box(20.0 * i, 0, 3, 3), i);
        EXPECT_EQ(p->GroupTableSize(), sizes[i]) << i;
    }
    Call("physics_particle_group_delete", {4});
    Call("physics_particle_group_delete", {2});
    Call("physics_particle_group_delete", {2}); // empty: nothing
    Call("physics_particle_group_delete", {99});
    EXPECT_EQ(Box(0, 50, 3, 3), 2);
    EXPECT_EQ(Box(0, 80, 3, 3), 4);
    EXPECT_EQ(Box(0, 110, 3, 3), 7);

    // Joining: the source's particles follow the target's in one run, the
    // source's entry empties, the counts add up and the mass with them.
    const double a = Call("physics_particle_group_count", {0}), b = Call("physics_particle_group_count", {5});
    ASSERT_GT(a, 0);
    Call("physics_particle_group_join", {0, 5});
    EXPECT_EQ(Call("physics_particle_group_count", {0}), a + b);
    EXPECT_EQ(Call("physics_particle_group_count", {5}), 0);
    const PhysicsParticleGroup* g = p->Group(0);
    ASSERT_NE(g, nullptr);
    for (int32_t i = g->first; i < g->first + g->count; ++i)
        EXPECT_EQ(p->group[i], 0) << i;
    EXPECT_NEAR(Call("physics_particle_group_get_mass", {0}), (a + b) * p->ParticleMass(), 1e-4);
    EXPECT_EQ(Call("physics_particle_group_get_mass", {5}), 0);
    EXPECT_EQ(Box(0, 140, 3, 3), 5);
}

TEST_F(PhysicsParticles, ShapesSettingsAndAggregatesConvertUnits)
{
    // The radius comes back in pixels at any scale.
    for (float scale : {0.1f, 0.033f, 1.0f})
    {
        world->m_scale = scale;
        Call("physics_particle_set_radius", {8});
        EXPECT_NEAR(Call("physics_particle_get_radius", {}), 8, 1e-5) << scale;
    }
    world->m_scale = 0.1f;
    Call("physics_particle_set_radius", {0.25}); // a lattice every 0.375 px
    // A (0, 0) box is a half size of 1 px each way.
    Call("physics_particle_group_box", {0, 0});
    ASSERT_EQ(p->def.shape.points.size(), 4u);
    EXPECT_FLOAT_EQ(p->def.shape.points[2].x, 0.1f);
    EXPECT_FLOAT_EQ(p->def.shape.points[2].y, 0.1f);
    // A polygon takes 32 points; the 33rd is ignored. An empty polygon makes an
    // empty group that still takes an index.
    Call("physics_particle_group_polygon", {});
    EXPECT_EQ(Call("physics_particle_group_end", {}), 0);
    EXPECT_EQ(Call("physics_particle_group_count", {0}), 0);
    for (int i = 0; i < 33; ++i)
        Call("physics_particle_group_add_point", {10 * std::cos(i * 0.19), 10 * std::sin(i * 0.19)});
    EXPECT_EQ(p->def.shape.points.size(), 32u);

    // Pose and velocities: position and centre in pixels, the angle negated into
    // radians, angular speed in degrees per second.
    Call("physics_particle_set_radius", {1});
    Call("physics_particle_group_begin", {0, 0, 50, 60, 30, 12, -6, 0, 255, 1, 1, 0});
    Call("physics_particle_group_box", {6, 4});
    const int32_t g = (int32_t)Call("physics_particle_group_end", {});
    EXPECT_NEAR(Call("physics_particle_group_get_x", {(double)g}), 50, 1e-4);
    EXPECT_NEAR(Call("physics_particle_group_get_y", {(double)g}), 60, 1e-4);
    EXPECT_NEAR(Call("physics_particle_group_get_angle", {(double)g}), -30, 1e-4);
    EXPECT_NEAR(Call("physics_particle_group_get_centre_x", {(double)g}), 50, 1.0);
    EXPECT_NEAR(Call("physics_particle_group_get_centre_y", {(double)g}), 60, 1.0);
    EXPECT_NEAR(Call("physics_particle_group_get_vel_x", {(double)g}), 12, 1e-3);
    EXPECT_NEAR(Call("physics_particle_group_get_vel_y", {(double)g}), -6, 1e-3);
    EXPECT_NEAR(Call("physics_particle_group_get_ang_vel", {(double)g}), 0, 1e-3);
    EXPECT_GT(Call("physics_particle_group_get_inertia", {(double)g}), 0);
    Call("physics_particle_group_begin", {0, 0, 0, 0, 0, 0, 0, 90, 255, 1, 1, 0});
    Call("physics_particle_group_circle", {8});
    const int32_t spun = (int32_t)Call("physics_particle_group_end", {});
    EXPECT_NEAR(Call("physics_particle_group_get_ang_vel", {(double)spun}), 90, 0.5);
    for (const char* q : {"physics_particle_group_get_mass", "physics_particle_group_get_centre_x",
                          "physics_particle_group_get_angle", "physics_particle_group_count",
                          "physics_particle_get_group_flags"})
        EXPECT_EQ(Call(q, {77}), 0) << q;

    // The cap: creation past the maximum count fails without writing.
    const double n = Call("physics_particle_count", {});
    Call("physics_particle_set_max_count", {n + 1});
    EXPECT_EQ(Call("physics_particle_create", {0, 1, 1, 0, 0, 255, 1, 0}), n);
    EXPECT_EQ(Call("physics_particle_create", {0, 1, 1, 0, 0, 255, 1, 0}), -1);
    EXPECT_EQ(Box(0, 0, 20, 20), -1);
    EXPECT_EQ(Call("physics_particle_count", {}), n + 1);
}

// A rigid group spun in empty space keeps its shape and its pose follows it; a
// plain group spun alike is not held together.
TEST_F(PhysicsParticles, ARigidGroupTurnsAsOneBody)
{
    Call("physics_particle_set_radius", {1});
    for (double flags : {2.0, 0.0})
    {
        Call("physics_particle_group_begin", {0, flags, 100 + 200 * flags, 100, 0, 30, 0, 90, 255, 1, 1, 0});
        Call("physics_particle_group_box", {6, 3});
        Call("physics_particle_group_end", {});
    }
    const PhysicsParticleGroup* rigid = p->Group(0);
    const PhysicsParticleGroup* plain = p->Group(1);
    auto spread = [&](const PhysicsParticleGroup* g)
    {
        const PhysicsVec a = p->position[g->first], b = p->position[g->first + g->count - 1];
        return std::hypot(a.x - b.x, a.y - b.y);
    };
    const float rigidSpan = spread(rigid), plainSpan = spread(plain);
    // The pose is not the lattice's centre; it turns about the centre.
    const double cx = Call("physics_particle_group_get_centre_x", {0}) - 500;
    const double cy = Call("physics_particle_group_get_centre_y", {0}) - 100;
    for (int f = 0; f < 60; ++f)
        world->Update(60, false);
    EXPECT_NEAR(spread(rigid), rigidSpan, rigidSpan * 0.01f);
    EXPECT_GT(std::fabs(spread(plain) - plainSpan), plainSpan * 0.05f);
    // A second at 90 degrees a second and 30 px a second to the right, from (500, 100).
    EXPECT_NEAR(Call("physics_particle_group_get_angle", {0}), 90, 2);
    // The particles' speeds are the spin about the pose, so the centre moves at
    // (30, 0) plus the spin's speed at the centre; the pose turns about it (y
    // down: +90 degrees takes the offset (-cx, -cy) to (cy, -cx)).
    const double w = 3.1415927 / 2;
    const double centreX = 530 + cx - w * cy, centreY = 100 + cy + w * cx;
    EXPECT_NEAR(Call("physics_particle_group_get_centre_x", {0}), centreX, 0.1);
    EXPECT_NEAR(Call("physics_particle_group_get_centre_y", {0}), centreY, 0.1);
    EXPECT_NEAR(Call("physics_particle_group_get_x", {0}), centreX + cy, 0.1);
    EXPECT_NEAR(Call("physics_particle_group_get_y", {0}), centreY - cx, 0.1);
    EXPECT_NEAR(Call("physics_particle_group_get_ang_vel", {0}), 90, 1);
}

// Fast particles meet thin fixtures: an edge and a chain are not passed however
// far one step would carry a particle, from either side, and a particle rests on
// a box.
TEST_F(PhysicsParticles, FastParticlesStopAtEdgesChainsAndBoxes)
{
    Call("physics_particle_set_radius", {2});
    b2World* b2 = world->GetB2World();
    b2BodyDef bd;
    b2Body* ground = b2->CreateBody(&bd);
    b2EdgeShape edge;
    edge.SetTwoSided(b2Vec2(0, 10), b2Vec2(10, 10)); // y 100 px, x 0..100
    ground->CreateFixture(&edge, 0);
    const b2Vec2 chainPoints[] = {{20, 20}, {30, 20}, {40, 21}};
    b2ChainShape chain;
    chain.CreateChain(chainPoints, 3, chainPoints[0], chainPoints[2]);
    ground->CreateFixture(&chain, 0);
    b2PolygonShape box;
    box.SetAsBox(5, 0.5f, b2Vec2(10, 30), 0); // top at y 295 px, x 50..150
    ground->CreateFixture(&box, 0);
    struct Case
    {
        double x, y, vx, vy;
        bool above; // ends above (smaller y than) the surface at `surface`
        double surface;
    } cases[] = {
        {50, 60, 0, 3000, true, 100},    // 5 m a step at 60 steps a second
        {50, 140, 0, -3000, false, 100}, // from below
        {250, 150, 0, 2000, true, 200},
        {60, 250, 0, 1000, true, 295},
    };
    for (const Case& c : cases)
        Call("physics_particle_create", {0, c.x, c.y, c.vx, c.vy, 255, 1, 0});
    world->SetGravity(0, 10);
    for (int f = 0; f < 30; ++f)
        world->Update(60, false);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const float y = p->position[i].y / world->m_scale;
        if (cases[i].above)
            EXPECT_LT(y, cases[i].surface) << i;
        else
            EXPECT_GT(y, cases[i].surface) << i;
    }
    EXPECT_NEAR(p->position[3].y / world->m_scale, 295 - 2, 0.5) << "resting a radius above the box";
}

// Flags by category (0: every particle) and by group.
TEST_F(PhysicsParticles, FlagsAreSetByCategoryAndByGroup)
{
    for (double category : {3.0, 5.0, 3.0})
        Call("physics_particle_create", {0, 0, 0, 0, 0, 255, 1, category});
    Call("physics_particle_set_category_flags", {3, 32});
    EXPECT_EQ(p->flags, (std::vector<uint32_t>{32, 0, 32}));
    Call("physics_particle_set_category_flags", {0, 64});
    EXPECT_EQ(p->flags, (std::vector<uint32_t>{64, 64, 64}));
    Call("physics_particle_set_flags", {1, 4});
    EXPECT_EQ(p->flags[1], 4u);
    const int32_t g = Box(0, 0, 3, 3);
    Call("physics_particle_set_group_flags", {(double)g, 6});
    EXPECT_EQ(Call("physics_particle_get_group_flags", {(double)g}), 6);
}

// A radius far larger than the pool puts every particle in one cell: the step
// still ends (a bounded number of pair tests) and nothing becomes NaN.
TEST_F(PhysicsParticles, AHugeRadiusDoesNotStallTheStep)
{
    for (int i = 0; i < 5000; ++i)
        Call("physics_particle_create", {0, (double)(i % 100), (double)(i / 100), 0, 0, 255, 1, 0});
    Call("physics_particle_set_radius", {1e7});
    world->Update(60, false);
    for (int32_t i = 0; i < p->Count(); ++i)
        ASSERT_TRUE(std::isfinite(p->position[i].x) && std::isfinite(p->velocity[i].y)) << i;
}

TEST_F(PhysicsParticles, DataQueriesWriteTheirLayoutWithinTheBufferAndPutItsPositionBack)
{
    // physics_particles_expected.py: (12.5, -3) px, red 255 green 1 blue 2, alpha 1
    // gives 12 bytes <ffI (12.5, -3.0, 4294902018).
    ASSERT_EQ(Call("physics_particle_create", {0, 12.5, -3, 0, 0, 255 | 1 << 8 | 2 << 16, 1, 4}), 0);
    ASSERT_EQ(Call("physics_particle_create", {5, 1, 2, 3, 4, 0, 0.5, -9}), 1);
    const int32_t grow = Buffer(1, eBuffer_Grow);
    Buffer_Get(grow)->Seek(0u);
    Call("physics_particle_get_data", {(double)grow, 2 | 8});
    IBuffer* b = Buffer_Get(grow);
    EXPECT_EQ(b->Position(), 0u);
    ASSERT_EQ(b->UsedSize(), 24u);
    float xy[2];
    uint32_t colour;
    std::memcpy(xy, b->Data(), 8);
    std::memcpy(&colour, b->Data() + 8, 4);
    EXPECT_EQ(xy[0], 12.5f);
    EXPECT_EQ(xy[1], -3.0f);
    EXPECT_EQ(colour, 4294902018u);

    // Every field of one particle: flags, position, velocity, colour, category.
    const int32_t one = Buffer(64, eBuffer_Fixed);
    Call("physics_particle_get_data_particle", {1, (double)one, 31});
    uint8_t* d = Buffer_Get(one)->Data();
    uint32_t u[5];
    std::memcpy(u, d, 20);
    int32_t cat;
    std::memcpy(&cat, d + 24, 4);
    float f[4];
    std::memcpy(f, d + 4, 16);
    EXPECT_EQ(u[0], 5u);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], 2.0f);
    EXPECT_NEAR(f[2], 3.0f, 1e-5);
    EXPECT_NEAR(f[3], 4.0f, 1e-5);
    uint32_t c1;
    std::memcpy(&c1, d + 20, 4);
    EXPECT_EQ(c1, 127u << 24);
    EXPECT_EQ(cat, -9);

    // Ranges are half-open: the index equal to the count writes nothing, nor do
    // negative ones; a short fixed buffer takes what fits and no more.
    const int32_t small = Buffer(4, eBuffer_Fixed);
    std::memset(Buffer_Get(small)->Data(), 0xAB, 4);
    for (double bad : {2.0, -1.0, 1e10})
        Call("physics_particle_get_data_particle", {bad, (double)small, 2});
    EXPECT_EQ(Buffer_Get(small)->Data()[0], 0xAB);
    Call("physics_particle_get_data", {(double)small, 2 | 4 | 8});
    float first;
    std::memcpy(&first, Buffer_Get(small)->Data(), 4);
    EXPECT_EQ(first, 12.5f);
    EXPECT_EQ(Buffer_Get(small)->Position(), 0u);
    EXPECT_EQ(TakeError(), "");

    // A group's query covers its own run only.
    Call("physics_particle_set_radius", {1});
    const int32_t g = Box(100, 100, 2, 2);
    const int32_t gb = Buffer(1, eBuffer_Grow);
    Call("physics_particle_group_get_data", {(double)g, (double)gb, 16});
    EXPECT_EQ(Buffer_Get(gb)->UsedSize(), 4u * (uint32_t)Call("physics_particle_group_count", {(double)g}));
}

TEST_F(PhysicsParticles, BadIndicesAndDeletedSpritesDoNothingButReport)
{
    ASSERT_EQ(Call("physics_particle_create", {0, 0, 0, 0, 0, 255, 1, 0}), 0);
    for (double bad : {-1.0, 1.0, 1e12, -1e12})
    {
        Call("physics_particle_delete", {bad});
        Call("physics_particle_set_flags", {bad, 7});
        Call("physics_particle_group_join", {bad, 0});
    }
    EXPECT_EQ(p->flags[0], 0u);
    world->Update(60, false);
    EXPECT_EQ(Call("physics_particle_count", {}), 1);
    // Deleting keeps the index until the step compacts.
    Call("physics_particle_delete", {0});
    EXPECT_EQ(Call("physics_particle_count", {}), 1);
    world->Update(60, false);
    EXPECT_EQ(Call("physics_particle_count", {}), 0);
    EXPECT_EQ(TakeError(), "");

    // A sprite that is not there is reported and draws nothing.
    Call("physics_particle_draw", {1, 0, 42, 0});
    EXPECT_NE(TakeError().find("sprite"), std::string::npos);
    Call("physics_particle_draw_ext", {1, 0, -5, 0, 1, 1, 0, 255, 1});
    EXPECT_NE(TakeError().find("sprite"), std::string::npos);
    const double copy = Call("sprite_duplicate", {0});
    ASSERT_GT(copy, 0);
    Call("sprite_delete", {copy});
    TakeError();
    Call("physics_particle_draw", {1, 0, copy, 0});
    EXPECT_NE(TakeError().find("sprite"), std::string::npos) << "a deleted sprite";
}

namespace
{
class PhysicsParticleFrames : public testgame::HostGame
{
  protected:
    // The first presented frame of the game, as RGBA bytes.
    std::vector<uint8_t> Frame(const std::string& source, int* w, int* h)
    {
        const std::filesystem::path out = dir / "frames";
        std::filesystem::create_directories(out);
        HostOptions o;
        o.frames = 1;
        o.clock = "fake:16666";
        o.saveDir = (dir / "save").string();
        o.dumpFrames = out.string();
        o.commandLine = "-game \"" + Write(source) + "\"";
        EXPECT_EQ(HostDriver_Run(o), 0);
        std::vector<uint8_t> px;
        EXPECT_TRUE(GraphicsTest::DecodePNG((out / "frame-000000.png").string(), w, h, &px));
        return px;
    }
};

std::string Push(const std::string& fn, const std::vector<double>& args)
{
    std::string s;
    for (size_t i = args.size(); i-- > 0;)
        s += "    push.d " + std::to_string(args[i]) + "\n    conv.d.v\n";
    return s + "    call.i " + fn + " " + std::to_string(args.size()) + "\n    popnull.v\n";
}
} // namespace

// Particles drawn with a 2 x 2 white frame whose origin is its centre: the plain
// form in each particle's colour, the extended form scaled and tinted, only for
// the category it names; a particle of other flags drops out of the type mask.
TEST_F(PhysicsParticleFrames, ParticlesAreDrawnWithASpriteFrameInTheirColours)
{
    const std::string create = Push("physics_particle_create", {0, 8, 8, 0, 0, 0x00FF00, 1, 1}) +
                               Push("physics_particle_create", {0, 20, 12, 0, 0, 0xFF0000, 1, 2}) +
                               Push("physics_particle_create", {4, 26, 4, 0, 0, 0xFFFFFF, 1, 1});
    const std::string draw = Push("physics_particle_draw", {1, 0, 0, 0}) +
                             Push("physics_particle_draw_ext", {1, 2, 0, 0, 2, 2, 0, 0x0000FF, 1});
    const std::string source = ".window 32 24\n.texture raw 2 2 0xFFFFFFFF 0xFFFFFFFF 0xFFFFFFFF 0xFFFFFFFF\n"
                               ".tpage 0\n.spriteasset \"dot\" 0 xorigin=1 yorigin=1\n"
                               ".code make\n" +
                               create +
                               "    exit.i\n.end\n"
                               ".code show\n" +
                               draw +
                               "    exit.i\n.end\n"
                               ".object Tank\n    .event create 0 make\n    .event draw 0 show\n.endobject\n"
                               ".rooms 0\n.room Box width=32 height=24 physics=1 gravityy=0 ptm=0.1\n"
                               "    .instance Tank 0 0 100001\n.endroom\n";
    int w = 0, h = 0;
    const std::vector<uint8_t> px = Frame(source, &w, &h);
    ASSERT_EQ(w, 32);
    auto at = [&](int x, int y)
    {
        const size_t i = ((size_t)y * w + x) * 4;
        return (uint32_t)(px[i] | px[i + 1] << 8 | px[i + 2] << 16);
    };
    for (auto [x, y] : {std::pair{7, 7}, {8, 8}})
        EXPECT_EQ(at(x, y), 0x00FF00u) << x << "," << y; // green, plain form
    EXPECT_EQ(at(6, 6), 0u);
    EXPECT_EQ(at(9, 9), 0u);
    // The second particle: red in the plain form, then the extended form's red
    // tint at twice the size over it (18..21 by 10..13).
    for (auto [x, y] : {std::pair{18, 10}, {21, 13}, {19, 11}})
        EXPECT_EQ(at(x, y), 0x0000FFu) << x << "," << y;
    EXPECT_EQ(at(22, 12), 0u);
    EXPECT_EQ(at(26, 4), 0u) << "flags 4 are not in the mask 1";
}
