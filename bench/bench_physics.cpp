// Physics figures: one frame of a room's world (its sub-step, the contacts
// recorded into the contact stack, the pass over them) for 100, 500 and 2,000
// boxes resting in stacks of ten on a floor, every box touching its neighbours.
// The per-pair lookup of the contact stack is a hash, so the time per contact
// stays flat as the contacts grow; the "contacts" counter shows how many pairs
// one frame records.
#include "Files/Physics/Physics_Box2D.h"

#include <benchmark/benchmark.h>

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
} // namespace

BENCHMARK_MAIN();
