// Receiving over a socketpair fed in chosen splits: engine packets cut from the
// stream whatever the reads, over-size packets dropped across reads, malformed
// data, the debugger's packets, raw sockets, datagrams, and the server side of
// WebSocket frames (fragments, ping, close, absurd lengths).
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/IO/Async_Event.h"
#include "Files/Network/Network_Handshake.h"
#include "Files/Network/Network_Server.h"
#include "Files/Network/Network_Table.h"
#include "Platform/Console.h"
#include "harness/ConsoleLines.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Writes three 32-bit fields (magic, header size, payload length) and then the payload, so
// Packet("first") is 12 + 5 = 17 bytes. With `declared` left at -1 the length field is the true
// size; another value makes the header disagree with the bytes that follow.
Bytes Packet(const std::string& payload, uint32_t magic = LFS_PACKET_MAGIC, uint32_t headerSize = 12,
             int64_t declared = -1)
{
    Bytes b(12);
    Network_PutU32(b.data(), magic);
    Network_PutU32(b.data() + 4, headerSize);
    // `declared` is 64 bits wide so that 0xFFFFFFF0 counts as given rather than as the -1 default,
    // and still lands in the field as those 32 bits.
    Network_PutU32(b.data() + 8, (uint32_t)(declared >= 0 ? declared : (int64_t)payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// The payloads of the data events queued so far, in order; the queue is emptied.
std::vector<std::string> TakeEvents()
{
    std::vector<std::string> out;
    for (HTTP_REQ_CONTEXT* c = AsyncEvent_Head(); c; c = c->next)
    {
        const AsyncEventData* d = (const AsyncEventData*)c->userData;
        // Events of other kinds and events without a buffer are passed over, so a test compares
        // received data only.
        if (!d || d->kind != NETWORK_ASYNC_EVENT || d->buffer < 0) continue;
        IBuffer* b = Buffer_Get(d->buffer);
        // Built from pointer and size, so zero bytes in a payload survive. A buffer that cannot be
        // found still yields an entry, which makes the comparison fail instead of hiding the
        // event.
        out.emplace_back(b ? std::string((const char*)b->Data(), b->UsedSize()) : "<no buffer>");
    }
    // Only after the loop: the strings above are copies, while the loop still walks the queue's
    // own nodes.
    AsyncEvent_FreeAll();
    return out;
}

// One end of a socketpair wrapped as a socket; the test writes into the other.
struct Pair
{
    int peer = -1;
    vxSocket* socket = nullptr;
    // `kind` and `type` have to agree: Feed picks the receive call from the kind, and a datagram
    // kind needs SOCK_DGRAM to keep the boundary of each write.
    Pair(int32_t kind, int type = SOCK_STREAM, int32_t limit = NETWORK_SCRIPT_MESSAGE_LIMIT)
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, type, 0, fds), 0);
        peer = fds[1];
        socket = new vxSocket(fds[0], kind, limit, false);
        // Smaller than some chunks fed below, such as the 72 + 17 = 89 bytes that end the first
        // over-limit case.
        socket->SetBufferSize(64);
    }
    ~Pair()
    {
        delete socket;
        close(peer);
    }
    // Each chunk is one read by the socket.
    std::vector<std::string> Feed(const std::vector<Bytes>& chunks, vxServer* server = nullptr)
    {
        for (const Bytes& c : chunks)
        {
            // The whole chunk is written before the receive call on the same thread, so the data
            // is already waiting and no second thread or poll is needed.
            EXPECT_EQ(write(peer, c.data(), c.size()), (ssize_t)c.size());
            if (Network_IsDatagramKind(socket->kind))
                socket->ReceiveDatagram();
            else
                socket->ReceiveStream(server);
        }
        // Collected once after the last chunk: the result shows what was delivered and in which
        // order, not which read delivered it.
        return TakeEvents();
    }
};

class NetworkReceive : public ::testing::Test
{
  protected:
    // The event queue is shared by the whole process, so it is emptied on both sides of a test; a
    // leftover event would show up in the next TakeEvents.
    void SetUp() override { AsyncEvent_FreeAll(); }
    void TearDown() override { AsyncEvent_FreeAll(); }
    testgame::ConsoleLines console;
    // Counts lines, not occurrences: a line holding the text twice adds one.
    int Count(const std::string& text) const
    {
        int n = 0;
        for (const std::string& l : console.lines)
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
};
} // namespace

