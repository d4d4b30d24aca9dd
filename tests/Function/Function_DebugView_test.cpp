// The dbg builtins and ref_create in games run through the runner's start-up: the
// defaults and forms each builtin hands to the debug-view records, the live-list
// checks of pointer values, and references that write what they name.
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Debug_View.h"
#include "Files/Runner/Runner_Main.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace gamesrc;

namespace
{
using Lines = std::vector<std::string>;

// The value's code comes first because arguments are pushed last first; the format string then
// lands on top as argument 0. The "t: " prefix is what Traced looks for.
std::string Say(const std::string& label, const std::string& value)
{
    return value + Str("t: " + label + " {0}") + "    call.i show_debug_message 2\n    popnull.v\n";
}
std::string Self(const std::string& var)
{
    return "    push.v self." + var + "\n";
}
// The value's code must leave one variable, which the pop stores in the instance running the
// script, so the stack ends as it began.
std::string SetSelf(const std::string& var, const std::string& value)
{
    return value + "    pop.v.v self." + var + "\n";
}

// Null when there is no current view, when that view has no current section, or when the section
// holds no control yet; callers have to check.
DbgControl* LastControl()
{
    DbgView* v = g_DbgViews.current;
    DbgSection* s = v ? v->current : nullptr;
    return s ? s->last : nullptr;
}

// test_dbg_last(): the last control as "kind label ref min max step".
void F_TestDbgLast(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    const DbgControl* c = LastControl();
    char text[512] = "none";
    // Seventeen digits are enough to tell any two doubles apart, so the slider's extreme defaults
    // can be compared exactly. A control without a reference prints "-" in its place, which keeps
    // the number of fields the same.
    if (c)
        snprintf(text, sizeof text, "%d %s %s %.17g %.17g %g", (int)c->kind, c->label.c_str(),
                 c->ref ? c->ref->name.c_str() : "-", c->minimum, c->maximum, c->step);
    RValue_SetString(&result, text);
}
// test_dbg_write(value): writes through the last control's reference.
void F_TestDbgWrite(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    const DbgControl* c = LastControl();
    // With no control the test is false before the reference is touched. Otherwise the script sees
    // whether DbgRef_Write accepted the value.
    RValue_SetBool(result, c && DbgRef_Write(c->ref, &args[0]));
}
// test_dbg_where(): "views: name/section ..." of the current view.
void F_TestDbgWhere(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    std::string text;
    int n = 0;
    // The current view is only a pointer into the list, so the number of views has to be counted
    // by walking it.
    for (DbgView* v = g_DbgViews.first; v; v = v->next)
        ++n;
    text = std::to_string(n);
    if (DbgView* v = g_DbgViews.current)
        text += " " + v->name + "/" + (v->current ? v->current->name : std::string("-"));
    RValue_SetString(&result, text.c_str());
}
void AddTestBuiltins()
{
    // The third argument is the number of arguments each builtin takes, which is why only
    // test_dbg_write has 1.
    Function_Add("test_dbg_last", F_TestDbgLast, 0, false);
    Function_Add("test_dbg_write", F_TestDbgWrite, 1, false);
    Function_Add("test_dbg_where", F_TestDbgWhere, 0, false);
}

// Adds the three test builtins to each game and reduces its output to the lines the test printed.
class DebugViewGame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        // The hook must be in place before Run, because the runner's start-up is what registers
        // the builtins; it is cleared again in TearDown so that other fixtures do not get them.
        g_RunnerEmbedderBuiltins = AddTestBuiltins;
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = nullptr;
        HostGame::TearDown();
    }
    // The body becomes Control's Create event, so one frame is enough to run it. Its instance id,
    // 100001, has to agree with kSelf.
    Lines Traced(const std::string& body)
    {
        const std::string source = ".code control_create\n" + body + "    exit.i\n.end\n" +
                                   ".code clicked\n    exit.i\n.end\n"
                                   ".object Control\n    .event create 0 control_create\n.endobject\n"
                                   ".rooms 0\n.room Start\n    .instance Control 0 0 100001\n.endroom\n";
        EXPECT_EQ(Run("-game \"" + Write(source) + "\"", 1), 0);
        Lines out;
        // Lines holding a caught error's struct carry the same prefix but are left out here. The
        // tests read those messages from lines through CaughtMessages.
        for (const std::string& l : lines)
            if (l.rfind("t: ", 0) == 0 && l.rfind("t: { message", 0) != 0) out.push_back(l.substr(3));
        return out;
    }
};

