// The debugger's requests for game state, end to end: a game makes a list, a grid,
// a buffer, an array and a struct and keeps them in globals; our client reads the
// handles from the break state's globals and asks for each container's windows,
// edits a list element, and sends requests that are cut short, count far beyond
// their bytes or name things that do not exist: each gets its not-found answer and
// the game goes on.
#include "harness/DebugClient.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
using testgame::DebugClient;
using Bytes = std::vector<uint8_t>;

Bytes Words(std::initializer_list<uint32_t> words)
{
    Bytes out;
    for (uint32_t w : words) DebugClient::Put(out, w);
    return out;
}

std::string Game(int port)
{
    return ".debugger on\n.debugport " + std::to_string(port) +
           "\n.window 16 16\n"
           ".code create locals=1\n"
           "    call.i ds_list_create 0\n"
           "    pop.v.v global.lst\n"
           "    pushi.e 0\n"
           "    pop.v.i local.i\n"
           "loop:\n"
           "    pushlocal.v i\n"
           "    pushi.e 120\n"
           "    set.i.v lt\n"
           "    bf done\n"
           "    pushlocal.v i\n"
           "    push.v global.lst\n"
           "    call.i ds_list_add 2\n"
           "    popnull.v\n"
           "    pushlocal.v i\n"
           "    push.e 1\n"
           "    add.i.v\n"
           "    pop.v.v local.i\n"
           "    b loop\n"
           "done:\n"
           "    push.i 20\n    conv.i.v\n    push.i 30\n    conv.i.v\n"
           "    call.i ds_grid_create 2\n"
           "    pop.v.v global.grd\n"
           "    push.i 1\n    conv.i.v\n    push.i 0\n    conv.i.v\n    push.i 2500\n    conv.i.v\n"
           "    call.i buffer_create 3\n"
           "    pop.v.v global.buf\n"
           "    push.i 7\n    conv.i.v\n    push.i 3\n    conv.i.v\n"
           "    call.i array_create 2\n"
           "    pop.v.v global.arr\n"
           "    push.s \"{\\\"answer\\\":42}\"\n    conv.s.v\n"
           "    call.i json_parse 1\n"
           "    pop.v.v global.obj\n"
           "    push.s \"{\\\"name\\\":\\\"panel\\\"}\"\n    conv.s.v\n"
           "    call.i flexpanel_create_node 1\n"
           "    pop.v.v global.node\n"
           "    call.i draw_texture_flush 0\n    popnull.v\n"
           "    push.i 6\n    conv.i.v\n    push.i 8\n    conv.i.v\n"
           "    call.i surface_create 2\n"
           "    pop.v.v global.surf\n"
           "    push.s \"" + std::string(600, 'x') + "\"\n    conv.s.v\n"
           "    call.i debug_event 1\n    popnull.v\n"
           "    exit.i\n"
           ".end\n"
           ".code step\n"
           "    push.v self.x\n    pushi.e 1\n    add.i.v\n    pop.v.v self.x\n"
           "    push.v self.x\n    pushi.e 200\n    set.i.v eq\n    bf keep\n"
           "    call.i game_end 0\n    popnull.v\n"
           "keep:\n    exit.i\n.end\n"
           ".object Maker\n    .event create 0 create\n    .event step 0 step\n.endobject\n"
           ".rooms 0\n.room Only\n    .instance Maker 0 0 100001\n.endroom\n";
}

size_t ValueSize(const Bytes& b, size_t at)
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

