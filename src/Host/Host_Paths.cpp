// The host's directories (see the header).
#include "Host/Host_Paths.h"

#include "Files/IO/LoadSave.h"
#include "Files/Runner/Wad.h"
#include "Host/Host_DeviceId.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

namespace
{
// The runner's own folder inside the cache directory.
const char kCacheFolder[] = "org.ludoforge.runner";

// An empty string means no override, so setting "" is the same as setting null.
std::string g_bundleOverride, g_saveOverride, g_cacheOverride, g_tempOverride;
// Guarded by g_computeLock, as are the overrides. The getters return pointers into the buffers
// below, so a later recomputation changes the text behind a pointer kept from before.
bool g_computed = false;
char g_bundle[LOADSAVE_PATH_MAX], g_save[LOADSAVE_PATH_MAX], g_cache[LOADSAVE_PATH_MAX],
    g_temp[LOADSAVE_PATH_MAX], g_executable[LOADSAVE_PATH_MAX];

// Falls back from display name to project name to a fixed name. The result depends on whether the
// archive header has been filled yet, which is why the paths can be asked for again through
// ClearComputed.
std::string GameName()
{
    const char* name = g_WadHeader.displayName;
    if (!name || !*name) name = g_WadHeader.projectName;
    if (!name || !*name) name = "Ludoforge";
    // A name from the archive is one directory name, never a path.
    std::string out;
    // Both kinds of slash become "_": "a/b" gives the single folder "a_b".
    for (const char* p = name; *p; ++p)
        out += (*p == '/' || *p == '\\') ? '_' : *p;
    // These two pass the replacement above but would name the parent area itself or the directory
    // over it.
    if (out == "." || out == "..") out = "Ludoforge";
    return out;
}

std::string CurrentDirectory()
{
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? buffer : "/";
}

// Absolute (relative to the current directory), standardised, with a "/" at the end.
void Store(char* out, std::string path)
{
    // An empty path becomes the current directory.
    if (path.empty() || path[0] != '/') path = CurrentDirectory() + "/" + path;
    // The size passed is one less than the buffer's, which keeps a byte for the slash appended
    // below.
    if (!LoadSave_StandardisePath(path.c_str(), out, LOADSAVE_PATH_MAX - 1))
    {
        // A path that cannot be standardised is stored as "", which CachePath reports as null and
        // the other getters return as it is.
        out[0] = 0;
        return;
    }
    size_t n = strlen(out);
    if (n == 0 || out[n - 1] != '/') strcat(out, "/");
}

// A relative value of the variable is ignored like an unset one. With HOME=/home/u and no
// XDG_CACHE_HOME, "/.cache" gives "/home/u/.cache"; without HOME it gives "/tmp/.cache".
std::string EnvOr(const char* variable, const char* homeRelative)
{
    const char* value = getenv(variable);
    if (value && *value == '/') return value;
    const char* home = getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + homeRelative;
}

// File work runs on job threads too: the first use is serialised.
std::mutex g_computeLock;

// Fills all five paths under the lock, once until the flag is cleared. The mutex is not recursive,
// so nothing called from here may come back to a getter or setter of this group.
void Compute()
{
    std::lock_guard<std::mutex> guard(g_computeLock);
    if (g_computed) return;
    g_computed = true;
    std::string name = GameName();
    Store(g_bundle, g_bundleOverride.empty() ? CurrentDirectory() : g_bundleOverride);
    // An override is used whole: the game name, and for the cache the runner's folder, are added
    // to the defaults only.
    Store(g_save,
          g_saveOverride.empty() ? EnvOr("XDG_DATA_HOME", "/.local/share") + "/" + name : g_saveOverride);
    Store(g_cache, g_cacheOverride.empty()
                       ? EnvOr("XDG_CACHE_HOME", "/.cache") + "/" + name + "/" + kCacheFolder
                       : g_cacheOverride);
    const char* tmp = getenv("TMPDIR");
    Store(g_temp, !g_tempOverride.empty() ? g_tempOverride : (tmp && *tmp == '/' ? tmp : "/tmp"));
    // readlink writes no terminator, hence the spare byte and the explicit zero; a failure returns
    // -1 and leaves an empty path.
    ssize_t n = readlink("/proc/self/exe", g_executable, sizeof g_executable - 1);
    g_executable[n > 0 ? n : 0] = 0;
}

// Only marks the paths as stale; the next getter recomputes every one of them, not just the
// changed one.
void Set(std::string& slot, const char* directory)
{
    std::lock_guard<std::mutex> guard(g_computeLock);
    slot = directory ? directory : "";
    g_computed = false;
}
} // namespace

