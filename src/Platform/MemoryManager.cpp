// The memory manager: small-block pools over a lock-free chunk map, system-heap
// blocks behind a checked header, totals and the usage figures.
//
// Index of this file
//   [SECTION] state (all constant-initialised: operator new may run before main)
//   [SECTION] block headers
//   [SECTION] chunk table
//   [SECTION] pools
//   [SECTION] system heap
//   [SECTION] public entry points
//   [SECTION] figures and out-of-memory
//   [SECTION] C entry points and the operators' path
#include "Platform/MemoryManager.h"

#include "Platform/Console.h"
#include "Platform/Mutex.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define MEMMGR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEMMGR_ASAN 1
#endif
#endif

#ifdef MEMMGR_ASAN
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// Probing the words in front of a pointer that may not be ours reads memory the
// sanitizers consider out of bounds (a foreign malloc block's redzone): that read
// is the point of the probe.
#define MEMMGR_PROBE __attribute__((no_sanitize("address", "thread")))

namespace
{
// ---- [SECTION] state ----------------------------------------------------------

// The manager's locks are only ever taken exclusively and guard a few
// instructions (a list pop, a binary search, a counter), with the process's
// every thread allocating: a lock that spins briefly before it sleeps in the
// kernel costs a fraction of a read-write lock there. Constant-initialised, and
// it needs no destruction, so it serves allocations before main and after exit.
class MemLock
{
  public:
    constexpr MemLock() = default;
    MemLock(const MemLock&) = delete;
    MemLock& operator=(const MemLock&) = delete;

    void lock()
    {
        int c = 0;
        if (m_state.compare_exchange_strong(c, LOCKED, std::memory_order_acquire)) return;
        for (int spin = 0; spin < 128; ++spin)
        {
            Pause();
            c = 0;
            if (m_state.load(std::memory_order_relaxed) == 0 &&
                m_state.compare_exchange_weak(c, LOCKED, std::memory_order_acquire))
                return;
        }
        // 2 tells the holder that someone sleeps and needs a wake at unlock.
        c = m_state.exchange(CONTENDED, std::memory_order_acquire);
        while (c != 0)
        {
            m_state.wait(CONTENDED, std::memory_order_relaxed);
            c = m_state.exchange(CONTENDED, std::memory_order_acquire);
        }
    }
    void unlock()
    {
        if (m_state.exchange(0, std::memory_order_release) == CONTENDED) m_state.notify_one();
    }

  private:
    static constexpr int LOCKED = 1, CONTENDED = 2;
    static void Pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }
    std::atomic<int> m_state{0};
};
using MemGuard = std::lock_guard<MemLock>;

// Every free takes a stripe: one cache line each, or the threads freeing
// unrelated blocks would fight over one line.
struct alignas(64) StripeLock
{
    MemLock lock;
};

constexpr uint32_t MARKER_A = 0xDEADC0DE;
constexpr uint32_t MARKER_B = 0xBAADB00B;
constexpr uint32_t ALIGN_MARKER = 0x1234ABCD;
constexpr size_t HEADER = 32;
constexpr int POOL_COUNT = 8;
constexpr int32_t LARGE_POOL_SIZE = 16384;

struct BlockHeader
{
    uint64_t link;
    int32_t size;
    uint32_t markerA;
    uint32_t markerB;
    uint32_t zero[2];
    uint32_t check;
};
static_assert(sizeof(BlockHeader) == HEADER);

// A chunk starts with two words: the next chunk of its pool and its pool. Its
// blocks start at the first multiple of the block size strictly above start + 16.
struct alignas(64) MemPool
{
    int32_t blockSize;
    int32_t blocksPerChunk;
    int32_t chunkBytes; // blocksPerChunk × blockSize + 2 × blockSize + 16: room for the alignment gap
    uint8_t* chunks;
    void* freeHead; // a free block's first 8 bytes point to the next
    int32_t inUse;
    int32_t freeCount; // the free list and the untouched blocks together
    MemLock lock;
    // The newest chunk's blocks never handed out, served in address order after
    // the free list is empty: a new chunk is not written to (nor its pages made
    // resident) before its blocks are used.
    uint8_t* fresh = nullptr;
    uint8_t* freshEnd = nullptr;
};

MemPool g_Pools[POOL_COUNT] = {
    {8, 16383, 131096, nullptr, nullptr, 0, 0, {}},   {16, 16383, 262176, nullptr, nullptr, 0, 0, {}},
    {32, 8191, 262192, nullptr, nullptr, 0, 0, {}},   {64, 8191, 524368, nullptr, nullptr, 0, 0, {}},
    {128, 4095, 524432, nullptr, nullptr, 0, 0, {}},  {256, 4095, 1048848, nullptr, nullptr, 0, 0, {}},
    {512, 4095, 2097680, nullptr, nullptr, 0, 0, {}}, {16384, 15, 278544, nullptr, nullptr, 0, 0, {}},
};

