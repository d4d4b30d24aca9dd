// IniFile (see the header).
#include "Files/IO/IniFile.h"

#include "Files/IO/LoadSave.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <cstdlib>
#include <cstring>
#include <climits>

namespace
{
// Parses INI text into sections and keys held in memory, answers lookups and edits on them, and
// writes them back as text. ReadText or LoadFromString supplies the text, and Parse walks it with
// m_position as the shared cursor, then drops it, so later calls work only on the section arrays.
// Edits just set m_changed; the file is written inside ToString, and the destructor does not call
// it, so unsaved edits are lost with the object. Sections, keys and their strings are separate
// heap blocks owned by the IniFile. Names are compared case-sensitively, in file order.
inline bool IsBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}
inline bool IsComment(char c)
{
    return c == '#' || c == ';';
}
inline bool IsLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

// No terminator is written here: the text relies on MemMgr_Alloc giving cleared memory for the
// extra byte.
char* CopyText(const char* text, size_t n)
{
    char* out = (char*)MemMgr_Alloc(n + 1);
    if (out && n) memcpy(out, text, n);
    return out;
}
char* CopyText(const char* text)
{
    return CopyText(text ? text : "", text ? strlen(text) : 0);
}

// Makes room for one more pointer by doubling: 8, 16, 32. The caller's array and capacity change
// only on success, so a failed growth leaves the old array usable.
template <typename T> bool Grow(T**& items, int32_t count, int32_t& capacity)
{
    if (count < capacity) return true;
    int32_t next = capacity ? capacity * 2 : 8;
    T** grown = (T**)MemMgr_ReAlloc(items, sizeof(T*) * (size_t)next);
    if (!grown) return false;
    items = grown;
    capacity = next;
    return true;
}

IniKey* FindIn(const IniSection* s, const char* key)
{
    for (int32_t i = 0; i < s->keyCount; ++i)
        if (strcmp(s->keys[i]->key, key) == 0) return s->keys[i];
    return nullptr;
}

// Does not look for a duplicate; callers check with FindIn first. Null when memory runs out, with
// the section's keys as they were.
IniKey* AddKey(IniSection* s, const char* key, size_t keyLength, const char* value, size_t valueLength)
{
    if (!Grow(s->keys, s->keyCount, s->keyCapacity)) return nullptr;
    IniKey* k = (IniKey*)MemMgr_Alloc(sizeof(IniKey));
    if (!k) return nullptr;
    k->key = CopyText(key, keyLength);
    k->value = CopyText(value, valueLength);
    // The key is linked into the section only once both strings exist, so a half-built one is
    // never seen by a lookup.
    if (!k->key || !k->value)
    {
        MemMgr_Free(k->key);
        MemMgr_Free(k->value);
        MemMgr_Free(k);
        return nullptr;
    }
    // Ids only count up, so deleting a key does not free its id for another.
    k->id = s->nextKeyId++;
    s->keys[s->keyCount++] = k;
    return k;
}

void FreeKey(IniKey* k)
{
    MemMgr_Free(k->key);
    MemMgr_Free(k->value);
    MemMgr_Free(k);
}

// The keys go first, as they are reached through the section's own array. The caller must also
// drop the section from m_sections.
void FreeSection(IniSection* s)
{
    for (int32_t i = 0; i < s->keyCount; ++i)
        FreeKey(s->keys[i]);
    MemMgr_Free(s->keys);
    MemMgr_Free(s->name);
    MemMgr_Free(s);
}
} // namespace

void* IniFile::operator new(size_t size) noexcept
{
    // noexcept: an out-of-memory is reported without a script exception.
    return MemoryManager_Calloc(1, size);
}

void IniFile::operator delete(void* p)
{
    MemMgr_Free(p);
}

IniFile::IniFile() = default;

IniFile::IniFile(const char* name, bool readNow, bool bundleOnly)
{
    m_fileName = name ? CopyText(name) : nullptr;
    if (readNow)
    {
        // ReadText must come first: Parse on its own would read the file with bundleOnly false.
        ReadText(bundleOnly);
        Parse();
    }
}

