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

// The reduction to 16000 Hz over the whole input, whatever pieces it comes in:
// output 0 is input 0; output k (k >= 1) is the running pairwise average, from
// input i(k - 1), of the inputs i(k - 1) .. i(k) - 1, where i(k) = (k x step)
// >> 14 counts frames from the start of the capture. Each output goes out once
// the input i(k) has arrived; the average of a span still arriving is carried
// to the next piece, so the rate holds across deliveries and nothing steps.
struct CaptureDecimator
{
    uint64_t step = 16384;
    uint64_t k = 0;        // outputs made
    uint64_t consumed = 0; // inputs seen
    uint64_t from = 0;     // where the pending output's span starts
    uint64_t folded = 0;   // the span is averaged up to here (when started)
    int32_t v = 0;
    bool started = false;

    explicit CaptureDecimator(double ratio) : step((uint64_t)(ratio * 16384.0)) {}

    static int32_t Fold(int32_t v, int16_t x) { return (int32_t)std::floor((double)(v + x) / 2.0); }

    // The outputs the piece completes (at most capacity; the caller's pieces are
    // small enough for all of them).
    uint32_t Run(const int16_t* in, uint32_t frames, int16_t* out, uint32_t capacity)
    {
        if (!in || frames == 0 || capacity == 0) return 0;
        const uint64_t base = consumed, end = base + frames;
        consumed = end;
        auto x = [&](uint64_t i) { return in[i - base]; };
        uint32_t n = 0;
        if (k == 0)
        {
            out[n++] = in[0];
            k = 1;
            from = 0;
            started = false;
        }
        if (step == 0) return n;
        while (n < capacity)
        {
            const uint64_t to = (k * step) >> 14;
            if (to >= end) break;
            if (!started)
            {
                v = x(from);
                folded = from;
                started = true;
            }
            for (; folded < to; ++folded)
                v = Fold(v, x(folded));
            out[n++] = (int16_t)v;
            ++k;
            from = to;
            started = false;
        }
        if (from < end)
        {
            if (!started)
            {
                v = x(from);
                folded = from;
                started = true;
            }
            for (; folded < end; ++folded)
                v = Fold(v, x(folded));
        }
        return n;
    }
};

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
        decimator = CaptureDecimator(ratio);
        // Whatever the host hands over in one call, one pass of the reduction
        // reads at most this many frames, so its output (one more than the
        // frames over the ratio, and the first) fits the scratch.
        chunkFrames = (uint32_t)std::floor(ratio * (double)(kScratchSamples - 2));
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
            const uint32_t out = d->decimator.Run(samples, n, d->scratch, kScratchSamples);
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
        // A new recording counts its frames from its own start.
        decimator = CaptureDecimator(ratio);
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
    CaptureDecimator decimator{1.0}; // the host's thread only, while started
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
    CaptureDecimator d(ratio);
    return d.Run(in, frames, out, capacity);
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
