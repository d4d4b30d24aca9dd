// The sequence and animation-curve builtins through bytecode: their place in the
// registry, every failure message of their tables, the tables' create, exists
// and destroy (archive entries refused, a destroyed struct no longer exists), the
// constructors' classes for every type number, curve-channel lookup, channel
// evaluation against the curve model (animcurve_model.py), and a sequence a
// script builds that plays on a layer exactly as its archive twin does.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Update.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sequence/AnimCurve_Main.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Track.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/RegistryOrder.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace gamesrc;

// Returns bytecode text, not a value: obj is the code that pushes the struct, and stacktop then
// reads prop from whatever that code left on the stack. Passing a Call here runs that call again
// for each Member built from it, so a constructor passed in makes a fresh struct every time.
std::string Member(const std::string& obj, const std::string& prop)
{
    return obj + "    push.v stacktop." + prop + "\n";
}
// The order of the pieces matters: value is pushed first and obj last, because the pop takes the
// struct from the top of the stack and stores the value lying beneath it. Swapping them would try
// to write into the value.
std::string SetMember(const std::string& obj, const std::string& prop, const std::string& value)
{
    return value + obj + "    pop.v.v stacktop." + prop + "\n";
}
// Prints one value behind the "t: " prefix, which is how Shown tells the test's own output from
// everything else the runner prints.
std::string Show(const std::string& value)
{
    return Do(Call("show_debug_message", {Str("t: {0}"), value}));
}

// One call in a try block of its own, its labels tagged so several fit one script.
std::string Catch(const std::string& call, const std::string& tag)
{
    // CatchEach numbers its labels from 0, so two results joined in one script would both define
    // C0 and N0. Each is renamed with the tag: "archive" turns C0 into Carchive and N0 into
    // Narchive. The search restarts at the front after every replacement, so a tag that starts
    // with 0 or contains C0 or N0 would never let the loop end. The call's own text must not
    // contain those two pairs either, since they would be renamed as well.
    std::string s = CatchEach({call});
    for (const char* label : {"C0", "N0"})
        for (size_t at; (at = s.find(label)) != std::string::npos;)
            s.replace(at, 2, std::string(1, label[0]) + tag);
    return s;
}

// Keeps the values printed by Show, without their prefix and in order. Lines that begin "t: {" are
// the error structs printed by the catches and belong to Caught, so a shown value that itself
// starts with a brace would be lost here. Arrays print with a square bracket and get through.
std::vector<std::string> Shown(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("t: ", 0) == 0 && l.rfind("t: {", 0) != 0) out.push_back(l.substr(3));
    return out;
}

// The messages CatchEach's catches printed (the error struct's members in any
// order), in order.
std::vector<std::string> Caught(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    const std::string key = "message : \"";
    for (const std::string& l : lines)
    {
        // The opposite half of the split made in Shown: only printed structs are looked at.
        if (l.rfind("t: {", 0) != 0) continue;
        // The key has to follow a space, so that a member whose name merely ends in "message" is
        // passed over and the search goes on behind it. A struct with no such member adds nothing,
        // which leaves the result shorter than the expected list and makes the comparison fail.
        size_t at = l.find(key);
        while (at != std::string::npos && at > 0 && l[at - 1] != ' ')
            at = l.find(key, at + 1);
        if (at == std::string::npos) continue;
        at += key.size();
        // The text runs up to the next quote, so an expected message cannot contain a double
        // quote.
        out.push_back(l.substr(at, l.find('"', at) - at));
    }
    return out;
}

// test_class(struct): the class a native object was set up as ("" for none);
// instanceof names only script structs.
void F_TestClass(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Anything but a struct, and a call without arguments, gives a null object and therefore the
    // empty string. The object's class name is tested for null too before a string is made from
    // it.
    const CScriptObject* o = argc > 0 && RValue_Kind(args[0]) == RVK_Struct ? args[0].pObj : nullptr;
    RValue_MakeString(&r, o && o->m_className ? o->m_className : "");
}

// Runs each test as a whole game from written source and hands back the printed lines. The
// test_class builtin is added through a global hook, so the hook's former value is kept here and
// put back afterwards; otherwise games started by later tests in the same process would register
// the extra builtin too.
class SequenceBuiltinsGame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        m_saved = g_RunnerEmbedderBuiltins;
        // Installed before the test body calls RunMain, so the hook is in place when the game
        // starts. The lambda captures nothing, which is what lets it convert to the plain function
        // pointer the hook needs.
        g_RunnerEmbedderBuiltins = [] { Function_Add("test_class", F_TestClass, 1, false); };
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        HostGame::TearDown();
    }
    void (*m_saved)() = nullptr;
    // Wraps body as the code entry main, closes it with its own exit, and puts the assets behind
    // it, so callers pass bare instructions without an exit. The exit code is checked with EXPECT
    // and not ASSERT, because a gtest ASSERT can only be used in a function returning void; a
    // failed run still returns its lines, and the caller's comparison then shows how far the
    // script got.
    std::vector<std::string> RunMain(const std::string& body, const std::string& assets)
    {
        const std::string source = ".code main\n" + body + "    exit.i\n.end\n" + assets;
        EXPECT_EQ(Run("-game \"" + Write(source) + "\"", 1), 0);
        return lines;
    }
};

