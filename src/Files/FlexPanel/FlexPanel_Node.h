// Flex panels: trees of flexbox boxes laid out by Yoga. A node is a Yoga node
// whose context holds the runner's record; the node table gives every node a
// script handle (a "flexpanel" ref) whose id is its slot. A deleted node's slot is
// free for the next node made (the first free slot first), as in the runner's
// other tables: a handle kept past its node's deletion may name a later node.
//
// Yoga's headers stay inside this folder's .cpp files: callers see the node as an
// opaque pointer.
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstdint>

struct YGNode;
using FlexNode = YGNode*;
class CScriptObject;

inline constexpr uint32_t FLEXPANEL_REF = 0x8000007;

// The holder of a node's layer elements (Files/UILayer): set on the boxes of UI
// layers, deleted with its node unless it is a UI layer's root.
struct UIElementHolder;

// What a node's holder is asked when its node goes: a box's holder is deleted
// with it, a UI layer's root stays with its layer; at game end the rooms are
// gone, so its elements forget their room elements first. The UI layers above
// make the holders and fill this in before main (Files/UILayer/UILayer_Load.cpp);
// left empty there are none.
struct FlexPanelHolders
{
    void (*release)(UIElementHolder* holder, bool gameEnd) = nullptr;
};
extern FlexPanelHolders g_FlexPanelHolders;

struct FlexPanelNodeRecord
{
    char* name;
    CScriptObject* data;
    int32_t nameHash;
    int32_t id;
    UIElementHolder* elements;

    void SetName(const char* text);
    // A struct replaces the data; the old one leaves the collector's roots.
    void SetData(CScriptObject* obj);
};

// The 70 key names of flex panel data, registered as variable slots by the
// first node creation (-1 before).
enum FlexKey : int32_t
{
    FK_alignContent,
    FK_alignItems,
    FK_alignSelf,
    FK_aspectRatio,
    FK_display,
    FK_flex,
    FK_flexGrow,
    FK_flexBasis,
    FK_flexShrink,
    FK_flexDirection,
    FK_flexWrap,
    FK_gapColumn,
    FK_gapRow,
    FK_rowGap,
    FK_gap,
    FK_justifyContent,
    FK_direction,
    FK_marginLeft,
    FK_marginRight,
    FK_marginTop,
    FK_marginBottom,
    FK_marginStart,
    FK_marginEnd,
    FK_marginHorizontal,
    FK_marginVertical,
    FK_margin,
    FK_marginInline,
    FK_paddingLeft,
    FK_paddingRight,
    FK_paddingTop,
    FK_paddingBottom,
    FK_paddingStart,
    FK_paddingEnd,
    FK_paddingHorizontal,
    FK_paddingVertical,
    FK_padding,
    FK_borderLeft,
    FK_borderRight,
    FK_borderTop,
    FK_borderBottom,
    FK_borderStart,
    FK_borderEnd,
    FK_borderHorizontal,
    FK_borderVertical,
    FK_border,
    FK_borderWidth,
    FK_left,
    FK_right,
    FK_top,
    FK_bottom,
    FK_start,
    FK_end,
    FK_horizontal,
    FK_vertical,
    FK_position,
    FK_positionType,
    FK_minWidth,
    FK_maxWidth,
    FK_minHeight,
    FK_maxHeight,
    FK_width,
    FK_height,
    FK_nodes,
    FK_name,
    FK_data,
    FK_hadOverflow,
    FK_value,
    FK_unit,
    FK_layerElements,
    FK_clipContent,
    FK_Count
};
extern int32_t g_FlexKeySlot[FK_Count];
extern const char* const g_FlexKeyName[FK_Count];
// The key index of a variable slot, or -1.
int32_t FlexPanel_KeyOfSlot(int32_t slot);

// Null when Yoga cannot allocate a node.
FlexNode FlexPanel_CreateNode(UIElementHolder* holder);
void FlexPanel_DeleteNode(FlexNode node, bool recursive);
FlexPanelNodeRecord* FlexPanel_GetRecord(FlexNode node);
UIElementHolder* FlexPanel_GetElements(FlexNode node);
int32_t FlexPanel_GetNodeId(FlexNode node);
void FlexPanel_SetNodeName(FlexNode node, const char* text);
// Pre-order search of the subtree, the node first: by exact name when text is
// given, else by name hash.
FlexNode FlexPanel_FindNode(FlexNode node, const char* text, int32_t hash);

// The node table: one past the highest id used (the handle range) and the node of
// an id (null when deleted or out of range).
int32_t FlexPanel_NextId();
FlexNode FlexPanel_NodeById(int32_t id);
const void* const* FlexPanel_Table();
RValue FlexPanel_Handle(FlexNode node);

// The measure-function slot of a node (undefined when none).
RValue* FlexPanel_MeasureSlot(int32_t id);
bool FlexPanel_HasMeasureFunction(FlexNode node);
void FlexPanel_StoreMeasureFunction(FlexPanelNodeRecord* record, const RValue* value);

// Tree queries and edits (the preconditions are the callers'; the builtins check
// them before any of these reach Yoga).
int32_t FlexPanel_ChildCount(FlexNode node);
FlexNode FlexPanel_Child(FlexNode node, int32_t index);
FlexNode FlexPanel_Parent(FlexNode node);
// True when candidate is node itself or one of its ancestors.
bool FlexPanel_IsSelfOrAncestor(FlexNode node, FlexNode candidate);
// Trees nest at most this many levels: the layout, the search, the export and the
// recursive deletion each take a native frame per level.
inline constexpr int32_t FLEXPANEL_MAX_DEPTH = 256;
// The levels from the root down to node (1 for a root).
int32_t FlexPanel_Depth(FlexNode node);
// The levels of node's subtree (1 for a leaf).
int32_t FlexPanel_Height(FlexNode node);
void FlexPanel_InsertChild(FlexNode node, FlexNode child, int32_t index);
void FlexPanel_RemoveChild(FlexNode node, FlexNode child);
void FlexPanel_RemoveAllChildren(FlexNode node);

// While a layout runs, measure functions may not change trees or lay out again.
bool FlexPanel_InLayout();
void FlexPanel_CalculateLayout(FlexNode node, float width, float height, int32_t direction);
// Installs or removes the engine's measure callback for the script function.
void FlexPanel_SetMeasureCallback(FlexNode node, bool on);
// The laid-out box relative to the parent.
void FlexPanel_GetLayout(FlexNode node, float* left, float* top, float* width, float* height);
// A style number (length, gap, border, flex factor, ratio) as Yoga may be given
// it: Yoga casts a value it stores to int to see whether it packs, so NaN stays
// (undefined), an infinity becomes undefined (what Yoga makes of an infinite
// length) and a magnitude of 2^31 or more comes down to the largest float below.
// Every style value from a script, flex panel data or a UI layer passes here.
float FlexPanel_StyleValue(double v);
float FlexPanel_GetRoundingScale();
void FlexPanel_SetRoundingScale(float scale);

// Releases the shared Yoga configuration (the runner's shutdown).
void FlexPanel_Shutdown();
