// The builtin registry, the argument getters and the nursery (see the header).
//
// Index of this file
//   [SECTION] Registry
//   [SECTION] Calling a builtin and the argument bounds
//   [SECTION] Conversions the getters share
//   [SECTION] Number getters
//   [SECTION] Other getters
//   [SECTION] Handles
//   [SECTION] Nursery
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_FunctionUse.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Script.h"
#include "Files/Code/VM_Instances.h"
#include "Files/Code/Code_Extension.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

VMExtensions g_VMExtensions;

// [SECTION] Registry --------------------------------------------------------------------

BuiltinFunction* g_FunctionEntries = nullptr;
int32_t g_FunctionCount = 0;
constinit thread_local FunctionArgBounds t_FunctionArgBounds;

namespace
{
struct NameHash
{
    static uint32_t Hash(const char* s) { return Hash_CString(s); }
};
// Keys are the entries' own name texts; the map compares the text on every hit.
using NameIndex = CHashMap<const char*, int32_t, NameHash>;

// The runner registers about 2,900 builtins: start the index near that size.
constexpr int32_t kIndexInitialCapacity = 4096;

int32_t g_capacity = 0;
NameIndex* g_pIndex = nullptr;
// Which builtins a name lookup has found since they were registered (by position).
std::vector<uint8_t> s_reached;

NameIndex* Index()
{
    if (!g_pIndex)
    {
        void* mem = MemMgr_Alloc(sizeof(NameIndex));
        if (mem) g_pIndex = new (mem) NameIndex(kIndexInitialCapacity);
    }
    return g_pIndex;
}

int32_t FindBuiltin(const char* name)
{
    if (!g_pIndex || !name) return -1;
    int32_t* pos = g_pIndex->Find(name);
    return pos ? *pos : -1;
}
} // namespace

BuiltinFunction* g_pCurrentBuiltin = nullptr;

void Function_Add(const char* name, BuiltinRoutine routine, int32_t argc, bool)
{
    if (!name)
    {
        VM_Error("Function_Add called without a function name");
        return;
    }
    if (g_FunctionCount >= g_capacity)
    {
        // ReAlloc zero-fills the grown part; on failure the manager has reported.
        size_t bytes = sizeof(BuiltinFunction) * (size_t)(g_capacity + FUNCTION_GROWTH);
        BuiltinFunction* e = (BuiltinFunction*)MemMgr_ReAlloc(g_FunctionEntries, bytes);
        if (!e) return;
        g_FunctionEntries = e;
        g_capacity += FUNCTION_GROWTH;
    }
    NameIndex* index = Index();
    bool duplicate = index && index->Find(name);
    int32_t position = g_FunctionCount++;
    g_FunctionEntries[position] = BuiltinFunction{name, routine, argc};
    if (index) index->Insert(name, position);
    // Reported last: VM_Error may throw, and the registration must stand either way.
    if (duplicate) VM_Error("Function_Add being called twice for the same function name %s", name);
}

bool Function_Replace(const char* name, BuiltinRoutine routine)
{
    int32_t pos = FindBuiltin(name);
    if (pos < 0 || pos >= g_FunctionCount) return false;
    g_FunctionEntries[pos].routine = routine;
    return true;
}

bool Function_Find(const char* name, int32_t* id)
{
    int32_t dummy;
    if (!id) id = &dummy;
    *id = -1;
    if (!name || !*name) return false;
    int32_t script = VM_FindScript(name);
    if (script >= 0)
    {
        *id = script + FUNCTION_ID_SCRIPT;
        return true;
    }
    int32_t extension = VM_FindExtensionFunction(name);
    if (extension >= 0)
    {
        *id = extension + FUNCTION_ID_EXTENSION;
        return true;
    }
    int32_t pos = FindBuiltin(name);
    if (pos >= 0)
    {
        if ((size_t)pos >= s_reached.size()) s_reached.resize((size_t)pos + 1, 0);
        s_reached[(size_t)pos] = 1;
        *id = pos;
        return true;
    }
    return false;
}

bool Function_Reached(const char* name)
{
    const int32_t pos = FindBuiltin(name);
    return pos >= 0 && (size_t)pos < s_reached.size() && s_reached[(size_t)pos];
}

void Function_GetInfo(int32_t position, const char** name, BuiltinRoutine* routine, int32_t* argc)
{
    if (position < 0 || position >= g_FunctionCount) return;
    const BuiltinFunction& e = g_FunctionEntries[position];
    if (name) *name = e.name;
    if (routine) *routine = e.routine;
    if (argc) *argc = e.argCount;
}


