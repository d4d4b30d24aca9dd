// Instances: motion and image setters, creation and destruction with their events
// through assembled archives, dispatch to the parent through the folded table,
// object changes, activation, and the iterator over the pending lists.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Instance/Instance_Iterator.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Event_Run.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Run/Run_State.h"
#include "Files/Runner/Runner_Main.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
CInstance* AsInstance(CScriptObject* o)
{
    return o && o->m_objectKind == OBJK_Instance ? static_cast<CInstance*>(o) : nullptr;
}

// test_create(object): creation during play with Pre-Create and Create; the id or -1.
// Without a running room the instance module's holding room stands in for one.
void F_Create(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (!g_CurrentRoom) Run_SetCurrentRoom(Instance_HomeRoom(true));
    CInstance* i = Instance_CreateDepth(argc > 0 ? RValue_ToInt32(&args[0]) : -1, 0, nullptr, nullptr, 0, 0);
    r = RValue_Real(i ? i->i_id : -1);
}

// test_destroy([id]): destroys the instance with that id, or self.
void F_Destroy(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    CInstance* target = argc > 0 ? VM_FindInstanceById(RValue_ToInt32(&args[0])) : AsInstance(self);
    if (target) Instance_Destroy(target);
    r = RValue_Undefined();
}

// test_inherited(): the running event as the parent of its defining object has it.
void F_Inherited(RValue& r, CScriptObject* self, CScriptObject* other, int32_t, RValue*)
{
    r = RValue_Undefined();
    CObject* o = Object_Get(g_CurrentEventObject);
    if (!o)
        VM_Error("Attempt to dispatch event on non-instance object");
    else
        Event_DispatchObject(self, other, o->m_parentIndex, g_CurrentEventType, g_CurrentEventNumber, false);
}

// test_event_object(): the current event object, as a number.
void F_EventObject(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    r = RValue_Real(g_CurrentEventObject);
}

class Instances : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = []
        {
            Function_Add("test_create", F_Create, 1, false);
            Function_Add("test_destroy", F_Destroy, -1, false);
            Function_Add("test_inherited", F_Inherited, 0, false);
            Function_Add("test_event_object", F_EventObject, 0, false);
            testgame::AddInstanceBuiltin();
        };
    }
    void TearDown() override { g_RunnerEmbedderBuiltins = m_saved; }
    void (*m_saved)() = nullptr;
    static std::string Last() { return g_pLastErrorText ? g_pLastErrorText->Text() : ""; }
};

// A code entry that prints its text.
std::string Say(const std::string& entry, const std::string& text, const std::string& extra = "")
{
    return ".code " + entry + "\n" + extra + "    push.s \"" + text +
           "\"\n    conv.s.v\n    call.i show_debug_message 1\n    popnull.v\n    exit.i\n.end\n";
}

// What the game printed, without the loader's own lines.
std::vector<std::string> Said(const testgame::Game& g)
{
    std::vector<std::string> out;
    for (const std::string& l : g.Output())
        if (l.rfind("say ", 0) == 0) out.push_back(l.substr(4));
    return out;
}

std::vector<int32_t> Walk(int32_t designator, bool withDeactivated = false, CScriptObject* self = nullptr)
{
    std::vector<int32_t> ids;
    CInstanceIterator it;
    it.Init(designator, self, nullptr, withDeactivated);
    for (CScriptObject* o; (o = it.Get()); it.Next())
        ids.push_back(AsInstance(o) ? AsInstance(o)->i_id : -1);
    return ids;
}
} // namespace

// ---- setters and motion ---------------------------------------------------------------

