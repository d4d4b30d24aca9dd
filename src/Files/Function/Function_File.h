// The file builtins: binary and text files over the memory-backed file layer,
// the file system and file search, file names, the runner's parameters and
// environment, INI files, HTTP (Function_Http), JSON (Function_Json), ZIP
// extraction and creation and CSV loading.
//
// Every name a script gives resolves inside the save area or the bundle
// (LoadSave's path rule, with links followed); a name that leaves both is
// refused with the builtin's own failure message and touches nothing. Writes
// go to the save area only.
//
// Slots: binary and text files each have slots 1..31 (0 is never handed out).
// File_CloseAll at game end closes every open file (writable ones are written
// back) and writes a changed INI back.
#pragma once
#include <cstdint>
#include <string>

// Empties both slot tables and registers the family's builtins in their order.
void InitFileFunctions();
// Closes every open binary and text file (writing back writable ones) and
// forgets the search list and the open INI (written back first when it changed).
void File_CloseAll();
// Creates the missing directories of the path up to its last "/" or "\\".
void File_CreateParentDirectory(const std::string& path);