int32_t Function_Count()
{
    return g_FunctionCount;
}
int32_t Function_Capacity()
{
    return g_capacity;
}

const char* Function_GetName(const BuiltinFunction* entry)
{
    return entry && entry->name ? entry->name : "Unknown Function";
}

void Function_FreeAll()
{
    MemMgr_Free(g_FunctionEntries);
    g_FunctionEntries = nullptr;
    g_FunctionCount = g_capacity = 0;
    s_reached.clear();
    if (g_pIndex)
    {
        g_pIndex->~NameIndex();
        MemMgr_Free(g_pIndex);
        g_pIndex = nullptr;
    }
    g_pCurrentBuiltin = nullptr;
}

// [SECTION] Calling a builtin and the argument bounds ------------------------------------

namespace
{
const RValue kMissingArgument = RValue_Undefined();

// The argument at index, or an undefined value for one that was not given.
const RValue& ArgAt(const RValue* args, int32_t index)
{
    if (!args || index < 0) return kMissingArgument;
    if (args == t_FunctionArgBounds.base && index >= t_FunctionArgBounds.count) return kMissingArgument;
    return args[index];
}

const char* CurrentName()
{
    return Function_GetName(g_pCurrentBuiltin);
}
} // namespace

void Function_CallRoutine(BuiltinRoutine routine, RValue& result, CScriptObject* self, CScriptObject* other,
                          int32_t argc, RValue* args)
{
    if (!routine) return;
    FunctionCallScope scope(g_pCurrentBuiltin, args, argc);
    try
    {
        routine(result, self, other, argc < 0 ? 0 : argc, args);
    }
    catch (const std::bad_alloc&)
    {
        Function_AllocationRefused(result);
    }
}

void Function_AllocationRefused(RValue& result)
{
    RValue_Free(&result);
    result = RValue_Undefined();
    MemoryManager::ReportRefusedOperator(true);
}

// [SECTION] Conversions the getters share -------------------------------------------------

namespace
{
bool IsInstance(const RValue& v)
{
    return RValue_Kind(v) == RVK_Struct && v.pObj && v.pObj->m_objectKind == OBJK_Instance;
}


// Doubles become integers through the value-text layer's range-checked
// conversions (NaN 0, saturating); uint32 is the one width it lacks.
uint32_t TruncToUInt32(double d)
{
    if (std::isnan(d) || d <= -1.0) return 0;
    if (d >= 4294967296.0) return UINT32_MAX;
    return (uint32_t)d;
}

// A number as the getters see it: a double, or a 64-bit integer that keeps all
// its bits (integer kinds, instance ids, long hexadecimal text).
struct ArgNumber
{
    bool ok = false;
    bool isInt = false;
    double d = 0;
    int64_t i = 0;

    double Real() const { return isInt ? (double)i : d; }
    int64_t Int64() const { return isInt ? i : Real_ToInt64(d); }
};

ArgNumber FromReal(double d)
{
    ArgNumber n;
    n.ok = true;
    n.d = d;
    return n;
}
ArgNumber FromInt(int64_t i)
{
    ArgNumber n;
    n.ok = n.isInt = true;
    n.i = i;
    return n;
}

// Text goes through the JS-style conversion: surrounding white space is allowed,
// "0x"/"0X" is hexadecimal, anything else after the number makes NaN. A hexadecimal
// text that does not fit in int32 (or any, when asked) keeps all 64 bits.
ArgNumber TextToNumber(const RValue& v, bool hexAsInt64)
{
    RValue n = RValue_Real(0.0);
    F_JS_ToNumber(&n, &v, hexAsInt64);
    return RValue_Kind(n) == RVK_Int64 ? FromInt(n.v64) : FromReal(n.val);
}

enum NumberRule : uint32_t
{
    NR_Instance = 1,   // an instance gives its id
    NR_MinusText = 2,  // text "-" followed by a digit is a number too
    NR_HexAsInt64 = 4, // hexadecimal text keeps 64 bits
};

// The number an argument stands for under the getters' common rule; ok is false
// for a kind the getter refuses.
ArgNumber ReadNumber(const RValue& v, uint32_t rules)
{
    switch (RValue_Kind(v))
    {
    case RVK_Number:
    case RVK_Bool: return FromReal(v.val);
    case RVK_Int32: return FromInt(v.v32);
    case RVK_Ref: return FromInt(Ref_Index(v));
    case RVK_Int64: return FromInt(v.v64);
    case RVK_Struct:
        if ((rules & NR_Instance) && IsInstance(v)) return FromInt(VM_InstanceIdOf(v.pObj));
        break;
    case RVK_String:
    {
        const char* s = RValue_StringText(v);
        bool digit = s[0] >= '0' && s[0] <= '9';
        bool minus = (rules & NR_MinusText) && s[0] == '-' && s[1] >= '0' && s[1] <= '9';
        if (digit || minus) return TextToNumber(v, (rules & NR_HexAsInt64) != 0);
        break;
    }
    default: break;
    }
    return ArgNumber{};
}

void ReportKind(const char* fmt, const RValue& v, int32_t index)
{
    VM_Error(fmt, CurrentName(), index + 1, RValue_GetKindName(&v));
}
} // namespace

