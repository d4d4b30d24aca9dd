// Save-area and bundle files (see the header).
#include "Files/IO/LoadSave.h"

#include "Files/IO/Support_Directory.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace
{
// Names are turned into paths in two stages, and the file work is done on the result. The first
// stage joins, standardises and compares text only; the second follows links on disk and blanks a
// path that leads out of its root. The functions that take a file name go through this and learn
// of a refused name only from an empty path, which then fails to open. The working directory is
// the one piece of shared state: it changes how both save and bundle names resolve, so it has to
// be set before names that depend on it.
char g_workingDirectory[LOADSAVE_PATH_MAX];
bool g_workingDirectoryKnown = false;

bool Copy(char* out, const char* text)
{
    size_t n = strlen(text);
    // The longest text that fits is 2047 bytes plus the NUL. A longer one leaves the destination
    // empty, which callers treat as a refused name.
    if (n >= LOADSAVE_PATH_MAX)
    {
        out[0] = 0;
        return false;
    }
    memcpy(out, text, n + 1);
    return true;
}

// Lower case (C locale, byte-wise) with blanks as "_": the bundle's stored names.
void MapBundleName(char* p)
{
    // The length never changes, so a caller can pass a pointer into the middle of a path and keep
    // the root before it as spelled: "My Data/A.TXT" becomes "my_data/a.txt". Bytes outside A-Z
    // and the blank stay as they are.
    for (; *p; ++p)
        if (*p == ' ')
            *p = '_';
        else if (*p >= 'A' && *p <= 'Z')
            *p = (char)(*p - 'A' + 'a');
}

// Joins two texts; false when they do not fit (a cut name would name another file).
bool Join(char* out, size_t size, const char* a, const char* b)
{
    int n = snprintf(out, size, "%s%s", a, b);
    // snprintf returns the length the whole text needs without its NUL, so a result equal to size
    // already means it was cut.
    return n >= 0 && (size_t)n < size;
}

bool IsAbsolute(const char* name)
{
    return name[0] == '/' || name[0] == '\\';
}

// Whether path, with every link of its existing part followed, still lies under
// root (resolved the same way). A lexical check alone would let a link inside
// the root lead out of it. A root that does not exist yet holds no links.
bool ResolvesUnder(const char* path, const char* root)
{
    char realRoot[PATH_MAX];
    if (!realpath(root, realRoot)) return true;
    std::string p = path;
    // With a trailing "/" lstat would look through a link instead of at it, and the first cut
    // below would remove only the separator.
    while (!p.empty() && p.back() == '/')
        p.pop_back();
    // Climbs until a part exists. For "/s/a/b/c.txt" with only "/s/a" on disk, the file and then
    // "b" are dropped, and the real place of "/s/a" decides. The parts dropped do not exist, so
    // they cannot be links.
    for (;;)
    {
        char real[PATH_MAX];
        if (realpath(p.c_str(), real))
        {
            size_t n = strlen(realRoot);
            // realRoot has no trailing "/", so the byte after the match must end the path or a
            // part; otherwise "/data/save2" would pass as lying under "/data/save".
            return strncmp(real, realRoot, n) == 0 && (real[n] == 0 || real[n] == '/');
        }
        // A dangling link would be followed by a write.
        struct stat st;
        if (lstat(p.c_str(), &st) == 0) return false;
        size_t cut = p.find_last_of('/');
        if (cut == std::string::npos || cut == 0) return false;
        p.resize(cut);
    }
}

// Keeps destination only when it resolves under one of the roots.
void CheckResolved(char* destination, const char* a, const char* b, const char* c)
{
    if (!destination[0]) return;
    // Both tests must pass for the same root. Null roots are skipped, which lets callers pass a
    // directory that is not known.
    for (const char* root : {a, b, c})
        if (root && LoadSave_IsUnder(destination, root) && ResolvesUnder(destination, root)) return;
    destination[0] = 0;
}
} // namespace

