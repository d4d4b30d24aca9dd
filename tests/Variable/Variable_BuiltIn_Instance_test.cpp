// The instance built-in variables: their ids and order, and every family read and
// written through assembled scripts inside `with (instance)`.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Physics/Physics_Fixture.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Services.h"
#include "VariableTestSupport.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace vartest;

namespace
{
// Checks the instance built-ins in two ways: directly against the variable table, then by running
// small assembled script entries on a live instance. The script tests join assembly text into a
// program, load it as a game, create instance 100000 of object 0, run an entry by name and compare
// globals, error text and instance fields with the expected values. State carries from one entry
// to the next while the same instance lives, so the order of runs matters where a test reuses it.
// In this array the position is the id: "x" must be 0 and "drawn_by_sequence" 92.
const char* const kInstanceRows[] = {"x",
                                     "y",
                                     "xprevious",
                                     "yprevious",
                                     "xstart",
                                     "ystart",
                                     "hspeed",
                                     "vspeed",
                                     "direction",
                                     "speed",
                                     "friction",
                                     "gravity",
                                     "gravity_direction",
                                     "in_collision_tree",
                                     "object_index",
                                     "id",
                                     "alarm",
                                     "solid",
                                     "visible",
                                     "managed",
                                     "collision_space",
                                     "persistent",
                                     "depth",
                                     "bbox_left",
                                     "bbox_right",
                                     "bbox_top",
                                     "bbox_bottom",
                                     "sprite_index",
                                     "image_index",
                                     "image_single",
                                     "image_number",
                                     "sprite_width",
                                     "sprite_height",
                                     "sprite_xoffset",
                                     "sprite_yoffset",
                                     "image_xscale",
                                     "image_yscale",
                                     "image_angle",
                                     "image_alpha",
                                     "image_blend",
                                     "image_speed",
                                     "mask_index",
                                     "path_index",
                                     "path_position",
                                     "path_positionprevious",
                                     "path_speed",
                                     "path_scale",
                                     "path_orientation",
                                     "path_endaction",
                                     "timeline_index",
                                     "timeline_position",
                                     "timeline_speed",
                                     "timeline_running",
                                     "timeline_loop",
                                     "async_load",
                                     "event_data",
                                     "iap_data",
                                     "phy_rotation",
                                     "phy_position_x",
                                     "phy_position_y",
                                     "phy_angular_velocity",
                                     "phy_linear_velocity_x",
                                     "phy_linear_velocity_y",
                                     "phy_speed_x",
                                     "phy_speed_y",
                                     "phy_angular_damping",
                                     "phy_linear_damping",
                                     "phy_bullet",
                                     "phy_fixed_rotation",
                                     "phy_active",
                                     "phy_mass",
                                     "phy_inertia",
                                     "phy_com_x",
                                     "phy_com_y",
                                     "phy_speed",
                                     "phy_dynamic",
                                     "phy_kinematic",
                                     "phy_sleeping",
                                     "phy_position_xprevious",
                                     "phy_position_yprevious",
                                     "phy_collision_points",
                                     "phy_collision_x",
                                     "phy_collision_y",
                                     "phy_col_normal_x",
                                     "phy_col_normal_y",
                                     "display_aa",
                                     "delta_time",
                                     "webgl_enabled",
                                     "layer",
                                     "on_ui_layer",
                                     "in_sequence",
                                     "sequence_instance",
                                     "drawn_by_sequence"};
// The names whose table row must be settable; a name missing here is expected to be read-only.
// Order has no meaning, because the lookup scans the whole list, but a row that becomes settable
// has to be added or the table test fails.
const char* const kWritableInstanceRows[] = {"x",
                                             "y",
                                             "xprevious",
                                             "yprevious",
                                             "xstart",
                                             "ystart",
                                             "hspeed",
                                             "vspeed",
                                             "direction",
                                             "speed",
                                             "friction",
                                             "gravity",
                                             "gravity_direction",
                                             "alarm",
                                             "solid",
                                             "visible",
                                             "persistent",
                                             "depth",
                                             "sprite_index",
                                             "image_index",
                                             "image_single",
                                             "image_xscale",
                                             "image_yscale",
                                             "image_angle",
                                             "image_alpha",
                                             "image_blend",
                                             "image_speed",
                                             "mask_index",
                                             "path_position",
                                             "path_positionprevious",
                                             "path_speed",
                                             "path_scale",
                                             "path_orientation",
                                             "path_endaction",
                                             "timeline_index",
                                             "timeline_position",
                                             "timeline_speed",
                                             "timeline_running",
                                             "timeline_loop",
                                             "phy_rotation",
                                             "phy_position_x",
                                             "phy_position_y",
                                             "phy_angular_velocity",
                                             "phy_linear_velocity_x",
                                             "phy_linear_velocity_y",
                                             "phy_speed_x",
                                             "phy_speed_y",
                                             "phy_angular_damping",
                                             "phy_linear_damping",
                                             "phy_bullet",
                                             "phy_fixed_rotation",
                                             "phy_active",
                                             "layer",
                                             "drawn_by_sequence"};

// Linear search by text. The comparison goes through std::string, so it compares characters and
// not the addresses of the literals.
bool IsWritable(const std::string& name)
{
    for (const char* w : kWritableInstanceRows)
        if (name == w) return true;
    return false;
}

// Shared setup for the script tests. The helpers build on one another: Source makes the program
// text, Load makes its instance once the game is up, and Run executes an entry and returns the
// global the scripts conventionally leave in "r".
class InstanceRows : public ::testing::Test
{
  protected:
    void SetUp() override { Variable_Services_Reset(); }
    // The current room goes back to null because the physics test installs a room that is a local
    // of its test body. Without this, the global pointer would outlive that room and reach the
    // next test.
    void TearDown() override
    {
        Variable_Services_Reset();
        Run_SetCurrentRoom(nullptr);
    }
    // The game: one object "Thing" and the code entries; one instance 100000 of it.
    CInstance* Load(testgame::Game& g)
    {
        // EXPECT is used because the fatal ASSERT macros need a function returning void. A failed
        // load therefore yields null, which callers have to check before touching the instance.
        EXPECT_TRUE(g.ok()) << g.error();
        return g.ok() ? Instance_Create(0, 100000) : nullptr;
    }
    // The object is declared after the code entries. Being the single object in the program it
    // gets index 0, the index that Load passes to Instance_Create.
    static std::string Source(const std::string& code) { return code + ".object Thing\n.endobject\n"; }
    // Releases the entry's own return value and hands back global "r" instead. Entries that store
    // into "a", "b" or "c" leave "r" alone, so their callers ignore this result and read those
    // globals themselves.
    double Run(testgame::Game& g, const char* entry)
    {
        RValue r = g.Run(entry);
        RValue_Free(&r);
        return GlobalReal("r");
    }
};
} // namespace

