// The interpreter: VM_Exec, the two dispatch loops, stack growth, call frames and
// the instruction handlers this layer owns.
//
// Index of this file
//   [SECTION] Globals and stack access
//   [SECTION] Stack pool
//   [SECTION] Stack growth
//   [SECTION] Constant pushes, Dup, PopNull and Break
//   [SECTION] Branches
//   [SECTION] Calls, returns and frames
//   [SECTION] Handler table and selection
//   [SECTION] Dispatch loops
//   [SECTION] VM_Exec
//   [SECTION] Disassembly
//
// Handlers have one form: (instruction word, stack pointer, operand pointer, state)
// → new stack pointer. A handler may change state->pc and state->nextIndex
// (branches, calls, returns); the loops re-read both after every handler.
#include "Files/Code/VM_Exec.h"

#include "Files/Code/VM_Handlers.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace vm;

// [SECTION] Globals and stack access ----------------------------------------------------

VMExecState* VM_CurrentState = nullptr;
int32_t VM_ArgCount = 0;
RValue* VM_Args = nullptr;
bool g_VMTrace = false;
bool g_VMTraceInstructions = false;
bool g_VMSlowDispatch = false;
bool g_VMDebuggerInterface = false;
VMStackPool g_VMStackPool;

namespace
{
constexpr int32_t STACK_MARGIN = 1024;
constexpr int32_t STACK_GROWTH = 0x4000;
constexpr int32_t POOL_STACK_SIZE = 0x4000;
} // namespace

void VM_AbortCode(VMExecState* st) { EndCode(st); }

// [SECTION] Stack pool ---------------------------------------------------------------------

namespace
{
constexpr size_t POOL_CHUNK_BYTES = 1081360;
constexpr int32_t POOL_BLOCKS_PER_CHUNK = 31;
constexpr size_t POOL_BLOCK = 0x8000;
} // namespace

uint8_t* VMStackPool::Get()
{
    WriteGuard guard(m_lock);
    if (!m_free)
    {
        uint8_t* raw = (uint8_t*)malloc(POOL_CHUNK_BYTES);
        if (!raw) return nullptr;
        memset(raw + 16, 0x78, POOL_CHUNK_BYTES - 16);
        Chunk* c = (Chunk*)raw;
        c->next = m_chunks;
        c->start = raw;
        m_chunks = c;
        uintptr_t first = ((uintptr_t)raw + 16 + POOL_BLOCK - 1) & ~(uintptr_t)(POOL_BLOCK - 1);
        for (int32_t i = POOL_BLOCKS_PER_CHUNK - 1; i >= 0; --i)
        {
            uint8_t* b = (uint8_t*)(first + (size_t)i * POOL_BLOCK);
            *(uint8_t**)b = m_free;
            m_free = b;
            ++freeCount;
        }
    }
    uint8_t* b = m_free;
    m_free = *(uint8_t**)b;
    --freeCount;
    ++handedOut;
    return b;
}

void VMStackPool::Put(uint8_t* block)
{
    WriteGuard guard(m_lock);
    *(uint8_t**)block = m_free;
    m_free = block;
    ++freeCount;
    --handedOut;
}

bool VMStackPool::Contains(const uint8_t* p)
{
    WriteGuard guard(m_lock);
    for (Chunk* c = m_chunks; c; c = c->next)
        if (p >= c->start && p < c->start + POOL_CHUNK_BYTES) return true;
    return false;
}

void VMStackPool::Validate()
{
    WriteGuard guard(m_lock);
    for (uint8_t* b = m_free; b; b = *(uint8_t**)b)
    {
        bool inside = false;
        for (Chunk* c = m_chunks; c && !inside; c = c->next)
            inside = b >= c->start && b + POOL_BLOCK <= c->start + POOL_CHUNK_BYTES;
        if (!inside)
        {
            fprintf(stderr, "VMStackPool: corrupt free list\n");
            abort();
        }
    }
}

void VMStackPool::FreeAll()
{
    WriteGuard guard(m_lock);
    while (m_chunks)
    {
        Chunk* next = m_chunks->next;
        free(m_chunks->start);
        m_chunks = next;
    }
    m_free = nullptr;
    handedOut = freeCount = 0;
}

static void ReturnBlock(uint8_t* block)
{
    if (g_VMStackPool.Contains(block)) g_VMStackPool.Put(block);
    else MemMgr_Free(block);
}

// [SECTION] Stack growth -----------------------------------------------------------------

