// The collision and placement queries over the instances of an assembled room:
// which instances each query finds and in which order, which index it goes
// through, the tree path against a brute-force scan, counts and ranking, and the
// moves with their edge values.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Collision/CollisionTree.h"
#include "Files/Collision/Collision_Pass.h"
#include "Files/Collision/Collision_Query.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{

// The cores as scripts reach them: thin test builtins over the routines (the real
// builtins register with their family).
CScriptObject* g_lastSelf = nullptr;
// Script arguments come as x, y, object, while the core takes the object first, hence the index
// order 2, 0, 1. With fewer than three arguments the core is not called and the result is 0. self
// is stored so a test can check which instance the script ran as.
void F_PlaceMeeting(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    g_lastSelf = self;
    r = RValue_Real(argc >= 3 && Instance_PlaceMeeting(self, VXGI32(args, 2), VXGF(args, 0), VXGF(args, 1)));
}
// The false passed to the core limits the move to solid instances, and the remaining arguments are
// direction and maximum distance. The script gets undefined back and has to pop it, as main does
// with popnull.
void F_MoveContactSolid(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc >= 2) Instance_MoveContact(self, false, VXGF(args, 0), VXGF(args, 1));
    r = RValue_Undefined();
}

// Objects: 0 Wall (solid), 1 Brick (child of Wall), 2 Ball, 3 Ghost (no instances
// unless a test makes some), 4 Crowd. main: with (Ball) { global.met =
// test_place_meeting(30, 0, Wall); test_move_contact_solid(0, 0); global.right =
// bbox_right }.
// Sprite 0: a 16 x 16 box with its origin at the top-left corner.
const char* kGame = R"(
.spriteasset "box" width=16 height=16 frames=1 bbox=full collision=rect
.code main
    push.i 2
    pushenv end
body:
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 30
    conv.i.v
    call.i test_place_meeting 3
    pop.v.v global.met
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    call.i test_move_contact_solid 2
    popnull.v
    push.v self.bbox_right
    pop.v.v global.right
end:
    popenv body
    push.v global.met
    ret.v
.end
.code right
    push.v global.right
    ret.v
.end
.object Wall solid=1
.endobject
.object Brick parent=Wall
.endobject
.object Ball
.endobject
.object Ghost
.endobject
.object Crowd
.endobject
.rooms 0
.room Field width=400 height=400
.endroom
)";
// These indices follow the order of the .object entries in kGame, so an object added or moved
// there must be renumbered here. The number 2 pushed by main for its with loop is BALL as well.
constexpr int32_t WALL = 0, BRICK = 1, BALL = 2, GHOST = 3, CROWD = 4;

// Unpacks the pointer values a query put into its list and keeps their order, so a comparison with
// the result also checks the order. A value of the wrong kind is reported without stopping the
// test.
std::vector<CInstance*> Items(const DsList& list)
{
    std::vector<CInstance*> out;
    for (int32_t i = 0; i < list.Size(); ++i)
    {
        const RValue* v = list.GetItem(i);
        EXPECT_EQ(RValue_Kind(*v), (uint32_t)RVK_Ptr);
        out.push_back(static_cast<CInstance*>(v->ptr));
    }
    return out;
}
// Drops order and duplicates, for results whose order is not fixed. A hit reported twice goes
// unnoticed in such a comparison, so the brute-force test compares sizes separately.
std::set<CInstance*> AsSet(const std::vector<CInstance*>& v)
{
    return {v.begin(), v.end()};
}

