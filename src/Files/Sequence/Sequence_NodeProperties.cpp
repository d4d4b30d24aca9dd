// The property tables of sequence instances and evaluation nodes (see
// Sequence_Properties.h).
//
// A node's writes set the override bit of the parameter kind they write (1 << kind)
// and, for the origins and image values, a component flag; the transform writes
// then rebuild the local matrix. Setters only ever set bits.
//
// Index: [SECTION] instances, [SECTION] node values, [SECTION] node colours,
// [SECTION] node kind and text values, [SECTION] node links, [SECTION] tables.
#include "Files/Sequence/Sequence_Properties.h"

#include "Files/Code/Code_BuiltinVariable.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sequence/Sequence_World.h"
#include "Platform/Console.h"

#include <cstddef>
#include <vector>

namespace
{
// An unchecked downcast: nothing here tests the object's kind. The accessors depend on being
// called with an object of their row's ownerKind, so a row listed under the wrong class would read
// another type's memory.
template <class T> T* As(SequenceObjectBase* o)
{
    return static_cast<T*>(o);
}
// The guard for properties that hold a single value. Any index other than ARRAY_INDEX_NONE raises
// an error, and callers must stop on false; whatever they stored in the result before the call
// stays there.
bool Scalar(int32_t index)
{
    if (index == ARRAY_INDEX_NONE) return true;
    VM_Error("trying to index a property which is not an array");
    return false;
}
// Takes the stored double directly when the value is already a number and leaves every other kind
// to the converting call.
double Number(const RValue* v)
{
    return RValue_Kind(*v) == RVK_Number ? v->val : RValue_ToReal(v);
}
constexpr const char* kAccessIndex = "trying to access index %d from an array with %d elements";
// Shared by both activeTracks rows, the one on instances and the one on nodes, so an index out of
// range is worded the same way on either.
constexpr SequenceListSpec kNodeList{SEQK_EVAL_NODE, kAccessIndex, nullptr, nullptr, nullptr, nullptr};

// A sibling list of nodes, first to last.
SequenceObjectList Nodes(SequenceEvalNode* first)
{
    // Copies the node pointers into a fresh list on each call. The cap of 1 << 20 (1048576)
    // entries ends the walk even if the m_next links form a loop, which would otherwise grow the
    // list without end.
    SequenceObjectList out;
    for (SequenceEvalNode* n = first; n && out.size() < 1u << 20; n = n->m_next)
        out.push_back(n);
    return out;
}
void NodesRead(const SequenceProperty& row, SequenceObjectBase* o, RValue* r, int32_t index)
{
    // One reader serves two classes: an instance starts at its top-level nodes, a node at its
    // first child. The row's ownerKind picks the cast, so it has to match the table that the row
    // is listed in.
    SequenceEvalNode* first = row.ownerKind == SEQK_INSTANCE ? As<SequenceInstance>(o)->m_activeTracks
                                                             : As<SequenceEvalNode>(o)->m_firstChild;
    const SequenceObjectList nodes = Nodes(first);
    SequenceProperty_ReadList(row, &nodes, r, index);
}

// =============================================================================
// [SECTION] instances
// =============================================================================

void InstanceSequenceRead(const SequenceProperty&, SequenceObjectBase* o, RValue* r, int32_t index)
{
    // Gives the sequence object while the manager still knows the instance's index, and the bare
    // index number otherwise, so a script may get either kind of value from the same property.
    if (!Scalar(index)) return;
    auto* in = As<SequenceInstance>(o);
    if (Sequence* s = g_SequenceManager.GetSequence(in->m_sequenceIndex))
        SequenceValue_Set(r, s);
    else
        SequenceProperty_SetReal(r, in->m_sequenceIndex);
}
// Accepts a sequence object or a number used as an index. Each rejected value prints a message and
// returns before anything is stored, so the instance keeps its former sequence. The head position
// and the active nodes are not touched here.
void InstanceSequenceWrite(const SequenceProperty&, SequenceObjectBase* o, const RValue* value, int32_t index)
{
    if (!Scalar(index)) return;
    auto* in = As<SequenceInstance>(o);
    Sequence* s = nullptr;
    if (RValue_Kind(*value) == RVK_Struct)
    {
        // The order of the tests matters: the pointer is checked for null before its kind is read,
        // and the kind before the cast to Sequence.
        if (!value->pObj)
        {
            g_ConsoleOutput.Output("sequence property - invalid sequence specified\n");
            return;
        }
        if (value->pObj->m_objectKind != SEQK_SEQUENCE)
        {
            g_ConsoleOutput.Output("sequence property - specified object is not a sequence\n");
            return;
        }
        s = static_cast<Sequence*>(value->pObj);
        // A sequence no longer in the table has no index an instance could play.
        if (g_SequenceManager.GetSequence(s->m_index) != s)
        {
            g_ConsoleOutput.Output("sequence property - specified sequence does not exist\n");
            return;
        }
    }
    else if (!(s = g_SequenceManager.GetSequence(RValue_ToInt32(value))))
    {
        g_ConsoleOutput.Output("sequence property - specified sequence does not exist\n");
        return;
    }
    // The instance keeps the index, not the pointer, and looks the sequence up again at each use.
    // The collector is still told of the new link between the two objects through the write
    // barrier.
    in->m_sequenceIndex = s->m_index;
    GC_WriteBarrier(in, s);
    g_ConsoleOutput.Output("setting sequence ID %d!!!\n", s->m_index);
}

// param: 0 head position, 1 head direction.
void HeadWrite(const SequenceProperty& row, SequenceObjectBase* o, const RValue* value, int32_t index)
{
    if (!Scalar(index)) return;
    auto* in = As<SequenceInstance>(o);
    const double v = Number(value);
    // Direction is reduced to its sign: 2.5 stores 1 and -0.1 stores -1. Zero and NaN fail both
    // comparisons and leave the direction as it was.
    if (row.param == 1)
    {
        if (v > 0)
            in->m_headDirection = 1;
        else if (v < 0)
            in->m_headDirection = -1;
        return;
    }
    // Written as v > 0 so that NaN falls to 0 along with negative values. The upper bound is
    // applied only if the sequence is found: with a length of 60, writing 75 gives 60, but without
    // a sequence 75 stays.
    float head = v > 0 ? (float)v : 0.0f;
    if (const Sequence* s = g_SequenceManager.GetSequence(in->m_sequenceIndex); s && head > s->m_length)
        head = s->m_length;
    // Both heads move together, so after a write there is no span between the previous and the
    // current position.
    in->m_headPosition = in->m_previousHead = head;
}

void ElementIdRead(const SequenceProperty&, SequenceObjectBase* o, RValue* r, int32_t index)
{
    // The result is set to -1 first, so that an indexed read, a missing room and an element that
    // is not found all end with the same answer.
    SequenceProperty_SetReal(r, -1);
    if (!Scalar(index)) return;
    auto* in = As<SequenceInstance>(o);
    CRoom* room = g_CurrentRoom;
    // The last id found is passed back to the lookup along with the instance's table index, and
    // the answer replaces it. With no current room or no lookup function installed the cache falls
    // back to -1, so an id from an earlier room is not kept.
    in->m_elementIdCache = room && g_SequenceLayers.elementOf
                               ? g_SequenceLayers.elementOf(room, in->m_tableIndex, in->m_elementIdCache)
                               : -1;
    if (in->m_elementIdCache != -1) SequenceProperty_SetReal(r, in->m_elementIdCache);
}

// The built-in variable named by the row, the same for every instance.
void BuiltinRead(const SequenceProperty& row, SequenceObjectBase*, RValue* r, int32_t index)
{
    if (!Scalar(index)) return;
    // The row's own name is the lookup key, so renaming such a property also changes which
    // built-in variable it reads. If no variable or getter is found, the result is left untouched.
    // The getter receives a null instance because the value does not depend on one.
    BuiltinVariable* v = VM_BuiltinRow(VM_BuiltinFind(row.name));
    if (v && v->getter) v->getter(nullptr, ARRAY_INDEX_NONE, r);
}

// Expands to a lambda without captures, which converts to a plain function pointer and can
// therefore sit in a constexpr row. It yields the member's address, and the row's kind must agree
// with the member's real type.
#define INSTANCE_FIELD(member)                                                                               \
    [](SequenceObjectBase* o) -> void* { return &As<SequenceInstance>(o)->member; }
constexpr SequenceProperty kInSequence{.name = "sequence",
                                       .kind = SequencePropertyKind::Custom,
                                       .ownerKind = SEQK_INSTANCE,
                                       .field = nullptr,
                                       .read = InstanceSequenceRead,
                                       .write = InstanceSequenceWrite};
// Serves both head rows through param, with the same numbering as HeadWrite: 1 gives the
// direction, anything else the position.
void HeadRead(const SequenceProperty& row, SequenceObjectBase* o, RValue* r, int32_t index)
{
    if (!Scalar(index)) return;
    auto* in = As<SequenceInstance>(o);
    SequenceProperty_SetReal(r, row.param == 1 ? in->m_headDirection : in->m_headPosition);
}
// Custom rather than a plain Real row because a write must be held within the sequence's length
// and must also move m_previousHead.
constexpr SequenceProperty kInHead{.name = "headPosition",
                                   .kind = SequencePropertyKind::Custom,
                                   .ownerKind = SEQK_INSTANCE,
                                   .field = nullptr,
                                   .read = HeadRead,
                                   .write = HeadWrite,
                                   .param = 0};
constexpr SequenceProperty kInDirection{.name = "headDirection",
                                        .kind = SequencePropertyKind::Custom,
                                        .ownerKind = SEQK_INSTANCE,
                                        .field = nullptr,
                                        .read = HeadRead,
                                        .write = HeadWrite,
                                        .param = 1};
constexpr SequenceProperty kInSpeed{.name = "speedScale",
                                    .kind = SequencePropertyKind::Real,
                                    .ownerKind = SEQK_INSTANCE,
                                    .field = INSTANCE_FIELD(m_speedScale)};
// The clamp keeps negative volumes out of the field; the speed row above has no such clamp.
constexpr SequenceProperty kInVolume{.name = "volume",
                                     .kind = SequencePropertyKind::Real,
                                     .ownerKind = SEQK_INSTANCE,
                                     .field = INSTANCE_FIELD(m_volume),
                                     .clamp = SequenceClamp::AtLeastZero};
// Scripts can read this flag and the finished flag below, but settable = false keeps them from
// assigning either one.
constexpr SequenceProperty kInPaused{.name = "paused",
                                     .kind = SequencePropertyKind::Flag,
                                     .ownerKind = SEQK_INSTANCE,
                                     .field = INSTANCE_FIELD(m_paused),
                                     .settable = false};
constexpr SequenceProperty kInFinished{.name = "finished",
                                       .kind = SequencePropertyKind::Flag,
                                       .ownerKind = SEQK_INSTANCE,
                                       .field = INSTANCE_FIELD(m_finished),
                                       .settable = false};
#undef INSTANCE_FIELD
constexpr SequenceProperty kInActive{.name = "activeTracks",
                                     .kind = SequencePropertyKind::Custom,
                                     .ownerKind = SEQK_INSTANCE,
                                     .field = nullptr,
                                     .settable = false,
                                     .list = &kNodeList,
                                     .read = NodesRead};
constexpr SequenceProperty kInElement{.name = "elementID",
                                      .kind = SequencePropertyKind::Custom,
                                      .ownerKind = SEQK_INSTANCE,
                                      .field = nullptr,
                                      .settable = false,
                                      .read = ElementIdRead};
// This row and event_data have no field in the instance: BuiltinRead finds the variable by the
// name given here, so the spelling must match the built-in variable exactly.
constexpr SequenceProperty kInAsyncLoad{.name = "async_load",
                                        .kind = SequencePropertyKind::Custom,
                                        .ownerKind = SEQK_INSTANCE,
                                        .field = nullptr,
                                        .settable = false,
                                        .read = BuiltinRead};
constexpr SequenceProperty kInEventData{.name = "event_data",
                                        .kind = SequencePropertyKind::Custom,
                                        .ownerKind = SEQK_INSTANCE,
                                        .field = nullptr,
                                        .settable = false,
                                        .read = BuiltinRead};

const NativePropertyEntry kInstanceRows[] = {
    SEQUENCE_PROPERTY(kInSequence),  SEQUENCE_PROPERTY(kInHead),      SEQUENCE_PROPERTY(kInDirection),
    SEQUENCE_PROPERTY(kInSpeed),     SEQUENCE_PROPERTY(kInVolume),    SEQUENCE_PROPERTY(kInPaused),
    SEQUENCE_PROPERTY(kInFinished),  SEQUENCE_PROPERTY(kInActive),    SEQUENCE_PROPERTY(kInElement),
    SEQUENCE_PROPERTY(kInAsyncLoad), SEQUENCE_PROPERTY(kInEventData),
};

// =============================================================================
// [SECTION] node values
// =============================================================================

// What a node write marks, packed into a row's param: the override bit's kind, the
// component flags, whether the matrix is rebuilt, whether only text-track nodes
// take the write (and read -1 elsewhere), or the text-effect block (read 0).
constexpr intptr_t Marks(int32_t kind, int32_t components = 0, bool matrix = false)
{
    return (intptr_t)kind | ((intptr_t)components << 8) | ((intptr_t)(matrix ? 1 : 0) << 16);
}
// This bit and the next lie above the 17 bits that Marks fills, so they can be or-ed onto its
// result without disturbing the kind, the components or the matrix request.
constexpr intptr_t kTextOnly = (intptr_t)1 << 17;
constexpr intptr_t kEffectBlock = (intptr_t)1 << 18;
constexpr intptr_t kNoBit = 0x7F;

// A node without a track counts as not being a text node, so the text rows treat it like a node of
// any other type.
bool IsTextNode(SequenceEvalNode* n)
{
    return n->m_track && n->m_track->m_trackType == SEQTRACK_TEXT;
}

// Call this after the new value is in its field, since the rebuild works from the node as it
// stands at that moment.
void ApplyMarks(SequenceEvalNode* n, intptr_t param)
{
    const int32_t kind = (int32_t)(param & 0x7F);
    // The shift needs a 64-bit one: the kinds in the tables go up to 33 (shadow colour), and 1 <<
    // 33 does not fit in a 32-bit int.
    if (kind != kNoBit) n->m_overrideMask |= 1ull << kind;
    n->m_components |= (uint8_t)((param >> 8) & 0xFF);
    if (param & ((intptr_t)1 << 16)) SequenceEvalNode_RebuildMatrix(n);
}

// The field of a node row, or null when the node does not take the row (text and
// text-effect rows on other nodes).
void* NodeField(const SequenceProperty& row, SequenceEvalNode* n)
{
    // Both tests must come before row.field, because the effect rows' field functions go through
    // m_textEffects and would form an address from a null pointer. Callers have to handle a null
    // result.
    if ((row.param & (kTextOnly | kEffectBlock)) && !IsTextNode(n)) return nullptr;
    if ((row.param & kEffectBlock) && !n->m_textEffects) return nullptr;
    return row.field(n);
}

// Floats and, for the effect block's four switches, flag bytes (kind Flag).
void NodeValueRead(const SequenceProperty& row, SequenceObjectBase* o, RValue* r, int32_t index)
{
    if (!Scalar(index)) return;
    auto* n = As<SequenceEvalNode>(o);
    void* f = NodeField(row, n);
    if (!f)
    {
        // A text-effect row answers 0 both on a node of another type and on a text node that has
        // no effect block yet. A read does not create the block.
        SequenceProperty_SetReal(r, (row.param & kEffectBlock) ? 0 : -1);
        return;
    }
    SequenceProperty_SetReal(r, row.kind == SequencePropertyKind::Flag ? (*(uint8_t*)f ? 1 : 0) : *(float*)f);
}
void NodeValueWrite(const SequenceProperty& row, SequenceObjectBase* o, const RValue* value, int32_t index)
{
    if (!Scalar(index)) return;
    auto* n = As<SequenceEvalNode>(o);
    // The block is created on the first write, and it has to happen before NodeField, which
    // answers null while the block is missing. Nodes that are not text nodes get no block, and
    // their write is dropped silently by the null test below.
    if ((row.param & kEffectBlock) && IsTextNode(n) && !n->m_textEffects)
        n->m_textEffects = new SequenceTextEffects();
    void* f = NodeField(row, n);
    if (!f) return;
    *(float*)f = (float)Number(value);
    // Reached only when the value was really stored, so a refused write sets no override bit and
    // causes no rebuild.
    ApplyMarks(n, row.param);
}
void NodeFlagRead(const SequenceProperty& row, SequenceObjectBase* o, RValue* r, int32_t index)
{
    if (!Scalar(index)) return;
    void* f = NodeField(row, As<SequenceEvalNode>(o));
    // A missing block or a node of another type reads as 0, the same as a switch that is off.
    SequenceProperty_SetReal(r, f && *(uint8_t*)f ? 1 : 0);
}
void NodeFlagWrite(const SequenceProperty& row, SequenceObjectBase* o, const RValue* value, int32_t index)
{
    if (!Scalar(index)) return;
    auto* n = As<SequenceEvalNode>(o);
    // Even writing false creates the block on a text node. Unlike the value and colour writes, a
    // switch sets no override bit: its row carries kEffectBlock alone and ApplyMarks is not
    // called.
    if (IsTextNode(n) && !n->m_textEffects) n->m_textEffects = new SequenceTextEffects();
    if (void* f = NodeField(row, n)) *(uint8_t*)f = RValue_ToBool(value) ? 1 : 0;
}

void MatrixRead(const SequenceProperty&, SequenceObjectBase* o, RValue* r, int32_t index)
{
    const float* m = As<SequenceEvalNode>(o)->m_matrix;
    // Without an index the result is a new array holding copies, so changing an element of that
    // array does not change the node. With an index from 0 to 15 the one element is read directly.
    if (index != ARRAY_INDEX_NONE)
    {
        if (index < 0 || index > 15)
        {
            VM_Error("trying to access index %d from an array with 16 elements", index);
            return;
        }
        SequenceProperty_SetReal(r, m[index]);
        return;
    }
    RefArray* a = SequenceProperty_NewArray(r, 16);
    if (!a) return;
    for (int32_t i = 0; i < 16; ++i)
        *RefArray_GetItem(a, i) = RValue_Real(m[i]);
}
void MatrixWrite(const SequenceProperty&, SequenceObjectBase* o, const RValue* value, int32_t index)
{
    auto* n = As<SequenceEvalNode>(o);
    if (index != ARRAY_INDEX_NONE)
    {
        // The cast to unsigned turns a negative index into a very large number, so one comparison
        // covers both ends of the range.
        if ((uint32_t)index > 15)
        {
            VM_Error("Trying to access index %d from an array with 16 elements", index);
            return;
        }
        n->m_matrix[index] = (float)Number(value);
    }
    else
    {
        // The kind, the length of 16 and the element storage are all checked before the first
        // store, so a rejected array leaves the whole matrix as it was.
        RefArray* a = RValue_Kind(*value) == RVK_Array ? value->pArr : nullptr;
        if (!a || RefArray_GetLength(a) != 16 || !a->items)
        {
            VM_Error("Invalid array passed to matrix property");
            return;
        }
        for (int32_t i = 0; i < 16; ++i)
            n->m_matrix[i] = (float)RValue_ToReal(RefArray_GetItem(a, i));
    }
    // Marks the same kinds as the rotation (8), position (14) and scale (15) rows. The elements
    // are stored as given and the separate transform fields keep their old values, so the matrix
    // and those fields can disagree afterwards. No rebuild is requested here, since it would work
    // against the values just written.
    n->m_overrideMask |= (1ull << 8) | (1ull << 14) | (1ull << 15);
}

// =============================================================================
// [SECTION] node colours
// =============================================================================

// Colour multiply and add: four floats, red, green, blue, alpha; scripts see
// alpha first. param: the override bit of a whole write.
int32_t FloatSlot(int32_t element)
{
    return element == 0 ? 3 : element - 1;
}
// Callers handle ARRAY_INDEX_NONE before asking. The unsigned comparison also rejects negative
// indexes, and after an error the caller must skip the access.
bool ColourIndex(int32_t index, bool write)
{
    if ((uint32_t)index <= 3) return true;
    VM_Error(write ? "Trying to access index %d from an array with 4 elements"
                   : "trying to access index %d from an array with 4 elements",
             index);
    return false;
}
void FloatColourRead(const SequenceProperty& row, SequenceObjectBase* o, RValue* r, int32_t index)
{
    const float* c = (const float*)row.field(o);
    if (index != ARRAY_INDEX_NONE)
    {
        if (ColourIndex(index, false)) SequenceProperty_SetReal(r, c[FloatSlot(index)]);
        return;
    }
    // The array is filled in script order: stored floats 1, 0.5, 0, 0.25 come out as 0.25, 1, 0.5,
    // 0.
    RefArray* a = SequenceProperty_NewArray(r, 4);
    if (!a) return;
    for (int32_t i = 0; i < 4; ++i)
        *RefArray_GetItem(a, i) = RValue_Real(c[FloatSlot(i)]);
}
void FloatColourWrite(const SequenceProperty& row, SequenceObjectBase* o, const RValue* value, int32_t index)
{
    auto* n = As<SequenceEvalNode>(o);
    float* c = (float*)row.field(o);
    if (index != ARRAY_INDEX_NONE)
    {
        // A single component is stored without touching m_overrideMask; the bit is set only at the
        // end of the function, by a write of the whole colour. Values are not clamped, so
        // components above 1 or below 0 are kept.
        if (ColourIndex(index, true)) c[FloatSlot(index)] = (float)Number(value);
        return;
    }
    if (RValue_Kind(*value) == RVK_Array)
    {
        RefArray* a = value->pArr;
        // Checked before any component is stored, so an array of the wrong length changes neither
        // the colour nor the override mask.
        if (RefArray_GetLength(a) != 4 || !a->items)
        {
            VM_Error(row.param == 9 ? "Invalid array passed to colorAdd property"
                                    : "Invalid array passed to colorMultiply property");
            return;
        }
        for (int32_t i = 0; i < 4; ++i)
            c[FloatSlot(i)] = (float)RValue_ToReal(RefArray_GetItem(a, i));
    }
    else
    {
        // A colour number holds alpha, then the first, second and third component
        // from the high byte down.
        const uint32_t w = SequenceProperty_ColourWord(value);
        // For example 0x80FF4020 gives alpha 128/255 (about 0.502), then 1.0, 64/255 (about 0.251)
        // and 32/255 (about 0.125).
        c[3] = (float)((w >> 24) & 0xFF) / 255.0f;
        c[0] = (float)((w >> 16) & 0xFF) / 255.0f;
        c[1] = (float)((w >> 8) & 0xFF) / 255.0f;
        c[2] = (float)(w & 0xFF) / 255.0f;
    }
    // The two colours use param as the plain bit number, 9 for add and 10 for multiply, without
    // the packing of Marks.
    n->m_overrideMask |= 1ull << row.param;
}

// The text-effect colours: a word (first component in bits 0 to 7) and its alpha.
struct EffectColour
{
    uint32_t word;
    float alpha;
};
static_assert(offsetof(SequenceTextEffects, coreAlpha) == offsetof(SequenceTextEffects, coreColour) + 4);
static_assert(offsetof(SequenceTextEffects, glowAlpha) == offsetof(SequenceTextEffects, glowColour) + 4);
static_assert(offsetof(SequenceTextEffects, outlineAlpha) ==
              offsetof(SequenceTextEffects, outlineColour) + 4);
static_assert(offsetof(SequenceTextEffects, shadowAlpha) == offsetof(SequenceTextEffects, shadowColour) + 4);

// Element 0 is the alpha float as stored; 1 to 3 pick a byte of the word from the low end. With
// the word 0x2040FF, element 2 shifts by 8 and gives 0x40, which is 64/255 or about 0.251.
double EffectComponent(const EffectColour* c, int32_t element)
{
    return element == 0 ? c->alpha : ((c->word >> ((element - 1) * 8)) & 0xFF) / 255.0;
}
// A component as a byte, clamped: cutting 2.0 x 255 to its low 8 bits would give
// 254, and -0.5 x 255 would give 129.
uint32_t EffectByte(double v)
{
    v *= 255.0;
    // The negated comparison sends NaN to 0 as well as zero and negative values, so the conversion
    // below sees only numbers above 0 and under 255. The fraction is cut off: 0.5 becomes 127.5
    // and then 127.
    if (!(v > 0)) return 0;
    return v >= 255.0 ? 255u : (uint32_t)v;
}
void EffectColourRead(const SequenceProperty& row, SequenceObjectBase* o, RValue* r, int32_t index)
{
    const auto* c = (const EffectColour*)NodeField(row, As<SequenceEvalNode>(o));
    if (index != ARRAY_INDEX_NONE)
    {
        // Without a block the answer is 0 whatever the index, as the range is checked only when
        // there is a colour to read.
        if (!c)
            SequenceProperty_SetReal(r, 0);
        else if (ColourIndex(index, false))
            SequenceProperty_SetReal(r, EffectComponent(c, index));
        return;
    }
    RefArray* a = SequenceProperty_NewArray(r, 4);
    // With no effect block the caller still gets the new array of four, with its elements as
    // SequenceProperty_NewArray made them.
    if (!a || !c) return;
    for (int32_t i = 0; i < 4; ++i)
        *RefArray_GetItem(a, i) = RValue_Real(EffectComponent(c, i));
}
void EffectColourWrite(const SequenceProperty& row, SequenceObjectBase* o, const RValue* value, int32_t index)
{
    auto* n = As<SequenceEvalNode>(o);
    // Tested before the allocation, so that writing an effect colour to a node of another type
    // neither creates a block nor sets a mark.
    if (!IsTextNode(n)) return;
    if (!n->m_textEffects) n->m_textEffects = new SequenceTextEffects();
    auto* c = (EffectColour*)NodeField(row, n);
    if (!c) return;
    if (index != ARRAY_INDEX_NONE)
    {
        if (!ColourIndex(index, true)) return;
        if (index == 0)
            c->alpha = (float)Number(value);
        else
        {
            const int32_t shift = (index - 1) * 8;
            const uint32_t byte = EffectByte(Number(value));
            // Clears the one byte and puts the new one in its place, leaving the other two
            // components alone. Writing 1.0 to element 3 of 0x2040FF shifts by 16 and gives
            // 0xFF40FF.
            c->word = (c->word & ~(0xFFu << shift)) | (byte << shift);
        }
    }
    else if (RValue_Kind(*value) == RVK_Array)
    {
        RefArray* a = value->pArr;
        if (RefArray_GetLength(a) != 4 || !a->items)
        {
            VM_Error("Invalid array passed to colorMultiply property");
            return;
        }
        // The array is in script order, alpha first. Alpha is kept as an unclamped float, while
        // the three colours pass through EffectByte and are held to 0 to 255.
        c->alpha = (float)RValue_ToReal(RefArray_GetItem(a, 0));
        c->word = EffectByte(RValue_ToReal(RefArray_GetItem(a, 1))) |
                  EffectByte(RValue_ToReal(RefArray_GetItem(a, 2))) << 8 |
                  EffectByte(RValue_ToReal(RefArray_GetItem(a, 3))) << 16;
    }
    else
    {
        const uint32_t w = SequenceProperty_ColourWord(value);
        c->alpha = (float)((w >> 24) & 0xFF) / 255.0f;
        // The number has the first component in its high colour byte and the word has it in the
        // lowest, so the outer two bytes trade places: 0x80FF4020 becomes alpha 128/255 and the
        // word 0x2040FF.
        c->word = ((w >> 16) & 0xFF) | (w & 0xFF00) | ((w & 0xFF) << 16);
    }
    // Reached by element, array and number writes alike, so changing one component of an effect
    // colour also sets its override bit.
    ApplyMarks(n, row.param);
}

// =============================================================================
// [SECTION] node kind and text values
// =============================================================================

// The row that reads the nested sequence itself.
constexpr intptr_t kNestedSequence = 0x100;

// Read-only values of one track type (param's low byte): preset to -1 (an instance reference
// to -4 for "instanceID"), kept when the node's track has another type.
void KindRead(const SequenceProperty& row, SequenceObjectBase* o, RValue* r, int32_t index)
{
    auto* n = As<SequenceEvalNode>(o);
    const int32_t type = (int32_t)(row.param & 0xFF);
    const bool instance = type == SEQTRACK_INSTANCE;
    const uint32_t instanceRef = (uint32_t)Ref_FindType("instance");
    // The preset is stored before the index and type checks, so each early return below leaves a
    // value that means nothing is there: -1, or an instance reference to -4.
    if (instance)
        RValue_SetRef(*r, instanceRef, -4);
    else
        SequenceProperty_SetReal(r, -1);
    if (!Scalar(index)) return;
    if (!n->m_track || n->m_track->m_trackType != type) return;
    // This must return before row.field is used, since the row for the nested sequence itself has
    // a null field function. A sequence track whose node has no sequence keeps the preset -1.
    if (row.param & kNestedSequence)
    {
        if (n->m_sequence) SequenceValue_Set(r, n->m_sequence);
        return;
    }
    const int32_t v = *(int32_t*)row.field(o);
    if (instance)
        RValue_SetRef(*r, instanceRef, v);
    else
        SequenceProperty_SetReal(r, v);
}

// =============================================================================
// [SECTION] node links
// =============================================================================

void LinkRead(const SequenceProperty& row, SequenceObjectBase* o, RValue* r, int32_t index)
{
    if (!Scalar(index)) return;
    auto* n = As<SequenceEvalNode>(o);
    // param 0 chooses the track and 1 the parent node. A null link, such as that of a node without
    // a parent, reads as -1 rather than as an object.
    SequenceObjectBase* to = row.param == 0 ? static_cast<SequenceObjectBase*>(n->m_track)
                                            : static_cast<SequenceObjectBase*>(n->m_parent);
    if (to)
        SequenceValue_Set(r, to);
    else
        SequenceProperty_SetReal(r, -1);
}

// =============================================================================
// [SECTION] tables
// =============================================================================

#define NODE_FIELD(expr)                                                                                     \
    [](SequenceObjectBase* o) -> void* { return &As<SequenceEvalNode>(o)->expr; }
// Goes through the effect block pointer, which must not be null. Rows using this macro need
// kEffectBlock in their param, as that is what makes NodeField check the pointer first.
#define EFFECT_FIELD(member)                                                                                 \
    [](SequenceObjectBase* o) -> void* { return &As<SequenceEvalNode>(o)->m_textEffects->member; }
// For float fields only: NodeValueWrite stores through a float pointer without looking at the
// member's type.
#define VALUE_ROW(var, text, fieldFn, marks)                                                                 \
    constexpr SequenceProperty var                                                                           \
    {                                                                                                        \
        .name = text, .kind = SequencePropertyKind::Custom, .ownerKind = SEQK_EVAL_NODE, .field = fieldFn,   \
        .read = NodeValueRead, .write = NodeValueWrite, .param = marks                                       \
    }
// A row is settable exactly when it is given a write function, so passing nullptr is enough to
// make it read-only.
#define CUSTOM_ROW(var, text, fieldFn, readFn, writeFn, parameter)                                           \
    constexpr SequenceProperty var                                                                           \
    {                                                                                                        \
        .name = text, .kind = SequencePropertyKind::Custom, .ownerKind = SEQK_EVAL_NODE, .field = fieldFn,   \
        .settable = writeFn != nullptr, .read = readFn, .write = writeFn, .param = parameter                 \
    }

// Both position rows mark kind 14, so writing posx alone overrides the position as a whole; the
// scale rows share 15 in the same way. All transform rows ask for the matrix to be rebuilt.
VALUE_ROW(kPosX, "posx", NODE_FIELD(m_posx), Marks(14, 0, true));
VALUE_ROW(kPosY, "posy", NODE_FIELD(m_posy), Marks(14, 0, true));
VALUE_ROW(kRotation, "rotation", NODE_FIELD(m_rotation), Marks(8, 0, true));
VALUE_ROW(kScaleX, "scalex", NODE_FIELD(m_scalex), Marks(15, 0, true));
VALUE_ROW(kScaleY, "scaley", NODE_FIELD(m_scaley), Marks(15, 0, true));
// The two origin rows share bit 16, and the component flag records which of the pair was written,
// something the position and scale rows do not keep.
VALUE_ROW(kXOrigin, "xorigin", NODE_FIELD(m_xorigin), Marks(16, SEQNODE_XORIGIN, true));
VALUE_ROW(kYOrigin, "yorigin", NODE_FIELD(m_yorigin), Marks(16, SEQNODE_YORIGIN, true));
VALUE_ROW(kGain, "gain", NODE_FIELD(m_gain), Marks(5));
VALUE_ROW(kPitch, "pitch", NODE_FIELD(m_pitch), Marks(6));
// The three falloff values count as one kind: writing any of them sets bit 7.
VALUE_ROW(kFalloffRef, "falloffRef", NODE_FIELD(m_falloffRef), Marks(7));
VALUE_ROW(kFalloffMax, "falloffMax", NODE_FIELD(m_falloffMax), Marks(7));
VALUE_ROW(kFalloffFactor, "falloffFactor", NODE_FIELD(m_falloffFactor), Marks(7));
VALUE_ROW(kImageIndex, "imageindex", NODE_FIELD(m_imageIndex), Marks(18, SEQNODE_IMAGEINDEX));
VALUE_ROW(kImageSpeed, "imagespeed", NODE_FIELD(m_imageSpeed), Marks(17, SEQNODE_IMAGESPEED));
// The field function is null because MatrixRead and MatrixWrite go to m_matrix directly, and param
// is unused by both.
CUSTOM_ROW(kMatrix, "matrix", nullptr, MatrixRead, MatrixWrite, 0);
// Each colour has a row for either spelling, with the same field, functions and bit. A change to
// one row must be made to its twin as well, here and among the effect colours.
CUSTOM_ROW(kColorMultiply, "colormultiply", NODE_FIELD(m_colourMultiply[0]), FloatColourRead,
           FloatColourWrite, 10);
CUSTOM_ROW(kColourMultiply, "colourmultiply", NODE_FIELD(m_colourMultiply[0]), FloatColourRead,
           FloatColourWrite, 10);
CUSTOM_ROW(kColorAdd, "coloradd", NODE_FIELD(m_colourAdd[0]), FloatColourRead, FloatColourWrite, 9);
CUSTOM_ROW(kColourAdd, "colouradd", NODE_FIELD(m_colourAdd[0]), FloatColourRead, FloatColourWrite, 9);
// m_kindIndex is shared by graphic, audio, instance and particle nodes, and what it holds depends
// on the track's type. The type given as param is what stops spriteIndex from returning, say, an
// emitter number.
CUSTOM_ROW(kSpriteIndex, "spriteIndex", NODE_FIELD(m_kindIndex), KindRead, nullptr, SEQTRACK_GRAPHIC);
CUSTOM_ROW(kEmitterIndex, "emitterIndex", NODE_FIELD(m_kindIndex), KindRead, nullptr, SEQTRACK_AUDIO);
CUSTOM_ROW(kSoundIndex, "soundIndex", NODE_FIELD(m_soundIndex), KindRead, nullptr, SEQTRACK_AUDIO);
CUSTOM_ROW(kInstanceId, "instanceID", NODE_FIELD(m_kindIndex), KindRead, nullptr, SEQTRACK_INSTANCE);
CUSTOM_ROW(kParticleId, "particleSystemID", NODE_FIELD(m_kindIndex), KindRead, nullptr, SEQTRACK_PARTICLE);
// Gives the nested sequence's index as a number, while the "sequence" row below gives the object
// itself.
CUSTOM_ROW(kSequenceId, "sequenceID", NODE_FIELD(m_sequenceIndex), KindRead, nullptr, SEQTRACK_SEQUENCE);
CUSTOM_ROW(kNodeSequence, "sequence", nullptr, KindRead, nullptr, SEQTRACK_SEQUENCE | kNestedSequence);
// kTextOnly makes these rows read -1 and ignore writes on nodes that are not text nodes. Both
// frame sizes share bit 20.
VALUE_ROW(kFrameSizeX, "frameSizeX", NODE_FIELD(m_frameSize[0]), Marks(20) | kTextOnly);
VALUE_ROW(kFrameSizeY, "frameSizeY", NODE_FIELD(m_frameSize[1]), Marks(20) | kTextOnly);
VALUE_ROW(kCharSpacing, "characterSpacing", NODE_FIELD(m_characterSpacing), Marks(21) | kTextOnly);
VALUE_ROW(kLineSpacing, "lineSpacing", NODE_FIELD(m_lineSpacing), Marks(22) | kTextOnly);
VALUE_ROW(kParaSpacing, "paragraphSpacing", NODE_FIELD(m_paragraphSpacing), Marks(23) | kTextOnly);
VALUE_ROW(kThickness, "thickness", EFFECT_FIELD(thickness), Marks(24) | kEffectBlock);
CUSTOM_ROW(kCoreColor, "coreColor", EFFECT_FIELD(coreColour), EffectColourRead, EffectColourWrite,
           Marks(25) | kEffectBlock);
CUSTOM_ROW(kCoreColour, "coreColour", EFFECT_FIELD(coreColour), EffectColourRead, EffectColourWrite,
           Marks(25) | kEffectBlock);
VALUE_ROW(kGlowStart, "glowStart", EFFECT_FIELD(glowStart), Marks(26) | kEffectBlock);
VALUE_ROW(kGlowEnd, "glowEnd", EFFECT_FIELD(glowEnd), Marks(27) | kEffectBlock);
CUSTOM_ROW(kGlowColor, "glowColor", EFFECT_FIELD(glowColour), EffectColourRead, EffectColourWrite,
           Marks(28) | kEffectBlock);
CUSTOM_ROW(kGlowColour, "glowColour", EFFECT_FIELD(glowColour), EffectColourRead, EffectColourWrite,
           Marks(28) | kEffectBlock);
VALUE_ROW(kOutlineDist, "outlineDist", EFFECT_FIELD(outlineDist), Marks(29) | kEffectBlock);
CUSTOM_ROW(kOutlineColor, "outlineColor", EFFECT_FIELD(outlineColour), EffectColourRead, EffectColourWrite,
           Marks(30) | kEffectBlock);
CUSTOM_ROW(kOutlineColour, "outlineColour", EFFECT_FIELD(outlineColour), EffectColourRead, EffectColourWrite,
           Marks(30) | kEffectBlock);
VALUE_ROW(kShadowSoftness, "shadowSoftness", EFFECT_FIELD(shadowSoftness), Marks(31) | kEffectBlock);
// The two shadow offsets share bit 32, so writing either one marks the offset as a whole.
VALUE_ROW(kShadowOffsetX, "shadowOffsetX", EFFECT_FIELD(shadowOffsetX), Marks(32) | kEffectBlock);
VALUE_ROW(kShadowOffsetY, "shadowOffsetY", EFFECT_FIELD(shadowOffsetY), Marks(32) | kEffectBlock);
CUSTOM_ROW(kShadowColor, "shadowColor", EFFECT_FIELD(shadowColour), EffectColourRead, EffectColourWrite,
           Marks(33) | kEffectBlock);
CUSTOM_ROW(kShadowColour, "shadowColour", EFFECT_FIELD(shadowColour), EffectColourRead, EffectColourWrite,
           Marks(33) | kEffectBlock);
CUSTOM_ROW(kEffectsEnabled, "effectsEnabled", EFFECT_FIELD(enabled), NodeFlagRead, NodeFlagWrite,
           kEffectBlock);
CUSTOM_ROW(kGlowEnabled, "glowEnabled", EFFECT_FIELD(glowEnabled), NodeFlagRead, NodeFlagWrite, kEffectBlock);
CUSTOM_ROW(kOutlineEnabled, "outlineEnabled", EFFECT_FIELD(outlineEnabled), NodeFlagRead, NodeFlagWrite,
           kEffectBlock);
CUSTOM_ROW(kShadowEnabled, "dropShadowEnabled", EFFECT_FIELD(dropShadowEnabled), NodeFlagRead, NodeFlagWrite,
           kEffectBlock);
CUSTOM_ROW(kTrack, "track", nullptr, LinkRead, nullptr, 0);
CUSTOM_ROW(kParent, "parent", nullptr, LinkRead, nullptr, 1);
// Read by the same function as the instance's row of this name; ownerKind makes it list the node's
// children instead.
constexpr SequenceProperty kNodeActive{.name = "activeTracks",
                                       .kind = SequencePropertyKind::Custom,
                                       .ownerKind = SEQK_EVAL_NODE,
                                       .field = nullptr,
                                       .settable = false,
                                       .list = &kNodeList,
                                       .read = NodesRead};
#undef VALUE_ROW
#undef CUSTOM_ROW
#undef NODE_FIELD
#undef EFFECT_FIELD

const NativePropertyEntry kNodeRows[] = {
    SEQUENCE_PROPERTY(kPosX),           SEQUENCE_PROPERTY(kPosY),
    SEQUENCE_PROPERTY(kRotation),       SEQUENCE_PROPERTY(kScaleX),
    SEQUENCE_PROPERTY(kScaleY),         SEQUENCE_PROPERTY(kXOrigin),
    SEQUENCE_PROPERTY(kYOrigin),        SEQUENCE_PROPERTY(kGain),
    SEQUENCE_PROPERTY(kPitch),          SEQUENCE_PROPERTY(kFalloffRef),
    SEQUENCE_PROPERTY(kFalloffMax),     SEQUENCE_PROPERTY(kFalloffFactor),
    SEQUENCE_PROPERTY(kImageIndex),     SEQUENCE_PROPERTY(kImageSpeed),
    SEQUENCE_PROPERTY(kMatrix),         SEQUENCE_PROPERTY(kColorMultiply),
    SEQUENCE_PROPERTY(kColourMultiply), SEQUENCE_PROPERTY(kColorAdd),
    SEQUENCE_PROPERTY(kColourAdd),      SEQUENCE_PROPERTY(kSpriteIndex),
    SEQUENCE_PROPERTY(kEmitterIndex),   SEQUENCE_PROPERTY(kSoundIndex),
    SEQUENCE_PROPERTY(kInstanceId),     SEQUENCE_PROPERTY(kParticleId),
    SEQUENCE_PROPERTY(kSequenceId),     SEQUENCE_PROPERTY(kNodeSequence),
    SEQUENCE_PROPERTY(kFrameSizeX),     SEQUENCE_PROPERTY(kFrameSizeY),
    SEQUENCE_PROPERTY(kCharSpacing),    SEQUENCE_PROPERTY(kLineSpacing),
    SEQUENCE_PROPERTY(kParaSpacing),    SEQUENCE_PROPERTY(kThickness),
    SEQUENCE_PROPERTY(kCoreColor),      SEQUENCE_PROPERTY(kCoreColour),
    SEQUENCE_PROPERTY(kGlowStart),      SEQUENCE_PROPERTY(kGlowEnd),
    SEQUENCE_PROPERTY(kGlowColor),      SEQUENCE_PROPERTY(kGlowColour),
    SEQUENCE_PROPERTY(kOutlineDist),    SEQUENCE_PROPERTY(kOutlineColor),
    SEQUENCE_PROPERTY(kOutlineColour),  SEQUENCE_PROPERTY(kShadowSoftness),
    SEQUENCE_PROPERTY(kShadowOffsetX),  SEQUENCE_PROPERTY(kShadowOffsetY),
    SEQUENCE_PROPERTY(kShadowColor),    SEQUENCE_PROPERTY(kShadowColour),
    SEQUENCE_PROPERTY(kEffectsEnabled), SEQUENCE_PROPERTY(kGlowEnabled),
    SEQUENCE_PROPERTY(kOutlineEnabled), SEQUENCE_PROPERTY(kShadowEnabled),
    SEQUENCE_PROPERTY(kTrack),          SEQUENCE_PROPERTY(kParent),
    SEQUENCE_PROPERTY(kNodeActive),
};
// Adding or removing a row stops the build until the count here is changed too, which catches a
// row that was defined but not listed when the count was raised for it.
static_assert(sizeof kNodeRows / sizeof kNodeRows[0] == 53);
static_assert(sizeof kInstanceRows / sizeof kInstanceRows[0] == 11);
} // namespace

// The result points at a static table and carries its length, so it stays valid for the whole run
// and the caller has nothing to free.
SequenceClassTable SequenceProperties_Instance()
{
    return {kInstanceRows, (int32_t)(sizeof kInstanceRows / sizeof kInstanceRows[0])};
}

// The same arrangement for evaluation nodes; the count is taken from the array itself and follows
// its size.
SequenceClassTable SequenceProperties_EvalNode()
{
    return {kNodeRows, (int32_t)(sizeof kNodeRows / sizeof kNodeRows[0])};
}
