// Reliable UDP between two runner sockets through a loopback relay the test
// drives between network passes (so every datagram's fate is chosen, and the
// fake clock is the only time): checksums, duplicates, resends, acknowledgement
// lists, malformed datagrams; and a game reaching it through its builtins.
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Random.h"
#include "Files/IO/Async_Event.h"
#include "Files/Network/Network_Handshake.h"
#include "Files/Network/Network_Reliable.h"
#include "Files/Network/Network_Table.h"
#include "Host/Host_Clock.h"
#include "harness/ConsoleLines.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

int BoundUdp(int* port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, (sockaddr*)&a, sizeof a);
    getsockname(fd, (sockaddr*)&a, &n);
    *port = ntohs(a.sin_port);
    return fd;
}

void SendTo(int fd, int port, const Bytes& b)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    sendto(fd, b.data(), b.size(), 0, (sockaddr*)&a, sizeof a);
}

Bytes Datagram(uint8_t kind, uint32_t sequence, const std::string& body)
{
    Bytes d(kind == 0 ? 8 : 12, 0);
    d[4] = kind;
    if (kind) Network_PutU32(d.data() + 8, sequence);
    d.insert(d.end(), body.begin(), body.end());
    Network_PutU32(d.data(), CRC32_Buffer(d.data() + 4, (int32_t)d.size() - 4));
    return d;
}

std::vector<std::string> TakeEvents()
{
    std::vector<std::string> out;
    for (HTTP_REQ_CONTEXT* c = AsyncEvent_Head(); c; c = c->next)
    {
        const AsyncEventData* d = (const AsyncEventData*)c->userData;
        if (!d || d->kind != NETWORK_ASYNC_EVENT || d->buffer < 0) continue;
        IBuffer* b = Buffer_Get(d->buffer);
        out.emplace_back(b ? std::string((const char*)b->Data(), b->UsedSize()) : "<no buffer>");
    }
    AsyncEvent_FreeAll();
    return out;
}

// Two reliable sockets, A and B, that reach each other only through the relay.
class ReliableUdp : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        HostClock_UseFake(0);
        RELY_Reset();
        relay = BoundUdp(&relayPort);
        a = Open(&portA);
        b = Open(&portB);
    }
    void TearDown() override
    {
        FreeSocket(a);
        FreeSocket(b);
        close(relay);
        TakeEvents();
        RELY_Reset();
        HostClock_UseReal();
    }
    int32_t Open(int* port)
    {
        const int fd = BoundUdp(port); // a free port: taken again at once
        close(fd);
        const int32_t slot = Network_AllocSocketSlot();
        vxSocket* s = new vxSocket(eSocketType_udp, NETWORK_SCRIPT_MESSAGE_LIMIT);
        s->id = slot;
        Network_Entry(slot)->socket = s;
        EXPECT_EQ(s->Init(), 0);
        EXPECT_EQ(s->BindAny(*port), 0);
        s->SetBufferSize(64);
        s->reliableUdp = true;
        return slot;
    }
    // What the relay holds now, each datagram with the port it came from; a
    // datagram the policy returns false for is not passed on.
    struct Seen
    {
        int from;
        Bytes bytes;
    };
    std::vector<Seen> Relay(const std::function<bool(const Seen&, Bytes*)>& policy = nullptr)
    {
        std::vector<Seen> seen;
        for (;;)
        {
            uint8_t buf[4096];
            sockaddr_in from{};
            socklen_t n = sizeof from;
            const ssize_t r = recvfrom(relay, buf, sizeof buf, MSG_DONTWAIT, (sockaddr*)&from, &n);
            if (r < 0) break;
            Seen s{ntohs(from.sin_port), Bytes(buf, buf + r)};
            Bytes out = s.bytes;
            if (!policy || policy(s, &out)) SendTo(relay, s.from == portA ? portB : portA, out);
            seen.push_back(s);
        }
        return seen;
    }
    static int32_t Listed(const Seen& s) { return s.bytes[4] == 2 ? (int32_t)(s.bytes.size() - 12) / 4 : -1; }
    int32_t SendFromA(const std::string& text)
    {
        return RELY_Send(a, "127.0.0.1", relayPort, (const uint8_t*)text.data(), (int32_t)text.size());
    }
    int relay = -1, relayPort = 0, portA = 0, portB = 0;
    int32_t a = -1, b = -1;
    testgame::ConsoleLines console;
    int Count(const std::string& text) const
    {
        int n = 0;
        for (const std::string& l : console.lines)
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
};
} // namespace

