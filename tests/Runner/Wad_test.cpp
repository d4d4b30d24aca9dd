// The archive passes: the container checks, the header of every version, the
// chunk table of the second pass and a bounded fuzz of the chunk walk.
#include "Files/Option/Option_Main.h"
#include "Files/Runner/Wad.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
// Goes through memcpy because chunk words can sit at unaligned offsets. The word is read in host
// byte order, and the caller must keep at + 4 within the vector.
uint32_t Rd(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}
// Overwrites four bytes in place and never grows the vector; the same bound on the offset holds as
// for Rd.
void Wr(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    memcpy(b.data() + at, &v, 4);
}

// Offset of the chunk header with this tag, or 0.
size_t FindChunk(const std::vector<uint8_t>& b, const char* tag)
{
    // The walk starts behind the FORM tag and its size word. Each step is 8 header bytes plus the
    // payload, so a chunk at 8 with size 20 leads to 36.
    for (size_t o = 8; o + 8 <= b.size(); o += 8 + Rd(b, o + 4))
        if (memcmp(b.data() + o, tag, 4) == 0) return o;
    // Cannot be mistaken for a hit, since the first chunk header is at 8.
    return 0;
}

// A failed assembly is reported with EXPECT, because ASSERT cannot be used in a function that
// returns a value. The caller then goes on with an empty vector.
std::vector<uint8_t> Build(const std::string& source)
{
    std::string error;
    std::vector<uint8_t> a = testgame::Assemble(source, &error);
    EXPECT_FALSE(a.empty()) << error;
    return a;
}

// Works on a copy and repairs the FORM size word after appending, so the container check still
// passes and the new chunk itself is what gets judged.
std::vector<uint8_t> WithChunk(const std::vector<uint8_t>& a, const char* tag,
                               const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> b = a;
    b.insert(b.end(), tag, tag + 4);
    uint32_t n = (uint32_t)payload.size();
    b.insert(b.end(), (uint8_t*)&n, (uint8_t*)&n + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    // The size word leaves out the first 8 bytes: a 100-byte archive with a 4-byte payload added
    // is 112 bytes long and stores 104.
    Wr(b, 4, (uint32_t)b.size() - 8);
    return b;
}

const char kGame[] = R"(
.code main
    push.i 1
    ret.i
.end
)";

// Keeps the error and the console text apart, since a refusal may show up in either one.
struct Loaded
{
    bool ok;
    std::string error;
    std::string out;
};

// Clears the collected text first, so that out belongs to this load alone. The game stays loaded
// for the caller to examine, and the caller has to unload it.
Loaded Load(const std::vector<uint8_t>& a)
{
    std::string error;
    testgame::ClearCollected();
    bool ok = testgame::LoadBytes(a, &error);
    return {ok, error, testgame::CollectedText()};
}
} // namespace

TEST(WadHeader, EveryVersionPlacesRoomsWindowAndSpeed)
{
    for (int v = 7; v <= 17; ++v)
    {
        SCOPED_TRACE("version " + std::to_string(v));
        // The same directives go to every version, including those whose header does not carry all
        // the fields; the checks below expect defaults there.
        std::vector<uint8_t> a =
            Build(".version " + std::to_string(v) + "\n.window 1024 768\n.rooms 3 1 2\n.speed 30\n" + kGame);
        Loaded l = Load(a);
        ASSERT_TRUE(l.ok) << l.error;
        EXPECT_EQ(g_WadHeader.version, v);
        EXPECT_EQ(g_WadHeader.roomCount, 3u);
        ASSERT_NE(g_WadHeader.roomOrder, nullptr);
        // roomOrder points at the first room id, while Wad_RoomListOffset gives the place 4 before
        // it, hence the subtraction.
        EXPECT_EQ((size_t)(g_WadHeader.roomOrder - 4 - g_WadHeader.header), Wad_RoomListOffset((uint8_t)v));
        uint32_t rooms[3];
        memcpy(rooms, g_WadHeader.roomOrder, sizeof rooms);
        EXPECT_EQ(rooms[0], 3u);
        EXPECT_EQ(rooms[2], 2u);
        // Window size counts from version 8 on; version 7 gets 800 by 480 although the source
        // asked for 1024 by 768.
        EXPECT_EQ(g_WadHeader.windowWidth, v >= 8 ? 1024 : 800);
        EXPECT_EQ(g_WadHeader.windowHeight, v >= 8 ? 768 : 480);
        EXPECT_EQ(g_WadHeader.gameSpeed, v >= 14 ? 30.0 : 0.0);
        EXPECT_EQ(g_WadHeader.debuggerPort, 6502);
        // Before version 12 there is no mask to read and all bits are set, so a test for a single
        // feature bit succeeds.
        EXPECT_EQ(g_WadHeader.featureMask, v >= 12 ? 0ull : ~0ull);
        testgame::Unload();
    }
    // Fixed numbers check the function by itself, without a loaded header. The index is v - 7, so
    // version 10 expects 104.
    const uint32_t expected[] = {44, 100, 100, 104, 112, 120, 124, 128, 128};
    for (int v = 7; v <= 15; ++v)
        EXPECT_EQ(Wad_RoomListOffset((uint8_t)v), expected[v - 7]);
}

