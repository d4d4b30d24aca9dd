// Reads the block dump of the null audio device (`--dump-audio FILE`,
// Host/Host_AudioOutput.h): every block's samples one after the other, as 16-bit
// stereo at 48000 Hz, the device's shape; a block of another shape ends the read
// (with a failure); and the measure of a cut.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace audiodump
{
inline std::vector<int16_t> ReadStereo16(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> heard;
    // Each block: i64 clock, u32 frames, u32 rate, i32 channels, i32 bytes, samples.
    for (size_t at = 0; at + 24 <= bytes.size();)
    {
        uint32_t shape[4];
        memcpy(shape, &bytes[at + 8], sizeof shape);
        const size_t n = (size_t)shape[0] * 2;
        if (shape[1] != 48000 || shape[2] != 2 || shape[3] != 2 || at + 24 + n * 2 > bytes.size())
        {
            ADD_FAILURE() << "a block of " << shape[1] << " Hz, " << shape[2] << " channels, " << shape[3]
                          << " bytes a sample";
            break;
        }
        const size_t old = heard.size();
        heard.resize(old + n);
        memcpy(&heard[old], &bytes[at + 24], n * 2);
        at += 24 + n * 2;
    }
    return heard;
}

// The largest step between neighbouring samples of one channel: a cut shows as
// one far larger than the sound's own.
inline int LargestStep(const std::vector<int16_t>& s, int channels, int channel)
{
    int step = 0;
    for (size_t i = (size_t)channels + (size_t)channel; i < s.size(); i += (size_t)channels)
        step = std::max(step, std::abs(s[i] - s[i - (size_t)channels]));
    return step;
}
} // namespace audiodump
