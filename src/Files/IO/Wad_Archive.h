// The loaded game archive as the run holds it: the one block it was read into, the
// header's facts and pass 2's own tables. Runner/Wad reads the archive and fills
// these in; every floor above the data services reads them from here, so that a
// room, an object or a texture can ask where a text or a pointer lies without
// knowing how the archive is walked.
//
// The block lives (and stays writable) for the run; readers keep pointers into it.
#pragma once
#include <cstdint>

struct WadHeaderInfo
{
    const uint8_t* header = nullptr; // the header payload
    uint32_t headerSize = 0;
    uint8_t debuggerDisabled = 1;
    uint8_t version = 0;
    const char* configName = "Default";
    const char* gameName = ""; // the header's second word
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

// The options chunk's settings that their readers read (Option_Load fills them in,
// Option_Reset makes them fresh; the constants are owned, Option_FreeConstants).
struct OptionConstant
{
    char* name;
    char* value;
};

struct GameOptions
{
    bool cursorShown = true;
    bool collisionCompatibility = false;
    bool strictJSON = false;
    bool audioThrowOnError = false;
    bool oldInstanceFunctions = false;
    uint32_t windowColour = 0xFFFFFF;
    uint32_t drawColour = 0, defaultDrawColour = 0;
    int32_t versionMajor = 0, versionMinor = 0, versionBuild = 0, versionRevision = 0;
    OptionConstant* constants = nullptr;
    int32_t constantCount = 0;
};
extern GameOptions g_Options;

// The block pass 1 took over, and its size; null and 0 when no archive is loaded.
struct WadBlock
{
    uint8_t* block = nullptr;
    uint32_t size = 0;
};
extern WadBlock g_WadBlock;

// True when p lies in the archive (both ends included).
bool Wad_Contains(const void* p);
// The NUL-terminated text at an absolute archive offset, null for 0 or a text
// that does not fit the archive.
const char* Wad_TextAt(uint32_t offset);
uint8_t* Wad_Block();
uint32_t Wad_Size();
