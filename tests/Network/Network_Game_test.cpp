// Games on loopback: a game's own server and clients talk through the runner's
// start-up and frames, and every network event they see arrives as the async
// "Networking" event (68) with its keys. Misuse reports through the runner's
// errors and console lines.
#include "Files/IO/Async_Event.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/LoopbackPeer.h"
#include "harness/ScriptServer.h"
#include "harness/RegistryOrder.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Each NetworkGame test writes a small game as text, runs it for a bounded number of frames and
// compares what it printed. RunGame wraps the test's create, step and event code around one
// watcher object and returns the lines marked "= " in order, while the runner's own messages stay
// in lines for Printed and CaughtMessages. The tests predict socket ids: a new socket, server or
// accepted connection takes the lowest free entry, counted from 0. Adding a socket to a test's
// create code therefore shifts the ids expected further down.
extern char** environ;

using namespace gamesrc;

namespace
{
// The operand that names the event's map; it has a value worth reading while an async event runs,
// so Key belongs in event code.
const std::string kAsyncLoad = "    pushbuiltin.v async_load\n";

// A key that the event did not set comes back as undefined, which is why the expected lines spell
// that word out for absent fields.
std::string Key(const char* key)
{
    return Call("ds_map_find_value", {kAsyncLoad, Str(key)});
}

// "= name {0}" with the value.
std::string Show(const std::string& name, const std::string& value)
{
    // The "= " at the front is what RunGame filters on; a message printed without it never reaches
    // the returned list.
    return Do(Call("show_debug_message", {Str("= " + name + " {0}"), value}));
}

using testgame::FreePort;

class NetworkGame : public testgame::HostGame
{
  protected:
    // A room whose one instance runs create at its start, step every step (the
    // global "steps" counts them, from 1) and prints each network event as
    // "= ev type id socket size server succeeded message_type port ip", then for
    // data events "= data <the buffer as text>" and the event's own code.
    std::vector<std::string> RunGame(const std::string& create, const std::string& step = "",
                                     const std::string& onEvent = "", long long frames = 8,
                                     const std::string& options = "")
    {
        // The summary line is printed first, then the map is asked for a buffer, and events
        // without one jump to nodata. onEvent stands after that label, so it runs for events with
        // and without data. Its code shares one block with this, so it must not define a label
        // called nodata again.
        const std::string async =
            Do(Call("show_debug_message", {Str("= ev {0} {1} {2} {3} {4} {5} {6} {7} {8}"), Key("type"),
                                           Key("id"), Key("socket"), Key("size"), Key("server"),
                                           Key("succeeded"), Key("message_type"), Key("port"), Key("ip")})) +
            Call("ds_map_exists", {kAsyncLoad, Str("buffer")}) + "    conv.v.b\n    bf nodata\n" +
            Show("data", Call("buffer_read", {Key("buffer"), Num(11)})) + "nodata:\n" + onEvent;
        // The counter is set to 0 before the test's create code and raised before its step code,
        // so both can read it, and the first step already sees 1.
        const std::string src = ".window 16 16\n.code create\n" + Set("steps", Num(0)) + create +
                                "    exit.i\n.end\n.code async\n" + async +
                                "    exit.i\n.end\n.code step\n    push.v global.steps\n    push.i 1\n"
                                "    add.i.v\n    pop.v.v global.steps\n" +
                                step +
                                "    exit.i\n.end\n"
                                ".object Watcher\n    .event create 0 create\n    .event step 0 step\n"
                                "    .event other 68 async\n.endobject\n.rooms 0\n.room Only\n"
                                "    .instance Watcher 0 0 100001\n.endroom\n";
        // Drops what an earlier run left behind, so the filter below and Printed see this game's
        // output alone.
        lines.clear();
        // The options are joined straight to -game, so a caller must end them with a space, as
        // "-networkdebug " does.
        EXPECT_EQ(Run(options + "-game \"" + Write(src) + "\"", frames), 0);
        std::vector<std::string> out;
        // rfind with position 0 tests for a prefix without searching the rest of the line. "= sent
        // 18" comes back as "sent 18".
        for (const std::string& l : lines)
            if (l.rfind("= ", 0) == 0) out.push_back(l.substr(2));
        return out;
    }
    // Searches the unfiltered lines for a piece of text, so it finds runner messages as well as
    // the game's own prints, which still carry their "= " here.
    bool Printed(const std::string& text) const
    {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Code run at one step only.
    static std::string AtStep(int n, const std::string& code)
    {
        // The label is built from the step number, for instance skip3, so one step code can hold
        // several of these blocks as long as their numbers differ.
        const std::string skip = "skip" + std::to_string(n);
        return Get("steps") + "    pushi.e " + std::to_string(n) + "\n    set.i.v eq\n    bf " + skip + "\n" +
               code + skip + ":\n";
    }
    // global.name = a buffer holding text and its terminator.
    static std::string TextBuffer(const std::string& name, const std::string& text)
    {
        // The terminator counts towards the length a test sends: "hello" fills 6 bytes, and
        // sending 6 carries the whole text with its end.
        return Set(name, Call("buffer_create", {Num(64), Num(1), Num(1)})) +
               Do(Call("buffer_write", {Get(name), Num(11), Str(text)}));
    }
};
} // namespace

// Everything up to the two sends happens in the create code. The synchronous connect returns after
// the handshake with the game's own server, so entry 2 exists by the time the last send names it.
// Framing adds 12 bytes to what a send reports: 6 bytes of text give 18. The receiver's size is 6
// again, because the header is taken off before the event.
TEST_F(NetworkGame, AGamesOwnServerAndClientShakeHandsAndExchangePackets)
{
    const int port = FreePort();
    const std::string P = Num(port);
    // Entries: 0 the server, 1 the client, 2 the connection the server accepted.
    const std::string create =
        Set("server", Call("network_create_server", {Num(0), P, Num(4)})) +
        Set("client", Call("network_create_socket", {Num(0)})) +
        Show("connect", Call("network_connect", {Get("client"), Str("127.0.0.1"), P})) +
        TextBuffer("b", "hello") +
        Show("sent", Call("network_send_packet", {Get("client"), Get("b"), Num(6)})) +
        TextBuffer("w", "world") + Show("sent", Call("network_send_packet", {Num(2), Get("w"), Num(6)}));
    // A data event's buffer lives only while the event runs.
    const auto out = RunGame(Set("last", Num(-1)) + create,
                             AtStep(3, Do(Call("network_destroy", {Get("client")}))) +
                                 AtStep(6, Show("kept", Call("buffer_exists", {Get("last")}))),
                             Call("ds_map_exists", {kAsyncLoad, Str("buffer")}) +
                                 "    conv.v.b\n    bf nobuf\n" + Set("last", Key("buffer")) + "nobuf:\n");
    const std::string ip = "127.0.0.1";
    const std::string p = std::to_string(port);
    // Data that arrives on an accepted connection carries its server's id, here 0, while data on
    // the client has undefined in that place. A disconnect names the server as id and the lost
    // connection as socket. The client destroyed at step 3 gets no event of its own. The final 0
    // shows that a buffer id saved during an event is dead by step 6.
    const std::vector<std::string> expected = {
        "connect 0",
        "sent 18",
        "sent 18",
        // Connected: the server's id, the client's entry, the listening port.
        "ev 1 0 2 undefined undefined undefined undefined " + p + " " + ip,
        "ev 3 2 undefined 6 0 undefined undefined " + p + " " + ip,
        "data hello",
        "ev 3 1 undefined 6 undefined undefined undefined " + p + " " + ip,
        "data world",
        "ev 2 0 2 undefined undefined undefined undefined " + p + " " + ip,
        "kept 0",
    };
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(Printed("Socket(1): Handshake completed."));
}

TEST_F(NetworkGame, ARawServerRefusesClientsBeyondItsMaximum)
{
    const std::string P = Num(FreePort());
    std::string create = Set("server", Call("network_create_server_raw", {Num(0), P, Num(2)}));
    // Three clients for two places: the third is the one turned away.
    for (int i = 1; i <= 3; ++i)
    {
        const std::string c = "c" + std::to_string(i);
        create += Set(c, Call("network_create_socket", {Num(0)})) +
                  Show("connect", Call("network_connect_raw", {Get(c), Str("127.0.0.1"), P}));
    }
    // Destroying the server frees its two clients' entries too, without events.
    const auto out = RunGame(create, AtStep(5, Do(Call("network_destroy", {Get("server")})) +
                                                   Show("free", Call("network_create_socket", {Num(0)})) +
                                                   Show("free", Call("network_create_socket", {Num(0)})) +
                                                   Show("free", Call("network_create_socket", {Num(0)}))));
    // Clients 1-3 are entries 1-3; the two taken get entries 4 and 5 at once.
    ASSERT_GE(out.size(), 6u);
    EXPECT_EQ(out[3].substr(0, 9), "ev 1 0 4 ");
    EXPECT_EQ(out[4].substr(0, 9), "ev 1 0 5 ");
    EXPECT_EQ(out[5].substr(0, 13), "ev 3 3 undefi");
    // 3 connect results, 2 connections, 2 lines for the refusal and 3 new sockets make 10. A
    // disconnect event for either freed connection would make the list longer.
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[6], "data LF:BYE");
    // Clients 1 to 3 still hold their entries after the server has gone, so the new sockets fill
    // the gaps 0, 4 and 5, lowest first.
    EXPECT_EQ(std::vector<std::string>(out.begin() + 7, out.end()),
              (std::vector<std::string>{"free 0", "free 4", "free 5"}));
    EXPECT_TRUE(Printed("Client Refused: 127.0.0.1"));
}

