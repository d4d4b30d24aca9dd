// Time sources as games use them: archives assembled here run through the
// runner's own start-up, headless on the fake clock, and print what their
// callbacks saw. Random trees of sources are checked against an independent model
// (timesource_model.py beside this file); the cases the rules single out are
// checked one by one.
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/RegistryOrder.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace gamesrc;

std::string Code(const std::string& name, const std::string& body, const std::string& head = "")
{
    return ".code " + name + head + "\n" + body + "    exit.i\n.end\n";
}
// show_debug_message("t: " + format, values...).
std::string Say(const std::string& format, const std::vector<std::string>& values = {})
{
    std::vector<std::string> args = {Str("t: " + format)};
    args.insert(args.end(), values.begin(), values.end());
    return Do(Call("show_debug_message", args));
}
std::string Arg(int i)
{
    return "    push.v argbuiltin.argument" + std::to_string(i) + "\n";
}
std::string Fn(const std::string& name)
{
    return "    push.i @" + name + "\n    conv.i.v\n";
}
std::string Array(const std::vector<std::string>& values)
{
    std::string s;
    for (auto it = values.rbegin(); it != values.rend(); ++it)
        s += *it;
    return s + "    call.i @@NewLFLArray@@ " + std::to_string(values.size()) + "\n";
}
// if (global.frame == n) { body }
std::string AtFrame(int n, const std::string& body)
{
    static int label = 0;
    const std::string skip = "F" + std::to_string(label++);
    return Get("frame") + "    push.i " + std::to_string(n) + "\n    set.i.v eq\n    bf " + skip + "\n" + body + skip +
           ":\n";
}

// A game of one Ticker whose begin step counts the frames into global.frame and
// whose step runs `setup` in frame 1 and `each` in every frame; `scripts` adds
// the code entries the callbacks run.
std::string Game(const std::string& setup, const std::string& each, const std::string& scripts)
{
    return Code("init", Set("frame", Num(0))) + ".glob init\n" +
           Code("tick_begin", Set("frame", Get("frame") + Num(1) + "    add.v.v\n")) +
           Code("tick_step", AtFrame(1, setup) + each) + scripts +
           ".object Ticker\n    .event step begin tick_begin\n    .event step normal tick_step\n.endobject\n"
           ".lastid 100001\n.rooms 0\n.room Start\n    .instance Ticker 0 0 100001\n    .order 100001\n"
           "    .layer Inst instances id=2 depth=0\n    .ids 100001\n.endroom\n";
}

class TimeSourceGame : public testgame::HostGame
{
  protected:
    // The "t: " lines of a run of `frames` frames with `step` microseconds a frame.
    std::vector<std::string> Lines(const std::string& source, long long frames, long long step = 16666)
    {
        HostOptions o;
        o.frames = frames;
        o.clock = "fake:" + std::to_string(step);
        o.saveDir = (dir / "save").string();
        o.commandLine = "-game \"" + Write(source) + "\"";
        EXPECT_EQ(HostDriver_Run(o), 0);
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind("t: ", 0) == 0) out.push_back(l.substr(3));
        return out;
    }
    bool Printed(const std::string& text) const { return Times(text) > 0; }
    int Times(const std::string& text) const
    {
        int n = 0;
        for (const std::string& l : lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
};

// fire(id): prints the frame and the id it was given.
const std::string kFire = Code("fire", Say("{0} {1}", {Get("frame"), Arg(0)}));

TEST_F(TimeSourceGame, RandomTreesFireAsTheModelSays)
{
    const std::string command =
        "python3 '" RUNNER_SOURCE_DIR "/tests/TimeSource/timesource_model.py' 64 6";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0);
    std::istringstream in(text);
    std::string word;
    int cases = 0;
    while (in >> word)
    {
        ASSERT_EQ(word, "case");
        long long step = 0, frames = 0;
        in >> step >> frames;
        std::string setup, start;
        std::vector<std::string> want;
        while (in >> word && word != "end")
        {
            if (word == "src")
            {
                int id, parent, units;
                std::string period;
                long long reps;
                in >> id >> parent >> units >> period >> reps;
                const std::string parentValue = parent == -1 ? Num(0) : parent == -2 ? Num(1) : Get("s" + std::to_string(parent));
                setup += Set("s" + std::to_string(id),
                             Call("time_source_create", {parentValue, Num(std::stod(period)), Num(units), Fn("fire"),
                                                         Array({Num(id)}), Num((double)reps)}));
                start += Do(Call("time_source_start", {Get("s" + std::to_string(id))}));
            }
            else
            {
                int frame, id;
                in >> frame >> id;
                want.push_back(std::to_string(frame) + " " + std::to_string(id));
            }
        }
        lines.clear();
        EXPECT_EQ(Lines(Game(setup + start, "", kFire), frames, step), want) << "case " << cases << ":\n" << text;
        ++cases;
    }
    EXPECT_EQ(cases, 6);
}

