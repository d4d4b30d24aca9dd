// VARI and FUNC chunk readers with their patch chains, and the old-layout
// conversion of CODE.
#include "Files/Code/Code_Load.h"
#include "Platform/Words.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Opcodes.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Binds the variable and function names used by a loaded archive to run-time ids, and rewrites
// old-layout instruction words into the new encoding, all in place. VARI_Load and FUNC_Load read a
// name's entry, look up its id and hand the entry's occurrence chain to WalkChain, whose callback
// swaps each operand for the id and returns the link stored there. g_CodeArchive and
// g_CodeChunkRange must be set first, since the bounds checks rest on them. Code blocks should be
// built afterwards, because a block over misaligned code takes its own copy of the bytes.
CodeChunkRange g_CodeChunkRange;
int32_t g_VariGlobalCount = 0;
int32_t g_VariInstanceCount = 0;
int32_t g_VariMaxLocals = 0;

namespace
{
// Holds the latest failure message, cut to 255 characters. A successful step does not empty it, so
// clear it with Code_ClearLoadError before a step whose result is read from here.
char g_error[256];

bool Fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Returns false in every case, so a loader can record the message and leave in one statement.
bool Fail(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vsnprintf(g_error, sizeof g_error, fmt, args);
    va_end(args);
    g_ConsoleOutput.Output("%s\n", g_error);
    return false;
}

// A name offset must point at NUL-terminated text inside the archive.
const char* NameAt(uint32_t off)
{
    const CodeArchiveInfo& a = g_CodeArchive;
    // Offset 0 means no name. The upper bound comes before the pointer is formed, and the search
    // for the NUL below stops at the archive's end.
    if (off == 0 || !a.base || off >= (uint32_t)(a.end - a.base)) return nullptr;
    const char* s = (const char*)a.base + off;
    return memchr(s, 0, (size_t)((const char*)a.end - s)) ? s : nullptr;
}

// An occurrence: a 4-aligned word at off with room for `need` bytes, inside CODE.
bool InCode(uint32_t off, uint32_t need)
{
    const CodeChunkRange& r = g_CodeChunkRange;
    // Testing off against end first keeps the subtraction from wrapping. With end 100, a 4-byte
    // word fits at 96 but not at 100.
    return (off & 3) == 0 && off >= r.begin && off <= r.end && need <= r.end - off;
}

// Does not return; fmt must hold exactly one %s, which receives the name.
void Fatal(const char* fmt, const char* name)
{
    char text[1024];
    snprintf(text, sizeof text, fmt, name);
    VM_Error("%s", text);
    exit(1); // the code cannot run with a name left unresolved
}

// Walks one chain. operandDelta: where the operand lies from the occurrence
// offset; patch turns the old word into the new one and yields the distance.
template <typename Patch> bool WalkChain(const char* name, uint32_t first, int32_t count, uint32_t operandDelta, Patch patch)
{
    if (count < 0) return Fail("Malformed code chunk: %s has %d occurrences", name, count);
    // Each occurrence is a distinct instruction of at least 8 bytes.
    uint32_t codeBytes = g_CodeChunkRange.end - g_CodeChunkRange.begin;
    // Rejects an absurd count before any word is changed: 80 bytes of code allow at most 10
    // occurrences.
    if ((uint32_t)count > codeBytes / 8) return Fail("Malformed code chunk: %s has %d occurrences", name, count);
    // Kept in 64 bits so that a distance leading below zero or past 32 bits is caught by the range
    // check instead of wrapping back into the code.
    int64_t off = first;
    for (int32_t i = 0; i < count; ++i)
    {
        // With a delta of 0 the callback also reads the word before the operand, so that word must
        // lie in the code too. A failure part-way leaves the earlier occurrences patched, and
        // their links are gone, so the same chain cannot be walked again.
        if (off < 0 || off > UINT32_MAX || !InCode((uint32_t)(off + operandDelta), 4) ||
            (operandDelta == 0 && !InCode((uint32_t)off - 4u, 4)))
            return Fail("Malformed code chunk: occurrence %d of %s at %lld lies outside the code", i, name, (long long)off);
        uint8_t* word = g_CodeArchive.base ? const_cast<uint8_t*>(g_CodeArchive.base) + off + operandDelta : nullptr;
        int32_t distance = patch(word);
        // A zero link would revisit a word that now holds an id and take that id for a distance.
        // The last occurrence has no successor, so its link is ignored.
        if (i + 1 < count && distance == 0)
            return Fail("Malformed code chunk: the occurrence chain of %s does not advance", name);
        // Distances count from the occurrence offset, not from the operand, and may be negative:
        // 100 with a distance of 24 leads to 124.
        off += distance;
    }
    return true;
}
} // namespace