// An archive sequence with two instance tracks of one object, and a two-channel
// archive curve.
const char* kAssets = ".object Puppet\n.endobject\n"
                      ".sequence Walk length=10\n"
                      "    .track GMInstanceTrack a\n        .keyframe 0 length=10\n            .data 0 0\n"
                      "    .endtrack\n"
                      "    .track GMInstanceTrack b\n        .keyframe 0 length=10\n            .data 0 0\n"
                      "    .endtrack\n"
                      ".endsequence\n"
                      ".animcurve Shape\n    .channel a\n        .point 0 1\n        .point 1 2\n"
                      "    .channel b type=1 iterations=4\n        .point 0.5 4\n.endanimcurve\n";
} // namespace

TEST(SequenceBuiltins, RegisteredInTheirPlaceWithTheirCounts)
{
    testgame::Game g(".code main\n    exit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    // The list starts at asset_get_ids, which belongs to neither family, so the first sequence
    // builtin is tied to what is registered before it. The number is the argument count given at
    // registration. It does not keep a script from passing fewer: the next test calls sequence_get
    // with none and expects the builtin's own message.
    testgame::ExpectRegisteredInOrder({{"asset_get_ids", 1},
                                       {"sequence_create", 0},
                                       {"sequence_get", 1},
                                       {"sequence_exists", 1},
                                       {"sequence_destroy", 1},
                                       {"sequence_get_objects", 1},
                                       {"sequence_instance_override_object", 3},
                                       {"sequence_track_new", 1},
                                       {"sequence_keyframe_new", 1},
                                       {"sequence_keyframedata_new", 1},
                                       {"animcurve_create", 0},
                                       {"animcurve_get", 1},
                                       {"animcurve_exists", 1},
                                       {"animcurve_destroy", 1},
                                       {"animcurve_get_channel", 2},
                                       {"animcurve_get_channel_index", 2},
                                       {"animcurve_channel_evaluate", 2},
                                       {"animcurve_channel_new", 0},
                                       {"animcurve_point_new", 0}});
}

TEST_F(SequenceBuiltinsGame, EveryFailureReportsItsOwnMessage)
{
    // Both strings are code, so every case that uses them looks the asset up anew. The curve is
    // reached through a handle parsed from text and the sequence through its name. Each also
    // serves as the wrong kind of struct for the other family's functions.
    const std::string curve = Call("animcurve_get", {Str("ref animcurve 0") + "    call.i handle_parse 1\n"});
    const std::string seq = Call("sequence_get", {Str("Walk")});
    // One expected failure: the bytecode of the call and the exact text it must throw. Index 7 for
    // sequences and 5 for curves are chosen to lie beyond the filled slots, since the assets hold
    // only two sequences and two curves. Note that some messages name the function without its
    // second underscore, as in sequencetrack_new().
    struct Case
    {
        std::string call, message;
    } cases[] = {
        {Call("sequence_get"), "sequence_get() - requires a sequence ID"},
        {Call("sequence_get", {Num(7)}), "sequence_get() - specified sequence not valid"},
        {Call("sequence_get", {Str("Nothing")}), "sequence_get() - specified sequence not valid"},
        {Call("sequence_get", {curve}), "sequence_get() - specified sequence not valid"},
        {Call("sequence_exists"), "sequence_exists() - requires a sequence ID or struct"},
        {Call("sequence_destroy"), "sequence_destroy() - requires a sequence ID or object"},
        {Call("sequence_destroy", {Num(7)}), "sequence_destroy() - specified sequence not valid"},
        {Call("sequence_destroy", {Str("Walk")}),
         "sequence_destroy() - can't delete a sequence created in the IDE"},
        {Call("sequence_get_objects"), "sequence_get_objects() - wrong number of arguments"},
        {Call("sequence_instance_override_object", {seq, Num(0)}),
         "sequence_instance_override_object() - wrong number of arguments"},
        {Call("sequence_instance_override_object", {seq, Num(0), Num(0)}),
         "sequence_instance_override_object() - specified sequence instance is not valid"},
        {Call("sequence_track_new"), "sequencetrack_new() - requires a type parameter"},
        {Call("sequence_track_new", {Num(12)}), "Unsupported track type"},
        {Call("sequence_keyframe_new"), "sequencekeyframe_new() - requires a type parameter"},
        {Call("sequence_keyframe_new", {Num(19)}), "Unsupported keyframe type"},
        {Call("sequence_keyframedata_new"), "sequencekeyframedata_new() - requires a type parameter"},
        {Call("sequence_keyframedata_new", {Num(19)}), "Unsupported keyframe type"},
        {Call("animcurve_get"), "animcurve_get() - requires a curve ID"},
        {Call("animcurve_get", {Num(5)}), "animcurve_get() - specified curve not valid"},
        {Call("animcurve_get", {seq}), "animcurve_get() - specified curve not valid"},
        {Call("animcurve_exists"), "animcurve_exists() - requires an animcurve ID or struct"},
        {Call("animcurve_destroy"), "animcurve_destroy() - requires a curve ID or object"},
        {Call("animcurve_destroy", {Num(5)}), "animcurve_destroy() - specified curve not valid"},
        {Call("animcurve_destroy", {curve}), "animcurve_destroy() - can't delete a curve created in the IDE"},
        // A track's own curve sits in the table too, and goes only with its track.
        {Call("animcurve_destroy", {Num(1)}),
         "animcurve_destroy() - can't delete a curve created in the IDE"},
        {Call("animcurve_get_channel", {curve}), "animcurve_get_channel() - wrong number of arguments"},
        {Call("animcurve_get_channel", {seq, Num(0)}),
         "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)"},
        {Call("animcurve_get_channel", {curve, Num(5)}),
         "animcurve_get_channel() - specified channel index out of range"},
        {Call("animcurve_get_channel", {curve, Num(-1)}),
         "animcurve_get_channel() - specified channel index out of range"},
        {Call("animcurve_get_channel_index", {curve}),
         "animcurve_get_channel_index() - wrong number of arguments"},
        {Call("animcurve_get_channel_index", {Num(5), Str("a")}),
         "animcurve_get_channel_index() - specified curve not valid"},
        {Call("animcurve_get_channel_index", {curve, Num(3)}),
         "animcurve_get_channel_index() - second parameter must be a channel name"},
        {Call("animcurve_channel_evaluate", {curve}),
         "animcurve_channel_evaluate() - wrong number of arguments"},
        {Call("animcurve_channel_evaluate", {curve, Num(0.5)}),
         "animcurve_channel_evaluate() - first parameter is not valid animation curve channel"},
    };
    // The two lists are filled in step, so entry n of want belongs to call n. Each call is caught
    // separately, and one that throws nothing makes the caught list shorter, so the comparison
    // notices missing errors as well as wrong ones.
    std::vector<std::string> calls, want;
    for (const Case& c : cases)
    {
        calls.push_back(c.call);
        want.push_back(c.message);
    }
    // This sequence exists for the curve inside its track. Shape fills slot 0 of the curve table
    // and the track's curve takes slot 1, which the animcurve_destroy(1) case needs. With kAssets
    // alone slot 1 is empty, and the call would report a curve that is not valid instead.
    const std::string bend =
        ".sequence Bend length=4\n    .track GMRealTrack r\n        .curve LFAnimCurve\n"
        "            .channel c\n                .point 0 0\n                .point 1 1\n"
        "    .endtrack\n.endsequence\n";
    EXPECT_EQ(Caught(RunMain(CatchEach(calls), kAssets + bend)), want);
}

TEST_F(SequenceBuiltinsGame, TablesCreateFindAndDestroyButNeverAnArchiveEntry)
{
    // Get only yields the code that reads a global, so these can be written down before the script
    // has set anything. Each use reads the global's value at that point of the run.
    const std::string made = Get("made"), curve = Get("curve");
    const std::string body =
        Show(Call("sequence_exists", {Call("sequence_get", {Str("Walk")})})) +
        Show(Call("sequence_exists", {Num(0)})) + Show(Call("sequence_exists", {Num(1)})) +
        Show(Call("sequence_exists", {Get("nothing_struct")})) +
        // The archive sequence survives its refused destroy.
        Catch(Call("sequence_destroy", {Num(0)}), "archive") + Show(Call("sequence_exists", {Num(0)})) +
        Show(Member(Call("sequence_get", {Num(0)}), "event_create")) + Set("made", Call("sequence_create")) +
        Show(Call("test_class", {made})) + Show(Call("sequence_exists", {made})) +
        Show(Call("sequence_exists", {Num(1)})) + Do(Call("sequence_destroy", {made})) +
        Show(Call("sequence_exists", {made})) + Show(Call("sequence_exists", {Num(1)})) +
        Catch(Call("sequence_destroy", {made}), "again") +
        // Its slot is the first empty one again.
        Set("again", Call("sequence_create")) + Show(Call("sequence_exists", {Num(1)})) +
        Show(Call("sequence_get_objects", {Str("Walk")})) + Show(Call("sequence_get_objects", {Num(7)})) +
        Show(Call("sequence_get_objects", {Get("again")})) + Set("curve", Call("animcurve_create")) +
        Show(Call("test_class", {curve})) + Show(Call("animcurve_exists", {curve})) +
        Show(Call("animcurve_exists", {Num(1)})) + Do(Call("animcurve_destroy", {curve})) +
        Show(Call("animcurve_exists", {curve})) + Show(Call("animcurve_exists", {Num(1)})) +
        Show(Call("animcurve_exists", {Num(0)})) + Set("shape", Call("animcurve_get", {Num(0)})) +
        Show(Call("animcurve_get_channel", {Get("shape"), Str("missing")})) +
        Show(Member(Call("animcurve_get_channel", {Get("shape"), Str("b")}), "iterations")) +
        Show(Member(Call("animcurve_get_channel", {Num(0), Num(0)}), "name")) +
        Show(Call("animcurve_get_channel", {Num(9), Num(0)})) +
        Show(Call("animcurve_get_channel_index", {Get("shape"), Str("b")})) +
        Show(Call("animcurve_get_channel_index", {Get("shape"), Str("missing")})) +
        Show(Call("animcurve_channel_evaluate",
                  {Call("animcurve_get_channel", {Get("shape"), Num(0)}), Num(0.25)}));
    // nothing_struct is set ahead of the body because the fourth line shown reads it. A curve
    // point is a real struct of the wrong class, so sequence_exists has to answer 0 for it and not
    // merely for missing numbers.
    const std::vector<std::string> lines =
        RunMain(Set("nothing_struct", Call("animcurve_point_new")) + body, kAssets);
    // The first message comes from destroying archive sequence 0, the second from destroying the
    // made struct a second time. The struct is still held by the global then, but its table entry
    // is gone, so it counts as not valid.
    EXPECT_EQ(Caught(lines),
              (std::vector<std::string>{"sequence_destroy() - can't delete a sequence created in the IDE",
                                        "sequence_destroy() - specified sequence not valid"}));
    // The values follow the Show calls in order. Walk sits at 0, so the made sequence takes slot
    // 1: its exists checks give 1 and 1, then 0 and 0 after the destroy, and slot 1 answers 1
    // again for its successor. Walk has two tracks for one object, yet Puppet is listed once. A
    // channel name or curve number that is not found gives -1 from animcurve_get_channel without
    // an error. The last value lies on channel a's line from 1 to 2: 1 + 0.25 * 1 = 1.25.
    EXPECT_EQ(Shown(lines), (std::vector<std::string>{"1",
                                                      "1",
                                                      "0",
                                                      "0",
                                                      "1",
                                                      "-1",
                                                      "Sequence",
                                                      "1",
                                                      "1",
                                                      "0",
                                                      "0",
                                                      "1",
                                                      "[ ref object Puppet ]",
                                                      "-1",
                                                      "[  ]",
                                                      "AnimationCurve",
                                                      "1",
                                                      "1",
                                                      "0",
                                                      "0",
                                                      "1",
                                                      "-1",
                                                      "4",
                                                      "a",
                                                      "-1",
                                                      "1",
                                                      "-1",
                                                      "1.25"}));
}

TEST_F(SequenceBuiltinsGame, ConstructorsMakeTheClassOfEveryTypeNumber)
{
    std::string body;
    std::vector<std::string> calls;
    // Goes through every number from 1 to 20, refused ones included. Each call is caught on its
    // own, so a refused type costs its own line and adds one error while the loop carries on. The
    // three values come from three separate tracks, because every argument calls the constructor
    // again; a refused type throws once and the whole line is missing.
    for (int t = 1; t <= 20; ++t)
        calls.push_back(
            Call("show_debug_message", {Str("t: track " + std::to_string(t) + " {0} {1} {2}"),
                                        Call("test_class", {Call("sequence_track_new", {Num(t)})}),
                                        Member(Call("sequence_track_new", {Num(t)}), "type"),
                                        Member(Call("sequence_track_new", {Num(t)}), "enabled")}));
    // Keyframe data accepts a different set than tracks do: 15 and 16 are refused as tracks but
    // have data classes, while 19 is a track type without one.
    for (int t = 1; t <= 19; ++t)
        calls.push_back(
            Call("show_debug_message", {Str("t: data " + std::to_string(t) + " {0} {1}"),
                                        Call("test_class", {Call("sequence_keyframedata_new", {Num(t)})}),
                                        Member(Call("sequence_keyframedata_new", {Num(t)}), "channel")}));
    // Keyframes share one class whatever their type, so a few samples are enough: three accepted
    // numbers and two refused ones, 19 and 0.
    for (int t : {1, 14, 16, 19, 0})
        calls.push_back(
            Call("show_debug_message", {Str("t: keyframe " + std::to_string(t) + " {0}"),
                                        Call("test_class", {Call("sequence_keyframe_new", {Num(t)})})}));
    // The calls after CatchEach stand outside any try block, as none of them may fail. They show
    // the defaults of a new channel, a new point and a type 16 datum, which become the tail of the
    // expected list.
    body = CatchEach(calls) + Show(Call("test_class", {Call("animcurve_channel_new")})) +
           Show(Member(Call("animcurve_channel_new"), "iterations")) +
           Show(Call("test_class", {Call("animcurve_point_new")})) +
           Show(Member(Call("animcurve_point_new"), "value")) +
           Show(Member(Call("sequence_keyframedata_new", {Num(16)}), "event"));
    const std::vector<std::string> lines = RunMain(body, "");
    // Sixteen of the twenty numbers make a track. After the class come the type read back from the
    // struct, which equals the number passed in, and enabled, which starts as 1.
    const char* tracks[] = {
        "track 1 SequenceTrack 1 1",     "track 2 SequenceTrack 2 1",
        "track 3 SequenceRealTrack 3 1", "track 4 SequenceColourTrack 4 1",
        "track 5 SequenceTrack 5 1",     "track 6 SequenceTrack 6 1",
        "track 7 SequenceTrack 7 1",     "track 8 SequenceClipMaskTrack 8 1",
        "track 9 SequenceTrack 9 1",     "track 10 SequenceTrack 10 1",
        "track 11 SequenceTrack 11 1",   "track 13 SequenceTrack 13 1",
        "track 14 SequenceTrack 14 1",   "track 17 SequenceTrack 17 1",
        "track 18 SequenceTrack 18 1",   "track 19 SequenceAudioEffectTrack 19 1",
    };
    // Thirteen of the nineteen numbers make data. The -1 is the channel of a datum that has not
    // yet been put into a keyframe.
    const char* data[] = {
        "data 1 SequenceGraphicKeyframeData -1",   "data 2 SequenceAudioKeyframeData -1",
        "data 3 SequenceRealKeyframeData -1",      "data 4 SequenceColourKeyframeData -1",
        "data 5 SequenceBoolKeyframeData -1",      "data 6 SequenceStringKeyframeData -1",
        "data 7 SequenceSequenceKeyframeData -1",  "data 13 SequenceSpriteFramesKeyframeData -1",
        "data 14 SequenceInstanceKeyframeData -1", "data 15 SequenceMessageEventKeyframeData -1",
        "data 16 SequenceKeyframeData -1",         "data 17 SequenceTextKeyframeData -1",
        "data 18 SequenceParticleKeyframeData -1",
    };
    // Put together in the order the script prints: tracks, data, keyframes, then the lines outside
    // the try blocks. Shown keeps that order, so the lists can be compared whole.
    std::vector<std::string> want(std::begin(tracks), std::end(tracks));
    want.insert(want.end(), std::begin(data), std::end(data));
    for (const char* k :
         {"keyframe 1 SequenceKeyframe", "keyframe 14 SequenceKeyframe", "keyframe 16 SequenceKeyframe"})
        want.push_back(k);
    for (const char* tail : {"AnimationCurveChannel", "16", "CurvePoint", "0", "-1"})
        want.push_back(tail);
    EXPECT_EQ(Shown(lines), want);
    const std::vector<std::string> caught = Caught(lines);
    int tracksRefused = 0, keyframesRefused = 0;
    for (const std::string& m : caught)
    {
        // The comparison yields a bool, which adds 0 or 1. Counting by message keeps this check
        // independent of the order of the errors.
        tracksRefused += m == "Unsupported track type";
        keyframesRefused += m == "Unsupported keyframe type";
    }
    EXPECT_EQ(tracksRefused, 4) << "12, 15, 16 and 20";
    EXPECT_EQ(keyframesRefused, 8) << "data 8 to 12 and 19, keyframes 19 and 0";
    // 4 + 8 = 12, so together with the two counts above this rules out an error with any third
    // message.
    EXPECT_EQ(caught.size(), 12u);
}

// ---- channel evaluation against the curve model ----------------------------------------------

namespace
{
// One channel, described once and used twice: as input for the model and as the source of the
// channel the game evaluates. A point may give fewer than six numbers; ModelOf fills the rest with
// zeros, while the archive text carries only those given.
struct CurveCase
{
    // Used only to name the case when a comparison fails; it is not sent to the model.
    const char* what;
    int type, iterations;
    std::vector<std::vector<double>> points; // x, value, inx, iny, outx, outy
};

// Nine significant digits are enough to identify any single-precision float, and %g drops trailing
// zeros, so 0.1 stays "0.1". The model's input and the archive text both go through here, so they
// carry the same digits.
std::string Fmt(double v)
{
    char text[40];
    snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// Asks the Python model for the expected values. The request is a single JSON object: the linear
// channel built below, evaluated at -1 and 0, would be
// {"channels":[{"type":0,"iterations":16,"points":[[0,2,0,0,0,0],[1,6,0,0,0,0]]}],"xs":[-1,0]}. An
// empty string means that the model could not be started or ended with an error.
std::string ModelOf(const std::vector<CurveCase>& cases, const std::vector<double>& xs)
{
    std::string j = "{\"channels\":[";
    for (size_t i = 0; i < cases.size(); ++i)
    {
        j += (i ? "," : "") + std::string("{\"type\":") + std::to_string(cases[i].type) +
             ",\"iterations\":" + std::to_string(cases[i].iterations) + ",\"points\":[";
        for (size_t k = 0; k < cases[i].points.size(); ++k)
        {
            j += k ? ",[" : "[";
            // Always writes six numbers, with 0 for the ones a case leaves out, so every point the
            // model receives has the same shape.
            for (size_t v = 0; v < 6; ++v)
                j += (v ? "," : "") + Fmt(v < cases[i].points[k].size() ? cases[i].points[k][v] : 0);
            j += "]";
        }
        j += "]}";
    }
    j += "],\"xs\":[";
    for (size_t i = 0; i < xs.size(); ++i)
        j += (i ? "," : "") + Fmt(xs[i]);
    j += "]}";
    // The JSON travels as one shell argument in single quotes. That works because it holds only
    // fixed keys, digits and punctuation; text containing a single quote, such as a case's name
    // might, must not be added to it.
    FILE* pipe =
        popen(("python3 '" RUNNER_SOURCE_DIR "/tests/Sequence/animcurve_model.py' '" + j + "'").c_str(), "r");
    if (!pipe) return "";
    std::string text;
    char buffer[4096];
    // Reads until the pipe is empty before pclose, which waits for the child and returns its exit
    // status. Partial output of a model that failed is thrown away.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    return pclose(pipe) == 0 ? text : "";
}
} // namespace

// The archive's channels (handles included) and channels a script builds from
// animcurve_channel_new and animcurve_point_new evaluate through bytecode as the
// model says.
TEST_F(SequenceBuiltinsGame, ChannelEvaluationFollowsTheCurveModel)
{
    // The cases cover each curve type and the edges: two points at x = 0.5 form a step, one
    // channel has a single point and one has none. Their position in this list is also their
    // channel index in the game's curve.
    const std::vector<CurveCase> archive = {
        {"linear with a step", 0, 16, {{0, 1}, {0.5, 1}, {0.5, 4}, {1, -2}}},
        {"Catmull-Rom", 1, 16, {{0, 0}, {0.4, 1}, {1, 0.25}}},
        {"Catmull-Rom, negative values", 1, 8, {{0, -5}, {0.3, -1}, {0.7, -9}, {1, -3}}},
        {"Bezier with handles",
         2,
         6,
         {{0, 0, 0, 0, 0.1, 0.9}, {0.6, 1, -0.2, 0.3, 0.1, -0.5}, {1, 0.2, -0.1, 0, 0, 0}}},
        {"one point", 0, 16, {{0.3, 7}}},
        {"no points", 0, 16, {}},
    };
    // Built by script from posx and value alone, so these points have no handles to compare.
    const std::vector<CurveCase> built = {
        {"built linear", 0, 16, {{0, 2}, {1, 6}}},
        {"built Catmull-Rom", 1, 5, {{0, 0}, {0.25, 3}, {0.75, -1}, {1, 2}}},
        {"built Bezier without handles", 2, 4, {{0, 0}, {1, 8}}},
    };
    // Includes -1 and 3, which lie outside every curve, both ends 0 and 1, and 0.5, which falls
    // exactly on the step of the first case.
    const std::vector<double> xs = {-1, 0, 0.1, 0.25, 0.3, 0.45, 0.5, 0.62, 0.7, 0.9, 1, 3};
    // Archive cases first, then built ones. The script below prints in the same order, and the
    // final comparison relies on it to pair results with the model's output.
    std::vector<CurveCase> all = archive;
    all.insert(all.end(), built.begin(), built.end());
    const std::string model = ModelOf(all, xs);
    ASSERT_FALSE(model.empty()) << "the model did not run";

    // All the archive channels go into one curve and share the name ch, so the script has to fetch
    // them by index.
    std::string assets = ".animcurve Table\n";
    for (const CurveCase& c : archive)
    {
        assets += "    .channel ch type=" + std::to_string(c.type) +
                  " iterations=" + std::to_string(c.iterations) + "\n";
        for (const auto& p : c.points)
        {
            assets += "        .point";
            for (double v : p)
                assets += " " + Fmt(v);
            assets += "\n";
        }
    }
    assets += ".endanimcurve\n";
    // Gives the code that prints one channel at every x. The channel is passed as code and is
    // therefore looked up again for each x. string_format prints six decimals, so rounding adds at
    // most 0.0000005, well within the tolerance of the comparison.
    auto evaluate = [&](const std::string& channel)
    {
        std::string s;
        for (double x : xs)
            s += Show(Call("string_format",
                           {Call("animcurve_channel_evaluate", {channel, Num(x)}), Num(1), Num(6)}));
        return s;
    };
    std::string body =
        Set("curve", Call("animcurve_get", {Str("ref animcurve 0") + "    call.i handle_parse 1\n"}));
    for (size_t i = 0; i < archive.size(); ++i)
        body += evaluate(Call("animcurve_get_channel", {Get("curve"), Num((double)i)}));
    for (const CurveCase& c : built)
    {
        // The globals ch, p0, p1 and so on are used again by each case. That is fine because the
        // evaluations of one case stand in the script before the next case overwrites them.
        body += Set("ch", Call("animcurve_channel_new")) + SetMember(Get("ch"), "type", Num(c.type)) +
                SetMember(Get("ch"), "iterations", Num(c.iterations));
        std::vector<std::string> points;
        for (size_t k = 0; k < c.points.size(); ++k)
        {
            const std::string p = "p" + std::to_string(k);
            body += Set(p, Call("animcurve_point_new")) + SetMember(Get(p), "posx", Num(c.points[k][0])) +
                    SetMember(Get(p), "value", Num(c.points[k][1]));
            points.push_back(Get(p));
        }
        // The points array is assigned once all points have their values, and the evaluation code
        // comes after it. For the linear case the result at 0.25 is 2 + 0.25 * (6 - 2) = 3.
        body += SetMember(Get("ch"), "points", Call("@@NewLFLArray@@", points)) + evaluate(Get("ch"));
    }
    const std::vector<std::string> got = Shown(RunMain(body, assets));
    // Nine channels at twelve positions make 108 values. This has to be an ASSERT, since the loop
    // below indexes got directly and would read past the end of a shorter list.
    ASSERT_EQ(got.size(), all.size() * xs.size());
    std::istringstream in(model);
    for (size_t i = 0; i < all.size(); ++i)
    {
        SCOPED_TRACE(all[i].what);
        // Every channel's block in the model's output opens with a word and a count. They are read
        // only to move the stream on to the twelve values behind them.
        std::string word;
        size_t count = 0;
        in >> word >> count;
        for (size_t k = 0; k < xs.size(); ++k)
        {
            double want = 0;
            in >> want;
            // Result k of channel i is at i * 12 + k: channel 2 at x = 0.25, for example, is entry
            // 27. The tolerance leaves room for the rounding to six decimals and for small
            // differences in floating-point arithmetic.
            EXPECT_NEAR(std::stod(got[i * xs.size() + k]), want, 2e-6) << "at " << xs[k];
        }
    }
}

// ---- a script-built sequence on a layer ---------------------------------------------------------

namespace
{
// An instance track driving a Puppet (object 0), moved by a position track and
// turned by a rotation track (the reader lists children in reverse: rotation
// first).
const char* const kWalk = ".sequence Walk mode=1 length=20 speed=1 speedtype=1\n"
                          "    .track GMInstanceTrack puppet\n"
                          "        .keyframe 0 length=20\n            .data 0 0\n"
                          "        .track GMRealTrack position subtype=14\n"
                          "            .keyframe 0 length=10\n                .data 0 10 0 -1\n"
                          "                .data 1 20 0 -1\n"
                          "            .keyframe 10 length=10\n                .data 0 60 0 -1\n"
                          "                .data 1 0 0 -1\n"
                          "        .endtrack\n"
                          "        .track GMRealTrack rotation subtype=8\n"
                          "            .keyframe 0 length=10\n                .data 0 0 0 -1\n"
                          "            .keyframe 10 length=10\n                .data 0 90 0 -1\n"
                          "        .endtrack\n"
                          "    .endtrack\n"
                          ".endsequence\n";

// test_sequence_instance(i): the instance of the room's sequence element i.
void F_TestSequenceInstance(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    // The answer stays -1 unless every step succeeds: the room has layers, i is within the element
    // count, the element is found and its sequence instance exists. The cast is valid because the
    // id comes from the room's list of sequence elements.
    r = RValue_Real(-1);
    CRoomLayers* rl = Layer_RoomLayers(g_CurrentRoom);
    const int32_t i = (int32_t)args[0].val;
    if (!rl || i < 0 || i >= rl->sequenceElementCount) return;
    CLayer* layer = nullptr;
    auto* e = static_cast<CLayerSequenceElement*>(
        Layer_FindElement(g_CurrentRoom, rl->sequenceElementIds[i], &layer));
    if (SequenceInstance* inst = e ? g_SequenceManager.GetInstance(e->instanceId) : nullptr)
        SequenceValue_Set(&r, inst);
}

// Drives a game step by step inside the test's own process, so that the test can inspect instances
// and sequence tables between updates. The test creates game, calls Run_StartGame and sets
// started; TearDown undoes as much of that as was reached.
class ScriptBuiltSequence : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = []
        {
            Function_Add("test_sequence_instance", F_TestSequenceInstance, 1, false);
        };
    }
    void TearDown() override
    {
        // Also runs after a failed ASSERT, so the game is ended only if it was started. Ending it
        // comes before game.reset(), while the loaded game still exists, and the builtin hook is
        // restored last.
        if (started) Run_EndGame();
        g_PendingRoomCode = -1;
        game.reset();
        g_RunnerEmbedderBuiltins = m_saved;
    }
    // Null when the room has no layers or fewer than i + 1 sequence elements. A negative i is not
    // checked.
    CLayerSequenceElement* Element(int i)
    {
        CRoomLayers* rl = Layer_RoomLayers(g_CurrentRoom);
        if (!rl || i >= rl->sequenceElementCount) return nullptr;
        CLayer* layer = nullptr;
        return static_cast<CLayerSequenceElement*>(
            Layer_FindElement(g_CurrentRoom, rl->sequenceElementIds[i], &layer));
    }
    std::unique_ptr<testgame::Game> game;
    bool started = false;
    void (*m_saved)() = nullptr;
};

// keyframe.channels[c] = d: the element write files the data under channel c.
std::string SetChannel(const std::string& keyframe, int channel, const std::string& data)
{
    // The pop for an array element takes three things from the stack: the index on top, the owning
    // struct beneath it, and the value at the bottom. Hence data is pushed first and the channel
    // number last.
    return data + Get(keyframe) + "    push.i " + std::to_string(channel) + "\n    pop.v.v stacktop.channels!immtarget\n";
}
// A keyframe at frame for length, kept in the global of that name.
std::string Keyframe(const std::string& name, int kind, double frame, double length)
{
    return Set(name, Call("sequence_keyframe_new", {Num(kind)})) + SetMember(Get(name), "frame", Num(frame)) +
           SetMember(Get(name), "length", Num(length));
}
// A real-track keyframe with one datum per channel, as script code.
std::string RealKey(const std::string& name, double frame, double length, const std::vector<double>& values)
{
    // Channel c gets values[c], so {10, 20} puts 10 in channel 0 and 20 in channel 1. The global d
    // is used again for each datum; SetChannel has filed the previous one in the keyframe by the
    // time d is replaced.
    std::string s = Keyframe(name, 3, frame, length);
    for (size_t c = 0; c < values.size(); ++c)
        s += Set("d", Call("sequence_keyframedata_new", {Num(3)})) + SetMember(Get("d"), "value", Num(values[c])) +
             SetChannel(name, (int)c, Get("d"));
    return s;
}
// Makes an array from the values the named globals hold when this code runs, so each of them must
// have been set earlier in the script.
std::string List(const std::vector<std::string>& names)
{
    std::vector<std::string> values;
    for (const std::string& n : names)
        values.push_back(Get(n));
    return Call("@@NewLFLArray@@", values);
}
} // namespace

