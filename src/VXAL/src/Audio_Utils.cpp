// The byte ring, the frame pacer and the device-thread flag (see the header).
#include "VXAL/src/Audio_Utils.h"

#include <cstring>
#include <mutex>

// Moves bytes through a fixed ring under its mutex and paces frames against the steady clock.
// write and read clip the request to what fits or is held, copy in up to two pieces around the
// end, then advance their own index. The pacer keeps one start and one fractional carry for the
// whole process, so each wait depends on earlier calls.
const bool g_VXALDeviceThreadFlag = true;

ByteRingBuffer::ByteRingBuffer(uint64_t capacity) : m_release(VXAL_Hooks().allocator.release)
{
    m_data = capacity ? (uint8_t*)VXAL_Alloc((size_t)capacity) : nullptr;
    // After a failed allocation the capacity is 0, and the ring then stores and returns nothing.
    m_capacity = m_data ? capacity : 0;
}

ByteRingBuffer::~ByteRingBuffer()
{
    if (m_data) m_release(m_data);
}

uint64_t ByteRingBuffer::Readable() const
{
    return m_capacity ? (m_capacity + (uint64_t)m_write - (uint64_t)m_read) % m_capacity : 0;
}

uint64_t ByteRingBuffer::Writable() const
{
    // The extra 1 keeps a full ring from looking empty: capacity 8, read 6, write 2 gives 4
    // readable and 3 writable.
    return m_capacity ? (m_capacity + (uint64_t)m_read - (uint64_t)m_write - 1) % m_capacity : 0;
}

uint64_t ByteRingBuffer::available()
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    return Readable();
}

uint64_t ByteRingBuffer::write(const void* source, uint64_t count)
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    const uint64_t room = Writable();
    const uint64_t n = count < room ? count : room;
    // A ring without storage has no room and leaves here, before the modulo by m_capacity.
    if (n == 0 || !source) return 0;
    const uint64_t first = m_capacity - (uint64_t)m_write < n ? m_capacity - (uint64_t)m_write : n;
    memcpy(m_data + m_write, source, (size_t)first);
    memcpy(m_data, (const uint8_t*)source + first, (size_t)(n - first));
    m_write = (int32_t)(((uint64_t)m_write + n) % m_capacity);
    return n;
}

uint64_t ByteRingBuffer::read(void* destination, uint64_t count)
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    const uint64_t have = Readable();
    const uint64_t n = count < have ? count : have;
    if (n == 0 || !destination) return 0;
    const uint64_t first = m_capacity - (uint64_t)m_read < n ? m_capacity - (uint64_t)m_read : n;
    memcpy(destination, m_data + m_read, (size_t)first);
    memcpy((uint8_t*)destination + first, m_data, (size_t)(n - first));
    m_read = (int32_t)(((uint64_t)m_read + n) % m_capacity);
    return n;
}

namespace
{
int64_t s_pacerStart = 0;
double s_pacerCarry = 0.0;
} // namespace

void FramePacer_SetStart(const int64_t* timePointNs, uint32_t count, uint32_t rate)
{
    const int64_t wholeSeconds = rate ? (int64_t)(count / rate) : 0;
    s_pacerStart = *timePointNs + wholeSeconds * 1000000000LL;
}

void FramePacer_Reset(int64_t startNs)
{
    s_pacerStart = startNs;
    s_pacerCarry = 0.0;
}

uint32_t FramePacer_WaitDue(uint32_t a, uint32_t rate)
{
    double t = 0.0;
    int64_t due = 0;
    for (;;)
    {
        t = (double)(VXAL_SteadyNowNs() - s_pacerStart) / 1e9;
        due = (int64_t)(t * (double)rate + s_pacerCarry);
        // Signed, so a shortfall stays negative and waits on instead of wrapping to a huge count.
        if (due - (int64_t)a >= 0) break;
        VXAL_Sleep(1);
    }
    // Keeps the fraction for the next call: 480.75 frames plus carry 0.5 make 481 due and carry
    // 0.25.
    s_pacerCarry = (t * (double)rate + s_pacerCarry) - (double)due;
    return (uint32_t)(due - (int64_t)a);
}
