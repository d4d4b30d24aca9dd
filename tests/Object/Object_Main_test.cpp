// Object definitions: OBJT, the folded event tables, collision events expanded to
// descendants, the internal object, and PerformEvent with its nesting limit.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<int32_t> g_seenOwners;
int g_nested = 0;

void F_Owner(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    g_seenOwners.push_back(g_CurrentEventObject);
    result = RValue_Undefined();
}

// Fires the running event again on the same object (as an event calling itself).
void F_Again(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue*)
{
    ++g_nested;
    PerformEvent(self, other, g_CurrentEventObject, g_CurrentEventType, g_CurrentEventNumber);
    result = RValue_Undefined();
}

class Objects : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_seenOwners.clear();
        g_nested = 0;
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = [] {
            Function_Add("test_owner", F_Owner, 0, false);
            Function_Add("test_again", F_Again, 0, false);
        };
    }
    void TearDown() override { g_RunnerEmbedderBuiltins = m_saved; }
    void (*m_saved)() = nullptr;
};

const char* kChain = R"(
.code a_create
    call.i test_owner 0
    popnull.v
    exit.i
.end
.code a_step
    call.i test_owner 0
    popnull.v
    exit.i
.end
.code b_step
    call.i test_owner 0
    popnull.v
    exit.i
.end
.code a_hits_b
    exit.i
.end
.code a_hits_d
    exit.i
.end
.object A
    .event create 0 a_create
    .event step 0 a_step
    .event collision B a_hits_b
    .event collision D a_hits_d
.endobject
.object B parent=A
    .event step 0 b_step
.endobject
.object C parent=B
.endobject
.object D parent=B
.endobject
.object E parent=C
.endobject
)";
} // namespace

