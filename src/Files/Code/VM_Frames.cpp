// The interpreter's frames: script calls and the frame records they push, returns
// and the frame pops of the handlers, builtin, extension and callable-value calls,
// and calls of callable values from native code.
//
// Index of this file
//   [SECTION] Locals pool
//   [SECTION] Frames and returns
//   [SECTION] Calls
//   [SECTION] Callable values
//
// The frame protocol itself (PushFrame, EnterCallee, LeaveFrame, LoadDerived) lives in
// VM_Internal.h: the threaded loop inlines the same bodies for its plain calls and
// returns. The handlers here load the state's derived fields at once.
#include "Files/Code/VM_Internal.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Code/Code_Script.h"
#include "Files/Code/VM_Instances.h"
#include "Files/Code/Code_Extension.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace vm;

// [SECTION] Locals pool ---------------------------------------------------------------------------

CScriptObject* vm::g_localsPool[LOCALS_POOL_MAX];
int32_t vm::g_localsPoolCount = 0;

CScriptObject* VM_AcquireLocals(int32_t n) { return AcquireLocals(n); }

void VM_ReleaseLocals(CScriptObject* locals)
{
    if (locals) FreeLocals(locals, 0);
}

void vm::FreeLocalsPool()
{
    while (g_localsPoolCount > 0) GC_FreeObject(g_localsPool[--g_localsPoolCount], 0);
}

// [SECTION] Profiler markers ---------------------------------------------------------------

void vm::CallBuiltinMarked(BuiltinFunction* f, int32_t id, RValue& result, VMExecState* st, int32_t n, RValue* args)
{
    VMProfilerScope mark(VM_PROFILE_BUILTIN, id);
    Function_Call(f, result, st->pSelf, st->pOther, n, args);
}

void vm::MarkCodeEntry(const CCodeBlock* callee) { g_VMProfiler.push(VM_PROFILE_CODE, callee->m_codeIndex); }
void vm::MarkCodeExit() { g_VMProfiler.pop(); }

// [SECTION] Frames and returns --------------------------------------------------------------------

static bool CheckFrame(const VMCallFrame* f)
{
    if (f->marker == VM_FRAME_MARKER) return true;
    // The interpreter's own state is corrupt: nothing sound can follow.
    fprintf(stderr, "VM: call frame marker mismatch (%08x): interpreter state corrupt\n", f->marker);
    fflush(stdout);
    abort();
}

// Pops frame f and loads the caller's state in full (Ret, Exit, VM_PopFrame).
static VM_ALWAYS_INLINE void RestoreCaller(VMExecState* st, VMCallFrame* f)
{
    const CallerArgs caller = LeaveFrame(st, f, Top(st), VM_Args, VM_ArgCount, true, false);
    VMBuffer* const b = st->pBuffer;
    if (!b->m_pHandlers) VMBuffer_Build(b);
    LoadDerived(st, caller.args, caller.argCount);
    st->pc = f->pc;
    st->nextIndex = (st->pWordMap && st->pc <= st->codeLength) ? st->pWordMap[st->pc / 4] : 0;
}

uint8_t* VM_PopFrame(VMExecState* st)
{
    VMCallFrame* f = (VMCallFrame*)st->pFrame;
    CheckFrame(f);
    const int32_t calleeArgc = VM_ArgCount;
    // The outermost frame does not return into bytecode.
    if (!f->pBuffer) return (uint8_t*)f + sizeof(VMCallFrame);
    RestoreCaller(st, f);
    return ResultSlot(f, calleeArgc) + VALUE_BYTES;
}

