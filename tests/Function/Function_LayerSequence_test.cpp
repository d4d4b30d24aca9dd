// The sequence element builtins from a game run through the runner's own
// start-up: the room's creation code creates, places, steers and queries
// sequence elements (on the running room and on another room's layer) and
// prints each result; a Step event restarts finished sequences; and the
// create errors.
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace gamesrc;
// Builds the source that prints one value. `value` is any run of instructions that leaves one
// value on the stack; the format is pushed after it because the first argument goes on last. The
// "t: " prefix is what Lines later picks out of the game's output, and the closing popnull drops
// the call's result, so snippets can be joined in any number.
std::string Say(const std::string& value)
{
    return value + Str("t: {0}") + "    call.i show_debug_message 2\n    popnull.v\n";
}
// Wraps a body as a named script. An empty body still gives a valid script that just exits, so the
// step and other scripts that Game refers to exist even when a test passes nothing for them.
std::string Code(const std::string& name, const std::string& body)
{
    return ".code " + name + "\n" + body + "    exit.i\n.end\n";
}

// Sequences: S (index 0, length 10) and B (index 1, length 5), one step per frame.
std::string Game(const std::string& create, const std::string& step = "", const std::string& other = "")
{
    // Start is listed first and holds the only Stepper, so the step script runs there and not in
    // Other. Each room also has a sprite element, spr on Seq and far on Far: their ids belong to
    // real elements that are not sequences, which the tests use to check how the sequence builtins
    // treat the wrong kind of element.
    return ".texture raw 1 1 0xFF0000FF\n.tpage 0\n.spriteasset \"spr\" 0\n"
           ".sequence S length=10 speed=1 speedtype=1\n.endsequence\n"
           ".sequence B length=5 speed=1 speedtype=1\n.endsequence\n" +
           Code("create", create) + Code("step", step) + Code("other", other) +
           ".object Stepper\n    .event step 0 step\n.endobject\n" +
           ".rooms 0 1\n.room Start code=create\n    .instance Stepper 0 0 100001\n"
           "    .layer Inst instances id=1 depth=0\n    .ids 100001\n"
           "    .layer Seq assets id=2 depth=10\n    .sprite spr 0 0 0\n"
           ".endroom\n"
           ".room Other code=other\n    .layer Far assets id=3 depth=0\n    .sprite far 0 0 0\n.endroom\n";
}

// Runs a generated game in the host harness and reduces its log to the lines the tests compare.
// Run fills `lines`, and Lines filters them, so a test that needs the raw log calls Run itself.
class SequenceElementGame : public testgame::HostGame
{
  protected:
    // The printed values and warnings, in order.
    std::vector<std::string> Lines(const std::string& create, const std::string& step, int frames,
                                   const std::string& other = "")
    {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // cannot be used in a function that returns one. The output is still collected after a bad
        // exit code.
        EXPECT_EQ(Run("-game \"" + Write(Game(create, step, other)) + "\"", frames), 0);
        std::vector<std::string> out;
        // Two kinds of line are kept, in log order. "t: 10.50" becomes "10.50"; a warning loses
        // everything up to its first " : " and gets a "W " prefix, so it cannot be mistaken for a
        // printed value. Other log lines are dropped.
        for (const std::string& l : lines)
            if (l.rfind("t: ", 0) == 0)
                out.push_back(l.substr(3));
            else if (l.find("() - ") != std::string::npos && l.find("Warning") != std::string::npos)
                out.push_back("W " + l.substr(l.find(" : ") + 3));
        return out;
    }
};

// Joins the rows' code into one script and collects what they should print in the same order.
// `want` is appended to, not cleared, so a caller can add further expectations after the call.
std::string Rows(const std::vector<std::pair<std::string, std::vector<std::string>>>& rows,
                 std::vector<std::string>* want)
{
    std::string body;
    for (const auto& [code, printed] : rows)
    {
        body += code;
        // A row may print several lines or a warning before its value, so its whole list is
        // spliced in; the comparison then works on one flat sequence.
        want->insert(want->end(), printed.begin(), printed.end());
    }
    return body;
}
} // namespace

