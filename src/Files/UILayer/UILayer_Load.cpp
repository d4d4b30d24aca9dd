// The UI layer chunk's reader and the object model it builds (see the header).
//
// Offsets in the chunk are absolute in the archive; every record, properties
// record and text is checked to lie inside it before it is read, and a record is
// refused when it nests deeper than the flex panel trees may.
#include "Files/UILayer/UILayer.h"

#include "Files/Code/Code_Main.h"
#include "Platform/Console.h"
#include "Platform/Words.h"

#include <yoga/Yoga.h>

#include <cstdio>
#include <new>

namespace
{
// Turns the archive's UI layer chunk into live objects: a list of layers, each owning a tree of
// flex nodes whose holders carry the elements. UILayer_Load hands each layer record to a Reader,
// whose Holder and Node call each other to go down through the boxes, making the flex node first,
// then the children, then the style. Any error empties the whole list, so a load is all or
// nothing. The chunk's pointers are kept for UILayer_Reload, so the archive must stay in memory
// until UILayer_Forget. Deleting a layer deletes its flex tree, which gives up the boxes' holders
// through the release hook.
std::vector<UILayer*> g_layers;
// The number the next element read will take. The load puts it back to 10 before each layer, so
// numbers are unique within a layer but repeat between layers.
int32_t g_elementOrder = 10;
const uint8_t* g_chunk = nullptr;
uint32_t g_chunkSize = 0;
const uint8_t* g_base = nullptr;
uint32_t g_size = 0;

// Bytes that must lie inside the archive before a record's fields are read. A container style ends
// at 60 + 4 = 64; a node's properties end with a style at 136, giving 200, and a layer's with one
// at 12, giving 76. A field read further on needs these raised with it.
constexpr uint32_t kNodeProps = 200, kLayerProps = 76, kStyle = 64;

// A view of the archive by absolute offset. The word getters check nothing themselves, so a caller
// must have passed Fits for the whole record first.
struct Reader
{
    const uint8_t* base;
    uint32_t size;
    std::string error;

    bool Fail(const char* what, uint32_t at)
    {
        // Only the first failure is kept, so the message names the record that broke and not the
        // callers that gave up after it. The false return lets a check report and leave in one
        // statement.
        if (error.empty())
        {
            char text[128];
            snprintf(text, sizeof text, "Malformed archive: the UI layers chunk (%s at %u)", what, at);
            error = text;
        }
        return false;
    }
    // An offset of 0 means no record, so it never fits.
    bool Fits(uint32_t at, uint32_t bytes) const { return at != 0 && Words_Fits(size, at, bytes); }
    uint32_t U32(uint32_t at) const { return Words_ReadU32(base + at); }
    int32_t I32(uint32_t at) const { return Words_ReadI32(base + at); }
    float F32(uint32_t at) const { return Words_ReadF32(base + at); }
    // Lengths and flex factors are style values: as Yoga may be given them.
    float Style32(uint32_t at) const { return FlexPanel_StyleValue(F32(at)); }
    // A length takes 8 bytes, value then unit, which is why the arrays of lengths are read in
    // steps of 8.
    UILength Length(uint32_t at) const { return {Style32(at), U32(at + 4)}; }
    // An offset of 0 is no text; one whose text does not end in the archive fails.
    bool Text(uint32_t at, const char** out)
    {
        *out = nullptr;
        if (at == 0) return true;
        *out = Words_Text(base, size, at);
        return *out ? true : Fail("a text", at);
    }
    UIContainerStyle Style(uint32_t at) const
    {
        UIContainerStyle s;
        s.alignItems = U32(at);
        s.flexDirection = U32(at + 4);
        s.flexWrap = U32(at + 8);
        s.alignContent = U32(at + 12);
        s.gapRow = Style32(at + 16);
        s.gapColumn = Style32(at + 20);
        for (uint32_t e = 0; e < 4; ++e)
            s.padding[e] = Length(at + 24 + 8 * e);
        s.justifyContent = U32(at + 56);
        s.direction = U32(at + 60);
        return s;
    }
    // Reads seven words, 28 bytes, and so sets the sizes checked in ReadElement: the flex part
    // comes last, at 60 + 28 = 88, 56 + 28 = 84 and 92 + 28 = 120.
    UIFlexProperties Flex(uint32_t at) const
    {
        UIFlexProperties f;
        f.visible = U32(at) != 0;
        f.anchor = I32(at + 4);
        f.stretchWidth = U32(at + 8) != 0;
        f.stretchHeight = U32(at + 12) != 0;
        f.tileHorizontal = U32(at + 16) != 0;
        f.tileVertical = U32(at + 20) != 0;
        f.keepAspect = U32(at + 24) != 0;
        return f;
    }

