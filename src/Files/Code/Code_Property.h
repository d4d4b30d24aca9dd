// The JS-style property protocol by name, property objects, native classes, and
// the JS-style conversions to numbers, primitives and strings.
//
// Every object may carry three hooks (own-property read, delete, define; the
// standard ones are Struct_GetOwnProperty, Struct_DeleteProperty and
// Struct_DefineOwnProperty). Reads, assignments and existence tests walk the
// prototype chain through the first hook at or above each object, honour the
// attribute bits of a member's flags word (1 enumerable, 2 configurable, 4
// writable; 7 for members made by assignment and literals) and call the getters
// and setters of accessor pairs (object kind 2: member 0 getter, member 1 setter).
//
// Property objects (object kind 4, class "Property"): members 0, 1 and 2 hold the
// owner, the native getter and the native setter as pointers; a slot holding one
// is read and written through its routines (Property_Fetch, Property_Assign).
// A native class shares one prototype (object kind 29, a root) that holds one
// unbound property object per entry of its table.
//
// Conversions return 0 on success, 1 when the conversion failed, 2 when a called
// script left an exception pending.
//
// Decisions: "Array" and "Arguments" objects whose member 1 is not a struct are
// treated as plain objects (no slot object to address). The white space skipped
// by F_JS_ToNumber covers the space, line and paragraph separators, the control
// and format characters, surrogates and private use; spacing combining marks
// (Mc) are not in the table.
#pragma once
#include "Files/Code/Code_Object.h"

#include <cstdint>

typedef void (*PropertyGetOwnHook)(CScriptObject* obj, RValue* out, const char* name);
typedef void (*PropertyDeleteHook)(CScriptObject* obj, RValue* out, const char* name, bool strict);
typedef int32_t (*PropertyDefineHook)(CScriptObject* obj, const char* name, const RValue* value,
                                      bool throwFlag);

inline constexpr uint32_t PROP_ENUMERABLE = 1;
inline constexpr uint32_t PROP_CONFIGURABLE = 2;
inline constexpr uint32_t PROP_WRITABLE = 4;
inline constexpr uint32_t PROP_DEFAULT = 7;

// ---- the standard hooks ------------------------------------------------------------------
void Struct_GetOwnProperty(CScriptObject* obj, RValue* out, const char* name);
void Struct_DeleteProperty(CScriptObject* obj, RValue* out, const char* name, bool strict);
int32_t Struct_DefineOwnProperty(CScriptObject* obj, const char* name, const RValue* value, bool throwFlag);
// Installs the three standard hooks.
void Struct_SetStandardHooks(CScriptObject* obj);

// ---- the protocol --------------------------------------------------------------------------
void Object_GetOwnProperty(CScriptObject* obj, RValue* out, const char* name);
bool Object_HasProperty(CScriptObject* obj, const char* name);
void Object_GetProperty(CScriptObject* obj, RValue* out, const char* name);
void JS_Get(CScriptObject* obj, RValue* out, const char* name);
bool JS_CanPut(CScriptObject* obj, const char* name);
void JS_Put(CScriptObject* obj, const RValue* value, const char* name, bool throwFlag);
void JS_ArrayPut(CScriptObject* obj, const RValue* value, const char* name);
void JS_ArgumentsPut(CScriptObject* obj, const RValue* value, const char* name);
bool JS_GetIndexed(const RValue* container, const RValue* key, RValue* out);
bool JS_SameValue(const RValue* a, const RValue* b);
// Whether the descriptor is an accessor pair.
bool Property_IsAccessor(const RValue* v);

// ---- conversions -----------------------------------------------------------------------------
int32_t F_JS_ToNumber(RValue* result, const RValue* value, bool hexAsInt64);
int32_t F_JS_ToPrimitive(RValue* result, const RValue* value, int32_t hint);
int32_t JS_Object_DefaultValue(CScriptObject* obj, RValue* result, int32_t hint);
int32_t F_JS_ToString(RValue* result, const RValue* value);
bool JS_IsNonFinite(double d);

// ---- property objects ----------------------------------------------------------------------------
CScriptObject* Property_CreateObject(CScriptObject* owner, PropertyRoutine getter, PropertyRoutine setter);
bool Property_IsObject(const RValue* slot);
// The reads and writes of a slot holding a property object (RValue_Fetch, RValue_Assign).
void Property_Fetch(RValue* dst, RValue* slot, CScriptObject* self, int32_t index);
void Property_Assign(RValue* slot, const RValue* src, CScriptObject* self, int32_t index);

// ---- native classes --------------------------------------------------------------------------------
struct NativePropertyEntry
{
    const char* name;
    PropertyRoutine getter;
    PropertyRoutine setter;
};
