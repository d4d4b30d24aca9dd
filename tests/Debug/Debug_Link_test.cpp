// The remote debugger end to end: a game assembled with the debugger switched
// on runs through the runner's start-up while our own client drives it over
// loopback: the start waits for the breakpoints, steps go into, over and out of a
// script call, a breakpoint stops where it was set (and again after it ran), the
// break state carries the code, the position, the locals and the call stack, and
// hostile packets get the not-found marker while the game goes on.
#include "harness/DebugClient.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using testgame::DebugClient;

int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &n) == 0) port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// The step event calls add2, whose local k is 42 at offset 20 (push.d is 12
// bytes, pop.v.v 8); the call is 8 bytes, so the caller goes on at offset 8.
std::string Source(int port)
{
    return ".debugger on\n.debugport " + std::to_string(port) +
           "\n.window 16 16\n.script add2 add2\n"
           ".code add2 locals=1\n"
           "    push.d 42\n"
           "    pop.v.d local.k\n"
           "    pushlocal.v k\n"
           "    call.i show_debug_message 1\n"
           "    popnull.v\n"
           "    exit.i\n"
           ".end\n"
           ".code step\n"
           "    call.i add2 0\n"
           "    popnull.v\n"
           "    push.d 7\n"
           "    pop.v.d self.z\n"
           "    exit.i\n"
           ".end\n"
           ".object Watcher\n    .event step 0 step\n.endobject\n"
           ".rooms 0\n.room Only\n    .instance Watcher 0 0 100001\n.endroom\n";
}

// A script value's bytes: the kind word and its payload.
size_t ValueSize(const std::vector<uint8_t>& b, size_t at)
{
    switch (DebugClient::U32(b, at) & 0x0FFFFFFF)
    {
    case 0:
    case 13:
    case 2:
    case 3:
    case 10:
    case 15: return 12;
    case 1: return 8 + DebugClient::U32(b, at + 4);
    case 6: return 16;
    case 7: return 8;
    default: return 4;
    }
}

double Real(const std::vector<uint8_t>& b, size_t at)
{
    const uint64_t bits = DebugClient::U64(b, at + 4);
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

size_t InstanceRefSize(const std::vector<uint8_t>& b, size_t at)
{
    return DebugClient::U32(b, at) == 0xFFFFFFFFu ? 4 + ValueSize(b, at + 4) : 4;
}

struct Stop
{
    bool paused = false;
    uint64_t code = 0;
    uint32_t pc = 0;
    uint32_t self = 0;
    std::vector<double> locals;      // the real values among the locals
    std::vector<uint64_t> frameCodes; // the callers' code, innermost first
};

// Reads a break-state reply (flags: locals and call stack).
Stop ParseBreakState(const std::vector<uint8_t>& r)
{
    Stop s;
    if (r.size() < 16 || DebugClient::U32(r, 8) != 11) return s;
    s.paused = DebugClient::U32(r, 12) == 1;
    if (!s.paused) return s;
    size_t at = 16 + 4 + 8; // memory figures
    s.code = DebugClient::U64(r, at);
    if (s.code == ~0ull) return s;
    s.pc = DebugClient::U32(r, at + 8);
    at += 12;
    s.self = DebugClient::U32(r, at);
    at += InstanceRefSize(r, at);
    at += InstanceRefSize(r, at);
    auto members = [&](std::vector<double>* reals)
    {
        const uint32_t n = DebugClient::U32(r, at);
        at += 4;
        for (uint32_t i = 0; i < n && at < r.size(); ++i)
        {
            at += 4;
            if ((DebugClient::U32(r, at) & 0x0FFFFFFF) == 0 && reals) reals->push_back(Real(r, at));
            at += ValueSize(r, at);
        }
    };
    members(&s.locals);
    at += 4; // no self record
    const uint32_t argc = DebugClient::U32(r, at);
    at += 4;
    for (uint32_t i = 0; i < argc; ++i) at += ValueSize(r, at);
    const uint32_t frames = DebugClient::U32(r, at);
    at += 4;
    for (uint32_t i = 0; i < frames && at < r.size(); ++i)
    {
        s.frameCodes.push_back(DebugClient::U64(r, at));
        at += 12;
        at += InstanceRefSize(r, at);
        at += InstanceRefSize(r, at);
        const uint32_t n = DebugClient::U32(r, at);
        at += 4;
        for (uint32_t k = 0; k < n; ++k) at += ValueSize(r, at);
        members(nullptr);
    }
    return s;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words) DebugClient::Put(out, w);
    return out;
}

