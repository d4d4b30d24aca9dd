// Internal to the interpreter's own three files (VM_Dispatch: handler table,
// selection and loops; VM_Frames: calls, returns and callable values; VM_Exec:
// the entry, the stack and the rest): the call protocol, the locals pool and the
// sizes they share.
//
// The call protocol is written once, here, for the handlers and the threaded loop
// alike:
//   PushFrame, EnterCallee   entry: the caller's fields into a new frame record,
//                            then the callee's into the state (the depth counted,
//                            its locals struct taken)
//   LeaveFrame               exit: the caller's fields back from the record, the
//                            callee's locals, try record and arguments let go
//   LoadDerived              the state's fields that follow from its buffer and
//                            arguments (code words, length, handlers, map, the
//                            argument globals, the array owner)
// The handlers load the derived fields at once. The threaded loop keeps the
// arguments in locals and loads them only where something may read them, so its
// calls and returns stay a few stores each; both inline the same bodies.
#pragma once
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Code/VM_Handlers.h"

#include <cstddef>
#include <cstring>

class CMethodObject;
class CScriptDef;

#define VM_ALWAYS_INLINE inline __attribute__((always_inline))

namespace vm
{
// The profiler's markers, out of line: the hot paths keep only the byte test.
[[gnu::cold, gnu::noinline]] void CallBuiltinMarked(BuiltinFunction* f, int32_t id, RValue& result, VMExecState* st,
                                                   int32_t n, RValue* args);
[[gnu::cold, gnu::noinline]] void MarkCodeEntry(const CCodeBlock* callee);
[[gnu::cold, gnu::noinline]] void MarkCodeExit();

// A stack move makes room for at least this much at once (and at least doubles the
// block): deep recursion then moves the stack rarely.
inline constexpr int32_t STACK_GROWTH = 0x4000;
// The room a call needs below its arguments: its frame and the margin every
// instruction starts with. More is made only when the callee's code needs it, so
// an invocation's first call does not move its stack out of its pool block.
inline constexpr int32_t CALL_ROOM = (int32_t)sizeof(VMCallFrame) + VM_STACK_MARGIN;
// The part of a 32 KiB pool block an invocation starts with.
inline constexpr int32_t POOL_STACK_SIZE = 0x4000;
// Bytes kept unused above an invocation's arguments, at the very top of its block.
inline constexpr int32_t STACK_TOP_SPARE = 16;
// The size of a value slot: arguments, results and variable items.
inline constexpr int32_t VALUE_BYTES = 16;
static_assert(sizeof(RValue) == VALUE_BYTES, "a value slot holds one value");
// Where a call's result goes: the slot of the callee's last argument, or the
// frame's own return slot when it took none.
inline constexpr size_t FRAME_RESULT_OFFSET = offsetof(VMCallFrame, returnSlot);
static_assert(FRAME_RESULT_OFFSET + VALUE_BYTES == sizeof(VMCallFrame), "the return slot ends the frame");

// Code block flags (CCodeBlock::m_flags).
inline constexpr uint32_t CODE_KEEPS_LOCALS = 2;          // a callable-value call keeps them past return
inline constexpr uint32_t CODE_NO_LOCALS = 4;             // the unit gets no locals struct of its own
inline constexpr uint32_t CODE_CONSTRUCTOR = 0x80000000u; // runs only through `new`

// The members a code block's own locals struct needs; -1 when it gets none at all.
// The threaded loop's vetted callees carry it (m_entryLocals).
inline int32_t OwnLocals(const CCodeBlock* code)
{
    return (code->m_flags & CODE_NO_LOCALS) ? -1 : code->m_localsCount;
}

// The state and the frame keep self and other, and the debug pair, side by side:
// each pair moves as one 16-byte copy, read as it was written.
static_assert(offsetof(VMExecState, pOther) == offsetof(VMExecState, pSelf) + 8 &&
                  offsetof(VMExecState, pDebugSource) == offsetof(VMExecState, pDebugPositions) + 8 &&
                  offsetof(VMCallFrame, pOther) == offsetof(VMCallFrame, pSelf) + 8 &&
                  offsetof(VMCallFrame, pDebugSource) == offsetof(VMCallFrame, pDebugPositions) + 8,
              "pairs lie side by side");
VM_ALWAYS_INLINE void CopyPair(void* to, const void* from) { memcpy(to, from, 16); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CCodeBlock, m_pSource2) == offsetof(CCodeBlock, m_pPositions) + 8, "the debug pair");
#pragma GCC diagnostic pop