void HostPaths_SetBundleDirectory(const char* directory)
{
    Set(g_bundleOverride, directory);
}
void HostPaths_SetSaveDirectory(const char* directory)
{
    Set(g_saveOverride, directory);
}
void HostPaths_SetCacheDirectory(const char* directory)
{
    Set(g_cacheOverride, directory);
}
void HostPaths_SetTempDirectory(const char* directory)
{
    Set(g_tempOverride, directory);
}

void HostPaths_Reset()
{
    std::lock_guard<std::mutex> guard(g_computeLock);
    g_bundleOverride.clear();
    g_saveOverride.clear();
    g_cacheOverride.clear();
    g_tempOverride.clear();
    g_computed = false;
}

// Keeps the overrides, unlike HostPaths_Reset. The inner block releases the lock before
// DeviceId_Reset, so that call could ask for a path without deadlock.
static void ClearComputed()
{
    {
        std::lock_guard<std::mutex> guard(g_computeLock);
        g_computed = false;
    }
    DeviceId_Reset();
}

bool HostPaths_ParseCommandLine(int argc, char** argv)
{
    bool ok = true;
    for (int i = 1; i < argc; ++i)
    {
        if (!strcmp(argv[i], "--save-dir"))
        {
            if (i + 1 >= argc)
            {
                fprintf(stderr, "--save-dir needs a directory\n");
                ok = false;
                continue;
            }
            HostPaths_SetSaveDirectory(argv[++i]);
        }
        else if (!strcmp(argv[i], "-game") && i + 1 < argc)
        {
            std::string game = argv[++i];
            // Made absolute first, so the directory cut off below is a full path even for a bare
            // file name.
            if (game.empty() || game[0] != '/') game = CurrentDirectory() + "/" + game;
            char path[LOADSAVE_PATH_MAX];
            // An archive path that cannot be standardised leaves the bundle and working
            // directories as they were and does not make the result false.
            if (!LoadSave_StandardisePath(game.c_str(), path, sizeof path - 1)) continue;
            std::string dir = path;
            dir.erase(dir.find_last_of('/') + 1); // ".../games/"
            LoadSave_SetWorkingDirectory(dir.c_str());
            // The trailing slash is dropped so that the last folder name can be compared.
            // "/a/games/game.ios" gives dir "/a/games/" and parent "/a/games"; the name after
            // slash 2 is "games", so parent becomes "/a/". "/x/game.ios" does not match, and the
            // bundle is "/x/".
            std::string parent = dir.substr(0, dir.size() - 1);
            size_t slash = parent.find_last_of('/');
            if (parent.compare(slash + 1, std::string::npos, "games") == 0)
                parent.erase(slash + 1);
            else
                parent = dir;
            HostPaths_SetBundleDirectory(parent.c_str());
        }
    }
    return ok;
}

static const char* BundlePath()
{
    // Each getter calls Compute first; once the paths are known this costs a lock and a flag test.
    Compute();
    return g_bundle;
}

static const char* SavePath()
{
    Compute();
    return g_save;
}

static const char* CachePath()
{
    Compute();
    // An empty cache path is reported as null, so callers have to test for it.
    return g_cache[0] ? g_cache : nullptr;
}

static const char* TempPath()
{
    Compute();
    return g_temp;
}

static const char* ExecutablePath()
{
    Compute();
    return g_executable;
}

// Before main, so that every program that links the host finds its files in the
// same places.
static const bool s_pathHostOpsFilled = []
{
    // The functions are listed by position and must stay in the order of the struct's fields. Only
    // their addresses are stored here; no path is computed until one is asked for.
    g_PathHostOps = {BundlePath, SavePath, CachePath, TempPath, ExecutablePath, ClearComputed};
    return true;
}();
