// Keyframe data, keyframes and keyframe stores (see the header).
//
// Index: [SECTION] data properties, [SECTION] data, [SECTION] keyframes and stores.
#include "Files/Sequence/Sequence_Keyframe.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Sequence/AnimCurve_Main.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Properties.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstring>

// =============================================================================
// [SECTION] data properties
// =============================================================================

namespace
{
// One slot per data kind, indexed by m_dataKind. Register hands the slot's address to
// SetupNativeClass, so objects of one kind share a slot, and SequenceKeyframe_ResetPrototypes
// nulls them together.
CScriptObject* s_dataPrototypes[SKK_COUNT] = {};
CScriptObject* s_keyframePrototype = nullptr;

// The cast is unchecked. It holds only because each row table in kDataClasses is paired with the
// data class whose members its rows reach, so a row placed in another kind's table would read or
// write foreign memory.
template <class T> T* As(SequenceObjectBase* o)
{
    return static_cast<T*>(o);
}
// Gives the member function the plain function signature that a row's changed callback takes.
void MarkChanged(SequenceObjectBase* o)
{
    o->MarkChanged();
}

// Builds a row whose field lambda returns the address of the member inside the given object. The
// lambda captures nothing, so it converts to a plain function pointer and the row can stay
// constexpr. The values are positional and must follow the member order of SequenceProperty.
#define DATA_ROW(var, text, kind, cls, member)                                                               \
    constexpr SequenceProperty var                                                                           \
    {                                                                                                        \
        text, SequencePropertyKind::kind, SEQK_KEYFRAME_DATA,                                                \
            [](SequenceObjectBase* o) -> void* { return &As<cls>(o)->member; }, MarkChanged                  \
    }

DATA_ROW(kChannel, "channel", Int, SequenceKeyframeData, m_channel);
DATA_ROW(kSprite, "spriteIndex", Int, SequenceGraphicKeyframeData, m_spriteIndex);
DATA_ROW(kObject, "objectIndex", Int, SequenceInstanceKeyframeData, m_objectIndex);
DATA_ROW(kParticle, "particleSystemIndex", Int, SequenceParticleKeyframeData, m_particleSystemIndex);
DATA_ROW(kSound, "soundIndex", Int, SequenceAudioKeyframeData, m_soundIndex);
DATA_ROW(kEmitter, "emitterIndex", Int, SequenceAudioKeyframeData, m_emitterIndex);
DATA_ROW(kPlayback, "playbackMode", Int, SequenceAudioKeyframeData, m_playbackMode);
DATA_ROW(kText, "text", Text, SequenceTextKeyframeData, m_text);
DATA_ROW(kWrap, "wrap", Flag, SequenceTextKeyframeData, m_wrap);
DATA_ROW(kOrigin, "origin", Int, SequenceTextKeyframeData, m_origin);
DATA_ROW(kFont, "fontIndex", Int, SequenceTextKeyframeData, m_fontIndex);
DATA_ROW(kBool, "value", Flag, SequenceBoolKeyframeData, m_value);
DATA_ROW(kString, "value", Text, SequenceStringKeyframeData, m_value);
DATA_ROW(kImage, "imageIndex", Int, SequenceSpriteFramesKeyframeData, m_imageIndex);
#undef DATA_ROW

// Guard for the custom rows that hold a single value: only ARRAY_INDEX_NONE, meaning access
// without an index, passes. For a real index the error is raised here, so callers just return.
bool Scalar(int32_t index)
{
    if (index == ARRAY_INDEX_NONE) return true;
    VM_Error("trying to index a property which is not an array");
    return false;
}

// "sequence": a Sequence struct or an index that names one.
void SequenceRead(const SequenceProperty&, SequenceObjectBase* o, RValue* r, int32_t index)
{
    if (!Scalar(index)) return;
    // Only the index is stored, so each read looks the sequence up again. An index that no longer
    // names a sequence reads as -1.
    if (Sequence* s = g_SequenceManager.GetSequence(As<SequenceSequenceKeyframeData>(o)->m_sequenceIndex))
        SequenceValue_Set(r, s);
    else
        SequenceProperty_SetReal(r, -1);
}
// Accepts a Sequence struct or a number and stores the table index in both cases. Every failing
// path returns before the data is touched, so the old sequence stays.
void SequenceWrite(const SequenceProperty&, SequenceObjectBase* o, const RValue* value, int32_t index)
{
    if (!Scalar(index)) return;
    Sequence* s = static_cast<Sequence*>(SequenceValue_Object(value, SEQK_SEQUENCE));
    // A sequence that has left the table has no index to store.
    if (s && g_SequenceManager.GetSequence(s->m_index) != s) s = nullptr;
    // Only a value that is not a struct is tried as an index. A struct of another kind, or a
    // sequence that has left the table, therefore ends in the error below instead of being
    // converted to a number.
    if (!s && RValue_Kind(*value) != RVK_Struct) s = g_SequenceManager.GetSequence(RValue_ToInt32(value));
    if (!s)
    {
        VM_Error("Invalid sequence passed to sequence property of keyframe channel");
        return;
    }
    As<SequenceSequenceKeyframeData>(o)->m_sequenceIndex = s->m_index;
    // Mark reaches the sequence through the stored index, so the collector has to hear of the new
    // reference although no pointer is kept.
    GC_WriteBarrier(o, s);
    o->MarkChanged();
}

// The text data's wrap mode reads as a flag; the alignment word packs the
// horizontal alignment in bits 0 to 7 and the vertical in bits 8 to 15 (param 1).
void TextWordRead(const SequenceProperty& row, SequenceObjectBase* o, RValue* r, int32_t index)
{
    if (!Scalar(index)) return;
    auto* d = As<SequenceTextKeyframeData>(o);
    if (row.param == 0)
    {
        SequenceProperty_SetReal(r, d->m_wrapMode != 0 ? 1 : 0);
        return;
    }
    // The old value of r is released before it is overwritten, otherwise the reference it counts
    // would be lost. An alignment word of 0x0201 then reads as 2 for the vertical row and 1 for
    // the horizontal one.
    if (RValue_IsCounted(*r)) RValue_Free(r);
    *r = RValue_Undefined();
    r->kind = RVK_Int32;
    r->v32 = row.param == 1 ? d->m_alignment >> 8 : d->m_alignment & 0xFF;
}
void TextWordWrite(const SequenceProperty& row, SequenceObjectBase* o, const RValue* value, int32_t index)
{
    if (!Scalar(index)) return;
    auto* d = As<SequenceTextKeyframeData>(o);
    // An alignment write replaces its own byte and keeps the other: vertical 2 written over 0x0001
    // gives 0x0201, and horizontal 0 after that gives 0x0200. The wrap mode is stored whole,
    // although it reads back only as 0 or 1.
    const int32_t v = RValue_ToInt32(value);
    if (row.param == 0)
        d->m_wrapMode = v;
    else if (row.param == 1)
        d->m_alignment = (d->m_alignment & 0xFF) | ((v & 0xFF) << 8);
    else
        d->m_alignment = (d->m_alignment & ~0xFF) | (v & 0xFF);
    o->MarkChanged();
}

// ---- curves ----
void ClearCurve(SequenceCurvedKeyframeData* d)
{
    // The three fields describe one choice and are reset together. A flag left set without its
    // pointer would make Curve() return null instead of consulting the table.
    d->m_curveEmbedded = 0;
    d->m_curveIndex = -1;
    d->m_embeddedCurve = nullptr;
}
// Changed callback of the value rows that can also follow a curve. Writing a plain value detaches
// the curve, while CurveWrite leaves the stored value as it is.
void ValueChanged(SequenceObjectBase* o)
{
    ClearCurve(As<SequenceCurvedKeyframeData>(o));
    o->MarkChanged();
}
void CurveRead(const SequenceProperty&, SequenceObjectBase* o, RValue* r, int32_t index)
{
    if (!Scalar(index)) return;
    auto* d = As<SequenceCurvedKeyframeData>(o);
    // The embedded curve wins when both flag and pointer are set, otherwise the index is looked up
    // in the curve table. If neither gives a curve, the script reads -1.
    AnimationCurve* c = d->m_curveEmbedded && d->m_embeddedCurve
                            ? d->m_embeddedCurve
                            : g_AnimCurveManager.GetCurve(d->m_curveIndex);
    if (c)
        SequenceValue_Set(r, c);
    else
        SequenceProperty_SetReal(r, -1);
}
// Takes a curve struct or a curve index. The curve is then held in one of two ways, by pointer or
// by table index, and each branch resets the fields of the other.
void CurveWrite(const SequenceProperty&, SequenceObjectBase* o, const RValue* value, int32_t index)
{
    if (!Scalar(index)) return;
    auto* d = As<SequenceCurvedKeyframeData>(o);
    auto* c = static_cast<AnimationCurve*>(SequenceValue_Object(value, SEQK_CURVE));
    if (!c && RValue_Kind(*value) != RVK_Struct) c = g_AnimCurveManager.GetCurve(RValue_ToInt32(value));
    if (!c)
    {
        VM_Error("Invalid curve passed to curve property of keyframe channel");
        return;
    }
    // A curve counts as embedded when it has no index or when the table slot of its index holds a
    // different object. Storing the index in the second case would make the data follow that other
    // curve.
    if (c->m_index < 0 || g_AnimCurveManager.GetCurve(c->m_index) != c)
    {
        d->m_curveEmbedded = 1;
        d->m_curveIndex = -1;
        d->m_embeddedCurve = c;
    }
    else
    {
        d->m_curveEmbedded = 0;
        d->m_curveIndex = c->m_index;
        d->m_embeddedCurve = nullptr;
    }
    // Needed on both branches, because Mark keeps an embedded curve and a table curve alive alike.
    GC_WriteBarrier(o, c);
    o->MarkChanged();
}

// ---- colours: element 0 alpha (bits 24 to 31), 1 to 3 bits 0 to 7, 8 to 15, 16 to 23 ----
int32_t ColourShift(int32_t element)
{
    // Alpha is the first element but sits in the top byte, so it is the exception. The others go
    // up from bit 0: element 2 gives (2 - 1) * 8 = 8.
    return element == 0 ? 24 : (element - 1) * 8;
}
// A component as a byte: times 255, negative gives 0, 255 and above give 255. The
// whole-array write clamps as the element write does (2.0 is 255, not 510 cut to
// 254).
uint32_t ColourByte(double v)
{
    v *= 255.0;
    // Written as a negated test so that a NaN also gives 0, since converting a NaN to an integer
    // is undefined. The fraction is cut, not rounded: 0.5 becomes 127.5 and is stored as 127.
    if (!(v > 0)) return 0;
    return v >= 255.0 ? 255u : (uint32_t)v;
}
void ColourRead(const SequenceProperty&, SequenceObjectBase* o, RValue* r, int32_t index)
{
    const uint32_t w = As<SequenceColourKeyframeData>(o)->m_colour;
    if (index != ARRAY_INDEX_NONE)
    {
        // As an unsigned number a negative index is huge, so this one comparison rejects both ends
        // of the range.
        if ((uint32_t)index > 3)
        {
            VM_Error("trying to access index %d from an array with 4 elements", index);
            return;
        }
        // Reading goes back through the stored byte, so a script may not get exactly what it
        // wrote: 0.5 is kept as 127 and reads as 127 / 255, about 0.498.
        SequenceProperty_SetReal(r, ((w >> ColourShift(index)) & 0xFF) / 255.0);
        return;
    }
    RefArray* a = SequenceProperty_NewArray(r, 4);
    if (!a) return;
    for (int32_t i = 0; i < 4; ++i)
        *RefArray_GetItem(a, i) = RValue_Real(((w >> ColourShift(i)) & 0xFF) / 255.0);
}
// Handles three forms: one element by index, an array of four components, and a single value that
// SequenceProperty_ColourWord turns into the packed word.
void ColourWrite(const SequenceProperty&, SequenceObjectBase* o, const RValue* value, int32_t index)
{
    auto* d = As<SequenceColourKeyframeData>(o);
    if (index != ARRAY_INDEX_NONE)
    {
        if ((uint32_t)index > 3)
        {
            VM_Error("Specified array index %d out of range trying to set colour track key value", index);
            return;
        }
        uint32_t byte;
        // The kind of the value decides its scale. A real is a fraction, so 1.0 gives 255, while
        // other kinds are read as the byte itself, so an integer 1 stays 1 and 300 is cut to 255.
        if (RValue_Kind(*value) == RVK_Number)
            byte = ColourByte(value->val);
        else
        {
            const uint32_t v = (uint32_t)VXGI32(value, 0);
            byte = v >= 255u ? 255u : v;
        }
        const int32_t shift = ColourShift(index);
        // Clears the element's byte and puts the new one in, leaving the other three alone. Byte
        // 0x80 for element 2 turns 0xFF112233 into 0xFF118033.
        d->m_colour = (d->m_colour & ~(0xFFu << shift)) | (byte << shift);
        o->MarkChanged();
        return;
    }
    if (RValue_Kind(*value) == RVK_Array)
    {
        RefArray* a = value->pArr;
        if (RefArray_GetLength(a) != 4 || !a->items)
        {
            VM_Error("Invalid array passed to color property");
            return;
        }
        // The word is put together from zero, alpha first: the array 1, 1, 0, 0 gives 255 << 24
        // and 255 << 0, which is 0xFF0000FF.
        uint32_t w = 0;
        for (int32_t i = 0; i < 4; ++i)
            w |= ColourByte(RValue_ToReal(RefArray_GetItem(a, i))) << ColourShift(i);
        d->m_colour = w;
    }
    else
        d->m_colour = SequenceProperty_ColourWord(value);
    // Both whole-colour forms end here, and the new constant colour replaces a curve just as
    // ValueChanged does for real values.
    ClearCurve(d);
    o->MarkChanged();
}

// ---- message events ----
void EventsRead(const SequenceProperty&, SequenceObjectBase* o, RValue* r, int32_t index)
{
    auto* d = As<SequenceMessageEventKeyframeData>(o);
    // A missing list or a null slot reads as an empty string, so neither read path below hands a
    // null to RValue_SetString.
    auto text = [&](int32_t i) { return d->m_messages && d->m_messages[i] ? d->m_messages[i] : ""; };
    if (index != ARRAY_INDEX_NONE)
    {
        if (index < 0 || index >= d->m_messageCount)
        {
            VM_Error("Trying to access entry %d in an array with %d elements", index, d->m_messageCount);
            return;
        }
        if (RValue_IsCounted(*r)) RValue_Free(r);
        *r = RValue_Undefined();
        RValue_SetString(r, text(index));
        return;
    }
    // Each read builds a new array with copies of the texts. Changing an element of that array in
    // a script does not reach the keyframe; the array has to be written back through EventsWrite.
    RefArray* a = SequenceProperty_NewArray(r, d->m_messageCount);
    if (!a) return;
    for (int32_t i = 0; i < d->m_messageCount; ++i)
    {
        RValue* item = RefArray_GetItem(a, i);
        *item = RValue_Undefined();
        RValue_SetString(item, text(i));
    }
}
// The copy, terminator included, comes from MemMgr_Alloc because the message list releases its
// texts with MemMgr_Free. It returns null when memory runs out. Check the value with IsText first,
// since pStr is used here untested.
char* CopyText(const RValue* v)
{
    const char* t = v->pStr->Text();
    const size_t n = strlen(t) + 1;
    char* copy = (char*)MemMgr_Alloc(n);
    if (copy) memcpy(copy, t, n);
    return copy;
}
bool IsText(const RValue* v)
{
    return v && RValue_Kind(*v) == RVK_String && v->pStr;
}
// With an index, one text is replaced or appended; without one, the whole list is replaced by an
// array of strings. Both forms do everything that can fail before they change an existing text, so
// an error leaves the old messages in place.
void EventsWrite(const SequenceProperty&, SequenceObjectBase* o, const RValue* value, int32_t index)
{
    auto* d = As<SequenceMessageEventKeyframeData>(o);
    const int32_t n = d->m_messageCount;
    if (index != ARRAY_INDEX_NONE)
    {
        if (!IsText(value))
        {
            VM_Error("Parameter passed to events property is not a string");
            return;
        }
        // An index equal to the count is allowed and appends. With 3 messages, 0 to 2 replace, 3
        // appends and 4 is refused, so the list never gets a gap.
        if (index < 0 || index > n)
        {
            VM_Error("Array index %d passed to events property is invalid" SEQUENCE_APPEND_ONLY, index);
            return;
        }
        char* copy = CopyText(value);
        if (!copy) return;
        if (index == n)
        {
            // The result goes into its own variable because a failed reallocation leaves the old
            // block valid. Assigning it straight to m_messages would lose the list.
            auto** grown = (char**)MemMgr_ReAlloc(d->m_messages, sizeof(char*) * (size_t)(n + 1));
            if (!grown)
            {
                MemMgr_Free(copy);
                return;
            }
            d->m_messages = grown;
            // The grown slot holds garbage until it is nulled, and the shared replace step below
            // passes the slot's old content to MemMgr_Free.
            d->m_messages[n] = nullptr;
            d->m_messageCount = n + 1;
        }
        MemMgr_Free(d->m_messages[index]);
        d->m_messages[index] = copy;
        o->MarkChanged();
        return;
    }
    // A value that is not an array is ignored without an error. An empty array is valid and clears
    // the list.
    if (RValue_Kind(*value) != RVK_Array) return;
    RefArray* a = value->pArr;
    const int32_t m = RefArray_GetLength(a);
    if (m > 0 && !a->items)
    {
        VM_Error("Invalid array passed to events property");
        return;
    }
    // All entries are checked before anything is allocated, so one wrong entry rejects the whole
    // array and there is nothing to undo.
    for (int32_t i = 0; i < m; ++i)
        if (!IsText(RefArray_GetItem(a, i)))
        {
            VM_Error("Entry %d in array passed to events property is not a string", i);
            return;
        }
    // The new list is complete before the old one goes: running out of memory keeps
    // the old texts.
    char** next = m > 0 ? (char**)MemMgr_Alloc(sizeof(char*) * (size_t)m) : nullptr;
    if (m > 0 && !next) return;
    for (int32_t i = 0; i < m; ++i)
        if (!(next[i] = CopyText(RefArray_GetItem(a, i))))
        {
            // Only the entries before i hold copies. The rest of the block was never filled, so
            // the clean-up must stop there.
            for (int32_t j = 0; j < i; ++j)
                MemMgr_Free(next[j]);
            MemMgr_Free(next);
            return;
        }
    // From here nothing can fail: the old texts and their block go, then the pointer and the count
    // are replaced together so that they keep matching.
    for (int32_t i = 0; i < n && d->m_messages; ++i)
        MemMgr_Free(d->m_messages[i]);
    MemMgr_Free(d->m_messages);
    d->m_messages = next;
    d->m_messageCount = m;
    o->MarkChanged();
}

// These rows have no field and set no changed callback, so each write routine has to call
// MarkChanged itself. The parameter tells apart rows that share a pair of routines, as the three
// TextWord rows do.
#define CUSTOM_ROW(var, text, readRoutine, writeRoutine, parameter)                                          \
    constexpr SequenceProperty var                                                                           \
    {                                                                                                        \
        .name = text, .kind = SequencePropertyKind::Custom, .ownerKind = SEQK_KEYFRAME_DATA,                 \
        .field = nullptr, .read = readRoutine, .write = writeRoutine, .param = parameter                     \
    }
CUSTOM_ROW(kSequence, "sequence", SequenceRead, SequenceWrite, 0);
CUSTOM_ROW(kWrapMode, "wrapMode", TextWordRead, TextWordWrite, 0);
CUSTOM_ROW(kAlignV, "alignmentV", TextWordRead, TextWordWrite, 1);
CUSTOM_ROW(kAlignH, "alignmentH", TextWordRead, TextWordWrite, 2);
// Both spellings use the same routines on the same word, so a script can mix them freely.
CUSTOM_ROW(kColour, "colour", ColourRead, ColourWrite, 0);
CUSTOM_ROW(kColor, "color", ColourRead, ColourWrite, 0);
CUSTOM_ROW(kCurve, "curve", CurveRead, CurveWrite, 0);
CUSTOM_ROW(kEvents, "events", EventsRead, EventsWrite, 0);
#undef CUSTOM_ROW
// Spelled out because DATA_ROW fixes the callback to MarkChanged. The value of curved data needs
// ValueChanged, which also drops the curve.
constexpr SequenceProperty kReal{.name = "value",
                                 .kind = SequencePropertyKind::Real,
                                 .ownerKind = SEQK_KEYFRAME_DATA,
                                 .field = [](SequenceObjectBase* o) -> void*
                                 { return &As<SequenceRealKeyframeData>(o)->m_value; },
                                 .changed = ValueChanged};
// Same as kReal but for the audio-effect class, whose m_value is a member of a different type and
// so needs its own cast.
constexpr SequenceProperty kEffect{.name = "value",
                                   .kind = SequencePropertyKind::Real,
                                   .ownerKind = SEQK_KEYFRAME_DATA,
                                   .field = [](SequenceObjectBase* o) -> void*
                                   { return &As<SequenceAudioEffectKeyframeData>(o)->m_value; },
                                   .changed = ValueChanged};

// Used for moment data, which offers scripts just the channel as a native property.
const NativePropertyEntry kBaseRows[] = {SEQUENCE_PROPERTY(kChannel)};
const NativePropertyEntry kGraphicRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kSprite)};
const NativePropertyEntry kInstanceRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kObject)};
const NativePropertyEntry kParticleRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kParticle)};
const NativePropertyEntry kSequenceRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kSequence)};
const NativePropertyEntry kAudioRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kSound),
                                          SEQUENCE_PROPERTY(kEmitter), SEQUENCE_PROPERTY(kPlayback)};
