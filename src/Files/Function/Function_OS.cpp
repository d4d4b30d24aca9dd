// The system variables, the pause state and the device and system builtins (see the header).
#include "Files/Function/Function_OS.h"
#include "Files/IO/IO_Life.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Display.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/Async_Event.h"
#include "Files/IO/IO_Device.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Keyboard.h"
#include "Files/IO/Runner_CommandLine.h"
#include "Files/Graphics/Graphics_VertexBuffer.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include "Files/Option/Option_Main.h"
#include "Files/IO/Wad_Archive.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Helpers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/utsname.h>

using variable_detail::PutReal;

namespace
{
// Answers scripts' questions about the machine: read-only system variables, a ds_map of hardware
// facts, network state, orientation, tilt and the pointer devices. Start-up reaches it by two
// routes: a static initialiser hooks OS_RegisterVariables into the built-in variable rows, and
// InitOSFunctions registers the builtins by name. The host pointers called here are tested first,
// so a host that leaves them empty gives default answers. The orientation builtins do not turn the
// screen themselves; they store a mask and raise a flag in g_OSDevice. OS_SetArgumentChecks passes
// one switch on to the grid and vertex code.
bool G_os_type(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, OS_GetType());
}
bool G_os_device(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_DeviceClass);
}
bool G_os_version(CScriptObject*, int32_t, RValue* out)
{
    // A failing uname gives version 0 rather than reading the unfilled struct.
    struct utsname u;
    return PutReal(out, uname(&u) == 0 ? OS_PackVersion(u.release) : 0);
}
bool G_os_browser(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, -1);
}
bool G_browser_width(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_WadHeader.windowWidth);
}
bool G_browser_height(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_WadHeader.windowHeight);
}
} // namespace

int32_t OS_GetType()
{
    return OS_TYPE;
}

// Reads up to three dotted numbers and packs them into one integer. "6.8.0-45-generic" gives parts
// 6, 8 and 0, so 6 << 24 | 8 << 12 | 0 = 100696064; the '-' ends the reading. Null or a text that
// does not start with a digit gives 0.
int32_t OS_PackVersion(const char* release)
{
    // Each part is a run of digits; the first character that is neither a digit
    // nor the '.' before the next part ends the version.
    long parts[3] = {0, 0, 0};
    const char* p = release ? release : "";
    for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; ++i)
    {
        char* end;
        // Twelve bits are kept, so a large part cannot spill into its neighbour: 4095 stays, 4096
        // becomes 0. The major part is cut further, to 8 bits, when packed.
        parts[i] = strtol(p, &end, 10) & 0xFFF;
        p = end;
        if (*p != '.') break;
        ++p;
    }
    // The shifts are done unsigned because a major part of 128 or more reaches the top bit, which
    // would overflow a signed shift.
    return (int32_t)((uint32_t)(parts[0] & 0xFF) << 24 | (uint32_t)parts[1] << 12 | (uint32_t)parts[2]);
}

void OS_RegisterVariables()
{
    Variable_BuiltIn_Add("os_type", G_os_type, nullptr);
    Variable_BuiltIn_Add("os_device", G_os_device, nullptr);
    Variable_BuiltIn_Add("os_version", G_os_version, nullptr);
    Variable_BuiltIn_Add("os_browser", G_os_browser, nullptr);
    Variable_BuiltIn_Add("browser_width", G_browser_width, nullptr);
    Variable_BuiltIn_Add("browser_height", G_browser_height, nullptr);
}

// The comma expression stores the hook while this file's statics are initialised and then yields
// true. The constant itself carries no information; it gives the assignment a place to run before
// main.
static const bool s_platformRowsFilled = (g_BuiltinVariableRows.platform = OS_RegisterVariables, true);

namespace
{
void F_OsIsPaused(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(result, g_OSPause.paused ? 1.0 : 0.0);
}
} // namespace

// =============================================================================
// [SECTION] the device and system builtins
// =============================================================================

OSDeviceState g_OSDevice;
DeviceIdHostOps g_DeviceIdHostOps;

// The caller owns the returned text and releases it with MemMgr_Free, as F_OsGetInfo does.
char* OS_GetDeviceId()
{
    return g_DeviceIdHostOps.copy ? g_DeviceIdHostOps.copy() : nullptr;
}
bool g_OSArgumentChecks = true;

