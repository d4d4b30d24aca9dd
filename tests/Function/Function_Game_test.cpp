// The Game family from games run through the runner's own start-up: finding,
// counting, creating, copying and destroying instances; deactivation and
// activation with their cached candidate lists; the collision queries against a
// scan of every instance; motion and placement; room changes with the event
// traces of room switching; and the errors with their texts.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Iterator.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "Files/Runner/Runner_Main.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/RegistryOrder.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace gamesrc;

// test_depth(id): the instance's depth (-1 without it).
void F_Depth(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CInstance* inst = argc > 0 ? VM_FindInstanceById(RValue_ToInt32(&args[0])) : nullptr;
    r = RValue_Real(inst ? inst->i_depth : -1);
}
// test_scan(kind, x1, y1, x2, y2, obj): how many live instances of obj (-3 all) a
// rectangle (0), a line (1), a point (2) or an ellipse (3) meets, by asking every
// instance of the room in turn.
void F_Scan(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    r = RValue_Real(0);
    if (argc < 6 || !g_CurrentRoom) return;
    const int32_t kind = RValue_ToInt32(&args[0]), obj = RValue_ToInt32(&args[5]);
    const float x1 = (float)RValue_ToReal(&args[1]), y1 = (float)RValue_ToReal(&args[2]);
    const float x2 = (float)RValue_ToReal(&args[3]), y2 = (float)RValue_ToReal(&args[4]);
    int32_t n = 0;
    for (CInstance* i = g_CurrentRoom->activeInstances.head; i; i = i->m_pNext)
    {
        if ((i->m_Instflags & INSTANCE_SKIP_MASK) || (obj != -3 && !Instance_MatchesObject(i, obj))) continue;
        const bool hit = kind == 0   ? i->CollisionRectangle(false, x1, y1, x2, y2)
                         : kind == 1 ? i->CollisionLine(false, x1, y1, x2, y2)
                         : kind == 2 ? i->CollisionPoint(false, x1, y1)
                                     : i->CollisionEllipse(false, x1, y1, x2, y2);
        n += hit ? 1 : 0;
    }
    r = RValue_Real(n);
}

std::string Say(const std::string& value)
{
    return value + Str("t: {0}") + "    call.i show_debug_message 2\n    popnull.v\n";
}
std::string Code(const std::string& name, const std::string& body)
{
    return ".code " + name + "\n" + body + "    exit.i\n.end\n";
}
std::string Self(const std::string& var)
{
    return "    push.v self." + var + "\n";
}
std::string SetSelf(const std::string& var, const std::string& value)
{
    return value + "    pop.v.v self." + var + "\n";
}
// A builtin that sets no result gives undefined.
std::string Undefined()
{
    return Call("scheduler_resolution_set", {Num(0)});
}

// Sprite 0: a 16 x 16 box. Objects: Thing (0; Destroy and Clean Up print), Child
// (1, child of Thing), Wall (2, solid), Mover (3; Pre-Create and Create print),
// Bare (4, no sprite), Nobody (5, no instances).
const char kObjects[] = ".spriteasset \"s16\" width=16 height=16 frames=1 bbox=full collision=rect\n"
                        ".object Thing sprite=0 visible=0\n    .event destroy 0 thing_destroy\n"
                        "    .event cleanup 0 thing_clean\n.endobject\n"
                        ".object Child parent=Thing sprite=0 visible=0\n.endobject\n"
                        ".object Wall sprite=0 solid=1 visible=0\n.endobject\n"
                        ".object Mover sprite=0 visible=0\n    .event precreate 0 mover_pre\n"
                        "    .event create 0 mover_create\n.endobject\n"
                        ".object Bare\n.endobject\n"
                        ".object Nobody\n.endobject\n";

// Room 0 (640 x 480): Things at (0, 0) and (100, 0), a Child at (200, 0), a Wall at
// (300, 300), a Bare at (500, 400), and last the Mover at (50, 200), whose creation
// code is the program. Room 1 is 0 x 0 and holds a Bare running bareCode.
std::string Game(const std::string& program, const std::string& bareCode = "")
{
    return std::string(kObjects) + Code("thing_destroy", Say(Str("destroy"))) +
           Code("thing_clean", Say(Str("clean up"))) + Code("mover_pre", Say(Str("pre-create"))) +
           Code("mover_create", Say(Str("create"))) + Code("program", program) + Code("bare_code", bareCode) +
           ".lastid 100010\n.rooms 0 1\n"
           ".room Start\n"
           "    .instance Thing 0 0 100001\n    .instance Thing 100 0 100002\n"
           "    .instance Child 200 0 100003\n    .instance Wall 300 300 100004\n"
           "    .instance Bare 500 400 100006\n    .instance Mover 50 200 100005 code=program\n"
           "    .order 100001 100002 100003 100004 100006 100005\n"
           "    .layer Inst instances id=2 depth=0\n    .ids 100001 100002 100003 100004 100006 100005\n"
           ".endroom\n"
           ".room Empty width=0 height=0\n"
           "    .instance Bare 7 9 100010 code=bare_code\n    .order 100010\n"
           ".endroom\n";
}

