// Devices, the context, the error state and the device-layer queries.
//
// Index of this file:
//   [SECTION] formats and errors
//   [SECTION] the base device and panning
//   [SECTION] the null device
//   [SECTION] the test device
//   [SECTION] the hardware device (the host's output)
//   [SECTION] opening devices, contexts
#include "VXAL/src/VXOpenAL/ALinternal.h"

#include "VXAL/src/Audio_Utils.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace
{
std::atomic<int32_t> s_lastError{0};
std::atomic<ALCcontext*> s_current{nullptr};
const VXALHostOutput* s_hostOutput = nullptr;
bool s_nullChosen = false;
std::atomic<VXALNullTap> s_nullTap{nullptr};
std::atomic<void*> s_nullTapUser{nullptr};
} // namespace

// =============================================================================
// [SECTION] formats and errors
// =============================================================================

namespace
{
// Written and read on the library's own thread (the host's start-up, a device's
// opening).
std::map<std::string, std::string>& Config()
{
    static std::map<std::string, std::string> settings;
    return settings;
}
std::string ConfigName(const char* section, const char* key)
{
    return std::string(section ? section : "") + "/" + (key ? key : "");
}
} // namespace

void vxalcSetConfigString(const char* section, const char* key, const char* value)
{
    if (!key)
    {
        Config().clear();
        return;
    }
    if (!value || !*value)
        Config().erase(ConfigName(section, key));
    else
        Config()[ConfigName(section, key)] = value;
}

const char* ConfigLookupString(const char* section, const char* key, const char* fallback)
{
    auto it = Config().find(ConfigName(section, key));
    return it == Config().end() ? fallback : it->second.c_str();
}

namespace
{
struct FormatShape
{
    int32_t format, channels, bytes;
};
constexpr FormatShape kFormats[] = {
    {0x1100, 1, 1},  {0x1101, 1, 2},  {0x1102, 2, 1},  {0x1103, 2, 2},  {0x1204, 4, 1},  {0x1205, 4, 2},
    {0x1206, 4, 4},  {0x120A, 6, 1},  {0x120B, 6, 2},  {0x120C, 6, 4},  {0x120D, 7, 1},  {0x120E, 7, 2},
    {0x120F, 7, 4},  {0x1210, 8, 1},  {0x1211, 8, 2},  {0x1212, 8, 4},  {0x10004, 4, 1}, {0x10005, 4, 2},
    {0x10010, 1, 4}, {0x10011, 2, 4}, {0x10012, 1, 8}, {0x10013, 2, 8},
};
const FormatShape* Shape(int32_t format)
{
    for (const FormatShape& f : kFormats)
        if (f.format == format) return &f;
    return nullptr;
}
} // namespace

int32_t FormatChannels(int32_t format)
{
    const FormatShape* s = Shape(format);
    return s ? s->channels : 0;
}
int32_t FormatBytes(int32_t format)
{
    const FormatShape* s = Shape(format);
    return s ? s->bytes : 0;
}

void AL_SetError(ALCcontext* context, int32_t code)
{
    if (context) context->error = code;
    s_lastError.store(code, std::memory_order_relaxed);
}

int32_t vxalGetError()
{
    return s_lastError.exchange(0, std::memory_order_relaxed);
}

const char* vxalGetErrorName(int32_t code)
{
    switch (code)
    {
    case AL_NO_ERROR: return "No error";
    case AL_INVALID_NAME: return "Invalid name";
    case AL_INVALID_ENUM: return "Invalid enum";
    case AL_INVALID_VALUE: return "Invalid value";
    case AL_INVALID_OPERATION: return "Invalid operation";
    case AL_OUT_OF_MEMORY: return "Out of memory";
    default: return "Unknown error";
    }
}

int32_t vxalcGetContextError(ALCcontext* context)
{
    return context ? context->error : 0;
}

// =============================================================================
// [SECTION] the base device and panning
// =============================================================================

ALCdevice_struct::ALCdevice_struct() : catchUp(!g_VXALDeviceThreadFlag) {}

uint32_t vxalcDeviceFrequency(ALCdevice_struct* d)
{
    return d ? d->frequency : 0;
}
int32_t vxalcDeviceFormat(ALCdevice_struct* d)
{
    return d ? d->format : 0;
}
uint32_t vxalcDeviceUpdateSize(ALCdevice_struct* d)
{
    return d ? d->updateSize : 0;
}
bool vxalcDeviceIsNull(ALCdevice_struct* d)
{
    return d && d->IsNull();
}
int32_t vxalcDeviceMixDue(ALCdevice_struct* d)
{
    return d ? d->MixDue() : 0;
}

