// IniFile: one INI file in memory, as sections of keys with string values, kept
// in the order they were first seen or added (the order the text is written in).
// Lookups are exact and case-sensitive.
//
// Read: from the save area when the file is there, else from the bundle (or the
// bundle only, for the game's options file); a UTF-8 byte-order mark is skipped.
// Written back as a whole to the save area, with CR LF line ends and every value
// in double quotes, when ToString runs on a changed file that has a name (close,
// or the flush command: section "SYSTEM_COMMAND", key "INI_FILE_FLUSH", value
// "NOW"). A file made from a string is never written.
//
// Parsing is forgiving and silent: see Parse in the .cpp for the exact rules
// (anything before the first section is ignored, the first of two equal keys
// wins, a key whose value is not on its line does not exist, ...).
#pragma once
#include <cstddef>
#include <cstdint>

struct IniKey
{
    char* key;
    char* value; // never null
    int32_t id;
};

struct IniSection
{
    char* name;
    int32_t nextKeyId;
    int32_t id;
    // In creation order.
    IniKey** keys;
    int32_t keyCount;
    int32_t keyCapacity;
};

class IniFile
{
  public:
    IniFile();
    // Keeps a copy of name; with readNow, reads the text at once (the bundle only
    // when bundleOnly, else the save area first) and parses it.
    IniFile(const char* name, bool readNow, bool bundleOnly);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Files live in blocks of the memory manager; null when memory ran out (the
    // constructor does not run then).
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* p);

    // A new file (delete it when done); null only when memory ran out.
    static IniFile* Open(const char* name, bool readNow, bool bundleOnly);
    // Parses a copy of text; the file has no name.
    void LoadFromString(const char* text);
    // Reads the file when there is no text yet, parses it and drops the text.
    void Parse();

    IniSection* FindSection(const char* name) const;
    IniKey* FindKey(const char* section, const char* key) const;
    int ReadInt(const char* section, const char* key, int defaultValue) const;
    void WriteKey(const char* section, const char* key, const char* value);
    void DeleteKey(const char* section, const char* key);
    bool DeleteSection(const char* section);

    // The whole text, NUL-terminated (MemMgr_Free); writes the file first when it
    // is changed and has a name. A failed write is logged and leaves the file
    // changed, so a later flush or close tries again.
    char* ToString();
    int32_t TextLength() const;
    // Whether the last write-back failed.
    bool WriteFailed() const { return m_writeFailed; }
    bool Changed() const { return m_changed != 0; }
    const char* FileName() const { return m_fileName; }
    int32_t SectionCount() const { return m_sectionCount; }
    IniSection* Section(int32_t index) const
    {
        return index >= 0 && index < m_sectionCount ? m_sections[index] : nullptr;
    }

  private:
    IniSection* ParseSection();
    bool ParseKey(IniSection* section);
    void SkipBlanksAndComments(bool* crossedLine);
    IniSection* AddSection(const char* name, int32_t length);
    void ReadText(bool bundleOnly);

    char* m_fileName = nullptr;
    int32_t m_length = 0;
    int32_t m_position = 0;
    char* m_text = nullptr;
    uint8_t m_changed = 0;
    int32_t m_nextSectionId = 0;
    IniSection** m_sections = nullptr; // in creation order
    int32_t m_sectionCount = 0;
    int32_t m_sectionCapacity = 0;
    bool m_writeFailed = false;
    bool m_read = false; // the file was looked for (a missing one reads as empty)
};
