// The remote debugger's polls as the authoring tool makes them: status requests
// (command 1) and break-state requests (command 11, with the room's instance list
// and the globals) per second, over a loopback connection to the debug server of
// a loaded game with 1,000 instances. The runner's side services the server on a
// thread of its own (as the frame loop would between frames); the figure is the
// round trip: request, dispatch, reply built and sent, reply read (in real time:
// the client mostly waits).
#include "BenchGame.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Main.h"
#include "harness/DebugClient.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace
{
constexpr int kInstances = 1000;

const char* kSource = R"(
.code noop
    exit.i
.end
.object Thing
    .event step 0 noop
.endobject
)";

void Poll(benchmark::State& state, uint32_t command, std::vector<uint8_t> request)
{
    static bool loaded = false;
    if (!loaded) loaded = BenchGame_Load(kSource);
    if (!loaded)
    {
        state.SkipWithError("archive did not load");
        return;
    }
    for (int i = 0; i < kInstances; ++i) Instance_Create(0, -1);
    const int port = testgame::FreeLoopbackPort();
    if (!Debug_StartServer(port))
    {
        state.SkipWithError("no debug server");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread runner(
        [&]
        {
            while (!stop.load()) Debug_UpdateRemoteInterface();
        });
    {
        testgame::DebugClient c;
        if (!c.Connect(port)) state.SkipWithError("no connection");
        else
        {
            c.Send(9, {0, 0, 0, 0}); // no breakpoints: the start-up wait is over
            size_t bytes = 0;
            for (auto _ : state)
            {
                c.Send(command, request);
                bytes += c.Reply().size();
            }
            state.counters["polls/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
            state.counters["reply bytes"] = (double)bytes / (double)(state.iterations() ? state.iterations() : 1);
        }
    }
    stop = true;
    runner.join();
    Debug_Shutdown();
    Instance_DeleteAll();
}

void BM_StatusPoll_1k(benchmark::State& state)
{
    Poll(state, 1, {1, 0, 0, 0, 0, 0, 0, 0});
}
void BM_BreakStatePoll_1k(benchmark::State& state)
{
    Poll(state, 11, {1 | 8, 0, 0, 0});
}
} // namespace

BENCHMARK(BM_StatusPoll_1k)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BreakStatePoll_1k)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
