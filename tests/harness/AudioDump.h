// Reads what `--dump-audio FILE` wrote: a WAVE file of the null device's mixed
// samples (16-bit PCM or 32-bit float), as any audio tool reads it. Times are
// counted from the first sample: block k of N frames ends at (k + 1) N / rate
// seconds after the device started mixing.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace audiodump
{
struct Wave
{
    uint32_t frequency = 0;
    int32_t channels = 0, bytesPerSample = 0;
    std::vector<float> samples; // interleaved, -1..1
};

// False with the reason when path is no WAVE file of 16-bit PCM or 32-bit float.
inline bool Read(const std::string& path, Wave* out, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) { return (uint32_t)d[at] | (uint32_t)d[at + 1] << 8 | (uint32_t)d[at + 2] << 16 | (uint32_t)d[at + 3] << 24; };
    auto u16 = [&](size_t at) { return (uint32_t)d[at] | (uint32_t)d[at + 1] << 8; };
    auto fail = [&](const std::string& why) { return (*error = path + ": " + why), false; };
    if (d.size() < 12 || memcmp(d.data(), "RIFF", 4) != 0 || memcmp(d.data() + 8, "WAVE", 4) != 0)
        return fail("not a RIFF WAVE file");
    if (u32(4) != d.size() - 8) return fail("the RIFF size is not the file's");
    uint32_t format = 0;
    *out = Wave{};
    for (size_t at = 12; at + 8 <= d.size();)
    {
        const uint32_t size = u32(at + 4);
        if (size > d.size() - at - 8) return fail("a chunk runs past the end");
        const size_t body = at + 8;
        if (memcmp(d.data() + at, "fmt ", 4) == 0 && size >= 16)
        {
            format = u16(body);
            out->channels = (int32_t)u16(body + 2);
            out->frequency = u32(body + 4);
            out->bytesPerSample = (int32_t)u16(body + 14) / 8;
        }
        else if (memcmp(d.data() + at, "data", 4) == 0)
        {
            const bool pcm16 = format == 1 && out->bytesPerSample == 2, float32 = format == 3 && out->bytesPerSample == 4;
            if (!pcm16 && !float32) return fail("the data is neither 16-bit PCM nor 32-bit float");
            for (size_t i = body; i + (size_t)out->bytesPerSample <= body + size; i += (size_t)out->bytesPerSample)
            {
                if (pcm16)
                    out->samples.push_back((float)(int16_t)u16(i) / 32768.0f);
                else
                {
                    float f;
                    memcpy(&f, d.data() + i, 4);
                    out->samples.push_back(f);
                }
            }
            return out->channels > 0 && out->frequency > 0 ? true : fail("no format before the data");
        }
        at = body + size + (size & 1);
    }
    return fail("no data chunk");
}

// The loudest sample of each run of `frames` frames, with the microsecond (from
// the first sample) at which the run ends.
struct Block
{
    int64_t endMicros;
    double peak;
};
inline std::vector<Block> Peaks(const Wave& w, uint32_t frames)
{
    std::vector<Block> out;
    const size_t per = (size_t)frames * (size_t)w.channels;
    for (size_t at = 0; per && at + per <= w.samples.size(); at += per)
    {
        double peak = 0;
        for (size_t i = at; i < at + per; ++i) peak = std::max(peak, (double)std::fabs(w.samples[i]));
        out.push_back({(int64_t)((at + per) / (size_t)w.channels * 1000000 / w.frequency), peak});
    }
    return out;
}
// The dump as the null device's own shape, 16-bit stereo at 48000 Hz: its
// samples as they were mixed; a file of another shape is a failure.
inline std::vector<int16_t> ReadStereo16(const std::string& path)
{
    Wave w;
    std::string why;
    if (!Read(path, &w, &why))
    {
        ADD_FAILURE() << why;
        return {};
    }
    if (w.frequency != 48000 || w.channels != 2 || w.bytesPerSample != 2)
    {
        ADD_FAILURE() << "a dump of " << w.frequency << " Hz, " << w.channels << " channels, " << w.bytesPerSample
                      << " bytes a sample";
        return {};
    }
    std::vector<int16_t> heard(w.samples.size());
    for (size_t i = 0; i < heard.size(); ++i)
        heard[i] = (int16_t)std::lrint(w.samples[i] * 32768.0f);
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