// =============================================================================
// [SECTION] the null device
// =============================================================================

namespace
{
// Mixes in whole update-size blocks as the steady clock passes them: t0 moves on
// by the block's period (whole microseconds) after every block. The thread and
// MixDue share one walk under the device's lock, so how many blocks have been
// mixed by a given clock reading does not depend on who got there first. Between
// blocks the thread waits until the next is due (a stop wakes it), not in 1 ms
// naps: an idle headless run would spend more on the naps than 128 voices cost.
struct ALCdevice_null : ALCdevice_struct
{
    ~ALCdevice_null() override
    {
        StopPlayback();
        if (mixBuffer) releaseMixBuffer(mixBuffer);
    }
    void StartPlayback() override
    {
        if (thread.Running()) return;
        if (!mixBuffer)
        {
            // Released by the table that gave it, whatever is installed by then.
            releaseMixBuffer = VXAL_Hooks().allocator.release;
            mixBuffer = VXAL_Alloc((size_t)FormatBytes(format) * (size_t)FormatChannels(format) * updateSize);
        }
        periodNs = (int64_t)((double)updateSize / (double)frequency * 1000000.0) * 1000;
        {
            std::lock_guard<VXALMutex> hold(lock);
            t0 = VXAL_SteadyNowNs();
            started = true;
        }
        {
            std::lock_guard<std::mutex> hold(waitLock);
            stopping = false;
        }
        thread.Start(&ALCdevice_null::Thread, this);
    }
    void StopPlayback() override
    {
        {
            std::lock_guard<VXALMutex> hold(lock);
            started = false;
        }
        {
            std::lock_guard<std::mutex> hold(waitLock);
            stopping = true;
        }
        wake.notify_all();
        thread.Join();
    }
    void Suspend() override { StopPlayback(); }
    void Resume() override { StartPlayback(); }
    bool IsNull() const override { return true; }

    int32_t MixDue() override
    {
        std::lock_guard<VXALMutex> hold(lock);
        if (!started || !mixBuffer || periodNs <= 0) return 0;
        int32_t blocks = 0;
        const int64_t now = VXAL_SteadyNowNs();
        int64_t elapsed = (int64_t)((double)(now - t0) / 1e9 * (double)frequency);
        const VXALNullTap tap = s_nullTap.load();
        while (elapsed >= (int64_t)updateSize)
        {
            MixDevice(this, mixBuffer, updateSize, 1);
            if (tap)
                tap(s_nullTapUser.load(), now / 1000, mixBuffer, updateSize, frequency,
                    FormatChannels(format), FormatBytes(format));
            UpdateSources(this, updateSize);
            elapsed -= updateSize;
            t0 += periodNs;
            ++blocks;
        }
        return blocks;
    }

    // Nanoseconds until the next block is due by the clock (a tenth of a second
    // while stopped).
    int64_t UntilDue()
    {
        std::lock_guard<VXALMutex> hold(lock);
        if (!started || periodNs <= 0 || frequency == 0) return 100000000;
        const double elapsed = (double)(VXAL_SteadyNowNs() - t0) / 1e9 * (double)frequency;
        const double frames = (double)updateSize - std::floor(elapsed);
        return frames <= 0.0 ? 0 : (int64_t)std::ceil(frames / (double)frequency * 1e9);
    }

    static int Thread(void* argument)
    {
        ALCdevice_null* self = (ALCdevice_null*)argument;
        std::unique_lock<std::mutex> waiting(self->waitLock);
        while (!self->stopping && !self->thread.ShouldStop())
        {
            waiting.unlock();
            const int64_t ns = self->MixDue() > 0 ? 0 : self->UntilDue();
            waiting.lock();
            // A clock that another thread moves (the fake one) is read again at
            // the latest a tenth of a second later.
            if (ns > 0)
                self->wake.wait_for(waiting, std::chrono::nanoseconds(std::min<int64_t>(ns, 100000000)),
                                    [self] { return self->stopping; });
        }
        return 0;
    }