const char* Code_LoadError() { return g_error; }
void Code_ClearLoadError() { g_error[0] = 0; }

bool VARI_Load(uint8_t* chunk, uint32_t size, uint8_t* base)
{
    (void)base;
    g_VariGlobalCount = g_VariInstanceCount = g_VariMaxLocals = 0;
    // The 32-byte minimum is the new layout's header; an old-layout chunk with one
    // or two 12-byte entries still names variables that its code uses.
    if (size < (g_CodeArchive.newFormat ? 32u : 12u) || !chunk)
    {
        // A missing or too short chunk gives false without setting a message, and the name tables
        // start empty.
        Variable_InitNameTables(0, 0, 0);
        return false;
    }
    if (!g_CodeArchive.newFormat)
    {
        // An entry is a name offset, an occurrence count and the first occurrence's offset.
        // Leftover bytes shorter than an entry are ignored.
        for (uint32_t o = 0; o + 12 <= size; o += 12)
        {
            const char* name = NameAt(Words_ReadU32(chunk + o));
            if (!name) return Fail("Malformed variable chunk: entry at %u has no name", o);
            int32_t id = Variable_FindOrAddGlobalName(name);
            if (id < 0) Fatal("Error on load\nUnable to find variable %s\n", name);
            bool ok = WalkChain(name, Words_ReadU32(chunk + o + 8), (int32_t)Words_ReadU32(chunk + o + 4), 4, [&](uint8_t* p) {
                uint32_t w = Words_ReadU32(p);
                // The access bits say how the variable is reached and must survive; only the index
                // bits take the id. The link is computed from w, the word as it was before this
                // write.
                Words_WriteU32(p, ((uint32_t)id & VARREF_INDEX_MASK) | (w & VARREF_ACCESS_MASK));
                return ((int32_t)(w << 3)) >> 3; // low 29 bits, signed
            });
            if (!ok) return false;
        }
        return true;
    }
    g_VariGlobalCount = (int32_t)Words_ReadU32(chunk);
    g_VariInstanceCount = (int32_t)Words_ReadU32(chunk + 4);
    if (g_VariInstanceCount == 0) g_VariInstanceCount = 2;
    g_VariMaxLocals = (int32_t)Words_ReadU32(chunk + 8);
    // Counts outside 1 to 1048575 fall back to 2, so a damaged header cannot set a huge default
    // capacity.
    g_DefaultMemberCapacity = g_VariInstanceCount > 0 && g_VariInstanceCount < (1 << 20) ? g_VariInstanceCount : 2;
    // The second argument is the number of 20-byte entries after the 12-byte header, rounded up: a
    // size of 52 gives 59 / 20 = 2.
    Variable_InitNameTables(g_VariGlobalCount, (int32_t)((size + 7) / 20), g_VariMaxLocals);
    for (uint32_t o = 12; o + 20 <= size; o += 20)
    {
        uint32_t nameOff = Words_ReadU32(chunk + o);
        // A zero name offset ends the list early, whereas a nonzero one that leads to no text
        // fails the load.
        if (nameOff == 0) break;
        const char* name = NameAt(nameOff);
        if (!name) return Fail("Malformed variable chunk: entry at %u names nothing", o);
        int32_t id = Variable_RegisterInstanceName(name);
        if (id < 0) Fatal("Error on load\nUnable to find variable %s\n", name);
        bool ok = WalkChain(name, Words_ReadU32(chunk + o + 16), (int32_t)Words_ReadU32(chunk + o + 12), 4, [&](uint8_t* p) {
            uint32_t w = Words_ReadU32(p);
            Words_WriteU32(p, ((uint32_t)id & VARREF_INDEX_MASK) | (w & VARREF_ACCESS_MASK));
            return ((int32_t)(w << 4)) >> 4; // low 28 bits, signed
        });
        if (!ok) return false;
    }
    return true;
}

