// A room's instance lists: the sweep of dead and scheduled instances, moves
// between the active and deactivated lists, emptying a list while keeping the
// instances of UI layers, and what a room state's teardown gives its instances.
#include "Files/Code/Code_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Builds the assembly of one code entry that prints the text through show_debug_message. The "> "
// in front is the mark Trace() filters on, which keeps other runner output out of the comparisons.
std::string Say(const std::string& name, const std::string& text)
{
    return ".code " + name + "\n    push.s \"> " + text +
           "\"\n    conv.s.v\n    call.i show_debug_message 1\n" + "    popnull.v\n    exit.i\n.end\n";
}

// S is the only object, so its index is 0. Both of its events print, which lets a test see which
// of the two an instance got.
const std::string kGame = Say("s_destroy", "destroy") + Say("s_clean", "clean up") + R"(
.object S
    .event destroy 0 s_destroy
    .event cleanup 0 s_clean
.endobject
)";

class RoomLists : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_game = new testgame::Game(kGame);
        ASSERT_TRUE(m_game->ok()) << m_game->error();
        m_room = new CRoom();
        Run_SetCurrentRoom(m_room);
    }
    // The room goes before the game whose object its instances belong to. The frame counters and
    // the scheduled count are globals, so a value set by one test would otherwise reach the next.
    void TearDown() override
    {
        delete m_room;
        Run_SetCurrentRoom(nullptr);
        g_InstanceScheduledCount = 0;
        g_InstanceRollbackFrame = g_InstanceConfirmedFrame = 0;
        delete m_game;
    }
    CInstance* Add()
    {
        CInstance* i = m_room->AddPlacedInstance(0, -1, 0, 0);
        i->m_Instflags |= INSTANCE_CREATED;
        return i;
    }
    // Reading also clears the output, so each call returns just the lines printed since the last
    // one. Tests ignore the result where they want to drop what the setup printed.
    std::vector<std::string> Trace()
    {
        std::vector<std::string> out;
        for (const std::string& l : m_game->Output())
            if (l.rfind("> ", 0) == 0) out.push_back(l.substr(2));
        m_game->ClearOutput();
        return out;
    }
    static std::vector<CInstance*> List(const CRoomInstanceList& l)
    {
        std::vector<CInstance*> v;
        for (CInstance* i = l.head; i; i = i->m_pNext)
            v.push_back(i);
        // Each use checks the list's own count against a walk of its links, so a move or removal
        // that forgets the count fails here.
        EXPECT_EQ((int32_t)v.size(), l.count);
        return v;
    }
    testgame::Game* m_game = nullptr;
    CRoom* m_room = nullptr;
};

using Lines = std::vector<std::string>;
using Insts = std::vector<CInstance*>;
} // namespace