// Turns the item on top into a 16-byte value in place (for a result that leaves an
// invocation: the end step hands on exactly one value).
static uint8_t* NormaliseResult(uint8_t* sp, uint32_t t)
{
    RValue v;
    v.flags = 0;
    v.v64 = 0;
    switch (t)
    {
    case VT_Double: v.val = Peek<double>(sp); v.kind = RVK_Number; break;
    case VT_Float: v.val = Peek<float>(sp); v.kind = RVK_Number; break;
    case VT_Int32: v.v32 = Peek<int32_t>(sp); v.kind = RVK_Int32; break;
    case VT_Int64: v.v64 = Peek<int64_t>(sp); v.kind = RVK_Int64; break;
    case VT_Bool: v.val = Peek<int32_t>(sp) ? 1.0 : 0.0; v.kind = RVK_Bool; break;
    case VT_String:
    case VT_DebugString: v.pStr = Peek<RefString*>(sp); v.kind = RVK_String; break;
    case VT_Int16: return PushValue(sp, RValue_Undefined());
    default: return sp;
    }
    return PushValue(sp + StackSizeByType[t], v);
}

uint8_t* DoRet(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    uint32_t t = VMWord::TByte(w);
    if (st->callDepth == 0)
    {
        EndCode(st);
        return t == VT_Variable ? sp : NormaliseResult(sp, t);
    }
    // The caller's slot is a 16-byte value: a typed result becomes one first, as at
    // the outermost level (copying only its own bytes left the rest of the slot
    // unwritten), and a type code that names no item gives undefined.
    if (t != VT_Variable)
        sp = t <= VT_DebugString || t == VT_Int16 ? NormaliseResult(sp, t) : PushValue(sp, RValue_Undefined());
    VMCallFrame* f = (VMCallFrame*)st->pFrame;
    CheckFrame(f);
    const int32_t calleeArgc = VM_ArgCount;
    RestoreCaller(st, f);
    uint8_t* dst = ResultSlot(f, calleeArgc);
    // The callee's items lie below its frame: the copy never overlaps.
    CopyValueFields(dst, sp);
    return dst;
}

uint8_t* DoExit(uint32_t, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    if (st->callDepth == 0)
    {
        EndCode(st);
        return sp;
    }
    sp = VM_PopFrame(st);
    return PushValue(sp, RValue_Undefined());
}

// [SECTION] Calls ---------------------------------------------------------------------------------

// Builds the frame of a checked call below its n (padded) arguments at sp and
// switches the state to the callee in full; returns the frame.
static VM_ALWAYS_INLINE uint8_t* EnterScript(CCodeBlock* callee, const char* name, int32_t n, uint8_t* sp,
                                             VMExecState* st, CScriptObject* locals)
{
    VMCallFrame* const f = PushFrame(st, sp, CallerLinks{st->pc, VM_ArgCount, VM_Args, Top(st),
                                                                    st->pFrame ? (int32_t)(Top(st) - st->pFrame) : -1});
    VMBuffer* const b = callee->m_pVM;
    EnterCallee(st, f, callee, b, name ? name : callee->m_pName, OwnLocals(callee), locals);
    if (!b->m_pHandlers) VMBuffer_Build(b);
    LoadDerived(st, (RValue*)sp, n);
    st->pc = callee->m_startOffset;
    st->nextIndex = st->pWordMap ? st->pWordMap[st->pc / 4] : 0;
    return (uint8_t*)f;
}

