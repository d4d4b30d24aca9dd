// The capture device: the host's s16 mono input reduced to 16000 Hz by a
// running pairwise average (a 14-bit fixed-point step through the input), into
// a one-second byte ring the library reads from its own thread.
#include "VXAL/src/Audio_Utils.h"
#include "VXAL/src/VXOpenAL/ALinternal.h"

#include <atomic>
#include <cmath>
#include <new>
#include <string>

namespace
{
std::atomic<const VXALHostCapture*> s_host{nullptr};

constexpr uint32_t kRingBytes = 32000;
constexpr uint32_t kScratchSamples = 1024;

struct ALCdevice_capture : ALCdevice_struct
{
    explicit ALCdevice_capture(const char* deviceName) : name(deviceName ? deviceName : ""), ring(kRingBytes)
    {
        host = s_host.load();
        uint32_t rate = 0;
        if (host) stream = host->open(name.c_str(), &rate, &ALCdevice_capture::Deliver, this);
        if (!stream)
        {
            VXAL_Log(AudioLog_Error, "Error: Failed to find audio input component\n");
            return;
        }
        ratio = rate > 0 ? (double)rate / 16000.0 : 1.0;
        // Whatever the host hands over in one call, one pass of the reduction
        // reads at most this many frames, so its output fits the scratch.
        chunkFrames = (uint32_t)std::floor(ratio * (double)kScratchSamples);
        if (chunkFrames < 1) chunkFrames = 1;
    }
    ~ALCdevice_capture() override
    {
        if (stream)
        {
            if (started.load()) host->stop(stream);
            host->close(stream);
        }
    }

    static void Deliver(void* user, const int16_t* samples, uint32_t frames)
    {
        auto* d = (ALCdevice_capture*)user;
        if (!d->started.load() || !samples) return;
        while (frames > 0)
        {
            const uint32_t n = frames < d->chunkFrames ? frames : d->chunkFrames;
            const uint32_t out = vxalcCaptureDecimate(samples, n, d->ratio, d->scratch, kScratchSamples);
            d->ring.write(d->scratch, (uint64_t)out * 2u);
            samples += n;
            frames -= n;
        }
    }

    void CaptureStart() override
    {
        if (started.load())
        {
            VXAL_Log(AudioLog_Warning, "Warning: Audio input start request rejected - device is already active\n");
            return;
        }
        if (!stream)
        {
            VXAL_Log(AudioLog_Warning,
                     "Warning: Audio input start request rejected - device has not been initialised\n");
            return;
        }
        started.store(true);
        if (!host->start(stream))
        {
            started.store(false);
            VXAL_Log(AudioLog_Error, "Error: Failed to start audio input unit [%d]\n", -1);
        }
    }
    void CaptureStop() override
    {
        if (!started.load())
        {
            VXAL_Log(AudioLog_Warning, "Warning: Audio input stop request rejected - device is already inactive\n");
            return;
        }
        if (!stream)
        {
            VXAL_Log(AudioLog_Warning,
                     "Warning: Audio input stop request rejected - device has not been initialised\n");
            return;
        }
        host->stop(stream);
        started.store(false);
    }
    void CaptureSamples(void* destination, int32_t samples) override
    {
        if (!started.load())
        {
            VXAL_Log(AudioLog_Warning, "Warning: Audio input data request rejected - device is inactive\n");
            return;
        }
        if (!stream)
        {
            VXAL_Log(AudioLog_Warning,
                     "Warning: Audio input data request rejected - device has not been initialised\n");
            return;
        }
        if (destination && samples > 0) ring.read(destination, (uint64_t)samples * 2u);
    }
    int32_t AvailableSamples() override
    {
        if (!started.load())
        {
            VXAL_Log(AudioLog_Warning, "Warning: Audio input data size request rejected - device is inactive\n");
            return 0;
        }
        if (!stream)
        {
            VXAL_Log(AudioLog_Warning,
                     "Warning: Audio input data size request rejected - device has not been initialised\n");
            return 0;
        }
        return (int32_t)(ring.available() / 2u);
    }

    std::string name;
    const VXALHostCapture* host = nullptr;
    void* stream = nullptr;
    std::atomic<bool> started{false};
    double ratio = 1.0;
    uint32_t chunkFrames = kScratchSamples;
    int16_t scratch[kScratchSamples] = {};
    ByteRingBuffer ring;
};
} // namespace

void vxalcSetHostCapture(const VXALHostCapture* capture)
{
    s_host.store(capture);
}

const char* ALcapture_DeviceList()
{
    const VXALHostCapture* h = s_host.load();
    if (!h || !h->devices) return "";
    const char* list = h->devices();
    return list ? list : "";
}

uint32_t vxalcCaptureDecimate(const int16_t* in, uint32_t frames, double ratio, int16_t* out, uint32_t capacity)
{
    if (!in || frames == 0 || capacity == 0) return 0;
    const uint64_t step = (uint64_t)(ratio * 16384.0);
    uint32_t n = 0;
    out[n++] = in[0];
    if (step == 0) return n;
    uint64_t position = 0;
    uint32_t cursor = 0;
    while (n < capacity)
    {
        position += step;
        const uint64_t i = position >> 14;
        if (i >= frames) break;
        int32_t v = in[cursor];
        for (; cursor < i; ++cursor)
            v = (int32_t)std::floor((double)(v + in[cursor]) / 2.0);
        out[n++] = (int16_t)v;
    }
    return n;
}

ALCdevice_struct* vxalcCaptureOpenDevice(const char* name, uint32_t, int32_t, int32_t)
{
    return new (std::nothrow) ALCdevice_capture(name);
}

int32_t vxalcCaptureCloseDevice(ALCdevice_struct* device)
{
    if (device) device->CaptureStop();
    return 1;
}

void vxalcCaptureStart(ALCdevice_struct* device)
{
    if (device) device->CaptureStart();
}

void vxalcCaptureSamples(ALCdevice_struct* device, void* destination, int32_t samples)
{
    if (device) device->CaptureSamples(destination, samples);
}

void vxalcCaptureDestroy(ALCdevice_struct* device)
{
    delete device;
}

bool vxalcCaptureIsInitialised(ALCdevice_struct* device)
{
    auto* d = dynamic_cast<ALCdevice_capture*>(device);
    return d && d->stream;
}
