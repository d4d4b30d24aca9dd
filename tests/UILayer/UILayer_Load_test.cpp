// The UI layer chunk read into layers, nodes and elements: element orders across
// nesting and layers, skipped and unexpected records, the style each record gives
// its flex node (units the property lacks leave Yoga's default), element fields,
// restarts from the kept chunk, and chunks whose offsets run out of the archive.
#include "Files/UILayer/UILayer.h"

#include "harness/TestGame.h"

#include <yoga/Yoga.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Feeds UI layer data to the loader and inspects the layers, flex nodes and elements it makes.
// Well-formed layers come from source text that a test game builds and loads, with kMain in front
// as its code entry; the edge cases and malformed chunks are bytes laid out by hand and passed
// straight to UILayer_Load. Either way the result is read from the list UILayer_List returns,
// which is shared state, so the tests that load by hand end with UILayer_Forget. Pointers taken
// from that list belong to one load and must be fetched again after a reload.
const char* kMain = ".code main\n    exit.i\n.end\n";

// Lists the orders of the holder's own elements in their stored sequence. Elements in nested boxes
// are left out, so a box has to be asked separately.
std::vector<int32_t> Orders(const UIElementHolder* h)
{
    std::vector<int32_t> out;
    for (const UIElement* e : h->elements)
        out.push_back(e->order);
    return out;
}
// Goes through the flex tree: takes child i of the holder's node, then the holder attached to that
// child. The index counts flex children, not elements.
UIElementHolder* ChildHolder(const UIElementHolder* h, int i)
{
    return FlexPanel_GetElements(FlexPanel_Child(h->node, i));
}

TEST(UILayerLoad, OrdersRunDepthFirstPerLayerAndOddRecordsAreSkipped)
{
    testgame::Game g(std::string(kMain) + ".uilayer Hud kind=gui\n"
                                          "    .uisprite sprite=0 name=A\n"
                                          "    .uinode name=Box\n"
                                          "        .uisprite sprite=1 name=B\n"
                                          "        .uirecord 2\n"
                                          "        .uitext font=0 text= \"hello\" name=C\n"
                                          "    .enduinode\n"
                                          "    .uirecord 7\n"
                                          "    .uiinstance object=0\n"
                                          ".enduilayer\n"
                                          ".uilayer World kind=view visible=0\n"
                                          "    .uisequence sequence=0\n"
                                          "    .uisprite sprite=0\n"
                                          "    .uisprite sprite=0\n"
                                          ".enduilayer\n");
    ASSERT_TRUE(g.ok()) << g.error();
    const auto& layers = UILayer_List();
    ASSERT_EQ(layers.size(), 2u);
    UILayer* hud = layers[0];
    EXPECT_EQ(hud->name, "Hud");
    EXPECT_EQ(hud->kind, 1);
    EXPECT_TRUE(hud->visible);
    EXPECT_TRUE(hud->IsUILayerRoot());
    EXPECT_EQ(FlexPanel_GetElements(hud->node), hud);
    EXPECT_STREQ(FlexPanel_GetRecord(hud->node)->name, "Hud");
    // Orders go up by 10 for each element, counted through nested boxes: A is 10, B and C inside
    // Box are 20 and 30, and the instance after it is 40. Box and the odd records use up no
    // number, and the next layer starts again at 10.
    EXPECT_EQ(Orders(hud), (std::vector<int32_t>{10, 40}));
    // The sprite, the instance and the type 7 record add no flex child, so Box is child 0 although
    // A comes before it.
    ASSERT_EQ(FlexPanel_ChildCount(hud->node), 1);
    UIElementHolder* box = ChildHolder(hud, 0);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->IsUILayerRoot());
    EXPECT_STREQ(FlexPanel_GetRecord(box->node)->name, "Box");
    EXPECT_EQ(Orders(box), (std::vector<int32_t>{20, 30}));
    // Asserted before the cast below, which is unchecked and would read another kind of element as
    // a text.
    ASSERT_EQ(box->elements[1]->kind, UIE_Text);
    EXPECT_EQ(static_cast<UITextElement*>(box->elements[1])->text, "hello");
    EXPECT_STREQ(static_cast<UIAssetElement*>(box->elements[0])->name, "B");
    EXPECT_EQ(layers[1]->kind, 2);
    EXPECT_FALSE(layers[1]->visible);
    EXPECT_EQ(Orders(layers[1]), (std::vector<int32_t>{10, 20, 30}));
    const std::string out = g.OutputText();
    EXPECT_NE(out.find("Unexpected node type 2 in UILR chunk\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Unexpected node type 7 in UILR chunk\n"), std::string::npos) << out;
}

