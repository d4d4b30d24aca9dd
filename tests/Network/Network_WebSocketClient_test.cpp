// The WebSocket client: the URL parser, frame headers and the upgrade request as
// tables; then games connecting as clients over ws:// and wss:// to the small
// servers of ws_server.py (standard library only, certificates made by openssl
// at test time and trusted through the runner's CA file), and to a game's own
// WebSocket server with the native handshake travelling as binary messages.
#include "Files/Network/Network_Server.h"
#include "Files/Network/Network_Socket.h"
#include "Files/Network/Network_WebSocketClient.h"
#include "harness/ConsoleLines.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/LoopbackPeer.h"
#include "harness/ScriptServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Checks the WebSocket client from its smallest parts up to whole games. The first tests call the
// URL parser, the frame encoder, the request builder and the UTF-8 validator directly; the next
// ones put a client on one end of a socketpair and play the server by hand, with F building server
// frames and ClientFrames decoding the replies. The game tests assemble a small script, run it
// through RunGame and compare the lines it prints with "= " in front. They share one server
// process for the whole suite, and its log keeps growing from test to test, so a check on the log
// also sees what earlier tests caused.
extern char** environ;

using namespace gamesrc;
namespace fs = std::filesystem;

// ---- tables -------------------------------------------------------------------

TEST(WebSocketUrl, ParsesOrRefuses)
{
    struct Case
    {
        const char* text;
        bool secureByDefault;
        bool ok;
        int secure;
        // The host is expected without the brackets of an IPv6 literal, so "[::1]" is stored as
        // "::1"; the request builder has to put them back.
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"ws://example.com/chat", false, true, 0, "example.com", 80, "/chat"},
        {"wss://[::1]:9000", false, true, 1, "::1", 9000, "/"},
        {"wss://host", false, true, 1, "host", 443, "/"},
        {"127.0.0.1:81/a/b?q=1", true, true, 1, "127.0.0.1", 81, "/a/b?q=1"},
        {"localhost", false, true, 0, "localhost", 80, "/"},
        {"ws:///host:1/", false, true, 0, "host", 1, "/"},
        {"http://example.com/", false, false, 0, "", 0, ""},
        {"ws://example.com:/", false, false, 0, "", 0, ""},
        {"ws://example.com:70000/", false, false, 0, "", 0, ""},
        {"ws://example.com:8x/", false, false, 0, "", 0, ""},
        {"ws://[::1/", false, false, 0, "", 0, ""},
        {"ws:///", false, false, 0, "", 0, ""},
    };
    for (const Case& c : cases)
    {
        WebSocketUrl u;
        ASSERT_EQ(ParseWebSocketUrl(c.text, c.secureByDefault, &u), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(u.secure, c.secure) << c.text;
        EXPECT_EQ(u.host, c.host) << c.text;
        EXPECT_EQ(u.port, c.port) << c.text;
        EXPECT_EQ(u.path, c.path) << c.text;
    }
}

// The lengths sit on both sides of each change of form: up to 125 the length fits the second byte,
// from 126 to 65535 two more bytes carry it, and from 65536 eight more do. That gives headers of
// 2, 4 and 10 bytes, and a mask adds 4 to each.
TEST(WebSocketFrame, HeaderSizeFollowsTheLengthAndTheMask)
{
    const uint8_t mask[4] = {1, 2, 3, 4};
    struct Case
    {
        int32_t length;
        int32_t header;
    } cases[] = {{125, 2}, {126, 4}, {65535, 4}, {65536, 10}};
    for (const Case& c : cases)
    {
        // 14 is the largest header, 10 bytes plus the 4-byte key, so the 65536 case fills the
        // output exactly: 10 + 4 + 65536 = 65550.
        std::vector<uint8_t> payload((size_t)c.length, 'a'), out((size_t)c.length + 14);
        // With no output buffer and a capacity of 0 the encoder only reports the size it would
        // need, here for an unmasked frame.
        EXPECT_EQ(EncodeWebSocketFrame(2, payload.data(), c.length, nullptr, nullptr, 0),
                  c.header + c.length);
        const int32_t masked =
            EncodeWebSocketFrame(2, payload.data(), c.length, mask, out.data(), (int32_t)out.size());
        ASSERT_EQ(masked, c.header + 4 + c.length) << c.length;
        // 0x82 is the final-fragment bit 0x80 together with opcode 2, the binary message.
        EXPECT_EQ(out[0], 0x82);
        // The top bit of the second byte announces the key; the low seven bits hold the length or
        // the marker for a longer form, so they are masked out here.
        EXPECT_EQ(out[1] & 0x80, 0x80);
        // The payload is XORed with the key byte by byte.
        EXPECT_EQ(out[(size_t)c.header + 4], 'a' ^ 1);
        EXPECT_EQ(out[(size_t)c.header + 5], 'a' ^ 2);
    }
}

