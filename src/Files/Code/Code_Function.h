// The builtin function registry, the argument getters every builtin reads its
// arguments through, and the nursery of frame-scoped temporary blocks.
//
// Index of this file
//   [SECTION] Registry
//   [SECTION] Calling a builtin
//   [SECTION] Argument getters
//   [SECTION] Nursery
//
// Function ids (what Function_Find hands out, what the bytecode calls by):
//   0 .. 99999        a builtin's registry position (visible to scripts: the
//                     registration order is fixed)
//   100000 + i        script i of the script table
//   500000 + i        extension function i
// Scripts shadow extension functions, which shadow builtins.
//
// Registry: entries in one array that grows by 500 (zero-filled), and a name
// index keyed by Hash_CString that also compares the text. A second registration
// of a name keeps both entries; the index then maps the name to the later one.
// Names are the caller's texts, stored as given and never copied or freed.
//
// Argument getters: (arguments, 0-based index). A wrong kind reports the fixed
// message through VM_Error with the current builtin's name ("Unknown Function"
// outside a builtin), the 1-based argument number and the kind name, and gives
// the getter's neutral value. An argument that was not given (index at or beyond
// the count of the call made through Function_Call, a negative index, a null
// array) reads as undefined: the getter never reads past the array.
//
// Nursery: a bump allocator whose blocks all die at the next Nursery_FrameReset
// (the frame loop calls it at the start of every frame); only the most recent
// block can be given back early. It settles at the largest size a frame needed.
// Serialised by "NurseryMutex"; the registry itself is main-thread only.
//
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstdint>
#include <new>

// [SECTION] Registry ---------------------------------------------------------------

typedef void (*BuiltinRoutine)(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc,
                               RValue* args);

struct BuiltinFunction
{
    const char* name; // the caller's text, never copied
    BuiltinRoutine routine;
    int32_t argCount; // -1: any
};

inline constexpr int32_t FUNCTION_GROWTH = 500;
inline constexpr int32_t FUNCTION_ID_SCRIPT = 100000;
inline constexpr int32_t FUNCTION_ID_EXTENSION = 500000;

// Appends an entry (the last argument is not used). A name already registered
// reports "Function_Add being called twice for the same function name %s"; the
// new entry wins lookups and the earlier one stays in the array.
void Function_Add(const char* name, BuiltinRoutine routine, int32_t argc, bool unused);
// Replaces the routine of the entry the name maps to; false when unknown.
bool Function_Replace(const char* name, BuiltinRoutine routine);
// The id of a script, extension function or builtin of that name (in that order);
// false and -1 for none, and for a null or empty name.
bool Function_Find(const char* name, int32_t* id);
// The entry's fields for 0 <= position < count; otherwise nothing is written.
// Any out pointer may be null.
void Function_GetInfo(int32_t position, const char** name, BuiltinRoutine* routine, int32_t* argc);
// The table itself, read in place by the interpreter's call path.
extern BuiltinFunction* g_FunctionEntries;
extern int32_t g_FunctionCount;
inline BuiltinFunction* Function_Get(int32_t position) // null outside 0 .. count-1
{
    return (uint32_t)position < (uint32_t)g_FunctionCount ? &g_FunctionEntries[position] : nullptr;
}
int32_t Function_Count();
int32_t Function_Capacity();
const char* Function_GetName(const BuiltinFunction* entry); // "Unknown Function" for null
// Frees the entries and the index; count and capacity become 0. A later start
// registers everything again.
void Function_FreeAll();

// The builtin being executed, for error messages; set around each builtin call.
extern BuiltinFunction* g_pCurrentBuiltin;

// [SECTION] Calling a builtin ----------------------------------------------------------

// Calls an entry's routine as the current builtin, with the argument bounds the
// getters check; both are restored afterwards, also when VM_Error throws. A null
// entry or routine leaves result untouched.
// The argument array and count of the builtin call in progress on this thread
// (the getters check indices against them).
struct FunctionArgBounds
{
    const RValue* base = nullptr;
    int32_t count = 0;
};
extern constinit thread_local FunctionArgBounds t_FunctionArgBounds;

// Sets the current builtin and the bounds, and restores both however the call ends.
struct FunctionCallScope
{
    BuiltinFunction* savedBuiltin;
    FunctionArgBounds savedBounds;
    FunctionCallScope(BuiltinFunction* f, const RValue* args, int32_t argc)
        : savedBuiltin(g_pCurrentBuiltin), savedBounds(t_FunctionArgBounds)
    {
        g_pCurrentBuiltin = f;
        t_FunctionArgBounds.base = args;
        t_FunctionArgBounds.count = argc < 0 ? 0 : argc;
    }
    ~FunctionCallScope()
    {
        g_pCurrentBuiltin = savedBuiltin;
        t_FunctionArgBounds = savedBounds;
    }
    FunctionCallScope(const FunctionCallScope&) = delete;
    FunctionCallScope& operator=(const FunctionCallScope&) = delete;
};

// The builtin boundary of a refused allocation: a standard container of the
// builtin that could not grow threw std::bad_alloc; the result is undefined and
// the refusal is the script error "Memory allocation failed: ..." (VM_Error: a
// script exception where one can be caught).
[[gnu::cold]] void Function_AllocationRefused(RValue& result);

