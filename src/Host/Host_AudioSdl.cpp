// SDL2 audio for the library's devices (see the header).
#include "Host/Host_AudioSdl.h"

#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <dlfcn.h>
#include <mutex>
#include <string>

#if __has_include(<SDL2/SDL.h>)
#include <SDL2/SDL.h>
// Binds SDL2's audio functions at run time and offers them to the audio library as two tables,
// kOutput and kCapture. Opening or querying a device goes through AudioUp first, which loads SDL
// once and starts its audio subsystem if needed. Output is one shared s_output whose callback
// pulls samples from the library's render. Each capture open makes its own CaptureStream, whose
// callback pushes samples to deliver. Both callbacks run on SDL's threads, so what they read must
// be filled in before a device is unpaused and must live until it is closed.
#define HOST_AUDIO_HAVE_SDL 1
#endif

#ifdef HOST_AUDIO_HAVE_SDL
namespace
{
// SDL is looked up at run time, as the window does: a host without the
// library has no SDL backend and the library falls back to its null device.
struct SdlAudioApi
{
    // Set by the first attempt whatever its outcome, so a host without SDL is not searched again
    // on each call.
    bool tried = false;
    void* lib = nullptr;
    Uint32 (*WasInit)(Uint32) = nullptr;
    int (*InitSubSystem)(Uint32) = nullptr;
    int (*GetDefaultAudioInfo)(char**, SDL_AudioSpec*, int) = nullptr; // 2.24 on; optional
    SDL_AudioDeviceID (*OpenAudioDevice)(const char*, int, const SDL_AudioSpec*, SDL_AudioSpec*, int) = nullptr;
    void (*PauseAudioDevice)(SDL_AudioDeviceID, int) = nullptr;
    void (*CloseAudioDevice)(SDL_AudioDeviceID) = nullptr;
    int (*GetNumAudioDevices)(int) = nullptr;
    const char* (*GetAudioDeviceName)(int, int) = nullptr;
};
SdlAudioApi s_api;
// Guards the loading only. The pointers no longer change once Api has returned true, so they are
// called without the lock.
std::mutex s_apiLock;

// The slot's own type decides the cast, so it must match the signature of the SDL function named.
template <typename F> bool Sym(F*& out, const char* name)
{
    out = (F*)dlsym(s_api.lib, name);
    return out != nullptr;
}

bool Api()
{
    std::lock_guard<std::mutex> hold(s_apiLock);
    if (s_api.tried) return s_api.lib != nullptr;
    s_api.tried = true;
    s_api.lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!s_api.lib) return false;
    // The result is ignored: callers test this pointer and do without the device's defaults when
    // it is null.
    Sym(s_api.GetDefaultAudioInfo, "SDL_GetDefaultAudioInfo");
    // One missing entry point fails the whole backend, which is why code past Api calls these
    // without null checks.
    if (!Sym(s_api.WasInit, "SDL_WasInit") || !Sym(s_api.InitSubSystem, "SDL_InitSubSystem") ||
        !Sym(s_api.OpenAudioDevice, "SDL_OpenAudioDevice") || !Sym(s_api.PauseAudioDevice, "SDL_PauseAudioDevice") ||
        !Sym(s_api.CloseAudioDevice, "SDL_CloseAudioDevice") ||
        !Sym(s_api.GetNumAudioDevices, "SDL_GetNumAudioDevices") ||
        !Sym(s_api.GetAudioDeviceName, "SDL_GetAudioDeviceName"))
    {
        dlclose(s_api.lib);
        s_api.lib = nullptr;
        return false;
    }
    return true;
}

// ---- output ------------------------------------------------------------------------

struct Output
{
    SDL_AudioDeviceID device = 0;
    void (*render)(void*, void*, uint32_t) = nullptr;
    void* user = nullptr;
    // Bytes of one frame across all channels: stereo float is 2 * 4 = 8, so an 8192-byte callback
    // buffer holds 1024 frames.
    int32_t frameBytes = 0;
};
Output s_output;

bool AudioUp()
{
    // A subsystem that is already running is used as it is, so repeated calls do not pile up SDL's
    // reference count.
    return Api() && (s_api.WasInit(SDL_INIT_AUDIO) != 0 || s_api.InitSubSystem(SDL_INIT_AUDIO) == 0);
}

void OutputCallback(void*, Uint8* stream, int len)
{
    if (!s_output.render || s_output.frameBytes <= 0) return;
    s_output.render(s_output.user, stream, (uint32_t)(len / s_output.frameBytes));
}

// False means only that SDL audio is not available. When the default device's shape is unknown,
// the result is true and both values stay as the caller set them.
bool OutputShape(uint32_t* frequency, int32_t* channels)
{
    if (!AudioUp()) return false;
    SDL_AudioSpec spec{};
    if (s_api.GetDefaultAudioInfo && s_api.GetDefaultAudioInfo(nullptr, &spec, 0) == 0 && spec.freq > 0 && spec.channels > 0)
    {
        *frequency = (uint32_t)spec.freq;
        *channels = spec.channels;
    }
    return true;
}

bool OutputOpen(uint32_t frequency, int32_t channels, int32_t bytes, void (*render)(void*, void*, uint32_t),
                void* user)
{
    if (!AudioUp()) return false;
    SDL_AudioSpec want{}, have{};
    want.freq = (int)frequency;
    want.format = bytes == 4 ? AUDIO_F32SYS : AUDIO_S16SYS;
    want.channels = (Uint8)channels;
    // Frames per callback: about 21 ms at 48000 Hz.
    want.samples = 1024;
    want.callback = OutputCallback;
    // OutputCallback reads these from SDL's thread, so they are set before the device can run.
    s_output.render = render;
    s_output.user = user;
    s_output.frameBytes = channels * bytes;
    // No changes allowed: SDL converts to whatever the hardware takes.
    s_output.device = s_api.OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (s_output.device == 0)
    {
        s_output = Output{};
        return false;
    }
    // SDL opens a device paused; the callbacks begin here.
    s_api.PauseAudioDevice(s_output.device, 0);
    return true;
}