TEST(UILayerLoad, RecordsStyleTheirNodesAndFillElements)
{
    testgame::Game g(
        std::string(kMain) +
        ".code make\n    exit.i\n.end\n"
        ".uilayer L kind=gui flexdirection=2 paddingleft=5 paddingtop=10% gaprow=3\n"
        "    .uinode width=auto height=40% minwidth=auto left=auto margintop=auto marginleft=7 "
        "flexgrow=2 positiontype=2 alignself=9 clipcontent=1\n"
        "        .uiinstance object=3 x=12 y=-4 id=-1 create=make imageindex=2 colour=0x80FF0000 "
        "anchor=4 stretchwidth=1 keepaspect=1\n"
        "    .enduinode\n"
        ".enduilayer\n");
    ASSERT_TRUE(g.ok()) << g.error();
    ASSERT_EQ(UILayer_List().size(), 1u);
    UILayer* l = UILayer_List()[0];
    YGNodeRef root = l->node;
    // The numbers in the data are Yoga's own enum values here: flexdirection 2 is a row, and
    // positiontype 2 further down is absolute.
    EXPECT_EQ(YGNodeStyleGetFlexDirection(root), YGFlexDirectionRow);
    EXPECT_EQ(YGNodeStyleGetPadding(root, YGEdgeLeft).unit, YGUnitPoint);
    EXPECT_EQ(YGNodeStyleGetPadding(root, YGEdgeLeft).value, 5.0f);
    EXPECT_EQ(YGNodeStyleGetPadding(root, YGEdgeTop).unit, YGUnitPercent);
    EXPECT_EQ(YGNodeStyleGetGap(root, YGGutterRow).value, 3.0f);
    auto* node = static_cast<UINode*>(ChildHolder(l, 0));
    YGNodeRef n = node->node;
    EXPECT_EQ(YGNodeStyleGetWidth(n).unit, YGUnitAuto);
    EXPECT_EQ(YGNodeStyleGetHeight(n).unit, YGUnitPercent);
    // Auto is no form of the min sizes or positions: they keep Yoga's defaults.
    EXPECT_EQ(YGNodeStyleGetMinWidth(n).unit, YGUnitUndefined);
    EXPECT_EQ(YGNodeStyleGetPosition(n, YGEdgeLeft).unit, YGUnitUndefined);
    // The holder keeps the unit as it was read, 3 for auto, even though the flex node was given
    // nothing.
    EXPECT_EQ(node->minWidth.unit, 3u);
    EXPECT_EQ(YGNodeStyleGetMargin(n, YGEdgeTop).unit, YGUnitAuto);
    EXPECT_EQ(YGNodeStyleGetMargin(n, YGEdgeLeft).value, 7.0f);
    EXPECT_EQ(YGNodeStyleGetFlexGrow(n), 2.0f);
    EXPECT_EQ(YGNodeStyleGetPositionType(n), YGPositionTypeAbsolute);
    // An align number past the enum is kept but sets nothing.
    EXPECT_EQ(node->alignSelf, 9);
    EXPECT_EQ(YGNodeStyleGetAlignSelf(n), YGAlignAuto);
    EXPECT_TRUE(node->clipContent);
    ASSERT_EQ(node->elements.size(), 1u);
    auto* inst = static_cast<UIInstanceElement*>(node->elements[0]);
    EXPECT_EQ(inst->kind, UIE_Instance);
    EXPECT_EQ(inst->x, 12.0f);
    EXPECT_EQ(inst->y, -4.0f);
    EXPECT_EQ(inst->objectIndex, 3);
    EXPECT_EQ(inst->instanceId, -1);
    EXPECT_EQ(inst->imageIndex, 2.0f);
    EXPECT_EQ(inst->colour, 0x80FF0000u);
    // Loading alone puts nothing in a room, so neither the room element nor the made instance has
    // an id yet.
    EXPECT_EQ(inst->roomElementId, -1);
    EXPECT_EQ(inst->madeId, -1);
    EXPECT_EQ(inst->flex.anchor, 4);
    EXPECT_TRUE(inst->flex.visible && inst->flex.stretchWidth && inst->flex.keepAspect);
    EXPECT_FALSE(inst->flex.stretchHeight);
    // creationCode is an index to look up through Code_GetBlock, so the blocks' code indices are
    // compared, not the field itself.
    ASSERT_NE(Code_GetBlock(inst->creationCode), nullptr);
    EXPECT_EQ(Code_GetBlock(inst->creationCode)->m_codeIndex, g.Code("make")->m_codeIndex);
    // None is an entry of its own, without a block.
    EXPECT_GE(inst->preCreateCode, 0);
    EXPECT_NE(inst->preCreateCode, inst->creationCode);
    EXPECT_EQ(Code_GetBlock(inst->preCreateCode), nullptr);

    // A restart builds new trees from the kept chunk with the same orders.
    ASSERT_TRUE(UILayer_Reload());
    // Still one layer: the reload replaced the list and did not add to it. The layer is fetched
    // anew because l, node and inst point into the earlier trees.
    ASSERT_EQ(UILayer_List().size(), 1u);
    EXPECT_EQ(Orders(ChildHolder(UILayer_List()[0], 0)), (std::vector<int32_t>{10}));
}