// Runs the rows as one creation script, so each row starts from the state the earlier ones left.
// For example, the head set to 3 is what the later pause and play row reads back, and the destroy
// rows must stay after the getters that need a live element. Moving a row can change the results
// of those below it.
TEST_F(SequenceElementGame, ElementAndInstanceBuiltinsInTheRunningRoom)
{
    // Get yields source that reads the variable when the game runs, so these strings can be built
    // before the first row has stored anything. 99999 stands for an id that no element in this
    // small game has.
    const std::string s = Get("s"), spr = Get("spr"), bad = Num(99999);
    // Each row pairs code with the lines it prints. A warning comes out during the call and
    // therefore stands before the value that the call returns. Whole numbers print bare and
    // fractions with two decimals, hence "20" beside "10.50".
    const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
        {Set("s", Call("layer_sequence_create", {Str("Seq"), Num(10.5), Num(20), Str("S")})) +
             Set("spr", Call("layer_sprite_get_id", {Str("Seq"), Str("spr")})) +
             Say(Call("layer_sequence_exists", {Str("Seq"), s})),
         {"1"}},
        {Say(Call("layer_sequence_get_x", {s})), {"10.50"}},
        {Say(Call("layer_sequence_get_y", {s})), {"20"}},
        {Say(Call("layer_sequence_get_xscale", {s})), {"1"}},
        {Do(Call("layer_sequence_angle", {s, Num(30)})) + Say(Call("layer_sequence_get_angle", {s})), {"30"}},
        {Do(Call("layer_sequence_yscale", {s, Num(-2)})) + Say(Call("layer_sequence_get_yscale", {s})),
         {"-2"}},
        // The head: clamped to 0 .. length.
        {Do(Call("layer_sequence_headpos", {s, Num(-5)})) + Say(Call("layer_sequence_get_headpos", {s})),
         {"0"}},
        {Do(Call("layer_sequence_headpos", {s, Num(25)})) + Say(Call("layer_sequence_get_headpos", {s})),
         {"10"}},
        {Do(Call("layer_sequence_headpos", {s, Num(3)})) + Say(Call("layer_sequence_get_headpos", {s})),
         {"3"}},
        {Say(Call("layer_sequence_get_length", {s})), {"10"}},
        // The direction: only the sign counts; 0 keeps it.
        {Do(Call("layer_sequence_headdir", {s, Num(-3)})) + Say(Call("layer_sequence_get_headdir", {s})),
         {"-1"}},
        {Do(Call("layer_sequence_headdir", {s, Num(0)})) + Say(Call("layer_sequence_get_headdir", {s})),
         {"-1"}},
        {Do(Call("layer_sequence_headdir", {s, Num(0.25)})) + Say(Call("layer_sequence_get_headdir", {s})),
         {"1"}},
        {Do(Call("layer_sequence_speedscale", {s, Num(-0.5)})) +
             Say(Call("layer_sequence_get_speedscale", {s})),
         {"-0.50"}},
        {Do(Call("layer_sequence_speedscale", {s, Num(0)})) + Say(Call("layer_sequence_get_speedscale", {s})),
         {"0"}},
        // Paused, then played: the head does not move.
        {Do(Call("layer_sequence_pause", {s})) + Say(Call("layer_sequence_is_paused", {s})), {"1"}},
        {Do(Call("layer_sequence_play", {s})) + Say(Call("layer_sequence_is_paused", {s})) +
             Say(Call("layer_sequence_get_headpos", {s})),
         {"0", "3"}},
        {Say(Call("layer_sequence_is_finished", {s})), {"0"}},
        {Say(Call("typeof", {Call("layer_sequence_get_sequence", {s})})), {"struct"}},
        {Say(Call("typeof", {Call("layer_sequence_get_instance", {s})})), {"struct"}},
        // Unknown ids: every numeric getter -1 but the direction's 1.
        {Say(Call("layer_sequence_get_x", {bad})) + Say(Call("layer_sequence_get_headpos", {bad})) +
             Say(Call("layer_sequence_get_headdir", {bad})) +
             Say(Call("layer_sequence_get_speedscale", {bad})) +
             Say(Call("layer_sequence_is_paused", {bad})) + Say(Call("layer_sequence_is_finished", {bad})) +
             Say(Call("layer_sequence_get_length", {bad})) + Say(Call("layer_sequence_get_sequence", {bad})) +
             Say(Call("layer_sequence_get_instance", {bad})),
         {"-1", "-1", "1", "-1", "-1", "-1", "-1", "-1", "-1"}},
        // A sprite element's id: the setters warn, the getters say -1, destroy ignores it.
        {Say(Call("layer_sequence_x", {spr, Num(5)})),
         {"W layer_sequence_x() - invalid sequence element specified", "-1"}},
        {Do(Call("layer_sequence_yscale", {bad, Num(5)})),
         {"W layer_sequence_yscale() - invalid sequence element specified"}},
        {Say(Call("layer_sequence_get_x", {spr})), {"-1"}},
        {Say(Call("layer_sequence_exists", {Str("Seq"), spr})), {"0"}},
        {Say(Call("layer_sequence_exists", {Str("Seq"), "    pushbuiltin.v undefined\n"})), {"0"}},
        {Do(Call("layer_sequence_destroy", {spr})) + Say(Call("layer_sprite_exists", {Str("Seq"), spr})),
         {"1"}},
        // Destroyed: gone from the layer at once, still playing until the pending removal.
        {Say(Call("sequence_instance_exists", {Num(0)})) + Say(Call("sequence_instance_exists", {Num(1)})),
         {"1", "0"}},
        {Say(Call("layer_sequence_destroy", {s})) + Say(Call("layer_sequence_exists", {Str("Seq"), s})) +
             Say(Call("layer_sequence_get_x", {s})) + Say(Call("sequence_instance_exists", {Num(0)})),
         {"-1", "0", "-1", "1"}},
        // Another room's layer: an element without an instance until that room runs.
        {Do(Call("layer_set_target_room", {Num(1)})) +
             Set("f", Call("layer_sequence_create", {Str("Far"), Num(0), Num(0), Num(1)})) +
             Say(Call("layer_sequence_exists", {Str("Far"), Get("f")})) +
             Say(Call("layer_sequence_get_headpos", {Get("f")})) +
             Do(Call("layer_sequence_play", {Get("f")})) + Say(Call("layer_sequence_is_paused", {Get("f")})) +
             Say(Call("sequence_instance_exists", {Num(1)})),
         {"1", "-1", "-1", "0"}},
        {Set("far", Call("layer_sprite_get_id", {Str("Far"), Str("far")})) +
             Do(Call("layer_sequence_destroy", {Get("far")})) +
             Say(Call("layer_sprite_exists", {Str("Far"), Get("far")})) + Do(Call("layer_reset_target_room")),
         {"0"}},
    };
    std::vector<std::string> want;
    // The room change is queued after the last row, so all the rows run in Start. Rows fills
    // `want` here, which is why the other room's two values may only be added further down.
    const std::string body = Rows(rows, &want) + Do(Call("room_goto", {Num(1)}));
    // In the other room, once it runs, the element made for it has its instance.
    const std::string other =
        Say(Call("layer_sequence_get_headpos", {Get("f")})) + Say(Call("sequence_instance_exists", {Num(1)}));
    // In Start the same two queries gave -1 and 0, as the element on Far had no instance there.
    // Once Other runs, the head is at 0 and instance 1 exists.
    want.insert(want.end(), {"0", "1"});
    // Several frames are run so that the room change takes place and Other's creation code gets to
    // print. The step script stays empty, so it adds no lines.
    EXPECT_EQ(Lines(body, "", 3, other), want);
}

