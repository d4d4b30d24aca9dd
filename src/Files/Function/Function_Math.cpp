// The language-core builtins and their registration (see the header).
//
// Index of this file
//   [SECTION] Type tests
//   [SECTION] typeof and instanceof
//   [SECTION] Methods
//   [SECTION] Weak references
//   [SECTION] Registration
#include "Files/Function/Function_Math.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_MathNumbers.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Iterator.h"
#include "Files/Object/Object_Main.h"
#include "Files/Script/Script_Main.h"

#include <cmath>
#include <cstring>

namespace
{
// The two handle types this code makes through SetRef: F_MethodGetIndex gives a script handle, and
// F_MethodGetSelf gives an instance handle when the bound object is a room instance.
inline constexpr uint32_t REF_TYPE_SCRIPT = 0x1000005;
inline constexpr uint32_t REF_TYPE_INSTANCE = 0x4000001;

// Releases a counted value before overwriting it, since writing the new value straight over it
// would lose the reference the old one held. Builtins that may return early call this first, so
// that the early return answers undefined.
void SetUndefined(RValue& result)
{
    if (RValue_IsCounted(result)) RValue_Free(&result);
    result = RValue_Undefined();
}

// Goes through SetUndefined so that whatever result held is released before the payload and kind
// are replaced.
void SetRef(RValue& result, uint32_t type, int32_t index)
{
    SetUndefined(result);
    result.v64 = Ref_Make(type, index);
    result.kind = RVK_Ref;
}

// result becomes a struct value of obj, with the collector's bookkeeping.
void SetStruct(RValue& result, CScriptObject* obj)
{
    // v only borrows obj and is not freed here; RValue_Copy is what gives result its own hold on
    // the object.
    RValue v = RValue_Undefined();
    v.kind = RVK_Struct;
    v.pObj = obj;
    RValue_Copy(&result, &v);
}

// Lets a type test look at its first argument without checking argc. A call with no arguments
// reads as undefined, so is_undefined() gives true and is_real() gives false. The reference may be
// to a shared static, so it must only be read.
const RValue& Arg0(int32_t argc, RValue* args)
{
    static const RValue undefined = RValue_Undefined();
    return argc > 0 ? args[0] : undefined;
}

// VXGR with errors trapped: a value that does not convert reads as 0.
double TrappedReal(RValue* args)
{
    // Both flags are saved, so an error raised by the conversion leaves no trace, and a caller
    // that was already trapping errors is still trapping them afterwards.
    const bool trapped = g_ErrorsTrapped, raised = g_ErrorRaised;
    g_ErrorsTrapped = true;
    // The destructor runs after the return value has been computed, so the conversion itself still
    // happens with trapping on.
    struct Restore
    {
        bool trapped, raised;
        ~Restore()
        {
            g_ErrorsTrapped = trapped;
            g_ErrorRaised = raised;
        }
    } restore{trapped, raised};
    // Reads args[0] directly, so callers must have checked that argc is at least 1.
    return VXGR(args, 0);
}
} // namespace

// =============================================================================
// [SECTION] Type tests
// =============================================================================