// [SECTION] Number getters ---------------------------------------------------------------

int32_t VXGI32(const RValue* args, int32_t index)
{
    const RValue& v = ArgAt(args, index);
    ArgNumber n = ReadNumber(v, NR_Instance);
    if (!n.ok)
    {
        ReportKind("%s argument %d incorrect type (%s) expecting a Number (VXGI32)", v, index);
        return 0;
    }
    return (int32_t)(uint32_t)(uint64_t)n.Int64();
}

uint32_t VXGU32(const RValue* args, int32_t index)
{
    const RValue& v = ArgAt(args, index);
    ArgNumber n = ReadNumber(v, NR_Instance);
    if (!n.ok)
    {
        ReportKind("%s argument %d incorrect type (%s) expecting a Number (VXGU32)", v, index);
        return 0;
    }
    if (n.isInt) return (uint32_t)(uint64_t)n.i;
    return n.d < 0 ? (uint32_t)Real_ToInt32(n.d) : TruncToUInt32(n.d);
}

int64_t VXGI64(const RValue* args, int32_t index)
{
    const RValue& v = ArgAt(args, index);
    ArgNumber n = ReadNumber(v, NR_Instance | NR_HexAsInt64);
    if (!n.ok)
    {
        ReportKind("%s argument %d incorrect type (%s) expecting a Number", v, index);
        return 0;
    }
    return n.Int64();
}

double VXGR(const RValue* args, int32_t index)
{
    const RValue& v = ArgAt(args, index);
    ArgNumber n = ReadNumber(v, 0);
    if (!n.ok)
    {
        ReportKind("%s argument %d incorrect type (%s) expecting a Number (VXGR)", v, index);
        return 0;
    }
    return n.Real();
}

float VXGF(const RValue* args, int32_t index)
{
    const RValue& v = ArgAt(args, index);
    ArgNumber n = ReadNumber(v, NR_Instance | NR_MinusText);
    if (!n.ok)
    {
        ReportKind("%s argument %d incorrect type (%s) expecting a Number (VXGF)", v, index);
        return 0;
    }
    return n.isInt ? (float)n.i : (float)n.d;
}

// [SECTION] Other getters ------------------------------------------------------------------

bool VXGB(const RValue* args, int32_t index)
{
    const RValue& v = ArgAt(args, index);
    switch (RValue_Kind(v))
    {
    case RVK_Number: return v.val > 0.5;
    case RVK_Bool: return v.val != 0;
    case RVK_Ptr:
    case RVK_Struct: return v.ptr != nullptr;
    case RVK_Undefined: return false;
    case RVK_Int32:
    case RVK_Ref: return v.v32 > 0;
    case RVK_Int64: return v.v64 > 0;
    default: break;
    }
    ReportKind("%s argument %d incorrect type (%s) expecting a Boolean (VXGB)", v, index);
    return false;
}

namespace
{
// Frees the text buffer however the text form ends (a struct's toString may throw).
struct TextBufferScope
{
    TextBuffer tb;
    ~TextBufferScope() { TextBuffer_Free(&tb); }
};
} // namespace

const char* VXGS(const RValue* args, int32_t index)
{
    const RValue& v = ArgAt(args, index);
    switch (RValue_Kind(v))
    {
    case RVK_String: return RValue_StringText(v);
    case RVK_Number:
    case RVK_Array:
    case RVK_Ptr:
    case RVK_Undefined:
    case RVK_Struct:
    case RVK_Int32:
    case RVK_Int64:
    case RVK_Bool:
    case RVK_Ref:
    {
        TextBufferScope text;
        if (!TextBuffer_Init(&text.tb, 16)) return "";
        RValue_AppendString(&text.tb, &v);
        int32_t n = TextBuffer_Length(&text.tb);
        char* block = (char*)Nursery_Alloc(n + 1);
        if (!block) return "";
        memcpy(block, TextBuffer_Text(&text.tb), (size_t)n + 1);
        return block;
    }
    default: break;
    }
    ReportKind("%s argument %d incorrect type (%s) expecting a String (VXGS)", v, index);
    return "";
}

