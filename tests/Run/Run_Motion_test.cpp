// The animation step, the motion pass (friction, gravity, speed, paths with their
// end actions and End Of Path) and the boundary pass (room and view events), over
// instances of an assembled game whose Other events record themselves.
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_RoomList.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Motion.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/Support_Various.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
struct Fired
{
    int32_t id, subtype;
    bool operator==(const Fired&) const = default;
};
std::vector<Fired> g_fired;

void F_Record(RValue& r, CScriptObject* self, CScriptObject*, int32_t, RValue*)
{
    const CInstance* inst =
        self && self->m_objectKind == OBJK_Instance ? static_cast<CInstance*>(self) : nullptr;
    g_fired.push_back({inst ? inst->i_id : -1, g_CurrentEventNumber});
    r = RValue_Undefined();
}

// Object A records every Other event the passes raise; object B has none; Mover
// prints its position at End Step and when it leaves the room.
// Sprite 0..7 has (sprite + 1) frames and a 10 x 10 box with the origin at its
// top-left corner; each test sets their playback settings (SetTiming).
const char* kGame = R"(
.spriteasset "s0" width=10 height=10 frames=1 bbox=full collision=rect
.spriteasset "s1" width=10 height=10 frames=2 bbox=full collision=rect
.spriteasset "s2" width=10 height=10 frames=3 bbox=full collision=rect
.spriteasset "s3" width=10 height=10 frames=4 bbox=full collision=rect
.spriteasset "s4" width=10 height=10 frames=5 bbox=full collision=rect
.spriteasset "s5" width=10 height=10 frames=6 bbox=full collision=rect
.spriteasset "s6" width=10 height=10 frames=7 bbox=full collision=rect
.spriteasset "s7" width=10 height=10 frames=8 bbox=full collision=rect
.code rec
    call.i test_record 0
    popnull.v
    exit.i
.end
.object A
    .event other 0 rec
    .event other 1 rec
    .event other 7 rec
    .event other 8 rec
    .event other 40 rec
    .event other 50 rec
.endobject
.object B
.endobject
.code mover_end_step
    push.v self.x
    push.s "end step x {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    exit.i
.end
.code mover_outside
    push.v self.x
    push.s "outside the room at x {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    exit.i
.end
.object Mover
    .event step 2 mover_end_step
    .event other 0 mover_outside
.endobject
.rooms 0
.room Field width=100 height=100 views=1
    .view 1 0 0 100 100 0 0 100 100 32 32 -1 -1 -1
.endroom
)";

void SetTiming(float speed, int32_t kind)
{
    for (int32_t s = 0; s < 8; ++s)
    {
        Sprite_Get(s)->m_playbackSpeed = speed;
        Sprite_Get(s)->m_playbackSpeedType = kind;
    }
}

class Motion : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_fired.clear();
        m_savedBuiltins = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = [] { Function_Add("test_record", F_Record, 0, false); };
        m_savedRoom = g_CurrentRoom;
        m_savedFps = g_GameTimer.GetTargetFPS();
        m_game = new testgame::Game(kGame);
        ASSERT_TRUE(m_game->ok()) << m_game->error();
        // Path 0: 100 units along x, every point at full speed.
        ASSERT_EQ(Path_Add(), 0);
        Path_Get(0)->SetClosed(false);
        Path_Get(0)->AddPoint(0, 0, 100);
        Path_Get(0)->AddPoint(100, 0, 100);
        SetTiming(1, 1);
        Object_BuildEventLists();
        Run_SetCurrentRoom(Room_GetByIndex(0));
    }
    void TearDown() override
    {
        Run_SetCurrentRoom(m_savedRoom);
        Object_FreeEventLists();
        delete m_game;
        g_GameTimer.SetTargetFPS(m_savedFps);
        Path_Clear();
        g_RunnerEmbedderBuiltins = m_savedBuiltins;
    }

    static CInstance* Make(float x = 0, float y = 0, int32_t object = 0)
    {
        CInstance* i = Instance_Create(object, -1);
        i->SetPosition(x, y);
        return i;
    }
    static std::vector<int32_t> FiredOf(int32_t subtype)
    {
        std::vector<int32_t> ids;
        for (const Fired& f : g_fired)
            if (f.subtype == subtype) ids.push_back(f.id);
        return ids;
    }

    testgame::Game* m_game = nullptr;
    void (*m_savedBuiltins)() = nullptr;
    CRoom* m_savedRoom = nullptr;
    double m_savedFps = 0;
};
} // namespace

