// The interpreter: VM_Exec, the three dispatch loops (threaded, pre-decoded
// handlers, opcode table), stack growth, call frames and the instruction handlers
// this layer owns.
//
// Index of this file
//   [SECTION] Globals and stack access
//   [SECTION] Stack pool
//   [SECTION] Stack growth
//   [SECTION] Constant pushes, Dup, PopNull and Break
//   [SECTION] Branches
//   [SECTION] Calls, returns and frames
//   [SECTION] Callable values
//   [SECTION] Fast handlers
//   [SECTION] Handler table and selection (and the threaded loop's kinds)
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
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Instance/Instance.h"
#include "Files/Option/Option_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace vm;

// A handler call: may raise an error, allocate or run nested code. The guard is the
// catch step of script exceptions (Code_Exception): a native exception inside the
// handler resumes at a catch point or leaves this invocation, and a pending
// exception resumes here or ends this invocation.
#include "Files/Code/Code_Exception.h"
#define PROTECT(expr) VM_ProtectedCall([&]() -> uint8_t* { return (expr); }, sp, st)
// The collector's safe point before a handler (its stress steps, and the young
// collection a long script's allocations ask for): between instructions every
// value the code holds is on its stack or in its state, where the root scan finds it.
#define VM_SAFE_POINT() (__builtin_expect((g_GCStress | (int32_t)g_GCYoungDue) != 0, 0) ? GC_SafePoint() : (void)0)

// 1: VM_Exec runs the threaded loop (GCC's labels as values) where it ran the
// pre-decoded handler loop; 0: the handler loop.
#ifndef VM_THREADED_DISPATCH
#if defined(__GNUC__)
#define VM_THREADED_DISPATCH 1
#else
#define VM_THREADED_DISPATCH 0
#endif
#endif

// [SECTION] Globals and stack access ----------------------------------------------------

VMExecState* VM_CurrentState = nullptr;
int32_t VM_ArgCount = 0;
RValue* VM_Args = nullptr;
bool g_VMTrace = false;
bool g_VMTraceInstructions = false;
bool g_VMSlowDispatch = false;
bool g_VMDebuggerInterface = false;
int32_t VM_ConstructorCalls = 0;
int32_t VM_ExecNesting = 0;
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

// Every invocation takes a block and gives it back, thousands of times a frame:
// each thread keeps the last few it gave back of the runner's pool and takes them
// again without the lock. Cached blocks count as free. FreeAll (the shutdown) moves
// the pool to a new generation, which voids every cache.
namespace
{
std::atomic<uint32_t> g_stackPoolGeneration{1};

// n blocks (1 or -1) move from free to handed out. The counts are figures: plain
// atomic reads and writes, no locked read-modify-write on every invocation (two
// threads running scripts at once may lose an update, never harm the pool).
inline void CountBlock(int32_t& handedOut, int32_t& freeCount, int32_t n)
{
    __atomic_store_n(&handedOut, __atomic_load_n(&handedOut, __ATOMIC_RELAXED) + n, __ATOMIC_RELAXED);
    __atomic_store_n(&freeCount, __atomic_load_n(&freeCount, __ATOMIC_RELAXED) - n, __ATOMIC_RELAXED);
}

struct StackCache
{
    static constexpr int32_t CAPACITY = 4;
    uint32_t generation = 0;
    int32_t count = 0;
    bool closed = false; // the thread is ending: blocks go straight back
    uint8_t* blocks[CAPACITY] = {};
    // A thread that ends gives its blocks back.
    ~StackCache()
    {
        closed = true;
        if (generation != g_stackPoolGeneration.load(std::memory_order_acquire)) return;
        while (count > 0)
        {
            // Counted free when they were cached; Put counts a block coming back.
            CountBlock(g_VMStackPool.handedOut, g_VMStackPool.freeCount, 1);
            g_VMStackPool.Put(blocks[--count]);
        }
    }
};
thread_local StackCache t_stackCache;
} // namespace

uint8_t* VMStackPool::Get()
{
    if (this == &g_VMStackPool)
    {
        StackCache& cache = t_stackCache;
        if (cache.count > 0 && cache.generation == g_stackPoolGeneration.load(std::memory_order_acquire))
        {
            CountBlock(handedOut, freeCount, 1);
            return cache.blocks[--cache.count];
        }
    }
    WriteGuard guard(m_lock);
    if (!m_free)
    {
        uint8_t* raw = (uint8_t*)malloc(POOL_CHUNK_BYTES);
        if (!raw) return nullptr;
#ifndef NDEBUG
        memset(raw + 16, 0x78, POOL_CHUNK_BYTES - 16);
#endif
        Chunk* c = (Chunk*)raw;
        c->next = m_chunks;
        c->start = raw;
        // Contains reads the list without the lock: the chunk is whole before it is linked.
        __atomic_store_n(&m_chunks, c, __ATOMIC_RELEASE);
        uintptr_t first = ((uintptr_t)raw + 16 + POOL_BLOCK - 1) & ~(uintptr_t)(POOL_BLOCK - 1);
        for (int32_t i = POOL_BLOCKS_PER_CHUNK - 1; i >= 0; --i)
        {
            uint8_t* b = (uint8_t*)(first + (size_t)i * POOL_BLOCK);
            *(uint8_t**)b = m_free;
            m_free = b;
        }
        __atomic_fetch_add(&freeCount, POOL_BLOCKS_PER_CHUNK, __ATOMIC_RELAXED);
    }
    uint8_t* b = m_free;
    m_free = *(uint8_t**)b;
    CountBlock(handedOut, freeCount, 1);
    return b;
}

void VMStackPool::Put(uint8_t* block)
{
    if (this == &g_VMStackPool)
    {
        StackCache& cache = t_stackCache;
        const uint32_t now = g_stackPoolGeneration.load(std::memory_order_acquire);
        if (cache.generation != now)
        {
            cache.generation = now;
            cache.count = 0; // blocks of chunks that FreeAll freed
        }
        if (!cache.closed && cache.count < StackCache::CAPACITY)
        {
            cache.blocks[cache.count++] = block;
            CountBlock(handedOut, freeCount, -1);
            return;
        }
    }
    WriteGuard guard(m_lock);
    *(uint8_t**)block = m_free;
    m_free = block;
    CountBlock(handedOut, freeCount, -1);
}

bool VMStackPool::Contains(const uint8_t* p)
{
    // Chunks are only ever added (FreeAll runs at shutdown, with no script running).
    for (Chunk* c = __atomic_load_n(&m_chunks, __ATOMIC_ACQUIRE); c; c = c->next)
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
    if (this == &g_VMStackPool)
    {
        g_stackPoolGeneration.fetch_add(1, std::memory_order_acq_rel);
        t_stackCache.count = 0;
    }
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
    const int64_t room = sp - st->pStack;
    const int64_t need = amount > STACK_MARGIN ? amount : STACK_MARGIN;
    if (room >= need) return sp;
    // Every move copies the whole block: the block at least doubles, so deep
    // recursion copies each byte a bounded number of times in all.
    const int64_t least = (need - room + 0xFFF) & ~(int64_t)0xFFF;
    int64_t grow = st->stackSize > STACK_GROWTH ? st->stackSize : STACK_GROWTH;
    if (grow < least) grow = least;
    if (st->stackSize + grow > VM_MAX_STACK_BYTES) grow = VM_MAX_STACK_BYTES - st->stackSize;
    uint8_t* moved = grow >= least ? Grow(sp, st, (int32_t)grow) : nullptr;
    if (!moved) VM_Error("Out of memory growing the interpreter stack to %lld bytes", (long long)(st->stackSize + least));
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
    if (t == VT_Variable && RValue_Kind(*Val(sp)) == RVK_Unset)
        JS_ThrowReferenceError("DoPopNull : Could not find variable");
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

static void BadBranch(int32_t target, VMExecState* st)
{
    VM_Error("Invalid branch target %d in %s", target, st->pName ? st->pName : "<unknown>");
    EndCode(st);
}

// Targets outside the code or inside an operand are refused.
static inline void BranchTo(uint32_t w, VMExecState* st)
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

void VM_BranchTo(uint32_t w, VMExecState* st) { BranchTo(w, st); }

static uint8_t* H_B(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    BranchTo(w, st);
    return sp;
}

static uint8_t* H_BT(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    if (Peek<int32_t>(sp) != 0) BranchTo(w, st);
    return sp + 4;
}

static uint8_t* H_BF(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    if (Peek<int32_t>(sp) == 0) BranchTo(w, st);
    return sp + 4;
}

// [SECTION] Calls, returns and frames ---------------------------------------------------------------

// The state and the frame keep self and other, and the debug pair, side by side:
// each pair moves as one 16-byte copy, read as it was written.
static_assert(offsetof(VMExecState, pOther) == offsetof(VMExecState, pSelf) + 8 &&
                  offsetof(VMExecState, pDebugSource) == offsetof(VMExecState, pDebugPositions) + 8 &&
                  offsetof(VMCallFrame, pOther) == offsetof(VMCallFrame, pSelf) + 8 &&
                  offsetof(VMCallFrame, pDebugSource) == offsetof(VMCallFrame, pDebugPositions) + 8,
              "pairs lie side by side");
static inline __attribute__((always_inline)) void CopyPair(void* to, const void* from) { memcpy(to, from, 16); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CCodeBlock, m_pSource2) == offsetof(CCodeBlock, m_pPositions) + 8, "the debug pair");
#pragma GCC diagnostic pop

