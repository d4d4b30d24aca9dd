// The archive writer against hand-computed layouts: container size, GEN8 fields per
// format version, string-table offsets, CODE entries in both layouts, VARI and FUNC
// chains decoded by the loader's walk, raw chunks with fixups, chunk order, and the
// debug companion file.
#include "ArchiveTestReader.h"
#include "ArchiveWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace gameasm;
using archtest::Archive;

namespace
{
constexpr uint32_t kPushI = 0x40020000; // push.i with operand
constexpr uint32_t kPopVI = 0x4525FFFF; // pop.v.i, target self
constexpr uint32_t kPushV = 0x4005FFFF; // push.v, target self
constexpr uint32_t kExitI = 0x1D020000; // exit.i
uint32_t CallI(uint32_t argc)
{
    return VMWord::Make(OP_Call, VT_Int32, 0, argc, true);
}

// push.i 7; pop.v.i self.x; push.v self.x; call.i f 1; push.v self.x; call.i f 0;
// call.i f 2; exit.i  (60 bytes; x occurs at 8, 16, 32; f at 24, 40, 48)
CBytecode TinyCode()
{
    CBytecode c;
    c.Emit32(kPushI, 7);
    c.EmitVariable(kPopVI, "x");
    c.EmitVariable(kPushV, "x");
    c.EmitFunction(CallI(1), "f");
    c.EmitVariable(kPushV, "x");
    c.EmitFunction(CallI(0), "f");
    c.EmitFunction(CallI(2), "f");
    c.Emit(kExitI);
    return c;
}

Archive BuildTiny(uint8_t version)
{
    CArchiveWriter w;
    w.Header().version = version;
    w.Header().name = "g";
    w.AddCode("c", TinyCode());
    std::vector<uint8_t> bytes, debug;
    std::string error;
    EXPECT_TRUE(w.Build(&bytes, &debug, &error)) << error;
    EXPECT_TRUE(debug.empty());
    return Archive(bytes);
}
} // namespace