using Rows = std::vector<std::pair<std::string, std::vector<std::string>>>;

class GameFamily : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = []
        {
            Function_Add("test_depth", F_Depth, 1, false);
            Function_Add("test_scan", F_Scan, 6, false);
        };
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        HostGame::TearDown();
    }
    // The printed values, in order.
    std::vector<std::string> Lines(const std::string& source, long long frames = 1)
    {
        EXPECT_EQ(Run("-game \"" + Write(source) + "\"", frames), 0);
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind("t: ", 0) == 0) out.push_back(l.substr(3));
        return out;
    }
    // Runs the rows (code, the lines it prints) as the Mover's creation code, after
    // the Mover's own Pre-Create and Create lines; what the game's end prints after
    // the rows is left out.
    void Check(const Rows& rows)
    {
        std::string body;
        std::vector<std::string> want = {"pre-create", "create"};
        for (const auto& [code, printed] : rows)
        {
            body += code;
            want.insert(want.end(), printed.begin(), printed.end());
        }
        std::vector<std::string> got = Lines(Game(body + Say(Str("end"))));
        const auto end = std::find(got.begin(), got.end(), "end");
        EXPECT_NE(end, got.end());
        got.erase(end, got.end());
        EXPECT_EQ(got, want);
    }
    void (*m_saved)() = nullptr;
};
} // namespace

TEST_F(GameFamily, InstancesAreFoundCountedCreatedCopiedAndDestroyed)
{
    const std::string n = Get("n");
    Check({
        {Say(Call("instance_number", {Num(0)})) + Say(Call("instance_number", {Num(1)})) +
             Say(Call("instance_number", {Num(-3)})) + Say(Call("instance_number", {Num(-1)})),
         {"3", "1", "6", "1"}},
        {Say(Call("instance_find", {Num(0), Num(2)})) + Say(Call("instance_find", {Num(0), Num(3)})),
         {"ref instance 100003", "ref instance -4"}},
        {Say(Call("instance_nearest", {Num(190), Num(0), Num(0)})) +
             Say(Call("instance_furthest", {Num(0), Num(0), Num(0)})) +
             Say(Call("instance_nearest", {Num(0), Num(0), Num(100001)})) +
             Say(Call("instance_nearest", {Num(0), Num(0), Num(5)})),
         {"ref instance 100003", "ref instance 100003", "ref instance -4", "ref instance -4"}},
        {Say(Call("instance_exists", {Num(100001)})) + Say(Call("instance_exists", {Undefined()})) +
             Say(Call("instance_exists", {Num(5)})) + Say(Call("instance_exists", {Num(1)})),
         {"1", "0", "0", "1"}},
        // Without its Destroy event: Clean Up only. The dead first Thing is skipped,
        // and a negative n finds nothing (not the dead one).
        {Do(Call("instance_destroy", {Num(100001), Num(0)})), {"clean up"}},
        {Say(Call("instance_find", {Num(0), Num(0)})) + Say(Call("instance_find", {Num(0), Num(-1)})) +
             Say(Call("instance_exists", {Num(100001)})) + Say(Call("instance_number", {Num(0)})),
         {"ref instance 100002", "ref instance -4", "0", "2"}},
        // The room's list still holds the dead one until the end of the step.
        {Say(Call("instance_id_get", {Num(0)})) + Say(Call("instance_id_get", {Num(6)})),
         {"ref instance 100001", "ref instance -4"}},
        {Do(Call("instance_destroy", {Num(100002)})) + Do(Call("instance_destroy", {Num(100002)})),
         {"destroy", "clean up"}},
        // A depth is read as an integer.
        {Set("n", Call("instance_create_depth", {Num(1), Num(2), Num(10.7), Num(0)})) +
             Say(Call("test_depth", {n})) + Say(Call("instance_number", {Num(0)})),
         {"10", "2"}},
        {Say(Call("instance_create_layer", {Num(1), Num(2), Str("INST"), Num(4)})) +
             Say(Call("instance_number", {Num(4)})),
         {"ref instance 100012", "2"}},
        // A copy has a new id; without events it runs neither Pre-Create nor Create.
        {Say(Call("instance_copy", {Num(0)})) + Say(Call("instance_number", {Num(3)})),
         {"ref instance 100013", "2"}},
        {Say(Call("instance_copy", {Num(1)})), {"pre-create", "create", "ref instance 100014"}},
        // Only the point's instances are destroyed.
        {Do(Call("position_destroy", {Num(305), Num(305)})) + Say(Call("instance_exists", {Num(100004)})) +
             Say(Call("instance_exists", {Num(2)})),
         {"0", "0"}},
        // A plain struct names no instance (not self).
        {Do(Call("instance_destroy", {Call("@@NewLFLObject@@")})) + Say(Call("instance_exists", {Num(-1)})) +
             Say(Call("instance_exists", {Call("@@NewLFLObject@@")})),
         {"1", "0"}},
        // Destroying self: its count is 0 at once.
        {Do(Call("instance_destroy")) + Say(Call("instance_number", {Num(-1)})), {"0"}},
    });
}

