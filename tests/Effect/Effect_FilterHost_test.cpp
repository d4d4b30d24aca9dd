// The filter host on the device, outside a game's frame: layer_begin in
// single-layer mode pushes its temporary surface and nothing else happens
// outside the Draw event; an error between layer_begin and layer_end gives the
// target, the states and the surface back (what the layer drawing's guard
// calls); "room_end" frees the surface outright.
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Effect/Effect_Manager.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Object/Event_Main.h"
#include "Graphics/GraphicsTestSupport.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

namespace
{
const char kGame[] =
    ".shader inv_shader \"attribute vec3 in_Position;\\nvoid main(){ gl_Position = vec4(in_Position, 1.0); "
    "}\\n\" "
    "\"precision mediump float;\\nvoid main(){ gl_FragColor = vec4(1.0); }\\n\" \"in_Position\"\n"
    ".effectinfo inv \"{\\\"name\\\":\\\"inv\\\",\\\"type\\\":\\\"filter\\\"}\"\n"
    ".code main\n    exit.i\n.end\n";

class FilterHostDevice : public GraphicsTest::Device
{
  protected:
    void TearDown() override
    {
        g_CurrentEventType = m_type;
        g_CurrentEventNumber = m_number;
        testgame::Unload();
        Device::TearDown();
    }
    int32_t m_type = g_CurrentEventType, m_number = g_CurrentEventNumber;
};

TEST_F(FilterHostDevice, AnErrorBetweenBeginAndEndGivesTheTargetBack)
{
    testgame::Game g(kGame);
    ASSERT_TRUE(g.ok()) << g.error();
    FxStruct* fx = FxStruct_Create("inv");
    ASSERT_NE(fx, nullptr);
    GCTempRoot hold(fx);
    ASSERT_EQ(fx->host->m_objectKind, OBJK_FilterHost);
    auto* host = static_cast<FilterHost*>(fx->host);
    const uint8_t on = 1;
    fx->SetParameterFromData("lfAffectsSingleLayerOnly", 3, 1, &on);
    const int32_t target = GR_Surface_Create(16, 8, -1, 6);
    ASSERT_TRUE(GR_Surface_SetTarget(0, target, -1));
    const int32_t depth = GR_Surface_StackCount();

    g_CurrentEventType = 8, g_CurrentEventNumber = 1; // Draw End: not the Draw event
    host->LayerBegin();
    EXPECT_EQ(GR_Surface_StackCount(), depth);
    EXPECT_EQ(host->tempSurface, -1);

    g_CurrentEventType = 8, g_CurrentEventNumber = 0;
    host->LayerBegin();
    EXPECT_EQ(GR_Surface_StackCount(), depth + 1);
    ASSERT_GE(host->tempSurface, 0);
    EXPECT_EQ(GR_Surface_GetTarget(), host->tempSurface);
    const int32_t temp = host->tempSurface;
    CLayer layer;
    layer.fx = Struct_Value(fx);
    Effect_AbandonLayer(&layer);
    layer.fx = RValue_Undefined();
    EXPECT_EQ(GR_Surface_StackCount(), depth);
    EXPECT_EQ(GR_Surface_GetTarget(), target);
    EXPECT_EQ(host->tempSurface, -1);
    ASSERT_EQ(g_EffectsManager.poolCount, 1);
    EXPECT_EQ(g_EffectsManager.pool[0]->inUse, 0) << "back in the pool for the next frames";

    // room_end frees a surface the host still holds.
    host->LayerBegin();
    EXPECT_EQ(host->tempSurface, temp) << "the pool gives the same surface again";
    GR_Surface_ResetTarget();
    host->beganTarget = false;
    EffectsManager::CallFilterHostMethod(host, "room_end", 0, nullptr);
    EXPECT_EQ(host->tempSurface, -1);
    EXPECT_FALSE(GR_Surface_Exists(temp));
    GR_Surface_ResetTarget();
    GR_Surface_Free(target, false);
    g_EffectsManager.Shutdown();
}
} // namespace
