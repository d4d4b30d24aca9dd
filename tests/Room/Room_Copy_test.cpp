// Rooms made from other rooms, in a running game: room_assign's room holds the
// instances of its records, out of play, and every room entered from it gets
// copies of them (active and deactivated) in place of new ones.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Main.h"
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
// test_assign(index, source): room_assign.
void F_Assign(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    r = RValue_Real(argc > 1 && Room_Assign(RValue_ToInt32(&args[0]), RValue_ToInt32(&args[1])) ? 1 : 0);
}

std::string Say(const std::string& name, const std::string& text, const std::string& extra = "")
{
    return ".code " + name + "\n    push.s \"> " + text + "\"\n    conv.s.v\n    call.i show_debug_message 1\n" +
           "    popnull.v\n" + extra + "    exit.i\n.end\n";
}

// Room 0 assigns room 1 (one placed A) to room 2 in its creation code.
const std::string kGame = Say("a_create", "A create") + Say("a_step", "A step") + Say("a_code", "A code") +
                          Say("first_code", "first room code",
                              "    push.i 1\n    conv.i.v\n    push.i 2\n    conv.i.v\n"
                              "    call.i test_assign 2\n    popnull.v\n") +
                          R"(
.object A
    .event create 0 a_create
    .event step 0 a_step
.endobject
.rooms 0 1 2
.room First code=first_code
.endroom
.room Source
    .instance A 10 20 100001 code=a_code
.endroom
.room Target
.endroom
)";

class RoomCopy : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = [] { Function_Add("test_assign", F_Assign, 2, false); };
        g_PendingRoomCode = -1;
    }
    void TearDown() override
    {
        Run_EndGame();
        g_RunnerEmbedderBuiltins = m_saved;
        g_PendingRoomCode = -1;
    }
    static std::vector<std::string> Trace(testgame::Game& g)
    {
        std::vector<std::string> out;
        for (const std::string& l : g.Output())
            if (l.rfind("> ", 0) == 0) out.push_back(l.substr(2));
        g.ClearOutput();
        return out;
    }
    void (*m_saved)() = nullptr;
};

using Lines = std::vector<std::string>;
} // namespace

TEST_F(RoomCopy, AnAssignedRoomHoldsItsInstancesOutOfPlayAndTheRoomEnteredCopiesThem)
{
    struct Case
    {
        const char* what;
        bool clearRecords; // room_instance_clear on the assigned room before entering it
        Lines entering;
    };
    const Case cases[] = {
        // The copy stands in for the record's instance: created once, in its place.
        {"with its records", false, {"A create", "A code"}},
        // The instances are the room's own, not remade from records.
        {"records cleared", true, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        testgame::Game g(kGame);
        ASSERT_TRUE(g.ok()) << g.error();
        Run_StartGame(false);
        EXPECT_EQ(Trace(g), (Lines{"first room code"}));
        CRoom* assigned = Room_GetByIndex(2);
        ASSERT_NE(assigned, nullptr);
        ASSERT_EQ(assigned->activeInstances.count, 1);
        CInstance* held = assigned->activeInstances.head;
        EXPECT_EQ(held->i_id, 100001);
        EXPECT_EQ(held->i_x, 10.0f);
        // Out of play: not found by id, and it takes no part in the frame's events.
        EXPECT_EQ(VM_FindInstanceById(100001), nullptr);
        Run_Update();
        EXPECT_EQ(Trace(g), Lines{});
        if (c.clearRecords) assigned->ClearInstanceRecords();

        held->i_y = 77; // a copy takes the held instance's state
        Run_ChangeRoom(2);
        EXPECT_EQ(Trace(g), c.entering);
        ASSERT_NE(g_CurrentRoom, nullptr);
        ASSERT_EQ(g_CurrentRoom->activeInstances.count, 1);
        CInstance* copy = VM_FindInstanceById(100001);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, held);
        EXPECT_EQ(copy, g_CurrentRoom->activeInstances.head);
        EXPECT_EQ(copy->i_y, 77.0f);
        EXPECT_TRUE(copy->m_Instflags & INSTANCE_ON_LAYER);
        Run_Update();
        EXPECT_EQ(Trace(g), (Lines{"A step"}));
        EXPECT_EQ(assigned->activeInstances.count, 1);
        Run_EndGame();
    }
}

TEST_F(RoomCopy, ADeactivatedInstanceOfTheSourceIsCopiedOntoTheDeactivatedListWithItsMark)
{
    testgame::Game g(kGame);
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    CRoom* assigned = Room_GetByIndex(2);
    ASSERT_NE(assigned, nullptr);
    CInstance* held = assigned->activeInstances.head;
    ASSERT_NE(held, nullptr);
    // As a room keeps an instance deactivated when it moves it between its lists.
    assigned->activeInstances.Unlink(held);
    held->m_Instflags |= INSTANCE_DEACTIVATED | INSTANCE_ON_DEACTIVATED_LIST;
    assigned->deactivatedInstances.Append(held);
    assigned->ClearInstanceRecords();
    Trace(g);

    Run_ChangeRoom(2);
    ASSERT_NE(g_CurrentRoom, nullptr);
    EXPECT_EQ(g_CurrentRoom->activeInstances.count, 0);
    ASSERT_EQ(g_CurrentRoom->deactivatedInstances.count, 1);
    CInstance* copy = g_CurrentRoom->deactivatedInstances.head;
    EXPECT_TRUE(copy->m_Instflags & INSTANCE_ON_DEACTIVATED_LIST);
    EXPECT_EQ(VM_FindInstanceById(100001), copy);
    // Out of its object's lists: no events reach it.
    Run_Update();
    EXPECT_EQ(Trace(g), Lines{});
}