    VXALThread thread;
    std::mutex waitLock;
    std::condition_variable wake;
    bool stopping = false; // under waitLock
    void* mixBuffer = nullptr;
    void (*releaseMixBuffer)(void*) = nullptr;
    VXALMutex lock;
    int64_t t0 = 0;
    int64_t periodNs = 0;
    bool started = false;
};

// =============================================================================
// [SECTION] the test device
// =============================================================================

struct ALCdevice_test : ALCdevice_struct
{
    std::vector<uint8_t> output;
};

// =============================================================================
// [SECTION] the hardware device (the host's output)
// =============================================================================

struct ALCdevice_hardware : ALCdevice_struct
{
    ALCdevice_hardware()
    {
        if (!s_hostOutput || !s_hostOutput->open)
        {
            AL_SetError(AL_CurrentContext(), AL_INVALID_OPERATION);
            return;
        }
        uint32_t rate = frequency;
        int32_t channels = 2;
        if (s_hostOutput->shape && s_hostOutput->shape(&rate, &channels))
        {
            if (channels != 1 && channels != 2)
            {
                VXAL_Log(AudioLog_Warning,
                         "Warning: Unexpected audio output channel count (%d) in format conversion - defaulting to "
                         "stereo floats\n",
                         channels);
                channels = 2;
            }
            frequency = rate;
            format = channels == 1 ? AL_FORMAT_MONO_FLOAT32 : AL_FORMAT_STEREO_FLOAT32;
            channelCount = channels;
        }
        opened = s_hostOutput->open(frequency, FormatChannels(format), FormatBytes(format), &Render, this);
        if (!opened) AL_SetError(AL_CurrentContext(), AL_INVALID_OPERATION);
    }
    ~ALCdevice_hardware() override
    {
        if (opened && s_hostOutput->close) s_hostOutput->close();
    }
    void Suspend() override
    {
        if (opened && s_hostOutput->pause) s_hostOutput->pause();
    }
    void Resume() override
    {
        if (opened && s_hostOutput->resume) s_hostOutput->resume();
    }
    // The host's own thread calls Render until the output is paused: the shutdown
    // stops playback before it takes the mixer and the contexts down, and must not
    // find that thread still inside them.
    void StopPlayback() override { Suspend(); }
    void StartPlayback() override { Resume(); }
    static void Render(void* user, void* out, uint32_t frames)
    {
        MixDevice((ALCdevice_struct*)user, out, frames, 1);
        UpdateSources((ALCdevice_struct*)user, frames);
    }
    bool opened = false;
};
} // namespace

void vxalcSetNullDeviceTap(VXALNullTap tap, void* user)
{
    s_nullTapUser.store(user);
    s_nullTap.store(tap);
}

void vxalcSetHostOutput(const VXALHostOutput* output)
{
    s_hostOutput = output;
    s_nullChosen = false;
}

void vxalcChooseNullDevice()
{
    s_hostOutput = nullptr;
    s_nullChosen = true;
}

ALCdevice_struct* vxalcOpenTestDevice(uint32_t frequency, int32_t format)
{
    ALCdevice_test* d = new (std::nothrow) ALCdevice_test;
    if (!d) return nullptr;
    d->frequency = frequency;
    d->format = format;
    InitPanning(d);
    return d;
}

const void* vxalcTestDevicePump(ALCdevice_struct* device, uint32_t frames)
{
    ALCdevice_test* d = dynamic_cast<ALCdevice_test*>(device);
    if (!d) return nullptr;
    d->output.resize((size_t)frames * (size_t)FormatChannels(d->format) * (size_t)FormatBytes(d->format));
    MixDevice(d, d->output.data(), frames, 1);
    UpdateSources(d, frames);
    return d->output.data();
}

// =============================================================================
// [SECTION] opening devices, contexts
// =============================================================================

ALCdevice_struct* vxalcOpenDevice()
{
    ALCdevice_struct* device = s_nullChosen ? nullptr : new (std::nothrow) ALCdevice_hardware;
    bool ok = device && vxalGetError() == 0;
    if (ok)
    {
        device->DeviceOpen("null");
        ok = vxalGetError() == 0;
    }
    if (ok)
    {
        InitPanning(device);
        ok = vxalGetError() == 0;
    }
    if (ok)
    {
        device->DeviceReset();
        ok = vxalGetError() == 0;
    }
    if (ok)
    {
        device->StartPlayback();
        ok = vxalGetError() == 0;
    }
    if (ok) return device;
    delete device;
    if (!s_nullChosen)
    {
        VXAL_Log(AudioLog_Warning,
                 "Warning: Could not initialize audio output device. Falling back to dummy device.\n");
        VXAL_Log(AudioLog_Warning, "Note: No audio will be heard.\n");
    }
    device = new (std::nothrow) ALCdevice_null;
    if (!device) return nullptr;
    device->DeviceOpen("null");
    InitPanning(device);
    device->DeviceReset();
    device->StartPlayback();
    return device;
}

