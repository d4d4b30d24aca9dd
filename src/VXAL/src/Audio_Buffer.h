// A block of interleaved float samples whose storage grows and never shrinks, so
// the render pass stops allocating once it has seen its largest block. Storage
// comes from the allocator hooks and goes back to the table that gave it.
#pragma once
#include <cstddef>
#include <cstdint>

class AudioBuffer
{
  public:
    AudioBuffer() = default;
    ~AudioBuffer();
    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;

    // Sets the size and zeroes channels x frames floats (at least 1 x 1 of
    // storage); reallocates only beyond the capacity. False when memory ran out
    // (the buffer is then empty).
    bool Resize(int32_t channels, int32_t frames);
    float* Data() { return m_data; }
    const float* Data() const { return m_data; }
    // Sample (channel, frame); 0 outside the size, where a set is ignored.
    float Get(int32_t channel, int32_t frame) const
    {
        return Inside(channel, frame) ? m_data[(size_t)channel + (size_t)frame * (size_t)m_channels] : 0.0f;
    }
    void Set(int32_t channel, int32_t frame, float value)
    {
        if (Inside(channel, frame)) m_data[(size_t)channel + (size_t)frame * (size_t)m_channels] = value;
    }
    int32_t Channels() const { return m_channels; }
    int32_t Frames() const { return m_frames; }
    size_t Capacity() const { return m_capacity; }

  private:
    bool Inside(int32_t channel, int32_t frame) const
    {
        return m_data && channel >= 0 && frame >= 0 && channel < m_channels && frame < m_frames;
    }
    void Release();
    float* m_data = nullptr;
    size_t m_capacity = 0; // floats
    int32_t m_channels = 0;
    int32_t m_frames = 0;
    void (*m_release)(void*) = nullptr;
};

// Samples that are not finite (NaN, infinities) become 0; whether there were
// any. One pass that adds 0 x each sample (NaN exactly when one is not finite),
// then a second only when it found one.
bool AudioBuffer_ZeroNonFinite(float* samples, size_t count);