TEST_F(ReliableUdp, ThreeHundredThroughAFlippingDroppingDuplicatingRelay)
{
    // The first datagram twice, the second lost, the third altered; once each.
    int dataSeen = 0;
    auto policy = [&](const Seen& s, Bytes* out)
    {
        if (s.from != portA || s.bytes[4] != 1) return true;
        ++dataSeen;
        if (dataSeen == 1) SendTo(relay, portB, s.bytes);
        if (dataSeen == 2) return false;
        if (dataSeen == 3) (*out)[12] ^= 0x20;
        return true;
    };
    // In three bursts within the same instant: a socket's queue holds fewer than 300.
    size_t events = 0;
    std::vector<Seen> seen;
    for (int burst = 0; burst < 3; ++burst)
    {
        for (int i = burst * 100; i < burst * 100 + 100; ++i)
            ASSERT_EQ(SendFromA("m" + std::to_string(i)), (int32_t)std::to_string(i).size() + 1);
        for (const Seen& s : Relay(policy))
            if (s.from == portA) seen.push_back(s);
        Network_Process();
        events += TakeEvents().size();
    }
    ASSERT_EQ(seen.size(), 300u);
    EXPECT_EQ(events, 298u); // one lost, one altered, the copy not delivered
    EXPECT_EQ(Count("Already received packet 1 from 127.0.0.1:" + std::to_string(relayPort)), 1);
    EXPECT_EQ(Count("RELY: crc on incoming packet from 127.0.0.1:" + std::to_string(relayPort)), 1);
    // B's ring filled with 255 numbers: acknowledged at once.
    seen = Relay();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].from, portB);
    EXPECT_EQ(Listed(seen[0]), 255);
    Network_Process(); // A takes the list: 255 fewer pending (and one acknowledgement of its own)
    EXPECT_EQ(RELY_PendingCount(), 300 - 255 + 1);

    // A second later B lists the rest, and A acknowledges B's first list; one
    // more and each side acknowledges the other's acknowledgement.
    auto listsAt = [&](int64_t advance)
    {
        HostClock_Advance(advance);
        Network_Process();
        std::vector<std::pair<int, int32_t>> lists;
        for (const Seen& s : Relay())
            lists.emplace_back(s.from == portA ? 'A' : 'B', Listed(s));
        Network_Process();
        std::sort(lists.begin(), lists.end());
        return lists;
    };
    using Lists = std::vector<std::pair<int, int32_t>>;
    EXPECT_EQ(listsAt(1000001), (Lists{{'A', 1}, {'B', 43}}));
    EXPECT_EQ(listsAt(1000001), (Lists{{'A', 1}, {'B', 1}}));
    // Past 3 s the lost and the altered datagram go again, one per frame, unchanged.
    HostClock_Advance(1000000);
    std::vector<std::string> late;
    for (int frame = 0; frame < 4; ++frame)
    {
        Network_Process();
        for (const Seen& s : Relay())
        {
            if (s.from == portA && s.bytes[4] == 1)
            {
                EXPECT_EQ(s.bytes, Datagram(1, Network_GetU32(s.bytes.data() + 8),
                                            std::string(s.bytes.begin() + 12, s.bytes.end())));
            }
        }
        Network_Process();
        for (const std::string& e : TakeEvents())
            late.push_back(e);
    }
    EXPECT_EQ(late, (std::vector<std::string>{"m1", "m2"}));
}

TEST_F(ReliableUdp, UnansweredDatagramGoesAgainEveryThreeSeconds)
{
    const std::string ten = "0123456789";
    EXPECT_EQ(SendFromA(ten), 10);
    auto drop = [](const Seen&, Bytes*) { return false; };
    auto first = Relay(drop);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].bytes.size(), 22u);
    EXPECT_EQ(first[0].bytes, Datagram(1, Network_GetU32(first[0].bytes.data() + 8), ten));
    const int64_t steps[] = {2999999, 2, 2999999, 2, 3000001};
    const size_t expected[] = {0, 1, 0, 1, 1};
    for (size_t i = 0; i < 5; ++i)
    {
        HostClock_Advance(steps[i]);
        Network_Process();
        auto again = Relay(drop);
        ASSERT_EQ(again.size(), expected[i]) << i;
        if (expected[i])
        {
            EXPECT_EQ(again[0].bytes, first[0].bytes);
        }
    }
    // A failed send reports its own result, not one shifted by the header.
    ASSERT_EQ(Network_UsedEntry(NETWORK_MAX_SOCKETS - 1), nullptr);
    EXPECT_EQ(RELY_Send(NETWORK_MAX_SOCKETS - 1, "127.0.0.1", relayPort, (const uint8_t*)ten.data(), 10), -1);
    // Freeing the socket forgets its datagram: the index reused sends nothing old.
    EXPECT_EQ(RELY_PendingCount(), 2);
    FreeSocket(a);
    EXPECT_EQ(RELY_PendingCount(), 1);
    a = Open(&portA);
    // The one of the socket that never was is dropped once its resend fails.
    HostClock_Advance(4000000);
    Network_Process();
    EXPECT_TRUE(Relay(drop).empty());
    EXPECT_EQ(RELY_PendingCount(), 0);
}

