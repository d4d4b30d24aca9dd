// A physics room in a saved game: a game saves itself mid-flight into a buffer
// and loads it forty frames later; from the load on, every body goes the way it
// went from the save, frame by frame: a thrown ball, a spinning box and a cloud of
// soft-body particles in free flight to the bit, a pendulum on its joint and a
// crate resting on the floor (whose contacts and joint impulses the library finds
// again) very near.
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/Buffer_SaveStream.h"
#include "Files/Code/VM_Instances.h"
#include "Files/Instance/Instance.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Physics/Physics_Joint.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Physics/Physics_Particles.h"
#include "Files/Physics/Physics_Save.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Save.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Host/Host_Clock.h"
#include "Platform/Console.h"
#include "Platform/Support_Various.h"
#include "harness/GameSource.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
using namespace gamesrc;

std::string SetSelf(const std::string& var, double v)
{
    return Num(v) + "    pop.v.v self." + var + "\n";
}
std::string Alarm(int which, int frames)
{
    return Num(frames) + "    push.i " + std::to_string(which) + "\n    pop.v.v self.alarm!immtarget\n";
}

// The ids of the game's bodies.
enum : int32_t
{
    kFloor = 100001,
    kBall,
    kSpinner,
    kAnchor,
    kBob,
    kCrate,
    kController
};

std::string Source()
{
    const std::string box = "shape=1 points=-8:-8:8:-8:8:8:-8:8";
    return ".spriteasset \"box\" width=16 height=16 frames=1 bbox=full collision=rect\n"
           ".code empty\n    exit.i\n.end\n"
           ".code throw\n" +
           SetSelf("phy_linear_velocity_x", 120) + SetSelf("phy_linear_velocity_y", -200) + "    exit.i\n.end\n" +
           ".code spin\n" + SetSelf("phy_angular_velocity", 360) + SetSelf("phy_linear_velocity_y", -150) +
           "    exit.i\n.end\n" + ".code start\n" +
           Set("joint", Call("physics_joint_revolute_create", {Num(kAnchor), Num(kBob), Num(400), Num(100), Num(0),
                                                               Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)})) +
           Do(Call("physics_particle_set_radius", {Num(2)})) +
           Do(Call("physics_particle_group_begin", {Num(0), Num(0), Num(250), Num(150), Num(0), Num(40), Num(-150),
                                                    Num(0), Num(255), Num(1), Num(1), Num(0)})) +
           Do(Call("physics_particle_group_circle", {Num(10)})) + Do(Call("physics_particle_group_end")) +
           Set("buffer", Call("buffer_create", {Num(1024), Num(1), Num(1)})) + Alarm(0, 20) +
           "    exit.i\n.end\n"
           // The save, then the load forty frames on (the saved alarm 1 is off).
           ".code save\n" +
           Do(Call("game_save_buffer", {Get("buffer")})) + Alarm(1, 40) + "    exit.i\n.end\n" + ".code load\n" +
           Do(Call("game_load_buffer", {Get("buffer")})) + "    exit.i\n.end\n" +
           ".object Floor sprite=0 physics=1 shape=1 points=-300:-10:300:-10:300:10:-300:10 density=0\n"
           ".endobject\n"
           ".object Ball sprite=0 physics=1 shape=0 points=0:0:8:0 density=1\n    .event create 0 throw\n"
           ".endobject\n"
           ".object Spinner sprite=0 physics=1 " +
           box + " density=1\n    .event create 0 spin\n.endobject\n"
           ".object Anchor sprite=0 physics=1 " +
           box + " density=0\n.endobject\n"
           ".object Bob sprite=0 physics=1 shape=0 points=0:0:8:0 density=1\n.endobject\n"
           ".object Crate sprite=0 physics=1 " +
           box + " density=1\n    .event collision Floor empty\n.endobject\n"
           ".object Controller\n    .event create 0 start\n    .event alarm 0 save\n    .event alarm 1 load\n"
           ".endobject\n"
           ".rooms 0\n.room Lab width=640 height=480 speed=60 physics=1 gravityy=10 ptm=0.1\n"
           "    .instance Floor 320 450 100001\n    .instance Ball 100 300 100002\n"
           "    .instance Spinner 180 300 100003\n    .instance Anchor 400 100 100004\n"
           "    .instance Bob 460 100 100005\n    .instance Crate 500 431 100006\n"
           "    .instance Controller 0 0 100007\n.endroom\n";
}