// Checks where play puts the head of a finished sequence, and that it leaves a running one alone.
// In the first frame b moves from 0.5 past 0 and f from 4.5 past 5, so both report finished before
// Step restarts them.
TEST_F(SequenceElementGame, PlayRestartsAFinishedSequenceFromTheEndItRanTo)
{
    // b runs backwards from 0.5 and f forwards from 4.5 (B's length is 5): both
    // finish in the first frame's sequence pass, which runs before Step.
    const std::string create =
        Set("b", Call("layer_sequence_create", {Str("Seq"), Num(0), Num(0), Str("B")})) +
        Do(Call("layer_sequence_headdir", {Get("b"), Num(-1)})) +
        Do(Call("layer_sequence_headpos", {Get("b"), Num(0.5)})) +
        Set("f", Call("layer_sequence_create", {Str("Seq"), Num(0), Num(0), Str("B")})) +
        Do(Call("layer_sequence_headpos", {Get("f"), Num(4.5)}));
    std::string step;
    // b is handled before f, and each prints finished, head, finished. That gives six values a
    // frame, the first taken before play is called and the other two after it.
    for (const char* id : {"b", "f"})
        step += Say(Call("layer_sequence_is_finished", {Get(id)})) +
                Do(Call("layer_sequence_play", {Get(id)})) +
                Say(Call("layer_sequence_get_headpos", {Get(id)})) +
                Say(Call("layer_sequence_is_finished", {Get(id)}));
    // First frame: b is finished and restarts at 4, one below its length of 5, while f is finished
    // and restarts at 0. Second frame: the sequence pass has moved them to 3 and 1, neither is
    // finished, and calling play again leaves those heads as they are.
    EXPECT_EQ(Lines(create, step, 2),
              (std::vector<std::string>{"1", "4", "0", "1", "0", "0", "0", "3", "0", "0", "1", "0"}));
}

