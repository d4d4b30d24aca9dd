// Source line lookup: position tables, cached line tables and the line-text buffer.
//
// Index of this file
//   [SECTION] UTF-8 stepping
//   [SECTION] Line tables
//   [SECTION] Line-table cache
//   [SECTION] Lookups
#include "Files/Code/Code_Source.h"

#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <new>

namespace
{
// [SECTION] UTF-8 stepping -------------------------------------------------------------

// Byte length of the code point at s (*s != 0), or 0 when the bytes there are not a
// well-formed sequence (bad lead, missing continuation, overlong, surrogate, above
// U+10FFFF). A malformed byte counts as one code point of its own. The continuation
// check stops at the terminating NUL, so a truncated sequence never reads past it.
int Utf8_SequenceLength(const unsigned char* s)
{
    unsigned c = s[0];
    if (c < 0x80) return 1;
    int n;
    uint32_t cp, min;
    if ((c & 0xE0) == 0xC0)
        n = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0)
        n = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0)
        n = 4, cp = c & 0x07, min = 0x10000;
    else
        return 0;
    for (int i = 1; i < n; ++i)
    {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

inline int Utf8_Step(const unsigned char* s)
{
    int n = Utf8_SequenceLength(s);
    return n ? n : 1;
}

// [SECTION] Line tables ------------------------------------------------------------------

// 16 bytes: where the line starts (code-point index of the newline before it, 0 for
// the first line), its number and the file name of the "#line " directive it lies
// under. Entries of one directive share its one name copy, so a name's entries form
// one contiguous run.
struct SourceLine
{
    uint32_t charPos;
    int32_t line;
    char* fileName;
};
static_assert(sizeof(SourceLine) == 16);

// One allocation: the header, then count entries sorted by charPos.
struct CSourceLineTable
{
    int32_t count;
    SourceLine* lines;
};

inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}
inline bool IsLineEnd(char c)
{
    return c == '\0' || c == '\n' || c == '\r';
}

// Reads "#line NAME NUMBER" at s. Returns false, touching nothing, when s holds no
// directive or one without a name or a number in 0..INT32_MAX.
bool Source_ParseLineDirective(const char* s, const char** nameOut, size_t* nameLenOut, int32_t* numberOut)
{
    if (strncmp(s, "#line ", 6) != 0) return false;
    s += 6;
    while (IsBlank(*s))
        ++s;
    const char* name = s;
    while (!IsBlank(*s) && !IsLineEnd(*s))
        ++s;
    size_t nameLen = (size_t)(s - name);
    if (nameLen == 0) return false;
    while (IsBlank(*s))
        ++s;
    if (*s < '0' || *s > '9') return false;
    int64_t number = 0;
    while (*s >= '0' && *s <= '9')
    {
        number = number * 10 + (*s++ - '0');
        if (number > INT32_MAX) return false;
    }
    if (!IsBlank(*s) && !IsLineEnd(*s)) return false;
    *nameOut = name;
    *nameLenOut = nameLen;
    *numberOut = (int32_t)number;
    return true;
}

void SourceTable_Free(CSourceLineTable* t)
{
    if (!t) return;
    char* last = nullptr;
    for (int32_t i = 0; i < t->count; ++i)
    {
        char* name = t->lines[i].fileName;
        if (name && name != last) MemMgr_Free(name);
        last = name;
    }
    MemMgr_Free(t);
}

// Null when memory ran out (the allocator has reported it).
CSourceLineTable* SourceTable_Build(const char* text)
{
    // '\n' never occurs inside a multi-byte sequence: a byte count is a newline count.
    size_t newlines = 0;
    for (const char* p = text; (p = strchr(p, '\n')) != nullptr; ++p)
        ++newlines;

    size_t bytes = sizeof(CSourceLineTable) + (newlines + 1) * sizeof(SourceLine);
    CSourceLineTable* t = (CSourceLineTable*)MemMgr_Alloc(bytes);
    if (!t) return nullptr;
    t->lines = (SourceLine*)(t + 1);
    t->lines[0] = {0, 1, nullptr};
    int32_t count = 1;

    const unsigned char* p = (const unsigned char*)text;
    uint64_t pos = 0;
    int32_t line = 1;
    char* fileName = nullptr;
    while (*p)
    {
        if (*p == '\n')
        {
            const char* name;
            size_t nameLen;
            int32_t number;
            if (Source_ParseLineDirective((const char*)p + 1, &name, &nameLen, &number))
            {
                // Out of memory drops the name, never the numbering.
                fileName = (char*)MemMgr_Alloc(nameLen + 1);
                if (fileName) memcpy(fileName, name, nameLen);
                line = number - 1;
            }
            if (line < INT32_MAX) ++line;
            t->lines[count++] = {pos < UINT32_MAX ? (uint32_t)pos : UINT32_MAX, line, fileName};
            ++p;
        }
        else
            p += Utf8_Step(p);
        ++pos;
    }
    t->count = count;
    return t;
}

// The entry of the line holding charPos: the last one starting at or before it.
// Entry 0 starts at 0, so there always is one; past the end is the last line.
const SourceLine* SourceTable_Find(const CSourceLineTable* t, uint32_t charPos)
{
    int32_t lo = 0, hi = t->count - 1;
    while (lo < hi)
    {
        int32_t mid = lo + (hi - lo + 1) / 2;
        if (t->lines[mid].charPos <= charPos)
            lo = mid;
        else
            hi = mid - 1;
    }
    return &t->lines[lo];
}

