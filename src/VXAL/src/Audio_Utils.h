// Small pieces the device layer uses: the byte ring of a capture device, the
// frame pacer that says how many frames the steady clock has made due, and the
// device-thread flag.
#pragma once
#include "VXAL/src/Audio_Hooks.h"

#include <cstdint>

// A ring of capacity C holds at most C - 1 bytes (read == write means empty);
// both sides copy under the ring's hook mutex.
class ByteRingBuffer
{
  public:
    explicit ByteRingBuffer(uint64_t capacity);
    ~ByteRingBuffer();
    ByteRingBuffer(const ByteRingBuffer&) = delete;
    ByteRingBuffer& operator=(const ByteRingBuffer&) = delete;

    uint64_t available();
    // Bytes stored or taken: at most the room or the readable bytes.
    uint64_t write(const void* source, uint64_t count);
    uint64_t read(void* destination, uint64_t count);

    int32_t readIndex() const { return m_read; }
    int32_t writeIndex() const { return m_write; }

  private:
    uint64_t Readable() const;
    uint64_t Writable() const;

    VXALMutex m_mutex;
    void (*m_release)(void*) = nullptr; // the table the block came from
    uint8_t* m_data = nullptr;
    uint64_t m_capacity = 0;
    int32_t m_read = 0;
    int32_t m_write = 0;
};

// start = *timePoint + (count / rate) whole seconds (integer division).
void FramePacer_SetStart(const int64_t* timePointNs, uint32_t count, uint32_t rate);
// Frames due beyond a (0 or more); waits in 1 ms sleeps until a is due.
uint32_t FramePacer_WaitDue(uint32_t a, uint32_t rate);
// Starts the pacer afresh (carry 0) at a time point; for the library's reset.
void FramePacer_Reset(int64_t startNs);

// Set when the library's statics are initialised and never cleared: devices
// render on their own threads, so they start without the catch-up request.
extern const bool g_VXALDeviceThreadFlag;