std::atomic<bool> g_PoolsEnabled{false};


StripeLock g_Stripes[32];
MemLock g_HeapLock;

// Totals of system-heap blocks, changed under g_HeapLock; atomic so readers need
// no lock.
std::atomic<int64_t> g_BytesInUse{0};
std::atomic<int64_t> g_PeakBytes{0};
std::atomic<int32_t> g_BlockCount{0};
int64_t g_FigurePeak = 0; // the peak of the usage figures, under g_HeapLock

std::atomic<int64_t> g_FrameCount{0};
std::atomic<MemoryManager::FreeBytesSource> g_StackPoolUsage{nullptr};
std::atomic<MemoryManager::FreeBytesSource> g_ValuePoolUsage{nullptr};
std::atomic<MemoryManager::FailHook> g_FailHook{nullptr};

MemLock* StripeOf(const void* p)
{
    uintptr_t a = (uintptr_t)p;
    return &g_Stripes[((a ^ (a >> 8)) * 7) & 31].lock;
}

int PoolIndexFor(size_t size)
{
    if (size <= 8) return 0;
    if (size <= 512) return 64 - __builtin_clzll((unsigned long long)(size - 1)) - 3;
    return size == (size_t)LARGE_POOL_SIZE ? 7 : -1;
}

// ---- [SECTION] block headers ---------------------------------------------------

uint32_t CheckWord(const BlockHeader* h, int32_t size)
{
    uint64_t x = ((uint64_t)(uintptr_t)h ^ ((uint64_t)(uint32_t)size << 40)) * 0x9E3779B97F4A7C15ull;
    return (uint32_t)(x >> 32) ^ 0x5EEDB10Cu;
}

// The header of a system-heap block whose caller pointer is p, or null.
MEMMGR_PROBE const BlockHeader* ProbeHeader(const void* p)
{
    uintptr_t a = (uintptr_t)p;
    if (a < 4096 || (a & 7)) return nullptr;
    const BlockHeader* h = (const BlockHeader*)(a - HEADER);
    if (h->markerA != MARKER_A || h->markerB != MARKER_B) return nullptr;
    int32_t size = h->size;
    if (size < 0 || h->check != CheckWord(h, size)) return nullptr;
    return h;
}

// The underlying block's header of an aligned block p (and the distance back to
// it), or null.
MEMMGR_PROBE const BlockHeader* ProbeAligned(const void* p, uint32_t* distance)
{
    uintptr_t a = (uintptr_t)p;
    if (a < 4096 || (a & 7)) return nullptr;
    const uint32_t* w = (const uint32_t*)a;
    if (w[-2] != ALIGN_MARKER || !(w[-1] & 0x80000000u)) return nullptr;
    uint32_t d = w[-1] & 0x7FFFFFFFu;
    if (d < 8 || d > a) return nullptr;
    const BlockHeader* h = ProbeHeader((const void*)(a - d));
    if (!h || (uint32_t)h->size < d) return nullptr;
    *distance = d;
    return h;
}

// ---- [SECTION] chunk table -------------------------------------------------------

// Every free asks whether its block lies in a pool chunk, so the lookup takes no
// lock: a two-level map from 64 KiB granules of the address space to the chunks
// that touch them. Chunks are never given back, so a slot, once written, stays;
// and a chunk is larger than a granule, so at most two chunks touch one (one
// ending in it, one starting in it). A reader that finds a block of a chunk got
// that block after the chunk was entered (the pool's lock orders them), so it
// sees the slot.
constexpr int GRANULE_SHIFT = 16;
constexpr int LEAF_BITS = 16;
constexpr int ROOT_BITS = 48 - GRANULE_SHIFT - LEAF_BITS;

struct ChunkSlots
{
    std::atomic<uint8_t*> chunk[2];
};
struct ChunkLeaf
{
    ChunkSlots granule[1u << LEAF_BITS];
};
std::atomic<ChunkLeaf*> g_ChunkRoot[1u << ROOT_BITS];
MemLock g_ChunkLock; // writers only

MemPool* PoolOfChunk(const uint8_t* chunk);

bool InChunk(const uint8_t* chunk, uintptr_t a)
{
    return chunk && a >= (uintptr_t)chunk && a - (uintptr_t)chunk < (uintptr_t)PoolOfChunk(chunk)->chunkBytes;
}