    UIElement* ReadElement(uint32_t type, uint32_t at);
    bool Holder(UIElementHolder* self, UIElementHolder* parent, uint32_t at, int32_t depth);
    bool Node(UINode* self, UIElementHolder* parent, uint32_t at, int32_t depth);
    UILayer* Layer(uint32_t at);
};

// Returns null with the error set on failure. Whatever can fail is checked before the element is
// allocated, so a null return leaves nothing to free. Holder gives the element its order number
// afterwards.
UIElement* Reader::ReadElement(uint32_t type, uint32_t at)
{
    if (type == UIE_Instance)
    {
        if (!Fits(at, 88)) return Fail("an instance element record", at), nullptr;
        auto* e = new UIInstanceElement();
        e->x = (float)I32(at + 12);
        e->y = (float)I32(at + 16);
        e->objectIndex = I32(at + 20);
        e->instanceId = I32(at + 24);
        // The field keeps what Code_AddBlock returns, not the number in the record; CreateElement
        // later passes it to Code_GetBlock.
        e->creationCode = Code_AddBlock(I32(at + 28), false);
        e->scaleX = F32(at + 32);
        e->scaleY = F32(at + 36);
        e->imageSpeed = F32(at + 40);
        e->imageIndex = (float)I32(at + 44);
        e->colour = U32(at + 48);
        e->angle = F32(at + 52);
        e->preCreateCode = Code_AddBlock(I32(at + 56), false);
        e->flex = Flex(at + 60);
        return e;
    }
    if (type == UIE_Sequence || type == UIE_Sprite)
    {
        if (!Fits(at, 84)) return Fail("an element record", at), nullptr;
        const char* name = nullptr;
        if (!Text(U32(at + 12), &name)) return nullptr;
        auto* e = new UIAssetElement((int32_t)type);
        e->name = name;
        e->index = I32(at + 16);
        e->x = (float)I32(at + 20);
        e->y = (float)I32(at + 24);
        e->scaleX = F32(at + 28);
        e->scaleY = F32(at + 32);
        e->colour = U32(at + 36);
        e->imageSpeed = F32(at + 40);
        e->speedType = I32(at + 44);
        e->frame = F32(at + 48);
        e->angle = F32(at + 52);
        e->flex = Flex(at + 56);
        return e;
    }
    // What is left is a text, since Holder passes only types 3 to 6.
    if (!Fits(at, 120)) return Fail("a text element record", at), nullptr;
    const char *name = nullptr, *text = nullptr;
    if (!Text(U32(at + 12), &name) || !Text(U32(at + 52), &text)) return nullptr;
    auto* e = new UITextElement();
    e->name = name;
    e->x = (float)I32(at + 16);
    e->y = (float)I32(at + 20);
    e->font = I32(at + 24);
    e->scaleX = F32(at + 28);
    e->scaleY = F32(at + 32);
    e->angle = F32(at + 36);
    e->colour = U32(at + 40);
    e->originX = F32(at + 44);
    e->originY = F32(at + 48);
    // The text is copied, unlike the name, which stays a pointer. The test is needed because a
    // std::string may not be set from null.
    e->text = text ? text : "";
    e->alignment = I32(at + 56);
    e->charSpacing = F32(at + 60);
    e->lineSpacing = F32(at + 64);
    e->paragraphSpacing = F32(at + 68);
    e->frameWidth = F32(at + 72);
    e->frameHeight = F32(at + 76);
    e->wrap = U32(at + 80) != 0;
    e->wrapMode = U32(at + 84) != 0;
    e->origin = I32(at + 88);
    e->flex = Flex(at + 92);
    return e;
}

// Reads what layers and boxes have in common, a flex node and a child list; the caller must have
// checked the record's first 12 bytes. The holder is tied to its flex node and hung below its
// parent before its children are read, so after a failure at any depth deleting the layer reaches
// everything already built.
bool Reader::Holder(UIElementHolder* self, UIElementHolder* parent, uint32_t at, int32_t depth)
{
    if (depth > FLEXPANEL_MAX_DEPTH) return Fail("a tree nested too deep", at);
    self->node = FlexPanel_CreateNode(self);
    if (!self->node) return Fail("a flex node that could not be made", at);
    if (parent) FlexPanel_InsertChild(parent->node, self->node, FlexPanel_ChildCount(parent->node));
    const uint32_t count = U32(at + 8);
    // Dividing the space left avoids the overflow that 4 * count could give. With a size of 1000
    // and a record at 900, (1000 - 900 - 12) / 4 allows 22 children. The subtraction cannot wrap,
    // as the first 12 bytes are known to fit.
    if (count > (size - at - 12) / 4) return Fail("a child list", at);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t child = U32(at + 12 + 4 * i);
        // An empty slot is passed over and uses up no order number.
        if (child == 0) continue;
        if (!Fits(child, 4)) return Fail("a child record", child);
        const uint32_t type = U32(child);
        if (type == 1)
        {
            auto* node = new UINode();
            // The box is read where it stands in the list, so its elements are numbered before the
            // siblings that follow: a sprite, a box with one text and another sprite get 10, 20
            // and 30.
            const bool ok = Node(node, self, child, depth + 1);
            // Once made, the node is reached through its flex node and deleted
            // with the tree; one that never got a flex node is deleted here.
            if (!node->node) delete node;
            if (!ok) return false;
        }
        else if (type >= 3 && type <= 6)
        {
            UIElement* e = ReadElement(type, child);
            if (!e) return false;
            e->order = e->dataOrder = g_elementOrder;
            g_elementOrder += 10;
            self->elements.push_back(e);
        }
        else
            g_ConsoleOutput.Output("Unexpected node type %d in UILR chunk\n", (int32_t)type);
    }
    return true;
}