// Sets the global flag and both selectors together. Writing g_OSArgumentChecks directly would
// leave the grid accessors and vertex writers on their earlier choice.
void OS_SetArgumentChecks(bool flag)
{
    g_OSArgumentChecks = flag;
    DsGrid_SelectAccessors(flag);
    Vertex_SelectWriters(flag);
}

namespace
{
using Args = RValue*;

// Collects the hardware facts first, then builds a ds_map under the data-structure lock and
// returns its index. The host is asked before the lock is taken, so a slow hardware query does not
// hold up other users of the lock.
void F_OsGetInfo(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args)
{
    DeviceHardwareInfo hw;
    if (g_DeviceHostOps.hardware) g_DeviceHostOps.hardware(&hw);
    // Remains the answer if the new map cannot be looked up; the index replaces it as the last
    // step, once the map is filled.
    RValue_SetReal(result, -1);
    DsMutexGuard lock;
    const int32_t index = DsMap_Create();
    DsMap* map = DsMap_Lookup(index);
    if (!map) return;
    // The table holds references to the strings in hw, so it must not outlive hw.
    const struct
    {
        const char* key;
        const std::string& text;
    } strings[] = {{"name", hw.name},       {"systemName", hw.systemName},         {"systemVersion", hw.systemVersion},
                   {"model", hw.model},     {"localisedModel", hw.localisedModel}};
    for (const auto& e : strings)
        DsMap_AddString(index, e.key, e.text.c_str());
    DsMap_AddReal(index, "uiIdiom", 0); // one idiom: the desktop's
    DsMap_AddString(index, "platform", hw.machine.c_str());
    DsMap_AddString(index, "hwModel", hw.hwModel.c_str());
    // 64-bit sizes all the way: a 4-byte read of them wraps on this machine.
    const struct
    {
        const char* key;
        int64_t value;
    } numbers[] = {{"freeDiskSpace", hw.freeDiskSpace}, {"totalDiskSpace", hw.totalDiskSpace},
                   {"cpuFrequency", hw.cpuFrequency},   {"busFrequency", hw.busFrequency},
                   {"cpuCount", hw.cpuCount},           {"totalMemory", hw.totalMemory},
                   {"userMemory", hw.userMemory},       {"maxSocketBufferSize", hw.maxSocketBufferSize}};
    // A double holds whole numbers exactly up to 2^53, far above the disk and memory sizes passed
    // here.
    for (const auto& e : numbers)
        DsMap_AddReal(index, e.key, (double)e.value);
    GR_GL_AddInfo(map);
    if (char* id = OS_GetDeviceId())
    {
        // A host without a real identifier may return this text; the "udid" key is then left out
        // of the map.
        if (strcmp(id, "NOT YET SUPPORTED") != 0)
        {
            // Cuts the text to 2047 characters in place, which is allowed because id is this
            // function's own copy.
            if (strlen(id) > 2047) id[2047] = 0;
            DsMap_AddString(index, "udid", id);
        }
        MemMgr_Free(id);
    }
    DsMap_AddReal(index, "is64bit", 1);
    RValue_SetReal(result, index);
}

void F_OsGetConfig(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetString(&result, g_WadHeader.configName ? g_WadHeader.configName : "");
}

void F_OsGetLanguage(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetString(&result, Device_GetLanguage());
}

void F_OsGetRegion(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetString(&result, Device_GetRegion());
}

void F_Zero(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(result, 0);
}
void F_One(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(result, 1);
}

// The optional argument selects a mode from 0 to 3, with 1 when it is missing. Another value
// raises an error and leaves the result false.
void F_OsIsNetworkConnected(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    RValue_SetBool(result, false);
    const int32_t mode = argc > 0 ? VXGI32(args, 0) : 1;
    if (mode < 0 || mode > 3)
    {
        VM_Error("os_is_network_connected called with unsupported attempt_connection parameter (%d)\n", (int)mode);
        return;
    }
    // Mode 2 asks the host to try a connection; 0, 1 and 3 all ask with attempt false.
    const bool attempt = mode == 2;
    const int32_t status = g_DeviceHostOps.networkStatus ? g_DeviceHostOps.networkStatus(attempt) : 0;
    // Only status 2 counts as connected. Without a host function the status is 0, so the answer is
    // false.
    RValue_SetBool(result, status == 2);
}

void F_OsPowersaveEnable(RValue&, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    if (g_DeviceHostOps.setIdleTimer) g_DeviceHostOps.setIdleTimer(VXGB(args, 0));
}

// A mask of 0 would permit no orientation, so it is replaced by 15, all four bits. The flag is
// raised even when the mask is the same as before.
void SetOrientationMask(int32_t mask)
{
    g_PlatformOptions.orientationMask = mask ? mask : 15;
    g_OSDevice.orientationChanged = true;
}

// A positive argument locks the screen to its present orientation; zero or less restores the set
// that the project options allow.
void F_OsLockOrientation(RValue&, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    if (VXGR(args, 0) > 0)
    {
        // The interface's orientation now: 0 landscape, 1 portrait (this screen has
        // no upside-down or flipped reading).
        static const int32_t kMask[4] = {2, 4, 1, 8};
        // Yields index 0 or 1, so the mask here is 2 or 4. A 1920 x 1080 display gives 2, and a
        // square one also counts as landscape.
        const int32_t orientation = GR_GetDisplayWidth() >= GR_GetDisplayHeight() ? 0 : 1;
        SetOrientationMask(kMask[orientation]);
        return;
    }
    const PlatformOptions& o = g_PlatformOptions;
    // Each option contributes its own bit: landscape 2, flipped landscape 1, portrait 4, flipped
    // portrait 8. Landscape and portrait together give 6.
    SetOrientationMask((o.orientLandscape ? 2 : 0) | (o.orientLandscapeFlipped ? 1 : 0) | (o.orientPortrait ? 4 : 0) |
                       (o.orientPortraitFlipped ? 8 : 0));
}

void F_OsSetOrientationLock(RValue&, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    // The flipped bits are not offered here: (true, false) gives 2 and (true, true) gives 6. With
    // both false the mask is 0, which SetOrientationMask turns into 15.
    SetOrientationMask((VXGB(args, 0) ? 2 : 0) | (VXGB(args, 1) ? 4 : 0));
}

void F_GetTimer(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(result, (double)Timing_Time());
}

void F_LflReleaseMode(RValue&, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    if (g_CommandLineSettings.wallpaper || argc < 1) return;
    // The sense is inverted: an argument of 1 switches the checks off, 0 switches them on.
    OS_SetArgumentChecks(VXGR(args, 0) < 0.5);
}

// Each query refreshes all three axes and then returns one. Without a host function the stored
// values stand, which are 0 from the start.
void Tilt(RValue& result, int axis)
{
    if (g_DeviceHostOps.tilt) g_DeviceHostOps.tilt(g_OSDevice.tilt);
    RValue_SetReal(result, g_OSDevice.tilt[axis]);
}
void F_DeviceGetTiltX(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args)
{
    Tilt(result, 0);
}
void F_DeviceGetTiltY(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args)
{
    Tilt(result, 1);
}
void F_DeviceGetTiltZ(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args)
{
    Tilt(result, 2);
}

void F_DeviceIsKeypadOpen(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(result, Keyboard_GetVirtualStatus() ? 1 : 0);
}

// A call without arguments means device 0.
int32_t DeviceArg(int32_t argc, Args args)
{
    return argc > 0 ? VXGI32(args, 0) : 0;
}

// Button b of a device: 1..5 that button, 0 none held, -1 any.
bool ButtonState(bool (*state)(int32_t, int32_t), int32_t device, int32_t b)
{
    // A device out of range answers false even to the "none held" question, and state is not
    // called for it.
    if (device < 0 || device >= IO_DEVICES) return false;
    if (b == 0 || b == -1)
    {
        bool set = false;
        // Stops at the first button that is set, since one is enough to settle both the "any" and
        // the "none" answer. The state functions take the button first and the device second.
        for (int32_t i = 1; i <= IO_BUTTONS && !set; ++i)
            set = state(i, device);
        return b == 0 ? !set : set;
    }
    return b >= 1 && b <= IO_BUTTONS && state(b, device);
}
// Stamps out one builtin per state function. A missing button argument counts as 0, the "none"
// question, and the bool becomes 1 or 0.
#define DEVICE_BUTTON(NAME, STATE)                                                                           \
    void NAME(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, Args args)                        \
    {                                                                                                        \
        RValue_SetReal(result, ButtonState(STATE, DeviceArg(argc, args), argc > 1 ? VXGI32(args, 1) : 0)); \
    }
DEVICE_BUTTON(F_DeviceMouseCheckButton, IO_MouseButtonIsDown)
DEVICE_BUTTON(F_DeviceMouseCheckButtonPressed, IO_MouseButtonWasPressed)
DEVICE_BUTTON(F_DeviceMouseCheckButtonReleased, IO_MouseButtonWasReleased)
#undef DEVICE_BUTTON

bool LiveDevice(int32_t device)
{
    return device >= 0 && device < IO_DEVICES;
}
void F_DeviceMouseX(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    const int32_t d = DeviceArg(argc, args);
    RValue_SetReal(result, LiveDevice(d) ? GR_Window_GetViewsMouseX(d) : 0);
}
void F_DeviceMouseY(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    const int32_t d = DeviceArg(argc, args);
    RValue_SetReal(result, LiveDevice(d) ? GR_Window_GetViewsMouseY(d) : 0);
}
void F_DeviceMouseRawX(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    const int32_t d = DeviceArg(argc, args);
    RValue_SetReal(result, LiveDevice(d) ? IO_GetRawMouseX(d) : 0);
}
void F_DeviceMouseRawY(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    const int32_t d = DeviceArg(argc, args);
    RValue_SetReal(result, LiveDevice(d) ? IO_GetRawMouseY(d) : 0);
}
void F_DeviceMouseXToGui(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    const int32_t d = DeviceArg(argc, args);
    // A device out of range leaves the result as the caller set it, while the view and raw queries
    // above write 0. Flooring moves negative positions down, so -0.5 becomes -1.
    if (LiveDevice(d))
        RValue_SetReal(result, std::floor(IO_RawToGuiX((float)IO_GetRawMouseX(d), (float)IO_GetRawMouseY(d))));
}
void F_DeviceMouseYToGui(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, Args args)
{
    const int32_t d = DeviceArg(argc, args);
    if (LiveDevice(d))
        RValue_SetReal(result, std::floor(IO_RawToGuiY((float)IO_GetRawMouseX(d), (float)IO_GetRawMouseY(d))));
}
} // namespace