struct BodyState
{
    float x, y, angle, vx, vy, spin;
};

// Every body's pose and velocities and the particles' positions after a frame.
struct WorldFrame
{
    std::map<int32_t, BodyState> bodies;
    std::vector<PhysicsVec> particles;
};

WorldFrame Capture()
{
    WorldFrame s;
    for (int32_t id : {kBall, kSpinner, kBob, kCrate})
    {
        auto* inst = static_cast<CInstance*>(VM_InstanceById(id));
        CPhysicsObject* po = inst ? Physics_ObjectOf(inst) : nullptr;
        if (!po) continue;
        const b2Body* b = po->m_body;
        s.bodies[id] = {b->GetPosition().x, b->GetPosition().y, b->GetAngle(), b->GetLinearVelocity().x,
                        b->GetLinearVelocity().y, b->GetAngularVelocity()};
    }
    if (Room_Current() && Room_Current()->m_pPhysicsWorld)
        s.particles = Room_Current()->m_pPhysicsWorld->GetParticles()->position;
    return s;
}
} // namespace

TEST(PhysicsSaveGame, ALoadedGameGoesOnWithTheSameBodiesAndFlight)
{
    HostClock_UseFake(0);
    g_GameTimer.SetFixedStep(true);
    g_GameTimer.SetTargetFPS(60);
    testgame::Game g(Source());
    ASSERT_TRUE(g.ok()) << g.error();
    g_GameRunning = false;
    g_PendingRoomCode = -1;
    Run_Start();
    std::vector<WorldFrame> frames(1);
    for (int f = 1; f <= 100; ++f)
    {
        Run_Frame();
        frames.push_back(Capture());
    }
    EXPECT_EQ(g.OutputText().find("ERROR"), std::string::npos) << g.OutputText();
    // Saved in frame 19 (its alarm rings after the physics pass) and loaded at the
    // start of frame 60: frame 60 + k is frame 20 + k again.
    for (int k = 0; k < 40; ++k)
    {
        const WorldFrame& was = frames[20 + k];
        const WorldFrame& now = frames[60 + k];
        SCOPED_TRACE(testing::Message() << "frame " << 60 + k);
        ASSERT_EQ(now.bodies.size(), 4u);
        for (int32_t id : {kBall, kSpinner})
        {
            const BodyState &a = was.bodies.at(id), &b = now.bodies.at(id);
            EXPECT_EQ(a.x, b.x) << id;
            EXPECT_EQ(a.y, b.y) << id;
            EXPECT_EQ(a.angle, b.angle) << id;
            EXPECT_EQ(a.vx, b.vx) << id;
            EXPECT_EQ(a.vy, b.vy) << id;
            EXPECT_EQ(a.spin, b.spin) << id;
        }
        for (int32_t id : {kBob, kCrate})
        {
            const BodyState &a = was.bodies.at(id), &b = now.bodies.at(id);
            EXPECT_NEAR(a.x, b.x, 0.01) << id; // metres: a tenth of a pixel
            EXPECT_NEAR(a.y, b.y, 0.01) << id;
            EXPECT_NEAR(a.angle, b.angle, 0.01) << id;
        }
        ASSERT_EQ(now.particles.size(), was.particles.size());
        ASSERT_GT(now.particles.size(), 10u);
        for (size_t i = 0; i < now.particles.size(); ++i)
        {
            EXPECT_EQ(now.particles[i].x, was.particles[i].x) << i;
            EXPECT_EQ(now.particles[i].y, was.particles[i].y) << i;
        }
    }
    // The pendulum still swings on its joint, the crate rests on the floor.
    auto* bob = static_cast<CInstance*>(VM_InstanceById(kBob));
    ASSERT_NE(bob, nullptr);
    EXPECT_NEAR(std::hypot(bob->i_x - 400, bob->i_y - 100), 60, 0.5);
    auto* crate = static_cast<CInstance*>(VM_InstanceById(kCrate));
    ASSERT_NE(crate, nullptr);
    EXPECT_NEAR(crate->i_y, 432, 0.5);
    g_PendingRoomCode = -1;
    Run_DiscardRoomStates();
    g_GameTimer.SetTargetFPS(0);
    HostClock_UseReal();
}