// Walks the table by id and by name, so that the two lookups must agree: for example id 16 must
// give "alarm" and "alarm" must give 16.
TEST(InstanceRowTable, NinetyThreeRowsInOrderWithTheirSetters)
{
    // Fills the table first; the count and lookups below depend on it.
    Variable_BuiltIn_Init();
    ASSERT_EQ(Variable_BuiltIn_InstanceCount(), 93);
    // Fatal on purpose: the loop indexes the array up to 92, so a shorter list has to stop the
    // test before it reads past the end.
    ASSERT_EQ(std::size(kInstanceRows), 93u);
    for (int32_t i = 0; i < 93; ++i)
    {
        SCOPED_TRACE(kInstanceRows[i]);
        EXPECT_STREQ(Variable_BuiltIn_GetName(i), kInstanceRows[i]);
        EXPECT_EQ(Variable_BuiltIn_Find(kInstanceRows[i]), i);
        // Tests both directions at once: a settable row missing from the writable list fails just
        // as a listed row without the settable mark does.
        EXPECT_EQ(Variable_BuiltIn_Get(i)->settable, IsWritable(kInstanceRows[i]));
        EXPECT_NE(Variable_BuiltIn_Get(i)->getter, nullptr);
    }
    EXPECT_EQ(Variable_BuiltIn_Find("x"), 0);
    EXPECT_EQ(Variable_BuiltIn_Find("drawn_by_sequence"), 92);
    // Ids go on after the instance rows, so the next name takes 93, the same number as the
    // instance count. Adding an instance row shifts this id as well.
    EXPECT_EQ(Variable_BuiltIn_Find("argument_relative"), 93);
    Variable_BuiltIn_Free();
}