TEST_F(NetworkGame, AWrongHandshakeAnswerIsDroppedWithoutAnEvent)
{
    const int port = FreePort();
    const std::string P = Num(port);
    // A raw client answers the greeting with 16 wrong bytes.
    const std::string create = Set("server", Call("network_create_server", {Num(0), P, Num(4)})) +
                               Set("c", Call("network_create_socket", {Num(0)})) +
                               Do(Call("network_connect_raw", {Get("c"), Str("127.0.0.1"), P})) +
                               Set("wrong", Call("buffer_create", {Num(16), Num(0), Num(1)}));
    // Passed as onEvent, this runs at any network event. The greeting is the one event of this
    // game, so the answer goes out once.
    const std::string answer = Do(Call("network_send_raw", {Get("c"), Get("wrong"), Num(16)}));
    const auto out = RunGame(create, "", answer);
    // The raw client sees the greeting as plain data: 17 characters and a terminator make 18
    // bytes. The list is compared whole, so it also proves that the server reported neither a
    // connection nor a disconnection for a client that never logged in.
    EXPECT_EQ(out, (std::vector<std::string>{"ev 3 1 undefined 18 undefined undefined undefined " +
                                                 std::to_string(port) + " 127.0.0.1",
                                             "data LF:Parlor-Connect"}));
    EXPECT_TRUE(Printed("ERROR: login failed"));
}

