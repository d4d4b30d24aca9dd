// The interpreter's entry and the rest of it: VM_Exec, the interpreter globals, the
// stack pool and stack growth, the handlers of constants, stack moves, discards,
// breaks and branches, the caches, and the disassembler.
//
// Index of this file
//   [SECTION] Globals
//   [SECTION] Stack pool
//   [SECTION] Stack growth
//   [SECTION] Constant pushes, Dup, PopNull and Break
//   [SECTION] Branches
//   [SECTION] Caches
//   [SECTION] VM_Exec
//   [SECTION] Disassembly
//
// The dispatch loops and handler selection are in VM_Dispatch.cpp, calls and
// returns in VM_Frames.cpp. Handlers have one form: (instruction word, stack
// pointer, operand pointer, state) → new stack pointer. A handler may change
// state->pc and state->nextIndex (branches, calls, returns); the loops re-read both
// after every handler.
#include "Files/Code/VM_Exec.h"

#include "Files/Code/VM_Internal.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Code/Code_Script.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

using namespace vm;

// [SECTION] Globals -------------------------------------------------------------------------

VMExecState* VM_CurrentState = nullptr;
int32_t VM_ArgCount = 0;
RValue* VM_Args = nullptr;
bool g_VMTraceInstructions = false;
bool g_VMMethodCallSelf = false;
int32_t VM_ExecNesting = 0;
VMStackPool g_VMStackPool;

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
// again without the lock. One of them, the resident, is what an invocation starts
// on whenever no other invocation holds it (a frame's events, one after another):
// it is taken and given back without the pool's membership walk, the list or the
// counts. Cached blocks count as free; the resident counts as handed out for as
// long as the thread keeps it, idle or not. FreeAll (the shutdown) moves the pool
// to a new generation, which voids every cache.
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

// Plain thread data (no destructor), so that reaching it costs no first-use check
// on every invocation; the closer below gives its blocks back when the thread ends.
struct StackCache
{
    static constexpr int32_t CAPACITY = 4;
    uint32_t generation = 0;
    int32_t count = 0;
    bool closed = false; // the thread is ending: blocks go straight back
    uint8_t* resident = nullptr;
    // The resident while no invocation holds it, else null: taking it tests one word.
    uint8_t* idle = nullptr;
    uint8_t* blocks[CAPACITY] = {};
};
constinit thread_local StackCache t_stackCache;

// A thread that ends gives its blocks back. Armed by the first block the thread's
// cache keeps.
struct StackCacheCloser
{
    bool armed = false;
    ~StackCacheCloser()
    {
        StackCache& cache = t_stackCache;
        cache.closed = true;
        if (cache.generation != g_stackPoolGeneration.load(std::memory_order_acquire)) return;
        if (cache.idle)
        {
            // Counted handed out already: Put counts it coming back.
            uint8_t* block = cache.resident;
            cache.resident = cache.idle = nullptr;
            g_VMStackPool.Put(block);
        }
        while (cache.count > 0)
        {
            // Counted free when they were cached; Put counts a block coming back.
            CountBlock(g_VMStackPool.handedOut, g_VMStackPool.freeCount, 1);
            g_VMStackPool.Put(cache.blocks[--cache.count]);
        }
    }
};
thread_local StackCacheCloser t_stackCacheCloser;

// The runner pool's lock-free halves, inlined where every invocation takes and
// gives back its block: a block from the thread's cache (null when it has none),
// and a block into it (false when it is full or the thread is ending).
inline uint8_t* TakeCached()
{
    StackCache& cache = t_stackCache;
    if (cache.count == 0 || cache.generation != g_stackPoolGeneration.load(std::memory_order_acquire)) return nullptr;
    CountBlock(g_VMStackPool.handedOut, g_VMStackPool.freeCount, 1);
    return cache.blocks[--cache.count];
}