const NativePropertyEntry kTextRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kText),
                                         SEQUENCE_PROPERTY(kWrap),    SEQUENCE_PROPERTY(kWrapMode),
                                         SEQUENCE_PROPERTY(kAlignV),  SEQUENCE_PROPERTY(kAlignH),
                                         SEQUENCE_PROPERTY(kOrigin),  SEQUENCE_PROPERTY(kFont)};
const NativePropertyEntry kBoolRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kBool)};
const NativePropertyEntry kStringRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kString)};
const NativePropertyEntry kColourRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kColor),
                                           SEQUENCE_PROPERTY(kColour), SEQUENCE_PROPERTY(kCurve)};
const NativePropertyEntry kRealRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kReal),
                                         SEQUENCE_PROPERTY(kCurve)};
const NativePropertyEntry kEffectRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kEffect),
                                           SEQUENCE_PROPERTY(kCurve)};
const NativePropertyEntry kImageRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kImage)};
const NativePropertyEntry kMessageRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kEvents)};

// What Register needs to set up one data kind: the class and prototype names and the property
// rows.
struct DataClass
{
    const char* name;
    const char* prototype;
    const NativePropertyEntry* rows;
    int32_t rowCount;
};
// The name must be a string literal, because the prototype name is made by joining literals. The
// rows must be a real array and not a pointer, or sizeof would give a wrong count.
#define DATA_CLASS(name, rows)                                                                               \
    {                                                                                                        \
        name, name "Prototype", rows, (int32_t)(sizeof rows / sizeof rows[0])                                \
    }
