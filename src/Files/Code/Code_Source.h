// Source line lookup: bytecode position -> line number, file name and line text,
// for error reports, warnings, the interpreter and the remote debugger.
//
// A code block compiled with debug information carries a position table (8-byte
// entries: bytecode offset, character position; sorted by offset; read in place)
// and its source text (UTF-8, NUL-terminated). Character positions count code
// points, not bytes. A newline belongs to the line that follows it: line k + 1
// starts at the code-point index of the newline that ends line k.
//
// A line whose text after its newline starts with "#line NAME NUMBER" is line
// NUMBER of file NAME, and the lines after it count on from there. A directive
// without a name or a number is ordinary text. The first line is always line 1
// with no file name.
//
// One line table per source text is built on first use and cached by the text's
// address. The cache holds no lock: every caller runs on the main thread.
// Source texts are archive data that never move, but whoever frees a text must
// drop its table first (Source_ForgetText), and freeing the archive must clear
// the whole cache (Source_FreeCache): a later text allocated at the same address
// would otherwise be answered from the old text's table. A stale table can give
// a wrong line number, never an out-of-bounds read: Source_GetLine reads only
// the table and Source_GetLineText only the text.
//
// The callers take the raw position table.
#pragma once
#include <cstdint>

// One entry of a position table, exactly as stored.
struct SourcePosEntry
{
    uint32_t offset;  // bytecode offset in bytes
    uint32_t charPos; // code-point index into the source text
};
static_assert(sizeof(SourcePosEntry) == 8, "position-table entries are 8 bytes");

// The last entry whose bytecode offset is at or below offset. Null when the table
// is missing, holds no whole entry, is not 4-byte aligned, or its first offset is
// above offset (a negative offset is below every entry). A trailing partial entry
// (byteSize not a multiple of 8) is ignored.
const SourcePosEntry* Source_FindEntry(const void* table, int32_t byteSize, int32_t offset);

// The line number holding the entry's character position; -1 when there is no
// entry or no source text (null or empty). A position beyond the end of the text
// lies in the last line. When fileNameOut is given and the line lies under a
// "#line " directive, *fileNameOut receives a MemMgr_Alloc'ed copy of the file
// name that the caller frees with MemMgr_Free; otherwise *fileNameOut is left as
// it was.
int Source_GetLine(const SourcePosEntry* e, const char* sourceText, char** fileNameOut);

// The text of the line holding the entry's character position, without its
// newline (nor the carriage return of a CRLF ending), at most 255 bytes and never
// a split code point; a position beyond the end gives the last line.
// "<unknown source line>" when there is no entry or no source text (null or
// empty). The text lives in one shared buffer until the next call.
const char* Source_GetLineText(const SourcePosEntry* e, const char* sourceText);

// Drops the cached line table of one source text (call before freeing the text).
void Source_ForgetText(const char* sourceText);

// Frees every cached line table and the cache itself; the next lookup starts a
// new cache. Called when the archive is freed and at shutdown.
void Source_FreeCache();

// Width in bytes of the operand that follows an instruction word whose bit 30 is
// set, by its type code (bits 16-19): 8, 4, 4, 8, 4, 4, 4 for types 0-6, 0 for any
// other. Used by the code-chunk reader to step over instructions.
int32_t VM_OperandSize(int32_t type);
