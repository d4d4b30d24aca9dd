// The device identifier (see the header).
#include "Host/Host_DeviceId.h"

#include "Files/Function/Function_OS.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/random.h>

namespace
{
// Answers requests for the installation's identifier from one buffer guarded by a lock. The first
// request reads the saved file; when that is absent or does not begin with 32 lowercase
// hexadecimal digits, random bytes are turned into digits and saved. Callers get a copy of their
// own, never the buffer.
const char kFileName[] = "device_id";
char g_id[33];
std::mutex g_lock;

bool IsIdentifier(const char* text, int32_t length)
{
    // Longer text passes, since only the first 32 characters are checked and copied.
    if (length < 32) return false;
    for (int i = 0; i < 32; ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
    return true;
}

void Make()
{
    uint8_t bytes[16] = {};
    size_t got = 0;
    while (got < sizeof bytes)
    {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) break;
        got += (size_t)n;
    }
    // Each byte gives two digits and an end mark that the next overwrites; the last falls on index
    // 32.
    for (int i = 0; i < 16; ++i)
        snprintf(g_id + i * 2, 3, "%02x", bytes[i]);
}
} // namespace

char* DeviceId_Copy()
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_id[0])
    {
        int32_t length = 0;
        char* stored =
            LoadSave_SaveFileExists(kFileName) ? LoadSave_ReadSaveFile(kFileName, &length) : nullptr;
        if (stored && IsIdentifier(stored, length))
            memcpy(g_id, stored, 32);
        else
        {
            Make();
            LoadSave_WriteFile(kFileName, g_id, 32);
        }
        MemMgr_Free(stored);
    }
    char* copy = (char*)MemMgr_Alloc(sizeof g_id);
    if (copy) memcpy(copy, g_id, sizeof g_id);
    return copy;
}

void DeviceId_Reset()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_id[0] = 0;
}

// Before main, so that every program that links the host signs with this
// installation's identifier.
static const bool s_deviceIdHostOpsFilled = []
{
    g_DeviceIdHostOps = {DeviceId_Copy};
    return true;
}();