// A number value as a double, whether it was written as a real or an int32.
double Real(const Bytes& b, size_t at)
{
    if ((DebugClient::U32(b, at) & 0x0FFFFFFF) == 7) return (double)(int32_t)DebugClient::U32(b, at + 4);
    const uint64_t bits = DebugClient::U64(b, at + 4);
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

// The handles of the struct and the array among the break state's globals.
struct Globals
{
    uint32_t count = 0;
    uint64_t array = 0, object = 0;
};

// Globals of a break-state reply while running (flags 8): paused word, then them.
Globals RunningGlobals(const Bytes& r)
{
    Globals g;
    size_t at = 16;
    g.count = DebugClient::U32(r, at);
    at += 4;
    for (uint32_t i = 0; i < g.count && at < r.size(); ++i)
    {
        if (DebugClient::U32(r, at) == 0xFFFFFFFFu) at += 8 + DebugClient::U32(r, at + 4);
        else at += 4;
        const uint32_t kind = DebugClient::U32(r, at) & 0x0FFFFFFF;
        if (kind == 2) g.array = DebugClient::U64(r, at + 4);
        if (kind == 6) g.object = DebugClient::U64(r, at + 4);
        at += ValueSize(r, at);
    }
    return g;
}

class DebugCommands : public testgame::HostGame
{
};

TEST_F(DebugCommands, ContainersAnswerInWindowsAndHostileRequestsGetNotFound)
{
    const int port = testgame::FreeLoopbackPort();
    const std::string game = Write(Game(port));
    Globals globals;
    Bytes held, ds, buffers, arrays, structs, edit, reread, batch, images, status;
    std::vector<Bytes> hostile;
    uint32_t laterEcho = 0;
    std::thread tool(
        [&]
        {
            DebugClient c;
            if (!c.Connect(port)) return;
            c.Send(9, Words({0}));
            for (int i = 0; i < 500 && (globals.array == 0 || globals.object == 0); ++i)
            {
                c.Send(11, Words({8}));
                globals = RunningGlobals(c.Reply());
            }
            c.Send(3);
            c.Send(1, Words({5, 0}));
            status = c.Reply();
            c.Send(11, Words({8 | 4 | 2 | 1}));
            held = c.Reply();
            // list 0 from -1 and from 100, grid 0 from -1 and from 3, a list and a kind that do not exist
            c.Send(13, Words({6, 0, 0, 0xFFFFFFFFu, 0, 0, 100, 5, 0, 0xFFFFFFFFu, 5, 0, 3, 0, 7, 0, 9, 0, 0}));
            ds = c.Reply();
            c.Send(16, Words({3, 0, 5, 0, 0xFFFFFFFFu, 99, 0}));
            buffers = c.Reply();
            Bytes a = Words({2});
            DebugClient::Put64(a, globals.array);
            DebugClient::Put(a, 0);
            DebugClient::Put64(a, 0x1000);
            DebugClient::Put(a, 0);
            c.Send(12, a);
            arrays = c.Reply();
            Bytes s = Words({3});
            DebugClient::Put64(s, globals.object);
            DebugClient::Put64(s, globals.array); // an array's storage is no struct
            DebugClient::Put64(s, 0x123456789ABCDEF8ull);
            c.Send(8, s);
            structs = c.Reply();
            // list 0, index 5 := 99.5; then a list that does not exist
            Bytes e = Words({0, 0, 5, 0, 0});
            DebugClient::Put64(e, 0x4058E00000000000ull);
            c.Send(17, e);
            edit = c.Reply();
            c.Send(13, Words({1, 0, 0, 5}));
            reread = c.Reply();
            Bytes batched = Words({2, 17, 0, 9, 0, 0, 0});
            DebugClient::Put64(batched, 0);
            DebugClient::Put(batched, 22);
            DebugClient::Put(batched, 1);
            DebugClient::Put64(batched, 0);
            c.Send(19, batched);
            batch = c.Reply();
            // Surfaces 0 to 3, texture page 0, a surface that is none.
            c.Send(18, Words({6, 0, 0, 1, 0, 2, 0, 3, 0, 0, 1, 999999, 0}));
            images = c.Reply();
            // Counts far beyond the bytes, requests cut short, a negative count.
            for (const Bytes& h : {Words({0x7FFFFFFF}), Words({1, 0}), Words({0xFFFFFFFFu})})
                for (uint32_t command : {8u, 12u, 13u, 16u, 18u})
                {
                    c.Send(command, h);
                    hostile.push_back(c.Reply());
                }
            c.Send(17, Words({0, 0, 5, 0, 1, 0x7FFFFFFF}));
            hostile.push_back(c.Reply());
            c.Send(1, Words({77, 0}));
            laterEcho = DebugClient::U32(c.Reply(), 16);
            c.Send(4);
        });
    EXPECT_EQ(Run("-game \"" + game + "\"", 1000000), 0);
    tool.join();

    EXPECT_GE(globals.count, 5u);
    ASSERT_NE(globals.array, 0u);
    ASSERT_NE(globals.object, 0u);
    // The events the game's start logged: the surface, the long event cut to 511
    // characters, the flush.
    const std::string events(status.begin(), status.end());
    EXPECT_NE(events.find("Create 8x6 surface (id "), std::string::npos);
    EXPECT_NE(events.find("Flushed all textures"), std::string::npos);
    Bytes cut;
    DebugClient::Put(cut, 512);
    cut.insert(cut.end(), 511, 'x');
    cut.push_back(0);
    EXPECT_NE(std::search(status.begin(), status.end(), cut.begin(), cut.end()), status.end());
    // Held between frames: no bytecode runs, then the globals and the counts.
    ASSERT_GE(held.size(), 40u);
    EXPECT_EQ(DebugClient::U32(held, 12), 1u);
    EXPECT_EQ(DebugClient::U64(held, 28), ~0ull);
    size_t at = 36;
    const uint32_t n = DebugClient::U32(held, at);
    EXPECT_EQ(n, globals.count);
    at += 4;
    for (uint32_t i = 0; i < n; ++i)
    {
        at += DebugClient::U32(held, at) == 0xFFFFFFFFu ? 8 + DebugClient::U32(held, at + 4) : 4;
        at += ValueSize(held, at);
    }
    at += 4 + DebugClient::U32(held, at);                 // pending output
    EXPECT_EQ(DebugClient::U32(held, at), 1u);            // lists
    EXPECT_EQ(DebugClient::U32(held, at + 20), 1u);       // grids
    EXPECT_EQ(DebugClient::U32(held, at + 24), 1u);       // one instance
    EXPECT_EQ(DebugClient::U32(held, at + 28), 100001u);
    at += 36;
    EXPECT_EQ(DebugClient::U32(held, at), 40u);           // the render state
    at += 4 + 39 * 4;
    EXPECT_EQ(DebugClient::U32(held, at), 0u);
    at += 4;
    const uint32_t pages = DebugClient::U32(held, at), surfaces = DebugClient::U32(held, at + 4);
    at += 8 + 4 * pages + 8 * surfaces;
    EXPECT_EQ(DebugClient::U32(held, at), 1u);            // the last error: empty
    EXPECT_EQ(at + 5, held.size());

    // Data structures: the list's windows, the grid's columns, not-found for the rest.
    ASSERT_GT(ds.size(), 16u);
    EXPECT_EQ(DebugClient::U32(ds, 12), 6u);
    at = 16;
    EXPECT_EQ(DebugClient::U32(ds, at + 8), 0u); // start -1 written as 0
    EXPECT_EQ(DebugClient::U32(ds, at + 12), 120u);
    EXPECT_EQ(DebugClient::U32(ds, at + 16), 0u);
    at += 20;
    EXPECT_EQ(DebugClient::U32(ds, at + 12), 120u);
    ASSERT_EQ(DebugClient::U32(ds, at + 16), 20u);
    at += 20;
    EXPECT_EQ(Real(ds, at), 100.0);
    for (int i = 0; i < 20; ++i) at += ValueSize(ds, at);
    EXPECT_EQ(DebugClient::U32(ds, at + 12), 30u); // grid: width, height, no column
    EXPECT_EQ(DebugClient::U32(ds, at + 16), 20u);
    EXPECT_EQ(DebugClient::U32(ds, at + 20), 0u);
    at += 24;
    EXPECT_EQ(DebugClient::U32(ds, at + 8), 3u);
    ASSERT_EQ(DebugClient::U32(ds, at + 20), 1u);
    at += 24;
    for (int i = 0; i < 20; ++i) at += ValueSize(ds, at);
    EXPECT_EQ(DebugClient::U32(ds, at + 12), 0xFFFFFFFFu); // list 7
    at += 16;
    EXPECT_EQ(DebugClient::U32(ds, at + 12), 0xFFFFFFFFu); // kind 9
    EXPECT_EQ(at + 16, ds.size());

    // Buffers: block 5 of 2500 bytes is the last block's 452; a block beyond the size
    // (its offset in 64 bits) too; index 99 is none.
    ASSERT_GT(buffers.size(), 16u);
    EXPECT_EQ(DebugClient::U32(buffers, 12), 3u);
    at = 16;
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(DebugClient::U32(buffers, at + 4), 2500u);
        EXPECT_EQ(DebugClient::U32(buffers, at + 20), 2048u);
        EXPECT_EQ(DebugClient::U32(buffers, at + 24), 452u);
        at += 28 + 452;
    }
    EXPECT_EQ(DebugClient::U32(buffers, at), 99u);
    EXPECT_EQ(DebugClient::U32(buffers, at + 4), 0xFFFFFFFFu);
    EXPECT_EQ(at + 8, buffers.size());

    // Arrays: the live one with its three sevens, an address that is none with length 0.
    at = 16;
    EXPECT_EQ(DebugClient::U64(arrays, at), globals.array);
    ASSERT_EQ(DebugClient::U32(arrays, at + 8), 3u);
    EXPECT_EQ(DebugClient::U32(arrays, at + 16), 3u);
    at += 20;
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(Real(arrays, at), 7.0);
        at += ValueSize(arrays, at);
    }
    EXPECT_EQ(DebugClient::U64(arrays, at), 0x1000u);
    EXPECT_EQ(DebugClient::U32(arrays, at + 8), 0u);

    // Structs: the live one by name and value; the others not found.
    at = 16;
    EXPECT_EQ(DebugClient::U64(structs, at), globals.object);
    ASSERT_EQ(DebugClient::U32(structs, at + 8), 1u);
    ASSERT_EQ(DebugClient::U32(structs, at + 12), 1u);
    EXPECT_EQ(std::string((const char*)structs.data() + at + 20), "answer");
    at += 16 + 4 + 7;
    EXPECT_EQ(Real(structs, at), 42.0);
    at += ValueSize(structs, at);
    EXPECT_EQ(DebugClient::U32(structs, at + 8), 0u);
    EXPECT_EQ(DebugClient::U32(structs, at + 20), 0u);

    // Images: the game's 8 x 6 surface among the first four ids, RGBA8 rows; none for 999999.
    ASSERT_GT(images.size(), 16u);
    EXPECT_EQ(DebugClient::U32(images, 12), 6u);
    at = 16;
    bool sawSurface = false;
    for (int i = 0; i < 6 && at < images.size(); ++i)
    {
        if (DebugClient::U32(images, at) == 0xFFFFFFFFu)
        {
            at += 4;
            continue;
        }
        const uint32_t w = DebugClient::U32(images, at + 8), h = DebugClient::U32(images, at + 12);
        EXPECT_EQ(DebugClient::U32(images, at + 16), w * h * 4);
        if (i < 4 && w == 8 && h == 6) sawSurface = DebugClient::U32(images, at + 4) == (uint32_t)i;
        at += 20 + (size_t)w * h * 4;
    }
    EXPECT_TRUE(sawSurface);
    EXPECT_EQ(DebugClient::U32(images, images.size() - 4), 0xFFFFFFFFu);
    EXPECT_EQ(at, images.size());

    EXPECT_EQ(edit, Words({0xBE11C0DEu, 16, 17, 1}));
    ASSERT_GT(reread.size(), 36u);
    EXPECT_EQ(Real(reread, 36), 99.5);
    // In a batch: the edit of a list that does not exist, then 22: flex-panel node 0
    // described as its struct.
    EXPECT_EQ(DebugClient::U32(batch, 12), 2u);
    EXPECT_EQ(DebugClient::U32(batch, 16), 17u);
    EXPECT_EQ(DebugClient::U32(batch, 20), 0u);
    EXPECT_EQ(DebugClient::U32(batch, 24), 22u);
    EXPECT_EQ(DebugClient::U32(batch, 28), 1u);
    EXPECT_EQ(DebugClient::U64(batch, 32), 0u);
    EXPECT_EQ(DebugClient::U32(batch, 40), 1u);
    EXPECT_GE(DebugClient::U32(batch, 44), 1u); // its name at least
    EXPECT_NE(std::string(batch.begin(), batch.end()).find("panel"), std::string::npos);

    ASSERT_EQ(hostile.size(), 16u);
    for (size_t i = 0; i < hostile.size(); ++i)
    {
        const Bytes& r = hostile[i];
        ASSERT_GE(r.size(), 16u) << i;
        EXPECT_EQ(DebugClient::U32(r, r.size() - 4), 0xFFFFFFFFu) << i;
    }
    EXPECT_EQ(laterEcho, 77u);
}
} // namespace