TEST_F(Instances, VelocityComponentsAndPolarFormStayConsistent)
{
    testgame::Game g(testgame::Objects(1));
    ASSERT_TRUE(g.ok()) << g.error();
    CInstance* i = Instance_Create(0, -1);
    ASSERT_NE(i, nullptr);

    i->SetHSpeed(3);
    i->SetVSpeed(-4);
    EXPECT_NEAR(i->i_direction, 53.13f, 0.01f);
    EXPECT_EQ(i->i_speed, 5.0f);

    // Straight down is 270 (y grows downward); no motion keeps the direction.
    i->SetHSpeed(0);
    i->SetVSpeed(2);
    EXPECT_EQ(i->i_direction, 270.0f);
    i->SetVSpeed(0);
    EXPECT_EQ(i->i_direction, 270.0f);
    EXPECT_EQ(i->i_speed, 0.0f);

    i->SetDirection(-90);
    EXPECT_EQ(i->i_direction, 270.0f);
    // Snapping: cos(90°) in single precision is not 0, the component is.
    i->SetDirection(90);
    i->SetSpeed(2);
    EXPECT_EQ(i->i_hspeed, 0.0f);
    EXPECT_FALSE(std::signbit(i->i_hspeed));
    EXPECT_EQ(i->i_vspeed, -2.0f);
    i->SetDirection(720 + 45);
    EXPECT_EQ(i->i_direction, 45.0f);

    // Friction larger than the speed stops the instance instead of reversing it.
    i->i_friction = 5;
    i->ApplyFrictionAndGravity();
    EXPECT_EQ(i->i_speed, 0.0f);
    EXPECT_EQ(i->i_hspeed, 0.0f);
    EXPECT_EQ(i->i_vspeed, 0.0f);
    // Gravity pulls along its direction (270: down).
    i->i_friction = 0;
    i->i_gravity = 0.5f;
    i->ApplyFrictionAndGravity();
    i->ApplyFrictionAndGravity();
    // The components are not snapped here, the polar form is.
    EXPECT_EQ(i->i_vspeed, 1.0f);
    EXPECT_NEAR(i->i_hspeed, 0.0f, 1e-6f);
    EXPECT_EQ(i->i_direction, 270.0f);
}

TEST_F(Instances, ImageStateDepthAlarmsAndPathFields)
{
    testgame::Game g(testgame::Objects(1));
    ASSERT_TRUE(g.ok()) << g.error();
    CInstance* i = Instance_Create(0, -1);
    ASSERT_NE(i, nullptr);
    EXPECT_TRUE(i->m_Instflags & INSTANCE_UNTRANSFORMED);
    i->m_Instflags &= ~INSTANCE_BBOX_DIRTY;
    i->SetImageXScale(2);
    EXPECT_FALSE(i->m_Instflags & INSTANCE_UNTRANSFORMED);
    EXPECT_TRUE(i->m_Instflags & INSTANCE_BBOX_DIRTY);
    i->SetImageXScale(1);
    EXPECT_TRUE(i->m_Instflags & INSTANCE_UNTRANSFORMED);
    i->SetImageAlpha(0.5f);
    EXPECT_FALSE(i->m_Instflags & INSTANCE_UNTRANSFORMED);
    i->SetImageAlpha(1);
    EXPECT_TRUE(i->m_Instflags & INSTANCE_UNTRANSFORMED);
    // An unchanged position leaves the box alone.
    i->m_Instflags &= ~INSTANCE_BBOX_DIRTY;
    i->SetPosition(i->i_x, i->i_y);
    EXPECT_FALSE(i->m_Instflags & INSTANCE_BBOX_DIRTY);

    i->SetImageAngle(NAN);
    EXPECT_NE(Last().find("Attempting to set image angle to NaN"), std::string::npos) << Last();
    EXPECT_TRUE(std::isnan(i->i_imageangle));

    // A new depth is queued once however often it is set; the same depth queues nothing.
    i->SetDepth(i->i_depth);
    EXPECT_EQ(Instance_DepthChangeCount(), 0);
    i->SetDepth(10);
    i->SetDepth(20);
    EXPECT_EQ(Instance_DepthChangeCount(), 1);
    Instance_ApplyPendingChanges();
    EXPECT_EQ(Instance_DepthChangeCount(), 0);

    EXPECT_EQ(i->GetAlarm(12), -1);
    i->SetAlarm(12, 5);
    i->SetAlarm(3, 7);
    EXPECT_EQ(i->GetAlarm(12), -1);
    EXPECT_EQ(i->GetAlarm(3), 7);

    EXPECT_EQ(i->pPath, nullptr);
    i->SetPathPosition(-0.5f);
    ASSERT_NE(i->pPath, nullptr);
    EXPECT_EQ(i->pPath->i_pathposition, 0.0f);
    EXPECT_EQ(i->pPath->i_pathscale, 0.0f); // the block's default, not the unset read of 1
    i->SetPathPosition(3);
    EXPECT_EQ(i->pPath->i_pathposition, 1.0f);
    // No such path: it is not followed.
    i->StartPath(4, true, 0, 1, 1, 0);
    EXPECT_EQ(i->pPath->i_pathindex, -1);
}

