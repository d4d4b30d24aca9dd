// Rooms: the ROOM chunk in its record versions, the room table and its lookups,
// the room order, run-time rooms, instance records, making running rooms from
// templates, and a second read of the same archive.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Object/Event_Main.h"
#include "Files/Run/Run_State.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Wad.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Three slots, the middle one empty; the first room has views (nine entries),
// placed instances with code and a creation-order list.
const char* kRooms = R"(
.rooms 2 0
.code inst_code
    exit.i
.end
.code pre_code
    exit.i
.end
.code room_code
    exit.i
.end
.object Ball
.endobject
.object Wall
.endobject
.room Start caption=Hello width=800 height=600 speed=60 persistent=1 views=1 showcolour=1 code=room_code
    .view 1 10 20 300 200 0 0 640 480 16 24 5 6 0
    .view 0 0 0 640 480 0 0 640 480 32 32 -1 -1 -1
    .view 0 0 0 640 480 0 0 640 480 32 32 -1 -1 -1
    .view 0 0 0 640 480 0 0 640 480 32 32 -1 -1 -1
    .view 0 0 0 640 480 0 0 640 480 32 32 -1 -1 -1
    .view 0 0 0 640 480 0 0 640 480 32 32 -1 -1 -1
    .view 0 0 0 640 480 0 0 640 480 32 32 -1 -1 -1
    .view 1 0 0 64 48 0 0 640 480 32 32 -1 -1 7
    .view 1 0 0 1 1 0 0 1 1 1 1 1 1 1
    .instance Ball 10 20 100001 code=inst_code precreate=pre_code xscale=2 colour=0x80FF0000 angle=45
    .instance -1 0 0 100002
    .instance Wall 30 40 100003
    .order 100003 100001
.endroom
.emptyroom
.room end noclear=1 version=1
.endroom
)";

class Rooms : public ::testing::Test
{
  protected:
    // Instances are deleted before the unload that takes away the objects and code they refer to.
    // Some tests have already unloaded by themselves, so Unload() can run twice for one test.
    void TearDown() override
    {
        Instance_DeleteAll();
        testgame::Unload();
    }
};

// The caller owns the returned room and deletes it; the instances made for it can be found by id
// afterwards. Callers follow the delete with Instance_DeleteAll(), or leave that to TearDown().
CRoom* Enter(int32_t index)
{
    // What the room start does: a new running room made from the template.
    CRoom* r = new CRoom();
    r->CopyFrom(Room_GetByIndex(index), false, true);
    return r;
}

std::vector<int32_t> Order(const CRoom* r)
{
    return std::vector<int32_t>(r->creationOrder, r->creationOrder + r->creationOrderCount);
}
} // namespace

