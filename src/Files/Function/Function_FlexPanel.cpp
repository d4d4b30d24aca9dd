// The flex panel builtins: trees, styles, layout and measure functions, and flex
// panel data (a struct, or JSON text of the same shape) in and out.
//
// Yoga's own preconditions are assertions that end the program, so everything a
// script passes is checked here first: edges, gutters and enum numbers against
// their ranges, a child that already has a parent or would close a cycle, a
// measure function on a node with children, a negative or non-finite scale. A
// measure function runs inside the layout; while it does, a tree may not be
// changed or laid out again.
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Function/Function_FlexPanel.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Debug/Debug_View.h"
#include "Files/FlexPanel/FlexPanel_Node.h"
#include "Files/Graphics/Display_Gui.h"
#include "Files/UILayer/UILayer.h"
#include "Files/Function/Function_Json.h"
#include "Platform/Console.h"

#include <json-c/json.h>
#include <yoga/Yoga.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Script calls arrive in functions of this one signature: args holds argc values and the result is
// left in r. A typical body checks the argument count, turns args[0] into a node, range-checks the
// numbers and only then calls Yoga through a table of function pointers or a FlexPanel_ helper.
// Import walks a struct and applies its members key by key, recursing into "nodes", while export
// walks a node and writes back the members that differ from their defaults, so the enum tables and
// key arrays serve both directions. InitFlexPanelFunctions must name each F_ function for scripts
// to reach it.
#define FP_BUILTIN(name)                                                                                     \
    static void F_##name(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)

namespace
{
// [SECTION] Enum tables ------------------------------------------------------------------------

struct EnumName
{
    // A null name ends a table, so the lookups need no separate length; an entry placed after the
    // null one would not be found.
    const char* name;
    // This number is cast straight to the matching Yoga enum, so it must stay equal to Yoga's own
    // value.
    int32_t value;
};

// "stretch" and "initial" share the value 4. Reading accepts both names, while writing takes the
// first match, so 4 is exported as "stretch"; moving "initial" forward would change the exported
// text.
const EnumName kAlign[] = {{"auto", 0},     {"stretch", 4},       {"center", 2},       {"flex-start", 1},
                           {"flex-end", 3}, {"space-between", 6}, {"space-around", 7}, {"space-evenly", 8},
                           {"initial", 4},  {nullptr, 0}};
// ApplyStyleKey also uses this table to tell a position type from a length under the "position"
// key, so a name added here can no longer be read as a length there.
const EnumName kPositionType[] = {{"static", 0}, {"relative", 1}, {"absolute", 2}, {nullptr, 0}};
// "initial" and "no-wrap" both read as 0. Neither is exported, because ExportInto treats 0 as the
// default and leaves the member out.
const EnumName kWrap[] = {{"initial", 0}, {"no-wrap", 0}, {"wrap", 1}, {"wrap-reverse", 2}, {nullptr, 0}};
const EnumName kDisplay[] = {{"flex", 0}, {"none", 1}, {nullptr, 0}};
// The numbers follow Yoga, where column is 0 and row is 2, not the order of the entries. An
// exported node without this member is therefore a column.
const EnumName kFlexDirection[] = {
    {"row", 2}, {"row-reverse", 3}, {"column", 0}, {"column-reverse", 1}, {nullptr, 0}};
// In Yoga center is 1 and flex-end is 2, which is why the values do not rise with the entries.
const EnumName kJustify[] = {{"flex-start", 0},   {"flex-end", 2},     {"center", 1}, {"space-between", 3},
                             {"space-around", 4}, {"space-evenly", 5}, {nullptr, 0}};
// "inherit" is 0, the value ExportInto omits, so a node that takes its direction from its parent
// exports no direction.
const EnumName kDirection[] = {{"ltr", 1}, {"rtl", 2}, {"inherit", 0}, {nullptr, 0}};

// Finds a name by exact, case-sensitive comparison. *out is written on a match only, so a caller's
// preset value survives a miss, and ApplyEnum relies on the false result to leave the style as it
// was.
bool LookupEnum(const EnumName* table, const char* name, int32_t* out)
{
    for (const EnumName* e = table; e->name; ++e)
        if (std::strcmp(e->name, name) == 0)
        {
            *out = e->value;
            return true;
        }
    return false;
}

// The reverse of LookupEnum: the first entry with the value wins, which decides between two names
// for one value. A value without an entry gives an empty text, not null, so the result can go to
// PutText without a check.
const char* EnumText(const EnumName* table, int32_t value)
{
    for (const EnumName* e = table; e->name; ++e)
        if (e->value == value) return e->name;
    return "";
}

// [SECTION] Arguments --------------------------------------------------------------------------

bool Count(int32_t argc, int32_t want, const char* name)
{
    // More arguments than wanted pass. The builtins with optional arguments use this for their
    // minimum and then look at argc themselves.
    if (argc >= want) return true;
    VM_Error("%s() - wrong number of arguments", name);
    return false;
}

// Turns a script argument into a live node, or reports it and returns null; callers must stop on
// null before they touch the node or its record. The index in the message counts from 0, as args
// does.
FlexNode NodeArg(const RValue* args, int32_t i)
{
    int32_t id =
        Arg_GetRefInRange(args, i, FLEXPANEL_REF, FlexPanel_NextId(), FlexPanel_Table(), false, false);
    FlexNode node = FlexPanel_NodeById(id);
    if (!node) VM_Error("invalid flexpanel node at argument %d", i);
    return node;
}

// A change to a tree from a measure function, while the layout walks that tree.
bool NotInLayout(const char* name)
{
    // Called by the builtins that change styles, children or measure functions, and by the one
    // that starts a layout. Getters and the name and data setters do not call it, so a measure
    // function may still use those.
    if (!FlexPanel_InLayout()) return true;
    VM_Error("%s() - flexpanel nodes cannot be changed or laid out while a layout is running", name);
    return false;
}

// Checks that a script number lies in 0..count-1 before it is cast to a Yoga enum.
bool RangeOk(int32_t value, int32_t count, const char* name, const char* what)
{
    // One unsigned comparison covers both ends: -1 becomes 4294967295, which is not below 9, so it
    // fails just as 9 does.
    if ((uint32_t)value < (uint32_t)count) return true;
    VM_Error("%s() - invalid %s parameter value", name, what);
    return false;
}

// The values of YGEdge, from left to all edges; a script's edge number must be 0..8.
constexpr int32_t kEdges = 9;
// The values of YGGutter: column, row and all, numbered 0..2.
constexpr int32_t kGutters = 3;

// Tells an argument passed as undefined from one that was left out. It reads the cell, so argc
// must already cover the index.
bool IsUndefined(const RValue& v)
{
    return RValue_Kind(v) == RVK_Undefined;
}

// [SECTION] Styles -----------------------------------------------------------------------------

// The enum properties: the setter, the getter, the number of Yoga's values and
// the names of flex panel data.
struct EnumProperty
{
    // Takes a plain number and casts it without a check, so the caller must have validated it:
    // SetEnum does so with RangeOk, and flex panel data goes through LookupEnum, which yields
    // table values only.
    void (*set)(YGNodeRef, int32_t);
    int32_t (*get)(YGNodeRef);
    // The bound RangeOk uses for script numbers. It counts Yoga's values and not the entries of
    // names, which may hold aliases and a terminator.
    int32_t count;
    const EnumName* names;
};

// Lambdas without captures convert to plain function pointers. They give Yoga's differently typed
// setters and getters one int32_t signature, so that a single SetEnum and GetEnum can serve all
// the enum properties.
const EnumProperty kAlignContent{[](YGNodeRef n, int32_t v) { YGNodeStyleSetAlignContent(n, (YGAlign)v); },
                                 [](YGNodeRef n) { return (int32_t)YGNodeStyleGetAlignContent(n); }, 9,
                                 kAlign};
const EnumProperty kAlignItems{[](YGNodeRef n, int32_t v) { YGNodeStyleSetAlignItems(n, (YGAlign)v); },
                               [](YGNodeRef n) { return (int32_t)YGNodeStyleGetAlignItems(n); }, 9, kAlign};
// All three align properties share the value range and the name table; what differs is the
// default, which ExportInto passes for each one.
const EnumProperty kAlignSelf{[](YGNodeRef n, int32_t v) { YGNodeStyleSetAlignSelf(n, (YGAlign)v); },
                              [](YGNodeRef n) { return (int32_t)YGNodeStyleGetAlignSelf(n); }, 9, kAlign};
const EnumProperty kFlexDir{
    [](YGNodeRef n, int32_t v) { YGNodeStyleSetFlexDirection(n, (YGFlexDirection)v); },
    [](YGNodeRef n) { return (int32_t)YGNodeStyleGetFlexDirection(n); }, 4, kFlexDirection};
const EnumProperty kFlexWrap{[](YGNodeRef n, int32_t v) { YGNodeStyleSetFlexWrap(n, (YGWrap)v); },
                             [](YGNodeRef n) { return (int32_t)YGNodeStyleGetFlexWrap(n); }, 3, kWrap};
const EnumProperty kJustifyContent{
    [](YGNodeRef n, int32_t v) { YGNodeStyleSetJustifyContent(n, (YGJustify)v); },
    [](YGNodeRef n) { return (int32_t)YGNodeStyleGetJustifyContent(n); }, 6, kJustify};
const EnumProperty kDir{[](YGNodeRef n, int32_t v) { YGNodeStyleSetDirection(n, (YGDirection)v); },
                        [](YGNodeRef n) { return (int32_t)YGNodeStyleGetDirection(n); }, 3, kDirection};
const EnumProperty kPosType{[](YGNodeRef n, int32_t v) { YGNodeStyleSetPositionType(n, (YGPositionType)v); },
                            [](YGNodeRef n) { return (int32_t)YGNodeStyleGetPositionType(n); }, 3,
                            kPositionType};
const EnumProperty kDisp{[](YGNodeRef n, int32_t v) { YGNodeStyleSetDisplay(n, (YGDisplay)v); },
                         [](YGNodeRef n) { return (int32_t)YGNodeStyleGetDisplay(n); }, 3, kDisplay};

// The length setters of one property by form; null where the form does not exist.
struct LengthForms
{
    // Also used by Unset, which passes YGUndefined here, so clearing a length needs no fourth
    // setter.
    void (*points)(YGNodeRef, float);
    void (*percent)(YGNodeRef, float);
    // Null for the min and max lengths. ApplyLength tests it before the call, but SetSize does
    // not, so SetSize may be given only properties that have this form.
    void (*autoForm)(YGNodeRef);
    // Returns the value together with its unit, which LengthResult and PutLength need to tell 50
    // points from 50 percent.
    YGValue (*get)(YGNodeRef);
};

// Yoga's setters match the pointer types and are stored directly, while the getter goes through a
// lambda that adapts its node parameter to the type of the table.
const LengthForms kWidth{YGNodeStyleSetWidth, YGNodeStyleSetWidthPercent, YGNodeStyleSetWidthAuto,
                         [](YGNodeRef n) { return YGNodeStyleGetWidth(n); }};
const LengthForms kHeight{YGNodeStyleSetHeight, YGNodeStyleSetHeightPercent, YGNodeStyleSetHeightAuto,
                          [](YGNodeRef n) { return YGNodeStyleGetHeight(n); }};
// Minimum and maximum lengths have no auto form here, hence the null; flex panel data that says
// "auto" for them ends up as 0 points in ApplyLength.
const LengthForms kMinWidth{YGNodeStyleSetMinWidth, YGNodeStyleSetMinWidthPercent, nullptr,
                            [](YGNodeRef n) { return YGNodeStyleGetMinWidth(n); }};
const LengthForms kMaxWidth{YGNodeStyleSetMaxWidth, YGNodeStyleSetMaxWidthPercent, nullptr,
                            [](YGNodeRef n) { return YGNodeStyleGetMaxWidth(n); }};
const LengthForms kMinHeight{YGNodeStyleSetMinHeight, YGNodeStyleSetMinHeightPercent, nullptr,
                             [](YGNodeRef n) { return YGNodeStyleGetMinHeight(n); }};
const LengthForms kMaxHeight{YGNodeStyleSetMaxHeight, YGNodeStyleSetMaxHeightPercent, nullptr,
                             [](YGNodeRef n) { return YGNodeStyleGetMaxHeight(n); }};
const LengthForms kFlexBasis{YGNodeStyleSetFlexBasis, YGNodeStyleSetFlexBasisPercent,
                             YGNodeStyleSetFlexBasisAuto,
                             [](YGNodeRef n) { return YGNodeStyleGetFlexBasis(n); }};

// Gaps are set in points only: undefined reads as NaN.
float GapOf(YGNodeRef n, YGGutter g)
{
    YGValue v = YGNodeStyleGetGap(n, g);
    // NAN doubles as the mark for "not set": PutNumber skips it on export, and the gap getter
    // hands it to the script as it is.
    return v.unit == YGUnitPoint ? v.value : NAN;
}

// Clears a length by setting its points to YGUndefined, Yoga's NaN. SetLimit uses it for unit 0
// and for an undefined value.
void Unset(const LengthForms& f, YGNodeRef n)
{
    f.points(n, YGUndefined);
}

// Per-edge lengths: margin (with auto), padding and position.
enum EdgeKind
{
    // The only kind with an auto form. Callers must not pass unit 3 for the other two, because
    // SetEdge would treat it as points.
    EK_Margin,
    EK_Padding,
    EK_Position
};

// Writes one edge in the given unit: 2 is percent, 3 is auto for margins, and the rest falls
// through to points. It checks nothing itself; ApplyEdge and SetMarginOrPadding settle the edge
// and unit beforehand.
void SetEdge(EdgeKind kind, YGNodeRef n, int32_t edge, float value, int32_t unit)
{
    auto e = (YGEdge)edge;
    switch (kind)
    {
    case EK_Margin:
        // Auto carries no number, so value is ignored in this branch.
        if (unit == 3)
            YGNodeStyleSetMarginAuto(n, e);
        else if (unit == 2)
            YGNodeStyleSetMarginPercent(n, e, value);
        else
            YGNodeStyleSetMargin(n, e, value);
        break;
    case EK_Padding:
        if (unit == 2)
            YGNodeStyleSetPaddingPercent(n, e, value);
        else
            YGNodeStyleSetPadding(n, e, value);
        break;
    case EK_Position:
        if (unit == 2)
            YGNodeStyleSetPositionPercent(n, e, value);
        else
            YGNodeStyleSetPosition(n, e, value);
        break;
    }
}

// Reads back the length set for exactly this edge, not the one a layout would use: a margin set on
// all edges does not show up when the left edge is asked for.
YGValue GetEdge(EdgeKind kind, YGNodeRef n, int32_t edge)
{
    auto e = (YGEdge)edge;
    switch (kind)
    {
    case EK_Margin: return YGNodeStyleGetMargin(n, e);
    case EK_Padding: return YGNodeStyleGetPadding(n, e);
    default: return YGNodeStyleGetPosition(n, e);
    }
}

// A new struct as builtins return them, in *out; null when memory ran out.
CScriptObject* NewStruct(RValue* out)
{
    // Returning before RValue_Free leaves *out as it was when memory runs out, so the callers'
    // results keep the value they were given earlier.
    CScriptObject* obj = CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Struct);
    if (!obj) return nullptr;
    RValue_Free(out);
    *out = Struct_Value(obj);
    // Struct_InitObject may allocate, so the new struct is rooted against the collector until it
    // returns. The root ends with this function; ExportStruct takes its own for the longer work
    // that follows.
    GCTempRoot root(obj);
    Struct_InitObject(out);
    return obj;
}

