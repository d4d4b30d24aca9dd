// Audio input: the capture device list with indices that stay put while only
// the reported order changes, inputs by small handles (given back ones reused
// oldest first), and the captured bytes handed out on request.
#include "VXAL/src/Audio_Hooks.h"
#include "VXAL/src/Audio_Main.h"
#include "VXAL/src/VXAL.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace
{
// One opened capture device. The entry lives in Inputs::open from VXAL_InputStart to
// VXAL_InputStop; while paused it keeps its device and only active goes false.
struct AudioInput
{
    std::string deviceName;
    ALCdevice_struct* device = nullptr;
    bool active = false;
};

struct Inputs
{
    std::vector<std::string> devices;
    std::map<int32_t, AudioInput> open; // ordered: the tick walks them by handle
    // Filled by a stop or a failed open. New numbers come from counter only when this is empty:
    // after handles 0, 1 and 2, stopping 1 and then 0 makes the next start take 1.
    std::deque<int32_t> freeHandles;
    int32_t counter = 0;
    std::vector<int32_t> paused;
};
Inputs& I()
{
    static Inputs inputs;
    return inputs;
}

void RefreshInputDevices()
{
    Inputs& in = I();
    const char* list = vxalcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    if (!list)
    {
        in.devices.clear();
        return;
    }
    std::vector<std::string> names;
    // The list is a run of zero-terminated names closed by an empty one. For "Mic", "Line" the
    // pointer moves 4, then 5 characters, and lands on the closing zero.
    for (const char* p = list; *p; p += names.back().size() + 1)
        names.emplace_back(p);
    // Only the sorted copies are compared. With A, B stored, a report of B, A changes nothing; a
    // report of B, A, C replaces the list in its reported order, and A moves from index 0 to 1.
    std::vector<std::string> a = names, b = in.devices;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b) in.devices = names;
}

AudioResult NullParameter()
{
    return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
}

// Null for a paused input as well as for an unknown handle. The pointer refers into the map and is
// good until that entry is erased.
AudioInput* Active(int32_t handle)
{
    auto it = I().open.find(handle);
    return it != I().open.end() && it->second.active ? &it->second : nullptr;
}
} // namespace

void AudioInput_Reset()
{
    Inputs& in = I();
    for (auto& [handle, input] : in.open)
        if (input.device)
        {
            // This call only ends the capture: a pause uses it and later starts the same device
            // again. The destroy after it gives the device up.
            if (input.active) vxalcCaptureCloseDevice(input.device);
            vxalcCaptureDestroy(input.device);
        }
    in = Inputs{};
}

AudioResult VXAL_InputGetCount(int32_t* count)
{
    if (!count) return NullParameter();
    // Each query by count or index refreshes first, so a device that comes or goes can shift the
    // indices between two calls.
    RefreshInputDevices();
    *count = (int32_t)I().devices.size();
    return AudioResult_Ok;
}

AudioResult VXAL_InputGetName(int32_t index, const char** name)
{
    if (!name) return NullParameter();
    RefreshInputDevices();
    // The name handed out points into the stored list and lasts until a refresh replaces or clears
    // it, or a reset.
    if (index < 0 || index >= (int32_t)I().devices.size())
        return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio input device\n");
    *name = I().devices[(size_t)index].c_str();
    return AudioResult_Ok;
}

AudioResult VXAL_InputStart(int32_t index, int32_t* handle)
{
    if (!handle) return NullParameter();
    RefreshInputDevices();
    Inputs& in = I();
    if (index < 0 || index >= (int32_t)in.devices.size())
        return VXAL_SetError(AudioResult_InvalidIndex, "Index does not map to an existing audio input device\n");
    const std::string& name = in.devices[(size_t)index];
    int32_t h = -1;
    // Inputs are matched by device name, not index, so starting a paused device finds its entry
    // and gives back the same handle.
    for (auto& [k, input] : in.open)
        if (input.deviceName == name) h = k;
    if (h < 0)
    {
        if (!in.freeHandles.empty())
        {
            h = in.freeHandles.front();
            in.freeHandles.pop_front();
        }
        else
            h = in.counter++;
        AudioInput& input = in.open[h];
        input.deviceName = name;
        // Mono 16-bit means two bytes a sample, which is why the available count is doubled and a
        // read size halved below.
        input.device = vxalcCaptureOpenDevice(name.c_str(), 16000, AL_FORMAT_MONO16, 32000);
        if (!input.device)
        {
            VXAL_Log(AudioLog_Error, "Error: Unable to open audio input device '%s'\n", name.c_str());
            // Undoes the new entry; its number goes to the back of the queue. The name stays
            // usable for the log, as it refers to the device list and not to the erased entry.
            in.open.erase(h);
            in.freeHandles.push_back(h);
            return VXAL_SetError(AudioResult_Failed, "Failed to open audio input device\n");
        }
    }
    AudioInput& input = in.open[h];
    if (input.active) return VXAL_SetError(AudioResult_InvalidOperation, "Audio input device is already active\n");
    // On this failure the entry stays, inactive, and a later start of the same device tries it
    // again.
    if (!vxalcCaptureIsInitialised(input.device))
    {
        VXAL_Log(AudioLog_Error, "Error: Unable to capture from audio input device '%s'\n", name.c_str());
        return VXAL_SetError(AudioResult_Failed, "Failed to start audio input device\n");
    }
    vxalcCaptureStart(input.device);
    input.active = true;
    *handle = h;
    return AudioResult_Ok;
}