// Copies the 16-byte value at from to to in the pieces values are written in.
static inline __attribute__((always_inline)) void CopyValueFields(uint8_t* to, const uint8_t* from)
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

// Locals structs of finished calls, emptied and kept for the next call: making
// and freeing one costs the collector's table, root and set work every call.
// Only structs nothing can reach any more come here (the code did not ask to keep
// its locals); they stay live-locals roots while pooled, which marks nothing.
namespace
{
constexpr int32_t LOCALS_POOL_MAX = 64;
CScriptObject* g_localsPool[LOCALS_POOL_MAX];
int32_t g_localsPoolCount = 0;
} // namespace

static CScriptObject* AcquireLocals(int32_t n)
{
    if (n <= 0) return nullptr;
    if (g_localsPoolCount == 0) return Locals_Create(n);
    CScriptObject* o = g_localsPool[--g_localsPoolCount];
    o->m_slotCount = n;
    if ((uint32_t)n > o->m_slotCountMax) o->m_slotCountMax = (uint32_t)n;
    return o;
}

static void FreeLocals(CScriptObject* locals, int32_t mode)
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

static void FreeLocalsPool()
{
    while (g_localsPoolCount > 0) GC_FreeObject(g_localsPool[--g_localsPoolCount], 0);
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
static inline __attribute__((always_inline)) void RestoreCaller(VMExecState* st, VMCallFrame* f)
{
    uint8_t* top = Top(st);
    const int32_t calleeArgc = VM_ArgCount;
    RValue* calleeArgs = VM_Args;
    CopyPair(&st->pSelf, &f->pSelf);
    st->pCode = f->pCode;
    st->pc = f->pc;
    st->pBuffer = f->pBuffer;
    CopyPair(&st->pDebugPositions, &f->pDebugPositions);
    st->pName = f->pName;
    st->scratch = f->scratch;
    st->pFrame = f->framePos == -1 ? nullptr : top - f->framePos;
    if (st->localsBorrowed == 0 && st->pLocals) FreeLocals(st->pLocals, 1);
    else if (st->localsBorrowed == LOCALS_KEPT && st->pLocals) GC_RemoveLocals(st->pLocals); // the collector decides now
    st->pLocals = f->pLocals;
    st->localsBorrowed = f->localsBorrowed;
    st->pCodeWords = st->pBuffer->m_pCode;
    st->codeLength = st->pBuffer->m_size;
    if (!st->pBuffer->m_pHandlers) VMBuffer_Build(st->pBuffer);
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
    // The caller's slot is a 16-byte value: a typed result becomes one first, as at
    // the outermost level (copying only its own bytes left the rest of the slot
    // unwritten), and a type code that names no item gives undefined.
    if (t != VT_Variable)
        sp = t <= VT_DebugString || t == VT_Int16 ? NormaliseResult(sp, t) : PushValue(sp, RValue_Undefined());
    VMCallFrame* f = (VMCallFrame*)st->pFrame;
    CheckFrame(f);
    const int32_t calleeArgc = VM_ArgCount;
    st->callDepth--;
    RestoreCaller(st, f);
    uint8_t* dst = (uint8_t*)f + offsetof(VMCallFrame, returnSlot) + 16 * (size_t)calleeArgc;
    // The callee's items lie below its frame: the copy never overlaps.
    memcpy(dst, sp, 16);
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
    RValue* a = Val(sp);
    for (int32_t i = n; i > 0; --i, ++a)
        if (__builtin_expect(RValue_IsCounted(*a), 0)) RValue_Free(a);
    uint8_t* slot = sp + 16 * (ptrdiff_t)n - 16; // n = 0: the slot below sp
    CopyValueFields(slot, (const uint8_t*)&result); // a routine's result is written field by field
    return slot;
}

static bool ValidStart(const CCodeBlock* code)
{
    const VMBuffer* b = code->m_pVM;
    return b && code->m_startOffset >= 0 && code->m_startOffset <= b->m_size && (code->m_startOffset & 3) == 0;
}

// Builds the frame of a checked call below its n (padded) arguments at sp and
// switches the state to the callee; returns the frame.
static inline __attribute__((always_inline)) uint8_t* EnterScript(CCodeBlock* callee, const char* name, int32_t n,
                                                                  uint8_t* sp, VMExecState* st, CScriptObject* locals)
{
    uint8_t* top = Top(st);
    VMCallFrame* f = (VMCallFrame*)(sp - sizeof(VMCallFrame));
    // Every field is written (the return slot is the callee's to fill).
    f->marker = VM_FRAME_MARKER;
    f->reserved = 0;
    f->pTry = nullptr;
    f->pc = st->pc;
    f->scratch = st->scratch;
    f->argCount = VM_ArgCount;
    f->framePos = st->pFrame ? (int32_t)(top - st->pFrame) : -1;
    f->localsBorrowed = st->localsBorrowed;
    f->argsPos = (int32_t)(top - (uint8_t*)VM_Args);
    CopyPair(&f->pSelf, &st->pSelf);
    f->pCode = st->pCode;
    f->pBuffer = st->pBuffer;
    CopyPair(&f->pDebugPositions, &st->pDebugPositions);
    f->pName = st->pName;
    f->pLocals = st->pLocals;

    VMBuffer* b = callee->m_pVM;
    st->pc = callee->m_startOffset;
    st->pCode = callee;
    st->pBuffer = b;
    st->pCodeWords = b->m_pCode;
    st->codeLength = b->m_size;
    CopyPair(&st->pDebugPositions, &callee->m_pPositions);
    st->pName = name ? name : callee->m_pName;
    st->scratch = 0;
    st->pFrame = (uint8_t*)f;
    st->pArgs = (RValue*)sp;
    st->argCount = n;
    if (!b->m_pHandlers) VMBuffer_Build(b);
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
        st->pLocals = callee->m_localsCount >= 1 ? AcquireLocals(callee->m_localsCount) : nullptr;
        st->localsBorrowed = 0;
    }
    st->callDepth++;
    return (uint8_t*)f;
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
    if ((callee->m_flags & 0x80000000u) && VM_ConstructorCalls <= 0)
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
    // Room for the padded arguments, the frame and the usual margin.
    const int32_t need = STACK_GROWTH + 16 * extra + (int32_t)sizeof(VMCallFrame);
    if (sp - st->pStack < need && !(sp = VM_GrowStack(sp, st, need))) return nullptr;
    if (extra)
    {
        memmove(sp - 16 * extra, sp, 16 * (size_t)n);
        sp -= 16 * extra;
        for (int32_t i = n; i < d; ++i) *Val(sp + 16 * i) = RValue_Undefined();
        n = d;
    }
    uint8_t* f = EnterScript(callee, name, n, sp, st, locals);
    const VMBuffer* b = callee->m_pVM;
    // Traced calls print a line each: the trace is set before any code runs, and a
    // traced game vets nothing.
    if (callee->m_entryIndex < 0 && b->m_pKinds && !(callee->m_flags & 0x80000000u) &&
        callee->m_startOffset < b->m_size && !g_VMTrace)
    {
        callee->m_entryIndex = b->m_pWordMap[callee->m_startOffset / 4]; // -1 inside an operand
        if (callee->m_entryIndex >= 0)
        {
            callee->m_fastArgs = callee->m_argCount;
            callee->m_entryLocals = (callee->m_flags & 4) ? -1 : callee->m_localsCount;
            callee->m_entryName = name ? name : callee->m_pName;
        }
    }
    return f;
}