TEST_F(GameFamily, DeactivationAndActivationByAllObjectAndRegion)
{
    const std::string live = Call("instance_number", {Num(-3)});
    Check({
        // notme keeps exactly self.
        {Do(Call("instance_deactivate_all", {Num(1)})) + Say(live) + Say(Call("instance_exists", {Num(-1)})),
         {"1", "1"}},
        {Do(Call("instance_activate_all")) + Say(live), {"6"}},
        // Bounds are inclusive: the Thing whose box starts at x = 100 is inside.
        {Do(Call("instance_deactivate_region", {Num(0), Num(0), Num(100), Num(100), Num(1), Num(0)})) +
             Say(Call("instance_number", {Num(0)})) + Do(Call("instance_activate_all")),
         {"1"}},
        // Outside: all but the Things in the region, self included without notme.
        {Do(Call("instance_deactivate_region", {Num(0), Num(0), Num(100), Num(100), Num(0), Num(0)})) +
             Say(live) + Say(Call("instance_exists", {Num(-1)})) + Do(Call("instance_activate_all")),
         {"2", "0"}},
        {Do(Call("instance_deactivate_region", {Num(0), Num(0), Num(100), Num(100), Num(0), Num(1)})) +
             Say(live) + Do(Call("instance_activate_all")),
         {"3"}},
        // A region that deactivates nothing leaves the next call a full list.
        {Do(Call("instance_deactivate_region", {Num(900), Num(900), Num(10), Num(10), Num(1), Num(0)})) +
             Do(Call("instance_deactivate_all", {Num(1)})) + Say(live) + Do(Call("instance_activate_all")),
         {"1"}},
        // A parent's index reactivates its children's instances.
        {Do(Call("instance_deactivate_object", {Num(1)})) + Say(Call("instance_exists", {Num(100003)})) +
             Do(Call("instance_activate_object", {Num(0)})) + Say(Call("instance_exists", {Num(100003)})),
         {"0", "1"}},
        // A sprite-less instance is judged by its position.
        {Do(Call("instance_deactivate_object", {Num(4)})) +
             Do(Call("instance_activate_region", {Num(400), Num(390), Num(50), Num(50), Num(1)})) +
             Say(Call("instance_exists", {Num(100006)})) +
             Do(Call("instance_activate_region", {Num(490), Num(390), Num(20), Num(20), Num(1)})) +
             Say(Call("instance_exists", {Num(100006)})),
         {"0", "1"}},
        // The trailing space argument: space 1 holds none of them.
        {Do(Call("instance_deactivate_all", {Num(0), Num(1)})) + Say(live), {"6"}},
        {Do(Call("instance_deactivate_object", {Num(100004)})) + Say(live) +
             Do(Call("instance_activate_object", {Num(100004)})) + Say(live),
         {"5", "6"}},
    });
}