AudioResult VXAL_InputStop(int32_t handle)
{
    Inputs& in = I();
    AudioInput* input = Active(handle);
    if (!input)
    {
        auto it = in.open.find(handle);
        VXAL_Log(AudioLog_Error, "Error: Audio input device '%s' is not currently capturing\n",
                 it != in.open.end() ? it->second.deviceName.c_str() : "");
        return VXAL_SetError(AudioResult_Failed, "Failed to close audio input device\n");
    }
    vxalcCaptureCloseDevice(input->device);
    vxalcCaptureDestroy(input->device);
    // The entry goes last, since the input pointer used above refers into it.
    in.freeHandles.push_back(handle);
    in.open.erase(handle);
    return AudioResult_Ok;
}

AudioResult VXAL_InputPause()
{
    for (auto& [h, input] : I().open)
        if (input.active)
        {
            vxalcCaptureCloseDevice(input.device);
            input.active = false;
            // Only inputs that were capturing are noted, so a second pause adds nothing and a
            // resume leaves the rest alone.
            I().paused.push_back(h);
        }
    return AudioResult_Ok;
}

AudioResult VXAL_InputResume()
{
    Inputs& in = I();
    for (int32_t h : in.paused)
    {
        auto it = in.open.find(h);
        // Between pause and resume a handle may have been stopped, or started again; both are
        // passed over.
        if (it == in.open.end() || it->second.active) continue;
        if (it->second.device && vxalcCaptureIsInitialised(it->second.device))
        {
            vxalcCaptureStart(it->second.device);
            it->second.active = true;
        }
        else
            VXAL_Log(AudioLog_Error, "Error: Unable to capture from audio input device '%s'\n",
                     it->second.deviceName.c_str());
    }
    // Inputs that failed to restart are dropped too: another resume won't retry them, but
    // VXAL_InputStart can.
    in.paused.clear();
    return AudioResult_Ok;
}

AudioResult VXAL_InputGetOpenCount(int32_t* count)
{
    // Paused inputs are counted too.
    if (!count) return NullParameter();
    *count = (int32_t)I().open.size();
    return AudioResult_Ok;
}

AudioResult VXAL_InputGetHandles(int32_t* handles, int32_t capacity, int32_t* count)
{
    if (!handles || !count) return NullParameter();
    int32_t n = 0;
    // Handles come out in ascending order and the count is what was written, not what is open:
    // with 0, 1 and 3 open and capacity 2, it writes 0 and 1 and reports 2.
    for (auto& [h, input] : I().open)
        if (n < capacity) handles[n++] = h;
    *count = n;
    return AudioResult_Ok;
}

AudioResult VXAL_InputGetAvailable(int32_t handle, int32_t* bytes)
{
    if (!bytes) return NullParameter();
    AudioInput* input = Active(handle);
    if (!input) return VXAL_SetError(AudioResult_InvalidIndex, "Handle did not map to an active audio input\n");
    int32_t samples = 0;
    vxalcGetIntegerv(input->device, ALC_CAPTURE_SAMPLES, 1, &samples);
    *bytes = samples * 2;
    return AudioResult_Ok;
}

AudioResult VXAL_InputRead(int32_t handle, void* destination, int32_t size)
{
    if (!destination) return NullParameter();
    if (size < 0)
        return VXAL_SetError(AudioResult_InvalidValue, "Requested audio input data size cannot be less than 0\n");
    // An odd size would split a sample.
    if (size % 2 != 0)
        return VXAL_SetError(AudioResult_InvalidValue, "Requested audio input data size must be a multiple of 2\n");
    AudioInput* input = Active(handle);
    if (!input) return VXAL_SetError(AudioResult_InvalidIndex, "Handle did not map to an active audio input\n");
    // The device counts in samples: 1600 bytes ask for 800. VXAL_InputGetAvailable tells how many
    // bytes are ready.
    vxalcCaptureSamples(input->device, destination, size / 2);
    return AudioResult_Ok;
}
