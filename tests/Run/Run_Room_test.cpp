// Room switching and the game's start, end and restart, end to end: assembled
// games whose events print a trace line each ("> ..."), started and switched with
// the runner's own entry points, and the room states and carried instances they
// leave behind.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Object/Event_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Files/Runner/Runner_Main.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Queues a room switch from a game's code. The switch does not happen inside the call: when A's
// Create calls this in a test below, P's Create still runs before the room is left.
void F_Goto(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Room_Goto(argc > 0 ? RValue_ToInt32(&args[0]) : -1);
    r = RValue_Undefined();
}
void F_Restart(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    Room_RequestRestart();
    r = RValue_Undefined();
}
// The kind check has to come before the cast, since self may be null or a script object that is
// not an instance.
void F_DestroySelf(RValue& r, CScriptObject* self, CScriptObject*, int32_t, RValue*)
{
    if (self && self->m_objectKind == OBJK_Instance) Instance_Destroy(static_cast<CInstance*>(self));
    r = RValue_Undefined();
}
// test_make(object): a new instance at depth 0 of the current room.
void F_Make(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Without an argument the object index is -1. When no instance comes back, the code gets -1 in
    // place of an id.
    CInstance* i = Instance_CreateDepth(argc > 0 ? RValue_ToInt32(&args[0]) : -1, 0, nullptr, nullptr, 0, 0);
    r = RValue_Real(i ? i->i_id : -1);
}

// A code entry that prints "> text", then runs extra (more instructions).
std::string Say(const std::string& name, const std::string& text, const std::string& extra = "")
{
    // The "> " marker is what Trace looks for. The extra instructions sit after popnull, so they
    // start with the message's result off the stack, and the trace line is printed before anything
    // they do. The text goes between quotes unescaped, so it must hold no quote of its own.
    return ".code " + name + "\n    push.s \"> " + text +
           "\"\n    conv.s.v\n    call.i show_debug_message 1\n" + "    popnull.v\n" + extra +
           "    exit.i\n.end\n";
}
// Instructions for calling a builtin with one integer, meant as the extra of Say.
// Call("test_goto", 1) pushes 1, converts it to a variant, calls with one argument and drops the
// result, which leaves the stack as it was.
std::string Call(const std::string& builtin, int arg)
{
    return "    push.i " + std::to_string(arg) + "\n    conv.i.v\n    call.i " + builtin +
           " 1\n    popnull.v\n";
}

// Puts the test builtins in place before a test body assembles its game, and restores the globals
// afterwards. Each game is a local of its test body, so it is gone by the time TearDown runs.
class RoomRun : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = []
        {
            Function_Add("test_goto", F_Goto, 1, false);
            Function_Add("test_restart", F_Restart, 0, false);
            Function_Add("test_destroy_self", F_DestroySelf, 0, false);
            Function_Add("test_make", F_Make, 1, false);
        };
        // Both values are globals that outlive a test, and some tests below end with one of them
        // set. A leftover end code or failed start would reach the next test's room switch.
        g_PendingRoomCode = -1;
        g_FrameState.gameStartFailed = false;
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        g_PendingRoomCode = -1;
        g_FrameState.gameStartFailed = false;
    }
    // The trace lines printed since the last call.
    std::vector<std::string> Trace(testgame::Game& g)
    {
        std::vector<std::string> out;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. The runner's own messages are passed over and the two marker characters cut
        // off.
        for (const std::string& l : g.Output())
            if (l.rfind("> ", 0) == 0) out.push_back(l.substr(2));
        // This drops the untraced lines as well, so a test that wants the runner's own messages
        // must read OutputText before calling Trace.
        g.ClearOutput();
        return out;
    }
    // The ids on the current room's active list, in order.
    static std::vector<int32_t> Active()
    {
        // Stays empty when there is no current room, so an empty result alone does not tell an
        // empty room from none.
        std::vector<int32_t> ids;
        if (g_CurrentRoom)
            for (CInstance* i = g_CurrentRoom->activeInstances.head; i; i = i->m_pNext)
                ids.push_back(i->i_id);
        return ids;
    }
    void (*m_saved)() = nullptr;
};

using Lines = std::vector<std::string>;
} // namespace