TEST_F(Instances, SpriteChangeKeepsTheFrameOnlyWhenTheNewSpriteHasIt)
{
    // Sprite 1 has 8 frames, sprite 3 has 2.
    testgame::Game g(".spriteasset \"a\" width=4 height=4 frames=2\n"
                     ".spriteasset \"b\" width=4 height=4 frames=8\n"
                     ".spriteasset \"c\" width=4 height=4 frames=2\n"
                     ".spriteasset \"d\" width=4 height=4 frames=2\n" +
                     testgame::Objects(1));
    ASSERT_TRUE(g.ok()) << g.error();
    CInstance* i = Instance_Create(0, -1);
    i->SetSpriteIndex(1);
    i->i_imageindex = 5.5f;
    i->SetSpriteIndex(3); // 2 frames
    EXPECT_EQ(i->i_imageindex, 0.0f);
    i->i_imageindex = 1.5f;
    i->SetSpriteIndex(1); // 8 frames
    EXPECT_EQ(i->i_imageindex, 1.5f);
    EXPECT_EQ(i->GetImageNumber(), 8);
}

TEST_F(Instances, PathsFollowTheirPointsAndEndActions)
{
    testgame::Game g(testgame::Objects(1));
    ASSERT_TRUE(g.ok()) << g.error();
    // Path 0: a straight line from (0, 0) to (100, 0).
    ASSERT_EQ(Path_Add(), 0);
    Path_Get(0)->SetClosed(false);
    Path_Get(0)->AddPoint(0, 0, 100);
    Path_Get(0)->AddPoint(100, 0, 100);
    CInstance* i = Instance_Create(0, -1);
    i->SetPosition(10, 20);
    i->StartPath(0, true, 0, 50, -1, 0);
    EXPECT_EQ(i->pPath->i_pathindex, -1); // a negative scale is not followed
    i->StartPath(0, true, 0, 50, 1, 0);
    EXPECT_FALSE(i->AdvancePath());
    EXPECT_EQ(i->i_x, 60.0f);
    EXPECT_EQ(i->i_y, 20.0f);
    // The displacement sets the direction; the speed is taken back to 0.
    EXPECT_EQ(i->i_direction, 0.0f);
    EXPECT_EQ(i->i_speed, 0.0f);
    EXPECT_TRUE(i->AdvancePath()); // the end, with action 0: stop
    EXPECT_EQ(i->i_x, 110.0f);
    EXPECT_EQ(i->pPath->i_pathindex, -1);
    // Reverse at the end: the speed turns negative.
    i->StartPath(0, false, 3, 100, 1, 0);
    EXPECT_EQ(i->i_x, 0.0f); // absolute: moved to the start
    EXPECT_TRUE(i->AdvancePath());
    EXPECT_EQ(i->pPath->i_pathspeed, -100.0f);
    EXPECT_EQ(i->pPath->i_pathposition, 1.0f);
    Path_Clear();
}

// ---- creation, destruction and dispatch through archives -------------------------------------

TEST_F(Instances, CreateAndDestroyEventsRunTheirCode)
{
    std::string src = Say("a_create", "say create") + Say("a_destroy", "say destroy") +
                      Say("a_cleanup", "say cleanup") + Say("a_precreate", "say precreate") + R"(
.code main
    push.i 0
    conv.i.v
    call.i test_create 1
    pop.v.v global.made
    push.v global.made
    call.i test_destroy 1
    popnull.v
    push.v global.made
    call.i test_destroy 1
    popnull.v
    push.v global.made
    ret.v
.end
.object A
    .event create 0 a_create
    .event destroy 0 a_destroy
    .event cleanup 0 a_cleanup
    .event precreate 0 a_precreate
.endobject
)";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    // A second destroy runs nothing again.
    EXPECT_EQ(Said(g), (std::vector<std::string>{"precreate", "create", "destroy", "cleanup"})) << Last();
    CInstance* i = VM_FindInstanceById((int32_t)r.val);
    ASSERT_NE(i, nullptr);
    EXPECT_TRUE(i->m_Instflags & INSTANCE_DEAD);
    EXPECT_EQ(Instance_DeadCount(), 1);
    Instance_RemoveDeadInstances();
    EXPECT_EQ(VM_FindInstanceById((int32_t)r.val), nullptr);
    EXPECT_EQ(Object_Get(0)->m_instances.count, 0);
    EXPECT_EQ(Instance_RoomCount(), 0);
    // A missing object is reported and makes nothing.
    g.ClearOutput();
    Instance_CreateDepth(9, 0, nullptr, nullptr, 0, 0);
    EXPECT_NE(Last().find("Creating instance for non-existing object: 9"), std::string::npos) << Last();
}