// The physics block of a saved game damaged every way: cut anywhere, a count
// changed, a value replaced by NaN, infinity, a huge number or -1. Cut and
// miscounted streams are refused with the game going on unchanged; whatever a
// changed value lets through loads and steps without the library's assertions.
TEST(PhysicsSaveGame, DamagedWorldsAreRefusedOrLoadSafely)
{
    HostClock_UseFake(0);
    g_GameTimer.SetFixedStep(true);
    g_GameTimer.SetTargetFPS(60);
    testgame::Game g(Source());
    ASSERT_TRUE(g.ok()) << g.error();
    g_GameRunning = false;
    g_PendingRoomCode = -1;
    Run_Start();
    for (int f = 1; f <= 21; ++f)
        Run_Frame();
    IBuffer* saved = Buffer_Get(0);
    ASSERT_NE(saved, nullptr);
    const std::vector<uint8_t> good(saved->Data(), saved->Data() + saved->UsedSize());
    // The block is the stream's end: its length is that of the block written now.
    const int32_t scratch = Buffer_Create(1024, eBuffer_Grow, 1);
    Physics_WriteSave(g_RoomStates, g_RoomStateCount, Buffer_Get(scratch));
    const size_t blockAt = good.size() - Buffer_Get(scratch)->Position();
    Buffer_Free(scratch);
    int32_t marker;
    std::memcpy(&marker, good.data() + blockAt, 4);
    ASSERT_EQ(marker, 856);

    const bool quiet = g_ConsoleOutput.silent;
    g_ConsoleOutput.silent = true;
    auto load = [&](const std::vector<uint8_t>& bytes)
    {
        const int32_t index = Buffer_Create((int32_t)bytes.size(), eBuffer_Grow, 1);
        Buffer_Get(index)->WriteBytes(eBuffer_U8, bytes.data(), (int32_t)bytes.size());
        const bool loaded = Game_LoadStream(Buffer_Get(index), true);
        Buffer_Free(index);
        return loaded;
    };
    auto bodies = []
    {
        CPhysicsWorld* w = Room_Current() ? Room_Current()->m_pPhysicsWorld : nullptr;
        return w ? w->GetB2World()->GetBodyCount() : -1;
    };
    ASSERT_TRUE(load(good));
    const int32_t whole = bodies();
    ASSERT_EQ(whole, 6);
    std::vector<uint32_t> counts;
    SaveReader::s_countPositions = &counts;
    EXPECT_FALSE(load(std::vector<uint8_t>(good.begin(), good.end() - 1)));
    SaveReader::s_countPositions = nullptr;
    // Cut at every third word (a value cut part way is missing as a whole one is,
    // and the records' lengths are no multiples of three words, so each field of
    // each kind of record is cut somewhere).
    int32_t cuts = 0, refusedAsCut = 0;
    for (size_t cut = blockAt + 1; cut < good.size(); cut += 12, ++cuts)
        if (!load(std::vector<uint8_t>(good.begin(), good.begin() + (long)cut)) && bodies() == whole) ++refusedAsCut;
    EXPECT_EQ(refusedAsCut, cuts);
    for (uint32_t at : counts)
        if (at >= blockAt)
            for (int32_t n : {-1, 0x7FFFFFFF, 1 << 20})
            {
                std::vector<uint8_t> bad = good;
                std::memcpy(bad.data() + at, &n, 4);
                EXPECT_FALSE(load(bad)) << "count at " << at << " as " << n;
                EXPECT_EQ(bodies(), whole);
            }
    const float nan = std::nanf(""), inf = INFINITY, huge = 1e30f;
    // One damage a word, in turn (the records repeat, so each field meets each).
    const uint32_t damage[] = {std::bit_cast<uint32_t>(nan), std::bit_cast<uint32_t>(inf),
                               std::bit_cast<uint32_t>(huge), 0xFFFFFFFFu, std::bit_cast<uint32_t>(-huge)};
    for (size_t at = blockAt + 4, k = 0; at + 4 <= good.size(); at += 4, ++k)
        {
            const uint32_t word = damage[k % std::size(damage)];
            std::vector<uint8_t> bad = good;
            std::memcpy(bad.data() + at, &word, 4);
            if (!load(bad)) continue;
            if (CPhysicsWorld* w = Room_Current() ? Room_Current()->m_pPhysicsWorld : nullptr)
                for (int k = 0; k < 3; ++k)
                    w->Update(60, false);
        }
    g_ConsoleOutput.silent = quiet;
    g_PendingRoomCode = -1;
    Run_DiscardRoomStates();
    g_GameTimer.SetTargetFPS(0);
    HostClock_UseReal();
}
