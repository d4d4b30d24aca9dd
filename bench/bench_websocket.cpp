// WebSocket client and reliable UDP figures: 1 KiB client messages per second
// over a loopback connection, plain (the receiving end parses the masked frames)
// and TLS (to "openssl s_server" with a certificate made at start-up and trusted
// through the runner's CA file); and reliable datagrams per second between two
// sockets with their acknowledgements flowing (one network pass per datagram, the
// fake clock moving 10 ms a pass).
#include "Files/Network/Network_Reliable.h"
#include "Files/Network/Network_Socket.h"
#include "Files/Network/Network_Table.h"
#include "Files/Network/Network_WebSocketClient.h"
#include "Host/Host_Clock.h"
#include "Host/Host_Http.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Run hands this to posix_spawnp so that child processes inherit the environment.
extern char** environ;

namespace
{
// Makes a connected TCP pair inside one process. The port is left at 0 for the kernel to choose,
// and getsockname writes the chosen one back into addr, which the connect then uses.
bool Loopback(int* a, int* b)
{
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof addr;
    if (bind(l, (sockaddr*)&addr, sizeof addr) || listen(l, 1) || getsockname(l, (sockaddr*)&addr, &n))
        return false;
    *a = socket(AF_INET, SOCK_STREAM, 0);
    // This can finish before accept is called because the kernel completes the connection into the
    // listen backlog; otherwise a single thread would block here.
    if (connect(*a, (sockaddr*)&addr, sizeof addr)) return false;
    *b = accept(l, nullptr, nullptr);
    close(l);
    return *b >= 0;
}

// The callers pass sockets that are already connected, so the port given here is not the one in
// use.
WebSocketUrl Url(int secure)
{
    WebSocketUrl u;
    u.secure = secure;
    u.host = "127.0.0.1";
    u.port = 80;
    u.path = "/";
    return u;
}

void BM_WebSocketPlain(benchmark::State& state)
{
    int a = -1, b = -1;
    if (!Loopback(&a, &b))
    {
        state.SkipWithError("no loopback connection");
        return;
    }
    vxSocket s(a, eSocketType_ws, NETWORK_SCRIPT_MESSAGE_LIMIT, false);
    RawWebSocketClient c(&s, Url(0), nullptr);
    // The other end is a bare socket that answers no upgrade request, so the client is put
    // straight into its upgraded state.
    c.streamReady = c.requestSent = c.upgraded = true;
    const std::vector<uint8_t> message(1024, 'm');
    std::vector<uint8_t> in(1 << 16);
    size_t have = 0;
    for (auto _ : state)
    {
        c.Send(message.data(), (int32_t)message.size(), false);
        // One masked 1 KiB frame: 4 header bytes, 4 of mask, the payload.
        const size_t frame = 4 + 4 + message.size();
        // TCP keeps no message boundaries, so one recv may bring part of a frame; the loop
        // collects until all 1032 bytes are there.
        while (have < frame)
        {
            const ssize_t n = recv(b, in.data() + have, in.size() - have, 0);
            if (n <= 0) break;
            have += (size_t)n;
        }
        // 0x82 is a final frame with the binary opcode. The second byte also carries the mask bit,
        // which & 0x7F removes; 126 then says that a 16-bit length follows, as 1024 exceeds the
        // 125 that fit in the byte itself.
        if (in[0] != 0x82 || (in[1] & 0x7F) != 126) state.SkipWithError("not a binary frame");
        // Bytes beyond this frame belong to the next one and move to the front.
        memmove(in.data(), in.data() + frame, have - frame);
        have -= frame;
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    // Counts payload only, not the 8 bytes of header and mask.
    state.SetBytesProcessed((int64_t)state.iterations() * 1024);
    close(b);
}
BENCHMARK(BM_WebSocketPlain);

// Runs a command found through PATH with its output discarded. Without background it waits and
// returns the exit status, or -1 if the command could not be spawned or did not exit normally.
// With background it returns 0 as soon as the child is spawned, and the caller has to stop and
// reap it.
int Run(const std::vector<std::string>& args, pid_t* background = nullptr)
{
    std::vector<char*> argv;
    // The pointers refer into args, which outlives the spawn call.
    for (const std::string& s : args)
        argv.push_back((char*)s.c_str());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) return -1;
    if (background)
    {
        *background = pid;
        return 0;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_WebSocketTls(benchmark::State& state)
{
    const std::string dir = "/tmp/runner-bench-ws-" + std::to_string(getpid());
    const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
    Run({"mkdir", "-p", dir});
    if (Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
             "subjectAltName=IP:127.0.0.1"}) != 0)
    {
        state.SkipWithError("openssl cannot make a certificate");
        return;
    }
    HostHttp_Open(cert);
    // Gives a port from 20000 to 39999 that depends on the process id, so that parallel runs
    // rarely collide; pid 45000 gives 25000.
    const int port = 20000 + getpid() % 20000;
    pid_t server = -1;
    // With -naccept 1 the server takes a single connection, so the first successful connect below
    // has to be the one that is measured.
    Run({"openssl", "s_server", "-quiet", "-naccept", "1", "-accept", std::to_string(port), "-cert", cert,
         "-key", key},
        &server);
    int fd = -1;
    // The server needs time to start listening. Up to 200 attempts with 20 ms between them allow
    // about 4 seconds, each on a new socket because one whose connect failed cannot be reused
    // portably.
    for (int tries = 0; tries < 200 && fd < 0; ++tries)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons((uint16_t)port);
        if (connect(fd, (sockaddr*)&addr, sizeof addr) != 0)
        {
            close(fd);
            fd = -1;
            usleep(20000);
        }
    }
    if (fd < 0)
    {
        state.SkipWithError("no TLS server");
        kill(server, SIGTERM);
        return;
    }
    {
        // The inner scope destroys the client, then the socket, before the server is stopped.
        vxSocket s(fd, eSocketType_wss, NETWORK_SCRIPT_MESSAGE_LIMIT, false);
        RawWebSocketClient c(&s, Url(1), nullptr);
        int32_t r = 0;
        // 0 means the handshake is still under way, 1 that it is complete, and other values end
        // the loop as a failure. The limit keeps a stalled peer from hanging the run.
        for (int tries = 0; tries < 100000 && r == 0; ++tries)
            r = c.stream->Handshake();
        if (r != 1)
            state.SkipWithError("TLS handshake failed");
        else
        {
            c.streamReady = c.requestSent = c.upgraded = true;
            const std::vector<uint8_t> message(1024, 'm');
            for (auto _ : state)
                c.Send(message.data(), (int32_t)message.size(), false);
            state.SetItemsProcessed((int64_t)state.iterations());
            state.SetBytesProcessed((int64_t)state.iterations() * 1024);
        }
    }
    kill(server, SIGTERM);
    // Reaps the child, which would otherwise stay behind as a zombie.
    waitpid(server, nullptr, 0);
    Run({"rm", "-rf", dir});
}
BENCHMARK(BM_WebSocketTls);