IniFile::~IniFile()
{
    for (int32_t i = 0; i < m_sectionCount; ++i)
        FreeSection(m_sections[i]);
    MemMgr_Free(m_sections);
    MemMgr_Free(m_fileName);
    MemMgr_Free(m_text);
}

IniFile* IniFile::Open(const char* name, bool readNow, bool bundleOnly)
{
    // When the operator new above returns null the constructor is not run, and the caller gets
    // null.
    return new IniFile(name, readNow, bundleOnly);
}

void IniFile::ReadText(bool bundleOnly)
{
    MemMgr_Free(m_text);
    m_text = nullptr;
    m_length = 0;
    // Set even without a file name or a file, so Parse does not try to read again.
    m_read = true;
    if (!m_fileName) return;
    int32_t length = 0;
    // The save area's copy wins over the bundle's, so a game's written changes are what it reads
    // next time; bundleOnly leaves that copy out.
    if (!bundleOnly && LoadSave_SaveFileExists(m_fileName))
        m_text = LoadSave_ReadSaveFile(m_fileName, &length);
    else if (LoadSave_BundleFileExists(m_fileName))
        m_text = LoadSave_ReadBundleFile(m_fileName, &length);
    else
        // A file not written yet is a game's first run, not a failure: it reads
        // as empty, and the save area gets it at the first write-back.
        g_ReleaseConsoleOutput.Output("INI file %s: none yet, it starts empty\n", m_fileName);
    m_length = m_text ? length : 0;
}

// Parses the given text in place of the file. Sections already held stay, and the new ones are
// added to them.
void IniFile::LoadFromString(const char* text)
{
    MemMgr_Free(m_text);
    m_length = text ? (int32_t)strlen(text) : 0;
    m_text = CopyText(text);
    m_read = true;
    Parse();
}

// Leaves the cursor on the first character that is neither blank nor in a comment, or at the end.
// A comment stops before its line feed, which the next round takes as a blank, so a skipped
// comment also reports the crossed line.
void IniFile::SkipBlanksAndComments(bool* crossedLine)
{
    while (m_position < m_length)
    {
        char c = m_text[m_position];
        if (IsBlank(c))
        {
            if (IsLineEnd(c) && crossedLine) *crossedLine = true;
            ++m_position;
        }
        else if (IsComment(c))
            while (m_position < m_length && m_text[m_position] != '\n')
                ++m_position;
        else
            break;
    }
}

IniSection* IniFile::AddSection(const char* name, int32_t length)
{
    if (!Grow(m_sections, m_sectionCount, m_sectionCapacity)) return nullptr;
    // The key array, its count and its capacity are not set here; they start from the cleared
    // block.
    IniSection* s = (IniSection*)MemMgr_Alloc(sizeof(IniSection));
    if (!s) return nullptr;
    s->name = CopyText(name, (size_t)length);
    if (!s->name)
    {
        MemMgr_Free(s);
        return nullptr;
    }
    s->id = m_nextSectionId++;
    m_sections[m_sectionCount++] = s;
    return s;
}

// A section header: everything up to the next "[" is skipped, the name runs to the
// next "]" unchanged. Null when there is no complete header, and for a name that
// exists already (the keys that follow it are lost).
IniSection* IniFile::ParseSection()
{
    SkipBlanksAndComments(nullptr);
    while (m_position < m_length && m_text[m_position] != '[')
        ++m_position;
    if (m_position >= m_length) return nullptr;
    // For "[ab]" at position 0, start is 1, end is 3 and the name is 2 long; the cursor goes on at
    // 4, after the bracket.
    int32_t start = ++m_position;
    while (m_position < m_length && m_text[m_position] != ']')
        ++m_position;
    if (m_position >= m_length) return nullptr;
    int32_t end = m_position++;
    // The name is copied out first because FindSection needs terminated text.
    char* name = CopyText(m_text + start, (size_t)(end - start));
    if (!name) return nullptr;
    IniSection* s = FindSection(name) ? nullptr : AddSection(name, end - start);
    MemMgr_Free(name);
    return s;
}