// The instance id written in Traced's room, used to make references to Control's own variables.
const std::string kSelf = Num(100001);
} // namespace

TEST_F(DebugViewGame, BuiltinsHandTheirDefaultsAndFormsToTheRecords)
{
    // Code and not a value: each place it is pasted into makes a new reference to speed.
    const std::string ref = Call("ref_create", {kSelf, Str("speed")});
    // The integer slider cuts its numbers instead of rounding them: 1.9, 7.7 and 2.5 become 1, 7
    // and 2. Without a label the slider takes the reference's name. The second view named V is a
    // new one, so with Default there are three, and the section shows as "-" until dbg_section
    // adds S.
    const Lines traced = Traced(
        SetSelf("speed", Num(3)) +
        // A control with no view makes the view and section "Default".
        Do(Call("dbg_slider", {ref})) + Say("slider", Call("test_dbg_last")) + Say("where", Call("test_dbg_where")) +
        Do(Call("dbg_slider_int", {ref, Num(1.9), Num(7.7), Str("n"), Num(2.5)})) +
        Say("int", Call("test_dbg_last")) + Do(Call("dbg_view", {Str("V"), Num(1)})) +
        Do(Call("dbg_view", {Str("V"), Num(1)})) + Say("two", Call("test_dbg_where")) +
        Do(Call("dbg_section", {Str("S")})) + Do(Call("dbg_watch", {ref, Str("w")})) +
        Say("watch", Call("test_dbg_last")) + Say("where", Call("test_dbg_where")) +
        CatchEach({Call("dbg_drop_down", {ref, Str("a,b:5"), Call("array_create", {Num(1), Str("x")})}),
                   Call("dbg_button", {Str("b"), Num(12345)})}) +
        Do(Call("dbg_text", {Str("hello")})) + Say("text", Call("test_dbg_last")) +
        Do(Call("dbg_get_gamepad_input")) +
        Do(Call("show_debug_overlay", {Num(1), Num(0), Num(1), Num(1), Num(1), Num(-1)})) +
        Say("pad", Call("dbg_get_gamepad_input")));
    EXPECT_EQ(traced, (Lines{
                          "slider 0 speed speed 2.2250738585072014e-308 1.7976931348623157e+308 -1",
                          "where 1 Default/Default",
                          "int 1 n speed 1 7 2",
                          "two 3 V/-",
                          "watch 3 w speed 0 0 -1",
                          "where 3 V/S",
                          "text 10 hello - 0 0 -1",
                          "pad -3",
                      }));
    // The drop-down is given labels with no value array, and the button a number where a function
    // is needed.
    EXPECT_EQ(CaughtMessages(lines), (Lines{"dbg_drop_down :: when value array is not provided, label array is not "
                                            "supported.",
                                            "argument 1 needs to be function"}));
}

TEST_F(DebugViewGame, PointerBuiltinsOnlyTouchLiveRecords)
{
    // The section and text are made in B because dbg_set_view chose it. Deleting B takes them
    // along, so s no longer names a live section and dbg_set_section answers 0. C follows B and
    // becomes current; when C goes, nothing follows it and A is taken. A plain number or no
    // argument at all is answered with 0.
    const Lines traced = Traced(
        Set("a", Call("dbg_view", {Str("A"), Num(1)})) + Set("b", Call("dbg_view", {Str("B"), Num(1)})) +
        Set("c", Call("dbg_view", {Str("C"), Num(1)})) + Do(Call("dbg_set_view", {Get("b")})) +
        Set("s", Call("dbg_section", {Str("S")})) + Set("k", Call("dbg_text", {Str("x")})) +
        Say("exists", Call("dbg_control_exists", {Get("k")})) + Say("del", Call("dbg_control_delete", {Get("k")})) +
        Say("again", Call("dbg_control_delete", {Get("k")})) + Say("gone", Call("dbg_control_exists", {Get("k")})) +
        // Deleting the current view makes the next one current.
        Say("delb", Call("dbg_view_delete", {Get("b")})) + Say("where", Call("test_dbg_where")) +
        Say("sec", Call("dbg_section_exists", {Get("s")})) + Say("stale", Call("dbg_set_section", {Get("s")})) +
        // The last one deleted makes the one before it current.
        Do(Call("dbg_view_delete", {Get("c")})) + Say("where", Call("test_dbg_where")) +
        Say("number", Call("dbg_view_exists", {Num(5)})) + Say("none", Call("dbg_view_exists")));
    EXPECT_EQ(traced, (Lines{"exists 1", "del 1", "again 0", "gone 0", "delb 1", "where 2 C/-", "sec 0",
                             "stale 0", "where 1 A/-", "number 0", "none 0"}));
}