// Offsets below are computed by hand from the container, header and code layouts:
// GEN8 payload 16..192 (176 bytes from version 14 on with no rooms), CODE from 200.
TEST(ArchiveWriter, TinyArchiveNewLayoutByHand)
{
    Archive a = BuildTiny(17);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.b.size(), 428u);
    EXPECT_EQ(a.U32(4), 420u); // FORM size: the rest of the file
    EXPECT_EQ(a.Tags(), (std::vector<std::string>{"GEN8", "CODE", "VARI", "FUNC", "STRG"}));

    // GEN8 at 8, payload 176 bytes.
    EXPECT_EQ(a.U32(12), 176u);
    EXPECT_EQ(a.b[16], 1);          // debugger disabled
    EXPECT_EQ(a.b[17], 17);         // format version
    EXPECT_EQ(a.U32(16 + 8), 396u); // configuration name "Default"
    EXPECT_EQ(a.TextAt(396), "Default");
    EXPECT_EQ(a.U32(16 + 12), 100000u);
    EXPECT_EQ(a.U32(16 + 40), 388u); // project name
    EXPECT_EQ(a.TextAt(388), "g");
    EXPECT_EQ(a.U32(16 + 60), 640u);
    EXPECT_EQ(a.U32(16 + 64), 480u);
    EXPECT_EQ(a.U32(16 + 100), 388u); // display name defaults to the project name
    EXPECT_EQ(a.U32(16 + 124), 6502u);
    EXPECT_EQ(a.U32(16 + 128), 0u); // room count
    float speed;
    memcpy(&speed, &a.b[16 + 132 + 40], 4);
    EXPECT_EQ(speed, 60.0f);

    // CODE at 192: count 1, entry offset 268; bytecode at 208 (60 bytes).
    EXPECT_EQ(a.U32(192 + 4), 88u);
    EXPECT_EQ(a.U32(200), 1u);
    EXPECT_EQ(a.U32(204), 268u);
    EXPECT_EQ(a.U32(268), 408u); // name "c"
    EXPECT_EQ(a.TextAt(408), "c");
    EXPECT_EQ(a.U32(272), 60u);       // length
    EXPECT_EQ(a.U16(276), 0u);        // locals
    EXPECT_EQ(a.U16(278), 0u);        // argument word
    EXPECT_EQ(a.I32(280), 208 - 280); // bytecode offset, counted from the field
    EXPECT_EQ(a.U32(284), 0u);        // start offset
    EXPECT_EQ(a.U32(208), kPushI);
    EXPECT_EQ(a.U32(212), 7u);
    EXPECT_EQ(a.U32(216), kPopVI);
    EXPECT_EQ(a.U32(264), kExitI);

    // VARI at 288: counts, entry x with 3 occurrences from 216; chain +8, +16.
    EXPECT_EQ(a.U32(292), 32u);
    EXPECT_EQ(a.U32(296), 0u); // globals
    EXPECT_EQ(a.U32(300), 1u); // instance names
    EXPECT_EQ(a.U32(304), 0u); // max locals
    EXPECT_EQ(a.U32(308), 416u);
    EXPECT_EQ(a.TextAt(416), "x");
    EXPECT_EQ(a.U32(320), 3u);
    EXPECT_EQ(a.U32(324), 216u);
    EXPECT_EQ(a.U32(220), 0xA0000008u);
    EXPECT_EQ(a.U32(228), 0xA0000010u);
    EXPECT_EQ(a.U32(244), 0xA0000000u);

    // FUNC at 328: count 1, f: 3 occurrences from the operand at 236; chain +16, +8.
    EXPECT_EQ(a.U32(332), 16u);
    EXPECT_EQ(a.U32(336), 1u);
    EXPECT_EQ(a.U32(340), 424u);
    EXPECT_EQ(a.TextAt(424), "f");
    EXPECT_EQ(a.U32(344), 3u);
    EXPECT_EQ(a.U32(348), 236u);
    EXPECT_EQ(a.U32(236), 16u);
    EXPECT_EQ(a.U32(252), 8u);
    EXPECT_EQ(a.U32(260), 0u);

    // STRG at 352: 5 strings; its offsets point at the length words.
    EXPECT_EQ(a.U32(360), 5u);
    const uint32_t lengthWords[5] = {384, 392, 404, 412, 420};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(a.U32(364 + 4 * i), lengthWords[i]) << i;
    EXPECT_EQ(a.U32(384), 1u);
    EXPECT_EQ(a.U32(392), 7u);
}

TEST(ArchiveWriter, TinyArchiveOldLayoutByHand)
{
    Archive a = BuildTiny(14);
    ASSERT_TRUE(a.ok);
    // CODE at 192: entry at 208 holds name, length, then the bytecode from 216.
    EXPECT_EQ(a.U32(196), 76u);
    EXPECT_EQ(a.U32(204), 208u);
    EXPECT_EQ(a.TextAt(a.U32(208)), "c");
    EXPECT_EQ(a.U32(212), 60u);
    // Old opcode numbers: Pop 5 -> 1, Call 25 -> 26, Exit 29 -> 30; Push stays 0.
    EXPECT_EQ(a.U32(216), kPushI);
    EXPECT_EQ(a.U32(224), 0x4125FFFFu);
    EXPECT_EQ(a.U32(232), kPushV);
    EXPECT_EQ(a.U32(240), 0x5A020001u);
    EXPECT_EQ(a.U32(272), 0x1E020000u);

    // VARI at 276: one 12-byte entry, filled to the loader's 32-byte minimum.
    EXPECT_EQ(a.U32(280), 32u);
    EXPECT_EQ(a.TextAt(a.U32(284)), "x");
    EXPECT_EQ(a.U32(288), 3u);
    EXPECT_EQ(a.U32(292), 224u);       // the instruction, operand 4 further on
    EXPECT_EQ(a.U32(296), a.U32(284)); // the same name again ...
    EXPECT_EQ(a.U32(300), 0u);         // ... with no occurrences
    EXPECT_EQ(a.U32(228), 0xA0000008u);
    EXPECT_EQ(a.U32(236), 0xA0000010u);
    EXPECT_EQ(a.U32(252), 0xA0000000u);

    // FUNC at 316: 12-byte entries from the chunk start; occurrences are instructions.
    EXPECT_EQ(a.U32(320), 12u);
    EXPECT_EQ(a.TextAt(a.U32(324)), "f");
    EXPECT_EQ(a.U32(328), 3u);
    EXPECT_EQ(a.U32(332), 240u);
    EXPECT_EQ(a.U32(244), 16u);
    EXPECT_EQ(a.U32(260), 8u);
    EXPECT_EQ(a.U32(268), 0u);
}

