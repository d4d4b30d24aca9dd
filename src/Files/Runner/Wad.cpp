// The FORM container walks, the header, the chunk table and the debug file.
//
// Index: [SECTION] helpers, [SECTION] pass 1, [SECTION] pass 2, [SECTION] debug file.
#include "Files/Runner/Wad.h"
#include "Files/Audio/Audio_Sound.h"

#include "Files/Code/Code_Load.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Source.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Run/GR_RoomDraw.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Font/Font_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Option/Option_Main.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Run/Run_State.h"
#include "Files/IO/Runner_CommandLine.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Background/Background_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sequence/AnimCurve_Main.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Effect/Effect_Manager.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Support/Support_Tags.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Files/UILayer/UILayer.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"
#include "Platform/Words.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
// Describes one chunk of a FORM container by offsets from the container's start. Walk fills these
// records for both the archive and the debug file, and by then the payload is known to lie inside
// the container, so readers can trust offset and size without repeating that check.
struct Chunk
{
    uint32_t tag;
    uint32_t offset; // of the payload
    // Counts the payload alone; the eight header bytes (tag and size) before it are not included.
    uint32_t size;
};

// The block lives in the loaded archive's record (Files/IO/Wad_Archive), where the
// floors below start-up read it.
uint8_t*& g_block = g_WadBlock.block;
uint32_t& g_size = g_WadBlock.size;
// Owned here and released by FreeDebugFile. The debug-info chunk, source texts and position
// records all point into this block, so it must outlive them.
uint8_t* g_debug = nullptr;
uint32_t g_debugSize = 0;
bool g_firstPassOk = false;        // pass 2 walks only what pass 1 accepted whole
uint8_t* g_pendingDebug = nullptr; // taken over before pass 1 has counted the code
uint32_t g_pendingDebugSize = 0;
// Points into g_debug at the payload of the DBGI chunk and is not a separate allocation, so
// FreeDebugFile only clears it.
const uint8_t* g_dbgi = nullptr;
uint32_t g_dbgiSize = 0;
// Both tables have one slot per code entry, indexed by code index. The arrays are allocated here,
// while the texts and records they point to belong to g_debug.
const char** g_debugSources = nullptr;
const uint32_t** g_debugPositions = nullptr;
// Holds a single message, so a later failure replaces an earlier one. Wad_ReadHeader empties it at
// the start of each load.
char g_error[512];

// Stores and prints the message, then returns false so that a check can report and leave in one
// statement. The format attribute lets the compiler check the arguments against the format text.
bool Fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
bool Fail(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vsnprintf(g_error, sizeof g_error, fmt, args);
    va_end(args);
    g_ConsoleOutput.Output("%s\n", g_error);
    return false;
}


// Packs four characters with the first in the lowest byte, matching a little-endian read of the
// file: "GEN8" becomes 0x384E4547. The casts to uint8_t stop a negative char from spilling ones
// into the higher bytes, and the array type accepts only four-character literals.
constexpr uint32_t Tag(const char (&t)[5])
{
    return (uint32_t)(uint8_t)t[0] | (uint32_t)(uint8_t)t[1] << 8 | (uint32_t)(uint8_t)t[2] << 16 |
           (uint32_t)(uint8_t)t[3] << 24;
}

// For error messages about damaged files: bytes outside printable ASCII become '?', so a corrupt
// tag cannot put control characters or an early NUL into the text. ChunkName does the same job
// without this filter.
void TagText(uint32_t tag, char out[5])
{
    for (int i = 0; i < 4; ++i)
    {
        char c = (char)(tag >> (8 * i));
        out[i] = (c >= 32 && c < 127) ? c : '?';
    }
    out[4] = 0;
}

// Walks a FORM container's chunks into out (at most max); false when a chunk
// header or payload runs past the end.
bool Walk(const uint8_t* block, uint32_t size, Chunk* out, int32_t max, int32_t* count, const char* what)
{
    *count = 0;
    // Starts after the FORM tag and its size word. In a container of 20 bytes, a chunk at 8 has
    // its payload at 16; with a size of 4 the next offset is 20 and the walk ends.
    for (uint32_t o = 8; o < size;)
    {
        if (size - o < 8) return Fail("Malformed %s: chunk header at %u runs past the end", what, o);
        Chunk c{Words_ReadU32(block + o), o + 8, Words_ReadU32(block + o + 4)};
        // The remaining space is found by subtraction because offset + size could wrap around 32
        // bits and make a huge size look small. The check above guarantees that c.offset is not
        // past the end, so the subtraction itself cannot go below zero.
        if (c.size > size - c.offset)
        {
            char t[5];
            TagText(c.tag, t);
            return Fail("Malformed %s: chunk %s at %u (%u bytes) runs past the end", what, t, o, c.size);
        }
        // The limit is tested before the store, so out receives at most max records and a
        // container with exactly max chunks is still accepted.
        if (*count >= max) return Fail("Malformed %s: more than %d chunks", what, max);
        out[(*count)++] = c;
        o = c.offset + c.size;
    }
    return true;
}

// An archive with more chunks than this is not one the authoring tool writes.
constexpr int32_t MAX_CHUNKS = 4096;
// Filled once by pass 1 and walked again by pass 2, which relies on the extents checked then and
// does not parse the container a second time.
Chunk g_chunks[MAX_CHUNKS];
int32_t g_chunkCount = 0;