// [SECTION] Line-table cache ---------------------------------------------------------------

// Keyed by the text's address as an untyped pointer: the const char* key of
// CHashMap would compare texts by content, which reads freed texts and merges
// distinct ones.
using CSourceLineCache = CHashMap<const void*, CSourceLineTable*, HashKey::PtrCache>;
CSourceLineCache* s_pLineCache = nullptr;

CSourceLineCache* SourceCache_Get()
{
    if (!s_pLineCache)
    {
        void* mem = MemMgr_Alloc(sizeof(CSourceLineCache));
        if (mem) s_pLineCache = new (mem) CSourceLineCache(8);
    }
    return s_pLineCache;
}

// The cached table of text, building and caching it on first use. *temporary is
// set when the table could not be cached and the caller must free it.
CSourceLineTable* SourceCache_Lookup(const char* text, bool* temporary)
{
    *temporary = false;
    CSourceLineCache* cache = SourceCache_Get();
    if (cache)
        if (CSourceLineTable** found = cache->Find(text)) return *found;
    CSourceLineTable* t = SourceTable_Build(text);
    if (t && !(cache && cache->Insert(text, t))) *temporary = true;
    return t;
}

char s_LineText[256];
} // namespace

// [SECTION] Lookups ------------------------------------------------------------------------

const SourcePosEntry* Source_FindEntry(const void* table, int32_t byteSize, int32_t offset)
{
    if (!table || byteSize < (int32_t)sizeof(SourcePosEntry)) return nullptr;
    if ((uintptr_t)table % alignof(SourcePosEntry) != 0) return nullptr;
    const SourcePosEntry* entries = (const SourcePosEntry*)table;
    int32_t count = byteSize / (int32_t)sizeof(SourcePosEntry);
    if (offset < 0 || entries[0].offset > (uint32_t)offset) return nullptr;
    int32_t lo = 0, hi = count - 1;
    while (lo < hi)
    {
        int32_t mid = lo + (hi - lo + 1) / 2;
        if (entries[mid].offset <= (uint32_t)offset)
            lo = mid;
        else
            hi = mid - 1;
    }
    return &entries[lo];
}

int Source_GetLine(const SourcePosEntry* e, const char* sourceText, char** fileNameOut)
{
    if (!e || !sourceText || !*sourceText) return -1;
    bool temporary;
    CSourceLineTable* t = SourceCache_Lookup(sourceText, &temporary);
    if (!t) return -1;
    const SourceLine* l = SourceTable_Find(t, e->charPos);
    int line = l->line;
    if (fileNameOut && l->fileName)
    {
        size_t n = strlen(l->fileName) + 1;
        if (char* copy = (char*)MemMgr_Alloc(n))
        {
            memcpy(copy, l->fileName, n);
            *fileNameOut = copy;
        }
    }
    if (temporary) SourceTable_Free(t);
    return line;
}

const char* Source_GetLineText(const SourcePosEntry* e, const char* sourceText)
{
    if (!e || !sourceText || !*sourceText) return "<unknown source line>";

    // Walk to the code point at charPos (or the last one), noting where the text of
    // the line it belongs to begins: a newline belongs to the line after it.
    const unsigned char* p = (const unsigned char*)sourceText;
    const unsigned char* lineStart = p;
    for (uint32_t pos = 0;; ++pos)
    {
        if (*p == '\n') lineStart = p + 1;
        if (pos == e->charPos) break;
        const unsigned char* next = p + Utf8_Step(p);
        if (!*next) break;
        p = next;
    }

    // Whole code points only, so a cut line stays valid UTF-8; a malformed byte
    // becomes U+FFFD.
    static const unsigned char kReplacement[3] = {0xEF, 0xBF, 0xBD};
    size_t out = 0;
    for (const unsigned char* q = lineStart; *q && *q != '\n';)
    {
        if (q[0] == '\r' && q[1] == '\n') break;
        int n = Utf8_SequenceLength(q);
        const unsigned char* bytes = n ? q : kReplacement;
        size_t len = n ? (size_t)n : sizeof kReplacement;
        if (out + len > sizeof s_LineText - 1) break;
        memcpy(s_LineText + out, bytes, len);
        out += len;
        q += n ? n : 1;
    }
    s_LineText[out] = '\0';
    return s_LineText;
}

void Source_ForgetText(const char* sourceText)
{
    if (!s_pLineCache || !sourceText) return;
    if (CSourceLineTable** found = s_pLineCache->Find(sourceText))
    {
        CSourceLineTable* t = *found;
        s_pLineCache->Delete(sourceText);
        SourceTable_Free(t);
    }
}

void Source_FreeCache()
{
    if (!s_pLineCache) return;
    s_pLineCache->ForEach([](const void*, CSourceLineTable* t) { SourceTable_Free(t); });
    s_pLineCache->~CSourceLineCache();
    MemMgr_Free(s_pLineCache);
    s_pLineCache = nullptr;
}

int32_t VM_OperandSize(int32_t type)
{
    static const int8_t kSizes[7] = {8, 4, 4, 8, 4, 4, 4};
    return type >= 0 && type < 7 ? kSizes[type] : 0;
}