TEST_F(NetworkGame, AsynchronousConnectsReportOnceThroughTheQueue)
{
    const int open = FreePort();
    const int closed = FreePort();
    // Entry 0 is the server and the three clients are 1 to 3. An asynchronous connect returns the
    // client's entry and leaves the outcome to a later event. Nothing listens on the second port,
    // so b must fail.
    const std::string create =
        Set("server", Call("network_create_server", {Num(0), Num(open), Num(4)})) +
        Set("a", Call("network_create_socket", {Num(0)})) +
        Show("async", Call("network_connect_async", {Get("a"), Str("127.0.0.1"), Num(open)})) +
        Set("b", Call("network_create_socket", {Num(0)})) +
        Show("async", Call("network_connect_async", {Get("b"), Str("127.0.0.1"), Num(closed)})) +
        Set("c", Call("network_create_socket", {Num(0)})) +
        Show("raw async", Call("network_connect_raw_async", {Get("c"), Str("::1"), Num(open)}));
    const auto out = RunGame(create, "", "", 12);
    // The results may arrive in any order, so lines are looked up instead of being compared by
    // position.
    auto has = [&](const std::string& line) { return std::find(out.begin(), out.end(), line) != out.end(); };
    EXPECT_TRUE(has("async 1"));
    EXPECT_TRUE(has("async 2"));
    EXPECT_TRUE(has("raw async 3"));
    const std::string o = std::to_string(open);
    // In a result event both id and socket name the connecting entry, and the sixth value after
    // "ev" is the outcome: 0 for b, whose port is closed, 1 for the other two. The raw client
    // succeeds although it takes no part in the handshake.
    EXPECT_TRUE(has("ev 4 2 2 undefined undefined 0 undefined " + std::to_string(closed) + " 127.0.0.1"));
    EXPECT_TRUE(has("ev 4 1 1 undefined undefined 1 undefined " + o + " 127.0.0.1"));
    EXPECT_TRUE(has("ev 4 3 3 undefined undefined 1 undefined " + o + " ::1"));
    // The lookups above would also pass if a line came twice; counting by prefix rules that out.
    int results = 0, connected = 0;
    for (const std::string& l : out)
    {
        results += l.rfind("ev 4 ", 0) == 0;
        connected += l.rfind("ev 1 0 ", 0) == 0;
    }
    EXPECT_EQ(results, 3) << "one result per connect";
    // The raw client never answers the greeting, so only one client logs in.
    EXPECT_EQ(connected, 1);
}