// Loads kGame for each test with its first room current, empty collision trees and no object
// marked as indexed. The globals a test may change are saved before the game is made: if the load
// assertion fails, TearDown still runs and has valid values to put back.
class CollisionQuery : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_savedRoom = g_CurrentRoom;
        m_savedCompat = g_Options.collisionCompatibility;
        g_Options.collisionCompatibility = false;
        m_savedBuiltins = g_RunnerEmbedderBuiltins;
        // The hook is set before the Game is constructed, because the script in kGame calls both
        // of these names.
        g_RunnerEmbedderBuiltins = []
        {
            Function_Add("test_place_meeting", F_PlaceMeeting, 3, false);
            Function_Add("test_move_contact_solid", F_MoveContactSolid, 2, false);
        };
        m_game = new testgame::Game(kGame);
        ASSERT_TRUE(m_game->ok()) << m_game->error();
        Run_SetCurrentRoom(Room_GetByIndex(0));
        CollisionTree_ResetAll();
        g_CollisionAllObjectsIndexed = false;
    }
    void TearDown() override
    {
        // The trees are reset while the game still exists, and the room is put back before the
        // game is deleted. The rollback flag is cleared because IndexChoice leaves it on, and
        // later tests would then have managed objects walked instead of searched in the trees.
        CollisionTree_ResetAll();
        g_CollisionAllObjectsIndexed = false;
        g_CollisionRollbackActive = false;
        Run_SetCurrentRoom(m_savedRoom);
        delete m_game;
        g_Options.collisionCompatibility = m_savedCompat;
        g_RunnerEmbedderBuiltins = m_savedBuiltins;
    }
    // With the default sprite an instance made at x, y covers x to x + 16 and y to y + 16. The
    // expected values in the tests below follow from that size.
    static CInstance* Make(int32_t object, float x, float y, int32_t sprite = 0)
    {
        CInstance* i = Instance_Create(object, -1);
        i->SetSpriteIndex(sprite);
        i->SetPosition(x, y);
        return i;
    }
    static std::string Last() { return g_pLastErrorText ? g_pLastErrorText->Text() : ""; }
    testgame::Game* m_game = nullptr;
    void (*m_savedBuiltins)() = nullptr;
    CRoom* m_savedRoom = nullptr;
    bool m_savedCompat = false;
};

TEST_F(CollisionQuery, TargetsAndWalkOrder)
{
    // The three boxes start at 10, 12 and 14, so they share the square from 14 to 26. The queries
    // below all hit that square, which leaves the target id and notme to decide what is found. The
    // fourth instance, at 100, 100, is out of reach and shows that position is tested too.
    CInstance* w = Make(WALL, 10, 10);
    CInstance* b = Make(BRICK, 12, 12);
    CInstance* ball = Make(BALL, 14, 14);
    Make(WALL, 100, 100);
    struct Case
    {
        const char* what;
        CInstance* self;
        int32_t id;
        bool notme;
        std::vector<CInstance*> want;
    };
    // The want lists are in creation order, which is the active-list order for these instances.
    // The point and ellipse queries must match it exactly.
    const Case cases[] = {
        {"all, in active-list order", nullptr, -3, false, {w, b, ball}},
        {"an object with its descendants", nullptr, WALL, false, {w, b}},
        {"a child object alone", nullptr, BRICK, false, {b}},
        {"an instance id", nullptr, ball->i_id, false, {ball}},
        {"notme leaves self out", ball, -3, true, {w, b}},
        {"notme on self's own id", ball, ball->i_id, true, {}},
        {"another negative id", nullptr, -7, false, {}},
        {"an object without instances", nullptr, GHOST, false, {}},
        {"no such object", nullptr, 999, false, {}},
    };
    for (const Case& c : cases)
    {
        // Given a list, a query collects its hits there. The same queries are repeated below with
        // a null list, where the single returned instance is what counts.
        DsList point, ellipse, rect, line;
        Instance_CollisionPoint(c.self, c.id, false, c.notme, &point, 15, 15);
        Collision_Ellipse(c.self, c.id, false, c.notme, &ellipse, 13, 13, 17, 17);
        Collision_Rectangle(c.self, 0, c.id, false, c.notme, &rect, 14, 14, 16, 16);
        Collision_Line(c.self, 0, c.id, false, c.notme, &line, 20, 20, 14, 15);
        EXPECT_EQ(Items(point), c.want) << c.what;
        EXPECT_EQ(Items(ellipse), c.want) << c.what;
        // The trees report in their own order.
        EXPECT_EQ(AsSet(Items(rect)), AsSet(c.want)) << c.what;
        EXPECT_EQ(AsSet(Items(line)), AsSet(c.want)) << c.what;
        CInstance* first = Instance_CollisionPoint(c.self, c.id, false, c.notme, nullptr, 15, 15);
        EXPECT_EQ(first, c.want.empty() ? nullptr : c.want[0]) << c.what;
        // The tree may report any of the hits first, so the returned instance only has to belong
        // to the expected set. The point query above must return the first one of the walk.
        CInstance* firstRect = Collision_Rectangle(c.self, 0, c.id, false, c.notme, nullptr, 14, 14, 16, 16);
        EXPECT_TRUE(c.want.empty() ? firstRect == nullptr : AsSet(c.want).count(firstRect) == 1) << c.what;
    }
    // Dead, deactivated and destruction-scheduled instances are never found.
    w->m_Instflags |= INSTANCE_DEAD;
    // The flags are written straight into the instances, with no destroy or deactivate call that
    // could take them out of a list or tree. The queries therefore have to test the flags
    // themselves.
    b->m_Instflags |= INSTANCE_DEACTIVATED;
    ball->m_Instflags |= INSTANCE_MARKED;
    EXPECT_EQ(Instance_CollisionPoint(nullptr, -3, false, false, nullptr, 15, 15), nullptr);
    EXPECT_EQ(Collision_Rectangle(nullptr, 0, -3, false, false, nullptr, 0, 0, 50, 50), nullptr);
    // The one instance left to count is the wall at 100, 100, which the rectangle from 0 to 50
    // above does not reach.
    EXPECT_EQ(Instance_Number(-3), 1);
}