namespace
{
// One instantiation per kind serves is_real, is_string, is_array and the other plain tests. The
// match is exact: an int32 value is not is_real, though F_IsNumeric accepts it.
template <uint32_t Kind>
void F_IsKind(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetBool(result, Arg0(argc, args).kind == Kind);
}

// Bools and handles count as numeric along with the three number kinds. A string does not, even
// one that holds digits such as "12".
void F_IsNumeric(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const uint32_t k = RValue_Kind(Arg0(argc, args));
    RValue_SetBool(result,
                   k == RVK_Number || k == RVK_Int32 || k == RVK_Int64 || k == RVK_Bool || k == RVK_Ref);
}

void F_IsHandle(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetBool(result, RValue_Kind(Arg0(argc, args)) == RVK_Ref);
}

// Room instances are also carried as RVK_Struct values, so the object kind has to be looked at to
// keep them out. Only instances are excluded: a method or a weak reference passes as a struct.
void F_IsStruct(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const RValue& v = Arg0(argc, args);
    RValue_SetBool(result, v.kind == RVK_Struct && v.pObj && v.pObj->m_objectKind != OBJK_Instance);
}

// Accepts only a method held as an object. A plain function index is not a method here, though
// F_IsCallable may accept it.
void F_IsMethod(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const RValue& v = Arg0(argc, args);
    RValue_SetBool(result, v.kind == RVK_Struct && JS_IsCallable(&v));
}

void F_IsCallable(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const RValue& v = Arg0(argc, args);
    // Number-like kinds are candidates because a function can be named by its index or handle. The
    // remaining kinds, strings and arrays among them, are answered false without asking
    // RValue_IsCallable.
    const uint32_t k = RValue_Kind(v);
    const bool candidate = k == RVK_Struct || k == RVK_Number || k == RVK_Int32 || k == RVK_Int64 ||
                           k == RVK_Bool || k == RVK_Ref;
    RValue_SetBool(result, candidate && RValue_IsCallable(&v));
}

// Answers whether the value fails to be a number, not just whether it is the floating-point NaN.
// Undefined, structs and arrays are NaN by kind alone, with no conversion tried.
void F_IsNan(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const RValue& v = Arg0(argc, args);
    bool nan;
    switch (RValue_Kind(v))
    {
    case RVK_Undefined:
    case RVK_Struct:
    case RVK_Array: nan = true; break;
    case RVK_String:
    {
        double d;
        // Only the success of the parse counts and d is discarded. A string without text is NaN as
        // well.
        nan = !v.pStr || !v.pStr->text || !String_ParseNumber(v.pStr->text, &d);
        break;
    }
    // Kinds that fail to convert read as 0 in TrappedReal and so are not NaN. The argc test keeps
    // TrappedReal away from a missing args[0].
    default: nan = argc > 0 && std::isnan(TrappedReal(args)); break;
    }
    RValue_SetBool(result, nan);
}

void F_IsInfinity(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // TrappedReal needs args[0], so a call without arguments answers false before reaching it. A
    // value that does not convert reads as 0 and is false too.
    RValue_SetBool(result, argc > 0 && std::isinf(TrappedReal(args)));
}
} // namespace

// =============================================================================
// [SECTION] typeof and instanceof
// =============================================================================

namespace
{
void F_TypeofName(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const RValue& v = Arg0(argc, args);
    if (RValue_Kind(v) == RVK_Unset)
    {
        VM_Error("typeof : argument is unset");
        return;
    }
    RValue_SetString(&result, RValue_GetKindName(&v));
}

// A class name as scripts see it: without the compiler's script prefix, and
// anonymous struct literals as "struct".
const char* ScriptClassName(const char* name)
{
    // The prefix is 10 characters long, but 11 are skipped to drop the separator after it:
    // "lfl_Script_Foo" becomes "Foo". A name that is exactly the prefix has no separator, so only
    // 10 are skipped, which stops at the terminator and gives an empty name.
    if (strncmp(name, "lfl_Script", 10) == 0) name += strlen(name) >= 11 ? 11 : strlen(name);
    // Tested after the prefix is gone, so "lfl_Script____struct___5" is first cut to
    // "___struct___5" and then reported as "struct".
    if (strncmp(name, "___struct___", 12) == 0) return "struct";
    return name;
}

void F_InstanceofName(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc != 1)
    {
        VM_Error("too many arguments to instanceof");
        return;
    }
    // From here on, a value that is not an object, or an object of a kind not listed below, gives
    // undefined.
    SetUndefined(result);
    const RValue& v = args[0];
    if (v.kind != RVK_Struct || !v.pObj) return;
    CScriptObject* obj = v.pObj;
    const char* name = nullptr;
    switch (obj->m_objectKind)
    {
    case OBJK_Instance: name = "instance"; break;
    case OBJK_Accessor: name = "accessor"; break;
    case OBJK_Method: name = "function"; break;
    case OBJK_WeakRef: name = "weakref"; break;
    case OBJK_Struct:
        // The prototype's class name wins, and the object's own name is used only when there is no
        // prototype. A prototype without a name does not fall back to the object's own name. The
        // global object is recognised only when no name was found.
        name = obj->m_prototype ? obj->m_prototype->m_className : obj->m_className;
        if (!name)
            name = obj == g_pGlobal ? "global" : "<unknown>";
        else
            name = ScriptClassName(name);
        break;
    default: return;
    }
    RValue_SetString(&result, name);
}

