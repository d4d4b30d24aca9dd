// The high-score table and "hiscore.dat" (see the header).
#include "Files/Run/Run_Score.h"

#include "Files/IO/LoadSave.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr const char* HIGHSCORE_FILE = "hiscore.dat";
constexpr uint32_t HIGHSCORE_MAX_NAME = 256;

struct Place
{
    std::string name; // empty: no name
    int32_t score = 0;
};

struct HighScoreTable
{
    Place places[HIGHSCORE_PLACES];
    // Set by HighScore_Add and dropped by a load or save; clearing the table leaves it as it is.
    bool changed = false;
    // Null until HighScore_Init, and clearing before then gives empty names. It points at a string
    // literal, so nothing frees it.
    const char* defaultName = nullptr;
};
HighScoreTable g_table;

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8.
uint32_t Padded(uint32_t n)
{
    return (n + 3u) & ~3u;
}

void PutU32(std::vector<uint8_t>* out, uint32_t v)
{
    uint8_t w[4];
    Words_WriteU32(w, v);
    out->insert(out->end(), w, w + 4);
}
} // namespace

void HighScore_Init()
{
    if (!g_table.defaultName) g_table.defaultName = "<nobody>";
}

void HighScore_Clear()
{
    for (Place& p : g_table.places)
        p = Place{g_table.defaultName ? g_table.defaultName : "", 0};
}

void HighScore_Reset()
{
    HighScore_Clear();
}

// With scores 50, 40, 40, 10, adding 40 passes the first three and lands at index 3, moving 10 to
// index 4.
void HighScore_Add(const char* name, int32_t score)
{
    int32_t at = 0;
    while (at < HIGHSCORE_PLACES && g_table.places[at].score >= score)
        ++at;
    if (at == HIGHSCORE_PLACES) return;
    // Runs from the last place upwards so that each entry is moved on before its own slot is
    // overwritten.
    for (int32_t i = HIGHSCORE_PLACES - 1; i > at; --i)
        g_table.places[i] = std::move(g_table.places[i - 1]);
    g_table.places[at] = Place{name ? name : "", score};
    g_table.changed = true;
}

int32_t HighScore_GetValue(int32_t place)
{
    return place >= 1 && place <= HIGHSCORE_PLACES ? g_table.places[place - 1].score : 0;
}

// The pointer belongs to the table's string, so it holds only until that place changes.
const char* HighScore_GetName(int32_t place)
{
    return place >= 1 && place <= HIGHSCORE_PLACES ? g_table.places[place - 1].name.c_str() : "";
}

bool HighScore_Changed()
{
    return g_table.changed;
}

void HighScore_Load()
{
    g_table.changed = false;
    if (!LoadSave_SaveFileExists(HIGHSCORE_FILE)) return;
    int32_t length = 0;
    uint8_t* data = (uint8_t*)LoadSave_ReadSaveFile(HIGHSCORE_FILE, &length);
    if (!data) return;
    const uint32_t size = length > 0 ? (uint32_t)length : 0;
    // The length test comes first because the marker and size field need 8 bytes. A stored size
    // above the bytes read means a cut-off file.
    if (size >= 8 && memcmp(data, "HISC", 4) == 0 && Words_ReadU32(data + 4) <= size)
    {
        uint32_t at = 8;
        for (Place& p : g_table.places)
        {
            if (!Words_Fits(size, at, 4)) break;
            const uint32_t n = Words_ReadU32(data + at);
            // Name, padding and score are checked together before the place is touched, so no
            // place is left half read. A 5-byte name needs 8 + 4 bytes after its length.
            if (n > HIGHSCORE_MAX_NAME || !Words_Fits(size, at + 4, Padded(n) + 4)) break;
            p.name.assign((const char*)data + at + 4, n);
            // A name ends at its first NUL, as the text it was written from did.
            p.name.resize(strnlen(p.name.c_str(), n));
            at += 4 + Padded(n);
            p.score = Words_ReadI32(data + at);
            at += 4;
        }
    }
    MemMgr_Free(data);
}

void HighScore_Save()
{
    if (!g_table.changed) return;
    g_table.changed = false;
    std::vector<uint8_t> out;
    out.insert(out.end(), {'H', 'I', 'S', 'C'});
    PutU32(&out, 0); // the total size, known at the end
    for (const Place& p : g_table.places)
    {
        // The reader stops at a name above 256 bytes, so a longer one is cut there
        // (at a character boundary) rather than cost the places after it.
        uint32_t n = (uint32_t)std::min<size_t>(p.name.size(), HIGHSCORE_MAX_NAME);
        // name[n] is the first byte dropped; while it is a UTF-8 continuation byte, the cut would
        // split a character. A two-byte character at 255 and 256 moves n from 256 to 255.
        if (n < p.name.size())
            while (n > 0 && ((uint8_t)p.name[n] & 0xC0) == 0x80)
                --n;
        PutU32(&out, n);
        out.insert(out.end(), p.name.begin(), p.name.begin() + n);
        out.insert(out.end(), Padded(n) - n, 0xF0);
        PutU32(&out, (uint32_t)p.score);
    }
    // Fills in the size field reserved after the marker.
    Words_WriteU32(out.data() + 4, (uint32_t)out.size());
    if (!LoadSave_WriteFile(HIGHSCORE_FILE, out.data(), (int32_t)out.size()))
        g_ConsoleOutput.Output("The high-score table could not be written to %s\n", HIGHSCORE_FILE);
}