// ---- motion -----------------------------------------------------------------------------------

TEST_F(Motion, FrictionGravityAndSpeedMoveEachInstanceInTurn)
{
    struct Case
    {
        const char* name;
        float speed, direction, hspeed, vspeed, friction, gravity, gravityDirection;
        int steps;
        float x, y, finalSpeed;
    };
    const Case cases[] = {
        {"speed right", 3, 0, 0, 0, 0, 0, 270, 2, 6, 0, 3},
        {"speed up", 2, 90, 0, 0, 0, 0, 270, 2, 0, -4, 2},
        {"components", 0, 0, 1.5f, -0.5f, 0, 0, 270, 2, 3, -1, 1.5811388f},
        {"friction slows then stops", 3, 0, 0, 0, 1, 0, 270, 4, 3, 0, 0},
        {"friction never turns round", 3, 0, 0, 0, 5, 0, 270, 2, 0, 0, 0},
        {"gravity accelerates", 0, 0, 0, 0, 0, 1, 270, 3, 0, 6, 3},
        {"friction before gravity", 0, 0, 0, 0, 0.5f, 1, 270, 2, 0, 2.5f, 1.5f},
        {"gravity sideways", 0, 0, 0, 0, 0, 2, 180, 2, -6, 0, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CInstance* i = Make(0, 0);
        if (c.hspeed != 0 || c.vspeed != 0)
        {
            i->SetHSpeed(c.hspeed);
            i->SetVSpeed(c.vspeed);
        }
        else
        {
            i->SetDirection(c.direction);
            i->SetSpeed(c.speed);
        }
        i->i_friction = c.friction;
        i->i_gravity = c.gravity;
        i->i_gravitydir = c.gravityDirection;
        for (int s = 0; s < c.steps; ++s)
            EXPECT_FALSE(Run_MotionPass(false));
        EXPECT_NEAR(i->i_x, c.x, 1e-4);
        EXPECT_NEAR(i->i_y, c.y, 1e-4);
        EXPECT_NEAR(i->i_speed, c.finalSpeed, 1e-4);
        Instance_Destroy(i);
        Instance_RemoveDeadInstances();
    }
    EXPECT_TRUE(g_fired.empty());
}

TEST_F(Motion, PathEndActionsAndEndOfPath)
{
    // Speed 50 on the 100-unit path: half of it per step, an end every second step.
    struct Case
    {
        const char* name;
        int32_t endAction;
        float x[4];
        std::vector<int> endSteps;
    };
    const Case cases[] = {
        {"stop", 0, {50, 100, 100, 100}, {2}},
        {"restart", 1, {50, 0, 50, 0}, {2, 4}},
        {"continue", 2, {50, 100, 150, 200}, {2, 4}},
        {"reverse", 3, {50, 100, 50, 0}, {2, 4}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_fired.clear();
        CInstance* i = Make(0, 0);
        i->StartPath(0, true, c.endAction, 50, 1, 0);
        std::vector<int> ends;
        for (int s = 0; s < 4; ++s)
        {
            Run_MotionPass(true);
            EXPECT_FLOAT_EQ(i->i_x, c.x[s]) << "step " << s + 1;
            if (FiredOf(8).size() > ends.size()) ends.push_back(s + 1);
        }
        EXPECT_EQ(ends, c.endSteps);
        EXPECT_EQ(FiredOf(8), std::vector<int32_t>(c.endSteps.size(), i->i_id));
        if (c.endAction == 0)
        {
            EXPECT_EQ(i->pPath->i_pathindex, -1);
        }
        Instance_Destroy(i);
        Instance_RemoveDeadInstances();
    }
}

// The pass meets the instances that move in the order of the room's list, whatever
// order they were set moving in, one moved to the list's head first.
TEST_F(Motion, MoversAreSteppedInTheRoomListsOrder)
{
    CInstance* a = Make();
    CInstance* b = Make();
    CInstance* c = Make();
    CInstance* d = Make();
    for (CInstance* i : {d, c, a})
        i->StartPath(0, true, 0, 100, 1, 0);
    CRoomInstanceList& list = g_CurrentRoom->activeInstances;
    list.Unlink(d);
    list.Prepend(d);
    ASSERT_EQ(Instance_First(), d);
    Run_MotionPass(true);
    EXPECT_EQ(FiredOf(8), (std::vector<int32_t>{d->i_id, a->i_id, c->i_id}));
    EXPECT_FLOAT_EQ(b->i_x, 0);
    EXPECT_FLOAT_EQ(c->i_x, 100);
}

// A walk of the motion list meets an instance set going during it (as by an End
// Of Path event) when it comes later on the room's list, and leaves one that came
// before for the next pass, as the walk of the room's list itself would.
TEST_F(Motion, AWalkMeetsInstancesSetGoingAheadOfItOnly)
{
    CInstance* p = Make();
    CInstance* q = Make();
    CInstance* r = Make();
    Run_MotionPass(true); // none moves: each leaves the list
    q->SetHSpeed(5);
    int64_t after = INT64_MIN;
    ASSERT_EQ(Instance_NextInMotionList(&after), q);
    p->SetHSpeed(5);
    r->SetHSpeed(5);
    EXPECT_EQ(Instance_NextInMotionList(&after), r);
    EXPECT_EQ(Instance_NextInMotionList(&after), nullptr);
    Run_MotionPass(true);
    for (CInstance* i : {p, q, r})
        EXPECT_FLOAT_EQ(i->i_x, 5);
    // Stopped, an instance leaves the list and keeps its place on the next pass.
    q->SetHSpeed(0);
    Run_MotionPass(true);
    Run_MotionPass(true);
    EXPECT_FLOAT_EQ(q->i_x, 5);
    EXPECT_FLOAT_EQ(p->i_x, 15);
}

TEST_F(Motion, APathEndingInTheRoundItWasMadeInGetsNoEndOfPath)
{
    CInstance* made = Make(0, 0);
    made->StartPath(0, true, 0, 100, 1, 0);
    // As if it had been created during this pass: its round is later than the pass's.
    made->m_createCounter = g_EventRoundCounter + 1;
    CInstance* old = Make(0, 0);
    old->StartPath(0, true, 0, 100, 1, 0);
    Run_MotionPass(true);
    EXPECT_EQ(FiredOf(8), std::vector<int32_t>{old->i_id});
    EXPECT_FLOAT_EQ(made->i_x, 100);
    EXPECT_EQ(made->pPath->i_pathindex, -1);
}

TEST_F(Motion, AZeroPathScaleGivesAnEndOrAStandstillNeverNaN)
{
    // A path_scale of 0 (a script's write, or path_index set without path_start).
    CInstance* still = Make(10, 20);
    still->StartPath(0, true, 0, 0, 1, 0);
    still->pPath->i_pathscale = 0;
    CInstance* moving = Make(10, 20);
    moving->StartPath(0, true, 0, 50, 1, 0);
    moving->pPath->i_pathscale = 0;
    for (int s = 0; s < 3; ++s)
        Run_MotionPass(true);
    EXPECT_FLOAT_EQ(still->pPath->i_pathposition, 0);
    EXPECT_EQ(still->pPath->i_pathindex, 0);
    EXPECT_FLOAT_EQ(still->i_x, 10);
    EXPECT_FLOAT_EQ(still->i_y, 20);
    // A path shrunk to a point is over at once: one End Of Path, at the path's start.
    EXPECT_FLOAT_EQ(moving->pPath->i_pathposition, 1);
    EXPECT_EQ(moving->pPath->i_pathindex, -1);
    EXPECT_FLOAT_EQ(moving->i_x, 10);
    EXPECT_FLOAT_EQ(moving->i_y, 20);
    EXPECT_EQ(FiredOf(8), std::vector<int32_t>{moving->i_id});
}

// ---- animation --------------------------------------------------------------------------------

TEST_F(Motion, ImageIndexAdvancesAndWrapsWithAnimationEnd)
{
    struct Case
    {
        const char* name;
        int32_t sprite; // -1: none; else sprite + 1 frames
        float spriteSpeed;
        int32_t kind;
        float imageSpeed, start;
        std::vector<float> index;
        std::vector<int> endSteps;
    };
    const Case cases[] = {
        {"four frames, one per game frame", 3, 1, 1, 1, 0, {1, 2, 3, 0}, {4}},
        {"30 per second at game speed 60", 3, 30, 0, 1, 0, {0.5f, 1, 1.5f}, {}},
        {"backwards from 0", 2, 1, 1, -1, 0, {2, 1, 0, 2}, {1, 4}},
        {"sprite speed scales image speed", 1, 2, 1, 0.5f, 0, {1, 0, 1}, {2}},
        {"one cycle per step", 3, 1, 1, 0, 9.5f, {5.5f, 1.5f, 1.5f}, {1, 2}},
        // No sprite: no frames, so every step at or above 0 is an end.
        {"no sprite", -1, 1, 1, 1, 0, {1, 2, 3}, {1, 2, 3}},
    };
    g_GameTimer.SetTargetFPS(60);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_fired.clear();
        SetTiming(c.spriteSpeed, c.kind);
        CInstance* i = Make();
        i->SetSpriteIndex(c.sprite);
        i->i_imagespeed = c.imageSpeed;
        i->i_imageindex = c.start;
        std::vector<int> ends;
        for (size_t s = 0; s < c.index.size(); ++s)
        {
            Run_AnimateInstance(i);
            EXPECT_FLOAT_EQ(i->i_imageindex, c.index[s]) << "step " << s + 1;
            if (g_fired.size() > ends.size()) ends.push_back((int)s + 1);
        }
        EXPECT_EQ(ends, c.endSteps);
        for (const Fired& f : g_fired)
            EXPECT_EQ(f, (Fired{i->i_id, 7}));
        EXPECT_FALSE(std::isnan(i->i_pendingImageAdvance));
        Instance_Destroy(i);
        Instance_RemoveDeadInstances();
    }
}

TEST_F(Motion, FramesTrackPositionTakesZeroCountsWithoutDividing)
{
    const float pos[4] = {0, 2, 4, 6}, len[4] = {2, 2, 2, 2};
    struct Case
    {
        float x;
        int32_t frames, keys;
        float expected;
    };
    const Case cases[] = {
        {1, 4, 4, 2}, {1.5f, 4, 4, 3}, {-1, 4, 4, 6},  {4, 4, 4, 0},         {0, 0, 4, 0},
        {3, 0, 4, 0}, {3, 4, 0, 0},    {NAN, 4, 4, 0}, {3.999996f, 4, 4, 6},
    };
    for (const Case& c : cases)
    {
        const float got = Run_FramesTrackPosition(c.x, c.frames, pos, len, c.keys);
        EXPECT_FLOAT_EQ(got, c.expected) << "x " << c.x << " frames " << c.frames << " keys " << c.keys;
    }
}

// ---- boundaries -------------------------------------------------------------------------------

TEST_F(Motion, OutsideRoomOncePerExitIntersectBoundaryEveryFrame)
{
    g_CurrentRoom->viewsEnabled = false;
    // A point (no sprite) and a 10 x 10 box (sprite 0) walking out and back in.
    struct Step
    {
        float x;
        bool pointOutside, pointCrosses, boxOutside, boxCrosses;
    };
    const Step steps[] = {
        {50, false, false, false, false}, {95, false, false, false, true}, {100, false, false, false, true},
        {101, true, true, true, true},    {130, false, true, false, true}, {50, false, false, false, false},
        {-5, true, true, false, true},    {-11, false, true, true, true},
    };
    CInstance* point = Make(50, 50);
    CInstance* box = Make(50, 50);
    box->SetSpriteIndex(0);
    int s = 0;
    for (const Step& st : steps)
    {
        SCOPED_TRACE(++s);
        g_fired.clear();
        point->SetPosition(st.x, 50);
        box->SetPosition(st.x, 50);
        Run_BoundaryEvents();
        std::vector<int32_t> outside, crosses;
        if (st.pointOutside) outside.push_back(point->i_id);
        if (st.boxOutside) outside.push_back(box->i_id);
        if (st.pointCrosses) crosses.push_back(point->i_id);
        if (st.boxCrosses) crosses.push_back(box->i_id);
        EXPECT_EQ(FiredOf(0), outside);
        EXPECT_EQ(FiredOf(1), crosses);
    }
    EXPECT_FLOAT_EQ(box->i_bbox[2], -1); // the box was brought up to date
}

TEST_F(Motion, BoundaryEventsSkipTheInactiveAndUiLayerInstancesAndTakeFourRounds)
{
    g_CurrentRoom->viewsEnabled = false;
    CInstance* dead = Make(-50, 50);
    Instance_Destroy(dead);
    CInstance* asleep = Make(-50, 50);
    asleep->m_Instflags |= INSTANCE_DEACTIVATED;
    CInstance* ui = Make(-50, 50);
    ui->m_Instflags |= INSTANCE_UI_LAYER;
    CInstance* quiet = Make(-50, 50, 1); // object B has no boundary events
    const int64_t before = g_EventRoundCounter;
    Run_BoundaryEvents();
    EXPECT_EQ(g_EventRoundCounter - before, 4);
    EXPECT_EQ(FiredOf(0), std::vector<int32_t>{ui->i_id});
    EXPECT_TRUE(FiredOf(1).empty());
    EXPECT_FALSE(quiet->m_Instflags & RUN_INSTANCE_OUTSIDE_ROOM);
    // Without a room the pass does nothing at all.
    g_CurrentRoom = nullptr;
    g_fired.clear();
    Run_BoundaryEvents();
    EXPECT_EQ(g_EventRoundCounter - before, 4);
    EXPECT_TRUE(g_fired.empty());
}

TEST_F(Motion, ViewEventsFollowTheViewsTurnedOutline)
{
    // View 0 covers the whole 100 x 100 room; at 45 degrees it is a diamond around
    // (50, 50) reaching 70.7 from the centre, with bounds -20 .. 120.
    struct Case
    {
        const char* name;
        float angle;
        int32_t sprite;
        float x, y;
        bool outside, boundary;
    };
    const Case cases[] = {
        {"point inside", 0, -1, 50, 50, false, false},
        {"point inside, turned", 45, -1, 50, 50, false, false},
        {"point inside the turned outline", 45, -1, 15.5f, 15.5f, false, false},
        {"point a pixel beyond the turned outline", 45, -1, 14, 14, true, false},
        {"point beyond the bounds", 0, -1, 101, 50, true, false},
        {"box inside", 0, 0, 40, 40, false, false},
        {"box across the right edge", 0, 0, 95, 40, false, true},
        {"box across the left edge", 0, 0, -1, 40, false, true},
        // With an outline, touching it from inside counts as inside.
        {"box touching the left edge", 0, 0, 0, 40, false, false},
        {"box beyond", 0, 0, 101, 40, true, false},
        {"box inside, turned", 45, 0, 45, 45, false, false},
        {"box across a turned edge", 45, 0, 10, 10, false, true},
        {"box beyond a turned edge, inside the bounds", 45, 0, 0, 0, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_fired.clear();
        CCamera* camera = g_CameraManager.GetCamera(g_CurrentRoom->views[0]->cameraId);
        ASSERT_NE(camera, nullptr);
        camera->SetViewAngle(c.angle);
        camera->m_viewDirty = 1;
        CInstance* i = Make(c.x, c.y);
        i->SetSpriteIndex(c.sprite);
        for (int frame = 0; frame < 2; ++frame)
            Run_BoundaryEvents();
        // Both fire in every frame the condition holds.
        EXPECT_EQ(FiredOf(40).size(), c.outside ? 2u : 0u);
        EXPECT_EQ(FiredOf(50).size(), c.boundary ? 2u : 0u);
        Instance_Destroy(i);
        Instance_RemoveDeadInstances();
    }
}

TEST_F(Motion, AViewWithoutACameraHasEmptyBoundsAndNoOutline)
{
    const int32_t camera = g_CurrentRoom->views[0]->cameraId;
    g_CurrentRoom->views[0]->cameraId = -1;
    CInstance* origin = Make(0, 0);
    CInstance* away = Make(1, 0);
    CInstance* box = Make(-5, -5);
    box->SetSpriteIndex(0); // -5 .. 5: across the empty bounds
    Run_BoundaryEvents();
    EXPECT_EQ(FiredOf(40), std::vector<int32_t>{away->i_id});
    EXPECT_EQ(FiredOf(50), std::vector<int32_t>{box->i_id});
    (void)origin;
    // Views off: no view events, whatever the views say.
    g_fired.clear();
    g_CurrentRoom->viewsEnabled = false;
    Run_BoundaryEvents();
    EXPECT_TRUE(FiredOf(40).empty());
    EXPECT_TRUE(FiredOf(50).empty());
    g_CurrentRoom->views[0]->cameraId = camera;
}

// ---- in the frame -----------------------------------------------------------------------------

TEST_F(Motion, InTheUpdateMotionComesBeforeTheBoundariesAndEndStep)
{
    g_CurrentRoom->viewsEnabled = false;
    CInstance* mover = Make(90, 50, 2);
    mover->SetSpeed(4);
    m_game->ClearOutput();
    for (int frame = 0; frame < 4; ++frame)
        Run_Update();
    EXPECT_EQ(m_game->OutputText(), "end step x 94\n"
                                    "end step x 98\n"
                                    "outside the room at x 102\n"
                                    "end step x 102\n"
                                    "end step x 106\n");
    EXPECT_FLOAT_EQ(mover->i_xprevious, 102);
}
