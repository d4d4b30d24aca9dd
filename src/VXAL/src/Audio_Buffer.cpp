// The render pass's grow-only sample blocks.
#include "VXAL/src/Audio_Buffer.h"

#include "VXAL/src/Audio_Hooks.h"

#include <cmath>
#include <cstring>

AudioBuffer::~AudioBuffer()
{
    Release();
}

void AudioBuffer::Release()
{
    if (m_data && m_release) m_release(m_data);
    m_data = nullptr;
    m_capacity = 0;
}

bool AudioBuffer::Resize(int32_t channels, int32_t frames)
{
    const size_t c = channels > 0 ? (size_t)channels : 0, f = frames > 0 ? (size_t)frames : 0;
    size_t need = c * f;
    if (need < 1) need = 1;
    // 2 x 512 needs 1024 floats; a later 2 x 256 needs 512 and reuses that block.
    if (need > m_capacity)
    {
        Release();
        // Set only after Release, which still needs the function that belongs to the old block.
        m_release = VXAL_Hooks().allocator.release;
        m_data = (float*)VXAL_Alloc(need * sizeof(float));
        if (!m_data)
        {
            // Release has already cleared pointer and capacity, so the next Resize tries to
            // allocate again.
            m_channels = m_frames = 0;
            return false;
        }
        m_capacity = need;
    }
    m_channels = (int32_t)c;
    m_frames = (int32_t)f;
    memset(m_data, 0, need * sizeof(float));
    return true;
}

bool AudioBuffer_ZeroNonFinite(float* samples, size_t count)
{
    if (!samples) return false;
    // Eight independent sums can be vectorised without reordering float additions.
    float probe[8] = {};
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        for (size_t l = 0; l < 8; ++l)
            probe[l] += samples[i + l] * 0.0f;
    for (; i < count; ++i)
        probe[0] += samples[i] * 0.0f;
    float all = 0.0f;
    for (float p : probe)
        all += p;
    // A NaN from any lane survives the additions and compares unequal to 0, while -0.0 compares
    // equal; building with finite-only maths would break this test.
    if (all == 0.0f) return false;
    for (i = 0; i < count; ++i)
        if (!std::isfinite(samples[i])) samples[i] = 0.0f;
    return true;
}
