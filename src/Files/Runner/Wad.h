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
#include <cstdint>

struct WadHeaderInfo
{
    const uint8_t* header = nullptr; // the header payload
    uint32_t headerSize = 0;
    uint8_t debuggerDisabled = 1;
    uint8_t version = 0;
    const char* configName = "Default";
    const char* projectName = "";
    const char* displayName = "";
    int32_t gameId = 0;
    uint32_t lastInstanceId = 0, lastTileId = 0;
    int32_t windowWidth = 800, windowHeight = 480;
    uint32_t infoFlags = 0;
    bool steam = false;
    uint64_t featureMask = ~0ull;
    int32_t debuggerPort = 6502;
    // The room order: count entries at roomOrder (inside the archive), null when none.
    uint32_t roomCount = 0;
    const uint8_t* roomOrder = nullptr;
    double gameSpeed = 0.0;   // version 14+; 0 when the header gives none
    int32_t headerChunks = 0; // header chunks met by pass 1
};
extern WadHeaderInfo g_WadHeader;

// Pass 2's own tables: the language table, the feature names, the game-end scripts.
struct WadLanguageInfo
{
    int32_t languageCount = 0, keyCount = 0;
    int32_t current = -1;
    const uint8_t* table = nullptr;
};
extern WadLanguageInfo g_Language;
struct WadIndexList
{
    uint32_t count = 0;
    const uint8_t* indices = nullptr; // count u32 code indices
};
extern WadIndexList g_GameEndScripts; // LFEN
extern char** g_FeatureNames;         // FEAT, copied
extern int32_t g_FeatureCount;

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
// True when p lies in the archive (both ends included).
bool Wad_Contains(const void* p);
// The NUL-terminated text at an absolute archive offset, null for 0 or a text
// that does not fit the archive.
const char* Wad_TextAt(uint32_t offset);
uint8_t* Wad_Block();
uint32_t Wad_Size();
const char* Wad_Error();
uint32_t Wad_CodeCount();
void Wad_Free();

// Reads a whole file into a MemoryManager block; null when it cannot be read.
uint8_t* Wad_ReadFile(const char* path, uint32_t* size);