#include "Files/Code/VM_Opcodes.h"

namespace
{
// The step event calls add2 (whose local k is 42); the game ends at its 300th step.
std::string Stepper(int port)
{
    return ".debugger on\n.debugport " + std::to_string(port) +
           "\n.window 16 16\n.script add2 add2\n.script never never\n"
           ".code add2 locals=1\n"
           "    push.d 42\n    pop.v.d local.k\n    exit.i\n.end\n"
           // Names global.later, which nothing ever sets.
           ".code never\n    push.v global.later\n    popnull.v\n    exit.i\n.end\n"
           ".code step\n"
           "    call.i add2 0\n    popnull.v\n"
           "    push.v self.x\n    pushi.e 1\n    add.i.v\n    pop.v.v self.x\n"
           "    push.v self.x\n    pushi.e 300\n    set.i.v eq\n    bf keep\n"
           "    call.i game_end 0\n    popnull.v\n"
           "keep:\n    exit.i\n.end\n"
           ".object Watcher\n    .event step 0 step\n.endobject\n"
           ".rooms 0\n.room Only\n    .instance Watcher 0 0 100001\n.endroom\n";
}

void PutString(Bytes& out, const std::string& s)
{
    DebugClient::Put(out, (uint32_t)s.size() + 1);
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

// An expression as the tool sends it: text, code, variable and function fix-ups,
// string constants, no stops.
struct Expr
{
    std::vector<uint32_t> code;
    std::vector<std::pair<std::string, uint32_t>> variables; // name, offset (kind 0)
    std::vector<std::pair<std::string, uint32_t>> functions; // name, offset
    std::vector<std::string> strings;

    Bytes Encode() const
    {
        Bytes out;
        PutString(out, "expression");
        DebugClient::Put(out, (uint32_t)code.size() * 4);
        for (uint32_t w : code) DebugClient::Put(out, w);
        DebugClient::Put(out, (uint32_t)variables.size());
        for (const auto& v : variables)
        {
            PutString(out, v.first);
            DebugClient::Put(out, 1);
            DebugClient::Put(out, 0);
            DebugClient::Put(out, v.second);
        }
        DebugClient::Put(out, (uint32_t)functions.size());
        for (const auto& f : functions)
        {
            PutString(out, f.first);
            DebugClient::Put(out, 1);
            DebugClient::Put(out, f.second);
        }
        DebugClient::Put(out, (uint32_t)strings.size());
        for (const std::string& s : strings) PutString(out, s);
        DebugClient::Put(out, 0);
        return out;
    }
};

Expr Constant(double d)
{
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    return Expr{{VMWord::Make(OP_Push, VT_Double, 0, 0, true), (uint32_t)bits, (uint32_t)(bits >> 32),
                 VMWord::Make(OP_Conv, VT_Double, VT_Variable, 0, false), VMWord::Make(OP_Ret, VT_Variable, 0, 0, false)},
                {}, {}, {}};
}

// f(999) for a builtin f of one argument, its index fixed up by name.
Expr CallOf(const std::string& function)
{
    return Expr{{VMWord::Make(OP_PushI, VT_Int16, 0, 999, false), VMWord::Make(OP_Conv, VT_Int32, VT_Variable, 0, false),
                 VMWord::Make(OP_Call, VT_Int32, 0, 1, true), 0, VMWord::Make(OP_Ret, VT_Variable, 0, 0, false)},
                {}, {{function, 8}}, {}};
}

Bytes Breakpoints(std::initializer_list<std::tuple<uint64_t, bool, Bytes>> list)
{
    Bytes out;
    DebugClient::Put(out, (uint32_t)list.size());
    for (const auto& [address, set, condition] : list)
    {
        DebugClient::Put64(out, address);
        DebugClient::Put(out, set ? 1 : 0);
        DebugClient::Put(out, (uint32_t)condition.size());
        out.insert(out.end(), condition.begin(), condition.end());
    }
    return out;
}

struct Stopped
{
    bool paused = false;
    uint64_t code = 0;
    uint32_t pc = 0;
};

Stopped Poll(DebugClient& c)
{
    c.Send(11, Words({0}));
    const Bytes r = c.Reply();
    Stopped s;
    s.paused = DebugClient::U32(r, 12) == 1;
    if (s.paused)
    {
        s.code = DebugClient::U64(r, 28);
        s.pc = DebugClient::U32(r, 36);
    }
    return s;
}

Stopped WaitForStop(DebugClient& c)
{
    for (int i = 0; i < 2000; ++i)
        if (Stopped s = Poll(c); s.paused) return s;
    return {};
}

// What a watch reply says of one watch: its id and the value as text or number.
struct Answer
{
    uint32_t id = 0;
    uint32_t kind = 0xFFFFFFFFu;
    std::string text;
    double number = 0;
};

std::vector<Answer> Answers(const Bytes& r)
{
    std::vector<Answer> out;
    const uint32_t n = DebugClient::U32(r, 12);
    size_t at = 16;
    for (uint32_t i = 0; i < n && at + 8 <= r.size(); ++i)
    {
        Answer a;
        a.id = DebugClient::U32(r, at);
        a.kind = DebugClient::U32(r, at + 4) & 0x0FFFFFFF;
        if (a.kind == 1) a.text = std::string((const char*)r.data() + at + 12);
        else if (a.kind == 0 || a.kind == 7) a.number = Real(r, at + 4);
        at += 4 + ValueSize(r, at + 4);
        out.push_back(a);
    }
    return out;
}

TEST_F(DebugCommands, ConditionsStopAbove0_5OrOnAnErrorAndWatchesAnswerOrCannot)
{
    const int port = testgame::FreeLoopbackPort();
    const std::string game = Write(Stepper(port));
    Stopped first, at051, atError;
    bool ranOn05 = true;
    Bytes watches, shortWatch, instances, selfRecord;
    std::thread tool(
        [&]
        {
            DebugClient c;
            if (!c.Connect(port)) return;
            c.Send(6, Words({0}));
            c.Send(9, Words({0}));
            first = WaitForStop(c); // the step event's first instruction
            const uint64_t at = first.code + 8; // after the call of add2
            c.Send(9, Breakpoints({{at, true, Constant(0.5).Encode()}}));
            c.Send(4);
            for (int i = 0; i < 8; ++i) ranOn05 = ranOn05 && !Poll(c).paused;
            c.Send(9, Breakpoints({{at, false, {}}, {at, true, Constant(0.51).Encode()}}));
            at051 = WaitForStop(c);
            c.Send(9, Breakpoints({{at, false, {}}, {at, true, CallOf("ds_list_size").Encode()}}));
            c.Send(4);
            atError = WaitForStop(c);
            // Watches while held at the breakpoint.
            Expr text{{VMWord::Make(OP_Push, VT_String, 0, 0, true), 0,
                       VMWord::Make(OP_Conv, VT_String, VT_Variable, 0, false),
                       VMWord::Make(OP_Ret, VT_Variable, 0, 0, false)},
                      {}, {}, {"hello"}};
            Expr missingVariable = Constant(1);
            missingVariable.variables.push_back({"no_such_variable_here", 0});
            Expr pastTheCode = Constant(2);
            pastTheCode.functions.push_back({"sqrt", 0x7FFFFFF0u});
            Expr refused{{VMWord::Make(OP_Ret, VT_Variable, 0, 0, false)}, {}, {}, {}}; // returns what is not there
            // global.later: a name the game has, never set, reads as undefined.
            Expr unset{{VMWord::Make(OP_Push, VT_Variable, 0, 0xFFFB, true), 0xA0000000u,
                        VMWord::Make(OP_Ret, VT_Variable, 0, 0, false)},
                       {{"later", 0}}, {}, {}};
            const std::vector<Expr> list = {Constant(0.25), text, CallOf("no_such_function_here"), missingVariable,
                                            CallOf("ds_list_size"), pastTheCode, refused, unset};
            Bytes w = Words({(uint32_t)list.size()});
            for (size_t i = 0; i < list.size(); ++i)
            {
                DebugClient::Put(w, (uint32_t)(100 + i));
                const Bytes e = list[i].Encode();
                w.insert(w.end(), e.begin(), e.end());
            }
            c.Send(10, w);
            watches = c.Reply();
            // Cut inside the second watch's code.
            Bytes cut = Words({2, 1});
            const Bytes e = Constant(3).Encode();
            cut.insert(cut.end(), e.begin(), e.end());
            DebugClient::Put(cut, 2);
            cut.insert(cut.end(), e.begin(), e.begin() + 20);
            c.Send(10, cut);
            shortWatch = c.Reply();
            c.Send(7, Words({3, 100001, 12345, 0x7FFFFFFF}));
            instances = c.Reply();
            c.Send(11, Words({32}));
            selfRecord = c.Reply();
            c.Send(9, Breakpoints({{at, false, {}}}));
            c.Send(4);
        });
    EXPECT_EQ(Run("-game \"" + game + "\"", 1000000), 0);
    tool.join();
    ASSERT_TRUE(first.paused);
    EXPECT_TRUE(ranOn05);
    ASSERT_TRUE(at051.paused);
    EXPECT_EQ(at051.code, first.code);
    EXPECT_EQ(at051.pc, 8u);
    ASSERT_TRUE(atError.paused);
    EXPECT_EQ(atError.pc, 8u);

    const std::vector<Answer> a = Answers(watches);
    ASSERT_EQ(a.size(), 8u);
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].id, 100 + i);
    EXPECT_EQ(a[0].kind, 0u);
    EXPECT_EQ(a[0].number, 0.25);
    EXPECT_EQ(a[1].text, "hello");
    for (size_t i : {2u, 3u, 4u, 6u}) EXPECT_EQ(a[i].text, "Unable to evaluate") << i;
    EXPECT_EQ(a[5].number, 2.0); // a fix-up beyond the code is left out
    EXPECT_EQ(a[7].kind, 5u);     // undefined
    EXPECT_EQ(DebugClient::U32(shortWatch, 12), 2u);
    EXPECT_EQ(DebugClient::U32(shortWatch, shortWatch.size() - 4), 0xFFFFFFFFu);
    EXPECT_EQ(Answers(Bytes(shortWatch.begin(), shortWatch.end() - 4)).size(), 1u);
    // The instance by id (its record is 84 fields, the last its variables), ids that are none.
    ASSERT_GT(instances.size(), 24u);
    EXPECT_EQ(DebugClient::U32(instances, 12), 3u);
    EXPECT_EQ(DebugClient::U32(instances, 16), 100001u);
    ASSERT_EQ(DebugClient::U32(instances, 20), 1u);
    EXPECT_EQ(DebugClient::U32(instances, 24), 100001u);
    float x;
    const uint32_t xBits = DebugClient::U32(instances, 32);
    memcpy(&x, &xBits, sizeof x);
    EXPECT_GE(x, 1.0f); // the steps counted so far
    size_t at = 24 + 79 * 4; // fields 1..79
    at += ValueSize(instances, at); // layer
    at += ValueSize(instances, at); // sequence instance
    at += 8;
    at += 4; // no variables of its own
    EXPECT_EQ(DebugClient::U32(instances, at), 12345u);
    EXPECT_EQ(DebugClient::U32(instances, at + 4), 0u);
    EXPECT_EQ(DebugClient::U32(instances, at + 8), 0x7FFFFFFFu);
    EXPECT_EQ(DebugClient::U32(instances, at + 12), 0u);
    EXPECT_EQ(at + 16, instances.size());
    // The break state's self record is the same record.
    const size_t self = 16 + 12 + 12 + 4 + 4 + 4; // memory, code and pc, self id, other id, no locals
    ASSERT_GT(selfRecord.size(), self + 8);
    EXPECT_EQ(DebugClient::U32(selfRecord, self), 1u);
    EXPECT_EQ(DebugClient::U32(selfRecord, self + 4), 100001u);
    const std::string out = [&]
    {
        std::string t;
        for (const std::string& l : lines) t += l;
        return t;
    }();
    EXPECT_EQ(out.find("ERROR!!!"), std::string::npos); // watch and condition errors reach no one
}
} // namespace

