// UI layers in a running game: room layers made at the first room start (UI
// layers first, orders kept), instance and sprite elements placed by anchor and stretch after
// the layout, the root node reached from a game, display none hiding a subtree,
// layer offsets, and game end and restart building the trees afresh.
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/UILayer/UILayer.h"
#include "harness/GameSource.h"
#include "harness/TestGame.h"

#include <yoga/Yoga.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace gamesrc;

// Room 200 x 100 without views: the view area is the room. A row of two boxes:
// A (50 x 20) with a 4 x 4 sprite at MiddleCentre, B (30 x 10, 5 from A) with
// one at BottomRight stretched both ways keeping its aspect; a hidden box C; a
// GUI layer with one sprite.
std::string Source()
{
    return ".spriteasset \"s4\" width=4 height=4 frames=1\n"
           ".code main\n" +
           Set("n", Call("layer_get_flexpanel_node", {Str("World")})) +
           Do(Call("show_debug_message", {Call("flexpanel_node_get_name", {Get("n")})})) +
           Do(Call("show_debug_message",
                   {Call("string", {Call("flexpanel_node_get_num_children", {Get("n")})})})) +
           Do(Call("show_debug_message",
                   {Call("typeof", {Call("layer_get_flexpanel_node", {Str("world")})})})) +
           "    exit.i\n.end\n"
           ".code thing_create\n" +
           Do(Call("show_debug_message", {Str("created")})) +
           "    exit.i\n.end\n"
           ".object Thing\n    .event create 0 thing_create\n.endobject\n"
           ".rooms 0\n.room Only width=200 height=100\n"
           "    .layer Inst instances id=3 depth=0\n"
           ".endroom\n"
           ".uilayer World kind=view flexdirection=2\n"
           "    .uinode name=A width=50 height=20\n"
           "        .uisprite sprite=0 anchor=4 name=a\n"
           "        .uiinstance object=0 x=2 y=3 id=-1\n"
           "    .enduinode\n"
           "    .uinode name=B width=30 height=10 marginleft=5\n"
           "        .uisprite sprite=0 anchor=8 stretchwidth=1 stretchheight=1 keepaspect=1\n"
           "    .enduinode\n"
           "    .uinode name=C width=10 height=10 clipcontent=1\n"
           "        .uisprite sprite=0 x=3 y=4\n"
           "    .enduinode\n"
           ".enduilayer\n"
           ".uilayer Hud kind=gui\n"
           "    .uisprite sprite=0 anchor=9 x=100 y=50\n"
           "    .uitext text= \"hi\" x=1 y=2 alignment=0x0201\n"
           "    .uisequence sequence=-1 anchor=9 x=7 y=8\n"
           ".enduilayer\n";
}

CLayerSpriteElement* SpriteOf(const UIElementHolder* h, int i = 0)
{
    CLayerElement* e = Layer_FindElement(g_CurrentRoom, h->elements[(size_t)i]->roomElementId, nullptr);
    return e && e->Kind() == LAYER_ELEMENT_SPRITE ? static_cast<CLayerSpriteElement*>(e) : nullptr;
}
UIElementHolder* Box(const UILayer* l, int i)
{
    return FlexPanel_GetElements(FlexPanel_Child(l->node, i));
}