uint8_t* VM_CallScript(CCodeBlock* callee, const char* name, int32_t n, uint8_t* sp, VMExecState* st,
                       CScriptObject* locals)
{
    // A callee an earlier call vetted, with no padding to do and room for its frame:
    // the checks below passed for it then and cannot fail now.
    if (__builtin_expect(callee && callee->m_fastArgs <= n && st->callDepth < VM_MAX_CALL_DEPTH &&
                             sp - st->pStack >= CALL_ROOM,
                         1))
        return EnterScript(callee, name, n, sp, st, locals);
    if (!callee)
    {
        VM_Error("call to non-existent script\n");
        return StoreCallResult(sp, n, RValue_Undefined());
    }
    if (!callee->m_pVM) return StoreCallResult(sp, n, RValue_Undefined());
    if (!ValidStart(callee))
    {
        VM_Error("Invalid start offset %d in %s", callee->m_startOffset, name ? name : "<unknown>");
        return StoreCallResult(sp, n, RValue_Undefined());
    }
    // Refused code does not start: the opcode-table loop does not use its handlers.
    if (VM_VerifyRefuseCall(callee, name)) return StoreCallResult(sp, n, RValue_Undefined());
    // Nor does code whose arrays could not be made (no memory): the opcode-table loop
    // reads the map. Reported as the threaded loop reports it at its entry.
    if (!callee->m_pVM->m_pWordMap)
    {
        VM_Error("Invalid code offset %d in %s", callee->m_startOffset, name ? name : "<unknown>");
        return StoreCallResult(sp, n, RValue_Undefined());
    }
    if (g_VMTrace) g_ConsoleOutput.Output("script call = %s\n", name ? name : "");
    if ((callee->m_flags & CODE_CONSTRUCTOR) && VM_ConstructorCalls <= 0)
    {
        VM_Error("calling a constructor directly - constructors should only be called using new");
        return StoreCallResult(sp, n, RValue_Undefined());
    }
    if (st->callDepth >= VM_MAX_CALL_DEPTH)
    {
        VM_Error("Stack overflow: script recursion deeper than %d calls (calling %s)", VM_MAX_CALL_DEPTH,
                 name ? name : "<unknown>");
        return StoreCallResult(sp, n, RValue_Undefined());
    }
    const int32_t d = callee->m_argCount;
    const int32_t extra = d > n ? d - n : 0;
    // Room for the padded arguments, the frame and the margin.
    const int32_t need = CALL_ROOM + VALUE_BYTES * extra;
    if (sp - st->pStack < need && !(sp = VM_GrowStack(sp, st, need))) return nullptr;
    if (extra)
    {
        memmove(sp - VALUE_BYTES * extra, sp, VALUE_BYTES * (size_t)n);
        sp -= VALUE_BYTES * extra;
        for (int32_t i = n; i < d; ++i) *Val(sp + VALUE_BYTES * i) = RValue_Undefined();
        n = d;
    }
    uint8_t* f = EnterScript(callee, name, n, sp, st, locals);
    const VMBuffer* b = callee->m_pVM;
    // Vetting for the threaded loop's inline call. Traced calls print a line each:
    // the trace is set before any code runs, and a traced game vets nothing.
    if (callee->m_entryIndex < 0 && b->m_pKinds && !(callee->m_flags & CODE_CONSTRUCTOR) &&
        callee->m_startOffset < b->m_size && !g_VMTrace)
    {
        callee->m_entryIndex = b->m_pWordMap[callee->m_startOffset / 4]; // -1 inside an operand
        if (callee->m_entryIndex >= 0)
        {
            callee->m_fastArgs = callee->m_argCount;
            callee->m_entryLocals = OwnLocals(callee);
            callee->m_entryName = name ? name : callee->m_pName;
        }
    }
    return f;
}