// The name a constructor argument of is_instanceof stands for; null for none.
const char* ConstructorName(RValue* args)
{
    // Takes a method value or a number. The name comes back as stored, with any script prefix
    // still on it, because F_IsInstanceof compares it with stored class names that have not gone
    // through ScriptClassName either.
    const RValue& c = args[1];
    CScriptDef* script = nullptr;
    if (c.kind == RVK_Struct)
    {
        if (!Object_IsFunction(c.pObj)) return nullptr;
        script = static_cast<CMethodObject*>(c.pObj)->m_scriptFunction;
    }
    else
    {
        const int32_t n = VXGI32(args, 1);
        // The low 24 bits are tried as a builtin index first. -1 is kept out of that, and since it
        // has every bit set, the flag test on the next line turns it into no name.
        if (n != -1 && (n & 0xFFFFFF) < Function_Count()) return Function_GetName(Function_Get(n & 0xFFFFFF));
        if (n & 0x1000000) return nullptr;
        // Numbers below FUNCTION_ID_SCRIPT are looked up as code indices; the rest are script
        // entries counted from that base, so FUNCTION_ID_SCRIPT + 3 means entry 3.
        script = n < FUNCTION_ID_SCRIPT ? Script_FindByCodeIndex(n) : Script_GetEntry(n - FUNCTION_ID_SCRIPT);
    }
    return script ? script->name : nullptr;
}

void F_IsInstanceof(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Set first so that each early return below answers false: too few arguments, a constructor
    // without a name, or a value that is not an object.
    RValue_SetBool(result, false);
    if (argc < 2) return;
    const char* name = ConstructorName(args);
    if (!name) return;
    const RValue& v = args[0];
    if (v.kind != RVK_Struct || !v.pObj) return;
    CScriptObject* obj = v.pObj;
    bool match = false;
    switch (obj->m_objectKind)
    {
    case OBJK_Struct:
    {
        // The struct's own class name is not compared: only its prototypes'. A
        // chain that loops back on itself ends the walk (the slower pointer
        // catches the faster one) instead of hanging the game.
        CScriptObject* slow = obj->m_prototype;
        // slow moves on every second step, so it stays on prototypes already compared. For A -> B
        // -> A: after A, slow is A and the next is B; after B, slow is B and the next is A; after
        // A again, the next is B, which equals slow, and the walk ends. Both names were compared
        // by then.
        int32_t steps = 0;
        for (CScriptObject* p = obj->m_prototype; p && !match; p = p->m_prototype)
        {
            match = p->m_className && strcmp(p->m_className, name) == 0;
            if (++steps % 2 == 0) slow = slow->m_prototype;
            if (p->m_prototype && p->m_prototype == slow) break;
        }
        break;
    }
    case OBJK_Instance:
    {
        // Only the name of the instance's own object is compared; a parent object's name is not
        // tried. An instance without an object does not match.
        const CObject* def = static_cast<CInstance*>(obj)->m_pObject;
        match = def && def->m_name && strcmp(def->m_name, name) == 0;
        break;
    }
    case OBJK_Accessor: match = strcmp(name, "accessor") == 0; break;
    case OBJK_Method: match = strcmp(name, "function") == 0; break;
    case OBJK_WeakRef: match = strcmp(name, "weakref") == 0; break;
    default: break;
    }
    RValue_SetBool(result, match);
}
} // namespace

// =============================================================================
// [SECTION] Methods
// =============================================================================