TEST_F(ReliableUdp, ShortUnknownAndUnsequencedDatagrams)
{
    SendTo(relay, portB, Bytes{1, 2, 3, 4, 5, 6}); // shorter than any header
    const Bytes whole = Datagram(1, 7, "");
    SendTo(relay, portB, Bytes(whole.begin(), whole.begin() + 10)); // a kind-1 header cut short
    SendTo(relay, portB, Datagram(9, 8, "x"));                      // unknown kind
    SendTo(relay, portB, Datagram(0, 0, "free"));                   // unsequenced: delivered
    Network_Process();
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"free"});
    EXPECT_EQ(Count("RELY: malformed packet from 127.0.0.1:" + std::to_string(relayPort) +
                    " (too short).  discarding!"),
              2);
    EXPECT_EQ(Count("(unknown type).  discarding!"), 1);
    // Nothing sequenced arrived: nothing is acknowledged.
    HostClock_Advance(2000000);
    Network_Process();
    EXPECT_TRUE(Relay().empty());
}

// What peers and a script can grow stays bounded: a socket hears RELY_MAX_PEERS
// peers (a datagram from one more is dropped, said once), and the datagrams
// awaiting acknowledgement stop at RELY_MAX_PENDING (the oldest given up).
TEST_F(ReliableUdp, PeersAndUnansweredDatagramsAreBounded)
{
    std::vector<int> peers;
    for (int i = 0; i < RELY_MAX_PEERS + 6; ++i)
    {
        int port = 0;
        peers.push_back(BoundUdp(&port));
        SendTo(peers.back(), portB, Datagram(1, 1, "p"));
    }
    Network_Process();
    EXPECT_EQ(TakeEvents().size(), (size_t)RELY_MAX_PEERS);
    EXPECT_EQ(Count("already has 64 peers"), 1);
    for (int fd : peers)
        close(fd);

    for (size_t i = 0; i < RELY_MAX_PENDING + 10; ++i)
        EXPECT_EQ(SendFromA("x"), 1);
    EXPECT_EQ(Count("datagrams await acknowledgement; the oldest are given up"), 1);
}

// ---- a game ----------------------------------------------------------------------

namespace
{
using namespace gamesrc;
class ReliableUdpGame : public testgame::HostGame
{
};
} // namespace

TEST_F(ReliableUdpGame, SocketsWithReliableUdpExchangeThroughTheBuiltins)
{
    int pa = 0, pb = 0;
    close(BoundUdp(&pa));
    close(BoundUdp(&pb));
    const std::string kAsyncLoad = "    pushbuiltin.v async_load\n";
    const std::string create =
        Set("a", Call("network_create_socket_ext", {Num(1), Num(pa)})) +
        Set("b", Call("network_create_socket_ext", {Num(1), Num(pb)})) +
        Do(Call("network_set_config", {Num(2), Get("a")})) +
        Do(Call("network_set_config", {Num(2), Get("b")})) +
        Set("t", Call("buffer_create", {Num(16), Num(1), Num(1)})) +
        Do(Call("buffer_write", {Get("t"), Num(11), Str("123456789")})) +
        Do(Call("show_debug_message",
                {Str("= sent {0}"),
                 Call("network_send_udp", {Get("a"), Str("127.0.0.1"), Num(pb), Get("t"), Num(10)})}));
    const std::string async =
        Do(Call("show_debug_message",
                {Str("= got {0} {1}"), Call("ds_map_find_value", {kAsyncLoad, Str("size")}),
                 Call("buffer_read", {Call("ds_map_find_value", {kAsyncLoad, Str("buffer")}), Num(11)})}));
    const std::string src = ".window 16 16\n.code create\n" + create + "    exit.i\n.end\n.code async\n" +
                            async +
                            "    exit.i\n.end\n.object Watcher\n    .event create 0 create\n"
                            "    .event other 68 async\n.endobject\n.rooms 0\n.room Only\n"
                            "    .instance Watcher 0 0 100001\n.endroom\n";
    // 5 s of frames: the datagram arrives once and, acknowledged, is never sent again.
    ASSERT_EQ(Run("-game \"" + Write(src) + "\"", 300), 0);
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("= ", 0) == 0) out.push_back(l.substr(2));
    EXPECT_EQ(out, (std::vector<std::string>{"sent 10", "got 10 123456789"}));
}
