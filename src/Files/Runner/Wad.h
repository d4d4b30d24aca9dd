// The game archive: the FORM container, its chunk walk and the debug companion.
//
// The archive is read whole into one block that lives for the run; readers keep
// pointers into it. Every chunk's extent, the string table and the code entries
// are checked before anything uses them: a malformed archive fails the load with
// a message (Wad_Error), never a crash.
//
// Pass 1 (Wad_ReadHeader): GEN8/GEN7/GENL header, STRG, VARI, CODE count.
// Pass 2 (Wad_LoadGameData): CODE conversion of old bytecode, FUNC.
//
// Not yet: every asset chunk reader of the second pass, options.ini, the
// extension chunk, InitLFLFunctions — each comes with the subsystem that owns it.
//
// Depends on: Files/Code (Code_Main, Code_Load), Platform/MemoryManager.
#pragma once
#include <cstdint>

struct WadHeaderInfo
{
    const uint8_t* header = nullptr; // GEN8 payload
    uint8_t debuggerDisabled = 1;
    uint8_t version = 0;
    const char* configName = "Default";
    const char* projectName = "";
    const char* displayName = "";
    int32_t gameId = 0;
};
extern WadHeaderInfo g_WadHeader;

// Takes ownership of block (from the MemoryManager). False with Wad_Error set when
// the archive is malformed.
bool Wad_ReadHeader(uint8_t* block, uint32_t size);
bool Wad_LoadGameData();
// Reads the debug companion file's bytes (taken over; may be null).
bool Wad_LoadDebugInfo(uint8_t* block, uint32_t size);
// True when p lies in the archive (both ends included).
bool Wad_Contains(const void* p);
const char* Wad_Error();
uint32_t Wad_CodeCount();
void Wad_Free();

// Reads a whole file into a MemoryManager block; null when it cannot be read.
uint8_t* Wad_ReadFile(const char* path, uint32_t* size);
