// The game's flow through the whole start-up and its frames, in-process: run-time
// instance ids after the header's last id, game_end with its game-end scripts, the
// header's feature mask asking for collision pairs, script exceptions passing
// through events, and errors of a room's creation code. Each game prints what it
// saw; games that end the process run as death tests.
#include "Code/ExceptionTestSupport.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Event_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/Console.h"
#include "harness/DeathTest.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"
#include "Host/Host_Dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// test_make(object): a new instance in the current room, with its events; its id.
void F_Make(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CInstance* i = Instance_CreateDepth(argc > 0 ? RValue_ToInt32(&args[0]) : -1, 0, nullptr, nullptr, 0, 0);
    r = RValue_Real(i ? i->i_id : -1);
}
// test_goto(room)
void F_Goto(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Room_Goto(argc > 0 ? RValue_ToInt32(&args[0]) : -1);
    r = RValue_Undefined();
}
// test_perform(type, subtype[, id]): an event of the instance's own object on it (self
// without an id), as a script asks for one by name; whether it was dispatched.
void F_Perform(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    r = RValue_Real(0);
    CScriptObject* target = argc > 2 ? VM_FindInstanceById(RValue_ToInt32(&args[2])) : self;
    if (argc < 2 || !target || target->m_objectKind != OBJK_Instance) return;
    auto* inst = static_cast<CInstance*>(target);
    r = RValue_Real(Event_DispatchObject(target, target, inst->i_objectindex, RValue_ToInt32(&args[0]),
                                         RValue_ToInt32(&args[1]), false));
}

const char kPrint[] = "    call.i show_debug_message 1\n    popnull.v\n";

// A code entry that prints text, then runs extra.
std::string Say(const std::string& name, const std::string& text, const std::string& extra = "")
{
    return ".code " + name + " locals=1\n    push.s \"" + text + "\"\n    conv.s.v\n" + kPrint + extra +
           "    exit.i\n.end\n";
}
std::string Push(int value)
{
    return "    push.i " + std::to_string(value) + "\n    conv.i.v\n";
}
const char kThrow[] = "    push.s \"boom\"\n    conv.s.v\n    call.i @@@throw@@ 1\n    popnull.v\n";
// try { body } catch (e) { } with labels of the given suffix.
std::string TryCatch(const std::string& body, const std::string& tag)
{
    return "    push.i -1\n    conv.i.v\n    push.i &C" + tag +
           "\n    conv.i.v\n    call.i @@@try_hook@@ 2\n"
           "    popnull.v\n" +
           body + "    call.i @@@try_unhook@@ 0\n    popnull.v\n    b N" + tag + "\nC" + tag +
           ":\n    pop.v.v local.e\n    call.i @@@finish_catch@@ 0\n    popnull.v\nN" + tag + ":\n";
}

class GameFlow : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = []
        {
            Function_Add("test_make", F_Make, 1, false);
            Function_Add("test_goto", F_Goto, 1, false);
            Function_Add("test_perform", F_Perform, -1, false);
            testgame::AddInstanceBuiltin();
        };
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        HostGame::TearDown();
    }
    // Runs the game for the given frames; log adds the engine's log to the lines.
    int RunGame(const std::string& source, long long frames, bool log = false)
    {
        return Run("-game \"" + Write(source) + "\"" + (log ? " -debugoutput" : ""), frames);
    }
    // For death tests: runs the game with what it prints on standard error; the
    // process ends with the game's own status, or with wentOn when the run returns.
    [[noreturn]] void RunToExit(const std::string& source, long long frames, int wentOn)
    {
        g_ConsoleOutput.logCallback = [](const char* t) { fprintf(stderr, "%s\n", t); };
        RunGame(source, frames);
        _exit(wentOn);
    }
    // The lines that begin with prefix, in order.
    std::vector<std::string> Lines(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    void (*m_saved)() = nullptr;
};

using Texts = std::vector<std::string>;
} // namespace