TEST_F(TimeSourceGame, HalfSecondPeriodOnThreeTenthsAFrameCarriesTheRemainder)
{
    // The game source hands on 0.3 s a frame from frame 2 on: the 0.5 s source
    // fires in its 2nd, 4th, 5th and 7th frame of time, with 0.1, 0.2, 0 and 0.1 left over.
    const std::string setup = Set("s", Call("time_source_create", {Num(1), Num(0.5), Num(0), Fn("tick"), Array({}),
                                                                   Num(-1)})) +
                              Do(Call("time_source_start", {Get("s")}));
    const std::string tick =
        Code("tick", Say("{0} {1}", {Get("frame"), Call("time_source_get_time_remaining", {Get("s")})}));
    EXPECT_EQ(Lines(Game(setup, "", tick), 8, 300000),
              (std::vector<std::string>{"3 0.40", "5 0.30", "6 0.50", "8 0.40"}));
}

TEST_F(TimeSourceGame, BeforeAFrameHasEndedTheGameSourceHandsOnOneFrameAtTheGameSpeed)
{
    // Started in the room's creation, before the first frame: frame 1 hands on the
    // 1/60 s that delta_time holds before a frame has ended, frame 2 the 0.3 s the
    // clock took, so a 0.31 s period is reached in frame 2.
    const std::string source =
        Code("init", Set("frame", Num(0))) + ".glob init\n" +
        Code("start", Set("s", Call("time_source_create",
                                    {Num(1), Num(0.31), Num(0), Fn("fire"), Array({Str("x")}), Num(1)})) +
                          Do(Call("time_source_start", {Get("s")}))) +
        Code("tick_begin", Set("frame", Get("frame") + Num(1) + "    add.v.v\n")) +
        Code("tick_step", AtFrame(1, Say("dt {0}", {"    push.v self.delta_time\n"}))) + kFire +
        ".object Ticker\n    .event step begin tick_begin\n    .event step normal tick_step\n.endobject\n"
        ".rooms 0\n.room Start code=start\n    .instance Ticker 0 0 100001\n"
        "    .layer Inst instances id=2 depth=0\n    .ids 100001\n.endroom\n";
    EXPECT_EQ(Lines(source, 4, 300000), (std::vector<std::string>{"dt 16667", "2 x"}));
}

TEST_F(TimeSourceGame, RepetitionsRunOutIntoTheStoppedState)
{
    // Three repetitions of a frames source with a fractional period (2 frames after
    // the warning); then its figures, and a second start counts again from scratch.
    const std::string setup =
        Set("s", Call("time_source_create", {Num(0), Num(2.5), Num(1), Fn("fire"), Array({Num(7)}), Num(3)})) +
        Do(Call("time_source_start", {Get("s")}));
    auto figures = Say("{0} {1} {2} {3} {4} {5}",
                       {Call("time_source_get_state", {Get("s")}), Call("time_source_get_reps_remaining", {Get("s")}),
                        Call("time_source_get_reps_completed", {Get("s")}),
                        Call("time_source_get_time_remaining", {Get("s")}), Call("time_source_get_period", {Get("s")}),
                        Call("time_source_get_units", {Get("s")})});
    const std::string each = AtFrame(9, figures + Do(Call("time_source_start", {Get("s")}))) + AtFrame(11, figures);
    EXPECT_EQ(Lines(Game(setup, each, kFire), 11),
              (std::vector<std::string>{"3 7", "5 7", "7 7", "3 0 3 0 2 1", "11 7", "1 2 4 2 2 1"}));
    EXPECT_TRUE(Printed("Warning: Non-integral period for a frame-based time source will be converted to an integer."));
}

