// WebSocket flood figures: whole game frames (Run_Frame, pacing off, fake clock)
// of a game whose WebSocket client a loopback peer floods, against the same
// game's idle frames. The game's network event counts each message (a builtin
// call, as a game's handler would do a little work).
//   Idle        the peer is connected and sends nothing.
//   Messages    the peer writes 5-byte text messages without pause.
//   Pings       the peer writes pings without pause (and reads the pongs).
//   Burst/N     the peer writes N messages at once; the row runs frames until
//               all have arrived: frames a burst took and the longest frame.
// Counters: messages a frame (0 for pings: they are answered, not delivered),
// and for Burst the frames a burst took and the longest frame in ms. Each row
// begins and ends with the socket drained.
#include "BenchGame.h"
#include "Files/Code/Code_Function.h"
#include "Files/Network/Network_Server.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Runner/Runner_Main.h"
#include "Host/Host_Clock.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
std::atomic<int64_t> s_delivered{0};

void F_BenchGot(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    ++s_delivered;
    RValue_SetReal(result, 0);
}

// The flooding peer: after the upgrade it writes what `mode` asks for, and reads
// (and drops) what the client sends.
struct Peer
{
    enum Mode
    {
        Quiet,
        Messages,
        Pings
    };
    int listener = -1, port = 0;
    std::atomic<int> mode{Quiet};
    std::atomic<int64_t> burst{0}; // messages still to write once
    std::atomic<bool> stop{false};
    std::thread thread;

    bool Start()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(listener, (sockaddr*)&a, sizeof a) || listen(listener, 1) || getsockname(listener, (sockaddr*)&a, &n))
            return false;
        port = ntohs(a.sin_port);
        thread = std::thread([this] { Run(); });
        return true;
    }
    void Run()
    {
        pollfd l{listener, POLLIN, 0};
        while (!stop && poll(&l, 1, 50) == 0)
        {
        }
        if (stop) return;
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        std::string request;
        char buf[65536];
        while (request.find("\r\n\r\n") == std::string::npos)
        {
            const ssize_t r = recv(fd, buf, sizeof buf, 0);
            if (r <= 0) return;
            request.append(buf, (size_t)r);
        }
        const size_t k = request.find("Sec-WebSocket-Key: ") + 19;
        const std::string key = request.substr(k, request.find("\r\n", k) - k);
        char accept[32];
        Network_WebSocketAccept(key.c_str(), key.size(), accept);
        const std::string answer = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                               "Connection: Upgrade\r\nSec-WebSocket-Accept: ") +
                                   accept + "\r\n\r\n";
        send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        // A block of frames to write again and again.
        std::string messages, pings;
        for (int i = 0; i < 4096; ++i)
        {
            messages += std::string("\x81\x05") + "12345";
            pings += std::string("\x89\x01") + "p";
        }
        size_t at = 0;
        std::string out;
        while (!stop)
        {
            if (at >= out.size())
            {
                at = 0;
                out.clear();
                if (mode == Messages) out = messages;
                else if (mode == Pings) out = pings;
                else if (burst > 0)
                {
                    const int64_t n = std::min<int64_t>(burst, 4096);
                    out = messages.substr(0, (size_t)n * 7);
                    burst -= n;
                }
            }
            pollfd p{fd, (short)(POLLIN | (at < out.size() ? POLLOUT : 0)), 0};
            if (poll(&p, 1, 5) < 0) break;
            if (p.revents & POLLOUT)
            {
                const ssize_t w = send(fd, out.data() + at, out.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (w > 0) at += (size_t)w;
            }
            if ((p.revents & POLLIN) && recv(fd, buf, sizeof buf, MSG_DONTWAIT) == 0) break;
        }
        close(fd);
    }
    void Stop()
    {
        stop = true;
        if (thread.joinable()) thread.join();
        close(listener);
    }
};

Peer s_peer;

bool Start()
{
    static bool started = false;
    if (started) return true;
    if (!s_peer.Start()) return false;
    // The game's own builtin is registered with the runner's: the assembler does
    // not know it.
    const std::string source =
        ".verify off\n.code create\n    push.i 6\n    conv.i.v\n    call.i network_create_socket 1\n    pop.v.v global.s\n"
        "    push.i 0\n    conv.i.v\n    push.s \"ws://127.0.0.1:" +
        std::to_string(s_peer.port) +
        "/\"\n    conv.s.v\n    push.v global.s\n    call.i network_connect_raw 3\n    popnull.v\n    exit.i\n.end\n"
        ".code got\n    call.i bench_got 0\n    popnull.v\n    exit.i\n.end\n"
        ".object Client\n    .event create 0 create\n    .event other 68 got\n.endobject\n"
        ".rooms 0\n.room Only\n    .instance Client 0 0 100001\n.endroom\n";
    MemoryManager::Init();
    g_ConsoleOutput.silent = true;
    g_ReleaseConsoleOutput.silent = true;
    HostClock_UseFake(16666);
    g_RunnerEmbedderBuiltins = [] { Function_Add("bench_got", F_BenchGot, 0, false); };
    if (!BenchGame_Load(source)) return false;
    Game_Prepare();
    g_FramePacing.pacingEnabled = 0;
    g_GameRunning = false;
    Run_Start();
    started = g_CurrentRoom != nullptr;
    return started;
}

void Frame()
{
    HostClock_FrameStep();
    Run_Frame();
}

// Frames until what the peer wrote has arrived (nothing new for 50 frames).
void Drain()
{
    s_peer.mode = Peer::Quiet;
    for (int quiet = 0; quiet < 50;)
    {
        const int64_t before = s_delivered;
        Frame();
        quiet = s_delivered == before ? quiet + 1 : 0;
    }
}

// Frames under a steady flood of the kind (or none).
void BM_WebSocketFlood(benchmark::State& state)
{
    if (!Start())
    {
        state.SkipWithError("the game did not start");
        return;
    }
    s_peer.mode = (int)state.range(0);
    // Let the socket fill before measuring.
    for (int i = 0; i < 20; ++i)
        Frame();
    const int64_t before = s_delivered;
    for (auto _ : state)
        Frame();
    state.counters["messages_a_frame"] =
        benchmark::Counter((double)(s_delivered - before), benchmark::Counter::kAvgIterations);
    Drain();
}
BENCHMARK(BM_WebSocketFlood)->ArgName("mode")->Arg(Peer::Quiet)->Arg(Peer::Pings)->Arg(Peer::Messages)
    ->Unit(benchmark::kMicrosecond);

// A burst of N messages: the frames it takes to arrive, the longest of them.
void BM_WebSocketBurst(benchmark::State& state)
{
    if (!Start())
    {
        state.SkipWithError("the game did not start");
        return;
    }
    const int64_t n = state.range(0);
    double longest = 0, frames = 0;
    for (auto _ : state)
    {
        const int64_t target = s_delivered + n;
        s_peer.burst = n;
        while (s_delivered < target)
        {
            const auto t0 = std::chrono::steady_clock::now();
            Frame();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            ++frames;
        }
    }
    state.counters["frames_a_burst"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
    state.counters["longest_frame_ms"] = longest;
}
BENCHMARK(BM_WebSocketBurst)->Arg(5000)->Arg(50000)->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    s_peer.Stop();
    benchmark::Shutdown();
    return 0;
}
