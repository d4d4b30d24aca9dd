// Stream buffer queues: what connects a decoding task (a worker thread) to the
// device source that plays its samples (the render thread). A queue owns two
// 16384-byte StreamBuffers, each bound to one device buffer, and passes them
// between a free list (the decoder fills these) and a filled list (the source
// queues these). Every buffer is always in exactly one place: free, filled,
// being filled, or queued on the source.
//
// State bits: 1 end of stream (the decoder submitted the last samples), 2 the
// decoder has let go, 4 the source has let go. Each side sets its let-go bit as
// its last touch of the queue: once both are set the queue is reset and goes
// back to its pool, from where it may be handed out again at once.
//
// Every operation takes the queue's (recursive, hook) mutex; releasing into the
// pool takes the pool's mutex inside it, never the other way round.
#pragma once
#include "VXAL/src/Audio_Hooks.h"
#include "VXAL/src/Audio_Stream.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class BufferQueuePool;

// The stream a streamed source plays (the device layer's ALStream).
class BufferQueue final : public ALStream
{
  public:
    static constexpr uint64_t kBufferBytes = 16384;

    explicit BufferQueue(BufferQueuePool* pool);
    ~BufferQueue();
    BufferQueue(const BufferQueue&) = delete;
    BufferQueue& operator=(const BufferQueue&) = delete;

    // None once either side has let go, or when nothing is free.
    StreamBuffer* PopFree();
    void PushFree(StreamBuffer* buffer);
    // To the filled list, or back to the free list (reset) once a side has let go.
    void SubmitFilled(StreamBuffer* buffer);
    StreamBuffer* PopFilled() override;
    // The source is done with the buffer carried by that device buffer.
    void ReleaseByName(int32_t deviceBuffer) override;
    // The source restarts (seek): every filled buffer goes back to the free list.
    void ReclaimFilled() override;
    int32_t GetState() override;
    void AddState(int32_t bits) override;
    void ClearEndOfStream();
    // A seek the source has restarted for and the decoder has not applied yet:
    // until it has, the end-of-stream bit describes the old position, and a
    // source that finds nothing queued waits instead of stopping.
    void NoteSeekPending() override;
    void NoteSeekApplied();
    bool SeekPending() override;
    void NameBuffers(const char* text);
    void Reset();

    // Test views.
    size_t FreeCount();
    size_t FilledCount();
    // Buffers the decoder has taken from the free list and not given back yet.
    size_t DecodingCount();
    int32_t DeviceBuffer(int index) const { return m_buffers[index].deviceBuffer; }

  private:
    BufferQueuePool* m_pool;
    uint8_t* m_block = nullptr;
    std::deque<StreamBuffer*> m_free;
    std::deque<StreamBuffer*> m_filled;
    StreamBuffer m_buffers[2];
    VXALMutex m_mutex;
    int32_t m_state = 0;
    int32_t m_pendingSeeks = 0;
    int32_t m_decoding = 0;
};

// Queues kept for reuse, so a streamed voice starting or ending allocates
// nothing while an idle queue is there. Queues are made when streams first ask
// for them (none at start-up); the size is what a resize keeps at most.
class BufferQueuePool
{
  public:
    static constexpr int32_t kDefaultQueues = 64;
    explicit BufferQueuePool(int32_t queues = kDefaultQueues);
    ~BufferQueuePool();
    BufferQueuePool(const BufferQueuePool&) = delete;
    BufferQueuePool& operator=(const BufferQueuePool&) = delete;

    // The oldest idle queue, or a new one when none is idle.
    BufferQueue* Acquire();
    void Release(BufferQueue* queue);
    // Only while no queue is in use (the workers paused, every voice stopped):
    // the queues beyond count go, the others are idle again.
    void Resize(int32_t count);

    size_t QueueCount();
    size_t FreeCount();
    // The size the pool was made with or last resized to.
    int32_t Size();

  private:
    int32_t m_size = 0;
    std::deque<BufferQueue*> m_freeQueues;
    std::vector<std::unique_ptr<BufferQueue>> m_queues;
    VXALMutex m_mutex;
};

// The pool's size for a voice count: half the voices from 64 up, 32 from 32 to
// 63, the count itself below 32.
int32_t BufferQueuePool_SizeFor(int64_t voices);
