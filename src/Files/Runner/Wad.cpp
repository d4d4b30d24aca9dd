// The FORM container walk, the string table, the code entries and the debug file.
#include "Files/Runner/Wad.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Load.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Source.h"
#include "Files/Object/Object_Main.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

WadHeaderInfo g_WadHeader;

namespace
{
struct Chunk
{
    uint32_t tag;
    uint32_t offset; // of the payload
    uint32_t size;
};

uint8_t* g_block = nullptr;
uint32_t g_size = 0;
uint8_t* g_debug = nullptr;
uint32_t g_debugSize = 0;
const char** g_debugSources = nullptr;
const uint32_t** g_debugPositions = nullptr;
char g_error[512];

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

uint32_t Rd(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

constexpr uint32_t Tag(const char (&t)[5])
{
    return (uint32_t)(uint8_t)t[0] | (uint32_t)(uint8_t)t[1] << 8 | (uint32_t)(uint8_t)t[2] << 16 |
           (uint32_t)(uint8_t)t[3] << 24;
}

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
    for (uint32_t o = 8; o < size;)
    {
        if (size - o < 8) return Fail("Malformed %s: chunk header at %u runs past the end", what, o);
        Chunk c{Rd(block + o), o + 8, Rd(block + o + 4)};
        if (c.size > size - c.offset)
        {
            char t[5];
            TagText(c.tag, t);
            return Fail("Malformed %s: chunk %s at %u (%u bytes) runs past the end", what, t, o, c.size);
        }
        if (*count >= max) return Fail("Malformed %s: more than %d chunks", what, max);
        out[(*count)++] = c;
        o = c.offset + c.size;
    }
    return true;
}

constexpr int32_t MAX_CHUNKS = 256;
Chunk g_chunks[MAX_CHUNKS];
int32_t g_chunkCount = 0;

const Chunk* Find(uint32_t tag)
{
    for (int32_t i = 0; i < g_chunkCount; ++i)
        if (g_chunks[i].tag == tag && g_chunks[i].size) return &g_chunks[i];
    return nullptr;
}

// Text at offset off (pointing at the text; its u32 length sits in front).
const char* TextAt(uint32_t off)
{
    if (off == 0 || off >= g_size) return nullptr;
    const char* s = (const char*)g_block + off;
    return memchr(s, 0, g_size - off) ? s : nullptr;
}

bool ReadStrings(const Chunk& c)
{
    if (c.size < 4) return Fail("Malformed archive: string table of %u bytes", c.size);
    uint32_t count = Rd(g_block + c.offset);
    if (count > (c.size - 4) / 4) return Fail("Malformed archive: %u strings in a table of %u bytes", count, c.size);
    const uint8_t* offsets = g_block + c.offset + 4;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t off = Rd(offsets + 4 * i);
        if (off == 0) continue;
        // The entry points at the length word; the text and its NUL follow.
        if (off > g_size || g_size - off < 5) return Fail("Malformed archive: string %u lies outside the archive", i);
        uint32_t len = Rd(g_block + off);
        if (len > g_size - off - 5 || g_block[off + 4 + len] != 0)
            return Fail("Malformed archive: string %u (%u bytes) does not fit the archive", i, len);
    }
    g_StringTable.count = (int32_t)count;
    g_StringTable.offsets = offsets;
    return true;
}