// Compares the whole request as one string, so a change in the order, spelling or spacing of its
// lines fails here. The optional protocol line comes last, just before the blank line that ends
// the request.
TEST(WebSocketRequest, LinesInOrderAndTheHostPortRule)
{
    vxSocket s(eSocketType_ws, NETWORK_SCRIPT_MESSAGE_LIMIT);
    struct Case
    {
        const char* url;
        const char* protocol;
        // The port is written only when it differs from the default of the connection's kind. The
        // test clears u.secure after parsing but u.port stays 443, so the second row counts as a
        // plain connection on an unusual port and expects "example.com:443"; the first row, on
        // port 80, expects no port.
        const char* host;
    } cases[] = {{"ws://example.com/chat", nullptr, "example.com"},
                 {"wss://example.com", "chat.v1", "example.com:443"},
                 {"ws://[::1]:9000/x", nullptr, "[::1]:9000"}};
    std::string firstKey;
    for (const Case& c : cases)
    {
        WebSocketUrl u;
        ASSERT_TRUE(ParseWebSocketUrl(c.url, false, &u));
        u.secure = 0; // the request only: no TLS stream
        RawWebSocketClient client(&s, u, c.protocol);
        // The key is random, so the expected text takes it from the client itself; it must stay
        // the same from construction to BuildRequest.
        const std::string expected =
            "GET " + u.path + " HTTP/1.1\r\nHost: " + c.host +
            "\r\nUser-Agent: Ludoforge\r\nUpgrade: websocket\r\nConnection: "
            "Upgrade\r\nSec-WebSocket-Key: " +
            client.key + "\r\nSec-WebSocket-Version: 13\r\n" +
            (c.protocol ? std::string("Sec-WebSocket-Protocol: ") + c.protocol + "\r\n" : "") + "\r\n";
        EXPECT_EQ(client.BuildRequest(), expected);
        // 16 random bytes in base64; never the same twice.
        EXPECT_EQ(strlen(client.key), 24u);
        // Despite its name, firstKey holds the key of the round before, so each key is compared
        // with its predecessor.
        EXPECT_NE(firstKey, client.key);
        firstKey = client.key;
    }
}

// What a server sends, fed to a client over a socketpair: the messages it hands
// out, then what it wrote back.
namespace
{
struct Fed
{
    // Each message carries "t:" for text or "b:" for binary in front of its payload, so one
    // comparison checks both kind and content.
    std::vector<std::string> messages;
    // Raw bytes as the client wrote them, still masked; ClientFrames turns them into readable
    // form.
    std::string reply;
    bool closed = false;
};

// Runs one client over a local stream pair without any handshake. Everything the server sends is
// written before the first read, so the client meets all frames at once and must stop by itself at
// a fault instead of being saved by an empty socket. The default limit of 1024 bytes is what the
// oversize test relies on.
Fed FeedClient(const std::string& frames, int32_t limit = 1024)
{
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Fed out;
    {
        // The socket object takes over fds[0]; the function itself closes only fds[1], after the
        // inner scope has destroyed the client and then the socket.
        vxSocket s(fds[0], eSocketType_ws, limit, false);
        WebSocketUrl u;
        u.host = "h";
        u.port = 80;
        u.path = "/";
        RawWebSocketClient c(&s, u, nullptr);
        // Puts the client in the state it reaches after a finished upgrade, so the first bytes it
        // reads are taken as frames and not as an HTTP answer.
        c.streamReady = c.requestSent = c.upgraded = true;
        // Writer and reader share this thread, so the frames must fit the socket's buffer; a
        // larger input would block here before the client could read any of it.
        EXPECT_EQ(send(fds[1], frames.data(), frames.size(), 0), (ssize_t)frames.size());
        const uint8_t* bytes = nullptr;
        int32_t length = 0;
        bool text = false;
        // The bytes are copied into a string on each round, before the next call can reuse the
        // pointer.
        while (c.ReceiveMessage(&bytes, &length, &text))
            out.messages.push_back((text ? "t:" : "b:") + std::string((const char*)bytes, (size_t)length));
        // The next pass: a close held back behind the messages goes out.
        c.BeginPass();
        out.closed = c.IsClosed() || c.failed;
        char buf[256];
        // Read without waiting, because many cases expect no reply at all, and while the client
        // still exists, so nothing written during its destruction can slip into the result.
        const ssize_t n = recv(fds[1], buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) out.reply.assign(buf, (size_t)n);
    }
    close(fds[1]);
    return out;
}

// Builds one server frame. b0 is the complete first byte, final bit and opcode together: 0x81 is a
// whole text message, 0x01 the start of a fragmented one, 0x00 a middle piece and 0x80 the last
// piece. Servers send unmasked frames, so a mask is passed only to provoke the refusal.
std::string F(int b0, const std::string& payload, const uint8_t* mask = nullptr)
{
    std::string f(1, (char)b0);
    const size_t n = payload.size();
    const char m = mask ? (char)0x80 : 0;
    if (n < 126)
        f += (char)(m | (char)n);
    else
    {
        // The marker 126 is followed by the length in two bytes, high byte first: 600 becomes 126,
        // 0x02, 0x58. The eight-byte form is not built here, so a payload must stay below 65536
        // bytes.
        f += (char)(m | 126);
        f += (char)(n >> 8);
        f += (char)n;
    }
    if (mask) f.append((const char*)mask, 4);
    // The four key bytes repeat over the payload, which i & 3 selects.
    for (size_t i = 0; i < n; ++i)
        f += mask ? (char)(payload[i] ^ mask[i & 3]) : payload[i];
    return f;
}
} // namespace

