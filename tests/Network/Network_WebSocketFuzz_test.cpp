// The WebSocket client against a fuzzing server of our own (ws_fuzz_server.py):
// a game connects to each case in turn, echoes every message with its kind and
// goes on to the next case when the connection ends; the server judges what the
// client did (echoes, pongs, the closing handshake, failing with 1002 and 1007
// where RFC 6455 says) and prints a verdict for each case. Each test runs one
// part of the cases in one game.
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/ScriptServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace gamesrc;

namespace
{
struct FuzzServer : testserver::ScriptServer
{
    std::string log;
    // The verdict lines of the cases first..last, waiting for the stragglers.
    std::map<int, std::string> Verdicts(int first, int last)
    {
        std::map<int, std::string> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;)
        {
            std::istringstream lines(log);
            out.clear();
            for (std::string l; std::getline(lines, l);)
            {
                int n = 0;
                char id[32] = {};
                if (sscanf(l.c_str(), "CASE %d %31s", &n, id) == 2 && n >= first && n <= last)
                    out[n] = l.substr(l.find(id));
            }
            if ((int)out.size() >= last - first + 1 || std::chrono::steady_clock::now() > end) return out;
            pollfd p{output, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t r = read(output, buf, sizeof buf);
            if (r <= 0) return out;
            log.append(buf, (size_t)r);
        }
    }
};

// The game: connects to case `first`, echoes what comes, and at the end of each
// connection (a type 2 event) destroys its socket and connects to the next;
// after `last` it ends.
std::string FuzzGame(int port, int first, int last)
{
    const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/runCase?case=";
    auto next = [&](const std::string& tag)
    {
        return "loop" + tag + ":\n" + Get("case") + "    pushi.e " + std::to_string(last) +
               "\n    set.i.v gt\n    bf go" + tag + "\n" + Do(Call("game_end")) + "    b done" + tag + "\ngo" + tag +
               ":\n" + Set("s", Call("network_create_socket", {Num(6)})) +
               Call("network_connect_raw", {Get("s"), Str(url) + Call("string", {Get("case")}) + "    add.v.v\n", Num(0)}) +
               "    pushi.e 0\n    set.i.v ge\n    bt done" + tag + "\n" + Do(Call("network_destroy", {Get("s")})) +
               "    push.v global.case\n    push.i 1\n    add.i.v\n    pop.v.v global.case\n    b loop" + tag +
               "\ndone" + tag + ":\n";
    };
    const std::string load = "    pushbuiltin.v async_load\n";
    auto key = [&](const char* k) { return Call("ds_map_find_value", {load, Str(k)}); };
    const std::string async =
        key("id") + Get("s") + "    set.v.v eq\n    bf other\n" + key("type") + "    pushi.e 3\n    set.i.v eq\n" +
        "    bf notdata\n" +
        Do(Call("network_send_raw", {Get("s"), key("buffer"), key("size"), key("message_type")})) +
        "    b other\nnotdata:\n" + key("type") + "    pushi.e 2\n    set.i.v eq\n    bf other\n" +
        Do(Call("network_destroy", {Get("s")})) +
        "    push.v global.case\n    push.i 1\n    add.i.v\n    pop.v.v global.case\n" + next("A") + "other:\n";
    return ".window 16 16\n.code create\n" + Set("case", Num(first)) + Set("s", Num(-1)) + next("C") +
           "    exit.i\n.end\n.code async\n" + async + "    exit.i\n.end\n"
           ".object Fuzzer\n    .event create 0 create\n    .event other 68 async\n.endobject\n"
           ".rooms 0\n.room Only\n    .instance Fuzzer 0 0 100001\n.endroom\n";
}

class WebSocketFuzz : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        ASSERT_TRUE(server.Start(std::string(RUNNER_SOURCE_DIR) + "/tests/Network/ws_fuzz_server.py", "wsfuzz", true))
            << "the fuzzing server did not start";
        server.log = server.rest;
    }
    void TearDown() override
    {
        server.Stop();
        HostGame::TearDown();
    }
    // Runs the part's cases in one game; every verdict must be a pass.
    void RunPart(const char* part)
    {
        int first = 0, last = 0;
        ASSERT_EQ(sscanf(server.ready[part].c_str(), "%d-%d", &first, &last), 2) << part;
        const int port = std::atoi(server.ready["port"].c_str());
        HostOptions o;
        // A bound only: the game ends after its last case.
        o.frames = 2000000;
        o.clock = "fake:16666";
        o.saveDir = (dir / "save").string();
        o.commandLine = "-game \"" + Write(FuzzGame(port, first, last)) + "\"";
        EXPECT_EQ(HostDriver_Run(o), 0);
        const std::map<int, std::string> verdicts = server.Verdicts(first, last);
        EXPECT_EQ((int)verdicts.size(), last - first + 1) << "cases without a verdict";
        for (const auto& [n, v] : verdicts)
            EXPECT_NE(v.find(" PASS"), std::string::npos) << "case " << n << ": " << v;
    }
    FuzzServer server;
};
} // namespace

// Sections 1-5: framing, pings, reserved bits and opcodes, fragmentation.
TEST_F(WebSocketFuzz, FramingPingsReservedBitsOpcodesAndFragments)
{
    RunPart("framing");
}

// Section 6: UTF-8 in text, across fragments, failing as soon as it is wrong.
TEST_F(WebSocketFuzz, TextMustBeUtf8)
{
    RunPart("utf8");
}

// Section 7: the closing handshake, its codes and its reasons.
TEST_F(WebSocketFuzz, Closing)
{
    RunPart("closing");
}

// Section 9: messages up to 16 MiB whole, 4 MiB in fragments, 1 MiB in small
// writes, and long exchanges of messages each waiting for its echo.
TEST_F(WebSocketFuzz, LargeMessages)
{
    RunPart("sizes");
}

TEST_F(WebSocketFuzz, LargeFragmentedMessages)
{
    RunPart("fragments");
}

TEST_F(WebSocketFuzz, MessagesInSmallWrites)
{
    RunPart("chops");
}

TEST_F(WebSocketFuzz, ManyRoundTrips)
{
    RunPart("roundtrips");
}
