// A WebSocket peer that floods a game's client over loopback (a bounded loop of
// small messages and pings, written as fast as the socket takes them): every
// message arrives, in order, while each frame's pass delivers a bounded share
// and the client holds a bounded amount; the rest waits in the socket.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Text.h"
#include "Files/Network/Network_Server.h"
#include "Files/Network/Network_Table.h"
#include "Files/Network/Network_WebSocketClient.h"
#include "Files/Runner/Runner_Main.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace gamesrc;

namespace
{
std::string ServerFrame(int opcode, const std::string& payload)
{
    std::string f(1, (char)(0x80 | opcode));
    f += (char)payload.size(); // every payload here is under 126 bytes
    return f + payload;
}

// The flood: after the upgrade, `messages` text messages holding their numbers
// ("0", "1", ...), a ping after every `pingEvery` of them, then "end"; it counts
// the client's pongs and answers its close.
struct FloodPeer
{
    int listener = -1, port = 0;
    std::atomic<int> pongs{0};
    std::atomic<bool> closeSeen{false};
    std::thread thread;

    bool Listen()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(listener, (sockaddr*)&a, sizeof a) || listen(listener, 1) || getsockname(listener, (sockaddr*)&a, &n))
            return false;
        port = ntohs(a.sin_port);
        return true;
    }
    void Start(int messages, int pingEvery)
    {
        thread = std::thread([this, messages, pingEvery] { Run(messages, pingEvery); });
    }
    void Run(int messages, int pingEvery)
    {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) return;
        const int fd = accept(listener, nullptr, nullptr);
        std::string request;
        char buf[65536];
        while (request.find("\r\n\r\n") == std::string::npos)
        {
            const ssize_t r = recv(fd, buf, sizeof buf, 0);
            if (r <= 0)
            {
                close(fd);
                return;
            }
            request.append(buf, (size_t)r);
        }
        const size_t k = request.find("Sec-WebSocket-Key: ") + 19;
        const std::string key = request.substr(k, request.find("\r\n", k) - k);
        char accept[32];
        Network_WebSocketAccept(key.c_str(), key.size(), accept);
        std::string out = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                                      "Upgrade\r\nSec-WebSocket-Accept: ") +
                          accept + "\r\n\r\n";
        for (int i = 0; i < messages; ++i)
        {
            out += ServerFrame(1, std::to_string(i));
            if ((i + 1) % pingEvery == 0) out += ServerFrame(9, "p");
        }
        out += ServerFrame(1, "end");
        // Writes what the socket takes (the client reads a share a frame), reads
        // the client's frames meanwhile: pongs, then its close.
        size_t sent = 0;
        std::string in;
        while (!closeSeen)
        {
            pollfd q{fd, (short)(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
            if (poll(&q, 1, 20000) <= 0) break;
            if (q.revents & POLLOUT)
            {
                const ssize_t w = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (w > 0) sent += (size_t)w;
            }
            if (q.revents & (POLLIN | POLLHUP | POLLERR))
            {
                const ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (r <= 0) break;
                in.append(buf, (size_t)r);
                // Masked client frames of under 126 bytes.
                while (in.size() >= 6 && in.size() >= 6 + (size_t)((uint8_t)in[1] & 0x7F))
                {
                    const int opcode = in[0] & 0x0F;
                    if (opcode == 10) ++pongs;
                    if (opcode == 8) closeSeen = true;
                    in.erase(0, 6 + ((uint8_t)in[1] & 0x7F));
                }
            }
        }
        close(fd);
    }
    void Stop()
    {
        if (thread.joinable()) thread.join();
        if (listener >= 0) close(listener);
    }
};

// test_ws_held(socket): the bytes the socket's WebSocket client holds (its read
// buffer, the message, the frames to write).
void F_TestWsHeld(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    double held = -1;
    NetworkLock lock;
    if (vxSocket* s = Network_EntrySocket(RValue_ToInt32(&args[0])))
        if (RawWebSocketClient* c = s->webSocketClient)
            held = (double)(c->input.capacity() + c->message.capacity() + c->output.capacity());
    RValue_SetReal(result, held);
}