TEST_F(NetworkReceive, StreamPacketsAreCutWhateverTheReads)
{
    const Bytes two = Packet("first") + Packet("second");
    // 12 + 22 = 34 bytes. The cuts at 5 and 20 fall inside the header and 8 bytes into the
    // payload, so both parts have to be resumed.
    const Bytes one = Packet("split over three reads");
    // 112 bytes with its header. The limit of 50 in the cases below is exceeded by the 100 bytes
    // of payload.
    const Bytes big = Packet(std::string(100, 'x'));
    // Cut after 7 bytes below, inside the header, so the skipping of the big packet must stop
    // exactly at its end and keep an incomplete header for the next read.
    const Bytes next = Packet("next");
    struct Case
    {
        const char* name;
        std::vector<Bytes> chunks;
        std::vector<std::string> events;
        int32_t limit = NETWORK_SCRIPT_MESSAGE_LIMIT;
    } cases[] = {
        {"two in one read", {two}, {"first", "second"}},
        {"one over three reads",
         {Bytes(one.begin(), one.begin() + 5), Bytes(one.begin() + 5, one.begin() + 20),
          Bytes(one.begin() + 20, one.end())},
         {"split over three reads"}},
        // 112 bytes dropped across reads; the packet after them is delivered.
        {"over the limit",
         {Bytes(big.begin(), big.begin() + 40), Bytes(big.begin() + 40, big.end()) + Packet("after")},
         {"after"},
         50},
        {"header and its rest in the read after the over-size packet",
         {big + Bytes(next.begin(), next.begin() + 7), Bytes(next.begin() + 7, next.end())},
         {"next"},
         50},
        {"an empty packet", {Packet("")}, {""}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new pair for each case, so pending or skipped bytes of one cannot shift the packet
        // boundaries of the next.
        Pair p(eSocketType_tcp, SOCK_STREAM, c.limit);
        EXPECT_EQ(p.Feed(c.chunks), c.events);
    }
    // The debugger packet: its header and all 44 bytes.
    {
        Pair p(eSocketType_tcp);
        // The helper writes the first 12 bytes and 32 more fill it up to the declared 44. Unlike
        // an engine packet, the event keeps the header, which is why the magic can be read back
        // from its start.
        Bytes debug = Packet("", DEBUG_PACKET_MAGIC, 44, 44) + Bytes(32, 'd');
        const auto events = p.Feed({debug});
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].size(), 44u);
        EXPECT_EQ(Network_GetU32((const uint8_t*)events[0].data()), DEBUG_PACKET_MAGIC);
    }
    // One warning for each of the two cases with a limit of 50, although the dropped bytes span
    // two reads in one of them. The number reported is the payload's 100, not the 112 on the wire.
    EXPECT_EQ(Count("WARNING: Discarding 100 byte message on socket"), 2);
}

