// The object runtime's builtins (see the header).
//
// Index of this file
//   [SECTION] Globals and new structs
//   [SECTION] Struct text and JSON
//   [SECTION] Error structs
//   [SECTION] Literals, references and new
//   [SECTION] typeof, instanceof, delete, statics
//   [SECTION] Try hooks, print and fail, the unhandled-exception handler
//   [SECTION] Registration
#include "Files/Code/Code_BuiltinSteps.h"
#include "Files/Code/Code_ObjectBuiltins.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_Script.h"
#include "Files/Code/VM_Instances.h"
#include "Platform/MemoryManager.h"

#include <json-c/json.h>

#include <cstring>
#include <string>

// [SECTION] Globals and new structs ------------------------------------------------------------------

CScriptObject* g_pStructPrototype = nullptr;
CScriptObject* g_pErrorPrototype = nullptr;
// A member with this id is left out of both struct text and JSON (SkippedName, StructToJSON).
int32_t g_VMStaticMarkerId = 99999;

namespace
{
// Kept apart from g_pStructPrototype: Struct_New links new structs to that one, Struct_InitObject
// links information objects to this one.
CScriptObject* g_pStructBasePrototype = nullptr;

using objectbuiltins::IsMethodValue;
using objectbuiltins::Readable;
using objectbuiltins::SetResult;
} // namespace

// Only forgets the pointers; nothing is freed or taken out of the root set here. The two struct
// prototypes are made again on the next request, while the error prototype has no such lazy maker
// among these functions.
void Object_ResetGlobals()
{
    g_pStructPrototype = nullptr;
    g_pStructBasePrototype = nullptr;
    g_pErrorPrototype = nullptr;
}

// Builds the prototype but does not store it; Struct_GetPrototype does that. Its own m_prototype
// is not set, so chain walks end here.
CScriptObject* Struct_CreatePrototype()
{
    CScriptObject* proto = CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Prototype);
    if (!proto) return nullptr;
    // A root from the start: the function object below allocates.
    GC_AddRoot(proto);
    proto->m_flags |= OBJF_EXTENSIBLE;
    proto->m_className = "struct";
    Struct_SetStandardHooks(proto);
    // If the function object cannot be made, the prototype is still returned, just without
    // toString; Struct_AppendText then appends nothing for structs that rely on it.
    if (CMethodObject* fn = Function_CreateObject(Struct_ToString, 0, 0)) proto->AddStruct("toString", fn, 6);
    return proto;
}

CScriptObject* Struct_GetPrototype()
{
    // A prototype that carries the free flag counts as missing and is replaced.
    if (!g_pStructPrototype || (g_pStructPrototype->m_flags & OBJF_FREE))
        g_pStructPrototype = Struct_CreatePrototype();
    return g_pStructPrototype;
}

// Makes an empty struct in v and returns it. When memory runs out, v still has the struct kind but
// a null object, so callers test the returned pointer. The object is not rooted here: a caller
// that goes on allocating pushes it as a root first, as F_NewObject and Error_Create do.
CScriptObject* Struct_New(RValue* v)
{
    // Fetched before the new object exists, because the first call allocates the prototype and its
    // function object.
    CScriptObject* proto = Struct_GetPrototype();
    CScriptObject* obj = CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Struct);
    v->kind = RVK_Struct;
    v->pObj = obj;
    if (!obj) return nullptr;
    obj->m_prototype = proto;
    // Each store of an object pointer into another object is followed by a write barrier, so that
    // the collector learns about the new reference.
    GC_WriteBarrierInline(obj, proto);
    obj->m_flags |= OBJF_EXTENSIBLE;
    obj->m_className = "struct";
    Struct_SetStandardHooks(obj);
    return obj;
}

CScriptObject* Struct_GetBasePrototype()
{
    if (g_pStructBasePrototype && !(g_pStructBasePrototype->m_flags & OBJF_FREE)) return g_pStructBasePrototype;
    CScriptObject* proto = CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Prototype);
    if (!proto) return nullptr;
    // A root from the start: the function object below allocates.
    GC_AddRoot(proto);
    proto->m_className = "___struct___";
    proto->m_flags |= OBJF_EXTENSIBLE;
    proto->m_getOwnHook = (void*)Struct_GetOwnProperty;
    if (CMethodObject* fn = Function_CreateObject(Struct_ToString, 0, 0)) proto->AddStruct("toString", fn, 6);
    // Stored only once complete; an early return on failed allocation leaves the global as it was
    // and the next call tries again.
    g_pStructBasePrototype = proto;
    return proto;
}

// Turns an existing struct value into an information object: class "Object", standard hooks, base
// prototype. Existing members stay. Anything but a struct with an object is ignored.
void Struct_InitObject(RValue* v)
{
    CScriptObject* obj = v && RValue_Kind(*v) == RVK_Struct ? v->pObj : nullptr;
    if (!obj) return;
    obj->m_flags |= OBJF_EXTENSIBLE;
    obj->m_className = "Object";
    Struct_SetStandardHooks(obj);
    GC_PushRoot(obj); // the base prototype may be made now
    CScriptObject* base = Struct_GetBasePrototype();
    GC_PopRoots(1);
    // May be null when the base prototype could not be made; the object then simply has no chain.
    obj->m_prototype = base;
    if (base) GC_WriteBarrier(obj, base);
}