void LoadSave_SetWorkingDirectory(const char* directory)
{
    // Cleared first, so a directory that is refused below leaves none known instead of the
    // previous one. The argument must not be the pointer from LoadSave_GetWorkingDirectory,
    // because that buffer is emptied before it is read.
    g_workingDirectoryKnown = false;
    g_workingDirectory[0] = 0;
    if (!directory || !*directory) return;
    // Two bytes less than the buffer: one for the "/" that may be appended, one for the NUL.
    if (!LoadSave_StandardisePath(directory, g_workingDirectory, LOADSAVE_PATH_MAX - 2)) return;
    size_t n = strlen(g_workingDirectory);
    if (n == 0 || g_workingDirectory[n - 1] != '/') strcat(g_workingDirectory, "/");
    g_workingDirectoryKnown = true;
}

const char* LoadSave_GetWorkingDirectory()
{
    return g_workingDirectoryKnown ? g_workingDirectory : nullptr;
}

// One pass that builds the result part by part: "/a/./b/../c//d/" becomes "/a/c/d/". On false, out
// may hold an unfinished text without a NUL, so it must not be used.
bool LoadSave_StandardisePath(const char* path, char* out, size_t capacity)
{
    if (!path || !out) return false;
    bool absolute = path[0] == '/' || path[0] == '\\';
    size_t n = 0;
    if (absolute)
    {
        if (capacity < 1) return false;
        out[n++] = '/';
    }
    size_t base = n; // ".." never removes what lies before this
    const char* p = path;
    while (*p)
    {
        while (*p == '/' || *p == '\\')
            ++p;
        if (!*p) break;
        const char* start = p;
        while (*p && *p != '/' && *p != '\\')
            ++p;
        size_t len = (size_t)(p - start);
        if (len == 1 && start[0] == '.') continue;
        if (len == 2 && start[0] == '.' && start[1] == '.')
        {
            if (n == base) return false; // climbs above the start
            // Back to the previous separator (or the start).
            while (n > base && out[n - 1] != '/')
                --n;
            // For "/a/bc" n went from 5 to 3 and becomes 2 here, leaving "/a". For "/a" the loop
            // stops at base, and the leading "/" stays.
            if (n > base) --n; // the separator itself
            continue;
        }
        size_t need = (n > base ? 1 : 0) + len;
        if (n + need > capacity) return false;
        if (n > base) out[n++] = '/';
        memcpy(out + n, start, len);
        n += len;
    }
    // A trailing separator of the input is kept (directories stay directories).
    size_t inLen = strlen(path);
    // The test against base keeps "/" from becoming "//" and "./" from turning into the absolute
    // path "/".
    if (inLen && (path[inLen - 1] == '/' || path[inLen - 1] == '\\') && n > base)
    {
        if (n + 1 > capacity) return false;
        out[n++] = '/';
    }
    // The NUL can land at out[capacity], so callers pass one less than the size of their buffer.
    out[n] = 0;
    return true;
}

bool LoadSave_IsUnder(const char* path, const char* root)
{
    if (!path || !root || !*root) return false;
    size_t r = strlen(root);
    if (strncmp(path, root, r) == 0) return true;
    // The root itself without its trailing "/".
    return root[r - 1] == '/' && strlen(path) == r - 1 && strncmp(path, root, r - 1) == 0;
}

