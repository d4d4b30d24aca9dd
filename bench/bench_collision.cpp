// The collision pass over N instances of an object with a collision event for
// itself (empty code), 10 x 10 boxes on a grid with some neighbours overlapping:
//   - Moving: every instance moves each frame (the moves are not timed; the pass
//     recomputes N boxes, re-indexes N entries and runs N searches).
//   - Still: nobody moves after the first frame and nobody overlaps; the check list
//     is empty and the pass should cost almost nothing.
// Reported as time per pass and instances per second.
#include "BenchGame.h"
#include "Assembler.h"
#include "Files/Collision/CollisionTree.h"
#include "Files/Collision/Collision_Pass.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace
{
// Sprite 0: a 10 x 10 box.
const char* kSource = R"(
.spriteasset "box" width=10 height=10 frames=1 bbox=full collision=rect
.code empty
    exit.i
.end
.object Mover sprite=0
    .event collision Mover empty
.endobject
)";

bool Load()
{
    static bool loaded = false;
    if (loaded) return true;
    loaded = BenchGame_Load(kSource);
    if (loaded) Object_BuildEventLists();
    return loaded;
}

// A square grid of n instances 14 units apart (boxes 10 wide), each nudged by up
// to 3 units: a few neighbours overlap.
std::vector<CInstance*> Place(int n, bool spread)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> jitter(-3, 3);
    const int side = (int)std::ceil(std::sqrt((double)n));
    const float pitch = spread ? 20.0f : 14.0f;
    std::vector<CInstance*> all;
    for (int i = 0; i < n; ++i)
    {
        CInstance* inst = Instance_Create(0, -1);
        const float x = (float)(i % side) * pitch + (spread ? 0 : jitter(rng));
        const float y = (float)(i / side) * pitch + (spread ? 0 : jitter(rng));
        inst->i_x = inst->i_xprevious = x;
        inst->i_y = inst->i_yprevious = y;
        Instance_RegisterCollision(inst);
        all.push_back(inst);
    }
    Collision_RunPass();
    return all;
}

void Finish(benchmark::State& state, int n)
{
    state.SetItemsProcessed((int64_t)state.iterations() * n);
    Instance_DeleteAll();
    CollisionTree_ResetAll();
}

void BM_CollisionPassMoving(benchmark::State& state)
{
    const int n = (int)state.range(0);
    if (!Load())
    {
        state.SkipWithError("archive did not load");
        return;
    }
    std::vector<CInstance*> all = Place(n, false);
    float step = 2;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (size_t i = 0; i < all.size(); ++i)
        {
            CInstance* inst = all[i];
            inst->i_xprevious = inst->i_x;
            inst->i_yprevious = inst->i_y;
            inst->SetPosition(inst->i_x + ((i & 1) ? step : -step), inst->i_y);
        }
        step = -step;
        state.ResumeTiming();
        Collision_RunPass();
    }
    state.counters["pairs"] = Collision_PairCount();
    Finish(state, n);
}

void BM_CollisionPassStill(benchmark::State& state)
{
    const int n = (int)state.range(0);
    if (!Load())
    {
        state.SkipWithError("archive did not load");
        return;
    }
    Place(n, true);
    for (auto _ : state)
        Collision_RunPass();
    Finish(state, n);
}
} // namespace

BENCHMARK(BM_CollisionPassMoving)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CollisionPassStill)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
