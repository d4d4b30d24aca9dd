// Frame times under a flood: whole frames (Run_Frame, pacing off) of a game whose
// sockets are connected to loopback peers, while one peer sends as fast as its
// socket takes (one-byte engine packets on a framed socket, bytes on a raw one),
// against the same frames with every peer quiet. Reported per frame: the mean
// (the benchmark's time), the longest ("max_ms") and the 99th percentile ("p99_ms"), the events the game's
// networking event saw ("events") and the process's resident memory at the end
// ("rss_mb"). A case is a row of kFloods; a WebSocket peer is one more row.
#include "BenchGame.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Runner/Runner_Main.h"
#include "Host/Host_Clock.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "harness/LoopbackPeer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// The rows: what floods (none for the quiet frames) and how the game connects.
struct Flood
{
    const char* name;
    bool framed;
    const char* connect;
};
const Flood kFloods[] = {
    {"framed", true, "network_connect"},
    {"raw", false, "network_connect_raw"},
};
constexpr int kFloodCount = (int)(sizeof kFloods / sizeof kFloods[0]);
testgame::LoopbackPeer* g_peers[kFloodCount];

bool Start()
{
    static int started = -1;
    if (started >= 0) return started == 1;
    started = 0;
    std::string connect;
    for (int i = 0; i < kFloodCount; ++i)
    {
        g_peers[i] = new testgame::LoopbackPeer(
            kFloods[i].framed, kFloods[i].framed ? testgame::OneBytePackets(16384) : std::vector<uint8_t>(262144, 'r'),
            true);
        testgame::LoopbackPeer& p = *g_peers[i];
        if (!p.port) return false;
        connect += "    push.i 0\n    conv.i.v\n    call.i network_create_socket 1\n    pop.v.v global.s" + std::to_string(i) + "\n" +
                   "    push.i " + std::to_string(p.port) + "\n    conv.i.v\n    push.s \"127.0.0.1\"\n"
                   "    conv.s.v\n    push.v global.s" + std::to_string(i) + "\n    call.i " + kFloods[i].connect +
                   " 3\n    popnull.v\n";
    }
    // The networking event counts what it sees and reads each buffer's size, as a
    // game that looks at its packets would.
    const std::string source = ".code create\n    push.i 0\n    conv.i.v\n    pop.v.v global.events\n" + connect +
                               "    exit.i\n.end\n"
                               ".code async\n    push.v global.events\n    push.i 1\n    add.i.v\n"
                               "    pop.v.v global.events\n    exit.i\n.end\n"
                               ".object Watcher\n    .event create 0 create\n    .event other 68 async\n"
                               ".endobject\n.rooms 0\n.room Only\n    .instance Watcher 0 0 100001\n.endroom\n";
    MemoryManager::Init();
    g_ConsoleOutput.silent = getenv("BENCH_VERBOSE") == nullptr;
    g_ReleaseConsoleOutput.silent = true;
    HostClock_UseFake(16666);
    if (!BenchGame_Load(source)) return false;
    Game_Prepare();
    g_FramePacing.pacingEnabled = 0;
    g_GameRunning = false;
    Run_Start();
    started = g_CurrentRoom ? 1 : 0;
    return started == 1;
}

double EventCount()
{
    RValue v = RValue_Undefined();
    const int32_t id = Variable_FindSlot("events");
    if (id < 0 || !Variable_Global_GetValue(id, ARRAY_INDEX_NONE, &v, false)) return 0;
    const double n = RValue_ToReal(&v);
    RValue_Free(&v);
    return n;
}

double ResidentMB()
{
    long pages = 0, resident = 0;
    if (FILE* f = fopen("/proc/self/statm", "r"))
    {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    return (double)resident * (double)sysconf(_SC_PAGESIZE) / 1048576.0;
}

// Frames until the sockets have nothing more to hand on.
void Drain()
{
    double before = -1;
    for (int quiet = 0; quiet < 5;)
    {
        HostClock_FrameStep();
        Run_Frame();
        const double now = EventCount();
        quiet = now == before ? quiet + 1 : 0;
        before = now;
    }
}

// Arg: the row of kFloods that floods, -1 for quiet frames.
void BM_FrameUnderFlood(benchmark::State& state)
{
    if (!Start())
    {
        state.SkipWithError("the game did not start");
        return;
    }
    const int row = (int)state.range(0);
    Drain();
    if (row >= 0)
    {
        // The measured frames start with the socket full: the peer has sent a few
        // of its blocks (what the kernel took) before the first.
        testgame::LoopbackPeer& p = *g_peers[row];
        const int64_t from = p.sent.load();
        p.flooding = true;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (p.sent.load() < from + 2 * (int64_t)p.block.size() && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
    }
    const double before = EventCount();
    std::vector<double> times;
    times.reserve((size_t)state.max_iterations);
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        HostClock_FrameStep();
        Run_Frame();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    if (row >= 0) g_peers[row]->flooding = false;
    std::sort(times.begin(), times.end());
    state.SetLabel(row >= 0 ? kFloods[row].name : "quiet");
    state.counters["p99_ms"] = times.empty() ? 0 : times[times.size() * 99 / 100];
    state.counters["max_ms"] = times.empty() ? 0 : times.back();
    state.counters["events"] =
        benchmark::Counter(EventCount() - before, benchmark::Counter::kAvgIterations);
    state.counters["rss_mb"] = ResidentMB();
}
// BENCH_FRAMES sets the frames of each case (3000 by default).
const int64_t kFrames = getenv("BENCH_FRAMES") ? atoll(getenv("BENCH_FRAMES")) : 3000;
BENCHMARK(BM_FrameUnderFlood)->DenseRange(-1, kFloodCount - 1)->Iterations(kFrames)->Unit(benchmark::kMillisecond);

// The peers stop before the process ends.
struct StopPeers
{
    ~StopPeers()
    {
        for (testgame::LoopbackPeer* p : g_peers)
            delete p;
    }
} g_stopPeers;
} // namespace

BENCHMARK_MAIN();
