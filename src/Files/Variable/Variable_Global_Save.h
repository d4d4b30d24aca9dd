// The global variables' section of a saved game: the archive's global-variable
// count, the global-declaration flags and every member of the global store with
// its value in the binary value form. Every number is a little-endian s32.
//
// The reader checks the whole section against the bytes really there before it
// changes anything: a truncated or inconsistent section is refused (reported,
// false) and leaves the flags and the globals as they were.
#pragma once

class IBuffer;

void Variable_Global_Save(IBuffer* buffer);
// restoreAll: a load from a file (every value); false: a game queued from a buffer,
// whose struct and accessor values are dropped.
bool Variable_Global_Load(IBuffer* buffer, bool restoreAll);
