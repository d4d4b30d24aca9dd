// The device and the system the platform builtins report: the device table (the
// hardware identifier's screen DPI and device class), and the host services behind
// os_get_info, the language and region, reachability, tilt, the idle timer and URL
// opening. This floor owns the service table and the host fills it in before main
// (Host/Host_Device); an empty entry reads as a device that tells nothing. Main
// thread only.
#pragma once
#include <cstdint>
#include <string>

// os_get_info's hardware and system entries. The sizes are 64-bit: memory, disk
// and frequencies overflow 32 bits on this machine.
struct DeviceHardwareInfo
{
    std::string name;          // the host name
    std::string systemName;    // the kernel's name
    std::string systemVersion; // the kernel's release
    std::string model, localisedModel;
    std::string machine; // the hardware identifier the device table is matched on
    std::string hwModel; // the board or product name, "" when the system does not tell
    int64_t freeDiskSpace = 0, totalDiskSpace = 0; // bytes, of the home directory's file system
    int64_t cpuFrequency = 0, busFrequency = 0;    // Hz, 0 when unknown
    int64_t cpuCount = 0;
    int64_t totalMemory = 0, userMemory = 0; // bytes
    int64_t maxSocketBufferSize = 0;         // bytes
};

struct DeviceHostOps
{
    void (*hardware)(DeviceHardwareInfo* out);
    // The user's preferred language and the locale's country as the host reads them
    // ("" when unknown); the builtins shape and cache them.
    std::string (*language)();
    std::string (*region)();
    // Reachability status: 2 reachable, 0 not. attempt: the caller would like a
    // connection to be brought up (nothing here brings one up).
    int32_t (*networkStatus)(bool attempt);
    // The tilt (gravity in g along the device's axes); false when there is no reading.
    bool (*tilt)(double xyz[3]);
    // The system's idle timer (screen saver) on or off.
    void (*setIdleTimer)(bool enabled);
    // Hands the URL to the desktop's opener; false when nothing was opened.
    bool (*openUrl)(const char* url);
    // Pixels per point of the screen (2 on a high-density screen).
    double (*screenScale)();
    // The window's title, from the game's caption (nothing without a window).
    void (*setWindowCaption)(const char* caption);
    // Shows (1) or hides (0) the window, or only asks (-1): whether it is shown,
    // -1 without a window.
    int32_t (*windowVisible)(int32_t show);
    // The display's dots per inch; false when no display tells them.
    bool (*displayDpi)(double* x, double* y);
};
extern DeviceHostOps g_DeviceHostOps;

struct DeviceRow
{
    const char* id;
    int32_t dpi;
    int32_t deviceClass;
};
// The row of a hardware identifier (exact match), or null.
const DeviceRow* Device_Find(const char* machine);
// The class of this device; 1 when it is not in the table.
int32_t Device_GetClass();
// The table's DPI of this device, else 326 on a high-density screen, else 163.
int32_t Device_GetDPI();
// The display's dots per inch across and down, as the host reads them from the
// display (a window's), else Device_GetDPI. Gestures measure their inches by them.
double Device_GetDPIX();
double Device_GetDPIY();
// os_get_language: two letters of the user's first language ("en" for the C
// locale or none), read once.
const char* Device_GetLanguage();
// os_get_region: the locale's country code, else "unknown", read once.
const char* Device_GetRegion();
// The hardware identifier (read once).
const char* Device_GetMachine();
// Forgets what was read once (tests that change the host's answers).
void Device_Reset();