namespace
{
// The client's frames in what it wrote: "opcode:payload" each, unmasked; a close
// as "8:" and its code.
std::vector<std::string> ClientFrames(const std::string& wire)
{
    std::vector<std::string> out;
    size_t at = 0;
    // Six bytes are the smallest client frame: two of header and four of key with an empty
    // payload. The same bound makes the two extra length bytes readable below.
    while (at + 6 <= wire.size())
    {
        const int opcode = wire[at] & 0x0F;
        size_t n = (uint8_t)wire[at + 1] & 0x7F, head = 2;
        // Only the two-byte extended length is decoded, which covers the short replies these tests
        // provoke.
        if (n == 126)
        {
            n = ((size_t)(uint8_t)wire[at + 2] << 8) | (uint8_t)wire[at + 3];
            head = 4;
        }
        // A frame that is cut off at the end of the input is left out instead of being read past
        // the end.
        if (at + head + 4 + n > wire.size()) break;
        std::string payload;
        // The key lies directly behind the header and the payload four bytes later, so the same
        // XOR that masked a byte restores it.
        for (size_t i = 0; i < n; ++i)
            payload += (char)(wire[at + head + 4 + i] ^ wire[at + head + (i & 3)]);
        // The first two payload bytes are the close code, high byte first: 0x03 0xE8 gives 1000. A
        // reason text behind the code is dropped, and a close without a code takes the other
        // branch and comes out as "8:".
        if (opcode == 8 && n >= 2)
            out.push_back("8:" + std::to_string(((uint8_t)payload[0] << 8) | (uint8_t)payload[1]));
        else
            out.push_back(std::to_string(opcode) + ":" + payload);
        at += head + 4 + n;
    }
    return out;
}
} // namespace

// What the server sends, and what the client hands out and answers: messages
// join their fragments (empty ones too), pings get pongs, a close its echo, and
// what RFC 6455 forbids fails the connection with 1002 (1007 for text that is
// not UTF-8), after which nothing more is handed out.
TEST(WebSocketClientFrames, WhatAServerSendsAndWhatTheClientAnswers)
{
    const uint8_t mask[4] = {9, 8, 7, 6};
    // Appended to the rows that end the connection. If the client went on reading after its close,
    // "t:late" would show up among the messages or "10:p" among the answers.
    const std::string late = F(0x81, "late") + F(0x89, "p");
    // Strings holding bytes such as \x03\xe8 are built with an explicit length, and "bye" is a
    // separate literal because its b would otherwise be read as one more hex digit. Text completed
    // before the fault is still expected, as with "t:x" in front of the reserved bits.
    struct Case
    {
        const char* what;
        std::string frames;
        std::vector<std::string> messages, answers;
    } cases[] = {
        {"fragments and kinds", F(0x01, "a") + F(0x00, "b") + F(0x80, "c") + F(0x82, "bin"), {"t:abc", "b:bin"}, {}},
        {"empty messages", F(0x81, "") + F(0x02, "") + F(0x80, ""), {"t:", "b:"}, {}},
        {"ping", F(0x89, "hi"), {}, {"10:hi"}},
        {"close with a code", F(0x88, std::string("\x03\xe8" "bye", 5)) + late, {}, {"8:1000"}},
        {"close without one", F(0x88, "") + late, {}, {"8:"}},
        {"reserved bits", F(0x81, "x") + F(0xC1, "zz") + late, {"t:x"}, {"8:1002"}},
        {"reserved opcode", F(0x81, "x") + F(0x83, "zz") + late, {"t:x"}, {"8:1002"}},
        {"masked frame", F(0x82, "bin", mask) + late, {}, {"8:1002"}},
        {"long ping", F(0x89, std::string(126, 'p')) + late, {}, {"8:1002"}},
        {"fragmented ping", F(0x09, "p") + F(0x80, "q") + late, {}, {"8:1002"}},
        {"stray continuation", F(0x80, "c") + late, {}, {"8:1002"}},
        {"a message inside a message", F(0x01, "a") + F(0x81, "b") + late, {}, {"8:1002"}},
        {"close of one byte", F(0x88, "x") + late, {}, {"8:1002"}},
        {"close code 1005", F(0x88, std::string("\x03\xed", 2)) + late, {}, {"8:1002"}},
        {"text not UTF-8", F(0x81, "\xc0\xaf") + late, {}, {"8:1007"}},
        {"split character", F(0x01, "\xce") + F(0x80, "\xba") + F(0x81, "\xce"), {"t:\xce\xba"}, {"8:1007"}},
    };
    for (const Case& c : cases)
    {
        const Fed f = FeedClient(c.frames);
        EXPECT_EQ(f.messages, c.messages) << c.what;
        EXPECT_EQ(ClientFrames(f.reply), c.answers) << c.what;
        // The connection must have ended exactly when the first expected answer is a close; the
        // ping row answers with a pong and has to stay open.
        EXPECT_EQ(f.closed, !c.answers.empty() && c.answers[0].rfind("8:", 0) == 0) << c.what;
    }
}