TEST_F(Rooms, ThreeSlotsWithAnEmptyMiddleLoadAndAnswerLookups)
{
    testgame::Game g(kRooms);
    ASSERT_TRUE(g.ok()) << g.error();
    // The count is of slots, so the empty middle one is included: 3 here, while Room_CollectIds()
    // below yields only the two rooms.
    EXPECT_EQ(Room_GetCount(), 3);
    EXPECT_TRUE(Room_Exists(0));
    EXPECT_FALSE(Room_Exists(1));
    EXPECT_FALSE(Room_Exists(-1));
    EXPECT_FALSE(Room_Exists(3));
    EXPECT_EQ(Room_GetByIndex(1), nullptr);
    EXPECT_STREQ(Room_GetName(0), "Start");
    EXPECT_STREQ(Room_GetName(1), "<undefined>");
    EXPECT_STREQ(Room_GetName(7), "<undefined>");
    int32_t ids[4] = {};
    ASSERT_EQ(Room_CollectIds(ids, 4), 2);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(Room_FindByName("end"), 2);
    EXPECT_EQ(Room_FindByName("End"), -1);
    EXPECT_EQ(Room_FindByName("nothing"), -1);
    // The order from the header: 2 then 0.
    EXPECT_EQ(Room_GetFirst(), 2);
    EXPECT_EQ(Room_GetLast(), 0);
    EXPECT_EQ(Room_Next(2), 0);
    EXPECT_EQ(Room_Previous(0), 2);

    const CRoom* r = Room_GetByIndex(0);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->caption, "Hello");
    EXPECT_EQ(r->width, 800);
    EXPECT_EQ(r->height, 600);
    EXPECT_EQ(r->speed, 60);
    EXPECT_TRUE(r->persistent);
    EXPECT_TRUE(r->viewsEnabled);
    EXPECT_TRUE(r->showColour);
    EXPECT_TRUE(r->clearDisplayBuffer);
    EXPECT_NE(r->creationCode, nullptr);
    EXPECT_STREQ(r->creationCodeName, "");
    // Nine view entries: eight are used and the load says so.
    EXPECT_EQ(g_RoomExtraViews, 1);
    EXPECT_NE(g.OutputText().find("Room Start has 9 views: the first 8 are used"), std::string::npos);
    // The numbers of a .view line are visible, view rectangle, port rectangle, borders, speeds and
    // object. For view 0 that gives x 10, width 300, vertical border 24, horizontal speed 5 and
    // object 0.
    EXPECT_TRUE(r->views[0]->visible);
    EXPECT_EQ(r->views[0]->viewX, 10.0f);
    EXPECT_EQ(r->views[0]->viewWidth, 300.0f);
    EXPECT_EQ(r->views[0]->borderY, 24);
    EXPECT_EQ(r->views[0]->speedX, 5);
    EXPECT_EQ(r->views[0]->followObject, 0);
    // Entry eight of the text follows 7 and entry nine follows 1, so 7 here shows that the extra
    // entry didn't overwrite the last view.
    EXPECT_EQ(r->views[7]->followObject, 7);
    // Each view has its own camera over its rectangle, following its object.
    const CCamera* camera = g_CameraManager.GetCamera(r->views[0]->cameraId);
    ASSERT_NE(camera, nullptr);
    EXPECT_NE(r->views[7]->cameraId, r->views[0]->cameraId);
    EXPECT_EQ(camera->GetViewX(), 10.0f);
    EXPECT_EQ(camera->GetViewWidth(), 300.0f);
    EXPECT_EQ(camera->m_borderY, 24.0f);
    EXPECT_EQ(camera->m_speedX, 5.0f);
    EXPECT_EQ(camera->m_target, 0);

    // The record with object -1 counts as a record; it is left out only when instances are made.
    ASSERT_EQ(r->instanceRecordCount, 3);
    RoomInstanceRecord rec;
    ASSERT_TRUE(r->GetInstanceRecord(0, &rec));
    EXPECT_EQ(rec.x, 10);
    EXPECT_EQ(rec.objectIndex, 0);
    EXPECT_EQ(rec.id, 100001);
    EXPECT_EQ(rec.scaleX, 2.0f);
    // A slot is turned into code through Code_GetBlock(). Ball's record has both codes, while
    // Wall's has no creation code and so yields null.
    EXPECT_NE(Code_GetBlock(r->CreationCodeSlot(0)), nullptr);
    EXPECT_NE(Code_GetBlock(r->PreCreateCodeSlot(0)), nullptr);
    EXPECT_EQ(Code_GetBlock(r->CreationCodeSlot(2)), nullptr);
    // The archive keeps its code ids (the slots live beside the records).
    EXPECT_EQ(rec.creationCode, g.Code("inst_code")->m_codeIndex);
    EXPECT_EQ(rec.preCreateCode, g.Code("pre_code")->m_codeIndex);
    EXPECT_EQ(Order(r), (std::vector<int32_t>{100003, 100001}));

    const CRoom* e = Room_GetByIndex(2);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->caption, nullptr);
    EXPECT_FALSE(e->clearDisplayBuffer);
    EXPECT_EQ(e->creationCode, nullptr);
    EXPECT_EQ(e->instanceRecordCount, 0);
    EXPECT_EQ(e->views[0]->viewWidth, 640.0f);
}