// Answers a length getter with a struct of value and unit. The unit is Yoga's number: 0 undefined,
// 1 points, 2 percent, 3 auto, the same numbers the setters take, so a script can pass them back.
void LengthResult(RValue& r, YGValue v)
{
    CScriptObject* obj = NewStruct(&r);
    if (!obj) return;
    // Undefined and auto lengths carry no usable number, so the script reads NaN there and has to
    // look at unit. A width of 50% gives value 50 and unit 2.
    double value = (v.unit == YGUnitUndefined || v.unit == YGUnitAuto) ? NAN : (double)v.value;
    obj->AddReal("value", value, 0);
    obj->AddReal("unit", (double)v.unit, 0);
}

// [SECTION] Data values ------------------------------------------------------------------------

double NumberOf(const RValue* v)
{
    // A plain number is read directly; other kinds go through the runtime's conversion to a real.
    return RValue_Kind(*v) == RVK_Number ? v->val : RValue_ToReal(v);
}
// For a value out of flex panel data. It passes the same FlexPanel_StyleValue step as StyleArg, so
// data and setter calls treat a number alike.
float StyleNumber(const RValue* v)
{
    return FlexPanel_StyleValue(NumberOf(v));
}
// For a builtin's argument: index counts from 0 in args and must lie below argc.
float StyleArg(const RValue* args, int32_t index)
{
    return FlexPanel_StyleValue(VXGF(args, index));
}

// A length from flex panel data: "auto…" text, a number followed by "%", any
// other text or value as points.
struct ParsedLength
{
    int32_t unit; // 1 points, 2 percent, 3 auto
    // Meaningless when unit is 3, where it is 0.
    float value;
};

// Reads a length in any form data may hold. "50%" gives percent 50, "12px" gives points 12, "abc"
// gives points 0, and the number 12 gives points 12.
ParsedLength ParseLength(const RValue* v)
{
    if (RValue_Kind(*v) == RVK_String)
    {
        const char* text = RValue_StringText(*v);
        // Only the first four characters are compared, so any text that starts with "auto" counts
        // as auto.
        if (std::strncmp(text, "auto", 4) == 0) return {3, 0};
        char* end = nullptr;
        double d = std::strtod(text, &end);
        // strtod leaves end at the start when it finds no number.
        if (end == text) d = 0;
        // The percent sign must follow the number directly: "50%" is a percentage, while in "50 %"
        // end stands on the space and the result is 50 points.
        return {(end != text && *end == '%') ? 2 : 1, FlexPanel_StyleValue(d)};
    }
    return {1, StyleNumber(v)};
}

void ApplyLength(const LengthForms& f, YGNodeRef n, const RValue* v)
{
    // Auto falls back to 0 points where the property has no auto form, which keeps the null
    // pointer in the min and max tables from being called.
    ParsedLength p = ParseLength(v);
    if (p.unit == 3 && f.autoForm)
        f.autoForm(n);
    else if (p.unit == 3)
        f.points(n, 0);
    else if (p.unit == 2)
        f.percent(n, p.value);
    else
        f.points(n, p.value);
}

// A margin's "auto" is its auto form, so that the "auto" an export writes is
// read back; padding and position have none and read it as 0 points.
void ApplyEdge(EdgeKind kind, YGNodeRef n, int32_t edge, const RValue* v)
{
    ParsedLength p = ParseLength(v);
    // The unit is rewritten to points here because SetEdge expects unit 3 with margins only.
    if (p.unit == 3 && kind != EK_Margin) p = {1, 0};
    SetEdge(kind, n, edge, p.value, p.unit);
}

// An enum of flex panel data is a name; any other kind is the wrong type.
void ApplyEnum(const EnumProperty& e, YGNodeRef n, const RValue* v, int32_t key)
{
    if (RValue_Kind(*v) != RVK_String)
    {
        VM_Error("flexpanel data key %s incorrect type (%s) expecting a String (VXGS)", g_FlexKeyName[key],
                 RValue_GetKindName(v));
        return;
    }
    // A name the table does not hold is ignored without a message and leaves the style as it was;
    // only a value of the wrong kind is reported.
    int32_t value = 0;
    if (LookupEnum(e.names, RValue_StringText(*v), &value)) e.set(n, value);
}

