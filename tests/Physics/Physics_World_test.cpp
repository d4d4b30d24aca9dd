// The physics world reached from games (the world a room's fields make, fixtures
// bound in create events, collision events, ray casts) and the world's own
// stepping, categories, ray casts, debug view and refusals of hostile input.
// Expected figures that do not come from Box2D itself are computed by
// physics_expected.py beside this file.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Instance/Instance.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Physics/Physics_Fixture.h"
#include "Files/Physics/Physics_Joint.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Host/Host_Clock.h"
#include "Platform/Support_Various.h"
#include "harness/RegistryOrder.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
const std::string kDir = std::string(RUNNER_SOURCE_DIR) + "/tests/Physics/";

// Runs a game at a fixed 60 frames per second on the fake clock; after each
// frame, `each` sees the frame number (1 for the first).
struct PhysicsGame
{
    explicit PhysicsGame(const std::string& file) : game(std::vector<std::string>{kDir + file})
    {
        HostClock_UseFake(0);
        g_GameTimer.SetFixedStep(true);
        g_GameTimer.SetTargetFPS(60);
    }
    ~PhysicsGame()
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

CInstance* FindInstance(int32_t id)
{
    CRoom* room = Room_Current();
    for (CInstance* i = room ? room->activeInstances.head : nullptr; i; i = i->m_pNext)
        if (i->i_id == id) return i;
    return nullptr;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}
} // namespace

// The ball's y after each frame: the closed form of semi-implicit Euler
// (physics_expected.py), and a Box2D world stepped here with the same settings.
// At update speed 30 and 60 frames per second the world takes one half step of
// 1/30 s a frame, which is the same motion; a whole 1/30 s step would not be.
TEST(PhysicsGame, AFallingBallFollowsTheClosedFormAndBox2DFrameByFrame)
{
    const double expected[] = {20.027778, 20.083333, 20.166667, 20.277778, 20.416667, 20.583333, 20.777778,
                               21.000000, 21.250000, 21.527778, 21.833333, 22.166667, 22.527778, 22.916667,
                               23.333333, 23.777778, 24.250000, 24.750000, 25.277778, 25.833333, 26.416667,
                               27.027778, 27.666667, 28.333333, 29.027778, 29.750000, 30.500000, 31.277778,
                               32.083333, 32.916667};
    for (int32_t updateSpeed : {60, 30})
    {
        b2World direct(b2Vec2(0, 10));
        b2BodyDef bd;
        bd.type = b2_dynamicBody;
        bd.position.Set(100 * 0.1f, 20 * 0.1f);
        b2Body* body = direct.CreateBody(&bd);
        b2CircleShape circle;
        circle.m_radius = 8 * 0.1f;
        body->CreateFixture(&circle, 1.0f);
        const float dt = (1.0f / (float)updateSpeed) * std::min(1.0f, (float)updateSpeed / 60.0f);

        PhysicsGame g("Physics_fall_game.asm");
        ASSERT_TRUE(g.game.ok()) << g.game.error();
        int seen = 0;
        g.Run(30,
              [&](int f)
              {
                  CInstance* ball = FindInstance(100001);
                  ASSERT_NE(ball, nullptr);
                  // The room's world steps at the game's speed until told otherwise.
                  if (f == 1)
                  {
                      EXPECT_EQ(Room_Current()->m_pPhysicsWorld->m_updateSpeed, 60);
                  }
                  direct.Step(dt, 10, 10);
                  EXPECT_NEAR(ball->i_y, expected[f - 1], 1e-3) << "frame " << f << " at " << updateSpeed;
                  EXPECT_EQ(ball->i_y, body->GetPosition().y / 0.1f) << "frame " << f << " at " << updateSpeed;
                  EXPECT_EQ(ball->i_x, 100.0f);
                  Room_Current()->m_pPhysicsWorld->m_updateSpeed = updateSpeed;
                  ++seen;
              });
        EXPECT_EQ(seen, 30);
        EXPECT_NE(g.game.OutputText().find("ball bound as fixture 0"), std::string::npos) << g.game.OutputText();
    }
}