static uint8_t* Grow(uint8_t* sp, VMExecState* st, int32_t grow)
{
    uint8_t* oldBase = st->pStack;
    int32_t newSize = st->stackSize + grow;
    uint8_t* block = (uint8_t*)MemMgr_AllocNoClear((size_t)newSize);
    if (!block) return nullptr;
    // The used part keeps its distance from the top.
    memcpy(block + grow, oldBase, (size_t)st->stackSize);
    ptrdiff_t d = (block + grow) - oldBase;
    uint8_t* oldTop = oldBase + st->stackSize;
    auto inside = [&](const void* p) { return (const uint8_t*)p >= oldBase && (const uint8_t*)p <= oldTop; };
    sp += d;
    if (st->pFrame && inside(st->pFrame)) st->pFrame += d;
    if (VM_Args && inside(VM_Args)) VM_Args = (RValue*)((uint8_t*)VM_Args + d);
    if (st->pArgs && inside(st->pArgs)) st->pArgs = (RValue*)((uint8_t*)st->pArgs + d);
    st->pStack = block;
    st->stackSize = newSize;
    ReturnBlock(oldBase);
    return sp;
}

uint8_t* VM_GrowStack(uint8_t* sp, VMExecState* st, int32_t amount)
{
    int32_t room = (int32_t)(sp - st->pStack);
    int32_t need = amount > STACK_MARGIN ? amount : STACK_MARGIN;
    if (room >= need) return sp;
    int32_t grow = STACK_GROWTH;
    if (need - room > grow) grow = ((need - room) + 0xFFF) & ~0xFFF;
    uint8_t* moved = Grow(sp, st, grow);
    if (!moved) VM_Error("Out of memory growing the interpreter stack to %d bytes", st->stackSize + grow);
    return moved;
}

// [SECTION] Constant pushes, Dup, PopNull and Break -------------------------------------

static uint8_t* H_Push(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    switch (VMWord::T1(w))
    {
    case VT_Double:
    case VT_Int64:
        sp -= 8;
        memcpy(sp, op, 8);
        return sp;
    case VT_Float:
    case VT_Int32:
    case VT_Bool:
        sp -= 4;
        memcpy(sp, op, 4);
        return sp;
    case VT_String:
    {
        int32_t index = Peek<int32_t>(op), len = 0;
        const char* text = Code_GetString(index, &len);
        if (!text) VM_Error("Push :: Execution Error - string index %d out of range", index);
        RefString* s = RefString_CreateLen(text ? text : "", text ? (size_t)len : 0);
        sp -= 8;
        Poke(sp, s);
        return sp;
    }
    case VT_DebugString:
    {
        // The debugger's temporary string list exists only while a debugger evaluates.
        RefString* s = RefString_Create("");
        sp -= 8;
        Poke(sp, s);
        return sp;
    }
    case VT_Int16:
        sp -= 4;
        Poke(sp, (int32_t)VMWord::Imm16(w));
        return sp;
    case VT_Variable: return DoPushVariable(w, sp, op, st);
    default: return sp;
    }
}

static uint8_t* H_PushI(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState*)
{
    sp -= 4;
    Poke(sp, (int32_t)VMWord::Imm16(w));
    return sp;
}

static uint8_t* H_Dup(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    const uint32_t imm = VMWord::UImm16(w);
    const uint32_t t = VMWord::TByte(w);
    if ((imm & 0x8000) == 0)
    {
        const size_t n = (imm & 0x7FFF) + 1;
        size_t item;
        switch (t)
        {
        case 0:
        case 3: item = 8; break;
        case 1:
        case 2:
        case 4: item = 4; break;
        case 5: item = 16; break;
        case 6: item = 8; break;
        default: return sp;
        }
        sp = VM_EnsureStack(sp, st, n * item);
        if (!sp) return nullptr;
        uint8_t* dst = sp - n * item;
        memcpy(dst, sp, n * item);
        if (t == 5)
        {
            for (size_t i = 0; i < n; ++i)
            {
                RValue* v = Val(dst + 16 * i);
                if (RValue_IsCounted(*v)) RValue_CopyRefPayload(v, Val(sp + 16 * i));
            }
        }
        else if (t == 6)
        {
            for (size_t i = 0; i < n; ++i)
            {
                RefString* s = Peek<RefString*>(sp + 8 * i);
                RefString* copy = (s && s->text) ? RefString_CreateLen(s->text, (size_t)s->Length()) : RefString_Create(nullptr);
                Poke(dst + 8 * i, copy);
            }
        }
        return dst;
    }
    // Swap form: A items on top change places with the B items beneath them.
    const size_t a = imm & 0x7FF, b = (imm >> 11) & 0xF;
    size_t item;
    switch (t)
    {
    case 2: item = 4; break;
    case 5:
    case 15: item = 16; break;
    case 0:
    case 1:
    case 3:
    case 4:
    case 6: VM_Error("Argument type %d currently unhandled by DoDup swap mode", (int)t); return sp;
    default: return sp;
    }
    size_t topBytes, lowBytes;
    if (t == 15)
    {
        // The group of A values lying beneath the top B values moves to the top.
        topBytes = b * item;
        lowBytes = a * item;
    }
    else
    {
        topBytes = a * item;
        lowBytes = b * item;
    }
    if (topBytes == 0 || lowBytes == 0) return sp;
    // Rotate [top group][low group] → [low group][top group] in place.
    size_t total = topBytes + lowBytes;
    uint8_t tmp[16 * 0x800];
    uint8_t* scratch = total <= sizeof tmp ? tmp : (uint8_t*)MemMgr_AllocNoClear(total);
    if (!scratch) return sp;
    memcpy(scratch, sp + topBytes, lowBytes);
    memcpy(scratch + lowBytes, sp, topBytes);
    memcpy(sp, scratch, total);
    if (scratch != tmp) MemMgr_Free(scratch);
    return sp;
}