TEST_F(Objects, ThreeLevelChainFoldsTheEventTables)
{
    testgame::Game g(kChain);
    ASSERT_TRUE(g.ok()) << g.error();
    CObject* c = Object_Get(2);
    ASSERT_NE(c, nullptr);
    // C inherits B's step and A's create; the nearest ancestor wins.
    ASSERT_NE(c->FindEvent(0, 0), nullptr);
    EXPECT_EQ(c->FindEvent(0, 0)->ownerObject, 0);
    EXPECT_EQ(c->FindEvent(3, 0)->ownerObject, 1);
    EXPECT_EQ(Object_Get(0)->FindEvent(3, 0)->ownerObject, 0);
    // A running its inherited events reports the owner as the current object.
    PerformEvent(nullptr, nullptr, 2, 0, 0);
    PerformEvent(nullptr, nullptr, 2, 3, 0);
    EXPECT_EQ(g_seenOwners, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(g_CurrentEventObject, -1);
    EXPECT_TRUE(c->HasAncestor(0));
    EXPECT_TRUE(c->HasAncestor(1));
    EXPECT_FALSE(c->HasAncestor(2));
    EXPECT_FALSE(Object_Get(0)->HasAncestor(0));
}

TEST_F(Objects, CollisionEventsReachDescendantsWithoutANearerOne)
{
    testgame::Game g(kChain);
    ASSERT_TRUE(g.ok()) << g.error();
    CObject* a = Object_Get(0);
    CEvent* hitsB = a->FindEvent(4, 1);
    ASSERT_NE(hitsB, nullptr);
    // C and E (descendants of B) take A's event with B; D has its own.
    EXPECT_EQ(a->FindEvent(4, 2), hitsB);
    EXPECT_EQ(a->FindEvent(4, 4), hitsB);
    EXPECT_NE(a->FindEvent(4, 3), hitsB);
    EXPECT_NE(a->FindEvent(4, 3), nullptr);
    // Children inherit A's collision events too.
    EXPECT_EQ(Object_Get(1)->FindEvent(4, 1), hitsB);
}

TEST_F(Objects, InternalObjectNamesAndLookups)
{
    testgame::Game g(kChain);
    ASSERT_TRUE(g.ok()) << g.error();
    EXPECT_EQ(Object_InternalIndex(), 5);
    EXPECT_EQ(Object_Count(), 6);
    EXPECT_STREQ(Object_GetName(5), "__VXInternalObject__5");
    EXPECT_EQ(Object_Find("C"), 2);
    EXPECT_EQ(Object_Find("c"), -1);
    EXPECT_STREQ(Object_GetName(77), "<undefined>");
    Object_BuildEventLists();
    int32_t n = 0;
    const int32_t* step = Object_EventList(3, 0, &n);
    // Every object with a step event with code, inherited ones included.
    EXPECT_EQ(std::vector<int32_t>(step, step + n), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(Object_Get(1)->m_flags & OBJECT_COLLISION_EVENTS);
}

TEST_F(Objects, AnEventCallingItselfStopsAt32Levels)
{
    testgame::Game g(".code again\ncall.i test_again 0\npopnull.v\nexit.i\n.end\n"
                     ".object X\n.event other 10 again\n.endobject\n");
    ASSERT_TRUE(g.ok()) << g.error();
    PerformEvent(nullptr, nullptr, 0, 7, 10);
    EXPECT_EQ(g_nested, 32);
    std::string last = g_pLastErrorText ? g_pLastErrorText->Text() : "";
    EXPECT_NE(last.find("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting"),
              std::string::npos)
        << last;
    EXPECT_NE(last.find("Other Event: User Defined 0"), std::string::npos) << last;
    EXPECT_EQ(g_CurrentEventObject, -1);
}

TEST_F(Objects, AParentCycleFailsTheLoad)
{
    testgame::Game g(".object P parent=Q\n.endobject\n.object Q parent=P\n.endobject\n");
    EXPECT_FALSE(g.ok());
    EXPECT_NE(g.error().find("object chunk"), std::string::npos) << g.error();
}

TEST_F(Objects, RecordLayoutsByVersion)
{
    for (int version : {5, 8, 14, 17})
    {
        SCOPED_TRACE(version);
        testgame::Game g(".version " + std::to_string(version) +
                         "\n.code ev\nexit.i\n.end\n.object O depth=-5 solid=1\n.event destroy 0 ev\n.endobject\n");
        ASSERT_TRUE(g.ok()) << g.error();
        CObject* o = Object_Get(0);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->m_depth, -5);
        EXPECT_TRUE(o->m_flags & OBJECT_SOLID);
        EXPECT_FLOAT_EQ(o->m_physicsFriction, 0.2f);
        EXPECT_NE(o->FindEvent(1, 0), nullptr);
    }
}

TEST_F(Objects, EventLookupsFollowLaterWritesToTheTable)
{
    CObject obj(7);
    CEvent step, draw, other;
    // A miss, then the event arrives: the remembered miss must not hide it.
    EXPECT_EQ(obj.FindEvent(3, 0), nullptr);
    obj.AddEvent((int64_t)3 << 32, &step);
    EXPECT_EQ(obj.FindEvent(3, 0), &step);
    // Replacing an event is seen by the next lookup.
    obj.AddEvent((int64_t)3 << 32, &other);
    EXPECT_EQ(obj.FindEvent(3, 0), &other);
    // Keys that share a remembered slot (3,0 and 0,1) answer each for itself.
    obj.AddEvent(((int64_t)8 << 32) | 0, &draw);
    for (int round = 0; round < 2; ++round)
    {
        EXPECT_EQ(obj.FindEvent(3, 0), &other);
        EXPECT_EQ(obj.FindEvent(0, 1), nullptr);
        EXPECT_EQ(obj.FindEvent(8, 0), &draw);
    }
    obj.Reset();
    EXPECT_EQ(obj.FindEvent(3, 0), nullptr);
    EXPECT_EQ(obj.FindEvent(8, 0), nullptr);
}

// A list through the instances' own nodes: removal from any place keeps the
// order of the rest, a node off every list unlinks as nothing, and a cleared
// list leaves its nodes off every list, free to join again. The list never reads
// an instance, so the instances here are stand-in addresses.
TEST(ObjectInstanceList, InstanceNodesKeepTheOrderThroughUnlinksAndClear)
{
    ObjectInstanceList list = {.nodesOwned = false};
    ObjectInstanceList::Node nodes[5] = {};
    CInstance* const inst[5] = {(CInstance*)0x1000, (CInstance*)0x2000, (CInstance*)0x3000, (CInstance*)0x4000,
                                (CInstance*)0x5000};
    auto order = [&list]
    {
        std::vector<CInstance*> seen;
        for (ObjectInstanceList::Node* n = list.first; n; n = n->next)
            seen.push_back(n->instance);
        // The backward links and the count agree with the forward walk.
        std::vector<CInstance*> back;
        for (ObjectInstanceList::Node* n = list.last; n; n = n->previous)
            back.insert(back.begin(), n->instance);
        EXPECT_EQ(seen, back);
        EXPECT_EQ(list.count, (int32_t)seen.size());
        return seen;
    };
    for (int i = 0; i < 5; ++i)
        list.Link(&nodes[i], inst[i]);
    struct Step
    {
        int unlink;
        std::vector<int> left;
    };
    const Step steps[] = {
        {2, {0, 1, 3, 4}}, // middle
        {0, {1, 3, 4}},    // first
        {4, {1, 3}},       // last
        {2, {1, 3}},       // already off: nothing
    };
    for (const Step& s : steps)
    {
        list.Unlink(&nodes[s.unlink]);
        std::vector<CInstance*> want;
        for (int i : s.left)
            want.push_back(inst[i]);
        EXPECT_EQ(order(), want) << "after unlinking " << s.unlink;
    }
    list.Link(&nodes[0], inst[0]); // back in, at the end
    EXPECT_EQ(order(), (std::vector<CInstance*>{inst[1], inst[3], inst[0]}));

    list.Clear();
    EXPECT_EQ(order(), std::vector<CInstance*>{});
    EXPECT_EQ(list.last, nullptr);
    for (const ObjectInstanceList::Node& n : nodes)
        EXPECT_TRUE(!n.instance && !n.next && !n.previous);
    list.Unlink(&nodes[1]); // off every list since the clear
    list.Link(&nodes[3], inst[3]);
    EXPECT_EQ(order(), std::vector<CInstance*>{inst[3]});
}
