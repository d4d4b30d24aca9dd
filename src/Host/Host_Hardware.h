// The hardware and system information os_get_info reports, read from the system:
// uname (host name, kernel name and release, machine), sysinfo (memory),
// statvfs of the home directory (disk), sysconf (processors), /sys and /proc for
// the processor's frequency, the product name and the socket buffer limit.
//
// Test double: HostHardware_UseDouble hands out a fixed record instead.
#pragma once
#include "Files/IO/IO_Device.h"

void HostHardware_Read(DeviceHardwareInfo* out);
// Null: the system again.
void HostHardware_UseDouble(const DeviceHardwareInfo* info);