// Hit counts of the list queries over sixty instances at seeded positions (Walls
// every third) equal a scan of every instance, for the whole room and one object.
TEST_F(GameFamily, CollisionQueriesAgreeWithAScanOfEveryInstance)
{
    std::mt19937 rng(4321);
    std::uniform_real_distribution<float> pos(0, 380), size(0, 80);
    std::string program = Set("l", Call("ds_list_create"));
    int32_t queries = 0;
    for (int32_t q = 0; q < 30; ++q)
    {
        const float x1 = std::round(pos(rng)), y1 = std::round(pos(rng));
        const float x2 = x1 + std::round(size(rng)), y2 = y1 + std::round(size(rng));
        for (int32_t obj : {-3, 2})
        {
            const std::string o = Num(obj), l = Get("l");
            auto pair = [&](const char* builtin, std::vector<std::string> args, int kind, float a, float b,
                            float c, float d)
            {
                program += Do(Call("ds_list_clear", {l})) + Say(Call(builtin, args)) +
                           Say(Call("test_scan", {Num(kind), Num(a), Num(b), Num(c), Num(d), o}));
                ++queries;
            };
            pair("collision_rectangle_list", {Num(x1), Num(y1), Num(x2), Num(y2), o, Num(0), Num(0), l, Num(0)}, 0,
                 x1, y1, x2, y2);
            pair("collision_line_list", {Num(x2), Num(y1), Num(x1), Num(y2), o, Num(0), Num(0), l, Num(0)}, 1, x2,
                 y1, x1, y2);
            pair("collision_point_list", {Num(x1), Num(y1), o, Num(0), Num(0), l, Num(0)}, 2, x1, y1, 0, 0);
            pair("collision_ellipse_list", {Num(x1), Num(y1), Num(x2), Num(y2), o, Num(0), Num(0), l, Num(0)}, 3,
                 x1, y1, x2, y2);
        }
    }
    std::string instances, order;
    for (int32_t i = 0; i < 60; ++i)
    {
        const std::string id = std::to_string(100100 + i);
        instances += std::string("    .instance ") + (i % 3 == 0 ? "Wall " : "Thing ") +
                     std::to_string((int)pos(rng)) + " " + std::to_string((int)pos(rng)) + " " + id + "\n";
        order += " " + id;
    }
    const std::string source = std::string(kObjects) + Code("thing_destroy", "") + Code("thing_clean", "") +
                               Code("mover_pre", "") + Code("mover_create", "") + Code("program", program) +
                               ".rooms 0\n.room Start\n" + instances +
                               "    .instance Bare 0 0 100001 code=program\n    .order" + order +
                               " 100001\n.endroom\n";
    const std::vector<std::string> got = Lines(source);
    ASSERT_EQ(got.size(), (size_t)queries * 2);
    int32_t hits = 0;
    for (size_t i = 0; i < got.size(); i += 2)
    {
        EXPECT_EQ(got[i], got[i + 1]) << "query " << i / 2;
        hits += std::stoi(got[i]);
    }
    EXPECT_GT(hits, 50) << "the queries meet instances";
}

TEST_F(GameFamily, SingleResultsListsTargetsAndPlaces)
{
    const std::string l = Get("l");
    auto item = [&](int i) { return Call("ds_list_find_value", {l, Num(i)}); };
    Check({
        // -1 is passed on and names nothing, except in the meeting tests.
        {Say(Call("collision_point", {Num(55), Num(205), Num(-1), Num(0), Num(0)})) +
             Say(Call("position_meeting", {Num(55), Num(205), Num(-1)})) +
             Say(Call("collision_point", {Num(55), Num(205), Num(-3), Num(0), Num(1)})),
         {"ref instance -4", "1", "ref instance -4"}},
        // Ordered from the rectangle's centre (145, 8), after what the list held.
        {Set("l", Call("ds_list_create")) + Do(Call("ds_list_add", {l, Str("kept")})) +
             Say(Call("collision_rectangle_list",
                      {Num(0), Num(0), Num(290), Num(16), Num(0), Num(0), Num(0), l, Num(1)})) +
             Say(item(0)) + Say(item(1)) + Say(item(2)) + Say(item(3)),
         {"3", "kept", "ref instance 100002", "ref instance 100003", "ref instance 100001"}},
        // A line's list is ordered from its start.
        {Do(Call("ds_list_clear", {l})) +
             Say(Call("collision_line_list",
                      {Num(250), Num(8), Num(0), Num(8), Num(0), Num(0), Num(0), l, Num(1)})) +
             Say(item(0)) + Say(item(2)),
         {"3", "ref instance 100003", "ref instance 100001"}},
        // Discovery order without the fifth argument, distance order with it.
        {Do(Call("ds_list_clear", {l})) + Say(Call("instance_position_list", {Num(5), Num(5), Num(-3), l})) +
             Say(item(0)),
         {"1", "ref instance 100001"}},
        // An array target: its first hit.
        {Say(Call("collision_circle",
                  {Num(305), Num(305), Num(4), Call("@@NewLFLArray@@", {Num(0), Num(2)}), Num(0), Num(0)})),
         {"ref instance 100004"}},
        // Places: the Mover moved onto the Wall, a Thing, empty space.
        {Say(Call("place_free", {Num(300), Num(300)})) + Say(Call("place_free", {Num(0), Num(0)})) +
             Say(Call("place_empty", {Num(0), Num(0)})) + Say(Call("place_empty", {Num(0), Num(0), Num(2)})) +
             Say(Call("place_meeting", {Num(290), Num(290), Num(2)})) +
             Say(Call("instance_place", {Num(290), Num(290), Num(-3)})),
         {"0", "1", "0", "1", "1", "ref instance 100004"}},
        {Say(Call("position_empty", {Num(400), Num(100)})) + Say(Call("instance_position", {Num(310), Num(310), Num(2)})),
         {"1", "ref instance 100004"}},
        {Do(Call("ds_list_clear", {l})) +
             Say(Call("instance_place_list", {Num(95), Num(0), Num(-3), l, Num(1)})) + Say(item(0)),
         {"1", "ref instance 100002"}},
        // The Mover's own place is unchanged by the tests.
        {Say(Self("x")) + Say(Self("y")), {"50", "200"}},
        // The platform's scheduler is not set; a sleep of 0 returns at once.
        {Do(Call("scheduler_resolution_set", {Num(1)})) + Say(Call("scheduler_resolution_get")) +
             Do(Call("sleep", {Num(0)})) + Do(Call("game_change", {Str("a"), Str("b")})),
         {"-1"}},
    });
}

