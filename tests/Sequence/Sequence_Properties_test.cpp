// Script properties of sequences, tracks, keyframes, keyframe data, stores,
// sequence instances and evaluation nodes, read and written through bytecode in
// fixture games: a sequence element's create method gets the sequence instance as
// self and reaches everything else from it. Each case of a table prints one line,
// the value it reads or the message of the error it raised.
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Property.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Update.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Track.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace gamesrc;

// Code that pushes obj comes first, then the read takes that object off the stack and leaves the
// property's value. Every helper here returns bytecode text, not a value, so a nested call such as
// Member(Member(a, "track"), "name") simply reads left to right on the stack.
std::string Member(const std::string& obj, const std::string& prop)
{
    return obj + "    push.v stacktop." + prop + "\n";
}
// The index is pushed after the object, and !immtarget makes the read take both. For a property
// without elements this form is what raises "trying to index a property which is not an array".
std::string Indexed(const std::string& obj, const std::string& prop, int index)
{
    return obj + "    push.i " + std::to_string(index) + "\n    push.v stacktop." + prop + "!immtarget\n";
}
// The value is pushed before the object, so its code runs first and the object is on top when the
// pop runs. A value that itself reads the same object therefore sees the state before the write.
std::string SetMember(const std::string& obj, const std::string& prop, const std::string& value)
{
    return value + obj + "    pop.v.v stacktop." + prop + "\n";
}
// Stack order is value, object, index. The index means whatever the property makes of it: a list
// position for tracks, a channel number for channels.
std::string SetIndexed(const std::string& obj, const std::string& prop, int index, const std::string& value)
{
    return value + obj + "    push.i " + std::to_string(index) + "\n    pop.v.v stacktop." + prop +
           "!immtarget\n";
}
// An empty list gives a call without arguments, which is how the cases write an empty array.
std::string Array(const std::vector<std::string>& items)
{
    return Call("@@NewLFLArray@@", items);
}
std::string Length(const std::string& array)
{
    return Call("array_length", {array});
}

// One case: statements, then the value it shows (or the error they raise).
struct Case
{
    // The code of a case must show exactly one value. Cases that expect an error end in
    // Show(Num(0)), so a write that fails to raise prints 0 and the mismatch is seen, instead of a
    // line going missing.
    std::string code;
    std::string want;
};
// The "t: " prefix is what Results looks for, so the runner's own log lines can be mixed in with
// the output without shifting the case numbers.
std::string Show(const std::string& value)
{
    return Call("show_debug_message", {Str("t: {0}"), value});
}
// The cases, each in its own try block.
std::string Probe(const std::vector<Case>& cases)
{
    // All cases run in one game, in order, and share its globals and objects. An error ends only
    // its own case, so later cases can check what a refused write left behind, but moving or
    // removing a case can change the results after it.
    std::vector<std::string> calls;
    for (const Case& c : cases)
        calls.push_back(c.code);
    return CatchEach(calls);
}
// What each case printed: the value, or "error: " and the error's message.
std::vector<std::string> Results(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    // A caught error is shown as a struct whose first member is its message. These two strings
    // bracket the message text, and longMessage marks where it stops.
    const std::string caught = "t: { message : \"", end = "\", longMessage";
    // The test for an error must come before the plain "t: " test, since an error line starts with
    // "t: " too and would otherwise be returned as an ordinary value.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(caught, 0) == 0)
        {
            // A message may run over several lines.
            std::string text = lines[i].substr(caught.size());
            // The inner loop moves i past the lines it joins, so they are not looked at again. If
            // the end mark never comes it stops at the last line, and the substr below then keeps
            // all the text, as npos means up to the end.
            while (text.find(end) == std::string::npos && i + 1 < lines.size())
                text += "\n" + lines[++i];
            out.push_back("error: " + text.substr(0, text.find(end)));
        }
        else if (lines[i].rfind("t: ", 0) == 0)
            out.push_back(lines[i].substr(3));
    return out;
}

// The message starts with a line break, so these errors print over two lines and rely on Results
// to join them again.
const char* const kAppendOnly =
    "\nYou can only overwrite an existing entry or add a new one just following the "
    "existing entries";

// The sequence every table plays: a real track "rotation" (keyframe at 0 holding
// 90), a graphic track "g" with a position child, a clip mask with its mask part,
// and a graphic track linked to "g" (track ids run depth-first from the first id
// the run hands out, which the game learns from the rotation track).
std::string Fixture(const std::string& probe, const std::string& extra = "", int firstId = 0)
{
    // Ids follow the order of the tracks in the text, so rotation gets firstId and g gets the next
    // one. With firstId 40, rotation is 40, g 41, its position child 42, and the linked track's
    // modifier must name 41. A track put before g in the fixture would need another offset here.
    const std::string link = std::to_string(firstId + 1);
    return ".code probe\n" + probe + "    exit.i\n.end\n" +
           ".sequence S mode=1 length=20 speed=30\n"
           "    .event 0 probe\n"
           "    .track GMRealTrack rotation\n"
           "        .keyframe 0 length=1\n            .data 0 90 0 -1\n"
           "    .endtrack\n"
           "    .track GMGraphicTrack g\n"
           "        .keyframe 2 length=3\n            .data 0 0\n"
           "        .track GMRealTrack position\n            .keyframe 0\n                .data 0 5 0 -1\n"
           "        .endtrack\n"
           "    .endtrack\n"
           "    .track GMClipMaskTrack clip\n"
           "        .track GMClipMask_Mask m\n        .endtrack\n"
           "    .endtrack\n"
           "    .track GMGraphicTrack linked\n        .modifier 0 " +
           link +
           "\n    .endtrack\n"
           ".endsequence\n" +
           extra +
           ".rooms 0\n.room Start\n    .layer Seqs assets id=2 depth=10\n        .sequence a 0 0 "
           "0\n.endroom\n";
}