// Indexed by data kind, so the rows must stand in the order of the SKK_ values. A swapped row
// would still compile but would give a kind the properties of another class, which As would then
// cast wrongly.
const DataClass kDataClasses[SKK_COUNT] = {
    DATA_CLASS("SequenceGraphicKeyframeData", kGraphicRows),
    DATA_CLASS("SequenceInstanceKeyframeData", kInstanceRows),
    DATA_CLASS("SequenceParticleKeyframeData", kParticleRows),
    DATA_CLASS("SequenceSequenceKeyframeData", kSequenceRows),
    DATA_CLASS("SequenceAudioKeyframeData", kAudioRows),
    DATA_CLASS("SequenceTextKeyframeData", kTextRows),
    DATA_CLASS("SequenceBoolKeyframeData", kBoolRows),
    DATA_CLASS("SequenceStringKeyframeData", kStringRows),
    DATA_CLASS("SequenceColourKeyframeData", kColourRows),
    DATA_CLASS("SequenceRealKeyframeData", kRealRows),
    DATA_CLASS("SequenceAudioEffectKeyframeData", kEffectRows),
    DATA_CLASS("SequenceSpriteFramesKeyframeData", kImageRows),
    DATA_CLASS("SequenceMessageEventKeyframeData", kMessageRows),
    // The moment data show as the base class.
    DATA_CLASS("SequenceKeyframeData", kBaseRows),
};
#undef DATA_CLASS