TEST_F(GameFamily, MotionAndPlacement)
{
    const std::string x = Self("x");
    Check({
        {SetSelf("x", Num(64.0005)) + SetSelf("y", Num(32)) + Say(Call("place_snapped", {Num(32), Num(32)})) +
             SetSelf("x", Num(64.002)) + Say(Call("place_snapped", {Num(32), Num(32)})) +
             Say(Call("place_snapped", {Num(0), Num(32)})),
         {"1", "0", "1"}},
        {SetSelf("x", Num(-1)) + Do(Call("move_wrap", {Num(1), Num(0), Num(0)})) + Say(x) +
             SetSelf("x", Num(641)) + Do(Call("move_wrap", {Num(1), Num(0), Num(0)})) + Say(x),
         {"639", "1"}},
        {SetSelf("x", Num(37)) + SetSelf("y", Num(50)) + Do(Call("move_snap", {Num(16), Num(0)})) + Say(x),
         {"32"}},
        {Say(Call("distance_to_point", {Num(40), Num(60)})) + Say(Call("distance_to_point", {Num(51), Num(50)})) +
             Say(Call("distance_to_object", {Num(5)})),
         {"0", "3", "1000000"}},
        {Do(Call("motion_add", {Num(90), Num(2)})) + Say(Self("vspeed")) + Say(Self("direction")) +
             Say(Self("speed")) + Do(Call("motion_set", {Num(0), Num(0)})),
         {"-2", "90", "2"}},
        // Along the Wall: met once, stopped short of it.
        {SetSelf("x", Num(280)) + SetSelf("y", Num(300)) +
             Set("a", Call("move_and_collide", {Num(10), Num(0), Num(2)})) +
             Say(Call("array_length", {Get("a")})) + Say(Call("array_get", {Get("a"), Num(0)})) +
             Say(Call("place_meeting", {x, Self("y"), Num(2)})),
         {"1", "ref instance 100004", "0"}},
        {SetSelf("x", Num(100)) + SetSelf("y", Num(100)) +
             Say(Call("array_length", {Call("move_and_collide", {Num(0), Num(0), Num(2)})})) +
             Say(x),
         {"0", "100"}},
        {SetSelf("x", Num(300)) + SetSelf("y", Num(300)) +
             Say(Call("array_length", {Call("move_and_collide", {Num(5), Num(0), Num(2), Num(0)})})) + Say(x),
         {"1", "300"}},
        {SetSelf("x", Num(250)) + SetSelf("y", Num(300)) + Do(Call("move_contact_solid", {Num(0), Num(100)})) +
             Say(x),
         {"284"}},
        // move_random keeps the box inside the room, on the snap grid.
        {Do(Call("move_random", {Num(32), Num(32)})) +
             Say(Call("point_in_rectangle", {x, Self("y"), Num(0), Num(0), Num(624), Num(464)})) +
             Say(Call("frac", {Self("x") + Num(32) + "    div.v.v\n"})),
         {"1", "0"}},
    });
}