TEST_F(TimeSourceGame, PausingTheGameSourcePausesItsTreeAndResumingWakesOnlyThePaused)
{
    // a: every frame below the game source; b: below it too, never started; c: a
    // child of a started while a is paused (it runs: time flows whatever the
    // parent's state). The global source's driver pauses the game source in frame
    // 3 and resumes it in frame 6, before the game source's children are seen: a
    // fires in frame 6 with the frame it counted in frame 3, before the pause.
    const std::string create = Set("a", Call("time_source_create", {Num(1), Num(1), Num(1), Fn("fire"),
                                                                    Array({Str("a")}), Num(-1)})) +
                               Set("b", Call("time_source_create", {Num(1), Num(1), Num(1), Fn("fire"),
                                                                    Array({Str("b")}), Num(-1)})) +
                               Set("d", Call("time_source_create", {Num(0), Num(1), Num(1), Fn("drive"), Array({}),
                                                                    Num(-1)})) +
                               Do(Call("time_source_start", {Get("a")})) + Do(Call("time_source_start", {Get("d")}));
    auto states = Say("states {0} {1} {2}", {Call("time_source_get_state", {Num(1)}),
                                             Call("time_source_get_state", {Get("a")}),
                                             Call("time_source_get_state", {Get("b")})});
    const std::string drive = Code(
        "drive", AtFrame(3, Do(Call("time_source_pause", {Num(1)})) + states +
                                Set("c", Call("time_source_create", {Get("a"), Num(2), Num(1), Fn("fire"),
                                                                     Array({Str("c")}), Num(1)})) +
                                Do(Call("time_source_start", {Get("c")}))) +
                     AtFrame(6, Do(Call("time_source_resume", {Num(1)})) + states));
    EXPECT_EQ(Lines(Game(create, "", kFire + drive), 8),
              (std::vector<std::string>{"2 a", "states 2 2 0", "5 c", "states 1 1 0", "6 a", "7 a", "8 a"}));
}

TEST_F(TimeSourceGame, DestroyingInsideTheCallbackAndTheChildrenRefusal)
{
    // s destroys itself in its second callback: the callback runs to its end, the
    // index is gone at once and nothing fires again. p with child q is refused
    // alone and goes with the tree flag; handle_parse then finds s but not p.
    const std::string setup =
        Set("s", Call("time_source_create", {Num(1), Num(1), Num(1), Fn("selfish"), Array({}), Num(-1)})) +
        Do(Call("time_source_start", {Get("s")})) +
        Set("p", Call("time_source_create", {Num(0), Num(1), Num(1), Fn("fire"), Array({Str("p")}), Num(1)})) +
        Set("q", Call("time_source_create", {Get("p"), Num(1), Num(1), Fn("fire"), Array({Str("q")}), Num(1)})) +
        Say("children {0} {1} parent {2}",
            {Call("array_length", {Call("time_source_get_children", {Get("p")})}),
             Call("array_length", {Call("time_source_get_children", {Get("q")})}),
             Call("time_source_get_parent", {Get("q")})}) +
        Do(Call("time_source_destroy", {Get("p")})) + Say("after destroy {0}", {Call("time_source_exists", {Get("p")})}) +
        Do(Call("time_source_destroy", {Get("p"), Num(1)})) +
        Say("after tree {0} {1}", {Call("time_source_exists", {Get("p")}), Call("time_source_exists", {Get("q")})}) +
        Say("parse {0} {1} {2}", {Call("handle_parse", {Str("ref time_source 1")}),
                                  Call("handle_parse", {Str("ref time_source 3")}),
                                  Call("handle_parse", {Str("ref time_source 4")})}) +
        Do(Call("time_source_destroy", {Num(1)}));
    const std::string selfish =
        Code("selfish", Say("selfish {0}", {Get("frame")}) +
                            AtFrame(3, Do(Call("time_source_destroy", {Get("s")})) +
                                           Say("gone {0} {1}", {Call("time_source_exists", {Get("s")}),
                                                                Call("time_source_get_period", {Get("s")})})));
    EXPECT_EQ(Lines(Game(setup, "", kFire + selfish), 6),
              (std::vector<std::string>{"children 1 0 parent 4", "after destroy 1", "after tree 0 0",
                                        "parse ref time_source 1 ref time_source 3 ref time_source -1", "selfish 2",
                                        "selfish 3", "gone 0 undefined"}));
    EXPECT_TRUE(Printed("Error: Cannot destroy the time source (index 4) until its children have been destroyed"));
    EXPECT_TRUE(Printed("Error: Cannot destroy a built-in time source"));
    EXPECT_TRUE(Printed("Error: Index 3 does not correspond to an existing time source"));
}