// The result is put in the root set, so it does not depend on any script value to stay alive. The
// class name pointer is stored, not copied, so the text must outlive the struct.
CScriptObject* Struct_CreateStatic(const char* className)
{
    CScriptObject* proto = Struct_GetPrototype();
    CScriptObject* s = CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Struct);
    if (!s) return nullptr;
    GC_AddRoot(s);
    s->m_prototype = proto;
    GC_WriteBarrier(s, proto);
    s->m_className = className ? className : "[[Method]]";
    s->m_flags |= OBJF_EXTENSIBLE | OBJF_STATICS;
    s->m_getOwnHook = (void*)Struct_GetOwnProperty;
    return s;
}

// Made on first request and kept in the code block. A failed allocation leaves null there, so the
// next call tries again.
CScriptObject* Struct_GetStatic(CCodeBlock* code)
{
    if (!code) return nullptr;
    if (!code->m_pStatic)
    {
        code->m_pStatic = Struct_CreateStatic(code->m_pName);
        // The script entry for the same code index can hold a different code block. It gets the
        // same static struct unless it already has one, so both blocks share their statics and
        // F_CopyStatic, which reads the entry's block, finds it.
        if (CScriptDef* entry = VM_FindScriptByCodeIndex(code->m_codeIndex))
            if (entry->code && entry->code != code && !entry->code->m_pStatic)
                entry->code->m_pStatic = code->m_pStatic;
    }
    return code->m_pStatic;
}

// [SECTION] Struct text and JSON ---------------------------------------------------------------------

namespace
{
bool SkippedName(int32_t id, const char* name)
{
    return !name || strncmp(name, "@@", 2) == 0 || id == g_VMStaticMarkerId;
}

// Writes one "name : value" pair. The caller keeps `first` across calls, so the comma lands only
// between entries, even when they come from different objects of the chain.
void AppendEntry(TextBuffer* tb, bool* first, const char* name, RValue* cell, CScriptObject* self)
{
    if (!*first) TextBuffer_Append(tb, ", ");
    *first = false;
    TextBuffer_Append(tb, name);
    TextBuffer_Append(tb, " : ");
    if (RValue_Kind(*cell) == RVK_Undefined)
    {
        TextBuffer_Append(tb, "undefined");
        return;
    }
    // A struct that is already being printed gets a warning text instead of endless recursion.
    // Property objects are let through, since what gets printed for them is the value read, not
    // the object.
    if (RValue_Kind(*cell) == RVK_Struct && cell->pObj && cell->pObj->m_objectKind != OBJK_Property &&
        PrintGuard_Contains(cell->pObj))
    {
        TextBuffer_Append(tb, "\"Warning: recursive struct found\"");
        return;
    }
    // v receives the value read on behalf of self and is released at the end; the member's own
    // cell is left alone.
    RValue v = RValue_Undefined();
    RValue_IndexArray(&v, cell, self, ARRAY_INDEX_NONE, false, false);
    // Strings inside a struct print quoted, like strings inside an array.
    if (RValue_Kind(v) == RVK_String)
    {
        TextBuffer_Append(tb, "\"");
        TextBuffer_Append(tb, RValue_StringText(v));
        TextBuffer_Append(tb, "\"");
    }
    else
        RValue_AppendString(tb, &v);
    RValue_Free(&v);
}

// Frees the buffer on every way out, including an error raised while a member is read.
struct TextGuard
{
    TextBuffer tb;
    ~TextGuard() { TextBuffer_Free(&tb); }
};
} // namespace

// Gives text such as { a : 1, b : "x" }; a struct without printable members, or a null self, gives
// the two braces with two spaces between them. Own members come first, in the map's order, then
// property objects found along the prototype chain.
void Struct_ToString(RValue& result, CScriptObject* self, CScriptObject*, int32_t, RValue*)
{
    TextGuard g;
    TextBuffer_Init(&g.tb, 256);
    TextBuffer_Append(&g.tb, "{ ");
    bool first = true;
    if (self)
    {
        self->ForEachMember(
            [&](int32_t id, RValue* cell)
            {
                const char* name = Variable_GetName(id);
                if (RValue_Kind(*cell) == RVK_Unset || SkippedName(id, name)) return;
                AppendEntry(&g.tb, &first, name, cell, self);
            });
        // The bound of 1024 steps ends the walk should the chain loop back on itself.
        int32_t guard = 0;
        for (CScriptObject* p = self->m_prototype; p && guard < 1024; p = p->m_prototype, ++guard)
            p->ForEachMember(
                [&](int32_t id, RValue* cell)
                {
                    const char* name = Variable_GetName(id);
                    // Only property objects are taken from prototypes, so inherited methods such
                    // as toString and plain static values do not show up in the text. They are
                    // read with self, not with the prototype that holds them.
                    if (!Property_IsObject(cell) || !name || strncmp(name, "@@", 2) == 0) return;
                    AppendEntry(&g.tb, &first, name, cell, self);
                });
    }
    TextBuffer_Append(&g.tb, " }");
    RValue text = RValue_Undefined();
    RValue_MakeString(&text, TextBuffer_Text(&g.tb));
    text.flags = 0;
    SetResult(result, text);
}