// A header text; the archive lives as long as the run, so the text is used in place.
const char* HeaderText(const uint8_t* h, uint32_t size, uint32_t at, const char* none)
{
    // Older or shorter headers may end before this field; the caller's default then stands in, as
    // it does when the stored reference leads to no text.
    if (at + 4 > size) return none;
    const char* t = Wad_TextAt(Words_ReadU32(h + at));
    return t ? t : none;
}

// Checks the entire string table before publishing it in g_StringTable, so a malformed table fails
// the load with the previous table record left as it was.
bool ReadStrings(const Chunk& c)
{
    if (c.size < 4) return Fail("Malformed archive: string table of %u bytes", c.size);
    uint32_t count = Words_ReadU32(g_block + c.offset);
    // Dividing the available bytes avoids the overflow that 4 * count could produce. A table of 16
    // bytes has room for (16 - 4) / 4 = 3 offsets.
    if (count > (c.size - 4) / 4)
        return Fail("Malformed archive: %u strings in a table of %u bytes", count, c.size);
    const uint8_t* offsets = g_block + c.offset + 4;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t off = Words_ReadU32(offsets + 4 * i);
        // A zero offset marks an entry without text and is accepted.
        if (off == 0) continue;
        // The entry points at the length word; the text and its NUL follow.
        if (off > g_size || g_size - off < 5)
            return Fail("Malformed archive: string %u lies outside the archive", i);
        uint32_t len = Words_ReadU32(g_block + off);
        // Five bytes are set aside for the length word and the NUL. With an archive of 100 bytes
        // and an entry at 90, len may be at most 5, which puts the NUL at byte 99, the last one.
        if (len > g_size - off - 5 || g_block[off + 4 + len] != 0)
            return Fail("Malformed archive: string %u (%u bytes) does not fit the archive", i, len);
    }
    g_StringTable.count = (int32_t)count;
    g_StringTable.offsets = offsets;
    return true;
}

// Validates each entry and its bytecode range, then publishes the table in g_CodeArchive. The
// entries stay in the archive block and are not copied. haveCode is set last, and
// Wad_LoadDebugInfo uses it to tell whether the entry count is known.
bool ReadCodeEntries(const Chunk& c, bool newFormat)
{
    if (c.size < 4) return Fail("Malformed archive: code chunk of %u bytes", c.size);
    uint32_t count = Words_ReadU32(g_block + c.offset);
    if (count > (c.size - 4) / 4)
        return Fail("Malformed archive: %u code entries in %u bytes", count, c.size);
    const uint32_t end = c.offset + c.size;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t e = Words_ReadU32(g_block + c.offset + 4 + 4 * i);
        // A new-format entry has five words: name, length, one word not read here, a relative
        // bytecode offset and a start offset. The old format has only name and length, with the
        // bytecode directly behind them.
        uint32_t fixed = newFormat ? 20 : 8;
        if (e < c.offset || e > end || end - e < fixed)
            return Fail("Malformed archive: code entry %u lies outside the code", i);
        uint32_t nameOff = Words_ReadU32(g_block + e);
        if (nameOff && !Wad_TextAt(nameOff)) return Fail("Malformed archive: code entry %u has a bad name", i);
        uint32_t length = Words_ReadU32(g_block + e + 4);
        int64_t codeAt;
        if (newFormat)
        {
            // The stored offset is signed and counts from its own position at e + 12, so the
            // bytecode may lie before the entry. For e = 1000 and a stored -212 the code begins at
            // 800. The sum is done in 64 bits so that a wild offset shows up as out of range and
            // does not wrap.
            codeAt = (int64_t)e + 12 + Words_ReadI32(g_block + e + 12);
            uint32_t start = Words_ReadU32(g_block + e + 16);
            // Equality passes, so an entry may start exactly at the end of its bytecode.
            if (start > length)
                return Fail("Malformed archive: code entry %u starts at %u of %u bytes", i, start, length);
        }
        else
            codeAt = (int64_t)e + 8;
        // The first two tests put codeAt inside the chunk, which makes the narrowing cast and the
        // subtraction in the third one valid.
        if (codeAt < c.offset || codeAt > end || length > end - (uint32_t)codeAt)
            return Fail("Malformed archive: the bytecode of code entry %u lies outside the code", i);
    }
    g_CodeArchive.haveCode = true;
    g_CodeArchive.entryCount = (int32_t)count;
    g_CodeArchive.entryOffsets = g_block + c.offset + 4;
    g_CodeChunkRange.begin = c.offset;
    g_CodeChunkRange.end = end;
    return true;
}

// The room list and the speed, shared by both passes.
void ReadRoomsAndSpeed(const uint8_t* h, uint32_t size, uint8_t v)
{
    // The defaults are set first because the returns below leave early: a header too short for the
    // list yields no rooms and a speed of 0, not values left from an earlier read.
    g_WadHeader.roomCount = 0;
    g_WadHeader.roomOrder = nullptr;
    g_WadHeader.gameSpeed = 0.0;
    uint32_t at = Wad_RoomListOffset(v);
    if (size < at + 4) return;
    uint32_t n = Words_ReadU32(h + at);
    if (n > (size - at - 4) / 4) return;
    g_WadHeader.roomCount = n;
    // Points at the room indices inside the archive, so the list is valid only while the block is.
    g_WadHeader.roomOrder = n ? h + at + 4 : nullptr;
    // The speed follows the room list after a gap of 40 bytes, so its place depends on the room
    // count. With version 14 and 3 rooms it is at 128 + 4 + 12 + 40 = 184, and the header must
    // have at least 188 bytes for it to be read.
    uint32_t speedAt = at + 4 + 4 * n + 40;
    if (v >= 14 && speedAt <= size - 4)
    {
        g_WadHeader.gameSpeed = FrameTimer::ClampRate(Words_ReadF32(h + speedAt));
    }
}

