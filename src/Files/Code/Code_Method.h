// Method and function objects: the collected object behind every callable value,
// how native code calls one, accessor pairs, the `method` builtin's routine and
// the callable tests and value copies that builtins share.
//
// A callable value is a struct value whose object is a CMethodObject (object kind
// 3). One class serves script functions, native builtins and extension functions;
// exactly one of m_scriptFunction, m_nativeRoutine, m_extensionIndex >= 0 says
// what runs (tested in that order by Method_Invoke). A method is bound when
// m_boundSelf holds a struct value (kind 6): it then runs with that object as self.
//
// Lifetime: method objects are collected like any object but deleted, never
// recycled; what they hold (bound self, held scope, static struct) stays alive
// through their marking. The shared method prototype and the unbound methods the
// `method` builtin caches are roots until the game is unloaded
// (Method_FreeCaches, called when the script table is freed).
//
// Native calls pass the argument array in place; VM_CallCallable (VM_Exec) is the
// entry that copies arguments given by pointer.
#pragma once
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"

class CScriptDef;
class CMethodObject;

// Answers instanceof: 0 false, 1 true, 2 error.
typedef int32_t (*MethodHasInstanceHook)(CMethodObject* function, const RValue* value);
// Makes the object for `new`.
typedef void (*MethodConstructHook)(RValue& result, CMethodObject* function, CScriptObject* other,
                                    int32_t argc, RValue* args);

inline constexpr uint32_t METHODF_CONSTRUCTOR = 0x4; // flag bit 2 of a method object

class CMethodObject : public CScriptObject
{
  public:
    CMethodObject(int32_t slotCount, uint32_t defaultKind);
    ~CMethodObject() override;

    bool Mark(uint32_t* bits, int32_t bitCount) override;
    void Free(int32_t mode) override;
    void FreeOnWorker(int32_t mode, GCWorkerLists* lists) override;

    bool IsBound() const { return RValue_Kind(m_boundSelf) == RVK_Struct; }
    CScriptObject* BoundObject() const { return IsBound() ? m_boundSelf.pObj : nullptr; }
    // Binds to obj (null: unbinds), with the write barrier.
    void Bind(CScriptObject* obj);

    CScriptDef* m_scriptFunction = nullptr;
    BuiltinRoutine m_nativeRoutine = nullptr;
    RValue m_heldValue; // enclosing scope of a script function (a struct, or unset)
    RValue m_boundSelf; // a struct value when bound, unset otherwise
    CScriptObject* m_staticObject = nullptr;
    MethodHasInstanceHook m_hasInstanceHook = nullptr;
    MethodConstructHook m_constructHook = nullptr;
    const char* m_name = nullptr; // not owned: a script name in the archive or a registry text
    int32_t m_extensionIndex = -1;
};

// The shared prototype of method values ("[[Method]]", object kind 29, a native
// toString), made on first use and a collector root until the game is unloaded.
CScriptObject* Method_GetPrototype();
// v becomes a struct value holding a new unbound method object (flags untouched).
CMethodObject* RValue_NewMethodObject(RValue* v);
// A native function object: "length" = argc; with constructor set, `new` can use
// it. Null when memory ran out.
CMethodObject* Function_CreateObject(BuiltinRoutine routine, int32_t argc, int32_t constructor);
bool Object_IsFunction(const CScriptObject* obj);
// The function's "length" member as an argument count (0 when it has none).
int32_t Method_DeclaredLength(CScriptObject* fn);
// Whether a value is a method value; reports "unhandled type for JS_IsCallable %d"
// for kinds that can never be (arrays, pointers, vectors, iterators, accessors).
bool JS_IsCallable(const RValue* v);

// Runs fn with exactly this self and other: 0, or 2 when the call left a script
// exception pending (a catch point chosen in an outer frame that no loop has
// resumed yet); the caller then stops and passes it on.
int32_t Method_Invoke(CScriptObject* self, CScriptObject* other, RValue* result, CMethodObject* fn,
                      int32_t argc, RValue* args);
