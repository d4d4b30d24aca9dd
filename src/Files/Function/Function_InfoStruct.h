// Builders of the information structs that builtins return (room_get_info,
// tileset_get_info, sprite_get_info, font_get_info): plain script structs whose
// members are added in order, with integer, bool, handle, text, struct and
// array members.
//
// Each new struct or array is stored into its parent before anything else is
// allocated, under a temporary root while it is being stored, so a collection
// in between finds it held. The top struct of a result is held by the caller
// (a temporary root) until it sits in the result.
#pragma once
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Object.h"
#include "Files/Function/Function_Array.h"

#include <cstdint>

inline RValue InfoStruct_Ref(uint32_t code, int32_t index)
{
    RValue v = RValue_Undefined();
    v.v64 = Ref_Make(code, index);
    v.kind = RVK_Ref;
    return v;
}

inline RValue InfoStruct_Int32(int32_t i)
{
    RValue v = RValue_Undefined();
    v.v32 = i;
    v.kind = RVK_Int32;
    return v;
}

inline RValue InfoStruct_Int64(int64_t i)
{
    RValue v = RValue_Undefined();
    v.v64 = i;
    v.kind = RVK_Int64;
    return v;
}

inline RValue InfoStruct_Bool(bool b)
{
    RValue v = RValue_Real(b ? 1 : 0);
    v.kind = RVK_Bool;
    return v;
}

// v becomes a new information struct (Struct_InitObject); null when memory ran out.
inline CScriptObject* InfoStruct_New(RValue* v)
{
    CScriptObject* obj = CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Struct);
    if (!obj) return nullptr;
    *v = Struct_Value(obj);
    GCTempRoot root(obj);
    Struct_InitObject(v);
    return obj;
}

// Members added in order to one struct.
struct InfoFields
{
    CScriptObject* obj;
    void Set(const char* name, RValue v)
    {
        obj->AddValue(name, &v, 0);
        if (RValue_IsCounted(v)) RValue_Free(&v);
    }
    void Real(const char* name, double d) { Set(name, RValue_Real(d)); }
    void Int(const char* name, int32_t i) { Set(name, InfoStruct_Int32(i)); }
    void Flag(const char* name, bool b) { Set(name, InfoStruct_Bool(b)); }
    void Ref(const char* name, uint32_t code, int32_t index) { Set(name, InfoStruct_Ref(code, index)); }
    void Undefined(const char* name) { Set(name, RValue_Undefined()); }
    void Text(const char* name, const char* text)
    {
        RValue v = RValue_Undefined();
        RValue_SetString(&v, text ? text : "");
        Set(name, v);
    }
    // A new struct member; null when memory ran out.
    CScriptObject* Struct(const char* name)
    {
        RValue v;
        CScriptObject* child = InfoStruct_New(&v);
        if (!child) return nullptr;
        GCTempRoot root(child);
        obj->AddValue(name, &v, 0);
        return child;
    }
    // A new array member of n elements (undefined until set).
    RefArray* Array(const char* name, int32_t n)
    {
        RefArray* a = RefArray_Create();
        if (!a) return nullptr;
        a->ownerTag = VM_ArrayOwner;
        if (n > 0 && RefArray_Reserve(a, n)) a->length = n;
        RValue v = RValue_Undefined();
        v.kind = RVK_Array;
        v.pArr = a;
        obj->AddValue(name, &v, 0);
        RValue_Free(&v);
        return a;
    }
};

// A new struct stored at index i of a.
inline CScriptObject* InfoStruct_At(RefArray* a, int32_t i)
{
    RValue v;
    CScriptObject* child = InfoStruct_New(&v);
    if (!child) return nullptr;
    GCTempRoot root(child);
    Array_Put(a, i, &v);
    return child;
}
