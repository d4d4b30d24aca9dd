// The library's one listener, "default" at index 0: what it stores and what
// the tick hands to the device every frame.
#include "VXAL/src/Audio_Listener.h"

#include "VXAL/src/Audio_Hooks.h"
#include "VXAL/src/VXAL.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <algorithm>

namespace
{
// Kept in single precision, as the device calls take it. Position, velocity and orientation wait
// here for the next AudioListener_Update; gain is sent as soon as it is set.
struct AudioListener
{
    float position[3] = {0.0f, 0.0f, 0.0f};
    float velocity[3] = {0.0f, 0.0f, 0.0f};
    float orientation[6] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f}; // look-at, up (as VXAL_Init sets them)
    float gain = 1.0f;
};
AudioListener s_listener;
bool s_exists = false;

// Callers return early on any nonzero result, which relies on AudioResult_Ok being zero.
AudioResult Check(int32_t index)
{
    if (!s_exists) return VXAL_SetError(AudioResult_NotInitialised, "Audio listener has not been initialised\n");
    if (index != 0) return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio listener\n");
    return AudioResult_Ok;
}
AudioResult Null()
{
    return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
}
} // namespace

// Puts every stored value back to its default and opens or shuts the setters through s_exists. It
// makes no device call itself.
void AudioListener_Reset(bool exists)
{
    s_listener = AudioListener{};
    s_exists = exists;
}

void AudioListener_Update()
{
    // Without a current context nothing is sent; the stored values stay and go out on a later
    // tick.
    if (!s_exists || !vxalcGetCurrentContext()) return;
    const char* file = "VXAL/src/Audio_Listener";
    vxalListener3f(AL_POSITION, s_listener.position[0], s_listener.position[1], s_listener.position[2]);
    // Checked after each call, so that a report names the step it belongs to.
    VXAL_CheckDeviceError("Setting listener position", file, "Update", __LINE__);
    vxalListener3f(AL_VELOCITY, s_listener.velocity[0], s_listener.velocity[1], s_listener.velocity[2]);
    VXAL_CheckDeviceError("Setting listener velocity", file, "Update", __LINE__);
    vxalListenerfv(AL_ORIENTATION, s_listener.orientation);
    VXAL_CheckDeviceError("Setting listener orientation", file, "Update", __LINE__);
}

AudioResult VXAL_ListenerSetPosition(int32_t index, double x, double y, double z)
{
    if (AudioResult r = Check(index)) return r;
    // All three are checked before the first is stored, so a refused call leaves the old position
    // whole.
    if (!VXAL_Finite(x) || !VXAL_Finite(y) || !VXAL_Finite(z)) return VXAL_NotFinite();
    s_listener.position[0] = (float)x, s_listener.position[1] = (float)y, s_listener.position[2] = (float)z;
    return AudioResult_Ok;
}

AudioResult VXAL_ListenerSetVelocity(int32_t index, double x, double y, double z)
{
    if (AudioResult r = Check(index)) return r;
    if (!VXAL_Finite(x) || !VXAL_Finite(y) || !VXAL_Finite(z)) return VXAL_NotFinite();
    s_listener.velocity[0] = (float)x, s_listener.velocity[1] = (float)y, s_listener.velocity[2] = (float)z;
    return AudioResult_Ok;
}

AudioResult VXAL_ListenerSetOrientation(int32_t index, double lookX, double lookY, double lookZ, double upX,
                                        double upY, double upZ)
{
    if (AudioResult r = Check(index)) return r;
    const double v[6] = {lookX, lookY, lookZ, upX, upY, upZ};
    // A separate pass before the store: one bad component refuses all six, and look-at and up
    // never end up from different calls.
    for (double d : v)
        if (!VXAL_Finite(d)) return VXAL_NotFinite();
    for (int i = 0; i < 6; ++i)
        s_listener.orientation[i] = (float)v[i];
    return AudioResult_Ok;
}

AudioResult VXAL_ListenerSetGain(int32_t index, float gain)
{
    if (AudioResult r = Check(index)) return r;
    if (!VXAL_Finite(gain)) return VXAL_NotFinite();
    // A negative gain is silence and not an error: -0.5 is stored as 0. There is no upper limit,
    // so 2.5 stays 2.5.
    s_listener.gain = std::max(gain, 0.0f);
    vxalListenerf(AL_GAIN, s_listener.gain);
    VXAL_CheckDeviceError("Setting listener gain", "VXAL/src/Audio_Listener", "SetGain", __LINE__);
    return AudioResult_Ok;
}

AudioResult VXAL_ListenerGetGain(int32_t index, float* gain)
{
    // The pointer is tested first, so a null one is reported even before the listener exists.
    if (!gain) return Null();
    if (AudioResult r = Check(index)) return r;
    *gain = s_listener.gain;
    return AudioResult_Ok;
}

AudioResult VXAL_ListenerGetData(int32_t index, float* twelve)
{
    if (!twelve) return Null();
    if (AudioResult r = Check(index)) return r;
    // The caller provides room for twelve floats: position at 0 to 2, velocity at 3 to 5, look-at
    // at 6 to 8, up at 9 to 11.
    std::copy(s_listener.position, s_listener.position + 3, twelve);
    std::copy(s_listener.velocity, s_listener.velocity + 3, twelve + 3);
    std::copy(s_listener.orientation, s_listener.orientation + 6, twelve + 6);
    return AudioResult_Ok;
}

AudioResult VXAL_ListenerGetInfo(int32_t index, AudioListenerInfo* info)
{
    if (!info) return Null();
    if (AudioResult r = Check(index)) return r;
    *info = AudioListenerInfo{"default", 1};
    return AudioResult_Ok;
}

AudioResult VXAL_ListenerGetCount(int32_t* count)
{
    // Answers 1 even before the listener exists, as this is the one query that skips Check.
    if (!count) return Null();
    *count = 1;
    return AudioResult_Ok;
}