TEST(ArchiveWriter, ChainsDecodeByTheLoadersWalkInBothLayouts)
{
    for (uint8_t version : {17, 14})
    {
        const bool newLayout = version >= 15;
        Archive a = BuildTiny(version);
        std::map<uint32_t, int> visits;
        ASSERT_TRUE(archtest::PatchVari(a, newLayout, {{"x", 100007}}, &visits));
        archtest::PatchFunc(a, newLayout, {{"f", 100003}}, &visits);
        if (!newLayout) archtest::ConvertOldBytecode(a);
        const std::vector<uint32_t> w = archtest::CodeWords(a, 0, newLayout);
        const std::vector<uint32_t> expected = {
            kPushI,   7,      kPopVI, 0xA0000000 | 100007, kPushV,   0xA0000000 | 100007,
            CallI(1), 100003, kPushV, 0xA0000000 | 100007, CallI(0), 100003,
            CallI(2), 100003, kExitI};
        EXPECT_EQ(w, expected) << "version " << (int)version;
        EXPECT_EQ(visits.size(), 6u);
        for (const auto& [off, n] : visits)
            EXPECT_EQ(n, 1) << off;
    }
}

// Access bits share the chain's sign bit: bit 27 (new layout) and bits 27-28 (old).
// The writer orders each chain so the loader's walk still reaches every occurrence.
TEST(ArchiveWriter, ChainOrderFollowsTheKeptAccessBits)
{
    struct Case
    {
        uint8_t version;
        std::vector<uint32_t> bits; // of the occurrences, in code order
        bool ok;
    };
    const uint32_t P = VARREF_PLAIN, B27 = VARREF_PLAIN | VARREF_BIT27, B28 = VARREF_PLAIN | VARREF_BIT28;
    const uint32_t B2728 = VARREF_PLAIN | VARREF_BIT27 | VARREF_BIT28;
    const Case cases[] = {
        {17, {P, B27, P}, true},
        {17, {B27, B27, B27}, true},
        {17, {P, P, B27}, true},
        {17, {B28 | VARREF_BIT27, P, B27}, true},
        {17, {B27, P}, false}, // the first must link back, the last forward: no order
        {17, {B27, P, P}, false},
        {14, {P, B2728, P}, true},
        {14, {B2728, B2728, P | 0}, false},
        {14, {P, P, B28}, true}, // bits 27/28 unequal: possible only at the end of the chain
        {14, {B28, P}, false},   // ... and the one before it must then link forwards
        {14, {B28, B28}, false},
        {14, {P, 0, VARREF_NO_INDEX}, true}, // other bits are free
    };
    for (const Case& c : cases)
    {
        CArchiveWriter w;
        w.Header().version = c.version;
        CBytecode code;
        for (uint32_t bits : c.bits)
        {
            code.Emit(VMWord::Make(OP_Push, VT_Int16, 0, 1, false)); // spacing
            code.EmitVariable(kPushV, "v", bits);
        }
        code.Emit(kExitI);
        w.AddCode("c", std::move(code));
        std::vector<uint8_t> bytes;
        std::string error;
        const bool built = w.Build(&bytes, nullptr, &error);
        ASSERT_EQ(built, c.ok) << "version " << (int)c.version << " case " << &c - cases << ": " << error;
        if (!built) continue;
        Archive a(bytes);
        std::map<uint32_t, int> visits;
        ASSERT_TRUE(archtest::PatchVari(a, c.version >= 15, {{"v", 4242}}, &visits));
        const auto [off, len] = archtest::CodeBytes(a, 0, c.version >= 15);
        ASSERT_EQ(visits.size(), c.bits.size());
        for (size_t i = 0; i < c.bits.size(); i++)
        {
            const uint32_t operand = off + 12 * (uint32_t)i + 8;
            EXPECT_EQ(visits[operand], 1);
            EXPECT_EQ(a.U32(operand), c.bits[i] | 4242) << i;
        }
    }
}