// Copies the 16-byte value at from to to in the pieces values are written in: one
// 16-byte read of parts stored apart waits for the stores to retire instead of
// taking them from the store buffer.
VM_ALWAYS_INLINE void CopyValueFields(uint8_t* to, const uint8_t* from)
{
    uint64_t payload;
    uint32_t flags, kind;
    memcpy(&payload, from, 8);
    memcpy(&flags, from + 8, 4);
    memcpy(&kind, from + 12, 4);
    memcpy(to, &payload, 8);
    memcpy(to + 8, &flags, 4);
    memcpy(to + 12, &kind, 4);
}

// [SECTION] Locals pool
//
// Locals structs of finished calls, emptied and kept for the next call: making
// and freeing one costs the collector's table, root and set work every call.
// Only structs nothing can reach any more come here (the code did not ask to keep
// its locals); they stay live-locals roots while pooled, which marks nothing.
inline constexpr int32_t LOCALS_POOL_MAX = 64;
extern CScriptObject* g_localsPool[LOCALS_POOL_MAX];
extern int32_t g_localsPoolCount;

inline CScriptObject* AcquireLocals(int32_t n)
{
    if (n <= 0) return nullptr;
    if (g_localsPoolCount == 0) return Locals_Create(n);
    CScriptObject* o = g_localsPool[--g_localsPoolCount];
    o->m_slotCount = n;
    if ((uint32_t)n > o->m_slotCountMax) o->m_slotCountMax = (uint32_t)n;
    return o;
}

inline void FreeLocals(CScriptObject* locals, int32_t mode)
{
    if (g_localsPoolCount < LOCALS_POOL_MAX && (locals->m_flags & OBJF_LOCALS) && !locals->m_weakRefs &&
        locals->m_objectKind == OBJK_Struct)
    {
        locals->FreeMembers(1, nullptr);
        locals->m_prevFree = nullptr; // the enclosing-scope link of the call that ended
        g_localsPool[g_localsPoolCount++] = locals;
        return;
    }
    // A live locals struct is a collector root; freeing takes it out of every set.
    GC_FreeObject(locals, mode);
}

void FreeLocalsPool();

// [SECTION] Frames

// What a frame records of its caller besides the state's own fields. The handlers
// take it from the state and the argument globals, the threaded loop from its
// locals.
struct CallerLinks
{
    int32_t returnPc; // the offset after the call
    int32_t argCount; // the caller's argument count
    RValue* args;     // the caller's arguments
    uint8_t* top;     // the stack block's top, which frame positions count from
    int32_t framePos; // the caller's frame, top - address; -1 for none
};

// Frame entry, in two halves that every call runs in order (the threaded loop
// loads its code between them). PushFrame builds the frame below the callee's
// arguments at sp from the state's fields: every field is written, and the
// return slot is the callee's to fill. Returns the frame, the callee's stack
// pointer.
VM_ALWAYS_INLINE VMCallFrame* PushFrame(VMExecState* st, uint8_t* sp, const CallerLinks& caller)
{
    VMCallFrame* const f = (VMCallFrame*)(sp - sizeof(VMCallFrame));
    f->marker = VM_FRAME_MARKER;
    f->pc = caller.returnPc;
    f->scratch = st->scratch;
    f->argCount = caller.argCount;
    f->framePos = caller.framePos;
    f->localsBorrowed = st->localsBorrowed;
    f->argsPos = (int32_t)(caller.top - (uint8_t*)caller.args);
    f->reserved = 0;
    CopyPair(&f->pSelf, &st->pSelf);
    f->pCode = st->pCode;
    f->pBuffer = st->pBuffer;
    CopyPair(&f->pDebugPositions, &st->pDebugPositions);
    f->pName = st->pName;
    f->pTry = nullptr;
    f->pLocals = st->pLocals;
    return f;
}

