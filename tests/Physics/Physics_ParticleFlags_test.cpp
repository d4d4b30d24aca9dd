// The soft-body particles as games pour them: liquid stays in what holds it, and
// each particle and group flag gives its behaviour (springs and elastic bodies
// keep their shape, powder piles, tensile liquid stays round, colours mix, solid
// groups push foreign particles out). The games make their particles in their
// room's creation code; the test reads the world's particles frame by frame.
#include "Files/Physics/Physics_Particles.h"
#include "Files/Physics/Physics_World.h"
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

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace gamesrc;

constexpr float kScale = 0.1f; // metres per pixel in every room here

struct PourGame
{
    explicit PourGame(const std::string& source) : game(source)
    {
        HostClock_UseFake(0);
        g_GameTimer.SetFixedStep(true);
        g_GameTimer.SetTargetFPS(60);
    }
    ~PourGame()
    {
        g_PendingRoomCode = -1;
        Run_DiscardRoomStates();
        g_GameTimer.SetTargetFPS(0);
        HostClock_UseReal();
    }
    // Runs the frames; `each` sees the particles after every frame.
    void Run(int frames, const std::function<void(int, const CPhysicsParticles&)>& each = nullptr)
    {
        g_GameRunning = false;
        Run_Start();
        for (int f = 1; f <= frames && g_GameRunning; ++f)
        {
            Run_Frame();
            CPhysicsWorld* w = Room_Current() ? Room_Current()->m_pPhysicsWorld : nullptr;
            ASSERT_NE(w, nullptr);
            if (each) each(f, *w->GetParticles());
        }
    }
    testgame::Game game;
};

// A static box of (w, h) pixels, an object of its own.
std::string BoxObject(const std::string& name, double w, double h)
{
    const std::string hw = std::to_string(w / 2), hh = std::to_string(h / 2);
    return ".object " + name + " sprite=0 physics=1 shape=1 points=-" + hw + ":-" + hh + ":" + hw + ":-" + hh + ":" +
           hw + ":" + hh + ":-" + hw + ":" + hh + " density=0\n.endobject\n";
}

// A room of 640 x 480 with gravity `gravity` (m/s^2 down) whose creation code
// is `code`, holding `instances` (".instance" lines of the objects in `objects`).
std::string Room(const std::string& objects, const std::string& instances, const std::string& code,
                 double gravity = 10)
{
    char g[64];
    snprintf(g, sizeof g, "%g ptm=0.1", gravity);
    return ".spriteasset \"box\" width=16 height=16 frames=1 bbox=full collision=rect\n" + objects +
           ".code pour\n" + code + "    exit.i\n.end\n" +
           ".rooms 0\n.room Tank width=640 height=480 speed=60 physics=1 gravityy=" + g +
           " code=pour\n" + instances + ".endroom\n";
}

// physics_particle_group_begin .. _end for a box group centred at (x, y).
std::string BoxGroup(uint32_t flags, uint32_t groupFlags, double x, double y, double hw, double hh,
                     uint32_t colour = 0xFF0000, double vx = 0, double vy = 0)
{
    return Do(Call("physics_particle_group_begin", {Num(flags), Num(groupFlags), Num(x), Num(y), Num(0), Num(vx),
                                                    Num(vy), Num(0), Num(colour), Num(1), Num(1), Num(0)})) +
           Do(Call("physics_particle_group_box", {Num(hw), Num(hh)})) + Do(Call("physics_particle_group_end"));
}

// The same for a circle group.
std::string CircleGroup(uint32_t flags, uint32_t groupFlags, double x, double y, double r, uint32_t colour = 0xFF0000)
{
    return Do(Call("physics_particle_group_begin", {Num(flags), Num(groupFlags), Num(x), Num(y), Num(0), Num(0),
                                                    Num(0), Num(0), Num(colour), Num(1), Num(1), Num(0)})) +
           Do(Call("physics_particle_group_circle", {Num(r)})) + Do(Call("physics_particle_group_end"));
}

std::string Radius(double r)
{
    return Do(Call("physics_particle_set_radius", {Num(r)}));
}

// Pixels of particle i.
float X(const CPhysicsParticles& p, int32_t i)
{
    return p.position[i].x / kScale;
}
float Y(const CPhysicsParticles& p, int32_t i)
{
    return p.position[i].y / kScale;
}

