// Placement of UI elements after a layout: instances stretched and centred by
// keep aspect, texts stretched (the data's scales kept in the fit) or wrapped with
// their frame following the box, sprite tiling areas and their clip rectangles,
// and the natural sizes leaves measure from instances, sprites and texts.
#include "Files/Font/Graphics_Text.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/UILayer/UILayer.h"
#include "harness/TestGame.h"

#include <yoga/Yoga.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
// A row of boxes in a 400 x 100 room (the view area); Thing shows a 32 x 16 sprite.
std::string Source()
{
    return ".texture raw 2 2 0xFFFFFFFF 0xFFFFFFFF 0xFFFFFFFF 0xFFFFFFFF\n"
           ".tpage 0\n"
           ".fontasset \"f\" 0 lineheight=4\n"
           ".glyph \"a\" 0 0 2 2 3 0 1\n"
           ".spriteasset \"wide\" width=32 height=16 frames=1\n"
           ".spriteasset \"s4\" width=4 height=4 frames=1\n"
           ".object Thing sprite=0\n.endobject\n"
           ".rooms 0\n.room Only width=400 height=100\n.endroom\n"
           ".uilayer World kind=view flexdirection=2 alignitems=1\n"
           // 0: both ways keeping the aspect: scales 2, 2, centred down by 16.
           "    .uinode width=64 height=64\n"
           "        .uiinstance object=0 stretchwidth=1 stretchheight=1 keepaspect=1\n"
           "    .enduinode\n"
           // 1: width only keeping the aspect: equal scales, centred vertically.
           "    .uinode width=64 height=20\n"
           "        .uiinstance object=0 stretchwidth=1 keepaspect=1 x=1\n"
           "    .enduinode\n"
           // 2: height only without the aspect: only y scales.
           "    .uinode width=10 height=32\n"
           "        .uiinstance object=0 stretchheight=1\n"
           "    .enduinode\n"
           // 3: a clipping box holding a horizontally tiled sprite wider than it.
           "    .uinode width=40 height=10 clipcontent=1\n"
           "        .uinode width=60 height=6\n"
           "            .uisprite sprite=1 tilehorizontal=1\n"
           "        .enduinode\n"
           "    .enduinode\n"
           // 4: tiled vertically without clipping: the box along y, the area along x.
           "    .uinode width=8 height=30\n"
           "        .uisprite sprite=1 tilevertical=1\n"
           "    .enduinode\n"
           // 5: text stretched across the width only.
           "    .uinode width=60 height=8\n"
           "        .uitext font=0 text= \"aaaa\" stretchwidth=1\n"
           "    .enduinode\n"
           // 6: text at scale x 2 stretched both ways keeping the aspect.
           "    .uinode width=60 height=30\n"
           "        .uitext font=0 text= \"aaaa\" scalex=2 stretchwidth=1 stretchheight=1 keepaspect=1\n"
           "    .enduinode\n"
           // 7: wrapping text: its scales stay, its frame follows the box.
           "    .uinode width=40 height=30\n"
           "        .uitext font=0 text= \"aaaa aaaa\" scalex=2 wrap=1 framewidth=5 frameheight=9 "
           "stretchwidth=1\n"
           "    .enduinode\n"
           // 8-10: leaves sized by their elements alone.
           "    .uinode\n"
           "        .uitext font=0 text= \"aaaa\" scalex=2\n"
           "    .enduinode\n"
           "    .uinode\n"
           "        .uiinstance object=0 scalex=0.5 scaley=3\n"
           "    .enduinode\n"
           "    .uinode\n"
           "        .uisprite sprite=0 angle=90\n"
           "    .enduinode\n"
           ".enduilayer\n";
}

UIElementHolder* Box(const UILayer* l, int i)
{
    return FlexPanel_GetElements(FlexPanel_Child(l->node, i));
}
CLayerElement* RoomElement(const UIElementHolder* h)
{
    return Layer_FindElement(g_CurrentRoom, h->elements[0]->roomElementId, nullptr);
}
float Left(const UILayer* l, int i)
{
    return YGNodeLayoutGetLeft(FlexPanel_Child(l->node, i));
}