// Each case assigns (or not) and reads back through a script; the instance is
// checked afterwards where the row writes through one of its setters.
TEST_F(InstanceRows, ReadsAndWritesThroughScripts)
{
    // One row of the table below. Several rows differ only in whether the path and timeline block
    // exists: path_scale reads 1 while pPath is null, but 0 once the path_speed setter has made
    // the block. Likewise timeline_position reads -1 without it, and timeline_speed reads 1 after
    // timeline_index made it.
    struct Case
    {
        const char* what;
        // The helpers' assembly text is concatenated in execution order, so a setter placed
        // earlier prepares state for a later one. With image_index 2 and image_speed 0, writing
        // image_single -1 restarts the speed at 1 and leaves the index at 2.
        std::string body; // leaves the value to check in global.r
        // Compared for exact equality, so the value must match after any narrowing. Writing 0.1 to
        // y is expected to read back as 0.1f widened to double, which differs from the double 0.1.
        double expect;
        // Optional look at the instance's fields after the script, null when the value in "r" says
        // enough. The lambdas capture nothing, which is what lets them convert to this plain
        // function pointer.
        bool (*check)(CInstance*);
    };
    // The less obvious numbers: hspeed 3 and vspeed -4 give speed 5, the square root of 9 + 16,
    // and direction about 53.13 degrees, since y grows downwards and a negative vspeed points up.
    // For the same reason direction 90 with speed 2 gives vspeed -2. Alarm indices 12 and -1 both
    // land on slot 0. Halves round to even, so alarm 2.5 stores 2 and 3.5 stores 4, while solid
    // 0.5 and timeline_running 0.5 both become 0.
    const std::vector<Case> cases = {
        {"x", SetD("x", 3.5) + GetS("x", "r"), 3.5, [](CInstance* i) { return i->i_x == 3.5f; }},
        {"y as float", SetD("y", 0.1) + GetS("y", "r"), (double)0.1f, nullptr},
        {"hspeed/vspeed give speed", SetD("hspeed", 3) + SetD("vspeed", -4) + GetS("speed", "r"), 5,
         [](CInstance* i) { return std::fabs(i->i_direction - 53.130100f) < 1e-3f; }},
        {"direction and speed give vspeed", SetD("direction", 90) + SetD("speed", 2) + GetS("vspeed", "r"),
         -2, nullptr},
        {"xstart", SetD("xstart", -7) + GetS("xstart", "r"), -7, nullptr},
        {"gravity_direction", SetD("gravity_direction", 45) + GetS("gravity_direction", "r"), 45, nullptr},
        {"alarm 3", SetD("alarm", 7, 3) + GetS("alarm", "r", 3), 7,
         [](CInstance* i) { return i->timer[3] == 7; }},
        {"alarm 12 is alarm 0", SetD("alarm", 9, 12) + GetS("alarm", "r", 0), 9,
         [](CInstance* i) { return i->timer[0] == 9; }},
        {"alarm -1 reads alarm 0", SetD("alarm", 4, 0) + GetS("alarm", "r", -1), 4, nullptr},
        {"alarm rounds half to even", SetD("alarm", 2.5, 1) + GetS("alarm", "r", 1), 2, nullptr},
        {"alarm 3.5 rounds up", SetD("alarm", 3.5, 1) + GetS("alarm", "r", 1), 4, nullptr},
        {"solid on", SetD("solid", 1) + GetS("solid", "r"), 1,
         [](CInstance* i)
         {
             // Masks both bits and compares with both, because a plain non-zero test would pass
             // with just one set. Turning solid on must also mark the bounding box dirty.
             return (i->m_Instflags & (INSTANCE_SOLID | INSTANCE_BBOX_DIRTY)) ==
                    (INSTANCE_SOLID | INSTANCE_BBOX_DIRTY);
         }},
        {"solid 0.5 rounds to off", SetD("solid", 0.5) + GetS("solid", "r"), 0, nullptr},
        {"visible negative is true", SetD("visible", -1) + GetS("visible", "r"), 1, nullptr},
        {"visible 0.4 is false", SetD("visible", 0.4) + GetS("visible", "r"), 0,
         [](CInstance* i) { return !(i->m_Instflags & INSTANCE_VISIBLE); }},
        {"persistent", SetD("persistent", 2) + GetS("persistent", "r"), 1, nullptr},
        {"image_single -1",
         SetD("image_index", 2) + SetD("image_speed", 0) + SetD("image_single", -1) +
             GetS("image_index", "r"),
         2, [](CInstance* i) { return i->i_imagespeed == 1; }},
        {"image_single 3", SetD("image_single", 3) + GetS("image_single", "r"), 3,
         [](CInstance* i) { return i->i_imagespeed == 0 && i->i_imageindex == 3; }},
        {"image_single while animating", SetD("image_speed", 0.5) + GetS("image_single", "r"), -1, nullptr},
        {"image_index clears the pending advance", SetD("image_index", 1.25) + GetS("image_index", "r"), 1.25,
         [](CInstance* i) { return i->i_pendingImageAdvance == 0; }},
        {"image_alpha 0.5 clears untransformed", SetD("image_alpha", 0.5) + GetS("image_alpha", "r"), 0.5,
         [](CInstance* i) { return !(i->m_Instflags & INSTANCE_UNTRANSFORMED); }},
        {"image_alpha back to 1",
         SetD("image_alpha", 0.5) + SetD("image_alpha", 1) + GetS("image_alpha", "r"), 1,
         [](CInstance* i) { return (i->m_Instflags & INSTANCE_UNTRANSFORMED) != 0; }},
        {"image_blend", SetD("image_blend", 255) + GetS("image_blend", "r"), 255,
         [](CInstance* i) { return !(i->m_Instflags & INSTANCE_UNTRANSFORMED); }},
        {"image_xscale", SetD("image_xscale", 2) + GetS("image_xscale", "r"), 2, nullptr},
        {"image_angle", SetD("image_angle", 30) + GetS("image_angle", "r"), 30, nullptr},
        {"sprite_index from a number", SetD("sprite_index", 5) + GetS("sprite_index", "r"), 5,
         [](CInstance* i) { return i->i_spriteindex == 5 && (i->m_Instflags & INSTANCE_BBOX_DIRTY); }},
        {"mask_index", SetD("mask_index", 2) + GetS("mask_index", "r"), 2,
         [](CInstance* i) { return i->i_maskindex == 2; }},
        {"path_scale without a block", GetS("path_scale", "r"), 1,
         [](CInstance* i) { return i->pPath == nullptr; }},
        {"path_scale after another setter made the block", SetD("path_speed", 4) + GetS("path_scale", "r"), 0,
         nullptr},
        {"path_position clamps", SetD("path_position", 1.5) + GetS("path_position", "r"), 1, nullptr},
        {"path_positionprevious clamps",
         SetD("path_positionprevious", -2) + GetS("path_positionprevious", "r"), 0, nullptr},
        {"path_index without a block", GetS("path_index", "r"), -1, nullptr},
        {"path_endaction rounds", SetD("path_endaction", 2.5) + GetS("path_endaction", "r"), 2, nullptr},
        {"timeline_position without a block", GetS("timeline_position", "r"), -1, nullptr},
        {"timeline_speed with a block", SetD("timeline_index", 3) + GetS("timeline_speed", "r"), 1,
         [](CInstance* i) { return i->pPath && i->pPath->i_timelineindex == 3; }},
        {"timeline_running 0.6", SetD("timeline_running", 0.6) + GetS("timeline_running", "r"), 1, nullptr},
        {"timeline_running 0.5 rounds to 0", SetD("timeline_running", 0.5) + GetS("timeline_running", "r"), 0,
         nullptr},
        {"timeline_loop", SetD("timeline_loop", 1) + GetS("timeline_loop", "r"), 1,
         [](CInstance* i) { return (i->m_Instflags & INSTANCE_TIMELINE_LOOP) != 0; }},
        {"drawn_by_sequence off", SetD("drawn_by_sequence", 0) + GetS("drawn_by_sequence", "r"), 0,
         [](CInstance* i) { return !(i->m_Instflags & INSTANCE_DRAWN_BY_SEQUENCE); }},
        {"webgl_enabled", GetS("webgl_enabled", "r"), 1, nullptr},
        {"collision_space", GetS("collision_space", "r"), 0, nullptr},
        {"friction", SetD("friction", 0.25) + GetS("friction", "r"), 0.25, nullptr},
    };
    // All the bodies go into one program as entries "c0", "c1" and so on. The position in the
    // vector is the link between a case and its entry, so both loops must walk the vector in the
    // same order.
    std::string code;
    for (size_t k = 0; k < cases.size(); ++k)
        code += With("c" + std::to_string(k), 100000, cases[k].body);
    // Assembled once and reused by every case; only the instance is replaced between runs.
    testgame::Game g(Source(code));
    for (size_t k = 0; k < cases.size(); ++k)
    {
        SCOPED_TRACE(cases[k].what);
        // A fresh instance per case keeps earlier writes out. The path_index case expects -1 from
        // a missing block, and it would fail on the instance where the path_speed case had already
        // made one. It also frees id 100000 for Load to use again.
        Instance_FreeAll();
        CInstance* inst = Load(g);
        ASSERT_NE(inst, nullptr);
        // The label and the last script error are printed on failure, since a wrong value often
        // means that the script stopped early.
        EXPECT_EQ(Run(g, ("c" + std::to_string(k)).c_str()), cases[k].expect) << LastError();
        // Runs after the entry so that it sees the setter's side effects, and on the same pointer
        // that Load returned before the script ran.
        if (cases[k].check)
        {
            EXPECT_TRUE(cases[k].check(inst));
        }
    }
}

