// The host's game controllers over SDL (see the header).
#include "Host/Host_Gamepad.h"

#include "Files/IO/IO_Gamepad.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <vector>

#if __has_include(<SDL2/SDL.h>)
#include <SDL2/SDL.h>

namespace
{
// Feeds SDL's game controllers to the gamepad layer through a table of function pointers looked up
// at run time. HostGamepad_Open fills the table, starts SDL's controller subsystem and installs
// Count, Read and AddMapping as the host operations. Count refreshes the list of open controllers,
// and Read then takes one controller's state by its position in that list, so a position holds
// only until the next Count. The library must stay loaded while s_open is set. Built without SDL's
// header, the public functions are stubs that report failure.
struct ControllerApi
{
    int (*InitSubSystem)(Uint32);
    void (*QuitSubSystem)(Uint32);
    int (*NumJoysticks)();
    SDL_bool (*IsGameController)(int);
    SDL_GameController* (*Open)(int);
    void (*Close)(SDL_GameController*);
    SDL_bool (*GetAttached)(SDL_GameController*);
    SDL_Joystick* (*GetJoystick)(SDL_GameController*);
    SDL_JoystickID (*InstanceID)(SDL_Joystick*);
    SDL_JoystickID (*DeviceInstanceID)(int);
    Uint8 (*GetButton)(SDL_GameController*, SDL_GameControllerButton);
    Sint16 (*GetAxis)(SDL_GameController*, SDL_GameControllerAxis);
    const char* (*Name)(SDL_GameController*);
    int (*AddMapping)(const char*);
    void (*Update)();
};
ControllerApi s_api;
// Set once the table is full, the subsystem runs and the operations are installed;
// HostGamepad_Close does nothing without it.
bool s_open = false;

// A controller held open. The id is SDL's instance id, which stays with a device while it is
// attached, whereas device indices shift as others come and go.
struct Open
{
    SDL_JoystickID id;
    SDL_GameController* controller;
};
// In the order they were opened. Dropping one moves the later ones down a position.
std::vector<Open> s_controllers;

// F is deduced from the table's member, so the symbol is cast to exactly the signature declared
// there.
template <typename F> bool Bind(void* lib, F*& out, const char* name)
{
    out = (F*)dlsym(lib, name);
    return out != nullptr;
}

// Opens the controllers attached since the last poll and drops the detached ones.
int32_t Count()
{
    // Without a window nothing pumps SDL's events: the controllers' state is
    // taken here (with one it is taken again, which changes nothing).
    s_api.Update();
    // The index advances only when nothing was erased, as an erase moves the next controller into
    // the same place.
    for (size_t i = 0; i < s_controllers.size();)
        if (!s_api.GetAttached(s_controllers[i].controller))
        {
            s_api.Close(s_controllers[i].controller);
            s_controllers.erase(s_controllers.begin() + (long)i);
        }
        else
            ++i;
    const int n = s_api.NumJoysticks();
    for (int d = 0; d < n; ++d)
    {
        // SDL knows a joystick as a game controller when it has a mapping for it. As all devices
        // are looked at on each call, a mapping added later can bring one in at the next count.
        if (!s_api.IsGameController(d)) continue;
        // The instance id can be had before the device is opened, so one already held is not
        // opened again.
        const SDL_JoystickID id = s_api.DeviceInstanceID(d);
        bool known = false;
        for (const Open& o : s_controllers)
            known = known || o.id == id;
        if (known) continue;
        // A device that fails to open is left out and tried again on the next call.
        if (SDL_GameController* c = s_api.Open(d)) s_controllers.push_back({id, c});
    }
    return (int32_t)s_controllers.size();
}

float Button(SDL_GameController* c, SDL_GameControllerButton b)
{
    return s_api.GetButton(c, b) ? 1.0f : 0.0f;
}
float Axis(SDL_GameController* c, SDL_GameControllerAxis a)
{
    // SDL's range is -32768 to 32767, so the lowest value gives about -1.00003 and is raised to
    // -1. Triggers run from 0 to 32767 and come out as 0 to 1.
    const float v = (float)s_api.GetAxis(c, a) / 32767.0f;
    return v < -1.0f ? -1.0f : v;
}

bool Read(int32_t position, GamepadReading* out)
{
    // A position past the list fails and leaves *out untouched. A controller detached since the
    // last count can still be asked, as its handle is closed only by Count.
    if (position < 0 || (size_t)position >= s_controllers.size()) return false;
    SDL_GameController* c = s_controllers[(size_t)position].controller;
    // SDL's instance ids start at 0, so the first controller is reported as 1.
    out->id = (int64_t)s_controllers[(size_t)position].id + 1; // 0 is "none"
    out->kind = 2;
    const char* name = s_api.Name(c);
    // A name longer than the field is cut, and stays terminated.
    snprintf(out->description, sizeof out->description, "%s", name ? name : "SDL Game Controller");
    // Slots 0 to 10 hold the button values and 11 to 20 the pressed flags. The flags pass over
    // slot 6, the start button: slot 16 repeats slot 5, and slot 17 repeats slot 7.
    float* b = out->buttons;
    b[0] = Button(c, SDL_CONTROLLER_BUTTON_A);
    b[1] = Button(c, SDL_CONTROLLER_BUTTON_B);
    b[2] = Button(c, SDL_CONTROLLER_BUTTON_X);
    b[3] = Button(c, SDL_CONTROLLER_BUTTON_Y);
    b[4] = Button(c, SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    b[5] = Button(c, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    b[6] = Button(c, SDL_CONTROLLER_BUTTON_START);
    b[7] = Button(c, SDL_CONTROLLER_BUTTON_DPAD_UP);
    b[8] = Button(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    b[9] = Button(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    b[10] = Button(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    // The pressed flags of the same buttons.
    for (int i = 0; i < 10; ++i)
        b[11 + i] = b[i < 6 ? i : i + 1] >= 0.5f ? 1.0f : 0.0f;
    // The triggers keep their analogue value and have no pressed flag among the slots above.
    b[21] = Axis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    b[22] = Axis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    b[23] = Button(c, SDL_CONTROLLER_BUTTON_RIGHTSTICK);
    b[24] = Button(c, SDL_CONTROLLER_BUTTON_LEFTSTICK);
    b[25] = Button(c, SDL_CONTROLLER_BUTTON_BACK);
    // SDL's sticks are down-positive already: up is negative, as the slots want.
    out->axes[0] = Axis(c, SDL_CONTROLLER_AXIS_LEFTX);
    out->axes[1] = Axis(c, SDL_CONTROLLER_AXIS_LEFTY);
    out->axes[2] = Axis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    out->axes[3] = Axis(c, SDL_CONTROLLER_AXIS_RIGHTY);
    return true;
}

void AddMapping(const char* mapping)
{
    if (mapping) s_api.AddMapping(mapping);
}
} // namespace

// While open, a further call succeeds without looking at the library it is given.
bool HostGamepad_Open(void* lib)
{
    if (s_open) return true;
    // The chain stops at the first missing symbol, so one absent function means no controllers at
    // all. A null library fails the same way.
    const bool ok = lib && Bind(lib, s_api.InitSubSystem, "SDL_InitSubSystem") &&
                    Bind(lib, s_api.QuitSubSystem, "SDL_QuitSubSystem") &&
                    Bind(lib, s_api.NumJoysticks, "SDL_NumJoysticks") &&
                    Bind(lib, s_api.IsGameController, "SDL_IsGameController") &&
                    Bind(lib, s_api.Open, "SDL_GameControllerOpen") &&
                    Bind(lib, s_api.Close, "SDL_GameControllerClose") &&
                    Bind(lib, s_api.GetAttached, "SDL_GameControllerGetAttached") &&
                    Bind(lib, s_api.GetJoystick, "SDL_GameControllerGetJoystick") &&
                    Bind(lib, s_api.InstanceID, "SDL_JoystickInstanceID") &&
                    Bind(lib, s_api.DeviceInstanceID, "SDL_JoystickGetDeviceInstanceID") &&
                    Bind(lib, s_api.GetButton, "SDL_GameControllerGetButton") &&
                    Bind(lib, s_api.GetAxis, "SDL_GameControllerGetAxis") &&
                    Bind(lib, s_api.Name, "SDL_GameControllerName") &&
                    Bind(lib, s_api.AddMapping, "SDL_GameControllerAddMapping") &&
                    Bind(lib, s_api.Update, "SDL_GameControllerUpdate");
    // The subsystem is started only when every pointer was found.
    if (!ok || s_api.InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
    {
        fprintf(stderr, "runner: no game controllers (SDL's controller support is missing)\n");
        return false;
    }
    // The operations are installed last, so that none can be called through an empty table.
    s_open = true;
    g_GamepadHostOps.count = Count;
    g_GamepadHostOps.read = Read;
    g_GamepadHostOps.addMapping = AddMapping;
    // The list the gamepad builtins read at registration goes to SDL as well.
    for (const GamepadMapping* m = GamepadMapping_List(); m; m = m->next)
        if (char* text = GamepadMapping_ToText(m))
        {
            // The text belongs to this loop, which frees it once SDL has parsed it.
            AddMapping(text);
            MemMgr_Free(text);
        }
    return true;
}

bool HostGamepad_OpenWithoutWindow()
{
    if (s_open) return true;
    // Kept loaded once opened: SDL leaves process-wide state (its input threads'
    // libraries) behind that an unload would orphan.
    static void* s_lib = nullptr;
    // The handle outlives HostGamepad_Close, so a later opening uses the same library. After a
    // failed load it is still null, and the next call tries again.
    if (!s_lib) s_lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!s_lib)
    {
        fprintf(stderr, "runner: no game controllers (SDL2 not found: %s)\n", dlerror());
        return false;
    }
    return HostGamepad_Open(s_lib);
}

// Controllers are closed while their subsystem still runs, and the operations are removed before
// it quits, so the gamepad layer no longer calls into it.
void HostGamepad_Close()
{
    if (!s_open) return;
    for (const Open& o : s_controllers)
        s_api.Close(o.controller);
    s_controllers.clear();
    g_GamepadHostOps = GamepadHostOps{};
    s_api.QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    s_open = false;
}

#else

// The build without SDL installs nothing, so the gamepad layer keeps the operations it had.
bool HostGamepad_Open(void*)
{
    return false;
}
bool HostGamepad_OpenWithoutWindow()
{
    fprintf(stderr, "runner: no game controllers (built without SDL2)\n");
    return false;
}
void HostGamepad_Close() {}
#endif