static uint8_t* CallById(int32_t id, int32_t n, uint8_t* sp, VMExecState* st)
{
    if (id >= 0 && id < FUNC_SCRIPT_BASE) return CallBuiltin(id, n, sp, st);
    if (id == FUNC_SCRIPT_FROM_STACK)
    {
        // The script id is the value on top; it is consumed (so it counts as one
        // of the n values: with none there is nothing to call).
        if (n < 1)
        {
            VM_Error("Call :: Execution Error - no script id for function id %d", id);
            return StoreCallResult(sp, 0, RValue_Undefined());
        }
        const int32_t sid = VXGI32(Val(sp), 0); // saturating: any number gives a defined id
        if (RValue_IsCounted(*Val(sp))) RValue_Free(Val(sp));
        sp += VALUE_BYTES;
        n -= 1;
        // Always a script: a bare script index is accepted as well.
        const int64_t index = sid < FUNC_SCRIPT_BASE ? (int64_t)sid : (int64_t)sid - FUNC_SCRIPT_BASE;
        CScriptDef* s = index <= INT32_MAX ? Script_GetEntry((int32_t)index) : nullptr;
        return VM_CallScript(s ? s->code : nullptr, s ? s->name : nullptr, n, sp, st, nullptr);
    }
    if (id >= FUNC_SCRIPT_BASE && id <= FUNC_EXTENSION_BASE)
    {
        CScriptDef* s = Script_GetEntry(id - FUNC_SCRIPT_BASE);
        return VM_CallScript(s ? s->code : nullptr, s ? s->name : nullptr, n, sp, st, nullptr);
    }
    // An extension function: one that does not exist leaves the result undefined.
    if (n == 0 && !(sp = VM_EnsureStack(sp, st, VALUE_BYTES))) return nullptr;
    RValue result = RValue_Undefined();
    VM_CallExtensionFunction(st->pSelf, st->pOther, id - FUNC_EXTENSION_BASE, n, Val(sp), &result);
    VM_CurrentState = st;
    return StoreCallResult(sp, n, result);
}

static uint8_t* CallValue(int32_t n, uint8_t* sp, VMExecState* st);

uint8_t* DoCall(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    int32_t n = (int32_t)VMWord::UImm16(w);
    if (VMWord::T1(w) == VT_Int32) return CallById(Peek<int32_t>(op), n, sp, st);
    if (VMWord::T1(w) == VT_Variable) return CallValue(n, sp, st);
    VM_Error("DoCall :: Execution Engine type error");
    return sp;
}

uint8_t* DoCallBuiltinFast(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    return CallBuiltin(Peek<int32_t>(op), (int32_t)VMWord::UImm16(w), sp, st);
}

uint8_t* DoCallScriptFast(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    int32_t id = Peek<int32_t>(op);
    CScriptDef* s = Script_GetEntry(id - FUNC_SCRIPT_BASE);
    return VM_CallScript(s ? s->code : nullptr, s ? s->name : nullptr, (int32_t)VMWord::UImm16(w), sp, st, nullptr);
}

// [SECTION] Callable values -----------------------------------------------------------------------
//
// The value form of Call: [callee][context][argument 0 .. n-1] from sp upward. The
// result replaces them all, in the slot of the last argument (the context's slot
// for n = 0).

namespace
{
// Instance ids start here; a smaller number names an object index.
constexpr int32_t INSTANCE_ID_BASE = 100000;

// The first active instance a number or handle names.
CScriptObject* InstanceNamed(int32_t n)
{
    CScriptObject* inst = n >= INSTANCE_ID_BASE ? VM_InstanceById(n) : VM_FirstInstanceOf(n);
    return inst && inst->InstanceActive() ? inst : nullptr;
}

// The context rule of script methods: false for kinds it does not cover.
bool ContextObject(const RValue& ctx, VMExecState* st, CScriptObject** out)
{
    switch (RValue_Kind(ctx))
    {
    case RVK_Number:
    case RVK_Int32:
    case RVK_Int64: *out = st->pSelf; return true;
    case RVK_Struct: *out = ctx.pObj; return true;
    case RVK_Ptr:
        // Only a live object of the collector; any other address is no context.
        *out = ctx.ptr ? GC_FindCollected(ctx.ptr) : nullptr;
        return *out != nullptr;
    case RVK_Ref:
    {
        CScriptObject* found = InstanceNamed(Ref_Index(ctx));
        *out = found ? found : st->pSelf;
        return true;
    }
    default: return false;
    }
}

// The self an unbound script method runs with: the context's object (a struct
// value, the commonest, first), none for kinds the rule does not cover.
inline CScriptObject* ContextSelf(const RValue& ctx, VMExecState* st)
{
    if (RValue_Kind(ctx) == RVK_Struct) return ctx.pObj;
    CScriptObject* self;
    return ContextObject(ctx, st, &self) ? self : nullptr;
}

// The callee as a method object; a function number becomes a temporary method
// value in *temp. Null when it is none (*reported when a message was given).
CMethodObject* ResolveCallee(const RValue& callee, RValue* temp, bool* fromValue, bool* reported,
                             CScriptObject* self, CScriptObject* other)
{
    *fromValue = false;
    *reported = false;
    if (RValue_Kind(callee) == RVK_Struct)
    {
        *fromValue = true;
        return Object_IsFunction(callee.pObj) ? static_cast<CMethodObject*>(callee.pObj) : nullptr;
    }
    int32_t index;
    if (!Function_IndexOf(&callee, &index)) return nullptr;
    if (!Function_IsValidIndex(index))
    {
        VM_Error("attempting to call invalid function with script index %d", index);
        *reported = true;
        return nullptr;
    }
    RValue margs[2] = {RValue_Undefined(), RValue_Real((double)index)};
    Function_CallRoutine(F_Method, *temp, self, other, 2, margs);
    return RValue_Kind(*temp) == RVK_Struct && Object_IsFunction(temp->pObj) ? static_cast<CMethodObject*>(temp->pObj)
                                                                              : nullptr;
}

struct TempRoot
{
    explicit TempRoot(CScriptObject* obj) { GC_PushRoot(obj); }
    ~TempRoot() { GC_PopRoots(1); }
};
} // namespace