// These rows give typed references and not plain numbers. A reference has a code for its kind and
// an index, and both are compared, so an id of 100000 carrying the wrong code still fails. Sprite
// 4 is written as a number and must come back as a reference, even though this program declares no
// sprites.
TEST_F(InstanceRows, HandlesAndIdentity)
{
    testgame::Game g(
        Source(With("ids", 100000,
                    GetS("id", "id") + GetS("object_index", "obj") + SetD("sprite_index", 4) +
                        GetS("sprite_index", "spr") + GetS("async_load", "async") + GetS("layer", "layer"))));
    ASSERT_NE(Load(g), nullptr);
    RValue r = g.Run("ids");
    RValue_Free(&r);
    // The expected code and index for each global. async_load and layer are never set here, so
    // they keep their own code and carry index -1.
    struct
    {
        const char* global;
        uint32_t code;
        int32_t index;
    } expect[] = {{"id", 0x4000001, 100000},
                  {"obj", 0x1000000, 0},
                  {"spr", 0x1000001, 4},
                  {"async", 0x2000002, -1},
                  {"layer", 0x8000006, -1}};
    for (auto& e : expect)
    {
        SCOPED_TRACE(e.global);
        // Reads the global's raw value, since going through GlobalReal would lose the kind and the
        // code being tested.
        RValue* v = Global(e.global);
        ASSERT_NE(v, nullptr) << LastError();
        // Fatal, because the code and index are meaningful only once the value is known to be a
        // reference.
        ASSERT_EQ(RValue_Kind(*v), (uint32_t)RVK_Ref);
        EXPECT_EQ(Ref_Code(*v), e.code);
        EXPECT_EQ(Ref_Index(*v), e.index);
    }
}