namespace
{
// The gate before an argument is treated as a method: F_MethodGetSelf casts args[0].pObj to
// CMethodObject on the strength of a true answer.
bool IsMethodValue(const RValue& v)
{
    const uint32_t k = RValue_Kind(v);
    // JS_IsCallable reports the kinds that can never be methods.
    if (k == RVK_Number || k == RVK_String || k == RVK_Bool || k == RVK_Undefined) return false;
    return JS_IsCallable(&v);
}

void F_MethodGetIndex(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // A value that is not a method returns before anything is written, so result keeps what it
    // held on entry.
    if (argc < 1 || !IsMethodValue(args[0])) return;
    SetRef(result, REF_TYPE_SCRIPT, Method_GetFunctionIndex(&args[0]));
}

void F_MethodGetSelf(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetUndefined(result);
    if (argc < 1 || !IsMethodValue(args[0])) return;
    CScriptObject* bound = static_cast<CMethodObject*>(args[0].pObj)->BoundObject();
    if (!bound) return;
    // An instance is returned as a handle built from its id, other objects as struct values that
    // refer to the object itself. A method with no bound object gives undefined.
    if (bound->m_objectKind == OBJK_Instance)
        SetRef(result, REF_TYPE_INSTANCE, static_cast<CInstance*>(bound)->i_id);
    else
        SetStruct(result, bound);
}

// The elements a call passes are copied first: the callee may change the array
// (resize it, free what it held) while it runs.
void F_MethodCall(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    // Arguments are the callable, an array, an offset and a count. The last two choose which
    // elements are passed, and a negative count passes them in reverse order.
    if (argc < 1)
    {
        VM_Error("method_call : wrong number of arguments");
        return;
    }
    RefArray* a = nullptr;
    if (argc >= 2)
    {
        if (RValue_Kind(args[1]) == RVK_Array)
            a = args[1].pArr;
        else
            VM_Error("method_call : argument 1 must be an array");
    }
    // When a is null or empty, count stays 0 and the callable is called without arguments.
    const int32_t length = RefArray_GetLength(a);
    int32_t start = 0, count = 0, step = 1;
    if (a && length > 0)
    {
        // A negative offset counts from the end. With 5 elements, offset -2 becomes 3, and a
        // wanted count of 4 is cut to the 2 elements left. Offset -7 becomes -2, which lies before
        // the array, so nothing is passed.
        int32_t offset = argc > 2 ? VXGI32(args, 2) : 0;
        const int32_t wanted = argc > 3 ? VXGI32(args, 3) : length;
        if (offset < 0) offset += length;
        start = offset < length ? offset : length;
        if (start < 0)
            count = 0; // an offset before the array passes nothing
        else if (wanted >= 0)
            count = wanted < length - start ? wanted : length - start;
        else
        {
            // Backwards from the start; an offset at the end begins at the last element.
            if (start >= length) start = length - 1;
            // With 5 elements, offset -1 and count -3, start is 4 and 5 elements are available
            // going down, so elements 4, 3 and 2 are passed in that order.
            step = -1;
            // Worked out in 64 bits because negating the lowest int32 count does not fit in 32.
            // The result is at most start + 1, so it fits int32 again.
            const int64_t available = (int64_t)start + 1;
            count = (int32_t)(-(int64_t)wanted < available ? -(int64_t)wanted : available);
        }
    }
    // The copies live in an array of their own, held as a root during the call.
    HeldValue copies;
    // When the list cannot be made or grown, the function returns without making the call.
    RefArray* list = Array_NewResult(copies.v);
    if (!list || (count > 0 && !RefArray_Reserve(list, count))) return;
    GCTempRoot keep(list->owner);
    list->length = count;
    for (int32_t j = 0; j < count; ++j)
        RValue_Copy(&list->items[j], &a->items[start + j * step]);
    // Up to 8 arguments use the stack buffer; from 9 on the pointer table is allocated, and
    // FreePointers releases it on leaving the function, telling the two apart by comparing
    // addresses.
    RValue* stackPointers[8];
    RValue** pointers = count <= 8 ? stackPointers : (RValue**)MemMgr_Alloc(sizeof(RValue*) * (size_t)count);
    if (!pointers) return;
    struct FreePointers
    {
        RValue** p;
        RValue** local;
        ~FreePointers()
        {
            if (p != local) MemMgr_Free(p);
        }
    } freeLater{pointers, stackPointers};
    // The pointers lead into the list's own storage, so the list must not be resized between here
    // and the end of the call.
    for (int32_t j = 0; j < count; ++j)
        pointers[j] = &list->items[j];
    // The callable gets the self and other of the method_call caller, and its return value goes
    // straight into result.
    VM_CallCallable(self, other, &result, count, &args[0], pointers);
}
} // namespace

// =============================================================================
// [SECTION] Weak references
// =============================================================================

namespace
{
// Shared by both alive tests so that they agree on when a target is gone; a cleared target pointer
// counts as gone too.
bool TargetAlive(const CWeakRef* ref)
{
    // A target the running collection found dead reads as gone.
    return ref->m_target && !(ref->m_target->m_flags & OBJF_DYING);
}

// Accepts an object value, or a number that is resolved to an instance the way the caller's self
// and other would see it.
void F_WeakRefCreate(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    SetUndefined(result);
    if (argc != 1)
    {
        VM_Error("incorrect number of arguments to weak_ref_create");
        return;
    }
    CScriptObject* target = nullptr;
    if (args[0].kind == RVK_Struct && args[0].pObj)
        target = args[0].pObj;
    else
    {
        CInstanceIterator it;
        it.Init(VXGI32(args, 0), self, other, false);
        // Only the first instance the iterator yields is taken, so an argument that matches
        // several instances still gives a reference to one.
        target = it.Get();
        if (!target)
        {
            VM_Error("invalid argument passed to weak_ref_create");
            return;
        }
    }
    // Keeps the target rooted while the new reference object is created, so that a collection
    // during that time cannot take it.
    GCTempRoot keep(target);
    CWeakRef* ref = CWeakRef::Create(target);
    // If no reference object could be made, result stays the undefined set at the top.
    if (ref) SetStruct(result, ref);
}

void F_WeakRefAlive(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc != 1)
    {
        VM_Error("incorrect number of arguments to weak_ref_alive");
        return;
    }
    // An argument that is not a weak reference leaves undefined rather than false, so a script can
    // tell a wrong argument from a dead target.
    SetUndefined(result);
    if (args[0].kind == RVK_Struct && args[0].pObj && args[0].pObj->m_objectKind == OBJK_WeakRef)
        RValue_SetBool(result, TargetAlive(static_cast<CWeakRef*>(args[0].pObj)));
}