// The .order line names 100002 first, so B is created before A although A is placed first. Each
// instance goes through all its creation steps before the next one begins: for A these are
// precreate event, precreate code, Create event and instance code.
TEST_F(RoomRun, RoomStartRunsCreationInTheRoomsOrderThenGameStartRoomCodeAndRoomStart)
{
    const std::string src =
        Say("a_pre", "A precreate") + Say("a_create", "A create") + Say("b_create", "B create") +
        Say("a_code", "A code") + Say("a_precode", "A precode") + Say("b_code", "B code") +
        Say("gs", "game start") + Say("rs", "room start") + Say("room_code", "room code") + R"(
.object A
    .event precreate 0 a_pre
    .event create 0 a_create
    .event other 2 gs
    .event other 4 rs
.endobject
.object B
    .event create 0 b_create
.endobject
.rooms 0
.room First code=room_code
    .instance A 0 0 100001 code=a_code precreate=a_precode
    .instance B 0 0 100002 code=b_code
    .order 100002 100001
.endroom
)";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    EXPECT_EQ(Trace(g), (Lines{"B create", "B code", "A precreate", "A precode", "A create", "A code",
                               "game start", "room code", "room start"}));
    EXPECT_EQ(g_CurrentRoomIndex, 0);
    ASSERT_NE(g_CurrentRoom, nullptr);
    EXPECT_EQ(g_CurrentRoom, Run_GetRoomState(0));
    // The active list follows the placement order, 100001 then 100002, and not the creation order
    // that the trace has just shown.
    EXPECT_EQ(Active(), (std::vector<int32_t>{100001, 100002}));
    EXPECT_EQ(g_CurrentRoom->creationOrderCount, 0); // used once
    Run_EndGame();
    EXPECT_EQ(g_CurrentRoom, nullptr);
    EXPECT_EQ(VM_FindInstanceById(100001), nullptr);
}

TEST_F(RoomRun, GotoLeavesWithRoomEndThenCleanUpAndAFirstRoomRequestSwitchesBeforeTheFirstFrame)
{
    const std::string src = Say("a_create", "A create", Call("test_goto", 1)) + Say("a_end", "A room end") +
                            Say("a_clean", "A clean up") + Say("b_create", "B create") +
                            Say("b_start", "B room start") + Say("p_end", "P room end") +
                            Say("p_start", "P room start") + Say("p_clean", "P clean up") +
                            Say("p_create", "P create") + R"(
.object A
    .event create 0 a_create
    .event other 5 a_end
    .event cleanup 0 a_clean
.endobject
.object B
    .event create 0 b_create
    .event other 4 b_start
.endobject
.object P persistent=1
    .event create 0 p_create
    .event other 4 p_start
    .event other 5 p_end
    .event cleanup 0 p_clean
.endobject
.rooms 0 1
.room First
    .instance A 0 0 100001
    .instance P 5 6 100003
.endroom
.room Second
    .instance B 0 0 100002
.endroom
)";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    // A's Create asks for room 1 while First is still being set up, and the whole switch is over
    // when this call returns. P has a Room Start event but prints it just once, after B's Create,
    // so First never gets its own Room Start.
    Run_StartGame(false);
    // Room End reaches every instance before the state's destruction gives the
    // non-persistent one its Clean Up; the persistent one is carried in, at the head.
    EXPECT_EQ(Trace(g), (Lines{"A create", "P create", "A room end", "P room end", "A clean up", "B create",
                               "P room start", "B room start"}));
    EXPECT_EQ(g_CurrentRoomIndex, 1);
    // First is not persistent, so leaving it destroys its state.
    EXPECT_EQ(Run_GetRoomState(0), nullptr);
    EXPECT_EQ(Active(), (std::vector<int32_t>{100003, 100002}));
    CInstance* p = VM_FindInstanceById(100003);
    ASSERT_NE(p, nullptr);
    // 5 is where First placed P: a carried instance keeps its position.
    EXPECT_EQ(p->i_x, 5.0f);
    EXPECT_EQ(g_CarriedCount, 0);

    // Game end: Room End, Game End, then Clean Up of the persistent one.
    Run_EndGame();
    // B has no Room End or Clean Up event and P has no Game End event, so two lines are all that
    // can show here.
    EXPECT_EQ(Trace(g), (Lines{"P room end", "P clean up"}));
}

