// CSV loading into a ds_grid: one grid row per text row, one column per field of
// the first row, every field a string.
//
// Fields are separated by commas and may be quoted with double quotes, inside
// which commas and line ends belong to the field and a doubled quote is one
// quote. Rows end at LF, CR or CR LF outside quotes; empty lines are no rows. A
// UTF-8 byte-order mark at the start is skipped. Fields beyond the first row's
// width are dropped; cells a short row does not reach keep their initial value.
#pragma once
#include <cstdint>

// The new grid's index; -1 when the file (save area first, then the bundle)
// cannot be read or holds no row.
int32_t Support_LoadCSV(const char* name);
// Row pointers into text (line ends outside quotes become NUL), at most rowCount;
// null for a null or empty text or a count below 1. Free with MemMgr_Free.
char** Support_CSVSplitRows(char* text, int32_t rowCount, int32_t length);
// Stores every field of every row into the grid; false when the index names no grid.
bool Support_CSVFillGrid(char** rows, int32_t rowCount, int32_t gridIndex);
