// The node table, node records, creation and deletion, names and the tree edits.
#include "Files/FlexPanel/FlexPanel_Node.h"

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Platform/MemoryManager.h"

#include <yoga/Yoga.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// Keeps layout nodes in a table indexed by id and ties each one to a record through the Yoga
// context pointer, so a node leads to its id, name, data and elements. A script array runs
// parallel to the table and holds the measure function of each id. The first creation registers
// the key names and builds the array, the configuration and the table on demand. Deletion hands
// the id back for reuse, and shutdown drops all of this state so that the next creation starts
// again from nothing.
int32_t g_FlexKeySlot[FK_Count];
FlexPanelHolders g_FlexPanelHolders;
namespace
{
// Every slot reads -1 until the first node registers the keys.
const bool g_slotsCleared = []
{
    // Static storage starts at zero, which would pass for a registered slot: creation compares the
    // FK_nodes entry with -1 to decide whether the keys still need registering.
    for (int32_t& slot : g_FlexKeySlot)
        slot = -1;
    return true;
}();
} // namespace

// The order is tied to the FK_ values: RegisterKeys stores the slot of name i in g_FlexKeySlot[i],
// so a name added or moved here needs the same change in the enumeration.
const char* const g_FlexKeyName[FK_Count] = {
    "alignContent",
    "alignItems",
    "alignSelf",
    "aspectRatio",
    "display",
    "flex",
    "flexGrow",
    "flexBasis",
    "flexShrink",
    "flexDirection",
    "flexWrap",
    "gapColumn",
    "gapRow",
    "rowGap",
    "gap",
    "justifyContent",
    "direction",
    "marginLeft",
    "marginRight",
    "marginTop",
    "marginBottom",
    "marginStart",
    "marginEnd",
    "marginHorizontal",
    "marginVertical",
    "margin",
    "marginInline",
    "paddingLeft",
    "paddingRight",
    "paddingTop",
    "paddingBottom",
    "paddingStart",
    "paddingEnd",
    "paddingHorizontal",
    "paddingVertical",
    "padding",
    "borderLeft",
    "borderRight",
    "borderTop",
    "borderBottom",
    "borderStart",
    "borderEnd",
    "borderHorizontal",
    "borderVertical",
    "border",
    "borderWidth",
    "left",
    "right",
    "top",
    "bottom",
    "start",
    "end",
    "horizontal",
    "vertical",
    "position",
    "positionType",
    "minWidth",
    "maxWidth",
    "minHeight",
    "maxHeight",
    "width",
    "height",
    "nodes",
    "name",
    "data",
    "hadOverflow",
    "value",
    "unit",
    "layerElements",
    "clipContent",
};

namespace
{
YGConfigRef g_config = nullptr;
// NaN means that no script has set a scale, and Yoga's own default then stays in force.
float g_scale = NAN; // the scale set by a script, kept across a new configuration
// The node table: a deleted node's slot (and its id) goes to the next node made,
// the first free one first, so a game that builds and deletes trees keeps the
// table, the measure array and the handle range at its most nodes alive at once.
YGNodeRef* g_nodes = nullptr;
int32_t g_nextId = 0;    // one past the highest slot used
// A lower bound rather than a known free slot: the slot it names may be in use, so creation scans
// upwards from it.
int32_t g_firstFree = 0; // no free slot below it
int32_t g_capacity = 0;
RefArray* g_measure = nullptr;
bool g_inLayout = false;

// Creates the configuration at first use. After a failed creation it returns null and tries again
// at the next call.
YGConfigRef Config()
{
    if (!g_config)
    {
        g_config = YGConfigNew();
        if (g_config && !std::isnan(g_scale)) YGConfigSetPointScaleFactor(g_config, g_scale);
    }
    return g_config;
}

void RegisterKeys()
{
    for (int32_t i = 0; i < FK_Count; ++i)
        g_FlexKeySlot[i] = Variable_FindOrAddSlot(g_FlexKeyName[i]);
}

bool EnsureMeasureArray()
{
    if (g_measure) return true;
    g_measure = RefArray_Create();
    if (!g_measure) return false;
    GC_AddRoot(g_measure->owner);
    return true;
}

// Writes one measure entry through a temporary array value, because the array code may put a
// different array into that value. g_measure and its GC root must then move together, or the
// collector would guard the old array while the new one is in use.
void SetMeasureEntry(int32_t id, const RValue* v)
{
    if (!g_measure) return;
    RValue holder;
    holder.pArr = g_measure;
    holder.flags = 0;
    holder.kind = RVK_Array;
    RefArray_SetEntry(&holder, v, nullptr, id);
    if (holder.pArr != g_measure && holder.pArr)
    {
        // A copy on write moved the elements: the root follows them.
        GC_RemoveRoot(g_measure->owner);
        g_measure = holder.pArr;
        GC_AddRoot(g_measure->owner);
    }
}

// Makes slot id usable, growing by half with a minimum of 10: the capacities run 10, 15, 22, 33.
// The added slots are not cleared, so readers must stay below g_nextId. When the allocation fails,
// the old table stays as it was.
bool GrowTable(int32_t id)
{
    if (id < g_capacity) return true;
    int64_t grown = (int64_t)g_capacity * 3 / 2;
    if (grown <= 10) grown = 10;
    if (grown <= id) grown = (int64_t)id + 1;
    auto* table = (YGNodeRef*)MemMgr_Alloc((size_t)grown * sizeof(YGNodeRef));
    if (!table) return false;
    if (g_nodes) std::memcpy(table, g_nodes, (size_t)g_capacity * sizeof(YGNodeRef));
    MemMgr_Free(g_nodes);
    g_nodes = table;
    g_capacity = (int32_t)grown;
    return true;
}

char* CopyText(const char* text)
{
    size_t n = std::strlen(text);
    auto* p = (char*)MemMgr_Alloc(n + 1);
    if (p) std::memcpy(p, text, n + 1);
    return p;
}

YGSize MeasureThunk(YGNodeConstRef node, float width, YGMeasureMode wm, float height, YGMeasureMode hm);
} // namespace