TEST_F(NetworkGame, DatagramsToAUdpServerFramedAndUnframed)
{
    // These ports are probed as datagram ports, since a number that is free for TCP can still be
    // taken for UDP.
    const int port = FreePort(SOCK_DGRAM), other = FreePort(SOCK_DGRAM);
    const std::string P = Num(port);
    const std::string create =
        Set("server", Call("network_create_server", {Num(1), P, Num(4)})) +
        Set("u", Call("network_create_socket", {Num(1)})) + TextBuffer("b", "012345678") +
        Show("udp", Call("network_send_udp", {Get("u"), Str("127.0.0.1"), P, Get("b"), Num(10)})) +
        Show("udp raw", Call("network_send_udp_raw", {Get("u"), Str("127.0.0.1"), P, Get("b"), Num(10)})) +
        Show("nowhere",
             Call("network_send_udp", {Get("u"), Str("no-such-host.invalid"), P, Get("b"), Num(10)})) +
        // A count past the buffer is clamped to its 64 bytes; a negative one sends nothing.
        Show("clamped", Call("network_send_udp_raw", {Get("u"), Str("::1"), P, Get("b"), Num(1000)})) +
        Show("negative", Call("network_send_udp_raw", {Get("u"), Str("::1"), P, Get("b"), Num(-1)})) +
        // A socket bound to its own port receives; its port cannot be taken twice.
        Set("e", Call("network_create_socket_ext", {Num(1), Num(other)})) +
        Show("taken", Call("network_create_socket_ext", {Num(1), Num(other)})) +
        Do(Call("network_send_udp", {Get("u"), Str("127.0.0.1"), Num(other), Get("b"), Num(4)}));
    auto out = RunGame(create, "", "", 8, "-networkdebug ");
    // Six results from the create code come first, then four datagrams with an event line and a
    // data line each: 6 + 8 = 14.
    ASSERT_EQ(out.size(), 14u) << testing::PrintToString(out);
    EXPECT_EQ(out[5], "taken -1");
    // Four bytes were sent, which leaves the terminator behind; reading the buffer as text still
    // ends after "0123".
    EXPECT_EQ(out.back(), "data 0123");
    EXPECT_EQ(out[out.size() - 2].substr(0, 20), "ev 3 2 undefined 4 u") << "the ext socket's entry";
    EXPECT_TRUE(Printed("WRI : ")) << "-networkdebug dumps what goes out";
    // Removing the "taken" line leaves the five send results at 0 to 4 and puts the server's first
    // event at 5, the positions used from here on.
    out.erase(out.begin() + 5);
    // The framed datagram reports its 10 bytes plus the 12 of the header, and the raw one 10. A
    // name that does not resolve and a negative count both give -1.
    EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 5),
              (std::vector<std::string>{"udp 22", "udp raw 10", "nowhere -1", "clamped 64", "negative -1"}));
    // The server's events: its own id, the sender's address and port.
    EXPECT_EQ(out[5].substr(0, 17), "ev 3 0 undefined ");
    EXPECT_NE(out[5].find(" 10 undefined"), std::string::npos) << "the header is gone: " << out[5];
    EXPECT_EQ(out[6], "data 012345678");
    // The raw datagram also arrives with size 10, so the game cannot tell from the size which of
    // the two calls sent it.
    EXPECT_NE(out[7].find(" 10 undefined"), std::string::npos) << out[7];
    EXPECT_EQ(out[8], "data 012345678");
    EXPECT_NE(out[9].find(" 64 undefined"), std::string::npos) << out[9];
    EXPECT_NE(out[9].find(" ::1"), std::string::npos) << out[9];
}