TEST(UILayerPlace, ElementsFitTheirBoxes)
{
    testgame::Game g(Source());
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    UILayer* world = UILayer_FindByName("World");
    ASSERT_TRUE(world && world->layer);

    struct Want
    {
        int box;
        float dx, y, xscale, yscale;
    };
    const Want instances[] = {
        {0, 0, 16, 2, 2}, // 64 x 32 in 64 x 64: down by (64 - 32) / 2
        {1, 1, -6, 2, 2}, // 64 x 32 over a box 20 high: up by 6, plus the offset
        {2, 0, 0, 1, 2},  // only the height follows the box
    };
    for (const Want& w : instances)
    {
        CLayerElement* e = RoomElement(Box(world, w.box));
        ASSERT_TRUE(e && e->Kind() == LAYER_ELEMENT_INSTANCE) << w.box;
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        EXPECT_FLOAT_EQ(inst->i_x, Left(world, w.box) + w.dx) << w.box;
        EXPECT_FLOAT_EQ(inst->i_y, w.y) << w.box;
        EXPECT_FLOAT_EQ(inst->i_imagescalex, w.xscale) << w.box;
        EXPECT_FLOAT_EQ(inst->i_imagescaley, w.yscale) << w.box;
    }

    // Tiling: the tiling area is the box; the clip narrows to it along the tiled axis
    // and to the clipping parent's box as well.
    const float l3 = Left(world, 3);
    auto* tiledH = static_cast<CLayerSpriteElement*>(
        RoomElement(FlexPanel_GetElements(FlexPanel_Child(Box(world, 3)->node, 0))));
    ASSERT_NE(tiledH, nullptr);
    EXPECT_EQ((std::vector<float>(tiledH->tilingRect, tiledH->tilingRect + 4)),
              (std::vector<float>{l3, 0, 60, 6}));
    ASSERT_NE(tiledH->clipRect, nullptr);
    EXPECT_EQ((std::vector<float>(tiledH->clipRect, tiledH->clipRect + 4)),
              (std::vector<float>{l3, 0, l3 + 39, 9}));
    auto* tiledV = static_cast<CLayerSpriteElement*>(RoomElement(Box(world, 4)));
    ASSERT_NE(tiledV->clipRect, nullptr);
    EXPECT_EQ((std::vector<float>(tiledV->clipRect, tiledV->clipRect + 4)),
              (std::vector<float>{0, 0, 400, 29}));

    // Texts: "aaaa" in the font measures w x h unscaled.
    float w = 0, h = 0;
    GR_Text_GetExtents("aaaa", 0, &w, &h, 0, 0, 0);
    ASSERT_GT(w, 0.0f);
    ASSERT_GT(h, 0.0f);
    auto* t5 = static_cast<CLayerTextElement*>(RoomElement(Box(world, 5)));
    EXPECT_FLOAT_EQ(t5->xscale, 60 / w);
    EXPECT_FLOAT_EQ(t5->yscale, 1);
    EXPECT_FLOAT_EQ(t5->frameWidth, w);
    // Keeping the aspect of a text drawn twice as wide: the fit is 60 wide at most
    // and 30 high at most, and the drawn size is that fit on both axes.
    auto* t6 = static_cast<CLayerTextElement*>(RoomElement(Box(world, 6)));
    const float ratio = 2 * w / h;
    const float fw = ratio * 30 < 60 ? ratio * 30 : 60, fh = ratio * 30 < 60 ? 30 : 60 / ratio;
    EXPECT_FLOAT_EQ(t6->xscale * w, fw);
    EXPECT_FLOAT_EQ(t6->yscale * h, fh);
    auto* t7 = static_cast<CLayerTextElement*>(RoomElement(Box(world, 7)));
    EXPECT_FLOAT_EQ(t7->xscale, 2);
    EXPECT_FLOAT_EQ(t7->yscale, 1);
    EXPECT_FLOAT_EQ(t7->frameWidth, 20);
    EXPECT_FLOAT_EQ(t7->frameHeight, 9);

    // Leaves sized by their elements: the text at scale 2, the instance's sprite
    // scaled, the sprite turned a quarter.
    const float sizes[][2] = {{2 * w, h}, {16, 48}, {16, 32}};
    for (int i = 0; i < 3; ++i)
    {
        FlexNode n = FlexPanel_Child(world->node, 8 + i);
        EXPECT_FLOAT_EQ(YGNodeLayoutGetWidth(n), sizes[i][0]) << i;
        EXPECT_FLOAT_EQ(YGNodeLayoutGetHeight(n), sizes[i][1]) << i;
    }
    Run_EndGame();
}
} // namespace
