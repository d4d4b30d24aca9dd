// ---- platform interface: paths ---------------------------------------------
// The host knows where the game's files are and fills this table before main
// (Host/Host_Paths); the file layer and everything above read the paths through
// the calls below. An empty entry reads as no such place: the bundle, save area
// and executable are "" (nothing resolves under them, so nothing opens), the
// cache is null and the temporary directory is "/tmp/".
#pragma once

struct PathHostOps
{
    const char* (*bundle)();
    const char* (*save)();
    const char* (*cache)();
    const char* (*temp)();
    const char* (*executable)();
    void (*clearComputed)();
};
extern PathHostOps g_PathHostOps;

// Absolute, standardised, each ending with "/"; stable until the host changes them.
const char* iOS_GetBundlePath();
const char* iOS_GetSavePath();
const char* iOS_GetCachePath(); // null when it could not be formed
const char* iOS_GetTempPath();
const char* iOS_GetExecutablePath();
// The paths are computed again at their next use (the save area and the cache
// follow the game's name, known once the archive header is read); the device
// identifier kept in the save area is read again too.
void iOS_ClearPathsComputed();