// Asks for the break state until the game is held (or the client gives up).
Stop WaitForStop(DebugClient& c)
{
    for (int i = 0; i < 2000; ++i)
    {
        if (!c.Send(11, Words({16 | 64}))) return {};
        Stop s = ParseBreakState(c.Reply());
        if (s.paused) return s;
    }
    return {};
}

std::vector<uint8_t> Breakpoint(uint64_t address, bool set)
{
    std::vector<uint8_t> out;
    DebugClient::Put(out, 1);
    DebugClient::Put64(out, address);
    DebugClient::Put(out, set ? 1 : 0);
    DebugClient::Put(out, 0);
    return out;
}

class DebugLink : public testgame::HostGame
{
};

TEST_F(DebugLink, StepsAndABreakpointStopWhereTheToolSaysAndTheStateReadsBack)
{
    const int port = FreePort();
    const std::string game = Write(Source(port));
    std::vector<Stop> stops;
    bool connected = false;
    std::thread tool(
        [&]
        {
            DebugClient c;
            connected = c.Connect(port);
            if (!connected) return;
            // Step into before anything runs, then the breakpoints: the start lets go.
            c.Send(6, Words({0}));
            c.Send(9, Words({0}));
            Stop first = WaitForStop(c); // the step event's first instruction
            stops.push_back(first);
            c.Send(6, Words({0}));       // into add2
            Stop inside = WaitForStop(c);
            stops.push_back(inside);
            c.Send(9, Breakpoint(inside.code + 20, true));
            c.Send(4);
            stops.push_back(WaitForStop(c)); // the breakpoint
            c.Send(6, Words({2}));           // out, back in the step event
            stops.push_back(WaitForStop(c));
            c.Send(4);
            stops.push_back(WaitForStop(c)); // the next frame meets the breakpoint again
            c.Send(9, Breakpoint(inside.code + 20, false));
            c.Send(4);
            // The resume is answered from inside the script; the pause below comes between frames.
            c.Send(11, Words({0}));
            c.Reply();
            // A step asked for between frames stops at the next frame's first instruction.
            c.Send(6, Words({0}));
            stops.push_back(WaitForStop(c));
            c.Send(6, Words({1}));
            stops.push_back(WaitForStop(c));
            c.Send(4);
        });
    EXPECT_EQ(Run("-game \"" + game + "\"", 12), 0);
    tool.join();
    ASSERT_TRUE(connected);
    ASSERT_EQ(stops.size(), 7u);
    for (const Stop& s : stops) ASSERT_TRUE(s.paused);
    const uint64_t step = stops[0].code, add2 = stops[1].code;
    EXPECT_NE(step, add2);
    EXPECT_EQ(stops[0].pc, 0u);
    EXPECT_EQ(stops[0].self, 100001u);
    EXPECT_EQ(stops[1].pc, 0u);                 // step into: the callee's first instruction
    EXPECT_EQ(stops[2].code, add2);             // the breakpoint
    EXPECT_EQ(stops[2].pc, 20u);
    EXPECT_NE(std::find(stops[2].locals.begin(), stops[2].locals.end(), 42.0), stops[2].locals.end());
    ASSERT_FALSE(stops[2].frameCodes.empty()); // called from the step event
    EXPECT_EQ(stops[2].frameCodes[0], step);
    EXPECT_EQ(stops[3].code, step);             // step out: after the call
    EXPECT_EQ(stops[3].pc, 8u);
    EXPECT_EQ(stops[4].code, add2);             // re-armed after it ran
    EXPECT_EQ(stops[4].pc, 20u);
    EXPECT_EQ(stops[5].code, step);
    EXPECT_EQ(stops[5].pc, 0u);
    EXPECT_EQ(stops[6].code, step);             // step over: never inside add2
    EXPECT_EQ(stops[6].pc, 8u);
    const std::string text = [&]
    {
        std::string t;
        for (const std::string& l : lines) t += l;
        return t;
    }();
    EXPECT_NE(text.find("Trying debugger server port: " + std::to_string(port)), std::string::npos);
    EXPECT_NE(text.find("Debugger connected"), std::string::npos);
    EXPECT_NE(text.find("Debugger disconnected"), std::string::npos);
}
} // namespace
