// The remote debugger end to end: a game assembled with the debugger switched
// on runs through the runner's start-up while our own client drives it over
// loopback: the start waits for the breakpoints, steps go into, over and out of a
// script call, a breakpoint stops where it was set (and again after it ran), the
// break state carries the code, the position, the locals and the call stack, and
// hostile packets get the not-found marker while the game goes on.
#include "harness/DebugClient.h"
#include "harness/HostGame.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Host/Host_DebugLink.h"
#include "Host/Host_IdleTimer.h"
#include "Host/Host_Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using testgame::DebugClient;

using testgame::FreeLoopbackPort;
using testgame::FreeLoopbackPortPair;

// The step event calls add2, whose local k is 42 at offset 20 (push.d is 12
// bytes, pop.v.d 8); the call is 8 bytes, so the caller goes on at offset 8. The
// game ends itself at its 300th step (counted in x, 0 at the start): frames the debugger holds are no steps, and
// the free-running frames between a resume and the tool's next request are far fewer than that (headless frames
// take well under a millisecond), so a test's requests never race the end of the run.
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
           "    push.v self.x\n"
           "    pushi.e 1\n"
           "    add.i.v\n"
           "    pop.v.v self.x\n"
           "    push.v self.x\n"
           "    pushi.e 300\n"
           "    set.i.v eq\n"
           "    bf keep\n"
           "    call.i game_end 0\n"
           "    popnull.v\n"
           "keep:\n"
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
    const int port = FreeLoopbackPort();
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
    EXPECT_EQ(Run("-game \"" + game + "\"", 1000000), 0);
    tool.join();
    ASSERT_TRUE(connected);
    ASSERT_EQ(stops.size(), 7u);
    for (size_t i = 0; i < stops.size(); ++i) ASSERT_TRUE(stops[i].paused) << "stop " << i;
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