TEST_F(Instances, InheritedDispatchReachesTheParentThroughTheFoldedTable)
{
    // C's create calls the inherited event: B has none of its own, so B's table
    // holds A's, which reports A as the running object.
    std::string src =
        Say("a_create", "say a") + Say("c_create", "say c", "    call.i test_inherited 0\n    popnull.v\n") +
        Say("a_step", "say a step", "    call.i test_event_object 0\n    pop.v.v global.owner\n") + R"(
.code main
    push.i 2
    conv.i.v
    call.i test_create 1
    ret.v
.end
.object A
    .event create 0 a_create
    .event step 0 a_step
.endobject
.object B parent=A
.endobject
.object C parent=B
    .event create 0 c_create
.endobject
)";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    EXPECT_EQ(Said(g), (std::vector<std::string>{"a", "c"})) << Last();
    EXPECT_EQ(Object_Get(1)->FindEvent(0, 0)->ownerObject, 0);
    CInstance* c = VM_FindInstanceById((int32_t)r.val);
    ASSERT_NE(c, nullptr);
    g.ClearOutput();
    Event_Dispatch(c, c, 3, 0);
    EXPECT_EQ(Said(g), (std::vector<std::string>{"a step"}));
}

TEST_F(Instances, AnEventDispatchingItselfStopsAt32Levels)
{
    // The step event fires itself on its instance until the nesting limit.
    std::string src = R"(
.code again
    push.v global.depth
    push.i 1
    add.i.v
    pop.v.v global.depth
    push.i 0
    conv.i.v
    push.i 3
    conv.i.v
    call.i test_perform 2
    popnull.v
    exit.i
.end
.code main
    push.i 0
    pop.v.i global.depth
    exit.i
.end
.object A
    .event step 0 again
.endobject
)";
    auto saved = g_RunnerEmbedderBuiltins;
    g_RunnerEmbedderBuiltins = []
    {
        Function_Add(
            "test_perform",
            [](RValue& r, CScriptObject* self, CScriptObject* other, int32_t, RValue* a)
            { r = RValue_Real(Event_Dispatch(self, other, RValue_ToInt32(&a[0]), RValue_ToInt32(&a[1]))); },
            2, false);
    };
    testgame::Game g(src);
    g_RunnerEmbedderBuiltins = saved;
    ASSERT_TRUE(g.ok()) << g.error();
    testgame::StandInRoom();
    RValue r = g.Run("main");
    RValue_Free(&r);
    CInstance* i = Instance_Create(0, -1);
    Event_Dispatch(i, i, 3, 0);
    EXPECT_NE(
        Last().find(
            "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting"),
        std::string::npos)
        << Last();
    RValue* depth = g_pGlobal->FindMemberByName("depth");
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(RValue_ToInt32(depth), 32);
    EXPECT_EQ(g_CurrentEventObject, -1);
}

TEST_F(Instances, AnInstanceWithoutAnObjectKeepsItsIndexAndRunsNothing)
{
    testgame::Game g(Say("a_create", "say create") + ".object A\n    .event create 0 a_create\n.endobject\n");
    ASSERT_TRUE(g.ok()) << g.error();
    for (int32_t index : {-1, 7})
    {
        CInstance* i = Instance_Create(index, -1);
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->i_objectindex, index);
        EXPECT_EQ(i->m_pObject, nullptr);
        Event_Dispatch(i, i, 0, 0);
    }
    EXPECT_TRUE(Said(g).empty());
    EXPECT_EQ(Object_Get(0)->m_instances.count, 0);
}

TEST_F(Instances, RoomChangeRestrictsDispatch)
{
    std::string src = Say("a_step", "say step") + Say("a_alarm", "say alarm") +
                      ".object A\n    .event step 0 a_step\n    .event alarm 0 a_alarm\n.endobject\n";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    testgame::StandInRoom();
    CInstance* plain = Instance_Create(0, -1);
    CInstance* ui = Instance_Create(0, -1);
    ui->m_Instflags |= INSTANCE_UI_LAYER;
    CInstance* kept = Instance_Create(0, -1);
    kept->m_Instflags |= INSTANCE_PERSISTENT;
    g_PendingRoomCode = 3;
    std::vector<bool> ran;
    for (CInstance* i : {plain, ui, kept})
        for (int32_t type : {3, 2})
            ran.push_back(Event_Dispatch(i, i, type, 0));
    ran.push_back(Event_DispatchObject(plain, plain, 0, 3, 0, true)); // forced
    g_PendingRoomCode = -1;
    EXPECT_EQ(ran, (std::vector<bool>{false, false, true, true, false, true, true}));
    EXPECT_EQ(Said(g), (std::vector<std::string>{"step", "alarm", "alarm", "step"}));
    // Only instances have events.
    EXPECT_FALSE(Event_Dispatch(g_pGlobal, g_pGlobal, 3, 0));
    EXPECT_NE(Last().find("Attempt to dispatch event on non-instance object"), std::string::npos) << Last();
}