bool ReadCodeEntries(const Chunk& c, bool newFormat)
{
    if (c.size < 4) return Fail("Malformed archive: code chunk of %u bytes", c.size);
    uint32_t count = Rd(g_block + c.offset);
    if (count > (c.size - 4) / 4) return Fail("Malformed archive: %u code entries in %u bytes", count, c.size);
    const uint32_t end = c.offset + c.size;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t e = Rd(g_block + c.offset + 4 + 4 * i);
        uint32_t fixed = newFormat ? 20 : 8;
        if (e < c.offset || e > end || end - e < fixed) return Fail("Malformed archive: code entry %u lies outside the code", i);
        uint32_t nameOff = Rd(g_block + e);
        if (nameOff && !TextAt(nameOff)) return Fail("Malformed archive: code entry %u has a bad name", i);
        uint32_t length = Rd(g_block + e + 4);
        int64_t codeAt;
        if (newFormat)
        {
            int32_t rel;
            memcpy(&rel, g_block + e + 12, 4);
            codeAt = (int64_t)e + 12 + rel;
            uint32_t start = Rd(g_block + e + 16);
            if (start > length) return Fail("Malformed archive: code entry %u starts at %u of %u bytes", i, start, length);
        }
        else
            codeAt = (int64_t)e + 8;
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

bool ReadHeaderChunk(const Chunk& c)
{
    if (c.size < 44) return Fail("Malformed archive: header of %u bytes", c.size);
    const uint8_t* h = g_block + c.offset;
    g_WadHeader.header = h;
    g_WadHeader.debuggerDisabled = h[0];
    g_WadHeader.version = h[1];
    const char* config = TextAt(Rd(h + 8));
    g_WadHeader.configName = config ? config : "Default";
    g_WadHeader.gameId = (int32_t)Rd(h + 20);
    const char* project = TextAt(Rd(h + 40));
    g_WadHeader.projectName = project ? project : "";
    if (g_WadHeader.version >= 10 && c.size >= 104)
    {
        const char* display = TextAt(Rd(h + 100));
        g_WadHeader.displayName = display ? display : "";
    }
    g_CodeArchive.newFormat = g_WadHeader.version > 14;
    return true;
}
} // namespace

const char* Wad_Error() { return g_error; }
uint32_t Wad_CodeCount() { return (uint32_t)g_CodeArchive.entryCount; }

bool Wad_Contains(const void* p)
{
    return g_block && (const uint8_t*)p >= g_block && (const uint8_t*)p <= g_block + g_size;
}

bool Wad_ReadHeader(uint8_t* block, uint32_t size)
{
    Wad_Free();
    g_error[0] = 0;
    g_block = block;
    g_size = size;
    g_CodeArchive = CodeArchiveInfo{};
    g_CodeArchive.base = block;
    g_CodeArchive.end = block + size;
    if (size < 8 || Rd(block + 4) != size - 8)
        return Fail("Error attempting to load wad file with unexpected size %d szFORM %d\n", (int)size,
                    size >= 8 ? (int)Rd(block + 4) : 0);
    if (!Walk(block, size, g_chunks, MAX_CHUNKS, &g_chunkCount, "archive")) return false;

    // The header decides the layout of everything else.
    const Chunk* header = Find(Tag("GEN8"));
    if (!header) header = Find(Tag("GEN7"));
    if (!header) header = Find(Tag("GENL"));
    if (header && !ReadHeaderChunk(*header)) return false;
    if (const Chunk* s = Find(Tag("STRG")))
        if (!ReadStrings(*s)) return false;
    if (const Chunk* c = Find(Tag("CODE")))
        if (!ReadCodeEntries(*c, g_CodeArchive.newFormat)) return false;
    if (const Chunk* v = Find(Tag("VARI")))
    {
        Code_ClearLoadError();
        if (!VARI_Load(block + v->offset, v->size, block) && Code_LoadError()[0])
            return Fail("%s", Code_LoadError());
    }
    else
        VARI_Load(nullptr, 0, block);
    return true;
}

bool Wad_LoadGameData()
{
    if (!g_block) return false;
    Code_ClearLoadError();
    if (const Chunk* c = Find(Tag("CODE")))
        if (!Code_ConvertOldBytecode(g_block + c->offset, g_block)) return Fail("%s", Code_LoadError());
    Script_Init();
    if (const Chunk* sc = Find(Tag("SCPT")))
        if (!Script_Load(g_block + sc->offset, sc->size, g_block)) return Fail("Malformed archive: the script chunk");
    if (const Chunk* gl = Find(Tag("GLOB"))) Script_SetGlobalInit(g_block + gl->offset, gl->size);
    Object_Init();
    if (const Chunk* ob = Find(Tag("OBJT")))
        if (!Object_Load(g_block + ob->offset, ob->size, g_block, g_size, g_WadHeader.version))
            return Fail("Malformed archive: the object chunk");
    if (const Chunk* f = Find(Tag("FUNC")))
        if (!FUNC_Load(g_block + f->offset, f->size, g_block)) return Fail("%s", Code_LoadError());
    return true;
}