// Starts script function entry as the callee of a callable value, with this self
// and other: its locals linked to scope (a method's enclosing struct, or null), at
// least length arguments. keep is the method object, rooted through the set-up.
static uint8_t* CallScriptMethod(CScriptDef* entry, CScriptObject* self, CScriptObject* other, CScriptObject* scope,
                                 int32_t length, CMethodObject* keep, int32_t n, uint8_t* args, VMExecState* st)
{
    CCodeBlock* code = entry->code;
    if (!code)
    {
        VM_Error("call to non-existent script\n");
        return StoreCallResult(args, n, RValue_Undefined());
    }
    struct KeepRoot
    {
        CScriptObject* obj;
        explicit KeepRoot(CScriptObject* o) : obj(o) { if (obj) GC_PushRoot(obj); }
        ~KeepRoot() { if (obj) GC_PopRoots(1); }
    } root(keep);
    CScriptObject* locals = nullptr;
    if (OwnLocals(code) >= 1)
    {
        locals = AcquireLocals(code->m_localsCount);
        if (locals && scope) locals->m_prevFree = scope;
    }
    int32_t count = n;
    if (length > n)
    {
        const int32_t extra = length - n;
        if (!(args = VM_EnsureStack(args, st, VALUE_BYTES * (size_t)extra)))
        {
            if (locals) FreeLocals(locals, 0);
            return nullptr;
        }
        memmove(args - VALUE_BYTES * extra, args, VALUE_BYTES * (size_t)n);
        args -= VALUE_BYTES * extra;
        for (int32_t i = n; i < length; ++i) *Val(args + VALUE_BYTES * i) = RValue_Undefined();
        count = length;
    }
    uint8_t* const callerFrame = st->pFrame;
    uint8_t* r = VM_CallScript(code, entry->name, count, args, st, locals);
    if (st->pFrame == callerFrame)
    {
        // The call did not start (an error, or code without bytecode).
        if (locals) FreeLocals(locals, 0);
        return r;
    }
    if (locals) st->localsBorrowed = (code->m_flags & CODE_KEEPS_LOCALS) ? LOCALS_KEPT : 0;
    st->pSelf = self;
    st->pOther = other;
    return r;
}