// Room First makes a persistent Mark at run time and goes to room Second, which has
// a Mark placed under the id after First's. The made one must take the id after the
// header's last id, or the two meet in Second as one instance.
TEST_F(GameFlow, RunTimeIdsFollowTheHeadersLastIdSoNoPlacedInstanceOfAnotherRoomIsMet)
{
    const std::string src = std::string(R"(
.lastid 100050
.code spawner_create
    push.i 1
    conv.i.v
    call.i test_make 1
    pop.v.v self.made
    push.v self.made
    push.s "made {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
)") + Push(1) + "    call.i test_goto 1\n    popnull.v\n    exit.i\n.end\n" +
                            R"(
.code mark_step
    push.v self.id
    push.s "step {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    exit.i
.end
.object Spawner
    .event create 0 spawner_create
.endobject
.object Mark persistent=1
    .event step 0 mark_step
.endobject
.rooms 0 1
.room First
    .instance Spawner 0 0 100001
    .order 100001
.endroom
.room Second
    .instance Mark 0 0 100002
    .order 100002
.endroom
)";
    ASSERT_EQ(RunGame(src, 1), 0);
    EXPECT_EQ(Lines("made "), (Texts{"made 100051"}));
    Texts steps = Lines("step ");
    std::sort(steps.begin(), steps.end());
    EXPECT_EQ(steps, (Texts{"step ref instance 100002", "step ref instance 100051"}));
}

// game_end runs the game-end scripts once, before its console line; a game_end
// inside them, or any later one while the game is ending, is refused: neither
// its code nor a line of its own.
TEST_F(GameFlow, GameEndRunsTheGameEndScriptsOnceAndRefusesALaterRequest)
{
    const std::string src = Say("bye", "game-end script", Push(7) + "    call.i game_end 1\n    popnull.v\n") + R"(
.gameend bye
.code main
)" + Push(3) + "    call.i game_end 1\n    popnull.v\n" + Push(6) + "    call.i game_end 1\n    popnull.v\n" +
                            "    call.i game_end 0\n    popnull.v\n    push.i 0\n    ret.i\n.end\n";
    // The run ends with the first code given.
    ASSERT_EQ(RunGame(src, 1, true), 3);
    Texts seen;
    for (const std::string& l : lines)
        if (l == "game-end script" || l.rfind("###game_end###", 0) == 0) seen.push_back(l);
    EXPECT_EQ(seen, (Texts{"game-end script", "###game_end###3"}));
}

// Once the game is ending nothing takes the end back: a load queued in the frame
// whose room change ends the game is dropped (it would restore the saved game's
// running state), and a restart asked for after game_end is refused. Either would
// run the Step event again.
TEST_F(GameFlow, NoLoadOrRequestCancelsAnEndUnderWay)
{
    using gamesrc::Call;
    using gamesrc::Do;
    using gamesrc::Num;
    using gamesrc::Str;
    struct Case
    {
        const char* name;
        std::string once; // run by the first Step event only
        int status;
    } cases[] = {
        {"a load, then a room whose creation code ends the game",
         Do(Call("game_save", {Str("s.sav")})) + Do(Call("game_load", {Str("s.sav")})) +
             Do(Call("room_goto", {Num(1)})),
         5},
        {"game_end, then game_restart", Do(Call("game_end")) + Do(Call("game_restart")), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        lines.clear();
        const std::string src = ".code init\n" + gamesrc::Set("done", Num(0)) + "    exit.i\n.end\n.glob init\n" +
                                ".code ctl_step\n" + Do(Call("show_debug_message", {Str("step")})) +
                                gamesrc::Get("done") + "    push.i 0\n    set.i.v eq\n    bf skip\n" +
                                gamesrc::Set("done", Num(1)) + c.once + "skip:\n    exit.i\n.end\n" +
                                Say("ending", "room B", Do(Call("game_end", {Num(5)}))) + R"(
.object Ctl
    .event step 0 ctl_step
.endobject
.rooms 0 1
.room A
    .instance Ctl 0 0 100001
.endroom
.room B code=ending
.endroom
)";
        EXPECT_EQ(RunGame(src, 6), c.status);
        EXPECT_EQ(Lines("step"), Texts{"step"});
    }
}

// Collision pairs are made for bit 57 of the feature mask, which a low word with
// bit 31 set gives as well, and for every archive older than the mask.
TEST_F(GameFlow, TheFeatureMasksBit57AsksForCollisionPairs)
{
    const char* game = R"(
.object A
    .event collision B
.endobject
.object B
.endobject
.rooms 0
.room Only
.endroom
)";
    struct Case
    {
        const char* header;
        const char* counts;
    } cases[] = {
        {".version 17\n", "obj_col_numb=0 physobjcount=0 resizes 0 final size 0"},
        {".version 17\n.featuremask 0x0200000000000000\n",
         "obj_col_numb=1 physobjcount=0 resizes 0 final size 1"},
        {".version 17\n.featuremask 0x80000000\n", "obj_col_numb=1 physobjcount=0 resizes 0 final size 1"},
        {".version 17\n.featuremask 0x01FFFFFF7FFFFFFF\n",
         "obj_col_numb=0 physobjcount=0 resizes 0 final size 0"},
        {".version 11\n", "obj_col_numb=1 physobjcount=0 resizes 0 final size 1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.header);
        lines.clear();
        ASSERT_EQ(RunGame(std::string(c.header) + game, 1, true), 0);
        Texts made = Lines("CreateColPairs took ");
        ASSERT_EQ(made.size(), 1u);
        EXPECT_NE(made[0].find(c.counts), std::string::npos) << made[0];
    }
}