// ---- object changes, activation and iteration --------------------------------------------------

TEST_F(Instances, ObjectChangesAreListedOnceAndRelinkedAfterThePass)
{
    testgame::Game g(testgame::Objects(3));
    ASSERT_TRUE(g.ok()) << g.error();
    CInstance* i = Instance_Create(0, -1);
    i->ChangeObject(1);
    i->ChangeObject(2);
    EXPECT_EQ(Instance_ObjectChangeCount(), 1);
    EXPECT_EQ(i->m_pOldObject, Object_Get(0));
    EXPECT_TRUE(i->m_Instflags & INSTANCE_OBJECT_CHANGED);
    // Until the pending changes are applied it stays in its first object's lists,
    // and walks over its new object already find it.
    EXPECT_EQ(Object_Get(0)->m_instances.count, 1);
    EXPECT_EQ(Walk(2), (std::vector<int32_t>{i->i_id}));
    EXPECT_EQ(Walk(0), (std::vector<int32_t>{i->i_id}));
    EXPECT_TRUE(Walk(1).empty());
    Instance_ApplyPendingChanges();
    EXPECT_EQ(Object_Get(0)->m_instances.count, 0);
    EXPECT_EQ(Object_Get(1)->m_instances.count, 0);
    EXPECT_EQ(Object_Get(2)->m_instances.count, 1);
    EXPECT_EQ(i->m_pOldObject, nullptr);
    EXPECT_FALSE(i->m_Instflags & INSTANCE_OBJECT_CHANGED);
    EXPECT_EQ(Instance_ObjectChangeCount(), 0);
}

TEST_F(Instances, ACopyTakesTheSourcesIdAndFlagsButKeepsItsOwnCounter)
{
    testgame::Game g(testgame::Objects(1));
    ASSERT_TRUE(g.ok()) << g.error();
    CInstance* src = Instance_Create(0, -1);
    src->SetHSpeed(2);
    src->SetAlarm(4, 9);
    src->m_Instflags |= INSTANCE_SOLID;
    Instance_TakeEventRound();
    CInstance* copy = Instance_Create(0, -1);
    const int64_t counter = copy->m_createCounter;
    ASSERT_GT(counter, src->m_createCounter);
    copy->CopyFrom(src, false);
    EXPECT_EQ(copy->i_id, src->i_id);
    EXPECT_EQ(copy->m_Instflags, src->m_Instflags);
    EXPECT_EQ(copy->i_hspeed, 2.0f);
    EXPECT_EQ(copy->GetAlarm(4), 9);
    EXPECT_EQ(copy->m_createCounter, counter);
}

TEST_F(Instances, ActivationIsPendingUntilTheSweepAndTheIteratorSeesIt)
{
    // B is a child of A: walks over A include B's instances.
    testgame::Game g(".object A\n.endobject\n.object B parent=A\n.endobject\n");
    ASSERT_TRUE(g.ok()) << g.error();
    CInstance* a1 = Instance_Create(0, -1);
    CInstance* b1 = Instance_Create(1, -1);
    CInstance* a2 = Instance_Create(0, -1);
    EXPECT_EQ(Walk(0), (std::vector<int32_t>{a1->i_id, b1->i_id, a2->i_id}));
    EXPECT_EQ(Walk(1), (std::vector<int32_t>{b1->i_id}));

    // Deactivated and reactivated within one pass: active, in the set, flags raised.
    g_InstanceActivationChanged[0] = g_InstanceActivationChanged[1] = false;
    a2->Deactivate();
    a2->Activate();
    EXPECT_FALSE(a2->m_Instflags & INSTANCE_DEACTIVATED);
    EXPECT_EQ(Instance_ActivationSetCount(), 1);
    EXPECT_TRUE(g_InstanceActivationChanged[0] && g_InstanceActivationChanged[1]);
    Instance_ApplyPendingChanges();
    EXPECT_EQ(Instance_RoomCount(), 3);

    b1->Deactivate();
    Instance_ApplyPendingChanges();
    EXPECT_TRUE(b1->m_Instflags & INSTANCE_ON_DEACTIVATED_LIST);
    EXPECT_EQ(Instance_FirstDeactivated(), b1);
    EXPECT_EQ(Walk(0), (std::vector<int32_t>{a1->i_id, a2->i_id}));
    EXPECT_EQ(Walk(0, true), (std::vector<int32_t>{a1->i_id, a2->i_id, b1->i_id}));
    EXPECT_EQ(Walk(-3), (std::vector<int32_t>{a1->i_id, a2->i_id}));

    // Activated during a pass: found after the object's own instances, before the
    // sweep moves it back.
    b1->Activate();
    EXPECT_EQ(Walk(0), (std::vector<int32_t>{a1->i_id, a2->i_id, b1->i_id}));
    Instance_ApplyPendingChanges();
    EXPECT_EQ(Walk(-3), (std::vector<int32_t>{a1->i_id, a2->i_id, b1->i_id}));
    EXPECT_EQ(Walk(1), (std::vector<int32_t>{b1->i_id}));
    EXPECT_FALSE(b1->m_Instflags & INSTANCE_ON_DEACTIVATED_LIST);
}