TEST(ArchiveWriter, HeaderLayoutPerVersion)
{
    struct Case
    {
        uint8_t version;
        uint32_t roomList; // byte offset of the room count
        bool window, display, features, port, speed;
    };
    const Case cases[] = {
        {7, 44, false, false, false, false, false}, {8, 100, true, false, false, false, false},
        {9, 100, true, false, false, false, false}, {10, 104, true, true, false, false, false},
        {11, 112, true, true, false, false, false}, {12, 120, true, true, true, false, false},
        {13, 124, true, true, true, false, false},  {14, 128, true, true, true, true, true},
        {15, 128, true, true, true, true, true},    {17, 128, true, true, true, true, true},
    };
    for (const Case& c : cases)
    {
        CArchiveWriter w;
        CGen8Fields& h = w.Header();
        h.version = c.version;
        h.debuggerDisabled = 0;
        h.name = "proj";
        h.displayName = "Shown";
        h.gameId = 77;
        h.windowWidth = 320;
        h.windowHeight = 200;
        h.infoFlags = 0x1001;
        h.featureMask = 0x0200000080000000ull;
        h.debuggerPort = 7000;
        h.roomOrder = {3, 1, 2};
        h.gameSpeed = 30.5f;
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(w.Build(&bytes, nullptr, &error)) << error;
        Archive a(bytes);
        ASSERT_TRUE(a.ok);
        const archtest::Chunk* g = a.Find("GEN8");
        ASSERT_NE(g, nullptr);
        const uint32_t p = g->payload;
        SCOPED_TRACE("version " + std::to_string(c.version));
        EXPECT_EQ(a.b[p], 0);
        EXPECT_EQ(a.b[p + 1], c.version);
        EXPECT_EQ(a.U32(p + 20), 77u);
        EXPECT_EQ(a.TextAt(a.U32(p + 40)), "proj");
        EXPECT_EQ(a.U32(p + c.roomList), 3u);
        EXPECT_EQ(a.U32(p + c.roomList + 4), 3u);
        EXPECT_EQ(a.U32(p + c.roomList + 12), 2u);
        const uint32_t end = c.roomList + 16 + (c.speed ? 44 : 0);
        EXPECT_EQ(g->size, end);
        if (c.window)
        {
            EXPECT_EQ(a.U32(p + 60), 320u);
            EXPECT_EQ(a.U32(p + 64), 200u);
            EXPECT_EQ(a.U32(p + 68), 0x1001u);
        }
        if (c.display)
        {
            EXPECT_EQ(a.TextAt(a.U32(p + 100)), "Shown");
        }
        if (c.features)
        {
            EXPECT_EQ(a.U32(p + 112), 0x80000000u);
            EXPECT_EQ(a.U32(p + 116), 0x02000000u);
        }
        if (c.port)
        {
            EXPECT_EQ(a.U32(p + 124), 7000u);
        }
        if (c.speed)
        {
            float f;
            memcpy(&f, &a.b[p + c.roomList + 16 + 40], 4);
            EXPECT_EQ(f, 30.5f);
        }
    }
}

TEST(ArchiveWriter, StringsAreStoredOnceAndAligned)
{
    CArchiveWriter w;
    w.Header().name = "same";
    w.Header().displayName = "same";
    EXPECT_EQ(w.StringIndex("first"), 0u);
    EXPECT_EQ(w.StringIndex("first"), 0u);
    EXPECT_EQ(w.StringIndex(""), 1u);
    CChunkData d;
    d.StringText("same");
    d.StringText("");
    w.AddChunk("TEST", std::move(d));
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(w.Build(&bytes, nullptr, &error)) << error;
    Archive a(bytes);
    ASSERT_TRUE(a.ok);
    const archtest::Chunk* s = a.Find("STRG");
    const uint32_t n = a.U32(s->payload);
    std::set<std::string> texts;
    for (uint32_t i = 0; i < n; i++)
    {
        const uint32_t lengthWord = a.U32(s->payload + 4 + 4 * i);
        EXPECT_EQ(lengthWord % 4, 0u);
        EXPECT_TRUE(texts.insert(a.TextAt(lengthWord + 4)).second) << "stored twice";
    }
    EXPECT_EQ(texts, (std::set<std::string>{"first", "", "same", "Default"}));
    const archtest::Chunk* t = a.Find("TEST");
    EXPECT_EQ(a.TextAt(a.U32(t->payload)), "same");
    EXPECT_EQ(a.TextAt(a.U32(t->payload + 4)), "");
    EXPECT_EQ(a.U32(t->payload + 4) - 4, a.U32(s->payload + 8)); // "" is index 1
}