// Called from the body of each concrete constructor, when m_dataKind is already set. The kind
// indexes two arrays without a check, so it must lie in 0 to SKK_COUNT - 1.
void Register(SequenceKeyframeData* d)
{
    const DataClass& c = kDataClasses[d->m_dataKind];
    // Nothing refers to the new object yet, so it is rooted here in case the class setup makes the
    // collector run.
    GCTempRoot held(d);
    d->SetupNativeClass(&s_dataPrototypes[d->m_dataKind], c.name, c.prototype, c.rows, c.rowCount);
}
} // namespace

// Only forgets the pointers and frees nothing. The next object of each kind then passes an empty
// slot to SetupNativeClass.
void SequenceKeyframe_ResetPrototypes()
{
    for (CScriptObject*& p : s_dataPrototypes)
        p = nullptr;
    s_keyframePrototype = nullptr;
}

// =============================================================================
// [SECTION] data
// =============================================================================

SequenceKeyframeData::SequenceKeyframeData(int32_t dataKind) : m_dataKind(dataKind)
{
    m_objectKind = SEQK_KEYFRAME_DATA;
}

// For the classes that derive directly from SequenceKeyframeData. The curved classes initialise a
// different base, and the moment class adds a variable, so their constructors are written out
// below.
#define DATA_CTOR(cls, kind)                                                                                 \
    cls::cls() : SequenceKeyframeData(kind)                                                                  \
    {                                                                                                        \
        Register(this);                                                                                      \
    }