TEST_F(CollisionQuery, CollisionSpaces)
{
    CInstance* ui = Make(BALL, 10, 10);
    ui->m_Instflags |= INSTANCE_UI_LAYER; // space 1
    // The point query takes no space argument and finds the instance although it is on a UI layer.
    // The rectangle, line and position queries below take a space and find it in space 1 only.
    EXPECT_EQ(Instance_CollisionPoint(nullptr, -3, false, false, nullptr, 12, 12), ui);
    EXPECT_EQ(Collision_Rectangle(nullptr, 0, -3, false, false, nullptr, 11, 11, 13, 13), nullptr);
    EXPECT_EQ(Collision_Rectangle(nullptr, 1, -3, false, false, nullptr, 11, 11, 13, 13), ui);
    EXPECT_EQ(Collision_Line(nullptr, 0, BALL, false, false, nullptr, 0, 0, 20, 20), nullptr);
    EXPECT_EQ(Collision_Line(nullptr, 1, BALL, false, false, nullptr, 0, 0, 20, 20), ui);
    EXPECT_EQ(Instance_Position(0, -3, nullptr, 12, 12), nullptr);
    EXPECT_EQ(Instance_Position(1, -3, nullptr, 12, 12), ui);
    // Placed at 10, 10 this box would cover the UI instance exactly, so nothing but the difference
    // in space keeps the two from meeting.
    CInstance* self = Make(BALL, 50, 50);
    EXPECT_FALSE(Instance_PlaceMeeting(self, -3, 10, 10));
}

