// Creation during play in the current room: at a depth or on a layer, with and
// without a room, the events a new instance gets while a room change is pending,
// and where the new instance lands on the room's layers.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Object/Event_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
const char* kGame = R"(
.code a_create
    push.s "> create"
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
.object A
    .event create 0 a_create
.endobject
)";

class Creation : public ::testing::Test
{
  protected:
    void SetUp() override { Error_ResetForRestart(); }
    void TearDown() override
    {
        g_PendingRoomCode = -1;
        Run_SetCurrentRoom(nullptr);
    }
    static std::string Last() { return g_pLastErrorText ? g_pLastErrorText->Text() : ""; }
    static int Creates(testgame::Game& g)
    {
        int n = 0;
        for (const std::string& l : g.Output())
            n += l == "> create";
        g.ClearOutput();
        return n;
    }
};
} // namespace

TEST_F(Creation, WithoutARoomDepthCreationMakesNothingQuietlyAndLayersAreMissing)
{
    testgame::Game g(kGame);
    ASSERT_TRUE(g.ok()) << g.error();
    EXPECT_EQ(Instance_CreateDepth(0, 0, nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(Last(), "");
    EXPECT_EQ(Instance_CreateLayer(0, 5, nullptr, nullptr, 0, 0), nullptr);
    EXPECT_NE(Last().find("instance_create_layer :: specified layer (5) does not exist"), std::string::npos)
        << Last();
    Error_ResetForRestart();
    EXPECT_EQ(Instance_CreateLayerByName(0, "Ground", nullptr, nullptr, 0, 0), nullptr);
    EXPECT_NE(Last().find("instance_create_layer :: specified layer \"Ground\" does not exist"),
              std::string::npos)
        << Last();
    EXPECT_EQ(Creates(g), 0);
}

TEST_F(Creation, NewInstancesJoinTheRoomAndItsLayers)
{
    testgame::Game g(kGame);
    ASSERT_TRUE(g.ok()) << g.error();
    CRoom room;
    Run_SetCurrentRoom(&room);
    CLayer* ground = Layer_Create(&room, 30, "Ground", LAYER_DRAWSPACE_ROOM);
    ASSERT_NE(ground, nullptr);

    CInstance* deep = Instance_CreateDepth(0, 5, nullptr, nullptr, 3, 4);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(Creates(g), 1);
    EXPECT_EQ(deep->i_x, 3.0f);
    EXPECT_EQ(room.activeInstances.tail, deep);
    EXPECT_EQ(VM_FindInstanceById(deep->i_id), deep);
    // Placed on a dynamic layer of its depth, made for it.
    CLayer* dynamic = Layer_FindById(&room, deep->i_layer);
    ASSERT_NE(dynamic, nullptr);
    EXPECT_TRUE(dynamic->dynamic);
    EXPECT_EQ(dynamic->depth, 5);

    // By name, ignoring case: the layer's depth becomes the instance's.
    CInstance* onGround = Instance_CreateLayerByName(0, "GROUND", nullptr, nullptr, 0, 0);
    ASSERT_NE(onGround, nullptr);
    EXPECT_EQ(onGround->i_layer, ground->id);
    EXPECT_EQ(onGround->i_depth, 30.0f);
    EXPECT_EQ(Instance_CreateLayer(0, ground->id, nullptr, nullptr, 0, 0)->i_layer, ground->id);
    EXPECT_EQ(Creates(g), 2);
    EXPECT_EQ(room.activeInstances.count, 3);

    // A missing object is reported whichever way it is made.
    EXPECT_EQ(Instance_CreateLayer(9, ground->id, nullptr, nullptr, 0, 0), nullptr);
    EXPECT_NE(Last().find("Creating instance for non-existing object: 9"), std::string::npos) << Last();
}

TEST_F(Creation, APendingRoomChangeKeepsCreateFromBothButOnlyDepthCreationMarksItCreated)
{
    testgame::Game g(kGame);
    ASSERT_TRUE(g.ok()) << g.error();
    CRoom room;
    Run_SetCurrentRoom(&room);
    CLayer* layer = Layer_Create(&room, 0, "Main", LAYER_DRAWSPACE_ROOM);
    g_PendingRoomCode = 1;
    CInstance* byDepth = Instance_CreateDepth(0, 0, nullptr, nullptr, 0, 0);
    CInstance* onLayer = Instance_CreateLayer(0, layer->id, nullptr, nullptr, 0, 0);
    ASSERT_TRUE(byDepth && onLayer);
    EXPECT_EQ(Creates(g), 0);
    EXPECT_TRUE(byDepth->m_Instflags & INSTANCE_CREATED);
    EXPECT_FALSE(onLayer->m_Instflags & INSTANCE_CREATED);

    // In a persistent room the events still run.
    room.persistent = true;
    CInstance* kept = Instance_CreateLayer(0, layer->id, nullptr, nullptr, 0, 0);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(Creates(g), 1);
    EXPECT_TRUE(kept->m_Instflags & INSTANCE_CREATED);
}
