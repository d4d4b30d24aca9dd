// UI layers: trees of flex panel boxes read from the archive's UI layer chunk,
// each box holding layer elements (instances, sequences, sprites, texts).
//
// The loader builds one UILayer per layer record, a UINode per nested node record,
// and each holder's elements numbered 10, 20, ... in depth-first order within a
// layer. The flex nodes exist from the load onward; room layers are made later.
// A holder is reached from its flex node's record (FlexPanel_GetElements): the
// tree below a UILayer is owned by it and deleted with it.
#pragma once
#include "Files/FlexPanel/FlexPanel_Node.h"

#include <cstdint>
#include <string>
#include <vector>

struct UILength
{
    float value = 0.0f;
    uint32_t unit = 0; // 0 undefined, 1 points, 2 percent, 3 auto
};

struct UIContainerStyle
{
    uint32_t alignItems = 0, flexDirection = 0, flexWrap = 0, alignContent = 0;
    float gapRow = 0.0f, gapColumn = 0.0f;
    UILength padding[4]; // left, right, top, bottom
    uint32_t justifyContent = 0, direction = 0;
};

struct UIFlexProperties
{
    uint8_t visible = 1;
    int32_t anchor = 0;
    uint8_t stretchWidth = 0, stretchHeight = 0;
    uint8_t tileHorizontal = 0, tileVertical = 0;
    uint8_t keepAspect = 0;
};

enum UIElementKind : int32_t
{
    UIE_Instance = 3,
    UIE_Sequence = 4,
    UIE_Sprite = 5,
    UIE_Text = 6,
};

struct UIElement
{
    explicit UIElement(int32_t k) : kind(k) {}
    // Removes its room element from the current room when it still has one.
    virtual ~UIElement();
    int32_t kind;
    int32_t order = 0;
    int32_t dataOrder = 0; // the order the element's data reports ("elementOrder"); shifts leave it
    int32_t roomElementId = -1;
    float x = 0.0f, y = 0.0f;
    UIFlexProperties flex;
};

struct UIInstanceElement : UIElement
{
    UIInstanceElement() : UIElement(UIE_Instance) {}
    // The variables struct leaves the collector's root set.
    ~UIInstanceElement() override;
    int32_t objectIndex = -1;
    int32_t instanceId = -1;                       // negative: a new id when the instance is made
    int32_t creationCode = -1, preCreateCode = -1; // code table entries
    float scaleX = 1.0f, scaleY = 1.0f, imageSpeed = 1.0f, imageIndex = 0.0f;
    uint32_t colour = 0xFFFFFFFFu;
    float angle = 0.0f;
    CScriptObject* variables = nullptr;
    int32_t madeId = -1;
};

// Sequence and sprite elements share one record form.
struct UIAssetElement : UIElement
{
    explicit UIAssetElement(int32_t k) : UIElement(k) {}
    const char* name = nullptr;
    int32_t index = -1; // sequence or sprite
    float scaleX = 1.0f, scaleY = 1.0f;
    uint32_t colour = 0xFFFFFFFFu;
    float imageSpeed = 1.0f;
    int32_t speedType = 0;
    float frame = 0.0f; // head position or image index
    float angle = 0.0f;
};

struct UITextElement : UIElement
{
    UITextElement() : UIElement(UIE_Text) {}
    const char* name = nullptr;
    int32_t font = -1;
    float scaleX = 1.0f, scaleY = 1.0f, angle = 0.0f;
    uint32_t colour = 0xFFFFFFFFu;
    float originX = 0.0f, originY = 0.0f;
    std::string text;
    int32_t alignment = 0;
    float charSpacing = 0.0f, lineSpacing = 0.0f, paragraphSpacing = 0.0f;
    float frameWidth = 0.0f, frameHeight = 0.0f;
    bool wrap = false, wrapMode = false;
    int32_t origin = 0;
};

struct UIElementHolder
{
    UIElementHolder() = default;
    UIElementHolder(const UIElementHolder&) = delete;
    UIElementHolder& operator=(const UIElementHolder&) = delete;
    virtual ~UIElementHolder();
    virtual bool IsUILayerRoot() const { return false; }
    FlexNode node = nullptr;
    std::vector<UIElement*> elements;
};

