// Physics figures: one frame of a room's world (its sub-step, the contacts
// recorded into the contact stack, the pass over them) for 100, 500 and 2,000
// boxes resting in stacks of ten on a floor, every box touching its neighbours.
// The per-pair lookup of the contact stack is a hash, so the time per contact
// stays flat as the contacts grow; the "contacts" counter shows how many pairs
// one frame records.
//
// And a game's room of 1,000 dynamic 16 x 16 boxes falling onto a floor, bound
// to instances of an object with collision events with its own kind and the
// floor (so every contact is recorded, its events run and every body syncs its
// instance): the room's physics pass (the world's update), averaged over the
// 240 frames from the drop to the piles at rest, in milliseconds per step (a
// profiler splits it into Box2D's own work and the runner's).
#include "Assembler.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Runner/Runner_Main.h"
#include "Host/Host_Clock.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
b2Body* AddBox(b2World* w, b2BodyType type, float x, float y, float hw, float hh)
{
    b2BodyDef bd;
    bd.type = type;
    bd.position.Set(x, y);
    b2Body* body = w->CreateBody(&bd);
    b2PolygonShape box;
    box.SetAsBox(hw, hh);
    b2FixtureDef fd;
    fd.shape = &box;
    fd.density = type == b2_dynamicBody ? 1.0f : 0.0f;
    auto* data = new PhysicsFixtureData;
    data->slot = 0;
    data->category = data->mask = 1;
    fd.userData.pointer = reinterpret_cast<uintptr_t>(data);
    body->CreateFixture(&fd);
    return body;
}

void BM_PhysicsFrame(benchmark::State& state)
{
    const int32_t bodies = (int32_t)state.range(0);
    const int32_t columns = bodies / 10;
    CPhysicsWorld world(60, 0.1f);
    b2World* w = world.GetB2World();
    AddBox(w, b2_staticBody, columns * 0.6f, 10.5f, columns * 0.7f + 1, 0.5f);
    for (int32_t c = 0; c < columns; ++c)
        for (int32_t r = 0; r < 10; ++r)
            AddBox(w, b2_dynamicBody, 0.5f + c * 1.2f, 9.5f - r * 1.0f, 0.5f, 0.5f);
    // Settle the stacks so that every frame measured is one of resting contact.
    for (int i = 0; i < 120; ++i)
        world.Update(60, false);
    for (b2Body* b = w->GetBodyList(); b; b = b->GetNext())
        b->SetSleepingAllowed(false);
    int64_t contacts = 0, frames = 0;
    for (auto _ : state)
    {
        world.Update(60, false);
        ++frames;
    }
    for (b2Contact* c = w->GetContactList(); c; c = c->GetNext())
        contacts += c->IsTouching() ? 1 : 0;
    state.counters["contacts"] = (double)contacts;
    // Seconds per touching pair and frame: flat when the lookup is.
    state.counters["per_contact"] = benchmark::Counter((double)contacts * (double)frames,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PhysicsFrame)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The boxes' game: 40 columns of 25 boxes 20 px apart over a floor 1,000 px wide.
std::string BoxesGame()
{
    std::string s = ".spriteasset \"box\" width=16 height=16 frames=1 bbox=full collision=rect\n"
                    ".code empty\n    exit.i\n.end\n"
                    ".object Floor sprite=0 physics=1 shape=1 points=-500:-10:500:-10:500:10:-500:10 density=0\n"
                    ".endobject\n"
                    ".object Box sprite=0 physics=1 shape=1 points=-8:-8:8:-8:8:8:-8:8 density=1 friction=0.5\n"
                    "    .event collision Box empty\n    .event collision Floor empty\n.endobject\n"
                    ".rooms 0\n.room Drop width=1100 height=800 speed=60 physics=1 gravityy=10 ptm=0.1\n"
                    "    .instance Floor 550 760 100001\n";
    int32_t id = 100002;
    for (int32_t c = 0; c < 40; ++c)
        for (int32_t r = 0; r < 25; ++r)
            s += "    .instance Box " + std::to_string(150 + c * 20 + (r % 2) * 3) + " " +
                 std::to_string(240 - r * 20) + " " + std::to_string(id++) + "\n";
    return s + ".endroom\n";
}

bool StartBoxes()
{
    gameasm::AsmResult r = gameasm::AssembleText(BoxesGame());
    if (!r.ok)
    {
        fprintf(stderr, "%s\n", r.error.c_str());
        return false;
    }
    static bool pools = (MemoryManager::Init(), true);
    (void)pools;
    g_ConsoleOutput.silent = true;
    g_ReleaseConsoleOutput.silent = true;
    HostClock_UseFake(16666);
    uint8_t* block = (uint8_t*)MemMgr_AllocNoClear(r.archive.size());
    memcpy(block, r.archive.data(), r.archive.size());
    if (!Runner_LoadGame(block, (uint32_t)r.archive.size(), nullptr, 0)) return false;
    Game_Prepare();
    g_FramePacing.pacingEnabled = 0;
    g_GameRunning = false;
    Run_Start();
    return g_CurrentRoom && g_CurrentRoom->m_pPhysicsWorld;
}

void BM_PhysicsBoxesRoom(benchmark::State& state)
{
    if (!StartBoxes())
    {
        state.SkipWithError("the game did not start");
        return;
    }
    CPhysicsWorld* world = g_CurrentRoom->m_pPhysicsWorld;
    double total = 0;
    int64_t steps = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // A fresh drop each round: the game again from its start.
        g_PendingRoomCode = -1;
        Run_DiscardRoomStates();
        g_GameRunning = false;
        Run_Start();
        world = g_CurrentRoom->m_pPhysicsWorld;
        state.ResumeTiming();
        for (int32_t f = 0; f < 240; ++f)
        {
            const auto start = std::chrono::steady_clock::now();
            world->Update(60, false);
            total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ++steps;
        }
    }
    state.counters["ms_per_step"] = total * 1e3 / (double)steps;
    int32_t bodies = 0;
    for (b2Body* b = world->GetB2World()->GetBodyList(); b; b = b->GetNext())
        ++bodies;
    state.counters["bodies"] = bodies;
}
BENCHMARK(BM_PhysicsBoxesRoom)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace

BENCHMARK_MAIN();