// Covers both ways past the limit of 1024: a single frame that announces too much, and fragments
// that are small enough alone but too large together.
TEST(WebSocketClientFrames, MessagesOverTheLimitFailTheConnection)
{
    testgame::ConsoleLines console;
    auto printed = [&](const std::string& text)
    {
        for (const std::string& l : console.lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    };
    // A length above the socket's limit, alone or summed over fragments, ends the
    // connection (1009) before anything is kept for it.
    std::string huge = std::string(1, (char)0x82) + (char)127;
    // Writes the eight length bytes from the highest to the lowest, i being the place value: a 1
    // at place 5 is 2 to the power 40. No such payload follows; the client has to refuse on the
    // header alone.
    for (int i = 7; i >= 0; --i)
        huge += (char)(i == 5 ? 1 : 0); // 2^40
    Fed f = FeedClient(huge + F(0x81, "late"));
    EXPECT_TRUE(f.messages.empty());
    EXPECT_EQ(ClientFrames(f.reply), std::vector<std::string>{"8:1009"});
    // The first 600 bytes are within the limit and are accepted; the second fragment brings the
    // sum to 1200, and that sum is what the console line names.
    f = FeedClient(F(0x01, std::string(600, 'x')) + F(0x80, std::string(600, 'y')) + F(0x81, "late"));
    EXPECT_TRUE(f.messages.empty());
    EXPECT_TRUE(printed("WebSocket message of 1200 bytes is over the limit, closing."));
}

TEST(Utf8Validator, PiecesAnywhereAndTheRulesOfRfc3629)
{
    const struct
    {
        const char* bytes;
        bool valid;
    } cases[] = {{"plain ascii text", true}, {"\xce\xba\xe1\xbd\xb9", true}, {"\xf4\x8f\xbf\xbf", true},
                 {"\xef\xbf\xbf", true},   {"\xed\x9f\xbf", true},            {"\xc0\xaf", false},
                 {"\xe0\x80\xaf", false},  {"\xed\xa0\x80", false},           {"\xf4\x90\x80\x80", false},
                 {"\xf8\x88\x80\x80\x80", false}, {"\x80", false},           {"\xfe", false}};
    for (const auto& c : cases)
        for (size_t cut = 0; cut <= strlen(c.bytes); ++cut)
        {
            // A fresh validator for every cut, since it carries its state from one piece to the
            // next. The cuts at 0 and at the full length make one piece empty, so an empty piece
            // must be accepted and change nothing.
            Utf8Validator v;
            const uint8_t* b = (const uint8_t*)c.bytes;
            // Complete is asked last because Feed accepts a sequence that merely stops early; only
            // Complete tells that a character is still open.
            const bool ok = v.Feed(b, cut) && v.Feed(b + cut, strlen(c.bytes) - cut) && v.Complete();
            EXPECT_EQ(ok, c.valid) << c.bytes << " cut at " << cut;
        }
    // An incomplete character is not yet a fault: the rest may follow.
    Utf8Validator v;
    EXPECT_TRUE(v.Feed((const uint8_t*)"\xe1\xbd", 2));
    EXPECT_FALSE(v.Complete());
}

// A message may be sent before the server has answered: Send accepts it and reports its length,
// but the frame must not reach the wire ahead of the request. PollUpgrade returns 0 while the
// answer is awaited and 1 once it has been accepted.
TEST(WebSocketClientFrames, AMessageSentDuringTheUpgradeFollowsTheRequest)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    {
        vxSocket s(fds[0], eSocketType_ws, 1024, false);
        WebSocketUrl u;
        ASSERT_TRUE(ParseWebSocketUrl("ws://h/", false, &u));
        RawWebSocketClient c(&s, u, nullptr);
        EXPECT_EQ(c.Send((const uint8_t*)"x", 1, true), 1);
        EXPECT_EQ(c.PollUpgrade(), 0); // the request goes out, the frame waits
        char accept[32];
        // The test plays the server and derives the accept value from the client's own key; a
        // value from any other key would be refused. It is 28 characters of base64, so 32 bytes
        // hold it with its terminator.
        Network_WebSocketAccept(c.key, strlen(c.key), accept);
        // The header name is in lower case on purpose of the check: HTTP header names are compared
        // without regard to case.
        const std::string answer =
            std::string("HTTP/1.1 101 Switching Protocols\r\nsec-websocket-accept: ") + accept + "\r\n\r\n";
        send(fds[1], answer.data(), answer.size(), 0);
        EXPECT_EQ(c.PollUpgrade(), 1);
        char buf[1024];
        const ssize_t n = recv(fds[1], buf, sizeof buf, MSG_DONTWAIT);
        ASSERT_GT(n, 0);
        // Building the request again gives the same text, as the key belongs to the client, and so
        // marks where the request ends on the wire.
        const std::string wire(buf, (size_t)n), request = c.BuildRequest();
        // Seven bytes are two of header, four of key and the single payload byte.
        ASSERT_EQ(wire.size(), request.size() + 7); // the request, then the masked one-byte frame
        EXPECT_EQ(wire.substr(0, request.size()), request);
        EXPECT_EQ((uint8_t)wire[request.size()], 0x81);
    }
    close(fds[1]);
}