TEST_F(CollisionQuery, IndexChoice)
{
    CObject* out = nullptr;
    Make(WALL, 0, 0);
    CInstance* ball = Make(BALL, 0, 0);
    // The result names the way to search: 1 for the trees, 2 for a walk over the instances, -1 for
    // nothing to search. An instance id gives 2. GHOST exists but has no instances, so it gives -1
    // with its object still written to out, while an unknown index gives -1 and a null out.
    EXPECT_EQ(CollisionTree_Prepare(ball->i_id, &out), 2);
    EXPECT_EQ(CollisionTree_Prepare(GHOST, &out), -1);
    EXPECT_EQ(out, Object_Get(GHOST));
    EXPECT_EQ(CollisionTree_Prepare(999, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CollisionTree_Prepare(-1, &out), -1);

    // A first query over an object marks it and its descendants and indexes them.
    EXPECT_EQ(Object_Get(BALL)->m_flags & OBJECT_IN_TREE, 0u);
    EXPECT_EQ(CollisionTree_Prepare(BALL, &out), 1);
    EXPECT_NE(Object_Get(BALL)->m_flags & OBJECT_IN_TREE, 0u);
    EXPECT_NE(ball->m_Instflags & INSTANCE_IN_TREE, 0u);
    EXPECT_EQ(CollisionTree_Prepare(BALL, &out), 1);
    EXPECT_EQ(CollisionTree_Prepare(WALL, &out), 1);
    // BRICK has no instances here and was not queried itself. It is marked because it descends
    // from WALL.
    EXPECT_NE(Object_Get(BRICK)->m_flags & OBJECT_IN_TREE, 0u);

    // A crowd makes the trees deep; an object with fewer instances than levels is walked.
    for (int32_t i = 0; i < 300; ++i)
        Make(CROWD, (float)(i % 20) * 20, (float)(i / 20) * 20);
    EXPECT_EQ(CollisionTree_Prepare(CROWD, &out), 1);
    // The next expectations depend on this depth: one ghost is fewer than two levels, so GHOST is
    // walked. With a shallower tree the walk would not be chosen, and the test would fail for a
    // reason of its own.
    ASSERT_GE(CollisionTree_Get(0)->root->level, 2);
    CInstance* ghost = Make(GHOST, 5, 5);
    EXPECT_EQ(CollisionTree_Prepare(GHOST, &out), 2);
    // Choosing the walk leaves the ghost out of the trees, yet the rectangle query still has to
    // find it. The query for all instances further down does index it.
    EXPECT_EQ(ghost->m_Instflags & INSTANCE_IN_TREE, 0u);
    EXPECT_EQ(Collision_Rectangle(nullptr, 0, GHOST, false, false, nullptr, 0, 0, 10, 10), ghost);

    // All instances: every object is marked once and for all.
    EXPECT_FALSE(g_CollisionAllObjectsIndexed);
    EXPECT_EQ(CollisionTree_Prepare(-3, &out), 1);
    EXPECT_TRUE(g_CollisionAllObjectsIndexed);
    EXPECT_NE(Object_Get(GHOST)->m_flags & OBJECT_IN_TREE, 0u);
    EXPECT_NE(ghost->m_Instflags & INSTANCE_IN_TREE, 0u);

    // Managed objects are walked while a rollback game runs.
    Object_Get(BALL)->m_flags |= OBJECT_MANAGED;
    g_CollisionRollbackActive = true;
    EXPECT_EQ(CollisionTree_Prepare(BALL, &out), 2);
}

// The tree path agrees with a scan of every instance in both modes, also after the
// instances move.
TEST_F(CollisionQuery, TreeSearchMatchesBruteForce)
{
    for (int32_t mode = 0; mode < 2; ++mode)
    {
        g_Options.collisionCompatibility = mode == 1;
        // The generator is seeded again for each mode, so both modes run the same layout, queries
        // and moves, and a failure can be repeated from the numbers in its message.
        std::mt19937 rng(1234);
        std::uniform_real_distribution<float> pos(0, 380), size(0, 60);
        std::vector<CInstance*> all;
        for (int32_t i = 0; i < 400; ++i)
            all.push_back(Make(i % 3 == 0 ? WALL : CROWD, pos(rng), pos(rng)));
        for (int32_t round = 0; round < 4; ++round)
        {
            for (int32_t q = 0; q < 40; ++q)
            {
                const float x1 = pos(rng), y1 = pos(rng), x2 = x1 + size(rng), y2 = y1 + size(rng);
                for (int32_t id : {-3, WALL})
                {
                    DsList rect, line;
                    Collision_Rectangle(nullptr, 0, id, false, false, &rect, x1, y1, x2, y2);
                    // The line takes the other diagonal of the rectangle, from its top right to
                    // its bottom left corner, so its end x is smaller than its start x. This
                    // covers segments whose ends are not in ascending order.
                    Collision_Line(nullptr, 0, id, false, false, &line, x2, y1, x1, y2);
                    std::set<CInstance*> wantRect, wantLine;
                    for (CInstance* i : all)
                    {
                        // Comparing the object index is enough here because no BRICK is created.
                        // With descendants of WALL among the instances, the scan would have to
                        // accept them too.
                        if (id == WALL && i->i_objectindex != WALL) continue;
                        if (i->CollisionRectangle(false, x1, y1, x2, y2)) wantRect.insert(i);
                        if (i->CollisionLine(false, x2, y1, x1, y2)) wantLine.insert(i);
                    }
                    const std::vector<CInstance*> gotRect = Items(rect), gotLine = Items(line);
                    // The set comparison below cannot see a repeated hit, so the sizes are
                    // compared first.
                    EXPECT_EQ(gotRect.size(), AsSet(gotRect).size()) << "each hit once";
                    EXPECT_EQ(AsSet(gotRect), wantRect)
                        << "mode " << mode << " round " << round << " query " << q << " id " << id;
                    EXPECT_EQ(AsSet(gotLine), wantLine)
                        << "mode " << mode << " round " << round << " query " << q << " id " << id;
                }
                CInstance* self = all[q];
                const float px = pos(rng), py = pos(rng);
                DsList placed;
                Instance_PlaceCollect(self, -3, &placed, px, py);
                // The scan gets its expected hits by really moving self to the trial position,
                // while the placement routine has to leave self where it was. The old position is
                // put back before Instance_PlaceMeeting and the next query, which count on the
                // layout being unchanged.
                const float sx = self->i_x, sy = self->i_y;
                self->SetPosition(px, py);
                std::set<CInstance*> want;
                for (CInstance* i : all)
                    if (i->CollisionInstance(self, true)) want.insert(i);
                self->SetPosition(sx, sy);
                EXPECT_EQ(AsSet(Items(placed)), want)
                    << "mode " << mode << " round " << round << " query " << q;
                EXPECT_EQ(Instance_PlaceMeeting(self, -3, px, py), !want.empty());
            }
            // About one instance in four moves between rounds, so later rounds query trees holding
            // both moved and unmoved entries. The moves do not tell the trees anything explicitly,
            // so SetPosition or the next query has to bring them up to date.
            for (CInstance* i : all)
                if (rng() % 4 == 0) i->SetPosition(pos(rng), pos(rng));
        }
        for (CInstance* i : all)
            i->m_Instflags |= INSTANCE_DEAD; // out of the next mode's way
    }
}

TEST_F(CollisionQuery, PlacementPutsSelfBack)
{
    Make(WALL, 40, 0);
    CInstance* ghost = Make(GHOST, 40, 20); // not solid
    CInstance* self = Make(BALL, 0, 0);
    // The box is computed up front so that the four saved values are valid ones to compare with
    // after the trial placements.
    self->ComputeBoundingBox(false);
    const float box[4] = {self->i_bbox[0], self->i_bbox[1], self->i_bbox[2], self->i_bbox[3]};

    // The wall covers 40 to 56 in x and 0 to 16 in y, the ghost the same x and 20 to 36 in y. At x
    // 30 self reaches 46 and overlaps both columns, so y decides: at 0 it meets the wall, at 30
    // the ghost, and at 10, reaching 26, both.
    EXPECT_TRUE(Instance_PlaceMeeting(self, WALL, 30, 0));
    EXPECT_FALSE(Instance_PlaceMeeting(self, WALL, 24, 0)); // touching edges do not meet
    EXPECT_EQ(Instance_PlaceCollect(self, -3, nullptr, 30, 30), ghost);
    EXPECT_EQ(Instance_PlaceCollect(self, ghost->i_id, nullptr, 30, 30), ghost);
    EXPECT_EQ(Instance_PlaceCollect(self, ghost->i_id, nullptr, 30, 0), nullptr);
    EXPECT_FALSE(Instance_PlaceFree(self, 30, 0));
    EXPECT_TRUE(Instance_PlaceFree(self, 30, 30)); // only solid instances block
    EXPECT_FALSE(Instance_PlaceEmpty(self, -3, 30, 30));
    EXPECT_TRUE(Instance_PlaceEmpty(self, WALL, 30, 30));
    EXPECT_TRUE(Instance_PlaceEmpty(self, GHOST + 100, 30, 30)); // no such object
    EXPECT_FALSE(Instance_PlaceEmpty(self, ghost->i_id, 30, 30));
    DsList both;
    Instance_PlaceCollect(self, -3, &both, 30, 10);
    EXPECT_EQ(Items(both).size(), 2u);
    EXPECT_FALSE(Instance_PlaceMeeting(self, -3, 0, 0)); // never meets itself

    EXPECT_EQ(self->i_x, 0);
    EXPECT_EQ(self->i_y, 0);
    Instance_PlaceCollect(self, WALL, nullptr, 30, 0); // the tree path restores the box too
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(self->i_bbox[k], box[k]);
    // A clear dirty flag shows that the old box was put back as it was, not merely left to be
    // computed again later.
    EXPECT_EQ(self->m_Instflags & INSTANCE_BBOX_DIRTY, 0u);
    EXPECT_EQ(Collision_Rectangle(nullptr, 0, BALL, false, false, nullptr, 0, 0, 4, 4), self)
        << "self's tree entry stays where self is";
    EXPECT_EQ(Collision_Rectangle(nullptr, 0, BALL, false, false, nullptr, 30, 0, 34, 4), nullptr);
}

TEST_F(CollisionQuery, SelfThatIsNotAnInstanceAndNoRoom)
{
    Make(WALL, 0, 0);
    CScriptObject* notInstance = nullptr; // as from a struct's method or no self at all
    // The calls run while this table is being initialised, so the error text checked after the
    // loop is already set. Without a self the place counts as free and empty, and nothing is met.
    const struct
    {
        const char* what;
        bool got, want;
    } cases[] = {
        {"place_meeting", Instance_PlaceMeeting(notInstance, -3, 0, 0), false},
        {"place_empty", Instance_PlaceEmpty(notInstance, -3, 0, 0), true},
        {"place_free", Instance_PlaceFree(notInstance, 0, 0), true},
        {"instance_place", Instance_PlaceCollect(notInstance, -3, nullptr, 0, 0) != nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_NE(Last().find("current self is not an instance"), std::string::npos) << Last();

    CInstance* self = Make(BALL, 0, 0);
    // The wall and self overlap at 0, 0, so with a room these queries would find something.
    // Without a current room there are no instances to search, and the queries must return their
    // empty results.
    Run_SetCurrentRoom(nullptr);
    EXPECT_TRUE(Instance_PlaceEmpty(self, -3, 0, 0));
    EXPECT_FALSE(Instance_PlaceMeeting(self, -3, 0, 0));
    EXPECT_EQ(Instance_Number(-3), 0);
    EXPECT_EQ(Instance_CollisionPoint(nullptr, -3, false, false, nullptr, 5, 5), nullptr);
    EXPECT_EQ(Collision_Rectangle(nullptr, 0, -3, false, false, nullptr, 0, 0, 5, 5), nullptr);
    EXPECT_EQ(Instance_Nearest(-3, 0, 0), nullptr);
}

TEST_F(CollisionQuery, NumberCountsPendingChangesAndReactivations)
{
    Make(WALL, 0, 0);
    Make(BRICK, 0, 0);
    CInstance* ball = Make(BALL, 0, 0);
    CInstance* sleeper = Make(BALL, 0, 0);
    EXPECT_EQ(Instance_Number(-3), 4);
    EXPECT_EQ(Instance_Number(WALL), 2);
    EXPECT_EQ(Instance_Number(BRICK), 1);
    EXPECT_EQ(Instance_Number(ball->i_id), 1);
    EXPECT_EQ(Instance_Number(GHOST), 0);
    EXPECT_EQ(Instance_Number(-7), 0);

    sleeper->Deactivate();
    // The deactivation takes effect in the lists at this call. The sleeper is then left out of the
    // count of its object and of the count for its own id.
    Instance_ApplyPendingChanges();
    EXPECT_EQ(Instance_Number(BALL), 1);
    EXPECT_EQ(Instance_Number(sleeper->i_id), 0);
    sleeper->Activate(); // reactivated this step: still on the deactivated list
    ASSERT_NE(sleeper->m_Instflags & INSTANCE_ON_DEACTIVATED_LIST, 0u);
    EXPECT_EQ(Instance_Number(BALL), 2);

    // The change counts at once: BALL drops from 2 to 1, BRICK rises from 1 to 2, and WALL, which
    // includes its descendants, from 2 to 3. The same counts after the pending changes are applied
    // show that the instance is neither lost nor counted twice.
    Instance_Change(ball, BRICK, false); // changed this step, not yet relinked
    EXPECT_EQ(Instance_Number(BALL), 1);
    EXPECT_EQ(Instance_Number(BRICK), 2);
    EXPECT_EQ(Instance_Number(WALL), 3);
    Instance_ApplyPendingChanges();
    EXPECT_EQ(Instance_Number(BALL), 1);
    EXPECT_EQ(Instance_Number(WALL), 3);
}

TEST_F(CollisionQuery, NearestAndFurthest)
{
    CInstance* a = Make(BALL, 10, 0);
    CInstance* b = Make(BALL, 0, 10); // the same distance from the origin as a
    // This wall and the ball after it are both 50 from the origin. The tie goes to the one created
    // first, so the wall is the furthest of all and the other ball the furthest BALL.
    CInstance* far = Make(WALL, 30, 40);
    CInstance* alsoFar = Make(BALL, -30, -40);
    EXPECT_EQ(Instance_Nearest(-3, 0, 0), a);
    EXPECT_EQ(Instance_Nearest(BALL, 0, 0), a);
    EXPECT_EQ(Instance_Furthest(-3, 0, 0), far);
    EXPECT_EQ(Instance_Furthest(BALL, 0, 0), alsoFar);
    EXPECT_EQ(Instance_Nearest(-3, 0, 11), b);
    // An instance id finds nothing here, even though that instance exists. These two queries take
    // an object or -3.
    EXPECT_EQ(Instance_Nearest(a->i_id, 0, 0), nullptr);
    EXPECT_EQ(Instance_Nearest(GHOST, 0, 0), nullptr);
    a->m_Instflags |= INSTANCE_DEAD;
    EXPECT_EQ(Instance_Nearest(-3, 0, 0), b);
    // Far out the squared distances overflow to infinity: the first instance walked
    // is still the nearest (and the furthest), not none.
    EXPECT_EQ(Instance_Nearest(-3, 3e38f, 3e38f), b);
    EXPECT_EQ(Instance_Furthest(-3, 3e38f, 3e38f), b);
}

TEST_F(CollisionQuery, MoveContactAndOutside)
{
    CInstance* ball = Make(BALL, 0, 100);
    Instance_MoveContact(ball, false, 0, 0); // nothing in the way: at most 1000 steps
    EXPECT_FLOAT_EQ(ball->i_x, 1000);
    EXPECT_FLOAT_EQ(ball->i_y, 100);

    // The wall covers 50 to 66. From 0 the ball stops at 34, since 34 + 16 = 50. At 45 it already
    // overlaps the wall, so the contact move leaves it alone.
    Make(WALL, 50, 0);
    ball->SetPosition(0, 0);
    Instance_MoveContact(ball, false, 0, 0);
    EXPECT_FLOAT_EQ(ball->i_x, 34); // its right edge touches the wall's left
    ball->SetPosition(0, 0);
    Instance_MoveContact(ball, false, 0, 10);
    EXPECT_FLOAT_EQ(ball->i_x, 10);
    ball->SetPosition(45, 0); // inside: no move
    Instance_MoveContact(ball, false, 0, 0);
    EXPECT_FLOAT_EQ(ball->i_x, 45);

    // From 45 the capped moves give 45 + 4 = 49 and 49 + 2 = 51, both still inside the wall. A
    // distance of 0 goes on until the ball's left edge stands at 66, the wall's right edge.
    Instance_MoveOutside(ball, true, 0, 3.5f); // 3.5 rounds to 4 steps
    EXPECT_FLOAT_EQ(ball->i_x, 49);
    Instance_MoveOutside(ball, true, 0, 2.5f); // 2.5 rounds to 2
    EXPECT_FLOAT_EQ(ball->i_x, 51);
    Instance_MoveOutside(ball, true, 0, 0); // until out
    EXPECT_FLOAT_EQ(ball->i_x, 66);

    // Up (90 degrees) is negative y; a non-solid instance stops only the "all" moves.
    CInstance* ghost = Make(GHOST, 200, 0);
    ball->SetPosition(200, 40);
    // The ghost covers y from 0 to 16. The solid-only move passes into it and uses its full
    // distance, 40 - 30 = 10, while the move against all instances stops at 16, touching the
    // ghost's lower edge.
    Instance_MoveContact(ball, false, 90, 30);
    EXPECT_NEAR(ball->i_y, 10, 1e-3);
    ball->SetPosition(200, 40);
    Instance_MoveContact(ball, true, 90, 30);
    EXPECT_NEAR(ball->i_y, 16, 1e-3);
    (void)ghost;
}

TEST_F(CollisionQuery, MoveBounce)
{
    // Plain bounce: which of the three trial moves are blocked decides what reverses.
    struct Case
    {
        const char* what;
        float wallX, wallY;
        float hspeed, vspeed;
    };
    // The ball covers 0 to 16 and each trial moves it by 4, to 20 at most. A wall at 19, 19 is
    // reached only when both axes move together. A wall at 19, 0 blocks the horizontal and the
    // diagonal trial, and then only hspeed reverses.
    const Case cases[] = {
        {"only the diagonal blocked: both reverse", 19, 19, -4, -4},
        {"the horizontal move blocked: hspeed", 19, 0, -4, 4},
        {"the vertical move blocked: vspeed", 0, 19, 4, -4},
        {"nothing blocked: nothing changes", 60, 60, 4, 4},
    };
    for (const Case& c : cases)
    {
        CInstance* wall = Make(WALL, c.wallX, c.wallY);
        CInstance* ball = Make(BALL, 0, 0);
        ball->SetHSpeed(4);
        ball->SetVSpeed(4);
        Instance_MoveBounce(ball, false, false);
        EXPECT_FLOAT_EQ(ball->i_hspeed, c.hspeed) << c.what;
        EXPECT_FLOAT_EQ(ball->i_vspeed, c.vspeed) << c.what;
        // Both instances are taken out of play so that they cannot block the trial moves of the
        // next case.
        wall->m_Instflags |= INSTANCE_DEAD;
        ball->m_Instflags |= INSTANCE_DEAD;
    }

    // Advanced: going up at speed 4 under a wide non-solid ceiling, 80 .. 40 and
    // 100 .. 140 are blocked, 30 and 150 free: the new direction is 30 + 150 + 90.
    CInstance* ceiling = Make(GHOST, 20, 80);
    ceiling->SetImageXScale(10);
    // The ceiling spans x 20 to 180 and ends at y 96, 2 above the ball's top edge at 98. At 30
    // degrees a step of 4 rises 4 x 0.5 = 2 and only touches, which is free. At 40 degrees it
    // rises about 2.57 and overlaps.
    CInstance* ball = Make(BALL, 100, 98);
    ball->SetDirection(90);
    ball->SetSpeed(4);
    Instance_MoveBounce(ball, true, false); // solid only: the ghost does not count
    EXPECT_FLOAT_EQ(ball->i_direction, 90);
    Instance_MoveBounce(ball, true, true);
    EXPECT_NEAR(ball->i_direction, 270, 1e-3);
}

TEST_F(CollisionQuery, SnapAndTowards)
{
    CInstance* ball = Make(BALL, 24, 8);
    Instance_MoveSnap(ball, 16, 16); // 1.5 and 0.5 round to even
    EXPECT_EQ(ball->i_x, 32);
    EXPECT_EQ(ball->i_y, 0);
    ball->SetPosition(7, 9);
    // A snap of 0 leaves x at 7. For y, 9 / 4 = 2.25 rounds to 2, giving 8.
    Instance_MoveSnap(ball, 0, 4); // no horizontal snap
    EXPECT_EQ(ball->i_x, 7);
    EXPECT_EQ(ball->i_y, 8);
    ball->SetPosition(0, 0);
    // The target is 50 away, so speed 5 splits into 5 x 30 / 50 = 3 and 5 x 40 / 50 = 4.
    Instance_MoveTowardsPoint(ball, 30, 40, 5);
    EXPECT_FLOAT_EQ(ball->i_hspeed, 3);
    EXPECT_FLOAT_EQ(ball->i_vspeed, 4);
    EXPECT_FLOAT_EQ(ball->i_speed, 5);
}
TEST_F(CollisionQuery, ScriptsReachTheCoresWithTheirSelf)
{
    Make(WALL, 40, 0);
    CInstance* ball = Make(BALL, 0, 0);
    // At x 30 the ball would span 30 to 46 and meet the wall at 40, so main returns 1. The
    // builtins must see the ball as self because main calls them inside its with loop.
    RValue r = m_game->Run("main");
    EXPECT_EQ(g_lastSelf, ball);
    EXPECT_EQ(RValue_Kind(r), (uint32_t)RVK_Number);
    EXPECT_EQ(r.val, 1) << Last();
    RValue_Free(&r);
    EXPECT_FLOAT_EQ(ball->i_x, 24); // moved right until it touched the wall
    // main returns only global.met, so the edge it stored after the move is read by a second
    // script. The ball stops at 24, and 24 + 16 = 40.
    RValue right = m_game->Run("right");
    EXPECT_EQ(RValue_Kind(right), (uint32_t)RVK_Number);
    EXPECT_EQ(right.val, 40) << "bbox_right follows the move";
    RValue_Free(&right);
}
} // namespace