// One key line; false when there was none. The key runs to the next "=" (line
// ends included), trailing blanks and comment characters cut; its value must start
// on the same line; a quoted value runs to its closing quote or the line end, an
// unquoted one to the line end or a comment, trailing spaces and tabs cut.
bool IniFile::ParseKey(IniSection* section)
{
    SkipBlanksAndComments(nullptr);
    // The bracket is left unread, so that Parse sees it and opens the next section.
    if (m_position >= m_length || m_text[m_position] == '[') return false;
    int32_t keyStart = m_position;
    while (m_position < m_length && m_text[m_position] != '=')
        ++m_position;
    if (m_position >= m_length) return false;
    int32_t keyEnd = m_position++;
    // Cuts the key from its end: in "speed = 12 ; fast" the blank before the equals sign goes,
    // leaving "speed".
    while (keyEnd > keyStart && (IsBlank(m_text[keyEnd - 1]) || IsComment(m_text[keyEnd - 1])))
        --keyEnd;
    bool crossed = false;
    SkipBlanksAndComments(&crossed);
    // "name=" followed by a line end stores no key; the cursor already stands on the next line's
    // text. At the very end of the text no line is crossed, and the key gets an empty value.
    if (crossed) return false;
    int32_t valueStart = m_position, valueEnd;
    char quote = m_position < m_length ? m_text[m_position] : 0;
    // Either quote character opens a value and only the same one closes it, so the other kind may
    // stand inside. Blanks and comment characters within are kept.
    if (quote == '"' || quote == '\'')
    {
        valueStart = ++m_position;
        while (m_position < m_length && m_text[m_position] != quote && !IsLineEnd(m_text[m_position]))
            ++m_position;
        valueEnd = m_position;
        // Whatever follows the closing quote on the line is dropped, so it is not taken for the
        // next key.
        if (m_position < m_length && m_text[m_position] == quote)
            while (m_position < m_length && m_text[m_position] != '\n')
                ++m_position;
    }
    else
    {
        while (m_position < m_length && !IsLineEnd(m_text[m_position]) && !IsComment(m_text[m_position]))
            ++m_position;
        valueEnd = m_position;
        // In "speed = 12 ; fast" the scan stops at the semicolon with "12 " and this trims it to
        // "12".
        while (valueEnd > valueStart && (m_text[valueEnd - 1] == ' ' || m_text[valueEnd - 1] == '\t'))
            --valueEnd;
    }
    // Without a section the line has still been consumed, which moves Parse forward, but nothing
    // is stored. For a key given twice in a section the first value stays.
    if (section)
    {
        char* key = CopyText(m_text + keyStart, (size_t)(keyEnd - keyStart));
        if (key && !FindIn(section, key))
            AddKey(section, key, strlen(key), m_text + valueStart, (size_t)(valueEnd - valueStart));
        MemMgr_Free(key);
    }
    return true;
}

void IniFile::Parse()
{
    if (!m_read) ReadText(false);
    if (m_text)
    {
        m_position = 0;
        // Compared as unsigned bytes, since a signed char holding 0xEF is -17 and would never
        // match. These three bytes are the UTF-8 byte order mark.
        const uint8_t* t = (const uint8_t*)m_text;
        if (m_length >= 3 && t[0] == 0xEF && t[1] == 0xBB && t[2] == 0xBF) m_position = 3;
        IniSection* current = ParseSection();
        // The loop ends because each failed ParseKey either moves the cursor or leaves it on a
        // bracket, which ParseSection then steps over. A header that never closes runs the cursor
        // to the end.
        while (m_position < m_length)
        {
            if (ParseKey(current)) continue;
            if (m_position < m_length && m_text[m_position] == '[') current = ParseSection();
        }
    }
    MemMgr_Free(m_text);
    m_text = nullptr;
    m_length = m_position = 0;
}

IniSection* IniFile::FindSection(const char* name) const
{
    if (!name) return nullptr;
    for (int32_t i = 0; i < m_sectionCount; ++i)
        if (strcmp(m_sections[i]->name, name) == 0) return m_sections[i];
    return nullptr;
}

IniKey* IniFile::FindKey(const char* section, const char* key) const
{
    IniSection* s = FindSection(section);
    return s && key ? FindIn(s, key) : nullptr;
}

// The default serves only a missing key: a value of "12abc" reads as 12, and one without leading
// digits as 0.
int IniFile::ReadInt(const char* section, const char* key, int defaultValue) const
{
    IniKey* k = FindKey(section, key);
    return k ? atoi(k->value) : defaultValue;
}