intptr_t Arg_GetPtrOrNumber(const RValue* args, int32_t index)
{
    const RValue& v = ArgAt(args, index);
    switch (RValue_Kind(v))
    {
    case RVK_Number: return (intptr_t)Real_ToInt64(v.val);
    case RVK_Ptr:
    case RVK_Int64: return (intptr_t)v.v64;
    case RVK_Int32:
    case RVK_Ref: return (intptr_t)v.v32;
    default: break;
    }
    ReportKind("%s argument %d incorrect type (%s) expecting a Number or Pointer", v, index);
    return -1;
}

void* Arg_GetPointer(const RValue* args, int32_t index)
{
    const RValue& v = ArgAt(args, index);
    if (RValue_Kind(v) == RVK_Ptr) return v.ptr;
    ReportKind("%s argument %d incorrect type (%s) expecting a Pointer", v, index);
    return nullptr;
}

CScriptObject* Arg_GetStruct(const RValue* args, int32_t index)
{
    const RValue& v = ArgAt(args, index);
    // The whole kind word: a struct value with flag bits above the kind is no struct here.
    if (v.kind == RVK_Struct && v.pObj)
    {
        if (v.pObj->m_objectKind != OBJK_Instance) return v.pObj;
        VM_Error("%s argument %d cannot be an instance", CurrentName(), index + 1);
        return nullptr;
    }
    ReportKind("%s argument %d incorrect type (%s) needs to be a struct", v, index);
    return nullptr;
}

RefArray* Arg_GetArray(const RValue* args, int32_t index, bool refuseImmutable)
{
    const RValue& v = ArgAt(args, index);
    if (RValue_Kind(v) == RVK_Array && v.pArr)
    {
        if (!(refuseImmutable && (v.pArr->flags & REFARRAY_IMMUTABLE))) return v.pArr;
        VM_Error("%s :: argument %d cannot be an immutable array", CurrentName(), index);
        return nullptr;
    }
    VM_Error("%s :: argument %d is not an array", CurrentName(), index);
    return nullptr;
}

RValue* Arg_GetCallable(RValue* args, int32_t index, CScriptObject* self, CScriptObject* other)
{
    const RValue& v = ArgAt(args, index);
    if (RValue_Kind(v) == RVK_Struct && v.pObj && v.pObj->m_objectKind == OBJK_Method)
        return &args[index]; // ArgAt gave a real argument
    int32_t number = -1;
    if (Function_IndexOf(&v, &number) && Function_IsValidIndex(number))
    {
        RValue* block = (RValue*)Nursery_Alloc((int32_t)sizeof(RValue));
        if (!block) return nullptr;
        *block = RValue_Undefined();
        RValue margs[2] = {RValue_Undefined(), RValue_Real((double)number)};
        // A registered "method" runs as the builtin it is; before the language
        // builtins register it, its routine runs directly.
        if (BuiltinFunction* maker = Function_Get(FindBuiltin("method")); maker && maker->routine)
            Function_Call(maker, *block, self, other, 2, margs);
        else
            Function_CallRoutine(F_Method, *block, self, other, 2, margs);
        return block;
    }
    VM_Error("%s :: argument %d is neither a method or a function", CurrentName(), index);
    return nullptr;
}

bool Arg_CheckInstanceContext(CScriptObject* self, CScriptObject*)
{
    if (self && self->m_objectKind == OBJK_Instance) return true;
    VM_Error("%s() must be called in an instance context", CurrentName());
    return false;
}

// [SECTION] Handles --------------------------------------------------------------------------

int32_t Arg_GetRefIndex(const RValue* args, int32_t index, uint32_t typeCode, bool quiet)
{
    const RValue& v = ArgAt(args, index);
    const char* passed;
    switch (RValue_Kind(v))
    {
    case RVK_Ref:
        if (Ref_Code(v) == typeCode) return Ref_Index(v);
        passed = Ref_GetTypeName((int32_t)Ref_Code(v));
        break;
    case RVK_Undefined: passed = "undefined"; break;
    case RVK_Struct: passed = RValue_GetKindName(&v); break;
    default: return VXGI32(args, index);
    }
    if (!quiet)
        VM_Error("%s argument %d incorrect type (%s) expecting a %s", CurrentName(), index + 1, passed,
                 Ref_GetTypeName((int32_t)typeCode));
    return -1;
}