// ---- games against the test servers -------------------------------------------------

namespace
{
// Owns the server process of the suite, the port of each named server and the text they have
// logged so far.
struct Servers : testserver::ScriptServer
{
    std::map<std::string, int> ports;
    std::string ca;
    std::string log;

    // Succeeds only with all seven servers the tests name and a CA file. It can also fail after
    // the process has started, so the caller has to stop it in that case.
    bool Start()
    {
        if (!ScriptServer::Start(std::string(RUNNER_SOURCE_DIR) + "/tests/Network/ws_server.py", "ws", true))
            return false;
        log = rest;
        ports = Ports();
        ca = ready.count("ca") ? ready["ca"] : "";
        // The seven are ws, wss, selfsigned, wrongname, expired, badaccept and status400; a server
        // added to the script needs this number changed too.
        return ports.size() == 7 && !ca.empty();
    }
    // The servers' lines so far (waits briefly for stragglers).
    std::string Log(int waitMs = 300)
    {
        // Each round waits at most 20 ms, so 300 ms make 15 rounds. A round that finds data
        // returns at once and still counts, and the end of the output stops the loop early.
        for (int waited = 0; waited < waitMs / 20; ++waited)
        {
            pollfd p{output, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(output, buf, sizeof buf);
            if (n <= 0) break;
            // Appended and never cleared, so the returned text covers all tests since the servers
            // started.
            log.append(buf, (size_t)n);
        }
        return log;
    }
};
Servers* s_servers = nullptr;

// An argument in the script's assembly form: it pushes the async_load map for the call it is
// placed in, so it has a value only inside an asynchronous event.
const std::string kAsyncLoad = "    pushbuiltin.v async_load\n";

// Script text that looks up one key of the current event's map. A key the event does not carry
// prints as "undefined", which the expected event lines rely on.
std::string Key(const char* key)
{
    return Call("ds_map_find_value", {kAsyncLoad, Str(key)});
}

// The "= " in front is what RunGame filters on; a line printed without it never reaches the
// compared output.
std::string Show(const std::string& name, const std::string& value)
{
    return Do(Call("show_debug_message", {Str("= " + name + " {0}"), value}));
}

// Script text that makes a new buffer in the named variable and writes the string at its start,
// ready for the send that follows.
std::string TextBuffer(const std::string& name, const std::string& text)
{
    return Set(name, Call("buffer_create", {Num(64), Num(1), Num(1)})) +
           Do(Call("buffer_write", {Get(name), Num(11), Str(text)}));
}

// Runs each test's game against servers started once for the suite, as starting them for every
// test would repeat the making of certificates.
class WebSocketClientGame : public testgame::HostGame
{
  protected:
    static void SetUpTestSuite()
    {
        s_servers = new Servers;
        // A failed start is not reported here; stopping leaves no running process, and the pid
        // check in SetUp then fails each test with a message.
        if (!s_servers->Start()) s_servers->Stop();
    }
    static void TearDownTestSuite()
    {
        s_servers->Stop();
        delete s_servers;
        s_servers = nullptr;
    }
    void SetUp() override
    {
        HostGame::SetUp();
        ASSERT_GT(s_servers->pid, 0) << "the test servers did not start";
    }
    // An unknown server name throws from at instead of quietly giving port 0.
    static int Port(const char* name) { return s_servers->ports.at(name); }
    static std::string Url(const char* scheme, const char* server, const std::string& path = "/")
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(Port(server)) + path;
    }