TEST_F(Rooms, RecordAndBytecodeVersionsDecideWhatIsRead)
{
    struct Case
    {
        const char* header;
        const char* roomArgs;
        int32_t orderCount;
        bool physics;
        int32_t gravityY;
    };
    // Gravity is cut towards zero: 9.8 gives 9 and -9.8 gives -9, where rounding down would give
    // -10. Of the record versions tried, only 4 reads the creation order. The physics fields
    // depend on the bytecode version too: version 5 leaves them at 0 although the text sets them.
    const Case cases[] = {
        {".version 17", "version=1 physics=1 gravityy=9.8", 0, true, 9},
        {".version 17", "version=1 physics=1 gravityy=-9.8", 0, true, -9},
        // A float no int32 holds (a damaged archive) saturates; NaN gives 0.
        {".version 17", "version=1 physics=1 gravityy=1e30", 0, true, 2147483647},
        {".version 17", "version=1 physics=1 gravityy=nan", 0, true, 0},
        {".version 17", "version=3", 0, false, 0},
        {".version 17", "version=4", 1, false, 0},
        // Before bytecode version 6 the physics fields are not read.
        {".version 5", "version=4 physics=1 gravityy=9.8", 1, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.header) + " " + c.roomArgs);
        // The text lists one instance and one order entry for every case, so an order count of 0
        // means that the version left the list unread.
        const std::string src = std::string(c.header) + "\n" + testgame::Objects(1) + ".room R " +
                                c.roomArgs + "\n.instance Object0 0 0 100005\n.order 100005\n.endroom\n";
        testgame::Game g(src);
        ASSERT_TRUE(g.ok()) << g.error();
        const CRoom* r = Room_GetByIndex(0);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->creationOrderCount, c.orderCount);
        EXPECT_EQ(r->physicsEnabled, c.physics);
        EXPECT_EQ(r->gravityY, c.gravityY);
        testgame::Unload();
    }
}

// Each chunk is written by hand so that one value is wrong: a null list offset, a list claiming
// 1000000 entries, or 50 slots with no offsets behind them. The load has to stop at the bad value
// rather than read on.
TEST_F(Rooms, MalformedRecordsFailTheLoadWithAMessage)
{
    struct Case
    {
        const char* what;
        const char* chunk;
    };
    // A record whose fixed fields are all there but one list is missing or too long.
    const Case cases[] = {
        {"view list of offset 0", R"(
.chunk ROOM
    .u32 1
    .ptr rec
rec:
    .str "R"
    .u32 0 640 480 30 0 0 0
    .i32 -1
    .u32 0x40000
    .ptr empty
    .u32 0
    .ptr empty empty empty
    .zeros 40
empty:
    .u32 0
.endchunk
)"},
        {"instance list beyond the archive", R"(
.chunk ROOM
    .u32 1
    .ptr rec
rec:
    .str "R"
    .u32 0 640 480 30 0 0 0
    .i32 -1
    .u32 0x40000
    .ptr empty empty
    .ptr many
    .ptr empty empty
    .zeros 40
empty:
    .u32 0
many:
    .u32 1000000
.endchunk
)"},
        {"slot count beyond the chunk", R"(
.chunk ROOM
    .u32 50
.endchunk
)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string error;
        const std::vector<uint8_t> bytes = testgame::Assemble(c.chunk, &error);
        // The text itself has to assemble, so that a failure below comes from the loader and not
        // from a mistake in the chunk.
        ASSERT_FALSE(bytes.empty()) << error;
        EXPECT_FALSE(testgame::LoadBytes(bytes, &error));
        EXPECT_NE(testgame::CollectedText().find("Malformed archive: room"), std::string::npos);
        testgame::Unload();
    }
}