void ReadWindow(const uint8_t* h, uint32_t size, uint8_t v)
{
    // The last field read ends at byte 72. For an older version or a shorter header the window
    // fields keep their present values.
    if (v < 8 || size < 72) return;
    g_WadHeader.windowWidth = (int32_t)Words_ReadU32(h + 60);
    g_WadHeader.windowHeight = (int32_t)Words_ReadU32(h + 64);
    g_WadHeader.infoFlags = Words_ReadU32(h + 68);
    // The command line wins over the archive here. Both passes read the flags through this
    // function, so the bit is cleared again when pass 2 reloads them.
    if (g_CommandLineSettings.inAWindow) g_WadHeader.infoFlags &= ~1u;
}

bool ReadHeaderChunk(const Chunk& c)
{
    // 44 bytes cover the fields read without a further check, the last being the project name
    // reference at 40. Fields beyond that depend on version and size.
    if (c.size < 44) return Fail("Malformed archive: header of %u bytes", c.size);
    g_ReleaseConsoleOutput.Output("Get Header Information");
    const uint8_t* h = g_block + c.offset;
    g_WadHeader.header = h;
    g_WadHeader.headerSize = c.size;
    g_WadHeader.debuggerDisabled = h[0];
    const uint8_t v = h[1];
    g_WadHeader.version = v;
    g_WadHeader.configName = HeaderText(h, c.size, 8, "Default");
    g_WadHeader.gameName = HeaderText(h, c.size, 4, "");
    g_WadHeader.lastInstanceId = Words_ReadU32(h + 12);
    g_WadHeader.lastTileId = Words_ReadU32(h + 16);
    g_WadHeader.gameId = (int32_t)Words_ReadU32(h + 20);
    g_WadHeader.projectName = HeaderText(h, c.size, 40, "");
    ReadWindow(h, c.size, v);
    g_WadHeader.steam = (g_WadHeader.infoFlags & 0x1000) != 0;
    // The archive can switch this setting on but does not switch it off, so a value already set
    // from elsewhere survives.
    if (g_WadHeader.steam) g_CommandLineSettings.steam = true;
    if (v >= 10) g_WadHeader.displayName = HeaderText(h, c.size, 100, "");
    // All features count as present unless a header of version 12 or later, with at least 120
    // bytes, supplies its own mask.
    g_WadHeader.featureMask = ~0ull;
    if (v >= 12 && c.size >= 120)
    {
        // The low word is sign-extended before the high word joins it.
        int32_t low = (int32_t)Words_ReadU32(h + 112);
        // Sign extension means that a low word with bit 31 set, such as 0x80000000, turns on all
        // the upper 32 bits whatever the high word holds. With bit 31 clear the two words are
        // simply joined.
        g_WadHeader.featureMask = (uint64_t)(int64_t)low | (uint64_t)Words_ReadU32(h + 116) << 32;
    }
    if (v >= 14 && c.size >= 128) g_WadHeader.debuggerPort = (int32_t)Words_ReadU32(h + 124);
    ReadRoomsAndSpeed(h, c.size, v);
    // Version 15 and up use the longer code entries. Pass 1 handles chunks in file order, and
    // ReadCodeEntries receives this flag, so the header has to come before the code chunk for the
    // right layout to be chosen.
    g_CodeArchive.newFormat = v > 14;
    ++g_WadHeader.headerChunks;
    // The builtin registry refuses a second registration of a name, so a second
    // header chunk keeps the builtins of the first.
    if (g_WadHeader.headerChunks == 1)
    {
        g_ReleaseConsoleOutput.Output("InitLFLFunctions");
        InitLFLFunctions();
    }
    return true;
}

// Copies the four tag bytes unchanged and returns out, so the call can be used directly as a print
// argument. The caller supplies the buffer, and the result lives as long as that buffer.
const char* ChunkName(uint32_t tag, char out[5])
{
    for (int i = 0; i < 4; ++i)
        out[i] = (char)(tag >> (8 * i));
    out[4] = 0;
    return out;
}

// The index list of GLOB and LFEN: u32 count, count u32 code indices.
bool ReadIndexList(const uint8_t* p, uint32_t size, WadIndexList* out)
{
    *out = WadIndexList{};
    if (size < 4) return false;
    uint32_t n = Words_ReadU32(p);
    if (n > (size - 4) / 4) return false;
    out->count = n;
    out->indices = p + 4;
    return true;
}

// False means malformed. A table with no languages or no keys is valid and leaves g_Language in
// its default state. On success the table pointer refers to the archive block, with no copy made.
bool LanguageLoad(const uint8_t* p, uint32_t size)
{
    g_Language = WadLanguageInfo{};
    if (size < 12) return false;
    int32_t languages = (int32_t)Words_ReadU32(p + 4), keys = (int32_t)Words_ReadU32(p + 8);
    // The counts were read as signed, so a stored value above 0x7FFFFFFF appears negative and is
    // treated as an empty table as well.
    if (languages < 1 || keys < 1) return true;
    // The table must hold K key names and L records of 2 + K references.
    uint64_t need = 12 + 4ull * (uint64_t)keys + 4ull * (uint64_t)languages * (2ull + (uint64_t)keys);
    if (need > size) return false;
    g_Language.languageCount = languages;
    g_Language.keyCount = keys;
    g_Language.current = 0;
    g_Language.table = p;
    return true;
}

