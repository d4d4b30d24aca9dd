// The `layer` and `on_ui_layer` instance variables in a running room: reading
// them names the layer the instance's element sits on, and assigning `layer`
// moves the element between the room's layers.
#include "Files/Code/Code_Function.h"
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

namespace
{
int32_t g_uiLayer = -1;

// test_ui_layer(): a GUI-space layer of the current room (no script makes one yet).
void F_UiLayer(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    CLayer* layer = Layer_Create(g_CurrentRoom, 0, "Hud", LAYER_DRAWSPACE_GUI);
    g_uiLayer = layer ? layer->id : -1;
    r = RValue_Real(g_uiLayer);
}

std::string Print(const std::string& var)
{
    return "    push.v self." + var + "\n    call.i show_debug_message 1\n    popnull.v\n";
}

const char* const kSource = R"(
.code a_create
$PRINT_LAYER
    push.i 2
    pop.v.i self.layer
$PRINT_LAYER
$PRINT_UI
    push.i 7
    pop.v.i self.layer
$PRINT_LAYER
    call.i test_ui_layer 0
    pop.v.v self.layer
$PRINT_UI
    exit.i
.end
.object A
    .event create 0 a_create
.endobject
.rooms 0
.room Only
    .instance A 10 10 100001
    .layer Near instances id=1 depth=0
    .ids 100001
    .layer Far instances id=2 depth=100
.endroom
)";

std::string Source()
{
    std::string s = kSource;
    for (auto [key, text] : {std::pair{std::string("$PRINT_LAYER"), Print("layer")},
                             std::pair{std::string("$PRINT_UI"), Print("on_ui_layer")}})
        for (size_t at; (at = s.find(key)) != std::string::npos;)
            s.replace(at, key.size(), text);
    return s;
}

class LayerVariable : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = [] { Function_Add("test_ui_layer", F_UiLayer, 0, false); };
        g_PendingRoomCode = -1;
    }
    void TearDown() override
    {
        Run_EndGame();
        g_RunnerEmbedderBuiltins = m_saved;
        g_PendingRoomCode = -1;
    }
    void (*m_saved)() = nullptr;
};
} // namespace

TEST_F(LayerVariable, ReadsTheElementsLayerAndAssigningMovesTheElement)
{
    testgame::Game g(Source());
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    ASSERT_NE(g_CurrentRoom, nullptr);
    const std::vector<std::string> expected = {
        "ref layer 1", // placed by the room data
        "ref layer 2", // moved to Far
        "0",           // a room layer
        "ref layer -1" // a layer the room does not have: on none
    };
    std::vector<std::string> got;
    for (const std::string& line : g.Output())
        if (line.rfind("ref layer", 0) == 0 || line == "0" || line == "1") got.push_back(line);
    ASSERT_EQ(got.size(), expected.size() + 1) << g.OutputText();
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << i;
    EXPECT_EQ(got.back(), "1") << "on_ui_layer on a GUI layer";

    // The element itself followed: it left both room layers for the GUI layer.
    CInstance* inst = VM_FindInstanceById(100001);
    ASSERT_NE(inst, nullptr);
    ASSERT_NE(g_uiLayer, -1);
    EXPECT_EQ(Layer_GetInstanceLayerId(g_CurrentRoom, 100001), g_uiLayer);
    EXPECT_EQ(Layer_FindById(g_CurrentRoom, 1)->elementCount, 0);
    EXPECT_EQ(Layer_FindById(g_CurrentRoom, 2)->elementCount, 0);
    EXPECT_EQ(Layer_FindById(g_CurrentRoom, g_uiLayer)->elementCount, 1);
    EXPECT_TRUE(inst->m_Instflags & INSTANCE_ON_LAYER);
    EXPECT_TRUE(inst->m_Instflags & INSTANCE_GUI_SPACE);
}