TEST_F(NetworkGame, MisuseReportsItsErrorsAndResults)
{
    const std::string P = Num(FreePort());
    // This socket and the 63 from the loop fill entries 0 to 63, which is the whole table.
    std::string fill = Set("first", Call("network_create_socket", {Num(0)}));
    for (int i = 1; i < 64; ++i)
        fill += Do(Call("network_create_socket", {Num(0)}));
    // The table is full for the first call; the others fail before they take an entry.
    const std::string create =
        fill +
        CatchEach(
            {Call("network_create_socket", {Num(0)}), Call("network_create_server", {Num(0), P, Num(55)}),
             Call("network_create_server", {Num(0), P, Num(0)}),
             Call("network_create_server", {Num(7), P, Num(3)}), Call("network_create_socket", {Num(2)}),
             Call("network_set_config", {Num(9)}), Call("network_connect", {Get("first"), Str("127.0.0.1")}),
             Call("network_send_raw", {Num(1), Num(0), Num(1), Num(3)}),
             Call("network_send_raw", {Num(1), Num(0), Num(1), Num(4)})}) +
        Do(Call("network_destroy", {Num(5)})) + Show("again", Call("network_create_socket", {Num(0)})) +
        Do(Call("network_destroy", {Num(64)})) + Do(Call("network_destroy", {Num(6)})) +
        Do(Call("network_destroy", {Num(7)})) + Do(Call("network_destroy", {Num(8)})) +
        Show("54", Call("network_create_server", {Num(0), P, Num(54)})) +
        Show("bad index", Call("network_set_timeout", {Num(64), Num(1), Num(1)})) +
        Show("resolve", Call("network_resolve", {Str("localhost")}));
    // One frame is enough, because the create code does all the work. The returned list is not
    // needed: the checks read the unfiltered lines.
    RunGame(create, "", "", 1);
    // Nine calls give nine messages in the same order, so each failing call must leave the
    // following ones running. In the last two, option 3 is reported as both send modes at once and
    // option 4 as an unknown value.
    EXPECT_EQ(CaughtMessages(lines),
              (std::vector<std::string>{
                  "Cannot allocate any more sockets",
                  "Maximum number of clients for server must be less than 54 on this platform",
                  "Maximum number of clients for server cannot be less than 1",
                  "Error: WSS not yet implemented", "Error: Bluetooth not yet implemented",
                  "network_set_config : unknown parameter", "Illegal argument count",
                  "network_send_raw() - Invalid combined use of network_send_binary and "
                  "network_send_text",
                  "network_send_raw() - Invalid 'options' parameter"}));
    // Destroying entry 5 makes it the one gap in a full table, so the next socket must get exactly
    // that id.
    EXPECT_TRUE(Printed("= again 5"));
    // Entries 6, 7 and 8 were freed before, and the server takes the lowest of them.
    EXPECT_TRUE(Printed("= 54 6"));
    EXPECT_TRUE(Printed("FreeSocket: Specified socket 64 invalid"));
    // Valid entries end at 63, so index 64 is the first one past the table; the call answers 0
    // instead of raising an error.
    EXPECT_TRUE(Printed("= bad index 0"));
    EXPECT_TRUE(Printed("= resolve 127.0.0.1"));
}