static inline __attribute__((always_inline)) uint8_t* CallBuiltin(int32_t id, int32_t n, uint8_t* sp, VMExecState* st)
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
        // The script id is the value on top; it is consumed (so it counts as one
        // of the n values: with none there is nothing to call).
        if (n < 1)
        {
            VM_Error("Call :: Execution Error - no script id for function id %d", id);
            return StoreCallResult(sp, 0, RValue_Undefined());
        }
        const int32_t sid = VXGI32(Val(sp), 0); // saturating: any number gives a defined id
        if (RValue_IsCounted(*Val(sp))) RValue_Free(Val(sp));
        sp += 16;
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
    if (n == 0 && !(sp = VM_EnsureStack(sp, st, 16))) return nullptr;
    RValue result = RValue_Undefined();
    Extension_CallFunction(st->pSelf, st->pOther, id - FUNC_EXTENSION_BASE, n, Val(sp), &result);
    VM_CurrentState = st;
    return StoreCallResult(sp, n, result);
}

static uint8_t* CallValue(int32_t n, uint8_t* sp, VMExecState* st);

static uint8_t* H_Call(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    int32_t n = (int32_t)VMWord::UImm16(w);
    if (VMWord::T1(w) == VT_Int32) return CallById(Peek<int32_t>(op), n, sp, st);
    if (VMWord::T1(w) == VT_Variable) return CallValue(n, sp, st);
    VM_Error("DoCall :: Execution Engine type error");
    return sp;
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

// [SECTION] Callable values -----------------------------------------------------------------------
//
// The value form of Call: [callee][context][argument 0 .. n-1] from sp upward. The
// result replaces them all, in the slot of the last argument (the context's slot
// for n = 0).

namespace
{
// The first active instance a number or handle names (an id from 100000, else an
// object index).
CScriptObject* InstanceNamed(int32_t n)
{
    CInstance* inst = n >= 100000 ? VM_FindInstanceById(n) : Instance_FindFirstOfObjectQuiet(n);
    return inst && inst->IsActive() ? inst : nullptr;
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

static uint8_t* CallValue(int32_t n, uint8_t* sp, VMExecState* st)
{
    uint8_t* args = sp + 32;
    // The callee and the context are consumed here: their slots may hold padding
    // or the frame once the call is made.
    RValue callee = *Val(sp), context = *Val(sp + 16);
    *Val(sp) = RValue_Undefined();
    *Val(sp + 16) = RValue_Undefined();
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
    const bool contextOption = g_Options.methodCallSelf && fromValue;
    CScriptObject* self;
    CScriptObject* other;

    if (CScriptDef* entry = m->m_scriptFunction)
    {
        CCodeBlock* code = entry->code;
        if (!code)
        {
            VM_Error("call to non-existent script\n");
            return StoreCallResult(args, n, RValue_Undefined());
        }
        if (m->IsBound())
        {
            self = m->BoundObject();
            CScriptObject* byContext;
            other = contextOption && ContextObject(context, st, &byContext) ? byContext : st->pOther;
        }
        else
        {
            other = contextOption ? st->pSelf : st->pOther;
            if (!ContextObject(context, st, &self)) self = nullptr;
        }
        TempRoot keep(m); // a temporary method (and what it binds) lives through the set-up
        CScriptObject* locals = nullptr;
        if (!(code->m_flags & 4) && code->m_localsCount >= 1)
        {
            locals = AcquireLocals(code->m_localsCount);
            if (locals && RValue_Kind(m->m_heldValue) == RVK_Struct) locals->m_prevFree = m->m_heldValue.pObj;
        }
        int32_t count = n;
        const int32_t length = Method_DeclaredLength(m);
        if (length > n)
        {
            const int32_t extra = length - n;
            if (!(args = VM_EnsureStack(args, st, 16 * (size_t)extra)))
            {
                if (locals) FreeLocals(locals, 0);
                return nullptr;
            }
            memmove(args - 16 * extra, args, 16 * (size_t)n);
            args -= 16 * extra;
            for (int32_t i = n; i < length; ++i) *Val(args + 16 * i) = RValue_Undefined();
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
        if (locals) st->localsBorrowed = (code->m_flags & 2) ? LOCALS_KEPT : 0;
        st->pSelf = self;
        st->pOther = other;
        return r;
    }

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
        if (n == 0 && !(args = VM_EnsureStack(args, st, 16))) return nullptr;
        RValue result = RValue_Undefined();
        {
            TempRoot root(nullptr);
            // The callee value has left the stack: without a root of its own, a
            // collection in the routine could free the method and what it binds.
            TempRoot keep(m);
            if (m->m_extensionIndex >= 0)
                Extension_CallFunction(self, other, m->m_extensionIndex, n, Val(args), &result);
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
        if (g_Options.methodCallSelf && fromValue) other = self;
        self = m->BoundObject();
    }
    if (argc < 0) argc = 0;
    // Copies of the arguments, released however the call ends.
    struct Copies
    {
        RValue local[8];
        RValue* values;
        int32_t count = 0;
        explicit Copies(int32_t n)
            : values(n <= 8 ? local : (RValue*)MemMgr_Alloc(sizeof(RValue) * (size_t)n))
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
        Extension_CallFunction(self, other, m->m_extensionIndex, argc, copies.values, result);
    else
        Method_Invoke(self, other, result, m, argc, copies.values);
    return result;
}

namespace
{
using StaticCache = CHashMap<int32_t, CScriptObject*, HashKey::Int>;
StaticCache* g_pStaticCache = nullptr;
} // namespace

CScriptObject* VM_GetStaticStruct(int32_t id)
{
    if (id < FUNC_SCRIPT_BASE) return nullptr;
    if (!g_pStaticCache)
    {
        void* mem = MemMgr_Alloc(sizeof(StaticCache));
        if (mem) g_pStaticCache = new (mem) StaticCache(8);
    }
    if (g_pStaticCache)
        if (CScriptObject** hit = g_pStaticCache->Find(id)) return *hit;
    const int32_t index = id - FUNC_SCRIPT_BASE;
    CCodeBlock* code = nullptr;
    if (CScriptDef* entry = Script_FindByCodeIndex(index)) code = entry->code;
    for (CCodeBlock* b = g_pFirstCodeBlock; b && !code; b = b->m_pNext)
        if (b->m_codeIndex == index) code = b;
    CScriptObject* s = Struct_GetStatic(code);
    if (g_pStaticCache) g_pStaticCache->Insert(id, s);
    return s;
}

char* VM_StrDup(const char* text)
{
    if (!text) return nullptr;
    size_t n = strlen(text);
    char* copy = (char*)MemMgr_AllocNoClear(n + 1);
    if (copy) memcpy(copy, text, n + 1);
    return copy;
}

void VM_ClearCaches()
{
    FreeLocalsPool();
    if (g_pStaticCache)
    {
        g_pStaticCache->~StaticCache();
        MemMgr_Free(g_pStaticCache);
        g_pStaticCache = nullptr;
    }
    Method_FreeCaches();
}

// [SECTION] Fast handlers ------------------------------------------------------------------------
//
// Chosen at pre-decoding for the commonest forms; each takes the general handler
// for anything but the plain case, so messages and conversions stay in one place.

// push.v argbuiltin.argumentK (K < 8): the argument slot is fixed by the handler.
template <int K> static uint8_t* H_PushArgument(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    if (K < VM_ArgCount && VM_Args)
    {
        const RValue* a = &VM_Args[K];
        if (RValue_Kind(*a) != RVK_Unset)
        {
            sp -= 16;
            RValue* slot = Val(sp);
            slot->flags = a->flags;
            slot->kind = a->kind;
            if (RValue_IsCounted(*a)) RValue_CopyRefPayload(slot, a);
            else slot->v64 = a->v64;
            return sp;
        }
    }
    return DoPushVariable(w, sp, op, st);
}
static const VMHandler kPushArgument[8] = {H_PushArgument<0>, H_PushArgument<1>, H_PushArgument<2>,
                                           H_PushArgument<3>, H_PushArgument<4>, H_PushArgument<5>,
                                           H_PushArgument<6>, H_PushArgument<7>};

static uint8_t* H_PushInt32(uint32_t, uint8_t* sp, const uint8_t* op, VMExecState*)
{
    sp -= 4;
    memcpy(sp, op, 4);
    return sp;
}

// A comparison whose next instruction is bt or bf takes that branch itself: the
// branch is not dispatched (the commonest pair in compiled conditions). slot is
// where the comparison's int32 result goes when it stays on the stack.
static inline uint8_t* PushOrBranch(int32_t r, uint8_t* slot, VMExecState* st)
{
    const int32_t at = st->pc;
    if (at < st->codeLength)
    {
        const uint32_t next = st->pCodeWords[(uint32_t)at / 4];
        const uint32_t top = next >> 24;
        if (top == OP_BF || top == OP_BT)
        {
            st->currentOffset = at;
            st->pc = at + 4;
            st->nextIndex++; // past the branch's own entry
            if ((r != 0) == (top == OP_BT)) BranchTo(next, st);
            return slot + 4;
        }
    }
    Poke(slot, r);
    return slot;
}

// set.i.v with a real value beneath the int32.
static uint8_t* H_SetIntValue(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    const RValue* l = Val(sp + 4);
    if (RValue_Kind(*l) != RVK_Number) return DoSet(w, sp, op, st);
    const int32_t r = VM_DecideNumber(l->val - (double)Peek<int32_t>(sp), VMWord::CmpKind(w));
    return PushOrBranch(r, sp + 16, st);
}

// set.i.i: two int32s (their difference never overflows 64 bits).
static uint8_t* H_SetInts(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    const int64_t d = (int64_t)Peek<int32_t>(sp + 4) - (int64_t)Peek<int32_t>(sp);
    return PushOrBranch(VM_DecideNumber((double)d, VMWord::CmpKind(w)), sp + 4, st);
}

// add.i.i and sub.i.i: int32 arithmetic wraps.
template <bool SUB> static uint8_t* H_ArithInts(uint32_t, uint8_t* sp, const uint8_t*, VMExecState*)
{
    const uint32_t a = (uint32_t)Peek<int32_t>(sp + 4), b = (uint32_t)Peek<int32_t>(sp);
    Poke(sp + 4, (int32_t)(SUB ? a - b : a + b));
    return sp + 4;
}

// sub.i.v and add.i.v with a real value beneath the int32: the value's slot takes
// the result and keeps its flags.
template <bool SUB> static uint8_t* H_ArithIntValue(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    RValue* l = Val(sp + 4);
    if (RValue_Kind(*l) != RVK_Number) return SUB ? DoSub(w, sp, op, st) : DoAdd(w, sp, op, st);
    const double b = (double)Peek<int32_t>(sp);
    l->val = SUB ? l->val - b : l->val + b;
    l->kind = RVK_Number;
    return sp + 4;
}

// add.v.v and sub.v.v of two reals.
template <bool SUB> static uint8_t* H_ArithValues(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    const RValue* r = Val(sp);
    RValue* l = Val(sp + 16);
    if (RValue_Kind(*r) != RVK_Number || RValue_Kind(*l) != RVK_Number)
        return SUB ? DoSub(w, sp, op, st) : DoAdd(w, sp, op, st);
    l->val = SUB ? l->val - r->val : l->val + r->val;
    l->kind = RVK_Number;
    return sp + 16;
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
    if (index == OP_Pop && operand && VM_PopLocalTypedForm(w, Peek<uint32_t>(operand))) return DoPopLocalTyped;
    // A whole local read with the target in the immediate.
    if (index == OP_Push && (w & 0x40FFFFFFu) == 0x4005FFF9u && operand &&
        (Peek<uint32_t>(operand) & VARREF_ACCESS_MASK) == 0xA0000000u)
        return DoPushLocalFast;
    if (index == OP_Conv && (w & 0x00FF0F00u) == 0x00520000u) return DoConvInt32ToValue;
    if (index == OP_Push && VMWord::T1(w) == VT_Int32 && operand) return H_PushInt32;
    // A whole argumentK built-in with the target in the immediate.
    if (index == OP_Push && VMWord::T1(w) == VT_Variable && VMWord::Imm16(w) == -15 && operand &&
        (Peek<uint32_t>(operand) & VARREF_ACCESS_MASK) == 0xA0000000u)
    {
        const int32_t slot = (int32_t)(Peek<uint32_t>(operand) & VARREF_INDEX_MASK) - (Variable_BuiltIn_InstanceCount() + 2);
        if (slot >= 0 && slot < 8) return kPushArgument[slot];
    }
    if (VMWord::T1(w) == VT_Int32 && VMWord::T2(w) == VT_Variable)
    {
        if (index == OP_Set) return H_SetIntValue;
        if (index == OP_Sub) return H_ArithIntValue<true>;
        if (index == OP_Add) return H_ArithIntValue<false>;
    }
    if (VMWord::T1(w) == VT_Int32 && VMWord::T2(w) == VT_Int32)
    {
        if (index == OP_Set) return H_SetInts;
        if (index == OP_Sub) return H_ArithInts<true>;
        if (index == OP_Add) return H_ArithInts<false>;
    }
    if (VMWord::T1(w) == VT_Variable && VMWord::T2(w) == VT_Variable)
    {
        if (index == OP_Add) return H_ArithValues<false>;
        if (index == OP_Sub) return H_ArithValues<true>;
    }
    if (index == OP_Call && VMWord::T1(w) == VT_Int32 && operand)
    {
        int32_t f = Peek<int32_t>(operand);
        if (f >= 0 && f < FUNC_SCRIPT_BASE) return H_CallBuiltinFast;
        if (f >= FUNC_SCRIPT_BASE && f <= FUNC_EXTENSION_BASE && f != FUNC_SCRIPT_FROM_STACK) return H_CallScriptFast;
    }
    return g_VMHandlerTable[index];
}

// Kinds of the threaded loop. Each is chosen only for the instruction's canonical
// length (an operand exactly where the form has one), so the loop steps by a
// constant; anything else calls the selected handler.
namespace
{
enum : uint8_t
{
    K_Call = VM_KIND_CALL,
    K_End = VM_KIND_END,
    K_Inside = VM_KIND_INSIDE,
    K_PushInt32,   // push.i with its operand
    K_PushI,       // pushi.e
    K_PushArg0,    // push.v argbuiltin.argumentK, K < 8: K_PushArg0 + K
    K_ConvI2V = K_PushArg0 + 8,
    K_SetIntValue, // set.i.v
    K_SetInts,     // set.i.i
    K_AddInts,
    K_SubInts,
    K_AddIntValue,
    K_SubIntValue,
    K_AddValues,
    K_SubValues,
    K_B,
    K_BT,
    K_BF,
    K_CallScript,  // call.i of a script id
    K_CallBuiltin, // call.i of a builtin id
    K_RetV,        // ret.v
    K_Exit,        // exit without an operand
    K_PopNullV,
    K_PopNull4,
    K_PopNull8,
    K_Dup4,        // dup.i 0
    K_SetIntValueBr, // set.i.v followed by bt or bf: the pair runs as one
    K_SetIntsBr,     // set.i.i followed by bt or bf
    // push.v argumentK (K < 4), push.i N and then a fused set.i.v with its branch,
    // a sub.i.v or an add.i.v: the commonest tests and steps of an argument.
    // The comparisons: K_ArgCmpBr0 + (K * 6 + comparison - 1) * 2 + (1 for bt).
    K_ArgCmpBr0,
    K_ArgSub0 = K_ArgCmpBr0 + 48,
    K_ArgAdd0 = K_ArgSub0 + 4,
    K_PushLocal = K_ArgAdd0 + 4, // push.v local.x, whole, target in the immediate
    K_Count
};
} // namespace

uint8_t VM_SelectKind(VMHandler h, uint32_t w, const uint8_t* operand)
{
    const bool withOperand = VMWord::HasOperand(w) && operand;
    const bool bare = !VMWord::HasOperand(w);
    if (h == H_PushInt32) return withOperand ? K_PushInt32 : K_Call;
    if (h == H_PushI) return bare ? K_PushI : K_Call;
    for (int32_t k = 0; k < 8; ++k)
        if (h == kPushArgument[k]) return withOperand ? (uint8_t)(K_PushArg0 + k) : (uint8_t)K_Call;
    if (h == DoConvInt32ToValue) return bare ? K_ConvI2V : K_Call;
    if (h == DoPushLocalFast) return withOperand ? K_PushLocal : K_Call;
    if (!bare && h != H_CallScriptFast && h != H_CallBuiltinFast) return K_Call;
    if (h == H_SetIntValue) return K_SetIntValue;
    if (h == H_SetInts) return K_SetInts;
    if (h == H_ArithInts<false>) return K_AddInts;
    if (h == H_ArithInts<true>) return K_SubInts;
    if (h == H_ArithIntValue<false>) return K_AddIntValue;
    if (h == H_ArithIntValue<true>) return K_SubIntValue;
    if (h == H_ArithValues<false>) return K_AddValues;
    if (h == H_ArithValues<true>) return K_SubValues;
    if (h == H_B) return K_B;
    if (h == H_BT) return K_BT;
    if (h == H_BF) return K_BF;
    if (h == H_CallScriptFast) return withOperand ? K_CallScript : K_Call;
    if (h == H_CallBuiltinFast) return withOperand ? K_CallBuiltin : K_Call;
    if (h == H_Ret && VMWord::TByte(w) == VT_Variable) return K_RetV;
    if (h == H_Exit) return K_Exit; // bare here
    if (h == H_PopNull && w <= 0xFEFFFFFFu)
    {
        switch (VMWord::TByte(w))
        {
        case VT_Variable: return K_PopNullV;
        case VT_Float:
        case VT_Int32:
        case VT_Bool: return K_PopNull4;
        case VT_Double:
        case VT_Int64: return K_PopNull8;
        default: return K_Call;
        }
    }
    if (h == H_Dup && (w & 0x00FFFFFFu) == 0x00020000u) return K_Dup4;
    return K_Call;
}

uint8_t VM_CheckBranchKind(uint8_t kind, bool targetOk)
{
    return (kind == K_B || kind == K_BT || kind == K_BF) && !targetOk ? (uint8_t)K_Call : kind;
}

uint8_t VM_FuseTriple(uint8_t first, uint8_t second, uint8_t third, uint32_t thirdWord, uint32_t fourthWord,
                      bool fourthTargetOk)
{
    if (first < K_PushArg0 || first >= K_PushArg0 + 4 || second != K_PushInt32) return first;
    const uint8_t k = (uint8_t)(first - K_PushArg0);
    const uint32_t cmp = VMWord::CmpKind(thirdWord);
    if (third == K_SetIntValueBr && cmp >= CMP_LT && cmp <= CMP_GT && fourthTargetOk)
        return (uint8_t)(K_ArgCmpBr0 + (k * 6 + cmp - 1) * 2 + ((fourthWord >> 24) == OP_BT ? 1 : 0));
    if (third == K_SubIntValue) return (uint8_t)(K_ArgSub0 + k);
    if (third == K_AddIntValue) return (uint8_t)(K_ArgAdd0 + k);
    return first;
}

uint8_t VM_FuseKind(uint8_t kind, uint32_t next, bool nextTargetOk)
{
    const uint32_t top = next >> 24;
    if ((top != OP_BF && top != OP_BT) || !nextTargetOk) return kind;
    if (kind == K_SetIntValue) return K_SetIntValueBr;
    if (kind == K_SetInts) return K_SetIntsBr;
    return kind;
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
                    const uint32_t* at = st->pCodeWords + (uint32_t)pc / 4; // pc >= 0 here
                    const uint32_t w = *at;
                    st->pc = pc + (int32_t)VMWord::Length(w);
                    sp = PROTECT((VM_SAFE_POINT(), handler(w, sp, (const uint8_t*)(at + 1), st)));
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
        else if (st->pc < st->codeLength && VM_VerifyRefused(st->pBuffer)) // it dispatches by opcode
            sp = VM_RefusedCode(0, sp, nullptr, st);
        while (st->pc < st->codeLength)
        {
            if (sp - st->pStack < STACK_MARGIN && !(sp = VM_GrowStack(sp, st, STACK_MARGIN))) goto out_of_memory;
            const int32_t pc = st->pc;
            st->currentOffset = pc;
            const uint32_t* at = st->pCodeWords + (uint32_t)pc / 4; // pc >= 0 here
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
            sp = PROTECT((VM_SAFE_POINT(), handler(w, sp, (const uint8_t*)(at + 1), st)));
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

// The threaded loop: computed-goto dispatch over the per-word kind array, with the
// position (ip), the code and the stack pointer in locals. The kind of the word at
// ip lies kindDelta bytes after it, so dispatch is one load off ip; the
// instruction index is looked up only where the state needs it. Forms with a kind run
// inline; the rest call their handler through CALL_HANDLER, which stores the
// position into the state first (handlers and error reports read it) and reloads
// everything after (a handler may branch, call, return or resume at a catch).
//
// Exceptions: one try around the loop in place of one per handler. handlerSp is
// the stack pointer at the start of the handler that is running, null outside
// one: an exception raised outside a handler (stack growth, the loop's own
// checks) leaves the loop as the other loops let it. The pending-exception watch
// is tested after handlers, calls, returns and at the end of the code: the inline
// forms neither raise nor change what the machinery watches.
#if VM_THREADED_DISPATCH
// Whether the running threaded loop has left the state's derived fields and the
// argument globals to be filled (see there).
static constinit thread_local bool t_VMDerivedStale = false;

void VM_RunLoopThreaded(VMExecState* st, RValue* result)
{
    static const void* const kLabels[] = {
        &&L_Call,      &&L_End,         &&L_Inside,     &&L_PushInt32,  &&L_PushI,      &&L_PushArg0,    &&L_PushArg1,
        &&L_PushArg2,  &&L_PushArg3,    &&L_PushArg4,   &&L_PushArg5,   &&L_PushArg6,    &&L_PushArg7,
        &&L_ConvI2V,   &&L_SetIntValue, &&L_SetInts,    &&L_AddInts,    &&L_SubInts,     &&L_AddIntValue,
        &&L_SubIntValue, &&L_AddValues, &&L_SubValues,  &&L_B,          &&L_BT,          &&L_BF,
        &&L_CallScript, &&L_CallBuiltin, &&L_RetV,      &&L_Exit,      &&L_PopNullV,   &&L_PopNull4,    &&L_PopNull8,
        &&L_Dup4,      &&L_SetIntValueBr, &&L_SetIntsBr,
#define ARG_CMP_LABELS(k_)                                                                                            \
    &&L_ArgCmp##k_##LT0, &&L_ArgCmp##k_##LT1, &&L_ArgCmp##k_##LE0, &&L_ArgCmp##k_##LE1, &&L_ArgCmp##k_##EQ0,          \
        &&L_ArgCmp##k_##EQ1, &&L_ArgCmp##k_##NE0, &&L_ArgCmp##k_##NE1, &&L_ArgCmp##k_##GE0, &&L_ArgCmp##k_##GE1,      \
        &&L_ArgCmp##k_##GT0, &&L_ArgCmp##k_##GT1
        ARG_CMP_LABELS(0), ARG_CMP_LABELS(1), ARG_CMP_LABELS(2), ARG_CMP_LABELS(3),
#undef ARG_CMP_LABELS
        &&L_ArgSub0,   &&L_ArgSub1,   &&L_ArgSub2,   &&L_ArgSub3,
        &&L_ArgAdd0,   &&L_ArgAdd1,   &&L_ArgAdd2,   &&L_ArgAdd3,
        &&L_PushLocal,
    };
    static_assert(sizeof kLabels / sizeof kLabels[0] == K_Count, "one label per kind");
    uint8_t* sp = st->pFrame;
    const int32_t savedArgCount = VM_ArgCount;
    VM_CurrentState = st;
    uint8_t* handlerSp = nullptr;
    const uint32_t* words = nullptr;
    const uint32_t* ip = nullptr;
    ptrdiff_t kindDelta = 0;
    // The state's code words, length, handlers and map follow its buffer, and the
    // argument globals follow args and argc. Inline calls and returns leave them to
    // be filled when something may read them: before a handler and wherever the
    // loop leaves its inline forms. The flag lives in memory (every path out of the
    // loop clears it, so a nested loop finds it clear): a register is worth more to
    // dispatch than to a flag read only on the way to a handler.
    t_VMDerivedStale = false;
    const uint8_t* stackBase = nullptr; // the block spFloor and top were taken from
    uint8_t* spFloor = nullptr;
    uint8_t* top = nullptr; // the stack block's top, which frame positions count from
    // The instruction word, read where a form needs it.
#define w (*ip)
    // VM_Args and VM_ArgCount change only in handlers, calls and returns: copies,
    // refreshed wherever the loop reloads (argc is 0 when args is null).
    RValue* args = nullptr;
    int32_t argc = 0;

    // The instruction's own offset, and the state a handler expects to see.
#define CUR_OFFSET() ((int32_t)((ip - words) * 4))
#define CUR_INDEX() (st->pWordMap[ip - words])
#define KIND_AT(p_) (*(const int32_t*)((const char*)(p_) + kindDelta))
    // The code of buffer b_ (decoded): its words and their kinds.
#define SYNC_DERIVED()                                                                                                \
    do                                                                                                                \
    {                                                                                                                 \
        if (__builtin_expect(t_VMDerivedStale, 0))                                                                    \
        {                                                                                                             \
            st->pCodeWords = st->pBuffer->m_pCode;                                                                    \
            st->codeLength = st->pBuffer->m_size;                                                                     \
            st->pHandlers = st->pBuffer->m_pHandlers;                                                                 \
            st->pWordMap = st->pBuffer->m_pWordMap;                                                                   \
            VM_Args = st->pArgs = args;                                                                               \
            VM_ArgCount = st->argCount = argc;                                                                        \
            VM_ArrayOwner = (int64_t)(intptr_t)st->pSelf;                                                             \
            t_VMDerivedStale = false;                                                                                 \
        }                                                                                                             \
    } while (0)
#define LOAD_CODE(b_)                                                                                                 \
    do                                                                                                                \
    {                                                                                                                 \
        words = (b_)->m_pCode;                                                                                        \
        kindDelta = (const char*)(b_)->m_pKinds - (const char*)words;                                                 \
    } while (0)
#define DISPATCH()                                                                                                    \
    do                                                                                                                \
    {                                                                                                                 \
        if (__builtin_expect(sp < spFloor, 0)) goto grow;                                                             \
        goto* kLabels[KIND_AT(ip)];                                                                                   \
    } while (0)
    // After a form that did not lower sp: the margin still holds.
#define DISPATCH_UP() goto* kLabels[KIND_AT(ip)]
    // Moves on by words_ with the stack pointer sp_, checking the margin (STEP) or
    // not (STEP_UP, after a form that did not lower sp).
#define STEP_THEN(words_, sp_, dispatch_)                                                                             \
    do                                                                                                                \
    {                                                                                                                 \
        sp = (sp_);                                                                                                   \
        ip += (words_);                                                                                               \
        dispatch_;                                                                                                    \
    } while (0)
#define STEP(words_, sp_) STEP_THEN(words_, sp_, DISPATCH())
#define STEP_UP(words_, sp_) STEP_THEN(words_, sp_, DISPATCH_UP())
#define AFTER_HANDLER()                                                                                               \
    do                                                                                                                \
    {                                                                                                                 \
        handlerSp = nullptr;                                                                                          \
        if (__builtin_expect(VM_PendingException.watch != 0, 0) && sp) sp = VM_AfterHandler(sp, st);                 \
        if (!sp) goto out_of_memory;                                                                                  \
        goto reload;                                                                                                  \
    } while (0)
    // A handler that went on to the next instruction of the same code on the same
    // stack block (most do) needs no reload: the loop steps on as an inline form does.
#define CALL_HANDLER(expr)                                                                                            \
    do                                                                                                                \
    {                                                                                                                 \
        SYNC_DERIVED();                                                                                               \
        const int32_t at_ = CUR_OFFSET();                                                                             \
        const int32_t next_ = at_ + (int32_t)VMWord::Length(w);                                                       \
        st->currentOffset = at_;                                                                                      \
        st->pc = next_;                                                                                               \
        st->nextIndex = st->pWordMap[(uint32_t)at_ / 4] + 1;                                                          \
        const VMBuffer* const before_ = st->pBuffer;                                                                  \
        handlerSp = sp;                                                                                               \
        sp = (VM_SAFE_POINT(), (expr));                                                                               \
        if (__builtin_expect(VM_PendingException.watch != 0 || !sp, 0)) AFTER_HANDLER();                              \
        handlerSp = nullptr;                                                                                          \
        if (__builtin_expect(st->pc == next_ && st->pBuffer == before_ && st->pStack == stackBase, 1))                \
        {                                                                                                             \
            ip = (const uint32_t*)((const char*)words + next_);                                                       \
            args = VM_Args;                                                                                           \
            argc = args ? VM_ArgCount : 0;                                                                            \
            DISPATCH();                                                                                               \
        }                                                                                                             \
        goto reload;                                                                                                  \
    } while (0)
    // The branch of word w_ at ip (the offset counts from the branch itself). The
    // inline branch kinds are chosen only for targets that are instructions or the
    // end (its kind is K_End), so nothing is checked here.
#define BRANCH(w_)                                                                                                    \
    do                                                                                                                \
    {                                                                                                                 \
        ip += VMWord::Branch(w_);                                                                                     \
        DISPATCH_UP();                                                                                                \
    } while (0)
    // A comparison result r that stays on the stack (in slot_): a bt or bf after it
    // with a sound target would have been fused with it.
#define PUSH_RESULT(r_, slot_)                                                                                        \
    do                                                                                                                \
    {                                                                                                                 \
        Poke((slot_), (int32_t)(r_));                                                                                 \
        STEP_UP(1, (slot_));                                                                                          \
    } while (0)

    // The decoded pair of a comparison and the bt or bf after it.
#define FUSED_BRANCH(r_, slot_)                                                                                       \
    do                                                                                                                \
    {                                                                                                                 \
        const uint32_t next_ = ip[1];                                                                                 \
        sp = (slot_) + 4;                                                                                             \
        ++ip;                                                                                                         \
        if (((r_) != 0) == ((next_ >> 24) == OP_BT)) BRANCH(next_);                                                   \
        STEP_UP(1, sp);                                                                                               \
    } while (0)

    bool returnsTop = false; // plain_return: ret.v (true) or exit

    if (st->pc < st->codeLength && InstructionAt(st) < 0)
    {
        VM_Error("Invalid code offset %d in %s", st->pc, st->pName ? st->pName : "<unknown>");
        EndCode(st);
    }
resume:
    try
    {
        goto reload;

    reload:
        if (st->pc >= st->codeLength) goto code_end;
        stackBase = st->pStack;
        spFloor = st->pStack + STACK_MARGIN;
        top = st->pStack + st->stackSize;
        args = VM_Args;
        argc = args ? VM_ArgCount : 0;
        if (__builtin_expect(!st->pBuffer->m_pKinds || st->pc < 0 || (st->pc & 3) || st->pWordMap[st->pc / 4] < 0, 0))
        {
            // A start or return offset inside an operand, or code that could not be
            // decoded.
            handlerSp = nullptr;
            VM_Error("Invalid code offset %d in %s", st->pc, st->pName ? st->pName : "<unknown>");
            EndCode(st);
            goto code_end;
        }
        LOAD_CODE(st->pBuffer);
        ip = words + st->pc / 4;
        DISPATCH();

    grow:
        SYNC_DERIVED();
        handlerSp = nullptr;
        if (!(sp = VM_GrowStack(sp, st, STACK_MARGIN))) goto out_of_memory;
        // The arguments moved with the stack.
        stackBase = st->pStack;
        spFloor = st->pStack + STACK_MARGIN;
        top = st->pStack + st->stackSize;
        args = VM_Args;
        goto* kLabels[KIND_AT(ip)];

    L_Call:
        CALL_HANDLER(st->pHandlers[CUR_INDEX()](w, sp, (const uint8_t*)(ip + 1), st));

    L_End:
        SYNC_DERIVED();
        st->pc = CUR_OFFSET();
        st->nextIndex = CUR_INDEX();
        goto code_end;

    L_Inside:
        // Branches check their targets and returns come back to instruction starts:
        // only a corrupt position gets here.
        SYNC_DERIVED();
        handlerSp = nullptr;
        st->pc = CUR_OFFSET();
        VM_Error("Invalid code offset %d in %s", st->pc, st->pName ? st->pName : "<unknown>");
        EndCode(st);
        goto code_end;

    L_PushInt32:
        sp -= 4;
        memcpy(sp, ip + 1, 4);
        STEP(2, sp);

    L_PushI:
        sp -= 4;
        Poke(sp, (int32_t)VMWord::Imm16(w));
        STEP(1, sp);

#define PUSH_ARG(k_)                                                                                                  \
    L_PushArg##k_:                                                                                                    \
    if ((uint32_t)(k_) < (uint32_t)argc)                                                                              \
    {                                                                                                                 \
        const RValue* a = &args[k_];                                                                                  \
        if (RValue_Kind(*a) != RVK_Unset)                                                                             \
        {                                                                                                             \
            sp -= 16;                                                                                                 \
            RValue* slot = Val(sp);                                                                                   \
            slot->flags = a->flags;                                                                                   \
            slot->kind = a->kind;                                                                                     \
            if (RValue_IsCounted(*a)) RValue_CopyRefPayload(slot, a);                                                 \
            else slot->v64 = a->v64;                                                                                  \
            STEP(2, sp);                                                                                              \
        }                                                                                                             \
    }                                                                                                                 \
    CALL_HANDLER(DoPushVariable(w, sp, (const uint8_t*)(ip + 1), st));
    PUSH_ARG(0)
    PUSH_ARG(1)
    PUSH_ARG(2)
    PUSH_ARG(3)
    PUSH_ARG(4)
    PUSH_ARG(5)
    PUSH_ARG(6)
    PUSH_ARG(7)
#undef PUSH_ARG

    L_ConvI2V:
        STEP(1, VM_ConvInt32ToValue(sp));

    L_SetIntValue:
    {
        const RValue* l = Val(sp + 4);
        if (RValue_Kind(*l) != RVK_Number) CALL_HANDLER(DoSet(w, sp, (const uint8_t*)(ip + 1), st));
        const int32_t r = VM_DecideNumber(l->val - (double)Peek<int32_t>(sp), VMWord::CmpKind(w));
        PUSH_RESULT(r, sp + 16);
    }

    L_SetIntValueBr:
    {
        const RValue* l = Val(sp + 4);
        if (RValue_Kind(*l) != RVK_Number) CALL_HANDLER(DoSet(w, sp, (const uint8_t*)(ip + 1), st));
        const int32_t r = VM_DecideNumber(l->val - (double)Peek<int32_t>(sp), VMWord::CmpKind(w));
        FUSED_BRANCH(r, sp + 16);
    }

    // The fused argument forms: ip[0..1] the argument push, ip[2..3] push.i N,
    // ip[4] the set, sub or add, ip[5] the branch of a set. An argument that is
    // not a real runs the three instructions one by one.
    // The comparison and the branch sense (1: bt) are part of the kind. The loop's
    // argc is 0 whenever args is null.
#define ARG_CMP(k_, c_, bt_)                                                                                          \
    L_ArgCmp##k_##c_##bt_:                                                                                            \
    if ((uint32_t)(k_) < (uint32_t)argc && RValue_Kind(args[k_]) == RVK_Number)                                      \
    {                                                                                                                 \
        const double d_ = args[k_].val - (double)(int32_t)ip[3];                                                     \
        ip += 5;                                                                                                      \
        if (VM_Is##c_(d_) == (bt_)) BRANCH(*ip);                                                                      \
        STEP_UP(1, sp);                                                                                               \
    }                                                                                                                 \
    goto L_PushArg##k_;
#define ARG_CMPS(k_)                                                                                                  \
    ARG_CMP(k_, LT, 0) ARG_CMP(k_, LT, 1) ARG_CMP(k_, LE, 0) ARG_CMP(k_, LE, 1) ARG_CMP(k_, EQ, 0)                   \
    ARG_CMP(k_, EQ, 1) ARG_CMP(k_, NE, 0) ARG_CMP(k_, NE, 1) ARG_CMP(k_, GE, 0) ARG_CMP(k_, GE, 1)                   \
    ARG_CMP(k_, GT, 0) ARG_CMP(k_, GT, 1)
    ARG_CMPS(0)
    ARG_CMPS(1)
    ARG_CMPS(2)
    ARG_CMPS(3)
#undef ARG_CMPS
#undef ARG_CMP
#define ARG_FORMS(k_)                                                                                                 \
    L_ArgSub##k_:                                                                                                     \
    if ((uint32_t)(k_) < (uint32_t)argc && RValue_Kind(args[k_]) == RVK_Number)                                      \
    {                                                                                                                 \
        sp -= 16;                                                                                                     \
        RValue* slot_ = Val(sp);                                                                                      \
        slot_->val = args[k_].val - (double)(int32_t)ip[3];                                                          \
        slot_->flags = args[k_].flags;                                                                                \
        slot_->kind = RVK_Number;                                                                                     \
        STEP(5, sp);                                                                                                  \
    }                                                                                                                 \
    goto L_PushArg##k_;                                                                                               \
    L_ArgAdd##k_:                                                                                                     \
    if ((uint32_t)(k_) < (uint32_t)argc && RValue_Kind(args[k_]) == RVK_Number)                                      \
    {                                                                                                                 \
        sp -= 16;                                                                                                     \
        RValue* slot_ = Val(sp);                                                                                      \
        slot_->val = args[k_].val + (double)(int32_t)ip[3];                                                          \
        slot_->flags = args[k_].flags;                                                                                \
        slot_->kind = RVK_Number;                                                                                     \
        STEP(5, sp);                                                                                                  \
    }                                                                                                                 \
    goto L_PushArg##k_;
    ARG_FORMS(0)
    ARG_FORMS(1)
    ARG_FORMS(2)
    ARG_FORMS(3)
#undef ARG_FORMS

    L_SetIntsBr:
    {
        const int64_t d = (int64_t)Peek<int32_t>(sp + 4) - (int64_t)Peek<int32_t>(sp);
        const int32_t r = VM_DecideNumber((double)d, VMWord::CmpKind(w));
        FUSED_BRANCH(r, sp + 4);
    }

    L_SetInts:
    {
        const int64_t d = (int64_t)Peek<int32_t>(sp + 4) - (int64_t)Peek<int32_t>(sp);
        const int32_t r = VM_DecideNumber((double)d, VMWord::CmpKind(w));
        PUSH_RESULT(r, sp + 4);
    }

    // The inline arithmetic: int32 pairs wrap; a real with an int32 or a real, and
    // anything else goes to the operator handler.
#define ARITH_INTS(label_, op_)                                                                                       \
    label_:                                                                                                           \
    {                                                                                                                 \
        const uint32_t a = (uint32_t)Peek<int32_t>(sp + 4), b = (uint32_t)Peek<int32_t>(sp);                          \
        Poke(sp + 4, (int32_t)(a op_ b));                                                                             \
        STEP_UP(1, sp + 4);                                                                                           \
    }
#define ARITH_INT_VALUE(label_, op_, handler_)                                                                        \
    label_:                                                                                                           \
    {                                                                                                                 \
        RValue* l = Val(sp + 4);                                                                                      \
        if (RValue_Kind(*l) != RVK_Number) CALL_HANDLER(handler_(w, sp, (const uint8_t*)(ip + 1), st));               \
        l->val = l->val op_(double)Peek<int32_t>(sp);                                                                 \
        l->kind = RVK_Number;                                                                                         \
        STEP_UP(1, sp + 4);                                                                                           \
    }
#define ARITH_VALUES(label_, op_, handler_)                                                                           \
    label_:                                                                                                           \
    {                                                                                                                 \
        const RValue* r = Val(sp);                                                                                    \
        RValue* l = Val(sp + 16);                                                                                     \
        if (RValue_Kind(*r) != RVK_Number || RValue_Kind(*l) != RVK_Number)                                           \
            CALL_HANDLER(handler_(w, sp, (const uint8_t*)(ip + 1), st));                                              \
        l->val = l->val op_ r->val;                                                                                   \
        l->kind = RVK_Number;                                                                                         \
        STEP_UP(1, sp + 16);                                                                                          \
    }
    ARITH_INTS(L_AddInts, +)
    ARITH_INTS(L_SubInts, -)
    ARITH_INT_VALUE(L_AddIntValue, +, DoAdd)
    ARITH_INT_VALUE(L_SubIntValue, -, DoSub)
    ARITH_VALUES(L_AddValues, +, DoAdd)
    ARITH_VALUES(L_SubValues, -, DoSub)
#undef ARITH_INTS
#undef ARITH_INT_VALUE
#undef ARITH_VALUES

    L_B:
        BRANCH(w);

    L_BT:
        sp += 4;
        if (Peek<int32_t>(sp - 4) != 0) BRANCH(w);
        STEP_UP(1, sp);

    L_BF:
        sp += 4;
        if (Peek<int32_t>(sp - 4) == 0) BRANCH(w);
        STEP_UP(1, sp);

    L_CallScript:
    {
        const int32_t n = (int32_t)VMWord::UImm16(w);
        CScriptDef* const s = Script_GetEntry((int32_t)ip[1] - FUNC_SCRIPT_BASE);
        CCodeBlock* const callee = s ? s->code : nullptr;
        // The plain case: a callee that a checked call has vetted (never while
        // tracing), enough arguments that none need padding (both in m_fastArgs) and
        // room for the frame. VM_CallScript has the
        // messages, growth and padding for the rest. The same steps as EnterScript.
        if (__builtin_expect(!callee || callee->m_fastArgs > n ||
                                 sp - spFloor < STACK_GROWTH + (int32_t)sizeof(VMCallFrame) - STACK_MARGIN ||
                                 st->callDepth >= VM_MAX_CALL_DEPTH,
                             0))
            CALL_HANDLER(VM_CallScript(callee, s ? s->name : nullptr, n, sp, st, nullptr));
        VMCallFrame* const f = (VMCallFrame*)(sp - sizeof(VMCallFrame));
        const int32_t cur = CUR_OFFSET();
        f->marker = VM_FRAME_MARKER;
        f->pc = cur + 8;
        f->scratch = st->scratch;
        f->argCount = argc;
        f->framePos = st->pFrame ? (int32_t)(top - st->pFrame) : -1;
        f->localsBorrowed = st->localsBorrowed;
        f->argsPos = (int32_t)(top - (uint8_t*)args);
        f->reserved = 0;
        CopyPair(&f->pSelf, &st->pSelf);
        f->pCode = st->pCode;
        f->pBuffer = st->pBuffer;
        CopyPair(&f->pDebugPositions, &st->pDebugPositions);
        f->pName = st->pName;
        f->pTry = nullptr;
        f->pLocals = st->pLocals;

        VMBuffer* const b = callee->m_pVM;
        const int32_t start = callee->m_startOffset;
        if (b != st->pBuffer) LOAD_CODE(b); // recursion and calls within one chunk keep it
        // The position (pc, next index, current offset) is the callee's to store: it
        // does so before any handler runs, and nothing else reads it meanwhile.
        st->pCode = callee;
        st->pBuffer = b;
        t_VMDerivedStale = true;
        CopyPair(&st->pDebugPositions, &callee->m_pPositions);
        st->pName = callee->m_entryName;
        st->scratch = 0;
        st->pFrame = (uint8_t*)f;
        args = (RValue*)sp;
        argc = n;
        st->callDepth++;
        const int32_t ownLocals = callee->m_entryLocals;
        st->localsBorrowed = ownLocals < 0 ? 1 : 0;
        st->pLocals = ownLocals > 0 ? AcquireLocals(ownLocals) : nullptr;
        sp = (uint8_t*)f;
        if (__builtin_expect(VM_PendingException.watch != 0, 0))
        {
            SYNC_DERIVED();
            st->currentOffset = cur;
            st->pc = start;
            st->nextIndex = callee->m_entryIndex;
            AFTER_HANDLER();
        }
        ip = (const uint32_t*)((const char*)words + start); // a word boundary
        DISPATCH_UP(); // the frame check left more than the margin
    }

    L_CallBuiltin:
        CALL_HANDLER(CallBuiltin((int32_t)ip[1], (int32_t)VMWord::UImm16(w), sp, st));

    L_RetV:
        returnsTop = true;
        goto plain_return;

    L_Exit:
        returnsTop = false;
        goto plain_return;

    plain_return:
    {
        VMCallFrame* const f = (VMCallFrame*)st->pFrame;
        VMBuffer* b;
        int32_t pc;
        // The plain case: a frame returning into decoded code (the outermost frame
        // has no buffer, and the caller's code ran in this loop) inside it or at its
        // end, without a try record. H_Ret and H_Exit have the rest. Return
        // addresses are instruction starts: every frame records the offset after its
        // call. The steps and their order are RestoreCaller's.
        if (__builtin_expect(f->marker != VM_FRAME_MARKER || !(b = f->pBuffer) || f->pTry ||
                                 (uint32_t)(pc = f->pc) > (uint32_t)b->m_size,
                             0))
        {
            if (returnsTop) CALL_HANDLER(H_Ret(w, sp, nullptr, st));
            CALL_HANDLER(H_Exit(w, sp, nullptr, st));
        }
        RValue* const calleeArgs = args;
        const int32_t calleeArgc = argc;
        if (b != st->pBuffer) LOAD_CODE(b);
        st->callDepth--;
        CopyPair(&st->pSelf, &f->pSelf);
        st->pCode = f->pCode;
        st->pBuffer = b;
        CopyPair(&st->pDebugPositions, &f->pDebugPositions);
        st->pName = f->pName;
        st->scratch = f->scratch;
        st->pFrame = f->framePos == -1 ? nullptr : top - f->framePos;
        if (CScriptObject* const own = st->pLocals)
        {
            if (st->localsBorrowed == 0) FreeLocals(own, 1);
            else if (st->localsBorrowed == LOCALS_KEPT) GC_RemoveLocals(own); // the collector decides now
        }
        st->pLocals = f->pLocals;
        st->localsBorrowed = f->localsBorrowed;
        t_VMDerivedStale = true;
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
        args = (RValue*)(top - f->argsPos);
        argc = f->argCount;
        // The callee's items lie below its frame: the result lands on its last
        // argument (or the return slot) and never overlaps the item it comes from.
        // Field by field: the value on top was mostly written that way (a payload
        // and a kind word), and one 16-byte read of parts stored apart waits for the
        // stores to retire instead of taking them from the store buffer.
        uint8_t* const dst = (uint8_t*)f + offsetof(VMCallFrame, returnSlot) + 16 * (size_t)calleeArgc;
        if (returnsTop) CopyValueFields(dst, sp);
        else *Val(dst) = RValue_Undefined();
        sp = dst;
        // As at a call, the position is stored by the next handler.
        if (__builtin_expect(VM_PendingException.watch != 0, 0))
        {
            SYNC_DERIVED();
            st->pc = pc;
            st->nextIndex = b->m_pWordMap[(uint32_t)pc / 4];
            AFTER_HANDLER();
        }
        ip = (const uint32_t*)((const char*)words + pc); // the end has the kind K_End
        DISPATCH_UP();
    }

    L_PopNullV:
        // Counted kinds are released; an unset value throws (both in the handler).
        if (RValue_IsCounted(*Val(sp)) || RValue_Kind(*Val(sp)) == RVK_Unset)
            CALL_HANDLER(H_PopNull(w, sp, nullptr, st));
        STEP_UP(1, sp + 16);

    L_PopNull4:
        STEP_UP(1, sp + 4);

    L_PopNull8:
        STEP_UP(1, sp + 8);

    L_PushLocal:
    {
        // The commonest read. An uncounted value (a real, a bool, an int) is copied
        // here; a counted one, a missing or unset member and a function without a
        // usable locals struct take the handler, its array-owner rule and messages.
        CScriptObject* const locals = st->pLocals;
        if (locals && locals->m_slotCount > 0)
        {
            const RValue* const cell = locals->FindMemberById((int32_t)(ip[1] & VARREF_INDEX_MASK));
            if (cell && RValue_Kind(*cell) != RVK_Unset && !RValue_IsCounted(*cell))
            {
                sp -= 16;
                RValue* const slot = Val(sp);
                slot->v64 = cell->v64;
                slot->flags = cell->flags;
                slot->kind = cell->kind;
                STEP(2, sp);
            }
        }
        CALL_HANDLER(DoPushLocalFast(w, sp, (const uint8_t*)(ip + 1), st));
    }

    L_Dup4:
        if (sp - st->pStack < 1028) CALL_HANDLER(H_Dup(w, sp, nullptr, st));
        sp -= 4;
        memcpy(sp, sp + 4, 4);
        STEP(1, sp);

    code_end:
        if (__builtin_expect(VM_PendingException.watch != 0, 0) && !VM_PendingException.pending)
            sp = VM_AfterHandler(sp, st);
        if (st->callDepth >= 1)
        {
            // A caller whose call was its last instruction pops in turn.
            handlerSp = nullptr;
            sp = VM_PopFrame(st);
            sp = PushValue(sp, RValue_Real(0.0));
            if (st->pc < st->codeLength && InstructionAt(st) < 0)
            {
                VM_Error("Invalid code offset %d in %s", st->pc, st->pName ? st->pName : "<unknown>");
                EndCode(st);
            }
            goto reload;
        }
        goto finished;
    }
    catch (const VXLFLException& e)
    {
        uint8_t* at = handlerSp;
        if (!at) throw;
        handlerSp = nullptr;
        sp = VM_CatchNativeException(e, at, st);
        if (VM_PendingException.watch != 0 && sp) sp = VM_AfterHandler(sp, st);
        if (!sp) goto out_of_memory;
        goto resume;
    }
#undef CUR_OFFSET
#undef w
#undef DISPATCH_UP
#undef STEP_UP
#undef STEP_THEN
#undef DISPATCH
#undef STEP
#undef AFTER_HANDLER
#undef CALL_HANDLER
#undef BRANCH
#undef PUSH_RESULT
#undef LOAD_CODE
#undef SYNC_DERIVED
#undef KIND_AT
#undef CUR_INDEX
#undef FUSED_BRANCH
finished:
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
#endif

// [SECTION] VM_Exec -------------------------------------------------------------------------------------

void VM_Exec(CCodeBlock* block, CScriptObject* self, CScriptObject* other, RValue* result, CScriptObject* locals,
             int32_t argc, RValue* args)
{
    if (!block || !block->m_pVM) return;
    if (VM_ExecNesting >= VM_MAX_NESTED_EXECS)
    {
        VM_Error("Stack overflow: native calls into scripts nested deeper than %d levels (running %s)",
                 VM_MAX_NESTED_EXECS, block->m_pName ? block->m_pName : "<unknown>");
        return;
    }
    struct Nesting
    {
        Nesting() { ++VM_ExecNesting; }
        ~Nesting() { --VM_ExecNesting; }
    } nesting;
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
        st.pLocals = AcquireLocals(block->m_localsCount);

    // An error raised outside a handler call (here, the loops' own checks, stack
    // growth) leaves through this invocation: its frames, records and block go too.
    try
    {
        if (!ready) VM_Error("Out of memory decoding %s", block->m_pName ? block->m_pName : "<unknown>");
        if (g_VMDebuggerInterface || g_VMSlowDispatch) VM_RunLoop(&st, result, 0);
#if VM_THREADED_DISPATCH
        else VM_RunLoopThreaded(&st, result);
#else
        else VM_RunLoopFast(&st, result);
#endif
    }
    catch (...)
    {
        VM_AbandonInvocation(&st);
        VM_ArgCount = savedArgCount;
        VM_Args = savedArgs;
        throw;
    }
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
