// The device identifier: a random identifier made once per installation and kept
// in the save area (file "device_id"), so it stays the same from run to run and
// differs between installations. It is 32 lowercase hexadecimal digits from the
// system's random source.
#pragma once

// A new copy of the identifier (MemMgr_Free); made and stored on first use. When
// the save area cannot be written the identifier still comes back and is made
// again by the next run. Null only when memory ran out.
char* DeviceId_Copy();
// Forgets the identifier kept in memory (tests; the stored one stays).
void DeviceId_Reset();
