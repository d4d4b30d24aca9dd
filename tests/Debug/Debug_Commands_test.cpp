// The debugger's requests for game state, end to end: a game makes a list, a grid,
// a buffer, an array and a struct and keeps them in globals; our client reads the
// handles from the break state's globals and asks for each container's windows,
// edits a list element, and sends requests that are cut short, count far beyond
// their bytes or name things that do not exist: each gets its not-found answer and
// the game goes on.
#include "harness/DebugClient.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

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
    Bytes held, ds, buffers, arrays, structs, edit, reread, batch;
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
            // Counts far beyond the bytes, requests cut short, a negative count.
            for (const Bytes& h : {Words({0x7FFFFFFF}), Words({1, 0}), Words({0xFFFFFFFFu})})
                for (uint32_t command : {8u, 12u, 13u, 16u})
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

    EXPECT_EQ(edit, Words({0xBE11C0DEu, 16, 17, 1}));
    ASSERT_GT(reread.size(), 36u);
    EXPECT_EQ(Real(reread, 36), 99.5);
    // In a batch: the edit of a list that does not exist, then 22 (a node that is none).
    EXPECT_EQ(DebugClient::U32(batch, 12), 2u);
    EXPECT_EQ(DebugClient::U32(batch, 16), 17u);
    EXPECT_EQ(DebugClient::U32(batch, 20), 0u);
    EXPECT_EQ(DebugClient::U32(batch, 24), 22u);

    ASSERT_EQ(hostile.size(), 13u);
    for (size_t i = 0; i < hostile.size(); ++i)
    {
        const Bytes& r = hostile[i];
        ASSERT_GE(r.size(), 16u) << i;
        EXPECT_EQ(DebugClient::U32(r, r.size() - 4), 0xFFFFFFFFu) << i;
    }
    EXPECT_EQ(laterEcho, 77u);
}
} // namespace