TEST(PhysicsGame, ACrateOnTheFloorFiresOnePairOfEventsPerFrameAndRaysFindIt)
{
    PhysicsGame g("Physics_collide_game.asm");
    ASSERT_TRUE(g.game.ok()) << g.game.error();
    g.Run(101);
    const std::string text = g.game.OutputText();
    // The crate lands (3 m in about 0.77 s) and rests until Box2D puts the pair to
    // sleep: in every frame between, exactly one crate line and one floor line.
    int first = -1, last = -1;
    for (int f = 1; f <= 100; ++f)
        if (Count(text, "crate " + std::to_string(f) + " points ") > 0)
        {
            if (first < 0) first = f;
            last = f;
        }
    ASSERT_GT(first, 40) << text;
    ASSERT_LT(first, 60) << text;
    ASSERT_GT(last, first + 20) << text;
    for (int f = first; f <= last; ++f)
    {
        EXPECT_EQ(Count(text, "crate " + std::to_string(f) + " points "), 1u) << "frame " << f << "\n" << text;
        EXPECT_EQ(Count(text, "floor " + std::to_string(f) + " points "), 1u) << "frame " << f << "\n" << text;
    }
    // At rest: three manifolds of two points each; the normal points away from
    // the instance that reads it.
    const std::string rest = std::to_string(first + 15);
    const size_t at = text.find("crate " + rest + " points 6 normal 0 1 last ");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string tail = text.substr(at, text.find('\n', at) - at);
    const double lastX = std::stod(tail.substr(tail.find(" last ") + 6));
    EXPECT_GE(lastX, 189.9) << tail; // on the crate's bottom edge, 190 to 210
    EXPECT_LE(lastX, 210.1) << tail;
    EXPECT_NE(tail.find(" past 0"), std::string::npos) << tail;
    EXPECT_NE(text.find("floor " + rest + " points 6 normal 0 -1"), std::string::npos) << text;
    // The ray from (200, 0) down: the crate's top is nearest; all hits name both.
    EXPECT_EQ(Count(text, "closest: [ { "), 1u) << text;
    const std::string closest = text.substr(text.find("closest: "), text.find("all: ") - text.find("closest: "));
    EXPECT_EQ(Count(closest, "normalY : -1,"), 1u) << closest;
    EXPECT_NE(text.find("instance : 100002 } ]"), std::string::npos) << text;
    EXPECT_EQ(Count(text.substr(text.find("all: ")), "normalY : -1"), 2u) << text;
}

TEST(PhysicsGame, TheWorldFixtureAndBodyBuiltinsWorkFromAGame)
{
    PhysicsGame g("Physics_builtins_game.asm");
    ASSERT_TRUE(g.game.ok()) << g.game.error();
    g.Run(12);
    const std::string text = g.game.OutputText();
    const char* expected[] = {
        "bound 0 mass 8 friction 0 density 2 restitution 0.25\n", // a 2 m square of density 2
        "velocity 12.50 0\n",                                       // 10 / 8 kg, in pixels per second
        "mass after density 1: 4\n",
        "overlap far 0 near 1\n",
        "the trigger senses the block\n",
        "removed 1 then 0\n",
    };
    for (const char* line : expected)
        EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
    const size_t paused = text.find("paused at "), still = text.find("still at ");
    ASSERT_NE(paused, std::string::npos) << text;
    ASSERT_NE(still, std::string::npos) << text;
    const std::string at = text.substr(paused + 10, text.find('\n', paused) - paused - 10);
    EXPECT_NE(at, "40") << "the probe moved before the pause";
    EXPECT_EQ(text.substr(still + 9, text.find('\n', still) - still - 9), at) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}

TEST(PhysicsGame, ObjectsWithPhysicsSettingsGetTheirBodiesFromTheRoom)
{
    PhysicsGame g("Physics_object_game.asm");
    ASSERT_TRUE(g.game.ok()) << g.game.error();
    g.Run(10);
    for (int32_t id : {100001, 100002})
    {
        CInstance* inst = FindInstance(id);
        ASSERT_NE(inst, nullptr);
        const CPhysicsObject* po = Physics_ObjectOf(inst);
        ASSERT_NE(po, nullptr) << id;
        EXPECT_EQ(po->m_body->GetType(), b2_dynamicBody);
        EXPECT_NEAR(po->m_body->GetMass(), 1.6f * 1.6f, 1e-4) << id; // 16 px square at 0.1 m per pixel
        EXPECT_GT(inst->i_y, 20.0f) << "it falls";
    }
    // The circle's radius is the second vertex's x times the image scale.
    const CPhysicsObject* b = Physics_ObjectOf(FindInstance(100003));
    ASSERT_NE(b, nullptr);
    EXPECT_NEAR(b->m_body->GetFixtureList()->GetShape()->m_radius, 1.6f, 1e-5);
    EXPECT_EQ(b->m_body->GetType(), b2_staticBody) << "density 0";
    // Its centre offset (4, 0) x 2 puts the body's origin 8 px off the instance,
    // and the world's sync adds it back.
    EXPECT_NEAR(b->m_body->GetPosition().x, (300 + 8) * 0.1f, 1e-5);
    EXPECT_NEAR(FindInstance(100003)->i_x, 300, 1e-4);
}