namespace
{
std::string Joined(const std::vector<std::string>& lines)
{
    std::string t;
    for (const std::string& l : lines) t += l;
    return t;
}

// The replies without game state, the batch, and hostile requests: every one is
// answered (or ignored) and the game goes on answering afterwards.
TEST_F(DebugLink, RepliesBatchesAndHostileRequests)
{
    const int port = FreeLoopbackPort();
    const std::string game = Write(Source(port));
    std::vector<std::vector<uint8_t>> r;
    uint32_t laterEcho = 0;
    bool stayedQuiet = false;
    std::thread tool(
        [&]
        {
            DebugClient c;
            if (!c.Connect(port)) return;
            c.Send(3); // held: every request below is answered while the game waits
            c.Send(9, Words({0}));
            c.Send(15);
            r.push_back(c.Reply());
            c.Send(19, Words({0}));
            r.push_back(c.Reply());
            c.Send(19, Words({3, 15, 22, 1, 77, 0, 1, 77, 0})); // 22: one flex-panel node, 77
            r.push_back(c.Reply());
            c.Send(19, Words({0x7FFFFFFF}));      // a count far beyond the bytes sent
            r.push_back(c.Reply());
            c.Send(1);                            // status without its fields
            r.push_back(c.Reply());
            c.Send(21);
            r.push_back(c.Reply());
            c.Send(5);
            c.Send(22);
            // Breakpoints nowhere near the code, cut short, or with a condition past the end.
            c.Send(9, Words({0x7FFFFFFF, 0x1234, 0, 1, 0}));
            c.Send(9, Words({1, 0x1001, 0, 1, 0}));
            c.Send(9, Words({1, 0, 0, 1, 0x7FFFFFFF}));
            c.Send(11, Words({0x7FFFFFFF}));      // all the flags while held
            r.push_back(c.Reply());
            // Not a debugger packet (44 missing): never dispatched.
            std::vector<uint8_t> bad = Words({0xBE11C0DEu, 45, 16, 15});
            c.SendRaw(bad);
            stayedQuiet = c.Quiet(200);
            c.Send(1, Words({99, 0}));
            const std::vector<uint8_t> later = c.Reply();
            laterEcho = DebugClient::U32(later, 16);
            c.Send(20);
            c.Send(4);
            c.Send(1, Words({100, 0}));
            c.Reply(); // the quit is in
        });
    EXPECT_EQ(Run("-game \"" + game + "\"", 1000000), 0);
    tool.join();
    ASSERT_EQ(r.size(), 7u);
    const std::vector<uint8_t> noReply = Words({0xBE11C0DEu, 16, 15, 0xFFFFFFFFu});
    EXPECT_EQ(r[0], noReply);
    EXPECT_EQ(r[1], Words({0xBE11C0DEu, 16, 19, 0}));
    // The batch: its count, then each command's number and answer (node 77 not found).
    const std::vector<uint8_t>& batch = r[2];
    EXPECT_EQ(DebugClient::U32(batch, 12), 3u);
    EXPECT_EQ(DebugClient::U32(batch, 16), 15u);
    EXPECT_EQ(DebugClient::U32(batch, 20), 0xFFFFFFFFu);
    EXPECT_EQ(DebugClient::U32(batch, 24), 22u);
    EXPECT_EQ(DebugClient::U32(batch, 28), 1u);
    EXPECT_EQ(DebugClient::U64(batch, 32), 77u);
    EXPECT_EQ(DebugClient::U32(batch, 40), 0u);
    EXPECT_EQ(DebugClient::U32(batch, 44), 1u);
    EXPECT_EQ(DebugClient::U32(batch, 48), 1u);  // held
    EXPECT_EQ(DebugClient::U32(batch, 52), 77u); // the echo
    EXPECT_EQ(r[3], Words({0xBE11C0DEu, 20, 19, 0x7FFFFFFF, 0xFFFFFFFFu}));
    EXPECT_EQ(r[4], Words({0xBE11C0DEu, 16, 1, 0xFFFFFFFFu}));
    // The debug-information file as it lies beside the archive, after the size (no command word).
    EXPECT_EQ(DebugClient::U32(r[5], 4), r[5].size());
    EXPECT_EQ(std::string(r[5].begin() + 8, r[5].begin() + 12), "FORM");
    // Held: paused, and no bytecode runs.
    EXPECT_EQ(DebugClient::U32(r[6], 12), 1u);
    EXPECT_EQ(DebugClient::U64(r[6], 28), ~0ull);
    EXPECT_TRUE(stayedQuiet);
    EXPECT_EQ(laterEcho, 99u);
    const std::string text = Joined(lines);
    EXPECT_NE(text.find("ProcessDebugPacket called with unknown command 5"), std::string::npos);
    EXPECT_NE(text.find("ProcessDebugPacket called with unknown command 22"), std::string::npos);
    EXPECT_NE(text.find("Got Debugger quit command"), std::string::npos);
    EXPECT_NE(text.find("Killing debug server"), std::string::npos); // once the tool has gone
}

// A held port: the server takes the next one and says so for each try.
TEST_F(DebugLink, AHeldPortMovesTheServerToTheNext)
{
    const int port = FreeLoopbackPortPair();
    const int held = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(held, (sockaddr*)&a, sizeof a), 0);
    ASSERT_EQ(listen(held, 1), 0);
    const std::string game = Write(Source(port));
    bool connected = false;
    std::thread tool(
        [&]
        {
            DebugClient c;
            connected = c.Connect(port + 1);
            if (connected) c.Send(9, Words({0}));
        });
    EXPECT_EQ(Run("-game \"" + game + "\"", 2), 0);
    tool.join();
    close(held);
    EXPECT_TRUE(connected);
    const std::string text = Joined(lines);
    EXPECT_NE(text.find("Trying debugger server port: " + std::to_string(port)), std::string::npos);
    EXPECT_NE(text.find("[DbgServer]" + std::to_string(port + 1)), std::string::npos);
}
} // namespace