// Frees the copied names before the array that holds them. Resetting the pointer and count makes a
// repeated call find no names, which matters because FeatureLoad, LoadGameData and Wad_Free all
// call it.
void FreeFeatures()
{
    for (int32_t i = 0; i < g_FeatureCount; ++i)
        MemMgr_Free(g_FeatureNames[i]);
    MemMgr_Free(g_FeatureNames);
    g_FeatureNames = nullptr;
    g_FeatureCount = 0;
}

// Replaces the current list with copies of the names, which are therefore owned here and released
// by FreeFeatures, unlike most texts that are used in place.
bool FeatureLoad(const uint8_t* p, uint32_t size)
{
    FreeFeatures();
    if (size < 4) return false;
    uint32_t n = Words_ReadU32(p);
    if (n > (size - 4) / 4) return false;
    g_FeatureNames = n ? (char**)MemMgr_Alloc(sizeof(char*) * n) : nullptr;
    if (n && !g_FeatureNames) return false;
    for (uint32_t i = 0; i < n; ++i)
    {
        const char* t = Wad_TextAt(Words_ReadU32(p + 4 + 4 * i));
        // A reference that leads to no text becomes an empty name, so the positions of the other
        // features do not shift.
        if (!t) t = "";
        size_t len = strlen(t);
        char* c = (char*)MemMgr_Alloc(len + 1);
        if (c) memcpy(c, t, len + 1);
        // The count grows with each stored slot, so FreeFeatures visits exactly the slots filled
        // so far.
        g_FeatureNames[g_FeatureCount++] = c;
    }
    return true;
}

// Declared early because pass 1 calls it, while its body needs Wad_LoadDebugInfo and stands after
// that function.
void BindPendingDebugInfo();
} // namespace

// Returns the shared buffer itself, so a caller that wants to keep the text past the next failure
// or load must copy it.
const char* Wad_Error()
{
    return g_error;
}
uint32_t Wad_CodeCount()
{
    return (uint32_t)g_CodeArchive.entryCount;
}

// =============================================================================
// [SECTION] pass 1
// =============================================================================

uint32_t Wad_RoomListOffset(uint8_t version)
{
    // The list sits behind the fixed fields, which grew with the versions. Version 10 adds the
    // display name at 100 and so moves the list to 104; version 12 has the feature mask at 112 to
    // 119, giving 120; version 14 has the debugger port at 124, giving 128.
    if (version < 8) return 44;
    if (version < 10) return 100;
    if (version == 10) return 104;
    if (version == 11) return 112;
    if (version == 12) return 120;
    if (version == 13) return 124;
    return 128;
}

bool Wad_ReadHeader(uint8_t* block, uint32_t size)
{
    // The debug companion may have been handed over already for this archive.
    uint8_t* pendingDebug = g_pendingDebug;
    uint32_t pendingDebugSize = g_pendingDebugSize;
    // Wad_Free releases whatever is pending, so the companion is taken out of the global first and
    // put back afterwards. Without this, debug data handed over for the new archive would be freed
    // along with the old one.
    g_pendingDebug = nullptr;
    Wad_Free();
    g_pendingDebug = pendingDebug;
    g_pendingDebugSize = pendingDebugSize;
    g_error[0] = 0;
    // Ownership passes here, before any check, so a refused block is still held and is released by
    // the next Wad_Free. The caller must not free it after a failure.
    g_block = block;
    g_size = size;
    g_CodeArchive = CodeArchiveInfo{};
    g_CodeArchive.base = block;
    g_CodeArchive.end = block + size;
    // The size word leaves out the eight bytes of the FORM header: a file of 20 bytes must store
    // 12.
    if (!block || size < 8 || Words_ReadU32(block + 4) != size - 8)
        return Fail("Error attempting to load wad file with unexpected size %d szFORM %d\n", (int)size,
                    block && size >= 8 ? (int)Words_ReadU32(block + 4) : 0);
    // A container without chunks cannot hold a game (pass 2 would load nothing).
    if (size < 9) return Fail("Malformed archive: the archive holds no chunks");
    // Every chunk's extent is checked before any reader runs.
    if (!Walk(block, size, g_chunks, MAX_CHUNKS, &g_chunkCount, "archive"))
    {
        // Walk may have recorded some chunks before it failed; dropping them keeps a partial table
        // from being used.
        g_chunkCount = 0;
        return false;
    }

    bool sawVari = false;
    Extension_Reset();
    for (int32_t i = 0; i < g_chunkCount; ++i)
    {
        const Chunk& c = g_chunks[i];
        // An empty chunk counts as absent. An empty VARI therefore leaves sawVari false, and the
        // fallback after the loop runs.
        if (c.size == 0) continue;
        uint8_t* p = block + c.offset;
        if (c.tag == Tag("STRG"))
        {
            g_ReleaseConsoleOutput.Output("ID_STRG");
            if (!ReadStrings(c)) return false;
        }
        else if (c.tag == Tag("VARI"))
        {
            g_ReleaseConsoleOutput.Output("VARI_Load()");
            Code_ClearLoadError();
            sawVari = true;
            // A false result fails the load only when the loader also left a message, which is why
            // the error text is cleared beforehand: an old message would be taken for a new
            // failure.
            if (!VARI_Load(p, c.size, block) && Code_LoadError()[0]) return Fail("%s", Code_LoadError());
        }
        else if (c.tag == Tag("EXTN"))
        {
            if (!Extension_LoadChunk(p, c.size, block, size)) return Fail("Malformed archive: the extensions chunk");
        }
        else if (c.tag == Tag("CODE"))
        {
            g_ReleaseConsoleOutput.Output("Code_Load()");
            if (!ReadCodeEntries(c, g_CodeArchive.newFormat)) return false;
        }
        else if (c.tag == Tag("GEN8") || c.tag == Tag("GEN7") || c.tag == Tag("GENL"))
        {
            if (!ReadHeaderChunk(c)) return false;
        }
    }
    // The variable loader is still called when no such chunk was seen, with a null payload and
    // size 0.
    if (!sawVari) VARI_Load(nullptr, 0, block);
    // Without an extension chunk the tables are built empty.
    Extension_Prepare();
    // Has to wait until the loop has ended, since the debug tables are sized by the number of code
    // entries.
    BindPendingDebugInfo();
    // Set after all checks have passed. Each earlier return leaves it false, as Wad_Free set it,
    // and LoadGameData then refuses the archive.
    g_firstPassOk = true;
    return true;
}