// Tilemap targets are tested cell by cell. The image holds two 4 x 4 tiles side by
// side; tile 1 (the right one) is opaque in its left two columns only. Map "Fine"
// uses the precise image, map "Coarse" the same image colliding by rectangle; both
// are three cells wide at (0, 0): tile 1, tile 1 mirrored, nothing. So in "Fine"
// world x 0-1 and 6-7 are solid, 2-5 and 8-11 empty; in "Coarse" x 0-7 are solid.
TEST_F(GameFamily, TilemapTargetsAreHitCellByCell)
{
    const std::string fine = Get("fine"), coarse = Get("coarse");
    auto say = [](const std::string& v) { return Say(v); };
    auto point = [&](double x, double y, const std::string& tm)
    { return say(Call("collision_point", {Num(x), Num(y), tm, Num(1), Num(0)})); };
    const std::string program =
        Set("fine", Call("layer_tilemap_get_id", {Str("Fine")})) +
        Set("coarse", Call("layer_tilemap_get_id", {Str("Coarse")})) + say(fine) + say(coarse) +
        // Points: the opaque and transparent columns, the mirrored tile, the right
        // edge (u equal to the width misses), the empty cell, the coarse map.
        point(1, 1, fine) + point(3, 1, fine) + point(4.5, 1, fine) + point(7, 1, fine) + point(12, 1, fine) +
        point(9, 1, fine) + point(3, 1, coarse) + say(Call("position_meeting", {Num(5), Num(2), coarse})) +
        // Areas: precise sampling of the transparent columns, or the whole cell.
        say(Call("collision_rectangle", {Num(2), Num(0), Num(3.9), Num(3), fine, Num(1), Num(0)})) +
        say(Call("collision_rectangle", {Num(2), Num(0), Num(3.9), Num(3), fine, Num(0), Num(0)})) +
        say(Call("collision_circle", {Num(2.5), Num(2), Num(0.4), fine, Num(1), Num(0)})) +
        say(Call("collision_circle", {Num(1), Num(2), Num(0.6), fine, Num(1), Num(0)})) +
        say(Call("collision_ellipse", {Num(9), Num(0), Num(11), Num(4), fine, Num(0), Num(0)})) +
        say(Call("collision_line", {Num(2.5), Num(2), Num(5.5), Num(2), fine, Num(1), Num(0)})) +
        say(Call("collision_line", {Num(2.5), Num(2), Num(6.5), Num(2), fine, Num(1), Num(0)})) +
        // An array target gives the tilemap handle it hit first; a list holds it once.
        say(Call("collision_point", {Num(1), Num(1), Call("@@NewLFLArray@@", {Num(-3), fine}), Num(1), Num(0)})) +
        Set("l", Call("ds_list_create")) +
        say(Call("collision_rectangle_list",
                 {Num(0), Num(0), Num(12), Num(4), Call("@@NewLFLArray@@", {fine, coarse}), Num(0), Num(0), Get("l"),
                  Num(1)})) +
        say(Call("ds_list_find_value", {Get("l"), Num(1)})) +
        // The Mover (a 2 x 2 box) placed on solid and empty columns.
        say(Call("place_meeting", {Num(0), Num(0), fine})) + say(Call("place_meeting", {Num(2), Num(0), fine})) +
        say(Call("place_meeting", {Num(9), Num(1), fine})) + say(Call("place_meeting", {Num(2), Num(0), coarse})) +
        say(Call("instance_place", {Num(6), Num(1), fine})) +
        // Moving left from x = 20 in steps of 5 it meets the map first at x = 5.
        SetSelf("x", Num(20)) + SetSelf("y", Num(1)) +
        Set("a", Call("move_and_collide", {Num(-20), Num(0), fine})) +
        say(Call("array_get", {Get("a"), Num(0)})) +
        // A global mask of 0 empties every map.
        Do(Call("tilemap_set_global_mask", {Num(0)})) + point(1, 1, fine);
    const std::string texture = RawTexture(8, 4, [](int x, int) { return x < 6 ? 0xFFFFFFFFu : 0u; });
    const std::string source =
        texture + ".tpage 0\n.spriteasset \"fine\" 0 bbox=full\n.spriteasset \"coarse\" 0 bbox=full collision=rect\n"
                  ".spriteasset \"box\" width=2 height=2 frames=1 bbox=full collision=rect\n"
                  ".tileset \"ts_fine\" 0 tilewidth=4 tileheight=4 columns=2 tilecount=2 sprite=0\n"
                  ".tileset \"ts_coarse\" 0 tilewidth=4 tileheight=4 columns=2 tilecount=2 sprite=1\n"
                  ".object Mover sprite=2 visible=0\n.endobject\n" +
        Code("program", program) +
        ".rooms 0\n.room Start\n    .instance Mover 40 40 100001 code=program\n"
        "    .layer Inst instances id=1 depth=0\n    .ids 100001\n"
        "    .layer Fine tilemap id=2 depth=100\n    .tilemap 0 3 1\n    .tiles 1 0x10000001 0\n"
        "    .layer Coarse tilemap id=3 depth=200\n    .tilemap 1 3 1\n    .tiles 1 0x10000001 0\n"
        ".endroom\n";
    const std::vector<std::string> got = Lines(source);
    ASSERT_GE(got.size(), 2u);
    const std::string f = got[0], c = got[1], none = "ref instance -4";
    EXPECT_NE(f, c);
    EXPECT_EQ(got, (std::vector<std::string>{f, c,
                                             // points
                                             f, none, none, f, none, none, c, "1",
                                             // areas
                                             none, f, none, f, none, none, f,
                                             // arrays and lists
                                             f, "2", c,
                                             // places
                                             "1", "0", "0", "1", f,
                                             // move_and_collide
                                             f, none}));
}