// Lengths of 2^31 or more and infinities in the data reach Yoga bounded: Yoga
// casts what it stores to int (a magnitude past int's range was undefined there).
TEST(UILayerLoad, LengthsPastIntsRangeAndInfinitiesAreBoundedBeforeYoga)
{
    testgame::Game g(std::string(kMain) +
                     ".uilayer L kind=gui gaprow=inf gapcolumn=-3e9 paddingleft=4294967296\n"
                     "    .uinode width=4294967296 height=-inf minwidth=inf% margintop=3e38 flexgrow=inf "
                     "flexshrink=-1e20 left=-2147483648\n"
                     "    .enduinode\n"
                     ".enduilayer\n");
    ASSERT_TRUE(g.ok()) << g.error();
    ASSERT_EQ(UILayer_List().size(), 1u);
    YGNodeRef root = UILayer_List()[0]->node;
    // The largest float below 2^31, which is 2^31 - 128, since floats of this size are 128 apart.
    // A bound of 2^31 - 1 would round up to 2^31 and no longer fit an int.
    constexpr float kLargest = 2147483520.0f;
    // Infinities are not clamped but become undefined, which Yoga holds as NaN. Finite values are
    // clamped however large they are, as the 3e38 margin below shows.
    EXPECT_TRUE(std::isnan(YGNodeStyleGetGap(root, YGGutterRow).value));
    EXPECT_EQ(YGNodeStyleGetGap(root, YGGutterColumn).value, -kLargest);
    EXPECT_EQ(YGNodeStyleGetPadding(root, YGEdgeLeft).value, kLargest);
    YGNodeRef n = FlexPanel_Child(root, 0);
    EXPECT_EQ(YGNodeStyleGetWidth(n).value, kLargest);
    EXPECT_EQ(YGNodeStyleGetHeight(n).unit, YGUnitUndefined);
    EXPECT_EQ(YGNodeStyleGetMinWidth(n).unit, YGUnitUndefined);
    EXPECT_EQ(YGNodeStyleGetMargin(n, YGEdgeTop).value, kLargest);
    EXPECT_EQ(YGNodeStyleGetFlexGrow(n), 0.0f) << "undefined: Yoga's default";
    EXPECT_EQ(YGNodeStyleGetFlexShrink(n), -kLargest);
    // -2^31 would fit an int, but the bound is the same size on both sides, so it is raised to
    // -kLargest as well.
    EXPECT_EQ(YGNodeStyleGetPosition(n, YGEdgeLeft).value, -kLargest);
    // No result is checked; the layout runs so that Yoga's own arithmetic meets the bounded
    // values.
    YGNodeCalculateLayout(root, 100, 100, YGDirectionLTR);
}