// EnterCallee switches the state's own fields to the callee, whose frame is f and
// whose code is b (callee->m_pVM): name is the name its state shows, ownLocals as
// OwnLocals gives it, locals a struct the caller made for it or null.
VM_ALWAYS_INLINE void EnterCallee(VMExecState* st, VMCallFrame* f, CCodeBlock* callee, VMBuffer* b, const char* name,
                                  int32_t ownLocals, CScriptObject* locals)
{
    st->pCode = callee;
    st->pBuffer = b;
    CopyPair(&st->pDebugPositions, &callee->m_pPositions);
    st->pName = name;
    st->scratch = 0;
    st->pFrame = (uint8_t*)f;
    st->callDepth++;
    // Popped by LeaveFrame, which every way out of a frame (return, exit, unwind) runs.
    if (__builtin_expect(g_VMProfiler.active, 0)) MarkCodeEntry(callee);
    if (locals && ownLocals >= 0)
    {
        st->pLocals = locals;
        st->localsBorrowed = 1;
    }
    else
    {
        st->localsBorrowed = ownLocals < 0 ? 1 : 0;
        st->pLocals = ownLocals > 0 ? AcquireLocals(ownLocals) : nullptr;
    }
}

// The caller's arguments, as a frame recorded them.
struct CallerArgs
{
    RValue* args;
    int32_t argCount;
};

// Pops frame f of the running function, whose arguments are calleeArgs and
// calleeArgc: the state's own fields and locals come back from the frame (the
// position is the caller's to set, f->pc), the callee's locals struct is freed or
// handed to the collector, its try record freed (mayHoldTry false: the caller
// checked there is none) and its arguments released. inner: the caller checked f
// returns into bytecode, so a frame of running code called it. Returns the
// caller's arguments.
VM_ALWAYS_INLINE CallerArgs LeaveFrame(VMExecState* st, VMCallFrame* f, uint8_t* top, RValue* calleeArgs,
                                       int32_t calleeArgc, bool mayHoldTry, bool inner)
{
    VMBuffer* const b = f->pBuffer; // as at entry: before the state's stores
    st->callDepth--;
    if (__builtin_expect(g_VMProfiler.active, 0)) MarkCodeExit();
    CopyPair(&st->pSelf, &f->pSelf);
    st->pCode = f->pCode;
    st->pBuffer = b;
    CopyPair(&st->pDebugPositions, &f->pDebugPositions);
    st->pName = f->pName;
    st->scratch = f->scratch;
    st->pFrame = !inner && f->framePos == -1 ? nullptr : top - f->framePos;
    if (CScriptObject* const own = st->pLocals)
    {
        if (st->localsBorrowed == 0) FreeLocals(own, 1);
        else if (st->localsBorrowed == LOCALS_KEPT) GC_RemoveLocals(own); // the collector decides now
    }
    st->pLocals = f->pLocals;
    st->localsBorrowed = f->localsBorrowed;
    if (mayHoldTry && f->pTry)
    {
        MemMgr_Free(f->pTry);
        f->pTry = nullptr;
    }
    if (calleeArgc == 1)
    {
        if (__builtin_expect(RValue_IsCounted(*calleeArgs), 0)) RValue_Free(calleeArgs);
        *calleeArgs = RValue_Undefined();
    }
    else
    {
        RValue* a = calleeArgs;
        for (int32_t i = calleeArgc; i > 0; --i, ++a)
        {
            if (__builtin_expect(RValue_IsCounted(*a), 0)) RValue_Free(a);
            *a = RValue_Undefined();
        }
    }
    return CallerArgs{(RValue*)(top - f->argsPos), f->argCount};
}

// The state's fields that follow from its buffer, and the argument globals that
// follow the running function's arguments.
VM_ALWAYS_INLINE void LoadDerived(VMExecState* st, RValue* args, int32_t argc)
{
    const VMBuffer* const b = st->pBuffer;
    st->pCodeWords = b->m_pCode;
    st->codeLength = b->m_size;
    st->pHandlers = b->m_pHandlers;
    st->pWordMap = b->m_pWordMap;
    VM_Args = st->pArgs = args;
    VM_ArgCount = st->argCount = argc;
    VM_ArrayOwner = (int64_t)(intptr_t)st->pSelf;
}

// The result slot of a call whose callee took calleeArgc arguments.
VM_ALWAYS_INLINE uint8_t* ResultSlot(VMCallFrame* f, int32_t calleeArgc)
{
    return (uint8_t*)f + FRAME_RESULT_OFFSET + VALUE_BYTES * (size_t)calleeArgc;
}

// [SECTION] Calls

// Replaces n arguments at sp with one result value.
inline uint8_t* StoreCallResult(uint8_t* sp, int32_t n, const RValue& result)
{
    RValue* a = Val(sp);
    for (int32_t i = n; i > 0; --i, ++a)
        if (__builtin_expect(RValue_IsCounted(*a), 0)) RValue_Free(a);
    uint8_t* slot = sp + VALUE_BYTES * (ptrdiff_t)n - VALUE_BYTES; // n = 0: the slot below sp
    CopyValueFields(slot, (const uint8_t*)&result); // a routine's result is written field by field
    return slot;
}

