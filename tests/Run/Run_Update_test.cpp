// The update passes of assembled games run headless on the fake clock: the pass
// order with pending changes applied after each pass, alarms, a room change asked
// for in Begin Step, instances made during a pass, async events from a worker
// thread with async_load, deferred script calls, and the timeline step over a
// timeline whose moments run a script.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/IO/Async_Event.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Host/Host_Clock.h"
#include "Platform/Console.h"
#include "Platform/Support_Various.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
CInstance* Self(CScriptObject* self)
{
    return self && self->m_objectKind == OBJK_Instance ? static_cast<CInstance*>(self) : nullptr;
}

std::string EventText(int32_t type, int32_t subtype)
{
    switch (type)
    {
    case 0: return "create";
    case 2: return "alarm " + std::to_string(subtype);
    case 3: return subtype == 1 ? "begin step" : subtype == 2 ? "end step" : "step";
    case 7:
        if (subtype == 0) return "outside room";
        if (subtype == 4) return "room start";
        if (subtype == 5) return "room end";
        return "other " + std::to_string(subtype);
    default: return "event " + std::to_string(type) + " " + std::to_string(subtype);
    }
}

// test_trace(): prints "<object> <id> <event>" for the running event.
void F_Trace(RValue& r, CScriptObject* self, CScriptObject*, int32_t, RValue*)
{
    CInstance* inst = Self(self);
    g_ConsoleOutput.Output("%s %d %s\n", Object_GetName(g_CurrentEventObject), inst ? inst->i_id : -1,
                           EventText(g_CurrentEventType, g_CurrentEventNumber).c_str());
    r = RValue_Undefined();
}

