// The device table (see the header).
#include "Files/IO/IO_Device.h"

#include <cstring>

// Answers questions about the device from a fixed table keyed by the hardware identifier, and from
// host callbacks where the table has no say. The identifier, language and region are each fetched
// on first use and kept in one cache, so the host's entries must be in place before the first
// question. Class and DPI start from the cached identifier; the display's own dots per inch come
// first for the X and Y figures, with the table as fallback.
DeviceHostOps g_DeviceHostOps;

namespace
{
// Searched linearly by exact comparison, as the identifiers are few.
const DeviceRow kDevices[] = {
    {"iPhone1,1", 163, 0},   {"iPhone1,2", 163, 0},   {"iPhone2,1", 163, 0},   {"iPod1,1", 163, 0},
    {"iPod2,1", 163, 0},     {"iPod3,1", 163, 0},     {"iPhone3,1", 326, 1},   {"iPhone3,2", 326, 1},
    {"iPhone3,3", 326, 1},   {"iPhone4,1", 326, 1},   {"iPod4,1", 326, 1},     {"iPod5,1", 326, 1},
    {"iPod7,1", 326, 1},     {"iPad1,1", 132, 2},     {"iPad2,1", 132, 2},     {"iPad2,2", 132, 2},
    {"iPad2,3", 132, 2},     {"iPad2,4", 132, 2},     {"iPad2,5", 163, 2},     {"iPad2,6", 163, 2},
    {"iPad2,7", 163, 2},     {"AppleTV2,1", 163, 2},  {"AppleTV3,1", 163, 2},  {"AppleTV3,2", 163, 2},
    {"AppleTV5,3", 163, 2},  {"iPad3,1", 264, 3},     {"iPad3,2", 264, 3},     {"iPad3,3", 264, 3},
    {"iPad3,4", 264, 3},     {"iPad3,5", 264, 3},     {"iPad3,6", 264, 3},     {"iPad4,1", 264, 3},
    {"iPad4,2", 264, 3},     {"iPad4,3", 264, 3},     {"iPad5,3", 264, 3},     {"iPad5,4", 264, 3},
    {"iPad6,3", 264, 3},     {"iPad6,4", 264, 3},     {"iPad6,7", 264, 3},     {"iPad6,8", 264, 3},
    {"iPad6,11", 264, 3},    {"iPad6,12", 264, 3},    {"iPad7,1", 264, 3},     {"iPad7,2", 264, 3},
    {"iPad7,3", 264, 3},     {"iPad7,4", 264, 3},     {"iPad7,5", 264, 3},     {"iPad7,6", 264, 3},
    {"iPad8,1", 264, 3},     {"iPad8,2", 264, 3},     {"iPad8,3", 264, 3},     {"iPad8,4", 264, 3},
    {"iPad8,5", 264, 3},     {"iPad8,6", 264, 3},     {"iPad8,7", 264, 3},     {"iPad8,8", 264, 3},
    {"AppleTV6,2", 264, 3},  {"iPad4,4", 326, 3},     {"iPad4,5", 326, 3},     {"iPad4,6", 326, 3},
    {"iPad4,7", 326, 3},     {"iPad4,8", 326, 3},     {"iPad4,9", 326, 3},     {"iPad5,1", 326, 3},
    {"iPad5,2", 326, 3},     {"iPhone5,1", 326, 4},   {"iPhone5,2", 326, 4},   {"iPhone5,3", 326, 4},
    {"iPhone5,4", 326, 4},   {"iPhone6,1", 326, 4},   {"iPhone6,2", 326, 4},   {"iPhone7,2", 401, 5},
    {"iPhone7,1", 401, 6},   {"iPhone8,1", 326, 7},   {"iPhone8,2", 401, 8},   {"iPhone9,1", 326, 9},
    {"iPhone9,3", 326, 9},   {"iPhone9,2", 401, 10},  {"iPhone9,4", 401, 10},  {"iPhone10,1", 326, 11},
    {"iPhone10,4", 326, 11}, {"iPhone10,2", 401, 12}, {"iPhone10,5", 401, 12}, {"iPhone8,4", 326, 13},
    {"iPhone10,3", 458, 14}, {"iPhone10,6", 458, 14}, {"iPhone11,2", 458, 15}, {"iPhone11,8", 326, 16},
    {"iPhone11,6", 458, 17}, {"i386", 163, 18},       {"x86_64", 163, 18},
};
// Holds the table to 91 rows, so a row lost or added by accident stops the build.
static_assert(sizeof kDevices / sizeof kDevices[0] == 91);

// What is read once and kept for the process.
struct DeviceCache
{
    // One flag for each value, since an empty string is a possible answer and could not mark a
    // value as unread.
    bool read = false, languageRead = false, regionRead = false;
    std::string machine, language, region;
};
DeviceCache s_device;
} // namespace