TEST_F(DebugViewGame, RefCreateFormsWriteWhatTheyName)
{
    // The first "hp" line is the result of the write, the second the variable itself. For the
    // list, the element comes from the reference to i at the moment of writing: with i = 1 the 5
    // goes to element 1, and after i = 3 the same control writes 6 to element 3, giving [ 0,5,9,6
    // ].
    const Lines traced = Traced(
        SetSelf("hp", Num(1)) + SetSelf("list", Call("array_create", {Num(4), Num(0)})) + SetSelf("i", Num(1)) +
        Set("r", Call("ref_create", {kSelf, Str("hp")})) + Do(Call("dbg_checkbox", {Get("r")})) +
        Say("hp", Call("test_dbg_write", {Num(7)})) + Say("hp", Self("hp")) +
        Set("l", Call("ref_create", {kSelf, Str("list")})) +
        Do(Call("dbg_watch", {Call("ref_create", {Get("l"), Num(2)})})) + Say("el", Call("test_dbg_last")) +
        Do(Call("test_dbg_write", {Num(9)})) +
        Say("list", Self("list")) +
        // An element chosen by another reference follows that variable.
        Do(Call("dbg_text", {Call("ref_create", {Get("l"), Call("ref_create", {kSelf, Str("i")})})})) +
        Do(Call("test_dbg_write", {Num(5)})) + SetSelf("i", Num(3)) + Do(Call("test_dbg_write", {Num(6)})) +
        Say("list", Self("list")) + Say("copy", Call("ref_create", {Get("r")})) +
        CatchEach({Call("ref_create", {Call("ref_create", {kSelf, Str("hp")}), Str("x"), Num(0)}),
                   Call("ref_create", {Num(-4), Str("hp")})}));
    // The range and the index below need these six lines, so a shorter trace stops the test here.
    ASSERT_EQ(traced.size(), 6u);
    EXPECT_EQ(Lines(traced.begin(), traced.begin() + 5),
              (Lines{"hp 1", "hp 7", "el 3 list@2 list@2 0 0 -1", "list [ 0,0,9,0 ]", "list [ 0,5,9,6 ]"}));
    // Only the start is compared, as the rest of the reference's text is not fixed by this test.
    EXPECT_EQ(traced[5].rfind("copy ref dbgref ", 0), 0u) << traced[5];
    const Lines caught = CaughtMessages(lines);
    // Two forms were tried and just one of them may raise an error.
    ASSERT_EQ(caught.size(), 1u);
    EXPECT_EQ(caught[0], "Unable to create a ref");
}

TEST(DebugViewItems, DropDownTextGivesNamesAndValues)
{
    std::vector<std::string> names;
    std::vector<int64_t> values;
    // An item without a number gets the value after the one before it, starting from 0: mid sets
    // 10, so high is 11.
    DbgDropDown_ParseItems("low,mid:10,high", &names, &values);
    EXPECT_EQ(names, (std::vector<std::string>{"low", "mid", "high"}));
    EXPECT_EQ(values, (std::vector<int64_t>{0, 10, 11}));
    DbgDropDown_ParseItems("a,b:5,c", &names, &values);
    // The vectors still held the first result, so three values here also show that each call
    // replaces what it is given and does not append.
    EXPECT_EQ(values, (std::vector<int64_t>{0, 5, 6}));
}
