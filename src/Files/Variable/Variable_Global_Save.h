// The global variables' section of a saved game: the archive's global-variable
// count, the global-declaration flags and every member of the global store with
// its value in the binary value form. Every number is a little-endian s32.
//
// The reader checks the whole section against the bytes really there before it
// changes anything: a truncated or inconsistent section is refused (reported,
// false) and leaves the flags and the globals as they were.
#pragma once
#include <cstdint>

class IBuffer;

void Variable_Global_Save(IBuffer* buffer);
// restoreAll: a load from a file (every value); false: a game queued from a buffer,
// whose struct and accessor values are dropped.
bool Variable_Global_Load(IBuffer* buffer, bool restoreAll);
// The two halves of a load, for a reader that checks a whole stream before it
// changes anything. CheckSave reads the section from the position without
// storing anything (the position ends past it); ApplySave reads a checked
// section from its start and stores it, raising nothing.
inline constexpr int32_t SAVED_GLOBALS_OK = 0, SAVED_GLOBALS_DAMAGED = 1, SAVED_GLOBALS_OTHER_BUILD = 2,
                         SAVED_GLOBALS_OTHER_COUNT = 3; // another member count: still loadable
int32_t Variable_Global_CheckSave(IBuffer* buffer);
bool Variable_Global_ApplySave(IBuffer* buffer, bool restoreAll);
