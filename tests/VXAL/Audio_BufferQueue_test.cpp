// Stream buffer queues and their pool on the manual-pump device: the free and
// filled lists, the let-go bits returning a queue once, unknown names, the
// pool's growth past its queues and its resize by the voice count.
#include "VXAL/src/Audio_BufferQueue.h"
#include "VXAL/src/VXOpenAL/ALinternal.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Fixture that opens a mono float device and makes its context current, because the queues under
// test own device buffers, which need both. No block is pumped here: the tests play the decoder
// and the source themselves, moving buffers between the free and filled lists and setting the
// state bits by hand.
class AudioBufferQueues : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        device = vxalcOpenTestDevice(44100, AL_FORMAT_MONO_FLOAT32);
        context = vxalcCreateContext(device);
        vxalcMakeContextCurrent(context);
    }
    void TearDown() override
    {
        vxalcMakeContextCurrent(nullptr);
        vxalcDestroyContext(context);
        vxalcCloseDevice(device);
    }
    ALCdevice_struct* device = nullptr;
    ALCcontext* context = nullptr;
};

// Follows both buffers round the cycle: popped free, advanced, submitted as filled, then freed
// again. Buffer a returns by its device name and b through ReclaimFilled. Both are cut from one
// block, b starting 16384 past a.
TEST_F(AudioBufferQueues, ANewQueueHandsOutItsTwoBuffersThenNone)
{
    BufferQueue q(nullptr);
    StreamBuffer* a = q.PopFree();
    StreamBuffer* b = q.PopFree();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->capacity, 16384u);
    EXPECT_EQ(b->data, a->data + 16384);
    EXPECT_GT(a->deviceBuffer, 0);
    EXPECT_NE(a->deviceBuffer, b->deviceBuffer);
    EXPECT_TRUE(vxalIsBuffer((uint32_t)a->deviceBuffer));
    EXPECT_EQ(q.PopFree(), nullptr);
    a->Advance(100);
    q.SubmitFilled(a);
    EXPECT_EQ(q.PopFilled(), a);
    EXPECT_EQ(q.PopFilled(), nullptr);
    q.ReleaseByName(123456);
    EXPECT_EQ(q.FreeCount(), 0u) << "an unknown name changes nothing";
    q.ReleaseByName(a->deviceBuffer);
    EXPECT_EQ(a->used, 0u) << "reset on its way back";
    EXPECT_EQ(q.PopFree(), a);
    b->Advance(4);
    q.SubmitFilled(b);
    q.ReclaimFilled();
    EXPECT_EQ(q.FilledCount(), 0u);
    EXPECT_EQ(q.PopFree(), b);
}

TEST_F(AudioBufferQueues, BothLetGoBitsReturnTheQueueToThePoolOnceInEitherOrder)
{
    for (bool decoderFirst : {true, false})
    {
        BufferQueuePool pool(1);
        BufferQueue* q = pool.Acquire();
        EXPECT_EQ(pool.FreeCount(), 0u);
        StreamBuffer* b = q->PopFree();
        b->Advance(8);
        q->SubmitFilled(b);
        q->AddState(BufferQueue::State_EndOfStream);
        q->AddState(decoderFirst ? BufferQueue::State_DecoderDone : BufferQueue::State_SourceDone);
        // Null although one of the two buffers was never taken: once either side has let go, no
        // more are handed out.
        EXPECT_EQ(q->PopFree(), nullptr) << "a side has let go";
        StreamBuffer* late = q->PopFilled();
        ASSERT_EQ(late, b);
        q->SubmitFilled(late);
        EXPECT_EQ(q->FilledCount(), 0u) << "a late submission goes back to the free list";
        EXPECT_EQ(pool.FreeCount(), 0u) << "still held by the other side";
        q->AddState(decoderFirst ? BufferQueue::State_SourceDone : BufferQueue::State_DecoderDone);
        EXPECT_EQ(pool.FreeCount(), 1u);
        // The second bit resets the queue as it returns: the end-of-stream bit is gone as well,
        // and both buffers are free for the next stream.
        EXPECT_EQ(q->GetState(), 0);
        EXPECT_EQ(q->FreeCount(), 2u);
        EXPECT_EQ(pool.Acquire(), q);
    }
}

TEST_F(AudioBufferQueues, ThePoolMakesQueuesAsStreamsAskGrowsPastItsSizeAndResizesByTheVoiceCount)
{
    BufferQueuePool pool;
    EXPECT_EQ(pool.QueueCount(), 0u) << "none before a stream asks";
    std::vector<BufferQueue*> taken;
    for (int i = 0; i < 64; ++i)
        taken.push_back(pool.Acquire());
    EXPECT_EQ(pool.QueueCount(), 64u);
    BufferQueue* extra = pool.Acquire();
    EXPECT_EQ(pool.QueueCount(), 65u);
    EXPECT_EQ(pool.FreeCount(), 0u);
    extra->AddState(BufferQueue::State_DecoderDone | BufferQueue::State_SourceDone);
    EXPECT_EQ(pool.Acquire(), extra);
    // Resizing does not wait for queues still held: all 65 were out, yet 32 are free afterwards.
    // Pointers taken earlier are only compared from here on, not used.
    pool.Resize(32);
    EXPECT_EQ(pool.QueueCount(), 32u);
    EXPECT_EQ(pool.FreeCount(), 32u);
    EXPECT_EQ(pool.Acquire(), taken[0]) << "the array's first queue";
    // Up to 32 voices each gets a queue; beyond that the count is half the voices but not below
    // 32, so 48 gives 32 rather than 24, and 128 gives 64.
    struct
    {
        int64_t voices;
        int32_t queues;
    } sizes[] = {{20, 20}, {31, 31}, {32, 32}, {48, 32}, {63, 32}, {64, 32}, {128, 64}, {0, 0}};
    for (auto s : sizes)
        EXPECT_EQ(BufferQueuePool_SizeFor(s.voices), s.queues) << s.voices;
}
} // namespace