bool FUNC_Load(uint8_t* chunk, uint32_t size, uint8_t* base)
{
    (void)base;
    if (!g_CodeArchive.newFormat)
    {
        for (uint32_t o = 0; o + 12 <= size; o += 12)
        {
            const char* name = NameAt(Words_ReadU32(chunk + o));
            if (!name) return Fail("Malformed function chunk: entry at %u has no name", o);
            int32_t id;
            if (!Function_Find(name, &id)) Fatal("Error on load\nUnable to find function %s\n", name);
            bool ok = WalkChain(name, Words_ReadU32(chunk + o + 8), (int32_t)Words_ReadU32(chunk + o + 4), 4, [&](uint8_t* p) {
                int32_t w = (int32_t)Words_ReadU32(p);
                // The id replaces the whole word, so the full 32 bits served as the signed link.
                Words_WriteU32(p, (uint32_t)id);
                return w;
            });
            if (!ok) return false;
        }
        return true;
    }
    if (size < 4) return true;
    uint32_t count = Words_ReadU32(chunk);
    // Dividing the size avoids overflow in 12 * count; 28 bytes have room for 2 entries.
    if (count > (size - 4) / 12) return Fail("Malformed function chunk: %u entries in %u bytes", count, size);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t* e = chunk + 4 + 12 * i;
        const char* name = NameAt(Words_ReadU32(e));
        if (!name) return Fail("Malformed function chunk: entry %u has no name", i);
        int32_t id;
        if (!Function_Find(name, &id)) Fatal("Error on load\nUnable to find function %s\n", name);
        // In this layout the chain points at the operand itself, hence delta 0, with its
        // instruction 4 bytes earlier.
        bool ok = WalkChain(name, Words_ReadU32(e + 8), (int32_t)Words_ReadU32(e + 4), 0, [&](uint8_t* p) {
            int32_t w = (int32_t)Words_ReadU32(p);
            uint32_t instr = Words_ReadU32(p - 4);
            // A script-function reference (Break -11) is tagged 5.
            Words_WriteU32(p, (instr & 0xFFFF) == 0xFFF5 ? ((uint32_t)id | 0x05000000u) : (uint32_t)id);
            return w;
        });
        if (!ok) return false;
    }
    return true;
}

// Must run once per load: a second pass would map the opcodes again, turning old 1 into 5 and then
// into 9.
bool Code_ConvertOldBytecode(uint8_t* chunk, uint8_t* base)
{
    // Old opcodes 17 to 22 all become 21, so the difference between them has to be kept elsewhere
    // in the word.
    static constexpr uint8_t kOldToNew[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                              20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};
    static constexpr uint8_t kOldOperand[16] = {8, 4, 4, 8, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (g_CodeArchive.newFormat || !base) return true;
    const uint32_t chunkOff = (uint32_t)(chunk - base);
    const uint32_t chunkEnd = g_CodeChunkRange.end;
    if (chunkOff + 4 > chunkEnd) return true;
    uint32_t count = Words_ReadU32(chunk);
    if (count > (chunkEnd - chunkOff - 4) / 4) return Fail("Malformed code chunk: %u entries", count);
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t entry = Words_ReadU32(chunk + 4 + 4 * i);
        if (entry < chunkOff || entry > chunkEnd || chunkEnd - entry < 8) return Fail("Malformed code chunk: entry %u", i);
        uint32_t length = Words_ReadU32(base + entry + 4);
        // The check above guarantees 8 bytes at the entry, so this subtraction cannot wrap.
        if (length > chunkEnd - entry - 8) return Fail("Malformed code chunk: entry %u is %u bytes long", i, length);
        uint8_t* code = base + entry + 8;
        for (uint32_t o = 0; o + 4 <= length;)
        {
            uint32_t c = Words_ReadU32(code + o);
            uint32_t t = kOldToNew[(c >> 24) & 0x1F];
            // Only bits 24 to 28 change: 0x03000005 becomes 0x07000005.
            uint32_t w = (c & 0xE0FFFFFFu) | (t << 24);
            if (t == OP_Set)
            {
                // Keeps the merged opcodes apart in bits 8 to 15: old 17 gives kind 1 and old 22
                // gives kind 6.
                uint32_t kind = (((c >> 24) & 0x1F) - 16) & 0xF;
                w = (w & ~0xFF00u) | (kind << 8);
                w &= ~((1u << 25) | (1u << 27));
            }
            Words_WriteU32(code + o, w);
            // Bit 30 marks an inline operand and bits 16 to 19 select its size, so type 0 advances
            // 12 bytes and type 1 advances 8. Skipping operands keeps their data from being
            // converted as instructions.
            o += 4 + ((c & 0x40000000u) ? kOldOperand[(c >> 16) & 0xF] : 0);
        }
    }
    return true;
}
