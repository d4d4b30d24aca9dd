// The collision pass and the indexing rules, end to end over an assembled game:
// instances of objects with collision events are placed, the pass runs, and the
// events record what they saw (self, other, self's position).
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Collision/CollisionTree.h"
#include "Files/Collision/Collision_Pass.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Host/Host_Clock.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
struct Note
{
    int32_t self, other;
    float x, y;
    bool operator==(const Note&) const = default;
};
std::vector<Note> g_notes;

CInstance* AsInstance(CScriptObject* o)
{
    return o && o->m_objectKind == OBJK_Instance ? static_cast<CInstance*>(o) : nullptr;
}

// test_note(): records the running event's self, other and self's position.
void F_Note(RValue& r, CScriptObject* self, CScriptObject* other, int32_t, RValue*)
{
    CInstance* s = AsInstance(self);
    CInstance* o = AsInstance(other);
    g_notes.push_back({s ? s->i_id : -1, o ? o->i_id : -1, s ? s->i_x : 0, s ? s->i_y : 0});
    r = RValue_Undefined();
}

// test_deactivate_other(): the event's other is deactivated.
void F_DeactivateOther(RValue& r, CScriptObject*, CScriptObject* other, int32_t, RValue*)
{
    if (CInstance* o = AsInstance(other)) o->SetDeactivated(true);
    r = RValue_Undefined();
}

// Sprite 0: a 10 x 10 box at its origin; sprite 1: the same, precise (a solid
// mask), two frames.
#define PASS_SPRITES                                                                                           \
    ".spriteasset \"box\" width=10 height=10 frames=1 bbox=full collision=rect\n"                             \
    ".spriteasset \"solid2\" width=10 height=10 frames=2 bbox=full collision=precise masks=solid\n"

const char* kGame = PASS_SPRITES R"(
.code note
    call.i test_note 0
    popnull.v
    exit.i
.end
.code note_and_deactivate
    call.i test_note 0
    popnull.v
    call.i test_deactivate_other 0
    popnull.v
    exit.i
.end
.object A sprite=0
    .event collision B note
    .event collision W note
.endobject
.object B sprite=0
    .event collision A note
.endobject
.object W sprite=0 solid=1
.endobject
.object Plain sprite=0
.endobject
.object PlainSolid sprite=0 solid=1
.endobject
.object D sprite=0
    .event collision B note_and_deactivate
.endobject
)";
enum
{
    kA,
    kB,
    kW,
    kPlain,
    kPlainSolid,
    kD
};

class CollisionPass : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_savedBuiltins = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = []
        {
            Function_Add("test_note", F_Note, 0, false);
            Function_Add("test_deactivate_other", F_DeactivateOther, 0, false);
        };
        g_notes.clear();
        m_game = new testgame::Game(kGame);
        ASSERT_TRUE(m_game->ok()) << m_game->error();
        testgame::StandInRoom();
        Object_BuildEventLists();
        CollisionTree_ResetAll();
    }
    void TearDown() override
    {
        CollisionTree_ResetAll();
        delete m_game;
        g_Options.collisionCompatibility = false;
        g_RunnerEmbedderBuiltins = m_savedBuiltins;
    }
    // Placed as the room places its instances: previous = current position.
    static CInstance* Place(int32_t object, float x, float y)
    {
        CInstance* inst = Instance_Create(object, -1);
        inst->i_x = inst->i_xprevious = x;
        inst->i_y = inst->i_yprevious = y;
        Instance_RegisterCollision(inst);
        return inst;
    }
    static std::set<CInstance*> InTree(int32_t space, RTreeRect r)
    {
        std::set<CInstance*> found;
        RTree* t = CollisionTree_Get(space);
        int32_t count = 0;
        RTree_SearchRect(
            t, t->root, r, &count,
            [](void* d, void* c)
            {
                static_cast<std::set<CInstance*>*>(c)->insert(static_cast<CInstance*>(d));
                return true;
            },
            &found);
        return found;
    }
    testgame::Game* m_game = nullptr;
    void (*m_savedBuiltins)() = nullptr;
};