namespace
{
// A ball with a circle fixture of density 1 in a physics room; the game ends at its 300th step.
std::string PhysicsGame(int port)
{
    return ".debugger on\n.debugport " + std::to_string(port) +
           "\n.window 16 16\n"
           ".code ball_create locals=1\n"
           "    call.i physics_fixture_create 0\n    pop.v.v local.f\n"
           "    push.i 8\n    conv.i.v\n    pushlocal.v f\n    call.i physics_fixture_set_circle_shape 2\n    popnull.v\n"
           "    push.i 1\n    conv.i.v\n    pushlocal.v f\n    call.i physics_fixture_set_density 2\n    popnull.v\n"
           "    push.i -1\n    conv.i.v\n    pushlocal.v f\n    call.i physics_fixture_bind 2\n    popnull.v\n"
           "    pushlocal.v f\n    call.i physics_fixture_delete 1\n    popnull.v\n"
           "    exit.i\n.end\n"
           ".code step\n"
           "    push.v global.n\n    pushi.e 1\n    add.i.v\n    pop.v.v global.n\n"
           "    push.v global.n\n    pushi.e 300\n    set.i.v eq\n    bf keep\n"
           "    call.i game_end 0\n    popnull.v\n"
           "keep:\n    exit.i\n.end\n"
           ".code start\n    pushi.e 0\n    pop.v.i global.n\n    exit.i\n.end\n"
           ".object Ball\n    .event create 0 ball_create\n    .event step 0 step\n.endobject\n"
           ".rooms 0\n.room Drop width=320 height=240 speed=60 physics=1 gravityy=10 ptm=0.1 code=start\n"
           "    .instance Ball 100 20 100001\n.endroom\n";
}

float F32At(const Bytes& b, size_t at)
{
    const uint32_t bits = DebugClient::U32(b, at);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

// The instance record's physics fields are the body's, as its built-in variables read it.
TEST_F(DebugCommands, AnInstanceRecordCarriesItsPhysicsBody)
{
    const int port = testgame::FreeLoopbackPort();
    const std::string game = Write(PhysicsGame(port));
    Bytes record;
    std::thread tool(
        [&]
        {
            DebugClient c;
            if (!c.Connect(port)) return;
            c.Send(9, Words({0}));
            for (int i = 0; i < 500 && record.size() < 24; ++i)
            {
                c.Send(7, Words({1, 100001}));
                const Bytes r = c.Reply();
                if (DebugClient::U32(r, 20) == 1) record = r;
            }
        });
    EXPECT_EQ(Run("-game \"" + game + "\"", 1000000), 0);
    tool.join();
    ASSERT_GT(record.size(), 320u);
    auto field = [&](int k) { return (size_t)24 + (size_t)(k - 1) * 4; };
    EXPECT_EQ(DebugClient::U32(record, field(57)), 1u); // active
    EXPECT_NEAR(F32At(record, field(64)), 100.0f, 1.0f); // position x, in pixels
    EXPECT_EQ(DebugClient::U32(record, field(70)), 1u); // dynamic
    EXPECT_EQ(DebugClient::U32(record, field(71)), 0u); // not kinematic
    EXPECT_GT(F32At(record, field(73)), 0.0f);          // mass
}
} // namespace