struct Extent
{
    float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
    float Width() const { return x1 - x0; }
    float Height() const { return y1 - y0; }
};
Extent ExtentOf(const CPhysicsParticles& p, int32_t first = 0, int32_t count = -1)
{
    Extent e;
    const int32_t end = count < 0 ? p.Count() : first + count;
    for (int32_t i = first; i < end; ++i)
    {
        e.x0 = std::min(e.x0, X(p, i)), e.x1 = std::max(e.x1, X(p, i));
        e.y0 = std::min(e.y0, Y(p, i)), e.y1 = std::max(e.y1, Y(p, i));
    }
    return e;
}
} // namespace

// A liquid resting on a floor stays on it however it crowds: no particle ever
// passes below the floor's top within its width (a liquid slides off its ends),
// for radii of 2, 4 and 8 px, floors of 20 and 80 px and groups from a lone
// particle to a few hundred.
TEST(PhysicsParticleGame, LiquidRestsOnAFloorWithoutDrainingThroughIt)
{
    struct Case
    {
        double radius, floor, hw, hh; // floor thickness; the group's half sizes (hh 0: a circle of hw)
        double drop;                  // the height of its fall
    } cases[] = {
        {4, 20, 14, 0, 0},   {4, 20, 14, 0, 100}, {4, 80, 14, 0, 0},  {2, 20, 7, 0, 0},    {8, 20, 28, 0, 0},
        {4, 20, 45, 36, 0}, {4, 20, 12, 9, 60},  {4, 20, 0.5, 0.5, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "radius " << c.radius << " floor " << c.floor << " group " << c.hw
                                        << " x " << c.hh << " drop " << c.drop);
        // The floor's top is at y 300; the group starts a little above it.
        const double top = 300;
        const double y = top - (c.hh > 0 ? c.hh : c.hw) - 2 * c.radius - c.drop;
        PourGame g(Room(BoxObject("Floor", 300, c.floor),
                        "    .instance Floor 320 " + std::to_string(top + c.floor / 2) + " 100001\n",
                        Radius(c.radius) + (c.hh > 0 ? BoxGroup(0, 0, 320, y, c.hw, c.hh)
                                                     : CircleGroup(0, 0, 320, y, c.hw))));
        ASSERT_TRUE(g.game.ok()) << g.game.error();
        int32_t count = 0, below = 0, worst = 0;
        g.Run(600,
              [&](int f, const CPhysicsParticles& p)
              {
                  if (f == 1) count = p.Count();
                  int32_t n = 0;
                  for (int32_t i = 0; i < p.Count(); ++i)
                      n += Y(p, i) > top && X(p, i) > 170 && X(p, i) < 470 ? 1 : 0;
                  below = std::max(below, n);
                  if (f == 600) worst = n;
              });
        EXPECT_GT(count, 0);
        EXPECT_EQ(below, 0) << "particles below the floor's top at some frame of 10 s";
        EXPECT_EQ(worst, 0);
    }
}

// A pool of a thousand particles poured into a box stays in it, and its depth
// (the mean height of its particles above the floor) settles within ten seconds
// and then holds (as it does for ten minutes of frames, which this test would
// take too long to run).
TEST(PhysicsParticleGame, APoolOfAThousandParticlesStaysInItsBoxAndKeepsItsVolume)
{
    // The box: a floor whose top is at 400 and walls whose inner faces are at
    // 200 and 440; the pool starts as a block of 52 x 20 particles that fills it.
    const std::string objects = BoxObject("Floor", 280, 20) + BoxObject("Wall", 20, 200);
    const std::string instances = "    .instance Floor 320 410 100001\n    .instance Wall 190 300 100002\n"
                                  "    .instance Wall 450 300 100003\n";
    PourGame g(Room(objects, instances, Radius(3) + BoxGroup(0, 0, 320, 352, 117, 45)));
    ASSERT_TRUE(g.game.ok()) << g.game.error();
    int32_t count = 0, outside = 0;
    float settled = 0, depth = 0, lowest = 0, highest = 0;
    const int frames = 1200;
    g.Run(frames,
          [&](int f, const CPhysicsParticles& p)
          {
              if (f == 1) count = p.Count();
              double sum = 0;
              for (int32_t i = 0; i < p.Count(); ++i)
              {
                  const float x = X(p, i), y = Y(p, i);
                  outside += (x < 200 || x > 440 || y > 400) ? 1 : 0;
                  sum += 400 - y;
              }
              depth = (float)(sum / p.Count());
              if (f == 600) settled = lowest = highest = depth;
              if (f > 600) lowest = std::min(lowest, depth), highest = std::max(highest, depth);
          });
    EXPECT_GE(count, 1000);
    EXPECT_EQ(outside, 0);
    ASSERT_GT(settled, 10);
    EXPECT_LT((highest - lowest) / settled, 0.03) << "the depth from 10 s on: " << lowest << " .. " << highest;
    EXPECT_NEAR(depth, settled, settled * 0.03);
}