TEST_F(CollisionPass, EachPairOneEventPerFrameAndStillOverlapsKeepColliding)
{
    CInstance* a = Place(kA, 0, 0);
    CInstance* b = Place(kB, 5, 0);
    for (int frame = 0; frame < 3; ++frame)
    {
        g_notes.clear();
        Collision_RunPass();
        EXPECT_EQ(Collision_PairCount(), 1) << "frame " << frame;
        std::multiset<std::pair<int32_t, int32_t>> events;
        for (const Note& n : g_notes)
            events.insert({n.self, n.other});
        EXPECT_EQ(events,
                  (std::multiset<std::pair<int32_t, int32_t>>{{a->i_id, b->i_id}, {b->i_id, a->i_id}}))
            << "frame " << frame;
    }
    // Apart, and nobody moves: the lists run dry and the pass finds nothing.
    b->SetPosition(100, 0);
    Collision_RunPass();
    Collision_RunPass();
    g_notes.clear();
    Collision_RunPass();
    EXPECT_TRUE(g_notes.empty());
    EXPECT_EQ(Collision_ListCount(&g_CollisionCheckList), 0);
    EXPECT_EQ(Collision_ListCount(&g_MovedInstanceList), 0);
}

TEST_F(CollisionPass, SolidRuleMovesBackAndCompatibilityRemoves)
{
    struct Case
    {
        bool compat;
        float hspeed;
        float finalX; // the mover's x after the pass
    } cases[] = {
        {false, 5, 0},  // back to the previous position, no second move
        {true, 5, 0},   // re-moved into the wall again: back once more
        {true, -5, -5}, // re-moved away from the wall: stays there
    };
    for (const Case& c : cases)
    {
        CollisionTree_ResetAll();
        g_Options.collisionCompatibility = c.compat;
        CInstance* w = Place(kW, 12, 0);
        CInstance* a = Place(kA, 0, 0);
        a->i_hspeed = c.hspeed;
        a->SetPosition(5, 0); // the step moved it from 0 into the wall
        g_notes.clear();
        Collision_RunPass();
        ASSERT_EQ(g_notes.size(), 1u) << "the wall has no event of its own";
        EXPECT_EQ(g_notes[0], (Note{a->i_id, w->i_id, 0, 0})) << "the event sees the restored position";
        EXPECT_EQ(a->i_x, c.finalX) << "compat " << c.compat << " hspeed " << c.hspeed;
        EXPECT_EQ(w->i_x, 12);
        Instance_Destroy(a);
        Instance_Destroy(w);
        Instance_RemoveDeadInstances();
    }
}

TEST_F(CollisionPass, DeactivatedOrDeadInstancesTakePartInNoLaterPair)
{
    // D's event deactivates B: the later pair of A with B fires nothing.
    // The check list runs newest first: D searches before A.
    CInstance* b = Place(kB, 5, 0);
    CInstance* a = Place(kA, 8, 0);
    CInstance* d = Place(kD, 0, 0);
    Collision_RunPass();
    std::vector<std::pair<int32_t, int32_t>> events;
    for (const Note& n : g_notes)
        events.push_back({n.self, n.other});
    EXPECT_EQ(events, (std::vector<std::pair<int32_t, int32_t>>{{d->i_id, b->i_id}}));

    // Dead before the pass: skipped, found by nobody.
    g_notes.clear();
    b->SetDeactivated(false);
    b->SetPosition(6, 0);
    Instance_Destroy(d);
    Instance_Destroy(a);
    CInstance* a2 = Place(kA, 8, 0);
    Instance_Destroy(a2);
    Collision_RunPass();
    EXPECT_TRUE(g_notes.empty());
}