static uint8_t* H_Break(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);

static uint8_t* H_PopNull(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    if (w > 0xFEFFFFFFu) return H_Break(w, sp, op, st);
    uint32_t t = VMWord::T1(w);
    ReleaseItem(sp, t);
    return sp + StackSizeByType[t];
}

static uint8_t* H_Break(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    switch (VMWord::Imm16(w))
    {
    case BRK_Breakpoint: return sp; // the debugger's hook runs in the loop with debugger hooks
    case BRK_CheckIndex:
    {
        int32_t i = Peek<int32_t>(sp);
        if (i < 0) VM_Error("Array index must be positive");
        else if (i >= 32000) VM_Error("Array index must be < %d", 32000);
        return sp;
    }
    case BRK_ArrayGet:
    case BRK_ArraySet:
    case BRK_ArrayRef:
    case BRK_StaticInited:
    case BRK_StaticDone:
    case BRK_RestoreAref:
    case BRK_SaveAref: return VM_BreakArrayOp(VMWord::Imm16(w), sp, st);
    case BRK_SetOwner:
        VM_ArrayOwner = Peek<int32_t>(sp);
        return sp + 4;
    case BRK_IsNullish:
    {
        const RValue* v = Val(sp);
        uint32_t k = RValue_Kind(*v);
        int32_t r = (k == RVK_Undefined || (k == RVK_Ptr && v->ptr == nullptr)) ? 1 : 0;
        sp -= 4;
        Poke(sp, r);
        return sp;
    }
    case BRK_PushRef:
    {
        uint32_t word = Peek<uint32_t>(op);
        uint32_t t = word >> 24;
        uint32_t code = t == 14 ? 0x4000001u : t == 15 ? 0x4000004u : 0x1000000u + t;
        RValue v;
        v.v64 = Ref_Make(code, (int32_t)(word & 0xFFFFFF));
        v.flags = 0;
        v.kind = RVK_Ref;
        return PushValue(sp, v);
    }
    default: VM_Error("Unhandled break instruction %08x", w); return sp;
    }
}

// [SECTION] Branches ------------------------------------------------------------------------------

void VM_BranchTo(uint32_t w, VMExecState* st)
{
    // The offset counts from the branch instruction itself (pc already moved past it).
    int32_t target = st->currentOffset + 4 * VMWord::Branch(w);
    if (target < 0 || target > st->codeLength || (target & 3) || (target < st->codeLength && st->pWordMap[target / 4] < 0))
    {
        VM_Error("Invalid branch target %d in %s", target, st->pName ? st->pName : "<unknown>");
        EndCode(st);
        return;
    }
    st->pc = target;
    st->nextIndex = st->pWordMap[target / 4];
}

static uint8_t* H_B(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    VM_BranchTo(w, st);
    return sp;
}

static uint8_t* H_BT(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    if (Peek<int32_t>(sp) != 0) VM_BranchTo(w, st);
    return sp + 4;
}

static uint8_t* H_BF(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    if (Peek<int32_t>(sp) == 0) VM_BranchTo(w, st);
    return sp + 4;
}

// [SECTION] Calls, returns and frames ---------------------------------------------------------------

static void FreeLocals(CScriptObject* locals, int32_t mode)
{
    // A live locals struct is a collector root; freeing takes it out of every set.
    GC_FreeObject(locals, mode);
}

static bool CheckFrame(const VMCallFrame* f)
{
    if (f->marker == VM_FRAME_MARKER) return true;
    // The interpreter's own state is corrupt: nothing sound can follow.
    fprintf(stderr, "VM: call frame marker mismatch (%08x): interpreter state corrupt\n", f->marker);
    fflush(stdout);
    abort();
}

