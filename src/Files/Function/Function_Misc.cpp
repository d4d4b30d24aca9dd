// The debug message builtin and deep copies of script values (see the header).
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Function/Function_Misc.h"

#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_FlexPanel.h"
#include "Files/Function/Function_Gif.h"
#include "Files/Function/Function_MiscBuiltins.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Variable/Variable_BuiltIn.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>
#include <unordered_set>

namespace
{
// One operation's maps: source container -> its clone (a counted copy), source
// object -> copy object (array owners, structs, methods), and the containers the
// rebinding pass has walked.
struct CloneState
{
    // Looked up before a container is copied, so a source reached twice yields one shared clone
    // and a cycle ends instead of recursing forever.
    std::unordered_map<const void*, RValue> clones;
    std::unordered_map<CScriptObject*, CScriptObject*> objects;
    std::unordered_set<const void*> visited;
    // Counts the pushes made by Hold, so that the destructor pops exactly that many. Any other
    // push made while this state lives must be popped before it ends.
    int32_t roots = 0; // copies held on the temporary-root stack until the end

    ~CloneState()
    {
        // RValue_CopyInit took a reference for each entry, and the map does not give it back by
        // itself. Callers that release the entries earlier must also clear the map, or this loop
        // would release them twice.
        for (auto& entry : clones)
            RValue_Free(&entry.second);
        if (roots) GC_PopRoots(roots);
    }
    void Hold(CScriptObject* obj)
    {
        GC_PushRoot(obj);
        ++roots;
    }
    void Remember(const void* key, const RValue& clone)
    {
        RValue copy;
        RValue_CopyInit(&copy, &clone);
        clones.emplace(key, copy);
    }
};

const void* ContainerKey(const RValue& v)
{
    // Null comes back both for a value that is no container and for a container whose pointer is
    // null, so a caller that must tell these apart checks the kind as well.
    uint32_t k = RValue_Kind(v);
    if (k == RVK_Array) return v.pArr;
    if (k == RVK_Struct) return v.pObj;
    return nullptr;
}

inline void Release(RValue* v)
{
    if (RValue_IsCounted(*v)) RValue_Free(v);
}

inline void SetShared(RValue* result, const RValue* source)
{
    // The old content goes first, so result must not be the source itself or the last holder of
    // what the source refers to.
    Release(result);
    RValue_CopyInit(result, source);
}

void Clone(RValue* result, const RValue* source, int32_t depth, CloneState& st);

CScriptObject* CopyObject(CScriptObject* src, RValue* result)
{
    result->flags = 0;
    if (src->m_objectKind == OBJK_Method)
    {
        const CMethodObject* m = static_cast<const CMethodObject*>(src);
        CMethodObject* copy = RValue_NewMethodObject(result);
        if (!copy) return nullptr;
        Method_CopyFields(copy, m);
        // The copy starts out bound to the same object as the original. FixupScriptRefs moves the
        // binding later, once it is known which objects were copied.
        copy->Bind(m->BoundObject());
        return copy;
    }
    CScriptObject* copy = CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Struct);
    result->kind = RVK_Struct;
    result->pObj = copy;
    if (copy) Struct_InitObject(result);
    return copy;
}

void CloneStruct(RValue* result, const RValue* source, int32_t depth, CloneState& st)
{
    CScriptObject* src = source->pObj;
    // This check and the next one leave result as it was, which for the callers here is undefined
    // or the 0 set by CloneArray.
    if (!src)
    {
        VM_Error("variable_clone(): Trying to clone variable of object type but object pointer is null");
        return;
    }
    if (src->m_objectKind == OBJK_Prototype || (src->m_flags & OBJF_STATICS))
    {
        VM_Error("variable_clone(): Unable to clone a static structure");
        return;
    }
    if (src->m_objectKind != OBJK_Struct && src->m_objectKind != OBJK_Method)
    {
        g_ConsoleOutput.Output(
            "variable_clone(): Trying to clone unsupported object type - object will only be shallow copied\n");
        SetShared(result, source);
        return;
    }
    Release(result);
    CScriptObject* copy = CopyObject(src, result);
    if (!copy) return;
    // Rooted before any member is cloned, because the recursion below allocates objects while
    // nothing else may yet refer to this copy.
    st.Hold(copy);
    copy->m_className = src->m_className;
    copy->m_prototype = src->m_prototype;
    if (copy->m_prototype) GC_WriteBarrier(copy, copy->m_prototype);
    // Must come before the members are walked: a struct holding itself then finds this entry and
    // points to its own copy.
    st.Remember(src, *result);
    st.objects[src] = copy;
    src->ForEachMember(
        [&](int32_t id, RValue* cell)
        {
            // An unset slot is skipped because Clone reports that kind as an error.
            if (RValue_Kind(*cell) == RVK_Unset) return;
            RValue v = RValue_Undefined();
            Clone(&v, cell, depth - 1, st);
            Variable_SetValue(copy, id, ARRAY_INDEX_NONE, &v);
            // v is the loop's own reference and is dropped once the member has been stored.
            Release(&v);
        });
}