// Script exceptions out of events, in one Step event: forty throws of a user event
// that the Step event catches, after which it still runs as itself and can fire
// another event; then one that nothing catches, which reaches the game's
// unhandled-exception handler with neither event current any more.
TEST_F(GameFlow, ExceptionsOutOfEventsLeaveTheEventStateAsItWas)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string tries;
    for (int k = 0; k < 40; ++k)
        tries +=
            TryCatch(Push(10) + Push(7) + "    call.i test_perform 2\n    popnull.v\n", std::to_string(k));
    const std::string src =
        Say("setup", "setup",
            "    push.i @handler\n    conv.i.v\n    call.i exception_unhandled_handler 1\n"
            "    popnull.v\n") +
        ".code handler\n    pushbuiltin.v event_type\n    push.s \"handler sees type {0}\"\n    conv.s.v\n" +
        "    call.i show_debug_message 2\n    popnull.v\n    push.d 7\n    conv.d.v\n    ret.v\n.end\n" +
        ".code a_step locals=1\n" + tries +
        "    pushbuiltin.v event_type\n    push.s \"step sees type {0}\"\n    conv.s.v\n" +
        "    call.i show_debug_message 2\n    popnull.v\n" + Push(11) + Push(7) +
        "    call.i test_perform 2\n" + "    popnull.v\n" + Push(10) + Push(7) +
        "    call.i test_perform 2\n    popnull.v\n    exit.i\n.end\n" +
        Say("user0", "user 0 throws", kThrow) + Say("user1", "user 1 runs") + R"(
.glob setup
.object A
    .event step 0 a_step
    .event other 10 user0
    .event other 11 user1
.endobject
.rooms 0
.room Only
    .instance A 0 0 100001
.endroom
)";
    testgame::ExitWithoutLeakCheck noLeakCheck;
    EXPECT_EXIT(RunToExit(src, 1, 100), testing::ExitedWithCode(7),
                "step sees type 3\n+user 1 runs\n+user 0 throws\n+handler sees type 0\n");
}

// With no current room no event is dispatched: the game's global initialisation runs
// before the first room, and an event asked for there on an instance placed ahead of
// play does not run.
TEST_F(GameFlow, NoEventReachesAnInstanceWhileThereIsNoCurrentRoom)
{
    const std::string src = Say("a_user", "user event ran") + R"(
.object A
    .event other 10 a_user
.endobject
.code init
)" + Push(100005) + Push(0) +
                            "    call.i test_instance 2\n    popnull.v\n" + Push(100005) + Push(10) +
                            Push(7) + "    call.i test_perform 3\n    push.s \"dispatched {0}\"\n    conv.s.v\n" +
                            "    call.i show_debug_message 2\n    popnull.v\n    exit.i\n.end\n" + R"(
.glob init
.rooms 0
.room Only
.endroom
)";
    EXPECT_EQ(RunGame(src, 1), 0);
    EXPECT_EQ(Lines("dispatched"), (Texts{"dispatched 0"}));
    EXPECT_TRUE(Lines("user event ran").empty());
}

// An error in a room's creation code is reported as such, with the room's name.
TEST_F(GameFlow, AnErrorInARoomsCreationCodeNamesTheRoom)
{
    testgame::ExitWithoutLeakCheck noLeakCheck;
    const std::string src = R"(
.code room_code
    push.s "abc"
    conv.s.d
    popnull.d
    exit.i
.end
.rooms 0
.room Hall code=room_code
.endroom
)";
    // The box goes to the platform's message dialog, which the runner's start hands
    // to the error layer; the console has the error once, before the dialog opens.
    EXPECT_EXIT(
        {
            HostDialogs_SetResponder(
                [](const HostDialogShown& shown, HostDialogAnswer*)
                {
                    fprintf(stderr, "dialog: %s\n", shown.text.c_str());
                    return true;
                });
            RunToExit(src, 1, 100);
        },
        testing::ExitedWithCode(1),
        "ERROR!!! :: #{92}\nFATAL ERROR in Room Creation Code for room Hall\n+unable to convert string \"abc\" to "
        "float.*"
        "dialog: \r\n_{43}\r\n#{92}\r\nFATAL ERROR in Room Creation Code for room Hall\r\n");
}