// Makes four failing create calls between two good ones, then checks the error texts and the
// distance between the two good ids.
TEST_F(SequenceElementGame, CreateReportsAMissingLayerOrSequenceAndMakesNothing)
{
    // The failures are an unknown name, an index beyond the two sequences, an unknown layer and a
    // missing argument; each is caught so that the script reaches its last line. There the new id
    // is pushed, then a's, and the subtraction prints new minus old: 1 if the failed calls used up
    // no id.
    const std::string create =
        Set("a", Call("layer_sequence_create", {Str("Seq"), Num(0), Num(0), Str("S")})) +
        CatchEach({Call("layer_sequence_create", {Str("Seq"), Num(0), Num(0), Str("nope")}),
                   Call("layer_sequence_create", {Str("Seq"), Num(0), Num(0), Num(7)}),
                   Call("layer_sequence_create", {Str("Nowhere"), Num(0), Num(0), Str("S")}),
                   Call("layer_sequence_create", {Str("Seq"), Num(0), Num(0)})}) +
        Say(Call("layer_sequence_create", {Str("Seq"), Num(0), Num(0), Str("S")}) + Get("a") +
            "    sub.v.v\n");
    // Run is called directly because the caught errors are looked up in the raw log, which Lines
    // would filter out.
    EXPECT_EQ(Run("-game \"" + Write(Game(create)) + "\"", 1), 0);
    // The messages, the sequence's with its line feed.
    std::string all;
    // A message that contains a line feed is spread over two entries of `lines`. Joining them with
    // line feeds restores the text, so that one search can span the break.
    for (const std::string& l : lines)
        all += l + "\n";
    // Counts the errors whose message is exactly the given text. The quote on either side anchors
    // both ends, so a message with a line feed at its end does not match the same text without
    // one.
    auto count = [&](const std::string& message)
    {
        int n = 0;
        // The search resumes one character after the last hit, so it moves on each time and ends
        // when nothing more is found.
        for (size_t at = all.find("message : \"" + message + "\", longMessage"); at != std::string::npos;
             at = all.find("message : \"" + message + "\", longMessage", at + 1))
            ++n;
        return n;
    };
    // Both the unknown name and the unknown index give this text, hence 2. Its line feed is part
    // of the message; the two messages below have none.
    EXPECT_EQ(count("layer_sequence_create() - couldn't find specified sequence\n"), 2);
    EXPECT_EQ(count("layer_sequence_create() - could not find specified layer in current room"), 1);
    EXPECT_EQ(count("layer_sequence_create() - wrong number of arguments"), 1);
    // No id was taken by the failed calls.
    bool saw = false;
    // The whole line is compared, so "t: 10" or a longer text would not pass for the expected
    // difference of 1.
    for (const std::string& l : lines)
        saw = saw || l == "t: 1";
    EXPECT_TRUE(saw);
}
