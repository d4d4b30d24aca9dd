// Sequence playback: one frame's update of 100 sequence instances, each playing a
// sequence of 20 group tracks with a position and a rotation track (two
// interpolated keyframes each). "Moving" advances every head, so every node is
// re-evaluated; "Still" plays at speed scale 0, where the walk runs but no node is
// evaluated again. The figure is microseconds per frame (all 100 instances).
#include "BenchGame.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Sequence/Sequence_Instance.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
std::string Source()
{
    std::string s = ".code main\n    exit.i\n.end\n.sequence Many mode=1 length=100 speed=1 speedtype=1\n";
    for (int t = 0; t < 20; ++t)
    {
        s += "    .track GMGroupTrack g" + std::to_string(t) + "\n";
        s += "        .track GMRealTrack p subtype=14\n"
             "            .keyframe 0 length=50\n                .data 0 0 0 -1\n                .data 1 0 0 "
             "-1\n"
             "            .keyframe 50 length=50\n                .data 0 100 0 -1\n                .data 1 "
             "40 0 -1\n"
             "        .endtrack\n";
        s += "        .track GMRealTrack r subtype=8\n"
             "            .keyframe 0 length=50\n                .data 0 0 0 -1\n"
             "            .keyframe 50 length=50\n                .data 0 90 0 -1\n"
             "        .endtrack\n";
        s += "    .endtrack\n";
    }
    return s + ".endsequence\n";
}

void Run(benchmark::State& state, float scale)
{
    static bool loaded = BenchGame_Load(Source());
    if (!loaded)
    {
        state.SkipWithError("archive did not load");
        return;
    }
    std::vector<std::unique_ptr<CLayerSequenceElement>> elements;
    std::vector<SequenceInstance*> instances;
    for (int i = 0; i < 100; ++i)
    {
        SequenceInstance* inst = g_SequenceManager.CreateInstance();
        inst->m_sequenceIndex = 0;
        inst->m_headPosition = (float)i;
        inst->m_speedScale = scale;
        auto e = std::make_unique<CLayerSequenceElement>();
        e->sequence = 0;
        e->x = (float)i;
        e->instanceId = inst->m_tableIndex;
        g_SequenceManager.UpdateElement(e.get(), false); // nodes made outside the timing
        elements.push_back(std::move(e));
        instances.push_back(inst);
    }
    for (auto _ : state)
        for (auto& e : elements)
            g_SequenceManager.UpdateElement(e.get(), false);
    for (SequenceInstance* inst : instances)
        g_SequenceManager.DestroyInstance(inst);
}

void BM_SequencePlayback_100x20_Moving(benchmark::State& state)
{
    Run(state, 1.0f);
}
void BM_SequencePlayback_100x20_Still(benchmark::State& state)
{
    Run(state, 0.0f);
}
} // namespace

BENCHMARK(BM_SequencePlayback_100x20_Moving)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SequencePlayback_100x20_Still)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