TEST_F(Rooms, RunTimeRoomsAndInstanceRecords)
{
    testgame::Game g(kRooms);
    ASSERT_TRUE(g.ok()) << g.error();
    // A new room goes behind the last slot, so its index is the old count, and its name is built
    // from that index. The empty slot 1 is not reused.
    EXPECT_EQ(Room_Add(), 3);
    EXPECT_STREQ(Room_GetName(3), "__newroom3");
    EXPECT_EQ(Room_GetByIndex(3)->speed, 30);
    EXPECT_EQ(Room_Duplicate(0), 4);
    EXPECT_STREQ(Room_GetName(4), "__newroom4");
    // Duplicating an empty slot fails with -1 and adds nothing: 3 slots plus the added room and
    // one duplicate make 5.
    EXPECT_EQ(Room_Duplicate(1), -1);
    EXPECT_EQ(Room_GetCount(), 5);

    // The duplicate owns copies: clearing the original's records leaves it alone,
    // and the archive's records are forgotten, not freed.
    CRoom* original = Room_GetByIndex(0);
    CRoom* copy = Room_GetByIndex(4);
    original->ClearInstanceRecords();
    EXPECT_EQ(original->instanceRecordCount, 0);
    ASSERT_EQ(copy->instanceRecordCount, 3);
    RoomInstanceRecord rec;
    ASSERT_TRUE(copy->GetInstanceRecord(2, &rec));
    EXPECT_EQ(rec.id, 100003);
    EXPECT_EQ(copy->width, 800);

    // New ids continue after the header's last instance id. A room made from the
    // duplicate before the addition keeps reading its own records.
    CRoom* running = new CRoom();
    running->CopyFrom(copy, false, false);
    const int32_t first = Room_GetLastInstanceId() + 1;
    EXPECT_EQ(copy->AddInstanceRecord(1, 5.9f, -2.5f), first);
    ASSERT_TRUE(running->GetInstanceRecord(2, &rec));
    EXPECT_EQ(rec.id, 100003);
    EXPECT_EQ(running->instanceRecordCount, 3);
    delete running;
    // The id counter is shared by the rooms: adding to room 3 takes the id right after the one
    // given to room 4.
    EXPECT_EQ(Room_GetByIndex(3)->AddInstanceRecord(0, 0, 0), first + 1);
    ASSERT_EQ(copy->instanceRecordCount, 4);
    ASSERT_TRUE(copy->GetInstanceRecord(3, &rec));
    // Positions are stored as whole numbers, cut towards zero: 5.9 becomes 5 and -2.5 becomes -2.
    EXPECT_EQ(rec.x, 5);
    EXPECT_EQ(rec.y, -2);
    EXPECT_EQ(rec.colour, 0xFFFFFFFFu);
    EXPECT_EQ(copy->CreationCodeSlot(3), -1);
    ASSERT_TRUE(copy->GetInstanceRecord(0, &rec));
    EXPECT_EQ(rec.id, 100001);

    // Assigning a room to itself changes nothing; a missing room is refused.
    EXPECT_TRUE(Room_Assign(0, 0));
    EXPECT_EQ(Room_GetByIndex(0), original);
    // The first argument is the room written to, the second the one read from; an empty slot in
    // either place is refused.
    EXPECT_FALSE(Room_Assign(1, 0));
    EXPECT_FALSE(Room_Assign(0, 1));
    EXPECT_TRUE(Room_Assign(3, 0));
    EXPECT_EQ(Room_GetByIndex(3)->width, 800);
    // Room 0's records are cleared: nothing to hold. The duplicate's four records
    // make three instances (not the -1 record), held out of play.
    EXPECT_EQ(Room_GetByIndex(3)->activeInstances.count, 0);
    EXPECT_TRUE(Room_Assign(3, 4));
    EXPECT_EQ(Room_GetByIndex(3)->activeInstances.count, 3);
    EXPECT_EQ(VM_FindInstanceById(100001), nullptr);
}