TEST_F(CollisionPass, WhoGoesOnWhichList)
{
    struct Case
    {
        int32_t object;
        bool moved, check, indexed;
    } cases[] = {
        {kA, true, true, true},           // collision events
        {kW, true, true, true},           // target of A's event: takes part too
        {kPlain, false, false, false},    // nothing can collide with it
        {kPlainSolid, true, false, true}, // solid without events: indexed, never searches
    };
    for (const Case& c : cases)
    {
        CollisionTree_ResetAll();
        CInstance* i = Place(c.object, 50, 50);
        Collision_ListClear(&g_CollisionCheckList);
        i->SetPosition(60, 60);
        EXPECT_EQ(Collision_ListContains(&g_MovedInstanceList, i), c.moved) << Object_GetName(c.object);
        EXPECT_EQ(Collision_ListContains(&g_CollisionCheckList, i), c.check) << Object_GetName(c.object);
        Instance_UpdateMovedBBoxes();
        EXPECT_EQ(Collision_ListCount(&g_MovedInstanceList), 0);
        EXPECT_EQ((i->m_Instflags & INSTANCE_IN_TREE) != 0, c.indexed) << Object_GetName(c.object);
        EXPECT_EQ(InTree(0, {60, 60, 70, 70}).count(i), c.indexed ? 1u : 0u);
        Instance_Destroy(i);
        Instance_RemoveDeadInstances();
    }
    // A query's mark on the object lets a plain instance in at its next box.
    CInstance* p = Place(kPlain, 0, 0);
    EXPECT_FALSE(p->m_Instflags & INSTANCE_IN_TREE);
    Object_Get(kPlain)->m_flags |= OBJECT_IN_TREE;
    p->SetPosition(1, 1);
    Instance_UpdateMovedBBoxes();
    EXPECT_TRUE(p->m_Instflags & INSTANCE_IN_TREE);
    Object_Get(kPlain)->m_flags &= ~OBJECT_IN_TREE;
}

TEST_F(CollisionPass, EntriesFollowMovesRemovalAndDeletion)
{
    CInstance* a = Place(kA, 0, 0);
    ASSERT_EQ(InTree(0, {0, 0, 10, 10}), (std::set<CInstance*>{a}));
    // Moved far: the entry follows (the old one is found through the root's cover).
    a->i_x = 500;
    a->ComputeBoundingBox(true);
    EXPECT_TRUE(InTree(0, {0, 0, 10, 10}).empty());
    EXPECT_EQ(InTree(0, {500, 0, 510, 10}), (std::set<CInstance*>{a}));
    // Re-indexing is refused while its tree is searched: the old entry stays.
    CollisionTree_Get(0)->busy = true;
    a->i_x = 900;
    a->ComputeBoundingBox(true);
    CollisionTree_Get(0)->busy = false;
    EXPECT_EQ(InTree(0, {500, 0, 510, 10}), (std::set<CInstance*>{a}));
    // Removal with a box that changed since: still removed, flag cleared.
    a->SetPosition(2000, 2000);
    CollisionTree_RemoveInstance(a);
    EXPECT_FALSE(a->m_Instflags & INSTANCE_IN_TREE);
    EXPECT_TRUE(InTree(0, {-1e9f, -1e9f, 1e9f, 1e9f}).empty());
    EXPECT_FALSE(Collision_ListContains(&g_MovedInstanceList, a));
    EXPECT_FALSE(Collision_ListContains(&g_CollisionCheckList, a));
    // A deleted instance leaves no entry behind (and no list node).
    CInstance* b = Place(kB, 0, 0);
    b->SetPosition(3, 3);
    Instance_Destroy(b);
    Instance_RemoveDeadInstances();
    EXPECT_TRUE(InTree(0, {-1e9f, -1e9f, 1e9f, 1e9f}).empty());
    EXPECT_EQ(Collision_ListCount(&g_MovedInstanceList), 0);
    // An instance that changed space while indexed is taken out of its old tree.
    CInstance* c = Place(kB, 0, 0);
    c->m_Instflags |= INSTANCE_UI_LAYER;
    CollisionTree_RemoveInstance(c);
    EXPECT_TRUE(InTree(0, {-1e9f, -1e9f, 1e9f, 1e9f}).empty());
    // A box that is not a number stays out, and does not hide its neighbours.
    std::vector<CInstance*> row;
    for (int i = 0; i < 20; ++i)
        row.push_back(Place(kB, i * 20.0f, 0));
    CInstance* bad = Place(kB, 0, 0);
    bad->i_bbox[2] = std::nanf("");
    CollisionTree_UpdateInstance(bad);
    EXPECT_FALSE(bad->m_Instflags & INSTANCE_IN_TREE);
    EXPECT_EQ(InTree(0, {-1e9f, -1e9f, 1e9f, 1e9f}), std::set<CInstance*>(row.begin(), row.end()));
}