// The properties are read only after the whole subtree, since Holder makes the flex node that they
// are applied to. When this fails, self->node tells the caller whether the flex tree already holds
// the box.
bool Reader::Node(UINode* self, UIElementHolder* parent, uint32_t at, int32_t depth)
{
    if (!Fits(at, 12)) return Fail("a node record", at);
    if (!Holder(self, parent, at, depth)) return false;
    const uint32_t props = U32(at + 4);
    if (!Fits(props, kNodeProps)) return Fail("a node's properties", props);
    const char* name = nullptr;
    if (!Text(U32(props), &name)) return false;
    const UIContainerStyle style = Style(props + 136);
    UIStyle_ApplyContainer(style, self->node);
    if (name) FlexPanel_SetNodeName(self->node, name);
    self->width = Length(props + 4);
    self->height = Length(props + 12);
    self->minWidth = Length(props + 20);
    self->minHeight = Length(props + 28);
    self->maxWidth = Length(props + 36);
    self->maxHeight = Length(props + 44);
    for (uint32_t e = 0; e < 4; ++e)
        self->position[e] = Length(props + 52 + 8 * e);
    self->clipContent = U32(props + 84) != 0;
    self->positionType = I32(props + 88);
    self->alignSelf = I32(props + 92);
    for (uint32_t e = 0; e < 4; ++e)
        self->margin[e] = Length(props + 96 + 8 * e);
    self->flexGrow = Style32(props + 128);
    self->flexShrink = Style32(props + 132);

    YGNodeRef n = self->node;
    // Unit 0, or one that is not known, matches no branch and leaves Yoga's default in place.
    auto apply = [](const UILength& l, YGNodeRef node, auto points, auto percent, auto autoForm)
    {
        if (l.unit == 1 && points)
            points(node, l.value);
        else if (l.unit == 2 && percent)
            percent(node, l.value);
        else if (l.unit == 3 && autoForm)
            autoForm(node);
    };
    using Auto = void (*)(YGNodeRef);
    apply(self->width, n, YGNodeStyleSetWidth, YGNodeStyleSetWidthPercent, YGNodeStyleSetWidthAuto);
    apply(self->height, n, YGNodeStyleSetHeight, YGNodeStyleSetHeightPercent, YGNodeStyleSetHeightAuto);
    // Minimum and maximum sizes get no auto form. The null is cast to a function pointer because
    // the lambda's call of autoForm must compile even when it is not taken, and a bare nullptr
    // cannot be called.
    apply(self->minWidth, n, YGNodeStyleSetMinWidth, YGNodeStyleSetMinWidthPercent, (Auto) nullptr);
    apply(self->minHeight, n, YGNodeStyleSetMinHeight, YGNodeStyleSetMinHeightPercent, (Auto) nullptr);
    apply(self->maxWidth, n, YGNodeStyleSetMaxWidth, YGNodeStyleSetMaxWidthPercent, (Auto) nullptr);
    apply(self->maxHeight, n, YGNodeStyleSetMaxHeight, YGNodeStyleSetMaxHeightPercent, (Auto) nullptr);
    static const YGEdge kEdges[4] = {YGEdgeLeft, YGEdgeRight, YGEdgeTop, YGEdgeBottom};
    for (int e = 0; e < 4; ++e)
    {
        const UILength& l = self->position[e];
        // Auto sets nothing for a position; the margins below do take it.
        if (l.unit == 1)
            YGNodeStyleSetPosition(n, kEdges[e], l.value);
        else if (l.unit == 2)
            YGNodeStyleSetPositionPercent(n, kEdges[e], l.value);
    }
    // Numbers outside an enum's range would be undefined in Yoga: they set nothing.
    if (self->positionType >= 0 && self->positionType < 3)
        YGNodeStyleSetPositionType(n, (YGPositionType)self->positionType);
    // This number is signed and needs the lower bound too. In the container style the words are
    // unsigned, so a negative one shows up as a huge number that the upper bound refuses.
    if (self->alignSelf >= 0 && self->alignSelf < 9) YGNodeStyleSetAlignSelf(n, (YGAlign)self->alignSelf);
    for (int e = 0; e < 4; ++e)
    {
        const UILength& l = self->margin[e];
        if (l.unit == 1)
            YGNodeStyleSetMargin(n, kEdges[e], l.value);
        else if (l.unit == 2)
            YGNodeStyleSetMarginPercent(n, kEdges[e], l.value);
        else if (l.unit == 3)
            YGNodeStyleSetMarginAuto(n, kEdges[e]);
    }
    YGNodeStyleSetFlexGrow(n, self->flexGrow);
    YGNodeStyleSetFlexShrink(n, self->flexShrink);
    return true;
}

