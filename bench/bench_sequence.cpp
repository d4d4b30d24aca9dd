// Parameter evaluation: one graphic track with 8 real parameter tracks (position,
// scale, origin, rotation, gain, pitch, image speed, image index), each with 16
// interpolated keyframes. "Moving" advances the head every evaluation; "Still"
// evaluates at one head, where the sample lists must not be rebuilt (the counter
// reports rebuilds per evaluation).
#include "BenchGame.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Sampled.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// Builds the track tree and also lists the eight children in params, so that Run can read their
// rebuild counts without walking the tree.
SequenceTrack* MakeTrack(std::vector<SequenceSampledTrack*>* params)
{
    SequenceTrack* g = SequenceTrack_Create(SEQTRACK_GRAPHIC);
    const int32_t kinds[8] = {14, 15, 16, 8, 5, 6, 17, 18};
    for (int32_t k : kinds)
    {
        auto* t = static_cast<SequenceSampledTrack*>(SequenceTrack_Create(SEQTRACK_REAL));
        t->m_subType = k;
        t->m_interpolation = 1;
        for (int32_t i = 0; i < 16; ++i)
        {
            SequenceChannelMap map;
            for (int32_t c = 0; c < 2; ++c)
            {
                auto* d = new SequenceRealKeyframeData();
                d->m_channel = c;
                // Values stay within 0 to 49, and neighbouring keys differ by 37 or -13, so there
                // is always a slope to interpolate. For i = 2, k = 14, c = 1 the sum is 229 and
                // the value 29.
                d->m_value = (float)((i * 37 + k * 11 + c) % 50);
                map.Set(c, d);
            }
            // Keys start every 8 frames, from 0 to 120, with a length of 6, so each ends 2 frames
            // before the next begins.
            t->GetOwnKeyframeStore()->AddKeyframe(false, false, map, (float)(i * 8), 6);
        }
        g->AddChild(t, true);
        params->push_back(t);
    }
    return g;
}

void Run(benchmark::State& state, bool moving)
{
    // The result of the first load is kept for both benchmarks, a failure included.
    static bool loaded = BenchGame_Load(".code main\n    exit.i\n.end\n");
    if (!loaded)
    {
        state.SkipWithError("archive did not load");
        return;
    }
    std::vector<SequenceSampledTrack*> params;
    SequenceTrack* g = MakeTrack(&params);
    // The tree is rooted before the node is allocated; params holds plain pointers and keeps
    // nothing alive.
    GCTempRoot held(g);
    SequenceEvalNode* node = new SequenceEvalNode();
    GCTempRoot heldNode(node);
    // One evaluation at head 1 before the counts are read keeps the first building of the sample
    // lists out of the difference.
    SequenceTrack_EvaluateParameters(g, node, ~0ull, 1, 128);
    int64_t before = 0;
    for (SequenceSampledTrack* t : params)
        before += t->m_rebuilds;
    float head = 1;
    for (auto _ : state)
    {
        SequenceTrack_EvaluateParameters(g, node, ~0ull, head, 128);
        if (moving)
        {
            // The fractional step puts most heads between whole frames. Subtracting 128 keeps the
            // remainder, so 128.27 continues at 0.27.
            head += 0.37f;
            if (head > 128) head -= 128;
        }
    }
    int64_t after = 0;
    for (SequenceSampledTrack* t : params)
        after += t->m_rebuilds;
    state.counters["rebuilds"] = (double)(after - before);
    benchmark::DoNotOptimize(node->m_posx);
}

void BM_EvaluateParameters_8Tracks_HeadMoving(benchmark::State& state)
{
    Run(state, true);
}
void BM_EvaluateParameters_8Tracks_HeadStill(benchmark::State& state)
{
    Run(state, false);
}
} // namespace

BENCHMARK(BM_EvaluateParameters_8Tracks_HeadMoving)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_EvaluateParameters_8Tracks_HeadStill)->Unit(benchmark::kNanosecond);
BENCHMARK_MAIN();