TEST_F(CollisionPass, AMoveFindsTheEntryUnderTheBoxItWasFiledWith)
{
    std::vector<CInstance*> row;
    for (int i = 0; i < 300; ++i)
        row.push_back(Place(kB, i * 20.0f, (i % 7) * 20.0f));
    CInstance* mover = row[150];
    // A far move: the old entry is not under the new box, and looking for it
    // through the root's cover would walk most of the tree on every move.
    const uint64_t before = RTree_RemoveVisits();
    mover->SetPosition(-5000, -5000);
    mover->ComputeBoundingBox(true);
    EXPECT_LE(RTree_RemoveVisits() - before, 12u);
    EXPECT_EQ(InTree(0, {-5000, -5000, -4990, -4990}), (std::set<CInstance*>{mover}));
    EXPECT_EQ(InTree(0, {-1e9f, -1e9f, 1e9f, 1e9f}).size(), row.size());
}

TEST_F(CollisionPass, LosingSolidLeavesTheIndexBeforeTheInstanceIsFreed)
{
    // Indexed only because it is solid; then it stops being solid, once by an object
    // change and once by clearing the flag. Its entry must go with the flag, or the
    // freed instance would stay in the tree.
    for (int way = 0; way < 2; ++way)
    {
        CInstance* s = Place(kPlainSolid, 0, 0);
        ASSERT_TRUE(s->m_Instflags & INSTANCE_IN_TREE);
        if (way == 0)
            Instance_Change(s, kPlain, false);
        else
        {
            BuiltinVariable* solid = Variable_BuiltIn_Get(Variable_BuiltIn_Find("solid"));
            ASSERT_TRUE(solid && solid->setter);
            RValue no = RValue_Real(0);
            solid->setter(s, 0, &no);
        }
        EXPECT_FALSE(s->m_Instflags & INSTANCE_IN_TREE) << way;
        EXPECT_TRUE(InTree(0, {-1e9f, -1e9f, 1e9f, 1e9f}).empty()) << way;
        Instance_Destroy(s);
        Instance_RemoveDeadInstances();
    }
}

TEST_F(CollisionPass, RebuildReindexesTheRoomAndSpacesStayApart)
{
    CInstance* a = Place(kA, 0, 0);
    CInstance* b = Place(kB, 5, 0);
    b->m_Instflags |= INSTANCE_UI_LAYER; // another space: never collides with a
    CollisionTree_FreeAll();
    CollisionTree_Rebuild(false);
    EXPECT_EQ(InTree(0, {0, 0, 20, 20}), (std::set<CInstance*>{a}));
    EXPECT_EQ(InTree(1, {0, 0, 20, 20}), (std::set<CInstance*>{b}));
    g_notes.clear();
    Collision_RunPass();
    EXPECT_TRUE(g_notes.empty());
}

TEST_F(CollisionPass, AnimatedPreciseMaskStaysOnTheCheckList)
{
    CInstance* a = Place(kA, 0, 0);
    CInstance* still = Place(kA, 100, 0);
    a->SetSpriteIndex(1);
    Collision_RunPass();
    EXPECT_TRUE(a->m_Instflags & INSTANCE_PRECISE);
    EXPECT_TRUE(Collision_ListContains(&g_CollisionCheckList, a));
    EXPECT_FALSE(Collision_ListContains(&g_CollisionCheckList, still));
    EXPECT_EQ(a->collisionPassStamp, g_CollisionPassNumber - 1);
}