TEST_F(Rooms, TheCreationOrderListAppliesAtTheFirstEntryOfTheFirstRoomOnly)
{
    // Room 0 comes first in this order.
    std::string src = kRooms;
    // The replaced text is 10 characters long, the length of the old directive. With 0 first, the
    // room that has an .order list is also the first room.
    src.replace(src.find(".rooms 2 0"), 10, ".rooms 0 2");
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    EXPECT_TRUE(Room_IsFirstRoom(Room_GetByIndex(0)));
    // The mark is down until the first entry raises it. Being global, it is what tells the first
    // two entries below apart.
    EXPECT_FALSE(g_RoomFirstRoomMark);

    CRoom* running = Enter(0);
    EXPECT_EQ(Order(running), (std::vector<int32_t>{100003, 100001}));
    EXPECT_TRUE(g_RoomFirstRoomMark);
    CInstance* ball = VM_FindInstanceById(100001);
    ASSERT_NE(ball, nullptr);
    EXPECT_EQ(ball->i_x, 10.0f);
    EXPECT_EQ(ball->i_imagescalex, 2.0f);
    // 0x80FF0000 splits into the blend colour FF0000 in the low 24 bits and an alpha of 0x80,
    // which is 128 of 255 or about 0.5.
    EXPECT_EQ(ball->i_imageblend, 0xFF0000u);
    EXPECT_NEAR(ball->i_imagealpha, 128.0f / 255.0f, 1e-6);
    EXPECT_EQ(ball->i_imageangle, 45.0f);
    EXPECT_EQ(ball->m_pCreationCode, Code_GetBlock(Room_GetByIndex(0)->CreationCodeSlot(0)));
    EXPECT_NE(ball->m_pCreationCode, nullptr);
    // The record with a negative object index creates nothing.
    EXPECT_EQ(VM_FindInstanceById(100002), nullptr);
    delete running;
    // The instances have to go as well as the room: one left with id 100001 would be kept by the
    // next entry, as the last part of the test shows.
    Instance_DeleteAll();

    // Entered again: the instance list's order.
    running = Enter(0);
    // The mark is now set, so the .order list is passed over and the records decide: Ball's 100001
    // before Wall's 100003.
    EXPECT_EQ(Order(running), (std::vector<int32_t>{100001, 100003}));
    delete running;
    Instance_DeleteAll();

    // A second entry while an instance of a record's id exists keeps that instance.
    CInstance* carried = Instance_Create(1, 100001);
    running = Enter(0);
    EXPECT_EQ(VM_FindInstanceById(100001), carried);
    EXPECT_EQ(Order(running), (std::vector<int32_t>{100003}));
    delete running;
}

TEST_F(Rooms, ASecondReadOfTheArchiveRebuildsTheSameRooms)
{
    std::string error;
    const std::vector<uint8_t> bytes = testgame::Assemble(kRooms, &error);
    ASSERT_FALSE(bytes.empty()) << error;
    ASSERT_TRUE(testgame::LoadBytes(bytes, &error)) << error;
    RoomInstanceRecord first{};
    ASSERT_TRUE(Room_GetByIndex(0)->GetInstanceRecord(0, &first));
    const int32_t slot = Room_GetByIndex(0)->CreationCodeSlot(0);
    const int32_t count = Room_GetCount();
    testgame::Unload();
    ASSERT_TRUE(testgame::LoadBytes(bytes, &error)) << error;
    EXPECT_EQ(Room_GetCount(), count);
    RoomInstanceRecord again{};
    ASSERT_TRUE(Room_GetByIndex(0)->GetInstanceRecord(0, &again));
    // Both loads read the same buffer, so byte-for-byte equality needs the code ids in the
    // archive's records to stay as they were.
    EXPECT_EQ(memcmp(&first, &again, sizeof first), 0);
    // The same slot number shows that the second load didn't add its code behind slots left over
    // from the first.
    EXPECT_EQ(Room_GetByIndex(0)->CreationCodeSlot(0), slot);
    EXPECT_NE(Code_GetBlock(slot), nullptr);
    EXPECT_STREQ(Room_GetName(0), "Start");
}

