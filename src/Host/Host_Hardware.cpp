// The hardware and system information (see the header).
#include "Host/Host_Hardware.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace
{
std::optional<DeviceHardwareInfo> s_double;

// The first line of a small system file, "" when it cannot be read.
std::string FirstLine(const char* path)
{
    std::string out;
    if (FILE* f = fopen(path, "r"))
    {
        char line[256];
        if (fgets(line, sizeof line, f)) out = line;
        fclose(f);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out;
}

int64_t Number(const std::string& text)
{
    return text.empty() ? 0 : strtoll(text.c_str(), nullptr, 10);
}

// Hz: the kernel's frequency limit (kHz) when it keeps one, else the first
// "cpu MHz" of /proc/cpuinfo.
int64_t CpuFrequency()
{
    const int64_t khz = Number(FirstLine("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
    if (khz > 0) return khz * 1000;
    int64_t hz = 0;
    if (FILE* f = fopen("/proc/cpuinfo", "r"))
    {
        char line[512];
        while (!hz && fgets(line, sizeof line, f))
        {
            double mhz = 0;
            if (strncmp(line, "cpu MHz", 7) == 0)
                if (const char* colon = strchr(line, ':'); colon && sscanf(colon + 1, "%lf", &mhz) == 1)
                    hz = (int64_t)(mhz * 1e6);
        }
        fclose(f);
    }
    return hz;
}
} // namespace

void HostHardware_Read(DeviceHardwareInfo* out)
{
    if (s_double)
    {
        *out = *s_double;
        return;
    }
    *out = DeviceHardwareInfo{};
    struct utsname u;
    if (uname(&u) == 0)
    {
        out->name = u.nodename;
        out->systemName = u.sysname;
        out->systemVersion = u.release;
        out->machine = u.machine;
    }
    out->model = out->localisedModel = "Linux";
    out->hwModel = FirstLine("/sys/devices/virtual/dmi/id/product_name");
    const char* home = getenv("HOME");
    struct statvfs fs;
    if (statvfs(home && *home ? home : "/", &fs) == 0)
    {
        out->freeDiskSpace = (int64_t)fs.f_bavail * (int64_t)fs.f_frsize;
        out->totalDiskSpace = (int64_t)fs.f_blocks * (int64_t)fs.f_frsize;
    }
    struct sysinfo si;
    if (sysinfo(&si) == 0)
    {
        out->totalMemory = (int64_t)si.totalram * si.mem_unit;
        // What user processes may use: what the kernel has not taken for itself.
        out->userMemory = ((int64_t)si.freeram + (int64_t)si.bufferram) * si.mem_unit;
    }
    out->cpuFrequency = CpuFrequency();
    out->busFrequency = 0; // not published on this system
    out->cpuCount = sysconf(_SC_NPROCESSORS_ONLN);
    out->maxSocketBufferSize = Number(FirstLine("/proc/sys/net/core/rmem_max"));
}

void HostHardware_UseDouble(const DeviceHardwareInfo* info)
{
    if (info)
        s_double = *info;
    else
        s_double.reset();
}