// =============================================================================
// [SECTION] pass 2
// =============================================================================

int Gen8_Load(const uint8_t* payload, uint32_t size)
{
    // The result is 1 here too, so it does not tell a caller whether the header was read. The pass
    // 2 loop ignores it.
    if (!payload || size < 44) return 1;
    g_WadHeader.header = payload;
    g_WadHeader.headerSize = size;
    const uint8_t v = payload[1];
    g_WadHeader.version = v;
    g_RunState.gameId = (int32_t)Words_ReadU32(payload + 20);
    memcpy(g_RunState.gameGuid, payload + 24, 16);
    g_WadHeader.lastInstanceId = Words_ReadU32(payload + 12);
    g_WadHeader.lastTileId = Words_ReadU32(payload + 16);
    // Reads the same fields as pass 1 through the shared helpers, so the version limits and the
    // window override apply equally in both passes.
    ReadWindow(payload, size, v);
    ReadRoomsAndSpeed(payload, size, v);
    Room_LoadOrder(g_WadHeader.roomOrder, g_WadHeader.roomCount);
    // Run-time ids count on from the highest id of every room, not only the ids
    // already placed: an id taken early would meet its placed owner in a later room.
    Room_SetLastInstanceId((int32_t)g_WadHeader.lastInstanceId);
    Room_SetLastTileId((int32_t)g_WadHeader.lastTileId);
    return 1;
}