TEST_F(Instances, DesignatorsOfTheIterator)
{
    testgame::Game g(testgame::Objects(2));
    ASSERT_TRUE(g.ok()) << g.error();
    CInstance* a = Instance_Create(0, -1);
    CInstance* b = Instance_Create(1, -1);
    struct Case
    {
        int32_t designator;
        std::vector<int32_t> ids;
    } cases[] = {
        {-4, {}},        {5, {}},  {123456, {}}, {b->i_id, {b->i_id}}, {-3, {a->i_id, b->i_id}},
        {-1, {a->i_id}}, {-2, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.designator);
        EXPECT_EQ(Walk(c.designator, false, a), c.ids);
    }
    CInstanceIterator it;
    it.Init(-5, nullptr, nullptr, false);
    EXPECT_EQ(it.Get(), g_pGlobal);
}

namespace
{
// The rest of a walk test's game: main zeroes global.steps, and A's step runs a_step.
const char* const kStepsGame = R"(
.code main
    push.i 0
    pop.v.i global.steps
    exit.i
.end
.object A
    .event step 0 a_step
.endobject
)";

// The stand-in room, main's set-up and the event lists, for a test of the walks.
void PrepareWalk(testgame::Game& g)
{
    testgame::StandInRoom();
    RValue r = g.Run("main");
    RValue_Free(&r);
    Object_BuildEventLists();
}
} // namespace

// An event starts where its code block says, which only a corrupt game puts inside
// an instruction or at the end: the walk's events and a plain run report the
// first and run nothing at the second.
TEST_F(Instances, EventsStartingInsideAnInstructionOrAtTheEndRunNothing)
{
    const std::string src = R"(
.code a_step
    push.d 1.5
    conv.d.v
    popnull.v
    push.v global.steps
    push.i 1
    add.i.v
    pop.v.v global.steps
    exit.i
.end
)" + std::string(kStepsGame);
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    PrepareWalk(g);
    CInstance* a = Instance_Create(0, -1);
    Instance_Create(0, -1);
    CEvent* ev = Object_Get(0)->FindEvent(3, 0);
    CCodeBlock* step = ev ? ev->code : nullptr;
    ASSERT_TRUE(step && step->m_pVM);
    auto steps = [] { return RValue_ToInt32(g_pGlobal->FindMemberByName("steps")); };
    const int32_t handedOut = g_VMStackPool.handedOut;
    struct Case
    {
        int32_t start;
        const char* error; // null: none
        int32_t steps;     // after the walk and the plain run
    } cases[] = {
        {step->m_pVM->m_size, nullptr, 0},
        {0, nullptr, 3},
        {4, "Invalid code offset 4 in a_step", 3}, // the operand of push.d
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.start);
        step->m_startOffset = c.start;
        const std::string before = Last();
        EXPECT_EQ(Event_DispatchEventList(3, 0), 2);
        RValue out = RValue_Undefined();
        Code_Execute(a, a, step, &out, 0);
        RValue_Free(&out);
        if (c.error) EXPECT_NE(Last().find(c.error), std::string::npos) << Last();
        else EXPECT_EQ(Last(), before);
        EXPECT_EQ(steps(), c.steps);
        EXPECT_EQ(VM_CurrentState, nullptr);
        EXPECT_EQ(g_VMStackPool.handedOut, handedOut);
        // The error ends the game: nothing runs after it.
        g_PendingRoomCode = -1;
    }
    step->m_startOffset = 0;
    Object_FreeEventLists();
}