// The chunk that holds p, or null.
uint8_t* FindChunk(const void* p)
{
    uintptr_t a = (uintptr_t)p;
    uintptr_t g = a >> GRANULE_SHIFT;
    if (g >> (LEAF_BITS + ROOT_BITS)) return nullptr;
    ChunkLeaf* leaf = g_ChunkRoot[g >> LEAF_BITS].load(std::memory_order_acquire);
    if (!leaf) return nullptr;
    ChunkSlots& slots = leaf->granule[g & ((1u << LEAF_BITS) - 1)];
    for (auto& slot : slots.chunk)
    {
        uint8_t* chunk = slot.load(std::memory_order_acquire);
        if (InChunk(chunk, a)) return chunk;
    }
    return nullptr;
}

// The chunk's first two words (next chunk, pool) are written before it is entered.
bool ChunkTableInsert(uint8_t* chunk, size_t bytes)
{
    MemGuard guard(g_ChunkLock);
    const uintptr_t first = (uintptr_t)chunk, last = first + bytes - 1;
    if ((last >> GRANULE_SHIFT) >> (LEAF_BITS + ROOT_BITS)) return false;
    for (uintptr_t g = first >> GRANULE_SHIFT; g <= last >> GRANULE_SHIFT; ++g)
    {
        std::atomic<ChunkLeaf*>& root = g_ChunkRoot[g >> LEAF_BITS];
        if (!root.load(std::memory_order_relaxed))
        {
            // From the system allocator directly (its pages stay untouched until
            // used), and never freed: readers hold no lock.
            ChunkLeaf* leaf = (ChunkLeaf*)calloc(1, sizeof(ChunkLeaf));
            if (!leaf) return false;
            root.store(leaf, std::memory_order_release);
        }
    }
    for (uintptr_t g = first >> GRANULE_SHIFT; g <= last >> GRANULE_SHIFT; ++g)
    {
        ChunkSlots& slots = g_ChunkRoot[g >> LEAF_BITS].load(std::memory_order_relaxed)->granule[g & ((1u << LEAF_BITS) - 1)];
        std::atomic<uint8_t*>& slot = slots.chunk[0].load(std::memory_order_relaxed) ? slots.chunk[1] : slots.chunk[0];
        slot.store(chunk, std::memory_order_release);
    }
    return true;
}

MemPool* PoolOfChunk(const uint8_t* chunk)
{
    return ((MemPool* const*)chunk)[1];
}

// Block sizes are powers of two.
uintptr_t FirstBlock(const uint8_t* chunk, int32_t blockSize)
{
    return (((uintptr_t)chunk + 16) & ~(uintptr_t)(blockSize - 1)) + (uintptr_t)blockSize;
}

bool IsBlockStart(const uint8_t* chunk, const MemPool* pool, const void* p)
{
    uintptr_t first = FirstBlock(chunk, pool->blockSize);
    uintptr_t a = (uintptr_t)p;
    return a >= first && a < first + (uintptr_t)pool->blockSize * (uintptr_t)pool->blocksPerChunk &&
           ((a - first) & (uintptr_t)(pool->blockSize - 1)) == 0;
}

// ---- [SECTION] system heap ---------------------------------------------------------

