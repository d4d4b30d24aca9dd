// Soft-body particle figures: one world step (compaction, gravity, the grid's
// neighbour pairs with pressure and damping, the fixture test of every particle)
// for 1,000 particles in a box (a floor and two walls) and for 5,000 and 20,000
// resting in a pool on a static floor, in milliseconds per step; and one draw of
// 20,000 particles with a 2 x 2 sprite frame through the vertex batch into a 64 x
// 64 headless frame buffer, ending with a flush and glFinish, in nanoseconds per
// particle.
//
// The draw needs an EGL surfaceless OpenGL ES context (Mesa llvmpipe); it skips
// without one.
#include "BenchGame.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Physics/Physics_Particles.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Host/Host_GLContext.h"

#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>
#include <chrono>
#include <cmath>

namespace
{
// A pool of n particles of radius 0.1 m on a 40 m floor, settled for a second.
void Pool(CPhysicsWorld& world, int32_t n)
{
    b2BodyDef bd;
    bd.position.Set(20, 20);
    b2Body* floor = world.GetB2World()->CreateBody(&bd);
    b2PolygonShape box;
    box.SetAsBox(20, 0.5f);
    floor->CreateFixture(&box, 0);
    CPhysicsParticles& p = *world.GetParticles();
    p.radius = 0.1f;
    const int32_t columns = (int32_t)std::sqrt((double)n) * 2;
    for (int32_t i = 0; i < n; ++i)
        p.Create(0, 5 + (float)(i % columns) * 0.15f, 19.4f - (float)(i / columns) * 0.15f, 0, 0, 0xFFFF8000u,
                 0);
    for (int i = 0; i < 60; ++i)
        world.Update(60, false);
}

// 1,000 particles of radius 0.3 m poured into a box 24 m wide, settled for 10 s.
void PhysicsParticleBox(benchmark::State& state)
{
    CPhysicsWorld world(60, 0.1f);
    b2BodyDef bd;
    b2Body* box = world.GetB2World()->CreateBody(&bd);
    b2PolygonShape side;
    side.SetAsBox(14, 1, b2Vec2(32, 41), 0);
    box->CreateFixture(&side, 0);
    side.SetAsBox(1, 10, b2Vec2(19, 30), 0);
    box->CreateFixture(&side, 0);
    side.SetAsBox(1, 10, b2Vec2(45, 30), 0);
    box->CreateFixture(&side, 0);
    CPhysicsParticles& p = *world.GetParticles();
    p.radius = 0.3f;
    for (int32_t i = 0; i < 1000; ++i)
        p.Create(0, 23 + (float)(i % 40) * 0.45f, 39.5f - (float)(i / 40) * 0.45f, 0, 0, 0xFFFF8000u, 0);
    for (int i = 0; i < 600; ++i)
        world.Update(60, false);
    double seconds = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        world.Update(60, false);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms_per_step"] = seconds * 1e3 / (double)state.iterations();
    state.counters["particles"] = world.GetParticles()->Count();
}
BENCHMARK(PhysicsParticleBox)->Unit(benchmark::kMillisecond);

void PhysicsParticleStep(benchmark::State& state)
{
    const int32_t n = (int32_t)state.range(0);
    CPhysicsWorld world(60, 0.1f);
    Pool(world, n);
    double seconds = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        world.Update(60, false);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms_per_step"] = seconds * 1e3 / (double)state.iterations();
    state.counters["particles"] = world.GetParticles()->Count();
}
BENCHMARK(PhysicsParticleStep)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

bool OpenDevice()
{
    static bool ready =
        HostGL_Open() && HostFrameBuffer_Create(64, 64) &&
        (GR_D3D_Init(nullptr, 64, 64, 0), g_GR_DeviceReady != 0) &&
        BenchGame_Load(".texture raw 2 2 0xFFFFFFFF 0xFFFFFFFF 0xFFFFFFFF 0xFFFFFFFF\n.tpage 0\n"
                       ".spriteasset \"dot\" 0 xorigin=1 yorigin=1\n.code main\n    exit.i\n.end\n");
    return ready;
}

void PhysicsParticleDraw(benchmark::State& state)
{
    if (!OpenDevice() || !Sprite_Get(0))
    {
        state.SkipWithError("no headless OpenGL ES context");
        return;
    }
    const int32_t n = (int32_t)state.range(0);
    CPhysicsWorld world(60, 0.1f);
    CPhysicsParticles& p = *world.GetParticles();
    for (int32_t i = 0; i < n; ++i)
        p.Create(0, (float)(i % 64) * 0.1f, (float)(i / 64 % 64) * 0.1f, 0, 0, 0xFFFF8000u, 0);
    double seconds = 0;
    int32_t drawn = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        drawn = PhysicsParticle_Draw(p, 0.1f, 1, 0, Sprite_Get(0), 0, nullptr);
        GR_Batch_Flush();
        glFinish();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ns_per_particle"] = seconds * 1e9 / ((double)state.iterations() * n);
    state.counters["drawn"] = drawn;
}
BENCHMARK(PhysicsParticleDraw)->Arg(20000)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