// Applies one style key of flex panel data; false when the key is no style key.
bool ApplyStyleKey(YGNodeRef n, int32_t key, RValue* v)
{
    // The switch takes the keys that need their own handling. The four families of edge keys come
    // after it as ranges, which rely on each family's keys being numbered in one unbroken run.
    float f = 0;
    switch (key)
    {
    case FK_alignContent: ApplyEnum(kAlignContent, n, v, key); return true;
    case FK_alignItems: ApplyEnum(kAlignItems, n, v, key); return true;
    case FK_alignSelf: ApplyEnum(kAlignSelf, n, v, key); return true;
    case FK_display: ApplyEnum(kDisp, n, v, key); return true;
    case FK_flexDirection: ApplyEnum(kFlexDir, n, v, key); return true;
    case FK_flexWrap: ApplyEnum(kFlexWrap, n, v, key); return true;
    case FK_justifyContent: ApplyEnum(kJustifyContent, n, v, key); return true;
    case FK_direction: ApplyEnum(kDir, n, v, key); return true;
    case FK_positionType: ApplyEnum(kPosType, n, v, key); return true;
    case FK_position:
    {
        // The export writes the all-edges position here, so a length is read
        // back as that; a position type's name is the type.
        int32_t type = 0;
        if (RValue_Kind(*v) == RVK_String && LookupEnum(kPositionType, RValue_StringText(*v), &type))
            kPosType.set(n, type);
        else
            ApplyEdge(EK_Position, n, YGEdgeAll, v);
        return true;
    }
    // Plain numbers have no percent or auto form: text is converted to a real by NumberOf and not
    // by ParseLength.
    case FK_aspectRatio: YGNodeStyleSetAspectRatio(n, StyleNumber(v)); return true;
    case FK_flex: YGNodeStyleSetFlex(n, StyleNumber(v)); return true;
    case FK_flexGrow: YGNodeStyleSetFlexGrow(n, StyleNumber(v)); return true;
    case FK_flexShrink: YGNodeStyleSetFlexShrink(n, StyleNumber(v)); return true;
    case FK_flexBasis: ApplyLength(kFlexBasis, n, v); return true;
    case FK_gapColumn: YGNodeStyleSetGap(n, YGGutterColumn, StyleNumber(v)); return true;
    // Two spellings set the same row gap. The export writes gapRow, so rowGap is an input form
    // only.
    case FK_gapRow:
    case FK_rowGap: YGNodeStyleSetGap(n, YGGutterRow, StyleNumber(v)); return true;
    case FK_gap: YGNodeStyleSetGap(n, YGGutterAll, StyleNumber(v)); return true;
    case FK_minWidth: ApplyLength(kMinWidth, n, v); return true;
    case FK_maxWidth: ApplyLength(kMaxWidth, n, v); return true;
    case FK_minHeight: ApplyLength(kMinHeight, n, v); return true;
    case FK_maxHeight: ApplyLength(kMaxHeight, n, v); return true;
    case FK_width: ApplyLength(kWidth, n, v); return true;
    case FK_height: ApplyLength(kHeight, n, v); return true;
    // Sets the left and right edges one by one, not Yoga's horizontal edge. An export therefore
    // shows it as marginLeft and marginRight.
    case FK_marginInline:
        ApplyEdge(EK_Margin, n, YGEdgeLeft, v);
        ApplyEdge(EK_Margin, n, YGEdgeRight, v);
        return true;
    // Another spelling of the border on all edges, which the export writes under the border key.
    case FK_borderWidth:
        f = StyleNumber(v);
        YGNodeStyleSetBorder(n, YGEdgeAll, f);
        return true;
    default: break;
    }
    // The edge keys: margin, padding, border and position in edge order.
    static const int32_t kEdgeOf[9] = {YGEdgeLeft,       YGEdgeRight,    YGEdgeTop,
                                       YGEdgeBottom,     YGEdgeStart,    YGEdgeEnd,
                                       YGEdgeHorizontal, YGEdgeVertical, YGEdgeAll};
    // Keys run left, right, top, bottom, but Yoga numbers its edges left, top, right, bottom, so
    // the offset has to go through kEdgeOf. Offset 1 means right and maps to YGEdgeRight; used as
    // an edge directly, 1 would set the top.
    if (key >= FK_marginLeft && key <= FK_margin)
    {
        ApplyEdge(EK_Margin, n, kEdgeOf[key - FK_marginLeft], v);
        return true;
    }
    if (key >= FK_paddingLeft && key <= FK_padding)
    {
        ApplyEdge(EK_Padding, n, kEdgeOf[key - FK_paddingLeft], v);
        return true;
    }
    // Borders are plain numbers without units, so they skip ApplyEdge and its parsing of percent
    // and auto.
    if (key >= FK_borderLeft && key <= FK_border)
    {
        YGNodeStyleSetBorder(n, (YGEdge)kEdgeOf[key - FK_borderLeft], StyleNumber(v));
        return true;
    }
    // This range stops at the vertical edge because the length for all edges arrives under
    // FK_position, which the switch has handled already.
    if (key >= FK_left && key <= FK_vertical)
    {
        ApplyEdge(EK_Position, n, kEdgeOf[key - FK_left], v);
        return true;
    }
    return false;
}

// [SECTION] Import -----------------------------------------------------------------------------

std::string g_importError;

// Declared ahead because ImportStruct and ImportChildren call each other, one pair of calls per
// level of nesting.
bool ImportStruct(FlexNode node, const RValue* value, int32_t depth);

// Data nested deeper than JSON text may be is refused: every level is a native
// frame here and in the layout.
constexpr int32_t kMaxImportDepth = JSON_MAX_DEPTH;

// Builds one child per array element and fills it by recursion. A false result means that an
// unknown key turned up somewhere below; the siblings after it are still imported.
bool ImportChildren(FlexNode node, RValue* nodes, int32_t depth)
{
    if (RValue_Kind(*nodes) != RVK_Array)
    {
        VM_Error("'nodes' property in flexpanel data must be an array");
        // The failure has been reported here, so true keeps the caller from raising a second error
        // with the text of g_importError.
        return true;
    }
    // Data with a nodes member replaces the node's children and does not add to them. The kind
    // check comes first, so a wrong value leaves the old children in place.
    FlexPanel_RemoveAllChildren(node);
    bool ok = true;
    // The array may be changed by nothing here, but the collector may run while
    // children are built: the caller's struct holds it.
    int32_t n = RefArray_GetLength(nodes->pArr);
    for (int32_t i = 0; i < n; ++i)
    {
        FlexNode child = FlexPanel_CreateNode(nullptr);
        // When no node can be created the import stops with the children built so far, and ok does
        // not change.
        if (!child) break;
        // The child joins the tree at the end before its own data is read, so array order becomes
        // child order. An element that is no struct still leaves a child with default styles.
        FlexPanel_InsertChild(node, child, FlexPanel_ChildCount(node));
        RValue element = RValue_Undefined();
        // The local copy keeps the element's value for the time of the recursion, apart from the
        // array cell it came from.
        RValue_Copy(&element, RefArray_GetItem(nodes->pArr, i));
        // Frees the copy on each way out of the loop body, also when an exception passes through.
        struct Release
        {
            RValue* v;
            ~Release() { RValue_Free(v); }
        } release{&element};
        if (!ImportStruct(child, &element, depth + 1)) ok = false;
        // Read again after each child, so that the index stays within the array should its length
        // have changed during the recursion.
        n = RefArray_GetLength(nodes->pArr);
    }
    return ok;
}

// Applies a struct to a node in two stages: the member walk sets styles, name and data at once,
// and elements, visibility and children follow when the walk is done. It returns false only for
// unknown keys; other problems are reported on the spot and the import goes on.
bool ImportStruct(FlexNode node, const RValue* value, int32_t depth)
{
    // A value that is no struct is skipped without a message, so the node keeps what it has.
    if (RValue_Kind(*value) != RVK_Struct || !value->pObj) return true;
    // The root is depth 0 and each level of nodes adds 1. The node refused here was already
    // inserted by ImportChildren and stays in the tree without its data.
    if (depth > kMaxImportDepth)
    {
        VM_Error("flexpanel data nests deeper than %d levels", kMaxImportDepth);
        return true;
    }
    CScriptObject* obj = value->pObj;
    // Roots the struct for the whole import. The nodes and elements values below are plain copies
    // of its cells, taken without a reference of their own, so they depend on it and are not
    // freed.
    GCTempRoot hold(obj);
    FlexPanelNodeRecord* record = FlexPanel_GetRecord(node);
    bool ok = true;
    bool hasNodes = false;
    RValue nodes = RValue_Undefined();
    // Elements and the clip flag are only collected during the walk, since one holder is made from
    // both and either may come first.
    bool hasElements = false, clip = false;
    RValue elements = RValue_Undefined();
    std::string failed;
    // Members are handled in whatever order the struct yields them, so anything that depends on
    // another member has to wait until after this loop.
    obj->ForEachMember(
        [&](int32_t id, RValue* cell)
        {
            // An unset cell is a member without a value and is passed over before its name can
            // count as an unknown key.
            if (RValue_Kind(*cell) == RVK_Unset) return;
            int32_t key = FlexPanel_KeyOfSlot(id);
            if (key == FK_nodes)
            {
                hasNodes = true;
                nodes = *cell;
                return;
            }
            // One range test finds the style keys, so they must all be numbered below FK_nodes; a
            // style key numbered above it would end up in the unknown-key branch.
            if (key >= 0 && key < FK_nodes)
            {
                ApplyStyleKey(node, key, cell);
                return;
            }
            if (key == FK_name)
            {
                const char* text = VXGS(cell, 0);
                // Only text becomes the name; for another kind the node keeps the name it had.
                if (RValue_Kind(*cell) == RVK_String) record->SetName(text);
                return;
            }
            if (key == FK_data)
            {
                // The struct itself is handed to the record as the node's data. It is not searched
                // for style keys, so its members may have any names.
                if (RValue_Kind(*cell) == RVK_Struct && cell->pObj)
                    record->SetData(cell->pObj);
                else
                    VM_Error("flexpanel data must be a struct");
                return;
            }
            if (key == FK_layerElements)
            {
                hasElements = true;
                elements = *cell;
                return;
            }
            if (key == FK_clipContent)
            {
                clip = VXGB(cell, 0);
                return;
            }
            // Reached for a name that is no flex panel key. Each one is printed when it is found,
            // but g_importError keeps just the last, so the error raised at the end names one key
            // even if several were wrong.
            const char* name = Variable_GetName(id);
            failed = std::string("unknown flexpanel style key ") + (name ? name : "");
            g_ConsoleOutput.Output("%s\n", failed.c_str());
            g_importError = failed;
            ok = false;
        });
    // A holder is made when there is an elements array or the clip flag is true. With neither, or
    // with clipContent set to false alone, the node stays without one.
    if (hasElements && RValue_Kind(elements) != RVK_Array)
        VM_Error("'layerElements' property in flexpanel data must be an array");
    else if (hasElements || clip)
        UINode_CreateForNode(node, hasElements ? &elements : nullptr, clip);
    // Runs after the walk because both the display style and the holder must be settled. A node
    // with display none has its elements hidden from the start.
    if (record->elements && YGNodeStyleGetDisplay(node) == YGDisplayNone)
        UIElementHolder_SetVisible(record->elements, false);
    // Children come last, when this node's styles and elements are complete. An unknown key below
    // overwrites g_importError, so the deepest latest one is the one reported.
    if (hasNodes && !ImportChildren(node, &nodes, depth)) ok = false;
    return ok;
}

// Imports a struct or JSON text; reports its own failures.
void ImportValue(FlexNode node, const RValue* value)
{
    // A struct is used directly; anything else is read as text and parsed as JSON. Unknown keys
    // are raised as one error here, after the whole tree has been built.
    if (RValue_Kind(*value) == RVK_Struct)
    {
        if (!ImportStruct(node, value, 0)) VM_Error("%s", g_importError.c_str());
        return;
    }
    const char* text = VXGS(value, 0);
    // Starts as undefined so that Release can free it even when the parse fails before storing a
    // value.
    RValue parsed = RValue_Undefined();
    struct Release
    {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&parsed};
    if (!JSON_ParseToValue(&parsed, text))
    {
        VM_Error("json parsing error - %s", JSON_LastError());
        return;
    }
    // Valid JSON whose top level is not an object, such as a number or an array, changes nothing
    // and reports nothing.
    if (RValue_Kind(parsed) != RVK_Struct) return;
    GCTempRoot hold(parsed.pObj);
    if (!ImportStruct(node, &parsed, 0)) VM_Error("%s", g_importError.c_str());
}

// [SECTION] Export -----------------------------------------------------------------------------

void PutReal(CScriptObject* obj, int32_t key, double d)
{
    obj->AddRealById(g_FlexKeySlot[key], d, 0);
}
void PutText(CScriptObject* obj, int32_t key, const char* text)
{
    obj->AddStringById(g_FlexKeySlot[key], text, 0);
}

