// The decoder's queue of chunks that feeds a streaming source. What stands here
// is the state word the device mixer reads when a stream's source runs out of
// queued buffers; the chunks and the decoding that fill it come with the
// streaming layer.
#pragma once
#include <atomic>
#include <cstdint>

class BufferQueue
{
  public:
    // Bit 1: the stream has reached the end of its data; bit 2: it failed.
    enum : int32_t
    {
        State_EndOfData = 2,
        State_Failed = 4,
    };
    int32_t GetState() const { return m_state.load(std::memory_order_acquire); }
    void SetState(int32_t state) { m_state.store(state, std::memory_order_release); }

  private:
    std::atomic<int32_t> m_state{0};
};