// Three kinds of refusal: a write to a read-only row, a value of the wrong type, and a negative
// index on a contact row. The last differs from alarm, where index -1 quietly reads slot 0.
TEST_F(InstanceRows, ReadOnlyRowsAndBadHandlesAreRefused)
{
    struct
    {
        const char* name;
        // The undefined case is written out as raw instructions, because SetD takes a number. It
        // pushes undefined and pops it into self.sprite_index.
        std::string body;
        std::string message;
    } cases[] = {
        {"id", SetD("id", 3), "unable to set built in variable id"},
        {"bbox_left", SetD("bbox_left", 3), "unable to set built in variable bbox_left"},
        {"phy_mass", SetD("phy_mass", 3), "unable to set built in variable phy_mass"},
        {"sprite_index undefined", "    pushbuiltin.v undefined\n    pop.v.v self.sprite_index\n",
         "incorrect type"},
        {"phy_collision_x -1", GetS("phy_collision_x", "r", -1),
         "Invalid index passed to phy_collision_x -1"},
        {"phy_col_normal_y -2", GetS("phy_col_normal_y", "r", -2),
         "Invalid index passed to phy_col_normal_y -2"},
    };
    // Builds a separate game for each case, so a script that ends in an error cannot affect the
    // next one.
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        testgame::Game g(Source(With("main", 100000, c.body)));
        CInstance* inst = Load(g);
        ASSERT_NE(inst, nullptr);
        // Remembered to prove that the refused undefined write left the old sprite in place and
        // did not store a partial or default value.
        const int32_t sprite = inst->i_spriteindex;
        // Clears the error state after loading, so the text checked below can only come from
        // running the entry.
        Error_ResetForRestart();
        RValue r = g.Run("main");
        RValue_Free(&r);
        // Searches for a substring, so the test does not depend on any text the error report puts
        // around the message.
        EXPECT_NE(LastError().find(c.message), std::string::npos) << LastError();
        EXPECT_EQ(inst->i_spriteindex, sprite);
    }
}