// A length: auto as "auto", percent as text with "%", points as a real; an
// undefined length is not written. Width, height and flex basis are auto by
// default, so their auto is not written either: a default node exports no style
// member, and an import of the export gives the same node.
void PutLength(CScriptObject* obj, int32_t key, YGValue v, bool autoIsDefault = false)
{
    // Auto must be tested before NaN: Yoga keeps no number with auto, so the test for NaN below
    // would drop an auto margin.
    if (v.unit == YGUnitAuto)
    {
        if (!autoIsDefault) PutText(obj, key, "auto");
        return;
    }
    if (std::isnan(v.value) || v.unit == YGUnitUndefined) return;
    if (v.unit == YGUnitPercent)
    {
        char text[64];
        // Whole percentages are printed as integers, so 50 becomes "50%". The limit of 1e15 keeps
        // the cast to long long in range.
        double d = (double)v.value;
        if (d == std::floor(d) && std::fabs(d) < 1e15)
            std::snprintf(text, sizeof text, "%lld%%", (long long)d);
        else
        {
            // A fraction such as 33.5 is written with the runtime's own number formatting and then
            // given its "%", which ParseLength reads back through strtod.
            TextBuffer tb;
            if (!TextBuffer_Init(&tb, 64)) return;
            RValue rv = RValue_Real(d);
            RValue_AppendString(&tb, &rv);
            std::snprintf(text, sizeof text, "%s%%", TextBuffer_Text(&tb));
            TextBuffer_Free(&tb);
        }
        PutText(obj, key, text);
        return;
    }
    PutReal(obj, key, (double)v.value);
}

// Writes the name of an enum style unless it equals dflt, the value a fresh node has. The caller
// must pass the right default: a wrong one would hide a real setting, because import cannot tell a
// missing member from the default.
void PutEnum(CScriptObject* obj, int32_t key, const EnumProperty& e, YGNodeRef n, int32_t dflt)
{
    int32_t v = e.get(n);
    if (v != dflt) PutText(obj, key, EnumText(e.names, v));
}

// NaN means the number was not set and is left out. skipZero also drops 0, for flexGrow and
// flexShrink, whose getters give 0 when nothing was set.
void PutNumber(CScriptObject* obj, int32_t key, float f, bool skipZero)
{
    if (std::isnan(f) || (skipZero && f == 0)) return;
    PutReal(obj, key, (double)f);
}

// Declared ahead because ExportInto calls it for each child.
void ExportStruct(FlexNode node, RValue* out, int32_t depth);

// A node with a holder: its elements in their struct form and its clip flag.
void ExportElements(CScriptObject* obj, FlexNode n)
{
    if (const UIElementHolder* h = FlexPanel_GetElements(n))
    {
        // The list is a value this function owns; it is released once the struct has been given
        // it.
        RValue list = UIElementHolder_ExportElements(h);
        obj->AddValueById(g_FlexKeySlot[FK_layerElements], &list, 0);
        RValue_Free(&list);
        // A UI layer's root holder is a UILayer and not a UINode, so the cast is made only after
        // that test; a root is written with clipContent false.
        const bool clips = !h->IsUILayerRoot() && static_cast<const UINode*>(h)->clipContent;
        obj->AddBoolById(g_FlexKeySlot[FK_clipContent], clips, 0);
    }
}

// Writes one node into a struct that the caller has created and rooted. The order of the calls is
// the order in which the members are added.
void ExportInto(CScriptObject* obj, FlexNode n, int32_t depth)
{
    FlexPanelNodeRecord* record = FlexPanel_GetRecord(n);
    // Name and data are written only when the record has them, so a plain node exports neither.
    if (record->name) PutText(obj, FK_name, record->name);
    if (record->data)
    {
        RValue d = Struct_Value(record->data);
        obj->AddValueById(g_FlexKeySlot[FK_data], &d, 0);
    }
    // The last argument is the default in Yoga's numbers: flex-start (1) for alignContent, stretch
    // (4) for alignItems, auto (0) for alignSelf.
    PutEnum(obj, FK_alignContent, kAlignContent, n, 1);
    PutEnum(obj, FK_alignItems, kAlignItems, n, 4);
    PutEnum(obj, FK_alignSelf, kAlignSelf, n, 0);
    PutNumber(obj, FK_aspectRatio, YGNodeStyleGetAspectRatio(n), false);
    PutEnum(obj, FK_display, kDisp, n, 0);
    PutNumber(obj, FK_flex, YGNodeStyleGetFlex(n), false);
    PutNumber(obj, FK_flexGrow, YGNodeStyleGetFlexGrow(n), true);
    PutNumber(obj, FK_flexShrink, YGNodeStyleGetFlexShrink(n), true);
    // True marks auto as the default for this length; width and height below do the same. Margins
    // leave it false, because there auto is a deliberate setting.
    PutLength(obj, FK_flexBasis, YGNodeStyleGetFlexBasis(n), true);
    PutEnum(obj, FK_flexDirection, kFlexDir, n, 0);
    PutEnum(obj, FK_flexWrap, kFlexWrap, n, 0);
    PutNumber(obj, FK_gapColumn, GapOf(n, YGGutterColumn), false);
    PutNumber(obj, FK_gapRow, GapOf(n, YGGutterRow), false);
    PutNumber(obj, FK_gap, GapOf(n, YGGutterAll), false);
    PutEnum(obj, FK_justifyContent, kJustifyContent, n, 0);
    PutEnum(obj, FK_direction, kDir, n, 0);
    // Edges in the order the data is written: left, right, bottom, top, start,
    // end, horizontal, vertical, all.
    static const int32_t kOrder[9] = {YGEdgeLeft, YGEdgeRight,      YGEdgeBottom,   YGEdgeTop, YGEdgeStart,
                                      YGEdgeEnd,  YGEdgeHorizontal, YGEdgeVertical, YGEdgeAll};
    // Each key array runs parallel to kOrder: entry i must name the same edge in all of them. At
    // index 2 that is YGEdgeBottom with FK_marginBottom. Changing one order alone would export
    // lengths under the wrong edge.
    static const int32_t kMarginKey[9] = {FK_marginLeft,       FK_marginRight,    FK_marginBottom,
                                          FK_marginTop,        FK_marginStart,    FK_marginEnd,
                                          FK_marginHorizontal, FK_marginVertical, FK_margin};
    static const int32_t kPaddingKey[9] = {FK_paddingLeft,       FK_paddingRight,    FK_paddingBottom,
                                           FK_paddingTop,        FK_paddingStart,    FK_paddingEnd,
                                           FK_paddingHorizontal, FK_paddingVertical, FK_padding};
    // The all-edges entry is FK_position, the key whose length ApplyStyleKey reads back as
    // YGEdgeAll; the position type has its own key, so the two do not collide.
    static const int32_t kPositionKey[9] = {FK_left, FK_right,      FK_bottom,   FK_top,     FK_start,
                                            FK_end,  FK_horizontal, FK_vertical, FK_position};
    static const int32_t kBorderKey[9] = {FK_borderLeft,       FK_borderRight,    FK_borderBottom,
                                          FK_borderTop,        FK_borderStart,    FK_borderEnd,
                                          FK_borderHorizontal, FK_borderVertical, FK_border};
    for (int32_t i = 0; i < 9; ++i)
        PutLength(obj, kMarginKey[i], YGNodeStyleGetMargin(n, (YGEdge)kOrder[i]));
    for (int32_t i = 0; i < 9; ++i)
        PutLength(obj, kPaddingKey[i], YGNodeStyleGetPadding(n, (YGEdge)kOrder[i]));
    for (int32_t i = 0; i < 9; ++i)
        PutLength(obj, kPositionKey[i], YGNodeStyleGetPosition(n, (YGEdge)kOrder[i]));
    // Borders have no unit, so they go out as numbers. Zero is still written, because an unset
    // border reads as NaN.
    for (int32_t i = 0; i < 9; ++i)
        PutNumber(obj, kBorderKey[i], YGNodeStyleGetBorder(n, (YGEdge)kOrder[i]), false);
    // Relative (1) is the default here, so only static and absolute are written.
    PutEnum(obj, FK_positionType, kPosType, n, 1);
    PutLength(obj, FK_minWidth, YGNodeStyleGetMinWidth(n));
    PutLength(obj, FK_maxWidth, YGNodeStyleGetMaxWidth(n));
    PutLength(obj, FK_minHeight, YGNodeStyleGetMinHeight(n));
    PutLength(obj, FK_maxHeight, YGNodeStyleGetMaxHeight(n));
    PutLength(obj, FK_width, YGNodeStyleGetWidth(n), true);
    PutLength(obj, FK_height, YGNodeStyleGetHeight(n), true);
    // A node without children gets no nodes member at all, not an empty array.
    int32_t count = FlexPanel_ChildCount(n);
    if (count > 0)
    {
        RefArray* a = RefArray_Create();
        RValue arr = RValue_Undefined();
        if (a) arr.kind = RVK_Array, arr.pArr = a;
        // The array is attached to the rooted struct while still empty, so it is reachable while
        // the children below allocate. After arr is released, the entries are set through the
        // returned cell.
        RValue* cell = a ? obj->AddValueById(g_FlexKeySlot[FK_nodes], &arr, 0) : nullptr;
        RValue_Free(&arr);
        if (cell && RValue_Kind(*cell) == RVK_Array)
            for (int32_t i = 0; i < count; ++i)
            {
                RValue child = RValue_Undefined();
                // Each child becomes a struct of its own in child order, which is the order
                // ImportChildren inserts them in again.
                ExportStruct(FlexPanel_Child(n, i), &child, depth + 1);
                RefArray_SetEntry(cell, &child, obj, i);
                RValue_Free(&child);
            }
    }
    ExportElements(obj, n);
}

// Creates the struct for one node, roots it for the whole of ExportInto, recursion included, and
// leaves it in *out. When memory runs out *out stays as it was.
void ExportStruct(FlexNode node, RValue* out, int32_t depth)
{
    CScriptObject* obj = NewStruct(out);
    if (!obj) return;
    GCTempRoot hold(obj);
    ExportInto(obj, node, depth);
}

// [SECTION] Tree builtins ----------------------------------------------------------------------

FP_BUILTIN(flexpanel_create_node)
{
    // The old result is released and set to undefined first, so a failure below returns undefined.
    RValue_Free(&r);
    r = RValue_Undefined();
    FlexNode node = FlexPanel_CreateNode(nullptr);
    if (!node)
    {
        VM_Error("flexpanel_create_node() - out of memory");
        return;
    }
    // The handle is in r before the import begins, so the node is already the script's when the
    // import reports a problem in its description.
    r = FlexPanel_Handle(node);
    // With no argument or with undefined the node keeps default styles; otherwise the argument is
    // a struct or JSON text.
    if (argc > 0 && !IsUndefined(args[0])) ImportValue(node, &args[0]);
}

FP_BUILTIN(flexpanel_delete_node)
{
    // The id is resolved here and not through NodeArg, so that a node deleted earlier gets its own
    // message in place of "invalid flexpanel node".
    if (!Count(argc, 1, "flexpanel_delete_node") || !NotInLayout("flexpanel_delete_node")) return;
    int32_t id =
        Arg_GetRefInRange(args, 0, FLEXPANEL_REF, FlexPanel_NextId(), FlexPanel_Table(), true, false);
    FlexNode node = FlexPanel_NodeById(id);
    // A value of the wrong kind was reported by the read already.
    const uint32_t kind = RValue_Kind(args[0]);
    if (kind == RVK_Undefined || kind == RVK_Struct) return;
    // A reference carries its type in the upper 32 bits. One of another type was reported already
    // and must not go on to the message about a deleted node.
    if (kind == RVK_Ref && (uint32_t)((uint64_t)args[0].v64 >> 32) != FLEXPANEL_REF) return;
    if (!node)
    {
        VM_Error("Flexpanel node has already been deleted");
        return;
    }
    // The check looks at this node only. That is enough for a recursive deletion too, as
    // flexpanel_node_insert_child refuses to put such a root below another node.
    if (UIElementHolder* h = FlexPanel_GetElements(node); h && h->IsUILayerRoot())
    {
        VM_Error("The root node of a UI layer cannot be deleted");
        return;
    }
    // Without a second argument the deletion is not recursive.
    bool recursive = argc > 1 && VXGB(args, 1);
    FlexPanel_DeleteNode(node, recursive);
}