int32_t vxalcCloseDevice(ALCdevice_struct* device)
{
    if (!device) return 1;
    device->StopPlayback();
    device->DeviceClose();
    delete device;
    return 1;
}

ALCcontext::ALCcontext(ALCdevice_struct* d) : device(d)
{
    active.max_load_factor(1.0f);
    processedIds.max_load_factor(1.0f);
    // A block's stops are handed on without allocating.
    for (std::vector<int32_t>* v : {&stoppedSourceNames, &stoppedTags, &handedNames, &handedTags})
        v->reserve(256);
}

ALCcontext* vxalcCreateContext(ALCdevice_struct* device)
{
    return new (std::nothrow) ALCcontext(device);
}

int32_t vxalcMakeContextCurrent(ALCcontext* context)
{
    s_current.store(context, std::memory_order_release);
    return 1;
}

ALCcontext* vxalcGetCurrentContext()
{
    return s_current.load(std::memory_order_acquire);
}

ALCcontext* AL_CurrentContext()
{
    return s_current.load(std::memory_order_acquire);
}

void vxalcDestroyContext(ALCcontext* context)
{
    if (!context) return;
    if (AL_CurrentContext() == context) vxalcMakeContextCurrent(nullptr);
    // Its sources and buffers go with it: nothing outside the context can reach
    // them once it is gone.
    AL_FreeContextObjects(context);
    delete context;
}

ALCdevice_struct* vxalcGetContextsDevice(ALCcontext* context)
{
    return context ? context->device : nullptr;
}

void vxalcSetContextsDevice(ALCcontext* context, ALCdevice_struct* device)
{
    if (context) context->device = device;
}

void vxalcDeviceSuspend()
{
    ALCcontext* c = AL_CurrentContext();
    if (c && c->device) c->device->Suspend();
}

void vxalcDeviceResume()
{
    ALCcontext* c = AL_CurrentContext();
    if (c && c->device) c->device->Resume();
}

void vxalcGetIntegerv(ALCdevice_struct* device, int32_t param, int32_t count, int32_t* out)
{
    if (param == ALC_CAPTURE_SAMPLES)
    {
        if (count > 0 && out && device) *out = device->AvailableSamples();
        return;
    }
    VXAL_Log(AudioLog_Critical, "VXOpenAl vxalcGetIntegerv currently does not support parameter %d\n", param);
}

const char* vxalcGetString(ALCdevice_struct* device, int32_t param)
{
    // The capture list: one name, then the empty name that ends the list.
    if (param == ALC_DEVICE_SPECIFIER) return device ? "VXOpenAL Device" : nullptr;
    if (param == ALC_CAPTURE_DEVICE_SPECIFIER)
    {
        if (!device) return ALcapture_DeviceList();
        VXAL_Log(AudioLog_Critical,
                 "VXOpenAl vxalcGetString currently does not support getting the name of a device\n");
        return nullptr;
    }
    return nullptr;
}

void vxalSetPlayMask(int32_t mask)
{
    ALContextLock hold;
    if (hold.context()) hold.context()->playMask = mask;
}

void vxalLockContext()
{
    if (ALCcontext* c = AL_CurrentContext()) c->lock.lock();
}
void vxalUnlockContext()
{
    if (ALCcontext* c = AL_CurrentContext()) c->lock.unlock();
}

ALContextLock::ALContextLock() : m_context(AL_CurrentContext())
{
    if (m_context) m_context->lock.lock();
}
ALContextLock::~ALContextLock()
{
    if (m_context) m_context->lock.unlock();
}

int32_t VXAL_CheckDeviceError(const char* operation, const char* file, const char* function, int line)
{
    const int32_t error = vxalGetError();
    if (error != 0)
        VXAL_Log(
            AudioLog_Error,
            "OpenAL Error: %d (%s)\n    After: %s\n    In file: %s\n    In function: %s\n    On line: %d\n",
            error, vxalGetErrorName(error), operation, file, function, line);
    return error;
}
