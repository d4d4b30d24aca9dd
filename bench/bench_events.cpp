// Event dispatch throughput: 10^4 instances of an object whose Step event is
// empty code (one exit instruction), stepped by the frame passes' event-list walk
// (event round, flag and round checks, the room-transition rule, one event-map
// lookup, PerformEvent and entry into the interpreter). Reported as events
// dispatched per second.
//
// A second case puts the instances under a three-level parent chain whose
// grandparent defines the event, to show that inherited events cost the same
// (the folded table, no parent walk at dispatch time).
#include "BenchGame.h"
#include "Assembler.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace
{
constexpr int kInstances = 10000;

const char* kSource = R"(
.code empty_step
    exit.i
.end
.object Plain
    .event step 0 empty_step
.endobject
.object Grand
    .event step 0 empty_step
.endobject
.object Parent parent=Grand
.endobject
.object Child parent=Parent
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

void Run(benchmark::State& state, int32_t object)
{
    if (!Load())
    {
        state.SkipWithError("archive did not load");
        return;
    }
    for (int i = 0; i < kInstances; ++i)
        Instance_Create(object, -1);
    int64_t events = 0;
    for (auto _ : state)
        events += Event_DispatchEventList(3, 0);
    state.counters["events/s"] = benchmark::Counter((double)events, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(events);
    Instance_DeleteAll();
}

void BM_StepEmptyEvent_10k(benchmark::State& state)
{
    Run(state, 0);
}
void BM_StepInheritedEmptyEvent_10k(benchmark::State& state)
{
    Run(state, 3);
}
} // namespace

BENCHMARK(BM_StepEmptyEvent_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepInheritedEmptyEvent_10k)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
