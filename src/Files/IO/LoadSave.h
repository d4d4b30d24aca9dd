// Save-area and bundle files: resolving file names against the two roots, whole-
// file reads and writes, and the working directory.
//
// The bundle is read-only and stores its included files under lower-case names
// with "_" for blanks; the save area receives everything the game writes. Paths
// are at most LOADSAVE_PATH_MAX bytes with "/" as separator.
//
// Names from scripts, archives and saves never leave the roots: a name is
// standardised ("." and ".." resolved, repeated separators merged) before it is
// compared with a root, and a name that ends up outside resolves to the empty
// path, so opening it fails. Save-area names may also lie in the temporary and
// cache directories (the writable places the file layer hands out); nothing is
// ever written anywhere else.
#pragma once
#include "Files/IO/IO_Paths.h"

#include <cstddef>
#include <cstdint>

inline constexpr size_t LOADSAVE_PATH_MAX = 2048;

// ---- the working directory -------------------------------------------------
// The game file's directory (ending with "/"), once the runner has found the game
// file; null before. Null clears it.
void LoadSave_SetWorkingDirectory(const char* directory);
const char* LoadSave_GetWorkingDirectory();

// ---- path resolution -------------------------------------------------------
// Lexical standardisation of an absolute or relative path into out (at most
// capacity bytes before the NUL): "\" becomes "/", repeated separators merge,
// "." goes and ".." removes the previous part. False when the result does not fit
// or a ".." climbs above the start of a relative path or the root.
bool LoadSave_StandardisePath(const char* path, char* out, size_t capacity);
// True when path (standardised) is root or lies below it; root ends with "/".
bool LoadSave_IsUnder(const char* path, const char* root);

// The save-area path of name into destination (LOADSAVE_PATH_MAX bytes). A
// relative name goes below the save area; an absolute name below the working
// directory is moved below the save area; an absolute name already in the save
// area, the temporary or the cache directory stays. Anything else (and a name
// that climbs out) gives the empty path. -1 (and the empty path) for a null name,
// else 0.
int LoadSave_GetSavePath(char* destination, const char* name);
// The bundle path of name: relative names are taken from the working directory
// (the bundle when it is not known); below the working directory or the bundle,
// the part after the root is lower-cased with blanks as "_"; outside both, the
// empty path. -1 for a null name, else 0.
int LoadSave_GetBundlePath(char* destination, const char* name);

// ---- whole files -----------------------------------------------------------
// The whole file in a new block (MemMgr_Free) with a NUL after the data, its length
// through outLength when given. Null, with "Unable to open file %s (%s)\n" on the
// console, when it cannot be opened or is not a regular file.
char* LoadSave_ReadFile(const char* path, int32_t* outLength);
char* LoadSave_ReadSaveFile(const char* name, int32_t* outLength);
char* LoadSave_ReadBundleFile(const char* name, int32_t* outLength);
// Writes the bytes under name in the save area, creating missing directories.
// 1 only when every byte was written and the file closed cleanly, else 0.
int LoadSave_WriteFile(const char* name, const void* data, int32_t length);
bool LoadSave_SaveFileExists(const char* name);
bool LoadSave_BundleFileExists(const char* name);
bool LoadSave_DeleteSaveFile(const char* name);
// Reads the bundle file and hands (data or null, length, user) to callback, which
// owns the data. 1 when name and callback were both given, else 0.
typedef void (*LoadSaveCallback)(void* data, int32_t length, void* user);
int LoadSave_LoadFileWithCallback(const char* name, LoadSaveCallback callback, void* user);