static int SavePathLexical(char* destination, const char* name)
{
    destination[0] = 0;
    if (!name) return -1;
    const char* save = iOS_GetSavePath();
    // Twice the path limit, because a joined text may be too long until its "." and ".." parts and
    // repeated separators are gone.
    char joined[LOADSAVE_PATH_MAX * 2];
    const char* wd = LoadSave_GetWorkingDirectory();
    char standard[LOADSAVE_PATH_MAX];
    if (!IsAbsolute(name))
    {
        if (!Join(joined, sizeof joined, save, name)) return 0;
        if (!LoadSave_StandardisePath(joined, standard, LOADSAVE_PATH_MAX - 1)) return 0;
        // The comparison comes after standardising: with the save area at "/s/save/", the name
        // "../x" has become "/s/x" by now and is refused.
        if (LoadSave_IsUnder(standard, save)) Copy(destination, standard);
        return 0;
    }
    if (!LoadSave_StandardisePath(name, standard, LOADSAVE_PATH_MAX - 1)) return 0;
    // With "/app/game/" as working directory, "/app/game/cfg/a.ini" becomes "cfg/a.ini" below the
    // save area. The length test excludes "/app/game" itself, where the step past the root would
    // run beyond the NUL.
    if (wd && LoadSave_IsUnder(standard, wd) && strlen(standard) >= strlen(wd))
    {
        if (Join(joined, sizeof joined, save, standard + strlen(wd)) &&
            LoadSave_StandardisePath(joined, standard, LOADSAVE_PATH_MAX - 1) &&
            LoadSave_IsUnder(standard, save))
            Copy(destination, standard);
        return 0;
    }
    const char* temp = Support_GetTempDirectory();
    const char* cache = Support_PeekCacheDirectory();
    if (LoadSave_IsUnder(standard, save) || (temp && LoadSave_IsUnder(standard, temp)) ||
        (cache && LoadSave_IsUnder(standard, cache)))
        Copy(destination, standard);
    return 0;
}

static int BundlePathLexical(char* destination, const char* name)
{
    destination[0] = 0;
    if (!name) return -1;
    const char* bundle = iOS_GetBundlePath();
    const char* wd = LoadSave_GetWorkingDirectory();
    char joined[LOADSAVE_PATH_MAX * 2];
    if (!Join(joined, sizeof joined, IsAbsolute(name) ? "" : wd ? wd : bundle, name)) return 0;
    char standard[LOADSAVE_PATH_MAX];
    if (!LoadSave_StandardisePath(joined, standard, LOADSAVE_PATH_MAX - 1)) return 0;
    if (wd && LoadSave_IsUnder(standard, wd))
    {
        size_t r = strlen(wd);
        if (strlen(standard) < r) return 0; // the directory itself is no file
        Copy(destination, standard);
        // Only the part after the root is mapped; the directory's own capitals and blanks must
        // survive for the path to open.
        MapBundleName(destination + r);
        return 0;
    }
    // A bundle path is moved to the working directory when one is known: with "/app/" and
    // "/app/game/", the name "/app/Snd/A B.ogg" gives "/app/game/snd/a_b.ogg".
    if (LoadSave_IsUnder(standard, bundle) && strlen(standard) >= strlen(bundle))
    {
        if (!Join(joined, sizeof joined, wd ? wd : bundle, standard + strlen(bundle)) ||
            !Copy(destination, joined))
            return 0;
        MapBundleName(destination + strlen(wd ? wd : bundle));
    }
    return 0;
}

int LoadSave_GetSavePath(char* destination, const char* name)
{
    int r = SavePathLexical(destination, name);
    // May still empty the destination while r stays 0, so callers must look at the path and not at
    // the result.
    CheckResolved(destination, iOS_GetSavePath(), Support_GetTempDirectory(), Support_PeekCacheDirectory());
    return r;
}

int LoadSave_GetBundlePath(char* destination, const char* name)
{
    int r = BundlePathLexical(destination, name);
    CheckResolved(destination, LoadSave_GetWorkingDirectory(), iOS_GetBundlePath(), nullptr);
    return r;
}