DATA_CTOR(SequenceGraphicKeyframeData, SKK_GRAPHIC)
DATA_CTOR(SequenceInstanceKeyframeData, SKK_INSTANCE)
DATA_CTOR(SequenceParticleKeyframeData, SKK_PARTICLE)
DATA_CTOR(SequenceSequenceKeyframeData, SKK_SEQUENCE)
DATA_CTOR(SequenceAudioKeyframeData, SKK_AUDIO)
DATA_CTOR(SequenceTextKeyframeData, SKK_TEXT)
DATA_CTOR(SequenceBoolKeyframeData, SKK_BOOL)
DATA_CTOR(SequenceStringKeyframeData, SKK_STRING)
DATA_CTOR(SequenceSpriteFramesKeyframeData, SKK_SPRITEFRAMES)
DATA_CTOR(SequenceMessageEventKeyframeData, SKK_MESSAGEEVENT)
#undef DATA_CTOR
SequenceColourKeyframeData::SequenceColourKeyframeData() : SequenceCurvedKeyframeData(SKK_COLOUR)
{
    Register(this);
}
SequenceRealKeyframeData::SequenceRealKeyframeData() : SequenceCurvedKeyframeData(SKK_REAL)
{
    Register(this);
}
SequenceAudioEffectKeyframeData::SequenceAudioEffectKeyframeData()
    : SequenceCurvedKeyframeData(SKK_AUDIOEFFECT)
{
    Register(this);
}
SequenceMomentKeyframeData::SequenceMomentKeyframeData() : SequenceKeyframeData(SKK_MOMENT)
{
    Register(this);
    // The root inside Register ended when it returned, so the object is rooted again while the
    // variable is added.
    GCTempRoot held(this);
    // The event is an ordinary struct variable and not a native property, which is why it is
    // missing from kBaseRows. It starts at -1.
    AddReal("event", -1, 0);
}