struct UINode : UIElementHolder
{
    bool clipContent = false;
    UILength width, height, minWidth, minHeight, maxWidth, maxHeight;
    UILength position[4]; // left, right, top, bottom
    int32_t positionType = 0, alignSelf = 0;
    UILength margin[4];
    float flexGrow = 0.0f, flexShrink = 0.0f;
};

class CLayer;
struct UILayer : UIElementHolder
{
    // Deletes the flex tree and every holder below it.
    ~UILayer() override;
    bool IsUILayerRoot() const override { return true; }
    UIContainerStyle style;
    std::string name;
    int32_t kind = 0; // 1 GUI area, 2 view area
    bool visible = true;
    bool laidOut = false;
    CLayer* layer = nullptr;
    float area[4] = {}; // left, top, right, bottom of the last layout
    int32_t space = 0;  // draw space of the last layout (2 or 4)
    float offsetX = 0.0f, offsetY = 0.0f;
};

// Reads the chunk (payload, its size, the archive and its size, since offsets are
// absolute); false with a message in *error for a malformed chunk, after which no
// UI layer is kept.
bool UILayer_Load(const uint8_t* chunk, uint32_t chunkSize, const uint8_t* base, uint32_t size,
                  std::string* error = nullptr);
// Builds the UI layers again from the kept chunk (a restarted game).
bool UILayer_Reload();
// Deletes every UI layer and sets the element order back to 10 (game end).
void UILayer_Clear();
// Forgets the kept chunk as well (the archive is unloaded).
void UILayer_Forget();

const std::vector<UILayer*>& UILayer_List();
UILayer* UILayer_FindByName(const char* name);
UILayer* UILayer_FindByLayer(const CLayer* layer);

void UIStyle_ApplyContainer(const UIContainerStyle& style, FlexNode node);

// ---- at run time --------------------------------------------------------------------------------
// At every room start (after the carried layers are back in): the first one makes
// each UI layer's room layer at depths 1, 2, ..., attaches its elements and lays
// it out; later ones find the layers carried over and do nothing.
void UILayer_RoomStart();
// First thing at game end: the room layers destroyed, the UI layers deleted.
void UILayer_GameEnd();
// Lays out a UI layer in area (left, top, right, bottom) for a draw space (2 view,
// 4 GUI) and places its elements; skipped for a layer of another draw space and
// for a hidden one already laid out.
void UILayer_Layout(UILayer* layer, const float area[4], int32_t space);
void UILayer_LayoutAll(const float area[4], int32_t space);
// The leaf measures run so far (what a layout costs beyond Yoga's own work).
int64_t UILayer_MeasureCalls();
// Again with the last area and draw space; null is ignored.
void UILayer_Relayout(UILayer* layer);
// (0, 0, w, h): the room's size, or the first visible view's port.
void UILayer_GetViewArea(float out[4]);
// Display none on a node hides its subtree's elements whatever visible says.
void UIElementHolder_SetVisible(UIElementHolder* holder, bool visible);
// Makes the room elements of the holder's subtree (children first) on a room
// layer; with runEvents an instance gets its pre-create and Create events.
void UIElementHolder_AttachElements(UIElementHolder* holder, CLayer* layer, bool runEvents);
// Leaves measure their elements; nodes with children measure nothing.
void UIElementHolder_RefreshMeasure(UIElementHolder* holder);
int32_t UIElementHolder_MaxOrder(const UIElementHolder* holder); // 0 without elements
void UIElementHolder_ShiftOrders(UIElementHolder* holder, int32_t delta);

// ---- the struct form ("layerElements") ----------------------------------------------------------
// A holder for an existing node, made its node's holder at once (replacing the
// one it had), with its elements read from the array (null: none). Null for a UI
// layer's root, which keeps its layer.
UINode* UINode_CreateForNode(FlexNode node, const RValue* array, bool clip);
void UIElementHolder_LoadElementArray(UIElementHolder* holder, FlexNode node, const RValue* array);
// A new array of one struct per element, in list order.
RValue UIElementHolder_ExportElements(const UIElementHolder* holder);