namespace
{
// Reads a game-data string at *at, advancing it.
std::string TakeString(const std::vector<uint8_t>& b, size_t* at)
{
    const uint32_t n = DebugClient::U32(b, *at);
    *at += 4;
    if (n == 0 || *at + n > b.size()) return "";
    std::string s((const char*)b.data() + *at, n - 1);
    *at += n;
    return s;
}

// The game data names the code, the object's events and the script with the
// addresses of the loaded code: a breakpoint set from it stops there.
TEST_F(DebugLink, GameDataCarriesAddressesABreakpointCanUse)
{
    const int port = FreeLoopbackPort();
    const std::string game = Write(Source(port));
    std::vector<uint8_t> data;
    Stop stop;
    std::thread tool(
        [&]
        {
            DebugClient c;
            if (!c.Connect(port)) return;
            c.Send(3);
            c.Send(9, Words({0}));
            c.Send(2);
            data = c.Reply();
            // The SCRT section: find add2's code address.
            size_t at = 24;
            if (DebugClient::U32(data, at) != 0x434F4445) return;
            at += 4;
            const uint32_t blocks = DebugClient::U32(data, at);
            at += 4;
            for (uint32_t i = 0; i < blocks; ++i)
            {
                at += 4;
                TakeString(data, &at);
            }
            if (DebugClient::U32(data, at) != 0x4F424A5F) return;
            at += 4;
            const uint32_t objects = DebugClient::U32(data, at);
            at += 4;
            for (uint32_t i = 0; i < objects; ++i)
            {
                at += 24;
                TakeString(data, &at);
                for (int type = 0; type < 15; ++type)
                {
                    const uint32_t n = DebugClient::U32(data, at);
                    at += 4;
                    for (uint32_t k = 0; k < n; ++k)
                    {
                        at += 16;
                        TakeString(data, &at);
                    }
                }
            }
            if (DebugClient::U32(data, at) != 0x53435254) return;
            at += 4;
            const uint32_t slots = DebugClient::U32(data, at);
            at += 4;
            uint64_t add2 = 0;
            for (uint32_t i = 0; i < slots; ++i)
            {
                if (DebugClient::U32(data, at) == 0xFFFFFFFFu)
                {
                    at += 4;
                    TakeString(data, &at);
                    continue;
                }
                const uint64_t entry = DebugClient::U64(data, at + 12);
                at += 20;
                if (TakeString(data, &at) == "add2") add2 = entry;
            }
            c.Send(9, Breakpoint(add2 + 20, true));
            c.Send(4);
            stop = WaitForStop(c);
            stop.frameCodes.assign(1, add2);
            c.Send(4);
        });
    EXPECT_EQ(Run("-game \"" + game + "\"", 1000000), 0);
    tool.join();
    ASSERT_GT(data.size(), 24u);
    EXPECT_EQ(DebugClient::U32(data, 4), data.size());
    EXPECT_EQ(DebugClient::U32(data, 8), 2u);
    EXPECT_EQ(DebugClient::U32(data, 12), 0x5645525Fu);
    EXPECT_EQ(DebugClient::U32(data, 16), 22u);
    ASSERT_TRUE(stop.paused);
    EXPECT_EQ(stop.code, stop.frameCodes[0]);
    EXPECT_EQ(stop.pc, 20u);
    const std::string text(data.begin(), data.end());
    EXPECT_NE(text.find("Watcher"), std::string::npos);
    EXPECT_NE(text.find("show_debug_message"), std::string::npos); // the builtins by name
}
} // namespace

namespace
{
// A restart asked for at a breakpoint resumes the game; the breakpoint stays out
// of the code until the room switch has restarted it, then stops again, and the
// status reply lists the restart among its events.
TEST_F(DebugLink, RestartWhilePausedResumesAndBringsTheBreakpointBack)
{
    const int port = FreeLoopbackPort();
    const std::string game = Write(Source(port));
    Stop before, after;
    std::vector<uint8_t> status;
    std::thread tool(
        [&]
        {
            DebugClient c;
            if (!c.Connect(port)) return;
            c.Send(6, Words({0}));
            c.Send(9, Words({0}));
            WaitForStop(c);
            c.Send(6, Words({0}));
            const Stop inside = WaitForStop(c);
            c.Send(9, Breakpoint(inside.code + 20, true));
            c.Send(4);
            before = WaitForStop(c);
            c.Send(14);
            after = WaitForStop(c);
            c.Send(1, Words({5, 0}));
            status = c.Reply();
            c.Send(4);
        });
    EXPECT_EQ(Run("-game \"" + game + "\"", 1000000), 0);
    tool.join();
    ASSERT_TRUE(before.paused);
    ASSERT_TRUE(after.paused);
    EXPECT_EQ(after.code, before.code);
    EXPECT_EQ(after.pc, 20u);
    const std::string text(status.begin(), status.end());
    EXPECT_NE(text.find("Game restarted"), std::string::npos);
}
} // namespace