TEST_F(RoomRun, APersistentRoomKeepsItsInstancesAndRunsNoCreationTheSecondTime)
{
    const std::string src = Say("k_create", "K create") + Say("k_start", "K room start") +
                            Say("k_end", "K room end") + Say("k_clean", "K clean up") +
                            Say("room_code", "kept room code") + R"(
.object K
    .event create 0 k_create
    .event other 4 k_start
    .event other 5 k_end
    .event cleanup 0 k_clean
.endobject
.rooms 0 1
.room Hall
.endroom
.room Kept persistent=1 code=room_code
    .instance K 0 0 100001
.endroom
)";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    // Run_ChangeRoom switches at once, with no pending code and no Run_RoomSwitch in between.
    Run_ChangeRoom(1);
    EXPECT_EQ(Trace(g), (Lines{"K create", "kept room code", "K room start"}));
    CInstance* k = VM_FindInstanceById(100001);
    ASSERT_NE(k, nullptr);
    // Remembered to prove below that the second visit gets the very same state back, not a rebuilt
    // one.
    CRoom* kept = g_CurrentRoom;

    Run_ChangeRoom(0);
    // Left without Clean Up; kept in its state, out of the id table meanwhile.
    EXPECT_EQ(Trace(g), (Lines{"K room end"}));
    EXPECT_EQ(Run_GetRoomState(1), kept);
    EXPECT_EQ(VM_FindInstanceById(100001), nullptr);
    EXPECT_EQ(kept->activeInstances.count, 1);

    Run_ChangeRoom(1);
    // Neither the Create event nor the room code runs again; Room Start is the one event that
    // marks the return.
    EXPECT_EQ(Trace(g), (Lines{"K room start"}));
    EXPECT_EQ(g_CurrentRoom, kept);
    EXPECT_EQ(VM_FindInstanceById(100001), k);

    // The game's end destroys the kept state too: its instance gets Clean Up then.
    Run_ChangeRoom(0);
    // Throws away the Room End line of this last leave, so that the next trace holds only what the
    // game's end prints.
    Trace(g);
    Run_EndGame();
    // No Room End here: the kept room is not the current one when the game ends, and its instance
    // already had that event on leaving.
    EXPECT_EQ(Trace(g), (Lines{"K clean up"}));
    EXPECT_EQ(g_RoomStateCount, 0);
}

TEST_F(RoomRun, ACarriedInstanceMeetsTheRoomsInstanceOfItsIdAndGivesItItsValues)
{
    const std::string src = Say("p_create", "P create") + Say("p_start", "P room start") + R"(
.object P persistent=1
    .event create 0 p_create
    .event other 4 p_start
.endobject
.rooms 0 1
.room First
    .instance P 7 8 100001
.endroom
.room Second
    .instance P 1 2 100001
.endroom
)";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    CInstance* carried = VM_FindInstanceById(100001);
    ASSERT_NE(carried, nullptr);
    // Moved away from both placements, 7 8 in First and 1 2 in Second, so that the position found
    // later shows whose values won.
    carried->SetPosition(40, 50);
    Trace(g);
    Run_ChangeRoom(1);
    // No second "P create": the id that both rooms place does not go through creation again.
    EXPECT_EQ(Trace(g), (Lines{"P room start"}));
    CInstance* there = VM_FindInstanceById(100001);
    ASSERT_NE(there, nullptr);
    EXPECT_EQ(there->i_x, 40.0f);
    EXPECT_EQ(there->i_y, 50.0f);
    // One entry, not two: the carried instance and the placed one end up as a single instance.
    EXPECT_EQ(Active(), (std::vector<int32_t>{100001}));
    Run_EndGame();
}

TEST_F(RoomRun, RestartEndsTheGameAndRebuildsTheFirstRoomAsAtTheStart)
{
    const std::string src = Say("a_create", "A create") + Say("gs", "game start") + Say("ge", "game end") +
                            Say("a_clean", "A clean up") + Say("p_clean", "P clean up") +
                            Say("p_create", "P create") + R"(
.object A
    .event create 0 a_create
    .event other 2 gs
    .event cleanup 0 a_clean
.endobject
.object P persistent=1
    .event create 0 p_create
    .event other 3 ge
    .event cleanup 0 p_clean
.endobject
.rooms 0 1
.room First
    .instance A 3 4 100001
    .instance P 0 0 100002
    .order 100002 100001
.endroom
.room Second
.endroom
)";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    const Lines first = Trace(g);
    EXPECT_EQ(first, (Lines{"P create", "A create", "game start"}));
    const std::vector<int32_t> firstIds = Active();
    // A dies with First, while P is persistent and comes along. When the restart is requested, P
    // is therefore the only instance left to get Game End and Clean Up.
    Run_ChangeRoom(1);
    EXPECT_EQ(Trace(g), (Lines{"A clean up"}));

    Room_RequestRestart();
    // False means that the game goes on: a restart is carried out inside the switch and does not
    // stop the frame loop.
    EXPECT_FALSE(Run_RoomSwitch());
    // Game End and Clean Up of the persistent instance, which is freed; then the
    // first room is built again in its archive order.
    const Lines restarted = Trace(g);
    const Lines ending{"game end", "P clean up"};
    // The iterators below step two lines in, which would run past the end of a shorter trace.
    ASSERT_GE(restarted.size(), ending.size());
    EXPECT_EQ(Lines(restarted.begin(), restarted.begin() + 2), ending);
    EXPECT_EQ(Lines(restarted.begin() + 2, restarted.end()), first);
    EXPECT_EQ(Active(), firstIds);
    EXPECT_EQ(g_CurrentRoomIndex, 0);
    EXPECT_EQ(VM_FindInstanceById(100001)->i_x, 3.0f);

    // An instance of a UI layer outlives the restart: carried into the first room,
    // at the head, without its creation events again.
    CLayer* hud = Layer_Create(g_CurrentRoom, 0, "hud", LAYER_DRAWSPACE_GUI);
    // Object 0 is A, so this is a second A beside the placed 100001. Its own "A create" line is
    // cleared by the Trace below.
    CInstance* ui = Instance_CreateLayer(0, hud->id, nullptr, nullptr, 0, 0);
    ASSERT_NE(ui, nullptr);
    ASSERT_TRUE(ui->m_Instflags & INSTANCE_UI_LAYER);
    Trace(g);
    Room_RequestRestart();
    // With two A instances alive, the counts tell them apart: one Clean Up and one Create belong
    // to the placed A, while Game Start comes twice, once for each.
    Run_RoomSwitch();
    // It gets no Clean Up and no Create, but the new game's Game Start.
    EXPECT_EQ(Trace(g), (Lines{"game end", "P clean up", "A clean up", "P create", "A create", "game start",
                               "game start"}));
    EXPECT_EQ(VM_FindInstanceById(ui->i_id), ui);
    ASSERT_NE(g_CurrentRoom, nullptr);
    EXPECT_EQ(g_CurrentRoom->activeInstances.head, ui);
    Run_EndGame();
}