bool Wad_LoadDebugInfo(uint8_t* block, uint32_t size)
{
    MemMgr_Free(g_debug);
    g_debug = block;
    g_debugSize = size;
    // A missing, unreadable or badly sized debug file is ignored.
    if (!block || size < 9 || Rd(block + 4) != size - 8) return true;
    Chunk chunks[16];
    int32_t n = 0;
    if (!Walk(block, size, chunks, 16, &n, "debug file"))
    {
        g_error[0] = 0;
        return true;
    }
    const int32_t codeCount = g_CodeArchive.entryCount;
    if (codeCount <= 0) return true;
    g_debugSources = (const char**)MemMgr_Alloc(sizeof(char*) * (size_t)codeCount);
    g_debugPositions = (const uint32_t**)MemMgr_Alloc(sizeof(uint32_t*) * (size_t)codeCount);
    if (!g_debugSources || !g_debugPositions) return true;
    auto textAt = [&](uint32_t off) -> const char* {
        if (off < 4 || off >= size) return nullptr;
        const char* s = (const char*)block + off;
        return memchr(s, 0, size - off) ? s : nullptr;
    };
    for (int32_t i = 0; i < n; ++i)
    {
        const Chunk& c = chunks[i];
        const uint8_t* p = block + c.offset;
        if (c.tag == Tag("DBGI") && c.size >= 8)
        {
            uint32_t records = Rd(p);
            if (records > (c.size - 8) / 4) continue;
            uint32_t m = Rd(p + 4 + 4 * records);
            if (m > (c.size - 8 - 4 * records) / 4) continue;
            const uint8_t* offs = p + 8 + 4 * records;
            for (uint32_t k = 0; k < records && (int32_t)k < codeCount; ++k)
            {
                uint32_t rec = Rd(p + 4 + 4 * k);
                if (rec >= m) continue;
                uint32_t off = Rd(offs + 4 * rec);
                // A record is a word count and that many words; both must fit, aligned.
                if (off == 0 || (off & 3) || off > size - 4) continue;
                uint32_t words = Rd(block + off);
                if (words > (size - off - 4) / 4) continue;
                g_debugPositions[k] = (const uint32_t*)(block + off);
            }
        }
        else if (c.tag == Tag("SCPT") && c.size >= 8)
        {
            uint32_t count = Rd(p + 4);
            if (count > (c.size - 8) / 4) continue;
            for (uint32_t k = 0; k < count && (int32_t)k < codeCount; ++k) g_debugSources[k] = textAt(Rd(p + 8 + 4 * k));
        }
    }
    g_CodeArchive.debugCount = codeCount;
    g_CodeArchive.debugSources = g_debugSources;
    g_CodeArchive.debugPositions = g_debugPositions;
    return true;
}

void Wad_Free()
{
    // Line tables are keyed by text address: they go with the texts.
    Source_FreeCache();
    MemMgr_Free(g_block);
    MemMgr_Free(g_debug);
    MemMgr_Free(g_debugSources);
    MemMgr_Free((void*)g_debugPositions);
    g_block = g_debug = nullptr;
    g_debugSources = nullptr;
    g_debugPositions = nullptr;
    g_size = g_debugSize = 0;
    g_chunkCount = 0;
    g_CodeArchive = CodeArchiveInfo{};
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
        if (n > 0 && n < 0x7FFFFFFF && fseek(f, 0, SEEK_SET) == 0)
        {
            block = (uint8_t*)MemMgr_AllocNoClear((size_t)n);
            if (block && fread(block, 1, (size_t)n, f) == (size_t)n) *size = (uint32_t)n;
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