void CloneArray(RValue* result, const RValue* source, int32_t depth, CloneState& st)
{
    RefArray* src = source->pArr;
    Release(result);
    result->flags = 0;
    result->kind = RVK_Array;
    result->pArr = RefArray_Create();
    RefArray* arr = result->pArr;
    if (!arr) return;
    arr->ownerTag = VM_ArrayOwner;
    st.Hold(arr->owner);
    // Recorded while still empty, so an element that refers back to this array gets the new one.
    st.Remember(src, *result);
    // Methods can be bound to any copied object, so the object behind an array is mapped as well
    // as structs.
    if (src) st.objects[src->owner] = arr->owner;
    const int32_t n = RefArray_GetLength(src);
    if (n <= 0 || !RefArray_Reserve(arr, n)) return;
    // The length is set before the elements are filled, and the fill runs from the last index down
    // to 0.
    arr->length = n;
    for (int32_t i = n - 1; i >= 0; --i)
    {
        // Clone releases what its result holds, so the slot needs a valid value first. It also
        // decides what remains when Clone writes nothing: such an element reads 0.
        RValue* e = RefArray_GetItem(arr, i);
        *e = RValue_Real(0.0);
        Clone(e, RefArray_GetItem(src, i), depth - 1, st);
        // Elements are written straight into the slot, so the collector has to be told here about
        // each new link from the array to a struct or another array.
        uint32_t k = RValue_Kind(*e);
        if (k == RVK_Struct && e->pObj)
            GC_WriteBarrier(arr->owner, e->pObj);
        else if (k == RVK_Array && e->pArr)
            GC_WriteBarrier(arr->owner, e->pArr->owner);
    }
}

void Clone(RValue* result, const RValue* source, int32_t depth, CloneState& st)
{
    // This lookup comes before the depth test, so a container already copied elsewhere gives its
    // copy even below the depth limit.
    if (const void* key = ContainerKey(*source))
    {
        auto hit = st.clones.find(key);
        if (hit != st.clones.end())
        {
            SetShared(result, &hit->second);
            return;
        }
    }
    // Depth 0 still copies the outermost container and shares the ones inside it. With depth 1, in
    // an array of arrays of arrays, the first two levels are new and the third is shared with the
    // source.
    if (depth < 0)
    {
        SetShared(result, source);
        return;
    }
    switch (RValue_Kind(*source))
    {
    case RVK_Number:
    case RVK_String:
    case RVK_Ptr:
    case RVK_Undefined:
    case RVK_Int32:
    case RVK_Int64:
    case RVK_Bool:
    case RVK_Ref: SetShared(result, source); return;
    case RVK_Array: CloneArray(result, source, depth, st); return;
    case RVK_Struct: CloneStruct(result, source, depth, st); return;
    case RVK_Unset: VM_Error("variable_clone :: argument is unset"); return;
    default: return; // vectors, accessors, null, iterators: the result stays
    }
}

// Rebinds methods bound to a copied struct to its copy.
void FixupScriptRefs(const RValue* v, int32_t depth, CloneState& st)
{
    // With depth 0, variable_clone leaves nested values shared with the source, and stopping here
    // keeps their methods from being bound anew.
    if (depth <= 0) return;
    uint32_t k = RValue_Kind(*v);
    if (k != RVK_Array && k != RVK_Struct) return;
    const void* key = ContainerKey(*v);
    if (!key)
    {
        VM_Error(k == RVK_Array ? "Fixup_Scriptrefs: NULL array pointer" : "Fixup_Scriptrefs: NULL object pointer");
        return;
    }
    // insert reports false for a container already walked, which ends cycles and avoids repeated
    // work.
    if (!st.visited.insert(key).second) return;
    auto visit = [&](RValue* e)
    {
        if (RValue_Kind(*e) == RVK_Struct && e->pObj && e->pObj->m_objectKind == OBJK_Method)
        {
            CMethodObject* m = static_cast<CMethodObject*>(e->pObj);
            st.visited.insert(m);
            // Only a binding to an object copied in this operation is moved. A method bound to
            // anything else keeps its target, and unbound methods stay unbound.
            auto mapped = m->IsBound() ? st.objects.find(m->BoundObject()) : st.objects.end();
            if (mapped != st.objects.end()) m->Bind(mapped->second);
            return;
        }
        FixupScriptRefs(e, depth - 1, st);
    };
    if (k == RVK_Array)
    {
        for (int32_t i = RefArray_GetLength(v->pArr) - 1; i >= 0; --i)
            visit(RefArray_GetItem(v->pArr, i));
        return;
    }
    v->pObj->ForEachMember([&](int32_t, RValue* cell) { visit(cell); });
}
} // namespace

