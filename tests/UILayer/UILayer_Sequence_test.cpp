// Sequence elements of UI layers: the size a sequence draws at its first frame is
// what a leaf measures and what stretching fits to its box, the data's scales
// taking no part; a sequence that draws nothing leaves its element's scales; a
// script that changes what a track shows changes the fit at the next layout.
#include "Files/Layer/Layer_Manager.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Measure.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/UILayer/UILayer.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"

#include <yoga/Yoga.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Sprites: 0 is 32 x 16, 1 is 8 x 8 about its centre, 2 is 8 x 32.
std::string Assets()
{
    return ".texture raw 2 2 0xFFFFFFFF 0xFFFFFFFF 0xFFFFFFFF 0xFFFFFFFF\n.tpage 0\n"
           ".spriteasset \"wide\" 0 width=32 height=16\n"
           ".spriteasset \"dot\" 0 width=8 height=8 xorigin=4 yorigin=4\n"
           ".spriteasset \"tall\" 0 width=8 height=32\n";
}

std::string Real(const char* name, int subtype, const std::vector<double>& values)
{
    std::string s = "        .track GMRealTrack " + std::string(name) +
                    " subtype=" + std::to_string(subtype) + "\n            .keyframe 0 length=1\n";
    for (size_t c = 0; c < values.size(); ++c)
        s += "                .data " + std::to_string(c) + " " + std::to_string(values[c]) + " 0 -1\n";
    return s + "        .endtrack\n";
}

std::string Graphic(int sprite, const std::string& parameters = "")
{
    return "    .track GMGraphicTrack g\n        .keyframe 0 length=1\n            .data 0 " +
           std::to_string(sprite) + "\n" + parameters + "    .endtrack\n";
}

// 0 One: the wide sprite at (0, 0). 1 Turned: a quarter turn. 2 Moved: the wide
// sprite doubled across and half turned, with the dot at (100, 100). 3 Outer: One
// nested at scale 2, moved. 4 Empty: no tracks. 5 Clipped: the wide sprite
// under a mask of the dot at (4, 4).
std::string Sequences()
{
    return ".sequence One length=1\n" + Graphic(0) + ".endsequence\n" + ".sequence Turned length=1\n" +
           Graphic(0, Real("rotation", 8, {90})) + ".endsequence\n" + ".sequence Moved length=1\n" +
           Graphic(0, Real("scale", 15, {2, 1}) + Real("rotation", 8, {180})) +
           Graphic(1, Real("position", 14, {100, 100})) + ".endsequence\n" + ".sequence Outer length=1\n" +
           "    .track GMSequenceTrack n\n        .keyframe 0 length=1\n            .data 0 0\n" +
           Real("scale", 15, {2, 2}) + Real("position", 14, {10, 5}) + "    .endtrack\n.endsequence\n" +
           ".sequence Empty length=1\n.endsequence\n" + ".sequence Clipped length=1\n" +
           "    .track GMClipMaskTrack c\n" + "    .track GMClipMask_Mask m\n" +
           Graphic(1, Real("position", 14, {4, 4})) + "    .endtrack\n" +
           "    .track GMClipMask_Subject s\n" + Graphic(0) + "    .endtrack\n" +
           "    .endtrack\n.endsequence\n";
}

UIElementHolder* Box(const UILayer* l, int i)
{
    return FlexPanel_GetElements(FlexPanel_Child(l->node, i));
}
CLayerSequenceElement* RoomSequence(const UIElementHolder* h)
{
    CLayerElement* e = Layer_FindElement(g_CurrentRoom, h->elements[0]->roomElementId, nullptr);
    return e && e->Kind() == LAYER_ELEMENT_SEQUENCE ? static_cast<CLayerSequenceElement*>(e) : nullptr;
}