TEST_F(TimeSourceGame, CallLaterRepeatsUntilCancelledAndIsNotInTheIndexMap)
{
    // A looping call every 2 frames cancels itself in its third call; a one-shot
    // call after 3 frames fires once. Neither is known to the other back-ends.
    const std::string setup = Set("l", Call("call_later", {Num(2), Num(1), Fn("loop"), Num(1)})) +
                              Set("o", Call("call_later", {Num(3), Num(1), Fn("once")})) +
                              Say("{0} {1} {2} {3}", {Call("time_source_exists", {Get("l")}),
                                                      Call("time_source_get_state", {Get("l")}),
                                                      Call("time_source_get_state", {Num(0)}),
                                                      Call("time_source_get_state", {Num(1)})});
    const std::string scripts =
        Code("loop", Say("loop {0}", {Get("frame")}) + AtFrame(7, Do(Call("call_cancel", {Get("l")})))) +
        Code("once", Say("once {0}", {Get("frame")}));
    EXPECT_EQ(Lines(Game(setup, AtFrame(9, Do(Call("call_cancel", {Get("o")}))), scripts), 10),
              (std::vector<std::string>{"0 undefined undefined 1", "loop 3", "once 4", "loop 5", "loop 7"}));
    EXPECT_TRUE(Printed("Error: Index 4 does not correspond to an existing time source"));
}

TEST_F(TimeSourceGame, ArgumentsConversionsAndRefusals)
{
    const std::vector<std::string> refused = {
        Call("time_source_create", {Num(0), Num(1), Num(0)}),
        Call("time_source_reconfigure", {Num(0), Num(1), Num(0)}),
        Call("time_source_create", {Num(0), Num(1), Num(2), Fn("fire")}),
        Call("time_source_create", {Num(0), Num(1), Num(0), Num(-5)}),
        Call("time_source_create", {Num(0), Num(1), Num(0), Fn("fire"), Num(3)}),
        Call("time_source_create", {Num(0), Num(1), Num(0), Fn("fire"), Array({}), Num(0)}),
        Call("time_source_create", {Num(0), Num(1), Num(0), Fn("fire"), Array({}), Num(1), Num(2)}),
    };
    const std::string setup =
        CatchEach(refused) +
        Say("{0} {1} {2}", {Call("time_seconds_to_bpm", {Num(0.5)}), Call("time_seconds_to_bpm", {Num(0)}),
                            Call("time_bpm_to_seconds", {Num(120)})}) +
        Set("z",
            Call("time_source_create", {Num(0), Num(0), Num(0), Fn("fire"), Array({Str("z")}), Num(1)})) +
        Set("f",
            Call("time_source_create", {Num(0), Num(0), Num(1), Fn("fire"), Array({Str("f")}), Num(1)})) +
        Say("{0} {1} {2} {3}",
            {Call("time_source_get_period", {Get("z")}), Call("time_source_get_period", {Get("f")}),
             Call("time_source_get_state", {Get("z")}),
             Call("typeof", {Call("time_source_get_children", {Get("z")})})}) +
        Do(Call("time_source_reconfigure", {Get("z"), Num(2), Num(1), Fn("fire"), Array({Str("r")})})) +
        Do(Call("time_source_start", {Get("z")})) + Do(Call("time_source_start", {Num(0)})) +
        Do(Call("time_source_stop", {Num(1)})) + Do(Call("time_source_reset", {Num(1)})) +
        Do(Call("call_later", {Num(2.5), Num(1), Fn("quiet")}));
    std::vector<std::string> got = Lines(Game(setup, "", kFire + Code("quiet", "")), 4);
    std::vector<std::string> rest;
    for (const std::string& l : got)
        if (l.rfind("{ message", 0) != 0) rest.push_back(l);
    EXPECT_EQ(rest, (std::vector<std::string>{"120 inf 0.50", "0.00 1 0 array", "3 r"}));
    const char* messages[] = {
        "time_source_create: 4-7 arguments are required",
        "time_source_reconfigure: 4-7 arguments are required",
        "Illegal time source unit type: 2",
        "Time source callback must be a method or function",
        "Time source callback arguments must be an array",
        "Illegal time source repetition value: 0",
        "Illegal time source expiry type: 2",
        "Warning: Second-based time source period was too low and will be clipped (min: 1e-6).",
        "Warning: Frame-based time source period was too low and will be clipped (min: 1).",
        "Error: Cannot change the state of a stateless built-in time source",
        "Error: Cannot stop a built-in time source",
        "Error: Cannot reset a built-in time source",
    };
    for (const char* m : messages)
        EXPECT_TRUE(Printed(m)) << m;
    // A new source's settings are checked once: each of its warnings prints once.
    for (const char* m : {"Warning: Second-based time source period was too low",
                          "Warning: Frame-based time source period was too low",
                          "Warning: Non-integral period for a frame-based time source"})
        EXPECT_EQ(Times(m), 1) << m;
}
TEST_F(TimeSourceGame, AMethodCallbackAndItsArgumentsOutliveCollections)
{
    // Nothing but the source holds the method (bound to a struct) and the copy of
    // its arguments; two full collections a frame must leave both in place.
    void (*saved)() = g_RunnerEmbedderBuiltins;
    g_RunnerEmbedderBuiltins = [] { testgame::AddCollectBuiltin(); };
    const std::string setup =
        Set("s", Call("time_source_create",
                      {Num(0), Num(2), Num(1),
                       Call("method", {"    push.i 7\n    conv.i.v\n    push.s \"who\"\n    conv.s.v\n"
                                       "    call.i @@NewObject@@ 2\n",
                                       Fn("bound")}),
                       Array({Array({Str("deep")})}), Num(-1)})) +
        Do(Call("time_source_start", {Get("s")}));
    const std::string bound = Code("bound", Say("{0} {1} {2}", {Get("frame"), "    push.v self.who\n",
                                                                Call("array_get", {Arg(0), Num(0)})}));
    EXPECT_EQ(Lines(Game(setup, Do(Call("test_collect")), bound), 5),
              (std::vector<std::string>{"3 7 deep", "5 7 deep"}));
    g_RunnerEmbedderBuiltins = saved;
}