// Prints through the object's toString, searched along the chain, so a struct's own toString
// method takes precedence over the built-in one. Without a callable toString nothing is appended.
void Struct_AppendText(TextBuffer* tb, CScriptObject* obj)
{
    static VariableSlotCache s_toStringSlot;
    const int32_t toString = Variable_CachedSlot("toString", s_toStringSlot);
    RValue* fn = toString >= 0 ? obj->FindMemberInChain(toString, nullptr) : nullptr;
    if (!fn || !IsMethodValue(*fn)) return;
    // A plain copy of the cell, so the call does not work from a member that the called code may
    // replace.
    RValue callable = *fn;
    RValue out = RValue_Undefined();
    Method_CallOnSelf(obj, &out, &callable, 0, nullptr);
    // A string result is appended as it is and other simple values, such as a number, are
    // converted first. An undefined or struct result adds nothing; converting a struct here could
    // lead back into toString.
    if (RValue_Kind(out) == RVK_String)
        TextBuffer_Append(tb, RValue_StringText(out));
    else if (RValue_Kind(out) != RVK_Undefined && RValue_Kind(out) != RVK_Struct)
    {
        RValue text = RValue_Undefined();
        if (F_JS_ToString(&text, &out) == 0 && RValue_Kind(text) == RVK_String)
            TextBuffer_Append(tb, RValue_StringText(text));
        RValue_Free(&text);
    }
    RValue_Free(&out);
}

namespace
{
json_object* ValueToJSON(RValue* v, CScriptObject* self, int32_t depth);

// Removes the guard entry and drops the half-made object when a member's
// conversion raises an error.
struct StructJSONScope
{
    // Both fields are null-checked on the way out, so setting one to null gives up that part of
    // the cleanup.
    CScriptObject* obj;
    json_object* o;
    ~StructJSONScope()
    {
        if (obj) PrintGuard_Remove(obj);
        if (o) json_object_put(o);
    }
};

// Converts obj and then its prototypes into one flat JSON object, which the caller owns. The
// member callback, when given, converts the values met directly in this walk; structs nested below
// them go through ValueToJSON, which passes no callback on.
json_object* StructToJSON(CScriptObject* obj, StructJSONMember member, int32_t depth)
{
    json_object* o = json_object_new_object();
    if (!o || !obj) return o;
    // Too deep, already being converted or refused by the guard: the result is an empty object.
    // This return comes before the scope below exists, so an inner visit to the same struct does
    // not remove the guard entry of the outer one.
    if (depth > 128 || PrintGuard_Contains(obj) || !PrintGuard_Insert(obj)) return o;
    StructJSONScope scope{obj, o};
    int32_t guard = 0;
    for (CScriptObject* p = obj; p && guard < 1024; p = p->m_prototype, ++guard)
        p->ForEachMember(
            [&](int32_t id, RValue* cell)
            {
                const char* name = Variable_GetName(id);
                uint32_t k = RValue_Kind(*cell);
                // Methods are dropped before the name is recorded, so a method does not hide a
                // plain value of the same name further up the chain.
                if (!name || k == RVK_Unset || id == g_VMStaticMarkerId || IsMethodValue(*cell)) return;
                // The walk starts at the object itself, so the nearest member wins: with x = 1 on
                // the struct and x = 5 on its prototype, 1 is written. Testing before the read
                // also means that a hidden value is not read at all.
                if (json_object_object_get_ex(o, name, nullptr)) return;
                RValue v = RValue_Undefined();
                RValue_IndexArray(&v, cell, obj, ARRAY_INDEX_NONE, false, false);
                // Releases the read value even when the conversion below raises an error.
                struct Free
                {
                    RValue* v;
                    ~Free() { RValue_Free(v); }
                } f{&v};
                // json-c takes over the reference to the added value, so it is not put separately.
                // A null pointer is stored as JSON null.
                json_object_object_add(o, name, member ? member(name, &v, depth + 1) : ValueToJSON(&v, obj, depth + 1));
            });
    // Success: the caller now owns the object, and the scope's destructor only removes the guard
    // entry.
    scope.o = nullptr;
    return o;
}

// Returns a new JSON value owned by the caller. A null pointer is a valid answer meaning JSON
// null, and undefined, pointer and reference values all end up there, as does a struct value
// without an object.
json_object* ValueToJSON(RValue* v, CScriptObject* self, int32_t depth)
{
    switch (RValue_Kind(*v))
    {
    case RVK_Number: return json_object_new_double(v->val);
    // Booleans keep their value in the double field, hence the comparison with 0.0.
    case RVK_Bool: return json_object_new_boolean(v->val != 0.0);
    case RVK_Int32: return json_object_new_int(v->v32);
    case RVK_Int64: return json_object_new_int64(v->v64);
    case RVK_String: return json_object_new_string(RValue_StringText(*v));
    case RVK_Struct: return v->pObj ? StructToJSON(v->pObj, nullptr, depth) : nullptr;
    case RVK_Array:
    {
        json_object* a = json_object_new_array();
        // The same limits as for structs: an array that contains itself shows up as an empty array
        // at the inner place.
        if (!a || !v->pArr || depth > 128 || PrintGuard_Contains(v->pArr) || !PrintGuard_Insert(v->pArr))
            return a;
        // The length is read again on each round and each element is copied before conversion,
        // because converting a struct element can run script code that changes this array.
        for (int32_t i = 0; i < RefArray_GetLength(v->pArr); ++i)
        {
            RValue e = RValue_Undefined();
            RValue_Copy(&e, RefArray_GetItem(v->pArr, i));
            json_object_array_add(a, ValueToJSON(&e, self, depth + 1));
            RValue_Free(&e);
        }
        // The guard covers only arrays being converted right now, so one array that appears twice
        // side by side is written in full both times.
        PrintGuard_Remove(v->pArr);
        return a;
    }
    default: return nullptr; // JSON null
    }
}
} // namespace