void F_VariableClone(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (RValue_IsCounted(result)) RValue_Free(&result);
    result = RValue_Undefined();
    if (argc < 1) return;
    int32_t depth = 128;
    // A negative depth is raised to 0, so the outermost container is copied even then.
    if (argc >= 2) depth = std::max(VXGI32(args, 1), 0);
    RValue copy = RValue_Undefined();
    {
        CloneState st;
        Clone(&copy, &args[0], depth, st);
        // The extra references go before the rebinding, and the clear stops the destructor from
        // releasing them again. The pass below needs only the plain pointers in objects, whose
        // copies are still rooted.
        for (auto& entry : st.clones)
            RValue_Free(&entry.second);
        st.clones.clear();
        FixupScriptRefs(&copy, depth, st);
    }
    // A plain assignment hands over the reference held by copy, so copy is not released
    // afterwards.
    result = copy;
}

void Instance_CloneVariables(CScriptObject* target, CScriptObject* source, int32_t depth)
{
    if (!target || !source || target == source) return;
    CloneState st;
    st.Hold(target);
    // Entered in objects but not in clones: methods bound to the source move to the target, while
    // a member that holds the source itself is cloned as an ordinary value.
    st.objects[source] = target;
    const bool instance = target->m_objectKind == OBJK_Instance;
    source->ForEachMember(
        [&](int32_t id, RValue* cell)
        {
            RValue v = RValue_Undefined();
            Clone(&v, cell, depth, st);
            // For an instance, ids from 1 to 9999 below the built-in count go through
            // Variable_SetValue; other ids are written into the member slot directly.
            if (instance && id > 0 && id <= 9999 && id < Variable_BuiltIn_InstanceCount())
                Variable_SetValue(target, id, ARRAY_INDEX_NONE, &v);
            else if (RValue* to = target->GetOrAddMemberById(id))
            {
                // The clone moves into the member: its reference becomes the member's.
                Release(to);
                *to = v;
                to->flags = cell->flags; // the member keeps its attributes
                uint32_t k = RValue_Kind(v);
                if (k == RVK_Struct && v.pObj)
                    GC_WriteBarrier(target, v.pObj);
                else if (k == RVK_Array && v.pArr)
                    GC_WriteBarrier(target, v.pArr->owner);
                // Leaves before the release below, because the member now owns the reference in v.
                return;
            }
            Release(&v);
        });
    for (auto& entry : st.clones)
        RValue_Free(&entry.second);
    st.clones.clear();
    // The walk starts at the target itself, so methods held directly in its members are rebound
    // too.
    RValue self = Struct_Value(target);
    FixupScriptRefs(&self, depth, st);
}

// The object base copies members through this routine (g_ObjectCloning).
static const bool s_cloningFilled = (g_ObjectCloning.cloneMembers = Instance_CloneVariables, true);

// =============================================================================
// The debug message
// =============================================================================

namespace
{
// Frees the buffer on each way out of the scope, including the early returns.
struct ScopedText
{
    TextBuffer tb;
    ~ScopedText() { TextBuffer_Free(&tb); }
};

// The console takes 1023 bytes a line; longer text goes out in pieces, only the
// last with the newline, so none of it is lost.
void OutputDebugText(const char* text, int32_t length)
{
    constexpr int32_t kPiece = 1023;
    // A text of 2500 bytes goes out as 1023, 1023 and a last 454 with the newline; exactly 1023
    // bytes need no extra piece.
    while (length > kPiece)
    {
        g_ConsoleOutput.OutputPiece(text, kPiece);
        text += kPiece;
        length -= kPiece;
    }
    g_ConsoleOutput.Output("%.*s\n", (int)length, text);
}

// The index of the placeholder "{n}" at p (n below count, no leading zeros) and
// its length, or -1.
int32_t PlaceholderAt(const char* p, int32_t count, int32_t* length)
{
    if (p[0] != '{' || p[1] < '0' || p[1] > '9') return -1;
    // A zero may only stand alone: "{0}" is accepted and "{01}" is left as text.
    if (p[1] == '0' && p[2] != '}') return -1;
    int64_t n = 0;
    int32_t i = 1;
    for (; p[i] >= '0' && p[i] <= '9'; ++i)
    {
        n = n * 10 + (p[i] - '0');
        // Stopping as soon as n reaches count also keeps a long run of digits from overflowing.
        // With count 3, "{12}" passes n = 1 and fails at n = 12.
        if (n >= count) return -1;
    }
    if (p[i] != '}') return -1;
    *length = i + 1;
    return (int32_t)n;
}
} // namespace