// In a 0 x 0 room the spans are empty: the one position is the room's corner.
TEST_F(GameFamily, MoveRandomInARoomWithoutSpanStaysAtTheCorner)
{
    const std::string source =
        Game("", Do(Call("move_random", {Num(0), Num(0)})) + Say(Self("x")) + Say(Self("y")));
    // The second room is entered first by the room order below.
    std::string reordered = source;
    reordered.replace(reordered.find(".rooms 0 1"), 10, ".rooms 1 0");
    EXPECT_EQ(Lines(reordered), (std::vector<std::string>{"0", "0"}));
}

// The frame tests' trace of a room change asked for during the first room's
// creation, now asked for by room_goto_next; the room order's neighbours as handles.
TEST_F(GameFamily, RoomChangesGiveTheRoomSwitchTrace)
{
    auto say = [](const char* name, const char* text, const std::string& extra = "")
    { return Code(name, Say(Str(text)) + extra); };
    const std::string source =
        say("a_create", "A create", Do(Call("room_goto_next"))) + say("a_end", "A room end") +
        say("a_clean", "A clean up") + say("b_create", "B create") +
        say("b_start", "B room start",
            Say(Call("room_next", {Num(1)})) + Say(Call("room_previous", {Num(1)})) +
                Say(Call("room_previous", {Num(0)})) + Say(Call("room_next", {Num(0)})) + Say(Str("end"))) +
        say("p_end", "P room end") + say("p_start", "P room start") + say("p_clean", "P clean up") +
        say("p_create", "P create") +
        ".object A\n    .event create 0 a_create\n    .event other 5 a_end\n    .event cleanup 0 a_clean\n"
        ".endobject\n"
        ".object B\n    .event create 0 b_create\n    .event other 4 b_start\n.endobject\n"
        ".object P persistent=1\n    .event create 0 p_create\n    .event other 4 p_start\n"
        "    .event other 5 p_end\n    .event cleanup 0 p_clean\n.endobject\n"
        ".rooms 0 1\n.room First\n    .instance A 0 0 100001\n    .instance P 5 6 100003\n"
        "    .order 100001 100003\n.endroom\n"
        ".room Second\n    .instance B 0 0 100002\n    .order 100002\n.endroom\n";
    std::vector<std::string> got = Lines(source, 2);
    const auto end = std::find(got.begin(), got.end(), "end");
    ASSERT_NE(end, got.end());
    got.erase(end, got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"A create", "P create", "A room end", "P room end", "A clean up",
                                             "B create", "P room start", "B room start", "ref room -1",
                                             "ref room First", "ref room -1", "ref room Second"}));
}

// Each call in its own try block; the catch prints the error's message. The last
// ends the game (a room before the first).
TEST_F(GameFamily, ErrorsAndTheirTexts)
{
    const std::vector<std::pair<std::string, std::string>> rows = {
        {Call("instance_create_depth", {Num(1), Num(2), Num(0)}), "Insufficient arguments for instance_create_depth"},
        {Call("instance_create_layer", {Num(1), Num(2), Str("nope"), Num(0)}),
         "instance_create_layer :: specified layer \"nope\" does not exist"},
        {Call("instance_create_depth", {Num(1), Num(2), Num(0), Num(0), Num(5)}), "argument 5 needs to be a struct"},
        {Call("instance_create_depth", {Num(1), Num(2), Num(0), Num(77)}), "Creating instance for non-existing object: 77"},
        {Call("instance_change", {Num(0), Num(0)}), "Calling instance_change when it is marked as deprecated"},
        {Call("position_change", {Num(0), Num(0), Num(0), Num(0)}),
         "Calling position_change when it is marked as deprecated"},
        {Call("collision_point", {Num(0), Num(0), Call("layer_get_id", {Str("Inst")}), Num(0), Num(0)}),
         "collision_point being called with handle that isn't a tilemap, instance or object 134217734\n"},
        {Call("place_meeting", {Num(0), Num(0), Call("layer_get_id", {Str("Inst")})}),
         "Collision test being called with handle that isn't a tilemap, instance or object 134217734\n"},
        {Call("collision_point_list", {Num(0), Num(0), Num(-3), Num(0), Num(0), Num(99), Num(0)}),
         "Data structure with index does not exist."},
        {Call("room_goto_previous"), "Moving to previous room before the first room."},
    };
    std::vector<std::string> calls, want;
    for (const auto& [call, message] : rows)
    {
        calls.push_back(call);
        want.push_back(message);
    }
    // The game now ends: a room request after that is refused with a line.
    Run("-game \"" + Write(Game(CatchEach(calls) + Do(Call("room_goto", {Num(0)})))) + "\"", 1);
    EXPECT_EQ(CaughtMessages(lines), want);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l)
                            { return l.find("Unable to change room when exiting the game") != std::string::npos; }));
}