// The script side of measuring, in FlexPanel_Layout.cpp.
YGSize FlexPanel_MeasureCallback(YGNodeConstRef node, float width, YGMeasureMode wm, float height,
                                 YGMeasureMode hm);

namespace
{
YGSize MeasureThunk(YGNodeConstRef node, float width, YGMeasureMode wm, float height, YGMeasureMode hm)
{
    return FlexPanel_MeasureCallback(node, width, wm, height, hm);
}
} // namespace

int32_t FlexPanel_KeyOfSlot(int32_t slot)
{
    // Unregistered keys hold -1 as well, so a search for -1 would wrongly match the first key.
    if (slot < 0) return -1;
    for (int32_t i = 0; i < FK_Count; ++i)
        if (g_FlexKeySlot[i] == slot) return i;
    return -1;
}

void FlexPanelNodeRecord::SetName(const char* text)
{
    // The copy is made before the old name is freed, so text may point into the current name, and
    // a failed allocation leaves both name and hash unchanged.
    char* copy = CopyText(text ? text : "");
    if (!copy) return;
    MemMgr_Free(name);
    name = copy;
    nameHash = Variable_FindOrAddSlot(name);
}

void FlexPanelNodeRecord::SetData(CScriptObject* obj)
{
    // Null does not clear the data, and setting the same object again adds no second root.
    if (!obj || obj == data) return;
    if (data) GC_RemoveRoot(data);
    data = obj;
    GC_AddRoot(obj);
}

FlexNode FlexPanel_CreateNode(UIElementHolder* holder)
{
    if (g_FlexKeySlot[FK_nodes] == -1) RegisterKeys();
    if (!EnsureMeasureArray()) return nullptr;
    YGConfigRef config = Config();
    if (!config) return nullptr;
    // Takes the lowest free id. With 0, 1 and 2 alive, deleting 1 sets g_firstFree to 1; the next
    // node gets 1, and the one after it skips 2 and gets 3.
    int32_t id = g_firstFree;
    while (id < g_nextId && g_nodes[id])
        ++id;
    // Everything that can fail comes before the table entry is written, so a null return leaves no
    // half-made node in the table.
    if (id == INT32_MAX || !GrowTable(id)) return nullptr;
    auto* record = (FlexPanelNodeRecord*)MemMgr_Alloc(sizeof(FlexPanelNodeRecord));
    if (!record) return nullptr;
    YGNodeRef node = YGNodeNewWithConfig(config);
    if (!node)
    {
        MemMgr_Free(record);
        return nullptr;
    }
    g_nodes[id] = node;
    g_firstFree = id + 1;
    if (id == g_nextId) ++g_nextId;
    std::memset(record, 0, sizeof *record);
    record->id = id;
    record->elements = holder;
    RValue undef = RValue_Undefined();
    // A reused id must not inherit a measure function from its former node.
    SetMeasureEntry(id, &undef);
    YGNodeSetContext(node, record);
    return node;
}