bool LoadGameData(uint8_t* block, uint32_t size)
{
    g_ReleaseConsoleOutput.Output("initialise everything! %p, %u", (void*)block, size);
    // The asset managers start empty; those that do not exist have nothing to reset.
    Script_Init();
    Object_Init();
    Room_Init();
    Sprite_ResetTable();
    Font_FreeAll();
    Path_Clear();
    GR_TextureGroups_Free();
    GR_EmbeddedImages_Free();
    Option_Reset();
    g_CameraManager.DestroyAll();
    View_CreateDefaultCamera();
    Room_ResetFrameDraw();
    g_Language = WadLanguageInfo{};
    g_GameEndScripts = WadIndexList{};
    FreeFeatures();
    Runner_CreateGlobalScope();
    // The resets above have already run at this point, so a failed load leaves emptied managers
    // and not the assets of a previous game.
    if (!block || block != g_block || size != g_size) return Fail("Failed to load the game: no archive");
    // Returns without a new message so that Wad_Error still gives the reason pass 1 recorded.
    if (!g_firstPassOk) return false;
    // Pass 1 refused these already; a mismatched size word never reads as success.
    if (size < 9 || Words_ReadU32(block + 4) != size - 8)
        return Fail("Error attempting to load wad file with unexpected size %d szFORM %d\n", (int)size,
                    size >= 8 ? (int)Words_ReadU32(block + 4) : 0);
    Runner_CreateCodeBlocks();
    bool ok = true;
    char name[5];
    // A failed reader does not stop the walk: the remaining chunks are still processed, ok stays
    // false once cleared, and Wad_Error ends up with the last failure. A maintainer adding a chunk
    // should set ok only on failure, or an earlier error would be lost.
    for (int32_t i = 0; i < g_chunkCount; ++i)
    {
        const Chunk& c = g_chunks[i];
        ChunkName(c.tag, name);
        g_ReleaseConsoleOutput.Output("Process Chunk: %s   %u  (%4.2fMB)\n", name, c.size,
                                      c.size / 1048576.0);
        if (c.size == 0) continue;
        uint8_t* p = block + c.offset;
        const uint32_t t = c.tag;
        // The authoring tool writes each chunk once; a reader handed a second
        // table would drop or mix the first.
        bool twice = false;
        // Looks back for an earlier chunk with the same tag. Empty ones do not count because they
        // were skipped and loaded nothing.
        for (int32_t k = 0; k < i && !twice; ++k)
            twice = g_chunks[k].tag == t && g_chunks[k].size != 0;
        if (twice)
        {
            ok = Fail("Malformed archive: a second %s chunk", name);
            continue;
        }
        if (t == Tag("GEN8"))
            Gen8_Load(p, c.size);
        else if (t == Tag("OPTN"))
        {
            // An options chunk that cannot be read is reported but does not fail the load.
            if (!Option_Load(p, c.size))
                g_ConsoleOutput.Output("Options chunk of an unknown layout: ignored\n");
        }
        else if (t == Tag("LANG"))
        {
            if (!LanguageLoad(p, c.size)) ok = Fail("Malformed archive: the language chunk");
        }
        else if (t == Tag("EXTN") || t == Tag("STRG") || t == Tag("VARI") || t == Tag("DAFL") ||
                 t == Tag("HELP") || t == Tag("RASP") || t == Tag("PSPS") || t == Tag("STAT"))
        {
        }
        else if (t == Tag("SCPT"))
        {
            if (!Script_Load(p, c.size, block)) ok = Fail("Malformed archive: the script chunk");
        }
        else if (t == Tag("GLOB"))
        {
            // The count is checked here because Script_SetGlobalInit is handed the raw payload and
            // its result is not looked at.
            if (c.size < 4 || Words_ReadU32(p) > (c.size - 4) / 4)
                ok = Fail("Malformed archive: the global scripts chunk");
            else
                Script_SetGlobalInit(p, c.size);
        }
        else if (t == Tag("LFEN"))
        {
            if (!ReadIndexList(p, c.size, &g_GameEndScripts))
                ok = Fail("Malformed archive: the game-end chunk");
        }
        else if (t == Tag("CODE"))
        {
            // Clears any older text first, so that the message copied on failure belongs to this
            // chunk.
            Code_ClearLoadError();
            if (!Code_ConvertOldBytecode(p, block)) ok = Fail("%s", Code_LoadError());
        }
        else if (t == Tag("FUNC"))
        {
            Code_ClearLoadError();
            if (!FUNC_Load(p, c.size, block)) ok = Fail("%s", Code_LoadError());
        }
        else if (t == Tag("ROOM"))
        {
            if (!Room_Load(p, c.size, block, size, g_WadHeader.version))
                ok = Fail("Malformed archive: the room chunk");
        }
        else if (t == Tag("OBJT"))
        {
            if (!Object_Load(p, c.size, block, size, g_WadHeader.version))
                ok = Fail("Malformed archive: the object chunk");
        }
        else if (t == Tag("FEAT"))
        {
            if (!FeatureLoad(p, c.size)) ok = Fail("Malformed archive: the feature chunk");
        }
        else if (t == Tag("TPAG"))
        {
            if (!GR_Texture_LoadPageEntries(p, c.size, block, size))
                ok = Fail("Malformed archive: the texture page entries chunk");
        }
        else if (t == Tag("TGIN"))
        {
            // This reader reports two kinds of false. Only one with malformed set fails the load;
            // the other is tolerated. The same convention is used for embedded images, asset tags
            // and the audio chunks.
            bool malformed = false;
            if (!GR_TextureGroups_Load(p, c.size, block, size, &malformed) && malformed)
                ok = Fail("Malformed archive: the texture groups chunk");
        }
        else if (t == Tag("TXTR"))
        {
            if (!GR_Texture_LoadChunk(p, c.size, block, size)) ok = Fail("Malformed archive: the textures chunk");
        }
        else if (t == Tag("EMBI"))
        {
            bool malformed = false;
            if (!GR_EmbeddedImages_Load(p, c.size, block, size, &malformed) && malformed)
                ok = Fail("Malformed archive: the embedded images chunk");
            // Runs after the embedded images have been read, even if that reader reported a
            // failure.
            ParticleShapes_LoadOverrides();
        }
        else if (t == Tag("SPRT"))
        {
            if (!Sprite_LoadChunk(p, c.size, block, size)) ok = Fail("%s", Sprite_LoadError());
        }
        else if (t == Tag("FONT"))
        {
            if (!Font_LoadChunk(p, c.size, block, size, g_WadHeader.version)) ok = Fail("%s", Font_LoadError());
        }
        else if (t == Tag("PATH"))
        {
            if (!Path_LoadChunk(p, c.size, block, size)) ok = Fail("%s", Path_LoadError());
        }
        else if (t == Tag("BGND"))
        {
            if (!Background_Load(p, c.size, block, size)) ok = Fail("%s", Background_LoadError());
        }
        else if (t == Tag("SHDR"))
        {
            if (!Shader_LoadChunk(p, c.size, block, size)) ok = Fail("Malformed archive: the shaders chunk");
        }
        else if (t == Tag("FEDS"))
        {
            if (!g_EffectsManager.LoadChunk(p, c.size, block, size))
                ok = Fail("Malformed archive: the effect descriptions chunk");
        }
        else if (t == Tag("TAGS"))
        {
            bool malformed = false;
            if (!TagManager_Init(p, c.size, block, size, &malformed) && malformed)
                ok = Fail("Malformed archive: the asset tags chunk");
        }
        else if (t == Tag("ACRV"))
        {
            if (!AnimCurve_Load(p, c.size, block, size)) ok = Fail("Malformed archive: the animation curves chunk");
        }
        else if (t == Tag("SEQN"))
        {
            if (!Sequence_Load(p, c.size, block, size)) ok = Fail("%s", Sequence_LoadError());
        }
        else if (t == Tag("TMLN"))
        {
            if (!TimeLine_LoadChunk(p, c.size, block, size)) ok = Fail("Malformed archive: the timelines chunk");
        }
        else if (t == Tag("UILR"))
        {
            std::string why;
            if (!UILayer_Load(p, c.size, block, size, &why)) ok = Fail("%s", why.c_str());
        }
        else if (t == Tag("NINE"))
            g_ConsoleOutput.Output("Nine-slice resource type not handled yet\n");
        else if (t == Tag("PSEM"))
        {
            if (!ParticleEmitterAssets_Load(p, c.size, block, size)) ok = Fail("%s", ParticleAssets_LoadError());
        }
        else if (t == Tag("PSYS"))
        {
            if (!ParticleSystemAssets_Load(p, c.size, block, size)) ok = Fail("%s", ParticleAssets_LoadError());
        }
        else if (t == Tag("SOND") || t == Tag("AGRP") || t == Tag("AUDO"))
        {
            // The three audio chunks share one error path; the tag selects the reader, and AUDO is
            // passed an extra 0 before the flag.
            bool malformed = false;
            const bool read = t == Tag("SOND")   ? Audio_LoadSounds(p, c.size, block, size, &malformed)
                              : t == Tag("AGRP") ? Audio_LoadGroups(p, c.size, block, size, &malformed)
                                                 : Audio_LoadAudioData(p, c.size, block, size, 0, &malformed);
            if (!read && malformed) ok = Fail("%s", Audio_LoadError());
        }
        else
        {
            g_ConsoleOutput.Output("unknown Chunk %s:%d\n", name, (int32_t)t);
            // Writes the message directly and does not call Fail, because the line above has
            // already printed a fuller text with the tag's number.
            snprintf(g_error, sizeof g_error, "unknown Chunk %s", name);
            ok = false;
        }
    }
    // Runs once after the walk, when all chunks have had their turn, and also when one of them
    // failed.
    GR_Texture_FindFallback();
    return ok;
}