bool vm::ScriptCalleeOf(const RValue& callee, const RValue& context, VMExecState* st, ScriptCallee* out)
{
    CMethodObject* m;
    bool fromValue;
    if (RValue_Kind(callee) == RVK_Struct)
    {
        if (!Object_IsFunction(callee.pObj)) return false;
        m = static_cast<CMethodObject*>(callee.pObj);
        fromValue = true;
    }
    else
    {
        int32_t index;
        if (RValue_Kind(callee) == RVK_Number)
        {
            // Function_IndexOf's conversion, for the numbers that name scripts.
            if (!(callee.val >= FUNC_SCRIPT_BASE && callee.val < FUNC_EXTENSION_BASE)) return false;
            index = (int32_t)callee.val;
        }
        else if (RValue_Kind(callee) == RVK_Int32) index = callee.v32;
        else if (!Function_IndexOf(&callee, &index)) return false;
        if (index < FUNC_SCRIPT_BASE || index >= FUNC_EXTENSION_BASE) return false;
        CScriptDef* entry = Script_GetEntry(index - FUNC_SCRIPT_BASE);
        if (!entry) return false;
        // The method the `method` builtin made for the number is the callee, as the
        // builtin would hand it out again (an object made since may carry members a
        // script gave it); without one the script runs bare.
        m = Method_FindCached(index);
        if (!m)
        {
            BareScriptCallee(entry, ContextSelf(context, st), st, out);
            return true;
        }
        fromValue = false;
    }
    CScriptDef* const entry = m->m_scriptFunction;
    if (!entry) return false;
    const bool contextOption = g_VMMethodCallSelf && fromValue;
    if (m->IsBound())
    {
        out->self = m->BoundObject();
        CScriptObject* byContext;
        out->other = contextOption && ContextObject(context, st, &byContext) ? byContext : st->pOther;
    }
    else
    {
        out->other = contextOption ? st->pSelf : st->pOther;
        out->self = ContextSelf(context, st);
    }
    out->entry = entry;
    out->scope = RValue_Kind(m->m_heldValue) == RVK_Struct ? m->m_heldValue.pObj : nullptr;
    out->length = Method_DeclaredLength(m);
    out->method = m;
    return true;
}

static uint8_t* CallValue(int32_t n, uint8_t* sp, VMExecState* st)
{
    uint8_t* args = sp + 2 * VALUE_BYTES;
    // The callee and the context are consumed here: their slots may hold padding
    // or the frame once the call is made.
    RValue callee = *Val(sp), context = *Val(sp + VALUE_BYTES);
    *Val(sp) = RValue_Undefined();
    *Val(sp + VALUE_BYTES) = RValue_Undefined();
    struct Release
    {
        RValue* a;
        RValue* b;
        ~Release()
        {
            if (RValue_IsCounted(*a)) RValue_Free(a);
            if (RValue_IsCounted(*b)) RValue_Free(b);
        }
    } release{&callee, &context};

    ScriptCallee sc;
    if (ScriptCalleeOf(callee, context, st, &sc))
        return CallScriptMethod(sc.entry, sc.self, sc.other, sc.scope, sc.length, sc.method, n, args, st);

    RValue temp = RValue_Undefined();
    bool fromValue, reported;
    CMethodObject* m = ResolveCallee(callee, &temp, &fromValue, &reported, st->pSelf, st->pOther);
    VM_CurrentState = st;
    if (!m)
    {
        if (!reported)
        {
            if (RValue_Kind(callee) == RVK_Unset) JS_ThrowReferenceError("Invalid callv target");
            else VM_Error("Invalid callv target #2");
        }
        return StoreCallResult(args, n, RValue_Undefined());
    }
    CScriptObject* self;
    CScriptObject* other;
    if (m->m_nativeRoutine || m->m_extensionIndex >= 0)
    {
        if (m->IsBound())
        {
            self = m->BoundObject();
            other = st->pSelf;
        }
        else
        {
            other = st->pSelf;
            switch (RValue_Kind(context))
            {
            case RVK_Number:
            case RVK_Int32:
            case RVK_Int64: self = st->pSelf; break;
            case RVK_Struct: self = context.pObj; break;
            case RVK_Ptr:
                self = context.ptr ? GC_FindCollected(context.ptr) : nullptr;
                if (!self)
                {
                    self = st->pSelf;
                    other = st->pOther;
                }
                break;
            case RVK_Ref:
                self = InstanceNamed(Ref_Index(context));
                if (!self) VM_Error("Unable to get object for index %d\n", Ref_Index(context));
                break;
            default:
                self = st->pSelf;
                other = st->pOther;
                break;
            }
        }
        if (n == 0 && !(args = VM_EnsureStack(args, st, VALUE_BYTES))) return nullptr;
        RValue result = RValue_Undefined();
        {
            TempRoot root(nullptr);
            // The callee value has left the stack: without a root of its own, a
            // collection in the routine could free the method and what it binds.
            TempRoot keep(m);
            if (m->m_extensionIndex >= 0)
                VM_CallExtensionFunction(self, other, m->m_extensionIndex, n, Val(args), &result);
            else
                Function_CallRoutine(m->m_nativeRoutine, result, self, other, n, Val(args));
        }
        VM_CurrentState = st;
        return StoreCallResult(args, n, result);
    }
    VM_Error("Invalid callv target #1");
    return StoreCallResult(args, n, RValue_Undefined());
}