// The largest element order in a subtree's holders.
int32_t MaxElementOrder(FlexNode n)
{
    // Starts with the node's own holder and takes the maximum over all descendants. The walk
    // visits the whole subtree, once for each call.
    int32_t m = UIElementHolder_MaxOrder(FlexPanel_GetElements(n));
    for (int32_t i = 0; i < FlexPanel_ChildCount(n); ++i)
        m = std::max(m, MaxElementOrder(FlexPanel_Child(n, i)));
    return m;
}

// Every node of a subtree gets a holder (without elements) where it has none.
void EnsureElementHolders(FlexNode n)
{
    // Holders that exist are left alone, so elements already attached survive; the new ones are
    // empty and do not clip.
    if (!FlexPanel_GetElements(n)) UINode_CreateForNode(n, nullptr, false);
    for (int32_t i = 0; i < FlexPanel_ChildCount(n); ++i)
        EnsureElementHolders(FlexPanel_Child(n, i));
}

// A child just inserted under node: its orders follow the nearest ordered
// ancestor's, and inside a UI layer its subtree's elements join the layer's room
// layer (with their events) and the layer is laid out again at once.
void InsertIntoLayer(FlexNode node, FlexNode child)
{
    if (UIElementHolder* ch = FlexPanel_GetElements(child))
    {
        int32_t base = 0;
        // Climbs from the new parent until a holder reports an order other than 0; 0 means no
        // order was found, and then the child's orders are not shifted.
        for (FlexNode p = node; p && base == 0; p = FlexPanel_Parent(p))
            base = UIElementHolder_MaxOrder(FlexPanel_GetElements(p));
        // The shift puts the largest order of the child's subtree one below base. With base 10 and
        // a largest order of 3 it is 10 - 3 - 1 = 6, and 3 + 6 gives 9.
        if (base != 0) UIElementHolder_ShiftOrders(ch, base - MaxElementOrder(child) - 1);
    }
    // The search goes all the way up, since the layer's holder sits at the root of its tree. With
    // no such holder the tree belongs to no UI layer and nothing more is needed.
    UILayer* ui = nullptr;
    for (FlexNode p = node; p; p = FlexPanel_Parent(p))
        if (UIElementHolder* h = FlexPanel_GetElements(p); h && h->IsUILayerRoot())
            ui = static_cast<UILayer*>(h);
    if (!ui) return;
    // Must come before the attach call below, which is handed the child's holder; the child may
    // have had none until now.
    EnsureElementHolders(child);
    UIElementHolder_RefreshMeasure(FlexPanel_GetElements(node));
    if (ui->layer) UIElementHolder_AttachElements(FlexPanel_GetElements(child), ui->layer, true);
    float area[4];
    // The kind decides which area the root is laid out in: 2 uses the view area and 1 the visible
    // GUI rectangle. Any other kind is not laid out here.
    if (ui->kind == 2)
    {
        UILayer_GetViewArea(area);
        UILayer_Layout(ui, area, 2);
    }
    else if (ui->kind == 1)
    {
        Display_GetGuiVisibleRect(nullptr, nullptr, area);
        UILayer_Layout(ui, area, 4);
    }
}

FP_BUILTIN(flexpanel_node_insert_child)
{
    // All checks come before the first change, so a refused insertion leaves both trees as they
    // were. The child must be the root of its own tree and must not contain the node.
    if (!Count(argc, 3, "flexpanel_node_insert_child") || !NotInLayout("flexpanel_node_insert_child")) return;
    FlexNode node = NodeArg(args, 0);
    if (!node) return;
    FlexNode child = NodeArg(args, 1);
    if (!child) return;
    int32_t index = VXGI32(args, 2);
    // A UI layer owns its root: in another tree a recursive deletion there would
    // free it under the layer.
    if (UIElementHolder* h = FlexPanel_GetElements(child); h && h->IsUILayerRoot())
    {
        VM_Error("cannot insert the root node of a UI layer as a child");
        return;
    }
    if (FlexPanel_Parent(child))
    {
        VM_Error("cannot insert child that is already added to another flexpanel node");
        return;
    }
    // A node under itself would make every walk of the tree endless.
    if (FlexPanel_IsSelfOrAncestor(node, child))
    {
        VM_Error("cannot insert a flexpanel node into itself or into one of its own children");
        return;
    }
    // Adds the level of the node to the levels the child brings along. A node at depth 10 and a
    // child of height 4 give 14, which is compared with the limit. The recursive walks here use
    // one native frame per level, so this bounds them too.
    if (FlexPanel_Depth(node) + FlexPanel_Height(child) > FLEXPANEL_MAX_DEPTH)
    {
        VM_Error("cannot insert child: flexpanel trees nest at most %d levels", FLEXPANEL_MAX_DEPTH);
        return;
    }
    int32_t count = FlexPanel_ChildCount(node);
    // An index equal to count is allowed and appends: with 3 children, 0..3 are valid.
    if (index < 0 || index > count)
    {
        VM_Error("cannot insert child at index %d, only %d children in this node", index, count);
        return;
    }
    FlexPanelNodeRecord* record = FlexPanel_GetRecord(node);
    // Only prints a notice. It has to run before the insertion, while the slot can still hold the
    // function that a node with children may not have.
    RValue* fn = FlexPanel_MeasureSlot(record->id);
    if (fn && RValue_Kind(*fn) != RVK_Undefined && RValue_IsCallable(fn))
        g_ConsoleOutput.Output("flexpanel_node_insert_child :: removing measure function from node %s\n",
                               record->name ? record->name : "");
    // The child must be in the tree first, because InsertIntoLayer lays the layer out and the
    // layout has to include it.
    FlexPanel_InsertChild(node, child, index);
    InsertIntoLayer(node, child);
}

FP_BUILTIN(flexpanel_node_remove_child)
{
    if (!Count(argc, 2, "flexpanel_node_remove_child") || !NotInLayout("flexpanel_node_remove_child")) return;
    FlexNode node = NodeArg(args, 0);
    if (!node) return;
    FlexNode child = NodeArg(args, 1);
    if (!child) return;
    // Only a direct child is accepted; a grandchild, or the root of another tree, is refused with
    // an error.
    if (FlexPanel_Parent(child) != node)
    {
        VM_Error("flexpanel_node_remove_child() called with child which is not a direct child of root");
        return;
    }
    FlexPanel_RemoveChild(node, child);
}

FP_BUILTIN(flexpanel_node_remove_all_children)
{
    if (!Count(argc, 1, "flexpanel_node_remove_all_children") ||
        !NotInLayout("flexpanel_node_remove_all_children"))
        return;
    if (FlexNode node = NodeArg(args, 0)) FlexPanel_RemoveAllChildren(node);
}

FP_BUILTIN(flexpanel_node_get_num_children)
{
    // The count is 0 when the argument is missing or invalid, unlike the other tree getters, which
    // give undefined.
    RValue_SetReal(r, 0);
    if (!Count(argc, 1, "flexpanel_node_get_num_children")) return;
    if (FlexNode node = NodeArg(args, 0)) RValue_SetReal(r, FlexPanel_ChildCount(node));
}

// Shared by the two lookups. Text is a name for both; another value is a name hash or a child
// index, depending on byHash. The result is undefined when nothing matches, without an error.
void ChildBy(RValue& r, int32_t argc, RValue* args, const char* name, bool byHash)
{
    RValue_Free(&r);
    r = RValue_Undefined();
    if (!Count(argc, 2, name)) return;
    FlexNode node = NodeArg(args, 0);
    if (!node) return;
    FlexNode found = nullptr;
    if (RValue_Kind(args[1]) == RVK_String)
        found = FlexPanel_FindNode(node, RValue_StringText(args[1]), 0);
    else if (byHash)
        found = FlexPanel_FindNode(node, nullptr, VXGI32(args, 1));
    else
    {
        double d = RValue_ToReal(&args[1]);
        // The range is tested on the double, before the cast: NaN and -0.5 fail it, and 1.9
        // selects child 1. The index covers direct children only.
        if (d >= 0 && d < FlexPanel_ChildCount(node)) found = FlexPanel_Child(node, (int32_t)d);
    }
    if (found) r = FlexPanel_Handle(found);
}

FP_BUILTIN(flexpanel_node_get_child)
{
    ChildBy(r, argc, args, "flexpanel_node_get_child", false);
}

FP_BUILTIN(flexpanel_node_get_child_hash)
{
    ChildBy(r, argc, args, "flexpanel_node_get_child_hash", true);
}

FP_BUILTIN(flexpanel_node_get_parent)
{
    RValue_Free(&r);
    r = RValue_Undefined();
    if (!Count(argc, 1, "flexpanel_node_get_parent")) return;
    FlexNode node = NodeArg(args, 0);
    if (FlexNode parent = FlexPanel_Parent(node)) r = FlexPanel_Handle(parent);
}

FP_BUILTIN(flexpanel_node_get_name)
{
    RValue_Free(&r);
    r = RValue_Undefined();
    if (!Count(argc, 1, "flexpanel_node_get_name")) return;
    FlexNode node = NodeArg(args, 0);
    FlexPanelNodeRecord* record = FlexPanel_GetRecord(node);
    // A node that was not given a name returns undefined and not an empty text.
    if (record && record->name) RValue_MakeString(&r, record->name);
}

FP_BUILTIN(flexpanel_node_set_name)
{
    if (!Count(argc, 2, "flexpanel_node_set_name")) return;
    FlexNode node = NodeArg(args, 0);
    if (!node) return;
    const char* text = VXGS(args, 1);
    FlexPanel_GetRecord(node)->SetName(text);
}

FP_BUILTIN(flexpanel_node_get_data)
{
    RValue_Free(&r);
    r = RValue_Undefined();
    if (!Count(argc, 1, "flexpanel_node_get_data")) return;
    FlexNode node = NodeArg(args, 0);
    if (!node) return;
    FlexPanelNodeRecord* record = FlexPanel_GetRecord(node);
    // The data struct is made on the first request and kept in the record, so later calls return
    // the same struct and what a script stores in it stays. An export after such a call writes a
    // data member as well.
    if (!record->data)
    {
        RValue fresh = RValue_Undefined();
        CScriptObject* obj = NewStruct(&fresh);
        if (!obj) return;
        record->SetData(obj);
    }
    r = Struct_Value(record->data);
}

FP_BUILTIN(flexpanel_node_set_data)
{
    if (!Count(argc, 2, "flexpanel_node_set_data")) return;
    FlexNode node = NodeArg(args, 0);
    if (!node) return;
    // A value that is no struct is ignored without a message and the old data stays; the import
    // reports the same case as an error.
    if (RValue_Kind(args[1]) == RVK_Struct && args[1].pObj) FlexPanel_GetRecord(node)->SetData(args[1].pObj);
}