namespace
{
// The window's close button, pressed by the tool thread once the game is held: the
// pump double delivers it at the next pump, as SDL's queue would.
std::atomic<bool> s_closePressed{false};
std::atomic<int> s_idleWaits{0};

void PumpDouble()
{
    if (s_closePressed.load()) HostWindow_PostClose();
}

void IdleDouble(int64_t microseconds)
{
    s_idleWaits.fetch_add(1);
    usleep((useconds_t)microseconds);
}

// Closing the window ends a game the debugger holds, in the start-up wait (before
// the first frame) or at a stop (the held frame finishes unheld and the run ends
// after it), long before the game would end itself (at its 300th step, each
// calling add2 that prints 42).
TEST_F(DebugLink, ClosingTheWindowEndsAHeldGame)
{
    for (const bool atStop : {false, true})
    {
        SCOPED_TRACE(atStop ? "at a stop" : "in the start-up wait");
        s_closePressed = false;
        s_idleWaits = 0;
        HostWindow_UsePumpDouble(PumpDouble);
        HostDebugLink_UseIdleDouble(IdleDouble);
        HostIdleTimer_Reset();
        lines.clear();
        const int port = FreeLoopbackPort();
        const std::string game = Write(Source(port));
        bool held = false;
        std::thread tool(
            [&]
            {
                DebugClient c;
                if (!c.Connect(port)) return;
                if (atStop)
                {
                    c.Send(6, Words({0}));
                    c.Send(9, Words({0}));
                    held = WaitForStop(c).paused;
                }
                else
                {
                    // No breakpoints sent: the start still waits, and answers.
                    c.Send(1, Words({7, 0}));
                    held = DebugClient::U32(c.Reply(), 16) == 7;
                }
                s_closePressed = true;
                c.Quiet(2000); // until the runner has gone
            });
        const int status = Run("-game \"" + game + "\"", 1000000);
        tool.join();
        HostWindow_UsePumpDouble(nullptr);
        HostDebugLink_UseIdleDouble(nullptr);
        EXPECT_EQ(status, 0);
        ASSERT_TRUE(held);
        EXPECT_GT(s_idleWaits.load(), 0);
        EXPECT_FALSE(HostIdleTimer_Enabled()); // the screen stays on while a debug server exists
        HostIdleTimer_Reset();
        const std::string text = Joined(lines);
        EXPECT_NE(text.find("Debugger wait ended: the window was closed"), std::string::npos);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("42")), atStop ? 1 : 0);
    }
}
} // namespace