// Restores the caller's state from frame f (steps shared by Ret and VM_PopFrame).
static void RestoreCaller(VMExecState* st, VMCallFrame* f)
{
    uint8_t* top = Top(st);
    const int32_t calleeArgc = VM_ArgCount;
    RValue* calleeArgs = VM_Args;
    st->pSelf = f->pSelf;
    st->pOther = f->pOther;
    st->pCode = f->pCode;
    st->pc = f->pc;
    st->pBuffer = f->pBuffer;
    st->pDebugPositions = f->pDebugPositions;
    st->pDebugSource = f->pDebugSource;
    st->pName = f->pName;
    st->scratch = f->scratch;
    st->pFrame = f->framePos == -1 ? nullptr : top - f->framePos;
    if (st->localsBorrowed == 0 && st->pLocals) FreeLocals(st->pLocals, 1);
    st->pLocals = f->pLocals;
    st->localsBorrowed = f->localsBorrowed;
    st->pCodeWords = st->pBuffer->m_pCode;
    st->codeLength = st->pBuffer->m_size;
    VMBuffer_Build(st->pBuffer);
    st->pHandlers = st->pBuffer->m_pHandlers;
    st->pWordMap = st->pBuffer->m_pWordMap;
    st->nextIndex = (st->pWordMap && st->pc <= st->codeLength) ? st->pWordMap[st->pc / 4] : 0;
    if (f->pTry)
    {
        MemMgr_Free(f->pTry);
        f->pTry = nullptr;
    }
    for (int32_t i = 0; i < calleeArgc; ++i)
    {
        if (RValue_IsCounted(calleeArgs[i])) RValue_Free(&calleeArgs[i]);
        calleeArgs[i] = RValue_Undefined();
    }
    VM_Args = (RValue*)(top - f->argsPos);
    VM_ArgCount = st->argCount = f->argCount;
    st->pArgs = VM_Args;
    VM_ArrayOwner = (int64_t)(intptr_t)st->pSelf;
}