json_object* Struct_ToJSON(CScriptObject* obj, StructJSONMember member, int32_t depth)
{
    return StructToJSON(obj, member, depth);
}

// [SECTION] Error structs -----------------------------------------------------------------------------

void Error_Create(const char* name, CScriptObject* prototype, RValue* result, int32_t messageCount,
                  const RValue* message)
{
    // The error is built in a local value and handed over at the end. If the struct cannot be
    // made, result keeps its old value.
    RValue v = RValue_Undefined();
    CScriptObject* err = Struct_New(&v);
    if (!err) return;
    // Adding members and allocating the second struct below can start a collection while only this
    // function knows the error.
    GC_PushRoot(err);
    // Replaces the struct prototype that Struct_New has just set.
    err->m_prototype = prototype;
    GC_WriteBarrier(err, prototype);
    err->m_className = "Error";
    err->m_flags |= OBJF_EXTENSIBLE;
    // Only the first message is used, converted to text if needed; with no message the member is
    // an empty string.
    const char* text = messageCount > 0 && message ? VXGS(message, 0) : "";
    err->AddString("message", text, 0);
    err->AddString("name", name ? name : "Error", 0);
    err->AddString("callstack", Error_CallStackText().c_str(), 0);
    // A companion struct is kept as member 0 of the error and points back to it as "constructor".
    // The two refer to each other, which a marking collector can still reclaim. When it cannot be
    // allocated, the error goes out without it.
    CScriptObject* info = CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Struct);
    if (info)
    {
        info->m_prototype = Struct_GetPrototype();
        GC_WriteBarrier(info, info->m_prototype);
        info->AddStruct("constructor", err, 6);
        err->AddStructById(0, info, 6);
    }
    GC_PopRoots(1);
    // Releases what result held before, as the assignment after it overwrites the bits without
    // looking at them.
    if (RValue_IsCounted(*result)) RValue_Free(result);
    *result = v;
}

// Wraps the message in an error struct named "ReferenceError" and throws that as a script value,
// unlike JS_ReportError, which reports plain text through VM_Error.
void JS_ThrowReferenceError(const char* message)
{
    RValue text = RValue_Undefined();
    RValue_MakeString(&text, message ? message : "");
    text.flags = 0;
    RValue err = RValue_Undefined();
    Error_Create("ReferenceError", g_pErrorPrototype, &err, 1, &text);
    RValue_Free(&text);
    Error_ThrowValue(&err);
    RValue_Free(&err);
}

void JS_ReportError(const char* message)
{
    // The message is passed as an argument, not as the format, so percent signs in it are printed
    // as they are.
    VM_Error("%s", message ? message : "");
}

// [SECTION] Literals, references and new -----------------------------------------------------------------