namespace
{
// Two floors side by side (tops at y 400, x 20..300 and 340..620) and a game
// that makes one group over each, of flags `left` and `right`.
struct TwoGroups
{
    uint32_t left, right;
    uint32_t leftGroup = 0, rightGroup = 0;
};
std::string TwoFloors(const std::string& code, double gravity = 10)
{
    return Room(BoxObject("Floor", 280, 20),
                "    .instance Floor 160 410 100001\n    .instance Floor 480 410 100002\n", code, gravity);
}
} // namespace

// A water block dropped on a floor splashes flat; a spring body and an elastic
// body of the same shape land, rebound and keep their shape.
TEST(PhysicsParticleGame, SpringAndElasticBodiesKeepTheirShapeWhereWaterSpreads)
{
    struct Case
    {
        uint32_t flags;
        bool keeps;
    } cases[] = {{0, false}, {PHYSICS_PARTICLE_SPRING, true}, {PHYSICS_PARTICLE_ELASTIC, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags);
        PourGame g(TwoFloors(Radius(3) + BoxGroup(c.flags, 0, 160, 300, 30, 15)));
        ASSERT_TRUE(g.game.ok()) << g.game.error();
        Extent start, end;
        float lowest = 1e30f, widest = 0, flattest = 1e30f;
        g.Run(240,
              [&](int f, const CPhysicsParticles& p)
              {
                  end = ExtentOf(p);
                  if (f == 1) start = end;
                  if (f > 30) lowest = std::min(lowest, end.Height());
                  // While all of it is still on the floor (a liquid slides off).
                  if (end.y1 <= 400 && end.x0 > 20 && end.x1 < 300)
                      widest = std::max(widest, end.Width()), flattest = std::min(flattest, end.Height());
              });
        if (c.keeps)
        {
            EXPECT_NEAR(end.Width(), start.Width(), start.Width() * 0.15);
            EXPECT_NEAR(end.Height(), start.Height(), start.Height() * 0.15);
            EXPECT_GT(lowest, start.Height() * 0.5) << "squashed on landing";
            EXPECT_LE(end.y1, 400) << "on the floor";
        }
        else
        {
            EXPECT_GT(widest, start.Width() * 2);
            EXPECT_LT(flattest, start.Height() * 0.5);
        }
    }
}

// A column of powder poured on a floor piles up with sloping flanks; water of
// the same column spreads into a flat layer (and slides on).
TEST(PhysicsParticleGame, PowderPilesWhereWaterSpreads)
{
    for (uint32_t flags : {(uint32_t)PHYSICS_PARTICLE_POWDER, 0u})
    {
        SCOPED_TRACE(testing::Message() << "flags " << flags);
        PourGame g(Room(BoxObject("Floor", 600, 20), "    .instance Floor 320 410 100001\n",
                        Radius(2) + BoxGroup(flags, 0, 320, 337, 10, 60)));
        ASSERT_TRUE(g.game.ok()) << g.game.error();
        Extent end;
        float flattest = 1e30f;
        g.Run(300,
              [&](int, const CPhysicsParticles& p)
              {
                  end = ExtentOf(p);
                  if (end.y1 <= 400) flattest = std::min(flattest, end.Height());
              });
        if (flags)
        {
            EXPECT_LE(end.y1, 400);
            EXPECT_GT(end.Height() / (end.Width() / 2), 0.3f)
                << "flanks steeper than 17 degrees: " << end.Width() << " x " << end.Height();
        }
        else
            EXPECT_LT(flattest, 12) << "a layer of a few particles";
    }
}