// Gives true or false only when every element in the range is a weak reference. An empty range, or
// one holding anything else, gives undefined.
void F_WeakRefAnyAlive(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetUndefined(result);
    if (argc < 1 || argc > 3)
    {
        VM_Error("incorrect number of arguments to weak_ref_any_alive");
        return;
    }
    if (RValue_Kind(args[0]) != RVK_Array)
    {
        VM_Error("first argument to weak_ref_any_alive is not an array");
        return;
    }
    // An empty array holds no element storage yet: it is not invalid, its range is empty.
    RefArray* a = args[0].pArr;
    if (!a || (a->length > 0 && !a->items))
    {
        VM_Error("array passed to weak_ref_any_alive is invalid");
        return;
    }
    const int32_t length = a->length;
    int32_t offset = argc > 1 ? VXGI32(args, 1) : 0;
    // 64 bits wide so that adding a large negative offset to a negative count below cannot
    // overflow. The default is the full length even when an offset is given; the clamp further
    // down trims it.
    int64_t count = argc > 2 ? VXGI32(args, 2) : length;
    if (offset < 0)
    {
        // Offset -2 with count 5 becomes offset 0 with count 3. The offset does not count from the
        // end here, unlike in F_MethodCall.
        count += offset; // a negative offset shortens the count by its magnitude
        offset = 0;
    }
    if (offset >= length || count < 1) return;
    // With length 10, offset 7 and the default count of 10, the range is cut to the last 3
    // elements, which keeps the loop inside the array.
    if (count > length - offset) count = length - offset;
    bool any = false, allRefs = true;
    // The loop does not stop at the first live target, because a later element that is not a weak
    // reference still turns the answer into undefined.
    for (int32_t i = offset; i < offset + count; ++i)
    {
        const RValue& e = a->items[i];
        if (e.kind == RVK_Struct && e.pObj && e.pObj->m_objectKind == OBJK_WeakRef)
            any = any || TargetAlive(static_cast<CWeakRef*>(e.pObj));
        else
            allRefs = false;
    }
    if (allRefs) RValue_SetBool(result, any);
}
} // namespace

// =============================================================================
// [SECTION] Registration
// =============================================================================