SequenceTextKeyframeData::~SequenceTextKeyframeData()
{
    MemMgr_Free(m_text);
}
SequenceStringKeyframeData::~SequenceStringKeyframeData()
{
    MemMgr_Free(m_value);
}
SequenceMessageEventKeyframeData::~SequenceMessageEventKeyframeData()
{
    // Frees the texts before the block that points to them. The pointer is tested too, so a count
    // without a list does no harm.
    for (int32_t i = 0; i < m_messageCount && m_messages; ++i)
        MemMgr_Free(m_messages[i]);
    MemMgr_Free(m_messages);
}
SequenceMomentKeyframeData::~SequenceMomentKeyframeData()
{
    MemMgr_Free(m_functionName);
}

bool SequenceSequenceKeyframeData::Mark(uint32_t* bits, int32_t bitCount)
{
    if (!SequenceObjectBase::Mark(bits, bitCount)) return false;
    // The sequence is known only by its index, so it is looked up and reported here. This lets a
    // keyframe keep alive a sequence that nothing else refers to.
    if (Sequence* s = g_SequenceManager.GetSequence(m_sequenceIndex)) GC_RememberObject(s, false);
    return true;
}

SequenceCurvedKeyframeData::~SequenceCurvedKeyframeData()
{
    // An embedded curve is deleted only when OwnsChildren says this object owns what it points to.
    // Otherwise just the pointer is dropped. A table curve is never deleted here, as the data
    // holds only its index.
    if (m_embeddedCurve && OwnsChildren()) delete m_embeddedCurve;
    m_embeddedCurve = nullptr;
}