// =============================================================================
// [SECTION] debug file
// =============================================================================

namespace
{
// Everything read from the debug file goes with it: its line tables (keyed by
// text address, which the texts of a later file may take), its tables of texts
// and positions and the debug-info chunk.
void FreeDebugFile()
{
    // Goes first, while the texts whose addresses serve as cache keys still exist.
    Source_FreeCache();
    MemMgr_Free(g_debugSources);
    MemMgr_Free((void*)g_debugPositions);
    MemMgr_Free(g_debug);
    g_debugSources = nullptr;
    g_debugPositions = nullptr;
    g_debug = nullptr;
    g_debugSize = 0;
    g_dbgi = nullptr;
    g_dbgiSize = 0;
    // g_CodeArchive holds copies of the table pointers freed above, so they must be cleared
    // together with them.
    g_CodeArchive.debugCount = 0;
    g_CodeArchive.debugSources = nullptr;
    g_CodeArchive.debugPositions = nullptr;
}
} // namespace

// Returns true on every path, since debug data is optional. The block is owned from the call on,
// even when its contents are ignored.
bool Wad_LoadDebugInfo(uint8_t* block, uint32_t size)
{
    if (!g_block || !g_CodeArchive.haveCode)
    {
        // Before pass 1 (RunnerLoadGame reads it first): kept until the code is counted.
        MemMgr_Free(g_pendingDebug);
        g_pendingDebug = block;
        g_pendingDebugSize = size;
        return true;
    }
    FreeDebugFile();
    // Stored before validation so that a rejected file is still released by FreeDebugFile.
    g_debug = block;
    g_debugSize = size;
    // A missing, unreadable or badly sized debug file is ignored.
    if (!block || size < 9 || Words_ReadU32(block + 4) != size - 8) return true;
    Chunk chunks[64];
    int32_t n = 0;
    if (!Walk(block, size, chunks, 64, &n, "debug file"))
    {
        // Walk has written an error for a file whose faults are ignored; emptying the buffer keeps
        // Wad_Error from reporting it.
        g_error[0] = 0;
        return true;
    }
    const int32_t codeCount = g_CodeArchive.entryCount;
    if (codeCount <= 0) return true;
    g_debugSources = (const char**)MemMgr_Alloc(sizeof(char*) * (size_t)codeCount);
    g_debugPositions = (const uint32_t**)MemMgr_Alloc(sizeof(uint32_t*) * (size_t)codeCount);
    // With either table missing nothing is published, so debugCount stays 0. The table that was
    // allocated is released by FreeDebugFile.
    if (!g_debugSources || !g_debugPositions) return true;
    // Turns a file offset into a text used in place. The search for a NUL within the file ensures
    // that later string reads stop before the end of the block.
    auto textAt = [&](uint32_t off) -> const char*
    {
        if (off < 4 || off >= size) return nullptr;
        const char* s = (const char*)block + off;
        return memchr(s, 0, size - off) ? s : nullptr;
    };
    char name[5];
    for (int32_t i = 0; i < n; ++i)
    {
        const Chunk& c = chunks[i];
        const uint8_t* p = block + c.offset;
        g_ReleaseConsoleOutput.Output("Process Chunk: %s   %d", ChunkName(c.tag, name), (int)c.size);
        // The payload holds a count and that many record numbers, then a second count and that
        // many file offsets. With 28 bytes and 3 code entries, the second count is at 16 and the
        // offsets start at 20, leaving room for (28 - 8 - 12) / 4 = 2 of them.
        if (c.tag == Tag("DBGI") && c.size >= 8)
        {
            g_dbgi = p;
            g_dbgiSize = c.size;
            uint32_t records = Words_ReadU32(p);
            if (records > (c.size - 8) / 4) continue;
            uint32_t m = Words_ReadU32(p + 4 + 4 * records);
            if (m > (c.size - 8 - 4 * records) / 4) continue;
            const uint8_t* offs = p + 8 + 4 * records;
            // The debug file may list more entries than the archive has code; the extra ones are
            // dropped because the tables have codeCount slots.
            for (uint32_t k = 0; k < records && (int32_t)k < codeCount; ++k)
            {
                uint32_t rec = Words_ReadU32(p + 4 + 4 * k);
                // A record number outside the offset table means no positions for this entry, and
                // the others are still bound.
                if (rec >= m) continue;
                uint32_t off = Words_ReadU32(offs + 4 * rec);
                // A record is a word count and that many words; both must fit, aligned.
                if (off == 0 || (off & 3) || off > size - 4) continue;
                uint32_t words = Words_ReadU32(block + off);
                // The count word itself takes four bytes, hence the - 4. For a file of 100 bytes
                // and a record at 80, at most (100 - 80 - 4) / 4 = 4 words can follow.
                if (words > (size - off - 4) / 4) continue;
                g_debugPositions[k] = (const uint32_t*)(block + off);
            }
        }
        else if (c.tag == Tag("SCPT") && c.size >= 8)
        {
            // In the debug file this tag carries source texts, unlike the archive's chunk of the
            // same name. The count is the second word and the text offsets begin at 8.
            uint32_t count = Words_ReadU32(p + 4);
            if (count > (c.size - 8) / 4) continue;
            for (uint32_t k = 0; k < count && (int32_t)k < codeCount; ++k)
                g_debugSources[k] = textAt(Words_ReadU32(p + 8 + 4 * k));
        }
    }
    // Publishes the tables at the archive's code count, whatever number of entries the debug file
    // supplied, so the count matches the slots allocated.
    g_CodeArchive.debugCount = codeCount;
    g_CodeArchive.debugSources = g_debugSources;
    g_CodeArchive.debugPositions = g_debugPositions;
    return true;
}

