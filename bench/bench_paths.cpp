// Path and motion-planning figures: mp_grid_path's search on a 1024 x 1024 grid
// with scattered walls (ms per search; the counters show that after the first
// search no block is allocated: the queue keeps its capacity and the live block
// count stays put), and ns per position query on a 200-point straight path and on
// a smooth one of the same control points (one forward scan and one
// interpolation over the computed polyline, no allocation).
#include "Files/Path/MotionGrid.h"
#include "Files/Path/Path_Class.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
void BM_GridPath(benchmark::State& state)
{
    constexpr int32_t kSide = 1024;
    const bool diagonal = state.range(0) != 0;
    const int32_t id = MotionGrid_Create(0, 0, kSide, kSide, 1, 1);
    CMotionGrid* g = MotionGrid_Get(id);
    std::mt19937 random(1);
    for (int32_t i = 0; i < g->cellCount; ++i)
        g->cells[i] = random() % 100 < 20 ? -1 : 0;
    g->cells[0] = g->cells[g->cellCount - 1] = 0;
    CPath path;
    MotionGrid_Path(id, &path, 0, 0, kSide - 1, kSide - 1, diagonal); // the queue's first allocation
    const int32_t capacity = MotionGrid_QueueCapacity(), blocks = MemoryManager::GetBlockCount();
    int64_t found = 0, changed = 0;
    for (auto _ : state)
    {
        found += MotionGrid_Path(id, &path, 0, 0, kSide - 1, kSide - 1, diagonal);
        changed += MotionGrid_QueueCapacity() != capacity || MemoryManager::GetBlockCount() != blocks;
    }
    state.counters["found"] = benchmark::Counter((double)found, benchmark::Counter::kAvgIterations);
    state.counters["points"] = path.GetCount();
    state.counters["iterations_that_allocated"] = (double)changed;
    MotionGrid_DestroyAll();
}
BENCHMARK(BM_GridPath)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PathPosition(benchmark::State& state)
{
    std::vector<PathPoint> points;
    for (int32_t i = 0; i < 200; ++i)
        points.push_back({100.0f * std::cos(i * 0.1f) + 3.0f * i, 100.0f * std::sin(i * 0.1f), 100.0f});
    CPath path;
    path.Load((int32_t)state.range(0), false, 4, points.data(), (int32_t)points.size());
    float f = 0, x, y, s, sum = 0;
    for (auto _ : state)
    {
        path.GetPosition(f, &x, &y, &s);
        sum += x;
        f += 0.6180339f;
        if (f > 1) f -= 1;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["computed_points"] = path.GetCurveCount();
}
BENCHMARK(BM_PathPosition)->Arg(0)->Arg(1);
} // namespace

BENCHMARK_MAIN();
