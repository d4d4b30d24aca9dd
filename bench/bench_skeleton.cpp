// Skeleton figures (microseconds per frame through the iteration time): the
// animation state update, apply and world transforms of 100 instances of a
// 30-bone skeleton (a chain of bones, each with rotate, translate and scale keys
// with curves), mixing between two animations on track 0.
#include "Spine/Spine.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
std::string ThirtyBoneSkeleton()
{
    std::string j = "{\"bones\": [{\"name\": \"b0\"}";
    for (int i = 1; i < 30; ++i)
        j += ",{\"name\": \"b" + std::to_string(i) + "\", \"parent\": \"b" + std::to_string(i - 1) +
             "\", \"x\": 10, \"rotation\": 3}";
    j += "], \"animations\": {";
    for (int a = 0; a < 2; ++a)
    {
        j += std::string(a ? "," : "") + "\"a" + std::to_string(a) + "\": {\"bones\": {";
        for (int i = 0; i < 30; ++i)
            j += std::string(i ? "," : "") + "\"b" + std::to_string(i) +
                 "\": {\"rotate\": [{\"time\": 0, \"angle\": 0, \"curve\": [0.25, 0, 0.75, 1]}, {\"time\": 0.5, "
                 "\"angle\": " + std::to_string(10 + a * 5) + "}, {\"time\": 1, \"angle\": 0}],"
                 "\"translate\": [{\"time\": 0}, {\"time\": 1, \"x\": 4, \"y\": 2}],"
                 "\"scale\": [{\"time\": 0, \"curve\": \"stepped\"}, {\"time\": 0.5, \"x\": 1.1}]}";
        j += "}}";
    }
    return j + "}}";
}

void BM_SkeletonFrame(benchmark::State& state)
{
    const std::string json = ThirtyBoneSkeleton();
    SpSkeletonJson* reader = SpSkeletonJson_Create(nullptr);
    SpSkeletonData* data = SpSkeletonJson_ReadSkeletonData(reader, json.data(), (int)json.size());
    if (!data)
    {
        state.SkipWithError(reader->error);
        return;
    }
    SpAnimationStateData* mixes = SpAnimationStateData_Create(data);
    SpAnimationStateData_SetMixByName(mixes, "a0", "a1", 0.5f);
    SpAnimationStateData_SetMixByName(mixes, "a1", "a0", 0.5f);
    struct One
    {
        SpSkeleton* skeleton;
        SpAnimationState* state;
    };
    std::vector<One> all;
    for (int i = 0; i < 100; ++i)
    {
        One o{SpSkeleton_Create(data), SpAnimationState_Create(mixes)};
        SpAnimationState_SetAnimationByName(o.state, 0, "a0", true);
        SpAnimationState_Update(o.state, i * 0.01f);
        all.push_back(o);
    }
    Spine_SetYDown(true);
    int64_t frame = 0;
    for (auto _ : state)
    {
        ++frame;
        for (size_t i = 0; i < all.size(); ++i)
        {
            // Every instance changes animation once a second, so mixes are always running.
            if ((frame + (int64_t)i) % 60 == 0)
                SpAnimationState_SetAnimationByName(all[i].state, 0, (frame / 60) % 2 ? "a1" : "a0", true);
            SpAnimationState_Update(all[i].state, 1 / 60.0f);
            SpAnimationState_Apply(all[i].state, all[i].skeleton);
            SpSkeleton_UpdateWorldTransform(all[i].skeleton);
        }
    }
    for (One& o : all)
    {
        SpAnimationState_Dispose(o.state);
        SpSkeleton_Dispose(o.skeleton);
    }
    SpAnimationStateData_Dispose(mixes);
    SpSkeletonData_Dispose(data);
    SpSkeletonJson_Dispose(reader);
}
BENCHMARK(BM_SkeletonFrame)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