bool SequenceCurvedKeyframeData::Mark(uint32_t* bits, int32_t bitCount)
{
    if (!SequenceObjectBase::Mark(bits, bitCount)) return false;
    // Both ways of holding a curve are reported, matching the write barrier that CurveWrite issues
    // on either branch.
    if (AnimationCurve* c = g_AnimCurveManager.GetCurve(m_curveIndex)) GC_RememberObject(c, false);
    if (m_embeddedCurve) GC_RememberObject(m_embeddedCurve, false);
    return true;
}

// The flag alone decides here. CurveWrite and ClearCurve keep flag and pointer in step, and code
// that sets one of them elsewhere must do the same.
AnimationCurve* SequenceCurvedKeyframeData::Curve() const
{
    if (m_curveEmbedded) return m_embeddedCurve;
    return g_AnimCurveManager.GetCurve(m_curveIndex);
}

// Maps a kind to its concrete class; the constructor has already registered the object when it
// returns. An unknown kind gives null, so callers taking the kind from outside must test the
// result.
SequenceKeyframeData* SequenceKeyframeData_Create(int32_t dataKind)
{
    switch (dataKind)
    {
    case SKK_GRAPHIC: return new SequenceGraphicKeyframeData();
    case SKK_INSTANCE: return new SequenceInstanceKeyframeData();
    case SKK_PARTICLE: return new SequenceParticleKeyframeData();
    case SKK_SEQUENCE: return new SequenceSequenceKeyframeData();
    case SKK_AUDIO: return new SequenceAudioKeyframeData();
    case SKK_TEXT: return new SequenceTextKeyframeData();
    case SKK_BOOL: return new SequenceBoolKeyframeData();
    case SKK_STRING: return new SequenceStringKeyframeData();
    case SKK_COLOUR: return new SequenceColourKeyframeData();
    case SKK_REAL: return new SequenceRealKeyframeData();
    case SKK_AUDIOEFFECT: return new SequenceAudioEffectKeyframeData();
    case SKK_SPRITEFRAMES: return new SequenceSpriteFramesKeyframeData();
    case SKK_MESSAGEEVENT: return new SequenceMessageEventKeyframeData();
    case SKK_MOMENT: return new SequenceMomentKeyframeData();
    default: return nullptr;
    }
}

// Range-checked, unlike Register, so it can be called with any number and gives null for a kind
// outside the table.
const char* SequenceKeyframeData_ClassName(int32_t dataKind)
{
    return dataKind >= 0 && dataKind < SKK_COUNT ? kDataClasses[dataKind].name : nullptr;
}

// =============================================================================
// [SECTION] keyframes and stores
// =============================================================================

SequenceKeyframeData* SequenceChannelMap::Set(int32_t channel, SequenceKeyframeData* data)
{
    // Replacing hands the old data back and deletes nothing, so the caller decides what becomes of
    // it. Null means the channel was new or held null. Going through this search is what keeps
    // each channel in the list once.
    for (auto& e : m_entries)
        if (e.first == channel)
        {
            SequenceKeyframeData* old = e.second;
            e.second = data;
            return old;
        }
    m_entries.emplace_back(channel, data);
    return nullptr;
}

SequenceKeyframeData* SequenceChannelMap::Find(int32_t channel) const
{
    // Null can mean that the channel is missing or that it holds null; callers cannot tell these
    // apart.
    for (const auto& e : m_entries)
        if (e.first == channel) return e.second;
    return nullptr;
}

// Empties the map and, when it owns its data, deletes each object once.
void SequenceChannelMap::Release(bool owns)
{
    // The entries are moved out first, so the map is already empty while the destructors run.
    std::vector<std::pair<int32_t, SequenceKeyframeData*>> entries;
    entries.swap(m_entries);
    if (!owns) return;
    // A script may have stored one data object under several channels.
    std::vector<SequenceKeyframeData*> data;
    for (auto& e : entries)
        data.push_back(e.second);
    // std::unique removes only neighbours that are equal, so the pointers are sorted first.
    // Channels holding A, B, A become A, A, B and then A, B, and A is not deleted twice.
    std::sort(data.begin(), data.end());
    data.erase(std::unique(data.begin(), data.end()), data.end());
    for (SequenceKeyframeData* d : data)
        delete d;
}

SequenceKeyframe::SequenceKeyframe(int32_t dataKind) : m_dataKind(dataKind)
{
    m_objectKind = SEQK_KEYFRAME;
    // Roots the half-built keyframe while its class is set up, as Register does for the data.
    GCTempRoot held(this);
    const SequenceClassTable rows = SequenceProperties_Keyframe();
    SetupNativeClass(&s_keyframePrototype, "SequenceKeyframe", "SequenceKeyframePrototype", rows.rows,
                     rows.count);
}