// 1 (nothing called) unless callable holds a method object; a bound method runs
// with self = its object and other = the caller's self.
int32_t Method_Call(CScriptObject* self, CScriptObject* other, RValue* result, const RValue* callable,
                    int32_t argc, RValue* args);
int32_t Method_CallOnSelf(CScriptObject* self, RValue* result, const RValue* callable, int32_t argc,
                          RValue* args);
// The collector's dispose call: the member as a method of obj, no arguments.
void Method_CallDispose(CScriptObject* obj, RValue* member);

// Accessor pairs: member 0 the getter, member 1 the setter (function objects).
void Accessor_CallGetter(CScriptObject* self, RValue* result, const RValue* pair);
void Accessor_CallSetter(CScriptObject* self, const RValue* value, const RValue* pair);

int32_t Function_HasInstance(CMethodObject* function, const RValue* value);
void Function_DefaultConstruct(RValue& result, CMethodObject* function, CScriptObject* other, int32_t argc,
                               RValue* args);

// The `method` builtin (context, function): a method value for a function number
// or a method, bound to the context when one is given. Unbound methods made from
// numbers are cached per number (the same object each time).
void F_Method(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// The unbound methods the `method` builtin made for script function numbers, by
// script index (every call through a script's number asks): all the cache holds
// for them, unless the table could not grow once (no memory; whole false), when
// the cache's hash answers instead.
struct MethodScriptCache
{
    CMethodObject** methods = nullptr;
    int32_t count = 0;
    bool whole = true;
};
extern MethodScriptCache g_methodScriptCache;
// Kept positive by `new` while it runs a constructor: a constructor script called
// any other way is an error.
extern int32_t VM_ConstructorCalls;
CMethodObject* Method_FindCachedInHash(int32_t n);
// The unbound method the `method` builtin made for function number n, null while
// it made none (a script can then have seen no method object for n).
inline __attribute__((always_inline)) CMethodObject* Method_FindCached(int32_t n)
{
    const MethodScriptCache& t = g_methodScriptCache;
    if (n < FUNCTION_ID_SCRIPT || n >= FUNCTION_ID_EXTENSION || !t.whole) return Method_FindCachedInHash(n);
    const int32_t index = n - FUNCTION_ID_SCRIPT;
    return index < t.count ? t.methods[index] : nullptr;
}
// The function number a method runs (100000 + script index, a builtin's index),
// -1 when none.
int32_t Method_GetFunctionIndex(const RValue* v);

// Function numbers: a builtin's index, 100000 + a script index with an entry, or
// 500000 + an extension function index with a name.
bool Function_IsValidIndex(int32_t index);
// Numbers, bools and script handles (type 0x1000005) as a function number;
// false for every other kind.
bool Function_IndexOf(const RValue* v, int32_t* index);

// Callable: a method value, or a value naming a valid function number.
bool RValue_IsCallable(const RValue* v);
// copy (a new method object) takes what source runs and how: prototype, class
// name, the extensible and constructor flags, the function fields and the
// property hooks, with the write barrier for what it now refers to. Members and
// the binding are the caller's.
void Method_CopyFields(CMethodObject* copy, const CMethodObject* source);
// dst takes src's payload, flags and kind; counted payloads are shared.
void RValue_CopyInit(RValue* dst, const RValue* src);
// The reference step of a copy: strings counted, structs and arrays through the
// write barrier with the innermost temporary root as the holder.
void RValue_CopyCountedPayload(RValue* dst, const RValue* src);

// Script_Prepare makes the method prototype the prototype of function objects
// made from then on.
void Method_SetFunctionPrototype(CScriptObject* proto);
// Forgets the prototype and the method cache (the collector frees them with the
// game) so that a relaunch starts clean.
void Method_FreeCaches();
