// The video builtins in games run through the runner's start-up with the fake
// clock, on files encoded losslessly at test time: the events at the start and
// end, looping, the frame surface through a pause and a change of size, seeking,
// and a damaged file.
#include "Host/VideoFixture.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

using namespace gamesrc;

namespace
{
using Lines = std::vector<std::string>;

std::string Say(const std::string& format, const std::vector<std::string>& values)
{
    std::string s;
    for (auto it = values.rbegin(); it != values.rend(); ++it)
        s += *it;
    return s + Str("t: " + format) + "    call.i show_debug_message " + std::to_string(values.size() + 1) +
           "\n    popnull.v\n";
}

std::string Element(const std::string& array, int i)
{
    return Call("array_get", {array, Num(i)});
}

// "d STATUS SURFACE-WIDTH SURFACE-HEIGHT STATE" after each video_draw.
const std::string kDrawAndSay =
    Set("r", Call("video_draw")) +
    Say("d {0} {1} {2} {3}", {Element(Get("r"), 0), Call("surface_get_width", {Element(Get("r"), 1)}),
                              Call("surface_get_height", {Element(Get("r"), 1)}), Call("video_get_status")});
const std::string kSayEvent =
    Say("e {0} {1}", {Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", Str("type")}),
                      Call("video_get_status")});

uint32_t Grey(int f, int, int)
{
    return 0xFF000000u | (uint32_t)(f * 0x10101);
}

class VideoGame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        std::filesystem::create_directories(dir / "save");
    }
    std::string Save(const std::string& name) { return (dir / "save" / name).string(); }
    // create runs once; step after every frame's input; the kind-70 event says its type.
    Lines Traced(const std::string& create, const std::string& step, long long frames)
    {
        lines.clear();
        const std::string source = ".code c_create\n" + create + "    exit.i\n.end\n.code c_step\n" + step +
                                   "    exit.i\n.end\n.code c_async\n" + kSayEvent + "    exit.i\n.end\n" +
                                   ".object Control\n    .event create 0 c_create\n    .event step 0 c_step\n"
                                   "    .event other 70 c_async\n.endobject\n"
                                   ".rooms 0\n.room Start\n    .instance Control 0 0 100001\n.endroom\n";
        EXPECT_EQ(Run("-game \"" + Write(source) + "\"", frames), 0);
        Lines out;
        for (const std::string& l : lines)
            if (l.rfind("t: ", 0) == 0 && l.rfind("t: { message", 0) != 0) out.push_back(l.substr(3));
        return out;
    }
    static long Count(const Lines& l, const std::string& line) { return std::count(l.begin(), l.end(), line); }
};
} // namespace

// 3 frames at 10 a second: 0.3 s, 18 frames of the fake clock.
TEST_F(VideoGame, PlaysToTheEndBetweenItsTwoEvents)
{
    ASSERT_TRUE(videofixture::Write(Save("clip.mkv"), 2, 1, 10, 3, Grey));
    const Lines traced = Traced(Do(Call("video_open", {Str("clip.mkv")})) + Say("open {0}", {Call("video_get_status")}),
                                kDrawAndSay, 30);
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(traced[0], "open 1");
    EXPECT_EQ(Count(traced, "e video_start 2"), 1);
    EXPECT_EQ(Count(traced, "e video_end 0"), 1);
    const auto start = std::find(traced.begin(), traced.end(), "e video_start 2");
    const auto end = std::find(traced.begin(), traced.end(), "e video_end 0");
    ASSERT_LT(start, end);
    // While it plays each draw shows the frame in a 2 x 1 surface.
    EXPECT_GE(std::count(start, end, "d 0 2 1 2"), 15);
    // Afterwards nothing can be shown and the surface is gone.
    EXPECT_EQ(traced.back(), "d -2 -1 -1 0");
}

TEST_F(VideoGame, ALoopStartsAgainWithoutAnEvent)
{
    ASSERT_TRUE(videofixture::Write(Save("clip.mkv"), 1, 1, 10, 2, Grey)); // 0.2 s
    const Lines traced =
        Traced(Do(Call("video_enable_loop", {Num(1)})) + Do(Call("video_open", {Str("clip.mkv")})),
               Do(Call("video_draw")) + Say("p {0}", {Call("video_get_position")}), 40);
    EXPECT_EQ(Count(traced, "e video_start 2"), 1);
    EXPECT_EQ(Count(traced, "e video_end 0"), 0);
    int restarts = 0;
    double last = -1;
    for (const std::string& l : traced)
        if (l.rfind("p ", 0) == 0)
        {
            const double p = std::stod(l.substr(2));
            if (p < last) ++restarts;
            last = p;
        }
    EXPECT_GE(restarts, 2);
}