// The cache as of the pool's generation now: what FreeAll voided is forgotten.
inline StackCache& CurrentCache()
{
    StackCache& cache = t_stackCache;
    const uint32_t now = g_stackPoolGeneration.load(std::memory_order_acquire);
    if (cache.generation != now)
    {
        cache.generation = now;
        cache.count = 0; // blocks of chunks that FreeAll freed
        cache.resident = cache.idle = nullptr;
    }
    return cache;
}

inline uint8_t* TakeResident()
{
    StackCache& cache = t_stackCache;
    uint8_t* const block = cache.idle;
    if (!block || cache.generation != g_stackPoolGeneration.load(std::memory_order_acquire)) return nullptr;
    cache.idle = nullptr;
    return block;
}

// A block of the runner's pool back as the resident: the resident itself, or the
// first block given back while there is none (it stays counted handed out).
inline bool GiveResident(uint8_t* block)
{
    StackCache& cache = CurrentCache();
    if (block == cache.resident)
    {
        if (cache.idle) return false; // not handed out: nothing to give back
        cache.idle = block;
    }
    else if (cache.resident || cache.closed)
        return false;
    else
    {
        cache.resident = cache.idle = block;
        t_stackCacheCloser.armed = true;
    }
    return true;
}

// The resident back from the invocation that held it; false for any other block.
inline bool GiveBackResident(uint8_t* block)
{
    StackCache& cache = t_stackCache;
    if (block != cache.resident || cache.idle ||
        cache.generation != g_stackPoolGeneration.load(std::memory_order_acquire))
        return false;
    cache.idle = block;
    return true;
}

inline bool GiveCached(uint8_t* block)
{
    StackCache& cache = CurrentCache();
    if (cache.closed || cache.count >= StackCache::CAPACITY) return false;
    t_stackCacheCloser.armed = true;
    cache.blocks[cache.count++] = block;
    CountBlock(g_VMStackPool.handedOut, g_VMStackPool.freeCount, -1);
    return true;
}
} // namespace

uint8_t* VMStackPool::Get()
{
    if (this == &g_VMStackPool)
        if (uint8_t* block = TakeCached()) return block;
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
    if (this == &g_VMStackPool && (GiveResident(block) || GiveCached(block))) return;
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
        t_stackCache.resident = t_stackCache.idle = nullptr;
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

void vm::ReturnBlock(uint8_t* block)
{
    if (GiveBackResident(block)) return;
    if (!g_VMStackPool.Contains(block)) MemMgr_Free(block);
    else if (!GiveResident(block) && !GiveCached(block)) g_VMStackPool.Put(block);
}

// [SECTION] Stack growth -----------------------------------------------------------------

namespace
{
// A growth that must make room beyond the usual step is rounded up to this.
constexpr int64_t STACK_GROWTH_STEP = 0x1000;
} // namespace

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
    const int64_t need = amount > VM_STACK_MARGIN ? amount : VM_STACK_MARGIN;
    if (room >= need) return sp;
    // Every move copies the whole block: the block at least doubles, so deep
    // recursion copies each byte a bounded number of times in all.
    const int64_t least = (need - room + STACK_GROWTH_STEP - 1) & ~(int64_t)(STACK_GROWTH_STEP - 1);
    int64_t grow = st->stackSize > STACK_GROWTH ? st->stackSize : STACK_GROWTH;
    if (grow < least) grow = least;
    if (st->stackSize + grow > VM_MAX_STACK_BYTES) grow = VM_MAX_STACK_BYTES - st->stackSize;
    uint8_t* moved = grow >= least ? Grow(sp, st, (int32_t)grow) : nullptr;
    if (!moved) VM_Error("Out of memory growing the interpreter stack to %lld bytes", (long long)(st->stackSize + least));
    return moved;
}

// [SECTION] Constant pushes, Dup, PopNull and Break -------------------------------------

