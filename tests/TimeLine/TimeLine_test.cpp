// Time lines: the lookups and edits of one time line as a table of cases, a game
// whose instances run archive and script-built time lines through the runner's
// own start-up, and TMLN chunks that lie about their sizes.
#include "Files/TimeLine/TimeLine_Main.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace gamesrc;

// Steps are gathered by index, not sorted here, so comparing the result with a literal list also
// checks the order in which the time line keeps them.
std::vector<int32_t> Steps(const CTimeLine& t)
{
    std::vector<int32_t> out;
    for (int32_t i = 0; i < t.GetMomentCount(); ++i)
        out.push_back(t.GetMomentTime(i));
    return out;
}

// Steps go in out of order and each carries a script number of 100 plus its step, so after every
// edit the script tells which moment ended up at which index.
TEST(TimeLineMoments, LookupsAndEditsKeepTheStepsInOrder)
{
    CTimeLine t;
    // With no moments the two searches miss in different ways: the forward one gives the moment
    // count, here 0, and the backward one gives -1.
    EXPECT_EQ(t.FindFirstAtOrAfter(0), 0);
    EXPECT_EQ(t.FindLastAtOrBefore(0), -1);
    // The count is 0, so this asks for index -1 and relies on an index outside the list giving
    // time 0.
    EXPECT_EQ(t.GetMomentTime(t.GetMomentCount() - 1), 0); // timeline_max_moment of an empty one
    for (int32_t step : {10, 5, 20})
        t.AddMoment(step, 100 + step);
    t.AddMoment(10, 999); // an existing step: nothing changes
    EXPECT_EQ(Steps(t), (std::vector<int32_t>{5, 10, 20}));
    // Index 1 is step 10; 110 rather than 999 shows that the repeated add left the first script in
    // place.
    EXPECT_EQ(t.GetMomentEvent(1)->script, 110);
    // Times are fractional because a position can lie between steps. With steps 5, 10 and 20, time
    // 10.5 gives index 2 (step 20) going forward and index 1 (step 10) going back; 20.5 is past
    // the last step, so the forward search gives the count, 3.
    struct Case
    {
        double time;
        int32_t first, last;
    } cases[] = {{10.5, 2, 1}, {4, 0, -1}, {5, 0, 0}, {10, 1, 1}, {20, 2, 2}, {20.5, 3, 2}, {-1, 0, -1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(t.FindFirstAtOrAfter(c.time), c.first);
        EXPECT_EQ(t.FindLastAtOrBefore(c.time), c.last);
    }
    EXPECT_EQ(t.FindMoment(10), 1);
    EXPECT_EQ(t.FindMoment(11), -1);
    // Step 10 gets script 7 while it is at index 1; clearing step 5 then moves it to index 0,
    // where the checks below expect the 7, with step 20 and its 120 right behind it.
    t.SetMomentScript(10, 7);
    t.ClearMoment(5);
    t.ClearMoment(6); // no moment there
    EXPECT_EQ(Steps(t), (std::vector<int32_t>{10, 20}));
    EXPECT_EQ(t.GetMomentEvent(0)->script, 7);
    EXPECT_EQ(t.GetMomentEvent(1)->script, 120);
    // Index 2 was valid before the clear and is now one past the end: the event lookup gives null
    // there, while the time lookup gives 0 for a bad index.
    EXPECT_EQ(t.GetMomentEvent(2), nullptr);
    EXPECT_EQ(t.GetMomentTime(-1), 0);
}

std::string Code(const std::string& name, const std::string& body)
{
    return ".code " + name + "\n" + body + "    exit.i\n.end\n";
}
// The "t: " put in front is what Lines later selects on, so the game's own messages can be told
// from other output.
std::string Say(const std::string& format, const std::vector<std::string>& values = {})
{
    std::vector<std::string> args = {Str("t: " + format)};
    args.insert(args.end(), values.begin(), values.end());
    return Do(Call("show_debug_message", args));
}
std::string Fn(const std::string& name)
{
    return "    push.i @" + name + "\n    conv.i.v\n";
}
// The code in value must leave one variable on the stack, which the pop then stores in the
// instance.
std::string SetSelf(const std::string& var, const std::string& value)
{
    return value + "    pop.v.v self." + var + "\n";
}

class TimeLineGame : public testgame::HostGame
{
  protected:
    // Returns the game's own messages in printing order, without their prefix; the run itself must
    // end with code 0.
    std::vector<std::string> Lines(const std::string& source, long long frames)
    {
        EXPECT_EQ(Run("-game \"" + Write(source) + "\"", frames), 0);
        std::vector<std::string> out;
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test.
        for (const std::string& l : lines)
            if (l.rfind("t: ", 0) == 0) out.push_back(l.substr(3));
        return out;
    }
};

TEST_F(TimeLineGame, InstancesRunArchiveAndScriptBuiltTimeLines)
{
    // Slots: Walk (0), an empty slot (1), Spare (2, no moments). The walker runs
    // Walk; the builder makes time line 3, edits it, deletes it, makes 4 and runs
    // it: a moment naming script 2 by number, one by a function reference.
    // handle_parse finds Spare by name and not the empty slot.
    const std::string moment = Say("{0} {1} {2}", {Get("frame"), "    pushbuiltin.v event_number\n",
                                                   Call("timeline_get_name", {"    push.v self.timeline_index\n"})});
    // Runs once, in the builder's create event. Four adds touch three different steps, so the size
    // is 3; clearing step 5 leaves 2 with the maximum still 20. After the delete the size reads
    // -1, and the next time line gets index 4, not the freed 3.
    const std::string build =
        Set("t", Call("timeline_add")) +
        Say("{0} {1} {2} {3}", {Call("timeline_get_name", {Get("t")}), Call("timeline_exists", {Num(1)}),
                                Call("timeline_exists", {Num(2)}), Call("timeline_exists", {Get("t")})}) +
        Say("parse {0} {1}", {Call("handle_parse", {Str("ref timeline Spare")}),
                              Call("handle_parse", {Str("ref timeline 1")})}) +
        Say("sizes {0} {1} {2} {3}", {Call("timeline_size", {Num(0)}), Call("timeline_max_moment", {Num(0)}),
                                      Call("timeline_size", {Num(2)}), Call("timeline_max_moment", {Num(2)})}) +
        Do(Call("timeline_moment_add_script", {Get("t"), Num(10), Fn("moment")})) +
        Do(Call("timeline_moment_add_script", {Get("t"), Num(5), Fn("moment")})) +
        Do(Call("timeline_moment_add_script", {Get("t"), Num(20), Fn("moment")})) +
        Do(Call("timeline_moment_add_script", {Get("t"), Num(10), Fn("other")})) +
        Say("built {0} {1}", {Call("timeline_size", {Get("t")}), Call("timeline_max_moment", {Get("t")})}) +
        Do(Call("timeline_moment_clear", {Get("t"), Num(5)})) +
        Say("cleared {0} {1}", {Call("timeline_size", {Get("t")}), Call("timeline_max_moment", {Get("t")})}) +
        Set("d", Call("timeline_delete", {Get("t")})) +
        Say("deleted {0} {1} {2}", {Get("d"), Call("timeline_exists", {Get("t")}), Call("timeline_size", {Get("t")})}) +
        Set("u", Call("timeline_add")) + Do(Call("timeline_moment_add_script", {Get("u"), Num(1), Num(2)})) +
        Do(Call("timeline_moment_add_script", {Get("u"), Num(3), Fn("moment")})) + SetSelf("timeline_index", Get("u")) +
        SetSelf("timeline_running", Num(1)) + Say("new {0}", {Get("u")});
    // The order of the .script lines sets the script numbers: tick is 0, moment 1 and script1 2,
    // so moving them changes what the builder's moment by number runs.
    const std::string source =
        Code("init", Set("frame", Num(0))) + ".glob init\n" +
        Code("tick", Set("frame", Get("frame") + Num(1) + "    add.v.v\n")) + Code("moment", moment) +
        Code("other", Say("other")) + Code("script1", Say("script one {0}", {"    pushbuiltin.v event_number\n"})) +
        Code("walker_create", SetSelf("timeline_index", Num(0)) + SetSelf("timeline_running", Num(1))) +
        Code("builder_create", build) +
        ".script tick\n.script moment\n.script script1\n.script other\n.script init\n.script walker_create\n"
        ".script builder_create\n"
        ".timeline Walk\n    .moment 0 moment\n    .moment 2 moment\n    .moment 5 moment\n.endtimeline\n"
        ".emptytimeline\n.timeline Spare\n.endtimeline\n"
        ".object Walker\n    .event create 0 walker_create\n    .event step begin tick\n.endobject\n"
        ".object Builder\n    .event create 0 builder_create\n.endobject\n"
        ".lastid 100002\n.rooms 0\n.room Start\n    .instance Walker 0 0 100001\n    .instance Builder 0 0 100002\n"
        "    .order 100001 100002\n    .layer Inst instances id=2 depth=0\n    .ids 100001 100002\n.endroom\n";
    // The frame counter is raised in begin step before the moments run, so step n prints in frame
    // n + 1: Walk's steps 0, 2 and 5 appear in frames 1, 3 and 6, and the builder's step 3 in
    // frame 4. Seven frames are enough to reach the last of them.
    EXPECT_EQ(Lines(source, 7),
              (std::vector<std::string>{"__newtimeline3 0 1 1", "parse ref timeline 2 ref timeline -1",
                                        "sizes 3 5 0 0", "built 3 20", "cleared 2 20",
                                        "deleted 1 0 -1", "new ref timeline 4", "1 0 Walk", "script one 1",
                                        "3 2 Walk", "4 3 __newtimeline4", "6 5 Walk"}));
}

TEST(TimeLineChunk, SizesThatLeaveTheArchiveFailTheLoad)
{
    // A record of -3 moments reads none; counts and offsets past the archive
    // fail the load with the runner's message.
    const std::string head = ".code main\n    exit.i\n.end\n";
    {
        // The chunk holds a count, then one offset per time line; a record is a name, a moment
        // count, and for each moment a step and an offset to its event.
        testgame::Game g(head + ".chunk TMLN\n    .u32 1\n    .ptr rec\nrec:\n    .str \"Odd\"\n    .i32 -3\n.endchunk\n");
        ASSERT_TRUE(g.ok()) << g.error();
        // Must stop the test on failure, since the next line dereferences the time line.
        ASSERT_TRUE(TimeLine_IsValid(0));
        EXPECT_EQ(TimeLine_Get(0)->GetMomentCount(), 0);
        EXPECT_STREQ(TimeLine_GetName(0), "Odd");
    }
    // In turn: 1000 entries with no offset table, 100000 moments with no data behind them, a
    // record offset past the end, and a sound record whose one moment has an event offset past the
    // end.
    const char* bad[] = {
        ".chunk TMLN\n    .u32 1000\n.endchunk\n",
        ".chunk TMLN\n    .u32 1\n    .ptr rec\nrec:\n    .str \"Long\"\n    .i32 100000\n.endchunk\n",
        ".chunk TMLN\n    .u32 1\n    .u32 0x7ffffff0\n.endchunk\n",
        ".chunk TMLN\n    .u32 1\n    .ptr rec\nrec:\n    .str \"Far\"\n    .i32 1\n    .i32 0\n    .u32 0x7ffffff0\n"
        ".endchunk\n",
    };
    for (const char* chunk : bad)
    {
        SCOPED_TRACE(chunk);
        testgame::Game g(head + chunk);
        EXPECT_FALSE(g.ok());
        EXPECT_NE(g.error().find("Malformed archive: the timelines chunk"), std::string::npos) << g.error();
        // A failed load must leave no time lines behind, including when the bad value comes only
        // after a record's name has been read.
        EXPECT_EQ(TimeLine_Count(), 0);
    }
    // The TimeLine functions take no game argument and so work on shared state; unloading keeps
    // the last load from reaching later tests.
    testgame::Unload();
}
} // namespace