TEST(ArchiveWriter, RawChunksOrderAndFixups)
{
    CArchiveWriter w;
    w.AddChunk("TXTR", std::vector<uint8_t>{1, 2, 3}); // padded to 4
    w.AddChunk("ZZZZ", std::vector<uint8_t>{9}, false);
    w.AddChunk("TPAG", std::vector<uint8_t>{0, 0, 0, 0});
    CChunkData scpt;
    scpt.U32(2);
    scpt.Label("list");
    scpt.Offset(12);
    scpt.LabelOffset("tgin_start");
    scpt.U32(0xDEADBEEF);
    w.AddChunk("SCPT", std::move(scpt));
    CChunkData tgin;
    tgin.Label("tgin_start");
    tgin.ChunkOffset("TPAG", 0);
    tgin.LabelOffset("list");
    w.AddChunk("TGIN", std::move(tgin));
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(w.Build(&bytes, nullptr, &error)) << error;
    Archive a(bytes);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.Tags(), (std::vector<std::string>{"GEN8", "SCPT", "TPAG", "TGIN", "CODE", "VARI", "FUNC",
                                                  "STRG", "TXTR", "ZZZZ"}));
    EXPECT_EQ(a.Find("TXTR")->size, 4u);
    EXPECT_EQ(a.Find("ZZZZ")->size, 1u);
    const uint32_t sp = a.Find("SCPT")->payload, tp = a.Find("TGIN")->payload;
    EXPECT_EQ(a.U32(sp + 4), sp + 12);
    EXPECT_EQ(a.U32(sp + 8), tp);
    EXPECT_EQ(a.U32(a.U32(sp + 4)), 0xDEADBEEFu);
    EXPECT_EQ(a.U32(tp), a.Find("TPAG")->payload);
    EXPECT_EQ(a.U32(tp + 4), sp + 4);

    CArchiveWriter bad;
    CChunkData d;
    d.LabelOffset("nowhere");
    bad.AddChunk("TEST", std::move(d));
    EXPECT_FALSE(bad.Build(&bytes, nullptr, &error));
    EXPECT_NE(error.find("undefined chunk label 'nowhere'"), std::string::npos) << error;
}

TEST(ArchiveWriter, RawChunkReplacesAModelledOne)
{
    CArchiveWriter w;
    w.AddCode("c", TinyCode());
    w.AddChunk("VARI", std::vector<uint8_t>(12, 0)); // a VARI under 32 bytes, for loader tests
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(w.Build(&bytes, nullptr, &error)) << error;
    Archive a(bytes);
    EXPECT_EQ(a.Find("VARI")->size, 12u);
    const std::vector<std::string> tags = a.Tags();
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "VARI"), 1);
}