namespace
{
// Arguments alternate between name and value: ("a", 1, "b", 2) makes a struct with a = 1 and b =
// 2. A last name without a value is ignored, and a repeated name reuses its cell, so the later
// value wins.
void F_NewObject(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue v = RValue_Undefined();
    CScriptObject* obj = Struct_New(&v);
    if (!obj)
    {
        SetResult(result, RValue_Undefined());
        return;
    }
    GC_PushRoot(obj);
    for (int32_t i = 0; i + 1 < argc; i += 2)
    {
        const char* name = VXGS(args, i);
        if (RValue* cell = obj->GetOrAddMember(name))
        {
            // The flags are set after the copy, so the member does not keep flags that came along
            // with the argument.
            RValue_Copy(cell, &args[i + 1]);
            cell->flags = PROP_DEFAULT;
        }
    }
    GC_PopRoots(1);
    SetResult(result, v);
}

void F_NewLFLArray(RValue& result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    RValue v;
    v.flags = 0;
    v.kind = RVK_Array;
    v.pArr = RefArray_Create();
    // If the storage cannot be reserved, the literal becomes an array whose length is not raised
    // to argc and whose elements are not copied.
    if (v.pArr && argc > 0 && RefArray_Reserve(v.pArr, argc))
    {
        GC_PushRoot(self);
        // While the elements are copied, the current array owner is 0, matching the tag the new
        // array gets; the caller's owner is put back afterwards.
        int64_t savedOwner = VM_ArrayOwner;
        VM_ArrayOwner = 0;
        v.pArr->length = argc;
        for (int32_t i = argc - 1; i >= 0; --i)
        {
            // The fresh entry is set to a real 0 first, so that RValue_Copy meets an initialised
            // target.
            RValue* e = RefArray_GetItem(v.pArr, i);
            *e = RValue_Real(0.0);
            RValue_Copy(e, &args[i]);
        }
        v.pArr->ownerTag = 0;
        VM_ArrayOwner = savedOwner;
        GC_PopRoots(1);
    }
    SetResult(result, v);
}

// Makes the getter and setter pair for a property. The arguments arrive as (setter, getter) but
// are stored the other way round, which the index swap in the loop takes care of.
void F_NewProperty(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CScriptObject* pair = CScriptObject::Alloc(2, RVK_Unset, OBJK_Accessor);
    if (!pair)
    {
        SetResult(result, RValue_Undefined());
        return;
    }
    // Member 0 the getter (second argument), member 1 the setter (first).
    for (int32_t m = 0; m < 2; ++m)
    {
        int32_t from = m == 0 ? 1 : 0;
        // An argument that is not there leaves its member absent, while one that is no struct
        // creates the member with kind undefined.
        if (!Readable(argc, from)) continue;
        if (RValue* cell = pair->GetOrAddMemberById(m))
        {
            uint32_t k = RValue_Kind(args[from]);
            cell->pObj = k == RVK_Struct ? args[from].pObj : nullptr;
            cell->flags = 0;
            cell->kind = k == RVK_Struct ? RVK_Accessor : RVK_Undefined;
            if (cell->pObj) GC_WriteBarrier(pair, cell->pObj);
        }
    }
    SetResult(result, Struct_Value(pair));
}

void F_This(RValue& result, CScriptObject* self, CScriptObject*, int32_t, RValue*)
{
    SetResult(result, Struct_Value(self));
}
void F_Other(RValue& result, CScriptObject*, CScriptObject* other, int32_t, RValue*)
{
    SetResult(result, Struct_Value(other));
}
void F_Global(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    SetResult(result, Struct_Value(g_pGlobal));
}
void F_GlobalScope(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    SetResult(result, Struct_Value(g_pGlobal));
}
// A struct value whose object is null, in contrast to F_Null, whose value has the null kind
// itself.
void F_NullObject(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    SetResult(result, Struct_Value(nullptr));
}
void F_Null(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = RVK_Null;
    SetResult(result, v);
}

// Resolves the number an instance expression yields. -1, -2 and -3 stand for self, other and the
// first of all instances; 100000 and up is an instance id, and 0 to 99999 an object index, of
// which the first instance is taken. So 100003 names one instance and 5 names an object. Other
// negative numbers give null.
CScriptObject* Instance_GetFirst(int32_t id, CScriptObject* self, CScriptObject* other)
{
    if (id == -1) return self;
    if (id == -2) return other;
    if (id == -3) return VM_FirstInstance();
    if (id >= 100000) return VM_InstanceById(id);
    if (id >= 0) return VM_FirstInstanceOf(id);
    return nullptr;
}

void F_GetInstance(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    CScriptObject* inst = argc > 0 ? Instance_GetFirst(VXGI32(args, 0), self, other) : nullptr;
    SetResult(result, Struct_Value(inst));
}

// Turns a script index into the global holding a method for it (made once).
bool ConstructorFromScript(int32_t fn, CScriptObject* self, CScriptObject* other, RValue* out)
{
    // fn is a function number with the script offset added; the table is indexed without it. On a
    // false return, out has not been written.
    CScriptDef* entry = Script_GetEntry(fn - FUNCTION_ID_SCRIPT);
    if (!entry || !entry->name || !g_pGlobal) return false;
    // The global's id, kept for the last script constructed: a loop making structs
    // of one kind reads its name once. A relaunched game (whose names may lie where
    // the last game's did) numbers them afresh and is read again.
    static const char* s_script = nullptr;
    static const char* s_name = nullptr;
    static VariableSlotCache s_slot;
    // Compares name pointers, not text: a different pointer with equal text only costs a refill.
    // The second test catches slot numbers that are no longer current.
    if (entry->name != s_script || !Variable_SlotCacheCurrent(s_slot))
    {
        s_script = entry->name;
        // The global goes by the name without the 11-character prefix: "lfl_Script_Foo" is looked
        // up as "Foo".
        s_name = strncmp(s_script, "lfl_Script_", 11) == 0 ? s_script + 11 : s_script;
        s_slot = VariableSlotCache{};
    }
    const int32_t id = Variable_CachedSlot(s_name, s_slot);
    RValue* cell = id >= 0 ? g_pGlobal->FindMemberById(id) : nullptr;
    // A global that already holds something is used as it is, even if it is no method;
    // F_NewLFLObject then rejects it with its own check.
    if (!cell || RValue_Kind(*cell) == RVK_Unset)
    {
        // The null object as first argument makes a method that is bound to nothing, so one method
        // serves every later construction.
        RValue margs[2] = {Struct_Value(nullptr), RValue_Real((double)fn)};
        RValue method = RValue_Undefined();
        F_Method(method, self, other, 2, margs);
        g_pGlobal->AddValueById(id, &method, 0);
        RValue_Free(&method);
        // Looked up again instead of assumed, since adding is refused when the global object is
        // not extensible; the function then returns false.
        cell = g_pGlobal->FindMemberById(id);
    }
    if (!cell) return false;
    *out = *cell;
    return true;
}

// Runs `new`: args[0] is the constructor and the rest are its arguments. The steps are to make the
// struct, resolve the constructor to a method, link its static struct as prototype, name the
// class, then run the constructor with the new struct as self. What the constructor returns is
// discarded.
void F_NewLFLObject(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    RValue v = RValue_Undefined();
    CScriptObject* obj = Struct_New(&v);
    // The result holds the struct before anything can fail, so an error further down leaves the
    // new struct in it and not an old value.
    SetResult(result, v);
    if (argc <= 0 || !obj) return;
    RValue ctor = args[0];
    uint32_t k = RValue_Kind(ctor);
    if (k == RVK_Unset)
        JS_ThrowReferenceError("Trying to find a constructor which does not exist");
    else if (k != RVK_Struct)
    {
        // A script's index is a number: read as the argument reader reads one.
        int32_t fn = k == RVK_Number ? (int32_t)(uint32_t)(uint64_t)Real_ToInt64(ctor.val) : VXGI32(args, 0);
        // A number below the script range stays a number and fails the method test below. When the
        // script cannot be resolved, the original argument is put back for the same outcome.
        if (fn >= FUNCTION_ID_SCRIPT && !ConstructorFromScript(fn, self, other, &ctor)) ctor = args[0];
    }
    if (!IsMethodValue(ctor))
    {
        VM_Error("Trying to construct something that isn't a function");
        return;
    }
    CMethodObject* m = static_cast<CMethodObject*>(ctor.pObj);
    if (!(m->m_flags & METHODF_CONSTRUCTOR)) VM_Error("target function for 'new' must be a constructor");
    // With the static struct as prototype, the statics of the constructor and of its parents are
    // found through the chain. A method without one leaves the prototype from Struct_New in place.
    if (CScriptObject* st = m->m_staticObject)
    {
        obj->m_prototype = st;
        GC_WriteBarrierInline(obj, st);
        // A static struct that no chain links yet inherits from the struct
        // prototype, so that made objects keep toString.
        if (!st->m_prototype && st != g_pStructPrototype)
        {
            st->m_prototype = obj->m_prototype == st ? Struct_GetPrototype() : nullptr;
            GC_WriteBarrier(st, st->m_prototype);
        }
    }
    // The constructor can allocate at will; the matching pop is in Restore, so it also happens
    // when an error is raised.
    GC_PushRoot(obj);
    // Inside the constructor `other` is the object the method is bound to, or else the object that
    // executed `new`.
    CScriptObject* callOther = m->BoundObject() ? m->BoundObject() : self;
    if (m->m_scriptFunction && m->m_scriptFunction->name)
    {
        obj->m_className = m->m_scriptFunction->name;
        // The static struct takes the class name too, but the shared struct prototype is left out,
        // as renaming it would affect every plain struct.
        if (obj->m_prototype && obj->m_prototype != g_pStructPrototype)
            obj->m_prototype->m_className = obj->m_className;
    }
    int32_t n = argc - 1;
    // Most constructors take few arguments: their copies need no block.
    constexpr int32_t kInline = 8;
    RValue inlineCopies[kInline];
    // Eight arguments fit the local array, the ninth needs a block. If that block cannot be had,
    // copies is null and the constructor is called without arguments.
    RValue* copies = n <= 0         ? nullptr
                     : n <= kInline ? inlineCopies
                                    : (RValue*)MemMgr_Alloc(sizeof(RValue) * (size_t)n);
    for (int32_t i = 0; copies && i < n; ++i)
    {
        // Gives the slot a valid value before RValue_Copy; memory from the allocator holds nothing
        // meaningful yet.
        copies[i] = RValue_Undefined();
        if (RValue_IsCounted(args[i + 1])) RValue_Copy(&copies[i], &args[i + 1]);
        else copies[i] = args[i + 1]; // the copy rule for a value without a reference
    }
    // Undoes the call's setup on a normal return and on an error alike. It releases the argument
    // copies, frees the block only if one was allocated, and drops the root last.
    struct Restore
    {
        int32_t saved;
        RValue* copies;
        int32_t n;
        bool owned;
        ~Restore()
        {
            VM_ConstructorCalls = saved;
            for (int32_t i = 0; copies && i < n; ++i)
                if (RValue_IsCounted(copies[i]) || RValue_Kind(copies[i]) == RVK_Ptr) RValue_Free(&copies[i]);
            if (owned) MemMgr_Free(copies);
            GC_PopRoots(1);
        }
    } restore{VM_ConstructorCalls, copies, n, copies && copies != inlineCopies};
    // Set to 1, not counted up. A nested `new` saves this 1 and puts it back, so the outer
    // constructor continues with the state it had.
    VM_ConstructorCalls = 1;
    RValue discard = RValue_Undefined();
    Method_Invoke(obj, callOther, &discard, m, copies ? n : 0, copies);
    if (RValue_IsCounted(discard) || RValue_Kind(discard) == RVK_Ptr) RValue_Free(&discard);
}

// Constructs through the function's own construct hook, which fills in the result. No struct is
// made here, unlike in F_NewLFLObject.
void F_New(RValue& result, CScriptObject*, CScriptObject* other, int32_t argc, RValue* args)
{
    if (argc >= 1 && RValue_Kind(args[0]) == RVK_Struct)
    {
        CScriptObject* o = args[0].pObj;
        if (!o || o->m_objectKind != OBJK_Method)
        {
            VM_Error("Trying to construct something that isn't a function");
            return;
        }
        CMethodObject* fn = static_cast<CMethodObject*>(o);
        if (!fn->m_constructHook)
        {
            VM_Error("Trying to construct something that does not have a constructor");
            return;
        }
        // Keeps the function alive while its hook runs, even if the script drops its last
        // reference to it meanwhile.
        GC_PushRoot(fn);
        struct Pop
        {
            ~Pop() { GC_PopRoots(1); }
        } pop;
        // The hook receives the function as its self, and the arguments without the leading
        // constructor.
        fn->m_constructHook(result, fn, other, argc - 1, args + 1);
        return;
    }
    if (argc >= 1 && RValue_Kind(args[0]) == RVK_Unset)
        JS_ThrowReferenceError("Trying to find a constructor which does not exist");
    else
        VM_Error("Trying to construct something which isn't an object");
}

// [SECTION] typeof, instanceof, delete, statics
// ---------------------------------------------------------------

void F_Typeof(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Also the answer when there is no argument at all.
    const char* name = "undefined";
    if (argc > 0) switch (RValue_Kind(args[0]))
        {
        case RVK_Number:
        case RVK_Int32:
        case RVK_Int64:
        case RVK_Ref: name = "number"; break;
        case RVK_String: name = "string"; break;
        case RVK_Undefined:
        case RVK_Unset: name = "undefined"; break;
        case RVK_Struct: name = IsMethodValue(args[0]) ? "function" : "object"; break;
        // Null reports "object", as in JavaScript.
        case RVK_Null: name = "object"; break;
        case RVK_Bool: name = "boolean"; break;
        // Kinds not listed above, arrays among them, end up here.
        default: name = "[[unknown]]"; break;
        }
    RValue v = RValue_Undefined();
    RValue_MakeString(&v, name);
    v.flags = 0;
    SetResult(result, v);
}

// The operands arrive swapped: args[0] is the function on the right of instanceof, args[1] the
// value on its left. The function's own hook decides the answer.
void F_Instanceof(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // A missing argument reads as undefined, which is not the same as unset: only unset raises a
    // reference error.
    RValue fnv = Readable(argc, 0) ? args[0] : RValue_Undefined();
    RValue val = Readable(argc, 1) ? args[1] : RValue_Undefined();
    if (RValue_Kind(val) == RVK_Unset)
    {
        JS_ThrowReferenceError("lhs of instanceof does not exist");
        return;
    }
    if (RValue_Kind(fnv) == RVK_Unset)
    {
        JS_ThrowReferenceError("rhs of instanceof does not exist");
        return;
    }
    RValue r;
    r.v64 = 0;
    r.flags = 0;
    r.kind = RVK_Bool;
    r.val = 0.0;
    // False is stored before the remaining checks, so each exit below leaves a valid boolean and
    // only a positive answer has to change it.
    SetResult(result, r);
    if (RValue_Kind(fnv) != RVK_Struct)
    {
        VM_Error("Trying to look for instances of something which isn't an object");
        return;
    }
    // A struct value without an object is no error; the answer stays false.
    if (!fnv.pObj) return;
    if (fnv.pObj->m_objectKind != OBJK_Method)
    {
        VM_Error("Trying to find instances of something which isn't a function (2)");
        return;
    }
    CMethodObject* fn = static_cast<CMethodObject*>(fnv.pObj);
    if (!fn->m_hasInstanceHook)
    {
        VM_Error("Trying to find instances of something which isn't a function (1)");
        return;
    }
    // The hook answers 1 for an instance and 2 for a left side that is no object; any other answer
    // leaves false.
    int32_t answer = fn->m_hasInstanceHook(fn, &val);
    if (answer == 2)
        VM_Error("Left-hand side of instanceof is not an object");
    else if (answer == 1)
        result.val = 1.0;
}

void F_Delete(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc > 0)
    {
        // Works on the argument slot itself: its value is released and the slot then reads as
        // undefined, so the released value is not used again through it.
        RValue_Free(&args[0]);
        args[0] = RValue_Undefined();
    }
    SetResult(result, RValue_Undefined());
}

