// Layers of a running game: the values a layer holds (begin and end scripts, its
// effect) stay alive through the layer's collector root in every room they are
// copied into, and die with the layer; the room the layer builtins act on; the
// place of a new element when an instance is deactivated during the step.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Text.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Files/Runner/Runner_Main.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// test_layer_values(begin, end, fx): the three values of the layer "Back" of the
// target room, through the layer's setters.
void F_LayerValues(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    r = RValue_Undefined();
    CLayer* layer = Layer_FindByName(Layer_GetTargetRoom(), "Back");
    if (!layer || argc < 3) return;
    Layer_SetBeginScript(layer, &args[0]);
    Layer_SetEndScript(layer, &args[1]);
    Layer_SetFx(layer, &args[2]);
}
// test_target(index): the target room index.
void F_Target(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    g_LayerTargetRoomIndex = argc > 0 ? RValue_ToInt32(&args[0]) : -1;
    r = RValue_Undefined();
}

// Room 0's creation code gives room 1's template layer two methods (each bound to
// a new struct) and a struct as its effect.
const char* kGame = R"(
.code on_begin
    exit.i
.end
.code on_end
    exit.i
.end
.code setup
    push.i 1
    conv.i.v
    call.i test_target 1
    popnull.v
    call.i @@@NewObject@@ 0
    push.i @on_end
    conv.i.v
    call.i @@@NewObject@@ 0
    call.i method 2
    push.i @on_begin
    conv.i.v
    call.i @@@NewObject@@ 0
    call.i method 2
    call.i test_layer_values 3
    popnull.v
    push.i -1
    conv.i.v
    call.i test_target 1
    popnull.v
    exit.i
.end
.rooms 0 1
.room First code=setup
.endroom
.room Second
    .layer Back background id=7 depth=100
    .background sprite=-1
.endroom
)";

class LayerRunning : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = []
        {
            Function_Add("test_layer_values", F_LayerValues, 3, false);
            Function_Add("test_target", F_Target, 1, false);
        };
        g_PendingRoomCode = -1;
    }
    void TearDown() override
    {
        Run_EndGame();
        g_RunnerEmbedderBuiltins = m_saved;
        g_PendingRoomCode = -1;
        g_LayerTargetRoomIndex = -1;
    }
    void (*m_saved)() = nullptr;
};

RValue Value(uint32_t kind, int64_t payload)
{
    RValue v = RValue_Undefined();
    v.v64 = payload;
    v.kind = kind;
    return v;
}

// Weak references, themselves rooted, to the objects of a layer's three values.
struct Watch
{
    std::vector<CWeakRef*> refs;
    explicit Watch(const CLayer* layer)
    {
        for (const RValue* v : {&layer->beginScript, &layer->endScript, &layer->fx})
        {
            EXPECT_EQ(RValue_Kind(*v), (uint32_t)RVK_Struct);
            CWeakRef* ref = CWeakRef::Create(v->pObj);
            GC_AddRoot(ref);
            refs.push_back(ref);
        }
    }
    ~Watch()
    {
        for (CWeakRef* ref : refs)
            GC_RemoveRoot(ref);
    }
    int Alive() const
    {
        int n = 0;
        for (CWeakRef* ref : refs)
            n += ref->m_target != nullptr;
        return n;
    }
};
} // namespace

TEST_F(LayerRunning, CopiedLayerValuesLiveThroughTheCopysRootAndDieWithItsLayer)
{
    testgame::Game g(kGame);
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    CLayer* data = Layer_FindByName(Room_GetByIndex(1), "Back");
    ASSERT_NE(data, nullptr);
    Watch watch(data);
    ASSERT_EQ(watch.refs.size(), 3u);
    EXPECT_NE(data->gcRoot, nullptr);
    EXPECT_TRUE(Object_IsFunction(data->beginScript.pObj));

    Run_ChangeRoom(1);
    CLayer* running = Layer_FindByName(g_CurrentRoom, "Back");
    ASSERT_NE(running, nullptr);
    ASSERT_NE(running, data);
    EXPECT_EQ(running->beginScript.pObj, data->beginScript.pObj);
    EXPECT_NE(running->gcRoot, nullptr);
    // The template lets go of them: only the running room's layer holds them now.
    RValue none = RValue_Real(-1), undefined = RValue_Undefined();
    Layer_SetBeginScript(data, &none);
    Layer_SetEndScript(data, &none);
    Layer_SetFx(data, &undefined);
    GC_CollectAll();
    EXPECT_EQ(watch.Alive(), 3);

    // Leaving the (non-persistent) room frees its layers and their root.
    Run_ChangeRoom(0);
    GC_CollectAll();
    EXPECT_EQ(watch.Alive(), 0);
}