namespace
{
struct CreationEntry
{
    std::string name;
    uint32_t id;
    bool operator==(const CreationEntry& o) const { return name == o.name && id == o.id; }
};

// The instance creation code of the game-data reply: the room entries (CCOD) and
// the UI-layer entries (UICC), each with its name and instance id.
bool ReadCreationCode(const std::vector<uint8_t>& d, std::vector<CreationEntry>* rooms,
                      std::vector<CreationEntry>* ui)
{
    size_t at = 24;
    auto tag = [&](uint32_t t)
    {
        if (DebugClient::U32(d, at) != t) return false;
        at += 4;
        return true;
    };
    auto count = [&]
    {
        const uint32_t n = DebugClient::U32(d, at);
        at += 4;
        return n;
    };
    if (!tag(0x434F4445)) return false;
    for (uint32_t i = 0, n = count(); i < n; ++i)
    {
        at += 4;
        TakeString(d, &at);
    }
    if (!tag(0x4F424A5F)) return false;
    for (uint32_t i = 0, n = count(); i < n; ++i)
    {
        at += 24;
        TakeString(d, &at);
        for (int type = 0; type < 15; ++type)
            for (uint32_t k = 0, m = count(); k < m; ++k)
            {
                at += 16;
                TakeString(d, &at);
            }
    }
    if (!tag(0x53435254)) return false;
    for (uint32_t i = 0, n = count(); i < n; ++i)
    {
        at += DebugClient::U32(d, at) == 0xFFFFFFFFu ? 4 : 20;
        TakeString(d, &at);
    }
    if (!tag(0x46554E43)) return false;
    for (uint32_t i = 0, n = count(); i < n; ++i) TakeString(d, &at);
    for (uint32_t i = 0, n = count(); i < n; ++i)
    {
        at += 4;
        TakeString(d, &at);
    }
    auto entries = [&](std::vector<CreationEntry>* out)
    {
        for (uint32_t k = 0, m = count(); k < m && at < d.size(); ++k)
        {
            at += 12;
            CreationEntry e;
            e.name = TakeString(d, &at);
            e.id = count();
            out->push_back(e);
        }
    };
    if (!tag(0x43434F44)) return false;
    for (uint32_t i = 0, n = count(); i < n; ++i)
    {
        TakeString(d, &at);
        at += DebugClient::U32(d, at) == 0xFFFFFFFFu ? 4 : 12;
        entries(rooms);
    }
    if (!tag(0x55494343)) return false;
    entries(ui);
    return tag(0x544D4C4E);
}

// The names of instance creation code come from the debug file's instance-name
// list in one run over the room instances, then the UI layers' instances (in
// their records' order, nested boxes included); instances without an id or
// without creation code take no name, and a list too short gives "<null>".
TEST_F(DebugLink, GameDataNamesInstanceCreationCodeFromTheDebugFile)
{
    struct Case
    {
        const char* names;
        std::vector<CreationEntry> rooms, ui;
    };
    const std::vector<Case> cases = {
        {"cc_a cc_b cc_ui1 cc_ui2",
         {{"cc_a", 100001}, {"cc_b", 100002}},
         {{"cc_ui1", 100007}, {"cc_ui2", 100008}}},
        {"cc_a cc_b cc_ui1", {{"cc_a", 100001}, {"cc_b", 100002}}, {{"cc_ui1", 100007}, {"<null>", 100008}}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.names);
        const int port = FreeLoopbackPort();
        const std::string game = Write(
            ".debugger on\n.debugport " + std::to_string(port) + "\n.instancenames " + k.names +
            "\n.window 16 16\n"
            ".code noop\n    exit.i\n.end\n"
            ".code cc_a\n    exit.i\n.end\n.code cc_b\n    exit.i\n.end\n"
            ".code cc_ui\n    exit.i\n.end\n.code cc_ui2\n    exit.i\n.end\n"
            ".code finish\n    call.i game_end 0\n    popnull.v\n    exit.i\n.end\n"
            ".object Watcher\n    .event step 0 finish\n.endobject\n"
            ".rooms 0\n.room Only\n"
            "    .instance Watcher 0 0 100001 code=cc_a\n"
            "    .instance Watcher 0 0 100003\n"
            "    .instance Watcher 0 0 100002 code=cc_b\n"
            ".endroom\n"
            ".uilayer Hud kind=gui\n"
            "    .uinode name=Box width=10 height=10\n"
            "        .uiinstance object=0 id=100007 create=cc_ui\n"
            "    .enduinode\n"
            "    .uiinstance object=0 id=-1 create=cc_ui\n"
            "    .uiinstance object=0 id=100008 create=cc_ui2\n"
            ".enduilayer\n");
        std::vector<uint8_t> data;
        std::thread tool(
            [&]
            {
                DebugClient c;
                if (!c.Connect(port)) return;
                c.Send(3);
                c.Send(9, Words({0}));
                c.Send(2);
                data = c.Reply();
                c.Send(4);
            });
        EXPECT_EQ(Run("-game \"" + game + "\"", 1000000), 0);
        tool.join();
        std::vector<CreationEntry> rooms, ui;
        ASSERT_TRUE(ReadCreationCode(data, &rooms, &ui));
        EXPECT_EQ(rooms, k.rooms);
        EXPECT_EQ(ui, k.ui);
    }
}
} // namespace