TEST(UILayerSequence, StretchFitsAndLeavesMeasureWhatTheFirstFrameDraws)
{
    const std::string source =
        Assets() + Sequences() +
        ".rooms 0\n.room Only width=1000 height=200\n.endroom\n"
        ".uilayer World kind=view flexdirection=2 alignitems=1\n"
        "    .uinode width=96 height=64\n"
        "        .uisequence sequence=0 stretchwidth=1 stretchheight=1 scalex=7\n"
        "    .enduinode\n"
        "    .uinode width=96 height=64\n"
        "        .uisequence sequence=0 stretchwidth=1 scaley=5\n"
        "    .enduinode\n"
        "    .uinode width=96 height=64\n"
        "        .uisequence sequence=0 stretchwidth=1 stretchheight=1 keepaspect=1\n"
        "    .enduinode\n"
        "    .uinode width=96 height=64\n"
        "        .uisequence sequence=0 stretchheight=1 keepaspect=1\n"
        "    .enduinode\n"
        "    .uinode width=96 height=64\n"
        "        .uisequence sequence=4 stretchwidth=1 stretchheight=1 scalex=2 scaley=0.5\n"
        "    .enduinode\n"
        "    .uinode\n        .uisequence sequence=0 scalex=3 angle=30\n    .enduinode\n"
        "    .uinode\n        .uisequence sequence=1\n    .enduinode\n"
        "    .uinode\n        .uisequence sequence=2\n    .enduinode\n"
        "    .uinode\n        .uisequence sequence=3\n    .enduinode\n"
        "    .uinode\n        .uisequence sequence=4\n    .enduinode\n"
        "    .uinode\n        .uisequence sequence=5\n    .enduinode\n"
        ".enduilayer\n";
    testgame::Game g(source);
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    UILayer* world = UILayer_FindByName("World");
    ASSERT_TRUE(world && world->layer);

    // 32 x 16 into 96 x 64: 3 across, 4 down; an axis not stretched is 1, whatever
    // the data says; keeping the aspect takes the smaller factor (or the one axis's).
    // A sequence that draws nothing leaves the scales it was made with.
    const float scales[][2] = {{3, 4}, {3, 1}, {3, 3}, {4, 4}, {2, 0.5f}};
    for (int i = 0; i < 5; ++i)
    {
        CLayerSequenceElement* q = RoomSequence(Box(world, i));
        ASSERT_NE(q, nullptr) << i;
        EXPECT_FLOAT_EQ(q->xscale, scales[i][0]) << i;
        EXPECT_FLOAT_EQ(q->yscale, scales[i][1]) << i;
    }

    // Leaves: the size alone, without the element's scale or angle; a quarter turn
    // swaps it; the union of the wide sprite doubled and half turned (-64..0,
    // -16..0) and the dot about (100, 100) (96..104); One nested at scale 2; the
    // part of the wide sprite inside the mask.
    const float sizes[][2] = {{32, 16}, {16, 32}, {168, 120}, {64, 32}, {0, 0}, {8, 8}};
    for (int i = 0; i < 6; ++i)
    {
        FlexNode n = FlexPanel_Child(world->node, 5 + i);
        EXPECT_NEAR(YGNodeLayoutGetWidth(n), sizes[i][0], 1e-3) << i;
        EXPECT_NEAR(YGNodeLayoutGetHeight(n), sizes[i][1], 1e-3) << i;
    }

    // Measured once per change: asking again takes the kept size.
    float w = 0, h = 0;
    const long long before = Sequence_NaturalSizeMeasures();
    ASSERT_TRUE(Sequence_GetNaturalSize(g_SequenceManager.GetSequence(2), &w, &h));
    EXPECT_EQ(Sequence_NaturalSizeMeasures(), before);
    // A sprite it shows moving its origin is a change: the dot now spans 100..108.
    Sprite_Get(1)->m_xOrigin = Sprite_Get(1)->m_yOrigin = 0;
    ASSERT_TRUE(Sequence_GetNaturalSize(g_SequenceManager.GetSequence(2), &w, &h));
    EXPECT_NEAR(w, 172, 1e-3);
    EXPECT_NEAR(h, 124, 1e-3);
    EXPECT_FALSE(Sequence_GetNaturalSize(nullptr, &w, &h));
    EXPECT_EQ(w + h, 0);
    Run_EndGame();
}
} // namespace

namespace
{
using namespace gamesrc;

class UILayerSequenceGame : public testgame::HostGame
{
};

std::string Indexed(const std::string& obj, const std::string& prop, int index)
{
    return obj + "    push.i " + std::to_string(index) + "\n    push.v stacktop." + prop + "!immtarget\n";
}

std::string ShowScales()
{
    const std::string el = Call("array_get", {Call("layer_get_all_elements", {Str("World")}), Num(0)});
    return Do(Call("show_debug_message",
                   {Call("string", {Str("o: {0},{1}"), Call("layer_sequence_get_xscale", {el}),
                                    Call("layer_sequence_get_yscale", {el})})}));
}

// The game points the graphic track's keyframe at the tall sprite: the next
// layout fits 8 x 32 instead of 32 x 16 into the 96 x 64 box.
TEST_F(UILayerSequenceGame, AScriptChangingATrackChangesTheFitAtTheNextLayout)
{
    const std::string data =
        Indexed(Indexed(Indexed(Call("sequence_get", {Num(0)}), "tracks", 0), "keyframes", 0), "channels", 0);
    const std::string source =
        Assets() + Sequences() + ".code probe_create\n" + ShowScales() + Num(2) + data +
        "    pop.v.v stacktop.spriteIndex\n" + ShowScales() +
        "    exit.i\n.end\n"
        ".code probe_step\n" +
        ShowScales() +
        "    exit.i\n.end\n"
        ".object Probe\n    .event create 0 probe_create\n    .event step 0 probe_step\n"
        ".endobject\n"
        ".rooms 0\n.room Only width=200 height=100\n"
        "    .instance Probe 0 0 100001\n"
        ".endroom\n"
        ".uilayer World kind=view\n"
        "    .uinode width=96 height=64\n"
        "        .uisequence sequence=0 stretchwidth=1 stretchheight=1\n"
        "    .enduinode\n"
        ".enduilayer\n";
    lines.clear();
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 2), 0);
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("o: ", 0) == 0) out.push_back(l.substr(3));
    EXPECT_EQ(out, (std::vector<std::string>{"3,4", "3,4", "3,4", "12,2"}));
}
} // namespace
