// Directories and file-name helpers (see the header).
#include "Files/IO/Support_Directory.h"

#include "Files/IO/IO_Paths.h"
#include "Files/IO/Wad_Archive.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <sys/stat.h>

// Creates directories with their parents, looks after the temporary and cache directories and cuts
// up file names. Making either special directory also records its path in both lists, whose nodes
// hold their own copies. The temporary directory is removed from disk by Support_FreeDirectories
// or, failing that, by a handler run at process exit; the cache directory stays on disk and only
// its stored path is dropped.
PathListNode* g_pReadablePaths = nullptr;
PathListNode* g_pWritablePaths = nullptr;

namespace
{
char g_tempDirectory[1024];
bool g_tempMade = false;
char* g_pCacheDirectory = nullptr;

char* Duplicate(const char* text, size_t n)
{
    char* out = (char*)MemMgr_Alloc(n + 1);
    if (out) memcpy(out, text, n);
    return out;
}

bool IsDirectory(const char* path)
{
    // stat follows symbolic links, so a link to a directory counts as one.
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// remove_all does not follow symbolic links: only the directory's own entries go.
void RemoveTempDirectory()
{
    // Both the exit handler and Support_FreeDirectories come here. The flag makes a second call do
    // nothing and keeps an empty path from reaching remove_all.
    if (!g_tempMade) return;
    std::error_code ignored;
    // The error_code form reports file-system errors without throwing; an exception leaving an
    // exit handler would terminate the process.
    std::filesystem::remove_all(g_tempDirectory, ignored);
    g_tempMade = false;
    g_tempDirectory[0] = 0;
}
} // namespace

bool Support_CreateDirectories(const char* path)
{
    if (!path || !*path) return false;
    if (IsDirectory(path)) return true;
    size_t n = strlen(path);
    // A trailing separator names the same directory.
    while (n > 1 && (path[n - 1] == '/' || path[n - 1] == '\\'))
        --n;
    // Finds where the last component starts. "a/b/c/" is first trimmed to "a/b/c", then cut
    // becomes 4 and the parent is "a/b". For "/x" cut is 1 and for "x" it is 0, so neither
    // recurses.
    size_t cut = n;
    while (cut > 0 && path[cut - 1] != '/' && path[cut - 1] != '\\')
        --cut;
    if (cut > 1)
    {
        char* parent = Duplicate(path, cut - 1);
        bool ok = parent && Support_CreateDirectories(parent);
        MemMgr_Free(parent);
        if (!ok) return false;
    }
    char* self = Duplicate(path, n);
    if (!self) return false;
    // EEXIST counts as success, since the directory may have appeared after the check at the top.
    bool ok = mkdir(self, 0777) == 0 || errno == EEXIST;
    if (!ok) g_ConsoleOutput.Output("Error creating directory %s: %s\n", self, strerror(errno));
    MemMgr_Free(self);
    return ok;
}

bool Support_CreateTempDirectory()
{
    const char* name = g_WadHeader.displayName && *g_WadHeader.displayName ? g_WadHeader.displayName
                                                                           : g_WadHeader.projectName;
    // A "/" in the name would add a directory level, and mkdtemp creates only the last one.
    if (!name || !*name || strchr(name, '/')) name = "Ludoforge";
    const char* temp = iOS_GetTempPath();
    size_t t = strlen(temp);
    // The limit of one byte less than the buffer keeps room for the "/" appended below. One
    // trailing "/" of the platform path is dropped: "/tmp/" and "Game" give "/tmp/Game.XXXXXX",
    // whose X's mkdtemp replaces in place.
    int n = snprintf(g_tempDirectory, sizeof g_tempDirectory - 1, "%.*s/%s.XXXXXX",
                     (int)(t && temp[t - 1] == '/' ? t - 1 : t), temp, name);
    if (n < 0 || n >= (int)sizeof g_tempDirectory - 1 || !mkdtemp(g_tempDirectory))
    {
        g_ConsoleOutput.Output("Unable to create temporary directory - %s\n",
                               strerror(n < 0 ? EINVAL : errno));
        g_tempDirectory[0] = 0;
        return false;
    }
    strcat(g_tempDirectory, "/");
    g_tempMade = true;
    static bool removalRegistered = false;
    // Registered once per process, even if the directory is made again after
    // Support_FreeDirectories. A failed registration is tried again at the next creation.
    if (!removalRegistered) removalRegistered = atexit(RemoveTempDirectory) == 0;
    Support_AddPathToList(&g_pReadablePaths, g_tempDirectory, 1);
    Support_AddPathToList(&g_pWritablePaths, g_tempDirectory, 1);
    return true;
}

void Support_InitTempDirectory()
{
    // This test keeps it to one directory at a time; Support_CreateTempDirectory has none and
    // would overwrite the stored name.
    if (!g_tempMade) Support_CreateTempDirectory();
}

const char* Support_GetTempDirectory()
{
    return g_tempMade ? g_tempDirectory : nullptr;
}

const char* Support_GetCacheDirectory()
{
    const char* cache = iOS_GetCachePath();
    // The platform's cache path follows the game's name (and the next game's, in
    // a relaunch): a directory made for an earlier path is not this one.
    if (g_pCacheDirectory && cache && strcmp(cache, g_pCacheDirectory) == 0) return g_pCacheDirectory;
    // The new directory is made before the old path is freed, so a failure leaves the old one in
    // place. Success after a path change invalidates pointers returned earlier.
    if (!cache || !Support_CreateDirectories(cache)) return nullptr;
    MemMgr_Free(g_pCacheDirectory);
    g_pCacheDirectory = Duplicate(cache, strlen(cache));
    Support_AddPathToList(&g_pReadablePaths, g_pCacheDirectory, 1);
    Support_AddPathToList(&g_pWritablePaths, g_pCacheDirectory, 1);
    return g_pCacheDirectory;
}

const char* Support_PeekCacheDirectory()
{
    return g_pCacheDirectory;
}

void Support_RemoveDirectory(const char*) {}

char* Support_GetFileName(const char* name)
{
    if (!name) return Duplicate("", 0);
    const char* base = name;
    // Both separators count, so "a\b/c.txt" gives "c.txt".
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return Duplicate(base, strlen(base));
}

char* Support_GetFileExtension(const char* name)
{
    // The dot is part of the result: "save.tar.gz" gives ".gz".
    const char* dot = name ? strrchr(name, '.') : nullptr;
    return dot ? Duplicate(dot, strlen(dot)) : Duplicate("", 0);
}

char* Support_GetFileDrive(const char* name)
{
    return Duplicate(name ? name : "", name ? strlen(name) : 0);
}

// Adds at the front, so the newest path comes first. Duplicates are not looked for, and without
// memory for the node the list stays unchanged.
void Support_AddPathToList(PathListNode** head, const char* path, int32_t flag)
{
    PathListNode* node = (PathListNode*)MemMgr_Alloc(sizeof(PathListNode));
    if (!node) return;
    node->path = Duplicate(path ? path : "", path ? strlen(path) : 0);
    node->flag = flag;
    node->next = *head;
    *head = node;
}

void Support_FreeDirectories()
{
    for (PathListNode** list : {&g_pReadablePaths, &g_pWritablePaths})
        while (PathListNode* n = *list)
        {
            *list = n->next;
            MemMgr_Free(n->path);
            MemMgr_Free(n);
        }
    // Clears the made flag too, so Support_InitTempDirectory can create a fresh directory
    // afterwards.
    RemoveTempDirectory();
    MemMgr_Free(g_pCacheDirectory);
    g_pCacheDirectory = nullptr;
}