TEST_F(RoomRun, EndCodesEndTheGameAndAFailedStartEndsItInsteadOfRunningRoomless)
{
    testgame::Game g(".rooms 0\n.room Only\n.endroom\n");
    ASSERT_TRUE(g.ok()) << g.error();
    g_GameRunning = true;
    for (int32_t code : {ROOM_CODE_END, ROOM_CODE_ERROR_END})
    {
        // Set again on each round, because the code before has just turned it off.
        g_GameRunning = true;
        g_PendingRoomCode = code;
        EXPECT_TRUE(Run_RoomSwitch());
        EXPECT_FALSE(g_GameRunning);
    }
    g_PendingRoomCode = ROOM_CODE_NONE;
    EXPECT_FALSE(Run_RoomSwitch());

    // An end requested before the first room: no room is entered.
    g_GameRunning = true;
    // The request is already waiting when the game starts, so the start has to notice it before it
    // enters room 0.
    g_PendingRoomCode = ROOM_CODE_END;
    g.ClearOutput();
    Run_StartGame(false);
    EXPECT_NE(g.OutputText().find("Game ended before loading first room"), std::string::npos);
    EXPECT_FALSE(g_GameRunning);
    EXPECT_EQ(g_CurrentRoom, nullptr);
}

// Extension initialisation that fails (a file's initialisation function is found
// nowhere): reported, and the next frame ends the game.
TEST_F(RoomRun, AFailedExtensionInitialisationEndsTheGameInsteadOfRunningRoomless)
{
    testgame::Game g(".extension Broken\n.extfile \"b.ext\" init=nowhere\n.rooms 0\n.room Only\n.endroom\n");
    ASSERT_TRUE(g.ok()) << g.error();
    g_GameRunning = true;
    g_PendingRoomCode = ROOM_CODE_NONE;
    g.ClearOutput();
    Run_StartGame(false);
    EXPECT_NE(g.OutputText().find("Extension initialisation failed"), std::string::npos);
    // The start gives up before it reaches the stage of entering a room.
    EXPECT_EQ(g.OutputText().find("About to startroom"), std::string::npos);
    EXPECT_EQ(g_CurrentRoom, nullptr);
    EXPECT_TRUE(g_FrameState.gameStartFailed);
    // With no code requested, the switch returns false, as the test above shows. Here the failed
    // start makes it return true and so end the game.
    EXPECT_TRUE(Run_RoomSwitch());
}

TEST_F(RoomRun, InstancesMadeDuringRoomEndDieWithTheRoomState)
{
    // Object 1 is N. A's Room End prints its line and then makes an N in the room that is being
    // left.
    const std::string src =
        Say("a_end", "A room end", Call("test_make", 1)) + Say("n_clean", "N clean up") + R"(
.object A
    .event other 5 a_end
.endobject
.object N
    .event cleanup 0 n_clean
.endobject
.rooms 0 1
.room First
    .instance A 0 0 100001
.endroom
.room Second
.endroom
)";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    Trace(g);
    Run_ChangeRoom(1);
    // N is not persistent, so it is not carried over; it gets its Clean Up when First's state is
    // destroyed, after the Room End that made it.
    EXPECT_EQ(Trace(g), (Lines{"A room end", "N clean up"}));
    EXPECT_TRUE(Active().empty());
    Run_EndGame();
}