// Runs five entries on one instance, and their order counts. depth_same needs the depth still at
// its initial 0, and box needs an instance without a sprite, so it must come before dims assigns
// one.
TEST_F(InstanceRows, DepthQueuesOnceAndBoxesRecomputeOnce)
{
    const std::string code =
        With("depth_same", 100000, SetD("depth", 0)) +
        With("depth_twice", 100000, SetD("depth", 5) + SetD("depth", 6) + GetS("depth", "r")) +
        With("box", 100000,
             SetD("x", 10) + GetS("bbox_left", "a") + GetS("bbox_right", "b") + GetS("bbox_bottom", "c")) +
        With("dims", 100000,
             SetD("sprite_index", 2) + SetD("image_xscale", 2) + GetS("sprite_width", "a") +
                 GetS("sprite_yoffset", "b") + GetS("image_number", "c")) +
        With("no_sprite", 100000,
             SetD("sprite_index", 9) + GetS("sprite_width", "a") + GetS("image_number", "c"));
    // Sprite 2: 16 x 8 with origin (3, 1) and 6 frames (0 and 1 are placeholders).
    testgame::Game g(".spriteasset \"a\" width=1 height=1 frames=1\n"
                     ".spriteasset \"b\" width=1 height=1 frames=1\n"
                     ".spriteasset \"two\" width=16 height=8 xorigin=3 yorigin=1 frames=6\n" +
                     Source(code));
    CInstance* inst = Load(g);
    ASSERT_NE(inst, nullptr);
    // A baseline, so the checks count only what the scripts queue and not anything that creating
    // the instance may have queued.
    const int32_t queued = Instance_DepthChangeCount();
    Run(g, "depth_same");
    // Writing the depth it already has must not queue a change.
    EXPECT_EQ(Instance_DepthChangeCount(), queued);
    // Two writes, 5 then 6, share a single queue entry, yet the read at once gives the latest
    // value, 6.
    EXPECT_EQ(Run(g, "depth_twice"), 6);
    EXPECT_EQ(Instance_DepthChangeCount(), queued + 1);

    // Without a sprite or mask the box is the instance's point; the first read
    // recomputes it and clears the dirty flag.
    inst->m_Instflags |= INSTANCE_BBOX_DIRTY;
    // The x write is part of the entry, so the box has to follow the new position: left and right
    // are both 10, and bottom equals the untouched y.
    Run(g, "box");
    EXPECT_FALSE(inst->m_Instflags & INSTANCE_BBOX_DIRTY);
    EXPECT_EQ(GlobalReal("a"), 10);
    EXPECT_EQ(GlobalReal("b"), 10);
    EXPECT_EQ(GlobalReal("c"), inst->i_y);

    Run(g, "dims");
    // Width 16 times image_xscale 2 is 32. The y offset stays at 1 because only the x scale was
    // changed, and the frame count of 6 does not depend on scale.
    EXPECT_EQ(GlobalReal("a"), 32);
    EXPECT_EQ(GlobalReal("b"), 1);
    EXPECT_EQ(GlobalReal("c"), 6);
    // Sprite 9 is beyond the three declared assets (0 to 2). The setter accepts it, and the size
    // and frame count then read 0 where an error might be expected.
    Run(g, "no_sprite");
    EXPECT_EQ(GlobalReal("a"), 0);
    EXPECT_EQ(GlobalReal("c"), 0);
}

