// The host's directories: the bundle, the save area, the cache and temporary
// directories and the executable, behind the platform interface that the file
// layer reads (iOS_GetBundlePath and friends, through g_PathHostOps in
// Files/IO/IO_Paths.h).
//
// The bundle is the directory that holds `games/` (the archive is given as
// `-game BUNDLE/games/game.ios`); the save area is `--save-dir DIR`, else
// `$XDG_DATA_HOME/<game name>/` (`$HOME/.local/share/<game name>/` when the
// variable is unset); the cache is `$XDG_CACHE_HOME/<game name>/` (or
// `$HOME/.cache/...`) followed by the runner's own folder; the temporary
// directory is `$TMPDIR` or /tmp. The game name is the archive's display name,
// else its project name, else "Ludoforge". Every path is absolute, standardised and
// ends with "/". The paths are computed together on first use and then stay the
// same until a setter (the runner at start-up, tests) changes them or
// iOS_ClearPathsComputed asks for them again (start-up, once the archive header
// has named the game; the device identifier is read again from the new save area).
#pragma once

// Takes `-game PATH` and `--save-dir DIR` from a command line (other tokens are
// ignored). The bundle becomes the directory above the archive's `games/` folder
// (the archive's own directory when it is not in one), the working directory the
// archive's directory. False when --save-dir lacks its value.
bool HostPaths_ParseCommandLine(int argc, char** argv);
// Each takes effect at once; null returns that path to its default.
void HostPaths_SetBundleDirectory(const char* directory);
void HostPaths_SetSaveDirectory(const char* directory);
void HostPaths_SetCacheDirectory(const char* directory);
void HostPaths_SetTempDirectory(const char* directory);
// Back to every default (tests).
void HostPaths_Reset();