// Enters a new UDP socket in the network table, so that RELY_Send and Network_Process can reach it
// by slot. Binding to port 0 lets the system choose, and the chosen port is returned through port
// as the address for the other socket to send to.
int32_t OpenReliable(int* port)
{
    const int32_t slot = Network_AllocSocketSlot();
    vxSocket* s = new vxSocket(eSocketType_udp, NETWORK_SCRIPT_MESSAGE_LIMIT);
    s->id = slot;
    Network_Entry(slot)->socket = s;
    s->Init();
    s->BindAny(0);
    sockaddr_in6 a{};
    socklen_t n = sizeof a;
    getsockname(s->descriptor, (sockaddr*)&a, &n);
    *port = ntohs(a.sin6_port);
    s->SetBufferSize(2048);
    s->reliableUdp = true;
    return slot;
}

void BM_ReliableDatagrams(benchmark::State& state)
{
    // Simulated time makes the result independent of how fast the passes run: 100 iterations are
    // one second on this clock.
    HostClock_UseFake(0);
    RELY_Reset();
    int pa = 0, pb = 0;
    const int32_t a = OpenReliable(&pa), b = OpenReliable(&pb);
    const std::vector<uint8_t> payload(64, 'r');
    for (auto _ : state)
    {
        RELY_Send(a, "127.0.0.1", pb, payload.data(), (int32_t)payload.size());
        HostClock_Advance(10000);
        Network_Process();
    }
    // What was never acknowledged (the last second's worth is normal).
    state.counters["pending"] = RELY_PendingCount();
    state.SetItemsProcessed((int64_t)state.iterations());
    FreeSocket(a);
    FreeSocket(b);
    // Reliable state and the clock outlast this function, so both are put back for the next
    // benchmark.
    RELY_Reset();
    HostClock_UseReal();
}
BENCHMARK(BM_ReliableDatagrams);
} // namespace

BENCHMARK_MAIN();