void FlexPanel_DeleteNode(FlexNode node, bool recursive)
{
    if (!node) return;
    if (recursive)
    {
        int32_t n = (int32_t)YGNodeGetChildCount(node);
        // Freeing a child unlinks it from its parent and the next one moves to index 0, so three
        // children are deleted by taking index 0 three times. Without recursive, the children live
        // on as roots with their ids intact.
        for (int32_t i = 0; i < n; ++i)
            FlexPanel_DeleteNode(YGNodeGetChild(node, 0), true);
    }
    // Read before the node is freed, since the context pointer is stored in the node.
    auto* record = (FlexPanelNodeRecord*)YGNodeGetContext(node);
    YGNodeFree(node);
    if (!record) return;
    if (record->elements && g_FlexPanelHolders.release) g_FlexPanelHolders.release(record->elements, false);
    RValue undef = RValue_Undefined();
    SetMeasureEntry(record->id, &undef);
    if (record->id >= 0 && record->id < g_nextId && g_nodes[record->id] == node)
    {
        g_nodes[record->id] = nullptr;
        // Keeps the rule that no slot below g_firstFree is free. g_nextId is not lowered, so walks
        // up to it must expect null entries.
        if (record->id < g_firstFree) g_firstFree = record->id;
    }
    if (record->data) GC_RemoveRoot(record->data);
    MemMgr_Free(record->name);
    MemMgr_Free(record);
}

FlexPanelNodeRecord* FlexPanel_GetRecord(FlexNode node)
{
    return node ? (FlexPanelNodeRecord*)YGNodeGetContext(node) : nullptr;
}

UIElementHolder* FlexPanel_GetElements(FlexNode node)
{
    FlexPanelNodeRecord* r = FlexPanel_GetRecord(node);
    return r ? r->elements : nullptr;
}

int32_t FlexPanel_GetNodeId(FlexNode node)
{
    FlexPanelNodeRecord* r = FlexPanel_GetRecord(node);
    return r ? r->id : -1;
}

void FlexPanel_SetNodeName(FlexNode node, const char* text)
{
    if (FlexPanelNodeRecord* r = FlexPanel_GetRecord(node)) r->SetName(text);
}

// Searches depth first, the node itself before its children, and returns the first match. With
// text the names are compared; with null text the hash decides.
FlexNode FlexPanel_FindNode(FlexNode node, const char* text, int32_t hash)
{
    if (!node) return nullptr;
    FlexPanelNodeRecord* r = FlexPanel_GetRecord(node);
    if (r)
    {
        if (text ? (r->name && std::strcmp(r->name, text) == 0) : r->nameHash == hash) return node;
    }
    size_t n = YGNodeGetChildCount(node);
    for (size_t i = 0; i < n; ++i)
        if (FlexNode found = FlexPanel_FindNode(YGNodeGetChild(node, i), text, hash)) return found;
    return nullptr;
}

int32_t FlexPanel_NextId()
{
    return g_nextId;
}

FlexNode FlexPanel_NodeById(int32_t id)
{
    return (id >= 0 && id < g_nextId) ? g_nodes[id] : nullptr;
}

// The pointer goes stale when a creation grows the table, so fetch it again after making nodes.
const void* const* FlexPanel_Table()
{
    return (const void* const*)g_nodes;
}

RValue FlexPanel_Handle(FlexNode node)
{
    RValue v = RValue_Undefined();
    int32_t id = FlexPanel_GetNodeId(node);
    if (id < 0) return v;
    RValue_SetRef(v, FLEXPANEL_REF, id);
    return v;
}

// Points into the array itself: a caller that runs script code while using the value should copy
// it first, as the measure callback does.
RValue* FlexPanel_MeasureSlot(int32_t id)
{
    if (!g_measure || id < 0 || id >= RefArray_GetLength(g_measure)) return nullptr;
    return RefArray_GetItem(g_measure, id);
}

bool FlexPanel_HasMeasureFunction(FlexNode node)
{
    RValue* v = FlexPanel_MeasureSlot(FlexPanel_GetNodeId(node));
    return v && RValue_Kind(*v) != RVK_Undefined;
}

void FlexPanel_StoreMeasureFunction(FlexPanelNodeRecord* record, const RValue* value)
{
    if (record) SetMeasureEntry(record->id, value);
}

int32_t FlexPanel_ChildCount(FlexNode node)
{
    return node ? (int32_t)YGNodeGetChildCount(node) : 0;
}

FlexNode FlexPanel_Child(FlexNode node, int32_t index)
{
    if (!node || index < 0 || index >= FlexPanel_ChildCount(node)) return nullptr;
    return YGNodeGetChild(node, (size_t)index);
}

FlexNode FlexPanel_Parent(FlexNode node)
{
    return node ? YGNodeGetParent(node) : nullptr;
}

// Tells whether candidate is node or lies above it; inserting such a candidate under node would
// close a loop in the tree.
bool FlexPanel_IsSelfOrAncestor(FlexNode node, FlexNode candidate)
{
    for (FlexNode n = node; n; n = YGNodeGetParent(n))
        if (n == candidate) return true;
    return false;
}

// Counts nodes, not edges: a root has depth 1 and null has 0.
int32_t FlexPanel_Depth(FlexNode node)
{
    int32_t depth = 0;
    for (FlexNode n = node; n; n = YGNodeGetParent(n))
        ++depth;
    return depth;
}