TEST_F(Instances, WalksSeeInstancesMadeAndDestroyedDuringThem)
{
    // Each A's step makes a new A and destroys the second one: the event-list walk
    // skips what it made (its round is later) and what was destroyed.
    std::string src = R"(
.code a_step
    push.v global.steps
    push.i 1
    add.i.v
    pop.v.v global.steps
    push.i 0
    conv.i.v
    call.i test_create 1
    popnull.v
    push.i 100001
    conv.i.v
    call.i test_destroy 1
    popnull.v
    exit.i
.end
)" + std::string(kStepsGame);
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    PrepareWalk(g);
    CInstance* first = Instance_Create(0, 100000);
    CInstance* second = Instance_Create(0, -1);
    EXPECT_EQ(Event_DispatchEventList(3, 0), 1);
    RValue* steps = g_pGlobal->FindMemberByName("steps");
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ(RValue_ToInt32(steps), 1);
    EXPECT_TRUE(second->m_Instflags & INSTANCE_DEAD);
    // The iterator yields every candidate, the dead one and the new one included.
    EXPECT_EQ(Walk(0), (std::vector<int32_t>{first->i_id, second->i_id, 100002}));
    Instance_RemoveDeadInstances();
    // Next pass: the two live ones step (and each makes one more).
    EXPECT_EQ(Event_DispatchEventList(3, 0), 2);
    EXPECT_EQ(RValue_ToInt32(g_pGlobal->FindMemberByName("steps")), 3);
    Object_FreeEventLists();
}

// Each event of a walk sees its own event state (the object that owns the event,
// among objects of the one list), and the state from before the walk comes back
// after it, the error context whole.
TEST_F(Instances, EventListWalksSetEachEventsStateAndPutBackTheOuterOne)
{
    std::string src = R"(
.code step_sees
    pushbuiltin.v event_object
    pop.v.v global.obj
    pushbuiltin.v event_type
    pop.v.v global.type
    pushbuiltin.v event_number
    pop.v.v global.num
    push.v global.seen
    push.i 1
    add.i.v
    pop.v.v global.seen
    exit.i
.end
.code main
    push.i 0
    pop.v.i global.seen
    exit.i
.end
.object A
    .event step 2 step_sees
.endobject
.object B
    .event step 2 step_sees
.endobject
)";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    PrepareWalk(g);
    Instance_Create(0, -1);
    Instance_Create(1, -1);
    const ErrorContext outer = g_ErrorContext;
    g_CurrentEventObject = 5;
    g_CurrentEventType = 7;
    g_CurrentEventNumber = 9;
    g_ErrorContext.eventType = 7;
    g_ErrorContext.roomIndex = 4;
    const int32_t depth = g_EventDepth;
    EXPECT_EQ(Event_DispatchEventList(3, 2), 2);
    // A's step, then B's, which sees its own object.
    auto seen = [](const char* name) { return RValue_ToInt32(g_pGlobal->FindMemberByName(name)); };
    EXPECT_EQ(seen("seen"), 2);
    EXPECT_EQ(seen("obj"), 1);
    EXPECT_EQ(seen("type"), 3);
    EXPECT_EQ(seen("num"), 2);
    EXPECT_EQ(g_CurrentEventObject, 5);
    EXPECT_EQ(g_CurrentEventType, 7);
    EXPECT_EQ(g_CurrentEventNumber, 9);
    EXPECT_EQ(g_ErrorContext.eventType, 7);
    EXPECT_EQ(g_ErrorContext.eventNumber, outer.eventNumber);
    EXPECT_EQ(g_ErrorContext.objectIndex, outer.objectIndex);
    EXPECT_EQ(g_ErrorContext.roomIndex, 4);
    EXPECT_EQ(g_EventDepth, depth);
    g_ErrorContext = outer;
    g_CurrentEventObject = -1;
    g_CurrentEventType = 0;
    g_CurrentEventNumber = 0;
    Object_FreeEventLists();
}