namespace
{
// The immediate of Dup: bit 15 clear, bits 0-14 are the item count less one; set,
// the swap form takes A from bits 0-10 and B from bits 11-14.
constexpr uint32_t DUP_SWAP = 0x8000;
constexpr uint32_t DUP_COUNT_MASK = 0x7FFF;
constexpr uint32_t DUP_SWAP_A_MASK = 0x7FF;
constexpr uint32_t DUP_SWAP_B_SHIFT = 11;
constexpr uint32_t DUP_SWAP_B_MASK = 0xF;
// A swap of up to this many bytes rotates on the C stack; larger ones allocate.
constexpr size_t DUP_SWAP_SCRATCH = VALUE_BYTES * (DUP_SWAP_A_MASK + 1);
// Break -1 keeps the old array limit: indices from here on are refused.
constexpr int32_t ARRAY_INDEX_LIMIT = 32000;
// Break -11's operand: a type code in the top byte, an index in the low 24 bits.
// Codes 14 and 15 stand for instances and particle-system instances; any other t
// is a resource handle of type 0x1000000 + t.
constexpr uint32_t PUSHREF_INDEX_MASK = 0xFFFFFF;
constexpr uint32_t PUSHREF_TYPE_SHIFT = 24;
constexpr uint32_t REF_TYPE_INSTANCE = 0x4000001u;
constexpr uint32_t REF_TYPE_PARTICLE_SYSTEM_INSTANCE = 0x4000004u;
constexpr uint32_t REF_TYPE_RESOURCE = 0x1000000u;
} // namespace