void Misc_ReplacePlaceholders(TextBuffer* tb, const char* format, const char* const* texts, int32_t count,
                              bool escapes)
{
    if (!format) return;
    // Marks the start of the text not yet copied. For "a{0}b" the "a" is appended when the
    // placeholder is found and the "b" by the final append. Inserted texts are not scanned, so
    // braces in them stay as they are.
    const char* literal = format;
    const char* p = format;
    while (*p)
    {
        int32_t length = 0;
        const int32_t n = PlaceholderAt(p, count, &length);
        if (n >= 0)
        {
            TextBuffer_AppendLen(tb, literal, (size_t)(p - literal));
            TextBuffer_Append(tb, texts[n] ? texts[n] : "");
            p += length;
            literal = p;
            continue;
        }
        if (escapes && (p[0] == '{' || p[0] == '}') && p[1] == p[0])
        {
            // Copies up to and including the first brace and skips the second, so "{{0}}" comes
            // out as "{0}" and is not taken for a placeholder.
            TextBuffer_AppendLen(tb, literal, (size_t)(p - literal + 1));
            p += 2;
            literal = p;
            continue;
        }
        // Braces are single bytes that never occur inside a multi-byte character,
        // so a byte scan finds the same next brace as a scan by characters.
        ++p;
        // One byte has already been stepped over, so a lone brace that matched nothing cannot hold
        // the scan in place.
        p += strcspn(p, "{}");
    }
    TextBuffer_Append(tb, literal);
}

void Misc_ShowDebugFormat(const RValue& format, RefArray* values)
{
    ScopedText text;
    if (!TextBuffer_Init(&text.tb, 256)) return;
    const int32_t n = RefArray_GetLength(values);
    std::vector<const char*> texts((size_t)n);
    for (int32_t i = 0; i < n; ++i)
        texts[(size_t)i] = VXGS(values->items, i);
    Misc_ReplacePlaceholders(&text.tb, RValue_StringText(format), texts.data(), n, true);
    OutputDebugText(TextBuffer_Text(&text.tb), TextBuffer_Length(&text.tb));
}

void F_ShowDebugMessage(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    result = RValue_Undefined();
    if (argc < 1) return;
    ScopedText text;
    if (!TextBuffer_Init(&text.tb, 256)) return;
    // Placeholders are filled only when the first argument is a string with values after it.
    // Otherwise just the first argument is printed, and a lone string keeps its doubled braces.
    if (argc >= 2 && RValue_Kind(args[0]) == RVK_String)
    {
        std::vector<const char*> texts((size_t)argc - 1);
        for (int32_t i = 1; i < argc; ++i)
            texts[(size_t)i - 1] = VXGS(args, i);
        Misc_ReplacePlaceholders(&text.tb, RValue_StringText(args[0]), texts.data(), argc - 1, true);
    }
    else
    {
        RValue_AppendString(&text.tb, &args[0]);
    }
    OutputDebugText(TextBuffer_Text(&text.tb), TextBuffer_Length(&text.tb));
    // The text is passed as data for "%s", so percent signs in it are not read as format codes.
    Debug_LogEvent(1, "%s", TextBuffer_Text(&text.tb));
}

// =============================================================================
// The family's registration, in its fixed order
// =============================================================================

void InitMiscFunctions()
{
    Misc_AddEventFunctions();
    Misc_AddExternalFunctions();
    Misc_AddWindowAndDebugFunctions();
    InitGifFunctions();
    Misc_AddAlarmFunctions();
    Misc_AddVariableFunctions();
    Misc_AddClipboardFunctions();
    InitDateFunctions();
    Misc_AddSpeedFunctions();
    Misc_AddExtensionFunctions();
    InitFlexPanelFunctions();
}