// [SECTION] Style builtins ---------------------------------------------------------------------

// The node of a setter: a live node, outside a running layout.
FlexNode SetterNode(int32_t argc, RValue* args, int32_t want, const char* name)
{
    // The layout check comes before the node is read, so a setter called from a measure function
    // fails for that reason whatever its arguments are.
    if (!Count(argc, want, name) || !NotInLayout(name)) return nullptr;
    return NodeArg(args, 0);
}

// The common body of the enum setters. The number is Yoga's own value, not a name, and is checked
// against e.count before the table's setter casts it.
void SetEnum(int32_t argc, RValue* args, const char* name, const EnumProperty& e)
{
    FlexNode node = SetterNode(argc, args, 2, name);
    if (!node) return;
    int32_t v = VXGI32(args, 1);
    if (!RangeOk(v, e.count, name, "value")) return;
    e.set(node, v);
}

// Pastes the suffix into the function's name and turns it into text for the error messages, so
// both match the name in InitFlexPanelFunctions. The suffix must be spelled as the script name
// ends.
#define FP_ENUM_SETTER(suffix, prop)                                                                         \
    FP_BUILTIN(flexpanel_node_style_set_##suffix)                                                            \
    {                                                                                                        \
        SetEnum(argc, args, "flexpanel_node_style_set_" #suffix, prop);                                      \
    }

FP_ENUM_SETTER(align_content, kAlignContent)
FP_ENUM_SETTER(align_items, kAlignItems)
FP_ENUM_SETTER(align_self, kAlignSelf)
FP_ENUM_SETTER(flex_direction, kFlexDir)
FP_ENUM_SETTER(flex_wrap, kFlexWrap)
FP_ENUM_SETTER(justify_content, kJustifyContent)
FP_ENUM_SETTER(direction, kDir)
FP_ENUM_SETTER(position_type, kPosType)
FP_ENUM_SETTER(display, kDisp)

void SetNumber(int32_t argc, RValue* args, const char* name, void (*set)(YGNodeRef, float))
{
    FlexNode node = SetterNode(argc, args, 2, name);
    if (!node) return;
    set(node, StyleArg(args, 1));
}

FP_BUILTIN(flexpanel_node_style_set_aspect_ratio)
{
    SetNumber(argc, args, "flexpanel_node_style_set_aspect_ratio", YGNodeStyleSetAspectRatio);
}
FP_BUILTIN(flexpanel_node_style_set_flex)
{
    SetNumber(argc, args, "flexpanel_node_style_set_flex", YGNodeStyleSetFlex);
}
FP_BUILTIN(flexpanel_node_style_set_flex_grow)
{
    SetNumber(argc, args, "flexpanel_node_style_set_flex_grow", YGNodeStyleSetFlexGrow);
}
FP_BUILTIN(flexpanel_node_style_set_flex_shrink)
{
    SetNumber(argc, args, "flexpanel_node_style_set_flex_shrink", YGNodeStyleSetFlexShrink);
}

FP_BUILTIN(flexpanel_node_style_set_gap)
{
    const char* name = "flexpanel_node_style_set_gap";
    FlexNode node = SetterNode(argc, args, 3, name);
    if (!node) return;
    int32_t gutter = VXGI32(args, 1);
    // Checked before the cast to YGGutter, because Yoga takes the number as an index without a
    // report a script could see.
    if (!RangeOk(gutter, kGutters, name, "gutter")) return;
    YGNodeStyleSetGap(node, (YGGutter)gutter, StyleArg(args, 2));
}

FP_BUILTIN(flexpanel_node_style_set_border)
{
    const char* name = "flexpanel_node_style_set_border";
    FlexNode node = SetterNode(argc, args, 3, name);
    if (!node) return;
    int32_t edge = VXGI32(args, 1);
    // The nine edge numbers include horizontal, vertical and all; each is stored as its own
    // setting and does not overwrite the single edges.
    if (!RangeOk(edge, kEdges, name, "edge")) return;
    YGNodeStyleSetBorder(node, (YGEdge)edge, StyleArg(args, 2));
}

// Width and height: points, percent, and auto for any other unit.
void SetSize(int32_t argc, RValue* args, const char* name, const LengthForms& f)
{
    FlexNode node = SetterNode(argc, args, 3, name);
    if (!node) return;
    float v = StyleArg(args, 1);
    int32_t unit = VXGI32(args, 2);
    // A unit that is neither 1 nor 2 selects auto, so (node, 100, 3) ignores the 100. This calls
    // autoForm without a test and fits width and height only.
    if (unit == 1)
        f.points(node, v);
    else if (unit == 2)
        f.percent(node, v);
    else
        f.autoForm(node);
}

FP_BUILTIN(flexpanel_node_style_set_width)
{
    SetSize(argc, args, "flexpanel_node_style_set_width", kWidth);
}
FP_BUILTIN(flexpanel_node_style_set_height)
{
    SetSize(argc, args, "flexpanel_node_style_set_height", kHeight);
}

// Min and max: undefined or unit 0 unset, 1 points, 2 percent, others no change.
void SetLimit(int32_t argc, RValue* args, const char* name, const LengthForms& f)
{
    FlexNode node = SetterNode(argc, args, 3, name);
    if (!node) return;
    // With an undefined value the unit argument is not read: (node, undefined, 2) clears the limit
    // and does not set a percentage.
    int32_t unit = IsUndefined(args[1]) ? 0 : VXGI32(args, 2);
    if (unit == 0)
        Unset(f, node);
    else if (unit == 1)
        f.points(node, StyleArg(args, 1));
    else if (unit == 2)
        f.percent(node, StyleArg(args, 1));
}

FP_BUILTIN(flexpanel_node_style_set_min_width)
{
    SetLimit(argc, args, "flexpanel_node_style_set_min_width", kMinWidth);
}
FP_BUILTIN(flexpanel_node_style_set_max_width)
{
    SetLimit(argc, args, "flexpanel_node_style_set_max_width", kMaxWidth);
}
FP_BUILTIN(flexpanel_node_style_set_min_height)
{
    SetLimit(argc, args, "flexpanel_node_style_set_min_height", kMinHeight);
}
FP_BUILTIN(flexpanel_node_style_set_max_height)
{
    SetLimit(argc, args, "flexpanel_node_style_set_max_height", kMaxHeight);
}

FP_BUILTIN(flexpanel_node_style_set_flex_basis)
{
    FlexNode node = SetterNode(argc, args, 3, "flexpanel_node_style_set_flex_basis");
    if (!node) return;
    float v = StyleArg(args, 1);
    int32_t unit = VXGI32(args, 2);
    // In contrast to SetSize, a unit outside 1..3 changes nothing instead of choosing auto.
    if (unit == 1)
        YGNodeStyleSetFlexBasis(node, v);
    else if (unit == 2)
        YGNodeStyleSetFlexBasisPercent(node, v);
    else if (unit == 3)
        YGNodeStyleSetFlexBasisAuto(node);
}

FP_BUILTIN(flexpanel_node_style_set_position)
{
    const char* name = "flexpanel_node_style_set_position";
    FlexNode node = SetterNode(argc, args, 4, name);
    if (!node) return;
    int32_t edge = VXGI32(args, 1);
    if (!RangeOk(edge, kEdges, name, "edge")) return;
    // An undefined value counts as unit 0, which unsets the edge; units above 2 leave it as it
    // was, since a position has no auto form here.
    int32_t unit = IsUndefined(args[2]) ? 0 : VXGI32(args, 3);
    if (unit == 0)
        YGNodeStyleSetPosition(node, (YGEdge)edge, YGUndefined);
    else if (unit == 1)
        YGNodeStyleSetPosition(node, (YGEdge)edge, StyleArg(args, 2));
    else if (unit == 2)
        YGNodeStyleSetPositionPercent(node, (YGEdge)edge, StyleArg(args, 2));
}

// Shared by margin and padding, which differ in the auto unit alone. Edge and unit are both
// checked before SetEdge, which trusts them.
void SetMarginOrPadding(int32_t argc, RValue* args, const char* name, EdgeKind kind)
{
    FlexNode node = SetterNode(argc, args, 3, name);
    if (!node) return;
    int32_t edge = VXGI32(args, 1);
    float v = StyleArg(args, 2);
    // Three arguments mean points, so the unit may be left out.
    int32_t unit = argc > 3 ? VXGI32(args, 3) : 1;
    if ((uint32_t)edge >= (uint32_t)kEdges)
    {
        VM_Error("%s() - invalid edge parameter value", name);
        return;
    }
    // Unit 0 is refused, so these two builtins cannot unset an edge as the position setter does;
    // auto passes for margins and is an error for padding.
    bool ok = unit == 1 || unit == 2 || (kind == EK_Margin && unit == 3);
    if (!ok)
    {
        VM_Error("%s() - invalid unit parameter value", name);
        return;
    }
    SetEdge(kind, node, edge, v, unit);
}

FP_BUILTIN(flexpanel_node_style_set_margin)
{
    SetMarginOrPadding(argc, args, "flexpanel_node_style_set_margin", EK_Margin);
}
FP_BUILTIN(flexpanel_node_style_set_padding)
{
    SetMarginOrPadding(argc, args, "flexpanel_node_style_set_padding", EK_Padding);
}

// Getters.
FlexNode GetterNode(RValue& r, int32_t argc, RValue* args, int32_t want, const char* name)
{
    // The result becomes undefined before anything is checked, which is what a script gets for a
    // bad node or a bad edge. r is released before args is read, so it must not be one of the
    // argument cells.
    RValue_Free(&r);
    r = RValue_Undefined();
    if (!Count(argc, want, name)) return nullptr;
    return NodeArg(args, 0);
}

// Returns Yoga's number and not its name, so the result can be passed to the setter of the same
// property.
void GetEnum(RValue& r, int32_t argc, RValue* args, const char* name, const EnumProperty& e)
{
    if (FlexNode node = GetterNode(r, argc, args, 1, name)) RValue_SetReal(r, e.get(node));
}

// The counterpart of FP_ENUM_SETTER: the suffix gives both the function's name and the text in its
// error messages.
#define FP_ENUM_GETTER(suffix, prop)                                                                         \
    FP_BUILTIN(flexpanel_node_style_get_##suffix)                                                            \
    {                                                                                                        \
        GetEnum(r, argc, args, "flexpanel_node_style_get_" #suffix, prop);                                   \
    }

FP_ENUM_GETTER(align_content, kAlignContent)
FP_ENUM_GETTER(align_items, kAlignItems)
FP_ENUM_GETTER(align_self, kAlignSelf)
FP_ENUM_GETTER(display, kDisp)
FP_ENUM_GETTER(flex_direction, kFlexDir)
FP_ENUM_GETTER(flex_wrap, kFlexWrap)
FP_ENUM_GETTER(justify_content, kJustifyContent)
FP_ENUM_GETTER(direction, kDir)
FP_ENUM_GETTER(position_type, kPosType)

void GetNumber(RValue& r, int32_t argc, RValue* args, const char* name, float (*get)(YGNodeConstRef))
{
    if (FlexNode node = GetterNode(r, argc, args, 1, name)) RValue_SetReal(r, get(node));
}

FP_BUILTIN(flexpanel_node_style_get_aspect_ratio)
{
    GetNumber(r, argc, args, "flexpanel_node_style_get_aspect_ratio", YGNodeStyleGetAspectRatio);
}
FP_BUILTIN(flexpanel_node_style_get_flex)
{
    GetNumber(r, argc, args, "flexpanel_node_style_get_flex", YGNodeStyleGetFlex);
}
FP_BUILTIN(flexpanel_node_style_get_flex_grow)
{
    GetNumber(r, argc, args, "flexpanel_node_style_get_flex_grow", YGNodeStyleGetFlexGrow);
}
FP_BUILTIN(flexpanel_node_style_get_flex_shrink)
{
    GetNumber(r, argc, args, "flexpanel_node_style_get_flex_shrink", YGNodeStyleGetFlexShrink);
}

FP_BUILTIN(flexpanel_node_style_get_gap)
{
    const char* name = "flexpanel_node_style_get_gap";
    FlexNode node = GetterNode(r, argc, args, 2, name);
    if (!node) return;
    int32_t gutter = VXGI32(args, 1);
    if (!RangeOk(gutter, kGutters, name, "gutter")) return;
    // Replaces the undefined that GetterNode left in r; an unset gap reads as NaN and so differs
    // from an error.
    RValue_SetReal(r, GapOf(node, (YGGutter)gutter));
}

FP_BUILTIN(flexpanel_node_style_get_border)
{
    const char* name = "flexpanel_node_style_get_border";
    FlexNode node = GetterNode(r, argc, args, 2, name);
    if (!node) return;
    int32_t edge = VXGI32(args, 1);
    if (!RangeOk(edge, kEdges, name, "edge")) return;
    RValue_SetReal(r, YGNodeStyleGetBorder(node, (YGEdge)edge));
}

void GetEdgeLength(RValue& r, int32_t argc, RValue* args, const char* name, EdgeKind kind)
{
    FlexNode node = GetterNode(r, argc, args, 2, name);
    if (!node) return;
    int32_t edge = VXGI32(args, 1);
    if (!RangeOk(edge, kEdges, name, "edge")) return;
    // The struct holds what was set for this edge alone, so a margin set on all edges is found by
    // asking for the all edge.
    LengthResult(r, GetEdge(kind, node, edge));
}

FP_BUILTIN(flexpanel_node_style_get_margin)
{
    GetEdgeLength(r, argc, args, "flexpanel_node_style_get_margin", EK_Margin);
}
FP_BUILTIN(flexpanel_node_style_get_padding)
{
    GetEdgeLength(r, argc, args, "flexpanel_node_style_get_padding", EK_Padding);
}
FP_BUILTIN(flexpanel_node_style_get_position)
{
    GetEdgeLength(r, argc, args, "flexpanel_node_style_get_position", EK_Position);
}

// Width, height, limits and flex basis are read here as structs of value and unit, with no edge
// argument.
void GetLength(RValue& r, int32_t argc, RValue* args, const char* name, const LengthForms& f)
{
    if (FlexNode node = GetterNode(r, argc, args, 1, name)) LengthResult(r, f.get(node));
}

// Generates the getters for the lengths in the LengthForms tables; prop must be one of those and
// not an EnumProperty.
#define FP_LENGTH_GETTER(suffix, prop)                                                                       \
    FP_BUILTIN(flexpanel_node_style_get_##suffix)                                                            \
    {                                                                                                        \
        GetLength(r, argc, args, "flexpanel_node_style_get_" #suffix, prop);                                 \
    }

FP_LENGTH_GETTER(flex_basis, kFlexBasis)
FP_LENGTH_GETTER(min_width, kMinWidth)
FP_LENGTH_GETTER(max_width, kMaxWidth)
FP_LENGTH_GETTER(min_height, kMinHeight)
FP_LENGTH_GETTER(max_height, kMaxHeight)
FP_LENGTH_GETTER(width, kWidth)
FP_LENGTH_GETTER(height, kHeight)

// [SECTION] Layout builtins --------------------------------------------------------------------

FP_BUILTIN(flexpanel_calculate_layout)
{
    const char* name = "flexpanel_calculate_layout";
    if (!Count(argc, 4, name) || !NotInLayout(name)) return;
    FlexNode node = NodeArg(args, 0);
    if (!node) return;
    // Undefined leaves that side of the available space open, so the root's size comes from its
    // styles and content. A number is the space the tree is laid out in.
    float w = IsUndefined(args[1]) ? YGUndefined : VXGF(args, 1);
    float h = IsUndefined(args[2]) ? YGUndefined : VXGF(args, 2);
    int32_t dir = VXGI32(args, 3);
    // The three directions are inherit 0, ltr 1 and rtl 2, checked before the layout begins.
    if (!RangeOk(dir, 3, name, "direction")) return;
    FlexPanel_CalculateLayout(node, w, h, dir);
}

FP_BUILTIN(flexpanel_node_layout_get_position)
{
    RValue_Free(&r);
    r = RValue_Undefined();
    if (!Count(argc, 1, "flexpanel_node_layout_get_position")) return;
    FlexNode node = NodeArg(args, 0);
    if (!node) return;
    // The second argument asks for a position relative to the parent, which is also the result
    // when it is missing or undefined. Only an explicit false adds the offsets of the ancestors.
    bool absolute = argc >= 2 && !IsUndefined(args[1]) && !VXGB(args, 1);
    double sumLeft = 0, sumTop = 0;
    // Each layout offset is relative to the parent, so the sum up to the root gives the absolute
    // place: a node at 3 in a parent at 10 in a grandparent at 5 is at 18. For a relative position
    // the sums stay 0.
    if (absolute)
        for (FlexNode p = FlexPanel_Parent(node); p; p = FlexPanel_Parent(p))
        {
            sumLeft += YGNodeLayoutGetLeft(p);
            sumTop += YGNodeLayoutGetTop(p);
        }
    CScriptObject* obj = NewStruct(&r);
    if (!obj) return;
    // Yoga starts a node's position at 0 before any layout; a node never laid
    // out reads NaN for every length, its position too.
    if (std::isnan(YGNodeLayoutGetWidth(node))) sumLeft = sumTop = NAN;
    // Adding a NaN sum makes the result NaN, so an unfinished layout shows in left and top and not
    // just in the width.
    obj->AddReal("left", YGNodeLayoutGetLeft(node) + sumLeft, 0);
    obj->AddReal("top", YGNodeLayoutGetTop(node) + sumTop, 0);
    obj->AddReal("width", YGNodeLayoutGetWidth(node), 0);
    obj->AddReal("height", YGNodeLayoutGetHeight(node), 0);
    obj->AddReal("bottom", YGNodeLayoutGetBottom(node) + sumTop, 0);
    obj->AddReal("right", YGNodeLayoutGetRight(node) + sumLeft, 0);
    obj->AddBool("hadOverflow", YGNodeLayoutGetHadOverflow(node), 0);
    obj->AddReal("direction", (double)YGNodeLayoutGetDirection(node), 0);
    obj->AddReal("paddingLeft", YGNodeLayoutGetPadding(node, YGEdgeLeft), 0);
    obj->AddReal("paddingRight", YGNodeLayoutGetPadding(node, YGEdgeRight), 0);
    obj->AddReal("paddingTop", YGNodeLayoutGetPadding(node, YGEdgeTop), 0);
    obj->AddReal("paddingBottom", YGNodeLayoutGetPadding(node, YGEdgeBottom), 0);
    obj->AddReal("marginLeft", YGNodeLayoutGetMargin(node, YGEdgeLeft), 0);
    obj->AddReal("marginRight", YGNodeLayoutGetMargin(node, YGEdgeRight), 0);
    obj->AddReal("marginTop", YGNodeLayoutGetMargin(node, YGEdgeTop), 0);
    obj->AddReal("marginBottom", YGNodeLayoutGetMargin(node, YGEdgeBottom), 0);
}

FP_BUILTIN(flexpanel_set_rounding_scale)
{
    if (!Count(argc, 1, "flexpanel_set_rounding_scale")) return;
    float scale = VXGF(args, 0);
    // NaN and infinity fail isfinite. Negative zero passes the test, because -0.0 < 0 is false.
    if (!std::isfinite(scale) || (scale < 0))
    {
        VM_Error("rounding scale factor must be a finite non-negative number");
        return;
    }
    // Turns -0.0 into plain 0, so that the stored scale has no sign at zero.
    FlexPanel_SetRoundingScale(scale == 0 ? 0.0f : scale);
}

FP_BUILTIN(flexpanel_get_rounding_scale)
{
    RValue_SetReal(r, FlexPanel_GetRoundingScale());
}

FP_BUILTIN(flexpanel_node_set_measure_function)
{
    const char* name = "flexpanel_node_set_measure_function";
    if (!Count(argc, 2, name) || !NotInLayout(name)) return;
    FlexNode node = NodeArg(args, 0);
    if (!node) return;
    // Undefined removes the function: it goes into the slot like any other value, and the callback
    // is then switched off.
    bool undefinedValue = IsUndefined(args[1]);
    // A node with children is refused even when the value is undefined, and so is a value that
    // cannot be called. Nothing has been stored at that point.
    if (FlexPanel_ChildCount(node) > 0 || (!undefinedValue && !RValue_IsCallable(&args[1])))
    {
        VM_Error("Unable to set measure function on flexpanel node");
        return;
    }
    // The function is stored before the callback is switched on, so the callback has something to
    // call from the start.
    FlexPanel_StoreMeasureFunction(FlexPanel_GetRecord(node), &args[1]);
    FlexPanel_SetMeasureCallback(node, !undefinedValue);
}

FP_BUILTIN(flexpanel_node_get_measure_function)
{
    RValue_Free(&r);
    r = RValue_Undefined();
    if (!Count(argc, 1, "flexpanel_node_get_measure_function")) return;
    FlexNode node = NodeArg(args, 0);
    if (!node) return;
    // The stored value is copied into r, so the script gets a reference of its own; without a slot
    // the result stays undefined.
    if (RValue* v = FlexPanel_MeasureSlot(FlexPanel_GetNodeId(node))) RValue_Copy(&r, v);
}

// [SECTION] Data builtin -----------------------------------------------------------------------

FP_BUILTIN(flexpanel_node_get_struct)
{
    RValue_Free(&r);
    r = RValue_Undefined();
    if (!Count(argc, 1, "flexpanel_node_get_struct")) return;
    FlexNode node = NodeArg(args, 0);
    if (!node) return;
    ExportStruct(node, &r, 0);
}
// The overlay's flex-panel preview: a JSON description applied to a node. A
// script error the loader raises is caught by the caller.
bool LoadPreview(void* node, const char* text, std::string* error)
{
    // The text is parsed twice. This first pass with json-c serves only to get an exact error
    // description; the tree that is applied comes from JSON_ParseToValue below.
    json_tokener* tok = json_tokener_new_ex(JSON_MAX_DEPTH);
    if (!tok) return false;
    // The length leaves out the closing zero, so a text that breaks off, such as an object without
    // its last brace, ends in json_tokener_continue and not in an error.
    json_object* o = json_tokener_parse_ex(tok, text, (int)strlen(text));
    const json_tokener_error e = json_tokener_get_error(tok);
    // The error code was saved above and the parsed object belongs to the caller, so both outlive
    // the tokener.
    json_tokener_free(tok);
    if (!o || e != json_tokener_success)
    {
        // Text that ends inside a value leaves the tokener waiting for more.
        *error = json_tokener_error_desc(e != json_tokener_success && e != json_tokener_continue
                                             ? e
                                             : json_tokener_error_parse_eof);
        if (o) json_object_put(o);
        return false;
    }
    // The object was needed for the check alone and is released before the second parse.
    json_object_put(o);
    RValue parsed = RValue_Undefined();
    if (!JSON_ParseToValue(&parsed, text))
    {
        *error = JSON_LastError();
        return false;
    }
    struct Release
    {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&parsed};
    // Valid JSON that is no object counts as success and leaves the node untouched.
    if (RValue_Kind(parsed) != RVK_Struct) return true;
    GCTempRoot hold(parsed.pObj);
    // Cleared so that an error text from an earlier import cannot be shown for this one.
    g_importError.clear();
    // An unknown key returns false with its text in *error, but the known styles and children have
    // been applied to the node by then.
    if (!ImportStruct((FlexNode)node, &parsed, 0))
    {
        *error = g_importError;
        return false;
    }
    return true;
}
// The comma expression installs the hook as a side effect of initialising this constant and then
// yields true, so no start-up call is needed; the constant itself is not read.
[[maybe_unused]] const bool s_previewFilled = (g_DbgOverlayServices.loadFlexPanel = LoadPreview, true);
} // namespace

// Exports a node by id for callers outside the script. *out must hold a valid value on entry,
// because it is released first.
void FlexPanel_ExportById(int32_t id, RValue* out)
{
    RValue_Free(out);
    *out = RValue_Undefined();
    // Unset, which is not the same as undefined, tells the caller that no struct was made: it
    // stays when the id names no live node or when memory runs out.
    out->kind = RVK_Unset;
    if (FlexNode node = FlexPanel_NodeById(id)) ExportStruct(node, out, 0);
}

// The debugger's batched request 22 describes nodes as this builtin does.
static const bool s_debugExportFilled = []
{
    // The lambda is called on the spot while the statics are initialised, so the debugger hook is
    // in place without InitFlexPanelFunctions having run.
    g_DebugFlexPanelExport = FlexPanel_ExportById;
    return true;
}();

void InitFlexPanelFunctions()
{
    // Nodes.
    Function_Add("flexpanel_create_node", F_flexpanel_create_node, -1, false);
    // The third argument is the number of script arguments. It is -1 for the builtins here that
    // check argc for optional ones, such as the recursive flag of this one.
    Function_Add("flexpanel_delete_node", F_flexpanel_delete_node, -1, false);
    Function_Add("flexpanel_node_insert_child", F_flexpanel_node_insert_child, 3, false);
    Function_Add("flexpanel_node_remove_child", F_flexpanel_node_remove_child, 2, false);
    Function_Add("flexpanel_node_remove_all_children", F_flexpanel_node_remove_all_children, 1, false);
    Function_Add("flexpanel_node_get_num_children", F_flexpanel_node_get_num_children, 1, false);
    Function_Add("flexpanel_node_get_child", F_flexpanel_node_get_child, 2, false);
    Function_Add("flexpanel_node_get_child_hash", F_flexpanel_node_get_child_hash, 2, false);
    Function_Add("flexpanel_node_get_parent", F_flexpanel_node_get_parent, 1, false);
    Function_Add("flexpanel_node_get_name", F_flexpanel_node_get_name, 1, false);
    Function_Add("flexpanel_node_set_name", F_flexpanel_node_set_name, 2, false);
    Function_Add("flexpanel_node_get_data", F_flexpanel_node_get_data, 1, false);
    Function_Add("flexpanel_node_set_data", F_flexpanel_node_set_data, 2, false);
    // Style setters.
    Function_Add("flexpanel_node_style_set_align_content", F_flexpanel_node_style_set_align_content, 2,
                 false);
    // The F_ functions for the enum styles come from FP_ENUM_SETTER and have no written-out body.
    // A new one needs both its macro line and an entry here.
    Function_Add("flexpanel_node_style_set_align_items", F_flexpanel_node_style_set_align_items, 2, false);
    Function_Add("flexpanel_node_style_set_align_self", F_flexpanel_node_style_set_align_self, 2, false);
    Function_Add("flexpanel_node_style_set_flex_direction", F_flexpanel_node_style_set_flex_direction, 2,
                 false);
    Function_Add("flexpanel_node_style_set_flex_wrap", F_flexpanel_node_style_set_flex_wrap, 2, false);
    Function_Add("flexpanel_node_style_set_justify_content", F_flexpanel_node_style_set_justify_content, 2,
                 false);
    Function_Add("flexpanel_node_style_set_direction", F_flexpanel_node_style_set_direction, 2, false);
    Function_Add("flexpanel_node_style_set_position_type", F_flexpanel_node_style_set_position_type, 2,
                 false);
    Function_Add("flexpanel_node_style_set_display", F_flexpanel_node_style_set_display, 2, false);
    Function_Add("flexpanel_node_style_set_aspect_ratio", F_flexpanel_node_style_set_aspect_ratio, 2, false);
    Function_Add("flexpanel_node_style_set_flex", F_flexpanel_node_style_set_flex, 2, false);
    Function_Add("flexpanel_node_style_set_flex_grow", F_flexpanel_node_style_set_flex_grow, 2, false);
    Function_Add("flexpanel_node_style_set_flex_shrink", F_flexpanel_node_style_set_flex_shrink, 2, false);
    Function_Add("flexpanel_node_style_set_gap", F_flexpanel_node_style_set_gap, 3, false);
    Function_Add("flexpanel_node_style_set_border", F_flexpanel_node_style_set_border, 3, false);
    Function_Add("flexpanel_node_style_set_width", F_flexpanel_node_style_set_width, 3, false);
    Function_Add("flexpanel_node_style_set_height", F_flexpanel_node_style_set_height, 3, false);
    Function_Add("flexpanel_node_style_set_min_width", F_flexpanel_node_style_set_min_width, 3, false);
    Function_Add("flexpanel_node_style_set_max_width", F_flexpanel_node_style_set_max_width, 3, false);
    Function_Add("flexpanel_node_style_set_min_height", F_flexpanel_node_style_set_min_height, 3, false);
    Function_Add("flexpanel_node_style_set_max_height", F_flexpanel_node_style_set_max_height, 3, false);
    Function_Add("flexpanel_node_style_set_flex_basis", F_flexpanel_node_style_set_flex_basis, 3, false);
    Function_Add("flexpanel_node_style_set_position", F_flexpanel_node_style_set_position, 4, false);
    Function_Add("flexpanel_node_style_set_margin", F_flexpanel_node_style_set_margin, 3, false);
    Function_Add("flexpanel_node_style_set_padding", F_flexpanel_node_style_set_padding, 3, false);
    // Style getters.
    Function_Add("flexpanel_node_style_get_align_content", F_flexpanel_node_style_get_align_content, 1,
                 false);
    // These are made by FP_ENUM_GETTER. A getter takes the node alone, so the count is one less
    // than that of its setter; gap and edge getters take an index as well.
    Function_Add("flexpanel_node_style_get_align_items", F_flexpanel_node_style_get_align_items, 1, false);
    Function_Add("flexpanel_node_style_get_align_self", F_flexpanel_node_style_get_align_self, 1, false);
    Function_Add("flexpanel_node_style_get_display", F_flexpanel_node_style_get_display, 1, false);
    Function_Add("flexpanel_node_style_get_flex_direction", F_flexpanel_node_style_get_flex_direction, 1,
                 false);
    Function_Add("flexpanel_node_style_get_flex_wrap", F_flexpanel_node_style_get_flex_wrap, 1, false);
    Function_Add("flexpanel_node_style_get_justify_content", F_flexpanel_node_style_get_justify_content, 1,
                 false);
    Function_Add("flexpanel_node_style_get_direction", F_flexpanel_node_style_get_direction, 1, false);
    Function_Add("flexpanel_node_style_get_position_type", F_flexpanel_node_style_get_position_type, 1,
                 false);
    Function_Add("flexpanel_node_style_get_aspect_ratio", F_flexpanel_node_style_get_aspect_ratio, 1, false);
    Function_Add("flexpanel_node_style_get_flex", F_flexpanel_node_style_get_flex, 1, false);
    Function_Add("flexpanel_node_style_get_flex_grow", F_flexpanel_node_style_get_flex_grow, 1, false);
    Function_Add("flexpanel_node_style_get_flex_shrink", F_flexpanel_node_style_get_flex_shrink, 1, false);
    Function_Add("flexpanel_node_style_get_gap", F_flexpanel_node_style_get_gap, 2, false);
    Function_Add("flexpanel_node_style_get_border", F_flexpanel_node_style_get_border, 2, false);
    Function_Add("flexpanel_node_style_get_margin", F_flexpanel_node_style_get_margin, 2, false);
    Function_Add("flexpanel_node_style_get_padding", F_flexpanel_node_style_get_padding, 2, false);
    Function_Add("flexpanel_node_style_get_position", F_flexpanel_node_style_get_position, 2, false);
    Function_Add("flexpanel_node_style_get_flex_basis", F_flexpanel_node_style_get_flex_basis, 1, false);
    Function_Add("flexpanel_node_style_get_min_width", F_flexpanel_node_style_get_min_width, 1, false);
    Function_Add("flexpanel_node_style_get_max_width", F_flexpanel_node_style_get_max_width, 1, false);
    Function_Add("flexpanel_node_style_get_min_height", F_flexpanel_node_style_get_min_height, 1, false);
    Function_Add("flexpanel_node_style_get_max_height", F_flexpanel_node_style_get_max_height, 1, false);
    Function_Add("flexpanel_node_style_get_width", F_flexpanel_node_style_get_width, 1, false);
    Function_Add("flexpanel_node_style_get_height", F_flexpanel_node_style_get_height, 1, false);
    // Layout and measure functions.
    Function_Add("flexpanel_calculate_layout", F_flexpanel_calculate_layout, 4, false);
    // The flag for a relative or absolute position is optional, so the count is open and the
    // builtin itself asks for at least one argument.
    Function_Add("flexpanel_node_layout_get_position", F_flexpanel_node_layout_get_position, -1, false);
    Function_Add("flexpanel_set_rounding_scale", F_flexpanel_set_rounding_scale, 1, false);
    Function_Add("flexpanel_get_rounding_scale", F_flexpanel_get_rounding_scale, 0, false);
    Function_Add("flexpanel_node_set_measure_function", F_flexpanel_node_set_measure_function, 2, false);
    Function_Add("flexpanel_node_get_measure_function", F_flexpanel_node_get_measure_function, 1, false);
    // Data.
    Function_Add("flexpanel_node_get_struct", F_flexpanel_node_get_struct, 1, false);
}