// A block's start offset is a word inside its code (or its end); whether the word
// starts an instruction is the loops' to check.
inline bool ValidStart(const CCodeBlock* code)
{
    const VMBuffer* b = code->m_pVM;
    return b && code->m_startOffset >= 0 && code->m_startOffset <= b->m_size && (code->m_startOffset & 3) == 0;
}

// A builtin call with its n arguments in place on the stack.
VM_ALWAYS_INLINE uint8_t* CallBuiltin(int32_t id, int32_t n, uint8_t* sp, VMExecState* st)
{
    BuiltinFunction* f = Function_Get(id);
    if (!f || !f->routine)
    {
        VM_Error("Call :: Execution Error - no function with id %d", id);
        return StoreCallResult(sp, n, RValue_Undefined());
    }
    // n = 0 stores the result below the stack pointer.
    if (n == 0 && !(sp = VM_EnsureStack(sp, st, VALUE_BYTES))) return nullptr;
    RValue result = RValue_Undefined();
    // A builtin's error inside a try block unwinds past this call to the handler,
    // which resumes at the try's stack depth: the arguments (and any result made
    // before the error) are given back here, or each caught error keeps them.
    struct OnUnwind
    {
        RValue* args;
        int32_t n;
        RValue* result;
        bool returned = false;
        ~OnUnwind()
        {
            if (__builtin_expect(returned, 1)) return;
            for (int32_t i = 0; i < n; ++i)
                if (RValue_IsCounted(args[i])) RValue_Free(&args[i]);
            if (RValue_IsCounted(*result)) RValue_Free(result);
        }
    } unwind{Val(sp), n, &result};
    // The registry's call sets the current builtin and the argument count the
    // getters check, and restores both even when the builtin throws.
    if (__builtin_expect(g_VMProfiler.active, 0)) CallBuiltinMarked(f, id, result, st, n, Val(sp));
    else Function_Call(f, result, st->pSelf, st->pOther, n, Val(sp));
    unwind.returned = true;
    VM_CurrentState = st;
    return StoreCallResult(sp, n, result);
}

// What a callable value runs when it is script code: the script function, run with
// this self and other, its locals linked to scope (null for none), given at least
// length arguments; method is the method object behind it (null for a bare
// function number), which the set-up keeps alive.
struct ScriptCallee
{
    CScriptDef* entry;
    CScriptObject* self;
    CScriptObject* other;
    CScriptObject* scope;
    int32_t length;
    CMethodObject* method;
};

// The script callee of a call.v with this callee and context from the running
// state st; false when it runs no script (a builtin, an extension, or a value
// CallValue refuses with its message). Reports nothing. Out of line: inlined, its
// registers cost the threaded loop's other forms more than the call costs it.
bool ScriptCalleeOf(const RValue& callee, const RValue& context, VMExecState* st, ScriptCallee* out);

// A function number for which the `method` builtin made no object: what its
// method would be is known (unbound, no scope, no "length" member), so the script
// runs without one, on self.
VM_ALWAYS_INLINE void BareScriptCallee(CScriptDef* entry, CScriptObject* self, VMExecState* st, ScriptCallee* out)
{
    out->entry = entry;
    out->self = self;
    out->other = st->pOther;
    out->scope = nullptr;
    out->length = 0;
    out->method = nullptr;
}

// [SECTION] Branches and the stack

// Refuses a branch target outside the code or inside an operand: ends the code.
void BadBranch(int32_t target, VMExecState* st);

inline void BranchTo(uint32_t w, VMExecState* st)
{
    // The offset counts from the branch instruction itself (pc already moved past it).
    const int32_t target = st->currentOffset + 4 * VMWord::Branch(w);
    const uint32_t t = (uint32_t)target;
    if (t > (uint32_t)st->codeLength || (t & 3)) return BadBranch(target, st);
    const int32_t index = st->pWordMap[t / 4]; // the map has an entry for the end too
    if (index < 0) return BadBranch(target, st);
    st->pc = target;
    st->nextIndex = index;
}

// Gives a stack block back to the pool it came from, or to the memory manager.
void ReturnBlock(uint8_t* block);
} // namespace vm