    // Every network event prints "= ev type id succeeded message_type", data
    // events then "= data TEXT"; the global "got" counts data events and
    // disconnections (type 2), and the game ends once it reaches endAfter (or
    // after the frames).
    // onConnected runs at a connect-result event (type 4).
    // onSecond runs at the second data event.
    std::vector<std::string> RunGame(const std::string& create, int endAfter, long long frames = 4000,
                                     const std::string& onConnected = "", const std::string& onSecond = "")
    {
        // The handler has three parts in a row: print the event, react to its type, then handle
        // data if the map has a buffer. Connect results and disconnections fall through to the
        // last part and leave it at the buffer check. onSecond is placed before the comparison
        // with endAfter, so with endAfter 2 it still runs before the game ends. Text passed in
        // must not reuse the labels used here.
        const std::string async =
            Do(Call("show_debug_message", {Str("= ev {0} {1} {2} {3}"), Key("type"), Key("id"),
                                           Key("succeeded"), Key("message_type")})) +
            Key("type") + "    pushi.e 4\n    set.i.v eq\n    bf notconnected\n" + onConnected +
            "notconnected:\n" + Key("type") + "    pushi.e 2\n    set.i.v eq\n    bf notgone\n" +
            "    push.v global.got\n    push.i 1\n    add.i.v\n    pop.v.v global.got\n" + Get("got") +
            "    pushi.e " + std::to_string(endAfter) + "\n    set.i.v ge\n    bf notgone\n" + Do(Call("game_end")) +
            "notgone:\n" + Call("ds_map_exists", {kAsyncLoad, Str("buffer")}) +
            "    conv.v.b\n    bf nodata\n" + Show("data", Call("buffer_read", {Key("buffer"), Num(11)})) +
            "    push.v global.got\n    push.i 1\n    add.i.v\n    pop.v.v global.got\n" + Get("got") +
            "    pushi.e 2\n    set.i.v eq\n    bf notsecond\n" + onSecond + "notsecond:\n" + Get("got") +
            "    pushi.e " + std::to_string(endAfter) + "\n    set.i.v ge\n    bf nodata\n" +
            Do(Call("game_end")) + "nodata:\n";
        const std::string src = ".window 16 16\n.code create\n" + Set("got", Num(0)) + create +
                                "    exit.i\n.end\n.code async\n" + async +
                                "    exit.i\n.end\n"
                                ".object Watcher\n    .event create 0 create\n"
                                "    .event other 68 async\n.endobject\n.rooms 0\n.room Only\n"
                                "    .instance Watcher 0 0 100001\n.endroom\n";
        // A test may run several games, and each result must hold only its own lines; Printed
        // therefore searches the last run alone.
        lines.clear();
        HostOptions o;
        o.frames = frames;
        o.clock = "fake:16666";
        o.saveDir = (dir / "save").string();
        // Makes the runner trust the authority that signed the test certificates; without it the
        // good TLS server would be refused as well.
        o.caFile = s_servers->ca;
        o.commandLine = "-game \"" + Write(src) + "\"";
        EXPECT_EQ(HostDriver_Run(o), 0);
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind("= ", 0) == 0) out.push_back(l.substr(2));
        return out;
    }
    bool Printed(const std::string& text) const
    {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // The echo session: the three fragments and the ping arrive, "hello" goes
    // out as text and comes back; then "close" goes out as binary and comes back
    // with the server's close frame behind it.
    static std::string EchoSession()
    {
        // The last argument selects the message kind, 2 for text and 1 for binary in CloseSession,
        // as the server's log confirms. The script must already hold the socket in s.
        return TextBuffer("t", "hello") +
               Show("sent", Call("network_send_raw", {Get("s"), Get("t"), Num(5), Num(2)}));
    }
    static std::string CloseSession()
    {
        return TextBuffer("c", "close") +
               Show("sent", Call("network_send_raw", {Get("s"), Get("c"), Num(5), Num(1)}));
    }
};
} // namespace

