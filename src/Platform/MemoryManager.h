// The tracked allocator behind every allocation of the runner.
//
// Small requests (1-512 bytes, and exactly 16384) come from eight pools of
// fixed-size blocks carved out of large chunks; everything else comes from the
// system heap behind a 32-byte header:
//
//   offset 0  u64 link (0)     8  i32 size asked for   12 u32 0xDEADC0DE
//          16 u32 0xBAADB00B  20  8 bytes of zero      28 u32 check word
//
// The check word ties the header to its own address and size, so bytes that
// merely look like a header in front of some pointer (inside a loaded archive,
// say) are never taken for one. Aligned blocks whose address moved carry two
// words in front of the aligned address: at -8 the marker 0x1234ABCD, at -4 the
// distance back to the underlying block with the top bit set.
//
// Blocks are zero-filled when asked. The manager keeps bytes in use, the peak and
// the block count of its system-heap blocks (pool chunks included). When memory
// runs out the manager prints its three usage lines and raises the failure as a
// runtime error, and the caller gets null. On the main thread that error is shown,
// or (for the runner's own calls, not the C entry points or the operators) becomes
// the script exception of a running script; other threads only print it. Blocks served
// before Init come from the system heap and are freed there; a pointer the
// manager never served is handed to the system allocator as it is.
//
// Options: Init enables the pools (before it every request goes to the system
// heap). Under AddressSanitizer free pool blocks are poisoned, so a use after
// free is still caught inside the pools.
//
// Each thread keeps a few freed blocks of each pool for its own next requests
// (they count as free blocks); they go back to the pools when it ends.
//
// Locks (all taken exclusively): the chunk table is read without one; free takes
// nothing for a block its thread's cache keeps, the cache registry and then the
// pool's lock for one it hands back, or its address stripe and then the system
// heap's for a heap block; a pool that grows takes the system heap and the chunk
// table (writers only) inside its own lock.
//
// The global allocation operators are routed here only in the runner program
// (Host/Host_Operators.cpp); tests and tools keep the C++ library's operators.
// The throwing operators never hand the standard library a null: a refusal throws
// std::bad_alloc, and the runner reports it where it is caught (the builtin
// boundary turns it into the script error "Memory allocation failed"; outside a
// builtin the game ends with that report, status 1).
//
// Options: the environment variable RUNNER_MEMORY_FAIL_ABOVE=N (tests) makes Init
// refuse every system-heap request of N bytes or more.
#pragma once
#include <cstddef>
#include <cstdint>

class MemoryManager
{
  public:
    // Enables the pools. Idempotent; the runner calls it first thing at start.
    static void Init();
    // Makes sure "MemoryManagerMutex" exists (start-up, before worker threads).
    static void CreateMutex();

    // The largest request that can succeed: a system-heap block keeps its size in
    // the 32-bit header field. Callers that size blocks from script values check
    // against it to report the size rather than a failed allocation.
    static constexpr size_t MAX_REQUEST = (size_t)INT32_MAX - 32;
    // size 0 gives null. file and line tag the call site and are not stored.
    static void* Alloc(size_t size, const char* file, int line, bool clear);
    // Null is ignored. noStripe skips the address stripe lock (used by ReAlloc).
    static void Free(void* p, bool noStripe = false);
    // Null p allocates; size 0 frees and gives null; the same size gives p back.
    // A pool block stays where it is while its pool serves the new size, and a
    // system-heap block that stays one is resized by the heap, in place where it
    // has room; other resizes move the block. clear zero-fills the grown part. On
    // failure p stays valid and null comes back.
    static void* ReAlloc(void* p, size_t size, const char* file, int line, bool clear);
    // ReAlloc with zero-fill of the grown tail, the result stored back through pp.
    static void ReAllocSlot(void** pp, size_t size, const char* file, int line);
    // A block at a multiple of alignment (a power of two); not zero-filled. Null
    // for size 0, a bad alignment, or when memory ran out (quietly: callers that
    // must report use ReportOutOfMemory).
    static void* AllocAligned(size_t size, size_t alignment, const char* file, int line);
    // True for a block the manager handed out: a system-heap block, an aligned
    // block, or the start of a pool block.
    static bool IsAllocated(void* p);

