// Network figures: engine packets per second over a TCP loopback connection
// (SendPacket on one end, the reads and UnpackLFS on the other; 64 B and
// 16 KiB payloads), and UnpackLFS alone in MB/s over 1 MiB of 64-byte packets
// (with and without a packet cut across every read).
#include "Files/Network/Network_Handshake.h"
#include "Files/Network/Network_Socket.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
// Builds a stream of whole packets only: the loop stops before a packet would pass total, so the
// result may be shorter. With payload 64 and total 1048576, each packet takes 76 bytes, giving
// 13797 packets and 1048572 bytes.
std::vector<uint8_t> Packets(int32_t payload, int32_t total)
{
    std::vector<uint8_t> out;
    while ((int32_t)out.size() + payload + 12 <= total)
    {
        uint8_t h[12];
        Network_PutU32(h, LFS_PACKET_MAGIC);
        Network_PutU32(h + 4, LFS_HEADER_SIZE);
        Network_PutU32(h + 8, (uint32_t)payload);
        out.insert(out.end(), h, h + 12);
        out.insert(out.end(), (size_t)payload, (uint8_t)'p');
    }
    return out;
}

// A connected pair of TCP sockets on the IPv4 loopback.
bool Loopback(int* a, int* b)
{
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof addr;
    // The port is left at zero, so bind picks a free one and getsockname writes it back into addr
    // for the connect below.
    if (bind(l, (sockaddr*)&addr, sizeof addr) || listen(l, 1) || getsockname(l, (sockaddr*)&addr, &n))
        return false;
    *a = socket(AF_INET, SOCK_STREAM, 0);
    // One thread can do both ends because the kernel completes the connection from the listen
    // backlog, before accept is called.
    if (connect(*a, (sockaddr*)&addr, sizeof addr)) return false;
    *b = accept(l, nullptr, nullptr);
    close(l);
    return *b >= 0;
}

void BM_PacketsOverLoopback(benchmark::State& state)
{
    const int32_t payload = (int32_t)state.range(0);
    int a = -1, b = -1;
    if (!Loopback(&a, &b))
    {
        state.SkipWithError("no loopback connection");
        return;
    }
    vxSocket sender(a, eSocketType_tcp, NETWORK_SCRIPT_MESSAGE_LIMIT, false);
    vxSocket receiver(b, eSocketType_tcp, NETWORK_SCRIPT_MESSAGE_LIMIT, false);
    std::vector<uint8_t> bytes((size_t)payload, 'x');
    std::vector<uint8_t> in(1 << 20);
    int64_t packets = 0;
    for (auto _ : state)
    {
        sender.SendPacket(bytes.data(), payload);
        bool got = false;
        // TCP may deliver a 16 KiB payload in several pieces, so reading goes on until a whole
        // message comes out. The next packet is sent only after that, which keeps one in flight at
        // a time.
        while (!got)
        {
            const ssize_t n = recv(b, in.data(), in.size(), 0);
            if (n <= 0) break;
            uint8_t* start = in.data();
            uint8_t* end = start + n;
            uint8_t* message = nullptr;
            int32_t length = 0;
            while (UnpackLFS(&receiver, &start, &end, &message, &length))
                got = true;
        }
        ++packets;
    }
    state.SetItemsProcessed(packets);
    // Counts the 12 header bytes too, so a 64-byte payload adds 76.
    state.SetBytesProcessed(packets * (payload + 12));
}
BENCHMARK(BM_PacketsOverLoopback)->Arg(64)->Arg(16384);

void BM_UnpackLFS(benchmark::State& state)
{
    const int32_t read = (int32_t)state.range(0); // bytes per read; not a multiple of 76
    const std::vector<uint8_t> stream = Packets(64, 1 << 20);
    std::vector<uint8_t> work(stream);
    vxSocket s(eSocketType_tcp, NETWORK_SCRIPT_MESSAGE_LIMIT);
    int64_t messages = 0;
    for (auto _ : state)
    {
        // Every pass starts from the same bytes. The sizes match, so the vector's storage is
        // reused, but the copy falls inside the timed loop.
        work = stream;
        // The one socket s serves all reads, so a packet cut by one read can be completed by the
        // next. With 65541-byte reads the first cut falls 29 bytes into a packet. The stream ends
        // on a packet boundary, so no partial packet carries over into the next pass.
        for (size_t at = 0; at < work.size(); at += (size_t)read)
        {
            uint8_t* start = work.data() + at;
            uint8_t* end = work.data() + std::min(work.size(), at + (size_t)read);
            uint8_t* message = nullptr;
            int32_t length = 0;
            while (UnpackLFS(&s, &start, &end, &message, &length))
                ++messages;
        }
    }
    benchmark::DoNotOptimize(messages);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)stream.size());
}
BENCHMARK(BM_UnpackLFS)->Arg(1 << 20)->Arg(65536 + 5);
} // namespace

BENCHMARK_MAIN();