namespace
{
// The debug file's instance-name list is read from the file's own bytes: a name is
// found only when its chunk, its slot and its NUL lie inside the file.
TEST(DebugInstanceNames, ANameOutsideTheFileIsNone)
{
    auto file = [](std::vector<uint32_t> inst, const std::string& tail, uint32_t chunkSize = 0)
    {
        std::vector<uint8_t> f = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'I', 'N', 'S', 'T'};
        DebugClient::Put(f, chunkSize ? chunkSize : (uint32_t)(4 * inst.size() + tail.size()));
        for (uint32_t w : inst) DebugClient::Put(f, w);
        f.insert(f.end(), tail.begin(), tail.end());
        const uint32_t size = (uint32_t)f.size() - 8;
        memcpy(f.data() + 4, &size, 4);
        return f;
    };
    const std::string ab("ab\0cd\0", 6);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t index;
        const char* name;
    };
    const std::vector<Case> cases = {
        // The payload starts at 16: the count, the offsets, then the names.
        {"first", file({2, 28, 31}, ab), 0, "ab"},
        {"second", file({2, 28, 31}, ab), 1, "cd"},
        {"past the count", file({2, 28, 31}, ab), 2, nullptr},
        {"a count beyond the chunk", file({0x7FFFFFFF, 24}, ab), 3, nullptr},
        {"an offset past the file", file({1, 0xFFFFFF00u}, ab), 0, nullptr},
        {"a name without its NUL", file({1, 24}, "xy"), 0, nullptr},
        {"a chunk longer than the file", file({1, 24}, ab, 0x7FFFFFF0), 0, nullptr},
        {"not a FORM", {'J', 'U', 'N', 'K', 0, 0, 0, 0}, 0, nullptr},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        Debug_SetDebugInfo(k.bytes.data(), k.bytes.size());
        const char* got = Debug_InstanceName(k.index);
        if (k.name) EXPECT_STREQ(got, k.name);
        else EXPECT_EQ(got, nullptr);
    }
    Debug_SetDebugInfo(nullptr, 0);
}
} // namespace

namespace
{
// A game that saves and loads itself through buffers in its instance's Create
// event: the status replies list the save and the load among their events.
TEST_F(DebugLink, SavingAndLoadingAGameAreAmongTheStatusEvents)
{
    const int port = FreeLoopbackPort();
    std::string source = Source(port);
    const std::string create = ".code create\n"
                               "    push.i 1\n    conv.i.v\n    push.i 1\n    conv.i.v\n    push.i 1024\n"
                               "    conv.i.v\n    call.i buffer_create 3\n    pop.v.v global.b\n"
                               "    push.v global.b\n    call.i game_save_buffer 1\n    popnull.v\n"
                               "    push.v global.b\n    call.i game_load_buffer 1\n    popnull.v\n"
                               "    exit.i\n.end\n";
    source.replace(source.find(".object Watcher\n"), strlen(".object Watcher\n"),
                   create + ".object Watcher\n    .event create 0 create\n");
    const std::string game = Write(source);
    std::string events;
    std::thread tool(
        [&]
        {
            DebugClient c;
            if (!c.Connect(port)) return;
            c.Send(9, Words({0})); // the start lets go
            // The events wait in the runner until a status reply takes them; replies
            // of the earlier commands may come first.
            for (int i = 0; i < 5000 && events.find("Load game") == std::string::npos; ++i)
            {
                if (!c.Send(1, Words({5, 0}))) break;
                std::vector<uint8_t> r;
                do
                    r = c.Reply();
                while (!r.empty() && DebugClient::U32(r, 8) != 1);
                if (r.empty()) break;
                events.append(r.begin(), r.end());
            }
        });
    EXPECT_EQ(Run("-game \"" + game + "\"", 1000000), 0);
    tool.join();
    const size_t save = events.find("Save game"), load = events.find("Load game");
    EXPECT_NE(save, std::string::npos);
    EXPECT_NE(load, std::string::npos);
    EXPECT_LT(save, load);
}
} // namespace