// The error does not cancel the write: the message is reported and the new depth is in the field
// afterwards. Code that returned early after reporting would fail the last check.
TEST_F(InstanceRows, DepthOnAUiLayerReportsAndStillStores)
{
    testgame::Game g(Source(With("main", 100000, SetD("depth", 12))));
    CInstance* inst = Load(g);
    ASSERT_NE(inst, nullptr);
    // Sets the flag by hand, so the test needs no real UI layer.
    inst->m_Instflags |= INSTANCE_UI_LAYER;
    Error_ResetForRestart();
    Run(g, "main");
    EXPECT_NE(LastError().find("Can't set depth on instance on ui layers"), std::string::npos) << LastError();
    EXPECT_EQ(inst->i_depth, 12);
}

// Adds one requirement at a time and repeats the same set_x entry, so each stage shows its own
// outcome: no room, a room without a world, a world without a body, then a bound body. The value
// checks come last because they need all three.
TEST_F(InstanceRows, PhysicsRowsCheckRoomWorldAndBody)
{
    const std::string code =
        With("set_x", 100000, SetD("phy_position_x", 10) + GetS("phy_position_x", "r")) +
        With("rotate", 100000, SetD("phy_rotation", 90) + GetS("phy_rotation", "r")) +
        With("flags", 100000,
             SetD("phy_bullet", 0.6) + SetD("phy_fixed_rotation", 0.5) + GetS("phy_bullet", "a") +
                 GetS("phy_fixed_rotation", "b") + GetS("phy_sleeping", "c")) +
        With("inertia", 100000, GetS("phy_inertia", "r")) +
        With("contacts", 100000, GetS("phy_collision_points", "a") + GetS("phy_collision_x", "b", 1)) +
        With("speed", 100000, SetD("phy_speed_x", 3) + SetD("phy_speed_y", 4) + GetS("phy_speed", "r"));
    testgame::Game g(Source(code));
    CInstance* inst = Load(g);
    ASSERT_NE(inst, nullptr);
    // Installed as the current room further down. Being a local, it needs its world destroyed
    // before the test ends, and the fixture's TearDown then drops the global pointer to it.
    CRoom room;

    // No room: the write does nothing and succeeds; the read is undefined.
    Error_ResetForRestart();
    Run(g, "set_x");
    EXPECT_EQ(LastError(), "");
    // Checks the kind directly, since a number from GlobalReal could not tell undefined from a
    // real value.
    EXPECT_EQ(RValue_Kind(*Global("r")), (uint32_t)RVK_Undefined);

    // The room exists but has no physics world yet, so the same write that was silent a moment ago
    // now reports an error.
    Run_SetCurrentRoom(&room);
    Run(g, "set_x");
    EXPECT_NE(LastError().find("Can not set any physics properties as physics has not been in this room."),
              std::string::npos)
        << LastError();
    // The second argument is the scale, 0.1 metres per pixel, which the position check below
    // relies on. The room holds the world until Physics_DestroyRoomWorld.
    room.m_pPhysicsWorld = new CPhysicsWorld(60, 0.1f);
    Error_ResetForRestart();
    Run(g, "set_x");
    EXPECT_NE(
        LastError().find("Can not set the physics property for object \"Thing\", as physics have not been "
                         "enabled for this object."),
        std::string::npos)
        << LastError();

    CPhysicsFixture* f = PhysicsFixture_Create();
    f->SetBoxShape(0.5f, 0.5f);
    f->m_density = 1;
    // Binding the fixture is what gives the instance its body; before this, a physics write fails
    // even with a world present. The first binding returns 0, and the test stops otherwise because
    // everything below uses the body.
    ASSERT_EQ(room.m_pPhysicsWorld->BindFixture(f, inst, false, 0, 0), 0);
    CPhysicsObject* po = Physics_ObjectOf(inst);
    ASSERT_NE(po, nullptr);
    Error_ResetForRestart();
    // The value goes from pixels to metres and back in single precision, so it is compared with a
    // tolerance and not for equality.
    EXPECT_NEAR(Run(g, "set_x"), 10, 1e-5) << LastError();
    EXPECT_NEAR(po->m_body->GetPosition().x, 1.0f, 1e-6); // 10 pixels at 0.1 metres per pixel
    EXPECT_NEAR(Run(g, "rotate"), 90, 1e-4);
    // The script works in degrees while the Box2D body stores radians: 90 becomes pi / 2, with the
    // sign unchanged.
    EXPECT_NEAR(po->m_body->GetAngle(), 3.1415927f / 2, 1e-6);
    Run(g, "flags");
    // 0.6 is above one half and turns the bullet flag on.
    EXPECT_EQ(GlobalReal("a"), 1);
    EXPECT_EQ(GlobalReal("b"), 0); // not above 0.5
    EXPECT_EQ(GlobalReal("c"), 0); // the writes woke it
    // Box2D takes and reports inertia about the body origin. With mass 3 and centre (1, 2) that is
    // 2 + 3 * (1 + 4) = 17, so reading 2 would mean the centre had been left out. The flags entry
    // must leave fixed rotation off, because Box2D ignores the inertia of a body that cannot
    // rotate.
    po->SetMassProperties(3, 1, 2, 17); // inertia 2 about the centre (1, 2)
    EXPECT_NEAR(Run(g, "inertia"), 17, 1e-4);
    // Outside a collision event there is no contact to read.
    Run(g, "contacts");
    // Having no contact is not an error: the count is 0, and reading index 1 also gives 0, unlike
    // the negative indices that are refused.
    EXPECT_EQ(GlobalReal("a"), 0);
    EXPECT_EQ(GlobalReal("b"), 0);
    // The length of the per-axis speeds 3 and 4, so 5; the tolerance absorbs the unit conversions.
    EXPECT_NEAR(Run(g, "speed"), 5, 1e-4);
    // Must come before the fixture is deleted and the local room goes out of scope. It also clears
    // the instance's link to its physics object, so po is not used past this point.
    Physics_DestroyRoomWorld(&room);
    EXPECT_EQ(inst->m_pPhysicsObject, nullptr);
    // The fixture was created apart from the world and is released separately by its id, after the
    // world it was bound in is gone.
    PhysicsFixture_Delete(f->m_id);
}

