// The host's audio output table (see the header). The table holds the
// backends this host has; the library's null device is the fallback.
#include "Host/Host_AudioOutput.h"

#include "Host/Host_AudioSdl.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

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
FILE* s_dump = nullptr;

void WriteBlock(void* user, int64_t clockMicros, const void* data, uint32_t frames, uint32_t frequency,
                int32_t channels, int32_t bytesPerSample)
{
    FILE* f = (FILE*)user;
    if (!f) return;
    const uint32_t shape[4] = {frames, frequency, (uint32_t)channels, (uint32_t)bytesPerSample};
    fwrite(&clockMicros, sizeof clockMicros, 1, f);
    fwrite(shape, sizeof shape, 1, f);
    fwrite(data, (size_t)bytesPerSample * (size_t)channels, frames, f);
    fflush(f);
}
} // namespace

bool HostAudioOutput_DumpBlocks(const char* path)
{
    vxalcSetNullDeviceTap(nullptr, nullptr);
    if (s_dump) fclose(s_dump);
    s_dump = nullptr;
    if (!path || !*path) return true;
    s_dump = fopen(path, "wb");
    if (!s_dump) return false;
    vxalcSetNullDeviceTap(&WriteBlock, s_dump);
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