uint8_t* DoPush(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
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
        const int32_t index = Peek<int32_t>(op);
        bool found;
        RefString* s = Code_GetStringRecord(index, &found);
        if (!found)
        {
            VM_Error("Push :: Execution Error - string index %d out of range", index);
            s = RefString_CreateLen("", 0);
        }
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

uint8_t* DoPushI(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState*)
{
    sp -= 4;
    Poke(sp, (int32_t)VMWord::Imm16(w));
    return sp;
}

uint8_t* DoDup(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    const uint32_t imm = VMWord::UImm16(w);
    const uint32_t t = VMWord::TByte(w);
    if ((imm & DUP_SWAP) == 0)
    {
        const size_t n = (imm & DUP_COUNT_MASK) + 1;
        size_t item;
        switch (t)
        {
        case VT_Double:
        case VT_Int64: item = 8; break;
        case VT_Float:
        case VT_Int32:
        case VT_Bool: item = 4; break;
        case VT_Variable: item = VALUE_BYTES; break;
        case VT_String: item = 8; break;
        default: return sp;
        }
        sp = VM_EnsureStack(sp, st, n * item);
        if (!sp) return nullptr;
        uint8_t* dst = sp - n * item;
        memcpy(dst, sp, n * item);
        if (t == VT_Variable)
        {
            for (size_t i = 0; i < n; ++i)
            {
                RValue* v = Val(dst + VALUE_BYTES * i);
                if (RValue_IsCounted(*v)) RValue_CopyRefPayload(v, Val(sp + VALUE_BYTES * i));
            }
        }
        else if (t == VT_String)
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
    const size_t a = imm & DUP_SWAP_A_MASK, b = (imm >> DUP_SWAP_B_SHIFT) & DUP_SWAP_B_MASK;
    size_t item;
    switch (t)
    {
    case VT_Int32: item = 4; break;
    case VT_Variable:
    case VT_Int16: item = VALUE_BYTES; break;
    case VT_Double:
    case VT_Float:
    case VT_Int64:
    case VT_Bool:
    case VT_String: VM_Error("Argument type %d currently unhandled by DoDup swap mode", (int)t); return sp;
    default: return sp;
    }
    size_t topBytes, lowBytes;
    if (t == VT_Int16)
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
    uint8_t tmp[DUP_SWAP_SCRATCH];
    uint8_t* scratch = total <= sizeof tmp ? tmp : (uint8_t*)MemMgr_AllocNoClear(total);
    if (!scratch) return sp;
    memcpy(scratch, sp + topBytes, lowBytes);
    memcpy(scratch + lowBytes, sp, topBytes);
    memcpy(sp, scratch, total);
    if (scratch != tmp) MemMgr_Free(scratch);
    return sp;
}

uint8_t* DoPopNull(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState*)
{
    uint32_t t = VMWord::T1(w);
    if (t == VT_Variable && RValue_Kind(*Val(sp)) == RVK_Unset)
        JS_ThrowReferenceError("DoPopNull : Could not find variable");
    ReleaseItem(sp, t);
    return sp + StackSizeByType[t];
}

// Opcodes 30 and 31 share the discard: only a Break word (top byte 0xFF) runs the
// extended operations.
uint8_t* DoBreak(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    if (!VMWord::IsBreak(w)) return DoPopNull(w, sp, op, st);
    switch (VMWord::Imm16(w))
    {
    case BRK_Breakpoint: return sp; // the debugger's hook runs in the loop with debugger hooks
    case BRK_CheckIndex:
    {
        int32_t i = Peek<int32_t>(sp);
        if (i < 0) VM_Error("Array index must be positive");
        else if (i >= ARRAY_INDEX_LIMIT) VM_Error("Array index must be < %d", ARRAY_INDEX_LIMIT);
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
        uint32_t t = word >> PUSHREF_TYPE_SHIFT;
        uint32_t code = t == 14 ? REF_TYPE_INSTANCE : t == 15 ? REF_TYPE_PARTICLE_SYSTEM_INSTANCE : REF_TYPE_RESOURCE + t;
        RValue v;
        v.v64 = Ref_Make(code, (int32_t)(word & PUSHREF_INDEX_MASK));
        v.flags = 0;
        v.kind = RVK_Ref;
        return PushValue(sp, v);
    }
    default: VM_Error("Unhandled break instruction %08x", w); return sp;
    }
}

// [SECTION] Branches ------------------------------------------------------------------------------

void vm::BadBranch(int32_t target, VMExecState* st)
{
    VM_Error("Invalid branch target %d in %s", target, st->pName ? st->pName : "<unknown>");
    EndCode(st);
}

void VM_BranchTo(uint32_t w, VMExecState* st) { BranchTo(w, st); }

uint8_t* DoB(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    BranchTo(w, st);
    return sp;
}

uint8_t* DoBT(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    if (Peek<int32_t>(sp) != 0) BranchTo(w, st);
    return sp + 4;
}

uint8_t* DoBF(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    if (Peek<int32_t>(sp) == 0) BranchTo(w, st);
    return sp + 4;
}

// [SECTION] Caches ---------------------------------------------------------------------------------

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
    if (CScriptDef* entry = VM_FindScriptByCodeIndex(index)) code = entry->code;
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

// [SECTION] VM_Exec -------------------------------------------------------------------------------------

namespace
{
// The starts that are not the common one, kept out of the path every event takes:
// a trace line, and the refusal of a start offset outside the code.
[[gnu::cold, gnu::noinline]] bool StartAllowed(const CCodeBlock* block)
{
    if (g_VMTrace) g_ConsoleOutput.Output("script = %s\n", block->m_pName ? block->m_pName : "");
    if (ValidStart(block)) return true;
    VM_Error("Invalid start offset %d in %s", block->m_startOffset, block->m_pName ? block->m_pName : "<unknown>");
    return false;
}

// Too many arguments for a pool block and its margin: a dedicated block.
[[gnu::cold, gnu::noinline]] uint8_t* TakeLargeStack(size_t argBytes, int32_t* stackSize)
{
    *stackSize = (int32_t)(argBytes + VM_STACK_MARGIN);
    return (uint8_t*)MemMgr_AllocNoClear((size_t)*stackSize);
}

struct Nesting
{
    Nesting() { ++VM_ExecNesting; }
    ~Nesting() { --VM_ExecNesting; }
};

// One invocation on its stack block of stackSize bytes, with n argument slots of
// which the first argc come from args. Written once for both entries: COMMON is
// the start every event takes (no arguments, decoded code, the thread's resident
// block, every switch off: VM_Exec checked them), where the argument copy, the
// decoding and the switch tests fold away.
template <bool COMMON>
VM_ALWAYS_INLINE void Invoke(CCodeBlock* block, VMBuffer* b, CScriptObject* self, CScriptObject* other,
                             RValue* result, CScriptObject* locals, int32_t argc, RValue* args, int32_t n,
                             uint8_t* stack, int32_t stackSize, int32_t savedArgCount)
{
    // Every field is written once below (but the derived ones the common start
    // leaves to its loop), none cleared first: the clearing of the whole state and
    // frame was a quarter of an event's cost.
    VMExecState st;
    uint8_t* top = stack + stackSize;
    RValue* argArea = (RValue*)(top - STACK_TOP_SPARE - VALUE_BYTES * (size_t)n);
    for (int32_t i = 0; i < n; ++i) argArea[i] = (i < argc && args) ? args[i] : RValue_Undefined();

    // savedArgCount: VM_ArgCount now, which the caller read (an event's start knows it).
    RValue* const savedArgs = VM_Args;
    // The common start's loop sets the count with the derived fields, before
    // anything reads it.
    if (!COMMON) VM_ArgCount = n;
    VM_Args = argArea;
    VM_ArrayOwner = (int64_t)(intptr_t)self;

    // The outermost frame returns into no bytecode (null buffer) and restores
    // nothing: zeros but for its marker, its caller (none) and the argument count.
    // Stored as 16-byte words: a memset of the frame's unknown alignment becomes a
    // string store whose start-up costs more than the whole frame.
    VMCallFrame* f = (VMCallFrame*)((uint8_t*)argArea - sizeof(VMCallFrame));
    {
        typedef uint32_t Quad __attribute__((vector_size(16)));
        const Quad head = {VM_FRAME_MARKER, 0, 0, (uint32_t)n}, links = {0xFFFFFFFFu, 0, 0, 0}, zero = {};
        uint8_t* const at = (uint8_t*)f;
        static_assert(offsetof(VMCallFrame, framePos) == 16 && offsetof(VMCallFrame, returnSlot) == 104,
                      "the frame's words as stored here");
        memcpy(at, &head, 16);
        memcpy(at + 16, &links, 16);
        for (size_t i = 32; i < 96; i += 16) memcpy(at + i, &zero, 16);
        memcpy(at + 96, &zero, 8);
    }

    if (!COMMON && __builtin_expect(!b->m_pHandlers, 0)) VMBuffer_Build(b);
    VMExecState* const older = VM_CurrentState;
    st.pNewer = nullptr;
    st.pOlder = older;
    st.pStack = stack;
    st.localsBorrowed = locals ? 1 : 0;
    st.pLocals = locals;
    st.pSelf = self;
    st.pOther = other;
    st.pCode = block;
    st.pFrame = (uint8_t*)f;
    st.pBuffer = b;
    st.scratch = 0;
    st.pName = block->m_pName;
    CopyPair(&st.pDebugPositions, &block->m_pPositions);
    st.stackSize = stackSize;
    st.pc = block->m_startOffset;
    st.nextIndex = 0;
    st.callDepth = 0;
    st.currentOffset = 0;
    st.codeLength = b->m_size;
    st.pWordMap = b->m_pWordMap;
    if (!COMMON)
    {
        // The fields that follow the buffer and the arguments: the common start's
        // loop loads them itself (VM_RunLoopThreaded's fresh start).
        st.pArgs = argArea;
        st.argCount = n;
        st.pCodeWords = b->m_pCode;
        st.pHandlers = b->m_pHandlers;
    }
    if (older) older->pNewer = &st;
    VM_CurrentState = &st;

    bool ready = true;
    if (!COMMON && __builtin_expect(!st.pHandlers, 0))
    {
        ready = b->m_size == 0;
        st.codeLength = 0; // nothing to run without the decoded form
    }

    if (!locals && block->m_localsCount >= 1)
        st.pLocals = AcquireLocals(block->m_localsCount);

    // An error raised outside a handler call (here, the loops' own checks, stack
    // growth) leaves through this invocation: its frames, records and block go too.
    // Outside the try: an unwinding invocation pops its frames' markers first. The
    // common start found the profiler idle, which makes its marker a no-op.
    struct NoMark
    {
        NoMark(int32_t, int32_t) {}
    };
    using Mark = std::conditional_t<COMMON, NoMark, VMProfilerScope>;
    Mark mark(VM_PROFILE_CODE, block->m_codeIndex);
    // The threaded loop's locals go with a collector free of mode 1, the other's
    // with mode 0.
    int32_t freeMode = 1;
    const int32_t rootDepth = g_GCTempRoots.count;
    try
    {
        if (!COMMON && __builtin_expect(!ready, 0))
            VM_Error("Out of memory decoding %s", block->m_pName ? block->m_pName : "<unknown>");
        if (!COMMON && __builtin_expect(g_VMDebuggerInterface || g_VMSlowDispatch, 0))
        {
            freeMode = 0;
            VM_RunLoop(&st, result, 0);
        }
        else
            VM_RunLoopThreaded(&st, result, COMMON);
    }
    catch (...)
    {
        GC_PopRootsTo(rootDepth);
        VM_AbandonInvocation(&st);
        VM_ArgCount = savedArgCount;
        VM_Args = savedArgs;
        throw;
    }
    // The loops leave the block to be given back here (null once an abandoned
    // invocation gave it back): the resident, every event's, without a call. The
    // common start took the resident: still on it, the invocation still holds it
    // (a stack that grew gave it back, and only then could another take it).
    if (COMMON && st.pStack == stack) t_stackCache.idle = stack;
    else if (st.pStack && !GiveBackResident(st.pStack)) ReturnBlock(st.pStack);

    VM_CurrentState = st.pOlder;
    if (VM_CurrentState) VM_CurrentState->pNewer = nullptr;
    VM_ArgCount = savedArgCount;
    VM_Args = savedArgs;
    // The frames put back the borrowing they changed: what it was at the start.
    if (!locals && st.pLocals)
    {
        FreeLocals(st.pLocals, freeMode);
        st.pLocals = nullptr;
    }
}

// Every start but the common one: arguments, a switch on, code not yet decoded, a
// start to refuse, the resident block in use, the nesting limit reached.
[[gnu::noinline]] void ExecGeneral(CCodeBlock* block, CScriptObject* self, CScriptObject* other, RValue* result,
                                   CScriptObject* locals, int32_t argc, RValue* args)
{
    if (VM_ExecNesting >= VM_MAX_NESTED_EXECS)
    {
        VM_Error("Stack overflow: native calls into scripts nested deeper than %d levels (running %s)",
                 VM_MAX_NESTED_EXECS, block->m_pName ? block->m_pName : "<unknown>");
        return;
    }
    Nesting nesting;
    if (__builtin_expect(g_VMTrace || !ValidStart(block), 0) && !StartAllowed(block)) return;

    if (argc < 0) argc = 0;
    const int32_t n = argc > block->m_argCount ? argc : block->m_argCount;
    const size_t argBytes = VALUE_BYTES * (size_t)n;
    int32_t stackSize = POOL_STACK_SIZE;
    uint8_t* stack;
    if (__builtin_expect(argBytes <= (size_t)(POOL_STACK_SIZE - VM_STACK_MARGIN - STACK_TOP_SPARE), 1))
    {
        stack = TakeResident();
        if (!stack) stack = TakeCached();
        if (!stack) stack = g_VMStackPool.Get();
    }
    else
        stack = TakeLargeStack(argBytes, &stackSize);
    if (!stack)
    {
        VM_Error("Out of memory for the interpreter stack of %s", block->m_pName ? block->m_pName : "<unknown>");
        return;
    }
    Invoke<false>(block, block->m_pVM, self, other, result, locals, argc, args, n, stack, stackSize, VM_ArgCount);
}
} // namespace

namespace
{
// The common start: the checks the general one makes one by one, each only ever
// failing there, in one test; the resident block is taken last, as it commits the
// start. Null: the general start runs instead. BLOCK_CHECKED: the caller found the
// block's own part true (VM_EventStartsCommon), which nothing changes while the
// game runs.
template <bool BLOCK_CHECKED = false>
VM_ALWAYS_INLINE uint8_t* CommonStart(const CCodeBlock* block, const VMBuffer* b, int32_t argc)
{
    if (__builtin_expect(VM_ExecNesting >= VM_MAX_NESTED_EXECS || VM_AnySwitch() || argc != 0 || !b->m_pHandlers ||
                             (!BLOCK_CHECKED && (block->m_argCount != 0 || !ValidStart(block))),
                         0))
        return nullptr;
    return TakeResident();
}
} // namespace

void VM_Exec(CCodeBlock* block, CScriptObject* self, CScriptObject* other, RValue* result, CScriptObject* locals,
             int32_t argc, RValue* args)
{
    VMBuffer* b;
    if (!block || !(b = block->m_pVM)) return;
    uint8_t* const stack = CommonStart(block, b, argc);
    if (__builtin_expect(!stack, 0)) return ExecGeneral(block, self, other, result, locals, argc, args);
    Nesting nesting;
    Invoke<true>(block, b, self, other, result, locals, 0, nullptr, 0, stack, POOL_STACK_SIZE, VM_ArgCount);
}

namespace
{
template <bool BLOCK_CHECKED>
VM_ALWAYS_INLINE void ExecEvent(CCodeBlock* block, CScriptObject* self, CScriptObject* other, RValue* result)
{
    VMBuffer* const b = block->m_pVM;
    const int32_t argc = VM_ArgCount;
    uint8_t* const stack = CommonStart<BLOCK_CHECKED>(block, b, argc);
    if (__builtin_expect(!stack, 0)) return ExecGeneral(block, self, other, result, nullptr, argc, VM_Args);
    Nesting nesting;
    // The common start found VM_ArgCount (argc) zero.
    Invoke<true>(block, b, self, other, result, nullptr, 0, nullptr, 0, stack, POOL_STACK_SIZE, argc);
}
} // namespace

void VM_ExecEvent(CCodeBlock* block, CScriptObject* self, CScriptObject* other, RValue* result)
{
    ExecEvent<false>(block, self, other, result);
}

bool VM_EventStartsCommon(const CCodeBlock* block)
{
    return block->m_pVM && block->m_argCount == 0 && ValidStart(block);
}

void VM_ExecCheckedEvent(CCodeBlock* block, CScriptObject* self, CScriptObject* other, RValue* result)
{
    ExecEvent<true>(block, self, other, result);
}

// [SECTION] Disassembly -------------------------------------------------------------------------------------

const char* const g_VMOpcodeNames[32] = {
#define VM_OPCODE_NAME(name, index, effect, meaning) #name,
    VM_OPCODES(VM_OPCODE_NAME)
#undef VM_OPCODE_NAME
};
static_assert(sizeof g_VMOpcodeNames / sizeof g_VMOpcodeNames[0] == VM_OPCODE_COUNT, "a name per opcode");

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

int32_t Code_Execute(CScriptObject* self, CScriptObject* other, CCodeBlock* block, RValue* result, int32_t)
{
    g_ErrorRaised = false;
    if (!block) return 1;
    if (block->m_kind == 1 || block->m_kind == 2)
    {
        if (block->m_pVM && block->m_pVM->m_size >= 1)
            VM_Exec(block, self, other, result, nullptr, VM_ArgCount, VM_Args);
    }
    else if (block->m_kind == 3 && result)
        RValue_Copy(result, &block->m_value);
    return 1;
}