void* HeapServe(size_t size, bool clear)
{
    // The header keeps the size in 32 bits.
    static_assert(MemoryManager::MAX_REQUEST == (size_t)INT32_MAX - HEADER, "the header's size field");
    if (size > MemoryManager::MAX_REQUEST) return nullptr;
    MemoryManager::FailHook hook = g_FailHook.load(std::memory_order_acquire);
    if (hook && hook(size)) return nullptr;
    BlockHeader* h = (BlockHeader*)malloc(size + HEADER);
    if (!h) return nullptr;
    h->link = 0;
    h->size = (int32_t)size;
    h->markerA = MARKER_A;
    h->markerB = MARKER_B;
    h->zero[0] = h->zero[1] = 0;
    h->check = CheckWord(h, (int32_t)size);
    {
        MemGuard guard(g_HeapLock);
        int64_t now = g_BytesInUse.load(std::memory_order_relaxed) + (int64_t)size;
        g_BytesInUse.store(now, std::memory_order_relaxed);
        g_BlockCount.store(g_BlockCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        if (now > g_PeakBytes.load(std::memory_order_relaxed))
            g_PeakBytes.store(now, std::memory_order_relaxed);
    }
    void* p = (uint8_t*)h + HEADER;
    if (clear) memset(p, 0, size);
    return p;
}

void HeapRelease(const BlockHeader* ch)
{
    BlockHeader* h = const_cast<BlockHeader*>(ch);
    {
        MemGuard guard(g_HeapLock);
        g_BytesInUse.store(g_BytesInUse.load(std::memory_order_relaxed) - h->size, std::memory_order_relaxed);
        g_BlockCount.store(g_BlockCount.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    }
    // A stale pointer must not pass for a block once it is gone.
    h->markerA = h->markerB = 0;
    h->check = 0;
    free(h);
}

// Resizes a system-heap block where it lies when the heap has room behind it (the
// C library's realloc grows into a free neighbour, and moves pages rather than
// bytes for a mapped block); otherwise realloc moves it. Null, with the block
// untouched, when the heap cannot serve size.
void* HeapResize(BlockHeader* h, size_t size, bool clear)
{
    if (size > MemoryManager::MAX_REQUEST) return nullptr;
    MemoryManager::FailHook hook = g_FailHook.load(std::memory_order_acquire);
    if (hook && hook(size)) return nullptr;
    const int32_t old = h->size;
    // The header moves with the block; the place it leaves must not pass for a
    // block once realloc has given it back.
    h->markerA = h->markerB = 0;
    h->check = 0;
    BlockHeader* n = (BlockHeader*)realloc(h, size + HEADER);
    if (!n)
    {
        h->markerA = MARKER_A;
        h->markerB = MARKER_B;
        h->check = CheckWord(h, old);
        return nullptr;
    }
    n->size = (int32_t)size;
    n->markerA = MARKER_A;
    n->markerB = MARKER_B;
    n->check = CheckWord(n, (int32_t)size);
    {
        MemGuard guard(g_HeapLock);
        int64_t now = g_BytesInUse.load(std::memory_order_relaxed) + (int64_t)size - old;
        g_BytesInUse.store(now, std::memory_order_relaxed);
        if (now > g_PeakBytes.load(std::memory_order_relaxed))
            g_PeakBytes.store(now, std::memory_order_relaxed);
    }
    uint8_t* p = (uint8_t*)n + HEADER;
    if (clear && size > (size_t)old) memset(p + old, 0, size - (size_t)old);
    return p;
}

// ---- [SECTION] pools ----------------------------------------------------------------

// Adds one chunk to pool; the caller holds the pool's lock.
bool AddChunk(MemPool* pool)
{
    uint8_t* chunk = (uint8_t*)HeapServe((size_t)pool->chunkBytes, false);
    if (!chunk) return false;
    ((uint8_t**)chunk)[0] = pool->chunks;
    ((MemPool**)chunk)[1] = pool;
    if (!ChunkTableInsert(chunk, (size_t)pool->chunkBytes))
    {
        HeapRelease((const BlockHeader*)(chunk - HEADER));
        return false;
    }
    pool->chunks = chunk;
    uint8_t* first = (uint8_t*)FirstBlock(chunk, pool->blockSize);
    pool->fresh = first;
    pool->freshEnd = first + (size_t)pool->blockSize * (size_t)pool->blocksPerChunk;
    POOL_POISON(first, (size_t)pool->blockSize * (size_t)pool->blocksPerChunk);
    pool->freeCount += pool->blocksPerChunk;
    return true;
}

// Each thread keeps a few freed blocks of every pool for its next requests, so
// the usual free-then-allocate of a frame takes no lock and no atomic exchange.
// A cached block counts as free in the figures, though its pool's counters still
// count it in use: readers take the caches' counts off (only a cache's thread
// writes its count; readers sum them under the registry lock, which every move
// of blocks between a cache and its pool holds too).
// The cache goes back to the pools when its thread ends; frees after that (the
// process's last destructors) go to the pools directly.
struct ThreadCache
{
    struct Slot
    {
        void* head = nullptr;
        std::atomic<int32_t> count{0};
    };
    Slot slots[POOL_COUNT];
    ThreadCache* prev = nullptr;
    ThreadCache* next = nullptr;
};

ThreadCache* g_Caches = nullptr; // every live cache, under g_CacheLock
MemLock g_CacheLock;

enum : uint8_t
{
    CACHE_NONE,
    CACHE_LIVE,
    CACHE_GONE
};
thread_local ThreadCache* t_Cache = nullptr;
thread_local uint8_t t_CacheState = CACHE_NONE;

constexpr int32_t CacheLimit(int32_t blockSize)
{
    return blockSize >= 16384 ? 4 : blockSize >= 1024 ? 16 : 64;
}

inline void Bump(std::atomic<int32_t>& counter, int32_t by)
{
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

// Moves count blocks (all when count < 0) of a cache's slot back to its pool; the
// caller holds g_CacheLock.
void CacheSpill(MemPool* pool, ThreadCache::Slot& slot, int32_t count)
{
    const int32_t held = slot.count.load(std::memory_order_relaxed);
    if (count < 0 || count > held) count = held;
    MemGuard guard(pool->lock);
    for (int32_t i = 0; i < count; ++i)
    {
        void* b = slot.head;
        POOL_UNPOISON(b, sizeof(void*));
        slot.head = *(void**)b;
        *(void**)b = pool->freeHead;
        POOL_POISON(b, (size_t)pool->blockSize);
        pool->freeHead = b;
    }
    Bump(slot.count, -count);
    pool->inUse -= count;
    pool->freeCount += count;
}

struct CacheReaper
{
    ~CacheReaper()
    {
        ThreadCache* c = t_Cache;
        t_CacheState = CACHE_GONE;
        t_Cache = nullptr;
        if (!c) return;
        MemGuard guard(g_CacheLock);
        for (int i = 0; i < POOL_COUNT; ++i)
            CacheSpill(&g_Pools[i], c->slots[i], -1);
        if (c->prev)
            c->prev->next = c->next;
        else
            g_Caches = c->next;
        if (c->next) c->next->prev = c->prev;
        c->~ThreadCache();
        free(c);
    }
};

// This thread's cache, made at its first free; null once the thread is ending.
ThreadCache* MyCache()
{
    if (t_CacheState == CACHE_LIVE) return t_Cache;
    if (t_CacheState == CACHE_GONE) return nullptr;
    // From the system allocator: the manager must not serve its own cache.
    void* raw = calloc(1, sizeof(ThreadCache));
    if (!raw) return nullptr;
    ThreadCache* c = new (raw) ThreadCache;
    {
        MemGuard guard(g_CacheLock);
        c->next = g_Caches;
        if (g_Caches) g_Caches->prev = c;
        g_Caches = c;
    }
    t_Cache = c;
    t_CacheState = CACHE_LIVE;
    static thread_local CacheReaper reaper; // its destructor gives the cache back
    (void)reaper;
    return c;
}

// The counts of pool i's blocks the caches hold for it; the caller holds g_CacheLock.
void CacheDeltas(int i, int32_t* inUse, int32_t* freeBlocks)
{
    for (ThreadCache* c = g_Caches; c; c = c->next)
    {
        const int32_t held = c->slots[i].count.load(std::memory_order_relaxed);
        *inUse -= held;
        *freeBlocks += held;
    }
}

void ClearServed(MemPool* pool, void* b, size_t size, bool clear)
{
    if (clear)
        memset(b, 0, (size_t)pool->blockSize);
    else
        memset((uint8_t*)b + size, 0, (size_t)pool->blockSize - size);
}

// Without clear only the slack behind size is zeroed: a pool block does not
// remember the size asked for, so a later resize takes the whole block as old
// content and must find zeros, not stale bytes, behind what the caller wrote.
void* PoolServe(MemPool* pool, size_t size, bool clear)
{
    void* b;
    if (t_CacheState == CACHE_LIVE)
    {
        ThreadCache::Slot& slot = t_Cache->slots[pool - g_Pools];
        if ((b = slot.head) != nullptr)
        {
            POOL_UNPOISON(b, (size_t)pool->blockSize);
            slot.head = *(void**)b;
            Bump(slot.count, -1);
            ClearServed(pool, b, size, clear);
            return b;
        }
    }
    {
        MemGuard guard(pool->lock);
        if (!pool->freeHead && pool->fresh == pool->freshEnd && !AddChunk(pool)) return nullptr;
        if (pool->freeHead)
        {
            b = pool->freeHead;
            POOL_UNPOISON(b, (size_t)pool->blockSize);
            pool->freeHead = *(void**)b;
        }
        else
        {
            b = pool->fresh;
            pool->fresh += pool->blockSize;
            POOL_UNPOISON(b, (size_t)pool->blockSize);
        }
        ++pool->inUse;
        --pool->freeCount;
    }
    ClearServed(pool, b, size, clear);
    return b;
}

void PoolRelease(MemPool* pool, const uint8_t* chunk, void* p)
{
    if (!IsBlockStart(chunk, pool, p))
    {
        // Pushing an interior pointer would hand out overlapping blocks later.
        g_ConsoleOutput.Output("MemoryManager: ignoring the free of %p, which is not a block of its pool\n",
                               p);
        return;
    }
    if (ThreadCache* c = MyCache())
    {
        ThreadCache::Slot& slot = c->slots[pool - g_Pools];
        const int32_t limit = CacheLimit(pool->blockSize);
        if (slot.count.load(std::memory_order_relaxed) >= limit)
        {
            MemGuard guard(g_CacheLock);
            CacheSpill(pool, slot, limit / 2);
        }
        *(void**)p = slot.head;
        slot.head = p;
        POOL_POISON(p, (size_t)pool->blockSize);
        Bump(slot.count, 1);
        return;
    }
    MemGuard guard(pool->lock);
    *(void**)p = pool->freeHead;
    pool->freeHead = p;
    POOL_POISON(p, (size_t)pool->blockSize);
    --pool->inUse;
    ++pool->freeCount;
}

// Serves a request without reporting a failure.
void* Serve(size_t size, bool clear)
{
    if (g_PoolsEnabled.load(std::memory_order_acquire))
    {
        int i = PoolIndexFor(size);
        if (i >= 0) return PoolServe(&g_Pools[i], size, clear);
    }
    return HeapServe(size, clear);
}

thread_local bool t_ReportingOutOfMemory = false;
} // namespace

// ---- [SECTION] public entry points ---------------------------------------------------

namespace
{
size_t g_failAbove = 0; // RUNNER_MEMORY_FAIL_ABOVE
thread_local uint64_t t_refusedOperatorSize = 0;
} // namespace

void MemoryManager::Init()
{
    g_PoolsEnabled.store(true, std::memory_order_release);
    if (const char* above = getenv("RUNNER_MEMORY_FAIL_ABOVE"))
    {
        g_failAbove = (size_t)strtoull(above, nullptr, 10);
        if (g_failAbove) SetSystemFailHook([](size_t size) { return size >= g_failAbove; });
    }
}

void MemoryManager::CreateMutex()
{
    Mutex_CreateGlobals();
}

namespace
{
// canThrow: the caller can unwind a script exception (runner code); C libraries
// and the non-throwing operators get the report shown instead.
void* AllocReporting(size_t size, bool clear, bool canThrow)
{
    if (size == 0) return nullptr;
    void* p = Serve(size, clear);
    if (!p) MemoryManager::ReportOutOfMemory(size, canThrow);
    return p;
}

// A block resized one step at a time (an array that grows by one element) must
// not be copied at every step: a pool block stays where it is while its pool
// still serves the new size, and a system-heap block that stays one is resized
// by the heap. Only a move between a pool and the heap, or between two pools, or
// an aligned block (whose alignment a heap resize would lose) copies.
void* ReAllocReporting(void* p, size_t size, bool clear, bool canThrow)
{
    if (!p) return AllocReporting(size, clear, canThrow);
    int64_t old = -1;
    const bool pools = g_PoolsEnabled.load(std::memory_order_acquire);
    const int target = pools && size ? PoolIndexFor(size) : -1;
    uint32_t d;
    if (uint8_t* chunk = FindChunk(p))
    {
        const MemPool* pool = PoolOfChunk(chunk);
        if (IsBlockStart(chunk, pool, p))
        {
            old = pool->blockSize;
            if (target == (int)(pool - g_Pools))
            {
                // A pool block must read as zero behind what its owner asked for:
                // the next resize takes the whole block as old content.
                if (size < (size_t)old) memset((uint8_t*)p + size, 0, (size_t)old - size);
                return p;
            }
        }
    }
    else if (const BlockHeader* h = ProbeAligned(p, &d))
        old = (int64_t)h->size - d;
    else if (const BlockHeader* h = ProbeHeader(p))
    {
        old = h->size;
        if (size && (uint64_t)old != size && target < 0)
        {
            void* n = HeapResize(const_cast<BlockHeader*>(h), size, clear);
            if (!n) MemoryManager::ReportOutOfMemory(size, canThrow);
            return n;
        }
    }
    if (old < 0)
    {
        g_ConsoleOutput.Output("Why are we reallocing a block that we didn't alloc?!\n");
        abort();
    }
    if ((uint64_t)old == size) return p;
    if (size == 0)
    {
        MemoryManager::Free(p);
        return nullptr;
    }
    uint8_t* n = (uint8_t*)Serve(size, false);
    if (!n)
    {
        MemoryManager::ReportOutOfMemory(size, canThrow);
        return nullptr;
    }
    size_t keep = (uint64_t)old < size ? (size_t)old : size;
    memcpy(n, p, keep);
    if (clear && keep < size) memset(n + keep, 0, size - keep);
    MemoryManager::Free(p, true);
    return n;
}
} // namespace

void* MemoryManager::Alloc(size_t size, const char*, int, bool clear)
{
    return AllocReporting(size, clear, true);
}

void MemoryManager::Free(void* p, bool noStripe)
{
    if (!p) return;
    // A pool block needs only its pool's lock. The stripe serves the system heap:
    // its header is probed, then unmarked, and two frees of one block must not
    // both find it marked.
    if (uint8_t* chunk = FindChunk(p))
    {
        PoolRelease(PoolOfChunk(chunk), chunk, p);
        return;
    }
    MemLock* stripe = noStripe ? nullptr : StripeOf(p);
    if (stripe) stripe->lock();
    {
        uint32_t d;
        if (const BlockHeader* h = ProbeAligned(p, &d))
            HeapRelease(h);
        else if (const BlockHeader* h = ProbeHeader(p))
            HeapRelease(h);
        else
            free(p); // handed out by the system allocator directly
    }
    if (stripe) stripe->unlock();
}

void* MemoryManager::ReAlloc(void* p, size_t size, const char*, int, bool clear)
{
    return ReAllocReporting(p, size, clear, true);
}

void MemoryManager::ReAllocSlot(void** pp, size_t size, const char* file, int line)
{
    *pp = ReAlloc(*pp, size, file, line, true);
}

void* MemoryManager::AllocAligned(size_t size, size_t alignment, const char*, int)
{
    if (size == 0) return nullptr;
    if (alignment == 0) alignment = 1;
    if ((alignment & (alignment - 1)) != 0 || alignment > 0x40000000u) return nullptr;
    if (size > SIZE_MAX - alignment) return nullptr;
    uint8_t* raw = (uint8_t*)Serve(size + alignment - 1, false);
    if (!raw) return nullptr;
    uintptr_t a = ((uintptr_t)raw + alignment - 1) & ~(uintptr_t)(alignment - 1);
    if (a != (uintptr_t)raw)
    {
        // Only system-heap blocks move (pool blocks lie on multiples of their
        // size), and those are 16-aligned, so the distance is at least 16.
        uint32_t* w = (uint32_t*)a;
        w[-2] = ALIGN_MARKER;
        w[-1] = (uint32_t)(a - (uintptr_t)raw) | 0x80000000u;
    }
    return (void*)a;
}

bool MemoryManager::IsAllocated(void* p)
{
    if (!p) return false;
    if (uint8_t* chunk = FindChunk(p)) return IsBlockStart(chunk, PoolOfChunk(chunk), p);
    MemGuard guard(g_HeapLock);
    uint32_t d;
    return ProbeAligned(p, &d) || ProbeHeader(p);
}

int64_t MemoryManager::GetTotal()
{
    return g_BytesInUse.load(std::memory_order_relaxed);
}
int64_t MemoryManager::GetPeak()
{
    return g_PeakBytes.load(std::memory_order_relaxed);
}
int32_t MemoryManager::GetBlockCount()
{
    return g_BlockCount.load(std::memory_order_relaxed);
}

int32_t MemoryManager::GetPoolBlockSize(const void* p)
{
    uint8_t* chunk = p ? FindChunk(p) : nullptr;
    if (!chunk) return 0;
    const MemPool* pool = PoolOfChunk(chunk);
    return IsBlockStart(chunk, pool, p) ? pool->blockSize : 0;
}

bool MemoryManager::GetPoolStats(int index, int32_t* blockSize, int32_t* inUse, int32_t* freeBlocks)
{
    if (index < 0 || index >= POOL_COUNT) return false;
    MemPool& pool = g_Pools[index];
    MemGuard caches(g_CacheLock);
    MemGuard guard(pool.lock);
    int32_t used = pool.inUse, free = pool.freeCount;
    CacheDeltas(index, &used, &free);
    if (blockSize) *blockSize = pool.blockSize;
    if (inUse) *inUse = used;
    if (freeBlocks) *freeBlocks = free;
    return true;
}

int64_t MemoryManager::GetPoolUsage()
{
    int64_t bytes = 0;
    {
        MemGuard caches(g_CacheLock);
        for (int i = 0; i < POOL_COUNT; ++i)
        {
            MemGuard guard(g_Pools[i].lock);
            int32_t used = 0, free = g_Pools[i].freeCount;
            CacheDeltas(i, &used, &free);
            bytes += (int64_t)free * g_Pools[i].blockSize;
        }
    }
    if (FreeBytesSource stack = g_StackPoolUsage.load(std::memory_order_acquire)) bytes += stack();
    return bytes;
}

void MemoryManager::SetStackPoolUsage(FreeBytesSource source)
{
    g_StackPoolUsage.store(source);
}
void MemoryManager::SetValuePoolUsage(FreeBytesSource source)
{
    g_ValuePoolUsage.store(source);
}
void MemoryManager::FrameTick()
{
    g_FrameCount.fetch_add(1, std::memory_order_relaxed);
}
int64_t MemoryManager::GetFrameCount()
{
    return g_FrameCount.load(std::memory_order_relaxed);
}
void MemoryManager::SetSystemFailHook(FailHook hook)
{
    g_FailHook.store(hook, std::memory_order_release);
}

// ---- [SECTION] figures and out-of-memory ------------------------------------------------

void MemoryManager::DumpMemory(DumpCallback callback, void* user, bool quiet)
{
    // The pools are read before the heap lock is taken: a pool that grows holds its
    // own lock while it asks the heap for a chunk, so the reverse order could
    // deadlock.
    int64_t held = GetPoolUsage();
    if (FreeBytesSource values = g_ValuePoolUsage.load(std::memory_order_acquire)) held += values();

    int64_t used, freeBytes, peak;
    {
        MemGuard guard(g_HeapLock);
        malloc_trim(0);
        struct mallinfo2 mi = mallinfo2();
        used = (int64_t)(mi.uordblks + mi.hblkhd);
        // Allocators without figures (the sanitizers' own) report less than the
        // manager alone holds; the manager's total is the floor.
        int64_t own = g_BytesInUse.load(std::memory_order_relaxed);
        if (used < own) used = own;
        used -= held;
        if (used < 0) used = 0;
        freeBytes = held;
        // glibc keeps no maximum-in-use figure: the manager's own peak stands in
        // for it, raised by what is in use now.
        int64_t ownPeak = g_PeakBytes.load(std::memory_order_relaxed);
        if (g_FigurePeak < ownPeak) g_FigurePeak = ownPeak;
        if (g_FigurePeak < used) g_FigurePeak = used;
        peak = g_FigurePeak;
    }

    const struct
    {
        const char* key;
        const char* line;
        int64_t value;
    } figures[] = {
        {"totalUsed", "Total memory used = %lld (0x%08llx) bytes %.2fMB\n", used},
        {"free", "Free memory = %lld (0x%08llx) bytes %.2fMB\n", freeBytes},
        {"peakUsage", "Peak memory used = %lld (0x%08llx) bytes %.2fMB\n", peak},
    };
    for (const auto& f : figures)
    {
        if (f.value == 0) continue;
        if (callback) callback(user, f.key, f.value);
        if (!quiet)
            g_ConsoleOutput.Output(f.line, (long long)f.value, (unsigned long long)f.value,
                                   (double)f.value / 1048576.0);
    }
}

void MemoryManager::ReportOutOfMemory(uint64_t size, bool canThrow)
{
    // The console's log callback and the error report may allocate; a failure
    // inside the report must not report again.
    if (t_ReportingOutOfMemory) return;
    struct Reporting
    {
        Reporting() { t_ReportingOutOfMemory = true; }
        ~Reporting() { t_ReportingOutOfMemory = false; } // also when the error becomes a script exception
    } reporting;
    DumpMemory(nullptr, nullptr, false);
    // A runtime error on the thread that runs scripts (shown, or a script
    // exception there); other threads only print it.
    char message[1024];
    snprintf(message, sizeof message, "Memory allocation failed: Attempting to allocate %llu bytes\n",
             (unsigned long long)size);
    if (canThrow)
        Console_RaiseError("%s", message);
    else
        Console_RaiseErrorNoThrow(message);
}

// ---- [SECTION] C entry points and the operators' path -------------------------------------

extern "C"
{
    // A C library cannot unwind a script exception: these report without throwing.
    void* MemoryManager_Malloc(size_t size)
    {
        return AllocReporting(size, false, false);
    }

    void* MemoryManager_Calloc(size_t count, size_t size)
    {
        if (count == 0 || size == 0) return nullptr;
        if (count > SIZE_MAX / size)
        {
            MemoryManager::ReportOutOfMemory(UINT64_MAX, false);
            return nullptr;
        }
        return AllocReporting(count * size, true, false);
    }

    void* MemoryManager_Realloc(void* p, size_t size)
    {
        return ReAllocReporting(p, size, true, false);
    }

    void MemoryManager_Free(void* p)
    {
        MemoryManager::Free(p, false);
    }

    char* MemoryManager_Strdup(const char* text)
    {
        if (!text) return nullptr;
        size_t n = strlen(text);
        char* copy = (char*)AllocReporting(n + 1, true, false);
        if (copy) memcpy(copy, text, n);
        return copy;
    }
}

// The operators serve every library linked in, and none of them expects a script
// exception: the report is shown, never thrown.
void* MemoryManager_OperatorNew(size_t size)
{
    return AllocReporting(size ? size : 1, true, false);
}

void* MemoryManager_OperatorNewOrNull(size_t size)
{
    if (size == 0) size = 1;
    void* p = Serve(size, true);
    if (!p) t_refusedOperatorSize = size;
    return p;
}

void* MemoryManager_OperatorNewAlignedOrNull(size_t size, size_t alignment)
{
    if (alignment <= 16) return MemoryManager_OperatorNewOrNull(size);
    if (size == 0) size = 1;
    void* p = MemoryManager::AllocAligned(size, alignment, "operator new", 0);
    if (!p)
    {
        t_refusedOperatorSize = size;
        return nullptr;
    }
    memset(p, 0, size);
    return p;
}

uint64_t MemoryManager::RefusedOperatorSize()
{
    return t_refusedOperatorSize;
}

void MemoryManager::ReportRefusedOperator(bool canThrow)
{
    ReportOutOfMemory(t_refusedOperatorSize, canThrow);
}

void* MemoryManager_OperatorNewAligned(size_t size, size_t alignment)
{
    if (alignment <= 16) return MemoryManager_OperatorNew(size);
    if (size == 0) size = 1;
    void* p = MemoryManager::AllocAligned(size, alignment, "operator new", 0);
    if (!p)
    {
        MemoryManager::ReportOutOfMemory(size, false);
        return nullptr;
    }
    memset(p, 0, size);
    return p;
}