// The comparison is case-sensitive and covers the whole string: "iPad2,1" finds its row, "ipad2,1"
// gives null.
const DeviceRow* Device_Find(const char* machine)
{
    if (!machine) return nullptr;
    for (const DeviceRow& row : kDevices)
        if (strcmp(row.id, machine) == 0) return &row;
    return nullptr;
}

// Without a hardware callback the identifier stays empty, matches no row, and is still marked as
// read. The returned pointer belongs to the cache and must not be kept across Device_Reset.
const char* Device_GetMachine()
{
    if (!s_device.read)
    {
        DeviceHardwareInfo info;
        if (g_DeviceHostOps.hardware) g_DeviceHostOps.hardware(&info);
        s_device.machine = info.machine;
        s_device.read = true;
    }
    return s_device.machine.c_str();
}

int32_t Device_GetClass()
{
    const DeviceRow* row = Device_Find(Device_GetMachine());
    return row ? row->deviceClass : 1;
}

int32_t Device_GetDPI()
{
    // A row wins over the screen: "x86_64" gives 163 even when the scale is 2. The scale is asked
    // for only when no row matches, and 2.0 itself already counts as high density.
    if (const DeviceRow* row = Device_Find(Device_GetMachine())) return row->dpi;
    const double scale = g_DeviceHostOps.screenScale ? g_DeviceHostOps.screenScale() : 1.0;
    return scale >= 2.0 ? 326 : 163;
}

namespace
{
// The callback fills both axes at once and across picks one; if it is absent or reports failure,
// both axes get the same whole-number DPI.
double DisplayDpi(bool across)
{
    double x = 0, y = 0;
    if (g_DeviceHostOps.displayDpi && g_DeviceHostOps.displayDpi(&x, &y)) return across ? x : y;
    return Device_GetDPI();
}
} // namespace

double Device_GetDPIX()
{
    return DisplayDpi(true);
}

double Device_GetDPIY()
{
    return DisplayDpi(false);
}

const char* Device_GetLanguage()
{
    if (!s_device.languageRead)
    {
        // A tag such as "en_US" is cut to "en", while an empty tag, "C" or "POSIX" becomes "en"
        // outright.
        const std::string tag = g_DeviceHostOps.language ? g_DeviceHostOps.language() : std::string();
        // The C locale names no language: its messages are English.
        s_device.language = tag.empty() || tag == "C" || tag == "POSIX" ? std::string("en") : tag.substr(0, 2);
        s_device.languageRead = true;
    }
    return s_device.language.c_str();
}

const char* Device_GetRegion()
{
    if (!s_device.regionRead)
    {
        const std::string region = g_DeviceHostOps.region ? g_DeviceHostOps.region() : std::string();
        s_device.region = region.empty() ? std::string("unknown") : region;
        s_device.regionRead = true;
    }
    return s_device.region.c_str();
}

// Clears the three flags along with the strings, so the next getter asks the host again.
void Device_Reset()
{
    s_device = DeviceCache{};
}