class SequenceScriptProperties : public testgame::HostGame
{
  protected:
    // Runs the cases in the sequence's create method (one frame); what they printed.
    std::vector<std::string> RunCases(const std::string& setup, const std::vector<Case>& cases,
                                      const std::string& extra = "")
    {
        // Sequence_NewTrackId uses up one id, so the game's first track gets the id after it,
        // hence the + 1. The counter runs on across the tests of a process, so a fixed id would
        // point the link at the wrong track as soon as another test had run.
        EXPECT_EQ(
            Run("-game \"" + Write(Fixture(setup + Probe(cases), extra, Sequence_NewTrackId() + 1)) + "\"",
                1),
            0);
        return Results(lines);
    }
    void Expect(const std::vector<Case>& cases, const std::vector<std::string>& got)
    {
        // The sizes are compared first because the loop reads got by case number. A case that
        // printed nothing, or twice, stops the check here instead of shifting every later
        // comparison.
        ASSERT_EQ(got.size(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(got[i], cases[i].want) << "case " << i;
    }
    int Count(const std::string& text)
    {
        // Counts lines, not occurrences: a line that holds the text twice adds one. It reads the
        // fixture's full output, including the log lines that Results leaves out.
        int n = 0;
        for (const std::string& l : lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
};

// This is code that pushes the global seq, not an object. It can be used only after kTopLevel, or
// a setup of its own, has stored the sequence there.
const std::string kSeq = Get("seq");
// The position is the one a script sees, and a sequence lists its tracks in the reverse of the
// fixture's text: 0 is linked, 1 clip, 2 g and 3 rotation. It is looked up anew on each use, so
// the same number means another track once the list has changed.
std::string Track(int i)
{
    return Indexed(Get("seq"), "tracks", i);
}
std::string Name(const std::string& obj)
{
    return Member(obj, "name");
}
// The names of the first n entries of a list value, joined by spaces.
std::string Names(const std::string& list, int n)
{
    // The list is stored in a global first, so it is read once and every name comes from the same
    // array. An empty string is then pushed as the start of the sum.
    std::string s = Set("list", list) + Str("");
    for (int i = 0; i < n; ++i)
    {
        // Each step adds onto the string already on the stack. For n = 2 that is "" + a, then + "
        // ", then + b, giving "a b". An n above the list's length raises an index error, and one
        // below it leaves the rest unseen.
        if (i > 0) s += Str(" ") + "    add.v.v\n";
        s += Name("    push.i " + std::to_string(i) + "\n    push.v global.list!immtarget\n") +
             "    add.v.v\n";
    }
    return s;
}
// The order matters: seq is stored first because Track reads it, and g before p because p is g's
// first child. The globals go on holding these objects after a case takes them out of their lists,
// so later cases can still use and reinsert them.
const std::string kTopLevel = Set("seq", "    push.v self.sequence\n") + Set("l", Track(0)) +
                              Set("clip", Track(1)) + Set("g", Track(2)) + Set("r", Track(3)) +
                              Set("p", Indexed(Get("g"), "tracks", 0));
} // namespace

// The cases work through one sequence, S, and build on each other. Its length is clamped to 0 by
// one case and must still be 0 after the refused element write of 4, and its name stays T after
// the rename.
TEST_F(SequenceScriptProperties, SequenceRowsClampRefuseAndKeepTheirListsApart)
{
    // A refused value takes one of two paths. Loop modes 3 and -1 and speed type 2 are logged and
    // leave the old value, while a wrong object in a list raises an error. A plain number assigned
    // to the whole tracks property does neither: the list just keeps its 4 entries.
    const std::string g = Get("g"), r = Get("r");
    // A refused array write changes nothing, even when its first entries are good: after {g, r, 5}
    // fails at entry 2 the four names are as before. With 4 tracks, index 4 would append and 5 is
    // refused. The entry's type is judged before its index: writing the number 1 at position 1 of
    // the empty moment list reports the wrong type, not the position.
    const std::vector<Case> cases = {
        {Show(Name(kSeq)), "S"},
        {Show(Member(kSeq, "loopmode")), "1"},
        {SetMember(kSeq, "loopmode", Num(3)) + SetMember(kSeq, "loopmode", Num(-1)) +
             Show(Member(kSeq, "loopmode")),
         "1"},
        {SetMember(kSeq, "loopmode", Num(2)) + Show(Member(kSeq, "loopmode")), "2"},
        {SetMember(kSeq, "playbackSpeed", Num(12.5)) + Show(Member(kSeq, "playbackSpeed")), "12.50"},
        {SetMember(kSeq, "playbackSpeedType", Num(2)) + Show(Member(kSeq, "playbackSpeedType")), "0"},
        {SetMember(kSeq, "length", Num(-5)) + Show(Member(kSeq, "length")), "0"},
        {SetMember(kSeq, "volume", Num(-1)) + Show(Member(kSeq, "volume")), "0"},
        {SetMember(kSeq, "xorigin", Num(3.25)) + SetMember(kSeq, "yorigin", Num(-2)) +
             Show(Member(kSeq, "xorigin") + Member(kSeq, "yorigin") + "    add.v.v\n"),
         "1.25"},
        {SetMember(kSeq, "name", Str("T")) + Show(Name(kSeq)), "T"},
        {Show(Indexed(kSeq, "name", 0)), "error: trying to index a property which is not an array"},
        {SetIndexed(kSeq, "length", 0, Num(4)) + Show(Num(0)),
         "error: trying to index a property which is not an array"},
        {Show(Member(kSeq, "length")), "0"},
        {Show(Member(kSeq, "event_step")), "-1"},
        {Show(Names(Member(kSeq, "tracks"), 4)), "linked clip g rotation"},
        {Show(Indexed(kSeq, "tracks", 9)), "error: trying to access index 9 from an array with 4 elements"},
        {Show(Length(Member(kSeq, "messageEventKeyframes")) + Length(Member(kSeq, "momentKeyframes")) +
              "    add.v.v\n"),
         "0"},
        // Each read is a new array: a push into one changes neither the object nor
        // a later read.
        {Set("a", Member(kSeq, "tracks")) + Do(Call("array_push", {Get("a"), Num(1)})) +
             Show(Length(Member(kSeq, "tracks"))),
         "4"},
        {SetMember(kSeq, "tracks", Num(5)) + Show(Length(Member(kSeq, "tracks"))), "4"},
        {SetMember(kSeq, "tracks", Array({g, r, Num(5)})) + Show(Num(0)),
         "error: Entry 2 in array passed to tracks property is not a track"},
        {Show(Names(Member(kSeq, "tracks"), 4)), "linked clip g rotation"},
        {SetIndexed(kSeq, "tracks", 0, Num(3)) + Show(Num(0)),
         "error: Parameter passed to tracks property is not a track"},
        {SetIndexed(kSeq, "tracks", 5, g) + Show(Num(0)),
         "error: Array index 5 passed to tracks property is invalid" + std::string(kAppendOnly)},
        {SetMember(kSeq, "messageEventKeyframes", Array({Num(1)})) + Show(Num(0)),
         "error: Invalid value found in keyframe array passed to messageEventKeyframes property"},
        {SetIndexed(kSeq, "momentKeyframes", 0, g) + Show(Num(0)),
         "error: Parameter passed to momentKeyframes property is not a keyframe"},
        {SetIndexed(kSeq, "momentKeyframes", 1, Num(1)) + Show(Num(0)),
         "error: Parameter passed to momentKeyframes property is not a keyframe"},
    };
    // After RunCases the fixture still has the output of that run in lines, which is what the
    // counts below search.
    Expect(cases, RunCases(kTopLevel, cases));
    // One case writes both 3 and -1, so each value must be logged once. The value is printed as a
    // real with six decimals, and that text is part of the match.
    EXPECT_EQ(Count("Trying to set loopmode property of sequence to out-of-bounds value 3.000000"), 1);
    EXPECT_EQ(Count("Trying to set loopmode property of sequence to out-of-bounds value -1.000000"), 1);
    EXPECT_EQ(Count("Trying to set playbackSpeedType property of sequence to out-of-bounds value 2.000000"),
              1);
}

// Covers what a track works out instead of storing: its subtype from its name, its link from an
// id, and a clip mask's parts from its child tracks.
TEST_F(SequenceScriptProperties, TrackRowsModifiersLinksAndClipMaskParts)
{
    // The subtype follows the name without regard to case: "Position" gives 14 and "IMAGE_ANGLE"
    // gives 8, while "positions" matches nothing and gives 0. The name is set back to "g"
    // afterwards because a later case reads it through the link.
    const std::string g = Get("g"), r = Get("r"), l = Get("l"), clip = Get("clip");
    // A number becomes a flag by the script's rule for booleans, so enabled = 0.3 reads back as 0.
    // The linked track has no keyframes in the fixture, so the frame 2 it shows can come only from
    // g. For the lost link the sum -1 is linked 0 plus linkedTrack -1, and its keyframe list is
    // empty rather than an error.
    const std::vector<Case> cases = {
        {Show(Member(g, "type")), "1"},
        {SetMember(g, "type", Num(5)) + Show(Num(0)), "error: Unable to set property"},
        {SetMember(g, "subType", Num(5)) + Show(Num(0)), "error: Unable to set property"},
        {SetMember(g, "name", Str("Position")) + Show(Member(g, "subType")), "14"},
        {SetMember(g, "name", Str("positions")) + Show(Member(g, "subType")), "0"},
        {SetMember(g, "name", Str("IMAGE_ANGLE")) + Show(Member(g, "subType")), "8"},
        {SetMember(g, "name", Str("g")) + SetMember(g, "traits", Num(6)) +
             Show(Call("typeof", {Member(g, "traits")})),
         "int32"},
        {Show(Member(g, "traits")), "6"},
        {SetMember(g, "visible", Num(0)) + SetMember(g, "visible", Num(0)) + SetMember(g, "visible", Num(1)) +
             Show(Member(g, "visible")),
         "1"},
        {SetMember(g, "enabled", Num(0.3)) + Show(Member(g, "enabled")), "0"},
        {Show(Member(r, "linked")), "0"},
        {Show(Member(r, "linkedTrack")), "-1"},
        {Show(Member(l, "linked")), "1"},
        {Show(Name(Member(l, "linkedTrack"))), "g"},
        {SetMember(l, "linked", Num(0)) + Show(Num(0)), "error: Unable to set property"},
        // A linked track shows and edits its source's keyframes.
        {Show(Member(Indexed(l, "keyframes", 0), "frame")), "2"},
        {Show(Member(clip, "keyframes")), "-1"},
        {SetMember(clip, "keyframes", Array({})) + Show(Num(0)), "error: Track data is corrupted"},
        {Show(Name(Member(clip, "mask"))), "m"},
        {Show(Member(clip, "subject")), "-1"},
        {SetMember(clip, "subject", g) + Show(Num(0)),
         "error: Attempting to set subject track to an invalid value"},
        {SetMember(clip, "mask", Num(1)) + Show(Num(0)),
         "error: Attempting to set mask track to an invalid value"},
        {Show(Member(r, "interpolation")), "0"},
        {SetMember(r, "interpolation", Num(2)) + SetMember(r, "interpolation", Num(-1)) +
             Show(Member(r, "interpolation")),
         "0"},
        {SetMember(r, "interpolation", Num(1)) + Show(Member(r, "interpolation")), "1"},
        // A link whose source id the track-id map no longer has (the instance now
        // plays D, whose one track names such an id).
        {Num(1) + "    pop.v.v self.sequence\n" +
             Set("d", Indexed("    push.v self.sequence\n", "tracks", 0)) +
             Show(Member(Get("d"), "linked") + Member(Get("d"), "linkedTrack") + "    add.v.v\n"),
         "-1"},
        {Show(Length(Member(Get("d"), "keyframes"))), "0"},
    };
    // D is appended after S and so has index 1, the number the case assigns to the instance's
    // sequence. That switch does not touch the globals, which go on naming S and its tracks.
    Expect(cases,
           RunCases(kTopLevel, cases,
                    ".sequence D\n    .track GMGraphicTrack d\n        .modifier 0 999999\n    .endtrack\n"
                    ".endsequence\n"));
    // Both refused writes come from one case, and the interpolation must still read 0 after them.
    EXPECT_EQ(Count("Trying to set interpolation property of track to out-of-bounds value 2.000000"), 1);
    EXPECT_EQ(Count("Trying to set interpolation property of track to out-of-bounds value -1.000000"), 1);
}

// A track has one owner at a time, so putting it in a list takes it out of the one it was in. The
// cases follow the same five tracks through a chain of such moves and depend on every step before
// them.
TEST_F(SequenceScriptProperties, TrackListsMoveTracksBetweenOwners)
{
    // Giving g the list {rotation, clip} leaves S with linked and g, so its length is 2, and drops
    // g's old position child, which only the global p still holds. Assigning {r, clip, l} to S
    // then reads back as "linked clip rotation" and empties g again.
    const std::string g = Get("g"), r = Get("r"), l = Get("l"), clip = Get("clip"), p = Get("p");
    // An element write uses the order a script reads, not the reversed one. When rotation, at 2,
    // is written to 3, it replaces g there and leaves its old place, so 4 entries become 3:
    // "position clip rotation". By the time linked.tracks[0] = g is tried, g already holds linked,
    // so the write would close a cycle and is refused.
    const std::vector<Case> cases = {
        // A track's list keeps the array's order; the tracks leave the sequence.
        {SetMember(g, "tracks", Array({r, clip})) + Show(Names(Member(g, "tracks"), 2)), "rotation clip"},
        {Show(Length(Member(kSeq, "tracks"))), "2"},
        // A sequence's list reads back reversed; r and clip leave g.
        {SetMember(kSeq, "tracks", Array({r, clip, l})) + Show(Names(Member(kSeq, "tracks"), 3)),
         "linked clip rotation"},
        {Show(Length(Member(g, "tracks"))), "0"},
        // At n an element write appends; below n it replaces in place.
        {SetIndexed(kSeq, "tracks", 3, g) + Show(Names(Member(kSeq, "tracks"), 4)), "linked clip rotation g"},
        {SetIndexed(kSeq, "tracks", 0, p) + Show(Names(Member(kSeq, "tracks"), 4)),
         "position clip rotation g"},
        {SetIndexed(kSeq, "tracks", 3, r) + Show(Names(Member(kSeq, "tracks"), 3)), "position clip rotation"},
        {SetIndexed(g, "tracks", 0, l) + Show(Names(Member(g, "tracks"), 1)), "linked"},
        {SetIndexed(l, "tracks", 0, g) + Show(Num(0)),
         "error: Track passed to tracks property would hold itself"},
        {SetMember(g, "tracks", Array({g})) + Show(Num(0)),
         "error: Track passed to tracks property would hold itself"},
        // The clip mask's part is replaced in place.
        {SetMember(clip, "mask", Indexed(clip, "tracks", 0)) + Show(Length(Member(clip, "tracks"))), "1"},
    };
    Expect(cases, RunCases(kTopLevel, cases));
}

namespace
{
// A second sequence (index 1) with a track of every further kind, and a curve.
const std::string kKinds =
    ".animcurve C\n    .channel a\n        .point 0 1\n.endanimcurve\n"
    ".sequence K length=10\n"
    "    .message 0\n        .messages 0 one two\n"
    "    .track GMRealTrack extra\n        .keyframe 0\n            .data 0 1 0 -1\n"
    "    .endtrack\n"
    "    .track GMTextTrack txt\n        .keyframe 0\n            .data 0 hello 1 0x0201 -1 2 3\n"
    "    .endtrack\n"
    "    .track GMColourTrack col\n        .keyframe 0\n            .data 0 0x80FF0000 0 -1\n"
    "    .endtrack\n"
    "    .track GMAudioTrack snd\n        .keyframe 0\n            .data 0 3 4 1\n"
    "    .endtrack\n"
    "    .track GMSequenceTrack nest\n        .keyframe 0\n            .data 0 0\n"
    "    .endtrack\n"
    "    .track GMBoolTrack b\n        .keyframe 0\n            .data 0 1\n"
    "    .endtrack\n"
    "    .track GMStringTrack str\n        .keyframe 0\n            .data 0 word\n"
    "    .endtrack\n"
    ".endsequence\n";
// The first channel of the first keyframe of a track.
std::string Data(const std::string& track)
{
    // The two zeros differ in kind: the first is a position in the keyframe list, the second a
    // channel number. The lookup fails for a keyframe whose data sits only under another number.
    return Indexed(Indexed(track, "keyframes", 0), "channels", 0);
}
// An integer value (not a Number).
std::string Int(int v)
{
    // The conversion keeps the value a 64-bit integer inside the variant. The colour setter treats
    // the two number types differently: the integer -1 reads back as 1, while the real -0.5 is
    // clamped to 0.
    return "    push.l " + std::to_string(v) + "\n    conv.l.v\n";
}
std::string KindsSetup()
{
    // Everything from S is stored before the instance is switched to K. The globals k and those
    // after it must come after the switch, since they are read through self.sequence.
    std::string s = kTopLevel + Set("kf", Indexed(Get("r"), "keyframes", 0)) + Set("d", Data(Get("r"))) +
                    Set("gk", Indexed(Get("g"), "keyframes", 0)) + Set("gd", Data(Get("g"))) +
                    // The instance plays K from here on.
                    Num(1) + "    pop.v.v self.sequence\n" + Set("k", "    push.v self.sequence\n");
    // Named in the order a script reads K's tracks, the reverse of the text in kKinds, so index 0
    // is str and 5 is txt. A track added to kKinds after these shifts all the numbers. Each global
    // gets a "d" at the end, as in txtd.
    const char* names[] = {"str", "b", "nest", "snd", "col", "txt"};
    for (int i = 0; i < 6; ++i)
        s += Set(names[i] + std::string("d"), Data(Indexed(Get("k"), "tracks", i)));
    // Index 6 is the real track named extra, first in the text and therefore last in the list. Its
    // keyframe is a fresh target for the channel cases, apart from rotation's, which earlier cases
    // have rearranged.
    return s + Set("md", Indexed(Indexed(Get("k"), "messageEventKeyframes", 0), "channels", 0)) +
           Set("ek", Indexed(Indexed(Get("k"), "tracks", 6), "keyframes", 0)) + Set("pd", Data(Get("p")));
}
// The channel numbers of a keyframe's channels as read, joined.
std::string ChannelNumbers(const std::string& keyframe, int n)
{
    // The array is read once and kept in a global, so all n numbers come from the same reading.
    // There is no separator, so channels 0, 1 and 3 give "013", which is unambiguous only for
    // single digits.
    std::string s = Set("cs", Member(keyframe, "channels")) + Str("");
    for (int i = 0; i < n; ++i)
        s += Call("string", {Member("    push.i " + std::to_string(i) + "\n    push.v global.cs!immtarget\n",
                                    "channel")}) +
             "    add.v.v\n";
    return s;
}
} // namespace

// The data objects are shared by the cases, so a write in one shows in the next. The rotation data
// d in particular is stored under several channel numbers, in two keyframes, and its value and
// curve are changed along the way.
TEST_F(SequenceScriptProperties, KeyframesChannelsAndEveryKindOfData)
{
    // Writing d at channel 5 stores it there as well as under 0 and sets its own number to 5, so 5
    // plus a length of 2 gives 7. Assigning {d} as a whole then leaves it only under 5. Setting
    // d.channel to 9 afterwards changes the number it reports but not the key: it is still found
    // at index 5.
    const std::string kf = Get("kf"), d = Get("d"), g = Get("g"), gk = Get("gk"), l = Get("l");
    // In the alignment word 0x0201 the low byte is horizontal, 1, and the next is vertical, 2, so
    // V + 10 * H shows 12. Writing V = 3 and H = 0x105 shows 53: only the low byte 5 is kept, so a
    // large value for one axis does not spill into the other.
    const std::string txt = Get("txtd"), col = Get("cold"), md = Get("md");
    // A channel holds either a value or a curve. Setting value to 7 drops the curve, so 7 + -1
    // gives 6, and a whole colour write does the same. When g's keyframe list is emptied, 0 + 2
    // gives 2: gk has left the list but the global keeps it usable, and writing it through the
    // linked track puts it back in g.
    const std::vector<Case> cases = {
        {Show(Name(Get("k"))), "K"},
        {Show(Member(kf, "frame") + Member(kf, "length") + "    add.v.v\n"), "1"},
        {SetMember(kf, "stretch", Num(0.7)) + SetMember(kf, "disabled", Num(0.5)) +
             Show(Member(kf, "stretch") + Member(kf, "disabled") + "    add.v.v\n"),
         "1"},
        {Show(Indexed(kf, "frame", 0)), "error: trying to index a property which is not an array"},
        {Show(Member(Indexed(kf, "channels", 0), "value")), "90"},
        {Show(Indexed(kf, "channels", 3)), "error: Channel with index 3 not found in keyframe"},
        // By index a channel write renames the data; as a whole each goes under its own.
        {SetIndexed(kf, "channels", 5, d) +
             Show(Member(d, "channel") + Length(Member(kf, "channels")) + "    add.v.v\n"),
         "7"},
        {SetMember(kf, "channels", Array({d})) + Show(Length(Member(kf, "channels"))), "1"},
        {Show(Member(Indexed(kf, "channels", 5), "value")), "90"},
        {SetIndexed(kf, "channels", 1, Get("gd")) + Show(Num(0)),
         "error: Parameter passed to channels property is not a keyframe channel"},
        {SetMember(kf, "channels", Array({d, Num(1)})) + Show(Num(0)),
         "error: Entry 1 in array passed to channels property is not an keyframe channel"},
        {SetMember(d, "channel", Num(9)) + Show(Member(Indexed(kf, "channels", 5), "channel")), "9"},
        // Stored under 0, 3 and 1, the channels read by their numbers; an index is a
        // channel number.
        {SetIndexed(Get("ek"), "channels", 3, Get("pd")) + SetIndexed(Get("ek"), "channels", 1, d) +
             Show(ChannelNumbers(Get("ek"), 3)),
         "013"},
        {Show(Indexed(Get("ek"), "channels", 2)), "error: Channel with index 2 not found in keyframe"},
        {Show(Member(Indexed(Get("ek"), "channels", 3), "value")), "5"},
        // Real data and curves.
        {Show(Member(d, "curve")), "-1"},
        {SetMember(d, "curve", Num(99)) + Show(Num(0)),
         "error: Invalid curve passed to curve property of keyframe channel"},
        {SetMember(d, "curve", Num(0)) + Show(Name(Member(d, "curve"))), "C"},
        {SetMember(d, "value", Num(7)) + Show(Member(d, "value") + Member(d, "curve") + "    add.v.v\n"),
         "6"},
        {SetMember(Get("gd"), "spriteIndex", Num(4)) + Show(Member(Get("gd"), "spriteIndex")), "4"},
        // Text data: the alignment word packs both axes.
        {Show(Member(txt, "text")), "hello"},
        {Show(Member(txt, "wrap") + Member(txt, "wrapMode") + "    add.v.v\n"), "2"},
        {Show(Call("typeof", {Member(txt, "alignmentV")})), "int32"},
        {Show(Member(txt, "alignmentV") + Member(txt, "alignmentH") + Num(10) + "    mul.v.v\n    add.v.v\n"),
         "12"},
        {SetMember(txt, "alignmentV", Num(3)) + SetMember(txt, "alignmentH", Num(0x105)) +
             Show(Member(txt, "alignmentV") + Member(txt, "alignmentH") + Num(10) +
                  "    mul.v.v\n    add.v.v\n"),
         "53"},
        {SetMember(txt, "wrapMode", Num(2)) + Show(Member(txt, "wrapMode")), "1"},
        {Show(Member(txt, "origin") + Member(txt, "fontIndex") + "    add.v.v\n"), "2"},
        {SetMember(txt, "text", Str("bye")) + Show(Member(txt, "text")), "bye"},
        // Colours: alpha first, then bits 0 to 7, 8 to 15, 16 to 23.
        {Show(Member(col, "colour")), "[ 0.50,0,0,1 ]"},
        {Show(Indexed(col, "color", 4)), "error: trying to access index 4 from an array with 4 elements"},
        {SetIndexed(col, "colour", 1, Num(2)) + Show(Indexed(col, "colour", 1)), "1"},
        {SetIndexed(col, "colour", 1, Num(-0.5)) + Show(Indexed(col, "colour", 1)), "0"},
        {SetIndexed(col, "colour", 2, Int(-1)) + Show(Indexed(col, "colour", 2)), "1"},
        {SetIndexed(col, "colour", 7, Num(1)) + Show(Num(0)),
         "error: Specified array index 7 out of range trying to set colour track key value"},
        {SetMember(col, "color", Array({Num(1), Num(2), Num(0), Num(0.2)})) + Show(Member(col, "color")),
         "[ 1,1,0,0.20 ]"},
        {SetMember(col, "color", Array({Num(1), Num(2)})) + Show(Num(0)),
         "error: Invalid array passed to color property"},
        {SetMember(col, "colour", Num(0x80FF0000)) + Show(Member(col, "colour")), "[ 0.50,0,0,1 ]"},
        {SetMember(col, "curve", Num(0)) + SetMember(col, "colour", Num(0)) + Show(Member(col, "curve")),
         "-1"},
        // Audio, bool, string and sequence data.
        {Show(Member(Get("sndd"), "soundIndex") + Member(Get("sndd"), "emitterIndex") + "    add.v.v\n" +
              Member(Get("sndd"), "playbackMode") + "    add.v.v\n"),
         "8"},
        {Show(Member(Get("bd"), "value")), "1"},
        {SetMember(Get("bd"), "value", Num(0.4)) + Show(Member(Get("bd"), "value")), "0"},
        {Show(Member(Get("strd"), "value")), "word"},
        {Show(Name(Member(Get("nestd"), "sequence"))), "S"},
        // A sequence nesting itself is accepted here; the walk cuts the cycle.
        {SetMember(Get("nestd"), "sequence", Get("k")) + Show(Name(Member(Get("nestd"), "sequence"))), "K"},
        {SetMember(Get("nestd"), "sequence", Num(7)) + Show(Num(0)),
         "error: Invalid sequence passed to sequence property of keyframe channel"},
        // Message events.
        {Show(Member(md, "events")), "[ \"one\",\"two\" ]"},
        {SetIndexed(md, "events", 2, Str("three")) + Show(Indexed(md, "events", 2)), "three"},
        {SetIndexed(md, "events", 4, Str("x")) + Show(Num(0)),
         "error: Array index 4 passed to events property is invalid" + std::string(kAppendOnly)},
        {SetIndexed(md, "events", 0, Num(5)) + Show(Num(0)),
         "error: Parameter passed to events property is not a string"},
        {SetMember(md, "events", Array({Str("a"), Num(3)})) + Show(Num(0)),
         "error: Entry 1 in array passed to events property is not a string"},
        {Show(Indexed(md, "events", 5)), "error: Trying to access entry 5 in an array with 3 elements"},
        {SetMember(md, "events", Array({Str("z")})) + Show(Member(md, "events")), "[ \"z\" ]"},
        // Keyframe lists of a track.
        {SetIndexed(g, "keyframes", 0, Num(5)) + Show(Num(0)),
         "error: Parameter passed to keyframes property is not a keyframe"},
        {SetMember(g, "keyframes", Array({kf})) + Show(Num(0)),
         "error: Invalid value found in keyframe array passed to keyframes property"},
        {SetIndexed(g, "keyframes", 2, gk) + Show(Num(0)),
         "error: Array index 2 passed to keyframes property is invalid" + std::string(kAppendOnly)},
        {SetMember(g, "keyframes", Array({})) +
             Show(Length(Member(g, "keyframes")) + Member(gk, "frame") + "    add.v.v\n"),
         "2"},
        // Through the link the source's store changes.
        {SetIndexed(l, "keyframes", 0, gk) + Show(Length(Member(g, "keyframes"))), "1"},
    };
    // kKinds comes after S in the game's text, so K has index 1, as KindsSetup expects, and the
    // curve C has index 0.
    Expect(cases, RunCases(KindsSetup(), cases, kKinds));
    // The switch in KindsSetup is the only assignment by number that succeeds, so its log line
    // appears once.
    EXPECT_EQ(Count("setting sequence ID 1!!!"), 1);
    // K, now nesting itself, plays on: its walk cuts the cycle with its one line.
    EXPECT_EQ(Count("Sequence \"K\" contains itself: the nested track is not played"), 1);
}

namespace
{
// A sequence whose step method runs the cases once, after the first sequence pass
// has made the evaluation nodes of its graphic and text tracks.
std::string NodeFixture(const std::string& probe)
{
    // The step method runs every frame, so the flag lets the cases through only the first time;
    // otherwise each would print twice and the sizes would differ. It has to be cleared by the
    // create method, because the step method reads it before anything else sets it.
    return ".code init\n" + Set("done", Num(0)) + "    exit.i\n.end\n" + ".code probe\n" + Get("done") +
           "    conv.v.b\n    bt P_end\n" + Set("done", Num(1)) + probe + "P_end:\n    exit.i\n.end\n" +
           ".sequence N length=20 speed=30\n"
           "    .event 0 init\n    .event 3 probe\n"
           "    .track GMGraphicTrack g\n        .keyframe 0 length=20\n            .data 0 -1\n    "
           ".endtrack\n"
           "    .track GMTextTrack t\n        .keyframe 0 length=20\n            .data 0 hi 0 0 -1 0 0\n"
           "    .endtrack\n"
           ".endsequence\n"
           ".rooms 0\n.room Start\n    .layer Seqs assets id=2 depth=10\n        .sequence a 0 0 "
           "0\n.endroom\n";
}
std::string Rounded(const std::string& array, std::initializer_list<int> at)
{
    // Adding 0 turns a minus zero into a plain zero, which rounding a tiny negative sine or cosine
    // can leave. The printed text then does not depend on the sign of zero.
    std::vector<std::string> items;
    for (int i : at)
        items.push_back(Call("round", {Indexed(array, "matrix", i)}) + Num(0) + "    add.v.v\n");
    return Array(items);
}
} // namespace

// The script changes the nodes directly, between sequence passes, so these cases check what the
// setters store and rebuild themselves, without waiting for the next evaluation.
TEST_F(SequenceScriptProperties, InstancesAndEvaluationNodes)
{
    // With scale 2, rotation 90 and position 10, 4, the first row is 0, -2 and the second 1, 0. An
    // xorigin of 3 then moves the point by -3 times the first row, which is 0, 6, so the
    // translation goes from 10, 4 to 10, 10. Setting matrix[3] to 7 leaves posx at 10, hence the
    // sum 17: the matrix is not turned back into a position.
    const std::string in = Get("in"), n = Get("n"), tn = Get("tn");
    // The nodes are listed in the reverse of the text, like the tracks, so the text node is 0 and
    // the graphic node 1.
    const std::string setup = Set("in", Call("@@This@@")) + Set("n", Indexed(Get("in"), "activeTracks", 1)) +
                              Set("tn", Indexed(Get("in"), "activeTracks", 0));
    // A node's colour number is unpacked differently from a colour keyframe's: alpha is still
    // first, but bits 16 to 23 come next. So 0x80FF0000 reads as 0.50,1,0,0 here, where the
    // keyframe gives 0.50,0,0,1, and 0x40FF8000 reads as 0.25,1,0.50,0. Text values on the graphic
    // node read as defaults, and writes to them are ignored without an error.
    const std::vector<Case> cases = {
        {Show(Length(Member(in, "activeTracks"))), "2"},
        {Show(Name(Member(n, "track")) + Name(Member(tn, "track")) + "    add.v.v\n"), "gt"},
        {Show(Member(n, "parent")), "-1"},
        {Show(Length(Member(n, "activeTracks"))), "0"},
        {Show(Member(n, "instanceID")), "ref instance -4"},
        {Show(Member(n, "spriteIndex") + Member(n, "sequence") + "    add.v.v\n"), "-2"},
        {Show(Indexed(n, "instanceID", 0)), "error: trying to index a property which is not an array"},
        {SetMember(n, "spriteIndex", Num(1)) + Show(Num(0)), "error: Unable to set property"},
        // T(-origin) S R T(position), points as row vectors.
        {SetMember(n, "posx", Num(10)) + SetMember(n, "posy", Num(4)) + SetMember(n, "rotation", Num(90)) +
             SetMember(n, "scalex", Num(2)) + Show(Rounded(n, {0, 1, 4, 5, 12, 13})),
         "[ 0,-2,1,0,10,4 ]"},
        {SetMember(n, "xorigin", Num(3)) + Show(Rounded(n, {12, 13})), "[ 10,10 ]"},
        {SetMember(n, "matrix", Array({Num(1), Num(2)})) + Show(Num(0)),
         "error: Invalid array passed to matrix property"},
        {SetIndexed(n, "matrix", 16, Num(1)) + Show(Num(0)),
         "error: Trying to access index 16 from an array with 16 elements"},
        {Show(Indexed(n, "matrix", 20)), "error: trying to access index 20 from an array with 16 elements"},
        {SetIndexed(n, "matrix", 3, Num(7)) +
             Show(Indexed(n, "matrix", 3) + Member(n, "posx") + "    add.v.v\n"),
         "17"},
        {SetMember(n, "gain", Num(0.5)) + SetMember(n, "imageindex", Num(3)) +
             Show(Member(n, "gain") + Member(n, "imageindex") + "    add.v.v\n"),
         "3.50"},
        // Colours: alpha first.
        {Show(Member(n, "colormultiply")), "[ 1,1,1,1 ]"},
        {SetMember(n, "coloradd", Array({Num(0.5), Num(0.25), Num(0), Num(1)})) +
             Show(Member(n, "colouradd")),
         "[ 0.50,0.25,0,1 ]"},
        {SetIndexed(n, "colourmultiply", 2, Num(0.5)) + Show(Indexed(n, "colormultiply", 2)), "0.50"},
        {SetMember(n, "colormultiply", Array({Num(1)})) + Show(Num(0)),
         "error: Invalid array passed to colorMultiply property"},
        {SetMember(n, "coloradd", Array({Num(1)})) + Show(Num(0)),
         "error: Invalid array passed to colorAdd property"},
        {Show(Indexed(n, "colormultiply", 4)),
         "error: trying to access index 4 from an array with 4 elements"},
        {SetIndexed(n, "colormultiply", 5, Num(1)) + Show(Num(0)),
         "error: Trying to access index 5 from an array with 4 elements"},
        {SetMember(n, "colourmultiply", Num(0x80FF0000)) + Show(Member(n, "colormultiply")),
         "[ 0.50,1,0,0 ]"},
        // Text values belong to text-track nodes.
        {Show(Member(n, "frameSizeX") + Member(n, "thickness") + "    add.v.v\n"), "-1"},
        {SetMember(n, "coreColor", Num(0)) + Show(Member(n, "coreColor")), "[ 0,0,0,0 ]"},
        {SetMember(n, "frameSizeX", Num(4)) + Show(Member(n, "frameSizeX")), "-1"},
        {SetMember(tn, "frameSizeX", Num(30)) + Show(Member(tn, "frameSizeX")), "30"},
        {SetMember(tn, "glowEnd", Num(8)) +
             Show(Member(tn, "glowEnd") + Member(tn, "glowStart") + "    add.v.v\n"),
         "8"},
        {Show(Member(tn, "coreColour")), "[ 1,1,1,1 ]"},
        {Show(Member(tn, "shadowColor")), "[ 1,0,0,0 ]"},
        {SetMember(tn, "coreColour", Array({Num(0.5), Num(1), Num(0), Num(2)})) +
             Show(Member(tn, "coreColor")),
         "[ 0.50,1,0,1 ]"},
        {SetIndexed(tn, "coreColour", 2, Num(-0.5)) + Show(Indexed(tn, "coreColour", 2)), "0"},
        {SetIndexed(tn, "glowColour", 3, Num(0)) + Show(Member(tn, "glowColor")), "[ 1,1,1,0 ]"},
        {SetMember(tn, "outlineColor", Num(0x40FF8000)) + Show(Member(tn, "outlineColour")),
         "[ 0.25,1,0.50,0 ]"},
        {SetMember(tn, "outlineEnabled", Num(1)) +
             Show(Member(tn, "outlineEnabled") + Member(tn, "glowEnabled") + "    add.v.v\n"),
         "1"},
        // The instance.
        {SetMember(in, "headPosition", Num(-3)) + Show(Member(in, "headPosition")), "0"},
        {SetMember(in, "headPosition", Num(50)) + Show(Member(in, "headPosition")), "20"},
        {SetMember(in, "headDirection", Num(0)) + Show(Member(in, "headDirection")), "1"},
        {SetMember(in, "headDirection", Num(-0.1)) + Show(Member(in, "headDirection")), "-1"},
        {SetMember(in, "speedScale", Num(0)) + SetMember(in, "volume", Num(-1)) +
             Show(Member(in, "speedScale") + Member(in, "volume") + "    add.v.v\n"),
         "0"},
        {Show(Member(in, "paused") + Member(in, "finished") + "    add.v.v\n"), "0"},
        {SetMember(in, "finished", Num(1)) + Show(Num(0)), "error: Unable to set property"},
        // The element that plays the instance (ids run over the whole process).
        {Show(Member(in, "elementID") + Num(0) + "    set.v.v ge\n    conv.b.v\n"), "1"},
        {SetMember(in, "sequence", Num(7)) + Show(Name(Member(in, "sequence"))), "N"},
        {SetMember(in, "sequence", Call("@@NewObject@@", {})) + Show(Name(Member(in, "sequence"))), "N"},
        {SetMember(in, "sequence", Num(0)) + Show(Name(Member(in, "sequence"))), "N"},
        {Show(Indexed(in, "sequence", 0)), "error: trying to index a property which is not an array"},
        {Show(Call("typeof", {Member(in, "async_load")})), "ref"},
    };
    // Two frames are asked for, so that the step method is sure to run after a pass has built the
    // nodes it looks up.
    EXPECT_EQ(Run("-game \"" + Write(NodeFixture(setup + Probe(cases))) + "\"", 2), 0);
    Expect(cases, Results(lines));
    // A missing sequence and an object of the wrong kind are logged rather than raised, and N
    // stays in place both times. Assigning 0, which is N itself, counts as a real change and is
    // logged as one.
    EXPECT_EQ(Count("sequence property - specified sequence does not exist"), 1);
    EXPECT_EQ(Count("sequence property - specified object is not a sequence"), 1);
    EXPECT_EQ(Count("setting sequence ID 0!!!"), 1);
}

// With the collector, tracks and keyframes that leave their lists live on while a
// script holds them, and so do their children (weak references to them stay alive).
TEST_F(SequenceScriptProperties, ObjectsLeavingAListLiveOnWhileTheCollectorOwnsThem)
{
    // The weak references have to be made before the lists are changed, since they are reached by
    // position. Only g and rotation's keyframe are in held; the position child is not, and stays
    // alive only because g holds it. After the write rotation is the sole track, so Track(0) now
    // means what Track(3) did, and the lengths 1 + 0 show 1.
    const std::string probe =
        Set("seq", "    push.v self.sequence\n") +
        Set("held", Array({Track(2), Indexed(Track(3), "keyframes", 0)})) +
        Set("wg", Call("weak_ref_create", {Track(2)})) +
        Set("wk", Call("weak_ref_create", {Indexed(Track(3), "keyframes", 0)})) +
        Set("wp", Call("weak_ref_create", {Indexed(Track(2), "tracks", 0)})) +
        SetMember(kSeq, "tracks", Array({Track(3)})) + SetMember(Track(0), "keyframes", Array({})) +
        Do(Show(Call("weak_ref_alive", {Get("wg")}) + Call("weak_ref_alive", {Get("wp")}) + "    add.v.v\n" +
                Call("weak_ref_alive", {Get("wk")}) + "    add.v.v\n")) +
        Do(Show(Length(Member(kSeq, "tracks")) + Length(Member(Track(0), "keyframes")) + "    add.v.v\n"));
    EXPECT_EQ(Run("-game \"" + Write(Fixture(probe, "", Sequence_NewTrackId() + 1)) + "\"", 1), 0);
    EXPECT_EQ(Results(lines), (std::vector<std::string>{"3", "1"}));
}

namespace
{
// An array value of sequence objects, held as a root while the test runs.
struct ObjectArray
{
    // Builds the array natively because these tests assign to properties without running script.
    explicit ObjectArray(const std::vector<SequenceObjectBase*>& items)
    {
        RefArray* a = RefArray_Create();
        // One slot more than needed is asked for, so the request is never for zero, even for an
        // empty list. The length is set before the items are fetched and filled.
        RefArray_Reserve(a, (int32_t)items.size() + 1);
        a->length = (int32_t)items.size();
        for (size_t i = 0; i < items.size(); ++i)
            SequenceValue_Set(RefArray_GetItem(a, (int32_t)i), items[i]);
        value.kind = RVK_Array;
        value.pArr = a;
        // The root is made once the array exists, hence the pointer. Without it nothing but a
        // local variable would refer to the array, and a collection during the test could take it
        // away.
        held = std::make_unique<GCTempRoot>(a->owner);
    }
    RValue value = RValue_Undefined();
    // Declared after value and released with the struct, so value may be used only as long as the
    // ObjectArray itself lives.
    std::unique_ptr<GCTempRoot> held;
};
// A script's assignment to obj.name.
void Assign(SequenceObjectBase* obj, const char* name, const RValue& value)
{
    // A store carries its property as an own member, the classes on their prototype.
    RValue slot = RValue_Undefined();
    // The slot holds the property object, not its value, and is what the assignment goes through.
    // The own member is tried first, and the prototype only if that gave no property.
    Object_GetOwnProperty(obj, &slot, name);
    if (!Property_IsObject(&slot)) Object_GetOwnProperty(obj->m_prototype, &slot, name);
    // Stops only this helper when the name is unknown. The test that called it goes on, and its
    // own checks then fail as well.
    ASSERT_TRUE(Property_IsObject(&slot)) << name;
    // ARRAY_INDEX_NONE makes this a write of the whole property, as in obj.name = value, rather
    // than of one element.
    Property_Assign(&slot, &value, obj, ARRAY_INDEX_NONE);
}
} // namespace

// Without the collector the objects that leave a list are destroyed at once: a weak
// reference to one, or to a child it took with it, reads as gone.
TEST(SequenceObjectTeardown, WithoutTheCollectorLeaversGoAndWeakReferencesClear)
{
    // An empty probe is enough, since the test works on the loaded objects directly. The fixture's
    // sequence S is then number 0 and K from kKinds number 1.
    testgame::Game game(Fixture("", kKinds, Sequence_NewTrackId() + 1));
    ASSERT_TRUE(game.ok()) << game.error();
    Sequence* seq = g_SequenceManager.GetSequence(0);
    ASSERT_EQ(seq->m_tracks.size(), 4u);
    SequenceTrack* g = seq->Track(2);
    SequenceTrack* r = seq->Track(3);
    // The three references cover a track that leaves, a child that goes with it, and a keyframe
    // that leaves a track which itself stays.
    CWeakRef* toTrack = CWeakRef::Create(g);
    CWeakRef* toChild = CWeakRef::Create(g->Child(0));
    CWeakRef* toKey = CWeakRef::Create(r->GetOwnKeyframeStore()->Keyframe(0));
    // The weak references are objects too and are held only by local variables, so they need roots
    // of their own. Rooting them does not keep their targets alive.
    GCTempRoot a(toTrack), b(toChild), c(toKey);
    // Both arrays are made while the collector's flag still has its normal value; only the
    // assignments themselves run with it off.
    ObjectArray keep({r}), none({});
    const bool active = g_GCActive;
    // With the flag off, an object taken out of a list is deleted on the spot, so the pointer g
    // must not be used after the assignment below. The old value is put back afterwards because
    // the flag is global and other tests depend on it.
    g_GCActive = false;
    const int32_t before = ObjectTable_Used();
    Assign(seq, "tracks", keep.value);
    Assign(r, "keyframes", none.value);
    g_GCActive = active;
    EXPECT_EQ(seq->m_tracks.size(), 1u);
    EXPECT_EQ(r->GetOwnKeyframeStore()->GetCount(), 0);
    EXPECT_EQ(toTrack->m_target, nullptr);
    EXPECT_EQ(toChild->m_target, nullptr);
    EXPECT_EQ(toKey->m_target, nullptr);
    // The count is taken just before the two assignments, so a smaller number shows that the
    // objects gave up their table entries and were not merely unlinked.
    EXPECT_LT(ObjectTable_Used(), before);
    // A store's own "keyframes" member takes a whole array, one keyframe a key: the
    // same keyframe given twice is kept once, and stays.
    SequenceKeyframeStore* own = g_SequenceManager.GetSequence(1)->m_messageEvents;
    // This is the message event store of K, whose fixture text has one message keyframe.
    ASSERT_EQ(own->GetCount(), 1);
    SequenceObjectBase* message = own->m_keyframes[0];
    // The reference watches for the keyframe being deleted during the write. It is both in the old
    // contents and in the new array, so a store that destroyed its old entries without checking
    // the new ones would keep a dead pointer.
    CWeakRef* toMessage = CWeakRef::Create(message);
    GCTempRoot d(toMessage);
    ObjectArray twice({message, message});
    g_GCActive = false;
    Assign(own, "keyframes", twice.value);
    g_GCActive = active;
    // The count shows the double entry was folded into one, and the target below shows that the
    // survivor is the same object rather than a copy.
    EXPECT_EQ(own->GetCount(), 1);
    EXPECT_EQ(toMessage->m_target, message);
    // Destroyed without the collector, the store deletes that keyframe once.
    g_GCActive = false;
    // Deleting the sequence also takes it out of the manager, which the null result below
    // confirms. The stores it owns go with it, and a keyframe listed twice would be freed twice
    // here.
    delete g_SequenceManager.GetSequence(1);
    g_GCActive = active;
    EXPECT_EQ(g_SequenceManager.GetSequence(1), nullptr);
}

// Each keyframe-data class binds its own prototype on its first construction,
// whatever the order; a colour track deleted while the collector is active leaves
// its store to the collector.
TEST(SequenceObjectTeardown, DataClassesBindTheirOwnPrototypesInAnyOrder)
{
    testgame::Game game(".code main\n    exit.i\n.end\n");
    ASSERT_TRUE(game.ok()) << game.error();
    // Earlier tests in the process may have bound the prototypes already. Clearing them makes the
    // constructions below the first ones, which is the moment the binding takes place.
    SequenceAsset_ResetPrototypes();
    auto* particle = new SequenceParticleKeyframeData();
    // The new object belongs to no list, so the root is all that protects it from a collection
    // while the next one is constructed.
    GCTempRoot p(particle);
    auto* instance = new SequenceInstanceKeyframeData();
    GCTempRoot i(instance);
    // Looks only at the prototype's own members, so a row found here was put there for that class
    // and not picked up from further along the chain.
    auto has = [](SequenceObjectBase* o, const char* name)
    {
        RValue slot = RValue_Undefined();
        Object_GetOwnProperty(o->m_prototype, &slot, name);
        return Property_IsObject(&slot);
    };
    // Two classes that shared one binding would get the same prototype, and the second would then
    // show the first one's rows. The checks below tell these cases apart by a row each class has
    // alone, while channel must be on the instance class too.
    EXPECT_NE(particle->m_prototype, instance->m_prototype);
    EXPECT_TRUE(has(particle, "particleSystemIndex"));
    EXPECT_FALSE(has(particle, "objectIndex"));
    EXPECT_TRUE(has(instance, "objectIndex"));
    EXPECT_TRUE(has(instance, "channel"));
    EXPECT_STREQ(instance->m_className, "SequenceInstanceKeyframeData");

    SequenceTrack* colour = SequenceTrack_Create(SEQTRACK_COLOUR);
    EXPECT_STREQ(colour->m_prototype->m_className, "SequenceColourPrototype");
    // The store is looked up before the track is deleted, as afterwards only the weak reference
    // can tell whether it still exists.
    CWeakRef* toStore = CWeakRef::Create(colour->GetOwnKeyframeStore());
    GCTempRoot s(toStore);
    delete colour;
    // Stops the test if the store went with the track, since the next line reads through the
    // pointer.
    ASSERT_NE(toStore->m_target, nullptr);
    EXPECT_EQ(toStore->m_target->m_objectKind, SEQK_KEYFRAME_STORE);
}

// Every node row by name: what a graphic-track node reads after its first
// evaluation, and what a text-track node reads back after a write of 0.25 (the
// read-only kind rows and links keep their values: they refuse the write).
TEST_F(SequenceScriptProperties, EveryNodeRowReadsAndWritesByName)
{
    // One table serves two passes, so each row carries both results: the default on the graphic
    // node, and the value after the write on the text node.
    struct Row
    {
        const char* name;
        const char* graphic; // read on the graphic node
        const char* written; // read on the text node after writing 0.25
    };
    // Writing 0.25 shows how each row converts a number. Plain reals keep it, flags read 0, and a
    // colour takes it as a packed number, which comes to 0 and clears all four parts. The matrix
    // accepts only arrays and raises. Both spellings of a colour are listed because each is a row
    // of its own that must reach the same value.
    const Row rows[] = {
        {"posx", "0", "0.25"},
        {"posy", "0", "0.25"},
        {"rotation", "0", "0.25"},
        {"scalex", "1", "0.25"},
        {"scaley", "1", "0.25"},
        {"xorigin", "0", "0.25"},
        {"yorigin", "0", "0.25"},
        {"gain", "1", "0.25"},
        {"pitch", "1", "0.25"},
        {"falloffRef", "100", "0.25"},
        {"falloffMax", "10000", "0.25"},
        {"falloffFactor", "1", "0.25"},
        {"imageindex", "0", "0.25"},
        {"imagespeed", "1", "0.25"},
        {"matrix", "[ 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1 ]", "error: Invalid array passed to matrix property"},
        {"colormultiply", "[ 1,1,1,1 ]", "[ 0,0,0,0 ]"},
        {"colourmultiply", "[ 1,1,1,1 ]", "[ 0,0,0,0 ]"},
        {"coloradd", "[ 0,0,0,0 ]", "[ 0,0,0,0 ]"},
        {"colouradd", "[ 0,0,0,0 ]", "[ 0,0,0,0 ]"},
        {"spriteIndex", "-1", "error: Unable to set property"},
        {"emitterIndex", "-1", "error: Unable to set property"},
        {"soundIndex", "-1", "error: Unable to set property"},
        {"instanceID", "ref instance -4", "error: Unable to set property"},
        {"particleSystemID", "-1", "error: Unable to set property"},
        {"sequenceID", "-1", "error: Unable to set property"},
        {"sequence", "-1", "error: Unable to set property"},
        {"frameSizeX", "-1", "0.25"},
        {"frameSizeY", "-1", "0.25"},
        {"characterSpacing", "-1", "0.25"},
        {"lineSpacing", "-1", "0.25"},
        {"paragraphSpacing", "-1", "0.25"},
        {"thickness", "0", "0.25"},
        {"coreColor", "[ 0,0,0,0 ]", "[ 0,0,0,0 ]"},
        {"coreColour", "[ 0,0,0,0 ]", "[ 0,0,0,0 ]"},
        {"glowStart", "0", "0.25"},
        {"glowEnd", "0", "0.25"},
        {"glowColor", "[ 0,0,0,0 ]", "[ 0,0,0,0 ]"},
        {"glowColour", "[ 0,0,0,0 ]", "[ 0,0,0,0 ]"},
        {"outlineDist", "0", "0.25"},
        {"outlineColor", "[ 0,0,0,0 ]", "[ 0,0,0,0 ]"},
        {"outlineColour", "[ 0,0,0,0 ]", "[ 0,0,0,0 ]"},
        {"shadowSoftness", "0", "0.25"},
        {"shadowOffsetX", "0", "0.25"},
        {"shadowOffsetY", "0", "0.25"},
        {"shadowColor", "[ 0,0,0,0 ]", "[ 0,0,0,0 ]"},
        {"shadowColour", "[ 0,0,0,0 ]", "[ 0,0,0,0 ]"},
        {"effectsEnabled", "0", "0"},
        {"glowEnabled", "0", "0"},
        {"outlineEnabled", "0", "0"},
        {"dropShadowEnabled", "0", "0"},
        {"track", "g", "error: Unable to set property"},
        {"parent", "-1", "error: Unable to set property"},
        {"activeTracks", "0", "error: Unable to set property"},
    };
    const std::string n = Get("n"), tn = Get("tn");
    const std::string setup = Set("in", Call("@@This@@")) + Set("n", Indexed(Get("in"), "activeTracks", 1)) +
                              Set("tn", Indexed(Get("in"), "activeTracks", 0));
    std::vector<Case> cases;
    // All reads come before all writes, so case i belongs to row i, and case i plus the number of
    // rows is that row's write. The failure message below depends on this order to name the row.
    for (const Row& r : rows)
    {
        std::string read = Member(n, r.name);
        // These two rows give an object and an array, so their name and length are shown instead.
        // In the write pass both raise before anything is read, so no such step is needed there.
        if (std::string(r.name) == "track") read = Name(read);
        if (std::string(r.name) == "activeTracks") read = Length(read);
        cases.push_back({Show(read), r.graphic});
    }
    for (const Row& r : rows)
        cases.push_back({SetMember(tn, r.name, Num(0.25)) + Show(Member(tn, r.name)), r.written});
    EXPECT_EQ(Run("-game \"" + Write(NodeFixture(setup + Probe(cases))) + "\"", 2), 0);
    // The results are compared here rather than through Expect, so that a failure names the
    // property and the pass instead of only a case number.
    const std::vector<std::string> got = Results(lines);
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(got[i], cases[i].want) << rows[i % (sizeof rows / sizeof rows[0])].name
                                         << (i < sizeof rows / sizeof rows[0] ? " read" : " written");
}

// What node writes mark for the evaluation: the override bit of the kind each
// writes (whole colour writes only), the component flags of the origins and image
// values. Run in process so the node can be looked at after the step method wrote.
TEST(SequenceNodeMarks, WritesSetTheirOverrideBitsAndComponentFlags)
{
    const std::string n = Get("n"), tn = Get("tn");
    // The element writes are mixed in on purpose: an element of colormultiply must not set that
    // colour's override bit, though its value must still arrive, while a whole write to coloradd
    // must set its own.
    const std::string writes =
        Set("in", Call("@@This@@")) + Set("n", Indexed(Get("in"), "activeTracks", 1)) +
        Set("tn", Indexed(Get("in"), "activeTracks", 0)) + SetMember(n, "posy", Num(1)) +
        SetMember(n, "xorigin", Num(1)) + SetMember(n, "imagespeed", Num(2)) + SetMember(n, "pitch", Num(2)) +
        SetIndexed(n, "colormultiply", 1, Num(0.5)) + SetMember(n, "coloradd", Num(0)) +
        SetIndexed(tn, "coreColour", 1, Num(0.5)) + SetMember(tn, "paragraphSpacing", Num(3)) +
        SetMember(tn, "shadowOffsetY", Num(1)) + SetIndexed(tn, "matrix", 0, Num(2));
    // This global outlives a game, so it is cleared before the start and again at the end. A room
    // request left by another test would otherwise be acted on here.
    g_PendingRoomCode = -1;
    testgame::Game game(NodeFixture(writes));
    ASSERT_TRUE(game.ok()) << game.error();
    Run_StartGame(false);
    // One update is enough: the sequence pass makes the nodes and the step method then writes to
    // them. A second update could evaluate the tracks again and change what the writes left.
    Run_Update();
    SequenceInstance* in = g_SequenceManager.GetInstance(0);
    // The nodes form a linked list, and both the first and the second must exist, as the pointers
    // below are taken from them without further checks.
    ASSERT_TRUE(in && in->m_activeTracks && in->m_activeTracks->m_next);
    // The list runs in the order a script indexes it, so the head is the text node,
    // activeTracks[0], and the next is the graphic node.
    const SequenceEvalNode* text = in->m_activeTracks;
    const SequenceEvalNode* graphic = in->m_activeTracks->m_next;
    auto bits = [](std::initializer_list<int> kinds)
    {
        // Shifts a 64-bit one because a kind can be 32, which would be out of range for a plain
        // int.
        uint64_t m = 0;
        for (int k : kinds)
            m |= 1ull << k;
        return m;
    };
    // Only the kinds named in the mask are compared, so other bits may have any value. Kind 10 is
    // in the mask but not in the expected set, so this also demands that the element write to
    // colormultiply left its bit clear.
    EXPECT_EQ(graphic->m_overrideMask & bits({6, 9, 10, 14, 16, 17}), bits({6, 9, 14, 16, 17}));
    EXPECT_EQ(graphic->m_components & (SEQNODE_XORIGIN | SEQNODE_IMAGESPEED),
              SEQNODE_XORIGIN | SEQNODE_IMAGESPEED);
    // The script wrote index 1 and the value is found at 0: scripts see alpha first, while the
    // node keeps it after the other three.
    EXPECT_EQ(graphic->m_colourMultiply[0], 0.5f);
    EXPECT_EQ(text->m_overrideMask & bits({8, 14, 15, 23, 25, 32}), bits({8, 14, 15, 23, 25, 32}));
    EXPECT_EQ(text->m_matrix[0], 2.0f);
    // The text effects are a separate object reached by a pointer, so it is checked before the
    // colour in it is read.
    ASSERT_NE(text->m_textEffects, nullptr);
    // The packed colour keeps one byte a part: 0.5 * 255 is 127.5, cut down to 127. It lies in the
    // low byte, because script index 1 is the first part after alpha.
    EXPECT_EQ(text->m_textEffects->coreColour & 0xFF, 127u);
    Run_EndGame();
    g_PendingRoomCode = -1;
}

namespace
{
std::vector<std::string> NodeModel(const std::string& json)
{
    // The argument is put in single quotes for the shell, so the text must not hold any itself.
    // The caller builds it only from numbers, commas and brackets.
    const std::string cmd =
        "/usr/bin/python3 '" RUNNER_SOURCE_DIR "/tests/Sequence/node_model.py' '" + json + "'";
    std::vector<std::string> lines;
    FILE* pipe = popen(cmd.c_str(), "r");
    // A failed start gives an empty result rather than an error. The caller notices it, as it also
    // does a script that fails, by the number of lines.
    if (!pipe) return lines;
    char buf[4096];
    while (fgets(buf, sizeof buf, pipe))
    {
        // The line break is dropped when there is one, so a last line without it is kept too. A
        // line longer than the buffer would come back in pieces and upset the count.
        std::string l(buf);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        lines.push_back(l);
    }
    pclose(pipe);
    return lines;
}
std::vector<double> Numbers(const std::string& text)
{
    std::vector<double> out;
    // Brackets and commas become spaces, so "[ 1,-2,3 ]" is read as three numbers by the stream.
    // Reading stops at the first thing that is not a number, so an error text gives a short list,
    // which the size check in the test catches.
    std::string cleaned = text;
    for (char& c : cleaned)
        if (c == '[' || c == ']' || c == ',') c = ' ';
    std::istringstream in(cleaned);
    double v;
    while (in >> v)
        out.push_back(v);
    return out;
}
} // namespace

// The matrix a node rebuilds after transform writes, against an independent model
// of the composition.
TEST_F(SequenceScriptProperties, NodeMatricesAgreeWithTheModel)
{
    // The columns are in the order of names below. The rows mix the cases that could hide a
    // mistake: zero and negative angles, one above 180, unequal and negative scales, and origins
    // with and without an offset.
    const double transforms[][7] = {
        {10, 4, 90, 2, 1, 0, 0},     {3, -2, 30, 1.5, 0.5, 4, 2},      {-7.5, 12, -45, 1, 1, 0, 0},
        {0, 0, 200, -1, 3, 0.5, -6}, {100, 50, 0, 0.25, 0.25, 10, 10},
    };
    const std::string n = Get("n");
    const std::string setup = Set("in", Call("@@This@@")) + Set("n", Indexed(Get("in"), "activeTracks", 1));
    std::vector<Case> cases;
    std::string json = "[";
    const char* names[] = {"posx", "posy", "rotation", "scalex", "scaley", "xorigin", "yorigin"};
    for (const auto& t : transforms)
    {
        std::string code;
        // Each case writes all seven values, so nothing carries over from the transform before it,
        // although they all use the same node.
        for (int k = 0; k < 7; ++k)
            code += SetMember(n, names[k], Num(t[k]));
        std::vector<std::string> items;
        // Reals are printed with two decimals, too coarse for sines and cosines. Multiplying by
        // 1000 and rounding in the script sends three decimals across as whole numbers.
        for (int i = 0; i < 16; ++i)
            items.push_back(Call("round", {Indexed(n, "matrix", i) + Num(1000) + "    mul.v.v\n"}));
        // The expected text stays empty, because the results are compared as numbers with the
        // model and not as strings.
        cases.push_back({code + Show(Array(items)), ""});
        char row[256];
        // The comma is left out for the first row, when json holds only its opening bracket. %g
        // keeps six significant digits, enough to pass these inputs on exactly.
        snprintf(row, sizeof row, "%s[%g,%g,%g,%g,%g,%g,%g]", json.size() > 1 ? "," : "", t[0], t[1], t[2],
                 t[3], t[4], t[5], t[6]);
        json += row;
    }
    const std::vector<std::string> model = NodeModel(json + "]");
    // One line is expected for each transform. This check comes before the game runs, so a machine
    // where the script cannot start fails with a clear message.
    ASSERT_EQ(model.size(), cases.size()) << "the model did not run";
    EXPECT_EQ(Run("-game \"" + Write(NodeFixture(setup + Probe(cases))) + "\"", 2), 0);
    const std::vector<std::string> got = Results(lines);
    ASSERT_EQ(got.size(), cases.size());
    for (size_t c = 0; c < cases.size(); ++c)
    {
        const std::vector<double> a = Numbers(got[c]), b = Numbers(model[c]);
        // Both lists must have 16 numbers before they are compared by position. The text is
        // printed on failure, as it may be an error message instead of a matrix.
        ASSERT_EQ(a.size(), 16u) << got[c];
        ASSERT_EQ(b.size(), 16u) << model[c];
        // The entries are in thousandths, so the tolerance of 2 is 0.002 in the matrix. It absorbs
        // the rounding on both sides and the difference between float and double.
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(a[i], b[i], 2.0) << "case " << c << " entry " << i;
    }
}