// Registry positions are visible to scripts: the family comes in its fixed order
// with its registered counts.
TEST(GameBuiltins, RegisterInTheirFixedOrderWithTheirCounts)
{
    testgame::Game g(".rooms 0\n.room Only\n.endroom\n");
    ASSERT_TRUE(g.ok()) << g.error();
    const std::vector<std::pair<const char*, int32_t>> order = {
        {"move_random", 2}, {"place_free", 2}, {"place_empty", 2}, {"place_meeting", 3}, {"place_snapped", 2},
        {"move_snap", 2}, {"move_towards_point", 3}, {"move_contact_solid", 2}, {"move_contact_all", 2},
        {"move_outside_solid", 2}, {"move_outside_all", 2}, {"move_and_collide", 5}, {"move_bounce_solid", 1},
        {"move_bounce_all", 1}, {"move_wrap", 3}, {"motion_set", 2}, {"motion_add", 2}, {"distance_to_point", 2},
        {"distance_to_object", 1}, {"sphere_is_visible", 4}, {"path_start", 4}, {"path_end", 0},
        {"mp_linear_step", 4}, {"mp_linear_path", 5}, {"mp_linear_step_object", 4}, {"mp_linear_path_object", 5},
        {"mp_potential_settings", 4}, {"mp_potential_step", 4}, {"mp_potential_path", 6},
        {"mp_potential_step_object", 4}, {"mp_potential_path_object", 6}, {"mp_grid_create", 6},
        {"mp_grid_destroy", 1}, {"mp_grid_clear_all", 1}, {"mp_grid_clear_cell", 3}, {"mp_grid_clear_rectangle", 5},
        {"mp_grid_add_cell", 3}, {"mp_grid_get_cell", 3}, {"mp_grid_add_rectangle", 5}, {"mp_grid_add_instances", 3},
        {"mp_grid_path", 7}, {"mp_grid_draw", 1}, {"mp_grid_to_ds_grid", 1}, {"collision_point", 5}, {"collision_point_list", 7},
        {"collision_rectangle", 7}, {"collision_rectangle_list", 9}, {"collision_circle", 6},
        {"collision_circle_list", 8}, {"collision_ellipse", 7}, {"collision_ellipse_list", 9}, {"collision_line", 7},
        {"collision_line_list", 9}, {"instance_find", 2}, {"instance_exists", 1}, {"instance_number", 1},
        {"instance_position", 3}, {"instance_position_list", 4}, {"instance_nearest", 3}, {"instance_furthest", 3},
        {"instance_place", 3}, {"instance_place_list", 5}, {"instance_create_depth", -1},
        {"instance_create_layer", -1}, {"instance_copy", 1}, {"instance_change", 2}, {"instance_destroy", -1},
        {"position_empty", 2}, {"position_meeting", 3}, {"position_destroy", 2}, {"position_change", 4},
        {"instance_id_get", 1}, {"instance_deactivate_all", 1}, {"instance_deactivate_object", 1},
        {"instance_deactivate_region", 6}, {"instance_activate_all", 0}, {"instance_activate_object", 1},
        {"instance_activate_region", 5}, {"room_goto", 1}, {"room_goto_previous", 0}, {"room_goto_next", 0},
        {"room_previous", 1}, {"room_next", 1}, {"room_restart", 0}, {"game_end", -1}, {"game_restart", 0},
        {"game_load", 1}, {"game_save", 1}, {"game_save_buffer", 1}, {"game_load_buffer", 1},
        {"game_change", 2}, {"sleep", 1}, {"scheduler_resolution_set", 1}, {"scheduler_resolution_get", 0},
        {"point_in_rectangle", 6}, {"point_in_triangle", 8}, {"point_in_circle", 5},
        {"rectangle_in_rectangle", 8}, {"rectangle_in_triangle", 10}, {"rectangle_in_circle", 7},
    };
    testgame::ExpectRegisteredInOrder(order);
}