// Counts levels, a leaf being 1. Added to the depth of a future parent it gives the depth reached
// after insertion: 3 plus 2 makes 5.
int32_t FlexPanel_Height(FlexNode node)
{
    if (!node) return 0;
    int32_t tallest = 0;
    size_t n = YGNodeGetChildCount(node);
    for (size_t i = 0; i < n; ++i)
        tallest = std::max(tallest, FlexPanel_Height(YGNodeGetChild(node, i)));
    return tallest + 1;
}

void FlexPanel_InsertChild(FlexNode node, FlexNode child, int32_t index)
{
    // A node with children is never measured by a script function.
    YGNodeSetMeasureFunc(node, nullptr);
    // Yoga aborts when the parent still has a measure function or the child already has a parent,
    // so the child must be detached first.
    YGNodeInsertChild(node, child, (size_t)index);
}

void FlexPanel_RemoveChild(FlexNode node, FlexNode child)
{
    YGNodeRemoveChild(node, child);
}

void FlexPanel_RemoveAllChildren(FlexNode node)
{
    // The children are detached, not freed: they keep their records and ids until they are
    // deleted.
    YGNodeRemoveAllChildren(node);
}

bool FlexPanel_InLayout()
{
    return g_inLayout;
}

void FlexPanel_CalculateLayout(FlexNode node, float width, float height, int32_t direction)
{
    // The destructor clears the flag even when a script measure function leaves the layout by an
    // exception.
    struct Guard
    {
        Guard() { g_inLayout = true; }
        ~Guard() { g_inLayout = false; }
    } guard;
    YGNodeCalculateLayout(node, width, height, (YGDirection)direction);
}

void FlexPanel_GetLayout(FlexNode node, float* left, float* top, float* width, float* height)
{
    *left = YGNodeLayoutGetLeft(node);
    *top = YGNodeLayoutGetTop(node);
    *width = YGNodeLayoutGetWidth(node);
    *height = YGNodeLayoutGetHeight(node);
}

void FlexPanel_SetMeasureCallback(FlexNode node, bool on)
{
    if (on)
    {
        YGNodeSetMeasureFunc(node, MeasureThunk);
        // Yoga accepts this call on a leaf with a measure function, so the function is set first.
        // Marking the node dirty discards the size cached from an earlier function.
        YGNodeMarkDirty(node);
    }
    else
    {
        YGNodeSetMeasureFunc(node, nullptr);
    }
}

float FlexPanel_StyleValue(double v)
{
    if (std::isnan(v)) return (float)v;
    // An infinite value means unset to Yoga. Large finite values are clamped instead: 3e9 becomes
    // 2147483520 and -3e9 its negative.
    if (std::isinf(v)) return YGUndefined;
    constexpr float kLargest = 2147483520.0f; // the float below 2^31
    if (v >= 2147483648.0) return kLargest;
    if (v <= -2147483648.0) return -kLargest;
    return (float)v;
}

float FlexPanel_GetRoundingScale()
{
    YGConfigRef config = Config();
    return config ? YGConfigGetPointScaleFactor(config) : 1.0f;
}

void FlexPanel_SetRoundingScale(float scale)
{
    // Stored first, so the scale survives when no configuration can be made now, and Config
    // applies it to a later one.
    g_scale = scale;
    if (YGConfigRef config = Config()) YGConfigSetPointScaleFactor(config, scale);
}

void FlexPanel_Shutdown()
{
    // Every node still alive goes with the game: the names its keys and hashes
    // are slots of are renumbered by the next game.
    for (int32_t id = 0; id < g_nextId; ++id)
    {
        if (!g_nodes[id]) continue;
        auto* record = (FlexPanelNodeRecord*)YGNodeGetContext(g_nodes[id]);
        // Parents and children can be freed in id order because Yoga unlinks a node from both
        // sides as it frees it.
        YGNodeFree(g_nodes[id]);
        g_nodes[id] = nullptr;
        if (record)
        {
            // A script's node still holding elements: the rooms are gone by now.
            if (record->elements && g_FlexPanelHolders.release)
                g_FlexPanelHolders.release(record->elements, true);
            if (record->data) GC_RemoveRoot(record->data);
            MemMgr_Free(record->name);
            MemMgr_Free(record);
        }
    }
    MemMgr_Free(g_nodes);
    g_nodes = nullptr;
    g_nextId = 0;
    g_firstFree = 0;
    g_capacity = 0;
    if (g_measure) GC_RemoveRoot(g_measure->owner);
    g_measure = nullptr;
    // Back to -1, so the first node of the next game registers the keys again.
    for (int32_t& slot : g_FlexKeySlot)
        slot = -1;
    // Freed after the nodes, which refer to it. g_scale is not reset here and carries over to the
    // next configuration.
    if (g_config) YGConfigFree(g_config);
    g_config = nullptr;
}