TEST_F(ScriptBuiltSequence, PlaysOnALayerFrameForFrameAsItsArchiveTwin)
{
    // The script lists the children in the order the reader lists them.
    const std::string build =
        Set("s", Call("sequence_create")) + SetMember(Get("s"), "length", Num(20)) +
        SetMember(Get("s"), "loopmode", Num(1)) + SetMember(Get("s"), "playbackSpeed", Num(1)) +
        SetMember(Get("s"), "playbackSpeedType", Num(1)) +
        Set("inst", Call("sequence_track_new", {Num(14)})) + SetMember(Get("inst"), "name", Str("puppet")) +
        Keyframe("k", 14, 0, 20) + Set("d", Call("sequence_keyframedata_new", {Num(14)})) +
        SetMember(Get("d"), "objectIndex", Num(0)) + SetChannel("k", 0, Get("d")) +
        SetMember(Get("inst"), "keyframes", List({"k"})) +
        Set("rot", Call("sequence_track_new", {Num(3)})) + SetMember(Get("rot"), "name", Str("rotation")) +
        RealKey("r0", 0, 10, {0}) + RealKey("r1", 10, 10, {90}) + SetMember(Get("rot"), "keyframes", List({"r0", "r1"})) +
        Set("pos", Call("sequence_track_new", {Num(3)})) + SetMember(Get("pos"), "name", Str("position")) +
        RealKey("p0", 0, 10, {10, 20}) + RealKey("p1", 10, 10, {60, 0}) +
        SetMember(Get("pos"), "keyframes", List({"p0", "p1"})) +
        SetMember(Get("inst"), "tracks", List({"rot", "pos"})) + SetMember(Get("s"), "tracks", List({"inst"})) +
        Do(Call("show_debug_message", {Str("built {0}"), Call("sequence_exists", {Num(1)})}));
    // Walk is archive sequence 0, and element b names sequence 1, which exists only once the
    // Maker's create event has run the build code. Both elements have the same position, scale and
    // angle, so a difference in the frames can only come from the sequences themselves.
    const std::string source = ".code build\n" + build + "    exit.i\n.end\n" +
                               ".object Puppet\n.endobject\n"
                               ".object Maker\n    .event create 0 build\n.endobject\n" +
                               kWalk +
                               ".rooms 0\n.room Start\n    .instance Maker 0 0 100001\n"
                               "    .layer Inst instances id=1 depth=0\n    .ids 100001\n"
                               "    .layer Seqs assets id=2 depth=10\n"
                               "        .sequence a 0 100 50 xscale=2 angle=30\n"
                               "        .sequence b 1 100 50 xscale=2 angle=30\n.endroom\n";
    g_PendingRoomCode = -1;
    game = std::make_unique<testgame::Game>(source);
    ASSERT_TRUE(game->ok()) << game->error();
    Run_StartGame(false);
    // Set straight after the start, ahead of the assertions, so that a failing one still leads
    // TearDown to end the game.
    started = true;
    ASSERT_NE(game->OutputText().find("built 1"), std::string::npos) << game->OutputText();
    // Confirms that slot 1 really holds the script's sequence and that b plays it. Without this,
    // two elements playing the archive sequence would agree for the wrong reason.
    Sequence* made = g_SequenceManager.GetSequence(1);
    ASSERT_TRUE(made);
    EXPECT_FALSE(made->m_fromArchive);
    CLayerSequenceElement* a = Element(0);
    CLayerSequenceElement* b = Element(1);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(b->sequence, 1);
    std::vector<std::string> twin, built;
    // 24 updates go past the length of 20, so the behaviour at the end of the sequence is compared
    // as well as the movement between the keyframes at 0 and 10.
    for (int f = 0; f < 24; ++f)
    {
        Run_Update();
        // Both elements are read after the same update, so entry f of each list describes the same
        // moment.
        for (CLayerSequenceElement* e : {a, b})
        {
            SequenceInstance* inst = g_SequenceManager.GetInstance(e->instanceId);
            ASSERT_TRUE(inst && inst->m_activeTracks) << "frame " << f;
            // For an instance track the active track's m_kindIndex is the id of the instance it
            // drives. It is looked up on every frame, so a Puppet that vanished part of the way
            // through is noticed at that frame.
            CInstance* puppet = VM_FindInstanceById(inst->m_activeTracks->m_kindIndex);
            ASSERT_TRUE(puppet) << "frame " << f;
            // The frame number leads the text, so a mismatch between the lists shows when the two
            // sequences parted. Four decimals are compared.
            char line[128];
            snprintf(line, sizeof line, "%d %.4f %.4f %.4f %.4f", f, inst->m_headPosition, puppet->i_x,
                     puppet->i_y, puppet->i_imageangle);
            (e == a ? twin : built).push_back(line);
        }
    }
    EXPECT_EQ(built, twin);
    EXPECT_NE(twin[2], twin[12]) << "the tracks moved the puppet";
}