// The running function's static struct, made on first use.
CScriptObject* RunningStatic()
{
    // Null when no code block is running, which both callers below check for.
    return Struct_GetStatic(Object_RunningCode());
}

void F_SetStatic(RValue& result, CScriptObject* self, CScriptObject*, int32_t, RValue*)
{
    CScriptObject* s = RunningStatic();
    // An object is not made its own prototype, which would turn the chain into a loop.
    if (self && s && self != s)
    {
        self->m_prototype = s;
        GC_WriteBarrier(self, s);
    }
    SetResult(result, RValue_Undefined());
}

// Despite its name it copies no members: the running function's static struct gets the parent's as
// its prototype, so parent statics are found by lookup and later changes to them are seen.
void F_CopyStatic(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetResult(result, RValue_Undefined());
    CScriptObject* s = RunningStatic();
    if (!s || argc < 1) return;
    int32_t fn = VXGI32(args, 0);
    // Accepts both forms of the index: numbers above 99999 carry the script offset and lose it,
    // smaller ones are used directly.
    if (fn > 99999) fn -= FUNCTION_ID_SCRIPT;
    CScriptDef* entry = VM_FindScriptByCodeIndex(fn);
    // The parent's static struct is not created here. If the parent has none yet, the link is left
    // as it was, so it has to exist before this call.
    CScriptObject* parent = entry && entry->code ? entry->code->m_pStatic : nullptr;
    if (parent && parent != s)
    {
        s->m_prototype = parent;
        GC_WriteBarrier(s, parent);
    }
}

