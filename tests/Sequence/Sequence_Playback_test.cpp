// Sequence playback: head steps and wraps through UpdateElement against a model of
// the rules (playback_model.py beside this file); the crossed-keyframe query
// against a brute-force check and an unfolded play of the head; fixture games
// whose sequence elements log moments, broadcast messages and event methods in
// the frames they fire, pause, drive an instance through an instance track and
// cut a self-nesting sequence.
#include "Files/Audio/Audio_Interface.h"
#include "Files/Audio/Audio_Sound.h"
#include "Files/Code/Code_Object.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Object/Object_Main.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Update.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Platform/Support_Various.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace gamesrc;

// Runs one command of the Python model over a JSON array and returns its output, one entry per
// line, which callers match to their cases by position. A pipe that cannot open gives an empty
// list, and the script's exit status is dropped, so a caller must compare the line count with its
// own case count before indexing.
std::vector<std::string> Model(const std::string& command, const std::string& json)
{
    // The JSON is full of double quotes and brackets, so it goes to the shell inside single
    // quotes; the text must therefore hold no single quote itself. It travels as one argument, so
    // its size is bounded by the platform's argument limit.
    const std::string cmd = "/usr/bin/python3 '" RUNNER_SOURCE_DIR "/tests/Sequence/playback_model.py' " +
                            command + " '" + json + "'";
    std::vector<std::string> lines;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return lines;
    char buf[1 << 16];
    // fgets stops at a newline or a full buffer, so an output line longer than 64 KiB would arrive
    // as two entries and upset the count that callers check.
    while (fgets(buf, sizeof buf, pipe))
    {
        std::string l(buf);
        // The last line may come without a newline, so it is tested for before being cut.
        if (!l.empty() && l.back() == '\n') l.pop_back();
        lines.push_back(l);
    }
    pclose(pipe);
    return lines;
}

// Nine significant digits are enough to carry a float through text and back unchanged, so the
// model starts from the same single-precision values as the runner. The same format on both sides
// also lets results be compared as strings.
std::string F(double v)
{
    char b[64];
    snprintf(b, sizeof b, "%.9g", v);
    return b;
}

// Steps an instance of the sequence at index through a bare element.
struct Player
{
    CLayerSequenceElement element;
    SequenceInstance* inst = nullptr;
    // Ties the two halves together by table index: the element belongs to no layer or room, and
    // instanceId is its link to the instance. Head, direction and scale are set directly, so a
    // case can start from a state that play would take many steps to reach.
    Player(int32_t sequence, float head, float direction, float scale)
    {
        inst = g_SequenceManager.CreateInstance();
        inst->m_sequenceIndex = sequence;
        inst->m_headPosition = head;
        inst->m_headDirection = direction;
        inst->m_speedScale = scale;
        element.sequence = sequence;
        element.instanceId = inst->m_tableIndex;
    }
    // The Player owns its instance and hands it back here, so pointers into the instance, such as
    // its voice entries, end with it. A copy would hand the same instance back twice.
    ~Player() { g_SequenceManager.DestroyInstance(inst); }
    // Advances one game frame and returns "head direction finished wrapped", the layout the model
    // prints for a step. The two flags are as this update left them; 9.5 stepped by 1 in a loop of
    // 10 gives "0.5 1 0 1".
    std::string Step()
    {
        g_SequenceManager.UpdateElement(&element, false);
        char b[128];
        snprintf(b, sizeof b, "%.9g %g %d %d", inst->m_headPosition, inst->m_headDirection, inst->m_finished,
                 inst->m_wrapped);
        return b;
    }
};

// Sets the target frame rate with a fixed step for one scope and puts both settings back, since
// the timer is global and later tests in the same process read it.
struct FpsScope
{
    // The default member initialisers run before the constructor's body, so these two hold the
    // settings from before the change.
    double saved = g_GameTimer.GetTargetFPS();
    bool fixed = g_GameTimer.GetFixedStep();
    explicit FpsScope(double fps)
    {
        g_GameTimer.SetTargetFPS(fps);
        g_GameTimer.SetFixedStep(true);
    }
    ~FpsScope()
    {
        g_GameTimer.SetTargetFPS(saved);
        g_GameTimer.SetFixedStep(fixed);
    }
};
} // namespace

// Steps each case through a Player, sends the same figures to the model in a single run and
// compares the printed steps. A few results are then checked against literal figures too, so an
// error shared by runner and model would still show there.
TEST(SequencePlayback, HeadStepsAndWrapsAsTheModelSays)
{
    // The field seq picks the sequence in the game, while mode, length, speed and speedtype repeat
    // that sequence's declaration for the model, which never sees the game. The two must be
    // changed together: seq 4, for instance, is declared with mode=2 speed=5 speedtype=1.
    struct Case
    {
        int seq, mode;
        double length, speed;
        int speedtype;
        double scale, dir, head;
        int steps;
    };
    // Sequences 0..5: once 30/s, once per frame, loop per frame, ping-pong per
    // frame, ping-pong 5 per frame, loop 30/s.
    const Case cases[] = {
        {0, 0, 10, 30, 0, 1, 1, 0, 22},     // reaches 10 after 20 steps, finished then
        {1, 0, 10, 1, 1, 1, -1, 0, 2},      // backwards from 0: clamps and finishes at once
        {1, 0, 10, 1, 1, 0, 1, 0, 2},       // at 0 moving forwards (scale 0): no finish
        {2, 1, 10, 1, 1, 1, 1, 9.5, 2},     // 10.5 -> 0.5
        {2, 1, 10, 1, 1, 1, -1, 0.5, 2},    // -0.5 -> 9.5
        {3, 2, 10, 1, 1, 1, 1, 9.5, 3},     // 10.5 -> 9.5 backwards
        {3, 2, 10, 1, 1, 1, -1, 0.5, 3},    // -0.5 -> 0.5 forwards
        {4, 2, 10, 5, 1, 1, 1, 20, 1},      // 25 -> 5 forwards (two lengths)
        {5, 1, 10, 30, 0, -0.75, 1, 3, 25}, // negative scale at 30/s: wraps below 0
    };
    std::string src = ".code main\n    exit.i\n.end\n";
    // The order of this list gives the sequences their indices, which the case table uses. The
    // source text grows with each one, so its size makes a different name each time.
    for (const char* s :
         {"mode=0 speed=30 speedtype=0", "mode=0 speed=1 speedtype=1", "mode=1 speed=1 speedtype=1",
          "mode=2 speed=1 speedtype=1", "mode=2 speed=5 speedtype=1", "mode=1 speed=30 speedtype=0"})
        src += ".sequence S" + std::to_string(src.size()) + " length=10 " + s + "\n.endsequence\n";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    // Must agree with the fps of 60 written into the JSON below, or the per-second cases would
    // step by different amounts on the two sides.
    FpsScope fps(60);
    std::string json = "[";
    std::vector<std::string> got;
    for (const Case& c : cases)
    {
        // A size above 1 means something already follows the opening bracket, so a comma is due.
        // The other JSON builders in these tests use the same check.
        json += std::string(json.size() > 1 ? "," : "") + "{\"mode\":" + std::to_string(c.mode) +
                ",\"length\":" + F(c.length) + ",\"speed\":" + F(c.speed) +
                ",\"speedtype\":" + std::to_string(c.speedtype) + ",\"fps\":60,\"scale\":" + F(c.scale) +
                ",\"dir\":" + F(c.dir) + ",\"head\":" + F(c.head) + ",\"steps\":" + std::to_string(c.steps) +
                "}";
        // A new Player for each case, so no finished flag or head carries over from the one
        // before.
        Player p(c.seq, (float)c.head, (float)c.dir, (float)c.scale);
        std::string line;
        for (int s = 0; s < c.steps; ++s)
            line += (s ? " | " : "") + p.Step();
        got.push_back(line);
    }
    const std::vector<std::string> want = Model("head", json + "]");
    // Stops here when the counts differ, because the loop below indexes both lists.
    ASSERT_EQ(want.size(), got.size()) << "the model did not run";
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], want[i]) << "case " << i;
    // The figures of the rules, beside the model: 20 steps of 0.5 reach 10 and
    // finish there; a finished instance is not updated again.
    EXPECT_NE(got[0].find("| 9.5 1 0 0 | 10 1 1 1 | 10 1 1 1"), std::string::npos) << got[0];
    // The ten characters take in the space after the first step, so the whole of that step is
    // compared, its wrapped flag included.
    EXPECT_EQ(got[3].substr(0, 10), "0.5 1 0 1 ");
    EXPECT_EQ(got[7], "5 1 0 1");
}