void OutputClose()
{
    // Closing comes first because SDL waits for a running callback to end, so s_output is not
    // cleared under it. With nothing open the id is 0 and the call is skipped.
    if (s_output.device) s_api.CloseAudioDevice(s_output.device);
    s_output = Output{};
}
void OutputPause()
{
    if (s_output.device) s_api.PauseAudioDevice(s_output.device, 1);
}
void OutputResume()
{
    if (s_output.device) s_api.PauseAudioDevice(s_output.device, 0);
}

const VXALHostOutput kOutput = {"sdl", OutputOpen, OutputClose, OutputPause, OutputResume, OutputShape};

// ---- capture -----------------------------------------------------------------------

struct CaptureStream
{
    SDL_AudioDeviceID device = 0;
    void (*deliver)(void*, const int16_t*, uint32_t) = nullptr;
    void* user = nullptr;
};

void CaptureCallback(void* userdata, Uint8* stream, int len)
{
    auto* s = (CaptureStream*)userdata;
    // The device is opened as 16-bit mono, so a frame is 2 bytes: 2048 bytes are 1024 frames.
    if (s->deliver) s->deliver(s->user, (const int16_t*)stream, (uint32_t)(len / 2));
}

std::mutex s_namesLock;
// Backs the pointer CaptureDevices returns, which therefore holds only until the next call.
std::string s_names;

// Each name is followed by a NUL and c_str adds the last one: "A" and "B" become A, NUL, B, NUL,
// NUL. Empty names are left out because they would end the list early.
const char* CaptureDevices()
{
    std::lock_guard<std::mutex> hold(s_namesLock);
    s_names.clear();
    if (!AudioUp()) return s_names.c_str();
    // SDL answers with a negative count when it cannot list the devices; the loop then does not
    // run.
    const int n = s_api.GetNumAudioDevices(1);
    for (int i = 0; i < n; ++i)
        if (const char* name = s_api.GetAudioDeviceName(i, 1))
            if (*name) s_names.append(name).push_back('\0');
    return s_names.c_str();
}

// The caller owns the returned stream and gives it back through CaptureClose. The device stays
// paused until CaptureStart.
void* CaptureOpen(const char* device, uint32_t* rate, void (*deliver)(void*, const int16_t*, uint32_t), void* user)
{
    if (!AudioUp()) return nullptr;
    // On the heap because SDL keeps this address as userdata for as long as the device is open.
    auto* s = new CaptureStream;
    s->deliver = deliver;
    s->user = user;
    SDL_AudioSpec want{}, have{};
    want.freq = (int)iOS_AudioSessionSampleRate();
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 1024;
    want.callback = CaptureCallback;
    want.userdata = s;
    // No changes are allowed, so SDL converts to the wanted format and want.freq is the rate to
    // report.
    s->device = s_api.OpenAudioDevice(device, 1, &want, &have, 0);
    if (s->device == 0)
    {
        delete s;
        return nullptr;
    }
    *rate = (uint32_t)want.freq;
    return s;
}
bool CaptureStart(void* stream)
{
    // Input is allowed before the device runs, and CaptureStop undoes the two steps in reverse
    // order.
    if (iOS_AudioSessionAllowInput() != 0) return false;
    s_api.PauseAudioDevice(((CaptureStream*)stream)->device, 0);
    return true;
}
void CaptureStop(void* stream)
{
    s_api.PauseAudioDevice(((CaptureStream*)stream)->device, 1);
    iOS_AudioSessionDisallowInput();
}
void CaptureClose(void* stream)
{
    auto* s = (CaptureStream*)stream;
    // The callback uses s, so the device must be closed before s is deleted.
    s_api.CloseAudioDevice(s->device);
    delete s;
}

const VXALHostCapture kCapture = {"sdl", CaptureDevices, CaptureOpen, CaptureStart, CaptureStop, CaptureClose};
} // namespace

const VXALHostOutput* HostAudioSdl_Output()
{
    return &kOutput;
}
const VXALHostCapture* HostAudioSdl_Capture()
{
    return &kCapture;
}

#else
// Without the SDL headers the "sdl" entry carries no output, and HostAudioOutput_Install takes its
// null device branch.
const VXALHostOutput* HostAudioSdl_Output()
{
    return nullptr;
}
const VXALHostCapture* HostAudioSdl_Capture()
{
    return nullptr;
}
namespace
{
// Lets iOS_AudioSessionSampleRate build without SDL, where it then returns its default.
bool AudioUp()
{
    return false;
}
} // namespace
#endif

double iOS_AudioSessionSampleRate()
{
    if (AudioUp())
    {
#ifdef HOST_AUDIO_HAVE_SDL
        SDL_AudioSpec spec{};
        // The last argument, 1, asks for the default input device; OutputShape passes 0 for the
        // output.
        if (s_api.GetDefaultAudioInfo && s_api.GetDefaultAudioInfo(nullptr, &spec, 1) == 0 && spec.freq > 0)
            return (double)spec.freq;
#endif
    }
    return 48000.0;
}
// SDL keeps no session category: input is allowed while a capture device runs.
int32_t iOS_AudioSessionAllowInput()
{
    return 0;
}
int32_t iOS_AudioSessionDisallowInput()
{
    return 0;
}
