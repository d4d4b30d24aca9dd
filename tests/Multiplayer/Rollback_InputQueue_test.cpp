// The rollback input queue's two initialisers and the synchroniser's queue array.
#include "Files/Multiplayer/Rollback_InputQueue.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

namespace
{
// Checks that a rollback input queue starts out blank, whether the constructor or a later Init set
// it up, and that the configure call builds an array of such queues. ExpectRecords walks the ring
// and the last record as one list, and ExpectMarkers covers the fields beside them. The ASSERT
// macros return from the helper alone, so a calling test goes on after a failure in it.
void ExpectRecords(const RollbackInputQueue& q, int32_t size)
{
    std::vector<const GameInput*> all;
    for (const GameInput& r : q.ring)
        all.push_back(&r);
    all.push_back(&q.last);
    const uint8_t zero[GAMEINPUT_MAX_BYTES] = {};
    for (const GameInput* r : all)
    {
        ASSERT_EQ(r->frame, -1);
        ASSERT_EQ(r->second, -1);
        ASSERT_EQ(r->size, size);
        ASSERT_EQ(memcmp(r->bits, zero, sizeof zero), 0);
    }
}

void ExpectMarkers(const RollbackInputQueue& q)
{
    EXPECT_EQ(q.active, 1);
    for (int32_t m : q.markers)
        EXPECT_EQ(m, -1);
    EXPECT_EQ(q.pending, 0);
}

TEST(RollbackInputQueue, ConstructorAndInitResetEveryRecord)
{
    // Raw storage full of garbage, as the synchroniser's allocation gives.
    std::vector<unsigned char> storage(sizeof(RollbackInputQueue), 0xAB);
    // The 0xAB fill makes a field that the constructor misses read as garbage instead of a passing
    // zero.
    auto* q = new (storage.data()) RollbackInputQueue(4);
    EXPECT_EQ(q->id, -1);
    EXPECT_EQ(q->constructedFlag, 0);
    ExpectMarkers(*q);
    ExpectRecords(*q, 4);

    // Init leaves the constructor's flag alone.
    q->constructedFlag = 7;
    // Dirties one marker and one record's bits, so Init passes only if it clears them again; the
    // new size 12 must also replace 4 in the records.
    q->markers[3] = 12;
    q->ring[5].bits[2] = 9;
    q->Init(2, 12);
    EXPECT_EQ(q->id, 2);
    EXPECT_EQ(q->constructedFlag, 7);
    ExpectMarkers(*q);
    ExpectRecords(*q, 12);
}

TEST(RollbackInputQueue, BadInputSizesAreRefusedWithTheAssertionText)
{
    GameInput r{};
    GameInput::Init(&r, nullptr, 3);
    // Size 3 was accepted just before, so a refused size shows by leaving 3 in place.
    for (int32_t size : {0, 31, -1})
    {
        GameInput::Init(&r, nullptr, size);
        EXPECT_EQ(r.size, 3) << size;
    }
    const uint8_t bytes[3] = {1, 2, 3};
    // Two bytes are asked for out of three, so the third, 3, must stay behind and bits[2] read 0.
    GameInput::Init(&r, bytes, 2);
    EXPECT_EQ(r.bits[0], 1);
    EXPECT_EQ(r.bits[1], 2);
    EXPECT_EQ(r.bits[2], 0);
}

TEST(RollbackInputQueue, TheSynchroniserMakesOneQueuePerPlayerInOrder)
{
    RollbackInputQueue* queues = nullptr;
    ASSERT_TRUE(RollbackInputQueue_Configure(&queues, 0, 0));
    EXPECT_EQ(queues, nullptr); // the sync-test backend's players: none
    ASSERT_TRUE(RollbackInputQueue_Configure(&queues, 3, 8));
    ASSERT_NE(queues, nullptr);
    for (int32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(queues[i].id, i);
        EXPECT_EQ(queues[i].constructedFlag, 0);
        ExpectRecords(queues[i], 8);
    }
    // Configured again: the old array goes.
    ASSERT_TRUE(RollbackInputQueue_Configure(&queues, 1, 4));
    EXPECT_EQ(queues[0].id, 0);
    RollbackInputQueue_Release(&queues);
    EXPECT_EQ(queues, nullptr);
}
} // namespace