namespace
{
// Holds a reference to a message keyframe store and gives it up through the release call instead
// of deleting the object.
struct Store
{
    SequenceKeyframeStore* s = new SequenceKeyframeStore(SKK_MESSAGEEVENT);
    ~Store() { SequenceObject_Release(s); }
    // Adds a keyframe with no channels, as the crossing query is tested on times and lengths
    // alone. The ASSERT ends only this method when it fails, so the calling test goes on to its
    // comparison.
    void Add(float key, float length, bool stretch)
    {
        SequenceChannelMap none;
        ASSERT_TRUE(s->AddKeyframe(stretch, false, none, key, length));
    }
};
} // namespace

// Draws 400 queries, asks the runner for the crossed ranges and has the model work them out from
// the same keys and arguments. The arguments are drawn independently, so combinations come up that
// a played head would not produce, such as a wrapped flag with the position ahead of the previous
// one.
TEST(SequencePlayback, CrossedKeyframesFollowTheRuleForEveryModeAndDirection)
{
    testgame::Game g(".code main\n    exit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    // The fixed seed repeats the run. The engine's numbers are set by the standard but those of
    // uniform_real_distribution are not, so queries can differ between standard libraries; the
    // model is sent the drawn values, so the check does not depend on that.
    std::mt19937 rng(66);
    auto uni = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    std::string json = "[";
    std::vector<std::string> got;
    for (int q = 0; q < 400; ++q)
    {
        const float length = (float)(4 + pick(12));
        Store st;
        std::string keys = "[";
        // Non-overlapping keyframes on a quarter grid, lengths up to the gap.
        float at = (float)pick(3) * 0.25f;
        // Zero to five keyframes, so some queries meet an empty store.
        const int n = pick(6);
        for (int k = 0; k < n && at <= length; ++k)
        {
            const float next = at + 0.25f * (float)(1 + pick(12));
            // A third of the keyframes have no length; the others are cut at the gap. With a key
            // at 0.5, the next at 1.5 and a drawn length of 1.75, the length becomes 1.0 and the
            // keyframe ends exactly where the next begins.
            const float len = pick(3) == 0 ? 0.0f : std::fmin(next - at, 0.25f * (float)pick(8));
            // Only the last planned keyframe may stretch. When the loop ends early because the
            // next key would lie past the length, the store has no stretched one.
            const bool stretch = k == n - 1 && pick(4) == 0;
            st.Add(at, len, stretch);
            keys += std::string(keys.size() > 1 ? "," : "") + "[" + F(at) + "," + F(len) + "," +
                    (stretch ? "1" : "0") + "]";
            at = next;
        }
        keys += "]";
        // Ends and grid points often, so the inclusive edges are met.
        auto position = [&]
        {
            switch (pick(4))
            {
            case 0: return pick(2) ? 0.0f : length;
            case 1: return 0.25f * (float)pick((int)(length * 4) + 1);
            default: return uni(0, length);
            }
        };
        // A quarter of the queries pass 5, a number outside the modes 0 to 2 that the sequences
        // here use, so the handling of another mode is compared too.
        const int mode = pick(4) == 3 ? 5 : pick(3);
        const bool incl = pick(2), wrapped = pick(3) == 0;
        const float prev = position(), pos = position(), dir = pick(2) ? 1.0f : -1.0f;
        // Zero in a third of the queries. The played test below passes the reciprocal of its rate
        // in this place.
        const float step = pick(3) == 0 ? 0.0f : uni(0.2f, 3.0f);
        // The query answers with up to two ranges of keyframe indices, s[n] to e[n]. All four
        // numbers are compared, so the values given for an unused range must match as well.
        int32_t s[2], e[2];
        SequenceKeyframeStore_FindCrossedKeyframes(st.s, mode, s, e, incl, wrapped, step, length, prev, pos,
                                                   dir);
        got.push_back(std::to_string(s[0]) + " " + std::to_string(e[0]) + " " + std::to_string(s[1]) + " " +
                      std::to_string(e[1]));
        json += std::string(json.size() > 1 ? "," : "") + "{\"keys\":" + keys +
                ",\"mode\":" + std::to_string(mode) + ",\"incl\":" + (incl ? "1" : "0") +
                ",\"wrapped\":" + (wrapped ? "1" : "0") + ",\"step\":" + F(step) +
                ",\"length\":" + F(length) + ",\"prev\":" + F(prev) + ",\"pos\":" + F(pos) +
                ",\"dir\":" + F(dir) + "}";
    }
    const std::vector<std::string> want = Model("crossed", json + "]");
    ASSERT_EQ(want.size(), got.size()) << "the model did not run";
    // Reports at most five differences, so a rule that is wrong throughout does not bury the log
    // under hundreds of lines.
    int differ = 0;
    for (size_t i = 0; i < got.size() && differ < 5; ++i)
        if (got[i] != want[i])
        {
            ++differ;
            ADD_FAILURE() << "query " << i << ": runner " << got[i] << ", model " << want[i];
        }
}

// Moves a head by hand through the runner's wrap and crossing functions, records which key fired
// in which step, and lets the model judge each record against its own play. Unlike the random
// queries, the arguments here are ones that follow from one another.
TEST(SequencePlayback, PlayedKeysFireOncePerCrossingInOrder)
{
    testgame::Game g(
        ".code main\n    exit.i\n.end\n.sequence Once mode=0 length=10\n.endsequence\n"
        ".sequence Loop mode=1 length=7.5\n.endsequence\n.sequence Ping mode=2 length=10\n.endsequence\n");
    ASSERT_TRUE(g.ok()) << g.error();
    std::mt19937 rng(7);
    std::string json = "[";
    std::vector<std::string> runs;
    for (int r = 0; r < 60; ++r)
    {
        // The game declares its sequences in mode order, so this number serves as both the mode
        // and the sequence index. Each mode gets twenty of the sixty runs.
        const int mode = r % 3;
        Sequence* seq = g_SequenceManager.GetSequence(mode);
        const float length = seq->m_length;
        // Keys on quarter points and steps on halves: a head never stands on a key,
        // so every crossing is unambiguous and exact in single precision. A
        // ping-pong sequence also has keys at its two turning points, where the
        // head does stand.
        Store st;
        std::string keys = "[";
        // Adds a key to the store and to the JSON together. The keys come in rising order, so an
        // index in the fired list means the same key on both sides.
        auto add = [&](float k)
        {
            st.Add(k, 0, false);
            keys += std::string(keys.size() > 1 ? "," : "") + F(k);
        };
        if (mode == 2) add(0);
        // Gaps are multiples of a half starting from 0.25, so these keys fall on .25 or .75. Heads
        // start on halves, move by halves and wrap at lengths of 7.5 or 10, and so stay on halves.
        for (float k = 0.25f; k < length; k += 0.5f * (float)(1 + rng() % 4))
            add(k);
        if (mode == 2) add(length);
        keys += "]";
        const float rate = 0.5f * (float)(1 + rng() % 5);
        // Only the loop may start backwards or away from 0, at a head from 0 to 7 within its
        // length of 7.5. The other two modes start at 0 moving forwards.
        float dir = (mode == 1 && rng() % 2) ? -1.0f : 1.0f;
        float head = mode == 1 ? 0.5f * (float)(rng() % 15) : 0.0f;
        const float start = head, startDir = dir;
        const int steps = 40;
        std::string fired = "[";
        uint8_t finished = 0;
        // The finished flag is tested before a step, so the step that finishes still has its
        // crossings recorded and the ones after it are not taken.
        for (int s = 0; s < steps && !finished; ++s)
        {
            const float prev = head;
            head = std::fma(dir, rate, head);
            uint8_t wrapped = 0;
            // Changes head and direction in place, so the query gets the old head with the new
            // direction. For the ping-pong at rate 1.5, seven steps reach 10.5, which folds to 9.5
            // backwards: the query sees 9 to 9.5 with direction -1, and the wrapped flag tells it
            // that the end was met between them.
            Sequence_WrapHeadPosition(seq, &head, &dir, &finished, &wrapped);
            int32_t a[2], b[2];
            SequenceKeyframeStore_FindCrossedKeyframes(st.s, mode, a, b, true, wrapped, 1.0f / rate, length,
                                                       prev, head, dir);
            // Walks each range from its first index to its last, both included, up or down: a
            // range from 4 to 2 fires 4, 3, 2. A negative start means an empty range. The walk is
            // recorded in order, so the model can judge the order of firing too.
            for (int leg = 0; leg < 2; ++leg)
                for (int32_t i = a[leg]; a[leg] >= 0; i += b[leg] >= a[leg] ? 1 : -1)
                {
                    fired += std::string(fired.size() > 1 ? "," : "") + "[" + std::to_string(s) + "," +
                             std::to_string(i) + "]";
                    if (i == b[leg]) break;
                }
        }
        fired += "]";
        json += std::string(json.size() > 1 ? "," : "") + "{\"keys\":" + keys +
                ",\"mode\":" + std::to_string(mode) + ",\"length\":" + F(length) + ",\"rate\":" + F(rate) +
                ",\"dir\":" + F(startDir) + ",\"head\":" + F(start) + ",\"steps\":" + std::to_string(steps) +
                ",\"fired\":" + fired + "}";
        runs.push_back("mode " + std::to_string(mode) + " rate " + F(rate) + " dir " + F(startDir));
    }
    const std::vector<std::string> verdicts = Model("crossings", json + "]");
    ASSERT_EQ(verdicts.size(), runs.size()) << "the model did not run";
    for (size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ(verdicts[i], "ok") << "run " << i << " (" << runs[i] << ")";
}

// =============================================================================
// Fixture games
// =============================================================================

namespace
{
// Builds assembly source that prints a line; nothing runs here. The arguments are themselves code
// fragments that push a value, and the placeholders in the format are filled when the game runs.
std::string Say(const std::string& format, const std::vector<std::string>& args)
{
    std::vector<std::string> all{Str(format)};
    all.insert(all.end(), args.begin(), args.end());
    return Do(Call("show_debug_message", all));
}
// Pushes the value stored under the key in the map of the event being handled, so it has a meaning
// only inside such an event's code.
std::string EventData(const char* key)
{
    return Call("ds_map_find_value", {"    pushbuiltin.v event_data\n", Str(key)});
}
// Wraps a body as a code entry. The exit comes after the body, which lets a body end in a label,
// as the "done:" of on_msg does.
std::string Code(const std::string& name, const std::string& body)
{
    return ".code " + name + "\n" + body + "    exit.i\n.end\n";
}

// Two sequence elements: a looping one (moment at 3, messages "hello" and
// "world" at 5) and a play-once one whose message stands at its very end. A
// Ticker counts frames in its Begin Step; Listeners print each broadcast, and the
// first "hello" makes a second Listener, which must not hear that "hello".
std::string EventsGame()
{
    std::string s;
    s += Code("tick_create", Set("f", Num(0)));
    s += Code("tick_begin", Set("f", Get("f") + Num(1) + "    add.v.v\n"));
    // After printing, makes a Listener (object 1) only if the message is "hello" and fewer than
    // two Listeners exist. Without the second test, each later "hello" would add more at each
    // Listener; with it the count stays at two and the expected lines stay short.
    s += Code("on_msg", Say("msg {0} {1} {2} {3}", {EventData("event_type"), EventData("message"), Get("f"),
                                                    "    push.v self.id\n"}) +
                            EventData("message") + Str("hello") + "    set.v.v eq\n    bf done\n" +
                            Call("instance_number", {Num(1)}) + Num(2) + "    set.v.v lt\n    bf done\n" +
                            Do(Call("instance_create_depth", {Num(0), Num(0), Num(0), Num(1)})) + "done:\n");
    s += Code("loop_create", Say("create loop", {}));
    s += Code("loop_step", Say("step loop {0}", {Get("f")}));
    s += Code("once_step", Say("step once {0}", {Get("f")}));
    s += Code("loop_moment", Say("moment {0}", {Get("f")}));
    s += Code("once_begin", Say("begin once {0}", {Get("f")}));
    s += Code("once_end", Say("end once {0}", {Get("f")}));
    s += ".object Ticker\n    .event create 0 tick_create\n    .event step begin tick_begin\n.endobject\n"
         ".object Listener\n    .event other 76 on_msg\n.endobject\n";
    // Both sequences move one frame per game frame, so keyframe times read as frame numbers. The
    // event numbers match the names of their code: 0 create, 3 step, 4 begin step and 5 end step.
    s += ".sequence Loop mode=1 length=10 speed=1 speedtype=1\n"
         "    .message 5\n        .messages 0 hello world\n"
         "    .moment 3\n        .call 0 loop_moment\n"
         "    .event 0 loop_create\n    .event 3 loop_step\n"
         ".endsequence\n"
         ".sequence Once mode=0 length=4 speed=1 speedtype=1\n"
         "    .message 4\n        .messages 0 end\n"
         "    .event 3 once_step\n    .event 4 once_begin\n    .event 5 once_end\n"
         ".endsequence\n";
    // The room fixes the ids of the Ticker and the first Listener, 100001 and 100002, because the
    // expected lines print them. The Listener made during play appears there as 100003.
    s += ".rooms 0\n.room Start\n    .instance Ticker 0 0 100001\n    .instance Listener 0 0 100002\n"
         "    .layer Inst instances id=1 depth=0\n    .ids 100001 100002\n"
         "    .layer Seqs assets id=2 depth=10\n"
         "        .sequence a 0 0 0\n        .sequence b 1 0 0\n.endroom\n";
    return s;
}

// Keeps, in order, the lines that start with one of the tags and drops the rest of the output. No
// tag begins another, so a line is kept at most once. "Sequence " is there for lines the runner
// itself prints, so an unexpected one breaks the comparison.
std::vector<std::string> Tagged(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        for (const char* tag : {"msg ", "step ", "moment ", "create ", "begin ", "end ", "Sequence "})
            if (l.rfind(tag, 0) == 0) out.push_back(l);
    return out;
}

class SequencePlaybackGame : public testgame::HostGame
{
};
} // namespace

// Builds the expected output of sixteen frames in firing order and compares it whole, which checks
// timing and order at once. A key fires in the step that leaves it: the moment at 3 belongs to the
// step from 3 to 4 in frame 4, and again ten frames later in 14.
TEST_F(SequencePlaybackGame, MomentsMessagesAndEventMethodsFireInTheirFrames)
{
    ASSERT_EQ(Run("-game \"" + Write(EventsGame()) + "\"", 16), 0);
    std::vector<std::string> want{"create loop"};
    for (int f = 1; f <= 16; ++f)
    {
        // The frame's messages (in collection order), then its moments, then the
        // step methods of the playing sequences.
        // Begin Step before the Ticker counts the frame; the play-once sequence
        // finishes in frame 4's sequence pass, after its Begin Step.
        if (f <= 4) want.push_back("begin once " + std::to_string(f - 1));
        // The play-once message stands at 4, the sequence's length, and fires in the step that
        // reaches it, since no later step will leave it.
        if (f == 4) want.push_back("msg sequence event end 4 ref instance 100002");
        if (f == 4 || f == 14) want.push_back("moment " + std::to_string(f));
        // The key at 5 is left in frames 6 and 16. In frame 6 the Listener made by "hello" misses
        // that message but hears "world", which is sent after it; in frame 16 both hear both, one
        // message going to each Listener before the next is sent.
        if (f == 6 || f == 16)
        {
            const std::string n = std::to_string(f);
            want.push_back("msg sequence event hello " + n + " ref instance 100002");
            if (f == 16) want.push_back("msg sequence event hello " + n + " ref instance 100003");
            want.push_back("msg sequence event world " + n + " ref instance 100002");
            want.push_back("msg sequence event world " + n + " ref instance 100003");
        }
        want.push_back("step loop " + std::to_string(f));
        // The play-once sequence finishes in frame 4 before the step methods run, so its step and
        // end methods stop at frame 3, one frame sooner than its begin method.
        if (f <= 3) want.push_back("step once " + std::to_string(f));
        if (f <= 3) want.push_back("end once " + std::to_string(f));
    }
    EXPECT_EQ(Tagged(lines), want);
}

// =============================================================================
// In-process games: pause, instance tracks, nesting cycles
// =============================================================================

namespace
{
// Starts a game inside the test process and steps it by calling the update directly, so a test can
// look at and change the runner's objects between frames.
class SequenceDriving : public ::testing::Test
{
  protected:
    // The pending room is a global that an earlier test may have left set, so it is cleared before
    // the game is built. The started flag is raised last, so the teardown ends only a game that
    // was really begun.
    void Start(const std::string& source)
    {
        g_PendingRoomCode = -1;
        game = std::make_unique<testgame::Game>(source);
        ASSERT_TRUE(game->ok()) << game->error();
        Run_StartGame(false);
        started = true;
    }
    // The game is ended while its data still exists, and only then released. The audio test builds
    // a game without starting it, and for that one only the release applies.
    void TearDown() override
    {
        if (started) Run_EndGame();
        g_PendingRoomCode = -1;
        game.reset();
    }
    // Finds the room's sequence element number i, counted in the order of the room's id list, or
    // null when there are no layers or too few elements. It searches afresh on each call, so after
    // a removal it does not hand out an old pointer.
    CLayerSequenceElement* Element(int i)
    {
        CRoomLayers* rl = Layer_RoomLayers(g_CurrentRoom);
        if (!rl || i >= rl->sequenceElementCount) return nullptr;
        CLayer* layer = nullptr;
        return static_cast<CLayerSequenceElement*>(
            Layer_FindElement(g_CurrentRoom, rl->sequenceElementIds[i], &layer));
    }
    // The instance played by element i, or null. The manager owns it, and a test that removes the
    // element must not use the pointer afterwards.
    SequenceInstance* Instance(int i)
    {
        CLayerSequenceElement* e = Element(i);
        return e ? g_SequenceManager.GetInstance(e->instanceId) : nullptr;
    }
    // Counts the output lines so far that begin with the prefix. The count runs from the start of
    // the game, so the tests compare running totals.
    int Count(const std::string& prefix)
    {
        int n = 0;
        for (const std::string& l : game->Output())
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
    std::unique_ptr<testgame::Game> game;
    bool started = false;
};

// Places sequence 0, so the sequence under test must be the first in its source. There is no
// instance in the room, which means that objects found later were made by the sequence's tracks.
// The placeholder takes the position and optional scale and angle.
const char* kRoomWithOneSequence = ".rooms 0\n.room Start\n    .layer Seqs assets id=2 depth=10\n"
                                   "        .sequence a 0 %s\n.endroom\n";
std::string Room(const std::string& placement)
{
    char b[512];
    snprintf(b, sizeof b, kRoomWithOneSequence, placement.c_str());
    return b;
}
} // namespace

// Pauses before the first update to separate the setup of track instances, which still happens,
// from head steps, moments and step methods, which do not. It then plays, pauses again and removes
// the element, following the bound instance through each change.
TEST_F(SequenceDriving, APausedInstanceStepsNothingYetSetsUpAndStillGetsDestroyAndCleanUp)
{
    std::string s = Code("say_create", Say("create", {})) + Code("say_destroy", Say("destroy", {})) +
                    Code("say_clean", Say("clean up", {})) + Code("say_step", Say("step", {})) +
                    Code("say_moment", Say("moment", {}));
    s += ".object Puppet\n.endobject\n"
         ".sequence Loop mode=1 length=10 speed=1 speedtype=1\n"
         "    .moment 1\n        .call 0 say_moment\n"
         "    .event 0 say_create\n    .event 1 say_destroy\n    .event 2 say_clean\n    .event 3 say_step\n"
         "    .track GMInstanceTrack puppet\n        .keyframe 0 length=10\n            .data 0 0\n    "
         ".endtrack\n"
         ".endsequence\n" +
         Room("0 0");
    Start(s);
    SequenceInstance* inst = Instance(0);
    ASSERT_TRUE(inst);
    // The create method has already run when the room starts, before any update.
    EXPECT_EQ(Count("create"), 1);
    inst->Pause();
    for (int f = 0; f < 3; ++f)
        Run_Update();
    // Not advanced and silent, but the first update made the track's instance.
    EXPECT_EQ(inst->m_headPosition, 0);
    EXPECT_EQ(inst->m_started, 1);
    EXPECT_EQ(Count("step"), 0);
    EXPECT_EQ(Count("moment"), 0);
    ASSERT_EQ(Object_Get(0)->m_instances.first != nullptr, true);
    CInstance* puppet = Object_Get(0)->m_instances.first->instance;
    // Its instance track's step (the first update runs even while paused) binds it.
    EXPECT_EQ(puppet->m_pSequenceInstance, inst);
    inst->Play();
    // The first update ends with the head on 1 and the second leaves it, so two step calls go with
    // a single moment.
    Run_Update();
    Run_Update();
    EXPECT_EQ(Count("step"), 2);
    EXPECT_EQ(Count("moment"), 1) << "the moment at 1 fires in the step from 1 to 2";
    EXPECT_EQ(puppet->m_pSequenceInstance, inst);
    EXPECT_TRUE(puppet->m_Instflags & INSTANCE_IN_SEQUENCE);
    inst->Pause();
    EXPECT_EQ(puppet->m_pSequenceInstance, nullptr) << "pausing unbinds";
    EXPECT_FALSE(puppet->m_Instflags & INSTANCE_IN_SEQUENCE);
    Run_Update();
    EXPECT_EQ(Count("step"), 2);
    EXPECT_EQ(puppet->m_pSequenceInstance, nullptr) << "a paused step without changes does not run";
    SequenceManager_CallInstanceEvent(inst, 1, 0);
    EXPECT_EQ(Count("destroy"), 1);
    // The slot number is copied before the removal, because afterwards neither the element nor the
    // sequence instance can be asked for it.
    CLayerSequenceElement* e = Element(0);
    const int32_t slot = e->instanceId;
    Layer_RemoveElement(g_CurrentRoom, e->layer, e, false, false);
    EXPECT_EQ(Count("clean up"), 1);
    EXPECT_EQ(g_SequenceManager.GetInstance(slot), nullptr);
    // The pointer is read straight after the removal with no update between: the instance is
    // marked dead at this point and its record can still be looked at.
    EXPECT_TRUE(puppet->m_Instflags & INSTANCE_DEAD) << "the instance the sequence made goes with it";
}

// Sends the element's placement and the node's evaluated values to the model and compares the
// position and angle it composes with those of the driven instance. As the model is given the
// node's own values, this checks how the matrices combine and not how the tracks are evaluated.
TEST_F(SequenceDriving, AnInstanceTrackPlacesItsInstanceByTheElementAndNodeMatrices)
{
    std::string s = ".object Puppet\n.endobject\n"
                    ".sequence Walk mode=1 length=20 speed=1 speedtype=1 xorigin=5 yorigin=3\n"
                    "    .track GMInstanceTrack puppet\n"
                    "        .keyframe 0 length=20\n            .data 0 0\n"
                    "        .track GMRealTrack position subtype=14\n"
                    "            .keyframe 0 length=10\n                .data 0 10 0 -1\n                "
                    ".data 1 20 0 -1\n"
                    "            .keyframe 10 length=10\n                .data 0 60 0 -1\n                "
                    ".data 1 0 0 -1\n"
                    "        .endtrack\n"
                    "        .track GMRealTrack rotation subtype=8\n"
                    "            .keyframe 0 length=10\n                .data 0 0 0 -1\n"
                    "            .keyframe 10 length=10\n                .data 0 90 0 -1\n"
                    "        .endtrack\n"
                    "    .endtrack\n"
                    ".endsequence\n" +
                    Room("100 50 xscale=2 yscale=1.5 angle=30");
    Start(s);
    SequenceInstance* inst = Instance(0);
    CLayerSequenceElement* e = Element(0);
    ASSERT_TRUE(inst && e);
    std::string json = "[";
    std::vector<std::string> got;
    // Heads 1 to 14 cover both keyframes of the position and rotation tracks, the second of which
    // starts at 10.
    for (int f = 0; f < 14; ++f)
    {
        Run_Update();
        // The sequence has one top-level track, so the first active node is the instance track's,
        // and its kind index is the id of the instance it drives.
        SequenceEvalNode* node = inst->m_activeTracks;
        ASSERT_TRUE(node);
        CInstance* puppet = VM_FindInstanceById(node->m_kindIndex);
        ASSERT_TRUE(puppet) << "frame " << f;
        char b[128];
        snprintf(b, sizeof b, "%.3f %.3f %.3f", puppet->i_x, puppet->i_y, puppet->i_imageangle);
        got.push_back(b);
        EXPECT_EQ(puppet->i_imagescalex, 1) << "no scale track, no pending change: the scale is left alone";
        // The trailing 5 and 3 are the origin declared in the sequence source and must change with
        // it.
        json += std::string(json.size() > 1 ? "," : "") + "{\"element\":[" + F(e->x) + "," + F(e->y) + "," +
                F(e->xscale) + "," + F(e->yscale) + "," + F(e->angle) + ",5,3],\"node\":[" + F(node->m_posx) +
                "," + F(node->m_posy) + "," + F(node->m_scalex) + "," + F(node->m_scaley) + "," +
                F(node->m_rotation) + "]}";
    }
    const std::vector<std::string> want = Model("compose", json + "]");
    ASSERT_EQ(want.size(), got.size()) << "the model did not run";
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], want[i]) << "frame " << i;
    // Guards against a pass in which neither side ever moves.
    EXPECT_NE(got.front(), got.back()) << "the tracks moved it";
}

// The sequence names itself in its own track. The walk must stop at the repeat, report it once
// over four frames and still run the outer level's other track.
TEST_F(SequenceDriving, ASequenceNestingItselfIsCutWithOneLine)
{
    std::string s =
        ".object Puppet\n.endobject\n"
        ".sequence Self mode=1 length=10 speed=1 speedtype=1\n"
        "    .track GMSequenceTrack inner\n        .keyframe 0 length=10\n            .data 0 0\n"
        "    .endtrack\n"
        "    .track GMInstanceTrack puppet\n        .keyframe 0 length=10\n            .data 0 0\n"
        "    .endtrack\n"
        ".endsequence\n" +
        Room("0 0");
    Start(s);
    for (int f = 0; f < 4; ++f)
        Run_Update();
    EXPECT_EQ(Count("Sequence \"Self\" contains itself"), 1);
    // The outer level still plays: its own instance track made one instance.
    int puppets = 0;
    for (auto* n = Object_Get(0)->m_instances.first; n; n = n->next)
        ++puppets;
    EXPECT_EQ(puppets, 1);
}

// Records the particle system handle held by the track at each head, then checks when it stays,
// changes and goes. The two keyframes cover 0 to 4 and 5 to 9, which leaves the heads from 10 on
// without a system.
TEST_F(SequenceDriving, AParticleTrackMakesReplacesAndDestroysItsSystemAsKeyframesPass)
{
    // A lifetime of 50 steps outlasts the play of this test, so particles that were emitted cannot
    // have died before they are counted.
    std::string s = ".psemitter \"spray\" number=2 lifemin=50 lifemax=50\n"
                    ".psystem \"A\" emitters=0\n.psystem \"B\" emitters=0\n"
                    ".sequence Sparks mode=1 length=20 speed=1 speedtype=1\n"
                    "    .track GMParticleTrack fx\n"
                    "        .keyframe 0 length=5\n            .data 0 0\n"
                    "        .keyframe 5 length=5\n            .data 0 1\n"
                    "    .endtrack\n"
                    ".endsequence\n" +
                    Room("0 0");
    Start(s);
    SequenceInstance* inst = Instance(0);
    ASSERT_TRUE(inst);
    std::vector<int32_t> handles;
    for (int f = 1; f <= 11; ++f)
    {
        Run_Update();
        handles.push_back(inst->m_activeTracks->m_kindIndex);
    }
    // Heads 1..4 under the first keyframe, 5..9 the second, 10 and 11 none.
    const int32_t a = handles[0], b = handles[4];
    ASSERT_NE(a, -1);
    ASSERT_NE(b, -1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(handles[(size_t)i], a) << "head " << i + 1;
    for (int i = 4; i < 9; ++i)
        EXPECT_EQ(handles[(size_t)i], b) << "head " << i + 1;
    EXPECT_EQ(handles[9], -1);
    EXPECT_FALSE(ParticleSystem_Exists(a)) << "replaced when the next keyframe's data came under the head";
    EXPECT_FALSE(ParticleSystem_Exists(b)) << "destroyed between keyframes";
    // Ten more updates take the head from 11 to 21, which wraps to 1 in the loop of 20, so the
    // first keyframe is under it again and a new system has to be made.
    for (int f = 0; f < 10; ++f)
        Run_Update();
    const int32_t again = inst->m_activeTracks->m_kindIndex;
    ASSERT_NE(again, -1) << "the loop came round to the first keyframe";
    EXPECT_GT(ParticleSystem_CountParticles(again), 0) << "the track updates its system";
    CLayerSequenceElement* e = Element(0);
    Layer_RemoveElement(g_CurrentRoom, e->layer, e, false, false);
    EXPECT_FALSE(ParticleSystem_Exists(again));
}

namespace
{
// Turns audio on for one scope. It is declared before the Players that last to the end of the
// test, so they are destroyed first and can still give back their voices and emitters while audio
// runs.
struct AudioOn
{
    AudioOn()
    {
        g_NoAudio = false;
        Audio_Init();
    }
    ~AudioOn()
    {
        if (g_AudioState == 1) Audio_Quit();
        Audio_ResetForRestart();
    }
};
} // namespace

// Steps bare Players over audio tracks and follows one voice entry: when it starts, how far into
// the sound, and what reversing, pausing, leaving the keyframe and finishing do to it. The game is
// only loaded and not started, as no room is needed.
TEST_F(SequenceDriving, AnAudioTrackStartsAtItsOffsetRestartsOnReversalAndPausesItsVoice)
{
    std::string s = ".sound \"beep\" \"" RUNNER_SOURCE_DIR "/tests/Audio/fixtures/mono16.wav\"\n"
                    ".audiogroup \"audiogroup_default\"\n"
                    ".sequence Tune mode=1 length=40 speed=1 speedtype=1\n"
                    "    .track GMAudioTrack music\n"
                    "        .keyframe 5 length=20\n            .data 0 0 -1 0\n"
                    "    .endtrack\n"
                    ".endsequence\n"
                    ".sequence Short mode=0 length=4 speed=1 speedtype=1\n"
                    "    .track GMAudioTrack music\n"
                    "        .keyframe 0 length=10\n            .data 0 0 -1 1\n"
                    "    .endtrack\n"
                    ".endsequence\n";
    g_PendingRoomCode = -1;
    game = std::make_unique<testgame::Game>(s);
    ASSERT_TRUE(game->ok()) << game->error();
    AudioOn audio;
    // At 30 frames per second one head frame is 1/30 s of sound, the figure behind the offsets
    // expected below.
    FpsScope fps(30);
    SequenceVoiceEntry* entry = nullptr;
    {
        Player early(0, 0, 1, 1);
        for (int f = 1; f <= 6; ++f)
        {
            early.Step();
            // ForEach leaves the last entry visited, which is the single one here as the track has
            // one channel. The pointer leads into this instance's own table, so it must be fetched
            // again for each new Player.
            early.inst->m_voices.ForEach([&](const SequenceTrackPath&, SequenceVoiceEntry& e)
                                         { entry = &e; });
            ASSERT_TRUE(entry) << "an emitter per audio channel from the first update";
            // The keyframe starts at 5 and the head equals f, so the voice begins at the update
            // that lands on 5 and not the one after.
            EXPECT_EQ(entry->voice != -1, f >= 5) << "head " << f;
        }
    }
    // Entering the keyframe part-way: head 11 at one frame per game frame and 30
    // frames per second is 6/30 s into the sound.
    Player p(0, 10, 1, 1);
    p.Step();
    p.inst->m_voices.ForEach([&](const SequenceTrackPath&, SequenceVoiceEntry& e) { entry = &e; });
    // Kept as a number, because the entry is updated in place when the voice is restarted.
    const int32_t first = entry->voice;
    ASSERT_NE(first, -1);
    EXPECT_NEAR(Audio_SoundGetPlaybackPosition(first), 6.0 / 30.0, 0.005);
    p.inst->m_headDirection = -1;
    p.Step();
    EXPECT_NE(entry->voice, first) << "reversing restarts the voice";
    EXPECT_FALSE(Audio_SoundIsPlaying(first));
    EXPECT_EQ(entry->startDirection, -1);
    // Backwards at head 10: measured from the keyframe's last frame (24), 14 frames.
    EXPECT_NEAR(Audio_SoundGetPlaybackPosition(entry->voice), 14.0 / 30.0, 0.005);
    p.inst->Pause();
    EXPECT_TRUE(Audio_SoundIsPaused(entry->voice));
    p.inst->Play();
    EXPECT_FALSE(Audio_SoundIsPaused(entry->voice));
    // The direction is still -1, so the step goes to 29, which is past the keyframe's last frame
    // of 24.
    p.inst->m_headPosition = 30;
    p.Step();
    EXPECT_EQ(entry->voice, -1) << "no keyframe under the head: stopped";

    // A play-once sequence that finishes stops its voices and keeps its emitters
    // until its instance goes.
    auto shortPlay = std::make_unique<Player>(1, 0, 1, 1);
    for (int f = 1; f <= 3; ++f)
        shortPlay->Step();
    shortPlay->inst->m_voices.ForEach([&](const SequenceTrackPath&, SequenceVoiceEntry& e) { entry = &e; });
    EXPECT_NE(entry->voice, -1);
    // The fourth step reaches the length of 4 and finishes. The keyframe is 10 long and would
    // still cover the head, so it is the finish that stops the voice.
    shortPlay->Step();
    EXPECT_EQ(shortPlay->inst->m_finished, 1);
    EXPECT_EQ(entry->voice, -1);
    // Copied out, since the entry disappears with the instance at the reset below.
    const int32_t emitter = entry->emitter;
    EXPECT_TRUE(Audio_EmitterExists(emitter));
    shortPlay.reset();
    EXPECT_FALSE(Audio_EmitterExists(emitter));
}

namespace
{
// Searches depth first, a node before its children and those before its next sibling, and returns
// the first match or null. Nodes without a track or a name cannot match, but their children are
// still searched.
SequenceEvalNode* NodeNamed(SequenceEvalNode* n, const char* name)
{
    for (; n; n = n->m_next)
    {
        if (n->m_track && n->m_track->m_name && strcmp(n->m_track->m_name, name) == 0) return n;
        if (SequenceEvalNode* c = NodeNamed(n->m_firstChild, name)) return c;
    }
    return nullptr;
}
// Counts the node and those after it on the same level, without their children; null gives 0.
int Siblings(SequenceEvalNode* n)
{
    int c = 0;
    for (; n; n = n->m_next)
        ++c;
    return c;
}
// Source for a parameter track to be nested in another track. Its single keyframe covers frames 0
// to 39, the whole of the Tree sequence, so the value is constant there. Kind 10 selects a colour
// track and the other kinds a real one.
std::string Param(const char* name, int kind, const std::string& data)
{
    return "        .track GM" + std::string(kind == 10 ? "Colour" : "Real") + "Track " + name +
           " subtype=" + std::to_string(kind) + "\n            .keyframe 0 length=40\n" + data +
           "        .endtrack\n";
}
} // namespace

// Checks three things on one room: how values pass from parent to child nodes, that nodes are
// evaluated again only after the head has moved, and that a nested sequence runs on its own clock
// inside its keyframe.
TEST_F(SequenceDriving, TheWalkInheritsDownTheTreeAndReEvaluatesOnlyWhatMoved)
{
    const std::string origin =
        Param("o", 16, "                .data 0 10 0 -1\n                .data 1 4 0 -1\n");
    std::string s = ".sequence Tree mode=1 length=40 speed=1 speedtype=1\n"
                    "    .track GMGroupTrack off\n        .modifier 2\n    .endtrack\n"
                    "    .track GMGroupTrack fixed traits=1\n" +
                    origin +
                    "        .track GMGroupTrack under\n        .endtrack\n    .endtrack\n"
                    "    .track GMGroupTrack parent\n" +
                    Param("c", 10, "                .data 0 0xff808080 0 -1\n") +
                    Param("i", 18, "                .data 0 2 0 -1\n") +
                    Param("s", 17, "                .data 0 2 0 -1\n") + origin +
                    "        .track GMGroupTrack inherits\n        .endtrack\n"
                    "        .track GMGroupTrack combines\n" +
                    Param("c2", 10, "                .data 0 0xffffff80 0 -1\n") +
                    Param("i2", 18, "                .data 0 3 0 -1\n") +
                    Param("s2", 17, "                .data 0 3 0 -1\n") +
                    "        .endtrack\n    .endtrack\n"
                    ".endsequence\n"
                    ".sequence Outer mode=0 length=30 speed=0.5 speedtype=1\n"
                    "    .track GMSequenceTrack nest\n        .keyframe 10 length=5\n            .data 0 2\n "
                    "   .endtrack\n"
                    ".endsequence\n"
                    ".sequence Inner mode=0 length=5 speed=1 speedtype=1\n"
                    "    .track GMGroupTrack deep\n    .endtrack\n"
                    ".endsequence\n"
                    ".rooms 0\n.room Start\n    .layer Seqs assets id=2 depth=10\n"
                    "        .sequence a 0 0 0\n        .sequence b 1 0 0\n.endroom\n";
    Start(s);
    SequenceInstance* tree = Instance(0);
    ASSERT_TRUE(tree);
    Run_Update();
    const float h = 128.0f / 255.0f;
    SequenceEvalNode* inherits = NodeNamed(tree->m_activeTracks, "inherits");
    SequenceEvalNode* combines = NodeNamed(tree->m_activeTracks, "combines");
    SequenceEvalNode* under = NodeNamed(tree->m_activeTracks, "under");
    ASSERT_TRUE(inherits && combines && under);
    EXPECT_EQ(NodeNamed(tree->m_activeTracks, "off"), nullptr);
    EXPECT_EQ(Siblings(tree->m_activeTracks), 2) << "the disabled track takes no node";
    // The expected values after one update. The x is read from the matrix's translation, element
    // 12, where the parent's origin of 10 shows up.
    struct Want
    {
        SequenceEvalNode* node;
        float colour[4], index, speed, x;
    } const want[] = {
        {inherits, {h, h, h, 1}, 2, 2, 10},     // the parent's values; moved back by its origin
        {combines, {h * h, h, h, 1}, 5, 6, 10}, // multiplied colour and speed, added index
        {under, {1, 1, 1, 1}, 0, 1, 0},         // traits bit 0: the parent's origin stays out
    };
    for (const Want& w : want)
    {
        const char* name = w.node->m_track->m_name;
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(w.node->m_colourMultiply[i], w.colour[i]) << name << " colour " << i;
        EXPECT_FLOAT_EQ(w.node->m_imageIndex, w.index) << name;
        EXPECT_FLOAT_EQ(w.node->m_imageSpeed, w.speed) << name;
        EXPECT_FLOAT_EQ(w.node->m_matrix[12], w.x) << name;
    }
    // A step that does not move the head (paused, element changed) re-evaluates
    // nothing; the next moving step does.
    inherits->m_imageIndex = 99;
    tree->Pause();
    // Makes the paused update go through; without a pending change it would be passed over and the
    // check would prove nothing about evaluation.
    Element(0)->changeMask = 1;
    Run_Update();
    EXPECT_EQ(inherits->m_imageIndex, 99);
    tree->Play();
    Run_Update();
    EXPECT_EQ(inherits->m_imageIndex, 2);

    // The nested sequence runs in its own time while its keyframe (10, length 5) is
    // under the truncated head.
    SequenceInstance* outer = Instance(1);
    ASSERT_TRUE(outer);
    // Steps of 0.5 are exact in a float, so the head lands on 10 itself and the equality checks in
    // the loop below hold without a tolerance.
    while (outer->m_headPosition < 10)
        Run_Update();
    SequenceEvalNode* nest = NodeNamed(outer->m_activeTracks, "nest");
    ASSERT_TRUE(nest);
    for (float head = 10.5f; head <= 15.5f; head += 0.5f)
    {
        Run_Update();
        ASSERT_EQ(outer->m_headPosition, head);
        SequenceEvalNode* deep = NodeNamed(nest->m_firstChild, "deep");
        // The keyframe covers whole frames 10 to 14, so a head of 14.5 still counts as 14 and is
        // inside, while 15 is out. Inside, the inner head is the outer one less 10: 2.5 at 12.5.
        if (head < 15)
        {
            EXPECT_EQ(nest->m_sequenceIndex, 2) << head;
            ASSERT_TRUE(deep) << head;
            EXPECT_EQ(deep->m_lastHead, head - 10) << "local time at head " << head;
        }
        else
            EXPECT_EQ(nest->m_sequenceIndex, -1) << head;
    }
}

// The room names sequences directly and declares no layer, so the runner makes one to hold them.
// Of the four indices only the two zeros name a sequence, which gives two elements and two create
// calls.
TEST_F(SequenceDriving, ARoomsSequenceListPlaysTheSequencesItNames)
{
    Start(Code("say_create", Say("create", {})) +
          ".sequence Loop mode=1 length=10 speed=1 speedtype=1\n    .event 0 say_create\n.endsequence\n"
          ".rooms 0\n.room Start\n    .seqlist 0 7 -1 0\n.endroom\n");
    // Indices that name no sequence are passed over.
    ASSERT_EQ(Layer_RoomLayers(g_CurrentRoom)->sequenceElementCount, 2);
    CLayerSequenceElement* e = Element(0);
    ASSERT_TRUE(e && e->layer && e->layer->name);
    EXPECT_STREQ(e->layer->name, "Sequence");
    EXPECT_EQ(e->layer->depth, 0);
    EXPECT_EQ(Count("create"), 2);
    Run_Update();
    EXPECT_EQ(Instance(0)->m_headPosition, 1);
}

// Two keyframes naming the same object must make two separate instances, shown in turn, while the
// override on the other track makes object 1 where its keyframe names object 0.
TEST_F(SequenceDriving, InstanceTrackChannelsEachDriveTheirOwnInstance)
{
    Start(".object Puppet\n.endobject\n.object Other\n.endobject\n"
          ".sequence Two mode=1 length=10 speed=1 speedtype=1\n"
          "    .track GMInstanceTrack two\n"
          "        .keyframe 0 length=5\n            .data 0 0\n"
          "        .keyframe 5 length=5\n            .data 0 0\n"
          "    .endtrack\n"
          "    .track GMInstanceTrack swapped\n        .keyframe 0 length=10\n            .data 0 0\n    "
          ".endtrack\n"
          ".endsequence\n" +
          Room("10 20"));
    SequenceInstance* inst = Instance(0);
    ASSERT_TRUE(inst);
    Sequence* seq = g_SequenceManager.GetSequence(0);
    // An override before the first update only records the replacement object.
    {
        // Puts the sequence on the track path for the length of the block, as the setup call works
        // relative to that path. The block must close before the depth is checked.
        SequenceTrackPathScope path(seq);
        // Chooses the track by name, so the test does not depend on the order in which the loaded
        // sequence lists its tracks.
        SequenceObjectList swapped{seq->Track(0)->m_name && strcmp(seq->Track(0)->m_name, "swapped") == 0
                                       ? seq->Track(0)
                                       : seq->Track(1)};
        inst->SetupInstanceTracks(swapped, 0, 1, -1);
    }
    EXPECT_EQ(SequenceTrackPath_Depth(), 0) << "every push popped";
    EXPECT_EQ(Object_Get(0)->m_instances.first, nullptr);
    Run_Update();
    std::vector<CInstance*> puppets;
    for (auto* n = Object_Get(0)->m_instances.first; n; n = n->next)
        puppets.push_back(n->instance);
    ASSERT_EQ(puppets.size(), 2u) << "one per keyframe channel of the same object";
    ASSERT_TRUE(Object_Get(1)->m_instances.first) << "the overridden channel made the replacement";
    // The object's list is taken in its order, the first keyframe's instance before the second's,
    // and the visibility checks confirm it at head 1.
    CInstance *first = puppets[0], *second = puppets[1];
    EXPECT_TRUE(first->m_Instflags & INSTANCE_VISIBLE);
    EXPECT_FALSE(second->m_Instflags & INSTANCE_VISIBLE) << "only the keyframe under the head shows";
    // No position track, no pending change, no layer offset: the instance keeps its
    // own position, unless it carries the flag that asks for the track's.
    first->SetPosition(33, 44);
    Run_Update();
    EXPECT_EQ(first->i_x, 33);
    first->m_Instflags |= 0x2000000;
    Run_Update();
    // The element stands at 10, 20 unscaled and the node adds no position, so the track's own
    // place for the instance is the element's.
    EXPECT_EQ(first->i_x, 10);
    EXPECT_EQ(first->i_y, 20);
    while (inst->m_headPosition < 5)
        Run_Update();
    Run_Update();
    EXPECT_FALSE(first->m_Instflags & INSTANCE_VISIBLE);
    EXPECT_TRUE(second->m_Instflags & INSTANCE_VISIBLE);
}

// Moving a layer must carry the instances driven by its elements along. Without an offset an
// unmoved track leaves the instance's position alone; with one, the position is written in each
// step, so a change made by hand does not last.
TEST_F(SequenceDriving, AnOffsetLayerPlacesTheTrackInstancesOfItsElements)
{
    Start(".object Puppet\n.endobject\n"
          ".sequence Walk mode=1 length=20 speed=1 speedtype=1\n"
          "    .track GMInstanceTrack puppet\n        .keyframe 0 length=20\n            .data 0 0\n"
          "    .endtrack\n"
          ".endsequence\n" +
          Room("10 20"));
    CLayerSequenceElement* e = Element(0);
    ASSERT_TRUE(e && e->layer);
    Run_Update();
    SequenceEvalNode* node = Instance(0) ? Instance(0)->m_activeTracks : nullptr;
    CInstance* puppet = node ? VM_FindInstanceById(node->m_kindIndex) : nullptr;
    ASSERT_TRUE(puppet);
    puppet->SetPosition(33, 44);
    Run_Update();
    EXPECT_EQ(puppet->i_x, 33) << "no offset: the instance keeps its own position";
    // The layer's offset counts in the element's matrix and places the instance
    // every step.
    e->layer->x = 100, e->layer->y = -5;
    Run_Update();
    // The element's 10, 20 plus the layer's 100, -5.
    EXPECT_EQ(puppet->i_x, 110);
    EXPECT_EQ(puppet->i_y, 15);
    puppet->SetPosition(0, 0);
    Run_Update();
    EXPECT_EQ(puppet->i_x, 110);
}

// The sprite has a sequence of its own with a message at 2. Shown through a graphic track, it must
// deliver that message as a sprite event, carrying the playing instance's table index as its
// element id.
TEST_F(SequenceDriving, AGraphicTracksSpriteDeliversItsOwnMessagesAsSpriteEvents)
{
    Start(
        ".texture raw 3 1 0xff0000ff 0xff00ff00 0xffff0000\n"
        ".tpage 0 x=0 y=0 w=1 h=1\n.tpage 0 x=1 y=0 w=1 h=1\n.tpage 0 x=2 y=0 w=1 h=1\n"
        ".spriteasset \"spr\" 0 1 2 bbox=full\n.spritesequence Frames\n"
        ".sequence Frames sprite length=8\n"
        "    .message 2\n        .messages 0 ping\n"
        "    .track GMSpriteFramesTrack frames\n        .keyframe 0 length=8\n            .data 0 0\n    "
        ".endtrack\n"
        ".endsequence\n" +
        Code("on_msg", Say("msg {0} {1} {2}",
                           {EventData("event_type"), EventData("message"), EventData("element_id")})) +
        ".object Listener\n    .event other 76 on_msg\n.endobject\n"
        ".sequence Show mode=1 length=20 speed=1 speedtype=1\n"
        "    .track GMGraphicTrack pic\n        .keyframe 0 length=20\n            .data 0 0\n    .endtrack\n"
        ".endsequence\n"
        ".rooms 0\n.room Start\n    .instance Listener 0 0 100001\n    .layer Inst instances id=1 depth=0\n"
        "    .ids 100001\n    .layer Seqs assets id=2 depth=10\n        .sequence a 0 0 0\n.endroom\n");
    SequenceInstance* inst = Instance(0);
    ASSERT_TRUE(inst);
    // The rate graphic tracks time sprites by: the last whole second's, whatever an
    // earlier run left there.
    struct Measured
    {
        int32_t saved = g_FrameState.framesLastSecond;
        Measured() { g_FrameState.framesLastSecond = 30; }
        ~Measured() { g_FrameState.framesLastSecond = saved; }
    } measured;
    for (int f = 1; f <= 4; ++f)
    {
        Run_Update();
        // The sprite runs at its own 30 frames per second as the played sequence
        // does (one frame per game frame at the room's 30): its key at 2 is crossed
        // in the step from 2 to 3.
        EXPECT_EQ(Count("msg sprite event ping " + std::to_string(inst->m_tableIndex)), f >= 3 ? 1 : 0)
            << "frame " << f;
    }
    EXPECT_EQ(inst->m_activeTracks->m_kindIndex, 0) << "the node shows the sprite";
}

// The origin is worked out from the frame size during evaluation. If it were added to the stored
// origin again on an update that evaluates nothing, 50 would become 100, which the paused updates
// here would show.
TEST_F(SequenceDriving, ATextTracksOriginComesFromItsFrameAndDoesNotDriftWhileTheHeadStands)
{
    Start(".sequence Words mode=1 length=20 speed=1 speedtype=1\n"
          "    .track GMTextTrack words\n        .keyframe 0 length=20\n            .data 0 hello 1 0 -1 0 "
          "4\n" +
          Param("frame", 20, "                .data 0 100 0 -1\n                .data 1 20 0 -1\n") +
          "    .endtrack\n.endsequence\n" + Room("0 0"));
    SequenceInstance* inst = Instance(0);
    ASSERT_TRUE(inst);
    Run_Update();
    SequenceEvalNode* node = inst->m_activeTracks;
    ASSERT_TRUE(node);
    // Origin 4 is the centre of the 100 x 20 frame a wrapped text fills.
    EXPECT_EQ(node->m_xorigin, 50);
    EXPECT_EQ(node->m_yorigin, 10);
    inst->Pause();
    for (int f = 0; f < 3; ++f)
    {
        // Set before each update, because a paused element without a change is not stepped at all.
        Element(0)->changeMask = 1;
        Run_Update();
    }
    EXPECT_EQ(node->m_xorigin, 50) << "no evaluation, no second offset";
    EXPECT_EQ(node->m_yorigin, 10);
}

// A speed scale of 0 keeps the head where it is. Before, on and after the key at 4, and in each of
// the three modes, such a step must queue no message; the case on the key matters most, as the
// inclusive edges could count it.
TEST(SequencePlayback, AHeadThatStandsStillCrossesNothing)
{
    testgame::Game g(".code main\n    exit.i\n.end\n"
                     ".sequence A mode=0 length=10 speed=1 speedtype=1\n    .message 4\n        .messages 0 "
                     "m\n.endsequence\n"
                     ".sequence B mode=1 length=10 speed=1 speedtype=1\n    .message 4\n        .messages 0 "
                     "m\n.endsequence\n"
                     ".sequence C mode=2 length=10 speed=1 speedtype=1\n    .message 4\n        .messages 0 "
                     "m\n.endsequence\n");
    ASSERT_TRUE(g.ok()) << g.error();
    for (int seq = 0; seq < 3; ++seq)
        for (float head : {2.0f, 4.0f, 6.0f})
        {
            Player p(seq, head, 1, 0);
            // The queue is global, so it is emptied before each play to count only that play's
            // messages, and once more at the end so that nothing is left for a later test.
            Sequence_ClearPending();
            for (int s = 0; s < 3; ++s)
                p.Step();
            EXPECT_EQ(Sequence_PendingMessageCount(), 0) << "mode " << seq << " head " << head;
        }
    Sequence_ClearPending();
}

// The instance being updated loses its element in the middle of its own update. The removal must
// wait until the update is over, run the clean up method once and leave the track path empty.
TEST_F(SequenceDriving, AnInstanceThatDestroysItsSequencesLayerWhileBeingMadeEndsThePlayCleanly)
{
    // The track instance's Create event removes the layer, and with it the element
    // whose update is making the instance.
    Start(Code("puppet_create", Do(Call("layer_destroy", {Str("Seqs")}))) +
          Code("say_clean", Say("clean up", {})) +
          ".object Puppet\n    .event create 0 puppet_create\n.endobject\n"
          ".sequence Self mode=1 length=10 speed=1 speedtype=1\n    .event 2 say_clean\n"
          "    .track GMInstanceTrack puppet\n        .keyframe 0 length=10\n            .data 0 0\n    "
          ".endtrack\n"
          ".endsequence\n" +
          Room("0 0"));
    // The exact count also shows that earlier tests left no instance behind.
    ASSERT_EQ(g_SequenceManager.m_instanceCount, 1);
    Run_Update();
    // The second update would show a removed element that is still being stepped, or a clean up
    // that runs twice.
    Run_Update();
    EXPECT_EQ(Count("clean up"), 1);
    EXPECT_EQ(g_SequenceManager.m_instanceCount, 0) << "the instance went once its update was over";
    EXPECT_EQ(SequenceTrackPath_Depth(), 0);
    // Only the playing instance went: the sequence itself still lists the object its track makes.
    EXPECT_EQ(Sequence_GetInstanceTrackObjects(g_SequenceManager.GetSequence(0)), std::vector<int32_t>{0});
}
