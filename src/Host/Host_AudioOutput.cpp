// The host's audio output table (see the header). The table holds the
// backends this host has; the library's null device is the fallback.
#include "Host/Host_AudioOutput.h"

#include "Host/Host_AudioSdl.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{
struct OutputEntry
{
    const char* name;
    const VXALHostOutput* output;
};
// In order of preference.
const OutputEntry kOutputs[] = {
    {"sdl", HostAudioSdl_Output()},
    {"null", nullptr},
};
// The dump: a WAVE file whose shape is the first block's (until then the null
// device's own, 48000 Hz stereo 16-bit, so a run that mixes nothing still
// leaves a valid, empty file).
struct WaveDump
{
    FILE* file = nullptr;
    uint32_t frequency = 48000;
    int32_t channels = 2, bytesPerSample = 2;
    bool shaped = false;      // a block has fixed the shape
    bool mismatch = false;    // a block of another shape was left out (said once)
    uint32_t dataBytes = 0;   // the samples written
    long dataSizeAt = 0;      // where the data chunk's size word is
};
WaveDump s_dump;

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

// The header for the dump's shape and size: RIFF, "fmt " (PCM, or IEEE float
// with the "fact" chunk that a non-PCM format carries), the data chunk's head.
bool WriteWaveHeader(WaveDump& d)
{
    const bool isFloat = d.bytesPerSample == 4;
    const uint32_t blockAlign = (uint32_t)(d.channels * d.bytesPerSample);
    uint8_t h[58] = {};
    size_t n = 0;
    auto tag = [&](const char* t) { memcpy(h + n, t, 4), n += 4; };
    auto u32 = [&](uint32_t v) { PutU32(h + n, v), n += 4; };
    auto u16 = [&](uint32_t v) { h[n] = (uint8_t)v, h[n + 1] = (uint8_t)(v >> 8), n += 2; };
    tag("RIFF");
    const size_t riffSizeAt = n;
    u32(0);
    tag("WAVE");
    tag("fmt ");
    u32(isFloat ? 18 : 16);
    u16(isFloat ? 3 : 1);
    u16((uint32_t)d.channels);
    u32(d.frequency);
    u32(d.frequency * blockAlign);
    u16(blockAlign);
    u16((uint32_t)d.bytesPerSample * 8);
    if (isFloat)
    {
        u16(0);
        tag("fact");
        u32(4);
        u32(blockAlign ? d.dataBytes / blockAlign : 0);
    }
    tag("data");
    d.dataSizeAt = (long)n;
    u32(d.dataBytes);
    PutU32(h + riffSizeAt, (uint32_t)(n - 8 + d.dataBytes));
    return fseek(d.file, 0, SEEK_SET) == 0 && fwrite(h, 1, n, d.file) == n;
}

void WriteBlock(void* user, int64_t, const void* data, uint32_t frames, uint32_t frequency, int32_t channels,
                int32_t bytesPerSample)
{
    WaveDump& d = *(WaveDump*)user;
    if (!d.file || channels <= 0 || (bytesPerSample != 2 && bytesPerSample != 4)) return;
    if (!d.shaped)
    {
        // The first block fixes the shape: the empty file's header is made anew.
        d.shaped = true;
        d.frequency = frequency;
        d.channels = channels;
        d.bytesPerSample = bytesPerSample;
        if (!WriteWaveHeader(d)) return;
    }
    else if (frequency != d.frequency || channels != d.channels || bytesPerSample != d.bytesPerSample)
    {
        if (!d.mismatch)
            fprintf(stderr, "runner: --dump-audio: the audio device changed its format; its later blocks are "
                            "left out of the file\n");
        d.mismatch = true;
        return;
    }
    const size_t bytes = (size_t)frames * (size_t)channels * (size_t)bytesPerSample;
    // A WAVE file counts its sizes in 32 bits: the dump stops short of that.
    if (bytes > UINT32_MAX - 64 - (size_t)d.dataBytes) return;
    if (fseek(d.file, d.dataSizeAt + 4 + (long)d.dataBytes, SEEK_SET) != 0) return;
    d.dataBytes += (uint32_t)fwrite(data, 1, bytes, d.file);
    WriteWaveHeader(d);
    fflush(d.file);
}
} // namespace

bool HostAudioOutput_DumpBlocks(const char* path)
{
    vxalcSetNullDeviceTap(nullptr, nullptr);
    if (s_dump.file) fclose(s_dump.file);
    s_dump = WaveDump{};
    if (!path || !*path) return true;
    s_dump.file = fopen(path, "wb");
    if (!s_dump.file) return false;
    if (!WriteWaveHeader(s_dump) || fflush(s_dump.file) != 0)
    {
        fclose(s_dump.file);
        s_dump.file = nullptr;
        return false;
    }
    vxalcSetNullDeviceTap(&WriteBlock, &s_dump);
    return true;
}

const char* HostAudioOutput_Install(const char* name)
{
    for (const OutputEntry& e : kOutputs)
    {
        if (name && strcmp(name, e.name) != 0) continue;
        // The null backend is a choice, not a device that failed: no notices.
        if (e.output) vxalcSetHostOutput(e.output);
        else vxalcChooseNullDevice();
        // Capture goes with the output's backend.
        vxalcSetHostCapture(e.output ? HostAudioSdl_Capture() : nullptr);
        return e.output ? e.name : nullptr;
    }
    vxalcSetHostOutput(nullptr);
    vxalcSetHostCapture(nullptr);
    return nullptr;
}