int32_t Arg_GetRefInRange(const RValue* args, int32_t index, uint32_t typeCode, int32_t maximum,
                          const void* const* table, bool rangeQuiet, bool typeQuiet)
{
    int32_t i = Arg_GetRefIndex(args, index, typeCode, typeQuiet);
    // The table is read only for an index inside 0 .. maximum-1.
    if (!rangeQuiet && (i < 0 || i >= maximum || (table && !table[i])))
        VM_Error("%s argument %d invalid reference to (%s) - requested %d max is %d", CurrentName(),
                 index + 1, Ref_GetTypeName((int32_t)typeCode), i, maximum);
    return i;
}

int32_t Arg_GetRefValidated(const RValue* args, int32_t index, uint32_t typeCode, bool (*isValid)(int32_t),
                            bool quiet, bool typeQuiet)
{
    int32_t i = Arg_GetRefIndex(args, index, typeCode, typeQuiet);
    if (isValid && !quiet && !isValid(i))
        VM_Error("%s argument %d invalid reference to (%s) - requested %d", CurrentName(), index + 1,
                 Ref_GetTypeName((int32_t)typeCode), i);
    return i;
}

// [SECTION] Nursery ---------------------------------------------------------------------------

namespace
{
// The current area is the main block or the newest overflow block. Each overflow
// block starts with a link word to the previous chain head.
struct NurseryState
{
    uint8_t* main = nullptr;
    int32_t mainSize = 0;
    int32_t size = 0; // what the main block becomes at the next reset
    uint8_t* chain = nullptr;
    uint8_t* pos = nullptr;
    int32_t remaining = 0;
    uint8_t* last = nullptr;
};
NurseryState g_nursery;
constexpr size_t kLinkWord = sizeof(void*);

Mutex* NurseryMutex()
{
    if (!g_pNurseryMutex) Mutex_CreateGlobals();
    return g_pNurseryMutex;
}
} // namespace

void* Nursery_Alloc(int32_t length)
{
    if (length < 0 || length > INT32_MAX - 7) return nullptr;
    Mutex* m = NurseryMutex();
    if (!m) return nullptr;
    MutexGuard guard(*m);
    NurseryState& n = g_nursery;
    int32_t need = length < 8 ? 8 : (int32_t)(((int64_t)length + 7) & ~(int64_t)7);
    if (n.remaining < need || !n.pos)
    {
        int64_t grown = (int64_t)n.size * 3 / 2;
        int64_t wanted = (int64_t)need * 3 / 2;
        if (wanted > grown) grown = wanted;
        if (grown > INT32_MAX) grown = INT32_MAX - 7;
        if (grown < need) grown = need;
        uint8_t* block = (uint8_t*)MemMgr_Alloc(kLinkWord + (size_t)grown);
        if (!block) return nullptr;
        memcpy(block, &n.chain, kLinkWord);
        n.chain = block;
        n.size = (int32_t)grown;
        n.pos = block + kLinkWord;
        n.remaining = (int32_t)grown;
    }
    uint8_t* result = n.pos;
    n.pos += need;
    n.remaining -= need;
    n.last = result;
    return result;
}

void Nursery_Free(void* block)
{
    Mutex* m = NurseryMutex();
    if (!m || !block) return;
    MutexGuard guard(*m);
    NurseryState& n = g_nursery;
    if (block != n.last) return;
    n.remaining += (int32_t)(n.pos - n.last);
    n.pos = n.last;
    n.last = nullptr;
}

void Nursery_FrameReset()
{
    Mutex* m = NurseryMutex();
    if (!m) return;
    MutexGuard guard(*m);
    NurseryState& n = g_nursery;
    while (n.chain)
    {
        uint8_t* next;
        memcpy(&next, n.chain, kLinkWord);
        MemMgr_Free(n.chain);
        n.chain = next;
    }
    if (n.mainSize != n.size)
    {
        // The old contents are dead: a fresh block serves as well as a resize.
        MemMgr_Free(n.main);
        n.main = n.size > 0 ? (uint8_t*)MemMgr_Alloc((size_t)n.size) : nullptr;
        n.mainSize = n.main ? n.size : 0;
    }
    n.pos = n.main;
    n.remaining = n.mainSize;
    n.last = nullptr;
}

int32_t Nursery_Size()
{
    Mutex* m = NurseryMutex();
    if (!m) return 0;
    MutexGuard guard(*m);
    return g_nursery.size;
}
