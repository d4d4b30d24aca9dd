// Memory manager: pool routing and figures, the system-heap header and totals,
// aligned blocks, resizing, the out-of-memory path, forged headers, the usage
// figures and blocks shared between threads.
#include "Platform/MemoryManager.h"

#include "Files/Code/Code_Error.h"
#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Drives the memory manager through its static calls and C entry points, and checks the pointers
// it returns, the bytes around them and its own figures. The manager serves the whole process, so
// a pool grown in one test stays grown for the next; tests therefore read a figure first and
// compare against that reading instead of a fixed count. Pool reads the counts for one pool index,
// AllBytes checks a run of memory, and the tests build on both. The fixture initialises the
// manager before a test body and removes the failure hook after it, even when an ASSERT leaves the
// body early.
class MemoryManagerTest : public ::testing::Test
{
  protected:
    void SetUp() override { MemoryManager::Init(); }
    void TearDown() override { MemoryManager::SetSystemFailHook(nullptr); }
};

// A copy of one pool's counts at one moment. It does not follow the pool, so a test takes a new
// one after the calls it wants to measure.
struct PoolFigures
{
    int32_t blockSize, inUse, freeBlocks;
};

// Index 1 is the 16-byte pool, 2 the 32-byte pool and 7 the 16384-byte pool. The check is an
// EXPECT because an ASSERT needs a function returning void.
PoolFigures Pool(int i)
{
    PoolFigures f{};
    EXPECT_TRUE(MemoryManager::GetPoolStats(i, &f.blockSize, &f.inUse, &f.freeBlocks));
    return f;
}

// Stops at the first byte that differs; n = 0 gives true. The caller must make sure that n bytes
// are readable at p.
bool AllBytes(const void* p, size_t n, uint8_t value)
{
    const uint8_t* b = (const uint8_t*)p;
    for (size_t i = 0; i < n; ++i)
        if (b[i] != value) return false;
    return true;
}