namespace
{
void BindPendingDebugInfo()
{
    if (!g_pendingDebug) return;
    uint8_t* block = g_pendingDebug;
    uint32_t size = g_pendingDebugSize;
    // Ownership moves to the local variable before the hand-over, so the block cannot also be
    // freed as pending.
    g_pendingDebug = nullptr;
    g_pendingDebugSize = 0;
    // Without code there is nothing to bind. Passing the block on would only make
    // Wad_LoadDebugInfo store it as pending again.
    if (!g_CodeArchive.haveCode)
    {
        MemMgr_Free(block);
        return;
    }
    Wad_LoadDebugInfo(block, size);
}
} // namespace

// Follows the chain code index, record number, file offset. The counts are checked again here
// because g_dbgi is set before Wad_LoadDebugInfo validates them, so a chunk refused there can
// still be reached by this lookup.
const uint8_t* Wad_GetDebugInfo(int32_t codeIndex)
{
    if (!g_dbgi || codeIndex < 0 || g_dbgiSize < 8) return nullptr;
    uint32_t n = Words_ReadU32(g_dbgi);
    if (n > (g_dbgiSize - 8) / 4 || (uint32_t)codeIndex >= n) return nullptr;
    // Read as signed so that a stored -1, or another value with the top bit set, is refused as
    // having no record.
    int32_t record = (int32_t)Words_ReadU32(g_dbgi + 4 + 4 * (uint32_t)codeIndex);
    uint32_t m = Words_ReadU32(g_dbgi + 4 + 4 * n);
    if (m > (g_dbgiSize - 8 - 4 * n) / 4 || record < 0 || (uint32_t)record >= m) return nullptr;
    uint32_t off = Words_ReadU32(g_dbgi + 8 + 4 * n + 4 * (uint32_t)record);
    if (off == 0 || off >= g_debugSize) return nullptr;
    return g_debug + off;
}

// Releases the archive, the debug file and a waiting companion, then resets the records that point
// into them. Pointers into the archive block, such as header texts, the room order and string
// offsets, are invalid afterwards.
void Wad_Free()
{
    Audio_FreeSounds();
    FreeDebugFile();
    MemMgr_Free(g_block);
    MemMgr_Free(g_pendingDebug);
    g_pendingDebug = nullptr;
    g_pendingDebugSize = 0;
    FreeFeatures();
    g_Language = WadLanguageInfo{};
    g_GameEndScripts = WadIndexList{};
    // g_block refers to the shared archive record, so clearing it also tells the other users of
    // that record that no archive is loaded.
    g_block = nullptr;
    g_size = 0;
    g_chunkCount = 0;
    g_firstPassOk = false;
    g_CodeArchive = CodeArchiveInfo{};
    Code_FreeStringRecords();
    g_StringTable = StringTableInfo{};
    g_CodeChunkRange = CodeChunkRange{};
    g_WadHeader = WadHeaderInfo{};
}

uint8_t* Wad_ReadFile(const char* path, uint32_t* size)
{
    *size = 0;
    FILE* f = fopen(path, "rb");
    if (!f) return nullptr;
    uint8_t* block = nullptr;
    if (fseek(f, 0, SEEK_END) == 0)
    {
        long n = ftell(f);
        // Refuses empty files and those of 0x7FFFFFFF bytes or more, which keeps the size within a
        // positive int32_t.
        if (n > 0 && n < 0x7FFFFFFF && fseek(f, 0, SEEK_SET) == 0)
        {
            block = (uint8_t*)MemMgr_AllocNoClear((size_t)n);
            // A short read counts as a failure: the partial block is freed and the caller gets
            // null with a size of 0. On success the caller owns the block until it is handed to a
            // function that takes it over.
            if (block && fread(block, 1, (size_t)n, f) == (size_t)n)
                *size = (uint32_t)n;
            else
            {
                MemMgr_Free(block);
                block = nullptr;
            }
        }
    }
    fclose(f);
    return block;
}