inline void Function_Call(BuiltinFunction* entry, RValue& result, CScriptObject* self, CScriptObject* other,
                          int32_t argc, RValue* args)
{
    if (!entry || !entry->routine) return;
    FunctionCallScope scope(entry, args, argc);
    try
    {
        entry->routine(result, self, other, argc < 0 ? 0 : argc, args);
    }
    catch (const std::bad_alloc&)
    {
        Function_AllocationRefused(result);
    }
}
// The same for a routine reached without its entry (a method object's): the
// argument bounds hold, the current builtin stays.
void Function_CallRoutine(BuiltinRoutine routine, RValue& result, CScriptObject* self, CScriptObject* other,
                          int32_t argc, RValue* args);

// Extension functions (the extension layer, Files/Extension/Extension_Main): the
// id of the function named name, -1 when none; the name of extension function
// index, null when none; calling one that is not callable gives 0 and leaves the
// result as it was.
int32_t Extension_FindFunction(const char* name);
const char* Extension_GetFunctionName(int32_t index);
int32_t Extension_CallFunction(CScriptObject* self, CScriptObject* other, int32_t index, int32_t argc, RValue* args,
                               RValue* result);

// [SECTION] Argument getters ---------------------------------------------------------

// Numbers. Number and Bool give the double converted as stated; Int32 and Ref their
// signed low 32 bits (a Ref its index); Int64 its value (VXGI32, VXGU32: low 32
// bits); an instance its id (not VXGR); a String that begins with a decimal digit
// its number (VXGF also "-" then a digit); anything else reports and gives 0.
// Doubles out of the target range saturate and NaN gives 0 (the conversions of
// the platform the runner was made for), never undefined behaviour.
int32_t VXGI32(const RValue* args, int32_t index);  // truncated to 64 bits, low 32 bits
uint32_t VXGU32(const RValue* args, int32_t index); // negative: saturated int32; else saturated uint32
int64_t VXGI64(const RValue* args, int32_t index);  // truncated; hexadecimal text read as 64 bits
double VXGR(const RValue* args, int32_t index);
float VXGF(const RValue* args, int32_t index);

// Number > 0.5, Bool != 0, Ptr or Struct not null, Int32 or Ref low half > 0,
// Int64 > 0, Undefined false without a message; anything else reports, false.
bool VXGB(const RValue* args, int32_t index);

// A String's text (empty for no record or no text); Number, Array, Ptr, Undefined,
// Struct, Int32, Int64, Bool and Ref give their text form in a nursery block (valid
// until the next nursery reset); anything else reports and gives "".
const char* VXGS(const RValue* args, int32_t index);

// Number truncated to 64 bits; Ptr and Int64 the payload; Int32 and Ref sign-
// extended; anything else reports and gives -1.
intptr_t Arg_GetPtrOrNumber(const RValue* args, int32_t index);
// Ptr: the payload; anything else reports and gives null.
void* Arg_GetPointer(const RValue* args, int32_t index);
// A struct that is not an instance; null with "cannot be an instance" or
// "needs to be a struct" otherwise.
CScriptObject* Arg_GetStruct(const RValue* args, int32_t index);
// An array's record; null with a message (0-based index in these two) for
// anything else, and for an immutable array when refuseImmutable is set.
RefArray* Arg_GetArray(const RValue* args, int32_t index, bool refuseImmutable);
// The argument itself when it is a method value; a number or script handle
// naming a builtin, script or extension function becomes an unbound method value
// (made as the builtin "method" makes it) in a 16-byte nursery block; null with
// "%s :: argument %d is neither a method or a function" otherwise.
RValue* Arg_GetCallable(RValue* args, int32_t index, CScriptObject* self, CScriptObject* other);

// A Ref of typeCode gives its index; Ref of another type, Undefined and Struct give
// -1 (with a message unless quiet); every other kind is read with VXGI32, so plain
// numbers are accepted as handles.
int32_t Arg_GetRefIndex(const RValue* args, int32_t index, uint32_t typeCode, bool quiet);
// Arg_GetRefIndex (type-quiet as given), then, unless rangeQuiet, reports an index
// below 0, at or above maximum, or whose table entry is null (table optional).
// The index is returned in every case; callers check it.
int32_t Arg_GetRefInRange(const RValue* args, int32_t index, uint32_t typeCode, int32_t maximum,
                          const void* const* table, bool rangeQuiet, bool typeQuiet);
// Arg_GetRefIndex (type-quiet as given), then, unless quiet, reports an index the
// validity routine rejects. The index is returned in every case.
int32_t Arg_GetRefValidated(const RValue* args, int32_t index, uint32_t typeCode, bool (*isValid)(int32_t),
                            bool quiet, bool typeQuiet);

// Reports "%s() must be called in an instance context" unless self is an
// instance; returns whether it is.
bool Arg_CheckInstanceContext(CScriptObject* self, CScriptObject* other);

// [SECTION] Nursery -------------------------------------------------------------------

// A block of length bytes, valid until the next frame reset; null for a negative
// length or when memory ran out. Its bytes are not cleared (a reused main block
// keeps the last frame's). Lengths are rounded up to 8 so that every block is
// aligned for a value.
void* Nursery_Alloc(int32_t length);
// Gives back the most recent block; any other block is ignored.
void Nursery_Free(void* block);
// Frees the overflow blocks, resizes the main block to the size the nursery grew
// to, and starts it afresh.
void Nursery_FrameReset();
// The size the nursery settled at (the main block's size after a reset).
int32_t Nursery_Size();
