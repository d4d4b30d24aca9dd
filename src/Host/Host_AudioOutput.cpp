// The host's audio output table (see the header). The table holds the
// backends this host has; the library's null device is the fallback.
#include "Host/Host_AudioOutput.h"

#include "Host/Host_AudioSdl.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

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
} // namespace

const char* HostAudioOutput_Install(const char* name)
{
    for (const OutputEntry& e : kOutputs)
    {
        if (name && strcmp(name, e.name) != 0) continue;
        vxalcSetHostOutput(e.output);
        // Capture goes with the output's backend.
        vxalcSetHostCapture(e.output ? HostAudioSdl_Capture() : nullptr);
        return e.output ? e.name : nullptr;
    }
    vxalcSetHostOutput(nullptr);
    vxalcSetHostCapture(nullptr);
    return nullptr;
}