    // Bytes in use by system-heap blocks (pool chunks included), their peak and
    // the number of those blocks.
    static int64_t GetTotal();
    static int64_t GetPeak();
    static int32_t GetBlockCount();

    // Block size of the pool that serves p, 0 when p is not a pool block.
    static int32_t GetPoolBlockSize(const void* p);
    // Figures of pool i (0..7): block size, blocks in use, free blocks. False for
    // an index out of range.
    static bool GetPoolStats(int index, int32_t* blockSize, int32_t* inUse, int32_t* freeBlocks);
    // Bytes held in free pool blocks, plus the free blocks of the interpreter's
    // stack pool when it has registered (SetStackPoolUsage).
    static int64_t GetPoolUsage();

    // The usage figures: "totalUsed", "free" and "peakUsage" go to the callback
    // when given (only the non-zero ones); unless quiet, the three usage lines are
    // printed through the console output.
    using DumpCallback = void (*)(void* user, const char* key, int64_t value);
    static void DumpMemory(DumpCallback callback, void* user, bool quiet);
    // The out-of-memory procedure: the usage lines, then the runtime error
    // "Memory allocation failed: Attempting to allocate %llu bytes" (VM_Error: on
    // the main thread shown, or a script exception when canThrow and a script can
    // catch it; on other threads only printed).
    static void ReportOutOfMemory(uint64_t size, bool canThrow = true);

    // Other pools that hold free memory the figures must not count as in use:
    // the interpreter's stack pool (counted in GetPoolUsage as well) and the
    // collector's value-cell pool (counted in DumpMemory only).
    using FreeBytesSource = int64_t (*)();
    static void SetStackPoolUsage(FreeBytesSource source);
    static void SetValuePoolUsage(FreeBytesSource source);

    // Called once per frame by the frame loop.
    static void FrameTick();
    static int64_t GetFrameCount();

    // Tests: when set, a system-heap request fails whenever the hook says so.
    using FailHook = bool (*)(size_t size);
    static void SetSystemFailHook(FailHook hook);

    // The size the last refused throwing operator new of this thread asked for,
    // and its out-of-memory report, made by whoever catches the std::bad_alloc.
    static uint64_t RefusedOperatorSize();
    static void ReportRefusedOperator(bool canThrow);
};

// Tagged shorthands for the runner's own code.
#define MemMgr_Alloc(size) MemoryManager::Alloc((size), __FILE__, __LINE__, true)
#define MemMgr_AllocNoClear(size) MemoryManager::Alloc((size), __FILE__, __LINE__, false)
#define MemMgr_ReAlloc(p, size) MemoryManager::ReAlloc((p), (size), __FILE__, __LINE__, true)
#define MemMgr_Free(p) MemoryManager::Free((p), false)

// C-style entry points for the C libraries compiled into the runner (zlib's
// allocation callbacks and the like). Every one reports an out-of-memory.
extern "C"
{
    void* MemoryManager_Malloc(size_t size);               // no zero-fill; 0 gives null
    void* MemoryManager_Calloc(size_t count, size_t size); // zero-filled; 0 gives null
    void* MemoryManager_Realloc(void* p, size_t size);     // grown part zero-filled
    void MemoryManager_Free(void* p);
    char* MemoryManager_Strdup(const char* text); // zero-filled copy of length + 1 bytes
}

// The global allocation operators' path: zero-filled, never null for a request
// the heap can serve (size 0 gets a minimal block, as C++ requires a unique
// pointer), null after the out-of-memory report (never thrown) otherwise.
void* MemoryManager_OperatorNew(size_t size);
void* MemoryManager_OperatorNewAligned(size_t size, size_t alignment);
// The throwing operators' path: the same block, or null with nothing reported yet
// (the size kept for ReportRefusedOperator); the caller throws std::bad_alloc.
void* MemoryManager_OperatorNewOrNull(size_t size);
void* MemoryManager_OperatorNewAlignedOrNull(size_t size, size_t alignment);