TEST_F(VideoGame, PauseKeepsTheSurfaceAndSeekMovesThePosition)
{
    ASSERT_TRUE(videofixture::Write(Save("clip.mkv"), 2, 2, 2, 5, Grey)); // 2.5 s
    // Frame by frame: open; ready; pause and draw; seek and say where it is.
    const std::string step =
        Set("n", Get("n") + Num(1) + "    add.v.v\n") + kDrawAndSay +
        "    push.v global.n\n    push.i 3\n    set.i.v eq\n    bf Later\n" +
        Do(Call("video_pause")) + kDrawAndSay + Do(Call("video_seek_to", {Num(1500)})) +
        Say("at {0} of {1}", {Call("video_get_position"), Call("video_get_duration")}) + "Later:\n";
    const Lines traced = Traced(Set("n", Num(0)) + Do(Call("video_open", {Str("clip.mkv")})), step, 6);
    const auto paused = std::find(traced.begin(), traced.end(), "d 0 2 2 3");
    ASSERT_NE(paused, traced.end());
    EXPECT_EQ(*(paused - 1), "d 0 2 2 2"); // the surface before the pause stays
    EXPECT_EQ(*(paused + 1), "at 1500 of 2500");
    // Still paused: the same surface, nothing copied.
    EXPECT_EQ(traced.back(), "d 0 2 2 3");
}

TEST_F(VideoGame, ANewSizeMakesANewSurface)
{
    ASSERT_TRUE(videofixture::Write(Save("small.mkv"), 2, 1, 10, 20, Grey));
    ASSERT_TRUE(videofixture::Write(Save("large.mkv"), 4, 3, 10, 20, Grey));
    const std::string step =
        Set("n", Get("n") + Num(1) + "    add.v.v\n") + kDrawAndSay +
        "    push.v global.n\n    push.i 3\n    set.i.v eq\n    bf Later\n" +
        Do(Call("video_close")) + Do(Call("video_open", {Str("large.mkv")})) + "Later:\n";
    const Lines traced = Traced(Set("n", Num(0)) + Do(Call("video_open", {Str("small.mkv")})), step, 7);
    EXPECT_GE(Count(traced, "d 0 2 1 2"), 1);
    EXPECT_GE(Count(traced, "d 0 4 3 2"), 1);
    EXPECT_EQ(traced.back(), "d 0 4 3 2");
    EXPECT_EQ(Count(traced, "e video_start 2"), 2);
}

TEST_F(VideoGame, ADamagedOrMissingFileOnlyLogs)
{
    ASSERT_TRUE(videofixture::Write(Save("good.mkv"), 2, 2, 10, 3, Grey));
    {
        std::ifstream in(Save("good.mkv"), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(Save("cut.mkv"), std::ios::binary).write(bytes.data(), 32);
    }
    const Lines traced = Traced(Do(Call("video_open", {Str("cut.mkv")})), kDrawAndSay, 3);
    EXPECT_EQ(traced, (Lines{"d -2 -1 -1 1", "d -2 -1 -1 1", "d -2 -1 -1 1"}));
    const Lines missing = Traced(Do(Call("video_open", {Str("../../etc/passwd")})), kDrawAndSay, 1);
    EXPECT_EQ(missing, (Lines{"d -2 -1 -1 1"}));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Unable to find file in bundle or save area, passing to video open as-is (../../etc/passwd)"),
              lines.end());
}

// The length and the position belong to the open video: 0 once it has closed.
TEST_F(VideoGame, DurationAndPositionGoWithTheClose)
{
    ASSERT_TRUE(videofixture::Write(Save("clip.mkv"), 2, 2, 2, 5, Grey)); // 2.5 s
    const std::string step = Set("n", Get("n") + Num(1) + "    add.v.v\n") +
                             "    push.v global.n\n    push.i 3\n    set.i.v eq\n    bf Later\n" +
                             Say("open {0}", {Call("video_get_duration")}) + Do(Call("video_close")) +
                             Say("closed {0} {1}", {Call("video_get_duration"), Call("video_get_position")}) +
                             "Later:\n";
    const Lines traced = Traced(Set("n", Num(0)) + Do(Call("video_open", {Str("clip.mkv")})), step, 4);
    EXPECT_EQ(Count(traced, "open 2500"), 1) << traced.size();
    EXPECT_EQ(Count(traced, "closed 0 0"), 1);
}

// Frames of other sizes within the stream are scaled to the video's own: the
// surface keeps the first frame's 4 x 2 and shows each frame's colour, larger,
// equal and smaller ones alike.
TEST_F(VideoGame, FramesOfAnotherSizeAreScaledToTheVideos)
{
    const std::vector<std::pair<int, int>> sizes = {{4, 2}, {8, 4}, {4, 2}, {2, 1}};
    const uint32_t colours[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    ASSERT_TRUE(videofixture::WriteSizes(Save("sizes.mkv"), 2, sizes,
                                         [&](int f, int, int) { return colours[f]; })); // 0.5 s a frame
    const std::string step =
        Set("r", Call("video_draw")) +
        Say("p {0} {1} {2}", {Call("surface_get_width", {Element(Get("r"), 1)}),
                              Call("surface_get_height", {Element(Get("r"), 1)}),
                              Call("surface_getpixel", {Element(Get("r"), 1), Num(3), Num(1)})});
    const Lines traced = Traced(Do(Call("video_open", {Str("sizes.mkv")})), step, 115);
    // surface_getpixel gives 0xBBGGRR.
    for (const char* line : {"p 4 2 255", "p 4 2 65280", "p 4 2 16711680", "p 4 2 16777215"})
        EXPECT_GE(Count(traced, line), 20) << line;
    EXPECT_EQ(Count(traced, "Failed to retrieve pixelBuffer"), 0);
}