TEST_F(MemoryManagerTest, ZeroSizesAndNullAreNoOps)
{
    // Size 0 gives null here, whereas MemoryManager_OperatorNew(0) must give a real block; the two
    // rules are tested separately.
    EXPECT_EQ(MemoryManager::Alloc(0, __FILE__, __LINE__, true), nullptr);
    EXPECT_EQ(MemoryManager::AllocAligned(0, 64, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(MemoryManager::ReAlloc(nullptr, 0, __FILE__, __LINE__, true), nullptr);
    MemoryManager::Free(nullptr);
    EXPECT_FALSE(MemoryManager::IsAllocated(nullptr));
    EXPECT_EQ(MemoryManager_Malloc(0), nullptr);
    EXPECT_EQ(MemoryManager_Calloc(0, 8), nullptr);
    EXPECT_EQ(MemoryManager_Strdup(nullptr), nullptr);
}

TEST_F(MemoryManagerTest, RequestsGoToTheirPoolOrTheSystemHeap)
{
    const struct
    {
        // Sizes up to 512 go to the smallest pool that holds them, so 33 lands in the 64-byte
        // pool. From 513 the system heap serves, except for exactly 16384, which has its own pool:
        // 16383 and 16385 both go to the heap.
        size_t size;
        int32_t pool; // block size, 0 for the system heap
    } cases[] = {{1, 8},     {8, 8},   {9, 16},   {24, 32},   {33, 64},       {100, 128}, {200, 256},
                 {512, 512}, {513, 0}, {4000, 0}, {16383, 0}, {16384, 16384}, {16385, 0}, {65536, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.size);
        // Read again for each case, because an earlier pool request may have added a chunk, which
        // counts in the total.
        int64_t total = MemoryManager::GetTotal();
        int32_t blocks = MemoryManager::GetBlockCount();
        void* p = MemMgr_Alloc(c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(MemoryManager::IsAllocated(p));
        EXPECT_EQ(MemoryManager::GetPoolBlockSize(p), c.pool);
        if (c.pool)
        {
            EXPECT_EQ((uintptr_t)p % (uintptr_t)c.pool, 0u) << "pool blocks lie on multiples of their size";
        }
        else
        {
            // The exact total is checked for heap blocks alone: a pool request changes it by
            // nothing or by a whole chunk. The count covers the bytes asked for, without the
            // header.
            EXPECT_EQ(MemoryManager::GetTotal(), total + (int64_t)c.size);
            EXPECT_EQ(MemoryManager::GetBlockCount(), blocks + 1);
        }
        MemMgr_Free(p);
        if (!c.pool)
        {
            EXPECT_EQ(MemoryManager::GetTotal(), total);
        }
    }
}

TEST_F(MemoryManagerTest, SystemHeapBlockCarriesItsHeaderAndCountsTowardsThePeak)
{
    int64_t total = MemoryManager::GetTotal();
    int32_t blocks = MemoryManager::GetBlockCount();
    uint8_t* p = (uint8_t*)MemMgr_Alloc(1000);
    ASSERT_NE(p, nullptr);
    uint64_t link;
    int32_t size;
    uint32_t a, b, zero[2];
    // The header takes the 32 bytes in front of the block: an 8-byte link at -32, the 4-byte size
    // at -24, marker words at -20 and -16, and zero words at -12 and -8. A change to this layout
    // must be matched here and in the forged header further down.
    memcpy(&link, p - 32, 8);
    memcpy(&size, p - 24, 4);
    memcpy(&a, p - 20, 4);
    memcpy(&b, p - 16, 4);
    memcpy(zero, p - 12, 8);
    EXPECT_EQ(link, 0u);
    EXPECT_EQ(size, 1000);
    EXPECT_EQ(a, 0xDEADC0DEu);
    EXPECT_EQ(b, 0xBAADB00Bu);
    EXPECT_EQ(zero[0] | zero[1], 0u);
    EXPECT_TRUE(AllBytes(p, 1000, 0));
    EXPECT_EQ(MemoryManager::GetTotal(), total + 1000);
    EXPECT_EQ(MemoryManager::GetBlockCount(), blocks + 1);
    // At least, not equal: an earlier test may have pushed the peak higher already.
    EXPECT_GE(MemoryManager::GetPeak(), total + 1000);
    int64_t peak = MemoryManager::GetPeak();
    MemMgr_Free(p);
    EXPECT_EQ(MemoryManager::GetTotal(), total);
    EXPECT_EQ(MemoryManager::GetBlockCount(), blocks);
    EXPECT_EQ(MemoryManager::GetPeak(), peak) << "the peak never falls";
}

TEST_F(MemoryManagerTest, ZeroFilledPoolBlockIsZeroOverItsWholeBlockSize)
{
    uint8_t* p = (uint8_t*)MemMgr_Alloc(24);
    ASSERT_EQ(MemoryManager::GetPoolBlockSize(p), 32);
    // Dirties all 32 bytes, not just the 24 asked for, so that clearing only the requested size
    // would be noticed below.
    memset(p, 0xAB, 32);
    MemMgr_Free(p);
    // Getting the same block back matters: on another block the zero check would say nothing about
    // the bytes just dirtied.
    uint8_t* q = (uint8_t*)MemMgr_Alloc(24);
    EXPECT_EQ(q, p) << "the free list hands the last freed block out first";
    EXPECT_TRUE(AllBytes(q, 32, 0));
    MemMgr_Free(q);
}

TEST_F(MemoryManagerTest, PoolGrowsOneChunkAtATimeFromTheSystemHeap)
{
    // The 16384 pool: 15 blocks per chunk, chunks of 278544 bytes.
    PoolFigures before = Pool(7);
    ASSERT_EQ(before.blockSize, 16384);
    std::vector<void*> blocks;
    // Uses up the free blocks counted in the first reading, so the next request finds the pool
    // empty and has to add a chunk.
    for (int32_t i = 0; i < before.freeBlocks; ++i)
        blocks.push_back(MemMgr_Alloc(16384));
    EXPECT_EQ(Pool(7).freeBlocks, 0);

    int64_t total = MemoryManager::GetTotal();
    int32_t heapBlocks = MemoryManager::GetBlockCount();
    void* fresh = MemMgr_Alloc(16384);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(MemoryManager::GetTotal(), total + 278544);
    EXPECT_EQ(MemoryManager::GetBlockCount(), heapBlocks + 1);
    PoolFigures grown = Pool(7);
    // The new chunk brings 15 blocks and one has just gone out, which leaves 14.
    EXPECT_EQ(grown.freeBlocks, 14);
    EXPECT_EQ(grown.inUse, before.inUse + before.freeBlocks + 1);
    EXPECT_EQ((uintptr_t)fresh % 16384, 0u);
    blocks.push_back(fresh);
    // The new chunk's blocks go out in address order as they are first asked
    // for; a freed block goes out again before them.
    uint8_t* second = (uint8_t*)MemMgr_Alloc(16384);
    EXPECT_EQ(second, (uint8_t*)fresh + 16384);
    MemMgr_Free(second);
    EXPECT_EQ(Pool(7).freeBlocks, 14);
    EXPECT_EQ(MemMgr_Alloc(16384), second);
    uint8_t* third = (uint8_t*)MemMgr_AllocNoClear(16384);
    EXPECT_EQ(third, second + 16384);
    // Of the 14 left after the first block, second and third are now out as well. Freeing second
    // and getting it back changed nothing.
    EXPECT_EQ(Pool(7).freeBlocks, 12);
    blocks.push_back(second);
    blocks.push_back(third);

    // The vector holds the drained blocks plus fresh, second and third, so in-use falls back to
    // its start value while the 15 new blocks stay free.
    for (void* p : blocks)
        MemMgr_Free(p);
    PoolFigures after = Pool(7);
    EXPECT_EQ(after.inUse, before.inUse);
    EXPECT_EQ(after.freeBlocks, before.freeBlocks + 15) << "chunks are never given back";
    EXPECT_EQ(MemoryManager::GetTotal(), total + 278544);
}

TEST_F(MemoryManagerTest, AlignedBlocksFromPoolAndHeap)
{
    const struct
    {
        // 100 bytes come from the 128-byte pool, whose blocks already lie on multiples of 64, and
        // 700 on 16 needs no move either. 4096 and 256 ask more of a heap block than it usually
        // offers, so those blocks move.
        size_t size, alignment;
        bool words; // the block moved, so the aligned-block words are in front
    } cases[] = {{100, 64, false}, {1000, 4096, true}, {5000, 256, true}, {16, 1, false}, {700, 16, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.alignment);
        int64_t total = MemoryManager::GetTotal();
        uint8_t* p = (uint8_t*)MemoryManager::AllocAligned(c.size, c.alignment, __FILE__, __LINE__);
        // A heap block that the system heap happened to place on the alignment does
        // not move (its header's zero words lie in front): set it aside until one moves.
        std::vector<void*> aside;
        // Reads the word where a moved block has its marker. In an unmoved heap block this is one
        // of the header's zero words, so 0 means not moved.
        auto front = [](const uint8_t* q)
        {
            uint32_t w;
            memcpy(&w, q - 8, 4);
            return w;
        };
        // The blocks set aside stay allocated during the search, otherwise the heap could hand out
        // the same address again. After 64 tries the loop gives up and the marker check below
        // reports it.
        while (c.words && p && front(p) == 0 && aside.size() < 64)
        {
            aside.push_back(p);
            p = (uint8_t*)MemoryManager::AllocAligned(c.size, c.alignment, __FILE__, __LINE__);
        }
        // Must come before the total is compared, since these blocks still count in it.
        for (void* q : aside)
            MemoryManager::Free(q);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % c.alignment, 0u);
        EXPECT_TRUE(MemoryManager::IsAllocated(p));
        // Writes the full requested size to show that it is usable behind the aligned address.
        memset(p, 0x5A, c.size);
        if (c.words)
        {
            uint32_t marker, distance;
            memcpy(&marker, p - 8, 4);
            memcpy(&distance, p - 4, 4);
            EXPECT_EQ(marker, 0x1234ABCDu);
            // The top bit is a flag and the low 31 bits hold the distance. The 16 bytes expected
            // at least are more than the 8 that the two words take.
            EXPECT_TRUE(distance & 0x80000000u);
            EXPECT_GE(distance & 0x7FFFFFFFu, 16u);
        }
        // Has to be asked before the free, while p is still a block. For a pool block the total is
        // not compared, as its pool may have added a chunk.
        bool fromPool = MemoryManager::GetPoolBlockSize(p) != 0;
        MemoryManager::Free(p);
        if (!fromPool)
        {
            EXPECT_EQ(MemoryManager::GetTotal(), total);
        }
    }
    // 48 is 32 + 16, two bits set, so it is refused although the size itself is fine.
    EXPECT_EQ(MemoryManager::AllocAligned(64, 48, __FILE__, __LINE__), nullptr) << "not a power of two";
}

TEST_F(MemoryManagerTest, ResizingKeepsTheContentAndZeroesTheGrownPart)
{
    const struct
    {
        // The pairs cross the different routes: 10 to 20 and back changes pools, 100 to 600 goes
        // from pool to heap, 600 to 1200 stays on the heap, 1200 to 40 returns to a pool, and
        // 16384 to 20000 leaves the largest pool.
        size_t from, to;
    } cases[] = {{10, 20}, {20, 10}, {100, 600}, {600, 1200}, {1200, 40}, {16384, 20000}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        uint8_t* p = (uint8_t*)MemMgr_AllocNoClear(c.from);
        // The pattern repeats only after 256 bytes, so content copied from a slightly wrong offset
        // shows up as a mismatch.
        for (size_t i = 0; i < c.from; ++i)
            p[i] = (uint8_t)(i * 7 + 1);
        uint8_t* q = (uint8_t*)MemMgr_ReAlloc(p, c.to);
        ASSERT_NE(q, nullptr);
        // The smaller of the two sizes survives: 20 to 10 keeps 10 bytes, and 100 to 600 keeps 100
        // with 500 zero bytes after them.
        size_t keep = c.from < c.to ? c.from : c.to;
        for (size_t i = 0; i < keep; ++i)
        {
            ASSERT_EQ(q[i], (uint8_t)(i * 7 + 1)) << i;
        }
        if (c.to > keep)
        {
            EXPECT_TRUE(AllBytes(q + keep, c.to - keep, 0));
        }
        MemMgr_Free(q);
    }
}

TEST_F(MemoryManagerTest, ResizingToTheSameSizeOrToZero)
{
    void* p = MemMgr_Alloc(1000);
    EXPECT_EQ(MemMgr_ReAlloc(p, 1000), p);
    void* small = MemMgr_Alloc(20);
    // The 20 bytes sit in a 32-byte block, so asking for 32 needs no move.
    EXPECT_EQ(MemMgr_ReAlloc(small, 32), small) << "a pool block's old size is its block size";
    int32_t blocks = MemoryManager::GetBlockCount();
    // Resizing to 0 frees the block and returns null, so p must not be freed again; the block
    // count falls by one.
    EXPECT_EQ(MemMgr_ReAlloc(p, 0), nullptr);
    EXPECT_EQ(MemoryManager::GetBlockCount(), blocks - 1);
    MemMgr_Free(small);

    // From an aligned block: the old size is what lies behind the aligned address.
    uint8_t* a = (uint8_t*)MemoryManager::AllocAligned(1000, 4096, __FILE__, __LINE__);
    memset(a, 0x33, 1000);
    uint8_t* b = (uint8_t*)MemMgr_ReAlloc(a, 5000);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(AllBytes(b, 1000, 0x33));
    MemMgr_Free(b);

    void* slot = MemMgr_AllocNoClear(10);
    memset(slot, 0x11, 10);
    // Takes the address of the pointer and stores the new block there. Going from 10 to 30 bytes
    // moves from the 16-byte to the 32-byte pool, so the old value of slot would be stale.
    MemoryManager::ReAllocSlot(&slot, 30, __FILE__, __LINE__);
    EXPECT_TRUE(AllBytes(slot, 10, 0x11));
    EXPECT_TRUE(AllBytes((uint8_t*)slot + 10, 20, 0));
    MemMgr_Free(slot);
}

// An array grown one element at a time resizes its block at every step: within a
// pool's block size the block stays, and the bytes behind the size asked for stay
// zero for the next resize.
TEST_F(MemoryManagerTest, ResizingWithinAPoolBlockKeepsTheBlock)
{
    uint8_t* p = (uint8_t*)MemMgr_AllocNoClear(20);
    ASSERT_EQ(MemoryManager::GetPoolBlockSize(p), 32);
    memset(p, 0x5A, 20);
    // Index 2 is the 32-byte pool. Unchanged counts after the resize show that no second block was
    // taken, even for a moment that left a trace.
    const PoolFigures before = Pool(2);
    EXPECT_EQ(MemMgr_ReAlloc(p, 30), p);
    EXPECT_TRUE(AllBytes(p, 20, 0x5A));
    EXPECT_TRUE(AllBytes(p + 20, 10, 0));
    EXPECT_EQ(Pool(2).inUse, before.inUse);
    EXPECT_EQ(Pool(2).freeBlocks, before.freeBlocks);

    memset(p, 0x66, 30);
    // 17 is the smallest size still served by the 32-byte pool, so the block stays although nearly
    // half of it is given up.
    EXPECT_EQ(MemMgr_ReAlloc(p, 17), p);
    // Grows back with false as the last argument, and bytes 17 to 31 must still read zero even
    // though 0x66 had been written up to byte 29.
    EXPECT_EQ(MemoryManager::ReAlloc(p, 32, __FILE__, __LINE__, false), p);
    EXPECT_TRUE(AllBytes(p, 17, 0x66));
    EXPECT_TRUE(AllBytes(p + 17, 15, 0)) << "a shrink leaves no stale bytes behind the new size";

    // Out of the pool's sizes the block moves to the pool that serves them.
    const PoolFigures small = Pool(1);
    // One byte less than before belongs to the 16-byte pool, so the block moves: one pool loses a
    // block in use and the other gains one.
    uint8_t* q = (uint8_t*)MemMgr_ReAlloc(p, 16);
    ASSERT_NE(q, p);
    EXPECT_EQ(MemoryManager::GetPoolBlockSize(q), 16);
    EXPECT_TRUE(AllBytes(q, 16, 0x66));
    EXPECT_EQ(Pool(2).inUse, before.inUse - 1);
    EXPECT_EQ(Pool(1).inUse, small.inUse + 1);
    MemMgr_Free(q);
}

// A system-heap block resized by the heap (in place where it has room) keeps its
// header, its content and the manager's figures: one block, its new size counted.
TEST_F(MemoryManagerTest, ResizingASystemHeapBlockKeepsItsHeaderAndFigures)
{
    const int64_t total = MemoryManager::GetTotal();
    const int32_t blocks = MemoryManager::GetBlockCount();
    uint8_t* p = (uint8_t*)MemMgr_AllocNoClear(1000);
    ASSERT_EQ(MemoryManager::GetPoolBlockSize(p), 0);
    for (int i = 0; i < 1000; ++i)
        p[i] = (uint8_t)(i * 13 + 5);
    // Declared outside the loop because the checks need the final size. From 1000 in steps of 16
    // it ends at 300008, and it skips 16384, so the block does not pass through that pool on the
    // way.
    size_t size = 1000;
    for (; size < 300000; size += 16)
    {
        p = (uint8_t*)MemMgr_ReAlloc(p, size + 16);
        ASSERT_NE(p, nullptr);
    }
    EXPECT_TRUE(MemoryManager::IsAllocated(p));
    EXPECT_EQ(MemoryManager::GetBlockCount(), blocks + 1);
    EXPECT_EQ(MemoryManager::GetTotal(), total + (int64_t)size);
    EXPECT_GE(MemoryManager::GetPeak(), MemoryManager::GetTotal());
    // Gathers 1000 comparisons into one result, so damaged content gives one failure instead of a
    // flood.
    bool kept = true;
    for (int i = 0; i < 1000; ++i)
        kept = kept && p[i] == (uint8_t)(i * 13 + 5);
    EXPECT_TRUE(kept);
    EXPECT_TRUE(AllBytes(p + 1000, size - 1000, 0));

    // 600 is still above the 512-byte pool, so the shrunk block stays on the system heap and the
    // total must show exactly its new size.
    p = (uint8_t*)MemMgr_ReAlloc(p, 600);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(MemoryManager::IsAllocated(p));
    EXPECT_EQ(MemoryManager::GetTotal(), total + 600);
    EXPECT_EQ(p[599], (uint8_t)(599 * 13 + 5));
    MemMgr_Free(p);
    EXPECT_EQ(MemoryManager::GetTotal(), total);
    EXPECT_EQ(MemoryManager::GetBlockCount(), blocks);
}

TEST_F(MemoryManagerTest, ResizingABlockTheManagerNeverServedStopsTheProcess)
{
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork, which suits a program whose other tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pointer passed is 32 bytes in, so the place where a header would lie is readable memory
    // of zeros: the call fails on missing markers, not on a bad read.
    alignas(16) static uint8_t foreign[64] = {};
    // The statement runs in the child, so neither the replaced console callback nor the stop
    // reaches the other tests.
    EXPECT_DEATH(
        {
            // The console goes to standard output; the death test reads standard error.
            g_ConsoleOutput.logCallback = [](const char* text) { fputs(text, stderr); };
            MemMgr_ReAlloc(foreign + 32, 100);
        },
        "Why are we reallocing a block that we didn't alloc");
}

TEST_F(MemoryManagerTest, OutOfMemoryPrintsTheFiguresAndGivesNull)
{
    PlatformTest::ConsoleCapture console;
    Error_ResetForRestart();
    void* inUse = MemMgr_Alloc(1000); // the figures print only when they are not 0
    // Refuses requests from 1000000 bytes up, so the 2097152 and 3000000 byte requests fail while
    // the 1000-byte blocks are still served.
    MemoryManager::SetSystemFailHook([](size_t size) { return size >= 1000000; });
    EXPECT_EQ(MemMgr_Alloc(2097152), nullptr);
    EXPECT_TRUE(console.Contains("Total memory used = "));
    EXPECT_TRUE(console.Contains("Peak memory used = "));
    EXPECT_TRUE(console.Contains("Memory allocation failed: Attempting to allocate 2097152 bytes\n"));
    // Raised as a runtime error (shown: no game runs here), which ends the game.
    EXPECT_TRUE(console.Contains("ERROR!!! :: "));
    EXPECT_TRUE(g_FatalErrorShown);
    Error_ResetForRestart(); // a shown fatal error silences the ones after it

    // A failed resize leaves the old block as it was.
    uint8_t* p = (uint8_t*)MemMgr_Alloc(1000);
    memset(p, 0x42, 1000);
    // Read after p is allocated, so an equal total after the failed resize means that the old
    // block is still counted once and nothing was added.
    const int64_t total = MemoryManager::GetTotal();
    EXPECT_EQ(MemMgr_ReAlloc(p, 3000000), nullptr);
    EXPECT_TRUE(MemoryManager::IsAllocated(p));
    EXPECT_TRUE(AllBytes(p, 1000, 0x42));
    EXPECT_EQ(MemoryManager::GetTotal(), total);
    MemMgr_Free(p);
    // Removed here so that the failures below come from the sizes themselves and not from the
    // hook.
    MemoryManager::SetSystemFailHook(nullptr);
    Error_ResetForRestart();

    // Sizes the header cannot hold, and products that overflow, fail the same way.
    EXPECT_EQ(MemMgr_Alloc((size_t)1 << 40), nullptr);
    EXPECT_TRUE(console.Contains("Attempting to allocate 1099511627776 bytes"));
    // The product is 2 to the power of 66, more than a 64-bit size can hold.
    EXPECT_EQ(MemoryManager_Calloc((size_t)1 << 33, (size_t)1 << 33), nullptr);
    EXPECT_EQ(MemoryManager::AllocAligned((size_t)1 << 40, 64, __FILE__, __LINE__), nullptr);
    MemMgr_Free(inUse);
    Error_ResetForRestart();
}

TEST_F(MemoryManagerTest, BytesThatLookLikeAHeaderDoNotMakeABlock)
{
    // A loaded file can hold any bytes in front of any offset.
    uint8_t* file = (uint8_t*)MemMgr_Alloc(4096);
    uint8_t* inside = file + 256;
    // Copies the real layout word by word: link 0, size 16, both markers, then zeros. IsAllocated
    // must therefore know its blocks by more than the bytes in front of them.
    const uint32_t forged[8] = {0, 0, 16, 0xDEADC0DE, 0xBAADB00B, 0, 0, 0};
    memcpy(inside - 32, forged, 32);
    // The words of a moved aligned block: the marker, then the flag bit with a distance of 256,
    // which would lead back to file + 768.
    const uint32_t alignedWords[2] = {0x1234ABCD, 0x80000000u | 256u};
    memcpy(file + 1024 - 8, alignedWords, 8);
    EXPECT_FALSE(MemoryManager::IsAllocated(inside));
    EXPECT_FALSE(MemoryManager::IsAllocated(file + 1024));
    EXPECT_FALSE(MemoryManager::IsAllocated(file + 8)) << "inside a block is not a block";

    // Neither is the inside of a pool block.
    uint8_t* small = (uint8_t*)MemMgr_Alloc(64);
    EXPECT_FALSE(MemoryManager::IsAllocated(small + 8));
    // 0 is also the answer for a system-heap block, so this result alone does not tell the two
    // apart.
    EXPECT_EQ(MemoryManager::GetPoolBlockSize(small + 8), 0);
    MemMgr_Free(small);
    MemMgr_Free(file);
}

TEST_F(MemoryManagerTest, UsageFiguresGoToTheCallbackOrTheConsole)
{
    struct Figures
    {
        int64_t used = 0, free = 0, peak = 0;
        std::vector<std::string> keys;
    } f;
    // Captures nothing and reaches its Figures through the user pointer. The keys are kept in
    // order of arrival for the comparison with the printed lines.
    auto collect = [](void* user, const char* key, int64_t value)
    {
        Figures* out = (Figures*)user;
        out->keys.push_back(key);
        if (!strcmp(key, "totalUsed"))
            out->used = value;
        else if (!strcmp(key, "free"))
            out->free = value;
        else if (!strcmp(key, "peakUsage"))
            out->peak = value;
    };
    void* keep = MemMgr_Alloc(16); // at least one pool with free blocks
    PlatformTest::ConsoleCapture console;
    MemoryManager::DumpMemory(collect, &f, true);
    EXPECT_TRUE(console.Take().empty()) << "quiet";
    EXPECT_EQ(f.free, MemoryManager::GetPoolUsage());
    EXPECT_GT(f.peak, 0);
    EXPECT_GE(f.peak, f.used);

    MemoryManager::SetValuePoolUsage([]() -> int64_t { return 4096; });
    Figures g;
    MemoryManager::DumpMemory(collect, &g, false);
    // TearDown clears just the failure hook, so this one is removed by hand. It has to go before
    // the next line, which expects GetPoolUsage without the 4096.
    MemoryManager::SetValuePoolUsage(nullptr);
    EXPECT_EQ(g.free, MemoryManager::GetPoolUsage() + 4096);
    // One line per non-zero figure, in the callback's order.
    const std::map<std::string, std::string> prefix = {{"totalUsed", "Total memory used = "},
                                                       {"free", "Free memory = "},
                                                       {"peakUsage", "Peak memory used = "}};
    // Take returns a copy and does not empty the store. The count matches the second dump because
    // the quiet one printed nothing.
    std::vector<std::string> lines = console.Take();
    ASSERT_EQ(lines.size(), g.keys.size());
    for (size_t i = 0; i < lines.size(); ++i)
    {
        // rfind with position 0 looks at the start of the line alone, so the result is 0 exactly
        // when the line begins with the prefix.
        EXPECT_EQ(lines[i].rfind(prefix.at(g.keys[i]), 0), 0u) << lines[i];
        EXPECT_EQ(lines[i].substr(lines[i].size() - 3), "MB\n");
    }
    char expected[128];
    // The same figure three ways: 4096 would read 4096 (0x00001000) bytes 0.00MB.
    snprintf(expected, sizeof expected, "Free memory = %lld (0x%08llx) bytes %.2fMB\n", (long long)g.free,
             (unsigned long long)g.free, (double)g.free / 1048576.0);
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end());
    MemMgr_Free(keep);

    MemoryManager::SetStackPoolUsage([]() -> int64_t { return 32768; });
    // Read while the hook is set and compared after it is removed, so the difference is the hook's
    // 32768 bytes.
    int64_t withStack = MemoryManager::GetPoolUsage();
    MemoryManager::SetStackPoolUsage(nullptr);
    EXPECT_EQ(withStack, MemoryManager::GetPoolUsage() + 32768);
}

TEST_F(MemoryManagerTest, CEntryPointsAndTheOperatorsPath)
{
    char* copy = MemoryManager_Strdup("runner");
    EXPECT_STREQ(copy, "runner");
    MemoryManager_Free(copy);

    uint8_t* zeroed = (uint8_t*)MemoryManager_Calloc(10, 100);
    EXPECT_TRUE(AllBytes(zeroed, 1000, 0));
    memset(zeroed, 1, 1000);
    zeroed = (uint8_t*)MemoryManager_Realloc(zeroed, 2000);
    EXPECT_TRUE(AllBytes(zeroed, 1000, 1));
    EXPECT_TRUE(AllBytes(zeroed + 1000, 1000, 0));
    MemoryManager_Free(zeroed);

    // new of 0 bytes must still give a unique pointer.
    void* none = MemoryManager_OperatorNew(0);
    void* other = MemoryManager_OperatorNew(0);
    EXPECT_NE(none, nullptr);
    EXPECT_NE(none, other);
    MemoryManager::Free(none);
    MemoryManager::Free(other);
    uint8_t* aligned = (uint8_t*)MemoryManager_OperatorNewAligned(3000, 128);
    EXPECT_EQ((uintptr_t)aligned % 128, 0u);
    EXPECT_TRUE(AllBytes(aligned, 3000, 0));
    MemoryManager::Free(aligned);

    int64_t frames = MemoryManager::GetFrameCount();
    MemoryManager::FrameTick();
    EXPECT_EQ(MemoryManager::GetFrameCount(), frames + 1);
}

TEST_F(MemoryManagerTest, ThreadsNeverShareABlock)
{
    // One reading per pool, taken before any thread starts, to show afterwards that each block
    // went back.
    PoolFigures before[8];
    for (int i = 0; i < 8; ++i)
        before[i] = Pool(i);
    int64_t total = MemoryManager::GetTotal();
    auto work = [](int seed)
    {
        static const size_t sizes[] = {8, 24, 40, 100, 200, 500, 700, 16384, 3000};
        std::vector<std::pair<uint8_t*, size_t>> held;
        // The thread's number sets the start value, so the threads follow different but repeatable
        // sequences. The unsigned arithmetic wraps by design.
        uint32_t r = (uint32_t)seed * 2654435761u + 1;
        for (int i = 0; i < 4000; ++i)
        {
            r = r * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so 10 values in 16 ask for a block until 64 are
            // held. Otherwise a held block is checked and freed.
            if (held.size() < 64 && (r >> 28) < 10)
            {
                size_t n = sizes[(r >> 8) % 9];
                uint8_t* p = (uint8_t*)MemMgr_AllocNoClear(n);
                // Fills the block with the thread's own number; if another thread were given the
                // same memory, its number would show up in the check before the free.
                memset(p, seed, n);
                held.push_back({p, n});
            }
            else if (!held.empty())
            {
                // A copy, not a reference: the erase below shifts the vector, and p is still
                // needed for the free.
                auto [p, n] = held[(r >> 4) % held.size()];
                for (size_t k = 0; k < n; ++k)
                    ASSERT_EQ(p[k], (uint8_t)seed);
                held.erase(std::find(held.begin(), held.end(), std::make_pair(p, n)));
                MemMgr_Free(p);
            }
        }
        for (auto [p, n] : held)
            MemMgr_Free(p);
    };
    std::vector<std::thread> threads;
    for (int t = 1; t <= 4; ++t)
        threads.emplace_back(work, t);
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 8; ++i)
    {
        PoolFigures after = Pool(i);
        // In-use must match exactly, but free blocks may have grown by whole chunks, so they are
        // not compared.
        EXPECT_EQ(after.inUse, before[i].inUse) << "pool " << after.blockSize;
    }
    // Only chunks the pools added may remain.
    EXPECT_GE(MemoryManager::GetTotal(), total);
}