uint8_t* VM_PopFrame(VMExecState* st)
{
    VMCallFrame* f = (VMCallFrame*)st->pFrame;
    CheckFrame(f);
    const int32_t calleeArgc = VM_ArgCount;
    if (!f->pBuffer) return (uint8_t*)f + sizeof(VMCallFrame);
    st->callDepth--;
    RestoreCaller(st, f);
    return (uint8_t*)f + sizeof(VMCallFrame) + 16 * (size_t)calleeArgc;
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

static uint8_t* H_Ret(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    uint32_t t = VMWord::TByte(w);
    if (st->callDepth == 0)
    {
        EndCode(st);
        return t == VT_Variable ? sp : NormaliseResult(sp, t);
    }
    size_t size;
    switch (t)
    {
    case 0:
    case 3:
    case 6: size = 8; break;
    case 1:
    case 2:
    case 4: size = 4; break;
    case 5: size = 16; break;
    case 15:
        sp = PushValue(sp, RValue_Undefined());
        size = 16;
        break;
    default: size = 0; break;
    }
    VMCallFrame* f = (VMCallFrame*)st->pFrame;
    CheckFrame(f);
    const int32_t calleeArgc = VM_ArgCount;
    st->callDepth--;
    RestoreCaller(st, f);
    uint8_t* dst = (uint8_t*)f + offsetof(VMCallFrame, returnSlot) + 16 * (size_t)calleeArgc;
    memmove(dst, sp, size);
    return dst;
}

static uint8_t* H_Exit(uint32_t, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    if (st->callDepth == 0)
    {
        EndCode(st);
        return sp;
    }
    sp = VM_PopFrame(st);
    return PushValue(sp, RValue_Undefined());
}

// Replaces n arguments at sp with one result value.
static uint8_t* StoreCallResult(uint8_t* sp, int32_t n, const RValue& result)
{
    for (int32_t i = 0; i < n; ++i)
        if (RValue_IsCounted(*Val(sp + 16 * i))) RValue_Free(Val(sp + 16 * i));
    uint8_t* slot = n > 0 ? sp + 16 * (size_t)(n - 1) : sp - 16;
    *Val(slot) = result;
    return slot;
}

static bool ValidStart(const CCodeBlock* code)
{
    const VMBuffer* b = code->m_pVM;
    return b && code->m_startOffset >= 0 && code->m_startOffset <= b->m_size && (code->m_startOffset & 3) == 0;
}

uint8_t* VM_CallScript(CCodeBlock* callee, const char* name, int32_t n, uint8_t* sp, VMExecState* st,
                       CScriptObject* locals)
{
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
    if (g_VMTrace) g_ConsoleOutput.Output("script call = %s\n", name ? name : "");
    const int32_t d = callee->m_argCount;
    const int32_t extra = d > n ? d - n : 0;
    // Room for the padded arguments, the frame and the usual margin.
    sp = VM_GrowStack(sp, st, STACK_GROWTH + 16 * extra + (int32_t)sizeof(VMCallFrame));
    if (!sp) return nullptr;
    if (extra)
    {
        memmove(sp - 16 * extra, sp, 16 * (size_t)n);
        sp -= 16 * extra;
        for (int32_t i = n; i < d; ++i) *Val(sp + 16 * i) = RValue_Undefined();
        n = d;
    }
    uint8_t* top = Top(st);
    VMCallFrame* f = (VMCallFrame*)(sp - sizeof(VMCallFrame));
    memset((void*)f, 0, sizeof *f);
    f->marker = VM_FRAME_MARKER;
    f->pc = st->pc;
    f->scratch = st->scratch;
    f->argCount = VM_ArgCount;
    f->framePos = st->pFrame ? (int32_t)(top - st->pFrame) : -1;
    f->localsBorrowed = st->localsBorrowed;
    f->argsPos = (int32_t)(top - (uint8_t*)VM_Args);
    f->pSelf = st->pSelf;
    f->pOther = st->pOther;
    f->pCode = st->pCode;
    f->pBuffer = st->pBuffer;
    f->pDebugPositions = st->pDebugPositions;
    f->pDebugSource = st->pDebugSource;
    f->pName = st->pName;
    f->pLocals = st->pLocals;

    VMBuffer* b = callee->m_pVM;
    st->pc = callee->m_startOffset;
    st->pCode = callee;
    st->pBuffer = b;
    st->pCodeWords = b->m_pCode;
    st->codeLength = b->m_size;
    st->pDebugPositions = callee->m_pPositions;
    st->pDebugSource = callee->m_pSource2;
    st->pName = name ? name : callee->m_pName;
    st->scratch = 0;
    st->pFrame = (uint8_t*)f;
    st->pArgs = (RValue*)sp;
    st->argCount = n;
    VMBuffer_Build(b);
    st->pHandlers = b->m_pHandlers;
    st->pWordMap = b->m_pWordMap;
    st->nextIndex = st->pWordMap ? st->pWordMap[st->pc / 4] : 0;
    VM_ArgCount = n;
    VM_Args = (RValue*)sp;
    VM_ArrayOwner = (int64_t)(intptr_t)st->pSelf;
    if (callee->m_flags & 4)
    {
        st->pLocals = nullptr;
        st->localsBorrowed = 1;
    }
    else if (locals)
    {
        st->pLocals = locals;
        st->localsBorrowed = 1;
    }
    else
    {
        st->pLocals = callee->m_localsCount >= 1 ? Locals_Create(callee->m_localsCount) : nullptr;
        st->localsBorrowed = 0;
    }
    st->callDepth++;
    return (uint8_t*)f;
}

static uint8_t* CallBuiltin(int32_t id, int32_t n, uint8_t* sp, VMExecState* st)
{
    BuiltinFunction* f = Function_Get(id);
    if (!f || !f->routine)
    {
        VM_Error("Call :: Execution Error - no function with id %d", id);
        return StoreCallResult(sp, n, RValue_Undefined());
    }
    // n = 0 stores the result below the stack pointer.
    if (n == 0 && !(sp = VM_EnsureStack(sp, st, 16))) return nullptr;
    RValue result = RValue_Undefined();
    // The registry's call sets the current builtin and the argument count the
    // getters check, and restores both even when the builtin throws.
    Function_Call(f, result, st->pSelf, st->pOther, n, Val(sp));
    VM_CurrentState = st;
    return StoreCallResult(sp, n, result);
}

static uint8_t* CallById(int32_t id, int32_t n, uint8_t* sp, VMExecState* st)
{
    if (id >= 0 && id < FUNC_SCRIPT_BASE) return CallBuiltin(id, n, sp, st);
    if (id == FUNC_SCRIPT_FROM_STACK)
    {
        // The script id is the value on top; it is consumed.
        const RValue* v = Val(sp);
        int32_t sid = RValue_Kind(*v) == RVK_Int32 ? v->v32 : (int32_t)(int64_t)(RValue_Kind(*v) == RVK_Number ? v->val : 0);
        if (RValue_IsCounted(*Val(sp))) RValue_Free(Val(sp));
        sp += 16;
        n -= 1;
        id = sid;
        if (id < FUNC_SCRIPT_BASE) id += FUNC_SCRIPT_BASE;
    }
    if (id >= FUNC_SCRIPT_BASE && id <= FUNC_EXTENSION_BASE)
    {
        CScriptDef* s = Script_GetEntry(id - FUNC_SCRIPT_BASE);
        return VM_CallScript(s ? s->code : nullptr, s ? s->name : nullptr, n, sp, st, nullptr);
    }
    VM_Error("Call :: Execution Error - extension function %d is not available", id - FUNC_EXTENSION_BASE);
    return StoreCallResult(sp, n, RValue_Undefined());
}

static uint8_t* H_Call(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    int32_t n = (int32_t)VMWord::UImm16(w);
    if (VMWord::T1(w) == VT_Int32) return CallById(Peek<int32_t>(op), n, sp, st);
    // Callable values come with the method layer.
    VM_Error("Call :: Execution Error - calling a value is not available yet");
    if (RValue_IsCounted(*Val(sp))) RValue_Free(Val(sp));
    return StoreCallResult(sp + 16, n, RValue_Undefined());
}

static uint8_t* H_CallBuiltinFast(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    return CallBuiltin(Peek<int32_t>(op), (int32_t)VMWord::UImm16(w), sp, st);
}

static uint8_t* H_CallScriptFast(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    int32_t id = Peek<int32_t>(op);
    CScriptDef* s = Script_GetEntry(id - FUNC_SCRIPT_BASE);
    return VM_CallScript(s ? s->code : nullptr, s ? s->name : nullptr, (int32_t)VMWord::UImm16(w), sp, st, nullptr);
}

static uint8_t* H_Truncated(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    VM_Error("Malformed code in %s: instruction %08x at %d runs past the end", st->pName ? st->pName : "<unknown>", w,
             st->currentOffset);
    EndCode(st);
    return sp;
}

// [SECTION] Handler table and selection ------------------------------------------------------------

const VMHandler g_VMHandlerTable[32] = {
    H_Push, DoPushLocal,       DoPushGlobal,      DoPushBuiltin,     H_PushI, DoPop,             H_Dup, DoConv,
    DoMul,  DoDiv,             DoRem,             DoMod,             DoAdd,   DoSub,             DoAnd, DoOr,
    DoXor,  DoNeg,             DoNot,             DoShl,             DoShr,   DoSet,             H_B,   H_BT,
    H_BF,   H_Call,            DoPushEnv,         DoPopEnv,           H_Ret,   H_Exit,            H_PopNull, H_PopNull,
};

const char* const g_VMOpcodeNames[32] = {
#define VM_OPCODE_NAME(name, index, effect, meaning) #name,
    VM_OPCODES(VM_OPCODE_NAME)
#undef VM_OPCODE_NAME
};

VMHandler VM_SelectHandler(uint32_t w, const uint8_t* operand)
{
    if (VMWord::HasOperand(w) && !operand && OperandSizeByType[VMWord::T1(w)] != 0) return H_Truncated;
    const uint32_t index = VMWord::Opcode(w);
    if (index == OP_Pop && (w & 0x40FFFFFFu) == 0x4055FFF9u) return DoPopLocalFast;
    // A whole local read with the target in the immediate.
    if (index == OP_Push && (w & 0x40FFFFFFu) == 0x4005FFF9u && operand &&
        (Peek<uint32_t>(operand) & VARREF_ACCESS_MASK) == 0xA0000000u)
        return DoPushLocalFast;
    if (index == OP_Conv && (w & 0x00FF0F00u) == 0x00520000u) return DoConvInt32ToValue;
    if (index == OP_Call && VMWord::T1(w) == VT_Int32 && operand)
    {
        int32_t f = Peek<int32_t>(operand);
        if (f >= 0 && f < FUNC_SCRIPT_BASE) return H_CallBuiltinFast;
        if (f >= FUNC_SCRIPT_BASE && f <= FUNC_EXTENSION_BASE && f != FUNC_SCRIPT_FROM_STACK) return H_CallScriptFast;
    }
    return g_VMHandlerTable[index];
}

// [SECTION] Dispatch loops ---------------------------------------------------------------------------

namespace
{
// The end step shared by both loops.
void EndInvocation(VMExecState* st, uint8_t* sp, RValue* result, int32_t savedArgCount)
{
    VM_ArgCount = savedArgCount;
    uint8_t* frame = st->pFrame;
    // A value is handed on only when a whole, well-formed 16-byte item lies on top.
    if (result && frame && sp <= frame - 16)
    {
        RValue* v = Val(sp);
        uint32_t k = RValue_Kind(*v);
        if (k <= RVK_Ref || k == RVK_Unset)
        {
            if (RValue_IsCounted(*result)) RValue_Free(result);
            *result = *v;
        }
    }
    ReturnBlock(st->pStack);
    st->pStack = nullptr;
}

// The stack could not grow: unwind every frame of this invocation and give back
// its block; VM_Exec frees the locals it made.
void Abandon(VMExecState* st, int32_t savedArgCount)
{
    while (st->callDepth >= 1) VM_PopFrame(st);
    ReturnBlock(st->pStack);
    st->pStack = nullptr;
    VM_ArgCount = savedArgCount;
}

// Looks up the instruction at pc; -1 when pc is not an instruction boundary.
inline int32_t InstructionAt(VMExecState* st)
{
    int32_t pc = st->pc;
    if (pc < 0 || (pc & 3) || pc > st->codeLength || !st->pWordMap) return -1;
    return st->pWordMap[pc / 4];
}
} // namespace

#define PROTECT(expr) (expr) // a handler call: may raise an error, allocate or run nested code

void VM_RunLoopFast(VMExecState* st, RValue* result)
{
    uint8_t* sp = st->pFrame;
    const int32_t savedArgCount = VM_ArgCount;
    VM_CurrentState = st;
    for (;;)
    {
        if (st->pc < st->codeLength)
        {
            int32_t index = InstructionAt(st);
            if (index < 0)
            {
                VM_Error("Invalid code offset %d in %s", st->pc, st->pName ? st->pName : "<unknown>");
                EndCode(st);
            }
            else
            {
                VMHandler handler = st->pHandlers[index];
                st->nextIndex = index + 1;
                while (st->pc < st->codeLength)
                {
                    if (sp - st->pStack < STACK_MARGIN && !(sp = VM_GrowStack(sp, st, STACK_MARGIN))) goto out_of_memory;
                    const int32_t pc = st->pc;
                    st->currentOffset = pc;
                    const uint32_t* at = st->pCodeWords + pc / 4;
                    const uint32_t w = *at;
                    st->pc = pc + (int32_t)VMWord::Length(w);
                    sp = PROTECT(handler(w, sp, (const uint8_t*)(at + 1), st));
                    if (!sp) goto out_of_memory;
                    handler = st->pHandlers[st->nextIndex++];
                }
            }
        }
        // The code ended: a caller whose call was its last instruction pops in turn.
        if (st->callDepth >= 1)
        {
            sp = VM_PopFrame(st);
            sp = PushValue(sp, RValue_Real(0.0));
            continue;
        }
        break;
    }
    EndInvocation(st, sp, result, savedArgCount);
    if (st->localsBorrowed == 0 && st->pLocals)
    {
        FreeLocals(st->pLocals, 1);
        st->pLocals = nullptr;
    }
    return;
out_of_memory:
    Abandon(st, savedArgCount);
}

void VM_RunLoop(VMExecState* st, RValue* result, int32_t freeLocals)
{
    uint8_t* sp = st->pFrame;
    const int32_t savedArgCount = VM_ArgCount;
    VM_CurrentState = st;
    for (;;)
    {
        if (st->pc < st->codeLength && InstructionAt(st) < 0)
        {
            VM_Error("Invalid code offset %d in %s", st->pc, st->pName ? st->pName : "<unknown>");
            EndCode(st);
        }
        while (st->pc < st->codeLength)
        {
            if (sp - st->pStack < STACK_MARGIN && !(sp = VM_GrowStack(sp, st, STACK_MARGIN))) goto out_of_memory;
            const int32_t pc = st->pc;
            st->currentOffset = pc;
            const uint32_t* at = st->pCodeWords + pc / 4;
            const uint32_t w = *at;
            const int32_t len = (int32_t)VMWord::Length(w);
            VMHandler handler = pc + len <= st->codeLength ? g_VMHandlerTable[VMWord::Opcode(w)] : H_Truncated;
            if (g_VMTraceInstructions)
            {
                char text[128];
                VM_DisassembleWord(w, pc + len <= st->codeLength ? (const uint8_t*)(at + 1) : nullptr, text, sizeof text);
                g_ConsoleOutput.Output("%s:%04d  %s\n", st->pName ? st->pName : "?", pc, text);
            }
            st->pc = pc + len;
            st->nextIndex = st->pWordMap[pc / 4] + 1;
            sp = PROTECT(handler(w, sp, (const uint8_t*)(at + 1), st));
            if (!sp) goto out_of_memory;
            VM_CurrentState = st;
        }
        if (st->callDepth >= 1)
        {
            sp = VM_PopFrame(st);
            sp = PushValue(sp, RValue_Real(0.0));
            continue;
        }
        break;
    }
    EndInvocation(st, sp, result, savedArgCount);
    if (freeLocals && st->localsBorrowed == 1 && st->pLocals)
    {
        FreeLocals(st->pLocals, 1);
        st->pLocals = nullptr;
    }
    return;
out_of_memory:
    Abandon(st, savedArgCount);
}

// [SECTION] VM_Exec -------------------------------------------------------------------------------------

void VM_Exec(CCodeBlock* block, CScriptObject* self, CScriptObject* other, RValue* result, CScriptObject* locals,
             int32_t argc, RValue* args)
{
    if (!block || !block->m_pVM) return;
    if (g_VMTrace) g_ConsoleOutput.Output("script = %s\n", block->m_pName ? block->m_pName : "");
    if (!ValidStart(block))
    {
        VM_Error("Invalid start offset %d in %s", block->m_startOffset, block->m_pName ? block->m_pName : "<unknown>");
        return;
    }
    VMExecState st;
    memset(&st, 0, sizeof st);

    uint8_t* stack = g_VMStackPool.Get();
    int32_t stackSize = POOL_STACK_SIZE;
    if (argc < 0) argc = 0;
    const int32_t n = argc > block->m_argCount ? argc : block->m_argCount;
    const size_t argBytes = 16 * (size_t)n;
    if (argBytes >= 15345)
    {
        // Too many arguments for a pool block: a dedicated one.
        if (stack) g_VMStackPool.Put(stack);
        stackSize = (int32_t)(argBytes + 1024);
        stack = (uint8_t*)MemMgr_AllocNoClear((size_t)stackSize);
    }
    if (!stack)
    {
        VM_Error("Out of memory for the interpreter stack of %s", block->m_pName ? block->m_pName : "<unknown>");
        return;
    }
    uint8_t* top = stack + stackSize;
    RValue* argArea = (RValue*)(top - 16 - argBytes);
    for (int32_t i = 0; i < n; ++i) argArea[i] = (i < argc && args) ? args[i] : RValue_Undefined();

    const int32_t savedArgCount = VM_ArgCount;
    RValue* const savedArgs = VM_Args;
    VM_ArgCount = n;
    VM_ArrayOwner = (int64_t)(intptr_t)self;
    VM_Args = argArea;

    VMCallFrame* f = (VMCallFrame*)((uint8_t*)argArea - sizeof(VMCallFrame));
    memset((void*)f, 0, sizeof *f);
    f->marker = VM_FRAME_MARKER;
    f->framePos = -1;
    f->argCount = n;

    VMBuffer* b = block->m_pVM;
    st.pStack = stack;
    st.stackSize = stackSize;
    st.pSelf = self;
    st.pOther = other;
    st.pCode = block;
    st.pArgs = argArea;
    st.argCount = n;
    st.pCodeWords = b->m_pCode;
    st.pFrame = (uint8_t*)f;
    st.pBuffer = b;
    st.pName = block->m_pName;
    st.pDebugPositions = block->m_pPositions;
    st.pDebugSource = block->m_pSource2;
    st.pc = block->m_startOffset;
    st.codeLength = b->m_size;
    st.pOlder = VM_CurrentState;
    if (VM_CurrentState) VM_CurrentState->pNewer = &st;
    VM_CurrentState = &st;

    VMBuffer_Build(b);
    st.pHandlers = b->m_pHandlers;
    st.pWordMap = b->m_pWordMap;
    bool ready = st.pHandlers != nullptr || b->m_size == 0;
    if (!st.pHandlers) st.codeLength = 0; // nothing to run without the decoded form

    if (locals)
    {
        st.pLocals = locals;
        st.localsBorrowed = 1;
    }
    else if (block->m_localsCount >= 1)
        st.pLocals = Locals_Create(block->m_localsCount);

    if (!ready) VM_Error("Out of memory decoding %s", block->m_pName ? block->m_pName : "<unknown>");
    if (g_VMDebuggerInterface || g_VMSlowDispatch) VM_RunLoop(&st, result, 0);
    else VM_RunLoopFast(&st, result);
    if (st.pStack) ReturnBlock(st.pStack); // a loop that never started

    VM_CurrentState = st.pOlder;
    if (VM_CurrentState) VM_CurrentState->pNewer = nullptr;
    VM_ArgCount = savedArgCount;
    VM_Args = savedArgs;
    if (st.localsBorrowed == 0 && st.pLocals)
    {
        FreeLocals(st.pLocals, 0);
        st.pLocals = nullptr;
    }
    if (VM_CurrentState == &st) VM_CurrentState = nullptr;
}

// [SECTION] Disassembly -------------------------------------------------------------------------------------

void VM_DisassembleWord(uint32_t w, const uint8_t* operand, char* out, size_t size)
{
    static const char kTypeLetter[16] = {'d', 'f', 'i', 'l', 'b', 'v', 's', 'x', '?', '?', '?', '?', '?', '?', '?', 'e'};
    const uint32_t op = VMWord::Opcode(w);
    int n = snprintf(out, size, "%08x %s.%c.%c imm=%d", w, g_VMOpcodeNames[op], kTypeLetter[VMWord::T1(w)],
                     kTypeLetter[VMWord::T2(w)], VMWord::Imm16(w));
    if (n < 0 || (size_t)n >= size || !operand || !VMWord::HasOperand(w)) return;
    switch (OperandSizeByType[VMWord::T1(w)])
    {
    case 4: snprintf(out + n, size - n, " [%08x]", Peek<uint32_t>(operand)); break;
    case 8: snprintf(out + n, size - n, " [%016" PRIx64 "]", Peek<uint64_t>(operand)); break;
    default: break;
    }
}