TEST(UILayerRun, TheFirstRoomStartMakesLayersAndPlacesElements)
{
    testgame::Game g(Source());
    ASSERT_TRUE(g.ok()) << g.error();
    ASSERT_EQ(UILayer_List().size(), 2u);
    // Before any room the trees stand alone.
    EXPECT_EQ(UILayer_List()[0]->layer, nullptr);
    Run_StartGame(false);
    ASSERT_NE(g_CurrentRoom, nullptr);
    UILayer* world = UILayer_FindByName("World");
    UILayer* hud = UILayer_FindByName("Hud");
    ASSERT_TRUE(world && hud);
    ASSERT_TRUE(world->layer && hud->layer);
    EXPECT_EQ(UILayer_FindByLayer(world->layer), world);
    EXPECT_EQ(Layer_FindByName(g_CurrentRoom, "World"), world->layer);
    EXPECT_EQ(world->layer->depth, 1);
    EXPECT_EQ(hud->layer->depth, 2);
    EXPECT_EQ(world->layer->drawSpace, LAYER_DRAWSPACE_VIEW);
    EXPECT_EQ(hud->layer->drawSpace, LAYER_DRAWSPACE_GUI);
    EXPECT_TRUE(world->laidOut && hud->laidOut);
    EXPECT_EQ(world->space, LAYER_DRAWSPACE_VIEW);
    EXPECT_EQ(world->area[2], 200.0f);
    EXPECT_EQ(world->area[3], 100.0f);

    struct Want
    {
        int box;
        float x, y, xscale, yscale;
        int32_t order;
    };
    // A: (0,0)-(49,19) centre; B: (55,0)-(84,9) bottom right, 4 x 4 fitted in 30 x 10;
    // C: (85,0) plus the offset.
    const Want want[] = {{0, 25, 10, 1, 1, 10}, {1, 84, 9, 2.5f, 2.5f, 30}, {2, 88, 4, 1, 1, 40}};
    for (const Want& w : want)
    {
        CLayerSpriteElement* s = SpriteOf(Box(world, w.box));
        ASSERT_NE(s, nullptr) << w.box;
        EXPECT_EQ(s->layer, world->layer);
        EXPECT_FLOAT_EQ(s->x, w.x) << w.box;
        EXPECT_FLOAT_EQ(s->y, w.y) << w.box;
        EXPECT_FLOAT_EQ(s->xscale, w.xscale) << w.box;
        EXPECT_FLOAT_EQ(s->yscale, w.yscale) << w.box;
        EXPECT_EQ(s->order, w.order) << w.box;
        EXPECT_EQ(s->uiElement, Box(world, w.box)->elements[0]);
    }
    // A's instance: made with a new id, on the layer, at its box's top left plus the
    // offset, without its Create event.
    auto* made = static_cast<UIInstanceElement*>(Box(world, 0)->elements[1]);
    ASSERT_GE(made->madeId, 0);
    EXPECT_EQ(made->instanceId, -1);
    CLayerElement* ie = Layer_FindElement(g_CurrentRoom, made->roomElementId, nullptr);
    ASSERT_TRUE(ie && ie->Kind() == LAYER_ELEMENT_INSTANCE);
    EXPECT_EQ(ie->uiElement, made);
    EXPECT_EQ(ie->order, 20);
    CInstance* inst = static_cast<CLayerInstanceElement*>(ie)->instance;
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->i_id, made->madeId);
    EXPECT_FLOAT_EQ(inst->i_x, 2.0f);
    EXPECT_FLOAT_EQ(inst->i_y, 3.0f);
    EXPECT_EQ(g.OutputText().find("created"), std::string::npos);

    // C clips its content to its own box.
    CLayerSpriteElement* c = SpriteOf(Box(world, 2));
    ASSERT_NE(c->clipRect, nullptr);
    EXPECT_EQ(c->clipRect[0], 85.0f);
    EXPECT_EQ(c->clipRect[2], 94.0f);
    EXPECT_EQ(SpriteOf(Box(world, 0))->clipRect, nullptr);
    // Custom anchor: the offset alone.
    EXPECT_FLOAT_EQ(SpriteOf(hud)->x, 100.0f);
    EXPECT_FLOAT_EQ(SpriteOf(hud)->y, 50.0f);

    // Text and sequence elements: their room elements at the anchor point plus the
    // offset; the text a copy, the alignment word over its two bytes.
    CLayerElement* te = Layer_FindElement(g_CurrentRoom, hud->elements[1]->roomElementId, nullptr);
    ASSERT_TRUE(te && te->Kind() == LAYER_ELEMENT_TEXT);
    auto* text = static_cast<CLayerTextElement*>(te);
    EXPECT_STREQ(text->text, "hi");
    EXPECT_EQ(text->halign, 1);
    EXPECT_EQ(text->valign, 2);
    EXPECT_EQ(text->order, 20);
    EXPECT_FLOAT_EQ(text->x, hud->area[0] + 1.0f);
    EXPECT_FLOAT_EQ(text->y, hud->area[1] + 2.0f);
    CLayerElement* qe = Layer_FindElement(g_CurrentRoom, hud->elements[2]->roomElementId, nullptr);
    ASSERT_TRUE(qe && qe->Kind() == LAYER_ELEMENT_SEQUENCE);
    EXPECT_FLOAT_EQ(static_cast<CLayerSequenceElement*>(qe)->x, 7.0f);
    EXPECT_EQ(qe->order, 30);

    // Layer offsets apply at the next layout; a GUI layer ignores a view layout.
    world->offsetX = 7;
    const float view[4] = {0, 0, 200, 100};
    UILayer_LayoutAll(view, LAYER_DRAWSPACE_VIEW);
    EXPECT_FLOAT_EQ(SpriteOf(Box(world, 0))->x, 32.0f);
    EXPECT_FLOAT_EQ(SpriteOf(hud)->x, 100.0f);
    EXPECT_EQ(hud->space, LAYER_DRAWSPACE_GUI);

    // Display none hides the subtree's elements.
    UIElementHolder* b = Box(world, 1);
    YGNodeStyleSetDisplay(b->node, YGDisplayNone);
    UIElementHolder_SetVisible(world, true);
    EXPECT_FALSE(SpriteOf(b)->enabled);
    EXPECT_TRUE(SpriteOf(Box(world, 0))->enabled);

    // The root node from a game: by exact name only.
    g.ClearOutput();
    RValue r = g.Run("main");
    RValue_Free(&r);
    EXPECT_EQ(g.Output(), (std::vector<std::string>{"World", "3", "undefined"}));

    // Game end takes the room layers and the trees; a restart builds them again.
    const int32_t rootId = FlexPanel_GetNodeId(world->node);
    Run_EndGame();
    EXPECT_TRUE(UILayer_List().empty());
    EXPECT_EQ(FlexPanel_NodeById(rootId), nullptr);
    Run_StartGame(true);
    ASSERT_EQ(UILayer_List().size(), 2u);
    world = UILayer_FindByName("World");
    ASSERT_TRUE(world && world->layer);
    EXPECT_EQ(Layer_FindByName(g_CurrentRoom, "World"), world->layer);
    EXPECT_EQ(world->layer->depth, 1);
    EXPECT_EQ(SpriteOf(Box(world, 1))->order, 30);
    EXPECT_FLOAT_EQ(SpriteOf(Box(world, 0))->x, 25.0f);
    Run_EndGame();
}
} // namespace