// Bit 31 of the low word is copied into the whole upper half. That is why bit 57 reads as set
// although the source names only 0x80000000.
TEST(WadHeader, FeatureMaskLowWordIsSignExtended)
{
    Loaded l = Load(Build(std::string(".version 17\n.featuremask 0x80000000\n") + kGame));
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_EQ(g_WadHeader.featureMask, 0xFFFFFFFF80000000ull);
    EXPECT_TRUE(g_WadHeader.featureMask >> 57 & 1);
    // The address right behind the last byte still counts as inside; the one after it does not.
    EXPECT_TRUE(Wad_Contains(Wad_Block() + Wad_Size()));
    EXPECT_FALSE(Wad_Contains(Wad_Block() + Wad_Size() + 1));
    testgame::Unload();
}

TEST(WadPasses, MalformedContainersFailCleanly)
{
    const std::vector<uint8_t> good = Build(kGame);
    // message is only a part of the text expected, looked for in the error and console text
    // together.
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> b = good;
        Wr(b, 4, Rd(b, 4) + 1);
        cases.push_back({"size word off by one", b, "unexpected size"});
    }
    {
        std::vector<uint8_t> b = good;
        // The size word keeps its old value, so the container check fails before a chunk is looked
        // at.
        b.resize(b.size() - 3);
        cases.push_back({"truncated file", b, "unexpected size"});
    }
    {
        // The size word is made to match, but the last chunk's payload is cut.
        std::vector<uint8_t> b = good;
        b.resize(b.size() - 3);
        Wr(b, 4, (uint32_t)b.size() - 8);
        cases.push_back({"truncated chunk", b, "runs past the end"});
    }
    {
        std::vector<uint8_t> b = good;
        size_t code = FindChunk(b, "CODE");
        // In 32 bits, offset plus size would wrap: with the chunk at 20, 20 + 8 + 0xFFFFFFF0 gives
        // 12, which looks in range. The bounds check has to refuse it all the same.
        Wr(b, code + 4, 0xFFFFFFF0u);
        cases.push_back({"chunk size word past the end", b, "runs past the end"});
    }
    cases.push_back({"unknown tag", WithChunk(good, "ZZZZ", {1, 2, 3, 4}), "unknown Chunk ZZZZ"});
    cases.push_back({"header tag of pass 1 only",
                     WithChunk(good, "GEN7",
                               []
                               {
                                   std::vector<uint8_t> h(48, 0);
                                   h[1] = 17;
                                   return h;
                               }()),
                     "unknown Chunk GEN7"});
    // The zero size word agrees with the 8-byte length, so this passes the size check and fails
    // only for want of chunks.
    cases.push_back({"FORM header only", {'F', 'O', 'R', 'M', 0, 0, 0, 0}, "no chunks"});
    cases.push_back({"language table larger than its chunk",
                     WithChunk(good, "LANG", {1, 0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0}), "language chunk"});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Loaded l = Load(c.bytes);
        EXPECT_FALSE(l.ok);
        EXPECT_NE((l.error + l.out).find(c.message), std::string::npos) << l.error << "\n" << l.out;
        // Needed after a failed load too, so that whatever was set up before the failure does not
        // reach the next case.
        testgame::Unload();
    }
    // The undamaged archive must still load after all the failures, which also shows that each
    // case failed through its own damage.
    Loaded l = Load(good);
    EXPECT_TRUE(l.ok) << l.error;
    testgame::Unload();
}