char* LoadSave_ReadFile(const char* path, int32_t* outLength)
{
    if (outLength) *outLength = 0;
    FILE* f = path ? fopen(path, "rb") : nullptr;
    struct stat st = {};
    // Saved at once, because later calls may overwrite errno before the message is printed.
    int error = errno;
    // fopen can succeed on a directory, hence the type test. The size limit keeps length + 1
    // within int32_t.
    if (f && (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT32_MAX - 1))
    {
        error = S_ISDIR(st.st_mode) ? EISDIR : EFBIG;
        fclose(f);
        f = nullptr;
    }
    if (!f)
    {
        g_ConsoleOutput.Output("Unable to open file %s (%s)\n", path ? path : "", strerror(error));
        return nullptr;
    }
    // Has to come before the first read on the stream.
    setvbuf(f, nullptr, _IOFBF, 32768);
    int32_t length = (int32_t)st.st_size;
    char* block = (char*)MemMgr_AllocNoClear((size_t)length + 1);
    if (!block)
    {
        fclose(f);
        return nullptr;
    }
    size_t got = 0;
    while (got < (size_t)length)
    {
        size_t n = fread(block + got, 1, (size_t)length - got, f);
        if (n == 0) break;
        got += n;
    }
    // A file that shrank while it was read: the rest of the block is zero.
    if (got < (size_t)length)
    {
        fprintf(stdout, "read underflow detected\n");
        memset(block + got, 0, (size_t)length - got);
    }
    block[length] = 0;
    fclose(f);
    // This is the size found at opening, so after a short read it includes the zeroed tail.
    if (outLength) *outLength = length;
    return block;
}

char* LoadSave_ReadSaveFile(const char* name, int32_t* outLength)
{
    char path[LOADSAVE_PATH_MAX];
    // A refused or null name leaves path empty; LoadSave_ReadFile then fails to open it and
    // returns null.
    LoadSave_GetSavePath(path, name);
    return LoadSave_ReadFile(path, outLength);
}

char* LoadSave_ReadBundleFile(const char* name, int32_t* outLength)
{
    char path[LOADSAVE_PATH_MAX];
    LoadSave_GetBundlePath(path, name);
    return LoadSave_ReadFile(path, outLength);
}

int LoadSave_WriteFile(const char* name, const void* data, int32_t length)
{
    char path[LOADSAVE_PATH_MAX];
    LoadSave_GetSavePath(path, name);
    // Null data is accepted with length 0, which creates an empty file.
    if (!path[0] || length < 0 || (!data && length > 0)) return 0;
    char* dir = Support_GetFilePath(path, 0);
    if (dir && dir[0]) Support_CreateDirectories(dir);
    MemMgr_Free(dir);
    FILE* f = fopen(path, "wb");
    if (!f) return 0;
    size_t done = 0;
    while (done < (size_t)length)
    {
        size_t n = fwrite((const char*)data + done, 1, (size_t)length - done, f);
        if (n == 0) break;
        done += n;
    }
    // A short write or a failed flush is a failed write.
    bool ok = done == (size_t)length;
    if (fclose(f) != 0) ok = false;
    if (!ok) g_ConsoleOutput.Output("Unable to write file %s (%s)\n", path, strerror(errno));
    return ok ? 1 : 0;
}

// Applies the open and regular-file tests of LoadSave_ReadFile without its console line, so
// callers can probe quietly.
static bool CanOpen(const char* path)
{
    if (!path[0]) return false;
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    struct stat st;
    bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    fclose(f);
    return regular;
}

bool LoadSave_SaveFileExists(const char* name)
{
    char path[LOADSAVE_PATH_MAX];
    LoadSave_GetSavePath(path, name);
    return CanOpen(path);
}

bool LoadSave_BundleFileExists(const char* name)
{
    char path[LOADSAVE_PATH_MAX];
    LoadSave_GetBundlePath(path, name);
    return CanOpen(path);
}

bool LoadSave_DeleteSaveFile(const char* name)
{
    char path[LOADSAVE_PATH_MAX];
    LoadSave_GetSavePath(path, name);
    // The empty path of a refused name gives false before remove is called.
    return path[0] && remove(path) == 0;
}

int LoadSave_LoadFileWithCallback(const char* name, LoadSaveCallback callback, void* user)
{
    if (!name || !callback) return 0;
    int32_t length = 0;
    char* data = LoadSave_ReadBundleFile(name, &length);
    // Runs after a failed read too, with null and 0, so the result 1 says that the callback was
    // called, not that the file was read.
    callback(data, length, user);
    return 1;
}