RValue* VM_CallCallable(CScriptObject* self, CScriptObject* other, RValue* result, int32_t argc,
                        const RValue* callable, RValue** argv)
{
    if (!result || !callable) return result;
    RValue temp = RValue_Undefined();
    bool fromValue, reported;
    CMethodObject* m = ResolveCallee(*callable, &temp, &fromValue, &reported, self, other);
    if (!m)
    {
        if (!reported) VM_Error("argument is not a method, unable to call");
        return result;
    }
    if (RValue_IsCounted(*result)) RValue_Free(result);
    *result = RValue_Undefined();
    if (m->IsBound())
    {
        if (g_VMMethodCallSelf && fromValue) other = self;
        self = m->BoundObject();
    }
    if (argc < 0) argc = 0;
    // Copies of the arguments, released however the call ends.
    constexpr int32_t kInline = 8; // most calls pass few arguments: no allocation
    struct Copies
    {
        RValue local[kInline];
        RValue* values;
        int32_t count = 0;
        explicit Copies(int32_t n)
            : values(n <= kInline ? local : (RValue*)MemMgr_Alloc(sizeof(RValue) * (size_t)n))
        {
        }
        ~Copies()
        {
            for (int32_t i = 0; i < count; ++i)
                if (RValue_IsCounted(values[i])) RValue_Free(&values[i]);
            if (values != local) MemMgr_Free(values);
        }
    } copies(argc);
    if (!copies.values) return result;
    for (int32_t i = 0; i < argc; ++i)
    {
        copies.values[i] = RValue_Undefined();
        if (argv && argv[i]) RValue_CopyInit(&copies.values[i], argv[i]);
        copies.count = i + 1;
    }
    TempRoot keep(m);
    if (m->m_extensionIndex >= 0)
        VM_CallExtensionFunction(self, other, m->m_extensionIndex, argc, copies.values, result);
    else
        Method_Invoke(self, other, result, m, argc, copies.values);
    return result;
}

namespace
{
// The object base below runs methods and accessors, and finds the running code,
// through here in every program that links the interpreter.
[[maybe_unused]] const bool s_objectInterpreterFilled = []
{
    g_ObjectInterpreter.exec = VM_Exec;
    g_ObjectInterpreter.acquireLocals = VM_AcquireLocals;
    g_ObjectInterpreter.releaseLocals = VM_ReleaseLocals;
    g_ObjectInterpreter.exceptionPending = [] { return VM_PendingException.pending; };
    g_ObjectInterpreter.runningCode = []() -> CCodeBlock*
    { return VM_CurrentState ? VM_CurrentState->pCode : nullptr; };
    return true;
}();
} // namespace
