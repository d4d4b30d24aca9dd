// LoadSaveFile: the memory-backed file handle of the script file builtins, the
// secure ds_map files, saved games, file digests and the PNG writer.
//
// The open reads the whole file (bundle first, then the save area) into a growing
// byte block; reads, writes and seeks work on the block; the close writes the
// whole block to the save area in one piece when the handle is writable. Nothing
// reaches the disk before the close, and a handle that is never closed writes
// nothing. Text mode ("t") skips a UTF-8 byte-order mark at the start;
// LoadSave_FWriteText writes line feeds as CR LF.
//
// Modes: "t" text, "r" read, "a" read and append at the end, "w" write, "+" write.
// A read-only open of a file that exists nowhere gives null; a writable one starts
// empty.
//
// The block is the handle's own.
#pragma once
#include <cstddef>
#include <cstdint>

struct LoadSaveBlock
{
    uint8_t* data;
    int64_t used;     // bytes of the file
    int64_t capacity; // bytes allocated
    int64_t position; // may lie beyond used (LoadSave_FGetC steps on at the end)
};

struct LoadSaveFile
{
    LoadSaveBlock* buffer;
    uint8_t textMode;
    char* saveName; // writable handles only
    uint8_t writeBack;
};

LoadSaveFile* LoadSave_FOpen(const char* name, const char* mode);
// A read-only handle over a copy of length bytes; it has no name, so closing it
// writes nothing. Null when memory ran out.
LoadSaveFile* LoadSave_FOpenMemory(const void* data, size_t length);
// Writes a writable handle back, then frees it. True only when the write succeeded.
bool LoadSave_FClose(LoadSaveFile* file);
int64_t LoadSave_FTell(LoadSaveFile* file);
// origin 0 start, 1 current, 2 end (clamped to the file); others do not move.
int64_t LoadSave_FSeek(LoadSaveFile* file, int64_t offset, int origin);
bool LoadSave_FEOF(LoadSaveFile* file);
bool LoadSave_FEOLN(LoadSaveFile* file);
// The byte as a signed char; -1 at the end, where the position still moves on.
int LoadSave_FGetC(LoadSaveFile* file);
// Skips white space, parses a number (C rules, never past the end of the data);
// the count of characters used, 0 (and 0.0) for none.
int LoadSave_FReadReal(LoadSaveFile* file, double* out);
// size * count raw bytes; the number of whole items transferred.
size_t LoadSave_FRead(void* destination, size_t size, size_t count, LoadSaveFile* file);
size_t LoadSave_FWrite(const void* source, size_t size, size_t count, LoadSaveFile* file);
// Writes text with every line feed not after a carriage return as CR LF; the
// number of bytes written.
int64_t LoadSave_FWriteText(LoadSaveFile* file, const char* text);
