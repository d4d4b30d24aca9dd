// The device's tilt (see the header).
#include "Host/Host_Motion.h"

#include <dlfcn.h>

#if __has_include(<SDL2/SDL.h>)
#include <SDL2/SDL.h>
#define HOST_HAVE_SDL_HEADERS 1
#endif

namespace
{
// Keeps one current tilt reading, fed either by an SDL accelerometer or by HostMotion_Set.
// HostMotion_Open looks SDL's functions up at run time and keeps them together with the opened
// sensor; HostMotion_Read polls that sensor, stores what it gets here and answers from here. A
// failed poll therefore repeats the last reading, whichever source gave it. Without the SDL
// headers only the set reading remains.
struct MotionState
{
    bool haveReading = false;
    double reading[3] = {0, 0, 0};
};
MotionState s_motion;

#ifdef HOST_HAVE_SDL_HEADERS
// A non-null sensor means that the pointers are bound and that one start of the sensor subsystem
// is still to be undone.
struct SensorApi
{
    int (*InitSubSystem)(Uint32) = nullptr;
    void (*QuitSubSystem)(Uint32) = nullptr;
    int (*NumSensors)() = nullptr;
    SDL_SensorType (*GetDeviceType)(int) = nullptr;
    SDL_Sensor* (*Open)(int) = nullptr;
    void (*Close)(SDL_Sensor*) = nullptr;
    int (*GetData)(SDL_Sensor*, float*, int) = nullptr;
    SDL_Sensor* sensor = nullptr;
};
SensorApi s_api;

template <typename F> bool Bind(void* lib, F*& out, const char* name)
{
    // The pointer type is deduced from the field, so the field's declaration must match the
    // signature of the SDL function named.
    out = (F*)dlsym(lib, name);
    return out != nullptr;
}
#endif
} // namespace

bool HostMotion_Open(void* sdlLibrary)
{
#ifdef HOST_HAVE_SDL_HEADERS
    // Opening again first releases the earlier sensor, which keeps subsystem starts and quits
    // paired.
    HostMotion_Close();
    // Filled locally and copied to s_api only on full success, so a failed open leaves s_api
    // empty.
    SensorApi api;
    const bool bound = sdlLibrary && Bind(sdlLibrary, api.InitSubSystem, "SDL_InitSubSystem") &&
                       Bind(sdlLibrary, api.QuitSubSystem, "SDL_QuitSubSystem") &&
                       Bind(sdlLibrary, api.NumSensors, "SDL_NumSensors") &&
                       Bind(sdlLibrary, api.GetDeviceType, "SDL_SensorGetDeviceType") &&
                       Bind(sdlLibrary, api.Open, "SDL_SensorOpen") && Bind(sdlLibrary, api.Close, "SDL_SensorClose") &&
                       Bind(sdlLibrary, api.GetData, "SDL_SensorGetData");
    if (!bound || api.InitSubSystem(SDL_INIT_SENSOR) != 0) return false;
    // Stops at the first accelerometer that opens; one that fails to open leaves the pointer null
    // and the search goes on.
    for (int i = 0, n = api.NumSensors(); i < n && !api.sensor; ++i)
        if (api.GetDeviceType(i) == SDL_SENSOR_ACCEL) api.sensor = api.Open(i);
    if (!api.sensor)
    {
        // Undoes the successful start above, since HostMotion_Close does nothing without a sensor.
        api.QuitSubSystem(SDL_INIT_SENSOR);
        return false;
    }
    s_api = api;
    return true;
#else
    (void)sdlLibrary;
    return false;
#endif
}

void HostMotion_Close()
{
#ifdef HOST_HAVE_SDL_HEADERS
    if (!s_api.sensor) return;
    s_api.Close(s_api.sensor);
    // The sensor is closed while its subsystem is still running.
    s_api.QuitSubSystem(SDL_INIT_SENSOR);
    s_api = SensorApi{};
#endif
}

bool HostMotion_Read(double xyz[3])
{
#ifdef HOST_HAVE_SDL_HEADERS
    float data[3];
    if (s_api.sensor && s_api.GetData(s_api.sensor, data, 3) == 0)
        for (int i = 0; i < 3; ++i)
        {
            // SDL reports metres per second squared; dividing by standard gravity (9.80665) gives
            // g, so 4.903325 becomes 0.5.
            s_motion.reading[i] = data[i] / SDL_STANDARD_GRAVITY;
            s_motion.haveReading = true;
        }
#endif
    // xyz is left untouched when there has been no reading.
    if (!s_motion.haveReading) return false;
    for (int i = 0; i < 3; ++i)
        xyz[i] = s_motion.reading[i];
    return true;
}

// While a sensor is open, its next successful poll replaces these values.
void HostMotion_Set(double x, double y, double z)
{
    s_motion.reading[0] = x;
    s_motion.reading[1] = y;
    s_motion.reading[2] = z;
    s_motion.haveReading = true;
}

void HostMotion_Reset()
{
    HostMotion_Close();
    s_motion = MotionState{};
}