// The override hands the track that makes Puppets an existing Target instead: the
// Puppet the sequence made goes, the Target is driven from the next frame, and the
// track path is left as it was.
TEST_F(ScriptBuiltSequence, AnOverrideDrivesTheGivenInstanceInsteadOfTheOneTheTrackMade)
{
    // Object 0 is Puppet, the first object declared in the source below, and 100001 is the id the
    // room gives its Target. The sequence instance has to be fetched through
    // test_sequence_instance, as the script holds no other reference to it.
    const std::string override_ = Do(Call("sequence_instance_override_object",
                                          {Call("test_sequence_instance", {Num(0)}), Num(0), Num(100001)}));
    // The override code is tied to no event. The test runs it by name between two updates, which
    // allows it to look at the state directly before and after.
    const std::string source =
        ".code override\n" + override_ +
        "    exit.i\n.end\n"
        ".object Puppet\n.endobject\n.object Target\n.endobject\n" +
        std::string(kWalk) +
        ".rooms 0\n.room Start\n    .instance Target 0 0 100001\n"
        "    .layer Inst instances id=1 depth=0\n    .ids 100001\n"
        "    .layer Seqs assets id=2 depth=10\n        .sequence a 0 100 50\n.endroom\n";
    g_PendingRoomCode = -1;
    game = std::make_unique<testgame::Game>(source);
    ASSERT_TRUE(game->ok()) << game->error();
    Run_StartGame(false);
    started = true;
    // These updates let the track make and drive its own Puppet first, so that the override has an
    // instance to replace.
    Run_Update();
    Run_Update();
    SequenceInstance* inst = g_SequenceManager.GetInstance(Element(0)->instanceId);
    ASSERT_TRUE(inst && inst->m_activeTracks);
    CInstance* puppet = VM_FindInstanceById(inst->m_activeTracks->m_kindIndex);
    CInstance* target = VM_FindInstanceById(100001);
    ASSERT_TRUE(puppet && target);
    ASSERT_NE(puppet, target);
    // Taken before the override, since the last check needs the Target's position from when the
    // sequence was not yet driving it.
    const double x = target->i_x, y = target->i_y;
    // The builtin has to leave the track path at the depth it found, or whatever uses the path
    // next would start from the wrong place.
    const int32_t depth = SequenceTrackPath_Depth();
    RValue r = game->Run("override");
    RValue_Free(&r);
    EXPECT_EQ(SequenceTrackPath_Depth(), depth);
    // Read directly after the call with no update in between, so it must be the call itself that
    // marks the Puppet dead.
    EXPECT_TRUE(puppet->m_Instflags & INSTANCE_DEAD) << "the instance the sequence made goes";
    Run_Update();
    // The new id is checked after one further update, and through the same sequence instance as
    // before: the override changes whom the track drives and does not restart the sequence under
    // another instance.
    EXPECT_EQ(inst->m_activeTracks->m_kindIndex, 100001);
    EXPECT_TRUE(target->i_x != x || target->i_y != y) << "the target is driven now";
}
