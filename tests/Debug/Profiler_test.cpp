// The frame profiler on its own, under the fake clock: the tree and its growth,
// the status block (only between frames, and emptied by each read), the pause, and
// the dump's lines and periods.
#include "Files/Debug/Profiler.h"
#include "Host/Host_Clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    if (at + 4 > b.size()) return 0xDEADDEADu;
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

float F32(const std::vector<uint8_t>& b, size_t at)
{
    const uint32_t bits = U32(b, at);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

std::vector<std::string> ReadLines(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

class Profiler : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        HostClock_UseFake(0);
        HostClock_Advance(1000000);
        dir = std::filesystem::temp_directory_path() /
              ("runner-profiler-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        g_Profiler.Shutdown();
        HostClock_UseReal();
        std::filesystem::remove_all(dir);
    }
    // Opens a marker, lets usec pass, closes it.
    static void Timed(int32_t kind, int32_t id, int64_t usec)
    {
        g_Profiler.Push(kind, id);
        HostClock_Advance(usec);
        g_Profiler.Pop();
    }
    std::filesystem::path dir;
};

TEST_F(Profiler, TheTreeGrowsFrom128To256WhenItsCountReachesCapacityLessOne)
{
    g_Profiler.Init(nullptr, 0);
    g_Profiler.SetActive(true);
    g_Profiler.BeginFrame();
    ASSERT_TRUE(CProfiler::Active());
    for (int32_t id = 0; id < 126; ++id) Timed(PROFILER_BUILTIN, id, 1);
    EXPECT_EQ(g_Profiler.nodes.size(), 127u);
    EXPECT_EQ(g_Profiler.nodeCapacity, 128);
    Timed(PROFILER_BUILTIN, 126, 1);
    EXPECT_EQ(g_Profiler.nodes.size(), 128u);
    EXPECT_EQ(g_Profiler.nodeCapacity, 256);
    Timed(PROFILER_BUILTIN, 0, 1); // found again, not added
    g_Profiler.EndFrame();

    std::vector<uint8_t> out;
    g_Profiler.Serialise(out);
    ASSERT_EQ(U32(out, 0), 1u);         // frames
    ASSERT_EQ(U32(out, 16), 128u);      // nodes, the root first
    EXPECT_EQ(U32(out, 20 + 12), 1u);   // the root's first child
    for (uint32_t i = 1; i < 128; ++i)
    {
        const size_t at = 20 + 20 * i;
        EXPECT_EQ(U32(out, at), i - 1);                            // kind 0, the id
        EXPECT_EQ(U32(out, at + 4), i == 1 ? 2u : 1u);             // calls
        EXPECT_EQ(U32(out, at + 16), i == 127 ? 0xFFFFFFFFu : i + 1); // next sibling
    }
    EXPECT_EQ(U32(out, 20 + 20 * 128), 0u);
    EXPECT_EQ(out.size(), 20u + 20 * 128 + 4);
}

// The block is only a zero while a frame runs or when nothing was measured since
// the last read; a read empties the tree and the totals.
TEST_F(Profiler, TheStatusBlockBetweenFramesOnlyAndOncePerMeasurement)
{
    g_Profiler.Init(nullptr, 0);
    g_Profiler.SetActive(true);
    std::vector<uint8_t> out;
    g_Profiler.Serialise(out);
    EXPECT_EQ(out, std::vector<uint8_t>({0, 0, 0, 0})); // nothing measured yet

    g_Profiler.BeginFrame();
    g_Profiler.BeginStep();
    Timed(PROFILER_ENGINE, PROF_HandleStep, 3000);
    g_Profiler.EndStep();
    HostClock_Advance(1000);
    out.clear();
    g_Profiler.Serialise(out);
    EXPECT_EQ(out, std::vector<uint8_t>({0, 0, 0, 0})); // mid-frame
    g_Profiler.EndFrame();
    HostClock_Advance(2000);
    g_Profiler.BeginFrame(); // the time between frame starts is the elapsed total
    HostClock_Advance(500);
    g_Profiler.EndFrame();

    out.clear();
    g_Profiler.Serialise(out);
    EXPECT_EQ(U32(out, 0), 2u);
    EXPECT_FLOAT_EQ(F32(out, 4), 4.5f);  // 4000 + 500 µs of frames
    EXPECT_FLOAT_EQ(F32(out, 8), 3.0f);  // the step
    EXPECT_FLOAT_EQ(F32(out, 12), 6.0f); // from the first start to the second
    ASSERT_EQ(U32(out, 16), 3u);         // root, DoAStep, HandleStep below it
    EXPECT_EQ(U32(out, 40), 600021u);
    EXPECT_EQ(U32(out, 48), 3000u);
    EXPECT_EQ(U32(out, 52), 2u);
    EXPECT_EQ(U32(out, 60), 600004u);

    out.clear();
    g_Profiler.Serialise(out);
    EXPECT_EQ(out, std::vector<uint8_t>({0, 0, 0, 0}));
    EXPECT_EQ(g_Profiler.nodes.size(), 1u);
}

TEST_F(Profiler, APauseStopsMeasuringFromTheNextFrameUntilItEnds)
{
    g_Profiler.Init(nullptr, 0);
    g_Profiler.SetActive(true);
    g_Profiler.BeginFrame();
    g_Profiler.SetPaused(true); // a breakpoint mid-frame: off at once
    EXPECT_FALSE(CProfiler::Active());
    g_Profiler.EndFrame();
    g_Profiler.BeginFrame();
    EXPECT_FALSE(CProfiler::Active());
    EXPECT_EQ(g_Profiler.frameStart, 0);
    g_Profiler.EndFrame();
    EXPECT_EQ(g_Profiler.frameCount, 0);
    g_Profiler.SetPaused(false);
    g_Profiler.BeginFrame();
    EXPECT_TRUE(CProfiler::Active());
    g_Profiler.EndFrame();
    EXPECT_EQ(g_Profiler.frameCount, 1);
    // Switched off by the poll: off at once, and the next frame stays off.
    g_Profiler.BeginFrame();
    g_Profiler.SetActive(false);
    EXPECT_FALSE(CProfiler::Active());
    g_Profiler.EndFrame();
    g_Profiler.BeginFrame();
    EXPECT_FALSE(CProfiler::Active());
}

// The same marker under two parents is two nodes but one line; lines sort by total
// time; the header figures come from the frames since the last status read.
TEST_F(Profiler, TheDumpMergesByMarkerAndSortsByTime)
{
    const std::filesystem::path file = dir / "profile.txt";
    g_Profiler.Init(file.c_str(), 0);
    g_Profiler.BeginFrame();
    g_Profiler.Push(PROFILER_ENGINE, PROF_HandleStep);
    Timed(PROFILER_ENGINE, PROF_DoAStep, 3000);
    g_Profiler.Pop();
    g_Profiler.Push(PROFILER_ENGINE, PROF_HandleAlarm);
    Timed(PROFILER_ENGINE, PROF_DoAStep, 1000);
    g_Profiler.Pop();
    Timed(9, 1, 0);
    g_Profiler.EndFrame();
    EXPECT_EQ(g_Profiler.nodes.size(), 6u);
    g_Profiler.FinalDump();
    const std::vector<std::string> lines = ReadLines(file);
    const std::vector<std::string> expected = {
        " (iOS)",
        "",
        "Frame Count:                   1",
        "Frame total ms:                4",
        "Average frame time(ms):        4.00",
        "Average step time(ms):         0.00",
        "",
        "CALL                                               MS/FRAME     MS/CALL      CALLS/FRAME",
        "[DoAStep]                                          4.000        2.000        2.000",
        "[HandleStep]                                       3.000        3.000        1.000",
        "[HandleAlarm]                                      1.000        1.000        1.000",
        "<?>                                                0.000        0.000        1.000",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(Profiler, ThePeriodicDumpFollowsTheSecondsGivenAndZeroLeavesOnlyTheFinalOne)
{
    struct Case
    {
        int32_t period;
        bool writtenBeforeTheEnd;
    };
    for (const Case c : {Case{1, true}, Case{0, false}, Case{-3, false}})
    {
        const std::filesystem::path file = dir / ("p" + std::to_string(c.period) + ".txt");
        g_Profiler.Init(file.c_str(), c.period);
        for (int i = 0; i < 4; ++i)
        {
            g_Profiler.BeginFrame();
            HostClock_Advance(600000);
            g_Profiler.EndFrame();
        }
        EXPECT_EQ(std::filesystem::exists(file), c.writtenBeforeTheEnd) << c.period;
        g_Profiler.FinalDump();
        EXPECT_TRUE(std::filesystem::exists(file)) << c.period;
        g_Profiler.Shutdown();
    }
    // One that cannot be opened is skipped and measuring goes on.
    g_Profiler.Init((dir / "missing" / "p.txt").c_str(), 0);
    g_Profiler.BeginFrame();
    g_Profiler.EndFrame();
    g_Profiler.FinalDump();
    EXPECT_EQ(g_Profiler.frameCount, 1);
}
} // namespace

#include "harness/DebugClient.h"
#include "harness/HostGame.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace
{
using testgame::DebugClient;

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words) DebugClient::Put(out, w);
    return out;
}

// Two objects whose step events both call sqrt; the game ends at its 60th frame
// (port 0: an archive with the debugger off). With untilFile, the count starts
// only once that file is in the save area.
std::string TwoCallers(int port, const char* untilFile = nullptr)
{
    std::string s = port ? ".debugger on\n.debugport " + std::to_string(port) + "\n.window 16 16\n"
                         : std::string(".window 16 16\n");
    const std::string wait =
        untilFile ? std::string("    push.s \"") + untilFile +
                        "\"\n    conv.s.v\n    call.i file_exists 1\n    conv.v.b\n    bf keep\n"
                  : "";
    for (const char* name : {"a", "b"})
        s += std::string(".code ") + name +
             "\n    pushi.e 4\n    conv.i.v\n    call.i sqrt 1\n    popnull.v\n    exit.i\n.end\n";
    s += ".code counter\n" + wait +
         "    push.v self.x\n    pushi.e 1\n    add.i.v\n    pop.v.v self.x\n"
         "    push.v self.x\n    pushi.e 60\n    set.i.v eq\n    bf keep\n"
         "    call.i game_end 0\n    popnull.v\n"
         "keep:\n    exit.i\n.end\n"
         ".object A\n    .event step 0 a\n.endobject\n"
         ".object B\n    .event step 0 b\n.endobject\n"
         ".object C\n    .event step 0 counter\n.endobject\n"
         ".rooms 0\n.room Only\n    .instance A 0 0 100001\n    .instance B 0 0 100002\n"
         "    .instance C 0 0 100003\n.endroom\n";
    return s;
}

// The status poll switches the profiler on; the builtin is a node under each of
// its two callers in the status block, and one line in the dump the end writes.
class ProfilerGame : public testgame::HostGame
{
};

// A tool connects, switches the profiler on with a status poll and sends its
// breakpoints: the start-up's wait for it ends.
bool Attach(DebugClient& c, int port)
{
    if (!c.Connect(port)) return false;
    c.Send(1, Words({0, 1}));
    c.Reply();
    return c.Send(9, Words({0}));
}

TEST_F(ProfilerGame, OneBuiltinFromTwoScriptsIsTwoNodesAndOneDumpLine)
{
    const int port = testgame::FreeLoopbackPort();
    const std::string game = Write(TwoCallers(port));
    std::vector<uint8_t> block;
    std::thread tool(
        [&]
        {
            DebugClient c;
            if (!Attach(c, port)) return;
            for (int i = 0; i < 200 && block.empty(); ++i)
            {
                c.Send(1, Words({0, 1}));
                const std::vector<uint8_t> r = c.Reply();
                if (r.size() < 16) return;
                // The status fields before the profile block: paused, echo, samples,
                // fps, memory, events, pending output.
                size_t at = 20;
                at += 4 + 4 * DebugClient::U32(r, at);
                at += 4 + 4 + 8;
                const uint32_t events = r[at] | r[at + 1] << 8;
                at += 2;
                for (uint32_t e = 0; e < events; ++e) at += 2 + 4 + DebugClient::U32(r, at + 2);
                at += 4 + DebugClient::U32(r, at);
                if (DebugClient::U32(r, at) != 0) block.assign(r.begin() + (long)at, r.end());
            }
        });
    EXPECT_EQ(Run("-game \"" + game + "\" -profiledump prof.txt 0", 1000000), 0);
    tool.join();
    ASSERT_GE(block.size(), 20u);
    const uint32_t n = DebugClient::U32(block, 16);
    ASSERT_EQ(block.size(), 20u + 20 * n + 4);
    struct Node
    {
        uint32_t key, calls, firstChild, next;
    };
    std::vector<Node> nodes;
    for (uint32_t i = 0; i < n; ++i)
    {
        const size_t at = 20 + 20 * i;
        nodes.push_back({DebugClient::U32(block, at), DebugClient::U32(block, at + 4), DebugClient::U32(block, at + 12),
                         DebugClient::U32(block, at + 16)});
    }
    // The builtin nodes and the code nodes they hang under.
    std::vector<uint32_t> parentsOfBuiltins;
    uint32_t builtinKey = 0;
    for (uint32_t p = 0; p < n; ++p)
        for (uint32_t c = nodes[p].firstChild; c < n; c = nodes[c].next)
            if (nodes[c].key < 100000)
            {
                parentsOfBuiltins.push_back(p);
                builtinKey = nodes[c].key;
                EXPECT_GE(nodes[c].calls, 1u);
            }
    ASSERT_EQ(parentsOfBuiltins.size(), 2u);
    EXPECT_NE(parentsOfBuiltins[0], parentsOfBuiltins[1]);
    for (uint32_t p : parentsOfBuiltins) EXPECT_EQ(nodes[p].key / 100000, 1u); // code blocks
    (void)builtinKey;

    const std::vector<std::string> dump = ReadLines(dir / "save" / "prof.txt");
    ASSERT_GE(dump.size(), 8u);
    EXPECT_NE(dump[0].find("game.ios (iOS)"), std::string::npos);
    int sqrtLines = 0, codeLines = 0;
    for (size_t i = 8; i < dump.size(); ++i)
    {
        if (dump[i].rfind("sqrt ", 0) == 0) ++sqrtLines;
        if (dump[i].rfind("a ", 0) == 0 || dump[i].rfind("b ", 0) == 0) ++codeLines;
    }
    EXPECT_EQ(sqrtLines, 1);
    EXPECT_EQ(codeLines, 2);
    std::string text;
    for (const std::string& l : lines) text += l;
    EXPECT_NE(text.find("Dumping profile data to"), std::string::npos);
}

int FrameCount(const std::vector<std::string>& dump)
{
    for (const std::string& l : dump)
        if (l.rfind("Frame Count:", 0) == 0) return std::atoi(l.c_str() + 12);
    return -1;
}

int SqrtLines(const std::vector<std::string>& dump)
{
    int n = 0;
    for (const std::string& l : dump)
        n += l.rfind("sqrt ", 0) == 0;
    return n;
}

// No tool, no debugger: the dump measures the whole run from its first frame.
TEST_F(ProfilerGame, ADumpProfilesAnArchiveWithoutADebugger)
{
    lines.clear();
    EXPECT_EQ(Run("-game \"" + Write(TwoCallers(0)) + "\" -profiledump prof.txt 0", 1000), 0);
    const std::vector<std::string> dump = ReadLines(dir / "save" / "prof.txt");
    // Every frame but the one whose step ends the game (the dump is written in it).
    EXPECT_EQ(FrameCount(dump), 59);
    EXPECT_EQ(SqrtLines(dump), 1);
    for (const std::string& l : lines)
        EXPECT_EQ(l.find("Waiting for debugger"), std::string::npos) << l;
}

// The start-up says it waits for the tool; once the tool has gone, the frames
// after it are measured and dumped.
TEST_F(ProfilerGame, ADumpGoesOnAfterTheToolLeaves)
{
    const int port = testgame::FreeLoopbackPort();
    const std::string game = Write(TwoCallers(port, "gone"));
    const std::filesystem::path gone = dir / "save" / "gone";
    std::thread tool(
        [&]
        {
            {
                DebugClient c;
                if (!Attach(c, port)) return;
                c.Send(1, Words({0, 1}));
                c.Reply();
            }
            // The tool has gone: the game counts its last 60 frames from here.
            std::filesystem::create_directories(gone.parent_path());
            std::ofstream(gone) << "x";
        });
    lines.clear();
    EXPECT_EQ(Run("-game \"" + game + "\" -profiledump prof.txt 0", 1000000), 0);
    tool.join();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Waiting for debugger to connect..."), lines.end());
    const std::vector<std::string> dump = ReadLines(dir / "save" / "prof.txt");
    // At least the 60 frames after the tool left, but the one that ends the game.
    EXPECT_GE(FrameCount(dump), 59);
    EXPECT_EQ(SqrtLines(dump), 1);
}
} // namespace
