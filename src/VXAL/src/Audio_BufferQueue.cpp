// Stream buffer queues and their pool.
#include "VXAL/src/Audio_BufferQueue.h"

#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <algorithm>
#include <climits>
#include <mutex>

// =============================================================================
// BufferQueue
// =============================================================================

BufferQueue::BufferQueue(BufferQueuePool* pool) : m_pool(pool)
{
    m_block = (uint8_t*)VXAL_Alloc(2 * kBufferBytes);
    uint32_t names[2] = {0, 0};
    vxalGenBuffers(2, names);
    VXAL_CheckDeviceError("Generating buffers", "VXAL/src/Audio_BufferQueue", "BufferQueue", __LINE__);
    // Without its block a queue hands out nothing: its streams simply wait.
    if (!m_block) return;
    for (int i = 0; i < 2; ++i)
    {
        m_buffers[i] = StreamBuffer(m_block + (size_t)i * kBufferBytes, kBufferBytes, (int32_t)names[i]);
        m_free.push_back(&m_buffers[i]);
    }
}

BufferQueue::~BufferQueue()
{
    const uint32_t names[2] = {(uint32_t)m_buffers[0].deviceBuffer, (uint32_t)m_buffers[1].deviceBuffer};
    if (m_block && names[0] > 0)
    {
        vxalDeleteBuffers(2, names);
        VXAL_CheckDeviceError("Deleting buffers", "VXAL/src/Audio_BufferQueue", "~BufferQueue", __LINE__);
    }
    VXAL_Free(m_block);
}

StreamBuffer* BufferQueue::PopFree()
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    if ((GetState() & (State_DecoderDone | State_SourceDone)) != 0 || m_free.empty()) return nullptr;
    StreamBuffer* b = m_free.front();
    m_free.pop_front();
    ++m_decoding;
    return b;
}

void BufferQueue::PushFree(StreamBuffer* b)
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    if (m_decoding > 0) --m_decoding;
    b->Reset();
    m_free.push_back(b);
}

void BufferQueue::SubmitFilled(StreamBuffer* b)
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    if (m_decoding > 0) --m_decoding;
    if ((GetState() & (State_DecoderDone | State_SourceDone)) != 0)
    {
        b->Reset();
        m_free.push_back(b);
    }
    else
        m_filled.push_back(b);
}

StreamBuffer* BufferQueue::PopFilled()
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    if (m_filled.empty()) return nullptr;
    StreamBuffer* b = m_filled.front();
    m_filled.pop_front();
    return b;
}

void BufferQueue::ReleaseByName(int32_t name)
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    for (StreamBuffer& b : m_buffers)
        if (b.deviceBuffer == name && b.data)
        {
            b.Reset();
            m_free.push_back(&b);
            return;
        }
}

void BufferQueue::ReclaimFilled()
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    while (!m_filled.empty())
    {
        StreamBuffer* b = m_filled.front();
        m_filled.pop_front();
        b->Reset();
        m_free.push_back(b);
    }
}

int32_t BufferQueue::GetState()
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    return m_state;
}

void BufferQueue::AddState(int32_t bits)
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    const bool wasReleased = (m_state & (State_DecoderDone | State_SourceDone)) ==
                             (State_DecoderDone | State_SourceDone);
    m_state |= bits;
    if (!wasReleased && (m_state & (State_DecoderDone | State_SourceDone)) == (State_DecoderDone | State_SourceDone))
    {
        if (m_pool) m_pool->Release(this);
    }
}

void BufferQueue::ClearEndOfStream()
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    m_state &= ~State_EndOfStream;
}

void BufferQueue::NoteSeekPending()
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    ++m_pendingSeeks;
}

void BufferQueue::NoteSeekApplied()
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    if (m_pendingSeeks > 0) --m_pendingSeeks;
}

bool BufferQueue::SeekPending()
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    return m_pendingSeeks > 0;
}

void BufferQueue::NameBuffers(const char* text)
{
    // The device names are fixed at construction, so no lock: the device call
    // takes the context's lock, which the render thread holds when it takes
    // this queue's mutex.
    for (StreamBuffer& b : m_buffers)
        if (b.deviceBuffer > 0) vxalBufferSetName((uint32_t)b.deviceBuffer, text);
}

void BufferQueue::Reset()
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    m_free.clear();
    m_filled.clear();
    for (StreamBuffer& b : m_buffers)
        if (b.data)
        {
            b.Reset();
            m_free.push_back(&b);
        }
    m_state = 0;
    m_pendingSeeks = 0;
    m_decoding = 0;
}

size_t BufferQueue::DecodingCount()
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    return (size_t)m_decoding;
}

size_t BufferQueue::FreeCount()
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    return m_free.size();
}

size_t BufferQueue::FilledCount()
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    return m_filled.size();
}

// =============================================================================
// BufferQueuePool
// =============================================================================

// No queue is made before a stream asks for one: a game that streams nothing
// pays nothing for them at start-up (each is two 16 KiB blocks and two device
// buffers).
BufferQueuePool::BufferQueuePool(int32_t queues) : m_size(std::max(queues, 0))
{
    m_queues.reserve((size_t)m_size);
}

BufferQueuePool::~BufferQueuePool()
{
    std::vector<std::unique_ptr<BufferQueue>> gone;
    {
        std::lock_guard<VXALMutex> hold(m_mutex);
        m_freeQueues.clear();
        gone.swap(m_queues);
    }
    // Destroyed outside the mutex, as in Resize.
    gone.clear();
}

// New queues are made and destroyed outside the pool's mutex: making one takes
// the device context's lock, and the render thread holds that lock when a source
// lets go of its queue, which takes the pool's mutex.
BufferQueue* BufferQueuePool::Acquire()
{
    {
        std::lock_guard<VXALMutex> hold(m_mutex);
        if (!m_freeQueues.empty())
        {
            BufferQueue* q = m_freeQueues.front();
            m_freeQueues.pop_front();
            return q;
        }
    }
    auto made = std::make_unique<BufferQueue>(this);
    BufferQueue* q = made.get();
    std::lock_guard<VXALMutex> hold(m_mutex);
    m_queues.push_back(std::move(made));
    return q;
}

void BufferQueuePool::Release(BufferQueue* q)
{
    q->Reset();
    std::lock_guard<VXALMutex> hold(m_mutex);
    m_freeQueues.push_back(q);
}

void BufferQueuePool::Resize(int32_t n)
{
    n = std::max(n, 0);
    std::vector<std::unique_ptr<BufferQueue>> gone;
    {
        std::lock_guard<VXALMutex> hold(m_mutex);
        m_size = n;
        m_freeQueues.clear();
        while ((int32_t)m_queues.size() > n)
        {
            gone.push_back(std::move(m_queues.back()));
            m_queues.pop_back();
        }
        m_queues.reserve((size_t)n);
        for (auto& q : m_queues)
            m_freeQueues.push_back(q.get());
    }
    // Destroyed outside the mutex (see Acquire); the ones still to make wait
    // for their streams.
    gone.clear();
}

size_t BufferQueuePool::QueueCount()
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    return m_queues.size();
}

size_t BufferQueuePool::FreeCount()
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    return m_freeQueues.size();
}

int32_t BufferQueuePool::Size()
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    return m_size;
}

int32_t BufferQueuePool_SizeFor(int64_t voices)
{
    if (voices > 63) return (int32_t)std::min<int64_t>(voices / 2, INT32_MAX);
    if (voices < 32) return (int32_t)std::max<int64_t>(voices, 0);
    return 32;
}
