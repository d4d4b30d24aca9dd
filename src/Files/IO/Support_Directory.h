// Directories and file-name helpers of the file layer: recursive directory
// creation, the program's temporary and cache directories, the lists of readable
// and writable places, and the name, extension and drive parts of a file name.
//
// Nothing reads the two path lists.
#pragma once
#include <cstdint>

struct PathListNode
{
    PathListNode* next;
    char* path;
    int32_t flag;
};
extern PathListNode* g_pReadablePaths;
extern PathListNode* g_pWritablePaths;

// Creates path and its missing parents (mode 0777). False for null or empty, and
// when a directory cannot be made ("Error creating directory %s: %s\n").
bool Support_CreateDirectories(const char* path);
// Makes "<temp>/<game name>.XXXXXX/" once (start-up calls Support_InitTempDirectory).
// The directory is the process's own: it goes, with what the game left in it,
// when the process ends or Support_FreeDirectories forgets it, so runs leave no
// directories behind in the platform's temporary directory.
bool Support_CreateTempDirectory();
void Support_InitTempDirectory();
// The temporary directory with a "/" at the end, null when it was not made.
const char* Support_GetTempDirectory();
// The cache directory (made with its parents on first use, and again when the
// platform's cache path has changed since), null when it fails.
const char* Support_GetCacheDirectory();
// The cache directory when it was made already, else null (creates nothing).
const char* Support_PeekCacheDirectory();
// Save-area directories are never removed: does nothing.
void Support_RemoveDirectory(const char* path);
// New copies (MemMgr_Free): the text after the last "/" or "\" (or all of it);
// from the last "." (or ""); the whole name.
char* Support_GetFileName(const char* name);
char* Support_GetFileExtension(const char* name);
char* Support_GetFileDrive(const char* name);
void Support_AddPathToList(PathListNode** head, const char* path, int32_t flag);
// Frees both lists, removes the temporary directory and forgets it and the cache
// directory (shutdown, tests).
void Support_FreeDirectories();