TEST_F(CollisionPass, CollisionSpaceOfAValueOrTheRunningSelf)
{
    CInstance* a = Place(kA, 0, 0);
    CInstance* g = Place(kA, 0, 0);
    g->m_Instflags |= INSTANCE_GUI_SPACE | INSTANCE_UI_LAYER; // 2 wins
    RValue va, vg, number = RValue_Real(3);
    va.kind = vg.kind = RVK_Struct;
    va.pObj = a;
    vg.pObj = g;
    EXPECT_EQ(Instance_GetCollisionSpace(&va), 0);
    EXPECT_EQ(Instance_GetCollisionSpace(&vg), 2);
    EXPECT_EQ(Instance_GetCollisionSpace(&number), 0) << "no running self";
    EXPECT_EQ(Instance_GetCollisionSpace(nullptr), 0);
    EXPECT_TRUE(Instance_InCollisionSpace(&vg, 2));
    EXPECT_FALSE(Instance_InCollisionSpace(&vg, 0));
    EXPECT_TRUE(Instance_InCollisionSpace(&vg, 3));
    EXPECT_TRUE(Instance_InCollisionSpace(nullptr, 0));
}
} // namespace

// ---- through the frame ------------------------------------------------------------------------
namespace
{
// W is a solid wall; A walks into it from the left (4 units a frame, starting 20 to
// its left: the boxes meet in the third frame). Two Ms overlap and stand still.
const char* kFrameGame = PASS_SPRITES R"(
.code say_x
    push.v self.x
    push.s "hit at {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    exit.i
.end
.code walk
    push.i 4
    conv.i.v
    pop.v.v self.hspeed
    exit.i
.end
.code m_hit
    push.v self.x
    push.s "m at {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    exit.i
.end
.object A sprite=0
    .event create 0 walk
    .event collision W say_x
.endobject
.object W sprite=0 solid=1
.endobject
.object M sprite=0
    .event collision M m_hit
.endobject
.rooms 0
.room R
    .instance A 0 0 100001
    .instance W 20 0 100002
    .instance M 100 100 100003
    .instance M 105 100 100004
.endroom
)";

class CollisionFrames : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        HostClock_UseFake(16666);
        m_game = std::make_unique<testgame::Game>(kFrameGame);
        ASSERT_TRUE(m_game->ok()) << m_game->error();
        Game_Prepare();
        g_GameRunning = false;
        Run_Start();
        ASSERT_NE(g_CurrentRoom, nullptr) << m_game->OutputText();
    }
    void TearDown() override
    {
        g_PendingRoomCode = -1;
        if (g_CurrentRoom) Run_EndGame();
        g_GameRunning = false;
        m_game.reset();
        HostClock_UseReal();
    }
    std::vector<std::string> Frame()
    {
        m_game->ClearOutput();
        HostClock_FrameStep();
        Run_Frame();
        std::vector<std::string> out;
        for (const std::string& l : m_game->Output())
            if (l.rfind("hit at", 0) == 0 || l.rfind("m at", 0) == 0) out.push_back(l);
        return out;
    }
    std::unique_ptr<testgame::Game> m_game;
};

TEST_F(CollisionFrames, WallStopsTheWalkerAndStillOverlapsCollideEveryFrame)
{
    using Lines = std::vector<std::string>;
    std::vector<Lines> frames;
    for (int f = 0; f < 5; ++f)
        frames.push_back(Frame());
    for (int f = 0; f < 5; ++f)
    {
        Lines m, hits;
        for (const std::string& l : frames[f])
            (l[0] == 'm' ? m : hits).push_back(l);
        std::sort(m.begin(), m.end());
        EXPECT_EQ(m, (Lines{"m at 100", "m at 105"})) << "frame " << f + 1;
        // Frames 1 and 2 walk freely (x 4, 8); from frame 3 every step into the wall
        // is undone before the event runs.
        EXPECT_EQ(hits, f < 2 ? Lines{} : Lines{"hit at 8"}) << "frame " << f + 1;
    }
    EXPECT_EQ(VM_FindInstanceById(100001)->i_x, 8);
    EXPECT_EQ(VM_FindInstanceById(100002)->i_x, 20);
}
} // namespace