TEST_F(LayerRunning, ScriptValuesAreCheckedAndStoredWhateverTheCheckSaid)
{
    testgame::Game g(kGame);
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    CLayer* layer = Layer_FindByName(Room_GetByIndex(1), "Back");
    ASSERT_NE(layer, nullptr);
    struct Case
    {
        const char* what;
        RValue value;
        bool reported;
    };
    RValue text = RValue_Undefined();
    RValue_MakeString(&text, "not a script");
    const Case cases[] = {
        {"a script index", RValue_Real(3), false},
        {"an int64", Value(RVK_Int64, 2), false},
        {"a script handle", Value(RVK_Ref, Ref_Make(0x1000005u, 1)), false},
        {"another handle", Value(RVK_Ref, Ref_Make(0x8000006u, 1)), true},
        {"a string", text, true},
        {"undefined", RValue_Undefined(), true},
    };
    for (const Case& c : cases)
    {
        for (bool end : {false, true})
        {
            SCOPED_TRACE(std::string(c.what) + (end ? " as end script" : " as begin script"));
            g_FatalErrorShown = false;
            RefString_Release(g_pLastErrorText);
            g_pLastErrorText = nullptr;
            if (end)
                Layer_SetEndScript(layer, &c.value);
            else
                Layer_SetBeginScript(layer, &c.value);
            const std::string shown = g_pLastErrorText ? g_pLastErrorText->Text() : "";
            const std::string expected =
                std::string(end ? "layer_script_end" : "layer_script_begin") + " :: invalid script reference";
            EXPECT_EQ(shown.find(expected) != std::string::npos, c.reported) << shown;
            const RValue& stored = end ? layer->endScript : layer->beginScript;
            EXPECT_EQ(RValue_Kind(stored), RValue_Kind(c.value));
        }
    }
    // Checked once, when stored: entering the room copies it without a report.
    Layer_SetBeginScript(layer, &text);
    RValue_Free(&text);
    g_FatalErrorShown = false;
    g_PendingRoomCode = -1;
    RefString_Release(g_pLastErrorText);
    g_pLastErrorText = nullptr;
    Run_ChangeRoom(1);
    EXPECT_EQ(g_pLastErrorText, nullptr);
    CLayer* running = Layer_FindByName(g_CurrentRoom, "Back");
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(testgame::Text(running->beginScript), "not a script");
}

TEST_F(LayerRunning, TheTargetRoomIsTheCurrentOneAPersistentKeptCopyOrTheTemplate)
{
    std::string src = kGame;
    src += ".room Kept persistent=1\n.endroom\n";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    Run_ChangeRoom(2);
    CRoom* kept = g_CurrentRoom;
    Run_ChangeRoom(0);
    ASSERT_EQ(Run_GetRoomState(2), kept);
    struct Case
    {
        int32_t index;
        CRoom* expected;
    };
    const Case cases[] = {
        {-1, g_CurrentRoom},
        {2, kept},                     // a persistent room's kept copy
        {1, Room_GetByIndex(1)},       // a template
        {0, Room_GetByIndex(0)},       // the current room's own index names its template
        {7, g_CurrentRoom},            // no such room
        {-5, g_CurrentRoom},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        g_LayerTargetRoomIndex = c.index;
        EXPECT_EQ(Layer_GetTargetRoom(), c.expected);
    }
}

TEST_F(LayerRunning, AnInstanceDeactivatedThisStepKeepsNewElementsBehindItUntilItMoves)
{
    testgame::Game g(testgame::Objects(1) + R"(
.rooms 0
.room Only
    .instance Object0 0 0 100001
    .instance Object0 0 0 100002
    .layer Things instances id=3 depth=0
    .ids 100001 100002
.endroom
)");
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    CLayer* layer = Layer_FindById(g_CurrentRoom, 3);
    ASSERT_NE(layer, nullptr);
    // The element list, instance elements by instance id and others by -element id.
    auto order = [layer]
    {
        std::vector<int32_t> out;
        for (CLayerElement* e = layer->elementHead; e; e = e->next)
            out.push_back(e->Kind() == LAYER_ELEMENT_INSTANCE ? static_cast<CLayerInstanceElement*>(e)->instanceId
                                                              : -e->id);
        return out;
    };
    auto addSprite = [layer]
    { return -Layer_AddElement(g_CurrentRoom, layer, Layer_AllocSpriteElement(), true); };
    ASSERT_EQ(order(), (std::vector<int32_t>{100001, 100002}));

    CInstance* b = VM_FindInstanceById(100002);
    ASSERT_NE(b, nullptr);
    b->Deactivate();
    const int32_t s1 = addSprite();
    // Still on the active list: the new element goes after it.
    EXPECT_EQ(order(), (std::vector<int32_t>{100001, 100002, s1}));

    Run_ApplyPendingChanges();
    EXPECT_TRUE(b->m_Instflags & INSTANCE_ON_DEACTIVATED_LIST);
    EXPECT_EQ(order(), (std::vector<int32_t>{100001, s1, 100002}));
    const int32_t s2 = addSprite();
    EXPECT_EQ(order(), (std::vector<int32_t>{100001, s2, s1, 100002}));
}