// A thread keeps the blocks it frees for its own next requests, whoever
// allocated them; they count as free blocks at once, go out again on that
// thread first, and are back in their pool when the thread ends (more than a
// thread keeps go back as it frees them).
TEST_F(MemoryManagerTest, BlocksFreedOnAnotherThreadCountAsFreeAndReturnWhenItEnds)
{
    std::vector<void*> blocks;
    for (int i = 0; i < 300; ++i)
        blocks.push_back(MemMgr_Alloc(16));
    const PoolFigures held = Pool(1); // the 16-byte pool, the 300 in use
    std::thread worker(
        [&]
        {
            for (void* p : blocks)
                MemMgr_Free(p);
            const PoolFigures freed = Pool(1);
            EXPECT_EQ(freed.inUse, held.inUse - 300);
            EXPECT_EQ(freed.freeBlocks, held.freeBlocks + 300);
            void* again = MemMgr_Alloc(16);
            // The worker freed the blocks in vector order, so the last one in the vector is the
            // last one freed.
            EXPECT_EQ(again, blocks.back()) << "the thread's last free goes out first";
            EXPECT_EQ(Pool(1).inUse, held.inUse - 299);
            MemMgr_Free(again);
        });
    // The counts below are read after the join, when the ended thread has handed its blocks back.
    worker.join();
    const PoolFigures after = Pool(1);
    EXPECT_EQ(after.inUse, held.inUse - 300);
    EXPECT_EQ(after.freeBlocks, held.freeBlocks + 300);
    // The pool hands them out again: no chunk is added for the same 300.
    const int64_t total = MemoryManager::GetTotal();
    // By reference, so that the freed pointers are replaced by the new blocks and the last loop
    // frees those.
    for (void*& p : blocks)
        p = MemMgr_Alloc(16);
    EXPECT_EQ(MemoryManager::GetTotal(), total);
    EXPECT_EQ(Pool(1).inUse, held.inUse);
    for (void* p : blocks)
        MemMgr_Free(p);
}
} // namespace