// Returns null with the error set and nothing left behind on failure. The layer is the root of its
// tree, so it has no parent and counts as depth 1.
UILayer* Reader::Layer(uint32_t at)
{
    if (!Fits(at, 12)) return Fail("a layer record", at), nullptr;
    auto* layer = new UILayer();
    const uint32_t props = U32(at + 4);
    const char* name = nullptr;
    if (!Holder(layer, nullptr, at, 1) || !Fits(props, kLayerProps) || !Text(U32(props), &name))
    {
        // Holder and Text report their own failures but Fits does not, so an empty error here
        // means that the properties did not fit.
        if (error.empty()) Fail("a layer's properties", props);
        delete layer;
        return nullptr;
    }
    layer->kind = I32(props + 4);
    layer->visible = U32(props + 8) != 0;
    layer->style = Style(props + 12);
    UIStyle_ApplyContainer(layer->style, layer->node);
    // A layer without a name gets the empty one.
    layer->name = name ? name : "";
    FlexPanel_SetNodeName(layer->node, layer->name.c_str());
    return layer;
}

} // namespace

UIElementHolder::~UIElementHolder()
{
    for (UIElement* e : elements)
        delete e;
}

// A box's holder goes with its node; a UI layer's root belongs to its layer. At
// game end the elements have no room elements left to remove.
static const bool s_flexHoldersFilled = []
{
    g_FlexPanelHolders.release = [](UIElementHolder* holder, bool gameEnd)
    {
        if (holder->IsUILayerRoot()) return;
        // With the ids cleared, each element's destructor returns early instead of searching the
        // current room.
        if (gameEnd)
            for (UIElement* e : holder->elements)
                e->roomElementId = -1;
        delete holder;
    };
    return true;
}();

UILayer::~UILayer()
{
    // The tree has to go here and not in the base destructor. While this body runs IsUILayerRoot
    // still answers true, so the release hook leaves the layer alone; in the base it would answer
    // false and the hook would delete the same object again.
    if (!node) return;
    // The boxes' holders go with their nodes.
    FlexPanel_DeleteNode(node, true);
    node = nullptr;
}