TEST_F(TimeSourceGame, ARelaunchStartsFromFreshRoots)
{
    // Game A leaves a source and a pending call behind and ends with a relaunch
    // into game B, whose sources start at index 3 again with nothing left over.
    const std::string a = Code("main", Set("s", Call("time_source_create", {Num(0), Num(1), Num(1), Fn("quiet"),
                                                                          Array({Num(1)}), Num(-1)})) +
                                           Do(Call("time_source_start", {Get("s")})) +
                                           Do(Call("call_later", {Num(1), Num(1), Fn("quiet")})) +
                                           Say("a {0}", {Get("s")}) + Do(Call("game_end"))) +
                          Code("quiet", "");
    const std::string b = Code("main", Say("b {0}", {Call("time_source_exists", {Num(3)})}) +
                                           Say("b {0}", {Call("time_source_create", {Num(1), Num(1), Num(1), Fn("quiet"),
                                                                                     Array({Num(2)}), Num(-1)})})) +
                          Code("quiet", "");
    const std::filesystem::path other = dir / "b";
    std::filesystem::create_directories(other / "games");
    gameasm::AsmResult rb = gameasm::Assemble({{"<checks>", ".verify off\n"}, {"<b>", b}});
    ASSERT_TRUE(rb.ok) << rb.error;
    std::string error;
    ASSERT_TRUE(gameasm::WriteArchive(rb, (other / "games" / "game.ios").string(), &error)) << error;
    HostOptions o;
    o.frames = 3;
    o.clock = "fake:16666";
    o.saveDir = (dir / "save").string();
    o.commandLine = "-game \"" + Write(a) + "\" -exit \"" + (other / "games" / "game.ios").string() + "\"";
    EXPECT_EQ(HostDriver_Run(o), 0);
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("t: ", 0) == 0) out.push_back(l.substr(3));
    EXPECT_EQ(out, (std::vector<std::string>{"a ref time_source 3", "b 0", "b ref time_source 3"}));
}

TEST(TimeSourceBuiltins, RegisteredInTheirFixedOrderWithTheirCounts)
{
    testgame::Game g(".rooms 0\n.room Only\n.endroom\n");
    ASSERT_TRUE(g.ok()) << g.error();
    testgame::ExpectRegisteredInOrder({
        {"time_source_create", -1}, {"time_source_destroy", -1}, {"time_source_start", 1}, {"time_source_stop", 1},
        {"time_source_pause", 1}, {"time_source_resume", 1}, {"time_source_reset", 1},
        {"time_source_reconfigure", -1}, {"time_source_get_period", 1}, {"time_source_get_reps_completed", 1},
        {"time_source_get_reps_remaining", 1}, {"time_source_get_units", 1}, {"time_source_get_time_remaining", 1},
        {"time_source_get_state", 1}, {"time_source_get_parent", 1}, {"time_source_get_children", 1},
        {"time_source_exists", 1}, {"time_seconds_to_bpm", 1}, {"time_bpm_to_seconds", 1}, {"call_later", -1},
        {"call_cancel", 1},
    });
}
} // namespace