// [SECTION] Print and fail ---------------------------------------------------------------------------

void F_Print(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    g_ConsoleOutput.Output("%s", argc > 0 ? VXGS(args, 0) : "");
    SetResult(result, RValue_Undefined());
}

void F_Fail(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Set first, because an error raised by VM_Error may leave this function at once.
    SetResult(result, RValue_Undefined());
    VM_Error("%s", argc > 0 ? VXGS(args, 0) : "");
}

} // namespace

// [SECTION] Registration
// -----------------------------------------------------------------------------------------

void InitObjectRuntimeFunctions(const ExceptionBuiltins& exceptions)
{
    Function_Add("@@NewLFLObject@@", F_NewLFLObject, 0, true);
    Function_Add("@@NewLFLArray@@", F_NewLFLArray, 0, true);
    Function_Add("@@This@@", F_This, 0, true);
    Function_Add("@@Global@@", F_Global, 0, true);
    // The exception builtins come in through the caller's table, so their routines must be filled
    // in before this function runs.
    Function_Add("@@try_hook@@", exceptions.tryHook, 2, true);
    Function_Add("@@try_unhook@@", exceptions.tryUnhook, 0, true);
    Function_Add("@@throw@@", exceptions.throwValue, 1, true);
    Function_Add("@@finish_catch@@", exceptions.finishCatch, 0, true);
    Function_Add("@@finish_finally@@", exceptions.finishFinally, 0, true);
    Function_Add("$PRINT", F_Print, 1, true);
    // Four script names share one routine, so each of them raises its first argument as an error.
    Function_Add("$FAIL", F_Fail, 1, true);
    Function_Add("$ERROR", F_Fail, 1, true);
    Function_Add("ERROR", F_Fail, 1, true);
    Function_Add("testFailed", F_Fail, 1, true);
    Function_Add("@@typeof@@", F_Typeof, 1, true);
    Function_Add("@@new@@", F_New, 1, true);
    Function_Add("@@delete@@", F_Delete, 1, true);
    Function_Add("exception_unhandled_handler", exceptions.unhandledHandler, 1, true);
    Function_Add("@@instanceof@@", F_Instanceof, 2, true);
    Function_Add("@@Null@@", F_Null, 0, true);
    Function_Add("@@NullObject@@", F_NullObject, 0, true);
    Function_Add("@@Other@@", F_Other, 0, true);
    Function_Add("@@GetInstance@@", F_GetInstance, 1, true);
    Function_Add("@@GlobalScope@@", F_GlobalScope, 0, true);
    Function_Add("@@NewObject@@", F_NewObject, 0, true);
    Function_Add("@@NewProperty@@", F_NewProperty, 0, true);
    Function_Add("@@CopyStatic@@", F_CopyStatic, 1, true);
    Function_Add("@@SetStatic@@", F_SetStatic, 1, true);
}
