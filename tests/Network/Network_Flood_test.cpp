// Games on loopback under a flood: a peer that sends as fast as the kernel lets
// it, on a framed socket (one-byte packets) and on a raw one, and a game's own
// client flooding the game's server. Each frame's pass hands on at most its share
// of what the socket holds, every byte still arrives in its order, and a
// well-behaved peer on another socket is heard meanwhile.
#include "Files/Network/Network_Socket.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gamesrc;

namespace
{
const std::string kAsyncLoad = "    pushbuiltin.v async_load\n";

std::string Key(const char* key)
{
    return Call("ds_map_find_value", {kAsyncLoad, Str(key)});
}
// global.name += value (both numbers).
std::string Add(const std::string& name, const std::string& value)
{
    return Get(name) + value + "    add.v.v\n    pop.v.v global." + name + "\n";
}
// if (a == b) code
std::string IfEqual(const std::string& a, const std::string& b, const std::string& code, const std::string& label)
{
    return a + b + "    set.v.v eq\n    bf " + label + "\n" + code + label + ":\n";
}

class NetworkFlood : public testgame::HostGame
{
  protected:
    // The game connects "flood" (and "calm", when given) to its peers at its start;
    // every data event of socket s adds its size to global "got_s" and checks its
    // first and last bytes against the running offset's pattern (k % 251), counting
    // misses in "bad"; each step prints "= f got_flood_this_frame got_calm_so_far",
    // and the last prints "= end got_flood bad".
    // The game connects its sockets itself (the create code sets "flood", and
    // "calm" when there is one), and runs more code every step when given.
    std::vector<std::string> Run(const std::string& connect, int floodPort, int calmPort, long long frames,
                                 const std::string& eachStep = "")
    {
        const std::string create =
            Set("flood", Call("network_create_socket", {Num(0)})) +
            Do(Call(connect, {Get("flood"), Str("127.0.0.1"), Num(floodPort)})) +
            (calmPort ? Set("calm", Call("network_create_socket", {Num(0)})) +
                            Do(Call(connect, {Get("calm"), Str("127.0.0.1"), Num(calmPort)}))
                      : "");
        return RunGame(create, eachStep, frames);
    }
    std::vector<std::string> RunGame(const std::string& sockets, const std::string& eachStep, long long frames)
    {
        const std::string buf = Key("buffer");
        const std::string check =
            IfEqual(Call("buffer_peek", {buf, Num(0), Num(1)}),
                    Call("real", {Get("got") + Num(251) + "    mod.v.v\n"}), "    b okfirst\n", "badfirst") +
            Add("bad", Num(1)) + "okfirst:\n" +
            IfEqual(Call("buffer_peek", {buf, Key("size") + Num(1) + "    sub.v.v\n", Num(1)}),
                    Call("real", {Get("got") + Key("size") + "    add.v.v\n" + Num(1) + "    sub.v.v\n" + Num(251) +
                                  "    mod.v.v\n"}),
                    "    b oklast\n", "badlast") +
            Add("bad", Num(1)) + "oklast:\n" + Add("got", Key("size")) + Add("frame", Key("size"));
        const std::string async =
            IfEqual(Key("type"), Num(3),
                    IfEqual(Key("id"), Get("flood"), check, "notflood") +
                        IfEqual(Key("id"), Get("calm"), Add("calm_got", Key("size")), "notcalm"),
                    "notdata");
        const std::string create =
            Set("got", Num(0)) + Set("bad", Num(0)) + Set("frame", Num(0)) + Set("calm_got", Num(0)) +
            Set("steps", Num(0)) + Set("calm", Num(-2)) + sockets;
        const std::string step =
            Add("steps", Num(1)) + eachStep +
            Do(Call("show_debug_message", {Str("= f {0} {1}"), Get("frame"), Get("calm_got")})) +
            Set("frame", Num(0)) +
            IfEqual(Get("steps"), Num((double)frames),
                    Do(Call("show_debug_message", {Str("= end {0} {1}"), Get("got"), Get("bad")})), "notlast");
        const std::string src = ".window 16 16\n.code create\n" + create + "    exit.i\n.end\n.code async\n" + async +
                                "    exit.i\n.end\n.code step\n" + step + "    exit.i\n.end\n"
                                ".object Watcher\n    .event create 0 create\n    .event step 2 step\n"
                                "    .event other 68 async\n.endobject\n.rooms 0\n.room Only\n"
                                "    .instance Watcher 0 0 100001\n.endroom\n";
        lines.clear();
        EXPECT_EQ(HostGame::Run("-game \"" + Write(src) + "\"", frames), 0);
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind("= ", 0) == 0) out.push_back(l.substr(2));
        return out;
    }
};
} // namespace