TEST_F(NetworkGame, SendRawOnATcpSocketReportsAWebSocketOptionAndStillSends)
{
    const std::string P = Num(FreePort());
    // Entry 0 is the server, 1 the client and 2 the accepted connection. "raw!" with its
    // terminator is 5 bytes. Both sends happen in the create code, before a frame has read the
    // connection, so the server finds them together.
    const std::string create = Set("server", Call("network_create_server_raw", {Num(0), P, Num(2)})) +
                               Set("c", Call("network_create_socket", {Num(0)})) +
                               Do(Call("network_connect_raw", {Get("c"), Str("127.0.0.1"), P})) +
                               TextBuffer("b", "raw!") +
                               CatchEach({Call("network_send_raw", {Get("c"), Get("b"), Num(5), Num(1)})}) +
                               Show("plain", Call("network_send_raw", {Get("c"), Get("b"), Num(5)})) +
                               Show("server", Call("network_send_raw", {Get("server"), Get("b"), Num(5)}));
    const auto out = RunGame(create);
    EXPECT_EQ(CaughtMessages(lines),
              std::vector<std::string>{"network_send_raw() - Invalid use of network_send_binary option with "
                                       "non-WebSocket socket"});
    EXPECT_TRUE(Printed("= plain 5"));
    EXPECT_TRUE(Printed("= server -1"));
    EXPECT_TRUE(Printed("network_send_raw() - can only be used on TCP sockets (not servers)"));
    // Both sends arrived: one stream of 10 bytes for the raw server's client.
    int data = 0;
    // Matches a data event on connection 2 with size 10 and server 0. Had the send with the
    // rejected option been dropped, the size would be 5 and nothing would match.
    for (const std::string& l : out)
        data += l.rfind("ev 3 2 ", 0) == 0 && l.find(" 10 0 ") != std::string::npos;
    EXPECT_EQ(data, 1);
}