// Functions declared inside a script: entries over the owner's bytecode.
TEST(ArchiveWriter, SharedBytecodeEntries)
{
    CArchiveWriter w;
    CBytecode c;
    c.Emit(kExitI);
    c.Emit(kExitI);
    c.EmitVariable(VMWord::Make(OP_PushLocal, VT_Variable, 0, 0xFFF9, true), "a");
    c.EmitVariable(VMWord::Make(OP_Push, VT_Variable, 0, 0xFFF9, true), "b");
    c.Emit(kExitI);
    const int owner = w.AddCode("script", std::move(c), {-1, 2, 1});
    EXPECT_EQ(w.AddFunction("inner", owner, 8, {-1, 3, 4}), 1);
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(w.Build(&bytes, nullptr, &error)) << error;
    Archive a(bytes);
    const uint32_t e0 = a.U32(a.Find("CODE")->payload + 4), e1 = a.U32(a.Find("CODE")->payload + 8);
    EXPECT_EQ(a.TextAt(a.U32(e1)), "inner");
    EXPECT_EQ(a.U32(e1 + 4), 28u); // the whole shared length
    EXPECT_EQ(e0 + 12 + a.I32(e0 + 12), e1 + 12 + a.I32(e1 + 12));
    EXPECT_EQ(a.U32(e0 + 16), 0u);
    EXPECT_EQ(a.U32(e1 + 16), 8u);
    EXPECT_EQ(a.U16(e0 + 8), 0u);               // no locals before offset 8
    EXPECT_EQ(a.U16(e1 + 8), 2u);               // a and b
    EXPECT_EQ(a.U16(e0 + 10), 2u | (1u << 13)); // args | flags << 13
    EXPECT_EQ(a.U16(e1 + 10), 3u | (4u << 13));
    EXPECT_EQ(a.U32(a.Find("VARI")->payload + 8), 2u); // max locals

    w.Header().version = 14;
    EXPECT_FALSE(w.Build(&bytes, nullptr, &error));
    EXPECT_NE(error.find("version 15"), std::string::npos) << error;
}

TEST(ArchiveWriter, DebugCompanionLayout)
{
    CArchiveWriter w;
    CBytecode c;
    for (int i = 0; i < 4; i++)
        c.Emit(kExitI);
    w.AddCode("a", std::move(c));
    CBytecode c2;
    c2.Emit(kExitI);
    w.AddCode("b", std::move(c2));
    CBytecode c3;
    c3.Emit(kExitI);
    w.AddCode("c", std::move(c3));
    w.SetSource(0, "line1\nline2");
    w.AddPosition(0, 8, 6);
    w.AddPosition(0, 0, 0);
    w.AddPosition(0, 8, 7);         // replaces (8, 6)
    w.SetSource(2, "line1\nline2"); // the same text, stored once
    std::vector<uint8_t> bytes, debug;
    std::string error;
    ASSERT_TRUE(w.Build(&bytes, &debug, &error)) << error;
    Archive d(debug);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.Tags(), (std::vector<std::string>{"DBGI", "INST", "SCPT"}));
    const uint32_t g = d.Find("DBGI")->payload;
    EXPECT_EQ(d.U32(g), 3u);
    EXPECT_EQ(d.U32(g + 4), 0u);
    EXPECT_EQ(d.U32(g + 8), 0xFFFFFFFFu);
    EXPECT_EQ(d.U32(g + 12), 0xFFFFFFFFu);
    EXPECT_EQ(d.U32(g + 16), 1u);
    const uint32_t rec = d.U32(g + 20);
    EXPECT_EQ(d.U32(rec), 4u); // words
    EXPECT_EQ(d.U32(rec + 4), 0u);
    EXPECT_EQ(d.U32(rec + 8), 0u);
    EXPECT_EQ(d.U32(rec + 12), 8u);
    EXPECT_EQ(d.U32(rec + 16), 7u);
    const archtest::Chunk* s = d.Find("SCPT");
    EXPECT_EQ(d.U32(s->payload), 0u);
    EXPECT_EQ(d.U32(s->payload + 4), 3u);
    EXPECT_EQ(d.TextAt(d.U32(s->payload + 8)), "line1\nline2");
    EXPECT_EQ(d.U32(s->payload + 12), 0u);
    EXPECT_EQ(d.U32(s->payload + 16), d.U32(s->payload + 8));
    EXPECT_EQ(d.U32(d.Find("INST")->payload), 0u);
}

TEST(ArchiveWriter, PathOfTheDebugFile)
{
    EXPECT_EQ(Archive_DebugPath("out/games/game.ios"), "out/games/game.vxdebug");
    EXPECT_EQ(Archive_DebugPath("a.b/game"), "a.b/game.vxdebug");
    EXPECT_EQ(Archive_DebugPath("x.tar.ios"), "x.tar.vxdebug");
}