TEST_F(RoomLists, ScheduledDestructionIsDueByTheConfirmedFrameOrAtRoomEndByTheCurrentOne)
{
    struct Case
    {
        int64_t due, confirmed, current;
        bool toCurrentFrame, destroyEvent;
        bool removed;
        Lines events;
    };
    // A normal sweep needs the due frame to be strictly before the confirmed one: due 5 stays at
    // confirmed 5 and goes at 6. At room end the current frame decides and equality is enough: due
    // 5 goes at current 5 and stays at 4, with confirmed 0 having no say.
    const Case cases[] = {
        {5, 5, 9, false, true, false, {}},
        {5, 6, 6, false, true, true, {"destroy", "clean up"}},
        {5, 0, 5, true, true, true, {"destroy", "clean up"}},
        {5, 0, 4, true, true, false, {}},
        // Without the Destroy-event flag only the clean-up event runs.
        {5, 6, 6, false, false, true, {"clean up"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "due " << c.due << " confirmed " << c.confirmed << " current "
                                        << c.current << (c.toCurrentFrame ? " room end" : ""));
        CInstance* i = Add();
        const int32_t id = i->i_id;
        // Sets up the schedule by hand, flags, due frame and count together, as the sweep lowers
        // the count for an instance it removes.
        i->m_Instflags |= INSTANCE_MARKED | (c.destroyEvent ? INSTANCE_SCHEDULED_DESTROY_EVENT : 0);
        i->m_destroyFrame = c.due;
        g_InstanceScheduledCount = 1;
        g_InstanceConfirmedFrame = c.confirmed;
        g_InstanceRollbackFrame = c.current;
        Trace();
        m_room->RemoveDeadInstances(c.toCurrentFrame);
        EXPECT_EQ(Trace(), c.events);
        EXPECT_EQ(VM_FindInstanceById(id) == nullptr, c.removed);
        EXPECT_EQ(g_InstanceScheduledCount, c.removed ? 0 : 1);
        EXPECT_EQ(Instance_DeadCount(), 0);
        // An instance that was not due is removed here so that the next case starts with an empty
        // room.
        if (!c.removed) m_room->RemoveInstance(i, true, true, true);
        EXPECT_EQ(m_room->activeInstances.count, 0);
    }
}

TEST_F(RoomLists, TheSweepRemovesTheDeadFromBothListsAndDestroyingTwiceCountsOnce)
{
    CInstance* a = Add();
    CInstance* b = Add();
    CInstance* c = Add();
    CInstance* d = Add();
    d->Deactivate();
    Instance_ApplyActivationChanges();
    EXPECT_EQ(List(m_room->deactivatedInstances), (Insts{d}));
    const int32_t bid = b->i_id, did = d->i_id;
    Instance_Destroy(b);
    // The second call finds b already destroyed: it runs no events and adds nothing to the dead
    // count, so three calls give two pairs of events and a count of 2.
    Instance_Destroy(b);
    Instance_Destroy(d);
    EXPECT_EQ(Trace(), (Lines{"destroy", "clean up", "destroy", "clean up"}));
    EXPECT_EQ(Instance_DeadCount(), 2);
    // Dead instances stay listed until the sweep.
    EXPECT_EQ(List(m_room->activeInstances), (Insts{a, b, c}));
    m_room->RemoveDeadInstances(false);
    EXPECT_EQ(List(m_room->activeInstances), (Insts{a, c}));
    EXPECT_TRUE(List(m_room->deactivatedInstances).empty());
    EXPECT_EQ(VM_FindInstanceById(bid), nullptr);
    EXPECT_EQ(VM_FindInstanceById(did), nullptr);
    EXPECT_EQ(Instance_DeadCount(), 0);
}

TEST_F(RoomLists, ActivationChangesMoveInstancesToTheOtherListsTail)
{
    CInstance* a = Add();
    CInstance* b = Add();
    CInstance* c = Add();
    CObject* object = Object_Get(0);
    // b is deactivated before a, yet they arrive as a, b, so the order of the calls doesn't decide
    // the order on the new list.
    b->Deactivate();
    a->Deactivate();
    // Nothing moves until the changes are applied.
    EXPECT_EQ(List(m_room->activeInstances), (Insts{a, b, c}));
    Instance_ApplyActivationChanges();
    EXPECT_EQ(List(m_room->activeInstances), (Insts{c}));
    EXPECT_EQ(List(m_room->deactivatedInstances), (Insts{a, b}));
    EXPECT_TRUE(b->m_Instflags & INSTANCE_ON_DEACTIVATED_LIST);
    // Deactivation also takes the instance out of its object's own list, which leaves c as the
    // first entry there. Activation puts the link back.
    EXPECT_EQ(b->m_pListedObject, nullptr);
    EXPECT_EQ(object->m_instances.first->instance, c);
    EXPECT_EQ(Instance_ActivationSetCount(), 0);

    b->Activate();
    Instance_ApplyActivationChanges();
    // b started between a and c and comes back behind c: its old place is not remembered.
    EXPECT_EQ(List(m_room->activeInstances), (Insts{c, b}));
    EXPECT_EQ(List(m_room->deactivatedInstances), (Insts{a}));
    EXPECT_FALSE(b->m_Instflags & INSTANCE_ON_DEACTIVATED_LIST);
    EXPECT_EQ(b->m_pListedObject, object);
}

TEST_F(RoomLists, ClearingWithKeepSpace1LeavesUiLayerInstancesInOrder)
{
    CInstance* a = Add();
    CInstance* b = Add();
    CInstance* c = Add();
    CInstance* d = Add();
    b->m_Instflags |= INSTANCE_UI_LAYER;
    d->m_Instflags |= INSTANCE_UI_LAYER;
    const int32_t aid = a->i_id;
    // Puts c on the pending depth changes, so that clearing has an entry to drop; one left behind
    // would refer to a removed instance.
    c->SetDepth(7);
    EXPECT_EQ(Instance_DepthChangeCount(), 1);
    m_room->ClearActiveInstances(true);
    EXPECT_EQ(List(m_room->activeInstances), (Insts{b, d}));
    EXPECT_EQ(VM_FindInstanceById(aid), nullptr);
    EXPECT_EQ(VM_FindInstanceById(b->i_id), b);
    // A removed instance leaves the pending lists as well.
    EXPECT_EQ(Instance_DepthChangeCount(), 0);
    m_room->ClearActiveInstances(false);
    EXPECT_TRUE(List(m_room->activeInstances).empty());
    EXPECT_EQ(m_room->activeInstances.tail, nullptr);
}

TEST_F(RoomLists, DestroyingAStateCleansUpWhatIsNotPersistentDeadOrOfAUiLayer)
{
    CInstance* plain = Add();
    CInstance* persistent = Add();
    persistent->m_Instflags |= INSTANCE_PERSISTENT;
    CInstance* ui = Add();
    ui->m_Instflags |= INSTANCE_UI_LAYER;
    CInstance* asleep = Add();
    asleep->Deactivate();
    Instance_ApplyActivationChanges();
    Trace();
    m_room->CleanUpForDestroy();
    // The two lines come from plain and asleep, so the deactivated list is covered as well as the
    // active one.
    EXPECT_EQ(Trace(), (Lines{"clean up", "clean up"}));
    EXPECT_TRUE(plain->m_Instflags & INSTANCE_DESTROYING);
    EXPECT_TRUE(asleep->m_Instflags & INSTANCE_DESTROYING);
    EXPECT_FALSE(persistent->m_Instflags & INSTANCE_DESTROYING);
    EXPECT_EQ(g_CurrentRoom, m_room);
    // Persistent instances get theirs only when the game ends.
    m_room->CleanUpPersistentInstances();
    EXPECT_EQ(Trace(), (Lines{"clean up"}));
    // The lists are emptied without running events, so the trace after it has to be empty.
    m_room->FreeInstances();
    EXPECT_EQ(m_room->activeInstances.count + m_room->deactivatedInstances.count, 0);
    EXPECT_EQ(Trace(), Lines{});
}