void InitMathFunctions()
{
    // The number after the handler is the argument count. method_call and weak_ref_any_alive,
    // which take optional arguments, are registered with -1 and check argc themselves, so their
    // handlers must keep those checks.
    Function_Add("is_bool", F_IsKind<RVK_Bool>, 1, true);
    Function_Add("is_real", F_IsKind<RVK_Number>, 1, true);
    Function_Add("is_numeric", F_IsNumeric, 1, true);
    Function_Add("is_string", F_IsKind<RVK_String>, 1, true);
    Function_Add("is_array", F_IsKind<RVK_Array>, 1, true);
    Function_Add("is_undefined", F_IsKind<RVK_Undefined>, 1, true);
    Function_Add("is_int32", F_IsKind<RVK_Int32>, 1, true);
    Function_Add("is_int64", F_IsKind<RVK_Int64>, 1, true);
    Function_Add("is_ptr", F_IsKind<RVK_Ptr>, 1, true);
    Function_Add("is_struct", F_IsStruct, 1, true);
    Function_Add("is_callable", F_IsCallable, 1, true);
    Function_Add("is_handle", F_IsHandle, 1, true);
    Function_Add("method", F_Method, 2, true);
    Function_Add("method_get_index", F_MethodGetIndex, 1, true);
    Function_Add("method_get_self", F_MethodGetSelf, 1, true);
    Function_Add("method_call", F_MethodCall, -1, true);
    Function_Add("is_method", F_IsMethod, 1, true);
    Function_Add("is_nan", F_IsNan, 1, true);
    Function_Add("is_infinity", F_IsInfinity, 1, true);
    Function_Add("typeof", F_TypeofName, 1, true);
    Function_Add("instanceof", F_InstanceofName, 1, true);
    Function_Add("is_instanceof", F_IsInstanceof, 2, true);
    // This name and array_length_1d share one handler, so a change to F_ArrayLength affects both.
    Function_Add("array_length", F_ArrayLength, 1, true);
    Function_Add("array_length_1d", F_ArrayLength, 1, true);
    Function_Add("array_length_2d", F_ArrayLength2D, 2, true);
    Function_Add("array_height_2d", F_ArrayHeight2D, 1, true);
    Function_Add("@@array_get@@", F_ArrayGetInternal, 2, true);
    Function_Add("array_get", F_ArrayGet, 2, true);
    Function_Add("array_set", F_ArraySet, 3, true);
    Function_Add("array_set_pre", F_ArraySetPre, 3, true);
    Function_Add("array_set_post", F_ArraySetPost, 3, true);
    Function_Add("@@array_get_2D@@", F_ArrayGet2D, 2, true);
    Function_Add("array_set_2D", F_ArraySet2D, 3, true);
    Function_Add("array_set_2D_pre", F_ArraySet2DPre, 3, true);
    Function_Add("array_set_2D_post", F_ArraySet2DPost, 3, true);
    Function_Add("array_equals", F_ArrayEquals, 2, true);
    Function_Add("array_create", F_ArrayCreate, -1, true);
    Function_Add("array_copy", F_ArrayCopy, 5, true);
    Function_Add("array_resize", F_ArrayResize, 2, true);
    Function_Add("array_push", F_ArrayPush, -1, true);
    Function_Add("array_pop", F_ArrayPop, 1, true);
    Function_Add("array_shift", F_ArrayShift, 1, true);
    Function_Add("array_insert", F_ArrayInsert, -1, true);
    Function_Add("array_delete", F_ArrayDelete, 3, true);
    Function_Add("array_sort", F_ArraySort, 2, true);
    Function_Add("array_shuffle", F_ArrayShuffle, -1, true);
    Function_Add("array_shuffle_ext", F_ArrayShuffleExt, -1, true);
    Function_Add("array_first", F_ArrayFirst, 1, true);
    Function_Add("array_last", F_ArrayLast, 1, true);
    Function_Add("array_create_ext", F_ArrayCreateExt, 2, true);
    Function_Add("array_find_index", F_ArrayFindIndex, -1, true);
    Function_Add("array_get_index", F_ArrayGetIndex, -1, true);
    Function_Add("array_contains", F_ArrayContains, -1, true);
    Function_Add("array_contains_ext", F_ArrayContainsExt, -1, true);
    Function_Add("array_any", F_ArrayAny, -1, true);
    Function_Add("array_all", F_ArrayAll, -1, true);
    Function_Add("array_foreach", F_ArrayForeach, -1, true);
    Function_Add("array_reduce", F_ArrayReduce, -1, true);
    Function_Add("array_filter", F_ArrayFilter, -1, true);
    Function_Add("array_filter_ext", F_ArrayFilterExt, -1, true);
    Function_Add("array_map", F_ArrayMap, -1, true);
    Function_Add("array_map_ext", F_ArrayMapExt, -1, true);
    Function_Add("array_copy_while", F_ArrayCopyWhile, -1, true);
    Function_Add("array_unique", F_ArrayUnique, -1, true);
    Function_Add("array_unique_ext", F_ArrayUniqueExt, -1, true);
    Function_Add("array_reverse", F_ArrayReverse, -1, true);
    Function_Add("array_reverse_ext", F_ArrayReverseExt, -1, true);
    Function_Add("array_concat", F_ArrayConcat, -1, true);
    Function_Add("array_union", F_ArrayUnion, -1, true);
    Function_Add("array_intersection", F_ArrayIntersection, -1, true);
    Function_Add("@@array_set_owner@@", F_ArraySetOwner, 1, true);
    InitMathNumberStringFunctions();
    Function_Add("weak_ref_create", F_WeakRefCreate, 1, true);
    Function_Add("weak_ref_alive", F_WeakRefAlive, 1, true);
    Function_Add("weak_ref_any_alive", F_WeakRefAnyAlive, -1, true);
}