// An enum number out of range, or a padding that is neither points nor percent, leaves the node's
// present value. On a node styled before, the earlier setting therefore stays.
void UIStyle_ApplyContainer(const UIContainerStyle& s, FlexNode node)
{
    if (!node) return;
    if (s.alignItems < 9) YGNodeStyleSetAlignItems(node, (YGAlign)s.alignItems);
    if (s.flexDirection < 4) YGNodeStyleSetFlexDirection(node, (YGFlexDirection)s.flexDirection);
    if (s.flexWrap < 3) YGNodeStyleSetFlexWrap(node, (YGWrap)s.flexWrap);
    if (s.alignContent < 9) YGNodeStyleSetAlignContent(node, (YGAlign)s.alignContent);
    // Gaps have no unit and are set each time, so a 0 clears an earlier gap.
    YGNodeStyleSetGap(node, YGGutterRow, s.gapRow);
    YGNodeStyleSetGap(node, YGGutterColumn, s.gapColumn);
    static const YGEdge kEdges[4] = {YGEdgeLeft, YGEdgeRight, YGEdgeTop, YGEdgeBottom};
    for (int e = 0; e < 4; ++e)
    {
        if (s.padding[e].unit == 1)
            YGNodeStyleSetPadding(node, kEdges[e], s.padding[e].value);
        else if (s.padding[e].unit == 2)
            YGNodeStyleSetPaddingPercent(node, kEdges[e], s.padding[e].value);
    }
    if (s.justifyContent < 6) YGNodeStyleSetJustifyContent(node, (YGJustify)s.justifyContent);
    if (s.direction < 3) YGNodeStyleSetDirection(node, (YGDirection)s.direction);
}

// The old layers are deleted even if the new chunk turns out malformed, and an empty chunk is
// valid and gives no layers. The chunk must lie inside the archive, as its offset is found by
// subtracting the two pointers.
bool UILayer_Load(const uint8_t* chunk, uint32_t chunkSize, const uint8_t* base, uint32_t size,
                  std::string* error)
{
    UILayer_Clear();
    g_chunk = chunk;
    g_chunkSize = chunkSize;
    g_base = base;
    g_size = size;
    if (chunkSize == 0) return true;
    Reader r{base, size, {}};
    const uint32_t at = (uint32_t)(chunk - base);
    if (chunkSize < 4)
        r.Fail("the record count", at);
    else
    {
        const uint32_t n = Words_ReadU32(chunk);
        // The count is followed by that many offsets: a chunk of 20 bytes has space for (20 - 4) /
        // 4 = 4.
        if (n > (chunkSize - 4) / 4) r.Fail("the record count", at);
        for (uint32_t i = 0; r.error.empty() && i < n; ++i)
        {
            const uint32_t rec = Words_ReadU32(chunk + 4 + 4 * i);
            if (rec == 0) continue;
            if (!r.Fits(rec, 4))
            {
                r.Fail("a layer record", rec);
                break;
            }
            // Records of other types at the top level are not layers: skipped.
            if (r.U32(rec) != 0) continue;
            g_elementOrder = 10;
            UILayer* layer = r.Layer(rec);
            if (layer) g_layers.push_back(layer);
        }
    }
    if (r.error.empty()) return true;
    UILayer_Clear();
    if (error) *error = r.error;
    return false;
}

bool UILayer_Reload()
{
    // Nothing to rebuild from counts as success.
    if (!g_chunk) return true;
    return UILayer_Load(g_chunk, g_chunkSize, g_base, g_size);
}

// Pointers to layers, holders or elements kept elsewhere are dead after this.
void UILayer_Clear()
{
    for (UILayer* l : g_layers)
        delete l;
    g_layers.clear();
    g_elementOrder = 10;
}

void UILayer_Forget()
{
    UILayer_Clear();
    g_chunk = g_base = nullptr;
    g_chunkSize = g_size = 0;
}

// This is the live list and not a copy, so no iterator over it may be held across a load or a
// clear.
const std::vector<UILayer*>& UILayer_List()
{
    return g_layers;
}

// The match is exact. Of several layers with the same name the first in chunk order is found, and
// an empty string finds a layer without a name.
UILayer* UILayer_FindByName(const char* name)
{
    if (!name) return nullptr;
    for (UILayer* l : g_layers)
        if (l->name == name) return l;
    return nullptr;
}

UILayer* UILayer_FindByLayer(const CLayer* layer)
{
    // A UI layer that has no room layer holds null too, so a null argument would match it.
    if (!layer) return nullptr;
    for (UILayer* l : g_layers)
        if (l->layer == layer) return l;
    return nullptr;
}