void InitOSFunctions()
{
    Function_Add("os_get_info", F_OsGetInfo, 0, false);
    Function_Add("os_get_config", F_OsGetConfig, 0, false);
    Function_Add("os_get_language", F_OsGetLanguage, 0, false);
    Function_Add("os_get_region", F_OsGetRegion, 0, false);
    Function_Add("os_request_permission", F_Zero, 1, false);
    Function_Add("os_check_permission", F_Zero, 1, false);
    Function_Add("os_is_paused", F_OsIsPaused, 0, false);
    // Registered with count -1 because its argument is optional; the builtin looks at argc itself.
    Function_Add("os_is_network_connected", F_OsIsNetworkConnected, -1, false);
    Function_Add("os_powersave_enable", F_OsPowersaveEnable, 1, false);
    Function_Add("os_lock_orientation", F_OsLockOrientation, 1, false);
    Function_Add("os_set_orientation_lock", F_OsSetOrientationLock, 2, false);
    Function_Add("window_has_focus", F_One, 0, false);
    Function_Add("code_is_compiled", F_Zero, 0, false);
    Function_Add("get_timer", F_GetTimer, 0, false);
    Function_Add("lfl_release_mode", F_LflReleaseMode, 1, false);
    Function_Add("device_get_tilt_x", F_DeviceGetTiltX, 0, false);
    Function_Add("device_get_tilt_y", F_DeviceGetTiltY, 0, false);
    Function_Add("device_get_tilt_z", F_DeviceGetTiltZ, 0, false);
    Function_Add("device_is_keypad_open", F_DeviceIsKeypadOpen, 0, false);
    // A second script name for the same routine.
    Function_Add("Vexa_IsKeypadOpen", F_DeviceIsKeypadOpen, 0, false);
    Function_Add("device_mouse_check_button", F_DeviceMouseCheckButton, 2, false);
    Function_Add("device_mouse_check_button_pressed", F_DeviceMouseCheckButtonPressed, 2, false);
    Function_Add("device_mouse_check_button_released", F_DeviceMouseCheckButtonReleased, 2, false);
    Function_Add("device_mouse_x", F_DeviceMouseX, 1, false);
    Function_Add("device_mouse_y", F_DeviceMouseY, 1, false);
    Function_Add("device_mouse_raw_x", F_DeviceMouseRawX, 1, false);
    Function_Add("device_mouse_raw_y", F_DeviceMouseRawY, 1, false);
    Function_Add("device_mouse_x_to_gui", F_DeviceMouseXToGui, 1, false);
    Function_Add("device_mouse_y_to_gui", F_DeviceMouseYToGui, 1, false);
    // display_get_dpi_x .. application_get_position.
    InitDisplayFunctions();
}