TEST_F(Instances, WithBlocksVisitDescendantsAndChangedInstances)
{
    // with (A) over an A, a B (child of A) and a C changed into a B this pass.
    std::string src = R"(
.code main
    push.i 0
    pop.v.i global.count
    push.i 0
    pushenv end
body:
    push.v global.count
    push.i 1
    add.i.v
    pop.v.v global.count
end:
    popenv body
    push.v global.count
    ret.v
.end
.object A
.endobject
.object B parent=A
.endobject
.object C
.endobject
)";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    Instance_Create(0, -1);
    Instance_Create(1, -1);
    Instance_Create(2, -1)->ChangeObject(1);
    RValue r = g.Run("main");
    EXPECT_EQ(RValue_ToInt32(&r), 3) << Last();
}

TEST_F(Instances, CollectionsKeepListedInstancesAndWhatTheyHold)
{
    testgame::Game g(testgame::Objects(1));
    ASSERT_TRUE(g.ok()) << g.error();
    CInstance* active = Instance_Create(0, -1);
    CInstance* asleep = Instance_Create(0, -1);
    for (CInstance* i : {active, asleep})
    {
        CScriptObject* held = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
        ASSERT_NE(held, nullptr);
        held->AddInt("v", i == active ? 1 : 2, 0);
        i->AddStruct("held", held, 0);
    }
    EXPECT_GE(active->m_tableSlot, 0);
    asleep->Deactivate();
    Instance_ApplyPendingChanges();
    // The active list is pinned and the deactivated list rooted: neither instance
    // nor what it holds may be swept.
    GC_CollectAll();
    GC_CollectAll();
    for (CInstance* i : {active, asleep})
    {
        RValue* held = i->FindMemberByName("held");
        ASSERT_NE(held, nullptr);
        ASSERT_EQ(RValue_Kind(*held), RVK_Struct);
        RValue* v = held->pObj->FindMemberByName("v");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(RValue_ToInt32(v), i == active ? 1 : 2);
    }
    EXPECT_EQ(Walk(0, true), (std::vector<int32_t>{active->i_id, asleep->i_id}));
}

TEST_F(Instances, CleanUpNeedsACreateEventAndNoTrappedError)
{
    std::string src =
        Say("a_destroy", "say destroy") + Say("a_cleanup", "say cleanup") +
        ".object A\n    .event destroy 0 a_destroy\n    .event cleanup 0 a_cleanup\n.endobject\n";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    testgame::StandInRoom();
    CInstance* unborn = Instance_Create(0, -1);
    unborn->m_Instflags &= ~INSTANCE_CREATED;
    Instance_Destroy(unborn);
    EXPECT_EQ(Said(g), (std::vector<std::string>{"destroy"}));
    g.ClearOutput();
    CInstance* born = Instance_Create(0, -1);
    g_ErrorRaised = true;
    EXPECT_FALSE(Event_Dispatch(born, born, 12, 0));
    g_ErrorRaised = false;
    EXPECT_TRUE(Event_Dispatch(born, born, 12, 0));
    EXPECT_EQ(Said(g), (std::vector<std::string>{"cleanup"}));
}

TEST_F(Instances, DispatchAllKeepsGoingAfterARoomChangeIsRequested)
{
    // The first instance's user event requests a room change: the walk goes on, and
    // from then on only persistent instances receive the Other event.
    std::string src = R"(
.code a_user
    push.v global.runs
    push.i 1
    add.i.v
    pop.v.v global.runs
    call.i test_request_room 0
    popnull.v
    exit.i
.end
.code main
    push.i 0
    pop.v.i global.runs
    exit.i
.end
.object A
    .event other 10 a_user
.endobject
)";
    auto saved = g_RunnerEmbedderBuiltins;
    g_RunnerEmbedderBuiltins = []
    {
        Function_Add("test_event_object", F_EventObject, 0, false);
        Function_Add(
            "test_request_room",
            [](RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
            {
                g_PendingRoomCode = 2;
                r = RValue_Undefined();
            },
            0, false);
    };
    testgame::Game g(src);
    g_RunnerEmbedderBuiltins = saved;
    ASSERT_TRUE(g.ok()) << g.error();
    testgame::StandInRoom();
    RValue r = g.Run("main");
    RValue_Free(&r);
    Instance_Create(0, -1);
    Instance_Create(0, -1);
    Instance_Create(0, -1)->m_Instflags |= INSTANCE_PERSISTENT;
    Event_DispatchAll(7, 10);
    EXPECT_EQ(RValue_ToInt32(g_pGlobal->FindMemberByName("runs")), 2);
    // Once pending, a new walk does not start.
    Event_DispatchAll(7, 10);
    EXPECT_EQ(RValue_ToInt32(g_pGlobal->FindMemberByName("runs")), 2);
    g_PendingRoomCode = -1;
}
