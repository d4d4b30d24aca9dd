// The game archive: the FORM container, its two chunk walks and the debug companion.
//
// The archive is read whole into one block that lives (and stays writable) for the
// run; readers keep pointers into it. Every chunk's extent, the string table, the
// code entries and each header field are checked against the file before use: a
// malformed archive fails the load with a message (Wad_Error), never a crash. A
// FORM size word that does not match the file fails both passes.
//
// Pass 1 (Wad_ReadHeader, start-up "Get Resolution"), in file order: STRG, VARI,
// EXTN, CODE count, the header (GEN8/GEN7/GENL, every version), which also
// registers the builtins (InitLFLFunctions). Other tags are left for pass 2.
// Pass 2 (LoadGameData, when the game loads): resets the asset managers, creates
// the global scope and hands every chunk to its reader by the chunk table; an
// unknown tag (GEN7 and GENL among them) fails the load after the walk.
//
// The asset readers of pass 2 whose subsystems do not exist (sprites, sounds, ...) are
// hooks that do nothing; the reference patching of old bytecode is the code loader's.
#pragma once
#include "Files/IO/Wad_Archive.h"

#include <cstdint>

// The header's room-order list from byte offset 44/100/104/112/120/124/128 by version.
uint32_t Wad_RoomListOffset(uint8_t version);

// Pass 1. Takes ownership of block (from the MemoryManager). False with Wad_Error
// set when the archive is malformed.
bool Wad_ReadHeader(uint8_t* block, uint32_t size);
// Pass 2 over the archive of pass 1 (block and size must be those): false when
// the archive is missing or malformed, a reader failed or an unknown chunk was met.
bool LoadGameData(uint8_t* block, uint32_t size);
// Second-pass header reader; 1.
int Gen8_Load(const uint8_t* payload, uint32_t size);
// Takes over the debug companion's bytes (may be null); binds it once pass 1 has
// counted the code entries. A missing or malformed file is ignored.
bool Wad_LoadDebugInfo(uint8_t* block, uint32_t size);
// The debug record of a code entry, null when none.
const uint8_t* Wad_GetDebugInfo(int32_t codeIndex);
const char* Wad_Error();
uint32_t Wad_CodeCount();
void Wad_Free();

// Reads a whole file into a MemoryManager block; null when it cannot be read.
uint8_t* Wad_ReadFile(const char* path, uint32_t* size);
