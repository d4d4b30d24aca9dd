// The paths the host hands down (see the header).
#include "Files/IO/IO_Paths.h"

// Forwards each path query to the host's function table, or gives a fixed fallback for an empty
// entry. The table is zeroed before any start-up code runs, so entries filled in before main are
// kept.
PathHostOps g_PathHostOps;

const char* iOS_GetBundlePath()
{
    return g_PathHostOps.bundle ? g_PathHostOps.bundle() : "";
}

const char* iOS_GetSavePath()
{
    return g_PathHostOps.save ? g_PathHostOps.save() : "";
}

const char* iOS_GetCachePath()
{
    return g_PathHostOps.cache ? g_PathHostOps.cache() : nullptr;
}

const char* iOS_GetTempPath()
{
    return g_PathHostOps.temp ? g_PathHostOps.temp() : "/tmp/";
}

const char* iOS_GetExecutablePath()
{
    return g_PathHostOps.executable ? g_PathHostOps.executable() : "";
}

void iOS_ClearPathsComputed()
{
    if (g_PathHostOps.clearComputed) g_PathHostOps.clearComputed();
}