TEST_F(WebSocketClientGame, PlainSyncConnectExchangesFragmentsPingTextBinaryAndClose)
{
    const std::string create =
        Set("s", Call("network_create_socket", {Num(6)})) +
        Do(Call("network_set_config", {Num(5), Get("s"), Str("chat.v1")})) +
        Show("connect", Call("network_connect_raw", {Get("s"), Str(Url("ws", "ws", "/chat")), Num(0)})) +
        EchoSession();
    // endAfter 4 counts the joined fragments, the echoed "hello", the echoed "close" and the
    // disconnection. The second of these triggers CloseSession. "sent 5" comes before any event
    // because the connect is complete when it returns, so the create code can send at once.
    const auto out = RunGame(create, 4, 4000, "", CloseSession());
    // The server's close is answered with its code; then the connection ends.
    const std::vector<std::string> expected = {
        "connect 0",  "sent 5", "ev 3 0 undefined 2", "data one-two-three", "ev 3 0 undefined 2",
        "data hello", "sent 5", "ev 3 0 undefined 1", "data close", "ev 2 0 undefined undefined"};
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(Printed("WebSocket connection closed, error code 4001."));
    const std::string log = s_servers->Log();
    const std::string p = std::to_string(Port("ws"));
    EXPECT_NE(log.find("ws REQ GET /chat HTTP/1.1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ws HOST 127.0.0.1:" + p + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ws PROTO chat.v1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ws PONG pp\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ws GOT text hello\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ws GOT binary close\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ws CLOSE 4001\n"), std::string::npos) << log;
    // The server logs this word for a client frame without a mask, so its absence covers all
    // frames sent up to now.
    EXPECT_EQ(log.find("UNMASKED"), std::string::npos) << log;
}

TEST_F(WebSocketClientGame, SecureAsyncConnectWithoutSchemeIsVerifiedAndTalks)
{
    // Kind 7 makes a URL without scheme a wss one; the certificate names 127.0.0.1.
    const std::string url = "127.0.0.1:" + std::to_string(Port("wss")) + "/tls";
    const std::string create =
        Set("s", Call("network_create_socket", {Num(7)})) +
        Show("connect", Call("network_connect_raw_async", {Get("s"), Str(url), Num(0)}));
    // Here the first send waits for the connect-result event, so "sent 5" follows "ev 4" instead
    // of coming straight after "connect 0".
    const auto out = RunGame(create, 4, 4000, EchoSession(), CloseSession());
    const std::vector<std::string> expected = {
        "connect 0",          "ev 4 0 1 undefined", "sent 5", "ev 3 0 undefined 2", "data one-two-three",
        "ev 3 0 undefined 2", "data hello",         "sent 5", "ev 3 0 undefined 1", "data close",
        "ev 2 0 undefined undefined"};
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(Printed("WebSocket connection closed, error code 4001."));
    const std::string log = s_servers->Log();
    EXPECT_NE(log.find("wss REQ GET /tls HTTP/1.1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("wss HOST 127.0.0.1:" + std::to_string(Port("wss")) + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("wss PONG pp\n"), std::string::npos) << log;
    EXPECT_NE(log.find("wss GOT text hello\n"), std::string::npos) << log;
    EXPECT_NE(log.find("wss CLOSE 4001\n"), std::string::npos) << log;
}

// network_destroy and the game's end close with 1000 and wait for the server's
// answer (the server logs the close it got; the one it waits for otherwise never
// comes: an unclean end).
TEST_F(WebSocketClientGame, DestroyAndTheGamesEndCloseWith1000)
{
    const std::string destroyed =
        Set("s", Call("network_create_socket", {Num(6)})) +
        Show("connect", Call("network_connect_raw", {Get("s"), Str(Url("ws", "ws", "/destroyed")), Num(0)})) +
        Do(Call("network_destroy", {Get("s")}));
    EXPECT_EQ(RunGame(destroyed, 1, 3)[0], "connect 0");
    // The second game leaves its socket open, so the close with 1000 has to come from the shutdown
    // of the game after three frames.
    const std::string left = Set("s", Call("network_create_socket", {Num(6)})) +
                             Show("connect", Call("network_connect_raw", {Get("s"), Str(Url("ws", "ws", "/left")), Num(0)}));
    EXPECT_EQ(RunGame(left, 99, 3)[0], "connect 0");
    const std::string log = s_servers->Log();
    size_t closes = 0;
    // This local stream hides the fixture's console lines of the same name. The count runs over
    // the whole shared log, so another test that closes the plain server's connection with 1000
    // would change it.
    std::istringstream lines(log);
    for (std::string l; std::getline(lines, l);)
        closes += l == "ws CLOSE 1000";
    EXPECT_EQ(closes, 2u) << log;
}

// A mebibyte each way over TLS: more than the session's memory pair and the
// socket take at once.
TEST_F(WebSocketClientGame, AMebibyteGoesAndComesBackOverTls)
{
    const std::string create =
        Set("s", Call("network_create_socket", {Num(7)})) +
        Show("connect", Call("network_connect_raw", {Get("s"), Str(Url("wss", "wss", "/big")), Num(0)})) +
        Set("b", Call("buffer_create", {Num(1048576), Num(0), Num(1)})) +
        Do(Call("buffer_fill", {Get("b"), Num(0), Num(1), Num(120), Num(1048576)})) +
        Show("sent", Call("network_send_raw", {Get("s"), Get("b"), Num(1048576), Num(1)}));
    // The game ends when the echo is back; the frame bound only stops a failing run
    // (frames are fast on the fake clock, the server's TLS side is real time).
    const auto out = RunGame(create, 2, 100000, "", Show("size", Key("size")));
    // Searched for instead of comparing the whole output, which also holds the echoed mebibyte as
    // a data line. "sent" must report the full size even though the bytes leave in several steps.
    EXPECT_NE(std::find(out.begin(), out.end(), "sent 1048576"), out.end());
    EXPECT_NE(std::find(out.begin(), out.end(), "size 1048576"), out.end());
    const std::string log = s_servers->Log();
    EXPECT_NE(log.find("wss GOT binary 1048576 bytes\n"), std::string::npos) << log;
}

TEST_F(WebSocketClientGame, RefusedServersNeverConnect)
{
    // Three rows fail on the certificate and two on the HTTP answer; line is the console text that
    // shows each was refused for its own reason and not for some other failure.
    struct Case
    {
        int kind;
        const char* scheme;
        const char* server;
        const char* line;
    } cases[] = {
        {7, "wss", "selfsigned", "Certificate refused: self-signed certificate"},
        {7, "wss", "wrongname", "Certificate refused: IP address mismatch"},
        {7, "wss", "expired", "Certificate refused: certificate has expired"},
        {6, "ws", "badaccept", "WebSocket upgrade has a wrong Sec-WebSocket-Accept."},
        {6, "ws", "status400", "HTTP/1.1 400 Bad Request"},
    };
    for (const Case& c : cases)
    {
        const std::string url =
            std::string(c.scheme) + "://127.0.0.1:" + std::to_string(Port(c.server)) + "/";
        const std::string create =
            Set("s", Call("network_create_socket", {Num(c.kind)})) +
            Show("connect", Call("network_connect_raw", {Get("s"), Str(url), Num(0)})) +
            TextBuffer("t", "hello") +
            Show("sent", Call("network_send_raw", {Get("s"), Get("t"), Num(5), Num(2)}));
        // The exact comparison also proves that no event arrives: a refused connect returns -1,
        // the following send does too, and nothing is reported later in the 20 frames.
        const auto out = RunGame(create, 1, 20);
        const std::vector<std::string> expected = {"connect -1", "sent -1"};
        EXPECT_EQ(out, expected) << c.server;
        EXPECT_TRUE(Printed(c.line)) << c.server;
    }
    const std::string log = s_servers->Log();
    // The TLS servers saw no request; the refused plain ones saw one each.
    EXPECT_EQ(log.find("selfsigned REQ"), std::string::npos) << log;
    EXPECT_EQ(log.find("wrongname REQ"), std::string::npos) << log;
    EXPECT_EQ(log.find("expired REQ"), std::string::npos) << log;
    EXPECT_NE(log.find("status400 REQ"), std::string::npos) << log;
}

TEST_F(WebSocketClientGame, KindSevenNeverTalksPlainWhateverTheUrlSays)
{
    const std::string create =
        Set("s", Call("network_create_socket", {Num(7)})) +
        Show("connect", Call("network_connect_raw",
                             {Get("s"), Str("ws://localhost:" + std::to_string(Port("wss")) + "/"), Num(0)}));
    // localhost: a name, checked against the certificate's DNS names (and sent as SNI).
    EXPECT_EQ(RunGame(create, 1, 2)[0], "connect 0");
    EXPECT_TRUE(Printed("is insecure - upgrading to wss://"));
}

TEST_F(WebSocketClientGame, InvalidUrlFailsTheConnectWithItsText)
{
    const std::string create =
        Set("s", Call("network_create_socket", {Num(6)})) +
        Show("connect", Call("network_connect_raw", {Get("s"), Str("http://x/"), Num(0)}));
    // Comparing the whole output shows that the bad URL is reported through the return value
    // alone, with no event after it.
    EXPECT_EQ(RunGame(create, 1, 2), std::vector<std::string>{"connect -1"});
    EXPECT_TRUE(Printed("Invalid WebSocket URL 'http://x/'"));
}

TEST_F(WebSocketClientGame, NativeHandshakeWithAGamesOwnWebSocketServer)
{
    // The URL in the script has no port, so this one reaches the client as the separate argument
    // of network_connect.
    const int port = testgame::FreePort();
    // Entries: 0 the server, 1 the client, 2 the connection the server accepted.
    const std::string create =
        Set("server", Call("network_create_server", {Num(6), Num(port), Num(4)})) +
        Set("s", Call("network_create_socket", {Num(6)})) +
        Show("connect", Call("network_connect", {Get("s"), Str("ws://127.0.0.1/"), Num(port)})) +
        TextBuffer("b", "hello") + Show("sent", Call("network_send_packet", {Get("s"), Get("b"), Num(6)})) +
        TextBuffer("w", "world") + Show("sent", Call("network_send_packet", {Num(2), Get("w"), Num(6)}));
    // Ends at the second data event, "world" at the client. The events come after all the printed
    // results of the create code, since they are delivered only once that code has finished.
    const auto out = RunGame(create, 2, 200);
    const std::vector<std::string> expected = {"connect 0",
                                               "sent 6",
                                               "sent 6",
                                               "ev 1 0 undefined undefined",
                                               "ev 3 2 undefined 1",
                                               "data hello",
                                               "ev 3 1 undefined 1",
                                               "data world"};
    EXPECT_EQ(out, expected);
}