void AddBuiltins()
{
    Function_Add("test_trace", F_Trace, 0, false);
    Function_Add(
        "test_set_alarm",
        [](RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
        {
            if (CInstance* inst = Self(self); inst && argc == 2)
                inst->SetAlarm(RValue_ToInt32(&args[0]), RValue_ToInt32(&args[1]));
            r = RValue_Undefined();
        },
        2, false);
    Function_Add(
        "test_change",
        [](RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
        {
            if (CInstance* inst = Self(self); inst && argc == 1) Instance_Change(inst, RValue_ToInt32(&args[0]), false);
            r = RValue_Undefined();
        },
        1, false);
    Function_Add(
        "test_change_other",
        [](RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
        {
            if (CInstance* inst = argc == 2 ? VM_FindInstanceById(RValue_ToInt32(&args[0])) : nullptr)
                Instance_Change(inst, RValue_ToInt32(&args[1]), false);
            r = RValue_Undefined();
        },
        2, false);
    Function_Add(
        "test_collect",
        [](RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
        {
            // Each call asks the next frame step for the next generation in turn.
            static int32_t s_generation = 0;
            GC_Collect(s_generation++ % GC_GENERATIONS);
            r = RValue_Undefined();
        },
        0, false);
    Function_Add(
        "test_goto",
        [](RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
        {
            if (argc == 1) Room_Goto(RValue_ToInt32(&args[0]));
            r = RValue_Undefined();
        },
        1, false);
    Function_Add(
        "test_create",
        [](RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
        {
            CInstance* made = argc == 1 ? Instance_CreateDepth(RValue_ToInt32(&args[0]), 0, nullptr, nullptr, 5, 5)
                                        : nullptr;
            r = RValue_Real(made ? made->i_id : -1);
        },
        1, false);
}

// A code block running test_trace, then `extra` (instructions), named name.
std::string Traced(const std::string& name, const std::string& extra = "")
{
    return ".code " + name + "\n    call.i test_trace 0\n    popnull.v\n" + extra + "    exit.i\n.end\n";
}
std::string Call1(const char* function, int value)
{
    return "    push.i " + std::to_string(value) + "\n    conv.i.v\n    call.i " + function + " 1\n    popnull.v\n";
}
// function(a, b): the last pushed is the first argument.
std::string Call2(const char* function, int a, int b)
{
    return "    push.i " + std::to_string(b) + "\n    conv.i.v\n    push.i " + std::to_string(a) +
           "\n    conv.i.v\n    call.i " + function + " 2\n    popnull.v\n";
}

class Update : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        HostClock_UseFake(16666);
        m_savedBuiltins = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = AddBuiltins;
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_savedBuiltins;
        if (m_game) End();
        g_PendingRoomCode = -1;
        HostClock_UseReal();
    }
    // Loads source and enters its first room.
    bool Start(const std::string& source)
    {
        m_game = std::make_unique<testgame::Game>(source);
        EXPECT_TRUE(m_game->ok()) << m_game->error();
        if (!m_game->ok()) return false;
        Game_Prepare();
        g_GameRunning = false;
        Run_Start();
        EXPECT_NE(g_CurrentRoom, nullptr) << m_game->OutputText();
        return g_CurrentRoom != nullptr;
    }
    void End()
    {
        g_PendingRoomCode = -1;
        if (g_CurrentRoom) Run_EndGame();
        g_GameRunning = false;
        m_game.reset();
    }
    // Runs one frame; the trace lines it printed.
    std::vector<std::string> Frame()
    {
        m_game->ClearOutput();
        HostClock_FrameStep();
        Run_Frame();
        std::vector<std::string> out;
        for (const std::string& l : m_game->Output())
            if (l.find(' ') != std::string::npos && l.rfind("Done", 0) != 0) out.push_back(l);
        return out;
    }
    std::unique_ptr<testgame::Game> m_game;
    void (*m_savedBuiltins)() = nullptr;
};

using Lines = std::vector<std::string>;

// Tracer sees every pass; Changer turns into Changed during Begin Step, and the
// object change is applied before Step, so Changed's Step already runs in that
// frame; Leaver starts outside the room; the async pass comes between the
// boundary pass and End Step.
const std::string kTraceGame = Traced("t") + Traced("t_create", Call2("test_set_alarm", 0, 1)) +
                               Traced("t_change", Call1("test_change", 2)) + R"(
.code t_async
    push.s "msg"
    conv.s.v
    pushbuiltin.v async_load
    call.i ds_map_find_value 2
    push.s "async {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    exit.i
.end
.object Tracer
    .event create 0 t_create
    .event step 1 t
    .event alarm 0 t
    .event step 0 t
    .event step 2 t
    .event other 72 t_async
.endobject
.object Changer
    .event step 1 t_change
.endobject
.object Changed
    .event step 0 t
.endobject
.object Leaver
    .event other 0 t
.endobject
.rooms 0
.room First width=100 height=100
    .instance Tracer 10 10 100001
    .instance Changer 20 20 100002
    .instance Leaver -50 10 100003
    .order 100001 100002 100003
.endroom
)";
} // namespace

TEST_F(Update, PassesRunInTheirOrderWithPendingChangesAppliedAfterEach)
{
    // Tracer's create sets alarm 0 to 1: it fires in the first frame.
    ASSERT_TRUE(Start(kTraceGame));
    AsyncEvent_Post(AsyncMap_Create(1, "msg", 0.0, "hello"), 72);
    EXPECT_EQ(Frame(), (Lines{"Tracer 100001 begin step", "Changer 100002 begin step", "Tracer 100001 alarm 0",
                              "Tracer 100001 step", "Changed 100002 step", "Leaver 100003 outside room",
                              "async hello", "Tracer 100001 end step"}));
    EXPECT_EQ(g_AsyncLoad, -1);
    // The changed instance no longer has a Begin Step; Outside Room fires once per exit.
    EXPECT_EQ(Frame(), (Lines{"Tracer 100001 begin step", "Tracer 100001 step", "Changed 100002 step",
                              "Tracer 100001 end step"}));
}

TEST_F(Update, AlarmsCountDownAndFireAtZero)
{
    // 3 fires in the third frame, 1 in the first; a 0 set by a script becomes -1
    // without firing, and -1 stays.
    ASSERT_TRUE(Start(Traced("t") + R"(
.object Alarmed
    .event alarm 0 t
.endobject
.rooms 0
.room First
    .instance Alarmed 0 0 100001
    .instance Alarmed 0 0 100002
    .instance Alarmed 0 0 100003
    .instance Alarmed 0 0 100004
.endroom
)"));
    const int32_t start[] = {3, 1, 0, -1};
    for (int32_t i = 0; i < 4; ++i)
        VM_FindInstanceById(100001 + i)->SetAlarm(0, start[i]);
    EXPECT_EQ(Frame(), (Lines{"Alarmed 100002 alarm 0"}));
    EXPECT_EQ(Frame(), Lines{});
    EXPECT_EQ(Frame(), (Lines{"Alarmed 100001 alarm 0"}));
    EXPECT_EQ(Frame(), Lines{});
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(VM_FindInstanceById(100001 + i)->GetAlarm(0), -1) << i;
}

TEST_F(Update, RoomGotoInBeginStepStopsTheUpdateAndSwitchesAtTheFrameEnd)
{
    ASSERT_TRUE(Start(Traced("t") + Traced("t_hop", Call1("test_goto", 1)) + R"(
.object Hopper
    .event step 1 t_hop
    .event alarm 0 t
    .event step 0 t
    .event step 2 t
    .event other 5 t
.endobject
.object Greeter
    .event other 4 t
    .event step 0 t
.endobject
.rooms 0 1
.room First
    .instance Hopper 0 0 100001
    .instance Hopper 0 0 100002
.endroom
.room Second
    .instance Greeter 0 0 100010
.endroom
)"));
    VM_FindInstanceById(100001)->SetAlarm(0, 1);
    const int32_t drawn = g_RunState.drawCounter;
    // The walk visits the second Hopper, but the transition rule refuses its Begin
    // Step; no alarm, Step or End Step runs, and the frame is not drawn.
    EXPECT_EQ(Frame(), (Lines{"Hopper 100001 begin step", "Hopper 100001 room end", "Hopper 100002 room end",
                              "Greeter 100010 room start"}));
    EXPECT_EQ(g_RunState.drawCounter, drawn);
    EXPECT_EQ(g_CurrentRoomIndex, 1);
    EXPECT_EQ(g_PendingRoomCode, -1);
    EXPECT_EQ(Frame(), (Lines{"Greeter 100010 step"}));
    EXPECT_EQ(g_RunState.drawCounter, drawn + 1);
}

TEST_F(Update, AnInstanceMadeInStepMissesThatStepButGetsEndStep)
{
    ASSERT_TRUE(Start(Traced("t") + Traced("t_spawn", Call1("test_create", 1)) + R"(
.object Spawner
    .event step 0 t_spawn
.endobject
.object Spawned
    .event step 0 t
    .event step 2 t
.endobject
.rooms 0
.room First
    .instance Spawner 0 0 100001
.endroom
)"));
    const Lines first = Frame();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], "Spawner 100001 step");
    EXPECT_NE(first[1].find(" end step"), std::string::npos) << first[1];
    EXPECT_EQ(first[1].rfind("Spawned ", 0), 0u) << first[1];
    // The next frame's Step reaches the first one made.
    const Lines second = Frame();
    ASSERT_GE(second.size(), 3u);
    EXPECT_EQ(second[1], first[1].substr(0, first[1].find(" end step")) + " step");
}

// Changer's Step turns the instance after it in the walk into a Changed before the
// walk reaches it: the instance, still on Victim's list until the change is
// applied, runs the Step of the object its index now names.
TEST_F(Update, AnInstanceChangedEarlierInThePassRunsItsNewObjectsEvent)
{
    ASSERT_TRUE(Start(Traced("t") + Traced("t_change", Call2("test_change_other", 100002, 2)) + R"(
.object Changer
    .event step 0 t_change
.endobject
.object Victim
    .event step 0 t
.endobject
.object Changed
    .event step 0 t
.endobject
.rooms 0
.room First
    .instance Changer 0 0 100001
    .instance Victim 0 0 100002
    .order 100001 100002
.endroom
)"));
    EXPECT_EQ(Frame(), (Lines{"Changer 100001 step", "Changed 100002 step"}));
    EXPECT_EQ(Frame(), (Lines{"Changer 100001 step", "Changed 100002 step"}));
}

// What only an instance's own variables hold (an array, a struct made by a
// constructor) outlives frames whose collections reach every generation, while
// each Step leaves garbage behind; the Step reads both every frame.
TEST_F(Update, ValuesHeldOnlyByInstanceVariablesOutliveEveryGenerationsCollection)
{
    ASSERT_TRUE(Start(R"(
.script pair pair constructor
.code pair args=2
    push.v argbuiltin.argument0
    pop.v.v self.a
    push.v argbuiltin.argument1
    pop.v.v self.b
    exit.i
.end
.code holder_create
    push.i 35
    conv.i.v
    push.i 7
    conv.i.v
    call.i @@NewLFLArray@@ 2
    pop.v.v self.arr
    push.i 2
    conv.i.v
    push.i 40
    conv.i.v
    push.i @pair
    conv.i.v
    call.i @@NewLFLObject@@ 3
    pop.v.v self.obj
    exit.i
.end
.code holder_step locals=1
    pushi.e 0
    pop.v.i local.i
more:
    pushlocal.v i
    push.i 64
    set.i.v lt
    bf read
    push.i 1
    conv.i.v
    push.i 1
    conv.i.v
    push.i @pair
    conv.i.v
    call.i @@NewLFLObject@@ 3
    popnull.v
    pushlocal.v i
    push.e 1
    add.i.v
    pop.v.v local.i
    b more
read:
    push.v self.obj
    push.v stacktop.b
    push.v self.obj
    push.v stacktop.a
    add.v.v
    push.i 1
    push.v self.arr!immtarget
    push.i 0
    push.v self.arr!immtarget
    add.v.v
    push.s "held {0} {1}"
    conv.s.v
    call.i show_debug_message 3
    popnull.v
    call.i test_collect 0
    popnull.v
    exit.i
.end
.object Holder
    .event create 0 holder_create
    .event step 0 holder_step
.endobject
.rooms 0
.room First
    .instance Holder 0 0 100001
    .instance Holder 0 0 100002
.endroom
)"));
    for (int frame = 0; frame < 12; ++frame)
    {
        m_game->ClearOutput();
        HostClock_FrameStep();
        Run_Frame();
        int held = 0;
        for (const std::string& l : m_game->Output())
            if (l.rfind("held ", 0) == 0)
            {
                EXPECT_EQ(l, "held 42 42") << "frame " << frame;
                ++held;
            }
        EXPECT_EQ(held, 2) << "frame " << frame;
    }
}

TEST_F(Update, AsyncEventsFromAWorkerThreadArriveInTheAsyncPass)
{
    ASSERT_TRUE(Start(Traced("t") + R"(
.code t_async
    push.s "msg"
    conv.s.v
    pushbuiltin.v async_load
    call.i ds_map_find_value 2
    push.s "async {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    exit.i
.end
.object Listener
    .event step 0 t
    .event step 2 t
    .event other 75 t_async
    .event other 65 t_async
.endobject
.rooms 0
.room First
    .instance Listener 0 0 100001
.endroom
)"));
    std::thread worker(
        []
        {
            AsyncEvent_Post(AsyncMap_Create(1, "msg", 0.0, "first"), 75);
            AsyncEvent_Post(AsyncMap_Create(1, "msg", 0.0, "second"), 75);
            // 65 is no async kind: delivered to nobody, still removed.
            AsyncEvent_Post(AsyncMap_Create(1, "msg", 0.0, "never"), 65);
        });
    worker.join();
    EXPECT_EQ(Frame(), (Lines{"Listener 100001 step", "async first", "async second", "Listener 100001 end step"}));
    EXPECT_EQ(g_AsyncLoad, -1);
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
}

TEST_F(Update, DeferredScriptCallsRunAtTheNextAsyncPassInOrder)
{
    ASSERT_TRUE(Start(Traced("t") + R"(
.code cb args=1
    push.v argbuiltin.argument0
    push.s "called with {0}"
    conv.s.v
    call.i show_debug_message 2
    popnull.v
    exit.i
.end
.object Stepper
    .event step 0 t
.endobject
.rooms 0
.room First
    .instance Stepper 0 0 100001
.endroom
)"));
    const int32_t script = Script_Find("cb");
    ASSERT_GE(script, 0);
    RValue callable = RValue_Real(100000 + script);
    Run_QueueScriptCall(&callable, nullptr);
    // The argument is the queue's own copy: the caller's value may go at once.
    RValue argument = RValue_Undefined();
    RValue_SetString(&argument, "late");
    Run_QueueScriptCall(&callable, &argument);
    RValue_Free(&argument);
    EXPECT_EQ(Run_QueuedScriptCallCount(), 2);
    EXPECT_EQ(Frame(), (Lines{"Stepper 100001 step", "called with 0", "called with late"}));
    EXPECT_EQ(Run_QueuedScriptCallCount(), 0);
    EXPECT_EQ(Frame(), (Lines{"Stepper 100001 step"}));
}

// A timeline with moments at 0, 10 and 20 whose script prints the step it runs
// for (event_number); the moment at 10 of the second timeline also moves the
// position to 5.
namespace
{
const char kTimelineGame[] = R"(
.code moment
    pushbuiltin.v event_number
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
.code mover
    pushbuiltin.v event_number
    call.i show_debug_message 1
    popnull.v
    push.i 5
    conv.i.v
    pop.v.v self.timeline_position
    exit.i
.end
)";

class Timeline : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        game = std::make_unique<testgame::Game>(kTimelineGame);
        ASSERT_TRUE(game->ok()) << game->error();
        g_PendingRoomCode = -1;
        timeline = TimeLine_Add();
        for (int32_t step : {20, 0, 10})
            TimeLine_Get(timeline)->AddMoment(step, Script_Find("moment"));
        inst = Instance_Create(-1, -1);
        state = inst->PathState();
        state->i_timelineindex = timeline;
    }
    void TearDown() override
    {
        Instance_FreeAll();
        game.reset();
        testgame::Unload();
    }
    // Steps from pos at speed; the steps whose moments ran, and the new position.
    std::vector<int32_t> Step(float pos, float speed, float prev = 0)
    {
        game->ClearOutput();
        state->i_timelineposition = pos;
        state->i_timelinespeed = speed;
        state->i_timelineprevposition = prev;
        Run_StepTimeline(inst, timeline, 3);
        std::vector<int32_t> steps;
        for (const std::string& line : game->Output())
            steps.push_back(std::stoi(line) / 10);
        return steps;
    }
    std::unique_ptr<testgame::Game> game;
    int32_t timeline = -1;
    CInstance* inst = nullptr;
    CPathTimelineState* state = nullptr;
};
} // namespace

TEST_F(Timeline, MomentsRunForTheTimesThePositionPassesOver)
{
    struct Case
    {
        float pos, speed, prev;
        std::vector<int32_t> moments;
        float after;
    } cases[] = {
        {0, 1, 0, {0}, 1},      // [0, 1)
        {1, 1, 0, {}, 2},       //
        {10, 1, 0, {1}, 11},    // [10, 11)
        {0, 25, 0, {0, 1, 2}, 25},
        {0, 0, 0, {}, 0},       // standing still
        {15, 0, 0, {0, 1}, 15}, // moved forward by a script: [0, 15)
        {11, -1, 0, {}, 10},    // (10, 11]
        {10, -1, 0, {1}, 9},    // (9, 10]
        {0, -1, 0, {0}, -1},    // (-1, 0]
        {20, -15, 0, {2, 1}, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "pos " << c.pos << " speed " << c.speed);
        EXPECT_EQ(Step(c.pos, c.speed, c.prev), c.moments);
        EXPECT_EQ(state->i_timelineposition, c.after);
        EXPECT_EQ(state->i_timelineprevposition, c.pos);
    }
    // Standing at 15 after the move: nothing runs again.
    EXPECT_EQ(Step(15, 0, 15), std::vector<int32_t>{});
}

TEST_F(Timeline, LoopingWrapsAndAMomentsOwnMoveWins)
{
    inst->m_Instflags |= INSTANCE_TIMELINE_LOOP;
    // Past the last moment (20) the position starts again.
    Step(19, 1);
    EXPECT_EQ(state->i_timelineposition, 20);
    Step(20, 1);
    EXPECT_EQ(state->i_timelineposition, 0);
    Step(0, -1);
    EXPECT_EQ(state->i_timelineposition, 20);

    // A moment that moves the position keeps its move.
    inst->m_Instflags &= ~INSTANCE_TIMELINE_LOOP;
    TimeLine_Get(timeline)->SetMomentScript(10, Script_Find("mover"));
    EXPECT_EQ(Step(10, 1), std::vector<int32_t>{1});
    EXPECT_EQ(state->i_timelineposition, 5);
    // No moment runs while a room change is pending.
    g_PendingRoomCode = 2;
    EXPECT_EQ(Step(0, 1), std::vector<int32_t>{});
    EXPECT_EQ(state->i_timelineposition, 1);
    g_PendingRoomCode = -1;
}

TEST(PendingChanges, ForgettingAnInstanceKeepsTheOthersInOrder)
{
    testgame::Game g(testgame::Objects(3));
    ASSERT_TRUE(g.ok()) << g.error();
    CInstance* made[4];
    for (CInstance*& i : made)
    {
        i = Instance_Create(0, -1);
        i->ChangeObject(1);
    }
    ASSERT_EQ(Instance_ObjectChangeCount(), 4);
    Run_ForgetInstance(made[1]);
    ASSERT_EQ(Instance_ObjectChangeCount(), 3);
    EXPECT_EQ(Instance_ObjectChangeAt(0), made[0]);
    EXPECT_EQ(Instance_ObjectChangeAt(1), made[2]);
    EXPECT_EQ(Instance_ObjectChangeAt(2), made[3]);
    // The rest still relink at the next apply; the forgotten one stays where it was.
    Run_ApplyPendingChanges();
    EXPECT_EQ(Instance_ObjectChangeCount(), 0);
    EXPECT_FALSE(made[0]->m_Instflags & INSTANCE_OBJECT_CHANGED);
    EXPECT_FALSE(made[1]->m_Instflags & INSTANCE_OBJECT_CHANGED);
    Instance_FreeAll();
}

TEST_F(Update, ARoomChangeInAnAsyncEventLetsThePassFinishThenStops)
{
    ASSERT_TRUE(Start(Traced("t") + Traced("t_leave", Call1("test_goto", 1)) + R"(
.object Listener
    .event other 75 t_leave
    .event step 2 t
.endobject
.rooms 0 1
.room First
    .instance Listener 0 0 100001
.endroom
.room Second
.endroom
)"));
    AsyncEvent_Post(AsyncMap_Create(1, "n", 1.0, (const char*)nullptr), 75);
    AsyncEvent_Post(AsyncMap_Create(1, "n", 2.0, (const char*)nullptr), 75);
    // Both events arrive (the async dispatch has no transition rule); End Step
    // does not run and the room changes at the end of the frame.
    EXPECT_EQ(Frame(), (Lines{"Listener 100001 other 75", "Listener 100001 other 75"}));
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
    EXPECT_EQ(g_CurrentRoomIndex, 1);
}