namespace
{
// Debian's interpreter, where python3-websockets is installed.
const char* Python()
{
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// tests/Network/ws_client.py, started before the game and let go when the game starts.
struct WebSocketPeer
{
    // Stays -1 until a process has been started, and the destructor then has nothing to stop.
    pid_t pid = -1;
    // The pipe ends held by the test: input is written to reach the script, output is read for
    // what it prints. -1 means not open.
    int input = -1, output = -1;
    explicit WebSocketPeer(int port)
    {
        pid = testserver::SpawnPython(std::string(RUNNER_SOURCE_DIR) + "/tests/Network/ws_client.py",
                                      std::to_string(port), input, output);
    }
    // RunGame blocks until the game is over, so this has to be called before it. The check makes
    // sure all 3 bytes went out.
    void Go() { EXPECT_EQ(write(input, "go\n", 3), 3); }
    // Everything it printed, once it has ended (at most 20 s).
    std::string Finish()
    {
        std::string text;
        // 200 rounds of at most 100 ms each give the 20 s limit. A round that times out is simply
        // repeated, and a read of 0 bytes means the script has closed its output. When the limit
        // is reached, the text so far is returned, and the caller's checks then fail with it as
        // their message.
        for (int waited = 0; waited < 200; ++waited)
        {
            pollfd p{output, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[512];
            const ssize_t n = read(output, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, (size_t)n);
        }
        return text;
    }
    ~WebSocketPeer()
    {
        if (input >= 0) close(input);
        if (output >= 0) close(output);
        if (pid > 0)
        {
            // The child has not been waited for yet, so its pid cannot have passed to another
            // process, even if it ended long ago. The waitpid that follows collects it and leaves
            // no zombie.
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};
} // namespace

TEST_F(NetworkGame, ARealWebSocketClientUpgradesShakesHandsAndExchangesPackets)
{
    // Probes for the module first, so a machine without it skips the test instead of failing it.
    if (system((std::string(Python()) + " -c 'import websockets' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "python3-websockets is not installed (scripts/install-deps)";
    const int port = FreePort();
    WebSocketPeer peer(port);
    ASSERT_GT(peer.pid, 0);
    const std::string create = Set("server", Call("network_create_server", {Num(6), Num(port), Num(4)}));
    // Data comes back to its sender; the game ends when the client has gone.
    const std::string onEvent =
        Key("type") + "    pushi.e 3\n    set.i.v eq\n    bf notdata\n" +
        Show("echo", Call("network_send_packet", {Key("id"), Key("buffer"), Key("size")})) + "notdata:\n" +
        Key("type") + "    pushi.e 2\n    set.i.v eq\n    bf notgone\n" + Do(Call("game_end")) + "notgone:\n";
    peer.Go();
    // The client is a separate process that needs real time, so the frame count is just a generous
    // bound; the game normally ends itself at the disconnect event.
    const auto out = RunGame(create, "", onEvent, 60000);
    const std::string said = peer.Finish();
    EXPECT_NE(said.find("accept True"), std::string::npos) << said;
    EXPECT_NE(said.find("greeting True"), std::string::npos) << said;
    EXPECT_NE(said.find("confirmation True"), std::string::npos) << said;
    EXPECT_NE(said.find("echo True"), std::string::npos) << said;
    EXPECT_NE(said.find("lowercase answer b''"), std::string::npos) << said;
    EXPECT_NE(said.find("done"), std::string::npos) << said;
    const std::string p = std::to_string(port);
    // One connection, one data event with its text, the echo's result and one disconnection. The
    // upgrade that failed for its missing header, checked at the end, adds no event to these five.
    ASSERT_EQ(out.size(), 5u) << testing::PrintToString(out);
    EXPECT_EQ(out[0], "ev 1 0 1 undefined undefined undefined undefined " + p + " 127.0.0.1");
    // A binary message: message_type 1; the packet's header is gone.
    EXPECT_EQ(out[1], "ev 3 1 undefined 9 0 undefined 1 " + p + " 127.0.0.1");
    EXPECT_EQ(out[2], "data hello ws");
    // "hello ws" and its terminator are 9 bytes. On this WebSocket connection the send reports the
    // payload alone, unlike the framed TCP send, which counts 12 more.
    EXPECT_EQ(out[3], "echo 9");
    EXPECT_EQ(out[4], "ev 2 0 1 undefined undefined undefined undefined " + p + " 127.0.0.1");
    EXPECT_TRUE(Printed("WS handshake failed ('Connection' was not sent)."));
}

TEST(NetworkBuiltins, RegisterInTheirFixedOrder)
{
    testgame::Game g(".rooms 0\n.room Only\n.endroom\n");
    ASSERT_TRUE(g.ok()) << g.error();
    // Each pair is a name and its argument count. The entries with -1 take a varying number: these
    // tests call network_send_raw with three and with four arguments, and network_set_config with
    // one and with two.
    testgame::ExpectRegisteredInOrder({{"network_create_socket", 1},
                                       {"network_create_socket_ext", 2},
                                       {"network_create_server", 3},
                                       {"network_create_server_raw", 3},
                                       {"network_connect", 3},
                                       {"network_connect_raw", 3},
                                       {"network_connect_async", 3},
                                       {"network_connect_raw_async", 3},
                                       {"network_send_packet", 3},
                                       {"network_send_raw", -1},
                                       {"network_send_broadcast", 3},
                                       {"network_send_udp", 5},
                                       {"network_send_udp_raw", 5},
                                       {"network_resolve", 1},
                                       {"network_destroy", 1},
                                       {"network_set_timeout", 3},
                                       {"network_set_config", -1}});
}

TEST_F(NetworkGame, ASynchronousConnectBeyondTheMaximumIsRefusedAtOnce)
{
    const std::string P = Num(FreePort());
    // The server has one place. Client a is entry 1 and its accepted connection entry 2, so b
    // becomes 3, the number in the refusal message. A synchronous connect waits for the server's
    // answer, which is why the refusal shows up as its return value.
    const std::string create = Set("server", Call("network_create_server", {Num(0), P, Num(1)})) +
                               Set("a", Call("network_create_socket", {Num(0)})) +
                               Show("first", Call("network_connect", {Get("a"), Str("127.0.0.1"), P})) +
                               Set("b", Call("network_create_socket", {Num(0)})) +
                               Show("second", Call("network_connect", {Get("b"), Str("::1"), P}));
    const auto out = RunGame(create, "", "", 2);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], "first 0");
    EXPECT_EQ(out[1], "second -1");
    EXPECT_TRUE(Printed("Socket(3): The server refused the connection (LF:BYE)."));
}

TEST_F(NetworkGame, AClientHandshakeFailsOnAWrongGreetingAndTimesOutWithoutOne)
{
    const int wrong = FreePort(), silent = FreePort();
    // Two raw servers: one greets its clients with one letter wrong, one never greets.
    const std::string create = Do(Call("network_set_config", {Num(0), Num(200)})) +
                               Set("x", Call("network_create_server_raw", {Num(0), Num(wrong), Num(2)})) +
                               Set("y", Call("network_create_server_raw", {Num(0), Num(silent), Num(2)})) +
                               Set("a", Call("network_create_socket", {Num(0)})) +
                               Do(Call("network_connect_async", {Get("a"), Str("127.0.0.1"), Num(wrong)})) +
                               Set("b", Call("network_create_socket", {Num(0)})) +
                               Do(Call("network_connect_async", {Get("b"), Str("127.0.0.1"), Num(silent)})) +
                               TextBuffer("g", "LF:Parlor-Connecx");
    // The first part runs for a new connection on server x alone; both of its tests jump to
    // notnew, so y stays silent. The false greeting has the same 18 bytes as the right one, which
    // makes the client fail on the content and not on the length. The second part records the step
    // at which a connect result arrived.
    const std::string onEvent =
        Key("type") + "    pushi.e 1\n    set.i.v eq\n    bf notnew\n" + Key("id") + Get("x") +
        "    set.v.v eq\n    bf notnew\n" + Do(Call("network_send_raw", {Key("socket"), Get("g"), Num(18)})) +
        "notnew:\n" + Key("type") + "    pushi.e 4\n    set.i.v eq\n    bf notdone\n" +
        Show("at step", Get("steps")) + "notdone:\n";
    const auto out = RunGame(create, "", onEvent, 40);
    std::vector<std::string> results;
    for (const std::string& l : out)
        if (l.rfind("ev 4 ", 0) == 0) results.push_back(l.substr(0, 30));
    EXPECT_EQ(results,
              (std::vector<std::string>{"ev 4 2 2 undefined undefined 0", "ev 4 3 3 undefined undefined 0"}));
    EXPECT_TRUE(Printed("Socket(2): Handshake step 1 failed (format mismatch)."));
    EXPECT_TRUE(Printed("Socket(3): Handshake step 1 timed out"));
    // 200 ms of the fake clock are 12 frames of 16.7 ms.
    std::vector<std::string> steps;
    for (const std::string& l : out)
        if (l.rfind("at step ", 0) == 0) steps.push_back(l);
    ASSERT_EQ(steps.size(), 2u);
    // The second result is the silent server's. "at step " is 8 characters long, and the number
    // follows. The upper bound of 16 leaves a few frames of slack, while less than 12 would mean
    // that the limit was cut short.
    const int late = std::stoi(steps[1].substr(8));
    EXPECT_GE(late, 12);
    EXPECT_LE(late, 16);
}

TEST_F(NetworkGame, AWebSocketClientThatLeavesBeforeItsUpgradeStillDisconnects)
{
    const std::string P = Num(FreePort());
    const std::string create = Set("server", Call("network_create_server", {Num(6), P, Num(4)})) +
                               Set("c", Call("network_create_socket", {Num(0)})) +
                               Do(Call("network_connect_raw", {Get("c"), Str("127.0.0.1"), P}));
    // The raw client never asks for the upgrade and goes away at step 3.
    const auto out = RunGame(create, AtStep(3, Do(Call("network_destroy", {Get("c")}))));
    ASSERT_EQ(out.size(), 1u) << testing::PrintToString(out);
    // The sole event is the disconnection of entry 2, with no connection event before it. Game
    // code must therefore cope with losing a socket it was never told about.
    EXPECT_EQ(out[0].substr(0, 9), "ev 2 0 2 ");
}