TEST_F(NetworkFlood, AFramedFloodIsHandedOnAShareAFrameWholeAndInOrder)
{
    const int count = 3 * NETWORK_FRAME_PACKETS * 10 + 7;
    testgame::LoopbackPeer flood(true, testgame::OneBytePackets(count));
    testgame::LoopbackPeer calm(true, testgame::OneBytePackets(5));
    // Loopback delivery takes real time and frames of the fake clock almost none:
    // the game ends itself once both peers are heard whole, the frame count only
    // bounds a run that never is.
    const std::string done =
        IfEqual(Get("calm_got"), Num(5),
                IfEqual(Get("got"), Num(count),
                        Do(Call("show_debug_message", {Str("= end {0} {1}"), Get("got"), Get("bad")})) +
                            Do(Call("game_end", {})),
                        "notall"),
                "notcalm");
    const auto out = Run("network_connect", flood.port, calm.port, 100000, done);
    int fullFrames = 0, calmGot = 0;
    std::string end;
    for (const std::string& l : out)
    {
        if (l.rfind("end ", 0) == 0)
        {
            end = l;
            continue;
        }
        int got = 0;
        ASSERT_EQ(sscanf(l.c_str(), "f %d %d", &got, &calmGot), 2) << l;
        EXPECT_LE(got, NETWORK_FRAME_PACKETS);
        fullFrames += got == NETWORK_FRAME_PACKETS;
    }
    EXPECT_EQ(end, "end " + std::to_string(count) + " 0") << "every packet, in its order";
    EXPECT_GE(fullFrames, count / NETWORK_FRAME_PACKETS - 1);
    // The calm peer on its own socket is heard too.
    EXPECT_EQ(calmGot, 5);
    EXPECT_TRUE(flood.sentAll);
}

TEST_F(NetworkFlood, ARawFloodIsReadAShareAFrameWholeAndInOrder)
{
    const int size = NETWORK_FRAME_READ_BYTES * 12 + 12345;
    std::vector<uint8_t> bytes((size_t)size);
    for (int i = 0; i < size; ++i)
        bytes[(size_t)i] = (uint8_t)(i % 251);
    testgame::LoopbackPeer flood(false, bytes);
    // As above: the game ends once every byte is in.
    const std::string done =
        IfEqual(Get("got"), Num(size),
                Do(Call("show_debug_message", {Str("= end {0} {1}"), Get("got"), Get("bad")})) +
                    Do(Call("game_end", {})),
                "notall");
    const auto out = Run("network_connect_raw", flood.port, 0, 100000, done);
    std::string end;
    for (const std::string& l : out)
    {
        if (l.rfind("end ", 0) == 0)
        {
            end = l;
            continue;
        }
        int got = 0, calmGot = 0;
        ASSERT_EQ(sscanf(l.c_str(), "f %d %d", &got, &calmGot), 2) << l;
        EXPECT_LE(got, NETWORK_FRAME_READ_BYTES);
    }
    EXPECT_EQ(end, "end " + std::to_string(size) + " 0") << "every byte, in its order";
    EXPECT_TRUE(flood.sentAll);
}

TEST_F(NetworkFlood, AServersClientIsHandedOnAShareAFrameWholeAndInOrder)
{
    // Entries: 0 the game's framed server, 1 its client, 2 the connection the server
    // accepted (the flooded one). The client sends 3000 one-byte packets in its
    // first step.
    const int count = 3000;
    const std::string port = Num(testgame::FreePort());
    const std::string sockets = Set("server", Call("network_create_server", {Num(0), port, Num(4)})) +
                                Set("client", Call("network_create_socket", {Num(0)})) +
                                Do(Call("network_connect", {Get("client"), Str("127.0.0.1"), port})) +
                                Set("flood", Num(2)) + Set("b", Call("buffer_create", {Num(1), Num(0), Num(1)}));
    const std::string send =
        Set("k", Num(0)) + "sendloop:\n" + Get("k") + Num(count) + "    set.v.v lt\n    bf sent\n" +
        Do(Call("buffer_poke", {Get("b"), Num(0), Num(1), Get("k") + Num(251) + "    mod.v.v\n"})) +
        Do(Call("network_send_packet", {Get("client"), Get("b"), Num(1)})) + Add("k", Num(1)) +
        "    b sendloop\nsent:\n";
    const long long frames = 300;
    const auto out = RunGame(sockets, IfEqual(Get("steps"), Num(1), send, "notfirst"), frames);
    ASSERT_EQ(out.size(), (size_t)frames + 1) << testing::PrintToString(out);
    for (long long i = 0; i < frames; ++i)
    {
        int got = 0, calmGot = 0;
        ASSERT_EQ(sscanf(out[i].c_str(), "f %d %d", &got, &calmGot), 2) << out[i];
        EXPECT_LE(got, NETWORK_FRAME_PACKETS) << "frame " << i;
    }
    EXPECT_EQ(out.back(), "end " + std::to_string(count) + " 0") << "every packet, in its order";
}