namespace
{
// test_goto(kind, index): 0 goto, 1 previous, 2 next, 3 restart, 4 game restart.
void F_Goto(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t kind = argc > 0 ? RValue_ToInt32(&args[0]) : 0;
    const int32_t index = argc > 1 ? RValue_ToInt32(&args[1]) : 0;
    switch (kind)
    {
    case 0: Room_Goto(index); break;
    case 1: Room_GotoPrevious(); break;
    case 2: Room_GotoNext(); break;
    case 3: Room_Restart(); break;
    default: Room_RequestRestart(); break;
    }
    result = RValue_Undefined();
}

class RoomChanges : public Rooms
{
  protected:
    void SetUp() override
    {
        // The hook is global, so the old value is kept and put back in TearDown(). It has to be
        // set before the test makes its Game, whose code calls test_goto by name.
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = [] { Function_Add("test_goto", F_Goto, 2, false); };
    }
    // The pending code is reset before the base class unloads, so no request outlives the test.
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        g_PendingRoomCode = -1;
        Rooms::TearDown();
    }
    void (*m_saved)() = nullptr;
};
} // namespace

// A pending code of 0 or more is the room to enter, -1 means no request, and in the cases -100
// stands while the game is ending and -400 after an error. Once one of the last two is set, a
// later request leaves it in place: goto 0 at -100 stays at -100 and prints the refusal, while
// from -1 it gives 0.
TEST_F(RoomChanges, RequestsSetThePendingCodeAndReportWhatCannotBe)
{
    struct Case
    {
        const char* what;
        int32_t current, before, kind, index;
        int32_t after;
        const char* error; // the error shown, "" none
        bool exitingMessage;
    };
    // The order is 2 then 0; room 1 is an empty slot.
    const Case cases[] = {
        {"goto an existing room", 2, -1, 0, 0, 0, "", false},
        {"goto an empty slot", 2, -1, 0, 1, -400, "Unexisting room number: 1", false},
        {"goto out of range", 2, -1, 0, 500, -400, "Unexisting room number: 500", false},
        {"goto while ending", 2, -100, 0, 0, -100, "", true},
        {"goto while ending after an error", 2, -400, 0, 0, -400, "", true},
        {"previous in the first room", 2, -1, 1, 0, -400, "Moving to previous room before the first room.",
         false},
        {"previous in the first room while ending", 2, -100, 1, 0, -100, "", true},
        {"previous", 0, -1, 1, 0, 2, "", false},
        {"next", 2, -1, 2, 0, 0, "", false},
        {"next in the last room", 0, -1, 2, 0, -400, "Moving to next room after the last room.", false},
        {"restart the room", 0, -1, 3, 0, 0, "", false},
        {"game restart while ending", 0, -100, 4, 0, -100, "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The index is pushed before the kind because arguments go on the stack last to first, for
        // test_goto(kind, index).
        testgame::Game g(std::string(kRooms) + ".code main\n    push.i " + std::to_string(c.index) +
                         "\n    conv.i.v\n    push.i " + std::to_string(c.kind) +
                         "\n    conv.i.v\n    call.i test_goto 2\n    popnull.v\n    exit.i\n.end\n");
        ASSERT_TRUE(g.ok()) << g.error();
        Room_SetCurrentIndex(c.current);
        g_PendingRoomCode = c.before;
        // Set to something other than 0, so that the check below can tell that an accepted request
        // reset it.
        g_RunState.transitionKind = 5;
        RValue r = g.Run("main");
        RValue_Free(&r);
        EXPECT_EQ(g_PendingRoomCode, c.after);
        const std::string shown = g_pLastErrorText ? g_pLastErrorText->Text() : "";
        if (c.error[0])
        {
            EXPECT_NE(shown.find(c.error), std::string::npos) << shown;
        }
        // Compared in both directions: the refusal has to be printed where expected and absent
        // elsewhere. The game restart at -100 changes nothing and prints no refusal.
        EXPECT_EQ(g.OutputText().find("Unable to change room when exiting the game") != std::string::npos,
                  c.exitingMessage);
        if (c.after >= 0)
        {
            EXPECT_EQ(g_RunState.transitionKind, 0);
        }
        g_PendingRoomCode = -1;
        testgame::Unload();
    }
}

TEST_F(Rooms, InitEmptiesTheTablesAndCountsOnlyRooms)
{
    testgame::Game g(kRooms);
    ASSERT_TRUE(g.ok()) << g.error();
    EXPECT_EQ(Room_CountExisting(), 2);
    EXPECT_EQ(Room_Prepare(), 1);
    // Drops the table, the order list and the count together; an order left behind would name
    // rooms that no longer exist.
    Room_Init();
    EXPECT_EQ(Room_GetCount(), 0);
    EXPECT_EQ(Room_GetOrderCount(), 0);
    EXPECT_EQ(Room_CountExisting(), 0);
}

// Needs no fixture: the text is only assembled and no archive is loaded.
TEST(RoomAssembler, MistakesNameTheLine)
{
    struct Case
    {
        const char* source;
        const char* message;
    };
    // Lines count from 1. A missing .endroom and an unknown code name are reported at the .room
    // line, an unknown object at its .instance line. The last three cases check just part of the
    // message.
    const Case cases[] = {
        {".room A\n", "<text>:1: missing .endroom"},
        {".room A\n.instance Nobody 0 0 1\n.endroom\n", "<text>:2: no object named Nobody"},
        {".room A code=nothing\n.endroom\n", "<text>:1: no code entry named nothing"},
        {".room A width=wide\n.endroom\n", "'width' takes a number"},
        {".room A\n.view 1 2 3\n.endroom\n", ".view"},
        {".room A\n.bogus 1\n.endroom\n", "unknown directive in .room '.bogus'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        std::string error;
        EXPECT_TRUE(testgame::Assemble(c.source, &error).empty());
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST_F(Rooms, GameEndScriptsRunOnce)
{
    testgame::Game g(R"(
.gameend bye
.code bye
    push.s "bye"
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
)");
    ASSERT_TRUE(g.ok()) << g.error();
    g.ClearOutput();
    Game_RunEndScripts();
    // The second call must print nothing, so the output has one "bye".
    Game_RunEndScripts();
    EXPECT_EQ(g.OutputText(), "bye\n");
    EXPECT_FALSE(g_RunningEndScripts);
}

TEST_F(Rooms, OldStyleBackgroundsAndTilesAreRuntimeErrorsAndTheRoomIsStillRead)
{
    struct Case
    {
        const char* lists;
        const char* error;
    };
    const Case cases[] = {
        {"backgrounds=2", "Background found"},
        {"tiles=1", "Room tiles found"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lists);
        // Put down before each load, so that the error of the case before doesn't carry over into
        // this one.
        g_FatalErrorShown = false;
        testgame::Game g(testgame::Objects(1) + ".room Old width=320 " + c.lists +
                         "\n.instance Object0 5 6 100001\n.endroom\n");
        ASSERT_TRUE(g.ok()) << g.error();
        const std::string shown = g_pLastErrorText ? g_pLastErrorText->Text() : "";
        EXPECT_NE(shown.find(c.error), std::string::npos) << shown;
        // Shown as an error, not only printed.
        EXPECT_NE(g.OutputText().find(std::string("ERROR!!! :: ")), std::string::npos) << g.OutputText();
        const CRoom* r = Room_GetByIndex(0);
        ASSERT_NE(r, nullptr);
        // The width, the instance record and the name show that the room was still read in spite
        // of the lists that raised the error.
        EXPECT_EQ(r->width, 320);
        EXPECT_EQ(r->instanceRecordCount, 1);
        EXPECT_STREQ(Room_GetName(0), "Old");
        testgame::Unload();
    }
    // The error was an aborting one.
    g_FatalErrorShown = false;
    // The TearDown() of Rooms doesn't reset this global, so the test does it itself.
    g_PendingRoomCode = -1;
}