void IniFile::WriteKey(const char* section, const char* key, const char* value)
{
    // Set before the command check below, so a flush writes the file even when nothing else was
    // changed.
    m_changed = 1;
    if (section && strcmp(section, "SYSTEM_COMMAND") == 0)
    {
        if (key && strcmp(key, "INI_FILE_FLUSH") == 0 && value && strcmp(value, "NOW") == 0)
            MemMgr_Free(ToString());
        return;
    }
    if (!section || !key) return;
    IniSection* s = FindSection(section);
    if (!s) s = AddSection(section, (int32_t)strlen(section));
    if (!s) return;
    IniKey* k = FindIn(s, key);
    if (!k)
    {
        AddKey(s, key, strlen(key), value ? value : "", value ? strlen(value) : 0);
        return;
    }
    // Copied before the old value is freed: a failed copy keeps the old value, and value may point
    // into the text being replaced.
    char* copy = CopyText(value);
    if (!copy) return;
    MemMgr_Free(k->value);
    k->value = copy;
}

void IniFile::DeleteKey(const char* section, const char* key)
{
    IniSection* s = FindSection(section);
    if (!s || !key) return;
    for (int32_t i = 0; i < s->keyCount; ++i)
        if (strcmp(s->keys[i]->key, key) == 0)
        {
            FreeKey(s->keys[i]);
            // Closes the gap and keeps the order: removing index 1 of 5 moves 3 pointers down.
            memmove(s->keys + i, s->keys + i + 1, sizeof(IniKey*) * (size_t)(s->keyCount - i - 1));
            --s->keyCount;
            m_changed = 1;
            return;
        }
}

bool IniFile::DeleteSection(const char* section)
{
    if (!section) return false;
    for (int32_t i = 0; i < m_sectionCount; ++i)
        if (strcmp(m_sections[i]->name, section) == 0)
        {
            FreeSection(m_sections[i]);
            memmove(m_sections + i, m_sections + i + 1,
                    sizeof(IniSection*) * (size_t)(m_sectionCount - i - 1));
            --m_sectionCount;
            m_changed = 1;
            return true;
        }
    return false;
}

// The bytes ToString will write, without the terminator. A section "a" with the key k set to "v"
// takes 1 + 4 and 1 + 1 + 5, so 12.
int32_t IniFile::TextLength() const
{
    int64_t n = 0;
    for (int32_t i = 0; i < m_sectionCount; ++i)
    {
        const IniSection* s = m_sections[i];
        n += (int64_t)strlen(s->name) + 4; // [ ] CR LF
        for (int32_t j = 0; j < s->keyCount; ++j)
            n += (int64_t)strlen(s->keys[j]->key) + (int64_t)strlen(s->keys[j]->value) + 5; // = " " CR LF
    }
    return n > INT32_MAX - 1 ? INT32_MAX - 1 : (int32_t)n;
}

char* IniFile::ToString()
{
    int32_t length = TextLength();
    char* text = (char*)MemMgr_AllocNoClear((size_t)length + 1);
    if (!text) return nullptr;
    char* p = text;
    // Copies without a bounds check, so each piece of punctuation written below has to be counted
    // in TextLength.
    auto put = [&](const char* s)
    {
        size_t n = strlen(s);
        memcpy(p, s, n);
        p += n;
    };
    for (int32_t i = 0; i < m_sectionCount; ++i)
    {
        const IniSection* s = m_sections[i];
        put("[");
        put(s->name);
        put("]\r\n");
        for (int32_t j = 0; j < s->keyCount; ++j)
        {
            put(s->keys[j]->key);
            put("=\"");
            put(s->keys[j]->value);
            put("\"\r\n");
        }
    }
    *p = 0;
    // A failed write leaves m_changed set, so the next ToString tries again. The text is returned
    // either way, and the caller frees it.
    if (m_changed && m_fileName)
    {
        m_writeFailed = LoadSave_WriteFile(m_fileName, text, (int32_t)(p - text)) != 1;
        if (m_writeFailed)
            g_ConsoleOutput.Output("Unable to write INI file %s\n", m_fileName);
        else
            m_changed = 0;
    }
    return text;
}