TEST(UILayerLoad, EmptyChunkAndTopLevelNodeRecordsMakeNoLayers)
{
    // n = 0, then a node record and a zero offset at the top level.
    std::vector<uint8_t> block(64, 0);
    EXPECT_TRUE(UILayer_Load(block.data() + 8, 4, block.data(), (uint32_t)block.size()));
    EXPECT_TRUE(UILayer_List().empty());
    // Placed at byte 8 of the block, these give a count of 2 and the offsets 24 and 0. Byte 24 is
    // the fifth word here, a record of type 1. The chunk is 12 bytes long: the count and the two
    // offsets.
    const uint32_t words[] = {2, 24, 0, 0, 1, 0, 0, 0};
    std::memcpy(block.data() + 8, words, sizeof words);
    EXPECT_TRUE(UILayer_Load(block.data() + 8, 12, block.data(), (uint32_t)block.size()));
    EXPECT_TRUE(UILayer_List().empty());
    UILayer_Forget();
}

TEST(UILayerLoad, OffsetsOutsideTheArchiveAreRefused)
{
    struct Case
    {
        const char* what;
        // Offsets inside are in bytes from word 0, so 16 means word 4 and 32 means word 8.
        std::vector<uint32_t> words; // the archive from 0; the chunk at word 2
        // Two words hold the count and one offset, 8 bytes in all; a count of 5 would need 24.
        uint32_t chunkWords;
    };
    // Layer record at 20: type 0, properties, child count, children.
    const std::vector<Case> cases = {
        {"count past the chunk", {0, 0, 5, 20}, 2},
        {"layer record past the archive", {0, 0, 1, 4000}, 2},
        {"properties past the archive", {0, 0, 1, 16, 0, 4000, 0}, 2},
        {"child count past the archive", {0, 0, 1, 16, 0, 32, 1000000, 0, 0}, 2},
        {"child past the archive", {0, 0, 1, 16, 0, 0, 1, 4000}, 2},
        {"element record cut short", {0, 0, 1, 16, 0, 0, 1, 32, 5, 0}, 2},
        {"name not ending in the archive",
         []
         {
             // The layer at byte 16 has its properties at 32, and their first word puts the name
             // at 44, just after the last word listed.
             std::vector<uint32_t> w = {0, 0, 1, 16, 0, 32, 0, 0, 44, 1, 1};
             // Pads the archive to 27 words with bytes that are not zero, so the name runs from 44
             // to the end at 108 without a terminator.
             w.resize(8 + 19, 0x41414141);
             return w;
         }(),
         2},
    };
    for (const Case& c : cases)
    {
        // Exactly as long as the words, with no padding, so a read past the archive would also
        // leave the buffer.
        std::vector<uint8_t> block(c.words.size() * 4);
        std::memcpy(block.data(), c.words.data(), block.size());
        std::string error;
        EXPECT_FALSE(
            UILayer_Load(block.data() + 8, c.chunkWords * 4, block.data(), (uint32_t)block.size(), &error))
            << c.what;
        // Finding the text at position 0 is a prefix test; the rest of the message may differ from
        // case to case.
        EXPECT_EQ(error.rfind("Malformed archive: the UI layers chunk", 0), 0u) << c.what << ": " << error;
        // A refused chunk must leave no layers behind, even when the fault is found after the
        // layer's record has been reached.
        EXPECT_TRUE(UILayer_List().empty()) << c.what;
    }
    UILayer_Forget();
}
} // namespace