TEST(WadPasses, KnownChunksAndEmptyOnesPass)
{
    std::vector<uint8_t> a = Build(std::string(R"(
.feature "alpha" "beta"
.langkeys "hello" "bye"
.language "English" "en" "Hello" "Bye"
.gameend main
.chunk SPRT
    .u32 0
.endchunk
.chunk NINE
    .u32 0
.endchunk
)") + kGame);
    // A known tag with no payload at all: the walk has to step over 8 bytes and carry on.
    a = WithChunk(a, "DAFL", {});
    Loaded l = Load(a);
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_NE(l.out.find("Nine-slice resource type not handled yet"), std::string::npos);
    // ASSERT, because the next line indexes the name table.
    ASSERT_EQ(g_FeatureCount, 2);
    EXPECT_STREQ(g_FeatureNames[1], "beta");
    EXPECT_EQ(g_Language.languageCount, 1);
    EXPECT_EQ(g_Language.keyCount, 2);
    EXPECT_EQ(g_Language.current, 0);
    EXPECT_EQ(g_GameEndScripts.count, 1u);
    testgame::Unload();
}

TEST(WadPasses, FuzzedChunkHeadersNeverCrash)
{
    // 3000 archives from a fixed seed: tags, size words and the FORM size word
    // mutated, and cuts at random places. Each must load or fail with a message.
    const std::vector<uint8_t> good =
        Build(std::string(".options bits=0x10 colour=0xFF\n.constant \"k\" \"v\"\n"
                          ".feature \"f\"\n.langkeys \"a\"\n.language \"L\" \"l\" \"x\"\n") +
              kGame);
    // Offsets come from the undamaged archive, since a mutated size word would lead the walk
    // astray.
    std::vector<size_t> headers;
    for (size_t o = 8; o + 8 <= good.size(); o += 8 + Rd(good, o + 4))
        headers.push_back(o);
    // The fixed seed makes a reported iteration repeatable. One more draw anywhere in the loop
    // changes all the archives after it.
    std::mt19937 rng(12);
    // FUNC and VARI are left out as new tags: their readers end the process on a
    // name they cannot resolve (the old bytecode's patching rule).
    static const char* tags[] = {"GEN8", "OPTN", "LANG", "FEAT", "CODE", "STRG",
                                 "SCPT", "GLOB", "LFEN", "OBJT", "NINE", "XXXX"};
    int failures = 0;
    for (int i = 0; i < 3000; ++i)
    {
        std::vector<uint8_t> b = good;
        int edits = 1 + (int)(rng() % 3);
        for (int e = 0; e < edits; ++e)
        {
            size_t h = headers[rng() % headers.size()];
            switch (rng() % 5)
            {
            // The 12 is the length of tags and has to change with it.
            case 0: memcpy(b.data() + h, tags[rng() % 12], 4); break;
            // Moves the size by -4 to +4, in unsigned arithmetic, so a small size can wrap to a
            // huge one.
            case 1: Wr(b, h + 4, Rd(b, h + 4) + (uint32_t)(rng() % 9) - 4); break;
            case 2: Wr(b, h + 4, (uint32_t)rng()); break;
            case 3: Wr(b, 4, Rd(b, 4) + (uint32_t)(rng() % 3) - 1); break;
            case 4:
                b.resize(8 + rng() % (b.size() - 8));
                // About half of the cuts get a matching size word and so reach the chunk walk; the
                // others should stop at the container check.
                if (rng() & 1) Wr(b, 4, (uint32_t)b.size() - 8);
                break;
            }
        }
        Loaded l = Load(b);
        if (!l.ok)
        {
            ++failures;
            EXPECT_FALSE(l.error.empty() && l.out.empty()) << "iteration " << i;
        }
        testgame::Unload();
    }
    // Guards against mutations that no longer damage anything, which would make the loop prove
    // nothing.
    EXPECT_GT(failures, 0);
}

// A debug file handed over for a loaded game replaces the old one: nothing read
// from the old file (its debug-info chunk, its tables) outlives it, whatever the new
// one holds.
TEST(WadDebugFile, AReplacedFileTakesWhatWasReadFromItAlong)
{
    testgame::Game g(".code main\n    .source \"x = 1\\ny = 2\"\n    .pos 0\n    exit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    // Establishes that there was debug information to lose; without it the null checks below would
    // pass for nothing.
    ASSERT_NE(Wad_GetDebugInfo(0), nullptr);
    // An unreadable file is ignored: the game then has no debug information.
    uint8_t* junk = (uint8_t*)MemMgr_Alloc(4);
    // True is returned even though the file cannot be read, so the result does not tell whether
    // debug information is present.
    ASSERT_TRUE(Wad_LoadDebugInfo(junk, 4));
    EXPECT_EQ(Wad_GetDebugInfo(0), nullptr);
    EXPECT_EQ(g_CodeArchive.debugSources, nullptr);
}