class WebSocketFlood : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        g_RunnerEmbedderBuiltins = [] { Function_Add("test_ws_held", F_TestWsHeld, 1, false); };
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = nullptr;
        HostGame::TearDown();
    }
};
} // namespace

TEST_F(WebSocketFlood, EveryMessageArrivesInOrderABoundedShareAFrame)
{
    FloodPeer peer;
    ASSERT_TRUE(peer.Listen());
    const int messages = 12000, pingEvery = 2;
    peer.Start(messages, pingEvery);
    // The game checks each message against the count it expects, counts the
    // messages of each frame and the most any frame had, and the most the
    // client held; "end" prints the figures.
    const std::string load = "    pushbuiltin.v async_load\n";
    auto key = [&](const char* k) { return Call("ds_map_find_value", {load, Str(k)}); };
    auto inc = [](const char* g) { return Get(g) + "    push.i 1\n    add.i.v\n    pop.v.v global." + g + "\n"; };
    auto raise = [](const char* most, const char* value)
    {
        return Get(value) + Get(most) + "    set.v.v gt\n    bf no" + std::string(most) + "\n" + Set(most, Get(value)) +
               "no" + most + ":\n";
    };
    const std::string create = Set("expect", Num(0)) + Set("bad", Num(0)) + Set("frame", Num(0)) +
                               Set("most", Num(0)) + Set("held", Num(0)) + Set("mostheld", Num(0)) +
                               Set("s", Call("network_create_socket", {Num(6)})) +
                               Do(Call("network_connect_raw",
                                       {Get("s"), Str("ws://127.0.0.1:" + std::to_string(peer.port) + "/"), Num(0)}));
    const std::string step = raise("most", "frame") + Set("frame", Num(0)) +
                             Set("held", Call("test_ws_held", {Get("s")})) + raise("mostheld", "held");
    const std::string async =
        key("type") + "    pushi.e 3\n    set.i.v eq\n    bf out\n" + inc("frame") +
        Set("text", Call("buffer_read", {key("buffer"), Num(11)})) + Get("text") + Str("end") +
        "    set.v.v eq\n    bf count\n" +
        Do(Call("show_debug_message", {Str("= got {0} bad {1} most {2} held {3}"), Get("expect"), Get("bad"),
                                       Get("most"), Get("mostheld")})) +
        Do(Call("game_end")) + "    b out\ncount:\n" + Get("text") + Call("string", {Get("expect")}) +
        "    set.v.v eq\n    bt inorder\n" + inc("bad") + "inorder:\n" + inc("expect") + "out:\n";
    const std::string src = ".window 16 16\n.code create\n" + create + "    exit.i\n.end\n.code step\n" + step +
                            "    exit.i\n.end\n.code async\n" + async + "    exit.i\n.end\n" +
                            ".object Flooded\n    .event create 0 create\n    .event step 0 step\n"
                            "    .event other 68 async\n.endobject\n.rooms 0\n.room Only\n"
                            "    .instance Flooded 0 0 100001\n.endroom\n";
    lines.clear();
    EXPECT_EQ(Run("-game \"" + Write(src) + "\"", 100000), 0);
    peer.Stop();
    std::string figures;
    for (const std::string& l : lines)
        if (l.rfind("= got ", 0) == 0) figures = l;
    int got = -1, bad = -1, most = -1;
    double held = -1;
    ASSERT_EQ(sscanf(figures.c_str(), "= got %d bad %d most %d held %lf", &got, &bad, &most, &held), 4) << figures;
    EXPECT_EQ(got, messages);
    EXPECT_EQ(bad, 0);
    // A frame delivers at most its share, and the flood needed many frames.
    EXPECT_LE(most, WEBSOCKET_PASS_MESSAGES);
    EXPECT_GT(most, 0);
    // One read's worth and the frames to write, not the flood.
    EXPECT_LE(held, 4.0 * 65536) << "bytes the client held";
    // Pings are answered (the latest of a backlog at least), and the game's end
    // closed the connection with its close.
    EXPECT_GT(peer.pongs.load(), 0);
    EXPECT_LE(peer.pongs.load(), messages / pingEvery);
    EXPECT_TRUE(peer.closeSeen.load());
}