// Without gravity a long strip of tensile liquid draws itself up into a drop,
// which swings about round and settles round within ten seconds, and holds
// together; a strip of water stays as it was made.
TEST(PhysicsParticleGame, ATensileStripPullsItselfIntoARoundDrop)
{
    for (uint32_t flags : {(uint32_t)PHYSICS_PARTICLE_TENSILE, 0u})
    {
        SCOPED_TRACE(testing::Message() << "flags " << flags);
        PourGame g(Room("", "", Radius(2) + BoxGroup(flags, 0, 320, 240, 40, 6), 0));
        ASSERT_TRUE(g.game.ok()) << g.game.error();
        Extent start, end;
        float worst = 0; // the most out of round in the last second: long side over short
        g.Run(600,
              [&](int f, const CPhysicsParticles& p)
              {
                  end = ExtentOf(p);
                  if (f == 1) start = end;
                  const float aspect = std::max(end.Width(), end.Height()) / std::min(end.Width(), end.Height());
                  if (f > 540) worst = std::max(worst, aspect);
              });
        if (flags)
        {
            EXPECT_LT(worst, 1.25f);
            EXPECT_LT(end.Width() * end.Height(), start.Width() * start.Height() * 2) << "held together";
        }
        else
            EXPECT_NEAR(worst, start.Width() / start.Height(), 0.1);
    }
}

// Two touching blocks of red and blue particles without gravity: with colour
// mixing both flags, every particle turns towards purple, red and blue alike
// kept in sum; without the flag (or with it on one block only) they keep their
// colours.
TEST(PhysicsParticleGame, TouchingColourMixingParticlesMixTheirColours)
{
    struct Case
    {
        uint32_t left, right;
        bool mixes;
    } cases[] = {{PHYSICS_PARTICLE_COLOUR_MIXING, PHYSICS_PARTICLE_COLOUR_MIXING, true},
                 {PHYSICS_PARTICLE_COLOUR_MIXING, 0, false},
                 {0, 0, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "flags " << c.left << " " << c.right);
        PourGame g(Room("", "",
                        Radius(2) + BoxGroup(c.left, 0, 300, 240, 12, 12, 0x0000FF) +
                            BoxGroup(c.right, 0, 324, 240, 12, 12, 0xFF0000),
                        0));
        ASSERT_TRUE(g.game.ok()) << g.game.error();
        std::vector<uint32_t> colours;
        g.Run(300, [&](int, const CPhysicsParticles& p) { colours = p.colour; });
        ASSERT_FALSE(colours.empty());
        int64_t red = 0, blue = 0;
        int32_t purple = 0;
        for (uint32_t k : colours)
        {
            const int32_t r = (int32_t)(k & 255), b = (int32_t)((k >> 16) & 255);
            red += r, blue += b;
            purple += r > 60 && b > 60 ? 1 : 0;
        }
        if (c.mixes)
        {
            EXPECT_EQ(purple, (int32_t)colours.size());
            EXPECT_NEAR((double)red / (255.0 * colours.size()), 0.5, 0.05);
            EXPECT_NEAR((double)blue / (255.0 * colours.size()), 0.5, 0.05);
        }
        else
            EXPECT_EQ(purple, 0);
    }
}

// A block of water thrown at a rigid body of particles: what gets past a solid
// body's face is pushed back out; in a plain rigid body it stays lodged.
TEST(PhysicsParticleGame, ASolidGroupKeepsOtherParticlesOut)
{
    for (uint32_t solid : {(uint32_t)PHYSICS_PARTICLE_GROUP_SOLID, 0u})
    {
        SCOPED_TRACE(testing::Message() << "solid " << solid);
        PourGame g(Room("", "",
                        Radius(2) + BoxGroup(0, solid | PHYSICS_PARTICLE_GROUP_RIGID, 320, 240, 30, 30, 0x0000FF) +
                            BoxGroup(0, 0, 270, 240, 10, 10, 0xFF0000, 150, 0),
                        0));
        ASSERT_TRUE(g.game.ok()) << g.game.error();
        int32_t inside = 0; // water particles inside the body
        g.Run(120,
              [&](int, const CPhysicsParticles& p)
              {
                  const PhysicsParticleGroup* host = const_cast<CPhysicsParticles&>(p).Group(0);
                  ASSERT_NE(host, nullptr);
                  const Extent e = ExtentOf(p, host->first, host->count);
                  int32_t n = 0;
                  for (int32_t i = 0; i < p.Count(); ++i)
                      if (p.group[i] != 0 && X(p, i) > e.x0 + 3 && X(p, i) < e.x1 - 3 && Y(p, i) > e.y0 + 3 &&
                          Y(p, i) < e.y1 - 3)
                          ++n;
                  inside = n;
              });
        if (solid)
            EXPECT_EQ(inside, 0);
        else
            EXPECT_GT(inside, 5);
    }
}
