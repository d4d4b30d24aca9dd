// The system variables: os_type, os_device, os_version, os_browser,
// browser_width and browser_height, all read-only.
//
// os_type is this platform's type number (OS_GetType); os_device the device
// class that start-up records; os_version the kernel release packed as
// major << 24 | minor << 12 | (patch & 0xFFF), missing parts 0; os_browser -1
// (no browser); browser_width and browser_height the window size of the header
// (800 x 480 before one is read).
//
// The device and system builtins (InitOSFunctions, in their fixed order, the display
// and application-surface ones from Function_Display at the end): os_get_info,
// language and region (read once, IO_Device), os_is_network_connected, the
// orientation mask, tilt, the keypad, the device_mouse_* queries, get_timer.
// os_is_paused reads the life cycle's pause state (IO_Life.h).
#pragma once
#include <cstdint>

inline constexpr int32_t OS_TYPE = 3;

int32_t OS_GetType();
// The packed version of a release text such as "6.8.0-45-generic".
int32_t OS_PackVersion(const char* release);
void OS_RegisterVariables();

// Release mode: with flag 0 the ds_grid accessors skip their bounds warnings and
// the ds_grid extremes their mixed-kind warning; 1 (every start) checks again.
// The builtin lfl_release_mode(enable) passes enable < 0.5 (nothing in wallpaper mode).
void OS_SetArgumentChecks(bool flag);
extern bool g_OSArgumentChecks;

// The device state the builtins keep: the last tilt read, the orientation-changed
// flag the game view applies at its next redraw (the mask itself is
// g_PlatformOptions.orientationMask).
struct OSDeviceState
{
    double tilt[3] = {0, 0, 0};
    bool orientationChanged = false;
};
extern OSDeviceState g_OSDevice;
// The device and system builtins, os_get_info .. application_get_position.
void InitOSFunctions();
// ---- platform interface: the device identifier ------------------------------
// The host keeps the identifier (Host/Host_DeviceId) and fills this before main;
// without it there is no identifier (null).
struct DeviceIdHostOps
{
    char* (*copy)();
};
extern DeviceIdHostOps g_DeviceIdHostOps;
// A new copy (MemMgr_Free) of the identifier that stays the same from run to run
// on this installation; null only when memory ran out or no host keeps one.
char* OS_GetDeviceId();
