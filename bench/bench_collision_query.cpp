// Placement and collision queries over 10^4 instances of one object: 10 x 10 boxes
// on a 100 x 100 grid 14 units apart, nudged by up to 3 units.
//   - PlaceMeeting: place_meeting(x, y, Wall) for a 10 x 10 instance at a random
//     point of the field (the gaps are narrower than the probe: nearly every call
//     meets something, after searching a handful of candidates).
//   - CollisionRectangleList: collision_rectangle_list over a random 50 x 50
//     rectangle into a ds_list (about 18 hits a call), the list cleared after.
// The first call indexes the object; the figures are per call after that.
#include "BenchGame.h"
#include "Assembler.h"
#include "Files/Collision/CollisionTree.h"
#include "Files/Collision/Collision_Query.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Support/Support_Data_Structures.h"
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
.object Wall sprite=0
.endobject
.object Probe sprite=0
.endobject
.rooms 0
.room Field width=1400 height=1400
.endroom
)";
constexpr int32_t WALL = 0, PROBE = 1;
constexpr int N = 10000;
constexpr float FIELD = 1400;

CInstance* g_probe = nullptr;

bool Load()
{
    static bool loaded = false;
    if (loaded) return true;
    if (!BenchGame_Load(kSource)) return false;
    Run_SetCurrentRoom(Room_GetByIndex(0));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> jitter(-3, 3);
    for (int i = 0; i < N; ++i)
    {
        CInstance* inst = Instance_Create(WALL, -1);
        if (!inst) return false;
        inst->SetSpriteIndex(0);
        inst->SetPosition((float)(i % 100) * 14 + jitter(rng), (float)(i / 100) * 14 + jitter(rng));
    }
    g_probe = Instance_Create(PROBE, -1);
    if (!g_probe) return false;
    g_probe->SetSpriteIndex(0);
    loaded = true;
    return true;
}

std::vector<float> Points(int count)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(0, FIELD - 50);
    std::vector<float> p((size_t)count * 2);
    for (float& v : p)
        v = pos(rng);
    return p;
}

void BM_PlaceMeeting(benchmark::State& state)
{
    if (!Load())
    {
        state.SkipWithError("archive did not load");
        return;
    }
    const std::vector<float> p = Points(4096);
    size_t k = 0;
    int64_t met = 0;
    Instance_PlaceMeeting(g_probe, WALL, 0, 0);
    for (auto _ : state)
    {
        met += Instance_PlaceMeeting(g_probe, WALL, p[k], p[k + 1]);
        k = (k + 2) % p.size();
    }
    state.counters["met"] = benchmark::Counter((double)met / (double)state.iterations());
    state.SetItemsProcessed(state.iterations());
}

void BM_CollisionRectangleList(benchmark::State& state)
{
    if (!Load())
    {
        state.SkipWithError("archive did not load");
        return;
    }
    const std::vector<float> p = Points(4096);
    size_t k = 0;
    int64_t hits = 0;
    DsList list;
    Collision_Rectangle(nullptr, 0, WALL, false, false, &list, 0, 0, 1, 1);
    list.Clear();
    for (auto _ : state)
    {
        Collision_Rectangle(nullptr, 0, WALL, false, false, &list, p[k], p[k + 1], p[k] + 50, p[k + 1] + 50);
        hits += list.Size();
        list.Clear();
        k = (k + 2) % p.size();
    }
    state.counters["hits"] = benchmark::Counter((double)hits / (double)state.iterations());
    state.SetItemsProcessed(state.iterations());
}
} // namespace

BENCHMARK(BM_PlaceMeeting)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_CollisionRectangleList)->Unit(benchmark::kNanosecond);
BENCHMARK_MAIN();