TEST_F(NetworkReceive, MalformedStreamDataIsDroppedAndTheNextReadStartsAfresh)
{
    struct Case
    {
        const char* name;
        // The two lengths with the top bit set are negative when read as signed 32-bit values:
        // 0xFFFFFFF0 is -16.
        Bytes bad;
    } cases[] = {
        {"header size 13", Packet("abc", LFS_PACKET_MAGIC, 13)},
        {"negative length", Packet("abc", LFS_PACKET_MAGIC, 12, 0xFFFFFFF0u)},
        {"negative debugger size", Packet("abc", DEBUG_PACKET_MAGIC, 44, 0x80000000u)},
        {"no magic", Text("hello, this is not a packet")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the count of 1 below belongs to this case alone.
        console.lines.clear();
        Pair p(eSocketType_tcp);
        // A good packet behind the bad bytes in the same read is lost with them, since the stream
        // has no trustworthy boundary left; the packet in the second read is parsed from its first
        // byte.
        EXPECT_EQ(p.Feed({c.bad + Packet("lost with the read"), Packet("later")}),
                  std::vector<std::string>{"later"});
        EXPECT_EQ(Count("WARNING: Discarding malformed data on socket"), 1);
    }
}

TEST_F(NetworkReceive, RawStreamsAndDatagramsTakeWhatArrives)
{
    {
        Pair raw(eSocketType_tcp);
        raw.socket->raw = true;
        EXPECT_EQ(raw.Feed({Text("12345")}), std::vector<std::string>{"12345"});
        // Five bytes are less than the 12-byte header, so a framed socket can neither deliver nor
        // reject them yet.
        Pair framed(eSocketType_tcp);
        EXPECT_TRUE(framed.Feed({Text("12345")}).empty()) << "a non-raw socket keeps them pending";
        EXPECT_EQ(framed.socket->pending.size(), 5u);
    }
    // The short datagram is 12 + 5 = 17 bytes but declares 99, so its header is not taken off and
    // all 17 bytes are expected back.
    Pair udp(eSocketType_udp, SOCK_DGRAM);
    // Framed datagrams lose their header, others arrive whole; a short one is kept
    // whole rather than read past; nothing of one datagram leaks into the next.
    EXPECT_EQ(udp.Feed({Packet("framed"), Text("plain datagram"), Packet("short", LFS_PACKET_MAGIC, 12, 99),
                        Text("next")}),
              (std::vector<std::string>{
                  "framed", "plain datagram",
                  std::string((const char*)Packet("short", LFS_PACKET_MAGIC, 12, 99).data(), 17), "next"}));
}

namespace
{
// Builds one WebSocket frame: opcode byte, length in its 7-bit, 16-bit or 64-bit form, optional
// mask, payload. Masked is the default because a client masks what it sends to a server; the
// server's own frames are built with `masked` false.
Bytes Frame(int opcode, const std::string& payload, bool final = true, bool masked = true,
            int64_t declared = -1)
{
    Bytes f;
    f.push_back((uint8_t)((final ? 0x80 : 0) | opcode));
    const uint64_t n = declared >= 0 ? (uint64_t)declared : payload.size();
    const uint8_t m = masked ? 0x80 : 0;
    // INT64_MAX is a marker, not a length: it stands for 2^63, which an int64_t cannot hold, and
    // is replaced by that value below.
    if (declared == INT64_MAX || n > 0xFFFF)
    {
        f.push_back(m | 127);
        const uint64_t v = declared == INT64_MAX ? 0x8000000000000000ull : n;
        // Highest byte first, the byte order of WebSocket lengths.
        for (int i = 7; i >= 0; --i)
            f.push_back((uint8_t)(v >> (i * 8)));
    }
    else if (n >= 126)
    {
        f.push_back(m | 126);
        f.push_back((uint8_t)(n >> 8));
        f.push_back((uint8_t)n);
    }
    else
        f.push_back((uint8_t)(m | n));
    // A fixed mask keeps the frames repeatable; payload byte i is XORed with mask byte i modulo 4.
    const uint8_t mask[4] = {0x11, 0x22, 0x33, 0x44};
    if (masked) f.insert(f.end(), mask, mask + 4);
    for (size_t i = 0; i < payload.size(); ++i)
        f.push_back(masked ? (uint8_t)(payload[i] ^ mask[i & 3]) : payload[i]);
    return f;
}

// A raw WebSocket server with one connected client over a socketpair.
struct WsClient
{
    vxServer server{true};
    Pair pair{eSocketType_ws};
    WsClient()
    {
        server.kind = eSocketType_ws;
        server.sockets = new SocketSet;
        // Sets by hand what accepting and upgrading a client would leave. With the state already
        // Connected, the bytes fed are read as frames instead of an HTTP request, and the client
        // is entered in both the set and the count.
        pair.socket->owningServer = &server;
        pair.socket->raw = true;
        pair.socket->state = eSocketState_Connected;
        server.sockets->Add(pair.socket, true, false, false);
        ++server.clientCount;
    }
    ~WsClient()
    {
        // The client is detached before it is deleted. Members are destroyed in reverse order, so
        // the pair deletes the socket after this body, while the server still exists.
        server.RemoveClient(pair.socket);
        pair.socket->owningServer = nullptr;
    }
    std::vector<std::string> Feed(const std::vector<Bytes>& chunks) { return pair.Feed(chunks, &server); }
    Bytes Answer()
    {
        Bytes b(256);
        // Does not wait: when the server sent nothing, the result is empty instead of a hung test.
        const ssize_t n = recv(pair.peer, b.data(), b.size(), MSG_DONTWAIT);
        b.resize(n > 0 ? (size_t)n : 0);
        return b;
    }
};
} // namespace

TEST_F(NetworkReceive, WebSocketFramesOfAServerSideClient)
{
    {
        WsClient ws;
        // Only the first fragment carries opcode 2, the others the continuation opcode 0. The
        // frames take 16 + 26 + 11 = 53 bytes; the cut at 7 falls one byte into the first payload,
        // the cut at 30 falls 14 bytes into the second frame.
        const Bytes fragments = Frame(2, std::string(10, 'a'), false) +
                                Frame(0, std::string(20, 'b'), false) + Frame(0, std::string(5, 'c'), true);
        // Fragments 10 + 20 + 5 make one message of 35, also when the frames
        // themselves are cut across reads; a ping between messages is answered.
        EXPECT_EQ(
            ws.Feed({Bytes(fragments.begin(), fragments.begin() + 7),
                     Bytes(fragments.begin() + 7, fragments.begin() + 30),
                     Bytes(fragments.begin() + 30, fragments.end()) + Frame(9, "are you there")}),
            std::vector<std::string>{std::string(10, 'a') + std::string(20, 'b') + std::string(5, 'c')});
        // Opcode 10 is the pong: it returns the ping's payload, unmasked as it comes from the
        // server side.
        EXPECT_EQ(ws.Answer(), Frame(10, "are you there", true, false));
        EXPECT_EQ(ws.Feed({Frame(1, "unmasked text", true, false)}),
                  std::vector<std::string>{"unmasked text"});
    }
    {
        WsClient ws;
        ws.pair.socket->maxMessageSize = 50;
        // An over-size frame is skipped across reads, a 2^63 length is skipped
        // like it (never read past, never wrapped negative).
        const Bytes big = Frame(2, std::string(100, 'x'));
        EXPECT_EQ(ws.Feed({Bytes(big.begin(), big.begin() + 30),
                           Bytes(big.begin() + 30, big.end()) + Frame(2, "kept")}),
                  std::vector<std::string>{"kept"});
        EXPECT_TRUE(ws.Feed({Frame(2, "", true, true, INT64_MAX) + Bytes(40, 'z')}).empty());
        // A lower bound is enough here: 2^63 is one more than an int64_t can hold, so the exact
        // count is left open. The 40 bytes that followed the header were skipped, not taken as new
        // frames.
        EXPECT_GT(ws.pair.socket->frameSkipBytes, (int64_t)1 << 62);
        EXPECT_FALSE(ws.pair.socket->dropRequested);
    }
    // The close code is the payload's first two bytes, high byte first: 0x03E9 is 3 * 256 + 233 =
    // 1001. The control frame of 126 bytes is one past the largest payload such a frame may have.
    struct Case
    {
        const char* name;
        Bytes frame;
        const char* message;
    } drops[] = {
        {"close with a code", Frame(8, std::string("\x03\xE9xx", 4)), "Connection closed, error code 1001."},
        {"close without one", Frame(8, ""), "Connection closed, no error."},
        {"unknown opcode", Frame(3, "?"), "Unknown WebSocket opcode 3"},
        {"control frame over 125 bytes", Frame(9, std::string(126, 'p')),
         "Malformed WebSocket control frame"},
    };
    for (const Case& c : drops)
    {
        SCOPED_TRACE(c.name);
        console.lines.clear();
        WsClient ws;
        // The data frame arrives in the same read as the frame that ends the connection and must
        // not be delivered.
        EXPECT_TRUE(ws.Feed({c.frame + Frame(2, "after")}).empty());
        // Receiving only marks the socket and does not delete it, so it can still be examined
        // here.
        EXPECT_TRUE(ws.pair.socket->dropRequested) << "its server lets it go";
        EXPECT_EQ(Count(c.message), 1);
    }
}

TEST(NetworkFrames, EncodeWebSocketFrameMaskedAndUnmasked)
{
    const uint8_t mask[4] = {1, 2, 3, 4};
    // Both sides of each change of length form: 125 is the last 7-bit length, 126 and 65535 bound
    // the 16-bit form, 65536 is the first to need 64 bits.
    for (int32_t length : {0, 125, 126, 65535, 65536})
    {
        SCOPED_TRACE(length);
        const std::string payload(length, 'q');
        for (const uint8_t* m : {(const uint8_t*)nullptr, mask})
        {
            // A first call without an output buffer only returns the size needed; the second call,
            // given exactly that much, must return the same number.
            const int32_t size =
                EncodeWebSocketFrame(2, (const uint8_t*)payload.data(), length, m, nullptr, 0);
            Bytes out(size);
            ASSERT_EQ(EncodeWebSocketFrame(2, (const uint8_t*)payload.data(), length, m, out.data(), size),
                      size);
            if (m)
            {
                // The test's own decoder and the encoder must agree byte for byte.
                std::string unmasked;
                // The header's size varies with length and mask, so the payload is located from
                // the end.
                const size_t at = size - length;
                for (int32_t i = 0; i < length; ++i)
                    unmasked += (char)(out[at + i] ^ mask[i & 3]);
                EXPECT_EQ(unmasked, payload);
                EXPECT_EQ(out[1] & 0x80, 0x80);
            }
            else
                EXPECT_EQ(out, Frame(2, payload, true, false));
        }
    }
}

TEST(NetworkAddresses, ResolveMapsIPv4AndPrintsScopes)
{
    // The result is heap memory the caller releases with free(). An IPv4 address comes back mapped
    // into IPv6 form, yet prints below in plain dotted form.
    sockaddr_in6* a = Network_Resolve("localhost");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(IN6_IS_ADDR_V4MAPPED(&a->sin6_addr));
    char text[64];
    EXPECT_TRUE(Network_AddressToString((const sockaddr*)a, text, sizeof text));
    EXPECT_STREQ(text, "127.0.0.1");
    free(a);
    char* loop6 = Network_ResolveToString("::1");
    ASSERT_NE(loop6, nullptr);
    EXPECT_STREQ(loop6, "::1");
    free(loop6);
    sockaddr_in6 link{};
    link.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fe80::1", &link.sin6_addr);
    link.sin6_scope_id = 3;
    EXPECT_TRUE(Network_AddressToString((const sockaddr*)&link, text, sizeof text));
    EXPECT_STREQ(text, "fe80::1%3");
    sockaddr unix{};
    // An address family that is not IP: the call reports failure and also empties `text`, which
    // still held the previous address.
    unix.sa_family = AF_UNIX;
    EXPECT_FALSE(Network_AddressToString(&unix, text, sizeof text));
    EXPECT_STREQ(text, "");
    // The .invalid domain is reserved never to resolve, so this does not depend on the network the
    // test runs in.
    EXPECT_EQ(Network_Resolve("no-such-host.invalid"), nullptr);
}

TEST(NetworkUpgrade, TheAcceptValueOfRfc6455)
{
    char accept[32];
    const char key[] = "dGhlIHNhbXBsZSBub25jZQ==";
    // The key's terminating zero is left out of the length. The accept value is 28 characters, so
    // it fits the 32 bytes with its own terminator.
    Network_WebSocketAccept(key, sizeof key - 1, accept);
    EXPECT_STREQ(accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(NetworkSend, AWriteToAClosedPeerGivesMinusOneNotASignal)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Closed before the first send, so that send already hits a broken pipe; an unhandled SIGPIPE
    // would end the whole test program.
    close(fds[1]);
    vxSocket s(fds[0], eSocketType_tcp, NETWORK_SCRIPT_MESSAGE_LIMIT, false);
    EXPECT_EQ(s.SendPacket((const uint8_t*)"gone", 4), -1);
    EXPECT_EQ(s.Write("gone", -1), -1);
}

TEST_F(NetworkReceive, TheUpgradeRequestIsValidatedHeaderByHeader)
{
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const std::string up = "Upgrade: websocket\r\n", conn = "Connection: keep-alive, Upgrade\r\n";
    // Each refused row spoils one line of an otherwise whole request, so the expected message can
    // name that line. Header names are matched by case, hence "connection" counts as not sent, and
    // a key line without a value is reported like a missing one.
    struct Case
    {
        const char* name;
        std::string request;
        const char* failure; // null: upgraded
    } cases[] = {
        {"whole", "GET / HTTP/1.1\r\n" + up + conn + key + "\r\n", nullptr},
        {"bare line feeds",
         "GET / HTTP/1.1\n" + std::string("Upgrade: websocket\nConnection: Upgrade\n") +
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\n\n",
         nullptr},
        {"not a request", "POST / HTTP/1.1\r\n" + up + conn + key + "\r\n",
         "first packet isn't a HTTP request"},
        {"no key", "GET / HTTP/1.1\r\n" + up + conn + "\r\n", "'Sec-WebSocket-Key' was not sent"},
        {"a key line too short", "GET / HTTP/1.1\r\n" + up + conn + "Sec-WebSocket-Key:\r\n\r\n",
         "'Sec-WebSocket-Key' was not sent"},
        {"lower-case connection", "GET / HTTP/1.1\r\n" + up + "connection: Upgrade\r\n" + key + "\r\n",
         "'Connection' was not sent"},
        {"no upgrade", "GET / HTTP/1.1\r\n" + conn + key + "\r\n", "'Upgrade' was not sent"},
        {"connection without upgrade",
         "GET / HTTP/1.1\r\n" + up + "Connection: keep-alive\r\n" + key + "\r\n",
         "'Connection' does not contain 'Upgrade'"},
        {"another protocol", "GET / HTTP/1.1\r\nUpgrade: h2c\r\n" + conn + key + "\r\n",
         "'Upgrade' is not 'websocket'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console.lines.clear();
        vxServer server(true);
        server.kind = eSocketType_ws;
        server.sockets = new SocketSet;
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // A client in the table, as the accept leaves it: a failure frees its entry.
        vxSocket* client = new vxSocket(fds[0], eSocketType_ws, NETWORK_SERVER_MESSAGE_LIMIT, true);
        client->owningServer = &server;
        client->raw = true;
        client->state = eSocketState_WaitUpgrade;
        // The table slot is kept in a variable of its own because a refused client is freed during
        // the receive: afterwards its entry is looked up by slot, not through `client`.
        const int32_t slot = Network_AllocSocketSlot();
        ASSERT_GE(slot, 0);
        client->id = slot;
        Network_Entry(slot)->socket = client;
        Network_Entry(slot)->acceptedBy = &server;
        server.sockets->Add(client, true, false, false);
        server.clientCount = 1;
        // The request arrives in two reads: it is whole at its blank line.
        const size_t half = c.request.size() / 2;
        // Half a request never holds the closing blank line, so even the rows that are bad from
        // their first word must still be waiting after this read.
        ASSERT_EQ(write(fds[1], c.request.data(), half), (ssize_t)half);
        client->ReceiveStream(&server);
        EXPECT_EQ(client->state, eSocketState_WaitUpgrade) << "half a request waits";
        ASSERT_EQ(write(fds[1], c.request.data() + half, c.request.size() - half),
                  (ssize_t)(c.request.size() - half));
        client->ReceiveStream(&server);
        char answer[512] = {};
        // Without waiting, a refusal gives -1 when nothing was sent or 0 when the other end is
        // closed; both count as no answer.
        const ssize_t n = recv(fds[1], answer, sizeof answer - 1, MSG_DONTWAIT);
        if (!c.failure)
        {
            EXPECT_EQ(std::string(answer, n > 0 ? (size_t)n : 0),
                      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
            EXPECT_EQ(client->state, eSocketState_Connected);
            // An upgraded client stays in the table, so the test frees it, while the server it
            // points to still exists.
            FreeSocket(slot);
        }
        else
        {
            EXPECT_LE(n, 0) << "no answer to a refused upgrade";
            EXPECT_EQ(Count(std::string("WS handshake failed (") + c.failure + ")."), 1);
            EXPECT_EQ(Network_UsedEntry(slot), nullptr) << "its entry is freed";
            EXPECT_EQ(server.clientCount, 0);
        }
        close(fds[1]);
    }
    // Neither an accepted nor a refused handshake may surface its request as received data.
    EXPECT_EQ(TakeEvents().size(), 0u);
}