SequenceKeyframe::~SequenceKeyframe()
{
    m_channels.Release(OwnsChildren());
}

bool SequenceKeyframe::Mark(uint32_t* bits, int32_t bitCount)
{
    if (!SequenceObjectBase::Mark(bits, bitCount)) return false;
    for (auto& e : m_channels.m_entries)
        if (e.second) GC_RememberObject(e.second, false);
    return true;
}

// Raises the keyframe's version to the newest one among its data and their curves, so a change
// below it shows at this level. It never lowers the version.
void SequenceKeyframe::Refresh()
{
    // The version on entry is kept for every comparison, even after m_changeVersion has risen.
    // With the keyframe at 5 and data at 7 and 9, it goes to 7 and then to 9; met in the other
    // order, it stays at 9.
    const int32_t v = m_changeVersion;
    const bool curves = m_dataKind == SKK_REAL || m_dataKind == SKK_AUDIOEFFECT;
    auto see = [&](SequenceObjectBase* seen)
    {
        if (seen && seen->ChangedSince(v) && seen->m_changeVersion > m_changeVersion)
            m_changeVersion = seen->m_changeVersion;
    };
    for (auto& e : m_channels.m_entries)
    {
        if (!e.second) continue;
        // Every kind's data, so a script's write of a plain value is seen too; a real
        // or audio-effect keyframe also follows the curve its data names.
        see(e.second);
        // The cast relies on the keyframe's kind matching its data: a real or audio-effect
        // keyframe must hold only data derived from SequenceCurvedKeyframeData.
        if (curves)
            see(g_AnimCurveManager.GetCurve(
                static_cast<SequenceCurvedKeyframeData*>(e.second)->m_curveIndex));
    }
}

SequenceKeyframeStore::SequenceKeyframeStore(int32_t dataKind) : m_dataKind(dataKind)
{
    m_objectKind = SEQK_KEYFRAME_STORE;
    SequenceProperties_BindStore(this);
}

SequenceKeyframeStore::~SequenceKeyframeStore()
{
    // The list is emptied before any keyframe is deleted, so the store no longer lists them while
    // their destructors run.
    SequenceObjectList keys;
    keys.swap(m_keyframes);
    if (!OwnsChildren()) return;
    // A script may have listed one keyframe twice.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (SequenceObjectBase* k : keys)
        delete k;
}

bool SequenceKeyframeStore::Mark(uint32_t* bits, int32_t bitCount)
{
    if (!SequenceObjectBase::Mark(bits, bitCount)) return false;
    for (SequenceObjectBase* k : m_keyframes)
        GC_RememberObject(k, false);
    return true;
}

void SequenceKeyframeStore::Refresh()
{
    // Works like SequenceKeyframe::Refresh, one level up, with the entry version held fixed. The
    // loop uses each pointer untested, so m_keyframes must not contain null.
    const int32_t v = m_changeVersion;
    for (SequenceObjectBase* k : m_keyframes)
        if (k->ChangedSince(v) && k->m_changeVersion > m_changeVersion) m_changeVersion = k->m_changeVersion;
}

// Inserts a keyframe in rising key order and takes over the channel data. On success the caller's
// map is empty; when the key is already taken, the result is false and the map stays untouched, so
// the caller still has to deal with the data.
bool SequenceKeyframeStore::AddKeyframe(bool stretch, bool disabled, SequenceChannelMap& channels, float key,
                                        float length)
{
    // The insert position starts at the end and moves to the first larger key: for keys 0, 10, 20
    // a new key 15 gives position 2. The loop goes on after that, so an equal key further along is
    // still found even if the list is not sorted.
    size_t at = m_keyframes.size();
    for (size_t i = 0; i < m_keyframes.size(); ++i)
    {
        const float k = Keyframe((int32_t)i)->m_key;
        // Keys are compared exactly, so two keys that differ only by rounding count as two
        // keyframes.
        if (k == key) return false;
        if (k > key && at == m_keyframes.size()) at = i;
    }
    auto* kf = new SequenceKeyframe(m_dataKind);
    if (!kf) return false;
    kf->m_key = key;
    kf->m_length = length;
    kf->m_stretch = stretch ? 1 : 0;
    kf->m_disabled = disabled ? 1 : 0;
    // Swapping moves the data pointers instead of copying them, so the keyframe and the caller's
    // map never both list the same data.
    kf->m_channels.m_entries.swap(channels.m_entries);
    channels.m_entries.clear();
    // The data existed before the keyframe, so the collector is told of each new reference, and
    // then of the store's reference to the keyframe.
    for (auto& e : kf->m_channels.m_entries)
        if (e.second) GC_WriteBarrier(kf, e.second);
    m_keyframes.insert(m_keyframes.begin() + (ptrdiff_t)at, kf);
    GC_WriteBarrier(this, kf);
    // The keyframe is marked as well as the store, so code that compares versions at either level
    // sees the insertion.
    kf->MarkChanged();
    MarkChanged();
    return true;
}
