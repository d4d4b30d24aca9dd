// CSV loading (see the header).
#include "Files/IO/Support_Csv.h"

#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <string>

namespace
{
// Builds a grid of strings from CSV text in several passes over one buffer: count the rows, cut
// them apart in place, size the grid from the first row, then store the fields. The passes must
// agree on quoting, because the row count of the first sizes the pointer array of the second, and
// the comma count sizes the grid that the last one fills. The row pointers lead into the text, so
// the text has to outlive the fill.
bool IsLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

// Rows: lines holding at least one character, line ends counted outside quotes.
int32_t CountRows(const char* p, const char* end)
{
    int32_t rows = 0;
    bool quoted = false, inRow = false;
    for (; p < end && *p; ++p)
    {
        if (*p == '"')
        {
            // A doubled quote inside quotes is stepped over as a pair, so the quoted state stays
            // on.
            if (quoted && p + 1 < end && p[1] == '"') ++p;
            else quoted = !quoted;
        }
        else if (!quoted && IsLineEnd(*p))
        {
            inRow = false;
            continue;
        }
        // The first character after a line end opens a row, so CR LF and blank lines add none. The
        // lines a,b then a blank one then "c, a line feed and d" in quotes count as 2 rows.
        if (!inRow)
        {
            inRow = true;
            ++rows;
        }
    }
    return rows;
}

int32_t CountCommas(const char* row)
{
    int32_t commas = 0;
    bool quoted = false;
    for (const char* p = row; *p; ++p)
        if (*p == '"')
        {
            if (quoted && p[1] == '"') ++p;
            else quoted = !quoted;
        }
        else if (*p == ',' && !quoted)
            ++commas;
    return commas;
}

void StoreField(DsGrid* grid, int32_t x, int32_t y, const std::string& field)
{
    // The width comes from the first row, so a longer row gets here with x beyond it.
    if (x >= grid->m_width || y >= grid->m_height) return;
    RValue v = RValue_Undefined();
    RValue_MakeString(&v, field.c_str());
    grid->SetCell(x, y, &v);
    RValue_Free(&v);
}
} // namespace

char** Support_CSVSplitRows(char* text, int32_t rowCount, int32_t length)
{
    if (!text || !text[0] || length <= 0 || rowCount < 1) return nullptr;
    char** rows = (char**)MemMgr_Alloc(sizeof(char*) * (size_t)rowCount);
    if (!rows) return nullptr;
    int32_t row = 0;
    bool quoted = false, lineStart = true;
    for (char* p = text; p < text + length && *p && row < rowCount; ++p)
    {
        if (!quoted && IsLineEnd(*p))
        {
            *p = 0;
            // For CR LF, the CR ends the row and the LF then finds lineStart set, so it becomes
            // NUL without moving to another row.
            if (!lineStart) ++row;
            lineStart = true;
            continue;
        }
        if (lineStart)
        {
            rows[row] = p;
            lineStart = false;
        }
        if (*p == '"')
        {
            if (quoted && p + 1 < text + length && p[1] == '"') ++p;
            else quoted = !quoted;
        }
    }
    return rows;
}

bool Support_CSVFillGrid(char** rows, int32_t rowCount, int32_t gridIndex)
{
    DsGrid* grid = g_DsGrids.Get(gridIndex);
    if (!grid || !rows) return false;
    for (int32_t y = 0; y < rowCount; ++y)
    {
        const char* p = rows[y];
        if (!p) continue;
        std::string field;
        int32_t x = 0;
        bool quoted = false;
        for (; *p; ++p)
        {
            if (*p == '"')
            {
                // The field "a ""b"", c" in quotes is stored as a "b", c: each pair yields one
                // quote and the comma stays in the field.
                if (quoted && p[1] == '"')
                {
                    field += '"';
                    ++p;
                }
                else
                    quoted = !quoted;
            }
            else if (*p == ',' && !quoted)
            {
                StoreField(grid, x++, y, field);
                field.clear();
            }
            else
                field += *p;
        }
        // No comma follows the last field, so it is stored here. A row "a,b," thus has three
        // fields, the last one empty, which agrees with CountCommas plus one.
        StoreField(grid, x, y, field);
    }
    return true;
}

int32_t Support_LoadCSV(const char* name)
{
    if (!name) return -1;
    int32_t length = 0;
    char* text = nullptr;
    if (LoadSave_SaveFileExists(name)) text = LoadSave_ReadSaveFile(name, &length);
    else if (LoadSave_BundleFileExists(name)) text = LoadSave_ReadBundleFile(name, &length);
    if (!text) return -1;
    char* start = text;
    if (length >= 3 && (uint8_t)text[0] == 0xEF && (uint8_t)text[1] == 0xBB && (uint8_t)text[2] == 0xBF)
    {
        // Only start moves past the mark; text keeps the address that has to be freed.
        start += 3;
        length -= 3;
    }
    const int32_t rowCount = CountRows(start, start + length);
    char** rows = Support_CSVSplitRows(start, rowCount, length);
    int32_t index = -1;
    // A file of nothing but line ends has a row count of 0, gets no row array and so leaves the
    // index at -1.
    if (rows)
    {
        const int32_t width = CountCommas(rows[0]) + 1;
        index = g_DsGrids.AllocIndex();
        DsGrid* grid = index < 0 ? nullptr : new DsGrid(width, rowCount);
        if (grid && !grid->HasCells())
        {
            delete grid;
            grid = nullptr;
        }
        if (grid)
        {
            // The grid must be in its slot before the fill, which looks it up by index. If the
            // fill fails, the slot is emptied before the grid is deleted.
            g_DsGrids.slots[index] = grid;
            if (!Support_CSVFillGrid(rows, rowCount, index))
            {
                g_DsGrids.slots[index] = nullptr;
                delete grid;
                index = -1;
            }
        }
        else
            index = -1;
    }
    MemMgr_Free(rows);
    MemMgr_Free(text);
    return index;
}
